// Ranked search: scoring by word positions, the retrieval strategy, the
// drivers over ordinary and plus databases, and near texts.

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExtList.h"
#include "IniFile.h"
#include "TempDir.h"
#include "app_context.h"
#include "Lists.h"
#include "term_insert.h"
#include "space.h"
#include "ranked_search.h"
#include "boolean_search.h"
#include "operand_postings.h"
#include "testutil/search_db.h"

namespace {

using searchtest::SearchDb;
using V = std::vector<int>;
using Texts = std::map<int, std::vector<std::string>>;  // MFN -> words at positions 1, 2, ...

V Mfns(const kavro_01::TIntList& list) {
  V out;
  for (int i = 0; i < list.GetCount(); ++i) out.push_back(list.Get(i));
  return out;
}

using testutil::WriteFile;

// A database of `records` records whose texts are indexed under "K=" with
// their word positions ("-" stands for a position without a word).
class RankedDb {
 public:
  RankedDb(const std::string& dir, int records, const Texts& texts, app::KavroAppContext* shared = nullptr)
      : db_(dir, "r", shared) {
    for (int i = 0; i < records; ++i) db_.AddRecord({{1, "r"}});
    for (const auto& [mfn, words] : texts)
      for (size_t p = 0; p < words.size(); ++p)
        if (words[p] != "-") db_.Add("K=" + words[p], mfn, 1, 1, static_cast<int>(p) + 1);
  }
  kavro_01::TKavroSpace* space() { return db_.space(); }
  SearchDb& db() { return db_; }

  // Ranked search of a request text; the request list as "text:count".
  V Rank(const std::string& request, int distance, int limit = 1000, std::vector<std::string>* requests = nullptr,
         const V& filter = {}) {
    kavro_01::TIntList result;
    for (int m : filter) result.Add(m);
    kavro_01::TStringList list;
    RangSearch::KavroRangeSearchContext(space(), request, false, "K=", distance, nullptr, limit, &list, &result);
    if (requests) {
      requests->clear();
      for (int i = 0; i < list.GetCount(); ++i)
        requests->push_back(std::string(list.Get(i)) + ":" + std::to_string(list.GetNumObject(i)));
    }
    return Mfns(result);
  }

  V Sort(const V& candidates, const std::vector<std::string>& words, int distance, bool chain,
         const std::vector<int>& weights = {}) {
    kavro_01::TIntList list;
    for (int m : candidates) list.Add(m);
    kavro_01::TStringList terms;
    for (size_t i = 0; i < words.size(); ++i)
      terms.AddObject(("K=" + words[i]).c_str(), weights.empty() ? 1 : weights[i]);
    SortByWordsPosition(space(), &list, &terms, distance, chain, false);
    return Mfns(list);
  }

 private:
  SearchDb db_;
};

TEST(RankedScore, DistanceLimitGrowsWithTheWordsDistanceInTheRequest) {
  testutil::TempDir dir;
  RankedDb db(dir.path(), 6,
              {{1, {"AAA", "BBB"}},               // 1 and 2 at distance 1
               {2, {"AAA", "-", "BBB"}},          // distance 2
               {3, {"AAA", "-", "CCC"}},          // 1 and 3 at distance 2
               {4, {"AAA", "-", "-", "CCC"}}});   // distance 3
  EXPECT_EQ(db.Sort({1, 2}, {"AAA", "BBB"}, 0, false), V{1});
  EXPECT_EQ(db.Sort({3, 4}, {"AAA", "BBB", "CCC"}, 0, false), V{3});
  // A single word, or no two words in one record: nothing scores.
  EXPECT_EQ(db.Sort({1, 2}, {"AAA"}, 0, false), V{});
  EXPECT_EQ(db.Sort({1, 3}, {"BBB", "CCC"}, 5, false), V{});
}

TEST(RankedScore, NoLimitRanksByTheSquareOfTheSmallestDistance) {
  testutil::TempDir dir;
  RankedDb db(dir.path(), 3, {{1, {"AAA", "-", "BBB", "-", "-", "-", "-", "AAA"}}, {2, {"AAA", "BBB"}}});
  EXPECT_EQ(db.Sort({1, 2}, {"AAA", "BBB"}, -1, true), (V{2, 1}));
  EXPECT_EQ(db.Sort({2, 1}, {"AAA", "BBB"}, -1, false), (V{2, 1}));
}

TEST(RankedScore, ChainDropsAThirdWordFarFromTheFirstTwo) {
  testutil::TempDir dir;
  std::vector<std::string> far(40, "-");
  far[0] = "AAA", far[1] = "BBB", far[30] = "CCC", far[31] = "AAA";  // C near an A, far from A B
  std::vector<std::string> near(5, "-");
  near[0] = "AAA", near[1] = "BBB", near[2] = "CCC";
  RankedDb db(dir.path(), 3, {{1, far}, {2, near}});
  EXPECT_EQ(db.Sort({1, 2}, {"AAA", "BBB", "CCC"}, 2, true), V{2});
  EXPECT_EQ(db.Sort({1, 2}, {"AAA", "BBB", "CCC"}, 2, false).size(), 2u);
}

TEST(RankedScore, HighPositionsCountForDistances) {
  testutil::TempDir dir;
  SearchDb db(dir.path(), "hp");
  db.AddRecord({{1, "r"}});
  db.Add("K=AAA", 1, 1, 1, 150000), db.Add("K=BBB", 1, 1, 1, 150001), db.Add("K=CCC", 1, 1, 1, 150002);
  kavro_01::TIntList list;
  list.Add(1);
  kavro_01::TStringList terms;
  for (const char* w : {"K=AAA", "K=BBB"}) terms.AddObject(w, 1);
  SortByWordsPosition(db.space(), &list, &terms, 0, true, false);
  EXPECT_EQ(Mfns(list), V{1});
}

TEST(RankedScore, RankingStopsAboveOneHundredThousandCombinations) {
  testutil::TempDir dir;
  Texts texts;
  for (int m = 1; m <= 401; ++m) texts[m] = {m % 2 ? "AAA" : "BBB", "CCC"};
  RankedDb db(dir.path(), 401, texts);
  std::vector<std::string> words{"AAA", "CCC"};
  for (int i = 0; i < 248; ++i) words.push_back("Z" + std::to_string(i));
  V c400, c401;
  for (int m = 400; m >= 1; --m) c400.push_back(m);
  c401 = c400;
  c401.insert(c401.begin(), 401);
  const V ranked = db.Sort(c400, words, -1, false);
  EXPECT_EQ(ranked.size(), 200u);  // the records with AAA next to CCC
  EXPECT_EQ(db.Sort(c401, words, -1, false), c401);
}

TEST(RankedStrategy, WordsTogetherAreOneRankedRequest) {
  testutil::TempDir dir;
  RankedDb db(dir.path(), 5,
              {{1, {"AAA", "-", "-", "BBB"}}, {2, {"AAA", "BBB"}}, {3, {"BBB"}}, {4, {"AAA", "-", "BBB"}}});
  std::vector<std::string> requests;
  EXPECT_EQ(db.Rank("aaa bbb xyz", -1, 1000, &requests), (V{2, 4, 1}));
  EXPECT_EQ(requests, std::vector<std::string>{"AAA+BBB:3"});
  // Unknown words only: nothing, and no request.
  EXPECT_EQ(db.Rank("qqq www", -1, 1000, &requests), V{});
  EXPECT_TRUE(requests.empty());
  // A limit of 0 gives nothing after the full search.
  EXPECT_EQ(db.Rank("aaa bbb", -1, 0, &requests), V{});
  EXPECT_EQ(db.Rank("aaa bbb", -1, 2), (V{2, 4}));
  // The caller's records are a filter.
  EXPECT_EQ(db.Rank("aaa bbb", -1, 1000, nullptr, {1, 4}), (V{4, 1}));
}

TEST(RankedStrategy, WordsAlwaysTooFarApart) {
  testutil::TempDir dir;
  std::vector<std::string> t(30, "-");
  t[0] = "AAA", t[14] = "BBB", t[29] = "CCC";
  RankedDb db(dir.path(), 6, {{1, t}, {2, t}, {3, {"CCC"}}, {4, {"AAA"}}, {5, {"AAA"}}});
  // Three words: neither all of them nor any pair ranks; single words are
  // not tried.
  EXPECT_EQ(db.Rank("aaa bbb ccc", 3), V{});
  // Two words: each alone, the heavier first (with equal weights, in
  // request order), unranked.
  db.space()->app->useSearchCache = true;
  EXPECT_EQ(db.Rank("ccc aaa", 3), (V{1, 2, 3, 4, 5}));  // CCC in 3 records weighs more
  EXPECT_EQ(db.Rank("aaa ccc", 3), (V{1, 2, 3, 4, 5}));
  EXPECT_EQ(db.Rank("bbb aaa", 3), (V{1, 2, 4, 5}));
}

TEST(RankedStrategy, SevenWordsNeedAtMost127SetSearches) {
  testutil::TempDir dir;
  Texts texts;
  const std::vector<std::string> words{"AAA", "BBB", "CCC", "DDD", "EEE", "FFF", "GGG"};
  // Every word somewhere, never two in one record: every set of two or more
  // fails, and the single words are searched last.
  for (size_t i = 0; i < words.size(); ++i) texts[static_cast<int>(i) + 1] = {words[i]};
  RankedDb db(dir.path(), 8, texts);
  const int64_t before = RangSearch::SetSearchesRun();
  const V r = db.Rank("aaa bbb ccc ddd eee fff ggg", -1);
  const int64_t setSearches = RangSearch::SetSearchesRun() - before - 7;  // minus one look-up per word
  EXPECT_EQ(setSearches, 127);
  EXPECT_EQ(r, (V{1, 2, 3, 4, 5, 6, 7}));
}

TEST(RankedStrategy, EightWordsTakeTheCountingRoad) {
  testutil::TempDir dir;
  Texts texts{{1, {"AAA", "BBB", "CCC"}}, {2, {"AAA", "-", "-", "BBB"}}, {3, {"CCC"}}, {4, {"DDD"}},
              {5, {"EEE"}}, {6, {"FFF"}}, {7, {"GGG"}}, {8, {"HHH"}}};
  RankedDb db(dir.path(), 9, texts);
  const std::string eight = "aaa bbb ccc ddd eee fff ggg hhh";
  std::vector<std::string> requests;
  const int64_t before = RangSearch::SetSearchesRun();
  EXPECT_EQ(db.Rank(eight, -1, 1000, &requests), (V{1, 2}));
  EXPECT_EQ(RangSearch::SetSearchesRun() - before, 16);  // each word twice: look-up and count
  EXPECT_EQ(requests, std::vector<std::string>{"AAA+BBB+CCC+DDD+EEE+FFF+GGG+HHH:2"});
  // Only one record holds more than one word: it alone is ranked.
  EXPECT_EQ(db.Rank(eight, -1, 1000, nullptr, {1, 3, 4, 5, 6, 7, 8}), V{1});
  // No record holds two: the first word's lowest record scores nothing.
  EXPECT_EQ(db.Rank(eight, -1, 1000, nullptr, {3, 4, 5, 6, 7, 8}), V{});
}

TEST(RankedStrategy, MorphologyFallsBackToTruncation) {
  testutil::TempDir dir;
  RankedDb db(dir.path(), 4, {{1, {"BOOKSHELF"}}, {2, {"BOOKS"}}, {3, {"BOOK"}}});
  SearchDb morph(dir.path(), "morph", db.space()->app);
  searchtest::FillMorph(morph, {{"car", "cars"}});
  Tmthrd_32::InitMorph(morph.space(), "K=");
  kavro_01::TIntList result;
  kavro_01::TStringList requests;
  // BOOKS is not in the morphology database: the whole word, truncated.
  RangSearch::KavroRangeSearchContext(db.space(), "books", true, "K=", -1, nullptr, 100, &requests, &result);
  EXPECT_EQ(Mfns(result), (V{1, 2}));
  ASSERT_EQ(requests.GetCount(), 1);
  Tmthrd_32::ClearMorph(db.space());
}

class PlusTest : public ::testing::Test {
 protected:
  // Catalogue records 1..4; companion page records 1..6 with their
  // catalogue MFN (posting word 3) and page (word 6).
  void SetUp() override {
    cat_ = std::make_unique<SearchDb>(dir_.path(), "cat", nullptr, true);
    ft_ = std::make_unique<SearchDb>(dir_.path(), "ft", cat_->app(), true);
    for (int i = 1; i <= 4; ++i) cat_->AddRecord({{1, i == 3 ? "0" : "1"}});
    for (int i = 1; i <= 6; ++i) ft_->AddRecord({{1, "p"}});
    cat_->space()->ftSpace = ft_->space();
    // page record, catalogue record, page, words
    Page(1, 1, 12, {"AAA", "BBB"});
    Page(2, 2, 1, {"AAA", "-", "-", "BBB"});
    Page(3, 1, 3, {"AAA", "-", "BBB"});
    Page(4, 1, 7, {"AAA", "-", "-", "-", "BBB"});
    Page(5, 3, 2, {"AAA", "BBB"});
    Page(6, 4, 0, {"AAA", "-", "BBB"});
    // The catalogue's own words (mode 15).
    cat_->Add("K=AAA", 2), cat_->Add("K=AAA", 4), cat_->Add("K=BBB", 4), cat_->Add("K=AAA", 1);
    cat_->Add("K=OWN", 4);
  }
  void TearDown() override { cat_->space()->ftSpace = nullptr; }

  void Page(int page, int catalogue, int number, const std::vector<std::string>& words) {
    for (size_t p = 0; p < words.size(); ++p) {
      if (words[p] == "-") continue;
      kavro_01::TifpItemPosting posting{static_cast<uint32_t>(page), 1, static_cast<uint32_t>(catalogue),
                                        static_cast<uint32_t>(p + 1), 1, static_cast<uint32_t>(number), 1,
                                        static_cast<uint32_t>(p + 1)};
      ASSERT_EQ(kavro_32::InsertTerm(ft_->space(), ("W=" + words[p]).c_str(), posting), 0);
    }
  }

  V Run(int mode, const std::string& request, const std::string& search, const std::string& scan,
        std::vector<std::string>* pages) {
    kavro_01::TIntList result;
    kavro_01::TStringList list;
    auto run = mode == 14 ? RangSearch::KavroRangeSearch14New : RangSearch::KavroRangeSearch15New;
    run(cat_->space(), request, search, scan, false, "K=", "W=", -1, &result, pages ? &list : nullptr);
    if (pages) {
      pages->clear();
      for (int i = 0; i < list.GetCount(); ++i)
        pages->push_back(std::to_string(list.GetNumObject(i)) + ":" + list.Get(i));
    }
    return Mfns(result);
  }

  testutil::TempDir dir_;
  std::unique_ptr<SearchDb> cat_, ft_;
};

TEST_F(PlusTest, Mode14WithAndWithoutPageList) {
  std::vector<std::string> pages;
  // Pages ranked 1, 5, 3, 6, 2, 4 (distances 1, 1, 2, 2, 3, 4).
  EXPECT_EQ(Run(14, "aaa bbb", "", "", &pages), (V{1, 3, 4, 2}));
  EXPECT_EQ(pages, (std::vector<std::string>{"1:3\x1F" "7\x1F" "12", "3:2", "4:", "2:1"}));
  // Page list C: catalogue MFN => its first companion page record with a page.
  ASSERT_EQ(cat_->app()->pageList3->GetCount(), 3);
  EXPECT_EQ(cat_->app()->pageList3->Get(0), ExtList::MakeMfnTag(1, 1));
  EXPECT_EQ(Run(14, "aaa bbb", "", "", nullptr), (V{1, 2, 3, 4}));
  // The scan keeps records whose field 1 is "1"; the Boolean filter.
  EXPECT_EQ(Run(14, "aaa bbb", "", "v1", &pages), (V{1, 4, 2}));
  EXPECT_EQ(pages, (std::vector<std::string>{"1:3\x1F" "7\x1F" "12", "4:", "2:1"}));
  EXPECT_EQ(Run(14, "aaa bbb", "K=AAA", "", &pages), (V{1, 4, 2}));
  EXPECT_EQ(Run(14, "", "K=AAA", "", &pages), (V{1, 2, 4}));
  EXPECT_EQ(Run(14, "aaa bbb", "K=NONE", "", &pages), V{});
  // The page switch is off after the search: a later ranked search of the
  // companion is not filtered by the catalogue hits.
  EXPECT_FALSE(cat_->app()->collectPages);
}

TEST_F(PlusTest, Mode15PutsCatalogueOnlyHitsFirst) {
  std::vector<std::string> pages;
  // OWN occurs only in catalogue record 4's own words.
  EXPECT_EQ(Run(15, "own", "", "", &pages), V{4});
  EXPECT_TRUE(pages.empty());
  EXPECT_EQ(Run(15, "aaa bbb", "", "", &pages), (V{1, 3, 4, 2}));
  cat_->Add("K=BBB", 2);
  cat_->Add("K=ZZZ", 2);
  Page(5, 3, 2, {"-", "-", "ZZZ"});
  // Record 2 holds both words in its own fields and ranks first there.
  EXPECT_EQ(Run(15, "aaa zzz", "", "", &pages), (V{2, 3}));
}

// A companion whose own index table makes terms of the page text gives
// them ordinary postings (page record, line id, occurrence, position, then
// zeros): their third word is an occurrence, not a catalogue record, so
// they make no hit. Page 5 belongs to catalogue record 3; its occurrence 1
// must not name record 1.
TEST_F(PlusTest, OrdinaryPostingsOfTheCompanionNameNoCatalogueRecord) {
  const kavro_01::TifpItemPosting ordinary{5, 27, 1, 1, 0, 0, 0, 0};
  ASSERT_EQ(kavro_32::InsertTerm(ft_->space(), "W=CCC", ordinary), 0);
  std::vector<std::string> pages;
  EXPECT_EQ(Run(14, "ccc", "", "", &pages), V{});
  EXPECT_EQ(Run(15, "ccc", "", "", nullptr), V{});
  // Beside the page's text postings the page is found under its own record.
  Page(5, 3, 2, {"CCC"});
  EXPECT_EQ(Run(14, "ccc", "", "", &pages), V{3});
  EXPECT_EQ(pages, std::vector<std::string>{"3:2"});
  EXPECT_EQ(Run(14, "ccc", "", "", nullptr), V{3});
}

TEST_F(PlusTest, OtherSpacesLeaveOutputsUntouched) {
  cat_->space()->isPlus = false;
  kavro_01::TIntList result;
  result.Add(77);
  kavro_01::TStringList pages;
  pages.Add("x");
  RangSearch::KavroRangeSearch14New(cat_->space(), "aaa", "", "", false, "K=", "W=", -1, &result, &pages);
  EXPECT_EQ(Mfns(result), V{77});
  EXPECT_EQ(pages.GetCount(), 1);
  cat_->space()->isPlus = true;
}

TEST(RankedDrivers, PreFilterBooleanFilterAndScan) {
  testutil::TempDir dir;
  RankedDb db(dir.path(), 6,
              {{1, {"AAA", "BBB", "THE"}}, {2, {"AAA", "-", "BBB", "BOOKS"}}, {3, {"AAA", "BOOK"}}, {4, {"CCC"}},
               {5, {"AAA", "BBB"}}});
  kavro_01::TKavroSpace* sp = db.space();
  // "THE" is a stop word of the database.
  ASSERT_NE(sp->stopWords, nullptr);
  sp->stopWords->Add("THE");
  auto run = [&](const std::string& request, const std::string& in, const std::string& search,
                 const std::string& scan, int max, std::vector<std::string>* requests = nullptr) {
    kavro_01::TIntList result;
    kavro_01::TStringList list;
    RangSearch::KavroRangeSearchContext_In(sp, request, in, search, scan, false, "K=", -1, nullptr, max, &list,
                                           &result);
    if (requests) {
      requests->clear();
      for (int i = 0; i < list.GetCount(); ++i)
        requests->push_back(std::string(list.Get(i)) + ":" + std::to_string(list.GetNumObject(i)));
    }
    return Mfns(result);
  };
  EXPECT_EQ(run("aaa bbb", "the", "", "", 100), V{});
  std::vector<std::string> requests;
  EXPECT_EQ(run("aaa bbb", "books", "", "", 100, &requests), V{2});  // BOOKS$
  EXPECT_EQ(requests, std::vector<std::string>{"AAA+BBB+BOOKS$:1"});
  // Exact BOOK: record 3, which holds AAA alone.
  EXPECT_EQ(run("aaa bbb", "\"book\"", "", "", 100), V{3});
  EXPECT_EQ(run("", "", "K=AAA", "", 100), (V{1, 2, 3, 5}));
  EXPECT_EQ(run("", "", "K=AAA", "'1'", 1), V{1});
  EXPECT_EQ(run("aaa bbb", "", "k=bbb", "", 100), (V{1, 5, 2}));
  // With a scan the ranked stage is not cut; the scan stops at the maximum.
  EXPECT_EQ(run("aaa bbb", "", "", "'1'", 2), (V{1, 5}));
  EXPECT_EQ(run("aaa bbb", "", "", "", 2), (V{1, 5}));
  sp->stopWords->Clear();
}

class NearTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<RankedDb>(dir_.path(), 6,
                                     Texts{{1, {"APPLE", "PEAR", "PLUM", "FIG"}},
                                           {2, {"APPLE", "PEAR", "PLUM"}},
                                           {3, {"APPLE"}},
                                           {4, {"PEAR", "PLUM", "FIGS"}},
                                           {5, {"KIWI"}}});
    WriteFile(dir_.file("r0.dct"), "APPLE\r\nPEAR\r\nPLUM\r\nFIG\r\n");  // FIG is too short
    WriteFile(dir_.file("r1.dct"), "KIWI\r\nAPPLE\r\n");
  }
  V Near(int mfn, const std::vector<std::string>& names, int max, int ctxShare, int textShare, V in = {},
         int* rc = nullptr) {
    kavro_01::TStringList contexts;
    for (const auto& n : names) contexts.Add(n.c_str());
    kavro_01::TIntList list;
    for (int m : in) list.Add(m);
    const int r = RangSearch::KavroSearchNearTextsContext(db_->space(), mfn, "K=", &contexts, max, ctxShare,
                                                          textShare, &list);
    if (rc) *rc = r;
    return Mfns(list);
  }
  testutil::TempDir dir_;
  std::unique_ptr<RankedDb> db_;
};

TEST_F(NearTest, SharedWordsMostFirst) {
  EXPECT_EQ(Near(1, {}, 10, 0, 50), (V{2, 4}));
  EXPECT_EQ(Near(1, {"0"}, 10, 0, 50), (V{2, 4}));
  // Shares of 0 admit every other record; the given record never comes back.
  EXPECT_EQ(Near(1, {}, 10, 0, 0), (V{2, 4, 3, 5, 6}));
  // Limit 0: the best record alone.
  EXPECT_EQ(Near(1, {}, 0, 0, 0), V{2});
  // A filter of allowed records.
  EXPECT_EQ(Near(1, {}, 10, 0, 0, {3, 4, 1}), (V{4, 3}));
  // The record holds too small a share of the dictionary.
  EXPECT_EQ(Near(3, {}, 10, 50, 0), V{});
}

TEST_F(NearTest, ContextListsAndMissingDictionary) {
  // "0" and "1": list 1 alone (KIWI, APPLE).
  EXPECT_EQ(Near(3, {"0", "1"}, 10, 0, 100), (V{1, 2}));
  EXPECT_EQ(Near(5, {"0", "1"}, 10, 0, 100), V{});
  int rc = 0;
  EXPECT_EQ(Near(1, {"nothing"}, 10, 0, 0, {2}, &rc), V{2});
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(Near(1, {"../r0"}, 10, 0, 0, {}, &rc), V{});  // never read
  EXPECT_EQ(rc, -1);
}

}  // namespace
