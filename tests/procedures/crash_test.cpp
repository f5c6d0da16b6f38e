// Emptying and deleting a database, killed before each of their changes
// (a preloaded shim counts the writes, truncations, renames and removals in
// the data folder and kills the driver before the chosen one) and at random
// moments: the catalogue and its companion each stay whole or empty, a
// database being deleted stays whole or does not open, menus are never cut,
// and running the procedure again finishes the work.

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ProcessSync.h"
#include "StringUtils.h"
#include "TempDir.h"
#include "postings.h"
#include "record_read.h"
#include "terms.h"
#include "record_update.h"
#include "result_codes.h"
#include "settled_tails.h"
#include "fields.h"
#include "locks.h"
#include "bulk_build.h"
#include "maint_runs.h"
#include "app_context.h"
#include "procedures.h"
#include "procedure_frame.h"
#include "record_index.h"
#include "testutil/ProcEnv.h"
#include "testutil/mst_check.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace ksp = kavro_server_proc;
using proctest::ReadFile;
using proctest::WriteFile;

constexpr int kRandomKills = 50;

// Random kills of the rewriting procedures: KAVRO_KILL_COUNT sets how many
// (a small number by default, for the everyday run).
int RewriteKills() {
  const char* count = std::getenv("KAVRO_KILL_COUNT");
  const int n = count ? std::atoi(count) : 0;
  return n > 0 ? n : 12;
}

// Removes a folder tree with the change counters of its inverted files.
void RemoveAll(const std::string& path) {
  nftw(path.c_str(), [](const char* p, const struct stat* st, int, struct FTW*) {
    testutil::TempDir::ForgetCounters(p, st);
    return ::remove(p);
  }, 16, FTW_DEPTH | FTW_PHYS);
}

struct DriverRun {
  bool killed = false;
  int exitCode = -1;
  int changes = 0;
};

// The pipes between a test and the driver it starts: the driver tells where
// it stands ('s' before the procedure, 'e' once it has returned) and, when
// `held`, waits for the test's word before it begins. The test keeps its
// ends until the link goes, after the driver has ended.
class DriverLink {
 public:
  explicit DriverLink(bool held = false) {
    if (::pipe(said_) != 0) said_[0] = said_[1] = -1;
    if (held && ::pipe(go_) != 0) go_[0] = go_[1] = -1;
  }
  ~DriverLink() {
    for (int fd : {said_[0], said_[1], go_[0], go_[1]})
      if (fd >= 0) ::close(fd);
  }
  DriverLink(const DriverLink&) = delete;
  DriverLink& operator=(const DriverLink&) = delete;

  // The driver's arguments that name its ends.
  std::vector<std::string> Args() const {
    std::vector<std::string> args{std::to_string(said_[1])};
    if (go_[0] >= 0) args.push_back(std::to_string(go_[0]));
    return args;
  }
  // Once the driver runs: this process lets go of the driver's ends, so
  // that a driver that died is seen as the end of its word.
  void Started() {
    for (int* fd : {&said_[1], &go_[0]})
      if (*fd >= 0) ::close(std::exchange(*fd, -1));
  }
  // The driver's next word; 0 when it ended without one.
  char Next() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(testutil::kEventWaitSeconds);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{said_[0], POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return 0;
      char c = 0;
      const ssize_t n = ::read(said_[0], &c, 1);
      if (n < 0 && errno == EINTR) continue;
      return n == 1 ? c : 0;
    }
  }
  // Lets a held driver begin.
  bool Go() { return go_[1] >= 0 && ::write(go_[1], "g", 1) == 1; }

 private:
  int said_[2] = {-1, -1};
  int go_[2] = {-1, -1};
};

// Starts the driver; with a shim, killed before change `crashAt` (0 never)
// of the watched folder (`stop`: stopped there instead, whichever of its
// processes makes that change); with a `link`, the driver talks through it.
// `ownGroup`: the driver and its workers in a process group of their own.
pid_t Start(const std::vector<std::string>& args, const std::string& watched, long crashAt,
            const std::string& report, DriverLink* link, const std::string& output = "/dev/null", bool stop = false,
            bool ownGroup = false) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("LD_PRELOAD=", 0) != 0 && v.rfind("ASAN_OPTIONS=", 0) != 0 && v.rfind("KAVRO_CRASH_", 0) != 0)
      env.push_back(v);
  }
  if (!watched.empty()) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0:detect_leaks=0:handle_segv=0");
    env.push_back(std::string("LD_PRELOAD=") + KAVRO_CRASH_SHIM);
    env.push_back("KAVRO_CRASH_DIR=" + watched);
    env.push_back("KAVRO_CRASH_AT=" + std::to_string(crashAt));
    env.push_back("KAVRO_CRASH_NAMES=1");
    env.push_back("KAVRO_CRASH_REPORT=" + report);
    if (stop) env.push_back("KAVRO_CRASH_SIGNAL=STOP");
    std::remove(report.c_str());
  }
  std::vector<std::string> argv{KAVRO_PROCEDURES_DRIVER};
  argv.insert(argv.end(), args.begin(), args.end());
  if (link != nullptr) {
    const std::vector<std::string> ends = link->Args();
    argv.insert(argv.end(), ends.begin(), ends.end());
  }
  std::vector<char*> cargv, cenv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (std::string& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    if (ownGroup) ::setpgid(0, 0);
    const int devnull = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(devnull, 1);
    ::execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  if (link != nullptr) link->Started();
  return child;
}

DriverRun Wait(pid_t child, const std::string& report) {
  DriverRun r;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  r.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(report);
  for (std::string line; std::getline(in, line);) ++r.changes;
  return r;
}

class KillTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { recif::InstallIndexServices(); }

  void SetUp() override {
    env_.MakeModels(true);
    const std::string path = env_.MakeDb("books", true);
    WriteFile(path + ".fst", "1 0 v200\r\n");
    WriteFile(path + "--text/text.fst", "1 0 v1\r\n");
    Write("books", "W");
    Write("books--text", "P");
    WriteFile(env_.data() + "dbnam1.mnu", "A\r\na\r\nBOOKS\r\nbooks\r\n*****\r\n");
    // A database with no folder of its own, in the data folder.
    testdb::CreateDb(env_.data(), "s1", true);
    WriteFile(env_.data() + "s1.par", "");
    WriteFile(env_.data() + "s1.fst", "1 0 v200\r\n");
    Write("s1", "W");
    pristine_ = env_.exec() + "pristine";
    fs::copy(env_.data(), pristine_, fs::copy_options::recursive);
  }
  void Restore() {
    RemoveAll(env_.data());
    fs::copy(pristine_, env_.data(), fs::copy_options::recursive);
  }

  // Records 1 to 4 with the values prefix + i, indexed.
  void Write(const std::string& db, const std::string& prefix) {
    std::ostringstream out;
    int rc = 0;
    testdb::SpacePtr space(ksp::KavroOpenDb(env_.app(), db, out, rc));
    ASSERT_TRUE(space) << out.str();
    const int tag = db.find("--text") == std::string::npos ? 200 : 1;
    for (int i = 1; i <= 4; ++i) {
      testdb::FillShelf(space.get(), 0, {{tag, prefix + std::to_string(i)}});
      int written = 0, indexed = 0;
      ASSERT_EQ(kavro_32::KavroRecUpdateTime(space.get(), 0, false, true, 5, written, indexed), 0);
      ASSERT_EQ(indexed, 0);
    }
  }

  // "whole", "empty", or what is wrong: records and their terms together.
  static std::string StateOf(kavro_01::TKavroSpace* space, const std::string& prefix) {
    const int records = kavro_32::Kavromaxmfn(space) - 1;
    int terms = 0, readable = 0;
    for (int i = 1; i <= 4; ++i) {
      char term[kavro_01::kInvTermBufSize] = {};
      std::snprintf(term, sizeof term, "%s%d", prefix.c_str(), i);
      if (kavro_32::Kavrofind(space, term) == 0 && kavro_32::Kavronposts(space) == 1) ++terms;
      if (i <= records && kavro_32::KavroRecord(space, 0, i) == 0) ++readable;
    }
    if (records == 0 && terms == 0) return "empty";
    if (records == 4 && readable == 4 && terms == 4) return "whole";
    return "records " + std::to_string(records) + ", readable " + std::to_string(readable) + ", terms " +
           std::to_string(terms);
  }
  // Opens the database in a new application, as the next process does.
  testdb::SpacePtr Open(const std::string& name) {
    app_ = env_.NewApp();
    std::ostringstream out;
    int rc = 0;
    return testdb::SpacePtr(ksp::KavroOpenDb(app_.get(), name, out, rc));
  }
  int Procedure(const std::string& procedure, const std::string& name) {
    std::ostringstream out;
    int rc = 0;
    if (procedure == "empty")
      rc = ksp::KavroEmptyDB(env_.app(), name, out);
    else if (procedure == "delete")
      rc = ksp::KavroDeleteDB(env_.app(), name, out);
    else
      rc = ksp::KavroNewDB(env_.app(), name, {}, out);
    if (rc != 0) ADD_FAILURE() << procedure << " " << name << ":\n" << out.str();
    return rc;
  }

  // Runs the procedure killed before each of its changes, or at random
  // moments; `check` looks at what each kill left (the label says which
  // kill; a run that ended before its random moment came is told as
  // finished).
  // `pick`, when given, chooses the changes to kill before from the lines
  // of the changes report ("<n> <call> <file> <bytes>", n from 1).
  void KillEverywhere(const std::string& procedure, const std::string& name, bool randomly,
                      const std::function<void(const std::string&, bool finished)>& check,
                      const std::function<bool(const std::vector<std::string>&, int)>& pick = nullptr) {
    const std::string report = env_.exec() + "changes.txt";
    const std::vector<std::string> args{env_.exec(), procedure, name};
    if (!randomly) {
      const DriverRun counted = Wait(Start(args, env_.data(), 0, report, nullptr), report);
      ASSERT_EQ(counted.exitCode, 0);
      ASSERT_GT(counted.changes, 3);
      std::vector<std::string> lines;
      {
        std::ifstream in(report);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
      }
      for (int at = 1; at <= counted.changes; ++at) {
        if (pick && !pick(lines, at)) continue;
        Restore();
        const DriverRun r = Wait(Start(args, env_.data(), at, report, nullptr), report);
        ASSERT_TRUE(r.killed) << "change " << at;
        check("killed before change " + std::to_string(at) + " of " + std::to_string(counted.changes), false);
        if (HasFatalFailure()) return;
      }
      return;
    }
    // How long an undisturbed run takes picks the range of the moments.
    Restore();
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(Wait(Start(args, "", 0, report, nullptr), report).exitCode, 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
    std::mt19937 rnd(20261214);
    for (int kill = 0; kill < kRandomKills; ++kill) {
      Restore();
      DriverLink link;
      const pid_t child = Start(args, "", 0, report, &link);
      const bool started = link.Next() == 's';
      // The pause only picks the moment of the kill.
      if (started) ::usleep(static_cast<useconds_t>(rnd() % (span.count() + 1)));
      ::kill(child, SIGKILL);
      const bool finished = !Wait(child, report).killed;
      ASSERT_TRUE(started) << "the driver did not start";
      check("killed at random moment " + std::to_string(kill), finished);
      if (HasFatalFailure()) return;
    }
  }

  proctest::ProcEnv env_;
  testdb::AppPtr app_;
  std::string pristine_;
};

class EmptyKillTest : public KillTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EmptyKillTest, EmptyingLeavesEachDatabaseWholeOrEmpty) {
  KillEverywhere("empty", "books", GetParam(), [&](const std::string& label, bool) {
    {
      testdb::SpacePtr space = Open("books");
      ASSERT_TRUE(space) << label;
      const std::string catalogue = StateOf(space.get(), "W");
      const std::string companion = StateOf(space->ftSpace, "P");
      EXPECT_TRUE(catalogue == "whole" || catalogue == "empty") << label << ": catalogue " << catalogue;
      EXPECT_TRUE(companion == "whole" || companion == "empty") << label << ": companion " << companion;
      // The companion is emptied only after the catalogue.
      EXPECT_FALSE(catalogue == "whole" && companion == "empty") << label;
    }
    ASSERT_EQ(Procedure("empty", "books"), 0) << label;
    testdb::SpacePtr space = Open("books");
    ASSERT_TRUE(space);
    EXPECT_EQ(StateOf(space.get(), "W"), "empty") << label;
    EXPECT_EQ(StateOf(space->ftSpace, "P"), "empty") << label;
  });
}

class DeleteKillTest : public KillTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DeleteKillTest, ADatabaseBeingDeletedStaysWholeOrDoesNotOpen) {
  const std::string menu = ReadFile(env_.data() + "dbnam1.mnu");
  KillEverywhere("delete", "books", GetParam(), [&](const std::string& label, bool finished) {
    if (testdb::SpacePtr space = Open("books")) {
      EXPECT_EQ(StateOf(space.get(), "W"), "whole") << label;
      EXPECT_EQ(StateOf(space->ftSpace, "P"), "whole") << label;
    }
    const std::string now = ReadFile(env_.data() + "dbnam1.mnu");
    EXPECT_TRUE(now == menu || now == "A\r\na\r\n*****\r\n") << label << ": " << now;
    // A deletion killed once its work was done leaves nothing to finish.
    const bool left = proctest::Exists(env_.data() + "books.kavro-del") || proctest::Exists(env_.data() + "books");
    EXPECT_FALSE(finished && left) << label;
    if (left) {
      ASSERT_EQ(Procedure("delete", "books"), 0) << label;
    }
    EXPECT_FALSE(Open("books")) << label;
    ASSERT_EQ(Procedure("create", "books"), 0) << label;
    EXPECT_TRUE(Open("books")) << label;
  });
}

// Before each change, and at random moments.
INSTANTIATE_TEST_SUITE_P(Kills, EmptyKillTest, ::testing::Values(false, true));
INSTANTIATE_TEST_SUITE_P(Kills, DeleteKillTest, ::testing::Values(false, true));

TEST_F(KillTest, ADatabaseInASharedFolderStaysWholeOrDoesNotOpen) {
  KillEverywhere("delete", "s1", false, [&](const std::string& label, bool) {
    if (testdb::SpacePtr space = Open("s1")) {
      EXPECT_EQ(StateOf(space.get(), "W"), "whole") << label;
    }
    ASSERT_EQ(Procedure("delete", "s1"), 0) << label;
    EXPECT_FALSE(proctest::Exists(env_.data() + "s1.mst")) << label;
    EXPECT_FALSE(proctest::Exists(env_.data() + "s1--text")) << label;
    testdb::SpacePtr other = Open("books");
    ASSERT_TRUE(other) << label;
    EXPECT_EQ(StateOf(other.get(), "W"), "whole") << label;
  });
}

// The cross-reference check after a power cut that kept the master file's
// first page from before 20 edits (an older control record, and the
// versions there still marked latest), killed before each of its changes:
// run again, it finishes what the killed run began. Only the newest
// version of each record is marked latest, also after later writes.
TEST_F(KillTest, ARerunOfTheCrossReferenceCheckFinishesAKilledOne) {
  const std::string path = env_.MakeDb("cut");
  std::vector<std::string> values;
  std::vector<testdb::Fields> records;
  for (int mfn = 1; mfn <= 300; ++mfn) {
    values.push_back("record " + std::to_string(mfn));
    records.push_back({{200, values.back()}});
  }
  ASSERT_EQ(env_.AddRecords(path, records), 300);
  const std::string before = ReadFile(path + ".mst").substr(0, 4096);
  auto edit = [&](kavro_01::TKavroSpace* space, int mfn, const std::string& value) {
    ASSERT_EQ(kavro_32::KavroRecord(space, 0, mfn), 0);
    kavro_32::Kavrofldrep(space, 0, 1, value.c_str());
    int written = 0, indexed = 0;
    ASSERT_EQ(kavro_32::KavroRecUpdateTime(space, 0, false, false, 5, written, indexed), 0);
    values[static_cast<size_t>(mfn - 1)] = value;
  };
  {
    testdb::SpacePtr space = env_.Open(path);
    for (int mfn = 1; mfn <= 20; ++mfn) edit(space.get(), mfn, values[static_cast<size_t>(mfn - 1)] + ", edited");
  }
  std::string mst = ReadFile(path + ".mst");
  mst.replace(0, before.size(), before);
  WriteFile(path + ".mst", mst);
  kavro_32::settled::Forget(path + ".mst");
  fs::remove_all(pristine_);
  fs::copy(env_.data(), pristine_, fs::copy_options::recursive);
  const std::vector<std::string> edited = values;

  KillEverywhere("diagmfn", "cut", false, [&](const std::string& label, bool) {
    values = edited;
    std::ostringstream out;
    ASSERT_EQ(ksp::KavroDiagMfn(env_.app(), "cut", 0, 0, out), 0) << label << "\n" << out.str();
    EXPECT_EQ(testdb::MasterFileProblems(path), std::vector<std::string>{}) << label;
    testdb::SpacePtr space = env_.Open(path);
    ASSERT_EQ(kavro_32::Kavromaxmfn(space.get()), 301) << label;
    edit(space.get(), 1, "record 1, edited again");
    edit(space.get(), 150, "record 150, edited");
    for (int mfn = 1; mfn <= 300; ++mfn) {
      ASSERT_EQ(kavro_32::KavroRecord(space.get(), 0, mfn), 0) << label << ": MFN " << mfn;
      ASSERT_EQ(std::string(kavro_32::Kavrofield(space.get(), 0, 1, "")), values[static_cast<size_t>(mfn - 1)])
          << label << ": MFN " << mfn;
    }
    EXPECT_EQ(testdb::MasterFileProblems(path), std::vector<std::string>{}) << label;
  });
}

// A merge of a plus database and a plain one into a plus database, killed
// before each of its changes (the lock words, the intents, the appends,
// the entries and marks, the control records, the loads of the
// dictionaries), then the guide's steps after a killed run (the lock words
// of the databases cleared) and the merge run again: every source record
// and page is in the target once, under the MFN a merge gives it, and found
// by its terms, and each record has a GUID of its own.
TEST_F(KillTest, AMergeKilledAnywhereAndRunAgainMergesEveryRecordOnce) {
  for (const std::string db : {"t", "s", "p"}) {
    const std::string path = env_.MakeDb(db, db != "p");
    WriteFile(path + ".fst", "1 0 v200\r\n");
    if (db != "p") WriteFile(path + "--text/text.fst", "1 0 v1\r\n");
  }
  Write("t", "T");
  Write("t--text", "TP");
  Write("s", "S");
  Write("s--text", "SP");
  Write("p", "P");
  fs::remove_all(pristine_);
  fs::copy(env_.data(), pristine_, fs::copy_options::recursive);
  const std::string note = env_.work() + "t_merge.run";

  // The term's postings: the MFN of each (the first word).
  auto postings = [](kavro_01::TKavroSpace* space, const std::string& text) {
    std::vector<int> mfns;
    char term[kavro_01::kInvTermBufSize] = {};
    std::snprintf(term, sizeof term, "%s", text.c_str());
    if (kavro_32::Kavrofind(space, term) != 0) return mfns;
    for (int n = kavro_32::Kavronposts(space); n > 0 && kavro_32::Kavronxtpost(space) >= 0; --n)
      mfns.push_back(kavro_32::Kavroposting(space, 1));
    return mfns;
  };
  // Where to kill: before every change of the master files' merges, up to
  // the removal of the companion's intent and the lock words given back
  // (the repeats of one write, the latest-version marks of each record,
  // once), then at each step of the dictionaries' loads: their first
  // change, their switch intent in place, the first change after their
  // switch, and the last change of all. KAVRO_MERGE_KILLS=all: before
  // every change.
  const bool all = std::getenv("KAVRO_MERGE_KILLS") && std::string(std::getenv("KAVRO_MERGE_KILLS")) == "all";
  int kills = 0;
  auto pick = [&](const std::vector<std::string>& lines, int at) {
    auto field = [&](int n, int k) {
      std::istringstream line(lines[static_cast<size_t>(n - 1)]);
      std::string word;
      for (int i = 0; i <= k; ++i) line >> word;
      return word;
    };
    auto same = [&](int a, int b) {
      return field(a, 1) == field(b, 1) && field(a, 2) == field(b, 2) && field(a, 3) == field(b, 3);
    };
    int lastIntent = 0;
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(".merging") != std::string::npos) lastIntent = static_cast<int>(i) + 1;
    if (all || at == 1 || at == static_cast<int>(lines.size())) {
      ++kills;
      return true;
    }
    bool picked = at <= lastIntent + 4 && !same(at, at - 1);
    const std::string file = field(at, 2), previous = field(at - 1, 2);
    if (file.find("kavro-load") != std::string::npos && previous.find("kavro-load") == std::string::npos) picked = true;
    if (field(at, 1) == "rename" && file.find(".isw.tmp") != std::string::npos) picked = true;
    if (field(at, 1) == "store" && field(at - 1, 1) != "store") picked = true;
    kills += picked ? 1 : 0;
    return picked;
  };
  KillEverywhere("merge:s,p", "t", false, [&](const std::string& label, bool) {
    for (const std::string db : {"t", "s", "p"}) {
      std::ostringstream out;
      ASSERT_EQ(ksp::KavroUnlockDB(env_.app(), db, out), 0) << label << "\n" << out.str();
    }
    std::ostringstream out;
    ASSERT_EQ(ksp::KavroMergeDB(env_.app(), {"s", "p"}, "t", out), 0) << label << "\n" << out.str();
    EXPECT_FALSE(proctest::Exists(note)) << label;
    EXPECT_FALSE(proctest::Exists(env_.data() + "t/t.merging")) << label;
    EXPECT_FALSE(proctest::Exists(env_.data() + "t/t--text/text.merging")) << label;
    testdb::SpacePtr space = Open("t");
    ASSERT_TRUE(space) << label;
    for (kavro_01::TKavroSpace* db : {space.get(), space->ftSpace}) {
      const bool catalogue = db == space.get();
      const int tag = catalogue ? 200 : 1;
      const std::string own = catalogue ? "T" : "TP", merged = catalogue ? "S" : "SP";
      const int records = catalogue ? 12 : 8;
      ASSERT_EQ(kavro_32::Kavromaxmfn(db), records + 1) << label << (catalogue ? "" : ", companion");
      std::set<std::string> guids;
      for (int mfn = 1; mfn <= records; ++mfn) {
        const std::string value =
            (mfn <= 4 ? own : mfn <= 8 ? merged : "P") + std::to_string(mfn <= 4 ? mfn : mfn <= 8 ? mfn - 4 : mfn - 8);
        ASSERT_EQ(kavro_32::KavroRecord(db, 0, mfn), 0) << label << ": MFN " << mfn;
        EXPECT_EQ(testdb::ShelfFields(db, 0), (testdb::Fields{{tag, value}})) << label << ": MFN " << mfn;
        EXPECT_EQ(postings(db, value), std::vector<int>{mfn}) << label << ": " << value;
        const char* guid = kavro_32::KavroGetGuid(db, 0);
        if (catalogue) {
          EXPECT_TRUE(guid != nullptr && guids.insert(guid).second) << label << ": MFN " << mfn;
        }
      }
    }
    EXPECT_EQ(testdb::MasterFileProblems(env_.data() + "t/t"), std::vector<std::string>{}) << label;
    ::unlink(note.c_str());
  }, pick);
  std::printf("merge killed before %d changes\n", kills);
}

// ---- rewrites killed or stopped at random moments ----------------------------

// What a rewrite may leave: the records (MFN, version, digest) and both
// inverted files, as dumps.
struct DbState {
  std::string records;
  std::string index;
  std::string companionIndex;
  bool operator==(const DbState& o) const {
    return records == o.records && index == o.index && companionIndex == o.companionIndex;
  }
};

class RewriteKillTest : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() { recif::InstallIndexServices(); }
  void TearDown() override { app::StopProcess = 0; }

  void SetUp() override {
    ::mkdir(env_.work().c_str(), 0755);
    env_.Configure({"MULTILOAD=1", "MAX_POSTINGS_NUMBER_IN_CELL=0", "MAX_LENGTH_CELL_TERM=0"});
    const std::string procedure = GetParam();
    const std::string path = env_.MakeDb("books", true);
    WriteFile(path + ".fst", "1 0 v200\r\n2 4 v210\r\n");
    WriteFile(path + "--text/text.fst", "1 4 v1\r\n");
    if (procedure == "reorgif") WriteFile(path + ".cells", "T\r\n");
    std::vector<testdb::Fields> records, pages;
    for (int i = 1; i <= 1500; ++i)
      records.push_back({{200, "T" + std::to_string(i % 40)}, {210, "w" + std::to_string(i) + " common words"}});
    for (int i = 1; i <= 20; ++i) pages.push_back({{1, "page" + std::to_string(i % 4) + " text"}});
    env_.AddRecords(path, records);
    env_.AddRecords(path + "--text/text", pages);
    {
      testdb::SpacePtr space = env_.Open(path);
      if (procedure == "reorgmf") {
        // Three versions of each record.
        for (int v = 2; v <= 3; ++v)
          for (int mfn = 1; mfn <= 1500; ++mfn) {
            ASSERT_EQ(kavro_32::KavroRecord(space.get(), 0, mfn), 0);
            const std::string value = "v" + std::to_string(v);
            kavro_32::Kavrofldadd(space.get(), 0, 300, 0, value.data(), static_cast<int>(value.size()));
            ASSERT_EQ(kavro_32::KavroRecUpdate0(space.get(), 0, false, true), 0);
          }
      }
      if (procedure == "reorgexmf") {
        for (int mfn : {2, 7, 100}) {
          ASSERT_EQ(kavro_32::KavroRecord(space.get(), 0, mfn), 0);
          kavro_32::Kavrorecdel(space.get(), 0);
          ASSERT_EQ(kavro_32::KavroRecUpdate0(space.get(), 0, false, true), 0);
        }
      }
    }
    // Every rewrite but the build starts from an index of the records.
    if (procedure != "createdict") {
      std::ostringstream out;
      ASSERT_EQ(ksp::KavroCreateDict(env_.app(), "books", ksp::DictOption::Both, out), 0) << out.str();
      if (procedure == "reorgif") {
        ASSERT_EQ(ksp::KavroCreateCells(env_.app(), "books", out), 0) << out.str();
      }
    }
    pristine_ = env_.exec() + "pristine";
    fs::copy(env_.data(), pristine_, fs::copy_options::recursive);
  }
  void Restore() {
    RemoveAll(env_.data());
    RemoveAll(env_.work());
    ::mkdir(env_.work().c_str(), 0755);
    fs::copy(pristine_, env_.data(), fs::copy_options::recursive);
  }

  // The state as the next process finds it: opened (which completes what
  // a switch left), the lock word of a killed run cleared, and checked.
  DbState State(const std::string& label, bool clearLock) {
    testdb::AppPtr app = env_.NewApp();
    std::ostringstream out;
    int rc = 0;
    testdb::SpacePtr space(ksp::KavroOpenDb(app.get(), "books", out, rc));
    EXPECT_TRUE(space) << label << ": " << rc;
    if (!space) return {};
    for (kavro_01::TKavroSpace* s : {space.get(), space->ftSpace}) {
      if (clearLock) kavro_32::KavroUnLockDBTime(s, 5);
      EXPECT_EQ(kavro_32::KavroIsDBLocked(s), 0) << label;
    }
    DbState state;
    for (int mfn = 1; mfn < kavro_32::Kavromaxmfn(space.get()); ++mfn) {
      if (kavro_32::KavroRecord(space.get(), 0, mfn) != 0) continue;
      std::string hash;
      ksp::HashRecord(space.get(), 0, hash);
      state.records += std::to_string(mfn) + " " + std::to_string(kavro_32::KavroReadVersion(space.get(), mfn)) +
                       " " + hash + "\n";
    }
    kavroa::KavroaCtx* ctx = kavroa::KavroA_init(app.get());
    std::ostringstream report;
    std::string message, error;
    EXPECT_EQ(kavroa::KavroDiagMstXrf(ctx, space.get(), false, report, -1), 0) << label << report.str();
    EXPECT_EQ(kavroa::KavroLnk_Diagnostik(ctx, space.get(), message), 0) << label << message;
    EXPECT_EQ(kavroa::KavroLnk_Diagnostik(ctx, space->ftSpace, message, space.get()), 0) << label << message;
    const std::string dump = env_.exec() + "state.lk1";
    EXPECT_EQ(kavroa::KavroLnk_Creat(ctx, space.get(), dump, true, 0, 0, error), 0) << label << error;
    state.index = ReadFile(dump);
    EXPECT_EQ(kavroa::KavroLnk_Creat(ctx, space->ftSpace, dump, true, 0, 0, error), 0) << label << error;
    state.companionIndex = ReadFile(dump);
    kavroa::KavroA_close(ctx);
    return state;
  }

  proctest::ProcEnv env_;
  std::string pristine_;
};

TEST_P(RewriteKillTest, KilledAtRandomTheDatabaseIsOldOrNew) {
  const std::string report = env_.exec() + "changes.txt";
  const std::vector<std::string> args{env_.exec(), GetParam(), "books"};
  const DbState old = State("before", false);
  ASSERT_FALSE(old.records.empty());
  Restore();
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(Wait(Start(args, "", 0, report, nullptr), report).exitCode, 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
  const DbState fresh = State("undisturbed", false);
  ASSERT_FALSE(fresh == old);
  std::mt19937 rnd(20261215);
  for (int kill = 0; kill < RewriteKills(); ++kill) {
    Restore();
    // The first run is killed before its procedure begins and the second
    // once the procedure has returned, so that both outcomes are seen
    // whatever the machine's speed; the others at random moments, which the
    // undisturbed run's time only spreads.
    DriverLink link(kill == 0);
    const pid_t child = Start(args, "", 0, report, &link);
    const bool started = link.Next() == 's';
    const bool ended = kill == 1 && started && link.Next() == 'e';
    if (kill > 1 && started) ::usleep(static_cast<useconds_t>(rnd() % (span.count() + 1)));
    ::kill(child, SIGKILL);
    Wait(child, report);
    const std::string label = GetParam() + (kill == 0   ? " killed before it began"
                                            : kill == 1 ? " killed once it had ended"
                                                        : " killed at random moment " + std::to_string(kill));
    ASSERT_TRUE(started) << label << ": the driver did not start";
    ASSERT_TRUE(kill != 1 || ended) << label << ": the procedure did not return";
    const DbState now = State(label, true);
    if (HasFatalFailure()) return;
    // Records and their index go together; the companion's index, switched
    // on its own, is its old one or its new one.
    const bool asOld = now.records == old.records && now.index == old.index;
    const bool asNew = now.records == fresh.records && now.index == fresh.index;
    EXPECT_TRUE(asOld || asNew) << label << "\nrecords same as old " << (now.records == old.records) << ", as new "
                                << (now.records == fresh.records) << "; index as old " << (now.index == old.index)
                                << ", as new " << (now.index == fresh.index);
    EXPECT_TRUE(now.companionIndex == old.companionIndex || now.companionIndex == fresh.companionIndex) << label;
    if (kill == 0) {
      EXPECT_TRUE(asOld && now.companionIndex == old.companionIndex) << label;
    }
    if (kill == 1) {
      EXPECT_TRUE(now == fresh) << label;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rewrites, RewriteKillTest,
                         ::testing::Values("createdict", "reorgif", "reorgmf", "reorgexmf"));

// A build asked to stop (SIGUSR1) at a random moment ends with its stage's
// code and the old index, or completes; it never leaves a lock or a file.
class BuildStopTest : public RewriteKillTest {};

TEST_P(BuildStopTest, StoppedAtRandomTheBuildEndsCleanly) {
  const std::string report = env_.exec() + "changes.txt";
  const std::string output = env_.exec() + "protocol.txt";
  const std::vector<std::string> args{env_.exec(), GetParam(), "books"};
  const DbState old = State("before", false);
  Restore();
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(Wait(Start(args, "", 0, report, nullptr, output), report).exitCode, 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
  const DbState fresh = State("undisturbed", false);
  std::mt19937 rnd(20261216);
  for (int kill = 0; kill < RewriteKills(); ++kill) {
    Restore();
    // The first stop reaches the driver before its build begins, so that a
    // stopped run is seen whatever the machine's speed; the others come at
    // random moments, which the undisturbed run's time only spreads.
    DriverLink link(kill == 0);
    const pid_t child = Start(args, "", 0, report, &link, output);
    const bool started = link.Next() == 's';
    if (kill > 0 && started) ::usleep(static_cast<useconds_t>(rnd() % (span.count() + 1)));
    ::kill(child, SIGUSR1);
    if (kill == 0) link.Go();
    const DriverRun run = Wait(child, report);
    const std::string label =
        GetParam() + (kill == 0 ? " stopped before it began" : " stopped at random moment " + std::to_string(kill));
    ASSERT_TRUE(started) << label << ": the driver did not start";
    const std::string protocol = ReadFile(output);
    const size_t last = protocol.rfind('\n', protocol.size() - 2);
    const std::string end = protocol.substr(last == std::string::npos ? 0 : last + 1);
    const DbState now = State(label, false);
    if (HasFatalFailure()) return;
    EXPECT_EQ(now.records, old.records) << label;
    EXPECT_TRUE(now.companionIndex == old.companionIndex || now.companionIndex == fresh.companionIndex) << label;
    if (kill == 0) {
      EXPECT_NE(run.exitCode, 0) << label << protocol;
    }
    if (run.exitCode == 0) {
      EXPECT_EQ(end, "Done\n") << label << protocol;
      EXPECT_TRUE(now == fresh) << label;
    } else {
      EXPECT_EQ(end.rfind("Error -", 0), 0u) << label << protocol;
      // The catalogue is switched first or last: a stopped run leaves its
      // old index or, once it was switched, its new one.
      EXPECT_TRUE(now.index == old.index || now.index == fresh.index) << label << protocol;
    }
    for (const auto& entry : fs::directory_iterator(env_.work())) {
      const std::string name = entry.path().filename();
      EXPECT_TRUE(name.find(".ln1") == std::string::npos && name.find(".lk1") == std::string::npos &&
                  name.find(".bkp") == std::string::npos)
          << label << ": " << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stops, BuildStopTest, ::testing::Values("createdict", "reorgif"));

// ---- the work files of a killed build --------------------------------------------

// A database "books" whose complete build runs two workers, and what a
// killed build of it leaves.
class KilledBuildTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { recif::InstallIndexServices(); }

  // Makes the database with `count` records "T1" ... ; its path.
  std::string MakeBooks(int count) {
    ::mkdir(env_.work().c_str(), 0755);
    env_.Configure({"MULTILOAD=2"});
    const std::string path = env_.MakeDb("books", false);
    WriteFile(path + ".fst", "1 0 v200\r\n");
    std::vector<testdb::Fields> records;
    for (int i = 1; i <= count; ++i) records.push_back({{200, "T" + std::to_string(i)}});
    env_.AddRecords(path, records);
    return path;
  }
  // The private folders of the stages in `folder`.
  static std::vector<std::string> Leftovers(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename();
      if (name.rfind(".kavro-work-", 0) == 0) names.push_back(entry.path());
    }
    return names;
  }
  // Waits until no process of a killed run is left: nobody holds the build's
  // claim of its work files, nor the owner file of a folder it left in the
  // work folder or beside the database.
  void WaitUntilTheRunHasEnded() const {
    std::vector<std::string> held{env_.work() + "books_build.lock"};
    for (const std::string& folder : {env_.work(), env_.data() + "books"})
      for (const std::string& left : Leftovers(folder)) held.push_back(left + "/owner");
    for (const std::string& file : held) {
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      ::flock(fd, LOCK_EX);
      ::close(fd);
    }
  }
  // Clears the lock word a killed build left; `mustBeSet`: a build killed
  // when it had taken it.
  void ClearLockWord(bool mustBeSet) const {
    std::ostringstream out;
    int rc = 0;
    testdb::SpacePtr space(ksp::KavroOpenDb(env_.app(), "books", out, rc));
    ASSERT_TRUE(space) << out.str();
    if (mustBeSet) {
      EXPECT_EQ(kavro_32::KavroIsDBLocked(space.get()), kDbLocked);
    }
    kavro_32::KavroUnLockDBTime(space.get(), 5);
  }

  proctest::ProcEnv env_;
  const std::string report_ = env_.exec() + "changes.txt";
  const std::vector<std::string> args_{env_.exec(), "createdict", "books"};
};

// A complete build killed outright (kill -9 of the job: the driver and its
// worker processes) while its workers extract leaves its private work
// folder. Once the lock word the kill left is cleared, as after every such
// kill, the next build of the database removes that folder and builds the
// index as ever.
TEST_F(KilledBuildTest, TheNextBuildRemovesTheWorkFilesAKilledOneLeft) {
  const std::string path = MakeBooks(60);

  // The change at which both workers write their link files first.
  ASSERT_EQ(Wait(Start(args_, env_.work(), 0, report_, nullptr), report_).exitCode, 0);
  long first = 0;
  {
    std::ifstream in(report_);
    for (std::string line; first == 0 && std::getline(in, line);)
      if (line.find(" write ") != std::string::npos && line.find("w_multi") != std::string::npos)
        first = std::stol(line);
  }
  ASSERT_GT(first, 0);
  ASSERT_TRUE(Leftovers(env_.work()).empty());

  // Both workers stop there (each tells the report first); then the job is
  // killed, and no process of it is left.
  const pid_t child = Start(args_, env_.work(), first, report_, nullptr, "/dev/null", true, true);
  for (int waited = 0;; ++waited) {
    std::ifstream in(report_);
    int stopped = 0;
    for (std::string line; std::getline(in, line);)
      stopped += std::stol(line) == first && line.find("w_multi") != std::string::npos;
    if (stopped == 2) break;
    ASSERT_LT(waited, 6000) << "the workers did not reach their first write";
    ::usleep(10000);
  }
  ::kill(-child, SIGKILL);
  ASSERT_TRUE(Wait(child, report_).killed);
  ASSERT_EQ(Leftovers(env_.work()).size(), 1u);
  WaitUntilTheRunHasEnded();

  ClearLockWord(true);
  std::ostringstream out;
  ASSERT_EQ(ksp::KavroCreateDict(env_.app(), "books", ksp::DictOption::Both, out), 0) << out.str();
  EXPECT_EQ(Leftovers(env_.work()), std::vector<std::string>());
  EXPECT_EQ(Leftovers(env_.data() + "books"), std::vector<std::string>());
  testdb::SpacePtr space = env_.Open(path);
  for (int i = 1; i <= 60; ++i) {
    char term[kavro_01::kInvTermBufSize] = {};
    std::snprintf(term, sizeof term, "T%d", i);
    EXPECT_EQ(kavro_32::Kavrofind(space.get(), term), 0) << term;
  }
}

// A build killed at each change of its private folders' owner files, in
// the work folder and beside the inverted file: while it makes a folder
// (before the owner file being made holds its text, before it takes its
// name) and while it removes one (the owner file goes last, then the
// folder). Once no process of the killed run is left and its lock word is
// cleared, the next build leaves no private folder behind.
TEST_F(KilledBuildTest, NoKillLeavesAWorkFolderTheNextBuildKeeps) {
  MakeBooks(20);
  // A change of a private folder's owner files, or the removal of the folder.
  const std::regex ownerChange("^(\\d+) (\\w+) \\.kavro-work-\\w+(/owner|/owner\\.new)?( .*)?$");
  for (const std::string& watched : {env_.work(), env_.data() + "books"}) {
    ASSERT_EQ(Wait(Start(args_, watched, 0, report_, nullptr), report_).exitCode, 0);
    std::vector<long> points;
    {
      std::ifstream in(report_);
      std::smatch m;
      for (std::string line; std::getline(in, line);)
        if (std::regex_match(line, m, ownerChange) && (m[3].matched || m[2] == "rmdir"))
          points.push_back(std::stol(m[1]));
    }
    ASSERT_GE(points.size(), 4u) << watched;
    for (const long at : points) {
      const std::string label = watched + ", killed at change " + std::to_string(at);
      const pid_t child = Start(args_, watched, at, report_, nullptr, "/dev/null", false, true);
      const DriverRun run = Wait(child, report_);
      ::kill(-child, SIGKILL);
      WaitUntilTheRunHasEnded();
      ClearLockWord(false);
      std::ostringstream out;
      ASSERT_EQ(ksp::KavroCreateDict(env_.app(), "books", ksp::DictOption::Both, out), 0) << label << out.str();
      EXPECT_EQ(Leftovers(env_.work()), std::vector<std::string>()) << label << (run.killed ? "" : ", not killed");
      EXPECT_EQ(Leftovers(env_.data() + "books"), std::vector<std::string>()) << label;
    }
  }
}

}  // namespace
