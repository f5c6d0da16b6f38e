// A long-lived writer whose database was replaced under it: deleted and
// made again, its folder put back from a copy, its master file rewritten by
// another process. Its writes and another writer's of the new files share
// one mutex, and its writes go to the new files with their index updates,
// checked against what the new files hold.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ProcessSync.h"
#include "TempDir.h"
#include "locks.h"
#include "postings.h"
#include "procedures.h"
#include "record_index.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "terms.h"
#include "testutil/ProcEnv.h"

namespace {

namespace fs = std::filesystem;
namespace ksp = kavro_server_proc;

// How the database is replaced.
enum class How { kDeletedAndMade, kFolderFromCopy, kMasterRewritten };

const char* NameOf(How how) {
  switch (how) {
    case How::kDeletedAndMade: return "deleted and made again";
    case How::kFolderFromCopy: return "folder put back from a copy";
    case How::kMasterRewritten: return "master file rewritten by another process";
  }
  return "";
}

class ReplacedTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { recif::InstallIndexServices(); }
  // Each case has a data folder of its own.
  void SetUp() override { env_ = std::make_unique<proctest::ProcEnv>(); }
  proctest::ProcEnv& env() { return *env_; }

  // The database "books" (a plus one or not) with the index table of
  // field 200.
  void Make(bool plus) {
    const std::string path = env().MakeDb("books", plus);
    proctest::WriteFile(path + ".fst", "1 0 v200\r\n");
  }
  testdb::SpacePtr Open(app::KavroAppContext* app) {
    std::ostringstream out;
    int rc = 0;
    return testdb::SpacePtr(ksp::KavroOpenDb(app, "books", out, rc));
  }
  // Writes the shelf's record with index update; "write/index".
  static std::string Write(kavro_01::TKavroSpace* space, int seconds = 5, int shelf = 0) {
    int written = 1, indexed = 0;
    const int rc = kavro_32::KavroRecUpdateTime(space, shelf, false, true, seconds, written, indexed);
    return std::to_string(rc) + "/" + std::to_string(indexed);
  }
  // Puts the value into the loaded record's field 200.
  static void Change(kavro_01::TKavroSpace* space, int shelf, const std::string& value) {
    for (int n = 1; n <= kavro_32::Kavronfields(space, shelf); ++n)
      if (kavro_32::Kavrofldtag(space, shelf, n) == 200) kavro_32::Kavrofldrep(space, shelf, n, value.c_str());
  }
  static std::string Add(kavro_01::TKavroSpace* space, const std::string& value) {
    testdb::FillShelf(space, 0, {{200, value}});
    return Write(space);
  }
  // The MFNs the index gives for a term, as text.
  static std::string Postings(kavro_01::TKavroSpace* space, const std::string& term) {
    char buf[kavro_01::kInvTermBufSize] = {};
    std::snprintf(buf, sizeof buf, "%s", term.c_str());
    if (kavro_32::Kavrofind(space, buf) != 0) return "-";
    std::string mfns;
    while (kavro_32::Kavronxtpost(space) == 0) mfns += (mfns.empty() ? "" : " ") + std::to_string(kavro_32::Kavroposting(space, 1));
    return mfns;
  }
  void ReplaceDb(How how) {
    const std::string folder = env().data() + "books";
    switch (how) {
      case How::kDeletedAndMade: {
        const bool plus = fs::exists(folder + "/books--text");
        ASSERT_EQ(env().Run([&](std::ostream& o) { return ksp::KavroDeleteDB(env().app(), "books", o); }).second, 0);
        Make(plus);
        break;
      }
      case How::kFolderFromCopy:
        fs::rename(folder, folder + ".moved");
        fs::copy(folder + ".moved", folder, fs::copy_options::recursive);
        break;
      case How::kMasterRewritten: {
        testdb::AppPtr other = env().NewApp();
        ASSERT_EQ(env().Run([&](std::ostream& o) { return ksp::KavroReorgMf(other.get(), "books", o); }).second, 0);
        break;
      }
    }
  }

  std::unique_ptr<proctest::ProcEnv> env_;
};

// Another process holds the mutex of the files at the path: the writer that
// opened the database before it was replaced waits for it too, and writes
// once it is free.
TEST_F(ReplacedTest, TheWritersOfTheNewFilesShareOneMutex) {
  for (How how : {How::kDeletedAndMade, How::kFolderFromCopy}) {
    SCOPED_TRACE(NameOf(how));
    Make(false);
    testdb::SpacePtr writer = Open(env().app());
    ASSERT_TRUE(writer);
    ASSERT_EQ(Add(writer.get(), "FIRST"), "0/0");
    ReplaceDb(how);

    testutil::Pipe holding, done;
    const pid_t child = ::fork();
    if (child == 0) {
      testdb::AppPtr app = env().NewApp();
      testdb::SpacePtr space = Open(app.get());
      auto hold = [&] {
        holding.Send();
        return done.Receive() == 'x' ? 0 : 1;
      };
      _exit(space && kavro_32::RunUnderDbMutex(space.get(), 5, false, hold) == 0 ? 0 : 1);
    }
    ASSERT_EQ(holding.Receive(), 'x');
    testdb::FillShelf(writer.get(), 0, {{200, "SECOND"}});
    EXPECT_EQ(Write(writer.get(), 1), "-300/0");
    done.Send();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Write(writer.get()), "0/0");

    testdb::AppPtr freshApp = env().NewApp();
    testdb::SpacePtr fresh = Open(freshApp.get());
    ASSERT_TRUE(fresh);
    const int mfn = how == How::kFolderFromCopy ? 2 : 1;
    EXPECT_EQ(Postings(fresh.get(), "SECOND"), std::to_string(mfn));
    EXPECT_EQ(kavro_32::Kavromaxmfn(fresh.get()), mfn + 1);
    fresh.reset();
    writer.reset();
    SetUp();
  }
}

// The writer's next write goes to the new files and is indexed there (in
// a plus database the index update reads the record through the writer's
// own files); a record another writer changed in the new files meanwhile is
// a version conflict, as for a writer that opened them.
TEST_F(ReplacedTest, AWriterMovesToTheNewFiles) {
  for (bool plus : {false, true}) {
    for (How how : {How::kDeletedAndMade, How::kFolderFromCopy, How::kMasterRewritten}) {
      SCOPED_TRACE(std::string(NameOf(how)) + (plus ? ", plus" : ""));
      Make(plus);
      testdb::SpacePtr writer = Open(env().app());
      ASSERT_TRUE(writer);
      ASSERT_EQ(Add(writer.get(), "FIRST"), "0/0");
      ASSERT_EQ(Add(writer.get(), "KEPT"), "0/0");
      ASSERT_EQ(kavro_32::KavroRecord(writer.get(), 1, 2), 0);
      ReplaceDb(how);
      const bool kept = how != How::kDeletedAndMade;

      // Another writer of the new files changes record 2.
      if (kept) {
        testdb::AppPtr app = env().NewApp();
        testdb::SpacePtr other = Open(app.get());
        ASSERT_TRUE(other);
        ASSERT_EQ(kavro_32::KavroRecord(other.get(), 0, 2), 0);
        Change(other.get(), 0, "CHANGED");
        ASSERT_EQ(Write(other.get()), "0/0");
      }
      EXPECT_EQ(Add(writer.get(), "NEW"), "0/0");
      const int mfn = kept ? 3 : 1;
      EXPECT_EQ(kavro_32::Kavromfn(writer.get(), 0), mfn);
      EXPECT_EQ(Postings(writer.get(), "NEW"), std::to_string(mfn));
      if (kept) {
        Change(writer.get(), 1, "STALE");
        EXPECT_EQ(Write(writer.get(), 5, 1), std::to_string(kVersionConflict) + "/0");
      }

      testdb::AppPtr freshApp = env().NewApp();
    testdb::SpacePtr fresh = Open(freshApp.get());
      ASSERT_TRUE(fresh);
      EXPECT_EQ(kavro_32::Kavromaxmfn(fresh.get()), mfn + 1);
      EXPECT_EQ(Postings(fresh.get(), "NEW"), std::to_string(mfn));
      EXPECT_EQ(Postings(fresh.get(), "CHANGED"), kept ? "2" : "-");
      EXPECT_EQ(Postings(fresh.get(), "STALE"), "-");
      EXPECT_EQ(kavro_32::KavroIsRealyActualized(fresh.get(), mfn), 0);
      fresh.reset();
      writer.reset();
      SetUp();
    }
  }
}

}  // namespace
