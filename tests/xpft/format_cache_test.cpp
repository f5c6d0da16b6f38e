// The format cache on an injected clock: inline texts and file specs,
// parameters, expiry, the file-date check, missing files and the bound.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Kavro64Cache.h"
#include "testutil/Fixtures.h"
#include "testutil/TreeBuilder.h"

namespace xpft {
namespace test {
namespace {

// Checks when a cached format is reused, recompiled or dropped, by comparing the pointers
// GetFormat returns and by running the formats. The cache reads the time from now_ through a
// lambda, so a test moves the clock by adding to it instead of waiting. Format files are entries
// in the context's application object, which holds the same cache as the fixture. kMinute is the
// step the tests use to land on either side of an expiry that falls between 59 and 61 minutes.
constexpr int64_t kMinute = 600000000LL;

class FormatCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument bounds the cache at 8 entries, which the eviction test fills exactly.
    cache_ = std::make_shared<Kavro64Cache>(false, [this] { return now_; }, 8);
    ctx_->App().cache = cache_;
    ctx_->App().files["list.pft"] = "%2-%1";
    ctx_->App().files["qlist.pft"] = "'%2-%1'";
    ctx_->App().files["greet.pft"] = "'Hi ',ARG(1),'/',F(ARGN,1,0)";
    // %10 must be read as the tenth parameter, not as %1 followed by 0.
    ctx_->App().files["ten.pft"] = "'%10|%1'";
    ctx_->App().files["self.pft"] = "%1";
  }
  std::string RunSpec(const std::string& spec) {
    auto f = cache_->GetFormat(ctx_.get(), spec);
    if (!f) return "<null>";
    return ctx_->Run(f->GetCmdList());
  }
  // Declared first and so destroyed last: the clock lambda reads it through the fixture pointer
  // and needs it to outlive the cache.
  int64_t now_ = 638000000000000000LL;
  LogCapture log_;
  std::unique_ptr<TestPftContext> ctx_ = MakeR1Context();
  std::shared_ptr<Kavro64Cache> cache_;
};

TEST_F(FormatCache, InlineTextCompilesOnceUntilItExpires) {
  auto a = cache_->GetFormat(ctx_.get(), "V20[1]");
  auto b = cache_->GetFormat(ctx_.get(), "V20[1]");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(ctx_->Run(a->GetCmdList()), "X");
  now_ += 59 * kMinute;
  EXPECT_EQ(cache_->GetFormat(ctx_.get(), "V20[1]"), a);
  // Now 61 minutes after the compile but 2 after the last use: age counts from the compile, so
  // reuse does not prolong an entry.
  now_ += 2 * kMinute;
  auto c = cache_->GetFormat(ctx_.get(), "V20[1]");
  EXPECT_NE(c, a);
  EXPECT_EQ(ctx_->Run(c->GetCmdList()), "X");
  // An empty text prints nothing.
  EXPECT_EQ(RunSpec(""), "");
}

TEST_F(FormatCache, FileSpecsWithParameters) {
  std::string text;
  std::string path;
  long date = 0;
  cache_->GetFormatText(ctx_.get(), "@list#a,b", text, path, date);
  EXPECT_EQ(text, "b-a");
  EXPECT_EQ(path, "/mem/list.pft");
  EXPECT_EQ(RunSpec("@qlist#a,b"), "b-a");
  EXPECT_EQ(RunSpec("@ten#1,2,3,4,5,6,7,8,9,ten"), "ten|1");
  // The parameter itself contains %1 and prints as x%1, so inserted text is not scanned again for
  // parameters.
  EXPECT_EQ(RunSpec("@self#'x%1'"), "x%1");
  // Specs differing in case share an entry; databases do not.
  auto a = cache_->GetFormat(ctx_.get(), "@qlist#a,b");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(cache_->GetFormat(ctx_.get(), "@QLIST#A,B"), a);
  auto app = MakeR1App();
  app->databases["other"];
  app->files = ctx_->App().files;
  TestPftContext other(app, "other");
  EXPECT_NE(cache_->GetFormat(&other, "@qlist#a,b"), a);
  // A call through a format.
  EXPECT_EQ(RunSpec("'' @greet('Bob';'x')"), "Hi Bob/2");
}

TEST_F(FormatCache, MissingFilesInsideAndOutsideCalls) {
  EXPECT_EQ(cache_->GetFormat(ctx_.get(), "@missing#1"), nullptr);
  EXPECT_EQ(ctx_->GetErrorCode(), -404);
  EXPECT_EQ(ctx_->GetErrorText(), "file not found @missing#1");
  ctx_->SetErrorCode(0);
  auto f = cache_->GetFormat(ctx_.get(), "'a' @missing 'b'");
  ASSERT_NE(f, nullptr);
  // Inside a running format a missing file prints a marker and leaves the code at 0, unlike the
  // -404 above.
  EXPECT_EQ(ctx_->Run(f->GetCmdList()), "a !missing.pft: FILE NOT FOUND! b");
  EXPECT_EQ(ctx_->GetErrorCode(), 0);
}

TEST_F(FormatCache, FileDateCheckRecompilesNewerFiles) {
  auto a = cache_->GetFormat(ctx_.get(), "@qlist#a,b");
  ctx_->App().files["qlist.pft"] = "'%1+%2'";
  EXPECT_EQ(cache_->GetFormat(ctx_.get(), "@qlist#a,b"), a);  // no check: kept
  cache_->SetFileDateCheck(true);
  ctx_->App().fileDates["qlist.pft"] = static_cast<long>(now_ + kMinute);  // written after the compile
  auto b = cache_->GetFormat(ctx_.get(), "@qlist#a,b");
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  EXPECT_EQ(ctx_->Run(b->GetCmdList()), "a+b");
  // The file's date is still a minute ahead of the clock at which b was compiled, yet b is kept: a
  // file counts as newer against the date seen at the last compile.
  EXPECT_EQ(cache_->GetFormat(ctx_.get(), "@qlist#a,b"), b);
  ctx_->App().fileDates["qlist.pft"] = static_cast<long>(now_ + 2 * kMinute);
  EXPECT_NE(cache_->GetFormat(ctx_.get(), "@qlist#a,b"), b);
}

TEST_F(FormatCache, CompileErrorsAreReportedAndNotCached) {
  EXPECT_EQ(cache_->GetFormat(ctx_.get(), "IF P(V1) THEN 'x'"), nullptr);
  EXPECT_EQ(ctx_->GetErrorCode(), 15);
  EXPECT_EQ(ctx_->GetErrorText(), "FI expected at line 1, column 17, fmt source: IF P(V1) THEN 'x'");
  EXPECT_EQ(cache_->GetCount(), 0u);
  ASSERT_FALSE(log_.Texts(LogChannel::kError).empty());
  // Searching backwards from position 0 can match at the start alone, so this tests for a prefix.
  EXPECT_EQ(log_.Texts(LogChannel::kError).back().rfind("Failed to compile format: ", 0), 0u);
}

TEST_F(FormatCache, BoundedLeastRecentlyUsedAndMaintenance) {
  auto first = cache_->GetFormat(ctx_.get(), "'0'");
  for (int i = 1; i < 8; ++i) cache_->GetFormat(ctx_.get(), "'" + std::to_string(i) + "'");
  EXPECT_EQ(cache_->GetFormat(ctx_.get(), "'0'"), first);  // used again: now the most recent
  cache_->GetFormat(ctx_.get(), "'8'");                      // evicts '1'
  EXPECT_EQ(cache_->GetCount(), 8u);
  EXPECT_EQ(cache_->GetFormat(ctx_.get(), "'0'"), first);
  Kavro64Cache other(true, [this] { return now_; });
  other.GetFormat(ctx_.get(), "'other'");
  cache_->Merge(&other);
  now_ += 61 * kMinute;
  cache_->GetFormat(ctx_.get(), "'fresh'");
  cache_->RemoveInactiveFormats();
  // The merged entry and the earlier ones are at least 61 minutes old by now, which leaves just
  // the fresh one.
  EXPECT_EQ(cache_->GetCount(), 1u);
  cache_->Clear();
  EXPECT_EQ(cache_->GetCount(), 0u);
}

}  // namespace
}  // namespace test
}  // namespace xpft
