// Word splitting, ending stripping and mask comparison.

#include <algorithm>
#include <clocale>
#include <memory>
#include <cwchar>
#include <cwctype>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TextUtil.h"
#include "TextHelpers.h"
#include "words.h"
#include "ending_exceptions.h"
#include "Lists.h"
#include "space.h"
#include "word_chars.h"

namespace {

using kavro_01::TStringList;
using Words = std::vector<std::pair<std::string, int>>;

std::wstring W(const std::string& utf8) {
  std::wstring out;
  utils::TextUtil::ReadUTF8(utf8.data(), static_cast<int>(utf8.size()), true, out);
  return out;
}

std::string U8(const std::wstring& w) {
  std::string out;
  utils::TextUtil::ConvertToUTF8(w, out);
  return out;
}

Words ListWords(const TStringList& list) {
  Words out;
  for (int i = 0; i < list.GetCount(); ++i) out.emplace_back(list.Get(i), list.GetNumObject(i));
  return out;
}

// The alphabet most databases use: ASCII letters and digits; bytes from 128
// up are letters anyway.
struct Alphabet {
  unsigned char tab[256] = {};
  Alphabet() {
    for (int c = 'A'; c <= 'Z'; ++c) tab[c - 1] = 1;
    for (int c = 'a'; c <= 'z'; ++c) tab[c - 1] = 1;
    for (int c = '0'; c <= '9'; ++c) tab[c - 1] = 1;
    for (int c = 128; c <= 255; ++c) tab[c - 1] = 1;
  }
};

TStringList* StopWords(std::initializer_list<const char*> words) {
  auto* list = new TStringList();
  for (const char* w : words) list->Add(w);
  list->Sort(kavro_01::stAscending);
  return list;
}

Words Index(const std::string& text, bool deflex = false, bool check = true, const TStringList* stop = nullptr,
            const unsigned char* alpha = Alphabet().tab) {
  TStringList out;
  backup::StringToWords_new2(text.c_str(), nullptr, stop, &out, alpha, deflex, check);
  return ListWords(out);
}

Words FullText(const std::string& text, const kavro_01::TKavroSpace* space = nullptr) {
  Alphabet alpha;
  TStringList out;
  out.Add("left over");
  backup::TextToWords2014(space, text, alpha.tab, &out);
  return ListWords(out);
}

// Every test runs under the plain "C" locale, in which the C library knows
// no Cyrillic letter; the splitters must not care.
class WordsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr); }
};

// ---------------------------------------------------------------------------
// Character classes

TEST_F(WordsTest, LettersDoNotDependOnTheLocale) {
  for (const char* locale : {"C", "POSIX", "C.UTF-8"}) {
    if (std::setlocale(LC_ALL, locale) == nullptr) continue;
    SCOPED_TRACE(locale);
    EXPECT_TRUE(backup::IsWordLetter(L'Ж'));
    EXPECT_TRUE(backup::IsWordLetter(L'я'));
    EXPECT_TRUE(backup::IsWordLetter(L'Ё'));
    EXPECT_TRUE(backup::IsWordLetter(L'é'));
    EXPECT_TRUE(backup::IsWordLetter(L'Ω'));
    EXPECT_TRUE(backup::IsWordLetter(0x4E2D));  // a CJK ideograph
    EXPECT_FALSE(backup::IsWordLetter(L'«'));
    EXPECT_FALSE(backup::IsWordLetter(L'—'));
    EXPECT_FALSE(backup::IsWordLetter(L'№'));
    EXPECT_FALSE(backup::IsWordLetter(L'7'));
    EXPECT_TRUE(backup::IsWordDigit(L'7'));
    EXPECT_FALSE(backup::IsWordDigit(0x0660));  // Arabic-Indic zero, as the C library answers
    EXPECT_EQ(Index("Ёлка «книги»"), (Words{{"ЁЛКА", 1}, {"КНИГИ", 2}}));
    EXPECT_EQ(FullText("Ёлка «книги»"), (Words{{"ЁЛКА", 1}, {"КНИГИ", 2}}));
  }
  std::setlocale(LC_ALL, "C");
}

// The fixed letter class is the one a UTF-8 locale of the C library gives,
// character for character, over the scripts of the catalogues (Latin,
// Greek, Cyrillic), whose classes no Unicode revision changes.
TEST_F(WordsTest, LetterClassMatchesAUtf8Locale) {
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr && std::setlocale(LC_ALL, "C.utf8") == nullptr) {
    GTEST_SKIP() << "no UTF-8 locale on this host";
  }
  int differences = 0;
  for (wchar_t c = 1; c < 0x0530; ++c) {
    if ((std::iswalpha(static_cast<wint_t>(c)) != 0) != backup::IsWordLetter(c) && ++differences <= 5) {
      ADD_FAILURE() << std::hex << static_cast<unsigned>(c);
    }
    if ((std::iswdigit(static_cast<wint_t>(c)) != 0) != backup::IsWordDigit(c) && ++differences <= 5) {
      ADD_FAILURE() << "digit " << std::hex << static_cast<unsigned>(c);
    }
  }
  EXPECT_EQ(differences, 0);
  std::setlocale(LC_ALL, "C");
}

// ---------------------------------------------------------------------------
// Index words

TEST_F(WordsTest, IndexWordsAndPositions) {
  const std::unique_ptr<TStringList> stop(StopWords({"И", "THE"}));
  struct Case {
    const char* text;
    Words words;
  };
  const Case cases[] = {
      {"", {}},
      {"   ,.;  ", {}},
      {"Война и мир", {{"ВОЙНА", 1}, {"МИР", 3}}},  // the stop word keeps its position
      {"the Lord of the Rings", {{"LORD", 2}, {"OF", 3}, {"RINGS", 5}}},
      {"abc«def»ghi", {{"ABC", 1}, {"DEF", 2}, {"GHI", 3}}},  // non-letters split a byte-level word
      {"«»", {}},                                            // nothing but splitters: no position used
      {"«» один", {{"ОДИН", 1}}},
      {"ISBN 5-02-013", {{"ISBN", 1}, {"5", 2}, {"02", 3}, {"013", 4}}},
      {"INFOR-\r\nMATION", {{"INFOR", 1}, {"MATION", 2}}},
      {"grün café", {{"GRÜN", 1}, {"CAFÉ", 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Index(c.text, false, true, stop.get()), c.words);
  }
}

TEST_F(WordsTest, IndexWordsAppendToTheList) {
  Alphabet alpha;
  TStringList out;
  out.AddObject("KEPT", 9);
  backup::StringToWords_new2("один два", nullptr, nullptr, &out, alpha.tab, false, true);
  EXPECT_EQ(ListWords(out), (Words{{"KEPT", 9}, {"ОДИН", 1}, {"ДВА", 2}}));
}

TEST_F(WordsTest, InvalidUtf8WordsFollowTheCheckSwitch) {
  // C3 followed by a letter starts no valid sequence.
  const std::string bad = "\xC3xyz";
  const std::string text = "abc " + bad + " def";
  EXPECT_EQ(Index(text, false, true), (Words{{"ABC", 1}, {"DEF", 3}}));
  std::string upper = bad;
  backup::Translate(upper, nullptr);
  EXPECT_EQ(Index(text, false, false), (Words{{"ABC", 1}, {upper, 2}, {"DEF", 3}}));
}

TEST_F(WordsTest, IndexWordsLoseTheirEndingsWhenAsked) {
  EXPECT_EQ(Index("Книгами читателей дома", true), (Words{{"КНИГ", 1}, {"ЧИТАТЕЛ", 2}, {"ДОМА", 3}}));
  EXPECT_EQ(Index("Книгами", false), (Words{{"КНИГАМИ", 1}}));
  // Latin words have no ending; stripping runs on each piece.
  EXPECT_EQ(Index("tables столами«городами", true), (Words{{"TABLES", 1}, {"СТОЛ", 2}, {"ГОРОД", 3}}));
}

TEST_F(WordsTest, NullAlphabetMarksAsciiLettersAndDigits) {
  EXPECT_EQ(Index("a1-b2", false, true, nullptr, nullptr), (Words{{"A1", 1}, {"B2", 2}}));
}

// ---------------------------------------------------------------------------
// Full-text words

TEST_F(WordsTest, FullTextWordsAndPositions) {
  struct Case {
    std::string text;
    Words words;
  };
  const Case cases[] = {
      {"", {}},
      {"один. два! три", {{"ОДИН", 1}, {"ДВА", 3}, {"ТРИ", 5}}},
      {"один... два", {{"ОДИН", 1}, {"ДВА", 3}}},
      {". . один", {{"ОДИН", 2}}},  // a sentence end before any word counts once
      {"INFOR-\r\nMATION", {{"INFORMATION", 1}}},
      {"INFOR-\n  \t MATION", {{"INFORMATION", 1}}},
      {"INFOR- \r\nMATION", {{"INFOR", 1}, {"MATION", 2}}},
      {"2024 год", {{"2024", 1}, {"ГОД", 2}}},
      {"abc\xF0\x9F\x98\x80 def", {}},  // a 4-byte sequence empties the text
      {"abc \xC3\x28 def", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FullText(c.text), c.words);
  }
}

TEST_F(WordsTest, FullTextStopWordsTakeNoPosition) {
  kavro_01::TKavroSpace space;
  std::unique_ptr<TStringList> stop(StopWords({"И", "НА"}));
  space.stopWords = stop.get();
  EXPECT_EQ(FullText("кот и пёс. на луг", &space), (Words{{"КОТ", 1}, {"ПЁС", 2}, {"ЛУГ", 4}}));
  // A stop word does not reopen the sentence: the second "." counts nothing.
  EXPECT_EQ(FullText("кот. и. пёс", &space), (Words{{"КОТ", 1}, {"ПЁС", 3}}));
  space.stopWords = nullptr;
}

TEST_F(WordsTest, FullTextStopsAfterTheWordLimit) {
  std::string text;
  text.reserve(200200 * 3);
  for (int i = 0; i < backup::kMaxFullTextWords + 5; ++i) text += "ab ";
  const Words words = FullText(text);
  ASSERT_EQ(words.size(), static_cast<size_t>(backup::kMaxFullTextWords));
  EXPECT_EQ(words.back().second, backup::kMaxFullTextWords);
}

// ---------------------------------------------------------------------------
// Combining marks: catalogue records often store an accent as a separate
// mark after its letter. Such a letter makes the same word, and the same
// term, as its precomposed form, in Latin, Cyrillic and Greek.

TEST_F(WordsTest, CombiningMarksContinueTheirWord) {
  struct Case {
    const char* decomposed;
    const char* precomposed;
    const char* term;
  };
  const Case cases[] = {
      {"Ai\xCC\x88" "da", "Aïda", "AÏDA"},
      {"E\xCC\x81lectre", "Électre", "ÉLECTRE"},
      {"и\xCC\x86од", "йод", "ЙОД"},    // и + breve
      {"е\xCC\x88лка", "ёлка", "ЁЛКА"},  // е + diaeresis
      {"О\xCC\x88", "Ӧ", "Ӧ"},            // a Cyrillic letter outside the common range
      {"\xCE\xB1\xCC\x81\xCE\xB3\xCE\xB9\xCE\xBF\xCF\x82", "άγιος", "ΆΓΙΟΣ"},  // α + acute
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.precomposed);
    const std::string text = std::string("x ") + c.decomposed + " y";
    const Words expected{{"X", 1}, {c.term, 2}, {"Y", 3}};
    EXPECT_EQ(Index(text), expected);
    EXPECT_EQ(Index(std::string("x ") + c.precomposed + " y"), expected);
    EXPECT_EQ(FullText(text), expected);
    // Without the UTF-8 check (KavroTextToWords) and with endings stripped.
    EXPECT_EQ(Index(text, true, false), expected);
  }
  // A mark that no letter composes with stays inside its word.
  EXPECT_EQ(Index("q\xCC\x83" "a b"), (Words{{"Q\xCC\x83" "A", 1}, {"B", 2}}));
  EXPECT_EQ(FullText("q\xCC\x83" "a b"), (Words{{"Q\xCC\x83" "A", 1}, {"B", 2}}));
  // A mark with no letter before it is no word.
  EXPECT_EQ(Index("a \xCC\x81 b"), (Words{{"A", 1}, {"B", 2}}));
  EXPECT_EQ(Index("«\xCC\x81" "b»"), (Words{{"B", 1}}));
  EXPECT_EQ(FullText("a \xCC\x81" "b"), (Words{{"A", 1}, {"B", 2}}));
}

TEST_F(WordsTest, Cp1251WordsKeepTheirBytes) {
  // "ЙОД МИР НОС" in CP1251: not UTF-8 (even though М and Н are the lead
  // bytes of combining marks in UTF-8), so nothing is composed or joined.
  const std::string cp1251 = "\xC9\xCE\xC4 \xCC\xC8\xD0 \xCD\xCE\xD1";
  Words expected;
  int position = 0;
  for (std::string word : {"\xC9\xCE\xC4", "\xCC\xC8\xD0", "\xCD\xCE\xD1"}) {
    backup::Translate(word, nullptr);
    expected.emplace_back(word, ++position);
  }
  EXPECT_EQ(Index(cp1251, false, false), expected);
  EXPECT_EQ(Index(cp1251, false, true), Words{});  // the index methods drop them
  std::string same = cp1251;
  backup::ComposeNfc(same);
  EXPECT_EQ(same, cp1251);
}

TEST_F(WordsTest, ComposeNfc) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"Война и мир", "Война и мир"},
      {"Ai\xCC\x88" "da", "Aïda"},
      {"\xE2\x84\xAB", "Å"},  // the angstrom sign has a canonical replacement
      {"a\xCC\xA3\xCC\x82", "ậ"},  // two marks, in either order of their classes
      {"a\xCC\x82\xCC\xA3", "ậ"},
      {"\xC3\x28 bad", "\xC3\x28 bad"},  // invalid UTF-8 is left alone
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    backup::ComposeNfc(text);
    EXPECT_EQ(text, c.out) << c.in;
  }
  EXPECT_TRUE(backup::IsCombiningMark(0x0301));
  EXPECT_TRUE(backup::IsCombiningMark(0x0483));  // a Cyrillic titlo
  EXPECT_FALSE(backup::IsCombiningMark(L'й'));
  EXPECT_FALSE(backup::IsCombiningMark(L'´'));  // the spacing acute is a symbol
}

// ---------------------------------------------------------------------------
// Ending stripping

TEST_F(WordsTest, EndingLengths) {
  struct Case {
    const char* word;
    int ending;
  };
  const Case cases[] = {
      {"", 0}, {"Я", 0}, {"ДОМ", 0}, {"ДОМА", 0}, {"МЫЛСЯ", 2},
      {"КНИГАМИ", 3}, {"СТОЛОМ", 2}, {"КРАСНЫЙ", 2}, {"УЧИТЕЛЬ", 1}, {"ГОРОДСКОМУ", 3},
      {"книгами", 3}, {"столом", 2}, {"красный", 2}, {"учитель", 1}, {"городскому", 3},
      {"АВТОДРОМ", 0}, {"АВТОДРОМУ", 1}, {"АБУЛИЙ", 1}, {"АБУЛИЯ", 1},
      {"ЗАДАНИЙ", 1}, {"ЗАДАНИЕ", 1}, {"ЗДАНИЯМИ", 3},
      {"ЁЛКАМИ", 0}, {"КНИГАMИ", 0}, {"КНИГА1", 0}, {"ЧЕЛОВЕК-ВОЛК", 0},
      {"ВОЗВРАЩАЮЩЕМУСЯ", 5},  // reflexive plus a checked three-letter ending
      {"СОЛОВЬЕМУ", 4},        // four-letter ending
      {"ВЕЛИКИМИ", 3},
      {"ПЕСНЬЮ", 2},           // always-removed two-letter ending
      {"ПЕРЕПЛЕТЫ", 1},
      {"СИСТЕМУ", 1},          // whole-word exception
      {"ЭЛЕКТРОСХЕМУ", 1},     // suffix exception
      {"СИНЕМУ", 1},           // too short for the three-letter step
      {"ЧЕРНЕЮЩЕМУ", 3},
      {"ГЕРОЙ", 0},            // Й kept for an exception word
      {"ЧАЙНЫЙ", 2},
      {"СОЛОВЬЕВ", 0},         // surname: an exception word
      {"ИВАНОВ", 0},           // surnames keep their shape
      {"ПОДОГРЕВ", 0},         // exception word with a suffix hit
      {"КОРОЛЕВ", 2},
      {"ЯМБОХОРЕЮ", 1},        // the last whole-word row long enough to be looked up
      {"ЗАКЛЯТИЙ", 1},         // hits only the last suffix row
      {"СТРАТЕГИЙ", 2},        // no suffix row
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(backup::FLEXMN(W(c.word)), c.ending);
  }
}

TEST_F(WordsTest, EndingNeverExceedsSix) {
  const char* endings[] = {"ЬЕГО", "ЫМИ", "ОГО", "ЬЕВ", "ЬЮ", "ОЙ", "ИЙ", "ОМ", "Я", "Й"};
  const char* stems[] = {"", "ПЕРЕ", "ПЕРЕПИСАНН", "АБВГДЕЖЗИКЛМНОП"};
  for (const char* stem : stems)
    for (const char* ending : endings)
      for (const char* reflexive : {"", "СЯ"}) {
        const std::wstring word = W(std::string(stem) + ending + reflexive);
        const int n = backup::FLEXMN(word);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, 6);
        EXPECT_LE(static_cast<size_t>(n), word.size());
      }
}

// Both exception tables are looked up by binary search: they must stay
// sorted by code, free of duplicates and in their letter range.
void CheckTable(const wchar_t* const* table, int count, size_t minLen, size_t maxLen) {
  for (int i = 0; i < count; ++i) {
    const std::wstring row(table[i]);
    SCOPED_TRACE(U8(row));
    EXPECT_GE(row.size(), minLen);
    EXPECT_LE(row.size(), maxLen);
    for (wchar_t c : row) EXPECT_TRUE(c >= L'А' && c <= L'Я');
    if (i > 0) {
      EXPECT_LT(std::wcscmp(table[i - 1], table[i]), 0);
    }
  }
}

std::vector<std::string> Rows(const wchar_t* const* table, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(U8(table[i]));
  return out;
}

int CountEnding(const wchar_t* const* table, int count, const std::wstring& ending) {
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const std::wstring row(table[i]);
    n += row.size() >= ending.size() && row.compare(row.size() - ending.size(), ending.size(), ending) == 0;
  }
  return n;
}

TEST_F(WordsTest, WholeWordTable) {
  using flexwin::Diag_Wrd;
  constexpr int n = flexwin::kDiagWrdCount;
  static_assert(n == 1986, "size of the whole-word table");
  CheckTable(Diag_Wrd, n, 3, 17);
  EXPECT_EQ(Rows(Diag_Wrd, 0, 7),
            (std::vector<std::string>{"АБУЛИЙ", "АБШТРИХ", "АВАРИЙ", "АВИАЛИНИЙ", "АВТАРКИЙ", "АВТОДРОМ", "АВТОДРОМУ"}));
  EXPECT_EQ(Rows(Diag_Wrd, n - 6, n),
            (std::vector<std::string>{"ЯМБОХОРЕЮ", "ЯРЕМ", "ЯРЕМУ", "ЯЧЕЕ", "ЯЧЕЙ", "ЯЧЕЮ"}));
  EXPECT_EQ(CountEnding(Diag_Wrd, n, L"ИЙ"), 438);
  EXPECT_EQ(CountEnding(Diag_Wrd, n, L"МУ"), 170);
  EXPECT_EQ(CountEnding(Diag_Wrd, n, L"ЕЙ"), 150);
  EXPECT_EQ(CountEnding(Diag_Wrd, n, L"ЕЮ"), 150);
  EXPECT_EQ(CountEnding(Diag_Wrd, n, L"ОМ"), 147);
  // The case forms of nouns in -ОЙ, -ЕМ and -ОВ: about 100 rows each.
  for (const wchar_t* ending : {L"ОЕ", L"ЕМ", L"ОЙ", L"ОВ", L"ОЮ"}) {
    EXPECT_NEAR(CountEnding(Diag_Wrd, n, ending), 100, 5) << U8(ending);
  }
}

TEST_F(WordsTest, SuffixTable) {
  using flexwin::Diag_Flx;
  constexpr int n = flexwin::kDiagFlxCount;
  static_assert(n == 519, "size of the suffix table");
  CheckTable(Diag_Flx, n, 3, 10);
  EXPECT_EQ(Rows(Diag_Flx, 0, 5), (std::vector<std::string>{"АВАНИЙ", "АГИЙ", "АДАНИЙ", "АДЕНИЙ", "АЛЕЕ"}));
  EXPECT_EQ(Rows(Diag_Flx, n - 4, n), (std::vector<std::string>{"ЯЗАНИЙ", "ЯЗЫЧИЙ", "ЯНИЕ", "ЯТИЙ"}));
  EXPECT_EQ(CountEnding(Diag_Flx, n, L"ИЙ"), 419);
  EXPECT_EQ(CountEnding(Diag_Flx, n, L"ИЕ"), 62);
  EXPECT_EQ(CountEnding(Diag_Flx, n, L"ЕЕ"), 17);
  EXPECT_EQ(CountEnding(Diag_Flx, n, L"ЕМУ"), 13);
  EXPECT_EQ(CountEnding(Diag_Flx, n, L"ЕВ"), 8);
  const std::vector<std::string> telling = {"АНИЕ", "БАТАРЕЕ", "СХЕМУ", "ШЛЕМУ", "ЛЕВ", "ДЕВ"};
  const std::vector<std::string> all = Rows(Diag_Flx, 0, n);
  for (const auto& row : telling) EXPECT_NE(std::find(all.begin(), all.end(), row), all.end()) << row;
}

// ---------------------------------------------------------------------------
// Bad input

TEST_F(WordsTest, NullArgumentsAreIgnored) {
  Alphabet alpha;
  TStringList out;
  backup::StringToWords_new2(nullptr, nullptr, nullptr, &out, alpha.tab, true, true);
  backup::StringToWords_new2("abc", nullptr, nullptr, nullptr, alpha.tab, true, true);
  backup::TextToWords2014(nullptr, "abc", alpha.tab, nullptr);
  EXPECT_EQ(out.GetCount(), 0);
}

TEST_F(WordsTest, AHugeWordIsKeptWhole) {
  std::string word;
  for (int i = 0; i < 300000; ++i) word += "ж";  // 600 000 bytes, no separator
  std::string upper;
  for (int i = 0; i < 300000; ++i) upper += "Ж";
  EXPECT_EQ(Index(word, true), (Words{{upper, 1}}));
  EXPECT_EQ(FullText(word + " конец"), (Words{{upper, 1}, {"КОНЕЦ", 2}}));
  EXPECT_EQ(backup::FLEXMN(W(word)), 0);  // ends in Ж: no ending
}

// Random bytes and random Cyrillic strings: the splitters and the stripper
// must neither crash nor break their output rules.
TEST_F(WordsTest, RandomInputKeepsTheOutputRules) {
  std::mt19937 rng(20240601);
  const std::string pieces[] = {"а", "Я", "ё", "-", " ", ".", "\r\n", "«", "A", "z", "7", "\xC3", "\x80",
                                "\xF0\x9F\x98\x80", "\xFF", "СЯ", "ИЙ", "ОМУ", "\t", "!"};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) text += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
    SCOPED_TRACE(text);
    for (bool deflex : {false, true}) {
      for (bool check : {false, true}) {
        const Words words = Index(text, deflex, check);
        int last = 0;
        for (const auto& w : words) {
          EXPECT_FALSE(w.first.empty());
          EXPECT_GT(w.second, last);
          last = w.second;
          if (check) {
            EXPECT_TRUE(utils::TextUtil::CheckUTF8(w.first.data(), static_cast<int>(w.first.size())));
          }
        }
      }
    }
    const Words full = FullText(text);
    int last = 0;
    for (const auto& w : full) {
      EXPECT_FALSE(w.first.empty());
      EXPECT_GT(w.second, last);
      last = w.second;
    }
  }
  for (int round = 0; round < 20000; ++round) {
    std::wstring word;
    const int n = static_cast<int>(rng() % 20);
    for (int i = 0; i < n; ++i) word += rng() % 16 == 0 ? L'-' : static_cast<wchar_t>(0x0410 + rng() % 32);
    const int ending = backup::FLEXMN(word);
    ASSERT_GE(ending, 0) << U8(word);
    ASSERT_LE(ending, 6) << U8(word);
    ASSERT_LE(static_cast<size_t>(ending), word.size()) << U8(word);
    if (word.size() < 4) {
      ASSERT_EQ(ending, 0);
    }
  }
}

// ---------------------------------------------------------------------------
// Mask comparison

TEST_F(WordsTest, MaskComparison) {
  struct Case {
    const wchar_t* masks;
    const wchar_t* text;
    bool match;
  };
  const Case cases[] = {
      {L"ABC", L"ABC", true},   {L"A*", L"ABC", true},    {L"A?C", L"ABC", true},
      {L"AB", L"ABC", false},   {L"ABCD", L"ABC", false}, {L"A?", L"ABC", true},
      {L"AB?", L"AB", true},    {L"AB??", L"AB", false},  {L"?", L"", true},
      {L"", L"anything", true}, {L"X|ABC", L"ABC", true}, {L"X|", L"ABC", false},
      {L"X||Y", L"ABC", true},  {L"*", L"", true},        {L"abc", L"ABC", false},
      {L"A*Z", L"ABC", true},   {L"?BC|X", L"ZBC", true}, {L"ЖУК", L"ЖУК", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.masks) + " / " + U8(c.text));
    EXPECT_EQ(backup::maskcompare(c.masks, c.text), c.match);
  }
}

}  // namespace
