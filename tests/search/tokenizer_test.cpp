// Parsing search expressions into steps, the check of an expression to be
// evaluated (the few refusals, the warnings) and splitting prefixed
// full-text words off an expression.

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
      {"A++B", {{"A/B", 0}}},
      {"K=C++", {{"K=C/", 0}}},
      {"+ A", {{"A", 0}}},
      // A qualifier's parentheses open no group, but a "+" in it still splits.
      {"A/(1+2) * B", {{"2)/B", 1}, {"A/(1/#1", 0}}},
      {"A/(+210)", {{"A/(/210)", 0}}},
      {"A[...]B$ * C", {{"A[...]B$/C", 1}}},
      {"K=ЛЕС@ * A", {{"K=ЛЕС@/A", 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.expr), c.steps) << "expression: [" << c.expr << "]";
}

// The grouping scan: which "(" and ")" open and close groups, what a
// closed group leaves in its parent, and what follows a ")" that closes the
// top level.
TEST(SearchParser, GroupingRules) {
  const std::vector<ParseCase> cases = {
      // Groups: deepest first, a level's groups in the order they opened.
      {"((A + B) * C) ^ D", {{"A/B", 0}, {"#1/C", 1}, {"#2/D", 2}}},
      {"(A) + (B ^ C)", {{"A", 0}, {"B/C", 2}, {"#1/#2", 0}}},
      {"(A * (B + C)) + (D)", {{"B/C", 0}, {"A/#1", 1}, {"D", 0}, {"#2/#3", 0}}},
      // "(F)" and "(G)" are operators, written with or without blanks.
      {"(A (F) B) (G) C", {{"A/B", 4}, {"#1/C", 3}}},
      {"A(F)B(G)C", {{"A/B", 4}, {"#1/C", 3}}},
      // A qualifier is copied through its ")" as it stands, without
      // interpretation; unclosed, to the end.
      {"A/((B) * C", {{"A/((B)/C", 1}}},
      {"A/(700 * B", {{"A/(700/B", 1}}},
      // Inside quotes parentheses are text.
      {"\"(A\" * (B)", {{"B", 0}, {"\"(A\"/#1", 1}}},
      {"\"A)\" + B", {{"\"A)\"/B", 0}}},
      // A ")" that closes the top level: what follows is dropped up to a "("
      // that opens a new top-level text, whose steps come after (and whose
      // last step is the answer). A "(" of a qualifier or inside quotes
      // opens nothing there either.
      {"A) B", {{"A", 0}}},
      {"A)/(200)", {{"A", 0}}},
      {"A) /(200) * B", {{"A", 0}}},
      {"A)\"(", {{"A", 0}}},
      {"A) \"(B)\" C", {{"A", 0}}},
      {"A) \"x(\" (B + C)", {{"A", 0}, {"B/C", 0}}},
      {"A)/(x)(B)", {{"A", 0}, {"B", 0}}},
      {"A) (F) B", {{"A", 0}}},
      {"A) ) (B", {{"A", 0}, {"B", 0}}},
      {"A)(B))(C", {{"A", 0}, {"B", 0}, {"C", 0}}},
      {"(A) + B) (C * (D))", {{"A", 0}, {"D", 0}, {"#1/B", 0}, {"C/#2", 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.expr), c.steps) << "expression: [" << c.expr << "]";
}

// Long expressions parse in one pass: a chain of ")(" after a term (the
// first ")" closes the top level, each "(" opens a new top-level text that
// the next ")" closes) and a long run
// of dots that holds no operator.
TEST(SearchParser, LongChainsGiveTheirSteps) {
  const int n = 200000;
  std::string chain = "ALPHA";
  for (int i = 0; i < n; ++i) chain += ")(";
  TStringList list;
  tokenizer::UnpackSearchExpression(chain, &list, 1);
  ASSERT_EQ(list.GetCount(), n + 1);
  EXPECT_STREQ(list.Get(0), "ALPHA");
  EXPECT_STREQ(list.Get(n), "");
  tokenizer::SearchPlan plan;
  std::vector<tokenizer::ExpressionNote> warnings;
  ASSERT_TRUE(tokenizer::ParseSearchExpression(chain, &plan, nullptr, &warnings));
  EXPECT_EQ(plan.steps.size(), static_cast<size_t>(n) + 1);
  // The first ")" is stray, each "()" after it an empty group, and the last
  // "(" is never closed.
  ASSERT_EQ(warnings.size(), static_cast<size_t>(n) + 1);
  EXPECT_EQ(warnings.front().offset, 5);
  EXPECT_EQ(warnings.back().offset, 5 + 2 * n - 1);

  const std::string dots = "A " + std::string(n, '.') + "B";
  EXPECT_EQ(Parse(dots), (Steps{{dots, 0}}));
  EXPECT_EQ(Parse("A " + std::string(n, '$') + " B"), (Steps{{"A/B", -1}}));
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

// The plan's steps as "code|operand|...": a term as written, "@k" the
// result of step index k, "~text" an operand that stands for nothing.
std::vector<std::string> Plan(const std::string& expr) {
  tokenizer::SearchPlan plan;
  tokenizer::ExpressionNote error;
  EXPECT_TRUE(tokenizer::ParseSearchExpression(expr, &plan, &error)) << "[" << expr << "] " << error.reason;
  EXPECT_EQ(plan.expression, expr);
  std::vector<std::string> out;
  for (const auto& step : plan.steps) {
    std::string shown = std::to_string(step.code);
    for (const auto& o : step.operands) {
      shown += '|';
      switch (o.kind) {
        case tokenizer::OperandKind::kTerm: shown += o.text; break;
        case tokenizer::OperandKind::kStep: shown += "@" + std::to_string(o.step); break;
        case tokenizer::OperandKind::kNone: shown += "~" + o.text; break;
      }
    }
    out.push_back(shown);
  }
  return out;
}

// The plan holds the steps of the step list with their operands told apart:
// references are resolved to earlier steps once, and what the evaluation
// would skip is marked, so nothing is read from text again.
TEST(SearchParser, PlanTellsTermsFromStepResults) {
  using tokenizer::kOpAnd;
  using tokenizer::kOpAndNot;
  using tokenizer::kOpDollar1;
  using tokenizer::kOpDot1;
  using tokenizer::kOpOr;
  using tokenizer::kOpSameField;
  using tokenizer::kOpSameOcc;
  auto step = [](int code, const std::string& operands) { return std::to_string(code) + "|" + operands; };
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"A", {step(kOpOr, "A")}},
      {"", {step(kOpOr, "~")}},
      {"A .. B $ C", {step(kOpDot1 + 1, "A|B"), step(kOpDollar1, "@0|C")}},
      {"A (G) B (F) C", {step(kOpSameOcc, "B|C"), step(kOpSameField, "A|@0")}},
      {"(A + B) * (C ^ D)", {step(kOpOr, "A|B"), step(kOpAndNot, "C|D"), step(kOpAnd, "@0|@1")}},
      {"A + + B", {step(kOpOr, "A|~|B")}},
      // References written in the expression count when they name an
      // earlier step ("#" and a whole number), and stand for nothing else.
      {"(C) ^ # 1", {step(kOpOr, "C"), step(kOpAndNot, "@0|@0")}},
      {"(C) ^ #1x", {step(kOpOr, "C"), step(kOpAndNot, "@0|~#1x")}},
      {"#5 + C", {step(kOpOr, "~#5|C")}},
      {"A + #1", {step(kOpOr, "A|~#1")}},
      // A line break inside an operand separates operands, a NUL byte ends
      // the step, as in the step list's text.
      {"C\r\nA * C", {step(kOpAnd, "C|A|C")}},
      {std::string("C\0Q * A ^ B", 11), {step(kOpAnd, "C"), step(kOpAndNot, "@0|B")}},
  };
  for (const auto& c : cases) EXPECT_EQ(Plan(c.first), c.second) << "[" << c.first << "]";
}

// A refused expression gets no plan.
TEST(SearchParser, RefusedExpressionsGetNoPlan) {
  tokenizer::SearchPlan plan;
  ASSERT_TRUE(tokenizer::ParseSearchExpression("A * B", &plan, nullptr));
  tokenizer::ExpressionNote error;
  EXPECT_FALSE(tokenizer::ParseSearchExpression("A * (B", &plan, &error));
  EXPECT_EQ(error.offset, 4);
  EXPECT_EQ(error.reason, "unbalanced \"(\"");
  EXPECT_TRUE(plan.steps.empty());
  EXPECT_TRUE(plan.expression.empty());
}

struct RefusalCase {
  std::string expr;
  int offset;  // the byte where the trouble starts
  std::string reason;
};

// Refused are only an operator other than "+" with a missing operand, "*"
// or "^" written twice, and more than 100 open parentheses; the first
// trouble from the left is named.
TEST(SearchParser, RefusedExpressions) {
  const std::string deep = std::string(101, '(') + "A" + std::string(101, ')');
  const std::string none = "operator without an operand", doubled = "doubled operator";
  const std::vector<RefusalCase> cases = {
      {"* A", 0, none},
      {"A *", 2, none},
      {"A ^", 2, none},
      {"A (G)", 2, none},
      {"(F) A", 0, none},
      {"A . ", 2, none},
      {"A * (^ B)", 5, none},
      {"A + * B", 4, none},
      {"T=PYTHON *+T=PERL", 9, none},
      {"A * * B", 4, doubled},
      {"A ** B", 3, doubled},
      {"T=PYTHON *^T=PERL", 10, doubled},
      {"T=PYTHON ^^^T=PERL", 10, doubled},
      {"A (G) (G) B", 6, doubled},
      {"A . $ B", 4, doubled},
      {"(A) ** B * C ^", 5, doubled},
      // An operand missing where a group was opened and never closed.
      {"T=PERL * (T=PYTHON", 9, "unbalanced \"(\""},
      {"A + B * (C + (D)", 8, "unbalanced \"(\""},
      {deep, 100, "too deeply nested"},
  };
  for (const auto& c : cases) {
    tokenizer::ExpressionNote error;
    std::vector<tokenizer::ExpressionNote> warnings;
    EXPECT_FALSE(tokenizer::CheckSearchExpression(c.expr, &error, &warnings)) << "[" << c.expr << "]";
    EXPECT_EQ(error.offset, c.offset) << "[" << c.expr << "] " << error.reason;
    EXPECT_EQ(error.reason, c.reason) << "[" << c.expr << "]";
    EXPECT_TRUE(warnings.empty()) << "[" << c.expr << "]";
  }
}

// The warnings of an accepted expression as "offset:reason|...".
std::string Warnings(const std::string& expr) {
  tokenizer::ExpressionNote error;
  std::vector<tokenizer::ExpressionNote> warnings;
  EXPECT_TRUE(tokenizer::CheckSearchExpression(expr, &error, &warnings)) << "[" << expr << "] " << error.reason;
  std::string out;
  for (const auto& w : warnings) out += (out.empty() ? "" : "|") + std::to_string(w.offset) + ":" + w.reason;
  return out;
}

// Everything else is searched as the language reads it; what may surprise
// its writer is named at its byte, and only that.
TEST(SearchParser, AcceptedExpressionsWarnWhereTheyMaySurprise) {
  const std::string noTag = "qualifier without a valid field tag, every field is searched";
  const std::string badPiece = "qualifier piece that is not a field tag, ignored";
  const std::string openQuote = "unclosed quote, the rest of the expression is part of the term";
  const std::string afterQuote = "text after the closing quote, the quotes are part of the term";
  const std::string fine = std::string(100, '(') + "A" + std::string(100, ')');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"A + B * (C ^ D)", ""},
      {"K=C++", ""},
      {"K=DELTA ++ K=EPSILON", ""},
      {"A +++ B", ""},
      {"A +", ""},
      {"A + + B", ""},
      {"A (G) . B", ""},  // ". B" is a term of its own
      {"A " + std::string(11, '.') + " B", ""},
      {fine, ""},
      {"\"A ++ B\" + \"(C\"", ""},
      {"T=PYTHON/(1,200) * T=PERL", ""},
      {"T=PYTHON/(1, 200)", ""},
      {"\"T=MONTY PYTHON\"/(3)", ""},
      {"Y=2000/(4)[...]Y=2010", ""},
      {"Y=2000[...]Y=2010/(4)", ""},  // an upper bound's qualifier is never read
      {"\"A/(x)\"", ""},
      // Qualifiers: pieces that are no tag count for nothing.
      {"K=ALPHA/(X)", "7:" + noTag},
      {"/(X)", "0:" + noTag},
      {"K=ALPHA/()", "7:" + noTag},
      {"K=ALPHA/(0)", "7:" + noTag},
      {"K=ALPHA/(-210)", "7:" + noTag},
      {"K=ALPHA/(210 )", "7:" + noTag},
      {"K=ALPHA/(4294967296)", "7:" + noTag},
      {"K=ALPHA/(210,X)", "13:" + badPiece},
      {"K=ALPHA/(300,4294967496)", "13:" + badPiece},
      {"K=ALPHA/(1,,2)", "11:" + badPiece},
      {"K=ALPHA/(1", "7:unclosed qualifier"},
      {"A/(200 * B", "1:unclosed qualifier"},
      {"K=ALPHA/(+210)", "7:unclosed qualifier|7:" + noTag},
      {"T=PYTHON/(1)$", "8:" + noTag + "|12:text after a qualifier"},
      {"T=PYTHON/(1)/(2) + B", "8:" + noTag + "|12:text after a qualifier"},
      {"T=PYTHON/(1) ", "8:" + noTag + "|12:text after a qualifier"},  // a lone operand keeps its blanks
      {"(T=PYTHON/(1) ) * B", "9:" + noTag + "|13:text after a qualifier"},
      {"T=PYTHON/(1) X + B", "8:" + noTag + "|12:text after a qualifier"},
      // Quotes.
      {"\"T=PROGRAM\"$", "11:" + afterQuote},
      {"\"T=PYTHON", "0:" + openQuote},
      {"T=PYTHON * \"T=PERL", "11:" + openQuote},
      {"\"A\"\"", "3:" + openQuote},
      {"Y=1[...]\"Y=2\"X", "13:" + afterQuote},
      // Parentheses.
      {"A + B)", "5:unbalanced \")\""},
      {"A ) B ) C", "2:unbalanced \")\""},
      {"A) (B)", "1:unbalanced \")\""},  // the second ")" closes the group the "(" opened
      {"A) (B) C) (D)", "1:unbalanced \")\""},
      {"(A) B)", "5:unbalanced \")\""},
      {"A) (B", "1:unbalanced \")\"|3:unbalanced \"(\""},
      {"A) (", "1:unbalanced \")\"|3:unbalanced \"(\""},
      {"(A + B", "0:unbalanced \"(\""},
      {"A + ((B * C)", "4:unbalanced \"(\""},
      {"A * ()", "4:empty group"},
      {"(+ ( ))", "3:empty group"},
      {"A + (", "4:unbalanced \"(\""},
      {"K=A/(X) + (B", "3:" + noTag + "|10:unbalanced \"(\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Warnings(c.first), c.second) << "[" << c.first << "]";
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
      {"K=A)/(K=B)", true, "A", ""},
      // A step is written out where it is first referred to, and nowhere
      // else; into itself, it is gone.
      {"(A) * #1 * K=C", true, "C", "(A)"},
      {"(#2 * K=C) * (A)", true, "C", "((A))"},
      {"(K=C * #1) * A", true, "C", "A"},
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

// Each step of a long chain (alternating "*" and "^" makes one step per
// operator, each referring to the one before) is written out once, nested
// as deep as the chain is long.
TEST(FullTextConversion, LongChainsAreWrittenOutOnce) {
  const int n = 20000;
  std::string expr = "A", rest = std::string(2 * n, '(') + "A";
  for (int i = 0; i < n; ++i) {
    expr += " * A ^ A";
    rest += " * A) ^ A)";
  }
  TStringList steps;
  tokenizer::UnpackSearchExpression(expr + " * K=X", &steps, 1);
  ASSERT_EQ(steps.GetCount(), 2 * n + 1);
  std::string ft, written;
  ASSERT_TRUE(tokenizer::ConvertToFullText(&steps, "K=", ft, written));
  EXPECT_EQ(ft, "X");
  EXPECT_EQ(written, rest);
}

TEST(FullTextConversion, LeavesTheStepListUnchanged) {
  TStringList steps;
  tokenizer::UnpackSearchExpression("K=A * B", &steps, 1);
  std::string ft, rest;
  ASSERT_TRUE(tokenizer::ConvertToFullText(&steps, "K=", ft, rest));
  EXPECT_STREQ(steps.Get(0), "K=A\r\nB");
}

}  // namespace
