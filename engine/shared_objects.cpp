// The machine's small shared-memory objects (see internal/shared_objects.h).
#include "shared_objects.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavro_32::shm {

namespace {
constexpr mode_t kObjectMode = 0660;
}  // namespace

void* MapObject(const std::string& name, off_t size, bool writable) {
  const int fd = ::shm_open(name.c_str(), (writable ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, kObjectMode);
  if (fd < 0) return nullptr;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok && writable && st.st_uid == ::geteuid() && (st.st_mode & 07777) != kObjectMode)
    (void)::fchmod(fd, kObjectMode);  // the creation's mode went through the umask
  if (ok && st.st_size < size) ok = writable && ::ftruncate(fd, size) == 0;
  void* mapped =
      ok ? ::mmap(nullptr, static_cast<size_t>(size), writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0)
         : MAP_FAILED;
  ::close(fd);  // the mapping stays
  return mapped != MAP_FAILED ? mapped : nullptr;
}

}  // namespace kavro_32::shm
