/*
 * Creates, fills and walks inverted files through the engine's calls, and separately checks their
 * bytes on disk. The first half turns what the engine returns into an Index that tests can compare
 * with an expected one. The second half loads the files whole and follows them from the control
 * record to the root, down the node levels to the leaves, and from each leaf item to its posting
 * list. Faults found on the way are added to a shared report, with the terms and postings read;
 * the byte ranges met are compared for overlaps at the end. Partitions are checked one after
 * another into the same report.
 */
#include "testutil/inv_db.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>

#include "ListHelpers.h"
#include "TextHelpers.h"
#include "postings.h"
#include "terms.h"
#include "term_insert.h"
#include "result_codes.h"

namespace invtest {

kavro_01::TifpItemPosting Posting(uint32_t mfn, uint32_t tag, uint32_t occ, uint32_t cnt, uint32_t w5, uint32_t w6,
                                  uint32_t w7, uint32_t w8) {
  return kavro_01::TifpItemPosting{mfn, tag, occ, cnt, w5, w6, w7, w8};
}

Words WordsOf(const kavro_01::TifpItemPosting& p) {
  return Words{p.mfn, p.tag, p.occ, p.cnt, p.word5, p.word6, p.word7, p.word8};
}

kavro_01::TifpItemPosting PostingOf(const Words& w) { return Posting(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]); }

// Puts an expected index into the order a dump is compared in: terms by the engine's key order,
// postings by their words from first to last. Duplicates stay.
void Normalize(Index& index) {
  std::sort(index.begin(), index.end(), [](const TermPostings& a, const TermPostings& b) {
    return backup::keycmpUtf8(a.term.data(), b.term.data(), static_cast<int>(a.term.size()),
                              static_cast<int>(b.term.size())) < 0;
  });
  for (TermPostings& t : index) std::sort(t.postings.begin(), t.postings.end());
}

// The files are made with no bytes at all, not even a control record.
void CreateEmptyInv(const std::string& base) {
  for (const char* ext : {kavro_01::kExtN01, kavro_01::kExtL01, kavro_01::kExtIfp})
    testdb::WriteFile(base + ext, "");
}

InvSpace OpenInv(const std::string& base, bool write, bool plus) {
  InvSpace s{testdb::MakeApp(), nullptr};
  s.space.reset(kavro_32::Kavroinit(s.app.get()));
  if (!s.space) throw std::runtime_error("Kavroinit failed");
  // The posting layout is set before the open, as neither open call takes it as an argument.
  s.space->isPlus = plus;
  const int rc = write ? kavro_32::Kavroinitterm_write(s.get(), base.c_str())
                       : kavro_32::Kavroinitterm(s.get(), base.c_str());
  if (rc != kOk) throw std::runtime_error("cannot open the inverted file " + base + ": " + std::to_string(rc));
  return s;
}

// Feeds the postings one by one through InsertTerm, in the order given, so unsorted input
// exercises insertion out of order. A term without postings leaves no trace. The space is returned
// still open for writing.
InvSpace MakeIndex(const std::string& base, const Index& index, bool plus) {
  CreateEmptyInv(base);
  InvSpace s = OpenInv(base, true, plus);
  for (const TermPostings& t : index)
    for (const Words& w : t.postings) {
      const int rc = kavro_32::InsertTerm(s.get(), t.term.c_str(), PostingOf(w));
      if (rc != kOk) throw std::runtime_error("InsertTerm failed for " + t.term + ": " + std::to_string(rc));
    }
  return s;
}

// Reads on from the space's current term, so a find or a term step must come first. Any code other
// than kOk ends the list, an error just like the normal end.
std::vector<Words> CurrentPostings(kavro_01::TKavroSpace* space) {
  std::vector<Words> out;
  while (kavro_32::Kavronxtpost_base(space, false) == kOk) {
    Words w{};
    // Field numbers start at 1 while the array starts at 0, so field 1 lands in w[0].
    for (short f = 1; f <= 8; ++f) w[f - 1] = static_cast<uint32_t>(kavro_32::Kavroposting_base(space, f, false));
    out.push_back(w);
  }
  return out;
}

Index DumpForward(kavro_01::TKavroSpace* space) {
  Index out;
  char term[kavro_01::kInvTermBufSize] = "";
  int rc = kavro_32::Kavrofind_base(space, term, false);
  // The first find need not hit a term exactly, so these two codes are accepted as a starting
  // position. Other failures give an empty index rather than an exception.
  if (rc != kOk && rc != kTermNotFound && rc != kBeforeFirstTerm) return out;
  if (term[0] == '\0') return out;
  do {
    out.push_back(TermPostings{term, CurrentPostings(space)});
    // Turns a term chain that loops into a test failure instead of a hang.
    if (out.size() > 10000000) throw std::runtime_error("endless walk");
    rc = kavro_32::Kavronxtterm_base(space, term, false);
  } while (rc == kOk);
  // Reaching the end is the one accepted way to stop; another code would mean the dump is
  // incomplete.
  if (rc != kPastLastTerm) throw std::runtime_error("forward walk ended with " + std::to_string(rc));
  return out;
}

// Starts at a term that must exist and steps back, so the result is in descending order with that
// term first.
Index DumpBackwardFrom(kavro_01::TKavroSpace* space, const std::string& last) {
  Index out;
  char term[kavro_01::kInvTermBufSize];
  std::snprintf(term, sizeof term, "%s", last.c_str());
  int rc = kavro_32::Kavrofind_base(space, term, false);
  if (rc != kOk) throw std::runtime_error("backward walk: no term " + last);
  do {
    out.push_back(TermPostings{term, CurrentPostings(space)});
    if (out.size() > 10000000) throw std::runtime_error("endless walk");
    rc = kavro_32::Kavroprevterm_base(space, term, false);
  } while (rc == kOk);
  if (rc != kBeforeFirstTerm) throw std::runtime_error("backward walk ended with " + std::to_string(rc));
  return out;
}

// A term that is not found and a term without postings both give an empty list.
std::vector<Words> PostingsOf(kavro_01::TKavroSpace* space, const std::string& term) {
  char buf[kavro_01::kInvTermBufSize];
  std::snprintf(buf, sizeof buf, "%s", term.c_str());
  if (kavro_32::Kavrofind_base(space, buf, false) != kOk) return {};
  return CurrentPostings(space);
}

}  // namespace invtest

// ---- strict structural check ------------------------------------------------
// Everything below reads the files as bytes; it shares nothing with the
// engine's reader except the key and posting orders of the foundation.

namespace invtest {

namespace {

constexpr size_t kBlock = 2048;
// The limit holds for the whole report, which the partitions share, so one badly damaged file can
// use up the room for later ones.
constexpr size_t kMaxProblems = 60;

uint32_t U32(const std::string& b, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
int32_t I32(const std::string& b, size_t at) { return static_cast<int32_t>(U32(b, at)); }
uint16_t U16(const std::string& b, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
// The low word passes through uint32_t so that its sign bit does not spread into the high half:
// Join(1, -1) is 8589934591. Two words of -1 give -1.
int64_t Join(int32_t high, int32_t low) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                              static_cast<uint32_t>(low));
}

// False means the file could not be opened; an empty file gives true and an empty string.
bool ReadAll(const std::string& path, std::string& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return true;
}

int KeyCmp(const std::string& a, const std::string& b) {
  return backup::keycmpUtf8(a.data(), b.data(), static_cast<int>(a.size()), static_cast<int>(b.size()));
}

// Compares the words as unsigned numbers, first difference deciding. Plain postings have zeros in
// the last four words, so those never decide.
int PostingCmp(const Words& a, const Words& b) {
  for (int k = 0; k < 8; ++k)
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
  return 0;
}

std::string Show(const Words& w) {
  return std::to_string(w[0]) + "/" + std::to_string(w[1]) + "/" + std::to_string(w[2]) + "/" + std::to_string(w[3]);
}

// The two words are kept raw because their meaning depends on the block: a child number in a node,
// the halves of a posting offset in a leaf.
struct RawItem {
  std::string key;
  int32_t low = 0, high = 0;
};
struct RawBlock {
  int32_t number = 0, prev = 0, next = 0;
  std::vector<RawItem> items;
};

// The check of one inverted file (main or one partition). Terms must lie
// above `lower` (when given) and not above `upper` (when given).
class FileCheck {
 public:
  FileCheck(const std::string& n01, const std::string& l01, const std::string& ifp, bool plus, std::string label,
            InvCheckReport& out)
      : plus_(plus), label_(std::move(label)), out_(out) {
    // The single & makes all three loads run, so every unreadable file is reported and not just
    // the first.
    okFiles_ = Load(n01, n01_) & Load(l01, l01_) & Load(ifp, ifp_);
  }

  // The bounds are kept as pointers and must outlive the call. Control has to run first, because
  // it sets the limits that later reads are checked against, and Overlaps last, because Tree
  // collects the ranges it compares.
  void Run(const std::string* lower, const std::string* upper) {
    if (!okFiles_) return;
    lower_ = lower;
    upper_ = upper;
    if (!Control()) return;
    // An empty node file or a root of 0 stands for an empty index, so there is no tree to follow.
    // Leaves counted as in use without a root are still reported.
    if (n01_.empty() || root_ == 0) {
      if (root_ == 0 && !l01_.empty() && lastL_ > 0) Problem("root word 0 but " + std::to_string(lastL_) + " leaves in use");
      return;
    }
    Tree();
    Overlaps();
  }

 private:
  bool Load(const std::string& path, std::string& bytes) {
    if (ReadAll(path, bytes)) return true;
    Problem("cannot read " + path);
    return false;
  }

  void Problem(const std::string& text) {
    if (out_.problems.size() < kMaxProblems) out_.problems.push_back(label_ + ": " + text);
  }

  // The control record, or the plain-mode equivalents, and the root word.
  bool Control() {
    // The marker in the fifth word decides the mode. With it, the files may be longer than their
    // content and the control record gives the real limits; without it, the file sizes do.
    prealloc_ = ifp_.size() >= 20 && I32(ifp_, 16) == kavro_01::kIfpPreallocMarker;
    if (prealloc_) {
      end_ = Join(I32(ifp_, 4), I32(ifp_, 0));
      lastN_ = I32(ifp_, 8);
      lastL_ = I32(ifp_, 12);
      // An end below 20 would lie inside the control record itself.
      if (end_ < 20 || end_ > static_cast<int64_t>(ifp_.size()))
        Problem("logical end " + std::to_string(end_) + " outside the posting file of " + std::to_string(ifp_.size()));
      if (lastN_ < 0 || static_cast<size_t>(lastN_) * kBlock > n01_.size())
        Problem("last node block " + std::to_string(lastN_) + " beyond the node file");
      if (lastL_ < 0 || static_cast<size_t>(lastL_) * kBlock > l01_.size())
        Problem("last leaf block " + std::to_string(lastL_) + " beyond the leaf file");
      // Once reported, the end is cut back to the file size, so that later checks against end_
      // also keep reads inside the string.
      if (end_ > static_cast<int64_t>(ifp_.size())) end_ = static_cast<int64_t>(ifp_.size());
    } else {
      end_ = static_cast<int64_t>(ifp_.size());
      // In plain mode each whole block counts as in use: 6144 bytes give 3 blocks.
      lastN_ = static_cast<int32_t>(n01_.size() / kBlock);
      lastL_ = static_cast<int32_t>(l01_.size() / kBlock);
      if (n01_.size() % kBlock || l01_.size() % kBlock) Problem("plain-mode dictionary file not whole blocks");
    }
    if (n01_.empty()) return true;
    if (n01_.size() < 4) {
      Problem("node file shorter than its root word");
      return false;
    }
    // The root number is the first word of node block 1. With no node block in use, 0 is the only
    // value that passes.
    root_ = I32(n01_, 0);
    if (root_ < 0 || root_ > lastN_) {
      Problem("root " + std::to_string(root_) + " outside node blocks 1.." + std::to_string(lastN_));
      return false;
    }
    if (root_ > 0 && l01_.size() < kBlock) {
      Problem("a root but no leaf block");
      return false;
    }
    return true;
  }

  // Reads and checks the shape of one block; false when it cannot be used.
  bool ReadBlock(const std::string& file, int32_t number, bool node, RawBlock& b) {
    const std::string what = std::string(node ? "node " : "leaf ") + std::to_string(number);
    const int32_t last = node ? lastN_ : lastL_;
    // The file size is tested as well as the last block in use, since a faulty control record is
    // reported but its block numbers are not corrected.
    if (number < 1 || number > last || static_cast<size_t>(number) * kBlock > file.size()) {
      Problem(what + ": outside the blocks in use (" + std::to_string(last) + ")");
      return false;
    }
    const size_t base = static_cast<size_t>(number - 1) * kBlock;
    b.number = I32(file, base);
    b.prev = I32(file, base + 4);
    b.next = I32(file, base + 8);
    const int terms = U16(file, base + 12);
    const int keyStart = U16(file, base + 14);
    // Node block 1 holds the root's number where other blocks hold their own.
    const int32_t expectNumber = node && number == 1 ? root_ : number;
    if (b.number != expectNumber) {
      Problem(what + ": number word " + std::to_string(b.number));
      return false;
    }
    // The item table must end at or before the first key: 10 items need 16 + 120 = 136 bytes, so
    // keyStart may not be below 136. This keeps the item reads below inside the block.
    if (terms < 1 || terms > kavro_01::kInvMaxBlockTerms || keyStart > static_cast<int>(kBlock) ||
        16 + 12 * terms > keyStart) {
      Problem(what + ": " + std::to_string(terms) + " items, keys from " + std::to_string(keyStart));
      return false;
    }
    int keyBytes = 0;
    b.items.clear();
    for (int i = 0; i < terms; ++i) {
      const size_t at = base + 16 + 12 * static_cast<size_t>(i);
      RawItem item;
      const int len = U16(file, at), off = U16(file, at + 2);
      item.low = I32(file, at + 4);
      item.high = I32(file, at + 8);
      // A key must lie wholly between keyStart and the block's end; one outside makes the block
      // unusable, as its bytes may belong to something else.
      if (len < 1 || len > kavro_01::kInvMaxKeyLen || off < keyStart || off + len > static_cast<int>(kBlock)) {
        Problem(what + ": item " + std::to_string(i + 1) + " key of " + std::to_string(len) + " bytes at " +
                std::to_string(off));
        return false;
      }
      keyBytes += len;
      item.key.assign(file, base + off, len);
      // Wrong key order is reported, but the block can still be read, so the check goes on.
      if (!b.items.empty() && KeyCmp(b.items.back().key, item.key) >= 0)
        Problem(what + ": key \"" + item.key + "\" not above \"" + b.items.back().key + "\"");
      b.items.push_back(item);
    }
    // The key lengths must add up to the key area exactly. A smaller sum means bytes that no item
    // uses, a larger one means keys that share bytes.
    if (keyBytes != static_cast<int>(kBlock) - keyStart)
      Problem(what + ": keys hold " + std::to_string(keyBytes) + " bytes, the block " +
              std::to_string(kBlock - keyStart));
    return true;
  }

  // A block's place in the tree: its keys lie in [lower, upper).
  struct Slot {
    int32_t number;
    std::string lower;  // empty: no lower bound
    std::string upper;  // empty: no upper bound
  };

  void CheckBounds(const std::string& what, const RawBlock& b, const Slot& s, bool leftmost, bool node) {
    for (size_t i = 0; i < b.items.size(); ++i) {
      const std::string& k = b.items[i].key;
      // The low key is a placeholder and not a term, so it is compared with its fixed value and
      // skips the bounds.
      if (node && i == 0 && leftmost) {
        if (k != std::string(1, static_cast<char>(kavro_01::kInvLowKey)))
          Problem(what + ": leftmost node block does not begin with the low key");
        continue;
      }
      // Every block begins with its separator, which terms never leave:
      // a look-up that goes down through a separator relies on it.
      if (i == 0 && !s.lower.empty() && k != s.lower)
        Problem(what + ": first key \"" + k + "\" differs from its separator \"" + s.lower + "\"");
      if (!s.lower.empty() && KeyCmp(k, s.lower) < 0)
        Problem(what + ": key \"" + k + "\" below its separator \"" + s.lower + "\"");
      // The upper bound is exclusive, because a key equal to the next separator belongs to the
      // next block.
      if (!s.upper.empty() && KeyCmp(k, s.upper) >= 0)
        Problem(what + ": key \"" + k + "\" not below the next separator \"" + s.upper + "\"");
    }
  }

  // The blocks of one level, in key order, must be chained in that order.
  void CheckChain(const std::string& level, const std::vector<RawBlock>& blocks, const std::vector<int32_t>& numbers) {
    // The block numbers come in a separate list, because node block 1 stores the root's number in
    // its number word and could not be named by it.
    for (size_t i = 0; i < blocks.size(); ++i) {
      const int32_t wantPrev = i == 0 ? kavro_01::kInvNoBlock : numbers[i - 1];
      const int32_t wantNext = i + 1 == blocks.size() ? kavro_01::kInvNoBlock : numbers[i + 1];
      if (blocks[i].prev != wantPrev || blocks[i].next != wantNext)
        Problem(level + " block " + std::to_string(numbers[i]) + ": prev/next " + std::to_string(blocks[i].prev) +
                "/" + std::to_string(blocks[i].next) + ", key order says " + std::to_string(wantPrev) + "/" +
                std::to_string(wantNext));
    }
  }

  // Goes down the tree one whole level at a time, holding the level's blocks in key order. Each
  // item hands its child a range made of its own key and the next one: keys low, "m" and "t" at
  // the root give the ranges up to "m", "m" up to "t", and "t" onwards. It gives up at the first
  // block or child it cannot follow, so later faults may go unreported.
  void Tree() {
    std::vector<Slot> level{{root_, "", ""}};
    std::set<int32_t> seenNodes, seenLeaves;
    seenNodes.insert(root_);
    // The depth limit ends the walk on a tree that never reaches its leaves.
    for (int depth = 0; depth < 16 && !level.empty(); ++depth) {
      std::vector<RawBlock> blocks;
      std::vector<int32_t> numbers;
      std::vector<Slot> children;
      bool leafLevel = false, nodeLevel = false;
      for (size_t bi = 0; bi < level.size(); ++bi) {
        const Slot& s = level[bi];
        RawBlock b;
        if (!ReadBlock(n01_, s.number, true, b)) return;
        const std::string what = "node " + std::to_string(s.number);
        CheckBounds(what, b, s, bi == 0, true);
        for (size_t i = 0; i < b.items.size(); ++i) {
          const RawItem& it = b.items[i];
          // Child numbers fit in the low word, so the high word has to be zero. The child is
          // followed all the same.
          if (it.high != 0) Problem(what + ": item " + std::to_string(i + 1) + " high word " + std::to_string(it.high));
          Slot child;
          // The leftmost item of a level holds the low key, which is no real separator, so its
          // child gets no lower bound.
          child.lower = bi == 0 && i == 0 ? std::string() : it.key;
          // The last item has no right neighbour in its block and takes over the upper bound of
          // the block itself.
          child.upper = i + 1 < b.items.size() ? b.items[i + 1].key : s.upper;
          if (it.low > 0) {
            nodeLevel = true;
            // A block met twice means a loop or two parents. Going on would walk the same blocks
            // again, so the check stops.
            if (!seenNodes.insert(it.low).second) {
              Problem(what + ": node " + std::to_string(it.low) + " reached twice");
              return;
            }
            child.number = it.low;
          } else if (it.low < 0) {
            // A negative number names a leaf: -7 is leaf 7.
            leafLevel = true;
            if (!seenLeaves.insert(-it.low).second) {
              Problem(what + ": leaf " + std::to_string(-it.low) + " reached twice");
              return;
            }
            child.number = -it.low;
          } else {
            Problem(what + ": item " + std::to_string(i + 1) + " has no child");
            return;
          }
          children.push_back(child);
        }
        blocks.push_back(b);
        numbers.push_back(s.number);
      }
      CheckChain("node", blocks, numbers);
      // Keeps the deepest tree of all files checked into this report; a root directly above the
      // leaves counts as 1.
      out_.nodeLevels = std::max(out_.nodeLevels, depth + 1);
      if (leafLevel && nodeLevel) {
        Problem("node level " + std::to_string(depth) + " mixes node and leaf children");
        return;
      }
      if (leafLevel) {
        Leaves(children);
        // Every block the control record counts as in use belongs to the tree:
        // one that is not is a leftover of a change that never completed.
        if (prealloc_ && static_cast<int32_t>(seenNodes.size()) != lastN_)
          Problem(std::to_string(lastN_ - static_cast<int32_t>(seenNodes.size())) + " of " + std::to_string(lastN_) +
                  " node blocks in use are not in the tree");
        if (prealloc_ && static_cast<int32_t>(seenLeaves.size()) != lastL_)
          Problem(std::to_string(lastL_ - static_cast<int32_t>(seenLeaves.size())) + " of " + std::to_string(lastL_) +
                  " leaf blocks in use are not in the tree");
        return;
      }
      level = children;
    }
    // Reached when sixteen levels were read and the last still pointed to nodes.
    Problem("the tree is deeper than 16 levels");
  }

  // Checks the leaves in key order and reads the posting list of each item on the way, so terms
  // enter the report in the order they are met.
  void Leaves(const std::vector<Slot>& slots) {
    if (slots.empty() || slots.front().number != 1) Problem("the first leaf is not block 1");
    std::vector<RawBlock> blocks;
    std::vector<int32_t> numbers;
    for (const Slot& s : slots) {
      RawBlock b;
      if (!ReadBlock(l01_, s.number, false, b)) return;
      const std::string what = "leaf " + std::to_string(s.number);
      // Leaves hold real terms, so the low-key exception is off even for the first one; its empty
      // lower bound is enough.
      CheckBounds(what, b, s, false, false);
      for (const RawItem& it : b.items) {
        // Partition ranges exclude the lower boundary and include the upper, the reverse of the
        // block ranges. With the boundary "m", the term "m" belongs to the earlier partition and
        // "ma" to the later.
        if (lower_ && KeyCmp(it.key, *lower_) <= 0) Problem(what + ": \"" + it.key + "\" belongs to an earlier partition");
        if (upper_ && KeyCmp(it.key, *upper_) > 0) Problem(what + ": \"" + it.key + "\" belongs to a later partition");
        Term(it.key, Join(it.high, it.low));
      }
      blocks.push_back(b);
      numbers.push_back(s.number);
    }
    CheckChain("leaf", blocks, numbers);
    // Added up over the partitions, unlike the node levels, which keep the maximum.
    out_.leaves += static_cast<int>(blocks.size());
    // Order inside a block was checked on reading; this covers the step from one leaf to the next.
    for (size_t i = 1; i < blocks.size(); ++i)
      if (KeyCmp(blocks[i - 1].items.back().key, blocks[i].items.front().key) >= 0)
        Problem("leaf " + std::to_string(numbers[i]) + " does not follow leaf " + std::to_string(numbers[i - 1]) +
                " in key order");
  }

  // The five words in front of a segment. In a list's first header total counts the whole list; in
  // later ones it must equal the segment's own count.
  struct Header {
    int32_t nextLow, nextHigh, total, count, capacity;
  };

  bool ReadHeader(const std::string& what, int64_t at, Header& h) {
    // The first 20 bytes are barred in both modes, and the header must fit before the logical end.
    if (at < 20 || at + 20 > end_) {
      Problem(what + ": segment at " + std::to_string(at) + " outside the posting data (end " + std::to_string(end_) + ")");
      return false;
    }
    const size_t p = static_cast<size_t>(at);
    h = Header{I32(ifp_, p), I32(ifp_, p + 4), I32(ifp_, p + 8), I32(ifp_, p + 12), I32(ifp_, p + 16)};
    // Count may stay below capacity, which leaves free slots, but never exceed it. Negative values
    // are refused here, so the size sums that follow start from sensible numbers.
    if (h.total < 0 || h.count < 0 || h.capacity < 0 || h.count > h.capacity) {
      Problem(what + ": segment at " + std::to_string(at) + " header total " + std::to_string(h.total) + " count " +
              std::to_string(h.count) + " capacity " + std::to_string(h.capacity));
      return false;
    }
    return true;
  }

  // In plain mode the last four words stay zero, so plain and plus postings share one type and one
  // comparison.
  Words PostingAt(size_t at) const {
    Words w{};
    for (int k = 0; k < (plus_ ? 8 : 4); ++k) w[k] = U32(ifp_, at + 4 * static_cast<size_t>(k));
    return w;
  }

  // Reads the postings of an ordinary segment whose header is h.
  bool Segment(const std::string& what, int64_t at, const Header& h, std::vector<Words>& postings) {
    const int slot = plus_ ? kavro_01::kPostingSizePlus : kavro_01::kPostingSize;
    // The length goes by capacity and not by count, because free slots belong to the segment too:
    // a plus segment with 10 slots takes 20 + 320 = 340 bytes.
    const int64_t bytes = 20 + static_cast<int64_t>(h.capacity) * slot;
    if (at + bytes > end_) {
      Problem(what + ": segment at " + std::to_string(at) + " of " + std::to_string(h.capacity) +
              " slots runs past the posting data");
      return false;
    }
    // Recorded for the overlap check once the whole tree has been read.
    ranges_.push_back({at, at + bytes, what});
    for (int i = 0; i < h.count; ++i) {
      const Words w = PostingAt(static_cast<size_t>(at + 20 + static_cast<int64_t>(i) * slot));
      // Joining the two words with | tests the top bits of mfn and cnt at once.
      if ((w[0] | w[3]) & 0x80000000u) Problem(what + ": posting with the top bit set at " + std::to_string(at));
      postings.push_back(w);
    }
    return true;
  }

  // Adds exactly one entry to both the index and the stored totals, even when the header is
  // unusable, so the two lists stay in step. A total of -1 stands for an unreadable header.
  void Term(const std::string& term, int64_t first) {
    const std::string what = "term \"" + term + "\"";
    TermPostings tp{term, {}};
    int32_t stored = 0;
    Header h;
    if (!ReadHeader(what, first, h)) {
      out_.index.push_back(tp);
      out_.storedTotals.push_back(-1);
      return;
    }
    stored = h.total;
    // The high word alone chooses the layout: an ordinary segment has -1 there or the upper half
    // of an offset.
    if (h.nextHigh == kavro_01::kIfpSpecialMarker)
      Special(what, first, h, tp.postings);
    else
      Chain(what, first, h, tp.postings);
    // Postings must rise strictly over the whole list, so this also catches faults at the joins
    // between segments.
    for (size_t i = 1; i < tp.postings.size(); ++i) {
      const int c = PostingCmp(tp.postings[i - 1], tp.postings[i]);
      if (c == 0) Problem(what + ": posting " + Show(tp.postings[i]) + " stored twice");
      if (c > 0) Problem(what + ": posting " + Show(tp.postings[i]) + " out of order");
    }
    // A chain that was cut short by an earlier fault shows up here as well, as too few postings.
    if (stored != static_cast<int32_t>(tp.postings.size()))
      Problem(what + ": stored count " + std::to_string(stored) + ", the chain holds " +
              std::to_string(tp.postings.size()));
    out_.index.push_back(std::move(tp));
    out_.storedTotals.push_back(stored);
  }

  // Follows an ordinary list from segment to segment. The header is taken by value because it is
  // overwritten with the next one at each step.
  void Chain(const std::string& what, int64_t first, Header h, std::vector<Words>& postings) {
    std::set<int64_t> seen{first};
    int64_t at = first;
    for (;;) {
      if (at != first && h.total != h.count)
        Problem(what + ": later segment at " + std::to_string(at) + " total " + std::to_string(h.total) +
                " but holds " + std::to_string(h.count));
      if (!Segment(what, at, h, postings)) return;
      // Both words must carry the end mark; otherwise they are joined into the offset of the next
      // segment.
      if (h.nextLow == kavro_01::kIfpLastSegment && h.nextHigh == kavro_01::kIfpLastSegment) return;
      const int64_t next = Join(h.nextHigh, h.nextLow);
      // An offset met before would make the walk endless.
      if (!seen.insert(next).second) {
        Problem(what + ": segment chain returns to " + std::to_string(next));
        return;
      }
      at = next;
      if (!ReadHeader(what, at, h)) return;
      // The special layout may only begin a list, never continue one.
      if (h.nextHigh == kavro_01::kIfpSpecialMarker) {
        Problem(what + ": special marker inside a chain at " + std::to_string(at));
        return;
      }
    }
  }

  // Checks a long list in two steps: first the index, whose items give a first posting and a
  // segment offset, then the segment chain itself, matched against the items.
  void Special(const std::string& what, int64_t first, const Header& h, std::vector<Words>& postings) {
    // The caller chose this layout by the high word, so only the low word is left to check.
    if (h.nextLow != kavro_01::kIfpSpecialMarker)
      Problem(what + ": special header with next low " + std::to_string(h.nextLow));
    const int item = plus_ ? kavro_01::kSpecialItemSizePlus : kavro_01::kSpecialItemSize;
    const int64_t bytes = 20 + static_cast<int64_t>(h.capacity) * item;
    if (first + bytes > end_) {
      Problem(what + ": special index runs past the posting data");
      return;
    }
    if (h.count < 1) Problem(what + ": special index without items");
    // The index takes up all its slots, used or spare, like an ordinary segment.
    ranges_.push_back({first, first + bytes, what + " (special index)"});
    std::vector<Words> firsts;
    std::vector<int64_t> segs;
    for (int i = 0; i < h.count; ++i) {
      const size_t at = static_cast<size_t>(first + 20 + static_cast<int64_t>(i) * item);
      firsts.push_back(PostingAt(at));
      // The offset follows the item's posting, 16 or 32 bytes on, and is stored low word first.
      const size_t off = at + (plus_ ? 32 : 16);
      segs.push_back(Join(I32(ifp_, off + 4), I32(ifp_, off)));
      if (i > 0 && PostingCmp(firsts[i - 1], firsts[i]) >= 0)
        Problem(what + ": special item " + std::to_string(i + 1) + " not above the one before");
    }
    // Offsets must differ, since the walk below matches each item with one segment of its own.
    std::set<int64_t> named;
    for (int i = 0; i < h.count; ++i)
      if (!named.insert(segs[i]).second) {
        Problem(what + ": special items share segment " + std::to_string(segs[i]));
        return;
      }
    // Readers enter the chain at the first item's segment and follow it: the
    // items' segments must come along it in item order. An empty segment
    // that no item names may lie between them (it holds nothing anyone
    // could miss); one with postings may not, as changes go by the items.
    std::set<int64_t> seen;
    // The value -1 marks the end of the chain, so an index without items skips the loop.
    int64_t at = h.count > 0 ? segs[0] : -1;
    int i = -1;  // the item whose segment was met last
    while (at != -1) {
      if (!seen.insert(at).second) {
        Problem(what + ": segment chain returns to " + std::to_string(at));
        return;
      }
      Header s;
      if (!ReadHeader(what, at, s)) return;
      if (s.total != s.count)
        Problem(what + ": segment at " + std::to_string(at) + " total " + std::to_string(s.total) + " but holds " +
                std::to_string(s.count));
      // True when this is the segment of the next item due. If the items name A and C, the chain
      // A, B, C passes as long as B is empty, while C before A would have failed.
      const bool itemSegment = i + 1 < h.count && at == segs[i + 1];
      if (itemSegment) {
        ++i;
      } else if (named.count(at)) {
        Problem(what + ": the chain reaches item segment " + std::to_string(at) + " out of item order");
        return;
      }
      std::vector<Words> own;
      if (!Segment(what, at, s, own)) return;
      // A segment between items may hang in the chain, but its postings would be out of reach for
      // changes that go through the index.
      if (!itemSegment && !own.empty())
        Problem(what + ": segment at " + std::to_string(at) + " holds " + std::to_string(own.size()) +
                " postings but no item names it");
      for (const Words& w : own) {
        // A posting belongs to the last segment whose first item is not above
        // it; only the first segment may hold postings below its item.
        if (i > 0 && PostingCmp(w, firsts[i]) < 0) Problem(what + ": posting " + Show(w) + " below its segment's item");
        // The next item's first posting is the exclusive upper limit. For the last item there is
        // none.
        if (i + 1 < h.count && PostingCmp(w, firsts[i + 1]) >= 0)
          Problem(what + ": posting " + Show(w) + " belongs to a later segment");
      }
      postings.insert(postings.end(), own.begin(), own.end());
      at = s.nextLow == kavro_01::kIfpLastSegment && s.nextHigh == kavro_01::kIfpLastSegment ? -1
                                                                                            : Join(s.nextHigh, s.nextLow);
    }
    // The index i starts at -1, so i + 1 is the number of items met. A smaller number than the
    // count means that items name segments the chain never reaches.
    if (i + 1 != h.count)
      Problem(what + ": the chain ends after " + std::to_string(i + 1) + " of " + std::to_string(h.count) +
              " item segments");
  }

  // Sorting by start makes it enough to compare neighbours: if any two ranges overlap, some
  // neighbouring pair does too. Not every overlapping pair is listed. Ranges that merely touch,
  // such as 20 to 100 and 100 to 180, are fine.
  void Overlaps() {
    std::sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.from < b.from; });
    for (size_t i = 1; i < ranges_.size(); ++i)
      if (ranges_[i].from < ranges_[i - 1].to)
        Problem(ranges_[i - 1].owner + " at " + std::to_string(ranges_[i - 1].from) + " overlaps " +
                ranges_[i].owner + " at " + std::to_string(ranges_[i].from));
  }

  // The start is included and the end is not; owner names the term for the message.
  struct Range {
    int64_t from, to;
    std::string owner;
  };

  bool plus_;
  std::string label_;
  // Belongs to the caller and collects the results of several checks in turn.
  InvCheckReport& out_;
  bool okFiles_ = false;
  std::string n01_, l01_, ifp_;
  bool prealloc_ = false;
  int64_t end_ = 0;
  int32_t lastN_ = 0, lastL_ = 0, root_ = 0;
  // Null means the partition is open on that side.
  const std::string* lower_ = nullptr;
  const std::string* upper_ = nullptr;
  std::vector<Range> ranges_;
};

}  // namespace

// Decides between the main files and the partitions, then checks them into one report.
InvCheckReport CheckInvFiles(const std::string& base, bool plus) {
  InvCheckReport report;
  std::vector<std::string> bounds;
  std::string inv;
  if (ReadAll(base + kavro_01::kExtInv, inv)) {
    size_t from = 0;
    while (from < inv.size()) {
      size_t eol = inv.find('\n', from);
      // A last line without a line end still counts, and a carriage return before the line end is
      // dropped, so "a\r\nb" gives "a" and "b".
      if (eol == std::string::npos) eol = inv.size();
      std::string line = inv.substr(from, eol - from);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      bounds.push_back(line);
      from = eol + 1;
    }
  }
  // Partitions are used only when the list has the exact number of boundaries and all their files
  // can be opened. Otherwise the main files are checked, and the boundary list is ignored.
  bool partitioned = bounds.size() == static_cast<size_t>(kavro_01::kInvBoundaryCount);
  for (int n = 1; partitioned && n <= kavro_01::kInvPartitionCount; ++n) {
    std::string probe;
    const std::string num = std::to_string(n);
    partitioned = ReadAll(base + kavro_01::kExtN01Part + num, probe) && ReadAll(base + kavro_01::kExtL01Part + num, probe) &&
                  ReadAll(base + kavro_01::kExtIfpPart + num, probe);
  }
  if (!partitioned) {
    FileCheck(base + kavro_01::kExtN01, base + kavro_01::kExtL01, base + kavro_01::kExtIfp, plus, "main", report)
        .Run(nullptr, nullptr);
    return report;
  }
  for (int n = 1; n <= kavro_01::kInvPartitionCount; ++n) {
    const std::string num = std::to_string(n);
    // Partition n lies between boundaries n - 1 and n. In the zero-based list, partition 3 gets
    // bounds[1] and bounds[2]; the first has no lower and the last no upper boundary.
    const std::string* lower = n > 1 ? &bounds[n - 2] : nullptr;
    const std::string* upper = n < kavro_01::kInvPartitionCount ? &bounds[n - 1] : nullptr;
    // Running the partitions in ascending order appends their terms one after another, so the
    // report's index follows the key order of the whole dictionary when the boundaries hold.
    FileCheck(base + kavro_01::kExtN01Part + num, base + kavro_01::kExtL01Part + num,
              base + kavro_01::kExtIfpPart + num, plus, "partition " + num, report)
        .Run(lower, upper);
  }
  return report;
}

}  // namespace invtest
