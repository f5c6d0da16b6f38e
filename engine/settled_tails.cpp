// The machine's knowledge of settled master-file tails (see the header).
#include "settled_tails.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string_view>
#include <tuple>

#include "AppPrefix.h"
#include "mst_format.h"
#include "shared_objects.h"

namespace kavro_32::settled {

namespace {

// One part's knowledge: the free end, and a check word over it and what it
// belongs to. Both are written under the database's mutex, the free end
// first: a reader that meets one half of a change finds a check that does
// not fit, and knows nothing.
struct Slot {
  std::atomic<int64_t> from;
  std::atomic<uint64_t> check;
};
static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "the slots live in shared memory");

constexpr int kSlots = kavro_01::kMstPartSlots;
constexpr off_t kObjectSize = static_cast<off_t>(kSlots * sizeof(Slot));
// The most files a process keeps mapped; past them it looks at everything.
constexpr size_t kMostMapped = 4096;

// "/<prefix>KAVRO64_TAIL_<dev>_<ino>", the numbers in hexadecimal; made
// at a process's first write to a database, hence spelt out by hand.
std::string ObjectName(uint64_t dev, uint64_t ino) {
  const std::string_view prefix = app::AppPrefixText();
  char name[96];
  size_t n = 0;
  name[n++] = '/';
  for (const char c : prefix) name[n++] = c;
  for (const char* k = kObjectKind; *k != '\0'; ++k) name[n++] = *k;
  for (const uint64_t v : {dev, ino}) {
    name[n++] = '_';
    int shift = 60;
    while (shift > 0 && ((v >> shift) & 0xF) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) name[n++] = "0123456789abcdef"[(v >> shift) & 0xF];
  }
  return std::string(name, n);
}

uint64_t Scramble(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The check word of a slot: zeros, other bytes, or a slot of another file
// or part never fit but by a chance of one in 2^64.
uint64_t CheckOf(const FileId& id, int part, int64_t from) {
  uint64_t h = 0x4B5654414C31ull;
  for (const uint64_t v : {id.dev, id.ino, static_cast<uint64_t>(id.bornSec), static_cast<uint64_t>(id.bornNsec),
                           static_cast<uint64_t>(id.generation), static_cast<uint64_t>(part), static_cast<uint64_t>(from)})
    h = Scramble(h ^ v);
  return h;
}

}  // namespace

struct Record {
  Slot* slots = nullptr;
  bool writable = false;
  uint64_t dev = 0;
  uint64_t ino = 0;
};

namespace {

// Maps the object of the file (see shm::MapObject; no slot fits the zeros
// of a new one), for reading only where the process may not write it.
// False when it cannot be mapped.
bool MapObject(const FileId& id, Record& out) {
  const std::string name = ObjectName(id.dev, id.ino);
  bool writable = true;
  void* mapped = shm::MapObject(name, kObjectSize, true);
  if (mapped == nullptr) {
    writable = false;
    mapped = shm::MapObject(name, kObjectSize, false);
  }
  if (mapped == nullptr) return false;
  out.slots = static_cast<Slot*>(mapped);
  out.writable = writable;
  out.dev = id.dev;
  out.ino = id.ino;
  return true;
}

// The process's mappings, by identity (birth time and generation included,
// so that a file that took the inode of another is mapped anew); kept for
// the life of the process.
struct Mappings {
  std::mutex lock;
  std::map<std::tuple<uint64_t, uint64_t, int64_t, uint32_t, uint32_t>, Record*> byFile;
};

Mappings& Process() {
  static Mappings* const mappings = new Mappings;
  return *mappings;
}

void ClearSlots(Slot* slots) {
  for (int i = 0; i < kSlots; ++i) {
    slots[i].check.store(0, std::memory_order_relaxed);
    slots[i].from.store(0, std::memory_order_release);
  }
}

// Every slot of the file's object reads as nothing: through the process's
// own mappings, and through the object at the name.
void ForgetFile(uint64_t dev, uint64_t ino) {
  {
    Mappings& m = Process();
    std::lock_guard<std::mutex> hold(m.lock);
    for (const auto& [key, record] : m.byFile)
      if (record->dev == dev && record->ino == ino && record->writable) ClearSlots(record->slots);
  }
  const int fd = ::shm_open(ObjectName(dev, ino).c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    static const char zeros[kObjectSize] = {};
    (void)::pwrite(fd, zeros, static_cast<size_t>(std::min<off_t>(st.st_size, kObjectSize)), 0);
  }
  ::close(fd);
}

}  // namespace

bool IdentityOf(int fd, FileId& id) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0) return false;
  id.dev = static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
  id.ino = static_cast<uint64_t>(sx.stx_ino);
  id.born = (sx.stx_mask & STATX_BTIME) != 0;
  id.bornSec = id.born ? static_cast<int64_t>(sx.stx_btime.tv_sec) : 0;
  id.bornNsec = id.born ? sx.stx_btime.tv_nsec : 0;
  return true;
}

uint32_t GenerationOf(int fd) {
  int generation = 0;
  return ::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0 ? static_cast<uint32_t>(generation) : 0;
}

Record* Map(const FileId& id) {
  if (!id.born) return nullptr;
  Mappings& m = Process();
  std::lock_guard<std::mutex> hold(m.lock);
  const auto key = std::make_tuple(id.dev, id.ino, id.bornSec, id.bornNsec, id.generation);
  const auto it = m.byFile.find(key);
  if (it != m.byFile.end()) return it->second;
  if (m.byFile.size() >= kMostMapped) return nullptr;
  Record mapped;
  if (!MapObject(id, mapped)) return nullptr;
  Record* record = new Record(mapped);
  m.byFile.emplace(key, record);
  return record;
}

int64_t PaddedFrom(const Record* record, const FileId& id, int part) {
  if (record == nullptr || part < 0 || part >= kSlots) return -1;
  const Slot& slot = record->slots[part];
  const uint64_t check = slot.check.load(std::memory_order_acquire);
  const int64_t from = slot.from.load(std::memory_order_relaxed);
  return from >= kavro_01::kFirstRecordPos && check == CheckOf(id, part, from) ? from : -1;
}

void NotePadded(Record* record, const FileId& id, int part, int64_t from) {
  if (record == nullptr || !record->writable || part < 0 || part >= kSlots || from < kavro_01::kFirstRecordPos) return;
  Slot& slot = record->slots[part];
  slot.from.store(from, std::memory_order_relaxed);
  slot.check.store(CheckOf(id, part, from), std::memory_order_release);
}

void Forget(const std::string& mstFile) {
  struct stat st {};
  if (::stat(mstFile.c_str(), &st) == 0) ForgetFile(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

void ForgetOpen(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0) ForgetFile(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

void Drop(uint64_t dev, uint64_t ino) {
  ForgetFile(dev, ino);
  (void)::shm_unlink(ObjectName(dev, ino).c_str());
}

}  // namespace kavro_32::settled
