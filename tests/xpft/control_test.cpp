// IF, WHILE, SELECT, repeatable groups and their flags and limits.

#include <gtest/gtest.h>

#include "testutil/Fixtures.h"
#include "testutil/TreeBuilder.h"

namespace xpft {
namespace test {
namespace {

// Prints numeric variable n as an integer (the number functions that would
// do this in a format are built elsewhere).
class PrintE : public ICommand {
 public:
  explicit PrintE(int n) : n_(n) {}
  int GetType() const override { return kKindComment; }
  void DoCmd(IPftContext* ctx) override { ctx->Print(std::to_string(static_cast<long long>(ctx->GetNumVar(n_)))); }

 private:
  int n_;
};

// Builds En := En + 1. These helpers make new nodes on each call because a node belongs to a
// single parent through its unique_ptr and cannot be shared between trees.
std::unique_ptr<ICommand> Inc(int n) {
  return std::make_unique<NumVarAssign>(n, std::make_unique<Nplus>(std::make_unique<NVar>(n), Num(1)));
}
std::unique_ptr<IBoolean> ELess(int n, int limit) {
  return std::make_unique<Nlt>(std::make_unique<NVar>(n), Num(limit));
}
// Neq is true when both sides are equal, whatever its name suggests. The tests below also use
// Neq(1, 1) as a condition that always holds.
std::unique_ptr<IBoolean> EIs(int n, int value) { return std::make_unique<Neq>(std::make_unique<NVar>(n), Num(value)); }

TEST(While, LoopExitAndContinue) {
  auto ctx = MakeR1Context();
  auto counting = Format(std::make_unique<NumVarAssign>(1, Num(0)),
                         std::make_unique<While>(ELess(1, 3), List(Inc(1), std::make_unique<PrintE>(1)), "", 1, 1));
  // The body counts before it prints: the passes print 1, 2 and 3, and then 3 < 3 ends the loop.
  EXPECT_EQ(ctx->Run(counting.get()), "123");
  auto exiting = Format(
      std::make_unique<NumVarAssign>(1, Num(0)),
      std::make_unique<While>(ELess(1, 5),
                              List(Inc(1), std::make_unique<IfThen>(
                                               EIs(1, 3), List(std::make_unique<PrintE>(1), std::make_unique<Exit>()))),
                              "", 1, 1),
      Lit("!"));
  // Exit is nested in an IF but ends the whole loop, on the pass where E1 is 3. It ends only the
  // loop, so the "!" after it still prints.
  EXPECT_EQ(ctx->Run(exiting.get()), "3!");
  // The increment has to stand before the Continue. After it, E1 would stay at 3 and the loop
  // would run into its limit.
  auto continuing = Format(
      std::make_unique<NumVarAssign>(1, Num(0)),
      std::make_unique<While>(ELess(1, 5),
                              List(Inc(1), std::make_unique<IfThen>(EIs(1, 3), List(std::make_unique<Continue>())),
                                   std::make_unique<PrintE>(1)),
                              "", 1, 1));
  EXPECT_EQ(ctx->Run(continuing.get()), "1245");
  // All three flags must be down again after the loops, or commands that follow would behave as if
  // they were still inside one.
  EXPECT_FALSE(ctx->GetWhile());
  EXPECT_FALSE(ctx->GetExit());
  EXPECT_FALSE(ctx->GetContinue());
  EXPECT_EQ(ctx->GetErrorCode(), 0);
}

TEST(While, LimitEndsAnEndlessLoop) {
  LogCapture log;
  auto ctx = MakeR1Context();
  ctx->App().loopLimit = 3;
  // The body counts its passes in E2, since the condition itself never changes.
  auto endless =
      Format(std::make_unique<While>(std::make_unique<Neq>(Num(1), Num(1)), List(Inc(2)), "fmt", 4, 2), Lit("after"));
  EXPECT_EQ(ctx->Run(endless.get()), "");
  EXPECT_EQ(ctx->GetNumVar(2), 4);  // limit + 1 runs of the body
  EXPECT_EQ(ctx->GetErrorCode(), 57);
  EXPECT_EQ(ctx->GetErrorText(), "fmt: infinite loop detected at line 4, column 2");
  // Exactly limit runs end normally.
  auto exact =
      Format(std::make_unique<NumVarAssign>(1, Num(0)), std::make_unique<While>(ELess(1, 3), List(Inc(1)), "", 1, 1));
  // E1 goes from 0 to 3 in exactly three passes, which the limit of 3 allows. The code of 0 also
  // shows that the error of the previous run is not carried over.
  ctx->Run(exact.get());
  EXPECT_EQ(ctx->GetErrorCode(), 0);
  // A false condition runs nothing and leaves the while flag as it was.
  auto never = Format(std::make_unique<While>(ELess(1, 0), List(Lit("x")), "", 1, 1));
  EXPECT_EQ(ctx->Run(never.get()), "");
}

// The condition always holds, so a loop that ignored the error of its body would go on to the
// limit and report 57. The 62 of the division shows that it stops at once and keeps the first
// code.
TEST(While, BodyErrorEndsTheLoopWithItsOwnCode) {
  auto ctx = MakeR1Context();
  auto f = Format(std::make_unique<While>(
      std::make_unique<Neq>(Num(1), Num(1)),
      List(std::make_unique<NumVarAssign>(1, std::make_unique<Ndiv>(Num(1), Num(0), "", 1, 1))), "", 1, 1));
  ctx->Run(f.get());
  EXPECT_EQ(ctx->GetErrorCode(), 62);
}

TEST(If, BranchesAndFlag) {
  auto ctx = MakeR1Context();
  // E9 is never assigned and reads as 0, so the comparison with 1 is false and the one with 0 is
  // true. A missing ELSE list is allowed and prints nothing.
  auto f = Format(std::make_unique<IfThen>(EIs(9, 1), List(Lit("no"))),
                  std::make_unique<IfThenElse>(EIs(9, 0), List(Lit("yes")), nullptr),
                  std::make_unique<IfThenElse>(EIs(9, 1), List(Lit("no")), List(Lit("else"))),
                  std::make_unique<IfThenElse>(EIs(9, 1), List(Lit("no")), nullptr));
  EXPECT_EQ(ctx->Run(f.get()), "yeselse");
  EXPECT_FALSE(ctx->GetIfThenElse());
}

TEST(RepGroup, PassesOverAField) {
  auto ctx = MakeR1Context();
  // The group learns that the field is used up only from a pass that finds nothing. Three
  // occurrences therefore take four passes, and the literal is printed in the last one too.
  auto f = Format(std::make_unique<RepGroup>(List(V(20), Lit("; ")), "", 1, 1));
  EXPECT_EQ(ctx->Run(f.get()), "X; Y; Z; ; ");  // a pass past the last occurrence runs
  // The first pass always runs, even for an absent field, which is why one "-" appears.
  auto empty = Format(std::make_unique<RepGroup>(List(V(99), Lit("-")), "", 1, 1), Lit("!"));
  EXPECT_EQ(ctx->Run(empty.get()), "-!");
}

TEST(RepGroup, LimitStopsAGroupThatAlwaysHasMore) {
  auto ctx = MakeR1Context();
  ctx->App().loopLimit = 3;
  int calls = 0;
  // The function returns text on every pass, so no pass comes up empty and only the limit can end
  // the group.
  ctx->App().extFunc = [&calls](TestPftContext&, const std::string&, const std::string&, std::string& result) {
    ++calls;
    result = "x";
    return true;
  };
  auto f =
      Format(std::make_unique<RepGroup>(List(std::make_unique<ExtFunc>("&f", List(Lit("a")), "", 1, 1)), "g", 2, 3));
  EXPECT_EQ(ctx->Run(f.get()), "xxxx");
  // As with WHILE, the limit of 3 is noticed after one more pass, the fourth. What the passes
  // printed stays in the output.
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(ctx->GetErrorCode(), 57);
  EXPECT_EQ(ctx->GetErrorText(), "g: infinite repeatable group detected at line 2, column 3");
}

TEST(RepGroup, NestedGroupIsAnError) {
  auto ctx = MakeR1Context();
  auto f = Format(std::make_unique<RepGroup>(List(std::make_unique<RepGroup>(List(V(20)), "", 5, 6)), "", 1, 1));
  EXPECT_EQ(ctx->Run(f.get()), "");
  EXPECT_EQ(ctx->GetErrorCode(), 2);
  EXPECT_EQ(ctx->GetErrorText(), "nested repeatable group not allowed at line 5, column 6");
}

TEST(Select, StringCasesMatchBytesNumericCasesMatchValues) {
  auto ctx = MakeR1Context();
  // A new format is built for each value because the cases own their nodes and are moved into the
  // Select.
  auto strings = [](const std::string& value) {
    std::vector<Select::StringCase> cases;
    cases.emplace_back(Lit("a"), List(Lit("lower")));
    cases.emplace_back(Lit("A"), List(Lit("upper")));
    cases.emplace_back(Lit("B"), nullptr);
    return Format(std::make_unique<Select>(Lit(value), std::move(cases), List(Lit("else"))));
  };
  // The case "a" is tried with "A" and must not match, so letter case counts. In the next check "a
  // " fails to match "a", so trailing spaces count as well.
  EXPECT_EQ(ctx->Run(strings("A").get()), "upper");
  EXPECT_EQ(ctx->Run(strings("a ").get()), "else");
  EXPECT_EQ(ctx->Run(strings("B").get()), "else");  // a match without commands
  std::vector<Select::NumericCase> numbers;
  numbers.emplace_back(Num(1), List(Lit("one")));
  // The selector is computed as 1 + 1 and matches 2.0 by value.
  numbers.emplace_back(Num(2.0L), List(Lit("two")));
  auto numeric = Format(std::make_unique<Select>(std::make_unique<Nplus>(Num(1), Num(1)), std::move(numbers), nullptr));
  EXPECT_EQ(ctx->Run(numeric.get()), "two");
  std::vector<Select::StringCase> none;
  none.emplace_back(Lit("z"), List(Lit("z")));
  // With no match and no ELSECASE list, the command prints nothing.
  auto nothing = Format(std::make_unique<Select>(Lit("q"), std::move(none), nullptr));
  EXPECT_EQ(ctx->Run(nothing.get()), "");
}

}  // namespace
}  // namespace test
}  // namespace xpft
