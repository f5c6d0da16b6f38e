/*
 * Turns a barcode and a moment into a scrambled text key and back, and judges whether a key is
 * recent. Encode lays out the plain text, reverses it, swaps mirrored characters and substitutes
 * digits; Decode undoes this, splits the text by its length prefix and lets GuessDate place the
 * stamp relative to the clock. Both directions read one process-wide pair of digit tables without
 * a lock, so a table change belongs before other threads use them, and it also affects keys
 * already handed out.
 */
#include "WebKavroKeyEncoder.h"

#include <algorithm>
#include <new>
#include <string>

#include "TextUtil.h"

namespace utils {

namespace {

// The digit table in use and its inverse; process-wide, set once from the
// configuration.
struct DigitTables {
  char forward[10];
  char inverse[10];

  explicit DigitTables(std::string_view table) { Set(table); }

  static bool IsPermutation(std::string_view table) {
    if (table.size() != 10) return false;
    bool seen[10] = {};
    for (char c : table) {
      // Ten digits without a repeat must cover all ten values, so Set, which relies on this check,
      // fills every slot of inverse.
      if (c < '0' || c > '9' || seen[c - '0']) return false;
      seen[c - '0'] = true;
    }
    return true;
  }

  void Set(std::string_view table) {
    for (int d = 0; d < 10; ++d) {
      forward[d] = table[size_t(d)];
      inverse[table[size_t(d)] - '0'] = char('0' + d);
    }
  }
};

DigitTables& Tables() {
  static DigitTables tables(WebKavroKeyEncoder::kDefaultDigitTable);
  return tables;
}

void Substitute(std::string& s, const char* table) {
  for (char& c : s)
    if (c >= '0' && c <= '9') c = table[c - '0'];
}

// Swaps the characters at every even position i <= n/2 - 1 with their mirror.
void SwapMirrored(std::string& s) {
  const size_t n = s.size();
  // Each swap stays within one mirror pair, so a second run restores the text and Decode can reuse
  // it. For n = 7, i is 0 and 2.
  for (size_t i = 0; 2 * i + 2 <= n; i += 2) std::swap(s[i], s[n - 1 - i]);
}

DateTime TruncatedToMillis(const DateTime& t) {
  const int64_t ticks = t.GetTicks();
  return DateTime(ticks - ticks % DateTime::TicksPerMillisecond);
}

}  // namespace

bool WebKavroKeyEncoder::SetDigitTable(std::string_view table) {
  if (!DigitTables::IsPermutation(table)) return false;
  Tables().Set(table);
  return true;
}

void WebKavroKeyEncoder::ResetDigitTable() { Tables().Set(kDefaultDigitTable); }

std::string WebKavroKeyEncoder::GetDigitTable() { return std::string(Tables().forward, 10); }

uint32_t WebKavroKeyEncoder::GetTimeStamp(const DateTime& moment) {
  const int64_t yearStart = DateTime(moment.GetYear(), 1, 1).GetTicks();
  const int64_t millis = (moment.GetTicks() - yearStart) / DateTime::TicksPerMillisecond;
  return uint32_t(uint64_t(millis));  // modulo 2^32
}

DateTime WebKavroKeyEncoder::GuessDate(uint32_t stamp) {
  const DateTime now = TruncatedToMillis(DateTime::Now());
  // A stamp of 400 against 1000 for now gives 600 ms ago; one above now's stamp gives a future
  // moment, which Validate refuses.
  const int64_t delta = int64_t(stamp) - int64_t(GetTimeStamp(now));
  return now.AddTicks(delta * DateTime::TicksPerMillisecond);
}

std::string WebKavroKeyEncoder::Encode(std::string_view barcode, const DateTime& moment) {
  try {
    // With barcode A12 and stamp 5 the text is 003A125, reversed 521A300, swapped 023A105, and
    // 307A931 after the default table.
    std::string s = std::to_string(barcode.size());
    if (s.size() < 3) s.insert(0, 3 - s.size(), '0');
    s.append(barcode);
    s += std::to_string(GetTimeStamp(moment));
    if (s.size() >= 2) {
      std::reverse(s.begin(), s.end());
      SwapMirrored(s);
    }
    Substitute(s, Tables().forward);
    return s;
  } catch (const std::bad_alloc&) {
    return std::string();
  }
}

std::string WebKavroKeyEncoder::Encode(std::string_view barcode) {
  return Encode(barcode, DateTime::Now());
}

std::string WebKavroKeyEncoder::Decode(std::string_view key, DateTime& moment) {
  const size_t n = key.size();
  if (n <= 2) return std::string();
  std::string s(key);
  Substitute(s, Tables().inverse);
  SwapMirrored(s);
  std::reverse(s.begin(), s.end());

  bool ok = false;
  const int length = TextUtil::Int32ParseExact(s.substr(0, 3).c_str(), ok);
  // The 4 stands for three length digits and at least one stamp digit.
  if (!ok || length < 1 || n < size_t(length) + 4) return std::string();
  const std::string barcode = s.substr(3, size_t(length));
  const int64_t stamp = TextUtil::Int64ParseExact(s.substr(3 + size_t(length)).c_str(), ok);
  // Keys only ever carry 32-bit stamps; anything else would land outside
  // the current window (and outside the calendar's range).
  if (!ok || stamp < 0 || stamp > int64_t(UINT32_MAX)) return std::string();
  moment = GuessDate(uint32_t(stamp));
  return barcode;
}

std::string WebKavroKeyEncoder::Decode(std::string_view key) {
  DateTime ignored;
  return Decode(key, ignored);
}

bool WebKavroKeyEncoder::Validate(std::string_view key, int minutes) {
  if (key.size() <= 4) return false;
  DateTime made;  // the zero moment unless the key decodes
  // The result can be ignored: a failed Decode leaves the zero moment, which lies before earliest
  // for ordinary values of minutes.
  Decode(key, made);
  const DateTime now = DateTime::Now();
  const DateTime earliest = now.AddMinutes(-static_cast<long double>(minutes));
  return DateTime::Compare(made, earliest) >= 0 && DateTime::Compare(made, now) <= 0;
}

}  // namespace utils
