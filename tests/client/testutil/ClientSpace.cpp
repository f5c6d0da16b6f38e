/*
 * Builds a client context, then a space on top of it, throwing as soon as one step fails, and
 * closes both again on destruction.
 */
#include "ClientSpace.h"

#include <stdexcept>

#include "ClientContext.h"
#include "terms.h"

namespace clienttest {

ClientSpace::ClientSpace(const std::string& host, const std::string& db, const std::string& ini) {
  ctx = app::kavro_app_init_client_nologin(ini.c_str(), host.c_str(), "12345", "u", "pw", 'C');
  if (ctx == nullptr) throw std::runtime_error("no client context");
  space = kavro_32::Kavroinit(ctx);
  if (space == nullptr || kavro_32::KavroInitSpace_client(space, db.c_str(), 5) != 0 ||
      kavro_32::Kavroinitterm(space, "") != 0)
    throw std::runtime_error("no client space");
}

ClientSpace::~ClientSpace() {
  // The space was initialised from the context, so it must go first.
  if (space) kavro_32::Kavroclose(space);
  if (ctx) app::kavro_app_close(ctx);
}

}  // namespace clienttest
