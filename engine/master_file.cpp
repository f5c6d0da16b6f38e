// Master file and cross-reference file: opening, closing, fragments, the MFN
// mapping, the structures at their places, and the shelf buffers the record
// layer shares.
#include "master_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PathUtil.h"
#include "StringUtils.h"
#include "app_context.h"
#include "db_files.h"
#include "file_layer.h"
#include "locks.h"
#include "result_codes.h"
#include "master_switch.h"
#include "replaced_files.h"
#include "settled_tails.h"
#include "terms.h"

using kavro_01::kControlRecordSize;
using kavro_01::kDirEntrySize;
using kavro_01::kLeaderSize;
using kavro_01::kXrfEntrySize;
using kavro_01::TKavroSpace;
using kavro_01::TMstFile;
using kavro_01::TMstPart;

namespace kavro_32::mstfile {

using backup::ReadAt;
using backup::WriteAt;

bool ReadControl(int fd, Tcntmst& cnt) {
  Tcntmst disk;
  if (!ReadAt(fd, 0, &disk, sizeof disk)) return false;
  backup::ntoh_kavro_struct(&disk, backup::kStructControlRecord);
  cnt = disk;
  return true;
}

bool WriteControl(int fd, const Tcntmst& cnt) {
  Tcntmst disk = cnt;
  backup::hton_kavro_struct(&disk, backup::kStructControlRecord);
  return WriteAt(fd, 0, &disk, sizeof disk);
}

bool ReadXrf(int fd, int localMfn, TXrfEntry& entry) {
  if (localMfn <= 0) return false;
  TXrfEntry disk;
  if (!ReadAt(fd, static_cast<int64_t>(localMfn - 1) * kXrfEntrySize, &disk, sizeof disk)) return false;
  backup::ntoh_kavro_struct(&disk, backup::kStructXrfEntry);
  entry = disk;
  return true;
}

bool WriteXrf(int fd, int localMfn, const TXrfEntry& entry) {
  if (localMfn <= 0) return false;
  TXrfEntry disk = entry;
  backup::hton_kavro_struct(&disk, backup::kStructXrfEntry);
  return WriteAt(fd, static_cast<int64_t>(localMfn - 1) * kXrfEntrySize, &disk, sizeof disk);
}

bool WriteZeros(int fd, int64_t from, int64_t to) {
  static const char zeros[65536] = {};
  while (from < to) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(to - from, sizeof zeros));
    if (!WriteAt(fd, from, zeros, n)) return false;
    from += static_cast<int64_t>(n);
  }
  return true;
}

bool ReadLeader(int fd, int64_t pos, Tlider& leader) {
  Tlider disk;
  if (!ReadAt(fd, pos, &disk, sizeof disk)) return false;
  backup::ntoh_kavro_struct(&disk, backup::kStructLeader);
  leader = disk;
  return true;
}

bool LeaderFits(const Tlider& leader, int64_t at, int64_t end) {
  return leader.mfn >= 1 && leader.nvf >= 0 && leader.nvf < (INT_MAX - kLeaderSize) / kDirEntrySize &&
         leader.base == kLeaderSize + kDirEntrySize * leader.nvf && leader.mfrl >= leader.base &&
         leader.mfrl <= end - at;
}

int32_t CountLimit(const Tcntmst& main, int part) {
  if (main.partSize <= 0) return INT_MAX - 1;
  if (part + 1 < main.parts) return main.partSize;
  return static_cast<int32_t>(std::max<int64_t>(0, INT_MAX - 1 - static_cast<int64_t>(part) * main.partSize));
}

int64_t NextPos(const Tcntmst& cnt) {
  return backup::MakeInt64(static_cast<uint32_t>(cnt.nextPosHigh), static_cast<uint32_t>(cnt.nextPosLow));
}

void SetNextPos(Tcntmst& cnt, int64_t pos) {
  kavro_01::TInt64 v = backup::MakeFromInt64(pos);
  cnt.nextPosLow = static_cast<int32_t>(v.low);
  cnt.nextPosHigh = static_cast<int32_t>(v.high);
}

int64_t XrfPos(const TXrfEntry& entry) { return backup::New_XrfToMstOffSet(entry.pos); }

void SetXrfPos(TXrfEntry& entry, int64_t pos) {
  kavro_01::TInt64 v = backup::MakeFromInt64(pos);
  entry.pos.low = v.low;
  entry.pos.high = v.high;
}

int64_t BackPointer(const Tlider& leader) {
  return backup::MakeInt64(static_cast<uint32_t>(leader.mfbHigh), static_cast<uint32_t>(leader.mfbLow));
}

void SetBackPointer(Tlider& leader, int64_t pos) {
  kavro_01::TInt64 v = backup::MakeFromInt64(pos);
  leader.mfbLow = static_cast<int32_t>(v.low);
  leader.mfbHigh = static_cast<int32_t>(v.high);
}

PartRef PartOf(TKavroSpace* space, int part) {
  PartRef ref;
  if (!space || !space->mst) return ref;
  if (part == 0) {
    ref.mstHandle = space->mst->mstHandle;
    ref.xrfHandle = space->mst->xrfHandle;
    ref.cnt = &space->mst->cnt;
  } else if (part >= 1 && part <= kavro_01::kMaxMstFragments) {
    TMstPart& p = space->mstParts[part - 1];
    ref.mstHandle = p.mstHandle;
    ref.xrfHandle = p.xrfHandle;
    ref.cnt = &p.cnt;
  }
  return ref;
}

std::string PartFile(const char* path, const char* ext, int part) {
  std::string name = std::string(path ? path : "") + ext;
  if (part > 0) name += std::to_string(part);
  return name;
}

int OpenPartFile(TKavroSpace* space, const char* ext, int part) {
  if (!space || !space->mstPath || part < 0 || part > kavro_01::kMaxMstFragments) return -1;
  // The main part's paths were made when it was opened.
  if (part == 0 && space->mst && !space->mst->mstFile.empty()) {
    if (std::strcmp(ext, ".mst") == 0) return backup::_lopen(space->mst->mstFile.c_str(), backup::kModeReadWriteDenyWrite);
    if (std::strcmp(ext, ".xrf") == 0) return backup::_lopen(space->mst->xrfFile.c_str(), backup::kModeReadWriteDenyWrite);
  }
  return backup::_lopen(PartFile(space->mstPath, ext, part).c_str(), backup::kModeReadWriteDenyWrite);
}

}  // namespace kavro_32::mstfile

namespace kavro_32::mst {

Tcntmst EmptyControl(int32_t dbType) {
  Tcntmst cnt = {};
  cnt.nextMfn = 1;
  cnt.nextPosLow = static_cast<int32_t>(kavro_01::kFirstRecordPos);
  cnt.dbType = dbType;
  return cnt;
}

void ShelfSetEmpty(TShelf& shelf, int version, int status) {
  Tlider* l = shelf.leader();
  std::memset(l, 0, sizeof *l);
  l->mfrl = kLeaderSize;
  l->base = kLeaderSize;
  l->version = version;
  l->status = status;
  shelf.fields[0] = '\0';
  shelf.scratch[0] = '\0';
}

static void PlaceAreas(TShelf& shelf, char* block, int capacity) {
  shelf.record = block;
  shelf.fields = block + capacity + 1;
  shelf.scratch = block + 2 * static_cast<size_t>(capacity) + 1;
  shelf.capacity = capacity;
}

bool ShelfAlloc(TShelf& shelf, int capacity, int version, int status) {
  std::memset(&shelf, 0, sizeof shelf);
  char* block = static_cast<char*>(std::calloc(3 * static_cast<size_t>(capacity) + 2, 1));
  if (!block) return false;
  PlaceAreas(shelf, block, capacity);
  ShelfSetEmpty(shelf, version, status);
  return true;
}

void ShelfFree(TShelf& shelf) {
  std::free(shelf.record);
  shelf.record = shelf.fields = shelf.scratch = nullptr;
  shelf.capacity = 0;
}

bool ShelfGrow(TShelf& shelf, int capacity) {
  if (capacity <= shelf.capacity) return true;
  char* block = static_cast<char*>(std::calloc(3 * static_cast<size_t>(capacity) + 2, 1));
  if (!block) return false;
  const int old = shelf.capacity;
  std::memcpy(block, shelf.record, old);
  std::memcpy(block + capacity + 1, shelf.fields, old + 1);
  std::memcpy(block + 2 * static_cast<size_t>(capacity) + 1, shelf.scratch, old + 1);
  std::free(shelf.record);
  PlaceAreas(shelf, block, capacity);
  return true;
}

TShelf* ShelfAt(TKavroSpace* space, int shelf) {
  if (!space || !space->mst || !space->mst->shelves) return nullptr;
  if (shelf < 0 || shelf >= space->shelfCount) return nullptr;
  return &space->mst->shelves[shelf];
}

int ShelfDataLength(const TShelf& shelf) { return shelf.leader()->mfrl - shelf.leader()->base; }

void CloseKeptWriteFiles(TKavroSpace* space) {
  if (!space || !space->mst) return;
  kavro_01::TMstFile::KeptWrite& k = space->mst->keptWrite;
  if (k.mst >= 0) backup::_lclose(k.mst);
  if (k.xrf >= 0) backup::_lclose(k.xrf);
  k = kavro_01::TMstFile::KeptWrite{};
  space->heldFacts.mstKnown = false;
}

bool KeptWriteFiles(TKavroSpace* space, int part, int& mstFd, int& xrfFd, int64_t* mstSize, int64_t* xrfSize) {
  mstFd = xrfFd = -1;
  if (!space || !space->mst || !space->mstPath || part < 0 || part > kavro_01::kMaxMstFragments) return false;
  kavro_01::TMstFile::KeptWrite& k = space->mst->keptWrite;
  // The main part's paths were made when it was opened; a fragment's are
  // made here.
  const bool main = part == 0 && !space->mst->mstFile.empty();
  std::string fragmentMst, fragmentXrf;
  if (!main) {
    fragmentMst = PartFile(space->mstPath, ".mst", part);
    fragmentXrf = PartFile(space->mstPath, ".xrf", part);
  }
  const std::string& mstPath = main ? space->mst->mstFile : fragmentMst;
  const std::string& xrfPath = main ? space->mst->xrfFile : fragmentXrf;
  // What the rest of this hold of the database mutex may take as known.
  auto found = [&](const struct stat& m, const struct stat& x) {
    if (mstSize) *mstSize = m.st_size;
    if (xrfSize) *xrfSize = x.st_size;
    TKavroSpace::HeldFacts* facts = part == 0 ? CurrentHeldFacts(space) : nullptr;
    if (facts) {
      facts->mstKnown = true;
      facts->mstDev = static_cast<uint64_t>(m.st_dev);
      facts->mstIno = static_cast<uint64_t>(m.st_ino);
    }
  };
  // A restore or a merge puts new files in place by renaming: the paths
  // then name other files, and the kept ones are let go. The same look at
  // the paths gives the files' sizes.
  struct stat m {}, x {};
  if (k.part == part && k.mst >= 0 && ::stat(mstPath.c_str(), &m) == 0 && ::stat(xrfPath.c_str(), &x) == 0 &&
      S_ISREG(m.st_mode) && S_ISREG(x.st_mode) && static_cast<uint64_t>(m.st_dev) == k.dev &&
      static_cast<uint64_t>(m.st_ino) == k.mstIno && static_cast<uint64_t>(x.st_dev) == k.dev &&
      static_cast<uint64_t>(x.st_ino) == k.xrfIno) {
    mstFd = k.mst;
    xrfFd = k.xrf;
    found(m, x);
    return true;
  }
  CloseKeptWriteFiles(space);
  const int mfd = backup::_lopen(mstPath.c_str(), backup::kModeReadWriteDenyWrite);
  const int xfd = mfd >= 0 ? backup::_lopen(xrfPath.c_str(), backup::kModeReadWriteDenyWrite) : -1;
  if (mfd < 0 || xfd < 0 || ::fstat(mfd, &m) != 0 || ::fstat(xfd, &x) != 0 || m.st_dev != x.st_dev) {
    if (mfd >= 0) backup::_lclose(mfd);
    if (xfd >= 0) backup::_lclose(xfd);
    return false;
  }
  k = kavro_01::TMstFile::KeptWrite{part, mfd, xfd, static_cast<uint64_t>(m.st_dev), static_cast<uint64_t>(m.st_ino),
                                    static_cast<uint64_t>(x.st_ino)};
  mstFd = mfd;
  xrfFd = xfd;
  found(m, x);
  return true;
}

namespace {

// Opens the space's master file again at its path (see FollowFilesAtPath);
// on failure `why` says what was wrong with the files found there, and the
// space keeps the files it had.
int ReopenMaster(TKavroSpace* space, std::string& why) {
  TMstFile* block = space->mst;
  const int mode = block->openMode >= 0 ? block->openMode : backup::kModeReadDenyNone;
  const std::string path(space->mstPath);
  // A restore killed while switching in its files is completed first, and
  // no switch runs while the fragments open.
  MstOpenGuard switchGuard(path);
  if (!switchGuard.ok()) {
    why = "a switch of its files could not be completed";
    return kFileError;
  }
  const std::string mstName = PartFile(path.c_str(), ".mst", 0);
  const std::string xrfName = PartFile(path.c_str(), ".xrf", 0);
  ScopedFd mst(backup::_lopen(mstName.c_str(), mode));
  unsigned char typeWord[4];
  if (!mst.ok() || !ReadAt(mst.get(), 24, typeWord, sizeof typeWord)) {
    why = mst.ok() ? "too short" : std::strerror(errno != 0 ? errno : EIO);
    return kFileError;
  }
  // A database of the other kind has other shelves and other companions.
  const bool plus = typeWord[0] != 0 || typeWord[1] != 0;
  if (plus != space->isPlus) {
    why = "a database of another kind";
    return kFileError;
  }
  ScopedFd xrf(backup::_lopen(xrfName.c_str(), mode));
  if (!xrf.ok()) {
    why = xrfName + ": " + std::strerror(errno != 0 ? errno : EIO);
    return kFileError;
  }
  Tcntmst cnt;
  if (!ReadControl(mst.get(), cnt)) cnt = EmptyControl(0);

  for (kavro_01::TMstPart& p : space->mstParts) {
    if (p.mstHandle >= 0) backup::_lclose(p.mstHandle);
    if (p.xrfHandle >= 0) backup::_lclose(p.xrfHandle);
    p = kavro_01::TMstPart{};
  }
  CloseKeptWriteFiles(space);
  backup::_lclose(block->mstHandle);
  backup::_lclose(block->xrfHandle);
  block->mstHandle = mst.release();
  block->xrfHandle = xrf.release();
  block->cnt = cnt;
  block->idKnown = false;
  std::fill(std::begin(block->paddedFrom), std::end(block->paddedFrom), -1);
  block->settled = nullptr;
  block->settledLooked = false;
  const int parts = std::min(cnt.parts, kavro_01::kMstPartSlots);
  for (int i = 0; i + 1 < parts; ++i) KavroInitMSTXRF(space, i, mode);
  return kOk;
}

}  // namespace

bool OpenIdentity(TMstFile* block) {
  if (block->idKnown) return true;
  settled::FileId id;
  if (block->mstHandle < 0 || !settled::IdentityOf(block->mstHandle, id)) return false;
  block->idKnown = true;
  block->dev = id.dev;
  block->ino = id.ino;
  block->born = id.born;
  block->bornSec = id.bornSec;
  block->bornNsec = id.bornNsec;
  return true;
}

namespace {

bool SameFile(const struct stat& now, uint64_t dev, uint64_t ino) {
  return static_cast<uint64_t>(now.st_dev) == dev && static_cast<uint64_t>(now.st_ino) == ino;
}

// The main master file's path, as made at the open.
const std::string& MasterFile(TKavroSpace* space) {
  if (space->mst->mstFile.empty()) space->mst->mstFile = PartFile(space->mstPath, ".mst", 0);
  return space->mst->mstFile;
}

// The warning of an inverted file that a hold could not open again at
// `base`: its file and why the open failed.
void WarnIndexUnusable(TKavroSpace* space, const std::string& base) {
  const backup::OpenFailure& failure = backup::LastOpenFailure();
  const std::string path = failure.path.empty() ? base + kavro_01::kExtIfp : failure.path;
  app::WarnWriteFailed(space->app, path, failure.reason.empty() ? "unreadable inverted file" : failure.reason);
}

// What follows a master file opened anew: the index update's kept writing
// space is made again for the new files.
void DropIndexWork(TKavroSpace* space) {
  if (space->indexWork != nullptr && space->indexWorkFree != nullptr) space->indexWorkFree(space->indexWork);
  space->indexWork = nullptr;
  space->indexWorkFree = nullptr;
}

// FollowFilesAtPath; a companion followed with its catalogue (`companion`)
// that finds no files at its path keeps what it had, as before: the
// catalogue's change does not need them.
int FollowFiles(TKavroSpace* space, bool companion) {
  if (!space || !space->mst || !space->mstPath || !*space->mstPath || space->mst->mstHandle < 0 ||
      app::IsClientSpace(space))
    return kOk;
  TMstFile* block = space->mst;
  const std::string& path = MasterFile(space);
  struct stat now {};
  // No master file at the path (the folder moved away, the database
  // deleted): nothing can be changed, and the caller hears which file.
  if (::stat(path.c_str(), &now) != 0) {
    if (companion) return kOk;
    app::WarnWriteFailed(space->app, path, errno);
    return kFileError;
  }
  if (!OpenIdentity(block)) return kOk;
  if (!SameFile(now, block->dev, block->ino)) {
    std::string why;
    if (ReopenMaster(space, why) != kOk) {
      app::WarnWriteFailed(space->app, path, why);
      return kFileError;
    }
    // The index and the companion follow as the master file did.
    DropIndexWork(space);
    const std::string trmBase = space->trmPath != nullptr ? space->trmPath : "";
    if (ReopenTermFilesAtPath(space) != kOk) {
      WarnIndexUnusable(space, trmBase);
      return kFileError;
    }
    if (space->ftSpace != nullptr)
      if (const int rc = FollowFiles(space->ftSpace, true); rc != kOk) return rc;
  }
  // What the rest of this hold may take as known.
  if (TKavroSpace::HeldFacts* facts = CurrentHeldFacts(space)) {
    facts->mstKnown = true;
    facts->mstDev = static_cast<uint64_t>(now.st_dev);
    facts->mstIno = static_cast<uint64_t>(now.st_ino);
  }
  return kOk;
}

}  // namespace

int FollowFilesAtPath(TKavroSpace* space) { return FollowFiles(space, false); }

namespace {

void LookNow(TKavroSpace* space);


// The master-file side of a look at the paths: the space keeps its files
// while they are the ones at the path, moves to new ones found there, and
// notes (pathLook.masterFault) and reports a path where nothing usable
// stands, keeping its files meanwhile (a folder moved back brings them
// back as they were).
void LookAtMaster(TKavroSpace* space) {
  TKavroSpace::PathLook& look = space->pathLook;
  const std::string& path = MasterFile(space);
  struct stat now {};
  std::string fault;
  if (::stat(path.c_str(), &now) != 0) {
    fault = std::strerror(errno);
  } else if (OpenIdentity(space->mst) && !SameFile(now, space->mst->dev, space->mst->ino)) {
    if (ReopenMaster(space, fault) == kOk) {
      fault.clear();
      DropIndexWork(space);
      // The companion's files were replaced with the catalogue's.
      if (space->ftSpace != nullptr) LookNow(space->ftSpace);
    }
  }
  if (!fault.empty()) app::WarnReadFailed(space->app, path, fault);
  look.masterFault = std::move(fault);
}

// The same for the inverted file (pathLook.indexFault). A space opened
// without its inverted file (one to be remade) has none to look at.
void LookAtIndex(TKavroSpace* space) {
  TKavroSpace::PathLook& look = space->pathLook;
  if (space->trm != nullptr && space->trmPath != nullptr && look.indexBase != space->trmPath) {
    look.indexBase = space->trmPath;
    const int flags = ::fcntl(space->trm->ifpFile, F_GETFL);
    look.indexMode = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY ? backup::kModeReadWriteDenyWrite
                                                                     : backup::kModeReadDenyNone;
  }
  if (look.indexBase.empty() || look.indexMode < 0) return;
  const std::string path = look.indexBase + kavro_01::kExtIfp;
  struct stat now {}, open {};
  std::string fault;
  if (::stat(path.c_str(), &now) != 0) {
    fault = std::strerror(errno);
  } else if (space->trm == nullptr || ::fstat(space->trm->ifpFile, &open) != 0 || now.st_dev != open.st_dev ||
             now.st_ino != open.st_ino) {
    const std::string base = look.indexBase;
    const int rc = look.indexMode == backup::kModeReadWriteDenyWrite ? Kavroinitterm_write(space, base.c_str())
                                                                     : Kavroinitterm(space, base.c_str());
    if (rc != kOk) {
      const backup::OpenFailure& failure = backup::LastOpenFailure();
      fault = failure.reason.empty() ? "unreadable inverted file" : failure.reason;
    }
  }
  if (!fault.empty()) app::WarnReadFailed(space->app, path, fault);
  look.indexFault = std::move(fault);
}

// Whether the space's reads may look at its paths now: a space that
// follows them, outside a hold of the database's mutex (which looked at
// them itself), a call that looked already, and a change of its index.
bool MayLook(const TKavroSpace* space) {
  return space != nullptr && space->followsPaths && space->mutexHold == 0 && space->readCalls == 0 &&
         space->termTxn == nullptr && space->mst != nullptr && space->mstPath != nullptr &&
         *space->mstPath != '\0' && space->mst->mstHandle >= 0 && !app::IsClientSpace(space);
}

// A look at the paths, counted before it: a replacement made while it
// looks is met by the next call.
void LookNow(TKavroSpace* space) {
  if (!MayLook(space)) return;
  TKavroSpace::PathLook& look = space->pathLook;
  const bool counted = replaced::Count(look.count);
  clock_gettime(CLOCK_MONOTONIC_COARSE, &look.until);
  look.until.tv_nsec += static_cast<long>(replaced::kLookMillis) * 1000000;
  if (look.until.tv_nsec >= 1000000000) {
    look.until.tv_sec += 1;
    look.until.tv_nsec -= 1000000000;
  }
  LookAtMaster(space);
  LookAtIndex(space);
  look.clean = counted && look.masterFault.empty() && look.indexFault.empty();
}

}  // namespace

int LookAgain(TKavroSpace* space, ReadOf what) {
  if (!MayLook(space)) return kOk;
  const TKavroSpace::PathLook& look = space->pathLook;
  LookNow(space);
  if (what == ReadOf::kIndex) return look.indexFault.empty() ? kOk : kInvertedFileError;
  return look.masterFault.empty() ? kOk : kFileError;
}

bool KeepsGuid(const TKavroSpace* space) {
  return space && (space->isPlus || (space->app && space->app->guidOption == 1));
}

}  // namespace kavro_32::mst

namespace {

using namespace kavro_32::mst;

void CloseFd(int& fd) {
  if (fd >= 0) backup::_lclose(fd);
  fd = -1;
}

void ResetParts(TKavroSpace* space) {
  for (TMstPart& p : space->mstParts) {
    CloseFd(p.mstHandle);
    CloseFd(p.xrfHandle);
    p.cnt = {};
  }
}

// Opens the full-text companion of a plus database at
// <dir>/<lower-cased name>--text/text.
int OpenCompanion(TKavroSpace* space, const std::string& path, int shelves, int mode, bool toRemake) {
  std::string dir, name;
  utils::PathUtil::GetFileName(path, dir, name);
  utils::StringUtils::ToLower(name);
  const std::string ftPath = dir + "/" + name + "--text/text";

  if (space->ftSpace) {
    kavro_32::Kavroclose(space->ftSpace);
    space->ftSpace = nullptr;
  }
  TKavroSpace* ft = kavro_32::Kavroinit(space->app);
  if (!ft) return kNoMemory;
  ft->isFtCompanion = true;
  ft->followsPaths = space->followsPaths;
  int rc = kavro_32::Kavroinitmst_mode(ft, ftPath.c_str(), shelves, mode);
  if (rc == kOk) {
    ft->isFtCompanion = true;
    ft->isPlus = true;
    rc = mode == backup::kModeReadWriteDenyWrite ? kavro_32::Kavroinitterm_write(ft, ftPath.c_str())
         : toRemake                              ? kavro_32::KavroInitTermToRemake(ft, ftPath.c_str())
                                                 : kavro_32::Kavroinitterm(ft, ftPath.c_str());
  }
  if (rc != kOk) {
    kavro_32::Kavroclose(ft);
    return rc;
  }
  space->ftSpace = ft;
  return kOk;
}

}  // namespace

namespace kavro_32 {

int Kavroinitmst_mode(TKavroSpace* space, const char* path, int shelves, int mode, bool companionToRemake) {
  if (!space) return kNotOpen;
  Kavroclosemst(space);
  if (!path) return kFileError;
  // A restore killed while switching in its files is completed first, and
  // no switch runs while the fragments open.
  MstOpenGuard switchGuard(path);
  if (!switchGuard.ok()) return kFileError;

  auto* block = new (std::nothrow) TMstFile;
  char* pathCopy = strdup(path);
  if (!block || !pathCopy) {
    delete block;
    std::free(pathCopy);
    return kNoMemory;
  }

  const std::string mstName = PartFile(path, ".mst", 0);
  const std::string xrfName = PartFile(path, ".xrf", 0);
  block->openMode = mode;
  block->mstFile = mstName;
  block->xrfFile = xrfName;
  block->mstHandle = backup::_lopen(mstName.c_str(), mode);
  unsigned char typeWord[4];
  if (block->mstHandle < 0 || !ReadAt(block->mstHandle, 24, typeWord, sizeof typeWord)) {
    backup::NoteOpenFailure(mstName, "master file", mode);
    CloseFd(block->mstHandle);
    delete block;
    std::free(pathCopy);
    return kFileError;
  }
  // Big-endian word: the high 16 bits are the first two bytes.
  const bool plus = typeWord[0] != 0 || typeWord[1] != 0;

  block->xrfHandle = backup::_lopen(xrfName.c_str(), mode);
  if (block->xrfHandle < 0) {
    backup::NoteOpenFailure(xrfName, "cross-reference file", mode);
    CloseFd(block->mstHandle);
    delete block;
    std::free(pathCopy);
    return kFileError;
  }
  if (!ReadControl(block->mstHandle, block->cnt)) block->cnt = EmptyControl(0);

  if (shelves > 0) {
    block->shelves = static_cast<kavro_01::TShelf*>(std::calloc(shelves, sizeof(kavro_01::TShelf)));
    bool ok = block->shelves != nullptr;
    for (int i = 0; ok && i < shelves; ++i) {
      if (!ShelfAlloc(block->shelves[i], kavro_01::kShelfCapacity, 1, kavro_01::ST_LAST)) {
        for (int j = 0; j < i; ++j) ShelfFree(block->shelves[j]);
        ok = false;
      }
    }
    if (!ok) {
      std::free(block->shelves);
      CloseFd(block->mstHandle);
      CloseFd(block->xrfHandle);
      delete block;
      std::free(pathCopy);
      return kNoMemory;
    }
  }

  space->mst = block;
  space->mstPath = pathCopy;
  space->shelfCount = shelves > 0 ? shelves : 0;
  space->isPlus = plus;
  ResetParts(space);
  const int parts = std::min(block->cnt.parts, kavro_01::kMstPartSlots);
  for (int i = 0; i + 1 < parts; ++i) KavroInitMSTXRF(space, i, mode);
  switchGuard.Release();

  if (plus) {
    std::string lower = path;
    utils::StringUtils::ToLower(lower);
    if (lower.find("--text") == std::string::npos) return OpenCompanion(space, path, shelves, mode, companionToRemake);
  }
  return kOk;
}

ReadCall::ReadCall(TKavroSpace* space, ReadOf what) : space_(space), rc_(mst::FollowFilesForRead(space, what)) {
  if (space_ != nullptr) ++space_->readCalls;
}

ReadCall::~ReadCall() {
  if (space_ != nullptr) --space_->readCalls;
}

int Kavroinitmst(TKavroSpace* space, const char* path, int shelves) {
  return Kavroinitmst_mode(space, path, shelves, backup::kModeReadDenyNone);
}

void Kavroclosemst(TKavroSpace* space) {
  if (!space || !space->mst) return;
  ResetParts(space);
  mst::CloseKeptWriteFiles(space);
  TMstFile* block = space->mst;
  if (block->shelves) {
    for (int i = 0; i < space->shelfCount; ++i) ShelfFree(block->shelves[i]);
    std::free(block->shelves);
  }
  CloseFd(block->mstHandle);
  CloseFd(block->xrfHandle);
  if (space->ftSpace) {
    Kavroclose(space->ftSpace);
    space->ftSpace = nullptr;
  }
  delete block;
  space->mst = nullptr;
  std::free(space->mstPath);
  space->mstPath = nullptr;
  space->shelfCount = 0;
}

}  // namespace kavro_32

bool KavroInitMSTXRF(TKavroSpace* space, int index, int mode) {
  if (!space || !space->mstPath || index < 0 || index >= kavro_01::kMstPartSlots) return false;
  TMstPart& p = space->mstParts[index];
  CloseFd(p.mstHandle);
  CloseFd(p.xrfHandle);
  const std::string mstName = PartFile(space->mstPath, ".mst", index + 1);
  const std::string xrfName = PartFile(space->mstPath, ".xrf", index + 1);
  p.mstHandle = backup::_lopen(mstName.c_str(), mode);
  if (p.mstHandle < 0) return false;
  p.xrfHandle = backup::_lopen(xrfName.c_str(), mode);
  if (p.xrfHandle < 0) {
    CloseFd(p.mstHandle);
    return false;
  }
  if (!ReadControl(p.mstHandle, p.cnt)) {
    CloseFd(p.mstHandle);
    CloseFd(p.xrfHandle);
    p.cnt = EmptyControl(0);
    return false;
  }
  return true;
}

namespace backup {

int KavroGetMfn(TKavroSpace* space, int mfn, int& part) {
  part = 0;
  if (!space || !space->mst || mfn <= 0) return kFileError;
  const kavro_01::Tcntmst& cnt = space->mst->cnt;
  if (cnt.partSize <= 0) return mfn;
  int d = (mfn - 1) / cnt.partSize;
  if (d >= cnt.parts) d = cnt.parts > 0 ? cnt.parts - 1 : 0;  // a damaged parts word gives no negative part
  part = d;
  return mfn - d * cnt.partSize;
}

}  // namespace backup
