// Crash-safe replacement of the files of an inverted file (see the header).
#include "index_switch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "FdIO.h"
#include "db_empty.h"
#include "inv_cache.h"
#include "inv_format.h"
#include "marker_text.h"
#include "replaced_files.h"
#include "result_codes.h"

namespace kavro_32 {

namespace {

constexpr const char* kMagic = "KAVRO64-INDEX-SWITCH 1";

IndexSwitchHook g_hook = nullptr;

// Suffixes and stems name files beside the base only.
bool SafeName(const std::string& s) {
  if (s.empty() || s.size() > 64 || s == "." || s == "..") return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' ||
          c == '-'))
      return false;
  return s.find("..") == std::string::npos;
}

std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

std::string Encode(const IndexSwitchPlan& plan) {
  std::string text = std::string(kMagic) + "\n";
  text += "S " + plan.stem + "\n";
  for (const auto& s : plan.renames) text += "R " + s + "\n";
  for (const auto& s : plan.removals) text += "D " + s + "\n";
  return text + MarkerEndLine(text);
}

bool Decode(const std::string& text, IndexSwitchPlan& plan) {
  std::string body;
  if (!MarkerBody(text, body)) return false;
  plan = IndexSwitchPlan{};
  size_t pos = 0;
  bool first = true;
  while (pos < body.size()) {
    const size_t lf = body.find('\n', pos);
    const std::string line = body.substr(pos, lf - pos);
    pos = lf + 1;
    if (first) {
      if (line != kMagic) return false;
      first = false;
      continue;
    }
    if (line.size() < 3 || line[1] != ' ') return false;
    const std::string name = line.substr(2);
    if (!SafeName(name)) return false;
    switch (line[0]) {
      case 'S': plan.stem = name; break;
      case 'R': plan.renames.push_back(name); break;
      case 'D': plan.removals.push_back(name); break;
      default: return false;
    }
  }
  return !plan.stem.empty();
}

bool ValidPlan(const IndexSwitchPlan& plan) {
  if (!SafeName(plan.stem)) return false;
  for (const auto& s : plan.renames)
    if (!SafeName(s)) return false;
  for (const auto& s : plan.removals)
    if (!SafeName(s)) return false;
  return true;
}

// The renames and removals of a durable plan; every step may have been done
// already by a killed run. False when a step failed for another reason.
bool Apply(const std::string& base, const IndexSwitchPlan& plan) {
  // A journal of the replaced files must never be replayed onto the new.
  inv::ClearJournalFile(base);
  // The main posting file, when it is still to be replaced: whoever cached
  // pages of its group must read again (the files of an inverted file share
  // the counters of their main posting file), and its counters go now, not
  // after the renames, so that a switch killed meanwhile leaves none behind.
  // Nobody opens the files while they are switched.
  const bool mainPending =
      std::find(plan.renames.begin(), plan.renames.end(), kavro_01::kExtIfp) != plan.renames.end() &&
      ::access((base + plan.stem + kavro_01::kExtIfp).c_str(), F_OK) == 0;
  if (mainPending) {
    const int fd = ::open((base + kavro_01::kExtIfp).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat replaced {};
    if (fd >= 0 && ::fstat(fd, &replaced) == 0) {
      inv::Invalidate(fd);
      inv::DropCounters(replaced.st_dev, replaced.st_ino);
    }
    if (fd >= 0) ::close(fd);
  }
  bool ok = true;
  int step = 0;
  for (const auto& s : plan.renames) {
    if (g_hook) g_hook(step);
    ++step;
    if (::rename((base + plan.stem + s).c_str(), (base + s).c_str()) != 0 && errno != ENOENT) {
      ok = false;
      break;
    }
  }
  if (ok) {
    for (const auto& s : plan.removals) {
      if (g_hook) g_hook(step);
      ++step;
      if (::unlink((base + s).c_str()) != 0 && errno != ENOENT) ok = false;
    }
  }
  // Spaces that have the replaced files open look at the paths again.
  replaced::Note();
  if (!ok) return false;
  SyncFolderOf(base);
  if (g_hook) g_hook(step);
  return true;
}

bool IntentExists(const std::string& base) {
  struct stat st;
  return ::lstat((base + kExtIndexSwitch).c_str(), &st) == 0;
}

// Completes a pending intent; the caller holds the folder exclusively.
bool CompleteLocked(const std::string& base) {
  const int fd = ::open((base + kExtIndexSwitch).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  if (n < 0) return false;
  IndexSwitchPlan plan;
  if (!Decode(text, plan) || !Apply(base, plan)) return false;
  ::unlink((base + kExtIndexSwitch).c_str());
  SyncFolderOf(base);
  return true;
}

}  // namespace

void SetIndexSwitchHookForTesting(IndexSwitchHook hook) { g_hook = hook; }

bool RemoveIndexFileAt(int dirFd, const char* name) {
  // Held open until its counters are gone, so that its identity names no
  // other file meanwhile.
  const int held = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  const bool file = held >= 0 && ::fstat(held, &st) == 0 && S_ISREG(st.st_mode);
  const bool removed = ::unlinkat(dirFd, name, 0) == 0;
  const bool gone = removed || errno == ENOENT;
  if (removed && file) inv::DropCounters(st.st_dev, st.st_ino);
  if (held >= 0) ::close(held);
  return gone;
}

void RemoveIndexFile(const std::string& path) { RemoveIndexFileAt(AT_FDCWD, path.c_str()); }

bool CompleteIndexSwitch(const std::string& base) {
  if (base.empty() || !IntentExists(base)) return true;  // the common case: nothing pending
  const int lock = LockFolderOf(base, LOCK_EX);
  const bool ok = CompleteLocked(base);
  UnlockFolder(lock);
  return ok;
}

int LockFolderOf(const std::string& base, int how) {
  const int fd = ::open(DirOf(base).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  while (::flock(fd, how) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

void UnlockFolder(int fd) {
  if (fd >= 0) ::close(fd);  // closing the descriptor drops its lock
}

bool SyncFolderOf(const std::string& path) {
  const int fd = ::open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

SwitchOpenGuard::SwitchOpenGuard(const std::string& base, Check pending, Check complete) {
  if (base.empty()) return;  // a space without files of its own
  // A switch may start between our completing one and our shared lock: a
  // few rounds settle it.
  for (int attempt = 0; attempt < 8; ++attempt) {
    fd_ = LockFolderOf(base, LOCK_SH);
    if (!pending(base)) return;
    Release();
    const int lock = LockFolderOf(base, LOCK_EX);
    const bool done = complete(base);
    UnlockFolder(lock);
    if (!done) break;
  }
  failed_ = true;
}

void SwitchOpenGuard::Release() {
  UnlockFolder(fd_);
  fd_ = -1;
}

namespace {

// A switch intent, or an emptying left by a killed process.
bool OpenPending(const std::string& base) { return IntentExists(base) || EmptyPending(base); }
bool CompleteOpenPending(const std::string& base) { return CompleteLocked(base) && CompleteEmpty(base); }

}  // namespace

IndexOpenGuard::IndexOpenGuard(const std::string& base) : SwitchOpenGuard(base, OpenPending, CompleteOpenPending) {}

void NoteSwitchFailure(SwitchFailure* failure, const std::string& path) {
  if (failure != nullptr && failure->error == 0) *failure = SwitchFailure{path, errno != 0 ? errno : EIO};
}

int SwitchIndexFiles(const std::string& base, const IndexSwitchPlan& plan, SwitchFailure* failure) {
  if (!ValidPlan(plan)) return kFileError;
  // The new files must be on disk before anything points at them.
  for (const auto& suffix : plan.renames) {
    const std::string staged = base + plan.stem + suffix;
    if (!SyncFile(staged)) {
      NoteSwitchFailure(failure, staged);
      return kFileError;
    }
  }
  // No one opens the files while they are switched.
  const int lock = LockFolderOf(base, LOCK_EX);
  if (!CompleteLocked(base)) {
    UnlockFolder(lock);
    return kFileError;
  }
  // The intent is written whole under a temporary name and renamed, so it
  // exists only complete.
  const std::string intent = base + kExtIndexSwitch;
  const std::string tmp = intent + ".tmp";
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    NoteSwitchFailure(failure, tmp);
    UnlockFolder(lock);
    return kFileError;
  }
  const std::string text = Encode(plan);
  bool ok = utils::WriteFully(fd, text.data(), text.size());
  if (ok) ok = ::fsync(fd) == 0;
  if (!ok) NoteSwitchFailure(failure, tmp);
  if (::close(fd) != 0 && ok) {
    NoteSwitchFailure(failure, tmp);
    ok = false;
  }
  if (ok && (::rename(tmp.c_str(), intent.c_str()) != 0 || !SyncFolderOf(base))) {
    NoteSwitchFailure(failure, intent);
    ok = false;
  }
  if (!ok) {
    // Not durable: nothing was switched. An intent renamed in place but not
    // synced names staged files that still exist, so completing it later is
    // as good as removing it now.
    ::unlink(tmp.c_str());
    ::unlink(intent.c_str());
    UnlockFolder(lock);
    return kFileError;
  }
  int rc = kOk;
  if (Apply(base, plan)) {
    ::unlink(intent.c_str());
    SyncFolderOf(base);
  } else {
    rc = kInvertedFileError;
  }
  UnlockFolder(lock);
  return rc;
}

}  // namespace kavro_32
