// A load killed at any moment, during the build beside the live files or
// between the renames that switch them in, leaves the old index or the new
// one whole: the next open completes a half-done switch.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IniFile.h"
#include "ProcessSync.h"
#include "bulk_fixture.h"
#include "file_layer.h"
#include "locks.h"
#include "index_switch.h"
#include "result_codes.h"
#include "bulk_build.h"
#include "recif_fixture.h"

namespace {

using bulk_test::Ctx;
using bulk_test::Exists;
using bulk_test::ReadFile;
using bulk_test::WriteFile;
using recif_test::IndexDb;

// In a child load: the switch step that kills it, and who is told that the
// switch has begun (its intent is on disk by then).
int g_killStep = -1;
testutil::Pipe* g_switchBegun = nullptr;
void AtSwitchStep(int step) {
  if (step == 0 && g_switchBegun != nullptr) g_switchBegun->Send();
  if (step == g_killStep) ::raise(SIGKILL);
}
// The step of a load killed at its first write to the database's files: as
// it takes the database's lock, before it builds anything.
constexpr int kAtFirstWrite = -2;
bool KillAtWrite(int, int64_t, size_t) {
  ::raise(SIGKILL);
  return false;
}

// Two link files of one database: every record, and every other record.
struct Versions {
  std::string all, half;  // sorted link files
};

class SwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<IndexDb>(dir_.path(), "sw", std::vector<std::string>{"1 4 v200", "2 0 (v700'%')"});
    // A vocabulary of a few thousand words, so that ten parts fill up.
    std::mt19937 gen(11);
    std::uniform_int_distribution<int> letter(0, 25), len(3, 8), n(5, 12);
    std::vector<std::string> vocabulary(3000);
    for (auto& word : vocabulary)
      for (int k = len(gen); k > 0; --k) word += static_cast<char>('a' + letter(gen));
    std::uniform_int_distribution<size_t> pick(0, vocabulary.size() - 1);
    for (int i = 1; i <= 12000; ++i) {
      std::string title;
      for (int k = n(gen); k > 0; --k) title += vocabulary[pick(gen)] + " ";
      db_->Add({{200, title}, {700, "A " + std::to_string(100 + i % 77)}}, false);
    }
    Ctx ctx(db_->app());
    ctx->mode = 1;
    ctx->processCount = 1;
    const std::string base = dir_.file("all");
    ASSERT_EQ(kavroa::KavroRecTerms(ctx.get(), db_->space(), 0, base), kOk);
    ASSERT_EQ(kavroa::KavroLnkSort(ctx.get(), base), kOk);
    const std::string all = ReadFile(base + ".lk1");
    std::string half;
    for (size_t pos = 0; pos < all.size();) {
      const size_t end = all.find('\n', pos) + 1;
      if (std::stoi(all.substr(pos, end - pos)) % 2 == 0) half.append(all, pos, end - pos);
      pos = end;
    }
    // Both are large enough to be loaded in partitions when asked.
    ASSERT_GE(half.size(), 1000000u);
    WriteFile(dir_.file("half.lk1"), half);
    // Cells of the field "A ...": the cell files and terms switch with the index.
    WriteFile(db_->path() + ".cells", "A \r\n");
    links_[0] = base + ".lk1";
    links_[1] = dir_.file("half.lk1");
    for (int v = 0; v < 2; ++v) {
      ASSERT_EQ(Load(v, v == 0), kOk);
      dumps_[v] = Dump();
      cells_[v] = ReadFile(db_->path() + ".cell1");
    }
    ASSERT_NE(dumps_[0], dumps_[1]);
    ASSERT_NE(cells_[0], cells_[1]);
    ASSERT_NE(dumps_[0].find(" =A 1=1"), std::string::npos);
  }
  void TearDown() override { kavro_32::SetIndexSwitchHookForTesting(nullptr); }

  // Loads version v, in partitions or whole.
  int Load(int v, bool partitioned) {
    db_->app()->mainIni =
        utils::IniFile::Parse({"[MAIN]", partitioned ? "CREATE_OLD_INVERTION_FILES=0" : "CREATE_OLD_INVERTION_FILES=1"},
                              dir_.path(), "");
    Ctx ctx(db_->app());
    ctx->mode = 3;
    ctx->processCount = 1;
    return kavroa::KavroLnk_Load(ctx.get(), db_->space(), links_[v], true);
  }

  // Loads version v in a child killed at the switch step, at its first
  // write (kAtFirstWrite), or (when step is -1) `micros` after its start or,
  // with `afterSwitch`, after its switch began. With `toSwitch` the test
  // waits for the switch to begin and keeps how long, in microseconds, the
  // load took to get there. True when the child was killed.
  bool KilledLoad(int v, bool partitioned, int step, long micros, bool afterSwitch = false,
                  long* toSwitch = nullptr) {
    testutil::Pipe switchBegun;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      g_killStep = step;
      g_switchBegun = &switchBegun;
      kavro_32::SetIndexSwitchHookForTesting(AtSwitchStep);
      if (step == kAtFirstWrite) backup::SetWriteFaultForTesting(KillAtWrite);
      ::_exit(Load(v, partitioned) == kOk ? 0 : 1);
    }
    if (afterSwitch || toSwitch != nullptr) {
      EXPECT_NE(switchBegun.Receive(), 0) << "the load never began its switch";
      if (toSwitch != nullptr)
        *toSwitch = static_cast<long>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    }
    if (step == -1) {
      ::usleep(static_cast<useconds_t>(micros));
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A killed load leaves its lock word behind; the operator removes it.
    kavro_32::KavroUnLockDBTime(db_->space(), 5);
    return WIFSIGNALED(status);
  }

  // The index as a newly opened space sees it.
  std::string Dump() {
    recif_test::SpacePtr fresh = db_->Open();
    Ctx ctx(db_->app());
    std::string error;
    EXPECT_EQ(kavroa::KavroLnk_Creat(ctx.get(), fresh.get(), dir_.file("now.dump"), true, 0, 0, error), kOk) << error;
    return ReadFile(dir_.file("now.dump"));
  }

  // Which version the index and its cells are: -1 for neither or a mix.
  int Which(const std::string& dump) const {
    const std::string cells = ReadFile(db_->path() + ".cell1");
    for (int v = 0; v < 2; ++v)
      if (dump == dumps_[v] && cells == cells_[v]) return v;
    return -1;
  }

  testutil::TempDir dir_;
  std::unique_ptr<IndexDb> db_;
  std::string links_[2];
  std::string dumps_[2];
  std::string cells_[2];
};

TEST_F(SwitchTest, KilledAtEverySwitchStepTheNextOpenCompletesTheNewIndex) {
  // Whole to partitioned and back, then whole to whole: 30 partition files,
  // the partition list, the main files and the cell file are renamed or
  // removed one by one.
  struct Leg {
    bool partitioned[2];
  } legs[] = {{{true, false}}, {{false, false}}};
  int current = 1;  // the fixture left version 1 in place, whole
  for (const Leg& leg : legs) {
    for (int step = 0;; ++step) {
      const int target = 1 - current;
      if (!KilledLoad(target, leg.partitioned[target], step, 0)) {
        // Past the last step: the load ran to its end.
        EXPECT_EQ(Which(Dump()), target);
        EXPECT_GE(step, 36);
        current = target;
        break;
      }
      EXPECT_TRUE(Exists(db_->path() + kavro_32::kExtIndexSwitch)) << step;
      EXPECT_EQ(Which(Dump()), target) << "step " << step;
      EXPECT_FALSE(Exists(db_->path() + kavro_32::kExtIndexSwitch)) << step;
      EXPECT_EQ(db_->Open()->partitioned, leg.partitioned[target]) << step;
      current = target;
    }
  }
  // A complete load leaves no staged file behind.
  ASSERT_EQ(Load(0, true), kOk);
  for (const char* ext : {".ifp", ".l01", ".n01", ".inv", ".ifp_1", ".n01_10"})
    EXPECT_FALSE(Exists(db_->path() + ".kavro-load" + ext)) << ext;
}

TEST_F(SwitchTest, KilledAtRandomMomentsLeavesTheOldOrTheNewIndex) {
  // How long a load in a child takes here to reach its switch, so that
  // kills spread over the build beside; measured again by every load that
  // waits for its switch, as the machine's load changes.
  long toSwitch = 0;
  ASSERT_FALSE(KilledLoad(0, true, 1000, 0, false, &toSwitch));  // no such step: it runs to its end
  ASSERT_EQ(Which(Dump()), 0);
  // A load killed before its switch is seen whatever the machine's speed:
  // one killed at its first write, as it takes the database's lock, leaves
  // the old index.
  ASSERT_TRUE(KilledLoad(1, false, kAtFirstWrite, 0));
  ASSERT_EQ(Which(Dump()), 0);
  int current = 0;
  std::mt19937 gen(5);
  int seen[2] = {0, 0};
  for (int round = 0; round < 24; ++round) {
    const int target = 1 - current;
    // Every third kill falls during or after the switch, which the child
    // reports when it begins; from then on the new index is the outcome.
    const bool afterSwitch = round % 3 == 2;
    const long micros = std::uniform_int_distribution<long>(0, afterSwitch ? toSwitch / 4 : toSwitch)(gen);
    KilledLoad(target, round % 2 == 0, -1, micros, afterSwitch, afterSwitch ? &toSwitch : nullptr);
    const int now = Which(Dump());
    ASSERT_NE(now, -1) << "round " << round << ": neither the old nor the new index";
    if (afterSwitch) {
      EXPECT_EQ(now, target) << "round " << round;
    }
    ++seen[now == target];
    current = now;
  }
  std::printf("killed loads: %d old, %d new\n", seen[0], seen[1]);
}

TEST_F(SwitchTest, AnUnreadableIntentKeepsTheIndexClosed) {
  WriteFile(db_->path() + kavro_32::kExtIndexSwitch, "KAVRO64-INDEX-SWITCH 1\nS .x\nR /etc/passwd\nE 0\n");
  recif_test::SpacePtr sp(kavro_32::Kavroinit(db_->app()));
  EXPECT_EQ(kavro_32::Kavroinitterm(sp.get(), db_->path().c_str()), kInvertedFileError);
  Ctx ctx(db_->app());
  ctx->mode = 3;
  EXPECT_EQ(kavroa::KavroLnk_Load(ctx.get(), db_->space(), links_[0]), kInvertedFileError);
  EXPECT_TRUE(ctx.Said("index switch not completed"));
  EXPECT_EQ(kavro_32::KavroIsDBLocked(db_->space()), kOk);
  ::unlink((db_->path() + kavro_32::kExtIndexSwitch).c_str());
  EXPECT_EQ(Which(Dump()), 1);
}

}  // namespace
