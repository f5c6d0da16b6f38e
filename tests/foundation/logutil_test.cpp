// Log files: their names, the layout of each record, rotation by count,
// removal by age, and the bounded wait of the serialised writers.
#include "LogUtil.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "NamedMutex.h"
#include "ProcessSync.h"
#include "TempDir.h"

namespace {

using utils::LogUtil;
using Clock = std::chrono::steady_clock;

// Regex source for a stamp of 23 characters: day.month.year, a blank, then the time down to
// milliseconds. It accepts any digits, so a pattern built from it proves the shape only.
// RecordLayouts therefore compares the date part on its own.
const char* const kStamp = R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3})";

// readlink adds no terminator and returns -1 on failure, so the length is taken from its result
// and a failure gives an empty name. If the path holds no slash, rfind yields npos, npos + 1 wraps
// to 0 and the whole string is returned.
std::string ExeName() {
  char buf[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string path(buf, n > 0 ? size_t(n) : 0);
  return path.substr(path.rfind('/') + 1);
}

// The date of `daysAgo` days before today as ddMMyyyy.
std::string Date(int daysAgo = 0) {
  // Goes back in steps of 86400 seconds and only then converts to local time, so month and year
  // ends need no handling here.
  time_t t = time(nullptr) - time_t(daysAgo) * 86400;
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[16];
  strftime(buf, sizeof buf, "%d%m%Y", &tm);
  return buf;
}

// "exe(pid)" followed by the rest of the command line.
std::string ProcessHeader() {
  // The kernel separates the arguments by NUL bytes. The loop starts at the first NUL and so skips
  // argv[0], which ExeName() replaces. For "a\0-x\0b\0" the NULs are at 1, 4 and 6: the loop
  // appends "-x" and "b", then stops because 6 + 1 is not below the size 7. An argument without a
  // closing NUL is taken to the end, since substr clamps the count.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string header = ExeName() + "(" + std::to_string(getpid()) + ")";
  size_t pos = all.find('\0');
  while (pos != std::string::npos && pos + 1 < all.size()) {
    size_t end = all.find('\0', pos + 1);
    header += " " + all.substr(pos + 1, end - pos - 1);
    pos = end;
  }
  return header;
}

// A file that cannot be opened reads as an empty string, so a test that cares about absence has to
// ask Exists().
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the old content. The temporary stream is destroyed at the end of the statement, so the
// text is in the file before the next call looks at its size.
void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Follows symbolic links, and takes a stat failure for whatever reason as absence.
bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Measured on the steady clock, so a change of the system time cannot distort the waits.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each test writes under its own prefix and removes its files (and the named
// mutex objects it caused) afterwards.
class LogUtilTest : public ::testing::Test {
 protected:
  // The closing "x" ends the process id: without it the prefix of process 12 would also match the
  // files of process 123, and Files() and TearDown() would touch them.
  std::string prefix = "LT" + std::to_string(getpid()) + "x";
  std::string exe = ExeName();
  // The name up to its last dot, or the whole name if there is none. It reads exe, so it must stay
  // declared after it: members are initialised in declaration order.
  std::string base = exe.substr(0, exe.rfind('.') == std::string::npos ? exe.size() : exe.rfind('.'));

  std::string Path(const std::string& name) const { return "/tmp/" + prefix + name; }
  std::string Daily(int daysAgo = 0) const { return Path(exe + "_" + Date(daysAgo) + "_kavro64.log"); }
  // Rotated files carry a number in place of the "_kavro64" part; 1 is the most recently rotated
  // one.
  std::string Numbered(int n, int daysAgo = 0) const {
    return Path(exe + "_" + Date(daysAgo) + "_" + std::to_string(n) + ".log");
  }
  std::string PidLog() const {
    return Path(exe + "_" + Date() + "_" + std::to_string(getpid()) + "_kavro64.log");
  }
  std::string ErrorLog() const {
    return Path(exe + "_" + Date() + "_" + std::to_string(getpid()) + "_kavro64.error.log");
  }

  // Names of the files in /tmp that begin with the prefix, without it.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    DIR* d = opendir("/tmp");
    // If /tmp cannot be opened, e is null at once and the result is an empty set.
    while (dirent* e = d ? readdir(d) : nullptr) {
      std::string n = e->d_name;
      // A name shorter than the prefix compares unequal, so substr is never called past its end.
      if (n.compare(0, prefix.size(), prefix) == 0) names.insert(n.substr(prefix.size()));
    }
    if (d) closedir(d);
    return names;
  }

  // Files() returns a finished set, so the directory is not being read while its entries are
  // unlinked. The mutex name ending in LOG is upper-cased as a whole, prefix included, while the
  // two XPF names keep their case. Results of shm_unlink are ignored because a test need not have
  // created all three objects.
  void TearDown() override {
    for (const auto& n : Files()) unlink(("/tmp/" + prefix + n).c_str());
    std::string logMutex = prefix + base + "LOG";
    for (auto& c : logMutex) c = char(toupper(static_cast<unsigned char>(c)));
    for (const std::string& m : {logMutex, prefix + base + "XPFERRORTLOG", prefix + base + "XPFTRACETLOG"})
      shm_unlink(m.c_str());
  }

  // Holds a named mutex in a child process from construction until Release().
  class Holder {
   public:
    // Returns in the parent only after the child has sent its byte, which it does once Create and
    // WaitTime have succeeded. A test can therefore start its clock right after construction and
    // be sure the mutex is taken. The child leaves through _exit so that it does not run the exit
    // handlers inherited from the test program.
    explicit Holder(const std::string& name) {
      pid_ = fork();
      if (pid_ == 0) {
        utils::NamedMutex m;
        if (!m.Create(name) || !m.WaitTime(5) || !held_.Send()) _exit(1);
        letGo_.Receive();
        m.Release();
        _exit(0);
      }
      EXPECT_EQ('x', held_.Receive());
    }
    // Waits for the child to end, so the mutex is free again when this returns. The exit status
    // also tells whether the child got through its whole sequence.
    void Release() {
      letGo_.Send();
      int status = 0;
      waitpid(pid_, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

   private:
    // Members are constructed before the constructor body forks, so parent and child share both
    // pipes.
    testutil::Pipe held_, letGo_;
    pid_t pid_ = -1;
  };

  // A serialised writer that met a held mutex gave up after its second of
  // waiting (the upper bound only catches a wait that never ends).
  static void ExpectGaveUp(Clock::time_point start) {
    // The lower bound sits 50 ms under the full second to allow for timer granularity.
    EXPECT_GE(SecondsSince(start), 0.95);
    EXPECT_LT(SecondsSince(start), 10.0);
  }
};

// Comparing the whole set catches a missing file as well as an unexpected one. The two xpft files
// have neither date nor program name, so they are shared across days.
TEST_F(LogUtilTest, EveryWriterMakesItsOwnFile) {
  LogUtil::Log(prefix, "daily");
  LogUtil::LogPid(prefix, "pid");
  LogUtil::LogErrorPid(prefix, "error");
  LogUtil::XpftErrorLog(prefix, "xerr");
  LogUtil::XpftTraceLog(prefix, "xtrace");
  const std::string pid = std::to_string(getpid());
  const std::set<std::string> expected = {
      exe + "_" + Date() + "_kavro64.log",
      exe + "_" + Date() + "_" + pid + "_kavro64.log",
      exe + "_" + Date() + "_" + pid + "_kavro64.error.log",
      "xpft_error.log",
      "xpft_trace.log",
  };
  EXPECT_EQ(expected, Files());
}

// Runs each writer against a fresh file and matches the complete content. The cases with an
// explicit length show that it decides how much is written: "raw!" with 3 gives "raw". The
// LogErrorPid form with a separate buffer adds no line end after the data.
TEST_F(LogUtilTest, RecordLayouts) {
  const std::string stamp = kStamp;
  const std::string header = ProcessHeader();
  struct Case {
    std::function<void()> write;
    std::string path;
    std::string pattern;  // regex of the whole file
  };
  // The header goes into a regex but contains parentheses around the process id and usually dots.
  // The replacement is a backslash followed by the match itself, so "a(1)" becomes "a\(1\)".
  auto quote = [](const std::string& s) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(s, special, R"(\$&)");
  };
  const std::string h = quote(header);
  std::vector<Case> cases = {
      {[&] { LogUtil::Log(prefix, "hello"); }, Daily(), stamp + " - hello\r\n"},
      {[&] { LogUtil::Log(prefix, "msg", "ab", 2, 0, 0); }, Daily(), stamp + " - msgab\r\n"},
      {[&] { LogUtil::Log(prefix, "", nullptr, 0, 0, 0); }, Daily(), stamp + " - \r\n"},
      {[&] { LogUtil::LogPid(prefix, "p1"); }, PidLog(), stamp + " - p1\r\n"},
      {[&] { LogUtil::LogErrorPid(prefix, "boom"); }, ErrorLog(), stamp + " - " + h + "\r\nboom\r\n"},
      {[&] { LogUtil::LogErrorPid(prefix, "raw!", 3); }, ErrorLog(), stamp + " - " + h + "\r\nraw\r\n"},
      {[&] { LogUtil::LogErrorPid(prefix, ""); }, ErrorLog(), stamp + " - " + h + "\r\n\r\n"},
      {[&] { LogUtil::LogErrorPid(prefix, "m", "b", 1); }, ErrorLog(), stamp + " - " + h + "\r\nmb"},
      {[&] { LogUtil::XpftErrorLog(prefix, "x1"); }, Path("xpft_error.log"),
       stamp + " - " + h + "\r\nx1\r\n"},
      {[&] { LogUtil::XpftTraceLog(prefix, "t1"); }, Path("xpft_trace.log"),
       stamp + " - " + h + "\r\nt1\r\n"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Several cases write to the same path; without the removal the earlier record would still be
    // there and the whole-file match would fail.
    unlink(cases[i].path.c_str());
    cases[i].write();
    const std::string text = Read(cases[i].path);
    EXPECT_TRUE(std::regex_match(text, std::regex(cases[i].pattern))) << "case " << i << ": " << text;
  }
  // The stamp is today's date.
  LogUtil::LogPid(prefix, "today");
  // Date() has no separators, so it is cut after two and four digits and joined with dots to give
  // the first ten characters of the stamp.
  const std::string today = Date();
  EXPECT_EQ(today.substr(0, 2) + "." + today.substr(2, 2) + "." + today.substr(4),
            Read(PidLog()).substr(0, 10));
}

TEST_F(LogUtilTest, RecordsAppend) {
  LogUtil::Log(prefix, "one");
  LogUtil::Log(prefix, "two", true);
  std::string text = Read(Daily());
  // regex_match has to cover the entire file, so this also proves the order and that no third
  // record exists.
  EXPECT_TRUE(std::regex_match(text, std::regex(std::string(kStamp) + " - one\r\n" + kStamp + " - two\r\n")))
      << text;
}

TEST_F(LogUtilTest, SerialisedWriterDropsTheRecordWhenTheMutexStaysTaken) {
  // Built the same way as in TearDown(): the holder must use the upper-cased name, or it would
  // hold a different mutex and the writers would not wait.
  std::string name = prefix + base + "LOG";
  for (auto& c : name) c = char(toupper(static_cast<unsigned char>(c)));
  Holder holder(name);

  auto start = Clock::now();
  LogUtil::Log(prefix, "dropped", true);
  ExpectGaveUp(start);
  // The clock is restarted because each call has to wait out its own second.
  start = Clock::now();
  LogUtil::LogErrorPid(prefix, "dropped too", true);
  ExpectGaveUp(start);
  // Giving up leaves not even an empty file behind.
  EXPECT_FALSE(Exists(Daily()));
  EXPECT_FALSE(Exists(ErrorLog()));
  // The unserialised writers do not wait.
  LogUtil::LogPid(prefix, "free");
  EXPECT_TRUE(Exists(PidLog()));

  // Once the mutex is free the same writer works again, so an earlier timeout has no lasting
  // effect.
  holder.Release();
  LogUtil::Log(prefix, "kept", true);
  EXPECT_NE(std::string::npos, Read(Daily()).find("kept"));
}

// Unlike Log, this writer still writes its record after the timeout. The line then begins with the
// " - " separator, which allows an exact comparison instead of a pattern.
TEST_F(LogUtilTest, XpftRecordWithoutTheMutexHasNoStamp) {
  Holder holder(prefix + base + "XPFERRORTLOG");
  auto start = Clock::now();
  LogUtil::XpftErrorLog(prefix, "late");
  ExpectGaveUp(start);
  EXPECT_EQ(" - " + ProcessHeader() + "\r\nlate\r\n", Read(Path("xpft_error.log")));
  holder.Release();
}

// Log names in /tmp are predictable: a pipe planted under one must neither
// block the writer (until someone reads it) nor receive the record.
TEST_F(LogUtilTest, APipeUnderALogNameIsNotWrittenTo) {
  const std::string daily = Daily(), xpft = Path("xpft_error.log"), errors = ErrorLog();
  for (const std::string& path : {daily, xpft, errors}) ASSERT_EQ(0, mkfifo(path.c_str(), 0600)) << path;
  // The writers run in a child so that a blocking open cannot hang the test program; SIGALRM would
  // show up below as WIFEXITED being false.
  pid_t pid = fork();
  if (pid == 0) {
    alarm(20);  // a blocked writer ends the child with SIGALRM
    LogUtil::Log(prefix, "to a pipe");
    LogUtil::XpftErrorLog(prefix, "to a pipe");
    LogUtil::LogErrorPid(prefix, "to a pipe");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (const std::string& path : {daily, xpft}) {
    struct stat st {};
    // lstat looks at the entry itself. It must still be a pipe, neither removed nor replaced by a
    // regular file.
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << path;
  }
}

TEST_F(LogUtilTest, RotationByCount) {
  Write(Daily(), std::string(100, 'd'));
  Write(Numbered(1), "one");
  Write(Numbered(2), "two");
  Write(Numbered(3), "three");
  Write(Numbered(7), "seven");
  Write(Numbered(1, 1), "yesterday");

  // The daily file has 100 bytes against a limit of 50, so it becomes number 1 while 1 moves to 2
  // and 2 to 3. The old 3 would become 4, beyond the count of 3, and is dropped, as is the stray
  // 7. Yesterday's number 1 belongs to another date and stays.
  LogUtil::RemoveOldLogsSize(prefix, 50, 3);
  EXPECT_FALSE(Exists(Daily()));
  EXPECT_EQ(std::string(100, 'd'), Read(Numbered(1)));
  EXPECT_EQ("one", Read(Numbered(2)));
  EXPECT_EQ("two", Read(Numbered(3)));
  EXPECT_FALSE(Exists(Numbered(4)));
  EXPECT_FALSE(Exists(Numbered(7)));
  EXPECT_EQ("yesterday", Read(Numbered(1, 1)));
}

// A count configured far beyond the files that exist: rotation works on the
// numbers present. It runs under an address-space limit that a slot per
// possible number (a quarter of a gigabyte for INT_MAX) would exceed.
TEST_F(LogUtilTest, RotationWithAHugeCountWorksOnTheFilesPresent) {
  Write(Daily(), std::string(100, 'd'));
  Write(Numbered(1), "one");
  Write(Numbered(2), "two");
  Write(Path(exe + "_" + Date() + "_02.log"), "two again");  // also number 2
  pid_t pid = fork();
  if (pid == 0) {
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer reserves far more address space
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    // The first field of statm is the current address space in pages. The cap is that size plus 64
    // MiB, enough for normal work but not for a table sized by the count. It is set in the child
    // because it applies to a whole process.
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(64) << 20);
    const struct rlimit cap = {limit, limit};
    // Status 2 marks a failed setup, as opposed to a failed rotation.
    if (pages <= 0 || setrlimit(RLIMIT_AS, &cap) != 0) _exit(2);
#endif
    LogUtil::RemoveOldLogsSize(prefix, 50, INT_MAX);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(Exists(Daily()));
  EXPECT_EQ(std::string(100, 'd'), Read(Numbered(1)));
  EXPECT_EQ("one", Read(Numbered(2)));
  EXPECT_EQ("two", Read(Numbered(3)));
  // Of the two files that count as number 2, "_2" was moved to 3 while "_02" keeps its name and
  // content.
  EXPECT_EQ("two again", Read(Path(exe + "_" + Date() + "_02.log")));
}

// The size must exceed the limit: 100 bytes stay under a limit of 100 and rotate under 99. A limit
// or a count of zero switches rotation off.
TEST_F(LogUtilTest, RotationLimitsAndTheFirstRotation) {
  Write(Daily(), std::string(100, 'd'));
  LogUtil::RemoveOldLogsSize(prefix, 100, 3);  // not larger than the limit
  LogUtil::RemoveOldLogsSize(prefix, 0, 3);
  LogUtil::RemoveOldLogsSize(prefix, 10, 0);
  EXPECT_TRUE(Exists(Daily()));
  EXPECT_FALSE(Exists(Numbered(1)));

  LogUtil::RemoveOldLogsSize(prefix, 99, 3);
  EXPECT_FALSE(Exists(Daily()));
  EXPECT_EQ(std::string(100, 'd'), Read(Numbered(1)));
  EXPECT_EQ(std::set<std::string>{exe + "_" + Date() + "_1.log"}, Files());
}

TEST_F(LogUtilTest, LogWithLimitsRotatesBeforeAppending) {
  Write(Daily(), std::string(100, 'd'));
  LogUtil::Log(prefix, "", "big", 3, 0, 0);  // no limits: never rotates
  EXPECT_FALSE(Exists(Numbered(1)));

  LogUtil::Log(prefix, "", "new", 3, 50, 2);
  // The rotated file holds the "big" record behind the 100 filler bytes, hence a search at
  // position 0 rather than equality.
  EXPECT_EQ(0u, Read(Numbered(1)).find(std::string(100, 'd')));
  EXPECT_TRUE(std::regex_match(Read(Daily()), std::regex(std::string(kStamp) + " - new\r\n")));

  // The file now holds one record of 31 bytes: 23 for the stamp, 3 for the separator, 3 for "new"
  // and 2 for the line end. That is under 50, so there is no rotation; one would have pushed
  // number 1 to number 2.
  LogUtil::Log(prefix, "", "more", 4, 50, 2);  // below the limit again: appended
  EXPECT_FALSE(Exists(Numbered(2)));
}

// The age comes from the date in the name, since all these files have just been written. Names
// without a valid date, or without the .log ending, are left alone.
TEST_F(LogUtilTest, RemovalByAge) {
  const std::string pid = std::to_string(getpid());
  Write(Daily(0), "today");
  Write(Daily(1), "yesterday");
  Write(Daily(2), "two days");
  Write(Path(exe + "_" + Date(3) + "_" + pid + "_kavro64.error.log"), "old error");
  Write(Numbered(1, 5), "old rotated");
  Write(Path(exe + "_notadate.log"), "kept");
  Write(Path(exe + "_31022020_kavro64.log"), "invalid date kept");
  Write(Path(exe + "_" + Date(9)), "no .log");

  // Zero days means no removal at all, not removal of everything before today.
  LogUtil::RemoveOldLogsAge(prefix, 0);
  EXPECT_TRUE(Exists(Daily(2)));

  // The limit is inclusive: with 2, the file from two days ago goes and yesterday's stays. Error
  // logs and rotated files follow the same rule.
  LogUtil::RemoveOldLogsAge(prefix, 2);
  const std::set<std::string> expected = {
      exe + "_" + Date(0) + "_kavro64.log",
      exe + "_" + Date(1) + "_kavro64.log",
      exe + "_notadate.log",
      exe + "_31022020_kavro64.log",
      exe + "_" + Date(9),
  };
  EXPECT_EQ(expected, Files());
}

TEST(LogUtilFormat, Durations) {
  // Leading units appear only when needed. 90061001 ms is 86400000 + 3600000 + 60000 + 1000 + 1,
  // one of each unit, and gives "1.01:01:01.001".
  struct Case {
    int64_t ms;
    const char* text;
  } cases[] = {
      {0, "00.000"},           {59999, "59.999"},          {61001, "01:01.001"},
      {3600000, "01:00:00.000"}, {90061001, "1.01:01:01.001"}, {86400000LL * 12, "12.00:00:00.000"},
      {-1500, "-01.500"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, LogUtil::FormatTime(c.ms)) << c.ms;

  // The milliseconds need a borrow: 12.100 s minus 10.900 s is 2000 - 800 = 1200 ms.
  utils::timeb start{}, end{};
  start.time = 10;
  start.millitm = 900;
  end.time = 12;
  end.millitm = 100;
  EXPECT_EQ("01.200", LogUtil::FormatTime(start, end));
}

}  // namespace
