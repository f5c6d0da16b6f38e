// Replacing a file by URL-encoded bytes, under the named mutex of its file
// name. The new content is written beside the file and renamed over it, so
// readers see the old bytes or the new ones, never a part.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "FdIO.h"
#include "NamedMutex.h"
#include "PathUtil.h"
#include "TextHelpers.h"
#include "index_switch.h"
#include "result_codes.h"
#include "procedures.h"

using utils::PathUtil;

namespace kavro_server_proc {

namespace {

constexpr int kRefused = -1;

// An absolute path of a file with no ".." among its parts.
bool UsablePath(const std::string& path) {
  if (!PathUtil::IsPathRooted(path) || path.back() == '/') return false;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// Decodes data into a new file beside path and renames it over path.
int Replace(const std::string& path, const char* data) {
  const size_t length = std::strlen(data);
  if (length > INT_MAX / 2) return kNoMemory;
  std::unique_ptr<char[]> decoded(new (std::nothrow) char[2 * length + 1]);
  if (!decoded) return kNoMemory;
  const int size = backup::URLDecodeBuffer(data, static_cast<int>(length), decoded.get());

  const std::string temp =
      PathUtil::GetDirectoryName(path) + "/." + PathUtil::GetFileName(path) + "." + std::to_string(::getpid()) + ".tmp";
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
  if (fd < 0) return kDbLocked;
  // The file keeps the permissions it had.
  struct stat old {};
  bool ok = ::stat(path.c_str(), &old) != 0 || ::fchmod(fd, old.st_mode & 07777) == 0;
  ok = ok && utils::WriteFully(fd, decoded.get(), static_cast<size_t>(size)) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return kFileError;
  }
  kavro_32::SyncFolderOf(path);
  return kOk;
}

}  // namespace

int KavroUpdateBinaryFileTime(const char* path, const char* data, int seconds) {
  if (!path || !data || !UsablePath(path)) return kRefused;
  // Every path to the file (whatever the case of its name) shares the mutex.
  utils::NamedMutexGuard guard;
  if (!guard.AcquireWriter(path, seconds))
    return kDbLocked;
  return Replace(path, data);
}

}  // namespace kavro_server_proc
