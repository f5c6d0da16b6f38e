// The cross-reference scan over small databases made here.

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_context.h"
#include "db_files.h"
#include "Lists.h"
#include "fields.h"
#include "master_file.h"
#include "terms.h"
#include "record_update.h"
#include "maintenance.h"
#include "maint_fixture.h"
#include "testutil/TestDb.h"

namespace {

using kavro_01::TIntList;

using maint::SpacePtr;
using testdb::WriteWord;

// Sets the flags word of the cross-reference entry of local MFN m.
void SetFlags(const std::string& xrf, int m, int32_t flags) { WriteWord(xrf, (m - 1) * 12L + 8, flags); }

// Tests build a database with AddRecords, patch its files on disk, and only then open the space
// they scan. AddRecords holds its own space just for the length of the call.
class XrfInfoTest : public maint::MaintTest {
 protected:
  SpacePtr Open(const std::string& path) { return MaintTest::Open(path, 1); }
  // Writes n records of one field each.
  void AddRecords(const std::string& path, int n) {
    SpacePtr sp = Open(path);
    // ASSERT_GT returns from this helper only, so after a failed write the calling test still runs
    // on with fewer records.
    for (int i = 0; i < n; ++i) ASSERT_GT(AddRecord(sp.get(), {{1, "value"}}), 0);
  }
};

// Copies the list in its own order, so the comparisons below check the order of the MFNs as well
// as their presence.
std::vector<int> Items(const TIntList& list) {
  std::vector<int> out;
  for (int i = 0; i < list.GetCount(); ++i) out.push_back(list.Get(i));
  return out;
}

TEST_F(XrfInfoTest, EmptyDatabaseGivesEmptyListsAndZero) {
  SpacePtr sp = Open(Create("empty"));
  TIntList a, b, c, d, e;
  a.Add(99);  // a given list is emptied first
  EXPECT_EQ(kavroa::kavroxrfinfo(sp.get(), &a, &b, &c, &d, &e), 0);
  for (TIntList* l : {&a, &b, &c, &d, &e}) EXPECT_EQ(l->GetCount(), 0);
}

TEST_F(XrfInfoTest, SortsRecordsByEveryFlagTheyCarry) {
  const std::string path = Create("flags");
  AddRecords(path, 6);
  const std::string xrf = path + ".xrf";
  // Records fresh from AddRecords carry the not-actualised mark. Writing 0 takes it off, so record
  // 1 must turn up in no list.
  SetFlags(xrf, 1, 0);
  // The three bits make 0x49, and record 2 is expected in three lists at once: the flags are
  // tested one by one, not as exclusive states.
  SetFlags(xrf, 2, 0x1 | 0x8 | 0x40);  // deleted, not actualised, locked
  SetFlags(xrf, 3, 0x2);
  SetFlags(xrf, 4, 0x100);
  SetFlags(xrf, 5, 0x8);
  SetFlags(xrf, 6, 0x40);

  SpacePtr sp = Open(path);
  TIntList logdel, physdel, notact, notactft, locked;
  EXPECT_EQ(kavroa::kavroxrfinfo(sp.get(), &logdel, &physdel, &notact, &notactft, &locked), kavroa::kXrfSeenLocked);
  EXPECT_EQ(Items(logdel), (std::vector<int>{2}));
  EXPECT_EQ(Items(physdel), (std::vector<int>{3}));
  EXPECT_EQ(Items(notact), (std::vector<int>{2, 5}));
  EXPECT_EQ(Items(notactft), (std::vector<int>{4}));
  EXPECT_EQ(Items(locked), (std::vector<int>{2, 6}));

  // Without any list the scan still reports that a record is locked.
  EXPECT_EQ(kavroa::kavroxrfinfo(sp.get(), nullptr, nullptr, nullptr, nullptr, nullptr), kavroa::kXrfSeenLocked);
  // The space stays open while the file changes under it. The scan must read the entries anew,
  // since the result drops to 0 once records 2 and 6 lose the locked bit.
  SetFlags(xrf, 2, 0);
  SetFlags(xrf, 6, 0);
  EXPECT_EQ(kavroa::kavroxrfinfo(sp.get(), nullptr, nullptr, nullptr, nullptr, &locked), 0);
  // The list still held 2 and 6 from the first scan, so this also shows that it is emptied when
  // nothing is found.
  EXPECT_EQ(locked.GetCount(), 0);
}

TEST_F(XrfInfoTest, EntriesPastTheNextMfnAreNotExamined) {
  const std::string path = Create("tail");
  AddRecords(path, 2);
  // A stale entry left in the file behind the last record.
  SetFlags(path + ".xrf", 3, 0x1);
  // Two records make 3 the next MFN, so the scan has to stop before entry 3 even though its
  // deleted bit is set.
  SpacePtr sp = Open(path);
  TIntList logdel;
  kavroa::kavroxrfinfo(sp.get(), &logdel, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(logdel.GetCount(), 0);
}

TEST_F(XrfInfoTest, FragmentEntriesGetGlobalMfns) {
  // Three volumes of at most 3 records: MFNs 1-3 in the main files, 4-6 in
  // fragment 1, 7-8 in fragment 2.
  const std::string path = Create("frag");
  AddRecords(path, 3);
  for (int part = 1; part <= 2; ++part) {
    const std::string p = Create("frag_part" + std::to_string(part));
    AddRecords(p, part == 1 ? 3 : 2);
    // Only the .mst and .xrf of each helper database move; the part number is appended to the
    // extension, as in .mst1 and .xrf1.
    ASSERT_EQ(std::rename((p + ".mst").c_str(), (path + ".mst" + std::to_string(part)).c_str()), 0);
    ASSERT_EQ(std::rename((p + ".xrf").c_str(), (path + ".xrf" + std::to_string(part)).c_str()), 0);
  }
  WriteWord(path + ".mst", 20, 3);  // parts
  WriteWord(path + ".mst", 28, 3);  // records per part
  for (int m = 1; m <= 3; ++m) SetFlags(path + ".xrf", m, 0);
  // A global MFN is part * 3 + local MFN: entry 2 of .xrf2 is 2 * 3 + 2 = 8, and entry 1 of .xrf1
  // is 1 * 3 + 1 = 4.
  SetFlags(path + ".xrf2", 2, 0x1);
  SetFlags(path + ".xrf1", 1, 0x40);

  SpacePtr sp = Open(path);
  TIntList logdel, locked;
  EXPECT_EQ(kavroa::kavroxrfinfo(sp.get(), &logdel, nullptr, nullptr, nullptr, &locked), kavroa::kXrfSeenLocked);
  EXPECT_EQ(Items(logdel), (std::vector<int>{8}));
  EXPECT_EQ(Items(locked), (std::vector<int>{4}));
}

TEST_F(XrfInfoTest, StopRequestEndsTheScanWithWhatWasFound) {
  const std::string path = Create("stop");
  AddRecords(path, 3);
  SpacePtr sp = Open(path);
  TIntList notact;
  app::StopProcess = 1;
  // A stopped scan returns 0 like a complete one, so the result does not tell a caller that the
  // lists are cut short. EXPECT, unlike ASSERT, lets a failure go on to the reset below.
  EXPECT_EQ(kavroa::kavroxrfinfo(sp.get(), nullptr, nullptr, &notact, nullptr, nullptr), 0);
  EXPECT_EQ(notact.GetCount(), 0);
  // The flag is global to the process; left at 1 it would also stop the scans of tests that run
  // later.
  app::StopProcess = 0;
  kavroa::kavroxrfinfo(sp.get(), nullptr, nullptr, &notact, nullptr, nullptr);
  EXPECT_EQ(Items(notact), (std::vector<int>{1, 2, 3}));
}

}  // namespace
