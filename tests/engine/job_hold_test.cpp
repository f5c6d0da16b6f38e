// A job's hold of a database: its word keeps other writers out from its
// first step to its last, its own steps join it and its own changes pass
// it, and no unlock clears it while the job lives.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "AppPrefix.h"
#include "NamedMutex.h"
#include "ProcessSync.h"
#include "TempDir.h"
#include "app_context.h"
#include "db_empty.h"
#include "job_hold.h"
#include "locks.h"
#include "master_file.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "testutil/TestDb.h"

namespace {

using namespace kavro_32;

std::vector<std::string> g_warnings;
void CaptureWarning(const char* text) { g_warnings.emplace_back(text); }

class JobHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = testutil::UniqueName("held");
    path_ = testdb::CreateDb(dir_.path(), name_, true);
    sp_ = testdb::OpenDb(ctx_.get(), path_, 2);
    ASSERT_TRUE(sp_ && sp_->ftSpace);
    ctx_->services.hostWarning = CaptureWarning;
    g_warnings.clear();
  }
  void TearDown() override {
    ctx_->services.hostWarning = nullptr;
    ::shm_unlink(utils::NamedMutex::FileMutexName(app::AppPrefixText(), "KAVRO64_MUTEX", path_).c_str());
  }
  // A write of a new record through its own space: the engine's answer.
  int Write(TKavroSpace* space) {
    testdb::FillShelf(space, 0, {{200, "title"}});
    int written = 0, indexed = 0;
    return KavroRecUpdateTime(space, 0, false, false, 1, written, indexed);
  }
  std::string Message(const std::string& path, const std::string& what, const std::string& the) {
    return "The lock word of " + path + " is held by " + what + ": it is cleared when " + the + " ends";
  }

  testutil::TempDir dir_;
  testdb::AppPtr ctx_ = testdb::MakeApp();
  std::string name_, path_;
  testdb::SpacePtr sp_;
};

// Another process holds the catalogue and its companion for a job: writes
// and locks are refused, every unlock (of this process's own too) is
// refused naming the job, an emptying that would clear the word as well;
// once the job ends both words are clear and writes go in.
TEST_F(JobHoldTest, AJobAtWorkKeepsWritersAndUnlocksOut) {
  testutil::Pipe held, letGo;
  const pid_t job = ::fork();
  if (job == 0) {
    const int rc = [&] {
      auto own = testdb::OpenDb(ctx_.get(), path_, 2);
      JobHold hold(kJobDictionaryBuild);
      if (!own || hold.Take(own.get(), own->ftSpace, 5) != kOk) return 1;
      // The job's own changes pass its word, on both databases.
      if (Write(own.get()) != kOk || Write(own->ftSpace) != kOk) return 2;
      held.Send();
      letGo.Receive();
      return 0;  // the hold ends with the job
    }();
    ::_exit(rc);
  }
  ASSERT_EQ(held.Receive(), 'x');
  const std::string detail = " at work (process " + std::to_string(job) + ")";
  for (TKavroSpace* space : {sp_.get(), sp_->ftSpace}) {
    const std::string path = space->mstPath;
    SCOPED_TRACE(path);
    EXPECT_EQ(Write(space), kDbLocked);
    EXPECT_EQ(KavroLockDBTime(space, 1), kDbLocked);
    g_warnings.clear();
    EXPECT_EQ(KavroUnLockDBTime(space, 1), kDbLocked);
    EXPECT_EQ(KavroUnLockDB(space), kDbLocked);
    EXPECT_EQ(KavroDBEmptyTime(space, 1), kDbLocked);
    EXPECT_EQ(KavroIsDBLocked(space), kDbLocked);
    // Said once for the context, as every warning of one subject.
    const std::string said = Message(path, "a dictionary build" + detail, "the build");
    EXPECT_EQ(g_warnings, std::vector<std::string>{said});
    EXPECT_EQ(JobAtWork(space), said);
  }
  letGo.Send();
  int status = 0;
  ASSERT_EQ(::waitpid(job, &status, 0), job);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (TKavroSpace* space : {sp_.get(), sp_->ftSpace}) {
    EXPECT_EQ(KavroIsDBLocked(space), kOk);
    EXPECT_EQ(JobAtWork(space), "");
    EXPECT_NE(::access((std::string(space->mstPath) + ".job").c_str(), F_OK), 0);
    EXPECT_EQ(Write(space), kOk);
  }
  EXPECT_EQ(Kavromaxmfn(sp_.get()), 3);
}

// A job killed while it holds the database leaves its word set, as any
// word left set: writes stay refused until an unlock clears it, which no
// live job keeps out any more; its claim goes with the word.
TEST_F(JobHoldTest, AKilledJobLeavesAWordThatAnUnlockClears) {
  testutil::Pipe held;
  const pid_t job = ::fork();
  if (job == 0) {
    auto own = testdb::OpenDb(ctx_.get(), path_, 2);
    JobHold hold(kJobReorganisation);
    if (!own || hold.Take(own.get(), 5) != kOk) ::_exit(1);
    held.Send();
    for (;;) ::pause();
  }
  ASSERT_EQ(held.Receive(), 'x');
  ASSERT_EQ(::kill(job, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(job, &status, 0), job);
  EXPECT_EQ(Write(sp_.get()), kDbLocked);
  EXPECT_EQ(JobAtWork(sp_.get()), "");
  EXPECT_EQ(KavroUnLockDBTime(sp_.get(), 1), kOk);
  EXPECT_TRUE(g_warnings.empty());
  EXPECT_NE(::access((path_ + ".job").c_str(), F_OK), 0);
  EXPECT_EQ(Write(sp_.get()), kOk);
}

// The steps of a job take and give back the word when they run alone; in a
// job they join its hold: the one that began first gives it back, and a
// step's end leaves it held.
TEST_F(JobHoldTest, StepsJoinTheHoldOfTheirJob) {
  auto other = testdb::OpenDb(ctx_.get(), path_, 2);  // the database by a space of its own
  ASSERT_TRUE(other);
  {
    JobHold job(kJobReorganisation);
    ASSERT_EQ(job.Take(sp_.get(), 5), kOk);
    {
      JobHold step(kJobBackup);
      EXPECT_EQ(step.Take(other.get(), 5), kOk);
      EXPECT_TRUE(HeldByThisProcess(other.get()));
    }
    EXPECT_EQ(KavroIsDBLocked(sp_.get()), kDbLocked);
    EXPECT_EQ(Write(other.get()), kOk);
    EXPECT_EQ(JobAtWork(sp_.get()), Message(path_, "a reorganisation at work (process " +
                                                       std::to_string(::getpid()) + ")", "the reorganisation"));
    // A task's lock is no job's: taken by the public call, it is refused.
    EXPECT_EQ(KavroLockDBTime(other.get(), 1), kDbLocked);
    // The job's own emptying keeps its word.
    EXPECT_EQ(KavroDBEmptyTime(other.get(), 1), kOk);
    EXPECT_EQ(KavroIsDBLocked(sp_.get()), kDbLocked);
  }
  EXPECT_FALSE(HeldByThisProcess(sp_.get()));
  EXPECT_EQ(KavroIsDBLocked(sp_.get()), kOk);
}

// Catalogue and companion are taken together or not at all: a word that a
// task set on the companion refuses the job and leaves the catalogue's
// word as it was.
TEST_F(JobHoldTest, ACatalogueAndItsCompanionAreHeldBothOrNeither) {
  ASSERT_EQ(KavroLockDBTime(sp_->ftSpace, 1), kOk);
  {
    JobHold job(kJobCheck);
    EXPECT_EQ(job.Take(sp_.get(), sp_->ftSpace, 1), kDbLocked);
    EXPECT_FALSE(job.held());
  }
  EXPECT_EQ(KavroIsDBLocked(sp_.get()), kOk);
  EXPECT_EQ(KavroIsDBLocked(sp_->ftSpace), kDbLocked);
  EXPECT_NE(::access((path_ + ".job").c_str(), F_OK), 0);
  EXPECT_EQ(KavroUnLockDBTime(sp_->ftSpace, 1), kOk);
}

// A step of the job that opens the catalogue's master file anew (a
// restore puts new files in place) opens its companion anew as well: the
// job gives back both words all the same, the companion's through the
// companion the catalogue has by then.
TEST_F(JobHoldTest, ACompanionOpenedAnewByAStepIsGivenBack) {
  {
    JobHold job(kJobReorganisation);
    ASSERT_EQ(job.Take(sp_.get(), sp_->ftSpace, 5), kOk);
    Kavroclosemst(sp_.get());
    ASSERT_EQ(Kavroinitmst(sp_.get(), path_.c_str(), 2), kOk);
    ASSERT_TRUE(sp_->ftSpace);
    EXPECT_TRUE(HeldByThisProcess(sp_->ftSpace));
  }
  EXPECT_EQ(KavroIsDBLocked(sp_.get()), kOk);
  EXPECT_EQ(KavroIsDBLocked(sp_->ftSpace), kOk);
  EXPECT_NE(::access((std::string(sp_->ftSpace->mstPath) + ".job").c_str(), F_OK), 0);
}

// A space that passes a task's lock (the full-text extraction's catalogue)
// writes through a word that a task set, and leaves it set; a job at work
// keeps it out as it keeps every writer out.
TEST_F(JobHoldTest, ATasksLockIsPassedAJobsNever) {
  auto task = testdb::OpenDb(ctx_.get(), path_, 2);
  ASSERT_TRUE(task);
  sp_->passesTaskLock = true;
  ASSERT_EQ(KavroLockDBTime(task.get(), 1), kOk);
  EXPECT_EQ(Write(sp_.get()), kOk);
  EXPECT_EQ(KavroIsDBLocked(task.get()), kDbLocked);
  EXPECT_EQ(Write(task.get()), kDbLocked);
  ASSERT_EQ(KavroUnLockDBTime(task.get(), 1), kOk);

  testutil::Pipe held, letGo;
  const pid_t job = ::fork();
  if (job == 0) {
    const int rc = [&] {
      auto own = testdb::OpenDb(ctx_.get(), path_, 2);
      JobHold hold(kJobCheck);
      if (!own || hold.Take(own.get(), 5) != kOk) return 1;
      held.Send();
      letGo.Receive();
      return 0;
    }();
    ::_exit(rc);
  }
  ASSERT_EQ(held.Receive(), 'x');
  EXPECT_EQ(Write(sp_.get()), kDbLocked);
  EXPECT_EQ(KavroSetFullTextActualizedBitTime(sp_.get(), 1, false, 1), kDbLocked);
  letGo.Send();
  int status = 0;
  ASSERT_EQ(::waitpid(job, &status, 0), job);
  EXPECT_EQ(KavroIsDBLocked(sp_.get()), kOk);
  EXPECT_EQ(Kavromaxmfn(sp_.get()), 2);
}

}  // namespace
