/*
 * Finds, loads and compiles formats and keeps the results in two bounded maps, one keyed by inline
 * text and one by database name plus file spec. GetFormat is the way in: a file spec tries the
 * file map first, then the file is read, its parameters filled in and the text compiled, while
 * inline text goes straight to GetFormatterByText. The maps and the compile counter are guarded by
 * one optional mutex. That mutex is not recursive, so code holding it must not call a method that
 * locks.
 */
#include "Kavro64Cache.h"

#include <cstdlib>

#include "DateTime.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "XpftLog.h"
#include "ast/Literals.h"

namespace xpft {
namespace {

// Where format files live, and their extension.
constexpr KavroPath kFormatFolder = kPathParEntry1;
const char* const kFormatExtension = ".pft";

// A tick is 100 ns, so a minute is 60 * 10,000,000 ticks. The 60-minute limit comes to
// 36,000,000,000, which needs 64 bits.
constexpr int64_t kTicksPerMinute = 600000000LL;

// Holds the cache's lock for one scope, so that early returns and exceptions release it too.
class Locked {
 public:
  explicit Locked(Kavro64Cache* cache) : cache_(cache) { cache_->Lock(); }
  ~Locked() { cache_->Unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Kavro64Cache* cache_;
};

}  // namespace

// ---- The bounded map ----

CacheItem* Kavro64Cache::LruMap::Find(const std::string& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  // splice relinks the node without copying it, so the iterator kept in index_ stays valid.
  order_.splice(order_.begin(), order_, it->second);
  return &it->second->second;
}

void Kavro64Cache::LruMap::Put(const std::string& key, CacheItem item) {
  auto it = index_.find(key);
  if (it != index_.end()) {
    it->second->second = std::move(item);
    order_.splice(order_.begin(), order_, it->second);
    return;
  }
  order_.emplace_front(key, std::move(item));
  index_[key] = order_.begin();
  // The new entry stands at the front, so eviction from the back cannot reach it while the
  // capacity is at least 1. A capacity of 0 means no bound.
  while (capacity_ > 0 && index_.size() > capacity_) {
    // The key is read from the list node, so the index entry has to go before the node does.
    index_.erase(order_.back().first);
    order_.pop_back();
  }
}

void Kavro64Cache::LruMap::Erase(const std::string& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return;
  order_.erase(it->second);
  index_.erase(it);
}

void Kavro64Cache::LruMap::Clear() {
  index_.clear();
  order_.clear();
}

template <class Pred>
void Kavro64Cache::LruMap::EraseIf(Pred pred) {
  for (auto it = order_.begin(); it != order_.end();) {
    if (pred(it->second)) {
      index_.erase(it->first);
      it = order_.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- The cache ----

Kavro64Cache::Kavro64Cache(bool threadSafe, Clock clock, size_t capacity)
    : mutex_(threadSafe ? std::make_unique<std::mutex>() : nullptr),
      clock_(std::move(clock)),
      texts_(capacity),
      files_(capacity) {}

Kavro64Cache::~Kavro64Cache() { Clear(); }

// mutex_ is null when the cache was built with threadSafe false; Lock and Unlock then do nothing.
void Kavro64Cache::Lock() {
  if (mutex_) mutex_->lock();
}

void Kavro64Cache::Unlock() {
  if (mutex_) mutex_->unlock();
}

int64_t Kavro64Cache::Now() const { return clock_ ? clock_() : utils::DateTime::Now(false).GetTicks(); }

// The database name in front keeps equal specs of different databases in separate entries.
std::string Kavro64Cache::EntryName(IPftContext* ctx, const std::string& spec) const {
  std::string name = ctx->GetDbFullName() + spec;
  utils::StringUtils::ToUpper(name);
  return name;
}

// For example, "@brief#10,20" gives "brief" and "10,20", and "@#x#5" gives "#x" and "5". A
// trailing '#', as in "@brief#", leaves params empty but still sets hasParams.
void Kavro64Cache::SplitSpec(const std::string& spec, std::string& name, std::string& params, bool& hasParams) {
  const std::string body = !spec.empty() && spec[0] == '@' ? spec.substr(1) : spec;
  params.clear();
  hasParams = false;
  size_t hash = body.find('#');
  if (hash == std::string::npos) {
    name = body;
    return;
  }
  // A file name that itself begins with '#' ends at the next '#'.
  const bool nameStartsWithHash = hash == 0 || body[hash - 1] == '/' || body[hash - 1] == '\\';
  if (nameStartsWithHash) {
    hash = body.find('#', hash + 1);
    if (hash == std::string::npos) {
      name = body;
      return;
    }
  }
  name = body.substr(0, hash);
  params = body.substr(hash + 1);
  hasParams = true;
}

std::shared_ptr<XpftFormatter> Kavro64Cache::GetFormat(IPftContext* ctx, const std::string& spec) {
  if (!ctx) return nullptr;
  if (!spec.empty() && spec[0] == '@') {
    if (auto found = GetFormatterByFileName(ctx, spec)) return found;
    std::string text;
    std::string fullPath;
    long date = 0;
    GetFormatText(ctx, spec, text, fullPath, date);
    if (!text.empty()) return GetFormatterByText(ctx, spec, text, fullPath, date);
    std::string name = spec.substr(1);
    const size_t hash = name.find('#');
    if (hash != std::string::npos) name.resize(hash);
    // The result is not cached, so the next request looks for the file again.
    return GetFileNotFoundFormatter(ctx, name);
  }
  // The empty spec makes GetFormatterByText use the text itself as the key.
  return GetFormatterByText(ctx, std::string(), spec, std::string(), 0);
}

// Null means a miss or a stale entry and sends GetFormat on to load the file. With the file-date
// check on, the file's date decides; if that date is unavailable, or the check is off, the
// 60-minute limit applies, provided the runtime check is on. With both checks off, age never makes
// an entry stale here.
std::shared_ptr<XpftFormatter> Kavro64Cache::GetFormatterByFileName(IPftContext* ctx, const std::string& spec) {
  const std::string entry = EntryName(ctx, spec);
  Locked lock(this);
  CacheItem* item = files_.Find(entry);
  if (!item) return nullptr;
  bool stale = false;
  const int64_t oldest = Now() - kInactiveMinutes * kTicksPerMinute;
  if (fileDateCheck_) {
    long date = 0;
    GetFormatLastWriteDate(ctx, spec, date);
    if (date > 0) {
      // Equal dates count as fresh, because an entry loaded with a known date carries that date as
      // its time.
      stale = item->time < date;
    } else if (runtimeDateCheck_) {
      stale = item->time < oldest;
    }
  } else if (runtimeDateCheck_) {
    stale = item->time < oldest;
  }
  if (stale) {
    files_.Erase(entry);
    return nullptr;
  }
  return item->formatter;
}

void Kavro64Cache::GetFormatLastWriteDate(IPftContext* ctx, const std::string& spec, long& date) {
  date = 0;
  if (spec.empty() || spec[0] != '@') return;
  std::string name;
  std::string params;
  bool hasParams = false;
  SplitSpec(spec, name, params, hasParams);
  ctx->ReadFileDate(kFormatFolder, name + kFormatExtension, false, date);
}

void Kavro64Cache::GetFormatText(IPftContext* ctx, const std::string& spec, std::string& text, std::string& fullPath,
                                 long& date) {
  text.clear();
  date = 0;
  if (spec.empty() || spec[0] != '@') return;
  std::string name;
  std::string params;
  bool hasParams = false;
  SplitSpec(spec, name, params, hasParams);
  size_t size = 0;
  char* bytes = ctx->ReadFile(kFormatFolder, name + kFormatExtension, false, fullPath, size);
  if (!bytes) {
    const std::string message = "file not found " + spec;
    ctx->SetErrorCode(-404);
    ctx->SetErrorText(message);
    WriteLog(LogChannel::kError, ctx->GetAppPrefix(), message);
    return;
  }
  // With the check off, date stays 0 and the entry is stamped with the current time instead.
  if (fileDateCheck_) ctx->ReadFileDate(kFormatFolder, name + kFormatExtension, false, date);
  // GetFormat takes empty text to mean a missing file, so an empty file becomes a lone comma to be
  // told apart from it.
  if (size == 0) {
    text = ",";
  } else if (bytes[0] == '!') {
    text.assign(bytes, size);  // marked as UTF-8: taken as it is
  } else {
    std::wstring chars;
    utils::TextUtil::ReadAllText(bytes, static_cast<int>(size), chars);
    utils::TextUtil::ConvertToUTF8(chars, text);
  }
  // The buffer from ReadFile is released here; text holds its own copy by now.
  std::free(bytes);
  if (!hasParams) return;
  std::vector<std::string> values;
  utils::StringUtils::Split(params, ",", values, 0);
  // From the highest number down, so that %10 is not taken for %1 and 0.
  for (size_t i = values.size(); i >= 1; --i) {
    const std::string marker = "%" + std::to_string(i);
    const std::string& value = values[i - 1];
    if (value.find(marker) != std::string::npos) {
      utils::StringUtils::Replace(text, marker, value);
    } else {
      utils::StringUtils::ReplaceAll(text, marker, value);
    }
  }
}

// A non-empty spec marks a file format, which is not looked up again here. A failed compile sets
// the context's error, returns null and stores nothing, so the next request compiles again.
std::shared_ptr<XpftFormatter> Kavro64Cache::GetFormatterByText(IPftContext* ctx, const std::string& spec,
                                                                const std::string& text, const std::string& fullPath,
                                                                long date) {
  std::string entry;
  if (!spec.empty()) {
    entry = EntryName(ctx, spec);
  } else {
    Locked lock(this);
    if (CacheItem* item = texts_.Find(text)) {
      // A hit does not renew the time, so frequent use alone does not extend the life of an inline
      // text. One exactly 60 minutes old is still served.
      if (item->time >= Now() - kInactiveMinutes * kTicksPerMinute) return item->formatter;
      texts_.Erase(text);
    }
  }
  int code = 0;
  std::string description;
  std::shared_ptr<XpftFormatter> formatter = XpftFormatter::GetFormatter(spec, text, false, code, description);
  if (!formatter) {
    ctx->SetErrorCode(code);
    ctx->SetErrorText(description);
    if (!description.empty()) {
      WriteLog(LogChannel::kError, ctx->GetAppPrefix(),
               "Failed to compile format: " + text + "\r\nerror: " + description);
    }
    return nullptr;
  }
  // Set before the formatter enters the map, where other threads can reach it.
  if (!fullPath.empty()) formatter->SetFullPath(fullPath);
  CacheItem item;
  item.formatter = formatter;
  item.time = date >= 1 ? static_cast<int64_t>(date) : Now();
  // Locked only after compiling, so other threads can use the cache meanwhile. Two threads missing
  // the same key may both compile it; the later Put replaces the entry, and each caller keeps its
  // own formatter.
  Locked lock(this);
  ++compiles_;
  if (!entry.empty()) {
    files_.Put(entry, std::move(item));
  } else {
    texts_.Put(text, std::move(item));
  }
  return formatter;
}

// Without GetExtFmt the caller gets null and the error code stays set. Otherwise the code is
// cleared and a one-command format prints the notice in place of the missing one.
std::shared_ptr<XpftFormatter> Kavro64Cache::GetFileNotFoundFormatter(IPftContext* ctx, const std::string& name) {
  if (!ctx->GetExtFmt()) return nullptr;
  ctx->SetErrorCode(0);
  auto list = std::make_unique<ast::CommandList>();
  list->Add(std::make_unique<ast::UncondLiter>(" !" + name + kFormatExtension + ": FILE NOT FOUND! "));
  return std::make_shared<XpftFormatter>(std::move(list));
}

size_t Kavro64Cache::GetCount() {
  Locked lock(this);
  return std::max(texts_.Size(), files_.Size());
}

uint64_t Kavro64Cache::GetCompileCount() {
  Locked lock(this);
  return compiles_;
}

void Kavro64Cache::Clear() {
  Locked lock(this);
  texts_.Clear();
  files_.Clear();
}

// Dropping an entry does not disturb a run that uses it, since the caller's shared_ptr keeps the
// formatter alive.
void Kavro64Cache::RemoveInactiveFormats() {
  Locked lock(this);
  const int64_t oldest = Now() - kInactiveMinutes * kTicksPerMinute;
  auto inactive = [oldest](const CacheItem& item) { return item.time < oldest; };
  texts_.EraseIf(inactive);
  files_.EraseIf(inactive);
}

void Kavro64Cache::Merge(Kavro64Cache* other) {
  // Merging a cache with itself would lock the same mutex twice.
  if (!other || other == this) return;
  Lock();
  other->Lock();
  auto mergeInto = [](LruMap& mine, const LruMap& theirs) {
    theirs.ForEach([&mine](const std::string& key, const CacheItem& item) {
      if (CacheItem* existing = mine.Find(key)) {
        // The formatter already here stays; only its time moves forward to the later of the two.
        if (item.time > existing->time) existing->time = item.time;
      } else {
        mine.Put(key, item);
      }
    });
  };
  mergeInto(texts_, other->texts_);
  mergeInto(files_, other->files_);
  Unlock();
  other->Unlock();
}

}  // namespace xpft
