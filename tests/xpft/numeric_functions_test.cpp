// Numeric functions: counts, positions, measures and tests of sub-format
// output, number statistics and record look-ups.

#include <gtest/gtest.h>

#include <clocale>
#include <memory>

#include "ast/NumericFunctions.h"
#include "testutil/Fixtures.h"
#include "testutil/TreeBuilder.h"

namespace xpft {
namespace test {
namespace {

// Builds numeric nodes by hand, without the parser, and evaluates them on the in-memory record R1.
// Eval takes ownership of a node, reads its value and checks that both state stacks are back at
// depth 0, so a node that leaves a saved state behind fails in whichever test uses it. Values
// needed during the passes of a repeatable group are printed by PrintNum instead, and NfncLr is
// called directly because it can return several numbers.
long double Eval(TestPftContext& ctx, std::unique_ptr<INumeric> node) {
  const long double v = node->GetNumVal(&ctx);
  EXPECT_EQ(ctx.StateDepth(), 0u);
  EXPECT_EQ(ctx.RepStateDepth(), 0u);
  return v;
}

// Prints a numeric node's value as an integer (for use inside groups).
class PrintNum : public ICommand {
 public:
  explicit PrintNum(std::unique_ptr<INumeric> n) : n_(std::move(n)) {}
  int GetType() const override { return kKindComment; }
  // The cast drops any fraction, and no separator is printed, so neighbouring numbers run
  // together.
  void DoCmd(IPftContext* ctx) override { ctx->Print(std::to_string(static_cast<long long>(n_->GetNumVal(ctx)))); }

 private:
  std::unique_ptr<INumeric> n_;
};

class NumericFunctions : public ::testing::Test {
 protected:
  // Character counts for Cyrillic text depend on a UTF-8 locale.
  void SetUp() override { std::setlocale(LC_ALL, "C.UTF-8"); }
  std::unique_ptr<TestPftContext> ctx_ = MakeR1Context();
};

// Numbers are picked out of surrounding text, so the x before 3.5 does no harm: 1, 2 and 3.5 sum
// to 6.5. Output without numbers gives 0 for all four functions, including the average, where the
// count to divide by is zero.
TEST_F(NumericFunctions, StatisticsOfNumbersInOutput) {
  struct Case {
    const char* text;
    long double avr, max, min, sum;
  } cases[] = {
      {"1, 2, x3.5", 6.5L / 3, 3.5, 1, 6.5},
      {"no numbers", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
      {"-4 7", 1.5, 7, -4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // 6.5/3 has no exact binary form, so the average is compared with a tolerance; the other
    // results are exact.
    EXPECT_NEAR(static_cast<double>(Eval(*ctx_, std::make_unique<NfncRavr>(List(Lit(c.text)), true))),
                static_cast<double>(c.avr), 1e-12);
    EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncRmax>(List(Lit(c.text)), true)), c.max);
    EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncRmin>(List(Lit(c.text)), false)), c.min);
    EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncRsum>(List(Lit(c.text)), false)), c.sum);
  }
  // A missing sub-format counts as empty output.
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncRsum>(nullptr, true)), 0);
  // An over-long digit run is skipped, not the end of the numbers.
  const std::string longRun = "1 " + std::string(80, '9') + " 2";
  // The 80 nines add nothing, and scanning goes on to the 2 behind them: 1+2 is 3.
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncRsum>(List(Lit(longRun)), true)), 3);
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncRmax>(List(Lit(longRun)), true)), 2);
}

// The sum works on printed output, not on stored occurrences. Printed without a separator, 12 and
// 34 merge into 1234; with a blank as the repeating literal they stay apart and give 46.
TEST_F(NumericFunctions, RsumFollowsHowOccurrencesPrint) {
  ctx_->Current().Add(700, "12").Add(700, "34");
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncRsum>(List(Mode('p'), V(700)), true)), 1234);
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncRsum>(
                            List(Mode('p'), V(700, {nullptr, nullptr, nullptr, nullptr, nullptr, Rep(" ")})), true)),
            46);
}

// Scanning does not move on when the first candidate fails: "+5 7" yields 0 rather than 7. Letters
// before a plain number are skipped, so xyz12pq gives 12.
TEST_F(NumericFunctions, ValTakesOnlyTheFirstCandidate) {
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncVal>(List(Lit("xyz12pq")))), 12);
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncVal>(List(Lit("-12.5e+3")))), 0);
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncVal>(List(Lit("3.5")))), 3.5);
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncVal>(List(Lit("+5 7")))), 0);
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncVal>(List())), 0);
}

// Positions start at 1 and count characters: b in "жabc" is at 3, although ж takes two bytes. Text
// that is not found gives 0, an empty search text gives -1, and case matters.
TEST_F(NumericFunctions, InstrCountsCharactersAndSkipsSecondFormatOnEmptyFirst) {
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncInstr>(List(Lit("abcabc")), List(Lit("ca")))), 3);
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncInstr>(List(Lit("жabc")), List(Lit("b")))), 3);
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncInstr>(List(Lit("abc")), List(Lit("x")))), 0);
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncInstr>(List(Lit("abc")), List())), -1);
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncInstr>(List(Lit("abc")), List(Lit("B")))), 0);
  // The second format assigns a variable: it must not run on an empty first.
  ctx_->SetNumVar(1, 0);
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncInstr>(List(), List(std::make_unique<NumVarAssign>(1, Num(5)), Lit("a")))),
            0);
  // The variable would be 5 if the second format had run.
  EXPECT_EQ(ctx_->GetNumVar(1), 0);
}

// The two Cyrillic letters take four bytes in UTF-8 but count as 2. The other two bytes do not
// form valid UTF-8 and count one each.
TEST_F(NumericFunctions, SizeCountsCharacters) {
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncSize>(List(Lit("да")))), 2);
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncSize>(List(Lit("\xE4\xE0")))), 2);  // CP1251 bytes
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncSize>(List())), 0);
}

// A class number tests the whole text. Class 3 takes digits only; 4 also allows leading blanks,
// even nothing but blanks, yet no trailing one; 5 adds fractions and exponents but refuses empty
// text. Class 1 takes letters and digits, 2 letters only, Cyrillic included. Numbers 0 and 6 give
// 0.
TEST_F(NumericFunctions, TypeClassesAndPatterns) {
  struct ClassCase {
    int cls;
    const char* text;
    int expected;
  } classes[] = {
      {3, "0123", 1}, {3, "12a", 0}, {4, " 42", 1},  {4, "42 ", 0}, {4, "4.2", 0}, {5, "4.2", 1},
      {4, "   ", 1},  {6, "x", 0},   {0, "x", 0},    {1, "ab1", 1}, {1, "a-1", 0}, {2, "жa", 1},
      {2, "a1", 0},   {5, "", 0},    {5, "1e5", 1},  {4, "1e5", 0}, {4, "x5", 0},
  };
  for (const ClassCase& c : classes) {
    SCOPED_TRACE(std::to_string(c.cls) + " " + c.text);
    EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncType>(Num(c.cls), List(Lit(c.text)))), c.expected);
  }
  struct PatternCase {
    const char* pattern;
    const char* text;
    int expected;
  } patterns[] = {
      {"99A", "12b", 1}, {"9A", "xb", 0}, {"AX9", "b?7", 1}, {"999", "12", 0}, {"a-x", "ж-!", 1}, {"ab", "aB", 0},
  };
  // In a pattern 9 stands for a digit, A for a letter and X for any character, with a and x
  // accepted in lower case. Other characters must match exactly, so "ab" refuses "aB", and the
  // lengths must agree, so "999" refuses "12".
  for (const PatternCase& c : patterns) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.text);
    EXPECT_EQ(
        Eval(*ctx_, std::make_unique<NfncType>(std::unique_ptr<IStringCommand>(Lit(c.pattern)), List(Lit(c.text)))),
        c.expected);
  }
}

// The four-argument constructor counts only the non-empty occurrences of field 10, 2 of 3, while
// the three-argument one counts all 3.
TEST_F(NumericFunctions, NoccCountsWholeFieldEvenInsideGroup) {
  // R1: 10 = a, "", b; 300 = ^aX^bY, ^aZ.
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncNocc>(std::make_unique<FieldSelect>(10), nullptr, nullptr, nullptr)), 2);
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncNocc>(std::make_unique<FieldSelect>(10), nullptr, nullptr)), 3);
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncNocc>(std::make_unique<FieldSelect>(300), nullptr, Sub('a'))), 2);
  ctx_->Current().Add(800, "^ax^ay").Add(800, "^az");
  // Subfields are counted, not occurrences: two in the first and one in the second make 3.
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncNocc>(std::make_unique<FieldSelect>(800), nullptr, Sub('a'))), 3);
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncNocc>(nullptr)), 0);

  // NOCC stays 2 on each pass because it ignores the group's current occurrence, while OCC rises
  // with the passes. The first pass prints X, 2, 1 and the semicolon, "X21;", and the last, with
  // no V20 left, prints "24;".
  auto f =
      Format(std::make_unique<RepGroup>(List(V(20),
                                             std::make_unique<PrintNum>(std::make_unique<NfncNocc>(
                                                 std::make_unique<FieldSelect>(10), nullptr, nullptr, nullptr)),
                                             std::make_unique<PrintNum>(std::make_unique<NfncOcc>(false)), Lit(";")),
                                        "f", 1, 1));
  // The group's last pass finds no occurrence and ends it.
  EXPECT_EQ(ctx_->Run(f.get()), "X21;Y22;Z23;24;");
}

// Outside a group OCC reports 1, and ARGN is 0 until arguments are set.
TEST_F(NumericFunctions, OccOutsideGroupTagAndArgn) {
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncOcc>(true)), 1);
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncArgn>()), 0);
  ArgList args{"a", "b"};
  ctx_->SetArgs(&args);
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncArgn>()), 2);
  // The list is local to this test while the context lives on in the fixture, so the pointer is
  // withdrawn before the list is destroyed.
  ctx_->SetArgs(nullptr);
}

// L asks the search for a single result, whereas NPST needs them all to count them. Without a
// database name the search goes to the context's own, books.
TEST_F(NumericFunctions, LookupsWindowTheSearchAndPickTheDatabase) {
  ctx_->App().searchResults["K=ABC"] = {5, 7, 9};
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncL>(List(Lit("K=ABC")), kQuerySearch)), 5);
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncNpst>(List(Lit("K=ABC")), "other", kQueryTerm)), 3);
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncL>(List(Lit("nothing")), kQueryTerm)), 0);
  EXPECT_EQ(Eval(*ctx_, std::make_unique<NfncL>(List(), kQueryTerm)), 0);
  // Four evaluations leave three searches because an empty term is answered with 0 without
  // searching. The assertion stops the test before the indexing below could run past the list.
  ASSERT_EQ(ctx_->App().searches.size(), 3u);
  EXPECT_EQ(ctx_->App().searches[0].db, "books");
  EXPECT_EQ(ctx_->App().searches[0].type, kQuerySearch);
  EXPECT_EQ(ctx_->App().searches[0].count, 1u);
  EXPECT_EQ(ctx_->App().searches[1].db, "other");
  EXPECT_EQ(ctx_->App().searches[1].count, kAllResults);

  // Bounds are inclusive and start at 1: 2..3 picks 7 and 9, and an end past the list is cut off.
  // A start below 1 returns the whole list whatever the end is, as -1..1 shows, and a start past
  // the last hit returns nothing.
  struct Window {
    int from, to;
    std::vector<long double> expected;
  } windows[] = {{2, 3, {7, 9}}, {4, 2, {}}, {0, 5, {5, 7, 9}}, {3, 9, {9}}, {-1, 1, {5, 7, 9}}};
  for (const Window& w : windows) {
    SCOPED_TRACE(std::to_string(w.from) + ".." + std::to_string(w.to));
    NfncLr lr(List(Lit("K=ABC")), std::unique_ptr<IStringCommand>(Lit("books")), Num(w.from), Num(w.to), kQuerySearch);
    std::vector<long double> out;
    lr.GetNumVals(ctx_.get(), out);
    EXPECT_EQ(out, w.expected);
    // Used as a single number, the node gives the first hit of its window, or 0 when the window is
    // empty.
    EXPECT_EQ(lr.GetNumVal(ctx_.get()), w.expected.empty() ? 0 : w.expected.front());
  }
  // Built without a database or bounds, the node returns the full result.
  NfncLr all(List(Lit("K=ABC")), nullptr, nullptr, kQuerySearch);
  std::vector<long double> out;
  all.GetNumVals(ctx_.get(), out);
  EXPECT_EQ(out, (std::vector<long double>{5, 7, 9}));
}

}  // namespace
}  // namespace test
}  // namespace xpft
