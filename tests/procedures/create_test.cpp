// Database creation: the files of the template and the model, the
// parameter file, the name menus and the web interface; refused names;
// creations side by side and after a creation that was cut short.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IniFiles.h"
#include "TempDir.h"
#include "Lists.h"
#include "result_codes.h"
#include "procedures.h"
#include "testutil/ProcEnv.h"

namespace {

namespace ksp = kavro_server_proc;
using proctest::Exists;
using proctest::ReadFile;
using proctest::WriteFile;
using Result = std::pair<std::string, int>;

// The same word in two encodings: the tests pass the sixteen UTF-8 bytes in and expect the eight
// CP1251 bytes back from the menus, so comparing against the second constant also checks the
// conversion.
const std::string kDescriptionUtf8 = "\xD0\x9E\xD0\xBF\xD0\xB8\xD1\x81\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5";
const std::string kDescriptionCp1251 = "\xCE\xEF\xE8\xF1\xE0\xED\xE8\xE5";

// GoogleTest builds a new fixture for each test, so every test starts with its own env_ and must
// set up the models and menus it relies on.
class CreateTest : public ::testing::Test {
 protected:
  // Gives the printed text and the return code as one pair, so a test can compare both at once.
  // With etalon left empty, the creation picks the model by itself.
  Result Create(const std::string& name, bool free = false, bool readerweb = false, const std::string& etalon = "",
                const std::string& description = kDescriptionUtf8) {
    ksp::KavroNewDBContext options;
    options.description = ksp::MakeProcText(description);
    options.etalon = ksp::MakeProcText(etalon);
    options.free = free;
    options.readerweb = readerweb;
    return env_.Run([&](std::ostream& o) { return ksp::KavroNewDB(env_.app(), name, options, o); });
  }
  std::string Par(bool texts) {
    std::string text = "0=model line\r\n";
    for (int n = 1; n <= 11; ++n) text += std::to_string(n) + "=.\\DATAI\\NEWDB\\" + (n == 11 && texts ? "texts\\" : "") + "\r\n";
    return text;
  }

  proctest::ProcEnv env_;
};

// The name is given in mixed case on purpose: the output repeats it as typed, the files and the
// folder are in lower case, and the menus and the parameter paths use upper case.
TEST_F(CreateTest, APlainModelLendsItsDescriptionFiles) {
  env_.MakeModels();
  WriteFile(env_.data() + "ukso.par", ReadFile(env_.data() + "ukso.par") + "0=model line\r\n");
  // The row of stars ends the list. The new pair has to land just before it, and the text behind
  // it must survive.
  WriteFile(env_.data() + "dbnam1.mnu", "A\r\nfirst\r\n*****\r\nafter\r\n");
  // A single star ends the list too, so here the pair becomes the first two lines.
  WriteFile(env_.data() + "dbnam2.mnu", "*\r\n");
  WriteFile(env_.data() + "dbnam1.tre", "A - first\r\n");
  EXPECT_EQ(Create("NewDB"), Result("NewDB NewDB\nDB create done\n", 0));

  const std::string db = env_.data() + "newdb/";
  for (const char* file : {"newdb.mst", "newdb.xrf", "newdb.n01", "newdb.l01", "newdb.ifp", "brief.pft", "search.mnu"})
    EXPECT_TRUE(Exists(db + file)) << file;
  // The model's description file arrives under the new database's name; the check below makes sure
  // no copy keeps the old one.
  EXPECT_EQ(ReadFile(db + "newdb.fst"), "1 0 v200\r\n");
  EXPECT_EQ(ReadFile(db + "newdb.stw"), "A\r\n");
  EXPECT_FALSE(Exists(db + "ukso.fst"));
  EXPECT_FALSE(Exists(db + "texts"));
  EXPECT_FALSE(Exists(env_.data() + "newdb.kavro-new"));
  EXPECT_EQ(ReadFile(env_.data() + "newdb.par"), Par(false));
  EXPECT_EQ(ReadFile(env_.data() + "dbnam1.mnu"),
            "A\r\nfirst\r\nNEWDB\r\n" + kDescriptionCp1251 + "\r\n*****\r\nafter\r\n");
  EXPECT_EQ(ReadFile(env_.data() + "dbnam2.mnu"), "NEWDB\r\n" + kDescriptionCp1251 + "\r\n*\r\n");
  // Only a plus model's databases go into the tree twins.
  EXPECT_EQ(ReadFile(env_.data() + "dbnam1.tre"), "A - first\r\n");

  std::ostringstream out;
  int rc = 1;
  kavro_32::Kavroclose(ksp::KavroOpenDb(env_.app(), "newdb", out, rc));
  EXPECT_EQ(out.str(), "OpenDB newdb - Done\n");
}

TEST_F(CreateTest, APlusModelGivesTextsCompanionAndTreeLines) {
  env_.MakeModels(true);
  // An empty menu has no closing row, so the pair simply becomes the whole file.
  WriteFile(env_.data() + "dbnam1.mnu", "");
  WriteFile(env_.data() + "dbnam1.tre", "A - first\r\n");
  EXPECT_EQ(Create("newdb").second, 0);
  const std::string db = env_.data() + "newdb/";
  EXPECT_TRUE(Exists(db + "texts"));
  EXPECT_TRUE(Exists(db + "newdb--text/text.mst"));
  std::ostringstream out;
  int rc = 1;
  testdb::SpacePtr space(ksp::KavroOpenDb(env_.app(), "newdb", out, rc));
  // Stops the test here on failure, because the next line dereferences the space.
  ASSERT_TRUE(space) << out.str();
  EXPECT_TRUE(space->isPlus && space->ftSpace);
  EXPECT_EQ(ReadFile(env_.data() + "newdb.par"), Par(true).substr(Par(true).find("\r\n") + 2));
  EXPECT_EQ(ReadFile(env_.data() + "dbnam1.mnu"), "NEWDB\r\n" + kDescriptionCp1251 + "\r\n");
  // A tree file takes one line, name and description joined by a dash, where a menu takes two. It
  // goes to the end, as this file has no closing row.
  EXPECT_EQ(ReadFile(env_.data() + "dbnam1.tre"), "A - first\r\nNEWDB - " + kDescriptionCp1251 + "\r\n");
}

// The models are plus models here, which shows that the free option wins: no texts folder is made
// and entry 11 points to the database folder like the others.
TEST_F(CreateTest, AFreeDatabaseGetsEmptyDescriptionFiles) {
  env_.MakeModels(true);
  EXPECT_EQ(Create("free1", true).second, 0);
  const std::string db = env_.data() + "free1/";
  EXPECT_EQ(ReadFile(db + "brief.pft"), "MFN");
  EXPECT_EQ(ReadFile(db + "free1.fst"), "");
  EXPECT_EQ(ReadFile(db + "free1.pft"), "");
  EXPECT_FALSE(Exists(db + "texts"));
  EXPECT_FALSE(Exists(db + "search.mnu"));
  const std::string par = ReadFile(env_.data() + "free1.par");
  EXPECT_EQ(par.find("texts"), std::string::npos);
  EXPECT_NE(par.find("11=.\\DATAI\\FREE1\\\r\n"), std::string::npos);
}

TEST_F(CreateTest, RefusalsTouchNothing) {
  env_.MakeModels();
  struct Case {
    std::string name;
    Result expected;
  };
  // UKSO is refused although the folder is named in lower case, so the check for an existing
  // database must not depend on case. An empty name prints nothing and returns 0, so a zero code
  // alone does not prove that a database was made.
  const Case cases[] = {
      {"rdr", {"NewDB rdr\nDB create failed\n", ksp::kNameRefused}},
      {"UKSO", {"NewDB UKSO\nDB already created\n", ksp::kDbExists}},  // the folder is there
      {"../x", {"NewDB ../x\nDB create failed\n", ksp::kNameRefused}},
      {"a/b", {"NewDB a/b\nDB create failed\n", ksp::kNameRefused}},
      {".", {"NewDB .\nDB create failed\n", ksp::kNameRefused}},
      {"a b", {"NewDB a b\nDB create failed\n", ksp::kNameRefused}},
      {"", {"", 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Create(c.name), c.expected) << c.name;
  EXPECT_EQ(Create("newdb", false, false, "nomodel"), Result("NewDB newdb\nNo etalon DB\n", ksp::kNoModelDb));
  // A model name that climbs out of the data folder gets the same answer as one that does not
  // exist.
  EXPECT_EQ(Create("newdb", false, false, "../ukso"), Result("NewDB newdb\nNo etalon DB\n", ksp::kNoModelDb));
  for (const char* left : {"rdr", "rdr.par", "x", "a", "newdb", "newdb.par", "newdb.kavro-new"})
    EXPECT_FALSE(Exists(env_.data() + left)) << left;

  // A parameter file that names a database elsewhere belongs to it.
  const std::string elsewhere = env_.exec() + "other";
  ::mkdir(elsewhere.c_str(), 0755);
  // The data folder holds only shared.par here; the database itself lies in another folder. The
  // refusal must therefore come from following the path in that file, and the file must stay as it
  // was.
  testdb::CreateDb(elsewhere, "shared");
  WriteFile(env_.data() + "shared.par", "1=" + elsewhere + "/\r\n");
  EXPECT_EQ(Create("shared"), Result("NewDB shared\nDB already created\n", ksp::kDbExists));
  EXPECT_EQ(ReadFile(env_.data() + "shared.par"), "1=" + elsewhere + "/\r\n");

  // This application does not come from env_. The call is then a silent no-op that returns 0, as
  // with an empty name.
  testdb::AppPtr bare = testdb::MakeApp();
  std::ostringstream out;
  EXPECT_EQ(ksp::KavroNewDB(bare.get(), "newdb", {}, out), 0);
  EXPECT_EQ(out.str(), "");
}

TEST_F(CreateTest, WhatACutCreationLeftDoesNotBlockIt) {
  env_.MakeModels();
  ::mkdir((env_.data() + "newdb.kavro-new").c_str(), 0755);
  WriteFile(env_.data() + "newdb.kavro-new/newdb.mst", "half");
  // Unlike shared.par in the test above, this file points to the new database's own folder, where
  // no database exists, so it must not count as one already created.
  WriteFile(env_.data() + "newdb.par", "1=.\\DATAI\\NEWDB\\\r\n");
  EXPECT_EQ(Create("newdb").second, 0);
  EXPECT_NE(ReadFile(env_.data() + "newdb/newdb.mst"), "half");
}

TEST_F(CreateTest, DescriptionsStayOnTheirLine) {
  env_.MakeModels();
  WriteFile(env_.data() + "dbnam1.mnu", "*****\r\n");
  // Stars at the start could be taken for the closing row, and a line break would split the pair
  // and shift all those after it. The stars, the break and the control character are dropped,
  // which leaves ab.
  EXPECT_EQ(Create("newdb", false, false, "", "**a\r\nb\x01").second, 0);
  EXPECT_EQ(ReadFile(env_.data() + "dbnam1.mnu"), "NEWDB\r\nab\r\n*****\r\n");
}

TEST_F(CreateTest, ConcurrentCreationsKeepEveryMenuPair) {
  env_.MakeModels();
  WriteFile(env_.data() + "dbnam1.mnu", "*****\r\n");
  std::vector<pid_t> children;
  for (int i = 0; i < 10; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Each child makes its own application, so the creations share only the files on disk, as
      // separate server processes would.
      testdb::AppPtr app = env_.NewApp();
      std::ostringstream out;
      // _exit ends the child without running destructors or the rest of the test, so the fixture
      // is torn down only in the parent.
      _exit(ksp::KavroNewDB(app.get(), "c" + std::to_string(i), {}, out) == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string menu = ReadFile(env_.data() + "dbnam1.mnu");
  // Empty options mean an empty description, so a pair is the name followed by a blank line.
  for (int i = 0; i < 10; ++i) EXPECT_NE(menu.find("C" + std::to_string(i) + "\r\n\r\n"), std::string::npos) << menu;
  // The searches above would miss a pair written twice or stray bytes; the exact size, 7 + 10 * 6
  // = 67, does not.
  EXPECT_EQ(menu.size(), std::string("*****\r\n").size() + 10 * std::string("C0\r\n\r\n").size());
}

TEST_F(CreateTest, TheWebInterfaceGetsSectionsOfADatabaseThatIsNotFree) {
  env_.MakeModels(true);
  const std::string web = env_.exec() + "web/";
  const std::string deposit = env_.exec() + "webdep/";
  ::mkdir(web.c_str(), 0755);
  ::mkdir(deposit.c_str(), 0755);
  env_.Configure({"WEBKAVRO=" + web});
  // DBNAME stands between two other keys so that the checks can tell a replaced value from a
  // copied one. There are no print or query constructor sections to copy from.
  WriteFile(web + "kavro_server_ft.ini", "[MAIN]\r\nDepositPath=" + deposit +
                                             "\r\n[UKSO]\r\nA=1\r\nDBNAME=UKSO\r\nB=2\r\n[UKSO_EX]\r\nX=3\r\n"
                                             "[UKSO_FULLTEXT]\r\nF=4\r\n");
  WriteFile(deposit + "dbn_web_ft.mnu", "*****\r\n");
  const std::string before = ReadFile(web + "kavro_server_ft.ini");
  // A free database must leave the settings byte for byte the same, even when the web interface is
  // asked for.
  EXPECT_EQ(Create("free2", true, true).second, 0);
  EXPECT_EQ(ReadFile(web + "kavro_server_ft.ini"), before);

  EXPECT_EQ(Create("newdb", false, true).second, 0);
  IniFiles::TMemIniFile ini(web + "kavro_server_ft.ini");
  kavro_01::TStringList lines;
  ini.ReadSectionValues("NEWDB", &lines);
  ASSERT_EQ(lines.GetCount(), 3);
  EXPECT_STREQ(lines.Get(0), "A=1");
  EXPECT_STREQ(lines.Get(1), "B=2");
  // The model's DBNAME is left out of the copy and the new one is written last, so the order
  // becomes A, B, DBNAME.
  EXPECT_STREQ(lines.Get(2), "DBNAME=NEWDB");
  // The last two have no counterpart in the model, yet they must exist and carry DBNAME.
  for (const char* section : {"NEWDB_EX", "NEWDB_FULLTEXT", "NEWDB_PRINT", "NEWDB_QUERY_CONSTRUCTOR"}) {
    EXPECT_TRUE(ini.SectionExists(section)) << section;
    EXPECT_EQ(ini.ReadString(section, "DBNAME", ""), "NEWDB") << section;
  }
  EXPECT_EQ(ini.ReadString("NEWDB_EX", "X", ""), "3");
  // The exact content also proves that free2 was never added to this menu.
  EXPECT_EQ(ReadFile(deposit + "dbn_web_ft.mnu"), "NEWDB\r\n" + kDescriptionCp1251 + "\r\n*****\r\n");
}

TEST_F(CreateTest, ADataFolderOutsideTheExecutableFolderIsNamedWhole) {
  testutil::TempDir outside;
  const std::string data = outside.path() + "/Data/";
  ::mkdir(data.c_str(), 0755);
  for (const char* name : {"ukso", "blank"}) {
    ::mkdir((data + name).c_str(), 0755);
    testdb::CreateDb(data + name, name);
    WriteFile(data + name + ".par", "1=" + data + name + "/\r\n");
  }
  // The settings must be rewritten before the next line makes the application, since it has to
  // pick up the new data path.
  WriteFile(env_.ini(), "[MAIN]\r\nDATAPATH=" + data + "\r\n");
  testdb::AppPtr app = env_.NewApp();
  std::ostringstream out;
  ASSERT_EQ(ksp::KavroNewDB(app.get(), "NewDB", {}, out), 0) << out.str();
  std::string expected;
  for (int n = 1; n <= 11; ++n) expected += std::to_string(n) + "=" + data + "newdb/\r\n";
  EXPECT_EQ(ReadFile(data + "newdb.par"), expected);
  int rc = 1;
  testdb::SpacePtr space(ksp::KavroOpenDb(app.get(), "newdb", out, rc));
  EXPECT_TRUE(space) << out.str();
}

TEST(MyCopyFile, TargetMasksMakeTheNames) {
  testutil::TempDir dir;
  const std::string from = dir.path() + "/from/", to = dir.path() + "/to/";
  ::mkdir(from.c_str(), 0755);
  ::mkdir(to.c_str(), 0755);
  // Each file holds its own name, so the content of a copy tells which source it came from.
  for (const char* name : {"blank.mst", "blank.xrf", "text.mst", "other.mst"}) WriteFile(from + name, name);
  MyCopyFile(from + "blank.*", to + "newdb.*");
  EXPECT_EQ(ReadFile(to + "newdb.mst"), "blank.mst");
  EXPECT_EQ(ReadFile(to + "newdb.xrf"), "blank.xrf");
  EXPECT_FALSE(Exists(to + "newdb.other"));
  // A question mark takes the source character at the same position: the fourth letter of blank is
  // n, which gives newn.
  MyCopyFile(from + "blank.mst", to + "new?.*");
  EXPECT_TRUE(Exists(to + "newn.mst"));
  // The star takes the rest of the source name from its own position, so x replaces b and lank
  // follows. In the extension the question mark takes the s of mst, giving msx.
  MyCopyFile(from + "blank.mst", to + "x*.m?x");
  EXPECT_TRUE(Exists(to + "xlank.msx"));
  MyCopyFile(from + "*.mst", to + "*.*");
  for (const char* name : {"blank.mst", "text.mst", "other.mst"}) EXPECT_EQ(ReadFile(to + name), name);
  // An existing file is never overwritten.
  WriteFile(from + "blank.mst", "changed");
  MyCopyFile(from + "blank.*", to + "newdb.*");
  EXPECT_EQ(ReadFile(to + "newdb.mst"), "blank.mst");
}

}  // namespace
