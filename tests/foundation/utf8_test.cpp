/*
 * Pins down the full-Unicode UTF-8 helpers: measuring and decoding one sequence, validating a
 * text, stepping through it and cutting it to a byte limit. Tables pair each input with its
 * expected positions or lengths, and a final test compares every cut of a mixed text with
 * boundaries recorded while building it. One test sets IsValid beside TextUtil::CheckUTF8, because
 * the two disagree on some inputs and cannot replace each other. Stepping and cutting are also
 * tried on bytes that are not UTF-8, where they must still give usable positions.
 */
#include "Utf8.h"
#include "TextUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace utf8 = utils::utf8;

TEST(Utf8, ValidityOfSequences) {
  struct Case {
    const char* what;
    std::string text;
    size_t length;  // of the sequence at the start
    char32_t cp;    // its code point
  };
  // Length 0 means that no valid sequence starts the text, which also covers the empty text. A
  // real zero byte is a character of length 1, so its code point 0 is not a sign of failure.
  const Case cases[] = {
      {"ASCII", "a", 1, U'a'},
      {"zero byte", std::string(1, '\0'), 1, 0},
      {"two bytes", "\xD0\xB4", 2, 0x434},
      {"highest two bytes", "\xDF\xBF", 2, 0x7FF},
      {"two-byte lead at the end", "\xD0", 0, 0},
      {"three bytes", "\xE2\x82\xAC", 3, 0x20AC},
      {"four bytes", "\xF0\x9F\x98\x80", 4, 0x1F600},
      {"highest code point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"overlong two bytes", "\xC0\xAF", 0, 0},
      {"overlong three bytes", "\xE0\x80\xAF", 0, 0},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0, 0},
      {"surrogate", "\xED\xA0\x80", 0, 0},
      {"lone continuation", "\x80", 0, 0},
      {"lead without its tail", "\xE2\x82", 0, 0},
      {"lead before ASCII", "\xD0" "a", 0, 0},
      {"F5 and above", "\xF5\x80\x80\x80", 0, 0},
      {"CP1251 letters", "\xC4\xE0", 0, 0},
      {"empty", "", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8::SequenceLength(c.text), c.length) << c.what;
    // This value is no code point, so finding it unchanged afterwards shows that a failed Decode
    // leaves its output alone.
    char32_t cp = 0xFFFFFFFF;
    EXPECT_EQ(utf8::Decode(c.text, cp), c.length) << c.what;
    EXPECT_EQ(cp, c.length ? c.cp : 0xFFFFFFFF) << c.what;
    if (!c.text.empty()) {
      // Works because each row holds at most one sequence: the text is valid exactly when that
      // sequence reaches its end. Rows with more than one character would need their own
      // expectation.
      EXPECT_EQ(utf8::IsValid(c.text), c.length == c.text.size()) << c.what;
    }
  }
  EXPECT_TRUE(utf8::IsValid(""));
  EXPECT_TRUE(utf8::IsValid("ab\xD0\xB4\xF0\x9F\x98\x80z"));
  EXPECT_FALSE(utf8::IsValid("ab\xD0\xB4\xF0\x9F\x98z")) << "a character cut short inside the text";
}

// TextUtil's check keeps the rules of the readers it goes with (a zero byte
// ends the text, C0 and C1 leads are accepted, 4-byte sequences are not);
// IsValid knows all of Unicode and reads every byte.
TEST(Utf8, ValidityAgainstTextUtilCheck) {
  struct Case {
    const char* what;
    std::string text;
    bool isValid;
    bool checkUtf8;
  };
  // Neither check is simply the stricter one: "\xC0\x80" passes only CheckUTF8, and
  // "\xF0\x9F\x98\x80" passes only IsValid.
  const Case cases[] = {
      // The same answer.
      {"ASCII and Cyrillic", "ab\xD0\xB4", true, true},
      {"three bytes", "\xE2\x82\xAC", true, true},
      {"byte-order mark", "\xEF\xBB\xBFx", true, true},
      {"overlong three bytes", "\xE0\x80\xAF", false, false},
      {"surrogate", "\xED\xA0\x80", false, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, false},
      {"F5 and above", "\xF5\x80\x80\x80", false, false},
      {"lone continuation", "a\x80", false, false},
      {"cut short", "\xD0", false, false},
      // Different answers.
      {"zero byte, then a stray byte", std::string("ok\0\xFF", 4), false, true},
      {"overlong zero", "\xC0\x80", false, true},
      {"overlong two bytes", "\xC1\x81", false, true},
      {"four bytes", "\xF0\x9F\x98\x80", true, false},
      {"highest code point", "\xF4\x8F\xBF\xBF", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8::IsValid(c.text), c.isValid) << c.what;
    EXPECT_EQ(utils::TextUtil::CheckUTF8(c.text.data(), static_cast<int>(c.text.size())), c.checkUtf8) << c.what;
  }
}

// Steps count every character once, whatever its length, and step through
// bytes that are not UTF-8 as well.
TEST(Utf8, NextCharacter) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<size_t> starts;  // every position NextChar reaches from 0
  };
  // A step takes one byte and then at most three continuation bytes, the longest tail a character
  // can have. In "a" with five AB bytes the first step goes from 0 to 4 and the second from 4 to
  // the end at 6, so a long run of such bytes is not swallowed at once.
  const Case cases[] = {
      {"empty", "", {}},
      {"characters of every length", "a\xD0\xB4\xE2\x82\xAC\xF0\x9F\x98\x80z", {0, 1, 3, 6, 10}},
      {"a lead cut short at the end", "a\xE2\x82", {0, 1}},
      {"a lead before ASCII", "\xD0" "a", {0, 1}},
      {"CP1251 letters", "\xC4\xE0\xED", {0, 1, 2}},
      {"a run of continuation bytes", "a\xAB\xAB\xAB\xAB\xAB", {0, 4}},
      {"starting on a continuation byte", "\x80\x80z", {0, 2}},
  };
  for (const Case& c : cases) {
    std::vector<size_t> starts;
    // The loop ends only because each step moves forward, on invalid bytes too; a step that
    // returned its own position would hang here.
    for (size_t pos = 0; pos < c.text.size(); pos = utf8::NextChar(c.text, pos)) starts.push_back(pos);
    EXPECT_EQ(starts, c.starts) << c.what;
  }
  // At the end or beyond it the result is the size of the text, so a position that is too large is
  // pulled back to 2.
  EXPECT_EQ(utf8::NextChar("ab", 2), 2u);
  EXPECT_EQ(utf8::NextChar("ab", 7), 2u);
}

TEST(Utf8, CutsAndCompleteLengths) {
  struct Case {
    const char* what;
    std::string text;
    size_t limit;
    size_t cut;       // CutPoint(text, limit)
    size_t complete;  // CompleteLength(text.substr(0, limit))
  };
  // CutPoint can look at the byte after the limit, while CompleteLength sees only the prefix. In
  // the last row the byte after the limit is ED, no continuation, so the cut stays at 3. The
  // prefix alone ends in ED, which looks like a lead waiting for its tail, so the complete length
  // is 2.
  const Case cases[] = {
      {"short text stays whole", "abc", 5, 3, 3},
      {"ASCII cut at the limit", "abcdef", 4, 4, 4},
      {"limit on a boundary", "a\xD0\xB4" "b", 3, 3, 3},
      {"inside a two-byte letter", "a\xD0\xB4" "b", 2, 1, 1},
      {"after the first byte of three", "a\xE2\x82\xAC", 2, 1, 1},
      {"after the second byte of three", "a\xE2\x82\xAC", 3, 1, 1},
      {"after the third byte of four", "a\xF0\x9F\x98\x80", 4, 1, 1},
      {"after the second byte of four", "a\xF0\x9F\x98\x80", 3, 1, 1},
      {"limit 0", "\xD0\xB4", 0, 0, 0},
      // Not UTF-8: runs of bytes that look like continuations are cut as bytes.
      {"CP1251 punctuation run", "\xAB\xAB\xAB\xAB\xAB\xAB", 5, 5, 5},
      {"CP1251 letters", "\xC4\xE0\xED\xED\xFB\xE5", 3, 3, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8::CutPoint(c.text, c.limit), c.cut) << c.what;
    EXPECT_EQ(utf8::CompleteLength(c.text.substr(0, c.limit)), c.complete) << c.what;
  }
}

// Over text of characters of every length, every limit cuts at the last
// character boundary at or before it.
TEST(Utf8, EveryCutOfMixedTextEndsOnABoundary) {
  const std::vector<std::string> chars = {"a", "\xD0\xB4", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  std::string text;
  std::vector<size_t> boundaries = {0};
  for (int i = 0; i < 40; ++i) {
    // The i / 3 term shifts the pattern so that neighbours vary: the first indexes are 0, 3, 2, 2,
    // 1, 0, which puts characters of different and of equal length side by side.
    text += chars[(i * 7 + i / 3) % chars.size()];
    boundaries.push_back(text.size());
  }
  ASSERT_TRUE(utf8::IsValid(text));
  for (size_t limit = 0; limit <= text.size(); ++limit) {
    size_t expected = 0;
    // The boundaries were recorded in rising order, so the last one that does not exceed the limit
    // is the largest. The leading 0 gives an answer even for limit 0.
    for (size_t b : boundaries)
      if (b <= limit) expected = b;
    EXPECT_EQ(utf8::CutPoint(text, limit), expected) << "limit " << limit;
    EXPECT_EQ(utf8::CompleteLength(std::string_view(text).substr(0, limit)), expected) << "limit " << limit;
    EXPECT_TRUE(utf8::IsValid(text.substr(0, expected)));
  }
}

}  // namespace
