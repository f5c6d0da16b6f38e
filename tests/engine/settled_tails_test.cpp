// The machine's record of settled master-file tails: a process's first
// change on a database whose tail a process looked at since the machine
// started looks at the free end only; after a power cut (the record gone)
// it looks at everything and brings back versions behind a lost page; a
// record damaged, or one it cannot map, changes no answer.
//
// The records of the tails are mapped once per process: every change here
// runs in a child process, and the test process itself never maps one, so
// that each child finds the object by its name as a new process does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AppPrefix.h"
#include "TempDir.h"
#include "fields.h"
#include "locks.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "settled_tails.h"
#include "testutil/TestDb.h"

namespace {

using namespace kavro_32;

constexpr int kRecords = 300;
// Zeros past the engine's own padding: a look at every byte past the free
// end reads them all, a look at the free end a page or two.
constexpr int64_t kTail = 16 << 20;
constexpr int64_t kFreeEndOnly = 256 << 10;

// What a process read through its system calls so far.
struct Io {
  int64_t bytes = -1;
  int64_t calls = -1;
};

Io ProcessIo() {
  Io io;
  FILE* f = std::fopen("/proc/self/io", "r");
  if (f == nullptr) return io;
  char key[32];
  long long value = 0;
  while (std::fscanf(f, "%31[^:]: %lld\n", key, &value) == 2) {
    if (std::string(key) == "rchar") io.bytes = value;
    if (std::string(key) == "syscr") io.calls = value;
  }
  std::fclose(f);
  return io;
}

// Runs `work` in a child process; its exit code (-1 when it did not exit).
// What it writes to the descriptor it is given comes back in `out`.
int InChild(const std::function<int(int)>& work, std::string* out = nullptr) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::close(fds[0]);
    _exit(work(fds[1]));
  }
  ::close(fds[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  if (out) *out = got;
  return WEXITSTATUS(status);
}

class SettledTail : public ::testing::Test {
 protected:
  void SetUp() override {
    path = testdb::CreateDb(dir.path(), "books");
    ctx = testdb::MakeApp();
    for (int mfn = 1; mfn <= kRecords; ++mfn) values.push_back("record " + std::to_string(mfn));
    ASSERT_EQ(InChild([&](int) { return Writes([&](TKavroSpace* sp) {
      for (int mfn = 1; mfn <= kRecords; ++mfn)
        if (testdb::AddRecord(sp, {{1, values[static_cast<size_t>(mfn - 1)]}}) != mfn) return false;
      return true;
    }); }), 0);
  }
  void TearDown() override {
    struct stat st {};
    if (::stat(Object().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ::rmdir(Object().c_str());
  }

  // Opens the database, runs `writes` and closes it: 0 when they did well.
  int Writes(const std::function<bool(TKavroSpace*)>& writes) {
    testdb::SpacePtr sp = testdb::OpenDb(ctx.get(), path, 1);
    return sp && writes(sp.get()) ? 0 : 9;
  }

  // One record written anew through the database's mutex.
  static int Edit(TKavroSpace* sp, int mfn, const std::string& value) {
    if (KavroRecord(sp, 0, mfn) != kOk) return -1;
    Kavrofldrep(sp, 0, 1, value.c_str());
    int written = 0, indexed = 0;
    return KavroRecUpdateTime(sp, 0, false, false, 5, written, indexed);
  }

  // A new process's first write: record 1 written anew. What the write (the
  // open aside) read; calls -1 when it failed.
  Io FirstWrite() {
    std::string got;
    const int rc = InChild([&](int out) { return Writes([&](TKavroSpace* sp) {
      const Io before = ProcessIo();
      if (Edit(sp, 1, "record 1") != kOk) return false;
      const Io after = ProcessIo();
      const Io read{after.bytes - before.bytes, after.calls - before.calls};
      return ::write(out, &read, sizeof read) == static_cast<ssize_t>(sizeof read);
    }); }, &got);
    Io read;
    if (rc == 0 && got.size() == sizeof read) std::memcpy(&read, got.data(), sizeof read);
    return read;
  }

  // The master file with zeros past its padding, as a sound one may be.
  void LongerTail() {
    const int64_t size = testdb::FileSize(path + ".mst");
    ASSERT_EQ(::truncate((path + ".mst").c_str(), size + kTail), 0);
  }

  // The machine's record of the tails of the master file at `base`.
  static std::string Object(const std::string& base) {
    struct stat st {};
    if (::stat((base + ".mst").c_str(), &st) != 0) return "";
    char name[128];
    std::snprintf(name, sizeof name, "/dev/shm/%.*s%s_%llx_%llx", static_cast<int>(app::AppPrefixText().size()),
                  app::AppPrefixText().data(), settled::kObjectKind, static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return name;
  }
  std::string Object() const { return Object(path); }

  // The records that do not read as they were last written.
  std::vector<int> Wrong(TKavroSpace* sp) {
    std::vector<int> out;
    for (int mfn = 1; mfn < Kavromaxmfn(sp); ++mfn)
      if (KavroRecord(sp, 0, mfn) != kOk ||
          (mfn <= static_cast<int>(values.size()) && Kavrofield(sp, 0, 1, "") != values[static_cast<size_t>(mfn - 1)]))
        out.push_back(mfn);
    return out;
  }

  testutil::TempDir dir;
  std::string path;
  testdb::AppPtr ctx;
  std::vector<std::string> values;
};

TEST_F(SettledTail, ANewProcessLooksAtTheFreeEndOnlyUntilAPowerCut) {
  if (ProcessIo().bytes < 0) GTEST_SKIP() << "no /proc/self/io";
  LongerTail();
  // The process that wrote the records looked at the whole tail of the new
  // file; the ones after it look at the free end, past which the file
  // holds zeros that a look at everything would read.
  const Io settled = FirstWrite();
  ASSERT_GE(settled.calls, 0);
  EXPECT_LT(settled.bytes, kFreeEndOnly);
  // A power cut empties the machine's memory: the next first write looks at
  // everything again, and the one after it no longer.
  settled::Forget(path + ".mst");
  const Io afterCut = FirstWrite();
  ASSERT_GE(afterCut.calls, 0);
  EXPECT_GE(afterCut.bytes, kTail);
  const Io next = FirstWrite();
  ASSERT_GE(next.calls, 0);
  EXPECT_LT(next.bytes, kFreeEndOnly);
  EXPECT_LT(next.calls, afterCut.calls);
}

// A day's edits and new records after a morning whose tail a process
// settled; a power cut kept the morning's master-file pages up to two
// past its free end (zeros there) and its cross-reference file, the day's
// versions behind them. The record of the settled tail, gone, damaged or
// out of reach, is no reason to look at the free end only: the first write
// after the cut brings the day back, the new records counted.
struct TailRecordState {
  const char* what;
  std::function<void(const std::string& base, const std::string& object, const std::string& other)> make;
};

void PrintTo(const TailRecordState& s, std::ostream* os) { *os << s.what; }

class AfterAPowerCut : public SettledTail, public ::testing::WithParamInterface<TailRecordState> {};

TEST_P(AfterAPowerCut, TheFirstWriteBringsBackTheVersionsBehindALostPage) {
  const std::string morningMst = testdb::ReadFile(path + ".mst"), morningXrf = testdb::ReadFile(path + ".xrf");
  const int64_t freeEnd = testdb::ReadWord(path + ".mst", 8);
  const std::string big(300, 'x');
  ASSERT_EQ(InChild([&](int) { return Writes([&](TKavroSpace* sp) {
    for (int mfn = 1; mfn <= 40; ++mfn)
      if (Edit(sp, mfn, big + std::to_string(mfn)) != kOk) return false;
    for (int i = 0; i < 5; ++i)
      if (testdb::AddRecord(sp, {{1, big + " new"}}) != kRecords + 1 + i) return false;
    return true;
  }); }), 0);
  for (int mfn = 1; mfn <= 40; ++mfn) values[static_cast<size_t>(mfn - 1)] = big + std::to_string(mfn);
  for (int i = 0; i < 5; ++i) values.push_back(big + " new");
  const size_t lostTo = static_cast<size_t>((freeEnd / 4096 + 2) * 4096);
  for (int mfn = 1; mfn <= 40; ++mfn)
    if (testdb::ReadWord(path + ".xrf", (mfn - 1) * 12 + 4) == 0 &&
        testdb::ReadWord(path + ".xrf", (mfn - 1) * 12) < static_cast<int64_t>(lostTo))
      values[static_cast<size_t>(mfn - 1)] = "record " + std::to_string(mfn);
  std::string mst = testdb::ReadFile(path + ".mst");
  mst.replace(0, lostTo, morningMst.substr(0, lostTo));
  testdb::WriteFile(path + ".mst", mst);
  testdb::WriteFile(path + ".xrf", morningXrf);
  // Another database whose tail a process settled, for its record.
  const std::string other = testdb::CreateDb(dir.path(), "other");
  ASSERT_EQ(InChild([&](int) {
    testdb::SpacePtr sp = testdb::OpenDb(ctx.get(), other, 1);
    return sp && testdb::AddRecord(sp.get(), {{1, "other"}}) == 1 ? 0 : 9;
  }), 0);
  GetParam().make(path, Object(), Object(other));

  // The first write is a new record: the day's new records are counted
  // before it, and it takes the MFN after theirs.
  std::string mfn;
  ASSERT_EQ(InChild([&](int out) { return Writes([&](TKavroSpace* sp) {
    testdb::FillShelf(sp, 0, {{1, "after the power cut"}});
    int written = 0, indexed = 0;
    if (KavroRecUpdateTime(sp, 0, false, false, 5, written, indexed) != kOk) return false;
    const std::string given = std::to_string(Kavromfn(sp, 0));
    return ::write(out, given.data(), given.size()) == static_cast<ssize_t>(given.size());
  }); }, &mfn), 0);
  EXPECT_EQ(mfn, std::to_string(kRecords + 6));
  values.push_back("after the power cut");
  testdb::SpacePtr sp = testdb::OpenDb(ctx.get(), path, 1);
  ASSERT_TRUE(sp);
  EXPECT_EQ(Kavromaxmfn(sp.get()), kRecords + 7);
  EXPECT_EQ(Wrong(sp.get()), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(
    SettledTail, AfterAPowerCut,
    ::testing::Values(
        TailRecordState{"ForgottenAsAPowerCutDoes",
                        [](const std::string& base, const std::string&, const std::string&) {
                          settled::Forget(base + ".mst");
                        }},
        TailRecordState{"Removed",
                        [](const std::string&, const std::string& object, const std::string&) {
                          ASSERT_EQ(::unlink(object.c_str()), 0);
                        }},
        TailRecordState{"OtherBytes",
                        [](const std::string&, const std::string& object, const std::string&) {
                          std::string bytes = testdb::ReadFile(object);
                          ASSERT_FALSE(bytes.empty());
                          for (size_t i = 0; i < bytes.size(); ++i)
                            bytes[i] = static_cast<char>(bytes[i] + 37 * i + 1);
                          testdb::WriteFile(object, bytes);
                        }},
        TailRecordState{"TooShort",
                        [](const std::string&, const std::string& object, const std::string&) {
                          ASSERT_EQ(::truncate(object.c_str(), 12), 0);
                        }},
        TailRecordState{"AnotherFilesRecord",
                        [](const std::string&, const std::string& object, const std::string& other) {
                          testdb::WriteFile(object, testdb::ReadFile(other));
                        }},
        TailRecordState{"AFolderInItsPlace",
                        [](const std::string&, const std::string& object, const std::string&) {
                          ASSERT_EQ(::unlink(object.c_str()), 0);
                          ASSERT_EQ(::mkdir(object.c_str(), 0700), 0);
                        }}),
    [](const ::testing::TestParamInfo<TailRecordState>& info) { return std::string(info.param.what); });

}  // namespace
