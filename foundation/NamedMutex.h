// A mutex shared by every process that opens it under the same name.
//
// The mutex lives in a POSIX shared-memory object of exactly 40 bytes (one
// process-shared pthread mutex). Objects outlive every process and are met
// again by the next Create of the same name, so running processes of any
// version always meet on the same object. Only a mutex named after something
// passing (a record being processed) is removed, by ReleaseAndRemove, so that
// such names do not pile up in the system's shared memory; every user of such
// a name opens it as passing (Lifetime::kPassing).
//
// The mutex is robust: when a holder dies, the next waiter obtains it instead
// of every later writer of the database timing out for good. The object is
// readable and writable by owner and group only (0660): processes that share a
// database are expected to share a group.
//
// An object that is no whole mutex of its kind (other bytes, another size, a
// folder, a mode that shuts its owner out) or whose lock names a holder that
// no longer lives is made anew: a new whole object takes its place under the
// name. Every holder keeps a shared file lock (flock) on the object while it
// holds the mutex, which the kernel drops with the holder's last descriptor,
// so that an object is made anew only when no live holder of this version
// has it; and those who look at an object to make it anew do so one at a
// time, on a lock of their own (an open-file-description lock on its first
// byte), checking that the name still refers to it. A holder counts as
// holding only once its file lock is taken and its object was not made anew
// (its maker leaves a mark in the object it replaced). What cannot be told
// or mended is said by Problem().
//
// A lock names its holder by its thread id, which the kernel and the thread
// library read in the holder's own process-id namespace only: every process
// that takes a mutex must share one /dev/shm and one process-id namespace.
// A process of another namespace may bear the very id of a thread here.
// Such a holder is refused with a Problem() that says so; no wait sleeps in
// the thread library's lock (a process killed there would have the kernel
// take the lock from a holder of its id), and a lock taken from its holder
// meanwhile is let go without following the other address space's links
// it now holds.
//
// Typical use (every path releases and closes; the guard below does it):
//
//   utils::NamedMutexGuard guard;
//   if (!guard.AcquireWriter(path, seconds))
//     return kDatabaseLocked;
//
#pragma once

#include <pthread.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace utils {

class NamedMutex {
 public:
  // Size of the shared-memory object: one pthread mutex.
  static constexpr long kObjectSize = 40;
  // Access mode of the shared-memory object.
  static constexpr unsigned kObjectMode = 0660;

  NamedMutex() = default;
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // What becomes of the object: kept for good (a database's mutex), or
  // removed by the last holder of a mutex named after something passing.
  enum class Lifetime { kKept, kPassing };

  // Opens the shared object of this name, creating and initialising it when it
  // does not exist yet, and maps it. False for a null name or any failure
  // (also for a name holding "/", which no shared-memory object may carry).
  // A new object is made whole under no name and only then linked in under
  // its own: no process ever meets a half-made one, and a creator killed at
  // any moment leaves either none or a whole one.
  bool Create(const char* name, Lifetime lifetime = Lifetime::kKept);
  bool Create(const std::string& name, Lifetime lifetime = Lifetime::kKept) { return Create(name.c_str(), lifetime); }

  // The folder that a name made by FileMutexName stands for: the device and
  // inode of the folder that holds the path, when there is one.
  struct FolderId {
    bool found = false;
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool operator==(const FolderId& o) const { return found == o.found && dev == o.dev && ino == o.ino; }
    bool operator!=(const FolderId& o) const { return !(*this == o); }
  };
  // The folder holding `path` as FileMutexName looks at it (links followed).
  static FolderId FolderOf(std::string_view path);

  // Opens the mutex that guards what lives at `path` (FileMutexName of the
  // four parts) and keeps what its name is made of: a lock of it is held
  // only while the folder at the path is still the one the name stands for.
  // When that folder was replaced (deleted and made again, moved away and a
  // copy put in its place) while the name was made or waited for, the lock
  // goes over to the name of the folder that is there now, within the same
  // wait, so that two processes changing the same files always hold one
  // mutex.
  bool CreateForFile(std::string_view prefix, std::string_view kind, std::string_view path,
                     std::string_view suffix = {}, Lifetime lifetime = Lifetime::kKept);
  // The same with a name that the caller made before for this path and the
  // folder it stood for (FileMutexName's `folder`): the folder is looked at
  // once the lock is held, not before.
  bool CreateForFile(std::string_view prefix, std::string_view kind, std::string_view path, std::string_view suffix,
                     Lifetime lifetime, const std::string& madeName, const FolderId& madeFolder);
  // CreateForFile with app::AppPrefix and kMutexKind: the mutex of the
  // writers of the file or database at `path` (WriterMutexName).
  bool CreateWriter(std::string_view path);
  // The folder the current name stands for (after CreateForFile).
  const FolderId& Folder() const { return folder_; }

  // Locks the mutex, waiting at most the given whole seconds. True when locked.
  // When the previous holder died while holding it, the mutex is made
  // consistent again and this call counts as having obtained it. When the
  // previous holder of a passing mutex removed the object, the wait goes on
  // on the object the name now refers to.
  bool WaitTime(int seconds);
  // Locks the mutex without a time limit; false when not created.
  bool Wait();
  // Unlocks the mutex; nothing when not created or not held by this object.
  void Release();
  // For a passing mutex: removes the object's name and then unlocks, so that
  // the object goes once nobody has it open; processes still waiting on it
  // wait on the name again. A kept mutex is only released. Nothing when this
  // object does not hold the lock.
  void ReleaseAndRemove();
  // Unmaps and closes; releases first when this object still holds the mutex.
  // Harmless when not created or already closed.
  void Close();

  // The process that holds the mutex now: its id; 0 when nobody holds it (or
  // this object is not created); -1 when it is held by a process that this
  // one cannot name (one in another process-id namespace, or one whose
  // mappings this process may not read).
  int HolderProcess() const;

  // Why the last Create or wait failed, when it was not that a live process
  // held the mutex the whole wait: a sentence ("its mutex ...", to follow
  // "No job can work on database books now: ") that names the shared object
  // and the remedy, such as a read-only shared-memory folder, an object this
  // process may not open, a holder it cannot tell from a dead one, or one
  // whose lock names this very thread (of another process-id namespace).
  // Empty otherwise.
  const std::string& Problem() const { return problem_; }

  bool IsCreated() const { return mutex_ != nullptr; }
  // True when this object created (and initialised) the shared object.
  bool WasCreated() const { return created_; }
  // True while this object holds the lock.
  bool IsLocked() const { return locked_; }
  const std::string& Name() const { return name_; }

  // The kind word of the mutexes that writers of a database or of a file
  // take, behind the prefix.
  static constexpr std::string_view kMutexKind = "KAVRO64_MUTEX";

  // The name of a mutex that guards what lives at `path`: a file, or a
  // database by its master-file path without extension. Such a name stands
  // for the folder that holds it (its device and inode, links followed) and
  // its upper-cased file name: every path that reaches the folder (a link, a
  // bind mount) meets on one object, a copy of the folder (another site on
  // the machine) has its own, and the name stays when files in the folder
  // are replaced by rename. prefix (callers pass app::AppPrefix) + kind +
  // "_" + device + "_" + inode (both hexadecimal) + "_" + NAME + suffix; a
  // NAME that would make it longer than a shared-memory name may be is
  // replaced by a hash of it. Without a folder to look at (none of that
  // path exists) the name alone stands for it, as DatabaseMutexName makes
  // it: prefix + kind + NAME + suffix.
  static std::string FileMutexName(std::string_view prefix, std::string_view kind, std::string_view path,
                                   std::string_view suffix = {});
  // The same, telling which folder the name stands for.
  static std::string FileMutexName(std::string_view prefix, std::string_view kind, std::string_view path,
                                   std::string_view suffix, FolderId& folder);
  // The mutex that the writers of the file or database at `path` take:
  // FileMutexName with app::AppPrefix and kMutexKind.
  static std::string WriterMutexName(std::string_view path);

  // Test seams. A hook called where a wait finds the object's lock not free
  // at once or the object no whole mutex (kTrouble, before anything is
  // looked at), and where a lock was obtained before its holder's file lock
  // is taken (kLocked); and a switch that makes new objects under a private
  // name first, as where the system cannot make them without a name.
  enum class TestPoint { kTrouble, kLocked };
  static void SetHookForTesting(void (*hook)(TestPoint));
  static void UsePrivateNamesForTesting(bool on);

  // A mutex named by a database's name alone: prefix + "KAVRO64_MUTEX" + the
  // upper-cased name. Only for a database without files of its own here (a
  // space of a database server): everything with files is named by them.
  static std::string DatabaseMutexName(std::string_view prefix, std::string_view dbName);

 private:
  enum class Outcome { kObtained, kMoved, kNotObtained };
  // Locks, waiting until the absolute `deadline` (null: without a limit).
  bool Lock(const timespec* deadline);
  // Takes the lock of the object open now, making the object anew when it
  // is no whole mutex or its holder is gone (kMoved: the name refers to
  // another object now).
  Outcome Obtain(const timespec* deadline);
  // Closes and opens the name again (after the name moved to another object).
  bool Reopen();
  // Takes over the whole object (descriptor, mutex, identity) made in place
  // of the one open now; false (the object given up) when it cannot.
  bool TakeOver(int fd, pthread_mutex_t* mutex, const struct stat& st);
  // After CreateForFile: false when the folder at the path is no longer the
  // one the name stands for.
  bool FolderStillThere() const;

  pthread_mutex_t* mutex_ = nullptr;  // inside the mapped object; null while not created
  int64_t fd_ = -1;                   // descriptor of the shared object
  bool created_ = false;              // this object created and initialised the shared object
  bool passing_ = false;              // opened as Lifetime::kPassing
  bool locked_ = false;               // this object holds the lock
  bool named_ = false;                // the object was found under the name since this object's last wait
  std::string problem_;               // see Problem()
  std::string name_;                  // copy of the name
  // What a name made by CreateForFile is made of (path_ empty otherwise),
  // and the folder it stands for.
  std::string prefix_, kind_, path_, suffix_;
  FolderId folder_;
};

// Creates, waits for, releases and closes a named mutex in one scope: the
// lock is released and the handle closed on every path, exceptions included.
class NamedMutexGuard {
 public:
  NamedMutexGuard() = default;
  ~NamedMutexGuard() { mutex_.Close(); }
  NamedMutexGuard(const NamedMutexGuard&) = delete;
  NamedMutexGuard& operator=(const NamedMutexGuard&) = delete;

  // Creates the mutex of that name and waits for it at most the given seconds.
  // False when it cannot be created or is not obtained in time.
  bool Acquire(const std::string& name, int seconds) {
    return mutex_.Create(name) && mutex_.WaitTime(seconds);
  }
  // The mutex of the writers of what lives at `path` (NamedMutex::CreateWriter).
  bool AcquireWriter(std::string_view path, int seconds) {
    return mutex_.CreateWriter(path) && mutex_.WaitTime(seconds);
  }
  // The mutex that guards what lives at `path` (NamedMutex::CreateForFile).
  bool AcquireForFile(std::string_view prefix, std::string_view kind, std::string_view path, int seconds,
                      std::string_view suffix = {}) {
    return mutex_.CreateForFile(prefix, kind, path, suffix) && mutex_.WaitTime(seconds);
  }
  bool IsLocked() const { return mutex_.IsLocked(); }
  NamedMutex& Get() { return mutex_; }

 private:
  NamedMutex mutex_;
};

}  // namespace utils
