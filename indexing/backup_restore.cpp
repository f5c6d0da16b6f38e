// Backup and restore of a master file.
//
// Backup file: the 36-byte control record, then the records in MFN order,
// each in master-file layout (leader, directory, data; big-endian words)
// with MFN = the record's MFN in the whole database, back pointer 0,
// VERSION 1 and STATUS 0x20, or 0x21 when logically deleted.
//
// A restore never writes the live files: it builds "<file>.rst" beside each
// of them, makes them all durable in one pass at the end, and has the
// engine switch them in (master_switch.h: a durable commit marker,
// then the renames). Opening the database completes a switch that a killed
// restore left committed; the next restore removes new files that were
// never committed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FdIO.h"
#include "IniFile.h"
#include "TextUtil.h"
#include "app_context.h"
#include "file_layer.h"
#include "Lists.h"
#include "job_hold.h"
#include "locks.h"
#include "master_file.h"
#include "master_switch.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "block_reader.h"
#include "maint_runs.h"
#include "mst_format.h"

namespace kavroa {

namespace {

using kavro_01::Tcntmst;
using kavro_01::TDirEntry;
using kavro_01::Tlider;
using kavro_01::TXrfEntry;

constexpr size_t kBlock = 1000000;            // write block of the backup
constexpr int32_t kStatusCurrent = kavro_01::ST_LAST;
constexpr int32_t kStatusCurrentDeleted = kavro_01::ST_LAST | kavro_01::ST_DELETED;
constexpr int kActualiseWait = 5;
static_assert(kMaxRestoreFragments == kavro_32::kMaxSwitchFragments, "one limit of fragments");


// A file of the run that could not be written or made durable: the host's
// warning "Write failed: <path> (<reason>)", errno's reason. False.
bool WriteFailed(TKavroSpace* space, const std::string& path) {
  app::WarnWriteFailed(space->app, path, errno);
  return false;
}

// Waits until the data of every file is on disk (their writeback was
// started as they were written).
bool SyncFiles(TKavroSpace* space, const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return WriteFailed(space, p);
    const bool ok = ::fdatasync(fd) == 0;
    if (!ok) WriteFailed(space, p);
    ::close(fd);
    if (!ok) return false;
  }
  return true;
}

// Holds the database for the backup or the restore (joining a job of this
// process that holds it already); 0 or kDbLocked.
int LockDb(KavroaCtx* ctx, TKavroSpace* space, kavro_32::JobHold& hold) {
  return hold.Take(space, ctx != nullptr ? ctx->lockWait : kDefaultLockWait) == kOk ? kOk : kDbLocked;
}

bool Stopped(TKavroSpace* space) { return app::CheckStopProcess(space->app); }

// Reads exactly n bytes at pos; false on a short read.
bool ReadExact(int fd, int64_t pos, void* buf, size_t n) { return backup::ReadAt(fd, pos, buf, n); }

// A file written through a buffer, at most kBlock bytes held. Each block
// written is handed to writeback at once, so that making the file durable
// at the end waits for little more than its last block. A failure to make,
// write or close it is the warning of the space's host (WriteFailed).
class OutFile {
 public:
  explicit OutFile(TKavroSpace* space) : space_(space) {}
  ~OutFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // With `fresh` the file must not exist yet (O_EXCL).
  bool Create(const std::string& path, mode_t mode, bool fresh = false) {
    path_ = path;
    buf_.clear();
    size_ = 0;
    flushed_ = 0;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | (fresh ? O_EXCL : O_TRUNC) | O_NOFOLLOW | O_CLOEXEC, mode);
    return fd_ >= 0 || WriteFailed(space_, path_);
  }
  bool Append(const void* data, size_t n) {
    buf_.append(static_cast<const char*>(data), n);
    size_ += static_cast<int64_t>(n);
    return buf_.size() < kBlock || Flush();
  }
  bool Flush() {
    const bool ok = utils::WriteFully(fd_, buf_.data(), buf_.size()) || WriteFailed(space_, path_);
    if (ok && !buf_.empty())
      ::sync_file_range(fd_, flushed_, static_cast<off64_t>(buf_.size()), SYNC_FILE_RANGE_WRITE);
    flushed_ += static_cast<int64_t>(buf_.size());
    buf_.clear();
    return ok;
  }
  bool WriteAt(int64_t pos, const void* data, size_t n) {
    return backup::WriteAt(fd_, pos, data, n) || WriteFailed(space_, path_);
  }
  // Closes the file; with `sync` its data is made durable first.
  bool Finish(bool sync) {
    const bool ok = Flush() && (!sync || ::fdatasync(fd_) == 0 || WriteFailed(space_, path_));
    const bool closed = ::close(fd_) == 0;
    if (ok && !closed) WriteFailed(space_, path_);
    fd_ = -1;
    return ok && closed;
  }
  int64_t size() const { return size_; }
  const std::string& path() const { return path_; }

 private:
  TKavroSpace* space_;
  int fd_ = -1;
  std::string path_;
  std::string buf_;
  int64_t size_ = 0;
  int64_t flushed_ = 0;
};

Tcntmst ToDisk(Tcntmst cnt) {
  backup::hton_kavro_struct(&cnt, backup::kStructControlRecord);
  return cnt;
}

std::string PartPath(const std::string& base, const char* ext, int part) {
  return kavro_32::mstfile::PartFile(base.c_str(), ext, part);
}

// The checked shape of one record of a backup.
struct BackupRecord {
  Tlider leader;
  int64_t pos;
};

// The control record of a backup; false when it is missing or impossible.
bool ReadBackupControl(int fd, Tcntmst& cnt) {
  if (backup::FileSize(fd) < kavro_01::kControlRecordSize || !ReadExact(fd, 0, &cnt, sizeof cnt))
    return false;
  backup::ntoh_kavro_struct(&cnt, backup::kStructControlRecord);
  return cnt.nextMfn >= 1;
}

// One record of a backup as the writer makes it: MFNs ascending below the
// next MFN, version 1, status 0x20 or 0x21, no back pointer, a sound
// directory, all inside the file. `record` holds its bytes (disk order).
bool SoundBackupRecord(const Tlider& l, int32_t previous, int32_t next, int64_t remaining,
                       const std::vector<char>& record, std::vector<TDirEntry>& dir) {
  if (l.mfn <= previous || l.mfn >= next || l.nvf < 0 || l.nvf > (INT32_MAX - 32) / 12 ||
      l.base != kavro_01::kLeaderSize + kavro_01::kDirEntrySize * l.nvf || l.mfrl < l.base || l.version != 1 ||
      (l.status != kStatusCurrent && l.status != kStatusCurrentDeleted) || l.mfrl > remaining || l.mfbLow != 0 ||
      l.mfbHigh != 0 || record.size() != static_cast<size_t>(l.mfrl))
    return false;
  const auto* first = reinterpret_cast<const TDirEntry*>(record.data() + kavro_01::kLeaderSize);
  dir.assign(first, first + l.nvf);
  for (TDirEntry& e : dir) backup::ntoh_kavro_struct(&e, backup::kStructDirEntry);
  return kavro_32::KavroDirectorySound(dir.data(), l.nvf, l.mfrl - l.base);
}

// The current version of a record read straight from the files, for the
// common case that needs nothing of the engine: an entry neither
// physically deleted nor waiting for its index, and a leader that carries
// its MFN over a sound directory. Anything else goes through the engine.
class RawRecords {
 public:
  enum Outcome { kTaken, kAbsent, kEngine };
  explicit RawRecords(TKavroSpace* space) : space_(space) {}

  // On kTaken `record` holds the backup form (disk order) of the record.
  Outcome Get(int mfn, std::vector<char>& record) {
    int part = 0;
    const int local = backup::KavroGetMfn(space_, mfn, part);
    const kavro_32::mstfile::PartRef ref = kavro_32::mstfile::PartOf(space_, part);
    if (ref.mstHandle < 0 || ref.xrfHandle < 0 || ref.cnt == nullptr || part < 0 || part >= kMaxRestoreFragments)
      return kEngine;
    if (local < 1 || local >= ref.cnt->nextMfn) return kAbsent;
    if (readers_.size() <= static_cast<size_t>(part)) readers_.resize(static_cast<size_t>(part) + 1);
    Readers& r = readers_[static_cast<size_t>(part)];
    if (!r.mst) {
      r.mst = std::make_unique<BlockReader>(ref.mstHandle);
      r.xrf = std::make_unique<BlockReader>(ref.xrfHandle, 1u << 20);
    }
    TXrfEntry e;
    if (!r.xrf->Read(static_cast<int64_t>(local - 1) * kavro_01::kXrfEntrySize, &e, sizeof e)) return kEngine;
    backup::ntoh_kavro_struct(&e, backup::kStructXrfEntry);
    if (e.flags & kavro_01::XRF_PHYSDELETED) return kAbsent;
    if (e.flags & kavro_01::XRF_NOTACT) return kEngine;
    const int64_t pos = kavro_32::mstfile::XrfPos(e);
    Tlider l;
    if (pos < kavro_01::kFirstRecordPos || !r.mst->Read(pos, &l, sizeof l)) return kEngine;
    backup::ntoh_kavro_struct(&l, backup::kStructLeader);
    if (l.mfn != local || l.nvf < 0 || l.nvf > (INT32_MAX - kavro_01::kLeaderSize) / kavro_01::kDirEntrySize ||
        l.base != kavro_01::kLeaderSize + kavro_01::kDirEntrySize * l.nvf || l.mfrl < l.base ||
        (l.status & kavro_01::ST_NOTACT) != 0)
      return kEngine;
    record.resize(static_cast<size_t>(l.mfrl));
    if (!r.mst->Read(pos, record.data(), record.size())) return kEngine;
    dir_.assign(reinterpret_cast<const TDirEntry*>(record.data() + kavro_01::kLeaderSize),
                reinterpret_cast<const TDirEntry*>(record.data() + kavro_01::kLeaderSize) + l.nvf);
    for (TDirEntry& d : dir_) backup::ntoh_kavro_struct(&d, backup::kStructDirEntry);
    if (!kavro_32::KavroDirectorySound(dir_.data(), l.nvf, l.mfrl - l.base)) return kEngine;
    l.mfn = mfn;
    l.mfbLow = 0;
    l.mfbHigh = 0;
    l.version = 1;
    l.status = (e.flags & kavro_01::XRF_DELETED) ? kStatusCurrentDeleted : kStatusCurrent;
    backup::hton_kavro_struct(&l, backup::kStructLeader);
    std::memcpy(record.data(), &l, sizeof l);
    return kTaken;
  }

 private:
  struct Readers {
    std::unique_ptr<BlockReader> mst;
    std::unique_ptr<BlockReader> xrf;
  };
  TKavroSpace* space_;
  std::vector<Readers> readers_;
  std::vector<TDirEntry> dir_;
};

}  // namespace

int KavroCreateBKP(KavroaCtx* ctx, TKavroSpace* space, const char* path, kavro_01::TIntList* unreadable) {
  if (space == nullptr || space->mst == nullptr || path == nullptr) return kFileError;
  if (unreadable != nullptr) unreadable->Clear();
  kavro_32::JobHold hold(kavro_32::kJobBackup);
  if (LockDb(ctx, space, hold) != kOk) return kDbLocked;
  const std::string target = path;
  const std::string temp = target + ".tmp" + std::to_string(::getpid());
  OutFile out(space);
  auto fail = [&](int rc) {
    ::unlink(temp.c_str());
    return rc;
  };
  // The records of the whole database: made fresh (a file or link planted
  // at the name is removed, never written through) and private.
  ::unlink(temp.c_str());
  if (!out.Create(temp, 0600, true)) return fail(kFileError);

  Tcntmst cnt;
  if (!kavro_32::mstfile::ReadControl(space->mst->mstHandle, cnt)) return fail(kFileError);
  const int next = kavro_32::Kavromaxmfn(space);
  Tcntmst head = {};
  head.ctlMfn = cnt.ctlMfn;
  head.dbType = cnt.dbType;
  head.nextMfn = next;
  const Tcntmst headDisk = ToDisk(head);
  std::vector<char> record;
  if (!out.Append(&headDisk, sizeof headDisk)) return fail(kFileError);

  bool anyUnreadable = false;
  RawRecords raw(space);
  for (int mfn = 1; mfn < next; ++mfn) {
    if (Stopped(space)) return fail(kStoppedByUser);
    const RawRecords::Outcome direct = raw.Get(mfn, record);
    if (direct == RawRecords::kAbsent) continue;
    if (direct == RawRecords::kTaken) {
      if (!out.Append(record.data(), record.size())) return fail(kFileError);
      continue;
    }
    int rc = kavro_32::KavroRecord(space, 0, mfn);
    if (rc == kRecordPhysDeleted || rc == kMfnOutOfRange) continue;
    if ((rc == kOk || rc == kRecordDeleted) && kavro_32::KavroIsActualized(space, 0) != 1) {
      // The index of this record is brought up to date first: an update of
      // the backup's own, which the word it holds lets through while it
      // keeps every other writer out.
      kavro_32::KavroRecIfUpdateTime(space, 0, mfn, kActualiseWait);
      rc = kavro_32::KavroRecord(space, 0, mfn);
      if (rc == kRecordPhysDeleted || rc == kMfnOutOfRange) continue;
      if ((rc == kOk || rc == kRecordDeleted) && kavro_32::KavroIsActualized(space, 0) != 1)
        return fail(kNotActualised);
    }
    if (rc != kOk && rc != kRecordDeleted) {
      anyUnreadable = true;
      if (unreadable != nullptr) unreadable->Add(mfn);
      continue;
    }
    // The record as read: host-order leader and directory, then the data.
    const int length = space->readLen;
    record.assign(space->readBuf, space->readBuf + length);
    auto* l = reinterpret_cast<Tlider*>(record.data());
    const int nvf = l->nvf;
    l->mfn = mfn;
    l->mfrl = length;
    l->mfbLow = 0;
    l->mfbHigh = 0;
    l->version = 1;
    l->status = rc == kRecordDeleted ? kStatusCurrentDeleted : kStatusCurrent;
    auto* dir = reinterpret_cast<TDirEntry*>(record.data() + kavro_01::kLeaderSize);
    for (int i = 0; i < nvf; ++i) backup::hton_kavro_struct(&dir[i], backup::kStructDirEntry);
    backup::hton_kavro_struct(l, backup::kStructLeader);
    if (!out.Append(record.data(), record.size())) return fail(kFileError);
  }
  if (!out.Finish(true)) return fail(kFileError);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    WriteFailed(space, target);
    return fail(kFileError);
  }
  kavro_32::SyncFolderOf(target);
  return anyUnreadable ? kRecordDamaged : kOk;
}

void KavroRestoreFinish(const char* mstPath) {
  if (mstPath != nullptr) kavro_32::CompleteMstSwitch(mstPath, true);
}

int KavroRestoreBKP(KavroaCtx* ctx, TKavroSpace* space, const char* path) {
  if (space == nullptr || space->mst == nullptr || space->mstPath == nullptr) return kFileError;
  const std::string base = space->mstPath;
  const int in = path != nullptr ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (in < 0) return kBackupNotOpened;
  backup::ScopedFd inFd(in);
  kavro_32::JobHold hold(kavro_32::kJobRestore);
  if (LockDb(ctx, space, hold) != kOk) return kDbLocked;
  // With the lock word held no other restore builds new files here, so
  // those lying about were left by a killed one.
  KavroRestoreFinish(base.c_str());
  std::vector<std::string> made;  // the new files, made durable together
  auto fail = [&](int rc) {
    for (const std::string& p : made) ::unlink(p.c_str());
    return rc;
  };

  // 1. Every record of the backup is checked as it is copied into the new
  // files; the old ones are replaced only when all of it was sound.
  Tcntmst cnt;
  if (!ReadBackupControl(in, cnt)) return fail(kRecordDamaged);
  const int32_t next = cnt.nextMfn;

  // 2. Fragments: F files of R records, the last taking the rest.
  int fragments = 0;
  if (app::KavroAppContext* a = space->app; a != nullptr && a->mainIni)
    fragments = utils::TextUtil::Int32ParseExact(a->mainIni->Get("Main", "MST_NUM_FRAGMENTS", "0").c_str(), 0);
  if (fragments > kMaxRestoreFragments) fragments = kMaxRestoreFragments;
  int32_t perPart = fragments >= 2 ? (next - 1) / fragments - 1 : 0;
  if (perPart < 1 || fragments < 2) {
    fragments = 1;
    perPart = 0;
  }
  Tcntmst live;
  if (!kavro_32::mstfile::ReadControl(space->mst->mstHandle, live)) return fail(kFileError);
  struct stat st;
  const mode_t mode = ::fstat(space->mst->mstHandle, &st) == 0 ? (st.st_mode & 07777) : 0644;

  Tcntmst head = {};
  head.ctlMfn = cnt.ctlMfn;
  head.dbType = cnt.dbType;
  head.parts = fragments > 1 ? fragments : 0;
  head.partSize = perPart;
  auto fragmentNext = [&](int j) {  // next local MFN of fragment j (from 1)
    if (fragments == 1) return next;
    return j < fragments ? perPart + 1 : next - (fragments - 1) * perPart;
  };

  // 3. The new files, fragment by fragment.
  int j = 1;
  OutFile mst(space);
  OutFile xrf(space);
  int32_t written = 0;  // local MFNs that have an entry in the current fragment
  auto begin = [&]() {
    Tcntmst c = head;
    c.nextMfn = fragmentNext(j);
    // The main file keeps the lock word held now, so that an interrupted
    // switch leaves the database locked like the old files.
    c.dbLock = j == 1 ? live.dbLock : 0;
    const Tcntmst d = ToDisk(c);
    written = 0;
    made.push_back(PartPath(base, ".mst", j - 1) + kavro_32::kExtSwitchNew);
    made.push_back(PartPath(base, ".xrf", j - 1) + kavro_32::kExtSwitchNew);
    return mst.Create(made[made.size() - 2], mode) && xrf.Create(made.back(), mode) && mst.Append(&d, sizeof d);
  };
  const TXrfEntry deletedDisk = [] {
    TXrfEntry e = {{0, 0}, kavro_01::XRF_PHYSDELETED};
    backup::hton_kavro_struct(&e, backup::kStructXrfEntry);
    return e;
  }();
  auto fillDeleted = [&](int32_t upTo) {
    for (; written < upTo; ++written)
      if (!xrf.Append(&deletedDisk, sizeof deletedDisk)) return false;
    return true;
  };
  auto finish = [&]() {
    if (!fillDeleted(fragmentNext(j) - 1)) return false;
    Tcntmst c = head;
    c.nextMfn = fragmentNext(j);
    c.dbLock = j == 1 ? live.dbLock : 0;
    kavro_32::mstfile::SetNextPos(c, mst.size());
    const Tcntmst d = ToDisk(c);
    return mst.Flush() && mst.WriteAt(0, &d, sizeof d) && mst.Finish(false) && xrf.Finish(false);
  };
  if (!begin()) return fail(kFileError);

  const int64_t size = backup::FileSize(in);
  BlockReader reader(in);
  int64_t pos = kavro_01::kControlRecordSize;
  std::vector<char> record;
  std::vector<TDirEntry> dir;
  int32_t previous = 0;
  while (pos < size) {
    if (Stopped(space)) return fail(kStoppedByUser);
    Tlider l;
    if (size - pos < kavro_01::kLeaderSize || !reader.Read(pos, &l, sizeof l)) return fail(kRecordDamaged);
    backup::ntoh_kavro_struct(&l, backup::kStructLeader);
    if (l.mfrl < kavro_01::kLeaderSize || l.mfrl > size - pos) return fail(kRecordDamaged);
    record.resize(static_cast<size_t>(l.mfrl));
    if (!reader.Read(pos, record.data(), record.size()) ||
        !SoundBackupRecord(l, previous, next, size - pos, record, dir))
      return fail(kRecordDamaged);
    previous = l.mfn;
    int32_t m = fragments == 1 ? l.mfn : l.mfn - (j - 1) * perPart;
    while (fragments > 1 && m > perPart && j < fragments) {
      if (!finish()) return fail(kFileError);
      ++j;
      m -= perPart;
      if (!begin()) return fail(kFileError);
    }
    if (!fillDeleted(m - 1)) return fail(kFileError);
    if ((l.status & kavro_01::ST_DELETED) != 0) {
      if (!xrf.Append(&deletedDisk, sizeof deletedDisk)) return fail(kFileError);
    } else {
      // The leader on disk carries the MFN local to its fragment.
      Tlider disk = l;
      disk.mfn = m;
      backup::hton_kavro_struct(&disk, backup::kStructLeader);
      std::memcpy(record.data(), &disk.mfn, sizeof disk.mfn);
      TXrfEntry e = {};
      kavro_32::mstfile::SetXrfPos(e, mst.size());
      backup::hton_kavro_struct(&e, backup::kStructXrfEntry);
      if (!mst.Append(record.data(), record.size()) || !xrf.Append(&e, sizeof e)) return fail(kFileError);
    }
    ++written;
    pos += l.mfrl;
  }
  if (!finish()) return fail(kFileError);
  // Fragments that had no record still get their files.
  while (j < fragments) {
    ++j;
    if (!begin() || !finish()) return fail(kFileError);
  }

  // 4. The new files are made durable, then switched in: from the commit
  // on, the next opening completes the switch if this process dies.
  if (!SyncFiles(space, made)) return fail(kFileError);
  kavro_32::SwitchFailure failure;
  if (kavro_32::SwitchMstFiles(base, fragments, &failure) != kOk) {
    if (failure.error != 0) app::WarnWriteFailed(space->app, failure.path, failure.error);
    return fail(kFileError);
  }

  // 5. The space moves to the new files, which carry the word the restore
  // holds; the hold clears it there (or, joined, the job that holds it).
  const int shelves = space->shelfCount;
  kavro_32::Kavroclosemst(space);
  const int rc = kavro_32::Kavroinitmst(space, base.c_str(), shelves);
  if (rc != kOk) return kFileError;
  return kOk;
}

}  // namespace kavroa
