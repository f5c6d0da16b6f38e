// A merge's intent beside the master file it appends to (see the header).
#include "merge_intent.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "FdIO.h"
#include "index_switch.h"
#include "master_io.h"
#include "marker_text.h"

using kavro_01::Tcntmst;
using kavro_01::TKavroSpace;

namespace kavro_32 {

namespace {

constexpr const char* kMagic = "KAVRO64-MERGE 1";

std::string IntentPath(const TKavroSpace* space) {
  return space && space->mstPath ? std::string(space->mstPath) + kExtMergeIntent : std::string();
}

std::string Encode(const MergeIntent& intent) {
  const std::string body = std::string(kMagic) + "\nP " + std::to_string(intent.part) + "\nC " +
                           std::to_string(intent.nextMfn) + " " + std::to_string(intent.freeEnd) + "\nH " +
                           std::to_string(intent.shift) + "\nS " + intent.source + "\n";
  return body + MarkerEndLine(body);
}

bool Decode(const std::string& text, MergeIntent& intent) {
  std::string body;
  if (!MarkerBody(text, body)) return false;
  long long part = 0, next = 0, end = 0, shift = 0;
  int used = 0;
  const std::string head = std::string(kMagic) + "\nP %lld\nC %lld %lld\nH %lld\nS %n";
  if (std::sscanf(body.c_str(), head.c_str(), &part, &next, &end, &shift, &used) != 4 || used <= 0) return false;
  std::string source = body.substr(static_cast<size_t>(used));
  if (source.empty() || source.back() != '\n') return false;
  source.pop_back();
  if (part < 0 || part > kavro_01::kMaxMstFragments || next < 1 || next > INT32_MAX ||
      end < kavro_01::kFirstRecordPos || shift < 0 || shift > INT32_MAX)
    return false;
  intent.part = static_cast<int>(part);
  intent.nextMfn = static_cast<int32_t>(next);
  intent.freeEnd = end;
  intent.shift = static_cast<int32_t>(shift);
  intent.source = source;
  return true;
}

// The intent at `path`, when one of ours lies there: its descriptor (the
// caller closes it), -1 when none does.
int OpenIntent(const std::string& path, MergeIntent& intent) {
  if (path.empty()) return -1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < 8192) text.append(buf, static_cast<size_t>(n));
  if (n < 0 || !Decode(text, intent)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int BeginMergeIntent(TKavroSpace* destination, const MergeIntent& intent) {
  const std::string path = IntentPath(destination);
  if (path.empty()) return -1;
  const std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  // Held from before it has its name: no one finds it unheld while the
  // merge runs.
  const std::string text = Encode(intent);
  bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && utils::WriteFully(fd, text.data(), text.size()) &&
            ::fsync(fd) == 0 && ::rename(tmp.c_str(), path.c_str()) == 0;
  if (ok) ok = SyncFolderOf(path);
  if (!ok) {
    ::unlink(tmp.c_str());
    ::unlink(path.c_str());
    ::close(fd);
    return -1;
  }
  return fd;
}

void EndMergeIntent(TKavroSpace* destination, int held, bool remove) {
  if (remove) RemoveMergeIntent(destination);
  if (held >= 0) ::close(held);
}

MergeState FindMergeIntent(TKavroSpace* destination, MergeIntent& intent) {
  const int fd = OpenIntent(IntentPath(destination), intent);
  if (fd < 0) return MergeState::kNone;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  if (held) return MergeState::kRunning;
  const mstfile::PartRef ref = mstfile::PartOf(destination, intent.part);
  Tcntmst cnt;
  if (ref.mstHandle < 0 || !mstfile::ReadControl(ref.mstHandle, cnt)) return MergeState::kRunning;
  return cnt.nextMfn == intent.nextMfn && mstfile::NextPos(cnt) == intent.freeEnd ? MergeState::kUnpublished
                                                                                   : MergeState::kPublished;
}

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
  if (::fsync(xrfFd) != 0 || ::fsync(mstFd) != 0) return false;
  RemoveMergeIntent(destination);
  return true;
}

void RemoveMergeIntent(TKavroSpace* destination) {
  const std::string path = IntentPath(destination);
  if (path.empty()) return;
  if (::unlink(path.c_str()) == 0) (void)SyncFolderOf(path);
}

}  // namespace kavro_32
