// Web access keys: round trips, the scrambled form, the replaceable digit
// table, refusal of damaged keys, and the age check.
#include "WebKavroKeyEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using utils::DateTime;
using utils::WebKavroKeyEncoder;

class WebKeyTest : public ::testing::Test {
 protected:
  void TearDown() override { WebKavroKeyEncoder::ResetDigitTable(); }

  // A key for a plain key text, scrambled with the identity digit table.
  static std::string Scramble(std::string plain) {
    std::reverse(plain.begin(), plain.end());
    const size_t n = plain.size();
    for (size_t i = 0; 2 * i + 2 <= n; i += 2) std::swap(plain[i], plain[n - 1 - i]);
    return plain;
  }

  // A moment shortly before now, inside the current stamp window.
  static DateTime Recent(int64_t millisBack) {
    DateTime now = DateTime::Now();
    millisBack = std::min<int64_t>(millisBack, WebKavroKeyEncoder::GetTimeStamp(now));
    return now.AddTicks(-millisBack * DateTime::TicksPerMillisecond - 4321);
  }
};

TEST_F(WebKeyTest, DecodeGivesBarcodeAndMomentBack) {
  const std::string barcodes[] = {
      "7",
      "AB12-cd 90",
      std::string(500, 'x') + std::string(499, '5'),
  };
  for (const auto& barcode : barcodes) {
    const DateTime made = Recent(2500);
    const std::string key = WebKavroKeyEncoder::Encode(barcode, made);
    ASSERT_FALSE(key.empty());
    DateTime decoded;
    EXPECT_EQ(barcode, WebKavroKeyEncoder::Decode(key, decoded)) << barcode.size();
    const int64_t ticks = made.GetTicks();
    EXPECT_EQ(ticks - ticks % DateTime::TicksPerMillisecond, decoded.GetTicks()) << barcode.size();
  }
}

TEST_F(WebKeyTest, ScrambledForm) {
  const DateTime moment(2024, 1, 1, 0, 0, 1, 500);  // stamp 1500
  // Plain "002AB1500": reversed "0051BA200", positions 0<->8 and 2<->6 swapped.
  ASSERT_TRUE(WebKavroKeyEncoder::SetDigitTable("0123456789"));
  EXPECT_EQ("0021BA500", WebKavroKeyEncoder::Encode("AB", moment));
  WebKavroKeyEncoder::ResetDigitTable();
  EXPECT_EQ("3309BA133", WebKavroKeyEncoder::Encode("AB", moment));
  EXPECT_EQ("AB", WebKavroKeyEncoder::Decode("3309BA133"));
  // Barcode lengths from 1000 on take four digits.
  ASSERT_TRUE(WebKavroKeyEncoder::SetDigitTable("0123456789"));
  EXPECT_EQ(Scramble("1000" + std::string(1000, 'z') + "1500"),
            WebKavroKeyEncoder::Encode(std::string(1000, 'z'), moment));
}

TEST_F(WebKeyTest, TimeStamps) {
  struct Case {
    DateTime moment;
    uint32_t stamp;
  } cases[] = {
      {DateTime(2024, 1, 1), 0},
      {DateTime(2024, 1, 2, 0, 0, 0, 7), 86400007u},
      {DateTime(2024, 3, 1), uint32_t(60ull * 86400000ull - 4294967296ull)},  // wrapped once
      {DateTime(2023, 12, 31, 23, 59, 59, 999), uint32_t((365ull * 86400000ull - 1) % 4294967296ull)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.stamp, WebKavroKeyEncoder::GetTimeStamp(c.moment));
}

TEST_F(WebKeyTest, DigitTableIsASetting) {
  EXPECT_EQ(WebKavroKeyEncoder::kDefaultDigitTable, WebKavroKeyEncoder::GetDigitTable());
  for (const char* bad : {"", "012345678", "0123456788", "01234567a9", "01234567890"}) {
    EXPECT_FALSE(WebKavroKeyEncoder::SetDigitTable(bad)) << bad;
    EXPECT_EQ(WebKavroKeyEncoder::kDefaultDigitTable, WebKavroKeyEncoder::GetDigitTable());
  }

  const DateTime made = Recent(1000);
  const std::string withDefault = WebKavroKeyEncoder::Encode("reader-42", made);
  ASSERT_TRUE(WebKavroKeyEncoder::SetDigitTable("9876543210"));
  EXPECT_EQ("9876543210", WebKavroKeyEncoder::GetDigitTable());
  const std::string withOwn = WebKavroKeyEncoder::Encode("reader-42", made);
  EXPECT_NE(withDefault, withOwn);
  EXPECT_EQ("reader-42", WebKavroKeyEncoder::Decode(withOwn));
  EXPECT_NE("reader-42", WebKavroKeyEncoder::Decode(withDefault));
}

TEST_F(WebKeyTest, DamagedKeysDecodeToNothing) {
  ASSERT_TRUE(WebKavroKeyEncoder::SetDigitTable("0123456789"));
  const std::string keys[] = {
      "",
      "12",
      Scramble("abc12345"),                     // length is no number
      Scramble("000AB123"),                     // length 0
      Scramble("005AB123"),                     // fewer bytes than the length claims
      Scramble("002ABxyz"),                     // stamp is no number
      Scramble("002AB4294967296"),              // stamp beyond 32 bits
      Scramble("002AB-5"),                      // negative stamp
      Scramble("1000" + std::string(1000, 'z') + "15"),  // a barcode of 1000 bytes does not survive
  };
  for (const auto& key : keys) {
    DateTime moment(1999, 9, 9);
    EXPECT_EQ("", WebKavroKeyEncoder::Decode(key, moment)) << key.substr(0, 20);
    EXPECT_EQ(DateTime(1999, 9, 9).GetTicks(), moment.GetTicks()) << key.substr(0, 20);
  }
}

TEST_F(WebKeyTest, ValidationHonoursTheAgeLimit) {
  const DateTime now = DateTime::Now();
  if (WebKavroKeyEncoder::GetTimeStamp(now) < 6u * 60000u)
    GTEST_SKIP() << "a stamp window began less than 6 minutes ago";
  const std::string fiveMinutesOld = WebKavroKeyEncoder::Encode("R1", now.AddMinutes(-5));
  EXPECT_TRUE(WebKavroKeyEncoder::Validate(fiveMinutesOld, 10));
  EXPECT_FALSE(WebKavroKeyEncoder::Validate(fiveMinutesOld, 4));

  // A key made just now; a limit of 0 minutes would hold it only within the
  // millisecond it was made.
  EXPECT_TRUE(WebKavroKeyEncoder::Validate(WebKavroKeyEncoder::Encode("R1"), 1));
  // A key from the future, as a key made just before the stamp wraps looks
  // just after it.
  EXPECT_FALSE(WebKavroKeyEncoder::Validate(WebKavroKeyEncoder::Encode("R1", now.AddMinutes(1)), 10));
  EXPECT_FALSE(WebKavroKeyEncoder::Validate("abcd", 100000));
  EXPECT_FALSE(WebKavroKeyEncoder::Validate("garbage-key", 100000));
}

}  // namespace
