// Cross-process behaviour of the named mutex: timed waits between two
// processes, recovery from a holder killed while holding it, a creator killed
// while it makes the object, the shape of the shared-memory object, objects
// that are no whole mutex or whose holder is gone (made anew, one process
// at a time), what cannot be mended (named with its remedy), and the one
// place database mutex names are made.
#include "NamedMutex.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ProcessSync.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using testutil::Pipe;
using utils::NamedMutex;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every test gets its own object names and removes the objects afterwards
// (the mutex itself never removes them).
class NamedMutexTest : public ::testing::Test {
 protected:
  std::string Name(const std::string& stem) {
    names_.push_back(testutil::UniqueName("kavro_nm_" + stem));
    return names_.back();
  }
  void TearDown() override {
    for (const auto& n : names_) shm_unlink(n.c_str());
  }
  // Runs body in a child process; its return value is the exit status.
  template <typename F>
  pid_t Fork(F body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    EXPECT_GT(pid, 0);
    return pid;
  }
  static int ExitStatus(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::vector<std::string> names_;
};

TEST_F(NamedMutexTest, TimedWaitAgainstAnotherProcess) {
  const std::string name = Name("wait");
  Pipe held, letGo;
  pid_t holder = Fork([&] {
    NamedMutex m;
    if (!m.Create(name) || !m.WaitTime(5)) return 1;
    held.Send();
    if (letGo.Receive() == 0) return 2;
    m.Release();
    m.Close();
    return 0;
  });
  ASSERT_EQ('x', held.Receive());

  NamedMutex m;
  ASSERT_TRUE(m.Create(name));
  EXPECT_FALSE(m.WasCreated());  // opened, not re-initialised under the holder
  EXPECT_EQ(holder, m.HolderProcess());

  // A timed wait gives up when its time is over, not before (the upper
  // bound only catches a wait that never ends).
  auto start = Clock::now();
  EXPECT_FALSE(m.WaitTime(1));
  EXPECT_GE(SecondsSince(start), 0.95);
  EXPECT_LT(SecondsSince(start), 10.0);

  // Obtained when the holder lets go, not when the wait's time is over.
  letGo.Send();
  start = Clock::now();
  EXPECT_TRUE(m.WaitTime(testutil::kEventWaitSeconds));
  EXPECT_LT(SecondsSince(start), testutil::kEventWaitSeconds / 2);
  EXPECT_EQ(getpid(), m.HolderProcess());
  m.Release();
  EXPECT_EQ(0, m.HolderProcess());
  m.Close();
  EXPECT_EQ(0, ExitStatus(holder));
}

TEST_F(NamedMutexTest, HolderKilledWhileHoldingDoesNotBlockOthers) {
  const std::string name = Name("robust");
  Pipe held;
  pid_t holder = Fork([&] {
    NamedMutex m;
    if (!m.Create(name) || !m.WaitTime(5)) return 1;
    held.Send();
    for (;;) pause();
  });
  ASSERT_EQ('x', held.Receive());
  kill(holder, SIGKILL);
  int status = 0;
  waitpid(holder, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  // Taken over at once, not when the wait's time is over; a dead holder
  // is nobody.
  NamedMutex m;
  ASSERT_TRUE(m.Create(name));
  EXPECT_EQ(0, m.HolderProcess());
  auto start = Clock::now();
  ASSERT_TRUE(m.WaitTime(testutil::kEventWaitSeconds));
  EXPECT_LT(SecondsSince(start), testutil::kEventWaitSeconds / 2);
  m.Release();

  // The mutex stays usable afterwards, for this process and for others.
  EXPECT_TRUE(m.WaitTime(1));
  m.Release();
  pid_t other = Fork([&] {
    NamedMutex o;
    return o.Create(name) && o.WaitTime(1) ? 0 : 1;
  });
  EXPECT_EQ(0, ExitStatus(other));
}

TEST_F(NamedMutexTest, SharedObjectIs40BytesGroupAccessible) {
  const std::string name = Name("shape");
  mode_t old = umask(077);  // the object's mode must not depend on the umask
  NamedMutex m;
  bool created = m.Create(name);
  umask(old);
  ASSERT_TRUE(created);
  EXPECT_TRUE(m.WasCreated());

  struct stat st {};
  ASSERT_EQ(0, stat(("/dev/shm/" + name).c_str(), &st));
  EXPECT_EQ(40, st.st_size);
  EXPECT_EQ(0660u, st.st_mode & 07777);

  // Closing leaves the object in place for the next user.
  m.Close();
  EXPECT_EQ(0, stat(("/dev/shm/" + name).c_str(), &st));
  ASSERT_TRUE(m.Create(name));
  EXPECT_FALSE(m.WasCreated());
}

TEST_F(NamedMutexTest, UnusableHandlesDoNothing) {
  NamedMutex m;
  EXPECT_FALSE(m.WaitTime(1));
  EXPECT_FALSE(m.Wait());
  m.Release();
  m.Close();
  m.Close();
  EXPECT_FALSE(m.Create(nullptr));
  EXPECT_FALSE(m.Create("kavro_nm_bad/name"));
  EXPECT_FALSE(m.IsCreated());
}

TEST_F(NamedMutexTest, CloseReleasesAHeldLock) {
  const std::string name = Name("close");
  NamedMutex a;
  ASSERT_TRUE(a.Create(name));
  ASSERT_TRUE(a.Wait());
  a.Close();
  pid_t other = Fork([&] {
    NamedMutex o;
    return o.Create(name) && o.WaitTime(1) ? 0 : 1;
  });
  EXPECT_EQ(0, ExitStatus(other));
}

TEST_F(NamedMutexTest, ReplacedObjectIsMetAgain) {
  // A handle closed in this process (and one still open), then the object
  // removed and made anew by another process: a new Create must meet the
  // new object.
  const std::string name = Name("replaced");
  NamedMutex m, kept;
  ASSERT_TRUE(m.Create(name));
  m.Close();
  ASSERT_TRUE(kept.Create(name));
  ASSERT_EQ(0, shm_unlink(name.c_str()));

  Pipe held, done;
  pid_t holder = Fork([&] {
    NamedMutex o;
    if (!o.Create(name) || !o.WasCreated() || !o.WaitTime(1)) return 1;
    held.Send();
    done.Receive();
    return 0;
  });
  ASSERT_EQ('x', held.Receive());
  ASSERT_TRUE(m.Create(name));
  EXPECT_FALSE(m.WasCreated());
  EXPECT_FALSE(m.WaitTime(0));  // held by the other process
  // Met again under its name, the new object stays the one used.
  m.Close();
  NamedMutex again;
  ASSERT_TRUE(again.Create(name));
  EXPECT_FALSE(again.WaitTime(0));
  done.Send();
  EXPECT_EQ(0, ExitStatus(holder));
}

TEST_F(NamedMutexTest, RemovedByItsHolderLeavesNothingAndItsWaiterHoldsTheName) {
  // A process that opened the object before its holder removed it must end
  // up holding the object the name now stands for: a newcomer is excluded.
  const std::string name = Name("passing");
  const std::string path = "/dev/shm/" + name;
  constexpr auto kPassing = NamedMutex::Lifetime::kPassing;
  NamedMutex m;
  ASSERT_TRUE(m.Create(name, kPassing));
  ASSERT_TRUE(m.WaitTime(1));

  Pipe opened, held, letGo;
  pid_t waiter = Fork([&] {
    NamedMutex o;
    if (!o.Create(name, kPassing)) return 1;
    opened.Send();
    if (!o.WaitTime(testutil::kEventWaitSeconds)) return 2;
    held.Send();
    if (letGo.Receive() == 0) return 3;
    o.ReleaseAndRemove();
    o.Close();
    return 0;
  });
  ASSERT_EQ('x', opened.Receive());
  m.ReleaseAndRemove();
  m.Close();
  ASSERT_EQ('x', held.Receive());

  NamedMutex newcomer;
  ASSERT_TRUE(newcomer.Create(name, kPassing));
  EXPECT_FALSE(newcomer.WaitTime(0));  // held by the waiter
  newcomer.Close();
  letGo.Send();
  EXPECT_EQ(0, ExitStatus(waiter));
  EXPECT_NE(0, access(path.c_str(), F_OK));  // nothing left behind

  // A name removed and never met again is made anew by the next user.
  ASSERT_TRUE(m.Create(name, kPassing));
  EXPECT_TRUE(m.WasCreated());
  EXPECT_TRUE(m.WaitTime(1));
  m.ReleaseAndRemove();
  m.Close();
  EXPECT_NE(0, access(path.c_str(), F_OK));
}

TEST_F(NamedMutexTest, KeptMutexIsNeverRemoved) {
  // A database's mutex stays for the next process, whatever its holder calls.
  const std::string name = Name("kept");
  NamedMutex m;
  ASSERT_TRUE(m.Create(name));
  ASSERT_TRUE(m.WaitTime(1));
  m.ReleaseAndRemove();
  EXPECT_FALSE(m.IsLocked());
  m.Close();
  EXPECT_EQ(0, access(("/dev/shm/" + name).c_str(), F_OK));
}

TEST_F(NamedMutexTest, ManyNamesInOneProcess) {
  // More names than stay mapped between uses: each still locks its own object.
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back(Name("many" + std::to_string(i)));
  std::vector<NamedMutex> held(5);
  for (size_t i = 0; i < held.size(); ++i) {
    ASSERT_TRUE(held[i].Create(names[i]));
    ASSERT_TRUE(held[i].WaitTime(1));
  }
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < names.size(); ++i) {
      NamedMutex m;
      ASSERT_TRUE(m.Create(names[i])) << names[i];
      EXPECT_EQ(round == 0 && i >= held.size(), m.WasCreated()) << names[i];
      EXPECT_EQ(i >= held.size(), m.WaitTime(0)) << names[i];
    }
  }
  // The five held ones are still held.
  pid_t child = Fork([&] {
    for (int i = 0; i < 5; ++i) {
      NamedMutex m;
      if (!m.Create(names[size_t(i)]) || m.WaitTime(0)) return 1;
    }
    return 0;
  });
  EXPECT_EQ(0, ExitStatus(child));
}

// Makes the object as a creator of an earlier version did before it had
// initialised the mutex (this one never shows an object before it is whole):
// a process of this version meets it beside one of that version.
int MakeUninitialisedObject(const std::string& name) {
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(0, ftruncate(fd, 40));
  return fd;
}

TEST_F(NamedMutexTest, OpenerWaitsForTheCreatorToInitialise) {
  const std::string name = Name("init");
  int fd = MakeUninitialisedObject(name);
  Pipe go, publishing, ready;
  pid_t creator = Fork([&] {
    if (go.Receive() == 0) return 1;
    usleep(100 * 1000);  // most likely the opener is waiting by now; it passes either way
    auto* mx = static_cast<pthread_mutex_t*>(
        mmap(nullptr, 40, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(mx, &attr);
    pthread_mutex_lock(mx);
    publishing.Send();
    fchmod(fd, 0660);
    ready.Receive();  // hold the lock until the parent has looked
    return 0;
  });
  close(fd);

  // The opener gives a creator two seconds to initialise; this one starts
  // with the opener and needs a twentieth of that.
  NamedMutex m;
  go.Send();
  ASSERT_TRUE(m.Create(name));
  // It returned only once the creator had set the object's final mode.
  EXPECT_EQ('x', publishing.Receive(0));
  EXPECT_FALSE(m.WasCreated());
  // The creator's lock is intact: the opener did not initialise over it.
  EXPECT_FALSE(m.WaitTime(0));
  ready.Send();
  EXPECT_EQ(0, ExitStatus(creator));
}

TEST_F(NamedMutexTest, ObjectAbandonedBeforeInitialisationIsRemade) {
  const std::string name = Name("stale");
  close(MakeUninitialisedObject(name));

  NamedMutex m;
  auto start = Clock::now();
  EXPECT_FALSE(m.Create(name));  // a creator may still be at work: wait, then give up
  EXPECT_GE(SecondsSince(start), 1.95);
  EXPECT_LT(SecondsSince(start), 10.0);  // only catches a wait that never ends

  sleep(5);
  ASSERT_TRUE(m.Create(name));
  EXPECT_TRUE(m.WasCreated());
  EXPECT_TRUE(m.WaitTime(1));
}

// A creator killed at any moment of its work leaves the name without an
// object or with a whole one: the next process opens or makes it at once,
// never meets one half made. The creator makes object after object; the
// moment of each kill is picked at random.
TEST_F(NamedMutexTest, ACreatorKilledAnywhereLeavesNoHalfMadeObject) {
  const std::string stem = Name("killed");
  auto* current = static_cast<int*>(mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(current, MAP_FAILED);
  std::mt19937 rnd(20270114);
  constexpr int kKills = 20;
  for (int k = 0; k < kKills; ++k) {
    __atomic_store_n(current, -1, __ATOMIC_SEQ_CST);
    Pipe started;
    const pid_t creator = Fork([&] {
      started.Send();
      for (int i = 0;; ++i) {
        const std::string name = stem + "_" + std::to_string(i);
        __atomic_store_n(current, i, __ATOMIC_SEQ_CST);
        NamedMutex m;
        if (!m.Create(name)) return 1;
        m.Close();
        shm_unlink(name.c_str());
      }
    });
    ASSERT_EQ('x', started.Receive());
    usleep(rnd() % 2000);  // picks the moment of the kill only
    kill(creator, SIGKILL);
    waitpid(creator, nullptr, 0);
    const int at = __atomic_load_n(current, __ATOMIC_SEQ_CST);
    if (at < 0) continue;
    const std::string name = stem + "_" + std::to_string(at);
    NamedMutex m;
    EXPECT_TRUE(m.Create(name)) << "kill " << k;
    EXPECT_TRUE(m.WaitTime(1)) << "kill " << k;
    m.Close();
    shm_unlink(name.c_str());
  }
  munmap(current, sizeof(int));
}

// ---- objects that are no whole mutex, and holders that are gone ----------------

std::string ObjectPath(const std::string& name) { return "/dev/shm/" + name; }

// The bytes of a whole, free mutex of the kind every object holds.
std::string WholeFreeMutex() {
  pthread_mutex_t m;
  memset(&m, 0, sizeof m);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&m, &attr);
  pthread_mutexattr_destroy(&attr);
  return std::string(reinterpret_cast<const char*>(&m), sizeof m);
}

// Where glibc keeps a mutex's owner thread and its kind (x86-64).
constexpr size_t kLockWordAt = 0;
constexpr size_t kKindWordAt = 16;
#if defined(__GLIBC__) && defined(__x86_64__)
constexpr bool kKnowsWords = true;
#else
constexpr bool kKnowsWords = false;
#endif

std::string WithWord(std::string bytes, size_t at, uint32_t word) {
  memcpy(&bytes[at], &word, sizeof word);
  return bytes;
}

// Makes the object under the name hold `bytes`, with `mode`: written into
// the object that is there (as damage to it), or made when there is none.
void PutObject(const std::string& name, const std::string& bytes, mode_t mode = 0660) {
  const std::string path = ObjectPath(name);
  rmdir(path.c_str());
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << strerror(errno);
  ASSERT_EQ(ftruncate(fd, 0), 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(fchmod(fd, mode), 0);
  close(fd);
}

std::string ObjectBytes(const std::string& name) {
  std::string bytes(4096, '\0');
  const int fd = open(ObjectPath(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  const ssize_t got = read(fd, bytes.data(), bytes.size());
  close(fd);
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

// A process id that no process has now: that of a child that has ended.
int DeadProcess() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// The object under the name is a whole mutex that excludes other
// processes: 40 bytes of a mutex's kind, mode 0660, held by a child until
// it is told to let go, meanwhile refused to this process.
void ExpectWholeAndShared(const std::string& name, const std::string& what) {
  struct stat st {};
  ASSERT_EQ(lstat(ObjectPath(name).c_str(), &st), 0) << what;
  EXPECT_TRUE(S_ISREG(st.st_mode)) << what;
  EXPECT_EQ(st.st_size, 40) << what;
  EXPECT_EQ(st.st_mode & 07777, 0660u) << what;
  if (kKnowsWords) {
    EXPECT_EQ(ObjectBytes(name).substr(kKindWordAt, 4), WholeFreeMutex().substr(kKindWordAt, 4)) << what;
  }
  Pipe held, letGo;
  const pid_t holder = fork();
  if (holder == 0) {
    NamedMutex m;
    if (!m.Create(name) || !m.WaitTime(testutil::kEventWaitSeconds)) _exit(1);
    held.Send();
    letGo.Receive();
    _exit(0);
  }
  ASSERT_EQ(held.Receive(), 'x') << what;
  NamedMutex m;
  ASSERT_TRUE(m.Create(name)) << what;
  EXPECT_FALSE(m.WaitTime(0)) << what;
  EXPECT_EQ(m.Problem(), "") << what;  // a live holder: busy, nothing to mend
  letGo.Send();
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what;
  EXPECT_TRUE(m.WaitTime(testutil::kEventWaitSeconds)) << what;
}

// An object under the name that is no whole mutex of its kind, or whose lock
// names a thread that holds nothing, is made anew by the next process that
// takes the mutex, at once (not when its wait is over), whether that process
// opens the object anew or had it open already; afterwards it is a whole
// mutex shared by all. Seeded stray bytes stand for any damage.
TEST_F(NamedMutexTest, DamagedObjectsAndGoneHoldersAreMadeAnewAtOnce) {
  const std::string whole = WholeFreeMutex();
  std::mt19937 rnd(20270301);
  auto strayBytes = [&](size_t n) {
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(rnd());
    return bytes;
  };
  struct Case {
    std::string what;
    std::function<void(const std::string&)> damage;
    bool wordsOnly;  // needs the layout of the mutex's words
  };
  const uint32_t waiters = 0x80000000u;
  const std::vector<Case> cases = {
      {"stray bytes", [&](const std::string& n) { PutObject(n, strayBytes(40)); }, false},
      {"stray bytes again", [&](const std::string& n) { PutObject(n, strayBytes(40)); }, false},
      {"0xff bytes", [&](const std::string& n) { PutObject(n, std::string(40, '\xff')); }, false},
      {"kind word of a private mutex", [&](const std::string& n) { PutObject(n, WithWord(whole, kKindWordAt, 0)); }, true},
      {"kind word of a mutex that is not robust",
       [&](const std::string& n) { PutObject(n, WithWord(whole, kKindWordAt, 128)); }, true},
      {"no bytes", [&](const std::string& n) { PutObject(n, ""); }, false},
      {"more bytes", [&](const std::string& n) { PutObject(n, whole + strayBytes(4056)); }, false},
      {"lock of a dead thread",
       [&](const std::string& n) { PutObject(n, WithWord(whole, kLockWordAt, uint32_t(DeadProcess()))); }, true},
      {"lock of a dead thread with waiters",
       [&](const std::string& n) { PutObject(n, WithWord(whole, kLockWordAt, uint32_t(DeadProcess()) | waiters)); },
       true},
      {"lock of no thread with waiters", [&](const std::string& n) { PutObject(n, WithWord(whole, kLockWordAt, waiters)); },
       true},
      {"a folder",
       [&](const std::string& n) {
         unlink(ObjectPath(n).c_str());
         ASSERT_EQ(mkdir(ObjectPath(n).c_str(), 0700), 0);
       },
       false},
      {"mode 0400", [&](const std::string& n) { PutObject(n, whole, 0400); }, false},
  };
  const std::string name = Name("damaged");
  for (const Case& c : cases) {
    if (c.wordsOnly && !kKnowsWords) continue;
    for (const bool opened : {false, true}) {
      const std::string what = c.what + (opened ? ", met by a process that had it open" : ", met anew");
      {
        NamedMutex first;  // a whole object, as the system makes it
        ASSERT_TRUE(first.Create(name)) << what;
      }
      Pipe ready, damaged;
      const pid_t taker = Fork([&] {
        NamedMutex m;
        if (opened && (!m.Create(name) || !m.WaitTime(1))) return 1;
        m.Close();
        ready.Send();
        if (damaged.Receive() == 0) return 2;
        const auto start = Clock::now();
        if (!m.Create(name) || !m.WaitTime(testutil::kEventWaitSeconds)) return 3;
        if (SecondsSince(start) >= testutil::kEventWaitSeconds / 2) return 4;
        return m.Problem().empty() ? 0 : 5;
      });
      ASSERT_EQ(ready.Receive(), 'x') << what;
      c.damage(name);
      damaged.Send();
      EXPECT_EQ(ExitStatus(taker), 0) << what;
      ExpectWholeAndShared(name, what);
    }
  }
}

// A lock word that names a thread of the very process that waits, while
// none of its handles holds the lock, names nobody: the waiter makes the
// object anew.
TEST_F(NamedMutexTest, ALockOfTheWaitersOwnThreadIsMadeAnew) {
  if (!kKnowsWords) GTEST_SKIP() << "the mutex's words are read on glibc x86-64 only";
  const std::string name = Name("self");
  {
    NamedMutex first;
    ASSERT_TRUE(first.Create(name));
  }
  const pid_t taker = Fork([&] {
    PutObject(name, WithWord(WholeFreeMutex(), kLockWordAt, uint32_t(getpid())));
    NamedMutex m;
    return m.Create(name) && m.WaitTime(testutil::kEventWaitSeconds) ? 0 : 1;
  });
  EXPECT_EQ(ExitStatus(taker), 0);
  ExpectWholeAndShared(name, "own thread");
}

// The danger of making an object anew: two processes that each find it
// damaged and each make their own would hold the mutex at once. Six
// processes meet on a damaged object, each stopped once it has found the
// trouble until all have (so that all decide on the same damaged object),
// then take the mutex turn by turn; while holding it each marks a shared
// word and checks that nobody else has it marked.
TEST_F(NamedMutexTest, ProcessesRacingOverADamagedObjectHoldItOneAtATime) {
  constexpr int kProcesses = 6;
  constexpr int kTurns = 20;
  struct Shared {
    int inside;
    int overlaps;
    int holds;
  };
  auto* shared = static_cast<Shared*>(
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  static Pipe* arrived = nullptr;
  static Pipe* proceed = nullptr;
  static bool stopped = false;
  const std::string whole = WholeFreeMutex();
  struct Case {
    std::string what;
    std::string bytes;
  };
  std::vector<Case> cases = {{"0xff bytes", std::string(40, '\xff')}, {"no bytes", ""}};
  if (kKnowsWords) cases.push_back({"lock of a dead thread", WithWord(whole, kLockWordAt, uint32_t(DeadProcess()))});
  const std::string name = Name("race");
  for (const Case& c : cases) {
    {
      NamedMutex first;
      ASSERT_TRUE(first.Create(name)) << c.what;
    }
    PutObject(name, c.bytes);
    *shared = Shared{};
    Pipe arrivedHere, proceedHere, opened, go;
    arrived = &arrivedHere;
    proceed = &proceedHere;
    std::vector<pid_t> takers;
    for (int p = 0; p < kProcesses; ++p) {
      takers.push_back(Fork([&] {
        stopped = false;
        NamedMutex::SetHookForTesting([](NamedMutex::TestPoint point) {
          if (point != NamedMutex::TestPoint::kTrouble || stopped) return;
          stopped = true;
          arrived->Send();
          proceed->Receive();
        });
        NamedMutex m;
        // An object of no mutex's size is met as it is opened: before "go".
        if (!c.bytes.empty()) {
          if (!m.Create(name)) return 1;
          opened.Send();
          if (go.Receive() == 0) return 2;
        } else {
          opened.Send();
          if (go.Receive() == 0) return 2;
          if (!m.Create(name)) return 1;
        }
        for (int turn = 0; turn < kTurns; ++turn) {
          if (turn > 0 && !m.Create(name)) return 3;
          if (!m.WaitTime(testutil::kEventWaitSeconds)) return 4;
          if (__atomic_fetch_add(&shared->inside, 1, __ATOMIC_SEQ_CST) != 0)
            __atomic_fetch_add(&shared->overlaps, 1, __ATOMIC_SEQ_CST);
          for (int i = 0; i < 50; ++i) sched_yield();
          __atomic_fetch_sub(&shared->inside, 1, __ATOMIC_SEQ_CST);
          __atomic_fetch_add(&shared->holds, 1, __ATOMIC_SEQ_CST);
          m.Close();
        }
        return 0;
      }));
    }
    for (int p = 0; p < kProcesses; ++p) ASSERT_EQ(opened.Receive(), 'x') << c.what;
    for (int p = 0; p < kProcesses; ++p) go.Send();
    // Every process found the object damaged before any went on.
    for (int p = 0; p < kProcesses; ++p) ASSERT_EQ(arrivedHere.Receive(), 'x') << c.what;
    for (int p = 0; p < kProcesses; ++p) proceedHere.Send();
    for (pid_t t : takers) EXPECT_EQ(ExitStatus(t), 0) << c.what;
    EXPECT_EQ(shared->overlaps, 0) << c.what;
    EXPECT_EQ(shared->holds, kProcesses * kTurns) << c.what;
    ExpectWholeAndShared(name, c.what);
  }
  munmap(shared, sizeof(Shared));
}

// A process that has taken the lock but not yet its holder's file lock
// cannot be told from a dead holder by one that cannot see its thread (as
// from another process-id namespace; here its lock word is made to name a
// dead thread). When that one makes the object anew meanwhile, the first
// finds its object without the name once it has its file lock, and waits for
// the new one instead of working beside its holder.
TEST_F(NamedMutexTest, AHolderBeforeItsFileLockGivesUpAnObjectMadeAnew) {
  if (!kKnowsWords) GTEST_SKIP() << "the mutex's words are read on glibc x86-64 only";
  const std::string name = Name("window");
  auto* parentInside = static_cast<int*>(
      mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(parentInside, MAP_FAILED);
  *parentInside = 0;
  static Pipe* toParent = nullptr;
  static Pipe* toChild = nullptr;
  static int seen = 0;
  Pipe up, down;
  toParent = &up;
  toChild = &down;
  const pid_t holder = Fork([&] {
    seen = 0;
    NamedMutex::SetHookForTesting([](NamedMutex::TestPoint point) {
      // Told: locked (before the file lock), then looking at the new object.
      if (point == NamedMutex::TestPoint::kLocked && seen == 0) {
        seen = 1;
        toParent->Send('l');
        toChild->Receive();
      } else if (point == NamedMutex::TestPoint::kTrouble && seen == 1) {
        seen = 2;
        toParent->Send('w');
      }
    });
    NamedMutex m;
    if (!m.Create(name) || !m.WaitTime(testutil::kEventWaitSeconds)) return 1;
    const int inside = __atomic_load_n(parentInside, __ATOMIC_SEQ_CST);
    toParent->Send('h');
    return inside == 0 ? 0 : 2;
  });
  ASSERT_EQ(up.Receive(), 'l');
  // Its lock word now names a dead thread: taken for a gone holder.
  const int fd = open(ObjectPath(name).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const uint32_t dead = uint32_t(DeadProcess());
  ASSERT_EQ(pwrite(fd, &dead, sizeof dead, kLockWordAt), static_cast<ssize_t>(sizeof dead));
  close(fd);
  NamedMutex m;
  ASSERT_TRUE(m.Create(name));
  ASSERT_TRUE(m.WaitTime(testutil::kEventWaitSeconds));
  __atomic_store_n(parentInside, 1, __ATOMIC_SEQ_CST);
  down.Send();
  // It waits on the new object (it looks at it), never holds it meanwhile.
  EXPECT_EQ(up.Receive(), 'w');
  __atomic_store_n(parentInside, 0, __ATOMIC_SEQ_CST);
  m.Release();
  EXPECT_EQ(up.Receive(), 'h');
  EXPECT_EQ(ExitStatus(holder), 0);
  munmap(parentInside, sizeof(int));
}

// A handle kept open from one hold to the next (as a process keeps its
// database's mutex) still maps the object it held before. When another
// process made that object anew meanwhile (it was damaged, or removed by
// hand as the warnings advise), the handle's next wait goes over to the new
// one: it is refused while the maker holds it, and once it holds the new
// one nobody else can have the name, whether the maker still held it at the
// wait or had let it go.
TEST_F(NamedMutexTest, AHandleKeptAcrossHoldsFollowsAnObjectMadeAnew) {
  struct Case {
    std::string what;
    std::string bytes;
    bool removed;  // removed by hand instead of damaged
  };
  std::vector<Case> cases = {{"0xff bytes", std::string(40, '\xff'), false}, {"removed by hand", "", true}};
  if (kKnowsWords)
    cases.push_back({"lock of a dead thread", WithWord(WholeFreeMutex(), kLockWordAt, uint32_t(DeadProcess())), false});
  const std::string name = Name("kept");
  for (const Case& c : cases) {
    for (const bool makerHolds : {true, false}) {
      const std::string what = c.what + (makerHolds ? ", its maker holding it" : ", its maker gone");
      NamedMutex kept;
      ASSERT_TRUE(kept.Create(name)) << what;
      ASSERT_TRUE(kept.WaitTime(1)) << what;
      kept.Release();
      struct stat before {};
      ASSERT_EQ(stat(ObjectPath(name).c_str(), &before), 0) << what;
      if (c.removed)
        ASSERT_EQ(shm_unlink(name.c_str()), 0) << what;
      else
        PutObject(name, c.bytes);  // damaged in place, under the kept handle
      Pipe held, letGo;
      const pid_t maker = Fork([&] {
        NamedMutex m;
        if (!m.Create(name) || !m.WaitTime(testutil::kEventWaitSeconds)) return 1;
        held.Send();
        return makerHolds && letGo.Receive() == 0 ? 2 : 0;
      });
      ASSERT_EQ(held.Receive(), 'x') << what;
      struct stat after {};
      ASSERT_EQ(stat(ObjectPath(name).c_str(), &after), 0) << what;
      EXPECT_NE(after.st_ino, before.st_ino) << what << ": not made anew";
      if (makerHolds) {
        EXPECT_FALSE(kept.WaitTime(0)) << what;
        EXPECT_EQ(kept.Problem(), "") << what;
        letGo.Send();
      }
      EXPECT_EQ(ExitStatus(maker), 0) << what;
      ASSERT_TRUE(kept.WaitTime(testutil::kEventWaitSeconds)) << what;
      const pid_t other = Fork([&] {
        NamedMutex m;
        return m.Create(name) && !m.WaitTime(0) ? 0 : 1;
      });
      EXPECT_EQ(ExitStatus(other), 0) << what << ": the kept handle holds an object without the name";
      kept.Close();
      ExpectWholeAndShared(name, what);
    }
  }
}

// A line of text between a test and its child, through a pipe.
void SendLine(Pipe& pipe, const std::string& text) {
  for (char ch : text) pipe.Send(ch);
  pipe.Send('\n');
}

std::string ReceiveLine(Pipe& pipe) {
  std::string text;
  for (char ch; (ch = pipe.Receive()) != '\n' && ch != 0;) text += ch;
  return text;
}

// What this process cannot mend is said, naming the object and the remedy:
// an object of another user that it may not open, and a folder that is not
// empty. An object of its own user whose mode shuts it out gets its mode
// back. (As root, the other user is played by a child that gives root up.)
TEST_F(NamedMutexTest, WhatCannotBeMendedIsNamedWithItsRemedy) {
  const std::string whole = WholeFreeMutex();
  const uid_t other = 65534;
  struct Case {
    std::string what;
    bool asOther;            // taken by a process of another user (needs root)
    uid_t owner;             // the object's owner (0: this process's user)
    mode_t mode;
    bool folder;             // a folder that holds a file
    std::string expected;    // in Problem(); empty: the mutex is had
  };
  const std::vector<Case> cases = {
      {"another user's object", true, 0, 0600, false, "cannot be opened (Permission denied)"},
      {"the user's own object, mode 0400", true, other, 0400, false, ""},
      {"the user's own object, mode 0400 (as it is)", false, 0, 0400, false, ""},
      {"a folder that is not empty", false, 0, 0700, true, "is a folder that cannot be removed"},
  };
  const bool root = geteuid() == 0;
  for (const Case& c : cases) {
    if (c.asOther && !root) continue;
    const std::string name = Name("unusable" + std::to_string(&c - cases.data()));
    const std::string path = ObjectPath(name);
    if (c.folder) {
      ASSERT_EQ(mkdir(path.c_str(), c.mode), 0);
      PutObject(name + "/inside", "");
    } else {
      PutObject(name, whole, c.mode);
      if (c.owner != 0) {
        ASSERT_EQ(chown(path.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
      }
    }
    Pipe said;
    const pid_t taker = Fork([&] {
      if (c.asOther && setuid(other) != 0) return 9;
      NamedMutex m;
      const bool had = m.Create(name) && m.WaitTime(1);
      SendLine(said, m.Problem());
      return had ? 0 : 1;
    });
    const std::string problem = ReceiveLine(said);
    EXPECT_EQ(ExitStatus(taker), c.expected.empty() ? 0 : 1) << c.what;
    if (c.expected.empty()) {
      EXPECT_EQ(problem, "") << c.what;
      ExpectWholeAndShared(name, c.what);
    } else {
      EXPECT_NE(problem.find("its mutex " + path + " " + c.expected), std::string::npos) << c.what << ": " << problem;
      EXPECT_NE(problem.find("once no job works on it, remove " + path), std::string::npos) << c.what << ": " << problem;
    }
    if (c.folder) {
      unlink((path + "/inside").c_str());
      rmdir(path.c_str());
    }
  }
}

// Runs body in a child with a mount namespace of its own, where /dev/shm is
// a new tmpfs that `prepare` may fill and that is then made read-only. The
// child's result; -1 when the system does not let it mount (not root).
template <typename Prepare, typename Body>
int WithReadOnlySharedMemory(Prepare prepare, Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=1777") != 0)
      _exit(100);
    prepare();
    if (mount(nullptr, "/dev/shm", nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return -2;
  return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
}

// A read-only shared-memory folder takes every mutex away: the problem names
// the folder (where no object can be made, and where one that is there
// cannot be opened for locking).
TEST_F(NamedMutexTest, AReadOnlySharedMemoryFolderIsNamed) {
  const std::string name = Name("readonly");
  const std::string expected = "the shared-memory folder /dev/shm is read-only, so its mutex " + ObjectPath(name) +
                               " cannot be made or opened there; /dev/shm must be writable";
  for (const bool existing : {false, true}) {
    const int rc = WithReadOnlySharedMemory(
        [&] {
          if (existing) PutObject(name, WholeFreeMutex());
        },
        [&] {
          NamedMutex m;
          if (m.Create(name)) return 1;
          return m.Problem() == expected ? 0 : 2;
        });
    if (rc == -1) GTEST_SKIP() << "no mount namespace of its own here";
    EXPECT_EQ(rc, 0) << (existing ? "an object there" : "no object there");
  }
}

// A process of a process-id namespace of its own, as a writer in another
// container is: process 1 there, so that every such process bears the same
// thread id. Its body's result is its status; 100 where the system lets
// no namespace be made (not root), 128 + the signal that ended it.
class OwnNamespaceProcess {
 public:
  template <typename Body>
  explicit OwnNamespaceProcess(Body body) {
    inner_ = static_cast<pid_t*>(mmap(nullptr, sizeof(pid_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (inner_ == MAP_FAILED) inner_ = nullptr;
    if (inner_ != nullptr) *inner_ = 0;
    outer_ = fork();
    if (outer_ != 0) return;
    if (inner_ == nullptr || unshare(CLONE_NEWPID) != 0) _exit(100);
    const pid_t inner = fork();  // process 1 of the new namespace
    if (inner == 0) _exit(body());
    if (inner < 0) _exit(101);
    __atomic_store_n(inner_, inner, __ATOMIC_SEQ_CST);
    int status = 0;
    waitpid(inner, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  ~OwnNamespaceProcess() {
    if (outer_ > 0 && status_ < 0) {
      const pid_t inner = inner_ != nullptr ? __atomic_load_n(inner_, __ATOMIC_SEQ_CST) : 0;
      if (inner > 0) kill(inner, SIGKILL);
      Wait();
    }
    if (inner_ != nullptr) munmap(inner_, sizeof(pid_t));
  }
  OwnNamespaceProcess(const OwnNamespaceProcess&) = delete;
  OwnNamespaceProcess& operator=(const OwnNamespaceProcess&) = delete;

  // Its id in this namespace (0 while it is not started).
  pid_t Inner() const {
    pid_t pid = 0;
    testutil::WaitUntil([&] { return (pid = inner_ != nullptr ? __atomic_load_n(inner_, __ATOMIC_SEQ_CST) : -1) != 0; });
    return pid;
  }
  int Wait() {
    if (status_ < 0) {
      int status = 0;
      waitpid(outer_, &status, 0);
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 200;
    }
    return status_;
  }

 private:
  pid_t outer_ = -1;
  pid_t* inner_ = nullptr;
  int status_ = -1;
};

// What /proc tells of process `pid`: the system call it sleeps in (-1: none
// or not known), and whether it is stopped.
long SleepingCall(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string first;
  return in >> first && !first.empty() && isdigit(static_cast<unsigned char>(first[0])) ? std::stol(first) : -1;
}

bool IsStopped(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && (line[end + 2] == 'T' || line[end + 2] == 't');
}

// A holder in another process-id namespace names in its lock a thread that
// this process cannot see, and keeps its file lock: it is waited for as a
// live holder, and once the wait is over the problem says it cannot be told
// from a dead one, naming the object and the remedy. It is never made anew.
TEST_F(NamedMutexTest, AHolderThatCannotBeSeenIsWaitedForAndNamedAsUnknown) {
  if (!kKnowsWords) GTEST_SKIP() << "the mutex's words are read on glibc x86-64 only";
  const std::string name = Name("unseen");
  {
    NamedMutex first;
    ASSERT_TRUE(first.Create(name));
  }
  Pipe held, letGo;
  OwnNamespaceProcess holder([&] {
    NamedMutex m;
    if (!m.Create(name) || !m.WaitTime(testutil::kEventWaitSeconds)) return 1;
    held.Send();
    letGo.Receive();
    return 0;
  });
  if (held.Receive() == 0) {
    const int rc = holder.Wait();
    if (rc == 100) GTEST_SKIP() << "no process-id namespace of its own here";
    FAIL() << "the holder did not take the mutex: " << rc;
  }
  struct stat before {};
  ASSERT_EQ(stat(ObjectPath(name).c_str(), &before), 0);
  NamedMutex m;
  ASSERT_TRUE(m.Create(name));
  EXPECT_FALSE(m.WaitTime(1));
  const std::string path = ObjectPath(name);
  // The thread its lock names is process 1 here, which may be one whose
  // mappings this process may not read: then that process is named.
  const std::string problem = m.Problem();
  const std::string start = "its mutex " + path + " is taken by ";
  const std::string end =
      ", which this process cannot tell from one that no longer works on it (one of another process-id namespace, as "
      "in another container, is not seen: every process that writes the database must share one /dev/shm and one "
      "process-id namespace); once no job works on it, remove " + path;
  EXPECT_EQ(problem.substr(0, start.size()), start) << problem;
  ASSERT_GE(problem.size(), end.size()) << problem;
  EXPECT_EQ(problem.substr(problem.size() - end.size()), end) << problem;
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // not made anew under its holder
  letGo.Send();
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_TRUE(m.WaitTime(testutil::kEventWaitSeconds));
  EXPECT_EQ(m.Problem(), "");
}

// Writers in process-id namespaces of their own share /dev/shm and bear one
// thread id (process 1 of each). The kernel takes a lock for a process that
// dies while it waits for it when the lock names that process's id: a
// waiter killed while one of its id holds the lock must leave the lock
// held, and its holder must let it go without crashing (it did, in the
// thread library's unlock, once a third process of that id had taken the
// lock beside it). A process that meets a holder of its own id refuses at
// once, saying so; a holder killed while it holds is still nobody.
TEST_F(NamedMutexTest, WritersOfOtherProcessIdNamespacesNeverCrashAndAreToldApart) {
  if (!kKnowsWords) GTEST_SKIP() << "the mutex's words are read on glibc x86-64 only";
  const std::string name = Name("pidns");
  const std::string path = ObjectPath(name);
  NamedMutex mine;
  ASSERT_TRUE(mine.Create(name));
  ASSERT_TRUE(mine.WaitTime(1));

  // A waiter of another namespace, stopped while it sleeps on this
  // process's lock.
  Pipe opened;
  OwnNamespaceProcess waiter([&] {
    NamedMutex m;
    if (!m.Create(name)) return 1;
    opened.Send();
    m.WaitTime(testutil::kEventWaitSeconds);
    return 2;  // killed before
  });
  if (opened.Receive() == 0) {
    const int rc = waiter.Wait();
    if (rc == 100) GTEST_SKIP() << "no process-id namespace of its own here";
    FAIL() << "the waiter did not open the mutex: " << rc;
  }
  const pid_t waiting = waiter.Inner();
  ASSERT_TRUE(testutil::WaitUntil([&] { return SleepingCall(waiting) == SYS_futex; })) << "the waiter never slept";
  ASSERT_EQ(kill(waiting, SIGSTOP), 0);
  ASSERT_TRUE(testutil::WaitUntil([&] { return IsStopped(waiting); }));

  // One of the waiter's id takes the lock; then the waiter is killed.
  mine.Release();
  Pipe held, letGo, released;
  OwnNamespaceProcess holder([&] {
    NamedMutex m;
    if (!m.Create(name) || !m.WaitTime(testutil::kEventWaitSeconds)) return 1;
    held.Send();
    if (letGo.Receive() == 0) return 2;
    m.Release();
    released.Send();
    return 0;
  });
  ASSERT_EQ(held.Receive(), 'x');
  ASSERT_EQ(kill(waiting, SIGKILL), 0);
  EXPECT_EQ(waiter.Wait(), 128 + SIGKILL);

  // The lock is still the holder's, for this process and for another of
  // its id, which says why it refuses, at once.
  EXPECT_FALSE(mine.WaitTime(0)) << "the lock was taken from its holder";
  EXPECT_NE(mine.Problem().find(path + " is taken by "), std::string::npos) << mine.Problem();
  Pipe said;
  OwnNamespaceProcess sameId([&] {
    NamedMutex m;
    const auto start = Clock::now();
    const bool had = m.Create(name) && m.WaitTime(testutil::kEventWaitSeconds);
    SendLine(said, m.Problem());
    return had ? 1 : SecondsSince(start) < testutil::kEventWaitSeconds / 2 ? 0 : 2;
  });
  EXPECT_EQ(ReceiveLine(said),
            "its mutex " + path +
                " is held by a process whose lock names thread 1, this process's own, so that this process cannot "
                "tell it from itself: it works in another process-id namespace (another container), and every "
                "process that writes the database must share one /dev/shm and one process-id namespace");
  EXPECT_EQ(sameId.Wait(), 0);

  // The holder lets go, whole; then the lock is this process's at once.
  letGo.Send();
  EXPECT_EQ(released.Receive(), 'x');
  EXPECT_EQ(holder.Wait(), 0);
  auto start = Clock::now();
  ASSERT_TRUE(mine.WaitTime(testutil::kEventWaitSeconds));
  EXPECT_LT(SecondsSince(start), testutil::kEventWaitSeconds / 2);
  EXPECT_EQ(mine.Problem(), "");
  mine.Release();

  // A holder of another namespace killed while it holds is nobody.
  Pipe heldToo;
  OwnNamespaceProcess killed([&] {
    NamedMutex m;
    if (!m.Create(name) || !m.WaitTime(testutil::kEventWaitSeconds)) return 1;
    heldToo.Send();
    for (;;) pause();
  });
  ASSERT_EQ(heldToo.Receive(), 'x');
  ASSERT_EQ(kill(killed.Inner(), SIGKILL), 0);
  EXPECT_EQ(killed.Wait(), 128 + SIGKILL);
  start = Clock::now();
  ASSERT_TRUE(mine.WaitTime(testutil::kEventWaitSeconds));
  EXPECT_LT(SecondsSince(start), testutil::kEventWaitSeconds / 2);
  mine.Release();
  mine.Close();
  ExpectWholeAndShared(name, "after writers of other namespaces");
}

// A lock taken from its holder, as by one of another address space that
// bears the holder's thread id (whose list's links it then holds), or as
// the kernel marks it for a process of that id that died waiting: the
// holder lets it go without following the links, and its own list of
// robust mutexes stays whole (a later lock and unlock of another mutex
// work, and the list is empty again). Meanwhile a lock still held (whose
// word may name nobody but its waiters) is busy to another process, whose
// wait ends with its time. The next process takes it at once.
TEST_F(NamedMutexTest, ALockTakenFromItsHolderIsLetGoWithoutFollowingItsLinks) {
  if (!kKnowsWords) GTEST_SKIP() << "the mutex's words are read on glibc x86-64 only";
  constexpr off_t kPrevLinkAt = 24, kNextLinkAt = 32;
  static uintptr_t namesNothing = 0;  // mapped in the holder, naming no mutex
  struct Case {
    std::string what;
    off_t at;
    uint64_t value;
    bool freed;  // the lock is free to others now
  };
  const std::vector<Case> cases = {
      {"links of another address space, mapped nowhere here", kNextLinkAt, 0x10, false},
      {"a previous link of another address space, mapped nowhere here", kPrevLinkAt, 0x10, false},
      {"links to memory here that does not name the mutex", kNextLinkAt,
       reinterpret_cast<uint64_t>(&namesNothing) + sizeof(uintptr_t), false},
      {"its word marked as the kernel marks a holder's death", 0, 0x40000000, true},
      {"its word naming nobody but its waiters", 0, 0x80000000, false},
  };
  const std::string name = Name("taken"), other = Name("taken_other");
  for (const Case& c : cases) {
    {
      NamedMutex first;
      ASSERT_TRUE(first.Create(name)) << c.what;
    }
    Pipe held, changed;
    const pid_t holder = Fork([&] {
      NamedMutex m, o;
      if (!m.Create(name) || !m.WaitTime(1)) return 1;
      held.Send();
      if (changed.Receive() == 0) return 2;
      m.Release();
      if (!o.Create(other) || !o.WaitTime(1)) return 3;
      o.Release();
      void* head = nullptr;
      size_t length = 0;
      if (syscall(SYS_get_robust_list, 0, &head, &length) != 0) return 4;
      return *static_cast<void**>(head) == head ? 0 : 5;  // nothing left on the list
    });
    ASSERT_EQ(held.Receive(), 'x') << c.what;
    const int fd = open(ObjectPath(name).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << c.what;
    const size_t size = c.at == 0 ? sizeof(uint32_t) : sizeof(uint64_t);
    ASSERT_EQ(pwrite(fd, &c.value, size, c.at), static_cast<ssize_t>(size)) << c.what;
    close(fd);
    if (!c.freed) {
      NamedMutex busy;
      ASSERT_TRUE(busy.Create(name)) << c.what;
      EXPECT_FALSE(busy.WaitTime(0)) << c.what;
      EXPECT_EQ(busy.Problem(), "") << c.what;
    }
    changed.Send();
    EXPECT_EQ(ExitStatus(holder), 0) << c.what;
    NamedMutex m;
    ASSERT_TRUE(m.Create(name)) << c.what;
    const auto start = Clock::now();
    EXPECT_TRUE(m.WaitTime(testutil::kEventWaitSeconds)) << c.what;
    EXPECT_LT(SecondsSince(start), testutil::kEventWaitSeconds / 2) << c.what;
    m.Close();
    ExpectWholeAndShared(name, c.what);
  }
}

// Where new objects are made under a private name first, a maker killed at
// any moment leaves no half-made object under the name, and the private
// names it leaves are removed by the next maker; one whose maker lives is
// kept (a maker of this version holds its file lock on it; one of an
// earlier version is known by its live process).
TEST_F(NamedMutexTest, PrivateNamesOfKilledMakersAreRemoved) {
  NamedMutex::UsePrivateNamesForTesting(true);
  struct Restore {
    ~Restore() { NamedMutex::UsePrivateNamesForTesting(false); }
  } restore;
  auto privateNamesOf = [](pid_t pid) {
    std::vector<std::string> found;
    const std::string stem = "KAVRO64_NEW_" + std::to_string(pid) + "_";
    if (DIR* dir = opendir("/dev/shm")) {
      while (const dirent* e = readdir(dir))
        if (strncmp(e->d_name, stem.c_str(), stem.size()) == 0) found.push_back(e->d_name);
      closedir(dir);
    }
    return found;
  };
  const std::string stem = Name("private");
  std::mt19937 rnd(20270302);
  std::vector<pid_t> killed;
  for (int k = 0; k < 20; ++k) {
    auto* current = static_cast<int*>(
        mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(current, MAP_FAILED);
    __atomic_store_n(current, -1, __ATOMIC_SEQ_CST);
    Pipe started;
    const pid_t maker = Fork([&] {
      started.Send();
      for (int i = 0;; ++i) {
        const std::string name = stem + "_" + std::to_string(i);
        __atomic_store_n(current, i, __ATOMIC_SEQ_CST);
        NamedMutex m;
        if (!m.Create(name)) return 1;
        m.Close();
        shm_unlink(name.c_str());
      }
    });
    ASSERT_EQ(started.Receive(), 'x');
    usleep(rnd() % 2000);  // picks the moment of the kill only
    kill(maker, SIGKILL);
    waitpid(maker, nullptr, 0);
    killed.push_back(maker);
    const int at = __atomic_load_n(current, __ATOMIC_SEQ_CST);
    munmap(current, sizeof(int));
    if (at < 0) continue;
    const std::string name = stem + "_" + std::to_string(at);
    NamedMutex m;
    EXPECT_TRUE(m.Create(name)) << "kill " << k;
    EXPECT_TRUE(m.WaitTime(1)) << "kill " << k;
    m.Close();
    shm_unlink(name.c_str());
  }
  // A name left for sure, by a maker whose process is gone; and one of a
  // maker that lives but keeps no file lock (an earlier version's).
  const pid_t gone = DeadProcess();
  const std::string left = "KAVRO64_NEW_" + std::to_string(gone) + "_1";
  PutObject(left, WholeFreeMutex());
  killed.push_back(gone);
  const std::string earlier = "KAVRO64_NEW_" + std::to_string(getpid()) + "_999999";
  PutObject(earlier, WholeFreeMutex());
  // One that a live maker of this version holds its file lock on.
  Pipe locked, letGo;
  const pid_t live = Fork([&] {
    const std::string mine = "KAVRO64_NEW_" + std::to_string(getpid()) + "_999999";
    PutObject(mine, WholeFreeMutex());
    const int fd = open(ObjectPath(mine).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) return 1;
    locked.Send();
    letGo.Receive();
    return 0;
  });
  ASSERT_EQ(locked.Receive(), 'x');

  NamedMutex next;
  ASSERT_TRUE(next.Create(stem + "_next"));
  EXPECT_TRUE(next.WasCreated());
  for (pid_t pid : killed) EXPECT_EQ(privateNamesOf(pid), std::vector<std::string>()) << "maker " << pid;
  EXPECT_EQ(privateNamesOf(getpid()), std::vector<std::string>{earlier});
  EXPECT_EQ(privateNamesOf(live).size(), 1u);
  letGo.Send();
  EXPECT_EQ(ExitStatus(live), 0);
  shm_unlink(earlier.c_str());
  shm_unlink(("KAVRO64_NEW_" + std::to_string(live) + "_999999").c_str());
  next.Close();
  shm_unlink((stem + "_next").c_str());
}

TEST(NamedMutexName, DatabaseMutexNameIsUpperCasedPerCharacter) {
  struct Case {
    const char* prefix;
    const char* db;
    const char* expected;
  } cases[] = {
      {"", "books", "KAVRO64_MUTEXBOOKS"},
      {"T1", "Books_2", "T1KAVRO64_MUTEXBOOKS_2"},
      {"T1", "книги", "T1KAVRO64_MUTEXКНИГИ"},
      {"T1", "Книги", "T1KAVRO64_MUTEXКНИГИ"},
      {"", "ёлка", "KAVRO64_MUTEXЁЛКА"},
      // A legacy single-byte name is cased as CP1251.
      {"", "\xea\xed\xe8\xe3\xe8", "KAVRO64_MUTEX\xca\xcd\xc8\xc3\xc8"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, NamedMutex::DatabaseMutexName(c.prefix, c.db)) << c.db;
}

// What lives at a path is named by its folder (as the system sees it) and
// its upper-cased name: every path to the folder gives one name, a copy of
// the folder another; without the folder, the name alone.
TEST(NamedMutexName, FileMutexNameStandsForTheFolderAndTheName) {
  testutil::TempDir dir;
  const std::string a = dir.path() + "/a", copy = dir.path() + "/copy", link = dir.path() + "/link";
  ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(copy.c_str(), 0755), 0);
  ASSERT_EQ(symlink(a.c_str(), link.c_str()), 0);
  struct stat st {};
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  char identity[64];
  snprintf(identity, sizeof identity, "_%llx_%llx_", static_cast<unsigned long long>(st.st_dev),
           static_cast<unsigned long long>(st.st_ino));
  auto name = [](const std::string& path, const char* suffix = "") {
    return NamedMutex::FileMutexName("T1", "KAVRO64_MUTEX", path, suffix);
  };

  EXPECT_EQ(name(a + "/книги", "{G}"), std::string("T1KAVRO64_MUTEX") + identity + "КНИГИ{G}");
  EXPECT_EQ(name(a + "/books"), name(link + "/Books"));
  EXPECT_EQ(name(a + "/books"), name(copy + "/../a/books"));
  EXPECT_NE(name(a + "/books"), name(copy + "/books"));
  EXPECT_NE(name(a + "/books"), name(a + "/books2"));
  EXPECT_EQ(name(dir.path() + "/nosuch/books", "{G}"), "T1KAVRO64_MUTEXBOOKS{G}");
  // A folder put in the place of another at the same path is another.
  const std::string before = name(a + "/books");
  ASSERT_EQ(rename(a.c_str(), (a + ".old").c_str()), 0);
  ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
  EXPECT_NE(name(a + "/books"), before);
  EXPECT_EQ(name(a + ".old/books"), before);
  // A name too long for a shared-memory object is made short, each its own.
  const std::string longX = name(a + "/" + std::string(250, 'x')), longY = name(a + "/" + std::string(250, 'y'));
  EXPECT_LE(longX.size(), 255u);
  EXPECT_NE(longX, longY);
}

TEST_F(NamedMutexTest, CyrillicDatabaseSpellingsShareOneMutex) {
  const std::string prefix = Name("cy");
  const std::string name = NamedMutex::DatabaseMutexName(prefix, "книги");
  const std::string other = NamedMutex::DatabaseMutexName(prefix, "КНИГИ");
  ASSERT_EQ(name, other);
  struct Unlink {
    std::string n;
    ~Unlink() { shm_unlink(n.c_str()); }
  } cleanup{name};

  NamedMutex a;
  ASSERT_TRUE(a.Create(name));
  ASSERT_TRUE(a.WaitTime(1));
  pid_t child = Fork([&] {
    NamedMutex b;
    if (!b.Create(other)) return 2;
    return b.WaitTime(1) ? 1 : 0;  // must not get it while the parent holds it
  });
  EXPECT_EQ(0, ExitStatus(child));
  a.Release();
}

}  // namespace
