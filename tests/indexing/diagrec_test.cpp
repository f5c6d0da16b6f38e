// Record diagnostics: the leader and directory rules over crafted shelves,
// and whole runs over a small database.

#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app_context.h"
#include "locks.h"
#include "master_file.h"
#include "exchange.h"
#include "maint_runs.h"
#include "maint_fixture.h"
#include "testutil/TestDb.h"

namespace {

using kavro_01::TDirEntry;
using kavro_01::TShelf;
using maint::Fields;
using maint::ReadFile;
using maint::ShelfFields;

// One shelf as set up and as the check should leave it. Entries read number, position, length, so
// {2, 12, 5} claims five bytes at position 12.
struct ShelfCase {
  std::vector<TDirEntry> dir;
  int mfrl;
  bool bad;
  std::string messages;
  // Expected leader length after the check. One entry makes the base 32 + 12 = 44. With 11 data
  // bytes the end is 55, and both 55 and the even 56 pass, while 57 is brought back to 56.
  int correctedMfrl;
  std::vector<int> correctedPos;
};

TEST(DiagCheckShelfTest, LeaderAndDirectoryRules) {
  const ShelfCase cases[] = {
      {{{1, 0, 10}}, 54, false, "", 54, {0}},
      {{{1, 0, 10}}, 56, true, "Error in lider is corrected. ", 54, {0}},
      {{{1, 0, 11}}, 55, false, "", 55, {0}},
      {{{1, 0, 11}}, 56, false, "", 56, {0}},
      {{{1, 0, 11}}, 57, true, "Error in lider is corrected. ", 56, {0}},
      {{{1, 3, 10}}, 54, true, "Error in lider is corrected. ", 54, {0}},
      {{{1, 0, 10}, {2, 12, 5}}, 32 + 24 + 15 + 1, true, "Error in entry. Error in lider is corrected. ", 72, {0, 10}},
      {{}, 32, true, "Error in lider. ", 32, {}},
  };
  // Declared ahead of the per-case spaces, so it is closed after the last of them.
  std::unique_ptr<app::KavroAppContext, void (*)(app::KavroAppContext*)> ctx(app::kavro_app_init(),
                                                                          app::kavro_app_close);
  for (const ShelfCase& c : cases) {
    // A new space for each case, so corrections made in one cannot leak into the next.
    std::unique_ptr<kavro_01::TKavroSpace, void (*)(kavro_01::TKavroSpace*)> scratch(kavro_32::Kavroinit(ctx.get()),
                                                                                 kavro_32::Kavroclose);
    ASSERT_EQ(kavro_32::KavroInitSpaceDummy(scratch.get()), 0);
    TShelf& shelf = *kavro_32::KavroShelf(scratch.get(), 0);
    kavro_01::Tlider* l = shelf.leader();
    l->mfn = 1;
    l->nvf = static_cast<int>(c.dir.size());
    l->base = 32 + 12 * l->nvf;
    l->mfrl = c.mfrl;
    l->version = 1;
    // Only the leader and the directory are filled in; the verdict has to come from their numbers,
    // not from field data.
    for (size_t i = 0; i < c.dir.size(); ++i) shelf.dir()[i] = c.dir[i];
    std::string messages;
    EXPECT_EQ(kavroa::DiagCheckShelf(shelf, messages), c.bad) << c.mfrl;
    EXPECT_EQ(messages, c.messages) << c.mfrl;
    // Read through the pointer taken before the call: the check corrects the shelf in place. With
    // entries {1, 0, 10} and {2, 12, 5}, the second position becomes 10, where the first field
    // ends.
    EXPECT_EQ(l->mfrl, c.correctedMfrl) << c.mfrl;
    for (size_t i = 0; i < c.correctedPos.size(); ++i) EXPECT_EQ(shelf.dir()[i].pos, c.correctedPos[i]);
  }
}

// Four records, one per outcome: 1 is sound, 2 has a cut UTF-8 sequence, 3 holds a tab, and 4 is
// badly encoded but deleted. The tests rely on these MFNs.
class DiagRecTest : public maint::MaintTest {
 protected:
  void SetUp() override {
    MaintTest::SetUp();
    path_ = Create("books");
    sp_ = Open(path_);
    AddRecord(sp(), {{1, "sound"}, {2, "Запись"}});
    AddRecord(sp(), {{1, "bad\xC3"}, {2, "ok"}});
    AddRecord(sp(), {{1, "a\tb"}});
    AddRecord(sp(), {{1, "gone\xFF"}});
    // Deletion goes through the shelf: read record 4, mark it, write it back. The runs below then
    // pass over its bad byte without a message.
    kavro_32::KavroRecord(sp(), 0, 4);
    kavro_32::Kavrorecdel(sp(), 0);
    EXPECT_EQ(kavro_32::KavroRecUpdate0(sp(), 0, false, true), 0);
  }
  kavro_01::TKavroSpace* sp() { return sp_.get(); }

  std::string path_;
  maint::SpacePtr sp_;
};

TEST_F(DiagRecTest, ReportsRepairsAndExports) {
  kavroa::KavroDiagContext dc;
  dc.mfnFrom = 1;
  dc.mfnTo = 4;
  dc.checkCoding = true;
  dc.charRep = true;
  dc.recordsGood = true;
  dc.recordsExp = true;
  const std::string prot = dir_.file("prot.txt");
  const std::string good = dir_.file("good.txt");
  const std::string badf = dir_.file("bad.txt");
  // False means the run found something, even though record 3 was repaired on the way.
  EXPECT_FALSE(kavroa::KavroDiagRecords(sp(), dc, prot, good, badf));
  EXPECT_EQ(ReadFile(prot), "Record 2 Error in encoding. \r\nRecord 3 Unavailable char is corrected. \r\n");
  EXPECT_EQ(ReadFile(good), "#1: sound\r\n#2: Запись\r\n*****\r\n");
  // Record 2 is exported without its undecodable field 1. Record 3 goes to this file rather than
  // the good one, already with "?" for the tab.
  EXPECT_EQ(ReadFile(badf), "#0: 2\r\n#2: ok\r\n*****\r\n#0: 3\r\n#1: a?b\r\n*****\r\n");
  // Read again from the database, to show that the repair was stored and not just exported.
  ASSERT_EQ(kavro_32::KavroRecord(sp(), 0, 3), 0);
  EXPECT_EQ(ShelfFields(sp(), 0), (Fields{{1, "a?b"}}));
  EXPECT_EQ(kavro_32::Kavroversion(sp(), 0), 2);

  // The bad-records file reads back renumbered to its MFNs.
  std::ifstream in(badf, std::ios::binary);
  kavro_32::Kavronewrec(sp(), 1);
  ASSERT_EQ(kavroa::RecTextRead(sp(), 1, kavroa::EncodingOption::UTF8, true, false, in), kavroa::TextRead::kRecord);
  EXPECT_EQ(kavro_32::Kavromfn(sp(), 1), 2);
  EXPECT_EQ(ShelfFields(sp(), 1), (Fields{{2, "ok"}}));
}

TEST_F(DiagRecTest, DeletionsAndUnreadableRecordsReachTheProtocol) {
  // Record 1's leader no longer carries its MFN.
  const std::string xrfBefore = ReadFile(path_ + ".xrf");
  // An .xrf entry takes 12 bytes and starts with the record's position in network byte order, so
  // record 1's is at offset 0.
  uint32_t pos = 0;
  std::memcpy(&pos, xrfBefore.data(), 4);
  const int fd = ::open((path_ + ".mst").c_str(), O_WRONLY);
  const uint32_t bad = htonl(9);
  // The MFN is the first word of the record's leader, so writing at the record's position replaces
  // 1 with 9.
  ASSERT_EQ(::pwrite(fd, &bad, 4, ntohl(pos)), 4);
  ::close(fd);

  kavroa::KavroDiagContext dc;
  dc.mfnFrom = 1;
  dc.mfnTo = 4;
  dc.checkCoding = true;
  // Has the run delete the badly encoded record 2. Record 3's tab goes unreported because charRep
  // stays off.
  dc.recordsDel = true;
  const std::string prot = dir_.file("prot.txt");
  EXPECT_FALSE(kavroa::KavroDiagRecords(sp(), dc, prot, "", ""));
  EXPECT_EQ(ReadFile(prot),
            "Record 1: Error read record.\r\nRecord 2 Error in encoding. \r\nRecord 2: deleted.\r\n");
  EXPECT_EQ(kavro_32::KavroRecord(sp(), 0, 2), -603);
  // The unreadable record's entry keeps its flags.
  const std::string xrfAfter = ReadFile(path_ + ".xrf");
  EXPECT_EQ(xrfAfter.substr(0, 12), xrfBefore.substr(0, 12));

  // An empty range is sound and makes no file.
  dc.mfnFrom = 5;
  // From 5 to 4 there is nothing to visit.
  EXPECT_TRUE(kavroa::KavroDiagRecords(sp(), dc, dir_.file("none.txt"), "", ""));
  EXPECT_NE(::access(dir_.file("none.txt").c_str(), F_OK), 0);
}

// A length word damaged to the largest a record can claim: the record is
// named unreadable, and no buffer of that size is taken. The check runs in
// a child, whose peak memory starts at what it holds.
TEST_F(DiagRecTest, ADamagedRecordLengthSizesNoBuffer) {
  // Offset 12 is the second .xrf entry, (2 - 1) * 12, so this is where record 2 lies.
  const int32_t at = testdb::ReadWord(path_ + ".xrf", 12);
  // The length word follows the four-byte MFN in the leader.
  testdb::WriteWord(path_ + ".mst", at + 4, INT32_MAX);
  kavroa::KavroDiagContext dc;
  dc.mfnFrom = 1;
  dc.mfnTo = 4;
  dc.checkCoding = true;
  const std::string prot = dir_.file("prot.txt");
  const pid_t child = ::fork();
  if (child == 0) {
    rusage before {}, after {};
    ::getrusage(RUSAGE_SELF, &before);
    const bool sound = kavroa::KavroDiagRecords(sp(), dc, prot, "", "");
    ::getrusage(RUSAGE_SELF, &after);
    // On Linux ru_maxrss is a peak in kilobytes, so the difference shows growth during the run
    // even if the memory was freed again. The limit of 256 * 1024 is far below the 2 GB the
    // damaged length claims.
    const long grownKb = after.ru_maxrss - before.ru_maxrss;
    ::_exit(sound ? 2 : grownKb > 256 * 1024 ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Fails if a signal ended the child, in which case there is no exit status to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the run found nothing, 3: it grew by more than 256 MB";
  // The child wrote this file, so it is read only after the wait. Record 2 gets no encoding
  // message, as its fields were never read.
  EXPECT_EQ(ReadFile(prot), "Record 2: Error read record.\r\n");
}

}  // namespace
