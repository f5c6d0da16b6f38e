// The machine's counter of replaced database files (see the header).
#include "replaced_files.h"

#include <sys/mman.h>

#include <atomic>
#include <string>

#include "AppPrefix.h"
#include "shared_objects.h"

namespace kavro_32::replaced {

namespace {

// The object's bytes: the counter, then room that nothing uses.
constexpr off_t kObjectSize = 64;
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the counter lives in shared memory");

// Maps the counter (see shm::MapObject). Null when that fails.
std::atomic<uint64_t>* Map(bool writable) {
  return static_cast<std::atomic<uint64_t>*>(
      shm::MapObject(std::string(app::AppPrefixText()) + kObjectKind, kObjectSize, writable));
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
