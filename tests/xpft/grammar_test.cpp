// Compiling XPFT text: commands, fields, expressions and built-in functions
// compile and run on the in-memory context; parse errors carry their codes.

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "XpftFormatter.h"
#include "XpftParser.h"
#include "testutil/Fixtures.h"
#include "testutil/TreeBuilder.h"

namespace xpft {
namespace test {
namespace {

// Compiles XPFT source with a fresh parser and checks either what the resulting command list
// prints on an in-memory record or which error code and description the parser leaves. The Grammar
// fixture prepares a database, a search result and a named format, and its Run sends text through
// Compile and then through the context. Field changes made by one Run stay on the record for the
// next Run in the same test. The GrammarErrors tests need no context and call Compile alone,
// ending with inputs nested deeply enough to strain a recursive parser.
std::shared_ptr<XpftFormatter> Compile(const std::string& text, int* code = nullptr, std::string* description = nullptr,
                                       const std::string& name = "") {
  XpftParser p;
  p.SetKavroCompatibility(true);
  auto f = p.format(name, text);
  if (code) *code = p.GetErrorCode();
  if (description) *description = p.GetErrorDescription();
  return f;
}

class Grammar : public ::testing::Test {
 protected:
  // The time zone is set before tzset, which reads it, so that the DATEX(0) row prints the same on
  // every host. The UTF-8 locale lets SIZE('да') count 2 characters although the text holds 4
  // bytes.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    std::setlocale(LC_ALL, "C.UTF-8");
    TestDatabase& books = ctx_->App().databases["books"];
    // Each record holds one letter in field 1, so the output shows which records a look-up
    // visited. Records 7 and 9 yield "gi" for REF(LR(+('K=ABC'),2,3),V1).
    for (auto [mfn, text] : {std::pair<int, const char*>{3, "c"}, {7, "g"}, {9, "i"}}) {
      books.records[mfn].mfn = mfn;
      books.records[mfn].Add(1, text);
    }
    // With these three hits L returns the first number, 5, and NPST the count, 3, which print
    // together as "53". No record 5 is added to books, so rows that read fields through this list
    // start from its second entry.
    ctx_->App().searchResults["K=ABC"] = {5, 7, 9};
    // Reached by the row @greet('Bob';'x'): ARG(1) gives Bob and ARGN counts two arguments, hence
    // "Hi Bob/2".
    ctx_->App().formats["@greet"] = Compile("'Hi ',ARG(1),'/',F(ARGN,1,0)");
  }
  // Compiles and runs text on R1; fails the test on a parse error.
  std::string Run(const std::string& text) {
    int code = 0;
    std::string description;
    auto f = Compile(text, &code, &description);
    EXPECT_EQ(code, 0) << text << ": " << description;
    // EXPECT_EQ above does not stop the test, and text made only of blanks or commas compiles to
    // null with code 0. The marker string makes the caller's comparison fail instead of
    // dereferencing null.
    if (!f) return "<null>";
    return ctx_->Run(f->GetCmdList());
  }
  // Declared ahead of ctx_, so it is constructed first and destroyed after the context.
  LogCapture log_;
  std::unique_ptr<TestPftContext> ctx_ = MakeR1Context();
};

// Rows pin precedence and selection as well as output. 8-2-1 gives 5 because subtraction groups
// from the left, and 1+2*3 gives 7. With V400 holding abcdef, *1.3 skips one character and takes
// three, "bcd". NOCC(V10) is 2 but NOCC(+V10) is 3, since the plus form also counts the empty
// occurrence. BREAK leaves only the enclosing FMT, so 'z' still prints. RSUM(V500) reads 109-3 as
// 109 and -3, giving 106.
TEST_F(Grammar, FormatsRun) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"'Title', V200^a", "TitleAuthor"},
      {"V20+|;|", "X;Y;Z"},
      {"V20[2]", "Y"},
      {"V20[2..3]", "YZ"},
      {"V20[LAST]", "Z"},
      {"V400*1.3", "bcd"},
      {"V400.2", "ab"},
      {"|<|V20|>|", "<X><Y><Z>"},
      {"\"(\"V20\")\"", "(XYZ)"},
      {"\"-\"V999\"-\"", ""},
      {"D20'x'", "x"},
      {"IF P(V20) THEN 'yes' ELSE 'no' FI", "yes"},
      {"IF A(V20) THEN 'yes' FI", ""},
      {"IF V20[1]='X' AND NOT (V400='x') THEN 'ok' FI", "ok"},
      {"E1:=1+2*3 F(E1,1,0)", "7"},
      {"E1:=8-2-1 F(E1,1,0)", "5"},
      {"E1:=-2*3 F(E1,1,0)", "-6"},
      {"E1:=(8)-2-1 IF (8)-2-1 > 4 THEN 'gt' FI", "gt"},
      {"IF (2)*3+4 = 10 THEN 'eq' FI", "eq"},
      {"S1:=('abc') S1*1", "bc"},
      {"(V20)", "XYZ"},
      {"E1:=0 WHILE E1<3 (E1:=E1+1 F(E1,1,0))", "123"},
      {"SELECT V20[1] CASE 'X': 'x!' CASE 'Y': 'y!' ELSECASE 'other' ENDSEL", "x!"},
      {"SELECT 2 CASE 1: 'one' CASE 2: 'two' ENDSEL", "two"},
      {"REPLACE('aaab','ab','b')", "b"},
      {"REPLACE(V400 'x'; 'abc'; 'A')", "Adefx"},
      {"E1:=SIZE('да') F(E1,1,0)", "2"},
      {"SORT(SRTNUM,SRTDESC,V500)", "10\r9\r-3"},
      {"PROC('h700#3#abcdef#') V700", "abc"},
      {"REF(LR(+('K=ABC'),2,3),V1)", "gi"},
      {"NEWREC(PROC('a1#z#') V1)", "z"},
      {"'a' FMT('x' BREAK 'y') 'z'", "axz"},
      {"@greet('Bob';'x')", "Hi Bob/2"},
      {"DATEX(0)", "19700102 000000 5   1"},
      {"F(+123.456)", "1.2345600128E+02"},
      {"LEFT(V400, 2) RIGHT(V400; 2) MID(V400, 2, 3) SS(2, 2, V400)", "abefbcdbc"},
      {"TRIM('  x  ') '|' LTRIM(' y ') '|' RTRIM(' z ')", "x|y | z"},
      {"E1:=INSTR(V400, 'cd') F(E1,1,0)", "3"},
      {"E1:=REGMATCH(5, 'abc123def', '([a-z]+)([0-9]+)') F(E1,1,0) G5+|;|", "3abc123;abc;123"},
      {"REGREPLACE('a1b22c', '[0-9]+', '#')", "a#b#c"},
      {"E1:=NOCC(V10) E2:=NOCC(+V10) F(E1,1,0) F(E2,1,0)", "23"},
      {"E1:=TYPE(3, '0123') E2:=TYPE('99A', '12b') F(E1,1,0) F(E2,1,0)", "11"},
      {"E1:=L(+'K=ABC') E2:=NPST(+'K=ABC') F(E1,1,0) F(E2,1,0)", "53"},
      {"E1:=RSUM(V500) F(E1,1,0)", "106"},  // the occurrences print as 109-3
      {"E1:=VAL('x12') F(E1,1,0)", "12"},
      {"CITYPE('123') NEWLINE('a\\tb') MD5('abc')", "Na\tb900150983cd24fb0d6963f7d28e17f72"},
      {"FILENAME('/a/b.c') FILEPATH('/a/b.c') FILEEXT('/a/b.c')", "b.c/a/.c"},
      {"DB ':' MSTNAME", "BOOKS:BOOKS"},
      {"MFN MFN(3) MFN(+3)", "0000000123123123"},
      {"<text>a\r\nb</text>", "a\r\nb"},
      {"S(V200^b)", "Title"},
      {"C5 'x' X2 'y'", "    x  y"},
      {"MPU V20[1]", "X"},
      {",,'a',,'b',,", "ab"},
  };
  // Rows run in table order on one context, so a row that changes the record or a variable can
  // affect those after it. The error code is checked as well because output alone could match even
  // when a runtime error was raised.
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.text), c.expected) << c.text;
    EXPECT_EQ(ctx_->GetErrorCode(), 0) << c.text << ": " << ctx_->GetErrorText();
  }
  // PROC and NEWREC rows work on records in memory; none of the formats may reach the
  // application's list of writes.
  EXPECT_EQ(ctx_->App().writes.size(), 0u);
}

// The plain assignment sets field 900 to "a" and the [] form appends "b" as a second occurrence.
// The second Run then reads occurrence 2, which shows that the change outlives the format that
// made it.
TEST_F(Grammar, AssignmentsCompile) {
  Run("V900:=('a') V900[]:=('b') G5:=('g') V900+|,| '/' G5");
  EXPECT_EQ(ctx_->Current().Occurrences(900), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Run("V900[2]"), "b");
}

// Compile passes an empty name here, so the message identifies the format by its text. Column 6 is
// the division sign in E1:=7/0, counted from 1.
TEST_F(Grammar, RuntimeErrorsNameTheFormatBySource) {
  Run("E1:=7/0 'x'");
  EXPECT_NE(ctx_->GetErrorText().find("E1:=7/0 'x': division by zero at line 1, column 6"), std::string::npos)
      << ctx_->GetErrorText();
}

// Codes depend on the exact path taken, so similar slips differ: INSTR left open after a comma
// gives 7, but after a semicolon 77. Code -1 is shared by several failures, such as a nested group
// and an unfinished SELECT, so it does not identify one by itself.
TEST(GrammarErrors, CodesAndDescriptions) {
  struct Case {
    std::string text;
    int code;
  } cases[] = {
      {"V10[1.3 $", 123},
      {"IF P(V1) THEN 'x'", 15},
      {"IF P(V1) 'x' FI", 14},
      {"WHILE P(V1) 'x'", 14},
      {"(V1 (V2))", -1},
      {"E1 'x'", 333},
      {"E1:=", 333},
      {"S1:='x'", 334},
      {"@x()", 453},
      {"@x('a' 'b'", 454},
      {"SAVE()", 501},
      {"SAVE(UPDIF", 1234},
      {"SELECT V1 CASE 1: 'x' ENDSEL", -1},
      {"SELECT V1 'x'", -1},
      {"SELECT V1 CASE 'a' 'x' ENDSEL", -1},
      {"SELECT V1 CASE 'a': 'x'", -1},
      {"IF V1 THEN FI", 16},
      {"IF 5 THEN FI", 16},
      {"IF V1 > 5 THEN FI", 17},
      {"IF THEN FI", 19},
      {"IF (V10) THEN FI", 3000},
      {"IF (V10)= THEN FI", 3010},
      {"IF (5)= THEN FI", 3010},
      {"IF 5 = THEN FI", 718},
      {"E1:=1+", 23},
      {"E1:=--2", 318},
      {"E1:=(", 318},
      {"V10[]", 8},
      {"V10[", 8},
      {"V10[1", 81},
      {"V10+'x'", 9},
      {"C", 8},
      {"E1:=.", 6001},
      {"E1:=1e99999", 6001},
      {"'x')", 6},
      {"FI", 6},
      {"S('x'", 55},
      {"S", 54},
      {"E1:=VAL 'x'", 21},
      {"E1:=VAL('x'", 7},
      {"REPLACE(V1, 'a')", 455},
      {"REPLACE V1", 450},
      {"REPLACE(V1, 'a', 'b', 'c')", 456},
      {"REPLACE(V1; 'a')", 454},
      {"TRIM()", 451},
      {"E1:=INSTR(V1)", 7},
      {"E1:=INSTR(V1; 'a'", 77},
      {"E1:=INSTR(V1, 'a'", 7},
      {"LEFT(V1 V2, 3)", 402},
      {"MID(V1, 2; 3)", 402},
      {"LEFT()", 401},
      {"LEFT(V1,)", 403},
      {"E1:=MFN(x)", 8},
      {"DATE(x)", 1234},
      {"DATEX 1", 8021},
      {"DATEX()", 8818},
      {"DATEX(1", 8820},
      {"F()", 818},
      {"F(1,)", 118},
      {"F(1,2,)", 218},
      {"F(1,2", 22},
      {"F(1,2,3", 7},
      {"SS(1 2, V1)", 502},
      {"SS(1, 2, )", 505},
      {"E1:=TYPE(, V1)", 853},
      {"E1:=TYPE(1 V1)", 851},
      {"SORT(9 9)", 502},
      {"SORT(SRTCASE, SRTASC, )", 451},
      {"E1:=REGMATCH(1, V1)", 453},
      {"E1:=NOCC(D1)", 220},
      {"E1:=NOCC(V1", 222},
      {"IF A V1 THEN FI", 20},
      {"E1:=L->(V1)", 21},
      {"REF(, V1)", 20},
      {"REF(1 V1)", 22},
      {"E1:=LR(('x'), 1 2)", 22},
      {"E1:=L([V3 V1)", 5000},
      {"\xD0\x90", 3},
      {"ABCDEFGHIJKL", 2},
  };
  for (const Case& c : cases) {
    int code = 0;
    std::string description;
    auto f = Compile(c.text, &code, &description);
    // A failed compile must not hand back a partly built format.
    EXPECT_EQ(f, nullptr) << c.text;
    EXPECT_EQ(code, c.code) << c.text << ": " << description;
  }
  std::string description;
  int code = 0;
  // A given name is put before the message. Column 17 is the last character of the 17-character
  // source, where the missing FI is noticed.
  Compile("IF P(V1) THEN 'x'", &code, &description, "LIST");
  EXPECT_EQ(description, "LIST: FI expected at line 1, column 17, fmt source: IF P(V1) THEN 'x'");
  Compile("V10[1.3 $", &code, &description);
  EXPECT_EQ(code, 123);
  // The surplus FI is the error. The visible text has 23 characters, so a 30-character excerpt
  // keeps 7 of the 1100 blanks. A source this long is described by " near " and an excerpt instead
  // of being quoted whole.
  Compile(std::string(1100, ' ') + "IF P(V1) THEN 'x' FI FI", &code, &description);
  // At the very end the excerpt is the last 30 characters of the source.
  EXPECT_EQ(description.substr(description.find(" near ")), " near " + std::string(7, ' ') + "IF P(V1) THEN 'x' FI FI");
  // Blanks, commas and nothing give no format and no error.
  for (const char* empty : {"", "  ", ",,"}) {
    // A null result alone does not mean failure; callers have to look at the error code to tell
    // empty text from bad text.
    EXPECT_EQ(Compile(empty, &code), nullptr);
    EXPECT_EQ(code, 0);
  }
}

// Each shape repeats a different nested construct 100000 times: IF bodies, FMT, parentheses, NOT
// and LEFT. A depth check missing from one of them would let that shape recurse until the stack
// runs out.
TEST(GrammarErrors, DeepNestingFailsFastWithoutExhaustingTheStack) {
  const int n = 100000;
  std::string ifs;
  for (int i = 0; i < n; ++i) ifs += "IF P(V1) THEN ";
  std::string fmts;
  for (int i = 0; i < n; ++i) fmts += "FMT(";
  std::string parens = "E1:=" + std::string(n, '(') + "1";
  std::string nots = "IF " + std::string() ;
  for (int i = 0; i < n; ++i) nots += "NOT ";
  std::string lefts;
  for (int i = 0; i < n; ++i) lefts += "LEFT(";
  for (const std::string& text : {ifs, fmts, parens, nots, lefts}) {
    int code = 0;
    std::string description;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Compile(text, &code, &description), nullptr);
    // Other errors also use -1, so the description is needed to prove that the depth limit was
    // what stopped the parse.
    EXPECT_EQ(code, -1) << description.substr(0, 80);
    EXPECT_NE(description.find("nesting too deep"), std::string::npos);
    // Generous: guards against quadratic work, not a timing test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
  // Within the limit the same shapes compile.
  std::string ok = "E1:=" + std::string(150, '(') + "1" + std::string(150, ')');
  int code = 0;
  // The limit must leave room for 150 nested parentheses while still refusing 100000.
  EXPECT_NE(Compile(ok, &code), nullptr);
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace test
}  // namespace xpft
