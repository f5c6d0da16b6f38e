// The strategy of ranked search: which word sets to search and in which
// order, and the counting road of long requests.

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "Bitarr.h"
#include "TextUtil.h"
#include "app_context.h"
#include "Lists.h"
#include "record_read.h"
#include "space.h"
#include "ranked_internal.h"
#include "ranked_search.h"
#include "boolean_search.h"
#include "operand_postings.h"

using kavro_01::TIntList;
using kavro_01::TKavroSpace;
using kavro_01::TStringList;

namespace {

// Grows with each SearchTerms call, so the HasHits probes are counted along with the searches
// proper.
int64_t g_setSearches = 0;

// A candidate of the counting road passes while its count is at least this
// share of the second candidate's count.
constexpr double kCountShare = 0.75;

// Length in decoded wide characters, not bytes: four Cyrillic letters are 8 bytes of UTF-8 but
// count as 4.
size_t CharCount(const std::string& text) {
  std::wstring w;
  utils::TextUtil::ReadAllText(text.data(), static_cast<int>(text.size()), w);
  return w.size();
}

// The word cut at its first "$", then at its first "@".
std::string BareWord(std::string word) {
  // Both cuts are made, so "CAT$" and "CAT@" come down to the same "CAT".
  const size_t d = word.find('$');
  if (d != std::string::npos) word.resize(d);
  const size_t a = word.find('@');
  if (a != std::string::npos) word.resize(a);
  return word;
}

// A negative limit counts as 0 and empties the list.
void CutToLimit(TIntList* list, int limit) {
  if (limit < 0) limit = 0;
  if (list->GetCount() > limit) list->SetCount(limit);
}

bool Contains(const TIntList* list, int v) { return list->IndexOf(v) >= 0; }

}  // namespace

namespace RangSearch {

int64_t SetSearchesRun() { return g_setSearches; }

int SearchTerms(TKavroSpace* space, const TStringList* terms, TIntList* hits) {
  ++g_setSearches;
  return Search18::KavroSearch_Range(space, terms, 1, Search18::kSearchCapacity, hits, false);
}

// The order of the tests matters. A quoted word loses its quotes and gets no suffix, whatever its
// length, and the size test guarantees at least one byte between them. Words of more than 4
// characters are truncated as they stand if they hold a "?" ("AB?DE" gives "AB?DE$"), otherwise
// FlexJ forms them. Shorter words are never stemmed: "CAT" gives "CAT@" with morphology and "CAT"
// without.
std::string RequestForm(const std::string& word, bool morphology) {
  const size_t chars = CharCount(word);
  if (word.size() >= 3 && word.front() == '"' && word.back() == '"') return word.substr(1, word.size() - 2);
  if (chars > 4 && word.find('?') != std::string::npos) return word + "$";
  if (chars > 4) {
    std::string form = word, upper;
    FlexJ(form, upper, morphology);
    return form;
  }
  return morphology ? word + "@" : word;
}

namespace {

bool HasHits(TKavroSpace* space, const std::string& term) {
  TStringList one;
  one.Add(term.c_str());
  TIntList hits;
  SearchTerms(space, &one, &hits);
  return hits.GetCount() > 0;
}

// Searches all words together first, then ever smaller subsets until enough is found. Records
// already in `result` are left out of later searches, so hits of larger subsets stay ahead of hits
// of smaller ones.
void SubsetStrategy(TKavroSpace* space, TStringList* words, TStringList* weights, bool morphology,
                    const std::string& prefix, int distance, const TStringList* contexts, int limit,
                    TStringList* requests, const TIntList& filter, TIntList* result) {
  app::KavroAppContext* ctx = space->app;
  const int n = words->GetCount();
  // Only this call passes `weights`, so it also sets the integers of `words` and `weights` that
  // order and score the subsets below.
  int64_t total = SingleSearch_Range(space, 1, distance, words, weights, contexts, &filter, result, morphology);
  if (requests) requests->AddObject(GetSingleRequest(prefix, words).c_str(), result->GetCount());
  // One hit for the full set is enough to skip the subsets, even when it is far below the limit.
  if (result->GetCount() > 0 || limit <= 0) {
    AppendPages(ctx, result);
    CutToLimit(result, limit);
    return;
  }
  for (int k = n - 1; k >= 1; --k) {
    // Every k-subset with its weight, heaviest first (equal weights in
    // lexicographic order).
    std::vector<std::vector<int>> subsets;
    std::vector<int64_t> subsetWeights;
    std::vector<int> subset(static_cast<size_t>(k));
    // NextRetrieval needs the first subset 1 .. k to start from; its numbers count from 1, hence
    // the i - 1 in the list accesses.
    for (int i = 0; i < k; ++i) subset[static_cast<size_t>(i)] = i + 1;
    for (;;) {
      int64_t w = 0;
      for (int i : subset) w += weights->GetNumObject(i - 1);
      subsets.push_back(subset);
      subsetWeights.push_back(w);
      if (NextRetrieval(n, k, subset.data())) break;
    }
    std::vector<size_t> order(subsets.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // With weights 5, 1, 3 and k = 2 the sums are 6 for {1,2}, 8 for {1,3} and 4 for {2,3}, so
    // {1,3} is searched first.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return subsetWeights[a] > subsetWeights[b]; });
    for (size_t o : order) {
      TStringList sub;
      for (int i : subsets[o]) sub.AddObject(words->Get(i - 1), words->GetNumObject(i - 1));
      const int before = result->GetCount();
      total += SingleSearch_Range(space, 1, distance, &sub, nullptr, nullptr, &filter, result, morphology);
      // `total` runs over all searches so far and counts hits before ranking. Once it is above 0,
      // later subsets are reported too, even those that add 0 records.
      if (requests && total > 0)
        requests->AddObject(GetSingleRequest(prefix, &sub).c_str(), result->GetCount() - before);
      if (result->GetCount() > limit) {
        // AppendPages can shorten the list, so the limit is tested again, and the search goes on
        // if there is room once more.
        AppendPages(ctx, result);
        if (result->GetCount() > limit) break;
      }
    }
    // Smaller subsets are tried only while the result is below the limit. Any hit stops a request
    // of 5 or more words, and any hit also stops the step from pairs to single words. With a
    // distance limit, single words are not tried either when hits existed but ranking dropped them
    // all.
    const bool more = result->GetCount() < limit && !(k == 2 && result->GetCount() > 0) &&
                      !(n >= 5 && result->GetCount() > 0) &&
                      !(k == 2 && distance >= 0 && result->GetCount() == 0 && total > 0) && k - 1 >= 1;
    if (!more) break;
  }
  // A list still above the limit has already been through AppendPages in the loop.
  if (result->GetCount() <= limit) AppendPages(ctx, result);
  CutToLimit(result, limit);
}

// Counts for each record how many of the words find it, instead of searching subsets, whose number
// grows too fast for long requests. The records with the highest counts are then ranked by
// position.
void CountingStrategy(TKavroSpace* space, TStringList* words, TStringList* weights, const std::string& prefix,
                      int distance, int maxWordsDistance, const TStringList* contexts, int limit,
                      TStringList* requests, const TIntList& filter, TIntList* result, bool morphology) {
  // Must come before the ranking, which takes the word weights from the integers of `words`.
  WeightWords(space, weights, words, contexts);
  const int next = kavro_32::Kavromaxmfn(space);
  std::vector<int> counts(static_cast<size_t>(std::max(next, 1)), 0);
  int best = 0, bestCount = 0;
  for (int i = 0; i < words->GetCount(); ++i) {
    TStringList one;
    one.Add(words->Get(i));
    TIntList hits;
    SearchTerms(space, &one, &hits);
    if (filter.GetCount() > 0) CrossIntLists(&hits, &filter, &hits);
    for (int k = 0; k < hits.GetCount(); ++k) {
      const int mfn = hits.Get(k);
      // The MFN is used as an index into `counts`, so values outside 1 .. next - 1 are passed
      // over.
      if (mfn < 1 || mfn >= next) continue;
      const int c = ++counts[static_cast<size_t>(mfn)];
      // The strict comparison keeps the record that reached the highest count first.
      if (c > bestCount) best = mfn, bestCount = c;
    }
  }
  std::vector<std::pair<int, int>> candidates;  // (count, MFN), MFN ascending
  for (int mfn = 1; mfn < next; ++mfn)
    if (counts[static_cast<size_t>(mfn)] > 1) candidates.emplace_back(counts[static_cast<size_t>(mfn)], mfn);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.first > b.first; });
  if (candidates.size() > 1) {
    // The bar follows the second candidate, so one outstanding record does not shut out the rest.
    // A second count of 6 gives 4.5: counts of 5 pass, and the first 4 ends the loop because the
    // list is sorted by count.
    const double floor = kCountShare * candidates[1].first;
    for (size_t i = 1; i < candidates.size(); ++i) {
      if (candidates[i].first < floor || result->GetCount() >= limit) break;
      result->Add(candidates[i].second);
    }
  }
  // Covers the case where no record has a count above 1: `candidates` is then empty, but one
  // record is still offered. The addition may take the list one past the limit; CutToLimit trims
  // it at the end.
  if (best > 0 && !Contains(result, best)) result->Add(best);
  TIntList copy;
  copy.Assign(result);
  SortByWordsPosition(space, result, words, distance, true, morphology);
  if (result->GetCount() == 0 && maxWordsDistance < 0) {
    result->Assign(&copy);
    SortByWordsPosition(space, result, words, distance, false, morphology);
  }
  AppendPages(space->app, result);
  CutToLimit(result, limit);
  if (requests) requests->AddObject(GetSingleRequest(prefix, words).c_str(), result->GetCount());
}

}  // namespace

void KavroRangeSearchContext(TKavroSpace* space, TStringList* words, bool morphology, const std::string& prefix,
                             int maxWordsDistance, const TStringList* contexts, int limit, TStringList* requests,
                             TIntList* result) {
  if (requests) requests->Clear();
  if (space == nullptr || space->app == nullptr || words == nullptr || result == nullptr) return;
  if (words->GetCount() == 0) return;
  app::KavroAppContext* ctx = space->app;
  Tmthrd_32::Tmthrd_32_init(ctx);
  TIntList filter;
  // On entry `result` holds the records to search in, on exit the hits, so the input is moved away
  // first. An empty filter means no restriction.
  filter.Assign(result);
  result->Clear();
  // Only the upper end is capped: 25 becomes 10, while a negative value, meaning no limit, passes
  // through.
  const int distance = std::min(maxWordsDistance, kMaxWordsDistance);

  // First stage: the form of each word, and whether it finds anything.
  std::vector<bool> found(static_cast<size_t>(words->GetCount()), false);
  for (int i = 0; i < words->GetCount(); ++i) {
    std::string form = RequestForm(words->Get(i) ? words->Get(i) : "", morphology);
    bool hit = HasHits(space, prefix + form);
    // A form that finds nothing gets a second try as a truncated one: "CAT@" is searched again as
    // "CAT$". Forms that already hold a "$" have no wider form to try.
    if (!hit && form.find('$') == std::string::npos) {
      std::string truncated = form;
      if (morphology && !truncated.empty() && truncated.back() == '@') truncated.pop_back();
      truncated += "$";
      if (HasHits(space, prefix + truncated)) {
        hit = true;
        form = truncated;
      }
    }
    words->Put(i, form.c_str());
    words->PutObject(i, hit ? 1 : 0);
    found[static_cast<size_t>(i)] = hit;
  }

  // The found words, each bare word once, in request order.
  TStringList terms, weights;
  std::unordered_set<std::string> bare;
  for (int i = 0; i < words->GetCount(); ++i) {
    if (!found[static_cast<size_t>(i)]) continue;
    const std::string form = words->Get(i);
    const std::string b = BareWord(form);
    // The first form of a bare word wins. If "CAT@" and "CAT$" were both found, only the earlier
    // one is searched.
    if (!bare.insert(b).second) continue;
    // `terms` and `weights` are filled in step, since WeightWords pairs them by index. The
    // starting integers stay for terms that it cannot weight; if all of `weights` stay 0, the
    // subsets run in lexicographic order.
    terms.AddObject((prefix + form).c_str(), 1);
    weights.AddObject(b.c_str(), 0);
  }
  words->Assign(&terms);
  // Filled before the return for an empty list, so a request without found words leaves
  // `rangeList` empty rather than holding the words of the previous one.
  if (ctx->rangeList) {
    ctx->rangeList->Clear();
    for (int i = 0; i < weights.GetCount(); ++i) ctx->rangeList->Add(weights.Get(i));
  }
  if (words->GetCount() == 0) return;

  // Below 8 words the subsets stay few: 7 words give at most 35 of one size.
  if (words->GetCount() < kCountingWords)
    SubsetStrategy(space, words, &weights, morphology, prefix, distance, contexts, limit, requests, filter, result);
  else
    CountingStrategy(space, words, &weights, prefix, distance, maxWordsDistance, contexts, limit, requests, filter,
                     result, morphology);
}

}  // namespace RangSearch

int SingleSearch_Range(TKavroSpace* space, int mode, int distance, TStringList* words, TStringList* weights,
                       const TStringList* contexts, const TIntList* filter, TIntList* result, bool morphology) {
  if (space == nullptr || words == nullptr || result == nullptr) return 0;
  TIntList hits;
  RangSearch::SearchTerms(space, words, &hits);
  // Has to run before the return for no hits: SubsetStrategy orders its subsets by these weights
  // exactly when the full set found nothing.
  if (weights) RangSearch::WeightWords(space, weights, words, contexts);
  if (hits.GetCount() == 0) return 0;
  if (filter && filter->GetCount() > 0) CrossIntLists(&hits, filter, &hits);
  std::unordered_set<int> present;
  for (int i = 0; i < result->GetCount(); ++i) present.insert(result->Get(i));
  TIntList fresh;
  for (int i = 0; i < hits.GetCount(); ++i)
    if (present.count(hits.Get(i)) == 0) fresh.Add(hits.Get(i));
  // Taken before ranking, so it can exceed the number of records appended; SubsetStrategy uses the
  // difference to tell "nothing found" from "all dropped".
  const int added = fresh.GetCount();
  // SortByWordsPosition scores pairs of words and would drop every hit of a single word, so such
  // hits keep the order of the search.
  if (mode < 2 && added > 0 && words->GetCount() >= 2) {
    if (distance < 0) {
      TIntList copy;
      copy.Assign(&fresh);
      // Without a distance limit a lone hit is not ranked and so cannot be dropped; with a limit
      // even a lone hit must pass.
      if (fresh.GetCount() >= 2) {
        SortByWordsPosition(space, &fresh, words, distance, true, morphology);
        if (fresh.GetCount() == 0) {
          fresh.Assign(&copy);
          SortByWordsPosition(space, &fresh, words, distance, false, morphology);
        }
      }
    } else {
      SortByWordsPosition(space, &fresh, words, distance, true, morphology);
    }
  }
  result->Append(&fresh);
  return added;
}

// `subset` must hold k ascending numbers. For n = 4, k = 2 and {1,4}: the 4 is at its maximum, the
// 1 is not, so it becomes 2 and the tail restarts right after it, giving {2,3}. After the last
// subset, {3,4}, the array is left unchanged.
bool NextRetrieval(int n, int k, int* subset) {
  if (k <= 0 || subset == nullptr) return true;
  int i = k - 1;
  while (i >= 0 && subset[i] == n - k + i + 1) --i;
  if (i < 0) return true;
  ++subset[i];
  for (int m = i + 1; m < k; ++m) subset[m] = subset[m - 1] + 1;
  return false;
}

std::string GetSingleRequest(const std::string& prefix, const TStringList* list) {
  std::string out;
  if (list == nullptr) return out;
  for (int i = 0; i < list->GetCount(); ++i) {
    std::string text = list->Get(i) ? list->Get(i) : "";
    if (!prefix.empty()) {
      const size_t p = text.find(prefix);
      // An item without the prefix is taken whole. With prefix "K=" the items "K=CAT$" and
      // "K=DOG@" give "CAT$+DOG@".
      if (p != std::string::npos) text = text.substr(p + prefix.size());
    }
    if (i > 0) out += "+";
    out += text;
  }
  return out;
}
