// Preparing and running XPFT formats in a space through the runtime's
// entry points and through the classic formatter's, which hand over while
// XPFT is on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app_context.h"
#include "TextHelpers.h"
#include "formatter.h"
#include "record_read.h"
#include "Lists.h"
#include "result_codes.h"
#include "ranked_search.h"
#include "testutil/EngineContext.h"
#include "testutil/Fixtures.h"
#include "Xpft.h"

namespace xpft {
namespace test {
namespace {

class EntryPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    parts_ = OpenEngineDb(R1DatabasePath(), app::RecordCacheOpt::kNone);
    ASSERT_EQ(kavro_32::KavroRecord(space(), 0, 123), kOk);
  }
  TKavroSpace* space() { return parts_.space.get(); }
  app::KavroAppContext* app() { return parts_.app.get(); }
  // Prepares and runs text; the run's code, the output in out.
  int Run(const std::string& text, std::string& out, int* prepared = nullptr) {
    const int init = Kavro_InitXPFT(space(), text.data(), static_cast<int>(text.size()));
    if (prepared) *prepared = init;
    const int rc = Kavro_FormatXPFT(space(), 0, 1);
    out.assign(Kavro_FormatResult(space()));
    return rc;
  }

  EngineParts parts_;
  LogCapture log_;
};

TEST_F(EntryPoints, PrepareAndRun) {
  std::string cp1251 = "'дом'";
  backup::Utf8ToAnsi(cp1251);
  std::string doubled = "'дом'";
  backup::AnsiToUtf8(doubled);  // UTF-8 bytes read as CP1251 ones
  doubled = doubled.substr(1, doubled.size() - 2);
  struct Row {
    std::string text;
    int prepared;
    int run;
    std::string output;
  } rows[] = {
      {"'abc' V20[2]", 0, 0, "abcY"},
      {"!'дом'", 0, 0, "дом"},
      {cp1251, 0, 0, "дом"},
      {"'дом'", 0, 0, doubled},
      {"", 0, 0, ""},
      {"IF P(V1) THEN 'x'", 15, -1, ""},
      {"@nofile", -404, -1, ""},
      {std::string("'a'\0'b'", 7), 99, -1, ""},
      {"'before' FMT(E1:=1/0 'lost') 'after'", 0, 62, "beforeafter"},
      {"S1:=('x') E1:=2 S1 F(E1,1,0)", 0, 0, "x2"},
      // External functions and other records.
      {"'a' &uf('+1W5#q') &uf('+1R5') 'b'", 0, 0, "aqb"},
      {"'a' REF(3, V1) 'b'", 0, 0, "a3b"},
  };
  for (const Row& row : rows) {
    std::string out = "stale";
    int prepared = 0;
    const int rc = Run(row.text, out, &prepared);
    EXPECT_EQ(prepared, row.prepared) << row.text;
    if (prepared > 0) {
      EXPECT_NE(std::string(Kavro_XPFTError(space())), "") << row.text;  // the parser's text
    }
    EXPECT_EQ(rc, row.run) << row.text;
    EXPECT_EQ(out, row.output) << row.text;
  }
}

TEST_F(EntryPoints, OutputBufferGrowsInSteps) {
  std::string out;
  ASSERT_EQ(Run("X32000", out), 0);
  EXPECT_EQ(out.size(), 32000u);
  EXPECT_EQ(space()->outCap, 32000);
  ASSERT_EQ(Run("X32000 'a'", out), 0);
  EXPECT_EQ(out.size(), 32001u);
  EXPECT_EQ(space()->outCap, 64000);
  // The buffer never shrinks.
  ASSERT_EQ(Run("'b'", out), 0);
  EXPECT_EQ(out, "b");
  EXPECT_EQ(space()->outCap, 64000);
}

TEST_F(EntryPoints, OutputLongerThanTheLimitIsCut) {
  std::string out;
  EXPECT_EQ(Run("'a' WHILE 1=1 (X30000) 'z'", out), 56);
  EXPECT_EQ(out.size(), 1u + 3333u * 30000u);
  EXPECT_EQ(out[0], 'a');
  EXPECT_NE(std::string(Kavro_XPFTError(space())).find("100000000"), std::string::npos);
}

TEST_F(EntryPoints, LoopLimit) {
  app()->maxCycle = 100;
  std::string out;
  EXPECT_EQ(Run("(S('x'))", out), 57);
  const std::string tail = "(более 100)";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_EQ(out.substr(0, 101), std::string(101, 'x'));
}

TEST_F(EntryPoints, ErrorState) {
  // Without a space or an XPFT context there is no error state.
  EXPECT_EQ(Kavro_XPFTErrorCode(nullptr), 0);
  EXPECT_EQ(Kavro_XPFTError(nullptr), nullptr);
  EXPECT_EQ(Kavro_XPFTError(space()), nullptr);
  Kavro_XPFTSetError(space(), 5, "x");
  Kavro_XPFTAppendError(nullptr, "x");
  EXPECT_EQ(Kavro_XPFTErrorCode(space()), 0);
  EXPECT_EQ(Kavro_FormatResult(nullptr), nullptr);
  EXPECT_EQ(Kavro_FormatXPFT(space(), 0, 1), -1);

  ASSERT_EQ(Kavro_InitXPFT(space(), "'a'", 3), 0);
  Kavro_XPFTAppendError(space(), "A");
  Kavro_XPFTAppendError(space(), "B");
  EXPECT_STREQ(Kavro_XPFTError(space()), "A\r\nB");
  EXPECT_EQ(Kavro_XPFTErrorCode(space()), 0);
  Kavro_XPFTSetError(space(), -1, "C");
  EXPECT_STREQ(Kavro_XPFTError(space()), "C");

  testdb::SpacePtr other = testdb::OpenDb(app(), R1DatabasePath(), 5);
  Kavro_XPFTCopyError(space(), other.get());  // the target has no context
  EXPECT_EQ(Kavro_XPFTError(other.get()), nullptr);
  ASSERT_EQ(Kavro_InitXPFT(other.get(), "", 0), 0);
  Kavro_XPFTCopyError(space(), other.get());
  EXPECT_EQ(Kavro_XPFTErrorCode(other.get()), -1);
  EXPECT_STREQ(Kavro_XPFTError(other.get()), "C");
}

TEST_F(EntryPoints, VariablesBelongToTheApplication) {
  std::string out;
  ASSERT_EQ(Run("S1:=('s') E2:=7 G5:=('g')", out), 0);
  const std::string show = "'<' S1 '|' F(E2+1,1,0) '|' G5 '>'";
  testdb::SpacePtr sameApp = testdb::OpenDb(app(), R1DatabasePath(), 5);
  ASSERT_EQ(Kavro_InitXPFT(sameApp.get(), show.data(), static_cast<int>(show.size())), 0);
  ASSERT_EQ(Kavro_FormatXPFT(sameApp.get(), 0, 1), 0);
  EXPECT_STREQ(Kavro_FormatResult(sameApp.get()), "<s|8|g>");

  EngineParts otherApp = OpenEngineDb(R1DatabasePath(), app::RecordCacheOpt::kNone);
  ASSERT_EQ(Kavro_InitXPFT(otherApp.space.get(), show.data(), static_cast<int>(show.size())), 0);
  ASSERT_EQ(Kavro_FormatXPFT(otherApp.space.get(), 0, 1), 0);
  EXPECT_STREQ(Kavro_FormatResult(otherApp.space.get()), "<|1|>");
}

TEST_F(EntryPoints, PreparingTheSameTextAgainSharesTheFormatter) {
  ASSERT_EQ(Kavro_InitXPFT(space(), "'shared'", 8), 0);
  testdb::SpacePtr other = testdb::OpenDb(app(), R1DatabasePath(), 5);
  ASSERT_EQ(Kavro_InitXPFT(other.get(), "'shared'", 8), 0);
  EXPECT_EQ(space()->xpftFormat, other->xpftFormat);
}

// The classic formatter's entry points hand formats to the runtime while
// XPFT is on, and apply their post-passes to its output.
TEST_F(EntryPoints, ClassicEntryPointsHandOver) {
  fmt_64::kavro_enable_xpft(app(), true, app::RecordCacheOpt::kWhole);
  const std::string text = "'a..b' V20[1]";
  ASSERT_EQ(fmt_64::Kavro_InitPFT(space(), text.data(), static_cast<int>(text.size())), 0);
  EXPECT_EQ(fmt_64::Kavro_Format(space(), 0, 1, 0, 0, nullptr), 0);
  EXPECT_STREQ(space()->out, "a..bX");
  app()->clearDots = true;  // as UNIFOR '!' asks
  ASSERT_EQ(fmt_64::Kavro_InitPFT(space(), text.data(), static_cast<int>(text.size())), 0);
  EXPECT_EQ(fmt_64::Kavro_Format(space(), 0, 1, 0, 0, nullptr), 0);
  EXPECT_STREQ(space()->out, "a..bX");  // a new run clears the requests first

  const std::string bad = "IF P(V1) THEN 'x'";
  ASSERT_EQ(fmt_64::Kavro_InitPFT(space(), bad.data(), static_cast<int>(bad.size())), 15);
  EXPECT_NE(fmt_64::kavro_xpft_error(space()), nullptr);
  EXPECT_EQ(fmt_64::Kavro_Format(space(), 0, 1, 0, 0, nullptr), -1);
  EXPECT_STREQ(space()->out, "");
  fmt_64::kavro_enable_xpft(app(), false, 0);
  EXPECT_EQ(fmt_64::kavro_xpft_error(space()), nullptr);
}

// A scan format of the ranked search runs as XPFT when the application
// formats through XPFT; short inline ones without a field cache.
TEST_F(EntryPoints, ScanFormatRunsAsXpft) {
  fmt_64::kavro_enable_xpft(app(), true, app::RecordCacheOpt::kWhole);
  kavro_01::TIntList list;
  for (int mfn : {122, 123, 124}) list.Add(mfn);
  // [n] is XPFT only: the classic formatter refuses it.
  SearchScan(space(), "IF V20[2]='Y' THEN '1' FI", &list, 0);
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.Get(0), 123);
  EXPECT_EQ(app()->xpftCacheMode, app::RecordCacheOpt::kWhole);
  EXPECT_TRUE(app()->xpftEnabled);
}

}  // namespace
}  // namespace test
}  // namespace xpft
