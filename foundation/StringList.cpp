// kavro_01::TStringList and the string-list helpers of backup.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "StringUtils.h"
#include "FdIO.h"
#include "ListHelpers.h"
#include "TextHelpers.h"
#include "Lists.h"

namespace kavro_01 {

namespace {

constexpr int kInitialCapacity = 1000;

// An item without text compares as the empty text.
inline const char* TextOf(const TStringListItem& item) { return item.text ? item.text : ""; }

inline int ByteCompare(const TStringListItem& a, const TStringListItem& b) {
  return std::strcmp(TextOf(a), TextOf(b));
}

inline int Utf8Compare(const TStringListItem& a, const TStringListItem& b) {
  const char* ta = TextOf(a);
  const char* tb = TextOf(b);
  return backup::keycmpUtf8(ta, tb, static_cast<int>(std::strlen(ta)),
                            static_cast<int>(std::strlen(tb)));
}

// Sorts items with a three-way comparison in the given direction (1
// ascending, 0 descending; other values do nothing).
template <typename Compare>
void SortItems(TStringListItem* items, int count, TSortType type, Compare cmp) {
  if (!items || count < 2) return;
  if (type == stAscending) {
    std::sort(items, items + count,
              [&](const TStringListItem& a, const TStringListItem& b) { return cmp(a, b) < 0; });
  } else if (type == stDescending) {
    std::sort(items, items + count,
              [&](const TStringListItem& a, const TStringListItem& b) { return cmp(a, b) > 0; });
  }
}

// Where an item's text was made: the byte before it.
constexpr char kHeapText = 0;
constexpr char kCarvedText = 1;
// A text takes its length and two bytes (the mark and the NUL); up to this
// many it is carved from the list's blocks.
constexpr std::size_t kCarvedMax = 128;
constexpr std::size_t kFirstBlock = 1024;
constexpr std::size_t kLargestBlock = 64 * 1024;

// Length of a counted text as it will be stored: null or a non-positive
// length is the empty text.
inline std::size_t CountedLength(const char* text, int len) {
  return (text && len > 0) ? static_cast<std::size_t>(len) : 0;
}


}  // namespace

struct TStringList::TextBlock {
  TextBlock* next;
  std::size_t size;
  char* Data() { return reinterpret_cast<char*>(this + 1); }
};

// A NUL-terminated copy of the first len bytes (null when memory fails).
char* TStringList::NewText(const char* text, std::size_t len) {
  const std::size_t need = len + 2;
  char* at;
  // Carving stops once more than half of what was carved is let go: a list
  // whose items keep changing without a Clear does not grow without end.
  if (need <= kCarvedMax && wasted_ <= std::max(kFirstBlock, carved_ / 2)) {
    if (blocks_ == nullptr || blocks_->size - blockUsed_ < need) {
      const std::size_t size = blocks_ == nullptr ? kFirstBlock : std::min(2 * blocks_->size, kLargestBlock);
      auto* block = static_cast<TextBlock*>(std::malloc(sizeof(TextBlock) + size));
      if (block == nullptr) return nullptr;
      block->next = blocks_;
      block->size = size;
      blocks_ = block;
      blockUsed_ = 0;
    }
    at = blocks_->Data() + blockUsed_;
    blockUsed_ += need;
    carved_ += need;
    at[0] = kCarvedText;
  } else {
    at = static_cast<char*>(std::malloc(need));
    if (at == nullptr) return nullptr;
    at[0] = kHeapText;
  }
  if (len) std::memcpy(at + 1, text, len);
  at[len + 1] = '\0';
  return at + 1;
}

char* TStringList::NewText(const char* text) { return NewText(text, std::strlen(text)); }

void TStringList::FreeText(char* text) {
  if (text == nullptr) return;
  if (text[-1] == kHeapText) {
    std::free(text - 1);
    return;
  }
  const std::size_t need = std::strlen(text) + 2;
  // The text carved last gives its room back at once (a duplicate refused).
  if (text - 1 + need == blocks_->Data() + blockUsed_) {
    blockUsed_ -= need;
    carved_ -= need;
    return;
  }
  wasted_ += need;
}

void TStringList::FreeTexts() {
  for (int k = 0; k < count_; ++k) {
    char* text = items_[k].text;
    if (text != nullptr && text[-1] == kHeapText) std::free(text - 1);
  }
}

void TStringList::ResetTexts() {
  if (blocks_ != nullptr) {
    for (TextBlock* b = blocks_->next; b != nullptr;) {
      TextBlock* next = b->next;
      std::free(b);
      b = next;
    }
    blocks_->next = nullptr;
  }
  blockUsed_ = 0;
  carved_ = 0;
  wasted_ = 0;
}

TStringList::TStringList() {
  items_ = static_cast<TStringListItem*>(std::malloc(sizeof(TStringListItem) * kInitialCapacity));
  capacity_ = items_ ? kInitialCapacity : 0;
}

TStringList::TStringList(bool sorted) : TStringList() { sorted_ = sorted; }

TStringList::~TStringList() {
  FreeTexts();
  ResetTexts();
  std::free(blocks_);
  std::free(items_);
}

void TStringList::Changed() {}

void TStringList::Notify() {
  if (notify_) Changed();
}

const char* TStringList::Get(int i) const {
  if (i < 0 || i >= count_) return nullptr;
  return items_[i].text;
}

void* TStringList::GetObject(int i) const {
  if (i < 0 || i >= count_) return nullptr;
  return items_[i].object;
}

int TStringList::GetNumObject(int i) const {
  if (i < 0 || i >= count_) return 0;
  return items_[i].numObject;
}

void TStringList::PutObject(int i, void* object) {
  if (i < 0 || i >= count_) return;
  items_[i].object = object;
  items_[i].numObject = 0;
  Notify();
}

void TStringList::PutObject(int i, int numObject) {
  if (i < 0 || i >= count_) return;
  items_[i].numObject = numObject;
  items_[i].object = nullptr;
  Notify();
}

bool TStringList::SetCapacity(int n) {
  if (n <= 0 || n < count_) return false;
  if (n == capacity_) return true;
  void* grown = std::realloc(items_, sizeof(TStringListItem) * static_cast<std::size_t>(n));
  if (!grown) return false;
  items_ = static_cast<TStringListItem*>(grown);
  capacity_ = n;
  return true;
}

void TStringList::SetSorted(bool b) {
  sorted_ = b;
  if (b) {
    SortItems(items_, count_, stAscending, ByteCompare);
    ordered_ = true;
  }
}

bool TStringList::Grow() {
  if (capacity_ > INT_MAX - portion_) return false;
  return SetCapacity(capacity_ + portion_);
}

bool TStringList::EnsureRoom() { return count_ < capacity_ || Grow(); }

void TStringList::EnsureOrder() {
  if (sorted_ && !ordered_) {
    SortItems(items_, count_, stAscending, ByteCompare);
    ordered_ = true;
  }
}

// Insertion point of text among the (ascending) items: after every item not
// greater than it.
int TStringList::SortedPosition(const char* text) const {
  int lo = 0;
  int hi = count_;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (std::strcmp(TextOf(items_[mid]), text) <= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Requires room for one more item.
void TStringList::InsertItemAt(int i, char* text, void* object, int numObject) {
  if (i < count_) std::memmove(items_ + i + 1, items_ + i, sizeof(TStringListItem) * (count_ - i));
  items_[i].object = object;
  items_[i].numObject = numObject;
  items_[i].text = text;
  ++count_;
}

// Adds an owned copy at the end, or at its place in byte order on a sorted
// list. Frees the copy when the list cannot grow.
void TStringList::AddOwned(char* text, void* object, int numObject) {
  if (!EnsureRoom()) {
    FreeText(text);
    return;
  }
  int pos = count_;
  if (sorted_) {
    EnsureOrder();
    pos = SortedPosition(text);
  }
  InsertItemAt(pos, text, object, numObject);
}

// The duplicate rule: only while both sorted and ignoreDuplicates are on.
bool TStringList::IsDuplicate(const char* text) const {
  if (!(sorted_ && ignoreDuplicates_)) return false;
  if (!ordered_) return IndexOf(text) >= 0;
  int lo = 0;
  int hi = count_;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (std::strcmp(TextOf(items_[mid]), text) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  // Items without text sit among the empty texts and do not count.
  for (int k = lo; k < count_ && std::strcmp(TextOf(items_[k]), text) == 0; ++k)
    if (items_[k].text) return true;
  return false;
}

void TStringList::Add(const char* text) { AddObject(text, nullptr, 0); }

void TStringList::Add(const char* text, int len) {
  std::size_t n = CountedLength(text, len);
  if (sorted_ && ignoreDuplicates_) {
    if (n == 0) {
      if (IsDuplicate("")) return;
    } else if (!ordered_) {
      if (IndexOf(text, len) >= 0) return;
    } else {
      // A present text that agrees in the first len bytes blocks the add;
      // such texts follow each other in byte order.
      std::size_t m = strnlen(text, n);
      if (m < n) {
        if (IsDuplicate(text)) return;  // the bytes hold a NUL: exact match
      } else {
        std::string prefix(text, n);
        int lo = 0;
        int hi = count_;
        while (lo < hi) {
          int mid = lo + (hi - lo) / 2;
          if (std::strcmp(TextOf(items_[mid]), prefix.c_str()) < 0)
            lo = mid + 1;
          else
            hi = mid;
        }
        if (lo < count_ && std::strncmp(TextOf(items_[lo]), text, n) == 0) return;
      }
    }
  }
  char* copy = NewText(text ? text : "", n);
  if (!copy) return;
  int before = count_;
  AddOwned(copy, nullptr, 0);
  if (count_ != before) Notify();
}

void TStringList::AddString(const std::string& text) {
  Add(text.data(), static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX)));
}

void TStringList::AddObject(const char* text, void* object, int numObject) {
  const char* t = text ? text : "";
  if (IsDuplicate(t)) return;
  char* copy = NewText(t);
  if (!copy) return;
  int before = count_;
  AddOwned(copy, object, numObject);
  if (count_ != before) Notify();
}

void TStringList::AddObject(const char* text, void* object) { AddObject(text, object, 0); }

void TStringList::AddObject(const char* text, int numObject) { AddObject(text, nullptr, numObject); }

void TStringList::AddObject(const char* text, int len, void* object, int numObject) {
  // The duplicate test looks at the text that will be stored, never past
  // the len bytes given (counted texts need not be NUL-terminated).
  char* copy = NewText(text ? text : "", CountedLength(text, len));
  if (!copy) return;
  if (IsDuplicate(copy)) {
    FreeText(copy);
    return;
  }
  int before = count_;
  AddOwned(copy, object, numObject);
  if (count_ != before) Notify();
}

void TStringList::AddObject(const char* text, int len, void* object) {
  AddObject(text, len, object, 0);
}

void TStringList::AddObject(const char* text, int len, int numObject) {
  AddObject(text, len, nullptr, numObject);
}

void TStringList::Insert(int i, const char* text) {
  if (i < 0 || i > count_) return;
  const char* t = text ? text : "";
  if (IsDuplicate(t)) return;
  char* copy = NewText(t);
  if (!copy) return;
  if (sorted_) {
    int before = count_;
    AddOwned(copy, nullptr, 0);
    if (count_ != before) Notify();
    return;
  }
  if (!EnsureRoom()) {
    FreeText(copy);
    return;
  }
  InsertItemAt(i, copy, nullptr, 0);
  Notify();
}

void TStringList::Insert(int i, const char* text, int len) {
  if (i < 0 || i > count_) return;
  char* copy = NewText(text ? text : "", CountedLength(text, len));
  if (!copy) return;
  if (IsDuplicate(copy)) {
    FreeText(copy);
    return;
  }
  if (sorted_) {
    int before = count_;
    AddOwned(copy, nullptr, 0);
    if (count_ != before) Notify();
    return;
  }
  if (!EnsureRoom()) {
    FreeText(copy);
    return;
  }
  InsertItemAt(i, copy, nullptr, 0);
  Notify();
}

// Puts a sorted list back in order after item i changed its text: the item
// moves to its place among the others (a full sort when the order was not
// known to hold).
void TStringList::Reposition(int i) {
  if (!ordered_) {
    EnsureOrder();
    return;
  }
  TStringListItem item = items_[i];
  std::memmove(items_ + i, items_ + i + 1, sizeof(TStringListItem) * (count_ - i - 1));
  --count_;
  int pos = SortedPosition(TextOf(item));
  InsertItemAt(pos, item.text, item.object, item.numObject);
}

void TStringList::Put(int i, const char* text) {
  if (i < 0 || i >= count_) return;
  if (!text) {
    FreeText(items_[i].text);
    items_[i].text = nullptr;
    items_[i].object = nullptr;
    items_[i].numObject = 0;
    if (sorted_) Reposition(i);
    Notify();
    return;
  }
  char* copy = NewText(text);
  if (!copy) return;
  if (sorted_ && ignoreDuplicates_) {
    // Nothing changes when the text is present at another index.
    for (int k = 0; k < count_; ++k) {
      if (k != i && items_[k].text && std::strcmp(items_[k].text, copy) == 0) {
        FreeText(copy);
        return;
      }
    }
  }
  FreeText(items_[i].text);
  items_[i].text = copy;
  if (sorted_) Reposition(i);
  Notify();
}

void TStringList::Put(int i, const char* text, int len) {
  if (i < 0 || i >= count_) return;
  if (!text) {
    Put(i, nullptr);
    return;
  }
  std::string copy(text, CountedLength(text, len));
  Put(i, copy.c_str());
}

void TStringList::Delete(int i) {
  if (i < 0 || i >= count_) return;
  FreeText(items_[i].text);
  std::memmove(items_ + i, items_ + i + 1, sizeof(TStringListItem) * (count_ - i - 1));
  if (--count_ == 0) ResetTexts();
  Notify();
}

void TStringList::Clear() {
  FreeTexts();
  ResetTexts();
  count_ = 0;
  ordered_ = true;
  Notify();
}

void TStringList::Exchange(int i, int j) {
  if (i < 0 || i >= count_ || j < 0 || j >= count_ || i == j) return;
  std::swap(items_[i], items_[j]);
  ordered_ = false;
  Notify();
}

void TStringList::Reverse() {
  if (count_ < 2) return;
  std::reverse(items_, items_ + count_);
  ordered_ = false;
}

void TStringList::Append(const TStringList* list) {
  if (!list) return;
  bool notify = notify_;
  notify_ = false;  // one notification for the whole append
  int before = count_;
  if (list == this) {
    // Appending to itself: take the items as they stand now.
    std::vector<std::string> texts;
    std::vector<TStringListItem> items(items_, items_ + count_);
    texts.reserve(items.size());
    for (const TStringListItem& item : items) texts.emplace_back(TextOf(item));
    for (std::size_t k = 0; k < items.size(); ++k)
      AddObject(texts[k].c_str(), items[k].object, items[k].numObject);
  } else {
    for (int k = 0; k < list->count_; ++k)
      AddObject(list->items_[k].text, list->items_[k].object, list->items_[k].numObject);
  }
  notify_ = notify;
  if (count_ != before) Notify();
}

void TStringList::Assign(const TStringList* list) {
  if (list == this) return;
  bool notify = notify_;
  notify_ = false;
  Clear();
  Append(list);
  notify_ = notify;
  Notify();
}

int TStringList::IndexOf(const char* text) const {
  if (!text || !items_) return -1;
  for (int k = 0; k < count_; ++k)
    if (items_[k].text && std::strcmp(items_[k].text, text) == 0) return k;
  return -1;
}

int TStringList::IndexOf(const char* text, int len) const {
  if (!text || !items_) return -1;
  std::size_t n = len > 0 ? static_cast<std::size_t>(len) : 0;
  for (int k = 0; k < count_; ++k)
    if (items_[k].text && std::strncmp(items_[k].text, text, n) == 0) return k;
  return -1;
}

int TStringList::IndexOfNoCase(const char* text) const {
  if (!text || !items_) return -1;
  for (int k = 0; k < count_; ++k)
    if (items_[k].text && utils::StringUtils::EqualsNoCase(items_[k].text, text)) return k;
  return -1;
}

int TStringList::IndexOfObject(int n) const {
  for (int k = 0; k < count_; ++k)
    if (items_[k].numObject == n) return k;
  return -1;
}

bool TStringList::Find(const char* text, int& pos) const {
  pos = -1;
  if (!text || !items_) return false;
  int lo = 0;
  int hi = count_ - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = std::strcmp(TextOf(items_[mid]), text);
    if (c < 0) {
      lo = mid + 1;
    } else if (c > 0) {
      hi = mid - 1;
    } else {
      pos = mid;
      return true;
    }
  }
  pos = lo;
  return false;
}

bool TStringList::FindUTF8(const char* text, int& pos) const {
  pos = -1;
  if (!text || !items_) return false;
  int textLen = static_cast<int>(std::strlen(text));
  int lo = 0;
  int hi = count_ - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    const char* item = TextOf(items_[mid]);
    int c = backup::keycmpUtf8(item, text, static_cast<int>(std::strlen(item)), textLen);
    if (c < 0) {
      lo = mid + 1;
    } else if (c > 0) {
      hi = mid - 1;
    } else {
      pos = mid;
      return true;
    }
  }
  pos = lo;
  return false;
}

void TStringList::Sort(TSortType type) {
  SortItems(items_, count_, type, ByteCompare);
  if (type == stAscending)
    ordered_ = true;
  else if (type == stDescending && count_ > 1)
    ordered_ = false;
}

void TStringList::SortUtf8(TSortType type) {
  if (type != stAscending && type != stDescending) return;
  SortItems(items_, count_, type, Utf8Compare);
  if (count_ > 1) ordered_ = false;
}

void TStringList::SortAnsi(TSortType type) {
  if (type != stAscending && type != stDescending) return;
  SortItems(items_, count_, type, [](const TStringListItem& a, const TStringListItem& b) {
    return std::strcoll(TextOf(a), TextOf(b));
  });
  if (count_ > 1) ordered_ = false;
}

void TStringList::SortByObject(TSortType type) {
  if (type != stAscending && type != stDescending) return;
  SortItems(items_, count_, type, [](const TStringListItem& a, const TStringListItem& b) {
    return a.numObject < b.numObject ? -1 : (a.numObject > b.numObject ? 1 : 0);
  });
  if (count_ > 1) ordered_ = false;
}

void TStringList::Sort_with_Postings(const TIfpPostingList* postings) {
  if (!postings || !items_) return;
  int n = std::min(count_, postings->GetCount());
  if (n <= 0) return;
  std::sort(items_, items_ + n, [postings](const TStringListItem& a, const TStringListItem& b) {
    int c = std::strcmp(TextOf(a), TextOf(b));
    if (c != 0) return c < 0;
    return backup::ComparePostings(postings->Get(a.numObject), postings->Get(b.numObject)) < 0;
  });
  // Sorting a prefix of an ordered list keeps it ordered; sorting all of
  // it orders it.
  if (n == count_) ordered_ = true;
}

char* TStringList::GetTextWithSize(int& size) const {
  size = 0;
  if (!items_) return nullptr;
  std::size_t total = 0;
  for (int k = 0; k < count_; ++k) total += std::strlen(TextOf(items_[k])) + 2;
  if (total >= static_cast<std::size_t>(INT_MAX)) return nullptr;
  char* text = static_cast<char*>(std::malloc(total + 1));
  if (!text) return nullptr;
  char* out = text;
  for (int k = 0; k < count_; ++k) {
    std::size_t len = std::strlen(TextOf(items_[k]));
    std::memcpy(out, TextOf(items_[k]), len);
    out += len;
    *out++ = '\r';
    *out++ = '\n';
  }
  *out = '\0';
  size = static_cast<int>(total);
  return text;
}

char* TStringList::GetText() const {
  int size = 0;
  return GetTextWithSize(size);
}

int TStringList::GetTextSize() const {
  std::size_t total = 0;
  for (int k = 0; k < count_; ++k) total += std::strlen(TextOf(items_[k])) + 2;
  return total > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(total);
}

// Adds one item per line of at most len bytes; CR LF, CR and LF each end a
// line, a NUL ends the input. Sorted is switched off while adding (so the
// duplicate rule does not apply) and the list is sorted once at the end.
void TStringList::SplitLines(const char* text, int len) {
  bool sorted = sorted_;
  bool notify = notify_;
  sorted_ = false;
  notify_ = false;
  if (text && len > 0) {
    int p = 0;
    while (p < len && text[p] != '\0') {
      int start = p;
      while (p < len && text[p] != '\r' && text[p] != '\n' && text[p] != '\0') ++p;
      char* copy = NewText(text + start, static_cast<std::size_t>(p - start));
      if (copy) AddOwned(copy, nullptr, 0);
      if (p < len && text[p] == '\r') ++p;
      if (p < len && text[p] == '\n') ++p;
    }
  }
  sorted_ = sorted;
  notify_ = notify;
  if (sorted_) {
    SortItems(items_, count_, stAscending, ByteCompare);
    ordered_ = true;
  }
}

void TStringList::SetText(const char* text) {
  bool notify = notify_;
  notify_ = false;
  Clear();
  notify_ = notify;
  if (text) SplitLines(text, static_cast<int>(std::min<std::size_t>(std::strlen(text), INT_MAX)));
  Notify();
}

void TStringList::SetText(const char* text, int len) {
  bool notify = notify_;
  notify_ = false;
  Clear();
  notify_ = notify;
  SplitLines(text, len);
  Notify();
}

void TStringList::LoadFromFile(const char* path) {
  bool notify = notify_;
  notify_ = false;
  Clear();
  notify_ = notify;
  int length = 0;
  char* buffer = backup::OpenTerm_x(path, length);
  if (buffer) {
    SplitLines(buffer, length);
    backup::CloseTerm_x(buffer);
  }
  Notify();
}

int TStringList::SaveToFile(const char* path) const {
  if (!path) return -1;
  int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
  if (fd < 0) return -1;
  // Written in chunks of about 64 KiB so that large lists need no second
  // copy of all their text.
  constexpr std::size_t kChunk = 64 * 1024;
  std::string chunk;
  chunk.reserve(kChunk + 2);
  bool ok = true;
  for (int k = 0; k < count_ && ok; ++k) {
    const char* text = TextOf(items_[k]);
    std::size_t len = std::strlen(text);
    if (len >= kChunk) {
      ok = utils::WriteFully(fd, chunk.data(), chunk.size()) && utils::WriteFully(fd, text, len);
      chunk.assign("\r\n");
      continue;
    }
    chunk.append(text, len);
    chunk.append("\r\n");
    if (chunk.size() >= kChunk) {
      ok = utils::WriteFully(fd, chunk.data(), chunk.size());
      chunk.clear();
    }
  }
  if (ok && !chunk.empty()) ok = utils::WriteFully(fd, chunk.data(), chunk.size());
  int closed = ::close(fd);
  // A file that was not completely written is not reported as saved.
  return ok ? closed : -1;
}

}  // namespace kavro_01

namespace backup {

char* OpenTerm_x(const char* path, int& length) {
  length = 0;
  if (!path) return nullptr;
  // Non-blocking so that a FIFO or device cannot stall the open; only
  // regular files are read.
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= INT_MAX) {
    ::close(fd);
    return nullptr;
  }
  std::size_t size = static_cast<std::size_t>(st.st_size);
  char* buffer = static_cast<char*>(std::malloc(size + 1));
  if (!buffer) {
    ::close(fd);
    return nullptr;
  }
  const ssize_t n = utils::ReadFully(fd, buffer, size);
  if (n < 0) {
    std::free(buffer);
    ::close(fd);
    return nullptr;
  }
  // A file that became shorter meanwhile keeps what was read.
  const std::size_t got = static_cast<std::size_t>(n);
  ::close(fd);
  buffer[got] = '\0';
  length = static_cast<int>(got);
  return buffer;
}

void CloseTerm_x(char* buffer) { std::free(buffer); }

void SortStringListByObject(kavro_01::TStringList* list) {
  if (!list) return;
  // Bubble sort through Exchange: an item moves only past a strictly larger
  // object, so equal objects keep their order.
  int n = list->GetCount();
  bool exchanged = true;
  for (int end = n - 1; exchanged && end > 0; --end) {
    exchanged = false;
    for (int k = 0; k < end; ++k) {
      if (list->GetNumObject(k) > list->GetNumObject(k + 1)) {
        list->Exchange(k, k + 1);
        exchanged = true;
      }
    }
  }
}

}  // namespace backup
