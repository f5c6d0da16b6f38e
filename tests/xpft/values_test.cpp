// Expressions, variables, assignments and the record functions.

#include <gtest/gtest.h>

#include <cmath>

#include "testutil/Fixtures.h"
#include "testutil/TreeBuilder.h"

namespace xpft {
namespace test {
namespace {

TEST(Expressions, StringComparisonsAndContainment) {
  auto ctx = MakeR1Context();
  struct Case {
    const char* written;
    IBoolean* node;
    bool expected;
  };
  const Case cases[] = {
      {"'10'<'9'", new Slt(Lit("10"), Lit("9")), true},
      {"'Abc'='abc'", new Seq(Lit("Abc"), Lit("abc")), false},
      {"'abc'<'abd'", new Slt(Lit("abc"), Lit("abd")), true},
      {"'ab'<'abc'", new Slt(Lit("ab"), Lit("abc")), true},
      {"'я'>'z'", new Sgt(Lit("я"), Lit("z")), true},  // unsigned bytes
      {"'b'>='b'", new Sgteq(Lit("b"), Lit("b")), true},
      {"'a'<>'a'", new Snoteq(Lit("a"), Lit("a")), false},
      {"'a'<='b'", new Slteq(Lit("a"), Lit("b")), true},
      {"'abc':'B'", new Scontains(Lit("abc"), Lit("B")), true},
      {"'Дом':'ДО'", new Scontains(Lit("дом"), Lit("ДО")), true},
      {"'abc':''", new Scontains(Lit("abc"), Lit("")), false},
      {"'':''", new Scontains(Lit(""), Lit("")), true},
      {"'ab':'abc'", new Scontains(Lit("ab"), Lit("abc")), false},
      {"missing operand", new Seq(nullptr, Lit("")), false},
      {"NOT", new Bnot(new Seq(Lit("a"), Lit("a"))), false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<IBoolean> owned(c.node);
    EXPECT_EQ(c.node->GetBoolVal(ctx.get()), c.expected) << c.written;
  }
}

TEST(Expressions, ArithmeticAndNumericComparisons) {
  auto ctx = MakeR1Context();
  std::unique_ptr<INumeric> sum(new Nminus(new Nmul(Num(3), Num(4)), new Numinus(Num(2))));
  EXPECT_EQ(sum->GetNumVal(ctx.get()), 14);
  std::vector<long double> all;
  sum->GetNumVals(ctx.get(), all);
  EXPECT_EQ(all, std::vector<long double>{14});
  std::unique_ptr<INumeric> missing(new Nplus(nullptr, Num(1)));
  EXPECT_EQ(missing->GetNumVal(ctx.get()), 0);
  const long double nan = std::nanl("");
  std::unique_ptr<IBoolean> eq(new Neq(Num(nan), Num(nan)));
  std::unique_ptr<IBoolean> ne(new Nnoteq(Num(nan), Num(1)));
  std::unique_ptr<IBoolean> ge(new Ngteq(Num(nan), Num(1)));
  EXPECT_FALSE(eq->GetBoolVal(ctx.get()));
  EXPECT_TRUE(ne->GetBoolVal(ctx.get()));
  EXPECT_FALSE(ge->GetBoolVal(ctx.get()));
  std::unique_ptr<IBoolean> le(new Nlteq(Num(2), Num(2)));
  EXPECT_TRUE(le->GetBoolVal(ctx.get()));
}

TEST(Expressions, DivisionByZero) {
  LogCapture log;
  auto ctx = MakeR1Context();
  auto f = Format({new NumVarAssign(1, new Ndiv(Num(7), Num(0), "fmt", 3, 9))});
  ctx->Run(f.get());
  EXPECT_EQ(ctx->GetErrorCode(), 62);
  EXPECT_EQ(ctx->GetNumVar(1), 7);
  EXPECT_EQ(ctx->GetErrorText(), "fmt: division by zero at line 3, column 9");
  ctx->Clear();
  std::unique_ptr<INumeric> negZero(new Ndiv(Num(1), Num(-0.0L), "", 1, 1));
  EXPECT_EQ(negZero->GetNumVal(ctx.get()), 1);
  EXPECT_EQ(ctx->GetErrorCode(), 62);
  ctx->Clear();
  std::unique_ptr<INumeric> parse(new Ndiv(nullptr, Num(1), "", 1, 1));
  EXPECT_EQ(parse->GetNumVal(ctx.get()), 0);
  EXPECT_EQ(ctx->GetErrorText(), "div command parse error at line 1, column 1");
}

TEST(Expressions, AndOrRunBothOperands) {
  auto ctx = MakeR1Context();
  auto sideEffect = [] { return new Seq(Lit(""), new ExtFunc("&f", List({Lit("x")}), "", 1, 1)); };
  std::unique_ptr<IBoolean> andNode(new Band(new Seq(Lit("a"), Lit("b")), sideEffect()));
  std::unique_ptr<IBoolean> orNode(new Bor(new Seq(Lit("a"), Lit("a")), sideEffect()));
  EXPECT_FALSE(andNode->GetBoolVal(ctx.get()));
  EXPECT_TRUE(orNode->GetBoolVal(ctx.get()));
  EXPECT_EQ(ctx->App().extCalls.size(), 2u);
}

TEST(Variables, ReadAndAssign) {
  auto ctx = MakeR1Context();
  auto f = Format({new SVar(1), new StrVarAssign(3, List({Lit("a"), Lit("b")})), new StrVarAssign(4, nullptr),
                   new NumVarAssign(5, nullptr), new SVar(3)});
  EXPECT_EQ(ctx->Run(f.get()), "ab");
  EXPECT_EQ(ctx->GetStrVar(3), "ab");
  EXPECT_EQ(ctx->GetStrVar(4), "");
  EXPECT_EQ(ctx->GetNumVar(5), 0);
  // SVar prints without mode conversion.
  ctx->SetStrVar(6, "^aX");
  auto g = Format({Mode('h'), new SVar(6)});
  EXPECT_EQ(ctx->Run(g.get()), "^aX");
  std::string value;
  SVar(6).GetStrVal(ctx.get(), value);
  EXPECT_EQ(value, "^aX");
}

TEST(Variables, StringAssignmentCapturesInTheCurrentMode) {
  auto ctx = MakeR1Context();
  struct Case {
    char mode;
    const char* stored;
  };
  const Case cases[] = {{'h', "Author, Title, Place"}, {'d', "Author, Title, Place.  "}, {'p', "^aAuthor^bTitle^cPlace"}};
  for (const Case& c : cases) {
    auto f = Format({Mode(c.mode), new StrVarAssign(2, List({V(200)}))});
    EXPECT_EQ(ctx->Run(f.get()), "");
    EXPECT_EQ(ctx->GetStrVar(2), c.stored) << c.mode;
  }
  auto upper = Format({Mode('h', true), new StrVarAssign(2, List({V(400)}))});
  ctx->Run(upper.get());
  EXPECT_EQ(ctx->GetStrVar(2), "ABCDEF");
}

TEST(Assignments, WholeFieldCopyAndTextForms) {
  auto ctx = MakeR1Context();
  auto f = Format({new RecordFieldAssign("v700", nullptr, nullptr, nullptr, List({V(10)})),
                   new RecordFieldAssign("v701", nullptr, nullptr, nullptr, List({Lit("x"), V(20)})),
                   new RecordFieldAssign("v702", nullptr, nullptr, nullptr, List({VF(300, nullptr, Sub('a'))})),
                   new RecordFieldAssign("v703", nullptr, nullptr, nullptr,
                                         List({VF(20, nullptr, nullptr, nullptr, Rep("x"))})),
                   new RecordFieldAssign("v704", nullptr, nullptr, nullptr, List({VF(20, Occ(2, 3))})),
                   new RecordFieldAssign("v20", OccAppend(), nullptr, nullptr, List({V(400)}))});
  EXPECT_EQ(ctx->Run(f.get()), "");  // assignments print nothing
  const TestRecord& r = ctx->Current();
  EXPECT_EQ(r.Occurrences(700), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(r.Occurrences(701), (std::vector<std::string>{"xXYZ"}));
  EXPECT_EQ(r.Occurrences(702), (std::vector<std::string>{"X", "Z"}));
  EXPECT_EQ(r.Occurrences(703), (std::vector<std::string>{"xXxYxZ"}));
  EXPECT_EQ(r.Occurrences(704), (std::vector<std::string>{"Y", "Z"}));
  EXPECT_EQ(r.Occurrences(20), (std::vector<std::string>{"X", "Y", "Z", "abcdef"}));
  // A copy keeps subfield delimiters: no mode conversion.
  auto g = Format({Mode('h'), new RecordFieldAssign("v705", nullptr, nullptr, nullptr, List({V(200)}))});
  ctx->Run(g.get());
  EXPECT_EQ(ctx->Current().Occurrences(705), (std::vector<std::string>{"^aAuthor^bTitle^cPlace"}));
}

TEST(Assignments, GlobalVariables) {
  auto ctx = MakeR1Context();
  auto f = Format({new GVarAssign("g5", nullptr, nullptr, nullptr, List({Lit("a"), new NewLine, Lit("b")})),
                   new GVarAssign("g6", nullptr, nullptr, nullptr, List({V(20)})),
                   new RecordFieldAssign("v710", nullptr, nullptr, nullptr, List({G(5)})),
                   G(5, {}), Lit("|"), G(0, {})});
  EXPECT_EQ(ctx->Run(f.get()), "ab|abXYZ");
  EXPECT_EQ(ctx->Current().Occurrences(710), (std::vector<std::string>{"a", "b"}));
  // G0 counts the values it selects.
  GVarSelect all(0);
  EXPECT_EQ(all.GetRepeatCount(ctx.get(), nullptr, nullptr, nullptr, false), 5);
}

TEST(RecordFunctions, MfnWidths) {
  struct Case {
    int mfn;
    int width;
    bool cut;
    const char* printed;
  };
  const Case cases[] = {
      {123, 6, true, "0000000123"}, {123, 3, true, "123"},   {123, 5, true, "00123"},
      {123, 7, true, "0000123"},    {12345, 3, true, "123"}, {12345, 3, false, "12345"},
      {0, 6, true, "0"},            {0, 8, true, "0"},       {123, 0, true, ""},
      {123, 0, false, "123"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Mfn::Format(c.mfn, c.width, c.cut), c.printed) << c.mfn << " " << c.width;
  }
  auto ctx = MakeR1Context();
  auto f = Format({new Mfn(6, true), Lit(" "), new MaxMfn, Lit(" "), new Version});
  EXPECT_EQ(ctx->Run(f.get()), "0000000123 200 4");
  ctx->NewRecord();
  EXPECT_EQ(ctx->Run(f.get()), "0 200 1");
}

TEST(RecordFunctions, SaveAndDeleteModes) {
  auto ctx = MakeR1Context();
  auto f = Format({new SaveRec(NumParamSpec(kUpdMst, nullptr), "", 1, 1),
                   new SaveRec(NumParamSpec(kUpdIf, nullptr), "", 1, 1),
                   new SaveRec(NumParamSpec(kUpdAll, nullptr), "", 1, 1), new NumVarAssign(1, Num(2)),
                   new SaveRec(NumParamSpec(kUpdAll, new NVar(1)), "", 1, 1),
                   new DeleteRec(NumParamSpec(kUpdMst, nullptr), "", 1, 1),
                   new DeleteRec(NumParamSpec(kUpdIf, nullptr), "", 1, 1),
                   new DeleteRec(NumParamSpec(kUpdAll, nullptr), "", 1, 1)});
  EXPECT_EQ(ctx->Run(f.get()), "");
  EXPECT_EQ(ctx->GetErrorCode(), 0);
  const auto& w = ctx->App().writes;
  ASSERT_EQ(w.size(), 4u);
  EXPECT_TRUE(w[0].master && !w[0].invert);
  EXPECT_TRUE(!w[1].master && w[1].invert);
  EXPECT_TRUE(w[2].master && w[2].invert);
  EXPECT_TRUE(!w[3].master && w[3].invert);
  const auto& d = ctx->App().deletes;
  ASSERT_EQ(d.size(), 3u);
  EXPECT_FALSE(d[0].invert);
  EXPECT_TRUE(d[1].invert);
  EXPECT_TRUE(d[2].invert);
}

TEST(RecordFunctions, SaveAndDeleteFailures) {
  LogCapture log;
  auto ctx = MakeR1Context();
  struct Case {
    const char* written;
    INumericCommand* node;
    bool updates;
    int writeResult;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"SAVE(7)", new SaveRec(NumParamSpec(kUpdAll, Num(7)), "", 1, 2), true, 0, 500, "invalid SAVE mode 7"},
      {"DELETE(0)", new DeleteRec(NumParamSpec(kUpdAll, Num(0)), "", 1, 2), true, 0, 500, "invalid DELETE mode 0"},
      {"SAVE locked", new SaveRec(NumParamSpec(kUpdAll, nullptr), "", 1, 2), false, 0, -403,
       "Function save not allowed here"},
      {"DELETE locked", new DeleteRec(NumParamSpec(kUpdAll, nullptr), "", 1, 2), false, 0, -403,
       "Function delete not allowed here"},
      {"SAVE engine", new SaveRec(NumParamSpec(kUpdAll, nullptr), "", 1, 2), true, -608, -608, "Record update error"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<ICommand> owned(c.node);
    ctx->App().updatesAllowed = c.updates;
    ctx->App().writeResult = c.writeResult;
    ctx->App().writes.clear();
    ctx->App().deletes.clear();
    ctx->Clear();
    EXPECT_EQ(c.node->GetNumVal(ctx.get()), c.code) << c.written;
    EXPECT_EQ(ctx->GetErrorCode(), c.code) << c.written;
    EXPECT_EQ(ctx->GetErrorText(), std::string(c.text) + " at line 1, column 2") << c.written;
    if (c.code == 500) {
      EXPECT_TRUE(ctx->App().writes.empty() && ctx->App().deletes.empty()) << c.written;
    }
  }
  // An index-only update of a record without a number.
  ctx->App().updatesAllowed = true;
  ctx->App().writeResult = 0;
  ctx->App().writes.clear();
  ctx->NewRecord();
  ctx->Clear();
  SaveRec indexOnly(NumParamSpec(kUpdIf, nullptr), "", 1, 1);
  EXPECT_EQ(indexOnly.GetNumVal(ctx.get()), -140);
  EXPECT_TRUE(ctx->App().writes.empty());
}

}  // namespace
}  // namespace test
}  // namespace xpft
