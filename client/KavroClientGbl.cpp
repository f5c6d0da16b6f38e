// "J": a global-correction program run by the server against a record sent
// with it. The server answers with a return code and lines that carry the
// run's protocol and error values.

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "IniFile.h"
#include "KavroClient.h"
#include "RedirectUtil.h"
#include "TextUtil.h"
#include "app_context.h"

namespace client {

namespace {

constexpr int kRemoteErrorWithText = -8888;  // the second answer line is the error text

// The program in CP1251, or false when CP1251 cannot carry it: a character
// outside the code page, text that is not UTF-8, or a byte (NUL, 0x1E,
// 0x1F) that would travel as something else once the line is escaped.
bool ProgramToCp1251(std::string_view utf8, std::string& out) {
  out.clear();
  if (utf8.empty()) return true;
  if (utf8.find_first_of(std::string_view("\0\x1e\x1f", 3)) != std::string_view::npos) return false;
  std::wstring wide;
  utils::TextUtil::ReadUTF8(utf8.data(), static_cast<int>(utf8.size()), true, wide);
  if (wide.empty()) return false;  // not well-formed UTF-8 (a lone mark decodes to nothing too)
  out.reserve(wide.size());
  for (wchar_t c : wide) {
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    const char b = utils::TextUtil::WideCharToCP1251(c);
    if (b == 0) return false;
    out += b;
  }
  return true;
}

// The part of a database name after its last "/" or backslash.
std::string_view FilePart(std::string_view name) {
  const size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

std::string RedirectValue(TKavroSpace* space, const char* key, const char* def) {
  if (space->app == nullptr || !space->app->mainIni) return def;
  return space->app->mainIni->Get("REDIRECT", key, def);
}

// Lines separated by CR LF, a lone CR or a lone LF.
std::vector<std::string_view> AnswerLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = pos;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    lines.push_back(text.substr(pos, end - pos));
    size_t next = end;
    if (next < text.size() && text[next] == '\r') ++next;
    if (next < text.size() && text[next] == '\n' && (next == end || text[end] == '\r')) ++next;
    pos = next;
  }
  return lines;
}

// The value after the first occurrence of `key` in the line, up to the next
// "#" or the line's end; false when the key is not there.
bool KeyValue(std::string_view line, std::string_view key, std::string& value) {
  const size_t at = line.find(key);
  if (at == std::string_view::npos) return false;
  const std::string_view rest = line.substr(at + key.size());
  value.assign(rest.substr(0, rest.find('#')));
  return true;
}

std::string Joined(const std::vector<std::string>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += values[i];
  }
  return out;
}

}  // namespace

bool KavroClient::GblCommand(TKavroSpace* space, int shelf, std::string_view program, std::string& protocol,
                             std::string& errors) {
  if (space == nullptr || !RecordTextSafe(space, shelf)) return false;
  std::string cp1251;
  if (!ProgramToCp1251(program, cp1251)) return false;
  utils::RedirectUtil::EncodeNewLines(cp1251);
  std::string record;
  EncodeRecord(space, shelf, true, true, record);
  utils::RedirectUtil::EncodeNewLines(record);
  const std::string name = DbName(space);
  const std::string ifUpdate = RedirectValue(space, "IFUPDATE_GLOBAL", "1");

  std::vector<std::string> lines;
  if (!Build("J", {FilePart(name), ifUpdate, cp1251, record}, lines)) return false;
  if (RedirectValue(space, "FLC_GLOBAL", "") == "1") lines.emplace_back("*");
  if (RedirectValue(space, "AUTOIN_GLOBAL", "") == "1") lines.emplace_back("&");

  uint64_t size = 0;
  int code = 0;
  char* answer = Send(lines, size, code);
  if (answer == nullptr) return false;
  std::string text(answer, static_cast<size_t>(size));
  std::free(answer);
  utils::RedirectUtil::DecodeNewLines(text);
  const std::vector<std::string_view> answerLines = AnswerLines(text);
  if (answerLines.empty()) return true;

  const int rc = utils::TextUtil::Int32ParseExact(std::string(answerLines[0]).c_str(), 0);
  if (rc < 0) {
    errors = rc == kRemoteErrorWithText && answerLines.size() > 1 ? std::string(answerLines[1]) : std::to_string(rc);
    return true;
  }
  std::vector<std::string> errorValues;
  std::vector<std::string> protocolValues;
  std::string value;
  for (std::string_view line : answerLines) {
    if (KeyValue(line, "ERROR=", value)) errorValues.push_back(value);
    if (KeyValue(line, "FLC=", value)) protocolValues.push_back(value);
    if (KeyValue(line, "GBL_PROTOCOL=", value)) protocolValues.push_back(value);
  }
  if (!protocolValues.empty()) protocol = Joined(protocolValues);
  if (!errorValues.empty()) errors = Joined(errorValues);
  return true;
}

}  // namespace client
