// The posting cursor of the current term and the searches inside a term's
// posting list.
#include "postings.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "app_context.h"
#include "file_layer.h"
#include "inv_cache.h"
#include "inv_io.h"
#include "ListHelpers.h"
#include "terms.h"
#include "result_codes.h"
#include "space.h"

using kavro_01::TifpHeader;
using kavro_01::TifpItemPosting;
using kavro_01::TifpSpecial;
using kavro_01::TKavroSpace;
using kavro_01::TSpaceTrm;

namespace {

// Segments whose posting count is above this are checked against the file
// size before a buffer is grown for them.
constexpr int kLargeSegment = 1 << 16;

// The next posting of a client-mode space's term, fetched from the server
// in portions of 256. A portion that comes back shorter than the term's
// count ends the walk rather than deliver stale slots.
int ClientNextPost(TKavroSpace* space) {
  kavro_01::TermCursor* c = space->termCursor;
  if (c == nullptr || c->postIndex < 0 || c->postIndex >= c->postTotal) return kInvertedFileError;
  const int n = c->postIndex + 1;
  const int portion = kavro_01::kTermCursorPortion;
  const int k = (n + portion - 1) / portion;
  if (k != c->portionNo) {
    const auto read = space->app->services.clientPstRead;
    if (!read || !space->app->client) return kInvertedFileError;
    kavro_01::TifpItemPosting_2017 fetched[kavro_01::kTermCursorPortion] = {};
    const int rc = read(space->app->client.get(), space, c->term, (k - 1) * portion + 1, k * portion, fetched);
    if (rc < 0) return rc;
    std::memcpy(c->portionBuffer, fetched, sizeof fetched);
    c->portionNo = k;
  }
  const kavro_01::TifpItemPosting_2017& p = c->portionBuffer[(n - 1) % portion];
  if (p.mfn <= 0) {
    c->postIndex = c->postTotal;  // the server has fewer postings than it counted
    return kInvertedFileError;
  }
  c->postIndex = n;
  c->posting = p;
  return kOk;
}

// A read failed or the list is damaged: the term's count is no longer
// trusted either.
int LostCursor(TSpaceTrm* trm) {
  trm->postIndex = -1;
  trm->postTotal = 0;
  return kInvertedFileError;
}

// The end of a term's list as the reading below passes it on: no failure.
// A step answers it as -401 with no posting current, the answer that a
// failure gives too; only a failure is noted for the searches (terms.h),
// which must not take damage for the end of a list.
constexpr int kListEnded = 1;

// The list has been walked to its end: no posting is current, but the term
// is still the current one and keeps its number of postings.
int EndOfList(TSpaceTrm* trm) {
  trm->postIndex = -1;
  return kListEnded;
}

// A walk counts what it meets along the chain: a segment and its postings
// as it enters it, so that a step that delivers a posting from the loaded
// segment counts nothing. (Only a walk from the head weighs the counts.)
void ChainTally(TSpaceTrm* trm, const TifpHeader& header) {
  trm->chainHeld += header.segCount;
  ++trm->chainSegments;
  trm->chainFilled += header.segCount > 0 ? 1 : 0;
}

// Whether what a walk from the head met along the chain, now that it has
// come to the chain's end, is what the list's first header says the list
// holds: as many postings as it counts (the term's count, which stays as
// the header gave it while the walk goes on from the head), and for a long
// list an index whose items name segments of the chain (at least the
// segments that hold postings, at most all of them). A stale page put
// back, or a header left by another state of the list, makes the list end
// with other postings than it counts, which must not pass for a list of
// that many. A walk that did not start from the head has nothing to weigh.
bool ChainFitsHead(const TSpaceTrm* trm) {
  if (!trm->chainFromHead) return true;
  if (trm->chainHeld != trm->postTotal) return false;
  return trm->headItems == 0 || (trm->chainFilled <= trm->headItems && trm->headItems <= trm->chainSegments);
}

// The walk has used up the chain's last segment: the end of the list, or
// damage when the chain does not hold what the header counts.
int ChainEnded(TSpaceTrm* trm) { return ChainFitsHead(trm) ? EndOfList(trm) : LostCursor(trm); }

// Another process's change took the term, or every posting after the
// cursor, away while the list was walked: the walk ends there.
int ListGone(TSpaceTrm* trm) {
  trm->postIndex = -1;
  trm->postTotal = 0;
  return kListEnded;
}

// Segments of at least this many bytes are read straight from the file,
// past the page cache: a walk reads a long list's segments once, in one
// system call each, where the cache would take a fresh page (and its first
// touch) for every 4096 bytes, copy them twice and crowd the dictionary out.
// Readers are no less safe for it: the caller checks the change counters
// around the read, as it does around cached reads (a writer's transaction
// keeps the cached way, which sees its own changes).
constexpr int64_t kDirectBytes = 4096;
// Segments of a chain grow up to this many slots.
constexpr int kMaxChainSlots = 1024;

// How many slots the segment after one of `capacity` slots is expected to
// have: a chain doubles up to kMaxChainSlots. Only a hint for reading
// ahead, taken from the file: it is bounded before it is doubled, so that
// a damaged capacity costs at most a short read, never an overflow.
int NextSegmentGuess(int32_t capacity) {
  return static_cast<int>(std::clamp<int64_t>(2 * static_cast<int64_t>(capacity), 1, kMaxChainSlots));
}

// Reads up to n bytes at pos; `got` is what the file held (less at its end).
bool DirectRead(int fd, int64_t pos, unsigned char* buf, size_t n, size_t& got) {
  got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(pos + static_cast<int64_t>(got)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool ReadDirectly(const TSpaceTrm* trm, int64_t bytes) {
  return bytes >= kDirectBytes && !kavro_32::inv::InTxn(trm->ifpFile);
}

// postBuffer holds a segment as it lies in the file: the place of its
// header, then its slots, so that one read can bring both.
constexpr size_t kSlotsAt = kavro_01::kIfpHeaderSize;

// Makes postBuffer hold at least `slots` slots.
bool BufferRoom(TSpaceTrm* trm, int slots, int slotSize) {
  if (trm->postBufferCap >= slots) return true;
  try {
    trm->postBuffer.resize(kSlotsAt + static_cast<size_t>(slots) * static_cast<size_t>(slotSize));
  } catch (const std::bad_alloc&) {
    return false;
  }
  trm->postBufferCap = slots;
  return true;
}

// Reads the postings of the current segment into postBuffer.
int LoadSegment(TSpaceTrm* trm, bool plus) {
  const int n = trm->segHeader.segCount;
  if (n <= 0) return kOk;
  const int w = kavro_01::PostingSlotSize(plus);
  const int64_t bytes = static_cast<int64_t>(n) * w;
  const int64_t start = trm->segOffset + kavro_01::kIfpHeaderSize;
  if (n > kLargeSegment && start + bytes > kavro_32::inv::FileSize(trm->ifpFile)) return LostCursor(trm);
  if (!BufferRoom(trm, n, w)) return kNoMemory;
  unsigned char* slots = trm->postBuffer.data() + kSlotsAt;
  if (ReadDirectly(trm, bytes)) {
    size_t got = 0;
    if (!DirectRead(trm->ifpFile, start, slots, static_cast<size_t>(bytes), got) || got != static_cast<size_t>(bytes))
      return LostCursor(trm);
    return kOk;
  }
  if (!kavro_32::inv::ReadAt(trm->ifpFile, start, slots, static_cast<size_t>(bytes))) return LostCursor(trm);
  return kOk;
}

// A chain whose segments have grown long goes on with segments at least as
// long: the next header and the slots it is expected to announce come in one
// read. kOk with the segment loaded, or `more` when it holds more postings
// than were read (the caller loads it).
enum class Ahead { kLoaded, kMore, kFailed };
Ahead ReadAhead(TSpaceTrm* trm, int64_t next, bool plus, TifpHeader& header) {
  const int w = kavro_01::PostingSlotSize(plus);
  const int slots = std::max(trm->segHeader.segCapacity, NextSegmentGuess(trm->segHeader.segCapacity));
  const size_t want = kSlotsAt + static_cast<size_t>(slots) * static_cast<size_t>(w);
  if (!BufferRoom(trm, slots, w)) return Ahead::kFailed;
  unsigned char* buf = trm->postBuffer.data();
  size_t got = 0;
  if (!DirectRead(trm->ifpFile, next, buf, want, got) || got < static_cast<size_t>(kavro_01::kIfpHeaderSize))
    return Ahead::kFailed;
  std::memcpy(&header, buf, sizeof header);
  if (!backup::ntoh_kavro_struct(&header, backup::kStructIfpHeader) || !kavro_01::SegmentHeaderSound(header, false))
    return Ahead::kFailed;
  const size_t have = (got - kSlotsAt) / static_cast<size_t>(w);
  if (header.segCount < 0 || static_cast<size_t>(header.segCount) > have) return Ahead::kMore;
  return Ahead::kLoaded;
}

// Moves the cursor to the next segment of the chain that holds postings.
// kOk, the end of the list (kListEnded), or a damaged chain (-401).
int EnterNextSegment(TSpaceTrm* trm, bool plus) {
  for (;;) {
    // -1/-1 marks the last segment; any other negative half names no place
    // and is damage, found by the check of the offset below.
    if (trm->segHeader.nextHigh == kavro_01::kIfpLastSegment) return ChainEnded(trm);
    const int64_t next = kavro_01::JoinOffset(trm->segHeader.nextHigh, trm->segHeader.nextLow);
    if (!kavro_01::PlausibleOffset(next) || !kavro_32::ChainVisit(*trm, next)) return LostCursor(trm);
    TifpHeader header;
    // (A capacity beyond any the writers make is left to LoadSegment's check
    // against the file's size.)
    if (trm->segHeader.segCapacity <= kLargeSegment &&
        ReadDirectly(trm, static_cast<int64_t>(trm->segHeader.segCapacity) * kavro_01::PostingSlotSize(plus))) {
      const Ahead ahead = ReadAhead(trm, next, plus, header);
      if (ahead == Ahead::kFailed) return LostCursor(trm);
      trm->segHeader = header;
      trm->segOffset = next;
      ChainTally(trm, header);
      if (header.total == 0) continue;
      trm->postIndex = 1;
      if (ahead == Ahead::kMore) {
        const int rc = LoadSegment(trm, plus);
        if (rc != kOk) return rc;
      }
      if (header.segCount > 0) return kOk;
      continue;
    }
    // A short segment: its header and the slots that share its page come in
    // one read of the cache.
    const int w = kavro_01::PostingSlotSize(plus);
    const int guess = NextSegmentGuess(trm->segHeader.segCapacity);
    const int64_t pageEnd = (next / kavro_32::inv::kPageSize + 1) * kavro_32::inv::kPageSize;
    const int64_t want = std::max<int64_t>(kavro_01::kIfpHeaderSize,
                                           std::min<int64_t>(kSlotsAt + static_cast<int64_t>(guess) * w, pageEnd - next));
    if (!BufferRoom(trm, guess, w)) return kNoMemory;
    const int64_t got = kavro_32::inv::ReadSome(trm->ifpFile, next, trm->postBuffer.data(), static_cast<size_t>(want));
    if (got < kavro_01::kIfpHeaderSize) return LostCursor(trm);
    std::memcpy(&header, trm->postBuffer.data(), sizeof header);
    if (!backup::ntoh_kavro_struct(&header, backup::kStructIfpHeader) || !kavro_01::SegmentHeaderSound(header, false))
      return LostCursor(trm);
    trm->segHeader = header;
    trm->segOffset = next;
    ChainTally(trm, header);
    if (header.total == 0) continue;
    trm->postIndex = 1;
    if (header.segCount > (got - kavro_01::kIfpHeaderSize) / w) {
      const int rc = LoadSegment(trm, plus);
      if (rc != kOk) return rc;
    }
    if (header.segCount > 0) return kOk;
  }
}

// Whether the cursor stands at a long list's head, as Kavroinitpost leaves
// it (no segment of a chain has the index's marker).
bool AtLongListHead(const TSpaceTrm* trm) { return trm->segHeader.nextHigh == kavro_01::kIfpSpecialMarker; }

// Enters the chain of a long list from its head: the first item of the
// list's index names the segment the chain begins with, which is then
// entered as the next segment after one without postings (skipping empty
// segments, as every step along the chain does).
int EnterLongList(TSpaceTrm* trm, bool plus) {
  const auto itemSize = static_cast<size_t>(kavro_01::SpecialItemSize(plus));
  unsigned char slot[kavro_01::kSpecialItemSizePlus];
  if (!kavro_32::inv::ReadAt(trm->ifpFile, trm->segOffset + kavro_01::kIfpHeaderSize, slot, itemSize))
    return LostCursor(trm);
  TifpSpecial item;
  kavro_32::inv::SpecialFromDisk(slot, plus, item);
  const bool none = item.segHigh == kavro_01::kIfpLastSegment;
  trm->segHeader.nextLow = none ? kavro_01::kIfpLastSegment : item.segLow;
  trm->segHeader.nextHigh = none ? kavro_01::kIfpLastSegment : item.segHigh;
  trm->segHeader.segCount = 0;
  trm->segHeader.segCapacity = 0;
  return EnterNextSegment(trm, plus);
}

// Item of the term at the end of the search path in the current leaf; 0
// when the path ends on no term.
int CurrentItem(const TSpaceTrm* trm) {
  const int count = trm->path.GetCount();
  const int idx = count == 0 ? 0 : trm->path.Get(count - 1);
  return idx >= 1 && idx <= trm->l01Block.header.terms ? idx : 0;
}

// Tells the cache where the lists of the current leaf's terms begin, the
// first time a look-up passes the leaf: look-ups of other terms of it often
// follow, and a header read then brings those near it. Only for a look-up,
// whose descent dropped the context's window: the steps of a term walk
// read their headers through the window (ReadNearby).
void ExpectLeafHeads(const TSpaceTrm& trm) {
  const kavro_01::TBlock& leaf = trm.l01Block;
  if (trm.lastHeader >= 0 || kavro_32::inv::HeadsExpected(trm.ifpFile, leaf.header.number)) return;
  int64_t heads[kavro_01::kInvMaxBlockTerms];
  size_t n = 0;
  for (int i = 1; i <= leaf.header.terms && n < std::size(heads); ++i) {
    const auto item = leaf.ItemAt(i);
    const int64_t head = kavro_01::JoinOffset(item.high, item.low);
    if (kavro_01::PlausibleOffset(head)) heads[n++] = head;
  }
  kavro_32::inv::ExpectHeads(trm.ifpFile, leaf.header.number, heads, n);
}

// Offset of the first segment of the term at the end of the search path;
// false when the path ends on no term or its item names no place a posting
// file can hold.
bool CurrentTermOffset(const TSpaceTrm* trm, int64_t& offset) {
  const int idx = CurrentItem(trm);
  if (idx == 0) return false;
  const auto item = trm->l01Block.ItemAt(idx);
  offset = kavro_01::JoinOffset(item.high, item.low);
  return kavro_01::PlausibleOffset(offset);
}

// Brings the cursor to the slot of the next posting: reads the current
// segment when the cursor stands before its first posting, or moves on
// along the chain when the segment is used up.
int ReadOn(TSpaceTrm* trm, bool plus) {
  if (trm->postIndex == 1) {
    if (AtLongListHead(trm)) return EnterLongList(trm, plus);
    const int rc = LoadSegment(trm, plus);
    if (rc != kOk) return rc;
  }
  return trm->postIndex > trm->segHeader.segCount ? EnterNextSegment(trm, plus) : kOk;
}

// Finds the cursor's place afresh after the files changed: the term is
// looked up again and the cursor brought to the slot of the first posting
// of its list above the last one delivered (of the first posting, when none
// was).
int Resume(TKavroSpace* space, const std::string& key, bool delivered, const TifpItemPosting& last);

const unsigned char* Slot(const TSpaceTrm* trm, int i, bool plus) {
  return trm->postBuffer.data() + kSlotsAt + static_cast<size_t>(i - 1) * kavro_01::PostingSlotSize(plus);
}

// Brings the cursor to a slot of the loaded segment that holds the next
// posting. Postings already in the buffer were read in one state of the
// files and are delivered as they are. Reading on needs the files to stand
// as they did when the cursor read them; after a change the cursor finds its
// place afresh: the term looked up again, its list searched for the posting
// after the last one delivered (postIndex 1 means none since the cursor was
// positioned: the segment is loaded and delivered from in one step).
int ReadNext(TKavroSpace* space, TSpaceTrm* trm) {
  const bool plus = space->isPlus;
  const std::string key = kavro_32::StoredKey(trm->l01Block, CurrentItem(trm));
  const bool delivered = trm->postIndex != 1;
  const TifpItemPosting last = trm->posting;
  const int rc = kavro_32::Consistent(space, [&](bool fresh) {
    return fresh ? ReadOn(trm, plus) : Resume(space, key, delivered, last);
  });
  if (rc == kListEnded) return kInvertedFileError;
  // -401 also ends a list: damage, and a busy index, must not pass for that
  // end.
  if (kavro_32::IsDictionaryFault(rc)) kavro_32::NoteDictionaryFault(space, rc);
  return rc;
}

// Whether the cursor has used up the last segment of its list while the
// files stand as it read them: the list ends there, and nothing needs to be
// read to say so (after another process's change, the walk looks for what
// came after the last posting it delivered).
bool UsedUpUnchanged(TKavroSpace* space, const TSpaceTrm* trm) {
  uint64_t generation = 0;
  return trm->postIndex != 1 && trm->segHeader.nextHigh == kavro_01::kIfpLastSegment &&
         kavro_32::KavroInvGeneration(space, generation) && generation == trm->readGen;
}

// ReadNext when the loaded segment holds no next posting: most steps, which
// find it there, read nothing and make no call; the end of a list that has
// not changed needs no read either.
inline int ReadyNext(TKavroSpace* space, TSpaceTrm* trm) {
  if (trm->postIndex != 1 && trm->postIndex <= trm->segHeader.segCount) return kOk;
  if (UsedUpUnchanged(space, trm)) {
    if (ChainEnded(trm) != kListEnded) kavro_32::NoteDictionaryFault(space, kInvertedFileError);
    return kInvertedFileError;
  }
  return ReadNext(space, trm);
}

// Slot i of the loaded segment as the posting that follows one of MFN `below`:
// false when it is none (words a posting cannot have, zeros in every word,
// or an MFN below the one before it: a list holds its postings in
// ascending order, and a page a power cut lost reads as zeros).
bool NextInList(const TSpaceTrm* trm, int i, bool plus, uint32_t below, TifpItemPosting& out) {
  return kavro_32::inv::PostingFromDisk(Slot(trm, i, plus), plus, out) && out.mfn >= below &&
         (out.mfn != 0 || !kavro_32::inv::PostingBlank(out));
}

// NextInList over the n slots from `slot`, into out: how many of them
// hold postings of the list in a row, after one of MFN `below`. (A loop of
// its own for each slot width, which a walk runs for every posting.)
template <bool kPlus>
int PostingsInList(const unsigned char* slot, int n, uint32_t below, TifpItemPosting* out) {
  // Postings of MFN 0 are rare: one test tells the others apart. `floor`
  // is the MFN before, or 1 while that is 0.
  uint32_t floor = std::max(below, 1u);
  for (int i = 0; i < n; ++i, slot += kavro_01::PostingSlotSize(kPlus)) {
    TifpItemPosting& p = out[i];
    if (!kavro_32::inv::PostingFromDisk(slot, kPlus, p)) return i;
    if (p.mfn >= floor) {
      floor = p.mfn;
    } else if (p.mfn < (i > 0 ? out[i - 1].mfn : below) || kavro_32::inv::PostingBlank(p)) {
      return i;  // (an MFN 0 after MFN 0 leaves the floor at 1)
    }
  }
  return n;
}

// The cursor met a slot that holds no posting of the list.
int DamagedSlot(TKavroSpace* space, TSpaceTrm* trm) {
  const int rc = LostCursor(trm);
  kavro_32::NoteDictionaryFault(space, rc);
  return rc;
}

int NextPostLocal(TKavroSpace* space) {
  TSpaceTrm* trm = kavro_32::CurrentTermContext(space);
  if (trm == nullptr || trm->postIndex < 0) return kInvertedFileError;
  const int rc = ReadyNext(space, trm);
  if (rc != kOk) return rc;
  // (A posting that is none of the list is no current posting either: the
  // cursor is lost.)
  if (!NextInList(trm, trm->postIndex, space->isPlus, trm->posting.mfn, trm->posting)) return DamagedSlot(space, trm);
  ++trm->postIndex;
  return kOk;
}

// Up to `max` postings from the loaded segment (reading it first when the
// cursor stands at its end); the last one delivered becomes current.
int NextPostsLocal(TKavroSpace* space, TifpItemPosting* out, int max) {
  TSpaceTrm* trm = kavro_32::CurrentTermContext(space);
  if (trm == nullptr || trm->postIndex < 0) return kInvertedFileError;
  const int rc = ReadyNext(space, trm);
  if (rc != kOk) return rc;
  const bool plus = space->isPlus;
  const int n = std::min(max, trm->segHeader.segCount - trm->postIndex + 1);
  const unsigned char* first = Slot(trm, trm->postIndex, plus);
  const int got = plus ? PostingsInList<true>(first, n, trm->posting.mfn, out)
                       : PostingsInList<false>(first, n, trm->posting.mfn, out);
  // A slot that does not read as a posting is met again by the next step,
  // which then loses the cursor as a single step would.
  if (got == 0) return DamagedSlot(space, trm);
  trm->posting = out[got - 1];
  trm->postIndex += got;
  return got;
}

// Where the first posting not below a target lies in a term's list.
enum class Seek {
  kAt,       // at slot `position` of the loaded segment, equal to the target
  kAbove,    // at slot `position`, above the target
  kPastAll,  // every posting lies below the target; no posting is current
  kEmpty,    // the term has no postings
  kFailed,   // `rc` says why; no posting is current
};

// Searches the list of the term at the end of the search path for target
// and loads the segment of the first posting not below it.
Seek SeekPosting(TKavroSpace* space, TSpaceTrm* trm, const TifpItemPosting& target, int& position, int& rc) {
  const bool plus = space->isPlus;
  // The cursor lands inside the list: the counts of its walk weigh nothing.
  trm->chainFromHead = false;
  trm->chainHeld = 0;
  trm->chainSegments = 0;
  trm->chainFilled = 0;
  int64_t first = 0;
  TifpHeader head;
  if (!CurrentTermOffset(trm, first) || !kavro_32::inv::ReadSegHeader(trm->ifpFile, first, head) ||
      !kavro_01::SegmentHeaderSound(head, true)) {
    rc = LostCursor(trm);
    return Seek::kFailed;
  }
  if (head.total == 0) return Seek::kEmpty;
  const bool special = head.nextHigh == kavro_01::kIfpSpecialMarker;
  kavro_32::ChainReset(*trm);
  kavro_32::ChainVisit(*trm, first);
  int64_t segment = first;
  int found;
  if (special) {
    found = findposting_in_special_segment(space, segment, target, position);
    if (found == kInvertedFileError || (found > 0 && position == 0)) found = kInvertedFileError;
  } else {
    for (;;) {
      found = findposting_in_segment(space, segment, target, position);
      if (found != -1 || trm->segHeader.nextHigh == kavro_01::kIfpLastSegment) break;
      segment = kavro_01::JoinOffset(trm->segHeader.nextHigh, trm->segHeader.nextLow);
      if (!kavro_01::PlausibleOffset(segment) || !kavro_32::ChainVisit(*trm, segment)) {
        found = kInvertedFileError;
        break;
      }
    }
  }
  if (found == kInvertedFileError) {
    rc = LostCursor(trm);
    return Seek::kFailed;
  }
  trm->segOffset = segment;
  trm->postTotal = head.total;
  if (found == -1) {
    // Every posting of the chain lies below the target. In a long list the
    // answer covers only the segment the index chose: the first posting
    // after the target then opens the next segment that holds postings.
    if (!special || segment == first) {
      EndOfList(trm);
      return Seek::kPastAll;
    }
    // The count stays unless a read failed.
    rc = EnterNextSegment(trm, plus);
    if (rc != kOk) return Seek::kFailed;
    position = 1;
    return Seek::kAbove;
  }
  rc = LoadSegment(trm, plus);
  if (rc != kOk) return Seek::kFailed;
  return found == 0 ? Seek::kAt : Seek::kAbove;
}

int Resume(TKavroSpace* space, const std::string& key, bool delivered, const TifpItemPosting& last) {
  TSpaceTrm* trm = kavro_32::CurrentTermContext(space);
  if (trm == nullptr) return kInvertedFileError;
  if (key.empty()) return LostCursor(trm);
  // A buffer that holds the stored key whole, however long a foreign
  // writer made it.
  std::vector<char> buffer(std::max(key.size() + 1, static_cast<size_t>(kavro_01::kInvTermBufSize)), '\0');
  std::memcpy(buffer.data(), key.data(), key.size());
  const int found = Kavrofind0ForWrite(space, buffer.data());
  if (found == kInvertedFileError || found == kNoMemory) return found;
  if (found != kOk) return ListGone(trm);  // the term is gone
  if (!delivered) {
    const int init = kavro_32::Kavroinitpost(space);
    if (init != kOk) return init;
    if (trm->postIndex < 0) return ListGone(trm);  // its postings are gone
    return ReadOn(trm, space->isPlus);
  }
  int position = 0, rc = kOk;
  switch (SeekPosting(space, trm, last, position, rc)) {
    case Seek::kAt:
      trm->postIndex = position + 1;
      break;
    case Seek::kAbove:
      trm->postIndex = position;
      break;
    case Seek::kPastAll:
      return kListEnded;
    case Seek::kEmpty:
      return ListGone(trm);
    case Seek::kFailed:
      return rc;
  }
  trm->posting = last;
  return ReadOn(trm, space->isPlus);
}

}  // namespace

namespace kavro_32 {

void ChainReset(TSpaceTrm& trm) {
  trm.chainMark = -1;
  trm.chainPower = 1;
  trm.chainSteps = 0;
}

// Brent's cycle detection: the mark is moved to the current segment after
// 1, 2, 4, ... steps; meeting the mark again means the chain is a cycle.
bool ChainVisit(TSpaceTrm& trm, int64_t offset) {
  if (offset == trm.chainMark) return false;
  if (++trm.chainSteps >= trm.chainPower) {
    trm.chainMark = offset;
    if (trm.chainPower < (1 << 30)) trm.chainPower *= 2;
    trm.chainSteps = 0;
  }
  return true;
}

int Kavroinitpost(TKavroSpace* space) {
  if (space == nullptr) return kInvertedFileError;
  if (app::IsClientSpace(space)) return kOk;
  TSpaceTrm* trm = CurrentTermContext(space);
  if (trm == nullptr) return kInvertedFileError;
  int64_t first = 0;
  if (!CurrentTermOffset(trm, first)) return LostCursor(trm);
  ChainReset(*trm);
  ChainVisit(*trm, first);
  ExpectLeafHeads(*trm);
  // The header of the list's first segment holds the term's count, which is
  // all a look-up wants; a long list's index and the segment its chain
  // begins with are read by the walk's first step (EnterLongList).
  unsigned char head[kavro_01::kIfpHeaderSize];
  if (!inv::ReadNearby(*trm, first, head, sizeof head)) return LostCursor(trm);
  std::memcpy(&trm->segHeader, head, sizeof trm->segHeader);
  // A header a lost page left as zeros would read as a term without
  // postings.
  if (!backup::ntoh_kavro_struct(&trm->segHeader, backup::kStructIfpHeader) ||
      !kavro_01::SegmentHeaderSound(trm->segHeader, true))
    return LostCursor(trm);
  trm->segOffset = first;
  if (trm->segHeader.total == 0) {
    trm->postIndex = -1;
    trm->postTotal = 0;
    return kOk;
  }
  // A chain's first segment is its head, whose postings the walk counts
  // from the start; a long list's chain begins at the segment its index's
  // first item names.
  trm->chainFromHead = true;
  trm->chainSegments = 0;
  trm->chainFilled = 0;
  if (trm->segHeader.nextHigh == kavro_01::kIfpSpecialMarker) {
    if (trm->segHeader.segCount < 1) return LostCursor(trm);
    trm->headItems = trm->segHeader.segCount;
    trm->chainHeld = 0;
  } else {
    trm->headItems = 0;
    trm->chainHeld = trm->segHeader.segCount;
  }
  trm->postTotal = trm->segHeader.total;
  trm->posting = TifpItemPosting{};
  trm->postIndex = 1;
  return kOk;
}

int Kavronxtpost_base(TKavroSpace* space, bool useHook) {
  if (space == nullptr) return kInvertedFileError;
  if (useHook && space->app != nullptr && space->app->hooks.nextPost) {
    const auto& hook = space->app->hooks.nextPost;
    return hook.function(hook.userData, space);
  }
  if (app::IsClientSpace(space)) return ClientNextPost(space);
  return NextPostLocal(space);
}

int Kavronxtpost(TKavroSpace* space) { return Kavronxtpost_base(space, true); }

int Kavronxtposts(TKavroSpace* space, TifpItemPosting* out, int max) {
  if (space == nullptr || out == nullptr || max < 1) return kInvertedFileError;
  const app::KavroHooks* hooks = space->app != nullptr ? &space->app->hooks : nullptr;
  if ((hooks != nullptr && (hooks->nextPost || hooks->posting)) || app::IsClientSpace(space)) {
    // The hooks and the server answer one posting at a time.
    const int rc = Kavronxtpost(space);
    if (rc != kOk) return rc;
    int32_t words[8];
    for (short w = 1; w <= 8; ++w) words[w - 1] = Kavroposting(space, w);
    std::memcpy(&out[0], words, sizeof words);
    if (!space->isPlus) out[0].word5 = out[0].word6 = out[0].word7 = out[0].word8 = 0;
    return 1;
  }
  return NextPostsLocal(space, out, max);
}

int Kavronposts_base(TKavroSpace* space, bool useHook) {
  if (space == nullptr) return kInvertedFileError;
  if (useHook && space->app != nullptr && space->app->hooks.nPosts) {
    const auto& hook = space->app->hooks.nPosts;
    return hook.function(hook.userData, space);
  }
  if (app::IsClientSpace(space)) return space->termCursor ? space->termCursor->postTotal : kInvertedFileError;
  const TSpaceTrm* trm = CurrentTermContext(space);
  return trm == nullptr ? kInvertedFileError : trm->postTotal;
}

int Kavronposts(TKavroSpace* space) { return Kavronposts_base(space, true); }

int Kavroposting_base(TKavroSpace* space, short field, bool useHook) {
  if (space == nullptr) return kInvertedFileError;
  if (useHook && space->app != nullptr && space->app->hooks.posting) {
    const auto& hook = space->app->hooks.posting;
    return hook.function(hook.userData, space, field);
  }
  if (app::IsClientSpace(space)) {
    const kavro_01::TermCursor* c = space->termCursor;
    if (c == nullptr) return kInvertedFileError;
    switch (field) {
      case 1: return c->posting.mfn;
      case 2: return c->posting.tag;
      case 3: return c->posting.occ;
      case 4: return c->posting.cnt;
      default: return 0;
    }
  }
  const TSpaceTrm* trm = CurrentTermContext(space);
  if (trm == nullptr || trm->postIndex <= 0) return kInvertedFileError;
  const TifpItemPosting& p = trm->posting;
  switch (field) {
    case 1: return static_cast<int>(p.mfn);
    case 2: return static_cast<int>(p.tag);
    case 3: return static_cast<int>(p.occ);
    case 4: return static_cast<int>(p.cnt);
    case 5: return static_cast<int>(p.word5);
    case 6: return static_cast<int>(p.word6);
    case 7: return static_cast<int>(p.word7);
    case 8: return static_cast<int>(p.word8);
    default: return kInvertedFileError;
  }
}

int Kavroposting(TKavroSpace* space, short field) { return Kavroposting_base(space, field, true); }

int KavroFindPosting(TKavroSpace* space, char* term, const TifpItemPosting& target) {
  if (space == nullptr || term == nullptr) return kInvertedFileError;
  const std::string wanted(term);
  bool again = false;
  const int rc = Consistent(space, [&](bool) {
    if (again) std::memcpy(term, wanted.c_str(), wanted.size() + 1);
    again = true;
    if (Kavrofind00(space, term, false) != kOk) return kOk;
    TSpaceTrm* trm = CurrentTermContext(space);
    if (trm == nullptr) return kInvertedFileError;
    int position = 0, rc = kOk;
    switch (SeekPosting(space, trm, target, position, rc)) {
      case Seek::kAt:
      case Seek::kAbove:
        break;
      case Seek::kPastAll:
        return kInvertedFileError;
      case Seek::kEmpty:
        return kOk;
      case Seek::kFailed:
        return rc;
    }
    // The cursor stands on the posting found; Kavronxtpost goes on after it.
    if (!inv::PostingFromDisk(Slot(trm, position, space->isPlus), space->isPlus, trm->posting))
      return LostCursor(trm);
    trm->postIndex = position + 1;
    return kOk;
  });
  return rc == kListEnded ? kInvertedFileError : rc;
}

}  // namespace kavro_32

int findposting_in_segment(TKavroSpace* space, int64_t offset, const TifpItemPosting& target, int& position) {
  TSpaceTrm* trm = kavro_32::CurrentTermContext(space);
  if (trm == nullptr) return kInvertedFileError;
  if (!kavro_32::inv::ReadSegHeader(trm->ifpFile, offset, trm->segHeader)) return kInvertedFileError;
  const int n = trm->segHeader.segCount;
  if (n == 0) {
    position = 1;
    return -1;
  }
  const bool plus = space->isPlus;
  const int w = kavro_01::PostingSlotSize(plus);
  unsigned char slot[kavro_01::kPostingSizePlus];
  TifpItemPosting probe{}, atLo{};
  // Postings of a growing catalogue arrive above every posting of their
  // term: one look at the last posting settles those.
  if (!kavro_32::inv::ReadAt(trm->ifpFile, offset + kavro_01::kIfpHeaderSize + static_cast<int64_t>(n - 1) * w, slot,
                             w) ||
      !kavro_32::inv::PostingFromDisk(slot, plus, probe))
    return kInvertedFileError;
  if (backup::ComparePostings(probe, target) < 0) {
    position = n;
    trm->posting = probe;
    return -1;
  }
  int lo = 1, hi = n;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    if (!kavro_32::inv::ReadAt(trm->ifpFile, offset + kavro_01::kIfpHeaderSize + static_cast<int64_t>(mid - 1) * w,
                               slot, w) ||
        !kavro_32::inv::PostingFromDisk(slot, plus, probe))
      return kInvertedFileError;
    const int c = backup::ComparePostings(probe, target);
    if (c == 0) {
      position = mid;
      trm->posting = probe;
      return 0;
    }
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      atLo = probe;  // lo ends on the last probe above the target
    }
  }
  if (lo > n) {
    position = n;
    if (!kavro_32::inv::ReadAt(trm->ifpFile, offset + kavro_01::kIfpHeaderSize + static_cast<int64_t>(n - 1) * w,
                               slot, w) ||
        !kavro_32::inv::PostingFromDisk(slot, plus, trm->posting))
      return kInvertedFileError;
    return -1;
  }
  position = lo;
  trm->posting = atLo;
  return 1;
}

int findposting_in_special_segment(TKavroSpace* space, int64_t& offset, const TifpItemPosting& target,
                                   int& position) {
  TSpaceTrm* trm = kavro_32::CurrentTermContext(space);
  if (trm == nullptr) return kInvertedFileError;
  TifpHeader head;
  if (!kavro_32::inv::ReadSegHeader(trm->ifpFile, offset, head)) return kInvertedFileError;
  const int items = head.segCount;
  if (items == 0) {
    position = 1;
    return -1;
  }
  const bool plus = space->isPlus;
  const int size = kavro_01::SpecialItemSize(plus);
  unsigned char slot[kavro_01::kSpecialItemSizePlus];
  TifpSpecial item{}, chosen{};
  bool haveChosen = false;
  int lo = 1, hi = items, pick = 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    if (!kavro_32::inv::ReadAt(trm->ifpFile, offset + kavro_01::kIfpHeaderSize + static_cast<int64_t>(mid - 1) * size,
                               slot, size))
      return kInvertedFileError;
    kavro_32::inv::SpecialFromDisk(slot, plus, item);
    if (backup::ComparePostings(item.first, target) <= 0) {
      pick = mid;
      chosen = item;
      haveChosen = true;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  if (!haveChosen) {  // the target lies below every item: the first segment
    if (!kavro_32::inv::ReadAt(trm->ifpFile, offset + kavro_01::kIfpHeaderSize, slot, size))
      return kInvertedFileError;
    kavro_32::inv::SpecialFromDisk(slot, plus, chosen);
    pick = 1;
  }
  offset = kavro_01::JoinOffset(chosen.segHigh, chosen.segLow);
  if (chosen.segHigh == -1) {
    position = 0;
    return pick;
  }
  return findposting_in_segment(space, offset, target, position);
}
