// What every test that opens a database needs: an application context and
// spaces that close themselves, databases made and opened in a scratch
// folder, and records filled from (tag, value) lists. The gtest fixtures
// of DatabaseTest.h and the subsystems' fixtures build on it
// (engine/testutil/TestDb.h, pft/testutil/PftFixture.h, search/testutil/search_db.h,
// gbl/testutil/gbl_db.h, unifor/testutil/UniforFixture.h and the index
// update's maint_fixture.h, recif_fixture.h, crash_fixture.h); those that
// write with index update make their contexts and open their databases
// through IndexedDatabase.h. Programs that tests start use it too: it needs
// no gtest.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "app_context.h"
#include "db_files.h"
#include "fields.h"
#include "file_layer.h"
#include "master_file.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "space.h"
#include "terms.h"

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

// How a test opens a database's files: for reading beside any other opener,
// or for writing (others may only read).
constexpr int kReadMode = backup::kModeReadDenyNone;
constexpr int kWriteMode = backup::kModeReadWriteDenyWrite;

// Creates the files of an empty database at dir/name; its path without
// extension. Throws when it cannot.
inline std::string CreateDb(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  if (kavro_32::KavroinitNewDB(path.c_str()) != 1) throw std::runtime_error("cannot create " + path);
  return path;
}

// Opens the inverted file and the master file of the database at path, as a
// caller of the engine does; null when either fails.
inline SpacePtr OpenDb(app::KavroAppContext* ctx, const std::string& path, int shelves = 5, int mode = kReadMode) {
  SpacePtr space(kavro_32::Kavroinit(ctx));
  if (!space) return nullptr;
  const int term = mode == kWriteMode ? kavro_32::Kavroinitterm_write(space.get(), path.c_str())
                                      : kavro_32::Kavroinitterm(space.get(), path.c_str());
  const int mst = kavro_32::Kavroinitmst_mode(space.get(), path.c_str(), shelves, mode);
  if (term != kOk || mst != kOk) return nullptr;
  return space;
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

// Writes a new record with these fields through the shelf (the database's
// lock checked, no index update); its MFN, or the negative result of the
// write.
inline int AddRecord(kavro_01::TKavroSpace* space, const Fields& fields, int shelf = 0) {
  FillShelf(space, shelf, fields);
  const int rc = kavro_32::KavroRecUpdate0(space, shelf, false, true);
  return rc == kOk ? kavro_32::Kavromfn(space, shelf) : rc;
}

// The fields of the shelf record, in directory order.
inline Fields ShelfFields(kavro_01::TKavroSpace* space, int shelf) {
  Fields out;
  const int n = kavro_32::Kavronfields(space, shelf);
  for (int i = 1; i <= n; ++i) {
    int tag = 0;
    int len = 0;
    const char* v = kavro_32::Kavrofield(space, shelf, i, tag, len);
    out.emplace_back(tag, v && len > 0 ? std::string(v, static_cast<size_t>(len)) : std::string());
  }
  return out;
}

// A new database in a scratch folder of its own, open in a context of its
// own (`space` null when it cannot be opened); all of it goes at the end of
// the scope. Tests take its parts by name: auto& [dir, app, path, space] = db.
struct ScratchDb {
  explicit ScratchDb(const std::string& name = "books", int mode = kWriteMode, int shelves = 5)
      : app(MakeApp()), path(CreateDb(dir.path(), name)), space(OpenDb(app.get(), path, shelves, mode)) {}

  testutil::TempDir dir;
  AppPtr app;
  std::string path;
  SpacePtr space;
};

}  // namespace kavrotest
