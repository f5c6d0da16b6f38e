// Stored versions of a record and their not-actualised marks (see the
// header).
#include "record_versions.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>
#include <new>
#include <vector>

#include "Lists.h"
#include "fields.h"
#include "master_io.h"
#include "record_read.h"
#include "result_codes.h"

using kavro_01::TDirEntry;
using kavro_01::TKavroSpace;
using kavro_01::Tlider;
using kavro_01::TShelf;
using kavro_01::TXrfEntry;

namespace {

using namespace kavro_32::mst;

// A shelf that takes a version gets this much room beyond it.
constexpr int kShelfSpare = 32000;

// The local MFN of `mfn` and the descriptors of its part; false when the
// part's files are not open.
bool PartFiles(TKavroSpace* space, int mfn, int& local, PartRef& ref) {
  // Splits the database-wide MFN into a part and the number local to that part, then takes that
  // part's descriptors. A local number of zero or less counts as failure, just as a closed file
  // does, so callers may use `local` and `ref` only after true.
  int part = 0;
  local = backup::KavroGetMfn(space, mfn, part);
  ref = PartOf(space, part);
  return local > 0 && ref.mstHandle >= 0 && ref.xrfHandle >= 0;
}

// Reads the leader alone, not the fields, which is enough to step along the chain of versions. On
// failure `version` keeps its earlier content.
bool ReadVersion(int fd, int64_t pos, kavro_32::RecordVersion& version) {
  Tlider leader;
  if (!ReadLeader(fd, pos, leader)) return false;
  version = {pos, leader.status, BackPointer(leader)};
  return true;
}

// One part's master and cross-reference files mapped for the in-place
// changes of actualisation.
struct MappedPart {
  // The defaults describe a closed part: Close tests each member against them, so it can run on a
  // part never opened or only half opened.
  int mstFd = -1, xrfFd = -1;
  unsigned char* mst = nullptr;
  unsigned char* xrf = nullptr;
  size_t mstSize = 0, xrfSize = 0;
  // On false, whatever was already opened or mapped stays held, and the caller must still call
  // Close. Calling this on an open part would overwrite its descriptors, so Close comes first
  // there too.
  bool Open(TKavroSpace* space, int part) {
    mstFd = OpenPartFile(space, ".mst", part);
    xrfFd = OpenPartFile(space, ".xrf", part);
    if (mstFd < 0 || xrfFd < 0) return false;
    return Map(mstFd, mst, mstSize) && Map(xrfFd, xrf, xrfSize);
  }
  // An empty file succeeds with a null pointer and size 0, because mmap rejects a zero length;
  // users must therefore check offsets against the size before touching the memory. MAP_SHARED
  // makes the stores reach the file itself.
  static bool Map(int fd, unsigned char*& at, size_t& size) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    size = static_cast<size_t>(st.st_size);
    if (size == 0) return true;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return false;
    at = static_cast<unsigned char*>(p);
    return true;
  }
  void Close() {
    if (mst) ::munmap(mst, mstSize);
    if (xrf) ::munmap(xrf, xrfSize);
    if (mstFd >= 0) backup::_lclose(mstFd);
    if (xrfFd >= 0) backup::_lclose(xrfFd);
    *this = MappedPart{};
  }
};

}  // namespace

namespace kavro_32 {

// Follows the control record, then the cross-reference entry, then the leader the entry points at.
// Local numbers run below `nextMfn`: with 5 there, 4 is accepted and 5 is out of range. `entry`
// and `space->lastXrf` are already filled when kRecordPhysDeleted is returned, while `current` is
// not.
int KavroCurrentVersion(TKavroSpace* space, int mfn, TXrfEntry& entry, RecordVersion& current) {
  int local = 0;
  PartRef ref;
  if (!PartFiles(space, mfn, local, ref)) return kFileError;
  kavro_01::Tcntmst cnt;
  if (!ReadControl(ref.mstHandle, cnt)) return kFileError;
  if (local >= cnt.nextMfn) return kMfnOutOfRange;
  if (!ReadXrf(ref.xrfHandle, local, entry)) return kFileError;
  space->lastXrf = entry;
  if (entry.flags & kavro_01::XRF_PHYSDELETED) return kRecordPhysDeleted;
  const int64_t pos = XrfPos(entry);
  if (pos < kavro_01::kFirstRecordPos || !ReadVersion(ref.mstHandle, pos, current)) return kFileError;
  return kOk;
}

// A back pointer of 0 ends the chain. Any other must lie strictly before the version itself, so
// repeated calls move towards the file's start and cannot loop: a version at 5000 pointing back to
// 5000 or 6000 is reported as damaged.
int KavroOlderVersion(TKavroSpace* space, int mfn, const RecordVersion& version, RecordVersion& older) {
  if (version.back == 0) return kNoOlderVersion;
  if (version.back < kavro_01::kFirstRecordPos || version.back >= version.pos) return kRecordDamaged;
  int local = 0;
  PartRef ref;
  if (!PartFiles(space, mfn, local, ref) || !ReadVersion(ref.mstHandle, version.back, older)) return kFileError;
  return kOk;
}

// Checks the version in a private buffer before copying it, so a damaged leader or directory is
// refused before the target shelf is touched. A deleted version returns kOk with `deleted` set and
// nothing loaded, so callers must look at the flag as well as the result.
int KavroLoadVersion(TKavroSpace* from, int mfn, int64_t pos, TKavroSpace* into, int shelf, bool& deleted) {
  deleted = false;
  int local = 0;
  PartRef ref;
  Tlider leader;
  if (!PartFiles(from, mfn, local, ref) || !ReadLeader(ref.mstHandle, pos, leader)) return kFileError;
  if (leader.status & kavro_01::ST_DELETED) {
    deleted = true;
    return kOk;
  }
  // The stored length may be negative; its magnitude is the record length.
  const int32_t mfrl = leader.mfrl < 0 ? -leader.mfrl : leader.mfrl;
  if (mfrl < kavro_01::kLeaderSize || leader.nvf < 0 ||
      leader.base != kavro_01::kLeaderSize + kavro_01::kDirEntrySize * leader.nvf || leader.base > mfrl)
    return kRecordDamaged;
  std::vector<char> image;
  try {
    image.resize(static_cast<size_t>(mfrl) + 1);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  if (!ReadAt(ref.mstHandle, pos, image.data(), static_cast<size_t>(mfrl))) return kFileError;
  auto* lead = reinterpret_cast<Tlider*>(image.data());
  backup::ntoh_kavro_struct(lead, backup::kStructLeader);
  auto* dir = reinterpret_cast<TDirEntry*>(image.data() + kavro_01::kLeaderSize);
  const int32_t dataLen = mfrl - lead->base;
  for (int i = 0; i < lead->nvf; ++i) {
    backup::ntoh_kavro_struct(&dir[i], backup::kStructDirEntry);
    // Subtracting the length, already known not to be negative, avoids the overflow that adding it
    // to the position could cause. With 100 data bytes and a length of 30, position 70 passes and
    // 71 is damaged.
    if (dir[i].pos < 0 || dir[i].len < 0 || dir[i].pos > dataLen - dir[i].len) return kRecordDamaged;
  }
  lead->mfn = mfn;
  lead->mfrl = mfrl;

  TShelf* sh = ShelfAt(into, shelf);
  if (sh == nullptr) return kBadShelf;
  // Capacity must exceed the record length, not just equal it, which leaves room for the
  // terminating zero written after the data.
  if (sh->capacity <= mfrl && !ShelfGrow(*sh, mfrl + kShelfSpare)) return kNoMemory;
  std::memcpy(sh->record, image.data(), static_cast<size_t>(lead->base));
  std::memcpy(sh->fields, image.data() + lead->base, static_cast<size_t>(dataLen));
  sh->fields[dataLen] = '\0';
  sh->guid[0] = '\0';

  if (into->isPlus) {
    // The GUID is taken out of field 1 into the shelf's own member. By now the shelf's old content
    // is gone, so a bad GUID leaves it emptied, with the loaded version number and status kept.
    const char* guid = Kavrofield(into, shelf, 1, "");
    const size_t len = guid != nullptr ? std::strlen(guid) : 0;
    if (len > 0 && len <= static_cast<size_t>(kavro_01::kGuidLength)) std::memcpy(sh->guid, guid, len + 1);
    if (!KavroIsGuid(sh->guid)) {
      ShelfSetEmpty(*sh, sh->leader()->version, sh->leader()->status);
      sh->guid[0] = '\0';
      return kBadGuid;
    }
    Kavrofldrep(into, shelf, 1, nullptr, 0);
  }
  return kOk;
}

// Replaces the whole status word in place, so the caller passes every flag that is to remain.
// Converting a scratch leader gives the word in file byte order, and the rest of the stored leader
// is not rewritten.
int KavroWriteVersionStatus(TKavroSpace* space, int mfn, int64_t pos, int32_t status) {
  int local = 0;
  PartRef ref;
  if (!PartFiles(space, mfn, local, ref)) return kFileError;
  Tlider probe = {};
  probe.status = status;
  backup::hton_kavro_struct(&probe, backup::kStructLeader);
  return WriteAt(ref.mstHandle, pos + kavro_01::kLeaderStatusOffset, &probe.status, sizeof probe.status)
             ? kOk
             : kFileError;
}

int KavroWriteXrfEntry(TKavroSpace* space, int mfn, const TXrfEntry& entry) {
  int local = 0;
  PartRef ref;
  if (!PartFiles(space, mfn, local, ref)) return kFileError;
  return WriteXrf(ref.xrfHandle, local, entry) ? kOk : kFileError;
}

// Clears the not-actualised mark in both the version's leader and the cross-reference entry. Files
// are remapped whenever the part changes, so a list grouped by part costs fewer mappings. A
// kFileError part-way leaves the records handled earlier changed.
int KavroActualizeRecords(TKavroSpace* space, const kavro_01::TIntList& mfns) {
  MappedPart m;
  int openPart = -1;
  for (int i = 0; i < mfns.GetCount(); ++i) {
    const int mfn = mfns.Get(i);
    int part = 0;
    const int local = backup::KavroGetMfn(space, mfn, part);
    if (local <= 0) continue;
    if (part != openPart) {
      m.Close();
      openPart = part;
      if (!m.Open(space, part)) {
        m.Close();
        return kFileError;
      }
    }
    const size_t at = static_cast<size_t>(local - 1) * kavro_01::kXrfEntrySize;
    // Local numbers start at 1, so local 3 begins two entries into the file. An entry that does
    // not fit whole inside the mapping is skipped without an error.
    if (at + kavro_01::kXrfEntrySize > m.xrfSize) continue;
    TXrfEntry entry;
    std::memcpy(&entry, m.xrf + at, sizeof entry);
    backup::ntoh_kavro_struct(&entry, backup::kStructXrfEntry);
    if ((entry.flags & kavro_01::XRF_PHYSDELETED) || !(entry.flags & kavro_01::XRF_NOTACT)) continue;
    const int64_t pos = XrfPos(entry);
    if (pos > 0 && static_cast<uint64_t>(pos) + kavro_01::kLeaderStatusOffset + 4 <= m.mstSize) {
      unsigned char* w = m.mst + pos + kavro_01::kLeaderStatusOffset;
      // The word is stored high byte first and handled bytewise, so neither host byte order nor
      // the alignment of `pos` matters: bytes 0, 0, 1, 2 give 258.
      const uint32_t status = (uint32_t{w[0]} << 24) | (uint32_t{w[1]} << 16) | (uint32_t{w[2]} << 8) | w[3];
      if (status & kavro_01::ST_NOTACT) {
        const uint32_t s = status & ~static_cast<uint32_t>(kavro_01::ST_NOTACT);
        w[0] = static_cast<unsigned char>(s >> 24);
        w[1] = static_cast<unsigned char>(s >> 16);
        w[2] = static_cast<unsigned char>(s >> 8);
        w[3] = static_cast<unsigned char>(s);
      }
    }
    // The entry's mark goes after the version's, since a later call passes over entries that no
    // longer carry it.
    entry.flags &= ~kavro_01::XRF_NOTACT;
    backup::hton_kavro_struct(&entry, backup::kStructXrfEntry);
    std::memcpy(m.xrf + at, &entry, sizeof entry);
  }
  m.Close();
  return kOk;
}

}  // namespace kavro_32
