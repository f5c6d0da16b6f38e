// The text cases of the XPFT language that need only the current record
// (R1 of Fixtures.h), variables and output: every context runs them and
// must print the same.
#pragma once

#include <string>
#include <vector>

namespace xpft {
namespace test {

// The functions here return tables that pair a format text with the text it must print and the
// error code it must end with. ConditionCases holds bare conditions, and ConditionTextCases wraps
// them into the same row type, so one runner can serve the lot. The rows assume a fresh context:
// some assign variables or fields, and V20[]:=(V400) would add a second "abcdef" if it ran twice
// on one record. Text printed before an error still counts as output, so a failing row can expect
// both.
struct TextCase {
  std::string text;
  std::string printed;
  // Rows with only two values leave this at 0, which means the run must end without an error.
  int code = 0;  // the runtime error code the run ends with
};

// The three rows with code 500 show that 'a' stays printed and 'b' is never reached. In the escape
// row the literal is split as "\x1B" "A", because A is a hex digit and would otherwise be read as
// part of the escape.
inline std::vector<TextCase> OutputCases() {
  return {
      {"MHL V200", "Author, Title, Place"},
      {"MDL V200", "Author, Title, Place.  "},
      {"V200", "^aAuthor^bTitle^cPlace"},
      {"MHL V600", "A; B"},
      {"MDL V200|!|", "Author, Title, Place!"},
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
  };
}

// Ranges are clipped to the occurrences there are: with X, Y, Z, [0..2] gives XY, [3..9] gives Z
// and the reversed [2..1] gives nothing. In *2.3 the offset counts from zero, so "abcdef" loses
// two characters and gives three, "cde".
inline std::vector<TextCase> SelectionCases() {
  return {
      {"V20[2..3]", "YZ"},    {"V20[LAST]", "Z"},  {"V20[2..]", "YZ"},
      {"V20[0..2]", "XY"},    {"V20[3..9]", "Z"},  {"V20[2..1]", ""},
      {"V20[5]", ""},         {"V20[2..0]", ""},   {"V20[LAST..LAST]", "Z"},
      {"V10", "ab"},          {"V10[1..3]+|,|", "a,,b"}, {"V10[2]", ""},
      {"V300^a", "XZ"},       {"V300^B", "Y"},     {"V400*2.3", "cde"},
      {"V400*10", ""},        {"V400.2", "ab"},    {"V200^b*1.2", "it"},
  };
}

// Each condition goes into IF ... THEN 'T' ELSE 'F' FI.
struct ConditionCase {
  // Points at a string literal, so it stays valid after the vector that held the row is gone.
  const char* text;
  bool holds;
};

// Strings compare as text, so '10' sorts before '9'. Equality respects case while the ':' test
// ignores it, and an empty right side is contained only in an empty left side. V10[2] exists but
// is empty, which is why P(V10[2]) holds and P(+V10[2]) does not.
inline std::vector<ConditionCase> ConditionCases() {
  return {
      {"'10'<'9'", true},    {"'Abc'='abc'", false}, {"'abc'<'abd'", true}, {"'ab'<'abc'", true},
      {"'я'>'z'", true},     {"'b'>='b'", true},     {"'a'<>'a'", false},   {"'a'<='b'", true},
      {"'abc':'B'", true},   {"'дом':'ДО'", true},   {"'abc':''", false},   {"'':''", true},
      {"'ab':'abc'", false}, {"NOT ('a'='a')", false}, {"2<=2", true},
      {"P(V99)", false},     {"A(V99)", true},       {"P(V20)", true},      {"P(V10[2])", true},
      {"P(+V10[2])", false}, {"A(+V20)", false},
  };
}

inline std::vector<TextCase> ConditionTextCases() {
  std::vector<TextCase> cases;
  // The range-for keeps the returned temporary vector alive for the whole loop, so the reference c
  // stays valid.
  for (const ConditionCase& c : ConditionCases()) {
    cases.push_back({std::string("IF ") + c.text + " THEN 'T' ELSE 'F' FI", c.holds ? "T" : "F"});
  }
  return cases;
}

inline std::vector<TextCase> ArithmeticCases() {
  return {
      {"E1:=3*4-(-2) F(E1,1,0)", "14"},
      {"E1:=7/0 'x'", "", 62},
  };
}

// A lone field on the right is copied occurrence by occurrence, so V700 keeps "a,,b" with its
// empty middle value. A literal or a prefix beside it makes one text instead, as in "xXYZ" for
// V701.
inline std::vector<TextCase> VariableCases() {
  return {
      {"S1 S3:=('a' 'b') S3", "ab"},
      {"MHL S2:=(V200) S2", "Author, Title, Place"},
      {"MDL S2:=(V200) S2", "Author, Title, Place.  "},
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
  };
}

// A repeated group makes one last pass in which the field has no value, and its literals still
// print: three values of V20 give four "; ". For the same reason (V99 '-') prints one "-".
inline std::vector<TextCase> ControlCases() {
  return {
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
  };
}

// Nested runs on the current record.
inline std::vector<TextCase> NestedCases() {
  // The inner FMT is a run of its own: BREAK ends just that run, and its division by zero leaves
  // the outer run going with code 0. In the last row NOCC gives 3 and RSUM gives 4, so 7 follows
  // the "ab" of FMT(V10).
  return {
      {"DB", "BOOKS"},
      {"'a' FMT('x' BREAK 'y') 'z'", "axz"},
      {"FMT(E1:=1/0 'lost') 'after'", "after"},
      {"E1:=NOCC(V20) E2:=RSUM('4') FMT(V10) F(E1+E2,1,0)", "ab7"},
  };
}

// An endless loop under a loop limit of 3: error 57, nothing printed.
inline TextCase LoopLimitCase() { return {"WHILE 1=1 (E2:=E2+1) 'after'", "", 57}; }

}  // namespace test
}  // namespace xpft
