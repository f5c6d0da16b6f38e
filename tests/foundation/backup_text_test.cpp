#include "TextHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "StringUtils.h"
#include "TextUtil.h"

namespace {

int Cmp(const std::string& a, const std::string& b) { return backup::Utf8Compare0(a, b); }

// The key order spelled out the slow way: decode both keys completely, then
// compare the character sequences.
std::vector<unsigned> KeyChars(const std::string& k) {
  std::vector<unsigned> out;
  size_t i = 0;
  while (i < k.size()) {
    const unsigned char b0 = static_cast<unsigned char>(k[i]);
    const size_t left = k.size() - i;
    auto cont = [&](size_t j) { return (static_cast<unsigned char>(k[i + j]) & 0xC0) == 0x80; };
    if (b0 >= 0xC0 && b0 <= 0xDF && left >= 2 && cont(1)) {
      const unsigned v = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(k[i + 1]) & 0x3Fu);
      if (v != 0) {
        out.push_back(v);
        i += 2;
        continue;
      }
    } else if (b0 >= 0xE0 && b0 <= 0xEF && left >= 3) {
      const unsigned char b1 = static_cast<unsigned char>(k[i + 1]);
      const bool ok1 = b0 == 0xE0 ? (b1 >= 0xA0 && b1 <= 0xBF) : b0 == 0xED ? (b1 >= 0x80 && b1 <= 0x9F) : cont(1);
      if (ok1 && cont(2)) {
        out.push_back(((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (static_cast<unsigned char>(k[i + 2]) & 0x3Fu));
        i += 3;
        continue;
      }
    }
    out.push_back(b0);
    ++i;
  }
  return out;
}

int Reference(const std::string& a, const std::string& b) {
  const auto x = KeyChars(a), y = KeyChars(b);
  for (size_t i = 0; i < x.size() && i < y.size(); ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  if (x.size() == y.size()) return 0;
  return x.size() < y.size() ? -1 : 1;
}

std::string Upper(const std::string& s) {
  std::string out;
  backup::Utf8UpperCase(s.data(), static_cast<int>(s.size()), out);
  return out;
}

}  // namespace

// ---- Key order ----

TEST(KeyOrder, TableOfKeys) {
  struct Case {
    std::string a, b;
    int expected;
  } cases[] = {
      {"ABC", "ABCD", -1},
      {"ABC", "ABC", 0},
      {"", "A", -1},
      {"", "", 0},
      {"B", "AZ", 1},
      {"\xD0", "\xC4\x80", -1},                          // stray D0 (0xD0) before Ā (U+0100)
      {std::string("\xC0\x80", 2), "\xC3\x80", 1},      // C0 80 is two characters, 0xC0 and 0x80
      {"z", "\xC2\x80", -1},
      {"\xC3\xA9", "\xE9", 0},                           // É-lower as UTF-8 equals the stray byte E9
      {"\xD0\x96", "\xD0\x97", -1},                      // Ж before З
      {"\xD0\xAF", "\xD1\x8F", -1},                      // Я before я
      {"\xD0\x81", "\xD0\x90", -1},                      // Ё before А (code point order)
      {"\xEF\xBF\xBF", "\xEF\xBF\xBE", 1},               // U+FFFF after U+FFFE
      {"\xEF\xBF\xBF", "\xF0\x90\x80\x80", 1},           // F0 is a stray byte: 0xF0 < U+FFFF
      {"\xD0", "\xD0\x96", -1},                          // the stray byte ranks as 0xD0, Ж as U+0416
      {"\xC3", "\xC3\x80", 1},                           // stray 0xC3 after U+00C0
      {"A\xD0\x96", "A\xD0", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cmp(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(Cmp(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    EXPECT_EQ(Reference(c.a, c.b), c.expected);
  }
}

TEST(KeyOrder, AntisymmetricAndTransitiveOverAllPairs) {
  const std::vector<std::string> keys = {
      "",         "A",        "AB",           "ABC",          "ABCD",        "B",
      "Z",        "a",        "z",            "\x7F",        "\xD0",        "\xD0\x96",
      "\xD0\x97", "\xD0\x81", "\xD1\x8F",     "\xC4\x80",     "\xC3\x80",    std::string("\xC0\x80", 2),
      "\xC0",     "\x80",     "\xC2\x80",     "\xEF\xBF\xBF", "\xEF\xBF\xBE", "\xE2\x82\xAC",
      "\xF0\x9F\x98\x80", "\xFF", "\xC3",     "\xC3\xA9",     "\xE9",        "\xE0\xA0\x80",
      "\xE0\x80\x80", "\xED\x9F\xBF", "\xED\xA0\x80", "A\xD0",   "A\xD0\x96",   "\xD0\x96\xD0",
  };
  const size_t n = keys.size();
  std::vector<std::vector<int>> r(n, std::vector<int>(n));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      r[i][j] = Cmp(keys[i], keys[j]);
      ASSERT_TRUE(r[i][j] >= -1 && r[i][j] <= 1);
      EXPECT_EQ(r[i][j], Reference(keys[i], keys[j])) << i << "," << j;
    }
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      EXPECT_EQ(r[i][j], -r[j][i]) << i << "," << j;
      for (size_t k = 0; k < n; ++k)
        if (r[i][j] <= 0 && r[j][k] <= 0) {
          EXPECT_LE(r[i][k], 0) << i << "," << j << "," << k;
        }
    }
}

TEST(KeyOrder, AgreesWithTheDecodedOrderOnRandomKeys) {
  // Bytes drawn from a small alphabet of leads, continuations and ASCII so
  // that shared prefixes, cut sequences and stray bytes are frequent.
  const unsigned char alphabet[] = {'A', 'B', 0x80, 0x96, 0xA0, 0xBF, 0xC0, 0xC3, 0xD0, 0xE0, 0xED, 0xEF, 0xF0, 0xFF};
  std::mt19937 rng(12345);
  auto make = [&](const std::string& base) {
    std::string k = base;
    const int extra = static_cast<int>(rng() % 6);
    for (int i = 0; i < extra; ++i) k += static_cast<char>(alphabet[rng() % sizeof alphabet]);
    return k;
  };
  for (int t = 0; t < 50000; ++t) {
    const std::string prefix = make("");
    const std::string a = make(prefix), b = make(prefix);
    ASSERT_EQ(Cmp(a, b), Reference(a, b));
  }
  // Long shared prefixes, so that the keys part anywhere in or after the
  // first words compared whole, on a character boundary or inside one.
  const std::string words[] = {"AB", "\xD0\x96", "\xD0", "\xE2\x82\xAC", "\x96"};
  for (int t = 0; t < 50000; ++t) {
    std::string prefix;
    for (int i = static_cast<int>(rng() % 12); i > 0; --i) prefix += words[rng() % 5];
    const std::string a = make(prefix), b = make(prefix);
    ASSERT_EQ(Cmp(a, b), Reference(a, b)) << a << " vs " << b;
  }
}

TEST(KeyOrder, LengthsLimitTheKeys) {
  EXPECT_EQ(backup::keycmpUtf8("ABX", "ABY", 2, 2), 0);
  EXPECT_EQ(backup::keycmpUtf8("\xD0\x96", "\xD0\x96", 1, 2), -1);  // 0xD0 vs U+0416
  EXPECT_EQ(backup::keycmpUtf8("", "", 0, 0), 0);
}

// ---- Upper-casing ----

TEST(Utf8Upper, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\xD1\x91\xD0\xB6", "\xD0\x81\xD0\x96"},  // ёж -> ЁЖ
      {"\xE9", "\xC3\x89"},                      // stray byte read as Latin-1 é
      {std::string("a\0b", 3), std::string("A\0B", 3)},
      {"abc xyz", "ABC XYZ"},
      {"\xC3\x9F", "\xC3\x9F"},                  // ß stays
      {"\xC4\xB1", "I"},                         // dotless i shrinks to one byte
      {"\xC9\x90", "\xE2\xB1\xAF"},              // ɐ grows to three bytes
      {std::string("\xC0\x80", 2), "\xC3\x80\xC2\x80"},
      {"\xD1\x8F\xD0", "\xD0\xAF\xC3\x90"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Upper(c.in), c.out) << c.in;
    std::string inPlace = c.in;
    backup::Utf8UpperCase(inPlace);
    EXPECT_EQ(inPlace, c.out) << c.in;
    std::string viaTranslate = c.in;
    backup::Translate(viaTranslate, nullptr);
    EXPECT_EQ(viaTranslate, c.out);
  }
}

TEST(Utf8Upper, TranslateGrowsOnlyWithRoom) {
  // "\xE9" upper-cases to two bytes: it needs two bytes beyond its terminator.
  for (int spare : {0, 1, 2}) {
    char buf[8] = {};
    std::strcpy(buf, "a\xE9z");
    const int size = 4 + spare;  // 3 bytes + terminator + spare
    EXPECT_EQ(backup::Translate(buf, size, nullptr), buf);
    if (spare < 2) {
      EXPECT_STREQ(buf, "A\xE9Z") << spare;
    } else {
      EXPECT_STREQ(buf, "A\xC3\x89Z") << spare;
    }
  }
  char shrink[16] = "\xC4\xB1\xD1\x91x";
  backup::Translate(shrink, sizeof shrink, nullptr);
  EXPECT_STREQ(shrink, "I\xD0\x81X");
  EXPECT_EQ(backup::Translate(nullptr, 10, nullptr), nullptr);
}

TEST(Utf8Upper, TranslateChar) {
  EXPECT_EQ(backup::TranslateChar(0, nullptr), 0);
  EXPECT_EQ(backup::TranslateChar('q', nullptr), 'Q');
  EXPECT_EQ(backup::TranslateChar('\xE9', nullptr), '\xC3');  // first byte of É
  EXPECT_EQ(backup::TranslateChar('\xFF', nullptr), '\xC5');  // ÿ -> Ÿ (U+0178)
}

// ---- Code pages ----

TEST(CodePages, AnsiAndUtf8RoundTrip) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::string utf8;
  backup::AnsiToUtf8(all.data(), static_cast<int>(all.size()), utf8);
  ASSERT_TRUE(utils::TextUtil::CheckUTF8(utf8.data(), static_cast<int>(utf8.size())));
  std::string back;
  backup::Utf8ToAnsi(utf8.data(), static_cast<int>(utf8.size()), back);
  EXPECT_EQ(back, all);

  std::string inPlace = all;
  backup::AnsiToUtf8(inPlace);
  EXPECT_EQ(inPlace, utf8);
  backup::Utf8ToAnsi(inPlace);
  EXPECT_EQ(inPlace, all);
}

TEST(CodePages, EdgeCases) {
  std::string out = "old";
  backup::AnsiToUtf8("\0x", 2, out);
  EXPECT_EQ(out, "");
  backup::AnsiToUtf8(nullptr, 2, out);
  EXPECT_EQ(out, "");
  backup::AnsiToUtf8("\xC6\x88", 2, out);
  EXPECT_EQ(out, "\xD0\x96\xE2\x82\xAC");
  std::string empty;
  backup::AnsiToUtf8(empty);
  EXPECT_EQ(empty, "");

  // Stray bytes stand for their Latin-1 value, which CP1251 may lack.
  backup::Utf8ToAnsi("\xA0\xC0", 2, out);
  EXPECT_EQ(out, "\xA0?");
  backup::Utf8ToAnsi("\xEF\xBB\xBF\xD0\x96\xE4\xB8\xAD", 8, out);  // mark skipped, 中 unknown
  EXPECT_EQ(out, "\xC6?");
  backup::Utf8ToAnsi(std::string("a\0b", 3).data(), 3, out);
  EXPECT_EQ(out, "a");
  backup::Utf8ToAnsi("\xC0\x80z", 3, out);
  EXPECT_EQ(out, "?z");
}

TEST(CodePages, DosConversion) {
  std::string s = "\xD0\xFF\xC0\xEF\xF0\xA8\xB8z";
  backup::windosp(s);
  EXPECT_EQ(s, "\x90\xEF\x80\xAF\xE0\xA8\xB8z");
  std::string dos = "\xEF\x80\xE0\xF0\xB0z";  // only 80..AF and E0..EF move
  backup::doswinp(dos);
  EXPECT_EQ(dos, "\xFF\xC0\xF0\xF0\xB0z");
  std::string letters;
  for (int b = 0xC0; b <= 0xFF; ++b) letters += static_cast<char>(b);
  std::string copy = letters;
  backup::windosp(copy);
  backup::doswinp(copy);
  EXPECT_EQ(copy, letters);
}

TEST(CodePages, ConcatUtf8CutsWholeCharacters) {
  struct Case {
    std::string in;
    int limit;
    std::string out;
  } cases[] = {
      {"\xD0\x96\xD1\x83\xD0\xBA", 3, "\xD0\x96"},
      {"\xD0\x96\xD1\x83\xD0\xBA", 4, "\xD0\x96\xD1\x83"},
      {"\xD0\x96\xD1\x83\xD0\xBA", 1, ""},
      {"\xD0\x96\xD1\x83\xD0\xBA", 6, "\xD0\x96\xD1\x83\xD0\xBA"},
      {"ab\xFF" "cd", 3, ""},         // invalid and too long: emptied
      {"a\xFF", 5, "a\xFF"},           // within the limit: untouched
      {"\xEF\xBB\xBF" "abcd", 5, "ab"},  // the skipped mark still counts
      {"abcdef", 0, ""},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    EXPECT_EQ(backup::concatUtf8(s, c.limit), c.out) << c.in << " " << c.limit;
  }
}

// ---- URL and HTML ----

TEST(UrlCoding, Encode) {
  std::string out;
  backup::URLEncode(std::string("a Z7~\xD0\xB6"), out);
  EXPECT_EQ(out, "a%20Z7%7E%D0%B6");
  out = "kept";
  backup::URLEncode(std::string(), out);
  EXPECT_EQ(out, "kept");
  backup::URLEncode0("a b+c", out);
  EXPECT_EQ(out, "a%20b+c");
  char hex[2];
  ByteToHexU(0xAF, hex);
  EXPECT_EQ(std::string(hex, 2), "AF");
}

TEST(UrlCoding, Decode) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a+b%20c", "a+b c"},     // a plus before the first escape stays
      {"%20a+b", " a b"},
      {"%2f", " "},             // lower-case digits count 0
      {"%", ""},
      {"a%4", "a4"},            // a short escape drops only the "%"
      {"x&y", "x&y"},
      {"%D0%B6", "\xD0\xB6"},
  };
  for (const Case& c : cases) {
    std::string out;
    backup::URLDecode(c.in, out);
    EXPECT_EQ(out, c.out) << c.in;
  }
  char buf[16];
  EXPECT_EQ(backup::URLDecode("", 0, buf), 0);
  EXPECT_EQ(buf[0], 0);

  char wide[32];
  const std::string form = "a&b+c%41%";
  const int n = backup::URLDecodeBuffer(form.data(), static_cast<int>(form.size()), wide);
  EXPECT_EQ(std::string(wide, static_cast<size_t>(n)), "a\r\nb cA");
}

TEST(UrlCoding, HtmlEncode) {
  EXPECT_EQ(backup::SpecialHTMLEncode("a&<b"), "a&amp;&lt;b");
  EXPECT_EQ(backup::SpecialHTMLEncode("\"x\">'"), "&quot;x&quot;&gt;'");
  EXPECT_EQ(backup::SpecialHTMLEncode("&amp;"), "&amp;amp;");
}

// ---- Other helpers ----

TEST(TextHelpers, NotLiteralPos) {
  EXPECT_EQ(backup::MyNotLiteralPos("x", "'x'x"), 3);
  EXPECT_EQ(backup::MyNotLiteralPos("x", "a\"x\"b"), -1);
  EXPECT_EQ(backup::MyNotLiteralPos("/*", "v1 `/*` |/*| /* c"), 13);
  EXPECT_EQ(backup::MyNotLiteralPos("x", "'open x"), -1);
  EXPECT_EQ(backup::MyNotLiteralPos("", "abc"), -1);
  EXPECT_EQ(backup::MyNotLiteralPos("'a", "'a'"), -1);
  EXPECT_EQ(backup::MyNotLiteralPos("bc", "abc"), 1);
}

TEST(TextHelpers, Zaboy) {
  std::string s = "\ta&&&&&&";
  EXPECT_TRUE(backup::ZaboyString(s, ' '));
  EXPECT_EQ(s, " a&");
  s = "&&&&&&&&&&&&";  // twelve: two runs go, two remain
  EXPECT_TRUE(backup::ZaboyString(s, ' '));
  EXPECT_EQ(s, "&&");
  s = "&&\x01&&&";  // the control byte becomes "&" and joins a run
  EXPECT_TRUE(backup::ZaboyString(s, '&'));
  EXPECT_EQ(s, "&");
  s = "clean";
  EXPECT_FALSE(backup::ZaboyString(s, ' '));
  EXPECT_EQ(s, "clean");
}

TEST(TextHelpers, IntToStrF) {
  EXPECT_EQ(backup::IntToStrF(12345, 3), "345");
  EXPECT_EQ(backup::IntToStrF(-5, 4), "00-5");
  EXPECT_EQ(backup::IntToStrF(7, 3), "007");
  EXPECT_EQ(backup::IntToStrF(7, 0), "");
  EXPECT_EQ(backup::IntToStrF(-7, -1), "");
  EXPECT_EQ(backup::IntToStrF(9000000000LL, 10), "9000000000");
}
