// Morphology: "@" terms widened by the forms of a morphology database, the
// stem fallback, the context's prefix and switch, the endings list, and the
// search terms of a free text.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "TextUtil.h"
#include "words.h"
#include "Lists.h"
#include "operand_postings.h"
#include "term_cache.h"
#include "testutil/search_db.h"

namespace {

using searchtest::SearchDb;
using V = std::vector<int>;
using S = std::vector<std::string>;

// Gives the expected stems. The word is decoded first because FLEXMN's result is used as a count
// of trailing characters to drop, not bytes: КНИГАМИ loses three and becomes КНИГ.
std::string Stem(const std::string& word) {
  std::wstring w;
  utils::TextUtil::ReadUTF8(word.data(), static_cast<int>(word.size()), true, w);
  w.resize(w.size() - static_cast<size_t>(backup::FLEXMN(w)));
  std::string out;
  utils::TextUtil::ConvertToUTF8(w, out);
  return out;
}

S Items(const kavro_01::TStringList& list) {
  S out;
  for (int i = 0; i < list.GetCount(); ++i) out.emplace_back(list.Get(i));
  return out;
}

// Both databases share one application context, so attaching morph_ also changes how cat_
// searches. The members are destroyed in reverse order, the directory last.
class MorphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cat_ = std::make_unique<SearchDb>(dir_.path(), "cat");
    morph_ = std::make_unique<SearchDb>(dir_.path(), "morph", cat_->app());
    // The form леса stands in both records, so looking it up must join the forms of two words.
    searchtest::FillMorph(*morph_, {{"лес", "леса", "лесу", "лесом"}, {"лесной", "леса"}});
    SearchDb& c = *cat_;
    // Each term gets its own record number, so a result shows exactly which terms were searched.
    // ЛЕСАМИ, ЛЕСНИК and ЛЕСОК share the stem but are not listed forms, and the A= terms catch a
    // wrong prefix.
    c.Add("K=ЛЕС", 1), c.Add("K=ЛЕСА", 2), c.Add("K=ЛЕСУ", 3), c.Add("K=ЛЕСОМ", 4), c.Add("K=ЛЕСНОЙ", 5);
    c.Add("K=ЛЕСАМИ", 6), c.Add("K=ЛЕСНИК", 7), c.Add("A=ЛЕСА", 8), c.Add("A=ЛЕС", 9);
    c.Add("K=ЛИС", 10), c.Add("K=ЛИСА", 11), c.Add("K=ЛЕСОК", 12);
    c.Add("K=КНИГА", 30), c.Add("K=КНИГИ", 31), c.Add("K=КНИГАМИ", 32), c.Add("K=КНИЖКА", 33);
  }
  // Detaches the morphology while both databases still exist; the members are destroyed after
  // TearDown, morph_ before cat_.
  void TearDown() override { Tmthrd_32::ClearMorph(cat_->space()); }

  testutil::TempDir dir_;
  std::unique_ptr<SearchDb> cat_;
  std::unique_ptr<SearchDb> morph_;
};

TEST_F(MorphTest, FormsOfBothRecordsAreSearchedOnceEach) {
  Tmthrd_32::InitMorph(morph_->space(), "K=");
  // The counter keeps running across searches, so the cost of one search is the difference of two
  // readings.
  const int64_t before = Tmthrd_32::PostingsRead();
  EXPECT_EQ(cat_->Search("K=ЛЕСА@"), (V{1, 2, 3, 4, 5}));
  // Two postings of the look-up term in the morphology database, one for
  // each of the five forms (ЛЕСА, listed by both records, only once).
  EXPECT_EQ(Tmthrd_32::PostingsRead() - before, 7);
  // The forms act as one operand: records 1 to 5 intersected with record 3 of ЛЕСУ leave 3. The
  // next line asks the same of the (G) operator.
  EXPECT_EQ(cat_->Search("K=ЛЕСА@ * K=ЛЕСУ"), V{3});
  EXPECT_EQ(cat_->Search("K=ЛЕС@ (G) K=ЛЕСУ"), V{3});
}

TEST_F(MorphTest, PrefixComesFromTheFirstTerm) {
  Tmthrd_32::InitMorph(morph_->space(), "");
  ASSERT_TRUE(cat_->app()->morphPrefix == nullptr || cat_->app()->morphPrefix[0] == '\0');
  // This search has a side effect the next checks rely on: with no prefix set, the context takes
  // "A=" from the term. The K= records of the same forms stay out of the result.
  EXPECT_EQ(cat_->Search("A=ЛЕСА@"), (V{8, 9}));
  ASSERT_NE(cat_->app()->morphPrefix, nullptr);
  EXPECT_STREQ(cat_->app()->morphPrefix, "A=");
  // An empty prefix keeps the one the context has.
  Tmthrd_32::InitMorph(morph_->space(), "");
  EXPECT_STREQ(cat_->app()->morphPrefix, "A=");
}

TEST_F(MorphTest, UnknownWordFallsBackToItsStem) {
  Tmthrd_32::InitMorph(morph_->space(), "K=");
  // КНИГАМИ is not in the morphology database: its stem is searched truncated.
  ASSERT_EQ(Stem("КНИГАМИ"), "КНИГ");
  // КНИЖКА, record 33, does not begin with КНИГ and so is not found.
  EXPECT_EQ(cat_->Search("K=КНИГАМИ@"), (V{30, 31, 32}));
  // Four letters or fewer: exact.
  EXPECT_EQ(cat_->Search("K=ЛИСА@"), V{11});
  // A plus database searches the unknown word exactly, unless asked to
  // behave as before.
  SearchDb plus(dir_.path(), "plus", cat_->app(), true);
  // The plus database uses cat_'s context, so it sees the same morphology and obeys the
  // searchCompat2017 switch set through cat_ below.
  plus.Add("K=КНИГА", 30), plus.Add("K=КНИГИ", 31), plus.Add("K=КНИГАМИ", 32);
  EXPECT_EQ(plus.Search("K=КНИГАМИ@"), V{32});
  cat_->app()->searchCompat2017 = true;
  EXPECT_EQ(plus.Search("K=КНИГАМИ@"), (V{30, 31, 32}));
  // The switch must be off again before the last check, which expects the exact search of the plus
  // database.
  cat_->app()->searchCompat2017 = false;
  // The positional pass falls back to the stem as the record pass does.
  EXPECT_EQ(cat_->Search("K=КНИГАМИ@ (G) K=КНИГИ"), V{31});
  // Searched exactly, КНИГАМИ gives record 32 and КНИГИ gives 31, so no record holds both. In cat_
  // the truncated stem also reaches 31.
  EXPECT_EQ(plus.Search("K=КНИГАМИ@ (G) K=КНИГИ"), V{});
}

TEST_F(MorphTest, AtIsLiteralBeforeAttachAndTruncatesAfterDetach) {
  cat_->Add("K=ЛЕСА@", 20);
  EXPECT_EQ(cat_->Search("K=ЛЕСА@"), V{20});
  Tmthrd_32::InitMorph(morph_->space(), "K=");
  // Clearing does not return to the state before the attach: morphMarker stays set, so "@" now
  // truncates. K=ЛЕСА then matches ЛЕСА, ЛЕСАМИ and the literal ЛЕСА@, records 2, 6 and 20.
  Tmthrd_32::ClearMorph(cat_->space());
  EXPECT_TRUE(cat_->app()->morphMarker);
  EXPECT_EQ(cat_->Search("K=ЛЕСА@"), (V{2, 6, 20}));
}

TEST_F(MorphTest, CacheKeepsFormsAsSubTermsOfTheRequest) {
  Tmthrd_32::InitMorph(morph_->space(), "K=");
  cat_->app()->useSearchCache = true;
  EXPECT_EQ(cat_->Search("K=ЛЕСА@"), (V{1, 2, 3, 4, 5}));
  const int64_t before = Tmthrd_32::PostingsRead();
  EXPECT_EQ(cat_->Search("K=ЛЕСА@"), (V{1, 2, 3, 4, 5}));
  // The repeated request is answered from the cache without reading a posting. The entry is found
  // under the request as typed, "@" included, and counts the records of all its forms.
  EXPECT_EQ(Tmthrd_32::PostingsRead() - before, 0);
  EXPECT_EQ(cat_->app()->termCache->CountDocs(cat_->space(), "K=ЛЕСА@"), 5);
  cat_->app()->useSearchCache = false;
}

TEST(Morphology, TruncTable) {
  struct Case {
    std::string term;
    const char* prefix;
    bool trunc;
    std::string after;
  };
  // The prefix does not count towards the word's length: K=ЛИСА has four letters after "K=" and
  // stays exact, K=ЛИСАМ has five and is cut. A term shorter than the prefix comes back unchanged.
  const std::vector<Case> cases = {
      {"K=КНИГАМИ", "K=", true, "K=КНИГ"},
      {"ЛЕСАМИ", nullptr, true, Stem("ЛЕСАМИ")},
      {"K=ЛИСА", "K=", false, "K=ЛИСА"},
      {"K=ЛИСАМ", "K=", true, "K=" + Stem("ЛИСАМ")},
      {"K=STRING", "K=", true, "K=STRING"},  // no ending found: the whole word truncated
      {"K", "K=", false, "K"},
  };
  for (const auto& c : cases) {
    // Trunc rewrites its argument, so it works on a copy and the table's own term stays available
    // for the failure message.
    std::string t = c.term;
    EXPECT_EQ(Trunc(t, c.prefix), c.trunc) << c.term;
    EXPECT_EQ(t, c.after) << c.term;
  }
  // A CP1251 term is read as CP1251.
  std::string cp = "\xCB\xC5\xD1\xC0\xCC\xC8";  // ЛЕСАМИ
  EXPECT_TRUE(Trunc(cp, nullptr));
  // The term went in as CP1251 but is compared with a UTF-8 stem, so Trunc also changes the
  // encoding.
  EXPECT_EQ(cp, Stem("ЛЕСАМИ"));
}

TEST(Morphology, FlexList) {
  kavro_01::TStringList endings;
  std::string term = "СТОЛ$А,У,ОМ";
  Tmthrd_32::InitFlexList(term, &endings);
  EXPECT_EQ(term, "СТОЛ$");
  EXPECT_EQ(Items(endings), (S{"А", "У", "ОМ"}));
  term = "СТОЛ";
  endings.Add("old");
  // A term without "$" still empties the list, so endings of an earlier term cannot leak into the
  // next one.
  Tmthrd_32::InitFlexList(term, &endings);
  EXPECT_EQ(term, "СТОЛ");
  EXPECT_EQ(endings.GetCount(), 0);
  term = "X$A,,B,";
  Tmthrd_32::InitFlexList(term, &endings);
  // An empty ending between two commas is kept, while the trailing comma adds none.
  EXPECT_EQ(Items(endings), (S{"A", "", "B"}));
  term = "X$A";
  // The list may be null; the term is still cut after the "$".
  Tmthrd_32::InitFlexList(term, nullptr);
  EXPECT_EQ(term, "X$");
}

TEST_F(MorphTest, ExtractTermsFromText) {
  kavro_01::TStringList out;
  Tmthrd_32::ExtractTermsFromText(cat_->space(), nullptr, "лес и лес", false, &out);
  // Without stems or a morphology database each occurrence is kept, repeats included. Each call
  // replaces the contents of the list.
  EXPECT_EQ(Items(out), (S{"ЛЕС", "И", "ЛЕС"}));
  Tmthrd_32::ExtractTermsFromText(cat_->space(), nullptr, "лесами лесами", true, &out);
  // With the stem switch on, the repeated word and its stem appear once each, the word first. The
  // four-letter ЛИСА below gets no separate stem.
  EXPECT_EQ(Items(out), (S{"ЛЕСАМИ", Stem("ЛЕСАМИ")}));
  Tmthrd_32::ExtractTermsFromText(cat_->space(), nullptr, "лиса", true, &out);
  EXPECT_EQ(Items(out), S{"ЛИСА"});
  Tmthrd_32::ExtractTermsFromText(cat_->space(), morph_->space(), "леса", false, &out);
  // The word itself comes first, then the other forms of both records, without repeating ЛЕСА.
  EXPECT_EQ(Items(out), (S{"ЛЕСА", "ЛЕС", "ЛЕСУ", "ЛЕСОМ", "ЛЕСНОЙ"}));
  cat_->space()->stopWords->AddString("И");
  cat_->space()->stopWords->Sort(kavro_01::stAscending);
  Tmthrd_32::ExtractTermsFromText(cat_->space(), nullptr, "лес и лес", false, &out);
  EXPECT_EQ(Items(out), (S{"ЛЕС", "ЛЕС"}));
  Tmthrd_32::ExtractTermsFromText(cat_->space(), nullptr, "", true, &out);
  EXPECT_EQ(out.GetCount(), 0);
}

TEST(Morphology, InitTwiceKeepsTheObjects) {
  testutil::TempDir dir;
  SearchDb db(dir.path(), "x");
  Tmthrd_32::Tmthrd_32_init(db.app());
  // Plain pointers are kept so that a second initialisation that replaced either object would show
  // as a changed address.
  auto* cache = db.app()->termCache.get();
  auto* pages = db.app()->pageList1;
  Tmthrd_32::Tmthrd_32_init(db.app());
  EXPECT_EQ(db.app()->termCache.get(), cache);
  EXPECT_EQ(db.app()->pageList1, pages);
  ASSERT_NE(db.app()->mfnFilter, nullptr);
}

}  // namespace
