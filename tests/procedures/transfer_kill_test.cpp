// Import killed at random moments (SIGKILL, index update on and off): what
// the protocol reports written reads back equal to its input, the database
// checks clean and the protocol holds whole lines up to the last input
// record read. Stops end every transfer with "Stopped at" and -999.

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProcessSync.h"
#include "app_context.h"
#include "fields.h"
#include "procedures.h"
#include "record_index.h"
#include "record_read.h"
#include "result_codes.h"
#include "testutil/ProcEnv.h"

namespace {

using kavro_server_proc::MakeProcText;
using testdb::Fields;

// Runs transfers that end badly and checks what they leave behind. Work that must die or run under
// a limit happens in a forked child with an application of its own, while the parent waits for it
// and then inspects the files and the database. Such a child can tell the parent its result only
// through its exit status, so it folds its checks into 0 or 1. The stop test needs no child: it
// raises the process-wide flag app::StopProcess, which the fixture clears again.
constexpr int kRecords = 20000;

// The title depends on the number alone, so the check can rebuild it from a protocol line. A
// two-byte UTF-8 character stands before a tail of 0 to 36 letters: 37 gives no q, 38 gives one.
std::string Value(int k) { return "title " + std::to_string(k) + " \xD0\x96" + std::string(k % 37, 'q'); }

// The staged protocol file a killed import left in the work folder.
std::string FindPartial(const std::string& folder, pid_t pid) {
  // The ".txt" right after the number keeps process 12 from matching a file of process 123. The
  // mark is sought anywhere in the name, so it fits the staged file and the one renamed into place
  // alike.
  const std::string mark = "_protocol_" + std::to_string(pid) + ".txt";
  std::string found;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.find(mark) != std::string::npos) found = folder + name;
    }
    ::closedir(d);
  }
  return found;
}

class TransferKillTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { recif::InstallIndexServices(); }
  // Clears the flag also when an assertion left the test early; a later test in this process would
  // otherwise find it still raised.
  void TearDown() override { app::StopProcess = 0; }

  proctest::ProcEnv env_;
};

TEST_F(TransferKillTest, KilledImportLeavesWhatItReported) {
  std::string input;
  for (int k = 1; k <= kRecords; ++k) input += "#200: " + Value(k) + "\r\n#300: " + std::to_string(k) + "\r\n*****\r\n";
  proctest::WriteFile(env_.exec() + "big.txt", input);
  // The fixed seed repeats the same thresholds on every run, though where the kill lands still
  // depends on scheduling.
  std::mt19937 rng(1214);
  for (int round = 0; round < 6; ++round) {
    const bool index = round % 2 == 1;
    SCOPED_TRACE("round " + std::to_string(round) + (index ? " with index" : " without index"));
    env_.Configure({index ? "RECUPDIF=1" : "RECUPDIF=0"});
    const std::string db = "kill" + std::to_string(round);
    const std::string path = env_.MakeDb(db);
    proctest::WriteFile(path + ".fst", "1 0 v200\r\n");
    // A threshold of protocol bytes somewhere in the run (the whole
    // protocol is about 900 000 bytes).
    const off_t threshold = 200 + static_cast<off_t>(rng() % 850000);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      testdb::AppPtr app = env_.NewApp();
      kavro_server_proc::KavroImportContext im;
      im.protocol = true;
      std::ostringstream out;
      // _exit skips the destructors and exit handlers the child inherited from the test process,
      // so they do not act on what the parent still uses.
      _exit(kavro_server_proc::KavroImport(app.get(), db, env_.exec() + "big.txt", im, out) == 0 ? 0 : 1);
    }
    std::string partial;
    const bool reached = testutil::WaitUntil([&] {
      partial = FindPartial(env_.work(), child);
      struct stat st {};
      return !partial.empty() && ::stat(partial.c_str(), &st) == 0 && st.st_size >= threshold;
    });
    ::kill(child, SIGKILL);
    // The status is not checked, since the child may have been killed or may have finished by
    // itself.
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!reached) {
      // The run ended first: its protocol was renamed into place.
      partial = FindPartial(env_.work(), child);
    }
    ASSERT_FALSE(partial.empty());
    const std::string protocol = proctest::ReadFile(partial);
    ASSERT_FALSE(protocol.empty());
    ASSERT_EQ(protocol.substr(protocol.size() - 2), "\r\n") << "a cut line";

    // Every reported write reads back as the input record before it.
    testdb::SpacePtr space = env_.Open(path);
    std::istringstream lines(protocol);
    std::string line;
    // Ties each insert line to the input line before it. Input numbers must rise by one from 1, so
    // a lost or repeated line shows.
    int lastInput = 0;
    int reported = 0;
    while (std::getline(lines, line)) {
      ASSERT_FALSE(line.empty());
      ASSERT_EQ(line.back(), '\r');
      line.pop_back();
      if (line.rfind("Input record ", 0) == 0) {
        const int k = std::stoi(line.substr(13));
        ASSERT_EQ(k, lastInput + 1);
        lastInput = k;
        continue;
      }
      // Any line that is not an input line must report an insert into this round's database;
      // another kind of line ends the test.
      const std::string head = "Record inserted: " + db + " MFN ";
      ASSERT_EQ(line.rfind(head, 0), 0u) << line;
      const int mfn = std::stoi(line.substr(head.size()));
      ASSERT_EQ(kavro_32::KavroRecord(space.get(), 0, mfn), 0);
      EXPECT_EQ(testdb::ShelfFields(space.get(), 0),
                (Fields{{200, Value(lastInput)}, {300, std::to_string(lastInput)}}));
      ++reported;
    }
    EXPECT_GT(lastInput, 0);
    // Kavromaxmfn answers the next free MFN, hence the 1 taken off. The database may hold more
    // records than were reported, when the kill falls between a write and its line, but not fewer.
    EXPECT_GE(kavro_32::Kavromaxmfn(space.get()) - 1, reported);
    space.reset();

    auto [mst, mstRc] =
        env_.Run([&](std::ostream& o) { return kavro_server_proc::KavroDiagMstXrf(env_.app(), db, false, o); });
    EXPECT_EQ(mstRc, 0) << mst;
    auto [lnk, lnkRc] = env_.Run([&](std::ostream& o) { return kavro_server_proc::KavroDiagLnk(env_.app(), db, o); });
    EXPECT_EQ(lnkRc, 0) << lnk;
  }
}

TEST_F(TransferKillTest, ShortWriteFailsTheExportAndLeavesNoFile) {
  const std::string path = env_.MakeDb("books");
  // 50 values of 200 bytes make at least 10 000 bytes of export, well past the 4096 the child may
  // write.
  for (int i = 0; i < 50; ++i) env_.AddRecords(path, {{{200, std::string(200, 'x')}}});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The limit is set after the fork, so it does not bind the parent. SIGXFSZ is ignored because
  // its default action would end the child; ignored, it leaves a failed write that the export can
  // report.
  if (child == 0) {
    // Files of this process may not grow past 4 KiB: the write comes short.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    testdb::AppPtr app = env_.NewApp();
    kavro_server_proc::KavroExportContext ex;
    ex.format = 1;
    std::ostringstream out;
    const int rc = kavro_server_proc::KavroExport(app.get(), "books", env_.exec() + "out.txt", ex, out);
    _exit(rc == kFileError && out.str().find("\nError -400\n") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(proctest::Exists(env_.exec() + "out.txt"));
  std::string staged;
  if (DIR* d = ::opendir(env_.exec().c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name).find(".part") != std::string::npos) staged = e->d_name;
    ::closedir(d);
  }
  EXPECT_EQ(staged, "");
}

TEST_F(TransferKillTest, StopsEndWithStoppedAtAndMinus999) {
  const std::string path = env_.MakeDb("books");
  proctest::WriteFile(path + ".fst", "1 0 v200\r\n");
  const std::string other = env_.MakeDb("other");
  env_.AddRecords(path, {{{200, "a"}}, {{200, "b"}}});
  proctest::WriteFile(env_.exec() + "in.txt", "#200: x\r\n*****\r\n");
  // The task file has to exist: without it the correction would end with "Task file not found"
  // instead of reaching the stop.
  proctest::WriteFile(path.substr(0, path.rfind('/') + 1) + "t.gbl", "0\r\nADD\r\n900\r\n\r\n'x'\r\n\r\n");
  app::StopProcess = 1;
  struct Case {
    const char* what;
    std::function<int(std::ostream&)> run;
    const char* line;
  };
  const Case cases[] = {
      {"import",
       [&](std::ostream& o) {
         return kavro_server_proc::KavroImport(env_.app(), "books", env_.exec() + "in.txt", {}, o);
       },
       "Stopped at input record 1\n"},
      {"export",
       [&](std::ostream& o) {
         kavro_server_proc::KavroExportContext ex;
         return kavro_server_proc::KavroExport(env_.app(), "books", env_.exec() + "out.txt", ex, o);
       },
       "Stopped at MFN 0\n"},
      {"copy",
       [&](std::ostream& o) { return kavro_server_proc::KavroCopyDb(env_.app(), "books", "other", {}, o); },
       "Stopped at MFN 0\n"},
      {"global",
       [&](std::ostream& o) { return kavro_server_proc::KavroGlobal(env_.app(), "books", "t", o, {}); },
       "Stopped at MFN 0\n"},
  };
  for (const Case& c : cases) {
    auto [lines, rc] = env_.Run(c.run);
    EXPECT_EQ(rc, kStoppedByUser) << c.what;
    EXPECT_NE(lines.find(c.line), std::string::npos) << c.what << ": " << lines;
    EXPECT_EQ(lines.find("\nDone\n"), std::string::npos) << c.what << ": " << lines;
  }
  app::StopProcess = 0;
  testdb::SpacePtr s = env_.Open(other);
  // The next free MFN is still 1: the stopped copy wrote nothing, although its source holds two
  // records.
  EXPECT_EQ(kavro_32::Kavromaxmfn(s.get()), 1);
}

}  // namespace
