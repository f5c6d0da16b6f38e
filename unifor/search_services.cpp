// '+3S' (a search expression), '+3F' (a ranked full-text search) and '+3G'
// (a number read from a web page): the records a search finds in a
// database, counted or formatted one after the other. Searches and formats
// run in a pooled space, also for the current database; in client mode the
// server searches and the records it names are formatted here.

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "IniFile.h"
#include "KavroClient.h"
#include "KavroCurl.h"
#include "NetUtil.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "TextHelpers.h"
#include "formatter.h"
#include "Lists.h"
#include "index_tables.h"
#include "record_read.h"
#include "result_codes.h"
#include "space.h"
#include "ranked_search.h"
#include "boolean_search.h"
#include "service_members.h"
#include "operand_postings.h"
#include "unifor_members.h"
#include "Xpft.h"

namespace fmt_64::unifor {

namespace {

using IniPtr = std::shared_ptr<utils::IniFile>;

// Ranked searches of a database without a companion stop at this many hits.
constexpr int kRankedLimit = 1000000;

bool Loaded(int rc) { return rc == kOk || rc == kRecordDeleted || rc == kRecordLocked; }

// The settings of the searches: the main ini, else the server's ini in the
// executables folder; null when there is none.
IniPtr SearchSettings(app::KavroAppContext* a) {
  if (a->mainIni) return a->mainIni;
  const std::string dir = GetExecDir(a);
  for (const char* name : {"kavro_server.ini", "kavro_server_ft.ini"}) {
    if (!dir.empty() && utils::PathUtil::IsFile(utils::PathUtil::Combine(dir, name)))
      return utils::IniFile::ParseFile(dir, name);
  }
  return nullptr;
}

// Attaches the morphology database of the settings to the context for this
// search (it stays attached afterwards), or detaches it when the settings
// switch it off or it cannot be opened. The returned space (held while the
// search runs) is null when none is attached.
std::unique_ptr<PooledDb> SetUpMorphology(TKavroSpace* caller, const IniPtr& settings, const std::string& prefix) {
  std::unique_ptr<PooledDb> morph;
  if (settings && utils::TextUtil::Int32ParseExact(settings->Get("FullText", "Morphology", "1").c_str(), 1) > 0) {
    morph = std::make_unique<PooledDb>(caller, settings->Get("FullText", "MORPH", "MORPH"));
    if (*morph) {
      Tmthrd_32::InitMorph(morph->space(), prefix.c_str());
      return morph;
    }
  }
  Tmthrd_32::ClearMorph(caller);
  return nullptr;
}

// The expression as searched: upper case, and "<.>" for double quotes.
std::string AdjustExpression(std::string expression) {
  backup::Translate(expression, nullptr);
  utils::StringUtils::ReplaceAll(expression, "<.>", "\"");
  return expression;
}

// A search of every term of the dictionary.
void WarnAllTerms(const UniforCall& call, const std::string& expression) {
  if (expression == "$" || expression == "\"$\"" || expression == "(\"$\")")
    LogLine("warning: search of ALL database terms detected, application may hang &uf(" + std::string(call.arg) +
            ")" + WhereText(call.space, call.shelf, DbNameOf(call.space)));
}

// The server searches: the command runs the same call there with the format
// "mfn(1)#", one MFN a line (the count alone for a count of 0).
void ServerSearch(UniforCall& call, const std::string& command, const std::string& db, kavro_01::TIntList& hits) {
  TKavroSpace* space = call.space;
  client::KavroClient* server = space->app->client.get();
  const std::string format = RemoteFormatText(command + ",mfn(1)#");
  std::string answer;
  int code = kNoServerAnswer;
  if (server) {
    const bool was = server->GetInFormat();
    server->SetInFormat(true);
    code = server->SvrFormat(space, call.shelf, false, format, answer);
    server->SetInFormat(was);
  }
  if (code != kOk) {
    ReportLine(space, "Client format error " + format + WhereText(space, call.shelf, db));
    return;
  }
  hits.Parse(answer.data(), static_cast<int>(answer.size()));
}

// The found records formatted in the search space, the first `count` hits
// (from the end of the list for a negative count), at most MAXDOCSEARCH.
std::string FormatHits(const UniforCall& call, TKavroSpace* s, const kavro_01::TIntList& hits, long long count) {
  const long long wanted = count < 0 ? -count : count;
  const long long limit = std::min<long long>({wanted, hits.GetCount(), std::max(call.space->app->maxDocSearch, 0)});
  std::string text;
  for (long long i = 0; i < limit; ++i) {
    const int mfn = hits.Get(static_cast<int>(count > 0 ? i : hits.GetCount() - 1 - i));
    if (!Loaded(kavro_32::KavroRecord(s, 0, mfn))) continue;
    if (NestedRun(s) == kOk)
      text += OutputOf(s);
    else if (call.space->app->xpftEnabled)
      xpft::Kavro_XPFTCopyError(s, call.space);
  }
  return text;
}

// Prepares the stop words of a database's companion for the formats run in it.
void PrepareCompanion(TKavroSpace* companion, const PooledDb& db) {
  const std::string stopWords = db.TableBase() + "--text/text";
  kavro_32::KavroInitInvContext(companion, "", stopWords.c_str(), "", "", false);
}

}  // namespace

int search_refdbnex(UniforCall& call) {
  TKavroSpace* space = call.space;
  UniforCounterScope counter(space);
  const std::string_view rest(call.arg + 3);
  const size_t comma = rest.find(',');
  if (comma == std::string_view::npos || comma + 1 >= rest.size()) return kOk;
  std::string name(rest.substr(0, comma));
  int code = kOk;
  if (!name.empty() && Forwarded(call, name, code)) return code;
  bool companion = !name.empty() && name[0] == '+';
  if (companion) name.erase(0, 1);
  name = DbToOpen(space, name);

  PooledDb db(space, name);
  if (!db) return db.code();
  TKavroSpace* s = db.space();
  companion = companion && s->isPlus && s->ftSpace;
  if (companion) {
    s = s->ftSpace;
    if (!app::IsClientSpace(space)) PrepareCompanion(s, db);
  }

  int count = 0;
  std::string search;
  SplitCount(rest.substr(comma + 1), count, search);
  if (search.size() < 2) return kOk;
  const char delimiter = search[0];
  const size_t close = search.find(delimiter, 1);
  if (close == std::string::npos) return kOk;
  const std::string format = close + 2 <= search.size() ? search.substr(close + 2) : std::string();
  if (Prepare(s, MarkFormat(format, db, false)) != kOk) {
    ReportFormatError(call, s);
    return kOk;
  }
  const std::string expression = AdjustExpression(search.substr(1, close - 1));
  WarnAllTerms(call, expression);

  kavro_01::TIntList hits;
  if (app::IsClientSpace(space)) {
    std::string command(call.arg, 3);
    if (companion) command += '+';
    command += name + "," + std::to_string(count) + "," + delimiter + expression + delimiter;
    ServerSearch(call, command, name, hits);
  } else {
    const IniPtr settings = SearchSettings(space->app);
    const auto morph = SetUpMorphology(space, settings, space->app->morphPrefix ? space->app->morphPrefix : "");
    Search18::FreeKavroSearchNew(s, expression, &hits);
  }

  std::string text;
  // The server answers the last hits of a negative count in their order
  // already, highest MFN first.
  if (count != 0)
    text = FormatHits(call, s, hits, app::IsClientSpace(space) ? std::abs(static_cast<long long>(count)) : count);
  else if (app::IsClientSpace(space))
    text = hits.GetCount() > 0 ? std::to_string(hits.Get(0)) : "0";
  else
    text = std::to_string(hits.GetCount());
  SetOut(call.out, call.outCap, text);
  return kOk;
}

int fulltext_search_refdbnex(UniforCall& call) {
  TKavroSpace* space = call.space;
  app::KavroAppContext* a = space->app;
  UniforCounterScope counter(space);
  const std::string_view rest(call.arg + 3);
  const size_t comma = rest.find(',');
  if (comma == std::string_view::npos || comma + 1 >= rest.size()) return kOk;
  std::string name(rest.substr(0, comma));
  int code = kOk;
  if (!name.empty() && Forwarded(call, name, code)) return code;
  name = DbToOpen(space, name);

  PooledDb db(space, name);
  if (!db) return db.code();
  TKavroSpace* s = db.space();
  if (!app::IsClientSpace(space) && s->ftSpace && s->ftSpace->isPlus) PrepareCompanion(s->ftSpace, db);

  int count = 0;
  std::string search;
  SplitCount(rest.substr(comma + 1), count, search);
  // Counts are kept while the format cache is on: a repeated count runs no
  // search.
  std::string key = name + std::string(rest);
  utils::StringUtils::ToUpper(key);
  const bool cached = count == 0 && a->cacheFiles && a->fileCache;
  int at = -1;
  if (cached && a->fileCache->Find(key.c_str(), at)) {
    const auto* kept = static_cast<const kavro_01::TStringList*>(a->fileCache->GetObject(at));
    SetOut(call.out, call.outCap, kept && kept->GetCount() > 0 && kept->Get(0) ? kept->Get(0) : "");
    return kOk;
  }

  if (search.size() < 2) return kOk;
  const char delimiter = search[0];
  const size_t close = search.find(delimiter, 1);
  if (close == std::string::npos) return kOk;
  std::string words, tail;
  if (const size_t end = search.find(delimiter, close + 1); end != std::string::npos) {
    words = search.substr(close + 1, end - close - 1);
    tail = search.substr(end + 1);
  } else {
    tail = search.substr(close + 1);
  }
  if (const size_t formatComma = tail.find(','); formatComma != std::string::npos) tail.erase(0, formatComma + 1);
  std::string prefix;
  if (const size_t equals = words.find('='); equals != std::string::npos) {
    prefix = words.substr(0, equals + 1);
    words.erase(0, equals + 1);
  }
  if (Prepare(s, MarkFormat(tail, db, false)) != kOk) {
    ReportFormatError(call, s);
    return kOk;
  }
  const std::string expression = AdjustExpression(search.substr(1, close - 1));
  WarnAllTerms(call, expression);
  // Only the best records come first in a ranked list: a count from its end
  // means nothing.
  if (count < 0) return kOk;

  kavro_01::TIntList hits;
  if (app::IsClientSpace(space)) {
    const std::string command = std::string(call.arg, 3) + name + "," + std::to_string(count) + "," + delimiter +
                                expression + delimiter + prefix + words + delimiter;
    ServerSearch(call, command, name, hits);
  } else {
    const IniPtr settings = SearchSettings(a);
    const auto morph = SetUpMorphology(space, settings, prefix);
    const bool morphology = morph != nullptr;
    // With [MAIN] USE_TAGS_IN_SEARCH above 0 a ranked list keeps the best
    // record of each tag the expression found; the plus drivers switch it off.
    a->appendPages =
        settings && utils::TextUtil::Int32ParseExact(settings->Get("MAIN", "USE_TAGS_IN_SEARCH", "0").c_str(), 0) > 0;
    kavro_01::TStringList found;
    if (!s->isPlus) {
      RangSearch::KavroRangeSearchContext_In(s, words, "", expression, "", morphology, prefix, -1, nullptr,
                                             kRankedLimit, &found, &hits);
    } else {
      const std::string catalogue =
          settings ? settings->Get("FullText", "BIBCARD_FullText_Search_PREFIX", "KT=") : std::string("KT=");
      const int mode = settings ? utils::TextUtil::Int32ParseExact(
                                      settings->Get("FullText", "FulTextSearchMode", "0").c_str(), 0)
                                : 0;
      auto ranked = mode != 0 ? &RangSearch::KavroRangeSearch15New : &RangSearch::KavroRangeSearch14New;
      ranked(s, words, expression, "", morphology, catalogue, prefix, -1, &hits, count == 0 ? nullptr : &found);
    }
  }

  const std::string text =
      count != 0 ? FormatHits(call, s, hits, count)
                 : (app::IsClientSpace(space) ? (hits.GetCount() > 0 ? std::to_string(hits.Get(0)) : "0")
                                      : std::to_string(hits.GetCount()));
  SetOut(call.out, call.outCap, text);
  if (cached) {
    auto kept = std::make_unique<kavro_01::TStringList>();
    kept->AddString(text);
    a->fileCache->AddObject(key.c_str(), kept.release());
  }
  return kOk;
}

int WebKavroRemote_search_refdbnex(UniforCall& call) {
  std::string url = call.arg + 3;
  int number = 0;
  if (!url.empty()) {
    std::string lower = url;
    utils::StringUtils::ToLower(lower);
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) url.insert(0, "http://");
    const app::KavroAppContext* a = call.space ? call.space->app : nullptr;
    const std::string libraries = a && a->mainIni ? a->mainIni->Get("MAIN", "LIBDIR", "") : std::string();
    std::string body, error;
    if (!utils::NetUtil::CurlHttpGet(app::AppPrefixText(), libraries, url, body, error))
      LogLine("web count request failed: " + (error.empty() ? utils::CurlMaskUrl(url) : error));
    if (const size_t mark = body.find("RESULT="); mark != std::string::npos) body.erase(0, mark + 7);
    while (!body.empty() && (body.back() < '0' || body.back() > '9')) body.pop_back();
    number = utils::TextUtil::Int32Parse(body.c_str(), 0);
  }
  SetOut(call.out, call.outCap, std::to_string(number));
  return kOk;
}

}  // namespace fmt_64::unifor
