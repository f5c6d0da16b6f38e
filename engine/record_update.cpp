// Record update.
//
// Order of the writes on disk, chosen so that a writer that dies at any
// point leaves every record readable as its old or its new version, and
// whatever it left unfinished lies at the free end of the master file:
//  1. the new version (leader, directory, data) at the free position P,
//     which nothing points at yet;
//  2. a new record: its cross-reference entry (beyond the control record's
//     next MFN, which no reader consults), then the control record (next
//     MFN and next position in one 36-byte write, which counts it);
//     an existing record: the cross-reference entry, which switches
//     readers to the new version, then the old version loses ST_LAST, then
//     the control record (next position);
//  3. padding of both files.
// The entry is the switch: a failure before it leaves the record as it
// was; failures after it (the control record, clearing ST_LAST, padding)
// are not reported, because the record is written and a retry would write
// it twice. Only a new record's control record that the system refuses
// fails the write: its entry is taken back. A write that fails after its
// version went to the file takes the version back too (zeros over it):
// its caller hears that nothing was written, and nothing may bring it back.
//
// Before a version goes to P, and at every change under the database's
// mutex, the free end is settled (SettleFreeEnd) when anything but padding
// lies at P or the entry past the count is not zero: the control record
// moves past every version at or past P that its record's entry names (a
// switch done by a writer killed before the control record; after a power
// cut, or in a copy taken while writers ran, every version written after
// the control record that the disk kept), past the count an entry that
// names a whole version of its own MFN there counts the record (a new
// record's write killed after its entry, or whose control record a power
// cut lost), and the versions they replace lose ST_LAST (before the control
// record moves, so that a settling cut short still shows at P); what lies past
// them (a version nothing names, entries of new records whose versions
// never got whole, the bytes of a write refused for room) goes back to
// padding. So P is never handed out over a version that a record names, no
// MFN is given again whose record was written, and no version is left past
// P that no record names. Versions behind a page of zeros (a page a power
// cut lost) are not seen from P: KavroSettleFreeEnds0, run by the
// diagnostics, looks at every entry.
//
// The cross-reference entry alone says which version is current. Stale
// ST_LAST bits (left by writers killed after the switch before this
// order, or by a failed clearing) are cleared by the next write of the
// record behind the version it replaces, oldest first, so that stale bits
// always form one run right behind the current version and the walk can
// stop at the first clean one; the diagnostics look right behind each
// current version (KavroClearReplacedLast0).
#include "record_update.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "PathUtil.h"
#include "app_context.h"
#include "file_layer.h"
#include "locks.h"
#include "master_io.h"
#include "record_read.h"
#include "result_codes.h"

using kavro_01::kDirEntrySize;
using kavro_01::kLeaderSize;
using kavro_01::Tcntmst;
using kavro_01::TDirEntry;
using kavro_01::TKavroSpace;
using kavro_01::Tlider;
using kavro_01::TShelf;
using kavro_01::TXrfEntry;
using namespace kavro_32::mst;

namespace {

// Writes zero bytes over [from, to).
bool WriteZeros(int fd, int64_t from, int64_t to) {
  static const char zeros[65536] = {};
  while (from < to) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(to - from, sizeof zeros));
    if (!WriteAt(fd, from, zeros, n)) return false;
    from += static_cast<int64_t>(n);
  }
  return true;
}

// Pads the file with zeros to a multiple of `unit`; `size` is its size when
// the caller knows it (-1: asked of the file). Best effort: the padding
// only reserves room, so a failure changes nothing that is read.
void PadTo(int fd, int64_t unit, int64_t size = -1) {
  if (size < 0) size = FileSize(fd);
  if (size < 0 || size % unit == 0) return;
  (void)WriteZeros(fd, size, size + unit - size % unit);
}

bool WriteStatusWord(int fd, int64_t pos, int32_t status) {
  Tlider probe = {};
  probe.status = status;
  backup::hton_kavro_struct(&probe, backup::kStructLeader);
  return WriteAt(fd, pos + kavro_01::kLeaderStatusOffset, &probe.status, sizeof probe.status);
}

bool ReadStatusWord(int fd, int64_t pos, int32_t& status) {
  Tlider probe = {};
  if (!ReadAt(fd, pos + kavro_01::kLeaderStatusOffset, &probe.status, sizeof probe.status)) return false;
  backup::ntoh_kavro_struct(&probe, backup::kStructLeader);
  status = probe.status;
  return true;
}

// Clears ST_LAST on the version at `replaced` and on the older versions
// right behind it that still carry it (left by a writer killed after its
// switch), oldest first. Best effort for a write, like the clearing itself:
// the bit is not what readers decide the current version by. False when
// the versions could not be read or a status word was not written.
bool ClearStaleLast(int fd, int64_t replaced, int32_t replacedStatus) {
  struct Stale {
    int64_t pos;
    int32_t status;
  };
  std::vector<Stale> stale;
  if (replacedStatus & kavro_01::ST_LAST) stale.push_back({replaced, replacedStatus});
  // Versions are only ever appended, so each older one lies before the
  // newer; a pointer elsewhere, or to another record's leader, is damage
  // and ends the walk.
  Tlider leader;
  if (!ReadLeader(fd, replaced, leader)) return false;
  const int32_t local = leader.mfn;
  for (int64_t pos = replaced;;) {
    const int64_t back = BackPointer(leader);
    if (back < kavro_01::kFirstRecordPos || back >= pos) break;
    if (!ReadLeader(fd, back, leader) || leader.mfn != local || !(leader.status & kavro_01::ST_LAST)) break;
    stale.push_back({back, leader.status});
    pos = back;
  }
  for (auto it = stale.rbegin(); it != stale.rend(); ++it)
    if (!WriteStatusWord(fd, it->pos, it->status & ~kavro_01::ST_LAST)) return false;
  return true;
}

// A version at or past the free end that its record's entry names.
struct NamedVersion {
  int64_t pos;
  int64_t replaced;  // its back pointer
};

// What the entries of a part name at or past the free end `from`, within
// the file's `size` bytes.
struct Named {
  int64_t end = 0;    // the end of it all
  int32_t count = 0;  // the next MFN, past the finished writes beyond the control record's count
  std::vector<NamedVersion> versions;
};

// Finds what the entries name at or past `from`: for each, the whole
// version when the leader there is the record's own, else the leader's
// place (the record does not read, but no other version may come to lie
// where its entry points). Past the control record's count, an entry that
// names a whole version of its own MFN there is a finished write (a new
// record whose control record was not written, or whose control record a
// power cut lost), as a switched rewrite is: the count moves past it, with
// the entries before it, which were written before it. `countLimit` is
// the most records the part may hold. False when the files cannot be read.
bool FindNamed(int mstFd, int xrfFd, const Tcntmst& cnt, int32_t countLimit, int64_t from, int64_t size,
               Named& out) {
  out = Named{};
  out.end = from;
  out.count = cnt.nextMfn;
  const int64_t xrfSize = FileSize(xrfFd);
  if (xrfSize < 0) return false;
  const int64_t entries = std::min<int64_t>(countLimit, xrfSize / kavro_01::kXrfEntrySize);
  const int64_t counted = std::min<int64_t>(cnt.nextMfn - 1, entries);
  // Past the count only when the count is one a record can follow.
  const int64_t last = cnt.nextMfn >= 1 ? entries : counted;
  struct Past {
    int64_t local;
    int64_t end;
    bool whole;
    NamedVersion version;
  };
  std::vector<Past> past;
  int64_t lastWhole = 0;
  constexpr int64_t kChunk = 8192;  // entries per read
  std::vector<TXrfEntry> chunk;
  for (int64_t first = 0; first < last; first += kChunk) {
    chunk.resize(static_cast<size_t>(std::min(kChunk, last - first)));
    if (!ReadAt(xrfFd, first * kavro_01::kXrfEntrySize, chunk.data(), chunk.size() * sizeof(TXrfEntry))) return false;
    for (size_t i = 0; i < chunk.size(); ++i) {
      TXrfEntry entry = chunk[i];
      backup::ntoh_kavro_struct(&entry, backup::kStructXrfEntry);
      const int64_t at = XrfPos(entry);
      if ((entry.flags & kavro_01::XRF_PHYSDELETED) || at < from || at >= size) continue;
      const int64_t local = first + static_cast<int64_t>(i) + 1;
      Tlider leader;
      const bool whole = ReadLeader(mstFd, at, leader) && leader.mfn == local && LeaderFits(leader, at, size);
      const int64_t end = whole ? at + leader.mfrl : std::min(at + kLeaderSize, size);
      const NamedVersion version{at, whole ? BackPointer(leader) : 0};
      if (local <= counted) {
        if (whole) out.versions.push_back(version);
        out.end = std::max(out.end, end);
      } else {
        past.push_back({local, end, whole, version});
        if (whole) lastWhole = local;
      }
    }
  }
  for (const Past& p : past) {
    if (p.local > lastWhole) break;
    if (p.whole) out.versions.push_back(p.version);
    out.end = std::max(out.end, p.end);
  }
  if (lastWhole >= out.count) out.count = static_cast<int32_t>(lastWhole + 1);
  return true;
}

// Writes zeros over the non-zero blocks of [from, to); `zeroed` tells
// whether any were found. The block at `from` goes last, so that a repair
// cut short still shows at the free end.
bool ZeroNonZero(int fd, int64_t from, int64_t to, bool& zeroed) {
  constexpr int64_t kBlock = 65536;
  std::vector<char> block(kBlock);
  auto clean = [&](int64_t at) {
    const int64_t stop = std::min(at + kBlock, to);
    const auto n = static_cast<size_t>(stop - at);
    if (!ReadAt(fd, at, block.data(), n)) return false;
    if (std::all_of(block.data(), block.data() + n, [](char b) { return b == 0; })) return true;
    zeroed = true;
    return WriteZeros(fd, at, stop);
  };
  for (int64_t at = from + kBlock; at < to; at += kBlock)
    if (!clean(at)) return false;
  return from >= to || clean(from);
}

// True when nothing but padding follows the free end of a part, as far as
// one look tells: the bytes of a leader there, and the cross-reference
// entry past the count, which only a write that went further writes.
bool LooksSettled(int mstFd, int xrfFd, const Tcntmst& cnt) {
  unsigned char head[kLeaderSize] = {};
  const ssize_t n = ::pread(mstFd, head, sizeof head, static_cast<off_t>(NextPos(cnt)));
  if (n < 0 || !std::all_of(head, head + n, [](unsigned char b) { return b == 0; })) return false;
  if (cnt.nextMfn < 1) return true;
  unsigned char entry[kavro_01::kXrfEntrySize] = {};
  const ssize_t e = ::pread(xrfFd, entry, sizeof entry,
                            static_cast<off_t>(static_cast<int64_t>(cnt.nextMfn - 1) * kavro_01::kXrfEntrySize));
  return e >= 0 && std::all_of(entry, entry + e, [](unsigned char b) { return b == 0; });
}

// Puts right what lies at the free end of a part, where the next version
// goes (see the top of the file). First the free end moves past every
// version that an entry names there: a write whose switch was done, or,
// after a power cut or in a copy taken while writers ran, the versions
// written after the control record that the disk kept; a new record whose
// entry was written is counted. What lies past them is nobody's and goes
// back to padding: a version nothing names, the bytes of a write refused
// for room, entries past the count that name no finished write. Without
// `everyEntry`, a free end that looks settled (LooksSettled) is taken as it
// is (the usual case: two small reads); with it the entries are looked at
// all the same, which finds versions behind a lost page. `cnt` is the
// part's control record as read, and as left; `countLimit` the most
// records the part may hold; `changed` tells whether anything was written.
// False when the files could not be read or written: then nothing may be
// written at the free end, which may hold a record's current version.
bool SettleFreeEnd(int mstFd, int xrfFd, Tcntmst& cnt, int32_t countLimit, bool everyEntry, bool& changed) {
  changed = false;
  int64_t pos = NextPos(cnt);
  const int64_t size = FileSize(mstFd);
  if (size < 0) return false;
  if (pos < kavro_01::kFirstRecordPos || pos >= size) return true;
  if (!everyEntry && LooksSettled(mstFd, xrfFd, cnt)) return true;
  Named named;
  if (!FindNamed(mstFd, xrfFd, cnt, countLimit, pos, size, named)) return false;
  if (named.end > pos || named.count != cnt.nextMfn) {
    // The versions they replace lose ST_LAST first (best effort, as after a
    // write), and only then does the control record move past them, as a
    // write does it: a repair killed before its control record leaves them
    // at the free end, where the next one finds them and finishes.
    for (const NamedVersion& v : named.versions) {
      int32_t status = 0;
      if (v.replaced >= kavro_01::kFirstRecordPos && v.replaced < v.pos && ReadStatusWord(mstFd, v.replaced, status))
        (void)ClearStaleLast(mstFd, v.replaced, status);
    }
    Tcntmst done = cnt;
    SetNextPos(done, named.end);
    done.nextMfn = named.count;
    if (!WriteControl(mstFd, done)) return false;
    cnt = done;
    changed = true;
    pos = named.end;
  }
  // Entries past the count name nothing now: a new record's whose version
  // never got whole.
  const int64_t xrfSize = FileSize(xrfFd);
  if (xrfSize < 0) return false;
  bool zeroed = false;
  if (cnt.nextMfn >= 1 &&
      !ZeroNonZero(xrfFd, static_cast<int64_t>(cnt.nextMfn - 1) * kavro_01::kXrfEntrySize, xrfSize, zeroed))
    return false;
  if (!ZeroNonZero(mstFd, pos, size, zeroed)) return false;
  changed = changed || zeroed;
  if (changed) {
    PadTo(mstFd, kavro_01::kMstPadding);
    PadTo(xrfFd, kavro_01::kXrfPadding);
  }
  return true;
}

// The GUID the write stores, put into the shelf record as its first field.
int PrepareGuid(TKavroSpace* space, int shelf, TShelf& s, int mfn) {
  if (space->isPlus) {
    char stored[kavro_01::kGuidLength + 1] = {};
    const char* guid = s.guid;
    if (mfn > 0) {
      kavro_32::KavroReadGuid(space, mfn, stored);
      guid = stored;
    }
    if (!kavro_32::KavroIsGuid(guid)) return kBadGuid;
    return kavro_32::KavroFldAddGUID(space, shelf, guid);
  }
  // An ordinary database with the GUID option: loading moved the GUID out of
  // the fields; put it back so that a load and a write keep it.
  if (space->app && space->app->guidOption == 1 && kavro_32::KavroIsGuid(s.guid))
    return kavro_32::KavroFldAddGUID(space, shelf, s.guid);
  return kOk;
}

int IndexUpdate(TKavroSpace* space, int shelf, int mfn) {
  if (!space->app || !space->app->services.recIfUpdate0) return kNotApplicable;
  return space->app->services.recIfUpdate0(space, shelf, mfn);
}

// The index update right after a successful write of the record on the
// shelf, in the same hold of the database mutex: the update may take the
// shelf for the stored record instead of reading it back.
int IndexWritten(TKavroSpace* space, int shelf) {
  const int mfn = kavro_32::Kavromfn(space, shelf);
  TKavroSpace::HeldFacts* facts = kavro_32::CurrentHeldFacts(space);
  if (facts) {
    facts->writtenShelf = shelf;
    facts->writtenMfn = mfn;
  }
  const int rc = IndexUpdate(space, shelf, mfn);
  if (facts) facts->writtenShelf = -1;
  return rc;
}

int FullTextUpdate(TKavroSpace* space, const char* file, bool del) {
  if (!space->app || !space->app->services.recIfUpdateFullText) return kNotApplicable;
  return space->app->services.recIfUpdateFullText(space, file, del);
}

}  // namespace

namespace kavro_32::mst {

namespace {

// Settles the free end of every part (see SettleFreeEnd); the free end of
// each part as left goes to `freeEnds`, and `changed` tells whether any
// part was written. -300 while the database is locked: its holder may be
// appending (a merge); -400 when a part's files could not be opened, read
// or written.
int SettleParts(TKavroSpace* space, bool everyEntry, std::vector<int64_t>* freeEnds, bool* changedAny) {
  if (changedAny) *changedAny = false;
  if (!space || !space->mst) return kNotOpen;
  Tcntmst main;
  if (!ReadControl(space->mst->mstHandle, main)) return kFileError;
  if (main.dbLock > 0) return kDbLocked;
  const int parts = std::clamp(main.parts, 1, kavro_01::kMaxMstFragments + 1);
  int rc = kOk;
  for (int part = 0; part < parts; ++part) {
    const PartRef ref = PartOf(space, part);
    Tcntmst cnt;
    if (ref.mstHandle < 0 || !ReadControl(ref.mstHandle, cnt)) {
      rc = kFileError;
      continue;
    }
    // A look through the reading descriptors first: the usual answer is
    // padding, and nothing is opened for writing.
    int mstFd = -1, xrfFd = -1;
    bool changed = false;
    if (everyEntry || !LooksSettled(ref.mstHandle, ref.xrfHandle, cnt)) {
      if (!KeptWriteFiles(space, part, mstFd, xrfFd) || !ReadControl(mstFd, cnt) ||
          !SettleFreeEnd(mstFd, xrfFd, cnt, CountLimit(main, part), everyEntry, changed))
        rc = kFileError;
      if (changed && ref.cnt) *ref.cnt = cnt;
      if (changed && changedAny) *changedAny = true;
    }
    if (freeEnds) freeEnds->push_back(NextPos(cnt));
  }
  return rc;
}

}  // namespace

bool SettleMasterFreeEnds(TKavroSpace* space) { return SettleParts(space, false, nullptr, nullptr) == kOk; }

}  // namespace kavro_32::mst

namespace kavro_32 {

int KavroRecUpdate0(TKavroSpace* space, int shelf, bool keepLock, bool checkDbLock) {
  if (!space || !space->mst) return kNotOpen;
  TShelf* s = ShelfAt(space, shelf);
  if (!s) return kBadShelf;
  const int mfn = s->leader()->mfn;

  // Version check: the stored record must be the one the shelf was loaded from.
  if (mfn > 0) {
    const int stored = KavroReadVersion(space, mfn);
    if (stored == kMfnOutOfRange || stored == kNotOpen || stored == kRecordDamaged) return stored;
    if (stored != s->leader()->version) return kVersionConflict;
  }
  int rc = PrepareGuid(space, shelf, *s, mfn);
  if (rc != kOk) return rc;
  if (mfn > 0 && !(s->xrfFlags & kavro_01::XRF_LOCKED)) {
    rc = KavroIsRealyLocked(space, mfn);
    if (rc != kOk) return rc;
  }
  // An unfragmented database, the usual case: one read of its control
  // record, through the descriptors the write goes through, serves the lock
  // test, the next MFN and the write itself.
  int mstFd = -1;
  int xrfFd = -1;
  int64_t mstSize = -1;
  int64_t xrfSize = -1;
  Tcntmst cnt;
  bool haveCnt = false;
  int next = 0;
  if (space->mst->cnt.parts <= 1 && KeptWriteFiles(space, 0, mstFd, xrfFd, &mstSize, &xrfSize) && mstSize > 0 &&
      ReadControl(mstFd, cnt) && cnt.parts <= 1) {
    haveCnt = true;
    space->mst->cnt = cnt;  // as the lock test leaves it
    next = cnt.nextMfn;
    rc = checkDbLock ? KavroIsDBLocked(cnt) : kOk;
    space->dbLockResult = rc;
    if (rc != kOk) return rc;
  } else {
    if (checkDbLock) {
      rc = KavroIsDBLocked(space);
      space->dbLockResult = rc;
      if (rc != kOk) return rc;
    } else {
      space->dbLockResult = kOk;
    }
    next = Kavromaxmfn(space);
    if (next < 0) return next;
  }
  if (mfn < 0 || mfn >= next) return kMfnOutOfRange;

  // The part written: the record's own, or for a new record the part that
  // the MFN mapping gives for the next free MFN, so that the new record is
  // found again under the MFN it is given.
  int part = 0;
  const int mapped = backup::KavroGetMfn(space, mfn > 0 ? mfn : next, part);
  if (mapped <= 0 || part > kavro_01::kMaxMstFragments) return kFileError;
  if (!haveCnt || part != 0) {
    if (!KeptWriteFiles(space, part, mstFd, xrfFd, &mstSize, &xrfSize)) return kFileError;
    if (!ReadControl(mstFd, cnt)) return kFileError;
  }
  // The first write of a hold that began by settling the free ends finds
  // them as that left them; any later write looks again.
  TKavroSpace::HeldFacts* facts = CurrentHeldFacts(space);
  const bool atRest = facts != nullptr && facts->freeEndsSettled;
  if (facts != nullptr) facts->freeEndsSettled = false;
  bool settled = false;
  if (!atRest && !SettleFreeEnd(mstFd, xrfFd, cnt, CountLimit(space->mst->cnt, part), false, settled))
    return kFileError;
  if (settled) {
    mstSize = FileSize(mstFd);
    xrfSize = FileSize(xrfFd);
    if (part == 0) space->mst->cnt = cnt;
  }

  Tlider leader = *s->leader();
  leader.mfrl = kLeaderSize;
  const TDirEntry* dir = s->dir();
  for (int i = 0; i < leader.nvf; ++i) leader.mfrl += kDirEntrySize + dir[i].len;
  leader.base = kLeaderSize + kDirEntrySize * leader.nvf;

  const int64_t pos = NextPos(cnt);
  // The control record must agree with the file it describes: the next
  // position lies inside it (every version ends there or before). A damaged
  // position far beyond would make this write create a file of gigabytes.
  if (pos < kavro_01::kFirstRecordPos || pos > mstSize) return kRecordDamaged;

  // The disk image of the new version: leader, directory, compacted data.
  std::vector<char> image;
  try {
    image.assign(static_cast<size_t>(leader.mfrl) + 1, '\0');
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  auto* imgDir = reinterpret_cast<TDirEntry*>(image.data() + kLeaderSize);
  char* imgData = image.data() + leader.base;
  int offset = 0;
  for (int i = 0; i < leader.nvf; ++i) {
    imgDir[i] = {dir[i].tag, offset, dir[i].len};
    std::memcpy(imgData + offset, s->fields + dir[i].pos, dir[i].len);
    offset += dir[i].len;
  }
  // The shelf keeps the compacted record.
  std::memcpy(s->fields, imgData, offset);
  s->fields[offset] = '\0';
  for (int i = 0; i < leader.nvf; ++i) s->dir()[i].pos = imgDir[i].pos;

  const bool plus = space->isPlus;
  const bool deleted = (leader.status & kavro_01::ST_DELETED) != 0;
  TXrfEntry entry = {};
  int local = mapped;
  int64_t replaced = 0;       // position of the version being replaced
  int32_t replacedStatus = 0;
  if (mfn <= 0) {
    local = cnt.nextMfn;
    // The entries of the records counted so far lie inside the
    // cross-reference file, and the count has a successor; anything else is
    // damage, and writing its entry would create a file of gigabytes.
    if (local < 1 || local == INT_MAX ||
        static_cast<int64_t>(local - 1) * kavro_01::kXrfEntrySize > xrfSize)
      return kRecordDamaged;
    // A part that is not the last one holds at most partSize records: a new
    // record beyond that would not be found again under its MFN.
    const kavro_01::Tcntmst& main = space->mst->cnt;
    if (main.partSize > 0 && part + 1 < main.parts && local > main.partSize) return kMfnOutOfRange;
    // Its global MFN must be one an MFN can be.
    if (main.partSize > 0 && static_cast<int64_t>(part) * main.partSize + local > INT_MAX) return kRecordDamaged;
    entry.flags = kavro_01::XRF_NOTACT;
    if (plus && (s->xrfFlags & kavro_01::XRF_FTNOTACT)) entry.flags |= kavro_01::XRF_FTNOTACT;
    if (deleted) entry.flags |= kavro_01::XRF_DELETED;
    if (keepLock) entry.flags |= kavro_01::XRF_LOCKED;
    SetBackPointer(leader, 0);
    leader.version = 1;
  } else {
    TXrfEntry disk;
    if (!ReadXrf(xrfFd, local, disk)) return kFileError;
    if (leader.version == INT_MAX) return kRecordDamaged;  // no version can follow it
    if (plus && (s->xrfFlags & kavro_01::XRF_FTNOTACT)) disk.flags |= kavro_01::XRF_FTNOTACT;
    leader.version += 1;
    replaced = XrfPos(disk);
    SetBackPointer(leader, replaced);
    if (replaced >= kavro_01::kFirstRecordPos && !ReadStatusWord(mstFd, replaced, replacedStatus))
      return kFileError;
    entry.flags = disk.flags & ~kavro_01::XRF_PHYSDELETED;
    entry.flags = keepLock ? (entry.flags | kavro_01::XRF_LOCKED) : (entry.flags & ~kavro_01::XRF_LOCKED);
    entry.flags |= kavro_01::XRF_NOTACT;
    entry.flags = deleted ? (entry.flags | kavro_01::XRF_DELETED) : (entry.flags & ~kavro_01::XRF_DELETED);
  }
  SetXrfPos(entry, pos);
  leader.mfn = local;
  leader.status |= kavro_01::ST_LAST | kavro_01::ST_NOTACT;

  // Disk order of the image.
  Tlider diskLeader = leader;
  backup::hton_kavro_struct(&diskLeader, backup::kStructLeader);
  std::memcpy(image.data(), &diskLeader, sizeof diskLeader);
  for (int i = 0; i < leader.nvf; ++i) backup::hton_kavro_struct(&imgDir[i], backup::kStructDirEntry);

  // A write the system refuses (a full disk) names its file and reason.
  auto writeFailed = [&](const char* ext) {
    const int error = errno;
    app::WarnWriteFailed(space->app, PartFile(space->mstPath, ext, part), error);
    return kFileError;
  };
  // A write that fails takes back what it put of its version: its caller
  // hears that nothing was written, and a whole version past the free end
  // would come back with the next change.
  auto failed = [&](const char* ext) {
    const int rc = writeFailed(ext);
    const int64_t size = FileSize(mstFd);
    (void)WriteZeros(mstFd, pos, std::min<int64_t>(pos + leader.mfrl, size));
    return rc;
  };
  // 1. The new version, complete, where nothing points yet.
  if (!WriteAt(mstFd, pos, image.data(), leader.mfrl)) return failed(".mst");
  // 2. Make it the record's current version.
  Tcntmst advanced = cnt;
  SetNextPos(advanced, pos + leader.mfrl);
  if (mfn <= 0) {
    advanced.nextMfn = local + 1;
    if (!WriteXrf(xrfFd, local, entry)) return failed(".xrf");
    if (!WriteControl(mstFd, advanced)) {
      // The entry alone would make the record a finished write for the
      // next change: a write that fails takes it back.
      const int rc = failed(".mst");
      (void)WriteXrf(xrfFd, local, TXrfEntry{});
      return rc;
    }
  } else {
    if (!WriteXrf(xrfFd, local, entry)) return failed(".xrf");
    // The record is written from here on. Only the current version carries
    // ST_LAST, and the control record moves past it; should either fail,
    // the next change under the mutex finishes both.
    if (replaced >= kavro_01::kFirstRecordPos) (void)ClearStaleLast(mstFd, replaced, replacedStatus);
    (void)WriteControl(mstFd, advanced);
  }
  // 3. Padding.
  // The sizes follow from the writes where the sizes before them are known.
  PadTo(mstFd, kavro_01::kMstPadding, std::max<int64_t>(mstSize, pos + leader.mfrl));
  PadTo(xrfFd, kavro_01::kXrfPadding, std::max<int64_t>(xrfSize, static_cast<int64_t>(local) * kavro_01::kXrfEntrySize));

  // The shelf now holds exactly what was written, under the global MFN.
  const int partSize = space->mst->cnt.partSize;
  leader.mfn = mfn > 0 ? mfn : (partSize > 0 ? part * partSize + local : local);
  *s->leader() = leader;
  s->xrfOffset = {entry.pos.low, entry.pos.high};
  s->xrfFlags = entry.flags;
  space->lastXrf = entry;
  if (part == 0) space->mst->cnt = advanced;
  return kOk;
}

int KavroRecUpdateTime_base(TKavroSpace* space, int shelf, bool keepLock, bool updateIndex, int seconds,
                            int& updateResult, int& indexResult, bool useHook) {
  if (useHook && space && space->app && space->app->hooks.recUpdate) {
    const auto& hook = space->app->hooks.recUpdate;
    return hook.function(hook.userData, space, shelf, keepLock, updateIndex, seconds, updateResult, indexResult);
  }
  if (app::IsClientSpace(space)) {
    // The server writes and indexes; its result is the write's result.
    if (!ShelfAt(space, shelf)) return updateResult = kBadShelf;
    const auto write = space->app->services.clientWriteRecord;
    const int rc = write && space->app->client
                       ? write(space->app->client.get(), space, shelf, keepLock, updateIndex)
                       : kFileError;
    updateResult = rc;
    return rc;
  }
  return RunUnderDbMutex(
      space, seconds, true,
      [&] {
        updateResult = 0;
        indexResult = 0;
      },
      [&] {
        const int rc = KavroRecUpdate0(space, shelf, keepLock, true);
        updateResult = rc;
        // The index update never undoes the write; its result is reported apart.
        if (rc == kOk && updateIndex) indexResult = IndexWritten(space, shelf);
        return rc;
      });
}

int KavroRecUpdateTime(TKavroSpace* space, int shelf, bool keepLock, bool updateIndex, int seconds,
                       int& updateResult, int& indexResult) {
  return KavroRecUpdateTime_base(space, shelf, keepLock, updateIndex, seconds, updateResult, indexResult, true);
}

int KavroRecIfUpdateTime_base(TKavroSpace* space, int shelf, int mfn, int seconds, bool useHook) {
  if (useHook && space && space->app && space->app->hooks.recIfUpdate) {
    const auto& hook = space->app->hooks.recIfUpdate;
    return hook.function(hook.userData, space, shelf, mfn, seconds);
  }
  if (app::IsClientSpace(space)) {
    const auto actualise = space->app->services.clientActualRecord;
    return actualise && space->app->client ? actualise(space->app->client.get(), space, mfn) : kFileError;
  }
  if (!space) return kNotOpen;
  return RunUnderDbMutex(space, seconds, true, [&] { return IndexUpdate(space, shelf, mfn); });
}

int KavroRecIfUpdateTime(TKavroSpace* space, int shelf, int mfn, int seconds) {
  return KavroRecIfUpdateTime_base(space, shelf, mfn, seconds, true);
}

int KavroRecIfUpdateFullTextTime(TKavroSpace* space, int seconds, const char* postingFile, bool del) {
  if (!postingFile || !utils::PathUtil::IsFile(postingFile)) return kOk;
  if (!space) return kNotOpen;
  return RunUnderDbMutex(space, seconds, true, [&] { return FullTextUpdate(space, postingFile, del); });
}

int KavroSettleFreeEndsTime(TKavroSpace* space, int seconds, std::vector<int64_t>* freeEnds) {
  if (!space || !space->mst) return kNotOpen;
  return RunUnderDbMutex(space, seconds, false, [&] { return KavroSettleFreeEnds0(space, freeEnds, nullptr); });
}

int KavroSettleFreeEnds0(TKavroSpace* space, std::vector<int64_t>* freeEnds, bool* changed) {
  if (freeEnds) freeEnds->clear();
  return mst::SettleParts(space, true, freeEnds, changed);
}

namespace {

// A record that the diagnostics change, as found under the mutex.
struct EntryAt {
  int local = 0;
  int mstFd = -1;  // the files of its part, opened for writing
  int xrfFd = -1;
  Tcntmst cnt;      // its part's control record
  TXrfEntry entry;  // its entry
};
// Opens the part of `mfn` for a change and reads its control record and the
// entry of `mfn`, which must still name the version at `named`. 0; -140,
// -300, -400, -608 as the callers say.
int OpenEntryAt(TKavroSpace* space, int mfn, int64_t named, EntryAt& at) {
  if (!space || !space->mst) return kNotOpen;
  if (mfn <= 0) return kMfnOutOfRange;
  const int locked = KavroIsDBLocked(space);
  if (locked != kOk) return locked;
  int part = 0;
  at.local = backup::KavroGetMfn(space, mfn, part);
  if (at.local <= 0 || part > kavro_01::kMaxMstFragments) return kFileError;
  if (!KeptWriteFiles(space, part, at.mstFd, at.xrfFd) || !ReadControl(at.mstFd, at.cnt)) return kFileError;
  if (at.local >= at.cnt.nextMfn) return kMfnOutOfRange;
  if (!ReadXrf(at.xrfFd, at.local, at.entry)) return kFileError;
  if ((at.entry.flags & kavro_01::XRF_PHYSDELETED) || XrfPos(at.entry) != named) return kVersionConflict;
  return kOk;
}

// True when a version of the record of local MFN `local` lies whole at
// `at`, before the free end, with the latest-version mark.
bool MarkedVersionAt(int mstFd, const Tcntmst& cnt, int local, int64_t at, Tlider& leader) {
  return ReadLeader(mstFd, at, leader) && leader.mfn == local && LeaderFits(leader, at, NextPos(cnt)) &&
         (leader.status & kavro_01::ST_LAST);
}

}  // namespace

int KavroPointEntryAt0(TKavroSpace* space, int mfn, int64_t named, int64_t newest) {
  EntryAt at;
  if (const int rc = OpenEntryAt(space, mfn, named, at); rc != kOk) return rc;
  Tlider leader;
  if (newest <= named || !MarkedVersionAt(at.mstFd, at.cnt, at.local, newest, leader)) return kRecordDamaged;
  TXrfEntry entry = at.entry;
  SetXrfPos(entry, newest);
  // The index may hold another version's terms: the record is actualised
  // again. Deleted or not, as the version says.
  entry.flags |= kavro_01::XRF_NOTACT;
  entry.flags = (leader.status & kavro_01::ST_DELETED) ? (entry.flags | kavro_01::XRF_DELETED)
                                                        : (entry.flags & ~kavro_01::XRF_DELETED);
  return WriteXrf(at.xrfFd, at.local, entry) ? kOk : kFileError;
}

int KavroClearReplacedLast0(TKavroSpace* space, int mfn, int64_t current) {
  EntryAt at;
  if (const int rc = OpenEntryAt(space, mfn, current, at); rc != kOk) return rc;
  Tlider leader;
  if (!MarkedVersionAt(at.mstFd, at.cnt, at.local, current, leader)) return kRecordDamaged;
  // Versions are only ever appended: the one it replaced lies before it.
  const int64_t replaced = BackPointer(leader);
  if (replaced < kavro_01::kFirstRecordPos || replaced >= current) return kRecordDamaged;
  if (!ReadLeader(at.mstFd, replaced, leader) || leader.mfn != at.local) return kRecordDamaged;
  return ClearStaleLast(at.mstFd, replaced, leader.status) ? kOk : kFileError;
}

int KavroRecIfUpdateFullTextTimeNew(TKavroSpace* space, int shelf, bool writeRecord, bool updateIndex,
                                    bool keepLock, int seconds, const char* postingFile, bool del) {
  if (!postingFile || !utils::PathUtil::IsFile(postingFile)) return kOk;
  if (!space) return kNotOpen;
  return RunUnderDbMutex(space, seconds, true, [&] {
    if (!writeRecord) return FullTextUpdate(space, postingFile, del);
    int rc = KavroRecUpdate0(space, shelf, keepLock, true);
    if (rc == kOk && updateIndex) rc = IndexWritten(space, shelf);
    if (rc == kOk) rc = FullTextUpdate(space, postingFile, del);
    return rc;
  });
}

}  // namespace kavro_32
