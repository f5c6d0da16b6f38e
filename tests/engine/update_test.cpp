// Writing records: version and lock checks, the database lock, keep-lock,
// deletion flags, the named mutex between processes, hooks and the index
// update seam.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "AppPrefix.h"
#include "NamedMutex.h"
#include "TempDir.h"
#include "fields.h"
#include "locks.h"
#include "master_io.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "testutil/TestDb.h"

namespace {

using namespace kavro_32;

class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = testdb::MakeApp();
    // A database name of this process alone: its named mutex is ours.
    name = testutil::UniqueName("upd");
    path = testdb::CreateDb(dir.path(), name);
    sp = testdb::OpenDb(ctx.get(), path, 5);
    ASSERT_TRUE(sp);
    for (int i = 1; i <= 10; ++i) ASSERT_EQ(testdb::AddRecord(sp.get(), {{1, "0"}}), i);
  }
  void TearDown() override {
    app::StopProcess = 0;
    mst::SetWriteFaultForTesting(nullptr);
    // Named mutexes outlive their users; this one was ours alone.
    ::shm_unlink(utils::NamedMutex::FileMutexName(app::AppPrefixText(), "KAVRO64_MUTEX", path).c_str());
  }

  std::string Field1(int shelf) { return Kavrofield(sp.get(), shelf, 1, ""); }

  testutil::TempDir dir;
  testdb::AppPtr ctx;
  std::string name, path;
  testdb::SpacePtr sp;
};

TEST_F(Update, ShelfMfnBeyondTheNextFreeMfnIsRefused) {
  testdb::FillShelf(sp.get(), 0, {{1, "x"}});
  Kavrochangemfn(sp.get(), 0, 12);
  EXPECT_EQ(KavroRecUpdate0(sp.get(), 0, false, true), kMfnOutOfRange);
  EXPECT_EQ(KavroRecUpdate0(sp.get(), 7, false, true), kBadShelf);
}

// A space keeps the files it writes open from one write to the next; files
// put in their place by renaming (as a restore does) get the next write.
TEST_F(Update, WritesFollowFilesRenamedIntoPlace) {
  for (const char* ext : {".mst", ".xrf"}) {
    const std::string file = path + ext;
    const std::string copy = file + ".copy";
    std::ofstream(copy, std::ios::binary) << testdb::ReadFile(file);
    ASSERT_EQ(::rename(copy.c_str(), file.c_str()), 0);
  }
  ASSERT_EQ(testdb::AddRecord(sp.get(), {{1, "after"}}), 11);
  auto again = testdb::OpenDb(ctx.get(), path, 5);
  ASSERT_TRUE(again);
  EXPECT_EQ(Kavromaxmfn(again.get()), 12);
  ASSERT_EQ(KavroRecord(again.get(), 0, 11), kOk);
  EXPECT_STREQ(Kavrofield(again.get(), 0, 1, ""), "after");
}

TEST_F(Update, LogicalDeletionTravelsWithTheWrite) {
  ASSERT_EQ(KavroRecord(sp.get(), 0, 4), kOk);
  Kavrorecdel(sp.get(), 0);
  ASSERT_EQ(KavroRecUpdate0(sp.get(), 0, false, true), kOk);
  EXPECT_EQ(KavroRecord(sp.get(), 1, 4), kRecordDeleted);
  Kavrorecundelete(sp.get(), 1);
  ASSERT_EQ(KavroRecUpdate0(sp.get(), 1, false, true), kOk);
  EXPECT_EQ(KavroRecord(sp.get(), 2, 4), kOk);
  EXPECT_EQ(KavroIsActualized(sp.get(), 2), 0);  // every write leaves the record not actualised
}

// The latest-version bit of every version of MFN 1, newest first, read
// from the files themselves.
std::vector<bool> LatestBits(const std::string& path) {
  std::vector<bool> bits;
  for (int64_t pos = testdb::ReadWord(path + ".xrf", 0); pos > 35; pos = testdb::ReadWord(path + ".mst", pos + 8))
    bits.push_back((testdb::ReadWord(path + ".mst", pos + 28) & kavro_01::ST_LAST) != 0);
  return bits;
}

// Status-word writes (4 bytes) fail once this many more have gone through.
int g_statusWritesLeft = 0;
bool FailStatusWrites(int, int64_t, size_t n) { return n != 4 || g_statusWritesLeft-- > 0; }

// A writer that dies after switching the cross-reference entry leaves the
// replaced version with the latest-version bit. Readers go by the entry,
// and the next write of the record clears every stale bit, also after a
// clearing that was itself cut short.
TEST_F(Update, StaleLatestVersionBitsAreIgnoredAndMendedByTheNextWrite) {
  auto rewrite = [&](const char* value) {
    ASSERT_EQ(KavroRecord(sp.get(), 0, 1), kOk);
    ASSERT_EQ(Kavrofldrep(sp.get(), 0, 1, value), kOk);
    ASSERT_EQ(KavroRecUpdate0(sp.get(), 0, false, true), kOk);
  };
  mst::SetWriteFaultForTesting(FailStatusWrites);
  rewrite("1");
  rewrite("2");
  EXPECT_EQ(LatestBits(path), (std::vector<bool>{true, true, true}));

  // Only the version the entry names reads as current.
  ASSERT_EQ(KavroRecord(sp.get(), 1, 1), kOk);
  EXPECT_EQ(Field1(1), "2");
  EXPECT_NE(Kavrorecstatus(sp.get(), 1, 0) & kavro_01::ST_LAST, 0);
  for (int steps = 1; steps <= 2; ++steps) {
    ASSERT_EQ(KavroRecordBack(sp.get(), 1, 1, steps), kOk);
    EXPECT_EQ(Field1(1), std::to_string(2 - steps));
    EXPECT_EQ(Kavrorecstatus(sp.get(), 1, 0) & kavro_01::ST_LAST, 0) << steps;
  }
  // Status changes find the current version as before.
  mst::SetWriteFaultForTesting(nullptr);
  EXPECT_EQ(KavroRecUnactual0(sp.get(), 1), kOk);

  // A mend cut short after its first write clears the oldest stale bit
  // only: the stale bits stay right behind the current version.
  mst::SetWriteFaultForTesting(FailStatusWrites);
  g_statusWritesLeft = 1;
  rewrite("3");
  EXPECT_EQ(LatestBits(path), (std::vector<bool>{true, true, true, false}));
  mst::SetWriteFaultForTesting(nullptr);
  rewrite("4");
  EXPECT_EQ(LatestBits(path), (std::vector<bool>{true, false, false, false, false}));
  ASSERT_EQ(KavroRecord(sp.get(), 1, 1), kOk);
  EXPECT_EQ(Field1(1), "4");
  EXPECT_EQ(Kavroversion(sp.get(), 1), 5);
}

TEST_F(Update, RecordLockDecidesWhoMayWrite) {
  ASSERT_EQ(KavroRecord(sp.get(), 2, 7), kOk);       // loaded before the lock
  ASSERT_EQ(KavroRecLock0(sp.get(), 1, 7), kOk);     // shelf 1 holds the lock
  EXPECT_EQ(KavroIsRealyLocked(sp.get(), 7), kRecordLocked);
  EXPECT_EQ(KavroRecLock0(sp.get(), 3, 7), kRecordLocked);  // and shelf 3 got the record anyway
  EXPECT_EQ(Field1(3), "0");
  EXPECT_EQ(KavroRecUpdate0(sp.get(), 2, false, true), kRecordLocked);
  // A shelf loaded while the record is locked counts as holder.
  ASSERT_EQ(KavroRecord(sp.get(), 4, 7), kOk);
  EXPECT_EQ(KavroIsLocked(sp.get(), 4), 1);
  Kavrorecunlock(sp.get(), 4);
  EXPECT_EQ(KavroRecUpdate0(sp.get(), 4, false, true), kRecordLocked);

  ASSERT_EQ(KavroRecUpdate0(sp.get(), 1, true, true), kOk);  // keep-lock
  EXPECT_EQ(KavroIsRealyLocked(sp.get(), 7), kRecordLocked);
  ASSERT_EQ(KavroRecUpdate0(sp.get(), 1, false, true), kOk);  // the holder writes and lets go
  EXPECT_EQ(KavroIsRealyLocked(sp.get(), 7), kOk);

  testdb::FillShelf(sp.get(), 0, {{1, "locked from birth"}});
  ASSERT_EQ(KavroRecUpdate0(sp.get(), 0, true, true), kOk);
  EXPECT_EQ(KavroIsRealyLocked(sp.get(), 11), kRecordLocked);
  EXPECT_EQ(KavroRecUnLockTime(sp.get(), 11, 5), kOk);
  EXPECT_EQ(KavroIsRealyLocked(sp.get(), 11), kOk);
}

TEST_F(Update, DatabaseLockStopsCheckedWrites) {
  ASSERT_EQ(KavroLockDBTime(sp.get(), 5), kOk);
  EXPECT_EQ(KavroLockDB(sp.get()), kDbLocked);
  EXPECT_EQ(KavroIsDBLocked(sp.get()), kDbLocked);
  ASSERT_EQ(KavroRecord(sp.get(), 0, 3), kOk);
  int updateResult = 99, indexResult = 99;
  EXPECT_EQ(KavroRecUpdateTime(sp.get(), 0, false, true, 5, updateResult, indexResult), kDbLocked);
  EXPECT_EQ(updateResult, kDbLocked);
  EXPECT_EQ(indexResult, 0);
  EXPECT_EQ(sp->dbLockResult, kDbLocked);
  EXPECT_EQ(KavroRecUpdate0(sp.get(), 0, false, false), kOk);  // an unchecked write goes through
  ASSERT_EQ(KavroUnLockDBTime(sp.get(), 5), kOk);
  ASSERT_EQ(KavroRecord(sp.get(), 0, 3), kOk);
  EXPECT_EQ(KavroRecUpdateTime(sp.get(), 0, false, false, 5, updateResult, indexResult), kOk);
  EXPECT_EQ(KavroUnLockDB(sp.get()), kOk);  // unlocking a free database writes 0 again
  EXPECT_EQ(testdb::ReadWord(path + ".mst", 32), 0);
}

TEST_F(Update, StopRequestRefusesWritesButNotTheDatabaseLock) {
  ASSERT_EQ(KavroRecord(sp.get(), 0, 3), kOk);
  app::StopProcess = 1;
  int ur = 0, ir = 0;
  EXPECT_EQ(KavroRecUpdateTime(sp.get(), 0, false, false, 5, ur, ir), kDbLocked);
  EXPECT_EQ(KavroLockDBTime(sp.get(), 5), kOk);
  EXPECT_EQ(KavroUnLockDBTime(sp.get(), 5), kOk);
  app::StopProcess = 0;
  volatile char hostStop = 1;
  ctx->externalStop = &hostStop;
  EXPECT_EQ(KavroRecUpdateTime(sp.get(), 0, false, false, 5, ur, ir), kDbLocked);
  ctx->externalStop = nullptr;
  EXPECT_EQ(KavroRecUpdateTime(sp.get(), 0, false, false, 5, ur, ir), kOk);
}

int g_indexCalls = 0;
int FakeIndex(TKavroSpace*, int, int mfn) {
  ++g_indexCalls;
  return mfn == 5 ? kNoExclusiveSpace : kOk;
}

TEST_F(Update, IndexUpdateRunsAfterTheWriteAndNeverUndoesIt) {
  int ur = 1, ir = 1;
  ASSERT_EQ(KavroRecord(sp.get(), 0, 4), kOk);
  EXPECT_EQ(KavroRecUpdateTime(sp.get(), 0, false, true, 5, ur, ir), kOk);
  EXPECT_EQ(ir, kNotApplicable);  // nothing installed to update the index

  ctx->services.recIfUpdate0 = FakeIndex;
  ASSERT_EQ(KavroRecord(sp.get(), 0, 5), kOk);
  Kavrofldrep(sp.get(), 0, 1, "written");
  EXPECT_EQ(KavroRecUpdateTime(sp.get(), 0, false, true, 5, ur, ir), kOk);
  EXPECT_EQ(ur, kOk);
  EXPECT_EQ(ir, kNoExclusiveSpace);
  EXPECT_EQ(g_indexCalls, 1);
  ASSERT_EQ(KavroRecord(sp.get(), 1, 5), kOk);
  EXPECT_EQ(Field1(1), "written");
  EXPECT_EQ(KavroIsRealyActualized(sp.get(), 5), 1);
  EXPECT_EQ(KavroRecIfUpdateTime(sp.get(), 1, 6, 5), kOk);
  EXPECT_EQ(g_indexCalls, 2);
}

std::string g_steps;
int StepIndex(TKavroSpace*, int, int mfn) {
  g_steps += "index " + std::to_string(mfn) + ";";
  return mfn == 6 ? kNoExclusiveSpace : kOk;
}
int StepFullText(TKavroSpace*, const char*, bool del) {
  g_steps += del ? "delete;" : "insert;";
  return 7;
}

// The full-text posting file is applied only when it exists; the combined
// form writes, updates the index and applies the file in that order, and
// stops at the first step that fails.
TEST_F(Update, FullTextPostingFilesRunAfterTheWriteAndTheIndex) {
  ctx->services.recIfUpdate0 = StepIndex;
  ctx->services.recIfUpdateFullText = StepFullText;
  const std::string postings = dir.file("postings.txt");
  g_steps.clear();
  EXPECT_EQ(KavroRecIfUpdateFullTextTime(sp.get(), 5, postings.c_str(), false), kOk);  // no file yet
  ASSERT_EQ(KavroRecord(sp.get(), 0, 5), kOk);
  EXPECT_EQ(KavroRecIfUpdateFullTextTimeNew(sp.get(), 0, true, true, false, 5, postings.c_str(), false), kOk);
  EXPECT_EQ(Kavroversion(sp.get(), 0), 1);  // nothing written without the file
  EXPECT_EQ(g_steps, "");

  testdb::WriteFile(postings, "1#1#1#1#TERM\n");
  EXPECT_EQ(KavroRecIfUpdateFullTextTime(sp.get(), 5, postings.c_str(), true), 7);
  EXPECT_EQ(KavroRecIfUpdateFullTextTimeNew(sp.get(), 0, true, true, false, 5, postings.c_str(), false), 7);
  EXPECT_EQ(KavroReadVersion(sp.get(), 5), 2);
  EXPECT_EQ(KavroRecIfUpdateFullTextTimeNew(sp.get(), 0, false, true, false, 5, postings.c_str(), false), 7);
  ASSERT_EQ(KavroRecord(sp.get(), 1, 6), kOk);
  EXPECT_EQ(KavroRecIfUpdateFullTextTimeNew(sp.get(), 1, true, true, false, 5, postings.c_str(), false),
            kNoExclusiveSpace);
  EXPECT_EQ(g_steps, "delete;index 5;insert;insert;index 6;");
  EXPECT_EQ(KavroReadVersion(sp.get(), 6), 2);  // the write stays
}

int HookUpdate(void* user, TKavroSpace*, int shelf, bool, bool, int, int& ur, int& ir) {
  *static_cast<int*>(user) += 1;
  ur = 11;
  ir = 12;
  return shelf + 100;
}
int HookRecord(void*, TKavroSpace*, int, int mfn) { return -mfn; }

TEST_F(Update, HooksAnswerOnlyWhenAsked) {
  int calls = 0;
  ctx->hooks.recUpdate = {HookUpdate, &calls};
  ctx->hooks.record = {HookRecord, nullptr};
  int ur = 0, ir = 0;
  EXPECT_EQ(KavroRecUpdateTime(sp.get(), 2, false, false, 5, ur, ir), 102);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ur, 11);
  EXPECT_EQ(ir, 12);
  EXPECT_EQ(KavroRecord(sp.get(), 0, 3), -3);
  EXPECT_EQ(KavroRecord_base(sp.get(), 0, 3, false, false), kOk);
  EXPECT_EQ(KavroRecUpdateTime_base(sp.get(), 0, false, false, 5, ur, ir, false), kOk);
  EXPECT_EQ(calls, 1);
}

// Two processes increment one field of MFN 7 two hundred times each,
// reloading whenever their shelf turned stale.
TEST_F(Update, TwoProcessesIncrementWithoutLosingAnUpdate) {
  sp.reset();
  pid_t children[2];
  for (pid_t& child : children) {
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      testdb::AppPtr own = testdb::MakeApp();
      testdb::SpacePtr s = testdb::OpenDb(own.get(), path, 2);
      int done = 0;
      while (s && done < 200) {
        if (KavroRecord(s.get(), 0, 7) != kOk) _exit(2);
        const int value = std::atoi(Kavrofield(s.get(), 0, 1, ""));
        Kavrofldrep(s.get(), 0, 1, std::to_string(value + 1).c_str());
        int ur, ir;
        const int rc = KavroRecUpdateTime(s.get(), 0, false, false, 60, ur, ir);
        if (rc == kOk) ++done;
        else if (rc != kVersionConflict) _exit(3);
      }
      _exit(done == 200 ? 0 : 4);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  sp = testdb::OpenDb(ctx.get(), path, 1);
  ASSERT_EQ(KavroRecord(sp.get(), 0, 7), kOk);
  EXPECT_EQ(Field1(0), "400");
}

// Writes after the third (version, entry, control record) are the padding.
int g_writes = 0;
bool FailPadding(int, int64_t, size_t) { return ++g_writes <= 3; }

TEST(Padding, FailureAfterACompleteWriteIsNotReported) {
  testutil::TempDir dir;
  testdb::AppPtr ctx = testdb::MakeApp();
  const std::string path = testdb::CreateDb(dir.path(), "pad");
  auto sp = testdb::OpenDb(ctx.get(), path, 1);
  testdb::FillShelf(sp.get(), 0, {{1, "written once"}});
  g_writes = 0;
  mst::SetWriteFaultForTesting(FailPadding);
  const int rc = KavroRecUpdate0(sp.get(), 0, false, true);
  mst::SetWriteFaultForTesting(nullptr);
  EXPECT_EQ(rc, kOk);
  EXPECT_GT(g_writes, 3);  // the padding was tried
  EXPECT_LT(testdb::FileSize(path + ".mst"), 1048576);
  EXPECT_EQ(Kavromaxmfn(sp.get()), 2);
  ASSERT_EQ(KavroRecord(sp.get(), 0, 1), kOk);
  EXPECT_EQ(std::string(Kavrofield(sp.get(), 0, 1, "")), "written once");
  // The next write pads again.
  ASSERT_EQ(testdb::AddRecord(sp.get(), {{1, "second"}}), 2);
  EXPECT_EQ(testdb::FileSize(path + ".mst"), 1048576);
}

// A new record's entry alone would make it a finished write for the next
// change: when the system refuses its control record, the write fails and
// takes the entry back, and the MFN goes to the next record.
bool FailControlRecord(int, int64_t pos, size_t n) { return pos != 0 || n != sizeof(kavro_01::Tcntmst); }

TEST(NewRecord, ARefusedControlRecordFailsTheWriteWholly) {
  testutil::TempDir dir;
  testdb::AppPtr ctx = testdb::MakeApp();
  const std::string path = testdb::CreateDb(dir.path(), "refused");
  auto sp = testdb::OpenDb(ctx.get(), path, 1);
  testdb::FillShelf(sp.get(), 0, {{1, "refused"}});
  mst::SetWriteFaultForTesting(FailControlRecord);
  const int rc = KavroRecUpdate0(sp.get(), 0, false, true);
  mst::SetWriteFaultForTesting(nullptr);
  EXPECT_EQ(rc, kFileError);
  EXPECT_EQ(testdb::ReadWord(path + ".xrf", 0), 0);
  ASSERT_EQ(testdb::AddRecord(sp.get(), {{1, "written"}}), 1);
  EXPECT_EQ(Kavromaxmfn(sp.get()), 2);
  ASSERT_EQ(KavroRecord(sp.get(), 0, 1), kOk);
  EXPECT_EQ(std::string(Kavrofield(sp.get(), 0, 1, "")), "written");
}

// A write that fails after its version went to the file (no room for all
// of it, a refused entry, a refused control record) takes the version back:
// its caller hears that nothing was written, and the next change, which
// brings back a whole version past the free end that no entry names, finds
// none. The record reads as before, the MFN goes to the next new record.
struct Refusal {
  const char* what;
  bool newRecord;
  bool (*fault)(int, int64_t, size_t);
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.what; }

// The version (the first write longer than a control record) is half
// written when the disk runs out of room.
bool g_halfWritten = false;
bool HalfTheVersion(int fd, int64_t pos, size_t n) {
  if (n <= sizeof(kavro_01::Tcntmst) || g_halfWritten) return true;
  g_halfWritten = true;
  const std::string half(n / 2, 'v');
  (void)!::pwrite(fd, half.data(), half.size(), static_cast<off_t>(pos));
  return false;
}
bool NoEntry(int, int64_t, size_t n) { return n != sizeof(kavro_01::TXrfEntry); }
bool NoControlRecord(int, int64_t pos, size_t n) { return pos != 0 || n != sizeof(kavro_01::Tcntmst); }

class RefusedWrite : public ::testing::TestWithParam<Refusal> {
 protected:
  void TearDown() override { mst::SetWriteFaultForTesting(nullptr); }
};

TEST_P(RefusedWrite, LeavesNoWholeVersionBehind) {
  const Refusal& r = GetParam();
  testutil::TempDir dir;
  testdb::AppPtr ctx = testdb::MakeApp();
  const std::string path = testdb::CreateDb(dir.path(), "refused");
  auto sp = testdb::OpenDb(ctx.get(), path, 1);
  ASSERT_EQ(testdb::AddRecord(sp.get(), {{1, "written"}}), 1);
  const int64_t freeEnd = testdb::ReadWord(path + ".mst", 8);
  if (r.newRecord) {
    testdb::FillShelf(sp.get(), 0, {{1, "refused"}});
  } else {
    ASSERT_EQ(KavroRecord(sp.get(), 0, 1), kOk);
    Kavrofldrep(sp.get(), 0, 1, "refused");
  }
  g_halfWritten = false;
  mst::SetWriteFaultForTesting(r.fault);
  EXPECT_EQ(KavroRecUpdate0(sp.get(), 0, false, true), kFileError);
  mst::SetWriteFaultForTesting(nullptr);
  const std::string mst = testdb::ReadFile(path + ".mst");
  EXPECT_EQ(mst.find_first_not_of('\0', static_cast<size_t>(freeEnd)), std::string::npos);

  ASSERT_EQ(KavroRecLockTime(sp.get(), 0, 1, 5), kOk);
  ASSERT_EQ(KavroRecUnLockTime(sp.get(), 1, 5), kOk);
  EXPECT_EQ(Kavromaxmfn(sp.get()), 2);
  ASSERT_EQ(KavroRecord(sp.get(), 0, 1), kOk);
  EXPECT_STREQ(Kavrofield(sp.get(), 0, 1, ""), "written");
  EXPECT_EQ(testdb::AddRecord(sp.get(), {{1, "next"}}), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Update, RefusedWrite,
    ::testing::Values(Refusal{"VersionHalfWritten", true, HalfTheVersion}, Refusal{"NewRecordsEntry", true, NoEntry},
                      Refusal{"NewRecordsControlRecord", true, NoControlRecord}, Refusal{"EditsEntry", false, NoEntry}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.what); });

TEST(WaitSeconds, AreClampedToOneToThreeHundred) {
  EXPECT_EQ(ClampWaitSeconds(0), 1);
  EXPECT_EQ(ClampWaitSeconds(-5), 1);
  EXPECT_EQ(ClampWaitSeconds(17), 17);
  EXPECT_EQ(ClampWaitSeconds(1000), 300);
}

}  // namespace
