/*
 * Turns calendar parts into a single tick count and back, does arithmetic on that count and
 * renders it through a format string. Parts enter through Init, which clamps them and counts days
 * with AbsoluteDays; GetDateParts reverses this for the date getters, AddMonths and ToString. The
 * top two bits of the stored word are flags, so readers go through GetTicks, which masks them off,
 * and arithmetic puts them back through WithTicks. Amounts of time funnel into AddMilliseconds and
 * AddTicks, which hold the result in range, while months and years are moved by calendar parts.
 * ToString walks the format from left to right, each pattern telling how many characters it used
 * up.
 */
#include "DateTime.h"

#include <time.h>

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace utils {

// Indexed by the result of GetDayOfWeek, so Sunday must stay at 0 here and in the three other day
// tables.
const char* const DateTime::daynames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                           "Thursday", "Friday", "Saturday"};
const char* const DateTime::abbrdaynames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const DateTime::daynames_ru[7] = {"Воскресенье", "Понедельник", "Вторник", "Среда",
                                              "Четверг",     "Пятница",     "Суббота"};
const char* const DateTime::abbrdaynames_ru[7] = {"Вск", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"};
const char* const DateTime::monthnames[13] = {"",     "January", "February",  "March",
                                              "April", "May",    "June",      "July",
                                              "August", "September", "October", "November",
                                              "December"};
const char* const DateTime::abbrmonthnames[13] = {"",    "Jan", "Feb", "Mar", "Apr",
                                                  "May", "Jun", "Jul", "Aug", "Sep",
                                                  "Oct", "Nov", "Dec"};
const char* const DateTime::monthnames_ru[13] = {"",       "Январь",   "Февраль",  "Март",
                                                 "Апрель", "Май",      "Июнь",     "Июль",
                                                 "Август", "Сентябрь", "Октябрь",  "Ноябрь",
                                                 "Декабрь"};
const char* const DateTime::abbrmonthnames_ru[13] = {"",    "Янв", "Фев", "Мар", "Апр",
                                                     "Май", "Июн", "Июл", "Авг", "Сен",
                                                     "Окт", "Ноя", "Дек"};
// Used for a full Russian month name when the format also holds a day pattern, as in "1 Марта";
// without a day the nominative table gives "Март".
const char* const DateTime::genmonthnames_ru[13] = {"",        "Января",   "Февраля", "Марта",
                                                    "Апреля",  "Мая",      "Июня",    "Июля",
                                                    "Августа", "Сентября", "Октября", "Ноября",
                                                    "Декабря"};
// Indexed by month number from 1; the zero in front only fills the slot that no month uses. The
// leap table differs in February alone.
const int DateTime::daysmonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const int DateTime::daysmonthleap[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

namespace {

// 400 * 365 days plus 97 leap days. Four centuries of 36524 days make 146096, one day less than
// this, which is why GetDateParts has to correct its century count.
constexpr int64_t kDaysPer400Years = 146097;
// 100 * 365 plus 24 leap days, for a century whose last year is not a leap year.
constexpr int64_t kDaysPer100Years = 36524;
constexpr int64_t kDaysPer4Years = 1461;
constexpr int64_t kDaysPerYear = 365;

// Reports of invalid values go to standard error and nowhere else.
void ReportFormat(const char* message, std::string_view format) {
  // A string_view need not end in a zero byte, so the length is passed as the precision.
  std::fprintf(stderr, "%s%.*s\n", message, static_cast<int>(format.size()), format.data());
}

int Clamp(int value, int low, int high) { return value < low ? low : (value > high ? high : value); }

// Offset of local time from UTC at the given moment, in seconds.
long LocalOffsetSeconds(time_t when) {
  // The offset includes daylight saving time as it applies at that moment, so it can differ
  // between two stamps in the same zone. If the conversion fails, 0 makes the caller treat local
  // time as UTC.
  struct tm local {};
  if (!localtime_r(&when, &local)) return 0;
  return local.tm_gmtoff;
}

}  // namespace

DateTime::DateTime(int64_t value) {
  // A valid count lies below 2^62, so a value with either flag bit set is also out of range here
  // and gets clamped. An object built this way therefore starts with clear flags.
  if (value > MaxValue || value < MinValue) {
    std::fprintf(stderr, "DateTime invalid ticks value %" PRId64 "\n", value);
    value = value > MaxValue ? MaxValue : MinValue;
  }
  ticks = value;
}

DateTime::DateTime(int year, int month, int day) { Init(year, month, day, 0, 0, 0, 0, 0); }

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second,
                   int millisecond, int offset) {
  Init(year, month, day, hour, minute, second, millisecond, offset);
}

void DateTime::Init(int year, int month, int day, int hour, int minute, int second,
                    int millisecond, int offset) {
  if (!ValidDateTime(year, month, day, hour, minute, second, millisecond)) {
    std::fprintf(stderr,
                 "DateTime parameters describe an unrepresentable DateTime, year %d month %d day "
                 "%d hour %d minute %d second %d millisecond %d\n",
                 year, month, day, hour, minute, second, millisecond);
    // Year and month must be clamped before the day, because DaysInMonth returns 0 for invalid
    // ones and would leave the day without a usable upper bound. For example, 2023-02-30 becomes
    // 2023-02-28, and month 13 with day 31 becomes December 31.
    year = Clamp(year, 1, 9999);
    month = Clamp(month, 1, 12);
    day = Clamp(day, 1, DaysInMonth(year, month));
    hour = Clamp(hour, 0, 23);
    minute = Clamp(minute, 0, 59);
    second = Clamp(second, 0, 59);
    millisecond = Clamp(millisecond, 0, 999);
  }
  // AbsoluteDays returns 64 bits, which makes the whole sum 64-bit; seconds since year 1 would not
  // fit in an int.
  int64_t seconds = AbsoluteDays(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  ticks = (seconds * 1000 + millisecond) * TicksPerMillisecond;
  // Init replaces the whole state: the assignment above clears the flag bits, and the language
  // goes back to English even on an object that had rus set.
  rus = false;
  utcOffset = offset;
}

bool DateTime::IsLeapYear(int year) {
  if (year < 1 || year > 9999) return false;
  // Century years are leap years only when divisible by 400: 2000 is one, 1900 is not.
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DateTime::DaysInMonth(int year, int month) {
  // This check has to come before the table lookup, since month is used directly as the index.
  // AddMonths also relies on the 0 to recognise a year outside the range.
  if (month < 1 || month > 12 || year < 1 || year > 9999) return 0;
  return IsLeapYear(year) ? daysmonthleap[month] : daysmonth[month];
}

bool DateTime::ValidDateTime(int year, int month, int day, int hour, int minute, int second,
                             int millisecond) {
  // Year and month are tested first, so the day is compared with a real month length. Second 60 is
  // rejected, so a leap second cannot be represented.
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0 &&
         minute <= 59 && second >= 0 && second <= 59 && millisecond >= 0 && millisecond <= 999;
}

bool DateTime::ValidDateTime(int year, int month, int day) {
  return ValidDateTime(year, month, day, 0, 0, 0, 0);
}

// Does not validate its arguments; Init passes parts that are already checked or clamped.
int64_t DateTime::AbsoluteDays(int year, int month, int day) {
  const int64_t y = static_cast<int64_t>(year) - 1;
  const int* lengths = IsLeapYear(year) ? daysmonthleap : daysmonth;
  // Days in the full years before this one, with a leap day for every fourth year, except
  // centuries not divisible by 400. For 1970, y is 1969 and the sum is 718685 + 492 - 19 + 4 =
  // 719162, the day number behind UnixEpochTicks.
  int64_t days = 365 * y + y / 4 - y / 100 + y / 400;
  // The second condition keeps the index inside the table if month is above 12.
  for (int m = 1; m < month && m <= 12; ++m) days += lengths[m];
  return days + day - 1;
}

DateTime DateTime::Now(bool withOffset) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  const long offset = LocalOffsetSeconds(now.tv_sec);
  // The offset is added to the count itself, so the ticks hold local wall-clock time; utcOffset
  // only records how far that is from UTC.
  const int64_t localSeconds = static_cast<int64_t>(now.tv_sec) + offset;
  // Nanoseconds are cut, not rounded, to milliseconds: 123456789 ns gives 123 ms, or 1230000
  // ticks.
  DateTime result(UnixEpochTicks + localSeconds * TicksPerSecond +
                  static_cast<int64_t>(now.tv_nsec / 1000000) * TicksPerMillisecond);
  // Converts seconds to minutes, negative west of UTC: -18000 seconds becomes -300.
  result.utcOffset = withOffset ? static_cast<int32_t>(offset / 60) : 0;
  return result;
}

DateTime DateTime::Now() { return Now(true); }

DateTime DateTime::FromFileTime(int64_t unixSeconds) {
  if (unixSeconds < 0) unixSeconds = 0;
  // The offset in force now, in whole minutes, applies to every stamp.
  const int64_t offset = LocalOffsetSeconds(time(nullptr)) / 60 * 60;
  int64_t seconds = 0;
  int64_t scaled = 0;
  int64_t value = 0;
  // Each step runs only if the one before it did not overflow, so a huge stamp never wraps into a
  // plausible date. The start is at least 0 and the offset is small, so overflow can only be
  // upwards and the maximum is the right substitute.
  if (__builtin_add_overflow(unixSeconds, offset, &seconds) ||
      __builtin_mul_overflow(seconds, TicksPerSecond, &scaled) ||
      __builtin_add_overflow(scaled, UnixEpochTicks, &value)) {
    value = INT64_MAX;  // reported and clamped by the constructor
  }
  return DateTime(value);
}

int64_t DateTime::GetTicks() const {
  // Masking is done on the unsigned form so that the sign bit, which is one of the flags, is
  // treated as an ordinary bit. MaxValue is below 2^62, so no part of a valid count is lost.
  return static_cast<int64_t>(static_cast<uint64_t>(ticks) & kTicksMask);
}

// Peels off 400-year, 100-year, 4-year and single-year cycles in turn, then walks the months. Day
// 146096, for instance, is 0400-12-31: the century count comes out as 4 and is held at 3, 24
// four-year cycles leave 1460 days, and the year count of 4 is again held at 3. That leaves 365
// days, so the year is 300 + 96 + 3 + 1 = 400 and the day of the year is 366.
void DateTime::GetDateParts(int& year, int& month, int& day, int& dayOfYear) const {
  int64_t days = GetTicks() / TicksPerDay;
  const int64_t n400 = days / kDaysPer400Years;
  days -= n400 * kDaysPer400Years;
  int64_t n100 = days / kDaysPer100Years;
  if (n100 == 4) n100 = 3;  // the last day of a 400-year cycle
  days -= n100 * kDaysPer100Years;
  const int64_t n4 = days / kDaysPer4Years;
  days -= n4 * kDaysPer4Years;
  int64_t n1 = days / kDaysPerYear;
  if (n1 == 4) n1 = 3;  // the leap day closing a 4-year cycle
  days -= n1 * kDaysPerYear;
  year = static_cast<int>(n400 * 400 + n100 * 100 + n4 * 4 + n1 + 1);
  dayOfYear = static_cast<int>(days) + 1;
  // The year has to be known before the month walk, since it decides the length of February.
  const int* lengths = IsLeapYear(year) ? daysmonthleap : daysmonth;
  int m = 1;
  // The bound at 12 keeps the index inside the table; whatever remains then belongs to December.
  while (m < 12 && days >= lengths[m]) {
    days -= lengths[m];
    ++m;
  }
  month = m;
  day = static_cast<int>(days) + 1;
}

int DateTime::GetYear() const {
  int y, m, d, yd;
  GetDateParts(y, m, d, yd);
  return y;
}

int DateTime::GetMonth() const {
  int y, m, d, yd;
  GetDateParts(y, m, d, yd);
  return m;
}

int DateTime::GetDay() const {
  int y, m, d, yd;
  GetDateParts(y, m, d, yd);
  return d;
}

int DateTime::GetDayOfYear() const {
  int y, m, d, yd;
  GetDateParts(y, m, d, yd);
  return yd;
}

// Day 0, 0001-01-01, is a Monday, hence the added 1. Day 719162, 1970-01-01, gives 719163 % 7 = 4,
// Thursday.
int DateTime::GetDayOfWeek() const { return static_cast<int>((GetTicks() / TicksPerDay + 1) % 7); }

int64_t DateTime::GetTimeOfDay() const { return GetTicks() % TicksPerDay; }

int DateTime::GetHour() const { return static_cast<int>(GetTimeOfDay() / TicksPerHour); }

// Taking the remainder of the whole count works without first removing the date, because a day is
// a whole number of hours and minutes. The same holds for seconds and milliseconds below.
int DateTime::GetMinute() const { return static_cast<int>(GetTicks() / TicksPerMinute % 60); }

int DateTime::GetSecond() const { return static_cast<int>(GetTicks() / TicksPerSecond % 60); }

int DateTime::GetMillisecond() const {
  return static_cast<int>(GetTicks() / TicksPerMillisecond % 1000);
}

DateTime DateTime::GetDate() const {
  // Starts from a full copy, so unlike the Add methods this keeps the language and the UTC offset
  // as well as the flags.
  DateTime result = *this;
  result.ticks = (GetTicks() - GetTimeOfDay()) | flags();
  return result;
}

// The range starts at year 1, so there is only one era; the text does not depend on rus.
std::string DateTime::GetEraName() const { return "C.E."; }

std::string DateTime::GetDayName(int dayOfWeek) const {
  if (dayOfWeek < 0 || dayOfWeek > 6) return std::string();
  return rus ? daynames_ru[dayOfWeek] : daynames[dayOfWeek];
}

std::string DateTime::GetAbbreviatedDayName(int dayOfWeek) const {
  if (dayOfWeek < 0 || dayOfWeek > 6) return std::string();
  return rus ? abbrdaynames_ru[dayOfWeek] : abbrdaynames[dayOfWeek];
}

std::string DateTime::GetMonthName(int month) const {
  if (month < 1 || month > 12) return std::string();
  return rus ? monthnames_ru[month] : monthnames[month];
}

std::string DateTime::GetAbbreviatedMonthName(int month) const {
  if (month < 1 || month > 12) return std::string();
  return rus ? abbrmonthnames_ru[month] : abbrmonthnames[month];
}

std::string DateTime::GetMonthGenitiveName(int month) const {
  if (month < 1 || month > 12) return std::string();
  return rus ? genmonthnames_ru[month] : monthnames[month];
}

// Joins a count and flags without any check, so the value must already lie within
// MinValue..MaxValue; a larger or negative one would spill into the flag bits.
DateTime DateTime::WithTicks(int64_t value, int64_t flagBits) {
  DateTime result;
  result.ticks = value | flagBits;
  return result;
}

DateTime DateTime::AddTicks(int64_t value) const {
  int64_t sum = 0;
  // On overflow the sum is replaced by an extreme of the same direction, so the range check below
  // clamps it to the correct end instead of working on a wrapped number.
  if (__builtin_add_overflow(GetTicks(), value, &sum)) sum = value > 0 ? INT64_MAX : INT64_MIN;
  if (sum > MaxValue || sum < MinValue) {
    std::fprintf(stderr, "DateTime::AddTicks argument out of range %" PRId64 "\n", sum);
    sum = sum > MaxValue ? MaxValue : MinValue;
  }
  return WithTicks(sum, flags());
}

DateTime DateTime::AddMilliseconds(long double value) const {
  // Works in ticks, so fractions of a millisecond survive: 0.05 ms becomes 500 ticks.
  const long double amount = value * static_cast<long double>(TicksPerMillisecond);
  // INT64_MIN and INT64_MAX + 1 are powers of two, exact in long double.
  const long double low = static_cast<long double>(INT64_MIN);
  const long double high = -low;
  // A cast to int64_t is undefined for NaN or a value outside its range, so these are caught while
  // still in floating point. The upper test uses >= because high is 2^63, one more than INT64_MAX.
  if (std::isnan(amount) || amount < low || amount >= high) {
    std::fprintf(stderr, "DateTime::AddMilliseconds argument out of range %Lg\n", value);
    // NaN points in no direction, so the count is left unchanged.
    if (std::isnan(amount)) return WithTicks(GetTicks(), flags());
    // A huge amount either way saturates at the end of the range it points to.
    return WithTicks(amount > 0 ? MaxValue : MinValue, flags());
  }
  long double rounded = std::roundl(amount);
  // Rounding can lift an amount just below 2^63, such as 2^63 - 0.5, to 2^63 itself, which the
  // cast cannot hold.
  if (rounded >= high) rounded = high - 1;
  return AddTicks(static_cast<int64_t>(rounded));
}

DateTime DateTime::AddSeconds(long double value) const { return AddMilliseconds(value * 1000); }

DateTime DateTime::AddMinutes(long double value) const { return AddMilliseconds(value * 60000); }

DateTime DateTime::AddHours(long double value) const { return AddMilliseconds(value * 3600000); }

DateTime DateTime::AddDays(long double value) const {
  // Rounds to whole milliseconds first, unlike the other units, so a fraction such as one third of
  // a day lands on exactly 28800000 ms.
  return AddMilliseconds(std::roundl(value * 86400000));
}

DateTime DateTime::AddMonths(int months) const {
  int year, month, day, dayOfYear;
  GetDateParts(year, month, day, dayOfYear);
  // Division and remainder truncate towards zero, so both carry the sign of months and newMonth
  // stays within -10..23; one correction by 12 is enough. From March, -5 gives month -2, which
  // becomes October of the year before. From 2023-01-31, 13 gives February 2024 and the day drops
  // to 29.
  int newMonth = month + months % 12;
  int newYear = year + months / 12;
  if (newMonth <= 0) {
    newMonth += 12;
    newYear -= 1;
  } else if (newMonth > 12) {
    newMonth -= 12;
    newYear += 1;
  }
  const int length = DaysInMonth(newYear, newMonth);
  // A length of 0 means the year is out of range; the day is then left for the constructor to
  // handle.
  if (length > 0 && day > length) day = length;
  DateTime date(newYear, newMonth, day);  // reports and clamps a year out of range
  // The date was rebuilt at midnight, so the time of day is added back to the tick.
  return WithTicks(date.GetTicks() + GetTimeOfDay(), flags());
}

DateTime DateTime::AddYears(int years) const {
  // Beyond +-20000 years every result is out of range anyway; bounding the
  // count keeps 12 * years from overflowing.
  if (years > 20000) years = 20000;
  if (years < -20000) years = -20000;
  return AddMonths(12 * years);
}

// Neither the UTC offset nor the language is consulted: 12:00 recorded at +03:00 equals 12:00
// recorded at offset 0.
int DateTime::Compare(const DateTime& a, const DateTime& b) {
  const int64_t x = a.GetTicks();
  const int64_t y = b.GetTicks();
  return x < y ? -1 : (x > y ? 1 : 0);
}

int DateTime::CompareTo(const DateTime& other) const { return Compare(*this, other); }

bool DateTime::Equals(const DateTime& other) const { return Compare(*this, other) == 0; }

int DateTime::CountRepeat(std::string_view format, size_t pos) {
  // Returning 1 even past the end means a scanner that adds the result always moves forward.
  if (pos >= format.size()) return 1;
  const char c = format[pos];
  size_t end = pos + 1;
  while (end < format.size() && format[end] == c) ++end;
  return static_cast<int>(end - pos);
}

// Digits are produced from the lowest up and then written out in reverse. The width is a minimum,
// never a cut: 7 at width 2 gives "07", 2024 at width 2 gives "2024". The 24-byte buffer is enough
// for the 19 digits of the largest int64_t.
void DateTime::ZeroPad(std::string& out, int64_t value, int width) {
  if (value < 0) value = 0;
  char digits[24];
  int n = 0;
  // The body runs at least once, so zero yields one digit.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

int DateTime::ParseQuotedString(std::string_view format, size_t pos, std::string* out) {
  if (pos >= format.size()) return 0;
  const char quote = format[pos];
  size_t i = pos + 1;
  while (i < format.size()) {
    char c = format[i++];
    // At this point i is already past the closing quote, so the difference counts both quotes:
    // 'at' returns 4.
    if (c == quote) return static_cast<int>(i - pos);
    if (c == '\\') {
      // A backslash as the last character has nothing to take literally, so the literal counts as
      // unclosed.
      if (i >= format.size()) break;
      c = format[i++];
    }
    if (out) out->push_back(c);
  }
  ReportFormat("DateTime Un-ended quote ", format);
  return 0;
}

void DateTime::AppendOffset(std::string& out, int count) const {
  const int32_t offset = utcOffset;
  out.push_back(offset < 0 ? '-' : '+');
  // Widened before negation because the negative of the smallest int32_t does not fit in 32 bits.
  const int64_t magnitude = offset < 0 ? -static_cast<int64_t>(offset) : offset;
  const int64_t hours = magnitude / 60;
  const int64_t minutes = magnitude % 60;
  // For an offset of 330 minutes, one letter gives "+5", two give "+05" and three or more give
  // "+05:30". The short forms drop the minutes.
  if (count == 1) {
    ZeroPad(out, hours, 1);
  } else if (count == 2) {
    ZeroPad(out, hours, 2);
  } else {
    ZeroPad(out, hours, 2);
    out.push_back(':');
    ZeroPad(out, minutes, 2);
  }
}

namespace {

// Whether a day pattern ("d") stands in the format outside literals; a full
// month name then takes its genitive form. Mirrors the lexing of ToString.
bool HasDayPattern(std::string_view format) {
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // Day names count too, since "ddd" and "dddd" start with the same letter. A d inside quotes or
    // after a backslash does not, so "'d' MMMM" keeps the nominative.
    if (c == 'd') return true;
    if (c == '\\') {
      ++i;
    } else if (c == '\'' || c == '"') {
      size_t j = i + 1;
      while (j < format.size() && format[j] != c) {
        if (format[j] == '\\') ++j;
        ++j;
      }
      i = j;  // at the closing quote, or past the end for an unclosed one
    }
  }
  return false;
}

}  // namespace

void DateTime::ToString(std::string_view format, std::string& out) const {
  // The format must not be a view of out's own text, which is emptied here and rewritten while the
  // format is still being read.
  out.clear();
  int year, month, day, dayOfYear;
  GetDateParts(year, month, day, dayOfYear);
  const int64_t fraction = GetTicks() % TicksPerSecond;  // 7 digits
  const int hour = GetHour();
  bool genitive = false;
  bool genitiveKnown = false;

  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    int count = 1;
    switch (c) {
      case 'd':
        count = CountRepeat(format, i);
        if (count <= 2) {
          ZeroPad(out, day, count);
        } else if (count == 3) {
          out += GetAbbreviatedDayName(GetDayOfWeek());
        } else {
          out += GetDayName(GetDayOfWeek());
        }
        break;
      case 'M':
        count = CountRepeat(format, i);
        if (count <= 2) {
          ZeroPad(out, month, count);
        } else if (count == 3) {
          out += GetAbbreviatedMonthName(month);
        } else {
          // The format is scanned for a day pattern only when the first full month name turns up,
          // and the answer is kept for later ones.
          if (!genitiveKnown) {
            genitive = HasDayPattern(format);
            genitiveKnown = true;
          }
          out += genitive ? GetMonthGenitiveName(month) : GetMonthName(month);
        }
        break;
      case 'y':
        count = CountRepeat(format, i);
        // One or two letters give the year within its century, so 2005 is "5" for y and "05" for
        // yy. Longer runs give the full year, padded to the run's length.
        ZeroPad(out, count <= 2 ? year % 100 : year, count);
        break;
      case 'H':
        count = CountRepeat(format, i);
        ZeroPad(out, hour, count == 1 ? 1 : 2);
        break;
      case 'h':
        count = CountRepeat(format, i);
        // On the 12-hour clock both midnight and noon show as 12, and 13 shows as 1.
        ZeroPad(out, hour % 12 == 0 ? 12 : hour % 12, count == 1 ? 1 : 2);
        break;
      case 'm':
        count = CountRepeat(format, i);
        ZeroPad(out, GetMinute(), count == 1 ? 1 : 2);
        break;
      case 's':
        count = CountRepeat(format, i);
        ZeroPad(out, GetSecond(), count == 1 ? 1 : 2);
        break;
      case 'f':
      case 'F': {
        count = CountRepeat(format, i);
        int digits = count;
        if (digits > 7) {
          ReportFormat("DateTime Invalid Format String ", format);
          // Only the number of digits is reduced; count still covers the whole run, so the extra
          // letters are consumed and not rendered again.
          digits = 7;  // only seven fraction digits exist
        }
        int64_t value = fraction;
        // Drops low digits without rounding: a fraction of 1239999 under fff gives 123.
        for (int k = digits; k < 7; ++k) value /= 10;
        if (c == 'f') {
          ZeroPad(out, value, digits);
        } else {
          // F omits trailing zeros but keeps leading ones by lowering the width with them: 0.050 s
          // under FFF goes from 50 at width 3 to 5 at width 2, giving "05".
          while (digits > 0 && value % 10 == 0 && value != 0) {
            value /= 10;
            --digits;
          }
          if (value == 0) {
            // With no fraction left, the decimal point just written is withdrawn, so "ss.FFF" on a
            // whole second yields only the seconds.
            if (!out.empty() && out.back() == '.') out.pop_back();
          } else {
            ZeroPad(out, value, digits);
          }
        }
        break;
      }
      case 't':
        count = CountRepeat(format, i);
        out += hour < 12 ? "AM" : "PM";
        break;
      case 'g':
        count = CountRepeat(format, i);
        out += GetEraName();
        break;
      case 'K':
        // Count stays 1, so every K writes a full offset such as "+03:00", however many stand in a
        // row.
        AppendOffset(out, 3);
        break;
      case 'z':
        count = CountRepeat(format, i);
        AppendOffset(out, count);
        break;
      case '\'':
      case '"':
        // Count includes both quotes, so the scan resumes right after the closing one.
        count = ParseQuotedString(format, i, &out);
        if (count == 0) return;  // reported; the literal's text is kept, rendering ends
        break;
      case '\\':
        if (i + 1 >= format.size()) {
          ReportFormat("DateTime \\ at end of date time string ", format);
          return;
        }
        out.push_back(format[i + 1]);
        count = 2;
        break;
      case '%':
        if (i + 1 >= format.size()) {
          ReportFormat("DateTime % at end of date time string ", format);
          return;
        }
        // This is only reported; the second percent sign is then read by this same case on the
        // next pass.
        if (format[i + 1] == '%') ReportFormat("DateTime %% in date string ", format);
        break;  // the next character is read normally
      case '/':
        // The slash stands for the date separator, which is a dot in Russian. A literal slash
        // needs quotes or a backslash.
        out.push_back(rus ? '.' : '/');
        break;
      default:
        // Bytes of multi-byte UTF-8 characters match no case above, so such text passes through
        // whole, one byte at a time.
        out.push_back(c);
        break;
    }
    // Count is at least 1 here, since the one case that can yield 0 has already returned; this is
    // what makes the loop end.
    i += static_cast<size_t>(count);
  }
}

}  // namespace utils
