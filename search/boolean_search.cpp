#include "boolean_search.h"

#include <endian.h>

#include <algorithm>
#include <climits>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Bitarr.h"
#include "NamedMutex.h"
#include "app_context.h"
#include "locks.h"
#include "Lists.h"
#include "master_file.h"
#include "result_codes.h"
#include "space.h"
#include "terms.h"
#include "operand_postings.h"
#include "expression_parser.h"
#include "term_cache.h"

using Bitarr::TBitList;
using kavro_01::TIntList;
using kavro_01::TKavroSpace;
using kavro_01::TStringList;
using tokenizer::kOpAnd;
using tokenizer::kOpAndNot;
using tokenizer::kOpConsecutive;
using tokenizer::kOpOr;
using tokenizer::kOpSameField;
using tokenizer::kOpSameOcc;

namespace {

constexpr int kTagCapacity = 1000;
constexpr int kOccCapacity = 256;
constexpr int kSearchFailed = -1;

int g_lockWait = Search18::kLockWaitSeconds;

// Invariant kept by every list the search makes: bits at and beyond the
// count are clear, so lists can be combined byte by byte.
size_t UsedBytes(const TBitList* l) { return (static_cast<size_t>(l->GetCount()) + 7) / 8; }

void Shrink(TBitList* l, int count) {
  if (count >= l->GetCount()) return;
  l->SetCount(count);
  uint8_t* d = l->GetData();
  if (d && (count & 7) != 0) d[count >> 3] &= static_cast<uint8_t>(0xFF00u >> (count & 7));
}

uint64_t Raw64(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The first of the bytes [from, to) that is not zero, to when all are; read
// 32 bytes at a time, as hit lists are mostly zeros.
size_t NextNonZero(const uint8_t* d, size_t from, size_t to) {
  size_t i = from;
  while (i + 32 <= to && (Raw64(d + i) | Raw64(d + i + 8) | Raw64(d + i + 16) | Raw64(d + i + 24)) == 0) i += 32;
  while (i + 8 <= to && Raw64(d + i) == 0) i += 8;
  while (i < to && d[i] == 0) ++i;
  return i;
}

bool IsEmpty(const TBitList* l) {
  const uint8_t* d = l->GetData();
  if (d == nullptr) return true;
  const size_t n = UsedBytes(l);
  return NextNonZero(d, 0, n) == n;
}

// The highest MFN whose bit is set; 0 for an empty list.
int HighestMfn(const TBitList* l) {
  const uint8_t* d = l->GetData();
  if (d == nullptr) return 0;
  size_t end = UsedBytes(l);
  while (end >= 8 && Raw64(d + end - 8) == 0) end -= 8;  // whole empty words from the top
  for (size_t i = end; i-- > 0;) {
    if (!d[i]) continue;
    // The lowest MFN of a byte is its most significant bit: look from the other end.
    for (int b = 0; b < 8; ++b)
      if (d[i] & (1u << b)) return static_cast<int>(i * 8 + (7 - b)) + 1;
  }
  return 0;
}

// Calls f(byte offset, word as stored) for every 8-byte word of [0, bytes)
// that is not zero; runs of zero words are passed over 32 bytes at a time.
template <typename F>
void ForEachWord(const uint8_t* d, size_t bytes, F f) {
  size_t i = 0;
  while (i + 8 <= bytes) {
    const uint64_t raw = Raw64(d + i);
    i += 8;
    if (raw != 0) {
      f(i - 8, raw);
      continue;
    }
    while (i + 32 <= bytes && (Raw64(d + i) | Raw64(d + i + 8) | Raw64(d + i + 16) | Raw64(d + i + 24)) == 0) i += 32;
  }
}

// Bits set in a word, without a library call on processors where the
// compiler may not use an instruction for it.
int Ones(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

int MinLimit(int limit, int value) { return limit < 0 ? value : std::min(limit, value); }

struct StepOperand {
  std::string text;
  const TIntList* ref = nullptr;
  bool isRef = false;
};

using Group = std::array<int, 4>;  // MFN, tag, occurrence, position

// The postings of one operand in one record: [begin, end) of its list.
struct Slice {
  const Group* begin;
  const Group* end;
};

bool HasField(const Slice& s, int tag) {
  for (const Group* g = s.begin; g != s.end; ++g)
    if ((*g)[1] == tag) return true;
  return false;
}

bool HasOcc(const Slice& s, int tag, int occ) {
  for (const Group* g = s.begin; g != s.end; ++g)
    if ((*g)[1] == tag && (*g)[2] == occ) return true;
  return false;
}

bool HasPosIn(const Slice& s, int tag, int occ, int from, int to) {
  for (const Group* g = s.begin; g != s.end; ++g)
    if ((*g)[1] == tag && (*g)[2] == occ && (*g)[3] >= from && (*g)[3] <= to) return true;
  return false;
}

// Whether the record's postings meet the condition of the operator: a field
// (kOpSameField), an occurrence (kOpSameOcc) in which every operand stands,
// and within it a window of as many positions as there are operands
// (kOpWindow) or the operands at consecutive positions in their order
// (kOpConsecutive). A record holds only a few postings of each operand, so
// plain scans are the fastest way.
bool RecordPasses(const std::vector<Slice>& slices, int op) {
  const size_t n = slices.size();
  const int window = static_cast<int>(n);
  for (const Group* g = slices[0].begin; g != slices[0].end; ++g) {
    const int tag = (*g)[1], occ = (*g)[2], pos = (*g)[3];
    bool all = true;
    for (size_t k = 1; k < n && all; ++k)
      all = op == kOpSameField ? HasField(slices[k], tag) : HasOcc(slices[k], tag, occ);
    if (!all) continue;
    if (op <= kOpSameOcc) return true;
    if (op == kOpConsecutive) {
      bool seq = true;
      for (size_t k = 1; k < n && seq; ++k) seq = HasPosIn(slices[k], tag, occ, pos + static_cast<int>(k), pos + static_cast<int>(k));
      if (seq) return true;
      continue;
    }
    // A window [s, s + N - 1] that holds this posting and one of every other operand.
    for (int s = std::max(1, pos - window + 1); s <= pos; ++s) {
      bool in = true;
      for (size_t k = 1; k < n && in; ++k) in = HasPosIn(slices[k], tag, occ, s, s + window - 1);
      if (in) return true;
    }
  }
  return false;
}

// The positional pass over the candidates of the record pass.
// `marked` holds, per operand, the postings its record pass marked, or
// nothing when the operand is to be read again (a "@" operand, which this
// pass reads by its own rules).
void PositionalPass(TKavroSpace* space, const std::vector<StepOperand>& terms, int op, const TBitList* candidates,
                    const TBitList* tags, const TBitList* occs, std::vector<std::vector<Group>>& marked,
                    const std::vector<bool>& reread, TIntList* result) {
  const size_t n = terms.size();
  std::vector<std::vector<Group>>& lists = marked;
  lists.resize(n);
  const TBitList* occSet = op >= kOpSameOcc ? occs : nullptr;
  auto byMfn = [](const Group& a, const Group& b) { return a[0] < b[0]; };
  for (size_t k = 0; k < n; ++k) {
    auto& g = lists[k];
    if (reread[k]) {
      g.clear();
      Tmthrd_32::CollectPostings(space, terms[k].text, candidates, tags, occSet, g);
      continue;
    }
    // The record pass's postings need no filtering: records outside the
    // candidates are passed over below, and a tag or occurrence that all
    // operands share in one record is in the sets of every operand anyway.
    // They only have to come in MFN order (a walk over several terms mixes
    // them).
    if (!std::is_sorted(g.begin(), g.end(), byMfn)) std::stable_sort(g.begin(), g.end(), byMfn);
  }
  std::vector<size_t> at(n, 0);
  std::vector<Slice> slices(n);
  TIntList kept;
  for (int r = 0; r < result->GetCount(); ++r) {
    const int mfn = result->Get(r);
    bool present = true;
    for (size_t k = 0; k < n; ++k) {
      const auto& g = lists[k];
      while (at[k] < g.size() && g[at[k]][0] < mfn) ++at[k];
      size_t e = at[k];
      while (e < g.size() && g[e][0] == mfn) ++e;
      slices[k] = {g.data() + at[k], g.data() + e};
      if (e == at[k]) present = false;
    }
    if (present && RecordPasses(slices, op)) kept.Add(mfn);
  }
  result->Assign(&kept);
}

}  // namespace

void MergeList(TBitList* a, TBitList* b) {
  if (a == nullptr || b == nullptr) return;
  if (a->GetCount() == 0) {
    a->Assign(b);
    return;
  }
  if (b->GetCount() == 0) return;
  if (a->GetCount() < b->GetCount() && !a->SetCount(b->GetCount())) return;
  uint8_t* da = a->GetData();
  const uint8_t* db = b->GetData();
  if (!da || !db) return;
  const size_t n = UsedBytes(b);
  for (size_t i = 0; i < n; ++i) da[i] |= db[i];
}

namespace Search18 {

void CrossList(TBitList* a, TBitList* b) {
  if (a == nullptr || b == nullptr) return;
  const int n = std::min(a->GetCount(), b->GetCount());
  Shrink(a, n);
  Shrink(b, n);
  uint8_t* da = a->GetData();
  const uint8_t* db = b->GetData();
  if (!da || !db) return;
  const size_t bytes = UsedBytes(a);
  for (size_t i = 0; i < bytes; ++i) da[i] &= db[i];
}

void NotList(TBitList* a, TBitList* b) {
  if (a == nullptr || b == nullptr) return;
  if (b->GetCount() > a->GetCount())
    Shrink(b, a->GetCount());
  else if (b->GetCount() < a->GetCount() && !b->SetCount(a->GetCount()))
    return;
  uint8_t* da = a->GetData();
  const uint8_t* db = b->GetData();
  if (!da || !db) return;
  const size_t bytes = UsedBytes(a);
  for (size_t i = 0; i < bytes; ++i) da[i] &= static_cast<uint8_t>(~db[i]);
}

void BitToIntList(const TBitList* bits, TIntList* mfns) {
  if (mfns == nullptr) return;
  mfns->Clear();
  if (bits == nullptr || bits->GetData() == nullptr) return;
  const uint8_t* d = bits->GetData();
  const size_t n = UsedBytes(bits);
  const int count = bits->GetCount();
  // Eight bytes at a time, read so that the lowest MFN is the word's most
  // significant bit, runs of zeros passed over; the list is sized once for
  // all the bits set. Whole words lie below the count; the rest is looked
  // at bit by bit.
  const size_t whole = static_cast<size_t>(count) / 8 / 8 * 8;
  size_t set = 0;
  ForEachWord(d, whole, [&set](size_t, uint64_t raw) { set += static_cast<size_t>(Ones(raw)); });
  for (size_t i = whole; i < n; ++i) set += static_cast<size_t>(Ones(d[i]));
  if (set == 0) return;
  if (set > static_cast<size_t>(mfns->GetCapacity()))
    mfns->SetCapacity(static_cast<int>(std::min<size_t>(set, static_cast<size_t>(INT_MAX))));
  ForEachWord(d, whole, [mfns](size_t i, uint64_t raw) {
    uint64_t w = be64toh(raw);
    while (w != 0) {
      const int lead = __builtin_clzll(w);
      mfns->Add(static_cast<int>(i * 8) + lead + 1);
      w &= ~(uint64_t{1} << (63 - lead));
    }
  });
  for (size_t i = whole; i < n; ++i) {
    if (!d[i]) continue;
    for (int b = 0; b < 8; ++b) {
      const int bit = static_cast<int>(i * 8) + b;
      if (bit < count && (d[i] & (0x80u >> b))) mfns->Add(bit + 1);
    }
  }
}

void IntToBitList(const TIntList* mfns, TBitList* bits) {
  if (bits == nullptr) return;
  bits->Clear();
  if (mfns == nullptr) return;
  // Lists of MFNs come in ascending order as a rule: the bit list is then
  // grown once to the last of them.
  const int n = mfns->GetCount();
  if (n > 0 && mfns->Get(n - 1) >= 1) bits->Put(mfns->Get(n - 1) - 1, true);
  for (int i = 0; i < n; ++i) {
    const int mfn = mfns->Get(i);
    if (mfn >= 1) bits->Put(mfn - 1, true);
  }
}

namespace {

// Evaluates one step over its operands (references carrying their step's
// MFN list) with an operator of the step evaluation (kOpOr ...
// kOpConsecutive); `result` receives the MFNs found, ascending.
int EvaluateOperands(TKavroSpace* space, const std::vector<StepOperand>& ops, int op, int capacity, TIntList* result,
                     bool boolean) {
  result->Clear();
  if (ops.empty()) return 0;
  TBitList acc(capacity), scratch(capacity);
  int mfnLimit = -1;
  const bool firstIsRef = ops[0].isRef;
  const bool firstIsEmpty = !firstIsRef && ops[0].text.empty();
  bool hasRefs = false;
  bool refsStarted = false;

  // References first: they carry only MFNs, so a step that holds one is an
  // AND at most, and they are combined before any posting is read.
  for (size_t i = 0; i < ops.size(); ++i) {
    if (!ops[i].isRef) continue;
    if (op >= kOpSameField) op = kOpAnd;
    hasRefs = true;
    IntToBitList(ops[i].ref, &scratch);
    switch (op) {
      case kOpAnd:
        if (!refsStarted)
          MergeList(&acc, &scratch);
        else
          CrossList(&acc, &scratch);
        refsStarted = true;
        mfnLimit = MinLimit(mfnLimit, scratch.GetCount());
        if (IsEmpty(&acc)) acc.Clear();
        break;
      case kOpOr:
        MergeList(&acc, &scratch);
        break;
      default:  // kOpAndNot
        if (i == 0) {
          MergeList(&acc, &scratch);
          mfnLimit = scratch.GetCount();
        } else if (firstIsRef || firstIsEmpty) {
          NotList(&acc, &scratch);
        } else {
          MergeList(&acc, &scratch);  // gathered, to be taken from the first term
        }
        break;
    }
  }

  bool anyTerm = false;
  for (const auto& o : ops)
    if (!o.isRef) anyTerm = true;
  if (!anyTerm || mfnLimit == 0 || (op == kOpAnd && hasRefs && IsEmpty(&acc))) {
    BitToIntList(&acc, result);
    return 0;
  }
  if (op == kOpAndNot && firstIsRef && IsEmpty(&acc)) return 0;
  if (space == nullptr) return kSearchFailed;

  std::unique_ptr<TBitList> tagAll, occAll;
  if (op >= kOpSameField) tagAll = std::make_unique<TBitList>(kTagCapacity);
  if (op >= kOpSameOcc) occAll = std::make_unique<TBitList>(kOccCapacity);
  int tagLimit = -1, occLimit = -1;
  std::vector<StepOperand> terms;
  // The positional operators check postings; the record pass keeps the ones
  // it marks, so that they are not read twice.
  std::vector<std::vector<Group>> marked;
  std::vector<bool> reread;

  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].isRef) continue;
    terms.push_back(ops[i]);
    TBitList bits(capacity);
    std::unique_ptr<TBitList> tbits, obits;
    if (tagAll) tbits = std::make_unique<TBitList>(kTagCapacity);
    if (occAll) obits = std::make_unique<TBitList>(kOccCapacity);
    std::vector<Group>* keep = nullptr;
    if (op >= kOpSameField) {
      marked.emplace_back();
      reread.push_back(ops[i].text.find('@') != std::string::npos);
      if (!reread.back()) keep = &marked.back();
    }
    Tmthrd_32::TrmPostProc_Collect(space, ops[i].text, &bits, tbits.get(), obits.get(), mfnLimit, tagLimit, occLimit,
                                   boolean, keep);
    if (op == kOpOr) {
      MergeList(&acc, &bits);
      continue;
    }
    if (op == kOpAndNot) {
      if (i == 0) {
        mfnLimit = MinLimit(mfnLimit, bits.GetCount());
        NotList(&bits, &acc);
        acc.Assign(&bits);
      } else {
        NotList(&acc, &bits);
      }
      continue;
    }
    // AND and the positional operators.
    if (i == 0 && !hasRefs) {
      acc.Assign(&bits);
      if (tagAll) tagAll->Assign(tbits.get());
      if (occAll) occAll->Assign(obits.get());
    } else {
      CrossList(&acc, &bits);
      if (tagAll) CrossList(tagAll.get(), tbits.get());
      if (occAll) CrossList(occAll.get(), obits.get());
    }
    if ((tagAll && IsEmpty(tagAll.get())) || (occAll && IsEmpty(occAll.get()))) acc.Clear();
    if (IsEmpty(&acc)) {
      acc.Clear();
      break;  // an intersection with nothing stays empty
    }
    if (boolean) mfnLimit = MinLimit(mfnLimit, HighestMfn(&acc));
    if (tagAll) tagLimit = MinLimit(tagLimit, tagAll->GetCount());
    if (occAll) occLimit = MinLimit(occLimit, occAll->GetCount());
  }

  BitToIntList(&acc, result);
  if (op <= kOpAndNot || result->GetCount() == 0) return 0;
  if (terms.size() >= 2 && terms.size() == ops.size()) {
    // Every operand must be collected: a break above left the result empty.
    PositionalPass(space, terms, op, &acc, tagAll.get(), occAll.get(), marked, reread, result);
  }
  return 0;
}

// EvaluateOperands, failing with the code of a dictionary read that failed
// meanwhile: a term the dictionary could not answer for is no term that is
// not there.
int EvaluateStep(TKavroSpace* space, const std::vector<StepOperand>& ops, int op, int capacity, TIntList* result,
                 bool boolean) {
  kavro_32::DictionaryFaultWatch watch(space);
  const int rc = EvaluateOperands(space, ops, op, capacity, result, boolean);
  if (rc < 0 || watch.Fault() == 0) return rc;
  result->Clear();
  return watch.Fault();
}

// Evaluates the steps of a plan in order: each step's result is kept for
// the steps that refer to it, and the last step's is the answer. 0, -1
// when a step failed, the code of a dictionary read that failed, kNoMemory.
int EvaluatePlan(TKavroSpace* space, const tokenizer::SearchPlan& plan, TIntList* result, bool descending) {
  result->Clear();
  int rc = 0;
  try {
    if (space != nullptr && space->app != nullptr) {
      Tmthrd_32::Tmthrd_32_init(space->app);
      // The cache serves searches only while it is switched on; a cache
      // switched on again is checked against the files then.
      if (space->app->termCache && space->app->useSearchCache) {
        space->app->termCache->Validate(space);
        if (space->app->morphSpace) space->app->termCache->Validate(space->app->morphSpace);
      }
    }
    const size_t count = plan.steps.size();
    // A step's result is kept, at its own size, only from its step to the
    // last step that refers to it: an expression of many steps that nothing
    // refers to (a chain of stray ")(" gives one per pair) holds no lists.
    auto refersTo = [](size_t s, const tokenizer::PlanOperand& o) {
      return o.kind == tokenizer::OperandKind::kStep && o.step >= 0 && static_cast<size_t>(o.step) < s;
    };
    std::vector<size_t> lastUse(count, 0);  // 0: no later step refers to it
    for (size_t s = 0; s < count; ++s)
      for (const tokenizer::PlanOperand& o : plan.steps[s].operands)
        if (refersTo(s, o)) lastUse[static_cast<size_t>(o.step)] = s;
    std::vector<std::unique_ptr<TIntList>> kept(count);
    TIntList scratch;
    std::vector<StepOperand> operands;
    for (size_t s = 0; s < count; ++s) {
      const tokenizer::PlanStep& step = plan.steps[s];
      operands.clear();
      for (const tokenizer::PlanOperand& o : step.operands) {
        if (o.kind == tokenizer::OperandKind::kTerm) {
          operands.push_back({o.text, nullptr, false});
        } else if (refersTo(s, o) && kept[static_cast<size_t>(o.step)]) {
          operands.push_back({o.text, kept[static_cast<size_t>(o.step)].get(), true});
        }
      }
      TIntList* out = s + 1 < count ? &scratch : result;
      rc = EvaluateStep(space, operands, tokenizer::EvaluationOperator(step.code), kSearchCapacity, out, true);
      if (rc < 0) break;
      if (out == &scratch && lastUse[s] > s) {
        kept[s] = std::make_unique<TIntList>(std::max(1, scratch.GetCount()));
        kept[s]->Assign(&scratch);
      }
      for (const tokenizer::PlanOperand& o : step.operands)
        if (refersTo(s, o) && lastUse[static_cast<size_t>(o.step)] == s) kept[static_cast<size_t>(o.step)].reset();
    }
  } catch (const std::bad_alloc&) {
    result->Clear();
    rc = kNoMemory;
  }
  if (descending) {
    for (int i = 0, j = result->GetCount() - 1; i < j; ++i, --j) {
      const int t = result->Get(i);
      result->Put(i, result->Get(j));
      result->Put(j, t);
    }
  }
  return rc < 0 ? rc : 0;
}

// A search of a client-mode space goes to the server as text (the lock
// plays no part); a local one runs `evaluate`, with `lock` under the
// database's named mutex.
template <typename Evaluate>
int Dispatch(TKavroSpace* space, const std::string& expression, TIntList* result, bool lock, bool descending,
             Evaluate evaluate) {
  if (result) result->Clear();
  if (space != nullptr && space->app != nullptr && space->app->clientMode) {
    app::KavroAppContext* ctx = space->app;
    if (!ctx->client || ctx->services.clientSearch == nullptr || result == nullptr) return kNoServerAnswer;
    const int rc = ctx->services.clientSearch(ctx->client.get(), space, expression, result, descending);
    return rc < 0 ? rc : 0;
  }
  // The search reads the files at the database's paths, looked at once for
  // the whole search.
  const kavro_32::ReadCall call(space, kavro_32::ReadOf::kIndex);
  if (call.rc() != kOk) return call.rc();
  if (!lock) return evaluate();
  utils::NamedMutexGuard guard;
  if (!kavro_32::AcquireDbMutex(space, guard, g_lockWait)) return kDbLocked;
  return evaluate();
}

}  // namespace

int KavroSearch_Range(TKavroSpace* space, const TStringList* operands, unsigned char opByte, int capacity,
                      TIntList* result, bool boolean) {
  if (result == nullptr) return 0;
  result->Clear();
  if (operands == nullptr || operands->GetCount() == 0) return 0;
  std::vector<StepOperand> ops;
  for (int i = 0; i < operands->GetCount(); ++i) {
    StepOperand o;
    o.text = operands->Get(i) ? operands->Get(i) : "";
    o.isRef = !o.text.empty() && o.text[0] == '#';
    o.ref = static_cast<const TIntList*>(operands->GetObject(i));
    if (o.isRef && o.ref == nullptr) continue;  // a reference without a list is dropped
    ops.push_back(std::move(o));
  }
  return EvaluateStep(space, ops, std::min<int>(opByte, kOpConsecutive), capacity, result, boolean);
}

int KavroSearch_Range(TKavroSpace* space, const TStringList* operands, unsigned char op, int capacity,
                      TIntList* result) {
  return KavroSearch_Range(space, operands, op, capacity, result, false);
}

int KavroSearchNew(TKavroSpace* space, const TStringList* operands, unsigned char op, int capacity,
                   TIntList* result) {
  return KavroSearch_Range(space, operands, op, capacity, result, true);
}

int FreeKavroSearchNew(TKavroSpace* space, const std::string& expression, TIntList* result, bool descending) {
  if (result == nullptr) return kSearchFailed;
  result->Clear();
  tokenizer::SearchPlan plan;
  try {
    // The forms the evaluation does not take (a missing operand of an
    // operator other than "+", a doubled "*" or "^", nesting too deep) are
    // refused before anything is read.
    if (!tokenizer::ParseSearchExpression(expression, &plan, nullptr)) return kSearchFailed;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  return EvaluatePlan(space, plan, result, descending);
}

int FreeKavroSearchNew(TKavroSpace* space, const std::string& expression, TIntList* result) {
  return FreeKavroSearchNew(space, expression, result, false);
}

int KavroFreeKavroSearch(TKavroSpace* space, const std::string& expression, TIntList* result, bool lock,
                         bool descending) {
  return Dispatch(space, expression, result, lock, descending,
                  [&] { return FreeKavroSearchNew(space, expression, result, descending); });
}

int KavroFreeKavroSearch(TKavroSpace* space, const tokenizer::SearchPlan& plan, TIntList* result, bool lock,
                         bool descending) {
  return Dispatch(space, plan.expression, result, lock, descending, [&] {
    if (result == nullptr) return kSearchFailed;
    return EvaluatePlan(space, plan, result, descending);
  });
}

int KavroFreeKavroSearch(TKavroSpace* space, const std::string& expression, TIntList* result) {
  return KavroFreeKavroSearch(space, expression, result, false, false);
}

void SetLockWaitForTesting(int seconds) { g_lockWait = seconds > 0 ? seconds : kLockWaitSeconds; }

}  // namespace Search18
