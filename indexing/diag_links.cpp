// Inverted-file diagnostics: the dictionary blocks of every partition are
// read and tested, then every posting of every term is read through the
// engine's own cursor. The first error found is described in one message.

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app_context.h"
#include "file_layer.h"
#include "inv_format.h"
#include "locks.h"
#include "master_file.h"
#include "postings.h"
#include "terms.h"
#include "result_codes.h"
#include "maint_runs.h"

namespace kavroa {

namespace {

using kavro_01::TBlock;
using kavro_01::TSpaceTrm;

// The finding of a dictionary block that cannot be read or does not fit
// its place (its number, item count, key start or keys, as the engine's
// reader takes them), naming the file and the block.
int BlockError(const char* file, int64_t block, std::string& message) {
  message = std::string("error in file ") + file + ", block " + std::to_string(block);
  return kInvertedFileError;
}

// Reads block b of a dictionary file and checks it as a look-up would.
bool BlockReads(int fd, int64_t b, TBlock& block) {
  return backup::ReadAt(fd, (b - 1) * kavro_01::kInvBlockSize, &block, sizeof block) &&
         backup::ntoh_kavro_struct(&block, backup::kStructBlock) &&
         kavro_01::BlockFits(block, static_cast<int32_t>(b), b > 1);
}

// A dictionary block's neighbours on its level.
struct Links {
  int32_t prev = kavro_01::kInvNoBlock;
  int32_t next = kavro_01::kInvNoBlock;
};
// A node block's neighbours and its items' children (a node block, or minus
// a leaf block).
struct NodeLinks : Links {
  std::vector<int32_t> children;
};

// Whether the node items lead to every leaf of the chain, in order: from
// the root down, the children of each node follow each other on the level
// below, the first node of a level starts with the first block of the level
// below, and a node's last child is followed by the first child of the
// node's right neighbour (by none for the last node). A node that lost
// items (a torn write of its item count) leaves blocks of the level below
// out of the tree, and look-ups and inserts would send their keys
// elsewhere. kOk, or the node whose items break this.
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

// The dictionary files of one partition: every node block and every leaf
// block, each as a look-up reads it, the chain of leaves, and the nodes'
// items against it. kOk, or kInvertedFileError with the message set;
// `empty` when the partition holds no dictionary.
int CheckStructure(TKavroSpace* space, TSpaceTrm& trm, std::string& message, bool& empty) {
  empty = false;
  const int64_t n01Size = backup::FileSize(trm.n01File);
  if (n01Size <= 0) {
    empty = true;
    return kOk;
  }
  kavro_01::Tifp_MaxFileSize cnt = {};
  if (!backup::ReadAt(trm.ifpFile, 0, &cnt, sizeof cnt)) {
    message = "error in IFP cntrec";
    return kInvertedFileError;
  }
  backup::ntoh_kavro_struct(&cnt, backup::kStructIfpHeader);
  const bool prealloc = cnt.marker == kavro_01::kIfpPreallocMarker;
  const int64_t n01Blocks = n01Size / kavro_01::kInvBlockSize;
  if (prealloc && n01Blocks < cnt.lastN01) {
    message = "error in IFP cntrec";
    return kInvertedFileError;
  }
  TBlock block;
  const int64_t n01Limit = prealloc ? cnt.lastN01 : n01Blocks;
  std::vector<NodeLinks> nodes(static_cast<size_t>(std::max<int64_t>(n01Limit, 0)) + 1);
  int32_t root = 0;
  for (int64_t b = 1; b <= n01Limit; ++b) {
    if (app::CheckStopProcess(space->app)) return kStoppedByUser;
    if (!BlockReads(trm.n01File, b, block)) return BlockError("N01", b, message);
    if (b == 1) root = block.header.number;
    NodeLinks& links = nodes[static_cast<size_t>(b)];
    links.prev = block.header.prev;
    links.next = block.header.next;
    for (int i = 1; i <= block.header.terms; ++i) links.children.push_back(block.ItemAt(i).low);
  }

  const int64_t l01Size = backup::FileSize(trm.l01File);
  if (l01Size <= 0) {
    empty = true;
    return kOk;
  }
  const int64_t l01Blocks = l01Size / kavro_01::kInvBlockSize;
  if (prealloc && l01Blocks < cnt.lastL01) {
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
    if (!BlockReads(trm.l01File, b, block)) return BlockError("L01", b, message);
    leaves[static_cast<size_t>(b)].prev = block.header.prev;
    leaves[static_cast<size_t>(b)].next = block.header.next;
    if (block.header.prev <= 0 && first == 0) first = b;
  }
  std::set<int64_t> seen;
  for (int64_t b = first; b > 0; b = leaves[static_cast<size_t>(b)].next) {
    if (b > l01Limit || !seen.insert(b).second) {
      message = "error in file L01";
      return kInvertedFileError;
    }
  }
  return CheckTree(root, nodes, leaves, message);
}

// Every posting of every term, in key order over all partitions.
int CheckPostings(TKavroSpace* space, std::string& message) {
  char term[kavro_01::kInvTermBufSize] = {};
  int rc = kavro_32::KavrofindForWalk(space, term);
  if (rc == kPastLastTerm) return kOk;
  if (rc != kOk && rc != kTermNotFound) return kInvertedFileError;
  for (;;) {
    if (app::CheckStopProcess(space->app)) return kStoppedByUser;
    const std::string key = term;
    int post = kavro_32::Kavroinitpost(space);
    if (post == kInvertedFileError) {
      message = "error if file IFP Key=" + key;
      return kInvertedFileError;
    }
    if (post == kOk) {
      const int count = kavro_32::Kavronposts(space);
      for (int i = 0; i < count; ++i) {
        if (app::CheckStopProcess(space->app)) return kStoppedByUser;
        if (kavro_32::Kavronxtpost(space) != kOk) {
          message = "error if file IFP Key=" + key;
          return kInvertedFileError;
        }
      }
    }
    rc = kavro_32::Kavronxtterm(space, term);
    if (rc == kPastLastTerm) return kOk;
    if (rc != kOk) return kInvertedFileError;
  }
}

}  // namespace

int KavroLnk_Diagnostik(KavroaCtx* ctx, TKavroSpace* space, std::string& message) {
  if (space == nullptr) return kInvertedFileError;
  const int wait = ctx != nullptr ? ctx->lockWait : kDefaultLockWait;
  if (kavro_32::KavroIsDBLocked(space) != 0 || kavro_32::KavroLockDBTime(space, wait) != kOk) {
    message = "database locked";
    return kInvDiagDbLocked;
  }
  int rc = kOk;
  std::vector<TSpaceTrm*> parts;
  if (space->partitioned) {
    for (TSpaceTrm* t : space->trmPart)
      if (t != nullptr) parts.push_back(t);
  } else if (space->trm != nullptr) {
    parts.push_back(space->trm);
  }
  bool anyDictionary = false;
  for (TSpaceTrm* t : parts) {
    bool empty = false;
    rc = CheckStructure(space, *t, message, empty);
    if (rc != kOk) break;
    anyDictionary = anyDictionary || !empty;
  }
  if (rc == kOk && anyDictionary) rc = CheckPostings(space, message);
  kavro_32::KavroUnLockDBTime(space, wait);
  return rc;
}

}  // namespace kavroa
