/*
 * Keeps the postings of dictionary terms in memory, keyed by database label plus term, so that
 * repeated searches need not read them again. FindTerm or AddTerm picks the current item and
 * rewinds the cursor; AddPosting fills that item, and NextPosting followed by GetPosting reads it.
 * A request can also own a list of sub-terms, whose postings lie in items of their own and are
 * summed by CountDocs. One running total of postings limits the whole cache, so whatever adds or
 * drops postings must adjust it. Validate empties the cache when a database's index files have
 * changed, and the hooks set by Attach empty it after an update.
 */
#include "term_cache.h"

#include <sys/stat.h>

#include <algorithm>

#include "app_context.h"
#include "db_files.h"
#include "inv_format.h"
#include "postings.h"
#include "result_codes.h"
#include "space.h"
#include "terms.h"

namespace trmcache {

// The full count is stored, but at most 65536 places are reserved: an announced 1000000 starts
// with 65536 and the vector grows from there. Zero or a negative count reserves nothing.
TrmCacheItem::TrmCacheItem(int result, int nposts) : result_(result), nposts_(nposts) {
  // Room for the postings the dictionary announced, within reason: a count
  // read from a damaged file must not reserve gigabytes.
  if (nposts > 0) postings_.reserve(static_cast<size_t>(std::min<int64_t>(nposts, 1 << 16)));
}

TrmCache::~TrmCache() = default;

// The suffix keeps a full-text companion's terms apart from equal terms of a database with the
// same name. The overloads taking `fullText` expect this label already in front of the term.
std::string TrmCache::Label(const TKavroSpace* space) {
  std::string name;
  if (space != nullptr) backup::GetDbNameEK(space, name);
  if (space != nullptr && space->isFtCompanion) name += "--text";
  return name;
}

// Moves the shared position even on a miss, which leaves no current item. The cursor starts before
// the first posting, so NextPosting must succeed before GetPosting can answer.
bool TrmCache::FindTerm(const TKavroSpace* space, const std::string& term) {
  auto it = items_.find(Label(space) + term);
  cursor_ = -1;
  current_ = it == items_.end() ? nullptr : it->second.get();
  return current_ != nullptr;
}

bool TrmCache::AddTerm(const TKavroSpace* space, const std::string& term, int result, int nposts) {
  const std::string key = Label(space) + term;
  auto it = items_.find(key);
  if (it == items_.end()) {
    it = items_.emplace(key, std::make_unique<TrmCacheItem>(result, nposts)).first;
  } else {
    // Subtracted before the clear, while the size is still known: with 500 held in all and 120 in
    // this item, 380 remain.
    postingsHeld_ -= static_cast<int64_t>(it->second->GetPostings().size());
    it->second->GetPostings().clear();
  }
  // The map owns items through unique_ptr, so this raw pointer survives a rehash; only erasing the
  // item ends it.
  current_ = it->second.get();
  cursor_ = -1;
  return true;
}

bool TrmCache::AddPosting(TKavroSpace* space) {
  if (current_ == nullptr) return false;
  // The bound covers all items together, so a load can stop partway through a term; the caller
  // learns this only from the false result.
  if (postingsHeld_ >= maxPostings_) return false;
  TrmCacheItem::Posting p{};
  const int words = space != nullptr && space->isPlus ? 8 : 4;
  // Words are numbered from 1 in the index and from 0 in the array. A four-word posting leaves
  // words 5 to 8 at the zero set by the initialiser.
  for (int w = 0; w < words; ++w) p[static_cast<size_t>(w)] = kavro_32::Kavroposting(space, static_cast<short>(w + 1));
  current_->GetPostings().push_back(p);
  ++postingsHeld_;
  return true;
}

bool TrmCache::NextPosting() {
  if (current_ == nullptr) return false;
  const int size = static_cast<int>(current_->GetPostings().size());
  // At the end the cursor stays on the last posting, so one appended later is reached by the next
  // call.
  if (cursor_ + 1 >= size) return false;
  ++cursor_;
  return true;
}

bool TrmCache::CursorValid() const {
  return current_ != nullptr && cursor_ >= 0 && cursor_ < static_cast<int>(current_->GetPostings().size());
}

int TrmCache::GetPosting(int word) const {
  if (!CursorValid() || word < 1 || word > 8) return kInvertedFileError;
  return current_->GetPostings()[static_cast<size_t>(cursor_)][static_cast<size_t>(word - 1)];
}

int TrmCache::GetResult() const { return current_ ? current_->GetResult() : kInvertedFileError; }

int TrmCache::GetNPosts() const { return current_ ? current_->GetNPosts() : 0; }

// With 300 postings announced and 180 held the answer is false, as it is for any item while a load
// is running.
bool TrmCache::FullyLoaded() const {
  return !loading_ && current_ != nullptr &&
         static_cast<int>(current_->GetPostings().size()) >= current_->GetNPosts();
}

// Works on whichever item is current, so no other term may be selected between the load and this
// call.
void TrmCache::EndLoad() {
  loading_ = false;
  if (current_) current_->ResetNPosts();
}

void TrmCache::Forget(std::unordered_map<std::string, std::unique_ptr<TrmCacheItem>>::iterator it) {
  // The current pointer must be dropped before the erase frees the item, or the next cursor call
  // would use freed memory.
  if (it->second.get() == current_) {
    current_ = nullptr;
    cursor_ = -1;
  }
  postingsHeld_ -= static_cast<int64_t>(it->second->GetPostings().size());
  items_.erase(it);
}

// Drops the items of a request's sub-terms, then the term's own item. The result speaks only of
// the latter: a request that had nothing but sub-terms gives false although their items are gone.
// A sub-term shared with another request disappears for that one too.
bool TrmCache::RemoveTerm(const TKavroSpace* space, const std::string& term) {
  const std::string label = Label(space);
  auto req = requests_.find(label + term);
  if (req != requests_.end()) {
    for (const auto& sub : req->second) {
      auto it = items_.find(label + sub);
      if (it != items_.end()) Forget(it);
    }
    requests_.erase(req);
  }
  auto it = items_.find(label + term);
  if (it == items_.end()) return false;
  Forget(it);
  return true;
}

bool TrmCache::RemoveTerm(const std::string& fullText) {
  auto it = items_.find(fullText);
  if (it == items_.end()) return false;
  Forget(it);
  return true;
}

// With `request` set, a term known only through its sub-term list counts as present; WeightWords
// asks this way.
bool TrmCache::ContainsTerm(const TKavroSpace* space, const std::string& term, bool request) const {
  const std::string key = Label(space) + term;
  if (items_.count(key) != 0) return true;
  return request && requests_.count(key) != 0;
}

int TrmCache::CountDocs(const std::string& fullText) const {
  auto it = items_.find(fullText);
  if (it == items_.end()) return 0;
  int docs = 0;
  int32_t last = -1;
  for (const auto& p : it->second->GetPostings()) {
    // Counts changes of the first word, so postings of one document must be adjacent: 7, 7, 9
    // gives 2, but 7, 9, 7 would give 3.
    if (p[0] != last) ++docs;
    last = p[0];
  }
  return docs;
}

// Sub-term counts are added without merging: 40 and 25 documents give 65 even if some are the
// same.
int TrmCache::CountDocs(const TKavroSpace* space, const std::string& term) const {
  const std::string label = Label(space);
  int docs = CountDocs(label + term);
  auto req = requests_.find(label + term);
  if (req != requests_.end())
    for (const auto& sub : req->second) docs += CountDocs(label + sub);
  return docs;
}

bool TrmCache::AddSubTerm(const TKavroSpace* space, const std::string& request, const std::string& subTerm) {
  auto& subs = requests_[Label(space) + request];
  // A repeated sub-term would have its documents added twice by CountDocs.
  if (std::find(subs.begin(), subs.end(), subTerm) == subs.end()) subs.push_back(subTerm);
  return true;
}

// True means the request is known, whether or not the sub-term was listed. The entry stays even
// when its list becomes empty.
bool TrmCache::RemoveSubTerm(const TKavroSpace* space, const std::string& request, const std::string& subTerm) {
  auto req = requests_.find(Label(space) + request);
  if (req == requests_.end()) return false;
  auto& subs = req->second;
  subs.erase(std::remove(subs.begin(), subs.end(), subTerm), subs.end());
  return true;
}

// The stamps and the hooks are kept: Validate clears while holding an iterator into stamps_, and
// the update callbacks still need their chained functions.
void TrmCache::Clear() {
  items_.clear();
  requests_.clear();
  current_ = nullptr;
  cursor_ = -1;
  loading_ = false;
  postingsHeld_ = 0;
}

namespace {

// The state of a database's inverted file: the change counter that its
// writers raise in every process, and the identity, size and times of its
// three files (for changes made around the writers: emptying, reloads).
std::string InvStamp(const TKavroSpace* space) {
  std::string stamp;
  if (space == nullptr || space->trmPath == nullptr) return stamp;
  if (space->trm != nullptr && space->trm->ifpFile >= 0) {
    uint64_t generation = 0;
    if (kavro_32::KavroInvGeneration(space, generation)) {
      stamp += "g" + std::to_string(generation) + ';';
    } else {
      // A change is being applied right now: nothing read so far may stay.
      static uint64_t busy = 0;
      // The rising number makes each such stamp unique, so it differs from the stored one now and
      // from whatever the next call builds.
      stamp += "busy" + std::to_string(++busy) + ';';
    }
  }
  for (const char* ext : {".n01", ".l01", ".ifp"}) {
    struct stat st {};
    const std::string path = std::string(space->trmPath) + ext;
    if (stat(path.c_str(), &st) != 0) {
      // A missing file leaves its own mark, so its appearing or vanishing changes the stamp.
      stamp += "-;";
      continue;
    }
    stamp += std::to_string(st.st_ino) + ':' + std::to_string(st.st_size) + ':' +
             std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) + ':' +
             std::to_string(st.st_ctim.tv_sec) + '.' + std::to_string(st.st_ctim.tv_nsec) + ';';
  }
  return stamp;
}

}  // namespace

// Belongs before FindTerm, since a clear drops the current item. The first call for a database
// only records its stamp.
void TrmCache::Validate(const TKavroSpace* space) {
  if (space == nullptr) return;
  const std::string label = Label(space);
  const std::string stamp = InvStamp(space);
  auto it = stamps_.find(label);
  if (it == stamps_.end()) {
    stamps_.emplace(label, stamp);
    return;
  }
  if (it->second != stamp) {
    // Empties the cache for all databases, not just the one that changed.
    Clear();
    it->second = stamp;
  }
  // A cache grown over its bound by a long run of searches starts afresh.
  if (postingsHeld_ >= maxPostings_) Clear();
}

void TrmCache::Attach(app::KavroAppContext* ctx) {
  if (attached_ || ctx == nullptr) return;
  attached_ = true;
  chainRecIf_ = ctx->services.recIfUpdate0;
  chainFullText_ = ctx->services.recIfUpdateFullText;
  // If the service already points to this class's own hook, chaining to it would make the hook
  // call itself without end. The null also leaves the service as it is below, as it does where no
  // handler was set.
  if (chainRecIf_ == &TrmCache::RecIfUpdate0) chainRecIf_ = nullptr;
  if (chainFullText_ == &TrmCache::RecIfUpdateFullText) chainFullText_ = nullptr;
  if (chainRecIf_) ctx->services.recIfUpdate0 = &TrmCache::RecIfUpdate0;
  if (chainFullText_) ctx->services.recIfUpdateFullText = &TrmCache::RecIfUpdateFullText;
}

// A plain function pointer carries no object, so the cache is found through the space's context.
int TrmCache::RecIfUpdate0(TKavroSpace* space, int shelf, int mfn) {
  TrmCache* cache = space && space->app ? space->app->termCache.get() : nullptr;
  if (cache == nullptr || cache->chainRecIf_ == nullptr) return kNotApplicable;
  const int rc = cache->chainRecIf_(space, shelf, mfn);
  // Cleared after the update and whatever its result, so postings read while it ran, or before it
  // failed halfway, do not stay.
  cache->Clear();
  return rc;
}

int TrmCache::RecIfUpdateFullText(TKavroSpace* space, const char* postingFile, bool del) {
  TrmCache* cache = space && space->app ? space->app->termCache.get() : nullptr;
  if (cache == nullptr || cache->chainFullText_ == nullptr) return kNotApplicable;
  const int rc = cache->chainFullText_(space, postingFile, del);
  cache->Clear();
  return rc;
}

}  // namespace trmcache
