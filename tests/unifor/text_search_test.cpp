// '+3' text services, posting counts and searches ('+3S', '+3F', '+3G'),
// and the keywords of a full-text record ('+~').

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "TempDir.h"
#include "app_context.h"
#include "formatter.h"
#include "Lists.h"
#include "fields.h"
#include "record_read.h"
#include "result_codes.h"
#include "ranked_search.h"
#include "testutil/PyServer.h"
#include "testutil/UniforFixture.h"
#include "Xpft.h"

namespace {

using namespace unifortest;

class TextSearchTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    ASSERT_EQ(kavro_32::KavroRecord(books(), 0, 1), kOk);
  }

  std::string Text(const std::string& arg) { return Call(books(), arg).text; }

};

TEST_F(TextSearchTest, TextServices) {
  const std::string tail = "__123.pdf";
  const std::string cyrillic300 = [] {
    std::string s;
    while (s.size() < 300) s += "ж";
    return s;
  }();
  struct Case {
    std::string arg;
    std::string text;
  } cases[] = {
      {"+3+a+b", "a%2Bb"},
      {"+3+plain", "plain"},
      {"+3Da+b%20c", "a+b c"},
      {"+3D%41+b", "A b"},
      {"+3D", ""},
      {"+3Ea-b", "a%2Db"},
      {"+3ea b", "a%20b"},
      {"+3T10,4", "2.500000"},
      {"+3T10", "0"},
      {"+3Ta,2", "0.000000"},
      {"+3T1,3", "0.333333"},
      {"+3H<a href=\"x\">", "&lt;a href=&quot;x&quot;&gt;"},
      {"+3U\xC0\xE1", "Аб"},
      {"+3W\xC0\xE1", ""},
      {"+3WАб", "\xC0\xE1"},
      {"+3Q", ""},
      {"+3Cname" + tail, "name" + tail},
      {"+3C" + std::string(400, 'n') + tail, std::string(240, 'n') + tail},
      // No head room beside a long tail: the whole text is cut.
      {"+3Cabc__" + std::string(247, 't'), ("abc__" + std::string(247, 't')).substr(0, 253)},
      {"+3C" + cyrillic300, cyrillic300.substr(0, 252)},
      {"+3J,K=WORD", "2"},
      {"+3J,K=WORD$", "6"},
      {"+3Jbooks,K=WOR", "2"},  // the next term that begins with the request
      {"+3J,K=NOPE", "0"},
      {"+3J,K=GONE", "0"},
      {"+3J", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.arg), c.text) << c.arg;

  kavro_32::Kavronewrec(books(), 1);
  kavro_32::Kavrofldadd(books(), 1, 10, 0, "abc");
  kavro_32::Kavrofldadd(books(), 1, 200, 0, "^aX");
  EXPECT_EQ(Call(books(), "+3A", 1).text, "10#abc\r200#^aX\r");
}

TEST_F(TextSearchTest, SearchCountsAndFormatsHits) {
  struct Case {
    std::string arg;
    std::string text;
  } cases[] = {
      {"+3Sbooks,0,/A=HISTORY$/", "3"},
      {"+3Sbooks,/A=HISTORY$/", "3"},
      {"+3S,0,|A=NOPE|", "0"},
      {"+3Sbooks,2,/A=HISTORY$/,@brief", "Title 7|Title 12|"},
      {"+3Sbooks,-2,/A=HISTORY$/,@brief", "Title 40|Title 12|"},
      {"+3Sbooks,9,/a=history$/,v200", "Title 7Title 12Title 40"},
      {"+3Sbooks,0,/<.>A=HISTORY, MODERN<.>/", "1"},
      {"+3Sbooks,5,/<.>A=HISTORY, MODERN<.>/ v200", "Title 12"},
      {"+3S+books,0,/A=HISTORY$/", "0"},  // the companion holds no such terms
      {"+3Sbooks", ""},
      {"+3Sbooks,", ""},
      {"+3Sbooks,0,/A=HISTORY", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.arg), c.text) << c.arg;

  EXPECT_EQ(Text("+3Sbooks,2,/A=HISTORY$/,@nofile"), "");
  EXPECT_EQ(LogCount("Format error &uf(+3Sbooks,2,/A=HISTORY$/,@nofile) db books mfn 1"), 1);
  EXPECT_EQ(Text("+3Sbooks,0,/$/"), "10");  // every record with a posting
  EXPECT_EQ(LogCount("warning: search of ALL database terms detected"), 1);
}

// Records read through the engine while a count runs: none.
int g_reads = 0;
int CountingRead(void*, kavro_01::TKavroSpace*, int, int) {
  ++g_reads;
  return kMfnOutOfRange;
}

TEST_F(TextSearchTest, CountReadsNoRecordAndFormatsAtMostTheSearchLimit) {
  xpft::Kavro_SetKavroRecordHandler(books(), &CountingRead, nullptr);
  g_reads = 0;
  EXPECT_EQ(Text("+3Sbooks,0,/A=HISTORY$/"), "3");
  EXPECT_EQ(g_reads, 0);
  EXPECT_EQ(Text("+3Sbooks,2,/A=HISTORY$/,v200"), "");
  EXPECT_EQ(g_reads, 2);
  xpft::Kavro_SetKavroRecordHandler(books(), nullptr, nullptr);

  {
    SpacePtr big = OpenForWrite(app_.get(), MakeDb(root(), "big"));
    for (int mfn = 1; mfn <= 5000; ++mfn) {
      ASSERT_EQ(AddRecord(big.get(), {{1, "x"}}), mfn);
      AddPosting(big.get(), "T=ALL", mfn, 1);
    }
  }
  app_->maxDocSearch = 1000;
  const std::string text = Text("+3Sbig,5000,/T=ALL/,v1");
  EXPECT_EQ(text, std::string(1000, 'x'));
  EXPECT_EQ(Text("+3Sbig,0,/T=ALL/"), "5000");
}

TEST_F(TextSearchTest, RankedSearch) {
  // Record 5 holds the words side by side, record 2 far apart, record 6
  // only one of them (a request finds the records with all its words);
  // record 3 is filtered out by the expression.
  {
    SpacePtr ranked = OpenForWrite(app_.get(), MakeDb(root(), "ranked"));
    for (int mfn = 1; mfn <= 6; ++mfn) AddRecord(ranked.get(), {{1, "record " + std::to_string(mfn)}});
    const std::vector<std::tuple<std::string, int, int>> words = {
        {"RIVER", 2, 1}, {"BANK", 2, 9}, {"RIVER", 3, 1}, {"BANK", 3, 2},
        {"RIVER", 5, 4}, {"BANK", 5, 5}, {"RIVER", 6, 1}};
    for (const auto& [word, mfn, pos] : words) AddPosting(ranked.get(), "KT=" + word, mfn, 1, 1, pos);
    for (int mfn : {2, 5, 6}) AddPosting(ranked.get(), "A=KEEP", mfn, 1);
  }
  EXPECT_EQ(Text("+3Franked,0,/A=KEEP/KT=river bank/"), "2");
  EXPECT_EQ(Text("+3Franked,3,/A=KEEP/KT=river bank/,v1,'|'"), "record 5|record 2|");
  EXPECT_EQ(Text("+3Franked,1,/A=KEEP/KT=river bank/,v1"), "record 5");
  EXPECT_EQ(Text("+3Franked,-1,/A=KEEP/KT=river bank/,v1"), "");
  EXPECT_EQ(Text("+3Franked,3,/A=KEEP/river bank/,v1"), "");  // without its prefix no word is found
  EXPECT_EQ(Text("+3Franked,/A=KEEP"), "");

  // With the format cache on, a repeated count is answered from the cache.
  fmt_64::kavro_set_options(app_.get(), true, false, false);
  EXPECT_EQ(Text("+3Franked,0,/A=KEEP/KT=river/"), "3");
  const int64_t searches = RangSearch::SetSearchesRun();
  EXPECT_EQ(Text("+3Franked,0,/A=KEEP/KT=river/"), "3");
  EXPECT_EQ(Text("+3franked,0,/a=keep/KT=river/"), "3");
  EXPECT_EQ(RangSearch::SetSearchesRun(), searches);
}

// With [MAIN] USE_TAGS_IN_SEARCH on, a ranked list of an ordinary database
// keeps the best-ranked record of each tag in which the expression found it.
TEST_F(TextSearchTest, RankedSearchKeepsTheBestRecordOfEachTag) {
  // Records 5 (words side by side), 6 (two apart) and 2 (eight apart) hold
  // both words; the expression finds 5 and 6 in field 10, 2 in field 20.
  {
    SpacePtr tagged = OpenForWrite(app_.get(), MakeDb(root(), "tagged"));
    for (int mfn = 1; mfn <= 6; ++mfn) AddRecord(tagged.get(), {{1, "record " + std::to_string(mfn)}});
    const std::vector<std::tuple<std::string, int, int>> words = {
        {"RIVER", 2, 1}, {"BANK", 2, 9}, {"RIVER", 5, 4}, {"BANK", 5, 5}, {"RIVER", 6, 1}, {"BANK", 6, 3}};
    for (const auto& [word, mfn, pos] : words) AddPosting(tagged.get(), "KT=" + word, mfn, 1, 1, pos);
    for (auto [mfn, tag] : std::vector<std::pair<int, int>>{{2, 20}, {5, 10}, {6, 10}})
      AddPosting(tagged.get(), "A=KEEP", mfn, tag);
  }
  const std::string all = "+3Ftagged,9,/A=KEEP/KT=river bank/,v1,'|'";
  const std::string count = "+3Ftagged,0,/A=KEEP/KT=river bank/";
  EXPECT_EQ(Text(all), "record 5|record 6|record 2|");

  for (const char* setting : {"1", "0"}) {
    AppPtr app = LocalApp(root(), std::string("[MAIN]\r\nUSE_TAGS_IN_SEARCH=") + setting + "\r\n");
    SpacePtr books = OpenDb(app.get(), root(), "books");
    const bool on = std::string(setting) == "1";
    EXPECT_EQ(Call(books.get(), all).text, on ? "record 5|record 2|" : "record 5|record 6|record 2|") << setting;
    EXPECT_EQ(Call(books.get(), count).text, on ? "2" : "3") << setting;
    EXPECT_EQ(app->appendPages, on);
    // The search of a plus database switches it off.
    Call(books.get(), "+3Fbooks,0,/A=HISTORY$/KT=river/");
    EXPECT_FALSE(app->appendPages);
  }
  // Without configuration the switch is cleared.
  app_->appendPages = true;
  EXPECT_EQ(Text(all), "record 5|record 6|record 2|");
  EXPECT_FALSE(app_->appendPages);
}

TEST_F(TextSearchTest, WebCount) {
  clienttest::PyServer http("http_server.py", {});
  ASSERT_GT(http.port(), 0);
  const std::string host = "127.0.0.1:" + std::to_string(http.port());
  EXPECT_EQ(Text("+3G" + host + "/body/RESULT%3D42%0D%0A"), "42");
  EXPECT_EQ(Text("+3GHTTP://" + host + "/body/%207%20of%209%0A"), "7");
  EXPECT_EQ(Text("+3Ghttp://" + host + "/body/no%20digits"), "0");
  EXPECT_EQ(Text("+3Ghttp://user:secret@127.0.0.1:1/refused"), "0");
  EXPECT_EQ(Text("+3G"), "0");
  EXPECT_EQ(LogCount("secret"), 0);
  EXPECT_EQ(LogCount("web count request failed"), 1);
}

TEST_F(TextSearchTest, KeywordsOfAFullTextRecord) {
  const auto& f = KeywordFragments();
  const std::string river = f[1] + "\r\n" + f[2] + "\r\n...\r\n" + f[6] + "\r\n";
  struct Case {
    std::string arg;
    std::string text;
  } cases[] = {
      {"+~2,river", river},
      {"+~2,a river", river},  // a single letter is no query word
      {"+~2,riv", river},      // an unknown word stands for the words it begins
      {"+~4,runs", "she was running fast\r\n"},  // its forms in the morphology database
      {"+~5,river", "river and river\r\n"},       // most hits first, only those
      {"+~3,zzz", std::string(60, 'a') + "\r\n" + std::string(60, 'b') + "\r\n"},
      {"+~2", ""},
      {"+~99,river", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.arg), c.text) << c.arg;

  SpacePtr morph = OpenDb(app_.get(), root(), "morph");
  ASSERT_EQ(kavro_32::KavroRecord(morph.get(), 0, 1), kOk);
  EXPECT_EQ(Call(morph.get(), "+~2,river").text, "");  // no companion
}

}  // namespace
