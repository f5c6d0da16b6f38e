// Databases written with index update: a context with the index update
// installed, as a host makes it, and databases opened with the
// field-selection table and stop words beside their files.
#pragma once

#include <string>

#include "TestDatabase.h"
#include "formatter.h"
#include "index_tables.h"
#include "record_index.h"

namespace kavrotest {

inline AppPtr MakeIndexApp() {
  AppPtr ctx = MakeApp();
  fmt_64::kavro_uatab_init(ctx.get(), "", "", "", "", "");
  recif::InstallIndexServices(ctx.get());
  return ctx;
}

// Opens the database at path for reading and writing with index update
// (`deflex`: the table's words also indexed without their endings); null
// when its master or inverted file fails.
inline SpacePtr OpenIndexed(app::KavroAppContext* ctx, const std::string& path, int shelves = 5,
                            bool deflex = false) {
  SpacePtr sp = OpenDb(ctx, path, shelves);
  if (sp) kavro_32::KavroInitInvContext(sp.get(), path.c_str(), path.c_str(), nullptr, nullptr, deflex);
  return sp;
}

}  // namespace kavrotest
