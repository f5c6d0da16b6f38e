// '++C': counters of the counter database read, added to, set and reset.

#include <gtest/gtest.h>

#include <string>

#include "TempDir.h"
#include "app_context.h"
#include "Lists.h"
#include "fields.h"
#include "locks.h"
#include "record_read.h"
#include "result_codes.h"
#include "testutil/UniforFixture.h"
#include "unifor_members.h"

namespace {

using namespace unifortest;

// Calls go through the books space while the counters live in count, so a test sees both the
// answer of a call and, through the separate count_ space, what was stored. SetUp builds a fresh
// catalogue for each test: record 1 holds INV-00042, record 2 is the counter N and record 3 is
// SMALL at 999.
class CounterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseOwnPrefix();
    MakeCatalogue(dir_.path());
    app_ = LocalApp(dir_.path());
    books_ = OpenDb(app_.get(), dir_.path(), "books");
    count_ = OpenDb(app_.get(), dir_.path(), "count");
  }
  Result C(const std::string& arg) { return Call(books_.get(), "++C" + arg); }
  // The record of a counter as it is stored: field 2, its version, its lock.
  std::string Stored(int mfn) {
    // Reads the record anew into shelf 0, so a value left by an earlier read cannot pass. EXPECT
    // is used because ASSERT needs a void function.
    EXPECT_EQ(kavro_32::KavroRecord(count_.get(), 0, mfn), kOk);
    EXPECT_EQ(kavro_32::KavroIsRealyLocked(count_.get(), mfn), kOk) << "left locked";
    const int n = kavro_32::Kavrofieldn(count_.get(), 0, 2, 1);
    return n > 0 ? kavro_32::Kavrofield(count_.get(), 0, n, "") : "";
  }
  int Version(int mfn) { return kavro_32::KavroReadVersion(count_.get(), mfn); }

  testutil::TempDir dir_;
  AppPtr app_;
  SpacePtr books_;
  SpacePtr count_;
};

TEST_F(CounterTest, AddSetResetAndRead) {
  struct Case {
    std::string arg;
    std::string text;
    std::string stored;  // field 2 of INV afterwards
  } cases[] = {
      {"INV#1", "INV-00043", "INV-00043"},
      {"inv#+2", "INV-00045", "INV-00045"},
      {"INV#abc", "INV-00045", "INV-00045"},  // not a number: a read
      {"INV#0", "INV-00045", "INV-00045"},
      {"INV#", "INV-00045", "INV-00045"},
      {"INV#-100", "INV-00000", "INV-00000"},  // never below 0
      {"INV#!INV-00100", "", "INV-00100"},
      {"INV#!", "", "INV-00000"},
      {"NOSUCH#1", "", "INV-00000"},
  };
  // The rows run in order on one record: 42 + 1 = 43, 43 + 2 = 45, and 45 - 100 stops at 0. Moving
  // a row changes what the later ones must expect.
  for (const Case& c : cases) {
    const Result r = C(c.arg);
    EXPECT_EQ(r.code, 0) << c.arg;
    EXPECT_EQ(r.text, c.text) << c.arg;
    EXPECT_EQ(Stored(1), c.stored) << c.arg;
  }
  EXPECT_EQ(C("N#1").text, "N100");  // a single "*": any width
  // Every change is a new version, still found through I=INV.
  EXPECT_EQ(Call(books_.get(), "+P0count,I=INV").text, "1");
  EXPECT_EQ(Call(books_.get(), "Jcount,I=INV").text, "1");
}

TEST_F(CounterTest, ReadsTakeNoLockAndWriteNothing) {
  const int version = Version(1);
  for (const char* arg : {"INV#abc", "inv#0", "INV"}) C(arg);
  // A rewrite with the same text would get past the check of Stored, but not past the version.
  EXPECT_EQ(Version(1), version);
  EXPECT_EQ(Stored(1), "INV-00042");
}

TEST_F(CounterTest, AddsThatDoNotFitAreRefused) {
  const Result small = C("SMALL#1");  // 1000 in a run of three "*"
  EXPECT_EQ(small.code, fmt_64::kUniforBadArgument);
  EXPECT_EQ(small.text, "");
  EXPECT_EQ(Stored(3), "999");
  EXPECT_EQ(LogCount("does not fit its template ***"), 1);

  ASSERT_EQ(C("N#!N2147483647").text, "");
  // 2147483647 + 1 overflows a signed 32-bit number. The template of N takes any width, so the
  // range alone refuses this add.
  EXPECT_EQ(C("N#1").code, fmt_64::kUniforBadArgument);  // past 32 bits
  EXPECT_EQ(Stored(2), "N2147483647");
}

TEST_F(CounterTest, FailedChangeGivesTheEnginesCode) {
  ASSERT_EQ(kavro_32::KavroLockDBTime(count_.get(), 5), kOk);
  const Result r = C("INV#1");
  EXPECT_EQ(r.code, kDbLocked);
  EXPECT_EQ(r.text, "");
  ASSERT_EQ(kavro_32::KavroUnLockDBTime(count_.get(), 5), kOk);
  // The refused add must leave 42 in place, so the same call gives 43 once the database is
  // unlocked.
  EXPECT_EQ(Stored(1), "INV-00042");
  EXPECT_EQ(C("INV#1").text, "INV-00043");
}

}  // namespace
