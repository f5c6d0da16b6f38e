// Short-lived web access keys made from a reader's barcode.
//
// A key carries the barcode and the moment it was made, scrambled by a fixed
// transposition and a substitution of the decimal digits so that it is not
// readable at a glance. It is no encryption and protects nothing beyond
// casual reading; a page can check that a key is recent.
//
// Plain key text: the barcode's byte length as at least 3 decimal digits, the
// barcode, then the time stamp (milliseconds since 1 January of the moment's
// year, modulo 2^32) in decimal.
//
// The digit substitution table is a key of its own: a built-in permutation is
// the default, and a setting may replace it (SetDigitTable) so that each
// installation scrambles differently. Encoder and decoder must share it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "DateTime.h"

namespace utils {

class WebKavroKeyEncoder {
 public:
  // The built-in digit table: digit d is replaced by kDefaultDigitTable[d].
  static constexpr const char* kDefaultDigitTable = "3907518264";

  // Replaces the digit table: ten characters, each decimal digit once.
  // False (table unchanged) for anything else.
  static bool SetDigitTable(std::string_view table);
  // Back to the built-in table.
  static void ResetDigitTable();
  static std::string GetDigitTable();

  // Milliseconds from 00:00 of 1 January of the moment's year, modulo 2^32.
  static uint32_t GetTimeStamp(const DateTime& moment);
  // The moment with this stamp in the current stamp window: now minus the
  // stamp of now, plus the stamp.
  static DateTime GuessDate(uint32_t stamp);

  // "" when memory fails.
  static std::string Encode(std::string_view barcode, const DateTime& moment);
  static std::string Encode(std::string_view barcode);  // made now

  // The barcode, and its moment in `moment`; "" for an invalid key, `moment`
  // then untouched.
  static std::string Decode(std::string_view key, DateTime& moment);
  static std::string Decode(std::string_view key);

  // True when the key decodes to a moment between now minus `minutes` and
  // now, both included. Keys of 4 characters or fewer are refused.
  static bool Validate(std::string_view key, int minutes);
};

}  // namespace utils
