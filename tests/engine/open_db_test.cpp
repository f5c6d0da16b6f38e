// Opening a database by name: what a failed open reports (the first
// failure's code and file, never a sum), the options of the routes, and a
// committed catalogue rewrite that cannot be completed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "Lists.h"
#include "TempDir.h"
#include "db_files.h"
#include "open_db.h"
#include "record_read.h"
#include "reorg_switch.h"
#include "result_codes.h"
#include "testutil/TestDb.h"

namespace {

using testutil::WriteFile;

class OpenDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.path() + "/data/";
    ::mkdir(data_.c_str(), 0755);
  }
  kavro_32::DbFolders folders() const { return {"/opt/app/", data_}; }

  testutil::TempDir dir_;
  std::string data_;
  testdb::AppPtr app_ = testdb::MakeApp();
};

// Master and inverted file both missing: the open stops at the first of them,
// with its code, its file and its reason.
TEST_F(OpenDbTest, TheFirstFailureWinsInTheOrderOfTheRoute) {
  ::mkdir((data_ + "m").c_str(), 0755);
  ::mkdir((data_ + "i").c_str(), 0755);
  WriteFile(data_ + "books.par", "1=" + data_ + "m/\r\n2=" + data_ + "i/\r\n");
  struct Case {
    bool invertedFirst;
    int rc;
    std::string failedBase;
    std::string reason;
  };
  for (const Case& c : {Case{false, kFileError, data_ + "m/books", "no master file"},
                        Case{true, kInvertedFileError, data_ + "i/books", "no inverted file"}}) {
    kavro_32::OpenDbOptions options;
    options.invertedFirst = c.invertedFirst;
    int rc = kOk;
    std::string failed;
    EXPECT_EQ(kavro_32::OpenDbByName(app_.get(), "books", folders(), options, rc, nullptr, &failed), nullptr);
    EXPECT_EQ(rc, c.rc) << c.invertedFirst;
    EXPECT_EQ(failed, c.failedBase);
    EXPECT_EQ(backup::LastOpenFailure().reason, c.reason);
  }
}

TEST_F(OpenDbTest, ANameOrAParameterFileThatIsNotThere) {
  struct Case {
    const char* name;
    bool parFileRequired;
    int rc;
    std::string reason;
  };
  // Without a parameter file a database looked for in the data folder and
  // not found there either is reported by its missing parameter file.
  for (const Case& c : {Case{"books", true, kParFileMissing, "no parameter file"},
                        Case{"books", false, kFileError, "no parameter file"},
                        Case{"../books", false, kNotApplicable, ""}}) {
    kavro_32::OpenDbOptions options;
    options.parFileRequired = c.parFileRequired;
    int rc = kOk;
    EXPECT_EQ(kavro_32::OpenDbByName(app_.get(), c.name, folders(), options, rc), nullptr);
    EXPECT_EQ(rc, c.rc) << c.name << " " << c.parFileRequired;
    EXPECT_EQ(backup::LastOpenFailure().reason, c.reason) << c.name;
  }
}

// The inverted file comes from line 2 of the parameter file, or from the
// line an opener asks for; a line the file does not give names the data
// folder, as every missing line does.
TEST_F(OpenDbTest, TheInvertedFileComesFromTheLineAsked) {
  for (const char* folder : {"m", "i2", "i3", ""}) {
    ::mkdir((data_ + folder).c_str(), 0755);
    testdb::CreateDb(data_ + folder, "books");
  }
  const std::string lines12 = "1=" + data_ + "m/\r\n2=" + data_ + "i2/\r\n";
  struct Case {
    std::string par;
    int line;
    std::string inverted;
  };
  for (const Case& c : {Case{lines12 + "3=" + data_ + "i3/\r\n", 2, data_ + "i2/books"},
                        Case{lines12 + "3=" + data_ + "i3/\r\n", 3, data_ + "i3/books"},
                        Case{lines12, 3, data_ + "books"}}) {
    WriteFile(data_ + "books.par", c.par);
    kavro_32::OpenDbOptions options;
    options.invertedFileLine = c.line;
    int rc = kOk;
    testdb::SpacePtr space(kavro_32::OpenDbByName(app_.get(), "books", folders(), options, rc));
    ASSERT_TRUE(space) << rc;
    EXPECT_EQ(std::string(space->mstPath), data_ + "m/books");
    EXPECT_EQ(std::string(space->trmPath), c.inverted) << c.par << " line " << c.line;
  }
}

TEST_F(OpenDbTest, ADatabaseInTheDataFolderOpensWithTheShelvesAsked) {
  testdb::CreateDb(dir_.path() + "/data", "books");
  kavro_32::OpenDbOptions options;
  options.parFileRequired = false;
  options.shelves = 3;
  int rc = kOk;
  kavro_01::TStringList paths;
  testdb::SpacePtr space(kavro_32::OpenDbByName(app_.get(), "Books", folders(), options, rc, &paths));
  ASSERT_TRUE(space) << rc;
  EXPECT_EQ(space->shelfCount, 3);
  EXPECT_EQ(std::string(space->mstPath), data_ + "books");
  EXPECT_EQ(paths.GetCount(), 10);
}

// The restore belongs to the indexing library: without it nothing is
// emptied, the open fails and the switch stays for an opener that has it.
TEST_F(OpenDbTest, ARewriteThatCannotBeCompletedKeepsTheDatabaseAsItStands) {
  const std::string base = testdb::CreateDb(dir_.path() + "/data", "books");
  {
    testdb::SpacePtr space = testdb::OpenDb(app_.get(), base);
    ASSERT_EQ(testdb::AddRecord(space.get(), {{200, "kept"}}), 1);
  }
  WriteFile(data_ + "prepared.rex", std::string(36, '\0'));
  WriteFile(base + kavro_32::kExtReorgCommit, data_ + "prepared.rex\n");
  kavro_32::OpenDbOptions options;
  options.parFileRequired = false;
  int rc = kOk;
  EXPECT_EQ(kavro_32::OpenDbByName(app_.get(), "books", folders(), options, rc), nullptr);
  EXPECT_EQ(rc, kDbLocked);
  testdb::SpacePtr space = testdb::OpenDb(app_.get(), base);
  EXPECT_EQ(kavro_32::KavroRecord(space.get(), 0, 1), kOk);
  struct stat st {};
  EXPECT_EQ(::stat((base + kavro_32::kExtReorgCommit).c_str(), &st), 0);
}

}  // namespace
