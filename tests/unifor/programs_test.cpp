// '+2' starts programs of the executables folder, detached; '+8' calls
// functions of the libraries of [MAIN] LIBDIR.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ProcessSync.h"
#include "TempDir.h"
#include "app_context.h"
#include "formatter.h"
#include "testutil/UniforFixture.h"

namespace {

using namespace unifortest;

// Only the bytes are copied, so the execute bits are set by chmod. A source that reads as empty
// counts as failure, which stops the test at its ASSERT_TRUE and not later at a confusing refusal.
bool CopyExecutable(const std::string& from, const std::string& to) {
  const std::string bytes = ReadFile(from);
  if (bytes.empty()) return false;
  WriteFile(to, bytes);
  return ::chmod(to.c_str(), 0755) == 0;
}

// Members are destroyed in reverse order: the space closes before the context it was opened on,
// and the folder goes last.
class ProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseOwnPrefix();
    MakeDb(dir_.path(), "db");
    exec_ = dir_.path() + "/exec";
    ::mkdir(exec_.c_str(), 0755);
    app_ = LocalApp(dir_.path(), "[MAIN]\r\nLIBDIR=" + std::string(KAVRO_UNIFOR_TESTLIB_DIR) + "\r\n");
    // The executables folder as a host may give it: without the final "/".
    fmt_64::kavro_init_ExecDir(app_.get(), exec_.c_str());
    space_ = OpenDb(app_.get(), dir_.path(), "db");
  }
  Result Do(const std::string& arg) { return Call(space_.get(), arg); }

  testutil::TempDir dir_;
  std::string exec_;
  AppPtr app_;
  SpacePtr space_;
};

TEST_F(ProgramsTest, StartsAProgramOfTheExecutablesFolder) {
  // The copy is started by its bare name, and the report must show that same name as argv[0],
  // without the folder.
  ASSERT_TRUE(CopyExecutable(KAVRO_UNIFOR_FDPROBE, exec_ + "/tool"));
  const Result r = Do("+2tool -v \"two words\"");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text, "");
  const std::string report = exec_ + "/probe.out";
  // The call returns without waiting for the detached program, so the report's appearance is the
  // sign that it ran.
  ASSERT_TRUE(testutil::WaitUntil([&] { return ::access(report.c_str(), F_OK) == 0; }));
  // The quotes join two words into one argument and are dropped; the descriptor list shows that
  // nothing beyond the three standard streams is passed on.
  EXPECT_EQ(ReadFile(report), "argv: [tool] [-v] [two words]\nfds: 0 1 2 \n");
}

TEST_F(ProgramsTest, RefusesWhatIsNoProgramOfTheFolder) {
  // The link's target is a real executable, so "+2link" can be refused only because it leads out
  // of the folder.
  ASSERT_TRUE(CopyExecutable(KAVRO_UNIFOR_FDPROBE, dir_.path() + "/outside"));
  ASSERT_EQ(::symlink((dir_.path() + "/outside").c_str(), (exec_ + "/link").c_str()), 0);
  WriteFile(exec_ + "/data.txt", "not a program");
  // With its execute bit set, this file passes the folder check and fails only at the start, hence
  // its different log text.
  WriteFile(exec_ + "/broken", "\x01\x02 no format a system can run");
  ::chmod((exec_ + "/broken").c_str(), 0755);
  ::mkdir((exec_ + "/a").c_str(), 0755);
  struct Case {
    const char* arg;
    const char* log;
  } cases[] = {
      {"+2../x", "changing directory forbidden in shell command: ../x"},
      {"+2a/../b", "changing directory forbidden in shell command: a/../b"},
      {"+2link", "no executable file of the executables folder: link"},
      {"+2missing -v", "no executable file of the executables folder: missing -v"},
      {"+2data.txt", "no executable file of the executables folder: data.txt"},
      {"+2a", "no executable file of the executables folder: a"},
      {"+2broken", "program could not start: broken"},
  };
  for (const Case& c : cases) {
    const Result r = Do(c.arg);
    EXPECT_EQ(r.code, -500) << c.arg;
    EXPECT_EQ(LogCount(c.log), 1) << c.arg;
  }
  // Without an executables folder nothing starts.
  fmt_64::kavro_init_ExecDir(app_.get(), "");
  EXPECT_EQ(Do("+2tool").code, -500);
  // In a format the refusal stops the run.
  fmt_64::kavro_init_ExecDir(app_.get(), exec_.c_str());
  EXPECT_EQ(Format(space_.get(), "'a',&uf('+2../x'),'b'").code, -500);
}

TEST_F(ProgramsTest, CallsLibraryFunctions) {
  struct Case {
    const char* arg;
    const char* text;
  } cases[] = {
      // Called again with 32000 bytes more while it answers -1.
      {"+8libt.so,grow_once,a,b", "calls=2 capacity=32016 argument=a,b"},
      {"+8*libt.so,grow_once,", "calls=2 capacity=32016 argument="},
      {"+8libt.so,grow_once", "calls=2 capacity=32016 argument="},
      {"+8libt.so", ""},
      {"+8libt.so,", ""},
      {"+8libt.so,no_such_function,x", ""},
      {"+8nolib.so,which,x", ""},
      {"+8../unifor-testlib/libt.so,grow_once,x", ""},
      // Functions are known by library and name.
      {"+8liba.so,which", "liba"},
      {"+8libb.so,which", "libb"},
  };
  // Unlike a refused '+2', a failed library call is no error: the code stays 0 and the text is
  // empty. Only the first two commas separate, so "a,b" arrives as one argument. A capacity of
  // 32016 means 16 bytes at first and 32000 more on the second call.
  for (const Case& c : cases) {
    const Result r = Do(c.arg);
    EXPECT_EQ(r.code, 0) << c.arg;
    EXPECT_EQ(r.text, c.text) << c.arg;
  }
}

TEST_F(ProgramsTest, LibrariesOnlyFromAnAbsoluteFolder) {
  char* cwd = ::getcwd(nullptr, 0);
  // From inside the library folder "./" would find liba.so, so an empty answer proves that the
  // relative folder itself was turned down.
  ASSERT_EQ(::chdir(KAVRO_UNIFOR_TESTLIB_DIR), 0);
  app_ = LocalApp(dir_.path(), "[MAIN]\r\nLIBDIR=./\r\n");
  space_ = OpenDb(app_.get(), dir_.path(), "db");
  EXPECT_EQ(Do("+8liba.so,which").text, "");
  // The working directory belongs to the whole process, so it is put back for the tests that
  // follow.
  EXPECT_EQ(::chdir(cwd), 0);
  std::free(cwd);
}

#if !defined(__SANITIZE_ADDRESS__)
TEST_F(ProgramsTest, AFunctionThatKeepsAskingStopsAt64MiB) {
  // Growing by 32000 bytes a call, the output passes 64 MiB after about 2097 repeats; the result
  // is then empty, not partial.
  EXPECT_EQ(Do("+8libt.so,always_more").text, "");
  EXPECT_EQ(LogCount("library function asked for more than 64 MiB of output &uf(+8libt.so,always_more)"), 1);
}
#endif

}  // namespace
