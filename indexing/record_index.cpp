// The record index update and the application of link-line files.
//
// The inverted file holds the terms of exactly one version of every record:
// the newest version whose leader lacks the not-actualised bit (ST_NOTACT).
// Writes mark the record not actualised (ST_NOTACT on the new version,
// XRF_NOTACT in its cross-reference entry). An update computes the terms of
// the current and of the indexed version and applies only the difference.
// The marks move to the new version only after the whole difference was
// applied; a failed change is undone first, so the record stays "not
// actualised" with the index still describing the indexed version, and a
// later update starts over cleanly.
#include "record_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PathUtil.h"
#include "TextUtil.h"
#include "app_context.h"
#include "file_layer.h"
#include "ListHelpers.h"
#include "TextHelpers.h"
#include "words.h"
#include "Lists.h"
#include "fields.h"
#include "job_hold.h"
#include "locks.h"
#include "postings.h"
#include "master_file.h"
#include "record_read.h"
#include "record_versions.h"
#include "terms.h"
#include "term_insert.h"
#include "result_codes.h"
#include "space.h"
#include "mst_format.h"
#include "maint_runs.h"
#include "term_sink.h"

using kavro_01::TifpItemPosting;
using kavro_01::TIfpPostingList;
using kavro_01::TIntList;
using kavro_01::TKavroSpace;
using kavro_01::Tlider;
using kavro_01::TShelf;
using kavro_01::TStringList;
using kavro_01::TXrfEntry;

namespace {

// Link lines held in memory at a time by the bulk posting update, and
// applied in one index transaction.
constexpr int kBatchTerms = 100000;
constexpr size_t kTxnLines = 2000;
int g_batchTerms = kBatchTerms;  // changed only by the test seam
constexpr int kOpenReadWrite = backup::kModeReadWriteDenyWrite;  // 34
// A chain of versions longer than this is taken as damaged.
constexpr int kMaxVersionSteps = 1 << 24;

// ---- versions of the record -------------------------------------------------------

// Where the record stands: its cross-reference entry, its current version
// and the older versions whose terms the index may hold. The index holds the
// terms of exactly one version: the newest whose leader lacks ST_NOTACT.
// An update that was cut short can have left the index holding the terms of
// any version written since then, so every older version back to that one
// is a candidate (`older`, newest first, that version last).
struct RecordState {
  TXrfEntry entry = {};
  kavro_32::RecordVersion current;
  std::vector<kavro_32::RecordVersion> older;
  bool reachedIndexed = false;  // older ends with the version the index holds
};

// More versions than this behind the current one are not searched for
// terms that may linger in the index (a record rewritten this often without
// a single successful index update).
constexpr size_t kMaxCandidateVersions = 1000;

// `written`, when set, is the record's shelf right after this process
// stored it under the database mutex still held: its entry and current
// version are known without reading them.
int LocateRecord(TKavroSpace* ws, int mfn, RecordState& st, const TShelf* written = nullptr) {
  int rc = kOk;
  if (written != nullptr) {
    st.entry.pos.low = written->xrfOffset.low;
    st.entry.pos.high = written->xrfOffset.high;
    st.entry.flags = written->xrfFlags;
    ws->lastXrf = st.entry;
    const Tlider& leader = *written->leader();
    st.current = {kavro_32::mstfile::XrfPos(st.entry), leader.status, kavro_32::mstfile::BackPointer(leader)};
  } else {
    const int next = kavro_32::Kavromaxmfn(ws);
    if (next < 0) return next;
    if (mfn <= 0 || mfn >= next) return kMfnOutOfRange;
    rc = kavro_32::KavroCurrentVersion(ws, mfn, st.entry, st.current);
    if (rc != kOk) return rc;
  }
  kavro_32::RecordVersion version = st.current;
  for (int steps = 0;; ++steps) {
    if (version.back == 0) return kOk;
    if (steps > kMaxVersionSteps) return kRecordDamaged;
    kavro_32::RecordVersion older;
    rc = kavro_32::KavroOlderVersion(ws, mfn, version, older);
    if (rc != kOk) return rc;
    version = older;
    if (st.older.size() < kMaxCandidateVersions) st.older.push_back(version);
    if ((version.status & kavro_01::ST_NOTACT) == 0) {
      st.reachedIndexed = true;
      return kOk;
    }
  }
}

// Moves the marks once the index holds the current version's terms. The
// order keeps every moment after a kill readable: first the current
// version's leader (from then on it is the version the index holds), then
// the older versions that are left behind (marked not actualised), last the
// cross-reference entry.
// A kill in between leaves the entry saying "not actualised"; the next
// update sees the current leader clear and only finishes the marks.
// Failures here are not fatal for the same reason.
void ApplyMarks(TKavroSpace* space, int shelf, TKavroSpace* ws, int mfn, const RecordState& st) {
  if (st.current.status & kavro_01::ST_NOTACT)
    kavro_32::KavroWriteVersionStatus(ws, mfn, st.current.pos, st.current.status & ~kavro_01::ST_NOTACT);
  // An older version that still carries the latest-version bit was left so
  // by a write that was killed before its last step: it loses the bit here.
  for (const kavro_32::RecordVersion& v : st.older) {
    const int32_t status = (v.status | kavro_01::ST_NOTACT) & ~kavro_01::ST_LAST;
    if (status != v.status) kavro_32::KavroWriteVersionStatus(ws, mfn, v.pos, status);
  }
  TXrfEntry entry = st.entry;
  if (entry.flags & kavro_01::XRF_NOTACT) {
    entry.flags &= ~kavro_01::XRF_NOTACT;
    kavro_32::KavroWriteXrfEntry(ws, mfn, entry);
  }
  ws->lastXrf = entry;
  kavro_32::Kavrorecactualize(space, shelf);
  space->lastXrf.flags &= ~kavro_01::XRF_NOTACT;
}

// ---- terms as sets ----------------------------------------------------------------------

// The (term, posting) pairs of a version, sorted and without repeats: the
// index holds each pair of a record once.
using TermSet = std::vector<std::pair<std::string, TifpItemPosting>>;

bool PairLess(const TermSet::value_type& a, const TermSet::value_type& b) {
  const int c = a.first.compare(b.first);
  return c != 0 ? c < 0 : backup::ComparePostings(a.second, b.second) < 0;
}

TermSet Minus(const TermSet& a, const TermSet& b) {
  TermSet out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out), PairLess);
  return out;
}

TermSet Union(const TermSet& a, const TermSet& b) {
  TermSet out;
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out), PairLess);
  return out;
}

struct RecordTerms {
  TermSet terms;
  TermSet ft;  // full-text terms, for the companion's index
};

// The terms of one run of the table as they come, their bytes in one
// store, then sorted into sets. Each item carries the first eight bytes of
// its term as a number that sorts as they do, which settles most
// comparisons of the sort without reading the terms.
class PairStore : public recif::TermSink {
 public:
  explicit PairStore(bool withFullText) : withFullText_(withFullText) {}

  bool TakesFullText() const override { return withFullText_; }
  void Term(std::string_view term, const TifpItemPosting& posting) override { Keep(terms_, term, posting); }
  void FullTextTerm(std::string_view term, const TifpItemPosting& posting) override {
    if (withFullText_) Keep(ft_, term, posting);
  }

  void Sets(RecordTerms& out) {
    Sorted(terms_, out.terms);
    Sorted(ft_, out.ft);
  }

 private:
  struct Item {
    uint64_t head;  // the first eight bytes, big-endian, zero-padded
    size_t at;      // the term's bytes in text_
    size_t size;
    TifpItemPosting posting;
  };

  void Keep(std::vector<Item>& items, std::string_view term, const TifpItemPosting& posting) {
    unsigned char first[8] = {};
    std::memcpy(first, term.data(), std::min(term.size(), sizeof first));
    uint64_t head = 0;
    for (const unsigned char b : first) head = head << 8 | b;
    items.push_back(Item{head, text_.size(), term.size(), posting});
    text_.append(term);
  }

  std::string_view TermOf(const Item& item) const { return std::string_view(text_).substr(item.at, item.size); }

  // Terms hold no zero bytes, so a shorter term that is the start of a
  // longer one also has the smaller head, as in the order of the terms.
  int Compare(const Item& x, const Item& y) const {
    if (x.head != y.head) return x.head < y.head ? -1 : 1;
    const int c = TermOf(x).compare(TermOf(y));
    return c != 0 ? c : backup::ComparePostings(x.posting, y.posting);
  }

  // The pairs sorted, each once: the index holds each pair of a record once.
  void Sorted(std::vector<Item>& items, TermSet& out) {
    std::sort(items.begin(), items.end(), [this](const Item& x, const Item& y) { return Compare(x, y) < 0; });
    out.clear();
    out.reserve(items.size());
    for (size_t k = 0; k < items.size(); ++k) {
      if (k > 0 && Compare(items[k - 1], items[k]) == 0) continue;
      out.emplace_back(TermOf(items[k]), items[k].posting);
    }
  }

  bool withFullText_;
  std::string text_;
  std::vector<Item> terms_;
  std::vector<Item> ft_;
};

// The terms of the record in `shelf` by the current field-selection lines;
// the code of a line whose format failed.
int TermsOf(recif::RecIfContext& ctx, TKavroSpace* space, int shelf, bool withFullText, RecordTerms& out) {
  ctx.fstError = 0;
  PairStore store(withFullText);
  recif::RunFieldSelection(&ctx, space, shelf, store, nullptr);
  if (ctx.fstError != 0) return ctx.fstError;
  store.Sets(out);
  return kOk;
}

// Makes the index of `target` hold `add` and not `remove`, changing only
// what differs: deletions of absent pairs and insertions of present ones do
// nothing, so the same change can be made again after a kill.
int ApplyChange(TKavroSpace* target, const TermSet& add, const TermSet& remove) {
  for (const auto& [term, posting] : remove) {
    const int rc = kavro_32::DeleteTerm(target, term.c_str(), posting);
    if (rc != kOk) return rc;
  }
  std::vector<std::string_view> terms;
  terms.reserve(add.size());
  for (const auto& pair : add) terms.emplace_back(pair.first);
  kavro_32::PrefetchTerms(target, terms);
  for (const auto& [term, posting] : add) {
    const int rc = kavro_32::InsertTermOnce(target, term.c_str(), posting);
    if (rc != kOk) return rc;
  }
  return kOk;
}

// ---- applying postings with undo (link files and callers' lists) ----------------------

struct Change {
  std::string term;
  TifpItemPosting posting;
  bool inserted;
};

// Applies single posting changes to one space and undoes them all when one
// fails, for spaces whose changes cannot run in a transaction.
class ChangeSet {
 public:
  explicit ChangeSet(TKavroSpace* target) : target_(target) {}

  int Insert(const std::string& term, const TifpItemPosting& p) { return Apply(term, p, true); }
  int Delete(const std::string& term, const TifpItemPosting& p) { return Apply(term, p, false); }

  // Undoes every change made so far, newest first.
  void Undo() {
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
      if (it->inserted)
        kavro_32::DeleteTerm(target_, it->term.c_str(), it->posting);
      else
        kavro_32::InsertTerm(target_, it->term.c_str(), it->posting);
    }
    done_.clear();
  }

 private:
  int Apply(const std::string& term, const TifpItemPosting& p, bool insert) {
    const int rc = insert ? kavro_32::InsertTerm(target_, term.c_str(), p) : kavro_32::DeleteTerm(target_, term.c_str(), p);
    if (rc != kOk) return rc;
    done_.push_back({term, p, insert});
    return kOk;
  }

  TKavroSpace* target_;
  std::vector<Change> done_;
};

int ApplyDifference(ChangeSet& changes, TStringList* newTerms, TStringList* oldTerms, TIfpPostingList* postings) {
  newTerms->Append(oldTerms);
  const int n = newTerms->GetCount();
  if (n == 0) return kOk;
  newTerms->Sort_with_Postings(postings);
  int i = 0;
  while (i < n) {
    const char* term = newTerms->Get(i);
    const TifpItemPosting p = postings->Get(newTerms->GetNumObject(i));
    int count = 0;
    int j = i;
    for (; j < n; ++j) {
      const char* t = newTerms->Get(j);
      if (backup::keycmpUtf8(term, t, static_cast<int>(std::strlen(term)), static_cast<int>(std::strlen(t))) != 0)
        break;
      const int idx = newTerms->GetNumObject(j);
      if (backup::ComparePostings(p, postings->Get(idx)) != 0) break;
      count += postings->GetObject(idx) == 0 ? 1 : -1;
    }
    for (; count > 0; --count) {
      const int rc = changes.Insert(term, p);
      if (rc != kOk) return rc;
    }
    for (; count < 0; ++count) {
      const int rc = changes.Delete(term, p);
      if (rc != kOk) return rc;
    }
    i = j;
  }
  return kOk;
}

// ---- the field-selection table of an update -------------------------------------

bool DependencyMode(const TKavroSpace* space) {
  return space->ifsFieldTags != nullptr && space->ifsFieldTags->GetCount() > 0 && space->ifsLists != nullptr &&
         space->ifsLines != nullptr && space->ifsMethods != nullptr;
}

void RestoreFullFst(TKavroSpace* space) {
  if (!DependencyMode(space) || space->fstLines == nullptr || space->fstMethods == nullptr) return;
  space->fstLines->Assign(space->ifsLines);
  space->fstMethods->Assign(space->ifsMethods);
}

// Releases the work area when the update ends, whatever path it takes.
struct WorkArea {
  recif::RecIfContext ctx;
  ~WorkArea() { recif::IfUpdateFreeMem_new(&ctx); }
};

// The work area of a space's index updates, kept open from one update to
// the next: opening the writing space costs more than the update of a
// typical record. It is used again only while its files are still the
// space's files (a database deleted and made anew has new files) and the
// dictionary kept its partitioning; a fragmented master file, whose
// fragments grow in number, is opened afresh every time.
struct KeptWork {
  WorkArea area;
  struct stat mst {};
  struct stat ifp {};
  bool partitioned = false;
};

bool SameFile(const std::string& path, const struct stat& kept) {
  struct stat now {};
  return ::stat(path.c_str(), &now) == 0 && now.st_dev == kept.st_dev && now.st_ino == kept.st_ino;
}

void FreeKeptWork(void* work) { delete static_cast<KeptWork*>(work); }

// The writing space for an update of `space`: the kept one when it still
// fits, else a new one, kept for next time when it can be and otherwise
// handed to `own`, which the update releases. `ctx` receives the work area
// in use. Null when the files cannot be opened for writing.
TKavroSpace* WritingSpace(TKavroSpace* space, WorkArea& own, recif::RecIfContext*& ctx) {
  auto* kept = static_cast<KeptWork*>(space->indexWorkFree == &FreeKeptWork ? space->indexWork : nullptr);
  const std::string mstPath = std::string(space->mstPath) + ".mst";
  const std::string ifpPath = std::string(space->trmPath) + kavro_01::kExtIfp;
  const std::string invPath = std::string(space->trmPath) + kavro_01::kExtInv;
  if (kept != nullptr) {
    TKavroSpace* ws = kept->area.ctx.writeSpace;
    struct stat inv {};
    const bool partitioned = ::stat(invPath.c_str(), &inv) == 0;
    // A write in this hold of the database mutex found the master file at
    // its path already.
    const TKavroSpace::HeldFacts* facts = kavro_32::CurrentHeldFacts(space);
    const bool sameMst = facts != nullptr && facts->mstKnown
                             ? facts->mstDev == static_cast<uint64_t>(kept->mst.st_dev) &&
                                   facts->mstIno == static_cast<uint64_t>(kept->mst.st_ino)
                             : SameFile(mstPath, kept->mst);
    bool fits = sameMst && SameFile(ifpPath, kept->ifp) && partitioned == kept->partitioned;
    // A killed writer of another process may have left a change to
    // complete, here and in the full-text companion.
    if (fits) fits = kavro_32::RecoverTermTxn(ws);
    if (fits && ws->ftSpace != nullptr) fits = kavro_32::RecoverTermTxn(ws->ftSpace);
    if (fits) {
      ctx = &kept->area.ctx;
      return ws;
    }
    FreeKeptWork(kept);
    space->indexWork = nullptr;
    space->indexWorkFree = nullptr;
  }
  auto fresh = std::make_unique<KeptWork>();
  TKavroSpace* ws = KavroInitExclusive_new(&fresh->area.ctx, space);
  if (ws == nullptr) return nullptr;
  struct stat inv {};
  fresh->partitioned = ::stat(invPath.c_str(), &inv) == 0;
  if (ws->mst == nullptr || ws->mst->cnt.parts > 1 || ws->trm == nullptr ||
      ::fstat(ws->mst->mstHandle, &fresh->mst) != 0 || ::fstat(ws->trm->ifpFile, &fresh->ifp) != 0) {
    own.ctx = fresh->area.ctx;
    fresh->area.ctx = recif::RecIfContext();
    ctx = &own.ctx;
    return ws;
  }
  ctx = &fresh->area.ctx;
  space->indexWork = fresh.release();
  space->indexWorkFree = &FreeKeptWork;
  return ws;
}

// Restores the full field-selection lines when the update ends.
struct FullFstOnExit {
  TKavroSpace* space;
  ~FullFstOnExit() { RestoreFullFst(space); }
};

// The index change of one update: what goes in and what goes out, for the
// database's own index and its full-text companion.
struct IndexChange {
  RecordTerms add;
  RecordTerms remove;
};

// Works out the change for a record whose current version is not the one
// the index holds. In the usual case exactly one older version is indexed
// and only the difference of the two is applied; otherwise every candidate
// version's terms that the current one lacks go out, and every term of the
// current one goes in unless present.
int PlanChange(recif::RecIfContext& ctx, TKavroSpace* space, TKavroSpace* ws, int s, int mfn, int oldShelf,
               bool currentLive, const RecordState& st, bool withFullText, IndexChange& change) {
  const bool usual = st.reachedIndexed && st.older.size() == 1;
  const bool dependency = DependencyMode(space);
  if (dependency && space->app != nullptr && space->app->xpftEnabled) space->xpftFst.reset();
  RestoreFullFst(space);

  RecordTerms fresh;
  if (usual) {
    bool deleted = false;
    int rc = kavro_32::KavroLoadVersion(ws, mfn, st.older[0].pos, space, oldShelf, deleted);
    if (rc != kOk) return rc;
    // With both versions at hand, only the lines of fields that changed
    // need to run (the others give the same terms for both).
    if (dependency && currentLive && !deleted) SpecialFSTModify_NEW(space, s, oldShelf);
    RecordTerms old;
    if (!deleted) {
      rc = TermsOf(ctx, space, oldShelf, withFullText, old);
      if (rc != kOk) return rc;
    }
    if (currentLive) {
      // The old version's shelf may be the current one's when the space has
      // no spare shelf: read the current version again.
      if (oldShelf == s) {
        const int read = kavro_32::KavroRecord(space, s, mfn);
        if (read != kOk) return read == kRecordDeleted ? kRecordDamaged : read;
      }
      rc = TermsOf(ctx, space, s, withFullText, fresh);
      if (rc != kOk) return rc;
    }
    change.add.terms = Minus(fresh.terms, old.terms);
    change.add.ft = Minus(fresh.ft, old.ft);
    change.remove.terms = Minus(old.terms, fresh.terms);
    change.remove.ft = Minus(old.ft, fresh.ft);
    return kOk;
  }

  if (currentLive) {
    const int rc = TermsOf(ctx, space, s, withFullText, fresh);
    if (rc != kOk) return rc;
  }
  RecordTerms candidates;
  for (const kavro_32::RecordVersion& v : st.older) {
    bool deleted = false;
    int rc = kavro_32::KavroLoadVersion(ws, mfn, v.pos, space, oldShelf, deleted);
    if (rc == kRecordDamaged || rc == kBadGuid) continue;  // a damaged old version had no terms indexed
    if (rc != kOk) return rc;
    if (deleted) continue;
    RecordTerms old;
    rc = TermsOf(ctx, space, oldShelf, withFullText, old);
    if (rc != kOk) return rc;
    candidates.terms = Union(candidates.terms, old.terms);
    candidates.ft = Union(candidates.ft, old.ft);
  }
  change.add = std::move(fresh);
  change.remove.terms = Minus(candidates.terms, change.add.terms);
  change.remove.ft = Minus(candidates.ft, change.add.ft);
  return kOk;
}

int Update(TKavroSpace* space, int s, int mfn) {
  const bool dependency = DependencyMode(space);
  const int shelves = space->shelfCount;
  if (s < 0 || s >= (dependency ? shelves - 2 : shelves)) return kBadShelf;

  // The kept writing space, or one of this update's own.
  WorkArea own;
  recif::RecIfContext* work = nullptr;
  TKavroSpace* ws = WritingSpace(space, own, work);
  if (ws == nullptr) return kNoExclusiveSpace;
  recif::RecIfContext& ctx = *work;

  // Right after this process wrote the record in the same hold of the
  // database mutex, the lock test passed and the shelf holds what reading
  // the record would load, unless loading changes it (a GUID kept apart) or
  // a hook reads in its place.
  const TKavroSpace::HeldFacts* facts = kavro_32::CurrentHeldFacts(space);
  const TShelf* written = nullptr;
  if (facts != nullptr && facts->writtenShelf == s && facts->writtenMfn == mfn && mfn > 0 && !space->isPlus &&
      !(space->app != nullptr && (space->app->guidOption == 1 || space->app->hooks.record)))
    written = kavro_32::KavroShelf(space, s);

  int read = kOk;
  if (written != nullptr) {
    space->dbLockResult = kOk;
    read = (written->xrfFlags & kavro_01::XRF_DELETED) ? kRecordDeleted : kOk;
  } else {
    const int lock = kavro_32::LockedAgainst(space);
    space->dbLockResult = lock;
    if (lock != kOk && lock != kNoExclusiveSpace) return lock;
    read = kavro_32::KavroRecord(space, s, mfn);
  }
  if (read != kOk && read != kRecordDeleted) return kRecordPhysDeleted;
  // Actualised only when the leader and the cross-reference entry agree.
  if ((kavro_32::Kavrorecstatus(space, s, 0) & kavro_01::ST_NOTACT) == 0 &&
      (kavro_32::Kavrorecstatus(space, s, 1) & kavro_01::XRF_NOTACT) == 0)
    return kOk;

  RecordState st;
  int rc = LocateRecord(ws, mfn, st, written);
  if (rc != kOk) return rc;

  FullFstOnExit restore{space};
  TKavroSpace* ft = space->isPlus ? ws->ftSpace : nullptr;
  IndexChange change;
  if ((st.current.status & kavro_01::ST_NOTACT) == 0) {
    // The current version's leader is clear: an earlier update put its terms
    // in and was stopped before its last mark. Its terms go in once more
    // where missing, and the marks are finished.
    if (read == kOk) {
      rc = TermsOf(ctx, space, s, ft != nullptr, change.add);
      if (rc != kOk) return rc;
    }
  } else {
    const int oldShelf = dependency ? s + 2 : (s + 1 < shelves ? s + 1 : s);
    rc = PlanChange(ctx, space, ws, s, mfn, oldShelf, read == kOk, st, ft != nullptr, change);
    if (rc != kOk) return rc;
  }

  // One transaction for each index: a kill leaves each before or after the
  // change, and a failure leaves both as they were.
  const bool mainTxn = kavro_32::BeginTermTxn(ws);
  const bool ftTxn = ft != nullptr && kavro_32::BeginTermTxn(ft);
  rc = ApplyChange(ws, change.add.terms, change.remove.terms);
  if (rc == kOk && ft != nullptr) rc = ApplyChange(ft, change.add.ft, change.remove.ft);
  if (rc != kOk) {
    if (ftTxn) kavro_32::AbortTermTxn(ft);
    if (mainTxn) kavro_32::AbortTermTxn(ws);
    return rc;
  }
  if (mainTxn) {
    rc = kavro_32::CommitTermChanges(ws);
    if (rc != kOk) {
      if (ftTxn) kavro_32::AbortTermTxn(ft);
      return rc;
    }
  }
  if (ftTxn) {
    rc = kavro_32::CommitTermChanges(ft);
    if (rc != kOk) return rc;
  }
  ApplyMarks(space, s, ws, mfn, st);
  return kOk;
}

// ---- link-line files ----------------------------------------------------------------

struct Pending {
  std::string term;
  TifpItemPosting posting;
  std::streamoff lineStart;  // where the line begins in the file
};

// Parses one link line; false when it yields no posting.
bool ParseLinkLine(const std::string& line, int numbers, std::string& term, TifpItemPosting& posting) {
  uint32_t words[8] = {};
  size_t start = 0;
  for (int i = 0; i < numbers; ++i) {
    const size_t blank = line.find(' ', start);
    if (blank == std::string::npos) return false;
    words[i] = static_cast<uint32_t>(utils::TextUtil::Int32ParseExact(line.substr(start, blank - start).c_str(), 0));
    start = blank + 1;
  }
  term = line.substr(start);
  if (term.empty()) return false;
  backup::CutTerm(term);
  if (term.empty()) return false;
  posting = TifpItemPosting{words[0], words[1], words[2], words[3], words[4], words[5], words[6], words[7]};
  return true;
}

// Replaces the file by its part from `offset` on (the lines not applied).
void KeepRest(const char* path, std::streamoff offset) {
  const std::string tmp = std::string(path) + ".rest";
  {
    std::ifstream in(path, std::ios::binary);
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!in || !out) return;
    in.seekg(offset);
    out << in.rdbuf();
    out.flush();
    if (!out) {
      out.close();
      utils::PathUtil::FileDelete(tmp);
      return;
    }
  }
  if (std::rename(tmp.c_str(), path) != 0) utils::PathUtil::FileDelete(tmp);
}

}  // namespace

namespace recif {

bool IfUpdateGetMem_new(RecIfContext* ctx, app::KavroAppContext* app) {
  if (ctx == nullptr) return false;
  try {
    ctx->writeSpace = kavro_32::Kavroinit(app);
    if (ctx->writeSpace == nullptr) throw std::bad_alloc();
    ctx->newTerms = new TStringList();
    ctx->oldTerms = new TStringList();
    ctx->ftNewTerms = new TStringList();
    ctx->ftOldTerms = new TStringList();
    ctx->ftPostings = new TIfpPostingList();
    ctx->postings = new TIfpPostingList();
    ctx->lines = new TStringList();
    ctx->words = new TStringList();
  } catch (const std::bad_alloc&) {
    IfUpdateFreeMem_new(ctx);
    return false;
  }
  return true;
}

void IfUpdateFreeMem_new(RecIfContext* ctx) {
  if (ctx == nullptr) return;
  kavro_32::Kavroclose(ctx->writeSpace);
  delete ctx->newTerms;
  delete ctx->oldTerms;
  delete ctx->ftNewTerms;
  delete ctx->ftOldTerms;
  delete ctx->ftPostings;
  delete ctx->postings;
  delete ctx->lines;
  delete ctx->words;
  *ctx = RecIfContext();
}

int KavroRecIfUpdate0(TKavroSpace* space, int shelf, int mfn) {
  if (space == nullptr) return kNotOpen;
  try {
    return Update(space, shelf, mfn);
  } catch (const std::bad_alloc&) {
    RestoreFullFst(space);
    return kNoMemory;
  }
}

int KavroRecIfUpdateFullText(TKavroSpace* space, const char* path, bool del) {
  if (space == nullptr || path == nullptr) return kNotOpen;
  try {
    WorkArea area;
    TKavroSpace* ws = KavroInitExclusive_new(&area.ctx, space);
    if (ws == nullptr) return kNoExclusiveSpace;
    const int lock = kavro_32::LockedAgainst(space);
    space->dbLockResult = lock;
    if (lock != kOk && lock != kNoExclusiveSpace) return lock;

    const int numbers = space->isPlus ? 8 : 4;
    std::vector<Pending> batch;
    batch.reserve(1024);
    // Applies the batch in file order, kTxnLines lines a transaction; on a
    // failure the file is cut to the lines from the failing transaction's
    // first on and the failure is returned. Insertions leave a posting that
    // is already there alone, so a rerun after a kill completes the work
    // without storing anything twice.
    auto apply = [&]() -> int {
      for (size_t from = 0; from < batch.size(); from += kTxnLines) {
        const size_t to = std::min(batch.size(), from + kTxnLines);
        const bool txn = kavro_32::BeginTermTxn(ws);
        int rc = kOk;
        size_t failed = from;
        for (size_t i = from; i < to && rc == kOk; ++i) {
          const Pending& p = batch[i];
          rc = del ? kavro_32::DeleteTerm(ws, p.term.c_str(), p.posting)
                   : kavro_32::InsertTermOnce(ws, p.term.c_str(), p.posting);
          if (rc != kOk) failed = txn ? from : i;
        }
        if (rc != kOk) {
          if (txn) kavro_32::AbortTermTxn(ws);
        } else if (txn) {
          rc = kavro_32::CommitTermChanges(ws);
        }
        if (rc != kOk) {
          KeepRest(path, batch[failed].lineStart);
          return rc;
        }
      }
      batch.clear();
      return kOk;
    };

    {
      std::ifstream in(path, std::ios::binary);
      std::string line;
      // Line offsets are counted rather than asked of the stream, which
      // would cost a system call per line.
      std::streamoff next = 0;
      while (std::getline(in, line)) {
        const std::streamoff start = next;
        next += static_cast<std::streamoff>(line.size()) + 1;  // and the LF
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.find(' ') == std::string::npos) continue;
        Pending p;
        if (!ParseLinkLine(line, numbers, p.term, p.posting)) continue;
        p.lineStart = start;
        batch.push_back(std::move(p));
        if (static_cast<int>(batch.size()) >= g_batchTerms) {
          const int rc = apply();
          if (rc != kOk) return rc;
        }
      }
    }
    const int rc = apply();
    if (rc != kOk) return rc;
    utils::PathUtil::FileDelete(path);
    return kOk;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

void SetLinkBatchForTesting(int lines) { g_batchTerms = lines > 0 ? lines : kBatchTerms; }

namespace {
int RestoreBackup(TKavroSpace* space, const char* path) { return kavroa::KavroRestoreBKP(nullptr, space, path); }
}  // namespace

void InstallIndexServices(app::KavroAppContext* ctx) {
  app::KavroServices services = app::GetServices();
  services.recIfUpdate0 = &KavroRecIfUpdate0;
  services.recIfUpdateFullText = &KavroRecIfUpdateFullText;
  services.restoreBackup = &RestoreBackup;
  app::SetServices(services);
  if (ctx != nullptr) {
    ctx->services.recIfUpdate0 = &KavroRecIfUpdate0;
    ctx->services.recIfUpdateFullText = &KavroRecIfUpdateFullText;
    ctx->services.restoreBackup = &RestoreBackup;
  }
}

}  // namespace recif

TKavroSpace* KavroInitExclusive_new(recif::RecIfContext* ctx, TKavroSpace* space) {
  if (ctx == nullptr || space == nullptr || space->mstPath == nullptr || space->trmPath == nullptr) return nullptr;
  if (!recif::IfUpdateGetMem_new(ctx, space->app)) return nullptr;
  TKavroSpace* ws = ctx->writeSpace;
  if (kavro_32::Kavroinitmst_mode(ws, space->mstPath, 1, kOpenReadWrite) != kOk ||
      kavro_32::Kavroinitterm_write(ws, space->trmPath) != kOk) {
    recif::IfUpdateFreeMem_new(ctx);
    return nullptr;
  }
  return ws;
}

int Insert_and_Delete_Terms(TKavroSpace* target, TStringList* newTerms, TStringList* oldTerms,
                            TIfpPostingList* postings) {
  if (target == nullptr || newTerms == nullptr || oldTerms == nullptr || postings == nullptr) return kNotOpen;
  const bool txn = kavro_32::BeginTermTxn(target);
  int rc;
  try {
    ChangeSet changes(target);
    rc = ApplyDifference(changes, newTerms, oldTerms, postings);
    if (rc != kOk && !txn) changes.Undo();
  } catch (const std::bad_alloc&) {
    rc = kNoMemory;
  }
  if (!txn) return rc;
  if (rc != kOk) {
    kavro_32::AbortTermTxn(target);
    return rc;
  }
  return kavro_32::CommitTermChanges(target);
}

void SpecialFSTModify_NEW(TKavroSpace* space, int newShelf, int oldShelf) {
  if (space == nullptr || !DependencyMode(space) || space->fstLines == nullptr || space->fstMethods == nullptr)
    return;
  // Values per tag, in occurrence order, of both records.
  const kavro_32::FieldList fresh = kavro_32::ShelfFieldList(space, newShelf);
  const kavro_32::FieldList old = kavro_32::ShelfFieldList(space, oldShelf);
  auto occurrence = [](const kavro_32::FieldList& fields, int tag, int k) -> const std::string* {
    for (const auto& f : fields)
      if (f.first == tag && --k == 0) return &f.second;
    return nullptr;
  };

  std::vector<int> changed;
  std::map<int, int> counted;  // occurrences per tag in the new record
  auto isChanged = [&](int tag) { return std::find(changed.begin(), changed.end(), tag) != changed.end(); };
  for (const auto& f : fresh) {
    if (isChanged(f.first)) continue;
    const int k = ++counted[f.first];
    const std::string* before = occurrence(old, f.first, k);
    if (before == nullptr || before->empty() || *before != f.second) changed.push_back(f.first);
  }
  std::map<int, int> seen;  // occurrences per tag in the old record so far
  for (const auto& f : old) {
    const int k = ++seen[f.first];
    if (isChanged(f.first)) continue;
    const auto it = counted.find(f.first);
    if (it == counted.end() || (!f.second.empty() && k > it->second)) changed.push_back(f.first);
  }

  std::vector<int> lines;
  for (int tag : changed) {
    const int at = space->ifsFieldTags->IndexOf(tag);
    if (at < 0) continue;
    const auto* group = static_cast<const TIntList*>(space->ifsLists->Get(at));
    if (group == nullptr) continue;
    for (int i = 0; i < group->GetCount(); ++i)
      if (std::find(lines.begin(), lines.end(), group->Get(i)) == lines.end()) lines.push_back(group->Get(i));
  }
  space->fstLines->Clear();
  space->fstMethods->Clear();
  for (int line : lines) {
    space->fstLines->AddObject(space->ifsLines->Get(line), space->ifsLines->GetNumObject(line));
    space->fstMethods->Add(space->ifsMethods->Get(line));
  }
}
