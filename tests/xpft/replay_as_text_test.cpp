// The behaviours first shown on hand-built trees (output, selection, values,
// variables, control, calls, nested runs), written as XPFT text: compiling
// the text must give a tree that prints the same.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "XpftFormatter.h"
#include "XpftParser.h"
#include "testutil/Fixtures.h"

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

struct Case {
  std::string text;
  std::string printed;
  int code = 0;  // the runtime error code the run ends with
};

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
  void ExpectAll(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      auto ctx = NewContext();
      Expect(*ctx, c);
    }
  }
  LogCapture log_;
};

TEST_F(Replay, Output) {
  ExpectAll({
      {"MHL V200", "Author, Title. Place"},
      {"MDL V200", "Author, Title. Place.  "},
      {"V200", "^aAuthor^bTitle^cPlace"},
      {"MHL V600", "A; B"},
      {"MDL V200|!|", "Author, Title. Place!"},
      {"MDL V10[1..3]", "a.  .  b.  "},
      {"V20+|; |", "X; Y; Z"},
      {"|-|+V20", "X-Y-Z"},
      {"|-|+V20[2..3]", "-Y-Z"},
      {"|<|V20|>|", "<X><Y><Z>"},
      {"|<|V99|>|", ""},
      {"(|(|+V20+|)|)", "X)(Y)(Z"},
      {"\"Title: \"V20", "Title: XYZ"},
      {"\"Title: \"V99", ""},
      {"V20\".\"", "XYZ."},
      {"V400\".\"", "abcdef."},
      {"V99\".\"", ""},
      {"(\"[\"V20\"]\" ' ')", "[X Y Z]  "},
      {"MDL \"Has: \"D20", "Has: "},
      {"\"Has: \"D99", ""},
      {"\"none\"N99", "none"},
      {"\"none\"N20", ""},
      {"\"none\"\"!\"N99", "none!"},
      {"\"none\"\"!\"N20", ""},
      {"\"Has: \"\"!\"D99", ""},
      {"'abcdefg' C5 'x'", "abcdefg\r    x"},
      {"C5 'x' X0 X2 'y'", "    x  y"},
      {"V20(3,1) / 'y'", "   XYZ\r y"},
      {"MPU 'да'", "ДА"},
      {"MDU 'a' MDL 'b'", "Ab"},
      {"MPL !|A|", "\x1B" "A"},
      {"'a' C32001 'b'", "a", 500},
      {"'a' X40000 'b'", "a", 500},
      {"'a' V20(1,99999) 'b'", "a", 500},
  });
}

TEST_F(Replay, Selection) {
  ExpectAll({
      {"V20[2..3]", "YZ"},    {"V20[LAST]", "Z"},  {"V20[2..]", "YZ"},
      {"V20[0..2]", "XY"},    {"V20[3..9]", "Z"},  {"V20[2..1]", ""},
      {"V20[5]", ""},         {"V20[2..0]", ""},   {"V20[LAST..LAST]", "Z"},
      {"V10", "ab"},          {"V10[1..3]+|,|", "a,,b"}, {"V10[2]", ""},
      {"V300^a", "XZ"},       {"V300^B", "Y"},     {"V400*2.3", "cde"},
      {"V400*10", ""},        {"V400.2", "ab"},    {"V200^b*1.2", "it"},
  });
}

TEST_F(Replay, ComparisonsAndArithmetic) {
  struct Condition {
    const char* text;
    bool holds;
  } conditions[] = {
      {"'10'<'9'", true},    {"'Abc'='abc'", false}, {"'abc'<'abd'", true}, {"'ab'<'abc'", true},
      {"'я'>'z'", true},     {"'b'>='b'", true},     {"'a'<>'a'", false},   {"'a'<='b'", true},
      {"'abc':'B'", true},   {"'дом':'ДО'", true},   {"'abc':''", false},   {"'':''", true},
      {"'ab':'abc'", false}, {"NOT ('a'='a')", false}, {"2<=2", true},
      {"P(V99)", false},     {"A(V99)", true},       {"P(V20)", true},      {"P(V10[2])", true},
      {"P(+V10[2])", false}, {"A(+V20)", false},
  };
  for (const Condition& c : conditions) {
    auto ctx = NewContext();
    Expect(*ctx, {std::string("IF ") + c.text + " THEN 'T' ELSE 'F' FI", c.holds ? "T" : "F"});
  }
  ExpectAll({
      {"E1:=3*4-(-2) F(E1,1,0)", "14"},
      {"E1:=7/0 'x'", "", 62},
  });
}

TEST_F(Replay, VariablesAndAssignments) {
  ExpectAll({
      {"S1 S3:=('a' 'b') S3", "ab"},
      {"MHL S2:=(V200) S2", "Author, Title. Place"},
      {"MDL S2:=(V200) S2", "Author, Title. Place.  "},
      {"MPL S2:=(V200) S2", "^aAuthor^bTitle^cPlace"},
      {"MHU S2:=(V400) S2", "ABCDEF"},
      {"V700:=(V10) V700[1..3]+|,|", "a,,b"},
      {"V701:=('x' V20) V701", "xXYZ"},
      {"V702:=(V300^a) V702+|,|", "X,Z"},
      {"V703:=(|x|V20) V703", "xXxYxZ"},
      {"V704:=(V20[2..3]) V704+|,|", "Y,Z"},
      {"V20[]:=(V400) V20+|,|", "X,Y,Z,abcdef"},
      {"MHL V705:=(V200) MPL V705", "^aAuthor^bTitle^cPlace"},
      {"G5:=('a'/'b') G6:=(V20) V710:=(G5) G5 '|' G0 '|' V710+|,|", "ab|abXYZ|a,b"},
      {"MFN ' ' MAXMFN ' ' VER", "0000000123 200 4"},
  });
}

TEST_F(Replay, Control) {
  ExpectAll({
      {"E1:=0 WHILE E1<3 (E1:=E1+1 F(E1,1,0))", "123"},
      {"E1:=0 WHILE E1<5 (E1:=E1+1 IF E1=3 THEN F(E1,1,0) EXIT FI) '!'", "3!"},
      {"E1:=0 WHILE E1<5 (E1:=E1+1 IF E1=3 THEN CONTINUE FI F(E1,1,0))", "1245"},
      {"WHILE 1=1 (E1:=1/0)", "", 62},
      {"IF E9=1 THEN 'no' FI IF E9=0 THEN 'yes' FI IF E9=1 THEN 'no' ELSE 'else' FI", "yeselse"},
      {"(V20 '; ')", "X; Y; Z; ; "},
      {"(V99 '-') '!'", "-!"},
      {"SELECT 'A' CASE 'a': 'lower' CASE 'A': 'upper' ELSECASE 'else' ENDSEL", "upper"},
      {"SELECT 'a ' CASE 'a': 'lower' CASE 'A': 'upper' ELSECASE 'else' ENDSEL", "else"},
      {"SELECT 1+1 CASE 1: 'one' CASE 2: 'two' ENDSEL", "two"},
      {"SELECT 'q' CASE 'z': 'z' ENDSEL", ""},
      {"(V20 ';' BREAK 'x') '!'", "X;"},
      {"(V20 IF 1=1 THEN BREAK 'x' FI ';') '!'", "X;!"},
      {"'a' EXIT 'b' CONTINUE 'c'", "abc"},
  });
  auto ctx = NewContext();
  ctx->App().loopLimit = 3;
  Expect(*ctx, {"WHILE 1=1 (E2:=E2+1) 'after'", "", 57});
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
  ExpectAll({
      {"DB", "BOOKS"},
      {"'a' FMT('x' BREAK 'y') 'z'", "axz"},
      {"FMT(E1:=1/0 'lost') 'after'", "after"},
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
