// UNIFOR members that serve formats with things beside the record: main-ini
// values ("I"), the counter ("S"), transliteration ("T"), initials (","),
// and the "++" group.

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "IniFile.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "Utf8.h"
#include "app_context.h"
#include "TextHelpers.h"
#include "words.h"
#include "word_chars.h"
#include "Lists.h"
#include "space.h"
#include "unifor_members.h"
#include "unifor_record_util.h"

namespace fmt_64 {
namespace unifor {

namespace {

// Answers formats from state beside the plain argument: ini values and a counter held in the
// application context, the fields of a record, the alphabet table of the space, and text
// conversions. The dispatcher calls the exported members with the code characters still in the
// argument, and the "++" member picks a helper by the third character. Text is widened wherever
// single characters matter and turned back to UTF-8 before SetOut. The counter outlives a call, so
// its result depends on the calls made before it.
constexpr int kGuidTag = 2147483647;
constexpr int kInternalResourceTag = 953;
constexpr size_t kMaxInitials = 64;

// Field value of "++0": each "^" becomes a blank and its code goes.
std::string WithoutMarks(const std::string& value) {
  // Turns "^aTitle^bMore" into " Title More". The step over the code moves by a whole UTF-8
  // character, because moving by one byte could leave half a character in the output.
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size();) {
    if (value[i] != '^') {
      out += value[i++];
      continue;
    }
    out += ' ';
    i = utils::utf8::NextChar(value, i + 1);  // past the code, a character of any length
  }
  return out;
}

void PlusPlusZero(TKavroSpace* space, int shelf, const char* text, char*& out, int& outCap) {
  // Collects the tags to leave out from a comma-separated list such as "700,71". A character that
  // is neither a digit nor a comma discards the number being read.
  std::set<int> skip;
  long long number = 0;
  bool building = false;
  for (const char* p = text; *p; ++p) {
    if (*p >= '0' && *p <= '9') {
      // The value is capped at the largest int, so a long run of digits cannot overflow and the
      // casts below stay in range.
      number = std::min<long long>(number * 10 + (*p - '0'), 0x7FFFFFFF);
      building = true;
    } else if (*p == ',') {
      skip.insert(building ? static_cast<int>(number) : 0);
      number = 0;
      building = false;
    } else {
      number = 0;
      building = false;
    }
  }
  // The last number has no comma after it and is added here.
  if (number > 0) skip.insert(static_cast<int>(number));
  std::string result;
  const int count = FieldCount(space, shelf);
  for (int i = 1; i <= count; ++i) {
    int tag = 0;
    const std::string value = RawField(space, shelf, i, &tag);
    // The two constant tags are left out whatever the list says. Each field that remains ends with
    // a carriage return, the last one included.
    if (skip.count(tag) || tag == kInternalResourceTag || tag == kGuidTag) continue;
    result += WithoutMarks(value) + "\r";
  }
  SetOut(out, outCap, result);
}

void PlusPlusOne(const char* text, char*& out, int& outCap) {
  std::wstring wide;
  utils::TextUtil::ReadUTF8(text, static_cast<int>(std::strlen(text)), wide);
  std::string result;
  result.reserve(wide.size() * 6);
  char buffer[16];
  for (wchar_t c : wide) {
    std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
    result += buffer;
  }
  SetOut(out, outCap, result);
}

void PlusPlusA(const char* text, char*& out, int& outCap) {
  std::wstring original;
  utils::TextUtil::ReadUTF8(text, static_cast<int>(std::strlen(text)), original);
  std::wstring upper = original;
  utils::StringUtils::ToUpper(upper);
  // Script is told by the CP1251 byte of the upper-case form: ASCII letters lie below 0x80 and
  // Cyrillic ones above. A run counts only letters on the same side as its first.
  auto cyrillic = [&](size_t i) {
    return static_cast<unsigned char>(utils::TextUtil::WideCharToCP1251(upper[i])) >= 0x80;
  };
  // Letters as a UTF-8 locale classes them, whatever locale the host runs
  // under: Cyrillic text must find its starts too.
  auto letter = [](wchar_t c) { return backup::IsWordLetter(c); };
  const size_t n = original.size();
  for (size_t start = 0; start < n; ++start) {
    const wchar_t c = original[start];
    // A start must be a letter that upper-casing leaves unchanged, so lower-case letters are
    // passed over.
    if (!letter(c) || utils::StringUtils::ToUpper(c) != c) continue;
    int counted = 1;
    bool previousBlank = false;
    // Looks for four letters of one script, allowing single blanks between them; two blanks in a
    // row or any other character end the attempt. In "12 Ab Cdef" the start is "A", the count
    // reaches four at "d", and the output is "Ab Cdef", the text from the start to its very end.
    for (size_t k = start + 1; k < n && counted < 4; ++k) {
      if (letter(original[k]) && cyrillic(k) == cyrillic(start)) {
        ++counted;
        previousBlank = false;
      } else if (original[k] == L' ' && !previousBlank) {
        previousBlank = true;
      } else {
        break;
      }
    }
    if (counted == 4) {
      std::string result;
      utils::TextUtil::ConvertToUTF8(original.substr(start), result);
      SetOut(out, outCap, result);
      return;
    }
  }
}

}  // namespace

void UNIFOR_I(TKavroSpace* space, const char* arg, char*& out, int& outCap) {
  const app::KavroAppContext* a = space ? space->app : nullptr;
  if (!a || !a->mainIni) return;
  const std::string text(arg + 1);
  const size_t first = text.find(',');
  // The argument reads "section,key,default". Only the first two commas split it, so the default
  // may contain commas. With no comma at all the three parts stay empty.
  const size_t second = first == std::string::npos ? first : text.find(',', first + 1);
  std::string section, key, def;
  if (first != std::string::npos) {
    section = text.substr(0, first);
    key = text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (second != std::string::npos) def = text.substr(second + 1);
  }
  const std::string value = a->mainIni->Get(section, key, def);
  std::string shown;
  // A leading "!" marks a value to be shown without conversion, and the mark itself is removed;
  // other values go from ANSI to UTF-8.
  if (!value.empty() && value[0] == '!') {
    shown = value.substr(1);
  } else {
    backup::AnsiToUtf8(value.data(), static_cast<int>(value.size()), shown);
  }
  // A secret (a password, a key) is never shown, whatever the format asks.
  SetOut(out, outCap, utils::IniFile::MaskedValue(key, shown));
}

void UNIFOR_S(TKavroSpace* space, char* arg, int argCap, char*& out, int& outCap) {
  if (!space || !space->app) return;
  backup::Translate(arg + 1, argCap - 1, nullptr);
  const std::string text(arg + 1);
  // A reference into the application context, so changes made here last beyond the call and are
  // seen through every space that shares the context.
  int32_t& counter = space->app->uniforCounter;
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // Without leading digits the only request answered is "A", which shows the counter and leaves it
  // as it is.
  if (digits == 0) {
    if (!text.empty() && text[0] == 'A') SetOut(out, outCap, std::to_string(counter));
    return;
  }
  bool haveResult = false;
  std::string result;
  // Performs one item: "0" resets, "A" and "X" record the counter as it stands at that moment, and
  // other items are added to it. The sum is formed unsigned so that it wraps instead of
  // overflowing.
  auto apply = [&](const std::string& item) {
    if (item == "0") {
      counter = 0;
    } else if (item == "A") {
      result = std::to_string(counter);
      haveResult = true;
    } else if (item == "X") {
      // The range test keeps the index inside 1 to 15; outside it the result is empty.
      result = counter >= 1 && counter <= 15 ? rim[counter] : "";
      haveResult = true;
    } else {
      const int add = utils::TextUtil::Int32ParseFast(item.c_str(), static_cast<int>(item.size()), 0);
      counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + static_cast<uint32_t>(add));
    }
  };
  // The leading digits form one item, and each later character is an item by itself. With the
  // counter at 2, "5A3" adds 5, records "7", then adds 3, so it shows "7" and leaves 10. Without
  // "A" or "X" the call counts silently.
  apply(text.substr(0, digits));
  for (size_t i = digits; i < text.size(); ++i) apply(std::string(1, text[i]));
  if (haveResult) SetOut(out, outCap, result);
}

void UNIFOR_T(char* arg, char*& out, int& outCap) {
  std::string ansi;
  backup::Utf8ToAnsi(arg, static_cast<int>(std::strlen(arg)), ansi);
  // The argument buffer itself is overwritten, so after this call it holds the ANSI text.
  std::memcpy(arg, ansi.c_str(), ansi.size() + 1);  // never longer than the UTF-8 text
  if (ansi.size() <= 2) return;
  std::string result;
  // The output starts at the third byte; the code and the character after it are not
  // transliterated.
  for (size_t i = 2; i < ansi.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(ansi[i]);
    // Codes C0 to DF and E0 to FF share one table of 32 entries: 0xC6 and 0xE6 both use entry 6,
    // and the first also gets its first Latin letter raised. Double quotes are dropped and other
    // bytes pass through.
    if (c >= 0xC0 && c <= 0xDF) {
      std::string latin = trtab0[c - 0xC0];
      latin[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(latin[0])));
      result += latin;
    } else if (c >= 0xE0) {
      result += trtab0[c - 0xE0];
    } else if (c != '"') {
      result += static_cast<char>(c);
    }
  }
  std::string utf8;
  backup::AnsiToUtf8(result.data(), static_cast<int>(result.size()), utf8);
  SetOut(out, outCap, utf8);
}

int svertka(TKavroSpace* space, int shelf, const char* arg, char*& out, int& outCap) {
  if (!space) return 0;
  // The dispatcher tries the remote service first for a client space, so this is reached when none
  // is installed.
  if (app::IsClientSpace(space)) return NotAvailable(space, shelf, ",", arg);
  kavro_01::TStringList words;
  const kavro_01::TStringList noStopWords;
  backup::StringToWords_new2(arg + 1, nullptr, &noStopWords, &words, space->alphaTab, false, false);
  std::wstring initials;
  // Takes the first character of each word, up to 64: the words "war", "and", "peace" give "wap".
  // Widening the word first keeps a multi-byte initial whole.
  for (int i = 0; i < words.GetCount() && initials.size() < kMaxInitials; ++i) {
    const char* w = words.Get(i) ? words.Get(i) : "";
    std::wstring wide;
    utils::TextUtil::ReadUTF8(w, static_cast<int>(std::strlen(w)), wide);
    if (!wide.empty()) initials += wide[0];
  }
  std::string result;
  utils::TextUtil::ConvertToUTF8(initials, result);
  SetOut(out, outCap, result);
  return 0;
}

int UNIFOR_PLUS_PLUS(TKavroSpace* space, int shelf, const char* arg, char*& out, int& outCap) {
  const char sub = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[2])));
  // When nothing follows "++", the pointer stays on the terminator instead of moving past it.
  const char* text = sub ? arg + 3 : arg + 2;
  switch (sub) {
    case '0': PlusPlusZero(space, shelf, text, out, outCap); return 0;
    case '1': PlusPlusOne(text, out, outCap); return 0;
    case 'A': PlusPlusA(text, out, outCap); return 0;
    case 'B': return Special01(space, shelf, text);
    case 'C':  // the persistent counter lives in a counter database of the UNIFOR services
      return NotAvailable(space, shelf, "++C", arg);
    default:
      return 0;
  }
}

}  // namespace unifor
}  // namespace fmt_64
