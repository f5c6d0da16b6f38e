// Parameter files, path correction, description-file lookup, include
// expansion, lock names, ini flattening, and creating and emptying databases.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AppPrefix.h"
#include "NamedMutex.h"
#include "PathUtil.h"
#include "TempDir.h"
#include "db_files.h"
#include "fields.h"
#include "Lists.h"
#include "master_file.h"
#include "postings.h"
#include "record_read.h"
#include "record_update.h"
#include "terms.h"
#include "term_insert.h"
#include "result_codes.h"
#include "testutil/TestDb.h"

namespace {

using testdb::WriteFile;

// A null entry comes out as "(null)": building a std::string from a null pointer is undefined, and
// the text keeps such an entry apart from an empty one in a comparison.
std::vector<std::string> Items(const kavro_01::TStringList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.GetCount(); ++i) out.push_back(list.Get(i) ? list.Get(i) : "(null)");
  return out;
}

// Any failure of stat counts as absent, so a path below a missing folder gives false too.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The data folder is a real temporary one, while the executables folder is just a string: paths
// are built on it and compared as text. Both end in a slash, since file names and relative lines
// are joined to them directly.
class ParFile : public ::testing::Test {
 protected:
  void SetUp() override {
    data = dir.path() + "/data/";
    ::mkdir(data.c_str(), 0755);
  }
  // The name goes in as the user typed it and comes back rewritten, so callers pass a variable and
  // can check it afterwards.
  int Open(std::string& name, kavro_01::TStringList& list) {
    return backup::OpenDb(exec.c_str(), data.c_str(), name, &list);
  }
  testutil::TempDir dir;
  const std::string exec = "/opt/app/";
  std::string data;
};

TEST_F(ParFile, RelativePathsResolveAgainstTheExecutableDirectory) {
  // The file is written as books.par and asked for as "Books", so the name has to be lower-cased
  // before the file is looked for.
  WriteFile(data + "books.par", "1=./data/books/\r\n2=./data/books/\r\n");
  kavro_01::TStringList list;
  std::string name = "Books";
  ASSERT_EQ(Open(name, list), kOk);
  EXPECT_EQ(name, "books");
  std::vector<std::string> expected(10, data);
  expected[0] = expected[1] = "/opt/app/data/books/";
  EXPECT_EQ(Items(list), expected);
}

TEST_F(ParFile, BackslashesCapitalsDotsAndAnEleventhPath) {
  WriteFile(data + "cat.par",
                 "1=C:\\Kavro64\\Data\\Books\\\n"
                 " 2=.\\Inv\\\n"
                 "3=/Abs/Path/\n"
                 "no equals sign\n"
                 "12=ignored\n"
                 "x=ignored\n"
                 "7=.\n"
                 "2=./later/wins/\n"
                 "9=\n"
                 "10=Deposit\\Cat\\\n"
                 "11=./eleventh/\n");
  kavro_01::TStringList list;
  std::string name = "CAT";
  ASSERT_EQ(Open(name, list), kOk);
  const std::vector<std::string> items = Items(list);
  ASSERT_EQ(items.size(), 11u);
  EXPECT_EQ(items[0], "/opt/app/c:/kavro64/data/books/");
  EXPECT_EQ(items[1], "/opt/app/later/wins/");
  EXPECT_EQ(items[2], "/Abs/Path/");  // rooted paths stay as they are
  EXPECT_EQ(items[6], ".");           // too short to correct
  EXPECT_EQ(items[8], "");
  EXPECT_EQ(items[9], "/opt/app/deposit/cat/");
  EXPECT_EQ(items[10], "/opt/app/eleventh/");
  EXPECT_EQ(items[3], data);
}

// Relative lines are read lower-cased; a folder that is there only as the
// line writes it (a data folder "Data/" below the executables folder) is
// taken as written, and every folder that reads lower-cased reads so still.
TEST_F(ParFile, RelativeFolderThereOnlyAsWrittenIsTakenAsWritten) {
  const std::string app = dir.path() + "/app/";
  // "Both" and "both" are two folders here, which takes a file system that tells case apart.
  for (const char* folder : {"Data/books", "data/newdb", "Both", "both"})
    ASSERT_TRUE(utils::PathUtil::DirectoryCreate(app + folder));
  const struct {
    const char* line;
    std::string folder;
  } cases[] = {
      {".\\Data\\books\\", app + "Data/books/"},  // there only as written
      {".\\DATA\\NEWDB\\", app + "data/newdb/"},  // database creation's upper case
      {"./Both/", app + "both/"},                  // both there: lower case, as before
      {"./Gone/", app + "gone/"},                  // neither: lower case, as before
  };
  for (const auto& c : cases) {
    // The same cat.par is overwritten in each round, so the open must read the file anew: an
    // answer remembered by database name would give the first folder again.
    WriteFile(data + "cat.par", std::string("1=") + c.line + "\r\n");
    kavro_01::TStringList list;
    std::string name = "cat";
    ASSERT_EQ(backup::OpenDb(app.c_str(), data.c_str(), name, &list), kOk);
    EXPECT_EQ(Items(list)[0], c.folder) << c.line;
    EXPECT_EQ(Items(list)[1], data) << c.line;  // a line the file does not give
  }
}

TEST_F(ParFile, CompanionNameReadsTheCatalogueFile) {
  WriteFile(data + "books.par", "1=./data/books/\n");
  kavro_01::TStringList list;
  std::string name = "BOOKS--TEXT";
  ASSERT_EQ(Open(name, list), kOk);
  EXPECT_EQ(name, "text");
  EXPECT_EQ(Items(list)[0], "/opt/app/data/books/books--text/");
}

TEST_F(ParFile, MissingFileGivesTheDataPathUncorrected) {
  kavro_01::TStringList list;
  std::string name = "nothing";
  // A relative data folder shows the difference: lines of a parameter file would get the
  // executables folder in front, the fallback does not.
  EXPECT_EQ(backup::OpenDb(exec.c_str(), "rel/", name, &list), kParFileMissing);
  EXPECT_EQ(Items(list), std::vector<std::string>(10, "rel/"));
}

TEST_F(ParFile, UnsafeNamesAreRefusedBeforeTheyBecomePaths) {
  // This file is really there, and "../x" joined to the data folder would reach it. The refusal of
  // that name therefore comes from the name itself and not from a file that happens to be missing.
  WriteFile(dir.file("x.par"), "1=/etc/\n");  // outside the data folder
  for (const char* bad : {"../x", "..", "a/b", "a\\b", "x\x01y", "", "sub/../../x"}) {
    kavro_01::TStringList list;
    std::string name = bad;
    EXPECT_EQ(Open(name, list), kParFileMissing) << bad;
    EXPECT_EQ(Items(list), std::vector<std::string>(10, data)) << bad;
  }
  // The companion's double hyphen and letters outside ASCII must pass, or companions and databases
  // with Cyrillic names could not be opened.
  EXPECT_TRUE(backup::IsSafeDbName("books--text"));
  EXPECT_TRUE(backup::IsSafeDbName("каталог"));
}

TEST(Paths, DepositsAndAccess) {
  // One closing separator of either kind is dropped before "_user/" is added, so the result is the
  // same with or without it. An empty path stays empty; otherwise it would turn into a relative
  // folder named "_user/".
  EXPECT_EQ(backup::ConcatDepositPath("/x/deposit/"), "/x/deposit_user/");
  EXPECT_EQ(backup::ConcatDepositPath("/x/deposit"), "/x/deposit_user/");
  EXPECT_EQ(backup::ConcatDepositPath("C:\\dep\\"), "C:\\dep_user/");
  EXPECT_EQ(backup::ConcatDepositPath(""), "");

  // A path that already begins with the base does not get it a second time, and a relative one
  // gets it put in front. Lower-casing covers Cyrillic letters as well, so it has to work on
  // characters and not on single bytes.
  std::string p = "/base/Sub\\Dir\\Файл";
  backup::CorrectUnixPath("/base/", p);
  EXPECT_EQ(p, "/base/sub/dir/файл");
  p = "Rel\\Path";
  backup::CorrectUnixPath("/base/", p);
  EXPECT_EQ(p, "/base/rel/path");

  testutil::TempDir dir;
  WriteFile(dir.file("f"), "x");
  EXPECT_EQ(backup::KavroFileAccess(dir.file("f").c_str()), 0);
  EXPECT_EQ(backup::KavroFileAccess(dir.file("none").c_str()), 2);
  EXPECT_EQ(backup::KavroFileAccess(nullptr), 2);
}

// ---- description files ----------------------------------------------------------

class LibFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"/db", "/dep", "/dep_user"}) ::mkdir((dir.path() + d).c_str(), 0755);
    deposit = dir.path() + "/dep/";
    // The name asked for has capitals while the files below are written as fmt.pft: the lookup
    // finds them by lower-casing the file name.
    file = dir.path() + "/db/Fmt.PFT";
  }
  std::string Lookup(int priority) {
    kavro_01::TStringList list;
    // The old entry shows that a lookup clears the list even when it finds nothing; without that,
    // the "nowhere" answer would be "stale".
    list.Add("stale");
    backup::LoadFromLibFile("db", file.c_str(), deposit.c_str(), priority, &list);
    return list.GetCount() ? list.Get(0) : "";
  }
  testutil::TempDir dir;
  std::string deposit, file;
};

// The files are added one place at a time, and each holds the name of its place, so the text read
// tells which one won. Priority 0 gives user deposit, database, deposit; priority 1 puts the
// deposit ahead of the database.
TEST_F(LibFiles, LookupOrderOfTheDeposits) {
  EXPECT_EQ(Lookup(0), "");  // nowhere: an empty list
  WriteFile(dir.path() + "/dep/fmt.pft", "deposit");
  EXPECT_EQ(Lookup(0), "deposit");
  WriteFile(dir.path() + "/db/fmt.pft", "database");
  EXPECT_EQ(Lookup(0), "database");
  EXPECT_EQ(Lookup(1), "deposit");  // deposit priority
  WriteFile(dir.path() + "/dep_user/fmt.pft", "user");
  EXPECT_EQ(Lookup(0), "user");
  EXPECT_EQ(Lookup(1), "user");  // the user deposit always wins

  kavro_01::TStringList list;
  // The user deposit still holds its file at this point, so the database's text proves that this
  // overload looks in no deposit.
  backup::LoadFromLibFile("db", file.c_str(), &list);  // the file's own directory only
  EXPECT_EQ(Items(list), std::vector<std::string>{"database"});
}

TEST_F(LibFiles, IncludesExpandInPlaceAndCyclesEnd) {
  WriteFile(dir.path() + "/db/main.fst", "1 0 v1\n@common\n@main\n4 0 v4\n");
  WriteFile(dir.path() + "/db/common.fst", "2 0 v2\n@loop\n");
  WriteFile(dir.path() + "/dep/loop.fst", "3 0 v3\n@common\n@missing\n");
  kavro_01::TStringList list;
  backup::LoadEmbededResourse(&list, "db", (dir.path() + "/db/main.fst").c_str(), deposit.c_str());
  EXPECT_EQ(Items(list), (std::vector<std::string>{"1 0 v1", "2 0 v2", "3 0 v3", "4 0 v4"}));
}

TEST(LockName, CatalogueAndCompanionShareOneName) {
  testdb::AppPtr ctx = testdb::MakeApp();
  testdb::SpacePtr sp(kavro_32::Kavroinit(ctx.get()));
  // The name is filled beforehand to show that a space without a path clears it and does not leave
  // the caller an old value.
  std::string name = "x";
  EXPECT_FALSE(backup::GetDbNameEK(sp.get(), name));
  EXPECT_EQ(name, "");
  // The result tells whether the path is a companion's; the name is the catalogue's either way,
  // with its capitals kept. A last part "text" is not enough: /d/books/text has no "--text" folder
  // above it and counts as a database of its own.
  struct Case {
    const char* path;
    bool companion;
    const char* name;
    bool result;
  } cases[] = {
      {"/d/books/books", false, "books", false},
      {"/d/books/books--text/text", false, "books", true},
      {"/d/books/Books--TEXT/TEXT", false, "Books", true},
      {"/d/shared/cat--text/text", true, "cat", true},
      {"books--text", true, "books", true},  // a client space's companion
      {"/d/books/text", false, "text", false},
  };
  for (const Case& c : cases) {
    sp->mstPath = strdup(c.path);
    sp->isFtCompanion = c.companion;
    EXPECT_EQ(backup::GetDbNameEK(sp.get(), name), c.result) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
    free(sp->mstPath);
    // The pointer is set to null after the free, so that the space does not meet freed memory when
    // it is closed.
    sp->mstPath = nullptr;
  }
}

TEST(IniFlattening, IncludeSectionsMergeUnderTheIncludingFile) {
  testutil::TempDir dir;
  // The included file names itself in [@inc], so the merge also has to end on a cycle.
  WriteFile(dir.file("inc.ini"), "[main]\nA=2\nB=3\n[Other]\nC=4\n[@inc]\n");
  kavro_01::TStringList lines;
  lines.SetText("; comment\n[Main]\nA=1\n\n[@INC]\n");
  backup::PreCompileIniFile_New(dir.path() + "/", &lines);
  // A=1 stays because the including file's key beats the included A=2; B=3 is new and joins the
  // same section, as [main] and [Main] are one. Section names come out in capitals, and comments
  // and blank lines are dropped.
  EXPECT_EQ(Items(lines), (std::vector<std::string>{"[MAIN]", "A=1", "B=3", "[OTHER]", "C=4"}));
}

// ---- creating and emptying --------------------------------------------------------

TEST(NewDb, CreatesFiveFilesAndNeverTouchesAnExistingDatabase) {
  testutil::TempDir dir;
  const std::string path = dir.file("db");
  // This call answers 1 for a database made and 0 for none made, not a result code such as kOk.
  ASSERT_EQ(kavro_32::KavroinitNewDB(path.c_str()), 1);
  for (const char* ext : {".xrf", ".l01", ".n01", ".ifp"}) EXPECT_EQ(testdb::FileSize(path + ext), 0) << ext;
  // The control record is nine 4-byte words, 36 bytes; offsets 4, 8 and 24 are words 1, 2 and 6.
  // Word 2 equals the length of the file, as no record follows yet.
  EXPECT_EQ(testdb::FileSize(path + ".mst"), 36);
  EXPECT_EQ(testdb::ReadWord(path + ".mst", 4), 1);
  EXPECT_EQ(testdb::ReadWord(path + ".mst", 8), 36);
  EXPECT_EQ(testdb::ReadWord(path + ".mst", 24), 15);

  testdb::AppPtr ctx = testdb::MakeApp();
  {
    auto sp = testdb::OpenDb(ctx.get(), path, 1);
    ASSERT_TRUE(sp);
    testdb::AddRecord(sp.get(), {{1, "keep me"}});
  }
  // Read after the inner scope has closed the space, so the bytes compared below are those of a
  // database at rest, with a record in it to lose.
  const std::string before = testdb::ReadFile(path + ".mst");
  EXPECT_EQ(kavro_32::KavroinitNewDB(path.c_str()), 0);
  EXPECT_EQ(testdb::ReadFile(path + ".mst"), before);

  EXPECT_EQ(kavro_32::KavroinitNewDB(dir.file("nodir/db").c_str()), 0);
  EXPECT_FALSE(Exists(dir.file("nodir")));
  ::mkdir(dir.file("sub").c_str(), 0755);
  // The folder sub exists, so the system itself would resolve this path to x beside it; the
  // refusal comes from the ".." in the path.
  EXPECT_EQ(kavro_32::KavroinitNewDB(dir.file("sub/../x").c_str()), 0);  // climbing out is refused
  EXPECT_FALSE(Exists(dir.file("x.mst")));
  EXPECT_EQ(kavro_32::KavroinitNewDB(nullptr), 0);
}

TEST(EmptyDb, LeavesOnlyTheControlRecord) {
  testutil::TempDir dir;
  testdb::AppPtr ctx = testdb::MakeApp();
  const std::string name = testutil::UniqueName("emp");
  const std::string path = testdb::CreateFragmented(dir.path(), name, {2, 2, 3}, 2);
  // Numbered pieces with one and two digits and the .inv file are laid down by hand, as leftovers
  // that an emptying must remove along with the further fragments.
  for (const char* extra : {".inv", ".ifp_3", ".l01_10", ".n01_1"}) WriteFile(path + extra, "x");
  // Filled so that the zero size checked later comes from the emptying.
  WriteFile(path + ".ifp", "postings");
  auto sp = testdb::OpenDb(ctx.get(), path, 2);
  ASSERT_TRUE(sp);
  ASSERT_EQ(kavro_32::KavroDBEmptyTime(sp.get(), 5), kOk);

  EXPECT_EQ(testdb::FileSize(path + ".mst"), 36);
  const int32_t expected[9] = {0, 1, 36, 0, 0, 0, 15, 0, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(testdb::ReadWord(path + ".mst", 4 * i), expected[i]) << i;
  for (const char* ext : {".xrf", ".l01", ".n01", ".ifp"}) EXPECT_EQ(testdb::FileSize(path + ext), 0) << ext;
  for (const char* gone : {".mst1", ".xrf1", ".mst2", ".xrf2", ".inv", ".ifp_3", ".l01_10", ".n01_1"})
    EXPECT_FALSE(Exists(path + gone)) << gone;
  // The open space goes on with the empty database.
  EXPECT_EQ(kavro_32::Kavromaxmfn(sp.get()), 1);
  // Number 1 again shows that the open space dropped its own count as well as the files:
  // Kavromaxmfn is one above the last record, so 1 means none.
  EXPECT_EQ(testdb::AddRecord(sp.get(), {{1, "first again"}}), 1);
  EXPECT_EQ(kavro_32::KavroRecord(sp.get(), 1, 1), kOk);
  EXPECT_EQ(kavro_32::KavroDBEmpty(nullptr), kOk);
  ::shm_unlink(utils::NamedMutex::FileMutexName(app::AppPrefixText(), "KAVRO64_MUTEX", path).c_str());  // ours alone
}

// A process killed after writing its emptying marker, before cutting a
// file: the next write under the database's mutex completes the emptying
// before it lands, also in a process whose earlier writes found no marker.
TEST(EmptyDb, AnEmptyingLeftByAKilledProcessIsCompletedBeforeTheNextWrite) {
  testutil::TempDir dir;
  testdb::AppPtr ctx = testdb::MakeApp();
  const std::string name = testutil::UniqueName("left");
  const std::string path = testdb::CreateDb(dir.path(), name);
  auto sp = testdb::OpenDb(ctx.get(), path, 1);
  ASSERT_TRUE(sp);
  // The marker as an emptying writes it: body, then its FNV-1a 64 sum.
  const std::string body = "KAVRO64-EMPTY 1\nT " + std::to_string(kavro_01::kDbTypeOrdinary) + "\nS MI\n";
  uint64_t sum = 1469598103934665603ULL;
  for (unsigned char c : body) sum = (sum ^ c) * 1099511628211ULL;
  char end[32];
  // Sixteen hex digits with leading zeros keep the line at a fixed length: 19 characters and the
  // closing null fit the 32 bytes.
  std::snprintf(end, sizeof end, "E %016llx\n", static_cast<unsigned long long>(sum));
  // Writes a new record and returns the number it was given, which is how the rounds below see
  // whether the old records were gone. The check inside is an EXPECT because an ASSERT returns
  // nothing and cannot stand in a function with a value.
  auto write = [&](const char* value) {
    testdb::FillShelf(sp.get(), 0, {{1, value}});
    int written = 0, indexed = 0;
    EXPECT_EQ(kavro_32::KavroRecUpdateTime(sp.get(), 0, false, false, 5, written, indexed), kOk) << value;
    return kavro_32::Kavromfn(sp.get(), 0);
  };
  // One space serves both rounds. "one" and "two" get 1 and 2, then the marker appears, and
  // "after" gets 1 where it would have got 3. The second round shows that a completed emptying
  // does not stop later writes from looking for a marker.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(write("one"), 1);
    ASSERT_EQ(write("two"), 2);
    WriteFile(path + ".emptying", body + end);
    EXPECT_EQ(write("after"), 1) << round;  // the old records are gone first
    EXPECT_FALSE(Exists(path + ".emptying"));
    EXPECT_EQ(kavro_32::Kavromaxmfn(sp.get()), 2);
    // Reading into the same shelf replaces what the write left there, so the field checked next
    // comes from the file.
    ASSERT_EQ(kavro_32::KavroRecord(sp.get(), 0, 1), kOk);
    EXPECT_STREQ(kavro_32::Kavrofield(sp.get(), 0, 1, ""), "after");
    // Empties the database so that the next round starts at number 1 again.
    ASSERT_EQ(kavro_32::KavroDBEmptyTime(sp.get(), 5), kOk);
  }
  ::shm_unlink(utils::NamedMutex::FileMutexName(app::AppPrefixText(), "KAVRO64_MUTEX", path).c_str());  // ours alone
}

// The space's dictionary position does not outlive the terms: after
// emptying, no step finds a term and no posting is counted.
TEST(EmptyDb, TheOpenSpaceForgetsItsDictionaryPosition) {
  testutil::TempDir dir;
  testdb::AppPtr ctx = testdb::MakeApp();
  const std::string path = testdb::CreateDb(dir.path(), "words");
  auto sp = testdb::OpenDb(ctx.get(), path, 1, 34);
  ASSERT_TRUE(sp);
  for (const char* t : {"ALPHA", "BETA"})
    ASSERT_EQ(kavro_32::InsertTerm(sp.get(), t, kavro_01::TifpItemPosting{1, 1, 1, 1, 0, 0, 0, 0}), kOk);
  // The find writes into this buffer, as the cleared term below shows, so it must be writable and
  // of the full term size; a literal would not do.
  char term[kavro_01::kInvTermBufSize] = "BETA";
  ASSERT_EQ(kavro_32::Kavrofind(sp.get(), term), kOk);
  ASSERT_EQ(kavro_32::Kavronposts(sp.get()), 1);
  ASSERT_EQ(kavro_32::KavroDBEmpty(sp.get()), kOk);
  EXPECT_EQ(kavro_32::Kavronposts(sp.get()), 0);
  // Had the position survived, the step back from BETA would have found ALPHA.
  EXPECT_EQ(kavro_32::Kavroprevterm(sp.get(), term), kPastLastTerm);  // no current term
  EXPECT_EQ(kavro_32::Kavronxtpost(sp.get()), kInvertedFileError);
  std::strcpy(term, "BETA");
  EXPECT_EQ(kavro_32::Kavrofind(sp.get(), term), kTermNotFound);
  EXPECT_STREQ(term, "");
  // The emptied files take terms again.
  ASSERT_EQ(kavro_32::InsertTerm(sp.get(), "GAMMA", kavro_01::TifpItemPosting{2, 1, 1, 1, 0, 0, 0, 0}), kOk);
  // The failed find left the buffer empty, so the term has to be put in again.
  std::strcpy(term, "GAMMA");
  EXPECT_EQ(kavro_32::Kavrofind(sp.get(), term), kOk);
  EXPECT_EQ(kavro_32::Kavronposts(sp.get()), 1);
}

TEST(EmptyDb, PlusDatabaseKeepsItsType) {
  testutil::TempDir dir;
  testdb::AppPtr ctx = testdb::MakeApp();
  const std::string path = testdb::CreateDb(dir.path(), "plus", true);
  auto sp = testdb::OpenDb(ctx.get(), path, 1);
  ASSERT_TRUE(sp);
  testdb::AddRecord(sp.get(), {{1, "x"}});
  ASSERT_EQ(kavro_32::KavroDBEmpty(sp.get()), kOk);
  // The word at offset 24 is 65552 here and 15 in an ordinary database: the emptying rewrites the
  // control record but must carry this word over.
  EXPECT_EQ(testdb::ReadWord(path + ".mst", 24), 65552);
  ::unlink((path + ".l01").c_str());
  // The .l01 goes first, while .xrf is still there, so that the inverted file's own code can be
  // seen; a missing .xrf then gives the master file's code.
  EXPECT_EQ(kavro_32::KavroDBEmpty(sp.get()), kInvertedFileError);
  ::unlink((path + ".xrf").c_str());
  EXPECT_EQ(kavro_32::KavroDBEmpty(sp.get()), kFileError);
}

}  // namespace
