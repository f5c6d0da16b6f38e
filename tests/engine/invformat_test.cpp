// The byte layout of the inverted file: the first insertion into empty files,
// writes of the posting file in pre-allocated mode, block acceptance, and
// the choice of a term's partition.
#include <gtest/gtest.h>

#include <string>

#include "TempDir.h"
#include "inv_io.h"
#include "file_layer.h"
#include "inv_format.h"
#include "postings.h"
#include "terms.h"
#include "term_insert.h"
#include "result_codes.h"
#include "testutil/inv_builder.h"
#include "testutil/inv_db.h"

namespace {

using invtest::PutBE16;
using invtest::PutBE32;

// The expected bytes after inserting one posting of one term into three
// empty files, written down from the layout: control record, the term's
// segment, node block 1 as root over leaf block 1, and the zero bytes the
// pre-allocated files grow by.
struct Expected {
  // Complete images of the three files, compared byte for byte, so the zero tail counts as much as
  // the records.
  std::string ifp, n01, l01;
};

// A posting takes 16 bytes (four words) in the ordinary format and 32 (eight words) in the plus
// one. Only the posting and the logical end depend on that width, and only the leaf block depends
// on the term.
Expected FirstInsertFiles(const std::string& term, const invtest::Words& posting, bool plus) {
  const int w = plus ? 32 : 16;
  const int L = static_cast<int>(term.size());
  Expected e;
  // The physical size and the logical end differ: the file is 1000020 bytes long, while the
  // control record puts the end of used data at 56 or 72.
  e.ifp.assign(20 + 1000000, '\0');
  PutBE32(e.ifp, 0, 20 + 20 + w);  // logical end: 56 or 72
  // The high half of the logical end; the low half comes first.
  PutBE32(e.ifp, 4, 0);
  PutBE32(e.ifp, 8, 1);            // last node block
  PutBE32(e.ifp, 12, 1);           // last leaf block
  PutBE32(e.ifp, 16, -2);          // pre-allocated
  PutBE32(e.ifp, 20, -1);          // next: none
  PutBE32(e.ifp, 24, -1);
  PutBE32(e.ifp, 28, 1);           // total
  PutBE32(e.ifp, 32, 1);           // postings in the segment
  PutBE32(e.ifp, 36, 1);           // capacity
  for (int k = 0; k < w / 4; ++k) PutBE32(e.ifp, 40 + 4 * k, static_cast<int32_t>(posting[k]));

  // One used block of 2048 bytes plus 1000 spare ones, 2050048 bytes in all.
  e.n01.assign(2048 + 2048000, '\0');
  PutBE32(e.n01, 0, 1);   // root word: block 1
  PutBE32(e.n01, 4, -1);
  PutBE32(e.n01, 8, -1);
  PutBE16(e.n01, 12, 1);
  // Keys are packed against the end of the block, so a single one-byte key starts at 2048 - 1 =
  // 2047.
  PutBE16(e.n01, 14, 2047);
  PutBE16(e.n01, 16, 1);     // key length
  PutBE16(e.n01, 18, 2047);  // key offset
  // A negative child number refers to a leaf block, a positive one would be read as a node block.
  PutBE32(e.n01, 20, -1);    // child: leaf block 1
  PutBE32(e.n01, 24, 0);
  // The root's key is the single byte 1, not the inserted term.
  e.n01[2047] = '\x01';

  e.l01.assign(2048 + 2048000, '\0');
  PutBE32(e.l01, 0, 1);
  PutBE32(e.l01, 4, -1);
  PutBE32(e.l01, 8, -1);
  PutBE16(e.l01, 12, 1);
  // L counts bytes, not characters: a 6-byte term would start at 2042. With one key in the block,
  // the start of the key area and the key's own offset are equal.
  PutBE16(e.l01, 14, static_cast<uint16_t>(2048 - L));
  PutBE16(e.l01, 16, static_cast<uint16_t>(L));
  PutBE16(e.l01, 18, static_cast<uint16_t>(2048 - L));
  PutBE32(e.l01, 20, 20);  // the segment at offset 20
  PutBE32(e.l01, 24, 0);
  e.l01.replace(2048 - L, L, term);
  return e;
}

class InvFirstInsertTest : public ::testing::TestWithParam<bool> {};

TEST_P(InvFirstInsertTest, EmptyFilesReceiveTheDocumentedBytes) {
  const bool plus = GetParam();
  testutil::TempDir dir;
  const std::string base = dir.file("db");
  invtest::CreateEmptyInv(base);
  const invtest::Words posting = plus ? invtest::Words{1, 200, 1, 1, 5, 6, 7, 8} : invtest::Words{1, 200, 1, 1};
  {
    invtest::InvSpace s = invtest::OpenInv(base, true, plus);
    ASSERT_EQ(kOk, kavro_32::InsertTerm(s.get(), "ПРИМЕР", invtest::PostingOf(posting)));
  }
  const Expected e = FirstInsertFiles("ПРИМЕР", posting, plus);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary; the size
  // checks below still give numbers when a length is wrong.
  EXPECT_TRUE(testdb::ReadFile(base + ".ifp") == e.ifp);
  EXPECT_TRUE(testdb::ReadFile(base + ".n01") == e.n01);
  EXPECT_TRUE(testdb::ReadFile(base + ".l01") == e.l01);
  EXPECT_EQ(e.ifp.size(), static_cast<size_t>(testdb::FileSize(base + ".ifp")));
  EXPECT_EQ(e.n01.size(), static_cast<size_t>(testdb::FileSize(base + ".n01")));

  // And the engine reads it back.
  invtest::InvSpace r = invtest::OpenInv(base, false, plus);
  const invtest::Index all = invtest::DumpForward(r.get());
  // Fatal, because the next lines index element 0.
  ASSERT_EQ(1u, all.size());
  EXPECT_EQ("ПРИМЕР", all[0].term);
  ASSERT_EQ(1u, all[0].postings.size());
  EXPECT_EQ(posting, all[0].postings[0]);
}

INSTANTIATE_TEST_SUITE_P(PostingWidths, InvFirstInsertTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "Plus" : "Ordinary"); });

// A pre-allocated posting file whose logical end is 110.
struct InvWriteIfpTest : ::testing::Test {
  testutil::TempDir dir;
  std::string path = dir.file("x.ifp");
  int fd = -1;
  // The end at 110 lies inside a 300-byte file, leaving 190 bytes already allocated. The tests
  // read this in-memory record to see how a write moves the end.
  kavro_01::Tifp_MaxFileSize control{110, 0, 0, 0, kavro_01::kIfpPreallocMarker};
  void SetUp() override {
    testdb::WriteFile(path, std::string(300, 'a'));
    fd = backup::_lopen(path.c_str(), backup::kModeReadWriteDenyNone);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override { backup::_lclose(fd); }
};

TEST_F(InvWriteIfpTest, WritesRunningPastTheLogicalEndAreRefusedUnlessTheyAppend) {
  const std::string data(30, 'b');
  // 100 + 30 = 130 passes 110, and the write does not start at the end, so it is no append.
  // Nothing may be written, not even the 10 bytes that would fit.
  EXPECT_EQ(-1, backup::_write_ifp(fd, control, data.data(), 100, 30));
  EXPECT_EQ(-1, backup::_write_ifp(fd, control, data.data(), 200, 30));
  EXPECT_EQ(std::string(300, 'a'), testdb::ReadFile(path));
  // Ending exactly at 110 is allowed.
  EXPECT_EQ(10, backup::_write_ifp(fd, control, data.data(), 100, 10));
  EXPECT_EQ(std::string(100, 'a') + std::string(10, 'b') + std::string(190, 'a'), testdb::ReadFile(path));
  EXPECT_EQ(0, backup::_write_ifp(fd, control, nullptr, 100, 10));
  EXPECT_EQ(0, backup::_write_ifp(fd, control, data.data(), 100, 0));
  // Overwriting inside the used area leaves the logical end alone.
  EXPECT_EQ(110, kavro_01::JoinOffset(control.endHigh, control.endLow));
}

// Offset -1 and an offset equal to the current end both mean append.
TEST_F(InvWriteIfpTest, AnAppendGrowsTheFileAheadAndMovesTheEnd) {
  const std::string data(30, 'c');
  // 110 + 30 stays below the file size: no growth.
  EXPECT_EQ(30, backup::_write_ifp(fd, control, data.data(), -1, 30));
  EXPECT_EQ(140, kavro_01::JoinOffset(control.endHigh, control.endLow));
  EXPECT_EQ(300, testdb::FileSize(path));
  // 140 + 200 reaches the end: a million zero bytes are written at 140 first.
  const std::string big(200, 'd');
  // 140 + 200 = 340 exceeds the 300 bytes present. The zeros start at the logical end, not the
  // physical one, so the size becomes 1000140 rather than 1000300.
  EXPECT_EQ(200, backup::_write_ifp(fd, control, big.data(), 140, 200));
  EXPECT_EQ(140 + 1000000, testdb::FileSize(path));
  EXPECT_EQ(340, kavro_01::JoinOffset(control.endHigh, control.endLow));
  const std::string file = testdb::ReadFile(path);
  EXPECT_EQ(big, file.substr(140, 200));
  EXPECT_EQ(std::string(1000, '\0'), file.substr(340, 1000));
}

TEST(InvExpandBlocksTest, ThousandZeroBlocksAreAddedWhenTheFileRunsShort) {
  testutil::TempDir dir;
  const std::string path = dir.file("x.l01");
  testdb::WriteFile(path, "");
  const int fd = backup::_lopen(path.c_str(), backup::kModeReadWriteDenyNone);
  kavro_01::Tifp_MaxFileSize control{20, 0, 0, 0, kavro_01::kIfpPreallocMarker};
  ASSERT_TRUE(backup::_expand_l01(fd, control, 1));
  EXPECT_EQ(1, control.lastL01);
  EXPECT_EQ(2048 + 2048000, testdb::FileSize(path));
  ASSERT_TRUE(backup::_expand_l01(fd, control, 2));  // room left: nothing written
  EXPECT_EQ(2048 + 2048000, testdb::FileSize(path));
  // Moves the counter by hand close to the end of the 1001 blocks present, so that the next
  // request triggers growth.
  control.lastL01 = 999;
  ASSERT_TRUE(backup::_expand_l01(fd, control, 1000));
  EXPECT_EQ(1000, control.lastL01);
  // The new size is counted from the requested block: 1000 blocks plus 1000 spare ones, not 1001
  // plus 1000.
  EXPECT_EQ(2 * 2048000, testdb::FileSize(path));
  // Plain mode never grows the file.
  kavro_01::Tifp_MaxFileSize plain{20, 0, 0, 0, 0};
  ASSERT_TRUE(backup::_expand_n01(fd, plain, 5));
  // The call succeeds, yet the block counter stays put as well.
  EXPECT_EQ(0, plain.lastN01);
  backup::_lclose(fd);
}

// Each case overwrites one header or item field of an otherwise valid leaf block 1, and the lookup
// must report an error instead of a missing term.
TEST(InvBlockAcceptanceTest, DamagedLeafHeadersAreInvertedFileErrors) {
  struct Case {
    const char* name;
    size_t offset;
    int bytes;
    // Items take 12 bytes after a 16-byte header, so 169 of them end at 16 + 169 * 12 = 2044, past
    // the 9 key bytes of ALPHA and BETA that start at 2039. A key offset of 2046 plus 5 bytes
    // gives 2051, beyond 2048.
    int32_t value;
  } cases[] = {
      {"terms 256", 12, 2, 256},
      {"keyStart 2049", 14, 2, 2049},
      {"negative number", 0, 4, -5},
      {"wrong number", 0, 4, 7},
      {"items overlap the keys", 12, 2, 169},
      {"key beyond the block", 18, 2, 2046},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    const std::string base = dir.file("db");
    invtest::BuildInv(base, {{"ALPHA", {{1, 1, 1, 1}}}, {"BETA", {{2, 1, 1, 1}}}});
    std::string l01 = testdb::ReadFile(base + ".l01");
    if (c.bytes == 2)
      PutBE16(l01, c.offset, static_cast<uint16_t>(c.value));
    else
      PutBE32(l01, c.offset, c.value);
    testdb::WriteFile(base + ".l01", l01);
    invtest::InvSpace s = invtest::OpenInv(base, false);
    // ALPHA was indexed, so a failure comes from the patched field.
    char term[256] = "ALPHA";
    EXPECT_EQ(kInvertedFileError, kavro_32::Kavrofind(s.get(), term));
  }
}

TEST(InvPartitionChoiceTest, BoundaryTermsBelongToTheirOwnPartition) {
  testutil::TempDir dir;
  const std::string base = dir.file("db");
  std::vector<invtest::Index> parts(10);
  // Partition n + 1 holds the single term Bn, which is therefore its last term; partitions are
  // numbered from 1.
  for (int n = 0; n < 10; ++n) parts[n] = {{std::string("B") + char('0' + n), {{static_cast<uint32_t>(n + 1), 1, 1, 1}}}};
  invtest::BuildPartitioned(base, parts);
  invtest::InvSpace s = invtest::OpenInv(base, false);
  ASSERT_TRUE(s.get()->partitioned);
  struct Case {
    const char* term;
    int partition;
  } cases[] = {{"A", 1}, {"B0", 1}, {"B00", 2}, {"B1", 2}, {"B5", 6}, {"B8", 9}, {"B80", 10}, {"Z", 10}, {"", 1}};
  // A term belongs to the first partition whose last term is not below it: B0 stays in 1, while
  // B00 sorts after B0 and goes to 2. Terms above B9, such as Z, fall into the last partition, and
  // the empty term into the first.
  for (const Case& c : cases) EXPECT_EQ(c.partition, kavro_32::KavroGetTermInvIndex(s.get(), c.term)) << c.term;
}

}  // namespace
