// The external sort of link files against GNU sort, in memory, by
// partitions, serially and in worker processes.

#include <signal.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "app_context.h"
#include "bulk_fixture.h"
#include "result_codes.h"
#include "bulk_build.h"

namespace {

using bulk_test::Ctx;
using bulk_test::Exists;
using bulk_test::ReadFile;
using bulk_test::WriteFile;

// Runs the link file sort from a .ln1 input to a .lk1 output and compares whole files, either with
// what GNU sort makes of the same input or with the result of another sorting path. A test writes
// its input, sets the memory limit and the worker count, then sorts, since both settings steer the
// path taken. Further tests cover dropped lines, a stop request, a failing fork and a symbolic
// link at the output name.
struct AppCloser {
  void operator()(app::KavroAppContext* c) const { app::kavro_app_close(c); }
};

class SortTest : public ::testing::Test {
 protected:
  // These settings belong to the process, not to a context, and a failed ASSERT leaves the test
  // body early. Resetting them here keeps a low limit, a failing fork or a stop request out of the
  // next test.
  void TearDown() override {
    kavroa::SetSortMemoryLimitForTesting(0);
    kavroa::SetForkForTesting(nullptr);
    app::StopProcess = 0;
  }
  std::string GnuSort(const std::string& in) {
    const std::string out = dir_.file("gnu.out");
    // The C locale compares bytes. The key -k5 runs to the end of the line, so it takes in the
    // blanks of a term and the CR, which is below every byte of the random terms and so keeps a
    // prefix first. The five keys cover the whole four-number line, so only identical lines tie
    // and the expected file is unique.
    const std::string cmd = "LC_ALL=C sort -t' ' -k5 -k1,1n -k2,2n -k3,3n -k4,4n '" + in + "' > '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return ReadFile(out);
  }
  testutil::TempDir dir_;
  std::unique_ptr<app::KavroAppContext, AppCloser> app_{app::kavro_app_init()};
};

TEST_F(SortTest, EqualsGnuSortInMemoryAndByPartitionsSeriallyAndInWorkers) {
  const std::string base = dir_.file("db");
  for (unsigned seed : {1u, 2u}) {
    WriteFile(base + ".ln1", bulk_test::RandomLinkFile(seed, 20000));
    const std::string expected = GnuSort(base + ".ln1");
    struct Mode {
      int64_t limit;
      int workers;
    } modes[] = {{0, 1}, {20000, 1}, {20000, 4}, {3000, 4}};
    // One expected file serves all modes: neither the partitions nor the number of workers may
    // show in the output.
    for (const Mode& m : modes) {
      Ctx ctx(app_.get());
      ctx->processCount = m.workers;
      kavroa::SetSortMemoryLimitForTesting(m.limit);
      ASSERT_EQ(kavroa::KavroLnkSort(ctx.get(), base), kOk) << m.limit << "/" << m.workers;
      EXPECT_TRUE(ReadFile(base + ".lk1") == expected) << "seed " << seed << " limit " << m.limit << " workers "
                                                    << m.workers;
    }
  }
}

TEST_F(SortTest, ALargeFileIsSharedByTheWorkersEvenWhenItFits) {
  const std::string base = dir_.file("large");
  WriteFile(base + ".ln1", bulk_test::RandomLinkFile(9, 450000));
  // Holds the premise of the test: 8u << 20 is 8388608 bytes, so the 450000 lines must average
  // about 19 bytes. No memory limit is set here, unlike in the other worker tests.
  ASSERT_GT(ReadFile(base + ".ln1").size(), 8u << 20);
  const std::string expected = GnuSort(base + ".ln1");
  Ctx ctx(app_.get());
  ctx->processCount = 4;
  ASSERT_EQ(kavroa::KavroLnkSort(ctx.get(), base), kOk);
  EXPECT_TRUE(ReadFile(base + ".lk1") == expected);
}

TEST_F(SortTest, ControlCharactersAndInvalidUtf8SortAlikeByBothPaths) {
  std::string text;
  const char* terms[] = {"AB\x01", "AB", "AB\x7f", "\xff\xfe", "\xd0", "\xd0\x90", "\xc0\x80", "A\tB", "\xf0\x9f\x98\x80"};
  // As 3 divides 9, each term always gets the same digit, which makes nine distinct terms; i = 4
  // gives the byte D0 followed by 1, which is invalid UTF-8. The remainders by 97, 5 and 9 repeat
  // together only after 4365 lines, so no two of the 3000 are equal.
  for (int i = 0; i < 3000; ++i)
    text += std::to_string(i % 97) + " 1 1 " + std::to_string(i % 5) + " " + terms[i % 9] + std::to_string(i % 3) +
            "\r\n";
  const std::string base = dir_.file("ctl");
  // Then numbers written with a sign or leading zeros, which order by
  // length and characters like all others.
  for (const std::string& extra : {std::string(), std::string("007 1 1 1 AB0\r\n-5 1 1 1 AB1\r\n+3 2 1 1 AB\r\n")}) {
    WriteFile(base + ".ln1", text + extra);
    Ctx ctx(app_.get());
    ctx->processCount = 1;
    kavroa::SetSortMemoryLimitForTesting(0);
    ASSERT_EQ(kavroa::KavroLnkSort(ctx.get(), base), kOk);
    const std::string inMemory = ReadFile(base + ".lk1");
    kavroa::SetSortMemoryLimitForTesting(3000);
    ctx->processCount = 3;
    ASSERT_EQ(kavroa::KavroLnkSort(ctx.get(), base), kOk);
    EXPECT_TRUE(ReadFile(base + ".lk1") == inMemory) << extra;
    // Equal outputs would also result if both paths dropped the same lines; the size shows that
    // none was lost.
    EXPECT_EQ(inMemory.size(), text.size() + extra.size());
  }
}

TEST_F(SortTest, EmptyMissingAndBadLines) {
  Ctx ctx(app_.get());
  const std::string base = dir_.file("e");
  WriteFile(base + ".ln1", "");
  EXPECT_EQ(kavroa::KavroLnkSort(ctx.get(), base), kOk);
  EXPECT_TRUE(Exists(base + ".lk1"));
  EXPECT_EQ(ReadFile(base + ".lk1"), "");

  // A missing input is an error, never an empty sorted file.
  EXPECT_EQ(kavroa::KavroLnkSort(ctx.get(), dir_.file("missing")), kFileError);
  EXPECT_FALSE(Exists(dir_.file("missing.lk1")));

  // Lines without four numbers and a term are dropped and reported; a last
  // line without line end is kept.
  WriteFile(base + ".ln1", "10 1 1 1 B\r\n1 2 3\r\n9 1 1 1 B\r\nnoblank\r\n2 1 1 1 A");
  EXPECT_EQ(kavroa::KavroLnkSort(ctx.get(), base), kOk);
  EXPECT_EQ(ReadFile(base + ".lk1"), "2 1 1 1 A\r\n9 1 1 1 B\r\n10 1 1 1 B\r\n");
  EXPECT_TRUE(ctx.Said("2 lines dropped"));

  // The same when workers cut the file: what they drop reaches the protocol.
  WriteFile(base + ".ln1", bulk_test::RandomLinkFile(3, 2500) + "1 2 3\r\n" + bulk_test::RandomLinkFile(4, 2500) +
                          "noblank\r\n");
  ASSERT_EQ(kavroa::KavroLnkSort(ctx.get(), base), kOk);
  const std::string inMemory = ReadFile(base + ".lk1");
  // A new context starts with an empty protocol. The first one already holds "2 lines dropped"
  // from the runs above, so a check on it would prove nothing about the workers.
  Ctx workers(app_.get());
  workers->processCount = 3;
  kavroa::SetSortMemoryLimitForTesting(3000);
  ASSERT_EQ(kavroa::KavroLnkSort(workers.get(), base), kOk);
  EXPECT_TRUE(ReadFile(base + ".lk1") == inMemory);
  EXPECT_TRUE(workers.Said("sorting: incorrect term line 1 2 3"));
  EXPECT_TRUE(workers.Said("sorting: incorrect term line noblank"));
  // The bad lines lie in the middle and at the end of the input, yet the protocol must give one
  // total for both.
  EXPECT_TRUE(workers.Said("2 lines dropped"));
}

TEST_F(SortTest, StopFailedForkAndPlantedLinks) {
  const std::string base = dir_.file("s");
  WriteFile(base + ".ln1", bulk_test::RandomLinkFile(5, 5000));
  Ctx ctx(app_.get());
  kavroa::SetSortMemoryLimitForTesting(5000);

  app::StopProcess = 1;
  EXPECT_EQ(kavroa::KavroLnkSort(ctx.get(), base), kavroa::kStageStopped);
  EXPECT_FALSE(Exists(base + ".lk1"));
  // Must be cleared before the next sort, which is to fail on its fork and not on the stop
  // request.
  app::StopProcess = 0;

  ctx->processCount = 4;
  kavroa::SetForkForTesting([]() { return -1; });
  EXPECT_EQ(kavroa::KavroLnkSort(ctx.get(), base), kavroa::kWorkerFailed);
  EXPECT_FALSE(Exists(base + ".lk1"));
  kavroa::SetForkForTesting(nullptr);

  // A link planted at the output name is replaced, its target untouched.
  const std::string victim = dir_.file("victim");
  WriteFile(victim, "keep");
  // symlink fails if the name is taken, so this step also relies on the two failed sorts having
  // left no .lk1.
  ASSERT_EQ(::symlink(victim.c_str(), (base + ".lk1").c_str()), 0);
  EXPECT_EQ(kavroa::KavroLnkSort(ctx.get(), base), kOk);
  EXPECT_EQ(ReadFile(victim), "keep");
  // Sorting only reorders these well-formed lines, so an equal size means the output is complete.
  EXPECT_EQ(ReadFile(base + ".lk1").size(), ReadFile(base + ".ln1").size());
}

}  // namespace
