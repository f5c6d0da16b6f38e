// '@': one e-mail message from a format. "c" names the message kind, the
// rest is "address,value2,value3,...". The subject and body are formats of
// the main ini ([MAIN] MAILSUBJECTc, MAILBODYc) run over a scratch record of
// a pooled space of the current database holding value k in field k; the
// message goes out over SMTP with the [MAIN] MAIL settings. The output is
// empty after a message was sent, else the reason it was not.

#include <string>
#include <vector>

#include "IniFile.h"
#include "KavroMail.h"
#include "NetUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "fields.h"
#include "result_codes.h"
#include "space.h"
#include "service_members.h"
#include "unifor_members.h"

namespace fmt_64::unifor {

namespace {

constexpr int kDefaultSmtpPort = 25;

// A format of the ini run over shelf 0 of the pooled space.
std::string RunOver(TKavroSpace* pooled, const std::string& format) {
  if (Prepare(pooled, format) != kOk) return "";
  NestedRun(pooled);
  return OutputOf(pooled);
}

}  // namespace

std::string RunEmail(TKavroSpace* space, const std::string& argument) {
  app::KavroAppContext* a = space ? space->app : nullptr;
  if (!a || !a->mainIni || argument.empty()) return "E-mail - нет исходных данных";
  const utils::IniFile& ini = *a->mainIni;
  const std::string kind(1, argument[0]);
  const std::string body = ini.Get("MAIN", "MAILBODY" + kind, "");
  if (body.empty()) return "E-mail - пустой формат тела";
  const std::string subject = ini.Get("MAIN", "MAILSUBJECT" + kind, "");
  std::vector<std::string> pieces;
  utils::StringUtils::Split(argument.substr(1), ",", pieces, 0);
  if (pieces.empty() || pieces[0].empty()) return "E-mail - не задан адрес";

  UniforCounterScope counter(space);
  static const char kNotPrepared[] = "E-mail - не удалось подготовить письмо";
  PooledDb db(space, DbToOpen(space));
  if (!db) return kNotPrepared;
  TKavroSpace* pooled = db.space();
  if (kavro_32::Kavronewrec(pooled, 0) != kOk) return kNotPrepared;
  for (size_t k = 1; k < pieces.size(); ++k)
    kavro_32::Kavrofldadd(pooled, 0, static_cast<int>(k + 1), 0, pieces[k].data(),
                          static_cast<int>(pieces[k].size()));
  const std::string subjectText = RunOver(pooled, subject);
  const std::string bodyText = RunOver(pooled, body);
  if (bodyText.empty()) return "E-mail - пустое тело";

  const std::string host = ini.Get("MAIN", "MAILHOST", "");
  std::string from = ini.Get("MAIN", "MAILFROMADRESS", "");
  if (from.empty()) from = ini.Get("MAIN", "MAILFROM", "");
  const std::string user = ini.Get("MAIN", "MAILUSER", "");
  const std::string password = ini.Get("MAIN", "MAILPASSWORD", "");
  const std::string port = ini.Get("MAIN", "MAILPORT", "");
  utils::CurlMailContext mail;
  mail.host = host.c_str();
  mail.port = utils::TextUtil::Int32ParseFast(port.c_str(), static_cast<int>(port.size()), kDefaultSmtpPort);
  mail.user = user.c_str();
  mail.password = password.c_str();
  mail.from = from.c_str();
  mail.to = pieces[0].c_str();
  mail.subject = subjectText.c_str();
  mail.body = bodyText.c_str();
  mail.attachments = "";
  mail.ssl = ini.Get("MAIN", "MAILSSL", "") == "1";
  std::string error;
  if (utils::NetUtil::CurlMail(app::AppPrefixText(), ini.Get("MAIN", "LIBDIR", ""), mail, error)) return "";
  // A refusal without a text of its own (an address that is not a plain
  // address, no mail library) is still no message sent.
  return error.empty() ? "E-mail - письмо не отправлено" : error;
}

int UNIFOR_AT(UniforCall& call) {
  SetOut(call.out, call.outCap, RunEmail(call.space, call.arg + 1));
  return kOk;
}

}  // namespace fmt_64::unifor
