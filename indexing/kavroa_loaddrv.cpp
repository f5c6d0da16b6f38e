// The load driver: builds the new inverted file beside the live one,
// switches it in when it is complete, and marks every record actualised.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "app.h"
#include "backup_file.h"
#include "inv_cache.h"
#include "inv_format.h"
#include "kavro_01.h"
#include "kavro_32_lock.h"
#include "kavro_32_mst.h"
#include "kavro_32_record.h"
#include "kavro_32_term.h"
#include "kavro_codes.h"
#include "kavro_space.h"
#include "kavroa.h"
#include "backup_inv.h"
#include "IniFile.h"
#include "kavroa_bulk.h"
#include "kavroa_cells.h"
#include "kavroa_load.h"
#include "kavroa_split.h"
#include "kavroa_work.h"
#include "mst_format.h"

namespace kavroa {

namespace {

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Clears the not-actualised mark of every record that carries it (not of
// physically deleted entries): the leader's status bit, then the entry.
int Actualise(TKavroSpace* space) {
  kavro_01::TIntList notActualised, physDeleted;
  kavroxrfinfo(space, nullptr, &physDeleted, &notActualised, nullptr, nullptr);
  int mstFd = -1, xrfFd = -1, openPart = -1;
  auto closeAll = [&] {
    if (mstFd >= 0) backup::_lclose(mstFd);
    if (xrfFd >= 0) backup::_lclose(xrfFd);
    mstFd = xrfFd = -1;
  };
  for (int i = 0; i < notActualised.GetCount(); ++i) {
    const int mfn = notActualised.Get(i);
    int part = 0;
    const int local = backup::KavroGetMfn(space, mfn, part);
    if (local <= 0) continue;
    if (part != openPart) {
      closeAll();
      mstFd = kavro_32::mst::OpenPartFile(space, ".mst", part);
      xrfFd = kavro_32::mst::OpenPartFile(space, ".xrf", part);
      openPart = part;
      if (mstFd < 0 || xrfFd < 0) {
        closeAll();
        return kFileError;
      }
    }
    kavro_01::TXrfEntry entry;
    if (!kavro_32::mst::ReadXrf(xrfFd, local, entry)) continue;
    if ((entry.flags & kavro_01::XRF_PHYSDELETED) || !(entry.flags & kavro_01::XRF_NOTACT)) continue;
    const int64_t pos = kavro_32::mst::XrfPos(entry);
    kavro_01::Tlider leader;
    if (pos > 0 && kavro_32::mst::ReadLeader(mstFd, pos, leader) && (leader.status & kavro_01::ST_NOTACT)) {
      const uint32_t s = static_cast<uint32_t>(leader.status & ~kavro_01::ST_NOTACT);
      const unsigned char be[4] = {static_cast<unsigned char>(s >> 24), static_cast<unsigned char>(s >> 16),
                                   static_cast<unsigned char>(s >> 8), static_cast<unsigned char>(s)};
      kavro_32::mst::WriteAt(mstFd, pos + kavro_01::kLeaderStatusOffset, be, sizeof be);
    }
    entry.flags &= ~kavro_01::XRF_NOTACT;
    kavro_32::mst::WriteXrf(xrfFd, local, entry);
  }
  closeAll();
  return kOk;
}

// An inverted file without terms: the control record alone.
int EmptyIndex(const std::string& base) {
  const int ifp = work::CreateNew(base + kavro_01::kExtIfp);
  const int l01 = work::CreateNew(base + kavro_01::kExtL01);
  const int n01 = work::CreateNew(base + kavro_01::kExtN01);
  int rc = ifp >= 0 && l01 >= 0 && n01 >= 0 ? kOk : kFileError;
  if (rc == kOk) {
    kavro_01::Tifp_MaxFileSize control{kavro_01::kIfpControlSize, 0, 0, 0, kavro_01::kIfpPreallocMarker}, disk;
    kavro_32::inv::ControlToDisk(control, disk);
    if (!work::WriteAll(ifp, &disk, sizeof disk)) rc = kFileError;
  }
  for (int fd : {ifp, l01, n01})
    if (fd >= 0) ::close(fd);
  return rc;
}

void RemovePartitions(const std::string& p) {
  // The partition list goes first: without it the engine ignores the parts.
  ::unlink((p + kavro_01::kExtInv).c_str());
  for (int i = 1; i <= kavro_01::kInvPartitionCount; ++i)
    for (const char* ext : {kavro_01::kExtN01Part, kavro_01::kExtL01Part, kavro_01::kExtIfpPart})
      ::unlink((p + ext + std::to_string(i)).c_str());
}

}  // namespace

int KavroLnk_Load(KavroaCtx* ctx, TKavroSpace* space, const std::string& path, bool cells) {
  if (ctx == nullptr || space == nullptr || path.empty()) return kInvertedFileError;
  std::string link = path;
  if (!IsFile(link)) {
    if (!IsFile(path + ".lk1")) return kInvertedFileError;
    link = path + ".lk1";
  }
  if (space->trmPath == nullptr || *space->trmPath == '\0') return kInvertedFileError;
  const std::string p = space->trmPath;

  work::DbLock lock(space, ctx->lockWait);
  if (ctx->mode == 3) {
    if (kavro_32::KavroIsDBLocked(space) != kOk) return kInvertedFileError;
    if (lock.Take() != kOk) return kDbLocked;
  } else {
    lock.Adopt();  // the extraction of this build took it; the load ends the build
  }

  // Build beside the live files: the whole index, or ten partitions.
  const std::string fresh = p + ".kavro-load";
  const int words = space->isPlus ? 8 : 4;
  work::WorkDir dir(link);
  if (!dir.ok()) return kFileError;
  std::vector<std::string> parts, bounds;
  int rc = SplitLkFile(ctx, link, words, dir.path(), parts, bounds);
  const bool split = rc == 1;
  std::vector<std::pair<std::string, std::string>> renames;  // fresh -> live, the switching one last
  if (split) {
    ctx->mode = 3;
    auto loadPart = [&](int i) {
      const std::string n = std::to_string(i);
      return LoadLinkFileTo(ctx, parts[static_cast<size_t>(i - 1)], fresh + kavro_01::kExtIfpPart + n,
                            fresh + kavro_01::kExtL01Part + n, fresh + kavro_01::kExtN01Part + n, space->isPlus);
    };
    if (ctx->processCount > 1) {
      rc = work::RunWorkers(ctx, kavro_01::kInvPartitionCount, kavro_01::kInvPartitionCount, loadPart);
    } else {
      rc = kOk;
      for (int i = 1; i <= kavro_01::kInvPartitionCount && rc == kOk; ++i) rc = loadPart(i);
    }
    // The main files of a partitioned index hold no terms.
    if (rc == kOk) rc = EmptyIndex(fresh);
    if (rc == kOk) {
      std::string inv;
      for (const auto& b : bounds) inv += b + "\r\n";
      const int fd = work::CreateNew(fresh + kavro_01::kExtInv);
      if (fd < 0 || !work::WriteAll(fd, inv.data(), inv.size())) rc = kFileError;
      if (fd >= 0 && ::close(fd) != 0) rc = kFileError;
    }
    for (int i = 1; i <= kavro_01::kInvPartitionCount; ++i)
      for (const char* ext : {kavro_01::kExtN01Part, kavro_01::kExtL01Part, kavro_01::kExtIfpPart})
        renames.emplace_back(fresh + ext + std::to_string(i), p + ext + std::to_string(i));
    // The new partition list switches to the new parts at once; from then
    // on the main files are not used and can be emptied.
    renames.emplace_back(fresh + kavro_01::kExtInv, p + kavro_01::kExtInv);
    for (const char* ext : {kavro_01::kExtN01, kavro_01::kExtL01, kavro_01::kExtIfp})
      renames.emplace_back(fresh + ext, p + ext);
  } else if (rc == 0) {
    rc = LoadLinkFile(ctx, link, fresh, space->isPlus);
    for (const char* ext : {kavro_01::kExtN01, kavro_01::kExtL01, kavro_01::kExtIfp})
      renames.emplace_back(fresh + ext, p + ext);
  }
  if (rc == kOk && app::CheckStopProcess(ctx->app)) rc = kLoadFailed;
  if (rc != kOk) {
    for (const auto& r : renames) ::unlink(r.first.c_str());
    if (rc == kWorkerFailed) rc = kLoadFailed;
    return rc;  // the live index is untouched
  }

  // The new files take the access rights of the live ones.
  struct stat live;
  if (::stat((p + kavro_01::kExtIfp).c_str(), &live) == 0)
    for (const auto& r : renames) ::chmod(r.first.c_str(), live.st_mode & 07777);

  // Switch: whatever anyone cached of the old files is void, and a journal
  // of the old files must not be replayed onto the new ones.
  const bool writable = space->trm != nullptr && space->trm->ifpFile >= 0 &&
                        (::fcntl(space->trm->ifpFile, F_GETFL) & O_ACCMODE) != O_RDONLY;
  std::vector<int> oldFds;
  for (const auto& r : renames) {
    const int fd = ::open(r.second.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) oldFds.push_back(fd);
  }
  kavro_32::inv::ClearJournalFile(p);
  for (const auto& r : renames) {
    if (::rename(r.first.c_str(), r.second.c_str()) != 0) {
      rc = kFileError;
      break;
    }
  }
  for (int fd : oldFds) {
    kavro_32::inv::Invalidate(fd);
    ::close(fd);
  }
  if (rc != kOk) {
    for (const auto& r : renames) ::unlink(r.first.c_str());
    return rc;
  }
  if (!split) RemovePartitions(p);
  // The renames themselves survive a power cut once the folder is synced.
  const int dirFd = ::open(work::DirOf(p).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  kavro_32::Kavrocloseterm(space);
  const int reopen = writable ? kavro_32::Kavroinitterm_write(space, p.c_str()) : kavro_32::Kavroinitterm(space, p.c_str());
  if (reopen != kOk) Protocol(ctx, "inverted file not reopened: " + p);

  // Every record is now indexed as it stands.
  rc = Actualise(space);
  if (rc != kOk) return rc;

  // Cells come from the new index, once the lock is off.
  if (!cells && ctx->app != nullptr && ctx->app->mainIni)
    cells = ctx->app->mainIni->Get("Main", "CREATE_CELLS_ON_IF_REORGANIZATION", "0") == "1";
  if (cells && IsFile(p + ".cells") && !ReadCellNames(p).empty()) {
    lock.Release();
    rc = BuildCells(ctx, space);
  }
  return rc;
}

}  // namespace kavroa
