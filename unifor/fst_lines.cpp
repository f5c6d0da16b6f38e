// '8': the lines of a field-selection table run on one record of a database,
// found by a term or by its MFN; the texts they generate, each after CR LF,
// optionally only those that match a filter.

#include <memory>
#include <string>

#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "db_files.h"
#include "TextHelpers.h"
#include "formatter.h"
#include "Lists.h"
#include "record_read.h"
#include "result_codes.h"
#include "space.h"
#include "service_members.h"
#include "unifor_members.h"
#include "Xpft.h"

namespace fmt_64::unifor {

namespace {

// A record marked deleted or locked counts as read too, so the table's formats still run on it.
bool Loaded(int rc) { return rc == kOk || rc == kRecordDeleted || rc == kRecordLocked; }

// Texts that add nothing: empty, or only "%" and / or a CR.
bool Blank(const std::string& text) { return text.empty() || text == "%" || text == "\r" || text == "%\r"; }

// Takes its argument by value, so the caller's text keeps its case; the filter and the texts
// compared with it both pass through here.
std::string Upper(std::string text) {
  backup::Utf8UpperCase(text);
  return text;
}

// The table file of the pooled database: loaded with its include lines
// expanded, and kept in the context's file cache while that is on.
const kavro_01::TStringList* Table(TKavroSpace* pooled, const std::string& db, const std::string& file,
                                   std::unique_ptr<kavro_01::TStringList>& own) {
  app::KavroAppContext* a = pooled->app;
  const std::string path = utils::PathUtil::GetDirectoryName(pooled->mstPath ? pooled->mstPath : "") + "/" + file;
  // The key joins database name and full path and is upper-cased, so spellings that differ only in
  // case share one cache entry.
  std::string key = db + path;
  utils::StringUtils::ToUpper(key);
  int at = -1;
  if (a->cacheFiles && a->fileCache && a->fileCache->Find(key.c_str(), at))
    return static_cast<const kavro_01::TStringList*>(a->fileCache->GetObject(at));
  own = std::make_unique<kavro_01::TStringList>();
  backup::LoadEmbededResourse(own.get(), db.c_str(), path.c_str(), GetDepositPath(a).c_str());
  // Once the list is in the cache, `own` gives it up and stays empty, so the list outlives this
  // call. Without the cache the caller's `own` keeps it, and the returned pointer is good only as
  // long as that lives.
  if (a->cacheFiles && a->fileCache) {
    a->fileCache->AddObject(key.c_str(), own.get());
    return own.release();
  }
  return own.get();
}

}  // namespace

int refdbnfst(UniforCall& call) {
  TKavroSpace* space = call.space;
  if (space && space->app && space->app->clientMode) return UniforRemote(call, false);
  UniforCounterScope counter(space);
  const std::string_view rest(call.arg + 1);
  const size_t comma = rest.find(',');
  // Something must follow the comma, which is what makes reading `find[0]` below valid.
  if (comma == std::string_view::npos || comma + 1 >= rest.size()) return kOk;
  const std::string name = DbToOpen(space, std::string(rest.substr(0, comma)));
  int code = kOk;
  if (Forwarded(call, name, code)) return code;

  PooledDb db(space, name);
  if (!db) return db.code();
  TKavroSpace* pooled = db.space();
  const std::string_view find = rest.substr(comma + 1);
  Posting found;
  std::string request;
  if (find[0] == '@') {
    // With "@12,main,10,0" the comma is at 3, so the number is "12" and the request "main,10,0".
    // An `end` below 2 means no digits after "@".
    const size_t end = find.find(',', 1);
    if (end == std::string_view::npos || end < 2 || end + 1 >= find.size()) return kOk;
    const std::string number(find.substr(1, end - 1));
    found.mfn = utils::TextUtil::Int32ParseFast(number.c_str(), static_cast<int>(number.size()), 0);
    request.assign(find.substr(end + 1));
  } else {
    std::string term;
    if (!SplitDelimited(find, 1, term, request) || !FirstPosting(pooled, TermKey(term), found)) return kOk;
  }
  // An MFN that does not parse has become 0 and stops here. The record is read into the pooled
  // space, where the formats below run.
  if (found.mfn <= 0 || request.empty() || !Loaded(kavro_32::KavroRecord(pooled, 0, found.mfn))) return kOk;

  // fst,tag,method[,filter]
  const size_t first = request.find(',');
  // A missing first comma carries through as npos, so one test covers both. "main,10,0,abc" gives
  // commas at 4, 7 and 9: table "main", tag 10, method 0, filter "ABC". The filter is all the
  // rest, further commas included.
  const size_t second = first == std::string::npos ? first : request.find(',', first + 1);
  if (second == std::string::npos) return kOk;
  const size_t third = request.find(',', second + 1);
  std::string file = request.substr(0, first);
  // An empty table name means the one named after the database; ".fst" is added only when the name
  // has no dot.
  if (file.empty()) file = db.name();
  if (file.find('.') == std::string::npos) file += ".fst";
  // The table name becomes part of a path: a plain file name only.
  if (!backup::IsSafeDbName(file)) {
    LogLine("field-selection table name refused: " + file);
    return kOk;
  }
  const std::string tagText = request.substr(first + 1, second - first - 1);
  const std::string methodText = request.substr(second + 1, third == std::string::npos ? third : third - second - 1);
  // Tag 0 selects lines of any tag, while a negative method ends the call.
  const int tag = utils::TextUtil::Int32ParseExact(tagText.c_str(), 0);
  const int method = utils::TextUtil::Int32ParseExact(methodText.c_str(), -1);
  const std::string filter = third == std::string::npos ? std::string() : Upper(request.substr(third + 1));
  if (method < 0) return kOk;

  // Must stay in scope until the loop ends, since it may be the only owner of the table.
  std::unique_ptr<kavro_01::TStringList> own;
  const kavro_01::TStringList* table = Table(pooled, db.name(), file, own);
  std::string result;
  for (int i = 0; i < table->GetCount(); ++i) {
    const std::string line = table->Get(i) ? table->Get(i) : "";
    // A line is tag, blank, method, blank, format: "10 0 v200" splits at 2 and 4 into 10, 0 and
    // "v200". Lines with fewer than two blanks are skipped.
    const size_t blank1 = line.find(' ');
    const size_t blank2 = blank1 == std::string::npos ? blank1 : line.find(' ', blank1 + 1);
    if (blank2 == std::string::npos) continue;
    const int lineTag = utils::TextUtil::Int32ParseExact(line.substr(0, blank1).c_str(), 0);
    const int lineMethod = utils::TextUtil::Int32ParseExact(line.substr(blank1 + 1, blank2 - blank1 - 1).c_str(), -1);
    if (lineTag == 0 || (tag != 0 && lineTag != tag) || lineMethod != method) continue;
    // A format that cannot be prepared is reported and costs only its own line; the loop goes on.
    if (Prepare(pooled, line.substr(blank2 + 1)) != kOk) {
      ReportFormatError(call, pooled);
      continue;
    }
    // A failed run does not drop the line: whatever it put out is still used.
    if (NestedRun(pooled) != kOk && space->app->xpftEnabled) xpft::Kavro_XPFTCopyError(pooled, space);
    const std::string text = OutputOf(pooled);
    if (Blank(text)) continue;
    // With a filter, only methods 0, 6 and 8 can add text; lines of other methods yield nothing.
    if (filter.empty()) {
      result += "\r\n" + text;
    } else if (method == 6 || method == 8) {
      // The text's first character is its delimiter: in "/K=/book" the closing one is at 3, so
      // "K=" must equal the whole filter. The text is then added with its prefix.
      const size_t close = text.find(text[0], 1);
      if (close != std::string::npos && Upper(text.substr(1, close - 1)) == filter) result += "\r\n" + text;
    } else if (method == 0) {
      // Here each output line is tested alone and needs only to begin with the filter: "AB" keeps
      // "abc" but not "cab".
      kavro_01::TStringList lines;
      lines.SetText(text.data(), static_cast<int>(text.size()));
      for (int k = 0; k < lines.GetCount(); ++k) {
        const std::string piece = lines.Get(k) ? lines.Get(k) : "";
        if (Upper(piece).compare(0, filter.size(), filter) == 0) result += "\r\n" + piece;
      }
    }
  }
  SetOut(call.out, call.outCap, result);
  return kOk;
}

}  // namespace fmt_64::unifor
