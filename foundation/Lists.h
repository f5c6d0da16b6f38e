// The engine's general containers: string list, int list, pointer list and
// posting list, and the posting record shared by the inverted file, link
// files and posting lists.
//
// Common rules: indexes count from 0; a read outside 0 .. count-1 gives a
// default (null text, -1, null pointer, an all-zero posting, 0) and a write
// there is ignored; storage grows in portions (1000 items by default); a
// failed allocation leaves a container as it was and is not reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kavro_01 {

// Sort direction. Any other value makes a sort do nothing.
typedef int TSortType;
constexpr TSortType stDescending = 0;
constexpr TSortType stAscending = 1;

// One posting of a term: eight unsigned words, ordered word by word
// (backup::ComparePostings). Ordinary databases store the first four words
// on disk, plus databases all eight; words not stored are 0 in memory.
struct TifpItemPosting {
  uint32_t mfn;    // record number
  uint32_t tag;    // field tag
  uint32_t occ;    // occurrence of the field, from 1
  uint32_t cnt;    // position of the term within the occurrence
  uint32_t word5;  // words 5..8: used only by plus databases, 0 elsewhere
  uint32_t word6;
  uint32_t word7;
  uint32_t word8;
};
static_assert(sizeof(TifpItemPosting) == 32, "a posting is eight 32-bit words");

// The 16-byte posting form used where postings come from a database server.
struct TifpItemPosting_2017 {
  int32_t mfn;
  int32_t tag;
  int32_t occ;
  int32_t cnt;
};
static_assert(sizeof(TifpItemPosting_2017) == 16, "a server posting is four 32-bit words");

// One item of a posting list: a posting followed by an int object.
struct TifpPostingItem {
  TifpItemPosting posting;
  int object;
};

class TIfpPostingList;

// One item of a string list. The list owns `text` (NUL-terminated; null only
// after Put(i, nullptr)) and never owns `object`.
struct TStringListItem {
  void* object;
  int numObject;
  char* text;
};

// Indexed list of owned C strings, each with an untyped pointer and an int
// attached. Optionally kept sorted by byte order (strcmp), refusing
// duplicates while sorted.
class TStringList {
 public:
  TStringList();
  explicit TStringList(bool sorted);
  virtual ~TStringList();
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;

  // Called after every change while notification is on; does nothing here.
  virtual void Changed();

  int GetCount() const { return count_; }
  int GetCapacity() const { return capacity_; }
  int GetPortion() const { return portion_; }
  bool GetSorted() const { return sorted_; }
  bool GetIgnoreDuplicates() const { return ignoreDuplicates_; }

  // The item's text, owned by the list and valid until the item changes;
  // null out of range.
  const char* Get(int i) const;
  void* GetObject(int i) const;
  int GetNumObject(int i) const;
  // Sets one object and clears the other.
  void PutObject(int i, void* object);
  void PutObject(int i, int numObject);

  bool SetCapacity(int n);
  void SetIgnoreDuplicates(bool b) { ignoreDuplicates_ = b; }
  // Switching it on sorts the list at once (byte order, ascending).
  void SetSorted(bool b);
  void SetChanged(bool b) { notify_ = b; }

  // Adding and changing. Every form copies the text; a null text counts as
  // the empty text. On a sorted list the item goes to its place in byte order.
  void Add(const char* text);
  void Add(const char* text, int len);
  void AddString(const std::string& text);
  void AddObject(const char* text, void* object, int numObject);
  void AddObject(const char* text, void* object);
  void AddObject(const char* text, int numObject);
  void AddObject(const char* text, int len, void* object, int numObject);
  void AddObject(const char* text, int len, void* object);
  void AddObject(const char* text, int len, int numObject);
  // Before index i, 0 <= i <= count; other i ignored.
  void Insert(int i, const char* text);
  void Insert(int i, const char* text, int len);
  // Replaces the text (objects kept); a null text leaves an item without
  // text and clears both objects.
  void Put(int i, const char* text);
  void Put(int i, const char* text, int len);
  void Delete(int i);
  void Clear();
  void Exchange(int i, int j);
  void Reverse();
  void Append(const TStringList* list);
  void Assign(const TStringList* list);

  // Searching. The linear searches skip items without text.
  int IndexOf(const char* text) const;
  int IndexOf(const char* text, int len) const;
  int IndexOfNoCase(const char* text) const;
  int IndexOfObject(int n) const;
  // Binary search in a list sorted ascending by strcmp (Find) or by
  // backup::keycmpUtf8 (FindUTF8): pos is a match or the insertion point.
  bool Find(const char* text, int& pos) const;
  bool FindUTF8(const char* text, int& pos) const;

  // Sorting: each sorts the whole list once and leaves `sorted` as it is.
  void Sort(TSortType type);
  void SortUtf8(TSortType type);
  void SortAnsi(TSortType type);
  void SortByObject(TSortType type);
  // Sorts the first min(count, postings' count) items by text, equal texts
  // by the postings their int objects index.
  void Sort_with_Postings(const TIfpPostingList* postings);

  // Text and files. Every text is followed by CR LF. The returned buffer is
  // malloc'd and freed by the caller.
  char* GetTextWithSize(int& size) const;
  char* GetText() const;
  int GetTextSize() const;
  // One item per line: CR LF, a lone CR and a lone LF each end a line; a
  // NUL ends the input.
  void SetText(const char* text);
  void SetText(const char* text, int len);
  void LoadFromFile(const char* path);
  // 0 on success; negative when the file cannot be created or written.
  int SaveToFile(const char* path) const;

 private:
  bool Grow();
  bool EnsureRoom();
  void InsertItemAt(int i, char* text, void* object, int numObject);
  void AddOwned(char* text, void* object, int numObject);
  bool IsDuplicate(const char* text) const;
  int SortedPosition(const char* text) const;
  void EnsureOrder();
  void Reposition(int i);
  void SplitLines(const char* text, int len);
  void Notify();

  // Item texts. Short ones are carved from blocks the list owns: a record's
  // words come and go by the hundred, and a heap allocation and release for
  // each cost more than the rest of adding it. Long texts, and those made
  // after much carved room was let go without a Clear, are malloc'd. The
  // byte before a text tells which.
  struct TextBlock;
  char* NewText(const char* text, std::size_t len);
  char* NewText(const char* text);
  void FreeText(char* text);
  void FreeTexts();   // the malloc'd texts of every item; the blocks stay
  void ResetTexts();  // once no item is left: the newest block is kept, empty

  TStringListItem* items_ = nullptr;
  int capacity_ = 0;
  int count_ = 0;
  int portion_ = 1000;
  bool sorted_ = false;
  bool ignoreDuplicates_ = false;
  bool notify_ = false;
  // While `sorted_` is on: true when the items are known to be in ascending
  // byte order, so an added item can be placed by binary search. Operations
  // that may break the order (Exchange, Reverse, the other sorts) clear it;
  // the next change then sorts once.
  bool ordered_ = true;
  TextBlock* blocks_ = nullptr;  // the one carved from first, then older ones
  std::size_t blockUsed_ = 0;    // bytes carved from blocks_
  std::size_t carved_ = 0;       // bytes carved since the list was last empty
  std::size_t wasted_ = 0;       // of them, let go since
};

// Growable list of ints (MFN lists, search paths, tag lists).
class TIntList {
 public:
  TIntList();
  // Capacity and growth step n (1000 when n is not positive).
  explicit TIntList(int n);
  ~TIntList();
  TIntList(const TIntList&) = delete;
  TIntList& operator=(const TIntList&) = delete;

  int GetCount() const { return count_; }
  int GetCapacity() const { return capacity_; }
  int GetPortion() const { return portion_; }

  int Get(int i) const;  // -1 out of range
  void Put(int i, int v);
  void Add(int v);
  void Insert(int i, int v);
  void Delete(int i);
  void Clear() { count_ = 0; }
  int IndexOf(int v) const;
  // True without change when n <= 0, n < count or n equals the capacity;
  // false only when the reallocation fails.
  bool SetCapacity(int n);
  // For n >= 0; new items read 0 until written.
  void SetCount(int n);
  void Append(const TIntList* list);
  void Assign(const TIntList* list);
  void Sort(TSortType type);
  // Binary search in a list sorted ascending (type 1) or descending (other
  // types): pos is a match or the insertion point; -1 without storage.
  bool Find(int v, int& pos, TSortType type) const;
  // Replaces the items by the integers of a text, one per line.
  void Parse(const char* text, int len);
  void LoadFromFile(const char* path);

 private:
  bool Resize(int n);

  int* items_ = nullptr;
  int capacity_ = 0;
  int count_ = 0;
  int portion_ = 1000;
};

// Growable list of untyped pointers; it never owns what they point to.
class TList {
 public:
  TList();
  ~TList();
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;

  int GetCount() const { return count_; }
  int GetCapacity() const { return capacity_; }
  int GetPortion() const { return portion_; }

  void* Get(int i) const;  // null out of range
  void Put(int i, void* v);
  void Add(void* v);
  void Insert(int i, void* v);
  void Delete(int i);
  void Clear() { count_ = 0; }
  int IndexOf(const void* v) const;
  // False when n <= 0, n < count or the reallocation fails; true when n
  // equals the capacity or the storage was resized.
  bool SetCapacity(int n);

 private:
  void** items_ = nullptr;
  int capacity_ = 0;
  int count_ = 0;
  int portion_ = 1000;
};

// Growable list of postings, each with an int object.
class TIfpPostingList {
 public:
  TIfpPostingList();
  ~TIfpPostingList();
  TIfpPostingList(const TIfpPostingList&) = delete;
  TIfpPostingList& operator=(const TIfpPostingList&) = delete;

  int GetCount() const { return count_; }
  int GetCapacity() const { return capacity_; }
  // Kept for callers; the list always grows by 1000 items.
  int GetPortion() const { return portion_; }
  void SetPortion(int n) { portion_ = n; }

  void Clear() { count_ = 0; }
  // The int object of the new item is 0.
  void Add(const TifpItemPosting& posting);
  void AddObject(const TifpItemPosting& posting, int object);
  TifpItemPosting Get(int i) const;  // all zero out of range
  void Put(int i, const TifpItemPosting& posting);
  int GetObject(int i) const;  // 0 out of range
  void PutObject(int i, int object);

 private:
  static constexpr int kGrowth = 1000;

  TifpPostingItem* items_ = nullptr;
  int capacity_ = 0;
  int count_ = 0;
  int portion_ = 1000;
};

}  // namespace kavro_01
