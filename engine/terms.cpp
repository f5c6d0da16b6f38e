// The term dictionary: opening and closing the inverted file of a space and
// walking its B-tree.
#include "terms.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "app_context.h"
#include "db_files.h"
#include "file_layer.h"
#include "IniFile.h"
#include "inv_io.h"
#include "TextHelpers.h"
#include "TextUtil.h"
#include "Utf8.h"
#include "inv_cache.h"
#include "Lists.h"
#include "postings.h"
#include "index_switch.h"
#include "master_io.h"
#include "result_codes.h"
#include "space.h"

using kavro_01::TBlock;
using kavro_01::TBlockItem;
using kavro_01::TKavroSpace;
using kavro_01::TSpaceTrm;

namespace kavro_01 {

TSpaceTrm::~TSpaceTrm() {
  for (int fd : {n01File, l01File, ifpFile}) {
    if (fd < 0) continue;
    kavro_32::inv::Detach(fd);
    backup::_lclose(fd);
  }
}

void MoveHeaderBlock(const TBlock& source, TBlock& target) { target.header = source.header; }

void MoveKey(const TBlock& source, int i, TBlock& target, int j) {
  TBlockItem item = source.ItemAt(i);
  const char* key = source.Key(item);
  item.keyOff = static_cast<uint16_t>(target.header.keyStart - item.keyLen);
  std::memmove(target.Bytes() + item.keyOff, key, item.keyLen);
  target.SetItem(j, item);
  target.header.keyStart = item.keyOff;
  target.header.terms = static_cast<uint16_t>(target.header.terms + 1);
}

}  // namespace kavro_01

namespace {

// A B-tree of 2048-byte blocks with at least two items per node is far
// shallower than this; a deeper descent means the node blocks form a cycle.
constexpr int kMaxTreeDepth = 64;

void FreeTrmPath(TKavroSpace* space) {
  std::free(space->trmPath);
  space->trmPath = nullptr;
}

// Copies text into a term buffer, cut to the longest term without splitting
// a UTF-8 character.
void PutTerm(const std::string& text, char* buffer) {
  const size_t n = utils::utf8::CutPoint(text, kavro_01::kInvMaxKeyLen);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

void TrimTerm(char* term) {
  size_t n = std::strlen(term);
  while (n > 0 && static_cast<unsigned char>(term[n - 1]) <= 32) --n;
  term[n] = '\0';
}

// Reads the root word of ".n01": 0 for an empty file. False on a short read.
bool ReadRoot(int fd, int32_t& root) {
  int32_t word = 0;
  const int64_t got = kavro_32::inv::ReadSome(fd, 0, &word, sizeof word);
  if (got == 0) {
    root = 0;
    return true;
  }
  if (got != static_cast<int64_t>(sizeof word)) return false;
  backup::ntoh_kavro_struct(&word, backup::kStructN01Root);
  root = word;
  return root >= 0;
}

// Opens the three files of one inverted file into a fresh context.
// `unreadable`, when given, tells a failure of the dictionary's root word
// (all three files opened) from files that did not open.
int OpenTermFiles(const std::string& n01, const std::string& l01, const std::string& ifp, int mode,
                  TSpaceTrm*& out, bool* unreadable = nullptr) {
  out = nullptr;
  auto* trm = new (std::nothrow) TSpaceTrm();
  if (trm == nullptr) return kNoMemory;
  trm->n01File = backup::_lopen(n01.c_str(), mode);
  trm->l01File = backup::_lopen(l01.c_str(), mode);
  trm->ifpFile = backup::_lopen(ifp.c_str(), mode);
  const bool opened = trm->n01File >= 0 && trm->l01File >= 0 && trm->ifpFile >= 0;
  if (!opened || !ReadRoot(trm->n01File, trm->root)) {
    if (unreadable) *unreadable = opened;
    const std::string& failed = trm->n01File < 0 ? n01 : trm->l01File < 0 ? l01 : trm->ifpFile < 0 ? ifp : n01;
    backup::NoteOpenFailure(failed, "inverted file", mode);
    delete trm;
    return kInvertedFileError;
  }
  out = trm;
  return kOk;
}

void ClearPartitions(TKavroSpace* space) {
  for (int n = 1; n <= kavro_01::kInvPartitionCount; ++n) KavroCloseTermIndex(space, n);
  space->partitioned = false;
  space->partIndex = 0;
  if (space->partBounds) space->partBounds->Clear();
}

// Every file of the space's inverted file, main and partitions, is read
// through the shared page cache of one group.
void AttachTermFiles(TKavroSpace* space, const std::string& base) {
  if (space->trm == nullptr) return;
  std::vector<int> fds;
  auto add = [&fds](const TSpaceTrm* t) {
    if (t == nullptr) return;
    fds.push_back(t->n01File);
    fds.push_back(t->l01File);
    fds.push_back(t->ifpFile);
  };
  add(space->trm);
  for (const TSpaceTrm* t : space->trmPart) add(t);
  kavro_32::inv::Attach(base, space->trm->ifpFile, fds);
}

// The header of the dictionary: the root word, and the root block it names,
// whole inside ".n01", with a header that fits its place and an item. An
// empty root word is an empty dictionary, unless leaf block 1 is in use:
// then the word was lost.
bool HeaderReadable(const TSpaceTrm& trm) {
  int32_t root = 0;
  if (!ReadRoot(trm.n01File, root)) return false;
  kavro_01::TBlockHeader header{};
  if (root == 0)
    return !kavro_32::inv::ReadBlockHeader(trm.l01File, 1, header, true) || header.terms == 0;
  return kavro_32::inv::FileSize(trm.n01File) >= static_cast<int64_t>(root) * kavro_01::kInvBlockSize &&
         kavro_32::inv::ReadBlockHeader(trm.n01File, root, header, root >= 2) && header.terms >= 1;
}

// The last step of opening: the header is read as one state of the files
// (a writer may be growing the tree). A header that cannot be read closes
// the files, as a root word that cannot be read does; files that hold half
// of a change that cannot be completed now are left to the look-ups. A
// writer still in the middle of a change when the wait runs out leaves the
// database busy, not damaged: the files close and the open says so.
int CheckHeader(TKavroSpace* space, const std::string& base, int mode, bool keepUnreadable) {
  kavro_32::ConsistentRead read(space);
  bool readable = true;
  do {
    readable = HeaderReadable(*space->trm);
  } while (!read.Done());
  if (read.Busy()) {
    kavro_32::Kavrocloseterm(space);
    backup::SetOpenFailure({base + kavro_01::kExtN01, kavro_32::kIndexBusyReason, {}});
    return kDbLocked;
  }
  if (readable || read.HalfMade()) return kOk;
  kavro_32::Kavrocloseterm(space);
  backup::NoteOpenFailure(base + kavro_01::kExtN01, "inverted file", mode);
  if (!keepUnreadable) return kInvertedFileError;
  space->trmPath = strdup(base.c_str());
  return space->trmPath != nullptr ? kOk : kNoMemory;
}

// Registers the files with the cache, which completes a change that a killed
// process left half-made when it can; a writer makes sure of it before it
// looks at the files. Then the dictionary's header is checked.
int FinishOpen(TKavroSpace* space, const std::string& base, int mode, bool keepUnreadable) {
  AttachTermFiles(space, base);
  bool busy = false;
  if (mode == backup::kModeReadWriteDenyWrite &&
      !kavro_32::inv::Recover(base, space->trm->ifpFile, {&kavro_32::ChangeWaitSecondsOf, space}, &busy)) {
    kavro_32::Kavrocloseterm(space);
    if (!busy) return kInvertedFileError;
    backup::SetOpenFailure({base + kavro_01::kExtN01, kavro_32::kIndexBusyReason, {}});
    return kDbLocked;
  }
  return CheckHeader(space, base, mode, keepUnreadable);
}

// With `keepUnreadable`, main files whose dictionary root cannot be read
// leave the space without an open inverted file but with its path.
int InitTerm(TKavroSpace* space, const char* path, int mode, bool keepUnreadable = false) {
  if (space == nullptr || path == nullptr) return kInvertedFileError;
  kavro_32::Kavrocloseterm(space);

  if (space->app != nullptr && space->app->clientMode) {
    auto* cursor = new (std::nothrow) kavro_01::TermCursor();
    if (cursor == nullptr) return kNoMemory;
    space->termCursor = cursor;
    space->trmPath = strdup(path);
    return kOk;
  }

  const std::string base(path);
  // A bulk load killed while switching in its files is completed first,
  // and no switch runs while the files open.
  kavro_32::IndexOpenGuard switchGuard(base);
  if (!switchGuard.ok()) return kInvertedFileError;
  TSpaceTrm* trm = nullptr;
  bool unreadable = false;
  int rc = OpenTermFiles(base + kavro_01::kExtN01, base + kavro_01::kExtL01, base + kavro_01::kExtIfp, mode, trm,
                         &unreadable);
  if (rc == kInvertedFileError && unreadable && keepUnreadable) {
    space->trmPath = strdup(path);
    return space->trmPath != nullptr ? kOk : kNoMemory;
  }
  if (rc != kOk) return rc;
  space->trmPath = strdup(path);
  if (space->trmPath == nullptr) {
    delete trm;
    return kNoMemory;
  }
  space->trm = trm;

  if (space->partBounds == nullptr) space->partBounds = new (std::nothrow) kavro_01::TStringList();
  if (space->partBounds == nullptr) {
    kavro_32::Kavrocloseterm(space);
    return kNoMemory;
  }
  ClearPartitions(space);

  // A list of exactly nine boundary terms makes the dictionary partitioned;
  // anything else (no file, too few or too many lines) leaves it whole.
  space->partBounds->LoadFromFile((base + kavro_01::kExtInv).c_str());
  if (space->partBounds->GetCount() != kavro_01::kInvBoundaryCount) {
    space->partBounds->Clear();
    return FinishOpen(space, base, mode, keepUnreadable);
  }
  for (int n = 1; n <= kavro_01::kInvPartitionCount; ++n) {
    if (KavroInitTermIndex(space, path, n, mode) != kOk) {
      // A partial partition set is no error: the main files serve alone.
      ClearPartitions(space);
      return FinishOpen(space, base, mode, keepUnreadable);
    }
  }
  space->partitioned = true;
  return FinishOpen(space, base, mode, keepUnreadable);
}

void NoCurrentTerm(TSpaceTrm* trm) {
  trm->path.Clear();
  trm->postIndex = -1;
  trm->postTotal = 0;
}

// Loads leaf n as the neighbour of the current leaf and checks that the
// chain goes on in key order: a leaf that points back at itself or at an
// earlier leaf means a damaged index, and the walk must not loop.
bool ReadNeighbourLeaf(const TSpaceTrm* trm, int32_t n, bool forward, TBlock& leaf) {
  const TBlock& current = trm->l01Block;
  if (n == current.header.number) return false;
  if (!kavro_32::inv::ReadBlock(trm->l01File, n, leaf, true) || leaf.header.terms == 0) return false;
  const TBlock& lower = forward ? current : leaf;
  const TBlock& upper = forward ? leaf : current;
  if (lower.header.terms == 0) return true;
  const TBlockItem a = lower.ItemAt(lower.header.terms);
  const TBlockItem b = upper.ItemAt(1);
  return backup::keycmpUtf8(lower.Key(a), upper.Key(b), a.keyLen, b.keyLen) < 0;
}

// The key of the node item a descent took, which the block it leads to must
// begin with: each separator is the first key of the block split off to its
// right, and terms never leave the dictionary. The low key of a leftmost
// node's first item leads to the first block of the level below, which may
// begin with any key but has no block before it.
struct TakenKey {
  bool any = false;  // false at the root
  bool low = false;
  int len = 0;
  char bytes[kavro_01::kInvBlockSize];
};

bool IsLowKey(const TBlock& block, const TBlockItem& item) {
  return item.keyLen == 1 && static_cast<unsigned char>(*block.Key(item)) == kavro_01::kInvLowKey;
}

// Takes item p of node block `node` (which BlockFits accepted) into
// `taken`. False for the low key anywhere but as a node's first item,
// where no writer puts it.
bool Take(const TBlock& node, int p, TakenKey& taken) {
  const TBlockItem item = node.ItemAt(p);
  taken.any = true;
  taken.low = IsLowKey(node, item);
  if (taken.low) return p == 1;
  taken.len = item.keyLen;
  std::memcpy(taken.bytes, node.Key(item), static_cast<size_t>(taken.len));
  return true;
}

// Whether the block the descent reached begins as the item it took says.
bool BeginsAsTaken(const TBlock& block, const TakenKey& taken) {
  if (!taken.any) return true;
  if (block.header.terms < 1) return false;
  if (taken.low) return block.header.prev < 1;
  const TBlockItem first = block.ItemAt(1);
  return first.keyLen == taken.len && std::memcmp(block.Key(first), taken.bytes, static_cast<size_t>(taken.len)) == 0;
}

// Whether no item of the leaf holds the key. A search that did not find it
// tells the truth only when the leaf's keys rise: a key whose length or
// bytes were damaged can hide a term from the search, and the term's
// absence would be answered in silence.
bool NowhereIn(const TBlock& leaf, const std::string& key) {
  for (int i = 1; i <= leaf.header.terms; ++i) {
    const TBlockItem item = leaf.ItemAt(i);
    if (item.keyLen == key.size() && std::memcmp(leaf.Key(item), key.data(), key.size()) == 0) return false;
  }
  return true;
}

// Whether the first key of the leaf after the current one lies above the
// key: a key that falls past the current leaf's last one belongs before the
// next leaf, else a node item on the way down sent it to the wrong leaf.
bool NextLeafAbove(const TBlock& next, const std::string& key) {
  if (next.header.terms < 1) return false;
  const TBlockItem first = next.ItemAt(1);
  return backup::keycmpUtf8(next.Key(first), key.data(), first.keyLen, static_cast<int>(key.size())) > 0;
}

int PathLast(const TSpaceTrm* trm) { return trm->path.Get(trm->path.GetCount() - 1); }
void SetPathLast(TSpaceTrm* trm, int v) { trm->path.Put(trm->path.GetCount() - 1, v); }

// Past the last leaf (forward) or before the first one, a partitioned
// dictionary goes on in the next (previous) partition that holds any term.
// The stored key of the term the walk leaves is looked up there: it sorts
// below every term of a later partition and above every term of an earlier
// one, so the lookup ends on that partition's first (last) term. kOk then;
// kPastLastTerm when no partition holds a term, the current partition left
// as it was.
int EnterPartition(TKavroSpace* space, char* term, const std::string& key, bool forward) {
  const int from = space->partIndex;
  if (!space->partitioned || from < 1 || from > kavro_01::kInvPartitionCount) return kPastLastTerm;
  const int by = forward ? 1 : -1;
  for (int n = from + by; n >= 1 && n <= kavro_01::kInvPartitionCount; n += by) {
    space->partIndex = n;
    PutTerm(key, term);
    const int rc = Kavrofind0(space, term, true);
    if (rc == kInvertedFileError || rc == kNoMemory) return rc;
    if (term[0] != '\0') return kOk;
  }
  space->partIndex = from;
  return kPastLastTerm;
}

// The position of a walk is the last path entry: item 1 .. terms of the
// current leaf, or, for a lookup that stopped between two leaves, the gap
// after the last item (terms + 1). A walk that runs off either end of the
// dictionary stays on the term at that end: the step back from there gives
// the term next to it.
int NextTermLocal(TKavroSpace* space, char* term) {
  TSpaceTrm* trm = kavro_32::CurrentTermContext(space);
  if (trm == nullptr) return kInvertedFileError;
  if (trm->path.GetCount() == 0) {
    trm->postIndex = -1;
    return kPastLastTerm;
  }
  const int next = PathLast(trm) + 1;
  if (next >= 1 && next <= trm->l01Block.header.terms) {
    SetPathLast(trm, next);
    kavro_32::inv::CopyKey(trm->l01Block, next, term);
    return kavro_32::Kavroinitpost(space);
  }
  if (trm->l01Block.header.next >= 1) {
    TBlock leaf;
    if (!ReadNeighbourLeaf(trm, trm->l01Block.header.next, true, leaf)) {
      NoCurrentTerm(trm);
      return kInvertedFileError;
    }
    trm->l01Block = leaf;
    SetPathLast(trm, 1);
    kavro_32::inv::CopyKey(trm->l01Block, 1, term);
    return kavro_32::Kavroinitpost(space);
  }
  const int terms = trm->l01Block.header.terms;
  const int rc = EnterPartition(space, term, kavro_32::StoredKey(trm->l01Block, terms), true);
  if (rc != kPastLastTerm) return rc;
  SetPathLast(trm, terms);
  trm->postIndex = -1;
  term[0] = '\0';
  return kPastLastTerm;
}

int PrevTermLocal(TKavroSpace* space, char* term) {
  TSpaceTrm* trm = kavro_32::CurrentTermContext(space);
  if (trm == nullptr) return kInvertedFileError;
  if (trm->path.GetCount() == 0) {
    trm->postIndex = -1;
    return kPastLastTerm;
  }
  const int prev = PathLast(trm) - 1;
  if (prev >= 1 && prev <= trm->l01Block.header.terms) {
    SetPathLast(trm, prev);
    kavro_32::inv::CopyKey(trm->l01Block, prev, term);
    return kavro_32::Kavroinitpost(space);
  }
  if (prev >= 1) {  // the position lay beyond the leaf's items: a damaged path
    NoCurrentTerm(trm);
    return kInvertedFileError;
  }
  if (trm->l01Block.header.prev >= 1) {
    TBlock leaf;
    if (!ReadNeighbourLeaf(trm, trm->l01Block.header.prev, false, leaf)) {
      NoCurrentTerm(trm);
      return kInvertedFileError;
    }
    trm->l01Block = leaf;
    SetPathLast(trm, leaf.header.terms);
    kavro_32::inv::CopyKey(trm->l01Block, leaf.header.terms, term);
    return kavro_32::Kavroinitpost(space);
  }
  const int rc = EnterPartition(space, term, kavro_32::StoredKey(trm->l01Block, 1), false);
  if (rc != kPastLastTerm) return rc;
  SetPathLast(trm, 1);
  trm->postIndex = -1;
  term[0] = '\0';
  return kBeforeFirstTerm;
}

// Where a step starts, as a key of the dictionary: on its term, or in the
// gap just after it (a lookup that stopped between two leaves).
enum class Side { kOn, kAfter };
struct Anchor {
  bool valid = false;  // false without a current position
  std::string key;     // as stored, whole
  Side side = Side::kOn;
};

Anchor AnchorOf(const TSpaceTrm& trm) {
  const int terms = trm.l01Block.header.terms;
  if (trm.path.GetCount() == 0 || terms < 1) return {};
  const int p = PathLast(&trm);
  if (p >= 1 && p <= terms) return {true, kavro_32::StoredKey(trm.l01Block, p), Side::kOn};
  if (p == terms + 1) return {true, kavro_32::StoredKey(trm.l01Block, terms), Side::kAfter};
  return {};
}

// A step's answer lies beyond its anchor in the order the dictionary is
// stored in: above the key going forward, below it (or at it, from the gap
// after it) going back.
bool Beyond(int cmpToAnchor, Side side, bool forward) {
  return forward ? cmpToAnchor > 0 : cmpToAnchor < 0 || (cmpToAnchor == 0 && side == Side::kAfter);
}

// The term a step landed on lies beyond its anchor; blocks that say
// otherwise are damaged.
bool MovedBeyond(TKavroSpace* space, const Anchor& from, bool forward) {
  if (!from.valid) return true;
  const TSpaceTrm* trm = kavro_32::CurrentTermContext(space);
  if (trm == nullptr || trm->path.GetCount() == 0) return false;
  const int p = PathLast(trm);
  if (p < 1 || p > trm->l01Block.header.terms) return false;
  const TBlockItem item = trm->l01Block.ItemAt(p);
  const int c = backup::keycmpUtf8(trm->l01Block.Key(item), from.key.data(), item.keyLen,
                                   static_cast<int>(from.key.size()));
  return Beyond(c, from.side, forward);
}

// Finds the anchor afresh after the files changed. Leaves the cursor on the
// step's answer and returns its result, or, with `goOn`, where the step
// continues from: on the anchor's term or on a term next to its place.
int FindAnchor(TKavroSpace* space, char* term, const Anchor& from, bool forward, bool& goOn) {
  goOn = false;
  PutTerm(from.key, term);
  kavro_32::KavroGetTermInvIndex(space, term);
  const int found = Kavrofind0(space, term, true);
  if (found == kInvertedFileError || found == kNoMemory) return found;
  if (term[0] == '\0') {
    // The anchor's partition (or the whole dictionary) holds no term now.
    const int rc = EnterPartition(space, term, from.key, forward);
    if (rc != kPastLastTerm) return rc;
    term[0] = '\0';
    return forward ? kPastLastTerm : kBeforeFirstTerm;
  }
  // The lookup stopped on the key (0), on the next term above it (-202,
  // -204), or on the last term, every one being below it (-203).
  const int c = found == kOk ? 0 : found == kPastLastTerm ? -1 : 1;
  if (Beyond(c, from.side, forward)) return kavro_32::Kavroinitpost(space);
  goOn = true;
  return kOk;
}

// One step of a walk. It goes on from the current position while the files
// stand as they were when that position was read; after a change it finds
// its place afresh from the stored key it stood at. The caller's buffer
// only receives the answer: whatever it holds between steps, a walk never
// returns a term twice or out of order.
int Step(TKavroSpace* space, char* term, bool forward) {
  const TSpaceTrm* trm = kavro_32::CurrentTermContext(space);
  if (trm == nullptr) return kInvertedFileError;
  const Anchor from = AnchorOf(*trm);
  // Files replaced since the walk's last step are opened anew, and the walk
  // finds its place in them from the key it stood at.
  if (const int followed = kavro_32::mst::FollowFilesForRead(space, kavro_32::ReadOf::kIndex); followed != kOk)
    return followed;
  if (kavro_32::CurrentTermContext(space) == nullptr) return kInvertedFileError;
  return kavro_32::Consistent(space, [&](bool fresh) {
    int rc = kOk;
    bool goOn = true;
    if (!fresh && from.valid) rc = FindAnchor(space, term, from, forward, goOn);
    if (goOn) rc = forward ? NextTermLocal(space, term) : PrevTermLocal(space, term);
    return rc == kOk && !MovedBeyond(space, from, forward) ? kInvertedFileError : rc;
  });
}

// Offers a term step to a host hook; false when there is none to ask.
bool CallTermHook(TKavroSpace* space, const app::HookPair<app::TermHook>& hook, char* term, int& rc) {
  if (!hook) return false;
  std::string text(term);
  rc = hook.function(hook.userData, space, text);
  PutTerm(text, term);
  return true;
}

}  // namespace

namespace kavro_32 {

TSpaceTrm* CurrentTermContext(TKavroSpace* space) {
  if (space == nullptr) return nullptr;
  if (space->partitioned && space->partIndex >= 1 && space->partIndex <= kavro_01::kInvPartitionCount)
    return space->trmPart[space->partIndex - 1];
  space->partIndex = 0;
  return space->trm;
}

bool ReadTermFile(int fd, int64_t pos, void* buf, size_t n) { return inv::ReadAt(fd, pos, buf, n); }

void ForgetTermFilePages(TKavroSpace* space) {
  if (space != nullptr && space->trm != nullptr) inv::ForgetPages(space->trm->ifpFile);
}

std::string StoredKey(const TBlock& block, int i) {
  if (i < 1 || i > block.header.terms) return std::string();
  const TBlockItem item = block.ItemAt(i);
  return std::string(block.Key(item), item.keyLen);
}

ConsistentRead::ConsistentRead(TKavroSpace* space) : space_(space) { Start(); }

void ConsistentRead::Start() {
  const TSpaceTrm* main = space_->trm;
  before_ = 0;
  settled_ = main == nullptr || inv::Generation(main->ifpFile, before_);
  const TSpaceTrm* current = CurrentTermContext(space_);
  fresh_ = attempt_ == 0 && settled_ && current != nullptr && current->readGen == before_;
}

namespace {

int64_t RealtimeNanos() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

int ChangeWaitSeconds(const TKavroSpace* space) {
  const app::KavroAppContext* ctx = space != nullptr ? space->app : nullptr;
  if (ctx == nullptr || !ctx->mainIni) return kDefaultChangeWaitSeconds;
  const std::string text = ctx->mainIni->Get("MAIN", "RELAY_RECTIME", "");
  const int seconds = utils::TextUtil::Int32ParseExact(text.c_str(), kDefaultChangeWaitSeconds);
  return std::clamp(seconds, 1, 300);
}

int ChangeWaitSecondsOf(const void* space) { return ChangeWaitSeconds(static_cast<const TKavroSpace*>(space)); }

// Whether to run again: at once when the files changed between the run's
// first and last look at the counters, after the change ends when a writer
// is in the middle of one; false when the wait ran out.
bool ConsistentRead::Await(bool changing) {
  if (!timed_) {
    deadline_ = RealtimeNanos() + int64_t{ChangeWaitSeconds(space_)} * 1000000000;
    timed_ = true;
  }
  if (changing) return inv::AwaitChange(space_->trm->ifpFile, deadline_, pauseMicros_);
  return RealtimeNanos() < deadline_;
}

bool ConsistentRead::Done() {
  const TSpaceTrm* main = space_->trm;
  uint64_t after = 0;
  const bool still = main == nullptr || inv::Generation(main->ifpFile, after);
  const bool seen = settled_ && still && before_ == after;
  // Running again cannot help while the change stays half-made.
  halfMade_ = !seen && main != nullptr && inv::HalfMade(main->ifpFile);
  busy_ = !seen && !halfMade_ && !Await(!still);
  if (seen || halfMade_ || busy_) {
    if (TSpaceTrm* current = CurrentTermContext(space_))
      current->readGen = seen ? after : TSpaceTrm::kUnknownGeneration;
    return true;
  }
  ++attempt_;
  Start();
  return false;
}

int Kavroinitterm(TKavroSpace* space, const char* path) {
  return InitTerm(space, path, backup::kModeReadDenyNone);
}

int Kavroinitterm_write(TKavroSpace* space, const char* path) {
  return InitTerm(space, path, backup::kModeReadWriteDenyWrite);
}

int KavroInitTermToRemake(TKavroSpace* space, const char* path) {
  return InitTerm(space, path, backup::kModeReadDenyNone, true);
}

int ReopenTermFilesAtPath(TKavroSpace* space) {
  if (space == nullptr || space->trm == nullptr || space->trmPath == nullptr || space->trm->ifpFile < 0) return kOk;
  const std::string base(space->trmPath);
  struct stat now {}, open {};
  if (::stat((base + kavro_01::kExtIfp).c_str(), &now) != 0 || ::fstat(space->trm->ifpFile, &open) != 0) return kOk;
  if (now.st_dev == open.st_dev && now.st_ino == open.st_ino) return kOk;
  const int flags = ::fcntl(space->trm->ifpFile, F_GETFL);
  const int mode = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY ? backup::kModeReadWriteDenyWrite
                                                                  : backup::kModeReadDenyNone;
  return InitTerm(space, base.c_str(), mode);
}

bool InvertedFileToRemake(const TKavroSpace* space) {
  return space != nullptr && space->trm == nullptr && space->termCursor == nullptr && space->trmPath != nullptr;
}

void Kavrocloseterm(TKavroSpace* space) {
  if (space == nullptr) return;
  // Changes not committed by now are dropped with the descriptors.
  inv::Abort(space->termTxn);
  space->termTxn = nullptr;
  ClearPartitions(space);
  delete space->trm;
  space->trm = nullptr;
  delete space->termCursor;
  space->termCursor = nullptr;
  FreeTrmPath(space);
}

int KavroGetTermInvIndex(TKavroSpace* space, const char* term) {
  if (space == nullptr) return 0;
  if (!space->partitioned || space->partBounds == nullptr) {
    space->partIndex = 0;
    return 0;
  }
  int pos = 0;
  space->partBounds->FindUTF8(term != nullptr ? term : "", pos);
  space->partIndex = std::clamp(pos + 1, 1, kavro_01::kInvPartitionCount);
  return space->partIndex;
}

int findterm_in_block(const TBlock& block, const char* term, int termLen, int& pos) {
  const int terms = block.header.terms;
  if (terms == 0) {
    pos = 0;
    return -1;
  }
  int lo = 1, hi = terms, cmpAtLo = 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const TBlockItem item = block.ItemAt(mid);
    const int c = backup::keycmpUtf8(block.Key(item), term, item.keyLen, termLen);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      cmpAtLo = c;  // lo ends on the last probe that was not below
      if (c == 0) {
        pos = mid;
        return 0;
      }
    }
  }
  if (lo > terms) {
    pos = terms;
    return -1;
  }
  pos = lo;
  return cmpAtLo;
}

namespace {

// A dictionary step of a client-mode space: the server's term and its
// posting count land in the buffer and the cursor, which then stands before
// the term's first posting. Without an answer both stay as they were.
int ClientTermStep(TKavroSpace* space, char* term, int count) {
  kavro_01::TermCursor* cursor = space->termCursor;
  const auto read = space->app->services.clientTrmRead;
  if (cursor == nullptr || !read || !space->app->client) return kInvertedFileError;
  std::string text(term);
  int postings = 0;
  const int rc = read(space->app->client.get(), space, count, text, postings);
  if (rc == kNoMemory || rc == kNoServerAnswer) return rc;
  const size_t n = std::min(text.size(), static_cast<size_t>(kavro_01::kInvTermBufSize - 1));
  std::memcpy(term, text.data(), n);
  term[n] = '\0';
  std::memcpy(cursor->term, text.data(), n);
  cursor->term[n] = '\0';
  cursor->postTotal = postings;
  cursor->postIndex = 0;
  cursor->portionNo = 0;
  cursor->posting = {};
  return rc;
}

}  // namespace

void NoteDictionaryFault(TKavroSpace* space, int rc) {
  if (!IsDictionaryFault(rc)) return;
  if (space != nullptr && space->app != nullptr && space->app->dictionaryFault == 0) space->app->dictionaryFault = rc;
}

int Kavrofind_base(TKavroSpace* space, char* term, bool useHook) {
  if (space == nullptr || term == nullptr) return kInvertedFileError;
  TrimTerm(term);
  int rc = 0;
  if (useHook && space->app != nullptr && CallTermHook(space, space->app->hooks.find, term, rc)) return rc;
  if (space->app != nullptr && space->app->clientMode) return ClientTermStep(space, term, 1);
  if (const int followed = kavro_32::mst::FollowFilesForRead(space, kavro_32::ReadOf::kIndex); followed != kOk)
    return followed;
  const std::string wanted(term);
  rc = Consistent(space, [&](bool) {
    PutTerm(wanted, term);
    KavroGetTermInvIndex(space, term);
    return Kavrofind0(space, term, true);
  });
  NoteDictionaryFault(space, rc);
  return rc;
}

int Kavrofind(TKavroSpace* space, char* term) { return Kavrofind_base(space, term, true); }

int KavrofindForWalk(TKavroSpace* space, char* term) {
  const int rc = Kavrofind(space, term);
  // The look-up already stands on the first term, whose key is in the
  // buffer. Looked up again, a key that ends in a blank or a control byte
  // would be trimmed to another term, or to none.
  return rc == kBeforeFirstTerm && term[0] != '\0' ? kTermNotFound : rc;
}

int Kavronxtterm_base(TKavroSpace* space, char* term, bool useHook) {
  if (space == nullptr || term == nullptr) return kInvertedFileError;
  int rc = 0;
  if (useHook && space->app != nullptr && CallTermHook(space, space->app->hooks.nextTerm, term, rc)) return rc;
  if (space->app != nullptr && space->app->clientMode) return ClientTermStep(space, term, 2);
  rc = Step(space, term, true);
  NoteDictionaryFault(space, rc);
  return rc;
}

int Kavronxtterm(TKavroSpace* space, char* term) { return Kavronxtterm_base(space, term, true); }

int Kavroprevterm_base(TKavroSpace* space, char* term, bool useHook) {
  if (space == nullptr || term == nullptr) return kInvertedFileError;
  int rc = 0;
  if (useHook && space->app != nullptr && CallTermHook(space, space->app->hooks.prevTerm, term, rc)) return rc;
  if (space->app != nullptr && space->app->clientMode) return ClientTermStep(space, term, -2);
  rc = Step(space, term, false);
  NoteDictionaryFault(space, rc);
  return rc;
}

int Kavroprevterm(TKavroSpace* space, char* term) { return Kavroprevterm_base(space, term, true); }

bool KavroInvGeneration(const TKavroSpace* space, uint64_t& generation) {
  generation = 0;
  if (space == nullptr || space->trm == nullptr) return true;
  return inv::Generation(space->trm->ifpFile, generation);
}

}  // namespace kavro_32

int KavroInitTermIndex(TKavroSpace* space, const char* path, int n, int mode) {
  if (space == nullptr || path == nullptr || n < 1 || n > kavro_01::kInvPartitionCount) return kInvertedFileError;
  KavroCloseTermIndex(space, n);
  const std::string base(path), num = std::to_string(n);
  TSpaceTrm* trm = nullptr;
  const int rc = OpenTermFiles(base + kavro_01::kExtN01Part + num, base + kavro_01::kExtL01Part + num,
                               base + kavro_01::kExtIfpPart + num, mode, trm);
  if (rc != kOk) return rc;
  space->trmPart[n - 1] = trm;
  return kOk;
}

void KavroCloseTermIndex(TKavroSpace* space, int n) {
  if (space == nullptr || n < 1 || n > kavro_01::kInvPartitionCount) return;
  delete space->trmPart[n - 1];
  space->trmPart[n - 1] = nullptr;
}

int Kavrofind00(TKavroSpace* space, char* term, bool stepToNextLeaf) {
  if (space == nullptr || term == nullptr) return kInvertedFileError;
  TrimTerm(term);
  kavro_32::KavroGetTermInvIndex(space, term);
  return Kavrofind0(space, term, stepToNextLeaf);
}

namespace {
int Find0(TKavroSpace* space, char* term, bool stepToNextLeaf, bool positionPostings);
}

int Kavrofind0(TKavroSpace* space, char* term, bool stepToNextLeaf) { return Find0(space, term, stepToNextLeaf, true); }

int Kavrofind0ForWrite(TKavroSpace* space, char* term) { return Find0(space, term, false, false); }

namespace {

int Find0(TKavroSpace* space, char* term, bool stepToNextLeaf, bool positionPostings) {
  TSpaceTrm* trm = kavro_32::CurrentTermContext(space);
  if (trm == nullptr || term == nullptr) return kInvertedFileError;
  const std::string key(term);
  const int keyLen = static_cast<int>(key.size());

  auto fail = [trm]() {
    NoCurrentTerm(trm);
    return kInvertedFileError;
  };

  kavro_32::inv::DropWindow(*trm);
  if (!ReadRoot(trm->n01File, trm->root)) return fail();
  if (trm->root == 0) {  // empty dictionary
    term[0] = '\0';
    NoCurrentTerm(trm);
    return kTermNotFound;
  }

  // Descend the node levels to a leaf. Every block reached must begin as
  // the node item that led to it says (TakenKey): a damaged key sends the
  // search to a block that does not hold the term, and its absence would be
  // a wrong answer.
  trm->path.Clear();
  trm->path.Add(trm->root);
  int32_t node = trm->root;
  int32_t leaf = 0;
  TakenKey taken;
  for (int depth = 0; leaf == 0; ++depth) {
    if (depth >= kMaxTreeDepth) return fail();
    const TBlock* nodeBlock = kavro_32::inv::PeekBlock(trm->n01File, node, node >= 2);
    if (nodeBlock == nullptr) {
      if (!kavro_32::inv::ReadBlock(trm->n01File, node, trm->n01Block, node >= 2)) return fail();
      nodeBlock = &trm->n01Block;
    }
    if (!BeginsAsTaken(*nodeBlock, taken)) return fail();
    int p = 0;
    const int c = kavro_32::findterm_in_block(*nodeBlock, key.data(), keyLen, p);
    if (p == 0) return fail();
    if (c > 0 && p > 1) --p;  // the child left of the first key above the term
    if (!Take(*nodeBlock, p, taken)) return fail();
    const int32_t child = nodeBlock->ItemAt(p).low;
    trm->path.Add(p);
    trm->path.Add(child);
    // No block has the number 0, nor the one whose negation overflows.
    if (child == trm->root || child == 0 || child == std::numeric_limits<int32_t>::min()) return fail();
    if (child > 0)
      node = child;
    else
      leaf = -child;
  }

  if (!kavro_32::inv::ReadBlock(trm->l01File, leaf, trm->l01Block, true) || trm->l01Block.header.terms == 0 ||
      !BeginsAsTaken(trm->l01Block, taken))
    return fail();
  const TBlock& block = trm->l01Block;
  const int terms = block.header.terms;
  int p = 0;
  const int c = kavro_32::findterm_in_block(block, key.data(), keyLen, p);
  if (c != 0 && !NowhereIn(block, key)) return fail();
  int rc;
  if (c == 0) {
    trm->path.Add(p);
    kavro_32::inv::CopyKey(block, p, term);
    rc = kOk;
  } else if (c > 0) {
    trm->path.Add(p);
    kavro_32::inv::CopyKey(block, p, term);
    rc = (p == 1 && block.header.prev < 1 && space->partIndex == 1) ? kBeforeFirstTerm : kTermNotFound;
  } else if (block.header.next < 1) {
    trm->path.Add(terms);
    kavro_32::inv::CopyKey(block, terms, term);
    rc = kPastLastTerm;
  } else {
    // The term lies between this leaf and the next one.
    trm->path.Add(terms + 1);
    if (stepToNextLeaf) {
      const int step = NextTermLocal(space, term);
      // A step that succeeds from past the leaf's last item stands in the
      // next leaf.
      if (step == kOk && !NextLeafAbove(trm->l01Block, key)) return fail();
      return step != kOk ? step : kTermNotFound;
    }
    TBlock next;
    if (!ReadNeighbourLeaf(trm, block.header.next, true, next) || !NextLeafAbove(next, key)) return fail();
    kavro_32::inv::CopyKey(next, 1, term);
    trm->postIndex = -1;
    trm->postTotal = 0;
    return kTermNotFound;
  }
  if (positionPostings) {
    // A term whose list cannot be read is no term without postings. Past
    // the last term the answer names none to read.
    const int init = kavro_32::Kavroinitpost(space);
    if (init != kOk && rc != kPastLastTerm) return init;
  } else {
    trm->postIndex = -1;
    trm->postTotal = 0;
  }
  return rc;
}

}  // namespace
