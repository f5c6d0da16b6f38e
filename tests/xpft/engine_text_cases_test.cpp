// The language's text cases run on the engine's context over a real
// database, with each record-cache option: the same bytes as the test
// context prints.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "XpftFormatter.h"
#include "XpftParser.h"
#include "app_context.h"
#include "testutil/EngineContext.h"
#include "testutil/Fixtures.h"
#include "testutil/TextCases.h"

namespace xpft {
namespace test {
namespace {

class EngineTextCases : public ::testing::TestWithParam<int> {
 protected:
  // Compiles and runs the case on a fresh context over record 123.
  void Expect(const TextCase& c, int loopLimit = app::kMaxCycleDefault) {
    XpftParser parser;
    parser.SetKavroCompatibility(true);
    std::shared_ptr<XpftFormatter> f = parser.format("", c.text);
    ASSERT_NE(f, nullptr) << c.text << ": " << parser.GetErrorDescription();
    auto ctx = MakeEngineR1Context(GetParam());
    ctx->App()->maxCycle = loopLimit;
    ctx->Clear();
    ctx->Start();
    f->GetCmdList()->DoCmd(ctx.get());
    std::string out;
    ctx->GetText(out);
    EXPECT_EQ(out, c.printed) << c.text;
    EXPECT_EQ(ctx->GetErrorCode(), c.code) << c.text << ": " << ctx->GetErrorText();
  }
  void ExpectAll(const std::vector<TextCase>& cases) {
    for (const TextCase& c : cases) Expect(c);
  }
  LogCapture log_;
};

TEST_P(EngineTextCases, Output) { ExpectAll(OutputCases()); }
TEST_P(EngineTextCases, Selection) { ExpectAll(SelectionCases()); }
TEST_P(EngineTextCases, ConditionsAndArithmetic) {
  ExpectAll(ConditionTextCases());
  ExpectAll(ArithmeticCases());
}
TEST_P(EngineTextCases, VariablesAndAssignments) { ExpectAll(VariableCases()); }
TEST_P(EngineTextCases, Control) {
  ExpectAll(ControlCases());
  Expect(LoopLimitCase(), 3);
}
TEST_P(EngineTextCases, NestedRuns) { ExpectAll(NestedCases()); }

INSTANTIATE_TEST_SUITE_P(RecordCache, EngineTextCases,
                         ::testing::Values(app::RecordCacheOpt::kNone, app::RecordCacheOpt::kLazy,
                                           app::RecordCacheOpt::kWhole));

}  // namespace
}  // namespace test
}  // namespace xpft
