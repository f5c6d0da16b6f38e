// Record status, record locks, the database lock and the Time protocol.
//
// The database lock word lives only in the main control record; every test
// reads that record, whichever part the record lies in, so a locked database
// refuses changes to records of its fragments too.
#include "locks.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "NamedMutex.h"
#include "app_context.h"
#include "db_files.h"
#include "file_layer.h"
#include "db_empty.h"
#include "master_io.h"
#include "job_hold.h"
#include "merge_intent.h"
#include "record_read.h"
#include "result_codes.h"

using kavro_01::Tcntmst;
using kavro_01::TKavroSpace;
using kavro_01::Tlider;
using kavro_01::TShelf;
using kavro_01::TXrfEntry;
using namespace kavro_32::mst;

namespace {

constexpr int kMinWait = 1;
// The kind word of the full-text extraction's record mutex.
constexpr std::string_view kFullTextMutexKind = "KAVRO64_FT_MUTEX";
constexpr int kMaxWait = 300;
// Offset of the lock word in the control record.
constexpr int64_t kDbLockOffset = 32;

bool WriteWord(int fd, int64_t pos, int32_t value) {
  Tcntmst probe = {};
  probe.ctlMfn = value;  // any word of a structure converts alike
  backup::hton_kavro_struct(&probe, backup::kStructControlRecord);
  return WriteAt(fd, pos, &probe.ctlMfn, sizeof probe.ctlMfn);
}

// Where a record lives: its part, local MFN and the part's descriptors.
struct Where {
  int part = 0;
  int local = 0;
  PartRef ref;
};

bool Locate(TKavroSpace* space, int mfn, Where& w) {
  w.local = backup::KavroGetMfn(space, mfn, w.part);
  w.ref = PartOf(space, w.part);
  return w.local > 0 && w.ref.cnt != nullptr;
}

// The database-lock test made by every change of this file: reads the main
// control record (the only one whose lock word is ever set); the changes of
// the job that holds the word pass it.
int TestDbLock(TKavroSpace* space) {
  int rc = kavro_32::LockedAgainst(space);
  space->dbLockResult = rc;
  return rc;
}

TShelf* ShelfOf(TKavroSpace* space, int shelf) { return ShelfAt(space, shelf); }

// Reads the entry of an MFN from the space's own descriptors.
int ReadEntry(TKavroSpace* space, int mfn, TXrfEntry& entry) {
  if (!space || !space->mst) return kNotOpen;
  if (mfn <= 0) return kFileError;
  if (const int followed = FollowFilesForRead(space, kavro_32::ReadOf::kMaster); followed != kOk) return followed;
  Where w;
  if (!Locate(space, mfn, w) || !ReadXrf(w.ref.xrfHandle, w.local, entry)) return kFileError;
  return kOk;
}

}  // namespace

namespace kavro_32 {

int ClampWaitSeconds(int seconds) {
  if (seconds < kMinWait) return kMinWait;
  if (seconds > kMaxWait) return kMaxWait;
  return seconds;
}

namespace {

// SharedObjectBase, for the name under which the space is locked
// (backup::GetDbNameEK: `catalogue`, true for a companion).
std::string SharedObjectBaseOf(const TKavroSpace* space, const std::string& catalogue, bool companion) {
  if (!space || !space->mstPath || app::IsClientSpace(space)) return std::string();
  if (!companion) return space->mstPath;
  // <dir>/<catalogue>--text/text: the catalogue's master file lies in <dir>
  // (cut as written, so that the kernel resolves links and ".." as for the
  // catalogue's own path).
  std::string_view path(space->mstPath);
  for (int step = 0; step < 2 && !path.empty(); ++step) {
    const size_t sep = path.find_last_of('/');
    path = sep == std::string_view::npos ? std::string_view() : path.substr(0, sep);
  }
  if (path.empty() && space->mstPath[0] == '/') return "/" + catalogue;
  return path.empty() ? catalogue : std::string(path) + "/" + catalogue;
}

// What a hold needs of the space (TKavroSpace::MutexName), made anew only
// when the space's master-file path, its kind or the name prefix changed.
kavro_01::TKavroSpace::MutexName& KeptName(const TKavroSpace* space) {
  kavro_01::TKavroSpace::MutexName& kept = space->dbMutex;
  const std::string_view prefix = app::AppPrefixText();
  const bool client = app::IsClientSpace(space);
  const char* path = space->mstPath != nullptr ? space->mstPath : "";
  if (kept.made && kept.madeFor == path && kept.madeForCompanion == space->isFtCompanion &&
      kept.madeForClient == client && kept.prefix == prefix)
    return kept;
  kept.made = false;
  kept.companion = backup::GetDbNameEK(space, kept.db);
  kept.refused = !kept.db.empty() && !backup::IsSafeDbName(kept.db);
  kept.base = SharedObjectBaseOf(space, kept.db, kept.companion);
  kept.prefix = prefix;
  utils::NamedMutex::FolderId folder;
  kept.name = kept.base.empty()
                  ? utils::NamedMutex::DatabaseMutexName(prefix, kept.db)
                  : utils::NamedMutex::FileMutexName(prefix, utils::NamedMutex::kMutexKind, kept.base, {}, folder);
  kept.folderFound = folder.found;
  kept.folderDev = folder.dev;
  kept.folderIno = folder.ino;
  kept.madeFor = path;
  kept.madeForCompanion = space->isFtCompanion;
  kept.madeForClient = client;
  kept.made = true;
  return kept;
}

// Opens the database's mutex into `mutex`. The name is kept from one hold
// to the next: making it costs a look at the folder before the lock, and
// the lock looks at the folder once it is held anyway
// (utils::NamedMutex::CreateForFile), which moves it to the name of another
// folder put at the path meanwhile. Without a space: the mutex of no
// database.
bool CreateDbMutex(const TKavroSpace* space, utils::NamedMutex& mutex) {
  if (!space) return mutex.Create(utils::NamedMutex::DatabaseMutexName(app::AppPrefixText(), std::string()));
  const kavro_01::TKavroSpace::MutexName& kept = KeptName(space);
  if (kept.base.empty()) return mutex.Create(kept.name);
  const utils::NamedMutex::FolderId folder{kept.folderFound, kept.folderDev, kept.folderIno};
  return mutex.CreateForFile(kept.prefix, utils::NamedMutex::kMutexKind, kept.base, {},
                             utils::NamedMutex::Lifetime::kKept, kept.name, folder);
}

// After a lock: the name the lock moved to, when the folder was replaced.
void KeepHeldName(const TKavroSpace* space, const utils::NamedMutex& mutex) {
  kavro_01::TKavroSpace::MutexName& kept = space->dbMutex;
  const utils::NamedMutex::FolderId& folder = mutex.Folder();
  if (!kept.made || kept.base.empty() ||
      (kept.folderFound == folder.found && kept.folderDev == folder.dev && kept.folderIno == folder.ino))
    return;
  kept.name = mutex.Name();
  kept.folderFound = folder.found;
  kept.folderDev = folder.dev;
  kept.folderIno = folder.ino;
}

// The mutex object a hold uses: the space's own, kept between its holds,
// unless a hold of the space has it now (a hold inside a hold then opens
// one of its own, as before).
class HoldMutex {
 public:
  explicit HoldMutex(const TKavroSpace* space)
      : mutex_(space != nullptr && !space->dbMutex.mutex.IsCreated() ? space->dbMutex.mutex : own_) {}
  ~HoldMutex() { mutex_.Close(); }  // releases first
  HoldMutex(const HoldMutex&) = delete;
  HoldMutex& operator=(const HoldMutex&) = delete;
  utils::NamedMutex& Get() { return mutex_; }

 private:
  utils::NamedMutex own_;
  utils::NamedMutex& mutex_;
};

}  // namespace

std::string SharedObjectBase(const TKavroSpace* space) { return space ? KeptName(space).base : std::string(); }

std::string DbMutexName(const TKavroSpace* space) {
  if (!space) return utils::NamedMutex::DatabaseMutexName(app::AppPrefixText(), std::string());
  return KeptName(space).name;
}

std::string FullTextMutexName(std::string_view catalogueBase, std::string_view guid) {
  return utils::NamedMutex::FileMutexName(app::AppPrefixText(), kFullTextMutexKind, catalogueBase, guid);
}

bool CreateFullTextMutex(utils::NamedMutex& mutex, std::string_view catalogueBase, std::string_view guid) {
  return mutex.CreateForFile(app::AppPrefixText(), kFullTextMutexKind, catalogueBase, guid,
                             utils::NamedMutex::Lifetime::kPassing);
}

void WarnBusyDatabase(TKavroSpace* space, const utils::NamedMutex& mutex) {
  if (!space || !space->app) return;
  std::string db;
  backup::GetDbNameEK(space, db);
  app::WarnMutexRefused(space->app, db, mutex);
}

int RunUnderDbMutex(TKavroSpace* space, int seconds, bool checkStop, const std::function<int()>& worker) {
  return RunUnderDbMutex(space, seconds, checkStop, [] {}, worker);
}

namespace {

// The warning of a change that answered -400 without naming a file: the
// main master or cross-reference file that does not open for writing, with
// the reason, else the main master file with an input/output error.
void WarnUnnamedFileFailure(TKavroSpace* space) {
  if (!space->mst || !space->mstPath || app::IsClientSpace(space)) return;
  for (const char* ext : {".mst", ".xrf"}) {
    const std::string path = PartFile(space->mstPath, ext, 0);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      app::WarnWriteFailed(space->app, path, errno);
      return;
    }
    ::close(fd);
  }
  app::WarnWriteFailed(space->app, PartFile(space->mstPath, ".mst", 0), EIO);
}

// Takes the database's mutex and runs worker in the hold; with `putRight`,
// what killed processes left is put right first.
int HoldDbMutex(TKavroSpace* space, int seconds, bool checkStop, bool putRight,
                const std::function<void()>& onCreated, const std::function<int()>& worker) {
  // A name that could reach another object is refused (a client space's
  // mutex is named by it), and refused alike for every space.
  if (space && KeptName(space).refused) return kDbLocked;
  HoldMutex mutex(space);
  if (!CreateDbMutex(space, mutex.Get())) {
    // What keeps the mutex from every caller is said; nobody holds it.
    if (space) app::WarnMutexRefused(space->app, KeptName(space).db, mutex.Get(), false);
    return kDbLocked;
  }
  onCreated();
  if (!mutex.Get().WaitTime(ClampWaitSeconds(seconds))) {
    WarnBusyDatabase(space, mutex.Get());
    return kDbLocked;
  }
  if (space) KeepHeldName(space, mutex.Get());
  if (checkStop && app::CheckStopProcess(space ? space->app : nullptr)) return kDbLocked;
  // What is learnt under the mutex stays true until it is released: the hold
  // ends here before the guard releases the mutex.
  static std::atomic<uint64_t> holds{0};
  struct Hold {
    TKavroSpace* space;
    ~Hold() {
      if (space) space->mutexHold = 0;
    }
  } hold{space};
  if (space) space->mutexHold = ++holds;
  // The hold works on the files at the database's paths: a space whose files
  // were replaced meanwhile (the database deleted and made again, its folder
  // restored, its master file rewritten by another process) moves to them
  // first, or the hold does nothing.
  if (const int followed = mst::FollowFilesAtPath(space); followed != kOk) return followed;
  // A change never lands in a database that a killed process left half
  // emptied, nor beside what a write cut short left at the free end.
  if (putRight) {
    CompletePendingEmpty(space);
    const bool settled = mst::SettleMasterFreeEnds(space);
    if (TKavroSpace::HeldFacts* facts = CurrentHeldFacts(space)) facts->freeEndsSettled = settled;
  }
  // Every -400 of a change names its file: one that failed without saying
  // which names the main file that does not open for writing, or the main
  // master file.
  app::KavroAppContext* const ctx = space ? space->app : nullptr;
  const uint64_t warned = ctx ? ctx->fileWarnings : 0;
  const int rc = worker();  // the mutex is released and closed, also when the worker throws
  if (rc == kFileError && ctx && ctx->fileWarnings == warned) WarnUnnamedFileFailure(space);
  return rc;
}

}  // namespace

bool AcquireDbMutex(TKavroSpace* space, utils::NamedMutexGuard& guard, int seconds) {
  if (!CreateDbMutex(space, guard.Get()) || !guard.Get().WaitTime(seconds)) {
    // What keeps the mutex from every caller is said; a holder at work is not.
    if (space) app::WarnMutexRefused(space->app, KeptName(space).db, guard.Get(), false);
    return false;
  }
  if (space) KeepHeldName(space, guard.Get());
  return true;
}

int RunUnderDbMutex(TKavroSpace* space, int seconds, bool checkStop, const std::function<void()>& onCreated,
                    const std::function<int()>& worker) {
  return HoldDbMutex(space, seconds, checkStop, true, onCreated, worker);
}

int RunUnderDbMutexAsFound(TKavroSpace* space, int seconds, const std::function<int()>& worker) {
  return HoldDbMutex(space, seconds, false, false, [] {}, worker);
}

TKavroSpace::HeldFacts* CurrentHeldFacts(TKavroSpace* space) {
  if (!space || space->mutexHold == 0) return nullptr;
  TKavroSpace::HeldFacts& facts = space->heldFacts;
  if (facts.hold != space->mutexHold) {
    facts = TKavroSpace::HeldFacts{};
    facts.hold = space->mutexHold;
  }
  return &facts;
}

// ---- shelf tests and changes --------------------------------------------------

int KavroIsLocked(TKavroSpace* space, int shelf) {
  if (!space || !space->mst) return kNotOpen;
  TShelf* s = ShelfOf(space, shelf);
  if (!s) return kBadShelf;
  return (s->xrfFlags & kavro_01::XRF_LOCKED) ? 1 : 0;
}

int KavroIsDeleted(TKavroSpace* space, int shelf) {
  if (!space || !space->mst) return kNotOpen;
  TShelf* s = ShelfOf(space, shelf);
  if (!s) return kBadShelf;
  return (s->xrfFlags & kavro_01::XRF_DELETED) ? 1 : 0;
}

int KavroIsActualized(TKavroSpace* space, int shelf) {
  if (!space || !space->mst) return kNotOpen;
  TShelf* s = ShelfOf(space, shelf);
  if (!s) return kBadShelf;
  return (s->leader()->status & kavro_01::ST_NOTACT) ? 0 : 1;
}

int Kavrorecstatus(TKavroSpace* space, int shelf, int which) {
  TShelf* s = ShelfOf(space, shelf);
  if (!s) return 0;
  if (which == 0) return s->leader()->status;
  if (which == 1) return s->xrfFlags;
  return 0;
}

void Kavrorecdel(TKavroSpace* space, int shelf) {
  if (TShelf* s = ShelfOf(space, shelf)) {
    s->leader()->status |= kavro_01::ST_DELETED;
    s->xrfFlags |= kavro_01::XRF_DELETED;
  }
}

void Kavrorecundelete(TKavroSpace* space, int shelf) {
  if (TShelf* s = ShelfOf(space, shelf)) {
    s->leader()->status &= ~kavro_01::ST_DELETED;
    s->xrfFlags &= ~kavro_01::XRF_DELETED;
  }
}

void Kavrorecphysdel(TKavroSpace* space, int shelf) {
  if (TShelf* s = ShelfOf(space, shelf)) {
    if (!(s->leader()->status & kavro_01::ST_DELETED)) s->leader()->status |= kavro_01::ST_PHYSDELETED;
    if (!(s->xrfFlags & kavro_01::XRF_DELETED)) s->xrfFlags |= kavro_01::XRF_PHYSDELETED;
  }
}

void Kavroreclock(TKavroSpace* space, int shelf) {
  if (TShelf* s = ShelfOf(space, shelf)) s->xrfFlags |= kavro_01::XRF_LOCKED;
}

void Kavrorecunlock(TKavroSpace* space, int shelf) {
  if (TShelf* s = ShelfOf(space, shelf)) s->xrfFlags &= ~kavro_01::XRF_LOCKED;
}

void Kavrorecactualize(TKavroSpace* space, int shelf) {
  if (TShelf* s = ShelfOf(space, shelf)) {
    s->leader()->status &= ~kavro_01::ST_NOTACT;
    s->xrfFlags &= ~kavro_01::XRF_NOTACT;
  }
}

void Kavrorecunactualize(TKavroSpace* space, int shelf) {
  if (TShelf* s = ShelfOf(space, shelf)) {
    s->leader()->status |= kavro_01::ST_NOTACT;
    s->xrfFlags |= kavro_01::XRF_NOTACT;
  }
}

void Kavrorecftactualize(TKavroSpace* space, int shelf) {
  TShelf* s = ShelfOf(space, shelf);
  if (s && space->isPlus) {
    s->leader()->status &= ~kavro_01::ST_FTNOTACT;
    s->xrfFlags &= ~kavro_01::XRF_FTNOTACT;
  }
}

void Kavrorecftunactualize(TKavroSpace* space, int shelf) {
  TShelf* s = ShelfOf(space, shelf);
  if (s && space->isPlus) {
    s->leader()->status |= kavro_01::ST_FTNOTACT;
    s->xrfFlags |= kavro_01::XRF_FTNOTACT;
  }
}

// ---- disk tests -----------------------------------------------------------------

int KavroIsDBLocked(TKavroSpace* space) {
  if (!space || !space->mst) return kNotOpen;
  if (const int followed = FollowFilesForRead(space, ReadOf::kMaster); followed != kOk) return followed;
  if (!ReadControl(space->mst->mstHandle, space->mst->cnt)) return kFileError;
  return KavroIsDBLocked(space->mst->cnt);
}

int KavroIsDBLocked(const Tcntmst& cnt) { return cnt.dbLock > 0 ? kDbLocked : kOk; }

int KavroIsRealyLocked(TKavroSpace* space, int mfn) {
  TXrfEntry entry;
  const int rc = ReadEntry(space, mfn, entry);
  if (rc != kOk) return rc;
  return (entry.flags & kavro_01::XRF_LOCKED) ? kRecordLocked : kOk;
}

int KavroIsRealyActualized(TKavroSpace* space, int mfn) {
  TXrfEntry entry;
  const int rc = ReadEntry(space, mfn, entry);
  if (rc != kOk) return rc;
  return (entry.flags & kavro_01::XRF_NOTACT) ? 1 : 0;
}

int KavroIsRealyNotActualizedFT(TKavroSpace* space, int mfn) {
  TXrfEntry entry;
  const int rc = ReadEntry(space, mfn, entry);
  if (rc != kOk) return rc;
  return (entry.flags & kavro_01::XRF_FTNOTACT) ? 1 : 0;
}

int KavroIsActualizedFT(TKavroSpace* space, int shelf) {
  TShelf* s = ShelfOf(space, shelf);
  if (!s || s->leader()->mfn <= 0) return 1;
  TXrfEntry entry;
  if (ReadEntry(space, s->leader()->mfn, entry) != kOk) return 1;
  return (entry.flags & kavro_01::XRF_FTNOTACT) ? 0 : 1;
}

// ---- disk changes -----------------------------------------------------------------

int WriteLockWord(TKavroSpace* space, bool set) {
  if (!space || !space->mst) return kNotOpen;
  ScopedFd fd(OpenPartFile(space, ".mst", 0));
  if (!fd.ok() || !WriteWord(fd.get(), kDbLockOffset, set ? 1 : 0)) return kFileError;
  space->mst->cnt.dbLock = set ? 1 : 0;
  return kOk;
}

int KavroLockDB(TKavroSpace* space) {
  if (!space || !space->mst) return kNotOpen;
  const int rc = kavro_32::KavroIsDBLocked(space);
  space->dbLockResult = rc;
  if (rc != kOk) return rc;
  if (WriteLockWord(space, true) != kOk) {
    space->dbLockResult = kFileError;
    return kFileError;
  }
  return kOk;
}

namespace {

// A job at work holds the word: cleared, it would let writers in between
// its steps (and, for a merge, the settling of the free end under its
// appends). True, with the warning that names the job, when one holds the
// space's word.
bool HeldByJobAtWork(TKavroSpace* space) {
  const std::string job = JobAtWork(space);
  if (job.empty()) return false;
  app::Warn(space->app, job, job);
  return true;
}

}  // namespace

int KavroUnLockDB(TKavroSpace* space) {
  if (!space || !space->mst) return kNotOpen;
  Tcntmst main;
  if (ReadControl(space->mst->mstHandle, main) && main.dbLock > 0) {
    if (HeldByJobAtWork(space)) return kDbLocked;
    // A job that no longer runs left the word: its claim goes with it, and
    // what a merge that was killed appended without its control record
    // going in is taken back before anyone else may append.
    RemoveDeadClaim(space);
    if (!SettleDeadMerge(space)) return kFileError;
  }
  return WriteLockWord(space, false);
}

int KavroLockDBTime(TKavroSpace* space, int seconds) {
  return RunUnderDbMutex(space, seconds, false, [&] { return KavroLockDB(space); });
}

int KavroUnLockDBTime(TKavroSpace* space, int seconds) {
  // A job at work may keep the mutex for long (a merge for its whole
  // append): the unlock is told so at once instead of after its wait (and
  // again in the hold, where a job that began meanwhile has made its
  // claim).
  if (space && space->mst && KavroIsDBLocked(space) == kDbLocked && HeldByJobAtWork(space)) return kDbLocked;
  return RunUnderDbMutex(space, seconds, false, [&] { return KavroUnLockDB(space); });
}

int KavroRecLock0(TKavroSpace* space, int shelf, int mfn) {
  if (!space || !space->mst) return kNotOpen;
  if (!ShelfOf(space, shelf)) return kBadShelf;
  if (mfn <= 0) return kMfnOutOfRange;
  Where w;
  if (!Locate(space, mfn, w)) return kFileError;
  Tcntmst cnt;
  if (!ReadControl(w.ref.mstHandle, cnt)) return kFileError;
  if (w.local >= cnt.nextMfn) return kMfnOutOfRange;
  if (TestDbLock(space) != kOk) return space->dbLockResult;
  ScopedFd xrf(OpenPartFile(space, ".xrf", w.part));
  if (!xrf.ok()) return kFileError;
  const int loaded = KavroRecord(space, shelf, mfn);
  if (loaded != kOk && loaded != kRecordDeleted && loaded != kRecordPhysDeleted) return loaded;
  TXrfEntry entry;
  if (!ReadXrf(xrf.get(), w.local, entry)) return kFileError;
  TShelf* s = ShelfOf(space, shelf);
  s->xrfOffset = {entry.pos.low, entry.pos.high};
  s->xrfFlags = entry.flags;
  if (entry.flags & kavro_01::XRF_LOCKED) return kRecordLocked;
  entry.flags |= kavro_01::XRF_LOCKED;
  if (!WriteXrf(xrf.get(), w.local, entry)) return kFileError;
  s->xrfFlags = entry.flags;
  return loaded;
}

int KavroRecLockTime(TKavroSpace* space, int shelf, int mfn, int seconds) {
  if (app::IsClientSpace(space)) {
    if (!ShelfAt(space, shelf)) return kBadShelf;
    const auto lock = space->app->services.clientLockRecord;
    return lock && space->app->client ? lock(space->app->client.get(), space, shelf, mfn) : kFileError;
  }
  return RunUnderDbMutex(space, seconds, true, [&] { return KavroRecLock0(space, shelf, mfn); });
}

int KavroRecUnLock0(TKavroSpace* space, int mfn) {
  if (!space || !space->mst) return kNotOpen;
  if (mfn <= 0) return kMfnOutOfRange;
  Where w;
  if (!Locate(space, mfn, w)) return kFileError;
  Tcntmst cnt;
  if (!ReadControl(w.ref.mstHandle, cnt)) return kFileError;
  if (w.local >= cnt.nextMfn) return kMfnOutOfRange;
  if (TestDbLock(space) != kOk) return space->dbLockResult;
  ScopedFd xrf(OpenPartFile(space, ".xrf", w.part));
  if (!xrf.ok()) return kFileError;
  TXrfEntry entry;
  if (!ReadXrf(xrf.get(), w.local, entry)) return kFileError;
  if (entry.flags & kavro_01::XRF_LOCKED) {
    entry.flags &= ~kavro_01::XRF_LOCKED;
    if (!WriteXrf(xrf.get(), w.local, entry)) return kFileError;
  }
  return kOk;
}

int KavroRecUnLockTime(TKavroSpace* space, int mfn, int seconds) {
  if (app::IsClientSpace(space)) {
    const auto unlock = space->app->services.clientUnlockRecord;
    return unlock && space->app->client ? unlock(space->app->client.get(), space, mfn) : kFileError;
  }
  return RunUnderDbMutex(space, seconds, true, [&] { return KavroRecUnLock0(space, mfn); });
}

int KavroRecPhysDel0(TKavroSpace* space, int mfn, bool checkDbLock) {
  if (!space || !space->mst) return kNotOpen;
  if (mfn <= 0) return kMfnOutOfRange;
  Where w;
  if (!Locate(space, mfn, w)) return kFileError;
  Tcntmst cnt;
  if (!ReadControl(w.ref.mstHandle, cnt)) return kRecordDamaged;
  if (w.local >= cnt.nextMfn) return kMfnOutOfRange;
  if (checkDbLock && TestDbLock(space) != kOk) return space->dbLockResult;
  ScopedFd xrf(OpenPartFile(space, ".xrf", w.part));
  if (!xrf.ok()) return kFileError;
  TXrfEntry entry = {};
  entry.flags = kavro_01::XRF_PHYSDELETED;
  if (!WriteXrf(xrf.get(), w.local, entry)) return kFileError;
  return kOk;
}

int KavroRecPhysDelTime(TKavroSpace* space, int mfn, int seconds) {
  return RunUnderDbMutex(space, seconds, true, [&] { return KavroRecPhysDel0(space, mfn, true); });
}

namespace {

// Reads the entry and current leader of a record through the descriptors
// opened for a change; checks that the leader is the record's current version.
int ReadCurrent(int mst, int xrf, int local, TXrfEntry& entry, Tlider& leader, int entryShortRead) {
  if (!ReadXrf(xrf, local, entry)) return entryShortRead;
  const int64_t pos = XrfPos(entry);
  if (pos < kavro_01::kFirstRecordPos) return kRecordDamaged;
  if (!ReadLeader(mst, pos, leader)) return kRecordDamaged;
  if (leader.mfn != local || !(leader.status & kavro_01::ST_LAST)) return kRecordDamaged;
  return kOk;
}

}  // namespace

int KavroRecUnactual0(TKavroSpace* space, int mfn) {
  if (!space || !space->mst) return kNotOpen;
  if (mfn <= 0) return kMfnOutOfRange;
  Where w;
  if (!Locate(space, mfn, w)) return kFileError;
  ScopedFd mst(OpenPartFile(space, ".mst", w.part));
  ScopedFd xrf(OpenPartFile(space, ".xrf", w.part));
  if (!mst.ok() || !xrf.ok()) return kFileError;
  Tcntmst cnt;
  if (!ReadControl(mst.get(), cnt)) return kRecordDamaged;
  if (w.local >= cnt.nextMfn) return kMfnOutOfRange;
  if (TestDbLock(space) != kOk) return space->dbLockResult;
  TXrfEntry entry;
  Tlider leader;
  int rc = ReadCurrent(mst.get(), xrf.get(), w.local, entry, leader, kRecordDamaged);
  if (rc != kOk) return rc;
  // The entry first: its flag is what lists a record for actualisation, and
  // actualising clears both. A process killed between the two writes then
  // leaves a record listed once too often, never a flagged leader that no
  // list names.
  const int64_t pos = XrfPos(entry);
  entry.flags |= kavro_01::XRF_NOTACT;
  if (!WriteXrf(xrf.get(), w.local, entry)) return kFileError;
  if (!WriteWord(mst.get(), pos + kavro_01::kLeaderStatusOffset, leader.status | kavro_01::ST_NOTACT))
    return kFileError;
  return kOk;
}

int KavroRecUnactualTime(TKavroSpace* space, int mfn, int seconds) {
  return RunUnderDbMutex(space, seconds, true, [&] { return KavroRecUnactual0(space, mfn); });
}

int KavroSetFullTextActualizedBit(TKavroSpace* space, int mfn, bool actualised) {
  if (mfn <= 0) return kOk;
  if (!space || !space->mst) return kNotOpen;
  Where w;
  if (!Locate(space, mfn, w)) return kFileError;
  ScopedFd xrf(OpenPartFile(space, ".xrf", w.part));
  ScopedFd mst(OpenPartFile(space, ".mst", w.part));
  if (!mst.ok() || !xrf.ok()) return kFileError;
  Tcntmst cnt;
  if (!ReadControl(mst.get(), cnt)) return kRecordDamaged;
  if (w.local >= cnt.nextMfn) return kMfnOutOfRange;
  // The mark is a change as any other: a job at work keeps it out.
  if (TestDbLock(space) != kOk) return space->dbLockResult;
  TXrfEntry entry;
  Tlider leader;
  int rc = ReadCurrent(mst.get(), xrf.get(), w.local, entry, leader, kFileError);
  if (rc != kOk) return rc;
  const int64_t statusPos = XrfPos(entry) + kavro_01::kLeaderStatusOffset;
  if (actualised) {
    if (entry.flags & kavro_01::XRF_FTNOTACT) {
      entry.flags &= ~kavro_01::XRF_FTNOTACT;
      if (!WriteXrf(xrf.get(), w.local, entry)) return kFileError;
    }
    if ((leader.status & kavro_01::ST_FTNOTACT) &&
        !WriteWord(mst.get(), statusPos, leader.status & ~kavro_01::ST_FTNOTACT))
      return kFileError;
  } else {
    if (!(entry.flags & kavro_01::XRF_FTNOTACT)) {
      entry.flags |= kavro_01::XRF_FTNOTACT;
      if (!WriteXrf(xrf.get(), w.local, entry)) return kFileError;
    }
    if (!WriteWord(mst.get(), statusPos, leader.status | kavro_01::ST_FTNOTACT)) return kFileError;
  }
  return kOk;
}

int KavroSetFullTextActualizedBitTime(TKavroSpace* space, int mfn, bool actualised, int seconds) {
  if (!space || !space->isPlus || !space->mstPath) return kOk;
  return RunUnderDbMutex(space, seconds, true,
                         [&] { return KavroSetFullTextActualizedBit(space, mfn, actualised); });
}

}  // namespace kavro_32
