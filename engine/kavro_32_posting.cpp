// The posting cursor of the current term and the searches inside a term's
// posting list.
#include "kavro_32_posting.h"

#include <cstring>
#include <new>

#include "app.h"
#include "backup_file.h"
#include "backup_inv.h"
#include "backup_lists.h"
#include "kavro_32_term.h"
#include "kavro_codes.h"
#include "kavro_space.h"

using kavro_01::TifpHeader;
using kavro_01::TifpItemPosting;
using kavro_01::TifpSpecial;
using kavro_01::TKavroSpace;
using kavro_01::TSpaceTrm;

namespace {

// Segments whose posting count is above this are checked against the file
// size before a buffer is grown for them.
constexpr int kLargeSegment = 1 << 16;

bool IsClient(const TKavroSpace* space) { return space->app != nullptr && space->app->clientMode; }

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

// A read failed or the chain is damaged: the term's count is no longer
// trusted either.
int LostCursor(TSpaceTrm* trm) {
  trm->postIndex = -1;
  trm->postTotal = 0;
  return kInvertedFileError;
}

// The list has been walked to its end: no posting is current, but the term
// is still the current one and keeps its number of postings.
int EndOfList(TSpaceTrm* trm) {
  trm->postIndex = -1;
  return kInvertedFileError;
}

// Reads the postings of the current segment into postBuffer.
int LoadSegment(TSpaceTrm* trm, bool plus) {
  const int n = trm->segHeader.segCount;
  if (n <= 0) return kOk;
  const int w = kavro_01::PostingSlotSize(plus);
  const int64_t bytes = static_cast<int64_t>(n) * w;
  const int64_t start = trm->segOffset + kavro_01::kIfpHeaderSize;
  if (n > kLargeSegment && start + bytes > kavro_32::inv::FileSize(trm->ifpFile)) return LostCursor(trm);
  if (trm->postBufferCap < n) {
    try {
      trm->postBuffer.resize(static_cast<size_t>(bytes));
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    }
    trm->postBufferCap = n;
  }
  if (!kavro_32::inv::ReadAt(trm->ifpFile, start, trm->postBuffer.data(), static_cast<size_t>(bytes)))
    return LostCursor(trm);
  return kOk;
}

// Moves the cursor to the next segment of the chain that holds postings.
// kOk, or the end of the list / a damaged chain (-401).
int EnterNextSegment(TSpaceTrm* trm, bool plus) {
  for (;;) {
    if (trm->segHeader.nextHigh < 0) return EndOfList(trm);  // -1/-1: the last segment
    const int64_t next = kavro_01::JoinOffset(trm->segHeader.nextHigh, trm->segHeader.nextLow);
    if (next <= 0 || !kavro_32::ChainVisit(*trm, next)) return LostCursor(trm);
    TifpHeader header;
    if (!kavro_32::inv::ReadSegHeader(trm->ifpFile, next, header)) return LostCursor(trm);
    trm->segHeader = header;
    trm->segOffset = next;
    if (header.total == 0) continue;
    trm->postIndex = 1;
    const int rc = LoadSegment(trm, plus);
    if (rc != kOk) return rc;
    if (header.segCount > 0) return kOk;
  }
}

int NextPostLocal(TKavroSpace* space) {
  TSpaceTrm* trm = kavro_32::CurrentTermContext(space);
  if (trm == nullptr || trm->postIndex < 0) return kInvertedFileError;
  const bool plus = space->isPlus;
  if (trm->postIndex == 1) {
    const int rc = LoadSegment(trm, plus);
    if (rc != kOk) return rc;
  }
  if (trm->postIndex > trm->segHeader.segCount) {
    const int rc = EnterNextSegment(trm, plus);
    if (rc != kOk) return rc;
  }
  const int w = kavro_01::PostingSlotSize(plus);
  const unsigned char* slot = trm->postBuffer.data() + static_cast<size_t>(trm->postIndex - 1) * w;
  if (!kavro_32::inv::PostingFromDisk(slot, plus, trm->posting)) return LostCursor(trm);
  ++trm->postIndex;
  return kOk;
}

// Offset of the first segment of the term at the end of the search path.
bool CurrentTermOffset(const TSpaceTrm* trm, int64_t& offset) {
  const int count = trm->path.GetCount();
  if (count == 0) return false;
  const int idx = trm->path.Get(count - 1);
  if (idx < 1 || idx > trm->l01Block.header.terms) return false;
  const auto item = trm->l01Block.ItemAt(idx);
  offset = kavro_01::JoinOffset(item.high, item.low);
  return true;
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
  if (IsClient(space)) return kOk;
  TSpaceTrm* trm = CurrentTermContext(space);
  if (trm == nullptr) return kInvertedFileError;
  int64_t first = 0;
  if (!CurrentTermOffset(trm, first)) return LostCursor(trm);
  ChainReset(*trm);
  ChainVisit(*trm, first);
  if (!inv::ReadNearby(*trm, first, &trm->segHeader, sizeof trm->segHeader) ||
      !backup::ntoh_kavro_struct(&trm->segHeader, backup::kStructIfpHeader))
    return LostCursor(trm);
  trm->segOffset = first;
  if (trm->segHeader.total == 0) {
    trm->postIndex = -1;
    trm->postTotal = 0;
    return kOk;
  }
  trm->postTotal = trm->segHeader.total;
  trm->posting = TifpItemPosting{};
  if (trm->segHeader.nextHigh != kavro_01::kIfpSpecialMarker) {
    trm->postIndex = 1;
    return kOk;
  }
  // Long list: enter the chain of segments at the one the first index item
  // names, skipping empty segments.
  if (trm->segHeader.segCount < 1) return LostCursor(trm);
  unsigned char slot[kavro_01::kSpecialItemSizePlus];
  const bool plus = space->isPlus;
  if (!inv::ReadNearby(*trm, first + kavro_01::kIfpHeaderSize, slot, kavro_01::SpecialItemSize(plus)))
    return LostCursor(trm);
  TifpSpecial item;
  inv::SpecialFromDisk(slot, plus, item);
  int64_t offset = item.segHigh < 0 ? -1 : kavro_01::JoinOffset(item.segHigh, item.segLow);
  for (;;) {
    if (offset <= 0) {
      trm->postIndex = -1;
      return kTermNotFound;
    }
    if (!ChainVisit(*trm, offset)) return LostCursor(trm);
    TifpHeader header;
    if (!inv::ReadSegHeader(trm->ifpFile, offset, header)) return LostCursor(trm);
    trm->segHeader = header;
    trm->segOffset = offset;
    if (header.total > 0) {
      trm->postIndex = 1;
      return kOk;
    }
    offset = header.nextHigh < 0 ? -1 : kavro_01::JoinOffset(header.nextHigh, header.nextLow);
  }
}

int Kavronxtpost_base(TKavroSpace* space, bool useHook) {
  if (space == nullptr) return kInvertedFileError;
  if (useHook && space->app != nullptr && space->app->hooks.nextPost) {
    const auto& hook = space->app->hooks.nextPost;
    return hook.function(hook.userData, space);
  }
  if (IsClient(space)) return ClientNextPost(space);
  return NextPostLocal(space);
}

int Kavronxtpost(TKavroSpace* space) { return Kavronxtpost_base(space, true); }

int Kavronposts_base(TKavroSpace* space, bool useHook) {
  if (space == nullptr) return kInvertedFileError;
  if (useHook && space->app != nullptr && space->app->hooks.nPosts) {
    const auto& hook = space->app->hooks.nPosts;
    return hook.function(hook.userData, space);
  }
  if (IsClient(space)) return space->termCursor ? space->termCursor->postTotal : kInvertedFileError;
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
  if (IsClient(space)) {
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
  if (Kavrofind00(space, term, false) != kOk) return kOk;
  TSpaceTrm* trm = CurrentTermContext(space);
  if (trm == nullptr) return kInvertedFileError;
  int64_t first = 0;
  TifpHeader head;
  if (!CurrentTermOffset(trm, first) || !inv::ReadSegHeader(trm->ifpFile, first, head)) return LostCursor(trm);
  if (head.total == 0) return kOk;
  const int32_t total = head.total;

  ChainReset(*trm);
  ChainVisit(*trm, first);
  int64_t segment = first;
  int position = 0;
  int rc;
  if (head.nextHigh == kavro_01::kIfpSpecialMarker) {
    rc = findposting_in_special_segment(space, segment, target, position);
    if (rc == kInvertedFileError || (rc > 0 && position == 0)) return LostCursor(trm);
  } else {
    for (;;) {
      rc = findposting_in_segment(space, segment, target, position);
      if (rc != -1 || trm->segHeader.nextHigh < 0) break;
      segment = kavro_01::JoinOffset(trm->segHeader.nextHigh, trm->segHeader.nextLow);
      if (segment <= 0 || !ChainVisit(*trm, segment)) return LostCursor(trm);
    }
    if (rc == kInvertedFileError) return LostCursor(trm);
  }
  trm->segOffset = segment;
  trm->postTotal = total;
  if (rc == -1) {
    // Every posting of the chain lies below the target. In a long list the
    // answer covers only the segment the index chose: the first posting
    // after the target then opens the next segment that holds postings.
    if (head.nextHigh != kavro_01::kIfpSpecialMarker || segment == first) return EndOfList(trm);
    if (EnterNextSegment(trm, space->isPlus) != kOk) {
      trm->postIndex = -1;  // the count stays unless a read failed
      return kInvertedFileError;
    }
    position = 1;
    if (!inv::PostingFromDisk(trm->postBuffer.data(), space->isPlus, trm->posting)) return LostCursor(trm);
  } else {
    const int load = LoadSegment(trm, space->isPlus);
    if (load != kOk) return load;
  }
  trm->postIndex = position + 1;
  return kOk;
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
