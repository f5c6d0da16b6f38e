// The lock switch of a search: the database's named mutex is held for the
// whole evaluation and given back on every path out.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "NamedMutex.h"
#include "TempDir.h"
#include "Lists.h"
#include "terms.h"
#include "boolean_search.h"
#include "locks.h"
#include "testutil/search_db.h"

namespace {

using searchtest::SearchDb;

// Exit code of a child process that tries to take the mutex within `seconds`:
// 0 taken, 1 not.
int TryInChild(const std::string& name, int seconds) {
  const pid_t pid = fork();
  if (pid == 0) {
    utils::NamedMutexGuard g;
    _exit(g.Acquire(name, seconds) ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<SearchDb>(dir_.path(), testutil::UniqueName("lockdb"));
    db_->Add("A", 1);
    db_->Add("B", 2);
    name_ = kavro_32::DbMutexName(db_->space());
    Search18::SetLockWaitForTesting(1);
  }
  void TearDown() override {
    db_->app()->hooks.find = {};
    Search18::SetLockWaitForTesting(0);
  }
  int Locked(const std::string& expr, kavro_01::TIntList* out) {
    return Search18::KavroFreeKavroSearch(db_->space(), expr, out, true, false);
  }

  testutil::TempDir dir_;
  std::unique_ptr<SearchDb> db_;
  std::string name_;
};

struct HookState {
  std::string name;
  int childResult = -2;
  bool throwIt = false;
};

int HoldingFindHook(void* user, kavro_01::TKavroSpace* space, std::string& term) {
  auto* st = static_cast<HookState*>(user);
  if (st->throwIt) throw std::runtime_error("hook failed");
  // A writer in another process, while the search runs, cannot get in.
  st->childResult = TryInChild(st->name, 1);
  char buffer[kavro_01::kInvTermBufSize] = {};
  term.copy(buffer, kavro_01::kInvMaxKeyLen);
  const int rc = kavro_32::Kavrofind_base(space, buffer, false);
  term = buffer;
  return rc;
}

TEST_F(LockTest, SearchHoldsTheMutexThroughout) {
  HookState st{name_};
  db_->app()->hooks.find = {&HoldingFindHook, &st};
  kavro_01::TIntList out;
  EXPECT_EQ(Locked("A + B", &out), 0);
  EXPECT_EQ(out.GetCount(), 2);
  EXPECT_EQ(st.childResult, 1);
  EXPECT_EQ(TryInChild(name_, 1), 0);  // given back afterwards
  // Without the switch nothing is taken.
  st.childResult = -2;
  EXPECT_EQ(Search18::KavroFreeKavroSearch(db_->space(), "A", &out, false, false), 0);
  EXPECT_EQ(st.childResult, 0);
}

TEST_F(LockTest, HeldByAnotherProcessGivesMinus300) {
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    utils::NamedMutexGuard g;
    const bool ok = g.Acquire(name_, 5);
    (void)!write(pipefd[1], ok ? "1" : "0", 1);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(pipefd[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  kavro_01::TIntList out;
  out.Add(77);
  EXPECT_EQ(Locked("A", &out), -300);
  EXPECT_EQ(out.GetCount(), 0);
  // The holder is killed: the mutex is recovered, not lost.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(Locked("A", &out), 0);
  EXPECT_EQ(out.GetCount(), 1);
  close(pipefd[0]);
  close(pipefd[1]);
}

TEST_F(LockTest, ReleasedOnFailureAndException) {
  kavro_01::TIntList out;
  EXPECT_EQ(Locked("* A", &out), -1);
  EXPECT_EQ(TryInChild(name_, 1), 0);
  HookState st{name_};
  st.throwIt = true;
  db_->app()->hooks.find = {&HoldingFindHook, &st};
  EXPECT_THROW(Locked("A", &out), std::runtime_error);
  EXPECT_EQ(TryInChild(name_, 1), 0);
}

TEST_F(LockTest, SearcherKilledInsideTheSearch) {
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // The child's search stops inside its find hook, holding the mutex.
    static int fd;
    fd = pipefd[1];
    db_->app()->hooks.find = {[](void*, kavro_01::TKavroSpace*, std::string&) -> int {
                                (void)!write(fd, "1", 1);
                                pause();
                                return 0;
                              },
                              nullptr};
    kavro_01::TIntList out;
    Locked("A", &out);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(pipefd[0], &c, 1), 1);
  EXPECT_EQ(TryInChild(name_, 1), 1);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(TryInChild(name_, 1), 0);
  close(pipefd[0]);
  close(pipefd[1]);
}

}  // namespace
