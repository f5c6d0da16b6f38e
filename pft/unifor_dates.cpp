// UNIFOR "3": the current date and time in pieces, month names, dates moved
// by days, days between dates, OLE day counts and Julian-calendar dates.

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "DateTime.h"
#include "TextUtil.h"
#include "unifor_members.h"

namespace fmt_64 {
namespace unifor {

namespace {

using utils::DateTime;

// Answers date requests chosen by the character after "3"; with no such character the current date
// is given. Arguments are read by position into DateTime values, calculated in ticks and formatted
// back to text. Bad input leaves by two routes: the day-shift and difference requests log an error
// and return kUniforBadArgument, while the day-count request throws. A caller must be ready for
// both.
const char* const kMonthsRu[12] = {"январь", "февраль", "март",     "апрель",  "май",    "июнь",
                                   "июль",   "август",  "сентябрь", "октябрь", "ноябрь", "декабрь"};
const char* const kMonthsRuGenitive[12] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                           "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
const char* const kMonthsEn[12] = {"january", "february", "march",     "april",   "may",      "june",
                                   "july",    "august",   "september", "october", "november", "december"};
constexpr const char* kUnknownMonth = "unknown month";

// A date "yyyymmdd" read by position; false when it is no valid date.
bool ReadDate(std::string_view text, DateTime& date) {
  // Positions 0, 4 and 6 hold year, month and day: "20240229" reads as 2024, 2, 29. The parts are
  // checked before a DateTime is built, and on failure the caller's date is left unchanged.
  const std::string s(text.substr(0, 8));
  auto part = [&](int from, int count) {
    return utils::TextUtil::Int32ParseFast(s, from, count, 1);
  };
  const int year = part(0, 4), month = part(4, 2), day = part(6, 2);
  if (!DateTime::ValidDateTime(year, month, day)) return false;
  date = DateTime(year, month, day);
  return true;
}

std::string Format(const DateTime& value, const char* pattern) {
  std::string out;
  value.ToString(pattern, out);
  return out;
}

// The leading decimal number of the text (blanks skipped); throws when the
// text does not begin with one.
long double LeadingNumber(const char* text) {
  // The extent of the number is found by hand and only that piece is converted, so text after it
  // is ignored: "45000 days" gives 45000.
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  int digits = 0;
  while (*p >= '0' && *p <= '9') ++p, ++digits;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p, ++digits;
  }
  // Digits on both sides of the point are counted together, so ".5" and "5." are numbers but a
  // lone "." or sign is not.
  if (digits == 0) throw std::invalid_argument("UNIFOR 3M: not a number");
  // An exponent is accepted only if digits follow it; otherwise the number ends before the letter,
  // and "12e" reads as 12.
  if (*p == 'e' || *p == 'E') {
    const char* e = p + 1;
    if (*e == '+' || *e == '-') ++e;
    if (*e >= '0' && *e <= '9') {
      while (*e >= '0' && *e <= '9') ++e;
      p = e;
    }
  }
  bool ok = false;
  const long double value = utils::strtold_l(std::string(start, static_cast<size_t>(p - start)).c_str(), ok);
  if (!ok || !std::isfinite(value)) throw std::out_of_range("UNIFOR 3M: number out of range");
  return value;
}

}  // namespace

int UNIFOR_3(TKavroSpace* space, int shelf, const char* arg, char*& out, int& outCap) {
  const char selector = arg[0] ? arg[1] : '\0';
  const char* rest = selector ? arg + 2 : arg + 1;
  // The clock is read once, so a single answer never mixes two moments.
  const DateTime now = DateTime::Now(false);
  auto month = [&](const char* const names[12]) {
    // Month numbers are 1 to 12 and the arrays start at 0; a number outside that range gives the
    // "unknown month" text.
    const int n = utils::TextUtil::Int32ParseExact(rest, 0);
    SetOut(out, outCap, n >= 1 && n <= 12 ? names[n - 1] : kUnknownMonth);
  };
  switch (selector) {
    case '\0': SetOut(out, outCap, Format(now, "yyyyMMdd")); return 0;
    case '0': SetOut(out, outCap, Format(now, "yyyy")); return 0;
    case '1': SetOut(out, outCap, Format(now, "MM")); return 0;
    case '2': SetOut(out, outCap, Format(now, "dd")); return 0;
    case '3': SetOut(out, outCap, Format(now, "yy")); return 0;
    case '4': SetOut(out, outCap, std::to_string(now.GetMonth())); return 0;
    case '5': SetOut(out, outCap, std::to_string(now.GetDay())); return 0;
    case '6': month(kMonthsRu); return 0;
    case '7': month(kMonthsRuGenitive); return 0;
    case '8': month(kMonthsEn); return 0;
    case '9': SetOut(out, outCap, Format(now, "HH:mm:ss")); return 0;
    case 'B': {
      const std::string_view text(rest);
      DateTime date;
      // The day count starts after eight date digits and one separator of any kind. "20240228/2"
      // gives 20240301, because 2024 has a 29 February; a text of nine characters or fewer moves
      // the date by 0 days.
      const int days = text.size() > 9 ? utils::TextUtil::Int32ParseExact(rest + 9, 0) : 0;
      // The sum is formed in floating point, so a huge day count fails the range test below
      // instead of overflowing a 64-bit tick value. A date that cannot be read is marked with -1
      // and sent to the same test.
      const long double ticks =
          ReadDate(text, date) ? static_cast<long double>(date.GetTicks()) + static_cast<long double>(days) *
                                                                                 DateTime::TicksPerDay
                               : -1.0L;
      if (ticks < DateTime::MinValue || ticks > DateTime::MaxValue) {
        ReportError(space, shelf, "DateTime error ", arg);
        return kUniforBadArgument;
      }
      SetOut(out, outCap, Format(DateTime(static_cast<int64_t>(ticks)), "yyyyMMdd"));
      return 0;
    }
    case 'C': {
      const std::string_view text(rest);
      DateTime first, second;
      if (!ReadDate(text, first) || !ReadDate(text.size() > 9 ? text.substr(9) : std::string_view(), second)) {
        ReportError(space, shelf, "DateTime error ", arg);
        return kUniforBadArgument;
      }
      // First date minus second: "20240301/20240228" gives 2, and the result is negative when the
      // first is earlier. Both are built without a time of day, so the division leaves no
      // remainder.
      SetOut(out, outCap, std::to_string((first.GetTicks() - second.GetTicks()) / DateTime::TicksPerDay));
      return 0;
    }
    case 'J': SetOut(out, outCap, JulToGreg(rest)); return 0;
    case 'M': {
      const long double count = LeadingNumber(rest);
      long double whole = 0;
      // In OLE day counts the sign belongs to the whole days and the fraction always runs forward
      // within the day. modf gives both parts the sign, hence the fabs below: -1.25 is one day
      // before 30 December 1899, at 06:00. A count of 45000.5 gives "20230315 120000".
      const long double fraction = std::modf(count, &whole);
      const long double ticks = static_cast<long double>(DateTime(1899, 12, 30).GetTicks()) +
                                std::round((whole + std::fabs(fraction)) * DateTime::TicksPerDay);
      // The range is tested before the cast, since converting an out-of-range floating value to
      // int64_t is undefined.
      if (ticks < DateTime::MinValue || ticks > DateTime::MaxValue)
        throw std::out_of_range("UNIFOR 3M: date out of range");
      SetOut(out, outCap, Format(DateTime(static_cast<int64_t>(ticks)), "yyyyMMdd HHmmss"));
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace unifor
}  // namespace fmt_64
