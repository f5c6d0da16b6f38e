// Catalogue records of document files and the actualisation of record lists.

#include "document_records.h"

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "IniFile.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "db_files.h"
#include "fields.h"
#include "formatter.h"
#include "fulltext_entry.h"
#include "index_tables.h"
#include "locks.h"
#include "master_file.h"
#include "open_db.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "terms.h"

namespace kavroa {

namespace {

constexpr int kFormatLimit = 32000;
constexpr int kAddWait = 5;
constexpr int kMarkWait = 50;

std::string Setting(const app::KavroAppContext* ctx, const char* section, const char* key, const char* def) {
  return ctx != nullptr && ctx->mainIni ? ctx->mainIni->Get(section, key, def) : std::string(def);
}

// "@" + folder + name, without a final ".pft" in any case.
std::string FormatReference(const std::string& folder, std::string name) {
  if (name.size() >= 4) {
    std::string ext = name.substr(name.size() - 4);
    utils::StringUtils::ToLower(ext);
    if (ext == ".pft") name.resize(name.size() - 4);
  }
  return "@" + folder + name;
}

bool RunFormat(kavro_01::TKavroSpace* space, const std::string& format, int uniforValue, const char* tag,
               std::string& output) {
  if (fmt_64::Kavro_InitPFT(space, format.c_str(), static_cast<int>(format.size())) != 0) return false;
  // Emptied first, so a format that writes nothing yields empty text and not the output of the run
  // before.
  if (space->out != nullptr) space->out[0] = '\0';
  if (fmt_64::Kavro_Format(space, 0, 1, uniforValue, kFormatLimit, tag) != 0) return false;
  output.assign(space->out != nullptr ? space->out : "");
  return true;
}

// Takes CR, LF and CR LF as one break each and passes empty lines on; a break at the very end adds
// no line. The text a CR LF b LF LF c gives a, b, an empty line and c.
template <class Fn>
void ForEachLine(const std::string& text, Fn&& fn) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    fn(text.substr(start, end - start));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
}

std::string SubfieldA(kavro_01::TKavroSpace* space, int tag) {
  const int n = kavro_32::Kavrofieldn(space, 0, tag, 1);
  if (n <= 0) return std::string();
  const char* a = kavro_32::Kavrofield(space, 0, n, "A");
  return a != nullptr ? std::string(a) : std::string();
}

// Lets unique_ptr close the space on every way out of ActualIfFTMfnList, early returns and stops
// included.
struct SpaceCloser {
  void operator()(kavro_01::TKavroSpace* s) const { kavro_32::Kavroclose(s); }
};

}  // namespace

// Builds the record twice in the same place: first with field 955 alone, as input for the template
// format, then from the lines that format prints. The check format runs over the result, and a
// record it refuses is not written. kOk alone does not prove a write: the exits for an empty
// record and for an empty 955^A return it too, with message set.
int KavroAddText(kavro_01::TKavroSpace* space, const std::string& path, std::string& message) {
  if (space == nullptr || space->mst == nullptr || space->fstName == nullptr) return kNotOpen;
  message.clear();
  std::string folder = utils::PathUtil::GetDirectoryName(space->fstName);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const std::string stored = path.find_first_of("\\/") != std::string::npos ? "\\" + path : path;
  kavro_32::Kavronewrec(space, 0);
  kavro_32::Kavrofldadd(space, 0, 955, 0, stored.c_str());

  const std::string shablon = FormatReference(folder, Setting(space->app, "Main", "AddText_ShablonPFT", "shablon"));
  std::string output;
  if (!RunFormat(space, shablon, 0, "KAVRO64", output)) {
    message = "format error: " + shablon;
    output.clear();
  }
  // Emptied only now, since the template had to read the 955 put in above. After a failed format
  // nothing refills the record, and the empty-record exit below keeps the first message.
  kavro_32::Kavrofldempty(space, 0);
  ForEachLine(output, [&](const std::string& line) {
    if (line.empty() || line[0] != '#') return;
    // For "#200: ^AReport" sep is 4, the tag is the three characters from index 1 and the value
    // starts at index 6. Lines without a positive tag or without a value are skipped.
    const size_t sep = line.find(": ");
    if (sep == std::string::npos || sep + 2 >= line.size()) return;
    const int tag = utils::TextUtil::Int32ParseFast(line, 1, static_cast<int>(sep) - 1, 0);
    if (tag <= 0) return;
    const std::string value = line.substr(sep + 2);
    kavro_32::Kavrofldadd(space, 0, tag, 0, value.data(), static_cast<int>(value.size()));
  });
  if (kavro_32::Kavronfields(space, 0) <= 0) {
    if (message.empty()) message = "empty record";
    return kOk;
  }
  if (SubfieldA(space, 955).empty()) {
    if (message.empty()) message = "empty 955^A field";
    return kOk;
  }
  const std::string flc = FormatReference(folder, Setting(space->app, "Main", "DBNFLC", "dbnflc"));
  if (fmt_64::Kavro_InitPFT(space, flc.c_str(), static_cast<int>(flc.size())) != 0) {
    // This does not end the call: the write below still goes ahead, so a message can accompany a
    // written record.
    message = "format error: " + flc;
  } else {
    if (space->out != nullptr) space->out[0] = '\0';
    if (fmt_64::Kavro_Format(space, 0, 1, 2, kFormatLimit, "kavro64") == 0) {
      bool refused = false;
      ForEachLine(space->out != nullptr ? std::string(space->out) : std::string(),
                  [&](const std::string& line) { refused = refused || (!line.empty() && line[0] == '1'); });
      if (refused) kavro_32::Kavrorecdel(space, 0);
    }
  }
  if (kavro_32::KavroIsDeleted(space, 0) == 1) {
    message = "FLC failure, record deleted";
    return kRecordDeleted;
  }
  int written = 0;
  int indexed = 0;
  const int rc = kavro_32::KavroRecUpdateTime(space, 0, false, true, kAddWait, written, indexed);
  // Its document waits for the full-text extraction.
  if (rc == kOk && space->isPlus)
    kavro_32::KavroSetFullTextActualizedBitTime(space, kavro_32::Kavromfn(space, 0), false, kMarkWait);
  return rc;
}

// A record's index update runs before its extraction, and a failure does not end the walk. A stop
// outranks failures: kStoppedByUser is returned in place of the first failure's code, while the
// counts keep what was gathered. Two null lists give kOk before the context is even looked at.
int ActualIfFTMfnList(KavroaCtx* ctx, const std::string& dbName, const kavro_01::TIntList* mfns,
                      const kavro_01::TIntList* ftMfns, ActualIfCounts* counts) {
  if (mfns == nullptr && ftMfns == nullptr) return kOk;
  if (ctx == nullptr || ctx->app == nullptr) return kNotOpen;
  ActualIfCounts local;
  // Results are added to what the caller's structure already holds; it is not reset here.
  ActualIfCounts& c = counts != nullptr ? *counts : local;
  if (!backup::IsSafeDbName(dbName)) return kNotApplicable;
  const std::string exec = fmt_64::GetExecDir(ctx->app);
  std::string dataPath = Setting(ctx->app, "Main", "DataPath", (exec + "datai/").c_str());
  for (char& ch : dataPath)
    if (ch == '\\') ch = '/';
  backup::CorPath(exec, dataPath);
  const std::string name = backup::LowerDbName(dbName);
  // A database without a parameter file is looked for in the data folder.
  // The actualisation updates the inverted file of the parameter file's
  // line 3.
  kavro_32::OpenDbOptions options;
  options.shelves = 7;
  options.parFileRequired = false;
  options.invertedFileLine = backup::kFullTextInvertedFileLine;
  int rc = kOk;
  std::unique_ptr<kavro_01::TKavroSpace, SpaceCloser> space(
      kavro_32::OpenDbByName(ctx->app, name, kavro_32::DbFolders{exec, dataPath}, options, rc));
  if (!space) return rc;
  const bool plus = space->isPlus;

  int first = kOk;
  // kOk is ignored, so results can be handed in unchecked. Codes -5, 0 and -7 raise failed by 2
  // and leave first at -5.
  auto fail = [&](int code) {
    if (code == kOk) return;
    ++c.failed;
    if (first == kOk) first = code;
  };
  // The same setting and default as the extraction job reads; with another prefix the search below
  // would miss the pages that job looks for.
  const std::string guidPrefix = Setting(ctx->app, "MAIN", "PDF_GUID_PREFIX", "GUID=");
  // The job owns the full-text bit: it clears it only when the extraction
  // reached the last page (or removed every page of a record without a
  // document), so a record whose run failed stays marked for the next one.
  // `failedBefore`: the record's index update failed, and was counted.
  auto extract = [&](int mfn, bool failedBefore) {
    const int read = kavro_32::KavroRecord(space.get(), 0, mfn);
    // Asked even when the read gave an error: a deleted record goes on, so that its pages are
    // removed through the delete flag passed below.
    const bool deleted = kavro_32::KavroIsDeleted(space.get(), 0) == 1;
    if (read != kOk && !deleted) {
      // Nothing is left of a record deleted for good; any other record
      // that does not read is not done.
      if (read != kRecordPhysDeleted && !failedBefore) fail(read);
      return;
    }
    const std::string doc = SubfieldA(space.get(), 955);
    std::string ext = utils::PathUtil::GetExtension(doc);
    utils::StringUtils::ToUpper(ext);
    if (!doc.empty() && ext != ".PDF") return;
    const char* g = kavro_32::KavroGetGuid(space.get(), 0);
    const std::string guid = g != nullptr ? g : "";
    ++c.extracted;
    // A record that names no document keeps no pages: those of the document
    // it named before go, when it has any or waits for its extraction.
    if (doc.empty() && IsStrictGuid(guid.c_str()) && kavro_32::KavroIsRealyNotActualizedFT(space.get(), mfn) != 1) {
      std::string term = guidPrefix + guid;
      // Upper case is the form in which the job searches too. With no page under the term and no
      // extraction pending there is nothing to remove, so the extraction is not started.
      utils::StringUtils::ToUpper(term);
      if (space->ftSpace == nullptr || PostedMfns(space->ftSpace, term).empty()) return;
    }
    const int r =
        KavroExtractFullTextInServer64(ctx->app, mfn, deleted || doc.empty(), doc, name, guid.c_str(), true, -1);
    // A stop is no failure of the record; the loops notice it at their next check.
    if (r != kStoppedByUser) fail(r);
  };
  const bool ftGiven = ftMfns != nullptr && ftMfns->GetCount() > 0;
  if (mfns != nullptr) {
    for (int i = 0; i < mfns->GetCount(); ++i) {
      if (app::CheckStopProcess(ctx->app)) return kStoppedByUser;
      const int mfn = mfns->Get(i);
      const int r = kavro_32::KavroRecIfUpdateTime(space.get(), 0, mfn, ctx->lockWait);
      if (r == kOk)
        ++c.indexed;
      else
        fail(r);
      // Extraction is tried even after a failed index update; the flag keeps a record that does
      // not read from being counted twice.
      if (plus && !ftGiven) extract(mfn, r != kOk);
    }
  }
  if (plus && ftGiven) {
    std::set<int> done;
    for (int i = 0; i < ftMfns->GetCount(); ++i) {
      if (app::CheckStopProcess(ctx->app)) return kStoppedByUser;
      // insert reports true only for a number not seen before, so the list 7, 9, 7 extracts 7 and
      // 9 once each.
      if (done.insert(ftMfns->Get(i)).second) extract(ftMfns->Get(i), false);
    }
  }
  // Catches a stop that came during the last record, which extract does not pass on to first.
  if (app::CheckStopProcess(ctx->app)) return kStoppedByUser;
  return first;
}

}  // namespace kavroa
