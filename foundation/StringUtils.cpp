/*
 * Narrow and wide text helpers: case mapping, caseless comparison, prefix and suffix tests,
 * trimming, replacing, splitting and joining. The StringUtils methods are thin: they settle null
 * pointers and lengths, choose a match rule, and pass the work to templates shared by both
 * character widths. Case knowledge starts in sorted pair tables that are searched by halving; the
 * results are copied into lookup maps the first time a character is mapped, and those maps are the
 * only state kept between calls. Narrow text is taken as one Windows-1251 byte per character, so
 * mapping case never changes a length.
 */
#include "StringUtils.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace utils {

// Windows-1251 letter pairs. Sorted by the first column (ascending byte order).
const unsigned char cp1251_uppers[kCp1251CaseCount][2] = {
    {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D}, {0x8E, 0x9E},
    {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4}, {0xA8, 0xB8}, {0xAA, 0xBA},
    {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE}, {0xC0, 0xE0}, {0xC1, 0xE1}, {0xC2, 0xE2},
    {0xC3, 0xE3}, {0xC4, 0xE4}, {0xC5, 0xE5}, {0xC6, 0xE6}, {0xC7, 0xE7}, {0xC8, 0xE8},
    {0xC9, 0xE9}, {0xCA, 0xEA}, {0xCB, 0xEB}, {0xCC, 0xEC}, {0xCD, 0xED}, {0xCE, 0xEE},
    {0xCF, 0xEF}, {0xD0, 0xF0}, {0xD1, 0xF1}, {0xD2, 0xF2}, {0xD3, 0xF3}, {0xD4, 0xF4},
    {0xD5, 0xF5}, {0xD6, 0xF6}, {0xD7, 0xF7}, {0xD8, 0xF8}, {0xD9, 0xF9}, {0xDA, 0xFA},
    {0xDB, 0xFB}, {0xDC, 0xFC}, {0xDD, 0xFD}, {0xDE, 0xFE}, {0xDF, 0xFF},
};
// The pairs of cp1251_uppers with the columns swapped, sorted again by the new first column
// because FindNarrow halves its way through it. A pair changed in one table must be changed in the
// other, at its sorted place.
const unsigned char cp1251_lowers[kCp1251CaseCount][2] = {
    {0x83, 0x81}, {0x90, 0x80}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9D, 0x8D}, {0x9E, 0x8E},
    {0x9F, 0x8F}, {0xA2, 0xA1}, {0xB3, 0xB2}, {0xB4, 0xA5}, {0xB8, 0xA8}, {0xBA, 0xAA},
    {0xBC, 0xA3}, {0xBE, 0xBD}, {0xBF, 0xAF}, {0xE0, 0xC0}, {0xE1, 0xC1}, {0xE2, 0xC2},
    {0xE3, 0xC3}, {0xE4, 0xC4}, {0xE5, 0xC5}, {0xE6, 0xC6}, {0xE7, 0xC7}, {0xE8, 0xC8},
    {0xE9, 0xC9}, {0xEA, 0xCA}, {0xEB, 0xCB}, {0xEC, 0xCC}, {0xED, 0xCD}, {0xEE, 0xCE},
    {0xEF, 0xCF}, {0xF0, 0xD0}, {0xF1, 0xD1}, {0xF2, 0xD2}, {0xF3, 0xD3}, {0xF4, 0xD4},
    {0xF5, 0xD5}, {0xF6, 0xD6}, {0xF7, 0xD7}, {0xF8, 0xD8}, {0xF9, 0xD9}, {0xFA, 0xDA},
    {0xFB, 0xDB}, {0xFC, 0xDC}, {0xFD, 0xDD}, {0xFE, 0xDE}, {0xFF, 0xDF},
};

// Compares as signed bytes whatever the platform's plain char is, so 0xC0 (-64) comes before 'A'
// (65). The case tables stay ascending under this order because their keys all lie in 0x80..0xFF,
// which is -128..-1.
int compareChar(const char& a, const char& b) {
  const signed char x = static_cast<signed char>(a);
  const signed char y = static_cast<signed char>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int compareWchar(const wchar_t& a, const wchar_t& b) { return a < b ? -1 : (a > b ? 1 : 0); }

namespace {

// Index of c in the first column of a sorted pair table, or -1.
int FindNarrow(const unsigned char (*table)[2], char c) {
  // Both ends are inclusive, so the range is empty once lo passes hi. ASCII letters are in neither
  // table and come back as -1.
  int lo = 0, hi = kCp1251CaseCount - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const char key = static_cast<char>(table[mid][0]);
    const int cmp = compareChar(key, c);
    if (cmp == 0) return mid;
    if (cmp < 0) lo = mid + 1; else hi = mid - 1;
  }
  return -1;
}

// Same search over a plain array of count characters, which must be ascending. The index found is
// then used in a second array that runs parallel to the first.
int FindWide(const wchar_t* table, int count, wchar_t c) {
  int lo = 0, hi = count - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int cmp = compareWchar(table[mid], c);
    if (cmp == 0) return mid;
    if (cmp < 0) lo = mid + 1; else hi = mid - 1;
  }
  return -1;
}

// The table is asked first, then plain arithmetic handles A to Z, which it does not list: 'A' is
// 65 and becomes 65 + 32 = 97. A byte with no lower-case partner is returned unchanged.
char LowerByLookup(char c) {
  const int i = FindNarrow(cp1251_uppers, c);
  if (i >= 0) return static_cast<char>(cp1251_uppers[i][1]);
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c + ('a' - 'A'));
  return c;
}

char UpperByLookup(char c) {
  const int i = FindNarrow(cp1251_lowers, c);
  if (i >= 0) return static_cast<char>(cp1251_lowers[i][1]);
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - ('a' - 'A'));
  return c;
}

// Narrow case mapping runs over every byte of every ini name and CP1251 text,
// so the table lookups are done once into two 256-byte maps.
struct NarrowMaps {
  // Both maps are indexed by the byte's unsigned value, so 0xC0 is found at 192 and not at a
  // negative index.
  char lower[256];
  char upper[256];
  NarrowMaps() {
    for (int i = 0; i < 256; ++i) {
      lower[i] = LowerByLookup(static_cast<char>(i));
      upper[i] = UpperByLookup(static_cast<char>(i));
    }
  }
};

// Built on the first call, which the language makes safe when several threads arrive together. It
// also works when called while other globals are still being initialized.
const NarrowMaps& Maps() {
  static const NarrowMaps maps;
  return maps;
}

// A fixed set of six ASCII characters, independent of the locale; the no-break space 0xA0 is not
// among them.
inline bool IsWhite(unsigned int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The cast to unsigned char is required: where char is signed, bytes from 0x80 up would index
// before the array.
inline char LowerN(char c) { return Maps().lower[static_cast<unsigned char>(c)]; }

// Equal characters are settled without a lookup; otherwise two characters match when their
// lower-case forms agree.
inline bool MatchN(char a, char b) { return a == b || LowerN(a) == LowerN(b); }
inline bool MatchW(wchar_t a, wchar_t b) { return a == b || tolowerUnicode(a) == tolowerUnicode(b); }

// The pointer must not be null. Callers pass it through Safe first.
template <typename Ch>
size_t Length(const Ch* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// ---- Shared algorithms over both character widths ----

template <typename Ch, typename Match>
bool StartsWithT(const Ch* text, size_t textLen, const Ch* prefix, size_t prefixLen, Match match) {
  // This test keeps text[i] inside the text in the loop below. An empty prefix passes it and
  // matches every text, the empty one included.
  if (prefixLen > textLen) return false;
  for (size_t i = 0; i < prefixLen; ++i)
    if (!match(text[i], prefix[i])) return false;
  return true;
}

template <typename Ch, typename Match>
bool EndsWithT(const Ch* text, size_t textLen, const Ch* suffix, size_t suffixLen, Match match) {
  if (suffixLen > textLen) return false;
  // The subtraction cannot wrap after the test above. For report.txt (10) and .txt (4) the
  // comparison starts at index 6.
  return StartsWithT(text + (textLen - suffixLen), suffixLen, suffix, suffixLen, match);
}

template <typename Ch>
bool InSet(Ch c, const Ch* set) {
  // A null set stands for white space, while an empty set holds nothing, so trimming with ""
  // leaves the text as it was.
  if (!set) return IsWhite(static_cast<unsigned int>(c));
  for (; *set; ++set)
    if (*set == c) return true;
  return false;
}

// Counts the leading characters first and erases them in one go, so the rest of the text is
// shifted only once. The reference returned lets Trim chain the two sides.
template <typename Str, typename Ch>
Str& TrimLeftT(Str& text, const Ch* set) {
  size_t i = 0;
  while (i < text.size() && InSet<Ch>(text[i], set)) ++i;
  text.erase(0, i);
  return text;
}

template <typename Str, typename Ch>
Str& TrimRightT(Str& text, const Ch* set) {
  size_t n = text.size();
  while (n > 0 && InSet<Ch>(text[n - 1], set)) --n;
  text.resize(n);
  return text;
}

template <typename Str>
int ReplaceCharT(Str& text, typename Str::value_type from, typename Str::value_type to) {
  int count = 0;
  for (auto& c : text)
    if (c == from) { c = to; ++count; }
  return count;
}

// One pass from left to right, returning the number of replacements. An empty pattern would be
// found at every position, so it is refused with 0.
template <typename Str>
int ReplaceT(Str& text, const Str& pattern, const Str& replacement) {
  if (pattern.empty() || text.empty()) return 0;
  int count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t hit = text.find(pattern, pos);
    if (hit == Str::npos) break;
    text.replace(hit, pattern.size(), replacement);
    ++count;
    // Continues behind the inserted text, which is never searched itself. This is why a -> aa ends
    // after one pass, and why aaa with aa -> b gives ba and a count of 1.
    pos = hit + replacement.size();
  }
  return count;
}

// Replaces until no occurrence is left, including those formed by an insertion joining its
// neighbours, except where the cap below cuts the run short or the single pass of ReplaceT is used
// instead.
template <typename Str>
int ReplaceAllT(Str& text, const Str& pattern, const Str& replacement) {
  if (pattern.empty() || text.empty()) return 0;
  // A replacement holding the pattern would be replaced forever.
  if (replacement.find(pattern) != Str::npos) return ReplaceT(text, pattern, replacement);
  // A longer replacement can still form a new occurrence with the text around
  // it every time (ab -> bbaa in aab grows without end). The text holds at
  // most as many occurrences of its own as it has characters, so a run that
  // makes more replacements than that is feeding itself and is cut there;
  // every other run ends before the cap. A replacement no longer than the
  // pattern cannot make the text grow.
  const size_t budget =
      replacement.size() > pattern.size() ? text.size() + 1 : static_cast<size_t>(-1);
  size_t count = 0;
  size_t from = 0;
  // For aab with ab -> bbaa the cap is 3 + 1 = 4: the text becomes abbaa, bbaabaa, bbabbaaaa,
  // bbbbaabaaaa and the loop stops, with an occurrence still present. When the replacement is not
  // longer than the pattern, the budget is the largest size_t and has no effect.
  while (!text.empty() && count < budget) {
    const size_t hit = text.find(pattern, from);
    if (hit == Str::npos) break;
    text.replace(hit, pattern.size(), replacement);
    ++count;
    // Nothing before `hit` matched, so a new occurrence must overlap the
    // inserted text: searching from here equals searching from the start.
    from = hit >= pattern.size() - 1 ? hit - (pattern.size() - 1) : 0;
  }
  return static_cast<int>(count);
}

template <typename Str>
void SplitOneT(const Str& text, const Str& separator, std::vector<Str>& tokens, int limit) {
  // Old tokens are dropped here, even when the text is empty; SplitManyT appends instead.
  tokens.clear();
  if (text.empty()) return;
  // Without a separator, or when just one token is allowed, the whole text is the answer. A limit
  // of zero or less means no limit.
  if (separator.empty() || limit == 1) {
    tokens.push_back(text);
    return;
  }
  size_t start = 0;
  for (;;) {
    // Tested before searching, so the last permitted token takes everything that remains: a,b,c
    // with limit 2 gives a and b,c.
    if (limit > 0 && static_cast<int>(tokens.size()) == limit - 1) {
      tokens.push_back(text.substr(start));  // the rest, separators included
      return;
    }
    const size_t hit = text.find(separator, start);
    if (hit == Str::npos) {
      if (start < text.size() || tokens.empty()) tokens.push_back(text.substr(start));
      return;
    }
    tokens.push_back(text.substr(start, hit - start));
    start = hit + separator.size();
    // Only the empty piece after the final separator is dropped. Empty pieces elsewhere are kept:
    // "a,,b" gives a, empty, b, and "a,," gives a, empty.
    if (start >= text.size()) return;  // a separator at the end adds nothing
  }
}

// Cuts at whichever separator occurs earliest and appends the pieces to tokens without clearing
// it. An empty text adds nothing.
template <typename Str>
void SplitManyT(const Str& text, const std::vector<Str>& separators, std::vector<Str>& tokens) {
  if (text.empty()) return;
  // Next known occurrence of each separator; refreshed only once passed, so
  // the whole split stays linear in the text for each separator.
  std::vector<size_t> next(separators.size(), 0);
  // The zeros in next would read as hits at position 0, so this flag forces a real search the
  // first time. Afterwards npos is final: a separator not found from one position cannot turn up
  // from a later one.
  std::vector<bool> stale(separators.size(), true);
  bool found = false;
  size_t pos = 0;
  for (;;) {
    size_t best = Str::npos;
    size_t bestLen = 0;
    for (size_t k = 0; k < separators.size(); ++k) {
      // An empty separator would match at pos each time without moving forward, and the loop would
      // not end.
      if (separators[k].empty()) continue;
      // A remembered hit can fall inside a separator that has just been consumed. In "a\r\nb" the
      // LF is known at 2, but taking CR LF moves pos to 3, so LF is searched again.
      if (stale[k] || (next[k] != Str::npos && next[k] < pos)) {
        next[k] = text.find(separators[k], pos);
        stale[k] = false;
      }
      // The strict comparison leaves a tie with the separator listed first, so a longer separator
      // must be listed before one that is its beginning.
      if (next[k] != Str::npos && (best == Str::npos || next[k] < best)) {
        best = next[k];
        bestLen = separators[k].size();
      }
    }
    if (best == Str::npos) break;
    found = true;
    tokens.push_back(text.substr(pos, best - pos));
    pos = best + bestLen;
  }
  // The remainder is added even when it is empty, so "a;" split at ; gives a and an empty token,
  // whereas SplitOneT gives just a.
  tokens.push_back(found ? text.substr(pos) : text);
}

template <typename Str, typename Ch>
void JoinT(const std::vector<Str>& items, const Ch* separator, Str& out) {
  out.clear();
  for (size_t i = 0; i < items.size(); ++i) {
    // A null separator joins the items with nothing between them. Testing i keeps a separator from
    // appearing before the first item.
    if (i > 0 && separator) out += separator;
    out += items[i];
  }
}

// Splits into lines: CR LF, CR or LF end a line, a zero character ends the
// text. `emit` returns false to stop at once.
template <typename Ch, typename Emit>
void AppendLinesT(const Ch* text, int length, bool skipLastEmpty, Emit emit) {
  static const Ch kEmpty[1] = {0};
  // Null text is pointed at a lone zero character, so the loop ends at once even if length is
  // positive.
  if (!text) text = kEmpty;
  if (length < 0) length = 0;
  int pos = 0;
  bool endedWithBreak = false;
  while (pos < length && text[pos] != 0) {
    int end = pos;
    while (end < length && text[end] != 0 && text[end] != '\r' && text[end] != '\n') ++end;
    // The pointer leads into the caller's text and the line is not zero-terminated there; only the
    // count bounds it. Stopping here also skips the final empty line below.
    if (!emit(text + pos, end - pos)) return;
    endedWithBreak = false;
    if (end < length && (text[end] == '\r' || text[end] == '\n')) {
      endedWithBreak = true;
      // Steps over the CR so that the pair ends one line, not two. The length test comes first to
      // keep the look-ahead inside the text.
      if (text[end] == '\r' && end + 1 < length && text[end + 1] == '\n') ++end;
      pos = end + 1;
    } else {
      break;
    }
  }
  // The length is tested first, so nothing is read from a text of length 0.
  const bool empty = (length == 0 || text[0] == 0);
  // Empty lines in the middle have already been emitted; skipLastEmpty concerns only the one after
  // the last break. "a\r\n" gives a, and then an empty line if the flag is off. An empty text
  // likewise gives one empty line or none. The result of emit no longer matters here.
  if (!skipLastEmpty && (empty || endedWithBreak)) emit(text, 0);
}

}  // namespace

char tolowerCp1251(const char& c) { return LowerN(c); }

char toupperCp1251(const char& c) { return Maps().upper[static_cast<unsigned char>(c)]; }

namespace {

// Code points below this bound (Latin, Greek, Cyrillic) are mapped through
// direct tables built once from the sorted tables; the rest by binary search.
constexpr wchar_t kDirectBound = 0x500;

// The sorted arrays and their partner arrays must keep the same order, because the index found in
// one is used in the other. Characters not found map to themselves.
struct WideMaps {
  wchar_t lower[kDirectBound];
  wchar_t upper[kDirectBound];
  WideMaps() {
    for (wchar_t c = 0; c < kDirectBound; ++c) {
      const int i = FindWide(unicode_uppers, kUnicodeUpperCount, c);
      lower[c] = i >= 0 ? unicode_uppers_to_lowers[i] : c;
      const int j = FindWide(unicode_lowers, kUnicodeLowerCount, c);
      upper[c] = j >= 0 ? unicode_lowers_to_uppers[j] : c;
    }
  }
};

const WideMaps& WMaps() {
  static const WideMaps maps;
  return maps;
}

}  // namespace

wchar_t tolowerUnicode(const wchar_t& c) {
  // Where wchar_t is signed a value can be negative; the first test keeps it from indexing before
  // the map and sends it to the search.
  if (c >= 0 && c < kDirectBound) return WMaps().lower[c];
  const int i = FindWide(unicode_uppers, kUnicodeUpperCount, c);
  return i >= 0 ? unicode_uppers_to_lowers[i] : c;
}

wchar_t toupperUnicode(const wchar_t& c) {
  if (c >= 0 && c < kDirectBound) return WMaps().upper[c];
  const int i = FindWide(unicode_lowers, kUnicodeLowerCount, c);
  return i >= 0 ? unicode_lowers_to_uppers[i] : c;
}

// ---- Case mapping ----

void StringUtils::ToUpper(std::string& text) { ToUpper(&text[0], static_cast<int>(text.size())); }
// Maps in place; a length of zero or less changes nothing.
void StringUtils::ToUpper(char* bytes, int length) {
  for (int i = 0; i < length; ++i) bytes[i] = toupperCp1251(bytes[i]);
}
char StringUtils::ToUpper(char c) { return toupperCp1251(c); }
// Taking &text[0] is valid for an empty string too, and the count of 0 then leaves it alone.
void StringUtils::ToUpper(std::wstring& text) { ToUpper(&text[0], static_cast<int>(text.size())); }
void StringUtils::ToUpper(wchar_t* chars, int count) {
  for (int i = 0; i < count; ++i) chars[i] = toupperUnicode(chars[i]);
}
wchar_t StringUtils::ToUpper(wchar_t c) { return toupperUnicode(c); }

void StringUtils::ToLower(std::string& text) { ToLower(&text[0], static_cast<int>(text.size())); }
void StringUtils::ToLower(char* bytes, int length) {
  for (int i = 0; i < length; ++i) bytes[i] = tolowerCp1251(bytes[i]);
}
char StringUtils::ToLower(char c) { return tolowerCp1251(c); }
void StringUtils::ToLower(std::wstring& text) { ToLower(&text[0], static_cast<int>(text.size())); }
void StringUtils::ToLower(wchar_t* chars, int count) {
  for (int i = 0; i < count; ++i) chars[i] = tolowerUnicode(chars[i]);
}
wchar_t StringUtils::ToLower(wchar_t c) { return tolowerUnicode(c); }

bool StringUtils::IsAlphaCP1251(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  // 0xB5 is named here because it has no partner in either case table, so the lookups below would
  // miss it.
  if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == 0xB5) return true;
  return FindNarrow(cp1251_uppers, c) >= 0 || FindNarrow(cp1251_lowers, c) >= 0;
}

// ---- Equality and comparison ignoring case ----

bool StringUtils::EqualsNoCase(const char* a, const char* b) {
  // Null counts as the empty text, so null equals both null and "".
  if (!a) a = "";
  if (!b) b = "";
  for (;; ++a, ++b) {
    // Zero matches only zero, since no other byte maps to it. The loop therefore stops at the
    // shorter text's end and neither pointer runs past its terminator.
    if (!MatchN(*a, *b)) return false;
    if (*a == 0) return true;  // both ended together
  }
}
bool StringUtils::EqualsNoCase(const std::string& a, const std::string& b) {
  // Going through c_str() means the comparison ends at the first zero byte, even if the strings
  // hold more behind it.
  return EqualsNoCase(a.c_str(), b.c_str());
}
bool StringUtils::EqualsNoCase(const std::string& a, const char* b) { return EqualsNoCase(a.c_str(), b); }
bool StringUtils::EqualsNoCase(const char* a, const char* b, int length) {
  // Comparing no characters yields false here, whereas CompareNoCase with a count of 0 returns 0,
  // its value for equal.
  if (length <= 0) return false;
  if (!a) a = "";
  if (!b) b = "";
  for (int i = 0; i < length; ++i) {
    if (!MatchN(a[i], b[i])) return false;
    // Both texts ended before length was reached, so ab and AB are equal with a length of 5.
    if (a[i] == 0) return true;
  }
  return true;
}

namespace {

// Returns a negative, zero or positive value from the first pair that differs; only the sign is
// useful. A negative limit means no limit, so counts from callers must be checked before they get
// here.
int CompareNarrow(const char* a, const char* b, long limit) {
  if (!a) a = "";
  if (!b) b = "";
  for (long i = 0; limit < 0 || i < limit; ++i) {
    const char x = a[i], y = b[i];
    if (MatchN(x, y)) {
      if (x == 0) return 0;
      continue;
    }
    // Bytes count as signed here as well. When a ends first, a following 'b' gives -98, but a
    // following 0xE0 (-32) gives +32, so the shorter text then sorts after the longer one. That
    // agrees with the line below, where bytes from 0x80 up sort before ASCII.
    if (x == 0) return -static_cast<signed char>(y);
    return static_cast<signed char>(LowerN(x)) - static_cast<signed char>(LowerN(y));
  }
  return 0;
}

// Wide counterpart of CompareNarrow, ordering by the lower-case character values: a against B
// gives 97 - 98 = -1.
int CompareWide(const wchar_t* a, const wchar_t* b, long limit) {
  if (!a) a = L"";
  if (!b) b = L"";
  for (long i = 0; limit < 0 || i < limit; ++i) {
    const wchar_t x = a[i], y = b[i];
    if (MatchW(x, y)) {
      if (x == 0) return 0;
      continue;
    }
    if (x == 0) return -static_cast<int>(y);
    return static_cast<int>(tolowerUnicode(x)) - static_cast<int>(tolowerUnicode(y));
  }
  return 0;
}

}  // namespace

int StringUtils::CompareNoCase(const char* a, const char* b) { return CompareNarrow(a, b, -1); }
int StringUtils::CompareNoCase(const std::string& a, const std::string& b) {
  return CompareNarrow(a.c_str(), b.c_str(), -1);
}
int StringUtils::CompareNoCase(const std::string& a, const char* b) { return CompareNarrow(a.c_str(), b, -1); }
int StringUtils::CompareNoCase(const char* a, const char* b, int count) {
  // A count of zero or less is answered here, because CompareNarrow would take a negative one as
  // no limit.
  return count <= 0 ? 0 : CompareNarrow(a, b, count);
}
int StringUtils::CompareNoCase(const wchar_t* a, const wchar_t* b) { return CompareWide(a, b, -1); }
int StringUtils::CompareNoCase(const std::wstring& a, const std::wstring& b) {
  return CompareWide(a.c_str(), b.c_str(), -1);
}
int StringUtils::CompareNoCase(const wchar_t* a, const wchar_t* b, int count) {
  return count <= 0 ? 0 : CompareWide(a, b, count);
}

// ---- Prefixes and suffixes ----

namespace {
// The match rules handed to StartsWithT and EndsWithT: exact or ignoring case, for each width.
const auto kExactN = [](char a, char b) { return a == b; };
const auto kExactW = [](wchar_t a, wchar_t b) { return a == b; };
const auto kNoCaseN = [](char a, char b) { return MatchN(a, b); };
const auto kNoCaseW = [](wchar_t a, wchar_t b) { return MatchW(a, b); };
const char* Safe(const char* s) { return s ? s : ""; }
const wchar_t* Safe(const wchar_t* s) { return s ? s : L""; }
}  // namespace

// Strings are compared by their size(), so zero characters inside them take part. The pointer
// overloads measure up to the first zero.
bool StringUtils::StartsWith(const std::string& t, const std::string& p) {
  return StartsWithT(t.data(), t.size(), p.data(), p.size(), kExactN);
}
bool StringUtils::StartsWith(const std::wstring& t, const std::wstring& p) {
  return StartsWithT(t.data(), t.size(), p.data(), p.size(), kExactW);
}
bool StringUtils::StartsWith(const char* t, const char* p) {
  // Null becomes the empty text before Length reads it, so a null prefix matches every text.
  t = Safe(t); p = Safe(p);
  return StartsWithT(t, Length(t), p, Length(p), kExactN);
}
bool StringUtils::StartsWith(const wchar_t* t, const wchar_t* p) {
  t = Safe(t); p = Safe(p);
  return StartsWithT(t, Length(t), p, Length(p), kExactW);
}
bool StringUtils::StartsWith(const std::string& t, const char* p) {
  p = Safe(p);
  return StartsWithT(t.data(), t.size(), p, Length(p), kExactN);
}
bool StringUtils::StartsWith(const std::wstring& t, const wchar_t* p) {
  p = Safe(p);
  return StartsWithT(t.data(), t.size(), p, Length(p), kExactW);
}

bool StringUtils::StartsWithNoCase(const std::string& t, const std::string& p) {
  return StartsWithT(t.data(), t.size(), p.data(), p.size(), kNoCaseN);
}
bool StringUtils::StartsWithNoCase(const std::wstring& t, const std::wstring& p) {
  return StartsWithT(t.data(), t.size(), p.data(), p.size(), kNoCaseW);
}
bool StringUtils::StartsWithNoCase(const char* t, const char* p) {
  t = Safe(t); p = Safe(p);
  return StartsWithT(t, Length(t), p, Length(p), kNoCaseN);
}
bool StringUtils::StartsWithNoCase(const wchar_t* t, const wchar_t* p) {
  t = Safe(t); p = Safe(p);
  return StartsWithT(t, Length(t), p, Length(p), kNoCaseW);
}
bool StringUtils::StartsWithNoCase(const std::string& t, const char* p) {
  p = Safe(p);
  return StartsWithT(t.data(), t.size(), p, Length(p), kNoCaseN);
}
bool StringUtils::StartsWithNoCase(const std::wstring& t, const wchar_t* p) {
  p = Safe(p);
  return StartsWithT(t.data(), t.size(), p, Length(p), kNoCaseW);
}

bool StringUtils::EndsWith(const std::string& t, const std::string& s) {
  return EndsWithT(t.data(), t.size(), s.data(), s.size(), kExactN);
}
bool StringUtils::EndsWith(const std::string& t, const char* s) {
  s = Safe(s);
  return EndsWithT(t.data(), t.size(), s, Length(s), kExactN);
}
bool StringUtils::EndsWith(const std::wstring& t, const std::wstring& s) {
  return EndsWithT(t.data(), t.size(), s.data(), s.size(), kExactW);
}
bool StringUtils::EndsWith(const std::wstring& t, const wchar_t* s) {
  s = Safe(s);
  return EndsWithT(t.data(), t.size(), s, Length(s), kExactW);
}

bool StringUtils::EndsWithNoCase(const std::string& t, const std::string& s) {
  return EndsWithT(t.data(), t.size(), s.data(), s.size(), kNoCaseN);
}
bool StringUtils::EndsWithNoCase(const std::string& t, const char* s) {
  s = Safe(s);
  return EndsWithT(t.data(), t.size(), s, Length(s), kNoCaseN);
}
bool StringUtils::EndsWithNoCase(const std::wstring& t, const std::wstring& s) {
  return EndsWithT(t.data(), t.size(), s.data(), s.size(), kNoCaseW);
}
bool StringUtils::EndsWithNoCase(const std::wstring& t, const wchar_t* s) {
  s = Safe(s);
  return EndsWithT(t.data(), t.size(), s, Length(s), kNoCaseW);
}

// ---- Trimming ----

std::string& StringUtils::TrimLeft(std::string& t) { return TrimLeftT<std::string, char>(t, nullptr); }
std::string& StringUtils::TrimLeft(std::string& t, const char* set) { return TrimLeftT(t, set); }
// The template arguments are spelled out because the character type cannot be deduced from
// nullptr.
std::wstring& StringUtils::TrimLeft(std::wstring& t) { return TrimLeftT<std::wstring, wchar_t>(t, nullptr); }
std::wstring& StringUtils::TrimLeft(std::wstring& t, const wchar_t* set) { return TrimLeftT(t, set); }
std::string& StringUtils::TrimRight(std::string& t) { return TrimRightT<std::string, char>(t, nullptr); }
std::string& StringUtils::TrimRight(std::string& t, const char* set) { return TrimRightT(t, set); }
std::wstring& StringUtils::TrimRight(std::wstring& t) { return TrimRightT<std::wstring, wchar_t>(t, nullptr); }
std::wstring& StringUtils::TrimRight(std::wstring& t, const wchar_t* set) { return TrimRightT(t, set); }
std::string& StringUtils::Trim(std::string& t) { return TrimRight(TrimLeft(t)); }
// The set is a list of single characters, not a substring, and only the two ends are trimmed:
// xxaxbx with x gives axb. The text is changed in place and returned by reference.
std::string& StringUtils::Trim(std::string& t, const char* set) { return TrimRight(TrimLeft(t, set), set); }
std::wstring& StringUtils::Trim(std::wstring& t) { return TrimRight(TrimLeft(t)); }
std::wstring& StringUtils::Trim(std::wstring& t, const wchar_t* set) { return TrimRight(TrimLeft(t, set), set); }

// ---- Replacing ----

int StringUtils::Replace(std::string& t, char from, char to) { return ReplaceCharT(t, from, to); }
int StringUtils::Replace(std::wstring& t, wchar_t from, wchar_t to) { return ReplaceCharT(t, from, to); }
int StringUtils::Replace(std::string& t, const char* p, const char* r) {
  // A null pattern becomes empty and replaces nothing; a null replacement deletes each occurrence
  // found.
  return ReplaceT(t, std::string(Safe(p)), std::string(Safe(r)));
}
int StringUtils::Replace(std::string& t, const std::string& p, const std::string& r) { return ReplaceT(t, p, r); }
int StringUtils::Replace(std::wstring& t, const wchar_t* p, const wchar_t* r) {
  return ReplaceT(t, std::wstring(Safe(p)), std::wstring(Safe(r)));
}
int StringUtils::Replace(std::wstring& t, const std::wstring& p, const std::wstring& r) { return ReplaceT(t, p, r); }

// Unlike Replace, this looks again at what an insertion produced. With aa -> a, aaaa ends as a
// after 3 replacements, while Replace leaves aa after 2.
int StringUtils::ReplaceAll(std::string& t, const char* p, const char* r) {
  return ReplaceAllT(t, std::string(Safe(p)), std::string(Safe(r)));
}
int StringUtils::ReplaceAll(std::string& t, const std::string& p, const std::string& r) {
  return ReplaceAllT(t, p, r);
}
int StringUtils::ReplaceAll(std::wstring& t, const wchar_t* p, const wchar_t* r) {
  return ReplaceAllT(t, std::wstring(Safe(p)), std::wstring(Safe(r)));
}
int StringUtils::ReplaceAll(std::wstring& t, const std::wstring& p, const std::wstring& r) {
  return ReplaceAllT(t, p, r);
}

// ---- Splitting and joining ----

void StringUtils::Split(const std::string& text, const std::string& sep, std::vector<std::string>& tokens,
                        int limit) {
  SplitOneT(text, sep, tokens, limit);
}
void StringUtils::Split(const std::wstring& text, const std::wstring& sep, std::vector<std::wstring>& tokens,
                        int limit) {
  SplitOneT(text, sep, tokens, limit);
}
void StringUtils::Split(const std::string& text, const std::vector<std::string>& seps,
                        std::vector<std::string>& tokens) {
  // Adds to the tokens already present, unlike the overloads that take a single separator.
  SplitManyT(text, seps, tokens);
}
void StringUtils::Split(const std::wstring& text, const std::vector<std::wstring>& seps,
                        std::vector<std::wstring>& tokens) {
  SplitManyT(text, seps, tokens);
}

void StringUtils::SplitLines(const std::string& text, std::vector<std::string>& lines) {
  // CR LF must stay ahead of CR: both start at the same position and the tie goes to the first
  // listed. With CR first, "a\r\nb" would gain an empty line in the middle.
  static const std::vector<std::string> kBreaks = {"\r\n", "\r", "\n"};
  // A break at the end leaves a final empty line and zero characters are ordinary text here;
  // AppendList drops that line by default and stops at a zero.
  SplitManyT(text, kBreaks, lines);
}
void StringUtils::SplitLines(const std::wstring& text, std::vector<std::wstring>& lines) {
  static const std::vector<std::wstring> kBreaks = {L"\r\n", L"\r", L"\n"};
  SplitManyT(text, kBreaks, lines);
}

void StringUtils::Join(const std::vector<std::string>& items, const char* sep, std::string& out) {
  JoinT(items, sep, out);
}
void StringUtils::Join(const std::vector<std::wstring>& items, const wchar_t* sep, std::wstring& out) {
  JoinT(items, sep, out);
}

void StringUtils::AppendList(const char* text, int length, std::vector<std::string>& lines, bool skip) {
  AppendLinesT(text, length, skip, [&](const char* p, int n) {
    lines.emplace_back(p, static_cast<size_t>(n));
    return true;
  });
}
void StringUtils::AppendList(const char* text, int length, std::vector<std::string>& lines) {
  // True leaves out the empty line after a final break, and adds nothing for an empty text.
  AppendList(text, length, lines, true);
}
void StringUtils::AppendList(const std::string& text, std::vector<std::string>& lines, bool skip) {
  AppendList(text.c_str(), static_cast<int>(text.size()), lines, skip);
}
void StringUtils::AppendList(const std::string& text, std::vector<std::string>& lines) {
  AppendList(text, lines, true);
}
void StringUtils::AppendList(const char* text, int length, const LineCallback& callback, bool skip) {
  // The callback gets a pointer and a count, with no terminator after the line, and returns false
  // to stop early.
  AppendLinesT(text, length, skip, [&](const char* p, int n) { return callback(p, n); });
}
void StringUtils::AppendList(const wchar_t* text, int length, std::vector<std::wstring>& lines, bool skip) {
  AppendLinesT(text, length, skip, [&](const wchar_t* p, int n) {
    lines.emplace_back(p, static_cast<size_t>(n));
    return true;
  });
}
void StringUtils::AppendList(const wchar_t* text, int length, std::vector<std::wstring>& lines) {
  AppendList(text, length, lines, true);
}
void StringUtils::AppendList(const std::wstring& text, std::vector<std::wstring>& lines, bool skip) {
  AppendList(text.c_str(), static_cast<int>(text.size()), lines, skip);
}
void StringUtils::AppendList(const std::wstring& text, std::vector<std::wstring>& lines) {
  AppendList(text, lines, true);
}
void StringUtils::AppendList(const wchar_t* text, int length, const WLineCallback& callback, bool skip) {
  AppendLinesT(text, length, skip, [&](const wchar_t* p, int n) { return callback(p, n); });
}

// Copies exactly length bytes, zeros included, and adds a terminator. The caller owns the result
// and releases it with free(). A length of 0 gives an empty text, while null bytes, a negative
// length or failed memory give null.
char* StringUtils::Duplicate(const char* bytes, int length) {
  if (!bytes || length < 0) return nullptr;
  // Widened before adding 1, so the largest int length does not overflow.
  char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, bytes, static_cast<size_t>(length));
  copy[length] = 0;
  return copy;
}

}  // namespace utils
