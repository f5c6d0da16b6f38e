// Small helpers shared by the interpreter and the UNIFOR functions.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DateTime.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "formatter.h"

namespace fmt_64 {

namespace {

// Supplies growable C-string buffers, substring search, and number, Roman numeral and calendar
// conversion for the formatter. The SP2_ functions take a buffer and its capacity by reference and
// enlarge both through GrowFor, so a pointer kept from before a call may be stale after it. SetRes
// and SetSp1 write single bytes into two buffers of the application context, which GrowWorkBuf
// enlarges. After growth the block is one byte larger than the recorded capacity, which leaves
// room for the NUL.
constexpr int kGrowStep = 32000;

// Makes room for `needed` bytes of text plus the NUL. Growth is by the
// amount asked plus one step, as every caller of these buffers expects.
bool GrowFor(char*& buffer, int& capacity, int needed, int length, bool markOldEnd) {
  if (needed < capacity) return true;
  // The sum is taken in 64 bits so that it cannot wrap before the limit test. With capacity 0 and
  // length 10 it asks for 32011 bytes, and the capacity becomes 32010.
  long long bytes = static_cast<long long>(length) + capacity + kGrowStep + 1;
  if (bytes > 0x7FFFFFFFLL) return false;
  char* grown = static_cast<char*>(std::realloc(buffer, static_cast<size_t>(bytes)));
  // A failed realloc leaves the old block valid, and buffer and capacity still describe it.
  if (!grown) return false;
  if (markOldEnd) grown[capacity] = '\0';
  buffer = grown;
  capacity += length + kGrowStep;
  // False here means that needed lay beyond even the enlarged capacity; buffer and capacity have
  // already been updated by then.
  return needed < capacity;
}

// Grows a work buffer one step at a time until `position` fits.
bool GrowWorkBuf(char*& buffer, int& capacity, int position, bool fitsAtCapacity) {
  // The flag decides whether the position equal to the capacity counts as inside. At capacity
  // 32000, position 32000 needs no growth with the flag set and one step without it.
  while (fitsAtCapacity ? position > capacity : position >= capacity) {
    char* grown = static_cast<char*>(std::realloc(buffer, static_cast<size_t>(capacity) + kGrowStep + 1));
    if (!grown) return false;
    grown[capacity] = '\0';
    buffer = grown;
    capacity += kGrowStep;
  }
  return true;
}

}  // namespace

// A null text or negative length copies as an empty string. A null result means the growth failed,
// not that the text was empty.
char* SP2_StrLCopy(char*& buffer, const char* text, int length, int& capacity) {
  if (length < 0 || !text) length = 0;
  if (!GrowFor(buffer, capacity, length, length, true)) return nullptr;
  if (length > 0) std::memmove(buffer, text, static_cast<size_t>(length));
  buffer[length] = '\0';
  return buffer;
}

char* SP2_StrLCopy(char*& buffer, const char* text, int& capacity) {
  return SP2_StrLCopy(buffer, text, text ? static_cast<int>(std::strlen(text)) : 0, capacity);
}

// Finds the end of the present text with strlen, so the buffer must be NUL-terminated and the cost
// rises with its length. A null buffer counts as empty.
char* SP2_StrLCat(char*& buffer, const char* text, int length, int& capacity) {
  int current = buffer ? static_cast<int>(std::strlen(buffer)) : 0;
  if (length < 0 || !text) length = 0;
  if (!GrowFor(buffer, capacity, current + length, length, false)) return nullptr;
  if (length > 0) std::memmove(buffer + current, text, static_cast<size_t>(length));
  buffer[current + length] = '\0';
  return buffer;
}

// Takes the end of the text from currentLength instead of scanning, so that count must match the
// buffer. It advances only after the growth has succeeded.
char* SP2_StrLCat(char*& buffer, int& currentLength, const char* text, int length, int& capacity) {
  if (length < 0 || !text) length = 0;
  if (!GrowFor(buffer, capacity, currentLength + length, length, true)) return nullptr;
  if (length > 0) std::memmove(buffer + currentLength, text, static_cast<size_t>(length));
  currentLength += length;
  buffer[currentLength] = '\0';
  return buffer;
}

char* SP2_StrLCat(char*& buffer, const char* text, int& capacity) {
  return SP2_StrLCat(buffer, text, text ? static_cast<int>(std::strlen(text)) : 0, capacity);
}

// Writes no NUL of its own, and drops the byte silently when the position is negative or the
// buffer cannot grow.
void SetRes(app::KavroAppContext* ctx, int position, char c) {
  if (!ctx || position < 0) return;
  if (!GrowWorkBuf(ctx->resBuf, ctx->resCap, position, false)) return;
  ctx->resBuf[position] = c;
}

void SetSp1(app::KavroAppContext* ctx, int position, char c) {
  if (!ctx || position < 0) return;
  // sp1Buf holds capacity + 1 bytes, so the position equal to the capacity
  // (where the argument's NUL goes) is inside the buffer.
  if (!GrowWorkBuf(ctx->sp1Buf, ctx->sp1Cap, position, true)) return;
  ctx->sp1Buf[position] = c;
}

// Length 0 means up to the next NUL or the end: from "abcdef" at position 2, length 0 gives "cdef"
// and length 3 gives "cde". A length past the end is cut short. Since out is cleared first, it
// must not be the same string as text.
void safesubstr(const std::string& text, std::string& out, int position, int length) {
  out.clear();
  if (position < 0 || length < 0 || static_cast<size_t>(position) >= text.size()) return;
  size_t rest = text.size() - static_cast<size_t>(position);
  if (length == 0) {
    size_t nul = text.find('\0', static_cast<size_t>(position));
    rest = (nul == std::string::npos ? text.size() : nul) - static_cast<size_t>(position);
  } else if (static_cast<size_t>(length) < rest) {
    rest = static_cast<size_t>(length);
  }
  out.assign(text, static_cast<size_t>(position), rest);
}

int MyPos(const std::string& needle, const std::string& text, int from) {
  if (from < 0 || static_cast<size_t>(from) >= text.size()) return -1;
  size_t p = text.find(needle, static_cast<size_t>(from));
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

double MyStrToFloat(const std::string& text, int& error) {
  error = 0;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '-' || c == '.')) {
      error = -1;
      return 0.0;
    }
  }
  if (text.empty() || text == "-") return 0.0;
  bool ok = false;
  long double value = utils::TextUtil::DoubleParseExact(text.c_str(), ok);
  return ok ? static_cast<double>(value) : 0.0;
}

// Returns a pointer into text with the piece's size in length; the piece is not NUL-terminated. On
// failure it returns text itself with length 0, so callers must look at length. L takes what
// follows the count-th left delimiter, R the count-th piece ended by right, D a piece between left
// and right. Mode L with "/" and count 2 finds "c" in "a/b/c".
const char* MyGetSubString(const char* text, char mode, const std::string& left,
                           const std::string& right, int count, int& length) {
  length = 0;
  if (!text) return text;
  const std::string s(text);
  const size_t n = s.size();
  char m = (mode >= 'a' && mode <= 'z') ? static_cast<char>(mode - 32) : mode;
  if (count < 1 || (m != 'L' && m != 'R' && m != 'D')) return text;

  auto findFrom = [&](const std::string& needle, size_t from) -> size_t {
    if (from > n) return std::string::npos;
    return s.find(needle, from);
  };

  size_t start = 0, end = 0;
  for (int piece = 1; piece <= count; ++piece) {
    if (m == 'L') {
      size_t p = findFrom(left, end);
      if (p == std::string::npos) return text;
      start = p + left.size();
      // Searching from start + 1 gives a piece at least one character: in "a//b" the first L piece
      // is "/b".
      size_t q = findFrom(left, start + 1);
      end = q == std::string::npos ? n : q;
    } else if (m == 'R') {
      start = piece == 1 ? 0 : std::min(end + right.size(), n);
      size_t q = findFrom(right, start + 1);
      end = q == std::string::npos ? n : q;
    } else {
      size_t p = findFrom(left, end);
      if (p == std::string::npos) {
        if (n == 0) return text;
        // Without a further left delimiter, D settles on the last character of the text, where L
        // gives up.
        start = n - 1;
        end = n;
      } else {
        start = p + left.size();
        size_t q = findFrom(right, start + 1);
        end = q == std::string::npos ? n : q;
      }
    }
    if (start == end) return text;
  }
  if (start >= end || start > n) return text;
  length = static_cast<int>(end - start);
  return text + start;
}

int memtoint(const char* bytes, int length) { return utils::TextUtil::Int32ParseFast(bytes, length, 0); }

// Subtracts the largest fitting entry repeatedly, which relies on ArabicNumbers rising with the
// index. Zero and negative numbers give an empty string.
std::string ArabicToRome(int n) {
  std::string out;
  for (int i = 12; i >= 0 && n > 0; --i) {
    while (n >= ArabicNumbers[i]) {
      out += RomeDigits[i];
      n -= ArabicNumbers[i];
    }
  }
  return out;
}

int RomeToArabic(const std::string& text) {
  std::string upper = text;
  utils::StringUtils::ToUpper(upper);
  long long sum = 0;
  size_t pos = 0;
  for (int i = 12; i >= 0 && pos < upper.size();) {
    size_t len = std::strlen(RomeDigits[i]);
    if (upper.compare(pos, len, RomeDigits[i]) == 0) {
      sum += ArabicNumbers[i];
      pos += len;
      if (sum > 100000000) return -1;  // far beyond any numeral worth writing
    } else {
      --i;
    }
  }
  // Writing the sum back refuses unmatched characters and any spelling that ArabicToRome would not
  // produce. Empty text passes and gives 0.
  if (ArabicToRome(static_cast<int>(sum)) != upper) return -1;
  return static_cast<int>(sum);
}

// Hours are not reduced to a day: 90061.5 seconds' worth of ticks gives 25 hours, 1 minute, 1
// second and 500 milliseconds.
void DecodeTime(int64_t ticks, uint16_t& hours, uint16_t& minutes, uint16_t& seconds,
                uint16_t& milliseconds) {
  hours = static_cast<uint16_t>(ticks / utils::DateTime::TicksPerHour);
  int64_t rest = ticks % utils::DateTime::TicksPerHour;
  minutes = static_cast<uint16_t>(rest / utils::DateTime::TicksPerMinute);
  rest %= utils::DateTime::TicksPerMinute;
  seconds = static_cast<uint16_t>(rest / utils::DateTime::TicksPerSecond);
  rest %= utils::DateTime::TicksPerSecond;
  milliseconds = static_cast<uint16_t>(rest / utils::DateTime::TicksPerMillisecond);
}

// Reads yyyyMMdd and goes through a day number common to both calendars: "19171025" becomes day
// 2421540 and comes out as "19171107". Missing parts read as 0 and fail the range checks.
std::string JulToGreg(const std::string& text) {
  auto part = [&](size_t from, int len) {
    if (from >= text.size()) return 0;
    return utils::TextUtil::Int32ParseFast(text, static_cast<int>(from), len, 0);
  };
  int year = part(0, 4), month = part(4, 2), day = part(6, 2);
  // A date that the Julian calendar does not have gives no date at all.
  static const int kJulianDays[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > kJulianDays[month]) return "";
  if (month == 2 && day == 29 && year % 4 != 0) return "";

  // Julian Day Number of the Julian-calendar date ...
  long long a = (14 - month) / 12;
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls last.
  long long y = year + 4800 - a;
  long long m = month + 12 * a - 3;
  long long jdn = day + (153 * m + 2) / 5 + 365 * y + y / 4 - 32083;
  // ... and the Gregorian date of the same day.
  long long f = jdn + 32044;
  // A cycle of 146097 days is 400 Gregorian years and one of 1461 days is four years; b, d and mm
  // become centuries, years and months since March.
  long long b = (4 * f + 3) / 146097;
  long long c = f - 146097 * b / 4;
  long long d = (4 * c + 3) / 1461;
  long long e = c - 1461 * d / 4;
  long long mm = (5 * e + 2) / 153;
  int gDay = static_cast<int>(e - (153 * mm + 2) / 5 + 1);
  int gMonth = static_cast<int>(mm + 3 - 12 * (mm / 10));
  int gYear = static_cast<int>(100 * b + d - 4800 + mm / 10);
  if (gYear < 1 || gYear > 9999) return "";
  std::string out;
  utils::DateTime(gYear, gMonth, gDay).ToString("yyyyMMdd", out);
  return out;
}

}  // namespace fmt_64
