#include "operand_postings.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "Bitarr.h"
#include "ExtList.h"
#include "TextUtil.h"
#include "app_context.h"
#include "TextHelpers.h"
#include "words.h"
#include "Lists.h"
#include "fields.h"
#include "postings.h"
#include "record_read.h"
#include "terms.h"
#include "result_codes.h"
#include "space.h"
#include "term_cache.h"
#include "word_chars.h"

using kavro_01::TIntList;
using kavro_01::TKavroSpace;
using kavro_01::TStringList;

namespace {

// The morphology database keeps every word form under this prefix.
constexpr const char kMorphTermPrefix[] = "K=";

int64_t g_postingsRead = 0;

// Postings taken from the inverted file in one step of a walk.
constexpr int kPostingBatch = 256;

bool StartsWith(const std::string& text, const std::string& head) {
  return text.size() >= head.size() && text.compare(0, head.size(), head) == 0;
}

void SetBuffer(char* buffer, const std::string& term) {
  std::memset(buffer, 0, kavro_01::kInvTermBufSize);
  std::memcpy(buffer, term.data(), std::min<size_t>(term.size(), kavro_01::kInvMaxKeyLen));
}

trmcache::TrmCache* UsableCache(TKavroSpace* space) {
  if (space == nullptr || space->app == nullptr || !space->app->useSearchCache) return nullptr;
  return space->app->termCache.get();
}

// The dictionary look-up with the two rules of search: a term written with
// a trailing blank finds only terms that continue after that blank, and a
// term whose postings were all deleted never counts as found.
int FindRaw(TKavroSpace* space, char* buffer, const std::string& term) {
  int rc = kavro_32::Kavrofind(space, buffer);
  if (rc != kOk) return rc;
  if (!term.empty() && term.back() == ' ') {
    std::string bare = term;
    while (!bare.empty() && bare.back() == ' ') bare.pop_back();
    if (bare == buffer) {
      do {
        rc = kavro_32::Kavronxtterm(space, buffer);
        if (rc != kOk) return rc;
      } while (std::strlen(buffer) < term.size() && term.find(buffer) != std::string::npos);
      if (kavro_32::Kavronposts(space) > 0) return kTermNotFound;
    }
  }
  if (kavro_32::Kavronposts(space) > 0) return kOk;
  // Found, but without postings: the next term that has some is the answer.
  do {
    rc = kavro_32::Kavronxtterm(space, buffer);
    if (rc != kOk) return rc;
  } while (kavro_32::Kavronposts(space) <= 0);
  return kTermNotFound;
}

// Reads one term (or cached request) and its postings, from the term cache
// when it may be used, else from the inverted file.
class Reader {
 public:
  // `cacheName` names the cache item; `parentRequest` (for a morphology
  // form) the request that records it as a sub-term.
  Reader(TKavroSpace* space, bool useCache, std::string cacheName, std::string parentRequest = std::string())
      : space_(space), name_(std::move(cacheName)), parent_(std::move(parentRequest)) {
    cache_ = useCache ? UsableCache(space) : nullptr;
    if (cache_ && !parent_.empty()) cache_->AddSubTerm(space_, parent_, name_);
  }

  // Starts loading the request into the cache unless the cache holds it.
  void BeginRequest() {
    if (!cache_) return;
    if (cache_->ContainsTerm(space_, name_, false)) return;
    cache_->BeginLoad();
    loading_ = true;
  }

  int Find(char* buffer, const std::string& term) {
    if (cache_ && cache_->FindTerm(space_, name_)) {
      served_ = true;
      // A failure kept in the cache is the dictionary's answer again.
      const int rc = cache_->GetResult();
      kavro_32::NoteDictionaryFault(space_, rc);
      return rc;
    }
    const int rc = FindRaw(space_, buffer, term);
    if (cache_) {
      const int nposts = (rc == kOk || rc == kTermNotFound) ? kavro_32::Kavronposts(space_) : 0;
      cache_->AddTerm(space_, name_, rc, nposts);
    }
    return rc;
  }

  bool Next() {
    if (cache_) {
      if (cache_->NextPosting()) return true;
      if (served_ || (!cache_->IsLoading() && cache_->FullyLoaded())) return false;
    }
    if (kavro_32::Kavronxtpost(space_) != kOk) {
      // A list that a failure cut short is no whole result to keep. (The
      // search watches the faults: one noted before this list only fails
      // the search sooner.)
      if (space_->app != nullptr && space_->app->dictionaryFault != 0) Drop();
      return false;
    }
    ++g_postingsRead;
    if (cache_) {
      if (!cache_->AddPosting(space_) || !cache_->NextPosting()) Drop();
    }
    return true;
  }

  int Word(int w) {
    if (cache_ && cache_->CursorValid()) return cache_->GetPosting(w);
    return kavro_32::Kavroposting(space_, static_cast<short>(w));
  }

  // The cache cannot keep this item: it is removed and the rest of the term
  // is read from the inverted file.
  void Drop() {
    if (!cache_) return;
    if (served_) return;  // a served item is complete; nothing to drop
    cache_->RemoveTerm(trmcache::TrmCache::Label(space_) + name_);
    if (!parent_.empty()) cache_->RemoveSubTerm(space_, parent_, name_);
    if (loading_) cache_->EndLoad();
    loading_ = false;
    cache_ = nullptr;
  }

  void Finish() {
    if (cache_ && loading_) cache_->EndLoad();
    loading_ = false;
  }

  bool served() const { return served_; }
  bool bypass() const { return cache_ == nullptr; }

 private:
  TKavroSpace* space_;
  std::string name_;
  std::string parent_;
  trmcache::TrmCache* cache_ = nullptr;
  bool served_ = false;
  bool loading_ = false;
};

// What a walk over postings does with each posting.
enum class Take { Keep, Skip, Stop };

class Sink {
 public:
  virtual ~Sink() = default;
  // Stop is honoured only while the cache is not being filled.
  virtual Take Posting(int mfn, int tag, int occ, int pos, bool canStop) = 0;
  // Nothing can match (a limit of 0).
  virtual bool Impossible() const { return false; }
  // The posting words the sink looks at besides the MFN (the others are not
  // read, which saves most of the work of a long posting list).
  virtual bool NeedsTag() const { return true; }
  virtual bool NeedsOcc() const { return true; }
  virtual bool NeedsPos() const { return true; }
  // The term about to be read has about this many postings.
  virtual void Expect(int /*postings*/) {}
  // A run of postings read from the inverted file (never from the cache), of
  // which only those of the qualifier's tags count (all when it has none);
  // false when the sink stops the term. `used` is the number of postings
  // looked at, the one that stopped it included.
  virtual bool Postings(const kavro_01::TifpItemPosting* p, int n, const std::vector<int>& tags, int& used) {
    for (int i = 0; i < n; ++i) {
      const int tag = static_cast<int>(p[i].tag);
      if (!tags.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) continue;
      if (Posting(static_cast<int>(p[i].mfn), tag, static_cast<int>(p[i].occ), static_cast<int>(p[i].cnt), true) ==
          Take::Stop) {
        used = i + 1;
        return false;
      }
    }
    used = n;
    return true;
  }
};

// An operand taken apart, with the text it came from: the name of its
// whole result in the term cache.
struct Operand : OperandParts {
  Operand(const std::string& text, bool morphAllowed) : OperandParts(ReadOperand(text, morphAllowed)), request(text) {}
  std::string request;
};

bool TagAdmitted(const Operand& op, int tag) {
  return op.tags.empty() || std::find(op.tags.begin(), op.tags.end(), tag) != op.tags.end();
}

bool WalkCondition(const Operand& op, const char* dictTerm) {
  const std::string t(dictTerm);
  if (op.range) {
    if (op.prefixBound && StartsWith(t, op.upper)) return true;
    return backup::Utf8Compare0(t, op.upper) <= 0;
  }
  if (op.trunc) return StartsWith(t, op.term);
  return true;
}

// Reads the postings of the reader's current term into the sink, up to the
// end of the term or a posting at which the sink stops the term (postings
// come in ascending MFN order; a walk goes on with the next term).
void ReadPostings(TKavroSpace* space, Reader& reader, const Operand& op, bool boolean, Sink& sink) {
  // Without the term cache and without page pairs to collect, postings are
  // taken from the inverted file a segment at a time.
  if (reader.bypass() && (boolean || !space->isPlus)) {
    kavro_01::TifpItemPosting batch[kPostingBatch];
    for (;;) {
      const int n = kavro_32::Kavronxtposts(space, batch, kPostingBatch);
      if (n <= 0) return;
      int used = n;
      const bool goOn = sink.Postings(batch, n, op.tags, used);
      g_postingsRead += used;
      if (!goOn) return;
    }
  }
  const bool needTag = sink.NeedsTag(), needOcc = sink.NeedsOcc(), needPos = sink.NeedsPos();
  while (reader.Next()) {
    const int mfn = reader.Word(1);
    if (AddMfnPage(space, mfn, boolean, reader.bypass())) {
      reader.Drop();
      continue;
    }
    const int tag = !op.tags.empty() || needTag ? reader.Word(2) : 0;
    if (!TagAdmitted(op, tag)) continue;
    const int occ = needOcc ? reader.Word(3) : 0;
    const int pos = needPos ? reader.Word(4) : 0;
    if (sink.Posting(mfn, tag, occ, pos, reader.bypass()) == Take::Stop) return;
  }
}

// Exact, truncated and range terms: the look-up and the walk over the
// following dictionary terms.
void WalkTerm(TKavroSpace* space, const Operand& op, bool useCache, bool boolean, Sink& sink) {
  app::KavroAppContext* ctx = space->app;
  const bool walks = op.trunc || op.range;
  // An empty exact term would stand on the first dictionary term.
  if (op.term.empty() && !walks) return;
  Reader reader(space, useCache, op.request);
  reader.BeginRequest();
  char* buffer = ctx->termBuf;
  SetBuffer(buffer, op.term);
  const int rc = reader.Find(buffer, op.term);
  const bool ok = rc == kOk || (walks && (rc == kTermNotFound || rc == kBeforeFirstTerm));
  if (!ok || sink.Impossible()) {
    reader.Finish();
    return;
  }
  if (!reader.served() && !WalkCondition(op, buffer)) {
    reader.Finish();
    return;
  }
  while (true) {
    if (!reader.served()) sink.Expect(kavro_32::Kavronposts(space));
    ReadPostings(space, reader, op, boolean, sink);
    if (reader.served() || !walks) break;
    const std::string previous(buffer);
    const int step = kavro_32::Kavronxtterm(space, buffer);
    if (step != kOk) {
      // A walk that a failure cut short is no whole result to keep.
      if (kavro_32::IsDictionaryFault(step)) reader.Drop();
      break;
    }
    if (backup::Utf8Compare0(std::string(buffer), previous) <= 0) break;
    if (!WalkCondition(op, buffer)) break;
  }
  reader.Finish();
}

std::string FieldValue(TKavroSpace* space, int n) {
  int tag = 0, length = 0;
  const char* value = kavro_32::Kavrofield(space, 0, n, tag, length);
  if (value == nullptr || length <= 0) return std::string();
  return std::string(value, static_cast<size_t>(length));
}

// Adds to `forms` the upper-cased forms of the morphology record in shelf 0
// (field 10, first occurrence, then every field 20), each after `prefix`.
void AddRecordForms(TKavroSpace* morph, const std::string& prefix, std::vector<std::string>& forms) {
  auto add = [&](const std::string& value) {
    if (value.empty()) return;
    std::string form = prefix + value;
    backup::Utf8UpperCase(form);
    CutSearchTerm(form);
    if (form.empty()) return;
    if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(form);
  };
  const int base = kavro_32::Kavrofieldn(morph, 0, 10, 1);
  if (base > 0) add(FieldValue(morph, base));
  const int n = kavro_32::Kavronfields(morph, 0);
  for (int k = 1; k <= n; ++k)
    if (kavro_32::Kavrofldtag(morph, 0, k) == 20) add(FieldValue(morph, k));
}

std::string MorphPrefix(const app::KavroAppContext* ctx) {
  return ctx->morphPrefix ? std::string(ctx->morphPrefix) : std::string();
}

// The forms of a "@" term from the context's morphology database; false when
// the database does not know the word.
bool ExpandMorph(TKavroSpace* space, const std::string& term, bool useCache, std::vector<std::string>& forms) {
  app::KavroAppContext* ctx = space->app;
  if ((ctx->morphPrefix == nullptr || ctx->morphPrefix[0] == '\0')) {
    const size_t eq = term.find('=');
    if (eq != std::string::npos) Tmthrd_32::InitMorphPrefix(space, term.substr(0, eq + 1).c_str());
  }
  const std::string prefix = MorphPrefix(ctx);
  std::string lookup = kMorphTermPrefix + (term.size() > prefix.size() ? term.substr(prefix.size()) : std::string());
  CutSearchTerm(lookup);
  TKavroSpace* morph = ctx->morphSpace;
  Reader reader(morph, useCache, lookup);
  char* buffer = ctx->termBuf;
  SetBuffer(buffer, lookup);
  if (reader.Find(buffer, lookup) != kOk) return false;
  forms.clear();
  forms.push_back(term);
  // The morphology records are read after the postings: a record read must
  // not move the dictionary under the cursor.
  std::vector<int> mfns;
  while (reader.Next()) mfns.push_back(reader.Word(1));
  reader.Finish();
  for (int mfn : mfns)
    if (kavro_32::KavroRecord(morph, 0, mfn) == kOk) AddRecordForms(morph, prefix, forms);
  return true;
}

// Searches an operand: morphology forms, or the plain walk. `positional`
// selects the rules of the positional pass ("@" always asks for morphology,
// the stem fallback applies in every database).
void SearchOperand(TKavroSpace* space, Operand op, bool useCache, bool boolean, bool positional, Sink& sink) {
  app::KavroAppContext* ctx = space->app;
  if (op.morph) {
    if (ctx->morphSpace == nullptr) {
      op.morph = false;
      op.trunc = true;
    } else {
      std::vector<std::string> forms;
      if (ExpandMorph(space, op.term, useCache, forms)) {
        for (const std::string& form : forms) {
          if (sink.Impossible()) break;
          Reader reader(space, useCache, form, op.request);
          SetBuffer(ctx->termBuf, form);
          if (reader.Find(ctx->termBuf, form) != kOk) {
            reader.Finish();
            continue;
          }
          ReadPostings(space, reader, op, boolean, sink);
          reader.Finish();
        }
        return;
      }
      op.morph = false;
      if (positional || !space->isPlus || ctx->searchCompat2017) {
        const std::string prefix = MorphPrefix(ctx);
        op.trunc = Trunc(op.term, prefix.empty() ? nullptr : prefix.c_str());
      }
    }
  }
  WalkTerm(space, op, useCache, boolean, sink);
}

// Record pass: bits of records, tags and occurrences.
class BitSink : public Sink {
 public:
  BitSink(TKavroSpace* space, Bitarr::TBitList* mfns, Bitarr::TBitList* tags, Bitarr::TBitList* occs, int mfnLimit,
          int tagLimit, int occLimit, bool pagePairs, std::vector<std::array<int, 4>>* marked = nullptr)
      : space_(space), mfns_(mfns), tags_(tags), occs_(occs), mfnLimit_(mfnLimit), tagLimit_(tagLimit),
        occLimit_(occLimit), pagePairs_(pagePairs), marked_(marked) {}

  Take Posting(int mfn, int tag, int occ, int pos, bool canStop) override {
    if (mfnLimit_ >= 0 && mfn > mfnLimit_) return canStop ? Take::Stop : Take::Skip;
    if (occs_ && occLimit_ >= 0 && occ > occLimit_) return Take::Skip;
    if (tags_ && tagLimit_ >= 0 && tag > tagLimit_) return Take::Skip;
    if (mfn < 1) return Take::Skip;
    if (pagePairs_ && space_->app->pageList1) space_->app->pageList1->AddItem(mfn, tag);
    // Postings repeat the MFN, tag and occurrence of the one before them
    // most of the time: a bit already set is not set again.
    if (mfn != lastMfn_) mfns_->Put(mfn - 1, true), lastMfn_ = mfn;
    if (tags_ && tag >= 1 && tag != lastTag_) tags_->Put(tag - 1, true), lastTag_ = tag;
    if (occs_ && occ >= 1 && occ != lastOcc_) occs_->Put(occ - 1, true), lastOcc_ = occ;
    if (marked_) marked_->push_back({mfn, tag, occ, pos});
    return Take::Keep;
  }
  // Plain Boolean steps want only the records: their bits are set straight
  // into the list, grown once for the run.
  bool Postings(const kavro_01::TifpItemPosting* p, int n, const std::vector<int>& tags, int& used) override {
    if (tags_ != nullptr || occs_ != nullptr || pagePairs_ || marked_ != nullptr || !tags.empty())
      return Sink::Postings(p, n, tags, used);
    int take = n;
    bool goOn = true;
    int top = 0;
    for (int i = 0; i < n; ++i) {
      const int mfn = static_cast<int>(p[i].mfn);
      if (mfnLimit_ >= 0 && mfn > mfnLimit_) {
        take = i;
        goOn = false;
        break;
      }
      top = std::max(top, mfn);
    }
    used = goOn ? n : take + 1;
    if (top > mfns_->GetCount() && !mfns_->SetCount(top)) {
      for (int i = 0; i < take; ++i) mfns_->Put(static_cast<int>(p[i].mfn) - 1, true);  // as far as it goes
      return goOn;
    }
    uint8_t* bits = mfns_->GetData();
    for (int i = 0; i < take; ++i) {
      const int mfn = static_cast<int>(p[i].mfn);
      if (mfn < 1) continue;
      bits[(mfn - 1) >> 3] |= static_cast<uint8_t>(0x80u >> ((mfn - 1) & 7));
    }
    if (take > 0) lastMfn_ = static_cast<int>(p[take - 1].mfn);
    return goOn;
  }
  bool Impossible() const override { return mfnLimit_ == 0 || tagLimit_ == 0 || occLimit_ == 0; }
  bool NeedsTag() const override { return tags_ != nullptr || pagePairs_ || marked_ != nullptr; }
  bool NeedsOcc() const override { return occs_ != nullptr || marked_ != nullptr; }
  bool NeedsPos() const override { return marked_ != nullptr; }
  void Expect(int postings) override {
    if (marked_ == nullptr || postings <= 0) return;
    const size_t want = marked_->size() + static_cast<size_t>(postings);
    // Geometric growth, so that a walk over many small terms stays linear.
    if (want > marked_->capacity()) marked_->reserve(std::max(want, 2 * marked_->capacity()));
  }

 private:
  TKavroSpace* space_;
  Bitarr::TBitList* mfns_;
  Bitarr::TBitList* tags_;
  Bitarr::TBitList* occs_;
  int mfnLimit_, tagLimit_, occLimit_;
  bool pagePairs_;
  std::vector<std::array<int, 4>>* marked_;
  int lastMfn_ = 0, lastTag_ = 0, lastOcc_ = 0;
};

bool InSet(const Bitarr::TBitList* set, int n) {
  if (set == nullptr) return true;
  return n >= 1 && n <= set->GetCount() && set->Get(n - 1);
}

// Positional pass: the postings inside the candidate records.
class CashSink : public Sink {
 public:
  CashSink(const Bitarr::TBitList* candidates, const Bitarr::TBitList* tags, const Bitarr::TBitList* occs,
           std::vector<std::array<int, 4>>& out)
      : candidates_(candidates), tags_(tags), occs_(occs), out_(out) {}

  Take Posting(int mfn, int tag, int occ, int pos, bool canStop) override {
    if (candidates_ && mfn > candidates_->GetCount()) return canStop ? Take::Stop : Take::Skip;
    if (!InSet(candidates_, mfn) || !InSet(tags_, tag) || !InSet(occs_, occ)) return Take::Skip;
    out_.push_back({mfn, tag, occ, pos});
    return Take::Keep;
  }

 private:
  const Bitarr::TBitList* candidates_;
  const Bitarr::TBitList* tags_;
  const Bitarr::TBitList* occs_;
  std::vector<std::array<int, 4>>& out_;
};

}  // namespace

// ---------------------------------------------------------------------------

namespace {

constexpr size_t kNoPlace = std::string::npos;

// Where FindEndQuote finds the parts of a term: the term's bytes, and the
// "/" of a qualifier with the bytes of its inside.
struct QuoteParts {
  size_t termBegin = 0, termEnd = 0;
  size_t slash = kNoPlace;  // kNoPlace: no qualifier
  size_t insideBegin = 0, insideEnd = 0;
  size_t afterClose = kNoPlace;  // text after a closing quote, read as unquoted: its first byte
};

// The inside of a qualifier runs from `from` to the term's last byte, the
// closing parenthesis. When the qualifier is not closed there, the last byte
// is kept: an unclosed "/(200" still means field 200, not 20.
void QualifierInside(const std::string& t, size_t from, QuoteParts& p) {
  p.insideBegin = std::min(from, t.size());
  p.insideEnd = t.size();
  if (p.insideEnd > p.insideBegin && t.back() == ')') --p.insideEnd;
}

QuoteParts LocateQuoteParts(const std::string& t) {
  QuoteParts p;
  const size_t n = t.size();
  p.termEnd = n;
  if (n < 2) return p;
  if (t[0] == '"') {
    const size_t close = t.rfind('"');
    if (close > 0) {
      if (close == n - 1) {
        p.termBegin = 1;
        p.termEnd = close;
        return p;
      }
      if (t.compare(close + 1, 2, "/(") == 0) {
        p.termBegin = 1;
        p.termEnd = close;
        p.slash = close + 1;
        QualifierInside(t, close + 3, p);
        return p;
      }
      p.afterClose = close + 1;  // anything else after the quote: the term is read as unquoted
    }
  }
  const size_t q = t.find("/(");
  if (q == kNoPlace) return p;
  p.termEnd = q;
  p.slash = q;
  QualifierInside(t, q + 2, p);
  return p;
}

// The field tag a qualifier piece names, 0 when it names none: a whole
// decimal number (blanks may lead it) from 1 to the largest int.
int QualifierTag(const std::string& piece) {
  bool whole = false;
  const int64_t v = utils::TextUtil::Int64ParseExact(piece.c_str(), whole);
  return whole && v >= 1 && v <= INT_MAX ? static_cast<int>(v) : 0;
}

// Calls f(offset of the piece in `text`, its tag or 0) for every
// comma-separated piece of a qualifier's inside.
template <typename F>
void ForEachQualifierPiece(const std::string& text, F f) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == kNoPlace) comma = text.size();
    f(start, QualifierTag(text.substr(start, comma - start)));
    start = comma + 1;
  }
}

// The notes of a qualifier written at `p.slash` of `t`, whose tags are `tags`.
void NoteQualifier(const std::string& t, const QuoteParts& p, const std::vector<int>& tags,
                   std::vector<OperandNote>& notes) {
  const size_t close = t.find(')', p.slash + 2);
  if (close == kNoPlace)
    notes.push_back({p.slash, "unclosed qualifier"});
  else if (close + 1 < t.size())
    notes.push_back({close + 1, "text after a qualifier"});
  if (tags.empty()) {
    notes.push_back({p.slash, "qualifier without a valid field tag, every field is searched"});
    return;
  }
  const std::string inside = t.substr(p.insideBegin, p.insideEnd - p.insideBegin);
  ForEachQualifierPiece(inside, [&](size_t at, int tag) {
    if (tag == 0) notes.push_back({p.insideBegin + at, "qualifier piece that is not a field tag, ignored"});
  });
}

// FindEndQuote on `t`, which stands at `base` of the operand; notes go to
// `notes` when it is given.
void TakeQuotes(std::string& t, std::string& qualifier, size_t base, QuoteParts& parts,
                std::vector<OperandNote>* notes) {
  parts = LocateQuoteParts(t);
  if (notes && parts.afterClose != kNoPlace)
    notes->push_back({base + parts.afterClose, "text after the closing quote, the quotes are part of the term"});
  qualifier.clear();
  if (parts.slash != kNoPlace) qualifier = t.substr(parts.insideBegin, parts.insideEnd - parts.insideBegin);
}

}  // namespace

void FindEndQuote(std::string& term, std::string& qualifier) {
  QuoteParts parts;
  TakeQuotes(term, qualifier, 0, parts, nullptr);
  term = term.substr(parts.termBegin, parts.termEnd - parts.termBegin);
}

void ParseQualification(const std::string& text, TIntList* tags) {
  if (tags == nullptr) return;
  ForEachQualifierPiece(text, [&](size_t, int tag) {
    if (tag > 0) tags->Add(tag);
  });
}

OperandParts ReadOperand(const std::string& operand, bool morphAllowed) {
  OperandParts op;
  // Quotes pair up from the left; an odd one opens a term that runs to the
  // end of the expression.
  const size_t lastQuote = operand.rfind('"');
  if (std::count(operand.begin(), operand.end(), '"') % 2 != 0)
    op.notes.push_back({lastQuote, "unclosed quote, the rest of the expression is part of the term"});
  std::string s = operand;
  const size_t r = s.find("[...]");
  if (r != kNoPlace) {
    std::string upper = s.substr(r + 5);
    std::string ignored;
    QuoteParts parts;
    TakeQuotes(upper, ignored, r + 5, parts, &op.notes);
    upper = upper.substr(parts.termBegin, parts.termEnd - parts.termBegin);
    if (!upper.empty() && upper.back() == '$') {
      upper.pop_back();
      op.prefixBound = true;
    }
    backup::ComposeNfc(upper);
    CutSearchTerm(upper);
    op.upper = upper;
    op.range = true;
    s.resize(r);
  }
  std::string qualifier;
  QuoteParts parts;
  TakeQuotes(s, qualifier, 0, parts, &op.notes);
  ForEachQualifierPiece(qualifier, [&](size_t, int tag) {
    if (tag > 0) op.tags.push_back(tag);
  });
  if (parts.slash != kNoPlace) NoteQualifier(s, parts, op.tags, op.notes);
  s = s.substr(parts.termBegin, parts.termEnd - parts.termBegin);
  if (!op.range && morphAllowed && !s.empty() && s.back() == '@') {
    s.pop_back();
    op.morph = true;
  } else if (!s.empty() && s.back() == '$') {
    s.pop_back();
    op.trunc = !op.range;
  }
  // Index terms are in NFC: a letter typed with a combining mark finds them.
  backup::ComposeNfc(s);
  CutSearchTerm(s);
  op.term = s;
  if (op.notes.size() > 1)
    std::stable_sort(op.notes.begin(), op.notes.end(),
                     [](const OperandNote& a, const OperandNote& b) { return a.offset < b.offset; });
  return op;
}

void CutSearchTerm(std::string& term) {
  if (term.size() <= static_cast<size_t>(backup::kMaxTermBytes)) return;
  std::string cut = term;
  backup::CutTerm(cut);
  // A text that is not UTF-8 is cut by bytes rather than lost.
  if (cut.empty()) cut = term.substr(0, static_cast<size_t>(backup::kMaxTermBytes));
  term.swap(cut);
}

bool Trunc(std::string& term, const char* prefix) {
  std::wstring w;
  utils::TextUtil::ReadAllText(term.data(), static_cast<int>(term.size()), w);
  const size_t plen = prefix ? std::strlen(prefix) : 0;
  if (term.size() < plen || w.size() < plen) return false;
  const size_t k = w.size() - plen;
  if (k <= 4) return false;
  const int n = backup::FLEXMN(w.substr(plen));
  if (n > 0 && static_cast<size_t>(n) < k) {
    w.resize(w.size() - static_cast<size_t>(n));
    utils::TextUtil::ConvertToUTF8(w, term);
  }
  return true;
}

int kavrofindNew(TKavroSpace* space, char* buffer, const std::string& term, const std::string& cacheName,
                 bool bypass) {
  if (space == nullptr || buffer == nullptr) return kInvertedFileError;
  trmcache::TrmCache* cache = bypass ? nullptr : UsableCache(space);
  if (cache && cache->FindTerm(space, cacheName)) {
    const int kept = cache->GetResult();
    kavro_32::NoteDictionaryFault(space, kept);
    return kept;
  }
  const int rc = FindRaw(space, buffer, term);
  if (cache) {
    const int nposts = (rc == kOk || rc == kTermNotFound) ? kavro_32::Kavronposts(space) : 0;
    cache->AddTerm(space, cacheName, rc, nposts);
  }
  return rc;
}

int kavronpostsnew(TKavroSpace* space, bool bypass) {
  trmcache::TrmCache* cache = bypass ? nullptr : UsableCache(space);
  if (cache && cache->HasCurrent()) return cache->GetNPosts();
  return kavro_32::Kavronposts(space);
}

int kavronxtpostnew(TKavroSpace* space, bool bypass) {
  trmcache::TrmCache* cache = bypass ? nullptr : UsableCache(space);
  if (cache) {
    if (cache->NextPosting()) return kOk;
    if (!cache->IsLoading() && cache->FullyLoaded()) return kInvertedFileError;
  }
  if (kavro_32::Kavronposts(space) <= 0) return -1;
  const int rc = kavro_32::Kavronxtpost(space);
  if (rc != kOk) return rc;
  ++g_postingsRead;
  if (cache) {
    if (!cache->AddPosting(space) || !cache->NextPosting()) return kInvertedFileError;
  }
  return kOk;
}

int kavropostingnew(TKavroSpace* space, int word, bool bypass) {
  trmcache::TrmCache* cache = bypass ? nullptr : UsableCache(space);
  if (cache && cache->CursorValid()) return cache->GetPosting(word);
  return kavro_32::Kavroposting(space, static_cast<short>(word));
}

bool AddMfnPage(TKavroSpace* space, int mfn, bool boolean, bool bypass) {
  if (boolean || space == nullptr || !space->isPlus || space->app == nullptr) return false;
  app::KavroAppContext* ctx = space->app;
  Bitarr::TBitList* filter = ctx->mfnFilter;
  const bool filterOn = filter != nullptr && filter->GetCount() > 0;
  if (ctx->filterByMfn && filterOn && !InSet(filter, mfn)) return true;
  if (ctx->collectPages) {
    // The posting may be served by the term cache: its words come from
    // there, not from the inverted file's cursor. Only a text posting names
    // the catalogue record whose text it holds (its third word); its fifth,
    // the words of its sentence, is never 0. That of an ordinary term's
    // posting is: a companion's own index table that makes terms of the
    // page text gives such postings, whose third word is an occurrence.
    if (kavropostingnew(space, 5, bypass) == 0) return true;
    const int page = kavropostingnew(space, 3, bypass);
    const int word6 = kavropostingnew(space, 6, bypass);
    if (filterOn && !InSet(filter, page)) return true;
    if (ctx->pageList1) ctx->pageList1->AddItem(mfn, page);
    if (ctx->pageList2) ctx->pageList2->AddItem(mfn, word6);
  }
  return false;
}

namespace Tmthrd_32 {

void Tmthrd_32_init(app::KavroAppContext* ctx) {
  if (ctx == nullptr) return;
  if (!ctx->termCache) {
    ctx->termCache = std::make_shared<trmcache::TrmCache>();
    ctx->termCache->Attach(ctx);
  }
  app::kavro_app_page_lists(ctx);
}

void TrmPostProc_Range(TKavroSpace* space, const char* /*dbName*/, const std::string& operand, int /*op*/,
                       Bitarr::TBitList* mfns, Bitarr::TBitList* tags, Bitarr::TBitList* occs, int mfnLimit,
                       int tagLimit, int occLimit, bool boolean) {
  TrmPostProc_Collect(space, operand, mfns, tags, occs, mfnLimit, tagLimit, occLimit, boolean, nullptr);
}

void TrmPostProc_Collect(TKavroSpace* space, const std::string& operand, Bitarr::TBitList* mfns,
                         Bitarr::TBitList* tags, Bitarr::TBitList* occs, int mfnLimit, int tagLimit, int occLimit,
                         bool boolean, std::vector<std::array<int, 4>>* marked) {
  if (space == nullptr || space->app == nullptr || mfns == nullptr) return;
  app::KavroAppContext* ctx = space->app;
  Tmthrd_32_init(ctx);
  const Operand op(operand, !boolean || ctx->morphMarker);
  const bool noLimits = mfnLimit < 0 && tagLimit < 0 && occLimit < 0;
  BitSink sink(space, mfns, tags, occs, mfnLimit, tagLimit, occLimit, boolean && ctx->appendPages, marked);
  SearchOperand(space, op, noLimits, boolean, false, sink);
}

void TrmPostProc_Range(TKavroSpace* space, const char* dbName, const std::string& operand, int op,
                       Bitarr::TBitList* mfns, Bitarr::TBitList* tags, Bitarr::TBitList* occs, int mfnLimit,
                       int tagLimit, int occLimit) {
  TrmPostProc_Range(space, dbName, operand, op, mfns, tags, occs, mfnLimit, tagLimit, occLimit, false);
}

void TrmPostProc_RangeNew(TKavroSpace* space, const char* dbName, const std::string& operand, int op,
                          Bitarr::TBitList* mfns, Bitarr::TBitList* tags, Bitarr::TBitList* occs, int mfnLimit,
                          int tagLimit, int occLimit) {
  TrmPostProc_Range(space, dbName, operand, op, mfns, tags, occs, mfnLimit, tagLimit, occLimit, true);
}

void CollectPostings(TKavroSpace* space, const std::string& operand, const Bitarr::TBitList* candidates,
                     const Bitarr::TBitList* tags, const Bitarr::TBitList* occs,
                     std::vector<std::array<int, 4>>& groups) {
  if (space == nullptr || space->app == nullptr) return;
  Tmthrd_32_init(space->app);
  const Operand op(operand, true);
  CashSink sink(candidates, tags, occs, groups);
  SearchOperand(space, op, true, true, true, sink);
  // One term's postings arrive in order; a walk or morphology forms interleave.
  if (!std::is_sorted(groups.begin(), groups.end())) std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
}

void TrmPostCash(TKavroSpace* space, const std::string& operand, const Bitarr::TBitList* candidates,
                 const Bitarr::TBitList* tags, const Bitarr::TBitList* occs, TIntList* list) {
  if (list == nullptr) return;
  std::vector<std::array<int, 4>> groups;
  for (int i = 0; i + 3 < list->GetCount(); i += 4)
    groups.push_back({list->Get(i), list->Get(i + 1), list->Get(i + 2), list->Get(i + 3)});
  CollectPostings(space, operand, candidates, tags, occs, groups);
  list->Clear();
  list->SetCapacity(static_cast<int>(groups.size() * 4));
  for (const auto& g : groups)
    for (int v : g) list->Add(v);
}

void TrmPostCashProc(const TIntList* list, Bitarr::TBitList* out, int bound, int mfn, int tag, int occ,
                     int /*unused*/, int number, unsigned char op) {
  if (list == nullptr || out == nullptr || bound == 0) return;
  const int count = list->GetCount();
  for (int i = 0; i + 3 < count; i += 4) {
    const int m = list->Get(i), t = list->Get(i + 1), o = list->Get(i + 2), p = list->Get(i + 3);
    if (m < mfn) continue;
    if (m > mfn) break;
    if (tag == 0) {
      if (bound > 0 && t > bound) break;
      if (t >= 1) out->Put(t - 1, true);
      continue;
    }
    if (t < tag) continue;
    if (t > tag) break;
    if (occ == 0) {
      if (bound > 0 && o > bound) break;
      if (o >= 1) out->Put(o - 1, true);
      continue;
    }
    if (o < occ) continue;
    if (o > occ) break;
    if (bound > 0 && p > bound) break;
    if (op == 5) {
      for (int b = p - number; b <= p - 1; ++b)
        if (b >= 0) out->Put(b, true);
    } else {
      const int b = p - 1 - number;
      if (b >= 0) out->Put(b, true);
    }
  }
}

void InitMorphPrefix(TKavroSpace* space, const char* prefix) {
  if (space == nullptr || space->app == nullptr || prefix == nullptr || prefix[0] == '\0') return;
  char* copy = static_cast<char*>(std::malloc(std::strlen(prefix) + 1));
  if (copy == nullptr) return;
  std::strcpy(copy, prefix);
  std::free(space->app->morphPrefix);
  space->app->morphPrefix = copy;
}

void InitMorph(TKavroSpace* morph, const char* prefix) {
  if (morph == nullptr || morph->app == nullptr) return;
  morph->app->morphSpace = morph;
  InitMorphPrefix(morph, prefix);
  morph->app->morphMarker = true;
}

void ClearMorph(TKavroSpace* space) {
  if (space == nullptr || space->app == nullptr) return;
  space->app->morphSpace = nullptr;
}

void InitFlexList(std::string& term, TStringList* endings) {
  if (endings) endings->Clear();
  const size_t dollar = term.find('$');
  if (dollar == std::string::npos) return;
  const std::string rest = term.substr(dollar + 1);
  term.resize(dollar + 1);
  if (endings == nullptr || rest.empty()) return;
  size_t start = 0;
  while (start < rest.size()) {
    size_t comma = rest.find(',', start);
    if (comma == std::string::npos) comma = rest.size();
    endings->AddString(rest.substr(start, comma - start));
    start = comma + 1;
    if (comma + 1 == rest.size()) break;  // nothing after a final comma
  }
  // An empty piece between two commas is kept; "A,,B" gives A, "", B.
}

void ExtractTermsFromText(TKavroSpace* space, TKavroSpace* morph, const std::string& text, bool stem,
                          TStringList* out) {
  if (out == nullptr) return;
  out->Clear();
  if (text.empty() || space == nullptr) return;
  Tmthrd_32_init(space->app);
  TStringList words;
  backup::TextToWords2014(space, text, space->alphaTab, &words);
  auto addUnique = [&](const std::string& s) {
    if (out->IndexOf(s.c_str()) < 0) out->AddString(s);
  };
  for (int i = 0; i < words.GetCount(); ++i) {
    std::string w = words.Get(i);
    backup::Utf8UpperCase(w);
    bool known = false;
    if (morph != nullptr) {
      std::string lookup = kMorphTermPrefix + w;
      CutSearchTerm(lookup);
      char buffer[kavro_01::kInvTermBufSize];
      SetBuffer(buffer, lookup);
      if (kavro_32::Kavrofind(morph, buffer) == kOk) {
        known = true;
        out->AddString(w);
        std::vector<int> mfns;
        while (kavro_32::Kavronxtpost(morph) == kOk) mfns.push_back(kavro_32::Kavroposting(morph, 1));
        std::vector<std::string> forms;
        for (int mfn : mfns)
          if (kavro_32::KavroRecord(morph, 0, mfn) == kOk) AddRecordForms(morph, std::string(), forms);
        for (const auto& f : forms) addUnique(f);
      }
    }
    if (known) continue;
    if (!stem) {
      out->AddString(w);
      continue;
    }
    addUnique(w);
    std::string s = w;
    if (Trunc(s, nullptr) && s != w) addUnique(s);
  }
}

int64_t PostingsRead() { return g_postingsRead; }

}  // namespace Tmthrd_32
