// The splitter of ranked requests: distinct upper-cased words with their
// running counter, quoted single words, stop words, either encoding.

#include <clocale>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "Lists.h"
#include "ranked_request.h"
#include "testutil/search_db.h"

namespace {

using Words = std::vector<std::pair<std::string, int>>;

Words Split(const kavro_01::TKavroSpace* space, const std::string& text, const unsigned char* alpha = nullptr) {
  kavro_01::TStringList out;
  out.Add("stale");
  RangSearch::TextToWords_Range(space, text, alpha, false, &out);
  Words w;
  for (int i = 0; i < out.GetCount(); ++i) w.emplace_back(out.Get(i), out.GetNumObject(i));
  return w;
}

TEST(RangWords, Table) {
  testutil::TempDir dir;
  searchtest::SearchDb db(dir.path(), "w");
  db.space()->stopWords->AddString("THE");
  db.space()->stopWords->Sort(kavro_01::stAscending);
  const kavro_01::TKavroSpace* sp = db.space();
  EXPECT_EQ(Split(sp, "a b a c"), (Words{{"A", 1}, {"B", 2}, {"C", 4}}));
  EXPECT_EQ(Split(sp, "\"table\" chairs"), (Words{{"\"TABLE\"", 1}, {"CHAIRS", 2}}));
  EXPECT_EQ(Split(sp, "|table| chairs"), (Words{{"\"TABLE\"", 1}, {"CHAIRS", 2}}));
  EXPECT_EQ(Split(sp, "\"the\" the x"), (Words{{"\"THE\"", 1}, {"X", 2}}));
  EXPECT_EQ(Split(sp, "\"big table\""), (Words{{"BIG", 1}, {"TABLE", 2}}));
  EXPECT_EQ(Split(sp, "a \"\" b"), (Words{{"A", 1}, {"\"\"", 2}, {"B", 3}}));
  EXPECT_EQ(Split(sp, "Книга, книги; 2026"), (Words{{"КНИГА", 1}, {"КНИГИ", 2}, {"2026", 3}}));
  EXPECT_EQ(Split(sp, "\xCA\xCD\xC8\xC3\xC0"), (Words{{"КНИГА", 1}}));  // CP1251
  EXPECT_EQ(Split(sp, ""), Words{});
  EXPECT_EQ(Split(sp, " ,.;"), Words{});
  // A character marked in the alphabet table joins words.
  unsigned char alpha[256] = {};
  alpha['-' - 1] = 1;
  EXPECT_EQ(Split(sp, "red-green blue", alpha), (Words{{"RED-GREEN", 1}, {"BLUE", 2}}));
}

// Request words are brought to NFC as index words are, and a combining mark
// continues its word.
TEST(RangWords, CombiningMarksContinueTheirWord) {
  EXPECT_EQ(Split(nullptr, "Ai\xCC\x88" "da e\xCC\x81t\xC3\xA9"), (Words{{"AÏDA", 1}, {"ÉTÉ", 2}}));
  EXPECT_EQ(Split(nullptr, "и\xCC\x86од \xCC\x81x"), (Words{{"ЙОД", 1}, {"X", 2}}));
}

TEST(RangWords, LettersDoNotDependOnTheLocale) {
  const std::string before = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(Split(nullptr, "лес és"), (Words{{"ЛЕС", 1}, {"ÉS", 2}}));
  std::setlocale(LC_ALL, before.c_str());
}

}  // namespace
