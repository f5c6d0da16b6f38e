// Parsing search expressions into steps, refusing malformed expressions and
// splitting prefixed full-text words off an expression.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Lists.h"
#include "expression_parser.h"

namespace {

using kavro_01::TStringList;

// A step as its operand lines joined by "/" and its code.
using Steps = std::vector<std::pair<std::string, int>>;

Steps Parse(const std::string& expr) {
  TStringList list;
  tokenizer::UnpackSearchExpression(expr, &list, 1);
  Steps out;
  for (int i = 0; i < list.GetCount(); ++i) {
    std::string text = list.Get(i);
    std::string shown;
    for (size_t p = 0; p < text.size(); ++p) {
      if (text.compare(p, 2, "\r\n") == 0) {
        shown += '/';
        ++p;
      } else {
        shown += text[p];
      }
    }
    out.emplace_back(shown, list.GetNumObject(i));
  }
  return out;
}

struct ParseCase {
  std::string expr;
  Steps steps;
};

TEST(SearchParser, GoldenTable) {
  const std::string dots11 = " " + std::string(11, '.') + " ";
  const std::vector<ParseCase> cases = {
      {"", {{"", 0}}},
      {"A", {{"A", 0}}},
      {" A ", {{" A ", 0}}},
      {"A + B", {{"A/B", 0}}},
      {"A+B", {{"A/B", 0}}},
      {"A + B * C", {{"B/C", 1}, {"A/#1", 0}}},
      {"A * B ^ C", {{"A/B", 1}, {"#1/C", 2}}},
      {"A ^ B ^ C", {{"A/B/C", 2}}},
      {"A * B * C", {{"A/B/C", 1}}},
      {"A . B . C", {{"A/B/C", 9}}},
      {"A .. B $ C", {{"A/B", 10}, {"#1/C", 19}}},
      {"A .......... B", {{"A/B", 18}}},
      {"A $$$$$$$$$$ B", {{"A/B", 28}}},
      {"A" + dots11 + "B", {{"A/B", -1}}},
      {"(A + B) * C", {{"A/B", 0}, {"#1/C", 1}}},
      {"C * (A + B)", {{"A/B", 0}, {"C/#1", 1}}},
      {"((A))", {{"A", 0}, {"#1", 0}, {"#2", 0}}},
      {"A (G) B (F) C", {{"B/C", 4}, {"A/#1", 3}}},
      {"A (G) B (G) C", {{"A/B/C", 3}}},
      {"\"A + (B)\"", {{"\"A + (B)\"", 0}}},
      {"\"X (G) Y\"", {{"\"X (G) Y\"", 0}}},
      {"A/(700,701) * B", {{"A/(700,701)/B", 1}}},
      {"A$ + B", {{"A$/B", 0}}},
      {"A $", {{"A $", 0}}},
      {"A $B", {{"A $B", 0}}},
      {"A.B + C", {{"A.B/C", 0}}},
      {"A) B", {{"A", 0}}},
      {"A + #1", {{"A/#1", 0}}},
      {"A + + B", {{"A//B", 0}}},
      {"+ A", {{"A", 0}}},
      {"A[...]B$ * C", {{"A[...]B$/C", 1}}},
      {"K=ЛЕС@ * A", {{"K=ЛЕС@/A", 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.expr), c.steps) << "expression: [" << c.expr << "]";
}

// Item k of the list (from 0) is step first + k, items already there included.
TEST(SearchParser, StepNumbersStartAtTheFirstNumber) {
  TStringList list;
  tokenizer::UnpackSearchExpression("(A + B) * C", &list, 5);
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_STREQ(list.Get(1), "#5\r\nC");
  list.Clear();
  list.Add("old");
  tokenizer::UnpackSearchExpression("(A + B) * C", &list, 5);
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_STREQ(list.Get(2), "#6\r\nC");
}

TEST(SearchParser, DeepNestingStaysInBounds) {
  std::string expr(300, '(');
  expr += "A";
  expr += std::string(300, ')');
  TStringList list;
  tokenizer::UnpackSearchExpression(expr, &list, 1);
  EXPECT_EQ(list.GetCount(), 301);
  EXPECT_STREQ(list.Get(300), "#300");
}

TEST(SearchParser, MarkerBytesInTheExpressionDoNotConfuseGroups) {
  std::string expr = "A\x01\x02 * (B + C)";
  const Steps steps = Parse(expr);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[1].first, std::string("A\x01\x02/#1"));
}

struct CheckCase {
  std::string expr;
  bool ok;
  int offset;  // checked when !ok: the byte where the trouble starts
};

void ExpectChecks(const std::vector<CheckCase>& cases) {
  for (const auto& c : cases) {
    tokenizer::ExpressionError error;
    EXPECT_EQ(tokenizer::CheckSearchExpression(c.expr, &error), c.ok) << "[" << c.expr << "]";
    if (!c.ok) {
      EXPECT_EQ(error.offset, c.offset) << "[" << c.expr << "] " << error.reason;
      EXPECT_FALSE(error.reason.empty());
    }
  }
}

TEST(SearchParser, MalformedExpressionsAreRefused) {
  std::string deep = std::string(101, '(') + "A" + std::string(101, ')');
  std::string fine = std::string(100, '(') + "A" + std::string(100, ')');
  const std::vector<CheckCase> cases = {
      {"A", true, 0},
      {"", true, 0},
      {"A + B * (C ^ D)", true, 0},
      {"A +", true, 0},       // an empty side of "+" stays
      {"+ A", true, 0},
      {"A + + B", true, 0},
      {"K=DELTA + ()", true, 0},  // so does an empty group beside "+"
      {"() + A", true, 0},
      {"A + (B + ())", true, 0},
      {"\"(A\" * B", true, 0},  // parentheses inside quotes
      {"A/(200) * B", true, 0},
      {"A (G) B . C", true, 0},
      {"A $", true, 0},
      {"A " + std::string(11, '.') + " B", true, 0},
      {fine, true, 0},
      {"(A + B", false, 0},
      {"A + B)", false, 5},
      {"A) B", false, 1},
      {"T=PERL * (T=PYTHON", false, 9},
      {"A + ((B * C)", false, 4},
      {"* A", false, 0},
      {"A *", false, 2},
      {"A * * B", false, 2},
      {"A ** B", false, 3},
      {"A * (())", false, 5},
      {"A * ()", false, 4},
      {"()", false, 0},
      {"A + () * B", false, 4},
      {"A * () + B", false, 4},
      {"(+ ())", false, 0},
      {"A (G)", false, 2},
      {"(F) A", false, 0},
      {"A . ", false, 2},
      {"A * (^ B)", false, 5},
      {deep, false, 100},
  };
  ExpectChecks(cases);
}

// Every binary operator written twice in a row, with nothing between, is
// refused at its second half; "+" with a blank between keeps an empty side.
TEST(SearchParser, DoubledOperatorsAreRefused) {
  for (const std::string op : {"+", "*", "^"}) {
    for (const std::string second : {"+", "*", "^"}) {
      const std::string expr = "T=PYTHON " + op + second + "T=PERL";
      tokenizer::ExpressionError error;
      EXPECT_FALSE(tokenizer::CheckSearchExpression(expr, &error)) << expr;
      EXPECT_EQ(error.offset, 10) << expr;
      EXPECT_EQ(error.reason, "doubled operator") << expr;
    }
  }
  const std::vector<CheckCase> cases = {
      {"T=PYTHON ++T=PERL", false, 10},
      {"A +++ B", false, 3},
      {"A * + B", false, 2},
      {"A + * B", false, 4},
      {"A (G) (G) B", false, 2},
      {"A (F)(G) B", false, 2},
      {"A . . B", false, 2},
      {"A $ $$ B", false, 2},
      {"A . $ B", false, 2},
      {"A (G) . B", false, 2},
      {"A + + B", true, 0},
      {"\"A ++ B\" + C", true, 0},  // inside quotes nothing is an operator
      {"A/(1,2) + B", true, 0},
  };
  ExpectChecks(cases);
}

// A qualifier is "/(" field tags separated by commas ")" at the end of its
// operand; anything else would be ignored by the term look-up.
TEST(SearchParser, QualifiersAndQuotesMustBeWellFormed) {
  const std::vector<CheckCase> cases = {
      {"T=PYTHON/(1)", true, 0},
      {"T=PYTHON/(1,200) * T=PERL", true, 0},
      {"T=PYTHON/(1, 200)", true, 0},
      {"\"T=MONTY PYTHON\"/(3)", true, 0},
      {"T=PYTH$/(1)", true, 0},
      {"Y=2000/(4)[...]Y=2010", true, 0},
      {"Y=2000[...]Y=2010/(4)", true, 0},
      {"(T=PYTHON/(1)) * T=PERL", true, 0},
      {"T=PYTHON/(1) + T=PERL", true, 0},
      {"T=PYTHON/(1) (G) T=PERL", true, 0},
      {"T=PYTHON/(1)*T=PERL", true, 0},
      {"T=PYTHON/(1) . T=PERL", true, 0},
      {"\"A/(x)\"", true, 0},  // inside quotes it is part of the term
      {"T=PYTHON/(", false, 8},
      {"/(x)", false, 0},
      {"/(1", false, 0},
      {"A/(200 * B", false, 1},
      {"T=PYTHON/()", false, 8},
      {"T=PYTHON/(1,)", false, 8},
      {"T=PYTHON/(1,,2)", false, 8},
      {"T=PYTHON/(200,X)", false, 8},
      {"T=PYTHON/(0)", false, 8},
      {"T=PYTHON/(-3)", false, 8},
      {"T=PYTHON/(1 )", false, 8},
      {"(T=PYTHON/(x)", false, 9},  // the first trouble from the left
      {"T=PYTHON/(1)$", false, 12},
      {"T=PYTHON/(1)X + B", false, 12},
      {"T=PYTHON/(1) X + B", false, 13},
      {"T=PYTHON/(1)/(2)", false, 12},
      {"T=PYTHON/(1)\"A\"", false, 12},
      {"T=PYTHON/(1) $", false, 13},
      {"T=PYTHON/(1) ", false, 12},         // a lone operand keeps its blanks
      {"(T=PYTHON/(1) ) * B", false, 13},
      {"\"T=PYTHON", false, 0},
      {"T=PYTHON * \"T=PERL", false, 11},
      {"\"A\" + \"B", false, 6},
      {"\"A\"\"", false, 3},
  };
  ExpectChecks(cases);
}

struct ConvertCase {
  std::string expr;
  bool ok;
  std::string fullText;
  std::string rest;
};

TEST(FullTextConversion, GoldenTable) {
  const std::vector<ConvertCase> cases = {
      {"K=A", true, "A", ""},
      {"K=A * B", true, "A", "B"},
      {"K=A * K=B * C", true, "A B", "C"},
      {"K=A . K=B", true, "A B", ""},
      {"K=A + B", false, "", ""},
      {"(K=A * K=B) + C", false, "", ""},
      {"(K=A + K=B) * K=C", true, "C", "(K=A + K=B)"},
      {"\"K=A\"/(200)", true, "A", ""},
      {"\"K=A B\" * C", true, "A B", "C"},
      {"K=A$/(200) * B", true, "A$", "B"},
      {"(K=A * B) * (K=C * D)", false, "", ""},
      {"A * B", false, "", ""},
      {"K=A ^ B", false, "", ""},
      {"(A + B) * K=C * D", true, "C", "(A + B) * D"},
      {"(A . B) * K=C", true, "C", "(A . B)"},
      {"K", false, "", ""},
  };
  for (const auto& c : cases) {
    TStringList steps;
    tokenizer::UnpackSearchExpression(c.expr, &steps, 1);
    std::string ft, rest;
    const bool ok = tokenizer::ConvertToFullText(&steps, "K=", ft, rest);
    EXPECT_EQ(ok, c.ok) << c.expr;
    if (ok && c.ok) {
      EXPECT_EQ(ft, c.fullText) << c.expr;
      EXPECT_EQ(rest, c.rest) << c.expr;
    }
  }
}

TEST(FullTextConversion, LeavesTheStepListUnchanged) {
  TStringList steps;
  tokenizer::UnpackSearchExpression("K=A * B", &steps, 1);
  std::string ft, rest;
  ASSERT_TRUE(tokenizer::ConvertToFullText(&steps, "K=", ft, rest));
  EXPECT_STREQ(steps.Get(0), "K=A\r\nB");
}

}  // namespace
