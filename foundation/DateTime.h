// A calendar date and time counted in 100-nanosecond ticks from
// 0001-01-01 00:00 in the proleptic Gregorian calendar, with calendar
// arithmetic, English and Russian names and a format-string renderer.
//
// Invalid arguments never fail: they are reported on standard error and
// replaced by the nearest valid value, so callers always get a usable date.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace utils {

class DateTime {
 public:
  // Range of the tick count (9999-12-31 23:59:59.9999999 is the maximum).
  static constexpr int64_t MinValue = 0;
  static constexpr int64_t MaxValue = 3155378975999999999LL;

  static constexpr int64_t TicksPerMillisecond = 10000LL;
  static constexpr int64_t TicksPerSecond = 10000000LL;
  static constexpr int64_t TicksPerMinute = 600000000LL;
  static constexpr int64_t TicksPerHour = 36000000000LL;
  static constexpr int64_t TicksPerDay = 864000000000LL;
  // Tick of 1970-01-01 00:00:00.
  static constexpr int64_t UnixEpochTicks = 621355968000000000LL;

  // Name tables; index 0 of the month tables is empty. Russian names are UTF-8.
  static const char* const daynames[7];
  static const char* const abbrdaynames[7];
  static const char* const daynames_ru[7];
  static const char* const abbrdaynames_ru[7];
  static const char* const monthnames[13];
  static const char* const abbrmonthnames[13];
  static const char* const monthnames_ru[13];
  static const char* const abbrmonthnames_ru[13];
  static const char* const genmonthnames_ru[13];
  static const int daysmonth[13];
  static const int daysmonthleap[13];

  // Tick 0, English names, offset 0.
  DateTime() = default;
  // A tick count outside MinValue..MaxValue is reported and clamped.
  explicit DateTime(int64_t ticks);
  DateTime(int year, int month, int day);
  DateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
           int offset = 0);

  // Sets the value; parts outside their ranges are reported and clamped.
  void Init(int year, int month, int day, int hour, int minute, int second, int millisecond,
            int offset);

  static bool IsLeapYear(int year);
  // 0 for a month outside 1..12 or a year outside 1..9999.
  static int DaysInMonth(int year, int month);
  static bool ValidDateTime(int year, int month, int day, int hour, int minute, int second,
                            int millisecond);
  static bool ValidDateTime(int year, int month, int day);
  // Days since 0001-01-01.
  static int64_t AbsoluteDays(int year, int month, int day);

  // Current local time to the millisecond; with withOffset the local UTC
  // offset in minutes is recorded (else 0).
  static DateTime Now(bool withOffset);
  static DateTime Now();
  // Local time of a Unix time stamp (negative stamps count as 0); offset 0.
  static DateTime FromFileTime(int64_t unixSeconds);

  // Parts (all read the tick count without the flag bits).
  int64_t GetTicks() const;
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetDayOfYear() const;  // from 1
  int GetDayOfWeek() const;  // 0 Sunday .. 6 Saturday
  int64_t GetTimeOfDay() const;  // ticks since midnight
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  int GetMillisecond() const;
  DateTime GetDate() const;  // midnight of the same day, flag bits kept

  bool GetRus() const { return rus; }
  void SetRus(bool value) { rus = value; }
  int32_t GetUTCOffset() const { return utcOffset; }

  std::string GetEraName() const;
  // Names from the English or Russian tables by the rus flag; empty for an
  // index outside the table.
  std::string GetDayName(int dayOfWeek) const;
  std::string GetAbbreviatedDayName(int dayOfWeek) const;
  std::string GetMonthName(int month) const;
  std::string GetAbbreviatedMonthName(int month) const;
  // Russian: the genitive form ("Марта"); English: the plain month name.
  std::string GetMonthGenitiveName(int month) const;

  // Arithmetic: each result keeps the flag bits of this value, has rus off
  // and offset 0. Results outside the range are reported and clamped.
  DateTime AddTicks(int64_t value) const;
  DateTime AddMilliseconds(long double value) const;
  DateTime AddSeconds(long double value) const;
  DateTime AddMinutes(long double value) const;
  DateTime AddHours(long double value) const;
  DateTime AddDays(long double value) const;
  // The day is lowered to the month's last day when the target month is shorter.
  DateTime AddMonths(int months) const;
  DateTime AddYears(int years) const;

  // -1, 0 or 1 by tick count (flag bits ignored).
  static int Compare(const DateTime& a, const DateTime& b);
  int CompareTo(const DateTime& other) const;
  bool Equals(const DateTime& other) const;

  // Renders the value by a custom format ("dd.MM.yyyy HH:mm:ss.fff", ...)
  // into out, which is emptied first.
  void ToString(std::string_view format, std::string& out) const;

  // How many times the character at pos repeats from pos on (at least 1).
  static int CountRepeat(std::string_view format, size_t pos);
  // Appends a non-negative number in decimal, left-padded with zeros to width.
  static void ZeroPad(std::string& out, int64_t value, int width);
  // Reads the quoted literal whose quote stands at pos, appending its text to
  // out (when given), a backslash taking the next character literally.
  // Returns the characters consumed, quotes included; 0 (reported) when the
  // closing quote is missing.
  static int ParseQuotedString(std::string_view format, size_t pos, std::string* out);

 private:
  // Low 62 bits: the tick count; top two bits: flags carried by arithmetic.
  static constexpr uint64_t kTicksMask = (uint64_t(1) << 62) - 1;
  static constexpr uint64_t kFlagsMask = ~kTicksMask;

  int64_t flags() const { return static_cast<int64_t>(static_cast<uint64_t>(ticks) & kFlagsMask); }
  static DateTime WithTicks(int64_t ticks, int64_t flags);
  void GetDateParts(int& year, int& month, int& day, int& dayOfYear) const;
  void AppendOffset(std::string& out, int count) const;

  int64_t ticks = 0;
  bool rus = false;
  int32_t utcOffset = 0;
};

}  // namespace utils
