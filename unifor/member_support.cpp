// Helpers shared by the members: reports, nested runs in pooled spaces, the
// marking of format texts, and terms.

#include <cstring>
#include <string>

#include "LogUtil.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "Utf8.h"
#include "app_context.h"
#include "db_files.h"
#include "TextHelpers.h"
#include "words.h"
#include "formatter.h"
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

// The caller tag of nested runs: host functions of a nested format reach the
// host hook as those of any format run by the host.
constexpr char kNestedCaller[] = "KAVRO64";
// Arguments of a nested run: REF reads from shelf 1 on, UNIFOR value 2.
constexpr int kNestedBaseShelf = 1;
constexpr int kNestedUniforValue = 2;

}  // namespace

std::string DbNameOf(const TKavroSpace* space) {
  return space && space->mstPath ? utils::PathUtil::GetFileName(space->mstPath) : std::string();
}

// An empty name, or the companion's name when the space has a companion, gives the space's own
// full name. Without a companion that same name is returned unchanged, like every other name.
std::string DbToOpen(const TKavroSpace* space, std::string name) {
  std::string own;
  const bool companion = space && backup::GetDbNameEK(space, own);
  if (!name.empty() && !(companion && utils::StringUtils::EqualsNoCase(name, backup::kCompanionName))) return name;
  return backup::GetDbFullName(space);
}

void LogLine(std::string_view line) { utils::LogUtil::XpftErrorLog(app::AppPrefixText(), LogSafe(line)); }

// The error list takes the line as it is; the log takes it through LogSafe. Without a caller or
// with XPFT off, the log alone gets it.
void ReportLine(TKavroSpace* caller, const std::string& line) {
  if (caller && caller->app && caller->app->xpftEnabled) xpft::Kavro_XPFTAppendError(caller, line.c_str());
  LogLine(line);
}

std::string WhereText(TKavroSpace* caller, int shelf, std::string_view db) {
  std::string text = " db ";
  text += db;
  text += " mfn ";
  text += std::to_string(caller ? kavro_32::Kavromfn(caller, shelf) : 0);
  return text;
}

void ReportFormatError(const UniforCall& call, TKavroSpace* pooled) {
  TKavroSpace* caller = call.space;
  // The nested run's own errors are copied before the summary line is appended, while the pooled
  // space still holds them.
  if (caller && caller->app && caller->app->xpftEnabled) xpft::Kavro_XPFTCopyError(pooled, caller);
  ReportLine(caller, "Format error &uf(" + std::string(call.arg) + ")" +
                         WhereText(caller, call.shelf, DbNameOf(caller)));
}

// The counter belongs to the application, so a nested run would change the caller's numbering. It
// is saved here and put back by the destructor on every return path.
UniforCounterScope::UniforCounterScope(TKavroSpace* space)
    : app_(space ? space->app : nullptr), saved_(app_ ? app_->uniforCounter : 0) {}

UniforCounterScope::~UniforCounterScope() {
  if (app_) app_->uniforCounter = saved_;
}

std::string MarkFormat(std::string format, const PooledDb& db, bool keepStar) {
  if (!format.empty() && format[0] == '@') {
    // Lower-casing comes before the folder is put in, so db.Path(9) keeps its letter case:
    // "@Brief" becomes "@", the path, then "brief".
    utils::StringUtils::ToLower(format);
    return "@" + db.Path(9) + format.substr(1);
  }
  if (keepStar && format == "*") return format;
  // A text already marked is not marked twice, and an empty format becomes "!".
  if (format.empty() || format[0] != '!') format.insert(0, "!");
  return format;
}

int Prepare(TKavroSpace* space, const std::string& format) {
  return Kavro_InitPFT(space, format.data(), static_cast<int>(format.size()));
}

// Needs a format prepared in the space and a non-null app. The flag is restored to its former
// value, not cleared, so a run inside another nested run leaves it set.
int NestedRun(TKavroSpace* pooled) {
  app::KavroAppContext* a = pooled->app;
  const bool was = a->nestedFormat;
  a->nestedFormat = true;
  const int rc = Kavro_Format(pooled, 0, kNestedBaseShelf, kNestedUniforValue, kavro_01::kSpaceBufCapacity,
                              kNestedCaller);
  a->nestedFormat = was;
  return rc;
}

std::string OutputOf(const TKavroSpace* space) { return space && space->out ? space->out : ""; }

std::string TermKey(std::string term) {
  // Translation goes first, so the cut applies to the translated text.
  backup::Translate(term, nullptr);
  backup::CutTerm(term);
  return term;
}

bool FirstPosting(TKavroSpace* space, const std::string& key, Posting& posting) {
  char buffer[kTermBuffer] = {};
  // One byte is held back for the closing zero, so a longer key is searched by its first
  // kTermBuffer - 1 bytes.
  std::memcpy(buffer, key.data(), std::min(key.size(), sizeof buffer - 1));
  if (kavro_32::Kavrofind(space, buffer) != kOk || kavro_32::Kavronposts(space) <= 0 ||
      kavro_32::Kavronxtpost(space) != kOk)
    return false;
  posting = {kavro_32::Kavroposting(space, 1), kavro_32::Kavroposting(space, 2), kavro_32::Kavroposting(space, 3)};
  return true;
}

// Takes "/ABC/,v200" apart into "ABC" and "v200": the first byte is the delimiter, and the byte
// after the closing one is skipped whatever it is. That byte must exist, but the tail may be
// empty. Both outputs keep their values on failure.
bool SplitDelimited(std::string_view text, size_t minChars, std::string& term, std::string& tail) {
  if (text.empty()) return false;
  const size_t close = text.find(text[0], 1);
  if (close == std::string_view::npos || close + 1 >= text.size()) return false;
  const std::string_view found = text.substr(1, close - 1);
  size_t chars = 0;
  // Counts characters, not bytes, so one two-byte Cyrillic letter does not satisfy a minimum of 2.
  // Counting stops once the minimum is reached.
  for (size_t i = 0; i < found.size() && chars < minChars; i = utils::utf8::NextChar(found, i)) ++chars;
  if (chars < minChars) return false;
  term.assign(found);
  tail.assign(text.substr(close + 2));
  return true;
}

// "3,abc" gives 3 and "abc"; without a comma the whole text is the rest and the count is 0.
void SplitCount(std::string_view text, int& count, std::string& rest) {
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) {
    count = 0;
    rest.assign(text);
    return;
  }
  const std::string number(text.substr(0, comma));
  count = utils::TextUtil::Int32ParseFast(number.c_str(), static_cast<int>(number.size()), 0);
  rest.assign(text.substr(comma + 1));
}

}  // namespace fmt_64::unifor
