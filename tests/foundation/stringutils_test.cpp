/*
 * Checks text helpers for case, comparison, trimming, replacing, splitting and joining, on narrow
 * strings taken as CP1251 bytes and on wide strings taken as Unicode. The case functions come
 * first, and the comparisons that ignore case follow the same letter pairs. The replacing helpers
 * edit the string passed in and return how many replacements they made. The splitting helpers
 * differ in whether they clear the output first and whether a final separator yields an empty
 * token, so they can't be swapped freely.
 */
#include "StringUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using utils::StringUtils;

namespace {
// Both helpers go through unsigned char, so bytes from 0x80 up compare as positive numbers; as a
// signed char, 0x90 would be -112 and fail the comparison.
unsigned char Up(unsigned char c) { return static_cast<unsigned char>(utils::toupperCp1251(static_cast<char>(c))); }
unsigned char Low(unsigned char c) { return static_cast<unsigned char>(utils::tolowerCp1251(static_cast<char>(c))); }
using Strings = std::vector<std::string>;
using WStrings = std::vector<std::wstring>;
}  // namespace

// ---- Narrow case ----

TEST(StringUtilsCase, Cp1251Pairs) {
  // One fixed offset can't cover these pairs: C0 and E0 are 0x20 apart, but 80 and 90 are 0x10
  // apart, 81 and 83 are 2 apart, and A3 and BC are 0x19 apart.
  EXPECT_EQ(Low(0x80), 0x90);
  EXPECT_EQ(Low(0x81), 0x83);
  EXPECT_EQ(Low(0xA3), 0xBC);
  EXPECT_EQ(Low(0xB2), 0xB3);
  EXPECT_EQ(Low(0xC0), 0xE0);
  EXPECT_EQ(Low(0xA8), 0xB8);  // Ё
  EXPECT_EQ(Up(0xBC), 0xA3);
  EXPECT_EQ(Up(0xBF), 0xAF);
  EXPECT_EQ(Up(0xFF), 0xDF);
  EXPECT_EQ(Up(0xB8), 0xA8);
  EXPECT_EQ(Up(0xB5), 0xB5);  // µ has no partner here
  EXPECT_EQ(Up(0x98), 0x98);
  EXPECT_EQ(Up('q'), 'Q');
  EXPECT_EQ(Low('Q'), 'q');
  EXPECT_EQ(Up('1'), '1');

  // Every byte: the maps are partial inverses of each other.
  int letters = 0;
  // A byte that a map leaves alone is skipped for that direction. For the others, going there and
  // back must return the same byte, so no two letters can share a partner.
  for (int c = 0; c < 256; ++c) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (Up(b) != b) {
      EXPECT_EQ(Low(Up(b)), b) << c;
    }
    if (Low(b) != b) {
      EXPECT_EQ(Up(Low(b)), b) << c;
    }
    if (StringUtils::IsAlphaCP1251(static_cast<char>(b))) ++letters;
    EXPECT_EQ(StringUtils::IsAlphaCP1251(static_cast<char>(b)), Up(b) != Low(b) || b == 0xB5) << c;
  }
  // 52 ASCII letters, 94 letters above them in 47 pairs, and B5, which has no partner.
  EXPECT_EQ(letters, 52 + 94 + 1);
}

TEST(StringUtilsCase, NarrowFormsWorkOnBytesNotUtf8) {
  std::string s = "abc\xE0\xFF";
  StringUtils::ToUpper(s);
  EXPECT_EQ(s, "ABC\xC0\xDF");
  StringUtils::ToLower(s);
  EXPECT_EQ(s, "abc\xE0\xFF");
  // UTF-8 Я (D0 AF) becomes two CP1251 lower-case letters.
  std::string ya = "\xD0\xAF";
  // Each byte is mapped on its own: D0 to F0 and AF to BF. The real lower-case letter is D1 8F in
  // UTF-8, so these forms don't suit UTF-8 text.
  StringUtils::ToLower(ya);
  EXPECT_EQ(ya, "\xF0\xBF");
  EXPECT_EQ(StringUtils::ToUpper('z'), 'Z');
}

// ---- Wide case ----

TEST(StringUtilsCase, UnicodeTablesAreSortedAndSized) {
  // Strictly rising order is what a binary search needs, and it also rules out a code listed
  // twice.
  for (int i = 1; i < utils::kUnicodeUpperCount; ++i)
    ASSERT_LT(utils::unicode_uppers[i - 1], utils::unicode_uppers[i]) << i;
  for (int i = 1; i < utils::kUnicodeLowerCount; ++i)
    ASSERT_LT(utils::unicode_lowers[i - 1], utils::unicode_lowers[i]) << i;
  EXPECT_EQ(utils::unicode_uppers[utils::kUnicodeUpperCount - 1], 0xFF3A);  // fullwidth Z
  EXPECT_EQ(utils::unicode_lowers[utils::kUnicodeLowerCount - 1], 0xFF5A);
}

TEST(StringUtilsCase, EveryCodePointFollowsTheTables) {
  std::map<wchar_t, wchar_t> lower, upper;
  for (int i = 0; i < utils::kUnicodeUpperCount; ++i) lower[utils::unicode_uppers[i]] = utils::unicode_uppers_to_lowers[i];
  for (int i = 0; i < utils::kUnicodeLowerCount; ++i) upper[utils::unicode_lowers[i]] = utils::unicode_lowers_to_uppers[i];
  // Tries each 16-bit value against the maps. A code without a row must come back unchanged, which
  // catches a lookup that settles on a neighbouring row.
  for (wchar_t c = 0; c <= 0xFFFF; ++c) {
    const auto l = lower.find(c), u = upper.find(c);
    ASSERT_EQ(utils::tolowerUnicode(c), l == lower.end() ? c : l->second) << std::hex << c;
    ASSERT_EQ(utils::toupperUnicode(c), u == upper.end() ? c : u->second) << std::hex << c;
  }
  EXPECT_EQ(utils::toupperUnicode(static_cast<wchar_t>(-5)), static_cast<wchar_t>(-5));
}

TEST(StringUtilsCase, UnicodeSpecialRows) {
  // Each row gives a code and both of its mappings. Unlike the CP1251 maps, these are not
  // inverses: 017F goes up to 0053, the plain S, which goes down to the plain s. Text changed one
  // way and back may therefore differ.
  struct Row {
    wchar_t from, upper, lower;
  } rows[] = {
      {0x0130, 0x0130, 0x0069},  // İ lowers to plain i
      {0x212A, 0x212A, 0x006B},  // Kelvin sign
      {0x2126, 0x2126, 0x03C9},  // Ohm sign
      {0x1E9E, 0x1E9E, 0x00DF},  // capital sharp s
      {0x00DF, 0x00DF, 0x00DF},  // ß has no upper case
      {0x01C5, 0x01C5, 0x01C5},  // titlecase keeps its code
      {0x01C4, 0x01C4, 0x01C6},
      {0x01C6, 0x01C4, 0x01C6},
      {0x00B5, 0x039C, 0x00B5},
      {0x0131, 0x0049, 0x0131},
      {0x017F, 0x0053, 0x017F},
      {0x03C2, 0x03A3, 0x03C2},
      {0x00FF, 0x0178, 0x00FF},
      {0x1F80, 0x1F88, 0x1F80},
      {0x1F88, 0x1F88, 0x1F88},  // Lt
      {0x0390, 0x03AA, 0x0390},
      {0x03B0, 0x03AB, 0x03B0},
      {0x03D2, 0x03D2, 0x03C5},
      {0x03D3, 0x03D3, 0x03CD},
      {0x03D4, 0x03D4, 0x03CB},
      {0x0451, 0x0401, 0x0451},  // ё
      {0x0436, 0x0416, 0x0436},  // ж
      {0x0401, 0x0401, 0x0451},
      {0x2C6F, 0x2C6F, 0x0250},  // added in 5.1
      {0x0250, 0x2C6F, 0x0250},
      {0x0265, 0x0265, 0x0265},  // its capital came after 5.1
      {0x10D0, 0x10D0, 0x10D0},  // Georgian: no case in 5.1
      {0x13A0, 0x13A0, 0x13A0},  // Cherokee: no case in 5.1
      {0x2160, 0x2160, 0x2160},  // letter numbers are not letters
      {0xFF41, 0xFF21, 0xFF41},
      {L'a', L'A', L'a'},
      {L'1', L'1', L'1'},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(utils::toupperUnicode(r.from), r.upper) << std::hex << r.from;
    EXPECT_EQ(utils::tolowerUnicode(r.from), r.lower) << std::hex << r.from;
  }
  std::wstring w = L"\u0451\u0436";
  StringUtils::ToUpper(w);
  EXPECT_EQ(w, L"\u0401\u0416");
  StringUtils::ToLower(w);
  EXPECT_EQ(w, L"\u0451\u0436");
}

// ---- Comparison ----

TEST(StringUtilsCompare, EqualsAndCompareIgnoringCase) {
  EXPECT_TRUE(StringUtils::EqualsNoCase("Main", "mAIN"));
  EXPECT_TRUE(StringUtils::EqualsNoCase("\xC0\xE1", "\xE0\xC1"));  // Аб / аБ
  EXPECT_FALSE(StringUtils::EqualsNoCase("abc", "ab"));
  EXPECT_FALSE(StringUtils::EqualsNoCase(std::string("ab"), "abc"));
  EXPECT_TRUE(StringUtils::EqualsNoCase(std::string("X"), std::string("x")));
  // A count of 0 still compares the whole texts here, so the last letters make them unequal.
  // CompareNoCase takes 0 as nothing to compare and reports equality.
  EXPECT_FALSE(StringUtils::EqualsNoCase("abc", "abd", 0));
  EXPECT_TRUE(StringUtils::EqualsNoCase("abc", "ABd", 2));
  EXPECT_TRUE(StringUtils::EqualsNoCase("ab", "AB", 10));  // common end
  EXPECT_FALSE(StringUtils::EqualsNoCase("ab", "ABC", 10));

  EXPECT_LT(StringUtils::CompareNoCase("abc", "ABD"), 0);
  EXPECT_GT(StringUtils::CompareNoCase("abd", "ABC"), 0);
  EXPECT_EQ(StringUtils::CompareNoCase("ABC", "abc"), 0);
  EXPECT_LT(StringUtils::CompareNoCase("\xFF", "a"), 0);  // signed bytes
  // The result is the difference of the first unequal codes and not just a sign: the end counts as
  // 0 and "a" as 97.
  EXPECT_EQ(StringUtils::CompareNoCase("", "a"), -97);
  EXPECT_EQ(StringUtils::CompareNoCase("a", ""), 97);
  EXPECT_EQ(StringUtils::CompareNoCase("abX", "ABy", 2), 0);
  EXPECT_EQ(StringUtils::CompareNoCase("x", "y", 0), 0);
  EXPECT_EQ(StringUtils::CompareNoCase(std::string("b"), "A"), 1);

  EXPECT_EQ(StringUtils::CompareNoCase(L"\u0416\u0443\u043a", L"\u0436\u0423\u041a"), 0);
  // The difference uses the capital 0416 and not the small 0436, so the case chosen for folding
  // shows in the result.
  EXPECT_EQ(StringUtils::CompareNoCase(L"", L"\u0416"), -0x416);
  EXPECT_LT(StringUtils::CompareNoCase(std::wstring(L"a"), std::wstring(L"B")), 0);
  EXPECT_EQ(StringUtils::CompareNoCase(L"ab", L"AC", 1), 0);
}

TEST(StringUtilsCompare, PrefixesAndSuffixes) {
  EXPECT_TRUE(StringUtils::StartsWith(std::string("abc"), std::string("")));
  EXPECT_TRUE(StringUtils::StartsWith("abc", "ab"));
  EXPECT_FALSE(StringUtils::StartsWith("abc", "aB"));
  EXPECT_FALSE(StringUtils::StartsWith(std::string("ab"), "abc"));
  EXPECT_TRUE(StringUtils::StartsWithNoCase(std::string("Abc"), "aB"));
  EXPECT_TRUE(StringUtils::StartsWithNoCase(L"\u0416a", L"\u0436A"));
  EXPECT_TRUE(StringUtils::StartsWith(std::wstring(L"xyz"), L"xy"));
  EXPECT_TRUE(StringUtils::StartsWithNoCase(std::wstring(L"XYZ"), std::wstring(L"xy")));

  EXPECT_TRUE(StringUtils::EndsWith(std::string("file.pft"), ".pft"));
  // The suffix is longer than the text. Unsigned sizes would wrap around at 3 - 4, so the lengths
  // have to be compared before the tail is located.
  EXPECT_FALSE(StringUtils::EndsWith(std::string("pft"), ".pft"));
  EXPECT_TRUE(StringUtils::EndsWithNoCase(std::string("FILE.PFT"), ".pft"));
  EXPECT_TRUE(StringUtils::EndsWith(std::wstring(L"ab"), std::wstring(L"")));
  EXPECT_TRUE(StringUtils::EndsWithNoCase(std::wstring(L"a\u0416"), L"\u0436"));
  EXPECT_FALSE(StringUtils::EndsWith(std::wstring(L"a"), L"ba"));
}

// ---- Trimming and replacing ----

TEST(StringUtilsEdit, Trim) {
  std::string s = "  ";
  EXPECT_EQ(StringUtils::Trim(s), "");
  s = " \t\r\n\v\fx y\n";
  EXPECT_EQ(StringUtils::Trim(s), "x y");
  s = "..a-.b..";
  EXPECT_EQ(StringUtils::Trim(s, ".-"), "a-.b");
  s = "  a  ";
  EXPECT_EQ(StringUtils::TrimLeft(s), "a  ");
  s = "  a  ";
  EXPECT_EQ(StringUtils::TrimRight(s), "  a");
  // The second argument is a set of characters, not a text to match. Brackets alone would stop at
  // the final space; with both in the set one call removes them.
  s = "[[sec]] ";
  EXPECT_EQ(StringUtils::Trim(s, " \t[]"), "sec");
  std::wstring w = L" \u0416 ";
  EXPECT_EQ(StringUtils::Trim(w), L"\u0416");
  w = L"xx";
  EXPECT_EQ(StringUtils::Trim(w, L"x"), L"");
}

TEST(StringUtilsEdit, ReplaceAndReplaceAll) {
  std::string s = "aaa";
  // The search goes on after the inserted text, so each of the three letters is replaced once and
  // the new ones are left alone.
  EXPECT_EQ(StringUtils::Replace(s, "a", "aa"), 3);
  EXPECT_EQ(s, "aaaaaa");
  s = "aaaa";
  // Repeats until no pattern is left: "aaaa" becomes "aa" with 2 replacements, then "a" with 1
  // more.
  EXPECT_EQ(StringUtils::ReplaceAll(s, "aa", "a"), 3);
  EXPECT_EQ(s, "a");
  s = "xabcx";
  EXPECT_EQ(StringUtils::Replace(s, std::string("x"), std::string("")), 2);
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(StringUtils::Replace(s, "", "z"), 0);
  std::string empty;
  EXPECT_EQ(StringUtils::Replace(empty, "a", "b"), 0);
  s = "a-b-c";
  EXPECT_EQ(StringUtils::Replace(s, '-', '+'), 2);
  EXPECT_EQ(s, "a+b+c");
  // ReplaceAll catches occurrences made by a replacement.
  s = "a  b   c";
  // The first pass turns two spaces into one and three into two, 2 replacements; the next shortens
  // the pair that is left, making 3.
  EXPECT_EQ(StringUtils::ReplaceAll(s, "  ", " "), 3);
  EXPECT_EQ(s, "a b c");
  s = "abbc";
  EXPECT_EQ(StringUtils::ReplaceAll(s, "bc", "c"), 2);
  EXPECT_EQ(s, "ac");
  // A replacement holding the pattern makes one pass instead of looping.
  s = "ab";
  EXPECT_EQ(StringUtils::ReplaceAll(s, "a", "aa"), 1);
  EXPECT_EQ(s, "aab");
  // A longer replacement without the pattern: followed to the end while it
  // stops feeding itself, cut when every replacement forms a new occurrence.
  s = "aab";
  EXPECT_EQ(StringUtils::ReplaceAll(s, "ab", "bba"), 3);  // aab, abba, bbaba, bbbbaa
  EXPECT_EQ(s, "bbbbaa");
  s = "a.b.c";
  EXPECT_EQ(StringUtils::ReplaceAll(s, ".", ",,"), 2);
  EXPECT_EQ(s, "a,,b,,c");
  s = "aab";  // aab, abbaa, bbaabaa, bbabbaaaa, ... for ever
  // The exact count is left open, just its limits are checked: 1 to 4. Each replacement puts 4
  // characters in place of 2, so the size check ties the returned count to the text really made.
  const int made = StringUtils::ReplaceAll(s, "ab", "bbaa");
  EXPECT_GE(made, 1);
  EXPECT_LE(made, 4);
  EXPECT_EQ(s.size(), 3 + 2 * static_cast<size_t>(made));
  std::wstring feeding = L"\u0416\u0416\u0417";
  EXPECT_LE(StringUtils::ReplaceAll(feeding, L"\u0416\u0417", L"\u0417\u0417\u0416\u0416"), 4);
  std::wstring w = L"\u0416\u0416\u0416\u0416";
  EXPECT_EQ(StringUtils::ReplaceAll(w, L"\u0416\u0416", L"\u0416"), 3);
  EXPECT_EQ(w, L"\u0416");
  w = L"x.y";
  EXPECT_EQ(StringUtils::Replace(w, L'.', L','), 1);
  EXPECT_EQ(StringUtils::Replace(w, std::wstring(L","), std::wstring(L"::")), 1);
  EXPECT_EQ(w, L"x::y");
}

// ---- Splitting and joining ----

TEST(StringUtilsSplit, OneSeparatorWithLimit) {
  // The limit is the greatest number of tokens, with 0 for no limit. The last token keeps the rest
  // unsplit, so "a,b,c" with 2 gives "a" and "b,c". A separator at the very end adds no empty
  // token, but in "a,b," with 2 it stays part of "b,".
  struct Case {
    std::string text, sep;
    int limit;
    Strings tokens;
  } cases[] = {
      {"a,,b,", ",", 0, {"a", "", "b"}},
      {",a", ",", 0, {"", "a"}},
      {"a,b,c", ",", 2, {"a", "b,c"}},
      {"a,b,c", ",", 1, {"a,b,c"}},
      {"a,b,c", ",", 5, {"a", "b", "c"}},
      {"a,b,", ",", 2, {"a", "b,"}},
      {"", ",", 0, {}},
      {"abc", "", 0, {"abc"}},
      {"abc", ";", 0, {"abc"}},
      {",", ",", 0, {""}},
      {"a::b", "::", 0, {"a", "b"}},
  };
  for (const Case& c : cases) {
    // Has to be gone afterwards, since this form clears the output.
    Strings out = {"stale"};
    StringUtils::Split(c.text, c.sep, out, c.limit);
    EXPECT_EQ(out, c.tokens) << c.text << " limit " << c.limit;
  }
  WStrings w;
  StringUtils::Split(std::wstring(L"x|y"), std::wstring(L"|"), w, 0);
  EXPECT_EQ(w, (WStrings{L"x", L"y"}));
}

TEST(StringUtilsSplit, SeveralSeparatorsAndLines) {
  // Unlike the form with one separator, this one adds to the output and gives an empty token after
  // a final separator.
  Strings out = {"kept"};
  StringUtils::SplitLines("a\r\nb\n", out);
  EXPECT_EQ(out, (Strings{"kept", "a", "b", ""}));
  out.clear();
  StringUtils::SplitLines("a\r\rb", out);
  EXPECT_EQ(out, (Strings{"a", "", "b"}));
  out.clear();
  StringUtils::SplitLines("", out);
  EXPECT_TRUE(out.empty());
  StringUtils::SplitLines("plain", out);
  EXPECT_EQ(out, (Strings{"plain"}));
  out.clear();
  // The earliest occurrence wins; at a tie the first listed.
  StringUtils::Split(std::string("a;b,,c"), Strings{",,", ",", ";"}, out);
  // At index 3 both ",," and "," match. Taking ",,", listed first, avoids the empty token that two
  // single commas would give.
  EXPECT_EQ(out, (Strings{"a", "b", "c"}));
  out.clear();
  StringUtils::Split(std::string("a,b"), Strings{}, out);
  EXPECT_EQ(out, (Strings{"a,b"}));
  out.clear();
  StringUtils::Split(std::string("a,b"), Strings{""}, out);
  EXPECT_EQ(out, (Strings{"a,b"}));

  WStrings w;
  StringUtils::SplitLines(std::wstring(L"\u0416\n\u0436"), w);
  EXPECT_EQ(w, (WStrings{L"\u0416", L"\u0436"}));
}

TEST(StringUtilsSplit, ManyLinesStayLinear) {
  std::string text;
  // The text holds no CR. A split that searched the whole rest for one on each line would take
  // time growing with the square of the line count.
  for (int i = 0; i < 200000; ++i) text += "x\n";
  Strings out;
  StringUtils::SplitLines(text, out);
  EXPECT_EQ(out.size(), 200001u);
}

TEST(StringUtilsSplit, AppendListLines) {
  // The skip flag drops one empty line at the very end and no other: "a\r\rb\n\r" has four line
  // ends, thus five lines, and loses just the fifth. Without it even an empty text gives one empty
  // line. A NUL ends the text, so "c" and "d" are not seen.
  struct Case {
    std::string text;
    bool skip;
    Strings lines;
  } cases[] = {
      {"a\nb\n", true, {"a", "b"}},
      {"a\nb\n", false, {"a", "b", ""}},
      {"\n", false, {"", ""}},
      {"\n", true, {""}},
      {"", false, {""}},
      {"", true, {}},
      {"a\r\n\r\nb", true, {"a", "", "b"}},
      {"a\r\rb\n\r", true, {"a", "", "b", ""}},
      {std::string("a\nb\0c\nd", 7), true, {"a", "b"}},
  };
  for (const Case& c : cases) {
    Strings out;
    StringUtils::AppendList(c.text.data(), static_cast<int>(c.text.size()), out, c.skip);
    EXPECT_EQ(out, c.lines) << c.text << " skip " << c.skip;
    Strings viaString;
    StringUtils::AppendList(c.text, viaString, c.skip);
    EXPECT_EQ(viaString, c.lines);
  }
  Strings noFlag;
  StringUtils::AppendList(std::string("x\n"), noFlag);
  EXPECT_EQ(noFlag, (Strings{"x"}));

  // The callback stops the split at once.
  Strings seen;
  // The callback gets a line as pointer and length, so the string is built with the count. It
  // returns false at "stop": that line has been seen, but "c" is not reached.
  StringUtils::AppendList("a\nstop\nc\n", 9, StringUtils::LineCallback([&](const char* p, int n) {
    seen.emplace_back(p, static_cast<size_t>(n));
    return seen.back() != "stop";
  }), false);
  EXPECT_EQ(seen, (Strings{"a", "stop"}));

  WStrings w;
  StringUtils::AppendList(std::wstring(L"\u0416\r\n"), w, false);
  EXPECT_EQ(w, (WStrings{L"\u0416", L""}));
}

TEST(StringUtilsSplit, JoinAndDuplicate) {
  std::string out = "old";
  StringUtils::Join(Strings{"a"}, ", ", out);
  EXPECT_EQ(out, "a");
  StringUtils::Join(Strings{}, ", ", out);
  EXPECT_EQ(out, "");
  // An empty item keeps the separators on both sides, hence the double slash.
  StringUtils::Join(Strings{"a", "", "b"}, "/", out);
  EXPECT_EQ(out, "a//b");
  std::wstring w;
  StringUtils::Join(WStrings{L"x", L"y"}, L" ", w);
  EXPECT_EQ(w, L"x y");

  // Copies 3 bytes and adds the closing NUL. The block belongs to the caller, who releases it with
  // std::free.
  char* d = StringUtils::Duplicate("abcdef", 3);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d, "abc");
  std::free(d);
  EXPECT_EQ(StringUtils::Duplicate(nullptr, 3), nullptr);
}
