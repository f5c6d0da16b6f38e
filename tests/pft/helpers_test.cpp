// Formatter helpers: growable buffers, substrings, numbers, Roman numerals,
// time of day and the Julian calendar.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app_context.h"
#include "formatter.h"
#include "testutil/PftFixture.h"

namespace {

TEST(PftGrowableBufferTest, AppendPastCapacityGrowsByLengthAndAStep) {
  // The capacity leaves out the terminator, so a capacity of 32000 needs an allocation of 32001
  // bytes.
  int capacity = 32000;
  char* buffer = static_cast<char*>(std::malloc(32001));
  std::memset(buffer, 'a', 31990);
  buffer[31990] = '\0';
  const std::string tail(20, 'b');
  ASSERT_NE(fmt_64::SP2_StrLCat(buffer, tail.c_str(), capacity), nullptr);
  // The text needs 31990 + 20 = 32010 characters, more than 32000. The capacity grows by the 20
  // appended and a step of 32000, giving 64020.
  EXPECT_EQ(capacity, 64020);
  EXPECT_EQ(std::strlen(buffer), 32010u);
  EXPECT_EQ(std::string(buffer + 31985), "aaaaabbbbbbbbbbbbbbbbbbbb");

  // This overload appends at the given length and moves it on by 3. The 32013 characters fit, so
  // nothing has to grow.
  int length = 32010;
  ASSERT_NE(fmt_64::SP2_StrLCat(buffer, length, "xyz", 3, capacity), nullptr);
  EXPECT_EQ(length, 32013);
  EXPECT_EQ(std::string(buffer + 32010), "xyz");

  ASSERT_NE(fmt_64::SP2_StrLCopy(buffer, "short", capacity), nullptr);
  EXPECT_STREQ(buffer, "short");
  // Copying a shorter text does not shrink the capacity.
  EXPECT_EQ(capacity, 64020);
  std::free(buffer);
}

TEST(PftGrowableBufferTest, WorkBuffersGrowWhenWrittenPastTheEnd) {
  pfttest::AppPtr ctx = pfttest::MakeApp();
  // The two setters differ at the edge: index 32000 already makes SetRes grow its buffer, while
  // SetSp1 grows only at 32001.
  fmt_64::SetRes(ctx.get(), 32000, 'x');
  EXPECT_EQ(ctx->resCap, 64000);
  EXPECT_EQ(ctx->resBuf[32000], 'x');
  fmt_64::SetSp1(ctx.get(), 32000, '\0');
  EXPECT_EQ(ctx->sp1Cap, 32000) << "the byte after the capacity is the buffer's own";
  fmt_64::SetSp1(ctx.get(), 32001, 'y');
  EXPECT_EQ(ctx->sp1Cap, 64000);
  EXPECT_EQ(ctx->sp1Buf[32001], 'y');
}

TEST(PftSubstringTest, SafeSubstrAndMyPos) {
  std::string out;
  // The arguments after the output are a zero-based start and a count. A count past the end is
  // cut, and a start past the end gives an empty string.
  fmt_64::safesubstr("hello", out, 1, 3);
  EXPECT_EQ(out, "ell");
  fmt_64::safesubstr("hello", out, 3, 10);
  EXPECT_EQ(out, "lo");
  fmt_64::safesubstr("hello", out, 9, 1);
  EXPECT_EQ(out, "");
  // A count of 0 asks for the rest of the text, which ends at the embedded NUL. The explicit
  // length 5 is what gets that NUL into the string.
  fmt_64::safesubstr(std::string("ab\0cd", 5), out, 0, 0);
  EXPECT_EQ(out, "ab");

  // The last argument is where the search starts, and a match at that very index counts. A start
  // at the end or below zero finds nothing and is not clamped.
  EXPECT_EQ(fmt_64::MyPos("l", "hello", 0), 2);
  EXPECT_EQ(fmt_64::MyPos("l", "hello", 3), 3);
  EXPECT_EQ(fmt_64::MyPos("l", "hello", 5), -1);
  EXPECT_EQ(fmt_64::MyPos("l", "hello", -1), -1);
  EXPECT_EQ(fmt_64::MyPos("z", "hello", 0), -1);
}

TEST(PftSubstringTest, MyGetSubStringPieces) {
  struct Case {
    const char* text;
    char mode;
    const char* left;
    const char* right;
    int count;
    const char* expected;
  };
  // Mode R takes the count-th piece ended by the right mark, D the count-th piece between both
  // marks, and L what follows the count-th left mark. In p/q/r the second slash gives r and a
  // third does not exist, so the piece is empty. A count of 0 or an unknown mode also gives an
  // empty piece.
  const Case cases[] = {
      {"a;b;c", 'R', "", ";", 2, "b"},
      {"a;b;c", 'r', "", ";", 1, "a"},
      {"x[a]y[b]", 'D', "[", "]", 2, "b"},
      {"p/q/r", 'L', "/", "", 1, "q"},
      {"p/q/r", 'L', "/", "", 2, "r"},
      {"p/q/r", 'L', "/", "", 3, ""},
      {"abc", 'R', "", ";", 0, ""},
      {"abc", 'X', "", ";", 1, ""},
  };
  for (const Case& c : cases) {
    // If the call left the length at -1, the cast below would give a huge size and the string
    // constructor would throw.
    int length = -1;
    const char* p = fmt_64::MyGetSubString(c.text, c.mode, c.left, c.right, c.count, length);
    EXPECT_EQ(std::string(p, static_cast<size_t>(length)), c.expected) << c.text << " " << c.mode << c.count;
  }
}

TEST(PftNumberTest, MyStrToFloat) {
  // Starting from 9 shows that a successful call resets the error to 0.
  int error = 9;
  EXPECT_EQ(fmt_64::MyStrToFloat("1.5", error), 1.5);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(fmt_64::MyStrToFloat("-2", error), -2.0);
  // A plus sign and an exponent are refused with -1, whereas an empty text, a lone minus and a
  // second point give 0.0 with error 0.
  EXPECT_EQ(fmt_64::MyStrToFloat("+1", error), 0.0);
  EXPECT_EQ(error, -1);
  EXPECT_EQ(fmt_64::MyStrToFloat("1e3", error), 0.0);
  EXPECT_EQ(error, -1);
  EXPECT_EQ(fmt_64::MyStrToFloat("", error), 0.0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(fmt_64::MyStrToFloat("-", error), 0.0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(fmt_64::MyStrToFloat("1.2.3", error), 0.0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(fmt_64::memtoint("42x", 2), 42);
  EXPECT_EQ(fmt_64::memtoint("x", 1), 0);
}

TEST(PftNumberTest, RomanNumerals) {
  // 1994 is M + CM + XC + IV, that is 1000 + 900 + 90 + 4.
  EXPECT_EQ(fmt_64::ArabicToRome(1994), "MCMXCIV");
  EXPECT_EQ(fmt_64::ArabicToRome(4000), "MMMM");
  EXPECT_EQ(fmt_64::ArabicToRome(0), "");
  EXPECT_EQ(fmt_64::RomeToArabic("MCMXCIV"), 1994);
  EXPECT_EQ(fmt_64::RomeToArabic("xiv"), 14);
  EXPECT_EQ(fmt_64::RomeToArabic("IIII"), -1);
  EXPECT_EQ(fmt_64::RomeToArabic("IXI"), -1);
  EXPECT_EQ(fmt_64::RomeToArabic("12"), -1);
  EXPECT_EQ(fmt_64::RomeToArabic(""), 0);
  EXPECT_EQ(fmt_64::RomeToArabic(std::string(200000, 'M')), -1);
}

TEST(PftDateTest, DecodeTimeAndJulianDates) {
  uint16_t h, m, s, ms;
  // A tick is 100 ns: 10,000,000 to the second and 10,000 to the millisecond. 13:45:30.250 is
  // 49,530 seconds and 250 ms, or 495,302,500,000 ticks.
  const int64_t ticks = ((13LL * 60 + 45) * 60 + 30) * 10000000LL + 250 * 10000LL;
  fmt_64::DecodeTime(ticks, h, m, s, ms);
  EXPECT_EQ(h, 13);
  EXPECT_EQ(m, 45);
  EXPECT_EQ(s, 30);
  EXPECT_EQ(ms, 250);

  // The gap between the calendars widens by a day at each century leap day that only the Julian
  // calendar has: 10 days in January 1700, 11 from March 1700, 13 in 2000 and 14 from March 2100.
  EXPECT_EQ(fmt_64::JulToGreg("17000101"), "17000111");
  EXPECT_EQ(fmt_64::JulToGreg("17000301"), "17000312");
  EXPECT_EQ(fmt_64::JulToGreg("19000229"), "19000313");
  EXPECT_EQ(fmt_64::JulToGreg("20001231"), "20010113");
  EXPECT_EQ(fmt_64::JulToGreg("21000301"), "21000315");
  EXPECT_EQ(fmt_64::JulToGreg("17001301"), "") << "a month the calendar does not have";
  // 1701 is not a leap year in the Julian calendar either.
  EXPECT_EQ(fmt_64::JulToGreg("17010229"), "");
  EXPECT_EQ(fmt_64::JulToGreg("abc"), "");
}

}  // namespace
