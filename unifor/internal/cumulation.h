// The cumulation family of 'U' and 'V': holdings statements of serials, such
// as "1,2,3,5", "A1-A5", "1a-3a" or month names, cumulated into ranges ('U')
// or expanded into single issues ('V').
//
// A statement is cut into items (TOARRAY); each item gets a number model
// (MODEL_WRD) and lands in the lists of its kind: single numbers with their
// prefix and suffix, ranges of the kinds "9-9", "9A-9A", "A9-A9" and
// "A9A-A9A", month-name ranges, and other items kept as written. The lists
// of one kind are parallel: entry i of each belongs to the same item.
// KUMUL or DEKUMUL rewrite the lists, never deleting an entry: a removed
// single or range has its start set to maxNumber, a single taken into a run
// markNumber, and MIX writes what is left as the result text.
//
// Numbers read from items are below markNumber: an item holding a number of
// markNumber or more is an other item, kept as written, so that the marks
// never meet a real number.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fmt_64::unifor {

// EQW: two texts match when they are equal, or equal once upper-cased,
// trimmed of blanks, every pair of adjacent blanks removed and compared
// without regard to case. Keys number the classes of matching texts, so a
// match is one comparison of two ints.
class MatchKeys {
 public:
  int Of(std::string_view text);

 private:
  std::unordered_map<std::string, int> ids_;
};

// The normal form EQW compares (two texts match exactly when their normal
// forms are equal).
std::string MatchForm(std::string_view text);
// 0 when the texts match, 1 otherwise.
int EQW(std::string_view a, std::string_view b);

// A text of the lists with its match key.
struct Word {
  std::string text;
  int key = 0;
};

struct CumulationCtx {
  const int maxNumber = 9999999;   // removed
  const int markNumber = 9999998;  // taken into the run being cumulated; also "converted" for months
  // The month names, one per line, UTF-8; null without a month list.
  const std::vector<std::string>* months = nullptr;
  MatchKeys keys;

  Word MakeWord(std::string text) {
    Word w;
    w.key = keys.Of(text);
    w.text = std::move(text);
    return w;
  }

  // "9-9" ranges (also those read as "A9-9" and "9-9A").
  std::vector<Word> range99Prefixes, range99Suffixes;
  std::vector<int> range99From, range99To;
  // "A9-A9": label, tail, start and end prefixes.
  std::vector<Word> rangeA9Labels, rangeA9Tails, rangeA9FromPrefixes, rangeA9ToPrefixes;
  std::vector<int> rangeA9From, rangeA9To;
  // "9A-9A": label, tail, start and end suffixes.
  std::vector<Word> range9ALabels, range9ATails, range9AFromSuffixes, range9AToSuffixes;
  std::vector<int> range9AFrom, range9ATo;
  // "A9A-A9A".
  std::vector<Word> rangeA9ALabels, rangeA9ATails, rangeA9AFromPrefixes, rangeA9AToPrefixes,
      rangeA9AFromSuffixes, rangeA9AToSuffixes;
  std::vector<int> rangeA9AFrom, rangeA9ATo;
  // Single items.
  std::vector<Word> singlePrefixes, singleSuffixes;
  std::vector<int> singleNumbers;
  // Items no other kind takes, as written; a converted one (taken over by
  // the month list) is not printed.
  std::vector<std::string> otherItems;
  std::vector<bool> otherConverted;
  // Month-name ranges as written ("A-A" with a month list); a converted pair
  // is not printed as written.
  std::vector<std::string> monthRangeFrom, monthRangeTo;
  std::vector<bool> monthRangeConverted;
  // Positions in `months` of month ranges and single months; markNumber
  // (converted) and maxNumber (absorbed) mark those not to print.
  std::vector<int> monthFromIndexes, monthToIndexes, monthIndexes;
  // The numbers of the group of singles being cumulated.
  std::vector<int> groupNumbers;
  // Set when an expansion stopped at the limit of a list.
  bool cut = false;

  bool Removed(int number) const { return number == maxNumber; }
};

// Cumulates (mode 1) or expands (any other mode) the items of both texts.
// `cut`, when given, tells whether an expansion stopped at its limit.
std::string CUMMULATION(const std::vector<std::string>* months, std::string_view text, std::string_view text2,
                        int mode, bool* cut = nullptr);

// ---- parsing (cumulation_items.cpp) ----
void TOARRAY(CumulationCtx& ctx, std::string_view text);
std::string MODEL_WRD(std::string_view item);
void TrimAt(std::string& text, size_t& pos);
void TrimDoubleSpaceStart(std::string& text);
// Trims leading and trailing blanks (only " ").
std::string TrimBlanks(std::string_view text);

// ---- the steps (cumulation_steps.cpp) ----
void KUMUL(CumulationCtx& ctx);
void DEKUMUL(CumulationCtx& ctx);
std::string MIX(CumulationCtx& ctx);
// Whether the word names month `line` (an abbreviation, in any case).
bool MatchesMonth(const CumulationCtx& ctx, std::string_view word, size_t line);

}  // namespace fmt_64::unifor
