// A merge's intent beside the master file it appends to, and its claims of
// the sources it reads (see the header).
#include "merge_intent.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "FdIO.h"
#include "held_file.h"
#include "index_switch.h"
#include "master_io.h"
#include "marker_text.h"

using kavro_01::Tcntmst;
using kavro_01::TKavroSpace;
using kavro_01::TXrfEntry;

namespace kavro_32 {

namespace {

// Keeps a record on disk, beside the destination's master file, of where a merge starts to append,
// so that a later call can tell whether its records were published and clear away those that were
// not. BeginMergeIntent writes it before the append, RenewMergeIntent replaces it and
// EndMergeIntent lets it go. FindMergeIntent compares it with the control record on disk, and
// SettleDeadMerge zeroes what lies past the recorded ends. File identities, stamps and digests let
// MergeStillHeld tell later whether the merged records are still as they were left.
constexpr const char* kMagic = "KAVRO64-MERGE 1";

// Empty for a null space or one without a path; OpenIntent takes an empty path as no intent.
std::string BesideMaster(const TKavroSpace* space, const char* ext) {
  return space && space->mstPath ? std::string(space->mstPath) + ext : std::string();
}

std::string IntentPath(const TKavroSpace* space) { return BesideMaster(space, kExtMergeIntent); }

std::string Encode(const MergeIntent& intent) {
  std::string body = std::string(kMagic) + "\nP " + std::to_string(intent.part) + "\nC " +
                     std::to_string(intent.nextMfn) + " " + std::to_string(intent.freeEnd) + "\nH " +
                     std::to_string(intent.shift) + "\nS " + intent.source + "\n";
  // What the merge wrote follows the source's line, where an intent of an
  // earlier version ends: such a version reads it as a longer source path,
  // which only a run again of the merge procedure looks at.
  if (intent.written) {
    char done[96];
    std::snprintf(done, sizeof done, "D %" PRId32 " %" PRId64 " %016" PRIx64 " ", intent.count, intent.end,
                  intent.entries);
    body += "R " + intent.sourceStamp + "\n" + done + intent.file + "\n";
  }
  // The end line is made from the whole body, so it has to be added last.
  return body + MarkerEndLine(body);
}

// Leaves `intent` untouched unless the whole text is accepted.
bool Decode(const std::string& text, MergeIntent& intent) {
  std::string body;
  if (!MarkerBody(text, body)) return false;
  long long part = 0, next = 0, end = 0, shift = 0;
  int used = 0;
  const std::string head = std::string(kMagic) + "\nP %lld\nC %lld %lld\nH %lld\nS %n";
  // %n is not counted in the result, so 4 means the four numbers; `used` stays 0 when the text
  // breaks off or differs before the source path.
  if (std::sscanf(body.c_str(), head.c_str(), &part, &next, &end, &shift, &used) != 4 || used <= 0) return false;
  const size_t sourceEnd = body.find('\n', static_cast<size_t>(used));
  if (sourceEnd == std::string::npos) return false;
  std::string source = body.substr(static_cast<size_t>(used), sourceEnd - static_cast<size_t>(used));
  if (source.empty() || part < 0 || part > kavro_01::kMaxMstFragments || next < 1 || next > INT32_MAX ||
      end < kavro_01::kFirstRecordPos || shift < 0 || shift > INT32_MAX)
    return false;
  MergeIntent read;
  read.part = static_cast<int>(part);
  read.nextMfn = static_cast<int32_t>(next);
  read.freeEnd = end;
  read.shift = static_cast<int32_t>(shift);
  read.source = source;
  const std::string rest = body.substr(sourceEnd + 1);
  // The R and D lines may be absent, but once anything follows the source it must match to the
  // last byte: `tail` has to reach the end of the text. The widths 511 and 63 leave room for the
  // terminating zero.
  if (!rest.empty()) {
    char stamp[512] = {}, file[64] = {};
    long long count = 0, after = 0;
    unsigned long long entries = 0;
    int tail = 0;
    if (std::sscanf(rest.c_str(), "R %511s\nD %lld %lld %llx %63s\n%n", stamp, &count, &after, &entries, file,
                    &tail) != 5 ||
        static_cast<size_t>(tail) != rest.size() || count < 0 || count > INT32_MAX || after < end)
      return false;
    read.written = true;
    read.file = file;
    read.sourceStamp = stamp;
    read.count = static_cast<int32_t>(count);
    read.end = after;
    read.entries = entries;
  }
  intent = read;
  return true;
}

// The digest of entries continued over more of them: the positions as
// stored (a lock or an index update changes the flags, a write of the
// record its position).
uint64_t ContinueEntriesDigest(uint64_t digest, const TXrfEntry* stored, size_t n) {
  // Entries are hashed one by one, so the way a range is cut into chunks does not change the
  // digest.
  for (size_t i = 0; i < n; ++i)
    digest = Fnv1a64(std::string_view(reinterpret_cast<const char*>(&stored[i].pos), sizeof stored[i].pos), digest);
  return digest;
}

// The intent at `path`, when one of ours lies there: its descriptor (the
// caller closes it), -1 when none does.
int OpenIntent(const std::string& path, MergeIntent& intent) {
  if (path.empty()) return -1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (!Decode(held::ReadSmall(fd), intent)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int BeginMergeIntent(TKavroSpace* destination, const MergeIntent& intent) {
  const std::string path = IntentPath(destination);
  const int fd = held::WriteHeld(path, Encode(intent), true);
  // Nothing is appended without an intent in place: none is left either.
  if (fd < 0 && !path.empty()) ::unlink(path.c_str());
  return fd;
}

int RenewMergeIntent(TKavroSpace* destination, const MergeIntent& intent, int held) {
  const int fd = held::WriteHeld(IntentPath(destination), Encode(intent), true);
  // The old descriptor is closed only once the new intent is in place; on failure it stays open
  // and still belongs to the caller.
  if (fd >= 0 && held >= 0) ::close(held);
  return fd;
}

void EndMergeIntent(TKavroSpace* destination, int held, bool remove) {
  // The file goes while the descriptor is still open, so no other process finds the finished
  // merge's intent lying there unheld.
  if (remove) RemoveMergeIntent(destination);
  if (held >= 0) ::close(held);
}

// An intent held elsewhere counts as running, and so does one whose part has no readable control
// record, which keeps SettleDeadMerge away from files it cannot judge. `intent` is filled for
// every result but kNone.
MergeState FindMergeIntent(TKavroSpace* destination, MergeIntent& intent) {
  const int fd = OpenIntent(IntentPath(destination), intent);
  if (fd < 0) return MergeState::kNone;
  const bool busy = held::HeldByOther(fd);
  ::close(fd);
  if (busy) return MergeState::kRunning;
  const mstfile::PartRef ref = mstfile::PartOf(destination, intent.part);
  Tcntmst cnt;
  if (ref.mstHandle < 0 || !mstfile::ReadControl(ref.mstHandle, cnt)) return MergeState::kRunning;
  // The control record still at the merge's start means that nothing was published: with an intent
  // of 101 and 5000, a record of 101 and 5000 is unpublished, one of 151 and 9000 published.
  return cnt.nextMfn == intent.nextMfn && mstfile::NextPos(cnt) == intent.freeEnd ? MergeState::kUnpublished
                                                                                   : MergeState::kPublished;
}

// True also when there is nothing to settle, a running merge included. On false the intent stays,
// so a later call can start again; zeroing the same ranges twice does no harm.
bool SettleDeadMerge(TKavroSpace* destination) {
  MergeIntent intent;
  if (FindMergeIntent(destination, intent) != MergeState::kUnpublished) return true;
  int mstFd = -1, xrfFd = -1;
  int64_t mstSize = 0, xrfSize = 0;
  if (!mst::KeptWriteFiles(destination, intent.part, mstFd, xrfFd, &mstSize, &xrfSize)) return false;
  // The entries past the count first: versions no entry names are never a
  // record's; then the versions.
  const int64_t entries = static_cast<int64_t>(intent.nextMfn - 1) * kavro_01::kXrfEntrySize;
  if (xrfSize > entries && !mstfile::WriteZeros(xrfFd, entries, xrfSize)) return false;
  if (mstSize > intent.freeEnd && !mstfile::WriteZeros(mstFd, intent.freeEnd, mstSize)) return false;
  // Both files must be durable before the intent goes, since nothing else records where the
  // leftovers begin.
  if (::fsync(xrfFd) != 0 || ::fsync(mstFd) != 0) return false;
  RemoveMergeIntent(destination);
  return true;
}

void RemoveMergeIntent(TKavroSpace* destination) { held::RemoveDurably(IntentPath(destination)); }

// Device and inode in hex, such as "801:1f"; empty when the descriptor is invalid or fstat fails.
std::string FileIdentity(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return {};
  char word[64];
  std::snprintf(word, sizeof word, "%llx:%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return word;
}

// The main file's identity, then the next MFN and free position of each part, such as
// "801:1f/101:5000/51:3000". One unreadable part makes the whole stamp empty rather than shorter.
std::string MasterStamp(TKavroSpace* space) {
  if (!space || !space->mst) return {};
  std::string stamp = FileIdentity(space->mst->mstHandle);
  Tcntmst main;
  if (stamp.empty() || !mstfile::ReadControl(space->mst->mstHandle, main)) return {};
  char word[64];
  // Bounds the loop whatever part count the file holds.
  const int parts = std::clamp(main.parts, 1, kavro_01::kMaxMstFragments + 1);
  for (int part = 0; part < parts; ++part) {
    const mstfile::PartRef ref = mstfile::PartOf(space, part);
    Tcntmst cnt;
    if (ref.mstHandle < 0 || !mstfile::ReadControl(ref.mstHandle, cnt)) return {};
    std::snprintf(word, sizeof word, "/%" PRId32 ":%" PRId64, cnt.nextMfn, mstfile::NextPos(cnt));
    stamp += word;
  }
  return stamp;
}

// Reads at most 65536 entries at a time, so memory stays bounded for any count. `digest` is set
// only on success; a count of 0 gives the digest of no entries.
bool EntriesDigest(TKavroSpace* space, int part, int32_t first, int32_t count, uint64_t& digest) {
  const mstfile::PartRef ref = mstfile::PartOf(space, part);
  if (ref.xrfHandle < 0 || first < 1 || count < 0) return false;
  uint64_t h = Fnv1a64({});
  std::vector<TXrfEntry> chunk;
  for (int32_t done = 0; done < count;) {
    const int32_t n = std::min<int32_t>(count - done, 65536);
    chunk.resize(static_cast<size_t>(n));
    // Entry 101 lies at index 100; the sum is made in 64 bits so that a large MFN cannot overflow.
    if (!backup::ReadAt(ref.xrfHandle, (static_cast<int64_t>(first) + done - 1) * kavro_01::kXrfEntrySize,
                        chunk.data(), chunk.size() * sizeof(TXrfEntry)))
      return false;
    h = ContinueEntriesDigest(h, chunk.data(), chunk.size());
    done += n;
  }
  digest = h;
  return true;
}

uint64_t DigestOfEntries(const TXrfEntry* stored, size_t n) { return ContinueEntriesDigest(Fnv1a64({}), stored, n); }

// Goes from the cheapest check to the dearest, and `why` is set on each false. An intent without
// the written part is only checked for a readable control record.
bool MergeStillHeld(TKavroSpace* destination, const MergeIntent& intent, std::string& why) {
  const mstfile::PartRef ref = mstfile::PartOf(destination, intent.part);
  Tcntmst cnt;
  if (ref.mstHandle < 0 || !mstfile::ReadControl(ref.mstHandle, cnt)) {
    why = "its master file does not read";
    return false;
  }
  if (!intent.written) return true;
  if (FileIdentity(ref.mstHandle) != intent.file) {
    why = "its master file was replaced (restored, rewritten, or deleted and made anew)";
    return false;
  }
  // Larger values pass, because records may have been appended after the merge; the sum is widened
  // as it can exceed 32 bits.
  if (static_cast<int64_t>(cnt.nextMfn) < static_cast<int64_t>(intent.nextMfn) + intent.count ||
      mstfile::NextPos(cnt) < intent.end) {
    why = "it holds fewer records than the merge left there";
    return false;
  }
  uint64_t digest = 0;
  if (!EntriesDigest(destination, intent.part, intent.nextMfn, intent.count, digest)) {
    why = "its cross-reference file does not read";
    return false;
  }
  if (digest != intent.entries) {
    why = "records the merge gave it were written since";
    return false;
  }
  return true;
}

}  // namespace kavro_32
