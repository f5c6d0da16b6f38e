// '4', '6', '7' and 'D': a nested format run on a record that is not the
// current record of the calling format: an earlier version of it ('4'), a
// copy of it ('6'), every record posted under a term ('7') or one record
// found by a term or its MFN ('D'). They work in spaces of the pool, the
// current database included, so the calling format's space, shelves,
// prepared format and output stay as they were.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "formatter.h"
#include "fields.h"
#include "index_tables.h"
#include "postings.h"
#include "record_read.h"
#include "terms.h"
#include "result_codes.h"
#include "space.h"
#include "service_members.h"
#include "unifor_members.h"
#include "Xpft.h"

namespace fmt_64::unifor {

namespace {

// Read results under which a record is formatted all the same.
bool Loaded(int rc) { return rc == kOk || rc == kRecordDeleted || rc == kRecordLocked; }
bool Read(int rc) { return rc == kOk || rc == kRecordDeleted; }

// The whole value of occurrence `occ` of field `tag` of the shelf-0 record
// ("" when the record no longer has it).
std::string PostedField(TKavroSpace* space, int tag, int occ) {
  const int n = kavro_32::Kavrofieldn(space, 0, tag, occ);
  if (n <= 0) return "";
  int t = 0, length = 0;
  const char* value = kavro_32::Kavrofield(space, 0, n, t, length);
  return value ? std::string(value, static_cast<size_t>(length)) : std::string();
}

void CopyXpftError(const UniforCall& call, TKavroSpace* pooled) {
  if (call.space->app->xpftEnabled) xpft::Kavro_XPFTCopyError(pooled, call.space);
}

// The database text before the first comma: the current database when empty.
std::string DbPart(const UniforCall& call, std::string_view db) {
  return DbToOpen(call.space, std::string(db));
}

// The oldest version of record `mfn` that reads, into shelf 0: its number of
// steps back, or 0 when none reads. The walk back is bounded by the versions
// the record counts; the deepest reachable one is found by halving, so each
// version is read at most once.
int OldestVersion(TKavroSpace* space, int mfn, int version) {
  if (version - 1 < 1) return 0;
  if (Read(kavro_32::KavroRecordBack(space, 0, mfn, version - 1))) return version - 1;
  int low = 0, high = version - 1;  // low reads (or is 0), high does not
  while (high - low > 1) {
    const int mid = low + (high - low) / 2;
    if (Read(kavro_32::KavroRecordBack(space, 0, mfn, mid)))
      low = mid;
    else
      high = mid;
  }
  return low;  // shelf 0 holds it: every later read failed
}

}  // namespace

int PrevCopyFmt(UniforCall& call) {
  TKavroSpace* space = call.space;
  UniforCounterScope counter(space);
  const std::string rest = call.arg + 1;
  const int mfn = kavro_32::Kavromfn(space, call.shelf);
  const size_t comma = rest.find(',');
  std::string steps = rest.substr(0, comma);
  const std::string format = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
  if (steps.empty() && format.empty()) steps = "*";

  PooledDb db(space, DbToOpen(space));
  if (!db) return db.code();
  if (mfn < 1) return kOk;
  TKavroSpace* pooled = db.space();
  if (steps == "*") {
    const int version = kavro_32::KavroReadVersion(pooled, mfn);
    const int oldest = OldestVersion(pooled, mfn, version);
    if (format.empty()) {
      // No older version: 0, or below it for a record without a readable
      // version (-1 when physically deleted).
      SetOut(call.out, call.outCap, std::to_string(oldest > 0 ? oldest : std::min(version - 1, 0)));
      return kOk;
    }
    if (oldest < 1) return kOk;
  } else {
    // Outside a repeat group no number means one step; inside, the group's
    // repetition stands for a number that is missing or unreadable.
    int n = call.repeatIndex == 0 ? 1 : call.repeatIndex;
    if (!steps.empty())
      n = utils::TextUtil::Int32ParseFast(steps.c_str(), static_cast<int>(steps.size()), call.repeatIndex);
    if (format.empty() || n < 1) return kOk;
    if (!Read(kavro_32::KavroRecordBack(pooled, 0, mfn, n))) return kOk;
  }

  int rc = Prepare(pooled, MarkFormat(format, db, false));
  if (rc == kOk) rc = NestedRun(pooled);
  if (rc == kOk) {
    SetOut(call.out, call.outCap, OutputOf(pooled));
  } else {
    ReportFormatError(call, pooled);
    SetOut(call.out, call.outCap, "Format error " + std::to_string(rc));
  }
  return kOk;
}

std::string VarParReplace(std::string format, const std::string& parameters) {
  std::vector<std::string> values;
  for (size_t from = 0; from < parameters.size();) {
    const size_t comma = parameters.find(',', from);
    values.push_back(parameters.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  for (size_t k = values.size(); k >= 1; --k) {
    const std::string mark = "%" + std::to_string(k);
    const std::string& value = values[k - 1];
    for (size_t at = format.find(mark); at != std::string::npos; at = format.find(mark, at + value.size()))
      format.replace(at, mark.size(), value);
  }
  return format;
}

int UNIFOR_6(UniforCall& call) {
  TKavroSpace* space = call.space;
  UniforCounterScope counter(space);
  PooledDb db(space, DbToOpen(space));
  if (!db) return db.code();
  TKavroSpace* pooled = db.space();
  if (kavro_32::Kavronewrec(pooled, 0) != kOk) return kOk;
  kavro_32::Kavrochangemfn(pooled, 0, kavro_32::Kavromfn(space, call.shelf));
  const int fields = kavro_32::Kavronfields(space, call.shelf);
  for (int i = 1; i <= fields; ++i) {
    int tag = 0, length = 0;
    const char* value = kavro_32::Kavrofield(space, call.shelf, i, tag, length);
    if (value && length > 0) kavro_32::Kavrofldadd(pooled, 0, tag, i, value, length);
  }

  const std::string rest = call.arg + 1;
  const size_t hash = rest.find('#');
  std::string name = rest.substr(0, hash);
  utils::StringUtils::ToLower(name);
  int rc = Prepare(pooled, "@" + db.Path(9) + name);
  if (rc == kOk && hash != std::string::npos) {
    const std::string text = VarParReplace(pooled->fmtText ? pooled->fmtText : "", rest.substr(hash + 1));
    const int length = static_cast<int>(text.size());
    if (length > pooled->fmtCap) {
      char* grown = static_cast<char*>(std::realloc(pooled->fmtText, text.size() + 1));
      if (grown) {
        pooled->fmtText = grown;
        pooled->fmtCap = length;
      }
    }
    if (length <= pooled->fmtCap)
      std::memcpy(pooled->fmtText, text.c_str(), text.size() + 1);
    else
      rc = kNoMemory;
  }
  if (rc == kOk) rc = NestedRun(pooled);
  if (rc == kOk)
    SetOut(call.out, call.outCap, OutputOf(pooled));
  else
    ReportFormatError(call, pooled);
  return kOk;
}

int refdbnex(UniforCall& call) {
  TKavroSpace* space = call.space;
  UniforCounterScope counter(space);
  const std::string_view rest(call.arg + 1);
  const size_t comma = rest.find(',');
  if (comma == std::string_view::npos || comma + 1 >= rest.size()) return kOk;
  const std::string name = DbPart(call, rest.substr(0, comma));
  int code = kOk;
  if (Forwarded(call, name, code)) return code;

  PooledDb db(space, name);
  if (!db) return db.code();
  TKavroSpace* pooled = db.space();
  std::string term, tail;
  if (!SplitDelimited(rest.substr(comma + 1), 1, term, tail)) return kOk;
  const bool fieldsOnly = tail == "*";
  if (!fieldsOnly && Prepare(pooled, MarkFormat(tail, db, false)) != kOk) {
    ReportFormatError(call, pooled);
    return kOk;
  }

  // The records posted under the term, each once with its first posting.
  std::vector<Posting> records;
  char buffer[kTermBuffer] = {};
  const std::string key = TermKey(term);
  std::memcpy(buffer, key.data(), key.size());
  if (kavro_32::Kavrofind(pooled, buffer) == kOk) {
    for (int n = kavro_32::Kavronposts(pooled); n > 0; --n) {
      if (kavro_32::Kavronxtpost(pooled) != kOk) break;
      const int mfn = kavro_32::Kavroposting(pooled, 1);
      if (!records.empty() && records.back().mfn == mfn) continue;
      records.push_back({mfn, kavro_32::Kavroposting(pooled, 2), kavro_32::Kavroposting(pooled, 3)});
    }
  }
  const size_t limit = static_cast<size_t>(std::max(space->app->maxDocSearch, 0));
  if (records.size() > limit) {
    LogLine("only the first " + std::to_string(limit) + " of " + std::to_string(records.size()) +
            " records formatted (MAXDOCSEARCH) &uf(" + std::string(call.arg) + ")");
    records.resize(limit);
  }

  std::string text;
  for (const Posting& p : records) {
    if (!Loaded(kavro_32::KavroRecord(pooled, 0, p.mfn))) continue;
    if (fieldsOnly) {
      text += PostedField(pooled, p.tag, p.occ);
      text += "\r\n";
    } else if (NestedRun(pooled) == kOk) {
      text += OutputOf(pooled);
    } else {
      CopyXpftError(call, pooled);
    }
  }
  SetOut(call.out, call.outCap, text);
  return kOk;
}

int refdbn(UniforCall& call) {
  TKavroSpace* space = call.space;
  UniforCounterScope counter(space);
  const std::string_view rest(call.arg + 1);
  const size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return kOk;
  std::string name(rest.substr(0, comma));
  int code = kOk;
  if (!name.empty() && Forwarded(call, name, code)) return code;
  const bool companion = !name.empty() && name[0] == '+';
  if (companion) name.erase(0, 1);
  name = DbPart(call, name);

  PooledDb db(space, name);
  if (!db) return db.code();
  TKavroSpace* pooled = db.space();
  if (companion && pooled->isPlus && pooled->ftSpace) {
    pooled = pooled->ftSpace;
    if (!space->app->clientMode) {
      const std::string stopWords = db.TableBase() + "--text/text";
      kavro_32::KavroInitInvContext(pooled, "", stopWords.c_str(), "", "", false);
    }
  }

  const std::string_view find = rest.substr(comma + 1);
  if (find.empty() || find[0] == ',') return kOk;
  Posting found;
  std::string format;
  if (find[0] == '@') {
    const size_t end = find.find(',', 1);
    if (end == std::string_view::npos || end < 2 || end + 1 >= find.size()) return kOk;
    const std::string number(find.substr(1, end - 1));
    found.mfn = utils::TextUtil::Int32ParseFast(number.c_str(), static_cast<int>(number.size()), 0);
    format.assign(find.substr(end + 1));
  } else {
    std::string term;
    if (!SplitDelimited(find, 2, term, format) || !FirstPosting(pooled, TermKey(term), found)) return kOk;
  }
  if (found.mfn <= 0 || format.empty() || !Loaded(kavro_32::KavroRecord(pooled, 0, found.mfn))) return kOk;

  if (format == "*" && found.tag > 0 && found.occ > 0) {
    SetOut(call.out, call.outCap, PostedField(pooled, found.tag, found.occ));
    return kOk;
  }
  if (Prepare(pooled, MarkFormat(format, db, true)) != kOk) {
    // Nothing ran: the space's output is another run's.
    ReportFormatError(call, pooled);
    return kOk;
  }
  if (NestedRun(pooled) != kOk) ReportFormatError(call, pooled);
  SetOut(call.out, call.outCap, OutputOf(pooled));
  return kOk;
}

}  // namespace fmt_64::unifor
