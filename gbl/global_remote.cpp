// Blocks whose database lives on another server (NAME%KEY%, resolved
// through the [REDIRECT] section): the block is cut out of the program,
// sent with the run's record as a program of its own, and the local run
// goes on after the block's END. The server answers with protocol and
// error texts only; the run's record is not changed.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "KavroClient.h"
#include "RedirectUtil.h"
#include "TextUtil.h"
#include "app_context.h"
#include "global_ctx.h"

namespace global::detail {

namespace {

// Lines each command passes over when a block is measured; the nested
// blocks and regions are followed to their own end words.
int CommandLines(const std::string& w) {
  if (w == "ADD" || w == "DELR" || w == "DEL" || w == "REP" || w == "CHA" || w == "CHAC") return 5;
  if (w == "UNTIL") return 2;
  return 1;
}

// The word that ends the block or region a line opens, with the lines of
// its command; null for every other line.
const char* Opens(const std::string& w, int& headLines) {
  if (w == "NEWREC" || w == "NEWMFN") {
    headLines = 2;
    return "END";
  }
  if (w == "CORREC") {
    headLines = 4;
    return "END";
  }
  if (w == "IF") {
    headLines = 2;
    return "FI";
  }
  if (w == "REPEAT") {
    headLines = 1;
    return "UNTIL";
  }
  return nullptr;
}

bool Closes(const std::string& w) { return w == "FI" || w == "END" || w == "UNTIL"; }

// CP1251 must carry the program as it travels: every character has a byte
// there and no byte would read as a line break once the line is escaped.
bool Cp1251Carries(const std::string& utf8) {
  if (utf8.find_first_of(std::string_view("\0\x1e\x1f", 3)) != std::string::npos) return false;
  std::wstring wide;
  utils::TextUtil::ReadUTF8(utf8.data(), static_cast<int>(utf8.size()), true, wide);
  if (wide.empty()) return utf8.empty();
  return std::all_of(wide.begin(), wide.end(),
                     [](wchar_t c) { return c < 0x80 || utils::TextUtil::WideCharToCP1251(c) != 0; });
}

}  // namespace

int ParseCommands(const std::vector<std::string>& lines, const std::string& endWord, int start,
                  bool stopAfterFirst) {
  const int count = static_cast<int>(lines.size());
  // End words of the nested blocks and regions now open, innermost last.
  std::vector<const char*> waiting;
  int a = start;
  while (a < count) {
    const std::string& w = lines[static_cast<size_t>(a)];
    if (w.empty() || w.compare(0, 2, "//") == 0) {
      ++a;
      continue;
    }
    int head = 0;
    if (const char* end = Opens(w, head)) {
      a += head;
      waiting.push_back(end);
      continue;
    }
    a += CommandLines(w);
    if (!Closes(w)) continue;
    if (!waiting.empty()) {
      if (w != waiting.back()) continue;
      waiting.pop_back();
      if (waiting.empty() && stopAfterFirst) return a;
      continue;
    }
    if (w == endWord) return a;
  }
  return a;
}

int RemoteGlobalBlock(GblCtx& g, const char* command, const std::string& dbName) {
  if (dbName.find('%') == std::string::npos || g.own == nullptr || g.own->app == nullptr) return 0;
  std::string remoteName, address, login, password;
  if (!utils::RedirectUtil::GetRedirectDb(g.own->app->mainIni, dbName, remoteName, address, login, password))
    return 0;
  const int count = static_cast<int>(g.lines.size());
  const int start = g.blockStart;
  const int end = std::min(ParseCommands(g.lines, "END", start, true), count);
  if (end <= start) return 0;

  const std::string prefix = std::string(command) + " " + dbName + ": ";
  // The name travels inside a literal format of the program.
  if (remoteName.find_first_of(std::string_view("'\r\n\x1e\x1f", 5)) != std::string::npos) {
    ErrorEntry(g, "GBL_ERROR", prefix + "the name cannot be sent");
    return end;
  }
  std::string program = "0\r\n" + g.lines[static_cast<size_t>(start)] + "\r\n'" + remoteName + "'";
  for (int i = start + 2; i < end; ++i) {
    program += "\r\n";
    program += g.lines[static_cast<size_t>(i)];
  }
  if (!Cp1251Carries(program)) {
    ErrorEntry(g, "GBL_ERROR", prefix + "the program cannot be sent in CP1251");
    return end;
  }
  if (!client::KavroClient::RecordTextSafe(g.own, g.ownShelf)) {
    ErrorEntry(g, "GBL_ERROR", prefix + "the record cannot be sent");
    return end;
  }

  client::KavroClient server;
  server.InitRedirect(app::AppPrefixText(), address, login, password, "C");
  server.LoadIni(g.own->app->mainIni);
  std::string protocol, errors;
  if (!server.GblCommand(g.own, g.ownShelf, program, protocol, errors)) {
    ErrorEntry(g, "GBL_ERROR", prefix + "no answer from server");
    return end;
  }
  if (!protocol.empty()) ProtocolEntry(g, "GBL_PROTOCOL", prefix + protocol);
  if (!errors.empty()) ErrorEntry(g, "GBL_ERROR", prefix + errors);
  return end;
}

}  // namespace global::detail
