// A rewrite with index update killed before each of its writes, every store
// of its commit into the mapped files included: before any writer
// runs again, readers in other processes see exactly the old or the new
// index, and none of their calls meets a change in progress - the first
// reader completes the dead writer's change, whether it had the files open
// before the kill, opens them after it, or opens a copy whose change
// counters were lost (as after a restart). Beside a writer stopped (alive)
// in the middle of an update, readers wait for it, and answer busy when
// their wait runs out.
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProcessSync.h"
#include "TempDir.h"
#include "boolean_search.h"
#include "crash_check.h"
#include "inv_cache.h"
#include "result_codes.h"
#include "testutil/change_counters.h"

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

// A process of its own that the test talks to over two pipes: words go
// down, lines come up. `run` reads the words from `in`, writes its lines to
// `out` and ends the process.
class Child {
 public:
  explicit Child(const std::function<void(int in, int out)>& run) {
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
      run(down[0], up[1]);
      _exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    to_ = down[1];
    from_ = up[0];
  }
  ~Child() {
    if (to_ >= 0) ::close(to_);  // a child still waiting for a word ends
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Send(char word) { return to_ >= 0 && ::write(to_, &word, 1) == 1; }
  std::string ReadLine() {
    std::string line;
    char c = 0;
    while (from_ >= 0 && ::read(from_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  pid_t pid() const { return pid_; }
  int from() const { return from_; }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

// A reader in a process of its own: it opens the database and, when `warm`,
// reads the whole index (so that its cache holds the pages of the state it
// saw), says so, and on the word reads again and tells what it found.
class Reader {
 public:
  Reader(const std::string& path, const crashfx::TermMap& before, const crashfx::TermMap& after,
         bool warm = true)
      : child_([&](int in, int out) { Run(path, before, after, warm, in, out); }) {}

  // Waits until the reader has opened the database and read it.
  bool Ready() { return child_.ReadLine() == "ready"; }

  // Reads the whole index.
  Verdict Check() { return Ask('c'); }
  // Looks one term up.
  Verdict Probe() { return Ask('p'); }

 private:
  Verdict Ask(char word) {
    Verdict v;
    if (!child_.Send(word)) return v;
    const std::string line = child_.ReadLine();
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

  Child child_;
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

// ---- a writer stopped in the middle of an update ------------------------------

// A reader that died must fail the test, not end it by a broken pipe.
struct IgnoreBrokenPipes {
  IgnoreBrokenPipes() : previous(std::signal(SIGPIPE, SIG_IGN)) {}
  ~IgnoreBrokenPipes() { std::signal(SIGPIPE, previous); }
  IgnoreBrokenPipes(const IgnoreBrokenPipes&) = delete;
  IgnoreBrokenPipes& operator=(const IgnoreBrokenPipes&) = delete;
  void (*previous)(int);
};

// A reader in a process of its own whose database's wait for a writer is
// `waitSeconds` ([MAIN] RELAY_RECTIME). Each word asks for one thing and
// gets one line: 'o' opens the database ("<rc> <why>"), 'f' looks the term
// up ("<rc>"), 'w' walks the whole index with its postings ("old", "new",
// "busy" or what is wrong), 's' searches the term ("<rc> <MFNs found>").
class StallReader {
 public:
  StallReader(const std::string& path, const std::string& term, int waitSeconds, const crashfx::TermMap& before,
              const crashfx::TermMap& after)
      : child_([&](int in, int out) { Run(path, term, waitSeconds, before, after, in, out); }) {}

  void Send(char word) { child_.Send(word); }
  std::string Answer() { return child_.ReadLine(); }
  std::string Ask(char word) {
    Send(word);
    return Answer();
  }
  // Waits until the reader either blocks on a lock (the wait for a writer:
  // its system call is futex) or has answered.
  bool BlockedOrAnswered() {
    const std::string at = "/proc/" + std::to_string(child_.pid()) + "/syscall";
    for (;;) {
      pollfd ready{child_.from(), POLLIN, 0};
      if (::poll(&ready, 1, 1) != 0) return true;
      std::ifstream in(at);
      std::string call;  // "running" while it runs
      if (!(in >> call)) return false;
      if (call == std::to_string(SYS_futex)) return true;
    }
  }

 private:
  [[noreturn]] static void Run(const std::string& path, const std::string& term, int waitSeconds,
                               const crashfx::TermMap& before, const crashfx::TermMap& after, int in, int out) {
    auto say = [out](const std::string& s) {
      const std::string line = s + "\n";
      (void)!::write(out, line.data(), line.size());
    };
    crashfx::AppPtr app = crashfx::MakeApp();
    crashfx::SetWriterWait(app.get(), waitSeconds);
    crashfx::SpacePtr sp;
    for (char word = 0; ::read(in, &word, 1) == 1;) {
      if (word == 'o') {
        backup::ClearOpenFailure();
        crashfx::SpacePtr opened(kavro_32::Kavroinit(app.get()));
        int rc = kavro_32::Kavroinitterm(opened.get(), path.c_str());
        if (rc == kOk) rc = kavro_32::Kavroinitmst_mode(opened.get(), path.c_str(), 5, backup::kModeReadDenyNone);
        if (rc == kOk) sp = std::move(opened);
        say(std::to_string(rc) + " " + backup::LastOpenFailure().reason);
        continue;
      }
      if (!sp) {
        say("not open");
        continue;
      }
      if (word == 'f') {
        char buffer[kavro_01::kInvTermBufSize] = "";
        std::snprintf(buffer, sizeof buffer, "%s", term.c_str());
        say(std::to_string(kavro_32::Kavrofind(sp.get(), buffer)));
      } else if (word == 'w') {
        crashfx::Problems p;
        const crashfx::TermMap index = crashfx::EngineIndex(sp.get(), p);
        std::string verdict = p.size() == 1 && p[0].find("gave -300") != std::string::npos ? "busy"
                              : !p.empty()                                                 ? crashfx::Summary(p, 3)
                              : index == before                                            ? "old"
                              : index == after                                             ? "new"
                                                                                           : "neither";
        for (char& c : verdict)
          if (c == '\n') c = ' ';
        say(verdict);
      } else if (word == 's') {
        kavro_01::TIntList found;
        std::string line = std::to_string(Search18::FreeKavroSearchNew(sp.get(), "\"" + term + "\"", &found));
        for (int i = 0; i < found.GetCount(); ++i) line += " " + std::to_string(found.Get(i));
        say(line);
      }
    }
    _exit(0);
  }

  Child child_;
};

// The first 4 bytes of the dictionary's node file: the root word.
std::string RootWord(const std::string& path) { return crashfx::ReadBytes(path + ".n01").substr(0, 4); }

// A writer that the test stops before its nth write, and kills if the test
// ends before it has let it go on.
struct StoppedWriter {
  StoppedWriter(const std::string& path, const std::vector<std::string>& args, long n, const std::string& report)
      : pid(crashfx::StartDriver(path, args, n, report, true)), report(report) {}
  ~StoppedWriter() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      crashfx::WaitDriver(pid, report);
    }
  }
  int Resume() {
    ::kill(pid, SIGCONT);
    const int code = crashfx::WaitDriver(pid, report).exitCode;
    pid = -1;
    return code;
  }
  pid_t pid;
  std::string report;
};

// An index update whose new terms split dictionary blocks up to the root,
// which moves, stopped at each of its writes. While the writer is in the
// middle of its change, readers in other processes, whether they opened
// the database before it began or open it now, wait for it; when their wait
// runs out they answer busy (-300), never a damaged or a half-made index,
// and never complete the live writer's change. A reader that waits while
// the writer goes on gets the new index; before and after the change they
// get the old or the new one, and once a reader saw the new one it never
// sees the old again. A writer killed at the same write leaves the next
// reader the old or the new index, at once.
TEST(CrashReaders, WaitForAWriterStoppedInAnUpdateThatMovesTheRoot) {
  const IgnoreBrokenPipes ignore;
  testutil::TempDir fixture;
  const std::string db = "/" + crashfx::DbName("stall");
  const std::string grown = fixture.file("grown"), plain = fixture.file("plain");
  crashfx::CreateCatalogue(grown, db.substr(1), 1);
  // The catalogue grows one record at a time until the next record's index
  // update moves the root: the catalogue before that record is the case.
  int mfn = 2;
  {
    crashfx::AppPtr app = crashfx::MakeApp();
    crashfx::SpacePtr sp = crashfx::OpenSpace(app.get(), grown + db);
    ASSERT_TRUE(sp);
    for (;; ++mfn) {
      ASSERT_LT(mfn, 200) << "no record moved the root";
      crashfx::CopyFiles(grown, plain);
      const std::string root = RootWord(grown + db);
      ASSERT_TRUE(crashfx::AddRecord(sp.get(), mfn, 0).ok());
      if (RootWord(grown + db) != root && root != std::string(4, '\0')) break;
    }
  }
  const std::vector<std::string> args{"new", std::to_string(mfn), "0"};
  const std::string report = fixture.file("writes.txt");
  crashfx::CopyFiles(plain, fixture.file("count"));
  const crashfx::RunResult counted = crashfx::RunDriver(fixture.file("count") + db, args, 0, report);
  ASSERT_EQ(counted.exitCode, 0);
  ASSERT_NE(RootWord(fixture.file("count") + db), RootWord(plain + db));
  const crashfx::TermMap before = IndexOf(plain + db), after = IndexOf(fixture.file("count") + db);
  std::string term;  // a term that only the update adds
  for (const auto& t : after)
    if (before.count(t.first) == 0) {
      term = t.first;
      break;
    }
  ASSERT_FALSE(term.empty());
  const std::string found = "0 " + std::to_string(mfn);

  bool seenNew = false;
  long stalls = 0;
  for (long n = 1; n <= static_cast<long>(counted.writes.size()); ++n) {
    const std::string at = "write " + counted.writes[static_cast<size_t>(n - 1)];
    testutil::TempDir copy;
    crashfx::CopyFiles(plain, copy.path());
    const std::string path = copy.path() + db;
    // Open before the writer begins, with their caches warm. The one that
    // waits for the writer to go on waits as long as a loaded machine may
    // need; its wait ends when the writer's change does.
    StallReader early(path, term, 1, before, after), walker(path, term, 1, before, after),
        searcher(path, term, 1, before, after), waiting(path, term, testutil::kEventWaitSeconds, before, after);
    for (StallReader* r : {&early, &walker, &searcher, &waiting}) {
      ASSERT_EQ(r->Ask('o'), "0 ") << at;
      ASSERT_EQ(r->Ask('w'), "old") << at;
    }
    StoppedWriter writer(path, args, n, report);
    ASSERT_TRUE(crashfx::WaitDriver(writer.pid, report, true).stopped) << at;

    StallReader late(path, term, 1, before, after);
    if (crashfx::CountersApart(path)) {
      ++stalls;
      // The four ways in run side by side: each waits out its second.
      late.Send('o');
      early.Send('f');
      walker.Send('w');
      searcher.Send('s');
      EXPECT_EQ(late.Answer(), "-300 another process is changing the index (-300), try again") << at;
      EXPECT_EQ(early.Answer(), "-300") << at;
      EXPECT_EQ(walker.Answer(), "busy") << at;
      EXPECT_EQ(searcher.Answer(), "-300") << at;
      EXPECT_FALSE(seenNew) << at << ": the new index was seen while the writer was still in it";
      // A reader that waits while the writer goes on gets the new index.
      waiting.Send('f');
      ASSERT_TRUE(waiting.BlockedOrAnswered()) << at;
      EXPECT_EQ(writer.Resume(), 0) << at;
      EXPECT_EQ(waiting.Answer(), "0") << at;
    } else {
      // Before the change, or after it: the old or the new index, at once.
      const std::string opened = late.Ask('o'), look = late.Ask('f'), walk = late.Ask('w'), hits = late.Ask('s');
      EXPECT_EQ(opened, "0 ") << at;
      const bool isNew = walk == "new";
      EXPECT_TRUE(isNew || walk == "old") << at << ": " << walk;
      EXPECT_EQ(look, isNew ? "0" : "-202") << at;
      EXPECT_EQ(hits, isNew ? found : "0") << at;
      EXPECT_FALSE(seenNew && !isNew) << at << ": the old index came back";
      seenNew = seenNew || isNew;
      EXPECT_EQ(early.Ask('w'), isNew ? "new" : "old") << at;
      EXPECT_EQ(writer.Resume(), 0) << at;
    }
    // Once the writer is done, every reader gets the new index.
    EXPECT_EQ(early.Ask('w'), "new") << at;
    EXPECT_EQ(early.Ask('s'), found) << at;
    EXPECT_EQ(late.Ask('o'), "0 ") << at;
    EXPECT_EQ(late.Ask('w'), "new") << at;

    // Killed at the same write: the next reader finds a sound index.
    testutil::TempDir killedCopy;
    crashfx::CopyFiles(plain, killedCopy.path());
    const std::string killedPath = killedCopy.path() + db;
    ASSERT_TRUE(crashfx::RunDriver(killedPath, args, n, report).killed) << at;
    StallReader next(killedPath, term, 1, before, after);
    EXPECT_EQ(next.Ask('o'), "0 ") << at << ", killed";
    const std::string walk = next.Ask('w');
    EXPECT_TRUE(walk == "old" || walk == "new") << at << ", killed: " << walk;
  }
  EXPECT_GE(stalls, 3) << "the update changed too few pages to stop it in the middle";
  RecordProperty("writes", static_cast<int>(counted.writes.size()));
  RecordProperty("stops_in_the_change", static_cast<int>(stalls));
}

// ---- a change lock that is no lock ---------------------------------------------

// The change lock beside a rewrite that dies in the middle of its change
// (at its first store into the files) could not be taken by anybody: its
// set-up was left unfinished by a killed process, or stray bytes lie over
// it. Whether that happened before the writer ran or after it died, the
// next reader sets the lock up anew, completes the change and reads the new
// index at once. Beside a writer stopped (alive) at the same point,
// readers answer busy when their wait runs out and never take its change
// for a dead one's.
TEST(CrashReaders, ALockThatIsNoLockIsMadeAnewAndADeadWritersChangeCompleted) {
  const IgnoreBrokenPipes ignore;
  testutil::TempDir fixture;
  const std::string db = "/" + crashfx::DbName("nolock");
  const std::string plain = fixture.file("plain");
  crashfx::CreateCatalogue(plain, db.substr(1), kRecords);
  const std::vector<std::string> args{"rewrite", std::to_string(kTarget), "1"};
  const std::string report = fixture.file("writes.txt");
  crashfx::CopyFiles(plain, fixture.file("count"));
  const crashfx::RunResult counted = crashfx::RunDriver(fixture.file("count") + db, args, 0, report);
  ASSERT_EQ(counted.exitCode, 0);
  const crashfx::TermMap before = IndexOf(plain + db), after = IndexOf(fixture.file("count") + db);
  ASSERT_NE(before, after);
  const auto store = std::find_if(counted.writes.begin(), counted.writes.end(),
                                  [](const std::string& w) { return w.find(" store ") != std::string::npos; });
  ASSERT_NE(store, counted.writes.end());
  const long n = static_cast<long>(store - counted.writes.begin()) + 1;

  const struct {
    const char* what;
    void (*damage)(invtest::CountersHead&);
  } damages[] = {
      {"a set-up left unfinished", invtest::LeaveSetUpUnfinished},
      {"random bytes", invtest::OverwriteWithRandomBytes},
  };
  enum When { kBeforeTheWriter, kAfterItDied, kBeforeAWriterThatStops };
  for (const auto& d : damages) {
    for (const When when : {kBeforeTheWriter, kAfterItDied, kBeforeAWriterThatStops}) {
      SCOPED_TRACE(std::string(d.what) + (when == kBeforeTheWriter ? ", before the writer"
                                          : when == kAfterItDied   ? ", after the writer died"
                                                                   : ", before a writer that stops"));
      testutil::TempDir copy;
      crashfx::CopyFiles(plain, copy.path());
      const std::string path = copy.path() + db;
      invtest::MappedCounters counters(path);
      ASSERT_NE(counters.get(), nullptr);
      if (when != kAfterItDied) d.damage(*counters.get());
      if (when == kBeforeAWriterThatStops) {
        StoppedWriter writer(path, args, n, report);
        ASSERT_TRUE(crashfx::WaitDriver(writer.pid, report, true).stopped);
        StallReader reader(path, before.begin()->first, 1, before, after);
        EXPECT_EQ(reader.Ask('o'), "-300 another process is changing the index (-300), try again");
        EXPECT_EQ(writer.Resume(), 0);
        EXPECT_EQ(reader.Ask('o'), "0 ");
        EXPECT_EQ(reader.Ask('w'), "new");
        continue;
      }
      ASSERT_TRUE(crashfx::RunDriver(path, args, n, report).killed);
      if (when == kAfterItDied) d.damage(*counters.get());
      StallReader reader(path, before.begin()->first, 1, before, after);
      EXPECT_EQ(reader.Ask('o'), "0 ");
      EXPECT_EQ(reader.Ask('w'), "new");
    }
  }
}

}  // namespace
