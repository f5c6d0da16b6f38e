// The format cache of an application: every format a context runs is
// compiled once and shared. A spec is "@name[#p1,p2,...]" (the file
// name.pft, its "%i" markers replaced by the parameters) or the format text
// itself. Inline texts expire 60 minutes after compilation; file formats
// when the file-date check sees a newer file. Both maps are bounded: the
// least recently used entry leaves first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "IPftContext.h"
#include "XpftFormatter.h"

namespace xpft {

struct CacheItem {
  std::string name;
  std::shared_ptr<XpftFormatter> formatter;
  int64_t time = 0;  // ticks (100 ns since 0001-01-01), as utils::DateTime
};

class Kavro64Cache {
 public:
  // Now, in ticks.
  using Clock = std::function<int64_t()>;
  static constexpr size_t kDefaultCapacity = 4096;
  static constexpr int64_t kInactiveMinutes = 60;

  explicit Kavro64Cache(bool threadSafe, Clock clock = Clock(), size_t capacity = kDefaultCapacity);
  ~Kavro64Cache();
  Kavro64Cache(const Kavro64Cache&) = delete;
  Kavro64Cache& operator=(const Kavro64Cache&) = delete;

  void Lock();
  void Unlock();

  std::shared_ptr<XpftFormatter> GetFormat(IPftContext* ctx, const std::string& spec);
  std::shared_ptr<XpftFormatter> GetFormatterByFileName(IPftContext* ctx, const std::string& spec);
  std::shared_ptr<XpftFormatter> GetFormatterByText(IPftContext* ctx, const std::string& spec,
                                                    const std::string& text, const std::string& fullPath, long date);
  void GetFormatText(IPftContext* ctx, const std::string& spec, std::string& text, std::string& fullPath, long& date);
  void GetFormatLastWriteDate(IPftContext* ctx, const std::string& spec, long& date);
  std::shared_ptr<XpftFormatter> GetFileNotFoundFormatter(IPftContext* ctx, const std::string& name);

  bool GetFileDateCheck() const { return fileDateCheck_; }
  void SetFileDateCheck(bool on) { fileDateCheck_ = on; }
  bool GetRuntimeDateCheck() const { return runtimeDateCheck_; }
  void SetRuntimeDateCheck(bool on) { runtimeDateCheck_ = on; }

  size_t GetCount();
  // How many formats this cache has compiled so far: what a run that
  // should compile each format once can be checked by.
  uint64_t GetCompileCount();
  void Clear();
  void RemoveInactiveFormats();
  void Merge(Kavro64Cache* other);

  // A spec "@name#params" split: the name (without '@') and the parameter
  // text; hasParams tells whether a '#' ended the name.
  static void SplitSpec(const std::string& spec, std::string& name, std::string& params, bool& hasParams);

 private:
  // A map bounded by capacity, least recently used out.
  class LruMap {
   public:
    explicit LruMap(size_t capacity) : capacity_(capacity) {}
    CacheItem* Find(const std::string& key);  // marks the entry used
    void Put(const std::string& key, CacheItem item);
    void Erase(const std::string& key);
    void Clear();
    size_t Size() const { return index_.size(); }
    template <class F>
    void ForEach(F f) const {
      for (const auto& e : order_) f(e.first, e.second);
    }
    template <class Pred>
    void EraseIf(Pred pred);

   private:
    using Order = std::list<std::pair<std::string, CacheItem>>;
    size_t capacity_;
    Order order_;  // most recently used first
    std::unordered_map<std::string, Order::iterator> index_;
  };

  int64_t Now() const;
  std::string EntryName(IPftContext* ctx, const std::string& spec) const;

  std::unique_ptr<std::mutex> mutex_;
  Clock clock_;
  bool fileDateCheck_ = false;
  bool runtimeDateCheck_ = false;
  LruMap texts_;
  LruMap files_;
  uint64_t compiles_ = 0;
};

}  // namespace xpft
