// Merging one master file into another.

#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProcessSync.h"
#include "bulk_fixture.h"
#include "file_layer.h"
#include "fulltext_entry.h"
#include "locks.h"
#include "record_read.h"
#include "testutil/TestDb.h"
#include "testutil/mst_check.h"
#include "record_update.h"
#include "bulk_build.h"
#include "run_settings.h"
#include "maint_runs.h"
#include "maint_fixture.h"
#include "recif_fixture.h"

namespace {

using maint::Fields;
using maint::ReadFile;
using maint::ShelfFields;

class MergeTest : public maint::MaintTest {
 protected:
  void SetUp() override {
    MaintTest::SetUp();
    MakeMaintCtx();
    srcPath_ = Create("src");
    dstPath_ = Create("dst");
    src_ = Open(srcPath_);
    dst_ = Open(dstPath_);
    for (int i = 1; i <= 10; ++i) AddRecord(dst_.get(), {{1, "dst " + std::to_string(i)}});
    for (int i = 1; i <= 3; ++i) AddRecord(src_.get(), {{1, "src " + std::to_string(i)}});
    // Source record 2 gets versions 2 and 3.
    for (const char* more : {"second", "third"}) {
      kavro_32::KavroRecord(src_.get(), 0, 2);
      kavro_32::Kavrofldadd(src_.get(), 0, 2, 0, more, static_cast<int>(std::strlen(more)));
      EXPECT_EQ(kavro_32::KavroRecUpdate0(src_.get(), 0, false, true), 0);
    }
  }
  int Merge(int& shift, std::string* report = nullptr) {
    std::ostringstream out;
    const int rc = kavroa::KavroMergeMstXrf(mctx_.get(), src_.get(), dst_.get(), shift, out);
    if (report != nullptr) *report = out.str();
    return rc;
  }
  std::string DstBytes() { return ReadFile(dstPath_ + ".mst") + ReadFile(dstPath_ + ".xrf"); }
  // A merge in a child process of its own, with `fault` on its writes: it
  // exits kMergedWhole when the merge answered 0 (a fault may end it
  // before).
  static constexpr int kMergedWhole = 7;
  pid_t StartMerge(backup::WriteFault fault) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    maint::SpacePtr s = Open(srcPath_);
    maint::SpacePtr d = Open(dstPath_);
    int shift = 0;
    std::ostringstream out;
    backup::SetWriteFaultForTesting(fault);
    ::_exit(kavroa::KavroMergeMstXrf(mctx_.get(), s.get(), d.get(), shift, out) == 0 ? kMergedWhole : 9);
  }

  std::string srcPath_;
  std::string dstPath_;
  maint::SpacePtr src_;
  maint::SpacePtr dst_;
};

TEST_F(MergeTest, ShiftsMfnsAndKeepsVersions) {
  const std::string srcBefore = ReadFile(srcPath_ + ".mst") + ReadFile(srcPath_ + ".xrf");
  int shift = -1;
  ASSERT_EQ(Merge(shift), 0);
  EXPECT_EQ(shift, 10);
  EXPECT_EQ(kavro_32::Kavromaxmfn(dst_.get()), 14);
  ASSERT_EQ(kavro_32::KavroRecord(dst_.get(), 0, 11), 0);
  EXPECT_EQ(ShelfFields(dst_.get(), 0), (Fields{{1, "src 1"}}));
  EXPECT_EQ(kavro_32::Kavroversion(dst_.get(), 0), 1);
  ASSERT_EQ(kavro_32::KavroRecord(dst_.get(), 0, 12), 0);
  EXPECT_EQ(ShelfFields(dst_.get(), 0), (Fields{{1, "src 2"}, {2, "second"}, {2, "third"}}));
  EXPECT_EQ(kavro_32::Kavroversion(dst_.get(), 0), 3);
  ASSERT_EQ(kavro_32::KavroRecordBack(dst_.get(), 0, 12, 1), 0);
  EXPECT_EQ(ShelfFields(dst_.get(), 0), (Fields{{1, "src 2"}, {2, "second"}}));
  ASSERT_EQ(kavro_32::KavroRecordBack(dst_.get(), 0, 12, 2), 0);
  EXPECT_EQ(kavro_32::Kavroversion(dst_.get(), 0), 1);
  ASSERT_EQ(kavro_32::KavroRecord(dst_.get(), 0, 13), 0);
  EXPECT_EQ(ShelfFields(dst_.get(), 0), (Fields{{1, "src 3"}}));
  ASSERT_EQ(kavro_32::KavroRecord(dst_.get(), 0, 10), 0);
  EXPECT_EQ(ShelfFields(dst_.get(), 0), (Fields{{1, "dst 10"}}));
  // Merged records wait for their index; the destination takes new records.
  EXPECT_EQ(kavro_32::KavroIsRealyActualized(dst_.get(), 13), 1);
  EXPECT_EQ(AddRecord(dst_.get(), {{1, "next"}}), 14);
  EXPECT_EQ(ReadFile(srcPath_ + ".mst") + ReadFile(srcPath_ + ".xrf"), srcBefore);
  EXPECT_EQ(kavro_32::KavroIsDBLocked(src_.get()), 0);
  EXPECT_EQ(kavro_32::KavroIsDBLocked(dst_.get()), 0);
}

// A plain source merged into a plus destination: each record gets a GUID of
// its own, the same in each of its versions and stored as a write stores
// it, and a GUID field the record held gives way to it; the fields are the
// source's, and the destination's own record keeps its GUID.
TEST_F(MergeTest, APlainSourceGivesEachRecordAGuidOfItsOwnInAPlusDestination) {
  const std::string held = "{00000000-1111-2222-3333-444444444444}";
  ASSERT_EQ(kavro_32::KavroRecord(src_.get(), 0, 3), 0);
  kavro_32::Kavrofldadd(src_.get(), 0, kavro_01::GUID_TAG, 0, held.data(), static_cast<int>(held.size()));
  ASSERT_EQ(kavro_32::KavroRecUpdate0(src_.get(), 0, false, true), 0);
  const std::string path = testdb::CreateDb(dir_.path(), "plus", true);
  maint::SpacePtr plus = Open(path);
  ASSERT_TRUE(plus->isPlus);
  AddRecord(plus.get(), {{1, "own"}});
  char own[kavro_01::kGuidLength + 1] = {};
  ASSERT_EQ(kavro_32::KavroReadGuid(plus.get(), 1, own), 0);
  int shift = 0;
  std::ostringstream out;
  ASSERT_EQ(kavroa::KavroMergeMstXrf(mctx_.get(), src_.get(), plus.get(), shift, out), 0) << out.str();
  EXPECT_EQ(shift, 1);
  plus = Open(path);
  std::set<std::string> guids = {own};
  const std::vector<Fields> fields = {{{1, "src 1"}}, {{1, "src 2"}, {2, "second"}, {2, "third"}}, {{1, "src 3"}}};
  for (int mfn = 2; mfn <= 4; ++mfn) {
    SCOPED_TRACE(mfn);
    ASSERT_EQ(kavro_32::KavroRecord(plus.get(), 0, mfn), 0);
    EXPECT_EQ(ShelfFields(plus.get(), 0), fields[static_cast<size_t>(mfn - 2)]);
    const char* guid = kavro_32::KavroGetGuid(plus.get(), 0);
    ASSERT_NE(guid, nullptr);
    EXPECT_TRUE(kavroa::IsStrictGuid(guid)) << guid;
    EXPECT_TRUE(guids.insert(guid).second) << guid;
    char stored[kavro_01::kGuidLength + 1] = {};
    ASSERT_EQ(kavro_32::KavroReadGuid(plus.get(), mfn, stored), 0);
    EXPECT_STREQ(stored, guid);
    for (int back = 1; back < kavro_32::Kavroversion(plus.get(), 0); ++back) {
      ASSERT_EQ(kavro_32::KavroRecordBack(plus.get(), 1, mfn, back), 0) << back;
      EXPECT_STREQ(kavro_32::KavroGetGuid(plus.get(), 1), guid) << back;
    }
  }
  char stored[kavro_01::kGuidLength + 1] = {};
  ASSERT_EQ(kavro_32::KavroReadGuid(plus.get(), 1, stored), 0);
  EXPECT_STREQ(stored, own);
  EXPECT_EQ(testdb::MasterFileProblems(path), std::vector<std::string>{});
}

TEST_F(MergeTest, GapBecomesAPhysicallyDeletedFiller) {
  // Zero the first version of source record 1: a run of zero bytes, so
  // MFN 1 never stored anything the merge can see.
  const std::string xrf = ReadFile(srcPath_ + ".xrf");
  uint32_t pos = 0;
  std::memcpy(&pos, xrf.data(), 4);
  pos = ntohl(pos);
  const std::vector<char> zeros(49, 0);  // leader, one entry, "src 1"
  const int fd = ::open((srcPath_ + ".mst").c_str(), O_WRONLY);
  ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), pos), 49);
  ::close(fd);
  int shift = 0;
  std::string report;
  ASSERT_EQ(Merge(shift, &report), 0) << report;
  EXPECT_NE(report.find("empty space found: 49 bytes, skipped"), std::string::npos) << report;
  EXPECT_EQ(kavro_32::KavroRecord(dst_.get(), 0, 11), -605);
  ASSERT_EQ(kavro_32::KavroRecord(dst_.get(), 0, 12), 0);
  EXPECT_EQ(kavro_32::Kavroversion(dst_.get(), 0), 3);
}

TEST_F(MergeTest, RefusalsAndStopsLeaveTheDestination) {
  const std::string before = DstBytes();
  int shift = 5;
  ASSERT_EQ(kavro_32::KavroLockDBTime(dst_.get(), 1), 0);
  std::string report;
  EXPECT_EQ(Merge(shift, &report), -300);
  EXPECT_EQ(shift, 0);
  EXPECT_EQ(report, "Destination db is locked\n");
  EXPECT_EQ(kavro_32::KavroIsDBLocked(src_.get()), 0);
  ASSERT_EQ(kavro_32::KavroUnLockDBTime(dst_.get(), 1), 0);

  ASSERT_EQ(kavro_32::KavroLockDBTime(src_.get(), 1), 0);
  EXPECT_EQ(Merge(shift, &report), -300);
  EXPECT_EQ(report, "Source db is locked\n");
  ASSERT_EQ(kavro_32::KavroUnLockDBTime(src_.get(), 1), 0);
  EXPECT_EQ(DstBytes(), before);

  app::StopProcess = 1;
  EXPECT_EQ(Merge(shift), -999);
  app::StopProcess = 0;
  EXPECT_EQ(kavro_32::Kavromaxmfn(dst_.get()), 11);
  EXPECT_EQ(kavro_32::KavroIsDBLocked(dst_.get()), 0);
  EXPECT_EQ(kavro_32::KavroRecord(dst_.get(), 0, 11), -140);
}

// The control record that publishes the merge is refused.
bool RefuseControlRecord(int, int64_t pos, size_t n) { return pos != 0 || n != sizeof(kavro_01::Tcntmst); }

// A merge that fails after its versions, their entries and their marks
// went in takes them back: its caller hears that nothing changed, and the
// next change, which counts the new records whose entries name whole
// versions past the free end, finds none.
TEST_F(MergeTest, AFailedMergeTakesBackWhatItAppended) {
  const std::string before = DstBytes();
  backup::SetWriteFaultForTesting(RefuseControlRecord);
  int shift = 0;
  const int rc = Merge(shift);
  backup::SetWriteFaultForTesting(nullptr);
  EXPECT_EQ(rc, -400);
  EXPECT_EQ(DstBytes(), before);
  ASSERT_EQ(kavro_32::KavroSettleFreeEndsTime(dst_.get(), 1), 0);
  EXPECT_EQ(kavro_32::Kavromaxmfn(dst_.get()), 11);
  ASSERT_EQ(Merge(shift), 0);
  EXPECT_EQ(kavro_32::Kavromaxmfn(dst_.get()), 14);
}

int g_mergeWritesLeft = 0;
bool DieAtMergeWrite(int, int64_t, size_t) {
  if (--g_mergeWritesLeft > 0) return true;
  ::_exit(0);
}

// A merge killed before each of its writes in turn (its versions, their
// entries, their latest-version marks, the control record, the lock
// words): once the lock words are cleared, as after any killed run, the
// destination's records are as before the merge until its control record
// went in, the first new record written then takes the next MFN, and a
// merge run again gives each source record once; after the control record,
// the merge is whole.
TEST_F(MergeTest, KilledAtEachWriteItsRecordsComeBackOnlyOnceItsControlRecordWentIn) {
  src_.reset();
  dst_.reset();
  const std::string dstMst = ReadFile(dstPath_ + ".mst");
  const std::string dstXrf = ReadFile(dstPath_ + ".xrf");
  auto readWord = [](const std::string& path, size_t at) {
    const std::string bytes = ReadFile(path);
    uint32_t w = 0;
    std::memcpy(&w, bytes.data() + at, 4);
    return static_cast<int>(ntohl(w));
  };
  for (int crashAt = 1;; ++crashAt) {
    std::ofstream(dstPath_ + ".mst", std::ios::binary | std::ios::trunc) << dstMst;
    std::ofstream(dstPath_ + ".xrf", std::ios::binary | std::ios::trunc) << dstXrf;
    g_mergeWritesLeft = crashAt;
    const pid_t child = StartMerge(DieAtMergeWrite);
    ASSERT_GE(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const bool finished = WEXITSTATUS(status) == kMergedWhole;
    ASSERT_TRUE(finished || WEXITSTATUS(status) == 0) << crashAt;
    const bool published = readWord(dstPath_ + ".mst", 4) == 14;
    src_ = Open(srcPath_);
    dst_ = Open(dstPath_);
    ASSERT_EQ(kavro_32::KavroUnLockDBTime(src_.get(), 1), 0);
    ASSERT_EQ(kavro_32::KavroUnLockDBTime(dst_.get(), 1), 0);
    EXPECT_EQ(AddRecord(dst_.get(), {{1, "after"}}), published ? 14 : 11) << "killed at write " << crashAt;
    if (!published) {
      int shift = 0;
      ASSERT_EQ(Merge(shift), 0) << crashAt;
      EXPECT_EQ(shift, 11);
    }
    ASSERT_EQ(kavro_32::Kavromaxmfn(dst_.get()), 15) << "killed at write " << crashAt;
    for (int m = 1; m <= 14; ++m) {
      ASSERT_EQ(kavro_32::KavroRecord(dst_.get(), 0, m), 0) << crashAt << ": MFN " << m;
      const int source = published ? m - 10 : m - 11;
      const std::string value = m <= 10 ? "dst " + std::to_string(m)
                                : source >= 1 && source <= 3 ? "src " + std::to_string(source)
                                                               : std::string("after");
      EXPECT_EQ(ShelfFields(dst_.get(), 0)[0].second, value) << crashAt << ": MFN " << m;
    }
    src_.reset();
    dst_.reset();
    if (finished) break;
    ASSERT_LT(crashAt, 40);
  }
}

// A merge killed at a random moment leaves the destination as it was, or
// with the whole merge, also once a change has settled its free end.
TEST_F(MergeTest, KilledMergeLeavesBeforeOrWhole) {
  for (int i = 4; i <= 400; ++i) AddRecord(src_.get(), {{1, "src " + std::to_string(i)}});
  std::mt19937 rng(5);
  src_.reset();
  dst_.reset();
  const std::string dstMst = ReadFile(dstPath_ + ".mst");
  const std::string dstXrf = ReadFile(dstPath_ + ".xrf");
  long spanUs = 0;
  int sawBefore = 0;
  int sawWhole = 0;
  for (int round = 0; round < 20; ++round) {
    src_.reset();
    dst_.reset();
    const pid_t child = StartMerge(nullptr);
    ASSERT_GE(child, 0);
    maint::FinishOrKill(child, round, rng, spanUs);
    src_ = Open(srcPath_);
    dst_ = Open(dstPath_);
    kavro_32::KavroUnLockDBTime(src_.get(), 1);  // a killed run leaves its lock words
    kavro_32::KavroUnLockDBTime(dst_.get(), 1);
    ASSERT_EQ(kavro_32::KavroSettleFreeEndsTime(dst_.get(), 1), 0);
    {
      std::ostringstream check;
      EXPECT_EQ(kavroa::KavroDiagMstXrf(mctx_.get(), dst_.get(), false, check, -1), 0) << round << check.str();
    }
    const int next = kavro_32::Kavromaxmfn(dst_.get());
    ASSERT_EQ((next - 11) % 400, 0) << round << " next " << next;
    for (int m = 1; m < next; ++m) {
      ASSERT_EQ(kavro_32::KavroRecord(dst_.get(), 0, m), 0) << round << " " << m;
      const int k = m <= 10 ? m : (m - 11) % 400 + 1;
      EXPECT_EQ(ShelfFields(dst_.get(), 0)[0].second, (m <= 10 ? "dst " : "src ") + std::to_string(k));
    }
    if (round > 0) (next > 11 ? sawWhole : sawBefore)++;
    // Back to ten records: a fresh destination for the next round.
    if (next > 11) {
      dst_.reset();
      std::ofstream(dstPath_ + ".mst", std::ios::binary | std::ios::trunc) << dstMst;
      std::ofstream(dstPath_ + ".xrf", std::ios::binary | std::ios::trunc) << dstXrf;
    }
  }
  std::printf("killed merges: %d before, %d whole\n", sawBefore, sawWhole);
}

testutil::Pipe* g_atWrite = nullptr;   // the merge says it is at its first append
testutil::Pipe* g_goOn = nullptr;      // and waits for the word to go on
bool PauseAtFirstWrite(int, int64_t, size_t n) {
  static bool paused = false;
  // The lock words are single words; the versions come in one block.
  if (!paused && n > sizeof(int32_t)) {
    paused = true;
    g_atWrite->Send();
    g_goOn->Receive();
  }
  return true;
}

std::vector<std::string> g_warnings;
void CaptureWarning(const char* text) { g_warnings.emplace_back(text); }

// While a merge appends, another process that clears the lock word of its
// destination or of its source is refused, told which merge holds it;
// the merge then ends whole, and the words are clear.
TEST_F(MergeTest, AnUnlockWhileAMergeRunsIsRefusedNamingTheMerge) {
  testutil::Pipe atWrite, goOn;
  g_atWrite = &atWrite;
  g_goOn = &goOn;
  src_.reset();
  dst_.reset();
  const pid_t child = StartMerge(PauseAtFirstWrite);
  ASSERT_GE(child, 0);
  ASSERT_EQ(atWrite.Receive(), 'x');
  src_ = Open(srcPath_);
  dst_ = Open(dstPath_);
  ctx_->services.hostWarning = CaptureWarning;
  g_warnings.clear();
  EXPECT_EQ(kavro_32::KavroUnLockDBTime(dst_.get(), 1), kDbLocked);
  EXPECT_EQ(kavro_32::KavroUnLockDB(src_.get()), kDbLocked);
  EXPECT_EQ(kavro_32::KavroUnLockDBTime(src_.get(), 1), kDbLocked);
  EXPECT_EQ(g_warnings, (std::vector<std::string>{
                            "The lock word of " + dstPath_ + " is held by a merge at work (of " + srcPath_ +
                                " into it): it is cleared when the merge ends",
                            "The lock word of " + srcPath_ + " is held by a merge at work (of it into " + dstPath_ +
                                "): it is cleared when the merge ends"}));
  ctx_->services.hostWarning = nullptr;
  goOn.Send();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kMergedWhole);
  EXPECT_EQ(kavro_32::KavroIsDBLocked(src_.get()), 0);
  EXPECT_EQ(kavro_32::KavroIsDBLocked(dst_.get()), 0);
  ASSERT_EQ(kavro_32::Kavromaxmfn(dst_.get()), 14);
  for (int m = 11; m <= 13; ++m) {
    ASSERT_EQ(kavro_32::KavroRecord(dst_.get(), 0, m), 0) << m;
    EXPECT_EQ(ShelfFields(dst_.get(), 0)[0].second, "src " + std::to_string(m - 10));
  }
  // Nothing of the merge is left beside either database.
  EXPECT_NE(::access((dstPath_ + ".merging").c_str(), F_OK), 0);
  EXPECT_NE(::access((srcPath_ + ".job").c_str(), F_OK), 0);
  EXPECT_NE(::access((dstPath_ + ".job").c_str(), F_OK), 0);
}

// The index after a merge: the destination's own dump and the source's dump
// shifted by the merge's shift, joined, sorted and loaded, equal the index
// of the same records written one by one with their index update.
TEST(MergeIndexTest, DumpedAndLoadedIndexEqualsRecordByRecordIndex) {
  using recif_test::Fields;
  using recif_test::IndexDb;
  testutil::TempDir dir;
  const std::vector<std::string> fst = {"1 4 v200", "2 0 v10"};
  IndexDb dst(dir.path(), "dst", fst);
  IndexDb src(dir.path(), "src", fst);
  IndexDb one(dir.path(), "one", fst);
  auto dstRecord = [](int i) {
    return Fields{{200, "каталог книга " + std::to_string(i)}, {10, "D" + std::to_string(i % 4)}};
  };
  auto srcRecord = [](int i) { return Fields{{200, "история книга src" + std::to_string(i)}, {10, "S"}}; };
  for (int i = 1; i <= 10; ++i) {
    dst.Add(dstRecord(i));
    one.Add(dstRecord(i));
  }
  for (int i = 1; i <= 4; ++i) {
    src.Add(srcRecord(i));
    one.Add(srcRecord(i));
  }
  // Source record 2 in three versions: only the last one's terms remain.
  for (const char* title : {"война", "мир и война"}) {
    src.Rewrite(2, {{200, title}, {10, "S"}});
    one.Rewrite(12, {{200, title}, {10, "S"}});
  }
  // Source record 4 logically deleted: it has no postings on either side.
  for (auto [db, mfn] : {std::pair<IndexDb*, int>{&src, 4}, {&one, 14}}) {
    ASSERT_EQ(kavro_32::KavroRecord(db->space(), 0, mfn), 0);
    kavro_32::Kavrorecdel(db->space(), 0);
    int up = 0, ix = 0;
    ASSERT_EQ(kavro_32::KavroRecUpdateTime(db->space(), 0, false, true, 5, up, ix), 0);
    ASSERT_EQ(ix, 0);
  }

  bulk_test::Ctx ctx(dst.app());
  ctx->lockWait = 1;
  int shift = 0;
  std::ostringstream report;
  ASSERT_EQ(kavroa::KavroMergeMstXrf(ctx.get(), src.space(), dst.space(), shift, report), 0) << report.str();
  ASSERT_EQ(shift, 10);
  // The merged records wait for their index until the load.
  EXPECT_EQ(kavro_32::KavroIsRealyActualized(dst.space(), 11), 1);

  const std::string base = dir.path() + "/merged";
  const std::string shifted = dir.path() + "/src.lk1";
  std::string error;
  ASSERT_EQ(kavroa::KavroLnk_Creat(ctx.get(), dst.space(), base + ".ln1", false, 0, 0, error), 0) << error;
  ASSERT_EQ(kavroa::KavroLnk_Creat(ctx.get(), src.space(), shifted, false, shift, 0, error), 0) << error;
  // Every source posting moved up by the shift.
  const std::string srcDump = bulk_test::ReadFile(shifted);
  EXPECT_GT(srcDump.size(), 0u);
  std::istringstream lines(srcDump);
  for (std::string line; std::getline(lines, line);) {
    const int mfn = std::stoi(line);
    EXPECT_TRUE(mfn >= 11 && mfn <= 13) << line;
  }
  bulk_test::WriteFile(base + ".ln1", bulk_test::ReadFile(base + ".ln1") + srcDump);
  ASSERT_EQ(kavroa::KavroLnkSort(ctx.get(), base), 0);
  ctx->mode = 3;
  ASSERT_EQ(kavroa::KavroLnk_Load(ctx.get(), dst.space(), base), 0);

  const recif_test::Dump merged = dst.Index();
  EXPECT_EQ(merged, one.Index());
  const auto found = merged.find("S");
  ASSERT_NE(found, merged.end());
  std::vector<uint32_t> mfns;
  for (const auto& p : found->second) mfns.push_back(p[0]);
  EXPECT_EQ(mfns, (std::vector<uint32_t>{11, 12, 13}));
  EXPECT_EQ(merged.count("ИСТОРИЯ"), 1u);
  ASSERT_EQ(kavroa::KavroLnk_Creat(ctx.get(), dst.space(), dir.path() + "/a.lk1", false, 0, 0, error), 0) << error;
  ASSERT_EQ(kavroa::KavroLnk_Creat(ctx.get(), one.space(), dir.path() + "/b.lk1", false, 0, 0, error), 0) << error;
  EXPECT_TRUE(bulk_test::ReadFile(dir.path() + "/a.lk1") == bulk_test::ReadFile(dir.path() + "/b.lk1"));
  for (int mfn = 1; mfn <= 14; ++mfn) EXPECT_EQ(kavro_32::KavroIsRealyActualized(dst.space(), mfn), 0) << mfn;
  EXPECT_EQ(kavro_32::KavroIsDBLocked(dst.space()), 0);
  EXPECT_EQ(kavro_32::KavroIsDBLocked(src.space()), 0);
  // Writes with index update go on from the loaded index.
  dst.Rewrite(13, {{200, "новое"}});
  one.Rewrite(13, {{200, "новое"}});
  EXPECT_EQ(dst.Index(), one.Index());
}

}  // namespace
