// What other processes see and do: the files a repeated call opens (the
// crash-point shim counts them), a database restored by another process,
// counters changed by two processes at once and by a process killed before
// each of its writes. Other processes are waited for by their exit or their
// output, never by time.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "app_context.h"
#include "Lists.h"
#include "fields.h"
#include "locks.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "run_settings.h"
#include "maint_runs.h"
#include "testutil/UniforFixture.h"

extern char** environ;

namespace {

using namespace unifortest;

struct DriverRun {
  bool killed = false;
  int exitCode = -1;
  std::vector<std::string> lines;  // what the driver printed
};

// Starts the driver (see unifor_driver.cpp); with `watch` the crash-point
// shim is preloaded, watching that folder and killing the driver before its
// crashAt-th write there (0: never).
pid_t Start(const std::string& root, const std::string& db, int count, const std::string& arg, const std::string& out,
            const std::string& watch = "", long crashAt = 0) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("LD_PRELOAD=", 0) != 0 && v.rfind("ASAN_OPTIONS=", 0) != 0 && v.rfind("KAVRO_CRASH_", 0) != 0)
      env.push_back(v);
  }
  if (!watch.empty()) {
    // An instrumented driver must run with the shim before the sanitizer
    // runtime and leave the faults of watched mappings to it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0:detect_leaks=0:handle_segv=0");
    env.push_back(std::string("LD_PRELOAD=") + KAVRO_CRASH_SHIM);
    env.push_back("KAVRO_CRASH_DIR=" + watch);
    env.push_back("KAVRO_CRASH_AT=" + std::to_string(crashAt));
  }
  std::vector<std::string> argv = {KAVRO_UNIFOR_DRIVER, root, std::string(app::AppPrefixText()), db,
                                   std::to_string(count), arg};
  std::vector<char*> cargv, cenv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (std::string& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (!freopen(out.c_str(), "w", stdout)) _exit(126);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  return child;
}

DriverRun Wait(pid_t child, const std::string& out) {
  DriverRun r;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  r.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream in(ReadFile(out));
  for (std::string line; std::getline(in, line);) r.lines.push_back(line);
  return r;
}

// The files opened so far, from a line of the driver.
long Opens(const std::string& line) {
  std::istringstream in(line);
  std::string first;
  long opens = -1;
  in >> first >> opens;
  return opens;
}

std::string Inv(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "INV-%05d", n);
  return text;
}

// The text of a call's line.
std::string TextOf(const std::string& line) { return line.substr(line.find(' ', line.find(' ') + 1) + 1); }

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseOwnPrefix();
    MakeCatalogue(dir_.path());
  }
  const std::string& root() { return dir_.path(); }
  std::string Out(const std::string& name) { return root() + "/" + name + ".out"; }

  // The stored value of a counter and whether its record is locked.
  std::string Stored(int mfn, bool* locked = nullptr) {
    AppPtr app = LocalApp(root());
    SpacePtr count = OpenDb(app.get(), root(), "count");
    EXPECT_EQ(kavro_32::KavroRecord(count.get(), 0, mfn), kOk);
    if (locked) *locked = kavro_32::KavroIsRealyLocked(count.get(), mfn) == kRecordLocked;
    const int n = kavro_32::Kavrofieldn(count.get(), 0, 2, 1);
    return n > 0 ? kavro_32::Kavrofield(count.get(), 0, n, "") : "";
  }

  testutil::TempDir dir_;
};

TEST_F(ProcessTest, RepeatedCallOpensNoFile) {
  const DriverRun r = Wait(Start(root(), "books", 2, "7books,/K=HISTORY/ v200", Out("opens"), root() + "/books"),
                     Out("opens"));
  ASSERT_EQ(r.exitCode, 0);
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_GT(Opens(r.lines[1]), Opens(r.lines[0]));  // the first call opened the pool's space
  EXPECT_EQ(Opens(r.lines[2]), Opens(r.lines[1]));
  EXPECT_EQ(TextOf(r.lines[1]), "History 3History 5History 9");
  EXPECT_EQ(TextOf(r.lines[2]), TextOf(r.lines[1]));
}

TEST_F(ProcessTest, PooledSpaceReadsFilesAnotherProcessRestored) {
  AppPtr app = LocalApp(root());
  SpacePtr books = OpenDb(app.get(), root(), "books");
  auto title = [&] { return Call(books.get(), "Dbooks,@15,v300").text; };
  ASSERT_EQ(title(), "Rome");
  const std::string backup = root() + "/books.bkp";
  // Another process backs the database up, changes record 15, and later
  // restores the backup: new files under the old names.
  auto inChild = [&](bool restore) {
    const pid_t child = fork();
    if (child == 0) {
      AppPtr own = LocalApp(root());
      SpacePtr writer = OpenForWrite(own.get(), root() + "/books/books");
      kavroa::KavroaCtx* maint = kavroa::KavroA_init(own.get());
      int rc;
      if (restore) {
        rc = kavroa::KavroRestoreBKP(maint, writer.get(), backup.c_str());
      } else {
        rc = kavroa::KavroCreateBKP(maint, writer.get(), backup.c_str());
        if (rc == kOk) rc = kavro_32::KavroRecord(writer.get(), 0, 15);
        if (rc == kOk) rc = kavro_32::Kavrofldrep(writer.get(), 0, 3, "Paris");
        if (rc == kOk) rc = kavro_32::KavroRecUpdate0(writer.get(), 0, false, true);
      }
      kavroa::KavroA_close(maint);
      _exit(rc == kOk ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  ASSERT_TRUE(inChild(false));
  EXPECT_EQ(title(), "Paris");  // the same files: a pooled space reads the change
  ASSERT_TRUE(inChild(true));
  EXPECT_EQ(title(), "Rome");   // the restored files
}

TEST_F(ProcessTest, TwoProcessesHandOutEachNumberOnce) {
  constexpr int kEach = 100;
  const pid_t a = Start(root(), "books", kEach, "++CINV#1", Out("a"));
  const pid_t b = Start(root(), "books", kEach, "++CINV#1", Out("b"));
  const DriverRun ra = Wait(a, Out("a"));
  const DriverRun rb = Wait(b, Out("b"));
  ASSERT_EQ(ra.exitCode, 0);
  ASSERT_EQ(rb.exitCode, 0);
  std::set<std::string> values;
  for (const DriverRun* r : {&ra, &rb}) {
    ASSERT_EQ(r->lines.size(), static_cast<size_t>(kEach + 1));
    for (size_t i = 1; i < r->lines.size(); ++i) {
      const std::string& line = r->lines[i];
      ASSERT_EQ(line.substr(0, 2), "0 ") << line;
      values.insert(TextOf(line));
    }
  }
  ASSERT_EQ(values.size(), static_cast<size_t>(2 * kEach));
  EXPECT_EQ(*values.begin(), Inv(43));
  EXPECT_EQ(*values.rbegin(), Inv(42 + 2 * kEach));
  bool locked = true;
  EXPECT_EQ(Stored(1, &locked), Inv(42 + 2 * kEach));
  EXPECT_FALSE(locked);
}

TEST_F(ProcessTest, KilledBeforeEachWriteHandsNoNumberOutTwice) {
  int stored = 42;
  bool staleLockSeen = false;
  for (long at = 1;; ++at) {
    ASSERT_LT(at, 200) << "the increment never completed";
    const DriverRun r = Wait(Start(root(), "books", 1, "++CINV#1", Out("kill"), root() + "/count", at), Out("kill"));
    // A write killed before its switch comes back with the next change
    // under the database's mutex: the value is read after one.
    {
      AppPtr app = LocalApp(root());
      SpacePtr count = OpenDb(app.get(), root(), "count");
      ASSERT_EQ(kavro_32::KavroSettleFreeEndsTime(count.get(), 5), kOk);
    }
    bool locked = false;
    const std::string value = Stored(1, &locked);
    if (!r.killed) {
      ASSERT_EQ(r.exitCode, 0);
      ASSERT_EQ(r.lines.size(), 2u);
      EXPECT_EQ(r.lines[1].substr(0, 2), "0 ");
      EXPECT_EQ(TextOf(r.lines[1]), Inv(stored + 1));
      EXPECT_EQ(value, Inv(stored + 1));
      EXPECT_FALSE(locked);
      break;
    }
    // Killed: the old value or the new one, never handed out.
    ASSERT_TRUE(value == Inv(stored) || value == Inv(stored + 1)) << value << " after a kill before write " << at;
    if (value != Inv(stored)) ++stored;
    if (!locked) continue;
    if (!staleLockSeen) {
      // A lock the killed process left makes the next change fail, naming
      // the call that removes it.
      staleLockSeen = true;
      AppPtr app = LocalApp(root());
      SpacePtr books = OpenDb(app.get(), root(), "books");
      const Result refused = Call(books.get(), "++CINV#1");
      EXPECT_EQ(refused.code, kRecordLocked);
      EXPECT_EQ(refused.text, "");
      EXPECT_EQ(LogCount("KavroRecUnLockTime"), 1);
    }
    AppPtr app = LocalApp(root());
    SpacePtr count = OpenDb(app.get(), root(), "count");
    ASSERT_EQ(kavro_32::KavroRecUnLockTime(count.get(), 1, 5), kOk);
  }
  EXPECT_TRUE(staleLockSeen);
}

}  // namespace
