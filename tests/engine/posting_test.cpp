// Reading the postings of a term: the cursor, chains of segments, the long
// list layout and the searches for a posting.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "TempDir.h"
#include "app_context.h"
#include "postings.h"
#include "terms.h"
#include "result_codes.h"
#include "testutil/inv_builder.h"
#include "testutil/inv_db.h"

namespace {

using invtest::Index;
using invtest::Words;

std::vector<Words> Postings(int n, uint32_t step = 1) {
  std::vector<Words> out;
  for (int i = 1; i <= n; ++i) out.push_back(Words{static_cast<uint32_t>(i) * step, 100 + static_cast<uint32_t>(i % 7), 1, 1});
  return out;
}

struct InvPostingTest : ::testing::Test {
  testutil::TempDir dir;
  std::string base = dir.file("db");
  char term[kavro_01::kInvTermBufSize] = {};

  int Find(kavro_01::TKavroSpace* space, const std::string& t) {
    std::snprintf(term, sizeof term, "%s", t.c_str());
    return kavro_32::Kavrofind(space, term);
  }
  // Walks the current term's postings from where the walk stands, a posting
  // (or, with `batches`, a segment) at a time, while `rc` (the answer of the
  // step before) is no failure: how many it delivered, `rc` the step's
  // answer that ended it.
  static size_t WalkToTheEnd(kavro_01::TKavroSpace* space, bool batches, int& rc) {
    size_t walked = 0;
    kavro_01::TifpItemPosting got[8];
    while (rc >= kOk) {
      rc = batches ? kavro_32::Kavronxtposts(space, got, 8) : kavro_32::Kavronxtpost(space);
      if (rc >= kOk) walked += batches ? static_cast<size_t>(rc) : 1;
    }
    return walked;
  }
  // Rewrites the posting file after the builder's single segment of the
  // first term (at offset 20) with a hand-made chain.
  void PatchIfp(const std::function<void(std::string&)>& patch) {
    std::string ifp = testdb::ReadFile(base + ".ifp");
    patch(ifp);
    invtest::PutBE32(ifp, 0, static_cast<int32_t>(ifp.size()));
    testdb::WriteFile(base + ".ifp", ifp);
  }
  // The term T with a chain of three segments: F at 20 (2 postings) -> E at
  // 72 (capacity 2, empty) -> G at 124 (2 postings), 4 postings in all.
  void MakeChain() {
    invtest::BuildInv(base, {{"T", {{1, 1, 1, 1}, {2, 1, 1, 1}}}});
    PatchIfp([](std::string& ifp) {
      ASSERT_EQ(72u, ifp.size());
      invtest::PutBE32(ifp, 20, 72);
      invtest::PutBE32(ifp, 24, 0);
      invtest::PutBE32(ifp, 28, 4);
      ifp.resize(72 + 20 + 32 + 20 + 32, '\0');
      invtest::PutBE32(ifp, 72, 124);
      invtest::PutBE32(ifp, 76, 0);
      invtest::PutBE32(ifp, 88, 2);  // capacity 2, nothing held
      invtest::PutBE32(ifp, 124, -1);
      invtest::PutBE32(ifp, 128, -1);
      for (int k : {132, 136, 140}) invtest::PutBE32(ifp, k, 2);
      for (int k = 0; k < 2; ++k) {
        invtest::PutBE32(ifp, 144 + 16 * k, 7 + k);
        invtest::PutBE32(ifp, 148 + 16 * k, 1);
        invtest::PutBE32(ifp, 152 + 16 * k, 1);
        invtest::PutBE32(ifp, 156 + 16 * k, 1);
      }
    });
  }
  // Walks T's list and searches each of its postings: the walk must give
  // exactly `sound`, or end with the damage reported (the count lost).
  void ExpectSoundOrReported(const std::vector<Words>& sound) {
    invtest::InvSpace s = invtest::OpenInv(base, false);
    const int found = Find(s.get(), "T");
    if (found != kOk) {
      EXPECT_EQ(kInvertedFileError, found);
      return;
    }
    std::vector<Words> walked;
    int rc = kOk;
    for (int steps = 0; (rc = kavro_32::Kavronxtpost(s.get())) == kOk; ++steps) {
      ASSERT_LT(steps, 1000) << "the walk does not end";
      Words w{};
      for (short f = 1; f <= 8; ++f) w[f - 1] = static_cast<uint32_t>(kavro_32::Kavroposting(s.get(), f));
      walked.push_back(w);
    }
    EXPECT_EQ(kInvertedFileError, rc);
    if (walked != sound) {
      EXPECT_EQ(0, kavro_32::Kavronposts(s.get())) << "other postings, and no damage reported";
    }
    for (const Words& w : sound) {
      std::snprintf(term, sizeof term, "T");
      const int at = kavro_32::KavroFindPosting(s.get(), term, invtest::PostingOf(w));
      EXPECT_TRUE(at == kOk || at == kInvertedFileError) << at;
    }
  }
};

TEST_F(InvPostingTest, StepsThroughThreePostings) {
  invtest::BuildInv(base, {{"T", {{1, 10, 1, 1}, {3, 10, 1, 2}, {5, 11, 2, 3}}}});
  invtest::InvSpace s = invtest::OpenInv(base, false);
  ASSERT_EQ(kOk, Find(s.get(), "T"));
  EXPECT_EQ(3, kavro_32::Kavronposts(s.get()));
  EXPECT_EQ(0, kavro_32::Kavroposting(s.get(), 1));  // positioned, nothing delivered yet
  EXPECT_EQ(kOk, kavro_32::Kavronxtpost(s.get()));
  EXPECT_EQ(kOk, kavro_32::Kavronxtpost(s.get()));
  EXPECT_EQ(kOk, kavro_32::Kavronxtpost(s.get()));
  EXPECT_EQ(5, kavro_32::Kavroposting(s.get(), 1));
  EXPECT_EQ(11, kavro_32::Kavroposting(s.get(), 2));
  EXPECT_EQ(2, kavro_32::Kavroposting(s.get(), 3));
  EXPECT_EQ(3, kavro_32::Kavroposting(s.get(), 4));
  EXPECT_EQ(0, kavro_32::Kavroposting(s.get(), 8));
  EXPECT_EQ(kInvertedFileError, kavro_32::Kavroposting(s.get(), 9));
  EXPECT_EQ(kInvertedFileError, kavro_32::Kavronxtpost(s.get()));
  EXPECT_EQ(kInvertedFileError, kavro_32::Kavroposting(s.get(), 1));
}

TEST_F(InvPostingTest, FindPostingInASegment) {
  invtest::BuildInv(base, {{"T", {{1, 1, 1, 1}, {3, 1, 1, 1}, {5, 1, 1, 1}}}});
  invtest::InvSpace s = invtest::OpenInv(base, false);
  ASSERT_EQ(kOk, Find(s.get(), "T"));
  struct Case {
    uint32_t mfn;
    int rc, position;
  } cases[] = {{4, 1, 3}, {6, -1, 3}, {3, 0, 2}, {0, 1, 1}};
  for (const Case& c : cases) {
    int position = 0;
    EXPECT_EQ(c.rc, findposting_in_segment(s.get(), 20, invtest::Posting(c.mfn), position)) << c.mfn;
    EXPECT_EQ(c.position, position) << c.mfn;
  }
}

TEST_F(InvPostingTest, ChainSkipsEmptySegmentsAndEndsOnCycles) {
  MakeChain();
  {
    invtest::InvSpace s = invtest::OpenInv(base, false);
    ASSERT_EQ(kOk, Find(s.get(), "T"));
    EXPECT_EQ(4, kavro_32::Kavronposts(s.get()));
    EXPECT_EQ((std::vector<Words>{{1, 1, 1, 1}, {2, 1, 1, 1}, {7, 1, 1, 1}, {8, 1, 1, 1}}),
              invtest::CurrentPostings(s.get()));
  }
  for (int32_t back : {124, 72, 20}) {  // G points back at G, E or F
    SCOPED_TRACE(back);
    PatchIfp([back](std::string& ifp) {
      invtest::PutBE32(ifp, 124, back);
      invtest::PutBE32(ifp, 128, 0);
    });
    invtest::InvSpace s = invtest::OpenInv(base, false);
    ASSERT_EQ(kOk, Find(s.get(), "T"));
    int rc = kOk;
    for (int steps = 0; rc == kOk; ++steps) {
      ASSERT_LT(steps, 1000) << "the walk does not end";
      rc = kavro_32::Kavronxtpost(s.get());
    }
    EXPECT_EQ(kInvertedFileError, rc);
    EXPECT_EQ(0, kavro_32::Kavronposts(s.get()));  // a damaged chain loses the count
  }
}

// Every word of a segment header, and every place an index names, may hold
// anything after a damage: a capacity near 2^31 or an offset near 2^63 must
// neither overflow the walk's arithmetic nor lead it astray. The values are
// those at the edges of the sums and products the walk makes.
TEST_F(InvPostingTest, HeadersAtTheEdgesOfTheirWordsAreReadOrReportedAsDamage) {
  const int32_t values[] = {0x7fffffff, 0x40000000, 0x10001, INT32_MIN, -2, 0};
  const std::vector<Words> chain{{1, 1, 1, 1}, {2, 1, 1, 1}, {7, 1, 1, 1}, {8, 1, 1, 1}};
  MakeChain();
  const std::string sound = testdb::ReadFile(base + ".ifp");
  for (size_t header : {20u, 72u, 124u}) {
    for (size_t word = 0; word < 5; ++word) {
      for (int32_t v : values) {
        if (v == 0 && word >= 2) continue;  // a count of 0 is a short list, not damage
        SCOPED_TRACE("chain header " + std::to_string(header) + " word " + std::to_string(word) + " = " +
                     std::to_string(v));
        std::string ifp = sound;
        invtest::PutBE32(ifp, header + 4 * word, v);
        testdb::WriteFile(base + ".ifp", ifp);
        ExpectSoundOrReported(chain);
      }
    }
  }

  // The long-list layout: its head, the places its index names and the
  // headers of the segments there.
  const std::vector<Words> list = Postings(8);
  invtest::BuildOptions options;
  options.specialFrom = 4;
  options.segmentPostings = 2;
  const invtest::BuiltLayout layout = invtest::BuildInv(base, {{"T", list}}, options);
  const std::string built = testdb::ReadFile(base + ".ifp");
  const size_t head = static_cast<size_t>(layout.firstSegment.at(0));
  const int items = invtest::GetBE32(built, head + 12);
  ASSERT_EQ(4, items);
  std::vector<std::pair<size_t, bool>> places;  // a word, and whether it counts postings
  std::vector<size_t> headers{head};
  for (int i = 0; i < items; ++i) {
    const size_t item = head + kavro_01::kIfpHeaderSize + static_cast<size_t>(i) * kavro_01::kSpecialItemSize;
    places.push_back({item + kavro_01::kPostingSize, false});      // low word of the segment's offset
    places.push_back({item + kavro_01::kPostingSize + 4, false});  // high word
    headers.push_back(static_cast<size_t>(invtest::GetBE32(built, item + kavro_01::kPostingSize)));
  }
  for (size_t h : headers)
    for (size_t word = 0; word < 5; ++word) places.push_back({h + 4 * word, word >= 2});
  for (const auto& [at, counts] : places) {
    for (int32_t v : values) {
      if (v == 0 && counts) continue;
      SCOPED_TRACE("long list word at " + std::to_string(at) + " = " + std::to_string(v));
      std::string ifp = built;
      invtest::PutBE32(ifp, at, v);
      testdb::WriteFile(base + ".ifp", ifp);
      ExpectSoundOrReported(list);
    }
  }
}

// Damage a walk meets is no end of the list: the look-up or the step that
// meets it answers -401 and notes it for the search (a fault the search's
// watch sees), one posting at a time and a segment at a time alike. The
// end of a sound list notes nothing. Zeros stand for what a lost page
// leaves: a header of zeros would read as a term without postings or a
// chain that ends, slots of zeros as postings of no record.
TEST_F(InvPostingTest, DamageAWalkMeetsIsNotedAndNoEndOfTheList) {
  MakeChain();  // F at 20 (MFN 1, 2) -> E at 72 (empty) -> G at 124 (MFN 7, 8)
  const std::string sound = testdb::ReadFile(base + ".ifp");
  const struct {
    const char* what;
    size_t at;
    std::string bytes;
    int find;       // the look-up's answer
    size_t walked;  // postings delivered before the damage
  } cases[] = {
      {"sound", 0, "", kOk, 4},
      {"the first header lost", 20, std::string(20, '\0'), kInvertedFileError, 0},
      {"an empty segment's header lost", 72, std::string(20, '\0'), kOk, 2},
      {"the counts of the last header lost", 132, std::string(12, '\0'), kOk, 2},
      {"the last segment's slots lost", 144, std::string(32, '\0'), kOk, 2},
      {"its last slot lost", 160, std::string(16, '\0'), kOk, 3},
      {"a posting below the one before", 144, std::string("\0\0\0\1", 4), kOk, 2},
  };
  for (const auto& c : cases) {
    std::string ifp = sound;
    ifp.replace(c.at, c.bytes.size(), c.bytes);
    testdb::WriteFile(base + ".ifp", ifp);
    for (bool batches : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (batches ? ", a segment at a time" : ", a posting at a time"));
      invtest::InvSpace s = invtest::OpenInv(base, false);
      kavro_32::DictionaryFaultWatch watch(s.get());
      ASSERT_EQ(c.find, Find(s.get(), "T"));
      int rc = c.find;
      const size_t walked = WalkToTheEnd(s.get(), batches, rc);
      EXPECT_EQ(c.walked, walked);
      EXPECT_EQ(kInvertedFileError, rc);
      EXPECT_EQ(c.walked == 4 ? kOk : kInvertedFileError, watch.Fault());
    }
  }
}

// A chain that holds other postings than its list's first header counts (a
// stale page put back, a header left by another state of the list) is
// damage for a walk that reads it to its end, a posting or a segment at a
// time: what the chain holds is delivered, and the end answers -401, notes
// the fault and loses the count. A long list's index needs an item for
// every segment that holds postings and no more items than segments. Sound
// lists of every shape (segments emptied by deletions, postings of MFN 0)
// end without a fault, and a walk that stops before the end, or that a
// search for a posting placed inside the list, is charged nothing.
TEST_F(InvPostingTest, AChainThatHoldsOtherPostingsThanItsHeaderCountsIsDamage) {
  struct Case {
    const char* what;
    std::function<void()> make;
    size_t walked;
    bool damaged;
  };
  // The chain F at 20 (MFN 1, 2) -> E at 72 (empty) -> G at 124 (MFN 7, 8),
  // with its head's count at 28; G's count and postings held at 132, 136.
  auto chain = [this](std::initializer_list<std::pair<size_t, int32_t>> words) {
    MakeChain();
    PatchIfp([&](std::string& ifp) {
      for (const auto& [at, v] : words) invtest::PutBE32(ifp, at, v);
    });
  };
  // Eight postings in four segments of two: the head's count at 28 and its
  // items at 32; a segment's count and postings held at 8 and 12 past its
  // header.
  auto longList = [this](std::initializer_list<std::pair<size_t, int32_t>> headWords, int emptied) {
    invtest::BuildOptions options;
    options.specialFrom = 4;
    options.segmentPostings = 2;
    invtest::BuildInv(base, {{"T", Postings(8)}}, options);
    PatchIfp([&](std::string& ifp) {
      for (const auto& [at, v] : headWords) invtest::PutBE32(ifp, at, v);
      if (emptied < 1) return;
      const size_t item = 20 + kavro_01::kIfpHeaderSize + static_cast<size_t>(emptied - 1) * kavro_01::kSpecialItemSize;
      const size_t segment = static_cast<size_t>(invtest::GetBE32(ifp, item + kavro_01::kPostingSize));
      invtest::PutBE32(ifp, segment + 8, 0);
      invtest::PutBE32(ifp, segment + 12, 0);
    });
  };
  const Case cases[] = {
      {"a sound chain", [&] { chain({}); }, 4, false},
      {"a chain whose head counts one posting more", [&] { chain({{28, 5}}); }, 4, true},
      {"a chain whose head counts one posting less", [&] { chain({{28, 3}}); }, 4, true},
      {"a chain whose last segment was emptied", [&] { chain({{28, 2}, {132, 0}, {136, 0}}); }, 2, false},
      {"the same, its head counting what it held", [&] { chain({{132, 0}, {136, 0}}); }, 2, true},
      {"a list with postings of MFN 0",
       [&] { invtest::BuildInv(base, {{"T", {{0, 7, 1, 1}, {0, 8, 1, 1}, {1, 1, 1, 1}}}}); }, 3, false},
      {"a single segment whose head counts one posting more",
       [&] {
         invtest::BuildInv(base, {{"T", Postings(3)}});
         PatchIfp([](std::string& ifp) { invtest::PutBE32(ifp, 28, 4); });
       },
       3, true},
      {"a sound long list", [&] { longList({}, 0); }, 8, false},
      {"a long list whose head counts one posting more", [&] { longList({{28, 9}}, 0); }, 8, true},
      {"a long list with a segment emptied", [&] { longList({{28, 6}}, 2); }, 6, false},
      {"a long list whose last segment was emptied", [&] { longList({{28, 6}}, 4); }, 6, false},
      {"a long list whose index lacks an item", [&] { longList({{32, 3}}, 0); }, 8, true},
      {"a long list whose index has an item too many", [&] { longList({{32, 5}}, 0); }, 8, true},
  };
  for (const Case& c : cases) {
    c.make();
    for (bool batches : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (batches ? ", a segment at a time" : ", a posting at a time"));
      invtest::InvSpace s = invtest::OpenInv(base, false);
      kavro_32::DictionaryFaultWatch watch(s.get());
      ASSERT_EQ(kOk, Find(s.get(), "T"));
      const int counted = kavro_32::Kavronposts(s.get());
      int rc = kOk;
      const size_t walked = WalkToTheEnd(s.get(), batches, rc);
      EXPECT_EQ(c.walked, walked);
      EXPECT_EQ(kInvertedFileError, rc);
      EXPECT_EQ(c.damaged ? kInvertedFileError : kOk, watch.Fault());
      EXPECT_EQ(c.damaged ? 0 : counted, kavro_32::Kavronposts(s.get()));
    }
    if (!c.damaged) continue;
    SCOPED_TRACE(std::string(c.what) + ", not walked to its end");
    invtest::InvSpace s = invtest::OpenInv(base, false);
    kavro_32::DictionaryFaultWatch watch(s.get());
    ASSERT_EQ(kOk, Find(s.get(), "T"));
    ASSERT_EQ(kOk, kavro_32::Kavronxtpost(s.get()));
    // A search for its second posting places the cursor inside the list.
    std::snprintf(term, sizeof term, "T");
    ASSERT_EQ(kOk, kavro_32::KavroFindPosting(s.get(), term, invtest::Posting(2, 0, 0, 0)));
    while (kavro_32::Kavronxtpost(s.get()) == kOk) {
    }
    EXPECT_EQ(kOk, watch.Fault());
  }
}

TEST_F(InvPostingTest, ATermWithoutPostings) {
  invtest::BuildInv(base, {{"T", {{1, 1, 1, 1}}}, {"U", {{2, 1, 1, 1}}}});
  PatchIfp([](std::string& ifp) {
    invtest::PutBE32(ifp, 28, 0);
    invtest::PutBE32(ifp, 32, 0);
  });
  invtest::InvSpace s = invtest::OpenInv(base, false);
  ASSERT_EQ(kOk, Find(s.get(), "T"));
  EXPECT_EQ(0, kavro_32::Kavronposts(s.get()));
  EXPECT_EQ(kInvertedFileError, kavro_32::Kavronxtpost(s.get()));
  ASSERT_EQ(kOk, kavro_32::Kavronxtterm(s.get(), term));
  EXPECT_EQ(1, kavro_32::Kavronposts(s.get()));
}

// Walking a list to its end leaves the term current with its count: one
// segment, a chain made by single inserts, and the long-list layout.
TEST_F(InvPostingTest, TheCountOutlivesTheEndOfTheWalk) {
  invtest::BuildInv(base, {{"A", Postings(3)}, {"LONG", Postings(300)}});
  {
    invtest::InvSpace s = invtest::OpenInv(base, false);
    for (const auto& [t, n] : {std::pair<const char*, int>{"A", 3}, {"LONG", 300}}) {
      SCOPED_TRACE(t);
      ASSERT_EQ(kOk, Find(s.get(), t));
      EXPECT_EQ(static_cast<size_t>(n), invtest::CurrentPostings(s.get()).size());
      EXPECT_EQ(kInvertedFileError, kavro_32::Kavronxtpost(s.get()));
      EXPECT_EQ(n, kavro_32::Kavronposts(s.get()));
      // A search past the last posting ends the same way.
      std::snprintf(term, sizeof term, "%s", t);
      EXPECT_EQ(kInvertedFileError, kavro_32::KavroFindPosting(s.get(), term, invtest::Posting(100000)));
      EXPECT_EQ(n, kavro_32::Kavronposts(s.get()));
    }
  }
  const std::string chained = dir.file("chained");
  invtest::InvSpace s = invtest::MakeIndex(chained, {{"C", Postings(40)}});
  ASSERT_EQ(kOk, Find(s.get(), "C"));
  EXPECT_EQ(40u, invtest::CurrentPostings(s.get()).size());
  EXPECT_EQ(40, kavro_32::Kavronposts(s.get()));
}

class InvLongListTest : public InvPostingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(InvLongListTest, TheSpecialLayoutReadsBackInOrderAndIsSearchable) {
  const bool plus = GetParam();
  std::vector<Words> postings = Postings(1000, 2);  // even MFNs 2 .. 2000
  if (plus)
    for (Words& w : postings) w[4] = w[0] + 1;
  invtest::BuildOptions options;
  options.plus = plus;
  invtest::BuildInv(base, {{"A", {{1, 1, 1, 1}}}, {"LONG", postings}, {"Z", {{9, 1, 1, 1}}}}, options);
  invtest::InvSpace s = invtest::OpenInv(base, false, plus);
  ASSERT_EQ(kOk, Find(s.get(), "LONG"));
  EXPECT_EQ(1000, kavro_32::Kavronposts(s.get()));
  EXPECT_EQ(postings, invtest::CurrentPostings(s.get()));

  struct Case {
    uint32_t mfn;
    int rc;
    uint32_t at;  // MFN of the posting the cursor stands on
  } cases[] = {
      {0, kOk, 2},      {2, kOk, 2},       {700, kOk, 700},  {1017, kOk, 1018}, {509, kOk, 510},
      {508, kOk, 508},  {2000, kOk, 2000}, {2001, kInvertedFileError, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mfn);
    std::snprintf(term, sizeof term, "LONG");
    // The tag of an even MFN's posting is 100 + (MFN / 2) % 7; a target with
    // tag 0 lies just below the posting of its MFN.
    EXPECT_EQ(c.rc, kavro_32::KavroFindPosting(s.get(), term, invtest::Posting(c.mfn, 0, 0, 0)));
    if (c.rc != kOk) continue;
    EXPECT_EQ(static_cast<int>(c.at), kavro_32::Kavroposting(s.get(), 1));
    // The walk goes on with the postings after it.
    if (c.at == 2000) {
      EXPECT_EQ(kInvertedFileError, kavro_32::Kavronxtpost(s.get()));
      continue;
    }
    ASSERT_EQ(kOk, kavro_32::Kavronxtpost(s.get()));
    EXPECT_EQ(static_cast<int>(c.at + 2), kavro_32::Kavroposting(s.get(), 1));
  }
  // A term that is not in the dictionary: nothing positioned, result 0.
  std::snprintf(term, sizeof term, "NONE");
  EXPECT_EQ(kOk, kavro_32::KavroFindPosting(s.get(), term, invtest::Posting(1)));
}

INSTANTIATE_TEST_SUITE_P(PostingWidths, InvLongListTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "Plus" : "Ordinary"); });

int NPostsHook(void*, kavro_01::TKavroSpace*) { return 4242; }
int NextPostHook(void*, kavro_01::TKavroSpace*) { return -4243; }
int PostingHook(void*, kavro_01::TKavroSpace*, short field) { return 1000 + field; }

TEST_F(InvPostingTest, HooksAnswerWhenAsked) {
  invtest::BuildInv(base, {{"T", {{1, 1, 1, 1}}}});
  invtest::InvSpace s = invtest::OpenInv(base, false);
  ASSERT_EQ(kOk, Find(s.get(), "T"));
  s.app->hooks.nPosts.function = &NPostsHook;
  s.app->hooks.nextPost.function = &NextPostHook;
  s.app->hooks.posting.function = &PostingHook;
  EXPECT_EQ(4242, kavro_32::Kavronposts(s.get()));
  EXPECT_EQ(-4243, kavro_32::Kavronxtpost(s.get()));
  EXPECT_EQ(1003, kavro_32::Kavroposting(s.get(), 3));
  EXPECT_EQ(1, kavro_32::Kavronposts_base(s.get(), false));
  EXPECT_EQ(kOk, kavro_32::Kavronxtpost_base(s.get(), false));
  EXPECT_EQ(1, kavro_32::Kavroposting_base(s.get(), 1, false));

  // Runs of postings go through the hooks one posting at a time.
  kavro_01::TifpItemPosting run[4];
  ASSERT_EQ(kOk, Find(s.get(), "T"));
  EXPECT_EQ(-4243, kavro_32::Kavronxtposts(s.get(), run, 4));
  s.app->hooks.nextPost.function = nullptr;
  ASSERT_EQ(1, kavro_32::Kavronxtposts(s.get(), run, 4));
  EXPECT_EQ((Words{1001, 1002, 1003, 1004, 0, 0, 0, 0}), invtest::WordsOf(run[0]));
  EXPECT_EQ(kInvertedFileError, kavro_32::Kavronxtposts(s.get(), run, 4));
}

}  // namespace
