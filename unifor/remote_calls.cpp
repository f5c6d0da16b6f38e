// UNIFOR calls handed to a server as a one-call format: the connected server
// in client mode, where the application has no database files, and the
// server a forwarded database name ("NAME%KEY%") leads to through the
// [REDIRECT] section of the main ini.

#include <string>

#include "KavroClient.h"
#include "RedirectUtil.h"
#include "app_context.h"
#include "formatter.h"
#include "result_codes.h"
#include "space.h"
#include "service_members.h"
#include "unifor_members.h"

namespace fmt_64::unifor {

namespace {

// Drops one line break at the end of a server's answer: CR LF, or a LF
// alone; a CR alone stays.
void DropBreak(std::string& answer) {
  if (answer.size() >= 2 && answer.compare(answer.size() - 2, 2, "\r\n") == 0)
    answer.resize(answer.size() - 2);
  else if (!answer.empty() && answer.back() == '\n')
    answer.pop_back();
}

// Runs a request with the client's in-format flag set, so that its transport
// errors go to the XPFT error log.
template <class Request>
int InFormat(client::KavroClient& server, const Request& request) {
  const bool was = server.GetInFormat();
  server.SetInFormat(true);
  const int code = request();
  server.SetInFormat(was);
  return code;
}

}  // namespace

std::string RemoteFormatText(std::string_view arg) {
  std::string text = "!&uf('";
  for (char c : arg) {
    if (c == '\'')
      text += "',&uf('+9F39'),'";
    else
      text += c;
  }
  text += "')";
  return text;
}

int UniforRemote(UniforCall& call, bool dropBreak) {
  TKavroSpace* space = call.space;
  app::KavroAppContext* a = space ? space->app : nullptr;
  if (!a || !a->clientMode) return 0;
  std::string answer;
  int code = kNoServerAnswer;
  if (a->client) {
    client::KavroClient& server = *a->client;
    const std::string format = RemoteFormatText(call.arg);
    code = InFormat(server, [&] { return server.SvrFormat(space, call.shelf, false, format, answer); });
  }
  if (code != kOk) {
    ReportLine(space, "Client format error &uf(" + std::string(call.arg) + ")" +
                          WhereText(space, call.shelf, space->mstPath ? space->mstPath : ""));
    return code;
  }
  if (dropBreak) DropBreak(answer);
  SP2_StrLCat(call.out, answer.data(), static_cast<int>(answer.size()), call.outCap);
  return kOk;
}

bool RefDbnRemote(UniforCall& call, const std::string& db, std::string& answer, int& code) {
  code = kOk;
  answer.clear();
  TKavroSpace* space = call.space;
  if (db.find('%') == std::string::npos || !space || !space->app) return false;
  std::string name, address, login, password;
  if (!utils::RedirectUtil::GetRedirectDb(space->app->mainIni, db, name, address, login, password)) return false;
  std::string arg = call.arg;
  const size_t at = arg.find(db);
  if (at == std::string::npos) return true;
  arg.replace(at, db.size(), name);

  // One connection for this request, under the forwarding entry's service
  // login whoever the caller is.
  client::KavroClient server;
  server.InitRedirect(app::AppPrefixText(), address, login, password, "C");
  server.LoadIni(space->app->mainIni);
  const std::string format = RemoteFormatText(arg);
  code = InFormat(server, [&] { return server.SvrFormat(space, call.shelf, name, true, format, answer); });
  if (code != kOk) {
    answer.clear();
    ReportLine(space, "Format error " + std::to_string(code) + " &uf(" + std::string(call.arg) + ")" +
                          WhereText(space, call.shelf, DbNameOf(space)));
  }
  return true;
}

bool Forwarded(UniforCall& call, const std::string& db, int& code) {
  std::string answer;
  if (!RefDbnRemote(call, db, answer, code)) return false;
  SetOut(call.out, call.outCap, answer);
  return true;
}

}  // namespace fmt_64::unifor
