// A writer killed at any moment leaves every record readable as its old or
// its new version: the new version is on disk before anything points at it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ProcessSync.h"
#include "TempDir.h"
#include "fields.h"
#include "master_io.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "testutil/TestDb.h"
#include "testutil/mst_check.h"

namespace {

using namespace kavro_32;

// A value that checks itself: its MFN, its generation, and a body whose
// length and filler follow from the generation (large, so writes take time).
std::string Body(int mfn, int gen) {
  const size_t len = 2000 + static_cast<size_t>(gen) * 7919 % 60000;
  return "m=" + std::to_string(mfn) + " g=" + std::to_string(gen) + " " +
         std::string(len, static_cast<char>('a' + gen % 26)) + " end";
}

int GenerationOf(const std::string& value, int mfn) {
  int m = 0, g = -1;
  if (std::sscanf(value.c_str(), "m=%d g=%d", &m, &g) != 2 || m != mfn) return -1;
  return Body(mfn, g) == value ? g : -1;
}

// Writes records for ever; says so through `started` after the first write.
// A new record is numbered when it is written, under the database's mutex:
// the write first counts a new record that the killed writer before left
// whole at the free end (that record was written, and no later one takes
// its MFN). The count read before the write settles nothing, so after a
// kill it can be one short, and a value that names it would land one MFN
// later. The writer's first write therefore changes an existing record;
// from then on it is the only writer, and the count it reads is the MFN
// its next new record gets.
[[noreturn]] void WriteForever(const std::string& path, unsigned seed, testutil::Pipe& started) {
  testdb::AppPtr ctx = testdb::MakeApp();
  testdb::SpacePtr sp = testdb::OpenDb(ctx.get(), path, 1);
  std::mt19937 rnd(seed);
  for (bool first = true;; first = false) {
    const int next = Kavromaxmfn(sp.get());
    const bool added = !first && rnd() % 10 == 0;
    if (added) {
      testdb::FillShelf(sp.get(), 0, {{1, Body(next, 0)}});
    } else {
      const int mfn = 1 + static_cast<int>(rnd() % (next - 1));
      if (KavroRecord(sp.get(), 0, mfn) != kOk) _exit(5);
      const int gen = GenerationOf(Kavrofield(sp.get(), 0, 1, ""), mfn);
      Kavrofldrep(sp.get(), 0, 1, Body(mfn, gen + 1).c_str());
    }
    if (KavroRecUpdate0(sp.get(), 0, false, true) != kOk) _exit(6);
    if (added && Kavromfn(sp.get(), 0) != next) _exit(8);
    if (first && !started.Send()) _exit(7);
  }
}

TEST(Crash, KilledWriterLeavesOldOrNewVersions) {
  testutil::TempDir dir;
  const std::string path = testdb::CreateDb(dir.path(), "crash");
  testdb::AppPtr ctx = testdb::MakeApp();
  {
    auto sp = testdb::OpenDb(ctx.get(), path, 1);
    for (int mfn = 1; mfn <= 40; ++mfn) ASSERT_EQ(testdb::AddRecord(sp.get(), {{1, Body(mfn, 0)}}), mfn);
  }
  std::mt19937 rnd(12345);
  for (int round = 0; round < 40; ++round) {
    testutil::Pipe started;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) WriteForever(path, 1000u + static_cast<unsigned>(round), started);
    // Once the writer is writing, it is killed at a random moment of the
    // writes that follow (the pause only picks that moment).
    if (started.Receive() != 0) usleep(rnd() % 4000);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed on its own: " << status;

    auto sp = testdb::OpenDb(ctx.get(), path, 1);
    ASSERT_TRUE(sp);
    const int next = Kavromaxmfn(sp.get());
    ASSERT_GE(next, 41);
    for (int mfn = 1; mfn < next; ++mfn) {
      ASSERT_EQ(KavroRecord(sp.get(), 0, mfn), kOk) << "round " << round << " mfn " << mfn;
      const int gen = GenerationOf(Kavrofield(sp.get(), 0, 1, ""), mfn);
      ASSERT_GE(gen, 0) << "round " << round << " mfn " << mfn;
      if (Kavroversion(sp.get(), 0) > 1) {
        ASSERT_EQ(KavroRecordBack(sp.get(), 0, mfn, 1), kOk);
        // A write killed before its switch comes back with the next change,
        // which may be the write of a writer that read the record before:
        // that writer's version follows it with the same generation.
        const int back = GenerationOf(Kavrofield(sp.get(), 0, 1, ""), mfn);
        ASSERT_TRUE(back == gen - 1 || back == gen) << "round " << round << " mfn " << mfn << ": " << back
                                                    << " before " << gen;
      }
    }
  }
}

// The same deterministically: the writer dies at every write of one update
// in turn, before the write or after half of it; the next write leaves the
// master file as a finished one does.
int g_writesLeft = 0;
bool g_tornWrite = false;
bool DieAtWrite(int fd, int64_t pos, size_t n) {
  if (--g_writesLeft > 0) return true;
  // Small writes (a control record, an entry, a status word) lie within one
  // sector and land whole or not at all; a long one may be cut anywhere.
  if (g_tornWrite && n > 512) {
    const std::string zeros(n / 2, 'Z');
    (void)!::pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(pos));
  }
  _exit(0);
}

TEST(Crash, DeathAtEveryWriteOfAnUpdate) {
  constexpr int kCompleted = 7;
  for (bool newRecord : {false, true}) {
    for (bool torn : {false, true}) {
      for (int crashAt = 1;; ++crashAt) {
        testutil::TempDir dir;
        const std::string path = testdb::CreateDb(dir.path(), "db");
        testdb::AppPtr ctx = testdb::MakeApp();
        {
          auto sp = testdb::OpenDb(ctx.get(), path, 1);
          for (int mfn = 1; mfn <= 3; ++mfn) ASSERT_EQ(testdb::AddRecord(sp.get(), {{1, Body(mfn, 0)}}), mfn);
        }
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          testdb::AppPtr own = testdb::MakeApp();
          testdb::SpacePtr sp = testdb::OpenDb(own.get(), path, 1);
          if (newRecord) {
            testdb::FillShelf(sp.get(), 0, {{1, Body(4, 0)}});
          } else {
            KavroRecord(sp.get(), 0, 2);
            Kavrofldrep(sp.get(), 0, 1, Body(2, 1).c_str());
          }
          g_writesLeft = crashAt;
          g_tornWrite = torn;
          mst::SetWriteFaultForTesting(DieAtWrite);
          _exit(KavroRecUpdate0(sp.get(), 0, false, true) == kOk ? kCompleted : 9);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        auto sp = testdb::OpenDb(ctx.get(), path, 1);
        const int next = Kavromaxmfn(sp.get());
        ASSERT_TRUE(next == 4 || (newRecord && next == 5)) << next;
        for (int mfn = 1; mfn < next; ++mfn) {
          ASSERT_EQ(KavroRecord(sp.get(), 0, mfn), kOk) << "crash at write " << crashAt << " mfn " << mfn;
          const int gen = GenerationOf(Kavrofield(sp.get(), 0, 1, ""), mfn);
          ASSERT_GE(gen, 0) << "crash at write " << crashAt << " mfn " << mfn;
        }
        // The next write finishes or undoes what the killed one left: the
        // files are as a database at rest has them. A new record whose
        // version the killed writer left whole (its leader names MFN 4 at
        // the free end) is brought back: it is counted before the next one.
        const bool versionWhole =
            newRecord && next == 4 && testdb::ReadWord(path + ".mst", testdb::ReadWord(path + ".mst", 8)) == 4;
        const int expected = versionWhole ? next + 1 : next;
        ASSERT_EQ(testdb::AddRecord(sp.get(), {{1, Body(expected, 0)}}), expected) << "crash at write " << crashAt;
        if (versionWhole) {
          ASSERT_EQ(KavroRecord(sp.get(), 0, next), kOk) << "crash at write " << crashAt;
          EXPECT_EQ(GenerationOf(Kavrofield(sp.get(), 0, 1, ""), next), 0) << "crash at write " << crashAt;
        }
        EXPECT_EQ(testdb::MasterFileProblems(path), std::vector<std::string>{})
            << "crash at write " << crashAt << (torn ? ", torn" : "") << (newRecord ? ", new record" : "");
        if (WEXITSTATUS(status) == kCompleted) break;
        ASSERT_EQ(WEXITSTATUS(status), 0);
        ASSERT_LT(crashAt, 20);
      }
    }
  }
}

}  // namespace
