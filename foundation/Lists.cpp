// kavro_01::TIntList, TList and TIfpPostingList, and the posting order.

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "TextUtil.h"
#include "ListHelpers.h"
#include "Lists.h"

namespace kavro_01 {

namespace {

constexpr int kDefaultPortion = 1000;

// realloc that keeps the old block when it fails.
template <typename T>
bool Reallocate(T*& items, int n) {
  // The result is held apart first: putting a null straight into items would lose the only pointer
  // to the block, which realloc leaves allocated. The bytes are moved raw, so T must be trivially
  // copyable.
  void* grown = std::realloc(items, sizeof(T) * static_cast<std::size_t>(n));
  if (!grown) return false;
  items = static_cast<T*>(grown);
  return true;
}

// Capacity after growing by step, or -1 when it would overflow an int.
inline int GrownCapacity(int capacity, int step) {
  // The test subtracts so that it cannot itself overflow: with step 1000, capacity 2147483000
  // exceeds 2147482647 and gives -1, which callers must check before resizing.
  if (step <= 0 || capacity > INT_MAX - step) return -1;
  return capacity + step;
}

}  // namespace

// ---------------------------------------------------------------- TIntList

TIntList::TIntList() : TIntList(kDefaultPortion) {}

TIntList::TIntList(int n) {
  // A non-positive step could never grow the list.
  if (n <= 0) n = kDefaultPortion;
  portion_ = n;
  // When this allocation fails the capacity stays 0, so the first Add goes through Resize and
  // tries again, realloc of a null pointer acting as malloc.
  items_ = static_cast<int*>(std::malloc(sizeof(int) * static_cast<std::size_t>(n)));
  capacity_ = items_ ? n : 0;
}

TIntList::~TIntList() { std::free(items_); }

int TIntList::Get(int i) const {
  if (i < 0 || i >= count_) return -1;
  return items_[i];
}

void TIntList::Put(int i, int v) {
  if (i < 0 || i >= count_) return;
  items_[i] = v;
}

bool TIntList::Resize(int n) {
  if (!Reallocate(items_, n)) return false;
  capacity_ = n;
  return true;
}

void TIntList::Add(int v) {
  if (count_ >= capacity_) {
    int n = GrownCapacity(capacity_, portion_);
    if (n < 0 || !Resize(n)) return;
  }
  items_[count_++] = v;
}

void TIntList::Insert(int i, int v) {
  if (i < 0 || i > count_) return;
  if (count_ >= capacity_) {
    int n = GrownCapacity(count_, portion_);
    if (n < 0 || !SetCapacity(n) || count_ >= capacity_) return;
  }
  // memmove, because source and target overlap; with i equal to the count there is nothing to
  // shift and the item is appended.
  if (i < count_) std::memmove(items_ + i + 1, items_ + i, sizeof(int) * (count_ - i));
  items_[i] = v;
  ++count_;
}

void TIntList::Delete(int i) {
  if (i < 0 || i >= count_) return;
  std::memmove(items_ + i, items_ + i + 1, sizeof(int) * (count_ - i - 1));
  --count_;
}

int TIntList::IndexOf(int v) const {
  for (int k = 0; k < count_; ++k)
    if (items_[k] == v) return k;
  return -1;
}

bool TIntList::SetCapacity(int n) {
  if (n <= 0 || n < count_ || n == capacity_) return true;
  return Resize(n);
}

// Grows to exactly n, without rounding up to a portion; shrinking only lowers the count and keeps
// the storage.
void TIntList::SetCount(int n) {
  if (n < 0) return;
  if (n > capacity_ && !Resize(n)) return;
  // New items read 0 rather than whatever the storage held.
  if (n > count_) std::memset(items_ + count_, 0, sizeof(int) * (n - count_));
  count_ = n;
}

void TIntList::Append(const TIntList* list) {
  if (!list) return;
  int n = list->count_;  // fixed first: the list may be this one
  // items_ is read through list on each pass, because Add may move the block when the list is
  // appended to itself: {1, 2} becomes {1, 2, 1, 2}.
  for (int k = 0; k < n; ++k) Add(list->items_[k]);
}

void TIntList::Assign(const TIntList* list) {
  // Without the self test, Clear would empty the source before it is copied.
  if (!list || list == this) return;
  Clear();
  Append(list);
}

void TIntList::Sort(TSortType type) {
  if (!items_ || count_ < 2) return;
  if (type == stAscending)
    std::sort(items_, items_ + count_);
  else if (type == stDescending)
    std::sort(items_, items_ + count_, std::greater<int>());
}

// Among equal values the result is whichever the halving meets first: in {4, 4, 4} a search for 4
// gives pos 1.
bool TIntList::Find(int v, int& pos, TSortType type) const {
  pos = -1;
  if (!items_) return false;
  bool ascending = type == stAscending;
  int lo = 0;
  int hi = count_ - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int item = items_[mid];
    if (item == v) {
      pos = mid;
      return true;
    }
    // One test serves both directions. Looking for 7 in the descending {9, 5, 2}: 5 < 7 is true
    // but ascending is false, so hi becomes 0; then 9 < 7 is false, which matches, so lo becomes 1
    // and pos is 1, between 9 and 5.
    if ((item < v) == ascending)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  pos = lo;
  return false;
}

void TIntList::Parse(const char* text, int len) {
  Clear();
  if (!items_ || !text || len <= 0) return;
  // The text ends at its first NUL byte.
  len = static_cast<int>(strnlen(text, static_cast<std::size_t>(len)));
  // Int32ParseFast is given a std::string with a start and a length, so the text is copied once
  // here and not once per line.
  const std::string whole(text, static_cast<std::size_t>(len));
  int p = 0;
  while (p < len) {
    int start = p;
    while (p < len && text[p] != '\r' && text[p] != '\n') ++p;
    // Empty lines and lines that do not parse are skipped, so item numbers need not match line
    // numbers.
    if (p > start) {
      bool ok = false;
      int value = utils::TextUtil::Int32ParseFast(whole, start, p - start, ok);
      if (ok) Add(value);
    }
    // CR LF is consumed as one line end. After an empty line p stands on a CR or LF, so every pass
    // advances and the loop ends.
    if (p < len && text[p] == '\r') ++p;
    if (p < len && text[p] == '\n') ++p;
  }
}

void TIntList::LoadFromFile(const char* path) {
  // Cleared before reading, so an unreadable file leaves an empty list, not the former items.
  Clear();
  int length = 0;
  char* buffer = backup::OpenTerm_x(path, length);
  if (!buffer) return;
  Parse(buffer, length);
  backup::CloseTerm_x(buffer);
}

// ------------------------------------------------------------------- TList

TList::TList() {
  items_ = static_cast<void**>(std::malloc(sizeof(void*) * kDefaultPortion));
  capacity_ = items_ ? kDefaultPortion : 0;
}

TList::~TList() { std::free(items_); }

void* TList::Get(int i) const {
  if (i < 0 || i >= count_) return nullptr;
  return items_[i];
}

void TList::Put(int i, void* v) {
  if (i < 0 || i >= count_) return;
  items_[i] = v;
}

void TList::Add(void* v) {
  if (count_ >= capacity_) {
    int n = GrownCapacity(capacity_, portion_);
    if (n < 0 || !SetCapacity(n)) return;
  }
  items_[count_++] = v;
}

void TList::Insert(int i, void* v) {
  if (i < 0 || i > count_) return;
  if (count_ >= capacity_) {
    int n = GrownCapacity(count_, portion_);
    if (n < 0 || !SetCapacity(n) || count_ >= capacity_) return;
  }
  if (i < count_) std::memmove(items_ + i + 1, items_ + i, sizeof(void*) * (count_ - i));
  items_[i] = v;
  ++count_;
}

void TList::Delete(int i) {
  if (i < 0 || i >= count_) return;
  std::memmove(items_ + i, items_ + i + 1, sizeof(void*) * (count_ - i - 1));
  --count_;
}

int TList::IndexOf(const void* v) const {
  for (int k = 0; k < count_; ++k)
    if (items_[k] == v) return k;
  return -1;
}

bool TList::SetCapacity(int n) {
  // Unlike in TIntList, a request that is not positive or lies below the count gives false, so
  // true means that there is storage for n items.
  if (n <= 0 || n < count_) return false;
  if (n == capacity_) return true;
  if (!Reallocate(items_, n)) return false;
  capacity_ = n;
  return true;
}

// --------------------------------------------------------- TIfpPostingList

TIfpPostingList::TIfpPostingList() {
  items_ = static_cast<TifpPostingItem*>(std::malloc(sizeof(TifpPostingItem) * kGrowth));
  capacity_ = items_ ? kGrowth : 0;
}

TIfpPostingList::~TIfpPostingList() { std::free(items_); }

void TIfpPostingList::Add(const TifpItemPosting& posting) { AddObject(posting, 0); }

void TIfpPostingList::AddObject(const TifpItemPosting& posting, int object) {
  if (count_ >= capacity_) {
    int n = GrownCapacity(capacity_, kGrowth);
    if (n < 0 || !Reallocate(items_, n)) return;
    capacity_ = n;
  }
  items_[count_].posting = posting;
  items_[count_].object = object;
  ++count_;
}

TifpItemPosting TIfpPostingList::Get(int i) const {
  if (i < 0 || i >= count_) return TifpItemPosting{};
  return items_[i].posting;
}

void TIfpPostingList::Put(int i, const TifpItemPosting& posting) {
  if (i < 0 || i >= count_) return;
  items_[i].posting = posting;
}

int TIfpPostingList::GetObject(int i) const {
  if (i < 0 || i >= count_) return 0;
  return items_[i].object;
}

void TIfpPostingList::PutObject(int i, int object) {
  if (i < 0 || i >= count_) return;
  items_[i].object = object;
}

}  // namespace kavro_01

namespace backup {

int ComparePostings(const kavro_01::TifpItemPosting& a, const kavro_01::TifpItemPosting& b) {
  // Compared as words, not with memcmp: on a little-endian machine the bytes of 256 start with 00
  // and would sort before those of 2. Returning a difference would not do either, as unsigned
  // subtraction wraps.
  const uint32_t wa[8] = {a.mfn, a.tag, a.occ, a.cnt, a.word5, a.word6, a.word7, a.word8};
  const uint32_t wb[8] = {b.mfn, b.tag, b.occ, b.cnt, b.word5, b.word6, b.word7, b.word8};
  for (int k = 0; k < 8; ++k) {
    if (wa[k] < wb[k]) return -1;
    if (wa[k] > wb[k]) return 1;
  }
  return 0;
}

}  // namespace backup
