// Bitarr::TBitList.

#include "Bitarr.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "KavroAssert.h"

namespace Bitarr {

namespace {

constexpr int kDefaultQuantum = 40008;

inline std::size_t BytesFor(int bits) { return static_cast<std::size_t>(bits) / 8; }

// True when the bytes [from, to) are clear.
bool AllClear(const uint8_t* data, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (data[i] != 0) return false;
  return true;
}

}  // namespace

TBitList::TBitList(int n) {
  int64_t quantum = n <= 0 ? kDefaultQuantum : static_cast<int64_t>(n / 8) * 8 + 8;
  if (quantum > INT_MAX - 7) return;  // no storage: every operation does nothing
  quantum_ = static_cast<int>(quantum);
  data_ = static_cast<uint8_t*>(std::calloc(BytesFor(quantum_), 1));
  capacity_ = data_ ? quantum_ : 0;
}

TBitList::~TBitList() { std::free(data_); }

bool TBitList::Get(int i) const {
  if (!data_ || i < 0 || i >= count_) return false;
  return (data_[i >> 3] & (0x80u >> (i & 7))) != 0;
}

void TBitList::Put(int i, bool b) {
  if (!data_ || i < 0) return;
  if (i >= count_) {
    if (i == INT_MAX || !SetCount(i + 1)) return;
  }
  uint8_t mask = static_cast<uint8_t>(0x80u >> (i & 7));
  if (b)
    data_[i >> 3] |= mask;
  else
    data_[i >> 3] &= static_cast<uint8_t>(~mask);
}

bool TBitList::SetCapacity(int c) {
  if (!data_) return false;
  if (capacity_ >= c) return true;
  int64_t grown = static_cast<int64_t>(quantum_) * (c / quantum_ + 1);
  if (grown > INT_MAX - 7) return false;
  int newCapacity = static_cast<int>(grown);
  void* p = std::realloc(data_, BytesFor(newCapacity));
  if (!p) return false;
  data_ = static_cast<uint8_t*>(p);
  std::memset(data_ + BytesFor(capacity_), 0, BytesFor(newCapacity) - BytesFor(capacity_));
  capacity_ = newCapacity;
  return true;
}

bool TBitList::SetCount(int c) {
  if (!data_ || c < 0) return false;
  if (c > capacity_ && !SetCapacity(c)) return false;
  // The whole bytes after the one that holds the last bit in use are clear,
  // so bits come back false when the count grows over them.
  KAVRO_ASSERT(c <= count_ ||
               AllClear(data_, (static_cast<std::size_t>(count_) + 7) / 8, (static_cast<std::size_t>(c) + 7) / 8));
  if (c < count_) {
    // Clear the whole bytes after the one that holds bit c - 1; the rest of
    // that byte keeps its bits.
    std::size_t keep = (static_cast<std::size_t>(c) + 7) / 8;
    std::memset(data_ + keep, 0, BytesFor(capacity_) - keep);
  }
  count_ = c;
  return true;
}

void TBitList::Assign(const TBitList* other) {
  if (!other || other == this || !data_) return;
  if (!other->data_) {
    Clear();
    return;
  }
  if (other->count_ > capacity_ && !SetCapacity(other->count_)) return;
  std::size_t used = (static_cast<std::size_t>(other->count_) + 7) / 8;
  std::memcpy(data_, other->data_, used);
  // Bits beyond the new count must not reappear when the count grows.
  std::memset(data_ + used, 0, BytesFor(capacity_) - used);
  count_ = other->count_;
}

void TBitList::Clear() {
  if (data_) std::memset(data_, 0, BytesFor(capacity_));
  count_ = 0;
}

}  // namespace Bitarr
