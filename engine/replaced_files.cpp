// The machine's counter of replaced database files (see the header).
#include "replaced_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "AppPrefix.h"

namespace kavro_32::replaced {

namespace {

// The object's bytes: the counter, then room that nothing uses.
constexpr off_t kObjectSize = 64;
constexpr mode_t kObjectMode = 0660;
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the counter lives in shared memory");

// Maps the counter, making the object when there is none: a new object is
// zero bytes grown to their size, which two makers racing leave alike.
// `writable` false maps it for reading only (a process of another user of
// the group that may not write it). Null when that fails.
std::atomic<uint64_t>* Map(bool writable) {
  const std::string name = std::string(app::AppPrefixText()) + kObjectKind;
  const int fd = ::shm_open(name.c_str(), (writable ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, kObjectMode);
  if (fd < 0) return nullptr;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok && writable && st.st_uid == ::geteuid() && (st.st_mode & 07777) != kObjectMode)
    (void)::fchmod(fd, kObjectMode);  // the creation's mode went through the umask
  // An object too short to hold the counter is grown (zeros), never used
  // as it is: bytes past its end cannot be read.
  if (ok && st.st_size < kObjectSize) ok = writable && ::ftruncate(fd, kObjectSize) == 0;
  void* mapped = ok ? ::mmap(nullptr, kObjectSize, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0)
                    : MAP_FAILED;
  ::close(fd);  // the mapping stays
  return mapped != MAP_FAILED ? static_cast<std::atomic<uint64_t>*>(mapped) : nullptr;
}

struct Mapping {
  std::atomic<uint64_t>* counter = nullptr;
  bool writable = false;
};

// The process's mapping, made at the first use (under the application
// prefix of that moment); kept for the life of the process (a forked
// process inherits it).
const Mapping& Process() {
  static const Mapping mapping = [] {
    Mapping m;
    m.counter = Map(true);
    m.writable = m.counter != nullptr;
    if (m.counter == nullptr) m.counter = Map(false);
    return m;
  }();
  return mapping;
}

}  // namespace

namespace detail {

std::atomic<const std::atomic<uint64_t>*> counter{nullptr};

bool MapAndCount(uint64_t& count) {
  const Mapping& m = Process();
  if (m.counter == nullptr) {
    count = 0;
    return false;
  }
  counter.store(m.counter, std::memory_order_relaxed);
  count = m.counter->load(std::memory_order_acquire);
  return true;
}

}  // namespace detail

void Note() {
  const Mapping& m = Process();
  if (m.writable) {
    m.counter->fetch_add(1, std::memory_order_acq_rel);
    return;
  }
  // A replacement is rare: a process that could not map the counter for
  // writing tries once more, for this one.
  if (std::atomic<uint64_t>* counter = Map(true)) {
    counter->fetch_add(1, std::memory_order_acq_rel);
    ::munmap(counter, kObjectSize);
  }
}

}  // namespace kavro_32::replaced
