// The worker processes of the bulk build: the sort mode with its one
// worker, a worker that opens its database by name, and the switch to the
// full-text companion.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IniFile.h"
#include "bulk_fixture.h"
#include "locks.h"
#include "result_codes.h"
#include "bulk_build.h"
#include "recif_fixture.h"
#include "work_files.h"

namespace {

using bulk_test::Ctx;
using bulk_test::Exists;
using bulk_test::ReadFile;
using bulk_test::WriteFile;
using recif_test::IndexDb;

pid_t g_testPid = 0;
// Processes the test starts may fork; the workers they start may not.
int ForkOnlyInTest() { return ::getpid() == g_testPid ? static_cast<int>(::fork()) : -1; }

class WorkersTest : public ::testing::Test {
 protected:
  void TearDown() override {
    kavroa::SetForkForTesting(nullptr);
    kavroa::SetSortMemoryLimitForTesting(0);
  }
  // Lines of `text` whose MFN lies in [first, last], in their order.
  static std::string Slice(const std::string& text, int first, int last) {
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
      const size_t end = text.find('\n', pos) + 1;
      const int mfn = std::stoi(text.substr(pos, end - pos));
      if (mfn >= first && mfn <= last) out.append(text, pos, end - pos);
      pos = end;
    }
    return out;
  }
  testutil::TempDir dir_;
};

TEST_F(WorkersTest, SortModeSortsTheNamedFileInOneWorker) {
  IndexDb db(dir_.path(), "s", {"1 4 v200"});
  const std::string input = bulk_test::RandomLinkFile(17, 20000);
  WriteFile(dir_.file("named.ln1"), input);
  WriteFile(dir_.file("expected.ln1"), input);
  // The sort goes by partitions, which it would hand to workers of its own.
  kavroa::SetSortMemoryLimitForTesting(100000);
  {
    Ctx ctx(db.app());
    ctx->processCount = 1;
    ASSERT_EQ(kavroa::KavroLnkSort(ctx.get(), dir_.file("expected")), kOk);
  }
  const std::string expected = ReadFile(dir_.file("expected.lk1"));
  ASSERT_EQ(expected.size(), input.size());

  g_testPid = ::getpid();
  kavroa::SetForkForTesting(ForkOnlyInTest);
  struct Case {
    const char* name;
    const char* strict;
    int rc;
  } cases[] = {
      // Strict: the worker sorts alone and succeeds.
      {"named", "1", kOk},
      // Not strict: the worker's own sorters cannot be started.
      {"named", "0", kavroa::kWorkerFailed},
      // No file named: the input is not there.
      {"", "1", kFileError},
  };
  for (const Case& c : cases) {
    ::unlink(dir_.file("named.lk1").c_str());
    std::vector<std::string> lines = {"[MAIN]", std::string("MULTISORT_STRICT=") + c.strict, "[MULTILOAD]"};
    if (*c.name) lines.push_back("SortFileName=" + dir_.file(c.name));
    db.app()->mainIni = utils::IniFile::Parse(lines, dir_.path(), "");
    Ctx ctx(db.app());
    ctx->mode = 2;
    ctx->processCount = 4;
    EXPECT_EQ(kavroa::Multi_KavroRecTerms(ctx.get(), db.space(), 0, dir_.file("unused"), false, false, false), c.rc)
        << c.name << "/" << c.strict;
    EXPECT_EQ(ctx->processCount, 4);
    if (c.rc == kOk) EXPECT_TRUE(ReadFile(dir_.file("named.lk1")) == expected);
    else EXPECT_FALSE(Exists(dir_.file("named.lk1")));
  }
}

TEST_F(WorkersTest, MultiloadOpensTheDatabaseByNameAndRunsItsStage) {
  IndexDb db(dir_.path(), "books", {"1 4 v200", "2 0 v10"});
  for (int i = 1; i <= 40; ++i)
    db.Add({{200, "word" + std::to_string(i % 7) + " слово" + std::to_string(i % 5)}, {10, "ID" + std::to_string(i)}},
           false);
  {
    std::ofstream par(dir_.file("books.par"));
    for (int n = 1; n <= 11; ++n) par << n << "=" << dir_.path() << "/\r\n";
  }
  db.app()->mainIni = utils::IniFile::Parse({"[MAIN]", "Datapath=" + dir_.path() + "/"}, dir_.path(), "");
  Ctx ctx(db.app());
  ctx->mode = 1;
  ctx->processCount = 1;
  ASSERT_EQ(kavroa::KavroRecTerms(ctx.get(), db.space(), 0, dir_.file("all")), kOk);
  const std::string all = ReadFile(dir_.file("all.ln1"));

  // Extraction of a slice, the name written in any case.
  ctx->firstMfn = 11;
  ctx->lastMfn = 20;
  const std::string base = dir_.file("w");
  EXPECT_EQ(kavroa::Multiload(ctx.get(), "BOOKS", false, false, false, base, 3), kOk);
  const std::string slice = ReadFile(base + "_multi3.ln1");
  EXPECT_FALSE(slice.empty());
  EXPECT_EQ(slice, Slice(all, 11, 20));
  // Names that are not databases of the data folder: the open's code, also
  // as a worker's exit status, and a line saying what was looked for.
  std::vector<std::string> lines;
  kavroa::SetProtocol(ctx.get(), [&](std::string_view line) { lines.emplace_back(line); });
  struct Bad {
    const char* name;
    int rc;
  } bads[] = {{"nosuch", kParFileMissing}, {"../books", kNotApplicable}, {"", kNotApplicable}};
  for (const Bad& bad : bads) {
    EXPECT_EQ(kavroa::Multiload(ctx.get(), bad.name, false, false, false, base, 1), bad.rc) << bad.name;
    EXPECT_EQ(kavroa::work::RunWorkers(ctx.get(), 1, 1,
                                       [&](int i) { return kavroa::Multiload(ctx.get(), bad.name, false, false,
                                                                             false, base, i); }),
              bad.rc)
        << bad.name;
  }
  kavroa::SetProtocol(ctx.get(), nullptr);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(),
            "worker 1: database nosuch not opened, -5555 (no parameter file: " + dir_.file("nosuch.par") + ")");
  // There is no companion to switch to.
  EXPECT_EQ(kavroa::Multiload(ctx.get(), "books", true, true, false, base, 1), kavroa::kWorkerFailed);

  // The load stage fills a staged partition; the next load clears it away.
  ctx->mode = 3;
  WriteFile(dir_.file("part2"), "1 1 1 1 A\r\n2 1 1 1 B\r\n");
  EXPECT_EQ(kavroa::Multiload(ctx.get(), "books", false, false, false, dir_.file("part"), 2), kOk);
  EXPECT_TRUE(Exists(db.path() + ".kavro-load.ifp_2"));
  EXPECT_TRUE(Exists(db.path() + ".kavro-load.l01_2"));
  WriteFile(dir_.file("l.lk1"), "1 1 1 1 A\r\n");
  ASSERT_EQ(kavroa::KavroLnk_Load(ctx.get(), db.space(), dir_.file("l.lk1")), kOk);
  EXPECT_FALSE(Exists(db.path() + ".kavro-load.ifp_2"));
}

TEST_F(WorkersTest, CompanionSwitchExtractsTheFullTextCompanion) {
  // A plus database and its companion, each with a record of its own.
  const std::string path = dir_.file("plus");
  const std::string ftPath = path + "--text/text";
  ASSERT_EQ(kavro_32::KavroinitNewDB(path.c_str()), 1);
  ::mkdir((path + "--text").c_str(), 0700);
  ASSERT_EQ(kavro_32::KavroinitNewDB(ftPath.c_str()), 1);
  for (const std::string& mst : {path + ".mst", ftPath + ".mst"}) {
    const uint32_t word = htonl(static_cast<uint32_t>(kavro_01::kDbTypePlus));
    const int fd = ::open(mst.c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, &word, 4, 24), 4);
    ::close(fd);
  }
  recif_test::WriteText(path + ".fst", "1 4 v200\r\n");
  recif_test::WriteText(ftPath + ".fst", "7 4 v7\r\n");
  for (const std::string& stw : {path + ".stw", ftPath + ".stw"}) recif_test::WriteText(stw, "");
  {
    std::ofstream par(dir_.file("plus.par"));
    for (int n = 1; n <= 11; ++n) par << n << "=" << dir_.path() << "/\r\n";
  }
  recif_test::AppPtr app(app::kavro_app_init());
  fmt_64::kavro_uatab_init(app.get(), "", "", "", "", "");
  recif::InstallIndexServices(app.get());
  app->mainIni = utils::IniFile::Parse({"[MAIN]", "Datapath=" + dir_.path() + "/"}, dir_.path(), "");
  recif_test::SpacePtr sp(kavro_32::Kavroinit(app.get()));
  ASSERT_EQ(kavro_32::Kavroinitterm(sp.get(), path.c_str()), 0);
  ASSERT_EQ(kavro_32::Kavroinitmst(sp.get(), path.c_str(), 5), 0);
  kavro_32::KavroInitInvContext(sp.get(), path.c_str(), path.c_str(), nullptr, nullptr, false);
  ASSERT_NE(sp->ftSpace, nullptr);
  kavro_32::KavroInitInvContext(sp->ftSpace, ftPath.c_str(), ftPath.c_str(), nullptr, nullptr, false);
  auto add = [](kavro_01::TKavroSpace* s, int tag, const char* text) {
    kavro_32::Kavronewrec(s, 0);
    kavro_32::Kavrofldadd(s, 0, tag, 0, text, static_cast<int>(std::strlen(text)));
    int w = 0, i = 0;
    ASSERT_EQ(kavro_32::KavroRecUpdateTime(s, 0, false, false, 5, w, i), 0);
  };
  add(sp.get(), 200, "catalogue title");
  add(sp->ftSpace, 7, "page text one");
  add(sp->ftSpace, 7, "page text two");

  // The driver: its workers take the companion's records.
  for (int workers : {1, 2}) {
    Ctx ctx(app.get());
    ctx->mode = 1;
    ctx->processCount = workers;
    const std::string base = dir_.file("c" + std::to_string(workers));
    ASSERT_EQ(kavroa::Multi_KavroRecTerms(ctx.get(), sp.get(), 0, base, true, false, true), kOk);
    const std::string lines = ReadFile(base + ".ln1");
    EXPECT_NE(lines.find("1 7 1 1 0 0 0 0 PAGE\r\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("2 7 1 3 0 0 0 0 TWO\r\n"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("CATALOGUE"), std::string::npos) << lines;
    EXPECT_FALSE(Exists(base + "--text.ln1"));
    EXPECT_EQ(kavro_32::KavroIsDBLocked(sp.get()), kOk);
  }
  // A worker by name, switched to the companion, extracts the same.
  Ctx ctx(app.get());
  ctx->mode = 1;
  ASSERT_EQ(kavroa::Multiload(ctx.get(), "plus", true, true, false, dir_.file("byname"), 1), kOk);
  EXPECT_EQ(ReadFile(dir_.file("byname_multi1.ln1")), ReadFile(dir_.file("c1.ln1")));
}

// A run of the stages in another process: it makes its private folder
// beside `near` with a file in it, says where, and then dies (kill -9) or
// waits until the test lets it go; `worker`: it forks a worker that holds
// on after the run itself was killed.
struct OtherRun {
  pid_t pid = -1;
  int release = -1;  // closing it lets the run (or its worker) end
  std::string folder;
};

OtherRun StartRun(const std::string& near, bool killed, bool worker) {
  int said[2], release[2];
  if (::pipe(said) != 0 || ::pipe(release) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only its own pipes: the ends of the other runs' would keep them waiting.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != said[1] && fd != release[0]) ::close(fd);
    kavroa::work::WorkDir dir(near);
    const int fd = ::open(dir.File("w_multi1.ln1").c_str(), O_WRONLY | O_CREAT, 0600);
    (void)!::write(fd, "1 1 1 1 A\r\n", 11);
    char byte;
    if (worker && ::fork() == 0) {
      ::close(said[1]);
      (void)!::read(release[0], &byte, 1);
      ::_exit(0);
    }
    (void)!::write(said[1], dir.path().data(), dir.path().size());
    ::close(said[1]);
    if (killed) ::raise(SIGKILL);
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ::close(said[1]);
  ::close(release[0]);
  OtherRun run{pid, release[1], ""};
  char buf[512];
  for (ssize_t n; (n = ::read(said[0], buf, sizeof buf)) > 0;) run.folder.append(buf, static_cast<size_t>(n));
  ::close(said[0]);
  if (killed) ::waitpid(pid, nullptr, 0);
  return run;
}

// Waits until no process holds the owner file of a private folder.
void WaitUntilLeft(const std::string& folder) {
  const int fd = ::open((folder + "/owner").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::flock(fd, LOCK_EX);
  ::close(fd);
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The private folders of the stages: one whose run was killed goes, with
// everything in it, when a run of the same stem asks; one that a live run
// holds (the process that made it, this process, or only a worker that
// outlived its killed run), one of another stem and one without an owner
// file (an older build's) stay.
TEST_F(WorkersTest, OnlyTheWorkFoldersOfEndedRunsAreRemoved) {
  const std::string near = dir_.file("books");
  const OtherRun dead = StartRun(near, true, false);
  const OtherRun live = StartRun(near, false, false);
  const OtherRun orphan = StartRun(near, true, true);
  const OtherRun other = StartRun(dir_.file("other.lk1"), true, false);
  ASSERT_FALSE(dead.folder.empty() || live.folder.empty() || orphan.folder.empty() || other.folder.empty());
  const std::string old = dir_.file(".kavro-work-old123");
  ASSERT_EQ(::mkdir(old.c_str(), 0700), 0);
  WriteFile(old + "/w_multi1.ln1", "1 1 1 1 A\r\n");
  kavroa::work::WorkDir own(dir_.file("books.lk1"));
  ASSERT_TRUE(own.ok());

  EXPECT_EQ(kavroa::work::RemoveDeadWorkDirs(dir_.path(), "books"), 1);
  EXPECT_FALSE(IsDir(dead.folder));
  for (const std::string& stays : {live.folder, orphan.folder, other.folder, old})
    EXPECT_TRUE(Exists(stays + "/w_multi1.ln1")) << stays;
  EXPECT_TRUE(IsDir(own.path()));

  // Once the last process of a run has ended, its folder goes too.
  for (const OtherRun& run : {live, orphan}) {
    ::close(run.release);
    WaitUntilLeft(run.folder);
  }
  ::waitpid(live.pid, nullptr, 0);
  EXPECT_EQ(kavroa::work::RemoveDeadWorkDirs(dir_.path(), "books"), 2);
  EXPECT_FALSE(IsDir(live.folder));
  EXPECT_FALSE(IsDir(orphan.folder));
  EXPECT_TRUE(IsDir(other.folder));
  EXPECT_TRUE(IsDir(own.path()));
  EXPECT_EQ(kavroa::work::RemoveDeadWorkDirs(dir_.path(), "other"), 1);
  EXPECT_TRUE(IsDir(old));
}

// What a run killed while it made its folder leaves (the folder alone, or
// with the owner file being made, which nobody holds) goes, whoever's it
// was: it holds nothing. One whose maker holds that file is a run at work
// and stays.
TEST_F(WorkersTest, FoldersOfRunsKilledWhileTheyMadeThemAreRemoved) {
  const std::string empty = dir_.file(".kavro-work-empty1");
  const std::string unheld = dir_.file(".kavro-work-fresh1");
  const std::string held = dir_.file(".kavro-work-held1");
  for (const std::string& folder : {empty, unheld, held}) ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  WriteFile(unheld + "/owner.new", "123\nother\n");
  const int maker = ::open((held + "/owner.new").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(maker, LOCK_EX), 0);

  EXPECT_EQ(kavroa::work::RemoveDeadWorkDirs(dir_.path(), "books"), 2);
  EXPECT_FALSE(IsDir(empty));
  EXPECT_FALSE(IsDir(unheld));
  EXPECT_TRUE(Exists(held + "/owner.new"));
  ::close(maker);
}

}  // namespace
