// Drivers of ranked search (ordinary databases, plus databases through their
// full-text companions) and the near-texts search.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Bitarr.h"
#include "ExtList.h"
#include "TextUtil.h"
#include "app_context.h"
#include "TextHelpers.h"
#include "Lists.h"
#include "record_read.h"
#include "result_codes.h"
#include "space.h"
#include "ranked_internal.h"
#include "ranked_request.h"
#include "ranked_search.h"
#include "boolean_search.h"
#include "operand_postings.h"

using kavro_01::TIntList;
using kavro_01::TKavroSpace;
using kavro_01::TStringList;

namespace {

// The catalogue's own words are searched under this prefix in mode 15.
constexpr const char kCatalogueWordPrefix[] = "K=";
// Near texts ignore dictionary words of this many characters or fewer.
constexpr size_t kNearShortWord = 3;

// Puts the context back to the state a plus search starts from. The lists and switches belong to
// the context and outlive a call, so pairs left by an earlier search would otherwise mix with
// those of the next one.
void ClearPageState(app::KavroAppContext* ctx) {
  if (ctx->pageList1) ctx->pageList1->Clear();
  if (ctx->pageList2) ctx->pageList2->Clear();
  if (ctx->pageList3) ctx->pageList3->Clear();
  if (ctx->mfnFilter) ctx->mfnFilter->Clear();
  ctx->appendPages = false;
  ctx->collectPages = false;
  ctx->filterByMfn = false;
}

// Runs up to three stages over `result`, each starting from what the one before left there: the
// Boolean expression, the ranked request, the format scan. On entry an empty `result` means "no
// restriction", not "nothing matched", so a caller whose own filter found nothing must not call
// this at all.
void StructSearch(TKavroSpace* space, const std::string& request, const std::string& requestSearch,
                  const std::string& requestScan, bool morphology, const std::string& prefix, int maxWordsDistance,
                  const TStringList* contexts, int maxCountResult, TStringList* requests, TIntList* result) {
  if (!requestSearch.empty()) {
    std::string expression = requestSearch;
    backup::Translate(expression, nullptr);
    TIntList hits;
    Search18::FreeKavroSearchNew(space, expression, &hits);
    if (hits.GetCount() == 0) {
      result->Clear();
      return;
    }
    if (result->GetCount() == 0) {
      result->Assign(&hits);
    } else {
      // `result` can be both input and output here because CrossIntLists copies both lists into
      // bit lists before it clears the output.
      CrossIntLists(result, &hits, result);
      if (result->GetCount() == 0) return;
    }
  }
  // When a scan follows, the ranked list must not be cut early, since the scan may reject its
  // first records. With maxCountResult 10 and a scan format, ranking gets the database's MFN bound
  // as its limit, and SearchScan stops once 10 records have passed.
  const int limit = requestScan.empty() ? maxCountResult : kavro_32::Kavromaxmfn(space);
  RangSearch::KavroRangeSearchContext(space, request, morphology, prefix, maxWordsDistance, contexts, limit, requests,
                                      result);
  SearchScan(space, requestScan, result, maxCountResult);
}

// A limit no smaller than either database's MFN bound: a bitwise OR of two non-negative numbers is
// never below the larger one, for example 5 | 3 = 7 and 8 | 3 = 11. The clamp to 0 keeps a
// negative return from turning the whole value negative.
int NoLimit(TKavroSpace* a, TKavroSpace* b) {
  return std::max(kavro_32::Kavromaxmfn(a), 0) | std::max(kavro_32::Kavromaxmfn(b), 0);
}

// Searches the full-text companion database and translates its hits into catalogue records through
// the page lists of the context. The Boolean expression runs on the catalogue first. With
// `catalogueFirst`, records found only by the catalogue's own words are put ahead of the ranked
// ones. `pages` may be null outside client mode, and that choice also decides the order of the
// result.
void PlusSearch(TKavroSpace* space, const std::string& request, const std::string& requestSearch,
                const std::string& requestScan, bool morphology, const std::string& ftPrefix, int maxWordsDistance,
                TIntList* result, TStringList* pages, bool catalogueFirst) {
  if (space == nullptr || space->app == nullptr) return;
  if (space->app->clientMode) {
    // The server runs the whole search when both outputs are given.
    app::KavroAppContext* ctx = space->app;
    if (!ctx->client || ctx->services.clientFullTextPlusSearch == nullptr || result == nullptr || pages == nullptr)
      return;
    result->Clear();
    pages->Clear();
    ctx->services.clientFullTextPlusSearch(ctx->client.get(), space, request, requestSearch, requestScan,
                                           morphology, ftPrefix, maxWordsDistance, result, pages);
    return;
  }
  if (!space->isPlus || space->ftSpace == nullptr || result == nullptr) return;
  TKavroSpace* ft = space->ftSpace;
  app::KavroAppContext* ctx = space->app;
  // Init makes the missing page lists and filter, so it has to come before they are cleared and
  // filled.
  Tmthrd_32::Tmthrd_32_init(ctx);
  ClearPageState(ctx);
  result->Clear();
  if (pages) pages->Clear();

  TIntList hits;
  if (!requestSearch.empty()) {
    Search18::FreeKavroSearchNew(space, requestSearch, &hits);
    if (hits.GetCount() == 0) return;
    // Without a ranked request the Boolean hits are the answer, and `pages` stays empty. The count
    // of 0 given to SearchScan means no cap.
    if (request.empty()) {
      result->Assign(&hits);
      SearchScan(space, requestScan, result, 0);
      return;
    }
  }
  const int limit = NoLimit(space, ft);

  TIntList catalogueHits;
  // This runs before the filter is filled and page collection is switched on. Pairs it might leave
  // in the first two page lists are dropped when the companion search below starts on its words,
  // because appendPages is off.
  if (catalogueFirst && !request.empty()) {
    Tmthrd_32::InitMorphPrefix(space, kCatalogueWordPrefix);
    RangSearch::KavroRangeSearchContext_In(space, request, "", "", "", morphology, kCatalogueWordPrefix, -1, nullptr,
                                           limit, nullptr, &catalogueHits);
  }

  // Filter bits count from 0 and MFNs from 1, so MFN 1 sets bit 0; numbers below 1 have no bit.
  if (ctx->mfnFilter)
    for (int i = 0; i < hits.GetCount(); ++i)
      if (hits.Get(i) >= 1) ctx->mfnFilter->Put(hits.Get(i) - 1, true);
  ctx->collectPages = true;
  Tmthrd_32::InitMorphPrefix(ft, ftPrefix.c_str());
  TIntList companions;
  RangSearch::KavroRangeSearchContext_In(ft, request, "", "", "", morphology, ftPrefix, maxWordsDistance, nullptr,
                                         limit, nullptr, &companions);
  // The page switch serves this search only: left on, it would make the
  // stale page filter skip postings of later ranked searches.
  ctx->collectPages = false;

  std::set<int> foundByCompanion;
  if (pages == nullptr) {
    // Replaces companion MFNs by the catalogue MFNs paired with them, in ascending order and
    // without repeats, so the ranking is not kept on this path.
    AppendPages14NoSort(ctx, &companions);
    // Noted before the scan on purpose of the merge below: a record the scan rejects still counts
    // as found by its companion and is not brought back as a catalogue hit.
    for (int i = 0; i < companions.GetCount(); ++i) foundByCompanion.insert(companions.Get(i));
    SearchScan(space, requestScan, &companions, 0);
    result->Assign(&companions);
  } else {
    // Here the catalogue records stay in order of their first rank, and each entry of `pages`
    // carries the page numbers as text with the MFN as its object.
    AppendPages14(ctx, &companions, pages);
    std::map<int, std::string> pagesOf;
    for (int i = 0; i < pages->GetCount(); ++i) {
      result->Add(pages->GetNumObject(i));
      foundByCompanion.insert(pages->GetNumObject(i));
      pagesOf[pages->GetNumObject(i)] = pages->Get(i) ? pages->Get(i) : "";
    }
    // The scan rewrites `result` as bare MFNs, so the page texts wait in `pagesOf` and are then
    // attached again to the survivors, in their order.
    SearchScan(space, requestScan, result, 0);
    pages->Clear();
    for (int i = 0; i < result->GetCount(); ++i) pages->AddObject(pagesOf[result->Get(i)].c_str(), result->Get(i));
  }

  if (catalogueFirst && !request.empty()) {
    TIntList combined;
    std::vector<int> own;
    // Own catalogue hits go first, ascending, then the ranked list. Catalogue hits 9, 4, 7 with a
    // ranked list 7, 2 give 4, 9, 7, 2. No entry is added to `pages` for 4 and 9, so entries of
    // `pages` are to be matched to `result` by MFN and not by index.
    for (int i = 0; i < catalogueHits.GetCount(); ++i)
      if (foundByCompanion.count(catalogueHits.Get(i)) == 0) own.push_back(catalogueHits.Get(i));
    std::sort(own.begin(), own.end());
    own.erase(std::unique(own.begin(), own.end()), own.end());
    for (int mfn : own) combined.Add(mfn);
    combined.Append(result);
    result->Assign(&combined);
  }
}

}  // namespace

namespace RangSearch {

// Adds a pre-filter in front of StructSearch: the words of `requestIn` are searched as prefixed
// terms, and their records become its starting `result`. Both outputs are emptied first, so an
// early return leaves no old data in them.
void KavroRangeSearchContext_In(TKavroSpace* space, const std::string& request, const std::string& requestIn,
                                const std::string& requestSearch, const std::string& requestScan, bool morphology,
                                const std::string& prefix, int maxWordsDistance, const TStringList* contexts,
                                int maxCountResult, TStringList* requests, TIntList* result) {
  if (result == nullptr) return;
  if (requests) requests->Clear();
  result->Clear();
  if (space == nullptr || space->app == nullptr) return;
  app::KavroAppContext* ctx = space->app;
  if (ctx->clientMode) {
    // The server runs the whole search.
    if (ctx->client && ctx->services.clientFullTextSearch)
      ctx->services.clientFullTextSearch(ctx->client.get(), space, request, requestIn, requestSearch, requestScan,
                                         morphology, prefix, maxWordsDistance, contexts, maxCountResult, requests,
                                         result);
    return;
  }
  Tmthrd_32::Tmthrd_32_init(ctx);
  // With the page-pair switch on, the tags that rank against each other are
  // those this search's expression finds: pairs of earlier searches go.
  if (ctx->appendPages && ctx->pageList1) ctx->pageList1->Clear();

  TStringList prefilter;  // the pre-filter's terms, with the prefix
  if (!requestIn.empty()) {
    TStringList words;
    TextToWords_Range(space, requestIn, space->alphaTab, false, &words);
    // A pre-filter text without a usable word ends the search with an empty result; it is not
    // treated as a missing pre-filter.
    if (words.GetCount() == 0) return;
    if (ctx->rangeList) ctx->rangeList->Clear();
    for (int i = 0; i < words.GetCount(); ++i) {
      const std::string term = prefix + RequestForm(words.Get(i) ? words.Get(i) : "", morphology);
      // Different words can end up with the same request form, so repeats are checked on the
      // finished term.
      if (prefilter.IndexOf(term.c_str()) < 0) prefilter.Add(term.c_str());
    }
    SearchTerms(space, &prefilter, result);
  }
  // If the pre-filter had terms but found nothing, StructSearch is skipped, because it would read
  // the empty list as no restriction and search the whole database.
  if (result->GetCount() > 0 || prefilter.GetCount() == 0)
    StructSearch(space, request, requestSearch, requestScan, morphology, prefix, maxWordsDistance, contexts,
                 maxCountResult, requests, result);
  if (requests && prefilter.GetCount() > 0) {
    const std::string tail = "+" + GetSingleRequest(prefix, &prefilter);
    for (int i = 0; i < requests->GetCount(); ++i)
      requests->Put(i, (std::string(requests->Get(i) ? requests->Get(i) : "") + tail).c_str());
  }
}

// Splits the request text and hands the words to the overload that takes a list. `result` is also
// an input: it is not cleared here, and a request without usable words leaves it as it came, so a
// preceding Boolean result stands.
void KavroRangeSearchContext(TKavroSpace* space, const std::string& request, bool morphology,
                             const std::string& prefix, int maxWordsDistance, const TStringList* contexts,
                             int limit, TStringList* requests, TIntList* result) {
  if (space == nullptr || space->app == nullptr || result == nullptr) return;
  app::KavroAppContext* ctx = space->app;
  Tmthrd_32::Tmthrd_32_init(ctx);
  // The (MFN, tag) pairs the Boolean filter just recorded are what the
  // page-pair switch thins the ranked list by: they stay.
  if (ctx->pageList1 && !ctx->appendPages) ctx->pageList1->Clear();
  if (ctx->pageList2) ctx->pageList2->Clear();
  TStringList words;
  TextToWords_Range(space, request, space->alphaTab, false, &words);
  if (words.GetCount() > 0)
    KavroRangeSearchContext(space, &words, morphology, prefix, maxWordsDistance, contexts, limit, requests, result);
}

// Ranks by the companion database alone; the catalogue prefix is accepted but has no effect.
void KavroRangeSearch14New(TKavroSpace* space, const std::string& request, const std::string& requestSearch,
                           const std::string& requestScan, bool morphology, const std::string& /*prefix*/,
                           const std::string& ftPrefix, int maxWordsDistance, TIntList* result, TStringList* pages) {
  PlusSearch(space, request, requestSearch, requestScan, morphology, ftPrefix, maxWordsDistance, result, pages,
             false);
}

// Like mode 14, with the records found only by the catalogue's own words placed first.
void KavroRangeSearch15New(TKavroSpace* space, const std::string& request, const std::string& requestSearch,
                           const std::string& requestScan, bool morphology, const std::string& /*prefix*/,
                           const std::string& ftPrefix, int maxWordsDistance, TIntList* result, TStringList* pages) {
  PlusSearch(space, request, requestSearch, requestScan, morphology, ftPrefix, maxWordsDistance, result, pages,
             true);
}

// Finds records sharing dictionary words with record `mfn`. On entry a non-empty `mfns` restricts
// the candidates; on return it holds the near texts, those with the highest counts first. Both
// relevance arguments work as minimum percentages. Returns -1 for missing arguments or an empty
// dictionary, kNoServerAnswer in client mode, otherwise 0, even when nothing was found.
int KavroSearchNearTextsContext(TKavroSpace* space, int mfn, const std::string& prefix, const TStringList* contexts,
                                int maxCountResult, int maxRelevationToContext, int maxRelevationToText,
                                TIntList* mfns) {
  if (space == nullptr || space->app == nullptr || mfns == nullptr) return -1;
  if (space->app->clientMode) {
    mfns->Clear();
    return kNoServerAnswer;
  }
  app::KavroAppContext* ctx = space->app;
  Tmthrd_32::Tmthrd_32_init(ctx);
  if (ctx->pageList1) ctx->pageList1->Clear();

  // The dictionary: the general list, or the named lists ("0" among two or
  // more names is skipped).
  TStringList dictionary;
  // A word present in several named lists must count once, because the dictionary size is the base
  // of the first percentage.
  dictionary.SetSorted(true);
  dictionary.SetIgnoreDuplicates(true);
  const int named = contexts ? contexts->GetCount() : 0;
  if (named == 0) {
    LoadListWords(space, "0", &dictionary);
  } else {
    for (int i = 0; i < named; ++i) {
      const std::string name = contexts->Get(i) ? contexts->Get(i) : "";
      if (name == "0" && named >= 2) continue;
      LoadListWords(space, name, &dictionary);
    }
  }
  if (dictionary.GetCount() == 0) return -1;

  Bitarr::TBitList filter(Search18::kSearchCapacity);
  const bool filtered = mfns->GetCount() > 0;
  // The incoming restriction is copied to bits before `mfns` is cleared for output.
  if (filtered) Search18::IntToBitList(mfns, &filter);
  mfns->Clear();

  auto search = [&](const std::string& word, TIntList* hits) {
    TStringList one;
    // The trailing "$" asks for truncation, so a dictionary word also finds the longer terms that
    // begin with it.
    one.Add((prefix + word + "$").c_str());
    SearchTerms(space, &one, hits);
  };
  std::vector<std::string> recordWords;
  for (int i = 0; i < dictionary.GetCount(); ++i) {
    const std::string word = dictionary.Get(i) ? dictionary.Get(i) : "";
    std::wstring w;
    utils::TextUtil::ReadAllText(word.data(), static_cast<int>(word.size()), w);
    // The length is taken from the wide text, not the UTF-8 bytes: a three-letter Cyrillic word
    // has six bytes but is still skipped. Skipped words remain part of the dictionary size used
    // below.
    if (w.size() <= kNearShortWord) continue;
    TIntList hits;
    search(word, &hits);
    int pos = 0;
    if (hits.Find(mfn, pos, kavro_01::stAscending)) recordWords.push_back(word);
  }
  const int64_t ownWords = static_cast<int64_t>(recordWords.size());
  // With 200 dictionary words and a minimum of 5 percent the record needs 10 of them: 9 gives 900
  // < 1000 and ends with an empty list. The products are 64-bit so that they cannot overflow an
  // int.
  if (ownWords * 100 < static_cast<int64_t>(maxRelevationToContext) * dictionary.GetCount()) return 0;

  const int next = kavro_32::Kavromaxmfn(space);
  // Indexed directly by MFN, so slot 0 stays unused; at least one slot is made even when the MFN
  // bound is 0 or negative.
  std::vector<int> counts(static_cast<size_t>(std::max(next, 1)), 0);
  int best = 0, bestCount = 0;
  for (const std::string& word : recordWords) {
    TIntList hits;
    search(word, &hits);
    for (int k = 0; k < hits.GetCount(); ++k) {
      const int m = hits.Get(k);
      if (m == mfn || m < 1 || m >= next) continue;
      if (filtered && !(m <= filter.GetCount() && filter.Get(m - 1))) continue;
      const int c = ++counts[static_cast<size_t>(m)];
      // Only a strictly higher count replaces the best record, so the first one to reach the top
      // count is kept for the fallback at the end.
      if (c > bestCount) best = m, bestCount = c;
    }
  }
  std::vector<std::pair<int, int>> candidates;  // (count, MFN), MFN ascending
  for (int m = 1; m < next; ++m) {
    if (m == mfn) continue;
    if (filtered && !(m <= filter.GetCount() && filter.Get(m - 1))) continue;
    // With 8 own words and a minimum of 50 percent, a count of 4 passes (400 >= 400) and 3 does
    // not. A minimum of 0 admits records that share no word.
    if (static_cast<int64_t>(counts[static_cast<size_t>(m)]) * 100 >=
        static_cast<int64_t>(maxRelevationToText) * ownWords)
      candidates.emplace_back(counts[static_cast<size_t>(m)], m);
  }
  // The stable sort keeps records with equal counts in ascending MFN order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.first > b.first; });
  const int limit = std::max(maxCountResult, 0);
  if (!ctx->appendPages) {
    for (size_t i = 0; i < candidates.size() && static_cast<int>(i) < limit; ++i) mfns->Add(candidates[i].second);
  } else {
    // Thinning comes before the cut, so the limit counts only records that survive it. With limit
    // 3 and candidates paired with tags 1, 1, 2, 3, three records remain; cutting first would
    // leave two.
    for (const auto& c : candidates) mfns->Add(c.second);
    AppendPages(ctx, mfns);
    if (mfns->GetCount() > limit) mfns->SetCount(limit);
  }
  // The record with the highest count is returned even if it missed the percentage, or if the
  // limit is 0.
  if (mfns->GetCount() == 0 && best > 0) mfns->Add(best);
  return 0;
}

}  // namespace RangSearch
