// Crash-safe replacement of the master and cross-reference files (see the
// header).
#include "master_switch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "FdIO.h"
#include "db_empty.h"
#include "master_file.h"
#include "replaced_files.h"
#include "result_codes.h"
#include "settled_tails.h"

namespace kavro_32 {

namespace {

constexpr int kMarkerNotOurs = -1;

std::string Marker(const std::string& base) { return base + kExtSwitchMarker; }

// The fragment count of a committed switch; 0 without a marker,
// kMarkerNotOurs for a file that is no marker we write.
int ReadMarker(const std::string& base) {
  const int fd = ::open(Marker(base).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : kMarkerNotOurs;
  char text[16];
  ssize_t got;
  do {
    got = ::read(fd, text, sizeof text);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  // Digits and a line feed, nothing else.
  int count = 0;
  ssize_t i = 0;
  for (; i < got && text[i] >= '0' && text[i] <= '9' && count <= kMaxSwitchFragments; ++i)
    count = count * 10 + (text[i] - '0');
  if (i == 0 || i + 1 != got || text[i] != '\n' || count < 1 || count > kMaxSwitchFragments) return kMarkerNotOurs;
  return count;
}

// The renames and removals of a committed switch of `count` fragments;
// every step may have been done already by a killed run. Ends with the
// marker removed. False when a step failed for another reason than that.
bool Apply(const std::string& base, int count) {
  // The machine's record of the replaced main file's tails goes with it,
  // as the index switch's counters do; the file is held open meanwhile, so
  // that its identity names no other file.
  const std::string mainFile = mstfile::PartFile(base.c_str(), ".mst", 0);
  const int replaced =
      ::access((mainFile + kExtSwitchNew).c_str(), F_OK) == 0 ? ::open(mainFile.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  struct stat old {};
  if (replaced >= 0 && ::fstat(replaced, &old) == 0)
    settled::Drop(static_cast<uint64_t>(old.st_dev), static_cast<uint64_t>(old.st_ino));
  if (replaced >= 0) ::close(replaced);
  bool ok = true;
  for (int j = 0; j < kMaxSwitchFragments; ++j) {
    for (const char* ext : {".mst", ".xrf"}) {
      const std::string target = mstfile::PartFile(base.c_str(), ext, j);
      const std::string fresh = target + kExtSwitchNew;
      if (j < count) {
        if (::rename(fresh.c_str(), target.c_str()) != 0 && errno != ENOENT) ok = false;
      } else {
        ::unlink(fresh.c_str());
        if (j > 0 && ::unlink(target.c_str()) != 0 && errno != ENOENT) ok = false;
      }
    }
  }
  // Spaces that have the replaced files open look at the paths again.
  replaced::Note();
  if (!ok) return false;
  // The renames are durable before the marker goes; its removal is durable
  // before a later switch can build new files beside these.
  SyncFolderOf(base);
  ::unlink(Marker(base).c_str());
  SyncFolderOf(base);
  return true;
}

void DiscardNewFiles(const std::string& base) {
  for (int j = 0; j < kMaxSwitchFragments; ++j)
    for (const char* ext : {".mst", ".xrf"})
      ::unlink((mstfile::PartFile(base.c_str(), ext, j) + kExtSwitchNew).c_str());
  ::unlink((Marker(base) + ".tmp").c_str());
}

// A committed switch, or an emptying left by a killed process.
bool SwitchPending(const std::string& base) { return ReadMarker(base) > 0 || EmptyPending(base); }

// Completes a committed switch, then an emptying; the caller holds the
// folder exclusively.
bool CompletePending(const std::string& base) {
  const int count = ReadMarker(base);
  return (count <= 0 || Apply(base, count)) && CompleteEmpty(base);
}

}  // namespace

int SwitchMstFiles(const std::string& base, int count, SwitchFailure* failure) {
  if (count < 1 || count > kMaxSwitchFragments) return kFileError;
  const std::string marker = Marker(base);
  const std::string tmp = marker + ".tmp";
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    NoteSwitchFailure(failure, tmp);
    return kFileError;
  }
  const std::string text = std::to_string(count) + "\n";
  const bool written = utils::WriteFully(fd, text.data(), text.size()) && ::fsync(fd) == 0;
  if (!written) NoteSwitchFailure(failure, tmp);
  const bool closed = ::close(fd) == 0;
  if (!closed) NoteSwitchFailure(failure, tmp);
  if (!written || !closed) {
    ::unlink(tmp.c_str());
    return kFileError;
  }
  const int lock = LockFolderOf(base, LOCK_EX);
  // Commit point: a durable marker.
  const bool committed = ::rename(tmp.c_str(), marker.c_str()) == 0 && SyncFolderOf(base);
  if (!committed) {
    NoteSwitchFailure(failure, marker);
    ::unlink(tmp.c_str());
    ::unlink(marker.c_str());
    UnlockFolder(lock);
    return kFileError;
  }
  // A failed step leaves the marker: the next opening completes the switch.
  Apply(base, count);
  UnlockFolder(lock);
  return kOk;
}

bool CompleteMstSwitch(const std::string& base, bool discardUncommitted) {
  const int lock = LockFolderOf(base, LOCK_EX);
  const int count = ReadMarker(base);
  bool ok = count != kMarkerNotOurs;
  if (count > 0) {
    ok = Apply(base, count);
  } else if (count == 0 && discardUncommitted) {
    DiscardNewFiles(base);
  }
  UnlockFolder(lock);
  return ok;
}

MstOpenGuard::MstOpenGuard(const std::string& base) : SwitchOpenGuard(base, SwitchPending, CompletePending) {}

}  // namespace kavro_32
