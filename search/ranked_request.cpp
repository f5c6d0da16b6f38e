/*
 * Turns a request text into the distinct, upper-cased NFC words that ranked search looks up,
 * dropping stop words and keeping a word between two marks in quotes.
 */
#include "ranked_request.h"

#include "TextUtil.h"
#include "TextHelpers.h"
#include "Lists.h"
#include "space.h"
#include "word_chars.h"

namespace RangSearch {

namespace {

bool IsMark(wchar_t c) { return c == L'"' || c == L'|'; }

}  // namespace

void TextToWords_Range(const kavro_01::TKavroSpace* space, const std::string& text, const unsigned char* alphaTab,
                       bool /*unused*/, kavro_01::TStringList* words) {
  if (words == nullptr) return;
  words->Clear();
  std::wstring chars;
  utils::TextUtil::ReadAllText(text.data(), static_cast<int>(text.size()), chars);
  int counter = 1;
  auto wordStep = [&](const std::wstring& word) {
    if (word.empty()) return;
    std::string utf8;
    utils::TextUtil::ConvertToUTF8(word, utf8);
    if (!utils::TextUtil::CheckUTF8(utf8.data(), static_cast<int>(utf8.size()))) return;
    backup::ComposeNfc(utf8);
    backup::Utf8UpperCase(utf8);
    if (utf8.empty()) return;
    int pos = 0;
    if (space != nullptr && space->stopWords != nullptr && space->stopWords->Find(utf8.c_str(), pos)) return;
    // The object holds the byte length and the word's number. A repeated word is not added again
    // but still uses up a number, while a stop word uses none: "A B A C" gives A 1, B 2, C 4.
    if (words->IndexOf(utf8.c_str()) < 0) words->AddObject(utf8.c_str(), static_cast<int>(utf8.size()), counter);
    ++counter;
  };
  std::wstring word;
  for (size_t i = 0; i < chars.size(); ++i) {
    const wchar_t c = chars[i];
    // A combining mark can continue a word but not start one.
    bool isWord = backup::IsWordLetter(c) || backup::IsWordDigit(c) || (!word.empty() && backup::IsCombiningMark(c));
    // The table can only add word characters. It is indexed by the CP1251 code minus 1, so code 0
    // must be excluded first.
    if (!isWord && alphaTab != nullptr) {
      const unsigned char b = static_cast<unsigned char>(utils::TextUtil::WideCharToCP1251(c));
      isWord = b != 0 && alphaTab[b - 1] == 1;
    }
    if (isWord) {
      word += c;
      continue;
    }
    // A single word between two marks is kept in double quotes (searched
    // exactly); two marks in a row give a word of two quotes.
    if (IsMark(c) && i >= word.size() + 1 && IsMark(chars[i - word.size() - 1])) word = L"\"" + word + L"\"";
    wordStep(word);
    word.clear();
  }
  // A word that runs to the end of the text has no separator after it to trigger the step.
  wordStep(word);
}

}  // namespace RangSearch
