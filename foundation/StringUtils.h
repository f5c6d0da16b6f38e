// Narrow (byte) and wide (code point) string helpers: case mapping,
// case-insensitive comparison, prefix/suffix tests, trimming, replacing,
// splitting and joining.
//
// Narrow case mapping treats every byte as a Windows-1251 character; it knows
// nothing of UTF-8 (UTF-8 text is upper-cased by backup::Utf8UpperCase).
// Wide case mapping follows the simple case mapping of Unicode 5.1.0 for the
// Basic Multilingual Plane.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace utils {

// ---- Case tables ------------------------------------------------------------
// Sorted ascending by the first column so that a lookup is a binary search.
// cp1251_uppers[i] = {upper byte, its lower partner};
// cp1251_lowers[i] = {lower byte, its upper partner}.
constexpr int kCp1251CaseCount = 47;
extern const unsigned char cp1251_uppers[kCp1251CaseCount][2];
extern const unsigned char cp1251_lowers[kCp1251CaseCount][2];

// unicode_uppers (ascending) with unicode_uppers_to_lowers at the same index;
// unicode_lowers (ascending) with unicode_lowers_to_uppers at the same index.
constexpr int kUnicodeUpperCount = 913;
constexpr int kUnicodeLowerCount = 946;
extern const wchar_t unicode_uppers[kUnicodeUpperCount];
extern const wchar_t unicode_uppers_to_lowers[kUnicodeUpperCount];
extern const wchar_t unicode_lowers[kUnicodeLowerCount];
extern const wchar_t unicode_lowers_to_uppers[kUnicodeLowerCount];

// ---- Character case ---------------------------------------------------------
// Narrow: a CP1251 letter goes to its partner; other bytes below 0x80 follow
// the ASCII rule; everything else is returned unchanged.
char tolowerCp1251(const char& c);
char toupperCp1251(const char& c);
// Wide: the partner from the Unicode tables, else the code point itself.
wchar_t tolowerUnicode(const wchar_t& c);
wchar_t toupperUnicode(const wchar_t& c);
// Three-way comparators (-1, 0, 1) of the table searches: bytes compare as
// signed values, code points as integers.
int compareChar(const char& a, const char& b);
int compareWchar(const wchar_t& a, const wchar_t& b);

class StringUtils {
 public:
  // ---- Case mapping (in place, or one character) ----
  static void ToUpper(std::string& text);
  static void ToUpper(char* bytes, int length);
  static char ToUpper(char c);
  static void ToUpper(std::wstring& text);
  static void ToUpper(wchar_t* chars, int count);
  static wchar_t ToUpper(wchar_t c);

  static void ToLower(std::string& text);
  static void ToLower(char* bytes, int length);
  static char ToLower(char c);
  static void ToLower(std::wstring& text);
  static void ToLower(wchar_t* chars, int count);
  static wchar_t ToLower(wchar_t c);

  // ASCII letters, the CP1251 letters of the case tables and 0xB5 (micro).
  static bool IsAlphaCP1251(char c);

  // ---- Case-insensitive equality (narrow, CP1251 letters) ----
  // Equal up to the common end; the end of a text matches only an end.
  static bool EqualsNoCase(const char* a, const char* b);
  static bool EqualsNoCase(const std::string& a, const std::string& b);
  static bool EqualsNoCase(const std::string& a, const char* b);
  // At most length bytes; a common zero byte stops with true; length 0 -> false.
  static bool EqualsNoCase(const char* a, const char* b, int length);

  // ---- Case-insensitive three-way comparison ----
  // 0 when equal ignoring case; when a ended first, minus b's character;
  // otherwise lower(a[i]) - lower(b[i]). Narrow characters are signed bytes.
  static int CompareNoCase(const char* a, const char* b);
  static int CompareNoCase(const std::string& a, const std::string& b);
  static int CompareNoCase(const std::string& a, const char* b);
  static int CompareNoCase(const char* a, const char* b, int count);
  static int CompareNoCase(const wchar_t* a, const wchar_t* b);
  static int CompareNoCase(const std::wstring& a, const std::wstring& b);
  static int CompareNoCase(const wchar_t* a, const wchar_t* b, int count);

  // ---- Prefixes and suffixes (an empty prefix/suffix always matches) ----
  static bool StartsWith(const std::string& text, const std::string& prefix);
  static bool StartsWith(const std::wstring& text, const std::wstring& prefix);
  static bool StartsWith(const char* text, const char* prefix);
  static bool StartsWith(const wchar_t* text, const wchar_t* prefix);
  static bool StartsWith(const std::string& text, const char* prefix);
  static bool StartsWith(const std::wstring& text, const wchar_t* prefix);

  static bool StartsWithNoCase(const std::string& text, const std::string& prefix);
  static bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix);
  static bool StartsWithNoCase(const char* text, const char* prefix);
  static bool StartsWithNoCase(const wchar_t* text, const wchar_t* prefix);
  static bool StartsWithNoCase(const std::string& text, const char* prefix);
  static bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix);

  static bool EndsWith(const std::string& text, const std::string& suffix);
  static bool EndsWith(const std::string& text, const char* suffix);
  static bool EndsWith(const std::wstring& text, const std::wstring& suffix);
  static bool EndsWith(const std::wstring& text, const wchar_t* suffix);

  static bool EndsWithNoCase(const std::string& text, const std::string& suffix);
  static bool EndsWithNoCase(const std::string& text, const char* suffix);
  static bool EndsWithNoCase(const std::wstring& text, const std::wstring& suffix);
  static bool EndsWithNoCase(const std::wstring& text, const wchar_t* suffix);

  // ---- Trimming (in place; returns the string) ----
  // Without a set, white space is space, tab, LF, VT, FF and CR.
  static std::string& TrimLeft(std::string& text);
  static std::string& TrimLeft(std::string& text, const char* set);
  static std::wstring& TrimLeft(std::wstring& text);
  static std::wstring& TrimLeft(std::wstring& text, const wchar_t* set);
  static std::string& TrimRight(std::string& text);
  static std::string& TrimRight(std::string& text, const char* set);
  static std::wstring& TrimRight(std::wstring& text);
  static std::wstring& TrimRight(std::wstring& text, const wchar_t* set);
  static std::string& Trim(std::string& text);
  static std::string& Trim(std::string& text, const char* set);
  static std::wstring& Trim(std::wstring& text);
  static std::wstring& Trim(std::wstring& text, const wchar_t* set);

  // ---- Replacing (in place; return the number of replacements) ----
  static int Replace(std::string& text, char from, char to);
  static int Replace(std::wstring& text, wchar_t from, wchar_t to);
  // One left-to-right pass that never looks into inserted text.
  static int Replace(std::string& text, const char* pattern, const char* replacement);
  static int Replace(std::string& text, const std::string& pattern, const std::string& replacement);
  static int Replace(std::wstring& text, const wchar_t* pattern, const wchar_t* replacement);
  static int Replace(std::wstring& text, const std::wstring& pattern, const std::wstring& replacement);
  // Restarts from the beginning after every replacement, so occurrences made
  // by a replacement are replaced too. A replacement that contains the
  // pattern would never finish: such a call makes one pass like Replace. A
  // longer replacement that keeps forming new occurrences with the text
  // around it stops after as many replacements as the text had characters.
  static int ReplaceAll(std::string& text, const char* pattern, const char* replacement);
  static int ReplaceAll(std::string& text, const std::string& pattern, const std::string& replacement);
  static int ReplaceAll(std::wstring& text, const wchar_t* pattern, const wchar_t* replacement);
  static int ReplaceAll(std::wstring& text, const std::wstring& pattern, const std::wstring& replacement);

  // ---- Splitting and joining ----
  // Empties `tokens`, then fills it with the tokens between occurrences of
  // `separator`. limit N > 0: at most N tokens, the last holding the rest.
  // limit 0: no limit. A separator at the very end adds no empty token.
  static void Split(const std::string& text, const std::string& separator,
                    std::vector<std::string>& tokens, int limit);
  static void Split(const std::wstring& text, const std::wstring& separator,
                    std::vector<std::wstring>& tokens, int limit);
  // Appends the tokens between the earliest occurrences of any separator (at
  // equal positions the one listed first wins); a trailing empty token is kept.
  static void Split(const std::string& text, const std::vector<std::string>& separators,
                    std::vector<std::string>& tokens);
  static void Split(const std::wstring& text, const std::vector<std::wstring>& separators,
                    std::vector<std::wstring>& tokens);
  // Split by CR LF, CR and LF (appends).
  static void SplitLines(const std::string& text, std::vector<std::string>& lines);
  static void SplitLines(const std::wstring& text, std::vector<std::wstring>& lines);

  static void Join(const std::vector<std::string>& items, const char* separator, std::string& out);
  static void Join(const std::vector<std::wstring>& items, const wchar_t* separator, std::wstring& out);

  // Appends the lines of a text: CR LF, a lone CR and a lone LF each end a
  // line, a zero byte ends the text. With `skipLastEmpty` true a final line
  // break adds no empty line and an empty text adds nothing; with it false a
  // final line break adds one empty line and an empty text one empty line.
  // The forms without the flag behave as with it true.
  using LineCallback = std::function<bool(const char* line, int length)>;
  using WLineCallback = std::function<bool(const wchar_t* line, int length)>;
  static void AppendList(const char* text, int length, std::vector<std::string>& lines, bool skipLastEmpty);
  static void AppendList(const char* text, int length, std::vector<std::string>& lines);
  static void AppendList(const std::string& text, std::vector<std::string>& lines, bool skipLastEmpty);
  static void AppendList(const std::string& text, std::vector<std::string>& lines);
  // The callback receives each line and returns false to stop at once.
  static void AppendList(const char* text, int length, const LineCallback& callback, bool skipLastEmpty);
  static void AppendList(const wchar_t* text, int length, std::vector<std::wstring>& lines, bool skipLastEmpty);
  static void AppendList(const wchar_t* text, int length, std::vector<std::wstring>& lines);
  static void AppendList(const std::wstring& text, std::vector<std::wstring>& lines, bool skipLastEmpty);
  static void AppendList(const std::wstring& text, std::vector<std::wstring>& lines);
  static void AppendList(const wchar_t* text, int length, const WLineCallback& callback, bool skipLastEmpty);

  // A malloc'd copy of `length` bytes plus a zero byte (caller frees with
  // free); null for a null text or a failed allocation.
  static char* Duplicate(const char* bytes, int length);
};

}  // namespace utils
