// Writers on a full disk, and readers after them. A change of the inverted
// file that the disk has no room for never half reaches the files, so that
// readers go on reading a settled index at their usual pace and write
// nothing. A change that a killed writer left to complete, and that the
// full disk keeps anyone from completing, makes readers answer -401 at
// once, without changing the files and without trying again at every call;
// once there is room again it is completed.
//
// The database lies on a small tmpfs of its own, which needs the right to
// mount (root); without it the tests are skipped.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppPrefix.h"
#include "NamedMutex.h"
#include "TempDir.h"
#include "crash_check.h"
#include "inv_cache.h"
#include "result_codes.h"

namespace {

// A tmpfs of 8 MB mounted on a folder of the test's own, unmounted on every
// path (the change counters of the databases on it go first).
class SmallDisk {
 public:
  SmallDisk() : path_(dir_.file("disk")) {
    if (::mkdir(path_.c_str(), 0755) != 0) {
      error_ = std::strerror(errno);
      return;
    }
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0755") != 0)
      error_ = std::strerror(errno);
    else
      mounted_ = true;
  }
  ~SmallDisk() {
    if (!mounted_) return;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path_, ec)) {
      struct stat st {};
      if (::stat(e.path().c_str(), &st) == 0) testutil::TempDir::ForgetCounters(e.path().c_str(), &st);
    }
    ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  int64_t FreeBytes() const {
    struct statvfs vfs {};
    if (::statvfs(path_.c_str(), &vfs) != 0) return -1;
    return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
  }

 private:
  testutil::TempDir dir_;
  std::string path_;
  std::string error_;
  bool mounted_ = false;
};

// The database's named mutex (named by the folder of its files) outlives
// its users; a test's own goes with it.
struct OwnMutex {
  std::string dir;
  std::string name;
  ~OwnMutex() {
    ::shm_unlink(utils::NamedMutex::FileMutexName(app::AppPrefixText(), "KAVRO64_MUTEX", dir + "/" + name).c_str());
  }
};

#define MOUNT_OR_SKIP(disk)                                                                          \
  if (!(disk).mounted())                                                                             \
  GTEST_SKIP() << "a tmpfs cannot be mounted here (" << (disk).error() << "); the test needs root"

// The bytes and modification times of the inverted file and its journal.
struct FilesState {
  std::map<std::string, std::string> bytes;
  std::map<std::string, std::pair<int64_t, int64_t>> times;
  bool operator==(const FilesState& o) const { return bytes == o.bytes && times == o.times; }
};

FilesState StateOf(const std::string& path) {
  FilesState s;
  for (const char* ext : {".n01", ".l01", ".ifp", ".ijn"}) {
    struct stat st {};
    if (::stat((path + ext).c_str(), &st) != 0) continue;
    s.bytes[ext] = crashfx::ReadBytes(path + ext);
    s.times[ext] = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  }
  return s;
}

// The terms the index must hold: those of the records that are actualised.
crashfx::TermMap ActualisedIndex(kavro_01::TKavroSpace* sp, app::KavroAppContext* app) {
  kavro_01::TIntList notAct;
  kavro_32::KavroNotActList(sp, &notAct);
  std::set<uint32_t> left;
  for (int i = 0; i < notAct.GetCount(); ++i) left.insert(static_cast<uint32_t>(notAct.Get(i)));
  crashfx::TermMap out;
  for (auto& [term, postings] : crashfx::ExpectedIndex(sp, app)) {
    std::vector<invtest::Words> kept;
    for (const invtest::Words& w : postings)
      if (left.count(w[0]) == 0) kept.push_back(w);
    if (!kept.empty()) out[term] = kept;
  }
  return out;
}

// What a writer of new records met until the disk was full.
struct Refusals {
  int written = 0;       // records written
  int indexFailed = 0;   // of these, records whose index update failed
  int writeRefused = 0;  // records not written
};

// Adds records with index update in a process of its own, until the master
// file refuses `writeRefusals` of them.
Refusals FillDisk(const std::string& path, int writeRefusals) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    ::close(pipefd[0]);
    Refusals r;
    {
      crashfx::AppPtr app = crashfx::MakeApp();
      crashfx::SpacePtr sp = crashfx::OpenSpace(app.get(), path);
      for (int i = 0; sp && i < 20000 && r.writeRefused < writeRefusals; ++i) {
        const int next = kavro_32::Kavromaxmfn(sp.get());
        const crashfx::WriteResult w = crashfx::AddFields(sp.get(), crashfx::Content(next, 0));
        if (w.rc != 0) {
          ++r.writeRefused;
          continue;
        }
        ++r.written;
        if (w.index != 0) ++r.indexFailed;
      }
    }
    (void)!::write(pipefd[1], &r, sizeof r);
    _exit(0);
  }
  ::close(pipefd[1]);
  Refusals r;
  if (::read(pipefd[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = {};
  ::close(pipefd[0]);
  waitpid(child, nullptr, 0);
  return r;
}

TEST(CrashDiskFull, ReadersAfterWritersFilledTheDiskReadASettledIndexAndWriteNothing) {
  SmallDisk disk;
  MOUNT_OR_SKIP(disk);
  const OwnMutex mutex{disk.path(), crashfx::DbName("full")};
  const std::string path = crashfx::CreateCatalogue(disk.path(), mutex.name, 5);
  const Refusals r = FillDisk(path, 20);
  ASSERT_EQ(r.writeRefused, 20) << "the master file never filled the disk";
  ASSERT_GT(r.indexFailed, 0) << "every index update found room";
  ASSERT_GT(r.written - r.indexFailed, 5) << "no index update went through before the disk was full";

  const FilesState before = StateOf(path);
  const kavro_32::inv::ChangeStats start = kavro_32::inv::ChangeStatsForTesting();
  crashfx::AppPtr app = crashfx::MakeApp();
  crashfx::SpacePtr sp = crashfx::OpenSpace(app.get(), path);
  ASSERT_TRUE(sp);
  const crashfx::TermMap expected = ActualisedIndex(sp.get(), app.get());
  ASSERT_GT(expected.size(), 100u);
  // Lookups of a few terms, then a walk of the whole index with its postings.
  auto unchanged = [&] {
    const kavro_32::inv::ChangeStats now = kavro_32::inv::ChangeStatsForTesting();
    EXPECT_EQ(now.met, start.met) << "reads met a change in progress";
    EXPECT_EQ(now.failed, start.failed) << "reads tried to complete a change";
    EXPECT_EQ(now.completed, start.completed);
    EXPECT_TRUE(StateOf(path) == before) << "reading changed the inverted file";
    return !::testing::Test::HasFailure();
  };
  crashfx::Problems p;
  auto it = expected.begin();
  for (int i = 0; i < 20; ++i, ++it) {
    char term[kavro_01::kInvTermBufSize];
    std::snprintf(term, sizeof term, "%s", it->first.c_str());
    const int rc = kavro_32::Kavrofind(sp.get(), term);
    const int count = kavro_32::Kavronposts(sp.get());
    if (rc != kOk || term != it->first || count != static_cast<int>(it->second.size()))
      p.push_back("lookup of \"" + it->first + "\" gives " + std::to_string(rc) + ", \"" + term + "\" with " +
                  std::to_string(count) + " postings");
  }
  EXPECT_EQ(crashfx::Summary(p), "");
  ASSERT_TRUE(unchanged());
  crashfx::CompareIndex(expected, crashfx::EngineIndex(sp.get(), p), "engine", p);
  EXPECT_EQ(crashfx::Summary(p), "");
  unchanged();
}

TEST(CrashDiskFull, AChangeLeftToCompleteIsRetriedOnlyWhenThereMayBeRoom) {
  SmallDisk disk;
  MOUNT_OR_SKIP(disk);
  testutil::TempDir work;
  const OwnMutex mutex{disk.path(), crashfx::DbName("left")};
  const std::string name = "/" + mutex.name;
  const std::string path = disk.path() + name;
  crashfx::CreateCatalogue(disk.path(), name.substr(1), 0);
  crashfx::CopyFiles(disk.path(), work.file("count"));
  const std::vector<std::string> args{"new", "1", "0"};

  // The first record's index update grows the empty inverted file by some
  // megabytes: the writer is killed right before it grows the first file,
  // its change in the journal and the counters apart.
  const crashfx::RunResult counted = crashfx::RunDriver(work.file("count") + name, args, 0, work.file("writes"));
  ASSERT_EQ(counted.exitCode, 0) << "the write itself fails";
  long growth = 0;
  for (size_t i = 0; i < counted.writes.size() && growth == 0; ++i)
    if (counted.writes[i].find(" fallocate ") != std::string::npos) growth = static_cast<long>(i) + 1;
  ASSERT_GT(growth, 0) << "the write grows no file";
  const crashfx::RunResult killed = crashfx::RunDriver(path, args, growth, work.file("writes"));
  ASSERT_TRUE(killed.killed);

  // Not enough room left for that growth.
  const std::string filler = disk.file("filler");
  {
    const int fd = ::open(filler.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::posix_fallocate(fd, 0, disk.FreeBytes() - (256 << 10)), 0);
    ::close(fd);
  }
  const FilesState before = StateOf(path);
  const kavro_32::inv::ChangeStats start = kavro_32::inv::ChangeStatsForTesting();
  kavro_32::inv::SetHealRetryPauseForTesting(24 * 3600);
  struct PauseBack {
    ~PauseBack() { kavro_32::inv::SetHealRetryPauseForTesting(kavro_32::inv::kHealRetrySeconds); }
  } pauseBack;

  crashfx::AppPtr app = crashfx::MakeApp();
  crashfx::SpacePtr sp = crashfx::OpenSpace(app.get(), path);
  ASSERT_TRUE(sp);
  char term[kavro_01::kInvTermBufSize];
  for (int i = 0; i < 50; ++i) {
    std::snprintf(term, sizeof term, "%s", i % 2 ? "ВОЙНА" : "");
    ASSERT_EQ(kInvertedFileError, kavro_32::Kavrofind(sp.get(), term)) << "call " << i;
    ASSERT_EQ(kInvertedFileError, kavro_32::Kavronxtterm(sp.get(), term)) << "call " << i;
  }
  kavro_32::inv::ChangeStats now = kavro_32::inv::ChangeStatsForTesting();
  EXPECT_EQ(now.failed - start.failed, 1u) << "the completion was tried again at other calls";
  EXPECT_EQ(now.completed, start.completed);
  EXPECT_TRUE(StateOf(path) == before) << "a failed completion changed the files";

  // Room again: the next try, after the pause, completes the change.
  ASSERT_EQ(::unlink(filler.c_str()), 0);
  kavro_32::inv::SetHealRetryPauseForTesting(0);
  crashfx::Problems p;
  const crashfx::TermMap index = crashfx::EngineIndex(sp.get(), p);
  EXPECT_EQ(crashfx::Summary(p), "");
  now = kavro_32::inv::ChangeStatsForTesting();
  EXPECT_EQ(now.completed - start.completed, 1u);
  EXPECT_EQ(index, crashfx::ExpectedIndex(sp.get(), app.get()));
  EXPECT_FALSE(index.empty());
}

// A filler file that keeps the disk's free room at a given size, whatever
// the writes in between took or gave back.
class Filler {
 public:
  Filler(const SmallDisk& disk) : disk_(disk), fd_(::open(disk.file("filler").c_str(), O_CREAT | O_RDWR, 0644)) {}
  ~Filler() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Leave(int64_t free) {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
    const int64_t size = st.st_size + disk_.FreeBytes() - free;
    if (size < st.st_size) return ::ftruncate(fd_, std::max<int64_t>(size, 0)) == 0;
    return size == st.st_size || ::posix_fallocate(fd_, st.st_size, size - st.st_size) == 0;
  }
  void Remove() { (void)::ftruncate(fd_, 0); }

 private:
  const SmallDisk& disk_;
  int fd_;
};

std::vector<std::string> g_warnings;
void CaptureWarning(const char* text) { g_warnings.emplace_back(text); }

// A catalogue on the small disk, open in a context whose warnings go to
// g_warnings.
struct WarnedCatalogue {
  WarnedCatalogue(const SmallDisk& disk, const char* name, int records)
      : mutex{disk.path(), crashfx::DbName(name)},
        path(crashfx::CreateCatalogue(disk.path(), mutex.name, records)),
        app(crashfx::MakeApp()) {
    app->services.hostWarning = CaptureWarning;
    g_warnings.clear();
    sp = crashfx::OpenSpace(app.get(), path);
  }
  const OwnMutex mutex;
  const std::string path;
  crashfx::AppPtr app;
  crashfx::SpacePtr sp;
};

// Room for records but not for the index's next preallocated step: the
// index update is a failed write naming its file, not a damaged index. The
// index stays as it was, readable, the record waits not actualised, and
// once there is room it is indexed.
TEST(CrashDiskFull, AnIndexUpdateThatFindsNoRoomIsAFailedWriteNotADamagedIndex) {
  SmallDisk disk;
  MOUNT_OR_SKIP(disk);
  WarnedCatalogue cat(disk, "near", 5);
  const std::string& path = cat.path;
  crashfx::AppPtr& app = cat.app;
  crashfx::SpacePtr& sp = cat.sp;
  ASSERT_TRUE(sp);
  Filler filler(disk);
  // Records of many shelf marks each, so that the dictionary and the
  // posting file soon need their next step.
  crashfx::WriteResult w;
  int mfn = 6;
  for (; mfn < 1000; ++mfn) {
    ASSERT_TRUE(filler.Leave(512 << 10));
    crashfx::Fields fields{{1, crashfx::Marker(mfn, 0)}};
    for (int k = 0; k < 400; ++k) fields.emplace_back(903, "Шифр " + std::to_string(mfn) + "." + std::to_string(k));
    w = crashfx::AddFields(sp.get(), fields);
    if (!w.ok()) break;
  }
  ASSERT_EQ(w.rc, kOk) << "the record write failed at MFN " << mfn;
  EXPECT_EQ(w.index, kFileError) << "MFN " << mfn;
  ASSERT_EQ(g_warnings.size(), 1u);
  const std::string failed = "Write failed: " + path;
  const std::string reason = std::string(" (") + std::strerror(ENOSPC) + ")";
  EXPECT_TRUE(g_warnings[0] == failed + ".ifp" + reason || g_warnings[0] == failed + ".l01" + reason ||
              g_warnings[0] == failed + ".n01" + reason || g_warnings[0] == failed + ".ijn" + reason)
      << g_warnings[0];

  crashfx::Problems p;
  crashfx::CompareIndex(ActualisedIndex(sp.get(), app.get()), crashfx::EngineIndex(sp.get(), p), "engine", p);
  EXPECT_EQ(crashfx::Summary(p), "");
  kavro_01::TIntList notAct;
  kavro_32::KavroNotActList(sp.get(), &notAct);
  ASSERT_EQ(notAct.GetCount(), 1);
  EXPECT_EQ(notAct.Get(0), mfn);

  filler.Remove();
  EXPECT_EQ(kavro_32::KavroRecIfUpdateTime(sp.get(), 0, mfn, 5), kOk);
  crashfx::CompareIndex(crashfx::ExpectedIndex(sp.get(), app.get()), crashfx::EngineIndex(sp.get(), p), "after", p);
  EXPECT_EQ(crashfx::Summary(p), "");
}

// A record write on a full disk answers -400 with a warning naming the
// master file and the reason; the database is as it was.
TEST(CrashDiskFull, ARecordWriteOnAFullDiskNamesItsFile) {
  SmallDisk disk;
  MOUNT_OR_SKIP(disk);
  WarnedCatalogue cat(disk, "fullwrite", 3);
  const std::string& path = cat.path;
  crashfx::SpacePtr& sp = cat.sp;
  ASSERT_TRUE(sp);
  Filler filler(disk);
  ASSERT_TRUE(filler.Leave(0));
  // Longer than the master file's padding.
  crashfx::Fields big;
  for (int i = 0; i < 12; ++i) big.emplace_back(900, std::string(100000, 'x'));
  const crashfx::WriteResult w = crashfx::AddFields(sp.get(), big, false);
  EXPECT_EQ(w.rc, kFileError);
  EXPECT_EQ(g_warnings,
            std::vector<std::string>{"Write failed: " + path + ".mst (" + std::strerror(ENOSPC) + ")"});
  filler.Remove();
  EXPECT_EQ(kavro_32::Kavromaxmfn(sp.get()), 4);
  EXPECT_TRUE(crashfx::AddFields(sp.get(), {{200, "^aroom again"}}).ok());
}

}  // namespace
