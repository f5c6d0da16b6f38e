// Cross-process behaviour of the named mutex: timed waits between two
// processes, recovery from a holder killed while holding it, a creator killed
// while it makes the object, the shape of the shared-memory object, and the
// one place database mutex names are made.
#include "NamedMutex.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
