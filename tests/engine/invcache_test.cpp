// The inverted file's page cache: what one process keeps in memory never
// outlives a change made elsewhere, and a small cache gives the same
// answers as a large one.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "IniFile.h"
#include "ProcessSync.h"
#include "TempDir.h"
#include "db_files.h"
#include "inv_cache.h"
#include "postings.h"
#include "index_switch.h"
#include "terms.h"
#include "term_insert.h"
#include "testutil/TestDb.h"
#include "testutil/change_counters.h"

namespace {

kavro_01::TifpItemPosting P(uint32_t mfn) { return kavro_01::TifpItemPosting{mfn, 1, 1, 1, 0, 0, 0, 0}; }

int Find(kavro_01::TKavroSpace* space, const std::string& term) {
  char buf[kavro_01::kInvTermBufSize] = {};
  term.copy(buf, term.size());
  return kavro_32::Kavrofind(space, buf);
}

// How long a commit waits for the change lock.
constexpr int kWait = kavro_32::kDefaultChangeWaitSeconds;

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
  kavrotest::ScratchDb db("cat");
  auto& [dir, app, path, space] = db;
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
  kavrotest::ScratchDb db("small");
  auto& [dir, app, path, space] = db;
  ASSERT_TRUE(space);
  kavro_32::inv::SetCacheLimitForTesting(3 * kavro_32::inv::kPageSize);
  for (uint32_t i = 1; i <= 400; ++i) {
    const std::string term = "T" + std::to_string(i % 37);
    ASSERT_EQ(kavro_32::InsertTermOnce(space.get(), term.c_str(), P(i)), 0) << i;
  }
  kavro_32::inv::SetCacheLimitForTesting(kavro_32::inv::kDefaultCacheBytes);
  int total = 0;
  for (int t = 0; t < 37; ++t) {
    ASSERT_EQ(Find(space.get(), "T" + std::to_string(t)), 0);
    total += kavro_32::Kavronposts(space.get());
  }
  EXPECT_EQ(total, 400);
}

// At its cap the cache evicts what was not used lately: a term looked up
// between sweeps over many others stays cached (no page read for it),
// the cache stays under the cap, and every answer stays right.
TEST(InvCache, TheCapEvictsColdPagesAndKeepsHotOnes) {
  kavrotest::ScratchDb db("books");
  auto& [dir, app, path, space] = db;
  ASSERT_TRUE(space);
  constexpr int kTerms = 3000;
  ASSERT_TRUE(kavro_32::BeginTermTxn(space.get()));
  for (int i = 0; i < kTerms; ++i)
    ASSERT_EQ(kavro_32::InsertTerm(space.get(), ("COLD" + std::to_string(i)).c_str(), P(i + 1)), 0);
  for (uint32_t m = 1; m <= 5; ++m) ASSERT_EQ(kavro_32::InsertTerm(space.get(), "HOT", P(m)), 0);
  ASSERT_TRUE(kavro_32::CommitTermTxn(space.get()));

  constexpr size_t kCap = 24 * kavro_32::inv::kPageSize;
  kavro_32::inv::SetCacheLimitForTesting(kCap);
  ASSERT_EQ(Find(space.get(), "HOT"), 0);
  uint64_t hotReads = 0;
  for (int i = 0; i < kTerms; ++i) {
    const uint64_t before = kavro_32::inv::CacheStatsForTesting().pagesRead;
    ASSERT_EQ(Find(space.get(), "HOT"), 0);
    ASSERT_EQ(kavro_32::Kavronposts(space.get()), 5);
    hotReads += kavro_32::inv::CacheStatsForTesting().pagesRead - before;
    ASSERT_EQ(Find(space.get(), "COLD" + std::to_string((i * 7919) % kTerms)), 0) << i;
    ASSERT_EQ(kavro_32::Kavronposts(space.get()), 1);
    ASSERT_LE(kavro_32::inv::CacheStatsForTesting().bytes, kCap);
  }
  kavro_32::inv::SetCacheLimitForTesting(kavro_32::inv::kDefaultCacheBytes);
  EXPECT_EQ(hotReads, 0u);
}

TEST(InvCache, ATransactionIsAppliedWholeOrNotAtAll) {
  kavrotest::ScratchDb db("txn");
  auto& [dir, app, path, space] = db;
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

// The identity of a database's main posting file, which names its change
// counters.
std::pair<dev_t, ino_t> IfpIdentity(const std::string& path) {
  struct stat st {};
  ::stat((path + ".ifp").c_str(), &st);
  return {st.st_dev, st.st_ino};
}

bool CountersExist(const std::pair<dev_t, ino_t>& id) {
  return kavro_32::inv::CountersExistForTesting(id.first, id.second);
}

// Writes the first term of the new database, which makes its counters;
// `id` receives the identity that names them.
void WriteFirstTerm(const kavrotest::ScratchDb& db, std::pair<dev_t, ino_t>& id) {
  ASSERT_TRUE(db.space);
  ASSERT_EQ(kavro_32::InsertTerm(db.space.get(), "ALPHA", P(1)), 0);
  id = IfpIdentity(db.path);
  ASSERT_TRUE(CountersExist(id));
}

// The change counters of an inverted file go when its files go: removed
// while processes hold them (the last of a process to close them drops the
// name, while another that still holds them keeps working), replaced by a
// switch to new files, or removed as a deletion of the database removes
// them.
TEST(InvCache, CountersGoWithTheirFiles) {
  {
    kavrotest::ScratchDb db("gone");
    auto& [dir, app, path, space] = db;
    std::pair<dev_t, ino_t> id;
    ASSERT_NO_FATAL_FAILURE(WriteFirstTerm(db, id));

    // Another process holds the files too; it closes them once they are removed.
    int ready[2], removed[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(removed), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto own = testdb::MakeApp();
      auto held = testdb::OpenDb(own.get(), path, 5, kRead);
      char c = held && Find(held.get(), "ALPHA") == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(removed[0], &c, 1);
      held.reset();
      _exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    for (const char* ext : {".ifp", ".n01", ".l01", ".mst", ".xrf", kavro_32::inv::kExtJournal})
      std::remove((path + ext).c_str());
    ASSERT_EQ(::write(removed[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {ready[0], ready[1], removed[0], removed[1]}) ::close(fd);
    EXPECT_FALSE(CountersExist(id)) << "the name outlives the removed files";
    // This process's space still works on the files it holds.
    EXPECT_EQ(Find(space.get(), "ALPHA"), 0);
    ASSERT_EQ(kavro_32::InsertTerm(space.get(), "BETA", P(2)), 0);
    EXPECT_EQ(Find(space.get(), "BETA"), 0);
    space.reset();
    EXPECT_FALSE(CountersExist(id));
  }
  {
    // Files replaced by a switch: the counters of the old ones go at once.
    kavrotest::ScratchDb db("replaced");
    auto& [dir, app, path, space] = db;
    std::pair<dev_t, ino_t> old;
    ASSERT_NO_FATAL_FAILURE(WriteFirstTerm(db, old));
    kavro_32::IndexSwitchPlan plan;
    plan.stem = ".staged";
    for (const char* ext : {".n01", ".l01", ".ifp"}) {
      testdb::WriteFile(path + plan.stem + ext, testdb::ReadFile(path + ext));
      plan.renames.push_back(ext);
    }
    ASSERT_EQ(kavro_32::SwitchIndexFiles(path, plan), 0);
    EXPECT_FALSE(CountersExist(old));
    space.reset();
    auto reopened = testdb::OpenDb(app.get(), path, 5, kRead);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(Find(reopened.get(), "ALPHA"), 0);
    const auto now = IfpIdentity(path);
    EXPECT_TRUE(CountersExist(now));
    reopened.reset();
    EXPECT_TRUE(kavro_32::RemoveIndexFileAt(AT_FDCWD, (path + ".ifp").c_str()));
    EXPECT_FALSE(CountersExist(now));
  }
}

// Writers taking turns on one database: a process with a warm cache forgets
// only what another process's changes touched and still sees all of them
// (new terms, new postings of a term it holds, files that grew); after more
// changes than their notes can tell, it forgets everything instead. A cache
// at its cap (evicting while it catches up) sees them too.
TEST(InvCache, ChangesElsewhereDropOnlyWhatTheyTouched) {
  struct Case {
    int commits;
    bool clears;
    size_t cap;
  };
  constexpr size_t kFull = kavro_32::inv::kDefaultCacheBytes;
  constexpr size_t kSmall = 12 * kavro_32::inv::kPageSize;
  for (const Case c : {Case{1, false, kFull}, Case{5, false, kFull}, Case{90, true, kFull}, Case{5, false, kSmall}}) {
    SCOPED_TRACE(testing::Message() << c.commits << " commits, cap " << c.cap);
    kavrotest::ScratchDb db("books");
    auto& [dir, app, path, space] = db;
    ASSERT_TRUE(space);
    ASSERT_TRUE(kavro_32::BeginTermTxn(space.get()));
    for (uint32_t i = 0; i < 400; ++i)
      ASSERT_EQ(kavro_32::InsertTerm(space.get(), ("W" + std::to_string(i)).c_str(), P(i + 1)), 0);
    ASSERT_TRUE(kavro_32::CommitTermTxn(space.get()));
    for (int i = 0; i < 400; ++i) ASSERT_EQ(Find(space.get(), "W" + std::to_string(i)), 0);
    const uint64_t clearedBefore = kavro_32::inv::ChangeStatsForTesting().cleared;
    kavro_32::inv::SetCacheLimitForTesting(c.cap);

    const int commits = c.commits;
    ASSERT_TRUE(InChild(path, kWrite, [commits](kavro_01::TKavroSpace* s) {
      for (int k = 0; k < commits; ++k) {
        if (!kavro_32::BeginTermTxn(s)) return false;
        const std::string fresh = "N" + std::to_string(k);
        for (uint32_t m = 0; m < 3; ++m)
          if (kavro_32::InsertTerm(s, "W7", P(1000 + 3 * k + m)) != 0) return false;
        if (kavro_32::InsertTerm(s, fresh.c_str(), P(1)) != 0 || !kavro_32::CommitTermTxn(s)) return false;
      }
      return true;
    }));

    ASSERT_EQ(Find(space.get(), "W7"), 0);
    EXPECT_EQ(kavro_32::Kavronposts(space.get()), 1 + 3 * c.commits);
    for (int k = 0; k < c.commits; ++k) EXPECT_EQ(Find(space.get(), "N" + std::to_string(k)), 0) << k;
    for (int i = 0; i < 400; ++i) EXPECT_EQ(Find(space.get(), "W" + std::to_string(i)), 0) << i;
    EXPECT_EQ(kavro_32::inv::ChangeStatsForTesting().cleared > clearedBefore, c.clears);
    EXPECT_LE(kavro_32::inv::CacheStatsForTesting().bytes, c.cap);
    kavro_32::inv::SetCacheLimitForTesting(kFull);
  }
}

// A cold look-up reads the header of its list's first segment, not its
// page, nor (for a long list) the index or the segment the chain begins
// with, which a walk reads when it starts; the headers of the other terms
// of the dictionary leaves passed come in the same reads where they lie
// near. They are kept as pages are kept: the next look-up, and a walk,
// see a change made here or elsewhere, whether its note tells the pages or
// not, also one made between a look-up and the walk of its list.
TEST(InvCache, LookUpsKeepListHeadsAndSeeEveryChange) {
  struct Case {
    const char* what;
    int commits;
    bool here;
  };
  constexpr int kTerms = 2000;
  auto postings = [](int i) { return i % 20 + 1; };  // from 16 on a list has its index
  for (const Case c : {Case{"a change elsewhere", 1, false}, Case{"more changes elsewhere than notes", 90, false},
                       Case{"a change here", 3, true}}) {
    SCOPED_TRACE(c.what);
    testutil::TempDir dir;
    const std::string path = testdb::CreateDb(dir.path(), "books");
    // Made by another process: nothing of the files is cached here.
    ASSERT_TRUE(InChild(path, kWrite, [&](kavro_01::TKavroSpace* s) {
      if (!kavro_32::BeginTermTxn(s)) return false;
      for (int i = 0; i < kTerms; ++i)
        for (int m = 1; m <= postings(i); ++m)
          if (kavro_32::InsertTerm(s, ("H" + std::to_string(i)).c_str(), P(static_cast<uint32_t>(m))) != 0) return false;
      return kavro_32::CommitTermTxn(s);
    }));
    auto app = testdb::MakeApp();
    auto space = testdb::OpenDb(app.get(), path, 5, kWrite);
    ASSERT_TRUE(space);
    struct stat ifp {};
    ASSERT_EQ(::stat((path + ".ifp").c_str(), &ifp), 0);
    const auto ifpPages = static_cast<uint64_t>(ifp.st_size / kavro_32::inv::kPageSize);
    ASSERT_GT(ifpPages, 100u);
    const kavro_32::inv::CacheStats before = kavro_32::inv::CacheStatsForTesting();
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < kTerms; ++i) {
        ASSERT_EQ(Find(space.get(), "H" + std::to_string(i)), 0) << i;
        ASSERT_EQ(kavro_32::Kavronposts(space.get()), postings(i)) << i;
      }
    }
    // The dictionary's pages, and hardly any of the posting file's; fewer
    // reads of it than there are terms, fewer than its pages.
    const kavro_32::inv::CacheStats after = kavro_32::inv::CacheStatsForTesting();
    EXPECT_LT(after.pagesRead - before.pagesRead, ifpPages / 4);
    EXPECT_LT(after.reads - before.reads - (after.pagesRead - before.pagesRead), ifpPages);
    // A long list's walk, with its look-up before another process adds to it.
    constexpr int kLong = 19;
    ASSERT_GE(postings(kLong), 16);
    ASSERT_EQ(Find(space.get(), "H" + std::to_string(kLong)), 0);
    if (!c.here) {
      ASSERT_TRUE(InChild(path, kWrite, [](kavro_01::TKavroSpace* s) {
        return kavro_32::InsertTerm(s, ("H" + std::to_string(kLong)).c_str(), P(50)) == 0;
      }));
    }
    int walked = 0;
    while (kavro_32::Kavronxtpost(space.get()) == 0) ++walked;
    EXPECT_EQ(walked, postings(kLong) + (c.here ? 0 : 1));

    // Postings added to every seventh term, one change at a time.
    const int commits = c.commits;
    auto change = [commits](kavro_01::TKavroSpace* s) {
      for (int k = 0; k < commits; ++k) {
        if (!kavro_32::BeginTermTxn(s)) return false;
        for (int i = k % 7; i < kTerms; i += 7)
          if (kavro_32::InsertTerm(s, ("H" + std::to_string(i)).c_str(), P(static_cast<uint32_t>(100 + k))) != 0)
            return false;
        if (!kavro_32::CommitTermTxn(s)) return false;
      }
      return true;
    };
    if (c.here)
      ASSERT_TRUE(change(space.get()));
    else
      ASSERT_TRUE(InChild(path, kWrite, change));
    for (int i = 0; i < kTerms; ++i) {
      int added = i == kLong && !c.here ? 1 : 0;
      for (int k = 0; k < c.commits; ++k) added += i % 7 == k % 7 ? 1 : 0;
      ASSERT_EQ(Find(space.get(), "H" + std::to_string(i)), 0) << i;
      EXPECT_EQ(kavro_32::Kavronposts(space.get()), postings(i) + added) << i;
      if (i % 10 != kLong % 10) continue;  // the short and the long lists of every tenth count
      walked = 0;
      while (kavro_32::Kavronxtpost(space.get()) == 0) ++walked;
      EXPECT_EQ(walked, postings(i) + added) << i;
    }
  }
}

// A write of `len` bytes at `pos`.
struct Write {
  int64_t pos;
  size_t len;
};

// A file "books.ifp" in `dir` of `bytes` patterned bytes, attached to the
// page cache as a group of its own: its base path and descriptor, and its
// bytes as the model a test keeps beside it; false when it cannot be made.
bool PatternedFile(const std::string& dir, size_t bytes, std::string& base, int& fd, std::string& model) {
  base = dir + "/books";
  fd = ::open((base + ".ifp").c_str(), O_RDWR | O_CREAT, 0644);
  if (fd < 0) return false;
  model.assign(bytes, '\0');
  for (size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>('a' + i % 23);
  if (::pwrite(fd, model.data(), model.size(), 0) != static_cast<ssize_t>(model.size())) return false;
  kavro_32::inv::Attach(base, fd, {fd});
  return true;
}

// Transactions over many pages, byte by byte against a model of the file:
// reads inside a transaction see its own writes, and after the commit the
// file and the cache hold exactly the bytes written. The writes spread over
// hundreds of pages, change every other or every third 64-byte run of a page
// (the journal's worst shapes), cross page ends, and reach past the end of
// the file, leaving zeros in between; the next transactions (after a
// dropped one) reuse what the earlier ones left and must not see their
// pages as their own.
TEST(InvCache, TransactionsOverManyPagesKeepEveryByte) {
  namespace inv = kavro_32::inv;
  testutil::TempDir dir;
  std::string base, model;
  int fd = -1;
  ASSERT_TRUE(PatternedFile(dir.path(), 3 * inv::kPageSize + 100, base, fd, model));
  auto writes = [](int round) {
    std::vector<Write> w;
    const int64_t page = inv::kPageSize;
    // Hundreds of pages, in an order that is not the file's.
    for (int64_t p = 0; p < 300; ++p) w.push_back({((p * 7919) % 300) * page + 8 * round, 8});
    for (int64_t c = 0; c < 64; c += 2) w.push_back({5 * page + c * 64, 64});        // every other run
    for (int64_t c = 1; c < 64; c += 3) w.push_back({6 * page + c * 64 + 3, 10});    // every third
    w.push_back({2 * page - 5, 20});                                                 // across a page end
    w.push_back({310 * page + 4000 + round, 300});                                  // past the end
    w.push_back({311 * page + 1000 + 10 * round, 8});  // a gap in the file's cached last page
    return w;
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // A dropped transaction first: none of its bytes may show afterwards.
    inv::Txn* dropped = inv::Begin(base, {{fd, ".ifp"}});
    ASSERT_NE(dropped, nullptr);
    for (const Write& w : writes(round)) ASSERT_TRUE(inv::CachedWrite(fd, w.pos, std::string(w.len, 'X').data(), w.len));
    inv::Abort(dropped);
    // The file read afresh into pages that held the dropped bytes: a page
    // the file ends in reads as zeros past its end.
    inv::Invalidate(fd);
    std::string all(model.size(), '\0');
    ASSERT_EQ(inv::CachedRead(fd, 0, all.data(), all.size()), static_cast<int64_t>(model.size()));
    inv::Txn* txn = inv::Begin(base, {{fd, ".ifp"}});
    ASSERT_NE(txn, nullptr);
    std::string before = model;
    for (const Write& w : writes(round)) {
      std::string bytes(w.len, '\0');
      for (size_t i = 0; i < w.len; ++i) bytes[i] = static_cast<char>(round * 31 + w.pos + i);
      ASSERT_TRUE(inv::CachedWrite(fd, w.pos, bytes.data(), bytes.size()));
      if (model.size() < w.pos + w.len) model.resize(w.pos + w.len, '\0');
      model.replace(static_cast<size_t>(w.pos), w.len, bytes);
      std::string back(w.len, '\0');
      // The byte after it is the model's (none at the end of the file).
      const bool more = model.size() > w.pos + w.len;
      ASSERT_EQ(inv::CachedRead(fd, w.pos + static_cast<int64_t>(w.len), back.data(), 1), more ? 1 : 0);
      if (more) {
        ASSERT_EQ(back[0], model[w.pos + w.len]) << w.pos;
      }
      ASSERT_EQ(inv::CachedRead(fd, w.pos, back.data(), back.size()), static_cast<int64_t>(w.len));
      ASSERT_EQ(back, bytes) << w.pos;
    }
    EXPECT_EQ(testdb::ReadFile(base + ".ifp"), before);  // nothing reached the file yet
    ASSERT_TRUE(inv::Commit(txn, kWait));
    ASSERT_EQ(testdb::ReadFile(base + ".ifp"), model);
    std::string cached(model.size(), '\0');
    ASSERT_EQ(inv::CachedRead(fd, 0, cached.data(), cached.size()), static_cast<int64_t>(model.size()));
    ASSERT_EQ(cached, model);
  }
  inv::Detach(fd);
  ::close(fd);
}

// Writers taking turns on the same pages: a page another process changed
// since this one had it is changed from a partial image, which takes from
// the file only the 64-byte runs the transaction reads or changes. Every
// byte the other writer left must survive, also the untouched ones that the
// journal writes whole between two changed runs of a page, and the cache
// must never keep a partial image as the page.
TEST(InvCache, WritersTakingTurnsKeepEachOthersBytes) {
  namespace inv = kavro_32::inv;
  constexpr int64_t kPages = 40;
  const int64_t page = inv::kPageSize;
  testutil::TempDir dir;
  std::string base, model;
  int fd = -1;
  ASSERT_TRUE(PatternedFile(dir.path(), static_cast<size_t>(kPages * page), base, fd, model));
  // A change of every page: small unaligned runs, whole runs, every other
  // run of a page, and one across a page end.
  auto writes = [&](int shift) {
    std::vector<Write> w;
    for (int64_t p = 0; p < kPages; ++p) w.push_back({p * page + 100 + 37 * shift, 9});
    for (int64_t c = shift % 2; c < 64; c += 2) w.push_back({5 * page + c * 64, 64});
    w.push_back({9 * page + 64 * (10 + shift), 64});
    w.push_back({12 * page - 3 - shift, 7});
    return w;
  };
  auto change = [&](const std::vector<Write>& ws, char fill, bool check) {
    for (const Write& w : ws) {
      if (check) {
        // What the other writer left shows before the change.
        std::string seen(w.len + 2, '\0');
        if (inv::CachedRead(fd, w.pos - 1, seen.data(), seen.size()) != static_cast<int64_t>(seen.size())) return false;
        if (seen != model.substr(static_cast<size_t>(w.pos - 1), seen.size())) return false;
      }
      const std::string bytes(w.len, fill);
      if (!inv::CachedWrite(fd, w.pos, bytes.data(), bytes.size())) return false;
      model.replace(static_cast<size_t>(w.pos), w.len, bytes);
      std::string after(1, '\0');
      if (inv::CachedRead(fd, w.pos + static_cast<int64_t>(w.len), after.data(), 1) != 1 ||
          after[0] != model[static_cast<size_t>(w.pos) + w.len])
        return false;
    }
    return true;
  };

  // This process's first commit maps the file, as a writer's does.
  inv::Txn* txn = inv::Begin(base, {{fd, ".ifp"}});
  ASSERT_NE(txn, nullptr);
  ASSERT_TRUE(change(writes(0), '0', true));
  ASSERT_TRUE(inv::Commit(txn, kWait));
  const uint64_t partialBefore = inv::ChangeStatsForTesting().partial;
  // In the last round the other writer commits more often than the notes
  // of changes reach back: this process can no longer tell which pages
  // changed, and still takes their bytes from the mapping, not the file.
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    const bool beyondNotes = round == 4;
    const std::vector<Write> theirs = writes(2 * round - 1);
    const pid_t child = fork();
    if (child == 0) {
      for (uint64_t i = 0; i < (beyondNotes ? inv::kChangesNoted + 1 : 1); ++i) {
        inv::Txn* other = inv::Begin(base, {{fd, ".ifp"}});
        if (other == nullptr || !change(theirs, static_cast<char>('A' + round), false) || !inv::Commit(other, kWait)) _exit(1);
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const Write& w : theirs) model.replace(static_cast<size_t>(w.pos), w.len, std::string(w.len, 'A' + round));
    ASSERT_EQ(testdb::ReadFile(base + ".ifp"), model);

    const inv::ChangeStats statsBefore = inv::ChangeStatsForTesting();
    const uint64_t readBefore = inv::CacheStatsForTesting().pagesRead;
    txn = inv::Begin(base, {{fd, ".ifp"}});
    ASSERT_NE(txn, nullptr);
    ASSERT_TRUE(change(writes(2 * round), static_cast<char>('0' + round), true));
    ASSERT_TRUE(inv::Commit(txn, kWait));
    EXPECT_EQ(inv::ChangeStatsForTesting().cleared - statsBefore.cleared, beyondNotes ? 1u : 0u);
    EXPECT_EQ(inv::CacheStatsForTesting().pagesRead, readBefore);
    ASSERT_EQ(testdb::ReadFile(base + ".ifp"), model);
    std::string cached(model.size(), '\0');
    ASSERT_EQ(inv::CachedRead(fd, 0, cached.data(), cached.size()), static_cast<int64_t>(model.size()));
    ASSERT_EQ(cached, model);
  }
  EXPECT_GE(inv::ChangeStatsForTesting().partial - partialBefore, static_cast<uint64_t>(kPages));
  inv::Detach(fd);
  ::close(fd);
}


// A writer alone on the files keeps the pages it committed: its next
// transactions change them from its cache, whole, not from partial images
// out of the file's mapping, and read none of them again. Once another
// process has changed the files (once, or more often than the notes of
// changes reach back), this process takes what that process wrote, not
// its own older copy, inside a transaction and outside one, and it leaves
// the pages it commits to the mapping, as writers taking turns do.
TEST(InvCache, AWriterAloneKeepsWhatItCommitted) {
  namespace inv = kavro_32::inv;
  constexpr int64_t kPages = 24;
  const int64_t page = inv::kPageSize;
  for (const uint64_t otherCommits : {uint64_t{1}, inv::kChangesNoted + 1}) {
    SCOPED_TRACE(otherCommits);
    testutil::TempDir dir;
    std::string base, model;
    int fd = -1;
    ASSERT_TRUE(PatternedFile(dir.path(), static_cast<size_t>(kPages * page), base, fd, model));
    // Writes `fill` at `at` of every page in one transaction, as this
    // process or (in a child) as another one.
    auto commit = [&](int64_t at, char fill) {
      inv::Txn* txn = inv::Begin(base, {{fd, ".ifp"}});
      if (txn == nullptr) return false;
      for (int64_t p = 0; p < kPages; ++p) {
        std::string seen(8, '\0');
        if (inv::CachedRead(fd, p * page + at, seen.data(), seen.size()) != 8 ||
            seen != model.substr(static_cast<size_t>(p * page + at), 8))
          return false;
        const std::string bytes(8, fill);
        if (!inv::CachedWrite(fd, p * page + at, bytes.data(), bytes.size())) return false;
        model.replace(static_cast<size_t>(p * page + at), 8, bytes);
      }
      return inv::Commit(txn, kWait);
    };
    for (int round = 0; round < 2; ++round) ASSERT_TRUE(commit(100 + 200 * round, static_cast<char>('0' + round)));
    const inv::ChangeStats stats = inv::ChangeStatsForTesting();
    const uint64_t read = inv::CacheStatsForTesting().pagesRead;
    ASSERT_TRUE(commit(700, 'k'));
    EXPECT_EQ(inv::ChangeStatsForTesting().partial, stats.partial) << "its own pages came from the mapping";
    EXPECT_EQ(inv::CacheStatsForTesting().pagesRead, read);
    ASSERT_EQ(testdb::ReadFile(base + ".ifp"), model);

    const pid_t child = fork();
    if (child == 0) {
      for (uint64_t i = 0; i < otherCommits; ++i)
        if (!commit(90 + static_cast<int64_t>(i % 8), 'x')) _exit(1);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    model = testdb::ReadFile(base + ".ifp");
    ASSERT_EQ(model.substr(90, 8), std::string(8, 'x'));
    std::string cached(model.size(), '\0');
    ASSERT_EQ(inv::CachedRead(fd, 0, cached.data(), cached.size()), static_cast<int64_t>(model.size()));
    ASSERT_EQ(cached, model);
    ASSERT_TRUE(commit(1000, 'y'));  // reads every changed run of the other writer's first
    ASSERT_EQ(testdb::ReadFile(base + ".ifp"), model);
    // Writers taking turns: the pages stay with the mapping, not completed
    // into copies here that the next turn would forget.
    const uint64_t partial = inv::ChangeStatsForTesting().partial;
    for (int round = 0; round < 2; ++round) ASSERT_TRUE(commit(1100 + 100 * round, 'z'));
    EXPECT_EQ(inv::ChangeStatsForTesting().partial - partial, static_cast<uint64_t>(2 * kPages));
    ASSERT_EQ(testdb::ReadFile(base + ".ifp"), model);
    inv::Detach(fd);
    ::close(fd);
  }
}

// The headers that look-ups keep, some of them brought by the read of
// another one nearby (expected), one across two pages and one across the
// end of what a read brings: a change another process makes to any of
// their bytes, at the start of one or in the page it ends in, shows at
// the next read here.
TEST(InvCache, KeptHeadersFollowChangesToAnyOfTheirBytes) {
  namespace inv = kavro_32::inv;
  const int64_t page = inv::kPageSize;
  const std::vector<int64_t> heads = {100, page - 6, page + 900, 2 * page - 10, 2 * page + 40};
  for (const int64_t changed : {int64_t{100}, page + 2, page + 905, 2 * page + 5, 2 * page + 50}) {
    SCOPED_TRACE(changed);
    testutil::TempDir dir;
    std::string base, model;
    int fd = -1;
    ASSERT_TRUE(PatternedFile(dir.path(), static_cast<size_t>(6 * page), base, fd, model));
    inv::ExpectHeads(fd, 7, heads.data(), heads.size());
    ASSERT_TRUE(inv::HeadsExpected(fd, 7));
    auto readAll = [&] {
      for (const int64_t at : heads) {
        char bytes[20];
        if (!inv::CachedHeadRead(fd, at, bytes, sizeof bytes)) return false;
        if (std::string(bytes, sizeof bytes) != model.substr(static_cast<size_t>(at), sizeof bytes)) return false;
      }
      return true;
    };
    const uint64_t before = inv::CacheStatsForTesting().reads;
    ASSERT_TRUE(readAll());
    // The first read brings the three in its part of the file; the one
    // across its end, and the one beyond, are read alone.
    EXPECT_EQ(inv::CacheStatsForTesting().reads - before, 3u);
    ASSERT_TRUE(readAll());
    EXPECT_EQ(inv::CacheStatsForTesting().reads - before, 3u);

    const pid_t child = fork();
    if (child == 0) {
      inv::Txn* txn = inv::Begin(base, {{fd, ".ifp"}});
      _exit(txn != nullptr && inv::CachedWrite(fd, changed, "CHANGED", 7) && inv::Commit(txn, kWait) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    model.replace(static_cast<size_t>(changed), 7, "CHANGED");
    EXPECT_TRUE(readAll());
    inv::Detach(fd);
    ::close(fd);
  }
}

// ---- the change lock ------------------------------------------------------------

// Counters as a writer that died in the middle of its change leaves them.
void MarkDeadChange(invtest::CountersHead& head) { head.begin = head.end.load() + 1; }

// A change lock that nobody can take - a set-up that a killed process left
// unfinished, a state this system never writes, stray bytes, a lock that
// failed for good - is made anew by the next process that needs it: the
// change of a writer that died is completed by the next reader, in a
// process that opens the files and in one that had them open, and writers
// go on.
TEST(InvCache, AChangeLockThatIsNoLockIsMadeAnew) {
  const struct {
    const char* what;
    void (*damage)(invtest::CountersHead&);
  } cases[] = {
      {"a set-up left unfinished", invtest::LeaveSetUpUnfinished},
      {"an unknown state", [](invtest::CountersHead& h) { h.lockState = 0x2A; }},
      {"random bytes", invtest::OverwriteWithRandomBytes},
      {"a ready state over bytes that are no lock",
       [](invtest::CountersHead& h) { std::memset(static_cast<void*>(&h.lock), 0xFF, sizeof h.lock); }},
      {"a lock whose holder died, given back unrepaired",
       [](invtest::CountersHead& h) {
         if (fork() == 0) _exit(pthread_mutex_lock(&h.lock));
         wait(nullptr);
         if (pthread_mutex_trylock(&h.lock) == EOWNERDEAD) pthread_mutex_unlock(&h.lock);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kavrotest::ScratchDb db("books");
    auto& [dir, app, path, space] = db;
    ASSERT_TRUE(space);
    ASSERT_EQ(kavro_32::InsertTerm(space.get(), "ALPHA", P(1)), 0);  // the lock is set up
    invtest::MappedCounters counters(path);
    ASSERT_NE(counters.get(), nullptr);
    c.damage(*counters.get());

    MarkDeadChange(*counters.get());
    EXPECT_TRUE(InChild(path, kRead, [](kavro_01::TKavroSpace* s) { return Find(s, "ALPHA") == 0; }));
    MarkDeadChange(*counters.get());
    const uint64_t completed = kavro_32::inv::ChangeStatsForTesting().completed;
    EXPECT_EQ(Find(space.get(), "ALPHA"), 0);
    EXPECT_EQ(kavro_32::inv::ChangeStatsForTesting().completed - completed, 1u);
    EXPECT_TRUE(InChild(path, kWrite, [](kavro_01::TKavroSpace* s) { return kavro_32::InsertTerm(s, "BETA", P(2)) == 0; }));
    EXPECT_EQ(Find(space.get(), "BETA"), 0);
  }
}

// Where a process that sets the lock up says it has taken the set-up.
testutil::Pipe* g_settingUp = nullptr;

// A process stopped while it sets the change lock up keeps a reader and a
// writer waiting no longer than their database's wait ([MAIN]
// RELAY_RECTIME), and the writer does not change the files without the
// lock meanwhile; killed there, it leaves the lock to the next process,
// which completes the change of a writer that died and writes.
TEST(InvCache, AProcessStoppedOrKilledWhileSettingUpTheLock) {
  kavrotest::ScratchDb db("books");
  auto& [dir, app, path, space] = db;
  ASSERT_TRUE(space);
  constexpr int kWaitSeconds = 1;
  app->mainIni = utils::IniFile::Parse({"[MAIN]", "RELAY_RECTIME=" + std::to_string(kWaitSeconds)}, "", "");
  ASSERT_EQ(kavro_32::InsertTerm(space.get(), "ALPHA", P(1)), 0);
  invtest::MappedCounters counters(path);
  ASSERT_NE(counters.get(), nullptr);
  // The lock as a new object has it: not set up yet.
  counters->lockState = 0;
  std::memset(static_cast<void*>(&counters->lock), 0, sizeof counters->lock);

  testutil::Pipe settingUp;
  const pid_t setter = fork();
  if (setter == 0) {
    g_settingUp = &settingUp;
    kavro_32::inv::SetLockSetUpHookForTesting([] {
      g_settingUp->Send();
      for (;;) pause();
    });
    auto setterApp = testdb::MakeApp();
    auto s = testdb::OpenDb(setterApp.get(), path, 5, kWrite);
    _exit(s && kavro_32::InsertTerm(s.get(), "BETA", P(2)) == 0 ? 0 : 1);
  }
  ASSERT_EQ(settingUp.Receive(), 'x');

  const auto waited = [](const std::function<int()>& call, int& rc) {
    const auto start = std::chrono::steady_clock::now();
    rc = call();
    return std::chrono::steady_clock::now() - start;
  };
  // Waits not counted against the wait took 2 s each, several times over a
  // read; the bound leaves room for a loaded machine.
  const auto bound = std::chrono::seconds(kWaitSeconds + 4);
  int rc = 0;
  EXPECT_LT(waited([&] { return kavro_32::InsertTerm(space.get(), "GAMMA", P(3)); }, rc), bound);
  EXPECT_EQ(rc, -300) << "a write without the lock";
  MarkDeadChange(*counters.get());
  EXPECT_LT(waited([&] { return Find(space.get(), "ALPHA"); }, rc), bound);
  EXPECT_EQ(rc, -300);

  ::kill(setter, SIGKILL);
  ASSERT_EQ(waitpid(setter, nullptr, 0), setter);
  const uint64_t completed = kavro_32::inv::ChangeStatsForTesting().completed;
  EXPECT_EQ(Find(space.get(), "ALPHA"), 0);
  EXPECT_EQ(kavro_32::inv::ChangeStatsForTesting().completed - completed, 1u);
  EXPECT_EQ(kavro_32::InsertTerm(space.get(), "GAMMA", P(3)), 0);
  EXPECT_TRUE(InChild(path, kRead, [](kavro_01::TKavroSpace* s) { return Find(s, "GAMMA") == 0 && Find(s, "BETA") != 0; }));
}

}  // namespace
