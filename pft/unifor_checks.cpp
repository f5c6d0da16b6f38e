// UNIFOR members that compute a value from their argument: ISBN / ISSN
// checks, IPv4 and wildcard masks, the folding code of a text, random
// numbers, the byte sum and the next number of a numbered code.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "TextUtil.h"
#include "words.h"
#include "fmt_interp.h"
#include "Lists.h"
#include "unifor_members.h"

namespace fmt_64 {
namespace unifor {

namespace {

// Computes a result from the argument text alone, with no record or space involved. The argument
// arrives with its code characters still in front, so a member first steps over them, here through
// a helper that gives an empty view when nothing follows. The members then parse, check or count,
// and the answer leaves through SetOut. Several members return without calling SetOut when the
// argument lacks a needed part; the result is then the empty text the dispatcher prepared.
std::string_view After(const char* arg, size_t codeLength) {
  const size_t n = std::strlen(arg);
  return n > codeLength ? std::string_view(arg + codeLength, n - codeLength) : std::string_view();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "0" for a valid ISBN-13 (EAN-13 check digit), else "1".
const char* CheckIsbn13(std::string_view text) {
  // Hyphens are dropped before the length test. For 978-0-306-40615-7 the first twelve digits,
  // weighted 1, 3, 1, 3 and so on, sum to 93, and 10 - 3 gives the check digit 7.
  std::string digits;
  for (char c : text)
    if (c != '-') digits += c;
  if (digits.size() != 13) return "1";
  int sum = 0;
  for (size_t i = 0; i < 13; ++i) {
    if (!IsDigit(digits[i])) return "1";
    if (i < 12) sum += (digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
  }
  // The outer remainder turns 10 into 0, which is the check digit when the sum is a multiple of
  // ten.
  return (10 - sum % 10) % 10 == digits[12] - '0' ? "0" : "1";
}

// "0" for a valid ISBN-10 or ISSN (weights down to 1, sum divisible by 11).
const char* CheckIsbn10(std::string_view text) {
  // The length, hyphens included, picks the starting weight: an ISSN such as 0317-8471 has nine
  // characters and starts at 8. Its weighted sum is 21 + 6 + 35 + 32 + 12 + 14 + 1 = 121, which is
  // 11 times 11, so it passes.
  int weight = text.size() < 10 ? 8 : 10;
  long long sum = 0;
  for (char c : text) {
    if (c == '-') continue;
    int value;
    if (c == 'X') {
      value = 10;
    } else if (IsDigit(c)) {
      value = c - '0';
    } else {
      return "1";
    }
    sum += static_cast<long long>(weight) * value;
    // A sum of 0 is divisible by 11 too, so it is refused separately; otherwise a number made of
    // zeros would pass.
    if (weight == 1) return sum != 0 && sum % 11 == 0 ? "0" : "1";
    --weight;
  }
  // Reached when the text ends before weight 1, that is, with too few digits.
  return "1";
}

// Parts of an address or mask separated by "."; at most `limit` are taken.
std::vector<std::string_view> DotParts(std::string_view text, size_t limit) {
  std::vector<std::string_view> parts;
  for (;;) {
    if (parts.size() == limit) break;
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos) {
      // An empty last part is not stored, while an empty part before a dot is: "1..3" gives three
      // parts, and "1.2.3." also gives three.
      if (!text.empty()) parts.push_back(text);
      break;
    }
    parts.push_back(text.substr(0, dot));
    text.remove_prefix(dot + 1);
  }
  return parts;
}

// Decimal value of a run of digits, wrapping as a 32-bit int does.
int32_t WrapDigits(std::string_view digits) {
  // Unsigned arithmetic makes the wrap well defined; signed overflow would not be. An empty run
  // gives 0, and callers must pass digits only because no character is checked here.
  uint32_t value = 0;
  for (char c : digits) value = value * 10u + static_cast<uint32_t>(c - '0');
  return static_cast<int32_t>(value);
}

std::string PlusOne(int32_t value) {
  // The addition is unsigned for the same reason: 2147483647 becomes -2147483648 rather than
  // undefined behaviour.
  return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(value) + 1u));
}

// Empty text counts as all digits. corstrlusia relies on this: "A/" has an empty tail, read as 0,
// and becomes "A/1".
bool AllDigits(std::string_view text) {
  for (char c : text)
    if (!IsDigit(c)) return false;
  return true;
}

}  // namespace

void UNIFOR_C(const char* arg, char*& out, int& outCap) {
  const std::string_view text = After(arg, 1);
  const bool isbn13 = text.size() > 12 && text.substr(0, 2) == "97";
  SetOut(out, outCap, isbn13 ? CheckIsbn13(text) : CheckIsbn10(text));
}

void UNIFOR_COLON(const char* arg, char*& out, int& outCap) {
  const std::string_view text = After(arg, 1);
  const size_t hash = text.find('#');
  if (hash == std::string_view::npos) return;
  const auto mask = DotParts(text.substr(0, hash), 4);
  const auto address = DotParts(text.substr(hash + 1), 4);
  bool match = mask.size() == 4 && address.size() == 4;
  for (size_t i = 0; match && i < 4; ++i) match = mask[i] == "*" || mask[i] == address[i];
  SetOut(out, outCap, match ? "1" : "0");
}

void UNIFOR_EQUAL(const char* arg, char*& out, int& outCap) {
  const std::string_view text = After(arg, 1);
  if (text.empty()) return;
  const char delim = text[0];
  const std::string_view rest = text.substr(1);
  const size_t second = rest.find(delim);
  if (second == std::string_view::npos) return;
  std::wstring mask, value;
  utils::TextUtil::ReadUTF8(rest.data(), static_cast<int>(second), true, mask);
  const std::string_view tail = rest.substr(second + 1);
  utils::TextUtil::ReadUTF8(tail.data(), static_cast<int>(tail.size()), true, value);
  SetOut(out, outCap, backup::maskcompare(mask, value) ? "1" : "0");
}

void newsvertka(const char* arg, char*& out, int& outCap) {
  // Latin letters, digits and every byte from 128 up belong to words.
  static const auto kAlphabet = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 1; c < 256; ++c) {
      const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 128;
      // The table is shifted by one: the entry for byte c sits at c - 1, and byte 0 has no entry.
      // Indexing it by the byte itself would class each character by its neighbour.
      table[static_cast<size_t>(c - 1)] = letter ? 1 : 0;
    }
    return table;
  }();
  kavro_01::TStringList words;
  const kavro_01::TStringList noStopWords;
  backup::StringToWords_new2(arg + 1, nullptr, &noStopWords, &words, kAlphabet.data(), false, false);
  std::vector<std::wstring> decoded;
  decoded.reserve(static_cast<size_t>(words.GetCount()));
  for (int i = 0; i < words.GetCount(); ++i) {
    const char* w = words.Get(i) ? words.Get(i) : "";
    std::wstring wide;
    utils::TextUtil::ReadUTF8(w, static_cast<int>(std::strlen(w)), true, wide);
    decoded.push_back(std::move(wide));
  }
  constexpr size_t kMaxCode = 64;
  std::wstring code;
  // Round k takes character k of each word long enough to have one, going from the last word to
  // the first. Words "ab" and "cde" give "ca", then "db", then "e", so the code is "cadbe". It
  // ends at 64 characters or after a round that adds nothing.
  for (size_t k = 0; code.size() < kMaxCode; ++k) {
    bool took = false;
    for (size_t i = decoded.size(); i-- > 0 && code.size() < kMaxCode;) {
      if (k < decoded[i].size()) {
        code += decoded[i][k];
        took = true;
      }
    }
    if (!took) break;
  }
  std::string text;
  utils::TextUtil::ConvertToUTF8(code, text);
  SetOut(out, outCap, text);
}

void UNIFOR_R(const char* arg, char*& out, int& outCap) {
  const int n = utils::TextUtil::Int32ParseExact(arg + 1, 6);
  // A count outside 1 to kMaxWka produces no output; this also bounds the memory reserved below.
  if (n <= 0 || n > kMaxWka) return;
  std::random_device device;
  std::mt19937 engine(device());
  std::string digits;
  digits.reserve(static_cast<size_t>(n));
  // Nine digits at a time: a uniform number below 10^9, zero-padded, so the
  // whole is uniform below 10^n whatever n is.
  int left = n;
  while (left > 0) {
    // Nine digits is the largest chunk whose bound, 10^9, fits an int32_t. For n = 12 the chunks
    // are 9 and 3, and a draw of 57 in the second is padded to "057".
    const int chunk = std::min(left, 9);
    int32_t bound = 1;
    for (int i = 0; i < chunk; ++i) bound *= 10;
    std::uniform_int_distribution<int32_t> draw(0, bound - 1);
    const std::string number = std::to_string(draw(engine));
    digits.append(static_cast<size_t>(chunk) - number.size(), '0');
    digits += number;
    left -= chunk;
  }
  SetOut(out, outCap, digits);
}

void UNIFOR_PLUS_B(const char* arg, char*& out, int& outCap) {
  uint32_t sum = 0;
  // Bytes are read as unsigned so that those from 128 up add to the sum instead of reducing it.
  // The scan starts after the two code characters: "+BAB" gives 65 + 66 = 131.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(arg) + 2; *p; ++p) sum += *p;
  SetOut(out, outCap, std::to_string(static_cast<int32_t>(sum)));
}

void corstrlusia(const char* arg, char*& out, int& outCap) {
  const std::string text(After(arg, 2));
  bool exact = false;
  const int value = utils::TextUtil::Int32ParseExact(text.c_str(), exact);
  // Empty text counts as 0 and answers "1"; text that is a number as a whole is simply raised by
  // one.
  if (text.empty() || exact) {
    SetOut(out, outCap, PlusOne(text.empty() ? 0 : value));
    return;
  }
  // Only the first separator counts, and all that follows it must be digits: "K-41" becomes
  // "K-42", while "A-12/3" has the tail "12/3" and is returned unchanged.
  const size_t sep = text.find_first_of("/\\|-");
  if (sep != std::string::npos) {
    const std::string_view tail = std::string_view(text).substr(sep + 1);
    if (AllDigits(tail)) {
      SetOut(out, outCap, text.substr(0, sep + 1) + PlusOne(WrapDigits(tail)));
    } else {
      SetOut(out, outCap, text);
    }
    return;
  }
  const size_t firstDigit = text.find_first_of("0123456789");
  if (firstDigit == std::string::npos) {
    SetOut(out, outCap, text);
    return;
  }
  const size_t digitsEnd = text.find_first_not_of("0123456789", firstDigit);
  // Without a separator the text may hold just one run of digits, at its start or its end: "AB12"
  // becomes "AB13" and "12AB" becomes "13AB". "1A2" and "A1B" come back unchanged, since it is not
  // clear which part to count.
  const bool moreDigits =
      digitsEnd != std::string::npos && text.find_first_of("0123456789", digitsEnd) != std::string::npos;
  if (moreDigits) {
    SetOut(out, outCap, text);
  } else if (digitsEnd == std::string::npos) {  // non-digits, then digits to the end
    SetOut(out, outCap, text.substr(0, firstDigit) + PlusOne(WrapDigits(std::string_view(text).substr(firstDigit))));
  } else if (firstDigit == 0) {  // digits, then non-digits to the end
    SetOut(out, outCap, PlusOne(WrapDigits(std::string_view(text).substr(0, digitsEnd))) + text.substr(digitsEnd));
  } else {
    SetOut(out, outCap, text);
  }
}

}  // namespace unifor
}  // namespace fmt_64
