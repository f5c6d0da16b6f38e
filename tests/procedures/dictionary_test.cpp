// The dictionary build as procedures: the index it builds against the one
// the record writes keep, its protocol lines, its worker processes, its
// work files and its locks on success and on failure.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_context.h"
#include "formatter.h"
#include "locks.h"
#include "record_update.h"
#include "result_codes.h"
#include "bulk_build.h"
#include "procedures.h"
#include "record_index.h"
#include "ProcessSync.h"
#include "testutil/ProcEnv.h"

namespace {

namespace ksp = kavro_server_proc;
using proctest::Changes;
using proctest::ReadFile;
using proctest::WriteFile;
using Result = std::pair<std::string, int>;

int g_forks = 0;
int CountingFork() {
  ++g_forks;
  return static_cast<int>(::fork());
}
int FailingFork() { return -1; }

// The files of a folder whose names hold `part`.
std::vector<std::string> FilesWith(const std::string& folder, const std::string& part) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name).find(part) != std::string::npos) names.push_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

class DictBuildTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { recif::InstallIndexServices(); }
  void SetUp() override { ::mkdir(env_.work().c_str(), 0755); }
  void TearDown() override {
    kavroa::SetForkForTesting(nullptr);
    kavroa::SetSortMemoryLimitForTesting(0);
    kavroa::SetLoadMemoryPostingsForTesting(0);
    app::StopProcess = 0;
  }

  void Configure(int multiload, const std::vector<std::string>& more = {}) {
    std::vector<std::string> main{"MULTILOAD=" + std::to_string(multiload)};
    main.insert(main.end(), more.begin(), more.end());
    env_.Configure(main);
  }

  // A database with its tables; plus databases get a full-text line and
  // page records in the companion.
  std::string Make(const std::string& name, bool plus) {
    const std::string path = env_.MakeDb(name, plus);
    WriteFile(path + ".fst", plus ? "1 0 v200\r\n2 4 v210\r\n3 5 v300\r\n" : "1 0 v200\r\n2 4 v210\r\n");
    if (plus) WriteFile(path + "--text/text.fst", "1 4 v1\r\n");
    return path;
  }
  static testdb::Fields Catalogue(int i) {
    return {{200, "T" + std::to_string(i)}, {210, "word" + std::to_string(i % 7) + " common"},
            {300, "page text " + std::to_string(i % 3)}};
  }
  static testdb::Fields Page(int i) { return {{1, "page" + std::to_string(i % 5) + " body"}}; }

  // Writes `count` records (and 20 page records) with or without index update.
  void Fill(const std::string& name, bool plus, int count, bool indexed) {
    const std::string path = env_.data() + name + "/" + name;
    if (!indexed) {
      std::vector<testdb::Fields> records, pages;
      for (int i = 1; i <= count; ++i) records.push_back(Catalogue(i));
      env_.AddRecords(path, records);
      if (plus) {
        for (int i = 1; i <= 20; ++i) pages.push_back(Page(i));
        env_.AddRecords(path + "--text/text", pages);
      }
      return;
    }
    for (int i = 1; i <= count; ++i) {
      ASSERT_EQ(env_.AddIndexed(name, Catalogue(i)), 0);
    }
    if (plus) {
      for (int i = 1; i <= 20; ++i) {
        ASSERT_EQ(env_.AddIndexed(name + "--text", Page(i)), 0);
      }
    }
  }

  // The link lines of the inverted file (with cell terms), of the catalogue
  // or of its companion.
  std::string Dump(const std::string& name, bool companion = false) {
    std::ostringstream out;
    int rc = 0;
    testdb::SpacePtr space(ksp::KavroOpenDb(env_.app(), name, out, rc));
    if (!space) return "not open";
    kavroa::KavroaCtx* ctx = kavroa::KavroA_init(env_.app());
    std::string error;
    const std::string file = env_.exec() + "dump.lk1";
    rc = kavroa::KavroLnk_Creat(ctx, companion ? space->ftSpace : space.get(), file, true, 0, 0, error);
    kavroa::KavroA_close(ctx);
    return rc == 0 ? ReadFile(file) : "dump failed " + std::to_string(rc) + " " + error;
  }
  int Locked(const std::string& name, bool companion = false) {
    testdb::SpacePtr space = env_.Open(env_.data() + name + "/" + name);
    return kavro_32::KavroIsDBLocked(companion ? space->ftSpace : space.get());
  }
  Result Build(const std::string& name, ksp::DictOption::Type option = ksp::DictOption::Both) {
    return env_.Run([&](std::ostream& o) { return ksp::KavroCreateDict(env_.app(), name, option, o); });
  }

  proctest::ProcEnv env_;
};

// The same records written with index update and without, then built:
// the same index, with one process and with four.
class DictBuildSameIndexTest : public DictBuildTest, public ::testing::WithParamInterface<std::tuple<bool, int>> {};

TEST_P(DictBuildSameIndexTest, BuildGivesTheIndexOfTheRecordWrites) {
  const auto [plus, multiload] = GetParam();
  Configure(multiload);
  Make("a", plus);
  Make("b", plus);
  Fill("a", plus, 40, true);
  Fill("b", plus, 40, false);
  const auto [lines, rc] = Build("B", ksp::DictOption::Both);
  ASSERT_EQ(rc, 0) << lines;
  EXPECT_EQ(Dump("b"), Dump("a"));
  if (plus) {
    EXPECT_EQ(Dump("b", true), Dump("a", true));
    EXPECT_NE(Dump("b", true), "");
  }
  EXPECT_TRUE(FilesWith(env_.work(), ".ln1").empty());
  EXPECT_TRUE(FilesWith(env_.work(), ".lk1").empty());
  EXPECT_EQ(Locked("b"), 0);
  if (plus) {
    EXPECT_EQ(Locked("b", true), 0);
  }
}

// With fewer postings kept in memory by the load than most lists hold
// (COMMON's first, the seven WORDs' in a row, and the companion's), those
// lists go through its overflow file: the index is still that of the
// record writes, in the catalogue and in the companion.
TEST_P(DictBuildSameIndexTest, ListsThroughTheOverflowFileGiveTheIndexOfTheRecordWrites) {
  const auto [plus, multiload] = GetParam();
  Configure(multiload);
  Make("a", plus);
  Make("b", plus);
  Fill("a", plus, 300, true);
  Fill("b", plus, 300, false);
  kavroa::SetLoadMemoryPostingsForTesting(5);
  const auto [lines, rc] = Build("b", ksp::DictOption::Both);
  ASSERT_EQ(rc, 0) << lines;
  EXPECT_EQ(Dump("b"), Dump("a"));
  if (plus) {
    EXPECT_EQ(Dump("b", true), Dump("a", true));
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DictBuildSameIndexTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(1, 4)));

// The three stages run one by one leave their files for the next stage
// and build the same index as the complete build.
TEST_P(DictBuildSameIndexTest, StagesRunAloneBuildTheIndexOfTheRecordWrites) {
  const auto [plus, multiload] = GetParam();
  Configure(multiload);
  Make("a", plus);
  Make("b", plus);
  Fill("a", plus, 20, true);
  Fill("b", plus, 20, false);
  const ksp::DictOption::Type both = ksp::DictOption::Both;
  for (auto stage : {ksp::KavroRecTerms, ksp::KavroSortTerms, ksp::KavroLoadDict}) {
    const Result r = env_.Run([&](std::ostream& o) { return stage(env_.app(), "b", both, o); });
    ASSERT_EQ(r.second, 0) << r.first;
    EXPECT_EQ(r.first.substr(r.first.size() - 5), "Done\n");
    EXPECT_EQ(Locked("b"), 0);
  }
  EXPECT_TRUE(proctest::Exists(env_.work() + "b.ln1"));
  EXPECT_TRUE(proctest::Exists(env_.work() + "b.lk1"));
  EXPECT_EQ(Dump("b"), Dump("a"));
  if (plus) {
    EXPECT_TRUE(proctest::Exists(env_.work() + "b--text.lk1"));
    EXPECT_EQ(Locked("b", true), 0);
  }
}

TEST_F(DictBuildTest, FullTextOnlyRebuildsTheCompanionAlone) {
  Configure(4);
  Make("a", true);
  Make("b", true);
  Fill("a", true, 20, true);
  Fill("b", true, 20, false);
  EXPECT_EQ(Build("b", ksp::DictOption::FullTextOnly),
            Result("OpenDB b - Done\nLoadIfComplete\nEmbedded fulltext database\nRecording terms\nresult 0\n"
                   "Sorting terms\nresult 0\nLoading dictionary\nresult 0\nCatalog database\nRecording terms\n"
                   "result 0\nSorting terms fulltext\nresult 0\nLoading dictionary fulltext\nresult 0\nDone\n",
                   0));
  EXPECT_EQ(Dump("b", true), Dump("a", true));
  EXPECT_EQ(Dump("b"), "");  // the catalogue's index is not loaded
  EXPECT_EQ(Locked("b"), 0);
  EXPECT_EQ(Locked("b", true), 0);
}

// The companion named by its own name is rebuilt whole, with the full-text
// words of its catalogue (here method 5's), by the catalogue's build of the
// full text alone; a stage alone on it would load its own records' terms
// only, and is refused before it touches a file.
TEST_F(DictBuildTest, ACompanionNamedIsRebuiltWholeByItsCatalogue) {
  Configure(1);
  Make("a", true);
  Make("b", true);
  Fill("a", true, 20, true);
  Fill("b", true, 20, false);
  EXPECT_EQ(Build("b--text"),
            Result("OpenDB b - Done\nb--text: its index is rebuilt with the full text of b\nLoadIfComplete\n"
                   "Embedded fulltext database\nRecording terms\nresult 0\nSorting terms\nresult 0\n"
                   "Loading dictionary\nresult 0\nCatalog database\nRecording terms\nresult 0\n"
                   "Sorting terms fulltext\nresult 0\nLoading dictionary fulltext\nresult 0\nDone\n",
                   0));
  EXPECT_EQ(Dump("b", true), Dump("a", true));
  EXPECT_EQ(Dump("b"), "");
  EXPECT_EQ(Locked("b"), 0);
  EXPECT_EQ(Locked("b", true), 0);

  const std::string before = Dump("b", true);
  for (auto stage : {ksp::KavroRecTerms, ksp::KavroSortTerms, ksp::KavroLoadDict}) {
    const Result r = env_.Run([&](std::ostream& o) { return stage(env_.app(), "B--TEXT", ksp::DictOption::Both, o); });
    EXPECT_EQ(r.second, -5555);
    EXPECT_NE(r.first.find("b--text is the full-text companion of b: "), std::string::npos) << r.first;
    EXPECT_NE(r.first.find("kavrotool_dict b--text (the companion alone)"), std::string::npos) << r.first;
  }
  EXPECT_TRUE(FilesWith(env_.work(), ".ln1").empty());
  EXPECT_EQ(Dump("b", true), before);

  // A plain database has no companion to rebuild.
  Make("p", false);
  const Result plain = Build("p--text");
  EXPECT_EQ(plain.second, -400);
  EXPECT_NE(plain.first.find("Cannot open database p--text: p has no full-text companion"), std::string::npos)
      << plain.first;
}

TEST_F(DictBuildTest, OneAndFourProcessesBuildTheSameFiles) {
  Make("b", false);
  Fill("b", false, 40, false);
  std::vector<std::string> files[2];
  for (int k = 0; k < 2; ++k) {
    Configure(k == 0 ? 1 : 4);
    ASSERT_EQ(Build("b").second, 0);
    for (const char* ext : {".ifp", ".l01", ".n01"}) files[k].push_back(ReadFile(env_.data() + "b/b" + ext));
  }
  EXPECT_EQ(files[0], files[1]);
}

TEST_F(DictBuildTest, ProtocolLines) {
  Configure(1);
  Make("p", false);
  Fill("p", false, 3, false);
  EXPECT_EQ(Build("p"), Result("OpenDB p - Done\nLoadIfComplete\nRecording terms\nresult 0\nSorting terms\nresult 0\n"
                               "Loading dictionary\nresult 0\nDone\n",
                               0));
  Make("x", true);
  Fill("x", true, 3, false);
  EXPECT_EQ(Build("x"), Result("OpenDB x - Done\nLoadIfComplete\nEmbedded fulltext database\nRecording terms\n"
                               "result 0\nSorting terms\nresult 0\nLoading dictionary\nresult 0\nCatalog database\n"
                               "Recording terms\nresult 0\nSorting terms catalog\nresult 0\nSorting terms fulltext\n"
                               "result 0\nLoading dictionary catalog\nresult 0\nLoading dictionary fulltext\n"
                               "result 0\nDone\n",
                               0));
  EXPECT_EQ(Build("x", ksp::DictOption::CatalogOnly),
            Result("OpenDB x - Done\nLoadIfComplete catalog only\nCatalog database\nRecording terms\nresult 0\n"
                   "Sorting terms catalog\nresult 0\nLoading dictionary catalog\nresult 0\nDone\n",
                   0));
  // The stages' own messages go to the database's log, not to the protocol.
  const std::string log = ReadFile(env_.work() + "x_procedures.log");
  EXPECT_NE(log.find("Dictionary build: extraction: 3 of 3 records"), std::string::npos) << log;
  // A sort before any extraction.
  EXPECT_EQ(env_.Run([&](std::ostream& o) { return ksp::KavroSortTerms(env_.app(), "p", ksp::DictOption::Both, o); }),
            Result("OpenDB p - Done\nSortTerms\nSorting terms\nLn1 file does not exist\nError -5555\n", -5555));
  // A plus database whose companion did not open: the catalogue alone.
  Make("y", true);
  Fill("y", true, 3, false);
  std::ostringstream opened, out;
  int rc = 0;
  testdb::SpacePtr space(ksp::KavroOpenDb(env_.app(), "y", opened, rc));
  ASSERT_TRUE(space);
  kavro_32::Kavroclose(space->ftSpace);
  space->ftSpace = nullptr;
  kavroa::KavroaCtx* ctx = kavroa::KavroA_init(env_.app());
  ctx->mode = 0;
  ctx->fullText = true;
  const std::string base = env_.work() + "y";
  EXPECT_EQ(KavroCreateDict2018(ctx, space.get(), base, base + "--text", ksp::DictOption::Both, out), 0);
  kavroa::KavroA_close(ctx);
  EXPECT_EQ(out.str(), "LoadIfComplete\nWarning: embedded fulltext database not open\nCatalog database\n"
                       "Recording terms\nresult 0\nSorting terms catalog\nresult 0\nLoading dictionary catalog\n"
                       "result 0\nDone\n");
}

TEST_F(DictBuildTest, WorkersFromTheThresholdOnAndNeverWithOneProcess) {
  kavroa::SetForkForTesting(CountingFork);
  struct Case {
    int multiload;
    int records;
    bool forks;
  } cases[] = {{8, 14, false}, {8, 15, true}, {1, 40, false}};
  for (const Case& c : cases) {
    Configure(c.multiload);
    const std::string name = "w" + std::to_string(c.multiload) + "_" + std::to_string(c.records);
    Make(name, false);
    Fill(name, false, c.records, false);
    g_forks = 0;
    ASSERT_EQ(Build(name).second, 0);
    EXPECT_EQ(g_forks > 0, c.forks) << c.multiload << " " << c.records;
  }
  // A catalogue-only extraction of a plus database in one process: no
  // full-text file, no worker.
  Configure(1);
  Make("c", true);
  Fill("c", true, 40, false);
  g_forks = 0;
  const Result r =
      env_.Run([&](std::ostream& o) { return ksp::KavroRecTerms(env_.app(), "c", ksp::DictOption::CatalogOnly, o); });
  EXPECT_EQ(r, Result("OpenDB c - Done\nRecTerms\nRecording terms\nresult 0\nDone\n", 0));
  EXPECT_EQ(g_forks, 0);
  EXPECT_TRUE(proctest::Exists(env_.work() + "c.ln1"));
  EXPECT_FALSE(proctest::Exists(env_.work() + "c--text.ln1"));
  EXPECT_EQ(Locked("c"), 0);
}

TEST_F(DictBuildTest, CreateCellsReachesTheLoad) {
  for (const char* setting : {"0", "1"}) {
    Configure(1, {std::string("CreateCells=") + setting, "MAX_POSTINGS_NUMBER_IN_CELL=0", "MAX_LENGTH_CELL_TERM=0"});
    const std::string name = std::string("cells") + setting;
    const std::string path = Make(name, false);
    WriteFile(path + ".cells", "T\r\n");
    Fill(name, false, 5, false);
    ASSERT_EQ(Build(name).second, 0);
    const bool cellTerms = Dump(name).find(" =T") != std::string::npos;
    EXPECT_EQ(cellTerms, std::string(setting) == "1") << Dump(name);
  }
}

TEST_F(DictBuildTest, AFailedBuildKeepsTheIndexAndLeavesNoLockNorFile) {
  Configure(4);
  Make("b", true);
  Fill("b", true, 40, true);
  const std::string before = Dump("b"), beforeFt = Dump("b", true);
  // The sort's workers cannot start: its memory limit forces partitions.
  kavroa::SetSortMemoryLimitForTesting(64);
  kavroa::SetForkForTesting(FailingFork);
  const Result r = Build("b");
  EXPECT_NE(r.second, 0);
  EXPECT_NE(r.first.find("Error " + std::to_string(r.second) + "\n"), std::string::npos) << r.first;
  EXPECT_EQ(r.first.find("\nDone\n"), std::string::npos) << r.first;
  kavroa::SetForkForTesting(nullptr);
  kavroa::SetSortMemoryLimitForTesting(0);
  EXPECT_EQ(Dump("b"), before);
  EXPECT_EQ(Dump("b", true), beforeFt);
  EXPECT_EQ(Locked("b"), 0);
  EXPECT_EQ(Locked("b", true), 0);
  EXPECT_TRUE(FilesWith(env_.work(), ".ln1").empty());
  EXPECT_TRUE(FilesWith(env_.work(), ".lk1").empty());
  // A stop before the run: every stage gives up, nothing stays locked.
  app::StopProcess = 1;
  EXPECT_NE(Build("b").second, 0);
  app::StopProcess = 0;
  EXPECT_EQ(Locked("b"), 0);
  EXPECT_EQ(Locked("b", true), 0);
  EXPECT_EQ(Dump("b"), before);
  // A lock held before the run is left to its holder.
  ASSERT_EQ(env_.Run([&](std::ostream& o) { return ksp::KavroLockDB(env_.app(), "b", o); }).second, 0);
  const Result locked = Build("b", ksp::DictOption::CatalogOnly);
  EXPECT_EQ(locked.second, kDbLocked) << locked.first;
  EXPECT_EQ(Locked("b"), kDbLocked);
}

// Where the index table lies: record writes and the rebuild read the same
// one. A parameter file of two lines (as the database tool wrote them)
// keeps it beside the master file; one with line 10 in the folder it names.
TEST_F(DictBuildTest, TheRebuildReadsTheTableRecordWritesRead) {
  Configure(4);
  struct Case {
    const char* name;
    bool line10;
  } cases[] = {{"two", false}, {"ten", true}};
  for (const Case& c : cases) {
    const std::string folder = env_.data() + c.name + "/";
    const std::string path = env_.MakeDb(c.name);
    const std::string description = env_.exec() + c.name + "-desc/";
    ::mkdir(description.c_str(), 0755);
    std::string par = "1=" + folder + "\r\n2=" + folder + "\r\n";
    if (c.line10) {
      par += "10=" + description + "\r\n";
      WriteFile(description + c.name + ".fst", "1 0 v200\r\n2 4 v210\r\n");
      WriteFile(path + ".fst", "1 0 'BESIDE THE MASTER FILE'\r\n");
    } else {
      WriteFile(path + ".fst", "1 0 v200\r\n2 4 v210\r\n");
      WriteFile(env_.data() + c.name + ".fst", "1 0 'IN THE DATA FOLDER'\r\n");
    }
    WriteFile(env_.data() + c.name + ".par", par);
    Fill(c.name, false, 20, true);
    const std::string written = Dump(c.name);
    EXPECT_NE(written.find(" T17\r\n"), std::string::npos) << c.name << "\n" << written;
    EXPECT_EQ(written.find(" BESIDE"), std::string::npos) << c.name;
    const Result r = Build(c.name);
    ASSERT_EQ(r.second, 0) << r.first;
    EXPECT_EQ(Dump(c.name), written) << c.name;
  }
}

std::vector<std::string> g_warnings;
void CaptureWarning(const char* text) { g_warnings.emplace_back(text); }

// A rebuild that has no table, or a table with a line that cannot be
// prepared, fails before it takes a lock or starts a worker, names the
// table or the line once, and leaves the index as it was.
TEST_F(DictBuildTest, ATableThatCannotBeRunFailsBeforeAnythingIsReplaced) {
  Configure(4);
  const std::string path = Make("b", false);
  Fill("b", false, 40, true);
  const std::string before = Dump("b");
  ASSERT_NE(before, "");
  kavroa::SetForkForTesting(CountingFork);
  struct Case {
    std::string table;  // the table's text; "-" for no file
    int code;
    std::string line;
  } cases[] = {
      {"-", kNotApplicable,
       "Index table not found: b.ifs or b.fst in " + env_.data() + "deposit_user/, " + env_.data() + "b/, " +
           env_.data() + "deposit/; nothing was rebuilt"},
      {"\r\n", kNotApplicable, "Index table is empty: " + env_.data() + "b/b.fst; nothing was rebuilt"},
      {"1 0 v200\r\n3 0 (|S=|v650^a|%|\r\n", 19,
       "Index table " + env_.data() + "b/b.fst, line 2, cannot be prepared (format error 19): "
       "3 0 (|S=|v650^a|%|; nothing was rebuilt"},
      {"1 0 v200\r\n\r\n3 O v650\r\n", kNotApplicable,
       "Index table " + env_.data() + "b/b.fst, line 3, is not \"tag method format\": 3 O v650; nothing was rebuilt"},
  };
  for (const Case& c : cases) {
    ::unlink((path + ".fst").c_str());
    if (c.table != "-") WriteFile(path + ".fst", c.table);
    Configure(4);
    fmt_64::kavro_init_DepositPath(env_.app(), (env_.data() + "deposit/").c_str());
    env_.app()->services.hostWarning = CaptureWarning;
    g_warnings.clear();
    g_forks = 0;
    for (auto build : {ksp::KavroCreateDict, ksp::KavroRecTerms}) {
      const Result r = env_.Run([&](std::ostream& o) { return build(env_.app(), "b", ksp::DictOption::Both, o); });
      EXPECT_EQ(r, Result("OpenDB b - Done\n" + c.line + "\nError " + std::to_string(c.code) + "\n", c.code));
    }
    EXPECT_EQ(g_warnings, std::vector<std::string>(2, c.line));
    EXPECT_EQ(g_forks, 0);
    EXPECT_EQ(Dump("b"), before);
    EXPECT_EQ(Locked("b"), 0);
    EXPECT_TRUE(FilesWith(env_.work(), ".ln1").empty());
  }
}

// A stopped rebuild says so as the other procedures do: the stage it
// stopped at, in the protocol and the log, and -999.
TEST_F(DictBuildTest, AStoppedRebuildLogsTheStop) {
  for (bool plus : {false, true}) {
    Configure(1);
    const std::string name = plus ? "sp" : "s";
    Make(name, plus);
    Fill(name, plus, 5, true);
    const std::string before = Dump(name);
    app::StopProcess = 1;
    const Result r = Build(name);
    app::StopProcess = 0;
    EXPECT_EQ(r.second, kStoppedByUser) << r.first;
    EXPECT_NE(r.first.find("result "), std::string::npos) << r.first;
    const std::string tail = "\nStopped at Recording terms\nError -999\n";
    EXPECT_EQ(r.first.substr(r.first.size() - std::min(r.first.size(), tail.size())), tail) << r.first;
    EXPECT_NE(ReadFile(env_.work() + name + "_procedures.log").find("Dictionary build: Stopped at Recording terms"),
              std::string::npos);
    EXPECT_EQ(Dump(name), before);
    EXPECT_EQ(Locked(name), 0);
  }
}

// The host's warnings as lines of a file; one given in another process
// than the caller's (a worker's that did not come back) is marked.
std::string g_warningFile;
pid_t g_warningProcess = 0;
void WarningToFile(const char* text) {
  const int fd = ::open(g_warningFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = std::string(::getpid() == g_warningProcess ? "" : "in another process: ") + text + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// A build whose stage cannot write one of its files (a full disk for the
// work folder or for the database) answers that stage's code with the
// warning naming the file and the reason, also when a worker met it (the
// caller's host hears it, in the caller's process), and changes nothing;
// with room again it builds the same index.
TEST_F(DictBuildTest, AStageThatCannotWriteNamesTheFileAndTheReason) {
  proctest::SmallDisk data(env_.data() + "full", 16 << 20);
  if (!data.ok()) GTEST_SKIP() << data.why();
  Configure(1);
  Make("full", false);
  Fill("full", false, 2000, false);
  ASSERT_EQ(Build("full").second, 0);
  const std::string before = Dump("full");
  proctest::SmallDisk work(env_.work(), 16 << 20);
  ASSERT_TRUE(work.ok()) << work.why();
  // The size of the link file of the records.
  ASSERT_EQ(env_.Run([&](std::ostream& o) { return ksp::KavroRecTerms(env_.app(), "full", ksp::DictOption::Both, o); })
                .second,
            0);
  struct stat st {};
  ASSERT_EQ(::stat((env_.work() + "full.ln1").c_str(), &st), 0);
  const size_t linkBytes = static_cast<size_t>(st.st_size);
  ASSERT_GT(linkBytes, 64u << 10);
  ::unlink((env_.work() + "full.ln1").c_str());

  g_warningFile = env_.exec() + "warnings";
  g_warningProcess = ::getpid();
  const std::string noRoom = std::string(" (") + std::strerror(ENOSPC) + ")";
  const std::string linkFile = "Write failed: " + env_.work() + "full";
  const std::string workerFile = "Write failed: " + env_.work() + ".kavro-work-X/w_multi";
  struct Case {
    const char* what;
    int processes;
    std::vector<std::string> main;    // more lines of [MAIN]
    const proctest::SmallDisk* disk;  // left with `left` bytes free
    size_t left;
    std::string stage;  // the line of the stage that fails
    int code;
    std::vector<std::string> warnings;
  } cases[] = {
      {"extraction", 1, {}, &work, 0, "Recording terms", kavroa::kDiskFull, {linkFile + ".ln1" + noRoom}},
      {"extraction in workers", 2, {}, &work, 0, "Recording terms", kavroa::kDiskFull,
       {workerFile + "1.ln1" + noRoom, workerFile + "2.ln1" + noRoom}},
      // Room for the link file, not for its sort: the check before the sort.
      {"room for the sort", 1, {}, &work, 2 * linkBytes, "Sorting terms", kavroa::kDiskFull,
       {linkFile + ".lk1" + noRoom}},
      {"the sort's writes", 1, {"CheckFreeSpaceSort=0"}, &work, linkBytes + (8 << 10), "Sorting terms",
       kavroa::kDiskFull, {linkFile + ".lk1" + noRoom}},
      {"the load", 1, {}, &data, 0, "Loading dictionary", kFileError,
       {"Write failed: " + env_.data() + "full/full.kavro-load.n01" + noRoom}},
  };
  const std::regex privateFolder("\\.kavro-work-[A-Za-z0-9]+/");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Configure(c.processes, c.main);
    env_.app()->services.hostWarning = WarningToFile;
    ::unlink(g_warningFile.c_str());
    c.disk->Fill(c.left);
    const Result r = Build("full");
    for (const std::string& folder : {env_.work(), env_.data() + "full/"}) ::unlink((folder + "filler").c_str());
    EXPECT_EQ(r.second, c.code);
    const std::string lines = "\n" + c.stage + "\nresult " + std::to_string(c.code) + "\n";
    EXPECT_NE(r.first.find(lines + "Error " + std::to_string(c.code) + "\n"), std::string::npos) << r.first;
    std::vector<std::string> warnings;
    std::istringstream text(ReadFile(g_warningFile));
    for (std::string line; std::getline(text, line);)
      warnings.push_back(std::regex_replace(line, privateFolder, ".kavro-work-X/"));
    std::sort(warnings.begin(), warnings.end());
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_EQ(Dump("full"), before);
    EXPECT_EQ(Locked("full"), 0);
    EXPECT_EQ(FilesWith(env_.work(), ".ln1"), std::vector<std::string>());
    EXPECT_EQ(FilesWith(env_.work(), ".lk1"), std::vector<std::string>());
  }
  Configure(2);
  EXPECT_EQ(Build("full").second, 0);
  EXPECT_EQ(Dump("full"), before);
}

// An inverted file that cannot be read (the root word of its dictionary
// damaged or cut) makes the database open for nobody. The complete rebuild
// opens it without that file and makes it anew from the records, in one
// process and in workers, the catalogue's and a plus database's
// companion's, leaving the master file as it was; a stage run alone, and a
// rebuild that would not load that file, still refuse it. A missing file is
// not taken for an unreadable one.
TEST_F(DictBuildTest, TheRebuildMakesAnUnreadableInvertedFileAnew) {
  const std::string negative("\xff\xff\xff\xf0", 4);
  struct Case {
    const char* what;
    bool plus;
    bool companion;  // the companion's inverted file is the damaged one
    int multiload;
    bool cut;        // .n01 cut to two bytes, else its root word negative
  } cases[] = {
      {"root word negative, one process", false, false, 1, false},
      {"cut to two bytes, workers", false, false, 4, true},
      {"plus database's catalogue, workers", true, false, 4, false},
      {"plus database's companion, workers", true, true, 4, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Configure(c.multiload);
    const std::string name = "u" + std::to_string(++n);
    const std::string path = Make(name, c.plus);
    Fill(name, c.plus, 40, false);
    ASSERT_EQ(Build(name).second, 0);
    const std::string index = Dump(name), companionIndex = c.plus ? Dump(name, true) : "";
    const std::string mst = ReadFile(path + ".mst"), xrf = ReadFile(path + ".xrf");
    const std::string inverted = c.companion ? path + "--text/text" : path;
    const std::string n01 = ReadFile(inverted + ".n01");
    WriteFile(inverted + ".n01", c.cut ? n01.substr(0, 2) : negative + n01.substr(4));
    ASSERT_EQ(Dump(name), "not open");

    const Result alone =
        env_.Run([&](std::ostream& o) { return ksp::KavroRecTerms(env_.app(), name, ksp::DictOption::Both, o); });
    EXPECT_EQ(alone, Result("OpenDB " + name + " -401\n", -401));
    const std::string cannot = "Inverted file cannot be read: " + inverted + ".n01";
    if (c.plus) {
      const Result partial = Build(name, c.companion ? ksp::DictOption::CatalogOnly : ksp::DictOption::FullTextOnly);
      EXPECT_EQ(partial, Result("OpenDB " + name + " - Done\n" + cannot + "; rebuild the whole dictionary\nError -401\n",
                                -401));
    }
    const Result r = Build(name);
    ASSERT_EQ(r.second, 0) << r.first;
    EXPECT_EQ(r.first.rfind("OpenDB " + name + " - Done\n" + cannot + "; the rebuild makes it anew from the records\n", 0),
              0u)
        << r.first;
    EXPECT_EQ(Dump(name), index);
    if (c.plus) {
      EXPECT_EQ(Dump(name, true), companionIndex);
    }
    EXPECT_EQ(ReadFile(path + ".mst"), mst);
    EXPECT_EQ(ReadFile(path + ".xrf"), xrf);
    EXPECT_EQ(Locked(name), 0);
  }
  // No dictionary file at all is a database that does not open.
  Configure(1);
  const std::string path = Make("m", false);
  Fill("m", false, 3, false);
  ASSERT_EQ(::unlink((path + ".n01").c_str()), 0);
  EXPECT_EQ(Build("m"), Result("OpenDB m -401\n", -401));
  EXPECT_FALSE(proctest::Exists(path + ".n01"));
}

TEST_F(DictBuildTest, AMissingWorkFolderIsNamedNotMade) {
  Configure(1, {"workdir=" + env_.exec() + "nowork"});
  Make("b", false);
  const Result r = Build("b");
  EXPECT_EQ(r, Result("OpenDB b - Done\nWork folder not available: " + env_.exec() + "nowork/ (no such folder)\nError -111\n", -111));
  EXPECT_FALSE(proctest::Exists(env_.exec() + "nowork"));
}

// A build held inside its sort: the pipes of the holding fork, and the file
// whose existence marks the sort of the catalogue (the first fork after it
// is held; earlier ones, a companion's workers, go on).
testutil::Pipe* g_held = nullptr;
testutil::Pipe* g_go = nullptr;
std::string g_holdWhen;
int HoldingFork() {
  if (!g_holdWhen.empty() && proctest::Exists(g_holdWhen)) {
    g_holdWhen.clear();
    g_held->Send();
    if (g_go->Receive() != 'x') ::_exit(2);
  }
  return static_cast<int>(::fork());
}

// Every file and folder below `folder`, with what a write, a removal or a
// new file changes.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    files[e.path().string()] = std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
                               std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  }
  return files;
}

class DictBuildRunningTest : public DictBuildTest, public ::testing::WithParamInterface<bool> {};

// While a complete build of a database is held inside the sort of its
// catalogue, each of the four build procedures of that database is refused
// with -300 and neither makes, writes nor removes a file; a build of another
// database in the same work folder goes through. The held build then ends
// with 0 and the index of the records, and leaves no lock.
TEST_P(DictBuildRunningTest, ASecondBuildIsRefusedBeforeItTouchesAFile) {
  const bool plus = GetParam();
  Configure(2);
  Make("b", plus);
  Make("other", plus);
  Fill("b", plus, 12, true);
  Fill("other", plus, 12, false);
  const std::string before = Dump("b"), beforeFt = plus ? Dump("b", true) : "";
  testutil::Pipe held, go;
  const pid_t first = ::fork();
  if (first == 0) {
    // Sorted in partitions, by worker processes: the sort forks.
    kavroa::SetSortMemoryLimitForTesting(64);
    g_held = &held;
    g_go = &go;
    g_holdWhen = env_.work() + "b.ln1";
    kavroa::SetForkForTesting(HoldingFork);
    std::ostringstream out;
    ::_exit(ksp::KavroCreateDict(env_.app(), "b", ksp::DictOption::Both, out) == 0 ? 0 : 1);
  }
  ASSERT_EQ(held.Receive(), 'x');
  const auto files = Snapshot(env_.exec());
  using Procedure = int (*)(app::KavroAppContext*, std::string, ksp::DictOption::Type, std::ostream&);
  std::vector<std::pair<Procedure, std::string>> second = {
      {ksp::KavroCreateDict, "b"}, {ksp::KavroRecTerms, "b"}, {ksp::KavroSortTerms, "b"}, {ksp::KavroLoadDict, "b"}};
  // The companion opened by its own name is built in its catalogue's files.
  if (plus) second.emplace_back(ksp::KavroCreateDict, "B--text");
  for (const auto& [procedure, name] : second) {
    const Result r = env_.Run([&](std::ostream& o) { return procedure(env_.app(), name, ksp::DictOption::Both, o); });
    EXPECT_EQ(r.second, kDbLocked) << r.first;
    EXPECT_EQ(Changes(files, Snapshot(env_.exec())), "") << r.first;
  }
  const Result other = Build("other");
  EXPECT_EQ(other.second, 0) << other.first;
  go.Send();
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Dump("b"), before);
  EXPECT_EQ(Locked("b"), 0);
  if (plus) {
    EXPECT_EQ(Dump("b", true), beforeFt);
    EXPECT_EQ(Locked("b", true), 0);
  }
  EXPECT_TRUE(FilesWith(env_.work(), ".ln1").empty());
  EXPECT_TRUE(FilesWith(env_.work(), ".lk1").empty());
  EXPECT_TRUE(FilesWith(env_.work(), "_build.lock").empty());
}

INSTANTIATE_TEST_SUITE_P(Layouts, DictBuildRunningTest, ::testing::Bool());

}  // namespace
