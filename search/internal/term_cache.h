// The term cache of an application context: dictionary results and postings
// of the terms and requests that its searches read, so that a search
// repeated in the same context is answered from memory.
//
// Every key begins with the database label of the space it concerns (the
// database name, plus "--text" for a full-text companion), followed directly
// by the term or request text.
//
// The cache never serves postings that the inverted file no longer holds:
// it is emptied on every index change made through its context (record
// writes with index update, posting files), and a search first compares the
// state of the database's inverted-file files with the state they had when
// the cache read them (emptying, loads, writers in other processes). It is
// also bounded: a posting that would take it over kMaxPostings is refused
// and the search reads that term from the inverted file instead.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kavro_01 {
struct TKavroSpace;
}
namespace app {
struct KavroAppContext;
}

namespace trmcache {

using kavro_01::TKavroSpace;

// Postings the cache holds at most, over all items (32 bytes each).
constexpr int64_t kMaxPostings = 2000000;

class TrmCacheItem {
 public:
  using Posting = std::array<int32_t, 8>;

  TrmCacheItem(int result, int nposts);
  int GetResult() const { return result_; }
  int GetNPosts() const { return nposts_; }
  // The count becomes the number of postings held.
  void ResetNPosts() { nposts_ = static_cast<int>(postings_.size()); }
  std::vector<Posting>& GetPostings() { return postings_; }
  const std::vector<Posting>& GetPostings() const { return postings_; }

 private:
  int result_;
  int nposts_;
  std::vector<Posting> postings_;
};

class TrmCache {
 public:
  TrmCache() = default;
  ~TrmCache();
  TrmCache(const TrmCache&) = delete;
  TrmCache& operator=(const TrmCache&) = delete;

  // The label that keys of this space begin with.
  static std::string Label(const TKavroSpace* space);

  bool FindTerm(const TKavroSpace* space, const std::string& term);
  bool AddTerm(const TKavroSpace* space, const std::string& term, int result, int nposts);
  // Appends the space's current posting (read from the inverted file) to the
  // current item. False without a current item, or when the cache is full.
  bool AddPosting(TKavroSpace* space);
  bool NextPosting();
  int GetPosting(int word) const;
  int GetResult() const;
  int GetNPosts() const;
  bool FullyLoaded() const;
  void BeginLoad() { loading_ = true; }
  void EndLoad();
  bool IsLoading() const { return loading_; }
  bool HasCurrent() const { return current_ != nullptr; }
  // True while the current item holds the posting under the cursor.
  bool CursorValid() const;

  bool RemoveTerm(const TKavroSpace* space, const std::string& term);
  bool RemoveTerm(const std::string& fullText);
  bool ContainsTerm(const TKavroSpace* space, const std::string& term, bool request) const;
  int CountDocs(const TKavroSpace* space, const std::string& term) const;
  int CountDocs(const std::string& fullText) const;
  bool AddSubTerm(const TKavroSpace* space, const std::string& request, const std::string& subTerm);
  bool RemoveSubTerm(const TKavroSpace* space, const std::string& request, const std::string& subTerm);
  void Clear();

  // Changes the bound (tests); 0 or less restores kMaxPostings.
  void SetMaxPostings(int64_t n) { maxPostings_ = n > 0 ? n : kMaxPostings; }
  // Items and postings held (for the bound and for tests).
  size_t ItemCount() const { return items_.size(); }
  int64_t PostingCount() const { return postingsHeld_; }

  // Empties the cache when the inverted file of the space changed since the
  // cache first read it (compared by the files' identity, size and times).
  void Validate(const TKavroSpace* space);

  // Routes the context's index-update services through the cache, so that
  // every index change made through the context empties it. Done once.
  void Attach(app::KavroAppContext* ctx);

 private:
  void Forget(std::unordered_map<std::string, std::unique_ptr<TrmCacheItem>>::iterator it);
  static int RecIfUpdate0(TKavroSpace* space, int shelf, int mfn);
  static int RecIfUpdateFullText(TKavroSpace* space, const char* postingFile, bool del);

  std::unordered_map<std::string, std::unique_ptr<TrmCacheItem>> items_;
  std::unordered_map<std::string, std::vector<std::string>> requests_;
  TrmCacheItem* current_ = nullptr;
  int cursor_ = -1;
  bool loading_ = false;
  int64_t postingsHeld_ = 0;
  int64_t maxPostings_ = kMaxPostings;
  // State of each database's inverted file when the cache first read it.
  std::unordered_map<std::string, std::string> stamps_;
  bool attached_ = false;
  int (*chainRecIf_)(TKavroSpace*, int, int) = nullptr;
  int (*chainFullText_)(TKavroSpace*, const char*, bool) = nullptr;
};

}  // namespace trmcache
