// The XPFT reader: symbols by a dump, line and column counting, literals,
// numbers, text blocks, and the first-error descriptions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XpftParser.h"

namespace xpft {
namespace test {
namespace {

// Feeds text to the parser's symbol reader and compares symbol numbers, literal values, positions
// and error descriptions. Dump applies the options, calls Begin and then getsymbol until the end
// symbol or the first error, so a list without 72 at its end means that reading stopped early.
// Tests that need the value behind a symbol call Begin and getsymbol themselves. The ParseErrors
// test also raises errors by hand to check which one is kept and how the source is excerpted.
struct Options {
  bool compat = true;
  bool crlf = false;
  bool intMode = false;
};

// Reads symbols until the end of the text or the first error.
std::vector<int> Dump(XpftParser& p, const std::string& text, Options o = {}) {
  // All three options are set on each call, so a parser reused for several dumps does not keep a
  // mode from the previous one.
  p.SetKavroCompatibility(o.compat);
  p.SetParseCrLf(o.crlf);
  p.SetIntegerMode(o.intMode);
  p.Begin("", text);
  std::vector<int> out;
  for (;;) {
    p.getsymbol();
    // The symbol that caused the error is left out of the list.
    if (p.GetErrorCode() != 0) break;
    out.push_back(p.Sym());
    if (p.Sym() == kSymEnd) break;
  }
  return out;
}

// For callers that need only the symbols; the parser and its error are gone on return.
std::vector<int> Dump(const std::string& text, Options o = {}) {
  XpftParser p;
  return Dump(p, text, o);
}

using Syms = std::vector<int>;

// Keywords match in either case, and a run of letters is cut after the longest one: REGREPLACEX
// yields 116 and then 2 for the X left over. FileMD5 is one symbol, 88, not a word followed by 87.
TEST(Lexer, WordsAndKeywords) {
  struct Case {
    const char* text;
    Syms expected;
  } cases[] = {
      {"V10", {5, 71, 72}},
      {"REGREPLACEX", {116, 2, 72}},
      {"v10,g2", {5, 71, 47, 6, 71, 72}},
      {"e1", {122, 71, 72}},  // the digit stays current: the grammar reads it next
      {"s(", {22, 52, 72}},
      {"md5 FileMD5", {87, 88, 72}},
      {"if then ELSE fi", {7, 9, 10, 8, 72}},
      {"&uf(", {23, 52, 72}},
      {"@name!x", {24, 72}},
      {"\x1C" "fmt\x1D", {25, 72}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Dump(c.text), c.expected) << c.text;
  }
  XpftParser p;
  Dump(p, "&uf(");
  // The dump has read to the end, so the text is started again to look at the word right after its
  // first symbol. The word keeps the ampersand and leaves out the parenthesis.
  p.Begin("", "&uf(");
  p.getsymbol();
  EXPECT_EQ(p.Word(), "&uf");
}

// Neither a line break nor a comment separates words: THEN, a break and V1 are reported as THENV,
// and IF, a comment and THEN as IFTHEN. An unknown word is cut to ten letters in the message.
TEST(Lexer, LexerErrors) {
  struct Case {
    const char* text;
    int code;
    const char* message;
  } cases[] = {
      {"ABCDEFGHIJKL", 2, "unexpected token ABCDEFGHIJ at line 1, column 1,"},
      {"E ", 2, "unexpected token E at line"},
      {"@(", 2, "letter, digit, -, _ expected"},
      {"&(", 2, "letter, digit, -, _,! expected"},
      {"\x1C" "fmt(", 2, "unexpected character ( ascii code 40"},
      {"\xD0\x90", 3, "unexpected character \xD0 ascii code 208"},
      {"~", 3, "unexpected character ~ ascii code 126"},
      {"12345678901234567890123456789012", 6000, "too much characters for number"},
      {"THEN\r\nV1", 2, "unexpected token THENV"},
      {"IF/* c\r\nTHEN", 2, "unexpected token IFTHEN"},
  };
  for (const Case& c : cases) {
    XpftParser p;
    Dump(p, c.text);
    EXPECT_EQ(p.GetErrorCode(), c.code) << c.text;
    EXPECT_NE(p.GetErrorDescription().find(c.message), std::string::npos) << c.text << ": " << p.GetErrorDescription();
  }
  XpftParser p;
  // Integer mode has no wider number to fall back on, so 2147483648, one above the int32 maximum,
  // is an error here, whereas normal mode reads it as symbol 75.
  Dump(p, "2147483648", {true, false, true});
  EXPECT_EQ(p.GetErrorCode(), 7000);
  EXPECT_NE(p.GetErrorDescription().find("number is bigger than int32: 2147483648"), std::string::npos);
}

// Symbol 71 covers integers up to 2147483647, 75 larger ones and 76 numbers with a point or
// exponent. In integer mode 2.3 splits into 71, 49 and 71. A lone point passes as 76 here; it is
// the grammar that rejects it.
TEST(Lexer, Numbers) {
  XpftParser p;
  EXPECT_EQ(Dump(p, "2147483647"), (Syms{71, 72}));
  EXPECT_EQ(Dump(p, "2147483648"), (Syms{75, 72}));
  EXPECT_EQ(Dump(p, "99999999999999999999999"), (Syms{75, 72}));
  EXPECT_EQ(Dump(p, "1.5 15e-3 ."), (Syms{76, 76, 76, 72}));
  EXPECT_EQ(Dump(p, "2.3", {true, false, true}), (Syms{71, 49, 71, 72}));
  EXPECT_EQ(Dump(p, "10\r\n20"), (Syms{71, 72}));
  p.Begin("", "10\r\n20");
  p.getsymbol();
  // The line break inside the digits is skipped, so 10 and 20 join into 1020.
  EXPECT_EQ(p.IntValue(), 1020);
  p.Begin("", "15e-3");
  p.getsymbol();
  // Ident keeps the number as it was spelled, not its converted value.
  EXPECT_EQ(p.Ident(), "15e-3");
}

// Two-character operators are taken whole before their first character is considered alone. After
// an exclamation mark the next character serves as the delimiter, so !xdx is a literal d with
// symbol 70, but !'x' is an ordinary quoted literal, 68.
TEST(Lexer, OperatorsAndLiterals) {
  EXPECT_EQ(Dump(":= : = <> < <= > >= ^a|r|"), (Syms{126, 58, 61, 62, 63, 64, 65, 66, 73, 74, 72}));
  EXPECT_EQ(Dump("'a' `b` \"c\" !xdx"), (Syms{68, 68, 69, 70, 72}));
  struct Case {
    std::string text;
    bool crlf;
    std::string literal;
    int symbol;
  } cases[] = {
      {"'a\r\nb'", false, "ab", 68},
      {"'a\r\nb'", true, "a\r\nb", 68},
      {"<TEXT>A\r\nB</Text>", false, "A\r\nB", 77},
      {"'unclosed", false, "unclosed", 68},
      {" !|x|", false, "x", 70},
      {"!'x'", false, "x", 68},
  };
  // Quoted literals lose their line breaks unless CR/LF parsing is on, while a text block keeps
  // them either way and accepts its tags in any case. An unclosed quote runs to the end of the
  // source.
  for (const Case& c : cases) {
    XpftParser p;
    p.SetKavroCompatibility(true);
    p.SetParseCrLf(c.crlf);
    p.Begin("", c.text);
    p.getsymbol();
    EXPECT_EQ(p.Sym(), c.symbol) << c.text;
    EXPECT_EQ(p.Literal(), c.literal) << c.text;
  }
  EXPECT_EQ(Dump("<T"), (Syms{63}));  // then the word T, no keyword
  XpftParser p;
  p.SetKavroCompatibility(true);
  p.Begin("", "<text>never closed");
  p.getsymbol();
  EXPECT_EQ(p.Sym(), kSymLt);
  // Only the '<' has been consumed, so reading goes on with the t as ordinary source.
  EXPECT_EQ(p.Ch(), 't');
}

TEST(Lexer, LinesAndColumnsCountBytes) {
  XpftParser p;
  p.SetKavroCompatibility(true);
  p.Begin("", "'a'\r\n'b'\n  \xD0\x90");
  p.getsymbol();
  p.getsymbol();
  p.getsymbol();
  EXPECT_EQ(p.GetErrorCode(), 3);
  EXPECT_NE(p.GetErrorDescription().find("at line 3, column 3"), std::string::npos) << p.GetErrorDescription();
  XpftParser q;
  q.SetKavroCompatibility(true);
  q.Begin("", "'x'\r\n'y'\r\n    ~");
  for (int i = 0; i < 3; ++i) q.getsymbol();
  EXPECT_NE(q.GetErrorDescription().find("at line 3, column 5"), std::string::npos) << q.GetErrorDescription();
}

TEST(ParseErrors, FirstOnlyNamedAndExcerpts) {
  XpftParser p;
  p.Begin("LIST", "IF P(V1) THEN 'x'");
  do {
    p.getsymbol();
  } while (p.Sym() != kSymEnd && p.GetErrorCode() == 0);
  ASSERT_EQ(p.Sym(), kSymEnd);
  p.error(15, XpftParser::FI_EXPECTED);
  // The second error must leave both the first code and its description untouched.
  p.error(7, XpftParser::RPAREN_EXPECTED);
  EXPECT_EQ(p.GetErrorCode(), 15);
  EXPECT_EQ(p.GetErrorDescription(), "LIST: FI expected at line 1, column 17, fmt source: IF P(V1) THEN 'x'");

  // Long sources: an excerpt from the offending symbol, never splitting a
  // UTF-8 sequence; at the very end the last 30 characters.
  const std::string filler(1000, ' ');
  XpftParser q;
  q.Begin("", filler + "~" + std::string(40, 'x'));
  q.getsymbol();
  // The tilde follows 1000 blanks, hence column 1001. The excerpt has 30 characters: the tilde and
  // 29 of the 40 x's.
  EXPECT_EQ(q.GetErrorDescription(), "unexpected character ~ ascii code 126 at line 1, column 1001 near ~" +
                                         std::string(29, 'x'));
  XpftParser r;
  // The unclosed literal swallows the rest, so the second getsymbol stands at the very end. The
  // last 30 characters are 27 y's and three Cyrillic letters, which take two bytes each.
  r.Begin("", filler + "'" + std::string(40, 'y') + "абв");
  r.getsymbol();
  r.getsymbol();
  r.error(6, XpftParser::SYNTAX_ERROR);
  EXPECT_EQ(r.GetErrorDescription().substr(r.GetErrorDescription().find(" near ")),
            " near " + std::string(27, 'y') + "абв");
  XpftParser s;
  s.Begin("", std::string(98, ' ') + "~\xD0\x90\xD0\x90");
  // The shortened text keeps 100 characters, that is 98 blanks, the tilde and one whole two-byte
  // letter, before the dots.
  EXPECT_EQ(s.fmt_descr(), std::string(98, ' ') + "~\xD0\x90...");
  // A four-byte character, or an overlong form, ends it like any byte that
  // starts no two- or three-byte character.
  for (const char* stop : {"\xF0\x9F\x98\x80", "\xC1\x81"}) {
    XpftParser t;
    t.Begin("", std::string(98, ' ') + "~" + stop + std::string(5, 'z'));
    EXPECT_EQ(t.fmt_descr(), std::string(98, ' ') + "~...") << stop;
  }
}

// No clock is checked here, so a return to quadratic scanning would show only as a very slow run.
TEST(Lexer, LongInputsAreLinear) {
  // Unclosed text blocks fall back to '<' without rescanning the rest each
  // time; deep parentheses read in one pass.
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "<text>=";
  XpftParser p;
  p.SetKavroCompatibility(true);
  p.Begin("", text);
  p.getsymbol();
  EXPECT_EQ(p.Sym(), kSymLt);
  std::string parens(100000, '(');
  // One symbol for each parenthesis plus the end symbol.
  EXPECT_EQ(Dump(parens).size(), 100001u);
}

}  // namespace
}  // namespace test
}  // namespace xpft
