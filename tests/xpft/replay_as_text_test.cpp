// The behaviours first shown on hand-built trees (output, selection, values,
// variables, control, calls, nested runs), written as XPFT text: compiling
// the text must give a tree that prints the same.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "XpftFormatter.h"
#include "XpftParser.h"
#include "testutil/Fixtures.h"
#include "testutil/TextCases.h"

namespace xpft {
namespace test {
namespace {

std::shared_ptr<XpftFormatter> Compile(const std::string& text, std::string* description = nullptr) {
  XpftParser p;
  p.SetKavroCompatibility(true);
  auto f = p.format("", text);
  if (description) *description = p.GetErrorCode() ? p.GetErrorDescription() : "";
  return f;
}

using Case = TextCase;

class Replay : public ::testing::Test {
 protected:
  // R1 plus records 3 and 5 of books and record 1 of "other".
  std::unique_ptr<TestPftContext> NewContext() {
    auto ctx = MakeR1Context();
    TestDatabase& books = ctx->App().databases["books"];
    books.records[3].mfn = 3;
    books.records[3].Add(1, "c");
    books.records[5].mfn = 5;
    books.records[5].Add(1, "e");
    TestDatabase& other = ctx->App().databases["other"];
    other.records[1].mfn = 1;
    other.records[1].Add(1, "o1");
    return ctx;
  }
  void AddFormat(TestPftContext& ctx, const std::string& spec, const std::string& text) {
    std::string description;
    auto f = Compile(text, &description);
    ASSERT_NE(f, nullptr) << text << ": " << description;
    ctx.App().formats[spec] = f;
  }
  // Compiles and runs text on ctx; checks what it prints and its error code.
  void Expect(TestPftContext& ctx, const Case& c) {
    std::string description;
    auto f = Compile(c.text, &description);
    ASSERT_NE(f, nullptr) << c.text << ": " << description;
    EXPECT_EQ(ctx.Run(f->GetCmdList()), c.printed) << c.text;
    EXPECT_EQ(ctx.GetErrorCode(), c.code) << c.text << ": " << ctx.GetErrorText();
  }
  void ExpectAll(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      auto ctx = NewContext();
      Expect(*ctx, c);
    }
  }
  LogCapture log_;
};

TEST_F(Replay, Output) { ExpectAll(OutputCases()); }

TEST_F(Replay, Selection) { ExpectAll(SelectionCases()); }

TEST_F(Replay, ComparisonsAndArithmetic) {
  ExpectAll(ConditionTextCases());
  ExpectAll(ArithmeticCases());
}

TEST_F(Replay, VariablesAndAssignments) { ExpectAll(VariableCases()); }

TEST_F(Replay, Control) {
  ExpectAll(ControlCases());
  auto ctx = NewContext();
  ctx->App().loopLimit = 3;
  Expect(*ctx, LoopLimitCase());
  EXPECT_EQ(ctx->GetNumVar(2), 4);  // limit + 1 runs of the body
}

TEST_F(Replay, CallsOfFormatsAndFunctions) {
  auto ctx = NewContext();
  AddFormat(*ctx, "@inner", "'[',ARG(1),']'");
  AddFormat(*ctx, "@outer", "'[',ARG(1),',',ARG(2),']' @inner('3') '[',ARG(1),',',ARG(2),']'");
  AddFormat(*ctx, "@x", "'b' / 'c'");
  AddFormat(*ctx, "@bad", "E1:=1/0 'lost'");
  Expect(*ctx, {"'<' ARG(1) '>' @outer('1';V20) ARG(1)", "<>[1,XYZ][3][1,XYZ]"});
  EXPECT_EQ(ctx->GetArgs(), nullptr);
  Expect(*ctx, {"'a' / @x @missing 'd'", "a\rb\rcd"});
  Expect(*ctx, {"@bad 'after'", "", 62});

  ctx->App().extFunc = [](TestPftContext&, const std::string& name, const std::string& arg, std::string& result) {
    result = "[" + name + ":" + arg + "]";
    return true;
  };
  Expect(*ctx, {"MPU &uf('abc')", "[UF:ABC]"});
  Expect(*ctx, {"'a' TRACE('hi') MPU TRACE('up' / 'x') 'b'", "aB"});
  Expect(*ctx, {"SYSTEM(<text>echo a\r\nrm -rf x</text>)", ""});
  EXPECT_EQ(ctx->App().shellCommands, (std::vector<std::string>{"echo a"}));
}

TEST_F(Replay, NestedRuns) {
  ExpectAll(NestedCases());
  ExpectAll({
      {"'<' REF(3, V1) '>' V20", "<c>XYZ"},
      {"REF(77, V1)", ""},
      {"'a' NEWREC(PROC('a1#z#') V1) 'b' MFN", "azb0000000123"},
      {"(V20 FMT(V10) REF(3, V1) NEWREC('n') ';')", "Xabcn;Yabcn;Zabcn;abcn;"},
  });
}

// Errors inside nested runs end those runs only; the context keeps the
// first code it dropped so that the runtime can still report it.
TEST_F(Replay, FirstDiscardedCodeOfNestedRuns) {
  struct Discarded {
    const char* text;
    const char* printed;
    int discarded;
  } cases[] = {
      {"FMT(E1:=1/0 'lost') 'after'", "after", 62},
      {"FMT(C32001) FMT(E1:=1/0) 'after'", "after", 500},
      {"'<' REF(3, E1:=1/0 V1) '>' NEWREC(C32001)", "<>", 62},
      {"E1:=RSUM(E2:=1/0 '5') 'after'", "after", 62},
      {"FMT('x') REF(3, V1) E1:=NOCC(V20) E2:=RSUM('4') F(E1+E2,1,0)", "xc7", 0},
  };
  auto ctx = NewContext();
  for (const Discarded& c : cases) {
    Expect(*ctx, {c.text, c.printed});
    EXPECT_EQ(ctx->GetDiscardedErrorCode(), c.discarded) << c.text;
  }
  // The next run starts without one.
  Expect(*ctx, {"FMT(E1:=1/0) E1:=7/0", "", 62});
  EXPECT_EQ(ctx->GetDiscardedErrorCode(), 62);
  Expect(*ctx, {"'ok'", "ok"});
  EXPECT_EQ(ctx->GetDiscardedErrorCode(), 0);
}

}  // namespace
}  // namespace test
}  // namespace xpft
