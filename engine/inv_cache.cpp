// Page cache, generation counters and redo-journal transactions of the
// inverted file (see inv_cache.h for the contract).
#include "inv_cache.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include "FdIO.h"
#include "KavroAssert.h"

namespace kavro_32::inv {

namespace {

// ---- shared generation counters and the change lock ---------------------------

// The shared object of a group. Whoever moves `begin` ahead of `end` holds
// `changing` until `end` has caught up and the journal is empty again, so a
// process that can take the lock while the counters differ knows that the
// change was left half-made by a process that died (the lock is robust: a
// holder's death frees it), and may complete it.
struct SharedGen {
  std::atomic<uint64_t> begin;
  std::atomic<uint64_t> end;
  std::atomic<uint32_t> lockState;  // kLockUnset, kLockSettingUp or kLockReady
  std::atomic<uint32_t> setUps;     // set-ups so far: a lock found broken is made anew once
  pthread_mutex_t changing;
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "counters live in shared memory");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "counters live in shared memory");

constexpr size_t kGenHeadSize = 128;
static_assert(sizeof(SharedGen) <= kGenHeadSize, "the counters and their lock fit the object");

// Behind the counters lies a ring of change notes: for each recent
// generation, the pages its change touched. A process whose cache belongs
// to an older generation forgets only those pages instead of everything,
// so writers taking turns on one database keep their caches warm. A note
// is trusted only when it carries the generation asked for, before and
// after it is read (the ring wraps; a change that wrote no note, such as
// one completed after a crash, or a truncation, leaves an older one).
// Anything else forgets the whole cache of those files (ForgetGroup).
constexpr size_t kNoteItems = 510;
struct ChangeNote {
  std::atomic<uint64_t> generation;  // the generation the change ended in; kNoteWriting meanwhile
  std::atomic<uint32_t> count;       // pages listed, or kNoteAll
  uint32_t reserved;
  // A page: the file's tag in the top 16 bits, the page number below.
  std::atomic<uint64_t> items[kNoteItems];
};
static_assert(sizeof(ChangeNote) == 4096, "one note a page");
constexpr uint64_t kNoteWriting = ~uint64_t{0};
constexpr uint32_t kNoteAll = ~uint32_t{0};
constexpr uint64_t kNotes = kChangesNoted;
constexpr size_t kGenObjectSize = kGenHeadSize + kNotes * sizeof(ChangeNote);

ChangeNote* NoteOf(SharedGen* gen, uint64_t generation) {
  auto* first = reinterpret_cast<ChangeNote*>(reinterpret_cast<unsigned char*>(gen) + kGenHeadSize);
  return first + generation % kNotes;
}

// Tags files of a group in notes; two files with one tag only make a
// process forget more than it had to.
uint64_t FileTag(dev_t dev, ino_t ino) {
  uint64_t h = (static_cast<uint64_t>(ino) ^ (static_cast<uint64_t>(dev) << 32)) * 0x9E3779B97F4A7C15ull;
  return h >> 48;
}
constexpr uint64_t kNotePageMask = (uint64_t{1} << 48) - 1;
constexpr mode_t kGenObjectMode = 0660;
// The state of an object's lock. A new object is all zeros: its lock is set
// up by the first process that needs it. Setting it up happens under the
// object's file lock (flock), which the kernel drops when its holder dies:
// whoever gets the file lock and finds any state but kLockReady (a new
// object, a set-up that a killed process left unfinished, bytes that are no
// lock) sets the lock up anew, and nobody waits for a process that is gone.
constexpr uint32_t kLockUnset = 0;
constexpr uint32_t kLockSettingUp = 1;
constexpr uint32_t kLockReady = 0x4B564C31;

void (*g_lockSetUpHook)() = nullptr;

// The counters of a group live in a small shared-memory object named after
// the identity of the group's main posting file, so that every process that
// opens the same files finds the same counters, whatever path it used.
std::string GenName(dev_t dev, ino_t ino) {
  char name[96];
  std::snprintf(name, sizeof name, "/KAVRO64_INVGEN_%llx_%llx", static_cast<unsigned long long>(dev),
                static_cast<unsigned long long>(ino));
  return name;
}

// Maps the counters of the files with this identity, making them when they
// do not exist yet, and gives the object's descriptor in `fd` (the caller
// keeps it open while it uses the mapping: setting the lock up locks it).
// Null when that fails: nothing is cached.
SharedGen* MapGen(dev_t dev, ino_t ino, int& fd) {
  fd = shm_open(GenName(dev, ino).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kGenObjectMode);
  if (fd < 0) return nullptr;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  // A new object is zero-filled by growing it; two creators racing both grow
  // it to the same size, which keeps it zero (and an object of a smaller
  // kind keeps its counters).
  if (ok && st.st_size < static_cast<off_t>(kGenObjectSize)) ok = ftruncate(fd, kGenObjectSize) == 0;
  if (ok && st.st_uid == geteuid()) (void)fchmod(fd, kGenObjectMode);
  void* mapped = ok ? mmap(nullptr, kGenObjectSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (mapped != MAP_FAILED) return static_cast<SharedGen*>(mapped);
  close(fd);
  fd = -1;
  return nullptr;
}

// Deadlines of the change lock are CLOCK_REALTIME nanoseconds, the clock of
// pthread_mutex_timedlock; kOnlyTry waits for nothing.
constexpr int64_t kOnlyTry = 0;

int64_t RealtimeNanos() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t DeadlineIn(int seconds) { return seconds > 0 ? RealtimeNanos() + int64_t{seconds} * 1000000000 : kOnlyTry; }

// Sleeps a pause, longer at each call (up to 10 ms), never past the
// deadline; false when the deadline has passed.
bool PauseUntil(int64_t deadline, int& pauseMicros) {
  const int64_t left = deadline - RealtimeNanos();
  if (deadline == kOnlyTry || left <= 0) return false;
  pauseMicros = std::clamp(pauseMicros * 2, 100, 10000);
  const int64_t pause = std::min<int64_t>(left, int64_t{pauseMicros} * 1000);
  const timespec nap{static_cast<time_t>(pause / 1000000000), static_cast<long>(pause % 1000000000)};
  nanosleep(&nap, nullptr);
  return true;
}

// Sets up the change lock of an object (descriptor `fd`) whose state is not
// kLockReady, or that failed for good while it was the lock of set-up
// `brokenAt` (kNotBroken: it did not), under the object's file lock,
// waiting for a live process that sets it up until `deadline`. 0 when the
// lock is ready; ETIMEDOUT when that process was not done in time;
// ENOTRECOVERABLE when the lock cannot be set up.
constexpr uint64_t kNotBroken = ~uint64_t{0};
int SetUpLock(SharedGen* gen, int fd, int64_t deadline, uint64_t brokenAt) {
  if (fd < 0) return ENOTRECOVERABLE;
  // A file lock belongs to an opening of the file, which a forked process
  // shares with its parent: the set-up locks an opening of its own.
  char own[32];
  std::snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
  const int setUpFd = ::open(own, O_RDONLY | O_CLOEXEC);
  const int lockFd = setUpFd >= 0 ? setUpFd : fd;
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) close(fd);  // drops the file lock too
    }
  } closer{setUpFd};
  int pauseMicros = 0;
  while (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return ENOTRECOVERABLE;
    if (!PauseUntil(deadline, pauseMicros)) return ETIMEDOUT;
  }
  // Another process may have set it up meanwhile (and may hold it now).
  bool ok = true;
  if (gen->lockState.load() != kLockReady || gen->setUps.load() == brokenAt) {
    gen->lockState.store(kLockSettingUp);
    gen->setUps.fetch_add(1);
    if (g_lockSetUpHook != nullptr) g_lockSetUpHook();
    pthread_mutexattr_t attr;
    ok = pthread_mutexattr_init(&attr) == 0;
    if (ok) {
      ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
           pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
           pthread_mutex_init(&gen->changing, &attr) == 0;
      pthread_mutexattr_destroy(&attr);
    }
    gen->lockState.store(ok ? kLockReady : kLockUnset);
  }
  flock(lockFd, LOCK_UN);
  return ok ? 0 : ENOTRECOVERABLE;
}

// Takes the change lock of an object, setting it up first when it is not
// ready, waiting until `deadline` for both. 0 when taken (from a holder
// that died, too); EBUSY or ETIMEDOUT when a live process holds it or sets
// it up; another error when there is no usable lock.
int TakeChangeLock(SharedGen* gen, int fd, int64_t deadline) {
  uint64_t brokenAt = kNotBroken;
  for (int round = 0; round < 2; ++round) {
    if (brokenAt != kNotBroken || gen->lockState.load() != kLockReady) {
      const int rc = SetUpLock(gen, fd, deadline, brokenAt);
      if (rc != 0) return rc;
    }
    const uint32_t setUp = gen->setUps.load();
    pthread_mutex_t* lock = &gen->changing;
    const timespec until{static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)};
    int rc = deadline == kOnlyTry ? pthread_mutex_trylock(lock) : pthread_mutex_timedlock(lock, &until);
    // The holder died: the lock is ours, once made usable again.
    if (rc == EOWNERDEAD) {
      rc = pthread_mutex_consistent(lock) == 0 ? 0 : ENOTRECOVERABLE;
      if (rc != 0) pthread_mutex_unlock(lock);
    }
    // Bytes that are no lock, or a lock that failed for good (which then
    // may not even be free any more): made anew, unless another process
    // did so meanwhile.
    if (rc != EINVAL && rc != ENOTRECOVERABLE) return rc;
    brokenAt = setUp;
  }
  return ENOTRECOVERABLE;
}

// How long a change waits for the change lock when its caller does not
// say: it is held for one change (or the completion of one) at a time,
// never across calls.
constexpr int kChangeLockSeconds = 30;

// Holds the change lock of a counters object (descriptor `fd`) for one change.
class LockHold {
 public:
  // Waits at most `wait` seconds for the lock (and its set-up), asking for
  // them only when it is not free at once; 0 only tries.
  LockHold(SharedGen* gen, int fd, const ChangeWait& wait) {
    if (gen == nullptr) return;  // no lock to take
    int rc = TakeChangeLock(gen, fd, kOnlyTry);
    if (rc == EBUSY || rc == ETIMEDOUT) {
      const int seconds = wait.Seconds();
      if (seconds > 0) rc = TakeChangeLock(gen, fd, DeadlineIn(seconds));
    }
    held_ = rc == 0;
    busy_ = rc == EBUSY || rc == ETIMEDOUT;
    if (held_) lock_ = &gen->changing;
  }
  ~LockHold() {
    if (held_) pthread_mutex_unlock(lock_);
  }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;

  bool held() const { return held_; }
  // A change goes on when it holds the lock, or when there is none to hold
  // (counters that could not be mapped, or a lock that cannot be set up):
  // nobody completes changes of such files for their writers, so none is
  // broken into. Not when a live process held the lock, or kept setting it
  // up, for the whole wait.
  bool mayChange() const { return !busy_; }

 private:
  pthread_mutex_t* lock_ = nullptr;
  bool held_ = false;
  bool busy_ = false;
};

// What this process met (see ChangeStatsForTesting).
ChangeStats g_stats;
uint64_t g_pagesRead = 0;
uint64_t g_reads = 0;

// ---- process-wide registry ---------------------------------------------------------

// A page of a file. In the cache it is clean; a transaction takes the
// page out of the cache, changes it (marking 64-byte chunks dirty), and
// at commit hands it back, or lets it go when the file's mapping holds it,
// so pages move rather than being copied. Its
// length and changed chunks are kept beside it, in the tables that hold it:
// a page whose first line is never touched costs one processor-cache miss
// fewer when a writer changes a few bytes in its middle.
struct Page {
  unsigned char data[kPageSize];

  // From the page pool below.
  static void* operator new(size_t size);
  static void operator delete(void* page) noexcept;
};

// Cached pages come from 2 MiB slabs and go back to a free list of the
// pool. Once the process writes, the kernel is asked to back new slabs with
// huge pages: a writer touches a few bytes of a hundred scattered pages per
// record, and with the pages in 4 KiB pieces each touch also missed the
// processor's address translation cache. A process that only reads is
// better off without them: it is often short-lived, and a huge page may
// make the kernel compact memory first, which stalls a cold look-up far
// longer than the page saves. The pool keeps what it took (the cache is
// capped, so it stays below the cap and a transaction's pages).
class PagePool {
 public:
  void PreferHugePages() { huge_ = true; }
  void* Get() {
    if (free_ != nullptr) {
      FreePage* page = free_;
      free_ = page->next;
      return page;
    }
    if (next_ == end_ && !Grow()) return nullptr;
    void* page = next_;
    next_ += sizeof(Page);
    return page;
  }
  void Put(void* page) {
    auto* f = static_cast<FreePage*>(page);
    f->next = free_;
    free_ = f;
  }

 private:
  struct FreePage {
    FreePage* next;
  };
  static constexpr size_t kSlab = size_t{2} << 20;

  bool Grow() {
    if (!huge_) {
      // Backed at once from the second slab on: a cold reader fills one
      // fresh page per read, and taking each one's first touch as a fault of
      // its own inside the read cost it a fifth of its time. The first slab
      // is not: a process that reads a few pages should not clear 2 MiB.
      const int populate = slabs_++ > 0 ? MAP_POPULATE : 0;
      void* m = mmap(nullptr, kSlab, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | populate, -1, 0);
      if (m == MAP_FAILED) return false;
      next_ = static_cast<unsigned char*>(m);
      end_ = next_ + kSlab;
      return true;
    }
    // Twice the slab, trimmed to one aligned on its size: a huge page must
    // start at a multiple of its size.
    void* m = mmap(nullptr, 2 * kSlab, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return false;
    const auto raw = reinterpret_cast<uintptr_t>(m);
    const uintptr_t at = (raw + kSlab - 1) & ~(uintptr_t{kSlab} - 1);
    if (at > raw) munmap(m, at - raw);
    if (raw + 2 * kSlab > at + kSlab) munmap(reinterpret_cast<void*>(at + kSlab), raw + 2 * kSlab - (at + kSlab));
    (void)madvise(reinterpret_cast<void*>(at), kSlab, MADV_HUGEPAGE);  // a hint: 4 KiB pages still work
    next_ = reinterpret_cast<unsigned char*>(at);
    end_ = next_ + kSlab;
    return true;
  }

  FreePage* free_ = nullptr;
  unsigned char* next_ = nullptr;
  unsigned char* end_ = nullptr;
  bool huge_ = false;
  int slabs_ = 0;
};
static_assert(sizeof(Page) == kPageSize && (size_t{2} << 20) % sizeof(Page) == 0, "pages tile a slab");

PagePool& Pool() {
  static auto* pool = new PagePool();  // never destroyed: pages live until the process ends
  return *pool;
}

// Under the address sanitizer pages come from the heap, where it watches
// every one of them.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooledPages = false;
#else
constexpr bool kPooledPages = true;
#endif

void* Page::operator new(size_t size) {
  KAVRO_ASSERT(size == sizeof(Page));
  if (!kPooledPages) return ::operator new(size);
  void* page = Pool().Get();
  if (page == nullptr) throw std::bad_alloc();
  return page;
}

void Page::operator delete(void* page) noexcept {
  if (!kPooledPages)
    ::operator delete(page);
  else if (page != nullptr)
    Pool().Put(page);
}

// Copies the few bytes of a header, a slot or an item to or from a page.
// Left to itself the compiler turns such a copy into a string instruction,
// whose start-up costs more than the copy; the library's copy does not.
[[gnu::noinline]] void CopyBytes(void* to, const void* from, size_t n) { std::memcpy(to, from, n); }

// A fresh page from the pool; its bytes are whatever they were.
std::unique_ptr<Page> NewPage() { return std::unique_ptr<Page>(new Page); }

struct Group;

// The use count at which a cached page or block counts as hot: the sweep
// must pass it this many times more, unused, before it goes.
constexpr uint8_t kHotUses = 3;

// Tables past this many entries (16 GiB of pages, 8 GiB of blocks) keep
// nothing more: a damaged offset far beyond the file must not make the
// table itself huge.
constexpr int64_t kMaxTableSlots = int64_t{1} << 22;

// A flat table of owned items by number, with a small use count in each
// slot for the eviction's clock sweep: a hit raises it up to kHotUses, and
// the sweep lowers it at each pass and takes the items it finds at zero (a
// clock with counts). `Meta` holds the count (`uses`) and whatever else a
// slot keeps beside its item, so that one slot stays one small record.
template <typename Owner, typename Meta>
class ClockTable {
 public:
  // One step of the sweep at the hand: true when an item left (the hand
  // moves on either way). Item `keep` (-1: none) counts as used.
  bool SweepStep(size_t& hand, int64_t keep = -1) {
    if (hand >= slots_.size()) hand = 0;
    const size_t at = hand++;
    Slot& s = slots_[at];
    if (!s.owned || static_cast<int64_t>(at) == keep) return false;
    if (s.meta.uses > 0) {
      --s.meta.uses;
      return false;
    }
    s.owned.reset();
    --count_;
    return true;
  }
  void Clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    count_ = 0;
  }
  // Lets every item go, keeping the slots; `f` sees each slot's meta.
  template <typename F>
  void ReleaseAll(F f) {
    for (Slot& s : slots_) {
      s.owned = Owner();
      f(s.meta);
    }
    count_ = 0;
  }
  size_t Count() const { return count_; }
  size_t Slots() const { return slots_.size(); }

 protected:
  struct Slot {
    Owner owned;
    Meta meta;
  };
  Slot* At(int64_t n) {
    return n >= 0 && n < static_cast<int64_t>(slots_.size()) ? &slots_[static_cast<size_t>(n)] : nullptr;
  }
  const Slot* At(int64_t n) const { return const_cast<ClockTable*>(this)->At(n); }
  // The slot of `n`, the table grown to hold it (doubling up to `limit`
  // slots); null at or beyond the limit.
  Slot* Place(int64_t n, int64_t limit) {
    if (n < 0 || n >= limit) return nullptr;
    const size_t at = static_cast<size_t>(n);
    if (at >= slots_.size())
      slots_.resize(std::max(at + 1, std::min(slots_.size() * 2, static_cast<size_t>(limit))));
    return &slots_[at];
  }
  // Sets or takes a slot's item, keeping the count.
  void Set(Slot& s, Owner owned) {
    if (!s.owned) ++count_;
    s.owned = std::move(owned);
  }
  Owner Release(Slot& s) {
    if (s.owned) --count_;
    return std::move(s.owned);
  }

 private:
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

struct PageMeta {
  uint32_t valid = 0;             // bytes of the page that exist in the file
  uint8_t uses = 0;               // see kHotUses
  bool changedElsewhere = false;  // see PageTable::Forget
};

// The cached pages of a file by page number, in a flat table: a look-up is
// one indexed load of the page and its length, where a hash table costs a
// bucket, a node and the page's first line, each a cache miss once the
// tables outgrow the processor's caches, which they soon do. The use count
// lies beside the length (the same line). A page read once for a look-up,
// and touched again while it runs, goes at the sweep's next passes; one
// used by every look-up stays.
class PageTable : public ClockTable<std::unique_ptr<Page>, PageMeta> {
 public:
  // Finds a page and marks it used.
  Page* Find(int64_t pno, uint32_t& valid) {
    Slot* s = At(pno);
    if (s == nullptr) return nullptr;
    valid = s->meta.valid;
    if (s->meta.uses < kHotUses) ++s->meta.uses;
    return s->owned.get();
  }
  bool Has(int64_t pno) const {
    const Slot* s = At(pno);
    return s != nullptr && s->owned;
  }
  // The page without counting a use.
  const Page* Peek(int64_t pno) const {
    const Slot* s = At(pno);
    return s != nullptr ? s->owned.get() : nullptr;
  }
  // Takes the page (and replaces one already there); false, leaving it
  // with the caller, beyond the table's limit. A page only read (not
  // `used`) starts at no uses: it goes at the sweep's next pass unless it
  // is used again.
  bool Put(int64_t pno, std::unique_ptr<Page>& page, uint32_t valid, bool used) {
    Slot* s = Place(pno, kMaxTableSlots);
    if (s == nullptr) return false;
    Set(*s, std::move(page));
    s->meta = PageMeta{valid, static_cast<uint8_t>(used ? 1 : 0), false};
    return true;
  }
  std::unique_ptr<Page> Take(int64_t pno) {
    Slot* s = At(pno);
    return s != nullptr ? Release(*s) : nullptr;
  }
  // Forgets a page that another process changed, remembering that it did
  // (until the page is kept again); true when it was cached.
  bool Forget(int64_t pno) {
    Slot* s = At(pno);
    if (s == nullptr) return false;
    s->meta.changedElsewhere = true;
    return Release(*s) != nullptr;
  }
  // Forgets a page that this process changed through the file's mapping,
  // marked as changed elsewhere: read from the mapping from now on (see
  // Commit); false beyond the table's limit.
  bool LeaveToMapping(int64_t pno) {
    Slot* s = Place(pno, kMaxTableSlots);
    if (s == nullptr) return false;
    Release(*s);
    s->meta = PageMeta{0, 0, true};
    return true;
  }
  // Forgets every page, as changed elsewhere: what changed since this
  // process looked can no longer be told.
  void ForgetAll() {
    ReleaseAll([](PageMeta& m) { m.changedElsewhere = true; });
  }
  bool ChangedElsewhere(int64_t pno) const {
    const Slot* s = At(pno);
    return s != nullptr && s->meta.changedElsewhere;
  }

 private:
  static_assert(sizeof(Slot) == 16, "a page's slot stays one small record");
};

struct BlockMeta {
  uint8_t uses = 0;  // see kHotUses
};

// Converted dictionary blocks by block number, flat for the same reason,
// with use counts as the pages have.
class BlockTable : public ClockTable<std::unique_ptr<unsigned char[]>, BlockMeta> {
 public:
  // Finds a block and marks it used.
  unsigned char* Find(int64_t n) {
    Slot* s = At(n);
    if (s == nullptr || !s->owned) return nullptr;
    if (s->meta.uses < kHotUses) ++s->meta.uses;
    return s->owned.get();
  }
  bool Put(int64_t n, std::unique_ptr<unsigned char[]> block) {
    Slot* s = Place(n, 2 * kMaxTableSlots);
    if (s == nullptr) return false;
    Set(*s, std::move(block));
    s->meta.uses = 0;
    return true;
  }
  bool Drop(int64_t n) {
    Slot* s = At(n);
    return s != nullptr && Release(*s) != nullptr;
  }
};

// The headers of posting lists' first segments, which look-ups read
// without loading their page: a cold look-up wants the count in twenty
// bytes of a page of its own for almost every term, and reading and
// keeping the whole page cost far more than the bytes. Kept by page, under
// the pages' rules: whatever forgets a page (a change here or elsewhere,
// its note, a clear) forgets the headers that lie in it, wholly or in part.
//
// The table also knows where headers lie that look-ups are likely to want:
// the dictionary leaf that a look-up passes names the lists of all its
// terms (see ExpectHeads). A header read then comes with the 8 KB around
// it, and every expected header there is kept from the same read: a cold
// pass over a catalogue's terms reads each part of the posting file that
// holds its terms' headers about once, not once for every header. A
// forgotten header stays expected.
//
// An open-addressed table of 32-byte entries, each with the header's
// bytes beside its place, hashed by page: a look-up finds its header in
// one line of memory (two at most, usually), where a list of heads per
// page cost a miss for the page's list and one for each head passed.
class HeadTable {
 public:
  static constexpr size_t kBytes = 20;  // a segment's header

  // The kept bytes [pos, pos + kBytes), or null.
  const unsigned char* Find(int64_t pos) const {
    if (kept_ == 0 || pos / kPageSize + 1 >= kMaxTableSlots) return nullptr;
    const Head* h = Entry(pos);
    return h != nullptr && h->kept != 0 ? h->bytes : nullptr;
  }
  // Keeps bytes [pos, pos + kBytes). When the table would take more than
  // `maxBytes` it starts afresh.
  void Put(int64_t pos, const void* bytes, size_t maxBytes) {
    Head* h = Place(pos, maxBytes, true);
    if (h == nullptr) return;
    if (h->kept == 0) ++kept_;
    h->kept = 1;
    std::memcpy(h->bytes, bytes, kBytes);
  }
  // Whether the headers that dictionary leaf `leaf` names were expected
  // already (ExpectLeaf).
  bool LeafExpected(int32_t leaf) const {
    return leaf >= 0 && static_cast<size_t>(leaf) < leaves_.size() && leaves_[static_cast<size_t>(leaf)];
  }
  // Expects headers at `pos` [n]: those of the lists that `leaf` names. A
  // table that cannot grow further takes no more.
  void ExpectLeaf(int32_t leaf, const int64_t* pos, size_t n, size_t maxBytes) {
    if (leaf < 0 || leaf >= kMaxTableSlots) return;
    try {
      if (static_cast<size_t>(leaf) >= leaves_.size()) leaves_.resize(static_cast<size_t>(leaf) + 1024, false);
      leaves_[static_cast<size_t>(leaf)] = true;
    } catch (const std::bad_alloc&) {
      return;
    }
    for (size_t i = 0; i < n; ++i)
      if (pos[i] >= 0 && Place(pos[i], maxBytes, false) == nullptr) return;
  }
  // Whether any header is expected that is not kept.
  bool Expecting() const { return count_ > kept_; }
  // Keeps the expected headers of page pno from the bytes [0, valid) that
  // begin with the page (they may go on into the next one).
  void Fill(int64_t pno, const unsigned char* page, size_t valid) {
    if (count_ == kept_ || pno < 0 || pno >= kMaxTableSlots) return;
    const auto key = static_cast<uint32_t>(pno + 1);
    for (size_t i = Home(key); slots_[i].page != 0; i = (i + 1) & mask_) {
      Head& h = slots_[i];
      if (h.page != key || h.kept != 0 || h.off + kBytes > valid) continue;
      std::memcpy(h.bytes, page + h.off, kBytes);
      h.kept = 1;
      ++kept_;
    }
  }
  // The headers in the page, also those that begin in the page before, are
  // no longer kept (they stay expected).
  void ForgetPage(int64_t pno) {
    if (kept_ == 0 || pno < 0 || pno >= kMaxTableSlots) return;
    Unkeep(pno, 0);
    if (pno > 0) Unkeep(pno - 1, kPageSize - kBytes + 1);
  }
  void ForgetPages(int64_t from, int64_t to) {
    if (kept_ == 0 || to <= from) return;
    for (int64_t p = from / kPageSize; p <= (to - 1) / kPageSize; ++p) ForgetPage(p);
  }
  // No header is kept any more; all stay expected.
  void ForgetAll() {
    for (size_t i = 0; kept_ > 0 && i < slots_.n; ++i) {
      if (slots_[i].kept == 0) continue;
      slots_[i].kept = 0;
      --kept_;
    }
  }
  void Clear() {
    slots_.Release();
    mask_ = 0;
    count_ = 0;
    kept_ = 0;
    leaves_.clear();
    leaves_.shrink_to_fit();
  }

 private:
  struct Head {
    uint32_t page;  // page number + 1; 0: a free entry
    uint16_t off;   // in the page
    uint16_t kept;  // 1: `bytes` hold the header; 0: it is only expected
    unsigned char bytes[kBytes];
    uint32_t unused;
  };
  static_assert(sizeof(Head) == 32, "two heads a line of memory");
  // Tables of kPopulateBytes and more are backed at once, as the pool's
  // slabs are: they are filled all over by a pass over many terms, and
  // taking each page's first touch as a fault of its own costs more.
  static constexpr size_t kPopulateBytes = size_t{256} << 10;
  struct Table {
    Head* at = nullptr;
    size_t n = 0;
    Table() = default;
    explicit Table(size_t entries) {
      const size_t bytes = entries * sizeof(Head);
      const int populate = bytes >= kPopulateBytes ? MAP_POPULATE : 0;
      void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | populate, -1, 0);
      if (m == MAP_FAILED) return;
      at = static_cast<Head*>(m);
      n = entries;
    }
    Table(Table&& o) noexcept : at(std::exchange(o.at, nullptr)), n(std::exchange(o.n, 0)) {}
    Table& operator=(Table&& o) noexcept {
      if (this != &o) {
        Release();
        at = std::exchange(o.at, nullptr);
        n = std::exchange(o.n, 0);
      }
      return *this;
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table() { Release(); }
    void Release() {
      if (at != nullptr) munmap(at, n * sizeof(Head));
      at = nullptr;
      n = 0;
    }
    Head& operator[](size_t i) const { return at[i]; }
  };

  size_t Home(uint32_t key) const { return static_cast<size_t>((uint64_t{key} * 0x9E3779B97F4A7C15ull) >> 40) & mask_; }

  // Unkeeps the headers of page pno from `off` on.
  void Unkeep(int64_t pno, size_t off) {
    const auto key = static_cast<uint32_t>(pno + 1);
    for (size_t i = Home(key); slots_[i].page != 0; i = (i + 1) & mask_) {
      Head& h = slots_[i];
      if (h.page != key || h.kept == 0 || h.off < off) continue;
      h.kept = 0;
      --kept_;
    }
  }
  const Head* Entry(int64_t pos) const {
    const auto key = static_cast<uint32_t>(pos / kPageSize + 1);
    const auto off = static_cast<uint16_t>(pos % kPageSize);
    for (size_t i = Home(key);; i = (i + 1) & mask_) {
      const Head& h = slots_[i];
      if (h.page == 0) return nullptr;
      if (h.page == key && h.off == off) return &h;
    }
  }
  // The entry of `pos`, made (not kept) when it is not there; null beyond
  // the tables' limit, and when the table is full: it then starts afresh
  // for a header to keep (`keep`), and takes no more expected ones.
  Head* Place(int64_t pos, size_t maxBytes, bool keep) {
    const int64_t pno = pos / kPageSize;
    const auto off = static_cast<size_t>(pos % kPageSize);
    if (pos < 0 || pno + 1 >= kMaxTableSlots) return nullptr;
    if (count_ > 0)
      if (const Head* h = Entry(pos)) return const_cast<Head*>(h);
    if ((count_ + 1) * 10 > slots_.n * 7 && !Grow(maxBytes, keep)) return nullptr;
    const auto key = static_cast<uint32_t>(pno + 1);
    size_t i = Home(key);
    while (slots_[i].page != 0) i = (i + 1) & mask_;
    Head& h = slots_[i];
    h.page = key;
    h.off = static_cast<uint16_t>(off);
    h.kept = 0;
    ++count_;
    return &h;
  }
  // Doubles the table (from 1024 entries); at `maxBytes` it empties it
  // instead when `afresh`, else gives up.
  bool Grow(size_t maxBytes, bool afresh) {
    const size_t n = slots_.n == 0 ? 1024 : 2 * slots_.n;
    if (n * sizeof(Head) > std::max<size_t>(maxBytes, 1024 * sizeof(Head))) {
      if (slots_.n == 0 || !afresh) return false;
      std::memset(slots_.at, 0, slots_.n * sizeof(Head));
      count_ = 0;
      kept_ = 0;
      leaves_.assign(leaves_.size(), false);
      return true;
    }
    Table fresh(n);
    if (fresh.at == nullptr) return false;  // not kept: read again next time
    Table old = std::move(slots_);
    slots_ = std::move(fresh);
    mask_ = n - 1;
    for (size_t k = 0; k < old.n; ++k) {
      const Head& h = old[k];
      if (h.page == 0) continue;
      size_t i = Home(h.page);
      while (slots_[i].page != 0) i = (i + 1) & mask_;
      slots_[i] = h;
    }
    return true;
  }

  Table slots_;
  size_t mask_ = 0;
  size_t count_ = 0;  // entries, expected or kept
  size_t kept_ = 0;
  std::vector<bool> leaves_;  // by leaf: its headers are expected
};

struct FileCache {
  dev_t dev = 0;
  ino_t ino = 0;
  uint64_t tag = 0;  // FileTag of the file
  int refs = 0;
  Group* group = nullptr;
  PageTable pages;
  // The page read last: reads come in runs on one page (a header, then its
  // postings), so one comparison often saves the look-up. Forgotten
  // whenever a page leaves `pages` or is replaced.
  int64_t lastPno = -1;
  Page* lastPage = nullptr;
  uint32_t lastValid = 0;
  BlockTable blocks;  // converted, by block number
  HeadTable heads;
  // Where the eviction's sweep stands in each table.
  size_t pageHand = 0;
  size_t blockHand = 0;
  // The file's size as this process's last commit left it, and the
  // generation that commit ended in: while that generation stands, nobody
  // has changed the file since, and a transaction needs no fstat to begin.
  int64_t committedSize = -1;
  uint64_t committedAt = ~uint64_t{0};
  // This process's commits of the file, and how many of the last ones in a
  // row found nobody else's change before them (see KeepCommitted).
  uint64_t commits = 0;
  uint64_t quietCommits = 0;
  // A shared writable mapping through which commits apply their changes: a
  // record's change touches a hundred places, and copying into the page
  // cache costs far less than a system call for each. Only touched while
  // the database's mutex is held and only below the file's current size.
  unsigned char* map = nullptr;
  size_t mapLen = 0;
  bool noMap = false;  // the file cannot be mapped, or grew with holes
};

void Unmap(FileCache& f) {
  if (f.map != nullptr) munmap(f.map, f.mapLen);
  f.map = nullptr;
  f.mapLen = 0;
}

// Mapped room beyond the end, so that a growing file is remapped seldom.
constexpr size_t kMapSlack = size_t{64} << 20;

bool MapFor(FileCache& f, int fd, int64_t size) {
  if (f.noMap || size <= 0) return false;
  if (f.map != nullptr && f.mapLen >= static_cast<size_t>(size)) return true;
  const size_t len = (static_cast<size_t>(size) + kMapSlack + kPageSize - 1) / kPageSize * kPageSize;
  if (f.map != nullptr) {
    // Grown in place or moved with its page tables: a fresh mapping would
    // fault again on every page the next commits change (thousands, once
    // for each growth of a catalogue's index).
    void* grown = mremap(f.map, f.mapLen, len, MREMAP_MAYMOVE);
    if (grown != MAP_FAILED) {
      f.map = static_cast<unsigned char*>(grown);
      f.mapLen = len;
      return true;
    }
  }
  Unmap(f);
  void* m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) {
    f.noMap = true;
    return false;
  }
  f.map = static_cast<unsigned char*>(m);
  f.mapLen = len;
  return true;
}

// The descriptor and errno of the last write or growth of a file that
// failed: what a commit that fails for it reports.
int g_failedFd = -1;
int g_failedError = 0;

void NoteFailedWrite(int fd, int error) {
  g_failedFd = fd;
  g_failedError = error;
}

// Grows a file to `size`. The blocks are allocated now, so that a later
// write through the mapping never meets a full disk (which a mapping can
// only report by a fatal signal); where that cannot be done the file is
// grown with a hole and no longer written through the mapping.
bool GrowFile(int fd, int64_t from, int64_t size, FileCache* f) {
  if (size <= from) return true;
  const int rc = posix_fallocate(fd, static_cast<off_t>(from), static_cast<off_t>(size - from));
  if (rc == 0) return true;
  if (rc == ENOSPC || rc == EFBIG) {
    NoteFailedWrite(fd, rc);
    return false;
  }
  if (f != nullptr) {
    f->noMap = true;
    Unmap(*f);
  }
  if (ftruncate(fd, static_cast<off_t>(size)) == 0) return true;
  NoteFailedWrite(fd, errno);
  return false;
}

struct Group {
  dev_t dev = 0;
  ino_t ino = 0;
  int refs = 0;
  SharedGen* gen = nullptr;          // null: the counters could not be mapped; nothing is cached
  int genFd = -1;                    // the counters' object, kept open with its mapping
  uint64_t label = ~uint64_t{0};     // generation the cached pages belong to
  std::vector<FileCache*> files;
  // The journal, opened at the first commit or recovery and kept: the
  // engine only ever empties it, never removes it, so the descriptor stays
  // the journal of these files.
  int journalFd = -1;
  // The path of the files without extension (as the first space to open
  // them named it), for completing a change that a process died in.
  std::string base;
  // `begin` when this process last failed to complete such a change (its
  // process was dead, but the files could not take it: a full disk), and
  // when that was: it tries again once the counters move, or after a pause.
  uint64_t healFailedAt = ~uint64_t{0};
  int64_t healFailedWhen = 0;
};

struct Entry {
  Group* group = nullptr;
  FileCache* file = nullptr;
  Txn* txn = nullptr;
  int txIndex = -1;
};

using Key = std::pair<dev_t, ino_t>;

// A look-up's header read takes this much of the file around the header
// when other headers there are expected (see HeadTable).
constexpr int64_t kHeadChunk = 2 * kPageSize;

struct Registry {
  std::vector<Entry> entries;  // by descriptor
  std::map<Key, std::unique_ptr<FileCache>> files;
  std::map<Key, std::unique_ptr<Group>> groups;
  size_t bytes = 0;
  size_t limit = kDefaultCacheBytes;
  // The file the eviction's sweep stands in (it goes round the files in
  // turn, so that no file's pages are favoured).
  Key hand{};
  // Where a look-up's header read puts the part of the file around it.
  unsigned char chunk[kHeadChunk];
};

// Made at the first use and never destroyed (used until the process ends).
// A plain pointer, not a function's static: every cached read and write
// asks for it, and a static's guard costs a call where this costs a test.
// The cache is used by one thread at a time, as the rest of the registry.
Registry* g_registry = nullptr;

inline Registry& Reg() {
  if (__builtin_expect(g_registry == nullptr, 0)) g_registry = new Registry();
  return *g_registry;
}

inline Entry* Find(int fd) {
  Registry& r = Reg();
  if (fd < 0 || static_cast<size_t>(fd) >= r.entries.size()) return nullptr;
  Entry& e = r.entries[static_cast<size_t>(fd)];
  return e.file != nullptr ? &e : nullptr;
}

bool Identify(int fd, Key& key) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  key = {st.st_dev, st.st_ino};
  return true;
}

constexpr size_t kBlockBytes = 2048;  // the dictionary's block size

// Drops a file's cached pages, blocks and headers; `asChanged` keeps the
// pages' slots, marked as changed elsewhere, and the headers expected (see
// ForgetGroup).
void ClearFile(FileCache& f, bool asChanged = false) {
  Registry& r = Reg();
  r.bytes -= std::min(r.bytes, f.pages.Count() * sizeof(Page) + f.blocks.Count() * kBlockBytes);
  f.lastPno = -1;
  f.blocks.Clear();
  if (asChanged) {
    f.pages.ForgetAll();
    f.heads.ForgetAll();
  } else {
    f.pages.Clear();
    f.heads.Clear();
  }
}

// Forgets the converted blocks that overlap bytes [from, to).
void DropBlocks(FileCache& f, int64_t from, int64_t to) {
  if (f.blocks.Count() == 0 || to <= from) return;
  Registry& r = Reg();
  for (int64_t b = from / static_cast<int64_t>(kBlockBytes); b <= (to - 1) / static_cast<int64_t>(kBlockBytes); ++b) {
    if (f.blocks.Drop(b + 1)) r.bytes -= std::min(r.bytes, kBlockBytes);
  }
}

void ClearGroup(Group& g) {
  for (FileCache* f : g.files) ClearFile(*f);
}

// Forgets all a group's pages and blocks after changes elsewhere that can no
// longer be told one by one (another writer's many turns, or a note that
// names everything): its pages are kept marked as changed elsewhere, so
// that a transaction takes their bytes from the mapping, as it would after
// a change it could tell, instead of reading every page again.
void ForgetGroup(Group& g) {
  for (FileCache* f : g.files) ClearFile(*f, true);
}

void ClearAll() {
  for (auto& kv : Reg().files) ClearFile(*kv.second);
}

// Makes room for `need` more bytes under the cap by evicting what is cold:
// the sweep goes round the pages and blocks of every file in turn, one
// circle of a file's tables a visit, lowering the use counts of those it
// passes and taking those at zero, until an eighth of the cap is free (so
// that it runs seldom). kHotUses + 1 rounds always suffice. Pointers to
// cached pages and blocks that a caller holds do not survive it.
void MakeRoom(size_t need) {
  Registry& r = Reg();
  if (r.bytes + need <= r.limit) return;
  const size_t free = std::max(r.limit / 8, need);
  const size_t goal = r.limit > free ? r.limit - free : 0;
  auto it = r.files.lower_bound(r.hand);
  for (size_t visits = 0; r.bytes > goal && visits <= (kHotUses + 1u) * r.files.size() + 1; ++visits) {
    if (it == r.files.end()) it = r.files.begin();
    if (it == r.files.end()) break;
    FileCache& f = *it->second;
    // The page read last is never taken: lastPage stays good.
    for (size_t n = f.pages.Slots(); n > 0 && f.pages.Count() > 0 && r.bytes > goal; --n)
      if (f.pages.SweepStep(f.pageHand, f.lastPno)) r.bytes -= std::min(r.bytes, sizeof(Page));
    for (size_t n = f.blocks.Slots(); n > 0 && f.blocks.Count() > 0 && r.bytes > goal; --n)
      if (f.blocks.SweepStep(f.blockHand)) r.bytes -= std::min(r.bytes, kBlockBytes);
    if (r.bytes > goal) ++it;
  }
  if (it != r.files.end()) r.hand = it->first;
  // Still over the cap: what is left are the pages read last (a tiny cap),
  // or the count is off; emptying everything sets either right.
  if (r.bytes > goal && r.bytes + need > r.limit) {
    ClearAll();
    r.bytes = 0;
  }
}

// The pages one change touches, collected for its note.
class NoteWriter {
 public:
  // Bytes [from, to) of a file; a file without a cache entry cannot be
  // named, so the note says "everything".
  void Add(const FileCache* f, int64_t from, int64_t to) {
    if (all_ || to <= from) return;
    if (f == nullptr || from < 0) {
      all_ = true;
      return;
    }
    for (int64_t p = from / kPageSize; p <= (to - 1) / kPageSize; ++p) {
      const uint64_t item = (f->tag << 48) | static_cast<uint64_t>(p);
      if (n_ > 0 && items_[n_ - 1] == item) continue;
      if (n_ == kNoteItems || static_cast<uint64_t>(p) > kNotePageMask) {
        all_ = true;
        return;
      }
      items_[n_++] = item;
    }
  }
  void SetAll() { all_ = true; }
  // Written by the changer, under the change lock, before `end` reaches
  // `generation`; a reader that meets it half-written sees kNoteWriting.
  void Publish(SharedGen* gen, uint64_t generation) const {
    ChangeNote* note = NoteOf(gen, generation);
    note->generation.store(kNoteWriting, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    note->count.store(all_ ? kNoteAll : n_, std::memory_order_relaxed);
    if (!all_)
      for (uint32_t i = 0; i < n_; ++i) note->items[i].store(items_[i], std::memory_order_relaxed);
    note->generation.store(generation, std::memory_order_release);
  }

 private:
  uint64_t items_[kNoteItems];
  uint32_t n_ = 0;
  bool all_ = false;
};

void ForgetPage(FileCache& f, int64_t pno) {
  if (f.pages.Forget(pno)) Reg().bytes -= std::min(Reg().bytes, sizeof(Page));
  f.heads.ForgetPage(pno);
  DropBlocks(f, pno * kPageSize, (pno + 1) * kPageSize);
}

// Forgets what the change that ended in `generation` touched; false when
// its note is gone (overwritten, never written) or names everything.
bool ForgetNoted(Group& g, uint64_t generation) {
  const ChangeNote* note = NoteOf(g.gen, generation);
  if (note->generation.load(std::memory_order_acquire) != generation) return false;
  const uint32_t count = note->count.load(std::memory_order_relaxed);
  if (count > kNoteItems) return false;
  uint64_t items[kNoteItems];
  for (uint32_t i = 0; i < count; ++i) items[i] = note->items[i].load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  // Rewritten for a later generation while it was read: not to be trusted.
  if (note->generation.load(std::memory_order_relaxed) != generation) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t tag = items[i] >> 48;
    const auto pno = static_cast<int64_t>(items[i] & kNotePageMask);
    for (FileCache* f : g.files)
      if (f->tag == tag) ForgetPage(*f, pno);
  }
  for (FileCache* f : g.files) f->lastPno = -1;
  return true;
}

// Brings a cache kept at g.label up to `generation` by forgetting only the
// pages the changes in between touched; false when that cannot be told.
bool CatchUp(Group& g, uint64_t generation) {
  if (g.label == ~uint64_t{0} || g.label > generation || generation - g.label > kNotes) return false;
  for (uint64_t x = g.label + 1; x <= generation; ++x)
    if (!ForgetNoted(g, x)) return false;
  return true;
}

int64_t PlainRead(int fd, int64_t pos, void* buf, size_t n) {
  if (fd < 0 || pos < 0) return -1;
  ++g_reads;
  return ::pread(fd, buf, n, static_cast<off_t>(pos));
}

bool PlainWrite(int fd, int64_t pos, const void* buf, size_t n) {
  if (fd < 0 || pos < 0) return false;
  if (utils::PWriteFully(fd, buf, n, static_cast<off_t>(pos))) return true;
  NoteFailedWrite(fd, errno);
  return false;
}

bool Heal(Group& g);

int64_t MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec);
}

int g_healRetrySeconds = kHealRetrySeconds;

// A change that a dead process left half-made and this process could not
// complete: the counters still stand where that failure left them.
bool HealFailed(const Group& g, uint64_t b) { return b == g.healFailedAt; }

// Whether to try completing a dead process's change now: not again at
// every read after a failure, which changed nothing that could make the
// next try succeed, but once the counters moved, or after a pause.
bool HealDue(const Group& g, uint64_t b) {
  return !HealFailed(g, b) || MonotonicSeconds() - g.healFailedWhen >= g_healRetrySeconds;
}

// Reads the counters of a group into `generation` (the changes applied so
// far). When they differ while no live process is changing the files, the
// process that was changing them died: its change is completed first, so
// that readers never stay on half of it. True when no change is in progress.
bool Settled(Group& g, uint64_t& generation) {
  uint64_t e = g.gen->end.load();
  uint64_t b = g.gen->begin.load();
  if (b != e && HealDue(g, b) && Heal(g)) {
    e = g.gen->end.load();
    b = g.gen->begin.load();
  }
  generation = e;
  if (b == e) return true;
  ++g_stats.met;
  return false;
}

// The generation under which cached pages of the group may be used; false
// while a writer is applying a change.
inline bool Usable(Group& g, uint64_t& generation) {
  if (g.gen == nullptr) return false;
  // The usual answer first: nothing changed since this process looked.
  const uint64_t e = g.gen->end.load();
  if (e == g.label && g.gen->begin.load() == e) {
    generation = e;
    return true;
  }
  if (!Settled(g, generation)) return false;
  if (g.label != generation) {
    if (!CatchUp(g, generation)) {
      if (g.label != ~uint64_t{0}) ++g_stats.cleared;
      ForgetGroup(g);
    }
    g.label = generation;
  }
  return true;
}

// Reads through the cache: whole pages are loaded once and kept while the
// group's generation stands. A page that another process changed since
// this one had it, wholly below `mappedBelow`, is read from the file's
// shared mapping instead, and not kept: a transaction passes the size its
// files had when it began (the database's mutex keeps anyone from cutting
// them meanwhile), and writers taking turns keep changing the same pages,
// which would cost a system call and a page's copy each time otherwise.
int64_t GroupRead(Entry& en, int fd, int64_t pos, void* buf, size_t n, int64_t mappedBelow = 0) {
  Registry& r = Reg();
  uint64_t generation = 0;
  if (pos < 0) return -1;
  if (!Usable(*en.group, generation)) {
    return PlainRead(fd, pos, buf, n);
  }
  auto* out = static_cast<unsigned char*>(buf);
  size_t done = 0;
  while (done < n) {
    const int64_t at = pos + static_cast<int64_t>(done);
    const int64_t pno = at / kPageSize;
    const size_t off = static_cast<size_t>(at % kPageSize);
    FileCache& fc = *en.file;
    Page* page;
    uint32_t valid = 0;
    std::unique_ptr<Page> fresh;
    if (pno == fc.lastPno) {
      page = fc.lastPage;
      valid = fc.lastValid;
    } else if ((page = fc.pages.Find(pno, valid)) == nullptr) {
      const bool mapped = (pno + 1) * kPageSize <= std::min<int64_t>(mappedBelow, static_cast<int64_t>(fc.mapLen));
      if (mapped && fc.pages.ChangedElsewhere(pno)) {
        const size_t take = std::min<size_t>(n - done, kPageSize - off);
        std::memcpy(out + done, fc.map + at, take);
        done += take;
        continue;
      }
      fresh = NewPage();
      const ssize_t got = ::pread(fd, fresh->data, kPageSize, static_cast<off_t>(pno * kPageSize));
      if (got < 0) return -1;
      if (got < kPageSize) std::memset(fresh->data + got, 0, static_cast<size_t>(kPageSize - got));
      ++g_pagesRead;
      ++g_reads;
      // A writer that started while the page was read may have torn it:
      // such a page is neither kept nor trusted.
      if (en.group->gen->begin.load() != generation) {
        const int64_t rest = PlainRead(fd, at, out + done, n - done);
        return rest < 0 ? -1 : static_cast<int64_t>(done) + rest;
      }
      if (got == 0) break;  // wholly past the end: nothing to keep
      valid = static_cast<uint32_t>(got);
      MakeRoom(sizeof(Page));
      page = fresh.get();
      if (fc.pages.Put(pno, fresh, valid, false)) r.bytes += sizeof(Page);
    }
    if (!fresh) {  // kept (or already there): remembered for the next read
      fc.lastPno = pno;
      fc.lastPage = page;
      fc.lastValid = valid;
    }
    if (off >= valid) break;  // end of file
    const size_t take = std::min<size_t>(n - done, valid - off);
    CopyBytes(out + done, page->data + off, take);
    done += take;
    if (off + take < kPageSize && valid < kPageSize) break;  // the file ends inside this page
  }
  return static_cast<int64_t>(done);
}

// A change made outside any transaction: other processes learn of it
// through the counters, this process's cache forgets the pages it touched.
template <typename Change>
bool DirectChange(Entry& en, int64_t from, int64_t to, Change change) {
  Group& g = *en.group;
  if (g.gen == nullptr) return change();
  const LockHold lock(g.gen, g.genFd, kChangeLockSeconds);
  if (!lock.mayChange()) return false;
  const uint64_t e0 = g.gen->end.load();
  const uint64_t b0 = g.gen->begin.fetch_add(1);
  const bool wasValid = b0 == e0 && g.label == e0;
  const bool ok = change();
  NoteWriter note;
  note.Add(en.file, from, to);
  if (!ok) note.SetAll();
  note.Publish(g.gen, b0 + 1);
  if (!wasValid) {
    ClearGroup(g);
  } else {
    DropBlocks(*en.file, from, to);
    en.file->heads.ForgetPages(from, to);
    for (int64_t p = from / kPageSize; p <= (to - 1) / kPageSize && to > from; ++p) {
      if (en.file->pages.Take(p)) {
        Reg().bytes -= std::min(Reg().bytes, sizeof(Page));
        en.file->lastPno = -1;
      }
    }
  }
  g.gen->end.store(b0 + 1);
  g.label = b0 + 1;
  return ok;
}

}  // namespace

// ---- transactions --------------------------------------------------------------------

namespace {

constexpr int kChunk = 64;  // granularity of the dirty mask
static_assert(kPageSize / kChunk == 64, "one 64-bit mask a page");

// A page of a transaction: its image, the bytes of it that exist in the
// file (or will), its changed 64-byte chunks, and the chunks its image
// holds. An image is whole, except for a page that another writer changed
// since this process last had it: writers taking turns change the same
// pages, so such an image starts empty and takes from the file's mapping
// only the chunks the transaction reads or changes.
struct TxPage {
  int64_t pno;
  Page* page;  // owned by the TxPages that holds the entry
  uint32_t valid;
  uint64_t dirty;
  uint64_t present;
};
constexpr uint64_t kWholePage = ~uint64_t{0};

// The chunks that bytes [from, to) of a page lie in (to > from).
inline uint64_t ChunkMask(size_t from, size_t to) {
  return (~uint64_t{0} >> (63 - (to - 1) / kChunk)) & (~uint64_t{0} << (from / kChunk));
}

// The pages of a file inside a transaction: a list in the order they came,
// and a small open-addressed index of it by page number. A record's change
// takes about a hundred pages and looks them up several times each; a node
// per page in a hash map cost an allocation and two dependent loads.
class TxPages {
 public:
  // The list and the index of a finished transaction serve the next one,
  // so that a record's change allocates neither.
  TxPages() {
    std::vector<Store>& spare = Spare();
    if (spare.empty()) return;
    list_ = std::move(spare.back().list);
    index_ = std::move(spare.back().index);
    spare.pop_back();
    std::fill(index_.begin(), index_.end(), kEmpty);
  }
  TxPages(TxPages&& other) noexcept
      : list_(std::move(other.list_)), index_(std::move(other.index_)), last_(other.last_) {
    other.list_.clear();
    other.index_.clear();
  }
  TxPages& operator=(TxPages&&) = delete;
  TxPages(const TxPages&) = delete;
  TxPages& operator=(const TxPages&) = delete;
  ~TxPages() {
    for (TxPage& p : list_) delete p.page;
    list_.clear();
    std::vector<Store>& spare = Spare();
    if (list_.capacity() == 0 || list_.capacity() > kSpareIndexSlots / 2 || index_.capacity() > kSpareIndexSlots ||
        spare.size() >= kSpareStores)
      return;
    try {
      spare.push_back(Store{std::move(list_), std::move(index_)});
    } catch (const std::bad_alloc&) {
      // not kept: the next transaction allocates its own
    }
  }

  TxPage* Find(int64_t pno) {
    if (last_ < list_.size() && list_[last_].pno == pno) return &list_[last_];
    if (index_.empty()) return nullptr;
    const size_t mask = index_.size() - 1;
    for (size_t h = Hash(pno) & mask;; h = (h + 1) & mask) {
      const uint32_t at = index_[h];
      if (at == kEmpty) return nullptr;
      if (list_[at].pno == pno) {
        last_ = at;
        return &list_[at];
      }
    }
  }
  bool Has(int64_t pno) { return Find(pno) != nullptr; }
  // Takes a page not held yet; the entry stays good until the next Add.
  TxPage* Add(int64_t pno, std::unique_ptr<Page> page, uint32_t valid) {
    // Room first, before the page is released: a failure leaves it with the caller.
    if (list_.size() == list_.capacity()) list_.reserve(std::max<size_t>(64, list_.capacity() * 2));
    if ((list_.size() + 1) * 2 > index_.size()) Rehash(std::max<size_t>(64, index_.size() * 2));
    list_.push_back(TxPage{pno, page.release(), valid, 0, kWholePage});
    last_ = list_.size() - 1;
    Place(static_cast<uint32_t>(last_));
    return &list_[last_];
  }
  std::vector<TxPage>& entries() { return list_; }
  const std::vector<TxPage>& entries() const { return list_; }
  // Puts the entries in page order; the index is not used afterwards.
  void SortForCommit() {
    std::sort(list_.begin(), list_.end(), [](const TxPage& a, const TxPage& b) { return a.pno < b.pno; });
    index_.clear();
    last_ = SIZE_MAX;
  }

 private:
  static constexpr uint32_t kEmpty = ~uint32_t{0};
  struct Store {
    std::vector<TxPage> list;
    std::vector<uint32_t> index;
  };
  // A transaction has a few files; the room of a change of thousands of
  // pages (a bulk change) is given back rather than kept for small ones.
  static constexpr size_t kSpareStores = 16;
  static constexpr size_t kSpareIndexSlots = 4096;
  static std::vector<Store>& Spare() {
    static auto* spare = new std::vector<Store>();  // never destroyed: used until the process ends
    return *spare;
  }
  static size_t Hash(int64_t pno) { return static_cast<size_t>((static_cast<uint64_t>(pno) * 0x9E3779B97F4A7C15ull) >> 32); }
  void Place(uint32_t at) {
    const size_t mask = index_.size() - 1;
    size_t h = Hash(list_[at].pno) & mask;
    while (index_[h] != kEmpty) h = (h + 1) & mask;
    index_[h] = at;
  }
  void Rehash(size_t slots) {
    index_.assign(slots, kEmpty);
    for (uint32_t i = 0; i < list_.size(); ++i) Place(i);
  }

  std::vector<TxPage> list_;
  std::vector<uint32_t> index_;
  size_t last_ = SIZE_MAX;
};

struct TxFile {
  int fd = -1;
  std::string suffix;
  int64_t diskSize = 0;
  int64_t size = 0;
  TxPages pages;
};

// A run of changed bytes, in the journal buffer, to write to a file.
struct Span {
  int file;
  int64_t offset;
  size_t at;  // where its bytes stand in the journal
  size_t len;
};

constexpr char kJournalMagic[8] = {'K', 'V', 'R', 'I', 'J', 'N', '0', '1'};
constexpr size_t kJournalHeader = 32;

// A fast 64-bit checksum over the journal body: it only has to tell a
// complete journal from one cut short by a killed process.
uint64_t Checksum(const unsigned char* p, size_t n) {
  // Four independent lanes keep the multiplier busy: a record's journal is
  // tens of kilobytes.
  uint64_t h[4] = {0x9E3779B97F4A7C15ull ^ n, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, 0x27D4EB2F165667C5ull};
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    for (int k = 0; k < 4; ++k) {
      uint64_t w;
      std::memcpy(&w, p + i + 8 * k, 8);
      h[k] = (h[k] ^ w) * 0xFF51AFD7ED558CCDull;
      h[k] ^= h[k] >> 32;
    }
  }
  uint64_t r = h[0] ^ (h[1] * 0x9E3779B97F4A7C15ull) ^ (h[2] * 0xC4CEB9FE1A85EC53ull) ^ (h[3] * 0xFF51AFD7ED558CCDull);
  for (; i < n; ++i) r = (r ^ p[i]) * 0xC4CEB9FE1A85EC53ull;
  r ^= r >> 29;
  return r;
}

template <typename T>
bool Get(const std::vector<unsigned char>& in, size_t& at, T& value) {
  if (in.size() - at < sizeof value || at > in.size()) return false;
  std::memcpy(&value, in.data() + at, sizeof value);
  at += sizeof value;
  return true;
}

}  // namespace

class Txn {
 public:
  std::string base;
  Group* group = nullptr;
  std::vector<TxFile> files;
};

namespace {

// An entry in a transaction names its file there.
TxFile& FileOf(Entry& en) {
  KAVRO_ASSERT(en.txn != nullptr && en.txIndex >= 0 && static_cast<size_t>(en.txIndex) < en.txn->files.size());
  return en.txn->files[static_cast<size_t>(en.txIndex)];
}

// The last chunk of the run of set bits of `mask` that starts at bit `from`.
inline int RunEnd(uint64_t mask, int from) {
  const uint64_t rest = ~(mask >> from);  // set from the run's end on
  return from + (rest == 0 ? 64 : __builtin_ctzll(rest)) - 1;
}

void BuildJournal(Txn& txn, std::vector<unsigned char>& out, size_t& length, std::vector<Span>& spans) {
  spans.clear();
  constexpr size_t kSpanHead = 2 * sizeof(uint32_t) + sizeof(int64_t);
  // The journal's size is bounded before anything is copied, so that it is
  // built in one buffer, grown (and zeroed) only when a commit is larger
  // than every one before it: a span of a page covers its changed chunks
  // from the first to the last, and each run of them has a record.
  size_t bound = kJournalHeader;
  for (TxFile& f : txn.files) {
    bound += sizeof(uint16_t) + f.suffix.size() + sizeof(int64_t);
    f.pages.SortForCommit();
    for (const TxPage& p : f.pages.entries()) {
      if (p.dirty == 0) continue;
      const int first = __builtin_ctzll(p.dirty), last = 63 - __builtin_clzll(p.dirty);
      bound += static_cast<size_t>(last - first + 1) * (kChunk + kSpanHead);
    }
  }
  if (out.size() < bound) out.resize(bound);
  unsigned char* const o = out.data();
  size_t w = kJournalHeader;
  auto put = [&](const void* v, size_t n) {
    CopyBytes(o + w, v, n);
    w += n;
  };
  auto putField = [&](const auto& v) {
    std::memcpy(o + w, &v, sizeof v);
    w += sizeof v;
  };
  for (const TxFile& f : txn.files) {
    const auto len = static_cast<uint16_t>(f.suffix.size());
    const int64_t grows = f.size > f.diskSize ? f.size : -1;
    putField(len);
    put(f.suffix.data(), f.suffix.size());
    putField(grows);
  }
  size_t open = SIZE_MAX;  // the span record still growing, by its place in `spans`
  for (size_t i = 0; i < txn.files.size(); ++i) {
    open = SIZE_MAX;
    // Pages in file order, so that neighbouring changes make one span.
    for (const TxPage& p : txn.files[i].pages.entries()) {
      if (p.dirty == 0) {
        open = SIZE_MAX;
        continue;
      }
      if (open != SIZE_MAX && spans[open].offset + static_cast<int64_t>(spans[open].len) != p.pno * kPageSize)
        open = SIZE_MAX;
      // Runs of dirty chunks; two runs with at most one clean chunk between
      // them are one span.
      uint64_t mask = p.dirty;
      while (mask != 0) {
        const int first = __builtin_ctzll(mask);
        int last = RunEnd(mask, first);
        while (last + 2 < 64 && ((mask >> (last + 2)) & 1)) last = RunEnd(mask, last + 2);
        mask = last >= 63 ? 0 : mask & ~((uint64_t{2} << last) - 1);
        const size_t from = static_cast<size_t>(first) * kChunk;
        const size_t to = std::min<size_t>(static_cast<size_t>(last + 1) * kChunk, p.valid);
        if (to <= from) continue;
        const int64_t offset = p.pno * kPageSize + static_cast<int64_t>(from);
        if (open != SIZE_MAX && spans[open].offset + static_cast<int64_t>(spans[open].len) == offset) {
          put(p.page->data + from, to - from);
          spans[open].len += to - from;
        } else {
          // A record: file, length (patched while the span grows), offset.
          const auto file = static_cast<uint32_t>(i);
          const uint32_t zero = 0;
          putField(file);
          putField(zero);
          putField(offset);
          spans.push_back(Span{static_cast<int>(i), offset, w, to - from});
          put(p.page->data + from, to - from);
          open = spans.size() - 1;
        }
        // A span stays open into the next page only when it reaches this
        // page's end.
        if (to != static_cast<size_t>(kPageSize)) open = SIZE_MAX;
      }
    }
  }
  KAVRO_ASSERT(w <= bound);
  length = w;
  for (const Span& sp : spans) {
    const uint32_t len = static_cast<uint32_t>(sp.len);
    std::memcpy(o + sp.at - kSpanHead + sizeof(uint32_t), &len, sizeof len);
  }
  size_t at = 0;
  std::memcpy(o + at, kJournalMagic, sizeof kJournalMagic);
  at += sizeof kJournalMagic;
  const uint64_t bodyLen = length - kJournalHeader;
  const uint64_t sum = Checksum(o + kJournalHeader, length - kJournalHeader);
  const uint32_t nfiles = static_cast<uint32_t>(txn.files.size());
  const uint32_t nspans = static_cast<uint32_t>(spans.size());
  std::memcpy(o + at, &bodyLen, sizeof bodyLen);
  at += sizeof bodyLen;
  std::memcpy(o + at, &sum, sizeof sum);
  at += sizeof sum;
  std::memcpy(o + at, &nfiles, sizeof nfiles);
  at += sizeof nfiles;
  std::memcpy(o + at, &nspans, sizeof nspans);
}

// The chunks of bytes [from, to) of a partial image, taken from the file's
// mapping where the image lacks them. A partial image exists only for a
// page wholly inside the mapping and the file's size at the transaction's
// beginning, which the database's mutex holds still.
inline void Fill(TxPage& p, const FileCache& fc, size_t from, size_t to) {
  if (p.present == kWholePage || to <= from) return;
  const uint64_t want = ChunkMask(from, to);
  uint64_t missing = want & ~p.present;
  while (missing != 0) {
    const int c = __builtin_ctzll(missing);
    int e = c;
    while (e + 1 < 64 && ((missing >> (e + 1)) & 1)) ++e;
    std::memcpy(p.page->data + c * kChunk, fc.map + p.pno * kPageSize + c * kChunk, static_cast<size_t>(e - c + 1) * kChunk);
    missing &= e >= 63 ? 0 : ~uint64_t{0} << (e + 1);
  }
  p.present |= want;
}

int64_t TxRead(Entry& en, int fd, int64_t pos, void* buf, size_t n) {
  TxFile& f = FileOf(en);
  KAVRO_ASSERT(f.fd == fd);
  if (pos < 0) return -1;
  const int64_t end = std::min<int64_t>(pos + static_cast<int64_t>(n), f.size);
  auto* out = static_cast<unsigned char*>(buf);
  int64_t at = pos;
  while (at < end) {
    const int64_t pno = at / kPageSize;
    const size_t off = static_cast<size_t>(at % kPageSize);
    const size_t take = static_cast<size_t>(std::min<int64_t>(end - at, kPageSize - static_cast<int64_t>(off)));
    if (TxPage* mine = f.pages.Find(pno)) {
      Fill(*mine, *en.file, off, off + take);
      CopyBytes(out + (at - pos), mine->page->data + off, take);
    } else {
      const int64_t got = GroupRead(en, fd, at, out + (at - pos), take, f.diskSize);
      if (got < 0) return -1;
      // Bytes between the end on disk and the size the transaction gave the
      // file read as zeros, as they will be.
      if (static_cast<size_t>(got) < take) std::memset(out + (at - pos) + got, 0, take - static_cast<size_t>(got));
    }
    at += static_cast<int64_t>(take);
  }
  return at > pos ? at - pos : 0;
}

// The transaction's image of a page: taken out of the cache when it is
// there (a dropped transaction leaves the page to be read again), else read,
// or begun empty (see TxPage). The entry stays good until the transaction
// takes its next page.
TxPage* TxPageFor(Entry& en, int fd, int64_t pno) {
  TxFile& f = FileOf(en);
  if (TxPage* mine = f.pages.Find(pno)) return mine;
  FileCache& fc = *en.file;
  uint64_t generation = 0;
  uint32_t valid = 0;
  std::unique_ptr<Page> page;
  bool fromCache = false;
  // Usable first: catching up with changes made elsewhere may drop the page.
  const bool usable = Usable(*en.group, generation);
  if (usable && fc.pages.Find(pno, valid) != nullptr) {
    page = fc.pages.Take(pno);
    fromCache = true;
  } else if (usable && fc.pages.ChangedElsewhere(pno) &&
             (pno + 1) * kPageSize <= std::min<int64_t>(f.diskSize, static_cast<int64_t>(fc.mapLen))) {
    TxPage* fresh = f.pages.Add(pno, NewPage(), kPageSize);
    fresh->present = 0;
    ++g_stats.partial;
    return fresh;
  } else {
    page = NewPage();
    std::memset(page->data, 0, kPageSize);
    const int64_t got = GroupRead(en, fd, pno * kPageSize, page->data, kPageSize, f.diskSize);
    if (got < 0) return nullptr;
    valid = static_cast<uint32_t>(got);
    // GroupRead may have cached its own copy: the transaction's is the one
    // that counts from now on.
    fromCache = fc.pages.Take(pno) != nullptr;
  }
  if (fromCache) {
    fc.lastPno = -1;
    Reg().bytes -= std::min(Reg().bytes, sizeof(Page));
  }
  return f.pages.Add(pno, std::move(page), valid);
}

// The bytes [off, off + take) of page pno as the transaction's image holds
// them, ready to be changed in place: marked changed, the chunks they cover
// only in part completed first. Null when the page cannot be had.
unsigned char* TxBytes(Entry& en, TxFile& f, int fd, int64_t pno, size_t off, size_t take) {
  TxPage* page = TxPageFor(en, fd, pno);
  if (page == nullptr) return nullptr;
  const uint64_t touched = ChunkMask(off, off + take);
  if (page->present != kWholePage) {
    // The chunks the change covers only in part keep their other bytes.
    if (off % kChunk != 0 || take < static_cast<size_t>(kChunk)) Fill(*page, *en.file, off, off + 1);
    if ((off + take) % kChunk != 0) Fill(*page, *en.file, off + take - 1, off + take);
    page->present |= touched;
  }
  page->dirty |= touched;
  page->valid = std::max<uint32_t>(page->valid, static_cast<uint32_t>(off + take));
  f.size = std::max(f.size, pno * kPageSize + static_cast<int64_t>(off + take));
  return page->page->data + off;
}

bool TxWrite(Entry& en, int fd, int64_t pos, const void* buf, size_t n) {
  if (pos < 0) return false;
  TxFile& f = FileOf(en);
  KAVRO_ASSERT(f.fd == fd);
  DropBlocks(*en.file, pos, pos + static_cast<int64_t>(n));
  const auto* in = static_cast<const unsigned char*>(buf);
  const int64_t end = pos + static_cast<int64_t>(n);
  for (int64_t at = pos; at < end;) {
    const int64_t pno = at / kPageSize;
    const size_t off = static_cast<size_t>(at % kPageSize);
    const size_t take = static_cast<size_t>(std::min<int64_t>(end - at, kPageSize - static_cast<int64_t>(off)));
    unsigned char* to = TxBytes(en, f, fd, pno, off, take);
    if (to == nullptr) return false;
    CopyBytes(to, in + (at - pos), take);
    at += static_cast<int64_t>(take);
  }
  return true;
}

// Builds the journal of a transaction in one buffer: the header, the files
// with the sizes they grow to, and one span per run of neighbouring changed
// pages (the untouched bytes between two changes of a page are written as
// they stand: nobody else writes while the mutex is held). `spans` point
// into the buffer, from which the files are written too.
void BuildJournal(Txn& txn, std::vector<unsigned char>& out, size_t& length, std::vector<Span>& spans);

bool DecodeJournal(const std::vector<unsigned char>& all, std::vector<std::string>& suffixes,
                   std::vector<int64_t>& sizes, std::vector<Span>& spans) {
  if (all.size() < kJournalHeader || std::memcmp(all.data(), kJournalMagic, sizeof kJournalMagic) != 0) return false;
  size_t at = sizeof kJournalMagic;
  uint64_t bodyLen = 0, sum = 0;
  uint32_t nfiles = 0, nspans = 0;
  if (!Get(all, at, bodyLen) || !Get(all, at, sum) || !Get(all, at, nfiles) || !Get(all, at, nspans)) return false;
  if (bodyLen > all.size() - kJournalHeader) return false;
  if (Checksum(all.data() + kJournalHeader, static_cast<size_t>(bodyLen)) != sum) return false;
  const size_t end = kJournalHeader + static_cast<size_t>(bodyLen);
  at = kJournalHeader;
  for (uint32_t i = 0; i < nfiles; ++i) {
    uint16_t len = 0;
    int64_t size = 0;
    if (!Get(all, at, len) || end - at < len) return false;
    suffixes.emplace_back(reinterpret_cast<const char*>(all.data() + at), len);
    at += len;
    if (!Get(all, at, size)) return false;
    sizes.push_back(size);
  }
  for (uint32_t i = 0; i < nspans; ++i) {
    uint32_t file = 0, len = 0;
    int64_t offset = 0;
    if (!Get(all, at, file) || !Get(all, at, len) || !Get(all, at, offset)) return false;
    if (file >= nfiles || at > end || end - at < len || offset < 0) return false;
    spans.push_back(Span{static_cast<int>(file), offset, at, len});
    at += len;
  }
  return true;
}

// Names stay inside the database's folder: a suffix is a plain extension.
bool SafeSuffix(const std::string& s) {
  return !s.empty() && s.size() < 16 && s[0] == '.' && s.find('/') == std::string::npos;
}

// Grows the files that a change makes longer (`sizes`, -1: not grown)
// before any byte of it is written, all or none: when one cannot grow (a
// full disk), those grown already are cut back, so that the files stay
// exactly as they were. `known` holds the files' sizes when the caller
// knows them (-1: ask), and their sizes afterwards.
bool GrowFiles(const std::vector<int>& fds, const std::vector<FileCache*>& caches, const std::vector<int64_t>& sizes,
               std::vector<int64_t>& known) {
  for (size_t i = 0; i < fds.size(); ++i) {
    if (known[i] >= 0) continue;
    struct stat st {};
    if (fstat(fds[i], &st) != 0) return false;
    known[i] = st.st_size;
  }
  for (size_t i = 0; i < fds.size(); ++i) {
    if (sizes[i] <= known[i] || GrowFile(fds[i], known[i], sizes[i], caches[i])) continue;
    // Cutting back needs no room; a file the failed growth left longer
    // (the system's fallback writes zeros) goes back too. A file left as it
    // was is not touched, not even its times.
    for (size_t j = 0; j <= i; ++j) {
      struct stat st {};
      if (sizes[j] > known[j] && fstat(fds[j], &st) == 0 && st.st_size != known[j])
        (void)!ftruncate(fds[j], static_cast<off_t>(known[j]));
    }
    return false;
  }
  for (size_t i = 0; i < fds.size(); ++i) known[i] = std::max(known[i], sizes[i]);
  return true;
}

// Writes spans (bytes in `journal`) into files that GrowFiles made long
// enough (`sizes` their sizes now), through the files' mappings where
// `caches` has them (a null entry: plain writes). False when a write
// failed: the files then hold part of the change.
bool WriteSpans(const std::vector<int>& fds, const std::vector<FileCache*>& caches, const std::vector<int64_t>& sizes,
                const std::vector<unsigned char>& journal, const std::vector<Span>& spans) {
  bool ok = true;
  std::vector<bool> mapped(fds.size(), false);
  for (size_t i = 0; i < fds.size(); ++i) mapped[i] = caches[i] != nullptr && MapFor(*caches[i], fds[i], sizes[i]);
  for (const Span& s : spans) {
    const size_t i = static_cast<size_t>(s.file);
    if (mapped[i] && s.offset + static_cast<int64_t>(s.len) <= sizes[i]) {
      std::memcpy(caches[i]->map + s.offset, journal.data() + s.at, s.len);
      continue;
    }
    if (!PlainWrite(fds[i], s.offset, journal.data() + s.at, s.len)) ok = false;
  }
  return ok;
}

int OpenJournal(const std::string& base, bool create, int modeFrom) {
  const std::string path = base + kExtJournal;
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
  if (create) flags |= O_CREAT;
  const int fd = ::open(path.c_str(), flags, 0664);
  if (fd >= 0 && create && modeFrom >= 0) {
    // The journal is shared like the files it completes.
    struct stat st {}, own {};
    if (fstat(modeFrom, &st) == 0 && fstat(fd, &own) == 0 && own.st_size == 0 && own.st_uid == geteuid())
      (void)fchmod(fd, st.st_mode & 0777);
  }
  return fd;
}

bool ClearJournal(int jfd) {
  static const unsigned char zeros[kJournalHeader] = {};
  return PlainWrite(jfd, 0, zeros, sizeof zeros);
}

void EndTxn(Txn* txn) {
  for (const TxFile& f : txn->files)
    if (Entry* en = Find(f.fd)) {
      KAVRO_ASSERT(en->txn == txn);
      en->txn = nullptr;
      en->txIndex = -1;
    }
  delete txn;
}

bool KeyOf(const std::string& path, Key& key) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  key = {st.st_dev, st.st_ino};
  return true;
}

// The counters of the files with identity `key`: those of this process's
// group of them, else mapped for the call.
class CallCounters {
 public:
  explicit CallCounters(const Key* key) {
    if (key == nullptr) return;
    auto it = Reg().groups.find(*key);
    if (it != Reg().groups.end()) {
      group_ = it->second.get();
      gen_ = group_->gen;
      fd_ = group_->genFd;
      return;
    }
    gen_ = MapGen(key->first, key->second, fd_);
    own_ = gen_ != nullptr;
  }
  ~CallCounters() {
    if (!own_) return;
    munmap(gen_, kGenObjectSize);
    close(fd_);
  }
  CallCounters(const CallCounters&) = delete;
  CallCounters& operator=(const CallCounters&) = delete;
  SharedGen* get() const { return gen_; }
  int fd() const { return fd_; }
  Group* group() const { return group_; }

 private:
  Group* group_ = nullptr;
  SharedGen* gen_ = nullptr;
  int fd_ = -1;
  bool own_ = false;
};

// The journal of the files at base, opened for writing: the group's
// descriptor (opened at the first need and kept), or one for the call.
class JournalFile {
 public:
  JournalFile(Group* g, const std::string& base) {
    if (g != nullptr && g->journalFd >= 0) {
      fd_ = g->journalFd;
      return;
    }
    fd_ = OpenJournal(base, false, -1);
    if (fd_ < 0) {
      missing_ = errno == ENOENT;
      return;
    }
    if (g != nullptr)
      g->journalFd = fd_;
    else
      own_ = true;
  }
  ~JournalFile() {
    if (own_) close(fd_);
  }
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;
  // -1: there is no journal, or it cannot be opened for writing.
  int fd() const { return fd_; }
  // False when a journal exists that cannot be opened for writing.
  bool ok() const { return fd_ >= 0 || missing_; }

 private:
  int fd_ = -1;
  bool own_ = false;
  bool missing_ = false;
};

// Whether the journal holds a change (one cut short included: its checksum
// tells later). False on a read error.
bool ReadMagic(int jfd, bool& holds) {
  unsigned char magic[sizeof kJournalMagic];
  const ssize_t got = ::pread(jfd, magic, sizeof magic, 0);
  if (got < 0) return false;
  holds = got == static_cast<ssize_t>(sizeof magic) && std::memcmp(magic, kJournalMagic, sizeof magic) == 0;
  return true;
}

bool JournalPending(const std::string& base) {
  const int jfd = ::open((base + kExtJournal).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (jfd < 0) return false;
  bool holds = false;
  const bool read = ReadMagic(jfd, holds);
  close(jfd);
  return !read || holds;
}

// Completes what a dead process left at base: replays a complete journal
// (`jfd`, -1 for none) into the files and empties it, and brings `end` up
// to `begin`; a journal cut short is emptied (its change never reached the
// files). The caller holds the change lock, so nobody else is changing the
// files. `changed` tells whether anything was left to complete.
bool Complete(const std::string& base, int jfd, SharedGen* gen, bool& changed) {
  changed = false;
  bool holds = false;
  if (jfd >= 0 && !ReadMagic(jfd, holds)) return false;
  bool ok = true;
  if (holds) {
    struct stat st {};
    std::vector<unsigned char> all;
    ok = fstat(jfd, &st) == 0;
    try {
      if (ok) {
        all.resize(static_cast<size_t>(st.st_size));
        ok = ::pread(jfd, all.data(), all.size(), 0) == static_cast<ssize_t>(all.size());
      }
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    if (!ok) return false;
    std::vector<std::string> suffixes;
    std::vector<int64_t> sizes;
    std::vector<Span> spans;
    if (!DecodeJournal(all, suffixes, sizes, spans)) {
      if (!ClearJournal(jfd)) return false;
    } else {
      std::vector<int> fds;
      for (const std::string& s : suffixes) {
        const int fd = SafeSuffix(s) ? ::open((base + s).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW) : -1;
        if (fd < 0) ok = false;
        fds.push_back(fd);
      }
      // The files grow first: when they cannot (a full disk), nothing is
      // written and the counters stay as they stand.
      const std::vector<FileCache*> plain(fds.size(), nullptr);
      std::vector<int64_t> known(fds.size(), -1);
      if (ok) ok = GrowFiles(fds, plain, sizes, known);
      if (ok) {
        // Every process must forget what it cached of these files.
        const uint64_t b0 = gen != nullptr ? gen->begin.fetch_add(1) : 0;
        ok = WriteSpans(fds, plain, known, all, spans);
        if (ok && gen != nullptr) gen->end.store(b0 + 1);
        if (ok) ok = ClearJournal(jfd);
        changed = true;
      }
      for (int fd : fds)
        if (fd >= 0) close(fd);
      if (!ok) return false;  // the counters stay apart: the change is still half-made
    }
  }
  if (gen != nullptr && gen->begin.load() != gen->end.load()) {
    // A change without a journal (or its journal emptied) was cut short:
    // what the files hold stands, under a new generation.
    const uint64_t b0 = gen->begin.fetch_add(1);
    gen->end.store(b0 + 1);
    changed = true;
  }
  return true;
}

// Completes a change that a process died in, for a reader of the group; see
// Settled. False when a live process is changing the files, or the change
// cannot be completed from here (no change lock, no write access).
bool Heal(Group& g) {
  if (g.gen == nullptr || g.base.empty()) return false;
  const LockHold lock(g.gen, g.genFd, 0);
  if (!lock.held()) return false;
  const JournalFile journal(&g, g.base);
  bool changed = false;
  if (!journal.ok() || !Complete(g.base, journal.fd(), g.gen, changed)) {
    g.healFailedAt = g.gen->begin.load();
    g.healFailedWhen = MonotonicSeconds();
    ++g_stats.failed;
    return false;
  }
  if (changed) ++g_stats.completed;
  return true;
}

}  // namespace

// ---- public --------------------------------------------------------------------------

void Attach(const std::string& base, int groupFd, const std::vector<int>& fds) {
  Registry& r = Reg();
  Key gk;
  if (!Identify(groupFd, gk)) return;
  try {
    auto& gslot = r.groups[gk];
    const bool first = !gslot;
    if (first) {
      gslot = std::make_unique<Group>();
      gslot->dev = gk.first;
      gslot->ino = gk.second;
      gslot->gen = MapGen(gk.first, gk.second, gslot->genFd);
      gslot->base = base;
    }
    Group* g = gslot.get();
    // A change that a process died in is completed before anything is read:
    // the counters stand apart, or (when they were lost: the machine
    // restarted, or they were cleaned up) a complete journal tells of it.
    if (g->gen != nullptr && (g->gen->begin.load() != g->gen->end.load() || (first && JournalPending(base))))
      Heal(*g);
    for (int fd : fds) {
      Key fk;
      if (fd < 0 || Find(fd) != nullptr || !Identify(fd, fk)) continue;
      auto& fslot = r.files[fk];
      if (!fslot) {
        fslot = std::make_unique<FileCache>();
        fslot->dev = fk.first;
        fslot->ino = fk.second;
        fslot->tag = FileTag(fk.first, fk.second);
        fslot->group = g;
        g->files.push_back(fslot.get());
      }
      if (static_cast<size_t>(fd) >= r.entries.size()) r.entries.resize(static_cast<size_t>(fd) + 16);
      r.entries[static_cast<size_t>(fd)] = Entry{fslot->group, fslot.get(), nullptr, -1};
      ++fslot->refs;
      ++fslot->group->refs;
    }
  } catch (const std::bad_alloc&) {
    // Unregistered descriptors are read and written plainly: still correct.
  }
}

void Detach(int fd) {
  Entry* en = Find(fd);
  if (en == nullptr) return;
  Registry& r = Reg();
  FileCache* f = en->file;
  Group* g = en->group;
  *en = Entry{};
  if (f->dev == g->dev && f->ino == g->ino) {
    // A removed main posting file is never opened again: its counters go
    // with it (the descriptor still open keeps its identity from being
    // reused meanwhile; processes that hold the file keep their mapping).
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_nlink == 0) DropCounters(g->dev, g->ino);
  }
  if (--f->refs == 0) {
    ClearFile(*f);
    Unmap(*f);
    g->files.erase(std::remove(g->files.begin(), g->files.end(), f), g->files.end());
    r.files.erase(Key{f->dev, f->ino});
  }
  if (--g->refs == 0) {
    if (g->gen != nullptr) munmap(g->gen, kGenObjectSize);
    if (g->genFd >= 0) close(g->genFd);
    if (g->journalFd >= 0) close(g->journalFd);
    r.groups.erase(Key{g->dev, g->ino});
  }
}

namespace {

// Bytes [off, off + n) of page pno of a usable cache, when it holds the page
// (remembered as the page read last); null otherwise.
inline const unsigned char* CachedAtHand(FileCache& fc, int64_t pno, size_t off, size_t n) {
  if (pno == fc.lastPno) return off + n <= fc.lastValid ? fc.lastPage->data + off : nullptr;
  uint32_t valid = 0;
  Page* page = fc.pages.Find(pno, valid);
  if (page == nullptr) return nullptr;
  fc.lastPno = pno;
  fc.lastPage = page;
  fc.lastValid = valid;
  return off + n <= valid ? page->data + off : nullptr;
}

// The usual read of a writer or a look-up: a header, a slot or an item of a
// page it has at hand (the transaction's own, or a cached one). Its bytes
// are answered straight from the page, without the general path's steps;
// null sends the read that way (another page, a miss, the file's end).
inline const unsigned char* AtHand(Entry& en, int64_t pos, size_t n) {
  if (pos < 0) return nullptr;
  const int64_t pno = pos / kPageSize;
  const auto off = static_cast<size_t>(pos % kPageSize);
  if (off + n > static_cast<size_t>(kPageSize)) return nullptr;
  if (en.txn != nullptr) {
    // The transaction's image of the page, when it has one, is the page.
    if (TxPage* mine = FileOf(en).pages.Find(pno)) {
      if (off + n > mine->valid) return nullptr;
      Fill(*mine, *en.file, off, off + n);
      return mine->page->data + off;
    }
  }
  uint64_t generation = 0;
  if (!Usable(*en.group, generation)) return nullptr;
  return CachedAtHand(*en.file, pno, off, n);
}

}  // namespace

int64_t CachedRead(int fd, int64_t pos, void* buf, size_t n) {
  Entry* en = Find(fd);
  if (en == nullptr) return PlainRead(fd, pos, buf, n);
  if (const unsigned char* at = AtHand(*en, pos, n)) {
    CopyBytes(buf, at, n);
    return static_cast<int64_t>(n);
  }
  if (en->txn != nullptr) return TxRead(*en, fd, pos, buf, n);
  return GroupRead(*en, fd, pos, buf, n);
}

bool CachedHeadRead(int fd, int64_t pos, void* buf, size_t n) {
  Entry* en = Find(fd);
  const auto off = static_cast<size_t>(pos % kPageSize);
  const bool head = n == HeadTable::kBytes && pos >= 0;
  if (en == nullptr || en->txn != nullptr || !head) return CachedRead(fd, pos, buf, n) == static_cast<int64_t>(n);
  uint64_t generation = 0;
  if (!Usable(*en->group, generation)) return PlainRead(fd, pos, buf, n) == static_cast<int64_t>(n);
  FileCache& fc = *en->file;
  // The heads first: a look-up's header is rarely on a page at hand.
  const unsigned char* at = fc.heads.Find(pos);
  if (at == nullptr && off + n <= static_cast<size_t>(kPageSize)) at = CachedAtHand(fc, pos / kPageSize, off, n);
  if (at != nullptr) {
    CopyBytes(buf, at, n);
    return true;
  }
  Registry& r = Reg();
  // A header at the end of a chunk, which goes on into the next one, is read alone.
  if (!fc.heads.Expecting() || pos % kHeadChunk + static_cast<int64_t>(n) > kHeadChunk) {
    if (PlainRead(fd, pos, buf, n) != static_cast<int64_t>(n)) return false;
    // Kept only when no writer began while the bytes were read (they may be
    // torn otherwise); the caller checks the counters around its reads.
    if (en->group->gen->begin.load() == generation) fc.heads.Put(pos, buf, r.limit / 8);
    return true;
  }
  // Headers are expected: the part of the file around this one comes in the
  // same read, with the expected headers it holds.
  const int64_t from = pos / kHeadChunk * kHeadChunk;
  const int64_t got = PlainRead(fd, from, r.chunk, kHeadChunk);
  if (got < pos - from + static_cast<int64_t>(n)) return false;
  CopyBytes(buf, r.chunk + (pos - from), n);
  if (en->group->gen->begin.load() != generation) return true;
  for (int64_t p = 0; p * kPageSize < got; ++p)
    fc.heads.Fill(from / kPageSize + p, r.chunk + p * kPageSize, static_cast<size_t>(got - p * kPageSize));
  fc.heads.Put(pos, buf, r.limit / 8);
  return true;
}

bool HeadsExpected(int fd, int32_t leaf) {
  const Entry* en = Find(fd);
  return en == nullptr || en->file->heads.LeafExpected(leaf);
}

void ExpectHeads(int fd, int32_t leaf, const int64_t* pos, size_t n) {
  Entry* en = Find(fd);
  if (en != nullptr) en->file->heads.ExpectLeaf(leaf, pos, n, Reg().limit / 8);
}

const unsigned char* CachedPeek(int fd, int64_t pos, size_t n) {
  Entry* en = Find(fd);
  return en != nullptr ? AtHand(*en, pos, n) : nullptr;
}

const unsigned char* Prefetch(int fd, int64_t pos) {
  Entry* en = Find(fd);
  if (en == nullptr || pos < 0) return nullptr;
  // Pages a transaction has taken are left out: it takes them as it first
  // changes them, so ahead of its changes there are few. A page another
  // process changed is read from the mapping; a prefetch never faults.
  FileCache& fc = *en->file;
  const int64_t pno = pos / kPageSize;
  if (const Page* page = fc.pages.Peek(pno)) {
    __builtin_prefetch(page->data + pos % kPageSize);
    return page->data + pos % kPageSize;
  }
  if (pos < static_cast<int64_t>(fc.mapLen) && fc.pages.ChangedElsewhere(pno)) __builtin_prefetch(fc.map + pos);
  return nullptr;
}

unsigned char* CachedSpan(int fd, int64_t pos, size_t n) {
  Entry* en = Find(fd);
  if (en == nullptr || en->txn == nullptr || pos < 0 || n == 0) return nullptr;
  const auto off = static_cast<size_t>(pos % kPageSize);
  if (off + n > static_cast<size_t>(kPageSize)) return nullptr;
  TxFile& f = FileOf(*en);
  KAVRO_ASSERT(f.fd == fd);
  DropBlocks(*en->file, pos, pos + static_cast<int64_t>(n));
  return TxBytes(*en, f, fd, pos / kPageSize, off, n);
}

bool CachedWrite(int fd, int64_t pos, const void* buf, size_t n) {
  Entry* en = Find(fd);
  if (en == nullptr) return PlainWrite(fd, pos, buf, n);
  if (en->txn != nullptr) return TxWrite(*en, fd, pos, buf, n);
  if (pos < 0) return false;
  return DirectChange(*en, pos, pos + static_cast<int64_t>(n), [&] { return PlainWrite(fd, pos, buf, n); });
}

int64_t CachedSize(int fd) {
  Entry* en = Find(fd);
  if (en != nullptr && en->txn != nullptr) return FileOf(*en).size;
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool Extend(int fd, int64_t size) {
  Entry* en = Find(fd);
  if (en != nullptr && en->txn != nullptr) {
    TxFile& f = FileOf(*en);
    f.size = std::max(f.size, size);
    return true;
  }
  const int64_t now = CachedSize(fd);
  if (now < 0) return false;
  if (now >= size) return true;
  auto grow = [&] { return GrowFile(fd, now, size, en != nullptr ? en->file : nullptr); };
  if (en == nullptr) return grow();
  return DirectChange(*en, now, size, grow);
}

namespace {

// The commits in a row without another process's change in between after
// which a process that met one counts as writing alone again.
constexpr uint64_t kAloneAfter = 256;

// Takes back the pages of a transaction this process has just committed
// (the files hold them now, through their mapping where they have one).
//
// A writer alone on the files keeps them, changed, as the cache's pages:
// its next transaction takes them from there, whole, and its reads find
// them at hand. A page that the transaction changed from a partial image
// (one that was left to the mapping before) is completed from the mapping
// first, so that it is kept too. Keeping them is safe for the same reason
// any cached page is: the cache is labelled with the generation this
// commit ended in, and a page is only used once Usable has brought the
// label up to the counters' present generation. A change that another
// process makes afterwards moves the counters, and its note names the
// pages it touched, which this process then forgets (all of them, when
// the notes no longer reach back or name everything); so a page of this
// process's own commit is used only while nobody has changed it since,
// and nothing here changes what other processes read, which comes from
// the files.
//
// Once another process has changed the files between two commits of this
// one, writers are taking turns, and they change the same hot pages: a
// copy kept here would mostly be forgotten at the next turn, and completing
// the partial images to keep them cost more than it saved. Their pages are
// left to the mapping, marked as changed elsewhere, so the next
// transaction reads the bytes it needs there (a partial image is not kept)
// until this process has committed kAloneAfter times in a row with nobody
// in between: the database's mutex lets writers taking turns go on for
// runs of tens of records, far fewer. Pages beyond the mapping are kept.
void KeepCommitted(TxFile& f, FileCache& fc, bool alone) {
  Registry& r = Reg();
  const int64_t mappedTo = fc.map != nullptr ? std::min<int64_t>(fc.committedSize, static_cast<int64_t>(fc.mapLen)) : 0;
  for (TxPage& p : f.pages.entries()) {
    if (p.dirty != 0) fc.heads.ForgetPage(p.pno);
    const bool mapped = mappedTo > 0 && (p.pno + 1) * kPageSize <= mappedTo;
    if (p.present != kWholePage && alone && mapped) Fill(p, fc, 0, kPageSize);
    std::unique_ptr<Page> page(p.page);
    p.page = nullptr;
    const bool known = fc.pages.Has(p.pno);
    if (p.present != kWholePage) continue;  // a partial image is not a page to keep
    if (!alone && mapped && fc.pages.LeaveToMapping(p.pno)) {
      if (known) r.bytes -= std::min(r.bytes, sizeof(Page));
      continue;
    }
    const int64_t pageEnd = std::min<int64_t>(f.size - p.pno * kPageSize, kPageSize);
    const auto valid = static_cast<uint32_t>(std::max<int64_t>(pageEnd, p.valid));
    if (fc.pages.Put(p.pno, page, valid, true) && !known) r.bytes += sizeof(Page);
    // not kept (beyond the table) when still here: freed
  }
}

int64_t SizeAtBegin(int fd) {
  Entry* en = Find(fd);
  uint64_t generation = 0;
  if (en != nullptr && en->file->committedSize >= 0 && Usable(*en->group, generation) &&
      en->file->committedAt == generation)
    return en->file->committedSize;
  return CachedSize(fd);
}

}  // namespace

Txn* Begin(const std::string& base, const std::vector<std::pair<int, std::string>>& fds) {
  if (fds.empty()) return nullptr;
  for (const auto& [fd, suffix] : fds) {
    Entry* en = Find(fd);
    if (en == nullptr || en->txn != nullptr || !SafeSuffix(suffix)) return nullptr;
  }
  auto* txn = new (std::nothrow) Txn();
  if (txn == nullptr) return nullptr;
  if (kPooledPages) Pool().PreferHugePages();
  txn->base = base;
  txn->group = Find(fds[0].first)->group;
  for (const auto& [fd, suffix] : fds) {
    TxFile f;
    f.fd = fd;
    f.suffix = suffix;
    f.diskSize = SizeAtBegin(fd);
    f.size = f.diskSize;
    if (f.diskSize < 0) {
      delete txn;
      return nullptr;
    }
    txn->files.push_back(std::move(f));
  }
  for (size_t i = 0; i < fds.size(); ++i) {
    Entry* en = Find(fds[i].first);
    en->txn = txn;
    en->txIndex = static_cast<int>(i);
  }
  return txn;
}

void Abort(Txn* txn) {
  if (txn != nullptr) EndTxn(txn);
}

bool InTxn(int fd) {
  Entry* en = Find(fd);
  return en != nullptr && en->txn != nullptr;
}

namespace {

CommitFailure g_commitFailure;

// Keeps the file and the reason of the failed write that failed the
// transaction's commit, when the failure was one (journal `jfd`).
void NoteCommitFailure(const Txn& txn, int jfd) {
  if (g_failedError == 0) return;
  if (g_failedFd == jfd) {
    g_commitFailure = {txn.base + kExtJournal, g_failedError};
    return;
  }
  for (const TxFile& f : txn.files)
    if (f.fd == g_failedFd) g_commitFailure = {txn.base + f.suffix, g_failedError};
}

}  // namespace

const CommitFailure& LastCommitFailure() { return g_commitFailure; }

bool Commit(Txn* txn, const ChangeWait& waitSeconds) {
  if (txn == nullptr) return false;
  g_commitFailure = {};
  NoteFailedWrite(-1, 0);
  Registry& r = Reg();
  // Reused from one commit to the next: a journal is built for every record
  // a catalogue writes.
  static std::vector<unsigned char> journal;
  static std::vector<Span> spans;
  size_t journalLength = 0;
  std::vector<int64_t> sizes;
  std::vector<int> fds;
  std::vector<FileCache*> caches;
  bool grows = false;
  // A span of the journal runs from a page's first changed chunk to its
  // last: the chunks between them that a partial image lacks are taken now.
  for (TxFile& f : txn->files) {
    Entry* en = Find(f.fd);
    if (en == nullptr) continue;
    for (TxPage& p : f.pages.entries())
      if (p.present != kWholePage && p.dirty != 0)
        Fill(p, *en->file, static_cast<size_t>(__builtin_ctzll(p.dirty)) * kChunk,
             static_cast<size_t>(64 - __builtin_clzll(p.dirty)) * kChunk);
  }
  try {
    BuildJournal(*txn, journal, journalLength, spans);
    for (const TxFile& f : txn->files) {
      sizes.push_back(f.size > f.diskSize ? f.size : -1);
      grows = grows || f.size > f.diskSize;
      fds.push_back(f.fd);
      Entry* en = Find(f.fd);
      caches.push_back(en != nullptr ? en->file : nullptr);
    }
  } catch (const std::bad_alloc&) {
    EndTxn(txn);
    return false;
  }
  if (spans.empty() && !grows) {
    EndTxn(txn);
    return true;
  }

  Group& g = *txn->group;
  // Held from the journal on: a complete journal found under the lock is
  // always one that a dead writer left.
  const LockHold lock(g.gen, g.genFd, waitSeconds);
  if (!lock.mayChange()) {
    g_commitFailure.busy = true;
    EndTxn(txn);
    return false;
  }
  std::unique_ptr<NoteWriter> noteWriter(new (std::nothrow) NoteWriter);  // its list is not cleared: only the first n_ items count
  if (noteWriter == nullptr) {
    EndTxn(txn);
    return false;
  }
  if (g.journalFd < 0) g.journalFd = OpenJournal(txn->base, true, fds.back());
  const int jfd = g.journalFd;
  if (jfd < 0) NoteFailedWrite(jfd, errno);
  if (jfd < 0 || !PlainWrite(jfd, 0, journal.data(), journalLength)) {
    NoteCommitFailure(*txn, jfd);
    // Nothing reached the files. A journal cut short (a full disk) fails
    // its checksum; its header goes, so that no process opening the files
    // takes it for a change to complete.
    if (jfd >= 0) (void)ClearJournal(jfd);
    EndTxn(txn);
    return false;
  }

  uint64_t b0 = 0;
  bool wasValid = false;
  if (g.gen != nullptr) {
    // Changes other writers made since this process last looked: forget
    // what they touched, so the pages of this one may stay.
    uint64_t now = 0;
    (void)Usable(g, now);
    const uint64_t e0 = g.gen->end.load();
    b0 = g.gen->begin.fetch_add(1);
    wasValid = b0 == e0 && g.label == e0;
  }
  // The sizes read when the transaction began still hold: the mutex kept
  // every other writer out since.
  std::vector<int64_t> known;
  for (const TxFile& f : txn->files) known.push_back(f.diskSize);
  // Files that cannot grow (a full disk) take nothing of the change: it is
  // dropped as if it had been aborted. A write that fails after them leaves
  // part of it, which the journal completes.
  const bool grown = GrowFiles(fds, caches, sizes, known);
  bool ok = grown && WriteSpans(fds, caches, known, journal, spans);

  // What the cache does with the transaction's pages: see KeepCommitted.
  if (!wasValid || !ok) ClearGroup(g);
  if (ok && wasValid) {
    for (TxFile& f : txn->files) {
      Entry* en = Find(f.fd);
      if (en == nullptr) continue;
      FileCache& fc = *en->file;
      // Whether this process writes alone: its commits of the file found
      // the counters where its previous commit left them (nobody changed
      // the files in between) kAloneAfter times in a row, or always.
      if (fc.committedAt == b0 || fc.committedAt == ~uint64_t{0})
        ++fc.quietCommits;
      else
        fc.quietCommits = 0;
      const bool alone = fc.quietCommits > kAloneAfter || fc.quietCommits == fc.commits + 1;
      ++fc.commits;
      fc.committedSize = std::max(f.size, f.diskSize);
      fc.committedAt = b0 + 1;
      if (f.size > f.diskSize) {
        for (int64_t p = f.diskSize / kPageSize; p <= (f.size - 1) / kPageSize; ++p)
          if (fc.pages.Take(p)) r.bytes -= std::min(r.bytes, sizeof(Page));
      }
      fc.lastPno = -1;  // pages of the cache may be replaced
      if (f.size > f.diskSize) fc.heads.ForgetPages(f.diskSize, f.size);
      KeepCommitted(f, fc, alone);
    }
  }
  // Part of a change stays marked as a change in progress: the counters
  // stay apart and the journal stays, so that nobody reads the files as
  // settled before a reader or the next writer has completed it.
  if (g.gen != nullptr && (ok || !grown)) {
    NoteWriter& note = *noteWriter;
    // A change that reached no file names no page: other processes keep
    // their caches.
    if (grown) {
      for (const Span& sp : spans)
        note.Add(caches[static_cast<size_t>(sp.file)], sp.offset, sp.offset + static_cast<int64_t>(sp.len));
      // A grown file's last page gains bytes that other processes cached as
      // its end.
      for (size_t i = 0; i < txn->files.size(); ++i)
        if (txn->files[i].size > txn->files[i].diskSize)
          note.Add(caches[i], txn->files[i].diskSize, txn->files[i].diskSize + 1);
    }
    note.Publish(g.gen, b0 + 1);
    g.gen->end.store(b0 + 1);
    g.label = b0 + 1;
  }
  // The journal goes once the files hold all of the change, or none of it.
  if (ok || !grown) ok = ClearJournal(jfd) && ok;
  if (!ok) NoteCommitFailure(*txn, jfd);
  EndTxn(txn);
  MakeRoom(0);
  return ok;
}

bool Recover(const std::string& base, int groupFd, const ChangeWait& waitSeconds, bool* busy) {
  if (busy != nullptr) *busy = false;
  Entry* en = groupFd >= 0 ? Find(groupFd) : nullptr;
  Key key;
  bool known = en != nullptr;
  if (known)
    key = {en->group->dev, en->group->ino};
  else
    known = KeyOf(base + ".ifp", key);
  const CallCounters counters(known ? &key : nullptr);
  const JournalFile journal(counters.group(), base);
  SharedGen* gen = counters.get();
  // The usual answer, without the lock: an empty journal (one read tells)
  // and settled counters.
  bool holds = false;
  if (journal.fd() >= 0 && !ReadMagic(journal.fd(), holds)) return false;
  if (!holds && (gen == nullptr || gen->begin.load() == gen->end.load())) return true;
  if (!journal.ok()) return false;  // a change to complete, from a journal that cannot be opened
  const LockHold lock(gen, counters.fd(), waitSeconds);
  if (!lock.mayChange()) {
    if (busy != nullptr) *busy = true;
    return false;
  }
  bool changed = false;
  return Complete(base, journal.fd(), gen, changed);
}

bool ClearJournalFile(const std::string& base) {
  const int jfd = OpenJournal(base, false, -1);
  if (jfd < 0) return true;
  // Not while a reader completes a change from it.
  Key key;
  const bool known = KeyOf(base + ".ifp", key);
  const CallCounters counters(known ? &key : nullptr);
  const LockHold lock(counters.get(), counters.fd(), kChangeLockSeconds);
  const bool ok = lock.mayChange() && ClearJournal(jfd);
  close(jfd);
  return ok;
}

void DropCounters(dev_t dev, ino_t ino) { ::shm_unlink(GenName(dev, ino).c_str()); }

void ForgetPages(int groupFd) {
  Key gk;
  if (!Identify(groupFd, gk)) return;
  const auto it = Reg().groups.find(gk);
  if (it != Reg().groups.end()) ClearGroup(*it->second);
}

void Invalidate(int groupFd) {
  Key gk;
  if (!Identify(groupFd, gk)) return;
  const CallCounters counters(&gk);
  if (SharedGen* gen = counters.get()) {
    // The files have changed already: the counters move even when the
    // lock is not had in time.
    const LockHold lock(gen, counters.fd(), kChangeLockSeconds);
    const uint64_t b0 = gen->begin.fetch_add(1);
    gen->end.store(b0 + 1);
  }
  if (Group* g = counters.group()) {
    ClearGroup(*g);
    for (FileCache* f : g->files) Unmap(*f);
  }
}

bool Generation(int fd, uint64_t& generation) {
  generation = 0;
  Entry* en = Find(fd);
  if (en == nullptr || en->group->gen == nullptr) return true;
  return Settled(*en->group, generation);
}

bool AwaitChange(int fd, int64_t deadlineNanos, int& pauseMicros) {
  const Entry* en = Find(fd);
  if (en == nullptr || en->group->gen == nullptr) return true;
  const Group& g = *en->group;
  const int rc = TakeChangeLock(g.gen, g.genFd, deadlineNanos);
  // The changer is done, or died: the lock is given back at once; the next
  // read completes a dead changer's change.
  if (rc == 0) {
    pthread_mutex_unlock(&g.gen->changing);
    return true;
  }
  if (rc == ETIMEDOUT || rc == EBUSY) return false;
  // No lock to wait on: a pause, longer each time.
  return PauseUntil(deadlineNanos, pauseMicros);
}

bool HalfMade(int fd) {
  const Entry* en = Find(fd);
  if (en == nullptr || en->group->gen == nullptr) return false;
  const Group& g = *en->group;
  const uint64_t b = g.gen->begin.load();
  return b != g.gen->end.load() && HealFailed(g, b);
}

void SetHealRetryPauseForTesting(int seconds) { g_healRetrySeconds = seconds; }

void SetLockSetUpHookForTesting(void (*hook)()) { g_lockSetUpHook = hook; }

ChangeStats ChangeStatsForTesting() { return g_stats; }

CacheStats CacheStatsForTesting() { return CacheStats{Reg().bytes, g_pagesRead, g_reads}; }

bool CountersExistForTesting(dev_t dev, ino_t ino) {
  const int fd = shm_open(GenName(dev, ino).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return errno != ENOENT;
  close(fd);
  return true;
}

const void* CachedBlock(int fd, int32_t number, size_t size) {
  Entry* en = Find(fd);
  uint64_t generation = 0;
  if (en == nullptr || size != kBlockBytes || number < 1 || !Usable(*en->group, generation)) return nullptr;
  // Inside a transaction a block whose page the transaction changed is read
  // from the transaction's image, never from here.
  const int64_t pos = static_cast<int64_t>(number - 1) * static_cast<int64_t>(kBlockBytes);
  if (en->txn != nullptr && FileOf(*en).pages.Has(pos / kPageSize)) return nullptr;
  return en->file->blocks.Find(number);
}

void KeepBlock(int fd, int32_t number, const void* block, size_t size, uint64_t readAt) {
  Entry* en = Find(fd);
  uint64_t generation = 0;
  if (en == nullptr || size != kBlockBytes || number < 1 || !Usable(*en->group, generation) || generation != readAt)
    return;
  const int64_t pos = static_cast<int64_t>(number - 1) * static_cast<int64_t>(kBlockBytes);
  if (en->txn != nullptr && FileOf(*en).pages.Has(pos / kPageSize)) return;
  Registry& r = Reg();
  if (unsigned char* kept = en->file->blocks.Find(number)) {
    std::memcpy(kept, block, kBlockBytes);
    return;
  }
  MakeRoom(kBlockBytes);
  if (r.bytes + kBlockBytes > r.limit) return;
  try {
    std::unique_ptr<unsigned char[]> fresh(new unsigned char[kBlockBytes]);
    std::memcpy(fresh.get(), block, kBlockBytes);
    if (en->file->blocks.Put(number, std::move(fresh))) r.bytes += kBlockBytes;
  } catch (const std::bad_alloc&) {
    // Not kept: read again next time.
  }
}

void SetCacheLimitForTesting(size_t bytes) {
  Reg().limit = bytes;
  MakeRoom(0);
}

}  // namespace kavro_32::inv
