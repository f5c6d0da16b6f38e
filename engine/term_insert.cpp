// Single-posting updates of the inverted file: the dictionary grows by
// inserting into leaves and splitting full blocks up to a new root; posting
// lists grow in place, by borrowing the free slot of the previous segment,
// or by splitting a full segment.
//
// Every change runs inside a transaction of the inverted file (inv_cache.h):
// the caller's, or one of its own that commits when the change succeeded,
// so that a killed process leaves the index before or after the change,
// never inside it. Within the transaction the writes still go through one
// write batch that is undone when a later write fails.
//
// Lists are built for the common case of a catalogue that grows: postings
// of a new record lie above every posting of their terms, so a posting
// above the last one of a full last segment opens a new segment of twice
// its capacity (up to kMaxSegmentCapacity) instead of splitting it, and a
// list that reaches kIndexedFromPostings moves to the indexed layout, where
// the segment for a posting is found through the index instead of a walk
// along the chain (a walk reads every segment header of the list).
#include "term_insert.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "app_context.h"
#include "file_layer.h"
#include "inv_io.h"
#include "KavroAssert.h"
#include "ListHelpers.h"
#include "TextHelpers.h"
#include "inv_cache.h"
#include "postings.h"
#include "terms.h"
#include "result_codes.h"
#include "space.h"

using kavro_01::kInvBlockSize;
using kavro_01::kInvItemSize;
using kavro_01::kIfpHeaderSize;
using kavro_01::TBlock;
using kavro_01::TBlockHeader;
using kavro_01::TBlockItem;
using kavro_01::Tifp_MaxFileSize;
using kavro_01::TifpHeader;
using kavro_01::TifpItemPosting;
using kavro_01::TifpSpecial;
using kavro_01::TKavroSpace;
using kavro_01::TSpaceTrm;

namespace {

// Room a block offers to items and keys.
constexpr int kBlockRoom = kInvBlockSize - kavro_01::kInvBlockHeaderSize;

// Capacity of a segment opened above a full last segment: twice the last
// one's, at least 2, at most this many postings.
constexpr int kMaxSegmentCapacity = 1024;
int NextCapacity(int capacity) { return std::clamp(2 * capacity, 2, kMaxSegmentCapacity); }
// An ordinary list of this many postings has four segments (1, 2, 4, 8
// slots); the next one makes it indexed.
constexpr int kIndexedFromPostings = 16;

bool ValidKey(std::string_view key) { return !key.empty() && key.size() <= kavro_01::kInvMaxKeyLen; }

void EmptyBlock(TBlock& block, int32_t number, int32_t prev, int32_t next) {
  std::memset(&block, 0, sizeof block);
  block.header = TBlockHeader{number, prev, next, 0, static_cast<uint16_t>(kInvBlockSize)};
}

// Keys of a block rise strictly from item to item (the leftmost node's low
// key first); the new item must keep that order and fit into the gap.
bool InOrderAt(const TBlock& block, int position, std::string_view key) {
  const int len = static_cast<int>(key.size());
  if (position > 1) {
    const TBlockItem before = block.ItemAt(position - 1);
    if (backup::keycmpUtf8(block.Key(before), key.data(), before.keyLen, len) >= 0) return false;
  }
  if (position <= block.header.terms) {
    const TBlockItem after = block.ItemAt(position);
    if (backup::keycmpUtf8(key.data(), block.Key(after), len, after.keyLen) >= 0) return false;
  }
  return true;
}

void InsertItem(TBlock& block, int position, std::string_view key, int64_t value) {
  const int terms = block.header.terms;
  KAVRO_ASSERT(static_cast<int>(key.size()) + kInvItemSize <= block.Gap());
  KAVRO_ASSERT(InOrderAt(block, position, key));
  for (int k = terms; k >= position; --k) block.SetItem(k + 1, block.ItemAt(k));
  const auto len = static_cast<uint16_t>(key.size());
  const TBlockItem item{len, static_cast<uint16_t>(block.header.keyStart - len), kavro_01::OffsetLow(value),
                        kavro_01::OffsetHigh(value)};
  block.SetItem(position, item);
  block.header.terms = static_cast<uint16_t>(terms + 1);
  block.header.keyStart = item.keyOff;
  std::memcpy(block.Bytes() + item.keyOff, key.data(), key.size());
}

std::string KeyOf(const TBlock& block, int i) {
  const TBlockItem item = block.ItemAt(i);
  return std::string(block.Key(item), item.keyLen);
}

int64_t BlockPos(int32_t n) { return static_cast<int64_t>(n - 1) * kInvBlockSize; }

bool WriteBlock(int fd, int32_t n, const TBlock& block) {
  KAVRO_ASSERT(block.header.terms <= kavro_01::kInvMaxBlockTerms && block.header.keyStart <= kInvBlockSize &&
               block.Gap() >= 0);
  TBlock disk;
  kavro_32::inv::BlockToDisk(block, disk);
  return kavro_32::inv::WriteAt(fd, BlockPos(n), &disk, sizeof disk);
}

void BuildFirstBlocks(std::string_view term, int64_t offset, TBlock& leaf, TBlock& node) {
  EmptyBlock(leaf, 1, kavro_01::kInvNoBlock, kavro_01::kInvNoBlock);
  InsertItem(leaf, 1, term, offset);
  EmptyBlock(node, 1, kavro_01::kInvNoBlock, kavro_01::kInvNoBlock);
  const char low = static_cast<char>(kavro_01::kInvLowKey);
  InsertItem(node, 1, std::string_view(&low, 1), static_cast<uint32_t>(-1));  // child: leaf block 1
}

void BuildRoot(TBlock& block, int32_t root, std::string_view key, int32_t left, int32_t right) {
  EmptyBlock(block, root, kavro_01::kInvNoBlock, kavro_01::kInvNoBlock);
  const char low = static_cast<char>(kavro_01::kInvLowKey);
  InsertItem(block, 1, std::string_view(&low, 1), static_cast<uint32_t>(left));
  InsertItem(block, 2, key, static_cast<uint32_t>(right));
}

// Plans the split of a full block into `left` (keeping the number) and
// `right` (the new block) with the item {key, value} inserted at position p
// of the old item order. Nothing is written. False when the key is not
// valid, the old keys are out of order or the new one does not belong at p
// (the separator would not divide the two halves: a damaged block), or the
// item does not fit after the split.
bool PlanSplit(const TBlock& old, int32_t number, int32_t newNumber, std::string_view key, int64_t value, int p,
               TBlock& left, TBlock& right, std::string& separator) {
  if (!ValidKey(key)) return false;
  const int T = old.header.terms;
  const int L = static_cast<int>(key.size());
  if (T < 1 || p < 1 || p > T + 1 || !kavro_01::KeysRise(old) || !InOrderAt(old, p, key)) return false;
  auto bytesOf = [&old](int k) { return old.ItemAt(k).keyLen + kInvItemSize; };

  // Bytes of all items and keys, the new one included; the left part takes
  // items until it holds half of them.
  const int W = kInvItemSize * T + (kInvBlockSize - old.header.keyStart) + (L + kInvItemSize);
  int i = 1;
  int A = bytesOf(1);
  while (A <= W / 2 && i < T) A += bytesOf(++i);

  // Shift the cut until the side that takes the new item has room for it.
  const int s = L + kInvItemSize + 1;
  for (int guard = 0; guard < 4 * (T + 2); ++guard) {
    if (i < p) {
      if ((W - A) + s <= kBlockRoom || i >= T) break;
      A += bytesOf(++i);
      if (i == p && i < T) A += bytesOf(++i);
    } else {
      if (A + s <= kBlockRoom || i <= 1) break;
      A -= bytesOf(i--);
      while (i == p + 1 && i > 1) A -= bytesOf(i--);
    }
  }

  EmptyBlock(left, old.header.number, old.header.prev, newNumber);
  for (int k = 1; k <= i; ++k) kavro_01::MoveKey(old, k, left, k);
  EmptyBlock(right, newNumber, number, old.header.next);
  for (int k = i + 1; k <= T; ++k) kavro_01::MoveKey(old, k, right, k - i);
  TBlock& target = i < p ? right : left;
  if (!kavro_32::IsPlace_In_Block(target, key)) return false;
  InsertItem(target, i < p ? p - i : p, key, value);
  if (left.header.terms == 0 || right.header.terms == 0) return false;
  separator = KeyOf(right, 1);
  return true;
}

// One insertion or deletion: the term context, the control record and the
// batch of writes.
class Update {
 public:
  Update(TKavroSpace* space, TSpaceTrm* trm, bool once = false)
      : trm_(trm), plus_(space->isPlus), w_(kavro_01::PostingSlotSize(plus_)), once_(once) {}

  TSpaceTrm* trm() const { return trm_; }
  // An insertion that leaves an equal posting alone (and says so).
  bool once() const { return once_; }
  bool present() const { return present_; }
  void SetPresent() { present_ = true; }
  // Inside a transaction a failure drops everything: writes need no
  // before-images.
  bool InTxn() const { return kavro_32::inv::InTxn(trm_->ifpFile); }
  bool plus() const { return plus_; }
  int slot() const { return w_; }
  Tifp_MaxFileSize& control() { return control_; }
  void Rollback() { batch_.Rollback(); }

  // Reads the control record; an empty (or too short) posting file gets a
  // fresh one in pre-allocated mode. False when it cannot be read or
  // written, and for a record the files cannot hold (see ControlFitsFiles).
  bool LoadControl() {
    if (kavro_32::inv::ReadControl(trm_->ifpFile, control_)) {
      stored_ = control_;
      return ControlFitsFiles();
    }
    control_ = Tifp_MaxFileSize{kavro_01::kIfpControlSize, 0, 0, 0, kavro_01::kIfpPreallocMarker};
    stored_ = control_;
    Tifp_MaxFileSize disk;
    kavro_32::inv::ControlToDisk(control_, disk);
    return kavro_32::inv::WriteAt(trm_->ifpFile, 0, &disk, sizeof disk);
  }

  // In pre-allocated mode the files grow ahead of what the control record
  // counts: its logical end lies inside ".ifp" and its last blocks inside
  // ".n01" and ".l01". Numbers that do not are damage, and taken as they are
  // they would aim new blocks and segments far past the files (or overflow
  // the sums that make new block numbers).
  bool ControlFitsFiles() const {
    if (control_.marker != kavro_01::kIfpPreallocMarker) return true;
    auto lastFits = [](int32_t last, int fd) {
      return last == 0 || kavro_01::BlockInFile(last, kavro_32::inv::FileSize(fd));
    };
    const int64_t end = kavro_01::JoinOffset(control_.endHigh, control_.endLow);
    return end >= kavro_01::kIfpControlSize && end <= kavro_32::inv::FileSize(trm_->ifpFile) &&
           lastFits(control_.lastL01, trm_->l01File) && lastFits(control_.lastN01, trm_->n01File);
  }

  // Takes the control record as an earlier insertion of the same
  // transaction left it, instead of reading it.
  void SetControl(const Tifp_MaxFileSize& control) {
    control_ = control;
    stored_ = control;
  }
  // The control record as the files (or the transaction) hold it now.
  const Tifp_MaxFileSize& storedControl() const { return stored_; }

  // Writes the control record back when it changed (pre-allocated mode).
  bool StoreControl() {
    if (control_.marker != kavro_01::kIfpPreallocMarker || std::memcmp(&control_, &stored_, sizeof control_) == 0)
      return true;
    Tifp_MaxFileSize before, after;
    kavro_32::inv::ControlToDisk(stored_, before);
    kavro_32::inv::ControlToDisk(control_, after);
    if (!batch_.Overwrite(trm_->ifpFile, 0, &after, sizeof after, &before)) return false;
    stored_ = control_;
    return true;
  }

  // Appends posting data at the end of the data; `at` receives its offset.
  // A pre-allocated file grows with zero bytes ahead of the data: set bytes
  // past the logical end are data that a lowered end no longer counts, and
  // the append would cover them.
  bool Append(const std::vector<unsigned char>& bytes, int64_t& at) {
    at = kavro_32::GetIfpMaxFileSize(trm_->ifpFile, control_);
    if (at < 0) return false;
    const int n = static_cast<int>(bytes.size());
    if (control_.marker == kavro_01::kIfpPreallocMarker) {
      if (!kavro_32::inv::Unused(trm_->ifpFile, at, bytes.size())) return false;
      batch_.Appending(trm_->ifpFile, at, bytes.size());
    }
    return backup::_write_ifp(trm_->ifpFile, control_, bytes.data(), at, n) == n;
  }

  bool ReadRaw(int fd, int64_t pos, std::vector<unsigned char>& bytes, size_t n) {
    bytes.resize(n);
    return kavro_32::inv::ReadAt(fd, pos, bytes.data(), n);
  }
  bool Overwrite(int fd, int64_t pos, const std::vector<unsigned char>& after, const std::vector<unsigned char>& before) {
    return batch_.Overwrite(fd, pos, after.data(), after.size(), before.data());
  }
  // `before` may be null only inside a transaction, which keeps no undo.
  bool Overwrite(int fd, int64_t pos, const void* after, size_t n, const void* before) {
    return batch_.Overwrite(fd, pos, after, n, before);
  }
  bool OverwriteBlock(int fd, int32_t n, const TBlock& after, const TBlock& before) {
    TBlock a, b;
    kavro_32::inv::BlockToDisk(after, a);
    if (kavro_32::inv::InTxn(fd)) return batch_.Overwrite(fd, BlockPos(n), &a, sizeof a, nullptr);
    kavro_32::inv::BlockToDisk(before, b);
    return batch_.Overwrite(fd, BlockPos(n), &a, sizeof a, &b);
  }
  bool FreshBlock(int fd, int32_t n, const TBlock& block) {
    TBlock disk;
    kavro_32::inv::BlockToDisk(block, disk);
    return batch_.Fresh(fd, BlockPos(n), &disk, sizeof disk);
  }
  bool OverwriteRoot(int32_t after, int32_t before) {
    backup::hton_kavro_struct(&after, backup::kStructN01Root);
    backup::hton_kavro_struct(&before, backup::kStructN01Root);
    return batch_.Overwrite(trm_->n01File, 0, &after, sizeof after, &before);
  }
  // Repoints the prev of block n (the right neighbour of a split block),
  // whose header reads `header`.
  bool RepointPrev(int fd, int32_t n, TBlockHeader header, int32_t prev) {
    TBlockHeader before, after;
    kavro_32::inv::HeaderToDisk(header, before);
    header.prev = prev;
    kavro_32::inv::HeaderToDisk(header, after);
    return batch_.Overwrite(fd, BlockPos(n), &after, sizeof after, &before);
  }

  // Adds delta to the total of the header at offset.
  bool AddToTotal(int64_t offset, int delta) {
    unsigned char before[kIfpHeaderSize];
    TifpHeader h, after;
    if (!kavro_32::inv::ReadAt(trm_->ifpFile, offset, before, sizeof before) ||
        !kavro_32::inv::SegHeaderFromDisk(before, h))
      return false;
    h.total += delta;
    kavro_32::inv::SegHeaderToDisk(h, after);
    return Overwrite(trm_->ifpFile, offset, &after, sizeof after, before);
  }

  static void PutHeader(std::vector<unsigned char>& region, const TifpHeader& h) {
    TifpHeader disk;
    kavro_32::inv::SegHeaderToDisk(h, disk);
    std::memcpy(region.data(), &disk, sizeof disk);
  }

  unsigned char* SlotIn(std::vector<unsigned char>& region, int i) const {
    return region.data() + kIfpHeaderSize + static_cast<size_t>(i - 1) * w_;
  }

  // The postings of segment offset (n of them), raw, with the new posting put
  // at slot `where`: n + 1 slots.
  bool SlotsWithNew(int64_t offset, int n, int where, const TifpItemPosting& posting,
                    std::vector<unsigned char>& slots) {
    slots.assign(static_cast<size_t>(n + 1) * w_, 0);
    if (n > 0 && !kavro_32::inv::ReadAt(trm_->ifpFile, offset + kIfpHeaderSize, slots.data(),
                                        static_cast<size_t>(n) * w_))
      return false;
    unsigned char* at = slots.data() + static_cast<size_t>(where - 1) * w_;
    std::memmove(at + w_, at, static_cast<size_t>(n - where + 1) * w_);
    kavro_32::inv::PostingToDisk(posting, plus_, at);
    return true;
  }

 private:
  TSpaceTrm* trm_;
  bool plus_;
  int w_;
  bool once_ = false;
  bool present_ = false;
  Tifp_MaxFileSize control_{};
  Tifp_MaxFileSize stored_{};
  kavro_32::inv::WriteBatch batch_;
};

bool IsSpecial(const TifpHeader& h) { return h.nextHigh == kavro_01::kIfpSpecialMarker; }
int64_t NextOf(const TifpHeader& h) {
  return h.nextHigh < 0 ? -1 : kavro_01::JoinOffset(h.nextHigh, h.nextLow);
}

// Offset of the first segment of the current term.
bool FirstSegment(const TSpaceTrm* trm, int64_t& offset, int& leafIndex) {
  const int count = trm->path.GetCount();
  if (count == 0) return false;
  leafIndex = trm->path.Get(count - 1);
  if (leafIndex < 1 || leafIndex > trm->l01Block.header.terms) return false;
  const TBlockItem item = trm->l01Block.ItemAt(leafIndex);
  offset = kavro_01::JoinOffset(item.high, item.low);
  return true;
}

bool RewriteHeader(Update& up, int64_t S, const TifpHeader& now, const TifpHeader& h);

// Puts the posting into segment S, which has a free slot (or no postings
// at all when `empty`), at slot `where`. Only the header and the slots from
// `where` on are rewritten: appending to a long segment writes one slot.
bool PutIntoSegment(Update& up, int64_t S, TifpHeader h, int where, const TifpItemPosting& posting, bool empty) {
  const int n = empty ? 0 : h.segCount;
  if (empty) where = 1;
  if (where < 1 || where > n + 1) return false;
  const int w = up.slot();
  const int fd = up.trm()->ifpFile;
  const TifpHeader now = h;
  if (empty) {
    h.total = 1;
    h.segCount = 1;
  } else {
    ++h.total;
    ++h.segCount;
  }
  // The slots first: a header that counts the new posting never stands
  // before the posting itself. A posting after the last one moves nothing,
  // and inside a transaction then needs no before-image either: the usual
  // case of a growing list writes one slot and one header, from the stack.
  const int64_t from = S + kIfpHeaderSize + static_cast<int64_t>(where - 1) * w;
  const size_t moved = static_cast<size_t>(n - where + 1) * w;
  bool written;
  if (moved == 0 && up.InTxn()) {
    unsigned char slot[kavro_01::kPostingSizePlus];
    kavro_32::inv::PostingToDisk(posting, up.plus(), slot);
    written = up.Overwrite(fd, from, slot, static_cast<size_t>(w), nullptr);
  } else {
    std::vector<unsigned char> slotsBefore, slotsAfter(moved + w, 0);
    if (!up.ReadRaw(fd, from, slotsBefore, moved + w)) return false;
    kavro_32::inv::PostingToDisk(posting, up.plus(), slotsAfter.data());
    std::memcpy(slotsAfter.data() + w, slotsBefore.data(), moved);
    written = up.Overwrite(fd, from, slotsAfter, slotsBefore);
  }
  return written && RewriteHeader(up, S, now, h);
}

// Rewrites the header of segment S, which now reads `now`.
bool RewriteHeader(Update& up, int64_t S, const TifpHeader& now, const TifpHeader& h) {
  TifpHeader before, after;
  kavro_32::inv::SegHeaderToDisk(now, before);
  kavro_32::inv::SegHeaderToDisk(h, after);
  return up.Overwrite(up.trm()->ifpFile, S, &after, sizeof after, &before);
}

// Appends a segment of `capacity` slots holding just the posting; its
// header carries `next`. `at` receives its offset.
bool AppendLoneSegment(Update& up, const TifpItemPosting& posting, int capacity, int32_t nextLow, int32_t nextHigh,
                       int64_t& at) {
  std::vector<unsigned char> fresh(kIfpHeaderSize + static_cast<size_t>(capacity) * up.slot(), 0);
  Update::PutHeader(fresh, TifpHeader{nextLow, nextHigh, 1, 1, capacity});
  kavro_32::inv::PostingToDisk(posting, up.plus(), fresh.data() + kIfpHeaderSize);
  return up.Append(fresh, at);
}

// Splits the full segment S around the new posting: S keeps the lower part,
// a new segment of capacity `capacity` appended at the end takes the upper
// part and follows S in the chain. `first` receives the new segment's first
// posting, `at` its offset.
bool SplitSegment(Update& up, int64_t S, const TifpHeader& h, int where, const TifpItemPosting& posting,
                  int32_t keptTotal, int capacity, TifpItemPosting& first, int64_t& at) {
  const int w = up.slot();
  std::vector<unsigned char> slots;
  if (!up.SlotsWithNew(S, h.segCount, where, posting, slots)) return false;
  const int m = h.segCount + 1;
  const int moved = m / 2;
  const int kept = m - moved;
  if (capacity < moved) return false;

  std::vector<unsigned char> fresh(kIfpHeaderSize + static_cast<size_t>(capacity) * w, 0);
  Update::PutHeader(fresh, TifpHeader{h.nextLow, h.nextHigh, moved, moved, capacity});
  std::memcpy(fresh.data() + kIfpHeaderSize, slots.data() + static_cast<size_t>(kept) * w,
              static_cast<size_t>(moved) * w);
  if (!up.Append(fresh, at)) return false;
  kavro_32::inv::PostingFromDisk(fresh.data() + kIfpHeaderSize, up.plus(), first);

  std::vector<unsigned char> before, after;
  if (!up.ReadRaw(up.trm()->ifpFile, S, before, kIfpHeaderSize + static_cast<size_t>(kept) * w)) return false;
  after = before;
  Update::PutHeader(after, TifpHeader{kavro_01::OffsetLow(at), kavro_01::OffsetHigh(at), keptTotal, kept,
                                      h.segCapacity});
  std::memcpy(after.data() + kIfpHeaderSize, slots.data(), static_cast<size_t>(kept) * w);
  // The new segment and the moved end are recorded before S points at it.
  if (!up.StoreControl()) return false;
  return up.Overwrite(up.trm()->ifpFile, S, after, before);
}

// The block that follows the child of node item `taken` of `parent` on
// its level, as a node item names it (a node block, or minus a leaf
// block): the child of the next item, the first child of the node's right
// neighbour after its last item, 0 after the last block of the level.
// False when that neighbour cannot be read.
bool ChildAfter(int n01File, const TBlock& parent, int taken, int32_t& after) {
  after = 0;
  if (taken < parent.header.terms) {
    after = parent.ItemAt(taken + 1).low;
    return true;
  }
  const int32_t right = parent.header.next;
  if (right < 1) return true;
  TBlock copy;
  const TBlock* block = kavro_32::inv::PeekBlock(n01File, right, right >= 2);
  if (block == nullptr) {
    if (!kavro_32::inv::ReadBlock(n01File, right, copy, right >= 2)) return false;
    block = &copy;
  }
  if (block->header.terms < 1) return false;
  after = block->ItemAt(1).low;
  return true;
}

// Whether the node item `taken` of `parent` names `child` (a node block, or
// minus a leaf block) and bounds the keys of `block`, that child as read:
// none below the item's own key, none at or above the next item's. A
// descent through a damaged node item can end in a block that holds other
// keys; an item put there would break the order of the dictionary.
//
// The block's right neighbour must also be `after` (see ChildAfter): a
// node that lost items (a torn write of its item count) sends the keys of
// the blocks it no longer names to the last one it does, and a term or
// separator put there would be out of order, or out of the tree.
bool Bounds(const TBlock& parent, int taken, int32_t child, const TBlock& block, int32_t after) {
  if (taken < 1 || taken > parent.header.terms || parent.ItemAt(taken).low != child) return false;
  const int64_t right = block.header.next;
  if (after == 0 ? right >= 1 : right != (after < 0 ? -static_cast<int64_t>(after) : after)) return false;
  const int terms = block.header.terms;
  if (terms == 0) return true;
  const TBlockItem own = parent.ItemAt(taken);
  const TBlockItem first = block.ItemAt(1);
  if (backup::keycmpUtf8(parent.Key(own), block.Key(first), own.keyLen, first.keyLen) > 0) return false;
  if (taken == parent.header.terms) return true;  // bounded further up
  const TBlockItem next = parent.ItemAt(taken + 1);
  const TBlockItem last = block.ItemAt(terms);
  return backup::keycmpUtf8(block.Key(last), parent.Key(next), last.keyLen, next.keyLen) < 0;
}

// Reads the header of block n, the right neighbour of a block about to be
// split: its prev will name the new block. It must be the block its number
// names, and lie below the new block (the control record counts every block
// in use).
bool ReadNeighbour(int fd, int32_t n, int32_t newNumber, TBlockHeader& header) {
  return n < newNumber && kavro_32::inv::ReadBlockHeader(fd, n, header, true);
}

// The number of a new block: the one after the last in use, counted by
// the control record (`last`) in pre-allocated files, else by the file size
// (`plain`, which then moves on). Its bytes must be unused: zero ahead of the
// data, or none past the end of the file. A count that a torn write of the
// control record left lower names a live block, and a split would write
// over it.
bool NextFreeBlock(int fd, bool prealloc, int64_t& plain, int32_t last, int32_t& n) {
  const int64_t next = prealloc ? int64_t{last} + 1 : plain;
  if (next < 1 || next > std::numeric_limits<int32_t>::max() ||
      !kavro_32::inv::Unused(fd, BlockPos(static_cast<int32_t>(next)), kInvBlockSize))
    return false;
  n = static_cast<int32_t>(next);
  if (!prealloc) ++plain;
  return true;
}

// A new term: its first segment is appended and the term enters the leaf
// the lookup ended in, splitting blocks up to the root as needed. When no
// block was split, `placedLeaf` and `placedIndex` receive the term's place.
//
// What the change relies on is checked before any block is written: the
// order of the keys of every block changed and around every new item, also
// against the term that the look-up (result `found`) named next, in
// `next`; that each block changed or split
// holds the keys its parent sends it; that each neighbour is the block its
// number names; and that new blocks are unused, above the blocks in use and
// within an int32. A dictionary damaged there gives -401, and the
// transaction that the caller then drops holds all that was written.
int AddNewTerm(Update& up, std::string_view term, const char* next, const TifpItemPosting& posting, int found,
               int32_t& placedLeaf, int& placedIndex) {
  TSpaceTrm* trm = up.trm();
  Tifp_MaxFileSize& control = up.control();
  const bool prealloc = control.marker == kavro_01::kIfpPreallocMarker;

  std::vector<unsigned char> seg(kIfpHeaderSize + up.slot(), 0);
  Update::PutHeader(seg, TifpHeader{kavro_01::kIfpLastSegment, kavro_01::kIfpLastSegment, 1, 1,
                                    kavro_01::kIfpFirstCapacity});
  kavro_32::inv::PostingToDisk(posting, up.plus(), seg.data() + kIfpHeaderSize);
  int64_t F = 0;

  if (trm->root == 0) {  // the first term of an empty dictionary
    if (!up.Append(seg, F) || !backup::_expand_l01(trm->l01File, control, 1) ||
        !backup::_expand_n01(trm->n01File, control, 1) || !up.StoreControl())
      return kInvertedFileError;
    TBlock leaf, node;
    BuildFirstBlocks(term, F, leaf, node);
    // The leaf first: the dictionary exists once the root word is written.
    if (!up.FreshBlock(trm->l01File, 1, leaf) || !up.FreshBlock(trm->n01File, 1, node)) return kInvertedFileError;
    trm->l01Block = leaf;
    trm->n01Block = node;
    placedLeaf = 1;
    placedIndex = 1;
    return kOk;
  }

  // path: root, then (item, child) per node level, then the leaf index; the
  // parent of a level stands two entries above its child.
  const int count = trm->path.GetCount();
  if (count < 4) return kInvertedFileError;
  const int last = trm->path.Get(count - 1);
  int p = found == kBeforeFirstTerm ? 1 : found == kPastLastTerm ? last + 1 : last;
  const TBlock leaf = trm->l01Block;
  const int32_t leafNo = leaf.header.number;
  // The leaf's keys must rise, as the look-up's search assumed: a damaged
  // key can hide a term from it, and the term would go in a second time.
  if (p < 1 || p > leaf.header.terms + 1 || !InOrderAt(leaf, p, term) || !kavro_01::KeysRise(leaf))
    return kInvertedFileError;
  // Past the leaf's last item the term must also lie below the first term
  // of the leaf's right neighbour, which the look-up read and named as the
  // next term. In a sound tree it does: the descent kept it below the key of
  // the next item at some level, which is no higher than that first term. A
  // node that lost its last items, at any level, sends the terms of the
  // blocks it no longer names to the last leaf it still leads to, whose
  // right neighbour begins those blocks.
  if (p > leaf.header.terms && leaf.header.next >= 1 &&
      (found != kTermNotFound ||
       backup::keycmpUtf8(term.data(), next, static_cast<int>(term.size()), static_cast<int>(std::strlen(next))) >= 0))
    return kInvertedFileError;
  {
    const int32_t parentNo = trm->path.Get(count - 4);
    TBlock copy;
    const TBlock* parent = kavro_32::inv::PeekBlock(trm->n01File, parentNo, parentNo >= 2);
    if (parent == nullptr) {
      if (!kavro_32::inv::ReadBlock(trm->n01File, parentNo, copy, parentNo >= 2)) return kInvertedFileError;
      parent = &copy;
    }
    const int taken = trm->path.Get(count - 3);
    if (parent != &copy && taken == parent->header.terms && parent->header.next >= 1) {
      copy = *parent;  // reading its right neighbour may let the kept block go
      parent = &copy;
    }
    int32_t after = 0;
    if (!ChildAfter(trm->n01File, *parent, taken, after) || !Bounds(*parent, taken, -leafNo, leaf, after))
      return kInvertedFileError;
  }
  if (!up.Append(seg, F)) return kInvertedFileError;

  if (kavro_32::IsPlace_In_Block(leaf, term)) {
    TBlock changed = leaf;
    InsertItem(changed, p, term, F);
    if (!up.StoreControl() || !up.OverwriteBlock(trm->l01File, leafNo, changed, leaf)) return kInvertedFileError;
    placedLeaf = leafNo;
    placedIndex = p;
    return kOk;
  }

  // The leaf is full: split it and carry the separator up.
  int64_t plainLeaf = 0, plainNode = 0;
  if (!prealloc) {
    const int64_t l01Size = kavro_32::inv::FileSize(trm->l01File);
    const int64_t n01Size = kavro_32::inv::FileSize(trm->n01File);
    if (l01Size < 0 || n01Size < 0) return kInvertedFileError;
    plainLeaf = l01Size / kInvBlockSize + 1;
    plainNode = n01Size / kInvBlockSize + 1;
  }
  auto newLeafNumber = [&](int32_t& n) {
    return NextFreeBlock(trm->l01File, prealloc, plainLeaf, control.lastL01, n) &&
           backup::_expand_l01(trm->l01File, control, n);
  };
  auto newNodeNumber = [&](int32_t& n) {
    return NextFreeBlock(trm->n01File, prealloc, plainNode, control.lastN01, n) &&
           backup::_expand_n01(trm->n01File, control, n);
  };

  struct Change {
    int fd;
    int32_t number;
    TBlock after;
    TBlock before;
    bool fresh;
  };
  struct Repoint {
    int fd;
    int32_t number;
    TBlockHeader header;  // as read
    int32_t prev;         // the new block
  };
  std::vector<Change> changes;    // in the order they are planned: leaf level upwards
  std::vector<Repoint> repoints;  // right neighbours of split blocks

  int32_t newLeaf = 0;
  if (!newLeafNumber(newLeaf) || leafNo >= newLeaf) return kInvertedFileError;
  TBlock left, right;
  std::string key;
  if (!PlanSplit(leaf, leafNo, newLeaf, term, F, p, left, right, key)) return kInvertedFileError;
  changes.push_back({trm->l01File, newLeaf, right, right, true});
  changes.push_back({trm->l01File, leafNo, left, leaf, false});
  if (leaf.header.next >= 1) {
    TBlockHeader header;
    if (!ReadNeighbour(trm->l01File, leaf.header.next, newLeaf, header)) return kInvertedFileError;
    repoints.push_back({trm->l01File, leaf.header.next, header, newLeaf});
  }

  int32_t child = -newLeaf;
  int32_t lastNewNode = 0;
  int32_t below = -leafNo;  // the block split at the level below, as its parent names it
  TBlock belowBlock = leaf;  // and as it was read
  bool placed = false;
  for (int j = count - 4; j >= 0; j -= 2) {
    const int32_t parentNo = trm->path.Get(j);
    const int taken = trm->path.Get(j + 1);
    TBlock parent;
    if (!kavro_32::inv::ReadBlock(trm->n01File, parentNo, parent, parentNo >= 2)) return kInvertedFileError;
    int32_t after = 0;
    if (!ChildAfter(trm->n01File, parent, taken, after) || !Bounds(parent, taken, below, belowBlock, after) ||
        !InOrderAt(parent, taken + 1, key) || !kavro_01::KeysRise(parent))
      return kInvertedFileError;
    if (kavro_32::IsPlace_In_Block(parent, key)) {
      TBlock changed = parent;
      InsertItem(changed, taken + 1, key, static_cast<uint32_t>(child));
      changes.push_back({trm->n01File, parentNo, changed, parent, false});
      placed = true;
      break;
    }
    int32_t newNode = 0;
    if (!newNodeNumber(newNode) || parentNo >= newNode) return kInvertedFileError;
    TBlock nodeLeft, nodeRight;
    std::string separator;
    if (!PlanSplit(parent, parentNo, newNode, key, static_cast<uint32_t>(child), taken + 1, nodeLeft, nodeRight,
                   separator))
      return kInvertedFileError;
    changes.push_back({trm->n01File, newNode, nodeRight, nodeRight, true});
    changes.push_back({trm->n01File, parentNo, nodeLeft, parent, false});
    if (parent.header.next >= 1) {
      TBlockHeader header;
      if (!ReadNeighbour(trm->n01File, parent.header.next, newNode, header)) return kInvertedFileError;
      repoints.push_back({trm->n01File, parent.header.next, header, newNode});
    }
    key = separator;
    child = newNode;
    lastNewNode = newNode;
    below = parentNo;
    belowBlock = parent;
  }
  int32_t newRoot = 0;
  if (!placed) {  // the root itself was split
    if (!newNodeNumber(newRoot) || trm->root >= newRoot) return kInvertedFileError;
    TBlock root;
    BuildRoot(root, newRoot, key, trm->root, lastNewNode);
    changes.push_back({trm->n01File, newRoot, root, root, true});
  }

  // New blocks, the control record, then the blocks changed in place from
  // the top down, the root word last.
  if (!up.StoreControl()) return kInvertedFileError;
  for (const Change& c : changes)
    if (c.fresh && !up.FreshBlock(c.fd, c.number, c.after)) return kInvertedFileError;
  for (const Repoint& r : repoints)
    if (!up.RepointPrev(r.fd, r.number, r.header, r.prev)) return kInvertedFileError;
  for (auto it = changes.rbegin(); it != changes.rend(); ++it)
    if (!it->fresh && !up.OverwriteBlock(it->fd, it->number, it->after, it->before)) return kInvertedFileError;
  if (newRoot != 0 && !up.OverwriteRoot(newRoot, trm->root)) return kInvertedFileError;
  return kOk;
}

// The chain of an ordinary list: the segment S the posting belongs in, the
// slot in it, and the segment just before S.
struct ChainSpot {
  int64_t S = -1;
  TifpHeader h{};
  int where = 1;   // slot of the new posting in S (1 .. segCount + 1)
  int answer = -1; // of the search in S: 0 equal, 1 above, -1 every posting below
  int64_t P = -1;  // the segment before S, -1 when S is the first
  TifpHeader ph{};
};

int FindInChain(TKavroSpace* space, TSpaceTrm* trm, int64_t F, const TifpItemPosting& posting, ChainSpot& spot) {
  kavro_32::ChainReset(*trm);
  kavro_32::ChainVisit(*trm, F);
  int64_t S = F;
  for (;;) {
    int pos = 0;
    const int r = findposting_in_segment(space, S, posting, pos);
    if (r == kInvertedFileError) return r;
    if (r != -1 || trm->segHeader.nextHigh < 0) {
      spot.S = S;
      spot.h = trm->segHeader;
      spot.answer = r;
      spot.where = r == -1 ? trm->segHeader.segCount + 1 : pos;
      return kOk;
    }
    spot.P = S;
    spot.ph = trm->segHeader;
    S = NextOf(trm->segHeader);
    if (S <= 0 || !kavro_32::ChainVisit(*trm, S)) return kInvertedFileError;
  }
}

int AddToChain(TKavroSpace* space, Update& up, int64_t F, const TifpItemPosting& posting) {
  TSpaceTrm* trm = up.trm();
  ChainSpot spot;
  if (FindInChain(space, trm, F, posting, spot) != kOk) return kInvertedFileError;
  if (up.once() && spot.answer == 0) {
    up.SetPresent();
    return kOk;
  }
  const int64_t S = spot.S;
  const TifpHeader& h = spot.h;
  const int w = up.slot();

  if (h.segCount < h.segCapacity) {
    if (S != F && !up.AddToTotal(F, 1)) return kInvertedFileError;
    return PutIntoSegment(up, S, h, spot.where, posting, false) ? kOk : kInvertedFileError;
  }

  if (spot.P >= 0 && spot.ph.segCount < spot.ph.segCapacity) {
    // Borrow the free slot of the previous segment: the smallest of S's
    // postings and the new one moves there.
    std::vector<unsigned char> slots;
    if (!up.SlotsWithNew(S, h.segCount, spot.where, posting, slots)) return kInvertedFileError;
    const int64_t P = spot.P;
    TifpHeader ph = spot.ph;
    std::vector<unsigned char> before, after;
    if (!up.ReadRaw(trm->ifpFile, P, before, kIfpHeaderSize + static_cast<size_t>(ph.segCount + 1) * w))
      return kInvertedFileError;
    after = before;
    ++ph.segCount;
    ++ph.total;  // P's own postings, or the term's when P is the first segment
    Update::PutHeader(after, ph);
    std::memcpy(up.SlotIn(after, ph.segCount), slots.data(), w);
    if (!up.Overwrite(trm->ifpFile, P, after, before)) return kInvertedFileError;
    if (P != F && !up.AddToTotal(F, 1)) return kInvertedFileError;
    std::vector<unsigned char> sBefore;
    if (!up.ReadRaw(trm->ifpFile, S + kIfpHeaderSize, sBefore, static_cast<size_t>(h.segCount) * w))
      return kInvertedFileError;
    std::vector<unsigned char> sAfter(slots.begin() + w, slots.end());
    return up.Overwrite(trm->ifpFile, S + kIfpHeaderSize, sAfter, sBefore) ? kOk : kInvertedFileError;
  }

  if (spot.answer == -1 && h.nextHigh < 0) {
    // Above every posting of the full last segment: a new, larger segment
    // takes it, and the full one stays as it is.
    int64_t N = 0;
    if (!AppendLoneSegment(up, posting, NextCapacity(h.segCapacity), h.nextLow, h.nextHigh, N) ||
        !up.StoreControl())
      return kInvertedFileError;
    TifpHeader linked = h;
    linked.nextLow = kavro_01::OffsetLow(N);
    linked.nextHigh = kavro_01::OffsetHigh(N);
    if (S == F) ++linked.total;
    if (S != F && !up.AddToTotal(F, 1)) return kInvertedFileError;
    return RewriteHeader(up, S, h, linked) ? kOk : kInvertedFileError;
  }

  // Split S.
  if (S != F && !up.AddToTotal(F, 1)) return kInvertedFileError;
  const int m = h.segCount + 1;
  const int32_t keptTotal = S == F ? h.total + 1 : m - m / 2;
  TifpItemPosting first{};
  int64_t at = 0;
  return SplitSegment(up, S, h, spot.where, posting, keptTotal, m, first, at) ? kOk : kInvertedFileError;
}

// Points the current term's leaf item (and the context's copy of the leaf)
// at a new first header.
bool RepointLeafItem(Update& up, int leafIndex, int64_t offset) {
  TSpaceTrm* trm = up.trm();
  const int32_t leafNo = trm->l01Block.header.number;
  const int64_t itemPos = BlockPos(leafNo) + TBlock::ItemOffset(leafIndex) + 4;
  int32_t words[2] = {kavro_01::OffsetLow(offset), kavro_01::OffsetHigh(offset)};
  backup::hton_kavro_struct(&words[0], backup::kStructN01Root);
  backup::hton_kavro_struct(&words[1], backup::kStructN01Root);
  std::vector<unsigned char> before, after(reinterpret_cast<unsigned char*>(words),
                                           reinterpret_cast<unsigned char*>(words) + sizeof words);
  if (!up.ReadRaw(trm->l01File, itemPos, before, sizeof words) || !up.Overwrite(trm->l01File, itemPos, after, before))
    return false;
  TBlockItem item = trm->l01Block.ItemAt(leafIndex);
  item.low = kavro_01::OffsetLow(offset);
  item.high = kavro_01::OffsetHigh(offset);
  trm->l01Block.SetItem(leafIndex, item);
  return true;
}

// A list that has grown long moves to the indexed layout, the one the bulk
// load writes for long lists: the first header of such a list heads the
// index, so the first segment is copied to the end, an index of every
// segment that holds postings is appended, and the term's leaf item then
// points at the index. The old first segment is abandoned.
bool MoveToIndexedLayout(Update& up, int64_t F, const TifpHeader& fh, int leafIndex) {
  TSpaceTrm* trm = up.trm();
  const bool plus = up.plus();
  const int w = up.slot();
  const int itemSize = kavro_01::SpecialItemSize(plus);
  if (fh.segCapacity < fh.segCount || fh.segCapacity < 1) return false;

  // The segments that hold postings, in chain order; segments emptied by
  // deletions are left out of the new chain, as every segment of an indexed
  // list has its item.
  struct Kept {
    int64_t offset;
    TifpHeader header;
    TifpSpecial item;
  };
  std::vector<Kept> kept;
  auto keep = [&](int64_t offset, const TifpHeader& h, const unsigned char* firstSlot) {
    Kept k{offset, h, {}};
    if (!kavro_32::inv::PostingFromDisk(firstSlot, plus, k.item.first)) return false;
    k.item.segLow = kavro_01::OffsetLow(offset);
    k.item.segHigh = kavro_01::OffsetHigh(offset);
    kept.push_back(k);
    return true;
  };
  if (fh.segCount > 0) {
    std::vector<unsigned char> copy;
    if (!up.ReadRaw(trm->ifpFile, F, copy, kIfpHeaderSize + static_cast<size_t>(fh.segCapacity) * w)) return false;
    const TifpHeader own{fh.nextLow, fh.nextHigh, fh.segCount, fh.segCount, fh.segCapacity};
    Update::PutHeader(copy, own);
    int64_t first = 0;
    if (!up.Append(copy, first) || !keep(first, own, copy.data() + kIfpHeaderSize)) return false;
  }
  kavro_32::ChainReset(*trm);
  kavro_32::ChainVisit(*trm, F);
  for (int64_t next = NextOf(fh); next > 0;) {
    TifpHeader h;
    unsigned char slot[kavro_01::kPostingSizePlus];
    if (!kavro_32::ChainVisit(*trm, next) || !kavro_32::inv::ReadSegHeader(trm->ifpFile, next, h)) return false;
    if (h.segCount > 0) {
      if (!kavro_32::inv::ReadAt(trm->ifpFile, next + kIfpHeaderSize, slot, w) || !keep(next, h, slot)) return false;
    }
    next = NextOf(h);
  }
  if (kept.empty()) return false;
  for (size_t k = 0; k < kept.size(); ++k) {
    TifpHeader h = kept[k].header;
    const int64_t want = k + 1 < kept.size() ? kept[k + 1].offset : -1;
    const int32_t low = want < 0 ? kavro_01::kIfpLastSegment : kavro_01::OffsetLow(want);
    const int32_t high = want < 0 ? kavro_01::kIfpLastSegment : kavro_01::OffsetHigh(want);
    if (h.nextLow == low && h.nextHigh == high) continue;
    h.nextLow = low;
    h.nextHigh = high;
    if (!RewriteHeader(up, kept[k].offset, kept[k].header, h)) return false;
  }

  const int count = static_cast<int>(kept.size());
  const TifpHeader head{kavro_01::kIfpSpecialMarker, kavro_01::kIfpSpecialMarker, fh.total, count,
                        kavro_01::SpecialCapacity(count)};
  std::vector<unsigned char> index(kIfpHeaderSize + static_cast<size_t>(head.segCapacity) * itemSize, 0);
  Update::PutHeader(index, head);
  for (int k = 0; k < count; ++k)
    kavro_32::inv::SpecialToDisk(kept[k].item, plus, index.data() + kIfpHeaderSize + static_cast<size_t>(k) * itemSize);
  int64_t at = 0;
  return up.Append(index, at) && up.StoreControl() && RepointLeafItem(up, leafIndex, at);
}

// Reads the index of a long list whose first header lies at F.
bool ReadSpecialIndex(const TSpaceTrm* trm, bool plus, int64_t F, const TifpHeader& fh,
                      std::vector<TifpSpecial>& items) {
  const int itemSize = kavro_01::SpecialItemSize(plus);
  const int count = fh.segCount;
  if (count < 1) return false;
  // The items must lie in the file before a buffer is made for them: a
  // damaged count would otherwise ask for gigabytes.
  const int64_t bytes = static_cast<int64_t>(count) * itemSize;
  if (F + kIfpHeaderSize + bytes > kavro_32::inv::FileSize(trm->ifpFile)) return false;
  std::vector<unsigned char> raw(static_cast<size_t>(bytes));
  if (!kavro_32::inv::ReadAt(trm->ifpFile, F + kIfpHeaderSize, raw.data(), raw.size())) return false;
  items.resize(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k)
    kavro_32::inv::SpecialFromDisk(raw.data() + static_cast<size_t>(k) * itemSize, plus, items[k]);
  return true;
}

// The last index item whose first posting is not above the target; the
// first item when the target lies below all.
int PickItem(const std::vector<TifpSpecial>& items, const TifpItemPosting& target) {
  int pick = 0;
  for (int lo = 0, hi = static_cast<int>(items.size()) - 1; lo <= hi;) {
    const int mid = lo + (hi - lo) / 2;
    if (backup::ComparePostings(items[mid].first, target) <= 0) {
      pick = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return pick;
}

// Where the posting goes in segment S: kOk with the slot and S's header;
// kPresent when an equal posting is there and the insertion leaves it
// alone; -401.
constexpr int kPresent = 1;
int SlotFor(TKavroSpace* space, Update& up, int64_t S, const TifpItemPosting& posting, int& where, TifpHeader& h) {
  int pos = 0;
  const int r = findposting_in_segment(space, S, posting, pos);
  if (r == kInvertedFileError) return r;
  if (up.once() && r == 0) {
    up.SetPresent();
    return kPresent;
  }
  h = up.trm()->segHeader;
  where = r == -1 ? h.segCount + 1 : pos;
  return kOk;
}

// The index of a long list is searched by the first posting of each item,
// so two things are kept true here: every item's first posting is not above
// any posting of its segment (a posting below the first item lowers that
// item's first posting), and the items stay in the order of the segment
// chain (the item of a new segment goes right behind the item of the
// segment it was split from, even where equal or stale first postings would
// place it elsewhere).
// `head` is the list's first header when the caller has read it.
int AddToSpecial(TKavroSpace* space, Update& up, int64_t F, int leafIndex, const TifpItemPosting& posting,
                 const TifpHeader* head = nullptr) {
  TSpaceTrm* trm = up.trm();
  const bool plus = up.plus();
  const int w = up.slot();
  const int itemSize = kavro_01::SpecialItemSize(plus);
  TifpHeader fh;
  if (head != nullptr)
    fh = *head;
  else if (!kavro_32::inv::ReadSegHeader(trm->ifpFile, F, fh))
    return kInvertedFileError;
  if (fh.segCount < 1) return kInvertedFileError;

  // A posting at or above the last item's first posting belongs to the last
  // segment; while that segment has room, the index itself is not needed.
  {
    unsigned char raw[kavro_01::kSpecialItemSizePlus];
    TifpSpecial last{};
    if (!kavro_32::inv::ReadAt(trm->ifpFile, F + kIfpHeaderSize + static_cast<int64_t>(fh.segCount - 1) * itemSize, raw,
                               itemSize))
      return kInvertedFileError;
    kavro_32::inv::SpecialFromDisk(raw, plus, last);
    if (last.segHigh >= 0 && backup::ComparePostings(last.first, posting) <= 0) {
      const int64_t S = kavro_01::JoinOffset(last.segHigh, last.segLow);
      int where = 0;
      TifpHeader h;
      const int found = SlotFor(space, up, S, posting, where, h);
      if (found != kOk) return found == kPresent ? kOk : found;
      if (h.total != 0 && h.segCount < h.segCapacity) {
        TifpHeader nf = fh;
        ++nf.total;
        if (!RewriteHeader(up, F, fh, nf)) return kInvertedFileError;
        return PutIntoSegment(up, S, h, where, posting, false) ? kOk : kInvertedFileError;
      }
    }
  }

  std::vector<TifpSpecial> items;
  if (!ReadSpecialIndex(trm, plus, F, fh, items)) return kInvertedFileError;
  const int pick = PickItem(items, posting);
  // An item without a segment (high word -1): nothing in this system writes
  // those; the index is damaged.
  if (items[pick].segHigh < 0) return kInvertedFileError;
  const int64_t S = kavro_01::JoinOffset(items[pick].segHigh, items[pick].segLow);
  int where = 0;
  TifpHeader h;
  const int found = SlotFor(space, up, S, posting, where, h);
  if (found != kOk) return found == kPresent ? kOk : found;
  const bool lowerFirst = pick == 0 && backup::ComparePostings(posting, items[0].first) < 0;
  if (lowerFirst) items[0].first = posting;

  if (h.total == 0 || h.segCount < h.segCapacity) {
    if (h.segCapacity < 1) return kInvertedFileError;
    // The list's header (and its first item when it changes), then S.
    std::vector<unsigned char> before, after;
    if (!up.ReadRaw(trm->ifpFile, F, before, kIfpHeaderSize + (lowerFirst ? itemSize : 0))) return kInvertedFileError;
    after = before;
    TifpHeader nf = fh;
    ++nf.total;
    Update::PutHeader(after, nf);
    if (lowerFirst) kavro_32::inv::SpecialToDisk(items[0], plus, after.data() + kIfpHeaderSize);
    if (!up.Overwrite(trm->ifpFile, F, after, before)) return kInvertedFileError;
    return PutIntoSegment(up, S, h, where, posting, h.total == 0) ? kOk : kInvertedFileError;
  }

  // S is full: split it, or, when the posting lies above every posting of
  // the last segment, open a new, larger segment for it. The new segment is
  // appended first, the index is written next, and S, which links the new
  // segment into the chain, last.
  const bool above = where == h.segCount + 1 && pick == static_cast<int>(items.size()) - 1 && h.nextHigh < 0;
  std::vector<unsigned char> slots;
  int kept = h.segCount;
  int64_t N = 0;
  TifpSpecial added{};
  if (above) {
    if (!AppendLoneSegment(up, posting, NextCapacity(h.segCapacity), h.nextLow, h.nextHigh, N))
      return kInvertedFileError;
    added.first = posting;
  } else {
    if (!up.SlotsWithNew(S, h.segCount, where, posting, slots)) return kInvertedFileError;
    const int m = h.segCount + 1;
    const int moved = m / 2;
    kept = m - moved;
    if (h.segCapacity < moved) return kInvertedFileError;
    std::vector<unsigned char> fresh(kIfpHeaderSize + static_cast<size_t>(h.segCapacity) * w, 0);
    Update::PutHeader(fresh, TifpHeader{h.nextLow, h.nextHigh, moved, moved, h.segCapacity});
    std::memcpy(fresh.data() + kIfpHeaderSize, slots.data() + static_cast<size_t>(kept) * w,
                static_cast<size_t>(moved) * w);
    if (!up.Append(fresh, N)) return kInvertedFileError;
    kavro_32::inv::PostingFromDisk(fresh.data() + kIfpHeaderSize, plus, added.first);
  }
  added.segLow = kavro_01::OffsetLow(N);
  added.segHigh = kavro_01::OffsetHigh(N);
  items.insert(items.begin() + pick + 1, added);

  TifpHeader nf = fh;
  ++nf.total;
  ++nf.segCount;
  const bool fits = nf.segCount <= nf.segCapacity;
  if (!fits) nf.segCapacity = kavro_01::SpecialCapacity(nf.segCount);
  std::vector<unsigned char> index(
      kIfpHeaderSize + static_cast<size_t>(fits ? nf.segCount : nf.segCapacity) * itemSize, 0);
  Update::PutHeader(index, nf);
  for (int k = 0; k < nf.segCount; ++k)
    kavro_32::inv::SpecialToDisk(items[k], plus, index.data() + kIfpHeaderSize + static_cast<size_t>(k) * itemSize);

  int64_t movedTo = -1;
  if (!fits && !up.Append(index, movedTo)) return kInvertedFileError;
  if (!up.StoreControl()) return kInvertedFileError;
  if (fits) {
    std::vector<unsigned char> before;
    if (!up.ReadRaw(trm->ifpFile, F, before, index.size()) || !up.Overwrite(trm->ifpFile, F, index, before))
      return kInvertedFileError;
  } else {
    // The index moved: the term's leaf item points at its new place; the
    // old place is abandoned.
    if (!RepointLeafItem(up, leafIndex, movedTo)) return kInvertedFileError;
  }

  const TifpHeader linked{kavro_01::OffsetLow(N), kavro_01::OffsetHigh(N), kept, kept, h.segCapacity};
  if (above) return RewriteHeader(up, S, h, linked) ? kOk : kInvertedFileError;
  std::vector<unsigned char> before, after;
  if (!up.ReadRaw(trm->ifpFile, S, before, kIfpHeaderSize + static_cast<size_t>(kept) * w)) return kInvertedFileError;
  after = before;
  Update::PutHeader(after, linked);
  std::memcpy(after.data() + kIfpHeaderSize, slots.data(), static_cast<size_t>(kept) * w);
  return up.Overwrite(trm->ifpFile, S, after, before) ? kOk : kInvertedFileError;
}

// An append in place (see AppendToLongList and AppendToChain): the posting
// goes into the slot after the last one of segment S, whose header then
// reads `nh`; when `firstToo`, the list's first header at F then reads `nf`.
struct InPlaceAppend {
  int64_t F;
  bool firstToo;
  TifpHeader nf;
  int64_t S;
  TifpHeader nh;  // S's header as it will read
  int64_t slotAt;

  // Whether each place lies inside a page, as SpanAt needs.
  bool Fits(int w) const {
    auto inPage = [](int64_t pos, int n) { return pos % kavro_32::inv::kPageSize + n <= kavro_32::inv::kPageSize; };
    return (!firstToo || inPage(F, kIfpHeaderSize)) && inPage(slotAt, w) && inPage(S, kIfpHeaderSize);
  }

  // Changes the bytes, the first header first, then the slot, then S's
  // header. A failure is that of a write inside the transaction, which it
  // ends.
  int Apply(Update& up, const TifpItemPosting& posting) const {
    const int fd = up.trm()->ifpFile;
    auto putHeader = [&](int64_t at, const TifpHeader& h) {
      unsigned char* to = kavro_32::inv::SpanAt(fd, at, kIfpHeaderSize);
      if (to == nullptr) return false;
      TifpHeader disk;
      kavro_32::inv::SegHeaderToDisk(h, disk);
      std::memcpy(to, &disk, sizeof disk);
      return true;
    };
    if (firstToo && !putHeader(F, nf)) return kInvertedFileError;
    unsigned char* slot = kavro_32::inv::SpanAt(fd, slotAt, static_cast<size_t>(up.slot()));
    if (slot == nullptr) return kInvertedFileError;
    kavro_32::inv::PostingToDisk(posting, up.plus(), slot);
    return putHeader(S, nh) ? kOk : kInvertedFileError;
  }
};

// The last posting of segment S (header h, at least one posting), read where
// the cache holds it; false when it is not at hand or does not decode.
bool PeekLastPosting(int fd, int64_t S, const TifpHeader& h, bool plus, int w, TifpItemPosting& posting) {
  const unsigned char* slot =
      kavro_32::inv::PeekAt(fd, S + kIfpHeaderSize + static_cast<int64_t>(h.segCount - 1) * w, static_cast<size_t>(w));
  return slot != nullptr && kavro_32::inv::PostingFromDisk(slot, plus, posting);
}

// The plan of adding a posting after the last one of S, whose header reads h.
InPlaceAppend AppendAfterLast(int64_t F, const TifpHeader& fh, bool firstToo, int64_t S, const TifpHeader& h, int w) {
  InPlaceAppend a{F, firstToo, fh, S, h, S + kIfpHeaderSize + static_cast<int64_t>(h.segCount) * w};
  ++a.nf.total;
  ++a.nh.total;
  ++a.nh.segCount;
  return a;
}

// The usual insertion of a growing catalogue into a long list, made in
// place inside a transaction: the posting lies at or above the first
// posting of the index's last item and above every posting of its segment,
// which has room. The same bytes change as through AddToSpecial and
// PutIntoSegment (the list's header, the slot, the segment's header, in that
// order), but they are read where the cache holds them and changed in the
// transaction's images, without copies in between. False, with nothing
// changed, when the case does not hold or its bytes are not at hand: the
// general path then runs. True with `rc` otherwise.
bool AppendToLongList(Update& up, int64_t F, const TifpHeader& fh, const TifpItemPosting& posting, int& rc) {
  using kavro_32::inv::PeekAt;
  TSpaceTrm* trm = up.trm();
  const int fd = trm->ifpFile;
  const bool plus = up.plus();
  const int w = up.slot();
  if (fh.segCount < 1 || !up.InTxn()) return false;
  const int itemSize = kavro_01::SpecialItemSize(plus);
  const unsigned char* raw = PeekAt(fd, F + kIfpHeaderSize + static_cast<int64_t>(fh.segCount - 1) * itemSize,
                                    static_cast<size_t>(itemSize));
  if (raw == nullptr) return false;
  TifpSpecial last{};
  kavro_32::inv::SpecialFromDisk(raw, plus, last);
  if (last.segHigh < 0 || backup::ComparePostings(last.first, posting) > 0) return false;
  const int64_t S = kavro_01::JoinOffset(last.segHigh, last.segLow);
  const unsigned char* head = S == F ? nullptr : PeekAt(fd, S, kIfpHeaderSize);
  TifpHeader h;
  if (head == nullptr || !kavro_32::inv::SegHeaderFromDisk(head, h) || h.segCount < 1 || h.total == 0 ||
      h.segCount >= h.segCapacity)
    return false;
  TifpItemPosting probe{};
  if (!PeekLastPosting(fd, S, h, plus, w, probe)) return false;
  const int c = backup::ComparePostings(probe, posting);
  if (c > 0 || (c == 0 && !up.once())) return false;
  const InPlaceAppend append = AppendAfterLast(F, fh, true, S, h, w);
  if (c < 0 && !append.Fits(w)) return false;
  // As the search of the segment leaves them.
  trm->segHeader = h;
  trm->posting = probe;
  if (c == 0) {  // an equal posting ends the list: left alone
    up.SetPresent();
    rc = kOk;
    return true;
  }
  rc = append.Apply(up, posting);
  return true;
}

// The usual insertion of a growing catalogue into a short list, made in
// place inside a transaction: the posting lies above every posting of the
// chain, whose last segment has room. The walk reads each segment's header
// and last posting where the cache holds them, as FindInChain would, and the
// same bytes change as through AddToChain (the list's total when the last
// segment is not the first, the slot, the last segment's header, in that
// order). False, with nothing changed, when the case does not hold or its
// bytes are not at hand: AddToChain then runs. True with `rc` otherwise.
bool AppendToChain(Update& up, int64_t F, const TifpHeader& fh, const TifpItemPosting& posting, int& rc) {
  using kavro_32::inv::PeekAt;
  TSpaceTrm* trm = up.trm();
  const int fd = trm->ifpFile;
  const bool plus = up.plus();
  const int w = up.slot();
  if (!up.InTxn()) return false;
  kavro_32::ChainReset(*trm);
  kavro_32::ChainVisit(*trm, F);
  int64_t S = F;
  TifpHeader h = fh;
  TifpItemPosting probe{};
  bool probed = false;
  for (;;) {
    if (h.segCount > 0) {
      if (!PeekLastPosting(fd, S, h, plus, w, probe)) return false;
      probed = true;
      if (backup::ComparePostings(probe, posting) >= 0) return false;  // it goes inside the chain
    }
    if (h.nextHigh < 0) break;
    const int64_t next = NextOf(h);
    if (next <= 0 || !kavro_32::ChainVisit(*trm, next)) return false;
    const unsigned char* head = PeekAt(fd, next, kIfpHeaderSize);
    if (head == nullptr || !kavro_32::inv::SegHeaderFromDisk(head, h)) return false;
    S = next;
  }
  if (h.segCount >= h.segCapacity) return false;
  // The first segment's header counts the list: it changes with S's when
  // S is the first one, and on its own otherwise.
  const InPlaceAppend append = AppendAfterLast(F, fh, S != F, S, h, w);
  if (!append.Fits(w)) return false;
  // As the walk of the chain leaves them.
  trm->segHeader = h;
  if (probed) trm->posting = probe;
  rc = append.Apply(up, posting);
  return true;
}

int AddToTerm(TKavroSpace* space, Update& up, const TifpItemPosting& posting) {
  TSpaceTrm* trm = up.trm();
  int64_t F = 0;
  int leafIndex = 0;
  TifpHeader fh;
  if (!FirstSegment(trm, F, leafIndex) || !kavro_32::inv::ReadSegHeader(trm->ifpFile, F, fh))
    return kInvertedFileError;
  if (IsSpecial(fh)) {
    int rc = kOk;
    if (AppendToLongList(up, F, fh, posting, rc)) return rc;
    return AddToSpecial(space, up, F, leafIndex, posting, &fh);
  }
  if (fh.total >= kIndexedFromPostings) {
    if (!MoveToIndexedLayout(up, F, fh, leafIndex)) return kInvertedFileError;
    if (!FirstSegment(trm, F, leafIndex)) return kInvertedFileError;
    return AddToSpecial(space, up, F, leafIndex, posting);
  }
  if (fh.total < 1) {
    // Every posting was deleted: the first segment takes the new one.
    if (fh.segCapacity < 1) return kInvertedFileError;
    return PutIntoSegment(up, F, fh, 1, posting, true) ? kOk : kInvertedFileError;
  }
  int rc = kOk;
  if (AppendToChain(up, F, fh, posting, rc)) return rc;
  return AddToChain(space, up, F, posting);
}

// Finds the posting in a long list for deletion: 0 with its segment and
// slot, 1 / -1 when it is absent, -401 on a damaged list. Equal postings may
// straddle a segment split, and the index sends the search to the later
// segment; an equal posting can then still end one of the segments before
// it, so those are searched too (back over empty ones).
int FindInSpecialForDelete(TKavroSpace* space, TSpaceTrm* trm, int64_t F, const TifpHeader& fh,
                           const TifpItemPosting& target, int64_t& S, int& pos) {
  std::vector<TifpSpecial> items;
  if (fh.segCount < 1) return -1;
  if (!ReadSpecialIndex(trm, space->isPlus, F, fh, items)) return kInvertedFileError;
  for (int k = PickItem(items, target); k >= 0; --k) {
    if (items[k].segHigh < 0) return kInvertedFileError;
    S = kavro_01::JoinOffset(items[k].segHigh, items[k].segLow);
    const int r = findposting_in_segment(space, S, target, pos);
    if (r == kInvertedFileError || r == 0) return r;
    // Only an empty segment, or one whose postings all lie above the
    // target, lets an equal posting hide further back.
    if (!(r == 1 && pos == 1) && trm->segHeader.segCount != 0) return r;
  }
  return 1;
}

void Forget(TSpaceTrm* trm) {
  kavro_32::inv::DropWindow(*trm);
  trm->positionedIn = 0;
  trm->path.Clear();
  trm->postIndex = -1;
  trm->postTotal = 0;
}

}  // namespace

namespace kavro_32 {

bool IsPlace_In_Block(const TBlock& block, std::string_view key) {
  return static_cast<int>(key.size()) + kInvItemSize <= block.Gap() && block.header.terms < kavro_01::kInvMaxBlockTerms;
}

bool Insert_Term_In_Block(int file, TBlock& block, int32_t number, std::string_view key, int64_t value, int position,
                          bool write) {
  if (position < 1 || position > block.header.terms + 1) return false;
  InsertItem(block, position, key, value);
  return !write || WriteBlock(file, number, block);
}

bool InitN_Base(TSpaceTrm* trm, int l01File, int n01File, std::string_view term, int64_t offset) {
  if (trm == nullptr || !ValidKey(term)) return false;
  BuildFirstBlocks(term, offset, trm->l01Block, trm->n01Block);
  return WriteBlock(l01File, 1, trm->l01Block) && WriteBlock(n01File, 1, trm->n01Block);
}

bool InitN(TSpaceTrm* trm, std::string_view term, int64_t offset) {
  return trm != nullptr && InitN_Base(trm, trm->l01File, trm->n01File, term, offset);
}

bool InitN0(int n01File, TBlock& buffer, int32_t root, std::string_view key, int32_t left, int32_t right) {
  if (!ValidKey(key) || root < 1) return false;
  BuildRoot(buffer, root, key, left, right);
  return WriteBlock(n01File, root, buffer);
}

bool Divide_Block(int file, TBlock& block, TBlock& newBlock, int32_t number, int32_t newNumber, std::string& key,
                  int64_t value, int position) {
  const TBlock old = block;
  TBlock left, right;
  std::string separator;
  // Everything is checked before the first write, so a refused key leaves
  // the block and its neighbours untouched.
  if (!PlanSplit(old, number, newNumber, key, value, position, left, right, separator)) return false;
  TBlockHeader header;
  if (old.header.next >= 1 && !inv::ReadBlockHeader(file, old.header.next, header, true)) return false;
  if (!WriteBlock(file, newNumber, right)) return false;
  if (old.header.next >= 1) {
    TBlockHeader disk;
    header.prev = newNumber;
    inv::HeaderToDisk(header, disk);
    if (!inv::WriteAt(file, BlockPos(old.header.next), &disk, sizeof disk)) return false;
  }
  if (!WriteBlock(file, number, left)) return false;
  block = left;
  newBlock = right;
  key = separator;
  return true;
}

int insert_special(TKavroSpace*, TifpSpecial* items, int n, const TifpSpecial& item) {
  int lo = 0, hi = n - 1;  // items[0 .. n-2] are in place
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (backup::ComparePostings(items[mid].first, item.first) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (int k = n - 1; k > lo; --k) items[k] = items[k - 1];
  items[lo] = item;
  return lo;
}

}  // namespace kavro_32

namespace {

// What a writer remembers of a term context between insertions.
//
// Where terms were last found, so that an insertion into a known term reads
// one leaf instead of descending the dictionary from the root: a record's
// terms are mostly terms the catalogue already has, and the frequent ones
// come again with every few records. A hint is only a guess: it is used when
// the leaf it names, read as any block is read now, holds the very key. Leaf
// blocks are never abandoned (a split keeps the left half in place), so a
// leaf that holds a key holds the key's one entry.
//
// And the control record as the last insertion of the open transaction
// left it: inside a transaction only this context's insertions change it.
//
// Memos are kept per term context (and its files, in case a context is made
// again at the same address), a few of them (1 MiB each: a catalogue of a
// hundred thousand records has about as many terms, and a term whose slot
// another one took costs a descent from the root). A new memo's memory comes
// zeroed from the system and is only touched where terms land, so a process
// that writes a record or two pays for the pages it uses, not for the whole.
class TermMemo {
 public:
  static constexpr int kBits = 17;
  // Enough for the main file and every partition of a database.
  static constexpr int kMemos = 16;

  // The memo of the context, made when `create` (null when that fails).
  // Process-wide, as the page cache that every write goes through.
  static TermMemo* For(const TSpaceTrm* trm, bool create) {
    static TermMemo memos[kMemos];
    static int next = 0;
    for (TermMemo& m : memos)
      if (m.trm_ == trm && m.l01_ == trm->l01File && m.ifp_ == trm->ifpFile && m.slots_) return &m;
    if (!create) return nullptr;
    TermMemo& m = memos[next];
    next = (next + 1) % kMemos;
    if (!m.slots_) {
      m.slots_.reset(static_cast<uint64_t*>(std::calloc(size_t{1} << kBits, sizeof(uint64_t))));
      if (!m.slots_) return nullptr;
    } else {
      std::fill_n(m.slots_.get(), size_t{1} << kBits, 0);  // another context's memo, taken over
    }
    m.trm_ = trm;
    m.l01_ = trm->l01File;
    m.ifp_ = trm->ifpFile;
    m.controlTxn_ = 0;
    return &m;
  }

  // The leaf and item last seen for the key; false when none.
  bool Get(std::string_view key, int32_t& leaf, int& index) const { return GetHashed(Hash(key), leaf, index); }

  // The same in two steps, for a run of keys: their slots are fetched
  // first, and read once they are at hand.
  uint64_t Prefetch(std::string_view key) const {
    const uint64_t h = Hash(key);
    __builtin_prefetch(&slots_[h & kMask]);
    return h;
  }
  bool GetHashed(uint64_t h, int32_t& leaf, int& index) const {
    const uint64_t e = slots_[h & kMask];
    if (e == 0 || (e >> 40) != (h >> 40)) return false;
    leaf = static_cast<int32_t>(static_cast<uint32_t>(e));
    index = static_cast<int>((e >> 32) & 0xFF);
    return true;
  }

  void Put(std::string_view key, int32_t leaf, int index) {
    if (leaf < 1 || index < 1 || index > kavro_01::kInvMaxBlockTerms) return;
    const uint64_t h = Hash(key);
    slots_[h & kMask] = (h >> 40 << 40) | (static_cast<uint64_t>(index) << 32) | static_cast<uint32_t>(leaf);
  }

  // The control record kept for transaction `txn` (a serial of the space's
  // transactions, never 0).
  bool Control(uint64_t txn, Tifp_MaxFileSize& control) const {
    if (txn == 0 || controlTxn_ != txn) return false;
    control = control_;
    return true;
  }
  void KeepControl(uint64_t txn, const Tifp_MaxFileSize& control) {
    controlTxn_ = txn;
    control_ = control;
  }
  void DropControl() { controlTxn_ = 0; }

 private:
  static constexpr uint64_t kMask = (uint64_t{1} << kBits) - 1;

  static uint64_t Hash(std::string_view key) {
    uint64_t h = 0xCBF29CE484222325ull ^ key.size();
    size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {  // a word at a time: every insertion hashes its term
      uint64_t w;
      std::memcpy(&w, key.data() + i, sizeof w);
      h = (h ^ w) * 0x100000001B3ull;
      h ^= h >> 32;
    }
    for (; i < key.size(); ++i) h = (h ^ static_cast<unsigned char>(key[i])) * 0x100000001B3ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
  }

  const TSpaceTrm* trm_ = nullptr;
  int l01_ = -1;
  int ifp_ = -1;
  struct Free {
    void operator()(uint64_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint64_t[], Free> slots_;
  uint64_t controlTxn_ = 0;
  Tifp_MaxFileSize control_{};
};

bool SameKey(const TBlock& block, int i, std::string_view key) {
  const TBlockItem item = block.ItemAt(i);
  return item.keyLen == key.size() && std::memcmp(block.Key(item), key.data(), key.size()) == 0;
}

// Finds the key in a leaf as kept: its item, or 0.
int ItemOf(const TBlock& block, int hinted, std::string_view key) {
  if (block.header.terms == 0) return 0;
  if (hinted <= block.header.terms && SameKey(block, hinted, key)) return hinted;
  // Terms inserted before it in the same leaf moved it on, mostly by a
  // step or two: those places are looked at before the leaf is searched.
  for (int i = hinted + 1; i <= hinted + 3 && i <= block.header.terms; ++i)
    if (SameKey(block, i, key)) return i;
  int p = 0;
  if (kavro_32::findterm_in_block(block, key.data(), static_cast<int>(key.size()), p) != 0 || !SameKey(block, p, key))
    return 0;
  return p;
}

// Positions the context on `key` through its hint, as the dictionary
// descent would for a term that is there (its leaf in l01Block, its item
// last in the path); false, with l01Block undefined, when the hint does not
// lead to the key.
//
// A leaf kept converted in the cache is looked at in place, and only what
// an insertion uses of it reaches l01Block: the header, the term's item and
// its key. The context's position is then marked as read under no known
// change count, so that a term walk on it finds its place afresh (from that
// key) instead of stepping through the rest of the copy.
bool FindByHint(TermMemo* hints, TSpaceTrm* trm, std::string_view key) {
  int32_t leaf = 0;
  int index = 0;
  if (hints == nullptr || !hints->Get(key, leaf, index)) return false;
  const int hinted = index;
  TBlock& block = trm->l01Block;
  if (const TBlock* kept = kavro_32::inv::PeekBlock(trm->l01File, leaf, true)) {
    index = ItemOf(*kept, index, key);
    if (index == 0) return false;
    const TBlockItem item = kept->ItemAt(index);
    block.header = kept->header;
    block.SetItem(index, item);
    std::memcpy(block.Bytes() + item.keyOff, kept->Key(item), item.keyLen);
    trm->readGen = TSpaceTrm::kUnknownGeneration;
  } else {
    if (!kavro_32::inv::ReadBlock(trm->l01File, leaf, block, true)) return false;
    index = ItemOf(block, index, key);
    if (index == 0) return false;
  }
  if (index != hinted) hints->Put(key, leaf, index);  // the next look starts from where it is now
  kavro_32::inv::DropWindow(*trm);
  trm->path.Clear();
  trm->path.Add(index);
  trm->postIndex = -1;
  trm->postTotal = 0;
  return true;
}

void RememberLeaf(TermMemo* memo, const TSpaceTrm* trm, std::string_view key) {
  int64_t offset = 0;
  int leafIndex = 0;
  if (memo != nullptr && FirstSegment(trm, offset, leafIndex)) memo->Put(key, trm->l01Block.header.number, leafIndex);
}

// True when the context still stands on `key` as the last insertion in
// this transaction left it (postings of one term come one after another).
bool StillOn(const TKavroSpace* space, const TSpaceTrm* trm, std::string_view key) {
  if (space->termTxn == nullptr || trm->positionedIn != space->termTxnSerial) return false;
  int64_t offset = 0;
  int leafIndex = 0;
  return FirstSegment(trm, offset, leafIndex) && SameKey(trm->l01Block, leafIndex, key);
}

// One insertion (see InsertTerm and InsertTermOnce) inside the caller's
// transaction.
int InsertPosting(TKavroSpace* space, const char* term, const TifpItemPosting& posting, bool once, bool* inserted) {
  using namespace kavro_32;
  if (inserted != nullptr) *inserted = false;
  if (space == nullptr || term == nullptr) return kInvertedFileError;
  if (static_cast<int32_t>(posting.mfn) < 0) return kOk;
  // Refused before anything is written: keys of 1 to 255 bytes only, and a
  // position that readers accept.
  const std::string_view key(term);
  if (!ValidKey(key) || static_cast<int32_t>(posting.cnt) < 0) return kInvertedFileError;

  KavroGetTermInvIndex(space, term);
  TSpaceTrm* trm = CurrentTermContext(space);
  if (trm == nullptr) return kInvertedFileError;
  Update up(space, trm, once);
  const uint64_t txn = space->termTxn != nullptr ? space->termTxnSerial : 0;
  TermMemo* memo = TermMemo::For(trm, true);
  Tifp_MaxFileSize control;
  if (memo != nullptr && memo->Control(txn, control))
    up.SetControl(control);
  else if (!up.LoadControl())
    return kInvertedFileError;

  char buffer[kavro_01::kInvTermBufSize];
  std::memcpy(buffer, key.data(), key.size());
  buffer[key.size()] = '\0';
  int found = kOk;
  if (!StillOn(space, trm, key) && !FindByHint(memo, trm, key)) {
    found = Kavrofind0ForWrite(space, buffer);
    if (found == kOk) RememberLeaf(memo, trm, key);
  }
  int rc;
  int32_t placedLeaf = 0;
  int placedIndex = 0;
  try {
    if (found == kOk)
      rc = AddToTerm(space, up, posting);
    else if (found == kTermNotFound || found == kPastLastTerm || found == kBeforeFirstTerm)
      rc = AddNewTerm(up, key, buffer, posting, found, placedLeaf, placedIndex);
    else
      rc = found == kNoMemory ? kNoMemory : kInvertedFileError;
  } catch (const std::bad_alloc&) {
    rc = kNoMemory;
  }
  if (memo != nullptr) {
    if (rc == kOk && txn != 0)
      memo->KeepControl(txn, up.storedControl());
    else
      memo->DropControl();
    if (rc == kOk && placedLeaf != 0) memo->Put(key, placedLeaf, placedIndex);
  }
  if (rc != kOk) {
    up.Rollback();
    Forget(trm);
  } else if (found != kOk) {
    Forget(trm);  // the blocks in the context no longer match the files
  } else {
    kavro_32::inv::DropWindow(*trm);
    if (space->termTxn != nullptr) trm->positionedIn = space->termTxnSerial;
  }
  if (rc == kOk && inserted != nullptr) *inserted = !up.present();
  return rc;
}

// Runs one change in the space's open transaction, or in one of its own.
template <typename Change>
int InTransaction(TKavroSpace* space, Change change) {
  if (space == nullptr || space->termTxn != nullptr) return change();
  const bool own = kavro_32::BeginTermTxn(space);
  const int rc = change();
  if (!own) return rc;
  if (rc != kOk) {
    kavro_32::AbortTermTxn(space);
    return rc;
  }
  return kavro_32::CommitTermChanges(space);
}

void ForgetAll(TKavroSpace* space) {
  if (space->trm != nullptr) Forget(space->trm);
  for (TSpaceTrm* t : space->trmPart)
    if (t != nullptr) Forget(t);
}

}  // namespace

namespace kavro_32 {

int InsertTerm(TKavroSpace* space, const char* term, const TifpItemPosting& posting) {
  return InTransaction(space, [&] { return InsertPosting(space, term, posting, false, nullptr); });
}

int InsertTermOnce(TKavroSpace* space, const char* term, const TifpItemPosting& posting, bool* inserted) {
  return InTransaction(space, [&] { return InsertPosting(space, term, posting, true, inserted); });
}

void PrefetchTerms(TKavroSpace* space, const std::vector<std::string_view>& terms) {
  if (space == nullptr || space->partitioned) return;
  TSpaceTrm* trm = CurrentTermContext(space);
  TermMemo* memo = trm != nullptr ? TermMemo::For(trm, false) : nullptr;
  if (memo == nullptr) return;
  // In rounds, each fetching for all the terms at once what the next one
  // reads, so that their misses overlap: the memo's slots; then, with those
  // at hand, the first segment of each term the memo places; then along the
  // lists (below). Bytes are read only where the cache holds their page,
  // found again when they are read: looking up a block may let pages go.
  struct Step {
    int64_t at;
    bool item;  // a long list's index item, else a segment's header
  };
  // A short list has at most four segments (1, 2, 4 and 8 slots); a long
  // list's last segment is two steps away (its index item, then it).
  constexpr int kChainRounds = 3;
  std::vector<Step> steps;
  steps.reserve(terms.size());
  std::vector<uint64_t> hashes;
  hashes.reserve(terms.size());
  for (const std::string_view term : terms) hashes.push_back(memo->Prefetch(term));
  for (const uint64_t h : hashes) {
    int32_t leaf = 0;
    int index = 0;
    if (!memo->GetHashed(h, leaf, index)) continue;
    const TBlock* block = inv::PeekBlock(trm->l01File, leaf, true);
    if (block == nullptr || index > block->header.terms) continue;
    const TBlockItem item = block->ItemAt(index);
    const int64_t first = kavro_01::JoinOffset(item.high, item.low);
    if (inv::Prefetch(trm->ifpFile, first) != nullptr) steps.push_back({first, false});
  }
  // Along the lists, a step a round: a short list's next segment, or a long
  // list's last index item and then the segment it names, where an append
  // goes.
  const bool plus = space->isPlus;
  const int64_t itemSize = kavro_01::SpecialItemSize(plus);
  for (int round = 0; round < kChainRounds && !steps.empty(); ++round) {
    size_t kept = 0;
    for (const Step& step : steps) {
      const unsigned char* bytes = inv::Prefetch(trm->ifpFile, step.at);
      if (bytes == nullptr) continue;
      int64_t next = -1;
      bool item = false;
      if (step.item) {
        TifpSpecial special;
        inv::SpecialFromDisk(bytes, plus, special);
        if (special.segHigh >= 0) next = kavro_01::JoinOffset(special.segHigh, special.segLow);
      } else if (step.at % inv::kPageSize + kIfpHeaderSize <= inv::kPageSize) {
        TifpHeader h;
        if (!inv::SegHeaderFromDisk(bytes, h)) continue;
        if (h.nextHigh == kavro_01::kIfpSpecialMarker) {
          if (h.segCount < 1) continue;
          next = step.at + kIfpHeaderSize + (h.segCount - 1) * itemSize;
          if (next % inv::kPageSize + itemSize > inv::kPageSize) continue;
          item = true;
        } else {
          next = NextOf(h);
        }
      }
      if (next <= 0) continue;
      if (inv::Prefetch(trm->ifpFile, next) != nullptr) steps[kept++] = {next, item};
    }
    steps.resize(kept);
  }
}

bool BeginTermTxn(TKavroSpace* space) {
  if (space == nullptr || space->trm == nullptr || space->trmPath == nullptr || space->termTxn != nullptr)
    return false;
  std::vector<std::pair<int, std::string>> fds;
  auto add = [&fds](const TSpaceTrm* t, const std::string& part) {
    fds.emplace_back(t->n01File, kavro_01::kExtN01 + part);
    fds.emplace_back(t->l01File, kavro_01::kExtL01 + part);
    fds.emplace_back(t->ifpFile, kavro_01::kExtIfp + part);
  };
  try {
    add(space->trm, "");
    for (int n = 1; n <= kavro_01::kInvPartitionCount; ++n)
      if (space->trmPart[n - 1] != nullptr) add(space->trmPart[n - 1], "_" + std::to_string(n));
  } catch (const std::bad_alloc&) {
    return false;
  }
  space->termTxn = inv::Begin(space->trmPath, fds);
  // Serials are unique in the process, not just in the space: what a term
  // context remembers of a transaction (TermMemo) must not be taken for
  // another space's, should that space's context take the same address.
  static std::atomic<uint64_t> serials{0};
  space->termTxnSerial = ++serials;
  return space->termTxn != nullptr;
}

bool CommitTermTxn(TKavroSpace* space) { return CommitTermChanges(space) == kOk; }

int CommitTermChanges(TKavroSpace* space) {
  if (space == nullptr || space->termTxn == nullptr) return kInvertedFileError;
  // The space's transaction is the one its files are in.
  KAVRO_ASSERT(space->trm != nullptr && inv::InTxn(space->trm->ifpFile));
  inv::Txn* txn = space->termTxn;
  space->termTxn = nullptr;
  if (inv::Commit(txn, {&ChangeWaitSecondsOf, space})) return kOk;
  ForgetAll(space);
  // Files that could not take the change (a full disk) are a failed write:
  // the index is as it was, or completed from its journal later.
  const inv::CommitFailure& failure = inv::LastCommitFailure();
  if (failure.busy) return kDbLocked;
  if (failure.error == 0) return kInvertedFileError;
  app::WarnWriteFailed(space->app, failure.path, failure.error);
  return kFileError;
}

void AbortTermTxn(TKavroSpace* space) {
  if (space == nullptr || space->termTxn == nullptr) return;
  inv::Abort(space->termTxn);
  space->termTxn = nullptr;
  // Positions and blocks held by the contexts may come from the dropped
  // changes.
  ForgetAll(space);
}

bool RecoverTermTxn(TKavroSpace* space) {
  if (space == nullptr || space->trm == nullptr || space->trmPath == nullptr) return true;
  return inv::Recover(space->trmPath, space->trm->ifpFile, {&ChangeWaitSecondsOf, space});
}

}  // namespace kavro_32

namespace {

int DeletePosting(TKavroSpace* space, const char* term, const TifpItemPosting& posting) {
  using namespace kavro_32;
  KavroGetTermInvIndex(space, term);
  TSpaceTrm* trm = CurrentTermContext(space);
  if (trm == nullptr) return kInvertedFileError;
  std::vector<char> buffer(std::max<size_t>(std::strlen(term) + 1, kavro_01::kInvTermBufSize));
  std::memcpy(buffer.data(), term, std::strlen(term) + 1);
  const int found = Kavrofind0(space, buffer.data(), false);
  if (found == kTermNotFound || found == kPastLastTerm || found == kBeforeFirstTerm) return kOk;
  if (found != kOk) return found;

  int64_t F = 0;
  int leafIndex = 0;
  TifpHeader fh;
  if (!FirstSegment(trm, F, leafIndex) || !inv::ReadSegHeader(trm->ifpFile, F, fh)) return kInvertedFileError;
  if (fh.total == 0) return kOk;

  int64_t S = F;
  int pos = 0;
  TifpHeader h;
  if (IsSpecial(fh)) {
    const int r = FindInSpecialForDelete(space, trm, F, fh, posting, S, pos);
    if (r != 0) return r == kInvertedFileError ? r : kOk;
    h = trm->segHeader;
  } else {
    ChainSpot spot;
    if (FindInChain(space, trm, F, posting, spot) != kOk) return kInvertedFileError;
    if (spot.answer != 0) return kOk;
    S = spot.S;
    pos = spot.where;
    h = spot.h;
  }

  Update up(space, trm);
  const int w = up.slot();
  const int n = h.segCount;
  std::vector<unsigned char> before, after;
  if (!up.ReadRaw(trm->ifpFile, S, before, kIfpHeaderSize + static_cast<size_t>(n) * w)) return kInvertedFileError;
  after = before;
  --h.segCount;
  --h.total;
  Update::PutHeader(after, h);
  // The postings behind the deleted one move down; the last slot keeps a
  // stale copy.
  unsigned char* at = up.SlotIn(after, pos);
  std::memmove(at, at + w, static_cast<size_t>(n - pos) * w);
  bool ok = (S == F || up.AddToTotal(F, -1)) && up.Overwrite(trm->ifpFile, S, after, before);
  if (!ok) {
    up.Rollback();
    Forget(trm);
    return kInvertedFileError;
  }
  if (trm->postTotal > 0) --trm->postTotal;
  kavro_32::inv::DropWindow(*trm);
  return kOk;
}

}  // namespace

namespace kavro_32 {

int DeleteTerm(TKavroSpace* space, const char* term, const TifpItemPosting& posting) {
  if (space == nullptr || term == nullptr) return kInvertedFileError;
  return InTransaction(space, [&] {
    try {
      return DeletePosting(space, term, posting);
    } catch (const std::bad_alloc&) {
      if (TSpaceTrm* trm = CurrentTermContext(space)) Forget(trm);
      return kNoMemory;
    }
  });
}

}  // namespace kavro_32
