// Ranked search, the small parts: word weights, search forms of request
// words, the morphology form list, format verdicts, page lists, subsets and
// request names, and the format scan.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExtList.h"
#include "IniFile.h"
#include "TempDir.h"
#include "app_context.h"
#include "formatter.h"
#include "Lists.h"
#include "fields.h"
#include "record_read.h"
#include "space.h"
#include "ranked_search.h"
#include "boolean_search.h"
#include "operand_postings.h"
#include "testutil/search_db.h"

namespace {

using searchtest::SearchDb;
using V = std::vector<int>;

V Mfns(const kavro_01::TIntList& list) {
  V out;
  for (int i = 0; i < list.GetCount(); ++i) out.push_back(list.Get(i));
  return out;
}

kavro_01::TIntList* Fill(kavro_01::TIntList& list, const V& v) {
  list.Clear();
  for (int x : v) list.Add(x);
  return &list;
}

using testutil::WriteFile;

// Search terms through the context so that the term cache holds them.
void Touch(SearchDb& db, const std::string& term) {
  kavro_01::TStringList one;
  one.Add(term.c_str());
  kavro_01::TIntList hits;
  Search18::KavroSearch_Range(db.space(), &one, 1, Search18::kSearchCapacity, &hits);
}

class WeightTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testutil::TempDir;
    db_ = new SearchDb(dir_->path(), "w");
    for (int i = 0; i < 1000; ++i) db_->AddRecord({{1, "x"}});  // next MFN 1001
    for (int m = 1; m <= 10; ++m) db_->Add("K=RARE", m), db_->Add("K=LISTED", m), db_->Add("K=NAMED", m);
    for (int m = 1; m <= 1200; m += 1) db_->Add("K=MANY", m);  // more records than the database has
    // The general list names LISTED; list "1" NAMED; list "low" is lower case.
    WriteFile(dir_->file("w0.dct"), "LISTED\r\nOTHER\r\n");
    WriteFile(dir_->file("w1.dct"), "NAMED\n");
    WriteFile(dir_->file("wlow.dct"), "rare\n");
    // A list whose name would leave the database folder is never read.
    WriteFile(dir_->file("evil.dct"), "RARE\n");
  }
  static void TearDownTestSuite() {
    delete db_;
    delete dir_;
  }
  void SetUp() override {
    db_->app()->useSearchCache = true;
    db_->app()->mainIni.reset();
    for (const char* t : {"K=RARE", "K=LISTED", "K=NAMED", "K=MANY"}) Touch(*db_, t);
  }

  // Weights of the four words with the given list names.
  V Weigh(const std::vector<std::string>& names, bool withList = true) {
    kavro_01::TStringList weights, terms, contexts;
    for (const char* w : {"RARE", "LISTED", "NAMED", "MANY", "ABSENT"}) {
      weights.AddObject(w, 7);
      terms.AddObject((std::string("K=") + w).c_str(), 7);
    }
    for (const auto& n : names) contexts.Add(n.c_str());
    RangSearch::WeightWords(db_->space(), &weights, &terms, withList ? &contexts : nullptr);
    V out;
    for (int i = 0; i < terms.GetCount(); ++i) {
      EXPECT_EQ(terms.GetNumObject(i), weights.GetNumObject(i));
      out.push_back(terms.GetNumObject(i));
    }
    return out;
  }

  static testutil::TempDir* dir_;
  static SearchDb* db_;
};
testutil::TempDir* WeightTest::dir_ = nullptr;
SearchDb* WeightTest::db_ = nullptr;

TEST_F(WeightTest, RareListedNamedAndOverfullTerms) {
  // 1001 / 10; times 1000 for a listed word; a count above the next MFN is
  // cut to it; a term the cache never saw keeps its integer.
  EXPECT_EQ(Weigh({}, false), (V{100, 100100, 100, 1, 7}));
  EXPECT_EQ(Weigh({"0"}), (V{100, 100100, 100, 1, 7}));
  EXPECT_EQ(Weigh({"0", "1"}), (V{100, 100100, 100100, 1, 7}));
  // A lower-case list never matches; a refused name is not read.
  EXPECT_EQ(Weigh({"low", "../w/evil", "a b"}), (V{100, 100100, 100, 1, 7}));
}

TEST_F(WeightTest, CacheOffOrSettingZeroLeavesIntegers) {
  db_->app()->useSearchCache = false;
  EXPECT_EQ(Weigh({"1"}), (V{7, 7, 7, 7, 7}));
  db_->app()->useSearchCache = true;
  db_->app()->mainIni = utils::IniFile::Parse({"[MAIN]", "FULL_TEXT_WEIGHT_WORDS=0"}, dir_->path(), "");
  EXPECT_EQ(Weigh({"1"}), (V{7, 7, 7, 7, 7}));
  db_->app()->mainIni = utils::IniFile::Parse({"[MAIN]", "FULL_TEXT_WEIGHT_WORDS=1"}, dir_->path(), "");
  EXPECT_EQ(Weigh({"1"})[2], 100100);
}

TEST(RankedWeights, LargeDatabasesWeighInSixtyFourBits) {
  testutil::TempDir dir;
  SearchDb db(dir.path(), "big");
  db.AddRecord({{1, "x"}});
  for (int m = 1; m <= 10; ++m) db.Add("K=LISTED", m), db.Add("K=PLAIN", m);
  WriteFile(dir.file("big0.dct"), "LISTED\n");
  db.app()->useSearchCache = true;
  Touch(db, "K=LISTED");
  Touch(db, "K=PLAIN");
  // The control record claims `next` as the next MFN (big-endian, byte 4).
  auto weigh = [&](uint32_t next) {
    FILE* f = std::fopen((db.path() + ".mst").c_str(), "r+b");
    EXPECT_NE(f, nullptr);
    const unsigned char bytes[4] = {static_cast<unsigned char>(next >> 24), static_cast<unsigned char>(next >> 16),
                                    static_cast<unsigned char>(next >> 8), static_cast<unsigned char>(next)};
    std::fseek(f, 4, SEEK_SET);
    std::fwrite(bytes, 1, 4, f);
    std::fclose(f);
    kavro_01::TStringList weights, terms;
    for (const char* w : {"LISTED", "PLAIN"})
      weights.AddObject(w, 0), terms.AddObject((std::string("K=") + w).c_str(), 0);
    RangSearch::WeightWords(db.space(), &weights, &terms, nullptr);
    return V{terms.GetNumObject(0), terms.GetNumObject(1)};
  };
  // 3 000 000 x 1000 does not fit 32 bits; the weight does.
  EXPECT_EQ(weigh(3000000), (V{300000000, 300000}));
  // A weight beyond the int range is clamped.
  EXPECT_EQ(weigh(100000000), (V{2147483647, 10000000}));
}

TEST(RankedNames, ListNamesThatMayBecomeFileNames) {
  for (const char* ok : {"0", "1", "abc_DEF-9", "12345678901234567890123456789012"})
    EXPECT_TRUE(RangSearch::IsSafeListName(ok)) << ok;
  for (const char* bad : {"", "../x", "a/b", "a.b", "a b", "123456789012345678901234567890123", "\xD0\x90"})
    EXPECT_FALSE(RangSearch::IsSafeListName(bad)) << bad;
}

TEST(RankedWords, FlexJ) {
  struct Case {
    const char* in;
    bool morph;
    const char* word;
    const char* upper;
  } cases[] = {
      {"книгами", false, "КНИГ$", "КНИГАМИ"},
      {"книгами", true, "КНИГАМИ@", "КНИГАМИ"},
      {"table", false, "TABLE$", "TABLE"},          // no ending found
      {"\xEA\xED\xE8\xE3\xE0\xEC\xE8", false, "КНИГ$", "КНИГАМИ"},  // CP1251
  };
  for (const auto& c : cases) {
    std::string word = c.in, upper;
    RangSearch::FlexJ(word, upper, c.morph);
    EXPECT_EQ(word, c.word) << c.in;
    EXPECT_EQ(upper, c.upper) << c.in;
  }
}

TEST(RankedWords, MorphListNeedsTwoForms) {
  testutil::TempDir dir;
  SearchDb cat(dir.path(), "cat");
  SearchDb morph(dir.path(), "morph", cat.app());
  searchtest::FillMorph(morph, {{"лес", "леса", "лесу"}, {"один"}});
  Tmthrd_32::InitMorph(morph.space(), "T=");
  kavro_01::TStringList forms;
  EXPECT_TRUE(RangSearch::InitMorphList(cat.app(), "T=ЛЕСУ@", &forms));
  ASSERT_EQ(forms.GetCount(), 3);
  EXPECT_STREQ(forms.Get(0), "T=ЛЕС");
  EXPECT_STREQ(forms.Get(2), "T=ЛЕСУ");
  EXPECT_FALSE(RangSearch::InitMorphList(cat.app(), "T=ОДИН@", &forms));  // one form only
  EXPECT_FALSE(RangSearch::InitMorphList(cat.app(), "T=НЕТ@", &forms));   // unknown
  forms.Clear();
  EXPECT_FALSE(RangSearch::InitMorphList(cat.app(), "T=ЛЕСУ", &forms));  // no marker
  EXPECT_EQ(forms.GetCount(), 0);
  Tmthrd_32::ClearMorph(cat.space());
  EXPECT_FALSE(RangSearch::InitMorphList(cat.app(), "T=ЛЕСУ@", &forms));
}

TEST(RankedPages, IsSequenceTrue) {
  struct Case {
    const char* text;
    bool any;
    bool all;
  } cases[] = {{"", false, false}, {"0", false, false}, {"1", true, true}, {"01", true, false}, {"11", true, true},
               {"x", false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(RangSearch::IsSequenceTrue(c.text, false), c.any) << c.text;
    EXPECT_EQ(RangSearch::IsSequenceTrue(c.text, true), c.all) << c.text;
  }
  EXPECT_FALSE(RangSearch::IsSequenceTrue(nullptr, false));
}

TEST(RankedPages, ObjectsListFind) {
  kavro_01::TStringList list;
  for (int v : {2, 5, 9}) list.AddObject("", v);
  int at = -1;
  EXPECT_TRUE(RangSearch::StringListObjectsListFind(&list, 5, at));
  EXPECT_EQ(at, 1);
  EXPECT_FALSE(RangSearch::StringListObjectsListFind(&list, 6, at));
  EXPECT_EQ(at, 2);
}

TEST(RankedPages, AppendPages14GroupsPagesAtTheFirstRank) {
  app::KavroAppContext* ctx = app::kavro_app_init();
  Tmthrd_32::Tmthrd_32_init(ctx);
  // Companion records 11..17 of catalogue records 50 and 60; 19 has page 0.
  for (auto [comp, cat, page] : std::vector<std::array<int, 3>>{
           {11, 50, 12}, {14, 50, 3}, {17, 50, 7}, {12, 60, 5}, {19, 70, 0}, {13, 60, 2}}) {
    ctx->pageList1->AddItem(comp, cat);
    ctx->pageList2->AddItem(comp, page);
  }
  kavro_01::TIntList list;
  kavro_01::TStringList pages;
  Fill(list, {12, 11, 99, 14, 19, 17, 13});  // 99: unknown to the page lists
  AppendPages14(ctx, &list, &pages);
  EXPECT_EQ(Mfns(list), (V{60, 50, 70}));
  ASSERT_EQ(pages.GetCount(), 3);
  EXPECT_STREQ(pages.Get(0), "2\x1F" "5");
  EXPECT_EQ(pages.GetNumObject(0), 60);
  EXPECT_STREQ(pages.Get(1), "3\x1F" "7\x1F" "12");
  EXPECT_EQ(pages.GetNumObject(1), 50);
  EXPECT_STREQ(pages.Get(2), "");  // page 0 left out, the record still placed
  // Page list C: catalogue MFN => first companion record with a page, by MFN.
  ASSERT_EQ(ctx->pageList3->GetCount(), 2);
  EXPECT_EQ(ctx->pageList3->Get(0), ExtList::MakeMfnTag(50, 11));
  EXPECT_EQ(ctx->pageList3->Get(1), ExtList::MakeMfnTag(60, 12));

  Fill(list, {17, 12, 14, 19});
  AppendPages14NoSort(ctx, &list);
  EXPECT_EQ(Mfns(list), (V{50, 60, 70}));

  // One record per tag, best rank first; an empty page list A empties.
  ctx->appendPages = true;
  ctx->pageList1->Clear();
  for (auto [mfn, tag] : std::vector<std::pair<int, int>>{{1, 7}, {2, 8}, {3, 7}, {4, 9}}) ctx->pageList1->AddItem(mfn, tag);
  Fill(list, {3, 4, 1, 5, 2});
  AppendPages(ctx, &list);
  EXPECT_EQ(Mfns(list), (V{3, 4, 2}));
  ctx->pageList1->Clear();
  Fill(list, {3, 4});
  AppendPages(ctx, &list);
  EXPECT_EQ(Mfns(list), V{});
  app::kavro_app_close(ctx);
}

TEST(RankedSubsets, NextRetrievalAndRequestNames) {
  std::vector<std::vector<int>> seen;
  std::vector<int> s{1, 2};
  do seen.push_back(s);
  while (!NextRetrieval(4, 2, s.data()));
  EXPECT_EQ(seen, (std::vector<std::vector<int>>{{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}));
  int one[1] = {3};
  EXPECT_TRUE(NextRetrieval(3, 1, one));

  kavro_01::TStringList list;
  list.Add("K=A$");
  list.Add("K=B@");
  list.Add("C");
  EXPECT_EQ(GetSingleRequest("K=", &list), "A$+B@+C");
  EXPECT_EQ(GetSingleRequest("", &list), "K=A$+K=B@+C");
}

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<SearchDb>(dir_.path(), "scan");
    for (int i = 1; i <= 100; ++i) db_->AddRecord({{1, i % 2 ? "1" : "0"}, {2, "01"}});
  }
  V Scan(const std::string& format, const V& in, int max) {
    kavro_01::TIntList list;
    SearchScan(db_->space(), format, Fill(list, in), max);
    return Mfns(list);
  }
  testutil::TempDir dir_;
  std::unique_ptr<SearchDb> db_;
};

TEST_F(ScanTest, VerdictsLimitsAndUnreadRecords) {
  EXPECT_EQ(Scan("'0'", {1, 2, 3}, 0), V{});
  EXPECT_EQ(Scan("v2", {3, 1, 2}, 0), (V{3, 1, 2}));
  EXPECT_EQ(Scan("v1", {4, 3, 2, 1}, 0), (V{3, 1}));
  EXPECT_EQ(Scan("", {4, 3}, 0), (V{4, 3}));  // no format: unchanged
  // At or above the next MFN: dropped without being read.
  EXPECT_EQ(Scan("'1'", {101, 5, 0, 500}, 0), V{5});
}

TEST_F(ScanTest, StopsReadingOnceTheMaximumPassed) {
  V all;
  for (int i = 1; i <= 100; ++i) all.push_back(i);
  EXPECT_EQ(Scan("'1'", all, 5), (V{1, 2, 3, 4, 5}));
  // The record read last is the fifth: nothing after it was read.
  ASSERT_NE(db_->space()->readBuf, nullptr);
  EXPECT_EQ(reinterpret_cast<const kavro_01::Tlider*>(db_->space()->readBuf)->mfn, 5);
}

TEST_F(ScanTest, CallersShelfFormatAndOutputStayAsTheyWere) {
  kavro_01::TKavroSpace* sp = db_->space();
  ASSERT_EQ(kavro_32::KavroRecord(sp, 0, 2), 0);
  ASSERT_EQ(fmt_64::Kavro_InitPFT(sp, "'caller'", 8), 0);
  ASSERT_EQ(fmt_64::Kavro_Format(sp, 0, 1, 0, 0, nullptr), 0);
  ASSERT_STREQ(sp->out, "caller");
  const int shelves = sp->shelfCount;
  EXPECT_EQ(Scan("v1", {1, 3, 5}, 0), (V{1, 3, 5}));
  EXPECT_EQ(sp->shelfCount, shelves);
  EXPECT_EQ(kavro_32::Kavromfn(sp, 0), 2);
  EXPECT_STREQ(sp->out, "caller");
  ASSERT_EQ(fmt_64::Kavro_Format(sp, 0, 1, 0, 0, nullptr), 0);
  EXPECT_STREQ(sp->out, "caller");
}

}  // namespace
