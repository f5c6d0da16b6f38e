// DATE, DATEX, SECONDS, F, MD5 and FILEMD5 (in UTC).

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <regex>

#include "ast/DateNumber.h"
#include "testutil/Fixtures.h"
#include "testutil/TreeBuilder.h"

namespace xpft {
namespace test {
namespace {

class DateNumber : public ::testing::Test {
 protected:
  // The expected texts depend on the local zone. tzset makes the C time functions take up the
  // changed variable.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  std::string Run(std::unique_ptr<ICommand> node) {
    auto f = Format(std::move(node));
    return ctx_->Run(f.get());
  }
  // The framework builds a new fixture for each test, so tests do not share a context, but all Run
  // calls within one test do.
  std::unique_ptr<TestPftContext> ctx_ = MakeR1Context();
};

TEST_F(DateNumber, DateForms) {
  struct Case {
    // Types 1 to 3 put the month first, 998 and 999 the day. Type 0 adds the weekday, counted from
    // Sunday as 0, and the day of the year, counted from 0 and padded to three places: 5 March
    // 2024 is a Tuesday, giving 2, and day 64.
    int type;
    const char* expected;
  } cases[] = {{1, "03-05-24  14:07:09"}, {2, "03-05-24"},          {3, "14:07:09"},
               {998, "05/03/24"},         {999, "05/03/24 14:07:09"}, {0, "20240305 140709 2  64"}};
  for (const Case& c : cases) {
    std::string out;
    SfncDate::fmt_get_date(c.type, 1709647629, out);
    EXPECT_EQ(out, c.expected) << c.type;
  }
  // These calls read the real clock, so only the shape of the text can be checked. The first value
  // of NumParamSpec is the type used when there is no expression.
  EXPECT_TRUE(std::regex_match(Run(std::make_unique<SfncDate>(NumParamSpec(0, nullptr))),
                               std::regex(R"(\d{8} \d{6} \d [ \d]{3})")));
  // 2.9 is cut to 2 and prints a date. Rounding it to 3 would print a time with colons.
  EXPECT_TRUE(
      std::regex_match(Run(std::make_unique<SfncDate>(NumParamSpec(0, Num(2.9L)))), std::regex(R"(\d\d-\d\d-\d\d)")));
  EXPECT_TRUE(std::regex_match(Run(std::make_unique<SfncDate>(NumParamSpec(kDateOnly, nullptr))),
                               std::regex(R"(\d\d/\d\d/\d\d)")));
}

TEST_F(DateNumber, DatexClampsItsTime) {
  // Times below 86400, one day after the epoch, are raised to it, so 0 and 100 give the same text.
  EXPECT_EQ(Run(std::make_unique<SfncDateX>(Num(0))), "19700102 000000 5   1");
  EXPECT_EQ(Run(std::make_unique<SfncDateX>(Num(100))), "19700102 000000 5   1");
  EXPECT_EQ(Run(std::make_unique<SfncDateX>(Num(4000000000.0L))), Run(std::make_unique<SfncDateX>(Num(2147408047))));
  // 1e30 fits no 64-bit integer, so the limit has to be applied to the floating value. Converting
  // it to an integer first would be undefined.
  EXPECT_EQ(Run(std::make_unique<SfncDateX>(Num(1e30L))), Run(std::make_unique<SfncDateX>(Num(2147408047))));
  // A negative time means the current one. Only the year is compared, because the clock may move
  // on between the two calls.
  EXPECT_EQ(Run(std::make_unique<SfncDateX>(Num(-1))).substr(0, 4),
            Run(std::make_unique<SfncDate>(NumParamSpec(0, nullptr))).substr(0, 4));
  EXPECT_EQ(Run(std::make_unique<SfncDateX>(nullptr)), "");
}

TEST_F(DateNumber, SecondsReadsDatesBack) {
  struct Case {
    const char* text;
    // A missing month or day counts as the first, so "2024" is 1 January and "202403" is 1 March.
    // Dates out of range end at the nearest limit, and "x", which holds no date, gives the upper
    // one.
    long double expected;
  } cases[] = {
      {"19690101", 86400},          {"20991231", 2147397247},     {"20240305", 1709596800},
      {"20240305 1407", 1709647620}, {"20240305 140709", 1709647629}, {"x", 2147397247},
      {"2024", 1704067200},          {"202403", 1709251200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NfncSeconds::Convert(c.text), c.expected) << c.text;
  }
  NfncSeconds node(List(Lit("20240305")));
  EXPECT_EQ(node.GetNumVal(ctx_.get()), 1709596800);
  // The node evaluates its argument in a state of its own. A depth of 0 shows that this state was
  // taken off again.
  EXPECT_EQ(ctx_->StateDepth(), 0u);
}

TEST_F(DateNumber, FStreamAndPrintForms) {
  struct Case {
    // The print form goes through single precision: 1234567.891 becomes 1234567.875, the nearest
    // float. Zero prints nothing in the stream form, but 0.00 in the print form.
    long double value;
    // A number too long for its width is replaced by that many asterisks, so 5000000000 gives five
    // at width 5 and nothing at width 0.
    int width;  // -1: none
    // Without decimals the number is written with an exponent. A negative count such as -4 acts
    // like 0, so 1.5 is rounded to 2.
    int decimals;  // -1: none
    bool stream;
    const char* expected;
  } cases[] = {
      {0, 10, 2, true, ""},
      {0, 10, 2, false, "      0.00"},
      {2.5L, 5, 0, true, "    2"},
      {3.5L, 5, 0, true, "    4"},
      {-2.5L, 5, 0, true, "   -2"},
      {5000000000.0L, 5, 0, true, "*****"},
      {5000000000.0L, 0, 0, true, ""},
      {123.45L, -1, -1, true, "  1.234500000000000e+02"},
      {123.45L, 12, -1, true, "1.234500e+02"},
      {1.005L, 8, 2, true, "    1.00"},
      {1.5L, 3, -4, true, "  2"},
      {123.456L, -1, -1, false, "1.2345600128E+02"},
      {123.456L, 12, -1, false, " 1.234560E+02"},
      {123.456L, 10, 2, false, "    123.46"},
      {1234567.891L, 12, 3, false, " 1234567.875"},
      {1.5L, 3, -4, false, "  2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<double>(c.value)) + " " + std::to_string(c.width) + " " +
                 std::to_string(c.decimals) + (c.stream ? " stream" : " print"));
    EXPECT_EQ(Run(std::make_unique<SfncF>(Num(c.value), c.width == -1 ? nullptr : Num(c.width),
                                          c.decimals == -1 ? nullptr : Num(c.decimals), c.stream)),
              c.expected);
  }
  // The print form does not fill a width of 60: 44 spaces and the 4 characters of the number make
  // 48.
  EXPECT_EQ(Run(std::make_unique<SfncF>(Num(1.5L), Num(60), Num(2), false)), std::string(44, ' ') + "1.50");
  EXPECT_EQ(ctx_->GetErrorCode(), 0);
}

TEST_F(DateNumber, FRefusesHugeWidths) {
  LogCapture log;
  EXPECT_EQ(Run(std::make_unique<SfncF>(Num(1), Num(40000), nullptr, true, "f", 1, 1)), "");
  EXPECT_EQ(ctx_->GetErrorCode(), 500);
  // The size of a width counts in both directions: a huge negative one is refused with the same
  // code, here in the print form.
  EXPECT_EQ(Run(std::make_unique<SfncF>(Num(1), Num(-1e12L), Num(2), false, "f", 1, 1)), "");
  EXPECT_EQ(ctx_->GetErrorCode(), 500);
}

// A tie goes to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, and negative values mirror
// this. Other values go to the nearest integer.
TEST(RoundHalfToEven, Neighbours) {
  EXPECT_EQ(SfncF::RoundHalfToEven(2.5L), 2);
  EXPECT_EQ(SfncF::RoundHalfToEven(3.5L), 4);
  EXPECT_EQ(SfncF::RoundHalfToEven(-2.5L), -2);
  EXPECT_EQ(SfncF::RoundHalfToEven(2.4L), 2);
  EXPECT_EQ(SfncF::RoundHalfToEven(-3.6L), -4);
}

// Records the file requests of FILEMD5.
class FileContext : public TestPftContext {
 public:
  using TestPftContext::TestPftContext;
  std::string FileMd5(KavroPath kind, std::string name, bool skipDeposit) override {
    calls.push_back(std::to_string(kind) + "|" + name + "|" + (skipDeposit ? "skip" : "deposit"));
    // The request is only noted, and the base class still does the work, so the digests in the
    // output are real.
    return TestPftContext::FileMd5(kind, name, skipDeposit);
  }
  std::vector<std::string> calls;
};

TEST_F(DateNumber, Md5OfTextAndFiles) {
  EXPECT_EQ(Run(std::make_unique<SfncMd5>(List(Lit("abc")), false)), "900150983cd24fb0d6963f7d28e17f72");
  // An empty list prints nothing, not the digest of an empty text.
  EXPECT_EQ(Run(std::make_unique<SfncMd5>(List(), false)), "");
  FileContext ctx(MakeR1App(), "books", 123);
  ctx.App().files["x.pft"] = "abc";
  // Text before the first comma is the path kind if it is a number. "a,b.txt" has none there, so
  // the whole text is the name and the kind is 1, as for a bare "x.pft".
  auto f = Format(
      std::make_unique<SfncMd5>(List(Lit("0,prog.ini")), true), std::make_unique<SfncMd5>(List(Lit("2,x.pft")), true),
      std::make_unique<SfncMd5>(List(Lit("a,b.txt")), true), std::make_unique<SfncMd5>(List(Lit("-3,x.pft")), true),
      std::make_unique<SfncMd5>(List(Lit("x.pft")), true));
  // Five requests give three digests: only x.pft exists, and it is asked for under kinds 2, -3 and
  // 1. The two missing files print nothing and raise no digest.
  EXPECT_EQ(ctx.Run(f.get()), "900150983cd24fb0d6963f7d28e17f72900150983cd24fb0d6963f7d28e17f72"
                              "900150983cd24fb0d6963f7d28e17f72");
  // Kinds 0 and 1 ask to skip the deposit, while 2 and -3 do not.
  EXPECT_EQ(ctx.calls, (std::vector<std::string>{"0|prog.ini|skip", "2|x.pft|deposit", "1|a,b.txt|skip",
                                                 "-3|x.pft|deposit", "1|x.pft|skip"}));
}

}  // namespace
}  // namespace test
}  // namespace xpft
