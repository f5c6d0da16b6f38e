/*
 * Pins down a date type that stores ticks of 100 ns together with a language flag and a UTC offset
 * in minutes. The tests go from calendar parts to ticks and back, then through arithmetic, name
 * tables, pattern formatting and the local clock. Bad input does not throw: the value is clamped
 * or rendering is cut back, and a message goes to stderr, so many tests bracket calls with
 * CaptureStderr and GetCapturedStderr. Clock tests change the process-wide TZ variable and restore
 * it when they end.
 */
#include "DateTime.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <cstdlib>
#include <time.h>

#include <string>

using utils::DateTime;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

std::string Render(const DateTime& value, const std::string& format) {
  // The old content shows that ToString replaces the output string; if it appended, expected texts
  // would begin with "stale".
  std::string out = "stale";
  value.ToString(format, out);
  return out;
}

// Takes its argument by value, so the caller's date keeps its own language and one constant can
// serve both languages in a table.
DateTime Rus(DateTime value) {
  value.SetRus(true);
  return value;
}

// Sets TZ for the life of a test and restores the previous value.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    // The text is copied because the pointer from getenv may become invalid once setenv changes
    // the same variable.
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    // The C library caches zone rules, so tzset is needed after a change to TZ for local time
    // conversions to follow it.
    tzset();
  }
  ~ScopedTimeZone() {
    // A variable that was unset before is removed again, since an empty TZ is not the same as no
    // TZ.
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace

TEST(DateTimeCalendar, PartsRoundTripEveryDayOverFourCenturies) {
  // Walks 1600-01-01 .. 2400-12-31 day by day against a naive counter; this
  // covers every leap rule, including the 400-year and the 100-year one.
  int year = 1600, month = 1, day = 1, dayOfYear = 1;
  // Only the starting day number and weekday come from the class. From then on both advance by
  // plain counting, so an error in the leap rules shows up as a mismatch on the first wrong day.
  int64_t days = DateTime::AbsoluteDays(1600, 1, 1);
  int dayOfWeek = DateTime(1600, 1, 1).GetDayOfWeek();
  while (year <= 2400) {
    const DateTime value(days * DateTime::TicksPerDay);
    ASSERT_EQ(value.GetYear(), year);
    ASSERT_EQ(value.GetMonth(), month);
    ASSERT_EQ(value.GetDay(), day);
    ASSERT_EQ(value.GetDayOfYear(), dayOfYear);
    ASSERT_EQ(value.GetDayOfWeek(), dayOfWeek);
    ASSERT_EQ(DateTime::AbsoluteDays(year, month, day), days);
    ++days;
    dayOfWeek = (dayOfWeek + 1) % 7;
    ++dayOfYear;
    // The day is incremented before the comparison, while month still names the month being left.
    // After 29 February 2024 the day becomes 30, which exceeds 29, so the counter moves to 1
    // March.
    if (++day > DateTime::DaysInMonth(year, month)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
        dayOfYear = 1;
      }
    }
  }
}

TEST(DateTimeCalendar, FixedPoints) {
  EXPECT_EQ(DateTime(1, 1, 1).GetDayOfWeek(), 1);  // Monday
  EXPECT_EQ(DateTime(2024, 1, 1).GetDayOfWeek(), 1);
  EXPECT_EQ(DateTime(1970, 1, 1).GetTicks(), DateTime::UnixEpochTicks);
  // One millisecond is 10000 ticks, so the last millisecond of year 9999 begins 9999 ticks before
  // MaxValue.
  EXPECT_EQ(DateTime(9999, 12, 31, 23, 59, 59, 999).GetTicks() + 9999,
            DateTime::MaxValue);
  const DateTime max(DateTime::MaxValue);
  EXPECT_EQ(max.GetYear(), 9999);
  EXPECT_EQ(max.GetMonth(), 12);
  EXPECT_EQ(max.GetDay(), 31);
  EXPECT_EQ(max.GetDayOfYear(), 365);
  EXPECT_EQ(max.GetMillisecond(), 999);

  const DateTime t(2005, 3, 7, 9, 4, 5, 6);
  EXPECT_EQ(t.GetHour(), 9);
  EXPECT_EQ(t.GetMinute(), 4);
  EXPECT_EQ(t.GetSecond(), 5);
  EXPECT_EQ(t.GetMillisecond(), 6);
  EXPECT_EQ(t.GetDate().GetTicks(), DateTime(2005, 3, 7).GetTicks());
  EXPECT_EQ(t.GetTimeOfDay(), t.GetTicks() - DateTime(2005, 3, 7).GetTicks());
}

TEST(DateTimeCalendar, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(DateTime::IsLeapYear(2000));
  EXPECT_TRUE(DateTime::IsLeapYear(2024));
  EXPECT_FALSE(DateTime::IsLeapYear(1900));
  EXPECT_FALSE(DateTime::IsLeapYear(2023));
  EXPECT_FALSE(DateTime::IsLeapYear(0));
  EXPECT_EQ(DateTime::DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DateTime::DaysInMonth(2023, 2), 28);
  // Month 13 and year 10000 yield length 0 instead of an error, so callers can treat 0 as "no such
  // month".
  EXPECT_EQ(DateTime::DaysInMonth(2023, 13), 0);
  EXPECT_EQ(DateTime::DaysInMonth(10000, 1), 0);
  EXPECT_TRUE(DateTime::ValidDateTime(2024, 2, 29));
  EXPECT_FALSE(DateTime::ValidDateTime(2023, 2, 29));
  EXPECT_FALSE(DateTime::ValidDateTime(2023, 1, 1, 24, 0, 0, 0));
  EXPECT_FALSE(DateTime::ValidDateTime(2023, 1, 1, 0, 60, 0, 0));
  EXPECT_FALSE(DateTime::ValidDateTime(2023, 1, 1, 0, 0, 0, 1000));
  EXPECT_FALSE(DateTime::ValidDateTime(0, 1, 1));
}

TEST(DateTimeCalendar, InvalidPartsAreReportedAndClamped) {
  CaptureStderr();
  const DateTime feb(2023, 2, 29);
  const std::string report = GetCapturedStderr();
  EXPECT_EQ(report,
            "DateTime parameters describe an unrepresentable DateTime, year 2023 month 2 day 29 "
            "hour 0 minute 0 second 0 millisecond 0\n");
  // The day is cut to the length of its month, here 28, and does not roll over into March.
  EXPECT_EQ(feb.GetTicks(), DateTime(2023, 2, 28).GetTicks());

  CaptureStderr();
  const DateTime wild(12000, 14, 40, 25, -3, 61, 5000);
  EXPECT_FALSE(GetCapturedStderr().empty());
  // Parts are clamped one by one: year 12000 to 9999, month 14 to 12, day 40 to 31, hour 25 to 23,
  // minute -3 to 0, second 61 to 59 and millisecond 5000 to 999.
  EXPECT_EQ(wild.GetTicks(), DateTime(9999, 12, 31, 23, 0, 59, 999).GetTicks());

  CaptureStderr();
  // Both constructions share one capture, so the expected text also fixes the order of the two
  // reports.
  EXPECT_EQ(DateTime(DateTime::MaxValue + 1).GetTicks(), DateTime::MaxValue);
  EXPECT_EQ(DateTime(-5).GetTicks(), 0);
  EXPECT_EQ(GetCapturedStderr(),
            "DateTime invalid ticks value 3155378976000000000\n"
            "DateTime invalid ticks value -5\n");

  CaptureStderr();
  DateTime(2024, 2, 29);  // valid: nothing reported
  EXPECT_EQ(GetCapturedStderr(), "");
}

// Month steps keep the day where possible and otherwise use the last day of the target month. For
// example, 31 August 2024 minus 18 months lands in February 2023 and becomes the 28th. Going back
// 13 months from January 2024 crosses two year boundaries and reaches December 2022.
TEST(DateTimeArithmetic, MonthsAtMonthEnds) {
  struct Case {
    int y, m, d, months, ey, em, ed;
  } cases[] = {
      {2024, 1, 31, 1, 2024, 2, 29},    {2024, 3, 31, -1, 2024, 2, 29},
      {2024, 1, 15, -13, 2022, 12, 15}, {2023, 1, 31, 1, 2023, 2, 28},
      {2024, 1, 31, 3, 2024, 4, 30},    {2024, 12, 31, 1, 2025, 1, 31},
      {2024, 1, 31, -1, 2023, 12, 31},  {2024, 5, 31, 12, 2025, 5, 31},
      {2024, 2, 29, 12, 2025, 2, 28},   {2024, 8, 31, -18, 2023, 2, 28},
      {2024, 6, 15, 0, 2024, 6, 15},    {2020, 10, 31, -8, 2020, 2, 29},
  };
  for (const Case& c : cases) {
    // A time of day other than midnight shows that moving by months leaves the hours down to the
    // milliseconds untouched.
    const DateTime start(c.y, c.m, c.d, 13, 45, 10, 250);
    const DateTime moved = start.AddMonths(c.months);
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d) +
                 " + " + std::to_string(c.months));
    EXPECT_EQ(moved.GetTicks(), DateTime(c.ey, c.em, c.ed, 13, 45, 10, 250).GetTicks());
  }
  EXPECT_EQ(DateTime(2024, 2, 29).AddYears(1).GetTicks(), DateTime(2025, 2, 28).GetTicks());
  EXPECT_EQ(DateTime(2024, 2, 29).AddYears(4).GetTicks(), DateTime(2028, 2, 29).GetTicks());

  CaptureStderr();
  const DateTime past = DateTime(9999, 12, 15).AddMonths(1);
  EXPECT_FALSE(GetCapturedStderr().empty());
  EXPECT_EQ(past.GetYear(), 9999);
  CaptureStderr();
  // Two billion years is 24 billion months, beyond a 32-bit int, so the result must saturate
  // rather than wrap to an arbitrary year.
  EXPECT_EQ(DateTime(2000, 1, 1).AddYears(2000000000).GetYear(), 9999);
  EXPECT_EQ(DateTime(2000, 1, 1).AddYears(-2000000000).GetYear(), 1);
  GetCapturedStderr();
}

TEST(DateTimeArithmetic, TicksAndFractionsClampAtTheEnds) {
  const DateTime base(2024, 3, 10, 12, 0, 0, 0);
  // Noon on the 10th plus 36 hours is midnight at the start of the 12th.
  EXPECT_EQ(base.AddDays(1.5).GetTicks(), DateTime(2024, 3, 12).GetTicks());
  EXPECT_EQ(base.AddDays(-0.5).GetTicks(), DateTime(2024, 3, 10).GetTicks());
  EXPECT_EQ(base.AddHours(-13).GetTicks(), DateTime(2024, 3, 9, 23, 0, 0, 0).GetTicks());
  EXPECT_EQ(base.AddMinutes(-60).GetTicks(), DateTime(2024, 3, 10, 11, 0, 0, 0).GetTicks());
  // A second holds 10,000,000 ticks, so 0.0015 s is exactly 15000 ticks. The fraction must survive
  // below the millisecond.
  EXPECT_EQ(base.AddSeconds(0.0015).GetTicks(), base.GetTicks() + 15000);
  // 0.00006 ms is 0.6 tick and rounds to 1, while 0.00004 ms is 0.4 tick and rounds to 0.
  EXPECT_EQ(base.AddMilliseconds(0.00006).GetTicks(), base.GetTicks() + 1);  // nearest tick
  EXPECT_EQ(base.AddMilliseconds(0.00004).GetTicks(), base.GetTicks());
  EXPECT_EQ(base.AddTicks(-7).GetTicks(), base.GetTicks() - 7);

  // Results outside the range saturate; the add is reported.
  CaptureStderr();
  EXPECT_EQ(base.AddTicks(DateTime::MaxValue).GetTicks(), DateTime::MaxValue);
  EXPECT_EQ(base.AddTicks(INT64_MIN).GetTicks(), 0);
  EXPECT_EQ(base.AddYears(9000).GetYear(), 9999);
  // 1e30 ms does not fit in 64-bit ticks, and converting such a floating value to an integer is
  // undefined, so the range has to be settled before the conversion.
  EXPECT_EQ(base.AddMilliseconds(1e30L).GetTicks(), DateTime::MaxValue);
  EXPECT_EQ(base.AddMilliseconds(-1e30L).GetTicks(), 0);
  EXPECT_EQ(base.AddDays(-1e7L).GetTicks(), 0);
  const std::string reports = GetCapturedStderr();
  // The two searches name different methods: a report carries the name of the call that found the
  // argument out of range.
  EXPECT_NE(reports.find("DateTime::AddTicks argument out of range "), std::string::npos);
  EXPECT_NE(reports.find("DateTime::AddMilliseconds argument out of range "), std::string::npos);
}

// Arithmetic returns a fresh value with default language and offset 0. Code that needs either must
// set it again on the result; the source object keeps its own.
TEST(DateTimeArithmetic, ResultsDropNamesAndOffset) {
  DateTime value(2024, 1, 1, 0, 0, 0, 0, 180);
  value.SetRus(true);
  const DateTime next = value.AddDays(1);
  EXPECT_FALSE(next.GetRus());
  EXPECT_EQ(next.GetUTCOffset(), 0);
  EXPECT_EQ(value.GetUTCOffset(), 180);
}

TEST(DateTimeArithmetic, Comparison) {
  const DateTime a(2024, 1, 1), b(2024, 1, 2);
  EXPECT_EQ(DateTime::Compare(a, b), -1);
  EXPECT_EQ(DateTime::Compare(b, a), 1);
  EXPECT_EQ(a.CompareTo(DateTime(2024, 1, 1)), 0);
  // Equality looks at the point in time and ignores the language flag.
  EXPECT_TRUE(Rus(a).Equals(a));
  EXPECT_FALSE(a.Equals(b));
}

// Weekdays are indexed 0 to 6 from Sunday and months 1 to 12. An index outside these ranges gives
// an empty string, as day 7 and months 0 and 13 show. The genitive table differs from the
// nominative one in Russian, while English gives "May" for both.
TEST(DateTimeNames, TablesByLanguage) {
  const DateTime en(2005, 3, 7);
  const DateTime ru = Rus(en);
  EXPECT_EQ(en.GetDayName(0), "Sunday");
  EXPECT_EQ(ru.GetDayName(6), "Суббота");
  EXPECT_EQ(ru.GetAbbreviatedDayName(0), "Вск");
  EXPECT_EQ(en.GetDayName(7), "");
  EXPECT_EQ(en.GetMonthName(12), "December");
  EXPECT_EQ(en.GetMonthGenitiveName(5), "May");
  EXPECT_EQ(ru.GetMonthName(5), "Май");
  EXPECT_EQ(ru.GetMonthGenitiveName(5), "Мая");
  EXPECT_EQ(ru.GetAbbreviatedMonthName(9), "Сен");
  EXPECT_EQ(ru.GetMonthName(0), "");
  EXPECT_EQ(ru.GetMonthGenitiveName(13), "");
  EXPECT_EQ(en.GetEraName(), "C.E.");
}

TEST(DateTimeFormat, PatternTable) {
  const DateTime t(2005, 3, 7, 9, 4, 5, 6);  // a Monday
  // 1234567 ticks make the fraction .1234567, a different digit in each place, so a dropped or
  // shifted digit is visible.
  const DateTime frac = DateTime(2005, 3, 7, 13, 4, 5, 0).AddTicks(1234567);
  // Offsets are in minutes: -330 renders as -05:30, and 180 as +03:00. A single z prints just the
  // unpadded hours, -5.
  const DateTime west(2005, 3, 7, 9, 4, 5, 6, -330);
  const DateTime east(2005, 3, 7, 9, 4, 5, 6, 180);
  struct Case {
    DateTime value;
    const char* format;
    const char* expected;
  } cases[] = {
      // The system's own formats.
      {t, "dd.MM.yyyy HH:mm:ss.fff", "07.03.2005 09:04:05.006"},
      {t, "ddMMyyyy", "07032005"},
      {t, "yyyyMMddHHmmssfff", "20050307090405006"},
      {t, "yyyyMMdd", "20050307"},
      {t, "HH:mm:ss", "09:04:05"},
      // Single letters do not pad, doubled ones do.
      {t, "d.M.yy H:m:s", "7.3.05 9:4:5"},
      {t, "y yyy yyyyy", "5 2005 02005"},
      {DateTime(12, 1, 1), "yyyy", "0012"},
      // Names.
      {t, "ddd dddd ddddd", "Mon Monday Monday"},
      {Rus(t), "ddd dddd", "Пн Понедельник"},
      {t, "MMM MMMM", "Mar March"},
      {Rus(t), "MMM", "Мар"},
      // Genitive month name when a day stands anywhere outside literals.
      {Rus(t), "d MMMM yyyy", "7 Марта 2005"},
      {Rus(t), "MMMM yyyy", "Март 2005"},
      {Rus(t), "MMMM yyyy, d", "Марта 2005, 7"},
      {Rus(t), "MMMM 'd' \\d", "Март d d"},
      {Rus(t), "MMMM dddd", "Марта Понедельник"},
      {t, "d MMMM yyyy", "7 March 2005"},
      // Date separator by language.
      {t, "yyyy/MM/dd", "2005/03/07"},
      {Rus(t), "yyyy/MM/dd", "2005.03.07"},
      // Fractions: f keeps zeros, F drops them and a dot before nothing.
      {frac, "f ff fff ffff fffffff", "1 12 123 1234 1234567"},
      {frac, "FFFFFFF", "1234567"},
      {DateTime(2005, 3, 7, 0, 0, 5, 100), "ss.FFF", "05.1"},
      {DateTime(2005, 3, 7, 0, 0, 5, 0), "ss.FFF", "05"},
      {DateTime(2005, 3, 7, 0, 0, 5, 50), "ss.FFF", "05.05"},
      {DateTime(2005, 3, 7, 0, 0, 5, 0), "ss.fff", "05.000"},
      // 12-hour clock.
      {DateTime(2005, 3, 7, 0, 30, 0, 0), "h tt", "12 AM"},
      {DateTime(2005, 3, 7, 13, 0, 0, 0), "h tt", "1 PM"},
      {DateTime(2005, 3, 7, 12, 0, 0, 0), "hh t", "12 PM"},
      {DateTime(2005, 3, 7, 11, 59, 0, 0), "hh:mm tt", "11:59 AM"},
      // Literals, escapes and percent.
      {t, "'at' HH", "at 09"},
      {t, "\"o'clock\" H", "o'clock 9"},
      {t, "'it\\'s' H", "it's 9"},
      {t, "\\d\\\\", "d\\"},
      {t, "%d", "7"},
      {t, "%M", "3"},
      {t, "HH-mm_ss, T", "09-04_05, T"},
      // Era and offsets.
      {t, "g gg", "C.E. C.E."},
      {west, "K z zz zzz", "-05:30 -5 -05 -05:30"},
      {east, "Kzzzz", "+03:00+03:00"},
      {t, "zz", "+00"},
  };
  // One capture spans the whole table, because none of these patterns may produce a report.
  CaptureStderr();
  for (const Case& c : cases) {
    EXPECT_EQ(Render(c.value, c.format), c.expected) << "format " << c.format;
  }
  EXPECT_EQ(GetCapturedStderr(), "");
}

// Output rendered before the fault is kept. Fractions longer than seven digits are cut to seven,
// an open quote still yields its text, and a trailing backslash or percent adds nothing. With
// "%%d" the doubled percent is reported, yet the d still prints the day.
TEST(DateTimeFormat, BadFormatsAreReportedAndRenderingEnds) {
  const DateTime t = DateTime(2005, 3, 7, 9, 4, 5, 0).AddTicks(1234567);
  struct Case {
    const char* format;
    const char* expected;
    const char* report;
  } cases[] = {
      {"ss.fffffffff", "05.1234567", "DateTime Invalid Format String ss.fffffffff\n"},
      {"FFFFFFFFF", "1234567", "DateTime Invalid Format String FFFFFFFFF\n"},
      {"HH 'open", "09 open", "DateTime Un-ended quote HH 'open\n"},
      {"HH\\", "09", "DateTime \\ at end of date time string HH\\\n"},
      {"HH%", "09", "DateTime % at end of date time string HH%\n"},
      {"%%d", "7", "DateTime %% in date string %%d\n"},
  };
  for (const Case& c : cases) {
    CaptureStderr();
    const std::string out = Render(t, c.format);
    EXPECT_EQ(GetCapturedStderr(), c.report) << c.format;
    EXPECT_EQ(out, c.expected) << c.format;
  }
}

TEST(DateTimeFormat, Helpers) {
  std::string out;
  // The result is the number of characters consumed, including both quotes and the backslash:
  // positions 1 to 6 of the input, hence 6. The output receives the unescaped text without the
  // quotes.
  EXPECT_EQ(DateTime::ParseQuotedString("x'a\\'b'y", 1, &out), 6);
  EXPECT_EQ(out, "a'b");
  // The output pointer may be null when just the length is wanted.
  EXPECT_EQ(DateTime::ParseQuotedString("\"\"", 0, nullptr), 2);
  CaptureStderr();
  // Zero marks an unterminated quote. It cannot be mistaken for success, since even an empty
  // quoted string consumes 2 characters.
  EXPECT_EQ(DateTime::ParseQuotedString("'abc", 0, nullptr), 0);
  EXPECT_EQ(GetCapturedStderr(), "DateTime Un-ended quote 'abc\n");

  // Counting starts at the given position and stops at the first different character, so the same
  // text gives 4 for the y run and 2 for the M run.
  EXPECT_EQ(DateTime::CountRepeat("yyyyMM", 0), 4);
  EXPECT_EQ(DateTime::CountRepeat("yyyyMM", 4), 2);
  EXPECT_EQ(DateTime::CountRepeat("y", 0), 1);

  out = "<";
  // ZeroPad appends and treats the width as a minimum: 42 becomes 00042, 123 stays whole at width
  // 2, and 0 at width 0 still gives one digit.
  DateTime::ZeroPad(out, 42, 5);
  DateTime::ZeroPad(out, 123, 2);
  DateTime::ZeroPad(out, 0, 0);
  EXPECT_EQ(out, "<000421230");
}

TEST(DateTimeClock, NowAndFileTimesFollowTheLocalOffset) {
  // POSIX zone strings count hours west of UTC as positive, so the minus sign here means east.
  ScopedTimeZone zone("UTC-3");  // three hours east of UTC, no daylight saving
  const DateTime withOffset = DateTime::Now(true);
  EXPECT_EQ(withOffset.GetUTCOffset(), 180);
  EXPECT_EQ(DateTime::Now().GetUTCOffset(), 180);
  const DateTime plain = DateTime::Now(false);
  EXPECT_EQ(plain.GetUTCOffset(), 0);
  // Now is local time: UTC seconds + 3 h, within a generous margin.
  const int64_t expected =
      DateTime::UnixEpochTicks + (static_cast<int64_t>(time(nullptr)) + 3 * 3600) * DateTime::TicksPerSecond;
  // The two clock reads happen at different moments, so a difference of up to five seconds is
  // accepted.
  EXPECT_LE(std::llabs(plain.GetTicks() - expected), 5 * DateTime::TicksPerSecond);
  EXPECT_EQ(plain.GetTicks() % DateTime::TicksPerMillisecond, 0);

  EXPECT_EQ(DateTime::FromFileTime(0).GetTicks(), DateTime(1970, 1, 1, 3, 0, 0, 0).GetTicks());
  EXPECT_EQ(DateTime::FromFileTime(-100).GetTicks(), DateTime::FromFileTime(0).GetTicks());
  // 86400 + 59 seconds is 00:00:59 UTC on 2 January, shown three hours later in this zone.
  EXPECT_EQ(DateTime::FromFileTime(86400 + 59).GetTicks(),
            DateTime(1970, 1, 2, 3, 0, 59, 0).GetTicks());
  EXPECT_EQ(DateTime::FromFileTime(0).GetUTCOffset(), 0);
}
