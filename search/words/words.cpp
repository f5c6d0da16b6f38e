// Word splitting, ending stripping and mask comparison.
#include "words.h"

#include <algorithm>
#include <climits>
#include <new>
#include <string_view>

#include "StringUtils.h"
#include "TextUtil.h"
#include "TextHelpers.h"
#include "Utf8.h"
#include "ending_exceptions.h"
#include "Lists.h"
#include "space.h"
#include "word_chars.h"

using kavro_01::TStringList;

namespace backup {

namespace {

// Word buffers start at this size and grow in steps of it.
constexpr size_t kWordStep = 1000;
// Output lists of fewer words grow by their own step.
constexpr int kWordsBeforeDoubling = 4000;

bool MarkedInAlphabet(const unsigned char* alphaTab, unsigned c) {
  if (c == 0 || c >= 128) return false;
  if (alphaTab == nullptr)
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return alphaTab[c - 1] == 1;
}

bool IsStopWord(const TStringList* stopWords, const std::string& word) {
  if (stopWords == nullptr || stopWords->GetCount() == 0) return false;
  int pos = 0;
  return stopWords->Find(word.c_str(), pos);
}

void Reserve(std::string& s, size_t needed) {
  if (s.capacity() < needed) s.reserve((needed / kWordStep + 1) * kWordStep);
}

}  // namespace

void CutTerm(std::string& term) { concatUtf8(term, kMaxTermBytes); }

// ---------------------------------------------------------------------------
// StringToWords_new2

namespace {

struct IndexSplitter {
  const unsigned char* ucTab;
  const TStringList* stopWords;
  TStringList* words;
  const unsigned char* alphaTab;
  bool deflex;
  bool checkUtf8;
  int position = 1;

  bool IsWordChar(wchar_t c) const {
    return (c > 0 && c < 128 && MarkedInAlphabet(alphaTab, static_cast<unsigned>(c))) || IsWordLetter(c);
  }

  void EmitPiece(const std::wstring& piece) {
    std::wstring stem = piece;
    if (deflex && stem.size() > 4) stem.resize(stem.size() - static_cast<size_t>(FLEXMN(stem)));
    std::string utf8;
    utils::TextUtil::ConvertToUTF8(stem, utf8);
    EmitBytes(utf8);
  }

  void EmitBytes(const std::string& word) {
    if (!word.empty() && !IsStopWord(stopWords, word)) {
      // A long text makes many words: the list doubles its room rather
      // than be copied again every thousand words.
      const int n = words->GetCount();
      if (n == words->GetCapacity() && n >= kWordsBeforeDoubling && n <= INT_MAX / 2)
        words->SetCapacity(2 * n);
      words->AddObject(word.c_str(), position);
    }
    ++position;
  }

  // True when every character of the word is ASCII or a two-byte sequence
  // and the word makes one piece (as Word's decoding loop would find);
  // false also when anything else comes, for the full treatment.
  bool OnePieceOfShortChars(const std::string& word) const {
    const std::string_view text(word);
    bool inPiece = false;
    for (size_t i = 0; i < text.size();) {
      char32_t cp = 0;
      const size_t used = utils::utf8::Decode(text.substr(i), cp);
      if (used == 0 || used > 2 || cp == 0) return false;
      i += used;
      const auto c = static_cast<wchar_t>(cp);
      inPiece = IsWordChar(c) || (inPiece && IsCombiningMark(c));
      if (!inPiece) return false;
    }
    return true;
  }

  void Word(std::string& word) {
    if (word.empty()) return;
    if (checkUtf8 && !utils::TextUtil::CheckUTF8(word.data(), static_cast<int>(word.size()))) {
      ++position;
      return;
    }
    ComposeNfc(word);
    Translate(word, ucTab);
    // Most words are one piece of ASCII and two-byte letters (Latin,
    // Cyrillic): those are told without decoding the word into a buffer.
    if (!deflex && OnePieceOfShortChars(word)) {
      EmitBytes(word);
      return;
    }
    std::wstring chars;
    utils::TextUtil::ReadUTF8(word.data(), static_cast<int>(word.size()), true, chars);

    // A combining mark that no precomposed letter took in continues the
    // piece it follows; one with nothing before it splits like a symbol.
    bool split = false;
    bool inPiece = false;
    for (size_t i = 0; i < chars.size() && !split; ++i) {
      inPiece = IsWordChar(chars[i]) || (inPiece && IsCombiningMark(chars[i]));
      split = !inPiece;
    }
    if (!split) {
      // One piece. Its bytes are kept as they are unless an ending goes, so
      // an undecodable word (possible without the UTF-8 check) survives.
      if (deflex && chars.size() > 4 && FLEXMN(chars) > 0)
        EmitPiece(chars);
      else
        EmitBytes(word);
      return;
    }
    std::wstring piece;
    for (wchar_t c : chars) {
      if (IsWordChar(c) || (!piece.empty() && IsCombiningMark(c))) {
        piece.push_back(c);
      } else if (!piece.empty()) {
        EmitPiece(piece);
        piece.clear();
      }
    }
    if (!piece.empty()) EmitPiece(piece);
  }
};

}  // namespace

void StringToWords_new2(const char* text, const unsigned char* ucTab, const TStringList* stopWords,
                        TStringList* words, const unsigned char* alphaTab, bool deflex, bool checkUtf8) {
  if (text == nullptr || words == nullptr) return;
  IndexSplitter splitter{ucTab, stopWords, words, alphaTab, deflex, checkUtf8};
  std::string word;
  // Out of memory: the words appended so far stay, the pending word is lost.
  try {
    word.reserve(kWordStep);
    // Word by word: a word is a run of bytes that are not ASCII separators,
    // taken whole (an empty one, between two separators, counts nothing).
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (;;) {
      const unsigned char* start = p;
      while (*p != 0 && !(*p < 128 && !MarkedInAlphabet(alphaTab, *p))) ++p;
      Reserve(word, static_cast<size_t>(p - start));
      word.assign(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
      splitter.Word(word);
      if (*p == 0) break;
      ++p;  // the separator
    }
  } catch (const std::bad_alloc&) {
  }
}

// ---------------------------------------------------------------------------
// TextToWords2014

void TextToWords2014(const kavro_01::TKavroSpace* space, const std::string& text, const unsigned char* alphaTab,
                     TStringList* words) {
  if (words == nullptr) return;
  words->Clear();
  const TStringList* stopWords = space != nullptr ? space->stopWords : nullptr;
  const void* ucTab = space != nullptr ? space->ucTab : nullptr;
  try {
    std::wstring chars;
    utils::TextUtil::ReadUTF8(text.data(), static_cast<int>(text.size()), true, chars);

    int position = 1;
    bool sentence = false;
    std::string word;
    word.reserve(kWordStep);
    auto flush = [&] {
      if (word.empty() || !utils::TextUtil::CheckUTF8(word.data(), static_cast<int>(word.size()))) return;
      ComposeNfc(word);
      Translate(word, ucTab);
      if (IsStopWord(stopWords, word)) return;
      words->AddObject(word.c_str(), position);
      sentence = false;
      ++position;
    };
    auto isWordChar = [&](wchar_t c) {
      return (c > 0 && c < 128 && MarkedInAlphabet(alphaTab, static_cast<unsigned>(c))) || IsWordLetter(c) ||
             IsWordDigit(c);
    };

    const size_t n = chars.size();
    for (size_t i = 0; i < n; ++i) {
      wchar_t c = chars[i];
      if (c == L'-' && i + 1 < n && (chars[i + 1] == L'\r' || chars[i + 1] == L'\n')) {
        // A word hyphenated at a line end: skip to its continuation.
        i += 2;
        while (i < n && !IsWordLetter(chars[i]) && !IsWordDigit(chars[i])) ++i;
        if (i == n) break;
        c = chars[i];
      }
      // A combining mark continues the word it follows.
      if (isWordChar(c) || (!word.empty() && IsCombiningMark(c))) {
        char utf8[4];
        const int len = utils::TextUtil::ConvertCharToUTF8(c, utf8);
        Reserve(word, word.size() + static_cast<size_t>(len));
        word.append(utf8, static_cast<size_t>(len));
      } else {
        flush();
        if ((c == L'.' || c == L'!' || c == L'?') && !sentence) {
          ++position;
          sentence = true;
        }
        word.clear();
      }
      if (words->GetCount() >= kMaxFullTextWords) {
        flush();
        return;
      }
    }
    flush();
  } catch (const std::bad_alloc&) {
  }
}

// ---------------------------------------------------------------------------
// FLEXMN

namespace {

// Each list holds endings of one length, every ending preceded by "~".
constexpr std::wstring_view kFour = L"~ЬЕГО~ЬЯМИ~ЬЕМУ~ЬИМИ";
constexpr std::wstring_view kThreeAlways = L"~ЫМИ~УМЯ~ЬМЯ~ЬЕЙ~ЬЯХ~ЬЯМ~ЬИМ";
constexpr std::wstring_view kThreeChecked = L"~ОГО~АМИ~ЕГО~ЯМИ~ИМИ~ОМУ~ЕМЯ~ЕМУ~ЕМИ";
constexpr std::wstring_view kThreeSoft = L"~ЬЕВ~ЬЕМ~ЬИХ";
constexpr std::wstring_view kTwoAlways = L"~ЬЮ~ЬЕ~ЬЯ~ЬИ~ЮЮ";
constexpr std::wstring_view kTwoAdjective = L"~ИЕ~ОЙ~ЫЕ~ИЙ~АЯ~ЕЙ~ОЕ~ЫЙ~ЕЕ~УЮ~ЯЯ~ОЮ~ЕЮ";
constexpr std::wstring_view kTwoAdjectiveSuffix = L"~ИЕ~ИЙ~ЕЕ";
constexpr std::wstring_view kTwoNominal = L"~ЫХ~ОВ~ОМ~ИХ~ЕМ~АХ~ЫМ~ЯХ~ИМ~АМ~ЯМ~УХ~ЕВ~ЕХ~УМ";
constexpr std::wstring_view kOne = L"~И~Я~Е~А~Й~О~Ы~Ь~Ю~У";

bool InList(std::wstring_view list, std::wstring_view ending) {
  for (size_t at = list.find(ending); at != std::wstring_view::npos; at = list.find(ending, at + 1))
    if (at > 0 && list[at - 1] == L'~') return true;
  return false;
}

bool InTable(const wchar_t* const* table, int count, std::wstring_view key) {
  const auto end = table + count;
  const auto it = std::lower_bound(table, end, key, [](const wchar_t* row, std::wstring_view k) {
    return std::wstring_view(row) < k;
  });
  return it != end && std::wstring_view(*it) == key;
}

// The stem is a whole-word exception.
bool WholeWord(std::wstring_view stem) { return InTable(flexwin::Diag_Wrd, flexwin::kDiagWrdCount, stem); }

// One of the stem's final 10 down to 3 letters is a suffix exception. A stem
// longer than 30 letters is judged by its final letters in the same way.
bool SuffixHit(std::wstring_view stem) {
  for (size_t k = 10; k >= 3; --k) {
    if (k > stem.size()) continue;
    if (InTable(flexwin::Diag_Flx, flexwin::kDiagFlxCount, stem.substr(stem.size() - k))) return true;
  }
  return false;
}

}  // namespace

int FLEXMN(const std::wstring& word) {
  if (word.size() < 4) return 0;
  std::wstring w = word;
  utils::StringUtils::ToUpper(w);
  for (wchar_t c : w)
    if (!((c >= L'А' && c <= L'Я') || c == L'-')) return 0;

  const std::wstring_view all(w);
  int r = 0;
  std::wstring_view s = all;
  if (all.substr(all.size() - 2) == L"СЯ") {
    r = 2;
    s = all.substr(0, all.size() - 2);
  }
  const size_t m = s.size();
  auto last = [&](size_t k) { return s.substr(m - k); };

  if (m > 7) {
    const auto e = last(4);
    if (InList(kFour, e)) return (e == L"ЬЕМУ" && WholeWord(s)) ? r + 1 : r + 4;
  }
  if (m >= 7) {
    const auto e = last(3);
    if (InList(kThreeAlways, e)) return r + 3;
    if (InList(kThreeChecked, e)) {
      if (WholeWord(s)) return r + 1;
      if (e != L"ЕМУ") return r + 3;
      return SuffixHit(s) ? r + 1 : r + 3;
    }
    if (InList(kThreeSoft, e)) return WholeWord(s) ? r : r + 3;
  }
  if (m >= 6) {
    const auto e = last(2);
    if (InList(kTwoAlways, e)) return r + 2;
    if (InList(kTwoAdjective, e)) {
      if (WholeWord(s)) return r + 1;
      if (!InList(kTwoAdjectiveSuffix, e)) return r + 2;
      return SuffixHit(s) ? r + 1 : r + 2;
    }
    if (InList(kTwoNominal, e)) {
      if (!WholeWord(s)) return r + 2;
      if (e != L"ЕВ") return r;
      return SuffixHit(s) ? r : r + 2;
    }
  }
  if (m >= 5) {
    const auto e = last(1);
    if (!InList(kOne, e)) return r;
    if (e != L"Й") return r + 1;
    return WholeWord(s) ? r : r + 1;
  }
  return r;
}

// ---------------------------------------------------------------------------
// maskcompare

namespace {

bool MaskMatches(std::wstring_view mask, std::wstring_view text) {
  const size_t a = mask.size();
  const size_t n = text.size();
  if (a == 0 || mask[0] == L'*') return true;
  for (size_t i = 0; i < a; ++i) {
    const wchar_t m = mask[i];
    if (m == L'*') return true;
    if (i > n) return false;
    if (m != L'?') {
      if (i >= n || text[i] != m) return false;
      if (i == a - 1 && n > a) return false;
    }
  }
  return true;
}

}  // namespace

bool maskcompare(const std::wstring& masks, const std::wstring& text) {
  const std::wstring_view list(masks);
  size_t start = 0;
  for (;;) {
    const size_t bar = list.find(L'|', start);
    const std::wstring_view mask = list.substr(start, bar == std::wstring_view::npos ? bar : bar - start);
    if (MaskMatches(mask, text)) return true;
    if (bar == std::wstring_view::npos || bar + 1 == list.size()) return false;
    start = bar + 1;
  }
}

}  // namespace backup
