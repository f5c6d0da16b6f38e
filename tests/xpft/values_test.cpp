// Expressions, variables, assignments and the record functions.

#include <gtest/gtest.h>

#include <cmath>

#include "testutil/Fixtures.h"
#include "testutil/TreeBuilder.h"

namespace xpft {
namespace test {
namespace {

// Builds expression, assignment and record nodes by hand and checks them in two ways: by asking a
// node for its value, or by running a format and then reading the state it left in the context.
// That state is the variables, the current record, the error code and text, and the calls, writes
// and deletes the test application recorded. It lasts as long as the context, so tests that expect
// several errors in turn call Clear between them. Each tree must outlive the call that evaluates
// it.
TEST(Expressions, StringComparisonsAndContainment) {
  auto ctx = MakeR1Context();
  struct Case {
    const char* written;
    std::unique_ptr<IBoolean> node;
    bool expected;
  };
  // A plain array, because unique_ptr cannot be copied out of the initializer list a vector would
  // need. The written form is only a label for failure messages; nothing parses it. An absent
  // operand makes the comparison false even though the other side is empty.
  const Case cases[] = {
      {"'10'<'9'", std::make_unique<Slt>(Lit("10"), Lit("9")), true},
      {"'Abc'='abc'", std::make_unique<Seq>(Lit("Abc"), Lit("abc")), false},
      {"'abc'<'abd'", std::make_unique<Slt>(Lit("abc"), Lit("abd")), true},
      {"'ab'<'abc'", std::make_unique<Slt>(Lit("ab"), Lit("abc")), true},
      {"'я'>'z'", std::make_unique<Sgt>(Lit("я"), Lit("z")), true},  // unsigned bytes
      {"'b'>='b'", std::make_unique<Sgteq>(Lit("b"), Lit("b")), true},
      {"'a'<>'a'", std::make_unique<Snoteq>(Lit("a"), Lit("a")), false},
      {"'a'<='b'", std::make_unique<Slteq>(Lit("a"), Lit("b")), true},
      {"'abc':'B'", std::make_unique<Scontains>(Lit("abc"), Lit("B")), true},
      {"'Дом':'ДО'", std::make_unique<Scontains>(Lit("дом"), Lit("ДО")), true},
      {"'abc':''", std::make_unique<Scontains>(Lit("abc"), Lit("")), false},
      {"'':''", std::make_unique<Scontains>(Lit(""), Lit("")), true},
      {"'ab':'abc'", std::make_unique<Scontains>(Lit("ab"), Lit("abc")), false},
      {"missing operand", std::make_unique<Seq>(nullptr, Lit("")), false},
      {"NOT", std::make_unique<Bnot>(std::make_unique<Seq>(Lit("a"), Lit("a"))), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.node->GetBoolVal(ctx.get()), c.expected) << c.written;
  }
}

TEST(Expressions, ArithmeticAndNumericComparisons) {
  auto ctx = MakeR1Context();
  // This is 3*4-(-2): the product 12 minus the negated 2 gives 14.
  std::unique_ptr<INumeric> sum(
      std::make_unique<Nminus>(std::make_unique<Nmul>(Num(3), Num(4)), std::make_unique<Numinus>(Num(2))));
  EXPECT_EQ(sum->GetNumVal(ctx.get()), 14);
  // A plain number yields exactly one value through the list form, the same one GetNumVal returns.
  std::vector<long double> all;
  sum->GetNumVals(ctx.get(), all);
  EXPECT_EQ(all, std::vector<long double>{14});
  // An absent operand makes the whole sum 0; it does not count as zero, which would give 1.
  std::unique_ptr<INumeric> missing(std::make_unique<Nplus>(nullptr, Num(1)));
  EXPECT_EQ(missing->GetNumVal(ctx.get()), 0);
  // NaN equals nothing, itself included, and every ordering test with it is false. Only the
  // not-equal node may return true, so none of these can be written as the negation of an ordering
  // test.
  const long double nan = std::nanl("");
  std::unique_ptr<IBoolean> eq(std::make_unique<Neq>(Num(nan), Num(nan)));
  std::unique_ptr<IBoolean> ne(std::make_unique<Nnoteq>(Num(nan), Num(1)));
  std::unique_ptr<IBoolean> ge(std::make_unique<Ngteq>(Num(nan), Num(1)));
  EXPECT_FALSE(eq->GetBoolVal(ctx.get()));
  EXPECT_TRUE(ne->GetBoolVal(ctx.get()));
  EXPECT_FALSE(ge->GetBoolVal(ctx.get()));
  std::unique_ptr<IBoolean> le(std::make_unique<Nlteq>(Num(2), Num(2)));
  EXPECT_TRUE(le->GetBoolVal(ctx.get()));
}

TEST(Expressions, DivisionByZero) {
  LogCapture log;
  auto ctx = MakeR1Context();
  auto f = Format(std::make_unique<NumVarAssign>(1, std::make_unique<Ndiv>(Num(7), Num(0), "fmt", 3, 9)));
  ctx->Run(f.get());
  EXPECT_EQ(ctx->GetErrorCode(), 62);
  // A division by zero yields its dividend, and the assignment around it still stores that 7.
  EXPECT_EQ(ctx->GetNumVar(1), 7);
  EXPECT_EQ(ctx->GetErrorText(), "fmt: division by zero at line 3, column 9");
  // Without this the 62 from the first division would satisfy the check on the second.
  ctx->Clear();
  // Negative zero compares equal to zero, so it is caught too, and the dividend 1 comes back.
  std::unique_ptr<INumeric> negZero(std::make_unique<Ndiv>(Num(1), Num(-0.0L), "", 1, 1));
  EXPECT_EQ(negZero->GetNumVal(ctx.get()), 1);
  EXPECT_EQ(ctx->GetErrorCode(), 62);
  ctx->Clear();
  // An absent operand is a different error from a zero divisor: the value is 0 and the text speaks
  // of a parse error. The empty name leaves out the "fmt: " prefix.
  std::unique_ptr<INumeric> parse(std::make_unique<Ndiv>(nullptr, Num(1), "", 1, 1));
  EXPECT_EQ(parse->GetNumVal(ctx.get()), 0);
  EXPECT_EQ(ctx->GetErrorText(), "div command parse error at line 1, column 1");
}

TEST(Expressions, AndOrRunBothOperands) {
  auto ctx = MakeR1Context();
  // Builds a new operand at each call, since each tree owns its own. Evaluating it records an
  // external call, which shows whether the operand ran.
  auto sideEffect = [] {
    return std::make_unique<Seq>(Lit(""), std::make_unique<ExtFunc>("&f", List(Lit("x")), "", 1, 1));
  };
  // The left sides, false for AND and true for OR, already settle both results, so what the
  // external call returns cannot matter here.
  std::unique_ptr<IBoolean> andNode(std::make_unique<Band>(std::make_unique<Seq>(Lit("a"), Lit("b")), sideEffect()));
  std::unique_ptr<IBoolean> orNode(std::make_unique<Bor>(std::make_unique<Seq>(Lit("a"), Lit("a")), sideEffect()));
  EXPECT_FALSE(andNode->GetBoolVal(ctx.get()));
  EXPECT_TRUE(orNode->GetBoolVal(ctx.get()));
  // One call from each node; an evaluation that stopped at the left operand would record none.
  EXPECT_EQ(ctx->App().extCalls.size(), 2u);
}

TEST(Variables, ReadAndAssign) {
  auto ctx = MakeR1Context();
  // Variable 1 has not been set and prints nothing. A null right side still assigns, storing an
  // empty string in S4 and 0 in E5.
  auto f = Format(std::make_unique<SVar>(1), std::make_unique<StrVarAssign>(3, List(Lit("a"), Lit("b"))),
                  std::make_unique<StrVarAssign>(4, nullptr), std::make_unique<NumVarAssign>(5, nullptr),
                  std::make_unique<SVar>(3));
  EXPECT_EQ(ctx->Run(f.get()), "ab");
  EXPECT_EQ(ctx->GetStrVar(3), "ab");
  EXPECT_EQ(ctx->GetStrVar(4), "");
  EXPECT_EQ(ctx->GetNumVar(5), 0);
  // SVar prints without mode conversion.
  ctx->SetStrVar(6, "^aX");
  // Heading mode would turn "^a" into punctuation if this were a field, so the unchanged text
  // shows that variables bypass the mode.
  auto g = Format(Mode('h'), std::make_unique<SVar>(6));
  EXPECT_EQ(ctx->Run(g.get()), "^aX");
  std::string value;
  SVar(6).GetStrVal(ctx.get(), value);
  EXPECT_EQ(value, "^aX");
}

// The mode acts when the value is captured, and the captured text is what gets stored. One field
// therefore leaves three different strings in S2, with the data mode adding ".  " at the end.
TEST(Variables, StringAssignmentCapturesInTheCurrentMode) {
  auto ctx = MakeR1Context();
  struct Case {
    char mode;
    const char* stored;
  };
  const Case cases[] = {{'h', "Author, Title, Place"}, {'d', "Author, Title, Place.  "}, {'p', "^aAuthor^bTitle^cPlace"}};
  for (const Case& c : cases) {
    // Each format sets its own mode first, so the shared context carries no mode over from the
    // previous case.
    auto f = Format(Mode(c.mode), std::make_unique<StrVarAssign>(2, List(V(200))));
    EXPECT_EQ(ctx->Run(f.get()), "");
    EXPECT_EQ(ctx->GetStrVar(2), c.stored) << c.mode;
  }
  auto upper = Format(Mode('h', true), std::make_unique<StrVarAssign>(2, List(V(400))));
  ctx->Run(upper.get());
  EXPECT_EQ(ctx->GetStrVar(2), "ABCDEF");
}

TEST(Assignments, WholeFieldCopyAndTextForms) {
  auto ctx = MakeR1Context();
  // A lone field, also with a subfield or a range, is copied value by value: v700 keeps the empty
  // second occurrence of V10, and v702 gets X and Z. A second command or a prefix turns the right
  // side into one printed text, so v701 and v703 get a single occurrence. The last assignment
  // appends to V20, so it must come after those that read V20.
  auto f =
      Format(std::make_unique<RecordFieldAssign>("v700", nullptr, nullptr, nullptr, List(V(10))),
             std::make_unique<RecordFieldAssign>("v701", nullptr, nullptr, nullptr, List(Lit("x"), V(20))),
             std::make_unique<RecordFieldAssign>("v702", nullptr, nullptr, nullptr, List(VF(300, nullptr, Sub('a')))),
             std::make_unique<RecordFieldAssign>("v703", nullptr, nullptr, nullptr,
                                                 List(VF(20, nullptr, nullptr, nullptr, Rep("x")))),
             std::make_unique<RecordFieldAssign>("v704", nullptr, nullptr, nullptr, List(VF(20, Occ(2, 3)))),
             std::make_unique<RecordFieldAssign>("v20", OccAppend(), nullptr, nullptr, List(V(400))));
  EXPECT_EQ(ctx->Run(f.get()), "");  // assignments print nothing
  const TestRecord& r = ctx->Current();
  EXPECT_EQ(r.Occurrences(700), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(r.Occurrences(701), (std::vector<std::string>{"xXYZ"}));
  EXPECT_EQ(r.Occurrences(702), (std::vector<std::string>{"X", "Z"}));
  EXPECT_EQ(r.Occurrences(703), (std::vector<std::string>{"xXxYxZ"}));
  EXPECT_EQ(r.Occurrences(704), (std::vector<std::string>{"Y", "Z"}));
  EXPECT_EQ(r.Occurrences(20), (std::vector<std::string>{"X", "Y", "Z", "abcdef"}));
  // A copy keeps subfield delimiters: no mode conversion.
  auto g = Format(Mode('h'), std::make_unique<RecordFieldAssign>("v705", nullptr, nullptr, nullptr, List(V(200))));
  ctx->Run(g.get());
  EXPECT_EQ(ctx->Current().Occurrences(705), (std::vector<std::string>{"^aAuthor^bTitle^cPlace"}));
}

TEST(Assignments, GlobalVariables) {
  auto ctx = MakeR1Context();
  // The line break splits the captured text into two values of G5, "a" and "b", which print joined
  // as "ab" but copy to v710 as two occurrences.
  auto f = Format(std::make_unique<GVarAssign>("g5", nullptr, nullptr, nullptr,
                                               List(Lit("a"), std::make_unique<NewLine>(), Lit("b"))),
                  std::make_unique<GVarAssign>("g6", nullptr, nullptr, nullptr, List(V(20))),
                  std::make_unique<RecordFieldAssign>("v710", nullptr, nullptr, nullptr, List(G(5))), G(5, {}),
                  Lit("|"), G(0, {}));
  EXPECT_EQ(ctx->Run(f.get()), "ab|abXYZ");
  EXPECT_EQ(ctx->Current().Occurrences(710), (std::vector<std::string>{"a", "b"}));
  // G0 counts the values it selects.
  GVarSelect all(0);
  // Number 0 selects the values of all global variables: two from G5 and three from G6 make 5. The
  // null arguments leave the selection unrestricted.
  EXPECT_EQ(all.GetRepeatCount(ctx.get(), nullptr, nullptr, nullptr, false), 5);
}

TEST(RecordFunctions, MfnWidths) {
  struct Case {
    int mfn;
    int width;
    bool cut;
    const char* printed;
  };
  // A width of 6 prints ten digits, while other widths pad to just that many. With cut set, a
  // longer number keeps its first digits, so 12345 at width 3 gives "123"; without it the number
  // stays whole. Record number 0 prints as "0" whatever the width, and width 0 with cut prints
  // nothing for 123.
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
  auto f = Format(std::make_unique<Mfn>(6, true), Lit(" "), std::make_unique<MaxMfn>(), Lit(" "),
                  std::make_unique<Version>());
  EXPECT_EQ(ctx->Run(f.get()), "0000000123 200 4");
  ctx->NewRecord();
  // The same tree runs again: number and version are read from the current record at run time, so
  // a new record prints 0 and 1, while the maximum stays 200.
  EXPECT_EQ(ctx->Run(f.get()), "0 200 1");
}

TEST(RecordFunctions, SaveAndDeleteModes) {
  auto ctx = MakeR1Context();
  // With a null expression the constant picks the parts to update. In the fourth save the
  // expression wins over kUpdAll: E1 is 2, which updates the index alone. E1 has to be assigned
  // before that save runs.
  auto f = Format(std::make_unique<SaveRec>(NumParamSpec(kUpdMst, nullptr), "", 1, 1),
                  std::make_unique<SaveRec>(NumParamSpec(kUpdIf, nullptr), "", 1, 1),
                  std::make_unique<SaveRec>(NumParamSpec(kUpdAll, nullptr), "", 1, 1),
                  std::make_unique<NumVarAssign>(1, Num(2)),
                  std::make_unique<SaveRec>(NumParamSpec(kUpdAll, std::make_unique<NVar>(1)), "", 1, 1),
                  std::make_unique<DeleteRec>(NumParamSpec(kUpdMst, nullptr), "", 1, 1),
                  std::make_unique<DeleteRec>(NumParamSpec(kUpdIf, nullptr), "", 1, 1),
                  std::make_unique<DeleteRec>(NumParamSpec(kUpdAll, nullptr), "", 1, 1));
  EXPECT_EQ(ctx->Run(f.get()), "");
  EXPECT_EQ(ctx->GetErrorCode(), 0);
  const auto& w = ctx->App().writes;
  // ASSERT ends the test here if the count is wrong, before the elements below are indexed.
  ASSERT_EQ(w.size(), 4u);
  EXPECT_TRUE(w[0].master && !w[0].invert);
  EXPECT_TRUE(!w[1].master && w[1].invert);
  EXPECT_TRUE(w[2].master && w[2].invert);
  EXPECT_TRUE(!w[3].master && w[3].invert);
  const auto& d = ctx->App().deletes;
  ASSERT_EQ(d.size(), 3u);
  // A delete of the master part alone leaves the index flag off; the other two modes set it.
  EXPECT_FALSE(d[0].invert);
  EXPECT_TRUE(d[1].invert);
  EXPECT_TRUE(d[2].invert);
}

TEST(RecordFunctions, SaveAndDeleteFailures) {
  LogCapture log;
  auto ctx = MakeR1Context();
  struct Case {
    const char* written;
    // The common base type lets save and delete nodes share one table and be asked for their
    // result in the same way.
    std::unique_ptr<INumericCommand> node;
    bool updates;
    int writeResult;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"SAVE(7)", std::make_unique<SaveRec>(NumParamSpec(kUpdAll, Num(7)), "", 1, 2), true, 0, 500,
       "invalid SAVE mode 7"},
      {"DELETE(0)", std::make_unique<DeleteRec>(NumParamSpec(kUpdAll, Num(0)), "", 1, 2), true, 0, 500,
       "invalid DELETE mode 0"},
      {"SAVE locked", std::make_unique<SaveRec>(NumParamSpec(kUpdAll, nullptr), "", 1, 2), false, 0, -403,
       "Function save not allowed here"},
      {"DELETE locked", std::make_unique<DeleteRec>(NumParamSpec(kUpdAll, nullptr), "", 1, 2), false, 0, -403,
       "Function delete not allowed here"},
      {"SAVE engine", std::make_unique<SaveRec>(NumParamSpec(kUpdAll, nullptr), "", 1, 2), true, -608, -608,
       "Record update error"},
  };
  // The cases share one context, so switches, logs and error state are set again before each one.
  for (const Case& c : cases) {
    ctx->App().updatesAllowed = c.updates;
    ctx->App().writeResult = c.writeResult;
    ctx->App().writes.clear();
    ctx->App().deletes.clear();
    ctx->Clear();
    // The node returns its error code as its value, so a format can test it. In the engine case
    // the -608 from the write passes through unchanged.
    EXPECT_EQ(c.node->GetNumVal(ctx.get()), c.code) << c.written;
    EXPECT_EQ(ctx->GetErrorCode(), c.code) << c.written;
    EXPECT_EQ(ctx->GetErrorText(), std::string(c.text) + " at line 1, column 2") << c.written;
    // A bad mode has to be refused before anything is written or deleted.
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
  // The new record has number 0, so there is nothing for index entries to refer to. The update
  // ends with -140 and no write is recorded, even though updates are allowed and the engine would
  // report success.
  SaveRec indexOnly(NumParamSpec(kUpdIf, nullptr), "", 1, 1);
  EXPECT_EQ(indexOnly.GetNumVal(ctx.get()), -140);
  EXPECT_TRUE(ctx->App().writes.empty());
}

}  // namespace
}  // namespace test
}  // namespace xpft
