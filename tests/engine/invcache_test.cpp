// The inverted file's page cache: what one process keeps in memory never
// outlives a change made elsewhere, and a small cache gives the same
// answers as a large one.
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "backup_db.h"
#include "inv_cache.h"
#include "kavro_32_posting.h"
#include "kavro_32_term.h"
#include "kavro_32_terminsert.h"
#include "testutil/TestDb.h"

namespace {

kavro_01::TifpItemPosting P(uint32_t mfn) { return kavro_01::TifpItemPosting{mfn, 1, 1, 1, 0, 0, 0, 0}; }

int Find(kavro_01::TKavroSpace* space, const std::string& term) {
  char buf[kavro_01::kInvTermBufSize] = {};
  term.copy(buf, term.size());
  return kavro_32::Kavrofind(space, buf);
}

// Runs `work` in a child process with its own context and space on the
// same files; true when it exited with 0.
constexpr int kRead = 64;
constexpr int kWrite = 34;

template <typename Work>
bool InChild(const std::string& path, int mode, Work work) {
  const pid_t pid = fork();
  if (pid == 0) {
    auto app = testdb::MakeApp();
    auto space = testdb::OpenDb(app.get(), path, 5, mode);
    _exit(space && work(space.get()) ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(InvCache, ChangesOfOtherProcessesAreSeen) {
  testutil::TempDir dir;
  const std::string path = testdb::CreateDb(dir.path(), "cat");
  auto app = testdb::MakeApp();
  auto space = testdb::OpenDb(app.get(), path, 5, kWrite);
  ASSERT_TRUE(space);
  ASSERT_EQ(kavro_32::InsertTerm(space.get(), "ALPHA", P(1)), 0);
  EXPECT_EQ(Find(space.get(), "ALPHA"), 0);  // the pages are cached now
  EXPECT_EQ(Find(space.get(), "BETA"), -203);

  // Another process adds a term: the next look-up here finds it.
  ASSERT_TRUE(InChild(path, kWrite, [](kavro_01::TKavroSpace* s) { return kavro_32::InsertTerm(s, "BETA", P(2)) == 0; }));
  EXPECT_EQ(Find(space.get(), "BETA"), 0);
  EXPECT_EQ(kavro_32::Kavronposts(space.get()), 1);

  // Another process empties the database: nothing of the old files is served.
  ASSERT_TRUE(InChild(path, kWrite, [](kavro_01::TKavroSpace* s) { return kavro_32::KavroDBEmpty(s) == 0; }));
  EXPECT_NE(Find(space.get(), "ALPHA"), 0);
  EXPECT_NE(Find(space.get(), "BETA"), 0);
}

TEST(InvCache, AnEvictingCacheGivesTheSameAnswers) {
  testutil::TempDir dir;
  const std::string path = testdb::CreateDb(dir.path(), "small");
  auto app = testdb::MakeApp();
  auto space = testdb::OpenDb(app.get(), path, 5, kWrite);
  ASSERT_TRUE(space);
  kavro_32::inv::SetCacheLimitForTesting(3 * kavro_32::inv::kPageSize);
  for (uint32_t i = 1; i <= 400; ++i) {
    const std::string term = "T" + std::to_string(i % 37);
    ASSERT_EQ(kavro_32::InsertTermOnce(space.get(), term.c_str(), P(i)), 0) << i;
  }
  kavro_32::inv::SetCacheLimitForTesting(size_t{128} << 20);
  int total = 0;
  for (int t = 0; t < 37; ++t) {
    ASSERT_EQ(Find(space.get(), "T" + std::to_string(t)), 0);
    total += kavro_32::Kavronposts(space.get());
  }
  EXPECT_EQ(total, 400);
}

TEST(InvCache, ATransactionIsAppliedWholeOrNotAtAll) {
  testutil::TempDir dir;
  const std::string path = testdb::CreateDb(dir.path(), "txn");
  auto app = testdb::MakeApp();
  auto space = testdb::OpenDb(app.get(), path, 5, kWrite);
  ASSERT_TRUE(space);
  ASSERT_TRUE(kavro_32::BeginTermTxn(space.get()));
  ASSERT_EQ(kavro_32::InsertTerm(space.get(), "ONE", P(1)), 0);
  ASSERT_EQ(kavro_32::InsertTerm(space.get(), "TWO", P(1)), 0);
  // Inside the transaction its own changes are visible; the files have none.
  EXPECT_EQ(Find(space.get(), "TWO"), 0);
  EXPECT_EQ(testdb::ReadFile(path + ".l01"), "");
  kavro_32::AbortTermTxn(space.get());
  EXPECT_NE(Find(space.get(), "ONE"), 0);

  ASSERT_TRUE(kavro_32::BeginTermTxn(space.get()));
  ASSERT_EQ(kavro_32::InsertTerm(space.get(), "ONE", P(1)), 0);
  ASSERT_EQ(kavro_32::InsertTerm(space.get(), "TWO", P(1)), 0);
  ASSERT_TRUE(kavro_32::CommitTermTxn(space.get()));
  ASSERT_TRUE(InChild(path, kRead, [](kavro_01::TKavroSpace* s) { return Find(s, "ONE") == 0 && Find(s, "TWO") == 0; }));
  // The journal was emptied after the files took the change.
  const std::string journal = testdb::ReadFile(path + kavro_32::inv::kExtJournal);
  EXPECT_EQ(journal.substr(0, 8), std::string(8, '\0'));
}

}  // namespace
