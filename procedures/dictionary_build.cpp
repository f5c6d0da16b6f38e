// The dictionary build: term extraction into a link file, the sort, the
// load, and the three together, for plain databases and for plus databases
// with their full-text companion. The stages are the maintenance library's;
// here are their order, their work files, their lines and their locks.
//
// Locks: a run holds what it changes from before its first stage writes
// anything to its end (BuildHold); the stages' own locks join that hold. A
// word set before the run refuses it with -300 (a load run alone: -401)
// before anything is written, and is never touched.
//
// Work files: every build of a database uses the same names in the work
// folder, so one build of a database runs there at a time (BuildClaim); a
// second is refused with -300 before it touches a file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <list>
#include <ostream>
#include <string>
#include <vector>

#include "FdIO.h"
#include "IniFile.h"
#include "job_hold.h"
#include "Lists.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "db_files.h"
#include "fields.h"
#include "index_tables.h"
#include "locks.h"
#include "master_file.h"
#include "record_read.h"
#include "result_codes.h"
#include "space.h"
#include "terms.h"
#include "inv_format.h"
#include "maintenance.h"
#include "bulk_build.h"
#include "fulltext_entry.h"
#include "procedures.h"
#include "procedure_frame.h"

using kavro_01::TKavroSpace;
using kavro_01::TStringList;
using kavro_server_proc::DictOption::Type;
namespace ksp = kavro_server_proc;

namespace {

constexpr int kMissingLinkFile = -5555;
// A run refused before it touched anything (the batch tools' -5555).
constexpr int kRefused = -5555;
// A database is extracted by worker processes from this next free MFN on
// (exclusive), when the context allows two or more.
constexpr int kWorkerThreshold = 15;

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void Remove(const std::string& path) { ::unlink(path.c_str()); }

// The sorted file, and the term-range parts a split load leaves.
void RemoveSorted(const std::string& base) {
  Remove(base + ".lk1");
  for (int i = 1; i <= 10; ++i) Remove(base + ".lk1" + std::to_string(i));
}

bool CreateCellsSetting(const kavroa::KavroaCtx* ctx) {
  return ctx->app && ctx->app->mainIni && ctx->app->mainIni->Get("MAIN", "CreateCells", "0") == "1";
}

bool Stopped(const kavroa::KavroaCtx* ctx) { return app::CheckStopProcess(ctx->app); }

// The lines of one run: stage lines, result lines and the end line. A run
// that gave up while a stop was requested ends as the other procedures do,
// with "Stopped at <stage>" (in the database's log too) and -999, whatever
// code the stage gave up with.
class Lines {
 public:
  Lines(kavroa::KavroaCtx* ctx, std::ostream& out) : ctx_(ctx), protocol_(out) {}
  void Line(const std::string& text) { protocol_.Line(text); }
  void Stage(const std::string& text) {
    stage_ = text;
    Line(text);
  }
  void Result(int code) { Line("result " + std::to_string(code)); }
  // A protocol line that is also the host's warning.
  void Warn(const std::string& text) { ksp::Warning(ctx_->app, protocol_, text); }
  int End(int code) {
    if (code != kOk && Stopped(ctx_)) {
      const std::string stopped = "Stopped at " + (stage_.empty() ? std::string("the start") : stage_);
      Line(stopped);
      kavroa::Protocol(ctx_, stopped);
      code = kStoppedByUser;
    }
    return protocol_.End(code);
  }

 private:
  kavroa::KavroaCtx* ctx_;
  ksp::Protocol protocol_;
  std::string stage_;
};

bool CompanionOpen(const TKavroSpace* space) { return space->ftSpace && space->ftSpace->isFtCompanion; }

// What a run changes, held from before its first stage writes anything to
// its end: the catalogue and the companion it touches, in one job's hold
// (kavro_32::JobHold: their lock words with the claim that names the build,
// against which every other process's write and unlock is refused; the
// stages' own locks join it, and the run's own writes, those of the
// documents its extraction brings in, pass it). Between two stages no other
// process's write gets in to be lost by the next stage.
//
// A run of several loads also keeps each index its loads replace until its
// last load is in (kavroa::KeptIndex), and leaves the records'
// not-actualised marks as they are until then: a run that refuses or fails
// puts back every index it replaced, whole, and so changes neither index.
class BuildHold {
 public:
  explicit BuildHold(kavroa::KavroaCtx* ctx) : ctx_(ctx), hold_(kavro_32::kJobDictionaryBuild) {}
  ~BuildHold() { Undo(); }
  BuildHold(const BuildHold&) = delete;
  BuildHold& operator=(const BuildHold&) = delete;

  // Holds the spaces given (either may be null). 0; -300 when a word is
  // set (another job, a task's lock, a word left set) or the mutex is not
  // obtained; with `forLoad`, -401 for a word set, as a load run alone
  // answers it.
  int Take(TKavroSpace* catalogue, TKavroSpace* companion, bool forLoad = false) {
    std::vector<TKavroSpace*> spaces;
    for (TKavroSpace* s : {catalogue, companion})
      if (s != nullptr) spaces.push_back(s);
    if (spaces.empty()) return kOk;
    if (forLoad)
      for (TKavroSpace* s : spaces)
        if (kavro_32::LockedAgainst(s) != kOk) return kInvertedFileError;
    const int rc = spaces.size() == 1 ? hold_.Take(spaces[0], ctx_->lockWait)
                                      : hold_.Take(spaces[0], spaces[1], ctx_->lockWait);
    return rc == kOk ? kOk : kDbLocked;
  }
  // A load of a run of several: the index it replaces is kept, and the
  // marks wait for the run's `last` load, after which the run's loads are
  // done with (Commit).
  int Load(TKavroSpace* space, const std::string& base, bool cells, bool last) {
    if (std::find(loaded_.begin(), loaded_.end(), space) == loaded_.end()) {
      const int rc = kept_.emplace_back().Keep(ctx_, space);
      if (rc != kOk) return rc;
      loaded_.push_back(space);
    }
    ctx_->marksLater = true;
    const int rc = kavroa::KavroLnk_Load(ctx_, space, base, cells);
    ctx_->marksLater = false;
    return rc == kOk && last ? Commit() : rc;
  }
  // A run that failed: every index its loads replaced goes back.
  void Undo() {
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it)
      if (it->Replaced()) (void)it->PutBack(ctx_);
    kept_.clear();
    loaded_.clear();
  }

 private:
  // Every record of what the run loaded is indexed as it stands; the kept
  // indexes go.
  int Commit() {
    int rc = kOk;
    for (TKavroSpace* space : loaded_) {
      const int marked = kavroa::ActualiseRecords(space);
      if (rc == kOk) rc = marked;
    }
    kept_.clear();
    loaded_.clear();
    return rc;
  }

  kavroa::KavroaCtx* ctx_;
  kavro_32::JobHold hold_;  // given back after the indexes were put back
  std::list<kavroa::KeptIndex> kept_;
  std::vector<TKavroSpace*> loaded_;
};

// Extraction of one space: in worker processes past the threshold, else
// here. `companion` names the full-text companion as the space worked on.
int Extract(kavroa::KavroaCtx* ctx, TKavroSpace* space, const std::string& base, bool skipFullText, bool cells,
            bool companion) {
  if (ctx->processCount >= 2 && kavro_32::Kavromaxmfn(space) > kWorkerThreshold)
    return kavroa::Multi_KavroRecTerms(ctx, space, 0, base, skipFullText, cells, companion);
  return kavroa::KavroRecTerms(ctx, space, 0, base, skipFullText);
}

// Whether the companion holds a page record that the extraction wrote: one
// with its catalogue record's GUID in field 999.
bool HoldsExtractedPages(TKavroSpace* companion) {
  constexpr int kGuidTag = 999;
  const int next = kavro_32::Kavromaxmfn(companion);
  for (int mfn = 1; mfn < next; ++mfn) {
    if (kavro_32::KavroRecord(companion, 0, mfn) == kOk &&
        kavroa::IsStrictGuid(kavro_32::FirstFieldValue(companion, 0, kGuidTag).c_str()))
      return true;
  }
  return false;
}

// Whether a full-text link file of a catalogue's extraction holds a line of
// a document's page, which only the extraction of a document (method 9)
// writes: a word of a page (its sixth number, the page, is not 0) or an
// ordinary term of a page record (numbers five to eight are 0). The other
// lines are the words of the catalogue's own full-text fields (method 5:
// the words of the field, never 0, and page 0).
bool HoldsPageLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    long words[8] = {};
    const char* at = line.c_str();
    bool whole = true;
    for (long& word : words) {
      char* end = nullptr;
      word = std::strtol(at, &end, 10);
      if (end == at || *end != ' ') {
        whole = false;
        break;
      }
      at = end + 1;
    }
    if (whole && (words[5] != 0 || (words[4] == 0 && words[6] == 0 && words[7] == 0))) return true;
  }
  return false;
}

// After the catalogue's extraction of a rebuild that loads the companion:
// a companion that holds extracted pages while no document line of the
// catalogue's table gave a line of a page loses every word of its pages
// with the load, which is said (a catalogue without documents, or whose
// documents the table reaches, is not spoken of).
void WarnPagesLeftOut(kavroa::KavroaCtx* ctx, TKavroSpace* space, const std::string& fullTextLinks, Lines& lines) {
  // The pages first: a companion without any is read in one step.
  if (!CompanionOpen(space) || !HoldsExtractedPages(space->ftSpace) || HoldsPageLines(fullTextLinks)) return;
  bool documentLine = false;
  for (int i = 0; space->fstMethods != nullptr && i < space->fstMethods->GetCount(); ++i)
    documentLine = documentLine || space->fstMethods->Get(i) == 9;
  const std::string db = utils::PathUtil::GetFileName(space->mstPath ? space->mstPath : "");
  std::string example = "9 9 v955^a";
  if (ctx->app && ctx->app->mainIni) {
    const int tag = utils::TextUtil::Int32ParseExact(ctx->app->mainIni->Get("MAIN", "PDF_FileName_Tag", "").c_str(), 955);
    const std::string code = ctx->app->mainIni->Get("MAIN", "PDF_FileName_Tag_Subfield", "A");
    std::string sub = code.empty() ? "a" : code.substr(0, 1);
    utils::StringUtils::ToLower(sub);
    example = "9 9 v" + std::to_string(tag) + "^" + sub;
  }
  const std::string lost = ": the words of its pages are not in the rebuilt index";
  lines.Warn(documentLine
                 ? "The companion of " + db + " holds pages of documents, but the method-9 lines of the index table of " +
                       db + " named no document that was found (a prefix before the name becomes part of the name, as " +
                       "in /P=/name.pdf; _protokol.txt in the work folder names the documents not found)" + lost
                 : "The companion of " + db + " holds pages of documents, but no line of the index table of " + db +
                       " hands a document to the extraction (indexing method 9, the field of the document's name " +
                       "with no prefix: " + example + ")" + lost);
}

// Appends the file `from` to `to` (made when missing); 0 or -400 (a write
// that failed with the run's warning naming `to`).
int AppendTo(const kavroa::KavroaCtx* ctx, const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return kFileError;
  const int out = ::open(to.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  int rc = out >= 0 ? kOk : kavroa::work::WriteFailed(ctx, to, kFileError);
  char buf[1 << 16];
  for (ssize_t n; rc == kOk && (n = kavroa::work::ReadSome(in, buf, sizeof buf)) != 0;) {
    if (n < 0) rc = kFileError;
    else if (!utils::WriteFully(out, buf, static_cast<size_t>(n))) rc = kavroa::work::WriteFailed(ctx, to, kFileError);
  }
  if (out >= 0 && ::close(out) != 0 && rc == kOk) rc = kavroa::work::WriteFailed(ctx, to, kFileError);
  ::close(in);
  return rc;
}

// Appends the companion's own lines `from` to `to` as AppendTo does, but
// for those of page records that no longer read: the catalogue's
// extraction removed them since the lines were made (the pages of a
// document it replaced), and the load that replaces the companion's index
// would give them their postings back.
int AppendLivePageLines(const kavroa::KavroaCtx* ctx, TKavroSpace* companion, const std::string& from,
                        const std::string& to) {
  kavro_01::TIntList logical, physical;
  kavroa::kavroxrfinfo(companion, &logical, &physical, nullptr, nullptr, nullptr);
  if (logical.GetCount() == 0 && physical.GetCount() == 0) return AppendTo(ctx, from, to);
  std::vector<bool> gone;
  for (const kavro_01::TIntList* list : {&logical, &physical}) {
    for (int i = 0; i < list->GetCount(); ++i) {
      const int mfn = list->Get(i);
      if (mfn <= 0) continue;
      if (static_cast<size_t>(mfn) >= gone.size()) gone.resize(static_cast<size_t>(mfn) + 1);
      gone[static_cast<size_t>(mfn)] = true;
    }
  }
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return kFileError;
  const int out = ::open(to.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  int rc = out >= 0 ? kOk : kavroa::work::WriteFailed(ctx, to, kFileError);
  std::string pending, kept;
  char buf[1 << 16];
  // Writes the whole lines of `pending` whose first number (the page
  // record) still reads; a last line without its end stays pending.
  auto flush = [&](bool last) {
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos || (last && start < pending.size());
         start = end + 1) {
      if (end == std::string::npos) end = pending.size() - 1;
      const size_t mfn = std::strtoul(pending.c_str() + start, nullptr, 10);
      if (mfn >= gone.size() || !gone[mfn]) kept.append(pending, start, end + 1 - start);
    }
    pending.erase(0, start);
    if (rc == kOk && !kept.empty() && !utils::WriteFully(out, kept.data(), kept.size()))
      rc = kavroa::work::WriteFailed(ctx, to, kFileError);
    kept.clear();
  };
  for (ssize_t n; rc == kOk && (n = kavroa::work::ReadSome(in, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      rc = kFileError;
      break;
    }
    pending.append(buf, static_cast<size_t>(n));
    flush(false);
  }
  if (rc == kOk) flush(true);
  if (out >= 0 && ::close(out) != 0 && rc == kOk) rc = kavroa::work::WriteFailed(ctx, to, kFileError);
  ::close(in);
  return rc;
}

// The table a space's extraction runs, checked before anything is
// replaced: a rebuild without it would load an empty dictionary, and a
// line that cannot be prepared fails every record. Each line is prepared
// and run over an empty record as the extraction runs it. 0; -404 with a
// line naming where the table was looked for (only when `required`) or a
// line that is not "tag method format"; the format's code for a line that
// cannot be prepared. The failing line is named once, as a warning.
int CheckTable(kavroa::KavroaCtx* ctx, TKavroSpace* space, bool required, std::ostream& out) {
  ksp::Protocol protocol(out);
  const std::string base = space->fstName ? space->fstName : "";
  // The file the lookup takes, and the folders it looks in.
  std::string found;
  std::string folders;
  for (const std::string& file : kavro_32::IndexTableCandidates(space, base.c_str())) {
    if (found.empty() && IsRegularFile(file)) found = file;
    // Without a deposit a bare name is looked for in the working folder.
    const std::string folder = utils::PathUtil::GetDirectoryName(utils::PathUtil::GetFullPath(file)) + "/";
    if (folders.find(folder) == std::string::npos) folders += (folders.empty() ? "" : ", ") + folder;
  }
  TStringList lines;
  kavro_32::LoadIndexTable(space, base.c_str(), &lines);
  bool any = false;
  const int rc = ksp::CheckFormatTable(
      ctx->app, protocol, space, lines, "Index table", found, "nothing was rebuilt",
      [](std::string_view line, std::string_view& format) {
        int tag = 0;
        int method = 0;
        return kavro_32::ParseIndexTableLine(line, tag, method, format);
      },
      &any);
  if (rc != kOk) return rc;
  if (any || !required) return kOk;
  const std::string file = utils::PathUtil::GetFileName(base);
  ksp::Warning(ctx->app, protocol,
               !found.empty() ? "Index table is empty: " + ksp::LineText(found) + "; nothing was rebuilt"
                              : "Index table not found: " + file + ".ifs or " + file + ".fst in " +
                                    ksp::LineText(folders) + "; nothing was rebuilt");
  return kNotApplicable;
}

// The private work folders that a killed run of this database's build
// left, in the work folder (extraction, sort) and beside its inverted files
// (load): only those of runs that have ended.
void RemoveLeftWorkFolders(const std::string& work, const std::string& name, const TKavroSpace* space) {
  kavroa::work::RemoveDeadWorkDirs(work, name);
  kavroa::work::RemoveDeadWorkDirs(work, name + "--text");
  for (const TKavroSpace* s : {space, static_cast<const TKavroSpace*>(space->ftSpace)}) {
    if (s == nullptr || s->trmPath == nullptr) continue;
    const std::string inverted = s->trmPath;
    kavroa::work::RemoveDeadWorkDirs(utils::PathUtil::GetDirectoryName(inverted),
                                      utils::PathUtil::GetFileName(inverted));
  }
}

// The claim of a database's work files in the work folder, held by one build
// from before it touches any of them to its end: the file
// "<name>_build.lock" there, locked (flock). The worker processes the build
// forks hold the lock with it, and the kernel drops it with the last of them,
// so a killed run keeps no claim. The holder removes the file before it lets
// the lock go; so the file under that name is always the locked one, and a
// taker that locked a file removed meanwhile tries the new one.
class BuildClaim {
 public:
  BuildClaim() = default;
  ~BuildClaim() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
  }
  BuildClaim(const BuildClaim&) = delete;
  BuildClaim& operator=(const BuildClaim&) = delete;

  // 0; -300 when another build holds it; -400 when the file cannot be made
  // or locked (errno tells why).
  int Take(const std::string& path) {
    // Each further round follows a holder that ended meanwhile.
    constexpr int kAttempts = 16;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      // Read-only: a lock needs no more, and the file holds nothing.
      const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0) return kFileError;
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return error == EWOULDBLOCK ? kDbLocked : kFileError;
      }
      struct stat held {}, named {};
      if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino) {
        fd_ = fd;
        path_ = path;
        return kOk;
      }
      ::close(fd);
    }
    return kDbLocked;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// The database whose work files a build of `name` uses: a companion opened
// by its own name ("<name>--text") is built in its catalogue's.
std::string OwningDatabase(const std::string& name) {
  const std::string_view mark = backup::kCompanionMark;
  const bool companion = name.size() > mark.size() && name.compare(name.size() - mark.size(), mark.size(), mark) == 0;
  return companion ? name.substr(0, name.size() - mark.size()) : name;
}

}  // namespace

// ---- plain databases ----------------------------------------------------------

int KavroRecTerms2017(kavroa::KavroaCtx* ctx, TKavroSpace* space, std::string base, std::ostream& out) {
  ctx->mode = 1;
  const bool cells = CreateCellsSetting(ctx);
  BuildHold hold(ctx);
  const int held = hold.Take(space, nullptr);
  Lines lines(ctx, out);
  lines.Line("RecTerms");
  lines.Stage("Recording terms");
  const int code = held != kOk ? held : Extract(ctx, space, base, false, cells, false);
  lines.Result(code);
  return lines.End(code);
}

int KavroSortTerms2017(kavroa::KavroaCtx* ctx, TKavroSpace* /*space*/, std::string base, std::ostream& out) {
  ctx->mode = 2;
  Lines lines(ctx, out);
  lines.Line("SortTerms");
  lines.Stage("Sorting terms");
  if (!IsRegularFile(base + ".ln1")) {
    lines.Line("Ln1 file does not exist");
    return lines.End(kMissingLinkFile);
  }
  const int code = kavroa::KavroLnkSort(ctx, base);
  lines.Result(code);
  return lines.End(code);
}

int KavroLoadDict2017(kavroa::KavroaCtx* ctx, TKavroSpace* space, std::string base, std::ostream& out) {
  ctx->mode = 3;
  const bool cells = CreateCellsSetting(ctx);
  BuildHold hold(ctx);
  const int held = hold.Take(space, nullptr, true);
  Lines lines(ctx, out);
  lines.Line("LoadDict");
  lines.Stage("Loading dictionary");
  if (!IsRegularFile(base + ".lk1")) {
    lines.Line("Lk1 file does not exist");
    return lines.End(kMissingLinkFile);
  }
  const int code = held != kOk ? held : kavroa::KavroLnk_Load(ctx, space, base, cells);
  lines.Result(code);
  return lines.End(code);
}

int KavroCreateDict2017(kavroa::KavroaCtx* ctx, TKavroSpace* space, std::string base, std::ostream& out) {
  const bool cells = CreateCellsSetting(ctx);
  BuildHold hold(ctx);
  const int held = hold.Take(space, nullptr);
  Lines lines(ctx, out);
  lines.Line("LoadIfComplete");
  lines.Stage("Recording terms");
  int code = held != kOk ? held : Extract(ctx, space, base, false, cells, false);
  lines.Result(code);
  if (code == kOk) {
    lines.Stage("Sorting terms");
    code = kavroa::KavroLnkSort(ctx, base);
    lines.Result(code);
  }
  if (code == kOk && Stopped(ctx)) code = kStoppedByUser;
  if (code == kOk) {
    lines.Stage("Loading dictionary");
    code = kavroa::KavroLnk_Load(ctx, space, base, cells);
    lines.Result(code);
  }
  Remove(base + ".ln1");
  RemoveSorted(base);
  return lines.End(code);
}

// ---- plus databases -------------------------------------------------------------

int KavroRecTerms2018(kavroa::KavroaCtx* ctx, TKavroSpace* space, Type option, std::string base,
                      std::string fullTextBase, std::ostream& out) {
  ctx->mode = 1;
  // The documents the extraction brings in are written into the companion.
  BuildHold hold(ctx);
  const bool catalogOnly = option == ksp::DictOption::CatalogOnly;
  const int held = hold.Take(space, !catalogOnly && CompanionOpen(space) ? space->ftSpace : nullptr);
  Lines lines(ctx, out);
  if (catalogOnly) {
    ctx->methodFilter = 1;
  } else {
    if (!CompanionOpen(space)) lines.Line("Warning: embedded fulltext database not open");
    ctx->methodFilter = option == ksp::DictOption::FullTextOnly ? 2 : 0;
  }
  lines.Line("RecTerms");
  lines.Stage("Recording terms");
  const int code = held != kOk ? held : Extract(ctx, space, base, catalogOnly, false, false);
  lines.Result(code);
  if (code == kOk && option != ksp::DictOption::CatalogOnly) WarnPagesLeftOut(ctx, space, fullTextBase + ".ln1", lines);
  return lines.End(code);
}

int KavroSortTerms2018(kavroa::KavroaCtx* ctx, TKavroSpace* space, std::string base, std::string fullTextBase,
                       Type option, std::ostream& out) {
  ctx->mode = 2;
  Lines lines(ctx, out);
  lines.Line("SortTerms");
  lines.Stage("Sorting terms catalog");
  if (option != ksp::DictOption::FullTextOnly && !IsRegularFile(base + ".ln1")) {
    lines.Line("Ln1 file catalog does not exist");
    return lines.End(kMissingLinkFile);
  }
  if (option != ksp::DictOption::CatalogOnly && !IsRegularFile(fullTextBase + ".ln1")) {
    lines.Line("Ln1 file fulltext does not exist");
    return lines.End(kMissingLinkFile);
  }
  int code = kavroa::KavroLnkSort(ctx, base);
  lines.Result(code);
  if (code == kOk && option != ksp::DictOption::CatalogOnly && IsRegularFile(fullTextBase + ".ln1") &&
      CompanionOpen(space)) {
    lines.Stage("Sorting terms fulltext");
    code = kavroa::KavroLnkSort(ctx, fullTextBase);
    lines.Result(code);
  }
  return lines.End(code);
}

int KavroLoadDict2018(kavroa::KavroaCtx* ctx, TKavroSpace* space, std::string base, std::string fullTextBase,
                      Type option, std::ostream& out) {
  ctx->mode = 3;
  const bool catalogueLoads = option != ksp::DictOption::FullTextOnly;
  const bool companionLoads =
      option != ksp::DictOption::CatalogOnly && IsRegularFile(fullTextBase + ".lk1") && CompanionOpen(space);
  BuildHold hold(ctx);
  const int held = hold.Take(catalogueLoads ? space : nullptr, companionLoads ? space->ftSpace : nullptr, true);
  Lines lines(ctx, out);
  lines.Line("LoadDict");
  lines.Stage("Loading dictionary catalog");
  if (option != ksp::DictOption::FullTextOnly && !IsRegularFile(base + ".lk1")) {
    lines.Line("Lk1 file catalog does not exist");
    return lines.End(kMissingLinkFile);
  }
  if (option != ksp::DictOption::CatalogOnly && !IsRegularFile(fullTextBase + ".lk1")) {
    lines.Line("Lk1 file fulltext does not exist");
    return lines.End(kMissingLinkFile);
  }
  int code = kOk;
  if (catalogueLoads) {
    code = held != kOk ? held : hold.Load(space, base, true, !companionLoads);
    lines.Result(code);
  }
  if (code == kOk && companionLoads) {
    lines.Stage("Loading dictionary fulltext");
    code = held != kOk ? held : hold.Load(space->ftSpace, fullTextBase, false, true);
    lines.Result(code);
  }
  if (code != kOk) hold.Undo();
  return lines.End(code);
}

int KavroCreateDict2018(kavroa::KavroaCtx* ctx, TKavroSpace* space, std::string base, std::string fullTextBase,
                        Type option, std::ostream& out) {
  const bool catalogOnly = option == ksp::DictOption::CatalogOnly;
  const bool fullTextOnly = option == ksp::DictOption::FullTextOnly;
  TKavroSpace* companion = CompanionOpen(space) ? space->ftSpace : nullptr;
  BuildHold hold(ctx);
  const int held = hold.Take(space, catalogOnly ? nullptr : companion);
  Lines lines(ctx, out);
  lines.Line(catalogOnly ? "LoadIfComplete catalog only" : "LoadIfComplete");
  const std::string own = fullTextBase + "_own.ln1";
  Remove(own);
  int code = kOk;

  // The companion's own records first: its page records' terms.
  if (!catalogOnly) {
    if (!companion) {
      lines.Line("Warning: embedded fulltext database not open");
    } else {
      ctx->methodFilter = 1;
      lines.Line("Embedded fulltext database");
      lines.Stage("Recording terms");
      code = held != kOk ? held : Extract(ctx, companion, fullTextBase, false, false, true);
      lines.Result(code);
      if (code == kOk) {
        lines.Stage("Sorting terms");
        code = kavroa::KavroLnkSort(ctx, fullTextBase);
        lines.Result(code);
      }
      if (code == kOk && Stopped(ctx)) code = kStoppedByUser;
      if (code == kOk) {
        // The catalogue's extraction finds a record's pages by their GUID=
        // term: this index of the page records serves it whatever the old
        // one held, and is put back by the old one when a later stage fails.
        lines.Stage("Loading dictionary");
        code = hold.Load(companion, fullTextBase, false, false);
        lines.Result(code);
      }
      // The page records' own lines join the catalogue's full-text lines
      // for the companion's final load, which replaces its index.
      if (code == kOk) ::rename((fullTextBase + ".ln1").c_str(), own.c_str());
      for (const std::string& b : {fullTextBase, fullTextBase + "--text"}) {
        Remove(b + ".ln1");
        RemoveSorted(b);
      }
    }
  }

  // The catalogue, whose full-text lines go to the companion as well.
  ctx->methodFilter = catalogOnly ? 1 : fullTextOnly ? 2 : 0;
  lines.Line("Catalog database");
  auto step = [&](const char* line, const std::function<int()>& run) {
    if (code != kOk) return;
    if (Stopped(ctx)) {
      code = kStoppedByUser;
      return;
    }
    lines.Stage(line);
    code = run();
    lines.Result(code);
  };
  if (code == kOk) {
    step("Recording terms", [&] { return held != kOk ? held : Extract(ctx, space, base, catalogOnly, false, false); });
    if (code == kOk && companion && !catalogOnly) WarnPagesLeftOut(ctx, space, fullTextBase + ".ln1", lines);
    if (!fullTextOnly) step("Sorting terms catalog", [&] { return kavroa::KavroLnkSort(ctx, base); });
    const bool companionLoads = companion != nullptr && !catalogOnly;
    auto loadCatalogue = [&] { return hold.Load(space, base, true, !companionLoads); };
    auto loadCompanion = [&] { return hold.Load(companion, fullTextBase, false, true); };
    auto sortCompanion = [&] {
      if (IsRegularFile(own)) {
        const int rc = AppendLivePageLines(ctx, companion, own, fullTextBase + ".ln1");
        if (rc != kOk) return rc;
      }
      return kavroa::KavroLnkSort(ctx, fullTextBase);
    };
    if (companionLoads) step("Sorting terms fulltext", sortCompanion);
    if (!fullTextOnly) step("Loading dictionary catalog", loadCatalogue);
    if (companionLoads) step("Loading dictionary fulltext", loadCompanion);
  }
  if (code != kOk) hold.Undo();
  Remove(own);
  for (const std::string& b : {base, fullTextBase}) {
    Remove(b + ".ln1");
    RemoveSorted(b);
  }
  return lines.End(code);
}

// ---- drivers ----------------------------------------------------------------------

namespace kavro_server_proc {

namespace {

enum class Stage { kTerms, kSort, kLoad, kComplete };

int Drive(app::KavroAppContext* ctx, std::string& name, DictOption::Type option, std::ostream& out, Stage stage) {
  // A full-text companion's index holds the words of the documents that its
  // catalogue's records name, which only the catalogue's extraction gives:
  // the companion is rebuilt whole by its catalogue's build of the full text
  // alone, and a stage alone on it (which would load its own records' terms
  // without those words) is refused before anything is touched.
  const std::string named = backup::LowerDbName(name);
  const std::string owner = OwningDatabase(named);
  const bool companionNamed = owner != named;
  if (companionNamed && stage != Stage::kComplete) {
    Protocol protocol(out);
    Warning(ctx, protocol,
            LineText(named) + " is the full-text companion of " + LineText(owner) +
                ": its index holds the words of the documents of " + LineText(owner) +
                "'s records, which a stage run alone on it does not give; nothing was done. The complete build "
                "rebuilds it whole: kavrotool_dict " + LineText(named) + " (the companion alone) or kavrotool_dict " +
                LineText(owner) + " (both)");
    return protocol.End(kRefused);
  }
  if (companionNamed) {
    name = owner;
    option = DictOption::FullTextOnly;
  }
  // A complete rebuild is the remedy of an inverted file that cannot be
  // read: it opens the database without it and replaces it.
  ProcedureRun run(ctx, name, out, stage == Stage::kComplete);
  if (!run.opened()) return run.openCode();
  TKavroSpace* space = run.space();
  TKavroSpace* companion = space->ftSpace;
  if (companionNamed) {
    if (!space->isPlus || !CompanionOpen(space)) {
      Warning(ctx, run.protocol(), "Cannot open database " + LineText(named) + ": " + LineText(owner) +
                                       " has no full-text companion");
      return run.protocol().End(kFileError);
    }
    run.protocol().Line(LineText(named) + ": its index is rebuilt with the full text of " + LineText(owner));
  }
  const bool catalogueToRemake = kavro_32::InvertedFileToRemake(space);
  const bool companionToRemake = companion != nullptr && kavro_32::InvertedFileToRemake(companion);
  if (catalogueToRemake || companionToRemake) {
    // Only a rebuild that loads each such file may go on without it.
    const bool catalogueLoaded = !space->isPlus || option != DictOption::FullTextOnly;
    if ((catalogueToRemake && !catalogueLoaded) || (companionToRemake && option == DictOption::CatalogOnly)) {
      const TKavroSpace* left = catalogueToRemake && !catalogueLoaded ? space : companion;
      Warning(ctx, run.protocol(),
              "Inverted file cannot be read: " + LineText(std::string(left->trmPath) + kavro_01::kExtN01) +
                  "; rebuild the whole dictionary");
      return run.protocol().End(kInvertedFileError);
    }
    for (const TKavroSpace* s : {static_cast<const TKavroSpace*>(space), static_cast<const TKavroSpace*>(companion)})
      if (s != nullptr && kavro_32::InvertedFileToRemake(s))
        run.protocol().Line("Inverted file cannot be read: " + LineText(std::string(s->trmPath) + kavro_01::kExtN01) +
                            "; the rebuild makes it anew from the records");
  }
  kavroa::KavroaCtx* maint = run.maint();
  if (!maint) return run.protocol().End(kNoMemory);
  if (!WorkFolderReady(run)) return run.protocol().End(kavroa::kExtractFailed);
  BuildClaim claim;
  const std::string claimPath = run.folders().work + owner + "_build.lock";
  const int claimed = claim.Take(claimPath);
  const int error = errno;
  if (claimed == kDbLocked) {
    Warning(ctx, run.protocol(),
            "Another dictionary build of " + LineText(owner) + " is running (it holds " + LineText(claimPath) +
                "): nothing was done; try again when it has ended");
    return run.protocol().End(kDbLocked);
  }
  if (claimed != kOk) {
    Warning(ctx, run.protocol(), app::WriteFailedText(LineText(claimPath), error));
    return run.protocol().End(kFileError);
  }
  RemoveLeftWorkFolders(run.folders().work, run.name(), space);
  ProcLog log(run.folders(), run.name(), "Dictionary build");
  StageLog stages(maint, log);
  const std::string base = run.folders().work + run.name();
  const std::string fullTextBase = base + "--text";
  maint->mode = 0;
  maint->fullText = space->isPlus;
  maint->methodFilter = 0;
  if (stage == Stage::kTerms || stage == Stage::kComplete) {
    int rc = CheckTable(maint, space, true, out);
    const bool companionExtracted = stage == Stage::kComplete && space->isPlus && option != DictOption::CatalogOnly &&
                                    CompanionOpen(space);
    if (rc == kOk && companionExtracted) rc = CheckTable(maint, space->ftSpace, false, out);
    if (rc != kOk) return run.protocol().End(rc);
  }
  if (space->isPlus) {
    switch (stage) {
      case Stage::kTerms: return KavroRecTerms2018(maint, space, option, base, fullTextBase, out);
      case Stage::kSort: return KavroSortTerms2018(maint, space, base, fullTextBase, option, out);
      case Stage::kLoad: return KavroLoadDict2018(maint, space, base, fullTextBase, option, out);
      case Stage::kComplete: return KavroCreateDict2018(maint, space, base, fullTextBase, option, out);
    }
  }
  switch (stage) {
    case Stage::kTerms: return KavroRecTerms2017(maint, space, base, out);
    case Stage::kSort: return KavroSortTerms2017(maint, space, base, out);
    case Stage::kLoad: return KavroLoadDict2017(maint, space, base, out);
    case Stage::kComplete: break;
  }
  return KavroCreateDict2017(maint, space, base, out);
}

}  // namespace

int KavroRecTerms(app::KavroAppContext* ctx, std::string name, DictOption::Type option, std::ostream& out) {
  return Drive(ctx, name, option, out, Stage::kTerms);
}
int KavroSortTerms(app::KavroAppContext* ctx, std::string name, DictOption::Type option, std::ostream& out) {
  return Drive(ctx, name, option, out, Stage::kSort);
}
int KavroLoadDict(app::KavroAppContext* ctx, std::string name, DictOption::Type option, std::ostream& out) {
  return Drive(ctx, name, option, out, Stage::kLoad);
}
int KavroCreateDict(app::KavroAppContext* ctx, std::string name, DictOption::Type option, std::ostream& out) {
  return Drive(ctx, name, option, out, Stage::kComplete);
}

}  // namespace kavro_server_proc
