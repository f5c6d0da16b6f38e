// Services shared by import, export, copying, global correction and the
// record file update (see internal/transfer.h).
#include "transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "FdIO.h"
#include "IniFile.h"
#include "Lists.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "app_context.h"
#include "fields.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"

using kavro_01::TStringList;
using utils::PathUtil;
using utils::StringUtils;

namespace kavro_server_proc {

// def must not be null: it becomes the returned std::string when there is no context or no main
// ini.
std::string Setting(app::KavroAppContext* ctx, const char* section, const char* key, const char* def) {
  return ctx && ctx->mainIni ? ctx->mainIni->Get(section, key, def) : def;
}

std::string Lower(std::string text) {
  StringUtils::ToLower(text);
  return text;
}

StagedFile::~StagedFile() { Discard(); }

// Bytes go to a temporary file in the target's own folder, so that Commit can rename it within one
// file system. For "/d/a.txt" and pid 412 the names tried are "/d/a.txt.412.part", then
// "/d/a.txt.412_1.part", up to number 99. An earlier file not yet committed is dropped first.
bool StagedFile::Create(const std::string& finalPath) {
  Discard();
  final_ = finalPath;
  failed_ = false;
  error_ = 0;
  // The pid keeps runs apart; a stale file of a killed run with the same pid
  // is never opened again (O_EXCL), the next number is tried instead.
  for (int n = 0; n < 100; ++n) {
    std::string temp = finalPath + "." + std::to_string(::getpid());
    if (n > 0) temp += "_" + std::to_string(n);
    temp += ".part";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      fd_ = fd;
      temp_ = temp;
      return true;
    }
    // Only a taken name is worth another number; an error such as a missing folder would come back
    // for each of them.
    if (errno != EEXIST) return false;
  }
  return false;
}

bool StagedFile::Write(std::string_view bytes) {
  // A failure sticks: once failed_ is set, further writes are refused until the next Create, and
  // Commit throws the file away.
  if (fd_ < 0 || failed_) return false;
  if (!utils::WriteFully(fd_, bytes.data(), bytes.size())) MarkFailed(errno);
  return !failed_;
}

bool StagedFile::Commit() {
  if (fd_ < 0) return false;
  // The result of close counts, as some file systems report a failed write only then. fd_ is reset
  // at once so that Discard cannot close the same number again.
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  // The order matters: rename runs only after a good close and with no failed write. It replaces
  // the target in one step, so on failure a file already at the final path keeps its old content.
  if (!closed || failed_ || ::rename(temp_.c_str(), final_.c_str()) != 0) {
    ::unlink(temp_.c_str());
    temp_.clear();
    return false;
  }
  // After the rename the temporary name is no longer ours; the empty temp_ keeps the destructor
  // from unlinking it.
  temp_.clear();
  return true;
}

// Can be called at any time and repeatedly: a closed descriptor is -1 and a removed file has an
// empty name, so a second call does nothing.
void StagedFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

RemoveOnExit::~RemoveOnExit() {
  // Emptying path beforehand keeps the file.
  if (!path.empty()) ::unlink(path.c_str());
}

// `then` decides how strict the load is. When it is given, a missing table gives kParFileMissing
// and the formats are checked; when it is empty, a missing table is only noted in the protocol and
// the result is kOk with an empty table. An empty fst gives kOk and marc false.
int LoadReformatTable(ProcedureRun& run, const std::string& fst, TStringList& table, bool& marc,
                      std::string_view then) {
  table.Clear();
  marc = false;
  if (fst.empty()) return kOk;
  app::KavroAppContext* ctx = run.app();
  std::string mark = ctx && ctx->mainIni ? ctx->mainIni->Get("MAIN", "PRMARCFORMAT", "MARC") : "MARC";
  // An empty mark would be found in every name and set marc for all tables.
  if (mark.empty()) mark = "MARC";
  std::string lower = fst;
  StringUtils::ToLower(lower);
  StringUtils::ToLower(mark);
  // A part of the name is enough, in either case of letters: with the mark "MARC", "RusMarc_in"
  // sets marc.
  marc = lower.find(mark) != std::string::npos;
  std::string name = fst;
  const std::string dbFolder = DatabaseFolder(run.space());
  const ProcFolders& folders = run.folders();
  const bool found = LookupFile(dbFolder, folders.deposit, folders.work, name, ".fst");
  if (found) table.LoadFromFile(name.c_str());
  if (!then.empty()) {
    if (!found) {
      // A rooted name is looked for where it points only.
      std::string where = name;
      if (!name.empty() && name[0] != '/') {
        std::string list;
        for (const std::string* folder : {&dbFolder, &folders.deposit, &folders.work})
          if (!folder->empty() && list.find(*folder) == std::string::npos) list += (list.empty() ? "" : ", ") + *folder;
        where += " in " + list;
      }
      Warning(ctx, run.protocol(), "Reformatting table not found: " + LineText(where) + "; " + std::string(then));
      return kParFileMissing;
    }
    // Lines are counted as the file has them; a line with a tag below 0 is
    // never run.
    const int rc = CheckFormatTable(ctx, run.protocol(), run.space(), table, "Reformatting table", name, then,
                                    [](std::string_view line, std::string_view& format) {
                                      int tag = 0;
                                      SplitFstLine(line, tag, format);
                                      if (tag < 0) format = {};
                                      return true;
                                    });
    if (rc != kOk) {
      table.Clear();
      return rc;
    }
  }
  // Comment and empty lines make no field.
  for (int i = table.GetCount() - 1; i >= 0; --i) {
    const char* line = table.Get(i);
    if (!line || !*line) table.Delete(i);
  }
  if (table.GetCount() == 0) {
    run.protocol().Line("File not found " + LineText(name));
    return kOk;
  }
  ParseFst(&table);
  return kOk;
}

// The target's shelf 0 is begun anew, then the source's fields, numbered from 1, are added under
// the same numbers. A field without a value is left out.
void CopyRecordFields(TKavroSpace* from, int shelf, TKavroSpace* to) {
  kavro_32::Kavronewrec(to, 0);
  const int n = kavro_32::Kavronfields(from, shelf);
  for (int i = 1; i <= n; ++i) {
    int tag = 0;
    int length = 0;
    const char* value = kavro_32::Kavrofield(from, shelf, i, tag, length);
    if (value) kavro_32::Kavrofldadd(to, 0, tag, i, value, length);
  }
}

std::string SpaceDbName(const TKavroSpace* space) {
  return space && space->mstPath ? PathUtil::GetFileName(space->mstPath) : "";
}

std::string FlcFolder(const TKavroSpace* space) {
  return space && space->mstPath ? PathUtil::GetDirectoryName(space->mstPath) : "";
}

std::string DescriptionFolder(const TKavroSpace* space) {
  // The folder of the space's own fst comes first; the database folder serves only when no fst
  // name is set.
  if (space && space->fstName && *space->fstName) return PathUtil::GetDirectoryName(space->fstName) + "/";
  return DatabaseFolder(space);
}

// Names are counted without regard to case, in order of first use: "books" and then "BOOKS" give
// one entry, BOOKS with 2.
void WriteCounts::Add(const std::string& db) {
  std::string upper = db;
  StringUtils::ToUpper(upper);
  for (auto& item : items_) {
    if (item.first == upper) {
      ++item.second;
      return;
    }
  }
  items_.emplace_back(upper, 1);
}

void NamedCount::Add(int64_t number, int64_t n) {
  if (n <= 0) return;
  count += n;
  // Only a repeat right after its equal is dropped: 5, 5, 7 is kept as 5, 7, but 5, 7, 5 stays
  // whole. The total in count grows even when the number is not kept.
  if (numbers.size() < kShown && (numbers.empty() || numbers.back() != number)) numbers.push_back(number);
}

// The unit "MFN" with the numbers 3 and 8 gives "MFN 3, 8".
std::string NamedCount::Names(std::string_view unit) const {
  std::string text(unit);
  for (size_t i = 0; i < numbers.size(); ++i) text += (i ? ", " : " ") + std::to_string(numbers[i]);
  if (numbers.size() == kShown && count > static_cast<int64_t>(kShown)) text += ", ...";
  return text;
}

void WriteHandedBack(kavro_01::TList& spaces, bool updateIndex, int wait,
                     const std::function<void(TKavroSpace*, int, int)>& report) {
  for (int i = 0; i < spaces.GetCount(); ++i) {
    auto* space = static_cast<TKavroSpace*>(spaces.Get(i));
    if (!space) continue;
    // Read before the update, so that the report gets the number the record had before writing.
    const int before = kavro_32::Kavromfn(space, 0);
    int written = 0;
    int indexed = 0;
    const int rc = kavro_32::KavroRecUpdateTime(space, 0, false, updateIndex, wait, written, indexed);
    // The report must come before the close, as it is handed the space. A failed write does not
    // stop the loop: its code goes to the report and the next space follows.
    if (report) report(space, before, rc);
    kavro_32::Kavroclose(space);
  }
  // The spaces are closed by now; clearing the list leaves no pointers to them behind.
  spaces.Clear();
}

// The counterpart of WriteHandedBack for records that are to be dropped: the spaces are closed
// without an update.
void CloseHandedBack(kavro_01::TList& spaces) {
  for (int i = 0; i < spaces.GetCount(); ++i) kavro_32::Kavroclose(static_cast<TKavroSpace*>(spaces.Get(i)));
  spaces.Clear();
}

}  // namespace kavro_server_proc
