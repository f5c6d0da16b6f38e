// The shared object beside an inverted file that holds its change counters
// and change lock, mapped by a test so that it can leave the object as a
// killed process or stray bytes may: the object is named after the identity
// of the ".ifp", and its head is laid out as below.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace invtest {

struct CountersHead {
  std::atomic<uint64_t> begin;  // raised by a writer before it changes the files
  std::atomic<uint64_t> end;    // brought up to begin once it is done
  std::atomic<uint32_t> lockState;
  uint32_t unused;
  pthread_mutex_t lock;
};
constexpr size_t kCountersHeadBytes = 128;
static_assert(sizeof(CountersHead) <= kCountersHeadBytes, "the head of the object");

// The lock's state as a process that was killed while it set the lock up
// leaves it.
inline void LeaveSetUpUnfinished(CountersHead& head) { head.lockState = 1; }

// Stray bytes over the whole head: counters, state and lock.
inline void OverwriteWithRandomBytes(CountersHead& head) {
  std::mt19937 rnd(83);
  auto* bytes = reinterpret_cast<unsigned char*>(&head);
  for (size_t i = 0; i < kCountersHeadBytes; ++i) bytes[i] = static_cast<unsigned char>(rnd());
}

// The head of the counters of the inverted file at path (without extension),
// made when they do not exist yet (all zeros, as a new object is); null
// when that fails.
class MappedCounters {
 public:
  explicit MappedCounters(const std::string& path) {
    struct stat st {};
    if (::stat((path + ".ifp").c_str(), &st) != 0) return;
    char name[96];
    std::snprintf(name, sizeof name, "/KAVRO64_INVGEN_%llx_%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    const int fd = shm_open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0) return;
    struct stat object {};
    bool ok = fstat(fd, &object) == 0;
    if (ok && object.st_size < static_cast<off_t>(kCountersHeadBytes)) ok = ftruncate(fd, kCountersHeadBytes) == 0;
    void* mapped = ok ? mmap(nullptr, kCountersHeadBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    close(fd);
    if (mapped != MAP_FAILED) head_ = static_cast<CountersHead*>(mapped);
  }
  ~MappedCounters() {
    if (head_ != nullptr) munmap(head_, kCountersHeadBytes);
  }
  MappedCounters(const MappedCounters&) = delete;
  MappedCounters& operator=(const MappedCounters&) = delete;

  CountersHead* get() const { return head_; }
  CountersHead* operator->() const { return head_; }
  unsigned char* bytes() const { return reinterpret_cast<unsigned char*>(head_); }

 private:
  CountersHead* head_ = nullptr;
};

}  // namespace invtest
