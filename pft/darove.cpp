// DAROVE: built-in functions for records in a MARC-like layout: subfield
// extraction, counting, splitting at a delimiter, embedded fields, the
// punctuation of corporate names, and delimiter conversion.

#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "TextUtil.h"
#include "TextHelpers.h"
#include "fields.h"
#include "space.h"
#include "unifor_members.h"
#include "unifor_record_util.h"

namespace fmt_64 {

namespace {

using unifor::RawField;

constexpr size_t npos = std::string::npos;
constexpr char kIsoSubfieldDelimiter = '\x1F';

// The leading decimal number of text[from, from + count): blanks skipped, an
// optional "-", digits up to the first non-digit; 0 without digits.
int LeadingInt(const std::string& text, size_t from, size_t count = npos) {
  if (from >= text.size()) return 0;
  // npos is handled apart because adding it to from would wrap around.
  const size_t end = count == npos ? text.size() : std::min(text.size(), from + count);
  size_t i = from;
  while (i < end && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < end && text[i] == '-') {
    negative = true;
    ++i;
  }
  // Unsigned arithmetic makes too many digits wrap instead of overflowing a signed int, which
  // would be undefined.
  uint32_t value = 0;
  for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10u + static_cast<uint32_t>(text[i] - '0');
  return static_cast<int>(negative ? 0u - value : value);
}

// The result may differ in byte length from the input, so positions in it need not fit the
// original; slre checks for this.
std::string Upper(const std::string& text) {
  std::string out;
  backup::Utf8UpperCase(text.data(), static_cast<int>(text.size()), out);
  return out;
}

// The occurrence of the tag that the functions work on.
std::string Occurrence(TKavroSpace* space, int shelf, int tag, int repeatIndex) {
  // A repeatIndex of 0 or less selects the first occurrence; an absent field yields an empty
  // string.
  const int n = kavro_32::Kavrofieldn(space, shelf, tag, repeatIndex > 0 ? repeatIndex : 1);
  return n > 0 ? RawField(space, shelf, n, nullptr) : std::string();
}

// The text after a two-byte mark at `mark` up to the next "^" or the end.
std::string AfterMark(const std::string& value, size_t mark) {
  // For "^aTown^bYear" and mark 0 this starts at "Town" and the next "^" ends it; the limit keeps
  // substr from throwing.
  const size_t from = std::min(value.size(), mark + 2);
  const size_t next = value.find('^', from);
  return value.substr(from, next == npos ? npos : next - from);
}

// Rewrites the record itself and produces no text. The fields are all read before the record is
// emptied, since they could not be fetched afterwards, and are then added back in their old order;
// those with an empty value are dropped.
void rpid(TKavroSpace* space, int shelf) {
  std::vector<std::pair<int, std::string>> fields;
  const int count = unifor::FieldCount(space, shelf);
  for (int i = 1; i <= count; ++i) {
    int tag = 0;
    std::string value = RawField(space, shelf, i, &tag);
    // The other functions here look for "^" alone, so they find subfields delimited by 0x1F only
    // after this conversion.
    for (char& c : value)
      if (c == kIsoSubfieldDelimiter) c = '^';
    fields.emplace_back(tag, std::move(value));
  }
  kavro_32::Kavrofldempty(space, shelf);
  for (const auto& [tag, value] : fields) {
    if (!value.empty()) kavro_32::Kavrofldadd(space, shelf, tag, 0, value.data(), static_cast<int>(value.size()));
  }
}

// The argument is tag, "#", subfield code, one separator byte, number. "700#B/2" on
// "^aOne^bTwo^bSix" passes "^bTwo" as match 1 and returns "Six" at match 2.
std::string slnsf(TKavroSpace* space, int shelf, int repeatIndex, const std::string& a) {
  const size_t hash = a.find('#');
  if (hash == npos) return std::string();
  const int tag = LeadingInt(a.substr(0, hash), 0);
  if (hash + 1 >= a.size()) return std::string();
  const char code = static_cast<char>(std::toupper(static_cast<unsigned char>(a[hash + 1])));
  // The byte at hash + 2 is skipped whatever it is, and at most five bytes are read as the number;
  // a missing number gives 0 and so an empty result.
  const int n = LeadingInt(a, hash + 3, 5);
  if (n < 1) return std::string();
  const std::string value = Occurrence(space, shelf, tag, repeatIndex);
  int matches = 0;
  for (size_t mark = value.find('^'); mark != npos; mark = value.find('^', mark + 1)) {
    // A "^" at the very end has no code byte to compare.
    if (mark + 1 >= value.size()) break;
    if (std::toupper(static_cast<unsigned char>(value[mark + 1])) != static_cast<unsigned char>(code)) continue;
    if (++matches == n) return AfterMark(value, mark);
  }
  return std::string();
}

// Counts a string in the occurrence without regard to case, "^" marks included: "700#^a" counts
// the subfields a. Every way out gives a number as text, "0" when the argument is incomplete.
std::string slsf(TKavroSpace* space, int shelf, int repeatIndex, const std::string& a) {
  const size_t hash = a.find('#');
  if (hash == npos) return "0";
  const int tag = LeadingInt(a.substr(0, hash), 0);
  const std::string needle = Upper(a.substr(hash + 1));
  // An empty needle would match at each step without moving the search forward, so the loop would
  // not end.
  if (needle.empty()) return "0";
  const std::string value = Upper(Occurrence(space, shelf, tag, repeatIndex));
  int count = 0;
  // Stepping over the whole needle counts matches that do not overlap: "AA" occurs twice in
  // "AAAA".
  for (size_t p = value.find(needle); p != npos; p = value.find(needle, p + needle.size())) ++count;
  return std::to_string(count);
}

// Takes part k of the occurrence, split at a delimiter that is matched without regard to case.
// "200#2#/" on "one/two/three" skips one delimiter and returns "two".
std::string slre(TKavroSpace* space, int shelf, int repeatIndex, const std::string& a) {
  const size_t first = a.find('#');
  const int tag = LeadingInt(a.substr(0, first), 0);
  const size_t second = first == npos ? npos : a.find('#', first + 1);
  const int k = second == npos ? 0 : LeadingInt(a.substr(first + 1, second - first - 1), 0);
  const std::string delimiter = second == npos ? std::string() : Upper(a.substr(second + 1));
  const std::string original = Occurrence(space, shelf, tag, repeatIndex);
  // Without a second "#" k is 0, so the whole occurrence comes back uncut.
  if (k <= 0) return original;
  const std::string upper = Upper(original);
  // Positions found in the upper-cased copy cut the value itself when both
  // have the same length (they always do for Latin and Cyrillic text).
  const std::string& value = upper.size() == original.size() ? original : upper;
  if (delimiter.empty()) return std::string();
  size_t start = 0;
  // Passes k - 1 delimiters; if the value has fewer, the part does not exist and the result is
  // empty.
  for (int part = 1; part < k; ++part) {
    const size_t d = upper.find(delimiter, start);
    if (d == npos) return std::string();
    start = d + delimiter.size();
  }
  const size_t end = upper.find(delimiter, start);
  // Part 1 counts only if a delimiter follows it: "one" gives nothing for k = 1, whereas for
  // "one/two" part 2 runs to the end.
  if (k == 1 && end == npos) return std::string();
  return value.substr(start, end == npos ? npos : end - start);
}

// "461/200^a" looks in field 461 for the embedded field marked "^1200". In
// "^1200^aTitle^1210^aCity" the content up to the next "^1" is "^aTitle", and code a then yields
// "Title".
std::string ucon(TKavroSpace* space, int shelf, int repeatIndex, const std::string& a) {
  const size_t slash = a.find('/');
  if (slash == npos) return std::string();
  const int tag = LeadingInt(a.substr(0, slash), 0);
  const std::string rest = a.substr(slash + 1);
  const size_t caret = rest.find('^');
  const std::string embedded = rest.substr(0, caret);
  // A "^" with nothing after it counts as no code, so the embedded field's whole content is
  // returned with its marks.
  const bool withCode = caret != npos && caret + 1 < rest.size();
  const char code = withCode ? rest[caret + 1] : '\0';

  const std::string value = Occurrence(space, shelf, tag, repeatIndex);
  const std::string mark = "^1" + embedded;
  const size_t at = value.find(mark);
  if (at == npos) return std::string();
  const size_t contentFrom = at + mark.size();
  const size_t next = value.find("^1", contentFrom);
  const std::string content = value.substr(contentFrom, next == npos ? npos : next - contentFrom);
  if (!withCode) return content;
  // The code is tried as written and then in upper case: "a" also finds "^A", but "A" does not
  // find "^a".
  size_t sub = content.find(std::string{'^', code});
  if (sub == npos) {
    sub = content.find(std::string{'^', static_cast<char>(std::toupper(static_cast<unsigned char>(code)))});
  }
  return sub == npos ? std::string() : AfterMark(content, sub);
}

std::string sl710(TKavroSpace* space, int shelf, int repeatIndex, const std::string& a) {
  // The tag is exactly the first three characters, so it must be written with leading zeros; a
  // shorter argument gives tag 0.
  const int tag = a.size() >= 3 ? utils::TextUtil::Int32ParseExact(a.substr(0, 3).c_str(), 0) : 0;
  std::string r = Occurrence(space, shelf, tag, repeatIndex);
  // Each pass cleans from the first subfield of its code onward. In "^d(2 : ^e1999 : ^cParis)"
  // pass d removes "(", the first " : " and the final ")", and pass e the second " : ", leaving
  // "^d2^e1999^cParis".
  for (const char mark : {'d', 'e', 'f', 'c'}) {
    size_t p = npos;
    for (size_t i = 0; i + 1 < r.size(); ++i) {
      if (r[i] == '^' && std::tolower(static_cast<unsigned char>(r[i + 1])) == mark) {
        p = i;
        break;
      }
    }
    if (p == npos) continue;
    if (p + 2 < r.size() && r[p + 2] == '(') r.erase(p + 2, 1);
    // Captures r by reference, so each search sees the erasures before it; starting at p leaves
    // earlier text alone, and p stays valid because nothing before it is removed.
    auto at = [&](const char* pattern) { return r.find(pattern, p); };
    if (size_t q = at(":^"); q != npos) r.erase(q, 1);
    if (size_t q = at(";^"); q != npos) r.erase(q, 1);
    // Three bytes go and the "^" after them stays, since it opens the next subfield.
    if (size_t q = at(" : ^"); q != npos) r.erase(q, 3);
    if (size_t q = at(" ; ^"); q != npos) r.erase(q, 3);
    if (size_t q = at(")^"); q != npos) r.erase(q, 1);
    // Looks only at the first ")" from p on and removes it only as the last byte, so brackets
    // inside the text stay.
    if (size_t q = at(")"); q != npos && q + 1 == r.size()) r.erase(q, 1);
  }
  return r;
}

}  // namespace

// The first character of arg picks the function and the rest is its argument. An unknown selector
// or a null space still writes an empty string, so out does not keep an earlier result.
void DAROVE(TKavroSpace* space, int shelf, int uniforValue, int hookValue, int repeatIndex, char* arg, char*& out,
            int& outCap) {
  (void)uniforValue;
  (void)hookValue;
  if (!arg) {
    SP2_StrLCopy(out, "", 0, outCap);
    return;
  }
  // Changes the caller's buffer, so arg must be writable.
  arg[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[0])));
  // For an empty arg, arg + 1 would point past the terminator, hence the test.
  const std::string a = arg[0] ? std::string(arg + 1) : std::string();
  std::string result;
  if (space) {
    switch (arg[0]) {
      // Works on the record only; result stays empty.
      case '0': rpid(space, shelf); break;
      case '1': result = slnsf(space, shelf, repeatIndex, a); break;
      case '2': result = slsf(space, shelf, repeatIndex, a); break;
      case '3': result = slre(space, shelf, repeatIndex, a); break;
      case '4': result = ucon(space, shelf, repeatIndex, a); break;
      case '5': result = sl710(space, shelf, repeatIndex, a); break;
      default: break;
    }
  }
  SP2_StrLCopy(out, result.data(), static_cast<int>(result.size()), outCap);
}

}  // namespace fmt_64
