// Backup files and restores over small databases made here.

#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IniFile.h"
#include "Lists.h"
#include "ProcessSync.h"
#include "locks.h"
#include "run_settings.h"
#include "maint_runs.h"
#include "maint_fixture.h"
#include "record_index.h"

namespace {

using maint::Fields;
using maint::ReadFile;
using maint::ShelfFields;

// Reads a 32-bit big-endian number; bytes 00 00 00 3D give 61. The copy through memcpy allows
// offsets that are not multiples of four, which occur once record texts of odd length lie in
// between. The caller must make sure that four bytes exist at the offset.
int32_t Word(const std::string& bytes, size_t offset) {
  uint32_t w = 0;
  std::memcpy(&w, bytes.data() + offset, 4);
  return static_cast<int32_t>(ntohl(w));
}

// Gives each test a fresh database "books", open in sp_. Tests that fork or replace files under
// the database close sp_ first and open it again afterwards.
class BackupTest : public maint::MaintTest {
 protected:
  void SetUp() override {
    MaintTest::SetUp();
    recif::InstallIndexServices(ctx_.get());
    MakeMaintCtx();
    path_ = Create("books");
    sp_ = Open(path_);
  }
  kavro_01::TKavroSpace* sp() { return sp_.get(); }
  kavroa::KavroaCtx* mctx() { return mctx_.get(); }
  // Replaces the whole main ini, so no other setting survives the call. Existing files stay as
  // they are: the number takes effect at the next restore. It is passed as text, as an ini file
  // would hold it.
  void SetFragments(const std::string& n) {
    ctx_->mainIni = utils::IniFile::Parse({"[MAIN]", "MST_NUM_FRAGMENTS=" + n}, dir_.path(), "");
  }
  // Every file of the master file, by name, with its bytes.
  std::vector<std::pair<std::string, std::string>> MasterFiles() {
    std::vector<std::pair<std::string, std::string>> out;
    // Restores here make at most 32 parts, numbered 0 to 31; looking at one number more would also
    // show a part too many. The fixed order of parts and extensions lets two snapshots be compared
    // with ==.
    for (int j = 0; j < 33; ++j)
      for (const char* ext : {".mst", ".xrf"}) {
        const std::string p = kavro_32::mstfile::PartFile(path_.c_str(), ext, j);
        if (::access(p.c_str(), F_OK) == 0) out.emplace_back(p, ReadFile(p));
      }
    return out;
  }
  // MFNs go on from what the database holds, but the text starts again at "record 1" on each call.
  // Text and MFN therefore agree only for the first call on an empty database.
  void AddNumbered(int n) {
    for (int i = 1; i <= n; ++i) AddRecord(sp(), {{100, "record " + std::to_string(i)}, {200, "Запись"}});
  }

  std::string path_;
  maint::SpacePtr sp_;
};

TEST_F(BackupTest, EmptyDatabaseGivesTheControlRecordOnly) {
  const std::string bkp = dir_.file("empty.bkp");
  ASSERT_EQ(kavroa::KavroCreateBKP(mctx(), sp(), bkp.c_str()), 0);
  const std::string b = ReadFile(bkp);
  ASSERT_EQ(b.size(), 36u);
  EXPECT_EQ(Word(b, 0), 0);
  EXPECT_EQ(Word(b, 4), 1);
  // The remaining words of the control record; word 4 is the next MFN, 1 while there are no
  // records, and word 24 the database type.
  for (size_t w : {8, 12, 16, 20, 28, 32}) EXPECT_EQ(Word(b, w), 0) << w;
  EXPECT_EQ(Word(b, 24), kavro_01::kDbTypeOrdinary);
  EXPECT_EQ(kavro_32::KavroIsDBLocked(sp()), 0);
}

TEST_F(BackupTest, OneRecordBackupBytes) {
  AddRecord(sp(), {{100, "abc"}});
  kavro_32::KavroRecord(sp(), 0, 1);
  kavro_32::Kavrofldadd(sp(), 0, 200, 0, "de", 2);
  ASSERT_EQ(kavro_32::KavroRecUpdate0(sp(), 0, false, true), 0);  // version 2
  const std::string bkp = dir_.file("one.bkp");
  ASSERT_EQ(kavroa::KavroCreateBKP(mctx(), sp(), bkp.c_str()), 0);
  const std::string b = ReadFile(bkp);
  // Control record 36, leader 32, two directory entries of 12 bytes, then "abc" and "de".
  ASSERT_EQ(b.size(), 36u + 32 + 24 + 5);
  EXPECT_EQ(Word(b, 4), 2);
  // The second word is the record's length, 32 + 24 + 5 = 61, and the fifth is where its text
  // begins, 32 + 24 = 56. The last is the status.
  const int32_t leader[] = {1, 61, 0, 0, 56, 2, 1, 0x20};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Word(b, 36 + 4 * i), leader[i]) << i;
  // Tag, offset in the text and length for each field: 200 starts at 3, right after the three
  // bytes of "abc". The text itself begins at 36 + 56 = 92 in the file.
  const int32_t dir[] = {100, 0, 3, 200, 3, 2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Word(b, 68 + 4 * i), dir[i]) << i;
  EXPECT_EQ(b.substr(92), "abcde");
}

// Brings the records into different states before the backup: 2 has a second version, 3 is deleted
// physically, 4 is marked deleted, 1 and 5 are untouched. The backup leaves 3 out and keeps 4 with
// its deleted status; after the restore neither can be read.
TEST_F(BackupTest, DeletedRecordsAndRestoreAsFirstVersions) {
  AddNumbered(5);
  kavro_32::KavroRecord(sp(), 0, 2);
  kavro_32::Kavrofldadd(sp(), 0, 300, 0, "v2", 2);
  ASSERT_EQ(kavro_32::KavroRecUpdate0(sp(), 0, false, true), 0);
  ASSERT_EQ(kavro_32::KavroRecPhysDelTime(sp(), 3, 1), 0);
  kavro_32::KavroRecord(sp(), 0, 4);
  kavro_32::Kavrorecdel(sp(), 0);
  ASSERT_EQ(kavro_32::KavroRecUpdate0(sp(), 0, false, true), 0);
  // Six slots, so that the MFN is the index; 0, 3 and 4 stay empty.
  std::vector<Fields> before(6);
  for (int m : {1, 2, 5}) {
    kavro_32::KavroRecord(sp(), 0, m);
    before[m] = ShelfFields(sp(), 0);
  }

  const std::string bkp = dir_.file("five.bkp");
  ASSERT_EQ(kavroa::KavroCreateBKP(mctx(), sp(), bkp.c_str()), 0);
  const std::string b = ReadFile(bkp);
  EXPECT_EQ(Word(b, 4), 6);
  std::vector<std::pair<int, int>> held;  // MFN, status
  // Records follow one another without gaps, so the length word of one leads to the next. The
  // first starts behind the 36-byte control record.
  for (size_t pos = 36; pos < b.size(); pos += static_cast<size_t>(Word(b, pos + 4)))
    held.emplace_back(Word(b, pos), Word(b, pos + 28));
  EXPECT_EQ(held, (std::vector<std::pair<int, int>>{{1, 0x20}, {2, 0x20}, {4, 0x21}, {5, 0x20}}));

  ASSERT_EQ(kavroa::KavroRestoreBKP(mctx(), sp(), bkp.c_str()), 0);
  EXPECT_EQ(kavro_32::KavroIsDBLocked(sp()), 0);
  // The value is the next free MFN, one above the last record, which is why five records give 6.
  EXPECT_EQ(kavro_32::Kavromaxmfn(sp()), 6);
  for (int m : {1, 2, 5}) {
    ASSERT_EQ(kavro_32::KavroRecord(sp(), 0, m), 0) << m;
    EXPECT_EQ(ShelfFields(sp(), 0), before[m]) << m;
    EXPECT_EQ(kavro_32::Kavroversion(sp(), 0), 1) << m;
    EXPECT_EQ(kavro_32::Kavrorecstatus(sp(), 0, 1), 0) << m;
  }
  for (int m : {3, 4}) EXPECT_EQ(kavro_32::KavroRecord(sp(), 0, m), -605) << m;
  // The .xrf file has 12 bytes per MFN, starting with MFN 1: a position in the first word, flags
  // in the third. MFN 3 is at 2 * 12 = 24 and MFN 4 at 36. MFN 3 has position 0, as the backup
  // held no record for it.
  const std::string xrf = ReadFile(path_ + ".xrf");
  EXPECT_EQ(Word(xrf, 2 * 12), 0);
  EXPECT_EQ(Word(xrf, 2 * 12 + 8), 2);
  EXPECT_EQ(Word(xrf, 3 * 12 + 8), 2);
  // The restored database takes new records after the old ones.
  EXPECT_EQ(AddRecord(sp(), {{1, "new"}}), 6);
}

// The number of fragments comes from the ini at restore time, not from the backup, so one backup
// file serves for 4, 32 and 1 parts in turn.
TEST_F(BackupTest, RestoreIntoFragments) {
  AddNumbered(1000);
  ASSERT_EQ(kavro_32::KavroRecPhysDelTime(sp(), 250, 1), 0);
  const std::string bkp = dir_.file("big.bkp");
  ASSERT_EQ(kavroa::KavroCreateBKP(mctx(), sp(), bkp.c_str()), 0);

  SetFragments("4");
  ASSERT_EQ(kavroa::KavroRestoreBKP(mctx(), sp(), bkp.c_str()), 0);
  // Next local MFN of each fragment. 1000 records over 4 parts give (1001 - 1) / 4 - 1 = 249 for
  // the first three, 747 together; the last takes the other 253. Each value is one above its
  // count.
  const int32_t nexts[] = {250, 250, 250, 254};
  for (int j = 0; j < 4; ++j) {
    const std::string c = ReadFile(kavro_32::mstfile::PartFile(path_.c_str(), ".mst", j));
    EXPECT_EQ(Word(c, 4), nexts[j]) << j;
    EXPECT_EQ(Word(c, 20), 4) << j;
    EXPECT_EQ(Word(c, 28), 249) << j;
    // One 12-byte entry per local record: 249 * 12 = 2988 bytes, and 253 * 12 = 3036 in the last
    // part.
    EXPECT_EQ(ReadFile(kavro_32::mstfile::PartFile(path_.c_str(), ".xrf", j)).size(),
              static_cast<size_t>(nexts[j] - 1) * 12)
        << j;
  }
  // MFN 250 (deleted) was local 1 of the second fragment; 251 is local 2.
  const std::string xrf1 = ReadFile(path_ + ".xrf1");
  EXPECT_EQ(Word(xrf1, 8), 2);
  // The second entry's position leads to a record in .mst1 whose own MFN word is 2: inside a
  // fragment, records carry local numbers, not those of the database.
  EXPECT_EQ(Word(ReadFile(path_ + ".mst1"), static_cast<size_t>(Word(xrf1, 12))), 2);
  EXPECT_EQ(kavro_32::Kavromaxmfn(sp()), 1001);
  // The records on both sides of the fragment borders: the parts hold 1-249, 250-498, 499-747 and
  // 748-1000. 251 stands in for the deleted 250.
  for (int m : {1, 249, 251, 498, 499, 747, 748, 1000}) {
    ASSERT_EQ(kavro_32::KavroRecord(sp(), 0, m), 0) << m;
    EXPECT_EQ(ShelfFields(sp(), 0), (Fields{{100, "record " + std::to_string(m)}, {200, "Запись"}})) << m;
  }
  EXPECT_EQ(kavro_32::KavroRecord(sp(), 0, 250), -605);

  // 40 counts as 32; back to one file removes the fragments.
  SetFragments("40");
  ASSERT_EQ(kavroa::KavroRestoreBKP(mctx(), sp(), bkp.c_str()), 0);
  EXPECT_EQ(Word(ReadFile(path_ + ".mst"), 20), 32);
  EXPECT_EQ(Word(ReadFile(path_ + ".mst"), 28), 30);  // (1001 - 1) / 32 - 1
  EXPECT_EQ(::access((path_ + ".mst31").c_str(), F_OK), 0);
  SetFragments("0");
  ASSERT_EQ(kavroa::KavroRestoreBKP(mctx(), sp(), bkp.c_str()), 0);
  EXPECT_NE(::access((path_ + ".mst1").c_str(), F_OK), 0);
  ASSERT_EQ(kavro_32::KavroRecord(sp(), 0, 1000), 0);
}

TEST_F(BackupTest, BadBackupsChangeNothing) {
  AddNumbered(3);
  const std::string bkp = dir_.file("good.bkp");
  ASSERT_EQ(kavroa::KavroCreateBKP(mctx(), sp(), bkp.c_str()), 0);
  const std::string good = ReadFile(bkp);
  // The database now differs from the backup, so a restore that went through by mistake would show
  // up in the file comparison.
  AddNumbered(2);
  const auto files = MasterFiles();

  auto variant = [&](const std::string& name, const std::string& bytes) {
    const std::string p = dir_.file(name);
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // a restore reads them.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  };
  std::string badStatus = good;
  // The last byte of the first record's status word, which takes bytes 28 to 31 of the leader.
  badStatus[36 + 31] = 0x7;
  std::string badOrder = good;
  badOrder[36 + 3] = 9;  // MFN 9 >= next MFN 4
  struct Case {
    std::string path;
    int result;
  };
  // The cuts fall in different places: in the text of the last record, in the control record (20
  // of 36 bytes) and in the first leader (20 of 32). The "tail" case has two bytes too many after
  // a complete backup.
  const Case cases[] = {
      {dir_.file("missing.bkp"), kavroa::kBackupNotOpened},
      {variant("short.bkp", good.substr(0, good.size() - 3)), -141},
      {variant("head.bkp", good.substr(0, 20)), -141},
      {variant("leader.bkp", good.substr(0, 36 + 20)), -141},
      {variant("status.bkp", badStatus), -141},
      {variant("order.bkp", badOrder), -141},
      {variant("tail.bkp", good + "xx"), -141},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kavroa::KavroRestoreBKP(mctx(), sp(), c.path.c_str()), c.result) << c.path;
    EXPECT_EQ(MasterFiles(), files) << c.path;
    EXPECT_EQ(kavro_32::KavroIsDBLocked(sp()), 0) << c.path;
  }

  // A stop changes nothing in a restore, and leaves no backup behind.
  app::StopProcess = 1;
  // The backup is a good one, so the result can come only from the stop flag. The flag is global
  // and has to be cleared again, or later work in this process would stop as well.
  EXPECT_EQ(kavroa::KavroRestoreBKP(mctx(), sp(), bkp.c_str()), -999);
  EXPECT_EQ(kavroa::KavroCreateBKP(mctx(), sp(), dir_.file("stopped.bkp").c_str()), -999);
  app::StopProcess = 0;
  EXPECT_EQ(MasterFiles(), files);
  EXPECT_NE(::access(dir_.file("stopped.bkp").c_str(), F_OK), 0);

  // A locked database is refused by both.
  ASSERT_EQ(kavro_32::KavroLockDBTime(sp(), 1), 0);
  // A new snapshot, because taking the lock may itself change bytes in these files; the refused
  // calls are measured against the locked state.
  const auto locked = MasterFiles();
  EXPECT_EQ(kavroa::KavroRestoreBKP(mctx(), sp(), bkp.c_str()), -300);
  EXPECT_EQ(kavroa::KavroCreateBKP(mctx(), sp(), dir_.file("locked.bkp").c_str()), -300);
  EXPECT_EQ(MasterFiles(), locked);
  EXPECT_EQ(kavro_32::KavroUnLockDBTime(sp(), 1), 0);
}

TEST_F(BackupTest, UnreadableRecordsAreListed) {
  AddNumbered(3);
  kavro_32::KavroRecord(sp(), 0, 2);
  kavro_32::Kavrorecactualize(sp(), 0);
  // Damage the leader of record 2: its MFN word no longer matches.
  const std::string xrf = ReadFile(path_ + ".xrf");
  // MFN 2 has the second 12-byte entry, and its first word is the record's position in the .mst
  // file.
  const int32_t pos = Word(xrf, 12);
  {
    const int fd = ::open((path_ + ".mst").c_str(), O_WRONLY);
    const uint32_t bad = htonl(77);
    ASSERT_EQ(::pwrite(fd, &bad, 4, pos), 4);
    ::close(fd);
  }
  kavro_01::TIntList unreadable;
  const std::string bkp = dir_.file("partial.bkp");
  // An unreadable record does not end the backup: the call reports -141 and lists the MFN, while
  // the file still receives the others.
  EXPECT_EQ(kavroa::KavroCreateBKP(mctx(), sp(), bkp.c_str(), &unreadable), -141);
  ASSERT_EQ(unreadable.GetCount(), 1);
  EXPECT_EQ(unreadable.Get(0), 2);
  const std::string b = ReadFile(bkp);
  EXPECT_EQ(Word(b, 36), 1);
  // The length of record 1, at 36 + 4 = 40, leads to the next record in the file, which is 3:
  // nothing was written for 2.
  EXPECT_EQ(Word(b, 36 + Word(b, 40)), 3);
}

// A restore killed at a random moment leaves the old records or the
// restored ones, never a mix, as soon as the database is opened again.
TEST_F(BackupTest, KilledRestoreLeavesOldOrNew) {
  AddNumbered(300);
  const std::string bkp = dir_.file("kill.bkp");
  ASSERT_EQ(kavroa::KavroCreateBKP(mctx(), sp(), bkp.c_str()), 0);
  // The database changes after the backup: old and new differ in record 7.
  kavro_32::KavroRecord(sp(), 0, 7);
  // Gives the two states their marks. Before a restore, record 7 has field 900 and version 2;
  // after it, the field is gone and the version is 1.
  kavro_32::Kavrofldadd(sp(), 0, 900, 0, "after", 5);
  ASSERT_EQ(kavro_32::KavroRecUpdate0(sp(), 0, false, true), 0);
  SetFragments("3");
  std::mt19937 rng(9);
  int sawOld = 0;
  int sawNew = 0;
  long spanUs = 0;  // how long a whole restore takes in a child
  for (int round = 0; round < 24; ++round) {
    // Closed before the fork so that parent and child do not share an open space; each opens its
    // own.
    sp_.reset();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      maint::SpacePtr own = Open(path_);
      kavroa::KavroRestoreBKP(mctx(), own.get(), bkp.c_str());
      ::_exit(0);
    }
    maint::FinishOrKill(child, round, rng, spanUs);
    // Opening comes before the checks because it is what finishes a committed switch. That is why
    // no commit marker may be left right after it.
    sp_ = Open(path_);
    EXPECT_NE(::access((path_ + ".rstcommit").c_str(), F_OK), 0) << round;
    kavro_32::KavroUnLockDBTime(sp(), 1);  // a killed run leaves its lock word
    {
      std::ostringstream check;
      EXPECT_EQ(kavroa::KavroDiagMstXrf(mctx(), sp(), false, check, -1), 0) << round << check.str();
    }
    ASSERT_EQ(kavro_32::KavroRecord(sp(), 0, 7), 0) << round;
    const bool isNew = kavro_32::Kavronocc(sp(), 0, 900) == 0;
    (isNew ? sawNew : sawOld)++;
    for (int m = 1; m <= 300; ++m) {
      ASSERT_EQ(kavro_32::KavroRecord(sp(), 0, m), 0) << round << " " << m;
      // In the new state each record has version 1; in the old one each except 7. A mix, such as
      // record 7 still at version 2 after field 900 has gone, fails here.
      EXPECT_EQ(kavro_32::Kavroversion(sp(), 0) == 1, isNew || m != 7) << round << " " << m;
    }
    // After a round that kept the old state, record 7 still differs from the backup and needs no
    // preparation.
    if (!isNew) continue;
    // Back to the old state for the next round.
    kavro_32::KavroRecord(sp(), 0, 7);
    kavro_32::Kavrofldadd(sp(), 0, 900, 0, "after", 5);
    ASSERT_EQ(kavro_32::KavroRecUpdate0(sp(), 0, false, true), 0);
  }
  std::printf("killed restores: %d old, %d new\n", sawOld, sawNew);
  // Neither outcome is demanded by itself, since where the kill falls depends on the speed of the
  // machine.
  EXPECT_GT(sawOld + sawNew, 0);
}

// The states a killed restore can leave, made by hand: new files with a
// commit marker are switched in by the next opening (fragments added or
// removed); new files without one, or a marker that is not ours, leave the
// old files as they are, and the next restore clears the new files away.
TEST_F(BackupTest, OpeningCompletesACommittedSwitch) {
  AddNumbered(300);
  const std::string bkp = dir_.file("switch.bkp");
  ASSERT_EQ(kavroa::KavroCreateBKP(mctx(), sp(), bkp.c_str()), 0);
  const auto one = MasterFiles();
  SetFragments("3");
  ASSERT_EQ(kavroa::KavroRestoreBKP(mctx(), sp(), bkp.c_str()), 0);
  const auto three = MasterFiles();
  // Three parts, each with an .mst and an .xrf file.
  ASSERT_EQ(three.size(), 6u);
  sp_.reset();

  auto write = [](const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; };
  // Lays out `live` as the database and `fresh` as new files beside it.
  auto layOut = [&](const std::vector<std::pair<std::string, std::string>>& live,
                    const std::vector<std::pair<std::string, std::string>>& fresh, const std::string& marker) {
    // Both sets are removed first, so that parts of the previous case cannot pass for part of this
    // one.
    for (const auto& f : one) ::unlink(f.first.c_str());
    for (const auto& f : three) ::unlink(f.first.c_str());
    for (const auto& f : live) write(f.first, f.second);
    for (const auto& f : fresh) write(f.first + ".rst", f.second);
    // Without a marker text nothing is written or removed. The case with an empty marker therefore
    // has to come after cases whose marker was used up by the opening.
    if (!marker.empty()) write(path_ + ".rstcommit", marker);
  };
  // The marker holds the number of new parts and a line end. The first two cases switch in both
  // directions, so old parts must go as well as new ones appear; the others must leave the live
  // files alone.
  struct Case {
    const std::vector<std::pair<std::string, std::string>>& before;
    const std::vector<std::pair<std::string, std::string>>& after;
    std::string marker;
    bool switched;
  } cases[] = {
      {one, three, "3\n", true},
      {three, one, "1\n", true},
      {one, three, "", false},
      {one, three, "3", false},  // cut short: not written by us
      {one, three, "x\n", false},
  };
  for (const Case& c : cases) {
    layOut(c.before, c.after, c.marker);
    sp_ = Open(path_);
    // The opening above does the switching; here the live files must be byte for byte one set or
    // the other.
    EXPECT_EQ(MasterFiles(), c.switched ? c.after : c.before) << c.marker;
    if (c.switched) {
      EXPECT_NE(::access((path_ + ".rstcommit").c_str(), F_OK), 0) << c.marker;
    }
    ASSERT_EQ(kavro_32::KavroRecord(sp(), 0, 300), 0) << c.marker;
    sp_.reset();
  }
  // The next restore removes the new files that were never committed.
  ::unlink((path_ + ".rstcommit").c_str());
  sp_ = Open(path_);
  // Makes sure that there is something to clear away: the last case left its new files unswitched.
  ASSERT_EQ(::access((path_ + ".mst.rst").c_str(), F_OK), 0);
  ASSERT_EQ(kavroa::KavroRestoreBKP(mctx(), sp(), bkp.c_str()), 0);
  for (const auto& f : three) EXPECT_NE(::access((f.first + ".rst").c_str(), F_OK), 0) << f.first;
  EXPECT_EQ(MasterFiles(), three);
}

// Spaces opened while another process restores, again and again, see every
// fragment of one generation: record 1 (first fragment) and record 300
// (last) always come from the same backup.
TEST_F(BackupTest, OpeningNeverSeesAHalfSwitchedDatabase) {
  // Gives all 300 records of a database the same text, so that any one of them tells which backup
  // it came from.
  auto backupOf = [&](const std::string& name, const std::string& text) {
    const std::string p = Create(name);
    maint::SpacePtr s = Open(p);
    for (int i = 1; i <= 300; ++i) AddRecord(s.get(), {{100, text}});
    const std::string b = dir_.file(name + ".bkp");
    EXPECT_EQ(kavroa::KavroCreateBKP(mctx(), s.get(), b.c_str()), 0);
    return b;
  };
  const std::string a = backupOf("gen_a", "A");
  const std::string b = backupOf("gen_b", "B");
  SetFragments("3");
  ASSERT_EQ(kavroa::KavroRestoreBKP(mctx(), sp(), a.c_str()), 0);
  // The parent's space is closed before the fork; the child opens its own, and the parent opens a
  // new one in each turn of the loop below.
  sp_.reset();

  // The restorer waits half-way until this process has opened the database
  // once, so that openings fall among its restores however the machine
  // shares its time.
  testutil::Pipe looked;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    maint::SpacePtr own = Open(path_);
    int failed = 0;
    // The database starts as A and the child begins with B, so each restore changes the generation
    // and a half-finished switch would show.
    for (int i = 0; i < 100; ++i) {
      if (i == 50 && looked.Receive() == 0) ++failed;
      if (kavroa::KavroRestoreBKP(mctx(), own.get(), (i % 2 == 0 ? b : a).c_str()) != 0) ++failed;
    }
    ::_exit(failed == 0 ? 0 : 1);
  }
  int opened = 0;
  int mixed = 0;
  int status = 0;
  // waitpid gives 0 while the child is running, so the openings go on until the restores end, and
  // status is then filled in.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    maint::SpacePtr s(kavro_32::Kavroinit(ctx_.get()));
    ASSERT_EQ(kavro_32::Kavroinitmst(s.get(), path_.c_str(), 1), 0);
    ++opened;
    ASSERT_EQ(kavro_32::KavroRecord(s.get(), 0, 1), 0);
    const std::string first = ShelfFields(s.get(), 0).at(0).second;
    // Read through the same space as record 1. With three fragments the first two hold (301 - 1) /
    // 3 - 1 = 99 records each, so record 300 is in the third.
    ASSERT_EQ(kavro_32::KavroRecord(s.get(), 0, 300), 0);
    if (ShelfFields(s.get(), 0).at(0).second != first) ++mixed;
    // Sent once, after a complete opening and both reads. The child waits for it before its
    // restore number 50, so it cannot run through all its restores unobserved.
    if (opened == 1) looked.Send();
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GT(opened, 0);
  EXPECT_EQ(mixed, 0) << "of " << opened;
}

}  // namespace
