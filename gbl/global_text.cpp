// Text helpers of the correction language: subfields inside wide values,
// replacing with or without regard to case, marker substitution, and the
// read-only master-file opening of the interpreter's own record work.

#include <string>

#include "StringUtils.h"
#include "app_context.h"
#include "global.h"
#include "master_file.h"
#include "result_codes.h"

namespace global {

using utils::StringUtils;

size_t findsubfield(const std::wstring& value, wchar_t code, std::wstring* found) {
  // Upper case first: an upper-case code anywhere wins over an earlier
  // lower-case one. Every reader and writer of a subfield uses this one
  // match, so the text taken and the text removed are the same subfield.
  std::wstring mark = {L'^', code};
  StringUtils::ToUpper(mark);
  size_t p = value.find(mark);
  if (p == std::wstring::npos) {
    StringUtils::ToLower(mark);
    p = value.find(mark);
  }
  if (found) *found = mark;
  return p;
}

std::wstring getsubfield(const std::wstring& value, wchar_t code) {
  const size_t p = findsubfield(value, code);
  if (p == std::wstring::npos) return {};
  const size_t end = value.find(L'^', p + 2);
  return value.substr(p + 2, end == std::wstring::npos ? std::wstring::npos : end - (p + 2));
}

void delsubfield(std::wstring& value, wchar_t code) {
  const size_t p = findsubfield(value, code);
  if (p == std::wstring::npos) return;
  const size_t end = value.find(L'^', p + 2);
  if (end == std::wstring::npos)
    value.resize(p);
  else
    value.erase(p, end - p);
}

std::wstring WideStringReplace(const std::wstring& source, const std::wstring& search,
                               const std::wstring& replacement, bool all, bool ignoreCase) {
  if (search.empty()) return source;
  std::wstring work = source;
  std::wstring pattern = search;
  if (ignoreCase) {
    StringUtils::ToUpper(work);
    StringUtils::ToUpper(pattern);
  }
  std::wstring result;
  size_t restStart = 0;  // the rest of the source and of the working copy begin here
  while (restStart < work.size()) {
    const size_t p = work.find(pattern, restStart);
    if (p == std::wstring::npos) break;
    result.append(source, restStart, p - restStart);
    result += replacement;
    restStart = p + pattern.size();
    if (!all) break;
  }
  if (restStart < source.size()) result.append(source, restStart, std::wstring::npos);
  return result;
}

std::string& ReplVal(std::string& text, const std::string& marker, const std::string& replacement) {
  if (marker.empty() || text.empty()) return text;
  if (replacement.find(marker) == std::string::npos)
    StringUtils::ReplaceAll(text, marker, replacement);
  else
    StringUtils::Replace(text, marker, replacement);
  return text;
}

std::string& RepToC0D0A(std::string& text, const std::string& marker) {
  if (marker.empty()) return text;
  StringUtils::Replace(text, marker, std::string("\r\n"));
  return text;
}

int KavroInitMstGlobal(TKavroSpace* space, const char* path) {
  if (space == nullptr || space->app == nullptr) return kNotOpen;
  return kavro_32::Kavroinitmst(space, path, space->app->xpftEnabled ? 1 : 3);
}

}  // namespace global
