// What every test that opens a database needs: an application context and
// spaces that close themselves, and records filled from (tag, value) lists.
// The subsystems' fixtures build on it (engine/testutil/TestDb.h,
// pft/testutil/PftFixture.h, search/testutil/search_db.h,
// gbl/testutil/gbl_db.h, unifor/testutil/UniforFixture.h and the index
// update's maint_fixture.h, recif_fixture.h, crash_fixture.h).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app_context.h"
#include "fields.h"
#include "space.h"

namespace kavrotest {

struct AppCloser {
  void operator()(app::KavroAppContext* ctx) const { app::kavro_app_close(ctx); }
};
struct SpaceCloser {
  void operator()(kavro_01::TKavroSpace* space) const { kavro_32::Kavroclose(space); }
};
using AppPtr = std::unique_ptr<app::KavroAppContext, AppCloser>;
using SpacePtr = std::unique_ptr<kavro_01::TKavroSpace, SpaceCloser>;

using Field = std::pair<int, std::string>;
using Fields = std::vector<Field>;

// A bare application context (no ini, no services); throws when none can be made.
inline AppPtr MakeApp() {
  AppPtr ctx(app::kavro_app_init());
  if (!ctx) throw std::runtime_error("kavro_app_init failed");
  return ctx;
}

// Makes the shelf a new record with these fields; an empty value adds an
// empty field.
inline void FillShelf(kavro_01::TKavroSpace* space, int shelf, const Fields& fields) {
  kavro_32::Kavronewrec(space, shelf);
  for (const Field& f : fields) {
    if (f.second.empty())
      kavro_32::Kavrofldaddempty(space, shelf, f.first, 0);
    else
      kavro_32::Kavrofldadd(space, shelf, f.first, 0, f.second.data(), static_cast<int>(f.second.size()));
  }
}

}  // namespace kavrotest
