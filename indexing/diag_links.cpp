// Inverted-file diagnostics: the dictionary blocks of every partition are
// read and tested, the first error found described in one message; then
// the list of every term is walked, every segment and posting of it, and
// each damaged list is named with the segment where it breaks, as are
// bytes past the logical end of a pre-allocated posting file that are not
// zero; and every term is read as a user's reads take it, through the
// engine, and what those reads meet as damage is named too. The two walks
// go leaf by leaf side by side and read through the engine's page cache,
// so that the bytes one of them reads from the files the other finds at
// hand. A sound list whose postings name records past the end of the
// master file they belong to (an index kept while its master file was
// emptied or made anew) is named with those records.

#include <algorithm>
#include <cstdint>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app_context.h"
#include "file_layer.h"
#include "inv_coding.h"
#include "inv_format.h"
#include "ListHelpers.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "job_hold.h"
#include "locks.h"
#include "master_file.h"
#include "postings.h"
#include "record_read.h"
#include "fields.h"
#include "TextHelpers.h"
#include "terms.h"
#include "result_codes.h"
#include "maint_runs.h"

namespace kavroa {

namespace {

using kavro_01::TBlock;
using kavro_01::TifpHeader;
using kavro_01::TifpItemPosting;
using kavro_01::TSpaceTrm;

// The finding of a dictionary block that cannot be read or does not fit
// its place (its number, item count, key start or keys, as the engine's
// reader takes them), naming the file and the block.
int BlockError(const char* file, int64_t block, std::string& message) {
  message = std::string("error in file ") + file + ", block " + std::to_string(block);
  return kInvertedFileError;
}

// Reads block b of a dictionary file and checks it as a look-up would: a
// leaf block, and a node block but the first (whose first word names the
// root), must carry its own number.
bool BlockReads(int fd, int64_t b, TBlock& block, bool leaf) {
  return kavro_32::ReadTermFile(fd, (b - 1) * kavro_01::kInvBlockSize, &block, sizeof block) &&
         backup::ntoh_kavro_struct(&block, backup::kStructBlock) &&
         kavro_01::BlockFits(block, static_cast<int32_t>(b), leaf || b > 1);
}

// A dictionary block's neighbours on its level, its item count and its
// first key.
struct Links {
  int32_t prev = kavro_01::kInvNoBlock;
  int32_t next = kavro_01::kInvNoBlock;
  int terms = 0;
  std::string first;
  void Set(const TBlock& block) {
    prev = block.header.prev;
    next = block.header.next;
    terms = block.header.terms;
    if (terms >= 1) first = kavro_32::StoredKey(block, 1);
  }
};
// A node block's neighbours and its items: their children (a node block, or
// minus a leaf block) and keys.
struct NodeLinks : Links {
  std::vector<int32_t> children;
  std::vector<std::string> keys;
};

// Whether item i (from 0) of a node agrees with the child it names, as a
// look-up descending through it takes it: the child begins with the
// item's key, the separator it was split off with; only a (leftmost)
// node's first item holds the low key, and its child is the first block of
// its level. (A child without items is named as such.)
bool AgreesWithChild(const NodeLinks& node, size_t i, const Links& child) {
  const std::string& key = node.keys[i];
  if (key.size() == 1 && static_cast<unsigned char>(key[0]) == kavro_01::kInvLowKey)
    return i == 0 && child.prev < 1;
  return child.terms < 1 || child.first == key;
}

// Whether the node items lead to every leaf of the chain, in order: from
// the root down, the children of each node follow each other on the level
// below, the first node of a level starts with the first block of the level
// below, and a node's last child is followed by the first child of the
// node's right neighbour (by none for the last node). A node that lost
// items (a torn write of its item count) leaves blocks of the level below
// out of the tree, and look-ups and inserts would send their keys
// elsewhere. Each item must also agree with its child (AgreesWithChild): a
// damaged key sends look-ups of the terms near it to a block that does not
// hold them. kOk, or the node whose items break this.
int CheckTree(int32_t root, const std::vector<NodeLinks>& nodes, const std::vector<Links>& leaves,
              std::string& message) {
  auto node = [&nodes](int64_t n) { return n >= 1 && n < static_cast<int64_t>(nodes.size()); };
  auto leaf = [&leaves](int64_t n) { return n >= 1 && n < static_cast<int64_t>(leaves.size()); };
  if (!node(root)) return BlockError("N01", 1, message);
  // The block number of a child.
  auto number = [](int32_t child) { return child < 0 ? -static_cast<int64_t>(child) : int64_t{child}; };
  auto linksOf = [&](int32_t child) -> const Links& {
    return child < 0 ? leaves[static_cast<size_t>(number(child))] : nodes[static_cast<size_t>(child)];
  };
  std::vector<bool> seen(nodes.size(), false);
  std::vector<int32_t> todo{root};
  seen[static_cast<size_t>(root)] = true;
  while (!todo.empty()) {
    const int32_t n = todo.back();
    todo.pop_back();
    const NodeLinks& at = nodes[static_cast<size_t>(n)];
    const std::vector<int32_t>& kids = at.children;
    bool sound = !kids.empty();
    for (size_t i = 0; sound && i < kids.size(); ++i) {
      const int32_t c = kids[i];
      sound = (c < 0) == (kids[0] < 0) && (c < 0 ? leaf(number(c)) : node(c) && !seen[static_cast<size_t>(c)]);
      if (sound && i > 0) sound = linksOf(kids[i - 1]).next == number(c);
      if (sound) sound = AgreesWithChild(at, i, linksOf(c));
    }
    if (sound && at.prev < 1) sound = linksOf(kids.front()).prev < 1;
    if (sound) {
      const int64_t after = linksOf(kids.back()).next;
      if (at.next < 1) {
        sound = after < 1;
      } else {
        sound = node(at.next) && !nodes[static_cast<size_t>(at.next)].children.empty() &&
                after == number(nodes[static_cast<size_t>(at.next)].children.front());
      }
    }
    if (!sound) return BlockError("N01", n, message);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      if (*it < 0) continue;
      seen[static_cast<size_t>(*it)] = true;
      todo.push_back(*it);
    }
  }
  return kOk;
}

// One partition's files (or the whole inverted file's) as the structure
// pass found them, for the posting pass.
struct Partition {
  explicit Partition(TSpaceTrm* t) : trm(t) {}
  TSpaceTrm* trm;
  bool empty = false;            // no dictionary
  bool prealloc = false;         // the posting file is pre-allocated
  int64_t dataEnd = 0;           // where its posting data ends
  std::vector<int64_t> leaves;   // the leaf blocks in chain order
};

// The dictionary files of one partition: every node block and every leaf
// block, each as a look-up reads it, the chain of leaves, and the nodes'
// items against it. kOk, or kInvertedFileError with the message set.
int CheckStructure(TKavroSpace* space, Partition& part, std::string& message) {
  TSpaceTrm& trm = *part.trm;
  const int64_t n01Size = backup::FileSize(trm.n01File);
  if (n01Size <= 0) {
    part.empty = true;
    return kOk;
  }
  kavro_01::Tifp_MaxFileSize cnt = {};
  if (!backup::ReadAt(trm.ifpFile, 0, &cnt, sizeof cnt)) {
    message = "error in IFP cntrec";
    return kInvertedFileError;
  }
  backup::ntoh_kavro_struct(&cnt, backup::kStructIfpHeader);
  const bool prealloc = cnt.marker == kavro_01::kIfpPreallocMarker;
  const int64_t ifpSize = backup::FileSize(trm.ifpFile);
  const int64_t end = prealloc ? kavro_01::JoinOffset(cnt.endHigh, cnt.endLow) : ifpSize;
  const int64_t n01Blocks = n01Size / kavro_01::kInvBlockSize;
  // A logical end outside the file is as wrong as a last block past it.
  if (prealloc && (n01Blocks < cnt.lastN01 || end < kavro_01::kIfpControlSize || end > ifpSize)) {
    message = "error in IFP cntrec";
    return kInvertedFileError;
  }
  part.prealloc = prealloc;
  part.dataEnd = end;
  TBlock block;
  const int64_t n01Limit = prealloc ? cnt.lastN01 : n01Blocks;
  std::vector<NodeLinks> nodes(static_cast<size_t>(std::max<int64_t>(n01Limit, 0)) + 1);
  int32_t root = 0;
  for (int64_t b = 1; b <= n01Limit; ++b) {
    if (app::CheckStopProcess(space->app)) return kStoppedByUser;
    if (!BlockReads(trm.n01File, b, block, false) || !kavro_01::KeysRise(block)) return BlockError("N01", b, message);
    if (b == 1) root = block.header.number;
    NodeLinks& links = nodes[static_cast<size_t>(b)];
    links.Set(block);
    for (int i = 1; i <= block.header.terms; ++i) {
      links.children.push_back(block.ItemAt(i).low);
      links.keys.push_back(kavro_32::StoredKey(block, i));
    }
  }

  const int64_t l01Size = backup::FileSize(trm.l01File);
  if (l01Size <= 0) {
    part.empty = true;
    return kOk;
  }
  const int64_t l01Blocks = l01Size / kavro_01::kInvBlockSize;
  // A negative last leaf is no count a writer makes (nor a size to read).
  if (prealloc && (cnt.lastL01 < 0 || l01Blocks < cnt.lastL01)) {
    message = "error in file L01";
    return kInvertedFileError;
  }
  const int64_t l01Limit = prealloc ? cnt.lastL01 : l01Blocks;
  // Every leaf in use must be plausible, and the chain from the first leaf
  // must stay inside the file without coming back on itself.
  int64_t first = 0;
  std::vector<Links> leaves(static_cast<size_t>(l01Limit) + 1);
  for (int64_t b = 1; b <= l01Limit; ++b) {
    if (app::CheckStopProcess(space->app)) return kStoppedByUser;
    if (!BlockReads(trm.l01File, b, block, true) || !kavro_01::KeysRise(block)) return BlockError("L01", b, message);
    leaves[static_cast<size_t>(b)].Set(block);
    if (block.header.prev <= 0 && first == 0) first = b;
  }
  std::set<int64_t> seen;
  int64_t before = 0;  // the leaf before b in the chain
  for (int64_t b = first; b > 0; b = leaves[static_cast<size_t>(b)].next) {
    if (b > l01Limit || !seen.insert(b).second) {
      message = "error in file L01";
      return kInvertedFileError;
    }
    // A walk backwards steps from leaf to leaf by the prev links: each must
    // name the leaf before it in the chain.
    if (before > 0 && leaves[static_cast<size_t>(b)].prev != before) return BlockError("L01", b, message);
    part.leaves.push_back(b);
    before = b;
  }
  const int rc = CheckTree(root, nodes, leaves, message);
  if (rc != kOk) return rc;
  // Terms never leave the dictionary, so no leaf of the chain is without
  // one; a look-up or a walk that comes to such a leaf fails.
  for (int64_t b : part.leaves)
    if (leaves[static_cast<size_t>(b)].terms == 0) return BlockError("L01", b, message);
  return kOk;
}

// Damaged lists are named up to this many; the others are counted.
constexpr size_t kNamedLists = 100;

// The records a list names past the end of their master file are named up
// to this many in its line; the others are counted.
constexpr size_t kNamedPastRecords = 5;

// Where the master files whose records the postings of an inverted file
// name end (their next MFNs, read once per check). A posting names a record
// by its first number, held to the space's own master file, except a text
// posting of a full-text companion: its fifth number, which counts the
// words of its sentence, is never 0 (that of every other posting is), and
// its third names the catalogue record whose text it holds, held to the
// catalogue's master file. (Its first names the page record, or for the
// words of a catalogue record's own field that catalogue record, and its
// second the document's first page record or again the catalogue record:
// neither belongs to one master file alone.) A master file whose end is not
// known holds its postings to none (kNone lies past every number).
struct RecordEnds {
  enum Kind { kOwn, kCatalogue };
  static constexpr uint64_t kNone = uint64_t{1} << 32;
  uint64_t end[2] = {kNone, kNone};
  // The catalogue's name, for the remedy of text postings past its end.
  std::string catalogue;

  static Kind KindOf(const TifpItemPosting& p) { return p.word5 == 0 ? kOwn : kCatalogue; }
  static uint32_t Record(const TifpItemPosting& p) { return p.word5 == 0 ? p.mfn : p.occ; }

  // What mends a companion's text postings of records the catalogue no
  // longer holds (it was emptied, or restored, without its companion): its
  // rebuild, run on an emptied companion, extracts again the documents that
  // the catalogue's records hold.
  std::string Remedy() const {
    return " (text of records that " + catalogue + " no longer holds: empty " + catalogue +
           "--text and rebuild the dictionary of " + catalogue + ")";
  }
};

// The catalogue record that the text postings of each page record name
// (their third number), by page record: a page holds the text of the
// document of the record whose GUID it keeps in field 999. A record that
// the catalogue holds under that MFN now with another GUID (written after
// the catalogue was emptied or restored without its companion), or a page
// record that no longer reads, is found by a search through text that is
// not of its document. Noted posting by posting (one word per page record:
// the owner, or kMany for postings that name two records), held to the
// records once the lists are walked.
class PageOwners {
 public:
  static constexpr uint32_t kMany = UINT32_MAX;

  // The companion's next MFN: no page record lies at or past it.
  void Limit(uint64_t next) { limit_ = std::min<uint64_t>(next, kMaxPages); }
  // A text posting of a page: its sixth number, the page, is not 0 (the
  // words of a catalogue record's own field are of page 0).
  void Note(const TifpItemPosting& p) {
    if (p.word5 == 0 || p.word6 == 0 || p.mfn >= limit_ || p.occ == 0) return;
    if (p.mfn >= owner_.size())
      owner_.resize(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(p.mfn + 1, 2 * owner_.size()), limit_)));
    uint32_t& o = owner_[p.mfn];
    o = o == 0 || o == p.occ ? p.occ : kMany;
  }
  // The finding: the page records whose text postings name a record of the
  // catalogue (below its end: those past it are named with their lists)
  // that does not hold their document; empty when there is none.
  std::string Text(TKavroSpace* companion, TKavroSpace* catalogue, const RecordEnds& ends);

 private:
  // Page records past this many are not held to their records (64 million
  // pages take 256 MiB here).
  static constexpr uint64_t kMaxPages = uint64_t{1} << 26;
  uint64_t limit_ = 0;
  std::vector<uint32_t> owner_;
};

// The postings of one list that name records past the end of their master
// file: how many, and those records, of each kind of posting.
class PastRecords {
 public:
  void Clear() {
    for (Found& k : found_) {
      k.postings = 0;
      k.records.clear();
    }
  }
  void Add(RecordEnds::Kind kind, uint32_t record) {
    Found& k = found_[kind];
    ++k.postings;
    if (k.records.empty() || k.records.back() != record) k.records.push_back(record);
  }
  bool Any() const { return found_[0].postings + found_[1].postings > 0; }
  // ", N postings at or past the master file's next MFN M: MFN a, b, c and
  // K more", and the same of the catalogue's with its remedy.
  std::string Text(const RecordEnds& ends) {
    std::string text;
    for (const RecordEnds::Kind kind : {RecordEnds::kOwn, RecordEnds::kCatalogue}) {
      Found& k = found_[kind];
      if (k.postings == 0) continue;
      std::sort(k.records.begin(), k.records.end());
      k.records.erase(std::unique(k.records.begin(), k.records.end()), k.records.end());
      text += (text.empty() ? ", " : "; ") + std::to_string(k.postings) +
              (k.postings == 1 ? " posting" : " postings") + " at or past the " +
              (kind == RecordEnds::kOwn ? "master file's" : "catalogue's") + " next MFN " +
              std::to_string(ends.end[kind]) + ": MFN " + FirstMfns(k.records, kNamedPastRecords);
      if (kind == RecordEnds::kCatalogue) text += ends.Remedy();
    }
    return text;
  }

 private:
  struct Found {
    uint64_t postings = 0;
    std::vector<uint32_t> records;  // as met, each run of one record once
  };
  Found found_[2];  // by RecordEnds::Kind
};

// The findings of the posting passes, one a line: those of the walk of
// the lists (in the order of the partitions and their leaves) before those
// of the engine's reads, although the two walks go side by side.
class Findings {
 public:
  enum Pass { kLists, kReads };
  // A damaged list, named by its term (its key as the leaf stores it) and
  // the segment where it breaks: once, by the walk that finds it first (the
  // walk of the lists takes each leaf before the engine's reads do).
  void AddList(Pass pass, const std::string& key, int64_t at) {
    if (lists_.insert(key).second) Add(pass, Term(key) + ", segment " + std::to_string(at));
  }
  // A list the walk of the lists found sound that names records past the
  // end of their master file (`past`, PastRecords::Text): damage that the
  // engine's reads meet in it is named as well.
  void AddPast(const std::string& key, const std::string& past) {
    ++past_;
    pastNamed_ += Add(kLists, Term(key) + past) ? 1 : 0;
  }
  // A line; whether it is among those named.
  bool Add(Pass pass, const std::string& line) {
    ++count_[pass];
    if (lines_[pass].size() >= kNamedLists) return false;
    lines_[pass].push_back(line);
    return true;
  }
  bool Any() const { return count_[kLists] + count_[kReads] > 0; }
  // The first kNamedLists lines, and how many were not named: damaged lists
  // and lists past the end of their master file apart. (The lines of the
  // walk of the lists are named first, those past the end among them.)
  std::string Text() const {
    std::string text;
    size_t named = 0;
    for (const auto& lines : lines_)
      for (size_t i = 0; i < lines.size() && named < kNamedLists; ++i, ++named)
        text += (text.empty() ? "" : "\n") + lines[i];
    const size_t morePast = past_ - pastNamed_;
    const size_t more = count_[kLists] + count_[kReads] - named - morePast;
    if (more > 0) text += "\nerror in file IFP: " + std::to_string(more) + " more damaged lists";
    if (morePast > 0)
      text += "\nerror in file IFP: " + std::to_string(morePast) + " more lists with postings past the next MFN";
    return text;
  }

 private:
  static std::string Term(const std::string& key) { return "error in file IFP Key=" + key; }

  std::vector<std::string> lines_[2];  // the first kNamedLists of each walk
  size_t count_[2] = {0, 0};
  size_t past_ = 0, pastNamed_ = 0;  // lines of lists past the end of their master file
  std::set<std::string> lists_;      // the terms of the damaged lists found
};

// Walks the lists of one posting file as the writers make them: each
// segment's header (SegmentHeaderSound; after the first, one that counts
// its own postings) and slots inside the data, the postings in posting
// order, none of them blank, as many as the first header counts, along a
// chain that ends without coming back on itself; and for a long list an
// index whose items, in posting order, name segments that the chain passes
// in their order, every segment with postings named, and each named
// segment's postings from its item's posting up to the next item's (the
// first segment's may lie below its item). The postings of a sound list
// that name records past the end of their master file (`ends`) are noted
// (Past).
class ListCheck {
 public:
  ListCheck(int fd, bool plus, int64_t end, const RecordEnds& ends, PageOwners& owners)
      : fd_(fd), plus_(plus), end_(end), ends_(ends), owners_(owners) {}

  // The postings of the list the last DamagedAt found sound that name
  // records past the end of their master file.
  PastRecords& Past() { return past_; }

  // Where the list whose first header lies at `first` (whatever offset a
  // leaf item names, negative ones too) is damaged: the segment whose
  // header, slots or link break it (the first header for a count or an
  // index that does not fit the chain); none when it is sound. A sound
  // list's postings rise by their first number, so that its last one holds
  // all of them to the space's own master file at once (the one comparison
  // of the list); only a list that passes the end is walked again for the
  // records. A companion's text postings, whose third numbers do not rise,
  // are held to the catalogue's end one by one.
  std::optional<int64_t> DamagedAt(int64_t first) {
    collect_ = false;
    std::optional<int64_t> at = Walk(first);
    if (!at && highest_ >= ends_.end[RecordEnds::kOwn]) {
      collect_ = true;
      at = Walk(first);
    }
    return at;
  }

 private:
  // DamagedAt's walk of the list; with collect_, it notes every posting
  // past the end of its master file.
  std::optional<int64_t> Walk(int64_t first) {
    past_.Clear();
    TifpHeader head;
    if (!Read(first, true, head)) return first;
    const bool indexed = head.nextHigh == kavro_01::kIfpSpecialMarker;
    items_.clear();
    int64_t at = first;
    if (indexed) {
      if (!Index(head)) return first;
      at = items_[0].offset;
    }
    // Brent's cycle detection, as the engine's walk does it.
    int64_t mark = first;
    int64_t power = 1, steps = 0;
    TifpItemPosting last{};
    int64_t postings = 0;
    size_t met = 0;        // items whose segments the chain has passed
    int64_t from = first;  // the segment whose link led here
    for (bool start = !indexed;; start = false) {
      TifpHeader h = head;  // an ordinary list starts with the first header
      if (!start) {
        // A link that names no place in the data, or one already passed,
        // is the damage of the segment that holds it.
        if (!Inside(at, kavro_01::kIfpHeaderSize) || at == mark) return from;
        if (++steps >= power) {
          mark = at;
          power *= 2;
          steps = 0;
        }
        if (!Read(at, false, h) || h.total != h.segCount) return at;
      }
      const bool named = indexed && met < items_.size() && items_[met].offset == at;
      if (indexed && !named && h.segCount > 0) return first;  // postings no item leads to
      const TifpItemPosting* floor = named && met > 0 ? &items_[met].first : nullptr;
      const TifpItemPosting* ceiling = named && met + 1 < items_.size() ? &items_[met + 1].first : nullptr;
      if (!Postings(h, last, floor, ceiling)) return at;
      met += named ? 1 : 0;
      postings += h.segCount;
      if (h.nextHigh == kavro_01::kIfpLastSegment) break;
      from = at;
      at = kavro_01::JoinOffset(h.nextHigh, h.nextLow);
    }
    if (postings != head.total || met != items_.size()) return first;
    highest_ = last.mfn;
    return std::nullopt;
  }

  // An item of a long list's index.
  struct Item {
    TifpItemPosting first;
    int64_t offset;
  };

  // Bytes read at once: a header and the slots that follow it, for the
  // short segments most lists are (a longer one takes a second read).
  static constexpr int64_t kChunk = 512;

  bool Inside(int64_t at, int64_t bytes) const {
    return at >= kavro_01::kIfpControlSize && kavro_01::PlausibleOffset(at) && bytes <= end_ - at;
  }

  // Reads the header at `at` and the slots in use after it (postings, or
  // the items of a long list's index) into bytes_, all inside the data.
  bool Read(int64_t at, bool head, TifpHeader& h) {
    if (!Inside(at, kavro_01::kIfpHeaderSize)) return false;
    size_t got = static_cast<size_t>(std::min(kChunk, end_ - at));
    bytes_.resize(std::max(bytes_.size(), got));
    if (!ReadBytes(at, bytes_.data(), got) || !kavro_32::inv::SegHeaderFromDisk(bytes_.data(), h) ||
        !kavro_01::SegmentHeaderSound(h, head))
      return false;
    const bool index = head && h.nextHigh == kavro_01::kIfpSpecialMarker;
    const int64_t slot = index ? kavro_01::SpecialItemSize(plus_) : kavro_01::PostingSlotSize(plus_);
    if (!Inside(at, kavro_01::kIfpHeaderSize + static_cast<int64_t>(h.segCapacity) * slot)) return false;
    const size_t want = static_cast<size_t>(kavro_01::kIfpHeaderSize + static_cast<int64_t>(h.segCount) * slot);
    if (want <= got) return true;
    bytes_.resize(want);
    return ReadBytes(at + static_cast<int64_t>(got), bytes_.data() + got, want - got);
  }

  // Reads n bytes at `at`, inside the data, through the page cache: the
  // pages the walk of the lists reads, the engine's reads of the same terms
  // find at hand, and lists that lie side by side share them.
  bool ReadBytes(int64_t at, unsigned char* out, size_t n) const { return kavro_32::ReadTermFile(fd_, at, out, n); }

  // The index of a long list, as Read left it in bytes_, into items_.
  bool Index(const TifpHeader& head) {
    const size_t size = static_cast<size_t>(kavro_01::SpecialItemSize(plus_));
    if (head.segCount < 1) return false;
    for (int k = 0; k < head.segCount; ++k) {
      kavro_01::TifpSpecial item;
      kavro_32::inv::SpecialFromDisk(bytes_.data() + kavro_01::kIfpHeaderSize + static_cast<size_t>(k) * size, plus_,
                                     item);
      if (item.segHigh < 0) return false;
      if (!items_.empty() && backup::ComparePostings(items_.back().first, item.first) > 0) return false;
      items_.push_back({item.first, kavro_01::JoinOffset(item.segHigh, item.segLow)});
    }
    return true;
  }

  // The postings of the segment that Read left in bytes_, none below
  // `last` (the list's posting before them, zeros before its first; it
  // becomes the segment's last one), nor below `floor` or from `ceiling` on
  // when they are given. Those that name a record past the end of its
  // master file are noted: a companion's text postings always, the others
  // with collect_.
  bool Postings(const TifpHeader& h, TifpItemPosting& last, const TifpItemPosting* floor,
                const TifpItemPosting* ceiling) {
    const size_t w = static_cast<size_t>(kavro_01::PostingSlotSize(plus_));
    const uint64_t ownEnd = ends_.end[RecordEnds::kOwn], catalogueEnd = ends_.end[RecordEnds::kCatalogue];
    const bool plus = plus_, collect = collect_;
    for (int i = 0; i < h.segCount; ++i) {
      TifpItemPosting p;
      if (!kavro_32::inv::PostingFromDisk(bytes_.data() + kavro_01::kIfpHeaderSize + static_cast<size_t>(i) * w,
                                          plus_, p) ||
          kavro_32::inv::PostingBlank(p) || backup::ComparePostings(last, p) > 0)
        return false;
      if ((floor != nullptr && backup::ComparePostings(p, *floor) < 0) ||
          (ceiling != nullptr && backup::ComparePostings(p, *ceiling) >= 0))
        return false;
      if ((plus || collect) && (p.word5 == 0 ? collect && p.mfn >= ownEnd : p.occ >= catalogueEnd))
        past_.Add(RecordEnds::KindOf(p), RecordEnds::Record(p));
      if (plus) owners_.Note(p);
      last = p;
    }
    return true;
  }

  int fd_;
  bool plus_;
  int64_t end_;
  const RecordEnds& ends_;
  PageOwners& owners_;
  bool collect_ = false;
  uint32_t highest_ = 0;  // the last posting's first number, of the last sound list walked
  PastRecords past_;
  std::vector<unsigned char> bytes_;
  std::vector<Item> items_;
};

// The first byte that is not zero in [from, to); -1 when there is none.
int64_t NonZeroFrom(int fd, int64_t from, int64_t to) {
  std::vector<unsigned char> chunk(1 << 16);
  for (int64_t at = from; at < to;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(to - at, static_cast<int64_t>(chunk.size())));
    if (!backup::ReadAt(fd, at, chunk.data(), n)) return at;
    const auto hit = std::find_if(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n),
                                  [](unsigned char c) { return c != 0; });
    if (hit != chunk.begin() + static_cast<std::ptrdiff_t>(n)) return at + (hit - chunk.begin());
    at += static_cast<int64_t>(n);
  }
  return -1;
}

// The term the engine's cursor stands on, as its leaf stores it, and the
// offset its leaf item gives for its list; false when it stands on none.
bool CursorTerm(TKavroSpace* space, std::string& key, int64_t& first) {
  const TSpaceTrm* trm = kavro_32::CurrentTermContext(space);
  if (trm == nullptr || trm->path.GetCount() == 0) return false;
  const int i = trm->path.Get(trm->path.GetCount() - 1);
  if (i < 1 || i > trm->l01Block.header.terms) return false;
  const auto item = trm->l01Block.ItemAt(i);
  key = kavro_32::StoredKey(trm->l01Block, i);
  first = kavro_01::JoinOffset(item.high, item.low);
  return true;
}

// A walk of the terms that broke off: the leaf its cursor stood in.
std::string WalkBreak(TKavroSpace* space) {
  const TSpaceTrm* trm = kavro_32::CurrentTermContext(space);
  const int32_t leaf = trm != nullptr ? trm->l01Block.header.number : 0;
  return leaf >= 1 ? "error in file L01, block " + std::to_string(leaf) : "error in file L01";
}

// Postings a step of the posting walk takes at once, as a search reads them.
constexpr int kWalkPostings = 1024;

// The reads a user has, through the engine, over every term: the walk from
// the first term across the partitions, whose every step positions on its
// term's list, and the walk of each term's postings to the end, which must
// give as many as the list counts. The list pass's rules are stricter than
// these reads' and name what they meet; damage they meet that it did not
// name is named here all the same (the term, with the segment where its
// read stood), and a walk that breaks off names the leaf it stood in. The
// walk goes on a leaf at a time, behind the walk of the lists.
class ReadCheck {
 public:
  ReadCheck(TKavroSpace* space, Findings& findings) : space_(space), findings_(findings), postings_(kWalkPostings) {}

  // Reads on while the walk stands in leaf `leaf` of term context `trm`,
  // or has lost its place (a failed step); to the end when `trm` is null.
  // kOk, or what ends the reads other than damage (-999, -300, -100).
  int Through(const TSpaceTrm* trm, int64_t leaf) {
    if (ended_) return kOk;
    if (!begun_) {
      rc_ = kavro_32::KavrofindForWalk(space_, term_);
      begun_ = true;
    }
    while (rc_ != kPastLastTerm) {
      if (trm != nullptr && Elsewhere(trm, leaf)) return kOk;
      const int rc = Term();
      if (rc != kOk || ended_) return rc;
      rc_ = kavro_32::Kavronxtterm(space_, term_);
    }
    ended_ = true;
    return kOk;
  }

 private:
  // Whether the walk stands on a term of another leaf than the given one.
  bool Elsewhere(const TSpaceTrm* trm, int64_t leaf) {
    const TSpaceTrm* now = kavro_32::CurrentTermContext(space_);
    if (now == nullptr || now->path.GetCount() == 0) return false;
    return now != trm || now->l01Block.header.number != leaf;
  }

  // The step that answered rc_, and the postings of the term it stands on.
  int Term() {
    if (app::CheckStopProcess(space_->app)) return kStoppedByUser;
    if (rc_ == kNoMemory || rc_ == kDbLocked) return rc_;
    if (!started_ && rc_ == kTermNotFound && term_[0] == '\0') {  // no term at all
      ended_ = true;
      return kOk;
    }
    // A step stands on the next term, or fails (-401) on that term's list;
    // a step that fails where the walk cannot go on, or on a term that does
    // not follow the one before, leaves the rest of the dictionary unread.
    const bool on = CursorTerm(space_, key_, first_);
    const bool listFailed = rc_ == kInvertedFileError && on &&
                            (!started_ || backup::keycmpUtf8(key_.data(), before_.data(), static_cast<int>(key_.size()),
                                                             static_cast<int>(before_.size())) > 0);
    if (!listFailed && (!on || (rc_ != kOk && rc_ != kTermNotFound))) {
      findings_.Add(Findings::kReads, WalkBreak(space_));
      ended_ = true;
      return kOk;
    }
    started_ = true;
    before_ = key_;
    if (listFailed) {
      findings_.AddList(Findings::kReads, key_, first_);
      return kOk;
    }
    const int count = kavro_32::Kavronposts(space_);
    kavro_32::DictionaryFaultWatch watch(space_);
    int64_t walked = 0;
    for (int got; (got = kavro_32::Kavronxtposts(space_, postings_.data(), kWalkPostings)) > 0;) walked += got;
    const int fault = watch.Fault();
    if (fault == kNoMemory || fault == kDbLocked) return fault;
    if (fault != kOk)
      findings_.AddList(Findings::kReads, key_, kavro_32::CurrentTermContext(space_)->segOffset);
    else if (walked != count)
      findings_.AddList(Findings::kReads, key_, first_);
    return kOk;
  }

  TKavroSpace* space_;
  Findings& findings_;
  std::vector<TifpItemPosting> postings_;
  char term_[kavro_01::kInvTermBufSize] = {};
  int rc_ = kOk;         // of the step not yet taken up
  bool begun_ = false;   // the walk has looked its first term up
  bool started_ = false; // a term has been taken up
  bool ended_ = false;
  std::string key_, before_;
  int64_t first_ = 0;
};

// The posting pass over one partition: what lies past the logical end of
// a pre-allocated posting file (zeros only: the next segment written goes
// there, and the writers refuse to cover anything else), then the list of
// every term, in the order of the leaf chain, each leaf's lists walked
// first and then read by the engine (`reads`). A sound list with postings
// of records past the end of their master file (`ends`) is named with them.
int CheckLists(TKavroSpace* space, const Partition& part, const RecordEnds& ends, PageOwners& owners,
               Findings& findings, ReadCheck& reads, std::string& message) {
  const TSpaceTrm& trm = *part.trm;
  if (part.prealloc) {
    const int64_t at = NonZeroFrom(trm.ifpFile, part.dataEnd, backup::FileSize(trm.ifpFile));
    if (at >= 0)
      findings.Add(Findings::kLists, "error in file IFP, bytes past the logical end " + std::to_string(part.dataEnd) +
                                         " are not zero: at " + std::to_string(at));
  }
  ListCheck lists(trm.ifpFile, space->isPlus, part.dataEnd, ends, owners);
  TBlock block;
  for (int64_t b : part.leaves) {
    if (!BlockReads(trm.l01File, b, block, true)) return BlockError("L01", b, message);
    for (int i = 1; i <= block.header.terms; ++i) {
      if (app::CheckStopProcess(space->app)) return kStoppedByUser;
      const auto item = block.ItemAt(i);
      if (const auto at = lists.DamagedAt(kavro_01::JoinOffset(item.high, item.low)))
        findings.AddList(Findings::kLists, kavro_32::StoredKey(block, i), *at);
      else if (lists.Past().Any())
        findings.AddPast(kavro_32::StoredKey(block, i), lists.Past().Text(ends));
    }
    const int rc = reads.Through(&trm, b);
    if (rc != kOk) return rc;
  }
  return kOk;
}

// The next MFN of a space's master file; none when it does not read.
uint64_t NextMfn(TKavroSpace* space) {
  const int next = kavro_32::Kavromaxmfn(space);
  return next >= 1 ? static_cast<uint64_t>(next) : RecordEnds::kNone;
}

// The GUID of the record in shelf 0 after a read with result rc, upper-cased;
// empty when the record did not read (a logically deleted or locked record
// keeps its GUID).
std::string ReadGuid(TKavroSpace* space, int rc) {
  if (rc != kOk && rc != kRecordDeleted && rc != kRecordLocked) return std::string();
  const char* guid = kavro_32::KavroGetGuid(space, 0);
  std::string text = guid != nullptr ? guid : "";
  utils::StringUtils::ToUpper(text);
  return text;
}

std::string PageOwners::Text(TKavroSpace* companion, TKavroSpace* catalogue, const RecordEnds& ends) {
  constexpr int kGuidTag = 999;
  std::map<uint32_t, std::string> guids;  // of the catalogue records met
  std::vector<uint32_t> pages;
  for (size_t page = 1; page < owner_.size(); ++page) {
    const uint32_t owner = owner_[page];
    if (owner == 0 || (owner != kMany && owner >= ends.end[RecordEnds::kCatalogue])) continue;
    if (owner != kMany) {
      std::string guid;
      if (kavro_32::KavroRecord(companion, 0, static_cast<int>(page)) == kOk) {
        guid = kavro_32::FirstFieldValue(companion, 0, kGuidTag);
        utils::StringUtils::ToUpper(guid);
      }
      auto known = guids.find(owner);
      if (known == guids.end())
        known = guids.emplace(owner, ReadGuid(catalogue, kavro_32::KavroRecord(catalogue, 0, static_cast<int>(owner))))
                    .first;
      if (!guid.empty() && guid == known->second) continue;
    }
    pages.push_back(static_cast<uint32_t>(page));
  }
  if (pages.empty()) return std::string();
  const bool one = pages.size() == 1;
  return "error in file IFP: the text postings of " + std::to_string(pages.size()) +
         (one ? " page record name a catalogue record that does not hold its document"
              : " page records name catalogue records that do not hold their documents") +
         " (another GUID, or the page record does not read): page MFN " + FirstMfns(pages, kNamedPastRecords) +
         ends.Remedy();
}

// The checks of every partition, then the findings; under the database's
// lock word, which no writer passes: a posting names a record the master
// file counted before the posting was written, so the ends read now hold
// every posting there is.
int CheckLocked(TKavroSpace* space, TKavroSpace* catalogue, std::string& message) {
  // The check reads the files as they stand, not pages this process kept
  // from before: it looks for what changed them behind the engine's back.
  kavro_32::ForgetTermFilePages(space);
  RecordEnds ends;
  ends.end[RecordEnds::kOwn] = NextMfn(space);
  if (catalogue != nullptr) {
    ends.end[RecordEnds::kCatalogue] = NextMfn(catalogue);
    ends.catalogue = utils::PathUtil::GetFileName(catalogue->mstPath != nullptr ? catalogue->mstPath : "");
  }
  int rc = kOk;
  std::vector<Partition> parts;
  if (space->partitioned) {
    for (TSpaceTrm* t : space->trmPart)
      if (t != nullptr) parts.emplace_back(t);
  } else if (space->trm != nullptr) {
    parts.emplace_back(space->trm);
  }
  for (Partition& part : parts) {
    rc = CheckStructure(space, part, message);
    if (rc != kOk) break;
  }
  Findings findings;
  ReadCheck reads(space, findings);
  // A companion's pages are held to the catalogue's records.
  PageOwners owners;
  if (catalogue != nullptr) owners.Limit(ends.end[RecordEnds::kOwn]);
  bool anyDictionary = false;
  for (const Partition& part : parts) {
    if (rc != kOk) break;
    if (part.empty) continue;
    anyDictionary = true;
    rc = CheckLists(space, part, ends, owners, findings, reads, message);
  }
  // What the walk of the terms did not reach beside the lists.
  if (rc == kOk && anyDictionary) rc = reads.Through(nullptr, 0);
  if (rc == kOk && catalogue != nullptr) {
    const std::string pages = owners.Text(space, catalogue, ends);
    if (!pages.empty()) findings.Add(Findings::kLists, pages);
  }
  if (rc == kDbLocked) message = kavro_32::kIndexBusyReason;
  if (rc == kOk && findings.Any()) {
    message = findings.Text();
    rc = kInvertedFileError;
  }
  return rc;
}

}  // namespace

int KavroLnk_Diagnostik(KavroaCtx* ctx, TKavroSpace* space, std::string& message, TKavroSpace* catalogue) {
  if (space == nullptr) return kInvertedFileError;
  const int wait = ctx != nullptr ? ctx->lockWait : kDefaultLockWait;
  // The check holds what it reads for the whole of its read, and gives it
  // back on every way out (a word left set refuses every later write). A
  // companion's lists are written by the catalogue's writers too (its
  // index-table lines that send words into the companion), so its check
  // holds the catalogue as well.
  kavro_32::JobHold hold(kavro_32::kJobCheck);
  if ((catalogue != nullptr ? hold.Take(catalogue, space, wait) : hold.Take(space, wait)) != kOk) {
    message = kInvDiagLockedMessage;
    return kInvDiagDbLocked;
  }
  try {
    return CheckLocked(space, catalogue, message);
  } catch (const std::bad_alloc&) {
    message = "out of memory";
    return kNoMemory;
  }
}

}  // namespace kavroa
