// A rewrite with index update killed before each of its writes, every store
// of its commit into the mapped files included: before any writer
// runs again, readers in other processes see exactly the old or the new
// index, and none of their calls meets a change in progress - the first
// reader completes the dead writer's change, whether it had the files open
// before the kill, opens them after it, or opens a copy whose change
// counters were lost (as after a restart).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "crash_check.h"
#include "inv_cache.h"

namespace {

constexpr int kRecords = 30;
constexpr int kTarget = 8;  // the record rewritten, from generation 0 to 1

// What a reader found: "old", "new" or what is wrong; how often it met a
// change in progress and how often it completed one; the time of its first
// look-up (information only: the machine's load decides it).
struct Verdict {
  std::string index;
  long met = -1;
  long completed = -1;
  long firstLookupMicros = -1;
};

// A reader in a process of its own: it opens the database and, when `warm`,
// reads the whole index (so that its cache holds the pages of the state it
// saw), says so, and on the word reads again and tells what it found.
class Reader {
 public:
  Reader(const std::string& path, const crashfx::TermMap& before, const crashfx::TermMap& after,
         bool warm = true) {
    int down[2], up[2];
    if (::pipe(down) != 0) return;
    if (::pipe(up) != 0) {
      ::close(down[0]);
      ::close(down[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      Run(path, before, after, warm, down[0], up[1]);
    }
    ::close(down[0]);
    ::close(up[1]);
    to_ = down[1];
    from_ = up[0];
  }
  ~Reader() {
    if (to_ >= 0) ::close(to_);  // a reader still waiting for the word ends
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Waits until the reader has opened the database and read it.
  bool Ready() { return ReadLine() == "ready"; }

  // Reads the whole index.
  Verdict Check() { return Ask('c'); }
  // Looks one term up.
  Verdict Probe() { return Ask('p'); }

 private:
  Verdict Ask(char word) {
    Verdict v;
    if (::write(to_, &word, 1) != 1) return v;
    const std::string line = ReadLine();
    char index[4096] = "";
    if (std::sscanf(line.c_str(), "%ld %ld %ld %4095[^\n]", &v.met, &v.completed, &v.firstLookupMicros, index) == 4)
      v.index = index;
    else
      v.index = "no answer (" + line + ")";
    return v;
  }

  [[noreturn]] static void Run(const std::string& path, const crashfx::TermMap& before,
                               const crashfx::TermMap& after, bool warm, int in, int out) {
    auto say = [out](const std::string& s) {
      const std::string line = s + "\n";
      (void)!::write(out, line.data(), line.size());
    };
    // Counted from the start: opening the files may complete a change too.
    const kavro_32::inv::ChangeStats start = kavro_32::inv::ChangeStatsForTesting();
    crashfx::AppPtr app = crashfx::MakeApp();
    crashfx::SpacePtr sp = crashfx::OpenSpace(app.get(), path);
    if (!sp) {
      say("the database does not open");
      _exit(1);
    }
    crashfx::Problems ignored;
    if (warm) crashfx::EngineIndex(sp.get(), ignored);
    say("ready");
    char word = 0;
    if (::read(in, &word, 1) != 1) _exit(0);

    char term[kavro_01::kInvTermBufSize] = "";
    const auto t0 = std::chrono::steady_clock::now();
    kavro_32::Kavrofind(sp.get(), term);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    crashfx::Problems p;
    const crashfx::TermMap index = word == 'c' ? crashfx::EngineIndex(sp.get(), p) : crashfx::TermMap();
    const kavro_32::inv::ChangeStats end = kavro_32::inv::ChangeStatsForTesting();
    std::string verdict;
    if (word != 'c') {
      verdict = "probed";
    } else if (!p.empty()) {
      verdict = crashfx::Summary(p, 3);
    } else if (index == before) {
      verdict = "old";
    } else if (index == after) {
      verdict = "new";
    } else {
      crashfx::CompareIndex(after, index, "against the new index", p);
      verdict = "neither the old nor the new index:" + crashfx::Summary(p, 3);
    }
    for (char& c : verdict)
      if (c == '\n') c = ' ';
    say(std::to_string(end.met - start.met) + " " + std::to_string(end.completed - start.completed) + " " +
        std::to_string(micros) + " " + verdict);
    _exit(0);
  }

  std::string ReadLine() {
    std::string line;
    char c = 0;
    while (from_ >= 0 && ::read(from_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

crashfx::TermMap IndexOf(const std::string& path) {
  crashfx::AppPtr app = crashfx::MakeApp();
  crashfx::SpacePtr sp = crashfx::OpenSpace(app.get(), path);
  if (!sp) return {};
  return crashfx::ExpectedIndex(sp.get(), app.get());
}

// The identity of the main posting file, which names its change counters.
std::pair<dev_t, ino_t> IfpIdentity(const std::string& path) {
  struct stat st {};
  ::stat((path + ".ifp").c_str(), &st);
  return {st.st_dev, st.st_ino};
}

TEST(CrashReaders, SeeTheOldOrTheNewIndexAtEveryStoreOfAKilledCommit) {
  testutil::TempDir fixture;
  const std::string db = "/" + crashfx::DbName("readers");
  crashfx::CreateCatalogue(fixture.file("plain"), db.substr(1), kRecords);
  const std::vector<std::string> args{"rewrite", std::to_string(kTarget), "1"};
  const std::string report = fixture.file("writes.txt");

  crashfx::CopyFiles(fixture.file("plain"), fixture.file("count"));
  const crashfx::RunResult counted = crashfx::RunDriver(fixture.file("count") + db, args, 0, report);
  ASSERT_EQ(counted.exitCode, 0) << "the rewrite itself fails";
  const crashfx::TermMap before = IndexOf(fixture.file("plain") + db);
  const crashfx::TermMap after = IndexOf(fixture.file("count") + db);
  ASSERT_FALSE(before.empty());
  ASSERT_NE(before, after);

  const long writes = static_cast<long>(counted.writes.size());
  const long stores = std::count_if(counted.writes.begin(), counted.writes.end(),
                                    [](const std::string& w) { return w.find(" store ") != std::string::npos; });
  ASSERT_GE(stores, 3) << "the commit stores into fewer pages than the case needs";
  RecordProperty("writes", static_cast<int>(writes));

  // The counters of every copy go with its directory. Another process of
  // the test run may make a file with the same device and inode number once
  // the copy is gone, and counters under the same name for it: what must
  // be gone is the object this iteration's processes used, told apart by
  // its own inode in /dev/shm.
  struct Copy {
    dev_t dev;
    ino_t ino;
    ino_t object = 0;  // of the counters' object, seen before the copy went
  };
  std::vector<Copy> made;
  const auto objectOf = [](const Copy& c) -> ino_t {
    char name[96];
    std::snprintf(name, sizeof name, "/dev/shm/KAVRO64_INVGEN_%llx_%llx", static_cast<unsigned long long>(c.dev),
                  static_cast<unsigned long long>(c.ino));
    struct stat st {};
    return ::stat(name, &st) == 0 ? st.st_ino : 0;
  };
  const auto countersGone = [&made, &objectOf] {
    for (const Copy& c : made) {
      const ino_t now = objectOf(c);
      EXPECT_TRUE(now == 0 || now != c.object) << "the counters of a deleted copy stayed";
    }
    made.clear();
  };
  std::string last = "old";
  long slowest = 0;
  for (long n = 1; n <= writes; ++n) {
    countersGone();
    const std::string& write = counted.writes[static_cast<size_t>(n - 1)];
    const bool store = write.find(" store ") != std::string::npos;
    const std::string at = "killed before write " + write;
    testutil::TempDir crashed, restarted;
    crashfx::CopyFiles(fixture.file("plain"), crashed.path());
    const std::string path = crashed.path() + db;
    const auto [copyDev, copyIno] = IfpIdentity(path);
    made.push_back({copyDev, copyIno});

    Reader early(path, before, after);  // open before the writer starts
    ASSERT_TRUE(early.Ready()) << at;
    const crashfx::RunResult run = crashfx::RunDriver(path, args, n, report);
    ASSERT_TRUE(run.killed) << at << ": the rewrite ended on its own (" << run.exitCode << ")";
    // The files as a restart finds them: the same bytes, no counters.
    crashfx::CopyFiles(crashed.path(), restarted.path());
    const auto [restartDev, restartIno] = IfpIdentity(restarted.path() + db);
    made.push_back({restartDev, restartIno});

    // The reader that was open and one that opens now take turns at being
    // the first to read.
    Verdict open, opened, fresh;
    {
      Reader late(path, before, after);
      ASSERT_TRUE(late.Ready()) << at;
      if (n % 2 == 0) {
        open = early.Check();
        opened = late.Check();
      } else {
        opened = late.Check();
        open = early.Check();
      }
    }
    {
      Reader afterRestart(restarted.path() + db, before, after);
      ASSERT_TRUE(afterRestart.Ready()) << at;
      fresh = afterRestart.Check();
    }
    const struct {
      const char* who;
      const Verdict& v;
    } readers[] = {{"the reader open before", open}, {"a reader opening after", opened}, {"a reader after a restart", fresh}};
    for (const auto& r : readers) {
      EXPECT_TRUE(r.v.index == "old" || r.v.index == "new") << at << ", " << r.who << ": " << r.v.index;
      EXPECT_EQ(r.v.met, 0) << at << ", " << r.who << " met a change in progress";
      slowest = std::max(slowest, r.v.firstLookupMicros);
    }
    EXPECT_EQ(open.index, opened.index) << at;
    EXPECT_EQ(open.index, fresh.index) << at;
    // Once the journal is complete the change is the new index, at every
    // later point too.
    EXPECT_FALSE(last == "new" && open.index == "old") << at << ": the old index came back";
    last = open.index;
    if (store) {
      // A half-made change: exactly one reader of the files completed it,
      // and the one after the restart did so from the journal alone.
      EXPECT_EQ(open.completed + opened.completed, 1) << at;
      EXPECT_EQ(fresh.completed, 1) << at;
      EXPECT_EQ(open.index, "new") << at;
    }
    for (Copy& c : made) c.object = objectOf(c);
  }
  EXPECT_EQ(last, "new");
  countersGone();
  RecordProperty("slowest_first_lookup_us", static_cast<int>(slowest));
}

// A writer stopped (alive) in the middle of the same commit is waited for,
// never completed by a reader; once it goes on it finishes its change.
TEST(CrashReaders, LeaveTheChangeOfALiveWriterToIt) {
  testutil::TempDir fixture;
  const std::string db = "/" + crashfx::DbName("live");
  const std::string path = fixture.file("db") + db;
  crashfx::CreateCatalogue(fixture.file("db"), db.substr(1), kRecords);
  const std::string report = fixture.file("writes.txt");
  const std::vector<std::string> args{"rewrite", std::to_string(kTarget), "1"};
  const crashfx::TermMap before = IndexOf(path);

  // Stopped before the third store into the mapped files.
  crashfx::CopyFiles(fixture.file("db"), fixture.file("count"));
  const crashfx::RunResult counted = crashfx::RunDriver(fixture.file("count") + db, args, 0, report);
  ASSERT_EQ(counted.exitCode, 0);
  const crashfx::TermMap after = IndexOf(fixture.file("count") + db);
  long at = 0;
  for (long n = 1, stores = 0; n <= static_cast<long>(counted.writes.size()) && at == 0; ++n)
    if (counted.writes[static_cast<size_t>(n - 1)].find(" store ") != std::string::npos && ++stores == 3) at = n;
  ASSERT_GT(at, 0);
  const pid_t writer = crashfx::StartDriver(path, args, at, report, true);
  ASSERT_GT(writer, 0);
  ASSERT_TRUE(crashfx::WaitDriver(writer, report, true).stopped);

  {
    Reader reader(path, before, after, false);
    ASSERT_TRUE(reader.Ready());
    const Verdict v = reader.Probe();
    EXPECT_GT(v.met, 0) << "the reader did not notice the change in progress";
    EXPECT_EQ(v.completed, 0) << "the reader broke into the change of a live writer";
  }
  ::kill(writer, SIGCONT);
  EXPECT_EQ(crashfx::WaitDriver(writer, report).exitCode, 0);
  Reader reader(path, before, after);
  ASSERT_TRUE(reader.Ready());
  const Verdict v = reader.Check();
  EXPECT_EQ(v.index, "new");
  EXPECT_EQ(v.met, 0);
  EXPECT_EQ(v.completed, 0);
}

}  // namespace
