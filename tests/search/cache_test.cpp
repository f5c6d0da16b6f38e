// The term cache: repeated searches answered from memory, and never an
// answer from before an index change.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../indexing/recif_fixture.h"
#include "TempDir.h"
#include "db_files.h"
#include "term_insert.h"
#include "boolean_search.h"
#include "operand_postings.h"
#include "term_cache.h"

namespace {

using recif_test::IndexDb;
using V = std::vector<int>;

// Runs searches and tells from the posting counter and from the cache's own queries whether an
// answer came from memory or from the inverted file. The fixture indexes three records and
// switches the cache on; this helper returns the MFNs found and marks the test failed on a nonzero
// code. Later tests change the index between two equal searches, through the same context, by
// emptying it or through a second context, and expect the new answer. The last test drives a cache
// object directly, without searching.
V Search(kavro_01::TKavroSpace* space, const std::string& expr) {
  kavro_01::TIntList list;
  EXPECT_EQ(Search18::KavroFreeKavroSearch(space, expr, &list), 0) << expr;
  V out;
  for (int i = 0; i < list.GetCount(); ++i) out.push_back(list.Get(i));
  return out;
}

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The records get MFNs 1 to 3 in this order, so МИР stands in 1, ВОЙНА in 1 and 3, and МИ$
    // reaches 1 and 2.
    db_.Add({{200, "война и мир"}});
    db_.Add({{200, "мирный миф"}});
    db_.Add({{200, "война"}});
    db_.app()->useSearchCache = true;
  }
  trmcache::TrmCache& cache() { return *db_.app()->termCache; }
  kavro_01::TKavroSpace* sp() { return db_.space(); }

  // Members are destroyed in reverse order, so the folder has to be declared before the database
  // that lives in it.
  testutil::TempDir dir_;
  IndexDb db_{dir_.path(), "books", {"1 4 v200"}};
};

TEST_F(CacheTest, SecondSearchReadsNoPosting) {
  EXPECT_EQ(Search(sp(), "МИР"), V{1});
  // The counter keeps running across searches, so only differences between two readings mean
  // anything.
  int64_t before = Tmthrd_32::PostingsRead();
  EXPECT_EQ(Search(sp(), "МИР"), V{1});
  EXPECT_EQ(Tmthrd_32::PostingsRead() - before, 0);

  // A truncated operand is one item holding the postings of every term.
  EXPECT_EQ(Search(sp(), "МИ$"), (V{1, 2}));
  EXPECT_TRUE(cache().ContainsTerm(sp(), "МИ$", false));
  // Record 2 holds both МИРНЫЙ and МИФ but counts once: these are records, not postings.
  EXPECT_EQ(cache().CountDocs(sp(), "МИ$"), 2);
  before = Tmthrd_32::PostingsRead();
  EXPECT_EQ(Search(sp(), "МИ$ + ВОЙНА"), (V{1, 2, 3}));
  EXPECT_EQ(Search(sp(), "МИ$"), (V{1, 2}));
  EXPECT_EQ(Tmthrd_32::PostingsRead() - before, 2);  // only ВОЙНА, once
}

TEST_F(CacheTest, SecondOperandOfAndIsNotCached) {
  // An AND reads its second operand only up to the last record of the first, here 3. Such a list
  // may be cut short, so it must not be kept as the term's full answer.
  EXPECT_EQ(Search(sp(), "ВОЙНА * МИР"), V{1});
  EXPECT_TRUE(cache().ContainsTerm(sp(), "ВОЙНА", false));
  EXPECT_FALSE(cache().ContainsTerm(sp(), "МИР", false));
}

TEST_F(CacheTest, SwitchedOffTheCacheIsNotUsed) {
  db_.app()->useSearchCache = false;
  EXPECT_EQ(Search(sp(), "МИР"), V{1});
  EXPECT_EQ(cache().CountDocs(sp(), "МИР"), 0);
  const int64_t before = Tmthrd_32::PostingsRead();
  EXPECT_EQ(Search(sp(), "МИР"), V{1});
  EXPECT_EQ(Tmthrd_32::PostingsRead() - before, 1);
}

TEST_F(CacheTest, RecordWriteThroughTheContextDropsIt) {
  EXPECT_EQ(Search(sp(), "МИР"), V{1});
  EXPECT_EQ(Search(sp(), "МИ$"), (V{1, 2}));
  // The new posting belongs to МИР, but the item for МИ$ holds it as well, so both have to go.
  db_.Add({{200, "мир"}});
  EXPECT_EQ(Search(sp(), "МИР"), (V{1, 4}));
  EXPECT_EQ(Search(sp(), "МИ$"), (V{1, 2, 4}));
  // Record 1 loses its МИР, which leaves only record 4: a stale item would show here as an extra
  // MFN.
  db_.Rewrite(1, {{200, "война"}});
  EXPECT_EQ(Search(sp(), "МИР"), V{4});
}

TEST_F(CacheTest, EmptyingDropsIt) {
  EXPECT_EQ(Search(sp(), "МИР"), V{1});
  ASSERT_EQ(kavro_32::KavroDBEmpty(sp()), 0);
  EXPECT_EQ(Search(sp(), "МИР"), V{});
}

TEST_F(CacheTest, ChangeByAnotherContextIsSeen) {
  EXPECT_EQ(Search(sp(), "МИР"), V{1});
  recif_test::AppPtr other(app::kavro_app_init());
  // The space is made from the other context, so it is declared after it and is released first.
  recif_test::SpacePtr w(kavro_32::Kavroinit(other.get()));
  ASSERT_EQ(kavro_32::Kavroinitterm_write(w.get(), db_.path().c_str()), 0);
  // MFN 9 has no record behind it; the search answers from postings alone.
  kavro_01::TifpItemPosting p{9, 1, 1, 1, 0, 0, 0, 0};
  ASSERT_EQ(kavro_32::InsertTerm(w.get(), "МИР", p), 0);
  EXPECT_EQ(Search(sp(), "МИР"), (V{1, 9}));
  // Searches with the cache switched off leave it as it was: switched on
  // again after a change, it does not answer from before the change.
  db_.app()->useSearchCache = false;
  EXPECT_EQ(Search(sp(), "МИР"), (V{1, 9}));
  p.mfn = 11;
  ASSERT_EQ(kavro_32::InsertTerm(w.get(), "МИР", p), 0);
  // The item cached earlier held 1 and 9. MFN 11 arrived while the cache was off, so the search
  // after switching it on shows whether that old item is still used.
  EXPECT_EQ(Search(sp(), "МИР"), (V{1, 9, 11}));
  db_.app()->useSearchCache = true;
  EXPECT_EQ(Search(sp(), "МИР"), (V{1, 9, 11}));
}

TEST_F(CacheTest, BoundedItemsFallBackToTheInvertedFile) {
  // These become MFNs 4 to 9: six postings against the limit of three set below.
  for (int i = 0; i < 6; ++i) db_.Add({{200, "лес"}});
  Tmthrd_32::Tmthrd_32_init(db_.app());
  cache().SetMaxPostings(3);
  EXPECT_EQ(Search(sp(), "ЛЕС"), (V{4, 5, 6, 7, 8, 9}));
  EXPECT_FALSE(cache().ContainsTerm(sp(), "ЛЕС", false));
  EXPECT_LE(cache().PostingCount(), 3);
  // The repeated search must again give all six, not the part that would fit in the cache.
  EXPECT_EQ(Search(sp(), "ЛЕС"), (V{4, 5, 6, 7, 8, 9}));
  cache().SetMaxPostings(0);
}

TEST(TermCache, ItemsAndSubTerms) {
  testutil::TempDir dir;
  IndexDb db(dir.path(), "x", {"1 4 v200"});
  trmcache::TrmCache c;
  EXPECT_FALSE(c.FindTerm(db.space(), "A"));
  // No term is current after the failed look-up, so the posting and the result are both -401.
  EXPECT_EQ(c.GetPosting(1), -401);
  EXPECT_EQ(c.GetResult(), -401);
  EXPECT_EQ(c.GetNPosts(), 0);
  EXPECT_TRUE(c.AddTerm(db.space(), "A", 0, 2));
  // The item exists but no posting was put into it, so there is nothing to step to.
  EXPECT_FALSE(c.NextPosting());
  EXPECT_FALSE(c.FullyLoaded());
  c.AddSubTerm(db.space(), "REQ", "A");
  c.AddSubTerm(db.space(), "REQ", "A");
  // With true, a term known only through its sub-terms counts as contained; with false it needs an
  // item of its own.
  EXPECT_TRUE(c.ContainsTerm(db.space(), "REQ", true));
  EXPECT_FALSE(c.ContainsTerm(db.space(), "REQ", false));
  EXPECT_FALSE(c.RemoveTerm(db.space(), "REQ"));  // no item of its own; A goes with it
  EXPECT_FALSE(c.ContainsTerm(db.space(), "A", false));
  // The label keeps a database and its full-text companion apart.
  db.space()->isFtCompanion = true;
  EXPECT_NE(trmcache::TrmCache::Label(db.space()), "");
  const std::string companion = trmcache::TrmCache::Label(db.space());
  db.space()->isFtCompanion = false;
  EXPECT_NE(companion, trmcache::TrmCache::Label(db.space()));
}

}  // namespace
