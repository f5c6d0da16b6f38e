#include "NamedMutex.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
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

// The process of thread `tid` when it maps the shared object `object`, as
// the holder of a mutex in it does; -1 when that cannot be told: a thread id
// of another process-id namespace names another process here, or none. The
// mapping is known by the object's device and inode (what it was called
// when it was mapped may not be its name: it is made without one).
int ProcessMapping(int tid, const struct stat& object) {
  std::ifstream status("/proc/" + std::to_string(tid) + "/status");
  std::string line;
  int pid = 0;
  while (pid == 0 && std::getline(status, line))
    if (line.compare(0, 5, "Tgid:") == 0) pid = atoi(line.c_str() + 5);
  if (pid <= 0) return -1;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  while (std::getline(maps, line)) {
    // address perms offset major:minor inode path
    unsigned devMajor = 0, devMinor = 0;
    unsigned long long inode = 0;
    if (sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu", &devMajor, &devMinor, &inode) == 3 &&
        inode == static_cast<unsigned long long>(object.st_ino) && devMajor == major(object.st_dev) &&
        devMinor == minor(object.st_dev))
      return pid;
  }
  return -1;
}

// Earlier versions of the module created an object under its name without
// permission bits and gave it its final mode once the mutex inside was
// initialised. An opener that meets such an object (a process of such a
// version at work beside this one) waits for it instead of locking a mutex
// that is about to be initialised under its feet. This version never shows
// such an object: it makes a new one whole before it gives it the name.
constexpr int kInitWaitMillis = 2000;
// A creator of an earlier version that died between creating and
// initialising the object left it without permission bits for good; after
// this long it is removed and made again so that the name does not stay
// unusable.
constexpr int kStaleInitSeconds = 5;
// How often one wait follows a folder replaced under its name.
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

bool IsBeingInitialised(const struct stat& st) { return (st.st_mode & 07777) == 0; }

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

// Removes an object left uninitialised by a dead creator, provided the name
// still refers to that very object. True when it was removed.
bool RemoveStale(const char* name, const struct stat& seen) {
  struct stat now {};
  return NameStillRefersTo(name, seen, now) && IsBeingInitialised(now) && shm_unlink(name) == 0;
}

// A new object, made whole: sized, mapped, its robust process-shared mutex
// initialised and its final mode set explicitly (not through the umask, so
// that the group can always open it). It has no name yet.
struct Made {
  int fd = -1;
  pthread_mutex_t* mutex = nullptr;
  struct stat st {};
};

void Discard(Made& made) {
  if (made.mutex != nullptr) munmap(made.mutex, NamedMutex::kObjectSize);
  if (made.fd >= 0) close(made.fd);
  made = Made{};
}

bool Initialise(Made& made) {
  if (ftruncate(made.fd, NamedMutex::kObjectSize) != 0) return false;
  void* mapped = mmap(nullptr, NamedMutex::kObjectSize, PROT_READ | PROT_WRITE, MAP_SHARED, made.fd, 0);
  if (mapped == MAP_FAILED) return false;
  made.mutex = static_cast<pthread_mutex_t*>(mapped);
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  const bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
                  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
                  pthread_mutex_init(made.mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok && fchmod(made.fd, NamedMutex::kObjectMode) == 0 && fstat(made.fd, &made.st) == 0;
}

// Gives the whole object `made` the name: 1 when it now bears it, 0 when
// another process gave the name an object first (`made` is discarded),
// -1 on failure. The object is made where it has no name at all (an unnamed
// file of the shared-memory folder), so that a creator killed before the
// link leaves nothing; where the system cannot do that, under a private
// name that is removed again once the link is made.
int MakeNamed(const char* name, Made& made) {
  char target[320];
  const int len = snprintf(target, sizeof target, "%s%s", kShmDir, name);
  if (len <= 0 || static_cast<size_t>(len) >= sizeof target) return -1;
  made.fd = ::open(kShmDir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (made.fd >= 0) {
    if (!Initialise(made)) {
      Discard(made);
      return -1;
    }
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", made.fd);
    if (linkat(AT_FDCWD, self, AT_FDCWD, target, AT_SYMLINK_FOLLOW) == 0) return 1;
    const int error = errno;
    if (error == EEXIST) {
      Discard(made);
      return 0;
    }
    Discard(made);
    if (error != ENOENT && error != EACCES && error != EPERM) return -1;
    // No /proc to link through: the private name below.
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
    return -1;
  }
  // Threads of one process that make objects at once take names of their own.
  static std::atomic<unsigned> counter{0};
  char priv[64];
  snprintf(priv, sizeof priv, "KAVRO64_NEW_%d_%u", static_cast<int>(getpid()), ++counter);
  made.fd = shm_open(priv, O_RDWR | O_CREAT | O_EXCL, 0600);
  if (made.fd < 0) return -1;
  char privPath[96];
  snprintf(privPath, sizeof privPath, "%s%s", kShmDir, priv);
  const bool ready = Initialise(made);
  const int linked = ready ? link(privPath, target) : -1;
  const int error = errno;
  shm_unlink(priv);
  if (linked == 0 && fstat(made.fd, &made.st) == 0) return 1;
  Discard(made);
  return ready && error == EEXIST ? 0 : -1;
}

// Mapping a shared object costs a page fault on first touch, which is most of
// the price of a Create/Close pair. Recently used objects therefore stay
// mapped, keyed by the object's identity (device and inode) rather than its
// name: a name whose object was removed and made anew maps the new object.
// Each entry keeps its descriptor open, so its inode cannot be reused by a
// different object while the entry exists.
class MappingCache {
 public:
  static MappingCache& Instance() {
    static MappingCache* cache = new MappingCache;  // outlives every static NamedMutex
    return *cache;
  }

  // The mutex of the object last met under this name, when that object still
  // bears a name: one fstat instead of opening the name again. An object
  // loses its only name when it is removed (left uninitialised, or by its
  // last holder), so a linked object is the one the name refers to; one
  // removed (and perhaps made anew) is looked up by name again.
  pthread_mutex_t* AcquireByName(const char* name) {
    for (Entry& e : entries_) {
      if (e.name != name) continue;
      struct stat st {};
      if (fstat(e.fd, &st) != 0 || st.st_nlink == 0 || IsBeingInitialised(st)) return nullptr;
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

  // The mutex of a ready object whose descriptor the caller opened; takes
  // over the descriptor (closing it when the object is already mapped).
  pthread_mutex_t* Acquire(int fd, const struct stat& st) {
    for (Entry& e : entries_) {
      if (e.dev == st.st_dev && e.ino == st.st_ino) {
        close(fd);
        ++e.users;
        e.lastUse = ++clock_;
        return e.mutex;
      }
    }
    if (st.st_size != NamedMutex::kObjectSize && ftruncate(fd, NamedMutex::kObjectSize) != 0) {
      close(fd);
      return nullptr;
    }
    void* mapped = mmap(nullptr, NamedMutex::kObjectSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
      close(fd);
      return nullptr;
    }
    auto* mutex = static_cast<pthread_mutex_t*>(mapped);
    return Adopt(fd, st, mutex) ? mutex : nullptr;
  }

  // Registers a mapping made by the caller, with one user. When that fails
  // the mapping is undone and the descriptor closed.
  bool Adopt(int fd, const struct stat& st, pthread_mutex_t* mutex) {
    try {
      entries_.push_back(Entry{st.st_dev, st.st_ino, fd, mutex, 1, ++clock_, std::string()});
    } catch (...) {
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

 private:
  struct Entry {
    dev_t dev;
    ino_t ino;
    int fd;
    pthread_mutex_t* mutex;
    int users;
    uint64_t lastUse;
    std::string name;  // the name it was last opened under
  };
  static constexpr size_t kMaxIdle = 16;

  // Unmaps the least recently used idle objects beyond the limit.
  void Trim() {
    for (;;) {
      size_t idle = 0;
      Entry* oldest = nullptr;
      for (Entry& e : entries_) {
        if (e.users != 0) continue;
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
    return true;
  }

  const int64_t deadline = NowMillis(CLOCK_MONOTONIC) + kInitWaitMillis;
  int fd = -1;
  bool creator = false;
  Made made;
  struct stat st {};
  for (;;) {
    // Most calls find the object in place.
    fd = shm_open(name, O_RDWR, 0);
    if (fd >= 0) {
      if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
      }
      if (!IsBeingInitialised(st)) break;  // a ready object: use it
      close(fd);
      fd = -1;
    } else if (errno == ENOENT) {
      const int named = MakeNamed(name, made);
      if (named > 0) {
        creator = true;
        break;
      }
      if (named == 0) continue;  // another process was quicker
      return false;
    } else if (errno == EACCES) {
      // Without access we cannot tell a foreign object from one that is
      // still being initialised except by its mode.
      std::string path = std::string(kShmDir) + name;
      if (stat(path.c_str(), &st) != 0 || !IsBeingInitialised(st)) return false;
    } else if (errno == EINTR) {
      continue;
    } else {
      return false;
    }

    // The object exists but its creator has not finished initialising it.
    if (IsStale(st) && RemoveStale(name, st)) continue;
    if (NowMillis(CLOCK_MONOTONIC) >= deadline) return false;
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
    if (!MappingCache::Instance().Adopt(made.fd, made.st, mutex)) return false;
  }

  MappingCache::Instance().Name(mutex, name);
  name_ = std::move(copy);
  mutex_ = mutex;
  fd_ = MappingCache::Instance().Descriptor(mutex);
  created_ = creator;
  locked_ = false;
  return true;
}

bool NamedMutex::LockResult(int rc) {
  if (rc == EOWNERDEAD) {
    // The previous holder died holding the lock; we hold it now. Mark it
    // usable again so that it does not become unrecoverable on release.
    if (pthread_mutex_consistent(mutex_) != 0) {
      pthread_mutex_unlock(mutex_);
      return false;
    }
    rc = 0;
  }
  locked_ = rc == 0;
  return locked_;
}

bool NamedMutex::Lock(const timespec* deadline) {
  // A folder replaced again and again while this waits ends the wait.
  for (int moves = 0; moves < kMaxFolderMoves; ++moves) {
    if (mutex_ == nullptr) return false;
    if (!LockResult(deadline != nullptr ? pthread_mutex_timedlock(mutex_, deadline) : pthread_mutex_lock(mutex_)))
      return false;
    // Its last holder removes a passing mutex's object before it unlocks:
    // an object without a name is no longer the one the name stands for,
    // and holding it would exclude nobody who opens the name now.
    struct stat st {};
    const bool removed = passing_ && fstat(static_cast<int>(fd_), &st) == 0 && st.st_nlink == 0;
    // A name that stands for a folder excludes the writers of the files at
    // the path only while that folder is still there: a folder put in its
    // place has a name of its own, which those writers take.
    if (!removed && (path_.empty() || FolderStillThere())) return true;
    const Lifetime lifetime = passing_ ? Lifetime::kPassing : Lifetime::kKept;
    std::string name, prefix, kind, path, suffix;
    try {
      name = name_;
      prefix = prefix_;
      kind = kind_;
      path = path_;
      suffix = suffix_;
    } catch (...) {
      Release();
      return false;
    }
    Close();
    if (!(path.empty() ? Create(name, lifetime) : CreateForFile(prefix, kind, path, suffix, lifetime))) return false;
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
  pthread_mutex_unlock(mutex_);
  locked_ = false;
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
#if defined(__GLIBC__)
  // A robust mutex's word holds its owner's thread id (the kernel's robust
  // futex protocol); 0 when it is free or its owner died.
  constexpr int kTidMask = 0x3fffffff;
  const int tid = __atomic_load_n(&mutex_->__data.__lock, __ATOMIC_RELAXED) & kTidMask;
  if (tid == 0) return 0;
  struct stat object {};
  if (fstat(static_cast<int>(fd_), &object) != 0) return -1;
  return ProcessMapping(tid, object);
#else
  return -1;
#endif
}

}  // namespace utils
