/*
 * Lays out the node, leaf and posting files of an inverted file as strings in memory and writes
 * them at the end. Posting lists come first, because leaf entries need their offsets. Leaves are
 * then packed in key order, and node levels are stacked on top until a level fits in one block,
 * the root. Block numbers start at 1 in both dictionary files, and a node entry tells its children
 * apart by sign: negative for a leaf, positive for a node. Partitioned dictionaries run the same
 * path for each partition.
 */
#include "testutil/inv_builder.h"

#include <stdexcept>

namespace invtest {

namespace {

constexpr int kBlock = 2048;

// The plain form stores the first four words in 16 bytes and drops the other four; the plus form
// stores all eight in 32.
void PutPosting(std::string& out, const Words& w, bool plus) {
  const size_t at = out.size();
  out.resize(at + (plus ? 32 : 16), '\0');
  for (int k = 0; k < (plus ? 8 : 4); ++k) PutBE32(out, at + 4 * k, static_cast<int32_t>(w[k]));
}

// The offset of the next segment is split with its low word first. A negative next writes -1 in
// both words, which ends the chain.
void PutHeader(std::string& out, int64_t next, int32_t total, int32_t count, int32_t capacity) {
  const size_t at = out.size();
  out.resize(at + 20, '\0');
  PutBE32(out, at, next < 0 ? -1 : static_cast<int32_t>(next & 0xffffffff));
  PutBE32(out, at + 4, next < 0 ? -1 : static_cast<int32_t>(next >> 32));
  PutBE32(out, at + 8, total);
  PutBE32(out, at + 12, count);
  PutBE32(out, at + 16, capacity);
}

// Appends the posting list of a term at the end of ifp; returns its offset.
int64_t PutList(std::string& ifp, const std::vector<Words>& postings, const BuildOptions& o) {
  const int64_t first = static_cast<int64_t>(ifp.size());
  const int n = static_cast<int>(postings.size());
  const int w = o.plus ? 32 : 16;
  // A short list is one segment filled to capacity, so total, count and capacity are all n.
  if (n < o.specialFrom) {
    PutHeader(ifp, -1, n, n, n);
    for (const Words& p : postings) PutPosting(ifp, p, o.plus);
    return first;
  }
  int K, G;
  if (o.segmentPostings > 0) {
    K = o.segmentPostings;
    // Rounds up: 10 postings at 4 per segment give 3 segments, the last holding 2.
    G = (n + K - 1) / K;
  } else {
    // The segment size grows by 4096 bytes for each further 32768 postings. For 300 plain postings
    // S is 4096, G is 4800 / 4096 + 1 = 2 and K is 4076 / 16 = 254, so the last segment takes the
    // remaining 46.
    const int S = ((n - 1) / 32768 + 1) * 4096;
    G = (n * w) / S + 1;
    K = (S - 20) / w;
  }
  // Rounds up to the next multiple of four above G, so at least one index slot stays spare: 2
  // gives 4, and 4 gives 8.
  const int I = G / 4 * 4 + 4;
  ifp.resize(ifp.size() + 20, '\0');
  PutBE32(ifp, first, -1001);
  PutBE32(ifp, first + 4, -1001);
  PutBE32(ifp, first + 8, n);
  PutBE32(ifp, first + 12, G);
  PutBE32(ifp, first + 16, I);
  const int64_t segBase = first + 20 + static_cast<int64_t>(I) * (w + 8);
  std::vector<int64_t> segOffset(G);
  int64_t at = segBase;
  // Offsets are worked out before anything is appended, because the index precedes the segments
  // and each header names the segment after it. The sizes here must match what the last loop
  // writes.
  for (int m = 0; m < G; ++m) {
    segOffset[m] = at;
    const int c = m + 1 < G ? K : n - (G - 1) * K;
    at += 20 + static_cast<int64_t>(c) * w;
  }
  for (int m = 0; m < I; ++m) {
    if (m < G) {
      // An index item carries the first posting of its segment, then the segment's offset, low
      // word first.
      PutPosting(ifp, postings[static_cast<size_t>(m) * K], o.plus);
      const size_t p = ifp.size();
      ifp.resize(p + 8, '\0');
      PutBE32(ifp, p, static_cast<int32_t>(segOffset[m] & 0xffffffff));
      PutBE32(ifp, p + 4, static_cast<int32_t>(segOffset[m] >> 32));
    } else {
      ifp.resize(ifp.size() + w + 8, '\0');
    }
  }
  for (int m = 0; m < G; ++m) {
    const int c = m + 1 < G ? K : n - (G - 1) * K;
    PutHeader(ifp, m + 1 < G ? segOffset[m + 1] : -1, c, c, c);
    for (int k = 0; k < c; ++k) PutPosting(ifp, postings[static_cast<size_t>(m) * K + k], o.plus);
  }
  return first;
}

// A block under construction, host values kept until it is serialised.
struct Block {
  int32_t number = 0, prev = -1, next = -1;
  std::vector<std::pair<std::string, int64_t>> items;
  // Bytes taken so far: the 16-byte block header, then 12 bytes of item entry plus the key itself
  // for each item.
  int used = 16;
  bool Fits(const std::string& key) const { return used + 12 + static_cast<int>(key.size()) <= kBlock; }
  void Add(const std::string& key, int64_t value) {
    items.emplace_back(key, value);
    used += 12 + static_cast<int>(key.size());
  }
};

// Item entries grow upwards from byte 16 while keys are packed downwards from the block's end.
// Keys of 3 and 5 bytes start at 2045 and 2040, and the final keyStart goes into the header.
void Serialise(std::string& file, const Block& b, int32_t firstWord) {
  const size_t base = static_cast<size_t>(b.number - 1) * kBlock;
  if (file.size() < base + kBlock) file.resize(base + kBlock, '\0');
  int keyStart = kBlock;
  for (size_t i = 0; i < b.items.size(); ++i) {
    const std::string& key = b.items[i].first;
    keyStart -= static_cast<int>(key.size());
    file.replace(base + keyStart, key.size(), key);
    const size_t item = base + 16 + 12 * i;
    PutBE16(file, item, static_cast<uint16_t>(key.size()));
    PutBE16(file, item + 2, static_cast<uint16_t>(keyStart));
    PutBE32(file, item + 4, static_cast<int32_t>(b.items[i].second & 0xffffffff));
    PutBE32(file, item + 8, static_cast<int32_t>(b.items[i].second >> 32));
  }
  PutBE32(file, base, firstWord);
  PutBE32(file, base + 4, b.prev);
  PutBE32(file, base + 8, b.next);
  PutBE16(file, base + 12, static_cast<uint16_t>(b.items.size()));
  PutBE16(file, base + 14, static_cast<uint16_t>(keyStart));
}

// Fills blocks of one level with the given (first key, value) entries; the
// leftmost block of a node level starts with the key 0x01.
std::vector<Block> FillLevel(const std::vector<std::pair<std::string, int64_t>>& entries, int32_t firstNumber,
                             bool nodeLevel) {
  std::vector<Block> blocks;
  for (size_t i = 0; i < entries.size(); ++i) {
    // The key is replaced before the Fits test, so the space reckoned is that of the key really
    // stored.
    const std::string key = nodeLevel && i == 0 ? std::string(1, '\x01') : entries[i].first;
    if (blocks.empty() || !blocks.back().Fits(key)) {
      Block b;
      b.number = firstNumber + static_cast<int32_t>(blocks.size());
      if (!blocks.empty()) {
        // Links both neighbours before push_back, which may move the blocks and leave references
        // to them stale.
        b.prev = blocks.back().number;
        blocks.back().next = b.number;
      }
      blocks.push_back(b);
    }
    blocks.back().Add(key, entries[i].second);
  }
  return blocks;
}

}  // namespace

// Overwrites four bytes in place and never grows the string, so callers resize it first.
void PutBE32(std::string& bytes, size_t offset, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  bytes[offset] = static_cast<char>(v >> 24);
  bytes[offset + 1] = static_cast<char>(v >> 16);
  bytes[offset + 2] = static_cast<char>(v >> 8);
  bytes[offset + 3] = static_cast<char>(v);
}

void PutBE16(std::string& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<char>(value >> 8);
  bytes[offset + 1] = static_cast<char>(value);
}

int32_t GetBE32(const std::string& bytes, size_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}

BuiltLayout BuildFiles(const std::string& n01Path, const std::string& l01Path, const std::string& ifpPath,
                       const Index& index, const BuildOptions& o) {
  BuiltLayout layout;
  // The first 20 bytes of ifp are kept for the control record, so the first posting list starts at
  // offset 20.
  std::string ifp(20, '\0'), l01, n01;
  std::vector<std::pair<std::string, int64_t>> leafEntries;
  for (const TermPostings& t : index) {
    if (t.term.empty() || (t.term.size() > 255 && !o.allowLongKeys)) throw std::runtime_error("builder: bad term");
    const int64_t at = PutList(ifp, t.postings, o);
    layout.firstSegment.push_back(at);
    leafEntries.emplace_back(t.term, at);
  }
  if (!index.empty()) {
    std::vector<Block> leaves = FillLevel(leafEntries, 1, false);
    for (const Block& b : leaves) Serialise(l01, b, b.number);
    layout.lastLeaf = leaves.back().number;
    // Node levels from the bottom; every level's entries are its children's
    // first keys.
    std::vector<std::pair<std::string, int64_t>> entries;
    // The cast to unsigned keeps the high word zero: leaf 3 is stored as low word -3 and high word
    // 0. Sign extension would have made the high word -1.
    for (const Block& b : leaves) entries.emplace_back(b.items.front().first, static_cast<uint32_t>(-b.number));
    int32_t next = 1;
    std::vector<Block> all;
    // Numbering runs on across levels, so the root gets the highest number: three bottom blocks
    // are 1 to 3 and a single block above them is 4.
    for (;;) {
      std::vector<Block> level = FillLevel(entries, next, true);
      next += static_cast<int32_t>(level.size());
      all.insert(all.end(), level.begin(), level.end());
      if (level.size() == 1) break;
      entries.clear();
      for (const Block& b : level) entries.emplace_back(b.items.front().first, b.number);
    }
    layout.root = all.back().number;
    layout.lastNode = all.back().number;
    // Node block 1 carries the root's number in its first word instead of its own, so a reader
    // finds the root at the start of the file.
    for (const Block& b : all) Serialise(n01, b, b.number == 1 ? layout.root : b.number);
  }
  // Filled in last, since the logical end and the last block numbers are known only now. An empty
  // index leaves both block numbers at 0.
  if (o.preallocated) {
    PutBE32(ifp, 0, static_cast<int32_t>(ifp.size()));
    PutBE32(ifp, 4, static_cast<int32_t>(static_cast<int64_t>(ifp.size()) >> 32));
    PutBE32(ifp, 8, layout.lastNode);
    PutBE32(ifp, 12, layout.lastLeaf);
    PutBE32(ifp, 16, -2);
  }
  testdb::WriteFile(n01Path, n01);
  testdb::WriteFile(l01Path, l01);
  testdb::WriteFile(ifpPath, ifp);
  return layout;
}

BuiltLayout BuildInv(const std::string& base, const Index& index, const BuildOptions& o) {
  return BuildFiles(base + ".n01", base + ".l01", base + ".ifp", index, o);
}

void BuildPartitioned(const std::string& base, const std::vector<Index>& parts, const BuildOptions& o) {
  if (parts.size() != 10) throw std::runtime_error("builder: ten parts expected");
  std::string list;
  for (int n = 1; n <= 10; ++n) {
    const std::string num = std::to_string(n);
    BuildFiles(base + ".n01_" + num, base + ".l01_" + num, base + ".ifp_" + num, parts[n - 1], o);
    // The tenth partition has no upper boundary, so it adds no line to the list and may be empty.
    if (n <= 9) {
      if (parts[n - 1].empty()) throw std::runtime_error("builder: partitions 1 to 9 need terms");
      list += parts[n - 1].back().term + "\r\n";
    }
  }
  testdb::WriteFile(base + ".inv", list);
  BuildInv(base, {}, o);
}

}  // namespace invtest
