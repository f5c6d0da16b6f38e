// The worksheet test: which lines of a worksheet are formats, and the
// dictionary lookup of input mode 2 in the tested and in another database.

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Xpft.h"
#include "app_context.h"
#include "fields.h"
#include "format_test.h"
#include "formatter.h"
#include "procedures.h"
#include "record_index.h"
#include "record_read.h"
#include "record_update.h"
#include "testutil/ProcEnv.h"

namespace {

using kavro_server_proc::FormatFileTest;
using kavro_server_proc::WssLookup;

// Prepares two indexed databases and opens books with its second record loaded, so a lookup can be
// seen to move to another record or another database.
class WorksheetTest : public ::testing::Test {
 protected:
  // Must run before Make, whose record updates are expected to write the dictionary terms that the
  // lookups search.
  static void SetUpTestSuite() { recif::InstallIndexServices(); }

  void SetUp() override {
    ::mkdir(env_.work().c_str(), 0755);
    // books: terms "A=" + 200 from the table line of tag 200; other: "B=" + 300.
    Make("books", "200 0 'A='v200", {{{200, "x"}}, {{200, "y"}}});
    Make("other", "300 0 'B='v300", {{{300, "q"}}});
    // A format that passes and one that does not compile, reached by the lookups as @brief and
    // @bad.
    proctest::WriteFile(env_.data() + "books/brief.pft", "v200");
    proctest::WriteFile(env_.data() + "books/bad.pft", "v200[");
    std::ostringstream out;
    int rc = 0;
    space_ = testdb::SpacePtr(kavro_server_proc::KavroOpenDb(env_.app(), "books", out, rc));
    ASSERT_TRUE(space_);
    // Record 2 is the one under test. A successful lookup of "A=" lands on record 1, so the mfn
    // alone tells the two outcomes apart.
    ASSERT_EQ(kavro_32::KavroRecord(space_.get(), 0, 2), 0);
    xpft::InstallRuntimeServices(env_.app());
    fmt_64::kavro_enable_xpft(env_.app(), true, 0);
    report_ = new kavro_server_proc::KavroFormatReport;
  }
  void TearDown() override {
    fmt_64::kavro_enable_xpft(env_.app(), false, 0);
    kavro_server_proc::FreeKavroFormatReport(report_);
  }  // Empties the report, freeing its entries.
  // The old map is gone after the call, so references to its entries must not be kept across it.
  void ClearReport() {
    kavro_server_proc::FreeKavroFormatReport(report_);
    report_ = new kavro_server_proc::KavroFormatReport;
  }


  // Creates a database and saves the records in order, giving them the numbers 1, 2 and so on. The
  // .fst must be written before the database is opened, since the terms come from it.
  void Make(const std::string& name, const std::string& fst, const std::vector<testdb::Fields>& records) {
    const std::string path = env_.MakeDb(name);
    proctest::WriteFile(path + ".fst", fst + "\r\n");
    // Opened as a procedure opens it: with the index-update tables.
    std::ostringstream out;
    int rc = 0;
    testdb::SpacePtr space(kavro_server_proc::KavroOpenDb(env_.app(), name, out, rc));
    ASSERT_TRUE(space);
    for (const auto& fields : records) {
      testdb::FillShelf(space.get(), 0, fields);
      int written = 0, indexed = 0;
      ASSERT_EQ(kavro_32::KavroRecUpdateTime(space.get(), 0, false, true, 5, written, indexed), 0);
      ASSERT_EQ(indexed, 0);
    }
  }

  proctest::ProcEnv env_;
  testdb::SpacePtr space_;
  kavro_server_proc::KavroFormatReport* report_ = nullptr;
};

// A parameter reads as database, term prefix and format, split at the first two commas: the third
// part keeps its own, as "v***,'x'" shows. An empty database means the tested one, and
// "path/to/OTHER" is reduced to "other". The asterisks become the tag of the term found, so "v***"
// turns into v200, or v920 when nothing is found. A missing or "*" format, an unknown database or
// a missing format file leaves the lookup untested.
TEST_F(WorksheetTest, DictionaryLookups) {
  const struct {
    const char* parameter;
    bool tested;
    const char* db;
    const char* format;
    int mfn, tag;
  } cases[] = {
      {",A=,v***", true, "books", "v200", 1, 200},
      {",Z=,v***", true, "books", "v920", 2, 920},  // nothing found: the record under test, tag 920
      {"path/to/OTHER,B=,v***,'x'", true, "other", "v300,'x'", 1, 300},
      {"nosuch,B=,v1", false, "", "", 0, 920},
      {",A=,*", false, "", "", 0, 920},
      {",A=,", false, "", "", 0, 920},
      {",A=", false, "", "", 0, 920},
      {",A=,@brief", true, "books", "v200\r\n", 1, 200},
      {",A=,@nosuch", false, "", "", 0, 920},
  };
  for (const auto& c : cases) {
    // A new object for each case, so that no result carries over from the case before.
    FormatFileTest test(space_.get(), 0, env_.work() + "a.wss", false, report_, "format error in wss file: ");
    const WssLookup found = kavro_server_proc::WssLookupTest(test, c.parameter, 7);
    EXPECT_EQ(found.tested, c.tested) << c.parameter;
    // For an untested lookup the remaining columns of the table are not compared.
    if (!c.tested) continue;
    EXPECT_TRUE(found.passed) << c.parameter;
    EXPECT_EQ(found.db, c.db) << c.parameter;
    EXPECT_EQ(found.format, c.format) << c.parameter;
    EXPECT_EQ(found.mfn, c.mfn) << c.parameter;
    EXPECT_EQ(found.tag, c.tag) << c.parameter;
  }
  // A failing format file is reported with its name and database.
  ClearReport();
  // The worksheet needs to exist by now, because the report files the failure under the digest of
  // its content.
  proctest::WriteFile(env_.work() + "a.wss", "x");
  FormatFileTest test(space_.get(), 0, env_.work() + "a.wss", false, report_, "format error in wss file: ");
  EXPECT_FALSE(kavro_server_proc::WssLookupTest(test, ",A=,@bad", 7).passed);
  ASSERT_EQ(report_->size(), 1u);
  const std::string error = report_->begin()->second.at(0).error;
  EXPECT_NE(error.find("format name @bad, db name books\r\nfile: " + env_.work() + "a.wss\r\nline: 7"),
            std::string::npos)
      << error;
}

// Starts from a worksheet that passes and changes one line at a time, so each result can be traced
// to that line.
TEST_F(WorksheetTest, OnlyModesParametersAndDefaultsAreRead) {
  // Every line but 6, 7 and 11 would fail as a format.
  std::vector<std::string> lines(15, "v200[");
  lines[5] = "15";
  lines[6] = "v200";
  lines[10] = "v200";
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  const std::string file = env_.work() + "a.wss";
  const struct {
    int line;  // 1-based line to change, 0 none
    const char* value;
    bool passes;
  } cases[] = {
      {0, "", true},           {7, "v200[", false}, {6, "15 ", true},   {11, "David[", true},
      {11, "12 May", true},    {11, "Value V200[", true}, {11, "V1[", false}, {6, "2", true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> changed = lines;
    if (c.line) changed[c.line - 1] = c.value;
    std::string t;
    for (const auto& l : changed) t += l + "\r\n";
    proctest::WriteFile(file, t);
    EXPECT_EQ(kavro_server_proc::WssFormatTest(space_.get(), 0, file, false, nullptr), c.passes)
        << c.line << " " << c.value;
  }
  proctest::WriteFile(file, "v200[");
  // A file of one line has none of the lines that are read, so it passes even with a broken format
  // in it, and still leaves a success in the report. An unreadable file fails.
  EXPECT_TRUE(kavro_server_proc::WssFormatTest(space_.get(), 0, file, false, report_));
  EXPECT_EQ(report_->size(), 1u);
  EXPECT_FALSE(kavro_server_proc::WssFormatTest(space_.get(), 0, env_.work() + "none.wss", false, report_));
}

}  // namespace
