// Processes working on one database at once: a reader that keeps its space
// open sees every term whose insert finished before its look-up started and
// walks the dictionary in order without repeats while another process
// writes, and sees nothing of a dictionary another process emptied; writers
// that add records together lose nothing and duplicate nothing.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "boolean_search.h"
#include "crash_check.h"

namespace {

constexpr int kTermsPerRecord = 5;
constexpr int kWait = 60;  // seconds a writer may wait for the database's mutex

// A term that no other record has; records' terms interleave in key order
// so that inserts land inside existing leaves, not only at the end, and are
// long enough for splits to reach the node levels.
std::string UniqueTerm(int record, int j) {
  const int id = ((record * kTermsPerRecord + j) * 7919) % 100003;
  return "КЛЮЧ" + std::to_string(100000 + id) + " ДЛЯ ПРОВЕРКИ ЧТЕНИЯ";
}

// Looks the term up on a space that stays open; its postings' first four
// words, or nothing when the term is not there.
std::vector<invtest::Words> LookUp(kavro_01::TKavroSpace* sp, const std::string& term, int& rc) {
  char buf[kavro_01::kInvTermBufSize];
  std::snprintf(buf, sizeof buf, "%s", term.c_str());
  rc = kavro_32::Kavrofind(sp, buf);
  std::vector<invtest::Words> list;
  if (rc != 0 || term != buf) return list;
  while (kavro_32::Kavronxtpost(sp) == 0) {
    invtest::Words w{};
    for (short f = 1; f <= 4; ++f) w[f - 1] = static_cast<uint32_t>(kavro_32::Kavroposting(sp, f));
    list.push_back(w);
  }
  return list;
}

crashfx::Fields UniqueRecord(int record) {
  crashfx::Fields f{{1, "c=" + std::to_string(record)}};
  for (int j = 0; j < kTermsPerRecord; ++j) f.emplace_back(700, "^a" + UniqueTerm(record, j));
  return f;
}

// Anonymous shared memory for a few counters, released at the end of the test.
template <typename T>
class Shared {
 public:
  Shared() {
    void* p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
    value_ = new (p) T();
  }
  ~Shared() {
    value_->~T();
    munmap(value_, sizeof(T));
  }
  T* operator->() const { return value_; }

 private:
  T* value_;
};

struct Progress {
  std::atomic<int> finished{0};  // records whose write with index update returned
  std::atomic<int> exitCode{-1};
};

TEST(Concurrency, ReaderSeesEveryFinishedInsertWhileAnotherProcessWrites) {
  constexpr int kRecords = 1500;
  testutil::TempDir dir;
  const std::string path = crashfx::CreateCatalogue(dir.path(), crashfx::DbName("conc"), 0);
  Shared<Progress> progress;

  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    int code = 0;
    {
      crashfx::AppPtr app = crashfx::MakeApp();
      crashfx::SpacePtr sp = crashfx::OpenSpace(app.get(), path);
      for (int i = 0; sp && i < kRecords && code == 0; ++i) {
        if (!crashfx::AddFields(sp.get(), UniqueRecord(i), true, kWait).ok()) code = 4;
        else progress->finished.store(i + 1, std::memory_order_release);
      }
      if (!sp) code = 3;
    }
    _exit(code);
  }

  crashfx::AppPtr app = crashfx::MakeApp();
  crashfx::SpacePtr sp = crashfx::OpenSpace(app.get(), path);
  ASSERT_TRUE(sp);
  std::mt19937 rnd(7);
  crashfx::Problems problems;
  int passes = 0, walks = 0;
  bool writerDone = false;
  while (problems.size() < 20) {
    int status = 0;
    if (!writerDone && waitpid(writer, &status, WNOHANG) == writer) {
      writerDone = true;
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed: " << status;
    }
    const int finished = progress->finished.load(std::memory_order_acquire);
    // The newest records, where stale cached pages would show, and a sample
    // of the older ones.
    std::vector<int> records;
    for (int i = std::max(0, finished - 8); i < finished; ++i) records.push_back(i);
    for (int k = 0; k < 8 && finished > 0; ++k) records.push_back(static_cast<int>(rnd() % finished));
    for (int i : records)
      for (int j = 0; j < kTermsPerRecord; ++j) {
        const std::string term = UniqueTerm(i, j);
        int rc = 0;
        const std::vector<invtest::Words> list = LookUp(sp.get(), term, rc);
        const std::vector<invtest::Words> want{{static_cast<uint32_t>(i + 1), 2, static_cast<uint32_t>(j + 1), 1}};
        if (list != want)
          problems.push_back("pass " + std::to_string(passes) + ", " + std::to_string(finished) +
                             " records finished: \"" + term + "\" of record " + std::to_string(i + 1) +
                             " looked up with " + std::to_string(rc) + ", " + std::to_string(list.size()) +
                             " postings");
      }
    // Now and then a whole walk: in order, no term twice, none finished missing.
    if (passes % 10 == 0 || writerDone) {
      ++walks;
      const int before = progress->finished.load(std::memory_order_acquire);
      crashfx::Problems walk;
      const crashfx::TermMap seen = crashfx::EngineIndex(sp.get(), walk);
      for (const std::string& p : walk) problems.push_back("walk " + std::to_string(walks) + ": " + p);
      for (int i = 0; i < before; ++i)
        for (int j = 0; j < kTermsPerRecord; ++j)
          if (!seen.count(UniqueTerm(i, j)))
            problems.push_back("walk " + std::to_string(walks) + ": misses \"" + UniqueTerm(i, j) + "\" of record " +
                               std::to_string(i + 1) + ", finished before it started");
    }
    ++passes;
    if (writerDone) break;
  }
  if (!writerDone) {
    // Too many problems to go on reading: let the writer finish for the
    // checks below.
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed: " << status;
  }
  EXPECT_EQ(crashfx::Summary(problems), "");

  crashfx::Problems final;
  crashfx::CheckIndex(path, sp.get(), app.get(), final);
  EXPECT_EQ(kavro_32::Kavromaxmfn(sp.get()) - 1, kRecords);
  EXPECT_EQ(crashfx::Summary(final), "");
  // The splits the reader read across reached the node levels.
  EXPECT_GE(invtest::CheckInvFiles(path).nodeLevels, 2);
}

TEST(Concurrency, ReaderSeesAnotherProcessEmptyTheDatabase) {
  testutil::TempDir dir;
  const std::string path = crashfx::CreateCatalogue(dir.path(), crashfx::DbName("empty"), 0);
  crashfx::AppPtr app = crashfx::MakeApp();
  crashfx::SpacePtr sp = crashfx::OpenSpace(app.get(), path);
  ASSERT_TRUE(sp);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(crashfx::AddFields(sp.get(), UniqueRecord(i), true, kWait).ok());
  // The reader has read the dictionary; then another process empties the
  // database and writes three records with other terms.
  int rc = 0;
  for (int i = 0; i < 40; ++i) ASSERT_EQ(LookUp(sp.get(), UniqueTerm(i, 0), rc).size(), 1u) << rc;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    {
      crashfx::AppPtr own = crashfx::MakeApp();
      crashfx::SpacePtr other = crashfx::OpenSpace(own.get(), path);
      if (!other || kavro_32::KavroDBEmptyTime(other.get(), kWait) != 0) code = 3;
      for (int i = 100; code == 0 && i < 103; ++i)
        if (!crashfx::AddFields(other.get(), UniqueRecord(i), true, kWait).ok()) code = 4;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  for (int i = 0; i < 40; ++i)
    EXPECT_TRUE(LookUp(sp.get(), UniqueTerm(i, 0), rc).empty()) << "\"" << UniqueTerm(i, 0) << "\" outlived the emptying";
  for (int i = 100; i < 103; ++i)
    for (int j = 0; j < kTermsPerRecord; ++j)
      EXPECT_EQ(LookUp(sp.get(), UniqueTerm(i, j), rc),
                (std::vector<invtest::Words>{{static_cast<uint32_t>(i - 99), 2, static_cast<uint32_t>(j + 1), 1}}))
          << UniqueTerm(i, j) << ": " << rc;
  crashfx::Problems walk;
  EXPECT_EQ(crashfx::EngineIndex(sp.get(), walk).size(), 3u * kTermsPerRecord);
  EXPECT_EQ(crashfx::Summary(walk), "");
}

// The same deterministically: another process adding a record is stopped
// before each of its writes in turn while the reader, whose space was open
// and had read everything before, looks every term up and walks the
// dictionary (or, in the middle of the change, is told the index is busy);
// then the writer goes on, and the reader must see its record.
TEST(Concurrency, ReaderDuringEveryWriteOfAnotherProcess) {
  constexpr int kRecords = 30;
  constexpr uint32_t kNew = kRecords + 1;
  testutil::TempDir dir;
  const std::string name = crashfx::DbName("stop");
  crashfx::CreateCatalogue(dir.file("fixture"), name, kRecords);
  const std::vector<std::string> args{"new", std::to_string(kNew), "0"};
  const std::string report = dir.file("writes.txt");
  crashfx::TermMap before;
  {
    crashfx::AppPtr app = crashfx::MakeApp();
    crashfx::SpacePtr sp = crashfx::OpenSpace(app.get(), dir.file("fixture/") + name);
    ASSERT_TRUE(sp);
    before = crashfx::ExpectedIndex(sp.get(), app.get());
  }
  crashfx::CopyFiles(dir.file("fixture"), dir.file("count"));
  const crashfx::RunResult counted = crashfx::RunDriver(dir.file("count/") + name, args, 0, report);
  ASSERT_EQ(counted.exitCode, 0);
  const long writes = static_cast<long>(counted.writes.size());
  ASSERT_GT(writes, 0);

  // The postings of a term apart from those of the new record.
  auto old = [&](std::vector<invtest::Words> list) {
    list.erase(std::remove_if(list.begin(), list.end(), [&](const invtest::Words& w) { return w[0] == kNew; }),
               list.end());
    return list;
  };
  for (long n = 1; n <= writes; ++n) {
    const std::string at = "writer stopped before write " + counted.writes[n - 1];
    const std::string copy = dir.file("p" + std::to_string(n));
    crashfx::CopyFiles(dir.file("fixture"), copy);
    crashfx::AppPtr app = crashfx::MakeApp();
    crashfx::SetWriterWait(app.get(), 1);
    crashfx::SpacePtr sp = crashfx::OpenSpace(app.get(), copy + "/" + name);
    ASSERT_TRUE(sp);
    crashfx::Problems warm;
    ASSERT_EQ(crashfx::EngineIndex(sp.get(), warm).size(), before.size());

    const pid_t writer = crashfx::StartDriver(copy + "/" + name, args, n, report, true);
    ASSERT_GT(writer, 0);
    const crashfx::RunResult paused = crashfx::WaitDriver(writer, report, true);
    ASSERT_TRUE(paused.stopped) << at << ": the writer did not stop (" << paused.exitCode << ")";

    // In the middle of the change the files hold no state of the index: the
    // reader waits for the writer, and its wait runs out (-300).
    const bool changing = crashfx::CountersApart(copy + "/" + name);
    if (changing) {
      char term[kavro_01::kInvTermBufSize];
      std::snprintf(term, sizeof term, "%s", before.begin()->first.c_str());
      EXPECT_EQ(kavro_32::Kavrofind(sp.get(), term), kDbLocked) << at;
    }
    // Otherwise everything written before the writer started is found, and
    // a walk gives every term once, in order (a sample of terms is looked
    // up, and the walk goes a stretch from each of a few of them).
    crashfx::Problems p;
    const std::vector<std::pair<std::string, std::vector<invtest::Words>>> all(before.begin(), before.end());
    const size_t stride = all.size() / 6 + 1;
    for (size_t k = 0; k < all.size() && !changing; k += stride) {
      int rc = 0;
      const std::vector<invtest::Words> list = LookUp(sp.get(), all[k].first, rc);
      if (old(list) != all[k].second)
        p.push_back("\"" + all[k].first + "\" looked up with " + std::to_string(rc) + ", " +
                    std::to_string(list.size()) + " postings");
    }
    // The walk in key order, as the dictionary keeps it.
    std::vector<std::string> order;
    for (const auto& t : before) order.push_back(t.first);
    std::sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
      return backup::keycmpUtf8(a.data(), b.data(), static_cast<int>(a.size()), static_cast<int>(b.size())) < 0;
    });
    for (size_t k = 0; k < order.size() && !changing; k += order.size() / 2 + 1) {
      char term[kavro_01::kInvTermBufSize];
      std::snprintf(term, sizeof term, "%s", order[k].c_str());
      int rc = kavro_32::Kavrofind(sp.get(), term);
      size_t next = k;  // the old term the walk must meet next
      std::string prev;
      for (int step = 0; step < 8 && rc == 0 && next < order.size(); ++step) {
        const std::string t = term;
        if (!prev.empty() && backup::keycmpUtf8(prev.data(), t.data(), static_cast<int>(prev.size()),
                                                static_cast<int>(t.size())) >= 0)
          p.push_back("the walk gives \"" + t + "\" after \"" + prev + "\"");
        if (t == order[next]) {
          ++next;
        } else if (before.count(t) || backup::keycmpUtf8(t.data(), order[next].data(), static_cast<int>(t.size()),
                                                         static_cast<int>(order[next].size())) > 0) {
          p.push_back("the walk from \"" + order[k] + "\" gives \"" + t + "\" where \"" + order[next] +
                      "\" comes");
          break;
        }
        prev = t;
        rc = kavro_32::Kavronxtterm(sp.get(), term);
      }
      if (rc != 0 && rc != -203) p.push_back("the walk from \"" + order[k] + "\" ends with " + std::to_string(rc));
    }
    EXPECT_EQ(crashfx::Summary(p), "") << at;

    ::kill(writer, SIGCONT);
    const crashfx::RunResult done = crashfx::WaitDriver(writer, report);
    ASSERT_EQ(done.exitCode, 0) << at << ": the writer failed after it went on (signal " << done.signal << ")";
    // The finished write is seen by the reader that was open all along.
    crashfx::Problems after;
    crashfx::CheckIndex(copy + "/" + name, sp.get(), app.get(), after);
    EXPECT_EQ(crashfx::Summary(after), "") << at << ", after the write finished";
    std::filesystem::remove_all(copy);
  }
}

// The postings of the current term strictly increase.
void PostingsInOrder(kavro_01::TKavroSpace* sp, const std::string& term, crashfx::Problems& out) {
  invtest::Words last{};
  for (bool first = true; kavro_32::Kavronxtpost(sp) == 0; first = false) {
    invtest::Words w{};
    for (short f = 1; f <= 4; ++f) w[f - 1] = static_cast<uint32_t>(kavro_32::Kavroposting(sp, f));
    if (!first && !(last < w))
      out.push_back("\"" + term + "\" walks " + crashfx::ShowPosting(w) + " after " + crashfx::ShowPosting(last));
    last = w;
  }
}

// One whole walk of the dictionary on a space that stays open: every term
// step answers 0 until -203, terms come in key order, and each term's
// postings strictly increase. Terms with many postings go to `common`.
void WalkInOrder(kavro_01::TKavroSpace* sp, crashfx::Problems& out, std::vector<std::string>& common) {
  char term[kavro_01::kInvTermBufSize] = "";
  int rc = kavro_32::Kavrofind(sp, term);
  if (rc != 0 && rc != -202) {
    out.push_back("the first term looked up with " + std::to_string(rc));
    return;
  }
  std::string prev;
  for (; rc == 0 || rc == -202; rc = kavro_32::Kavronxtterm(sp, term)) {
    const std::string t = term;
    if (!prev.empty() && backup::keycmpUtf8(prev.data(), t.data(), static_cast<int>(prev.size()),
                                            static_cast<int>(t.size())) >= 0)
      out.push_back("the walk gives \"" + t + "\" after \"" + prev + "\"");
    prev = t;
    if (kavro_32::Kavronposts(sp) >= 32) common.push_back(t);
    PostingsInOrder(sp, t, out);
  }
  if (rc != -203) out.push_back("the walk after \"" + prev + "\" ends with " + std::to_string(rc));
}

// Readers in processes of their own walk the whole dictionary with every
// term's postings, over and over, while two writers rewrite records with
// index update, so that postings leave and enter the middle of long lists:
// no walk repeats a term or a posting, goes back, or stops early.
TEST(Concurrency, WalksStayInOrderWhileTwoWritersUpdateRecords) {
  constexpr int kRecords = 120, kReaders = 3, kWriters = 2, kRewrites = 800;
  testutil::TempDir dir;
  const std::string path = crashfx::CreateCatalogue(dir.path(), crashfx::DbName("walks"), kRecords);
  Shared<std::atomic<int>> writersDone;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);

  // Each reader says when its first walk is done, and writes what it found
  // wrong (a line each, at most 20) to its own pipe.
  struct Reader {
    pid_t pid;
    int report;
  };
  std::vector<Reader> readers;
  for (int r = 0; r < kReaders; ++r) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(report[0]);
      crashfx::Problems problems;
      {
        crashfx::AppPtr app = crashfx::MakeApp();
        crashfx::SpacePtr sp = crashfx::OpenSpace(app.get(), path);
        if (!sp) problems.push_back("the database does not open");
        // A whole walk, then the long lists, which the writers change most,
        // looked up and walked again and again.
        for (long walk = 0; sp && problems.size() < 20; ++walk) {
          const bool last = writersDone->load() == kWriters;
          std::vector<std::string> common;
          WalkInOrder(sp.get(), problems, common);
          if (walk == 0 && ::write(ready[1], "r", 1) != 1) problems.push_back("cannot say it is ready");
          for (int pass = 0; pass < 20; ++pass)
            for (const std::string& t : common) {
              char term[kavro_01::kInvTermBufSize];
              std::snprintf(term, sizeof term, "%s", t.c_str());
              if (kavro_32::Kavrofind(sp.get(), term) == 0) PostingsInOrder(sp.get(), t, problems);
            }
          if (last) break;
        }
      }
      std::string text;
      for (size_t i = 0; i < problems.size() && i < 20; ++i) text += problems[i] + "\n";
      const bool sent = ::write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
      _exit(sent ? 0 : 5);
    }
    ::close(report[1]);
    readers.push_back({pid, report[0]});
  }
  char byte;
  for (int r = 0; r < kReaders; ++r) ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "a reader did not start";

  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int code = 0;
      {
        crashfx::AppPtr app = crashfx::MakeApp();
        crashfx::SpacePtr sp = crashfx::OpenSpace(app.get(), path);
        if (!sp) code = 3;
        // Writer w rewrites its own records in turn, each time as its next
        // generation.
        for (int i = 0; code == 0 && i < kRewrites; ++i) {
          const int mfn = 1 + w + (i * kWriters) % kRecords;
          const int gen = 1 + (i * kWriters) / kRecords;
          kavro_32::Kavronewrec(sp.get(), 0);
          if (kavro_32::KavroRecord(sp.get(), 0, mfn) != 0) code = 4;
          kavro_32::Kavrofldempty(sp.get(), 0);
          crashfx::FillFields(sp.get(), crashfx::Content(mfn, gen));
          crashfx::WriteResult r;
          r.rc = kavro_32::KavroRecUpdateTime(sp.get(), 0, false, true, kWait, r.write, r.index);
          if (code == 0 && !r.ok()) code = 5;
        }
      }
      _exit(code);
    }
    writers.push_back(pid);
  }
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed: " << status;
    writersDone->fetch_add(1);
  }
  std::string problems;
  for (const Reader& r : readers) {
    char buf[4096];
    for (ssize_t n; (n = ::read(r.report, buf, sizeof buf)) > 0;) problems.append(buf, static_cast<size_t>(n));
    ::close(r.report);
    int status = 0;
    ASSERT_EQ(waitpid(r.pid, &status, 0), r.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a reader failed: " << status;
  }
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(problems, "");
}

TEST(Concurrency, FourWritersAddingRecordsLoseAndDuplicateNothing) {
  constexpr int kWriters = 4;
  constexpr int kEach = 100;
  testutil::TempDir dir;
  const std::string path = crashfx::CreateCatalogue(dir.path(), crashfx::DbName("conc"), 0);

  // Records share most of their terms, so that the writers meet on the same
  // posting lists; field 1 names the writer and the record.
  auto record = [](int writer, int i) {
    crashfx::Fields f = crashfx::Content(1000 * writer + i, 0);
    f[0].second = "w=" + std::to_string(writer) + " i=" + std::to_string(i);
    f.emplace_back(700, "^aАвтор" + std::to_string(writer) + "-" + std::to_string(i));
    return f;
  };
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int code = 0;
      {
        crashfx::AppPtr app = crashfx::MakeApp();
        crashfx::SpacePtr sp = crashfx::OpenSpace(app.get(), path);
        if (!sp) code = 3;
        for (int i = 0; code == 0 && i < kEach; ++i)
          if (!crashfx::AddFields(sp.get(), record(w, i), true, kWait).ok()) code = 4;
      }
      _exit(code);
    }
    children.push_back(child);
  }
  for (pid_t c : children) {
    int status = 0;
    ASSERT_EQ(waitpid(c, &status, 0), c);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed: " << status;
  }

  crashfx::AppPtr app = crashfx::MakeApp();
  crashfx::SpacePtr sp = crashfx::OpenSpace(app.get(), path);
  ASSERT_TRUE(sp);
  const int count = kavro_32::Kavromaxmfn(sp.get()) - 1;
  EXPECT_EQ(count, kWriters * kEach);
  std::multiset<std::string> written;
  for (int mfn = 1; mfn <= count; ++mfn) {
    ASSERT_EQ(kavro_32::KavroRecord(sp.get(), 0, mfn), 0) << mfn;
    const crashfx::Fields f = crashfx::ShelfFields(sp.get());
    int w = -1, i = -1;
    ASSERT_FALSE(f.empty());
    ASSERT_EQ(std::sscanf(f[0].second.c_str(), "w=%d i=%d", &w, &i), 2) << mfn;
    EXPECT_EQ(f, record(w, i)) << "MFN " << mfn << " is torn";
    written.insert(f[0].second);
  }
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kEach; ++i) {
      const std::string key = "w=" + std::to_string(w) + " i=" + std::to_string(i);
      EXPECT_EQ(written.count(key), 1u) << key;
    }
  crashfx::Problems problems;
  crashfx::CheckIndex(path, sp.get(), app.get(), problems);
  EXPECT_EQ(crashfx::Summary(problems), "");
}

// Eight writers add records with index update while four readers open the
// database again and again, look up and search the terms of records whose
// writes have returned. One writer stops in the middle of its first change
// (the others queue for the database's mutex behind it) until every reader
// has had a round against it. No open finds the inverted file unreadable,
// no read answers -401, no finished record's term is missing; beside the
// stopped writer the readers answer busy (-300, the wait of their main ini).
TEST(Concurrency, EightWritersAndFourReopeningReadersMeetNoFalseDamage) {
  constexpr int kWriters = 8;  // the stopped one is writer 0
  constexpr int kReaders = 4;
  constexpr int kEach = 25;
  constexpr int kFirst = 20;  // records before the writers start
  testutil::TempDir dir;
  const std::string name = crashfx::DbName("reopen");
  const std::string path = crashfx::CreateCatalogue(dir.file("db"), name, kFirst);
  // Where the stopped writer's first change begins: its first store into
  // the mapped files, counted on a copy.
  const std::vector<std::string> args{"new", std::to_string(kFirst + 1), "0"};
  const std::string report = dir.file("writes.txt");
  crashfx::CopyFiles(dir.file("db"), dir.file("count"));
  const crashfx::RunResult counted = crashfx::RunDriver(dir.file("count/") + name, args, 0, report);
  ASSERT_EQ(counted.exitCode, 0);
  long at = 0;
  for (long n = 1; n <= static_cast<long>(counted.writes.size()) && at == 0; ++n)
    if (counted.writes[static_cast<size_t>(n - 1)].find(" store ") != std::string::npos) at = n;
  ASSERT_GT(at, 0);
  const pid_t stopped = crashfx::StartDriver(path, args, at, report, true);
  ASSERT_GT(stopped, 0);
  ASSERT_TRUE(crashfx::WaitDriver(stopped, report, true).stopped);

  auto author = [](int writer, int i) { return "АВТОР" + std::to_string(writer) + "-" + std::to_string(i); };
  struct Counts {
    std::atomic<int> written[kWriters];  // records of each writer whose write returned
    std::atomic<int> besideOf[kReaders];  // rounds of each reader begun beside the stopped writer
    std::atomic<int> writersDone{0};
    std::atomic<bool> resumed{false};
    std::atomic<int> opened{0}, unreadable{0}, damaged{0}, lost{0}, busy{0}, checked{0};
  };
  Shared<Counts> counts;
  std::vector<pid_t> children;
  for (int w = 1; w < kWriters; ++w) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int code = 0;
      {
        crashfx::AppPtr app = crashfx::MakeApp();
        crashfx::SpacePtr sp = crashfx::OpenSpace(app.get(), path);
        if (!sp) code = 3;
        for (int i = 0; code == 0 && i < kEach; ++i) {
          crashfx::Fields f = crashfx::Content(1000 * w + i, 0);
          f.emplace_back(700, "^a" + author(w, i));
          if (!crashfx::AddFields(sp.get(), f, true, kWait).ok()) code = 4;
          counts->written[w] = i + 1;
        }
      }
      ++counts->writersDone;
      _exit(code);
    }
    children.push_back(child);
  }
  for (int r = 0; r < kReaders; ++r) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::mt19937 rnd(static_cast<uint32_t>(r) + 1);
      crashfx::AppPtr app = crashfx::MakeApp();
      crashfx::SetWriterWait(app.get(), 1);
      for (bool last = false; !last;) {
        last = counts->writersDone == kWriters - 1;  // one more round after the writers
        const bool beside = !counts->resumed;
        backup::ClearOpenFailure();
        crashfx::SpacePtr sp = crashfx::OpenSpace(app.get(), path);
        if (!sp) {
          const std::string why = backup::LastOpenFailure().reason;
          ++(why.find("another process is changing the index") != std::string::npos ? counts->busy
                                                                                     : counts->unreadable);
        } else {
          ++counts->opened;
          for (int k = 0; k < 8; ++k) {
            const int w = static_cast<int>(rnd() % kWriters);
            const int done = counts->written[w];
            const std::string term = done > 0 ? author(w, static_cast<int>(rnd() % static_cast<uint32_t>(done)))
                                              : "АВТОР";  // none written yet: the look-up still reads
            char buf[kavro_01::kInvTermBufSize];
            std::snprintf(buf, sizeof buf, "%s", term.c_str());
            kavro_01::TIntList found;
            const int looked = kavro_32::Kavrofind(sp.get(), buf);
            const int searched = Search18::FreeKavroSearchNew(sp.get(), "\"" + term + "\"", &found);
            if (looked == kInvertedFileError || searched == kInvertedFileError)
              ++counts->damaged;
            else if (looked == kDbLocked || searched == kDbLocked)
              ++counts->busy;
            else if (done > 0 && (looked != kOk || found.GetCount() != 1))
              ++counts->lost;
            ++counts->checked;
          }
        }
        if (beside) ++counts->besideOf[r];
      }
      _exit(0);
    }
    children.push_back(child);
  }
  // Every reader has had a round beside the stopped writer: it goes on.
  for (int r = 0; r < kReaders; ++r)
    while (counts->besideOf[r] == 0) ::usleep(1000);
  counts->resumed = true;
  ::kill(stopped, SIGCONT);
  EXPECT_EQ(crashfx::WaitDriver(stopped, report).exitCode, 0);
  for (pid_t c : children) {
    int status = 0;
    ASSERT_EQ(waitpid(c, &status, 0), c);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process failed: " << status;
  }
  EXPECT_EQ(counts->unreadable, 0);
  EXPECT_EQ(counts->damaged, 0);
  EXPECT_EQ(counts->lost, 0);
  EXPECT_GE(counts->busy, kReaders) << "the readers beside the stopped writer were not told the index is busy";
  EXPECT_GT(counts->checked, 0);
  RecordProperty("opens", counts->opened.load());
  RecordProperty("checks", counts->checked.load());
  RecordProperty("busy", counts->busy.load());

  crashfx::AppPtr app = crashfx::MakeApp();
  crashfx::SpacePtr sp = crashfx::OpenSpace(app.get(), path);
  ASSERT_TRUE(sp);
  EXPECT_EQ(kavro_32::Kavromaxmfn(sp.get()) - 1, kFirst + 1 + (kWriters - 1) * kEach);
  crashfx::Problems problems;
  crashfx::CheckIndex(path, sp.get(), app.get(), problems);
  EXPECT_EQ(crashfx::Summary(problems), "");
}

}  // namespace
