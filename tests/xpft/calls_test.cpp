// Calls of other formats and external functions, TRACE and SYSTEM.

#include <gtest/gtest.h>

#include "testutil/Fixtures.h"
#include "testutil/TreeBuilder.h"

namespace xpft {
namespace test {
namespace {

// Prints the arguments of the current format call as [a,b], or - outside.
class PrintArgs : public ICommand {
 public:
  int GetType() const override { return kKindComment; }
  void DoCmd(IPftContext* ctx) override {
    const ArgList* args = ctx->GetArgs();
    if (!args) {
      ctx->Print("-");
      return;
    }
    std::string text = "[";
    for (size_t i = 0; i < args->size(); ++i) text += (i ? "," : "") + (*args)[i];
    ctx->Print(text + "]");
  }
};

void AddFormat(TestPftContext& ctx, const std::string& spec, CommandList* root) {
  ctx.App().formats[spec] = std::make_shared<XpftFormatter>(root, spec);
}

ExtFmt* Call(const std::string& spec, std::vector<CommandList*> args = {}) {
  return new ExtFmt(spec, true, std::move(args), "f", 1, 1);
}

TEST(ExtFmt, ArgumentsAreSeenAndRestoredAfterNestedCalls) {
  auto ctx = MakeR1Context();
  AddFormat(*ctx, "@inner", List({new PrintArgs}));
  AddFormat(*ctx, "@outer", List({new PrintArgs, Call("@inner", {List({Lit("3")})}), new PrintArgs}));
  auto f = Format({new PrintArgs, Call("@outer", {List({Lit("1")}), List({V(20)})}), new PrintArgs});
  EXPECT_EQ(ctx->Run(f.get()), "-[1,XYZ][3][1,XYZ]-");
  EXPECT_FALSE(ctx->GetExtFmt());
  EXPECT_EQ(ctx->GetArgs(), nullptr);
}

TEST(ExtFmt, OutputJoinsTheCallersLinesAndMissingFormatPrintsNothing) {
  auto ctx = MakeR1Context();
  AddFormat(*ctx, "@x", List({Lit("b"), new NewLine, Lit("c")}));
  auto f = Format({Lit("a"), new NewLine, Call("@x"), Call("@missing"), Lit("d")});
  EXPECT_EQ(ctx->Run(f.get()), "a\rb\rcd");
  EXPECT_EQ(ctx->GetLine(), 2);
  EXPECT_EQ(ctx->GetErrorCode(), 0);
}

TEST(ExtFmt, InnerErrorIsReportedAtTheCall) {
  LogCapture log;
  auto ctx = MakeR1Context();
  AddFormat(*ctx, "@bad", List({new NumVarAssign(1, new Ndiv(Num(1), Num(0), "bad", 2, 3)), Lit("lost")}));
  auto f = Format({Call("@bad"), Lit("after")});
  EXPECT_EQ(ctx->Run(f.get()), "");
  EXPECT_EQ(ctx->GetErrorCode(), 62);
  EXPECT_EQ(ctx->GetErrorText(),
            "bad: division by zero at line 2, column 3\r\nf: external format error: @bad at line 1, column 1");
}

TEST(ExtFmt, SelfCallStopsPastTheNestingLimit) {
  LogCapture log;
  auto ctx = MakeR1Context();
  AddFormat(*ctx, "@self", List({Lit("."), Call("@self")}));
  auto f = Format({Call("@self")});
  const std::string out = ctx->Run(f.get());
  EXPECT_EQ(out, std::string(kMaxFormatNesting, '.'));
  EXPECT_EQ(ctx->GetErrorCode(), 57);
  EXPECT_EQ(ctx->GetErrorText().rfind("f: format nesting too deep at line 1, column 1", 0), 0u);
  // One log line per distinct message.
  EXPECT_EQ(log.Texts(LogChannel::kError).size(), 2u);
}

TEST(ExtFunc, ConstantArgumentIsPassedUnevaluated) {
  auto ctx = MakeR1Context();
  ctx->App().extFunc = [](TestPftContext&, const std::string& name, const std::string& arg, std::string& result) {
    result = "[" + name + ":" + arg + "]";
    return true;
  };
  auto f = Format({Mode('p', true), new ExtFunc("&uf", List({Lit("abc")}), "", 1, 1)});
  EXPECT_EQ(ctx->Run(f.get()), "[UF:ABC]");
  ASSERT_EQ(ctx->App().extCalls.size(), 1u);
  EXPECT_EQ(ctx->App().extCalls[0].name, "UF");
  EXPECT_EQ(ctx->App().extCalls[0].argument, "abc");
  auto g = Format({new ExtFunc("&Uf", List({V(20), Lit("\r\n")}), "", 1, 1)});
  EXPECT_EQ(ctx->Run(g.get()), "[UF:XYZ]");  // trailing line ends removed
  ExtFunc node("&x", List({Lit("q")}), "", 1, 1);
  std::string value;
  ctx->Clear();
  node.GetStrVal(ctx.get(), value);
  EXPECT_EQ(value, "[X:q]");
}

TEST(ExtFunc, ResultIsDisplayConvertedOutsideProofMode) {
  auto ctx = MakeR1Context();
  ctx->App().extFunc = [](TestPftContext&, const std::string&, const std::string&, std::string& result) {
    result = "^aP^bQ";
    return true;
  };
  auto h = Format({Mode('h'), new ExtFunc("&f", List({Lit("a")}), "", 1, 1)});
  EXPECT_EQ(ctx->Run(h.get()), "P, Q");
  auto p = Format({new ExtFunc("&f", List({Lit("a")}), "", 1, 1)});
  EXPECT_EQ(ctx->Run(p.get()), "^aP^bQ");
  auto none = Format({new ExtFunc("&f", nullptr, "", 1, 1)});
  EXPECT_EQ(ctx->Run(none.get()), "");
}

TEST(ExtFunc, FailureIsReported) {
  LogCapture log;
  auto ctx = MakeR1Context();
  ctx->App().extFunc = [](TestPftContext& c, const std::string&, const std::string&, std::string&) {
    c.SetErrorCode(-5);
    return true;
  };
  auto f = Format({new ExtFunc("&uf", List({Lit("abc")}), "fm", 3, 4), Lit("after")});
  EXPECT_EQ(ctx->Run(f.get()), "");
  EXPECT_EQ(ctx->GetErrorCode(), -5);
  EXPECT_EQ(ctx->GetErrorText(), "fm: external function error: UF abc at line 3, column 4");
}

TEST(Trace, WritesTheTraceLogOnly) {
  LogCapture log;
  auto ctx = MakeR1Context();
  auto f = Format({Lit("a"), new Trace(List({Lit("hi")}), "", 1, 1), new Trace(nullptr, "", 2, 3),
                   Mode('p', true), new Trace(List({Lit("up"), new NewLine, Lit("x")}), "fmt", 4, 5), Lit("b")});
  EXPECT_EQ(ctx->Run(f.get()), "aB");
  EXPECT_EQ(ctx->GetErrorCode(), 0);
  const auto lines = log.Texts(LogChannel::kTrace);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "hi at line 1, column 1");
  EXPECT_EQ(lines[1], " at line 2, column 3");
  EXPECT_EQ(lines[2], "fmt: UP\\x0DX at line 4, column 5");
}

TEST(SystemCmd, OnlyTheFirstLineIsRun) {
  auto ctx = MakeR1Context();
  auto f = Format({new SystemCmd(List({Lit("echo a\r\nrm -rf x")})), new SystemCmd(List({Lit("\nls")})),
                   new SystemCmd(List({})), new SystemCmd(nullptr)});
  ctx->Run(f.get());
  EXPECT_EQ(ctx->App().shellCommands, (std::vector<std::string>{"echo a", ""}));
  auto up = Format({new SystemCmd(List({Lit("cat ../x")}))});
  ctx->Run(up.get());
  EXPECT_EQ(ctx->GetErrorCode(), -500);
  EXPECT_EQ(ctx->App().shellCommands.size(), 2u);
}

}  // namespace
}  // namespace test
}  // namespace xpft
