// A small catalogue made by the formatter tests themselves, and helpers to
// prepare and run formats over it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DatabaseTest.h"
#include "TestDatabase.h"
#include "TempDir.h"
#include "app_context.h"
#include "record_read.h"
#include "space.h"

namespace pfttest {

using kavrotest::AppCloser;
using kavrotest::AppPtr;
using kavrotest::SpaceCloser;
using kavrotest::SpacePtr;

using kavrotest::Fields;

using kavrotest::MakeApp;
using kavrotest::OpenDb;
using testutil::WriteFile;

// The record every table-driven case runs over (MFN 1 of the catalogue).
const Fields& FixtureRecord();

// Creates the catalogue dir/books: MFN 1 the fixture record, 2 and 4 short
// records, 3 a logically deleted record; the dictionary holds ВОЙНА (MFN 1)
// and SECOND (MFN 2). Returns the path without extension.
std::string CreateCatalogue(const std::string& dir);
// Makes the shelf a new record with these fields (empty values as empty fields).
using kavrotest::FillShelf;
// Writes the fields as a new record through shelf 0, its lock not checked,
// logically deleted when asked; throws when the write fails.
void WriteRecord(kavro_01::TKavroSpace* space, const Fields& fields, bool deleted = false);

struct Output {
  int code;
  std::string text;  // the output up to its NUL
};
// Prepares `format` inline (UTF-8, so given with a leading "!") and runs it
// over `shelf` with shelf + 1 as base shelf.
Output Run(kavro_01::TKavroSpace* space, const std::string& format, int shelf = 0,
           const void* callerTag = nullptr);

// A test over the catalogue, made once for its suite: a context of its own
// and the catalogue open read-only with MFN 1 in shelf 0.
class CatalogueTest : public kavrotest::SharedFolderTest {
 protected:
  static void SetUpTestSuite() {
    SharedFolderTest::SetUpTestSuite();
    CreateCatalogue(root());
  }
  static std::string path() { return root() + "/books"; }
  void SetUp() override {
    app_ = MakeApp();
    space_ = OpenDb(app_.get(), path());
    ASSERT_TRUE(space_);
    ASSERT_EQ(kavro_32::KavroRecord(space_.get(), 0, 1), 0);
  }
  Output Run(const std::string& format, int shelf = 0, const void* tag = nullptr) {
    return pfttest::Run(space_.get(), format, shelf, tag);
  }
  kavro_01::TKavroSpace* space() { return space_.get(); }
  app::KavroAppContext* ctx() { return app_.get(); }

  AppPtr app_;
  SpacePtr space_;
};

}  // namespace pfttest
