// ExtList::TExtList and ExtList::TMfnTagList with its cell index files.

#include "ExtList.h"
#include "FdIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "NamedMutex.h"


namespace ExtList {

namespace {

constexpr int kInitialCapacity = 1000;
// A full MFN/tag list grows by its count, but by no more than this at once.
constexpr int kMaxMfnTagGrowth = 10485760;
// Four bytes of MFN followed by four bytes of tag, both little-endian.
constexpr std::size_t kCellRecordSize = 8;

// Items are moved as raw bytes, so T must be trivially copyable. On failure the old block, its
// contents and the capacity remain as they were. The caller must pass a positive c that is not
// below its item count.
template <typename T>
bool ResizeZeroed(T*& items, int& capacity, int c) {
  // Held in a separate pointer because a failed realloc leaves the old block allocated;
  // overwriting items with null would lose it.
  void* grown = std::realloc(items, sizeof(T) * static_cast<std::size_t>(c));
  if (!grown) return false;
  items = static_cast<T*>(grown);
  if (c > capacity) std::memset(static_cast<void*>(items + capacity), 0, sizeof(T) * (c - capacity));
  capacity = c;
  return true;
}

// Weight order in which a NaN sorts after every number, so that sorting
// stays a strict weak order whatever the weights hold.
inline bool WeightLess(long double a, long double b) {
  // This test must come first: two NaNs then compare as equivalent, as a strict weak order
  // requires.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// Writes the lowest byte first on any host: 258 becomes 02 01 00 00. Shifting the unsigned form
// gives negative numbers their two's complement bytes.
inline void PutLE32(uint8_t* out, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
  out[2] = static_cast<uint8_t>(v >> 16);
  out[3] = static_cast<uint8_t>(v >> 24);
}

inline int32_t GetLE32(const uint8_t* in) {
  // Each byte is widened to unsigned before the shift; as a plain int, a high byte moved up by 24
  // could run into the sign bit.
  return static_cast<int32_t>(static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
                              (static_cast<uint32_t>(in[2]) << 16) |
                              (static_cast<uint32_t>(in[3]) << 24));
}

// Opens an existing regular file for writing (never creating it).
int OpenExistingForWrite(const char* path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no reader; the fstat check then
  // turns away whatever is not a regular file.
  int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int CreateTruncated(const char* path) { return ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0664); }

// Writes the items as cell index records from the current position, then
// cuts the file there and closes it. False when anything fails.
bool WriteCellRecords(int fd, const TMfnTag* items, int count) {
  bool ok = true;
  std::vector<uint8_t> buffer;
  constexpr int kBatch = 8192;
  buffer.reserve(kBatch * kCellRecordSize);
  for (int k = 0; k < count && ok; k += kBatch) {
    // The last batch may be short: 10000 items go out as 8192 and then 1808.
    int n = std::min(kBatch, count - k);
    buffer.resize(static_cast<std::size_t>(n) * kCellRecordSize);
    for (int r = 0; r < n; ++r) {
      PutLE32(&buffer[r * kCellRecordSize], items[k + r].mfn);
      PutLE32(&buffer[r * kCellRecordSize + 4], items[k + r].tag);
    }
    ok = utils::WriteFully(fd, buffer.data(), buffer.size());
  }
  if (ok) {
    // Cutting at the current position removes any older bytes that lie beyond the new records.
    off_t end = ::lseek(fd, 0, SEEK_CUR);
    ok = end >= 0 && ::ftruncate(fd, end) == 0;
  }
  // Close can report a write error that was delayed until then, so its result counts towards
  // success.
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

// ---------------------------------------------------------------- TExtList

TExtList::TExtList() {
  items_ = static_cast<TExtInt*>(std::calloc(kInitialCapacity, sizeof(TExtInt)));
  // If the allocation fails the list starts with no storage, and the first Add tries again, since
  // realloc on a null pointer allocates afresh.
  capacity_ = items_ ? kInitialCapacity : 0;
}

TExtList::~TExtList() { std::free(items_); }

bool TExtList::Resize(int c) { return ResizeZeroed(items_, capacity_, c); }

void TExtList::Add(const TExtInt& item) {
  if (count_ >= capacity_) {
    // The subtraction tests for overflow without causing it. When the list cannot grow, the item
    // is dropped without a report; a caller can only notice from the count.
    if (capacity_ > INT_MAX - portion_ || !Resize(capacity_ + portion_)) return;
  }
  items_[count_++] = item;
}

void TExtList::Insert(int i, const TExtInt& item) {
  // An index equal to the count is allowed and appends.
  if (i < 0 || i > count_) return;
  if (count_ >= capacity_) {
    if (capacity_ > INT_MAX - portion_ || !Resize(capacity_ + portion_)) return;
  }
  // The ranges overlap, hence memmove: inserting at 1 among three items moves items 1 and 2 to
  // slots 2 and 3.
  if (i < count_) std::memmove(static_cast<void*>(items_ + i + 1), items_ + i, sizeof(TExtInt) * (count_ - i));
  items_[i] = item;
  ++count_;
}

TExtInt TExtList::Get(int i) const {
  if (i < 0 || i >= count_) return TExtInt{};
  return items_[i];
}

void TExtList::Put(int i, const TExtInt& item) {
  if (i < 0 || i >= count_) return;
  items_[i] = item;
}

void TExtList::Delete(int i) {
  if (i < 0 || i >= count_) return;
  std::memmove(static_cast<void*>(items_ + i), items_ + i + 1, sizeof(TExtInt) * (count_ - i - 1));
  --count_;
  // Clears the vacated slot, so slots past the count stay zero, as Resize and Clear also leave
  // them.
  std::memset(static_cast<void*>(items_ + count_), 0, sizeof(TExtInt));
}

void TExtList::SetCapacity(int c) {
  // A capacity below the count is refused, so shrinking never discards items.
  if (c <= 0 || c < count_ || c == capacity_) return;
  Resize(c);
}

void TExtList::Clear() {
  if (items_) std::memset(static_cast<void*>(items_), 0, sizeof(TExtInt) * capacity_);
  count_ = 0;
}

void TExtList::Append(const TExtList* list) {
  if (!list) return;
  int n = list->count_;  // fixed first: the list may be this one
  // Get returns a copy, so the item stays valid if Add moves the storage while the list is being
  // appended to itself.
  for (int k = 0; k < n; ++k) Add(list->Get(k));
}

void TExtList::Assign(const TExtList* list) {
  // Without the self check, Clear would empty the source before it is copied.
  if (!list || list == this) return;
  Clear();
  Append(list);
}

int TExtList::IndexOf(long double weight) const {
  for (int k = 0; k < count_; ++k)
    if (items_[k].ext == weight) return k;
  return -1;
}

// The items must already be sorted by weight in the order given by type. With equal weights,
// whichever is hit first is returned. On a miss pos is the place to insert: looking for 4 among
// ascending 1, 3, 5 ends with pos 2.
bool TExtList::Find(long double weight, int& pos, TSortType type) const {
  bool ascending = type == stAscending;
  int lo = 0;
  int hi = count_ - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    long double item = items_[mid].ext;
    if (item == weight) {
      pos = mid;
      return true;
    }
    if ((item < weight) == ascending)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  pos = lo;
  return false;
}

// Items of equal weight may change their relative order, as std::sort is not stable. The
// descending order swaps the arguments, which puts NaN weights first instead of last.
void TExtList::Sort(TSortType type) {
  if (!items_ || count_ < 2) return;
  if (type == stAscending)
    std::sort(items_, items_ + count_,
              [](const TExtInt& a, const TExtInt& b) { return WeightLess(a.ext, b.ext); });
  else if (type == stDescending)
    std::sort(items_, items_ + count_,
              [](const TExtInt& a, const TExtInt& b) { return WeightLess(b.ext, a.ext); });
}

void TExtList::SortByInt(TSortType type) {
  if (!items_ || count_ < 2) return;
  if (type == stAscending)
    std::sort(items_, items_ + count_, [](const TExtInt& a, const TExtInt& b) { return a.value < b.value; });
  else if (type == stDescending)
    std::sort(items_, items_ + count_, [](const TExtInt& a, const TExtInt& b) { return a.value > b.value; });
}

void TExtList::QuickSort(TSortType type) {
  if (!items_ || count_ < 1) return;
  if (type != stAscending && type != stDescending) return;
  QuickSortRange(0, count_ - 1, type == stAscending);
}

// Hoare partition around the weight of the middle item. The smaller side is
// sorted by recursion and the larger by the loop, which bounds the depth of
// the recursion by log2 of the count; the ranges are disjoint, so the order
// in which they are sorted does not change the result.
void TExtList::QuickSortRange(int lo, int hi, bool ascending) {
  while (lo < hi) {
    // Copied by value, because the swaps below may move the middle item. For 3, 1, 2 the pivot is
    // 1: the first swap gives 1, 3, 2, and the next pass over the last two gives 1, 2, 3.
    const long double pivot = items_[lo + (hi - lo) / 2].ext;
    int i = lo;
    int j = hi;
    while (i <= j) {
      if (ascending) {
        while (i <= hi && items_[i].ext < pivot) ++i;
        while (j >= lo && items_[j].ext > pivot) --j;
      } else {
        while (i <= hi && items_[i].ext > pivot) ++i;
        while (j >= lo && items_[j].ext < pivot) --j;
      }
      // Both indexes also step when they meet on the same item; otherwise the loop would never
      // end.
      if (i <= j) {
        if (i != j) std::swap(items_[i], items_[j]);
        ++i;
        --j;
      }
    }
    if (j - lo < hi - i) {
      if (lo < j) QuickSortRange(lo, j, ascending);
      lo = i;
    } else {
      if (i < hi) QuickSortRange(i, hi, ascending);
      hi = j;
    }
  }
}

// ------------------------------------------------------------- TMfnTagList

TMfnTagList::TMfnTagList() {
  items_ = static_cast<TMfnTag*>(std::calloc(kInitialCapacity, sizeof(TMfnTag)));
  capacity_ = items_ ? kInitialCapacity : 0;
}

TMfnTagList::~TMfnTagList() { std::free(items_); }

bool TMfnTagList::Resize(int c) { return ResizeZeroed(items_, capacity_, c); }

bool TMfnTagList::HasMfn(int32_t mfn) const { return presence_.Get(mfn); }

void TMfnTagList::AddItem(int32_t mfn, int32_t tag) {
  // With duplicates off, the first item of an MFN wins and a later one is ignored along with its
  // tag.
  if (!duplicate_ && HasMfn(mfn)) return;
  if (count_ >= capacity_) {
    // Grows by its count, at most 10485760 items at once; a list without
    // storage starts with the usual 1000.
    int step = std::min(std::max(count_, kInitialCapacity), kMaxMfnTagGrowth);
    if (capacity_ > INT_MAX - step || !Resize(capacity_ + step)) return;
  }
  // Marked only once there is room, so a failed growth does not leave an MFN marked as present
  // without an item.
  presence_.Put(mfn, true);
  items_[count_].mfn = mfn;
  items_[count_].tag = tag;
  ++count_;
}

void TMfnTagList::Add(int64_t item) { AddItem(MfnOf(item), TagOf(item)); }

int64_t TMfnTagList::Get(int i) const {
  if (i < 0 || i >= count_) return 0;
  return MakeMfnTag(items_[i].mfn, items_[i].tag);
}

void TMfnTagList::Put(int i, int64_t item) {
  if (i < 0 || i >= count_) return;
  int32_t mfn = MfnOf(item);
  // With duplicates off, an MFN that is already marked leaves slot i as it was.
  if (!duplicate_ && HasMfn(mfn)) return;
  presence_.Put(mfn, true);
  items_[i].mfn = mfn;
  items_[i].tag = TagOf(item);
}

void TMfnTagList::IncTag(int i) {
  if (i < 0 || i >= count_) return;
  // Added as unsigned, so the largest tag wraps to the smallest instead of causing signed
  // overflow.
  items_[i].tag = static_cast<int32_t>(static_cast<uint32_t>(items_[i].tag) + 1u);
}

int TMfnTagList::IndexOf(int32_t mfn) const {
  // Spares the linear scan for an MFN that was never marked.
  if (!HasMfn(mfn)) return -1;
  for (int k = 0; k < count_; ++k)
    if (items_[k].mfn == mfn) return k;
  return -1;
}

// The items must be in ascending MFN order. When the presence check rules the MFN out, pos is -1
// and not a place to insert. With duplicates the search goes on leftwards after a hit: for 5 in 2,
// 5, 5, 5, 9 it hits index 2, then index 1, and returns 1.
bool TMfnTagList::Find(int32_t mfn, int& pos) const {
  pos = -1;
  if (!HasMfn(mfn)) return false;
  bool found = false;
  int lo = 0;
  int hi = count_ - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    if (items_[mid].mfn < mfn) {
      lo = mid + 1;
      continue;
    }
    if (items_[mid].mfn == mfn) {
      found = true;
      pos = mid;
      if (!duplicate_) return true;  // any item of the MFN will do
    }
    hi = mid - 1;  // with duplicates, look on to the left for the first
  }
  if (!found) pos = lo;
  return found;
}

void TMfnTagList::Sort(TSortType type) {
  if (!items_ || count_ < 2) return;
  // Only the MFN is compared, so items sharing one may come out with their tags in any order.
  if (type == stAscending)
    std::sort(items_, items_ + count_, [](const TMfnTag& a, const TMfnTag& b) { return a.mfn < b.mfn; });
  else if (type == stDescending)
    std::sort(items_, items_ + count_, [](const TMfnTag& a, const TMfnTag& b) { return a.mfn > b.mfn; });
}

// Afterwards the list is no longer in MFN order, so Sort must run again before Find is used.
void TMfnTagList::SortByTag(TSortType type) {
  if (!items_ || count_ < 2) return;
  if (type == stAscending)
    std::sort(items_, items_ + count_, [](const TMfnTag& a, const TMfnTag& b) { return a.tag < b.tag; });
  else if (type == stDescending)
    std::sort(items_, items_ + count_, [](const TMfnTag& a, const TMfnTag& b) { return a.tag > b.tag; });
}

void TMfnTagList::SetCapacity(int c) {
  if (c <= 0 || c < count_ || c == capacity_) return;
  Resize(c);
}

void TMfnTagList::Clear() {
  if (items_) std::memset(static_cast<void*>(items_), 0, sizeof(TMfnTag) * capacity_);
  count_ = 0;
  // The presence marks must go together with the items; otherwise, with duplicates off, AddItem
  // would refuse every MFN the list once held.
  presence_.Clear();
}

void TMfnTagList::Append(const TMfnTagList* list) {
  if (!list) return;
  int n = list->count_;  // fixed first: the list may be this one
  // MFN and tag are passed by value and items_ is read anew on each pass, so growth during a
  // self-append does no harm.
  for (int k = 0; k < n; ++k) AddItem(list->items_[k].mfn, list->items_[k].tag);
}

void TMfnTagList::Assign(const TMfnTagList* list) {
  if (!list || list == this) return;
  Clear();
  // Takes the space at once instead of growing in steps. A failure here can be ignored, as AddItem
  // grows the list when needed. This list's own duplicate_ setting decides which items are kept.
  if (capacity_ < list->capacity_) Resize(list->capacity_);
  Append(list);
}

bool TMfnTagList::SaveToFileCellIndex(const char* path) const {
  if (!path) return false;
  // The old contents are gone from here on, even if writing the records fails later.
  int fd = CreateTruncated(path);
  if (fd < 0) return false;
  return WriteCellRecords(fd, items_, count_);
}

bool TMfnTagList::SaveToFileCellIndex0(const char* path) const {
  if (!path) return false;
  int fd = OpenExistingForWrite(path);
  if (fd >= 0) {
    // Records are added after the existing ones, so the final cut in WriteCellRecords falls at the
    // new end and keeps the earlier data.
    if (::lseek(fd, 0, SEEK_END) < 0) {
      ::close(fd);
      return false;
    }
  } else {
    fd = CreateTruncated(path);
    if (fd < 0) return false;
  }
  return WriteCellRecords(fd, items_, count_);
}

bool TMfnTagList::SaveToFileCellIndexTime(const char* path, int seconds) const {
  if (!path) return false;
  // A wait of 0 or less becomes 1 second, and anything above 300 becomes 300.
  seconds = std::clamp(seconds, 1, 300);
  // The guard releases and closes the mutex on every path, exceptions
  // from the append included.
  utils::NamedMutexGuard guard;
  // The lock has to cover the whole append: it seeks to the end, writes, and then cuts the file at
  // its own position, which would drop records added by an overlapping writer.
  if (!guard.AcquireWriter(path, seconds)) return false;
  return SaveToFileCellIndex0(path);
}

bool TMfnTagList::LoadFromFileCellIndex(const char* path, bool clear) {
  if (!path) return false;
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // Clearing waits until the file is open and known to be regular, so a bad path leaves the list
  // untouched.
  if (clear) Clear();
  // Read in batches; a trailing partial record is ignored.
  constexpr std::size_t kBuffer = 64 * 1024;
  std::vector<uint8_t> buffer(kBuffer);
  std::size_t held = 0;
  bool ok = true;
  for (;;) {
    // New bytes go after the fewer than 8 left from the last pass, so the requested size is never
    // 0 and a result of 0 really means end of file.
    ssize_t n = ::read(fd, buffer.data() + held, kBuffer - held);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Items read before the error stay in the list, so false can come with a partly loaded list.
      ok = false;
      break;
    }
    if (n == 0) break;
    held += static_cast<std::size_t>(n);
    // With 20 bytes held, 16 are decoded as two records and the last 4 move to the front to be
    // completed by the next read.
    std::size_t whole = held - held % kCellRecordSize;
    for (std::size_t r = 0; r < whole; r += kCellRecordSize)
      AddItem(GetLE32(&buffer[r]), GetLE32(&buffer[r + 4]));
    std::memmove(buffer.data(), buffer.data() + whole, held - whole);
    held -= whole;
  }
  ::close(fd);
  return ok;
}

}  // namespace ExtList
