// The inverted file on a dictionary of a million terms: look-up (of terms
// it holds and of terms between them), the next-term walk, streaming a long
// posting list, and single-posting inserts (to terms it holds and of new
// terms).
//
// The index is written once per run in key order with the engine's block
// primitives, the way a bulk load lays it out (leaves filled left to right,
// node levels above them, a long list in the special layout).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ftw.h>
#include <random>
#include <string>
#include <vector>

#include "app_context.h"
#include "file_layer.h"
#include "inv_io.h"
#include "inv_format.h"
#include "postings.h"
#include "terms.h"
#include "term_insert.h"
#include "result_codes.h"
#include "space.h"

namespace {

using kavro_01::TBlock;

// Terms run from T0000000 to T0999999; the long list is one more term after them.
constexpr int kTerms = 1000000;
constexpr int kLongList = 1000000;
const char* const kLongTerm = "T9999999";  // sorts after every generated term

std::string TermName(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "T%07d", i);
  return buf;
}

// Writes the high byte first whatever the machine's own order, so 200 becomes the bytes 0, 0, 0,
// 200.
void PutWord(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// Appends one posting list: a single segment, or the special layout for
// long lists (segments of about 4 KB per 32768 postings, as the bulk loader
// sizes them).
int64_t AppendList(int ifp, kavro_01::Tifp_MaxFileSize& control, int n, uint32_t firstMfn) {
  // Collects the whole list in memory and writes it with one call. The answer is the offset where
  // the list starts, which the caller stores with the term in the leaf.
  const int w = kavro_01::kPostingSize;
  std::vector<unsigned char> buf;
  // A segment header of five words: the offset of the next segment with its low word first, then
  // three counts. A negative next fills both offset words with ones, which marks the last segment.
  auto header = [&](int64_t next, int32_t total, int32_t count, int32_t cap) {
    const size_t at = buf.size();
    buf.resize(at + 20);
    PutWord(&buf[at], next < 0 ? 0xffffffffu : static_cast<uint32_t>(next));
    PutWord(&buf[at + 4], next < 0 ? 0xffffffffu : static_cast<uint32_t>(next >> 32));
    PutWord(&buf[at + 8], total);
    PutWord(&buf[at + 12], count);
    PutWord(&buf[at + 16], cap);
  };
  // Appends one posting with MFN firstMfn + i, so the MFNs of a list ascend without gaps. It fills
  // 16 bytes and relies on w being no smaller.
  auto posting = [&](int i) {
    const size_t at = buf.size();
    buf.resize(at + w);
    PutWord(&buf[at], firstMfn + i);
    PutWord(&buf[at + 4], 200);
    PutWord(&buf[at + 8], 1);
    PutWord(&buf[at + 12], 1);
  };
  // Read before the write, because the segment offsets below are absolute and computed from it:
  // the buffer has to land exactly here.
  const int64_t F = kavro_32::GetIfpMaxFileSize(ifp, control);
  if (n < kavro_01::kSpecialLayoutMinPostings) {
    header(-1, n, n, n);
    for (int i = 0; i < n; ++i) posting(i);
  } else {
    // With 16-byte postings, n = 1 000 000 gives S = 31 * 4096 = 126976 bytes a segment, G = 127
    // segments, K = 7934 postings in a full one and I = 128 index slots, the next multiple of four
    // above G. The product n * w is an int and must stay below 2^31.
    const int S = ((n - 1) / 32768 + 1) * 4096, G = n * w / S + 1, K = (S - 20) / w, I = G / 4 * 4 + 4;
    const size_t at = buf.size();
    buf.resize(at + 20);
    PutWord(&buf[at], static_cast<uint32_t>(kavro_01::kIfpSpecialMarker));
    PutWord(&buf[at + 4], static_cast<uint32_t>(kavro_01::kIfpSpecialMarker));
    PutWord(&buf[at + 8], n);
    PutWord(&buf[at + 12], G);
    PutWord(&buf[at + 16], I);
    const int64_t base = F + 20 + static_cast<int64_t>(I) * (w + 8);
    for (int m = 0; m < I; ++m) {
      const size_t item = buf.size();
      // Slots past the last segment are filled with zeros, as base counts on their space; in the
      // example that is one slot.
      if (m >= G) {
        buf.resize(item + w + 8, 0);
        continue;
      }
      // An index item is a copy of its segment's first posting followed by the segment's offset,
      // low word first. All segments before the last are full, so the offset is a plain multiple.
      posting(m * K);
      const int64_t seg = base + static_cast<int64_t>(m) * (20 + K * w);
      buf.resize(item + w + 8);
      PutWord(&buf[item + w], static_cast<uint32_t>(seg));
      PutWord(&buf[item + w + 4], static_cast<uint32_t>(seg >> 32));
    }
    for (int m = 0; m < G; ++m) {
      // The last segment takes the remainder: 1 000 000 - 126 * 7934 = 316 postings in the
      // example.
      const int c = m + 1 < G ? K : n - (G - 1) * K;
      header(m + 1 < G ? base + static_cast<int64_t>(m + 1) * (20 + K * w) : -1, c, c, c);
      for (int i = 0; i < c; ++i) posting(m * K + i);
    }
  }
  backup::_write_ifp(ifp, control, buf.data(), -1, static_cast<int>(buf.size()));
  return F;
}

// Block numbers start at 1, so block 3 lies at twice the block size. The conversion goes into a
// copy, and the caller can go on filling its block in memory form.
void WriteBlock(int fd, int32_t n, const TBlock& block) {
  TBlock disk;
  kavro_32::inv::BlockToDisk(block, disk);
  kavro_32::inv::WriteAt(fd, static_cast<int64_t>(n - 1) * kavro_01::kInvBlockSize, &disk, sizeof disk);
}

// A block with no terms and no right neighbour yet; its left neighbour is known when it is made,
// and next is set once this block is full.
void EmptyBlock(TBlock& b, int32_t number, int32_t prev) {
  std::memset(&b, 0, sizeof b);
  b.header = kavro_01::TBlockHeader{number, prev, kavro_01::kInvNoBlock, 0,
                                    static_cast<uint16_t>(kavro_01::kInvBlockSize)};
}

// Writes the dictionary in key order, keeping the right edge of the tree in
// memory.
void BuildIndex(const std::string& base) {
  for (const char* ext : {".n01", ".l01", ".ifp"}) {
    const int fd = backup::_lcreat((base + ext).c_str(), 0);
    backup::_lclose(fd);
  }
  const int n01 = backup::_lopen((base + ".n01").c_str(), backup::kModeReadWriteDenyNone);
  const int l01 = backup::_lopen((base + ".l01").c_str(), backup::kModeReadWriteDenyNone);
  const int ifp = backup::_lopen((base + ".ifp").c_str(), backup::kModeReadWriteDenyNone);
  // The running state of the three files, kept in memory while blocks and lists are added and
  // written to disk at the very end.
  kavro_01::Tifp_MaxFileSize control{kavro_01::kIfpControlSize, 0, 0, 0, kavro_01::kIfpPreallocMarker};
  std::vector<TBlock> edge;  // [0] the leaf being filled, [k] the node of level k
  // The block number of each element of edge: the first one counts in the leaf file, the others in
  // the node file.
  std::vector<int32_t> numbers;
  int32_t root = 1;
  auto writeNode = [&](size_t level) {
    if (numbers[level] == 1) edge[level].header.number = root;  // block 1 carries the root word
    WriteBlock(n01, numbers[level], edge[level]);
  };
  // One turn more than kTerms: the last one adds the long list, whose term must come last because
  // terms are only appended.
  for (int i = 0; i <= kTerms; ++i) {
    const std::string term = i < kTerms ? TermName(i) : kLongTerm;
    // The generated terms get 1, 2, 3, 4, 1, ... postings, and each list starts at MFN i + 1.
    const int64_t F = AppendList(ifp, control, i < kTerms ? 1 + i % 4 : kLongList, static_cast<uint32_t>(i) + 1);
    // The first term creates leaf 1 and node 1 together; the copies of both become the right edge
    // that later terms extend.
    if (i == 0) {
      backup::_expand_l01(l01, control, 1);
      backup::_expand_n01(n01, control, 1);
      kavro_01::TSpaceTrm trm;
      kavro_32::InitN_Base(&trm, l01, n01, term, F);
      edge = {trm.l01Block, trm.n01Block};
      numbers = {1, 1};
      continue;
    }
    // Refers into edge, which may move when a new root is pushed, so it must not be used after the
    // inner loop.
    TBlock& leaf = edge[0];
    if (kavro_32::IsPlace_In_Block(leaf, term)) {
      kavro_32::Insert_Term_In_Block(l01, leaf, numbers[0], term, F, leaf.header.terms + 1, false);
      continue;
    }
    // The leaf is full. Its link to the right is set before it is written, using the number that
    // the next expansion will give out, so the leaf need not be touched again.
    leaf.header.next = control.lastL01 + 1;
    WriteBlock(l01, numbers[0], leaf);
    backup::_expand_l01(l01, control, control.lastL01 + 1);
    EmptyBlock(leaf, control.lastL01, numbers[0]);
    numbers[0] = control.lastL01;
    kavro_32::Insert_Term_In_Block(l01, leaf, numbers[0], term, F, 1, false);
    std::string key = term;
    // A negative child number means a leaf and a positive one a node, which tells a node's lowest
    // level from those above.
    int32_t child = -numbers[0];
    int32_t splitLeft = 0;  // the block just split on the level below
    // Carries the new block's first key upwards until a node has room for it or the top itself was
    // split.
    for (size_t level = 1;; ++level) {
      // When node 1 splits for the first time, node 2 takes the key, and level 2 does not exist
      // yet: node 3 becomes the root with node 1 as left and node 2 as right child.
      if (level == edge.size()) {  // a new root over the old top
        backup::_expand_n01(n01, control, control.lastN01 + 1);
        TBlock top;
        kavro_32::InitN0(n01, top, control.lastN01, key, splitLeft, child);
        root = control.lastN01;
        edge.push_back(top);
        numbers.push_back(root);
        break;
      }
      TBlock& node = edge[level];
      if (kavro_32::IsPlace_In_Block(node, key)) {
        kavro_32::Insert_Term_In_Block(n01, node, numbers[level], key, static_cast<uint32_t>(child),
                                       node.header.terms + 1, false);
        writeNode(level);
        break;
      }
      // Same order as for a leaf: link, write the full node, then start its right neighbour with
      // the key that did not fit.
      node.header.next = control.lastN01 + 1;
      writeNode(level);
      splitLeft = numbers[level];
      backup::_expand_n01(n01, control, control.lastN01 + 1);
      EmptyBlock(node, control.lastN01, numbers[level]);
      numbers[level] = control.lastN01;
      kavro_32::Insert_Term_In_Block(n01, node, numbers[level], key, static_cast<uint32_t>(child), 1, false);
      writeNode(level);
      child = numbers[level];
    }
  }
  WriteBlock(l01, numbers[0], edge[0]);
  // The edge blocks are the only ones that can still differ from their copies on disk.
  for (size_t level = 1; level < edge.size(); ++level) writeNode(level);
  // Block 1 may have left the edge while a lower root was valid, so the first word of the node
  // file is set again with the final root.
  int32_t word = root;
  backup::hton_kavro_struct(&word, backup::kStructN01Root);
  kavro_32::inv::WriteAt(n01, 0, &word, sizeof word);
  kavro_01::Tifp_MaxFileSize disk;
  kavro_32::inv::ControlToDisk(control, disk);
  // Written last, when the counts and sizes in it are final.
  kavro_32::inv::WriteAt(ifp, 0, &disk, sizeof disk);
  backup::_lclose(n01);
  backup::_lclose(l01);
  backup::_lclose(ifp);
}

// The index, built on first use and removed at exit.
struct Fixture {
  std::string dir;
  std::string base;
  app::KavroAppContext* app = nullptr;
  Fixture() {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kavro64-termbench-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    base = dir + "/db";
    BuildIndex(base);
    app = app::kavro_app_init();
  }
  ~Fixture() {
    app::kavro_app_close(app);
    // FTW_DEPTH visits the files before their folder, which remove needs, and FTW_PHYS does not
    // follow symbolic links.
    nftw(dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
  // The caller closes the space. A failed open ends the program, so the benchmarks need not test
  // the result.
  kavro_01::TKavroSpace* Open(bool write) {
    kavro_01::TKavroSpace* space = kavro_32::Kavroinit(app);
    const int rc = write ? kavro_32::Kavroinitterm_write(space, base.c_str()) : kavro_32::Kavroinitterm(space, base.c_str());
    if (rc != kOk) std::abort();
    return space;
  }
};

// All benchmarks share this one index, and the insert benchmarks change it. They are registered
// last so that the reading ones meet it as built.
Fixture& Index() {
  static Fixture fixture;
  return fixture;
}

void BM_Lookup(benchmark::State& state) {
  kavro_01::TKavroSpace* space = Index().Open(false);
  std::mt19937 rng(1);
  char term[kavro_01::kInvTermBufSize];
  int found = 0;
  for (auto _ : state) {
    // The fixed seed gives the same sequence of terms in every run.
    std::snprintf(term, sizeof term, "T%07d", static_cast<int>(rng() % kTerms));
    found += kavro_32::Kavrofind_base(space, term, false) == kOk;
  }
  // Checked once after the loop, so that a wrong answer makes the run fail without adding work to
  // each look-up.
  if (found != state.iterations()) state.SkipWithError("a term was not found");
  // Node levels above the leaves; a look-up reads that many node blocks and one leaf.
  state.counters["node_levels"] = (space->trm->path.GetCount() - 2) / 2;
  state.SetItemsProcessed(state.iterations());
  kavro_32::Kavroclose(space);
}
BENCHMARK(BM_Lookup);

// Terms between two others: the look-up answers -202 with the next term.
void BM_LookupAbsent(benchmark::State& state) {
  kavro_01::TKavroSpace* space = Index().Open(false);
  std::mt19937 rng(3);
  char term[kavro_01::kInvTermBufSize];
  int next = 0;
  for (auto _ : state) {
    // The added "A" puts the term between neighbours: T0000042A comes after T0000042 and before
    // T0000043. The last number is left out, so that the next term is a generated one too.
    std::snprintf(term, sizeof term, "T%07dA", static_cast<int>(rng() % (kTerms - 1)));
    next += kavro_32::Kavrofind_base(space, term, false) == kTermNotFound;
  }
  if (next != state.iterations()) state.SkipWithError("a term was found");
  state.SetItemsProcessed(state.iterations());
  kavro_32::Kavroclose(space);
}
BENCHMARK(BM_LookupAbsent);

void BM_NextTerm(benchmark::State& state) {
  kavro_01::TKavroSpace* space = Index().Open(false);
  char term[kavro_01::kInvTermBufSize] = "";
  // The empty text sorts before every term, so this sets the walk at the start of the dictionary.
  kavro_32::Kavrofind_base(space, term, false);
  for (auto _ : state) {
    // At the end of the dictionary the walk starts over; that look-up is timed too, but happens
    // about once in a million steps.
    if (kavro_32::Kavronxtterm_base(space, term, false) != kOk) {
      term[0] = '\0';
      kavro_32::Kavrofind_base(space, term, false);
    }
  }
  state.SetItemsProcessed(state.iterations());
  kavro_32::Kavroclose(space);
}
BENCHMARK(BM_NextTerm);

void BM_StreamPostings(benchmark::State& state) {
  kavro_01::TKavroSpace* space = Index().Open(false);
  char term[kavro_01::kInvTermBufSize];
  int64_t postings = 0;
  for (auto _ : state) {
    // The term is set again on each turn, since the look-up gets a buffer it may change.
    std::snprintf(term, sizeof term, "%s", kLongTerm);
    kavro_32::Kavrofind_base(space, term, false);
    while (kavro_32::Kavronxtpost_base(space, false) == kOk) ++postings;
  }
  // Each turn must deliver the whole list. The inserts pick from generated terms and do not
  // lengthen this one.
  if (postings != state.iterations() * kLongList) state.SkipWithError("postings missing");
  state.SetItemsProcessed(postings);
  kavro_32::Kavroclose(space);
}
BENCHMARK(BM_StreamPostings)->Unit(benchmark::kMillisecond);

void BM_Insert(benchmark::State& state) {
  kavro_01::TKavroSpace* space = Index().Open(true);
  std::mt19937 rng(2);
  int failed = 0;
  for (auto _ : state) {
    const std::string term = TermName(static_cast<int>(rng() % kTerms));
    // Random MFNs up to 2 000 000 fall before, between and after those already in a list, so the
    // inserts are not plain appends.
    const kavro_01::TifpItemPosting p{1 + static_cast<uint32_t>(rng() % 2000000), 200, 1, 1, 0, 0, 0, 0};
    failed += kavro_32::InsertTerm(space, term.c_str(), p) != kOk;
  }
  if (failed != 0) state.SkipWithError("an insert failed");
  state.SetItemsProcessed(state.iterations());
  kavro_32::Kavroclose(space);
}
BENCHMARK(BM_Insert);

// Inserts of terms the dictionary does not hold yet, each between two others.
void BM_InsertNewTerm(benchmark::State& state) {
  kavro_01::TKavroSpace* space = Index().Open(true);
  std::mt19937 rng(4);
  int failed = 0;
  for (auto _ : state) {
    // The suffix keeps the new term between two generated ones: T0000042N17 lies between T0000042
    // and T0000043.
    const std::string term = TermName(static_cast<int>(rng() % kTerms)) + "N" + std::to_string(rng() % 1000000);
    failed += kavro_32::InsertTerm(space, term.c_str(), kavro_01::TifpItemPosting{1, 200, 1, 1, 0, 0, 0, 0}) != kOk;
  }
  if (failed != 0) state.SkipWithError("an insert failed");
  state.SetItemsProcessed(state.iterations());
  kavro_32::Kavroclose(space);
}
BENCHMARK(BM_InsertNewTerm);

}  // namespace
