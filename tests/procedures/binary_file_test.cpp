// The binary file update: decoding, refused paths, and a second process
// that finds the file's mutex held.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppPrefix.h"
#include "NamedMutex.h"
#include "PathUtil.h"
#include "ProcessSync.h"
#include "TempDir.h"
#include "result_codes.h"
#include "procedures.h"
#include "testutil/ProcEnv.h"

namespace {

using kavro_server_proc::KavroUpdateBinaryFileTime;
using proctest::ReadFile;

TEST(BinaryFileUpdate, DecodesIntoTheFile) {
  testutil::TempDir dir;
  const std::string path = dir.file(testutil::UniqueName("bin") + ".dat");
  // A plus becomes a space, an ampersand a line break (CR LF) and %41%42 the letters AB; an escape
  // cut short loses only its percent sign, so x%4 gives x4. The third result needs its explicit
  // length, since a plain literal would end at the zero byte.
  const std::pair<const char*, std::string> cases[] = {
      {"a+b%41%42&c", "a bAB\r\nc"},
      {"x%4", "x4"},
      {"%00%7E", std::string("\0~", 2)},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Every case writes the same path, so each must fully replace the longer or shorter text
    // before it; the last one leaves the file empty.
    EXPECT_EQ(KavroUpdateBinaryFileTime(path.c_str(), c.first, 1), 0) << c.first;
    EXPECT_EQ(ReadFile(path), c.second) << c.first;
  }
  // The file keeps its permissions; no temporary file stays beside it.
  ::chmod(path.c_str(), 0600);
  EXPECT_EQ(KavroUpdateBinaryFileTime(path.c_str(), "z", 1), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::string> left;
  utils::PathUtil::DirectoryGetFiles(dir.path(), "*.tmp", left);
  EXPECT_TRUE(left.empty());
}

TEST(BinaryFileUpdate, RefusesWhatItCannotUse) {
  testutil::TempDir dir;
  const std::string name = testutil::UniqueName("ref") + ".dat";
  EXPECT_EQ(KavroUpdateBinaryFileTime(nullptr, "a", 1), -1);
  EXPECT_EQ(KavroUpdateBinaryFileTime(dir.file(name).c_str(), nullptr, 1), -1);
  // A bare name without a folder is refused.
  EXPECT_EQ(KavroUpdateBinaryFileTime(name.c_str(), "a", 1), -1);
  // The parent step is refused even though the path starts inside an existing folder.
  EXPECT_EQ(KavroUpdateBinaryFileTime((dir.path() + "/../" + name).c_str(), "a", 1), -1);
  EXPECT_EQ(KavroUpdateBinaryFileTime((dir.path() + "/").c_str(), "a", 1), -1);
  // A well-formed path into a missing folder gives kDbLocked, not -1, the same code as a held
  // mutex.
  EXPECT_EQ(KavroUpdateBinaryFileTime((dir.path() + "/nosuch/" + name).c_str(), "a", 1), kDbLocked);
}

TEST(BinaryFileUpdate, ASecondProcessWaitsForTheMutex) {
  testutil::TempDir dir;
  const std::string name = testutil::UniqueName("held") + ".dat";
  const std::string path = dir.file(name);
  proctest::WriteFile(path, "old");
  // Made before the fork so that both processes share the pipes.
  testutil::Pipe holding, done;
  const pid_t child = ::fork();
  if (child == 0) {
    utils::NamedMutexGuard guard;
    if (!guard.Acquire(utils::NamedMutex::FileMutexName(app::AppPrefixText(), "KAVRO64_MUTEX", path), 5)) _exit(1);
    holding.Send();
    done.Receive();
    // Leaving by _exit skips the destructors, so the child's copy of the TempDir does not remove
    // the folder the parent still uses.
    _exit(0);
  }
  ASSERT_EQ(holding.Receive(), 'x');
  EXPECT_EQ(KavroUpdateBinaryFileTime(path.c_str(), "new", 1), kDbLocked);
  EXPECT_EQ(KavroUpdateBinaryFileTime(path.c_str(), "new", 0), kDbLocked);
  EXPECT_EQ(ReadFile(path), "old");
  done.Send();
  int status = 0;
  // The mutex is surely free only once the child has ended, so the last update comes after this
  // wait.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(KavroUpdateBinaryFileTime(path.c_str(), "new", 1), 0);
  EXPECT_EQ(ReadFile(path), "new");
}

}  // namespace
