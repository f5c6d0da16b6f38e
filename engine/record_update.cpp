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
// fails the write: its entry is taken back. A write that fails takes its
// version back too (below).
//
// Before a version goes to P, and at every change under the database's
// mutex, the free end is settled (SettleFreeEnd) when anything but padding
// lies where the write goes or the entry past the count is not zero: the
// control record moves past every version at or past P that its record's
// entry names (a switch done by a writer killed before the control record;
// after a power cut, or in a copy taken while writers ran, every version
// written after the control record that the disk kept), past the count an
// entry that names a whole version of its own MFN there counts the record
// (a new record's write killed after its entry, or whose control record a
// power cut lost), and the versions they replace lose ST_LAST (before the
// control record moves, so that a settling cut short still shows at P).
// Whole versions past P that no entry names are no one's leftovers either:
// a write killed before its switch, or, after a power cut that also put
// back pages of the cross-reference file, the newest versions of the
// records written since (WalkPastFreeEnd finds them, over pages of zeros
// and torn bytes, and goes past a torn version whose leader and directory
// tell its length as past a whole one: a value that holds the bytes of a
// version is never taken for one). They are brought back
// (ChooseBroughtBack) only where they descend from the version that their
// record's entry names (none for a new record past the count): their back
// pointers lead there through whole versions past P. Of those, the one
// with the highest version number is the record's newest: a counted
// record's entry is pointed at it, and new records past the count are
// counted in MFN order, as the writer numbered them, their entries pointed
// at their newest versions. A version that the current one does not lead
// to never replaces it, wherever it lies and whatever its version number.
// What lies past them and between them that is no whole version (a torn
// version, the rest of one whose leader a lost page took) goes back to
// padding; a whole version is never written over. A write that fails
// after its version went to the file (no room, a refused entry or control
// record) takes that version back first: its caller was told that nothing
// was written, and it never comes back. So P is never handed out over a
// version that a record names or may name, no MFN is given again whose
// record was written, and nothing but padding is left past P (and no
// version that was whole is lost).
//
// How far the look at P reaches: until a part's file was seen padded from
// its free end on, every byte to the end of the file (the first change
// after a power cut finds the day's versions behind a torn or lost page at
// P, and settles them before anything is written in front of them, so that
// a write made after the cut is never replaced by what the cut left
// behind); from then on what a killed change leaves begins at P, and the
// bytes of a leader there (a write: all it covers) tell. Seen by the space
// itself, or by any process since the machine started: the machine's
// record of the file's tails (settled_tails.h) lives in shared memory,
// which a power cut empties, so that only the first change after one, not
// every process's first, looks at every byte.
// KavroSettleFreeEnds0, run by the diagnostics, looks at every entry and
// every byte past P all the same.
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
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "PathUtil.h"
#include "app_context.h"
#include "file_layer.h"
#include "job_hold.h"
#include "locks.h"
#include "master_io.h"
#include "record_read.h"
#include "result_codes.h"
#include "settled_tails.h"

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
  int64_t local;     // its record
};

// What the entries of a part name at or past the free end `from`, within
// the file's `size` bytes.
struct Named {
  int64_t end = 0;    // the end of it all
  int32_t count = 0;  // the next MFN, past the finished writes beyond the control record's count
  std::vector<NamedVersion> versions;
  // The bytes each counted entry names there, whole version or not: a
  // record whose newest version the disk kept torn still reads, and can be
  // written over from a backup.
  std::vector<std::pair<int64_t, int64_t>> places;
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
      const NamedVersion version{at, whole ? BackPointer(leader) : 0, local};
      if (local <= counted) {
        if (whole) out.versions.push_back(version);
        out.end = std::max(out.end, end);
        out.places.emplace_back(at, end);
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
    out.places.emplace_back(p.version.pos, p.end);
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

// How many of the `reach` bytes from `at` on read as zeros before the
// first one that does not (all of them when the file ends first); -1 when
// they do not read.
int64_t ZerosFrom(int fd, int64_t at, int64_t reach) {
  static const unsigned char zeros[4096] = {};
  unsigned char small[sizeof zeros];
  // A look to the end of the file reads in larger blocks.
  std::unique_ptr<unsigned char[]> large;
  unsigned char* block = small;
  size_t cap = sizeof small;
  if (reach > static_cast<int64_t>(sizeof small)) {
    cap = 65536;
    large.reset(new unsigned char[cap]);
    block = large.get();
  }
  for (int64_t done = 0; done < reach;) {
    const auto n = static_cast<size_t>(std::min<int64_t>(reach - done, static_cast<int64_t>(cap)));
    const ssize_t got = ::pread(fd, block, n, static_cast<off_t>(at + done));
    if (got < 0) return -1;
    for (size_t off = 0; off < static_cast<size_t>(got); off += sizeof zeros) {
      const size_t m = std::min(sizeof zeros, static_cast<size_t>(got) - off);
      if (std::memcmp(block + off, zeros, m) != 0)
        return done + static_cast<int64_t>(off) +
               (std::find_if(block + off, block + off + m, [](unsigned char b) { return b != 0; }) - (block + off));
    }
    if (static_cast<size_t>(got) < n) return reach;  // the file ends here
    done += got;
  }
  return reach;
}

// A reach of a look at the free end that takes in every byte to the end of
// the file.
constexpr int64_t kToTheEnd = INT64_MAX;

// The identity under which the machine keeps its record of the tails of
// the space's main master file, and the process's mapping of that record
// (settled_tails.h), made at the space's first need of it; null when there
// is none to be had.
kavro_32::settled::FileId SettledId(const kavro_01::TMstFile* block) {
  return {block->dev, block->ino, block->bornSec, block->bornNsec, block->generation, block->born};
}
kavro_32::settled::Record* SettledRecord(TKavroSpace* space) {
  kavro_01::TMstFile* block = space->mst;
  if (!block->settledLooked) {
    block->settledLooked = true;
    if (OpenIdentity(block) && block->born) {
      block->generation = kavro_32::settled::GenerationOf(block->mstHandle);
      block->settled = kavro_32::settled::Map(SettledId(block));
    }
  }
  return block->settled;
}

// The bytes past a part's free end that a look must take in to tell that
// nothing but padding lies there: `reach` once the part was seen padded
// from that free end or an earlier one, by this space or, since the
// machine started, by any process (what a killed change leaves since
// begins at the free end), every byte to the end of the file before (a
// power cut may have left versions behind a torn or lost page there, which
// the first change must find before it writes).
int64_t LookReach(TKavroSpace* space, int part, const Tcntmst& cnt, int64_t reach) {
  if (part < 0 || part >= kavro_01::kMstPartSlots) return kToTheEnd;
  const int64_t next = NextPos(cnt);
  const int64_t seen = space->mst->paddedFrom[part];
  if (seen >= 0 && next >= seen) return reach;
  const kavro_32::settled::Record* record = SettledRecord(space);  // before the identity it completes
  const int64_t known = kavro_32::settled::PaddedFrom(record, SettledId(space->mst), part);
  return known >= 0 && next >= known ? reach : kToTheEnd;
}

// Nothing but padding lies past the part's free end, as a look under the
// database's mutex found or left it: the space and the machine's record
// know it from now on.
void SeenPadded(TKavroSpace* space, int part, const Tcntmst& cnt) {
  if (part < 0 || part >= kavro_01::kMstPartSlots) return;
  space->mst->paddedFrom[part] = NextPos(cnt);
  kavro_32::settled::Record* record = SettledRecord(space);  // before the identity it completes
  kavro_32::settled::NotePadded(record, SettledId(space->mst), part, NextPos(cnt));
}

// The bytes from the main part's free end that the look before a change
// takes in.
constexpr int64_t kFreeEndLook = 4096;

// True when nothing but padding follows the free end of a part, as far as
// one look tells: the `reach` bytes there (a leader's at least; a write
// looks at all it covers), and the cross-reference entry past the count,
// which only a write that went further writes. `zeros`, when given, gets
// how many bytes from the free end on read as zeros, up to `look` (at
// least `reach`), from the same read.
bool LooksSettled(int mstFd, int xrfFd, const Tcntmst& cnt, int64_t reach, int64_t look = 0,
                  int64_t* zeros = nullptr) {
  reach = std::max<int64_t>(reach, kLeaderSize);
  const int64_t found = ZerosFrom(mstFd, NextPos(cnt), std::max(reach, look));
  if (zeros) *zeros = std::max<int64_t>(found, 0);
  if (found < reach) return false;
  if (cnt.nextMfn < 1) return true;
  unsigned char entry[kavro_01::kXrfEntrySize] = {};
  const ssize_t e = ::pread(xrfFd, entry, sizeof entry,
                            static_cast<off_t>(static_cast<int64_t>(cnt.nextMfn - 1) * kavro_01::kXrfEntrySize));
  return e >= 0 && std::all_of(entry, entry + e, [](unsigned char b) { return b == 0; });
}

// The bytes of a master file from its free end on, read in blocks: the walk
// over them looks at every place where a version may begin.
class Window {
 public:
  Window(int fd, int64_t size) : fd_(fd), size_(size) {}
  int64_t size() const { return size_; }
  // True when a read failed (not the end of the file).
  bool failed() const { return failed_; }
  // The n bytes at `at`, valid until the next call; null when the file
  // holds fewer, or they do not read.
  const unsigned char* At(int64_t at, size_t n) {
    if (at >= start_ && at + static_cast<int64_t>(n) <= start_ + len_) return buf_.get() + (at - start_);
    if (at < 0 || at + static_cast<int64_t>(n) > size_) return nullptr;
    const auto want =
        static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(static_cast<int64_t>(n), kBlock), size_ - at));
    if (cap_ < want) {
      buf_.reset(new unsigned char[want]);
      cap_ = want;
    }
    if (!ReadAt(fd_, at, buf_.get(), want)) {
      failed_ = true;
      len_ = 0;
      return nullptr;
    }
    start_ = at;
    len_ = static_cast<int64_t>(want);
    return buf_.get();
  }
  // The first byte at or after `at` that is not zero; the size when none.
  int64_t NonZeroFrom(int64_t at) {
    static const unsigned char zeros[4096] = {};
    for (; at < size_;) {
      const unsigned char* p = At(at, 1);
      if (p == nullptr) return size_;
      const unsigned char* stop = buf_.get() + len_;
      // Padding, the usual answer, a page and a line at a time.
      while (stop - p >= static_cast<ptrdiff_t>(sizeof zeros) && std::memcmp(p, zeros, sizeof zeros) == 0)
        p += sizeof zeros;
      while (stop - p >= 64 && std::memcmp(p, zeros, 64) == 0) p += 64;
      const unsigned char* hit = std::find_if(p, stop, [](unsigned char b) { return b != 0; });
      if (hit != stop) return start_ + (hit - buf_.get());
      at = start_ + len_;
    }
    return size_;
  }

 private:
  static constexpr int64_t kBlock = 1 << 20;
  int fd_;
  int64_t size_;
  std::unique_ptr<unsigned char[]> buf_;
  size_t cap_ = 0;
  int64_t start_ = 0;
  int64_t len_ = 0;
  bool failed_ = false;
};

// A write cut short, by a kill or a power cut, stops at a sector: the
// version's bytes from there on read as the zeros that were there before.
constexpr int64_t kSector = 512;

// What begins at a place of the master file.
enum class Frame {
  kNone,   // no version
  kTorn,   // a version whose leader and directory fit, whose other bytes the disk did not keep
  kWhole,  // a whole version
};

// What begins at `at`: a version when a leader whose MFN (one the part may
// count), length, version number and back pointer (before it) fit lies
// there with its directory, which sets out the version's bytes to the end
// of its length; a whole one when its bytes lie inside the file with none
// of the sectors it reaches into zeros from their start on (a torn
// version). `leader` gets it; `dir` is room for its directory.
Frame FrameAt(Window& w, int64_t at, int32_t countLimit, Tlider& leader, std::vector<TDirEntry>& dir) {
  const unsigned char* p = w.At(at, kLeaderSize);
  if (p == nullptr) return Frame::kNone;
  std::memcpy(&leader, p, sizeof leader);
  backup::ntoh_kavro_struct(&leader, backup::kStructLeader);
  if (!LeaderFits(leader, at, w.size()) || leader.mfn > countLimit || leader.version < 1) return Frame::kNone;
  const int64_t back = BackPointer(leader);
  if (back != 0 && (back < kavro_01::kFirstRecordPos || back >= at)) return Frame::kNone;
  dir.resize(static_cast<size_t>(leader.nvf));
  if (leader.nvf > 0) {
    const unsigned char* d = w.At(at + kLeaderSize, dir.size() * sizeof(TDirEntry));
    if (d == nullptr) return Frame::kNone;
    std::memcpy(dir.data(), d, dir.size() * sizeof(TDirEntry));
    for (TDirEntry& e : dir) backup::ntoh_kavro_struct(&e, backup::kStructDirEntry);
  }
  if (!kavro_32::KavroDirectorySound(dir.data(), leader.nvf, leader.mfrl - leader.base)) return Frame::kNone;
  const int64_t end = at + leader.mfrl;
  for (int64_t sector = (at / kSector + 1) * kSector; sector < end; sector += kSector) {
    const auto n = static_cast<size_t>(std::min(kSector, end - sector));
    const unsigned char* b = w.At(sector, n);
    if (b == nullptr) return Frame::kNone;
    if (std::all_of(b, b + n, [](unsigned char c) { return c == 0; })) return Frame::kTorn;
  }
  return Frame::kWhole;
}

// The first place at or after `from` where a version begins, whole or
// torn; the size of the file when there is none.
int64_t NextFrame(Window& w, int64_t from, int32_t countLimit, std::vector<TDirEntry>& dir) {
  Tlider leader;
  for (int64_t at = from; at + kLeaderSize <= w.size();) {
    // A leader's MFN word is not zero, and may begin with zero bytes: it
    // begins at most three bytes before the first byte that is not zero.
    const int64_t nonZero = w.NonZeroFrom(at);
    if (nonZero >= w.size() || w.failed()) break;
    for (at = std::max(at, nonZero - 3); at <= nonZero; ++at)
      if (FrameAt(w, at, countLimit, leader, dir) != Frame::kNone) return at;
    if (w.failed()) break;
  }
  return w.size();
}

// A whole version past the free end, as the walk found it.
struct Walked {
  int64_t pos;
  int32_t local;
  int32_t version;
  int32_t status;
  int64_t back;
};

// What lies from the free end on: the whole versions in file order, the
// stretches between them that hold none (zeros of a page a power cut
// lost, a torn version, the rest of one whose leader a lost page took),
// and the end of the last whole version (the free end when there is none).
struct Walk {
  std::vector<Walked> versions;
  std::vector<std::pair<int64_t, int64_t>> gaps;
  int64_t end = 0;
};

// Walks the bytes [from, size) of a master file for whole versions. A
// version's bytes are its own: the walk goes on behind it, behind a torn
// one too (its leader and directory tell how far it reaches), and looks
// for a version byte by byte only where none tells (a lost page, the rest
// of a version whose leader a lost page took), so that a value that holds
// the bytes of a version is never taken for one. False when they do not
// read.
bool WalkPastFreeEnd(int mstFd, int64_t from, int64_t size, int32_t countLimit, Walk& out) {
  out = Walk{};
  out.end = from;
  Window w(mstFd, size);
  std::vector<TDirEntry> dir;
  Tlider leader;
  for (int64_t at = from; at < size;) {
    const Frame frame = FrameAt(w, at, countLimit, leader, dir);
    if (frame == Frame::kWhole) {
      out.versions.push_back({at, leader.mfn, leader.version, leader.status, BackPointer(leader)});
      at += leader.mfrl;
      out.end = at;
      continue;
    }
    if (w.failed()) return false;
    if (frame == Frame::kTorn) {
      out.gaps.emplace_back(at, at + leader.mfrl);
      at += leader.mfrl;
      continue;
    }
    const int64_t next = NextFrame(w, at + 1, countLimit, dir);
    if (w.failed()) return false;
    if (next >= size) break;
    out.gaps.emplace_back(at, next);
    at = next;
  }
  return true;
}

// A record that the versions past the free end bring back: its entry is
// to name the newest of them.
struct BroughtBack {
  int32_t local;
  TXrfEntry entry;  // as it is to be written
  int64_t named;    // what the entry named before
  int64_t replaced; // the newest version's back pointer
};

// Whether a version numbered `version` may follow, as the next version of
// its record, the one numbered `before`: one more, or as many (a write
// that loaded the record before a write killed before its switch came back
// gives its version the number the killed one has).
bool Follows(int32_t version, int32_t before) { return version == before + 1 || version == before; }

// Decides which records the whole versions past the free end bring back
// (see the top of the file). A version is brought back only where it
// descends from the version that its record's entry names (none for a new
// record past the count): its back pointers lead there through whole
// versions of the record past the free end, the version number one less
// (or the same) at each step. A version that the current one does not lead to (one a
// power cut left behind a write made since, the bytes of a version that a
// value holds) never replaces it, wherever it lies and whatever its
// version number; of those that descend, the one with the highest version
// number is the newest (of two alike, the first in the file: a copy never
// comes before what it copies). A counted record (below `count`) is
// brought back when its newest descendant is not the version its entry
// names, unless it was deleted physically. New records past the count
// were numbered in the order of their writes: they are counted from the
// count on, in MFN order, up to the last one whose newest version carries
// the latest-version mark, as long as each MFN passed over on the way had
// a leader's worth of the bytes that hold no whole version: one none of
// whose versions is left, or one whose newest version left lost the mark
// to a later one that is gone (it comes back as that version). Versions
// that were never switched in and carry no mark (those of a merge that did
// not finish) so bring back no record. A new record deleted physically is
// counted and stays deleted. `count` becomes the next MFN past them. False
// when the entries do not read.
bool ChooseBroughtBack(int mstFd, int xrfFd, const Walk& walk, int32_t& count, std::vector<BroughtBack>& out) {
  out.clear();
  if (walk.versions.empty()) return true;
  struct Record {
    std::vector<size_t> versions;  // past the free end, in file order
    TXrfEntry entry = {};
  };
  std::map<int32_t, Record> records;
  std::unordered_map<int64_t, size_t> at;
  for (size_t i = 0; i < walk.versions.size(); ++i) {
    records[walk.versions[i].local].versions.push_back(i);
    at.emplace(walk.versions[i].pos, i);
  }
  const int64_t xrfSize = FileSize(xrfFd);
  if (xrfSize < 0) return false;
  for (auto& [local, r] : records)
    if (static_cast<int64_t>(local) * kavro_01::kXrfEntrySize <= xrfSize && !ReadXrf(xrfFd, local, r.entry))
      return false;
  // Whether each version descends from its record's named version: -1 not
  // known yet. Every version belongs to one record, which names one.
  std::vector<int8_t> descends(walk.versions.size(), -1);
  // The newest version of the record that descends from `named` (0: none,
  // a new record's first version has no back pointer); null when none does.
  auto newestFrom = [&](int32_t local, const Record& r, int64_t named) -> const Walked* {
    int32_t namedVersion = 0;  // 0: not known (a leader the disk did not keep)
    if (named != 0) {
      Tlider l;
      if (const auto it = at.find(named); it != at.end()) {
        if (walk.versions[it->second].local == local) namedVersion = walk.versions[it->second].version;
      } else if (ReadLeader(mstFd, named, l) && l.mfn == local) {
        namedVersion = l.version;
      }
    }
    std::vector<size_t> path;
    const Walked* newest = nullptr;
    for (const size_t i : r.versions) {
      int8_t result = -1;
      path.clear();
      for (size_t cur = i;;) {
        if (descends[cur] >= 0) {
          result = descends[cur];
          break;
        }
        path.push_back(cur);
        const Walked& v = walk.versions[cur];
        if (v.back == named) {
          result = named == 0 ? v.version == 1 : namedVersion == 0 || Follows(v.version, namedVersion);
          break;
        }
        const auto it = v.back >= kavro_01::kFirstRecordPos ? at.find(v.back) : at.end();
        if (it == at.end() || walk.versions[it->second].local != local ||
            !Follows(v.version, walk.versions[it->second].version)) {
          result = 0;
          break;
        }
        cur = it->second;
      }
      for (const size_t p : path) descends[p] = result;
      const Walked& v = walk.versions[i];
      if (result != 1) continue;
      // Of two alike, the one whose back pointer names the other replaced
      // it (a writer that read the record before a write killed before its
      // switch came back, below); else the first in the file.
      if (newest == nullptr || v.version > newest->version || (v.version == newest->version && v.back == newest->pos))
        newest = &v;
    }
    return newest;
  };
  auto bringBack = [&](int32_t local, const Walked& v, int64_t named, int32_t flags) {
    TXrfEntry entry = {};
    entry.flags = flags | kavro_01::XRF_NOTACT;
    entry.flags = (v.status & kavro_01::ST_DELETED) ? (entry.flags | kavro_01::XRF_DELETED)
                                                     : (entry.flags & ~kavro_01::XRF_DELETED);
    SetXrfPos(entry, v.pos);
    out.push_back({local, entry, named, v.back});
  };
  for (const auto& [local, r] : records) {
    if (local >= count) break;
    if (r.entry.flags & kavro_01::XRF_PHYSDELETED) continue;
    const int64_t pos = XrfPos(r.entry);
    const int64_t named = pos >= kavro_01::kFirstRecordPos ? pos : 0;
    const Walked* v = newestFrom(local, r, named);
    if (v != nullptr && v->pos != named) bringBack(local, *v, named, r.entry.flags);
  }
  int64_t lost = 0;
  for (const auto& gap : walk.gaps) lost += gap.second - gap.first;
  int64_t top = static_cast<int64_t>(count) - 1;
  std::map<int32_t, const Walked*> fresh;  // past the count: the newest version of each
  for (auto it = records.lower_bound(count); it != records.end(); ++it) {
    const bool physical = (it->second.entry.flags & kavro_01::XRF_PHYSDELETED) != 0;
    const Walked* v = newestFrom(it->first, it->second, 0);
    fresh[it->first] = v;
    const bool marked = physical || (v != nullptr && (v->status & kavro_01::ST_LAST));
    if (!marked) continue;  // a later version took the mark, or none ever got it: passed over, as below
    const int64_t passed = (it->first - top - 1) * kLeaderSize;
    if (passed > lost) break;
    lost -= passed;
    top = it->first;
  }
  for (auto it = records.lower_bound(count); it != records.end() && it->first <= top; ++it)
    if (!(it->second.entry.flags & kavro_01::XRF_PHYSDELETED) && fresh[it->first] != nullptr)
      bringBack(it->first, *fresh[it->first], 0, 0);
  if (top >= count) count = static_cast<int32_t>(top + 1);
  return true;
}

// Writes zeros over the non-zero bytes of the `gaps` (in file order) that
// lie outside every one of the `kept` places, the last gap first.
bool ZeroGaps(int fd, const std::vector<std::pair<int64_t, int64_t>>& gaps,
              std::vector<std::pair<int64_t, int64_t>> kept, bool& zeroed) {
  std::sort(kept.begin(), kept.end());
  std::vector<std::pair<int64_t, int64_t>> pieces;
  for (const auto& [from, to] : gaps) {
    int64_t at = from;
    for (const auto& [keepFrom, keepTo] : kept) {
      if (keepTo <= at || keepFrom >= to) continue;
      if (keepFrom > at) pieces.emplace_back(at, keepFrom);
      at = std::max(at, keepTo);
    }
    if (at < to) pieces.emplace_back(at, to);
  }
  for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece)
    if (!ZeroNonZero(fd, piece->first, piece->second, zeroed)) return false;
  return true;
}

// What settling the free end of a part does (see SettleFreeEnd).
struct Plan {
  Named named;
  Walk walk;
  std::vector<BroughtBack> back;
  int64_t end = 0;    // the free end as it is to be left
  int32_t count = 0;  // the next MFN as it is to be left
};

bool PlanSettle(int mstFd, int xrfFd, const Tcntmst& cnt, int32_t countLimit, int64_t size, Plan& plan) {
  const int64_t from = NextPos(cnt);
  if (!FindNamed(mstFd, xrfFd, cnt, countLimit, from, size, plan.named) ||
      !WalkPastFreeEnd(mstFd, from, size, countLimit, plan.walk))
    return false;
  plan.count = plan.named.count;
  if (!ChooseBroughtBack(mstFd, xrfFd, plan.walk, plan.count, plan.back)) return false;
  plan.end = std::max(plan.named.end, plan.walk.end);
  return true;
}

// Puts right what lies at the free end of a part, where the next version
// goes (see the top of the file). The free end moves past every whole
// version there and past every place an entry names: a write whose switch
// was done, a write killed before its switch, or, after a power cut or in
// a copy taken while writers ran, the versions written after the control
// record that the disk kept; new records whose entries were written, and
// those the versions bring back, are counted, and the records they bring
// back point at their newest versions. What lies between and past them
// that is no whole version goes back to padding: a torn version, the bytes
// of a write refused for room, entries past the count that name no
// finished write. Without `everyEntry`, a free end that looks settled
// (LooksSettled, over `reach` bytes) is taken as it is (the usual case: two
// small reads); with it everything past the free end is looked at all the
// same, which finds versions behind a lost page. `cnt` is the part's
// control record as read, and as left; `countLimit` the most records the
// part may hold; `changed` tells whether anything was written;
// `broughtBack`, when given, gets the local MFNs of the records brought
// back. False when the files could not be read or written: then nothing may
// be written at the free end, which may hold a record's current version.
bool SettleFreeEnd(int mstFd, int xrfFd, Tcntmst& cnt, int32_t countLimit, bool everyEntry, int64_t reach,
                   bool& changed, std::vector<int32_t>* broughtBack = nullptr) {
  changed = false;
  int64_t pos = NextPos(cnt);
  const int64_t size = FileSize(mstFd);
  if (size < 0) return false;
  if (pos < kavro_01::kFirstRecordPos || pos >= size) return true;
  if (!everyEntry && LooksSettled(mstFd, xrfFd, cnt, reach)) return true;
  Plan plan;
  if (!PlanSettle(mstFd, xrfFd, cnt, countLimit, size, plan)) return false;
  bool zeroed = false;
  if (plan.end > pos || plan.count != cnt.nextMfn || !plan.back.empty()) {
    // What lies between the versions kept that no entry names goes back to
    // padding first, the stretch nearest the free end last, so that nothing
    // but versions and padding lies before the free end once it moves.
    std::vector<std::pair<int64_t, int64_t>> gaps = plan.walk.gaps;
    if (plan.walk.end < plan.named.end) gaps.emplace_back(plan.walk.end, plan.named.end);
    if (!ZeroGaps(mstFd, gaps, plan.named.places, zeroed)) return false;
    // The records brought back are switched to their newest versions, as a
    // write switches them; the versions they replace lose ST_LAST (best
    // effort, as after a write), those the entries named too, and only then
    // does the control record move past them, as a write does it: a repair
    // killed before its control record leaves them at the free end, where
    // the next one finds them and finishes.
    for (const BroughtBack& b : plan.back)
      if (!WriteXrf(xrfFd, b.local, b.entry)) return false;
    auto clearFrom = [&](int64_t replaced, int64_t newer) {
      int32_t status = 0;
      if (replaced >= kavro_01::kFirstRecordPos && replaced < newer && ReadStatusWord(mstFd, replaced, status))
        (void)ClearStaleLast(mstFd, replaced, status);
    };
    // A version an entry names is the record's current one and carries the
    // latest-version mark (a merge whose entries went in before its marks
    // left some without).
    for (const NamedVersion& v : plan.named.versions) {
      int32_t status = 0;
      const bool replacedNow = std::any_of(plan.back.begin(), plan.back.end(),
                                           [&](const BroughtBack& b) { return b.local == v.local; });
      if (!replacedNow && ReadStatusWord(mstFd, v.pos, status) && !(status & kavro_01::ST_LAST))
        (void)WriteStatusWord(mstFd, v.pos, status | kavro_01::ST_LAST);
      clearFrom(v.replaced, v.pos);
    }
    for (const BroughtBack& b : plan.back) {
      const int64_t at = XrfPos(b.entry);
      clearFrom(b.replaced, at);
      Tlider named;
      if (b.named != b.replaced && b.named >= kavro_01::kFirstRecordPos && ReadLeader(mstFd, b.named, named) &&
          named.mfn == b.local)
        clearFrom(b.named, at);
      if (broughtBack) broughtBack->push_back(b.local);
    }
    Tcntmst done = cnt;
    SetNextPos(done, plan.end);
    done.nextMfn = plan.count;
    if (!WriteControl(mstFd, done)) return false;
    cnt = done;
    changed = true;
    pos = plan.end;
  }
  // Entries past the count name nothing now: a new record's whose version
  // never got whole.
  const int64_t xrfSize = FileSize(xrfFd);
  if (xrfSize < 0) return false;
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

// The MFN in the whole database of local MFN `local` of part `part`.
int GlobalMfn(const Tcntmst& main, int part, int32_t local) {
  return main.partSize > 0 ? part * main.partSize + local : local;
}

// The main control record of the space's master file and how many parts
// the file has: kOk; -400 when it does not read; -300 while the database is
// locked, since its holder may be appending without the mutex (a merge).
int MasterParts(TKavroSpace* space, Tcntmst& main, int& parts) {
  if (!space || !space->mst) return kNotOpen;
  if (!ReadControl(space->mst->mstHandle, main)) return kFileError;
  if (LockWordTest(space, main.dbLock) != kOk) return kDbLocked;
  parts = std::clamp(main.parts, 1, kavro_01::kMaxMstFragments + 1);
  return kOk;
}

// Settles the free end of every part (see SettleFreeEnd); the free end of
// each part as left goes to `freeEnds`, the MFNs of the records brought
// back to `broughtBack`, and `changed` tells whether any part was written.
// -300 while the database is locked: its holder may be appending (a
// merge); -400 when a part's files could not be opened, read or written.
int SettleParts(TKavroSpace* space, bool everyEntry, std::vector<int64_t>* freeEnds, bool* changedAny,
                std::vector<int>* broughtBack) {
  if (changedAny) *changedAny = false;
  Tcntmst main;
  int parts = 0;
  int rc = MasterParts(space, main, parts);
  if (rc != kOk) return rc;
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
    std::vector<int32_t> back;
    // The look takes in a page's worth of the main part's free end in the
    // same read, which spares the hold's first write a look of its own.
    int64_t zeros = 0;
    const int64_t reach = LookReach(space, part, cnt, kLeaderSize);
    if (everyEntry ||
        !LooksSettled(ref.mstHandle, ref.xrfHandle, cnt, reach, part == 0 ? kFreeEndLook : 0, &zeros)) {
      if (!KeptWriteFiles(space, part, mstFd, xrfFd) || !ReadControl(mstFd, cnt) ||
          !SettleFreeEnd(mstFd, xrfFd, cnt, CountLimit(main, part), everyEntry, reach, changed, &back)) {
        rc = kFileError;
      } else {
        SeenPadded(space, part, cnt);
      }
      if (changed && ref.cnt) *ref.cnt = cnt;
      if (changed && changedAny) *changedAny = true;
      if (changed) zeros = kToTheEnd;  // padding from the free end on, once put right
    } else if (reach == kToTheEnd) {
      SeenPadded(space, part, cnt);
    }
    if (part == 0)
      if (TKavroSpace::HeldFacts* facts = CurrentHeldFacts(space)) facts->freeZeros = zeros;
    if (broughtBack)
      for (const int32_t local : back) broughtBack->push_back(GlobalMfn(main, part, local));
    if (freeEnds) freeEnds->push_back(NextPos(cnt));
  }
  return rc;
}

}  // namespace

bool SettleMasterFreeEnds(TKavroSpace* space) { return SettleParts(space, false, nullptr, nullptr, nullptr) == kOk; }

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
    rc = checkDbLock ? LockWordTest(space, cnt.dbLock) : kOk;
    space->dbLockResult = rc;
    if (rc != kOk) return rc;
  } else {
    if (checkDbLock) {
      rc = LockedAgainst(space);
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
  Tlider leader = *s->leader();
  leader.mfrl = kLeaderSize;
  const TDirEntry* dir = s->dir();
  for (int i = 0; i < leader.nvf; ++i) leader.mfrl += kDirEntrySize + dir[i].len;
  leader.base = kLeaderSize + kDirEntrySize * leader.nvf;

  // The first write of a hold that began by settling the free ends finds
  // them as that left them, as far as that looked (a leader); any write
  // looks at all the other bytes it covers: a version may lie behind zeros
  // there (a page a power cut lost), and it is settled before anything is
  // written over it.
  TKavroSpace::HeldFacts* facts = CurrentHeldFacts(space);
  const int64_t looked = facts != nullptr && part == 0 ? std::max<int64_t>(facts->freeZeros, kLeaderSize) : kLeaderSize;
  const int64_t reach = LookReach(space, part, cnt, leader.mfrl);
  const bool atRest = facts != nullptr && facts->freeEndsSettled && reach != kToTheEnd &&
                      (leader.mfrl <= looked ||
                       ZerosFrom(mstFd, NextPos(cnt) + looked, leader.mfrl - looked) == leader.mfrl - looked);
  if (facts != nullptr) facts->freeEndsSettled = false;
  bool settled = false;
  if (!atRest) {
    if (!SettleFreeEnd(mstFd, xrfFd, cnt, CountLimit(space->mst->cnt, part), false, reach, settled))
      return kFileError;
    if (reach == kToTheEnd || settled) SeenPadded(space, part, cnt);
  }
  if (settled) {
    mstSize = FileSize(mstFd);
    xrfSize = FileSize(xrfFd);
    if (part == 0) space->mst->cnt = cnt;
  }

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

int KavroSettleFreeEnds0(TKavroSpace* space, std::vector<int64_t>* freeEnds, bool* changed,
                         std::vector<int>* broughtBack) {
  if (freeEnds) freeEnds->clear();
  if (broughtBack) broughtBack->clear();
  return mst::SettleParts(space, true, freeEnds, changed, broughtBack);
}

int KavroFindUnnamedNewest(TKavroSpace* space, std::vector<int>& mfns) {
  mfns.clear();
  Tcntmst main;
  int parts = 0;
  int rc = mst::MasterParts(space, main, parts);
  if (rc != kOk) return rc;
  for (int part = 0; part < parts; ++part) {
    const PartRef ref = PartOf(space, part);
    Tcntmst cnt;
    const int64_t size = FileSize(ref.mstHandle);
    if (ref.mstHandle < 0 || ref.xrfHandle < 0 || size < 0 || !ReadControl(ref.mstHandle, cnt)) {
      rc = kFileError;
      continue;
    }
    const int64_t from = NextPos(cnt);
    if (from < kavro_01::kFirstRecordPos || from >= size) continue;
    const int32_t limit = CountLimit(main, part);
    // The usual answer, padding, needs no entry read.
    Walk walk;
    if (!WalkPastFreeEnd(ref.mstHandle, from, size, limit, walk)) {
      rc = kFileError;
      continue;
    }
    if (walk.versions.empty()) continue;
    Named named;
    std::vector<BroughtBack> back;
    if (!FindNamed(ref.mstHandle, ref.xrfHandle, cnt, limit, from, size, named)) {
      rc = kFileError;
      continue;
    }
    int32_t count = named.count;
    if (!ChooseBroughtBack(ref.mstHandle, ref.xrfHandle, walk, count, back)) {
      rc = kFileError;
      continue;
    }
    for (const BroughtBack& b : back) mfns.push_back(mst::GlobalMfn(main, part, b.local));
  }
  std::sort(mfns.begin(), mfns.end());
  return rc;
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
  const int locked = LockedAgainst(space);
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
