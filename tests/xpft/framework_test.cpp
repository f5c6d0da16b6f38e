// The command list's statement flags and error state, runtime error
// reporting, argument capture, number finding, and node failures.

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "testutil/Fixtures.h"
#include "testutil/TreeBuilder.h"
#include "ast/Guards.h"

namespace xpft {
namespace test {
namespace {

// Checks the machinery the nodes share: how command lists stop, how errors are recorded and
// logged, how arguments are captured, how numbers are found in text, and how an exception ends a
// run. The command-list tests build a small tree by hand and run it on a fresh context, so a
// literal placed after a command shows whether the run went on. True() compares 1 with 1 through
// Neq, and the test of Break inside IF relies on that condition holding. The node classes near the
// end throw on purpose.
std::unique_ptr<IBoolean> True() { return std::make_unique<Neq>(Num(1), Num(1)); }

TEST(CommandListFlags, BreakOutsideGroupEndsTheWholeRun) {
  auto ctx = MakeR1Context();
  auto f = Format(Lit("a"), List(Lit("b"), std::make_unique<Break>(), Lit("c")), Lit("d"));
  EXPECT_EQ(ctx->Run(f.get()), "ab");
  // No group consumed the break, so the flag is still set after the run.
  EXPECT_TRUE(ctx->GetBreak());
}

TEST(CommandListFlags, BreakInGroupEndsGroupAfterPassAndTheRun) {
  auto ctx = MakeR1Context();
  // Field 20 has X, Y and Z, yet one pass runs: Break skips x, ends the group and, as it is not
  // inside an IF, also stops the "!" that follows.
  auto f = Format(std::make_unique<RepGroup>(List(V(20), Lit(";"), std::make_unique<Break>(), Lit("x")), "", 1, 1),
                  Lit("!"));
  EXPECT_EQ(ctx->Run(f.get()), "X;");
}

TEST(CommandListFlags, BreakInIfInGroupEndsOnlyBranchAndMakesPassLast) {
  auto ctx = MakeR1Context();
  auto f = Format(
      std::make_unique<RepGroup>(
          List(V(20), std::make_unique<IfThen>(True(), List(std::make_unique<Break>(), Lit("x"))), Lit(";")), "", 1, 1),
      Lit("!"));
  // Break skips x in the branch, but the pass still prints its ";" and becomes the last one. The
  // group clears the flag, so "!" prints.
  EXPECT_EQ(ctx->Run(f.get()), "X;!");
  EXPECT_FALSE(ctx->GetBreak());
}

TEST(CommandListFlags, ExitAndContinueOutsideWhileDoNothing) {
  auto ctx = MakeR1Context();
  auto f = Format(Lit("a"), std::make_unique<Exit>(), Lit("b"), std::make_unique<Continue>(), Lit("c"));
  EXPECT_EQ(ctx->Run(f.get()), "abc");
}

TEST(CommandListFlags, EmptyListDoesNothing) {
  auto ctx = MakeR1Context();
  auto f = Format();
  EXPECT_EQ(ctx->Run(f.get()), "");
}

TEST(CommandListErrors, ErrorStopsEveryEnclosingListButFailingCommandFinishes) {
  LogCapture log;
  auto ctx = MakeR1Context();
  // Division by zero reports code 62 and yields the dividend, 7, which the assignment still
  // stores; the error then keeps both x and y from printing.
  auto f = Format(List(std::make_unique<NumVarAssign>(1, std::make_unique<Ndiv>(Num(7), Num(0), "f", 2, 5)), Lit("x")),
                  Lit("y"));
  EXPECT_EQ(ctx->Run(f.get()), "");
  EXPECT_EQ(ctx->GetErrorCode(), 62);
  EXPECT_EQ(ctx->GetNumVar(1), 7);
  EXPECT_EQ(ctx->GetErrorText(), "f: division by zero at line 2, column 5");
}

TEST(LogError, LayoutAccumulationAndOneSinkLinePerMessage) {
  LogCapture log;
  auto ctx = MakeR1Context();
  // The prefix goes into the log record and not into the error text.
  ctx->App().prefix = "pre_";
  PftExpr::LogError(ctx.get(), "fmt", "first", 2, 3, 7);
  EXPECT_EQ(ctx->GetErrorText(), "fmt: first at line 2, column 3");
  // An empty source name leaves out the leading "fmt: " part, colon included.
  PftExpr::LogError(ctx.get(), "", "second", 4, 5, -9);
  EXPECT_EQ(ctx->GetErrorCode(), -9);  // the last code reported
  EXPECT_EQ(ctx->GetErrorText(), "fmt: first at line 2, column 3\r\nsecond at line 4, column 5");
  // The same message again in the same run: the text grows, the log does not.
  PftExpr::LogError(ctx.get(), "fmt", "first", 2, 3, 7);
  ASSERT_EQ(log.Lines().size(), 2u);
  EXPECT_EQ(log.Lines()[0].text, "fmt: first at line 2, column 3");
  EXPECT_EQ(log.Lines()[0].prefix, "pre_");
  EXPECT_EQ(log.Lines()[1].text, "second at line 4, column 5");
  EXPECT_EQ(log.Lines()[1].channel, LogChannel::kError);
  // A new run logs it again.
  ctx->Clear();
  PftExpr::LogError(ctx.get(), "fmt", "first", 2, 3, 7);
  EXPECT_EQ(log.Lines().size(), 3u);
}

TEST(LogError, LogLinesEscapeControlBytesAndAreCapped) {
  // The literal is split before c because \x7Fc would be read as one longer hex escape.
  EXPECT_EQ(EscapeLogLine("a\r\nb\x1B\x7F" "c"), "a\\x0D\\x0Ab\\x1B\\x7Fc");
  const std::string cyr = "д";  // two bytes
  std::string longText;
  while (longText.size() < 2 * kMaxLogLine) longText += cyr;
  // The one-byte x puts each two-byte letter at an odd offset, so a plain cut after an even number
  // of bytes would split a letter.
  std::string line = EscapeLogLine("x" + longText);
  // The three extra bytes are the dots, which are added on top of the cap.
  ASSERT_LE(line.size(), kMaxLogLine + 3);
  EXPECT_EQ(line.substr(line.size() - 3), "...");
  line.resize(line.size() - 3);
  // The cut never splits a character: what is left is whole letters.
  EXPECT_EQ((line.size() - 1) % 2, 0u);

  LogCapture log;
  auto ctx = MakeR1Context();
  PftExpr::LogError(ctx.get(), "", "bad\r\nforged line", 1, 1, 1);
  // With its line break escaped, the message stays on one log line and cannot pass for two.
  EXPECT_EQ(log.Texts(LogChannel::kError).at(0), "bad\\x0D\\x0Aforged line at line 1, column 1");
  // The error text handed to the caller is not escaped.
  EXPECT_EQ(ctx->GetErrorText(), "bad\r\nforged line at line 1, column 1");
}

TEST(GetArguments, SingleLiteralIsTakenAsWrittenEvenUnderUpperCase) {
  auto ctx = MakeR1Context();
  // This node is here to reach GetArguments and is never run itself.
  Comment any("");
  std::unique_ptr<CommandList> single(List(Lit("abc")));
  std::unique_ptr<CommandList> two(List(Lit("abc"), Lit("d")));
  std::unique_ptr<CommandList> field(List(V(20)));
  // Run is not called in this test, so the context is cleared and started by hand before printing.
  ctx->Clear();
  ctx->Start();
  ctx->SetIsUpperCase(true);
  ctx->Print("<");
  std::string out;
  any.GetArguments(ctx.get(), single.get(), out);
  EXPECT_EQ(out, "abc");
  any.GetArguments(ctx.get(), two.get(), out);
  EXPECT_EQ(out, "abcd");  // captured with upper case off
  ctx->SetModeType('h');
  any.GetArguments(ctx.get(), field.get(), out);
  EXPECT_EQ(out, "XYZ");
  EXPECT_TRUE(ctx->GetIsUpperCase());
  EXPECT_EQ(ctx->GetModeType(), 'h');  // the mode is not changed
  std::string text;
  ctx->GetText(text);
  EXPECT_EQ(text, "<");  // the caller's output is untouched
  // Depth 0 shows that each capture restored the state it had saved.
  EXPECT_EQ(ctx->StateDepth(), 0u);
}

TEST(NumberFinder, Candidates) {
  struct Case {
    std::string text;
    size_t from;
    std::string candidate;
    size_t end;
  };
  const std::string digits61(61, '7');
  const Case cases[] = {
      {"ab-12.5e+3x", 0, "-12.5e+3", 10},
      {"x-y5", 0, "-", 2},
      {digits61, 0, "", 51},
      {"abc", 0, "", 3},
      {"1 2", 1, "2", 3},
      {"--+7", 0, "--+7", 4},
      {"7E", 0, "7E", 2},
  };
  for (const Case& c : cases) {
    // The position goes in and comes out: in "x-y5" the lone minus at 1 is already a candidate,
    // and the scan stops at 2 without reaching the 5.
    size_t pos = c.from;
    // The junk must be replaced even when nothing is found, as in "abc". The 61 sevens also give
    // an empty candidate: the scan gives up on the long run and leaves the position at 51.
    std::string out = "junk";
    AbstractNumeric::FindNumericString(c.text, pos, out);
    EXPECT_EQ(out, c.candidate) << c.text;
    EXPECT_EQ(pos, c.end) << c.text;
  }
}

TEST(NumberFinder, CandidateValues) {
  struct Case {
    std::string text;
    bool ok;
    long double value;
  };
  const Case cases[] = {
      {"-12.5e+3", false, 0}, {"+5", false, 0}, {"1.2.3", true, 0}, {"", true, 0},
      {"-", true, 0},         {"-2.5", true, -2.5L}, {"42", true, 42},
  };
  for (const Case& c : cases) {
    // Starting from 99 shows that the value is written on failure too. Success does not mean a
    // number was read: "", "-" and "1.2.3" succeed with 0, while "+5" and the exponent form fail,
    // although the finder accepts such characters.
    long double v = 99;
    EXPECT_EQ(AbstractNumeric::ParseNumericString(c.text, v), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

// A node that fails half-way through a captured output.
template <class E>
class Throwing : public ICommand {
 public:
  int GetType() const override { return kKindComment; }
  void DoCmd(IPftContext* ctx) override {
    std::string out;
    // The capture and the group are scoped objects, so the throw unwinds both. The text printed
    // below goes to the local string and must not reach the run's output.
    CaptureInto capture(ctx, &out, true);
    TemporaryRepGroup group(ctx);
    ctx->Print("lost");
    throw E("boom");
  }
};

// Separate from Throwing because std::bad_alloc has no constructor that takes a message.
class ThrowingAlloc : public ICommand {
 public:
  int GetType() const override { return kKindComment; }
  void DoCmd(IPftContext* ctx) override {
    FreshOutput fresh(ctx);
    throw std::bad_alloc();
  }
};

TEST(NodeFailure, ExceptionEndsRunWithRuntimeErrorAndBalancedStacks) {
  LogCapture log;
  auto ctx = MakeR1Context();
  auto f = Format(Lit("a"), List(std::make_unique<Throwing<std::length_error>>(), Lit("b")), Lit("c"));
  EXPECT_EQ(ctx->Run(f.get()), "a");
  EXPECT_EQ(ctx->GetErrorCode(), kErrorLimit);
  EXPECT_NE(ctx->GetErrorText().find("internal error: boom"), std::string::npos);
  // The group opened by the failing node must be closed again, or later commands would run as if
  // inside it.
  EXPECT_FALSE(ctx->GetIsRepGroupContext());

  // The second tree runs on the same context, so state left behind by the first failure would show
  // up here.
  auto g = Format(Lit("a"), std::make_unique<ThrowingAlloc>(), Lit("c"));
  EXPECT_EQ(ctx->Run(g.get()), "a");
  EXPECT_EQ(ctx->GetErrorCode(), kErrorLimit);
  EXPECT_NE(ctx->GetErrorText().find("out of memory"), std::string::npos);
}

}  // namespace
}  // namespace test
}  // namespace xpft
