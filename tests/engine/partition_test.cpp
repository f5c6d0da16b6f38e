// Partitioned dictionaries written byte by byte: the choice of partition,
// walks across all ten, and the conditions under which the main files serve
// alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "TempDir.h"
#include "postings.h"
#include "terms.h"
#include "term_insert.h"
#include "result_codes.h"
#include "testutil/inv_builder.h"
#include "testutil/inv_db.h"

namespace {

using invtest::Index;
using invtest::Words;

// Part n (1..10) holds the terms P<n>_00 .. P<n>_<count-1>; enough terms
// that the first parts span several leaves.
std::vector<Index> Parts(bool emptyLast) {
  // The vector keeps ten entries even when the last is skipped, so parts[9] exists and is merely
  // empty.
  std::vector<Index> parts(10);
  for (int n = 1; n <= 10; ++n) {
    if (n == 10 && emptyLast) continue;
    const int count = n <= 2 ? 300 : 3;
    for (int i = 0; i < count; ++i) {
      char term[32];
      // The zero-padded numbers make string order match build order, within a part and across
      // parts (P02 before P10). snprintf keeps at most 31 characters of the term.
      std::snprintf(term, sizeof term, "P%02d_%03d_%s", n, i, n <= 2 ? "-----------------------" : "");
      // The first word stays unique across parts because i is below 1000: part 2, item 5 gives
      // 2005.
      parts[n - 1].push_back({term, {{static_cast<uint32_t>(n * 1000 + i), 1, 1, 1}}});
    }
  }
  return parts;
}

// Expected result of a full forward walk; it is in term order only because the parts themselves
// ascend.
Index Concat(const std::vector<Index>& parts) {
  Index all;
  for (const Index& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The parameter is true when partition 10 is built empty; the last term is then P09_002_ instead
// of P10_002_.
struct InvPartitionTest : ::testing::TestWithParam<bool> {
  testutil::TempDir dir;
  std::string base = dir.file("db");
  char term[kavro_01::kInvTermBufSize] = {};
  int Find(kavro_01::TKavroSpace* s, const std::string& t) {
    // The search gets a writable copy because it may replace the text with the term it lands on.
    std::snprintf(term, sizeof term, "%s", t.c_str());
    return kavro_32::Kavrofind(s, term);
  }
};

TEST_P(InvPartitionTest, WalksCrossEveryPartitionOnce) {
  const std::vector<Index> parts = Parts(GetParam());
  invtest::BuildPartitioned(base, parts);
  invtest::InvSpace s = invtest::OpenInv(base, false);
  ASSERT_TRUE(s.get()->partitioned);
  const Index all = Concat(parts);
  EXPECT_EQ(all, invtest::DumpForward(s.get()));
  Index back = invtest::DumpBackwardFrom(s.get(), all.back().term);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(all, back);

  // Every boundary term is found in its own partition.
  for (int n = 1; n <= 9; ++n) {
    // The loop stops at 9 because part 10 may be empty, and back() on an empty vector is
    // undefined.
    EXPECT_EQ(kOk, Find(s.get(), parts[n - 1].back().term));
    EXPECT_EQ(n, s.get()->partIndex);
    EXPECT_EQ(parts[n - 1].back().postings, invtest::CurrentPostings(s.get()));
  }
  // From the last term of partition 3 to the first of partition 4.
  ASSERT_EQ(kOk, Find(s.get(), parts[2].back().term));
  EXPECT_EQ(kOk, kavro_32::Kavronxtterm(s.get(), term));
  EXPECT_EQ(parts[3].front().term, term);
  EXPECT_EQ(4, s.get()->partIndex);
  EXPECT_EQ(parts[3].front().postings, invtest::CurrentPostings(s.get()));
  // And back.
  EXPECT_EQ(kOk, kavro_32::Kavroprevterm(s.get(), term));
  EXPECT_EQ(parts[2].back().term, term);
  // Below the first term of partition 1; past the very last term.
  EXPECT_EQ(kBeforeFirstTerm, Find(s.get(), "A"));
  // A search below the first term still hands that term back in the buffer.
  EXPECT_EQ(parts[0].front().term, term);
  ASSERT_EQ(kOk, Find(s.get(), all.back().term));
  // With partition 10 empty, this step starts in partition 9 and must still report the end.
  EXPECT_EQ(kPastLastTerm, kavro_32::Kavronxtterm(s.get(), term));
  EXPECT_STREQ("", term);
}

TEST_P(InvPartitionTest, InsertsGoToTheTermsPartition) {
  std::vector<Index> parts = Parts(GetParam());
  invtest::BuildPartitioned(base, parts);
  {
    // The inner scope closes the writing space before the files are reopened for reading.
    invtest::InvSpace s = invtest::OpenInv(base, true);
    ASSERT_TRUE(s.get()->partitioned);
    ASSERT_EQ(kOk, kavro_32::InsertTerm(s.get(), "P05_001_X", invtest::Posting(77)));
    // ZZZ sorts after every built term, so it belongs to partition 10 even when that one is empty.
    ASSERT_EQ(kOk, kavro_32::InsertTerm(s.get(), "ZZZ", invtest::Posting(78)));
    ASSERT_EQ(kOk, kavro_32::InsertTerm(s.get(), parts[6].back().term.c_str(), invtest::Posting(1)));
    ASSERT_EQ(kOk, kavro_32::DeleteTerm(s.get(), parts[1][5].term.c_str(), invtest::PostingOf(parts[1][5].postings[0])));
  }
  // P05_001_X sorts between P05_001_ and P05_002_, hence index 2.
  parts[4].insert(parts[4].begin() + 2, {"P05_001_X", {{77, 1, 1, 1}}});
  parts[9].push_back({"ZZZ", {{78, 1, 1, 1}}});
  // The new posting goes in front: its first word 1 is below the existing 7002.
  parts[6].back().postings.insert(parts[6].back().postings.begin(), Words{1, 1, 1, 1});
  // Deleting the only posting leaves the term in the dictionary, so the dump must still list it
  // with none.
  parts[1][5].postings.clear();
  invtest::InvSpace r = invtest::OpenInv(base, false);
  EXPECT_EQ(Concat(parts), invtest::DumpForward(r.get()));
  // The new last term went into partition 10's own files.
  EXPECT_GT(testdb::FileSize(base + ".l01_10"), 0);
  EXPECT_EQ(0, testdb::FileSize(base + ".l01"));
}

INSTANTIATE_TEST_SUITE_P(LastPartition, InvPartitionTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Empty" : "Filled");
                         });

TEST(InvPartitionListTest, AnythingButNineTermsOrAMissingPartitionLeavesTheMainFiles) {
  testutil::TempDir dir;
  const std::string base = dir.file("db");
  const std::vector<Index> parts = Parts(false);
  // No partition holds MAIN, so the dump shows which set of files was read.
  const Index mainIndex = {{"MAIN", {{5, 5, 5, 5}}}};
  // Nine bounds separate ten partitions; the two lists miss that by one on either side. The third
  // case leaves its list unused.
  struct Case {
    const char* name;
    std::string list;
    bool removePartition;
  } cases[] = {
      {"eight lines", "A\r\nB\r\nC\r\nD\r\nE\r\nF\r\nG\r\nH\r\n", false},
      {"ten lines", "A\r\nB\r\nC\r\nD\r\nE\r\nF\r\nG\r\nH\r\nI\r\nJ\r\n", false},
      {"partition 7 missing", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rebuilds everything, since the one before overwrote the list or removed a file.
    invtest::BuildPartitioned(base, parts);
    invtest::BuildInv(base, mainIndex);
    if (c.removePartition)
      std::remove((base + ".ifp_7").c_str());
    else
      testdb::WriteFile(base + ".inv", c.list);
    invtest::InvSpace s = invtest::OpenInv(base, false);
    EXPECT_FALSE(s.get()->partitioned);
    // Falling back must also leave no bounds behind, even when some lines could be read.
    EXPECT_EQ(0, s.get()->partBounds->GetCount());
    EXPECT_EQ(mainIndex, invtest::DumpForward(s.get()));
  }
}

}  // namespace
