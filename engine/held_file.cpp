// Small files held beside a database (see internal/held_file.h).
#include "held_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "FdIO.h"
#include "index_switch.h"

namespace kavro_32::held {

// Creates small marker files that a running process holds by lock. The text is written under a
// temporary name and locked before the rename, so the path never shows a partly written or
// unlocked file. The returned descriptor carries the lock, which ends when it is closed; another
// process tests it through HeldByOther on a descriptor of its own.
int WriteHeld(const std::string& path, const std::string& text, bool durable) {
  if (path.empty()) return -1;
  const std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && utils::WriteFully(fd, text.data(), text.size()) &&
            (!durable || ::fsync(fd) == 0) && ::rename(tmp.c_str(), path.c_str()) == 0;
  if (ok && durable) ok = SyncFolderOf(path);
  if (!ok) {
    const int error = errno;
    ::unlink(tmp.c_str());
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool HeldByOther(int fd) {
  // Only EWOULDBLOCK means held, and a granted probe leaves its shared lock on fd.
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) return false;
  return errno == EWOULDBLOCK;
}

std::string ReadSmall(int fd) {
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < 8192) text.append(buf, static_cast<size_t>(n));
  return n < 0 ? std::string() : text;
}

void RemoveDurably(const std::string& path) {
  if (!path.empty() && ::unlink(path.c_str()) == 0) (void)SyncFolderOf(path);
}

}  // namespace kavro_32::held
