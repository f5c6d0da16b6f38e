// Loading a sorted link file into a new inverted file in one pass: terms
// arrive in dictionary order, so the dictionary grows at its right edge and
// every term's postings are written once, in the small layout or, from 256
// postings up, in the indexed (special) layout.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FdIO.h"
#include "app_context.h"
#include "inv_coding.h"
#include "ListHelpers.h"
#include "TextHelpers.h"
#include "inv_format.h"
#include "term_insert.h"
#include "result_codes.h"
#include "bulk_build.h"
#include "bulk_loader.h"
#include "work_files.h"

namespace kavroa {

namespace {

using kavro_01::TBlock;
using kavro_01::TifpHeader;
using kavro_01::TifpItemPosting;
using kavro_01::TifpSpecial;
namespace inv = kavro_32::inv;

// Postings of one term kept in memory; a longer list spills to an overflow
// file in steps of this many postings.
constexpr int kMemoryPostings = 1000000;
// Run-time copy of the limit, which AddPosting compares with the buffer; it is process-wide, so a
// change reaches every Loader.
int g_memoryPostings = kMemoryPostings;
constexpr size_t kReadChunk = 1000000;
// Append writes the buffer out once it holds at least 4194304 bytes, so many small headers and
// lists share one write.
constexpr size_t kIfpFlush = 4 << 20;

// INT32_MIN has no positive counterpart and negating it would overflow, so 0x80000000 comes back
// unchanged; 0xFFFFFFFB (-5) becomes 5.
int32_t Abs32(uint32_t w) {
  const int32_t v = static_cast<int32_t>(w);
  return v < 0 && v != INT32_MIN ? -v : v;
}

// Negative MFN, position and extra words are taken by their absolute value;
// tag and occurrence stay as read.
void CheckPosting(TifpItemPosting& p) {
  p.mfn = static_cast<uint32_t>(Abs32(p.mfn));
  p.cnt = static_cast<uint32_t>(Abs32(p.cnt));
  p.word5 = static_cast<uint32_t>(Abs32(p.word5));
  p.word6 = static_cast<uint32_t>(Abs32(p.word6));
  p.word7 = static_cast<uint32_t>(Abs32(p.word7));
  p.word8 = static_cast<uint32_t>(Abs32(p.word8));
}

// The whole block is zeroed first so that no bytes of an earlier block, or of the stack, reach the
// disk. The link to the next block starts as "none"; AddKey sets it when the block is full.
void EmptyBlock(TBlock& b, int32_t number, int32_t prev) {
  std::memset(&b, 0, sizeof b);
  b.header = kavro_01::TBlockHeader{number, prev, kavro_01::kInvNoBlock, 0,
                                    static_cast<uint16_t>(kavro_01::kInvBlockSize)};
}

}  // namespace

// ---- digest of a list ------------------------------------------------------

ListDigest::ListDigest(std::string_view term, int words) : h_(0x6A09E667F3BCC909ULL), words_(words) {
  // Bytes from the first NUL on do not count; without a NUL, find gives npos and the whole term
  // stays.
  term = term.substr(0, term.find('\0'));
  uint64_t v = 0;
  size_t i = 0;
  for (; i < term.size(); ++i) {
    v = v << 8 | static_cast<unsigned char>(term[i]);
    // Eight bytes are packed into one word, first byte highest. The rest goes in after the loop:
    // "ab" gives Mix(0x6162), then Mix(2) for the length.
    if (i % 8 == 7) {
      Mix(v);
      v = 0;
    }
  }
  Mix(v);
  Mix(term.size());
}

// The rotation and the multiplication work on the running state, so the digest depends on the
// order of the values, and even a zero value changes the position of the bits.
void ListDigest::Mix(uint64_t v) {
  h_ ^= v * 0x9E3779B97F4A7C15ULL;
  h_ = (h_ << 29 | h_ >> 35) * 0xBF58476D1CE4E5B9ULL;
}

// Two 32-bit fields go into each mixed word. In the four-word form, words 5 to 8 are left out, so
// whatever they hold does not affect the digest.
void ListDigest::Add(const TifpItemPosting& p) {
  Mix(static_cast<uint64_t>(p.mfn) << 32 | p.tag);
  Mix(static_cast<uint64_t>(p.occ) << 32 | p.cnt);
  if (words_ == 8) {
    Mix(static_cast<uint64_t>(p.word5) << 32 | p.word6);
    Mix(static_cast<uint64_t>(p.word7) << 32 | p.word8);
  }
}

// Works on a copy of the state, so the list can still grow afterwards. CompleteTerm adds these
// results up, which makes the total independent of the order of the terms.
uint64_t ListDigest::End() const {
  uint64_t z = h_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

Loader::Loader(KavroaCtx* ctx, bool plus, const LoadFiles& files, const std::string& workDir)
    : ctx_(ctx), plus_(plus), width_(kavro_01::PostingSlotSize(plus)), ifp_(files.ifp), l01_(files.l01),
      n01_(files.n01), ifpPath_(files.ifpPath), l01Path_(files.l01Path), n01Path_(files.n01Path), workDir_(workDir) {}

// Covers exits that skip the cleanup in Run; a second DropOverflow finds no descriptor and no path
// and does nothing. The three output descriptors are left open for LoadLinkFileTo to close.
Loader::~Loader() { DropOverflow(); }

// The first error code is kept, and later ones only add their message. The constant false lets
// callers log, record and return in one statement.
bool Loader::Fail(int code, const std::string& message) {
  if (!message.empty()) Protocol(ctx_, message);
  if (result_ == kOk) result_ = code;
  return false;
}

bool Loader::WriteFailed(const std::string& path, const std::string& message) {
  return Fail(work::WriteFailed(ctx_, path, kFileError), message);
}

// ---- posting file ----------------------------------------------------------

bool Loader::Append(const void* data, size_t n) {
  // end_ counts the buffered bytes too, so it is the file offset of the next byte appended;
  // CompleteTerm takes its offsets from it. The data must not lie inside out_, since the insertion
  // may move that buffer.
  out_.insert(out_.end(), static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + n);
  end_ += static_cast<int64_t>(n);
  if (out_.size() >= kIfpFlush) return FlushIfp();
  return true;
}

// flushed_ is the file offset of the first byte in out_. It moves on only after a complete write,
// together with the clearing of the buffer; otherwise the two would no longer match.
bool Loader::FlushIfp() {
  if (out_.empty()) return true;
  if (!utils::PWriteFully(ifp_, out_.data(), out_.size(), flushed_))
    return WriteFailed(ifpPath_, "posting file not written");
  flushed_ += static_cast<int64_t>(out_.size());
  out_.clear();
  return true;
}

// The meaning of a, b and c depends on the place: a segment repeats its posting count three times,
// while the head of the indexed layout holds the postings, the segments and the index slots.
bool Loader::AppendHeader(int32_t nextLow, int32_t nextHigh, int32_t a, int32_t b, int32_t c) {
  TifpHeader h{nextLow, nextHigh, a, b, c}, disk;
  inv::SegHeaderToDisk(h, disk);
  return Append(&disk, sizeof disk);
}

// ---- postings of the pending term -----------------------------------------

// Ends the overflow file of a term: the next term's postings start in
// memory again, and a list it spills starts at the beginning of a new file.
void Loader::DropOverflow() {
  if (overflowFd_ >= 0) ::close(overflowFd_);
  overflowFd_ = -1;
  if (!overflowPath_.empty()) ::unlink(overflowPath_.c_str());
  overflowPath_.clear();
  // Zero is what tells Slots to read from memory again.
  moved_ = 0;
}

// Writes the first count postings but empties the whole buffer, so callers must pass buf_.size(),
// or the remainder would be lost.
bool Loader::Spill(size_t count) {
  if (overflowFd_ < 0) {
    overflowPath_ = workDir_ + "/overflow.pst";
    overflowFd_ = work::CreateNew(overflowPath_);
    if (overflowFd_ < 0)
      return Fail(work::WriteFailed(ctx_, overflowPath_, kLoadFailed),
                  "sorting posting error: file create failed " + overflowPath_);
  }
  std::vector<unsigned char> bytes(count * static_cast<size_t>(width_));
  for (size_t i = 0; i < count; ++i) inv::PostingToDisk(buf_[i], plus_, bytes.data() + i * static_cast<size_t>(width_));
  // Posting i of the term lands at byte i * width_, across all spills; Slots reads by the same
  // rule.
  if (!utils::PWriteFully(overflowFd_, bytes.data(), bytes.size(), moved_ * width_))
    return WriteFailed(overflowPath_, "overflow file not written");
  moved_ += static_cast<int64_t>(count);
  buf_.clear();
  return true;
}

// Disk form of the postings from..from+count-1 of the pending term: from
// memory, or from the overflow file once it holds the whole list.
bool Loader::Slots(int64_t from, int64_t count, unsigned char* out) {
  // Nothing was spilled, so buf_ holds the complete list. In the other case CompleteTerm must have
  // spilled the tail first, because the file is then the single source.
  if (moved_ == 0) {
    for (int64_t i = 0; i < count; ++i)
      inv::PostingToDisk(buf_[static_cast<size_t>(from + i)], plus_, out + i * width_);
    return true;
  }
  if (!work::PReadAll(overflowFd_, out, static_cast<size_t>(count * width_), from * width_))
    return Fail(kFileError, "overflow file not read");
  return true;
}

// Requires the postings of a term in ascending order. The previous one is kept in last_ rather
// than taken from buf_, which a spill may just have emptied.
bool Loader::AddPosting(const TifpItemPosting& p) {
  if (n_ > 0) {
    const int c = backup::ComparePostings(p, last_);
    if (c < 0) return Fail(kLoadFailed, "sorting posting error term=" + pending_ + ", prevterm=" + pending_);
    // An equal posting is one record counted once: keep the first.
    if (c == 0) return true;
  }
  // The spill waits until one more posting arrives: a list of exactly 1000000 stays in memory, and
  // the 1000001st sends the first million to the file.
  if (static_cast<int>(buf_.size()) >= g_memoryPostings && !Spill(buf_.size())) return false;
  buf_.push_back(p);
  last_ = p;
  ++n_;
  // Reached by kept postings only, so the digest and n_ both ignore duplicates.
  list_.Add(p);
  return true;
}

// Writes the pending list to the posting file and then enters its key. It leaves n_ and buf_ as
// they are; Line resets them when it starts the next term.
bool Loader::CompleteTerm() {
  if (n_ == 0) return true;
  // The list begins at the current end of the file, and this offset becomes the value of the key.
  const int64_t first = end_;
  const int64_t n = n_;
  if (moved_ > 0 && !Spill(buf_.size())) return false;  // the whole list now lies in the overflow file
  std::vector<unsigned char> chunk;
  if (n < kavro_01::kSpecialLayoutMinPostings) {
    if (!AppendHeader(kavro_01::kIfpLastSegment, kavro_01::kIfpLastSegment, static_cast<int32_t>(n),
                      static_cast<int32_t>(n), static_cast<int32_t>(n)))
      return false;
    chunk.resize(static_cast<size_t>(n * width_));
    if (!Slots(0, n, chunk.data()) || !Append(chunk.data(), chunk.size())) return false;
  } else {
    const int64_t w = width_;
    // Segments grow with the list in steps of 4096 bytes: up to 32768 postings give 4096, 32769
    // give 8192.
    const int64_t S = ((n - 1) / 32768 + 1) * 4096;  // segment size
    // Headers are not counted here. For example, 1023 postings with 16-byte slots give 16368 /
    // 4096 + 1 = 4 segments.
    const int64_t G = (n * w) / S + 1;                // segments
    const int64_t K = (S - kavro_01::kIfpHeaderSize) / w;  // postings per full segment
    const int64_t I = kavro_01::SpecialCapacity(static_cast<int>(G));  // index slots
    if (!AppendHeader(kavro_01::kIfpSpecialMarker, kavro_01::kIfpSpecialMarker, static_cast<int32_t>(n),
                      static_cast<int32_t>(G), static_cast<int32_t>(I)))
      return false;
    const int itemSize = kavro_01::SpecialItemSize(plus_);
    std::vector<unsigned char> item(static_cast<size_t>(itemSize));
    const int64_t segBase = first + kavro_01::kIfpHeaderSize + I * itemSize;
    for (int64_t m = 0; m < I; ++m) {
      // Slots from G on keep these zeros; without the refill they would repeat the last segment's
      // entry.
      std::fill(item.begin(), item.end(), 0);
      if (m < G) {
        unsigned char slot[kavro_01::kPostingSizePlus];
        // Each entry repeats the first posting of its segment. m * K stays below n for every m <
        // G, because K slots take less room than S bytes.
        if (!Slots(m * K, 1, slot)) return false;
        TifpSpecial sp{};
        inv::PostingFromDisk(slot, plus_, sp.first);
        // The distance between segments is the header plus K whole slots, which may be less than
        // S. It must equal the bytes appended for a full segment below, or the stored offsets
        // would miss their targets.
        const int64_t at = segBase + m * (kavro_01::kIfpHeaderSize + K * w);
        sp.segLow = kavro_01::OffsetLow(at);
        sp.segHigh = kavro_01::OffsetHigh(at);
        inv::SpecialToDisk(sp, plus_, item.data());
      }
      if (!Append(item.data(), item.size())) return false;
    }
    for (int64_t m = 0; m < G; ++m) {
      // The last segment takes the rest, which is at least one posting and can exceed K: with a
      // 20-byte header and 16-byte slots K is 254, and 1023 postings leave 1023 - 3 * 254 = 261.
      const int64_t c = m + 1 < G ? K : n - (G - 1) * K;
      const int64_t next = segBase + (m + 1) * (kavro_01::kIfpHeaderSize + K * w);
      const bool lastSeg = m + 1 == G;
      if (!AppendHeader(lastSeg ? kavro_01::kIfpLastSegment : kavro_01::OffsetLow(next),
                        lastSeg ? kavro_01::kIfpLastSegment : kavro_01::OffsetHigh(next), static_cast<int32_t>(c),
                        static_cast<int32_t>(c), static_cast<int32_t>(c)))
        return false;
      chunk.resize(static_cast<size_t>(c * w));
      if (!Slots(m * K, c, chunk.data()) || !Append(chunk.data(), chunk.size())) return false;
    }
  }
  // All postings have been copied to the output by now, so the overflow file can go; moved_ must
  // be zero before the next term starts.
  DropOverflow();
  if (!AddKey(pending_, first)) return false;
  // The totals change only after both the postings and the key are in, so they describe completed
  // terms.
  ++terms_;
  postings_ += n;
  digest_ += list_.End();
  return true;
}

// ---- dictionary -------------------------------------------------------------

bool Loader::WriteBlock(int fd, const std::string& path, const TBlock& block) {
  // The conversion goes into a separate block, so the one in edge_ keeps its memory form and can
  // take more keys.
  TBlock disk;
  inv::BlockToDisk(block, disk);
  // Blocks are numbered from 1, so block 1 lies at offset 0 and block 3 at twice the block size.
  if (!utils::PWriteFully(fd, &disk, sizeof disk,
                       static_cast<int64_t>(block.header.number - 1) * kavro_01::kInvBlockSize))
    return WriteFailed(path, "dictionary not written");
  return true;
}

// Keys must come in ascending order. edge_[0] is the rightmost leaf, edge_[1] and up are the
// rightmost nodes of each level, and the last entry is the root; blocks to their left are
// finished. Inserting at position terms + 1 is therefore always an append.
bool Loader::AddKey(const std::string& key, int64_t value) {
  if (edge_.empty()) {
    // First term: leaf 1 and the root node 1 with the low key pointing at it.
    edge_.resize(2);
    EmptyBlock(edge_[0], 1, kavro_01::kInvNoBlock);
    kavro_32::Insert_Term_In_Block(-1, edge_[0], 1, key, value, 1, false);
    EmptyBlock(edge_[1], 1, kavro_01::kInvNoBlock);
    const char low = static_cast<char>(kavro_01::kInvLowKey);
    // Children are stored with a sign: negative for a leaf, positive for a node. The -1 is leaf 1,
    // filed under the low key.
    kavro_32::Insert_Term_In_Block(-1, edge_[1], 1, std::string_view(&low, 1), static_cast<uint32_t>(-1), 1, false);
    leaves_ = nodes_ = 1;
    return WriteBlock(n01_, n01Path_, edge_[1]);
  }
  TBlock& leaf = edge_[0];
  if (kavro_32::IsPlace_In_Block(leaf, key)) {
    // A leaf that still has room changes in memory only; it is written when it fills up or in
    // Finish.
    kavro_32::Insert_Term_In_Block(-1, leaf, leaf.header.number, key, value, leaf.header.terms + 1, false);
    return true;
  }
  // The leaf is full: it is finished, a new one starts with this key, and
  // the key goes up as the separator of the new leaf.
  leaf.header.next = leaves_ + 1;
  if (!WriteBlock(l01_, l01Path_, leaf)) return false;
  // The old number is passed by value, so it is read before the block is cleared and becomes the
  // back link of the new leaf.
  EmptyBlock(leaf, leaves_ + 1, leaf.header.number);
  ++leaves_;
  kavro_32::Insert_Term_In_Block(-1, leaf, leaf.header.number, key, value, 1, false);
  // With seven leaves in place, the new one is number 8 and goes up as -8.
  int32_t child = -leaves_;
  int32_t left = 0;  // the block that child was split from
  // The key climbs until a level has room. Level 1 exists from the first term on, so left has been
  // set by a split before a new root needs it.
  for (size_t level = 1;; ++level) {
    if (level == edge_.size()) {
      // No level left: a new root over the old top block and the new one.
      ++nodes_;
      TBlock root;
      EmptyBlock(root, nodes_, kavro_01::kInvNoBlock);
      const char low = static_cast<char>(kavro_01::kInvLowKey);
      kavro_32::Insert_Term_In_Block(-1, root, nodes_, std::string_view(&low, 1), static_cast<uint32_t>(left), 1,
                                     false);
      kavro_32::Insert_Term_In_Block(-1, root, nodes_, key, static_cast<uint32_t>(child), 2, false);
      // This may move the blocks of edge_, so the reference leaf must not be used from here on.
      edge_.push_back(root);
      // The root block goes to disk before WriteRoot makes the file point to it.
      if (!WriteBlock(n01_, n01Path_, root)) return false;
      return WriteRoot();
    }
    TBlock& node = edge_[level];
    if (kavro_32::IsPlace_In_Block(node, key)) {
      kavro_32::Insert_Term_In_Block(-1, node, node.header.number, key, static_cast<uint32_t>(child),
                                     node.header.terms + 1, false);
      // Unlike leaves, nodes are written after every added key, so Finish has no nodes left to
      // write.
      return WriteBlock(n01_, n01Path_, node);
    }
    // A full node is not halved: it keeps all its keys, and its right neighbour starts with just
    // the new one. That suits ascending keys, since nothing will be added to the left block again.
    node.header.next = nodes_ + 1;
    if (!WriteBlock(n01_, n01Path_, node)) return false;
    left = node.header.number;
    EmptyBlock(node, nodes_ + 1, left);
    ++nodes_;
    kavro_32::Insert_Term_In_Block(-1, node, node.header.number, key, static_cast<uint32_t>(child), 1, false);
    if (!WriteBlock(n01_, n01Path_, node)) return false;
    // Positive this time, because the level above points to a node.
    child = node.header.number;
  }
}

// The root number is the first word of the node file.
bool Loader::WriteRoot() {
  // Node block 1 begins at the same offset as this word, so the root must be written after that
  // block's last write. That holds because block 1 leaves the edge in the split that leads to the
  // first call here.
  const uint32_t root = static_cast<uint32_t>(edge_.back().header.number);
  const unsigned char be[4] = {static_cast<unsigned char>(root >> 24), static_cast<unsigned char>(root >> 16),
                               static_cast<unsigned char>(root >> 8), static_cast<unsigned char>(root)};
  if (!utils::PWriteFully(n01_, be, sizeof be, 0)) return WriteFailed(n01Path_, "dictionary not written");
  return true;
}

// ---- the pass ----------------------------------------------------------------

bool Loader::Line(std::string_view line) {
  TifpItemPosting p;
  std::string_view term;
  if (!ParseLinkLine(line, plus_ ? 8 : 4, p, term))
    return Fail(kLoadFailed, "lk read error after term=" + pending_ + ", length=" + std::to_string(pending_.size()));
  CheckPosting(p);
  // Declared outside the branch because term points into it until the end of the method.
  std::string cut;
  if (term.size() > static_cast<size_t>(kavro_01::kInvMaxKeyLen)) {
    cut.assign(term);
    backup::concatUtf8(cut, kavro_01::kInvMaxKeyLen);
    term = cut;
    // If nothing is left after the cut, the line is skipped without an error.
    if (term.empty()) return true;
  }
  if (n_ > 0) {
    // The comparison uses the shortened term, so long terms that agree after the cut become one
    // term, and their postings must then be in order as one list. Terms that compare equal keep
    // the spelling that came first.
    const int c = backup::keycmpUtf8(term.data(), pending_.data(), static_cast<int>(term.size()),
                                     static_cast<int>(pending_.size()));
    if (c < 0)
      return Fail(kLoadFailed, "sorting error term=" + std::string(term) + ", length=" + std::to_string(term.size()) +
                                   ", prevterm=" + pending_ + ", length=" + std::to_string(pending_.size()));
    if (c == 0) return AddPosting(p);
    // A greater term proves the pending one complete, which is why its list can be written now.
    if (!CompleteTerm()) return false;
  }
  pending_.assign(term);
  // Zero also makes AddPosting ignore last_, which still holds a posting of the previous term.
  n_ = 0;
  buf_.clear();
  list_ = ListDigest(pending_, plus_ ? 8 : 4);
  return AddPosting(p);
}

int Loader::Run(const std::string& linkPath) {
  const auto t0 = std::chrono::steady_clock::now();
  const int fd = ::open(linkPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Protocol(ctx_, "link file not opened: " + linkPath);
    // Returned directly, without going through result_, as nothing has been loaded yet.
    return kFileError;
  }
  std::vector<char> chunk(kReadChunk);
  std::string carry;
  bool ok = true;
  for (;;) {
    // Checked once per chunk, so a stop takes effect after at most 1000000 more bytes of lines.
    if (app::CheckStopProcess(ctx_->app)) {
      Protocol(ctx_, "load stopped");
      ok = Fail(kLoadFailed, "");
      break;
    }
    const ssize_t got = work::ReadSome(fd, chunk.data(), chunk.size());
    if (got < 0) {
      ok = Fail(kLoadFailed, "link file not read: " + linkPath);
      break;
    }
    if (got == 0) break;
    // carry starts with the unfinished line of the previous chunk, so a line cut by a chunk border
    // is whole again here.
    carry.append(chunk.data(), static_cast<size_t>(got));
    size_t pos = 0;
    for (;;) {
      const size_t lf = carry.find('\n', pos);
      if (lf == std::string::npos) break;
      size_t len = lf - pos;
      while (len > 0 && carry[pos + len - 1] == '\r') --len;
      // Blank lines are skipped. The view points into carry, which stays unchanged until all lines
      // of this round are done.
      if (len > 0 && !Line(std::string_view(carry).substr(pos, len))) {
        ok = false;
        break;
      }
      pos = lf + 1;
    }
    if (!ok) break;
    // Removes the finished lines in one step; erasing after each line would move the rest of the
    // chunk every time.
    carry.erase(0, pos);
  }
  ::close(fd);
  if (ok) {
    size_t len = carry.size();
    while (len > 0 && carry[len - 1] == '\r') --len;
    // The last line may lack a line end and is still waiting in carry.
    if (len > 0) ok = Line(std::string_view(carry).substr(0, len));
  }
  // The last term has no greater successor to close it, so it is closed here.
  if (ok) ok = CompleteTerm();
  if (ok) ok = Finish();
  DropOverflow();
  char msg[200];
  // Logged after a failure too, with the terms completed until then.
  std::snprintf(msg, sizeof msg, "load: %lld terms, %lld postings, %.2f s", (long long)terms_, (long long)postings_,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  Protocol(ctx_, msg);
  return ok ? kOk : result_;
}

bool Loader::Finish() {
  if (!FlushIfp()) return false;
  // The rightmost leaf has been in memory only; with no terms there is no leaf to write.
  if (!edge_.empty() && !WriteBlock(l01_, l01Path_, edge_[0])) return false;
  // The control record needs the final end and block counts, so it is written last, directly to
  // offset 0 and past the append buffer.
  kavro_01::Tifp_MaxFileSize control{kavro_01::OffsetLow(end_), kavro_01::OffsetHigh(end_), nodes_, leaves_,
                                     kavro_01::kIfpPreallocMarker},
      disk;
  inv::ControlToDisk(control, disk);
  if (!utils::PWriteFully(ifp_, &disk, sizeof disk, 0)) return WriteFailed(ifpPath_, "posting file not written");
  const struct {
    int fd;
    const std::string& path;
    off_t size;
  } files[] = {{ifp_, ifpPath_, static_cast<off_t>(end_)},
               {l01_, l01Path_, static_cast<off_t>(leaves_) * kavro_01::kInvBlockSize},
               {n01_, n01Path_, static_cast<off_t>(nodes_) * kavro_01::kInvBlockSize}};
  // Sets each file to exactly the size its counters give. This comes before the sync so that the
  // new sizes are covered by it.
  for (const auto& f : files)
    if (::ftruncate(f.fd, f.size) != 0) return WriteFailed(f.path, "inverted file not cut to size");
  for (const auto& f : files)
    if (::fsync(f.fd) != 0) return WriteFailed(f.path, "inverted file not synced");
  return true;
}

void SetLoadMemoryPostingsForTesting(int postings) {
  // Zero or a negative number restores the default.
  g_memoryPostings = postings > 0 ? postings : kMemoryPostings;
}

int LoadLinkFileTo(KavroaCtx* ctx, const std::string& linkPath, const std::string& ifpPath,
                   const std::string& l01Path, const std::string& n01Path, bool plus, LoadSummary* summary) {
  if (ctx == nullptr) return kInvertedFileError;
  struct stat st;
  if (::stat(linkPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kInvertedFileError;
  // Declared before the loader, so it outlives it: the loader removes its overflow file while the
  // directory object still exists.
  work::WorkDir dir(ifpPath);
  if (!dir.ok()) return work::WriteFailed(ctx, work::DirOf(ifpPath), kFileError);
  LoadFiles files{-1, -1, -1, ifpPath, l01Path, n01Path};
  int rc = kOk;
  auto create = [&](int& fd, const std::string& path) {
    // After the first failure the remaining files are not created and their descriptors stay -1,
    // which the closing loop skips.
    if (rc == kOk && (fd = work::CreateNew(path)) < 0) rc = work::WriteFailed(ctx, path, kFileError);
  };
  create(files.ifp, ifpPath);
  create(files.l01, l01Path);
  create(files.n01, n01Path);
  if (rc == kOk) {
    Loader loader(ctx, plus, files, dir.path());
    rc = loader.Run(linkPath);
    // Filled whether or not the run succeeded, but left untouched when an output file could not be
    // created.
    if (summary != nullptr) *summary = loader.summary();
  }
  for (int fd : {files.ifp, files.l01, files.n01})
    if (fd >= 0) ::close(fd);
  return rc;
}

int LoadStagedPart(KavroaCtx* ctx, const std::string& linkPath, const std::string& trmPath, int part, bool plus,
                   LoadSummary* summary) {
  // Parts count from 1, and the number is appended after the extension of each of the three files.
  if (part < 1 || part > kavro_01::kInvPartitionCount) return kInvertedFileError;
  const std::string n = std::to_string(part);
  const std::string fresh = trmPath + kStagedStem;
  return LoadLinkFileTo(ctx, linkPath, fresh + kavro_01::kExtIfpPart + n, fresh + kavro_01::kExtL01Part + n,
                        fresh + kavro_01::kExtN01Part + n, plus, summary);
}

int LoadLinkFile(KavroaCtx* ctx, const std::string& linkPath, const std::string& outBase, bool plus) {
  return LoadLinkFileTo(ctx, linkPath, outBase + kavro_01::kExtIfp, outBase + kavro_01::kExtL01,
                        outBase + kavro_01::kExtN01, plus);
}

}  // namespace kavroa
