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
    // GetArgs gives null when no format call is running, which is what separates "-" from a call
    // without arguments, printed as "[]".
    if (!args) {
      ctx->Print("-");
      return;
    }
    std::string text = "[";
    for (size_t i = 0; i < args->size(); ++i) text += (i ? "," : "") + (*args)[i];
    ctx->Print(text + "]");
  }
};

// The spec serves twice: as the key under which a call finds the format and as the name given to
// the formatter itself. The formatter takes over the tree.
void AddFormat(TestPftContext& ctx, const std::string& spec, std::unique_ptr<CommandList> root) {
  ctx.App().formats[spec] = std::make_shared<XpftFormatter>(std::move(root), spec);
}

// A call of spec with the given argument lists.
template <class... Args>
std::unique_ptr<ExtFmt> Call(const std::string& spec, Args&&... args) {
  // The lists are pushed one by one because a braced initializer would have to copy them, and a
  // unique_ptr cannot be copied. The comma fold keeps the arguments in the order written, and with
  // none the vector stays empty.
  std::vector<std::unique_ptr<CommandList>> lists;
  (lists.push_back(std::forward<Args>(args)), ...);
  return std::make_unique<ExtFmt>(spec, true, std::move(lists), "f", 1, 1);
}

TEST(ExtFmt, ArgumentsAreSeenAndRestoredAfterNestedCalls) {
  auto ctx = MakeR1Context();
  AddFormat(*ctx, "@inner", List(std::make_unique<PrintArgs>()));
  AddFormat(*ctx, "@outer",
            List(std::make_unique<PrintArgs>(), Call("@inner", List(Lit("3"))), std::make_unique<PrintArgs>()));
  // The nested call is the point: @outer prints its arguments, calls @inner with "3", then prints
  // its own arguments again. The second [1,XYZ] would come out as [3] if the inner call did not
  // put the outer list back.
  auto f =
      Format(std::make_unique<PrintArgs>(), Call("@outer", List(Lit("1")), List(V(20))), std::make_unique<PrintArgs>());
  EXPECT_EQ(ctx->Run(f.get()), "-[1,XYZ][3][1,XYZ]-");
  // Once the outermost call is over, the context must again look as it does outside any call, with
  // both the flag and the argument list cleared.
  EXPECT_FALSE(ctx->GetExtFmt());
  EXPECT_EQ(ctx->GetArgs(), nullptr);
}

TEST(ExtFmt, OutputJoinsTheCallersLinesAndMissingFormatPrintsNothing) {
  auto ctx = MakeR1Context();
  AddFormat(*ctx, "@x", List(Lit("b"), std::make_unique<NewLine>(), Lit("c")));
  auto f = Format(Lit("a"), std::make_unique<NewLine>(), Call("@x"), Call("@missing"), Lit("d"));
  EXPECT_EQ(ctx->Run(f.get()), "a\rb\rcd");
  // One line end is the caller's and one comes from @x. The count of 2 shows that a called format
  // advances the caller's line counter instead of keeping its own.
  EXPECT_EQ(ctx->GetLine(), 2);
  EXPECT_EQ(ctx->GetErrorCode(), 0);
}

TEST(ExtFmt, InnerErrorIsReportedAtTheCall) {
  LogCapture log;
  auto ctx = MakeR1Context();
  // The division carries its own position (bad, 2, 3), so the two parts of the error text below
  // can be told apart.
  AddFormat(*ctx, "@bad",
            List(std::make_unique<NumVarAssign>(1, std::make_unique<Ndiv>(Num(1), Num(0), "bad", 2, 3)), Lit("lost")));
  auto f = Format(Call("@bad"), Lit("after"));
  // An error inside the called format stops both levels: neither "lost" nor "after" is printed.
  EXPECT_EQ(ctx->Run(f.get()), "");
  // The caller keeps the inner code 62 and only adds its own message after the inner one,
  // separated by a line end.
  EXPECT_EQ(ctx->GetErrorCode(), 62);
  EXPECT_EQ(ctx->GetErrorText(),
            "bad: division by zero at line 2, column 3\r\nf: external format error: @bad at line 1, column 1");
}

TEST(ExtFmt, SelfCallStopsPastTheNestingLimit) {
  LogCapture log;
  auto ctx = MakeR1Context();
  // Each level prints its dot before it calls itself, so the number of dots equals the number of
  // levels that were entered.
  AddFormat(*ctx, "@self", List(Lit("."), Call("@self")));
  auto f = Format(Call("@self"));
  const std::string out = ctx->Run(f.get());
  // The call past the limit prints nothing, while the dots printed before it stay in the output.
  EXPECT_EQ(out, std::string(kMaxFormatNesting, '.'));
  EXPECT_EQ(ctx->GetErrorCode(), 57);
  // rfind with position 0 can match only at the very start, so this is a prefix check. Messages of
  // outer calls may follow in the text.
  EXPECT_EQ(ctx->GetErrorText().rfind("f: format nesting too deep at line 1, column 1", 0), 0u);
  // One log line per distinct message.
  EXPECT_EQ(log.Texts(LogChannel::kError).size(), 2u);
}

TEST(ExtFunc, ConstantArgumentIsPassedUnevaluated) {
  auto ctx = MakeR1Context();
  // The stub echoes the name and argument it receives, so the printed text shows what reached the
  // function.
  ctx->App().extFunc = [](TestPftContext&, const std::string& name, const std::string& arg, std::string& result) {
    result = "[" + name + ":" + arg + "]";
    return true;
  };
  auto f = Format(Mode('p', true), std::make_unique<ExtFunc>("&uf", List(Lit("abc")), "", 1, 1));
  // Upper-case mode acts on the printed result. The recorded argument below is still "abc", so the
  // literal did not pass through the mode on its way in.
  EXPECT_EQ(ctx->Run(f.get()), "[UF:ABC]");
  ASSERT_EQ(ctx->App().extCalls.size(), 1u);
  EXPECT_EQ(ctx->App().extCalls[0].name, "UF");
  EXPECT_EQ(ctx->App().extCalls[0].argument, "abc");
  // This argument holds a field and so has to be evaluated. It yields "XYZ" and a line end, and
  // the function sees only "XYZ".
  auto g = Format(std::make_unique<ExtFunc>("&Uf", List(V(20), Lit("\r\n")), "", 1, 1));
  EXPECT_EQ(ctx->Run(g.get()), "[UF:XYZ]");  // trailing line ends removed
  ExtFunc node("&x", List(Lit("q")), "", 1, 1);
  std::string value;
  ctx->Clear();
  // Here the node is asked for its value directly, without a format around it. The lower-case q
  // shows that no upper-case mode is on, so the X comes from the node, which drops the & and
  // upper-cases the name.
  node.GetStrVal(ctx.get(), value);
  EXPECT_EQ(value, "[X:q]");
}

TEST(ExtFunc, ResultIsDisplayConvertedOutsideProofMode) {
  auto ctx = MakeR1Context();
  ctx->App().extFunc = [](TestPftContext&, const std::string&, const std::string&, std::string& result) {
    result = "^aP^bQ";
    return true;
  };
  auto h = Format(Mode('h'), std::make_unique<ExtFunc>("&f", List(Lit("a")), "", 1, 1));
  EXPECT_EQ(ctx->Run(h.get()), "P, Q");
  // No mode is set in this format, and the subfield marks come out raw. The 'h' of the previous
  // run therefore does not carry over into this one.
  auto p = Format(std::make_unique<ExtFunc>("&f", List(Lit("a")), "", 1, 1));
  EXPECT_EQ(ctx->Run(p.get()), "^aP^bQ");
  // With a null argument list nothing is printed, although the stub would supply text for any
  // call.
  auto none = Format(std::make_unique<ExtFunc>("&f", nullptr, "", 1, 1));
  EXPECT_EQ(ctx->Run(none.get()), "");
}

TEST(ExtFunc, FailureIsReported) {
  LogCapture log;
  auto ctx = MakeR1Context();
  ctx->App().extFunc = [](TestPftContext& c, const std::string&, const std::string&, std::string&) {
    // The stub returns true and still counts as failed: the node has to look at the context's
    // error code, not just at the return value.
    c.SetErrorCode(-5);
    return true;
  };
  auto f = Format(std::make_unique<ExtFunc>("&uf", List(Lit("abc")), "fm", 3, 4), Lit("after"));
  EXPECT_EQ(ctx->Run(f.get()), "");
  EXPECT_EQ(ctx->GetErrorCode(), -5);
  EXPECT_EQ(ctx->GetErrorText(), "fm: external function error: UF abc at line 3, column 4");
}

TEST(Trace, WritesTheTraceLogOnly) {
  LogCapture log;
  auto ctx = MakeR1Context();
  auto f =
      Format(Lit("a"), std::make_unique<Trace>(List(Lit("hi")), "", 1, 1), std::make_unique<Trace>(nullptr, "", 2, 3),
             Mode('p', true),
             std::make_unique<Trace>(List(Lit("up"), std::make_unique<NewLine>(), Lit("x")), "fmt", 4, 5), Lit("b"));
  // None of the three traces adds to the output. Only the two literals do, the second one
  // upper-cased by the mode set between them.
  EXPECT_EQ(ctx->Run(f.get()), "aB");
  EXPECT_EQ(ctx->GetErrorCode(), 0);
  const auto lines = log.Texts(LogChannel::kTrace);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "hi at line 1, column 1");
  // A trace without commands still writes its line, with empty text before the position.
  EXPECT_EQ(lines[1], " at line 2, column 3");
  // The line end inside the text is written as \x0D, which keeps one trace on one log line. The
  // mode applies to traced text too.
  EXPECT_EQ(lines[2], "fmt: UP\\x0DX at line 4, column 5");
}

TEST(SystemCmd, OnlyTheFirstLineIsRun) {
  auto ctx = MakeR1Context();
  auto f = Format(std::make_unique<SystemCmd>(List(Lit("echo a\r\nrm -rf x"))),
                  std::make_unique<SystemCmd>(List(Lit("\nls"))), std::make_unique<SystemCmd>(List()),
                  std::make_unique<SystemCmd>(nullptr));
  ctx->Run(f.get());
  // Four commands give two shell calls. The text that begins with a line end has an empty first
  // line and is still passed on as "", while an empty or null list never reaches the shell.
  EXPECT_EQ(ctx->App().shellCommands, (std::vector<std::string>{"echo a", ""}));
  auto up = Format(std::make_unique<SystemCmd>(List(Lit("cat ../x"))));
  ctx->Run(up.get());
  // The command with ../ in it ends with -500 before the shell is called, so the count below stays
  // at 2.
  EXPECT_EQ(ctx->GetErrorCode(), -500);
  EXPECT_EQ(ctx->App().shellCommands.size(), 2u);
}

}  // namespace
}  // namespace test
}  // namespace xpft
