// A long-lived space whose database was replaced under it: deleted and
// made again, its folder put back from a copy or moved away and back, its
// files rewritten, restored or rebuilt by another process. Its writes and
// another writer's of the new files share one mutex, and its writes go to
// the new files with their index updates; its reads, look-ups and searches
// answer as a space opened anew does, and where no files stand at the
// paths, they answer an error that names the path.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppPrefix.h"
#include "ProcessSync.h"
#include "TempDir.h"
#include "boolean_search.h"
#include "fields.h"
#include "locks.h"
#include "postings.h"
#include "procedures.h"
#include "record_index.h"
#include "record_read.h"
#include "record_update.h"
#include "replaced_files.h"
#include "result_codes.h"
#include "terms.h"
#include "testutil/ProcEnv.h"

namespace {

namespace fs = std::filesystem;
namespace ksp = kavro_server_proc;

std::vector<std::string> g_warnings;
void CaptureWarning(const char* text) { g_warnings.emplace_back(text); }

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


// What another process does to the database while a space of it stays
// open. Every replacement is followed by a write of that process to the
// new files ("AFTER"), which a space still on the old files would not see.
enum class Step {
  kReorgMf,
  kReorgExMf,
  kReorgIf,
  kRebuild,
  kRestore,
  kDelete,
  kMake,
  kMoveAway,
  kMoveBack,
  kAddAfter,
};

struct Case {
  const char* name;
  // Phases, each run by another process; the open space is checked after each.
  std::vector<std::vector<Step>> phases;
  // Run for a plus database too: the cases that replace its companion.
  bool plusToo = false;
};

class ReplacedReadTest : public ReplacedTest {
 protected:
  std::string Folder() { return env().data() + "books"; }
  std::string Base() { return Folder() + "/books"; }
  std::string Backup() { return env().work() + "books.bkp"; }

  // Runs the steps in a child process with an application of its own; true
  // when every step succeeded.
  bool InAnotherProcess(const std::vector<Step>& steps, bool plus) {
    const pid_t child = ::fork();
    if (child == 0) {
      testdb::AppPtr app = env().NewApp();
      auto run = [&](const std::function<int(std::ostream&)>& procedure) { return env().Run(procedure).second; };
      int failed = 0;
      for (Step step : steps) {
        int rc = 0;
        switch (step) {
          case Step::kReorgMf: rc = run([&](std::ostream& o) { return ksp::KavroReorgMf(app.get(), "books", o); }); break;
          case Step::kReorgExMf: rc = run([&](std::ostream& o) { return ksp::KavroReorgExMf(app.get(), "books", o); }); break;
          case Step::kReorgIf: rc = run([&](std::ostream& o) { return ksp::KavroReorgIf(app.get(), "books", o); }); break;
          case Step::kRebuild:
            rc = run([&](std::ostream& o) { return ksp::KavroCreateDict(app.get(), "books", ksp::DictOption::Both, o); });
            break;
          case Step::kRestore:
            rc = run([&](std::ostream& o) { return ksp::KavroRestoreBKP(app.get(), "books", Backup(), o); });
            break;
          case Step::kDelete: rc = run([&](std::ostream& o) { return ksp::KavroDeleteDB(app.get(), "books", o); }); break;
          case Step::kMake: Make(plus); break;
          case Step::kMoveAway: rc = ::rename(Folder().c_str(), (Folder() + ".away").c_str()); break;
          case Step::kMoveBack: rc = ::rename((Folder() + ".away").c_str(), Folder().c_str()); break;
          case Step::kAddAfter: {
            testdb::SpacePtr space = Open(app.get());
            rc = space && Add(space.get(), "AFTER") == "0/0" ? 0 : 1;
            break;
          }
        }
        if (rc != 0) failed = 1;
      }
      _exit(failed);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // What a space reads of the database: its next MFN, each record's answer
  // and value, the postings of each word and a search for all of them.
  static std::string Snapshot(kavro_01::TKavroSpace* space) {
    std::string out = "next " + std::to_string(kavro_32::Kavromaxmfn(space)) + ";";
    for (int mfn = 1; mfn < kavro_32::Kavromaxmfn(space); ++mfn) {
      const int rc = kavro_32::KavroRecord(space, 0, mfn);
      out += " " + std::to_string(mfn) + ":" + std::to_string(rc);
      for (int n = 1; (rc == 0 || rc == kRecordDeleted) && n <= kavro_32::Kavronfields(space, 0); ++n) {
        int tag = 0, length = 0;
        const char* value = kavro_32::Kavrofield(space, 0, n, tag, length);
        if (tag == 200) out += "=" + std::string(value, static_cast<size_t>(length));
      }
    }
    for (const char* word : {"ALPHA", "BETA", "GAMMA", "DELTA", "EPSILON", "AFTER", "KEPT"})
      out += std::string("; ") + word + " " + Postings(space, word);
    kavro_01::TIntList found;
    const int rc = Search18::KavroFreeKavroSearch(space, "ALPHA+BETA+GAMMA+DELTA+EPSILON+AFTER+KEPT", &found);
    out += "; search " + std::to_string(rc) + ":";
    for (int i = 0; i < found.GetCount(); ++i) out += " " + std::to_string(found.Get(i));
    return out;
  }

  // What a space opened now reads; "" when the database does not open.
  std::string Fresh() {
    testdb::AppPtr app = env().NewApp();
    testdb::SpacePtr fresh = Open(app.get());
    return fresh ? Snapshot(fresh.get()) : std::string();
  }
};

// Invariant: after each change that another process made (and once it ended),
// a space kept open reads, looks up, searches and writes as a space opened
// now; where no files stand at the paths, its reads answer -400 and its
// look-ups -401, each with a warning naming the file, and so do its writes
// and record locks (-400), until files stand there again.
TEST_F(ReplacedReadTest, ASpaceKeptOpenAnswersFromTheFilesAtItsPaths) {
  const std::vector<Case> cases = {
      {"reorgmf", {{Step::kReorgMf, Step::kAddAfter}}, true},
      {"reorgexmf", {{Step::kReorgExMf, Step::kAddAfter}}},
      {"reorgif", {{Step::kReorgIf, Step::kAddAfter}}},
      {"rebuild", {{Step::kRebuild, Step::kAddAfter}}},
      {"reorgexmf and a rebuild", {{Step::kReorgExMf, Step::kRebuild}}, true},
      {"restore", {{Step::kRestore, Step::kAddAfter}}},
      {"deleted and made again", {{Step::kDelete}, {Step::kMake, Step::kAddAfter}}, true},
      {"folder moved away and back", {{Step::kMoveAway}, {Step::kMoveBack}}, true},
  };
  for (bool plus : {false, true}) {
    for (const Case& c : cases) {
      if (plus && !c.plusToo) continue;
      SCOPED_TRACE(std::string(c.name) + (plus ? ", plus" : ""));
      ::mkdir(env().work().c_str(), 0755);
      Make(plus);
      {
        testdb::SpacePtr writer = Open(env().app());
        ASSERT_TRUE(writer);
        for (const char* word : {"ALPHA", "BETA", "GAMMA", "DELTA"}) ASSERT_EQ(Add(writer.get(), word), "0/0");
        // Record 2 deleted: the rewrite by export and import renumbers.
        ASSERT_EQ(kavro_32::KavroRecord(writer.get(), 0, 2), 0);
        kavro_32::Kavrorecdel(writer.get(), 0);
        ASSERT_EQ(Write(writer.get()), "0/0");
        ASSERT_EQ(env().Run([&](std::ostream& o) { return ksp::KavroCreateBKP(env().app(), "books", Backup(), o); }).second, 0);
        ASSERT_EQ(Add(writer.get(), "EPSILON"), "0/0");
      }
      env().app()->services.hostWarning = CaptureWarning;
      testdb::SpacePtr kept = Open(env().app());
      ASSERT_TRUE(kept);
      const std::string before = Snapshot(kept.get());
      ASSERT_EQ(before, Fresh());

      for (const std::vector<Step>& phase : c.phases) {
        g_warnings.clear();
        ASSERT_TRUE(InAnotherProcess(phase, plus));
        const std::string fresh = Fresh();
        if (fresh.empty()) {
          // Nothing at the paths. A folder moved by hand is met within the
          // look's interval, a deletion at once.
          const std::string mst = Base() + ".mst", ifp = Base() + ".ifp";
          const std::string missing = std::string(" (") + std::strerror(ENOENT) + ")";
          EXPECT_TRUE(testutil::WaitUntil([&] { return kavro_32::Kavromaxmfn(kept.get()) == kFileError; }));
          EXPECT_EQ(kavro_32::KavroRecord(kept.get(), 0, 1), kFileError);
          char term[kavro_01::kInvTermBufSize] = "ALPHA";
          EXPECT_EQ(kavro_32::Kavrofind(kept.get(), term), kInvertedFileError);
          kavro_01::TIntList found;
          EXPECT_EQ(Search18::KavroFreeKavroSearch(kept.get(), "ALPHA", &found), kInvertedFileError);
          EXPECT_EQ(found.GetCount(), 0);
          testdb::FillShelf(kept.get(), 1, {{200, "LOST"}});
          EXPECT_EQ(Write(kept.get(), 5, 1), std::to_string(kFileError) + "/0");
          EXPECT_EQ(kavro_32::KavroRecLockTime(kept.get(), 2, 1, 5), kFileError);
          EXPECT_EQ(g_warnings, (std::vector<std::string>{"Read failed: " + mst + missing,
                                                          "Read failed: " + ifp + missing,
                                                          "Write failed: " + mst + missing}));
          continue;
        }
        // The same files back where they were read as before.
        if (phase != std::vector<Step>{Step::kMoveBack}) {
          EXPECT_NE(fresh, before);
        }
        EXPECT_EQ(Snapshot(kept.get()), fresh);
        // Its write goes to the files at the paths, and it reads it back.
        EXPECT_EQ(Add(kept.get(), "KEPT"), "0/0");
        EXPECT_EQ(Snapshot(kept.get()), Fresh());
        EXPECT_NE(Snapshot(kept.get()).find("KEPT " + std::to_string(kavro_32::Kavromaxmfn(kept.get()) - 1)),
                  std::string::npos);
        EXPECT_EQ(g_warnings, std::vector<std::string>{});
      }
      env().app()->services.hostWarning = nullptr;
      kept.reset();
      SetUp();
    }
  }
}


// The machine's count of replacements is only a hint: bytes in its object
// that are no counter (damage by hand) change no answer, and a space still
// reads what another process put at its paths afterwards.
TEST_F(ReplacedReadTest, BytesThatAreNoCounterChangeNoAnswer) {
  ::mkdir(env().work().c_str(), 0755);
  Make(false);
  testdb::SpacePtr kept = Open(env().app());
  ASSERT_TRUE(kept);
  for (const char* word : {"ALPHA", "BETA"}) ASSERT_EQ(Add(kept.get(), word), "0/0");
  const std::string before = Snapshot(kept.get());
  const std::string object = "/dev/shm/" + std::string(app::AppPrefixText()) + kavro_32::replaced::kObjectKind;
  {
    std::fstream counter(object, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(counter.is_open());
    counter.write("\xff\xfe no counter here, no counter here", 36);
  }
  EXPECT_EQ(Snapshot(kept.get()), before);
  ASSERT_TRUE(InAnotherProcess({Step::kReorgIf, Step::kAddAfter}, false));
  EXPECT_EQ(Snapshot(kept.get()), Fresh());
  EXPECT_NE(Snapshot(kept.get()), before);
}

}  // namespace
