// Page lists of ranked search over plus databases, and the format scan that
// filters a result list.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "Bitarr.h"
#include "ExtList.h"
#include "app_context.h"
#include "TextHelpers.h"
#include "Lists.h"
#include "record_read.h"
#include "result_codes.h"
#include "space.h"
#include "mst_format.h"
#include "ranked_search.h"
#include "boolean_search.h"

using kavro_01::TIntList;
using kavro_01::TKavroSpace;
using kavro_01::TStringList;

namespace {

// Scan formats at least this long, or naming a file or holding a group
// separator, keep the XPFT record-cache option when the context formats
// through XPFT; shorter inline ones run without a field cache.
constexpr size_t kInlineScanLimit = 500;
// The formatter's value of UNIFOR for a scan run.
constexpr int kScanUniforValue = 2;

// The caller's shelf 0, prepared format and output buffer, set aside while a
// scan runs on the space and put back afterwards. Shelf 0 is exchanged with
// an extra shelf made for the scan; the format and output buffers are
// exchanged with fresh ones.
class ScanState {
 public:
  explicit ScanState(TKavroSpace* space) : space_(space) {
    shelves_ = space->shelfCount;
    if (space->mst && shelves_ > 0 && kavro_32::KavroInitAltShelf(space, shelves_ + 1) == kOk) {
      std::swap(space->mst->shelves[0], space->mst->shelves[shelves_]);
      shelfSaved_ = true;
    }
    char* fmt = static_cast<char*>(std::calloc(kavro_01::kSpaceBufCapacity + 1, 1));
    char* out = static_cast<char*>(std::calloc(static_cast<size_t>(space->outCap) + 1, 1));
    if (fmt && out) {
      fmtText_ = space->fmtText, fmtCap_ = space->fmtCap, fmtName_ = space->fmtName;
      out_ = space->out;
      space->fmtText = fmt, space->fmtCap = kavro_01::kSpaceBufCapacity, space->fmtName = nullptr;
      space->out = out;
      xpft_.swap(space->xpftFormat);
      buffersSaved_ = true;
    } else {
      std::free(fmt);
      std::free(out);
    }
  }
  ~ScanState() {
    TKavroSpace* s = space_;
    if (buffersSaved_) {
      std::free(s->fmtText);
      std::free(s->fmtName);
      std::free(s->out);
      s->fmtText = fmtText_, s->fmtCap = fmtCap_, s->fmtName = fmtName_;
      s->out = out_;
      s->xpftFormat.swap(xpft_);
    }
    if (shelfSaved_ && s->mst && s->shelfCount > shelves_) {
      std::swap(s->mst->shelves[0], s->mst->shelves[shelves_]);
      kavro_32::KavroInitAltShelf(s, shelves_);
    }
  }
  ScanState(const ScanState&) = delete;
  ScanState& operator=(const ScanState&) = delete;
  // The caller's state could not be set aside: the scan does not run.
  bool ok() const { return buffersSaved_ && (shelfSaved_ || space_->mst == nullptr); }

 private:
  TKavroSpace* space_;
  int shelves_ = 0;
  bool shelfSaved_ = false;
  bool buffersSaved_ = false;
  char* fmtText_ = nullptr;
  int32_t fmtCap_ = 0;
  char* fmtName_ = nullptr;
  char* out_ = nullptr;
  std::shared_ptr<xpft::XpftFormatter> xpft_;
};

}  // namespace

void CrossIntLists(const TIntList* first, const TIntList* second, TIntList* out) {
  if (out == nullptr) return;
  Bitarr::TBitList a(Search18::kSearchCapacity), b(Search18::kSearchCapacity);
  Search18::IntToBitList(first, &a);
  Search18::IntToBitList(second, &b);
  Search18::CrossList(&a, &b);
  out->Clear();
  Search18::BitToIntList(&a, out);
}

void NotIntLists(const TIntList* first, const TIntList* second, TIntList* out) {
  if (out == nullptr) return;
  Bitarr::TBitList a(Search18::kSearchCapacity), b(Search18::kSearchCapacity);
  Search18::IntToBitList(first, &a);
  Search18::IntToBitList(second, &b);
  Search18::NotList(&a, &b);
  out->Clear();
  Search18::BitToIntList(&a, out);
}

namespace RangSearch {

bool IsSequenceTrue(const char* text, bool all) {
  if (text == nullptr || text[0] == '\0') return false;
  const size_t n = std::strlen(text);
  if (n == 1) return text[0] == '1';
  if (all) return std::all_of(text, text + n, [](char c) { return c == '1'; });
  return std::memchr(text, '1', n) != nullptr;
}

bool StringListObjectsListFind(const TStringList* list, int value, int& index) {
  index = 0;
  if (list == nullptr) return false;
  int lo = 0, hi = list->GetCount() - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int v = list->GetNumObject(mid);
    if (v == value) {
      index = mid;
      return true;
    }
    if (v < value) lo = mid + 1;
    else hi = mid - 1;
  }
  index = lo;
  return false;
}

}  // namespace RangSearch

void AppendPages(app::KavroAppContext* ctx, TIntList* list) {
  if (ctx == nullptr || list == nullptr || !ctx->appendPages || list->GetCount() == 0) return;
  ExtList::TMfnTagList* pairs = ctx->pageList1;
  std::vector<int> kept;
  std::unordered_set<int> tags;
  if (pairs != nullptr) {
    pairs->Sort(ExtList::stAscending);
    for (int i = 0; i < list->GetCount(); ++i) {
      const int mfn = list->Get(i);
      int pos = -1;
      if (!pairs->Find(mfn, pos) || pos < 0) continue;
      if (tags.insert(ExtList::TagOf(pairs->Get(pos))).second) kept.push_back(mfn);
    }
  }
  list->Clear();
  for (int mfn : kept) list->Add(mfn);
}

namespace {

// The value paired with `mfn` in a list sorted by MFN (its first pair).
bool PairOf(const ExtList::TMfnTagList* pairs, int mfn, int& value) {
  int pos = -1;
  if (pairs == nullptr || !pairs->Find(mfn, pos) || pos < 0) return false;
  value = ExtList::TagOf(pairs->Get(pos));
  return true;
}

}  // namespace

void AppendPages14(app::KavroAppContext* ctx, TIntList* list, TStringList* pages) {
  if (pages) pages->Clear();
  if (ctx == nullptr || list == nullptr || list->GetCount() == 0) return;
  ExtList::TMfnTagList* a = ctx->pageList1;
  ExtList::TMfnTagList* b = ctx->pageList2;
  ExtList::TMfnTagList* c = ctx->pageList3;
  if (a) a->Sort(ExtList::stAscending);
  if (b) b->Sort(ExtList::stAscending);
  if (c) c->Clear();
  std::vector<int> order;                  // catalogue MFNs in order of first rank
  std::map<int, std::set<int>> pagesOf;    // catalogue MFN -> its pages above 0
  for (int i = 0; i < list->GetCount(); ++i) {
    const int companion = list->Get(i);
    int t = 0;
    if (!PairOf(a, companion, t)) continue;
    int g = 0;
    PairOf(b, companion, g);
    auto it = pagesOf.find(t);
    if (it == pagesOf.end()) {
      it = pagesOf.emplace(t, std::set<int>()).first;
      order.push_back(t);
    }
    if (g != 0) {
      int pos = -1;
      if (c && !(c->Find(t, pos) && pos >= 0)) c->AddItem(t, companion);
      it->second.insert(g);
    }
  }
  if (pages) {
    for (int t : order) {
      std::string text;
      for (int g : pagesOf[t]) {
        if (!text.empty()) text += '\x1F';
        text += std::to_string(g);
      }
      pages->AddObject(text.c_str(), t);
    }
  }
  list->Clear();
  for (int t : order) list->Add(t);
  if (c) c->Sort(ExtList::stAscending);
}

void AppendPages14NoSort(app::KavroAppContext* ctx, TIntList* list) {
  if (ctx == nullptr || list == nullptr) return;
  ExtList::TMfnTagList* a = ctx->pageList1;
  if (a) a->Sort(ExtList::stAscending);
  if (ctx->pageList2) ctx->pageList2->Sort(ExtList::stAscending);
  std::set<int> marked;
  for (int i = 0; i < list->GetCount(); ++i) {
    int t = 0;
    if (PairOf(a, list->Get(i), t)) marked.insert(t);
  }
  list->Clear();
  for (int t : marked) list->Add(t);
}

void SearchScan(TKavroSpace* space, const std::string& format, TIntList* list, int maxCount) {
  if (format.empty() || list == nullptr || list->GetCount() == 0) return;
  if (space == nullptr || space->app == nullptr) return;
  app::KavroAppContext* ctx = space->app;
  const int32_t cacheMode = ctx->xpftCacheMode;
  if (ctx->xpftEnabled && format.size() < kInlineScanLimit && backup::MyNotLiteralPos("@", format) < 0 &&
      backup::MyNotLiteralPos("\x1C", format) < 0)
    ctx->xpftCacheMode = app::RecordCacheOpt::kNone;
  std::vector<int> kept;
  {
    ScanState saved(space);
    // The formatter stands beside search: it is reached through its services.
    const app::KavroServices& fmt = ctx->services;
    if (saved.ok() && fmt.formatPrepare && fmt.formatRun &&
        fmt.formatPrepare(space, format.data(), static_cast<int>(format.size())) == kOk) {
      const int next = kavro_32::Kavromaxmfn(space);
      for (int i = 0; i < list->GetCount(); ++i) {
        const int mfn = list->Get(i);
        if (mfn < 1 || mfn >= next) continue;  // never read
        if (kavro_32::KavroRecord(space, 0, mfn, true) != kOk) continue;
        fmt.formatRun(space, 0, 1, kScanUniforValue, kavro_01::kSpaceBufCapacity, nullptr);
        if (RangSearch::IsSequenceTrue(space->out, false)) kept.push_back(mfn);
        if (maxCount > 0 && static_cast<int>(kept.size()) >= maxCount) break;
      }
    }
  }
  ctx->xpftCacheMode = cacheMode;
  list->Clear();
  for (int mfn : kept) list->Add(mfn);
}
