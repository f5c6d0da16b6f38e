// Inserting and deleting postings: the documented layouts of small cases, a
// randomised comparison with an in-memory model, long lists, refused keys
// and failed writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>

#include "TempDir.h"
#include "inv_io.h"
#include "postings.h"
#include "terms.h"
#include "term_insert.h"
#include "result_codes.h"
#include "testutil/inv_builder.h"
#include "testutil/inv_db.h"

namespace {

using invtest::Index;
using invtest::Posting;
using invtest::Words;

// The model: every term ever inserted, with the multiset of its postings.
using Model = std::map<std::string, std::multiset<Words>>;

Index ModelIndex(const Model& model) {
  Index index;
  for (const auto& [term, postings] : model)
    index.push_back(invtest::TermPostings{term, std::vector<Words>(postings.begin(), postings.end())});
  invtest::Normalize(index);
  return index;
}

Index Reversed(Index index) {
  std::reverse(index.begin(), index.end());
  return index;
}

int32_t Word(const std::string& bytes, size_t offset) { return invtest::GetBE32(bytes, offset); }

struct InvInsertTest : ::testing::Test {
  testutil::TempDir dir;
  std::string base = dir.file("db");
  std::string Files() {
    return testdb::ReadFile(base + ".n01") + "|" + testdb::ReadFile(base + ".l01") + "|" +
           testdb::ReadFile(base + ".ifp");
  }
};

TEST_F(InvInsertTest, ASecondPostingSplitsTheFirstSegment) {
  invtest::CreateEmptyInv(base);
  {
    invtest::InvSpace s = invtest::OpenInv(base, true);
    ASSERT_EQ(kOk, kavro_32::InsertTerm(s.get(), "T", Posting(5)));
    ASSERT_EQ(kOk, kavro_32::InsertTerm(s.get(), "T", Posting(3)));
  }
  const std::string ifp = testdb::ReadFile(base + ".ifp");
  EXPECT_EQ(56 + 20 + 2 * 16, Word(ifp, 0));  // a segment of capacity 2 appended
  // The first segment keeps the lower posting and counts both.
  EXPECT_EQ(56, Word(ifp, 20));
  EXPECT_EQ(0, Word(ifp, 24));
  EXPECT_EQ(2, Word(ifp, 28));
  EXPECT_EQ(1, Word(ifp, 32));
  EXPECT_EQ(1, Word(ifp, 36));
  EXPECT_EQ(3, Word(ifp, 40));
  // The new one: last in the chain, one posting, room for two.
  EXPECT_EQ(-1, Word(ifp, 56));
  EXPECT_EQ(-1, Word(ifp, 60));
  EXPECT_EQ(1, Word(ifp, 64));
  EXPECT_EQ(1, Word(ifp, 68));
  EXPECT_EQ(2, Word(ifp, 72));
  EXPECT_EQ(5, Word(ifp, 76));
  EXPECT_EQ(0, Word(ifp, 92));
  invtest::InvSpace r = invtest::OpenInv(base, false);
  EXPECT_EQ((std::vector<Words>{{3, 1, 1, 1}, {5, 1, 1, 1}}), invtest::PostingsOf(r.get(), "T"));
}

TEST_F(InvInsertTest, ATermFitsAnExactGapAndSplitsTheLeafOneByteShort) {
  for (const int extra : {0, 1}) {
    SCOPED_TRACE(extra);
    // Eight terms of 239 bytes leave a gap of 24 bytes in one leaf; one more
    // byte leaves 23.
    Index index;
    for (int i = 0; i < 8; ++i) {
      const size_t len = 239 + (i == 7 ? extra : 0);
      index.push_back({std::string(1, static_cast<char>('A' + 2 * i)) + std::string(len - 1, 'x'), {{1, 1, 1, 1}}});
    }
    const invtest::BuiltLayout layout = invtest::BuildInv(base, index);
    ASSERT_EQ(1, layout.lastLeaf);
    {
      invtest::InvSpace s = invtest::OpenInv(base, true);
      ASSERT_EQ(kOk, kavro_32::InsertTerm(s.get(), "Dmiddle-term", Posting(9)));  // 12 bytes
    }
    EXPECT_EQ(1 + extra, Word(testdb::ReadFile(base + ".ifp"), 12));
    index.push_back({"Dmiddle-term", {{9, 1, 1, 1}}});
    invtest::Normalize(index);
    invtest::InvSpace r = invtest::OpenInv(base, false);
    EXPECT_EQ(index, invtest::DumpForward(r.get()));
    EXPECT_EQ(Reversed(index), invtest::DumpBackwardFrom(r.get(), index.back().term));
  }
}

TEST_F(InvInsertTest, DuplicatesAreStoredAndAbsentDeletesChangeNothing) {
  invtest::InvSpace s = invtest::MakeIndex(base, {{"T", {{1, 1, 1, 1}, {2, 1, 1, 1}}}, {"V", {{1, 1, 1, 1}}}});
  ASSERT_EQ(kOk, kavro_32::InsertTerm(s.get(), "T", Posting(2)));
  EXPECT_EQ((std::vector<Words>{{1, 1, 1, 1}, {2, 1, 1, 1}, {2, 1, 1, 1}}), invtest::PostingsOf(s.get(), "T"));

  const std::string before = Files();
  EXPECT_EQ(kOk, kavro_32::DeleteTerm(s.get(), "T", Posting(7)));
  EXPECT_EQ(kOk, kavro_32::DeleteTerm(s.get(), "U", Posting(1)));
  EXPECT_EQ(kOk, kavro_32::DeleteTerm(s.get(), "ZZZ", Posting(1)));
  EXPECT_EQ(before, Files());
  // A negative MFN is ignored; a position readers would refuse is refused.
  EXPECT_EQ(kOk, kavro_32::InsertTerm(s.get(), "T", Posting(0x80000001u)));
  EXPECT_EQ(kInvertedFileError, kavro_32::InsertTerm(s.get(), "T", Posting(1, 1, 1, 0x80000000u)));
  EXPECT_EQ(before, Files());
}

TEST_F(InvInsertTest, InvalidKeysAreRefusedBeforeAnyBlockChanges) {
  Index index;
  for (int i = 0; i < 300; ++i) index.push_back({"K" + std::to_string(1000 + i) + std::string(40, 'k'), {{1, 1, 1, 1}}});
  invtest::BuildInv(base, index);
  invtest::InvSpace s = invtest::OpenInv(base, true);
  const std::string before = Files();
  EXPECT_EQ(kInvertedFileError, kavro_32::InsertTerm(s.get(), std::string(256, 'K').c_str(), Posting(1)));
  EXPECT_EQ(kInvertedFileError, kavro_32::InsertTerm(s.get(), "", Posting(1)));
  EXPECT_EQ(before, Files());
  EXPECT_EQ(kOk, kavro_32::InsertTerm(s.get(), std::string(255, 'K').c_str(), Posting(1)));

  // The block primitive itself: a full leaf with a right neighbour.
  kavro_01::TBlock leaf;
  ASSERT_TRUE(kavro_32::inv::ReadBlock(s.get()->trm->l01File, 1, leaf, true));
  ASSERT_GE(leaf.header.next, 2);
  const std::string l01 = testdb::ReadFile(base + ".l01");
  for (size_t len : {size_t{0}, size_t{256}, size_t{300}}) {
    kavro_01::TBlock fresh;
    std::string key(len, 'K');
    EXPECT_FALSE(kavro_32::Divide_Block(s.get()->trm->l01File, leaf, fresh, 1, 5000, key, 20, 2));
  }
  EXPECT_EQ(l01, testdb::ReadFile(base + ".l01"));
}

// A long list whose index claims more items than the file can hold is an
// inverted-file error for insertion and deletion alike, and nothing is
// allocated or written for the claimed size.
TEST_F(InvInsertTest, ADamagedLongListIndexIsAnError) {
  std::vector<Words> postings;
  for (uint32_t m = 1; m <= 40; ++m) postings.push_back(Words{m * 10, 1, 1, 1});
  invtest::BuildOptions options;
  options.specialFrom = 20;
  options.segmentPostings = 4;
  const invtest::BuiltLayout layout = invtest::BuildInv(base, {{"LONG", postings}}, options);
  std::string ifp = testdb::ReadFile(base + ".ifp");
  const size_t F = static_cast<size_t>(layout.firstSegment[0]);
  invtest::PutBE32(ifp, F + 12, 0x7fffffff);  // items
  invtest::PutBE32(ifp, F + 16, 0x7fffffff);  // item slots
  testdb::WriteFile(base + ".ifp", ifp);
  invtest::InvSpace s = invtest::OpenInv(base, true);
  const std::string before = Files();
  EXPECT_EQ(kInvertedFileError, kavro_32::InsertTerm(s.get(), "LONG", Posting(15)));
  EXPECT_EQ(kInvertedFileError, kavro_32::DeleteTerm(s.get(), "LONG", Posting(20)));
  EXPECT_EQ(before, Files());
}

// A dictionary as the loader leaves it: 300 terms of 45 bytes fill eight
// leaves of 35 terms, the ninth holds 20, and node block 1, the root, names
// them all. Every file is exactly as long as its data.
struct InvDamageTest : InvInsertTest {
  static std::string Term(int n) { return "K" + std::to_string(1000 + n) + std::string(40, 'k'); }
  // Belongs in the middle of leaf 3 (terms 70 to 104), and is too long for
  // the 37 bytes a full leaf has left.
  const std::string inLeaf3 = "K1080" + std::string(30, 'x');
  std::string n01, l01, ifp;  // as built
  void SetUp() override {
    Index index;
    for (int i = 0; i < 300; ++i) index.push_back({Term(i), {{static_cast<uint32_t>(i + 1), 1, 1, 1}}});
    const invtest::BuiltLayout layout = invtest::BuildInv(base, index);
    ASSERT_EQ(9, layout.lastLeaf);
    ASSERT_EQ(1, layout.root);
    n01 = testdb::ReadFile(base + ".n01");
    l01 = testdb::ReadFile(base + ".l01");
    ifp = testdb::ReadFile(base + ".ifp");
  }
  // The files as built, with the word at `offset` of base + ext set to
  // `value`; the bytes of all three files then.
  std::string Damage(const std::string& ext, size_t offset, int32_t value) {
    testdb::WriteFile(base + ".n01", n01);
    testdb::WriteFile(base + ".l01", l01);
    testdb::WriteFile(base + ".ifp", ifp);
    std::string bytes = testdb::ReadFile(base + ext);
    invtest::PutBE32(bytes, offset, value);
    testdb::WriteFile(base + ext, bytes);
    return Files();
  }
};

// The control record counts what the files hold: a logical end or a last
// block past its file, or one whose successor overflows, is damage. An
// insertion that would split a leaf (and so append, and take a new block
// number) gives -401 and writes nothing: neither a "full disk" nor blocks
// far past the files.
TEST_F(InvDamageTest, AControlRecordThatTheFilesCannotHoldFailsTheInsert) {
  const int32_t end = Word(ifp, 0);
  struct Case {
    size_t offset;
    int32_t value;
  } cases[] = {
      {12, 0x7fffffff}, {12, 0x7ffffffe}, {12, 10}, {12, -1},  // last leaf block
      {8, 0x7fffffff}, {8, 2},                                   // last node block
      {4, 20}, {4, 65536}, {4, 0x7fffffff}, {0, end + 1}, {0, 0},  // logical end
      {0, 20}, {0, end - 16},  // lowered onto the first segment, and onto the last posting
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("word at " + std::to_string(c.offset) + " = " + std::to_string(c.value));
    const std::string damaged = Damage(".ifp", c.offset, c.value);
    invtest::InvSpace s = invtest::OpenInv(base, true);
    EXPECT_EQ(kInvertedFileError, kavro_32::InsertTerm(s.get(), inLeaf3.c_str(), Posting(400)));
    EXPECT_TRUE(damaged == Files()) << "the files changed";
  }
  Damage(".ifp", 0, end);  // as built
  invtest::InvSpace s = invtest::OpenInv(base, true);
  EXPECT_EQ(kOk, kavro_32::InsertTerm(s.get(), inLeaf3.c_str(), Posting(400)));
}

// An insertion relies on the blocks it changes: that the leaf the look-up
// ended in is the one its parent sends the term to, that keys stand in
// order, that the neighbour whose prev it rewrites is that block. Where a
// damage breaks that, it gives -401 and changes nothing, instead of
// spreading the damage (or stopping on an assertion).
TEST_F(InvDamageTest, AnInsertIntoDamagedBlocksChangesNothing) {
  ASSERT_EQ(-3, Word(n01, kavro_01::TBlock::ItemOffset(3) + 4));
  const size_t leaf3 = 2 * kavro_01::kInvBlockSize;
  const size_t key5 = leaf3 + static_cast<uint16_t>(Word(l01, leaf3 + kavro_01::TBlock::ItemOffset(5)));
  ASSERT_EQ(Term(74), l01.substr(key5, Term(74).size()));
  struct Case {
    const char* what;
    std::string ext;
    size_t offset;
    int32_t value;
  } cases[] = {
      // The root's item for leaf 3 names leaf 1 (full: a split would carry
      // a separator below the item's key into the root) or leaf 9 (room).
      {"child of leaf 3 -> leaf 1", ".n01", kavro_01::TBlock::ItemOffset(3) + 4, -1},
      {"child of leaf 3 -> leaf 9", ".n01", kavro_01::TBlock::ItemOffset(3) + 4, -9},
      // Leaf 3's fifth key reads K1094...: out of order in the leaf.
      {"key out of order", ".l01", key5, 0x4b313039},
      // Leaf 4, the right neighbour of leaf 3, carries another number.
      {"neighbour's number", ".l01", 3 * kavro_01::kInvBlockSize, 44},
      // The root's item count torn down from 9: it names leaves 1 to 3, or
      // only leaf 1, and the term goes to the last leaf it names, which is
      // not the last of the chain.
      {"root names 3 leaves", ".n01", 12, (3 << 16) | (Word(n01, 12) & 0xffff)},
      {"root names 1 leaf", ".n01", 12, (1 << 16) | (Word(n01, 12) & 0xffff)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string damaged = Damage(c.ext, c.offset, c.value);
    invtest::InvSpace s = invtest::OpenInv(base, true);
    EXPECT_EQ(kInvertedFileError, kavro_32::InsertTerm(s.get(), inLeaf3.c_str(), Posting(400)));
    EXPECT_TRUE(damaged == Files()) << "the files changed";
  }
}

// Below the root, a node that lost its last items still ends in a leaf
// whose right neighbour the next node names: a term of the lost leaves
// goes to that leaf, and the insertion gives -401 and writes nothing.
TEST_F(InvInsertTest, AnInsertThroughANodeThatLostItemsChangesNothing) {
  // Terms of 200 bytes: nine to a block, a three-level tree.
  Index index;
  for (int i = 0; i < 400; ++i) {
    const std::string n = std::to_string(1000 + i);
    index.push_back({"K" + n + std::string(196, 'k'), {{static_cast<uint32_t>(i + 1), 1, 1, 1}}});
  }
  const invtest::BuiltLayout layout = invtest::BuildInv(base, index);
  ASSERT_GT(layout.root, 1);
  std::string n01 = testdb::ReadFile(base + ".n01");
  const std::string l01 = testdb::ReadFile(base + ".l01");
  // Node block 1, the first of the bottom level, names leaves 1 to 10; it
  // keeps 5. A term just after the first of leaf 7.
  ASSERT_EQ(10, Word(n01, 12) >> 16);
  ASSERT_EQ(-7, Word(n01, kavro_01::TBlock::ItemOffset(7) + 4));
  const size_t leaf7 = 6 * kavro_01::kInvBlockSize;
  const int32_t item1 = Word(l01, leaf7 + kavro_01::TBlock::ItemOffset(1));
  const std::string term = l01.substr(leaf7 + static_cast<uint16_t>(item1), static_cast<size_t>(item1 >> 16)) + "X";
  invtest::PutBE16(n01, 12, 5);
  testdb::WriteFile(base + ".n01", n01);
  const std::string damaged = Files();
  invtest::InvSpace s = invtest::OpenInv(base, true);
  EXPECT_EQ(kInvertedFileError, kavro_32::InsertTerm(s.get(), term.c_str(), Posting(900)));
  EXPECT_TRUE(damaged == Files()) << "the files changed";
}

// Dictionaries of two and three node levels as the loader leaves them, every
// block full, in files grown ahead with zero blocks as the writer grows them.
// Damage above the leaves' parents, or a control record that counts one
// block too few, turns an insertion that the sound files take into -401
// that writes nothing: a node that lost its last item sends the terms of the
// lost blocks to the last one it still names, and a new block numbered after
// the lowered count is a live one.
TEST_F(InvInsertTest, DamageAboveTheLeavesOrALoweredBlockCountFailsTheInsert) {
  // Term lengths that leave every leaf room for a short term (22 and 96
  // bytes), so that the damaged cases need no split, and none for a longer
  // one.
  const struct Shape {
    const char* what;
    int terms;
    size_t length;
    int nodeLevels;
  } shapes[] = {{"two node levels", 8000, 18, 2}, {"three node levels", 1200, 230, 3}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    auto term = [&shape](int n) {
      const std::string number = std::to_string(100000 + n);
      return number + std::string(shape.length - number.size(), 'w');
    };
    Index index;
    for (int i = 0; i < shape.terms; ++i) index.push_back({term(i), {{static_cast<uint32_t>(i + 1), 1, 1, 1}}});
    const invtest::BuiltLayout layout = invtest::BuildInv(base, index);
    ASSERT_EQ(shape.nodeLevels, invtest::CheckInvFiles(base).nodeLevels);
    std::string n01 = testdb::ReadFile(base + ".n01") + std::string(16 * kavro_01::kInvBlockSize, '\0');
    std::string l01 = testdb::ReadFile(base + ".l01") + std::string(16 * kavro_01::kInvBlockSize, '\0');
    std::string ifp = testdb::ReadFile(base + ".ifp") + std::string(4096, '\0');

    const size_t root = static_cast<size_t>(layout.root - 1) * kavro_01::kInvBlockSize;
    const int32_t rootHeader = Word(n01, root + 12);
    // The root's first child, and a short term just above the key of its
    // last item (the first six bytes of a term tell it apart).
    const size_t child = static_cast<size_t>(Word(n01, root + kavro_01::TBlock::ItemOffset(1) + 4) - 1) *
                         kavro_01::kInvBlockSize;
    const int32_t childHeader = Word(n01, child + 12);
    const int32_t lastItem = Word(n01, child + kavro_01::TBlock::ItemOffset(childHeader >> 16));
    const std::string inLostBlock = n01.substr(child + static_cast<uint16_t>(lastItem), 6) + "x";
    const std::string inLeaf1 = term(0) + "0";  // splits leaf 1, and node block 1 above it

    const struct Case {
      const char* what;
      std::string* file;
      size_t offset;
      int32_t value;
      std::string term;
    } cases[] = {
        {"the root lost its last item", &n01, root + 12, rootHeader - 0x10000, "999999Z"},
        {"the root's first child lost its last item", &n01, child + 12, childHeader - 0x10000, inLostBlock},
        {"last leaf block lowered", &ifp, 12, layout.lastLeaf - 1, inLeaf1},
        {"last node block lowered", &ifp, 8, layout.lastNode - 1, inLeaf1},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string sound = *c.file;
      invtest::PutBE32(*c.file, c.offset, c.value);
      testdb::WriteFile(base + ".n01", n01);
      testdb::WriteFile(base + ".l01", l01);
      testdb::WriteFile(base + ".ifp", ifp);
      *c.file = sound;
      const std::string damaged = Files();
      {
        invtest::InvSpace s = invtest::OpenInv(base, true);
        EXPECT_EQ(kInvertedFileError, kavro_32::InsertTerm(s.get(), c.term.c_str(), Posting(900000)));
      }
      EXPECT_TRUE(damaged == Files()) << "the files changed";
    }

    // The sound files take every one of those terms.
    testdb::WriteFile(base + ".n01", n01);
    testdb::WriteFile(base + ".l01", l01);
    testdb::WriteFile(base + ".ifp", ifp);
    {
      invtest::InvSpace s = invtest::OpenInv(base, true);
      for (const std::string& t : {std::string("999999Z"), inLostBlock, inLeaf1}) {
        ASSERT_EQ(kOk, kavro_32::InsertTerm(s.get(), t.c_str(), Posting(900000))) << t;
        index.push_back({t, {{900000, 1, 1, 1}}});
      }
    }
    invtest::Normalize(index);
    const invtest::InvCheckReport report = invtest::CheckInvFiles(base);
    EXPECT_TRUE(report.problems.empty()) << report.problems.front();
    EXPECT_TRUE(report.index == index);
  }
}

TEST_F(InvInsertTest, DeletingEveryPostingKeepsTheTerm) {
  invtest::InvSpace s = invtest::MakeIndex(base, {{"T", {{1, 1, 1, 1}, {2, 1, 1, 1}, {3, 1, 1, 1}}}, {"U", {{4, 1, 1, 1}}}});
  for (uint32_t m : {2u, 1u, 3u}) ASSERT_EQ(kOk, kavro_32::DeleteTerm(s.get(), "T", Posting(m)));
  char term[256] = "T";
  ASSERT_EQ(kOk, kavro_32::Kavrofind(s.get(), term));
  EXPECT_EQ(0, kavro_32::Kavronposts(s.get()));
  EXPECT_EQ(kInvertedFileError, kavro_32::Kavronxtpost(s.get()));
  ASSERT_EQ(kOk, kavro_32::InsertTerm(s.get(), "T", Posting(8)));
  EXPECT_EQ((std::vector<Words>{{8, 1, 1, 1}}), invtest::PostingsOf(s.get(), "T"));
}

TEST(InvSpecialIndexTest, AnItemGoesBeforeTheFirstItemNotBelowIt) {
  struct Case {
    uint32_t mfn;
    int index;
  } cases[] = {{4, 2}, {0, 0}, {9, 3}, {3, 1}};
  for (const Case& c : cases) {
    kavro_01::TifpSpecial items[4] = {{Posting(1), 10, 0}, {Posting(3), 20, 0}, {Posting(5), 30, 0}, {}};
    const kavro_01::TifpSpecial item{Posting(c.mfn), 99, 0};
    EXPECT_EQ(c.index, kavro_32::insert_special(nullptr, items, 4, item)) << c.mfn;
    EXPECT_EQ(99, items[c.index].segLow);
    for (int k = 1; k < 4; ++k) EXPECT_LE(items[k - 1].first.mfn, items[k].first.mfn);
  }
}

// Terms of 1 to 255 bytes from ASCII, Cyrillic and stray bytes (no blanks
// or control bytes, which lookups trim).
std::string RandomTerm(std::mt19937& rng) {
  static const char* const kCyrillic[] = {"А", "Б", "Ж", "Я", "Ё", "ё", "ж"};
  const size_t target = std::uniform_int_distribution<size_t>(1, 255)(rng) % (rng() % 4 == 0 ? 255 : 12) + 1;
  std::string s;
  while (s.size() < target) {
    const int kind = static_cast<int>(rng() % 10);
    if (kind < 6 || s.size() + 2 > target) {
      s += static_cast<char>('A' + rng() % 6);
    } else if (kind < 9) {
      s += kCyrillic[rng() % 7];
    } else {
      static const unsigned char kStray[] = {0x80, 0xBF, 0xC0, 0xD0, 0xE9, 0xFF};
      s += static_cast<char>(kStray[rng() % 6]);
    }
  }
  return s;
}

class InvModelTest : public InvInsertTest, public ::testing::WithParamInterface<bool> {};

TEST_P(InvModelTest, RandomInsertsAndDeletesMatchAMultimap) {
  const bool plus = GetParam();
  const int operations = plus ? 12000 : 40000;
  std::mt19937 rng(plus ? 11 : 7);
  std::vector<std::string> pool;
  for (int i = 0; i < 2500; ++i) pool.push_back(RandomTerm(rng));
  pool.push_back(std::string(255, 'Z'));
  Model model;
  invtest::CreateEmptyInv(base);
  {
    invtest::InvSpace s = invtest::OpenInv(base, true, plus);
    for (int op = 0; op < operations; ++op) {
      // A few hot terms get long chains.
      const std::string& term = rng() % 5 == 0 ? pool[rng() % 8] : pool[rng() % pool.size()];
      auto it = model.find(term);
      if (rng() % 4 == 0 && it != model.end() && !it->second.empty()) {
        auto victim = std::next(it->second.begin(), static_cast<long>(rng() % it->second.size()));
        ASSERT_EQ(kOk, kavro_32::DeleteTerm(s.get(), term.c_str(), invtest::PostingOf(*victim)));
        it->second.erase(victim);
        continue;
      }
      Words w{1 + static_cast<uint32_t>(rng() % 500), 1 + static_cast<uint32_t>(rng() % 3), 1, 1 + static_cast<uint32_t>(rng() % 4)};
      if (plus) w[5] = static_cast<uint32_t>(rng() % 9);
      ASSERT_EQ(kOk, kavro_32::InsertTerm(s.get(), term.c_str(), invtest::PostingOf(w))) << op;
      model[term].insert(w);
    }
  }
  const Index expected = ModelIndex(model);
  invtest::InvSpace r = invtest::OpenInv(base, false, plus);
  EXPECT_TRUE(invtest::DumpForward(r.get()) == expected);
  EXPECT_TRUE(invtest::DumpBackwardFrom(r.get(), expected.back().term) == Reversed(expected));
  for (const auto& t : expected) {
    if (!t.postings.empty()) continue;
    // A term whose postings were all deleted: found, no postings.
    char term[256];
    std::snprintf(term, sizeof term, "%s", t.term.c_str());
    ASSERT_EQ(kOk, kavro_32::Kavrofind(r.get(), term));
    EXPECT_EQ(0, kavro_32::Kavronposts(r.get()));
    EXPECT_EQ(kInvertedFileError, kavro_32::Kavronxtpost(r.get()));
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(PostingWidths, InvModelTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "Plus" : "Ordinary"); });

// Many insertions per transaction, as a record's index update makes them:
// leaves split under terms found a moment ago, lists grow and move, the
// control record changes again and again, and a third of the transactions
// are dropped, with all they split and appended. A dropped transaction
// leaves no trace: the files equal those of the committed ones alone. The
// first run also asks for each insertion's memory ahead, with hints that
// the splits and dropped transactions have made stale: that changes
// nothing either.
TEST_F(InvInsertTest, TransactionsCommittedOrDroppedMatchTheModel) {
  using Ops = std::vector<std::pair<std::string, Words>>;
  std::mt19937 rng(21);
  std::mt19937 hints(5);
  std::vector<std::string> pool;
  for (int i = 0; i < 1500; ++i) pool.push_back(RandomTerm(rng));
  Model model;
  std::vector<Ops> committed;
  invtest::CreateEmptyInv(base);
  {
    invtest::InvSpace s = invtest::OpenInv(base, true);
    for (int txn = 0; txn < 400; ++txn) {
      ASSERT_TRUE(kavro_32::BeginTermTxn(s.get()));
      Model changed = model;
      Ops ops;
      const int count = 1 + static_cast<int>(rng() % 60);
      for (int op = 0; op < count; ++op) {
        const std::string& term = rng() % 3 == 0 ? pool[rng() % 6] : pool[rng() % pool.size()];
        const Words w{1 + static_cast<uint32_t>(txn), 1 + static_cast<uint32_t>(rng() % 3), 1,
                      1 + static_cast<uint32_t>(rng() % 4)};
        kavro_32::PrefetchTerms(s.get(), {term, pool[hints() % pool.size()], "NOT THERE"});
        bool inserted = false;
        ASSERT_EQ(kOk, kavro_32::InsertTermOnce(s.get(), term.c_str(), invtest::PostingOf(w), &inserted)) << txn;
        ASSERT_EQ(inserted, changed[term].count(w) == 0) << txn << " " << op;
        if (inserted) changed[term].insert(w);
        ops.emplace_back(term, w);
      }
      if (rng() % 3 == 0) {
        kavro_32::AbortTermTxn(s.get());
      } else {
        ASSERT_TRUE(kavro_32::CommitTermTxn(s.get()));
        model = std::move(changed);
        committed.push_back(std::move(ops));
      }
      if (txn % 50 == 49) {
        ASSERT_TRUE(invtest::DumpForward(s.get()) == ModelIndex(model)) << txn;
      }
    }
  }
  invtest::InvSpace r = invtest::OpenInv(base, false);
  EXPECT_TRUE(invtest::DumpForward(r.get()) == ModelIndex(model));

  const std::string dropped = Files();
  base = dir.file("committed");
  invtest::CreateEmptyInv(base);
  {
    invtest::InvSpace s = invtest::OpenInv(base, true);
    for (const Ops& ops : committed) {
      ASSERT_TRUE(kavro_32::BeginTermTxn(s.get()));
      for (const auto& [term, w] : ops)
        ASSERT_EQ(kOk, kavro_32::InsertTermOnce(s.get(), term.c_str(), invtest::PostingOf(w)));
      ASSERT_TRUE(kavro_32::CommitTermTxn(s.get()));
    }
  }
  EXPECT_TRUE(Files() == dropped);
}

// An insertion into a term the writer found before leaves the space on that
// term, as a look-up would: a walk goes on from there to the next term,
// whichever leaf the space stood in before, also inside the transaction.
TEST_F(InvInsertTest, AWalkGoesOnFromATermFoundAgainByTheWriter) {
  std::vector<std::string> terms;
  for (int i = 0; i < 400; ++i) terms.push_back("TERM" + std::to_string(100000 + i) + std::string(12, 'x'));
  invtest::CreateEmptyInv(base);
  invtest::InvSpace s = invtest::OpenInv(base, true);
  for (const std::string& t : terms) ASSERT_EQ(kOk, kavro_32::InsertTerm(s.get(), t.c_str(), Posting(1)));
  for (int i : {5, 200, 395}) {
    const std::string& t = terms[static_cast<size_t>(i)];
    ASSERT_EQ(kOk, kavro_32::InsertTerm(s.get(), t.c_str(), Posting(2)));  // found by a descent
    char buffer[256];
    // Blocks kept again by look-ups, the space left in another leaf.
    std::snprintf(buffer, sizeof buffer, "%s", t.c_str());
    ASSERT_EQ(kOk, kavro_32::Kavrofind(s.get(), buffer));
    std::snprintf(buffer, sizeof buffer, "%s", terms[static_cast<size_t>(i < 200 ? 399 : 0)].c_str());
    ASSERT_EQ(kOk, kavro_32::Kavrofind(s.get(), buffer));

    // Inside the transaction, before anything moves the files' change count.
    ASSERT_TRUE(kavro_32::BeginTermTxn(s.get()));
    ASSERT_EQ(kOk, kavro_32::InsertTerm(s.get(), t.c_str(), Posting(3)));
    ASSERT_EQ(kOk, kavro_32::Kavronxtterm(s.get(), buffer)) << t;
    EXPECT_EQ(terms[static_cast<size_t>(i + 1)], buffer);
    ASSERT_EQ(kOk, kavro_32::Kavroprevterm(s.get(), buffer));
    EXPECT_EQ(t, buffer);
    ASSERT_TRUE(kavro_32::CommitTermTxn(s.get()));
    EXPECT_EQ((std::vector<Words>{{1, 1, 1, 1}, {2, 1, 1, 1}, {3, 1, 1, 1}}), invtest::PostingsOf(s.get(), t));
  }
}

class InvLongListInsertTest : public InvInsertTest, public ::testing::WithParamInterface<int> {};

// A long list written in the special layout takes further postings by
// filling and splitting its segments and growing (and moving) its index.
TEST_P(InvLongListInsertTest, GrowsAndReadsBackComplete) {
  const int segmentPostings = GetParam();
  std::vector<Words> postings;
  for (uint32_t m = 10; m < 10 + 10 * 300; m += 10) postings.push_back(Words{m, 1, 1, 1});
  invtest::BuildOptions options;
  options.specialFrom = 256;
  options.segmentPostings = segmentPostings;
  const invtest::BuiltLayout layout =
      invtest::BuildInv(base, {{"A", {{1, 1, 1, 1}}}, {"LONG", postings}, {"Z", {{1, 1, 1, 1}}}}, options);
  Model model{{"A", {Words{1, 1, 1, 1}}}, {"Z", {Words{1, 1, 1, 1}}}};
  model["LONG"].insert(postings.begin(), postings.end());
  std::mt19937 rng(3);
  {
    invtest::InvSpace s = invtest::OpenInv(base, true);
    for (int i = 0; i < 3000; ++i) {
      if (i % 5 == 4) {
        auto& list = model["LONG"];
        auto victim = std::next(list.begin(), static_cast<long>(rng() % list.size()));
        ASSERT_EQ(kOk, kavro_32::DeleteTerm(s.get(), "LONG", invtest::PostingOf(*victim)));
        list.erase(victim);
        continue;
      }
      const Words w{static_cast<uint32_t>(rng() % 3100), 1 + static_cast<uint32_t>(rng() % 2), 1, 1};
      // Asking ahead walks the list's index as an append would.
      kavro_32::PrefetchTerms(s.get(), {"LONG", "A"});
      ASSERT_EQ(kOk, kavro_32::InsertTerm(s.get(), "LONG", invtest::PostingOf(w))) << i;
      model["LONG"].insert(w);
    }
  }
  const std::string ifp = testdb::ReadFile(base + ".ifp");
  const int64_t first = layout.firstSegment[1];
  const std::string l01 = testdb::ReadFile(base + ".l01");
  const int64_t now = Word(l01, 16 + 12 + 4);  // the leaf item of LONG
  EXPECT_EQ(-1001, Word(ifp, static_cast<size_t>(now) + 4));
  if (segmentPostings == 4) {
    EXPECT_NE(first, now) << "the index grew out of its place";
  }
  invtest::InvSpace r = invtest::OpenInv(base, false);
  EXPECT_TRUE(invtest::DumpForward(r.get()) == ModelIndex(model));

  // All postings deleted, then one inserted: it is found again.
  invtest::InvSpace w = invtest::OpenInv(base, true);
  for (const Words& p : model["LONG"]) ASSERT_EQ(kOk, kavro_32::DeleteTerm(w.get(), "LONG", invtest::PostingOf(p)));
  EXPECT_TRUE(invtest::PostingsOf(w.get(), "LONG").empty());
  ASSERT_EQ(kOk, kavro_32::InsertTerm(w.get(), "LONG", Posting(77)));
  EXPECT_EQ((std::vector<Words>{{77, 1, 1, 1}}), invtest::PostingsOf(w.get(), "LONG"));
}

INSTANTIATE_TEST_SUITE_P(SegmentSizes, InvLongListInsertTest, ::testing::Values(0, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param > 0 ? "Segments" + std::to_string(info.param) : std::string("LoaderSegments");
                         });

// Fails the n-th write of the inverted-file code.
int g_writes = 0;
int g_failAt = 0;
bool FailNthWrite(int) { return ++g_writes == g_failAt; }

struct InvFaultTest : InvInsertTest {
  void TearDown() override { kavro_32::inv::SetWriteFaultForTesting(nullptr); }
  // Runs op with the n-th write failing, for n = 1, 2, ... until op
  // succeeds; after every failure the index must be as it was.
  template <class Op>
  int EveryFailurePoint(kavro_01::TKavroSpace* space, const Index& unchanged, Op op) {
    for (int n = 1;; ++n) {
      g_writes = 0;
      g_failAt = n;
      kavro_32::inv::SetWriteFaultForTesting(&FailNthWrite);
      const int rc = op();
      kavro_32::inv::SetWriteFaultForTesting(nullptr);
      if (rc == kOk) return n - 1;
      EXPECT_EQ(kInvertedFileError, rc);
      EXPECT_TRUE(invtest::DumpForward(space) == unchanged) << "after a failure at write " << n;
      if (n > 50) return -1;
    }
  }
};

TEST_F(InvFaultTest, FailedWritesLeaveTheIndexAsItWasAndRetriesStoreOnce) {
  std::mt19937 rng(5);
  Model model;
  invtest::CreateEmptyInv(base);
  invtest::InvSpace s = invtest::OpenInv(base, true);
  int failurePoints = 0;
  for (int i = 0; i < 400; ++i) {
    const std::string term = i < 200 ? "T" + std::to_string(rng() % 120) + std::string(rng() % 60, 'x')
                                     : "HOT" + std::to_string(rng() % 3);
    const Words w{1 + static_cast<uint32_t>(rng() % 200), 1, 1, 1};
    const Index before = ModelIndex(model);
    const bool del = i % 6 == 5 && model.count(term) && !model[term].empty();
    const Words victim = del ? *model[term].begin() : w;
    const int points = EveryFailurePoint(s.get(), before, [&] {
      return del ? kavro_32::DeleteTerm(s.get(), term.c_str(), invtest::PostingOf(victim))
                 : kavro_32::InsertTerm(s.get(), term.c_str(), invtest::PostingOf(w));
    });
    ASSERT_GE(points, 0);
    failurePoints += points;
    if (del)
      model[term].erase(model[term].find(victim));
    else
      model[term].insert(w);
    ASSERT_TRUE(invtest::DumpForward(s.get()) == ModelIndex(model)) << i;
  }
  EXPECT_GT(failurePoints, 400);
  invtest::InvSpace r = invtest::OpenInv(base, false);
  EXPECT_TRUE(invtest::DumpForward(r.get()) == ModelIndex(model));
}

TEST_F(InvFaultTest, ALongListSurvivesFailedSplits) {
  std::vector<Words> postings;
  for (uint32_t m = 1; m <= 40; ++m) postings.push_back(Words{m * 10, 1, 1, 1});
  invtest::BuildOptions options;
  options.specialFrom = 20;
  options.segmentPostings = 4;
  invtest::BuildInv(base, {{"LONG", postings}}, options);
  Model model;
  model["LONG"].insert(postings.begin(), postings.end());
  invtest::InvSpace s = invtest::OpenInv(base, true);
  std::mt19937 rng(9);
  for (int i = 0; i < 60; ++i) {
    const Words w{static_cast<uint32_t>(rng() % 420), 2, 1, 1};
    const int points = EveryFailurePoint(s.get(), ModelIndex(model), [&] {
      return kavro_32::InsertTerm(s.get(), "LONG", invtest::PostingOf(w));
    });
    ASSERT_GE(points, 1);
    model["LONG"].insert(w);
    ASSERT_TRUE(invtest::DumpForward(s.get()) == ModelIndex(model)) << i;
  }
}

}  // namespace
