// Emptying a database under a marker (see the header).
#include "db_empty.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "FdIO.h"
#include "app_context.h"
#include "db_files.h"
#include "file_layer.h"
#include "inv_io.h"
#include "inv_cache.h"
#include "inv_format.h"
#include "marker_text.h"
#include "job_hold.h"
#include "locks.h"
#include "master_io.h"
#include "index_switch.h"
#include "terms.h"
#include "result_codes.h"
#include "settled_tails.h"

using kavro_01::TKavroSpace;

namespace {

constexpr const char* kMagic = "KAVRO64-EMPTY 1";

// What a marker says is to be emptied at its base.
struct EmptyPlan {
  int32_t type = kavro_01::kDbTypeOrdinary;
  bool master = false;  // master and cross-reference files, fragments
  bool index = false;   // inverted file, partitions, journal
};

std::string Marker(const std::string& base) { return base + kavro_32::kExtEmptyMarker; }

std::string Encode(const EmptyPlan& plan) {
  std::string text = std::string(kMagic) + "\nT " + std::to_string(plan.type) + "\nS ";
  if (plan.master) text += 'M';
  if (plan.index) text += 'I';
  text += '\n';
  return text + kavro_32::MarkerEndLine(text);
}

bool Decode(const std::string& text, EmptyPlan& plan) {
  std::string body;
  if (!kavro_32::MarkerBody(text, body)) return false;
  const std::string head = std::string(kMagic) + "\nT ";
  if (body.compare(0, head.size(), head) != 0) return false;
  const size_t typeEnd = body.find('\n', head.size());
  const std::string type = body.substr(head.size(), typeEnd - head.size());
  if (type == std::to_string(kavro_01::kDbTypeOrdinary)) {
    plan.type = kavro_01::kDbTypeOrdinary;
  } else if (type == std::to_string(kavro_01::kDbTypePlus)) {
    plan.type = kavro_01::kDbTypePlus;
  } else {
    return false;
  }
  const std::string sides = body.substr(typeEnd + 1);
  if (sides != "S M\n" && sides != "S I\n" && sides != "S MI\n") return false;
  plan.master = sides.find('M') != std::string::npos;
  plan.index = sides.find('I') != std::string::npos;
  return true;
}

// 1 a marker of ours, 0 none, -1 a file that is no marker we write.
int ReadMarker(const std::string& base, EmptyPlan& plan) {
  const int fd = ::open(Marker(base).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? -1 : 0;  // a link in its place is none of ours
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < 4096) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return n >= 0 && Decode(text, plan) ? 1 : -1;
}

// The marker is written whole under a temporary name, made durable and
// renamed in place: it exists only complete.
bool WriteMarker(const std::string& base, const EmptyPlan& plan) {
  const std::string marker = Marker(base);
  const std::string tmp = marker + ".tmp";
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string text = Encode(plan);
  bool ok = utils::WriteFully(fd, text.data(), text.size()) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(tmp.c_str(), marker.c_str()) == 0 && kavro_32::SyncFolderOf(base);
  if (!ok) {
    ::unlink(tmp.c_str());
    ::unlink(marker.c_str());
  }
  return ok;
}

// Removes a file that is there; most fragment and partition names are not.
bool Unlinked(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// Cuts an existing file to `size` and makes that durable.
bool Cut(const std::string& path, off_t size, int* keep = nullptr) {
  const int fd = backup::_lopen(path.c_str(), backup::kModeReadWriteDenyNone);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, size) == 0 && ::fsync(fd) == 0;
  if (ok && keep) {
    *keep = fd;
    return true;
  }
  backup::_lclose(fd);
  return ok;
}

bool CutMaster(const std::string& base, int32_t type) {
  using namespace kavro_32::mst;
  {
    ScopedFd mst(backup::_lopen((base + ".mst").c_str(), backup::kModeReadWriteDenyNone));
    // What the machine knew of the tails of the file cut is void.
    if (mst.ok()) kavro_32::settled::ForgetOpen(mst.get());
    if (!mst.ok() || !WriteControl(mst.get(), EmptyControl(type)) ||
        ::ftruncate(mst.get(), kavro_01::kControlRecordSize) != 0 || ::fsync(mst.get()) != 0)
      return false;
  }
  if (!Cut(base + ".xrf", 0)) return false;
  bool ok = true;
  for (int i = 1; i <= kavro_01::kMstPartSlots; ++i) {
    const std::string n = std::to_string(i);
    ok = Unlinked(base + ".mst" + n) && Unlinked(base + ".xrf" + n) && ok;
  }
  return ok;
}

bool CutIndex(const std::string& base) {
  // A journal left by a killed writer describes files that are gone.
  kavro_32::inv::ClearJournalFile(base);
  int ifp = -1;
  if (!Cut(base + kavro_01::kExtIfp, 0, &ifp)) return false;
  // Whoever cached pages of the old files reads again.
  kavro_32::inv::Invalidate(ifp);
  backup::_lclose(ifp);
  if (!Cut(base + ".l01", 0) || !Cut(base + ".n01", 0)) return false;
  bool ok = Unlinked(base + ".inv");
  for (int i = 1; i <= kavro_01::kTermPartitions; ++i) {
    const std::string n = std::to_string(i);
    ok = Unlinked(base + ".ifp_" + n) && Unlinked(base + ".l01_" + n) && Unlinked(base + ".n01_" + n) && ok;
  }
  return ok;
}

// Cuts what the plan names at base and removes the marker; every step may
// have been done already by a killed run.
bool Apply(const std::string& base, const EmptyPlan& plan) {
  if (plan.master && !CutMaster(base, plan.type)) return false;
  if (plan.index && !CutIndex(base)) return false;
  kavro_32::SyncFolderOf(base);
  if (!Unlinked(Marker(base))) return false;
  kavro_32::SyncFolderOf(base);
  return true;
}

// The space's view after its files were emptied: the fresh control record,
// no current term, no partitions, no fragments.
void ForgetContents(TKavroSpace* space, int32_t type) {
  space->mst->cnt = kavro_32::mst::EmptyControl(type);
  if (space->trm) {
    space->trm->root = 0;
    space->trm->path.Clear();
    space->trm->postIndex = -1;
    space->trm->postTotal = 0;
    kavro_32::inv::DropWindow(*space->trm);
  }
  if (space->partitioned) {
    for (int i = 1; i <= kavro_01::kTermPartitions; ++i) KavroCloseTermIndex(space, i);
    space->partitioned = false;
    space->partIndex = 0;
    if (space->partBounds) space->partBounds->Clear();
  }
  for (int i = 0; i < kavro_01::kMstPartSlots; ++i) {
    kavro_01::TMstPart& p = space->mstParts[i];
    if (p.mstHandle >= 0) backup::_lclose(p.mstHandle);
    if (p.xrfHandle >= 0) backup::_lclose(p.xrfHandle);
    p = kavro_01::TMstPart{};
  }
  kavro_32::mst::CloseKeptWriteFiles(space);
}

bool Openable(const std::string& path) {
  kavro_32::mst::ScopedFd fd(backup::_lopen(path.c_str(), backup::kModeReadWriteDenyNone));
  return fd.ok();
}

}  // namespace

namespace kavro_32 {

bool EmptyPending(const std::string& base) {
  EmptyPlan plan;
  return !base.empty() && ReadMarker(base, plan) != 0;
}

bool CompleteEmpty(const std::string& base) {
  EmptyPlan plan;
  const int found = ReadMarker(base, plan);
  if (found == 0) return true;
  return found > 0 && Apply(base, plan);
}

int KavroDBEmpty(TKavroSpace* space) {
  if (!space) return kOk;
  if (!space->mstPath || !space->mst) return kFileError;
  const std::string mstPath = space->mstPath;
  const std::string trmPath = space->trmPath ? space->trmPath : "";
  // Nothing is changed unless every file can be cut.
  if (!Openable(mstPath + ".mst") || !Openable(mstPath + ".xrf")) return kFileError;
  if (trmPath.empty()) return kInvertedFileError;
  for (const char* ext : {kavro_01::kExtIfp, ".l01", ".n01"})
    if (!Openable(trmPath + ext)) return kInvertedFileError;

  EmptyPlan plan;
  plan.type = space->isPlus ? kavro_01::kDbTypePlus : kavro_01::kDbTypeOrdinary;
  const bool together = mstPath == trmPath;
  // No one opens the files while they are cut; openers take the folders
  // shared one at a time, so holding both cannot deadlock with them.
  const int mstLock = LockFolderOf(mstPath, LOCK_EX);
  const int trmLock = together ? -1 : LockFolderOf(trmPath, LOCK_EX);
  EmptyPlan masterSide = plan, indexSide = plan;
  masterSide.master = true;
  masterSide.index = together;
  indexSide.index = true;
  if (!WriteMarker(mstPath, masterSide) || (!together && !WriteMarker(trmPath, indexSide))) {
    // Not begun: nothing was cut.
    ::unlink(Marker(mstPath).c_str());
    UnlockFolder(trmLock);
    UnlockFolder(mstLock);
    return kFileError;
  }
  int rc = kOk;
  if (!Apply(mstPath, masterSide)) {
    rc = kFileError;
  } else if (!together && !Apply(trmPath, indexSide)) {
    rc = kInvertedFileError;
  }
  UnlockFolder(trmLock);
  UnlockFolder(mstLock);
  // What the space knew of the old files is void, also after a failure
  // (the next open or change completes the emptying).
  ForgetContents(space, plan.type);
  return rc;
}

int KavroDBEmptyTime(TKavroSpace* space, int seconds) {
  return RunUnderDbMutex(space, seconds, false, [&] {
    // An emptying writes a control record without a lock word: never while
    // a job of another process holds it (its next step would find writers
    // in), and a job's own emptying keeps its word.
    const bool own = space != nullptr && space->mst != nullptr && HeldByThisProcess(space);
    if (space != nullptr && space->mst != nullptr && !own) {
      kavro_01::Tcntmst main;
      if (mstfile::ReadControl(space->mst->mstHandle, main) && main.dbLock > 0) {
        if (const std::string job = JobAtWork(space); !job.empty()) {
          app::Warn(space->app, job, job);
          return kDbLocked;
        }
      }
    }
    const int rc = KavroDBEmpty(space);
    if (own && space->mst != nullptr) {
      const int relocked = WriteLockWord(space, true);
      if (rc == kOk && relocked != kOk) return relocked;
    }
    return rc;
  });
}

void CompletePendingEmpty(TKavroSpace* space) {
  // A client-mode space has no files of its own.
  if (!space || !space->mst || !space->mstPath || (space->app && space->app->clientMode)) return;
  const std::string trmPath = space->trmPath ? space->trmPath : "";
  EmptyPlan plan;
  // Index and master file usually share their base, and with it one marker:
  // it is looked for once.
  if (ReadMarker(space->mstPath, plan) > 0 ||
      (!trmPath.empty() && trmPath != space->mstPath && ReadMarker(trmPath, plan) > 0))
    KavroDBEmpty(space);
}

}  // namespace kavro_32
