/*
 * Feeds literal byte strings, wide strings and temporary files to the static functions of TextUtil
 * and compares exact results, so the tables below also record how odd input is treated. Four small
 * helpers wrap the decoder in its strict, lenient and encoding-guessing modes and the UTF-8
 * encoder, and the tests chain them to go from bytes to wide text and back. Out parameters are
 * often preloaded with a marker such as 99, "old" or "kept", which shows whether a failing call
 * resets or leaves them. The tests share no state and can run in any order. Those that touch the
 * disk make their own temporary directory.
 */
#include "TextUtil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "MD5.h"
#include "TempDir.h"

using utils::TextUtil;

namespace {

// Buffers that the tests receive as raw char pointers are released with free, so a unique_ptr
// holding one needs this deleter instead of its default delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Passes the size explicitly, so zero bytes inside the string reach the decoder. In this mode a
// byte that fits no accepted sequence becomes one character of the same value: "\xD0z" gives
// U+00D0 and then z.
std::wstring Lenient(const std::string& s) {
  std::wstring w;
  TextUtil::ReadUTF8(s.data(), static_cast<int>(s.size()), false, w);
  return w;
}
// The result starts empty, so an empty return may mean refused input or input without characters.
// A test that must tell them apart also asks CheckUTF8.
std::wstring Strict(const std::string& s) {
  std::wstring w;
  TextUtil::ReadUTF8(s.data(), static_cast<int>(s.size()), true, w);
  return w;
}
// Takes no mode flag: the function under test chooses between UTF-8 and CP1251 from the bytes
// themselves.
std::wstring AllText(const std::string& s) {
  std::wstring w;
  TextUtil::ReadAllText(s.data(), static_cast<int>(s.size()), w);
  return w;
}
std::string Utf8(const std::wstring& w) {
  std::string s;
  TextUtil::ConvertToUTF8(w, s);
  return s;
}

}  // namespace

// ---- Decoding ----

TEST(TextUtilDecode, StrictAndLenientOnWellFormedAndInvalidInput) {
  struct Case {
    std::string bytes;
    std::wstring strict;   // empty: refused
    std::wstring lenient;
  };
  // The overlong zero row expects a wide string of length one that holds a zero, not an empty one,
  // so it counts as accepted. Writing it as a plain literal would turn it into a refusal.
  const Case cases[] = {
      {"abc", L"abc", L"abc"},
      {"\xD0\x96\xD1\x83\xD0\xBA", L"\u0416\u0443\u043A", L"\u0416\u0443\u043A"},
      {"\xE2\x82\xAC", L"\u20AC", L"\u20AC"},
      {"\xEF\xBF\xBF", L"\uFFFF", L"\uFFFF"},
      {std::string("\xC0\x80", 2), std::wstring(1, L'\0'), std::wstring(1, L'\0')},  // accepted overlong zero
      {"a\xD0", L"", L"a\u00D0"},                  // cut short by the length
      {"\xD0z", L"", L"\u00D0z"},                  // wrong following byte
      {"\x80", L"", L"\u0080"},                    // stray continuation byte
      {"\xE0\x80\x80", L"", L"\u00E0\u0080\u0080"},  // E0 needs A0..BF
      {"\xED\xA0\x80", L"", L"\u00ED\u00A0\u0080"},  // no surrogates
      {"\xF0\x9F\x98\x80", L"", L"\u00F0\u009F\u0098\u0080"},  // never 4-byte
      {"\xFF", L"", L"\u00FF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Strict(c.bytes), c.strict) << "strict " << c.bytes;
    EXPECT_EQ(Lenient(c.bytes), c.lenient) << "lenient " << c.bytes;
    // An empty strict column means refusal, except where the input itself is empty, hence the
    // second half of the condition.
    EXPECT_EQ(TextUtil::CheckUTF8(c.bytes.data(), static_cast<int>(c.bytes.size())), !c.strict.empty() || c.bytes.empty());
    // The announced length has to match what the reader produces in the same mode. For E0 80 80
    // that is 3 in lenient mode, one per byte, and 0 in strict mode, because the text is refused
    // as a whole.
    EXPECT_EQ(TextUtil::GetUTF16Length(c.bytes.data(), static_cast<int>(c.bytes.size()), false),
              static_cast<int>(c.lenient.size()));
    EXPECT_EQ(TextUtil::GetUTF16Length(c.bytes.data(), static_cast<int>(c.bytes.size()), true),
              static_cast<int>(c.strict.size()));
  }
}

TEST(TextUtilDecode, ZeroByteEndsTextAndMarkIsSkipped) {
  // The length 7 is needed: built from the literal alone, the string would stop at the zero byte
  // and hold just "abc".
  const std::string withZero("abc\0def", 7);
  EXPECT_EQ(Strict(withZero), L"abc");
  std::wstring cp;
  // Unlike the UTF-8 reader, the CP1251 reader goes by the length alone, so the zero and the three
  // letters after it are kept.
  TextUtil::ReadCP1251(withZero.data(), 7, cp);
  EXPECT_EQ(cp, std::wstring(L"abc\0def", 7));

  EXPECT_EQ(Strict("\xEF\xBB\xBFx"), L"x");
  // Exactly the mark: skipped by the reader, so nothing is left.
  EXPECT_EQ(Strict("\xEF\xBB\xBF"), L"");
  // Two bytes are too short to be the mark and too short to be a character.
  EXPECT_EQ(Lenient("\xEF\xBB"), L"\u00EF\u00BB");
  // Returns how many bytes to skip: 3 for a full mark, 0 for an incomplete one. No length is
  // passed, so the terminating zero of the literal is what ends the second input.
  EXPECT_EQ(TextUtil::CheckUTF8Bom("\xEF\xBB\xBFz"), 3);
  EXPECT_EQ(TextUtil::CheckUTF8Bom("\xEF\xBB"), 0);
  EXPECT_TRUE(TextUtil::CheckUTF8("", 0));
  EXPECT_TRUE(TextUtil::CheckUTF8("ok\0\xFF", 4));  // nothing after a zero byte counts
  // Long runs are checked eight bytes at a time: a fault or a zero byte at
  // any place of such a run counts as it does alone.
  for (size_t at = 0; at < 20; ++at) {
    // Twenty bytes make two runs of eight and a rest of four, so moving the odd byte from 0 to 19
    // visits each place in a run and in the rest.
    std::string bad(20, 'a'), zero(20, 'a'), cyr;
    bad[at] = '\x80';
    zero[at] = '\0';
    // The 0xFF at the end would make the text invalid, so a true result shows that the check
    // stopped at the zero before it.
    zero += '\xFF';
    EXPECT_FALSE(TextUtil::CheckUTF8(bad.data(), static_cast<int>(bad.size()))) << at;
    EXPECT_TRUE(TextUtil::CheckUTF8(zero.data(), static_cast<int>(zero.size()))) << at;
    // Puts a lone lead byte after "at" whole letters, at offset 2 * at, so sequences begin at
    // varying places relative to the eight-byte steps.
    for (size_t k = 0; k < at; ++k) cyr += "\xD0\x96";
    cyr += "\xD0";
    EXPECT_FALSE(TextUtil::CheckUTF8(cyr.data(), static_cast<int>(cyr.size()))) << at;
    // Completes the cut letter and adds eight ASCII bytes, so that a full run follows it. The
    // literal is split because "a" to "f" would otherwise be read as more digits of the hex
    // escape.
    cyr += "\x96" "abcdefgh";
    EXPECT_TRUE(TextUtil::CheckUTF8(cyr.data(), static_cast<int>(cyr.size()))) << at;
  }
}

TEST(TextUtilDecode, LongTextsUseHeapBufferWithSameResult) {
  std::string s;
  for (int i = 0; i < 700; ++i) s += "\xD0\xAF";  // 1400 bytes
  EXPECT_EQ(Strict(s), std::wstring(700, L'\u042F'));
  // One bad byte at the very end must make the strict reader drop all 700 letters before it, not
  // return them as a partial result. The lenient reader keeps them and adds one character, 701 in
  // all.
  s += "\xFF";
  EXPECT_EQ(Strict(s), L"");
  std::wstring w = Lenient(s);
  ASSERT_EQ(w.size(), 701u);
  EXPECT_EQ(w.back(), L'\u00FF');
}

TEST(TextUtilDecode, SingleCharacterReaders) {
  // The marker 99 shows whether a call writes the count at all, since 0 is a real answer here.
  int used = 99;
  EXPECT_EQ(TextUtil::ReadCharUTF8("x", 0, used), 0);
  EXPECT_EQ(used, 99);  // length 0 leaves used alone
  // A zero byte reports 0 bytes used, so a loop that advances by this count would stand still on
  // it and has to stop by itself.
  EXPECT_EQ(TextUtil::ReadCharUTF8("\0", 1, used), 0);
  EXPECT_EQ(used, 0);
  EXPECT_EQ(TextUtil::ReadCharUTF8("\xD0\x96", 2, used), 0x416);
  EXPECT_EQ(used, 2);
  EXPECT_EQ(TextUtil::ReadCharUTF8("\xE2\x82\xAC", 3, used), 0x20AC);
  EXPECT_EQ(used, 3);
  // This reader is narrower than the strict one for whole texts: C0 80 is not joined to a zero
  // here. The first byte comes back alone as 0xC0, with one byte used.
  EXPECT_EQ(TextUtil::ReadCharUTF8("\xC0\x80", 2, used), 0xC0);
  EXPECT_EQ(used, 1);
  EXPECT_EQ(TextUtil::ReadCharUTF8("\xD0\x96", 1, used), 0xD0);  // cut by the length
  EXPECT_EQ(used, 1);

  // The CP1251 variant does join C0 80 into a zero and consumes both bytes. A byte that starts no
  // sequence is looked up in CP1251 instead of keeping its value, so C0 before z gives U+0410.
  EXPECT_EQ(TextUtil::ReadCharUTF8CP1251("\xC0\x80", 2, used), 0);
  EXPECT_EQ(used, 2);
  EXPECT_EQ(TextUtil::ReadCharUTF8CP1251("\xC0z", 2, used), 0x410);  // stray byte read as CP1251
  EXPECT_EQ(used, 1);
  EXPECT_EQ(TextUtil::ReadCharUTF8CP1251("\x88", 1, used), 0x20AC);
  EXPECT_EQ(TextUtil::ReadCharUTF8CP1251("\xD1\x91", 2, used), 0x451);
  EXPECT_EQ(used, 2);
  EXPECT_EQ(TextUtil::ReadCharCP1251("\xB9"), 0x2116);
}

// The replacement goes in byte by byte, not once per broken sequence, so the length of the string
// does not change: the four bytes of a 4-byte character become four question marks. A zero byte
// does not end the text here, and a bad byte after it is replaced too.
TEST(TextUtilDecode, FilterReplacesInvalidAndFourByteSequences) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\xF0\x9F\x98\x80" "b", "a????b"},
      {"ok\xC3", "ok?"},
      {"\xED\xA0\x80", "???"},
      {"\xD0\x96\xE2\x82\xAC", "\xD0\x96\xE2\x82\xAC"},
      {"\xF4\x90\x80\x80", "????"},  // above U+10FFFF: four stray bytes
      {std::string("a\0\xFF", 3), std::string("a\0?", 3)},
  };
  for (auto& c : cases) {
    std::string s = c.in;
    TextUtil::FilterUTF8(s, '?');
    EXPECT_EQ(s, c.out);
  }
}

// ---- Encoding ----

TEST(TextUtilEncode, ZeroAndLengthsAcrossForms) {
  // The explicit length 4 keeps the zero in the second place as part of the text.
  const std::wstring w(L"a\0\u0416\u20AC", 4);
  std::string s;
  TextUtil::ConvertToUTF8(w, s);
  EXPECT_EQ(s, std::string("a\0\xD0\x96\xE2\x82\xAC", 7));  // zero as one byte

  int count = 0;
  // This overload returns a buffer and writes the zero as C0 80, so the same text takes 8 bytes
  // instead of the 7 of the string form. The count excludes the terminator that follows.
  std::unique_ptr<char, FreeDeleter> p(TextUtil::ConvertToUTF8(w, count));
  ASSERT_TRUE(p);
  EXPECT_EQ(std::string(p.get(), static_cast<size_t>(count)), std::string("a\xC0\x80\xD0\x96\xE2\x82\xAC", 8));
  EXPECT_EQ(p.get()[count], 0);

  // Room for the longest output of three bytes and a terminator. The comparison through
  // std::string(buf) below relies on that terminator being written.
  char buf[4];
  EXPECT_EQ(TextUtil::ConvertCharToUTF8(0, buf), 2);
  EXPECT_EQ(std::string(buf), "\xC0\x80");
  EXPECT_EQ(TextUtil::ConvertCharToUTF8(0x7FF, buf), 2);
  EXPECT_EQ(TextUtil::ConvertCharToUTF8(0x800, buf), 3);
  EXPECT_EQ(TextUtil::GetUTF8Length(0), 2);
  EXPECT_EQ(TextUtil::GetUTF8Length(0x7F), 1);
  // Counts a zero as two bytes and so agrees with the buffer form, 8 bytes, and not with the
  // string form, which yields 7.
  EXPECT_EQ(TextUtil::GetUTF8Length(w.data(), 4), 1 + 2 + 2 + 3);
  EXPECT_EQ(TextUtil::GetUTF8Length(nullptr, 3), 0);

  // A first code point 0 gives the empty output in the string forms.
  TextUtil::ConvertToUTF8(std::wstring(L"\0a", 2), s);
  EXPECT_EQ(s, "");
}

TEST(TextUtilEncode, CodePointsOutsideThePlaneStayWellFormed) {
  // Writers produce at most 3 bytes; what they write must read back.
  const std::wstring w = {L'a', static_cast<wchar_t>(0x1F600), static_cast<wchar_t>(0xD800),
                          static_cast<wchar_t>(0x10041), L'b'};
  const std::string s = Utf8(w);
  EXPECT_TRUE(TextUtil::CheckUTF8(s.data(), static_cast<int>(s.size())));
  EXPECT_EQ(Strict(s), L"a\uFFFD\uFFFD\uFFFDb");
  EXPECT_EQ(TextUtil::GetUTF8Length(w.data(), 5), static_cast<int>(s.size()));
}

TEST(TextUtilEncode, RoundTripsEveryCodePointOfThePlane) {
  std::wstring all;
  // Starts at 1 because a zero ends the text for the reader, and leaves out surrogates because
  // they would come back as U+FFFD. The loop ends only if wchar_t can hold 0x10000.
  for (wchar_t c = 1; c <= 0xFFFF; ++c)
    if (c < 0xD800 || c > 0xDFFF) all += c;
  const std::string s = Utf8(all);
  EXPECT_EQ(Strict(s), all);
}

TEST(TextUtilCp1251, EveryNonZeroByteSurvivesBothWays) {
  std::string bytes;
  // All 255 non-zero bytes go through wide text, UTF-8 and wide text again before they return to
  // CP1251. The result can match only if no two bytes map to the same character.
  for (int b = 1; b < 256; ++b) bytes += static_cast<char>(b);
  std::wstring w;
  TextUtil::ReadCP1251(bytes.data(), static_cast<int>(bytes.size()), w);
  const std::string utf8 = Utf8(w);
  ASSERT_TRUE(TextUtil::CheckUTF8(utf8.data(), static_cast<int>(utf8.size())));
  std::string back;
  TextUtil::ConvertToCP1251(Strict(utf8), back);
  EXPECT_EQ(back, bytes);
  for (int b = 1; b < 256; ++b) {
    const char c = static_cast<char>(b);
    EXPECT_EQ(TextUtil::WideCharToCP1251(TextUtil::ReadCharCP1251(&c)), c) << b;
  }
}

TEST(TextUtilCp1251, CharactersWithoutAByteBecomeQuestionMarks) {
  // Five characters: two that have a byte, one that has none, an embedded zero, and U+0098, which
  // maps to the byte of the same value. The zero also becomes a question mark, so the output has
  // no zero before its end and can be compared as a C string.
  const std::wstring w(L"\u20AC\u0416\u4E2D\0\u0098", 5);
  std::string s;
  TextUtil::ConvertToCP1251(w, s);
  EXPECT_EQ(s, "\x88\xC6??\x98");
  int count = 0;
  std::unique_ptr<char, FreeDeleter> p(TextUtil::ConvertToCP1251(w, count));
  ASSERT_TRUE(p);
  EXPECT_EQ(count, 5);
  EXPECT_STREQ(p.get(), "\x88\xC6??\x98");
  // For a single character, 0 reports that there is no CP1251 byte; putting in the question mark
  // is left to the functions that convert whole texts.
  EXPECT_EQ(TextUtil::WideCharToCP1251(0x80), 0);
  EXPECT_EQ(TextUtil::WideCharToCP1251(L'z'), 'z');
}

TEST(TextUtilCp1251, LongTextsConvertBeyondTheStackBuffers) {
  std::string cp(3000, '\xE6');  // ж
  std::wstring w;
  TextUtil::ReadCP1251(cp.data(), static_cast<int>(cp.size()), w);
  EXPECT_EQ(w, std::wstring(3000, L'\u0436'));
  std::string back;
  TextUtil::ConvertToCP1251(w, back);
  EXPECT_EQ(back, cp);
  EXPECT_EQ(Utf8(w).size(), 6000u);
}

TEST(TextUtilReadAllText, ValidUtf8WinsOtherwiseCp1251) {
  EXPECT_EQ(AllText("\xD0\x96\xD1\x83\xD0\xBA"), L"\u0416\u0443\u043A");
  EXPECT_EQ(AllText("\xC6\xF3\xEA"), L"\u0416\u0443\u043A");  // CP1251 text
  // A 4-byte sequence makes the whole text CP1251.
  std::wstring expected = L"a";
  // The expected text is built byte by byte with the single-character reader, so this checks that
  // the fallback treats the whole input as CP1251, including bytes that look like a UTF-8
  // sequence.
  for (unsigned char b : std::string("\xF0\x9F\x98\x80")) {
    const char c = static_cast<char>(b);
    expected += TextUtil::ReadCharCP1251(&c);
  }
  EXPECT_EQ(AllText("a\xF0\x9F\x98\x80"), expected);
  // The mark alone reads as nothing in UTF-8, so the bytes are CP1251.
  EXPECT_EQ(AllText("\xEF\xBB\xBF"), L"\u043F\u00BB\u0457");
  EXPECT_EQ(AllText(""), L"");

  std::vector<std::wstring> lines;
  // Mixes both line ends and leaves the last line without one: a carriage return before the line
  // feed must not stay in the line, and the unterminated "three" still counts.
  const std::string text = "one\r\n\xD0\xB4\xD0\xB2\xD0\xB0\nthree";
  TextUtil::ReadAllLines(text.data(), static_cast<int>(text.size()), lines);
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"one", L"\u0434\u0432\u0430", L"three"}));
}

// ---- Files ----

TEST(TextUtilFiles, WriteReadLinesAndDigest) {
  testutil::TempDir dir;
  const std::string path = dir.file("a.txt");
  // Eight bytes with a two-byte letter, a line break and an embedded zero. Read as raw bytes all
  // eight return, but read as lines the text ends at the zero, so "z" is missing from the expected
  // lines.
  const std::string data("x\xD0\x96\r\ny\0z", 8);
  ASSERT_TRUE(TextUtil::FileWriteAllBytes(path, data.data(), data.size()));

  size_t size = 0;
  std::unique_ptr<char, FreeDeleter> p(TextUtil::FileReadAllBytes(path, size));
  ASSERT_TRUE(p);
  EXPECT_EQ(std::string(p.get(), size), data);

  std::vector<std::wstring> lines = {L"old"};
  TextUtil::FileReadAllLines(path, lines);
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"x\u0416", L"y"}));

  const std::string abc = dir.file("abc");
  ASSERT_TRUE(TextUtil::FileWriteAllBytes(abc, "abc", 3));
  std::string digest = "unchanged";
  TextUtil::FileMd5(abc, digest);
  EXPECT_EQ(digest, "900150983cd24fb0d6963f7d28e17f72");

  // Larger than one read block.
  std::string big;
  for (int i = 0; i < 8; ++i) big += "1234567890";
  std::string eighty;
  for (int i = 0; i < 26; ++i) eighty += big;  // 2080 bytes
  const std::string bigPath = dir.file("big");
  ASSERT_TRUE(TextUtil::FileWriteAllBytes(bigPath, eighty.data(), eighty.size()));
  TextUtil::FileMd5(bigPath, digest);
  // The digest of a file read in several blocks must equal the digest of the same bytes hashed in
  // one piece from memory.
  EXPECT_EQ(digest, utils::MD5(eighty).hexdigest());

  // Empty file: a buffer of size 0, not a failure.
  const std::string empty = dir.file("empty");
  ASSERT_TRUE(TextUtil::FileWriteAllBytes(empty, "", 0));
  std::unique_ptr<char, FreeDeleter> e(TextUtil::FileReadAllBytes(empty, size));
  EXPECT_TRUE(e);
  EXPECT_EQ(size, 0u);
}

TEST(TextUtilFiles, MissingFilesAndDirectoriesFail) {
  testutil::TempDir dir;
  // Starts at 7 so that the check for 0 proves the failing call resets the size and does not
  // merely leave it alone.
  size_t size = 7;
  EXPECT_EQ(TextUtil::FileReadAllBytes(dir.file("none"), size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(TextUtil::FileReadAllBytes(dir.path(), size), nullptr);
  // The parent directories do not exist, and writing is expected to fail instead of creating them.
  EXPECT_FALSE(TextUtil::FileWriteAllBytes(dir.file("no/such/dir"), "x", 1));
  std::vector<std::wstring> lines = {L"old"};
  TextUtil::FileReadAllLines(dir.file("none"), lines);
  EXPECT_TRUE(lines.empty());
  // The two out parameters follow opposite rules on failure: the list of lines is emptied, while
  // the digest keeps its former value. A caller has to compare the digest with what it put in to
  // notice the failure.
  std::string digest = "kept";
  TextUtil::FileMd5(dir.file("none"), digest);
  EXPECT_EQ(digest, "kept");
}

// A pipe without a writer would block the open, and a device without end
// would keep the digest reading for ever: neither is a file to read whole.
TEST(TextUtilFiles, PipesAndEndlessDevicesAreNoFiles) {
  testutil::TempDir dir;
  const std::string fifo = dir.file("pipe");
  // Nothing opens the other end of this pipe, so an ordinary blocking open for reading would hang
  // the test instead of failing it.
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  size_t size = 7;
  EXPECT_EQ(TextUtil::FileReadAllBytes(fifo, size), nullptr);
  EXPECT_EQ(size, 0u);
  std::vector<std::wstring> lines = {L"old"};
  TextUtil::FileReadAllLines(fifo, lines);
  EXPECT_TRUE(lines.empty());
  std::string digest = "kept";
  TextUtil::FileMd5(fifo, digest);
  EXPECT_EQ(digest, "kept");
  if (access("/dev/zero", R_OK) == 0) {
    TextUtil::FileMd5("/dev/zero", digest);
    EXPECT_EQ(digest, "kept");
  }
}

TEST(TextUtilFiles, WriteErrorIsReported) {
  // Opening this device works and writing to it fails for lack of space, so the false below has to
  // come from noticing the write error, not from a failed open.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  EXPECT_FALSE(TextUtil::FileWriteAllBytes("/dev/full", "data", 4));
}

// ---- Numbers ----

TEST(TextUtilNumbers, FastGrammar) {
  struct Case {
    std::string text;
    int length;  // -1: the whole text
    int expected;
  } cases[] = {
      {"  -42", -1, -42},
      {"42 ", -1, 99},       // a blank after the digits refuses
      {std::string(1, '\0'), 1, 0},  // empty text
      {"", 0, 99},           // length 0
      {"   ", -1, 99},       // blanks only
      {"-", -1, 0},
      {"+5", -1, 99},
      {"12x", -1, 99},
      {"123456", 3, 123},    // the length cuts the number
      {"99999999999", -1, static_cast<int>(static_cast<uint32_t>(99999999999ULL))},
      {std::string("7\0x", 3), 3, 7},  // a zero byte ends the text
      {"\t\n7", -1, 7},
  };
  for (const Case& c : cases) {
    const int len = c.length < 0 ? static_cast<int>(c.text.size()) : c.length;
    EXPECT_EQ(TextUtil::Int32ParseFast(c.text.data(), len, 99), c.expected) << '"' << c.text << '"';
  }
}

TEST(TextUtilNumbers, FastGrammarOnFields) {
  // Offsets: the blank is at 2, the digits at 3 and 4, "cd" at 5 and 6, the minus at 7, and the
  // length is 8. A count that runs past the end is cut there, so (7, 5) sees only the minus,
  // whereas a start of -1 or 8 is refused.
  const std::string s = "ab 12cd-";
  EXPECT_EQ(TextUtil::Int32ParseFast(s, 2, 3, 99), 12);
  EXPECT_EQ(TextUtil::Int32ParseFast(s, 2, 100, 99), 99);  // reaches "cd"
  EXPECT_EQ(TextUtil::Int32ParseFast(s, -1, 3, 99), 99);
  EXPECT_EQ(TextUtil::Int32ParseFast(s, 2, 0, 99), 99);
  EXPECT_EQ(TextUtil::Int32ParseFast(s, 8, 1, 99), 99);
  bool ok = false;
  EXPECT_EQ(TextUtil::Int32ParseFast(s, 7, 5, ok), 0);  // lone minus
  EXPECT_TRUE(ok);
  // Refused text also yields 0, the same value as the lone minus above, so only the flag tells the
  // two apart.
  EXPECT_EQ(TextUtil::Int32ParseFast(s, 0, 2, ok), 0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(TextUtil::Int32ParseFast(s, 3, 2, ok), 12);
  EXPECT_TRUE(ok);
}

TEST(TextUtilNumbers, LibraryConversions) {
  bool ok = false;
  EXPECT_EQ(TextUtil::Int32ParseExact(" 12", ok), 12);
  EXPECT_TRUE(ok);
  TextUtil::Int32ParseExact("12 ", ok);
  EXPECT_FALSE(ok);
  // 4294967296 is 2 to the power of 32, so its low 32 bits are zero. Going out of range does not
  // clear the flag, unlike trailing text.
  EXPECT_EQ(TextUtil::Int32ParseExact("4294967296", ok), 0);  // cut to 32 bits
  EXPECT_TRUE(ok);
  EXPECT_EQ(TextUtil::Int32ParseExact("", ok), 0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(TextUtil::Int32ParseExact(nullptr, 5), 5);
  EXPECT_EQ(TextUtil::Int32ParseExact("x", 5), 5);
  EXPECT_EQ(TextUtil::Int32ParseExact("-7", 5), -7);

  // The forms without "Exact" take the number at the front and ignore what follows; the fallback
  // is used when no digits are found there.
  EXPECT_EQ(TextUtil::Int32Parse("  31 rest", 0), 31);
  EXPECT_EQ(TextUtil::Int32Parse("rest", -1), -1);
  EXPECT_EQ(TextUtil::Int32Parse("", -1), -1);

  EXPECT_EQ(TextUtil::UInt32ParseExact("4294967295", ok), 4294967295u);
  EXPECT_TRUE(ok);
  // A minus sign is accepted for unsigned numbers too, and the value wraps around to the top of
  // the range.
  EXPECT_EQ(TextUtil::UInt32ParseExact("-1", 0u), 4294967295u);

  EXPECT_EQ(TextUtil::Int64ParseExact("-9000000000", ok), -9000000000LL);
  EXPECT_TRUE(ok);
  EXPECT_EQ(TextUtil::Int64Parse("12ab", 0), 12);
  EXPECT_EQ(TextUtil::Int64ParseExact("12ab", int64_t{3}), 3);
}

TEST(TextUtilNumbers, Decimals) {
  struct Case {
    const char* text;
    bool ok;
    long double value;
  } cases[] = {
      {"1.5", true, 1.5L}, {"1e5", true, 1e5L}, {" 2", true, 2.0L},   {"-0.25", true, -0.25L},
      {".5", true, 0.5L},  {"1.5 ", false, 1.5L}, {"-", false, 0},    {".", false, 0},
      {"1,5", false, 1.0L}, {"inf", false, 0},    {"nan", false, 0},   {"0x10", false, 0},
      {"1e", false, 0},    {"", false, 0},        {"1E+2", true, 100.0L},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected flag, so a call that never sets it fails the test.
    bool ok = !c.ok;
    const long double v = TextUtil::DoubleParseExact(c.text, ok);
    EXPECT_EQ(ok, c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(TextUtil::DoubleParse(c.text, 7.0L), c.ok ? c.value : 7.0L) << c.text;
  }
  bool ok = true;
  // Too large even for a long double, so it is refused although the grammar is correct.
  TextUtil::DoubleParseExact("1e99999", ok);
  EXPECT_FALSE(ok);
}

TEST(TextUtilNumbers, Printing) {
  // The longest output is INT32_MIN in base 2: a minus sign, 32 digits and the terminator make 34.
  // The reported length leaves the terminator out and is 33.
  char buf[34];
  int len = -5;
  TextUtil::Int32ToString(-255, buf, 16, len);
  EXPECT_STREQ(buf, "-ff");
  EXPECT_EQ(len, 3);
  TextUtil::Int32ToString(INT32_MIN, buf, 10, len);
  EXPECT_STREQ(buf, "-2147483648");
  TextUtil::Int32ToString(INT32_MIN, buf, 2, len);
  EXPECT_EQ(len, 33);
  TextUtil::Int32ToString(0, buf, 36, len);
  EXPECT_STREQ(buf, "0");
  TextUtil::UInt32ToString(4294967295u, buf, 36, len);
  EXPECT_STREQ(buf, "1z141z3");
  // Bases outside 2 to 36 give an empty text and do not touch the length, so the caller must not
  // take the length as valid after such a call.
  len = 42;
  TextUtil::Int32ToString(5, buf, 1, len);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(len, 42);
  TextUtil::UInt32ToString(5, buf, 37, len);
  EXPECT_STREQ(buf, "");

  std::string ip;
  // The first number of the address sits in the lowest byte and the last in the highest, whatever
  // the byte order of the machine.
  TextUtil::IPv4ToString(127u | (0u << 8) | (0u << 16) | (1u << 24), ip);
  EXPECT_EQ(ip, "127.0.0.1");
}

// ---- Base64 ----

TEST(TextUtilBase64, AnnouncedLength) {
  EXPECT_EQ(TextUtil::Base64Length("QQ==", 4), 1);
  EXPECT_EQ(TextUtil::Base64Length("QUI=", 4), 2);
  EXPECT_EQ(TextUtil::Base64Length("QUJD", 4), 3);
  EXPECT_EQ(TextUtil::Base64Length("Q===", 4), -1);
  // Line breaks do not count: of six characters four carry data, which makes one group of three
  // bytes.
  EXPECT_EQ(TextUtil::Base64Length("QU\nJD\n", 6), 3);
  EXPECT_EQ(TextUtil::Base64Length(nullptr, 4), -1);
  EXPECT_EQ(TextUtil::Base64Length("x", 0), -1);
}

TEST(TextUtilBase64, DecoderTable) {
  struct Case {
    std::string text;
    int result;
    std::string bytes;
  } cases[] = {
      {"QUJD", 3, "ABC"},
      {"QUI=", 2, "AB"},
      {"QQ==", 1, "A"},
      {"Q Q =\t=", 1, "A"},     // blanks inside and between the pads
      {"QQ", -1, ""},           // unpadded tail
      {"QQ==\n", -1, ""},       // nothing may follow the final "="
      {"QUI=x", -1, ""},
      {"QUJ==", -1, ""},        // three characters and two pads
      {"QU\vJD", -1, ""},       // vertical tab is not skipped
      {"QU*D", -1, ""},
      {"QR==", 1, "A"},         // unused low bits may hold anything
  };
  for (const Case& c : cases) {
    char buf[16];
    const int n = TextUtil::Base64Decode(c.text.data(), static_cast<int>(c.text.size()), buf, sizeof buf);
    EXPECT_EQ(n, c.result) << c.text;
    // A failure returns -1, which would become a huge size in the string constructor, so the bytes
    // are compared only for positive results.
    if (n > 0) {
      EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.bytes) << c.text;
    }
  }
  // Room is needed for the bytes really produced, not for a full group of three: "QUI=" fits into
  // exactly two bytes, while "QUJD" does not.
  char small[2];
  EXPECT_EQ(TextUtil::Base64Decode("QUJD", 4, small, 2), -1);  // no room for the group
  EXPECT_EQ(TextUtil::Base64Decode("QUI=", 4, small, 2), 2);
  EXPECT_EQ(TextUtil::Base64Decode("QUI=", 4, small, 1), -1);
}

TEST(TextUtilBase64, StringFormsRoundTrip) {
  // A fixed seed gives the same data on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  // The lengths cover each remainder modulo 3, and so no pad, one pad and two pads, for short
  // texts as well as around 500.
  for (int len : {0, 1, 2, 3, 4, 5, 499, 500, 501, 2000}) {
    std::string data(static_cast<size_t>(len), '\0');
    for (char& c : data) c = static_cast<char>(rng());
    std::string text;
    const int written = TextUtil::Base64EncodeString(data.data(), len, text);
    EXPECT_EQ(written, static_cast<int>(text.size()));
    EXPECT_EQ(text.size() % 4, 0u);
    // Encoding nothing works, but decoding a text of length 0 is an error, so there is no way back
    // to check.
    if (len == 0) continue;
    text.insert(text.size() / 2, "\r\n");
    // Blanks after the last pad are accepted by this string form, although Base64Decode refuses
    // "QQ==\n" in the table above.
    text += "\r\n ";
    std::string back = "junk";
    EXPECT_EQ(TextUtil::Base64DecodeString(text.data(), static_cast<int>(text.size()), back), len);
    EXPECT_EQ(back, data);
  }
  std::string out = "junk";
  EXPECT_EQ(TextUtil::Base64DecodeString("QQ", 2, out), -1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(TextUtil::Base64DecodeString("", 0, out), -1);
  std::string enc;
  // The bits 111110 111111 111100 give the indexes 62, 63 and 60, so both non-alphanumeric
  // characters of the alphabet and one pad appear.
  TextUtil::Base64EncodeString("\xFB\xFF", 2, enc);
  EXPECT_EQ(enc, "+/8=");
}

// ---- Other ----

TEST(TextUtilMisc, ASCIIIndexOf) {
  const char text[] = "abcabd";
  EXPECT_EQ(TextUtil::ASCIIIndexOf("abd", text, 6), 3);
  EXPECT_EQ(TextUtil::ASCIIIndexOf("abd", text, 3), -1);
  // The count limits where a match may start, not where it ends: with 4 the starts are 0 to 3, and
  // the match at 3 reads up to index 5. The text must therefore be readable beyond the count.
  EXPECT_EQ(TextUtil::ASCIIIndexOf("abd", text, 4), 3);  // the match may run past the count
  EXPECT_EQ(TextUtil::ASCIIIndexOf("x", text, 6), -1);
  EXPECT_EQ(TextUtil::ASCIIIndexOf("a", text, 0), -1);
  const char withZero[] = {'a', 'b', 0, 'c', 0};
  EXPECT_EQ(TextUtil::ASCIIIndexOf("", withZero, 4), 2);
}

TEST(TextUtilMisc, SplitCommandLine) {
  struct Case {
    std::string line;
    std::string program;
    std::vector<std::string> args;
  } cases[] = {
      {"\"/opt/my prog/run\" x \"y z\"  w", "/opt/my prog/run", {"x", "y z", "", "w"}},
      {"prog", "prog", {}},
      {"prog a\"b c\"d", "prog", {"a\"b c\"d"}},  // quotes inside a word stay
      {"\"\" a", "", {"a"}},                      // two quotes alone lose both
      {"p \"", "p", {"\""}},
      {"p a ", "p", {"a"}},
  };
  for (const Case& c : cases) {
    std::string program;
    // The old entry must be gone afterwards: the function replaces the list and does not append to
    // it.
    std::vector<std::string> args = {"stale"};
    TextUtil::SplitCommandLine(c.line, program, args);
    EXPECT_EQ(program, c.program) << c.line;
    EXPECT_EQ(args, c.args) << c.line;
  }
}
