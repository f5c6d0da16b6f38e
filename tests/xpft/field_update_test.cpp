// PROC: the field-update command language.

#include <gtest/gtest.h>

#include <memory>

#include "ast/FieldUpdate.h"
#include "testutil/Fixtures.h"
#include "testutil/TreeBuilder.h"

namespace xpft {
namespace test {
namespace {

// Runs PROC texts against the record held by a test context, then checks that record's fields, the
// error state and the printed output. Proc builds the command tree by hand and returns the output,
// where the marker after PROC shows whether the run went on. The record in ctx_ keeps its changes
// from one Proc call to the next, so the order of calls within a test matters; GoogleTest gives
// each test a new fixture.
class FieldUpdate : public ::testing::Test {
 protected:
  // Runs PROC(text) followed by a marker literal; returns the output.
  std::string Proc(const std::string& text) {
    auto f = Format(std::make_unique<ProcFieldUpdate>(List(Lit(text)), "f", 1, 1), Lit("|"));
    return ctx_->Run(f.get());
  }
  std::vector<std::string> Occ(int tag) { return ctx_->Current().Occurrences(tag); }
  LogCapture log_;
  std::unique_ptr<TestPftContext> ctx_ = MakeR1Context();
};

using Strings = std::vector<std::string>;

TEST_F(FieldUpdate, CommandsApplyInOrder) {
  EXPECT_EQ(Proc("h700#3#abcdef#"), "|");
  EXPECT_EQ(Occ(700), Strings{"abc"});
  // The number caps the value's length: 9 exceeds abc and 0 sets no cap, so both keep the whole
  // value, while 5 cuts "long text" to "long ". A space works as the delimiter too.
  Proc("h701#9#abc#h702#0#abc#h703#5#long text#h705 9 x ");
  EXPECT_EQ(Occ(701), Strings{"abc"});
  EXPECT_EQ(Occ(702), Strings{"abc"});
  EXPECT_EQ(Occ(703), Strings{"long "});
  EXPECT_EQ(Occ(705), Strings{"x"});
  // Two letters are kept, four bytes in UTF-8, so the length counts characters rather than bytes.
  Proc("h704#2#жзий#");
  EXPECT_EQ(Occ(704), Strings{"жз"});
  Proc("a10#x#d10");
  EXPECT_TRUE(Occ(10).empty());
  Proc("'d200\"");
  EXPECT_TRUE(Occ(200).empty());
  // Field 20 starts as X, Y, Z; new is added, d20/1 drops X, and occurrences 9 and 0 match nothing
  // and raise no error.
  Proc("a20|new|d20/1d20/9d20/0");
  EXPECT_EQ(Occ(20), (Strings{"Y", "Z", "new"}));
  Proc("d300d400");
  EXPECT_TRUE(Occ(300).empty());
  EXPECT_TRUE(Occ(400).empty());
  EXPECT_EQ(ctx_->GetErrorCode(), 0);
  Proc("d*");
  EXPECT_TRUE(ctx_->Current().fields.empty());
}

TEST_F(FieldUpdate, EmptyTextChangesNothing) {
  const size_t before = ctx_->Current().fields.size();
  EXPECT_EQ(Proc(""), "|");
  EXPECT_EQ(ctx_->Current().fields.size(), before);
  EXPECT_EQ(ctx_->GetErrorCode(), 0);
}

TEST_F(FieldUpdate, ErrorsAreReportedAndNothingIsApplied) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"d10 x", "Invalid command - should be d|a|h format=[d10 x] i=[3] char= [ ]"},
      {"d10d", "d<tag> TAG is empty format=[d10d] i=[4]"},
      {"d10/", "Occurrence is empty format=[d10/] i=[4]"},
      {"a#x#", "a<field tag>#<string># - TAG is empty format=[a#x#] i=[1]"},
      {"a10##", "a<field tag>#<string># - <string> is empty format=[a10##] i=[5]"},
      {"h#1#x#", "h<field tag> <n> <string> - TAG is empty format=[h#1#x#] i=[1]"},
      {"h10##x#", "h<field tag> <n> <string> - <n> is empty format=[h10##x#] i=[4]"},
      {"h10#2##", "h<field tag> <n> <string> - value is empty format=[h10#2##] i=[7]"},
      {"d99999999999999999999", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto ctx = MakeR1Context();
    auto f = Format(std::make_unique<ProcFieldUpdate>(List(Lit(c.text)), "f", 1, 1), Lit("|"));
    const std::string out = ctx->Run(f.get());
    // The row without a message has a tag too large for 64 bits, which must leave the error code
    // at 0.
    if (!c.message) {
      EXPECT_EQ(ctx->GetErrorCode(), 0);
      continue;
    }
    // The marker is missing because the error ends the run before it.
    EXPECT_EQ(out, "");
    EXPECT_EQ(ctx->GetErrorCode(), 500);
    EXPECT_NE(ctx->GetErrorText().find(c.message), std::string::npos) << ctx->GetErrorText();
    EXPECT_EQ(ctx->Current().Occurrences(10), (Strings{"a", "", "b"}));
  }
}

TEST_F(FieldUpdate, AsStringExpressionItActsAndGivesNothing) {
  ProcFieldUpdate proc(List(Lit("a800#v#")), "f", 1, 1);
  // Preset so the test can see GetStrVal replace it with an empty result.
  std::string out = "stale";
  proc.GetStrVal(ctx_.get(), out);
  EXPECT_EQ(out, "");
  EXPECT_EQ(Occ(800), Strings{"v"});
}

}  // namespace
}  // namespace test
}  // namespace xpft
