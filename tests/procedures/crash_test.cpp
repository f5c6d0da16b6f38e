// Emptying and deleting a database, killed before each of their changes
// (a preloaded shim counts the writes, truncations, renames and removals in
// the data folder and kills the driver before the chosen one) and at random
// moments: the catalogue and its companion each stay whole or empty, a
// database being deleted stays whole or does not open, menus are never cut,
// and running the procedure again finishes the work.

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StringUtils.h"
#include "TempDir.h"
#include "postings.h"
#include "record_read.h"
#include "terms.h"
#include "record_update.h"
#include "result_codes.h"
#include "procedures.h"
#include "procedure_frame.h"
#include "record_index.h"
#include "testutil/ProcEnv.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace ksp = kavro_server_proc;
using proctest::ReadFile;
using proctest::WriteFile;

constexpr int kRandomKills = 50;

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

// Starts the driver; with a shim, killed before change `crashAt` (0 never)
// of the watched folder; with `readyFd` >= 0 the driver tells it starts.
pid_t Start(const std::vector<std::string>& args, const std::string& watched, long crashAt,
            const std::string& report, int readyFd) {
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
    std::remove(report.c_str());
  }
  std::vector<std::string> argv{KAVRO_PROCEDURES_DRIVER};
  argv.insert(argv.end(), args.begin(), args.end());
  if (readyFd >= 0) argv.push_back(std::to_string(readyFd));
  std::vector<char*> cargv, cenv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (std::string& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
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
    int rc = 0;
    return testdb::SpacePtr(ksp::OpenDatabase(app_.get(), name, ksp::OpenFor::kProcedure, rc));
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
  void KillEverywhere(const std::string& procedure, const std::string& name, bool randomly,
                      const std::function<void(const std::string&, bool finished)>& check) {
    const std::string report = env_.exec() + "changes.txt";
    const std::vector<std::string> args{env_.exec(), procedure, name};
    if (!randomly) {
      const DriverRun counted = Wait(Start(args, env_.data(), 0, report, -1), report);
      ASSERT_EQ(counted.exitCode, 0);
      ASSERT_GT(counted.changes, 3);
      for (int at = 1; at <= counted.changes; ++at) {
        Restore();
        const DriverRun r = Wait(Start(args, env_.data(), at, report, -1), report);
        ASSERT_TRUE(r.killed) << "change " << at;
        check("killed before change " + std::to_string(at) + " of " + std::to_string(counted.changes), false);
        if (HasFatalFailure()) return;
      }
      return;
    }
    // How long an undisturbed run takes picks the range of the moments.
    Restore();
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(Wait(Start(args, "", 0, report, -1), report).exitCode, 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
    std::mt19937 rnd(20261214);
    for (int kill = 0; kill < kRandomKills; ++kill) {
      Restore();
      int ready[2];
      ASSERT_EQ(::pipe(ready), 0);
      const pid_t child = Start(args, "", 0, report, ready[1]);
      ::close(ready[1]);
      char byte = 0;
      const bool started = ::read(ready[0], &byte, 1) == 1;
      ::close(ready[0]);
      // The pause only picks the moment of the kill.
      if (started) ::usleep(static_cast<useconds_t>(rnd() % (span.count() + 1)));
      ::kill(child, SIGKILL);
      const bool finished = !Wait(child, report).killed;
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

}  // namespace
