// Record reading.
//
// A record is read in four positioned reads (control record, cross-reference
// entry, leader, whole record), converted to host order in the space's read
// buffer, checked for a sound structure, and only then copied into a shelf.
// Nothing read from disk is trusted for an offset or a length before it has
// been checked against the record's own bounds.
#include "record_read.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "GuidUtil.h"
#include "app_context.h"
#include "file_layer.h"
#include "Lists.h"
#include "fields.h"
#include "master_io.h"
#include "result_codes.h"

using kavro_01::kDirEntrySize;
using kavro_01::kLeaderSize;
using kavro_01::TDirEntry;
using kavro_01::TKavroSpace;
using kavro_01::Tlider;
using kavro_01::TShelf;
using kavro_01::TXrfEntry;
using namespace kavro_32::mst;

namespace {

constexpr int kBufGrowStep = 32000;
// Bytes read at a record's position in the first read.
constexpr int kFirstReadSize = 4096;

bool UseHook(TKavroSpace* space, bool useHook) { return useHook && space && space->app; }

// Makes the read buffer hold at least `length` bytes and a NUL.
bool EnsureReadBuf(TKavroSpace* space, int length) {
  if (length <= space->readBufCap) return true;
  if (length > INT_MAX - kBufGrowStep - 1) return false;
  const int cap = length + kBufGrowStep;
  char* b = static_cast<char*>(std::malloc(static_cast<size_t>(cap) + 1));
  if (!b) return false;
  std::free(space->readBuf);
  space->readBuf = b;
  space->readBufCap = cap;
  return true;
}

// Checks a leader read from disk before its lengths are used: the directory
// fits between the leader and `base`, and the record is no shorter than that.
bool LeaderSound(const Tlider& l) {
  if (l.nvf < 0 || l.nvf > (INT_MAX - kLeaderSize) / kDirEntrySize) return false;
  if (l.base != kLeaderSize + kDirEntrySize * l.nvf) return false;
  return l.mfrl >= l.base;
}

// Converts the leader and directory in the read buffer to host order and
// checks them (KavroDirectorySound).
bool ConvertAndCheck(char* buf) {
  auto* l = reinterpret_cast<Tlider*>(buf);
  backup::ntoh_kavro_struct(l, backup::kStructLeader);
  if (!LeaderSound(*l)) return false;
  auto* dir = reinterpret_cast<TDirEntry*>(buf + kLeaderSize);
  for (int i = 0; i < l->nvf; ++i) backup::ntoh_kavro_struct(&dir[i], backup::kStructDirEntry);
  return kavro_32::KavroDirectorySound(dir, l->nvf, l->mfrl - l->base);
}

// A record of `length` bytes at `pos` must lie inside the file; checked
// before a buffer is grown for it, so a damaged length never allocates.
bool FitsInFile(int fd, int64_t pos, int length) {
  const int64_t size = FileSize(fd);
  return size >= 0 && pos + length <= size;
}

// Reads `length` bytes at `pos` into the read buffer and checks them.
int ReadWhole(TKavroSpace* space, int fd, int64_t pos, int length) {
  if (length < kLeaderSize) return kRecordDamaged;
  if (length > space->readBufCap) {
    if (!FitsInFile(fd, pos, length)) return kRecordDamaged;
    if (!EnsureReadBuf(space, length)) return kNoMemory;
  }
  if (!ReadAt(fd, pos, space->readBuf, length)) return kRecordDamaged;
  space->readBuf[length] = '\0';
  space->readLen = length;
  return kOk;
}

// Where the current version of a record lies.
struct Located {
  PartRef ref;       // the master-file part holding it
  int local = 0;     // its MFN within that part
  TXrfEntry entry;   // its cross-reference entry (also kept in the space)
  int64_t pos = 0;   // its position in the part's master file
};

// Finds the current version of a record. The control record is read first to
// check the MFN's range unless `skip` is set.
int LocateRecord(TKavroSpace* space, int mfn, bool skip, Located& at) {
  if (!space || !space->mst) return kNotOpen;
  if (mfn <= 0) return kMfnOutOfRange;
  int part;
  const int local = at.local = backup::KavroGetMfn(space, mfn, part);
  PartRef& ref = at.ref = PartOf(space, part);
  TXrfEntry& entry = at.entry;
  if (!ref.cnt || ref.mstHandle < 0 || ref.xrfHandle < 0) return kFileError;
  if (!skip) {
    if (!ReadControl(ref.mstHandle, *ref.cnt)) return kRecordDamaged;
    if (local < 1 || local >= ref.cnt->nextMfn) return kMfnOutOfRange;
  } else if (local <= 0) {
    return kMfnOutOfRange;
  }
  if (!ReadXrf(ref.xrfHandle, local, entry)) return kRecordDamaged;
  space->lastXrf = entry;
  if (entry.flags & kavro_01::XRF_PHYSDELETED) return kRecordPhysDeleted;
  at.pos = XrfPos(entry);
  return at.pos < kavro_01::kFirstRecordPos ? kRecordDamaged : kOk;
}

}  // namespace

namespace kavro_32 {

// The writer stores the values compacted in directory order, so an entry
// that overlaps another, runs backwards, leaves a gap or reaches past the
// data is damage; so is a tag below 1, which no field can be added with.
// Tags above 99999 stay readable: fields may be added with any positive
// tag, and the GUID field has tag 2147483647.
bool KavroDirectorySound(const TDirEntry* dir, int nvf, int dataLen) {
  if (nvf < 0 || dataLen < 0 || (nvf > 0 && !dir)) return false;
  int next = 0;  // where the next value must begin
  for (int i = 0; i < nvf; ++i) {
    if (dir[i].tag < 1 || dir[i].pos != next || dir[i].len < 0 || dir[i].len > dataLen - next) return false;
    next += dir[i].len;
  }
  return next == dataLen;
}

int KavroRead(TKavroSpace* space, int mfn, bool skip) {
  Located at;
  if (const int rc = LocateRecord(space, mfn, skip, at); rc != kOk) return rc;
  const PartRef& ref = at.ref;
  const TXrfEntry& entry = at.entry;
  const int local = at.local;
  const int64_t pos = at.pos;

  // One read fetches the leader and, for all but large records, the whole
  // version behind it; the rest is read only when the leader asks for more.
  const ssize_t got = ::pread(ref.mstHandle, space->readBuf, std::min(space->readBufCap, kFirstReadSize),
                              static_cast<off_t>(pos));
  if (got < kLeaderSize) return kRecordDamaged;
  Tlider leader;
  std::memcpy(&leader, space->readBuf, sizeof leader);
  backup::ntoh_kavro_struct(&leader, backup::kStructLeader);
  if (leader.mfn != local) return kRecordDamaged;

  int length = leader.mfrl;
  const bool computed = length <= 0;
  if (computed) {
    // A version stored without its length: sum it from the directory.
    if (leader.base <= 0 || leader.nvf <= 0 || !LeaderSound({leader.mfn, leader.base, 0, 0, leader.base,
                                                              leader.nvf, 0, 0}))
      return kRecordDamaged;
    const int64_t dirBytes = static_cast<int64_t>(leader.nvf) * kDirEntrySize;
    if (!FitsInFile(ref.mstHandle, pos + kLeaderSize, static_cast<int>(dirBytes))) return kRecordDamaged;
    std::vector<TDirEntry> dir(leader.nvf);
    if (!ReadAt(ref.mstHandle, pos + kLeaderSize, dir.data(), dirBytes)) return kRecordDamaged;
    int64_t sum = kLeaderSize;
    for (TDirEntry& e : dir) {
      backup::ntoh_kavro_struct(&e, backup::kStructDirEntry);
      if (e.len < 0) return kRecordDamaged;
      sum += kDirEntrySize + e.len;
    }
    if (sum > INT_MAX - kBufGrowStep - 1) return kRecordDamaged;
    length = static_cast<int>(sum);
  }
  if (computed || length > got) {
    const int rc = ReadWhole(space, ref.mstHandle, pos, length);
    if (rc != kOk) return rc;
  } else {
    space->readBuf[length] = '\0';
    space->readLen = length;
  }
  auto* l = reinterpret_cast<Tlider*>(space->readBuf);
  if (computed) {
    // Put the computed length into the disk-order leader before converting.
    Tlider disk = {};
    disk.mfrl = length;
    backup::hton_kavro_struct(&disk, backup::kStructLeader);
    l->mfrl = disk.mfrl;
  }
  if (!ConvertAndCheck(space->readBuf) || l->mfrl != length) return kRecordDamaged;

  const bool deleted = (entry.flags & kavro_01::XRF_DELETED) != 0;
  l->status = deleted ? (l->status | kavro_01::ST_DELETED) : (l->status & ~kavro_01::ST_DELETED);
  // The cross-reference entry decides which version is current, not the
  // latest-version bit, which a killed writer may leave on older versions.
  l->status |= kavro_01::ST_LAST;
  l->mfn = mfn;
  return deleted ? kRecordDeleted : kOk;
}

int KavroReadBack(TKavroSpace* space, int mfn, int steps, bool skip) {
  Located at;
  if (const int rc = LocateRecord(space, mfn, skip, at); rc != kOk) return rc;
  const PartRef& ref = at.ref;
  int64_t pos = at.pos;
  Tlider leader;
  if (!ReadLeader(ref.mstHandle, pos, leader)) return kRecordDamaged;

  for (int i = 0; i < steps; ++i) {
    const int64_t back = BackPointer(leader);
    if (back <= 0) return kNoOlderVersion;
    // Versions are only ever appended, so an older one lies before the newer;
    // a pointer that does not is damage (and would allow an endless chain).
    if (back >= pos || back < kavro_01::kFirstRecordPos) return kRecordDamaged;
    pos = back;
    if (!ReadLeader(ref.mstHandle, pos, leader)) return kRecordDamaged;
  }
  int rc = ReadWhole(space, ref.mstHandle, pos, leader.mfrl);
  if (rc != kOk) return rc;
  if (!ConvertAndCheck(space->readBuf)) return kRecordDamaged;
  auto* l = reinterpret_cast<Tlider*>(space->readBuf);
  l->mfn = mfn;
  // Only the version the cross-reference entry names is current, whatever
  // a killed writer left in an older version's latest-version bit.
  l->status = steps > 0 ? (l->status & ~kavro_01::ST_LAST) : (l->status | kavro_01::ST_LAST);
  return (l->status & kavro_01::ST_DELETED) ? kRecordDeleted : kOk;
}

namespace {

// Copies the record in the read buffer into the shelf, then moves the GUID
// out of its fields. `rc` is the read's result (0 or -603).
int LoadIntoShelf(TKavroSpace* space, int shelf, int rc) {
  TShelf* s = ShelfAt(space, shelf);
  if (space->readLen >= s->capacity) {
    const long long cap = static_cast<long long>(space->readLen) + kBufGrowStep;
    if (cap > (INT_MAX - 2) / 3 || !ShelfGrow(*s, static_cast<int>(cap))) return kNoMemory;
  }
  const auto* l = reinterpret_cast<const Tlider*>(space->readBuf);
  s->xrfOffset = {space->lastXrf.pos.low, space->lastXrf.pos.high};
  s->xrfFlags = space->lastXrf.flags;
  std::memcpy(s->record, space->readBuf, l->base);
  const int dataLen = l->mfrl - l->base;
  std::memcpy(s->fields, space->readBuf + l->base, dataLen);
  s->fields[dataLen] = '\0';

  if (!space->isPlus) {
    KavroRecordCheckGuid(space, shelf);
    return rc;
  }
  s->guid[0] = '\0';
  int tag, len;
  const char* first = Kavrofield(space, shelf, 1, tag, len);
  if (len > kavro_01::kGuidLength) len = kavro_01::kGuidLength;
  std::memcpy(s->guid, first, len);
  s->guid[len] = '\0';
  if (KavroIsGuid(s->guid)) {
    Kavrofldrep(space, shelf, 1, nullptr, 0);
    return rc;
  }
  Kavrofldempty(space, shelf);
  return kBadGuid;
}

}  // namespace

int KavroRecord_base(TKavroSpace* space, int shelf, int mfn, bool skip, bool useHook) {
  if (UseHook(space, useHook) && space->app->hooks.record)
    return space->app->hooks.record.function(space->app->hooks.record.userData, space, shelf, mfn);
  if (app::IsClientSpace(space)) {
    if (!ShelfAt(space, shelf)) return kBadShelf;
    const auto read = space->app->services.clientReadRecord;
    return read && space->app->client ? read(space->app->client.get(), space, shelf, mfn) : kFileError;
  }
  if (!space || !space->mst) return kNotOpen;
  if (!ShelfAt(space, shelf)) return kBadShelf;
  if (const int followed = FollowFilesForRead(space, ReadOf::kMaster); followed != kOk) return followed;
  const int rc = KavroRead(space, mfn, skip);
  if (rc != kOk && rc != kRecordDeleted) return rc;
  return LoadIntoShelf(space, shelf, rc);
}

int KavroRecord(TKavroSpace* space, int shelf, int mfn) { return KavroRecord_base(space, shelf, mfn, false, true); }

int KavroRecord(TKavroSpace* space, int shelf, int mfn, bool skip) {
  return KavroRecord_base(space, shelf, mfn, skip, true);
}

int KavroRecordBack_base(TKavroSpace* space, int shelf, int mfn, int steps, bool skip, bool useHook) {
  if (UseHook(space, useHook) && space->app->hooks.recordBack)
    return space->app->hooks.recordBack.function(space->app->hooks.recordBack.userData, space, shelf, mfn,
                                                 steps);
  if (app::IsClientSpace(space)) {
    if (!ShelfAt(space, shelf)) return kBadShelf;
    const auto back = space->app->services.clientReadRecordBack;
    return back && space->app->client ? back(space->app->client.get(), space, shelf, mfn, steps) : kFileError;
  }
  if (!space || !space->mst) return kNotOpen;
  if (!ShelfAt(space, shelf)) return kBadShelf;
  if (const int followed = FollowFilesForRead(space, ReadOf::kMaster); followed != kOk) return followed;
  const int rc = KavroReadBack(space, mfn, steps, skip);
  if (rc != kOk && rc != kRecordDeleted) return rc;
  return LoadIntoShelf(space, shelf, rc);
}

int KavroRecordBack(TKavroSpace* space, int shelf, int mfn, int steps) {
  return KavroRecordBack_base(space, shelf, mfn, steps, false, true);
}

int KavroRecordBack(TKavroSpace* space, int shelf, int mfn, int steps, bool skip) {
  return KavroRecordBack_base(space, shelf, mfn, steps, skip, true);
}

int KavroReadVersion_base(TKavroSpace* space, int mfn, bool useHook) {
  if (UseHook(space, useHook) && space->app->hooks.readVersion)
    return space->app->hooks.readVersion.function(space->app->hooks.readVersion.userData, space, mfn);
  if (app::IsClientSpace(space)) {
    const auto version = space->app->services.clientReadRecordVersion;
    return version && space->app->client ? version(space->app->client.get(), space, mfn) : kFileError;
  }
  if (!space || !space->mst) return kNotOpen;
  if (mfn <= 0) return kMfnOutOfRange;
  if (const int followed = FollowFilesForRead(space, ReadOf::kMaster); followed != kOk) return followed;
  int part;
  const int local = backup::KavroGetMfn(space, mfn, part);
  PartRef ref = PartOf(space, part);
  if (!ref.cnt) return kMfnOutOfRange;
  if (!ReadControl(ref.mstHandle, *ref.cnt)) return kMfnOutOfRange;
  if (local < 1 || local >= ref.cnt->nextMfn) return kMfnOutOfRange;
  TXrfEntry entry;
  if (!ReadXrf(ref.xrfHandle, local, entry)) return kMfnOutOfRange;
  if (entry.flags & kavro_01::XRF_PHYSDELETED) return 0;
  const int64_t pos = XrfPos(entry);
  if (pos < kavro_01::kFirstRecordPos) return kRecordDamaged;
  Tlider leader;
  if (!ReadLeader(ref.mstHandle, pos, leader)) return kMfnOutOfRange;
  if (leader.mfn != local) return kRecordDamaged;
  return leader.version;
}

int KavroReadVersion(TKavroSpace* space, int mfn) { return KavroReadVersion_base(space, mfn, true); }

int Kavromaxmfn(TKavroSpace* space) {
  if (app::IsClientSpace(space)) {
    const auto maxMfn = space->app->services.clientMaxMfn;
    return maxMfn && space->app->client ? maxMfn(space->app->client.get(), space) : kFileError;
  }
  if (!space || !space->mst) return kNotOpen;
  if (const int followed = FollowFilesForRead(space, ReadOf::kMaster); followed != kOk) return followed;
  kavro_01::TMstFile* m = space->mst;
  if (m->cnt.parts <= 1) {
    const int64_t size = FileSize(m->mstHandle);
    if (size == 0) return 1;
    if (!ReadControl(m->mstHandle, m->cnt)) return kFileError;
    if (m->cnt.parts <= 1) return m->cnt.nextMfn;
  } else if (!ReadControl(m->mstHandle, m->cnt)) {
    return kFileError;
  }
  const int last = m->cnt.parts - 1;
  PartRef ref = PartOf(space, last);
  if (!ref.cnt || ref.mstHandle < 0) return kFileError;  // fragment beyond the table or not open
  int64_t lastNext = 1;
  if (FileSize(ref.mstHandle) != 0) {
    if (!ReadControl(ref.mstHandle, *ref.cnt)) return kFileError;
    lastNext = ref.cnt->nextMfn;
  }
  // Counted in 64 bits: damaged control records must not overflow the sum;
  // a count that no MFN can reach is an unreadable control record.
  const int64_t next = lastNext + static_cast<int64_t>(last) * (static_cast<int64_t>(m->cnt.nextMfn) - 1);
  if (next < 1 || next > INT_MAX) return kFileError;
  return static_cast<int>(next);
}

int Kavromfn(TKavroSpace* space, int shelf) {
  if (!space || !space->mst) return kNotOpen;
  TShelf* s = ShelfAt(space, shelf);
  return s ? s->leader()->mfn : 0;
}

int Kavroversion(TKavroSpace* space, int shelf) {
  if (!space || !space->mst) return kNotOpen;
  TShelf* s = ShelfAt(space, shelf);
  return s ? s->leader()->version : 0;
}

bool KavroIsGuid(const char* text) {
  if (!text || std::strlen(text) != static_cast<size_t>(kavro_01::kGuidLength)) return false;
  return text[0] == '{' || text[kavro_01::kGuidLength - 1] == '}';
}

const char* KavroGetGuid(TKavroSpace* space, int shelf) {
  if (!KeepsGuid(space)) return nullptr;
  TShelf* s = ShelfAt(space, shelf);
  if (!s || !KavroIsGuid(s->guid)) return nullptr;
  return s->guid;
}

int KavroSetGuid(TKavroSpace* space, int shelf, const char* guid) {
  if (!space || !space->mst) return kNotOpen;
  if (!KeepsGuid(space)) return kNotApplicable;
  TShelf* s = ShelfAt(space, shelf);
  if (!s) return kBadShelf;
  if (!KavroIsGuid(guid)) return kBadGuid;
  std::memcpy(s->guid, guid, kavro_01::kGuidLength + 1);
  return kOk;
}

int KavroReadGuid(TKavroSpace* space, int mfn, char* buffer) {
  if (buffer) std::memset(buffer, 0, kavro_01::kGuidLength + 1);
  if (app::IsClientSpace(space)) {
    const auto guid = space->app->services.clientReadRecordGuid;
    if (!buffer) return kMfnOutOfRange;
    return guid && space->app->client ? guid(space->app->client.get(), space, mfn, buffer) : kFileError;
  }
  if (!space || !space->mst) return kNotOpen;
  if (!space->isPlus) return kNotApplicable;
  if (mfn < 1 || !buffer) return kMfnOutOfRange;
  if (const int followed = FollowFilesForRead(space, ReadOf::kMaster); followed != kOk) return followed;
  int part;
  const int local = backup::KavroGetMfn(space, mfn, part);
  PartRef ref = PartOf(space, part);
  if (!ref.cnt || !ReadControl(ref.mstHandle, *ref.cnt)) return kMfnOutOfRange;
  if (local < 1 || local >= ref.cnt->nextMfn) return kMfnOutOfRange;
  TXrfEntry entry;
  if (!ReadXrf(ref.xrfHandle, local, entry)) return kMfnOutOfRange;
  if (entry.flags & kavro_01::XRF_PHYSDELETED) return kOk;
  const int64_t pos = XrfPos(entry);
  Tlider leader;
  TDirEntry first;
  if (pos < kavro_01::kFirstRecordPos || !ReadLeader(ref.mstHandle, pos, leader)) return kMfnOutOfRange;
  if (leader.nvf < 1) return kOk;
  if (!ReadAt(ref.mstHandle, pos + kLeaderSize, &first, sizeof first)) return kMfnOutOfRange;
  backup::ntoh_kavro_struct(&first, backup::kStructDirEntry);
  if (first.tag != kavro_01::GUID_TAG || first.pos != 0 || first.len != kavro_01::kGuidLength) return kOk;
  if (leader.base < kLeaderSize || !ReadAt(ref.mstHandle, pos + leader.base, buffer, kavro_01::kGuidLength)) {
    std::memset(buffer, 0, kavro_01::kGuidLength + 1);
    return kMfnOutOfRange;
  }
  return kOk;
}

int KavroRecordCheckGuid(TKavroSpace* space, int shelf) {
  if (!space || !space->mst) return kNotOpen;
  if (space->isPlus) return 1;
  if (!space->app || space->app->guidOption != 1) return 0;
  TShelf* s = ShelfAt(space, shelf);
  if (!s) return kBadShelf;
  bool found = false;
  for (int n = 1; n <= s->leader()->nvf && !found;) {
    if (s->dir()[n - 1].tag != kavro_01::GUID_TAG) {
      ++n;
      continue;
    }
    int tag, len;
    const char* value = Kavrofield(space, shelf, n, tag, len);
    if (len > kavro_01::kGuidLength) len = kavro_01::kGuidLength;
    std::memcpy(s->guid, value, len);
    s->guid[len] = '\0';
    Kavrofldrep(space, shelf, n, nullptr, 0);  // the next field moves into place n
    found = KavroIsGuid(s->guid);
  }
  if (!found) {
    std::string guid;
    utils::GuidUtil::CreateGuid(guid);
    std::strncpy(s->guid, guid.c_str(), kavro_01::kGuidLength);
    s->guid[kavro_01::kGuidLength] = '\0';
  }
  return 1;
}

int KavroFldAddGUID(TKavroSpace* space, int shelf, const char* guid) {
  if (!space || !space->mst) return kNotOpen;
  TShelf* s = ShelfAt(space, shelf);
  if (!s) return kBadShelf;
  if (!guid || std::strlen(guid) != static_cast<size_t>(kavro_01::kGuidLength)) return kGuidNotAdded;
  const std::string copy(guid, kavro_01::kGuidLength);  // the text may live in this shelf
  for (int n = s->leader()->nvf; n >= 1; --n)
    if (s->dir()[n - 1].tag == kavro_01::GUID_TAG) Kavrofldrep(space, shelf, n, nullptr, 0);
  const bool dirFull = kLeaderSize + kDirEntrySize * (s->leader()->nvf + 1) >= s->capacity;
  const bool dataFull = ShelfDataLength(*s) + kavro_01::kGuidLength >= s->capacity;
  if (dirFull || dataFull) {
    const long long cap = static_cast<long long>(s->capacity) + kBufGrowStep + kavro_01::kGuidLength;
    if (cap > (INT_MAX - 2) / 3 || !ShelfGrow(*s, static_cast<int>(cap))) return kGuidNotAdded;
  }
  Tlider* l = s->leader();
  TDirEntry* dir = s->dir();
  const int dataLen = ShelfDataLength(*s);
  std::memmove(dir + 1, dir, sizeof(TDirEntry) * l->nvf);
  dir[0] = {kavro_01::GUID_TAG, dataLen, kavro_01::kGuidLength};
  std::memcpy(s->fields + dataLen, copy.data(), kavro_01::kGuidLength);
  s->fields[dataLen + kavro_01::kGuidLength] = '\0';
  l->nvf += 1;
  l->mfrl += kavro_01::kGuidLength + kDirEntrySize;
  l->base = kLeaderSize + kDirEntrySize * l->nvf;
  return kOk;
}

void KavroNotActList(TKavroSpace* space, kavro_01::TIntList* list) {
  if (!space || !space->mst || !list) return;
  list->Clear();
  if (FollowFilesForRead(space, ReadOf::kMaster) != kOk) return;
  kavro_01::TMstFile* m = space->mst;
  if (m->cnt.parts <= 1 || m->cnt.partSize <= 0) {
    const int max = Kavromaxmfn(space);
    if (max > 1) KavroNotActListByHandle(m->xrfHandle, max, 0, 0, list);
    return;
  }
  const int partSize = m->cnt.partSize;
  KavroNotActListByHandle(m->xrfHandle, partSize < INT_MAX ? partSize + 1 : INT_MAX, 0, partSize, list);
  for (int d = 1; d < m->cnt.parts && d <= kavro_01::kMaxMstFragments; ++d) {
    kavro_01::TMstPart& p = space->mstParts[d - 1];
    if (p.xrfHandle < 0 && !KavroInitMSTXRF(space, d - 1, backup::kModeReadDenyNone)) continue;
    if (!ReadControl(p.mstHandle, p.cnt)) continue;
    KavroNotActListByHandle(p.xrfHandle, p.cnt.nextMfn, d, partSize, list);
  }
}

}  // namespace kavro_32

void KavroNotActListByHandle(int xrfHandle, int countPlus1, int part, int partSize, kavro_01::TIntList* list) {
  if (xrfHandle < 0 || countPlus1 < 2 || !list) return;
  constexpr int kChunk = 4096;  // entries per read
  std::vector<TXrfEntry> chunk(kChunk);
  for (int first = 1; first < countPlus1;) {
    const int want = std::min(kChunk, countPlus1 - first);
    const ssize_t got = ::pread(xrfHandle, chunk.data(), sizeof(TXrfEntry) * want,
                                static_cast<off_t>(first - 1) * kavro_01::kXrfEntrySize);
    if (got <= 0) return;
    const int entries = static_cast<int>(got / static_cast<ssize_t>(sizeof(TXrfEntry)));
    for (int i = 0; i < entries; ++i) {
      backup::ntoh_kavro_struct(&chunk[i], backup::kStructXrfEntry);
      if (!(chunk[i].flags & kavro_01::XRF_NOTACT)) continue;
      // A damaged part size can put a fragment's MFNs beyond what an MFN can be.
      const int64_t mfn = static_cast<int64_t>(part) * partSize + first + i;
      if (mfn > INT_MAX) return;
      list->Add(static_cast<int>(mfn));
    }
    if (entries < want) return;  // the file ends here
    first += entries;
  }
}
