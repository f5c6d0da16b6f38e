// Relevance-ranked and near-text search: word weights, scoring of records by
// the positions of the request words, the retrieval of word subsets, the
// drivers over ordinary and plus databases (through their full-text
// companions), page lists, the format scan, and near texts.
#pragma once

#include <cstdint>
#include <string>

namespace kavro_01 {
struct TKavroSpace;
class TStringList;
class TIntList;
}  // namespace kavro_01
namespace app {
struct KavroAppContext;
}

namespace RangSearch {

using kavro_01::TIntList;
using kavro_01::TKavroSpace;
using kavro_01::TStringList;

// The distance limit of ranked search: greater values count as this.
constexpr int kMaxWordsDistance = 10;
// Ranking is skipped above this many (record, word) combinations.
constexpr int64_t kMaxRankCombinations = 100000;
// Requests of this many found words and more take the counting road.
constexpr int kCountingWords = 8;

// True for a name of a weighting word list that may become part of a file
// name: 1 to 32 characters of [0-9A-Za-z_-]. Other names are never read.
bool IsSafeListName(const std::string& name);
// True when every item of the list (null: none) is a safe name.
bool AllSafeListNames(const TStringList* names);

// Weights of request words (item integers of both lists, index by index):
// next MFN / document count, times 1000 for a word of a weighting list
// ("0" always, plus the lists named in `contexts`). Only with the context's
// search cache on and [MAIN] FULL_TEXT_WEIGHT_WORDS "1"; terms the cache does
// not know keep their integers. Weights are formed in 64 bits and clamped
// to the int range.
void WeightWords(TKavroSpace* space, TStringList* weights, TStringList* terms, const TStringList* contexts);

// Word of a ranked request to its search form: the upper-cased word with "@"
// (morphology), or its stem with "$". `upper` receives the upper-cased word.
void FlexJ(std::string& word, std::string& upper, bool morphology);

// Grammatical forms of `term` (morphology prefix + word + "@") from the
// context's morphology database, each with the prefix, into `forms`. False
// when the term is not known there or gives fewer than two forms.
bool InitMorphList(app::KavroAppContext* ctx, const std::string& term, TStringList* forms);

// Format verdict: "1" alone; with `all` every character "1", else any.
bool IsSequenceTrue(const char* text, bool all);
// Binary search by item integer in a list sorted ascending by it.
bool StringListObjectsListFind(const TStringList* list, int value, int& index);

// Ranked search in one database (pre-filter words, Boolean filter, format
// filter). `contexts` and `requests` may be null.
void KavroRangeSearchContext_In(TKavroSpace* space, const std::string& request, const std::string& requestIn,
                                const std::string& requestSearch, const std::string& requestScan, bool morphology,
                                const std::string& prefix, int maxWordsDistance, const TStringList* contexts,
                                int maxCountResult, TStringList* requests, TIntList* result);
// Ranked search of a request text over the records in `result` (empty: all).
void KavroRangeSearchContext(TKavroSpace* space, const std::string& request, bool morphology,
                             const std::string& prefix, int maxWordsDistance, const TStringList* contexts,
                             int limit, TStringList* requests, TIntList* result);
// The same for request words as TextToWords_Range gives them; `words` ends
// holding the found terms.
void KavroRangeSearchContext(TKavroSpace* space, TStringList* words, bool morphology, const std::string& prefix,
                             int maxWordsDistance, const TStringList* contexts, int limit, TStringList* requests,
                             TIntList* result);

// Ranked search of a plus database through its full-text companion: catalogue
// MFNs in `result` and, when `pages` is given, one item per record (pages
// joined by 0x1F, MFN as the integer). Mode 15 puts records found by their
// catalogue words alone first. Other spaces leave both outputs untouched.
void KavroRangeSearch14New(TKavroSpace* space, const std::string& request, const std::string& requestSearch,
                           const std::string& requestScan, bool morphology, const std::string& prefix,
                           const std::string& ftPrefix, int maxWordsDistance, TIntList* result, TStringList* pages);
void KavroRangeSearch15New(TKavroSpace* space, const std::string& request, const std::string& requestSearch,
                           const std::string& requestScan, bool morphology, const std::string& prefix,
                           const std::string& ftPrefix, int maxWordsDistance, TIntList* result, TStringList* pages);

// Records whose texts share the most words of the weighting lists with
// record `mfn`, most shared first. 0, or -1 when the lists hold no word.
int KavroSearchNearTextsContext(TKavroSpace* space, int mfn, const std::string& prefix, const TStringList* contexts,
                                int maxCountResult, int maxRelevationToContext, int maxRelevationToText,
                                TIntList* mfns);

// Set searches run by the ranked search in this process (for tests).
int64_t SetSearchesRun();

}  // namespace RangSearch

// out := MFNs in both lists / in the first only, ascending; out may be first.
void CrossIntLists(const kavro_01::TIntList* first, const kavro_01::TIntList* second, kavro_01::TIntList* out);
void NotIntLists(const kavro_01::TIntList* first, const kavro_01::TIntList* second, kavro_01::TIntList* out);

// Orders the candidates by the closeness of the words' positions in each
// record (weights from the word list's item integers) and drops those that
// score nothing; with `chain` and distance >= 0 also those whose words stand
// too far apart. Unchanged above kMaxRankCombinations.
void SortByWordsPosition(kavro_01::TKavroSpace* space, kavro_01::TIntList* candidates, const kavro_01::TStringList* words, int distance,
                         bool chain, bool morphology);

// One AND search of the words (ranked for mode < 2); hits already in
// `result` or outside a non-empty `filter` are left out. The hits added
// before ranking dropped any.
int SingleSearch_Range(kavro_01::TKavroSpace* space, int mode, int distance, kavro_01::TStringList* words, kavro_01::TStringList* weights,
                       const kavro_01::TStringList* contexts, const kavro_01::TIntList* filter, kavro_01::TIntList* result, bool morphology);
// Next k-subset of 1..n in lexicographic order; true when `subset` was last.
bool NextRetrieval(int n, int k, int* subset);
// Item texts after the first occurrence of `prefix`, joined by "+".
std::string GetSingleRequest(const std::string& prefix, const kavro_01::TStringList* list);

// Page lists: the best-ranked record of each tag (page-pair switch on), and
// companion records mapped to catalogue records.
void AppendPages(app::KavroAppContext* ctx, kavro_01::TIntList* list);
void AppendPages14(app::KavroAppContext* ctx, kavro_01::TIntList* list, kavro_01::TStringList* pages);
void AppendPages14NoSort(app::KavroAppContext* ctx, kavro_01::TIntList* list);

// Keeps the records for which the format prints "1" (at most `maxCount`
// when above 0). The caller's shelf-0 record, prepared format and output
// buffer are left as they were. The format runs through the context's
// formatter services (fmt_64::InstallFormatServices); without them no
// record is kept.
void SearchScan(kavro_01::TKavroSpace* space, const std::string& format, kavro_01::TIntList* list, int maxCount);
