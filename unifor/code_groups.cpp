// '+W' and '+X': the next code of a group of numbered codes (inventory or
// registration numbers such as "IN-0015", "2024/012", "12AB"). A code is a
// prefix, a number and a suffix; the codes sharing the key's prefix and
// suffix form its group, and the first of them among the existing codes
// decides. '+W' reads the existing codes from its argument ("code?code?"),
// '+X' from the terms of the current database that begin with a prefix and
// have postings.
//
// Codes are compared in CP1251 upper case; the result is UTF-8 again.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "StringUtils.h"
#include "TextUtil.h"
#include "TextHelpers.h"
#include "postings.h"
#include "terms.h"
#include "result_codes.h"
#include "space.h"
#include "service_members.h"
#include "unifor_members.h"

namespace fmt_64::unifor {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view text) {
  for (char c : text)
    if (!IsDigit(c)) return false;
  return true;
}

std::string UpperAnsi(std::string text) {
  backup::Utf8ToAnsi(text);
  utils::StringUtils::ToUpper(text);
  return text;
}

bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         utils::StringUtils::CompareNoCase(a.data(), b.data(), static_cast<int>(a.size())) == 0;
}

// The value plus one, padded on the left with "0" to the width.
std::string NextNumber(int64_t value, size_t width) {
  std::string digits = std::to_string(value + 1);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// Where the number of the key lies, and whether its codes form groups.
struct Layout {
  size_t prefix = 0;
  size_t suffix = 0;
  size_t width = 0;
  bool grouped = false;
};

// Every character by its class: a digit '9', a letter 'A', others as they are.
std::string ClassString(const std::string& key) {
  std::string classes = key;
  for (char& c : classes) {
    if (IsDigit(c))
      c = '9';
    else if (utils::StringUtils::IsAlphaCP1251(c))
      c = 'A';
  }
  return classes;
}

char Upper(char c) { return utils::StringUtils::ToUpper(c); }

// Whether the mask describes the key's compact class string (runs of one
// class as one character): 'A' a run of letters, '9' a run of digits, '*'
// letter and digit runs, anything else itself.
bool MaskFits(const std::string& mask, const std::string& classes) {
  std::string compact;
  for (char c : classes)
    if (compact.empty() || compact.back() != c) compact += c;
  std::string expansion;
  size_t cp = 0;
  for (size_t mp = 0;; ++mp) {
    if (mp < mask.size() && mask[mp] == '*') {
      while (cp < compact.size() && (compact[cp] == 'A' || compact[cp] == '9')) {
        if (expansion.empty() || expansion.back() != '*') expansion += '*';
        ++cp;
        if (cp + 1 >= mask.size()) break;
      }
    } else {
      if (cp >= compact.size()) return false;
      expansion += compact[cp++];
    }
    if (mp + 1 >= mask.size() && cp >= compact.size()) break;
  }
  if (expansion.size() != mask.size()) return false;
  for (size_t i = 0; i < mask.size(); ++i)
    if (Upper(expansion[i]) != Upper(mask[i])) return false;
  return true;
}

Layout MaskLayout(const std::string& key, const std::string& mask) {
  Layout layout;
  const std::string classes = ClassString(key);
  if (!MaskFits(mask, classes)) return layout;
  size_t cp = 0;
  bool marked = false;
  size_t start = 0;
  for (size_t mp = 0; mp < mask.size() && cp < classes.size(); ++mp) {
    const char m = mask[mp];
    if (m == '*') {
      const char first = classes[cp];
      while (cp < classes.size() && (classes[cp] == first || classes[cp] == 'A' || classes[cp] == '9')) ++cp;
      continue;
    }
    if (Upper(m) != Upper(classes[cp])) break;
    if (m == '9' || m == 'A') {
      const size_t run = cp;
      while (cp < classes.size() && classes[cp] == classes[run]) ++cp;
      if (m == '9' && !marked) {
        marked = true;
        start = run;
        layout.width = cp - run;
      }
    } else {
      ++cp;
    }
  }
  if (marked) {
    layout.prefix = start;
    layout.suffix = key.size() > start + layout.width ? key.size() - start - layout.width : 0;
  }
  layout.grouped = true;
  return layout;
}

Layout KeyLayout(const std::string& key, const std::string& mask) {
  Layout layout;
  if (!mask.empty()) return mask.find('9') == std::string::npos ? layout : MaskLayout(key, mask);
  bool whole = false;
  utils::TextUtil::Int64ParseExact(key.c_str(), whole);
  if (whole) {
    layout.grouped = true;
    return layout;
  }
  if (const size_t mark = key.find_last_of("/\\|-"); mark != std::string::npos) {
    layout.prefix = mark + 1;
    layout.width = key.size() - mark - 1;
    layout.grouped = AllDigits(std::string_view(key).substr(mark + 1));
    return layout;
  }
  size_t first = 0;
  while (first < key.size() && !IsDigit(key[first])) ++first;
  layout.prefix = first;
  for (size_t i = first; i < key.size(); ++i) layout.suffix += !IsDigit(key[i]);
  if (layout.suffix == 0)
    layout.grouped = layout.prefix >= 1 && key.size() - layout.prefix >= 2 &&
                     AllDigits(std::string_view(key).substr(layout.prefix));
  else
    layout.grouped = AllDigits(std::string_view(key).substr(0, key.size() - layout.suffix));
  return layout;
}

int NumberOf(std::string_view text) { return utils::TextUtil::Int32ParseExact(std::string(text).c_str(), 0); }

}  // namespace

std::string MAXinGROUP(const std::vector<std::string>& existing, const std::string& keyText,
                       const std::string& mask) {
  const std::string key = UpperAnsi(keyText);
  if (key.empty()) return "";
  std::vector<std::string> codes;
  codes.reserve(existing.size());
  for (const std::string& code : existing) codes.push_back(UpperAnsi(code));
  const Layout l = KeyLayout(key, mask);
  const std::string_view k(key);
  const std::string_view keyPrefix = k.substr(0, l.prefix);
  const std::string_view keySuffix = k.substr(k.size() - l.suffix);

  // The first member of the key's group decides.
  std::string found, newCode, current = key;
  for (const std::string& code : codes) {
    const std::string_view c(code);
    int64_t member = 0, own = 0;
    if (l.prefix >= 1 && l.grouped) {
      if (c.size() < l.prefix + 1 + l.suffix || !IsDigit(c[l.prefix]) || !SameNoCase(c.substr(0, l.prefix), keyPrefix) ||
          !SameNoCase(c.substr(c.size() - l.suffix), keySuffix))
        continue;
      member = NumberOf(c.substr(l.prefix, c.size() - l.prefix - l.suffix));
      own = NumberOf(k.substr(l.prefix, k.size() - l.prefix - l.suffix));
    } else if (l.prefix == 0 && l.suffix >= 1 && l.grouped) {
      if (c.size() < l.suffix || !SameNoCase(c.substr(c.size() - l.suffix), keySuffix)) continue;
      member = NumberOf(c.substr(0, c.size() - l.suffix));
      own = NumberOf(k.substr(0, k.size() - l.suffix));
    } else if (l.prefix == 0 && l.suffix == 0) {
      bool memberOk = false, keyOk = false;
      member = utils::TextUtil::Int32ParseExact(code.c_str(), memberOk);
      own = utils::TextUtil::Int32ParseExact(key.c_str(), keyOk);
      if (!AllDigits(c) || c.empty() || !AllDigits(k) || !memberOk || !keyOk) continue;
    } else {
      break;  // not grouped: the key has no group
    }
    if (member <= own) {
      found = code;
      const size_t width = l.prefix == 0 && l.suffix == 0 ? key.size() : l.width;
      newCode = std::string(keyPrefix) + NextNumber(own, width) + std::string(keySuffix);
    } else {
      current = code;
    }
    break;
  }

  std::string result;
  if (!newCode.empty()) {
    result = found + "@" + newCode;
  } else {
    bool known = false;
    for (const std::string& code : codes) known = known || utils::StringUtils::CompareNoCase(code, current) == 0;
    if (!known) {
      // The code after the key by itself.
      result = key;
      if (l.prefix == 0 && l.suffix == 0) {
        bool whole = false;
        const int64_t n = utils::TextUtil::Int64ParseExact(key.c_str(), whole);
        if (whole && AllDigits(k)) result = std::to_string(n + 1);
      } else if (l.prefix + l.suffix <= key.size()) {
        const std::string_view digits = k.substr(l.prefix, k.size() - l.prefix - l.suffix);
        bool whole = false;
        const int64_t n = utils::TextUtil::Int64ParseExact(std::string(digits).c_str(), whole);
        if (whole) result = std::string(keyPrefix) + NextNumber(n, l.width) + std::string(keySuffix);
      }
    }
  }
  backup::AnsiToUtf8(result);
  return result;
}

namespace {

// Source, key and mask of "source#key#mask"; false without any "#".
bool SplitCodeArgument(std::string_view text, std::string& source, std::string& key, std::string& mask) {
  const size_t first = text.find('#');
  if (first == std::string_view::npos) return false;
  source.assign(text.substr(0, first));
  const size_t second = text.find('#', first + 1);
  key.assign(text.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
  mask.assign(second == std::string_view::npos ? std::string_view() : text.substr(second + 1));
  return true;
}

}  // namespace

int UNIFOR_PLUS_W(UniforCall& call) {
  std::string source, key, mask;
  if (!SplitCodeArgument(call.arg + 2, source, key, mask) || source.empty()) return kOk;
  std::vector<std::string> codes;
  for (size_t start = 0;;) {
    const size_t mark = source.find('?', start);
    if (mark == std::string::npos) break;
    if (mark > start) codes.push_back(source.substr(start, mark - start));
    start = mark + 1;
    if (start >= source.size() || source.compare(start, std::string::npos, "?") == 0) break;
  }
  SetOut(call.out, call.outCap, MAXinGROUP(codes, key, mask));
  return kOk;
}

int UNIFOR_PLUS_X(UniforCall& call) {
  std::string prefix, key, mask;
  if (!SplitCodeArgument(call.arg + 2, prefix, key, mask) || prefix.empty()) return kOk;
  // The dictionary is walked in a space of the pool: a term walk of the
  // calling format's space stays where it is.
  PooledDb db(call.space, DbToOpen(call.space));
  if (!db) return db.code();
  TKavroSpace* s = db.space();
  std::vector<std::string> codes;
  char term[kTermBuffer] = {};
  std::memcpy(term, prefix.data(), std::min(prefix.size(), sizeof term - 1));
  const int n = static_cast<int>(prefix.size());
  for (int rc = kavro_32::KavrofindForWalk(s, term); rc == kOk || rc == kTermNotFound;
       rc = kavro_32::Kavronxtterm(s, term)) {
    if (static_cast<int>(std::strlen(term)) < n || utils::StringUtils::CompareNoCase(term, prefix.c_str(), n) != 0)
      break;
    if (kavro_32::Kavronposts(s) > 0) codes.emplace_back(term + n);
  }
  SetOut(call.out, call.outCap, MAXinGROUP(codes, key, mask));
  return kOk;
}

}  // namespace fmt_64::unifor
