// A writer that adds and rewrites records with index update in a loop,
// killed a hundred times at random moments (fixed seed); after each kill one
// re-index of the records left not actualised must bring the index back to
// the terms of the records as they stand, and no write that the writer saw
// complete may be lost.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "ProcessSync.h"
#include "TempDir.h"
#include "crash_check.h"

namespace {

constexpr int kStartRecords = 12;
constexpr int kMaxRecords = 200;
constexpr int kKills = 100;

// What the writer publishes after each completed write: the records that
// exist and each record's last completed generation.
struct Completed {
  std::atomic<int> records;
  std::atomic<int> gen[kMaxRecords + 1];
  std::atomic<int> inFlight;  // 1 while a write call runs
};

// How many completed writes the writer tells of through its pipe.
constexpr int kToldWrites = 2;

[[noreturn]] void WriteForever(const std::string& path, Completed* done, unsigned seed, testutil::Pipe& told) {
  crashfx::AppPtr app = crashfx::MakeApp();
  crashfx::SpacePtr sp = crashfx::OpenSpace(app.get(), path);
  if (!sp) _exit(3);
  std::mt19937 rnd(seed);
  for (int writes = 1;; ++writes) {
    const int count = kavro_32::Kavromaxmfn(sp.get()) - 1;
    if (count < kMaxRecords && rnd() % 4 == 0) {
      const int mfn = count + 1;
      done->inFlight.store(1);
      if (!crashfx::AddRecord(sp.get(), mfn, 0).ok()) _exit(4);
      done->gen[mfn].store(0);
      done->records.store(mfn);
    } else {
      const int mfn = 1 + static_cast<int>(rnd() % static_cast<unsigned>(count));
      if (kavro_32::KavroRecord(sp.get(), 0, mfn) != 0) _exit(5);
      int m = 0, gen = -1;
      crashfx::Fields f = crashfx::ShelfFields(sp.get());
      if (f.empty() || !crashfx::ParseMarker(f[0].second, m, gen)) _exit(6);
      done->inFlight.store(1);
      if (!crashfx::RewriteRecord(sp.get(), mfn, gen + 1).ok()) _exit(7);
      done->gen[mfn].store(gen + 1);
    }
    done->inFlight.store(0);
    if (writes <= kToldWrites && !told.Send()) _exit(8);
  }
}

TEST(CrashLoop, RandomKillsThenOneRepairConverge) {
  testutil::TempDir dir;
  const std::string path = crashfx::CreateCatalogue(dir.path(), crashfx::DbName("loop"), kStartRecords);
  void* shared = mmap(nullptr, sizeof(Completed), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* done = new (shared) Completed;
  done->records.store(kStartRecords);
  for (auto& g : done->gen) g.store(0);

  std::mt19937 rnd(20261214);
  int failedRounds = 0, killedInWrite = 0;
  for (int round = 0; round < kKills; ++round) {
    const int before = done->records.load();
    testutil::Pipe told;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) WriteForever(path, done, 1000u + static_cast<unsigned>(round), told);
    // Let it complete a write or two, then kill it at a random moment of
    // what follows (the pause only picks that moment).
    int completed = 0;
    while (completed < 1 + round % 2 && told.Receive() != 0) ++completed;
    if (completed < 1 + round % 2) {
      ::kill(child, SIGKILL);
      int status = 0;
      waitpid(child, &status, 0);
      FAIL() << "round " << round << ": the writer told of no write: " << status;
    }
    usleep(rnd() % 20000);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the writer failed on its own: " << status;
    killedInWrite += done->inFlight.exchange(0);

    // A write in flight may have landed or not; every completed one must stay.
    crashfx::RecordsAllowed allowed;
    allowed.minCount = done->records.load();
    allowed.maxCount = std::min(kMaxRecords, std::max(before, allowed.minCount) + 1);
    for (int mfn = 1; mfn <= allowed.maxCount; ++mfn) {
      const int g = done->gen[mfn].load();
      allowed.gens[mfn] = {g, g + 1};
    }
    crashfx::Problems p = crashfx::ReindexNotActualised(path);
    if (p.empty()) p = crashfx::CheckDatabase(path, allowed);
    if (!p.empty()) {
      ++failedRounds;
      ADD_FAILURE() << "round " << round << ", repaired by re-indexing:" << crashfx::Summary(p);
      if (failedRounds >= 5) break;  // the database is broken for the rounds that follow
    }
    // The next writer starts from what is there now.
    crashfx::AppPtr app = crashfx::MakeApp();
    crashfx::SpacePtr sp = crashfx::OpenSpace(app.get(), path);
    ASSERT_TRUE(sp);
    const int count = kavro_32::Kavromaxmfn(sp.get()) - 1;
    done->records.store(count);
    for (int mfn = 1; mfn <= count; ++mfn) {
      if (kavro_32::KavroRecord(sp.get(), 0, mfn) != 0) continue;
      const crashfx::Fields f = crashfx::ShelfFields(sp.get());
      int m = 0, gen = 0;
      if (!f.empty() && crashfx::ParseMarker(f[0].second, m, gen)) done->gen[mfn].store(gen);
    }
  }
  munmap(shared, sizeof(Completed));
  // Most kills must land inside a write, or the loop proves little.
  RecordProperty("killed_in_write", killedInWrite);
  EXPECT_GE(killedInWrite, kKills / 2);
}

}  // namespace
