// The '+9' sub-codes that work on their argument (and, for 'G', '9' and 'Z',
// on the space's tables, the global variables and the record): trimming,
// the repeat index, lengths, substrings and case in characters, character
// and byte replacement, global variables, size texts, characters by code,
// words, delimiters, case-insensitive replacement and search, Roman
// numerals, number lines, the engine variant and fields by position.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "TextHelpers.h"
#include "words.h"
#include "formatter.h"
#include "Lists.h"
#include "fields.h"
#include "space.h"
#include "service_members.h"
#include "unifor_members.h"

namespace fmt_64::unifor {

namespace {

// Lines '+9T' writes at most.
constexpr int64_t kMaxNumberLines = 100000;

std::wstring Wide(std::string_view text) {
  std::wstring wide;
  utils::TextUtil::ReadUTF8(text.data(), static_cast<int>(text.size()), false, wide);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  std::string text;
  utils::TextUtil::ConvertToUTF8(wide, text);
  return text;
}

std::wstring UpperWide(std::string_view text) {
  std::wstring wide = Wide(text);
  utils::StringUtils::ToUpper(wide);
  return wide;
}

int ParseFast(std::string_view text, int fallback) {
  return utils::TextUtil::Int32ParseFast(text.data(), static_cast<int>(text.size()), fallback);
}

std::string LongDoubleText(long double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%Lf", value);
  return buffer;
}

// '6': "direction[*offset][.length]#text", counted in characters; direction
// "0" from the start, any other from the end.
std::string Substring(const std::string& rest) {
  const size_t hash = rest.find('#');
  if (hash == std::string::npos) return rest.empty() ? "" : rest.substr(1);
  if (hash + 1 == rest.size()) return "";
  const std::wstring text = Wide(std::string_view(rest).substr(hash + 1));
  std::string_view spec = std::string_view(rest).substr(1, hash > 0 ? hash - 1 : 0);
  int offset = 0, length = -1;
  if (!spec.empty() && spec[0] == '*') {
    const size_t dot = spec.find('.', 1);
    offset = ParseFast(spec.substr(1, dot == std::string_view::npos ? std::string_view::npos : dot - 1), 0);
    spec = dot == std::string_view::npos ? std::string_view() : spec.substr(dot);
  }
  if (!spec.empty() && spec[0] == '.') length = ParseFast(spec.substr(1), -1);
  // Negative offsets count as 0, negative lengths as "to the end".
  const size_t size = text.size();
  const size_t off = static_cast<size_t>(std::max(offset, 0));
  if (rest[0] == '0') {
    if (off > size) return "";
    std::wstring piece = text.substr(off);
    if (length >= 0) piece.resize(std::min(piece.size(), static_cast<size_t>(length)));
    return Utf8(piece);
  }
  const size_t cut = std::min(off, size);
  const size_t end = size - cut;
  if (length < 0) return Utf8(text.substr(0, end));
  const size_t begin = end > static_cast<size_t>(length) ? end - static_cast<size_t>(length) : 0;
  return Utf8(text.substr(begin, end - begin));
}

// '8': every occurrence of the first character of the rest replaced by the
// second, in the text that follows them.
std::string ReplaceCharacter(const std::string& rest) {
  std::wstring wide = Wide(rest);
  if (wide.size() < 3) return "";
  const wchar_t from = wide[0], to = wide[1];
  wide.erase(0, 2);
  std::replace(wide.begin(), wide.end(), from, to);
  return Utf8(wide);
}

// '9': "n#value" lines, URL-encoded, each appending its value to global
// variable n.
void SetGlobals(TKavroSpace* space, const std::string& rest) {
  kavro_01::TStringList* vars = space && space->app ? space->app->globalVars : nullptr;
  if (!vars) return;
  std::string text;
  backup::URLDecode(rest, text);
  std::vector<std::string> lines;
  utils::StringUtils::SplitLines(text, lines);
  for (const std::string& line : lines) {
    const size_t hash = line.find('#');
    if (hash == std::string::npos) continue;
    const int n = ParseFast(std::string_view(line).substr(0, hash), 0);
    if (n <= 0 || n > kMaxGlobalVar) continue;
    while (vars->GetCount() < n + 1) vars->Add("");
    const std::string value = std::string(vars->Get(n) ? vars->Get(n) : "") + line.substr(hash + 1);
    vars->Put(n, value.c_str());
  }
  GlobalVarListAsRecord0(space);
}

// 'E': a size in bytes as "n b", "n.nnnnnn Kb" or "n.nnnnnn Mb".
std::string SizeText(const std::string& rest) {
  if (utils::TextUtil::Int32ParseExact(rest.c_str(), 0) < 1) return "0";
  bool ok = false;
  const long double value = utils::strtold_l(rest.c_str(), ok);
  if (value < 1000) return rest + " b";
  if (value < 1000000) return LongDoubleText(value / 1000) + " Kb";
  return LongDoubleText(static_cast<long double>(static_cast<int64_t>(value / 1000)) / 1000) + " Mb";
}

// 'F': the character of a CP1251 code.
std::string CharacterOf(const std::string& rest) {
  bool ok = false;
  const int code = utils::TextUtil::Int32ParseExact(rest.c_str(), ok);
  if (!ok) return "?";
  const char byte = static_cast<char>(code & 0xFF);
  if (byte == '\0') return "";
  std::string text(1, byte);
  backup::AnsiToUtf8(text);
  return text;
}

// 'G': the index words of the text (the space's tables and stop words, no
// ending stripping), each followed by CR LF.
std::string Words(TKavroSpace* space, const std::string& rest) {
  kavro_01::TStringList words;
  backup::StringToWords_new2(rest.c_str(), space ? space->ucTab : nullptr, space ? space->stopWords : nullptr,
                             &words, space ? space->alphaTab : nullptr, false, false);
  std::string text;
  for (int i = 0; i < words.GetCount(); ++i) text += std::string(words.Get(i) ? words.Get(i) : "") + "\r\n";
  return text;
}

// 'H': the text with its first delimiter removed, unless that is its last
// character.
std::string RemoveDelimiter(const std::string& rest) {
  if (rest.size() < 2) return "";
  std::string text = rest.substr(1);
  const size_t at = text.find(rest[0]);
  if (at == std::string::npos || at + 1 == text.size()) return "";
  text.erase(at, 1);
  return text;
}

// 'I': "d1 search d1 d2 replacement d2 text": every occurrence of the search
// text, in any letter case, replaced (at most 101 times). Characters are
// compared in their upper case, so texts whose upper case has another length
// in bytes are replaced where they stand.
std::string ReplaceNoCase(const std::string& rest) {
  if (rest.empty()) return "";
  const size_t second = rest.find(rest[0], 1);
  if (second == std::string::npos) return rest.substr(1);
  const std::string search = rest.substr(1, second - 1);
  if (search.empty() || second + 1 >= rest.size()) return rest.substr(second + 1);
  const char d2 = rest[second + 1];
  const size_t close = rest.find(d2, second + 2);
  if (close == std::string::npos) return rest.substr(second + 2);
  const std::wstring replacement = Wide(std::string_view(rest).substr(second + 2, close - second - 2));
  std::wstring work = Wide(std::string_view(rest).substr(close + 1));
  const std::wstring needle = UpperWide(search);
  std::wstring upper = work;
  utils::StringUtils::ToUpper(upper);
  size_t pos = 0;
  for (int done = 0; done < 101 && pos < work.size(); ++done) {
    const size_t hit = upper.find(needle, pos);
    if (hit == std::wstring::npos) break;
    work.replace(hit, needle.size(), replacement);
    std::wstring upperReplacement = replacement;
    utils::StringUtils::ToUpper(upperReplacement);
    upper.replace(hit, needle.size(), upperReplacement);
    pos = hit + replacement.size();
  }
  return Utf8(work);
}

// 'S': "d needle d text": the 1-based character position of the needle in
// the text, in any letter case; "0" when it is not there.
std::string Position(const std::string& rest) {
  if (rest.size() < 2) return "0";
  const size_t second = rest.find(rest[0], 1);
  if (second == std::string::npos) return "0";
  const std::wstring needle = UpperWide(std::string_view(rest).substr(1, second - 1));
  const std::wstring text = UpperWide(std::string_view(rest).substr(second + 1));
  const size_t at = text.find(needle);
  return at == std::wstring::npos ? "0" : std::to_string(at + 1);
}

// 'T': "first/last": the numbers from first to last, each as wide as the
// text before "/", one a line (CR).
std::string NumberLines(UniforCall& call, const std::string& rest) {
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) return rest;
  const int64_t first = utils::TextUtil::Int64ParseExact(rest.substr(0, slash).c_str(), int64_t{0});
  const int64_t last = utils::TextUtil::Int64ParseExact(rest.substr(slash + 1).c_str(), int64_t{0});
  std::string text;
  if (first > last) return text;
  int64_t end = last;
  if (last - first >= kMaxNumberLines) {
    end = first + kMaxNumberLines - 1;
    LogLine("number lines stopped at " + std::to_string(kMaxNumberLines) + " &uf(" + std::string(call.arg) + ")" +
            WhereText(call.space, call.shelf, DbNameOf(call.space)));
  }
  const int width = static_cast<int>(slash);
  for (int64_t n = first; n <= end; ++n) {
    if (n != first) text += '\r';
    text += backup::IntToStrF(n, width);
  }
  return text;
}

std::string FieldByPosition(UniforCall& call, const std::string& rest) {
  const int n = utils::TextUtil::Int32ParseExact(rest.c_str(), 1);
  if (n < 1 || n > kavro_32::Kavronfields(call.space, call.shelf)) return "";
  const char* value = kavro_32::Kavrofield(call.space, call.shelf, n, "");
  return value ? value : "";
}

}  // namespace

std::string Plus9Text(UniforCall& call, char sub, const std::string& rest) {
  TKavroSpace* space = call.space;
  switch (sub) {
    case ' ': {
      std::string text = rest;
      return utils::StringUtils::Trim(text);
    }
    case '0': return std::to_string(call.repeatIndex);
    case '5': return std::to_string(Wide(rest).size());
    case '6': return Substring(rest);
    case '7': {
      std::string text = rest;
      backup::Utf8UpperCase(text);
      return text;
    }
    case '8': return ReplaceCharacter(rest);
    case '9': SetGlobals(space, rest); return "";
    case 'B': {
      if (rest.size() < 3) return rest;
      std::string text = rest.substr(2);
      utils::StringUtils::Replace(text, rest[0], rest[1]);
      return text;
    }
    case 'E': return SizeText(rest);
    case 'F': return CharacterOf(rest);
    case 'G': return Words(space, rest);
    case 'H': return RemoveDelimiter(rest);
    case 'I': return ReplaceNoCase(rest);
    case 'R': return rest.empty() ? "" : std::to_string(RomeToArabic(rest));
    case 'S': return Position(rest);
    case 'T': return NumberLines(call, rest);
    case 'V': return !rest.empty() && rest[0] == 'X' && space && space->app && space->app->xpftEnabled ? "xpft" : "64";
    case 'X': return rest.empty() ? "" : ArabicToRome(utils::TextUtil::Int32ParseExact(rest.c_str(), 0));
    case 'Z': return FieldByPosition(call, rest);
    default: return "";  // a sub-code outside the table
  }
}

}  // namespace fmt_64::unifor
