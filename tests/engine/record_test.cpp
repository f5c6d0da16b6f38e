// Reading records: round trips through the files, versions, status, damaged
// records, plus databases with their GUIDs and companions, and fragmented
// master files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include <string>
#include <vector>

#include "TempDir.h"
#include "db_files.h"
#include "Lists.h"
#include "fields.h"
#include "locks.h"
#include "master_file.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "testutil/TestDb.h"

namespace {

using namespace kavro_32;
using testdb::Fields;

Fields RecordFields(int i) {
  Fields f = {{10, "Title " + std::to_string(i)},
              {20, "Заглавие на кириллице №" + std::to_string(i)},
              {30, ""},
              {10, "^aRepeat^b" + std::to_string(i * 7)}};
  if (i % 250 == 0) f.push_back({40, std::string(40 * 1024, static_cast<char>('a' + i % 26))});
  return f;
}

class RecordFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = testdb::MakeApp();
    path = testdb::CreateDb(dir.path(), "books");
  }
  testutil::TempDir dir;
  testdb::AppPtr ctx;
  std::string path;
};

TEST_F(RecordFile, ThousandRecordsRoundTripByteForByte) {
  {
    auto sp = testdb::OpenDb(ctx.get(), path, 5);
    ASSERT_TRUE(sp);
    for (int i = 1; i <= 1000; ++i) ASSERT_EQ(testdb::AddRecord(sp.get(), RecordFields(i), i % 5), i);
  }
  auto sp = testdb::OpenDb(ctx.get(), path, 5);  // read-only
  ASSERT_TRUE(sp);
  EXPECT_EQ(Kavromaxmfn(sp.get()), 1001);
  EXPECT_EQ(testdb::ReadWord(path + ".mst", 4), 1001);  // nextMfn on disk
  for (int mfn = 1; mfn <= 1000; ++mfn) {
    ASSERT_EQ(KavroRecord(sp.get(), 2, mfn), kOk) << mfn;
    ASSERT_EQ(testdb::ShelfFields(sp.get(), 2), RecordFields(mfn)) << mfn;
    ASSERT_EQ(Kavromfn(sp.get(), 2), mfn);
    ASSERT_EQ(Kavroversion(sp.get(), 2), 1);
  }
  // The versions lie back to back behind the control record, and both files
  // end at the next multiple of their padding unit: 1 MiB of master file,
  // 32 KiB of cross-reference file.
  int64_t end = 36;
  for (int i = 1; i <= 1000; ++i) {
    end += 32;
    for (const testdb::Field& f : RecordFields(i)) end += 12 + static_cast<int64_t>(f.second.size());
  }
  EXPECT_EQ(testdb::ReadWord(path + ".mst", 8), end);  // next position, low half
  EXPECT_EQ(testdb::ReadWord(path + ".mst", 12), 0);
  EXPECT_EQ(testdb::FileSize(path + ".mst"), (end + 1048575) / 1048576 * 1048576);
  EXPECT_EQ(testdb::FileSize(path + ".xrf"), 32768);  // 1000 entries of 12 bytes

  kavro_01::TIntList notAct;
  KavroNotActList(sp.get(), &notAct);
  ASSERT_EQ(notAct.GetCount(), 1000);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(notAct.Get(i), i + 1);
  EXPECT_EQ(KavroIsRealyActualized(sp.get(), 17), 1);
}

TEST_F(RecordFile, FirstWriteIntoEmptyDatabase) {
  auto sp = testdb::OpenDb(ctx.get(), path, 5);
  ASSERT_TRUE(sp);
  ASSERT_EQ(testdb::AddRecord(sp.get(), {{1, "x"}}), 1);
  EXPECT_EQ(testdb::FileSize(path + ".mst"), 1048576);
  EXPECT_EQ(testdb::FileSize(path + ".xrf"), 32768);
  EXPECT_EQ(testdb::ReadWord(path + ".xrf", 0), 36);  // first version right behind the control record
  EXPECT_EQ(testdb::ReadWord(path + ".mst", 4), 2);
}

TEST_F(RecordFile, VersionsChainBackwards) {
  auto sp = testdb::OpenDb(ctx.get(), path, 5);
  ASSERT_TRUE(sp);
  for (int i = 1; i <= 500; ++i) ASSERT_GT(testdb::AddRecord(sp.get(), {{1, "v1 " + std::to_string(i)}}), 0);
  for (int v = 2; v <= 4; ++v) {
    ASSERT_EQ(KavroRecord(sp.get(), 0, 500), kOk);
    ASSERT_EQ(Kavrofldrep(sp.get(), 0, 1, ("v" + std::to_string(v) + " 500").c_str()), kOk);
    ASSERT_EQ(KavroRecUpdate0(sp.get(), 0, false, true), kOk);
  }
  EXPECT_EQ(KavroReadVersion(sp.get(), 500), 4);
  for (int steps = 0; steps <= 3; ++steps) {
    ASSERT_EQ(KavroRecordBack(sp.get(), 1, 500, steps), kOk) << steps;
    EXPECT_EQ(std::string(Kavrofield(sp.get(), 1, 1, "")), "v" + std::to_string(4 - steps) + " 500");
    EXPECT_EQ(Kavroversion(sp.get(), 1), 4 - steps);
  }
  EXPECT_EQ(KavroRecordBack(sp.get(), 1, 500, 4), kNoOlderVersion);
  // Only the newest version carries the current-version bit.
  ASSERT_EQ(KavroRecordBack(sp.get(), 1, 500, 1), kOk);
  EXPECT_EQ(Kavrorecstatus(sp.get(), 1, 0) & kavro_01::ST_LAST, 0);
  ASSERT_EQ(KavroRecord(sp.get(), 1, 500), kOk);
  EXPECT_NE(Kavrorecstatus(sp.get(), 1, 0) & kavro_01::ST_LAST, 0);
}

TEST_F(RecordFile, StaleShelfIsRefusedAndChangesNothing) {
  auto sp = testdb::OpenDb(ctx.get(), path, 5);
  ASSERT_TRUE(sp);
  ASSERT_EQ(testdb::AddRecord(sp.get(), {{1, "a"}}), 1);
  ASSERT_EQ(KavroRecord(sp.get(), 1, 1), kOk);  // shelf 1 loaded at version 1
  ASSERT_EQ(KavroRecord(sp.get(), 0, 1), kOk);
  ASSERT_EQ(KavroRecUpdate0(sp.get(), 0, false, true), kOk);  // version 2
  ASSERT_EQ(KavroRecUpdate0(sp.get(), 0, false, true), kOk);  // the same shelf again: version 3
  const std::string mst = testdb::ReadFile(path + ".mst"), xrf = testdb::ReadFile(path + ".xrf");
  Kavrofldrep(sp.get(), 1, 1, "stale");
  EXPECT_EQ(KavroRecUpdate0(sp.get(), 1, false, true), kVersionConflict);
  EXPECT_EQ(testdb::ReadFile(path + ".mst"), mst);
  EXPECT_EQ(testdb::ReadFile(path + ".xrf"), xrf);
}

TEST_F(RecordFile, MfnBoundsAndStatusResults) {
  auto sp = testdb::OpenDb(ctx.get(), path, 5);
  ASSERT_TRUE(sp);
  for (int i = 0; i < 3; ++i) testdb::AddRecord(sp.get(), {{1, "r"}});
  EXPECT_EQ(KavroRecord(sp.get(), 0, 0), kMfnOutOfRange);
  EXPECT_EQ(KavroRecord(sp.get(), 0, 4), kMfnOutOfRange);
  EXPECT_EQ(KavroRecord(sp.get(), 0, 4, true), kRecordDamaged);  // skip: the zero entry past the end
  EXPECT_EQ(KavroRecord(sp.get(), 5, 1), kBadShelf);
  EXPECT_EQ(KavroReadVersion(sp.get(), 9), kMfnOutOfRange);

  ASSERT_EQ(KavroRecord(sp.get(), 0, 2), kOk);
  Kavrorecdel(sp.get(), 0);
  ASSERT_EQ(KavroRecUpdate0(sp.get(), 0, false, true), kOk);
  EXPECT_EQ(KavroRecord(sp.get(), 1, 2), kRecordDeleted);
  EXPECT_EQ(std::string(Kavrofield(sp.get(), 1, 1, "")), "r");  // content still loaded
  EXPECT_EQ(KavroIsDeleted(sp.get(), 1), 1);
  EXPECT_EQ(KavroRecordBack(sp.get(), 1, 2, 1), kOk);  // the older version was not deleted

  ASSERT_EQ(KavroRecPhysDel0(sp.get(), 3, true), kOk);
  Kavrofldempty(sp.get(), 1);
  EXPECT_EQ(KavroRecord(sp.get(), 1, 3), kRecordPhysDeleted);
  EXPECT_EQ(Kavronfields(sp.get(), 1), 0);  // shelf untouched
  EXPECT_EQ(KavroReadVersion(sp.get(), 3), 0);
}

TEST_F(RecordFile, PhysicallyDeletedRecordCanBeWrittenAgain) {
  auto sp = testdb::OpenDb(ctx.get(), path, 5);
  ASSERT_TRUE(sp);
  testdb::AddRecord(sp.get(), {{1, "old"}});
  ASSERT_EQ(KavroRecPhysDel0(sp.get(), 1, true), kOk);
  testdb::FillShelf(sp.get(), 0, {{1, "new"}});
  Kavrochangemfn(sp.get(), 0, 1);
  Kavrochangeversion(sp.get(), 0, 0);
  ASSERT_EQ(KavroRecUpdate0(sp.get(), 0, false, true), kOk);
  ASSERT_EQ(KavroRecord(sp.get(), 1, 1), kOk);
  EXPECT_EQ(Kavroversion(sp.get(), 1), 1);
  EXPECT_EQ(KavroRecordBack(sp.get(), 1, 1, 1), kNoOlderVersion);
}

TEST_F(RecordFile, LengthIsComputedWhenStoredAsZero) {
  auto sp = testdb::OpenDb(ctx.get(), path, 5);
  ASSERT_TRUE(sp);
  testdb::AddRecord(sp.get(), {{1, "abc"}, {2, "de"}});
  testdb::WriteWord(path + ".mst", 36 + 4, 0);  // mfrl of the first version
  ASSERT_EQ(KavroRecord(sp.get(), 0, 1), kOk);
  EXPECT_EQ(testdb::ShelfFields(sp.get(), 0), (Fields{{1, "abc"}, {2, "de"}}));
}

// Every kind of damage to a stored record gives -141 and never reads outside
// the record (the sanitizer build checks the latter).
TEST_F(RecordFile, DamagedRecordsAreRefused) {
  struct Damage {
    const char* what;
    const char* file;
    int64_t offset;
    int32_t value;
  };
  // The record: leader at 36, directory at 68 (two entries), data at 92.
  const Damage cases[] = {
      {"huge length", ".mst", 36 + 4, 0x7fffff00},
      {"length below the directory", ".mst", 36 + 4, 40},
      {"negative field count", ".mst", 36 + 20, -1},
      {"field count beyond the record", ".mst", 36 + 20, 1000000},
      {"base not after the directory", ".mst", 36 + 16, 200},
      {"value position past the data", ".mst", 68 + 4, 5000},
      {"negative value length", ".mst", 68 + 8, -3},
      {"value running past the data", ".mst", 80 + 8, 100},
      {"leader of another record", ".mst", 36 + 0, 2},
      {"entry pointing past the file", ".xrf", 0, 0x7ffffff0},
      {"entry pointing into the control record", ".xrf", 0, 12},
  };
  for (const Damage& d : cases) {
    testutil::TempDir local;
    const std::string p = testdb::CreateDb(local.path(), "db");
    {
      auto w = testdb::OpenDb(ctx.get(), p, 1);
      ASSERT_TRUE(w);
      ASSERT_EQ(testdb::AddRecord(w.get(), {{1, "abc"}, {2, "defgh"}}), 1);
    }
    testdb::WriteWord(p + d.file, d.offset, d.value);
    auto sp = testdb::OpenDb(ctx.get(), p, 1);
    ASSERT_TRUE(sp);
    EXPECT_EQ(KavroRecord(sp.get(), 0, 1), kRecordDamaged) << d.what;
    EXPECT_EQ(Kavronfields(sp.get(), 0), 0) << d.what;  // shelf untouched
  }
}

// Every single-bit flip in the directory of a stored record either reads as
// damage or gives the record's values unchanged. A flipped tag that is still
// a tag a field may have cannot be told from a real one; every other flip
// breaks the layout the writer stores (values back to back in directory
// order) and is refused.
TEST_F(RecordFile, BitFlipsInTheDirectoryReadAsDamageOrUnchanged) {
  const Fields original = {{10, "abc"}, {20, ""}, {200, "Война"}, {30, "xy"}, {2147483647, "z"}};
  {
    auto w = testdb::OpenDb(ctx.get(), path, 1);
    ASSERT_TRUE(w);
    ASSERT_EQ(testdb::AddRecord(w.get(), original), 1);
  }
  const std::string mst = path + ".mst";
  const std::string pristine = testdb::ReadFile(mst);
  constexpr int64_t kDirStart = 36 + 32;  // the record's leader is at 36
  const int dirBytes = static_cast<int>(original.size()) * 12;
  auto sp = testdb::OpenDb(ctx.get(), path, 1);
  ASSERT_TRUE(sp);
  int damaged = 0;
  for (int byte = 0; byte < dirBytes; ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = pristine;
      flipped[static_cast<size_t>(kDirStart + byte)] ^= static_cast<char>(1 << bit);
      testdb::WriteFile(mst, flipped);
      const int entry = byte / 12;
      const bool inTag = byte % 12 < 4;
      const int rc = KavroRecord(sp.get(), 0, 1);
      if (rc == kRecordDamaged) {
        ++damaged;
        continue;
      }
      ASSERT_EQ(rc, kOk) << "byte " << byte << " bit " << bit;
      const Fields got = testdb::ShelfFields(sp.get(), 0);
      ASSERT_EQ(got.size(), original.size()) << "byte " << byte << " bit " << bit;
      ASSERT_TRUE(inTag) << "a flipped position or length was read: byte " << byte << " bit " << bit;
      for (size_t i = 0; i < original.size(); ++i) {
        EXPECT_EQ(got[i].second, original[i].second) << "byte " << byte << " bit " << bit;
        if (static_cast<int>(i) != entry) {
          EXPECT_EQ(got[i].first, original[i].first);
        }
      }
      EXPECT_GE(got[static_cast<size_t>(entry)].first, 1);
    }
  }
  // Every flip of a position or a length, and the sign of every tag.
  EXPECT_GE(damaged, dirBytes * 8 * 2 / 3 + static_cast<int>(original.size()));
  testdb::WriteFile(mst, pristine);
  ASSERT_EQ(KavroRecord(sp.get(), 0, 1), kOk);
  EXPECT_EQ(testdb::ShelfFields(sp.get(), 0), original);
}

// The same for older versions reached through the back pointers: a chain
// that does not lead backwards, or a damaged older version, gives -141.
TEST_F(RecordFile, DamagedOlderVersionsAreRefused) {
  struct Damage {
    const char* what;
    int64_t offset;
    int32_t value;
  };
  // Version 1 at 36 (64 bytes: leader, two entries at 68 and 80, data),
  // version 2 at 100 with its back pointer at 108.
  const Damage cases[] = {
      {"back pointer to itself", 100 + 8, 100},
      {"back pointer forwards", 100 + 8, 500},
      {"back pointer into the control record", 100 + 8, 12},
      {"back pointer high half", 100 + 12, 1},
      {"huge older length", 36 + 4, 0x7fffff00},
      {"older field count negative", 36 + 20, -1},
      {"older value running past the data", 68 + 8, 100},
  };
  for (const Damage& d : cases) {
    testutil::TempDir local;
    const std::string p = testdb::CreateDb(local.path(), "db");
    {
      auto w = testdb::OpenDb(ctx.get(), p, 1);
      ASSERT_TRUE(w);
      ASSERT_EQ(testdb::AddRecord(w.get(), {{1, "abc"}, {2, "defgh"}}), 1);
      ASSERT_EQ(KavroRecord(w.get(), 0, 1), kOk);
      ASSERT_EQ(KavroRecUpdate0(w.get(), 0, false, true), kOk);
      ASSERT_EQ(testdb::ReadWord(p + ".xrf", 0), 100);
    }
    testdb::WriteWord(p + ".mst", d.offset, d.value);
    auto sp = testdb::OpenDb(ctx.get(), p, 1);
    ASSERT_TRUE(sp);
    EXPECT_EQ(KavroRecordBack(sp.get(), 0, 1, 1), kRecordDamaged) << d.what;
    EXPECT_EQ(Kavronfields(sp.get(), 0), 0) << d.what;  // shelf untouched
    EXPECT_EQ(KavroRecord(sp.get(), 0, 1), kOk) << d.what;  // the current version is sound
  }
}

// A control record that disagrees with the files it describes, or counts at
// the very end of their range, come only from damage: writes are refused
// before anything is written (and no file grows to gigabytes).
TEST_F(RecordFile, DamagedControlRecordsRefuseWrites) {
  struct Damage {
    const char* what;
    int64_t offset;
    int32_t value;
    bool updateRefused;  // also the new version of an existing record
  };
  const Damage cases[] = {
      {"next position beyond the file", 8, 0x7ff00000, true},
      {"next position high half", 12, 5, true},
      {"next MFN beyond the cross-reference file", 4, 100000, false},
      {"next MFN without a successor", 4, INT32_MAX, false},
  };
  for (const Damage& d : cases) {
    testutil::TempDir local;
    const std::string p = testdb::CreateDb(local.path(), "db");
    auto sp = testdb::OpenDb(ctx.get(), p, 2);
    ASSERT_TRUE(sp);
    ASSERT_EQ(testdb::AddRecord(sp.get(), {{1, "a"}}), 1);
    ASSERT_EQ(KavroRecord(sp.get(), 1, 1), kOk);
    testdb::WriteWord(p + ".mst", d.offset, d.value);
    const std::string mst = testdb::ReadFile(p + ".mst"), xrf = testdb::ReadFile(p + ".xrf");
    EXPECT_EQ(testdb::AddRecord(sp.get(), {{1, "b"}}), kRecordDamaged) << d.what;
    EXPECT_EQ(KavroRecUpdate0(sp.get(), 1, false, true) == kRecordDamaged, d.updateRefused) << d.what;
    if (d.updateRefused) {
      EXPECT_EQ(testdb::ReadFile(p + ".mst"), mst) << d.what;
      EXPECT_EQ(testdb::ReadFile(p + ".xrf"), xrf) << d.what;
    }
    EXPECT_EQ(testdb::FileSize(p + ".xrf"), 32768) << d.what;
  }
  // A stored version that no version can follow.
  auto sp = testdb::OpenDb(ctx.get(), path, 2);
  ASSERT_EQ(testdb::AddRecord(sp.get(), {{1, "a"}}), 1);
  ASSERT_EQ(KavroRecord(sp.get(), 1, 1), kOk);
  testdb::WriteWord(path + ".mst", 36 + 24, INT32_MAX);
  Kavrochangeversion(sp.get(), 1, INT32_MAX);
  const std::string mst = testdb::ReadFile(path + ".mst");
  EXPECT_EQ(KavroRecUpdate0(sp.get(), 1, false, true), kRecordDamaged);
  EXPECT_EQ(testdb::ReadFile(path + ".mst"), mst);
}

TEST_F(RecordFile, ZeroLengthMasterFileDoesNotOpen) {
  testdb::WriteFile(path + ".mst", "");
  testdb::SpacePtr sp(Kavroinit(ctx.get()));
  EXPECT_EQ(Kavroinitmst(sp.get(), path.c_str(), 5), kFileError);
  EXPECT_EQ(sp->shelfCount, 0);
  EXPECT_EQ(Kavroinitmst(sp.get(), (path + "-missing").c_str(), 5), kFileError);
}

TEST_F(RecordFile, NoShelvesMeansBadShelf) {
  testdb::SpacePtr sp(Kavroinit(ctx.get()));
  ASSERT_EQ(Kavroinitmst(sp.get(), path.c_str(), 0), kOk);
  EXPECT_EQ(KavroRecord(sp.get(), 0, 1), kBadShelf);
  EXPECT_EQ(Kavromaxmfn(sp.get()), 1);
  Kavroclosemst(sp.get());
  EXPECT_EQ(KavroRecord(sp.get(), 0, 1), kNotOpen);
  EXPECT_EQ(Kavromaxmfn(sp.get()), kNotOpen);
}

// ---- GUIDs ------------------------------------------------------------------------

TEST(Guid, TextTest) {
  EXPECT_TRUE(KavroIsGuid(("{" + std::string(37, 'x')).c_str()));
  EXPECT_TRUE(KavroIsGuid((std::string(37, 'x') + "}").c_str()));
  EXPECT_FALSE(KavroIsGuid(("{" + std::string(36, 'x')).c_str()));
  EXPECT_FALSE(KavroIsGuid(("{" + std::string(38, 'x')).c_str()));
  EXPECT_FALSE(KavroIsGuid(std::string(38, 'x').c_str()));
  EXPECT_FALSE(KavroIsGuid(nullptr));
}

TEST_F(RecordFile, PlusDatabaseStoresGuidFirstAndOpensCompanion) {
  testutil::TempDir local;
  const std::string p = testdb::CreateDb(local.path(), "Cat", true);
  auto sp = testdb::OpenDb(ctx.get(), p, 5);
  ASSERT_TRUE(sp);
  ASSERT_TRUE(sp->isPlus);
  ASSERT_NE(sp->ftSpace, nullptr);
  EXPECT_EQ(std::string(sp->ftSpace->mstPath), local.path() + "/cat--text/text");
  EXPECT_TRUE(sp->ftSpace->isFtCompanion);
  EXPECT_EQ(sp->ftSpace->ftSpace, nullptr);

  testdb::FillShelf(sp.get(), 0, {{5, "five"}, {6, "six"}});
  const std::string guid = KavroGetGuid(sp.get(), 0);
  ASSERT_EQ(KavroRecUpdate0(sp.get(), 0, false, true), kOk);
  // On disk the GUID is the first directory entry and begins the data.
  EXPECT_EQ(testdb::ReadWord(p + ".mst", 36 + 32), kavro_01::GUID_TAG);
  EXPECT_EQ(testdb::ReadWord(p + ".mst", 36 + 36), 0);
  EXPECT_EQ(testdb::ReadWord(p + ".mst", 36 + 40), 38);
  char stored[39];
  ASSERT_EQ(KavroReadGuid(sp.get(), 1, stored), kOk);
  EXPECT_EQ(std::string(stored), guid);

  ASSERT_EQ(KavroRecord(sp.get(), 1, 1), kOk);
  EXPECT_EQ(testdb::ShelfFields(sp.get(), 1), (Fields{{5, "five"}, {6, "six"}}));
  EXPECT_EQ(std::string(KavroGetGuid(sp.get(), 1)), guid);
  // A rewrite keeps the stored GUID.
  Kavrofldadd(sp.get(), 1, 7, 0, "seven");
  ASSERT_EQ(KavroRecUpdate0(sp.get(), 1, false, true), kOk);
  ASSERT_EQ(KavroRecord(sp.get(), 2, 1), kOk);
  EXPECT_EQ(std::string(KavroGetGuid(sp.get(), 2)), guid);
  EXPECT_EQ(Kavronfields(sp.get(), 2), 3);
}

TEST_F(RecordFile, PlusRecordWithoutGuidLoadsEmpty) {
  {
    auto sp = testdb::OpenDb(ctx.get(), path, 5);
    testdb::AddRecord(sp.get(), {{5, "no guid here"}});
  }
  testdb::WriteWord(path + ".mst", 24, kavro_01::kDbTypePlus);
  ::mkdir((dir.path() + "/books--text").c_str(), 0755);
  ASSERT_EQ(KavroinitNewDB((dir.path() + "/books--text/text").c_str()), 1);
  auto sp = testdb::OpenDb(ctx.get(), path, 5);
  ASSERT_TRUE(sp);
  EXPECT_EQ(KavroRecord(sp.get(), 0, 1), kBadGuid);
  EXPECT_EQ(Kavronfields(sp.get(), 0), 0);
  Kavrofldadd(sp.get(), 0, 1, 0, "x");
  EXPECT_EQ(KavroRecUpdate0(sp.get(), 0, false, true), kBadGuid);
}

TEST_F(RecordFile, GuidOptionKeepsGuidOfOrdinaryDatabase) {
  auto sp = testdb::OpenDb(ctx.get(), path, 5);
  ASSERT_TRUE(sp);
  const std::string someGuid = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
  EXPECT_EQ(KavroSetGuid(sp.get(), 0, someGuid.c_str()), kNotApplicable);  // no GUIDs kept
  char buffer[39];
  EXPECT_EQ(KavroReadGuid(sp.get(), 1, buffer), kNotApplicable);
  ctx->guidOption = 1;
  EXPECT_EQ(KavroSetGuid(sp.get(), 0, "not a guid"), kBadGuid);
  EXPECT_EQ(KavroSetGuid(sp.get(), 9, someGuid.c_str()), kBadShelf);
  ASSERT_EQ(KavroSetGuid(sp.get(), 0, someGuid.c_str()), kOk);
  EXPECT_EQ(std::string(KavroGetGuid(sp.get(), 0)), someGuid);
  testdb::FillShelf(sp.get(), 0, {{1, "a"}});
  ASSERT_NE(KavroGetGuid(sp.get(), 0), nullptr);
  const std::string guid = KavroGetGuid(sp.get(), 0);
  ASSERT_EQ(KavroRecUpdate0(sp.get(), 0, false, true), kOk);
  ASSERT_EQ(KavroRecord(sp.get(), 1, 1), kOk);
  EXPECT_EQ(std::string(KavroGetGuid(sp.get(), 1)), guid);
  EXPECT_EQ(testdb::ShelfFields(sp.get(), 1), (Fields{{1, "a"}}));
  ASSERT_EQ(KavroRecUpdate0(sp.get(), 1, false, true), kOk);
  ASSERT_EQ(KavroRecord(sp.get(), 2, 1), kOk);
  EXPECT_EQ(std::string(KavroGetGuid(sp.get(), 2)), guid);

  ctx->guidOption = 0;  // a record without GUID field gets a fresh one on every load
  testdb::AddRecord(sp.get(), {{1, "b"}});
  ctx->guidOption = 1;
  ASSERT_EQ(KavroRecord(sp.get(), 3, 2), kOk);
  const std::string first = KavroGetGuid(sp.get(), 3);
  ASSERT_EQ(KavroRecord(sp.get(), 3, 2), kOk);
  EXPECT_NE(std::string(KavroGetGuid(sp.get(), 3)), first);
  EXPECT_EQ(testdb::ShelfFields(sp.get(), 3), (Fields{{1, "b"}}));
}

// ---- fragmented master files ----------------------------------------------------

// Builds base (parts 3, partSize 2): main MFNs 1-2, fragment 1 MFNs 3-4,
// fragment 2 MFNs 5-7; every record says where it lives.
class Fragmented : public RecordFile {
 protected:
  void SetUp() override {
    RecordFile::SetUp();
    path = testdb::CreateFragmented(dir.path(), "frag", {2, 2, 3}, 2);
  }
};

TEST_F(Fragmented, RecordsOnBothSidesOfPartBoundariesReadFromTheirFile) {
  auto sp = testdb::OpenDb(ctx.get(), path, 2);
  ASSERT_TRUE(sp);
  const char* expected[] = {"part 0 local 1", "part 0 local 2", "part 1 local 1", "part 1 local 2",
                            "part 2 local 1", "part 2 local 2", "part 2 local 3"};
  for (int mfn = 1; mfn <= 7; ++mfn) {
    ASSERT_EQ(KavroRecord(sp.get(), 0, mfn), kOk) << mfn;
    EXPECT_EQ(std::string(Kavrofield(sp.get(), 0, 1, "")), expected[mfn - 1]);
    EXPECT_EQ(Kavromfn(sp.get(), 0), mfn);
  }
  EXPECT_EQ(Kavromaxmfn(sp.get()), 8);
  EXPECT_EQ(KavroRecord(sp.get(), 0, 8), kMfnOutOfRange);

  // A new record goes to the last part and is found under the MFN it is given.
  ASSERT_EQ(testdb::AddRecord(sp.get(), {{1, "new"}}), 8);
  ASSERT_EQ(KavroRecord(sp.get(), 1, 8), kOk);
  EXPECT_EQ(std::string(Kavrofield(sp.get(), 1, 1, "")), "new");
  // An update of a fragment's record stays in its fragment.
  ASSERT_EQ(KavroRecord(sp.get(), 0, 3), kOk);
  Kavrofldrep(sp.get(), 0, 1, "changed");
  ASSERT_EQ(KavroRecUpdate0(sp.get(), 0, false, true), kOk);
  ASSERT_EQ(KavroRecord(sp.get(), 1, 3), kOk);
  EXPECT_EQ(std::string(Kavrofield(sp.get(), 1, 1, "")), "changed");
  EXPECT_EQ(Kavroversion(sp.get(), 1), 2);

  kavro_01::TIntList notAct;
  KavroNotActList(sp.get(), &notAct);
  EXPECT_EQ(notAct.GetCount(), 8);
}

TEST_F(Fragmented, MfnMapping) {
  auto sp = testdb::OpenDb(ctx.get(), path, 1);
  ASSERT_TRUE(sp);
  sp->mst->cnt.partSize = 1000;
  struct Case {
    int mfn, local, part;
  } cases[] = {{1000, 1000, 0}, {1001, 1, 1}, {2500, 500, 2}, {5000, 3000, 2}, {0, kFileError, 0}};
  for (const Case& c : cases) {
    int part = -1;
    EXPECT_EQ(backup::KavroGetMfn(sp.get(), c.mfn, part), c.local) << c.mfn;
    EXPECT_EQ(part, c.part) << c.mfn;
  }
}

TEST_F(Fragmented, PartsBeyondTheFragmentTableAreAnError) {
  testdb::WriteWord(path + ".mst", 20, 40);  // more parts than fragment slots
  auto sp = testdb::OpenDb(ctx.get(), path, 1);
  ASSERT_TRUE(sp);
  EXPECT_EQ(KavroRecord(sp.get(), 0, 3), kOk);  // fragment 1 still opens
  EXPECT_EQ(KavroRecord(sp.get(), 0, 2 * 39 + 1), kFileError);  // part 39: no such slot
  EXPECT_EQ(Kavromaxmfn(sp.get()), kFileError);
  EXPECT_EQ(KavroRecUpdate0(sp.get(), 0, false, true), kFileError);
  sp.reset();

  testdb::WriteWord(path + ".mst", 20, INT32_MIN);  // a negative count of parts: the main file alone
  sp = testdb::OpenDb(ctx.get(), path, 1);
  ASSERT_TRUE(sp);
  int part = -1;
  EXPECT_EQ(backup::KavroGetMfn(sp.get(), 5, part), 5);
  EXPECT_EQ(part, 0);
  EXPECT_EQ(KavroRecord(sp.get(), 0, 2), kOk);
  EXPECT_EQ(KavroRecord(sp.get(), 0, 3), kMfnOutOfRange);
}

TEST_F(Fragmented, RecordCountsBeyondTheMfnRangeAreAnError) {
  testdb::WriteWord(path + ".mst", 4, INT32_MAX);  // main part's next MFN
  auto sp = testdb::OpenDb(ctx.get(), path, 1);
  ASSERT_TRUE(sp);
  EXPECT_EQ(Kavromaxmfn(sp.get()), kFileError);
  const std::string last = testdb::ReadFile(path + ".mst2");
  EXPECT_EQ(testdb::AddRecord(sp.get(), {{1, "x"}}), kFileError);
  EXPECT_EQ(testdb::ReadFile(path + ".mst2"), last);
  sp.reset();

  // A part size so large that the fragments' MFNs lie beyond the MFN range:
  // the not-actualised list stops there.
  testdb::WriteWord(path + ".mst", 4, 3);
  testdb::WriteWord(path + ".mst", 28, INT32_MAX);
  sp = testdb::OpenDb(ctx.get(), path, 1);
  ASSERT_TRUE(sp);
  kavro_01::TIntList notAct;
  KavroNotActList(sp.get(), &notAct);
  ASSERT_EQ(notAct.GetCount(), 2);
  EXPECT_EQ(notAct.Get(1), 2);
  sp.reset();

  // A count that fits, while the new record's MFN in the last part would not.
  testdb::WriteWord(path + ".mst", 4, 1999999900);
  testdb::WriteWord(path + ".mst", 20, 2);
  testdb::WriteWord(path + ".mst", 28, 2000000000);
  testdb::WriteWord(path + ".mst1", 4, 147483700);
  sp = testdb::OpenDb(ctx.get(), path, 1);
  ASSERT_TRUE(sp);
  ASSERT_EQ(Kavromaxmfn(sp.get()), 2147483599);
  const std::string xrf1 = testdb::ReadFile(path + ".xrf1");
  EXPECT_EQ(testdb::AddRecord(sp.get(), {{1, "x"}}), kRecordDamaged);
  EXPECT_EQ(testdb::ReadFile(path + ".xrf1"), xrf1);
}

}  // namespace
