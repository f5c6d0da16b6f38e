// Scoring of candidate records by the positions of the request words.
//
// Positions are held sparsely: one sorted vector per (record, word) pair
// that occurs, so memory grows with the postings read, not with the number
// of pairs times the greatest position.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "TextUtil.h"
#include "Utf8.h"
#include "app_context.h"
#include "TextHelpers.h"
#include "words.h"
#include "inv_format.h"
#include "Lists.h"
#include "postings.h"
#include "record_read.h"
#include "terms.h"
#include "result_codes.h"
#include "space.h"
#include "ranked_search.h"
#include "operand_postings.h"

using kavro_01::TIntList;
using kavro_01::TKavroSpace;
using kavro_01::TStringList;

namespace {

// Region marks of the chain condition cover positions 0 .. kRegionSize - 1.
constexpr int kRegionSize = 100000;
// Search terms are cut to this many bytes before the look-up.
constexpr size_t kScoreTermBytes = 254;

bool StartsWith(const std::string& text, const std::string& head) {
  return text.size() >= head.size() && text.compare(0, head.size(), head) == 0;
}

// Cuts UTF-8 text to at most n bytes at a character boundary.
void CutBytes(std::string& text, size_t n) {
  text.resize(utils::utf8::CutPoint(text, n));
}

// Marks of positions with a list of the marked ones, so that clearing costs
// what marking cost.
class Marks {
 public:
  Marks() : bits_(kRegionSize, 0) {}
  // Positions outside 0 .. kRegionSize - 1 read as unmarked, so a loop that walks off either end
  // stops by itself.
  bool Get(int i) const { return i >= 0 && i < kRegionSize && bits_[static_cast<size_t>(i)] != 0; }
  void Set(int i) {
    // Skipping a position that is already marked keeps `set_` free of duplicates, so it never
    // grows past kRegionSize.
    if (i < 0 || i >= kRegionSize || bits_[static_cast<size_t>(i)]) return;
    bits_[static_cast<size_t>(i)] = 1;
    set_.push_back(i);
  }
  // Both ends are included and clamped to the marked area: SetRange(-3, 2) marks 0, 1 and 2.
  void SetRange(int lo, int hi) {
    for (int i = std::max(lo, 0); i <= std::min(hi, kRegionSize - 1); ++i) Set(i);
  }
  bool AnyIn(int lo, int hi) const {
    for (int i = std::max(lo, 0); i <= std::min(hi, kRegionSize - 1); ++i)
      if (bits_[static_cast<size_t>(i)]) return true;
    return false;
  }
  void Clear() {
    for (int i : set_) bits_[static_cast<size_t>(i)] = 0;
    set_.clear();
  }
  // `other` has to be a different object, because the Clear would empty its list before the copy.
  void AssignFrom(const Marks& other) {
    Clear();
    for (int i : other.set_) Set(i);
  }

 private:
  std::vector<uint8_t> bits_;
  std::vector<int> set_;
};

// Collects the positions of the request words in the candidate records. Call Word once for each
// word, then Finish, and only then read positions(): until Finish the lists are unsorted and may
// hold duplicates. The object keeps a reference to `rows`, which must outlive it and be ascending
// without repeats.
class PositionGatherer {
 public:
  PositionGatherer(TKavroSpace* space, const std::vector<int>& rows, int words)
      : space_(space),
        rows_(rows),
        words_(words),
        positions_(rows.size() * static_cast<size_t>(words)),
        seen_(rows.size() * static_cast<size_t>(words), 0) {}

  std::vector<std::vector<int>>& positions() { return positions_; }
  // True once a posting of the word was read in the record.
  bool Seen(size_t row, int j) const { return seen_[row * static_cast<size_t>(words_) + static_cast<size_t>(j)] != 0; }

  // Adds the postings of one search term to column `j`. With morphology each grammatical form is
  // looked up as an exact term; when InitMorphList returns false, the term goes through the
  // dictionary walk below instead.
  void Word(int j, const std::string& term, bool morphology) {
    if (term.empty()) return;
    TStringList forms;
    if (morphology && RangSearch::InitMorphList(space_->app, term, &forms)) {
      for (int i = 0; i < forms.GetCount(); ++i) {
        const std::string form = forms.Get(i);
        if (LookUp(form) == kOk) ReadPostings(j);
      }
      return;
    }
    std::string t = term;
    // A term still ending in "@" becomes a truncated stem. FLEXMN sees only the text after the
    // first "=", but its count is cut from the whole term: if it returns 1 for "ABCD", then
    // "K=ABCD@" becomes "K=ABC$". The cut is made on wide characters, so no multi-byte letter is
    // split.
    if (t.back() == '@') {
      t.pop_back();
      const size_t eq = t.find('=');
      std::wstring tail, whole;
      const std::string text = eq == std::string::npos ? t : t.substr(eq + 1);
      utils::TextUtil::ReadAllText(text.data(), static_cast<int>(text.size()), tail);
      const size_t ending = static_cast<size_t>(backup::FLEXMN(tail));
      utils::TextUtil::ReadAllText(t.data(), static_cast<int>(t.size()), whole);
      // The min keeps the unsigned subtraction from wrapping when the ending is longer than the
      // text.
      whole.resize(whole.size() - std::min(ending, whole.size()));
      utils::TextUtil::ConvertToUTF8(whole, t);
      t += "$";
    }
    Tmthrd_32::InitFlexList(t, nullptr);
    CutBytes(t, kScoreTermBytes);
    bool truncated = false;
    // The "$" is only a mark of truncation and must not reach the dictionary look-up.
    if (!t.empty() && t.back() == '$') {
      t.pop_back();
      truncated = true;
    }
    if (t.empty()) return;
    const int rc = LookUp(t);
    // A truncated stem need not be a term itself, so "not found" is accepted for it; the walk then
    // starts from what the look-up left in `buffer_`, and the prefix test decides whether that
    // counts. Any other failure ends the word without postings.
    if (!(rc == kOk || (truncated && rc == kTermNotFound))) return;
    // Every dictionary term that begins with the searched one, in order.
    std::string previous;
    for (;;) {
      const std::string current = buffer_;
      if (!StartsWith(current, t)) break;
      ReadPostings(j);
      previous = current;
      if (kavro_32::Kavronxtterm(space_, buffer_) != kOk) break;
      // The next term must sort after the previous one; otherwise a walk that does not advance
      // would loop for ever.
      if (backup::Utf8Compare0(buffer_, previous) <= 0) break;
    }
  }

  // Several terms can post the same position for one word. Merge needs ascending lists without
  // repeats: a repeated position would give two neighbouring marks at distance 0, and ScoreRecord
  // divides by that distance.
  void Finish() {
    for (auto& list : positions_) {
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
  }

 private:
  int LookUp(const std::string& term) {
    // std::string::copy writes no terminator, so the zero fill has to supply it and also removes
    // the rest of the previous term.
    std::fill(std::begin(buffer_), std::end(buffer_), '\0');
    term.copy(buffer_, std::min<size_t>(term.size(), kavro_01::kInvMaxKeyLen));
    return kavro_32::KavrofindForWalk(space_, buffer_);
  }

  void ReadPostings(int j) {
    if (kavro_32::Kavronposts(space_) <= 0) return;
    while (kavro_32::Kavronxtpost(space_) == kOk) {
      const int mfn = kavro_32::Kavroposting(space_, 1);
      // The binary search relies on `rows` being sorted; postings of records that are not
      // candidates are skipped.
      const auto it = std::lower_bound(rows_.begin(), rows_.end(), mfn);
      if (it == rows_.end() || *it != mfn) continue;
      const size_t cell = static_cast<size_t>(it - rows_.begin()) * static_cast<size_t>(words_) +
                          static_cast<size_t>(j);
      seen_[cell] = 1;
      // Positions count from 1; a posting without one marks the word only.
      const int pos = kavro_32::Kavroposting(space_, 4);
      if (pos >= 1) positions_[cell].push_back(pos);
    }
  }

  TKavroSpace* space_;
  const std::vector<int>& rows_;
  int words_;
  // One list per (record, word) pair, at index row * words_ + j; `seen_` has the same layout.
  std::vector<std::vector<int>> positions_;
  std::vector<uint8_t> seen_;
  // Both input and output of the dictionary calls: LookUp fills it, and the walk in Word reads the
  // current term from it.
  char buffer_[kavro_01::kInvTermBufSize] = {};
};

// The tags are bits, so that one position can belong to both words.
constexpr uint8_t kOfJ = 1;
constexpr uint8_t kOfH = 2;

struct Mark {
  int pos;
  uint8_t of;
};

// The union of two ascending position lists, each position tagged with the
// words it belongs to.
void Merge(const std::vector<int>& a, const std::vector<int>& b, std::vector<Mark>& out) {
  out.clear();
  size_t i = 0, k = 0;
  while (i < a.size() || k < b.size()) {
    if (k == b.size() || (i < a.size() && a[i] < b[k])) {
      out.push_back({a[i++], kOfJ});
    } else if (i == a.size() || b[k] < a[i]) {
      out.push_back({b[k++], kOfH});
    } else {
      // A position held by both words becomes one mark with both bits, so neighbouring marks
      // always differ in position.
      out.push_back({a[i], static_cast<uint8_t>(kOfJ | kOfH)});
      ++i, ++k;
    }
  }
}

// Score of one record (0 when it is dropped).
long double ScoreRecord(const std::vector<std::vector<int>>& positions, size_t row, const std::vector<long double>& q,
                        int words, int distance, bool chain, Marks& region, Marks& next,
                        std::vector<Mark>& merged) {
  // The chain can drop a record only when there is a distance limit; with a negative distance the
  // region marks decide nothing.
  const bool chainOn = chain && distance >= 0;
  region.Clear();
  long double score = 0;
  for (int j = 0; j < words; ++j) {
    for (int h = j + 1; h < words; ++h) {
      const long double pw = q[static_cast<size_t>(j)] * q[static_cast<size_t>(h)];
      const auto& pj = positions[row * static_cast<size_t>(words) + static_cast<size_t>(j)];
      const auto& ph = positions[row * static_cast<size_t>(words) + static_cast<size_t>(h)];
      bool met = false;
      if (chainOn) next.Clear();
      if (!pj.empty() && !ph.empty()) {
        Merge(pj, ph, merged);
        int64_t smallest = INT64_MAX;
        // Only neighbouring marks are compared. With word j at 3 and 10 and word h at 5 the merged
        // list is 3, 5, 10, which gives the distances 2 and 5. Two words that share their only
        // position leave a single mark and score nothing.
        for (size_t k = 1; k < merged.size(); ++k) {
          const Mark& a = merged[k - 1];
          const Mark& b = merged[k];
          const bool jh = (a.of & kOfJ) && (b.of & kOfH);
          const bool hj = (a.of & kOfH) && (b.of & kOfJ);
          if (!jh && !hj) continue;
          const int64_t d = static_cast<int64_t>(b.pos) - a.pos;
          smallest = std::min(smallest, d);
          // The allowance grows with the gap between the words in the request: at distance 0,
          // words 0 and 1 may stand 1 apart, words 0 and 2 may stand 2 apart.
          if (distance < 0 || d > static_cast<int64_t>(distance) + (h - j)) continue;
          // A pair without a positive weight counts as weight 1, so unweighted requests are still
          // ranked by closeness.
          score += pw > 0 ? pw / d : 1.0L / d;
          if (!chain || j != 0) {
            met = true;
          } else if (h == 1) {
            // The first two words open the region around each close pair: positions 10 and 11 at
            // distance 1 give a margin of 2 and mark 8 .. 13.
            const int lim = distance + 1;
            region.SetRange(a.pos - lim, a.pos + lim);
            region.SetRange(b.pos - lim, b.pos + lim);
            met = true;
          } else {
            // `z` is the position of word h, and its window must touch the region. At distance 1
            // and h = 2 the reach is 4, so z = 14 gives the window 10 .. 18. A position far beyond
            // kRegionSize gives lo > hi and is passed over.
            const int z = jh ? b.pos : a.pos;
            const int64_t reach = static_cast<int64_t>(distance) + h + 1;
            const int lo = static_cast<int>(std::max<int64_t>(z - reach, 0));
            const int hi = static_cast<int>(std::min<int64_t>(z + reach, kRegionSize - 1));
            if (lo > hi || !region.AnyIn(lo, hi)) continue;
            region.SetRange(lo, hi);
            for (int p = lo; p >= 0 && region.Get(p); --p) next.Set(p);
            for (int p = hi; p < kRegionSize && region.Get(p); ++p) next.Set(p);
            met = true;
          }
        }
        // Without a limit the closest pair earns an extra 1 / d². In the example of 3, 5, 10 with
        // no weights the sum is 1/2 + 1/5 + 1/4 = 0.95. When no pair was found `smallest` is still
        // INT64_MAX and nothing is added.
        if (distance < 0 && smallest < kRegionSize) {
          const long double m2 = static_cast<long double>(smallest) * static_cast<long double>(smallest);
          score += pw > 0 ? pw / m2 : 1.0L / m2;
        }
      }
      if (chainOn) {
        // Under the chain one failing pair drops the whole record, including a pair in which a
        // word has no position at all.
        if (!met) return 0;
        if (j == 0 && h >= 2) region.AssignFrom(next);
      }
    }
  }
  return score;
}

}  // namespace

void SortByWordsPosition(TKavroSpace* space, TIntList* candidates, const TStringList* words, int distance,
                         bool chain, bool morphology) {
  if (space == nullptr || candidates == nullptr || words == nullptr) return;
  const int nw = words->GetCount();
  // The product is formed in 64 bits so that it cannot overflow before the comparison.
  if (static_cast<int64_t>(nw) * candidates->GetCount() > RangSearch::kMaxRankCombinations) return;

  std::vector<int> rows;
  rows.reserve(static_cast<size_t>(candidates->GetCount()));
  for (int i = 0; i < candidates->GetCount(); ++i) rows.push_back(candidates->Get(i));
  // Ascending distinct MFNs are what the gatherer's binary search needs, and they also fix the
  // order of equal scores.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());

  const int next = kavro_32::Kavromaxmfn(space);
  // Scales the weights to the size of the database: with next = 1023, c is 2 / 10 = 0.2, so a word
  // integer of 1 gives 0.2 and one of 1023 gives 2. The max keeps the logarithm at 1 or more, so
  // there is no division by zero.
  const long double c = 2.0L / std::log2(static_cast<long double>(std::max(next, 1)) + 1);

  PositionGatherer gather(space, rows, nw);
  for (int j = 0; j < nw; ++j) gather.Word(j, words->Get(j) ? words->Get(j) : "", morphology);
  gather.Finish();
  const auto& positions = gather.positions();

  Marks region, nextRegion;
  std::vector<Mark> merged;
  std::vector<long double> q(static_cast<size_t>(nw));
  std::vector<std::pair<long double, int>> scored;
  for (size_t r = 0; r < rows.size(); ++r) {
    for (int j = 0; j < nw; ++j) {
      const int w = words->GetNumObject(j);
      // A word with a posting in this record has its integer doubled inside the logarithm, even if
      // the posting carried no position.
      const int f = gather.Seen(r, j) ? 2 : 1;
      q[static_cast<size_t>(j)] =
          w >= 1 ? c * std::log2(static_cast<long double>(w) * f + 1) : 0.0L;
    }
    const long double s = ScoreRecord(positions, r, q, nw, distance, chain, region, nextRegion, merged);
    // Scores come from pairs of words, so a list of fewer than two words scores 0 everywhere and
    // would empty the candidates; callers have to check the word count first.
    if (s > 0) scored.emplace_back(s, rows[r]);
  }
  // Highest score first; equal scores stay in ascending MFN order.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const std::pair<long double, int>& a, const std::pair<long double, int>& b) {
                     return a.first > b.first;
                   });
  candidates->Clear();
  for (const auto& s : scored) candidates->Add(s.second);
}
