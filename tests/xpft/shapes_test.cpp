// How the parser groups expressions: the kind-code shape of the compiled
// tree (DescribeShape) for precedence, associativity and parenthesised
// operands of conditions.

#include <gtest/gtest.h>

#include <string>

#include "XpftFormatter.h"
#include "XpftParser.h"
#include "ast/CommandList.h"
#include "ast/Expressions.h"
#include "ast/PftExpr.h"

namespace xpft {
namespace test {
namespace {

// The shape of the first operand of the format's first command, or
// "error N" when the text does not compile.
std::string FirstOperandShape(const std::string& text) {
  XpftParser p;
  p.SetKavroCompatibility(true);
  auto f = p.format("", text);
  if (p.GetErrorCode() != 0 || !f) return "error " + std::to_string(p.GetErrorCode());
  const auto& list = f->GetCmdList()->GetList();
  if (list.empty()) return "empty";
  const auto operands = list.front()->GetOperands();
  if (operands.empty()) return "no operand";
  return ast::DescribeShape(operands.front());
}

std::string NumericShape(const std::string& expr) { return FirstOperandShape("E1:=" + expr); }
std::string ConditionShape(const std::string& cond) { return FirstOperandShape("IF " + cond + " THEN FI"); }

// Kind codes used below: 33 number, 64 minus, 65 times, 67 plus, 68 unary
// minus, 60 greater, 42 equal, 79 string equal, 2 AND, 7 OR, 6 NOT,
// 27 field, 117 literal.
TEST(Shapes, NumericPrecedenceAndAssociativity) {
  struct Case {
    const char* expr;
    const char* shape;
  } cases[] = {
      {"1+2*3", "67(33,65(33,33))"},
      {"1*2+3", "67(65(33,33),33)"},
      {"8-2-1", "64(64(33,33),33)"},
      {"8/2/2", "41(41(33,33),33)"},
      {"-2*3", "65(68(33),33)"},
      {"(1+2)*3", "65(67(33,33),33)"},
      {"-(1+2)", "68(67(33,33))"},
      {"--2", "error 318"},
      {"1+", "error 23"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumericShape(c.expr), c.shape) << c.expr;
}

TEST(Shapes, ConditionsAndParenthesisedOperands) {
  const std::string eq = "79(27,117)";
  struct Case {
    const char* cond;
    std::string shape;
  } cases[] = {
      {"V1='a' OR V2='b' AND V3='c'", "7(" + eq + ",2(" + eq + "," + eq + "))"},
      {"(V1='a') OR (V2='b') AND (V3='c')", "7(" + eq + ",2(" + eq + "," + eq + "))"},
      {"V1='a' AND V2='b' OR V3='c'", "7(2(" + eq + "," + eq + ")," + eq + ")"},
      {"NOT (V1='a') AND V2='b'", "2(6(" + eq + ")," + eq + ")"},
      {"V1='a' AND (V2)='b' OR V3='c'", "7(2(" + eq + "," + eq + ")," + eq + ")"},
      {"(V1='a' OR V2='b') AND V3='c'", "2(7(" + eq + "," + eq + ")," + eq + ")"},
      {"((V1='a' OR V2='b')) AND V3='c'", "2(7(" + eq + "," + eq + ")," + eq + ")"},
      {"(V10)='x'", eq},
      {"(V10='x')", eq},
      {"(8)-2-1 > 4", "60(64(64(33,33),33),33)"},
      {"(2)*3+4 = 10", "42(67(65(33,33),33),33)"},
      {"8-2-1 > 4", "60(64(64(33,33),33),33)"},
      {"(V10)", "error 3000"},
      {"(V10)=", "error 3010"},
      {"(5)=", "error 3010"},
  };
  for (const Case& c : cases) EXPECT_EQ(ConditionShape(c.cond), c.shape) << c.cond;
}

TEST(Shapes, MissingOperandsShowAsDash) {
  ast::Nplus sum(std::make_unique<ast::FNumber>(1), nullptr);
  EXPECT_EQ(ast::DescribeShape(&sum), "67(33,-)");
  EXPECT_EQ(ast::DescribeShape(nullptr), "-");
}

}  // namespace
}  // namespace test
}  // namespace xpft
