#include "NamedMutex.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "AppPrefix.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "TextHelpers.h"

namespace utils {

namespace {

// Where the system keeps shared-memory objects (glibc maps shm names here).
constexpr const char* kShmDir = "/dev/shm/";
// The longest name a shared-memory object may have (a file name there).
constexpr size_t kMaxNameBytes = 255;
// New objects are made under a private name first where the system cannot
// make them without one, and so are objects made in the place of a damaged
// one: "KAVRO64_NEW_<pid>_<n>". Their maker keeps a file lock on them while
// they bear that name.
constexpr const char* kPrivatePrefix = "KAVRO64_NEW_";
// A private name whose object nobody keeps a file lock on, and whose maker's
// process is gone here or that is older than this, was left by a maker
// killed at work (or by one of an earlier version, which kept no file lock)
// and is removed.
constexpr int kPrivateNameSeconds = 60;

void (*g_hook)(NamedMutex::TestPoint) = nullptr;
bool g_privateNamesOnly = false;

void Hook(NamedMutex::TestPoint point) {
  if (g_hook != nullptr) g_hook(point);
}

// Names are UTF-8 file names: upper-cased by character, so that every
// spelling of a Cyrillic name meets on one mutex. A name that is not UTF-8
// is a legacy single-byte (CP1251) name and is cased byte by byte. ASCII
// names come out the same either way.
std::string UpperName(std::string_view name) {
  std::string upper(name);
  if (TextUtil::CheckUTF8(upper.data(), int(upper.size())))
    backup::Utf8UpperCase(upper);
  else
    StringUtils::ToUpper(upper);
  return upper;
}

std::string ObjectPath(std::string_view name) { return std::string(kShmDir).append(name); }

// ---- what the mutex says about itself ----------------------------------------

// glibc keeps a robust mutex's owner thread id in its lock word (the
// kernel's robust futex protocol) and its type in its kind word. Where the
// layout is not known, neither is read: no object counts as damaged by its
// kind, and no holder as gone by its thread.
//
// An object made anew is marked in a word that robust mutexes leave alone
// (the spin count of adaptive ones), so that a holder that took its lock
// just before learns so from its memory, without a system call; where the
// layout is not known, the holder asks whether the object still has a name.
#if defined(__GLIBC__) && defined(__x86_64__)
constexpr bool kKnowsWords = true;
int LockWord(const pthread_mutex_t* m) { return __atomic_load_n(&m->__data.__lock, __ATOMIC_RELAXED); }
int KindWord(const pthread_mutex_t* m) { return __atomic_load_n(&m->__data.__kind, __ATOMIC_RELAXED); }
constexpr short kMadeAnewMark = 0x4b4e;
void MarkMadeAnew(pthread_mutex_t* m) { __atomic_store_n(&m->__data.__spins, kMadeAnewMark, __ATOMIC_SEQ_CST); }
bool IsMarkedMadeAnew(const pthread_mutex_t* m) {
  return __atomic_load_n(&m->__data.__spins, __ATOMIC_SEQ_CST) == kMadeAnewMark;
}
#else
constexpr bool kKnowsWords = false;
int LockWord(const pthread_mutex_t*) { return 0; }
int KindWord(const pthread_mutex_t*) { return 0; }
void MarkMadeAnew(pthread_mutex_t*) {}
bool IsMarkedMadeAnew(const pthread_mutex_t*) { return false; }
#endif
constexpr int kTidMask = 0x3fffffff;
// The lock word's other bits (the kernel's robust futex protocol).
constexpr unsigned kWaitersBit = 0x80000000u;
constexpr unsigned kOwnerDiedBit = 0x40000000u;

// ---- this thread's id and its list of robust mutexes -------------------------------
//
// A lock word names its holder by its thread id in the holder's own
// process-id namespace, and the kernel and the thread library judge by that
// number alone: a process of another namespace (another container) that
// shares /dev/shm may bear the very id of a thread here. The kernel then
// takes a lock that such a thread holds for one of the dying process's
// robust mutexes when that process dies while it waits for the lock (its
// list's pending entry names the mutex); the next taker gets the lock too,
// and writes its list's links (addresses of its own memory) into the
// mutex, where the thread library of the first holder follows them when
// it unlocks. So no thread here ever sleeps in the thread library's lock
// (it waits on the lock word itself), none takes a lock that names its own
// id unless a handle here holds it, and none unlocks one whose links are
// not those of its own list: it takes it off its list instead.

std::atomic<unsigned> g_forks{0};

// This thread's id, as its lock words name it (learnt anew after a fork).
int OwnThread() {
  static const bool counted = [] { return pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1); }) == 0; }();
  thread_local int tid = 0;
  thread_local unsigned learnt = 0;
  const unsigned forks = g_forks.load(std::memory_order_relaxed);
  if (tid == 0 || learnt != forks || !counted) {
    tid = static_cast<int>(syscall(SYS_gettid));
    learnt = forks;
  }
  return tid;
}

// A lock of the kind every object holds, by this thread: busy without a try
// when its word names this thread (a try would note the mutex as pending,
// which the kernel reads when this process dies).
int TryLock(pthread_mutex_t* m) {
  if (kKnowsWords && (LockWord(m) & kTidMask) == OwnThread()) return EBUSY;
  return pthread_mutex_trylock(m);
}

// The list's nodes are the mutexes' link pairs (previous, next), each named
// by the address of its `next` word; the list's head is this thread's own
// pair, whose `next` word the kernel knows (get_robust_list).
uintptr_t RobustHead() {
  thread_local uintptr_t head = 0;
  if (head == 0) {
    void* registered = nullptr;
    size_t length = 0;
    if (syscall(SYS_get_robust_list, 0, &registered, &length) == 0) head = reinterpret_cast<uintptr_t>(registered);
  }
  return head;
}

uintptr_t NodeOf(pthread_mutex_t* m) {
#if defined(__GLIBC__) && defined(__x86_64__)
  return reinterpret_cast<uintptr_t>(&m->__data.__list.__next);
#else
  (void)m;
  return 0;
#endif
}

// Whether this thread's list is laid out as read here: a mutex it locks
// comes first, its previous link naming the head.
bool ListKnown() {
  static const bool known = [] {
    if (!kKnowsWords) return false;
    pthread_mutex_t probe;
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    const bool made = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 && pthread_mutex_init(&probe, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    if (!made) return false;
    bool laidOut = false;
    const uintptr_t head = RobustHead();
    if (head != 0 && pthread_mutex_lock(&probe) == 0) {
      const uintptr_t first = *reinterpret_cast<const uintptr_t*>(head) & ~uintptr_t{1};
      const uintptr_t before = reinterpret_cast<uintptr_t>(probe.__data.__list.__prev) & ~uintptr_t{1};
      laidOut = first == NodeOf(&probe) && before == head;
      pthread_mutex_unlock(&probe);
    }
    pthread_mutex_destroy(&probe);
    return laidOut;
  }();
  return known && RobustHead() != 0;
}

// Reads a word of this process's memory where a link points, without a
// fault where nothing is mapped there (a link of another address space):
// the head's words directly, others through the kernel.
bool ReadLinkWord(uintptr_t at, uintptr_t& value) {
  const uintptr_t head = RobustHead();
  if (at == head || at == head - sizeof(uintptr_t)) {
    value = __atomic_load_n(reinterpret_cast<const uintptr_t*>(at), __ATOMIC_RELAXED);
    return true;
  }
  iovec local{&value, sizeof value};
  iovec remote{reinterpret_cast<void*>(at), sizeof value};
  const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  if (got == static_cast<ssize_t>(sizeof value)) return true;
  if (got >= 0 || errno == EFAULT) return false;
  // Where the call is not permitted (a filter of system calls): a pipe
  // copies from memory with the same check.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  const bool read = write(fds[1], reinterpret_cast<const void*>(at), sizeof value) == sizeof value &&
                    ::read(fds[0], &value, sizeof value) == sizeof value;
  close(fds[0]);
  close(fds[1]);
  return read;
}

// Whether the mutex's links are those of this thread's list: the nodes
// they name are readable here and name it back, so that the thread
// library's unlock, which writes through them, stays in this list.
bool LinksAreOurs(pthread_mutex_t* m) {
#if defined(__GLIBC__) && defined(__x86_64__)
  const uintptr_t node = NodeOf(m);
  const uintptr_t next = reinterpret_cast<uintptr_t>(__atomic_load_n(&m->__data.__list.__next, __ATOMIC_RELAXED));
  const uintptr_t prev = reinterpret_cast<uintptr_t>(__atomic_load_n(&m->__data.__list.__prev, __ATOMIC_RELAXED));
  uintptr_t nextsPrev = 0, prevsNext = 0;
  return ReadLinkWord((next & ~uintptr_t{1}) - sizeof(uintptr_t), nextsPrev) &&
         (nextsPrev & ~uintptr_t{1}) == node && ReadLinkWord(prev & ~uintptr_t{1}, prevsNext) &&
         (prevsNext & ~uintptr_t{1}) == node;
#else
  (void)m;
  return false;
#endif
}

// The node of this thread's list whose link at `offset` from it (0: its
// next, minus a word: its previous) names `node`, walking from the head
// along those links; 0 when none does (or a link cannot be read).
uintptr_t NodeNaming(uintptr_t node, intptr_t offset) {
  constexpr int kMaxNodes = 2048;  // the kernel walks no more of a list
  const uintptr_t head = RobustHead();
  uintptr_t at = head;
  for (int i = 0; i < kMaxNodes; ++i) {
    uintptr_t link = 0;
    if (!ReadLinkWord(at + offset, link)) return 0;
    link &= ~uintptr_t{1};
    if (link == node) return at;
    if (link == head) return 0;
    at = link;
  }
  return 0;
}

// Takes the mutex off this thread's list without following its own links
// (another address space's, or left to a holder that took it): the nodes
// around it are found from the head. False when it is not on the list.
bool TakeOffList(pthread_mutex_t* m) {
  const uintptr_t node = NodeOf(m);
  const uintptr_t before = NodeNaming(node, 0);
  const uintptr_t after = NodeNaming(node, -static_cast<intptr_t>(sizeof(uintptr_t)));
  if (before == 0 || after == 0) return false;
  auto* beforeNext = reinterpret_cast<uintptr_t*>(before);
  *beforeNext = after | (*beforeNext & uintptr_t{1});
  reinterpret_cast<uintptr_t*>(after)[-1] = before;
  return true;
}

enum class Unlocked {
  kDone,     // unlocked
  kTaken,    // taken by another holder, or from this one: off this thread's list now
  kNotMine,  // never this thread's (a forked child's copy, another thread's)
};

// Unlocks a mutex this thread locked, unless it was taken from it
// meanwhile (its word names another thread, or its links are another
// list's): then only this thread's list lets it go.
Unlocked UnlockHeld(pthread_mutex_t* m) {
  if (!ListKnown()) return pthread_mutex_unlock(m) == 0 ? Unlocked::kDone : Unlocked::kNotMine;
  if ((LockWord(m) & kTidMask) == OwnThread() && LinksAreOurs(m))
    return pthread_mutex_unlock(m) == 0 ? Unlocked::kDone : Unlocked::kNotMine;
  return TakeOffList(m) ? Unlocked::kTaken : Unlocked::kNotMine;
}

// A robust process-shared mutex of the default type: what every object holds.
bool InitMutex(pthread_mutex_t* m) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  const bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
                  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 && pthread_mutex_init(m, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

// The kind word of such a mutex. Another kind (stray bytes, a mutex that is
// not process-shared or not robust) locks, if at all, without waking other
// processes' waiters or without telling of a dead holder.
int WholeKind() {
  static const int kind = [] {
    pthread_mutex_t probe;
    memset(&probe, 0, sizeof probe);
    return InitMutex(&probe) ? KindWord(&probe) : -1;
  }();
  return kind;
}

bool IsWholeMutex(const pthread_mutex_t* m) { return !kKnowsWords || KindWord(m) == WholeKind(); }

// After EOWNERDEAD: the lock is ours once marked usable again (0); when it
// cannot be, it is given back and will fail for good (ENOTRECOVERABLE).
int MakeConsistent(pthread_mutex_t* m) {
  if (pthread_mutex_consistent(m) == 0) return 0;
  UnlockHeld(m);
  return ENOTRECOVERABLE;
}

// Sleeps on the lock word while another holds it, then takes the lock, as
// the thread library's lock does but with nothing of the mutex on this
// thread's list while it sleeps (see above); until the absolute `deadline`
// on the real-time clock (null: none). 0 when taken; ETIMEDOUT; ESRCH when
// the word names this thread while no handle here holds the lock (a
// holder that cannot be told from this thread); EINVAL when the object is
// no whole mutex any more; otherwise the try's error.
int WaitAndLock(pthread_mutex_t* m, const timespec* deadline, bool heldHere) {
  auto* word = reinterpret_cast<unsigned*>(m);  // the lock word comes first
  bool slept = false;
  // A sleeper that was woken and goes without the lock wakes another in
  // its place, whom the holder that took the lock meanwhile may never wake.
  const auto leave = [&](int rc) {
    if (slept) syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
    return rc;
  };
  for (;;) {
    if (!IsWholeMutex(m)) return leave(EINVAL);
    const unsigned seen = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    const int holder = static_cast<int>(seen & kTidMask);
    unsigned expected = seen | kWaitersBit;
    if (holder == 0 || (seen & kOwnerDiedBit) != 0) {
      int rc = TryLock(m);
      if (rc == EOWNERDEAD) rc = MakeConsistent(m);
      if (rc == 0) {
        // Whoever else slept here is woken when this holder unlocks.
        if (slept) __atomic_fetch_or(word, kWaitersBit, __ATOMIC_RELAXED);
        return 0;
      }
      if (rc != EBUSY) return leave(rc);
      // A word that names nobody and is busy all the same (damaged under a
      // holder) is slept on as it is, until it changes or the wait is over.
      if (__atomic_load_n(word, __ATOMIC_ACQUIRE) != seen) continue;
      expected = seen;
    } else if (holder == OwnThread() && !heldHere) {
      return leave(ESRCH);
    } else if ((seen & kWaitersBit) == 0) {
      unsigned was = seen;
      if (!__atomic_compare_exchange_n(word, &was, expected, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) continue;
    }
    slept = true;
    if (syscall(SYS_futex, word, FUTEX_WAIT_BITSET | FUTEX_CLOCK_REALTIME, expected, deadline, nullptr,
                FUTEX_BITSET_MATCH_ANY) != 0 &&
        errno == ETIMEDOUT)
      return ETIMEDOUT;
  }
}

// The process of thread `tid` here (its thread-group id); 0 when no such
// thread lives in this process-id namespace; -1 when that cannot be told.
int ProcessOfThread(int tid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", tid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const bool gone = (errno == ENOENT || errno == ESRCH) && access("/proc/self/status", F_OK) == 0;
    return gone ? 0 : -1;
  }
  char text[2048];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return -1;
  text[got] = '\0';
  const char* line = strstr(text, "\nTgid:");
  const int pid = line != nullptr ? atoi(line + 6) : 0;
  return pid > 0 ? pid : -1;
}

// Whether process `pid` maps the shared object `object`, as the holder of a
// mutex in it does: 1, 0 (also when it is gone), or -1 when its mappings
// may not be read. The mapping is known by the object's device and inode
// (what it was called when it was mapped may not be its name: it is made
// without one).
int MapsObject(int pid, const struct stat& object) {
  const std::string path = "/proc/" + std::to_string(pid) + "/maps";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ESRCH ? 0 : -1;
  close(fd);
  std::ifstream maps(path);
  std::string line;
  while (std::getline(maps, line)) {
    // address perms offset major:minor inode path
    unsigned devMajor = 0, devMinor = 0;
    unsigned long long inode = 0;
    if (sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu", &devMajor, &devMinor, &inode) == 3 &&
        inode == static_cast<unsigned long long>(object.st_ino) && devMajor == major(object.st_dev) &&
        devMinor == minor(object.st_dev))
      return 1;
  }
  return 0;
}

// What the thread named by a lock word tells of the lock's holder.
enum class Claim {
  kNone,     // no thread is named
  kLive,     // a live process that maps the object (as a holder does)
  kGone,     // no such thread lives, or its process does not map the object
  kUnknown,  // a process that this one cannot look into (or no /proc)
};

// `heldHere`: whether a handle of this process holds the lock; a thread of
// this process named by the word holds it only then.
Claim ClaimOf(int tid, const struct stat& object, bool heldHere, int& pid) {
  pid = 0;
  if (tid == 0) return Claim::kNone;
  // This thread by its number, whatever /proc shows (the folder of another
  // namespace, where it was not mounted anew).
  if (tid == OwnThread()) return heldHere ? Claim::kLive : Claim::kGone;
  const int process = ProcessOfThread(tid);
  if (process == 0) return Claim::kGone;
  pid = process;
  if (process < 0) return Claim::kUnknown;
  if (process == getpid()) return heldHere ? Claim::kLive : Claim::kGone;
  const int maps = MapsObject(process, object);
  return maps > 0 ? Claim::kLive : maps == 0 ? Claim::kGone : Claim::kUnknown;
}

// ---- why a mutex cannot be had ------------------------------------------------

// The texts of Problem(): they follow "No job can work on database <name> now: ".
std::string RemoveAdvice(const std::string& path) { return "; once no job works on it, remove " + path; }

std::string ReadOnlyText(std::string_view name) {
  const std::string folder(kShmDir, strlen(kShmDir) - 1);
  return "the shared-memory folder " + folder + " is read-only, so its mutex " + ObjectPath(name) +
         " cannot be made or opened there; " + folder + " must be writable";
}

std::string CannotOpenText(std::string_view name, int error) {
  if (error == EROFS) return ReadOnlyText(name);
  const std::string path = ObjectPath(name);
  return "its mutex " + path + " cannot be opened (" + strerror(error) + ")" + RemoveAdvice(path);
}

std::string CannotLockText(std::string_view name, int error) {
  const std::string path = ObjectPath(name);
  return "its mutex " + path + " cannot be locked (" + strerror(error) + ")" + RemoveAdvice(path);
}

std::string CannotMakeText(std::string_view name, int error) {
  if (error == EROFS) return ReadOnlyText(name);
  return "its mutex " + ObjectPath(name) + " cannot be made (" + strerror(error) + ")";
}

std::string FolderText(std::string_view name, int error) {
  const std::string path = ObjectPath(name);
  return "its mutex " + path + " is a folder that cannot be removed (" + strerror(error) + ")" + RemoveAdvice(path);
}

std::string CannotMendText(std::string_view name, int error) {
  if (error == EROFS) return ReadOnlyText(name);
  const std::string path = ObjectPath(name);
  return "its mutex " + path + " is damaged and cannot be made anew (" + strerror(error) + ")" + RemoveAdvice(path);
}

std::string DamagedInUseText(std::string_view name) {
  const std::string path = ObjectPath(name);
  return "its mutex " + path + " is damaged while a process holds it" + RemoveAdvice(path);
}

// The remedy where a holder may work in another process-id namespace.
constexpr const char* kOneNamespace =
    "every process that writes the database must share one /dev/shm and one process-id namespace";

std::string UnknownHolderText(std::string_view name, int pid) {
  const std::string path = ObjectPath(name);
  const std::string holder = pid > 0 ? "process " + std::to_string(pid) : std::string("a process this one cannot see");
  return "its mutex " + path + " is taken by " + holder +
         ", which this process cannot tell from one that no longer works on it (one of another process-id namespace, "
         "as in another container, is not seen: " + kOneNamespace + ")" + RemoveAdvice(path);
}

std::string SelfLikeHolderText(std::string_view name) {
  return "its mutex " + ObjectPath(name) + " is held by a process whose lock names thread " +
         std::to_string(OwnThread()) +
         ", this process's own, so that this process cannot tell it from itself: it works in another process-id "
         "namespace (another container), and " + kOneNamespace;
}

// ---- time ------------------------------------------------------------------------

// Earlier versions of the module created an object under its name without
// permission bits and gave it its final mode once the mutex inside was
// initialised. An opener that meets such an object (a process of such a
// version at work beside this one) waits for it instead of locking a mutex
// that is about to be initialised under its feet. This version never shows
// such an object: it makes a new one whole before it gives it the name.
constexpr int kInitWaitMillis = 2000;
// A creator of an earlier version that died between creating and
// initialising the object left it without permission bits for good; after
// this long it is made anew so that the name does not stay unusable.
constexpr int kStaleInitSeconds = 5;
// How often one wait follows a folder replaced under its name, or an object
// made anew under it.
constexpr int kMaxFolderMoves = 8;

int64_t NowMillis(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepMillis(int ms) {
  timespec ts{0, ms * 1000000L};
  nanosleep(&ts, nullptr);
}

// Sleeps a pause, longer at each call (up to 10 ms), never past `deadline`
// (the real-time clock; null: none); false once the deadline has passed.
bool PauseUntil(const timespec* deadline, int& pauseMicros) {
  pauseMicros = std::clamp(pauseMicros * 2, 100, 10000);
  int64_t pause = int64_t{pauseMicros} * 1000;
  if (deadline != nullptr) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t left =
        (int64_t(deadline->tv_sec) - now.tv_sec) * 1000000000 + (deadline->tv_nsec - now.tv_nsec);
    if (left <= 0) return false;
    pause = std::min(pause, left);
  }
  const timespec nap{static_cast<time_t>(pause / 1000000000), static_cast<long>(pause % 1000000000)};
  nanosleep(&nap, nullptr);
  return true;
}

bool IsBeingInitialised(const struct stat& st) { return (st.st_mode & 07777) == 0; }

// An object of this user that lost its mode gets it back, so that the
// processes of the group can open it again.
void RestoreMode(int fd, const struct stat& st) {
  if ((st.st_mode & 07777) != NamedMutex::kObjectMode && st.st_uid == geteuid()) (void)fchmod(fd, NamedMutex::kObjectMode);
}

bool IsStale(const struct stat& st) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - st.st_ctim.tv_sec > kStaleInitSeconds;
}

// The object the name refers to now, when it is the one `seen` describes
// (into `now`). No allocation: a holder asks on its way out.
bool NameStillRefersTo(const char* name, const struct stat& seen, struct stat& now) {
  char path[320];
  const int len = snprintf(path, sizeof path, "%s%s", kShmDir, name);
  return len > 0 && static_cast<size_t>(len) < sizeof path && stat(path, &now) == 0 && now.st_ino == seen.st_ino &&
         now.st_dev == seen.st_dev;
}

// ---- making objects --------------------------------------------------------------

// A new object, made whole: sized, mapped, its robust process-shared mutex
// initialised and its final mode set explicitly (not through the umask, so
// that the group can always open it). While it bears a private name, that
// name is kept here and its maker holds a file lock on it.
struct Made {
  int fd = -1;
  pthread_mutex_t* mutex = nullptr;
  struct stat st {};
  char priv[64] = "";
  bool locked = false;  // its mutex is held by this thread
};

// Gives the object up: unlocked before it is unmapped (a held robust mutex
// stays on its thread's list of them), its private name removed.
void Discard(Made& made) {
  if (made.locked) UnlockHeld(made.mutex);
  if (made.priv[0] != '\0') shm_unlink(made.priv);
  if (made.mutex != nullptr) munmap(made.mutex, NamedMutex::kObjectSize);
  if (made.fd >= 0) close(made.fd);
  made = Made{};
}

// Discard, keeping errno for the caller.
void DiscardKeepingError(Made& made) {
  const int error = errno;
  Discard(made);
  errno = error;
}

bool Initialise(Made& made) {
  if (ftruncate(made.fd, NamedMutex::kObjectSize) != 0) return false;
  void* mapped = mmap(nullptr, NamedMutex::kObjectSize, PROT_READ | PROT_WRITE, MAP_SHARED, made.fd, 0);
  if (mapped == MAP_FAILED) return false;
  made.mutex = static_cast<pthread_mutex_t*>(mapped);
  if (!InitMutex(made.mutex)) {
    errno = EINVAL;
    return false;
  }
  return fchmod(made.fd, NamedMutex::kObjectMode) == 0 && fstat(made.fd, &made.st) == 0;
}

// A whole object with no name at all (an unnamed file of the shared-memory
// folder): a maker killed at any moment leaves nothing. False, with errno,
// when the system cannot make one (`unsupported` then: the private name is
// the way) or it fails.
bool MakeUnnamed(Made& made, bool& unsupported) {
  unsupported = g_privateNamesOnly;
  if (unsupported) return false;
  made.fd = ::open(kShmDir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (made.fd < 0) {
    unsupported = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT;
    return false;
  }
  if (Initialise(made)) return true;
  DiscardKeepingError(made);
  return false;
}

void PrivateName(char (&priv)[64]) {
  // Threads of one process that make objects at once take names of their own.
  static std::atomic<unsigned> counter{0};
  snprintf(priv, sizeof priv, "%s%d_%u", kPrivatePrefix, static_cast<int>(getpid()), ++counter);
}

// A whole object under a private name, with its maker's file lock on it.
bool MakePrivate(Made& made) {
  for (int tries = 0; tries < 8; ++tries) {
    PrivateName(made.priv);
    made.fd = shm_open(made.priv, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (made.fd < 0) {
      const int error = errno;
      made.priv[0] = '\0';
      if (error == EEXIST) continue;  // left by a process that had this one's id
      errno = error;
      return false;
    }
    if (flock(made.fd, LOCK_EX) == 0 && Initialise(made)) return true;
    DiscardKeepingError(made);
    return false;
  }
  errno = EEXIST;
  return false;
}

// Gives an unnamed object a private name, its file lock taken first.
bool NamePrivately(Made& made) {
  if (flock(made.fd, LOCK_EX) != 0) return false;
  char self[64], privPath[96];
  snprintf(self, sizeof self, "/proc/self/fd/%d", made.fd);
  for (int tries = 0; tries < 8; ++tries) {
    PrivateName(made.priv);
    snprintf(privPath, sizeof privPath, "%s%s", kShmDir, made.priv);
    if (linkat(AT_FDCWD, self, AT_FDCWD, privPath, AT_SYMLINK_FOLLOW) == 0) return true;
    const int error = errno;
    made.priv[0] = '\0';
    if (error != EEXIST) {
      errno = error;
      return false;
    }
  }
  errno = EEXIST;
  return false;
}

// Whether the maker of private name `name` (its object `st`) is gone: the
// caller holds the object's file lock, which a live maker of this version
// keeps; the process id in the name tells of a maker of an earlier version.
bool PrivateMakerGone(const char* name, const struct stat& st) {
  const int pid = atoi(name + strlen(kPrivatePrefix));
  const bool processGone = pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return processGone || now.tv_sec - st.st_ctim.tv_sec > kPrivateNameSeconds;
}

// Removes the private names that makers killed at work left behind.
void RemoveLeftPrivateNames() {
  DIR* dir = opendir(kShmDir);
  if (dir == nullptr) return;
  const size_t prefix = strlen(kPrivatePrefix);
  while (const dirent* entry = readdir(dir)) {
    if (strncmp(entry->d_name, kPrivatePrefix, prefix) != 0) continue;
    char path[320];
    const int len = snprintf(path, sizeof path, "%s%s", kShmDir, entry->d_name);
    if (len <= 0 || static_cast<size_t>(len) >= sizeof path) continue;
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat mine {}, named {};
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &mine) == 0 && PrivateMakerGone(entry->d_name, mine) &&
        NameStillRefersTo(entry->d_name, mine, named))
      (void)unlink(path);
    close(fd);  // drops the file lock
  }
  closedir(dir);
}

// Gives the whole object `made` the name: 1 when it now bears it, 0 when
// another process gave the name an object first (`made` is discarded),
// -1 (errno set) on failure.
int MakeNamed(const char* name, Made& made) {
  char target[320];
  const int len = snprintf(target, sizeof target, "%s%s", kShmDir, name);
  if (len <= 0 || static_cast<size_t>(len) >= sizeof target) {
    errno = ENAMETOOLONG;
    return -1;
  }
  bool unsupported = false;
  if (MakeUnnamed(made, unsupported)) {
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", made.fd);
    if (linkat(AT_FDCWD, self, AT_FDCWD, target, AT_SYMLINK_FOLLOW) == 0) return 1;
    const int error = errno;
    Discard(made);
    if (error == EEXIST) return 0;
    if (error != ENOENT && error != EACCES && error != EPERM) {
      errno = error;
      return -1;
    }
    // No /proc to link through: the private name below.
  } else if (!unsupported) {
    return -1;
  }
  RemoveLeftPrivateNames();
  for (int tries = 0; tries < 8; ++tries) {
    if (!MakePrivate(made)) return -1;
    char privPath[96];
    snprintf(privPath, sizeof privPath, "%s%s", kShmDir, made.priv);
    // Moved to the name only where none is there, so that the object never
    // bears two names.
    int rc = renameat2(AT_FDCWD, privPath, AT_FDCWD, target, RENAME_NOREPLACE);
    int error = rc == 0 ? 0 : errno;
    if (rc != 0 && (error == EINVAL || error == ENOSYS)) {
      rc = link(privPath, target);
      error = rc == 0 ? 0 : errno;
      if (rc == 0) shm_unlink(made.priv);
    }
    if (rc == 0) {
      made.priv[0] = '\0';
      flock(made.fd, LOCK_UN);
      return 1;
    }
    Discard(made);
    if (error == EEXIST) return 0;
    if (error != ENOENT) {
      errno = error;
      return -1;
    }
    // Its private name was taken for a dead maker's before its file lock
    // was on: made again.
  }
  errno = EAGAIN;
  return -1;
}

// Makes a whole object, its mutex held by this thread when `lock`, and puts
// it in the place of the object the name refers to. The caller has made
// sure, holding the examination lock of the object it looked at, that the
// name still refers to that object and that no live holder has it; the new
// object keeps its maker's file lock (an exclusive one) until the caller
// gives it up or turns it into its holder's. False, with errno, on failure.
bool MakeInPlace(const char* name, Made& made, bool lock) {
  char target[320], privPath[96];
  const int len = snprintf(target, sizeof target, "%s%s", kShmDir, name);
  if (len <= 0 || static_cast<size_t>(len) >= sizeof target) {
    errno = ENAMETOOLONG;
    return false;
  }
  RemoveLeftPrivateNames();
  bool unsupported = false;
  bool named = false;
  if (MakeUnnamed(made, unsupported)) {
    named = NamePrivately(made);
    if (!named) {
      const int error = errno;
      Discard(made);
      if (error != ENOENT && error != EACCES && error != EPERM) {
        errno = error;
        return false;
      }
    }
  } else if (!unsupported) {
    return false;
  }
  if (!named && !MakePrivate(made)) return false;
  if (lock) {
    if (pthread_mutex_trylock(made.mutex) != 0) {
      Discard(made);
      errno = EAGAIN;
      return false;
    }
    made.locked = true;
  }
  snprintf(privPath, sizeof privPath, "%s%s", kShmDir, made.priv);
  if (rename(privPath, target) != 0) {
    DiscardKeepingError(made);
    return false;
  }
  made.priv[0] = '\0';
  return true;
}

// ---- looking at an object that cannot be locked at once ----------------------------

// What a look at an object found.
struct Verdict {
  enum Kind {
    kWhole,     // a whole mutex, now held by the looker (when it asked to lock)
    kMadeAnew,  // a new object took its place under the name (see Made)
    kMoved,     // the name no longer refers to it (or it is ready now): open the name again
    kLooking,   // another process is looking at it now
    kLive,      // a live holder has it
    kUnknown,   // a holder that this process cannot tell from a dead one has it
    kSelfLike,  // a holder whose lock names this thread, while no handle here holds it
    kFailed,    // no look could be had, or no new object made (`error`)
  } kind;
  int pid = 0;    // kUnknown: the process named by its lock, when there is one
  int error = 0;  // kFailed
};

// A descriptor of its own (an open file description that no other handle
// shares) of the object open as `fd`, for reading and writing: its file
// locks are this look's alone. -1 when none can be had.
int OwnOpening(int fd) {
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return ::open(self, O_RDWR | O_CLOEXEC);
}

// Looks at the object open as `fd`, found under `name`, whose lock could not
// be had at once or which is no whole mutex; `mapped` is its mutex (null
// when it is not mapped: no object of a mutex's size, or one that an
// earlier version's maker left unfinished). Those who look do so one at a
// time (a lock on the object's first byte, of an opening of their own), and
// only where no holder keeps its file lock and the name still refers to
// the object. A whole mutex whose lock is free (or freed by its holder's
// death) is taken, when `lock`; one whose lock names no live thread that
// maps the object, and an object that is no whole mutex, are made anew in
// their place (`made`, held when `lock`). `heldHere`: a handle of this
// process holds the lock; `final`: the wait is over, so a holder's file
// lock on an object whose lock names no live thread is said to be unknown.
Verdict Examine(const char* name, int fd, pthread_mutex_t* mapped, bool lock, bool heldHere, bool final,
                Made& made) {
  Hook(NamedMutex::TestPoint::kTrouble);
  struct stat mine {};
  if (fstat(fd, &mine) != 0) return {Verdict::kFailed, 0, errno};
  int own = OwnOpening(fd);
  if (own < 0) {
    // Without /proc: the name opened again, when it still refers to the object.
    own = shm_open(name, O_RDWR, 0);
    struct stat other {};
    if (own < 0) return errno == ENOENT ? Verdict{Verdict::kMoved} : Verdict{Verdict::kFailed, 0, errno};
    if (fstat(own, &other) != 0 || other.st_ino != mine.st_ino || other.st_dev != mine.st_dev) {
      close(own);
      return {Verdict::kMoved};
    }
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }  // drops both locks
  } closer{own};

  struct flock looking {};
  looking.l_type = F_WRLCK;
  looking.l_whence = SEEK_SET;
  looking.l_start = 0;
  looking.l_len = 1;
  if (fcntl(own, F_OFD_SETLK, &looking) != 0) {
    if (errno == EAGAIN || errno == EACCES) return {Verdict::kLooking};
    return {Verdict::kFailed, 0, errno};
  }
  const bool sized = mapped != nullptr && S_ISREG(mine.st_mode) && mine.st_size == NamedMutex::kObjectSize;
  const int tid = sized ? LockWord(mapped) & kTidMask : 0;
  int pid = 0;
  if (flock(own, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return {Verdict::kFailed, 0, errno};
    // A holder keeps its file lock on it. One whose lock names this very
    // thread works in another process-id namespace: its lock cannot be told
    // from this thread's, neither by this process nor by the kernel.
    if (kKnowsWords && sized && tid == OwnThread() && !heldHere) return {Verdict::kSelfLike};
    // Once the wait is over, one whose
    // lock names no live thread here is told as unknown: it may live in
    // another process-id namespace, or be a process forked from a holder
    // that died.
    if (final && kKnowsWords && sized) {
      const Claim claim = ClaimOf(tid, mine, heldHere, pid);
      if (claim == Claim::kGone || claim == Claim::kUnknown)
        return {Verdict::kUnknown, claim == Claim::kUnknown ? pid : 0};
    }
    return {Verdict::kLive};
  }
  struct stat named {};
  if (!NameStillRefersTo(name, mine, named)) return {Verdict::kMoved};
  struct stat now {};
  if (fstat(own, &now) != 0) return {Verdict::kFailed, 0, errno};
  if (mapped == nullptr && S_ISREG(now.st_mode) && now.st_size == NamedMutex::kObjectSize &&
      !IsBeingInitialised(now))
    return {Verdict::kMoved};  // its maker finished it meanwhile
  if (mapped != nullptr && (!S_ISREG(now.st_mode) || now.st_size != NamedMutex::kObjectSize)) mapped = nullptr;

  if (mapped != nullptr && IsWholeMutex(mapped)) {
    int rc = TryLock(mapped);
    if (rc == EOWNERDEAD) rc = MakeConsistent(mapped);
    if (rc == 0) {
      if (!lock) UnlockHeld(mapped);
      return {Verdict::kWhole};
    }
    if (rc == EBUSY) {
      // No holder of this version has it (none keeps its file lock): one of
      // an earlier version, or a holder between its lock and its file lock,
      // names itself in the lock word, and is left alone while it lives.
      const Claim claim = ClaimOf(LockWord(mapped) & kTidMask, now, heldHere, pid);
      if (claim == Claim::kLive) return {Verdict::kLive};
      if (claim == Claim::kUnknown) return {Verdict::kUnknown, pid};
    }
    // A holder that is gone, or a lock that fails for good: made anew.
  } else if (mapped != nullptr && kKnowsWords) {
    // Not a mutex of this kind: a process of an earlier version may still
    // hold it as what it is.
    const Claim claim = ClaimOf(LockWord(mapped) & kTidMask, now, heldHere, pid);
    if (claim == Claim::kLive) return {Verdict::kLive};
    if (claim == Claim::kUnknown) return {Verdict::kUnknown, pid};
  }
  if (!MakeInPlace(name, made, lock)) return {Verdict::kFailed, 0, errno};
  if (mapped != nullptr) MarkMadeAnew(mapped);
  return {Verdict::kMadeAnew};
}

// Mapping a shared object costs a page fault on first touch, which is most of
// the price of a Create/Close pair. Recently used objects therefore stay
// mapped, keyed by the object's identity (device and inode) rather than its
// name: a name whose object was removed and made anew maps the new object.
// Each entry keeps its descriptor open, so its inode cannot be reused by a
// different object while the entry exists. The descriptor also carries the
// file lock that a holder keeps while it holds the mutex.
class MappingCache {
 public:
  static MappingCache& Instance() {
    static MappingCache* cache = new MappingCache;  // outlives every static NamedMutex
    return *cache;
  }

  // The mutex of the object last met under this name, when that object still
  // bears a name: one fstat instead of opening the name again. An object
  // loses its only name when it is removed (left uninitialised, by its
  // last holder, or made anew), so a linked object is the one the name
  // refers to; one removed (and perhaps made anew) is looked up by name
  // again, and so is one that lost its size.
  pthread_mutex_t* AcquireByName(const char* name) {
    for (Entry& e : entries_) {
      if (e.name != name) continue;
      struct stat st {};
      if (fstat(e.fd, &st) != 0 || st.st_nlink == 0 || IsBeingInitialised(st) ||
          st.st_size != NamedMutex::kObjectSize)
        return nullptr;
      RestoreMode(e.fd, st);
      ++e.users;
      e.lastUse = ++clock_;
      return e.mutex;
    }
    return nullptr;
  }

  // Remembers the name the object of this mutex was opened under.
  void Name(const pthread_mutex_t* mutex, const char* name) {
    for (Entry& e : entries_) {
      if (e.name == name && e.mutex != mutex) e.name.clear();  // that object lost the name
    }
    for (Entry& e : entries_) {
      if (e.mutex != mutex) continue;
      try {
        e.name = name;
      } catch (...) {
        e.name.clear();  // only the short cut is lost
      }
    }
  }

  // The mutex of a ready object (of a mutex's size) whose descriptor the
  // caller opened; takes over the descriptor (closing it when the object is
  // already mapped).
  pthread_mutex_t* Acquire(int fd, const struct stat& st) {
    for (Entry& e : entries_) {
      if (e.dev == st.st_dev && e.ino == st.st_ino) {
        close(fd);
        ++e.users;
        e.lastUse = ++clock_;
        return e.mutex;
      }
    }
    void* mapped = mmap(nullptr, NamedMutex::kObjectSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
      close(fd);
      return nullptr;
    }
    auto* mutex = static_cast<pthread_mutex_t*>(mapped);
    return Adopt(fd, st, mutex, false) ? mutex : nullptr;
  }

  // Registers a mapping made by the caller, with one user. When that fails
  // the mutex is given back (`locked`: this thread holds it), the mapping
  // undone and the descriptor closed.
  bool Adopt(int fd, const struct stat& st, pthread_mutex_t* mutex, bool locked) {
    try {
      entries_.push_back(Entry{st.st_dev, st.st_ino, fd, mutex, 1, ++clock_, std::string(), 0, false});
    } catch (...) {
      if (locked) UnlockHeld(mutex);
      munmap(mutex, NamedMutex::kObjectSize);
      close(fd);
      return false;
    }
    Trim();
    return true;
  }

  int Descriptor(const pthread_mutex_t* mutex) const {
    for (const Entry& e : entries_)
      if (e.mutex == mutex) return e.fd;
    return -1;
  }

  void Drop(const pthread_mutex_t* mutex) {
    for (Entry& e : entries_)
      if (e.mutex == mutex && e.users > 0) --e.users;
    Trim();
  }

  // Handles of this process that hold the lock of this mutex.
  void Held(const pthread_mutex_t* mutex, int change) {
    for (Entry& e : entries_)
      if (e.mutex == mutex) e.held += change;
  }
  bool HeldHere(const pthread_mutex_t* mutex) const {
    for (const Entry& e : entries_)
      if (e.mutex == mutex) return e.held > 0;
    return false;
  }

  // A mutex whose lock could not be given back may stay on this thread's
  // list of robust mutexes, which the thread library and the kernel walk:
  // its object stays mapped for the life of the process.
  void Pin(const pthread_mutex_t* mutex) {
    for (Entry& e : entries_)
      if (e.mutex == mutex) e.pinned = true;
  }

 private:
  struct Entry {
    dev_t dev;
    ino_t ino;
    int fd;
    pthread_mutex_t* mutex;
    int users;
    uint64_t lastUse;
    std::string name;  // the name it was last opened under
    int held;
    bool pinned;
  };
  static constexpr size_t kMaxIdle = 16;

  // Unmaps the least recently used idle objects beyond the limit.
  void Trim() {
    for (;;) {
      size_t idle = 0;
      Entry* oldest = nullptr;
      for (Entry& e : entries_) {
        if (e.users != 0 || e.pinned) continue;
        ++idle;
        if (oldest == nullptr || e.lastUse < oldest->lastUse) oldest = &e;
      }
      if (idle <= kMaxIdle || oldest == nullptr) return;
      munmap(oldest->mutex, NamedMutex::kObjectSize);
      close(oldest->fd);
      *oldest = std::move(entries_.back());
      entries_.pop_back();
    }
  }

  std::vector<Entry> entries_;
  uint64_t clock_ = 0;
};

// The names FileMutexName made, by what they were made of: making one
// (casing the name, formatting the folder's identity) costs more than the
// look at the folder that every call makes anyway.
class FolderNames {
 public:
  static FolderNames& Instance() {
    static FolderNames* names = new FolderNames;  // outlives every static user
    return *names;
  }

  std::string Get(std::string_view prefix, std::string_view kind, std::string_view name, std::string_view suffix,
                  const struct stat& folder) {
    key_.assign(prefix).append(1, '\0').append(kind).append(1, '\0').append(name).append(1, '\0').append(suffix);
    for (const Entry& e : entries_)
      if (e.dev == folder.st_dev && e.ino == folder.st_ino && e.key == key_) return e.result;
    std::string upper = UpperName(name);
    char identity[40];
    snprintf(identity, sizeof identity, "_%llx_%llx_", static_cast<unsigned long long>(folder.st_dev),
             static_cast<unsigned long long>(folder.st_ino));
    const size_t fixed = prefix.size() + kind.size() + strlen(identity) + suffix.size();
    if (fixed + upper.size() > kMaxNameBytes) {
      // FNV-1a: names this long are rare, and a clash only makes two files
      // of one folder share a mutex.
      uint64_t hash = 0xcbf29ce484222325ull;
      for (unsigned char c : upper) hash = (hash ^ c) * 0x100000001b3ull;
      char hex[20];
      snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
      upper = hex;
    }
    std::string result = std::string(prefix).append(kind).append(identity).append(upper).append(suffix);
    if (entries_.size() >= kMaxEntries) entries_.erase(entries_.begin());
    entries_.push_back(Entry{folder.st_dev, folder.st_ino, key_, result});
    return result;
  }

 private:
  struct Entry {
    dev_t dev;
    ino_t ino;
    std::string key;
    std::string result;
  };
  static constexpr size_t kMaxEntries = 32;
  std::vector<Entry> entries_;
  std::string key_;  // reused, so that a name met before costs no allocation but its copy
};

}  // namespace

NamedMutex::~NamedMutex() { Close(); }

bool NamedMutex::Create(const char* name, Lifetime lifetime) {
  if (name == nullptr) return false;
  if (IsCreated()) Close();
  problem_.clear();
  path_.clear();
  folder_ = FolderId{};
  passing_ = lifetime == Lifetime::kPassing;

  if (pthread_mutex_t* known = MappingCache::Instance().AcquireByName(name)) {
    try {
      name_ = name;
    } catch (...) {
      MappingCache::Instance().Drop(known);
      return false;
    }
    mutex_ = known;
    fd_ = MappingCache::Instance().Descriptor(known);
    created_ = false;
    locked_ = false;
    named_ = true;
    return true;
  }

  const int64_t deadline = NowMillis(CLOCK_MONOTONIC) + kInitWaitMillis;
  int fd = -1;
  bool creator = false;
  bool mended = false;  // an object to make anew was met
  Made made;
  struct stat st {};
  for (;;) {
    // An object that cannot serve as it is, to be made anew (its descriptor).
    int mend = -1;
    // Most calls find the object in place.
    fd = shm_open(name, O_RDWR, 0);
    if (fd >= 0) {
      if (fstat(fd, &st) != 0) {
        problem_ = CannotOpenText(name, errno);
        close(fd);
        return false;
      }
      if (!IsBeingInitialised(st)) {
        if (S_ISREG(st.st_mode) && st.st_size == kObjectSize) {
          RestoreMode(fd, st);
          break;  // a ready object: use it
        }
        mend = fd;  // no object of a mutex's size, or no file
      } else if (IsStale(st)) {
        mend = fd;  // left unfinished by a maker of an earlier version
      } else {
        close(fd);
      }
      fd = -1;
    } else if (errno == ENOENT) {
      const int named = MakeNamed(name, made);
      if (named > 0) {
        creator = true;
        break;
      }
      if (named == 0) continue;  // another process was quicker
      problem_ = CannotMakeText(name, errno);
      return false;
    } else if (errno == EACCES) {
      // Looked at without opening it: an object of this user whose mode
      // shuts it out gets its mode back (through its own descriptor, so
      // that no other object that takes the name meanwhile is changed); one
      // that an earlier version's maker left unfinished is opened to be
      // made anew. Anything else this process may not mend.
      const std::string path = ObjectPath(name);
      const int seen = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (seen < 0 || fstat(seen, &st) != 0) {
        problem_ = CannotOpenText(name, EACCES);
        if (seen >= 0) close(seen);
        return false;
      }
      char self[64];
      snprintf(self, sizeof self, "/proc/self/fd/%d", seen);
      const bool mine = S_ISREG(st.st_mode) && st.st_uid == geteuid();
      if (!IsBeingInitialised(st)) {
        const bool reset = mine && chmod(self, kObjectMode) == 0;
        close(seen);
        if (reset) continue;
        problem_ = CannotOpenText(name, EACCES);
        return false;
      }
      if (IsStale(st)) {
        if (mine && chmod(self, 0600) == 0) mend = ::open(self, O_RDWR | O_CLOEXEC);
        if (mend < 0) {
          close(seen);
          problem_ = CannotOpenText(name, EACCES);
          return false;
        }
      }
      close(seen);
    } else if (errno == EINTR) {
      continue;
    } else {
      // A folder (which shm_open tells as an invalid argument) holds no
      // mutex that anybody could hold: removed, when it is empty, and the
      // object made.
      const int error = errno;
      const std::string path = ObjectPath(name);
      struct stat seen {};
      if (lstat(path.c_str(), &seen) == 0 && S_ISDIR(seen.st_mode)) {
        if (rmdir(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) continue;
        problem_ = FolderText(name, errno);
        return false;
      }
      problem_ = CannotOpenText(name, error);
      return false;
    }

    if (mend >= 0) {
      mended = true;
      const Verdict verdict = Examine(name, mend, nullptr, false, false, false, made);
      close(mend);
      if (verdict.kind == Verdict::kMadeAnew) {
        flock(made.fd, LOCK_UN);
        creator = true;
        break;
      }
      if (verdict.kind == Verdict::kMoved || verdict.kind == Verdict::kWhole) continue;
      if (verdict.kind == Verdict::kFailed) {
        problem_ = CannotMendText(name, verdict.error);
        return false;
      }
      // Another process looks at it or holds it: wait.
    }
    if (NowMillis(CLOCK_MONOTONIC) >= deadline) {
      if (mended) problem_ = DamagedInUseText(name);
      return false;
    }
    SleepMillis(1);
  }

  std::string copy;
  try {
    copy = name;
  } catch (...) {
    if (creator)
      Discard(made);  // the object stays, whole, for the next opener
    else
      close(fd);
    return false;
  }

  pthread_mutex_t* mutex = nullptr;
  if (!creator) {
    mutex = MappingCache::Instance().Acquire(fd, st);
    if (mutex == nullptr) return false;
  } else {
    mutex = made.mutex;
    if (!MappingCache::Instance().Adopt(made.fd, made.st, mutex, false)) return false;
  }

  MappingCache::Instance().Name(mutex, name);
  name_ = std::move(copy);
  mutex_ = mutex;
  fd_ = MappingCache::Instance().Descriptor(mutex);
  created_ = creator;
  locked_ = false;
  named_ = true;
  return true;
}

bool NamedMutex::TakeOver(int fd, pthread_mutex_t* mutex, const struct stat& st) {
  if (!MappingCache::Instance().Adopt(fd, st, mutex, true)) return false;
  MappingCache::Instance().Name(mutex, name_.c_str());
  MappingCache::Instance().Drop(mutex_);
  mutex_ = mutex;
  fd_ = fd;
  created_ = true;
  return true;
}

NamedMutex::Outcome NamedMutex::Obtain(const timespec* deadline) {
  int pauseMicros = 0;
  bool waited = false;  // the wait for a live holder is over
  for (;;) {
    int rc = IsWholeMutex(mutex_) ? TryLock(mutex_) : EINVAL;
    if (rc == EOWNERDEAD) rc = MakeConsistent(mutex_);
    if (rc == 0) return Outcome::kObtained;
    if (rc != EBUSY && rc != EINVAL && rc != ENOTRECOVERABLE) {
      problem_ = CannotLockText(name_, rc);
      return Outcome::kNotObtained;
    }
    const bool busy = rc == EBUSY;
    Made made;
    const Verdict verdict = Examine(name_.c_str(), static_cast<int>(fd_), mutex_, true,
                                    MappingCache::Instance().HeldHere(mutex_), waited, made);
    switch (verdict.kind) {
      case Verdict::kWhole:
        return Outcome::kObtained;
      case Verdict::kMadeAnew:
        if (TakeOver(made.fd, made.mutex, made.st)) return Outcome::kObtained;
        problem_ = CannotMendText(name_, ENOMEM);
        return Outcome::kNotObtained;
      case Verdict::kMoved:
        return Outcome::kMoved;
      case Verdict::kFailed:
        problem_ = CannotMendText(name_, verdict.error);
        return Outcome::kNotObtained;
      case Verdict::kLooking:
        break;  // another process is at it: a pause, then a look again
      case Verdict::kSelfLike:
        problem_ = SelfLikeHolderText(name_);
        return Outcome::kNotObtained;
      case Verdict::kLive:
      case Verdict::kUnknown:
        if (!busy) break;  // a damaged object a holder still has: a pause, then a look again
        if (waited) {
          if (verdict.kind == Verdict::kUnknown) problem_ = UnknownHolderText(name_, verdict.pid);
          return Outcome::kNotObtained;
        }
        // Wait for the holder on the mutex itself; once the wait is over,
        // one more look, for a holder that is gone meanwhile.
        // (ESRCH: its lock came to name this thread, which the next look
        // tells.)
        rc = WaitAndLock(mutex_, deadline, MappingCache::Instance().HeldHere(mutex_));
        if (rc == 0) return Outcome::kObtained;
        if (rc == ETIMEDOUT) waited = true;
        if (rc != ETIMEDOUT && rc != EBUSY && rc != EINVAL && rc != ENOTRECOVERABLE && rc != ESRCH) {
          problem_ = CannotLockText(name_, rc);
          return Outcome::kNotObtained;
        }
        continue;
    }
    if (!PauseUntil(deadline, pauseMicros)) {
      if (verdict.kind == Verdict::kUnknown)
        problem_ = UnknownHolderText(name_, verdict.pid);
      else if (!busy)
        problem_ = DamagedInUseText(name_);
      return Outcome::kNotObtained;
    }
  }
}

bool NamedMutex::Reopen() {
  const Lifetime lifetime = passing_ ? Lifetime::kPassing : Lifetime::kKept;
  std::string name, prefix, kind, path, suffix;
  try {
    name = name_;
    prefix = prefix_;
    kind = kind_;
    path = path_;
    suffix = suffix_;
  } catch (...) {
    Close();
    return false;
  }
  Close();
  return path.empty() ? Create(name, lifetime) : CreateForFile(prefix, kind, path, suffix, lifetime);
}

bool NamedMutex::Lock(const timespec* deadline) {
  problem_.clear();
  // A folder replaced again and again while this waits ends the wait.
  for (int moves = 0; moves < kMaxFolderMoves; ++moves) {
    if (mutex_ == nullptr) return false;
    // Whether the object was found under the name since this handle's last
    // wait (by Create): a handle kept from one wait to the next was not.
    const bool looked = named_;
    named_ = false;
    const Outcome got = Obtain(deadline);
    if (got == Outcome::kNotObtained) return false;
    if (got == Outcome::kMoved) {
      if (!Reopen()) return false;
      continue;
    }
    Hook(TestPoint::kLocked);
    // The holder's file lock, which the kernel drops with the holder: a
    // process that finds it on the object leaves the object alone.
    const int fd = static_cast<int>(fd_);
    int rc;
    while ((rc = flock(fd, LOCK_SH)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      problem_ = CannotLockText(name_, errno);
      UnlockHeld(mutex_);
      return false;
    }
    locked_ = true;
    MappingCache::Instance().Held(mutex_, 1);
    // An object that lost its name is no longer the one the name stands for
    // (made anew while this took its lock, or a passing mutex's object that
    // its last holder removed), and holding it would exclude nobody who
    // opens the name now. One made anew is marked; a passing one is asked,
    // and so is a kept one that this handle waited for before and did not
    // look up by its name since (removed by hand, and made again by another
    // process).
    struct stat st {};
    const bool ask = passing_ || !kKnowsWords || !looked;
    const bool unnamed = IsMarkedMadeAnew(mutex_) || (ask && fstat(fd, &st) == 0 && st.st_nlink == 0);
    // A name that stands for a folder excludes the writers of the files at
    // the path only while that folder is still there: a folder put in its
    // place has a name of its own, which those writers take.
    if (!unnamed && (path_.empty() || FolderStillThere())) return true;
    Release();
    if (!Reopen()) return false;
  }
  return false;
}

bool NamedMutex::FolderStillThere() const { return FolderOf(path_) == folder_; }

bool NamedMutex::WaitTime(int seconds) {
  if (mutex_ == nullptr) return false;
  timespec deadline{};
  if (clock_gettime(CLOCK_REALTIME, &deadline) != 0) return false;
  deadline.tv_sec += seconds;
  return Lock(&deadline);
}

bool NamedMutex::Wait() { return Lock(nullptr); }

void NamedMutex::Release() {
  if (mutex_ == nullptr || !locked_) return;
  locked_ = false;
  // A lock taken from this holder (by one of another process-id namespace
  // that bears this thread's id, or whose word was overwritten) is left to
  // its new holder; this thread's list lets it go.
  if (UnlockHeld(mutex_) != Unlocked::kNotMine) {
    flock(static_cast<int>(fd_), LOCK_UN);
    MappingCache::Instance().Held(mutex_, -1);
    return;
  }
  // Not this thread's lock: a forked child's copy of a handle holds nothing,
  // and the file lock it shares with its parent stays the parent's. A lock
  // that cannot be taken off the list stays on it, so its object stays
  // mapped.
  MappingCache::Instance().Pin(mutex_);
}

void NamedMutex::ReleaseAndRemove() {
  if (mutex_ == nullptr || !locked_) return;
  if (!passing_) {
    Release();
    return;
  }
  // Held, the object is the one the name refers to, unless it was removed
  // from outside (by hand): then the name is another object's, and stays.
  struct stat mine {}, named {};
  if (fstat(static_cast<int>(fd_), &mine) == 0 && NameStillRefersTo(name_.c_str(), mine, named))
    (void)shm_unlink(name_.c_str());
  Release();
}

void NamedMutex::Close() {
  if (mutex_ == nullptr) return;
  // A lock still held by this live process would block every other user.
  Release();
  MappingCache::Instance().Drop(mutex_);
  mutex_ = nullptr;
  fd_ = -1;
  created_ = false;
  passing_ = false;
  named_ = false;
  name_.clear();
  path_.clear();
  folder_ = FolderId{};
}

bool NamedMutex::CreateForFile(std::string_view prefix, std::string_view kind, std::string_view path,
                               std::string_view suffix, Lifetime lifetime) {
  FolderId folder;
  std::string name;
  try {
    name = FileMutexName(prefix, kind, path, suffix, folder);
  } catch (...) {
    return false;
  }
  return CreateForFile(prefix, kind, path, suffix, lifetime, name, folder);
}

bool NamedMutex::CreateForFile(std::string_view prefix, std::string_view kind, std::string_view path,
                               std::string_view suffix, Lifetime lifetime, const std::string& madeName,
                               const FolderId& madeFolder) {
  if (!Create(madeName, lifetime)) return false;
  try {
    prefix_.assign(prefix);
    kind_.assign(kind);
    path_.assign(path);
    suffix_.assign(suffix);
  } catch (...) {
    Close();
    return false;
  }
  folder_ = madeFolder;
  return true;
}

bool NamedMutex::CreateWriter(std::string_view path) { return CreateForFile(app::AppPrefixText(), kMutexKind, path); }

namespace {

// The folder part of a path ("." for a bare name) and its file name.
std::string_view FolderPart(std::string_view path) {
  const size_t sep = path.find_last_of('/');
  return sep == std::string_view::npos ? std::string_view(".") : path.substr(0, sep == 0 ? 1 : sep);
}

std::string_view FilePart(std::string_view path) {
  const size_t sep = path.find_last_of('/');
  return path.substr(sep == std::string_view::npos ? 0 : sep + 1);
}

// Looks at the folder that holds `path`: true with its stat when it is one.
// No allocation: a lock holder asks on its way in.
bool StatFolder(std::string_view path, struct stat& st) {
  const std::string_view dir = FolderPart(path);
  char folder[PATH_MAX];
  if (dir.size() >= sizeof folder) return false;
  memcpy(folder, dir.data(), dir.size());
  folder[dir.size()] = '\0';
  return ::stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

NamedMutex::FolderId NamedMutex::FolderOf(std::string_view path) {
  struct stat st {};
  FolderId id;
  if (StatFolder(path, st)) id = FolderId{true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return id;
}

std::string NamedMutex::FileMutexName(std::string_view prefix, std::string_view kind, std::string_view path,
                                      std::string_view suffix) {
  FolderId folder;
  return FileMutexName(prefix, kind, path, suffix, folder);
}

std::string NamedMutex::FileMutexName(std::string_view prefix, std::string_view kind, std::string_view path,
                                      std::string_view suffix, FolderId& folder) {
  // The folder is looked at every time, so that a name follows the path to
  // whatever folder it reaches now; the rest is made once per folder.
  struct stat st {};
  if (StatFolder(path, st)) {
    folder = FolderId{true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return FolderNames::Instance().Get(prefix, kind, FilePart(path), suffix, st);
  }
  folder = FolderId{};
  return std::string(prefix).append(kind).append(UpperName(FilePart(path))).append(suffix);
}

std::string NamedMutex::WriterMutexName(std::string_view path) {
  return FileMutexName(app::AppPrefixText(), kMutexKind, path);
}

std::string NamedMutex::DatabaseMutexName(std::string_view prefix, std::string_view dbName) {
  return std::string(prefix).append(kMutexKind).append(UpperName(dbName));
}


int NamedMutex::HolderProcess() const {
  if (mutex_ == nullptr) return 0;
  if (!kKnowsWords) return -1;
  // A robust mutex's word holds its owner's thread id; 0 when it is free or
  // its owner died.
  const int tid = LockWord(mutex_) & kTidMask;
  if (tid == 0) return 0;
  if (tid == OwnThread()) return MappingCache::Instance().HeldHere(mutex_) ? getpid() : -1;
  struct stat object {};
  if (fstat(static_cast<int>(fd_), &object) != 0) return -1;
  const int pid = ProcessOfThread(tid);
  return pid > 0 && MapsObject(pid, object) > 0 ? pid : -1;
}

void NamedMutex::SetHookForTesting(void (*hook)(TestPoint)) { g_hook = hook; }

void NamedMutex::UsePrivateNamesForTesting(bool on) { g_privateNamesOnly = on; }

}  // namespace utils
