// Format global variables: numbered texts kept in the application context
// (`globalVars`), shared by every format run of the context, and mirrored
// as fields of shelf 0 of the context's global space so that the G field
// selectors can read them. Variable n (n >= 1) is held there as fields with
// tag n, one field per non-empty line of its value.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "ListHelpers.h"
#include "formatter.h"
#include "Lists.h"
#include "fields.h"
#include "space.h"

namespace fmt_64 {

namespace {

// Lines of a text as a string list splits them: CR LF, a lone CR and a lone
// LF each end a line; a final line break adds no empty line.
std::vector<std::string> Lines(const std::string& text) {
  kavro_01::TStringList list;
  list.SetText(text.c_str(), static_cast<int>(text.size()));
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(list.GetCount()));
  for (int i = 0; i < list.GetCount(); ++i) lines.emplace_back(list.Get(i) ? list.Get(i) : "");
  return lines;
}

TKavroSpace* Mirror(TKavroSpace* space) {
  return space && space->app ? app::kavro_app_global_space(space->app) : nullptr;
}

void AddLines(TKavroSpace* mirror, int tag, const std::string& text, int position) {
  int at = position;
  for (const std::string& line : Lines(text)) {
    if (line.empty()) continue;  // the field layer keeps no empty values
    kavro_32::Kavrofldadd(mirror, 0, tag, at, line.c_str(), static_cast<int>(line.size()));
    if (at > 0) ++at;  // the lines keep their order at the position
  }
}

// Lines of a, matched against the lines of b; every line of b matches at
// most one line of a.
std::vector<std::pair<std::string, bool>> MatchLines(const std::string& a, const std::string& b) {
  std::vector<std::string> left = Lines(a), right = Lines(b);
  std::vector<bool> used(right.size(), false);
  std::vector<std::pair<std::string, bool>> out;
  out.reserve(left.size());
  for (std::string& line : left) {
    bool matched = false;
    for (size_t j = 0; j < right.size(); ++j) {
      if (!used[j] && right[j] == line) {
        used[j] = true;
        matched = true;
        break;
      }
    }
    out.emplace_back(std::move(line), matched);
  }
  return out;
}

void DropLastByte(std::string& text) {
  if (!text.empty()) text.pop_back();
}

}  // namespace

void GlobalVarListAsRecord0(TKavroSpace* space) {
  TKavroSpace* mirror = Mirror(space);
  if (!mirror) return;
  kavro_32::Kavrofldempty(mirror, 0);
  const kavro_01::TStringList* vars = space->app->globalVars;
  if (!vars) return;
  for (int n = 1; n < vars->GetCount(); ++n) {
    const char* value = vars->Get(n);
    if (value && *value) AddLines(mirror, n, value, 0);
  }
}

void GlobalVarListAsRecord1(TKavroSpace* space, int tag, const std::string& text) {
  TKavroSpace* mirror = Mirror(space);
  if (!mirror) return;
  for (int i = kavro_32::Kavronfields(mirror, 0); i >= 1; --i) {
    if (kavro_32::Kavrofldtag(mirror, 0, i) == tag) kavro_32::Kavrofldrep(mirror, 0, i, nullptr);
  }
  AddLines(mirror, tag, text, 0);
}

void GlobalVarListAsRecord2(TKavroSpace* space, int tag, const std::string& text, int position) {
  TKavroSpace* mirror = Mirror(space);
  if (!mirror) return;
  AddLines(mirror, tag, text, position < 0 ? 0 : position);
}

void ReadGlobal(TKavroSpace* space, const std::string& reference, int current, std::string& result) {
  result.clear();
  std::string ref = reference;
  int count = 1;
  const size_t comma = ref.find(',');
  if (comma != std::string::npos) {
    count = utils::TextUtil::Int32ParseExact(ref.c_str() + comma + 1, 1);
    ref.resize(comma);
  }
  int n;
  if (!ref.empty() && ref[0] == '*') {
    if (ref.size() > 1 && ref[1] == '+') {
      n = current + utils::TextUtil::Int32ParseExact(ref.c_str() + 2, 0);
    } else if (ref.size() > 1 && ref[1] == '-') {
      n = current - utils::TextUtil::Int32ParseExact(ref.c_str() + 2, 0);
    } else {
      n = current;
    }
  } else {
    n = utils::TextUtil::Int32ParseExact(ref.c_str(), -1);
  }
  const kavro_01::TStringList* vars = space && space->app ? space->app->globalVars : nullptr;
  if (!vars || n < 0 || n >= vars->GetCount() || count <= 0) return;
  count = std::min(count, vars->GetCount() - n);
  for (int i = 0; i < count; ++i) {
    if (i > 0) result += '\r';
    const char* value = vars->Get(n + i);
    if (value) result += value;
  }
}

void AdditGlobal(const std::string& a, const std::string& b, std::string& result) {
  const auto matched = MatchLines(a, b);
  std::string out = b;
  out += '\r';
  for (const auto& [line, found] : matched) {
    if (!found) out += line + '\r';
  }
  DropLastByte(out);
  result = std::move(out);
}

void SubstrGlobal(const std::string& a, const std::string& b, std::string& result) {
  std::string out;
  for (const auto& [line, found] : MatchLines(a, b)) {
    if (!found) out += line + '\r';
  }
  DropLastByte(out);
  result = std::move(out);
}

void MultiplGlobal(const std::string& a, const std::string& b, std::string& result) {
  std::string out;
  for (const auto& [line, found] : MatchLines(a, b)) {
    if (found) out += line + '\r';
  }
  DropLastByte(out);
  result = std::move(out);
}

void SortGlobal(const std::string& text, bool descending, std::string& result) {
  result.clear();
  std::wstring wide;
  utils::TextUtil::ReadUTF8(text.data(), static_cast<int>(text.size()), true, wide);
  std::vector<std::wstring> lines;
  utils::StringUtils::AppendList(wide, lines, true);
  std::vector<std::pair<std::wstring, std::wstring>> pairs;
  pairs.reserve(lines.size());
  for (std::wstring& line : lines) {
    std::wstring upper = line;
    utils::StringUtils::ToUpper(upper);
    pairs.emplace_back(std::move(line), std::move(upper));
  }
  std::sort(pairs.begin(), pairs.end(), app::LocaleLessThanPairSecondW);
  if (descending) std::reverse(pairs.begin(), pairs.end());
  std::wstring joined;
  for (const auto& p : pairs) joined += p.first + L"\r\n";
  utils::TextUtil::ConvertToUTF8(joined, result);
}

void OriginGlobal(const std::string& text, int mode, std::string& result) {
  result.clear();
  if (text.empty()) return;
  kavro_01::TStringList list;
  list.SetText(text.c_str(), static_cast<int>(text.size()));
  std::unordered_map<std::wstring, int> seen;  // upper-cased form -> index of its first line
  for (int i = 0; i < list.GetCount();) {
    const char* line = list.Get(i) ? list.Get(i) : "";
    std::wstring form;
    utils::TextUtil::ReadUTF8(line, static_cast<int>(std::char_traits<char>::length(line)), true, form);
    utils::StringUtils::ToUpper(form);
    auto it = seen.find(form);
    if (it != seen.end()) {
      list.PutObject(it->second, list.GetNumObject(it->second) + 1);
      list.Delete(i);
      continue;
    }
    seen.emplace(std::move(form), i);
    ++i;
  }
  if (mode == 0 || mode == 1) {
    int size = 0;
    char* joined = list.GetTextWithSize(size);
    if (joined) {
      SortGlobal(std::string(joined, static_cast<size_t>(size)), mode == 1, result);
      std::free(joined);
    }
    return;
  }
  if (mode == 2 || mode == 3) {
    backup::SortStringListByObject(&list);
    if (mode == 3) list.Reverse();
  }
  int size = 0;
  char* joined = list.GetTextWithSize(size);
  if (joined) {
    result.assign(joined, static_cast<size_t>(size));
    std::free(joined);
  }
}

}  // namespace fmt_64
