// On-disk layout of the inverted file: the term dictionary (a B-tree of
// 2048-byte blocks, node blocks in ".n01", leaf blocks in ".l01") and the
// posting file ".ifp" (a control record, then posting segments), the
// partition files, and the in-memory term context that the dictionary and
// posting code share.
//
// Every integer on disk is big-endian; the structures below are host order
// in memory and are converted by the file layer with the structure codes
// named here. Reader and writer share this header; nobody else spells these
// numbers.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "Lists.h"

namespace kavro_01 {

// ---- files -----------------------------------------------------------------
constexpr const char* kExtN01 = ".n01";  // node blocks
constexpr const char* kExtL01 = ".l01";  // leaf blocks
constexpr const char* kExtIfp = ".ifp";  // control record and posting segments
constexpr const char* kExtInv = ".inv";  // the nine boundary terms of a partitioned dictionary
// Partition N (1..10) is named by these followed by N in decimal.
constexpr const char* kExtN01Part = ".n01_";
constexpr const char* kExtL01Part = ".l01_";
constexpr const char* kExtIfpPart = ".ifp_";
constexpr int kInvPartitionCount = 10;
constexpr int kInvBoundaryCount = 9;

// ---- dictionary blocks -----------------------------------------------------
// Block n of either file lies at (n - 1) * kInvBlockSize; numbers start at 1.
constexpr int kInvBlockSize = 2048;
constexpr int kInvBlockHeaderSize = 16;
constexpr int kInvItemSize = 12;
// Keys are packed downwards from the end of the block; the free gap lies
// between the end of the item array and keyStart.
// A block is accepted only with terms <= kInvMaxBlockTerms and
// keyStart <= kInvBlockSize (and more, see the readers).
constexpr int kInvMaxBlockTerms = 255;
// Only the first 254 items of a block are converted on reading.
constexpr int kInvMaxItemsConverted = 254;
// The longest key a writer accepts; every term buffer holds kInvMaxKeyLen
// bytes plus a NUL.
constexpr int kInvMaxKeyLen = 255;
constexpr int kInvTermBufSize = kInvMaxKeyLen + 1;
// The one-byte key of the first item of every leftmost node block; it sorts
// below every term.
constexpr unsigned char kInvLowKey = 0x01;
// prev / next of a block without neighbour.
constexpr int32_t kInvNoBlock = -1;
// Zero bytes written ahead of use when a pre-allocated dictionary file grows.
constexpr int kInvBlockGrowCount = 1000;

// Header of a dictionary block (16 bytes; structure code 6).
struct TBlockHeader {
  int32_t number;     // own number; in block 1 of ".n01": the root block number
  int32_t prev;       // previous block of the same level, -1 none
  int32_t next;       // next block of the same level, -1 none
  uint16_t terms;     // number of items
  uint16_t keyStart;  // offset of the lowest key byte
};

// Item of a dictionary block (12 bytes; structure code 7).
struct TBlockItem {
  uint16_t keyLen;  // key length in bytes
  uint16_t keyOff;  // offset of the key inside the block
  int32_t low;      // node: child (> 0 node block, < 0 minus a leaf block); leaf: segment offset, low half
  int32_t high;     // node: 0; leaf: segment offset, high half
};

static_assert(sizeof(TBlockHeader) == kInvBlockHeaderSize, "block header is 16 bytes on disk");
static_assert(sizeof(TBlockItem) == kInvItemSize, "block item is 12 bytes on disk");

// A whole dictionary block (structure code 11). Items are numbered from 1
// and accessed through ItemAt / SetItem; keys through Key.
struct TBlock {
  TBlockHeader header;
  unsigned char body[kInvBlockSize - kInvBlockHeaderSize];

  static constexpr int ItemOffset(int i) { return kInvBlockHeaderSize + kInvItemSize * (i - 1); }

  TBlockItem ItemAt(int i) const {
    TBlockItem item;
    std::memcpy(&item, body + kInvItemSize * (i - 1), sizeof item);
    return item;
  }
  void SetItem(int i, const TBlockItem& item) { std::memcpy(body + kInvItemSize * (i - 1), &item, sizeof item); }
  unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(this); }
  const unsigned char* Bytes() const { return reinterpret_cast<const unsigned char*>(this); }
  const char* Key(const TBlockItem& item) const { return reinterpret_cast<const char*>(Bytes() + item.keyOff); }
  // Free bytes between the item array and the keys.
  int Gap() const { return header.keyStart - kInvBlockHeaderSize - kInvItemSize * header.terms; }
};

static_assert(sizeof(TBlock) == kInvBlockSize, "a dictionary block is 2048 bytes");

// Whether a file of `size` bytes holds block n (numbers start at 1). A block
// number read from a file is taken as 64 bits, so that no check of it
// overflows.
inline bool BlockInFile(int64_t n, int64_t size) { return n >= 1 && n <= size / kInvBlockSize; }

// ---- posting file ----------------------------------------------------------
// Control record at offset 0 of ".ifp" (20 bytes; structure code 8).
struct Tifp_MaxFileSize {
  int32_t endLow;   // logical end of the posting data, low half
  int32_t endHigh;  // high half
  int32_t lastN01;  // highest node block in use
  int32_t lastL01;  // highest leaf block in use
  int32_t marker;   // kIfpPreallocMarker: pre-allocated mode
};

// Marker of the pre-allocated mode: the three files are extended with zero
// bytes ahead of use and the logical end and last block numbers are kept in
// the control record. Any other word at offset 16 means plain mode: data
// ends at the end of the file.
constexpr int32_t kIfpPreallocMarker = -2;
constexpr int kIfpControlSize = 20;
// Zero bytes appended when a pre-allocated posting file runs out.
constexpr int64_t kIfpGrowBytes = 1000000;

// Segment header (20 bytes; structure code 8).
struct TifpHeader {
  int32_t nextLow;      // offset of the next segment, low half (-1: last)
  int32_t nextHigh;     // high half; -1 last segment; kIfpSpecialMarker: special layout
  int32_t total;        // first segment: postings of the term; later ones: their own postings
  int32_t segCount;     // postings held here (special layout: special items)
  int32_t segCapacity;  // slots following the header (special layout: item slots)
};

constexpr int kIfpHeaderSize = 20;
constexpr int32_t kIfpLastSegment = -1;
// nextLow / nextHigh of a term's first header in the special layout (long
// lists): the header is followed by an index of segments.
constexpr int32_t kIfpSpecialMarker = -1001;
// Capacity of a new term's first segment.
constexpr int kIfpFirstCapacity = 1;
// Posting slots: the first four words in an ordinary database, all eight in
// a plus database (structure codes 16 and 9).
constexpr int kPostingSize = 16;
constexpr int kPostingSizePlus = 32;
// Special-layout items: a posting slot followed by the segment offset
// (structure codes 17 and 10).
constexpr int kSpecialItemSize = kPostingSize + 8;
constexpr int kSpecialItemSizePlus = kPostingSizePlus + 8;
// Terms with at least this many postings are written by the bulk loader in
// the special layout; single inserts never create it.
constexpr int kSpecialLayoutMinPostings = 256;
// Slots of the insertion work buffer.
constexpr int kInsertWorkSlots = 256;

static_assert(sizeof(Tifp_MaxFileSize) == kIfpControlSize, "control record is 20 bytes on disk");
static_assert(sizeof(TifpHeader) == kIfpHeaderSize, "segment header is 20 bytes on disk");

// Special-layout item in memory, host order; on disk its posting takes 16
// or 32 bytes (see kSpecialItemSize).
struct TifpSpecial {
  TifpItemPosting first;  // first posting of the segment
  int32_t segLow;         // segment offset, low half
  int32_t segHigh;        // high half
};

// Item slots of a special index holding n items: the multiple of 4 just above n.
constexpr int SpecialCapacity(int n) { return n / 4 * 4 + 4; }

inline int PostingSlotSize(bool plus) { return plus ? kPostingSizePlus : kPostingSize; }
inline int SpecialItemSize(bool plus) { return plus ? kSpecialItemSizePlus : kSpecialItemSize; }
inline int64_t JoinOffset(int32_t high, int32_t low) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                              static_cast<uint32_t>(low));
}
// No posting file comes near this size (256 TiB). An offset read from a
// file beyond it is damage; below it, an offset plus any length the files
// describe stays far from the end of int64_t.
constexpr int64_t kMaxIfpOffset = int64_t{1} << 48;
// An offset of a segment as a file may name one: past the control record
// and below kMaxIfpOffset.
inline bool PlausibleOffset(int64_t offset) { return offset > 0 && offset < kMaxIfpOffset; }
// Whether a segment header that the byte order layer accepted can be one the
// writers make: slots for its postings, no more postings held than counted,
// and a next that ends the chain or names a place past the control record
// (a term's first header, `head`, may instead head the index of a long
// list). A header a lost page left as zeros fails this, as do most of its
// halves; read as it stands it would pass for a list without postings or
// end a chain early.
inline bool SegmentHeaderSound(const TifpHeader& h, bool head) {
  if (h.segCapacity < 1) return false;
  if (head && h.nextHigh == kIfpSpecialMarker) return true;
  if (h.total < h.segCount) return false;
  if (h.nextHigh == kIfpLastSegment) return true;
  const int64_t next = JoinOffset(h.nextHigh, h.nextLow);
  return next >= kIfpControlSize && PlausibleOffset(next);
}
inline int32_t OffsetLow(int64_t offset) { return static_cast<int32_t>(static_cast<uint32_t>(offset)); }
inline int32_t OffsetHigh(int64_t offset) { return static_cast<int32_t>(static_cast<uint64_t>(offset) >> 32); }

// ---- term context ----------------------------------------------------------
// The context of one open inverted file (the main one or a partition): the
// descriptors, the blocks of the current position, the search path and the
// posting cursor. It owns its descriptors and closes them when destroyed.
struct TSpaceTrm {
  int n01File = -1;
  int l01File = -1;
  int ifpFile = -1;
  TBlock n01Block{};  // the last node block read
  TBlock l01Block{};  // the current leaf block
  int32_t root = 0;   // root block number; 0 for an empty dictionary
  TifpHeader segHeader{};      // header of the current segment
  TifpItemPosting posting{};   // the current posting
  int32_t postIndex = -1;      // 1-based index of the next posting in the segment; -1 none
  int32_t postTotal = 0;       // postings of the current term
  // The root block number, then for every node level the item index and the
  // child taken, and last the index of the current item in l01Block.
  TIntList path;
  // The postings of the current segment as read (disk order).
  std::vector<unsigned char> postBuffer;
  int32_t postBufferCap = 0;  // capacity of postBuffer in postings

  // Offset of the current segment's header; its postings follow it.
  int64_t segOffset = -1;
  // Cycle detection over the segment chain of the current term (a damaged
  // chain that points back into itself must end the walk).
  int64_t chainMark = -1;
  int32_t chainPower = 1;
  int32_t chainSteps = 0;
  // What a walk from the head of the current term's list met along its
  // chain: the postings of the segments it entered, those segments, and
  // those of them that hold postings; weighed at the end of the list
  // against the list's first header (its count, postTotal, and for a long
  // list the items of its index; 0 for a chain). chainFromHead is false
  // while the cursor stands where no walk from the head led it (a search
  // for a posting, a walk that went on after another process's change).
  bool chainFromHead = false;
  int64_t chainHeld = 0;
  int32_t chainSegments = 0;
  int32_t chainFilled = 0;
  int32_t headItems = 0;
  // Read-ahead window over ".ifp" for the segment headers of a term walk:
  // terms that follow each other in the dictionary usually have their lists
  // side by side. Dropped at every lookup and every write.
  std::vector<unsigned char> window;
  int64_t windowStart = -1;
  int64_t windowLen = 0;
  int64_t lastHeader = -1;
  // The write transaction in which the context was last left on the term
  // of its path by an insertion: the next insertion of the same term in
  // that transaction needs no look-up.
  uint64_t positionedIn = 0;
  // The change count of the files (inv::Generation) under which the path,
  // l01Block, the window and the posting cursor were read; kUnknownGeneration
  // when the reads may have overlapped a change. A walk goes on from them
  // only while the files still stand at it.
  uint64_t readGen = kUnknownGeneration;
  static constexpr uint64_t kUnknownGeneration = ~uint64_t{0};

  TSpaceTrm() = default;
  ~TSpaceTrm();
  TSpaceTrm(const TSpaceTrm&) = delete;
  TSpaceTrm& operator=(const TSpaceTrm&) = delete;
};

// ---- client-mode term cursor ----------------------------------------------
constexpr int kTermCursorPortion = 256;

// Kept instead of term contexts when the application context works through
// a database server.
struct TermCursor {
  char term[kInvTermBufSize] = {};   // the current term, NUL-terminated
  TifpItemPosting_2017 posting{};    // the current posting
  int32_t postIndex = 0;             // postings delivered so far
  int32_t postTotal = 0;             // postings of the term as the server reported
  TifpItemPosting_2017 portionBuffer[kTermCursorPortion] = {};
  int32_t portionSize = kTermCursorPortion;
  int32_t portionNo = 0;             // portion in the buffer, 0 for none
};

// Whether a block header (host order) fits the place of block n: a number
// >= 0 (with checkNumber, n itself), at most kInvMaxBlockTerms items and a
// keyStart that leaves room for them inside the block.
bool BlockHeaderFits(const TBlockHeader& header, int32_t n, bool checkNumber);
// BlockHeaderFits, and every key inside the block, not empty and free of
// zero bytes: no term holds one, and a block that lost part of its bytes (a
// page a power cut lost reads as zeros) keeps its header but not its keys.
// What the dictionary's reader accepts, and its check looks for.
bool BlockFits(const TBlock& block, int32_t n, bool checkNumber);
// Whether the keys of a block rise strictly from item to item, as a
// look-up's binary search needs them (the leftmost node's low key sorts
// below every term), and as an insertion keeps them.
bool KeysRise(const TBlock& block);

// Copies the 16-byte block header.
void MoveHeaderBlock(const TBlock& source, TBlock& target);
// Copies item i of the source into slot j of the target (slots are filled in
// order 1, 2, ...) with its key below the target's keyStart.
void MoveKey(const TBlock& source, int i, TBlock& target, int j);

}  // namespace kavro_01
