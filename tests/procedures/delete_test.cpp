// Database deletion: files, parameter file and menu entries; refused,
// missing and locked databases; shared folders and links; a deletion cut
// short and finished by the next one.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "NamedMutex.h"
#include "ProcessSync.h"
#include "TempDir.h"
#include "db_files.h"
#include "locks.h"
#include "result_codes.h"
#include "procedures.h"
#include "testutil/ProcEnv.h"

namespace {

namespace ksp = kavro_server_proc;
using proctest::Exists;
using proctest::ReadFile;
using proctest::WriteFile;
using Result = std::pair<std::string, int>;

// Each test runs the procedures in this process against its own environment and compares a Result:
// the text written to the stream, then the return code. Whether a database survived is judged by
// opening it again and by looking at its files.
class DeleteTest : public ::testing::Test {
 protected:
  // Some tests set the wait to 1 to be refused quickly. gtest runs tests one after another in one
  // process, so without this the setting would carry over to the next.
  void TearDown() override { ksp::SetDeleteWaitForTesting(0); }

  Result Delete(const std::string& name) {
    return env_.Run([&](std::ostream& o) { return ksp::KavroDeleteDB(env_.app(), name, o); });
  }
  Result Create(const std::string& name) {
    return env_.Run([&](std::ostream& o) { return ksp::KavroNewDB(env_.app(), name, {}, o); });
  }
  bool Opens(const std::string& name) {
    std::ostringstream out;
    int rc = 0;
    // The space is held just for this check and released on return, so a test can probe a database
    // and then delete it.
    testdb::SpacePtr space(ksp::KavroOpenDb(env_.app(), name, out, rc));
    return space != nullptr;
  }
  // The mutex the database's writers take.
  std::string WriterMutex(const std::string& name) {
    std::ostringstream out;
    int rc = 0;
    testdb::SpacePtr space(ksp::KavroOpenDb(env_.app(), name, out, rc));
    // Empty when the database does not open, so a caller has to create it first.
    return space ? kavro_32::DbMutexName(space.get()) : std::string();
  }

  proctest::ProcEnv env_;
};

TEST_F(DeleteTest, TheDatabaseAndItsEntriesGo) {
  env_.MakeModels(true);
  const std::string web = env_.exec() + "web/";
  ::mkdir(web.c_str(), 0755);
  env_.Configure({"WEBKAVRO=" + web});
  // The web folder has its own settings file, naming a second menu, dbn_web.mnu, that the deletion
  // must also clean.
  WriteFile(web + "kavro_server_ft.ini", "[MAIN]\r\nDepositPath=" + web + "\r\nDBNNAMECAT=dbn_web.mnu\r\n");
  ASSERT_EQ(Create("bc").second, 0);
  // A menu is pairs of lines, code and title, closed by asterisks. The codes BC and bc differ in
  // case alone, to show which of them a deletion removes.
  WriteFile(env_.data() + "dbnam1.mnu", "A\r\na\r\nBC\r\nfirst\r\nbc\r\nsecond\r\n*****\r\n");
  WriteFile(env_.data() + "dbnam1.tre", "ABC - x\r\nBC - y\r\n");
  WriteFile(web + "dbn_web.mnu", "BC\r\nweb\r\n*****\r\n");
  ASSERT_TRUE(Opens("bc"));

  // The database was created as "bc" and is deleted as "BC": the files are found whatever the
  // case, and the text repeats the name as given.
  EXPECT_EQ(Delete("BC"), Result("Delete DB BC\nDelete DB done\n", 0));
  for (const char* gone : {"bc", "bc.par", "bc.kavro-del"}) EXPECT_FALSE(Exists(env_.data() + gone)) << gone;
  // The upper-case entry goes together with its title line, while the lower-case one stays.
  // Deleting "newdb" further down removes NEWDB, so it is the upper-case form of the name that is
  // matched.
  EXPECT_EQ(ReadFile(env_.data() + "dbnam1.mnu"), "A\r\na\r\nbc\r\nsecond\r\n*****\r\n");
  // "ABC - x" stays: the code is compared whole, not as a part of the line.
  EXPECT_EQ(ReadFile(env_.data() + "dbnam1.tre"), "ABC - x\r\n");
  EXPECT_EQ(ReadFile(web + "dbn_web.mnu"), "*****\r\n");
  EXPECT_FALSE(Opens("bc"));
  EXPECT_TRUE(Opens("ukso"));
}

TEST_F(DeleteTest, RefusedAndMissingDatabasesAreLeftAlone) {
  env_.MakeModels();
  WriteFile(env_.data() + "nosuch.par", "1=x\r\n");
  // Refusal ignores case (UKSO) and covers a name with a path in it. "nosuch" has a parameter file
  // but no database, and that file must survive. An empty name does nothing and answers 0.
  const std::pair<std::string, Result> cases[] = {
      {"UKSO", {"Delete DB UKSO\nDB drop failed\n", ksp::kDbRefused}},
      {"morph", {"Delete DB morph\nDB drop failed\n", ksp::kDbRefused}},
      {"../datai/ukso", {"Delete DB ../datai/ukso\nDB drop failed\n", ksp::kDbRefused}},
      {"nosuch", {"Delete DB nosuch\nDB does not exist\n", ksp::kDbRefused}},
      {"", {"Delete DB \n", 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(Delete(c.first), c.second) << c.first;
  EXPECT_TRUE(Opens("ukso"));
  EXPECT_EQ(ReadFile(env_.data() + "nosuch.par"), "1=x\r\n");

  env_.MakeDb("broken");
  // With an empty master file the database cannot be opened, so the deletion stops before it
  // removes anything; the .xrf file still being there shows it.
  WriteFile(env_.data() + "broken/broken.mst", "");
  EXPECT_EQ(Delete("broken"), Result("Delete DB broken\nDB not available\n", ksp::kDbRefused));
  EXPECT_TRUE(Exists(env_.data() + "broken/broken.xrf"));

  // An application without the environment's settings gets the code alone, with no "Delete DB"
  // line before it.
  testdb::AppPtr bare = testdb::MakeApp();
  std::ostringstream out;
  EXPECT_EQ(ksp::KavroDeleteDB(bare.get(), "ukso1", out), kParFileMissing);
  EXPECT_EQ(out.str(), "");
}

// A name one byte longer than any database's may be is a bad name to both,
// not a locked database; the longest one comes and goes.
TEST_F(DeleteTest, TheLongestNameComesAndGoesALongerOneIsRefused) {
  env_.MakeModels();
  const std::string longest(backup::kMaxDbNameBytes, 'n'), longer(backup::kMaxDbNameBytes + 1, 'n');
  EXPECT_EQ(Create(longest), Result("NewDB " + longest + "\nDB create done\n", 0));
  EXPECT_TRUE(Opens(longest));
  EXPECT_EQ(Delete(longest), Result("Delete DB " + longest + "\nDelete DB done\n", 0));
  EXPECT_FALSE(Exists(env_.data() + longest));
  // One byte over the limit tests the boundary; 300 bytes is also more than the 255 that common
  // Linux file systems allow in a file name.
  for (const std::string& name : {longer, std::string(300, 'n')}) {
    EXPECT_EQ(Create(name), Result("NewDB " + name + "\nDB create failed\n", ksp::kNameRefused));
    EXPECT_EQ(Delete(name), Result("Delete DB " + name + "\nDB drop failed\n", ksp::kDbRefused));
  }
}

TEST_F(DeleteTest, AWriterHoldingTheMutexKeepsTheDatabase) {
  const std::string name = testutil::UniqueName("held");
  env_.MakeDb(name);
  // Both pipes are made before the fork so that parent and child share them: "holding" tells the
  // parent that the mutex is taken, "done" lets the child end.
  testutil::Pipe holding, done;
  const pid_t child = ::fork();
  if (child == 0) {
    utils::NamedMutexGuard guard;
    if (!guard.Acquire(WriterMutex(name), 5)) _exit(1);
    holding.Send();
    done.Receive();
    // _exit skips destructors, so the guard does not release the mutex here, and the child does
    // not clean up the environment that the parent still uses.
    _exit(0);
  }
  ASSERT_EQ(holding.Receive(), 'x');
  ksp::SetDeleteWaitForTesting(1);
  EXPECT_EQ(Delete(name), Result("Delete DB " + name + "\nDatabase locked\n", kDbLocked));
  done.Send();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(Opens(name));
  // The holder ended without releasing the mutex, and the deletion must still get it.
  EXPECT_EQ(Delete(name).second, 0);
}

// Another site on the machine (its own data folder) has a database of the
// same name: its writer holds up neither deletion nor creation here.
TEST_F(DeleteTest, AnotherSitesWriterHoldsUpNothingHere) {
  const std::string name = testutil::UniqueName("twin");
  env_.MakeModels();
  env_.MakeDb(name);
  proctest::ProcEnv other;
  other.MakeDb(name);
  testutil::Pipe holding, done;
  const pid_t child = ::fork();
  if (child == 0) {
    std::ostringstream out;
    int rc = 0;
    testdb::SpacePtr space(ksp::KavroOpenDb(other.app(), name, out, rc));
    // Runs while the mutex is held and returns 0 once the parent has sent its byte, so the child's
    // exit status also tells whether the hold went as planned.
    auto hold = [&] {
      holding.Send();
      return done.Receive() == 'x' ? 0 : 1;
    };
    _exit(space && kavro_32::RunUnderDbMutex(space.get(), 5, false, hold) == 0 ? 0 : 1);
  }
  ASSERT_EQ(holding.Receive(), 'x');
  ksp::SetDeleteWaitForTesting(1);
  EXPECT_EQ(Delete(name), Result("Delete DB " + name + "\nDelete DB done\n", 0));
  EXPECT_EQ(Create(name), Result("NewDB " + name + "\nDB create done\n", 0));
  // Sent after both calls, so the other site's writer held its mutex during the deletion and the
  // creation alike.
  done.Send();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(DeleteTest, AFolderSharedWithOthersStays) {
  // Two databases without folders of their own, in the data folder.
  for (const char* name : {"s1", "s2"}) {
    // Both databases put their files straight into the data folder, so removing the folder that
    // holds s1 would take s2 and everything else with it.
    testdb::CreateDb(env_.data(), name, true);
    WriteFile(env_.data() + name + ".par", "");
  }
  WriteFile(env_.data() + "s1.fst", "1 0 v200\r\n");
  ASSERT_TRUE(Opens("s1"));
  EXPECT_EQ(Delete("s1"), Result("Delete DB s1\nDelete DB done\n", 0));
  // s1--text is the companion's folder; it belongs to s1 alone and goes, while that of s2 must
  // stay.
  for (const char* gone : {"s1.mst", "s1.xrf", "s1.fst", "s1--text", "s1.par", "s1.kavro-del"})
    EXPECT_FALSE(Exists(env_.data() + gone)) << gone;
  EXPECT_TRUE(Opens("s2"));
  EXPECT_TRUE(Exists(env_.data() + "s2--text/text.mst"));
}

TEST_F(DeleteTest, NothingIsRemovedThroughALink) {
  const std::string target = env_.exec() + "elsewhere";
  ::mkdir(target.c_str(), 0755);
  testdb::CreateDb(target, "lnk");
  ASSERT_EQ(::symlink(target.c_str(), (env_.data() + "lnk").c_str()), 0);
  WriteFile(env_.data() + "lnk.par", "1=" + env_.data() + "lnk/\r\n2=" + env_.data() + "lnk/\r\n");
  ASSERT_TRUE(Opens("lnk"));
  EXPECT_EQ(Delete("lnk").second, 0);
  // The target folder still exists, so a link left behind would still resolve; its absence means
  // the link itself was removed.
  EXPECT_FALSE(Exists(env_.data() + "lnk"));
  EXPECT_TRUE(Exists(target + "/lnk.mst"));
}

TEST_F(DeleteTest, ADeletionCutShortIsFinishedByTheNext) {
  env_.MakeModels();
  ASSERT_EQ(Create("newdb").second, 0);
  WriteFile(env_.data() + "dbnam1.mnu", "NEWDB\r\nx\r\n");
  // As left by a deletion killed after its folder was taken away.
  ASSERT_EQ(::rename((env_.data() + "newdb").c_str(), (env_.data() + "newdb.kavro-del").c_str()), 0);
  // The parameter file is still there, but the folder it leads to now has the interim name.
  EXPECT_FALSE(Opens("newdb"));
  EXPECT_EQ(Delete("newdb"), Result("Delete DB newdb\nDelete DB done\n", 0));
  for (const char* gone : {"newdb", "newdb.par", "newdb.kavro-del"}) EXPECT_FALSE(Exists(env_.data() + gone)) << gone;
  // The menu entry was still waiting too: the second run does the remaining steps, not just the
  // removal of the renamed folder.
  EXPECT_EQ(ReadFile(env_.data() + "dbnam1.mnu"), "");
  // Nothing left over from the interrupted deletion may block the name from being used again.
  EXPECT_EQ(Create("newdb"), Result("NewDB newdb\nDB create done\n", 0));
  EXPECT_TRUE(Opens("newdb"));
}

}  // namespace
