// The record file update: one record described by a record file written
// with the database's autoin task, the full-text check and the index
// update, and answered in a result file.
#include <sstream>
#include <string>
#include <vector>

#include "IniFile.h"
#include "Lists.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "db_files.h"
#include "fields.h"
#include "global.h"
#include "locks.h"
#include "mst_format.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "run_settings.h"
#include "transfer.h"

using kavro_01::TList;
using kavro_01::TStringList;
using utils::PathUtil;
using utils::StringUtils;

namespace kavro_server_proc {

namespace {

// The largest 32-bit signed value, used as a tag so that the GUID can travel among the ordinary
// "tag#value" entries in both the record file and the answer.
constexpr int kGuidTag = 2147483647;
constexpr int kStatusDeleted = 1;
constexpr int kStatusNotActualised = 8;
constexpr int kStatusLocked = 0x40;
// Set only in the answer's status number: it is not among the bits taken from the record file.
constexpr int kStatusAutoinFailed = 0x80;
constexpr int kStatusFullText = 0x100;
// Upper bound on how many handed-back spaces get their own autoin run, so a task that keeps
// handing back records cannot keep the loop going.
constexpr int kAutoinSpaces = 100;
constexpr char kItemSeparator = 0x1E;
constexpr int kDefaultDocumentTag = 955;

int Exact(const std::string& text, int def) { return utils::TextUtil::Int32ParseExact(text.c_str(), def); }

// True for a plus database, or when the application's guidOption is 1. A space without an
// application counts on isPlus alone.
bool KeepsGuid(const TKavroSpace* space) {
  return space->isPlus || (space->app && space->app->guidOption == 1);
}

// The answer file, written whole under a temporary name beside it.
void WriteResult(const std::string& path, const std::string& text) {
  // An empty path means the caller wants no answer file. The commit comes only after a complete
  // write, so a failed write never replaces an existing answer.
  if (path.empty()) return;
  StagedFile file;
  if (file.Create(path) && file.Write(text)) file.Commit();
}

// "0#" + version, the GUID line when due, then every field as tag "#"
// value, the items separated by 0x1E.
std::string RecordText(TKavroSpace* space, int shelf, int version, bool guidDue) {
  // Version 3 and a field 200 holding "Title" give "0#3", the byte 0x1E, then "200#Title".
  std::string text = "0#" + std::to_string(version);
  const char* guid = kavro_32::KavroGetGuid(space, shelf);
  if (guidDue && guid && *guid) {
    text += kItemSeparator;
    text += std::to_string(kGuidTag) + "#" + guid;
  }
  const int n = kavro_32::Kavronfields(space, shelf);
  for (int i = 1; i <= n; ++i) {
    int tag = 0;
    int length = 0;
    const char* value = kavro_32::Kavrofield(space, shelf, i, tag, length);
    if (!value) continue;
    text += kItemSeparator;
    text += std::to_string(tag) + "#";
    // The value is appended by its reported length and not as a zero-terminated string.
    text.append(value, static_cast<size_t>(length));
  }
  return text;
}

// Merges both status values of the record into one word and adds the lock bit, which is asked for
// separately.
int StatusWord(TKavroSpace* space, int shelf) {
  int status = kavro_32::Kavrorecstatus(space, shelf, 0) | kavro_32::Kavrorecstatus(space, shelf, 1);
  if (kavro_32::KavroIsLocked(space, shelf) > 0) status |= kStatusLocked;
  return status;
}

// The document name of the record: the subfield of the first occurrence of
// the document field, "\" made "/", lower case.
std::string DocumentName(TKavroSpace* space, int shelf, int tag, char code) {
  // Gives the position of the first occurrence among all fields; below 1 means the record has no
  // such field.
  const int n = kavro_32::Kavrofieldn(space, shelf, tag, 1);
  if (n < 1) return "";
  int t = 0;
  int length = 0;
  const char* value = kavro_32::Kavrofield(space, shelf, n, t, length);
  if (!value) return "";
  std::string field(value, static_cast<size_t>(length));
  // One byte more than the field, so even a subfield as long as the whole field fits with its
  // terminating zero.
  std::vector<char> sub(field.size() + 1);
  if (!kavro_32::getsubfield(field.c_str(), static_cast<int>(field.size()), sub.data(),
                             static_cast<int>(sub.size()), code))
    return "";
  std::string name = sub.data();
  // Slashes and case are evened out so that the names from the new and the stored record can be
  // compared as plain strings.
  for (char& c : name)
    if (c == '\\') c = '/';
  StringUtils::ToLower(name);
  return name;
}

// The [REDIRECT] switches a remote autoin block reads, put back when the
// update is over.
class RedirectSwitches {
 public:
  // Without a main ini nothing is saved, so the destructor has nothing to restore and never
  // touches the null pointers.
  RedirectSwitches(app::KavroAppContext* ctx, bool updateIndex) : ctx_(ctx) {
    if (!ctx_ || !ctx_->mainIni) return;
    Set("IFUPDATE_GLOBAL", updateIndex ? "1" : "0", "1");
    Set("FLC_GLOBAL", "1", "0");
    Set("AUTOIN_GLOBAL", "1", "0");
  }
  ~RedirectSwitches() {
    for (const auto& saved : saved_) ctx_->mainIni->Put("REDIRECT", saved.first, saved.second);
  }
  RedirectSwitches(const RedirectSwitches&) = delete;
  RedirectSwitches& operator=(const RedirectSwitches&) = delete;

 private:
  // The old value is read before it is overwritten. A key that was missing is written back with
  // its "absent" default, so it exists in the ini settings afterwards.
  void Set(const std::string& key, const std::string& value, const std::string& absent) {
    saved_.emplace_back(key, ctx_->mainIni->Get("REDIRECT", key, absent));
    ctx_->mainIni->Put("REDIRECT", key, value);
  }
  app::KavroAppContext* ctx_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace

// Builds the record twice, in shelves 0 and 1. Autoin works on shelf 1, and shelf 0 stays as it
// was sent, so a failed task can fall back to it. The variable shelf then names the copy that is
// checked, written and answered.
int KavroUpdate(app::KavroAppContext* ctx, std::string db, bool writeRecord, bool updateIndex,
                std::string recordFile, std::string resultFile) {
  if (!writeRecord && !updateIndex) return kOk;
  // The run needs an output stream, but this procedure answers through the result file, so the
  // text is dropped.
  std::ostringstream discarded;
  ProcedureRun run(ctx, db, discarded);
  if (!run.opened()) {
    WriteResult(resultFile, std::to_string(run.openCode()));
    return run.openCode();
  }
  TKavroSpace* space = run.space();
  kavro_32::Kavronewrec(space, 0);
  kavro_32::Kavronewrec(space, 1);

  TStringList lines;
  lines.LoadFromFile(recordFile.c_str());
  // No lines from a file that has bytes means the load failed. A missing or empty file passes this
  // test and leaves the new record empty.
  if (lines.GetCount() == 0 && PathUtil::IsFile(recordFile) && PathUtil::GetFileSize(recordFile) > 0) {
    WriteResult(resultFile, std::to_string(kNoMemory));
    return kNoMemory;
  }
  // Every change taken from the record file goes through this, which keeps the two shelves
  // identical until autoin runs.
  auto both = [&](auto&& apply) {
    apply(0);
    apply(1);
  };
  if (lines.GetCount() > 0) {
    std::vector<std::string> parts;
    // The first line is the MFN followed by status numbers. "12#9" sets MFN 12, and 9 = 1 + 8
    // marks the record deleted and not actualised.
    StringUtils::Split(lines.Get(0) ? lines.Get(0) : "", "#", parts, 0);
    const int mfn = parts.empty() ? 0 : Exact(parts[0], 0);
    if (mfn > 0) both([&](int s) { kavro_32::Kavrochangemfn(space, s, mfn); });
    for (size_t i = 1; i < parts.size(); ++i) {
      const int bits = Exact(parts[i], 0);
      both([&](int s) {
        if (bits & kStatusDeleted) kavro_32::Kavrorecdel(space, s);
        if (bits & kStatusNotActualised) kavro_32::Kavrorecunactualize(space, s);
        if (bits & kStatusLocked) kavro_32::Kavroreclock(space, s);
        if (bits & kStatusFullText) kavro_32::Kavrorecftunactualize(space, s);
      });
    }
  }
  for (int i = 1; i < lines.GetCount(); ++i) {
    const std::string line = lines.Get(i) ? lines.Get(i) : "";
    const size_t hash = line.find('#');
    // Lines without "#" or with nothing after it are skipped, so an empty field is never added.
    if (hash == std::string::npos || hash + 1 >= line.size()) continue;
    const int tag = Exact(line.substr(0, hash), 0);
    const std::string value = line.substr(hash + 1);
    // Tag 0 carries the version, and only on the second line of the file: "0#5" there sets version
    // 5. Later lines with tag 0 are ignored.
    if (tag == 0) {
      if (i == 1) {
        const int version = Exact(value, 1);
        both([&](int s) { kavro_32::Kavrochangeversion(space, s, version); });
      }
      continue;
    }
    if (tag == kGuidTag && KeepsGuid(space)) {
      const std::string guid = value.substr(0, kavro_01::kGuidLength);
      both([&](int s) { kavro_32::KavroSetGuid(space, s, guid.c_str()); });
      continue;
    }
    both([&](int s) { kavro_32::Kavrofldadd(space, s, tag, i, value.data(), static_cast<int>(value.size())); });
  }

  const ProcFolders& folders = run.folders();
  const std::string taskName = Setting(ctx, "MAIN", "AutoInFile", "autoin.gbl");
  const int wait = Exact(Setting(ctx, "MAIN", "RELAY_RECTIME", ""), kavroa::kDefaultLockWait);
  TStringList paths;
  std::string name = db;
  backup::OpenDb(folders.exec.c_str(), folders.data.c_str(), name, &paths);
  const std::string p10 = DescriptionFolder(space);
  // The eleventh entry of the path list, or empty when the list is shorter; it serves below as a
  // second folder to look for documents.
  const std::string p11 = paths.GetCount() > 10 && paths.Get(10) ? paths.Get(10) : "";

  // ---- autoin
  int shelf = 0;
  bool autoinRan = false;
  bool autoinFailed = false;
  TList further;
  if (writeRecord) {
    TStringList task;
    backup::LoadFromLibFile(db.c_str(), (p10 + taskName).c_str(), folders.deposit.c_str(), &task);
    if (task.GetCount() > 0) {
      // Lives until the end of this block, so the switches cover the record's own task and those
      // of the handed-back spaces.
      RedirectSwitches redirect(ctx, updateIndex);
      std::string error;
      std::string protocol;
      global::KavroRecUpdateSpecial(space, 1, &task, &further, error, protocol);
      autoinFailed = !error.empty();
      std::string current = db;
      // The count is read anew on each pass because the same list is handed to every run and may
      // grow. The first error ends the loop.
      for (int i = 0; !autoinFailed && i < further.GetCount() && i < kAutoinSpaces; ++i) {
        auto* s = static_cast<TKavroSpace*>(further.Get(i));
        if (!s) continue;
        const std::string spaceName = SpaceDbName(s);
        // The task is reloaded only when the database changes, so neighbouring spaces of one
        // database share a single load.
        if (spaceName != current) {
          current = spaceName;
          backup::LoadFromLibFile(spaceName.c_str(), (DatabaseFolder(s) + taskName).c_str(),
                                  folders.deposit.c_str(), &task);
        }
        if (task.GetCount() == 0) continue;
        global::KavroRecUpdateSpecial(s, 0, &task, &further, error, protocol);
        if (!error.empty()) autoinFailed = true;
      }
      autoinRan = !autoinFailed;
      // Only a complete success, handed-back spaces included, selects the copy autoin has changed.
      if (!autoinFailed) shelf = 1;
    }
  }

  // The RecIfUpdate setting takes precedence over the updateIndex argument, which is only the
  // fallback.
  int indexSetting = Exact(Setting(ctx, "MAIN", "RecIfUpdate", ""), updateIndex ? 1 : 0);
  const bool indexOn = indexSetting > 0;

  // ---- full text
  bool extract = false;
  if (space->isPlus) {
    const int docTag = Exact(Setting(ctx, "MAIN", "PDF_FileName_Tag", ""), kDefaultDocumentTag);
    const std::string codeText = Setting(ctx, "MAIN", "PDF_FileName_Tag_Subfield", "A");
    const char code = codeText.empty() ? 'A' : codeText[0];
    std::string document = DocumentName(space, shelf, docTag, code);
    if (!document.empty()) {
      std::vector<std::string> tries;
      // A name starting with "." is looked up only under the two folders: "./a.pdf" becomes
      // "a.pdf" appended to each. Other names are also tried as they stand.
      if (document[0] == '.') {
        const std::string rest = document.compare(0, 2, "./") == 0 ? document.substr(2) : document.substr(1);
        tries = {p10 + rest, p11 + rest};
      } else {
        tries = {document, p10 + document, p11 + document};
      }
      bool found = false;
      for (const std::string& t : tries)
        if (!t.empty() && PathUtil::IsFile(t)) found = true;
      // A document whose file is not found counts as no document in the decision below.
      if (!found) document.clear();
    }
    const int mfn = kavro_32::Kavromfn(space, shelf);
    const bool deleted = kavro_32::KavroIsDeleted(space, shelf) > 0;
    std::string stored;
    bool storedDeleted = false;
    bool storedNotActual = false;
    if (mfn > 0) {
      // The stored record goes into shelf 2, so the new one in shelf 0 or 1 is not overwritten.
      const int read = kavro_32::KavroRecord(space, 2, mfn);
      if (read == kOk || read == kRecordDeleted || read == kRecordLocked) {
        stored = DocumentName(space, 2, docTag, code);
        storedDeleted = read == kRecordDeleted;
        storedNotActual = kavro_32::KavroIsActualizedFT(space, 2) == 0;
      }
    }
    // Decides whether the full text must be redone. A deleted record needs it if either version
    // names a document, a new one if its document exists. Otherwise it is due when the stored text
    // is not actual, the name changed, or a deleted record with a document comes back. With
    // "a.pdf" stored and its file now gone, document is empty, differs from stored, and extract is
    // true.
    if (deleted)
      extract = !document.empty() || !stored.empty();
    else if (mfn == 0)
      extract = !document.empty();
    else if (storedNotActual)
      extract = true;
    else if (document != stored)
      extract = true;
    else
      extract = !document.empty() && storedDeleted;
    // Must come before the write so that the mark is in the record being stored.
    if (extract) kavro_32::Kavrorecftunactualize(space, shelf);
  }

  // ---- writing
  int result = kOk;
  if (!writeRecord) {
    // Without a write only the index of the record with this MFN is brought up to date.
    if (indexOn) result = kavro_32::KavroRecIfUpdateTime(space, shelf, kavro_32::Kavromfn(space, shelf), wait);
  } else {
    int written = 0;
    int indexed = 0;
    result = kavro_32::KavroRecUpdateTime(space, shelf, false, indexOn, wait, written, indexed);
    // The record is stored but its index update failed. It is marked not actualised in the
    // database and then in the shelf, so the status in the answer agrees.
    if (indexOn && result == kOk && indexed != kOk) {
      result = kavro_32::KavroRecUnactualTime(space, kavro_32::Kavromfn(space, shelf), wait);
      if (result == kOk) kavro_32::Kavrorecunactualize(space, shelf);
    }
  }

  std::string answer;
  if (result == kOk) {
    int status = StatusWord(space, shelf);
    if (autoinFailed) status |= kStatusAutoinFailed;
    if (extract) status |= kStatusFullText;
    // MFN 57 with no other bits set, a failed autoin and extraction due gives "57#384", since 0x80
    // + 0x100 = 384.
    answer = std::to_string(kavro_32::Kavromfn(space, shelf)) + "#" + std::to_string(status);
    // Handed-back records are written only after the main record is stored and when no task
    // failed. A failure here becomes the return code and keeps the record text out of the answer.
    if (!autoinFailed) {
      WriteHandedBack(further, indexOn, wait, [&](TKavroSpace*, int, int code) {
        if (code != kOk) result = code;
      });
    }
    CloseHandedBack(further);
    if (result == kOk && autoinRan) {
      // The record as stored, with the version its next update must carry.
      const int mfn = kavro_32::Kavromfn(space, shelf);
      // Read back from the database, because the write may have changed it; the shelf's own
      // version serves only when there is no MFN.
      const int version = mfn > 0 ? kavro_32::KavroReadVersion(space, mfn) : kavro_32::Kavroversion(space, shelf);
      // A guidOption of 2 suppresses the GUID even for a plus database.
      const bool guidDue = ctx->guidOption != 2 && KeepsGuid(space);
      answer += "\n" + RecordText(space, shelf, version, guidDue);
    }
  } else {
    CloseHandedBack(further);
    answer = std::to_string(result);
    const int mfn = kavro_32::Kavromfn(space, shelf);
    // On a version conflict the stored record replaces the sent one in the shelf and is returned
    // after the error code and status, so the caller sees what it collided with.
    if (result == kVersionConflict && mfn > 0) {
      const int read = kavro_32::KavroRecord(space, shelf, mfn);
      if (read == kOk || read == kRecordLocked || read == kRecordDeleted) {
        int status = kavro_32::Kavrorecstatus(space, shelf, 0);
        if (kavro_32::KavroIsLocked(space, shelf) > 0) status |= kStatusLocked;
        answer += "#" + std::to_string(status) + "\n" +
                  RecordText(space, shelf, kavro_32::KavroReadVersion(space, mfn),
                             ctx->guidOption != 2 && space->isPlus);
      }
    }
  }
  // The first line is the database's highest MFN and the answer follows. The early exits above
  // write only their code, without this line.
  WriteResult(resultFile, std::to_string(kavro_32::Kavromaxmfn(space)) + "\r\n" + answer);
  return result;
}

}  // namespace kavro_server_proc
