// Databases in a temporary data folder for the correction tests: each with
// its parameter file, field-selection table and index update, opened the
// way a script opens them.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestDatabase.h"
#include "TempDir.h"
#include "app_context.h"
#include "space.h"

namespace gbltest {

using kavrotest::AppCloser;
using kavrotest::AppPtr;
using kavrotest::SpaceCloser;
using kavrotest::SpacePtr;
using kavrotest::Fields;

struct RunResult {
  std::string err;
  std::string log;
  std::vector<SpacePtr> spaces;  // handed back by the run
};

class DataFolder {
 public:
  DataFolder();
  app::KavroAppContext* app() const { return app_.get(); }
  const std::string& dir() const { return dir_.path(); }

  // Creates database `name` with these field-selection lines.
  void CreateDb(const std::string& name, const std::vector<std::string>& fst = {"1 0 v1", "2 0 v2"});
  // Opens it for reading, writing and index update.
  SpacePtr Open(const std::string& name, int shelves = 5) const;
  // Writes shelf 0 (a new record when `fields` is given) with index update.
  static int Add(kavro_01::TKavroSpace* space, const Fields& fields, bool updateIndex = true);
  static int Write(kavro_01::TKavroSpace* space, int shelf, bool updateIndex = true);

 private:
  testutil::TempDir dir_;
  AppPtr app_;
};

// A record with no files behind it: a space without a database, for the
// pure command tests (one shelf plus the shelf REF may use).
SpacePtr MemorySpace(app::KavroAppContext* app);

void Fill(kavro_01::TKavroSpace* space, int shelf, const Fields& fields);
// The fields of the shelf record, in directory order.
inline Fields Read(kavro_01::TKavroSpace* space, int shelf) { return kavrotest::ShelfFields(space, shelf); }
RunResult Run(kavro_01::TKavroSpace* space, int shelf, const std::vector<std::string>& program);
// Descriptors open for reading on files under `dir`: the files a run opens
// (writers' cached spaces and log mutexes are not counted).
int OpenFdCount(const std::string& dir);

}  // namespace gbltest
