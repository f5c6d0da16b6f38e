// After a power cut, or in a copy taken while writers ran, the master file
// may hold versions past the free end of an older control record, which
// the records' entries name: no later write may land on them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "fields.h"
#include "file_layer.h"
#include "locks.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "testutil/TestDb.h"
#include "testutil/mst_check.h"

namespace {

using namespace kavro_32;

constexpr int kRecords = 300;

class FreeEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    path = testdb::CreateDb(dir.path(), "books");
    ctx = testdb::MakeApp();
    Open();
    for (int mfn = 1; mfn <= kRecords; ++mfn) {
      values.push_back("record " + std::to_string(mfn));
      ASSERT_EQ(testdb::AddRecord(sp.get(), {{1, values.back()}}), mfn);
    }
  }
  void Open() { sp = testdb::OpenDb(ctx.get(), path, 1); }
  // Writes the record's field 1 anew.
  int Edit(int mfn, const std::string& value) {
    if (KavroRecord(sp.get(), 0, mfn) != kOk) return -1;
    Kavrofldrep(sp.get(), 0, 1, value.c_str());
    const int rc = KavroRecUpdate0(sp.get(), 0, false, true);
    if (rc == kOk) values[static_cast<size_t>(mfn - 1)] = value;
    return rc;
  }
  int Add(const std::string& value) {
    const int mfn = testdb::AddRecord(sp.get(), {{1, value}});
    if (mfn == static_cast<int>(values.size()) + 1) values.push_back(value);
    return mfn;
  }
  // The records that do not read as they were last written.
  std::vector<int> Wrong() {
    std::vector<int> out;
    for (int mfn = 1; mfn < Kavromaxmfn(sp.get()); ++mfn)
      if (KavroRecord(sp.get(), 0, mfn) != kOk ||
          (mfn <= static_cast<int>(values.size()) && Kavrofield(sp.get(), 0, 1, "") != values[mfn - 1]))
        out.push_back(mfn);
    return out;
  }
  // The master file as the disk kept it: bytes [0, keep) as they were when
  // `before` was read, the rest as written since.
  void PowerCut(const std::string& before, size_t keep) {
    sp.reset();
    std::string mst = testdb::ReadFile(path + ".mst");
    mst.replace(0, keep, before.substr(0, keep));
    testdb::WriteFile(path + ".mst", mst);
    Open();
  }

  testutil::TempDir dir;
  std::string path;
  testdb::AppPtr ctx;
  testdb::SpacePtr sp;
  std::vector<std::string> values;
};

// The control record (in the first page) is older than the versions behind
// it: each change settles the free end past all of them, so writes keep
// every record, with no step run first. A new record among them kept its
// entry past the older count: it is a finished write and is counted.
class OlderControlRecord : public FreeEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(OlderControlRecord, WritesKeepEveryVersionPastTheFreeEnd) {
  const bool newRecordAmongThem = GetParam();
  const std::string before = testdb::ReadFile(path + ".mst");
  for (int mfn = 1; mfn <= 20; ++mfn) {
    ASSERT_EQ(Edit(mfn, "record " + std::to_string(mfn) + ", edited"), kOk);
    if (newRecordAmongThem && mfn == 10) {
      ASSERT_EQ(Add("new after the old control record"), kRecords + 1);
    }
  }
  const int count = static_cast<int>(values.size());
  PowerCut(before, 4096);
  ASSERT_EQ(Kavromaxmfn(sp.get()), kRecords + 1);
  EXPECT_EQ(Wrong(), std::vector<int>{});
  for (int mfn = 100; mfn <= 102; ++mfn) ASSERT_EQ(Edit(mfn, "record " + std::to_string(mfn) + ", edited"), kOk);
  ASSERT_EQ(Kavromaxmfn(sp.get()), count + 1);
  EXPECT_EQ(Wrong(), std::vector<int>{});
  ASSERT_EQ(Add("the next new record"), count + 1);
  EXPECT_EQ(Wrong(), std::vector<int>{});
  EXPECT_EQ(testdb::MasterFileProblems(path), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(FreeEnd, OlderControlRecord, ::testing::Bool());

int g_writesLeft = 0;
bool DieAtWrite(int, int64_t, size_t) {
  if (--g_writesLeft > 0) return true;
  _exit(0);
}

// On that image a write is killed at each of its writes in turn, those that
// settle the free end among them: the next write finishes what it began,
// and only the newest version of each record is marked latest.
TEST_F(FreeEnd, AWriteKilledWhileItSettlesTheFreeEndLeavesItToTheNext) {
  constexpr int kCompleted = 7;
  const std::string before = testdb::ReadFile(path + ".mst");
  for (int mfn = 1; mfn <= 20; ++mfn) ASSERT_EQ(Edit(mfn, "record " + std::to_string(mfn) + ", edited"), kOk);
  PowerCut(before, 4096);
  sp.reset();
  const std::string mst = testdb::ReadFile(path + ".mst"), xrf = testdb::ReadFile(path + ".xrf");
  const std::vector<std::string> edited = values;
  for (int crashAt = 1;; ++crashAt) {
    testdb::WriteFile(path + ".mst", mst);
    testdb::WriteFile(path + ".xrf", xrf);
    values = edited;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Open();
      g_writesLeft = crashAt;
      backup::SetWriteFaultForTesting(DieAtWrite);
      _exit(Edit(100, "record 100, edited") == kOk ? kCompleted : 9);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    Open();
    ASSERT_EQ(KavroRecord(sp.get(), 0, 100), kOk);
    values[99] = Kavrofield(sp.get(), 0, 1, "");
    ASSERT_EQ(Edit(150, "record 150, edited"), kOk) << "killed at write " << crashAt;
    EXPECT_EQ(Wrong(), std::vector<int>{}) << "killed at write " << crashAt;
    EXPECT_EQ(testdb::MasterFileProblems(path), std::vector<std::string>{}) << "killed at write " << crashAt;
    sp.reset();
    if (WEXITSTATUS(status) == kCompleted) break;
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_LT(crashAt, 40);
  }
}

// Five records, the master file's first page kept from before ten new
// records were written behind them: their entries, past the older count,
// name their versions there. Those are finished writes: the first change
// (whatever it is, also a lock) counts them and moves the free end past
// them, and the next new record takes the next MFN. The sixth record's
// leader lay in the old page: it is counted and does not read.
struct OldFirstPage {
  const char* what;
  int length;         // of each record's field: where the old free end falls
  bool paddingThere;  // the bytes at the old free end are zeros
  int change;         // 0 a record lock, 1 a new record, 2 the diagnostics' settling
};

void PrintTo(const OldFirstPage& c, std::ostream* os) { *os << c.what; }

class NewRecordsBehindAnOldFirstPage : public FreeEnd, public ::testing::WithParamInterface<OldFirstPage> {
 protected:
  void SetUp() override {
    path = testdb::CreateDb(dir.path(), "books");
    ctx = testdb::MakeApp();
    Open();
  }
};

TEST_P(NewRecordsBehindAnOldFirstPage, AreCountedByTheFirstChange) {
  const OldFirstPage& c = GetParam();
  for (int mfn = 1; mfn <= 5; ++mfn) ASSERT_EQ(Add(std::string(static_cast<size_t>(c.length), 'a' + mfn)), mfn);
  const int64_t freeEnd = testdb::ReadWord(path + ".mst", 8);
  ASSERT_LT(freeEnd, 4096);
  ASSERT_EQ(freeEnd + 32 <= 4096, c.paddingThere);
  const std::string before = testdb::ReadFile(path + ".mst");
  for (int mfn = 6; mfn <= 15; ++mfn) ASSERT_EQ(Add(std::string(static_cast<size_t>(c.length), 'a' + mfn)), mfn);
  PowerCut(before, 4096);
  ASSERT_EQ(Kavromaxmfn(sp.get()), 6);

  if (c.change == 0) {
    ASSERT_EQ(KavroRecLockTime(sp.get(), 0, 2, 5), kOk);
    ASSERT_EQ(KavroRecUnLockTime(sp.get(), 2, 5), kOk);
  } else if (c.change == 2) {
    std::vector<int64_t> ends;
    ASSERT_EQ(KavroSettleFreeEndsTime(sp.get(), 5, &ends), kOk);
  }
  if (c.change != 1) {
    EXPECT_EQ(Kavromaxmfn(sp.get()), 16);
  }
  EXPECT_EQ(Add("the next new record"), 16);
  EXPECT_EQ(KavroRecord(sp.get(), 0, 6), kRecordDamaged);
  EXPECT_EQ(Wrong(), std::vector<int>{6});
  EXPECT_EQ(Kavromaxmfn(sp.get()), 17);
}

INSTANTIATE_TEST_SUITE_P(
    FreeEnd, NewRecordsBehindAnOldFirstPage,
    ::testing::Values(OldFirstPage{"PaddingThereLock", 700, true, 0}, OldFirstPage{"PaddingThereWrite", 700, true, 1},
                      OldFirstPage{"PaddingThereSettle", 700, true, 2}, OldFirstPage{"DataThereLock", 765, false, 0},
                      OldFirstPage{"DataThereWrite", 765, false, 1}),
    [](const ::testing::TestParamInfo<OldFirstPage>& info) { return std::string(info.param.what); });

// A page lost right at the free end (the disk kept it from before the
// writes, the pages behind it from after them): the free end shows padding,
// and the versions behind the lost page are found only from the entries.
TEST_F(FreeEnd, VersionsBehindALostPageAreKeptOnceEveryEntryIsLookedAt) {
  const std::string before = testdb::ReadFile(path + ".mst");
  const int64_t freeEnd = static_cast<int64_t>(testdb::ReadWord(path + ".mst", 8));
  const std::string big(300, 'x');
  for (int mfn = 1; mfn <= 60; ++mfn) ASSERT_EQ(Edit(mfn, big + std::to_string(mfn)), kOk);
  const size_t lostTo = static_cast<size_t>((freeEnd / 4096 + 2) * 4096);
  PowerCut(before, lostTo);
  // The records whose newest version lay in the lost pages do not read;
  // what the disk kept of the others does.
  std::vector<int> lost = Wrong();
  ASSERT_FALSE(lost.empty());
  ASSERT_LT(lost.back(), 60);
  for (const int mfn : lost) EXPECT_EQ(KavroRecord(sp.get(), 0, mfn), kRecordDamaged) << mfn;

  std::vector<int64_t> ends;
  ASSERT_EQ(KavroSettleFreeEndsTime(sp.get(), 5, &ends), kOk);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_GT(ends[0], static_cast<int64_t>(lostTo));
  EXPECT_EQ(Wrong(), lost);
  // Enough writes to fill the lost pages and more: none lands on a version
  // an entry names.
  for (int mfn = 100; mfn <= 160; ++mfn) ASSERT_EQ(Edit(mfn, big + "again"), kOk);
  EXPECT_EQ(Wrong(), lost);
  // A sound database: nothing moves, nothing is written.
  const std::string mst = testdb::ReadFile(path + ".mst"), xrf = testdb::ReadFile(path + ".xrf");
  ASSERT_EQ(KavroSettleFreeEndsTime(sp.get(), 5, &ends), kOk);
  EXPECT_EQ(testdb::ReadFile(path + ".mst"), mst);
  EXPECT_EQ(testdb::ReadFile(path + ".xrf"), xrf);
  // While the database is locked its holder may be appending.
  ASSERT_EQ(KavroLockDBTime(sp.get(), 1), kOk);
  EXPECT_EQ(KavroSettleFreeEndsTime(sp.get(), 1, &ends), kDbLocked);
  KavroUnLockDBTime(sp.get(), 1);
}

}  // namespace
