// Ranked list of (weight, number) pairs and the MFN/tag list with its cell
// index files.
#pragma once

#include <cstdint>

#include "Bitarr.h"

namespace ExtList {

// Sort direction. Any other value makes a sort do nothing.
typedef int TSortType;
constexpr TSortType stDescending = 0;
constexpr TSortType stAscending = 1;

struct TExtInt {
  long double ext;  // weight
  int value;
};

struct TMfnTag {
  int32_t mfn;
  int32_t tag;
};
static_assert(sizeof(TMfnTag) == 8, "an MFN/tag item is two 32-bit words");

// An MFN/tag item as one 64-bit value: MFN in the low, tag in the high half.
inline int64_t MakeMfnTag(int32_t mfn, int32_t tag) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(tag)) << 32) |
                              static_cast<uint32_t>(mfn));
}
inline int32_t MfnOf(int64_t item) { return static_cast<int32_t>(static_cast<uint32_t>(item)); }
inline int32_t TagOf(int64_t item) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(item) >> 32));
}

// Growable list of (weight, value) items; new slots are always zeroed.
class TExtList {
 public:
  TExtList();
  ~TExtList();
  TExtList(const TExtList&) = delete;
  TExtList& operator=(const TExtList&) = delete;

  int GetCount() const { return count_; }
  int GetCapacity() const { return capacity_; }
  int GetPortion() const { return portion_; }

  void Add(const TExtInt& item);
  void Insert(int i, const TExtInt& item);
  TExtInt Get(int i) const;  // all zero out of range
  void Put(int i, const TExtInt& item);
  void Delete(int i);
  // Ignored when c <= 0, c < count, c equals the capacity or memory fails.
  void SetCapacity(int c);
  void Clear();
  void Append(const TExtList* list);
  void Assign(const TExtList* list);
  int IndexOf(long double weight) const;
  // Binary search by weight in a list sorted ascending (type 1) or
  // descending (other types): pos is a match or the insertion point.
  bool Find(long double weight, int& pos, TSortType type) const;
  void Sort(TSortType type);
  void SortByInt(TSortType type);
  // The list's own recursive quicksort by weight, middle item as pivot.
  void QuickSort(TSortType type);

 private:
  bool Resize(int c);
  void QuickSortRange(int lo, int hi, bool ascending);

  TExtInt* items_ = nullptr;
  int capacity_ = 0;
  int count_ = 0;
  int portion_ = 1000;
};

// Growable list of (MFN, tag) items with a presence bit per MFN. Without
// `duplicate`, an item whose MFN is already present is not added.
//
// Cell index file: 8-byte records {MFN, tag}, 32-bit little-endian each, in
// list order, no header.
class TMfnTagList {
 public:
  TMfnTagList();
  ~TMfnTagList();
  TMfnTagList(const TMfnTagList&) = delete;
  TMfnTagList& operator=(const TMfnTagList&) = delete;

  int GetCount() const { return count_; }
  int GetCapacity() const { return capacity_; }
  bool GetDuplicate() const { return duplicate_; }
  void SetDuplicate(bool b) { duplicate_ = b; }

  void Add(int64_t item);
  void AddItem(int32_t mfn, int32_t tag);
  int64_t Get(int i) const;  // 0 out of range
  void Put(int i, int64_t item);
  void IncTag(int i);
  int IndexOf(int32_t mfn) const;
  // Binary search in a list sorted by MFN ascending; with `duplicate` pos is
  // the first item of that MFN. pos -1 when the MFN's presence bit is clear.
  bool Find(int32_t mfn, int& pos) const;
  void Sort(TSortType type);
  void SortByTag(TSortType type);
  void SetCapacity(int c);
  void Clear();
  void Append(const TMfnTagList* list);
  void Assign(const TMfnTagList* list);

  // Writes the items to a new or truncated file.
  bool SaveToFileCellIndex(const char* path) const;
  // Appends the items, creating the file when it cannot be opened.
  bool SaveToFileCellIndex0(const char* path) const;
  // SaveToFileCellIndex0 under the named mutex of the file
  // (NamedMutex::FileMutexName: its folder and name), waiting at most
  // seconds (clamped to 1 .. 300); false when the mutex is not obtained.
  bool SaveToFileCellIndexTime(const char* path, int seconds) const;
  // Adds the records of a file with AddItem (after Clear when clear is
  // true); a trailing partial record is ignored.
  bool LoadFromFileCellIndex(const char* path, bool clear);

 private:
  bool Resize(int c);
  bool HasMfn(int32_t mfn) const;

  TMfnTag* items_ = nullptr;
  Bitarr::TBitList presence_{40000};
  int capacity_ = 0;
  int count_ = 0;
  bool duplicate_ = false;
};

}  // namespace ExtList
