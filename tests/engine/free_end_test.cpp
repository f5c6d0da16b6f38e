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
#include "settled_tails.h"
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
  // `before` was read, the rest as written since; with `xrfBefore`, the
  // cross-reference file as it was then. The machine's memory is emptied,
  // as a power cut empties it.
  void PowerCut(const std::string& before, size_t keep, const std::string& xrfBefore = "") {
    sp.reset();
    std::string mst = testdb::ReadFile(path + ".mst");
    mst.replace(0, keep, before.substr(0, keep));
    testdb::WriteFile(path + ".mst", mst);
    if (!xrfBefore.empty()) testdb::WriteFile(path + ".xrf", xrfBefore);
    settled::Forget(path + ".mst");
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
// settle the free end among them: the next write finishes what it began
// (the killed write's version, once whole, comes back with it), and only
// the newest version of each record is marked latest.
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
    settled::Forget(path + ".mst");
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
    ASSERT_EQ(Edit(150, "record 150, edited"), kOk) << "killed at write " << crashAt;
    ASSERT_EQ(KavroRecord(sp.get(), 0, 100), kOk);
    values[99] = Kavrofield(sp.get(), 0, 1, "");
    EXPECT_TRUE(values[99] == "record 100" || values[99] == "record 100, edited") << values[99];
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

// A day's work after the morning: edits (of records whose versions lie in
// the master file's first page among them, one edited twice) and new
// records. A power cut that kept neither the first page (the control
// record) nor the cross-reference file of the day leaves the day's
// versions past the free end with nothing naming them: the first change
// brings every record back to its newest version, the new ones counted in
// MFN order, and the next new record takes the next MFN.
struct LostDay {
  const char* what;
  int change;  // 0 a record lock, 1 a write, 2 the diagnostics' settling
};

void PrintTo(const LostDay& c, std::ostream* os) { *os << c.what; }

class DayBehindAnOldFirstPageAndCrossReferenceFile : public FreeEnd, public ::testing::WithParamInterface<LostDay> {};

TEST_P(DayBehindAnOldFirstPageAndCrossReferenceFile, ComesBackWithTheFirstChange) {
  const std::string mst = testdb::ReadFile(path + ".mst"), xrf = testdb::ReadFile(path + ".xrf");
  for (const int mfn : {3, 150, 7, 299, 7}) {
    ASSERT_EQ(Edit(mfn, "record " + std::to_string(mfn) + ", edited at " + std::to_string(values.size())), kOk);
    for (int i = 0; i < 4; ++i) {
      const int next = static_cast<int>(values.size()) + 1;
      ASSERT_EQ(Add("new " + std::to_string(next)), next);
    }
  }
  PowerCut(mst, 4096, xrf);
  ASSERT_EQ(Kavromaxmfn(sp.get()), kRecords + 1);
  ASSERT_EQ(Wrong().size(), 4u);  // 3, 7, 150, 299 read as they were in the morning

  switch (GetParam().change) {
    case 0:
      ASSERT_EQ(KavroRecLockTime(sp.get(), 0, 200, 5), kOk);
      ASSERT_EQ(KavroRecUnLockTime(sp.get(), 200, 5), kOk);
      break;
    case 1:
      ASSERT_EQ(Edit(200, "record 200, edited after the power cut"), kOk);
      break;
    default:
      ASSERT_EQ(KavroSettleFreeEndsTime(sp.get(), 5), kOk);
  }
  EXPECT_EQ(Kavromaxmfn(sp.get()), kRecords + 21);
  EXPECT_EQ(Wrong(), std::vector<int>{});
  EXPECT_EQ(testdb::MasterFileProblems(path), std::vector<std::string>{});
  EXPECT_EQ(Add("the next new record"), kRecords + 21);
  EXPECT_EQ(Wrong(), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(FreeEnd, DayBehindAnOldFirstPageAndCrossReferenceFile,
                         ::testing::Values(LostDay{"RecordLock", 0}, LostDay{"Write", 1}, LostDay{"Settling", 2}),
                         [](const ::testing::TestParamInfo<LostDay>& info) { return std::string(info.param.what); });

// The same with the pages at the old free end lost too (zeros there): the
// look before a change sees padding, and the writes that follow fill it.
// None lands on a version of the day behind the lost pages: a write that
// reaches one brings the day back first. What the lost pages held is gone,
// and those records read as they were in the morning.
TEST_F(FreeEnd, WritesNeverLandOnVersionsBehindPagesLostAtTheFreeEnd) {
  const std::string mst = testdb::ReadFile(path + ".mst"), xrf = testdb::ReadFile(path + ".xrf");
  const int64_t freeEnd = testdb::ReadWord(path + ".mst", 8);
  const std::string big(300, 'x');
  for (int mfn = 1; mfn <= 40; ++mfn) ASSERT_EQ(Edit(mfn, big + std::to_string(mfn)), kOk);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Add(big + " new"), kRecords + 1 + i);
  const size_t lostTo = static_cast<size_t>((freeEnd / 4096 + 2) * 4096);
  std::vector<int> lost;
  for (int mfn = 1; mfn <= 40; ++mfn)
    if (testdb::ReadWord(path + ".xrf", (mfn - 1) * 12 + 4) == 0 &&
        testdb::ReadWord(path + ".xrf", (mfn - 1) * 12) < static_cast<int64_t>(lostTo))
      lost.push_back(mfn);
  ASSERT_FALSE(lost.empty());
  ASSERT_LT(lost.back(), 40);
  for (const int mfn : lost) values[static_cast<size_t>(mfn - 1)] = "record " + std::to_string(mfn);
  PowerCut(mst, lostTo, xrf);
  ASSERT_EQ(Kavromaxmfn(sp.get()), kRecords + 1);

  for (int mfn = 100; mfn <= 140; ++mfn) ASSERT_EQ(Edit(mfn, big + "after"), kOk);
  EXPECT_EQ(Kavromaxmfn(sp.get()), kRecords + 6);
  EXPECT_EQ(Wrong(), std::vector<int>{});
}

// New records past an older count come back in MFN order, as they were
// numbered: one whose version the power cut tore is counted and does not
// read, one whose edit it tore comes back as the version before.
TEST_F(FreeEnd, NewRecordsComeBackInMfnOrderPastOnesTheDiskLost) {
  const std::string mst = testdb::ReadFile(path + ".mst"), xrf = testdb::ReadFile(path + ".xrf");
  const std::string big(600, 'n');
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(Add(big + std::to_string(kRecords + i)), kRecords + i);
  const int64_t torn302 = testdb::ReadWord(path + ".xrf", (kRecords + 1) * 12);
  const std::string first303 = values[kRecords + 2];
  ASSERT_EQ(Edit(kRecords + 3, big + "303, edited"), kOk);
  const int64_t torn303 = testdb::ReadWord(path + ".xrf", (kRecords + 2) * 12);
  // Sectors of the versions left as the zeros they were before.
  std::string now = testdb::ReadFile(path + ".mst");
  for (const int64_t at : {torn302, torn303}) {
    const auto sector = static_cast<size_t>((at / 512 + 1) * 512);
    now.replace(sector, 512, std::string(512, '\0'));
  }
  testdb::WriteFile(path + ".mst", now);
  values[kRecords + 1] = "(torn)";
  values[kRecords + 2] = first303;
  PowerCut(mst, 4096, xrf);

  ASSERT_EQ(KavroSettleFreeEndsTime(sp.get(), 5), kOk);
  EXPECT_EQ(Kavromaxmfn(sp.get()), kRecords + 6);
  EXPECT_EQ(KavroRecord(sp.get(), 0, kRecords + 2), kRecordDamaged);
  EXPECT_EQ(Wrong(), std::vector<int>{kRecords + 2});
  EXPECT_EQ(Add("the next new record"), kRecords + 6);
}

// A value that holds the bytes of a version, inside a version whose leader
// and directory the disk kept while it tore its last sector: the settling
// goes past the torn version as a whole and never takes the bytes inside it
// for a version, neither an older version of a record (whose entry names
// its newest) nor one labelled as a new record past the count that nobody
// wrote.
class AVersionInsideATornOne : public FreeEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(AVersionInsideATornOne, IsNeverTakenForOne) {
  const bool relabelled = GetParam();
  ASSERT_EQ(Edit(5, "OLDER 5"), kOk);
  const int64_t older = testdb::ReadWord(path + ".xrf", 4 * 12);
  const std::string first = testdb::ReadFile(path + ".mst").substr(0, 4096);
  ASSERT_EQ(Edit(5, "NEWEST 5"), kOk);
  std::string image = testdb::ReadFile(path + ".mst").substr(static_cast<size_t>(older), 32 + 12 + 7);
  if (relabelled) {
    // MFN the next one, version 1, no back pointer, the latest-version mark.
    const std::string head("\0\0\x01\x2d", 4);
    image.replace(0, 4, head);
    image.replace(8, 8, std::string(8, '\0'));
    image.replace(24, 8, std::string("\0\0\0\x01\0\0\0\x20", 8));
  }
  const std::string filler(1500, 'f');
  ASSERT_TRUE(KavroRecord(sp.get(), 0, 7) == kOk);
  Kavrofldrep(sp.get(), 0, 1, "record 7, edited");
  Kavrofldadd(sp.get(), 0, 950, 0, image.data(), static_cast<int>(image.size()));
  Kavrofldadd(sp.get(), 0, 951, 0, filler.data(), static_cast<int>(filler.size()));
  ASSERT_EQ(KavroRecUpdate0(sp.get(), 0, false, true), kOk);
  const int64_t at7 = testdb::ReadWord(path + ".xrf", 6 * 12);
  const int64_t end7 = at7 + testdb::ReadWord(path + ".mst", at7 + 4);
  // The disk kept the master file's first page from before the day, the
  // day's cross-reference file and, of record 7's version, all but its last
  // sector; its entry names the version before.
  std::string mst = testdb::ReadFile(path + ".mst");
  mst.replace(0, first.size(), first);
  const int64_t last = (end7 - 1) / 512 * 512;
  mst.replace(static_cast<size_t>(last), static_cast<size_t>(end7 - last), std::string(end7 - last, '\0'));
  sp.reset();
  testdb::WriteFile(path + ".mst", mst);
  std::string xrf = testdb::ReadFile(path + ".xrf");
  const int64_t before7 = testdb::ReadWord(path + ".mst", at7 + 8);
  for (int i = 0; i < 4; ++i) xrf[static_cast<size_t>(6 * 12 + i)] = static_cast<char>(before7 >> (24 - 8 * i));
  testdb::WriteFile(path + ".xrf", xrf);
  settled::Forget(path + ".mst");
  values[6] = "record 7";
  Open();

  std::vector<int> named;
  ASSERT_EQ(KavroFindUnnamedNewest(sp.get(), named), kOk);
  EXPECT_EQ(named, std::vector<int>{});
  ASSERT_EQ(Edit(100, "record 100, edited"), kOk);
  EXPECT_EQ(Kavromaxmfn(sp.get()), kRecords + 1);
  EXPECT_EQ(Wrong(), std::vector<int>{});
  ASSERT_EQ(KavroRecord(sp.get(), 0, 5), kOk);
  EXPECT_STREQ(Kavrofield(sp.get(), 0, 1, ""), "NEWEST 5");
}

INSTANTIATE_TEST_SUITE_P(FreeEnd, AVersionInsideATornOne, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "RelabelledAsANewRecord" : "AnOlderVersionOfARecord");
                         });

// A fragmented master file: each part's free end brings back its own
// records, the new ones in the last part under their MFNs in the whole
// database.
TEST(FreeEndFragments, EachPartBringsBackItsOwnRecords) {
  testutil::TempDir dir;
  const std::string path = testdb::CreateFragmented(dir.path(), "frag", {5, 5, 5}, 5);
  testdb::AppPtr ctx = testdb::MakeApp();
  std::vector<std::string> before;
  const std::vector<std::string> files = {".mst", ".xrf", ".mst2", ".xrf2"};
  for (const std::string& ext : files) before.push_back(testdb::ReadFile(path + ext));
  {
    testdb::SpacePtr sp = testdb::OpenDb(ctx.get(), path, 1);
    for (const int mfn : {2, 13}) {
      ASSERT_EQ(KavroRecord(sp.get(), 0, mfn), kOk);
      Kavrofldrep(sp.get(), 0, 1, ("edited " + std::to_string(mfn)).c_str());
      ASSERT_EQ(KavroRecUpdate0(sp.get(), 0, false, true), kOk);
    }
    ASSERT_EQ(testdb::AddRecord(sp.get(), {{1, "new 16"}}), 16);
    ASSERT_EQ(testdb::AddRecord(sp.get(), {{1, "new 17"}}), 17);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    std::string now = testdb::ReadFile(path + files[i]);
    // The control records and the cross-reference files from before.
    const size_t keep = files[i].rfind(".mst", 0) == 0 ? sizeof(kavro_01::Tcntmst) : now.size();
    now.replace(0, keep, before[i].substr(0, keep));
    testdb::WriteFile(path + files[i], now);
  }
  settled::Forget(path + ".mst");
  testdb::SpacePtr sp = testdb::OpenDb(ctx.get(), path, 1);
  ASSERT_EQ(Kavromaxmfn(sp.get()), 16);
  ASSERT_EQ(KavroRecLockTime(sp.get(), 0, 7, 5), kOk);
  ASSERT_EQ(KavroRecUnLockTime(sp.get(), 7, 5), kOk);
  EXPECT_EQ(Kavromaxmfn(sp.get()), 18);
  for (const auto& [mfn, value] : std::vector<std::pair<int, std::string>>{
           {2, "edited 2"}, {13, "edited 13"}, {16, "new 16"}, {17, "new 17"}, {7, "part 1 local 2"}}) {
    ASSERT_EQ(KavroRecord(sp.get(), 0, mfn), kOk) << mfn;
    EXPECT_STREQ(Kavrofield(sp.get(), 0, 1, ""), value.c_str()) << mfn;
  }
}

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
