// The whole bulk build over real databases: extraction (in one process and
// in workers), sort, load and dump, against the record-by-record index.

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IniFile.h"
#include "bulk_fixture.h"
#include "inv_cache.h"
#include "locks.h"
#include "maint_runs.h"
#include "result_codes.h"
#include "bulk_build.h"
#include "bulk_loader.h"
#include "recif_fixture.h"

namespace {

using bulk_test::Ctx;
using bulk_test::Exists;
using bulk_test::ReadFile;
using recif_test::Fields;
using recif_test::IndexDb;

const std::vector<std::string> kFst = {"1 4 v200", "2 0 (v700'%')", "3 0 v10"};

Fields RecordFields(std::mt19937& gen, int i) {
  static const char* words[] = {"история", "война", "мир", "physics", "chemistry", "Ж", "lorem", "ipsum",
                                "dolor",   "sit",   "amet", "ёлка",   "кот",       "AB", "ABC", "zebra"};
  std::uniform_int_distribution<int> w(0, 15), n(1, 8);
  std::string title;
  for (int k = n(gen); k > 0; --k) title += std::string(words[w(gen)]) + " ";
  Fields f = {{200, title}, {10, "ID" + std::to_string(i % 500)}};
  for (int k = n(gen) % 3; k > 0; --k) f.push_back({700, std::string(words[w(gen)]) + " " + words[w(gen)]});
  return f;
}

// Writes `count` records; with the index update when asked.
void Fill(IndexDb& db, int count, bool updateIndex, unsigned seed = 7) {
  std::mt19937 gen(seed);
  for (int i = 1; i <= count; ++i) db.Add(RecordFields(gen, i), updateIndex);
}

class BuildTest : public ::testing::Test {
 protected:
  void TearDown() override {
    app::StopProcess = 0;
    kavroa::SetForkForTesting(nullptr);
    kavroa::SetSortMemoryLimitForTesting(0);
    kavroa::SetLoadedHookForTesting(nullptr);
    kavroa::SetReadBackStretchForTesting(0);
    kavroa::SetLoadMemoryPostingsForTesting(0);
  }

  // Extraction, sort and load as a complete build; the dump afterwards.
  int Build(IndexDb& db, int workers, const std::string& base) {
    Ctx ctx(db.app());
    ctx->mode = 0;
    ctx->processCount = workers;
    // Extraction releases the lock when it fails and the load at its end;
    // between them the build holds it.
    int rc = kavroa::Multi_KavroRecTerms(ctx.get(), db.space(), db.path(), base);
    if (rc != kOk) return rc;
    rc = kavroa::KavroLnkSort(ctx.get(), base);
    if (rc != kOk) {
      kavro_32::KavroUnLockDBTime(db.space(), 5);
      return rc;
    }
    return kavroa::KavroLnk_Load(ctx.get(), db.space(), base);
  }
  std::string Dump(IndexDb& db, const std::string& out, kavro_01::TKavroSpace* space = nullptr) {
    Ctx ctx(db.app());
    std::string error;
    EXPECT_EQ(kavroa::KavroLnk_Creat(ctx.get(), space ? space : db.space(), out, false, 0, 0, error), kOk) << error;
    return ReadFile(out);
  }
  std::string IndexBytes(const IndexDb& db) {
    return ReadFile(db.path() + ".ifp") + "|" + ReadFile(db.path() + ".l01") + "|" + ReadFile(db.path() + ".n01");
  }

  testutil::TempDir dir_;
};

TEST_F(BuildTest, BulkBuildEqualsRecordByRecordIndex) {
  IndexDb byRecord(dir_.path(), "one", kFst);
  IndexDb bulk(dir_.path(), "bulk", kFst);
  Fill(byRecord, 400, true);
  Fill(bulk, 400, false);
  // A deleted record contributes nothing either way.
  kavro_32::KavroRecord(byRecord.space(), 0, 5);
  ASSERT_EQ(Build(bulk, 1, dir_.file("bulk")), kOk);
  const std::string expected = Dump(byRecord, dir_.file("one.dump"));
  EXPECT_GT(expected.size(), 1000u);
  EXPECT_TRUE(Dump(bulk, dir_.file("bulk.dump")) == expected);
  EXPECT_EQ(bulk.Index(), byRecord.Index());
  // Every record counts as indexed, and the database is free again.
  for (int mfn = 1; mfn <= 400; ++mfn) EXPECT_EQ(kavro_32::KavroIsRealyActualized(bulk.space(), mfn), 0) << mfn;
  EXPECT_EQ(kavro_32::KavroIsDBLocked(bulk.space()), kOk);
  // The record index update goes on from the bulk-built index.
  bulk.Rewrite(3, {{200, "новое слово"}});
  byRecord.Rewrite(3, {{200, "новое слово"}});
  EXPECT_EQ(bulk.Index(), byRecord.Index());
}

TEST_F(BuildTest, DeterministicAcrossWorkersAndDumpLoadRoundTrip) {
  IndexDb db(dir_.path(), "big", kFst);
  Fill(db, 10000, false);
  ASSERT_EQ(Build(db, 1, dir_.file("serial")), kOk);
  const std::string serial = IndexBytes(db);
  const std::string dump1 = Dump(db, dir_.file("d1.lk1"));
  kavroa::SetSortMemoryLimitForTesting(200000);  // the sort goes by partitions too
  ASSERT_EQ(Build(db, 4, dir_.file("parallel")), kOk);
  EXPECT_TRUE(IndexBytes(db) == serial);

  // dump -> load -> dump gives the same bytes.
  Ctx ctx(db.app());
  ctx->mode = 3;
  ASSERT_EQ(kavroa::KavroLnk_Load(ctx.get(), db.space(), dir_.file("d1")), kOk);  // finds d1.lk1
  EXPECT_TRUE(IndexBytes(db) == serial);
  EXPECT_TRUE(Dump(db, dir_.file("d2.lk1")) == dump1);
  EXPECT_EQ(kavro_32::KavroIsDBLocked(db.space()), kOk);
}

TEST_F(BuildTest, PartitionedIndexFindsEveryTermAndDumpsAlike) {
  IndexDb db(dir_.path(), "part", kFst);
  Fill(db, 10000, false);
  ASSERT_EQ(Build(db, 1, dir_.file("whole")), kOk);
  const std::string whole = Dump(db, dir_.file("whole.dump"));
  ASSERT_GE(whole.size(), 1000000u);
  auto partBytes = [&] {
    std::string all = ReadFile(db.path() + ".inv");
    for (int i = 1; i <= 10; ++i)
      for (const char* ext : {".ifp_", ".l01_", ".n01_"}) all += "|" + ReadFile(db.path() + ext + std::to_string(i));
    return all;
  };

  db.app()->mainIni = utils::IniFile::Parse({"[MAIN]", "CREATE_OLD_INVERTION_FILES=0"}, dir_.path(), "");
  ASSERT_EQ(Build(db, 1, dir_.file("serial")), kOk);
  const std::string inv = ReadFile(db.path() + ".inv");
  EXPECT_EQ(std::count(inv.begin(), inv.end(), '\n'), 9);
  const std::string serial = partBytes();
  EXPECT_TRUE(db.space()->partitioned);
  EXPECT_TRUE(Dump(db, dir_.file("p.dump")) == whole);
  {
    recif_test::SpacePtr sp = db.Open();
    EXPECT_TRUE(sp->partitioned);
    size_t pos = 0, checked = 0;
    std::string last;
    while (pos < whole.size()) {
      const size_t end = whole.find("\r\n", pos);
      std::string line = whole.substr(pos, end - pos);
      pos = end + 2;
      size_t t = 0;
      for (int k = 0; k < 4; ++k) t = line.find(' ', t) + 1;
      const std::string term = line.substr(t);
      if (term == last) continue;
      last = term;
      char buf[kavro_01::kInvTermBufSize] = {};
      std::strncpy(buf, term.c_str(), sizeof buf - 1);
      EXPECT_EQ(kavro_32::Kavrofind(sp.get(), buf), 0) << term;
      ++checked;
    }
    EXPECT_GT(checked, 100u);
  }
  {
    // The inverted-file check reads every partition; a sound one is no damage.
    recif_test::SpacePtr sp = db.Open();
    Ctx ctx(db.app());
    std::string message;
    EXPECT_EQ(kavroa::KavroLnk_Diagnostik(ctx.get(), sp.get(), message), kOk) << message;
  }
  ASSERT_EQ(Build(db, 4, dir_.file("parallel")), kOk);
  EXPECT_TRUE(partBytes() == serial);

  // dump -> load -> dump, partitioned.
  Ctx ctx(db.app());
  ctx->mode = 3;
  ASSERT_EQ(kavroa::KavroLnk_Load(ctx.get(), db.space(), dir_.file("p.dump")), kOk);
  EXPECT_TRUE(partBytes() == serial);
  EXPECT_TRUE(Dump(db, dir_.file("p2.dump")) == whole);

  // Back to one piece: the partitions go.
  db.app()->mainIni.reset();
  ASSERT_EQ(kavroa::KavroLnk_Load(ctx.get(), db.space(), dir_.file("p.dump")), kOk);
  EXPECT_FALSE(Exists(db.path() + ".inv"));
  EXPECT_FALSE(Exists(db.path() + ".ifp_1"));
  EXPECT_TRUE(Dump(db, dir_.file("w2.dump")) == whole);
}

// With fewer postings kept in memory than many lists hold, those lists go
// through the load's overflow file, in runs and between others, in every
// partition, in one process and in workers: the index is still that of
// the record writes.
TEST_F(BuildTest, PartitionedBuildThroughTheOverflowFileEqualsRecordByRecordIndex) {
  IndexDb byRecord(dir_.path(), "one", kFst);
  IndexDb bulk(dir_.path(), "bulk", kFst);
  Fill(byRecord, 10000, true, 11);
  Fill(bulk, 10000, false, 11);
  const auto expected = byRecord.Index();
  bulk.app()->mainIni = utils::IniFile::Parse({"[MAIN]", "CREATE_OLD_INVERTION_FILES=0"}, dir_.path(), "");
  kavroa::SetLoadMemoryPostingsForTesting(40);
  for (int workers : {1, 4}) {
    ASSERT_EQ(Build(bulk, workers, dir_.file("bulk")), kOk) << workers;
    EXPECT_TRUE(bulk.space()->partitioned);
    EXPECT_TRUE(bulk.Index() == expected) << workers;
  }
}

// Sorted link files one byte short of the size that is loaded in ten
// parts and of that size exactly, with lists on the load's boundaries
// (fewer postings kept in memory than many of them hold: runs of them,
// first, last, between long lists), in one process and in workers: loaded
// whole or in parts, every term reads back with the postings it was given
// (the dump gives the link file back).
TEST_F(BuildTest, LinkFilesAroundTheSplitSizeLoadWholeOrInPartsThroughTheOverflowFile) {
  IndexDb db(dir_.path(), "split", {});
  db.app()->mainIni = utils::IniFile::Parse({"[MAIN]", "CREATE_OLD_INVERTION_FILES=0"}, dir_.path(), "");
  constexpr int kMemory = 300;
  kavroa::SetLoadMemoryPostingsForTesting(kMemory);
  const int sizes[] = {1, 2, 255, 256, 257, kMemory - 1, kMemory, kMemory + 1, 2 * kMemory + 1, 3 * kMemory + 7};
  for (unsigned seed = 1; seed <= 4; ++seed) {
    for (const int64_t bytes : {999999, 1000000}) {
      std::mt19937 gen(seed);
      std::uniform_int_distribution<size_t> pick(0, std::size(sizes) - 1);
      std::uniform_int_distribution<uint32_t> gap(1, 30), word(1, 99);
      std::string link;
      int terms = 0;
      auto add = [&](int n) {
        char term[16];
        std::snprintf(term, sizeof term, "T%05d", terms++);
        uint32_t mfn = 0;
        for (int i = 0; i < n; ++i)
          link += std::to_string(mfn += gap(gen)) + " " + std::to_string(word(gen)) + " 1 " + std::to_string(word(gen)) +
                  " " + term + "\r\n";
      };
      add(2 * kMemory + 1);
      while (static_cast<int64_t>(link.size()) < bytes - 60000) add(terms % 7 == 3 ? kMemory + 1 : sizes[pick(gen)]);
      add(kMemory + 1);
      // One-posting terms up to the size, the last one's term made as long as
      // the bytes left ask for.
      while (static_cast<int64_t>(link.size()) < bytes - 40) add(1);
      const std::string last = "1 1 1 1 Z";
      link += last + std::string(static_cast<size_t>(bytes - static_cast<int64_t>(link.size()) - last.size() - 2), 'Z') +
              "\r\n";
      ASSERT_EQ(static_cast<int64_t>(link.size()), bytes);
      bulk_test::WriteFile(dir_.file("split.lk1"), link);
      Ctx ctx(db.app());
      ctx->mode = 3;
      ctx->processCount = seed % 2 ? 1 : 4;
      ASSERT_EQ(kavroa::KavroLnk_Load(ctx.get(), db.space(), dir_.file("split.lk1")), kOk) << seed << " " << bytes;
      EXPECT_EQ(Exists(db.path() + ".inv"), bytes >= 1000000) << seed << " " << bytes;
      EXPECT_TRUE(Dump(db, dir_.file("split.dump")) == link) << seed << " " << bytes;
    }
  }
}

TEST_F(BuildTest, FailuresKeepThePreviousIndexAndUnlock) {
  IndexDb db(dir_.path(), "f", kFst);
  Fill(db, 300, true);
  const std::string before = IndexBytes(db);
  const std::string base = dir_.file("f");

  // A stop during extraction, serial and in workers.
  for (int workers : {1, 3}) {
    app::StopProcess = 1;
    const int rc = Build(db, workers, base);
    app::StopProcess = 0;
    // A worker reports its own code, or dies of the SIGINT that passes the
    // stop on when no stop handler is installed.
    EXPECT_TRUE(rc == kavroa::kExtractFailed || (workers > 1 && rc == kavroa::kWorkerFailed)) << rc;
    EXPECT_FALSE(Exists(base + ".ln1"));
  }
  // A failed fork.
  kavroa::SetForkForTesting([]() { return -1; });
  EXPECT_EQ(Build(db, 3, base), kavroa::kWorkerFailed);
  kavroa::SetForkForTesting(nullptr);

  // A stopped load and an out-of-order file leave the index as it was.
  Ctx ctx(db.app());
  ctx->mode = 3;
  bulk_test::WriteFile(base + ".lk1", "1 1 1 1 B\r\n1 1 1 1 A\r\n");
  EXPECT_EQ(kavroa::KavroLnk_Load(ctx.get(), db.space(), base), kavroa::kLoadFailed);
  EXPECT_TRUE(ctx.Said("sorting error term=A"));
  bulk_test::WriteFile(base + ".lk1", "1 1 1 1 A\r\n");
  app::StopProcess = 1;
  EXPECT_EQ(kavroa::KavroLnk_Load(ctx.get(), db.space(), base), kavroa::kLoadFailed);
  app::StopProcess = 0;
  EXPECT_TRUE(IndexBytes(db) == before);
  EXPECT_EQ(kavro_32::KavroIsDBLocked(db.space()), kOk);
  // A build whose sorted file is gone when it loads: the load ends the
  // build and releases the lock its extraction took.
  Ctx build(db.app());
  build->mode = 0;
  ASSERT_EQ(kavroa::KavroRecTerms(build.get(), db.space(), 0, base, false), kOk);
  ASSERT_EQ(kavro_32::KavroIsDBLocked(db.space()), kDbLocked);
  EXPECT_EQ(kavroa::KavroLnk_Load(build.get(), db.space(), dir_.file("gone")), kInvertedFileError);
  EXPECT_EQ(kavro_32::KavroIsDBLocked(db.space()), kOk);
  EXPECT_TRUE(IndexBytes(db) == before);

  // A database locked by someone else is refused without a link file.
  ASSERT_EQ(kavro_32::KavroLockDBTime(db.space(), 5), kOk);
  EXPECT_EQ(Build(db, 1, dir_.file("locked")), kDbLocked);
  EXPECT_FALSE(Exists(dir_.file("locked.ln1")));
  EXPECT_EQ(kavroa::KavroLnk_Load(ctx.get(), db.space(), base), kInvertedFileError);
  std::string error;
  EXPECT_EQ(kavroa::KavroLnk_Creat(ctx.get(), db.space(), dir_.file("x.lk1"), false, 0, 0, error), kDbLocked);
  EXPECT_EQ(error, "Database locked");
  kavro_32::KavroUnLockDBTime(db.space(), 5);
  EXPECT_TRUE(IndexBytes(db) == before);
}

TEST_F(BuildTest, KilledLoadLeavesTheOldOrTheNewIndex) {
  IndexDb db(dir_.path(), "k", kFst);
  Fill(db, 1500, false);
  ASSERT_EQ(Build(db, 1, dir_.file("k")), kOk);
  const std::string newer = Dump(db, dir_.file("new.dump"));
  // Make the live index differ: drop the terms of half the records.
  std::string older;
  {
    std::string text = newer, keep;
    size_t pos = 0;
    while (pos < text.size()) {
      const size_t end = text.find('\n', pos) + 1;
      const std::string line = text.substr(pos, end - pos);
      if (std::stoi(line) % 2 == 0) keep += line;
      pos = end;
    }
    bulk_test::WriteFile(dir_.file("old.lk1"), keep);
    Ctx ctx(db.app());
    ctx->mode = 3;
    ASSERT_EQ(kavroa::KavroLnk_Load(ctx.get(), db.space(), dir_.file("old.lk1")), kOk);
    older = Dump(db, dir_.file("old.dump"));
  }
  std::mt19937 gen(3);
  std::uniform_int_distribution<int> wait(0, 4000);
  for (int round = 0; round < 20; ++round) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      Ctx ctx(db.app());
      ctx->mode = 3;
      ::_exit(kavroa::KavroLnk_Load(ctx.get(), db.space(), dir_.file("new.dump")) == kOk ? 0 : 1);
    }
    ::usleep(static_cast<useconds_t>(wait(gen)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    kavro_32::KavroUnLockDBTime(db.space(), 5);  // the killed load's lock word stays behind
    recif_test::SpacePtr fresh = db.Open();
    const std::string now = Dump(db, dir_.file("now.dump"), fresh.get());
    EXPECT_TRUE(now == older || now == newer) << "round " << round;
  }
}

// Damage done to a staged posting file between the load and its read-back:
// its last posting (that of the last term of the file) zeroed, or its MFN
// raised by one, which keeps the list in order and readable.
std::string g_damagedFile;
bool g_zeroed = false;
void DamageLastPosting(const std::string& staged) {
  const int fd = ::open((staged + g_damagedFile).c_str(), O_RDWR);
  ASSERT_GE(fd, 0) << staged << g_damagedFile;
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  const off_t at = st.st_size - 16;
  uint32_t word[4] = {};
  ASSERT_EQ(::pread(fd, word, sizeof word, at), 16);
  if (g_zeroed) std::memset(word, 0, sizeof word);
  else word[0] = htonl(ntohl(word[0]) + 1);
  ASSERT_EQ(::pwrite(fd, word, sizeof word, at), 16);
  ::close(fd);
}
std::vector<std::string> g_warnings;
void CaptureWarning(const char* text) { g_warnings.emplace_back(text); }

// A load is read back through the engine before it is switched in: lists
// that do not read back as they were loaded (a posting the reader takes for
// damage, or one that reads as another) fail it as a file not written
// (-400, the run's warning on the staged posting file), and the index it
// would have replaced stays, unlocked, with nothing staged left behind.
TEST_F(BuildTest, ALoadWhoseListsDoNotReadBackKeepsTheIndexItWouldReplace) {
  IndexDb db(dir_.path(), "rb", kFst);
  Fill(db, 200, true);
  const std::string before = IndexBytes(db);
  db.app()->services.hostWarning = CaptureWarning;
  const std::string whole = "1 1 1 1 ALPHA\r\n2 1 1 1 ALPHA\r\n3 200 1 1 OMEGA\r\n4 200 1 1 OMEGA\r\n";
  std::string parted;  // 1000000 bytes and more: loaded in ten parts
  for (int i = 0; i < 60000; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%d 1 1 1 T%06d\r\n", i % 900 + 1, i);
    parted += line;
  }
  ASSERT_GE(parted.size(), 1000000u);
  db.app()->mainIni = utils::IniFile::Parse({"[MAIN]", "CREATE_OLD_INVERTION_FILES=0"}, dir_.path(), "");
  struct Case {
    std::string link;
    const char* file;  // the staged file damaged; none for a link file the reader cannot take back
    bool zeroed;
    int workers;
    const char* said;
  } cases[] = {
      {whole, ".ifp", true, 1, "index not read back as loaded: Key=OMEGA, 1 of 2 postings read (code -401)"},
      {whole, ".ifp", false, 1, "index not read back as loaded: the postings read differ from those loaded"},
      {parted, ".ifp_3", true, 1, "index not read back as loaded: Key=T"},
      {parted, ".ifp_3", false, 4, "index not read back as loaded: the postings read differ from those loaded"},
      {whole + "0 0 0 0 ZERO\r\n", nullptr, false, 1, "index not read back as loaded: Key=ZERO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    bulk_test::WriteFile(dir_.file("rb.lk1"), c.link);
    g_damagedFile = c.file ? c.file : "";
    g_zeroed = c.zeroed;
    kavroa::SetLoadedHookForTesting(c.file ? DamageLastPosting : nullptr);
    g_warnings.clear();
    db.app()->warned.clear();
    Ctx ctx(db.app());
    ctx->mode = 3;
    ctx->processCount = c.workers;
    EXPECT_EQ(kavroa::KavroLnk_Load(ctx.get(), db.space(), dir_.file("rb.lk1")), kFileError);
    kavroa::SetLoadedHookForTesting(nullptr);
    EXPECT_TRUE(ctx.Said(c.said));
    EXPECT_EQ(g_warnings, std::vector<std::string>{"Write failed: " + db.path() + ".kavro-load.ifp (" +
                                                   std::strerror(EIO) + ")"});
    EXPECT_TRUE(IndexBytes(db) == before);
    EXPECT_FALSE(Exists(db.path() + ".inv"));
    EXPECT_FALSE(Exists(db.path() + ".kavro-load.ifp"));
    EXPECT_FALSE(Exists(db.path() + ".kavro-load.ifp_3"));
    EXPECT_EQ(kavro_32::KavroIsDBLocked(db.space()), kOk);
  }
  // Sound, each loads and switches in: an empty index too, and one whose
  // terms end in blanks and control bytes, which the check, opening the
  // files afresh after every list (or every 64 KiB of lists) here, does not
  // look up.
  const std::string blanks = "1 1 1 1 AB\r\n1 1 1 1 AB \r\n2 1 1 1 AB \r\n1 1 1 1 AB \x01\r\n1 1 1 1 AC\r\n";
  const std::pair<std::string, int> sound[] = {{parted, 1 << 16}, {std::string(), 1}, {whole, 1}, {blanks, 1}};
  for (const auto& [link, stretch] : sound) {
    kavroa::SetReadBackStretchForTesting(stretch);
    bulk_test::WriteFile(dir_.file("rb.lk1"), link);
    Ctx ctx(db.app());
    ctx->mode = 3;
    ASSERT_EQ(kavroa::KavroLnk_Load(ctx.get(), db.space(), dir_.file("rb.lk1")), kOk) << link.substr(0, 100);
    EXPECT_TRUE(Dump(db, dir_.file("rb.dump")) == link) << link.substr(0, 100);
    EXPECT_TRUE(ctx.Said("read back: "));
  }
  db.app()->services.hostWarning = nullptr;
}

// The stop handler of the batch tools: SIGUSR1 asks every stage to stop.
void StopHandler(int) { app::StopProcess = 1; }

// Sends SIGUSR1 to this process after `micros`.
void SignalSoon(long micros) {
  timer_t timer;
  sigevent ev{};
  ev.sigev_notify = SIGEV_SIGNAL;
  ev.sigev_signo = SIGUSR1;
  ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &ev, &timer), 0);
  itimerspec when{};
  when.it_value.tv_sec = micros / 1000000;
  when.it_value.tv_nsec = (micros % 1000000) * 1000;
  ASSERT_EQ(timer_settime(timer, 0, &when, nullptr), 0);
}

TEST_F(BuildTest, SignalledStopDuringEachStage) {
  struct sigaction sa {}, old{};
  sa.sa_handler = StopHandler;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGUSR1, &sa, &old);
  IndexDb db(dir_.path(), "sig", kFst);
  Fill(db, 10000, false);
  const std::string before = IndexBytes(db);
  const std::string base = dir_.file("sig");
  Ctx ctx(db.app());
  ctx->processCount = 1;

  // Extraction: stopped, unlocked, no link file.
  ctx->mode = 1;
  SignalSoon(2000);
  EXPECT_EQ(kavroa::KavroRecTerms(ctx.get(), db.space(), 0, base), kavroa::kExtractFailed);
  EXPECT_FALSE(Exists(base + ".ln1"));
  EXPECT_EQ(kavro_32::KavroIsDBLocked(db.space()), kOk);
  app::StopProcess = 0;

  // Sort and load of a complete link file.
  ASSERT_EQ(kavroa::KavroRecTerms(ctx.get(), db.space(), 0, base), kOk);
  std::string big;
  const std::string lines = ReadFile(base + ".ln1");
  for (int i = 0; i < 20; ++i) big += lines;
  bulk_test::WriteFile(base + ".ln1", big);
  kavroa::SetSortMemoryLimitForTesting(1 << 20);
  SignalSoon(1000);
  EXPECT_EQ(kavroa::KavroLnkSort(ctx.get(), base), kavroa::kStageStopped);
  EXPECT_FALSE(Exists(base + ".lk1"));
  app::StopProcess = 0;
  kavroa::SetSortMemoryLimitForTesting(0);
  ASSERT_EQ(kavroa::KavroLnkSort(ctx.get(), base), kOk);

  ctx->mode = 3;
  SignalSoon(1000);
  EXPECT_EQ(kavroa::KavroLnk_Load(ctx.get(), db.space(), base), kavroa::kLoadFailed);
  app::StopProcess = 0;
  EXPECT_TRUE(IndexBytes(db) == before);
  EXPECT_EQ(kavro_32::KavroIsDBLocked(db.space()), kOk);
  sigaction(SIGUSR1, &old, nullptr);
}

TEST_F(BuildTest, DumpShiftsOrdinaryAndCompanion) {
  IndexDb db(dir_.path(), "shift", {});
  Ctx ctx(db.app());
  bulk_test::WriteFile(dir_.file("o.lk1"), "1 1 1 1 =A=1=x\r\n5 200 1 3 K=x\r\n");
  ctx->mode = 3;
  ASSERT_EQ(kavroa::KavroLnk_Load(ctx.get(), db.space(), dir_.file("o.lk1")), kOk);
  struct Case {
    int s1, s2;
    bool cells;
    const char* dump;
  } ordinary[] = {
      {100, 0, false, "105 200 1 3 K=x\r\n"},
      {0, 7, false, "5 200 1 3 K=x\r\n"},
      {-4, 0, true, "1 1 1 1 =A=1=x\r\n5 200 1 3 K=x\r\n"},
  };
  std::string error;
  for (const Case& c : ordinary) {
    ASSERT_EQ(kavroa::KavroLnk_Creat(ctx.get(), db.space(), dir_.file("d.lk1"), c.cells, c.s1, c.s2, error), kOk);
    EXPECT_EQ(ReadFile(dir_.file("d.lk1")), c.dump) << c.s1 << "/" << c.s2;
  }
  // A full-text companion keeps eight words: its record and page words move.
  bulk_test::WriteFile(dir_.file("c.lk1"), "5 6 7 8 9 10 11 12 WORD\r\n");
  ASSERT_EQ(kavroa::LoadLinkFile(ctx.get(), dir_.file("c.lk1"), db.path(), true), kOk);
  recif_test::SpacePtr companion = db.Open();
  companion->isPlus = true;
  companion->isFtCompanion = true;
  const Case companionCases[] = {
      {100, 7, false, "12 13 107 8 9 10 11 12 WORD\r\n"},
      {100, 0, false, "5 6 7 8 9 10 11 12 WORD\r\n"},
  };
  for (const Case& c : companionCases) {
    ASSERT_EQ(kavroa::KavroLnk_Creat(ctx.get(), companion.get(), dir_.file("d.lk1"), false, c.s1, c.s2, error), kOk);
    EXPECT_EQ(ReadFile(dir_.file("d.lk1")), c.dump) << c.s1 << "/" << c.s2;
  }
  // A stop ends the dump with its own code and the lock released.
  app::StopProcess = 1;
  EXPECT_EQ(kavroa::KavroLnk_Creat(ctx.get(), db.space(), dir_.file("d.lk1"), false, 0, 0, error),
            kavroa::kStageStopped);
  app::StopProcess = 0;
  EXPECT_EQ(kavro_32::KavroIsDBLocked(db.space()), kOk);
  // An output that cannot be made.
  EXPECT_EQ(kavroa::KavroLnk_Creat(ctx.get(), db.space(), dir_.file("no/such/dir.lk1"), false, 0, 0, error),
            kInvertedFileError);
  EXPECT_EQ(error, "File not open: " + dir_.file("no/such/dir.lk1"));
  EXPECT_EQ(kavro_32::KavroIsDBLocked(db.space()), kOk);
}

// A dump that meets a leaf it cannot read fails: cut there, it would load
// as an index without the terms after it.
TEST_F(BuildTest, ADumpThatMeetsADamagedLeafFails) {
  IndexDb db(dir_.path(), "cut", {"1 0 v1"});
  for (int i = 0; i < 400; ++i) db.Add({{1, "TERM" + std::to_string(1000 + i)}});
  // Leaf 2 loses the second half of its bytes, its keys.
  const int fd = ::open((db.path() + ".l01").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string zeros(1024, '\0');
  ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), 2048 + 1024), 1024);
  ::close(fd);
  recif_test::SpacePtr sp = db.Open();
  kavro_32::inv::Invalidate(sp->trm->ifpFile);
  Ctx ctx(db.app());
  std::string error;
  EXPECT_EQ(kavroa::KavroLnk_Creat(ctx.get(), sp.get(), dir_.file("cut.lk1"), false, 0, 0, error), kInvertedFileError);
  EXPECT_EQ(error, "Inverted file error (Kavronxtterm): " + dir_.file("cut.lk1"));
}

TEST_F(BuildTest, PlusDatabaseWritesEightWordsAndFullTextLines) {
  // A plus database: the type word of the control record, a full-text line.
  const std::string path = dir_.file("plus");
  ASSERT_EQ(kavro_32::KavroinitNewDB(path.c_str()), 1);
  ::mkdir((path + "--text").c_str(), 0700);
  ASSERT_EQ(kavro_32::KavroinitNewDB((path + "--text/text").c_str()), 1);
  for (const std::string& mst : {path + ".mst", path + "--text/text.mst"}) {
    const uint32_t word = htonl(static_cast<uint32_t>(kavro_01::kDbTypePlus));
    const int fd = ::open(mst.c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, &word, 4, 24), 4);
    ::close(fd);
  }
  recif_test::WriteText(path + ".fst", "1 4 v200\r\n5 5 '/T=/',v300\r\n");
  recif_test::WriteText(path + ".stw", "");
  recif_test::AppPtr app(app::kavro_app_init());
  fmt_64::kavro_uatab_init(app.get(), "", "", "", "", "");
  recif::InstallIndexServices(app.get());
  recif_test::SpacePtr sp(kavro_32::Kavroinit(app.get()));
  ASSERT_EQ(kavro_32::Kavroinitterm(sp.get(), path.c_str()), 0);
  ASSERT_EQ(kavro_32::Kavroinitmst(sp.get(), path.c_str(), 5), 0);
  kavro_32::KavroInitInvContext(sp.get(), path.c_str(), path.c_str(), nullptr, nullptr, false);
  ASSERT_TRUE(sp->isPlus);
  for (const char* text : {"alpha beta", "gamma"}) {
    kavro_32::Kavronewrec(sp.get(), 0);
    kavro_32::Kavrofldadd(sp.get(), 0, 200, 0, text, static_cast<int>(std::strlen(text)));
    kavro_32::Kavrofldadd(sp.get(), 0, 300, 0, "full text words", 15);
    int w = 0, i = 0;
    ASSERT_EQ(kavro_32::KavroRecUpdateTime(sp.get(), 0, false, false, 5, w, i), 0);
    kavro_32::KavroSetFullTextActualizedBitTime(sp.get(), kavro_32::Kavromfn(sp.get(), 0), false, 5);
  }
  for (int workers : {1, 2}) {
    Ctx ctx(app.get());
    ctx->mode = 1;
    ctx->fullText = true;
    ctx->processCount = workers;
    const std::string base = dir_.file("plus" + std::to_string(workers));
    ASSERT_EQ(kavroa::Multi_KavroRecTerms(ctx.get(), sp.get(), path, base), kOk);
    const std::string lines = ReadFile(base + ".ln1");
    EXPECT_NE(lines.find("1 1 1 1 0 0 0 0 ALPHA\r\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("2 1 1 1 0 0 0 0 GAMMA\r\n"), std::string::npos) << lines;
    const std::string ft = ReadFile(base + "--text.ln1");
    EXPECT_NE(ft.find(" T=FULL\r\n"), std::string::npos) << ft;
    EXPECT_EQ(std::count(ft.begin(), ft.end(), '\n'), 6) << ft;  // three words of two records
    for (int mfn : {1, 2}) EXPECT_EQ(kavro_32::KavroIsRealyNotActualizedFT(sp.get(), mfn), 0) << mfn;
    for (int mfn : {1, 2}) kavro_32::KavroSetFullTextActualizedBitTime(sp.get(), mfn, false, 5);
  }
  // A stopped extraction leaves the full-text marks alone.
  Ctx ctx(app.get());
  ctx->mode = 1;
  ctx->fullText = true;
  ctx->processCount = 1;
  app::StopProcess = 1;
  EXPECT_EQ(kavroa::KavroRecTerms(ctx.get(), sp.get(), 0, dir_.file("stopped")), kavroa::kExtractFailed);
  app::StopProcess = 0;
  for (int mfn : {1, 2}) EXPECT_EQ(kavro_32::KavroIsRealyNotActualizedFT(sp.get(), mfn), 1) << mfn;
  EXPECT_FALSE(Exists(dir_.file("stopped--text.ln1")));
}

TEST_F(BuildTest, MessagesGoToTheProtocolNotToStandardError) {
  IndexDb db(dir_.path(), "p", kFst);
  Fill(db, 50, false);
  fflush(stderr);
  const int saved = ::dup(2);
  const std::string errPath = dir_.file("stderr.txt");
  const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(errFd, 2);
  Ctx ctx(db.app());
  ctx->mode = 0;
  ctx->processCount = 2;
  const std::string base = dir_.file("p");
  int rc = kavroa::Multi_KavroRecTerms(ctx.get(), db.space(), db.path(), base);
  bulk_test::WriteFile(base + ".ln1", ReadFile(base + ".ln1") + "bad line\r\n");
  if (rc == kOk) rc = kavroa::KavroLnkSort(ctx.get(), base);
  if (rc == kOk) rc = kavroa::KavroLnk_Load(ctx.get(), db.space(), base);
  fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(errFd);
  EXPECT_EQ(rc, kOk);
  EXPECT_EQ(ReadFile(errPath), "");
  EXPECT_TRUE(ctx.Said("extraction: 50 records"));
  EXPECT_TRUE(ctx.Said("1 lines dropped"));
  EXPECT_TRUE(ctx.Said("load: "));
}

}  // namespace
