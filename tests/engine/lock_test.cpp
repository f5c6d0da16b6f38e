// Record status on shelves and on disk, record locks and the database lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "AppPrefix.h"
#include "NamedMutex.h"
#include "ProcessSync.h"
#include "TempDir.h"
#include "app_context.h"
#include "fields.h"
#include "locks.h"
#include "master_file.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "testutil/TestDb.h"

namespace {

using namespace kavro_32;

class Lock : public ::testing::Test {
 protected:
  void TearDown() override {
    // Named mutexes outlive their users; the ones named here were ours alone.
    for (const std::string& n : names)
      ::shm_unlink(utils::NamedMutex::FileMutexName(app::AppPrefixText(), "KAVRO64_MUTEX", dir.path() + "/" + n).c_str());
  }
  void Open(const std::string& p) {
    path = p;
    sp = testdb::OpenDb(ctx.get(), path, 3);
    ASSERT_TRUE(sp);
  }
  // A database name of this process alone, so that its named mutex is ours.
  std::string Unique(const std::string& stem) {
    names.push_back(testutil::UniqueName(stem));
    return names.back();
  }
  std::vector<std::string> names;
  testutil::TempDir dir;
  testdb::AppPtr ctx = testdb::MakeApp();
  std::string path;
  testdb::SpacePtr sp;
};

TEST_F(Lock, ShelfStatusChanges) {
  Open(testdb::CreateDb(dir.path(), Unique("db")));
  testdb::FillShelf(sp.get(), 0, {{1, "x"}});
  TKavroSpace* s = sp.get();
  Kavrorecdel(s, 0);
  EXPECT_EQ(KavroIsDeleted(s, 0), 1);
  EXPECT_EQ(Kavrorecstatus(s, 0, 0) & kavro_01::ST_DELETED, kavro_01::ST_DELETED);
  Kavrorecphysdel(s, 0);  // a logically deleted record is left alone
  EXPECT_EQ(Kavrorecstatus(s, 0, 0) & kavro_01::ST_PHYSDELETED, 0);
  EXPECT_EQ(Kavrorecstatus(s, 0, 1) & kavro_01::XRF_PHYSDELETED, 0);
  Kavrorecundelete(s, 0);
  EXPECT_EQ(KavroIsDeleted(s, 0), 0);
  Kavrorecphysdel(s, 0);
  EXPECT_NE(Kavrorecstatus(s, 0, 1) & kavro_01::XRF_PHYSDELETED, 0);
  Kavroreclock(s, 0);
  EXPECT_EQ(KavroIsLocked(s, 0), 1);
  Kavrorecunlock(s, 0);
  EXPECT_EQ(KavroIsLocked(s, 0), 0);
  Kavrorecunactualize(s, 0);
  EXPECT_EQ(KavroIsActualized(s, 0), 0);
  Kavrorecactualize(s, 0);
  EXPECT_EQ(KavroIsActualized(s, 0), 1);
  Kavrorecftunactualize(s, 0);  // ordinary database: no full-text state
  EXPECT_EQ(Kavrorecstatus(s, 0, 1) & kavro_01::XRF_FTNOTACT, 0);
  EXPECT_EQ(Kavrorecstatus(s, 0, 2), 0);
  EXPECT_EQ(KavroIsLocked(s, 9), kBadShelf);
  Kavrorecdel(s, 9);  // ignored
}

TEST_F(Lock, RecordLocksOnDisk) {
  Open(testdb::CreateDb(dir.path(), Unique("db")));
  for (int i = 0; i < 3; ++i) testdb::AddRecord(sp.get(), {{1, "r" + std::to_string(i + 1)}});
  ASSERT_EQ(KavroRecord(sp.get(), 0, 2), kOk);
  Kavrorecdel(sp.get(), 0);
  ASSERT_EQ(KavroRecUpdate0(sp.get(), 0, false, true), kOk);
  EXPECT_EQ(KavroRecLockTime(sp.get(), 1, 2, 5), kRecordDeleted);  // a deleted record locks too
  EXPECT_EQ(KavroIsRealyLocked(sp.get(), 2), kRecordLocked);
  EXPECT_EQ(KavroRecLock0(sp.get(), 2, 2), kRecordLocked);
  EXPECT_EQ(std::string(Kavrofield(sp.get(), 2, 1, "")), "r2");  // loaded all the same
  EXPECT_EQ(KavroRecUnLock0(sp.get(), 2), kOk);  // anybody may unlock
  EXPECT_EQ(KavroIsRealyLocked(sp.get(), 2), kOk);
  EXPECT_EQ(KavroRecUnLock0(sp.get(), 4), kMfnOutOfRange);
  EXPECT_EQ(KavroRecLock0(sp.get(), 0, 0), kMfnOutOfRange);
  EXPECT_EQ(KavroIsRealyLocked(sp.get(), 0), kFileError);

  // Un-actualisation on disk (the flag cleared by hand first, as an index update would).
  testdb::WriteWord(path + ".xrf", 12 * 2 + 8, 0);
  EXPECT_EQ(KavroIsRealyActualized(sp.get(), 3), 0);
  EXPECT_EQ(KavroRecUnactualTime(sp.get(), 3, 5), kOk);
  EXPECT_EQ(KavroIsRealyActualized(sp.get(), 3), 1);
  ASSERT_EQ(KavroRecord(sp.get(), 0, 3), kOk);
  EXPECT_EQ(KavroIsActualized(sp.get(), 0), 0);

  EXPECT_EQ(KavroRecPhysDelTime(sp.get(), 1, 5), kOk);
  EXPECT_EQ(KavroRecord(sp.get(), 0, 1), kRecordPhysDeleted);
  EXPECT_EQ(KavroRecUnactual0(sp.get(), 1), kRecordDamaged);
}

TEST_F(Lock, DatabaseLockHoldsForEveryFragment) {
  Open(testdb::CreateFragmented(dir.path(), "frag", {2, 2, 2}, 2));
  ASSERT_EQ(KavroLockDB(sp.get()), kOk);
  EXPECT_EQ(testdb::ReadWord(path + ".mst", 32), 1);
  for (int mfn : {1, 3, 5}) {
    EXPECT_EQ(KavroRecLock0(sp.get(), 0, mfn), kDbLocked) << mfn;
    EXPECT_EQ(KavroRecUnLock0(sp.get(), mfn), kDbLocked) << mfn;
    EXPECT_EQ(KavroRecUnactual0(sp.get(), mfn), kDbLocked) << mfn;
    EXPECT_EQ(KavroRecPhysDel0(sp.get(), mfn, true), kDbLocked) << mfn;
    ASSERT_EQ(KavroRecord(sp.get(), 1, mfn), kOk);
    EXPECT_EQ(KavroRecUpdate0(sp.get(), 1, false, true), kDbLocked) << mfn;
  }
  ASSERT_EQ(KavroUnLockDB(sp.get()), kOk);
  EXPECT_EQ(KavroRecLock0(sp.get(), 0, 5), kOk);
  EXPECT_EQ(KavroIsRealyLocked(sp.get(), 5), kRecordLocked);
  EXPECT_EQ(KavroIsRealyLocked(sp.get(), 6), kOk);
}

TEST_F(Lock, FailedUnlockIsReported) {
  Open(testdb::CreateDb(dir.path(), Unique("db")));
  ASSERT_EQ(KavroLockDB(sp.get()), kOk);
  ASSERT_EQ(::unlink((path + ".mst").c_str()), 0);  // the lock word can no longer be written
  EXPECT_EQ(KavroUnLockDB(sp.get()), kFileError);
  EXPECT_EQ(KavroUnLockDBTime(sp.get(), 5), kFileError);
  EXPECT_EQ(KavroIsDBLocked(sp.get()), kDbLocked);  // still locked, as the open file says
}

// The database name becomes a shared-memory object name: a name that could
// reach another object is refused before the mutex is made or the work done.
TEST_F(Lock, UnsafeNamesGetNoMutex) {
  for (const char* path : {"/d/bad\x01name", "/d/.."}) {
    testdb::SpacePtr s(Kavroinit(ctx.get()));
    ASSERT_EQ(KavroInitSpaceDummy(s.get()), kOk);
    std::free(s->mstPath);
    s->mstPath = strdup(path);
    bool ran = false;
    EXPECT_EQ(RunUnderDbMutex(s.get(), 1, false, [&] { ran = true; return kOk; }), kDbLocked) << path;
    EXPECT_FALSE(ran) << path;
  }
}

// Two sites on one machine, the second a copy of the first (the same
// database name, files of its own), and the first reached through a link to
// its folder: another process inside the first site's mutex holds up the
// first site's writers, by whichever path, and its companion, never the
// copy's; a host that asks hears which process that is.
TEST_F(Lock, SitesOfOneDatabaseNameKeepTheirOwnMutex) {
  const std::string siteA = dir.path() + "/a", siteB = dir.path() + "/b", linked = dir.path() + "/link";
  ASSERT_EQ(::mkdir(siteA.c_str(), 0755), 0);
  testdb::CreateDb(siteA, "books", true);
  ASSERT_EQ(std::system(("cp -a " + siteA + " " + siteB).c_str()), 0);
  ASSERT_EQ(::symlink(siteA.c_str(), linked.c_str()), 0);

  testutil::Pipe held, letGo;
  const pid_t holder = ::fork();
  if (holder == 0) {
    auto own = testdb::OpenDb(ctx.get(), siteA + "/books", 1);
    auto hold = [&] {
      held.Send();
      return letGo.Receive() == 'x' ? kOk : kDbLocked;
    };
    ::_exit(own && RunUnderDbMutex(own.get(), 5, false, hold) == kOk ? 0 : 1);
  }
  ASSERT_EQ(held.Receive(), 'x');

  static std::vector<std::string> busy;
  busy.clear();
  ctx->services.hostBusy = [](const char* text) { busy.push_back(text); };
  const struct {
    std::string path;
    int expected;
  } cases[] = {{siteB + "/books", kOk}, {linked + "/books", kDbLocked}, {siteA + "/books", kDbLocked}};
  for (const auto& c : cases) {
    auto s = testdb::OpenDb(ctx.get(), c.path, 1);
    ASSERT_TRUE(s) << c.path;
    testdb::FillShelf(s.get(), 0, {{1, "x"}});
    int written = 0, indexed = 0;
    EXPECT_EQ(KavroRecUpdateTime(s.get(), 0, false, false, 1, written, indexed), c.expected) << c.path;
    ASSERT_TRUE(s->ftSpace) << c.path;
    EXPECT_EQ(KavroLockDBTime(s->ftSpace, 1), c.expected) << c.path << " (companion)";
    if (c.expected == kOk) {
      EXPECT_EQ(KavroUnLockDBTime(s->ftSpace, 1), kOk);
    }
  }
  const std::string named = "another job is working on this database now; run again when it ends (process " +
                            std::to_string(holder) + ")";
  EXPECT_EQ(busy, std::vector<std::string>(4, named));

  letGo.Send();
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// What keeps a database's mutex from every writer is said to the user as a
// warning that names the shared object and the remedy, also on a web page
// (whose refusals because another job works say nothing): here a read-only
// shared-memory folder (in a mount namespace of the test's own). A damaged
// object is made anew without a word, and the write goes through.
TEST_F(Lock, AMutexThatCannotBeHadIsNamedWithItsRemedy) {
  const std::string name = Unique("shm");
  const std::string base = testdb::CreateDb(dir.path(), name);
  const std::string object =
      "/dev/shm/" + utils::NamedMutex::FileMutexName(app::AppPrefixText(), "KAVRO64_MUTEX", base);
  const struct {
    const char* what;
    bool readOnly;
    int expected;
    std::string warning;
  } cases[] = {
      {"damaged object", false, kOk, ""},
      {"read-only shared memory", true, kDbLocked,
       "No job can work on database " + name + " now: the shared-memory folder /dev/shm is read-only, so its mutex " +
           object + " cannot be made or opened there; /dev/shm must be writable"},
  };
  for (const auto& c : cases) {
    testutil::Pipe said;
    const pid_t pid = ::fork();
    if (pid == 0) {
      static std::string warnings;
      auto end = [&](int code) {
        for (char ch : warnings) said.Send(ch);
        said.Send('\n');
        ::_exit(code);
      };
      if (c.readOnly && (::unshare(CLONE_NEWNS) != 0 ||
                         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                         ::mount("tmpfs", "/dev/shm", "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=1m") != 0))
        end(100);
      if (!c.readOnly) {
        const int fd = ::open(object.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
        if (fd < 0 || ::write(fd, std::string(40, '\xff').data(), 40) != 40) end(101);
        ::close(fd);
      }
      ctx->services.hostWarning = [](const char* text) { warnings += text; };
      auto s = testdb::OpenDb(ctx.get(), base, 1);
      if (!s) end(102);
      testdb::FillShelf(s.get(), 0, {{1, "x"}});
      int written = 0, indexed = 0;
      const int rc = KavroRecUpdateTime(s.get(), 0, false, false, 1, written, indexed);
      end(rc == kOk ? 0 : rc == kDbLocked ? 1 : 2);
    }
    std::string warning;
    for (char ch; (ch = said.Receive()) != '\n' && ch != 0;) warning += ch;
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    if (WEXITSTATUS(status) == 100) {
      std::cout << "[ SKIPPED  ] " << c.what << ": no mount namespace of its own here\n";
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), c.expected == kOk ? 0 : 1) << c.what;
    EXPECT_EQ(warning, c.warning) << c.what;
  }
}

TEST_F(Lock, DatabaseLockTestOfAControlRecord) {
  kavro_01::Tcntmst cnt = {};
  EXPECT_EQ(KavroIsDBLocked(cnt), kOk);
  cnt.dbLock = 3;
  EXPECT_EQ(KavroIsDBLocked(cnt), kDbLocked);
  testdb::SpacePtr bare(Kavroinit(ctx.get()));
  EXPECT_EQ(KavroIsDBLocked(bare.get()), kNotOpen);
  EXPECT_EQ(KavroLockDB(bare.get()), kNotOpen);
}

TEST_F(Lock, FullTextStateOfPlusRecords) {
  Open(testdb::CreateDb(dir.path(), Unique("plus"), true));
  testdb::AddRecord(sp.get(), {{1, "x"}});
  EXPECT_EQ(KavroIsRealyNotActualizedFT(sp.get(), 1), 0);
  ASSERT_EQ(KavroSetFullTextActualizedBitTime(sp.get(), 1, false, 5), kOk);
  EXPECT_EQ(KavroIsRealyNotActualizedFT(sp.get(), 1), 1);
  ASSERT_EQ(KavroRecord(sp.get(), 0, 1), kOk);
  EXPECT_EQ(KavroIsActualizedFT(sp.get(), 0), 0);
  EXPECT_NE(Kavrorecstatus(sp.get(), 0, 0) & kavro_01::ST_FTNOTACT, 0);
  // The writer keeps the state a shelf asks for.
  ASSERT_EQ(KavroRecUpdate0(sp.get(), 0, false, true), kOk);
  EXPECT_EQ(KavroIsRealyNotActualizedFT(sp.get(), 1), 1);
  ASSERT_EQ(KavroSetFullTextActualizedBit(sp.get(), 1, true), kOk);
  EXPECT_EQ(KavroIsActualizedFT(sp.get(), 0), 1);
  EXPECT_EQ(KavroSetFullTextActualizedBit(sp.get(), 0, true), kOk);
  EXPECT_EQ(KavroSetFullTextActualizedBit(sp.get(), 2, true), kMfnOutOfRange);
}

}  // namespace
