// External sort of link files: in memory when the file fits, otherwise by
// term-range partitions sorted one after another or in worker processes.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FdIO.h"
#include "IniFile.h"
#include "TextUtil.h"
#include "app_context.h"
#include "TextHelpers.h"
#include "result_codes.h"
#include "bulk_build.h"
#include "work_files.h"

namespace kavroa {

namespace {

int64_t g_testLimit = 0;

// Files from this size up are cut into partitions for the workers even when
// they would fit in memory.
constexpr int64_t kShareBytes = 8 << 20;

int64_t MemoryLimit() {
  if (g_testLimit > 0) return g_testLimit;
  const int64_t pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  const int64_t phys = pages > 0 && pageSize > 0 ? pages * pageSize : 0;
  if (phys <= 10000009) return 1000000;
  if (phys < 8589934600LL) return phys / 10;
  return 858993459;
}

// One line of the text in memory: where it starts, where its term starts and
// where each number ends.
struct Line {
  const char* start = nullptr;
  uint32_t length = 0;      // without the line end
  uint32_t termStart = 0;   // offset of the term
  uint8_t words = 0;
  uint32_t numEnd[8] = {};  // offset of the blank after each number
};

// Finds the blanks of a line; false when it holds fewer than `words`
// numbers or no term.
bool MakeLine(const char* p, size_t n, int words, Line& line) {
  line.start = p;
  line.length = static_cast<uint32_t>(n);
  line.words = static_cast<uint8_t>(words);
  size_t from = 0;
  for (int w = 0; w < words; ++w) {
    const void* b = std::memchr(p + from, ' ', n - from);
    if (b == nullptr) return false;
    const size_t at = static_cast<const char*>(b) - p;
    line.numEnd[w] = static_cast<uint32_t>(at);
    from = at + 1;
  }
  line.termStart = static_cast<uint32_t>(from);
  return from < n;
}

bool LineLess(const Line& a, const Line& b) {
  const int c = backup::keycmpUtf8(a.start + a.termStart, b.start + b.termStart,
                                   static_cast<int>(a.length - a.termStart),
                                   static_cast<int>(b.length - b.termStart));
  if (c != 0) return c < 0;
  uint32_t sa = 0, sb = 0;
  for (int i = 0; i < a.words; ++i) {
    const uint32_t la = a.numEnd[i] - sa, lb = b.numEnd[i] - sb;
    if (la != lb) return la < lb;
    const int m = std::memcmp(a.start + sa, b.start + sb, la);
    if (m != 0) return m < 0;
    sa = a.numEnd[i] + 1;
    sb = b.numEnd[i] + 1;
  }
  return false;
}

int Words(const KavroaCtx* ctx) { return ctx->fullText ? 8 : 4; }

// Calls fn(pointer, length) for every line of text (lines end at LF, a CR
// before it is dropped; a last line without line end counts).
template <class Fn>
void ForEachLine(const char* text, size_t size, Fn fn) {
  size_t pos = 0;
  while (pos < size) {
    const void* lf = std::memchr(text + pos, '\n', size - pos);
    const size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - text) : size;
    size_t len = end - pos;
    while (len > 0 && text[pos + len - 1] == '\r') --len;
    if (len > 0) fn(text + pos, len);
    pos = end + 1;
  }
}

bool ReadWhole(const std::string& path, std::vector<char>& data) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    data.resize(static_cast<size_t>(st.st_size));
    ok = data.empty() || work::PReadAll(fd, data.data(), data.size(), 0);
  }
  ::close(fd);
  return ok;
}

// The first number of a line as an unsigned value when it is written the
// plain way (digits, no leading zero, at most 2^32 - 1): for such numbers
// the line order (shorter first, then by characters) is numeric order.
bool PlainNumber(const char* p, size_t n, uint32_t& value) {
  if (n == 0 || n > 10 || (p[0] == '0' && n > 1)) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned d = static_cast<unsigned char>(p[i]) - '0';
    if (d > 9) return false;
    v = v * 10 + d;
  }
  if (v > UINT32_MAX) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// Distinct terms of the lines, numbered in order of first occurrence. The
// terms are copied together, so that looking one up reads memory that stays
// in the cache rather than the place of its first line.
class TermTable {
 public:
  TermTable() : slots_(1 << 16, 0) {}
  uint32_t Id(std::string_view term) {
    const uint64_t h = std::hash<std::string_view>{}(term);
    const uint32_t tag = static_cast<uint32_t>(h >> 32) | 1u;
    const size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
      const uint64_t slot = slots_[i];
      if (slot == 0) {
        const uint32_t id = static_cast<uint32_t>(spans_.size());
        spans_.emplace_back(arena_.size(), term.size());
        arena_.append(term);
        slots_[i] = (static_cast<uint64_t>(tag) << 32) | id;
        if (spans_.size() * 2 > slots_.size()) Grow();
        return id;
      }
      if (static_cast<uint32_t>(slot >> 32) == tag && Term(static_cast<uint32_t>(slot)) == term)
        return static_cast<uint32_t>(slot);
    }
  }
  size_t size() const { return spans_.size(); }
  std::string_view Term(uint32_t id) const {
    return std::string_view(arena_.data() + spans_[id].first, spans_[id].second);
  }

 private:
  void Grow() {
    std::vector<uint64_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (uint64_t slot : old) {
      if (slot == 0) continue;
      const uint64_t h = std::hash<std::string_view>{}(Term(static_cast<uint32_t>(slot)));
      size_t i = static_cast<size_t>(h) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }
  std::vector<uint64_t> slots_;  // tag << 32 | id; 0 empty
  std::string arena_;
  std::vector<std::pair<size_t, size_t>> spans_;  // offset and length in arena_
};

// One line of the text in memory during the sort: its place and its key.
struct Entry {
  uint64_t key;
  uint32_t offset;
  uint32_t length;
};

int BitWidth(uint64_t v) {
  int n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

// Stable least-significant-digit radix sort of the entries by their keys'
// low `bits` bits.
void RadixSort(std::vector<Entry>& entries, int bits) {
  constexpr int kDigit = 11;
  std::vector<Entry> tmp(entries.size());
  for (int shift = 0; shift < bits; shift += kDigit) {
    size_t count[(1 << kDigit) + 1] = {};
    for (const Entry& e : entries) ++count[((e.key >> shift) & ((1 << kDigit) - 1)) + 1];
    for (int d = 0; d < (1 << kDigit); ++d) count[d + 1] += count[d];
    for (const Entry& e : entries) tmp[count[(e.key >> shift) & ((1 << kDigit) - 1)]++] = e;
    entries.swap(tmp);
  }
}

// Sorts entries whose keys hold a term id (high word) and a plain MFN (low
// word). The distinct terms are ranked once, the entries sorted by (rank,
// MFN), and only entries equal in both are compared as whole lines.
void RankedSort(const char* text, int words, TermTable& table, std::vector<Entry>& entries) {
  std::vector<std::string_view> terms(table.size());
  for (size_t i = 0; i < terms.size(); ++i) terms[i] = table.Term(static_cast<uint32_t>(i));
  std::vector<uint32_t> byTerm(terms.size());
  for (size_t i = 0; i < byTerm.size(); ++i) byTerm[i] = static_cast<uint32_t>(i);
  auto cmp = [&](uint32_t a, uint32_t b) {
    return backup::keycmpUtf8(terms[a].data(), terms[b].data(), static_cast<int>(terms[a].size()),
                              static_cast<int>(terms[b].size()));
  };
  std::sort(byTerm.begin(), byTerm.end(), [&](uint32_t a, uint32_t b) { return cmp(a, b) < 0; });
  // Terms the key order holds equal share a rank.
  std::vector<uint32_t> rank(terms.size());
  uint32_t r = 0;
  for (size_t i = 0; i < byTerm.size(); ++i) {
    if (i > 0 && cmp(byTerm[i - 1], byTerm[i]) != 0) ++r;
    rank[byTerm[i]] = r;
  }
  uint64_t maxMfn = 0;
  for (const Entry& e : entries) maxMfn = std::max<uint64_t>(maxMfn, e.key & 0xFFFFFFFFu);
  const int mfnBits = BitWidth(maxMfn);
  for (Entry& e : entries) e.key = (static_cast<uint64_t>(rank[e.key >> 32]) << mfnBits) | (e.key & 0xFFFFFFFFu);
  RadixSort(entries, mfnBits + BitWidth(r));
  // Lines of one term and record, by their other numbers; they mostly come
  // in order already (the sort is stable).
  auto less = [&](const Entry& a, const Entry& b) {
    Line la, lb;
    MakeLine(text + a.offset, a.length, words, la);
    MakeLine(text + b.offset, b.length, words, lb);
    return LineLess(la, lb);
  };
  for (size_t i = 0; i < entries.size();) {
    size_t j = i + 1;
    while (j < entries.size() && entries[j].key == entries[i].key) ++j;
    if (j - i > 1) {
      const auto from = entries.begin() + static_cast<std::ptrdiff_t>(i);
      const auto to = entries.begin() + static_cast<std::ptrdiff_t>(j);
      if (!std::is_sorted(from, to, less)) std::sort(from, to, less);
    }
    i = j;
  }
}

class Sorter {
 public:
  explicit Sorter(KavroaCtx* ctx) : ctx_(ctx), words_(Words(ctx)), limit_(MemoryLimit()) {}

  // Sorts `in` into a new file `out`.
  int Sort(const std::string& in, const std::string& out, bool allowWorkers) {
    struct stat st;
    if (::stat(in.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      Protocol(ctx_, "sorting: link file not opened: " + in);
      return kFileError;
    }
    const int64_t size = st.st_size;
    // A file that fits is sorted here, unless workers may share a large one.
    const bool share = allowWorkers && ctx_->processCount > 1 && size >= kShareBytes;
    if (size <= limit_ * 4 / 3 && !share) return SortInMemory(in, out);
    return SortByPartitions(in, out, size, allowWorkers);
  }

  int64_t dropped() const { return dropped_; }

 private:
  int SortInMemory(const std::string& in, const std::string& out) { return SortInMemory(std::vector<std::string>{in}, out); }

  // Sorts the lines of the files, taken together, into `out`.
  int SortInMemory(const std::vector<std::string>& ins, const std::string& out) {
    std::vector<char> data;
    for (const std::string& in : ins) {
      std::vector<char> more;
      if (!ReadWhole(in, more)) {
        Protocol(ctx_, "sorting: link file not read: " + in);
        return kFileError;
      }
      if (data.empty()) data.swap(more);
      else data.insert(data.end(), more.begin(), more.end());
    }
    if (data.size() > UINT32_MAX) return SortHuge(data, out);
    // Lines whose MFN is a plain number (all that extraction writes) are
    // sorted by term rank and MFN; any other line makes the sort compare
    // whole lines throughout.
    bool ranked = true;
    std::vector<Entry> entries;
    entries.reserve(data.size() / 24 + 1);
    TermTable table;
    const char* text = data.data();
    ForEachLine(text, data.size(), [&](const char* p, size_t n) {
      Line l;
      if (!MakeLine(p, n, words_, l)) {
        ++dropped_;
        Protocol(ctx_, "sorting: incorrect term line " + std::string(p, std::min<size_t>(n, 80)));
        return;
      }
      uint32_t mfn = 0;
      if (ranked && !PlainNumber(p, l.numEnd[0], mfn)) ranked = false;
      const uint32_t id = ranked ? table.Id(std::string_view(p + l.termStart, n - l.termStart)) : 0;
      entries.push_back({(static_cast<uint64_t>(id) << 32) | mfn, static_cast<uint32_t>(p - text),
                         static_cast<uint32_t>(n)});
    });
    if (app::CheckStopProcess(ctx_->app)) return kStageStopped;
    if (ranked) {
      RankedSort(text, words_, table, entries);
    } else {
      std::vector<Line> lines(entries.size());
      std::vector<uint32_t> order(entries.size());
      for (size_t i = 0; i < entries.size(); ++i) {
        MakeLine(text + entries[i].offset, entries[i].length, words_, lines[i]);
        order[i] = static_cast<uint32_t>(i);
      }
      std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return LineLess(lines[a], lines[b]); });
      std::vector<Entry> sorted(entries.size());
      for (size_t i = 0; i < order.size(); ++i) sorted[i] = entries[order[i]];
      entries.swap(sorted);
    }
    if (app::CheckStopProcess(ctx_->app)) return kStageStopped;
    return WriteLines(text, entries, out);
  }

  // A text beyond the 32-bit offsets of the entries (a partition that did
  // not shrink): whole lines compared throughout.
  int SortHuge(const std::vector<char>& data, const std::string& out) {
    std::vector<Line> lines;
    ForEachLine(data.data(), data.size(), [&](const char* p, size_t n) {
      Line l;
      if (n <= UINT32_MAX && MakeLine(p, n, words_, l)) {
        lines.push_back(l);
      } else {
        ++dropped_;
        Protocol(ctx_, "sorting: incorrect term line " + std::string(p, std::min<size_t>(n, 80)));
      }
    });
    if (app::CheckStopProcess(ctx_->app)) return kStageStopped;
    std::sort(lines.begin(), lines.end(), LineLess);
    if (app::CheckStopProcess(ctx_->app)) return kStageStopped;
    return WriteLineFile(out, lines.size(), [&](size_t i) { return std::string_view(lines[i].start, lines[i].length); });
  }

  int WriteLines(const char* text, const std::vector<Entry>& entries, const std::string& out) {
    constexpr size_t kAhead = 16;  // lines lie anywhere in the text
    return WriteLineFile(out, entries.size(), [&](size_t i) {
      if (i + kAhead < entries.size()) __builtin_prefetch(text + entries[i + kAhead].offset);
      return std::string_view(text + entries[i].offset, entries[i].length);
    });
  }

  // Writes piece(0) .. piece(count - 1), each ended by CR LF, into the new
  // file `out`; -516, with nothing left behind, when it cannot be written.
  template <typename Piece>
  int WriteLineFile(const std::string& out, size_t count, Piece piece) {
    const int fd = work::CreateNew(out);
    if (fd < 0) return work::WriteFailed(ctx_, out, kDiskFull);
    std::string buf;
    buf.reserve((1 << 20) + 4096);
    bool ok = true;
    for (size_t i = 0; i < count && ok; ++i) {
      const std::string_view line = piece(i);
      buf.append(line.data(), line.size());
      buf.append("\r\n");
      if (buf.size() >= (1 << 20)) {
        ok = utils::WriteFully(fd, buf.data(), buf.size());
        buf.clear();
      }
    }
    if (ok && !buf.empty()) ok = utils::WriteFully(fd, buf.data(), buf.size());
    if (!ok) work::WriteFailed(ctx_, out, kDiskFull);
    if (::close(fd) != 0 && ok) {
      work::WriteFailed(ctx_, out, kDiskFull);
      ok = false;
    }
    if (!ok) {
      ::unlink(out.c_str());
      return kDiskFull;
    }
    return kOk;
  }

  // Partition bounds: lines sampled at random places, sorted, taken at even
  // steps; equal bounds collapse, so a short sample gives fewer partitions.
  std::vector<std::string> Bounds(const std::string& in, int64_t size, int parts) {
    std::vector<std::string> sample;
    const int fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::mt19937 gen(std::random_device{}());
    std::uniform_int_distribution<int64_t> pick(0, std::max<int64_t>(0, size - 128));
    std::vector<char> window(5120);
    int misses = 0;
    while (sample.size() <= 5000 && misses < 20000 && !app::CheckStopProcess(ctx_->app)) {
      const int64_t at = pick(gen);
      const ssize_t got = ::pread(fd, window.data(), window.size(), at);
      if (got <= 0) {
        ++misses;
        continue;
      }
      // Whole lines only: after the first LF, up to the last LF.
      const char* b = window.data();
      const char* e = b + got;
      const char* first = static_cast<const char*>(std::memchr(b, '\n', static_cast<size_t>(got)));
      if (first == nullptr) {
        ++misses;
        continue;
      }
      const char* p = first + 1;
      while (p < e) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(e - p)));
        if (lf == nullptr) break;
        size_t len = static_cast<size_t>(lf - p);
        while (len > 0 && p[len - 1] == '\r') --len;
        Line l;
        if (len > 0 && MakeLine(p, len, words_, l)) sample.emplace_back(p, len);
        p = lf + 1;
      }
    }
    ::close(fd);
    if (sample.empty()) return {};
    std::vector<Line> keys(sample.size());
    for (size_t i = 0; i < sample.size(); ++i) MakeLine(sample[i].data(), sample[i].size(), words_, keys[i]);
    std::sort(keys.begin(), keys.end(), LineLess);
    std::vector<std::string> bounds;
    for (int k = 1; k < parts; ++k) {
      const size_t idx = keys.size() * static_cast<size_t>(k) / static_cast<size_t>(parts);
      if (idx >= keys.size()) break;
      std::string b(keys[idx].start, keys[idx].length);
      if (bounds.empty() || CompareLinkLines(bounds.back(), b, words_) < 0) bounds.push_back(std::move(b));
    }
    return bounds;
  }

  int SortByPartitions(const std::string& in, const std::string& out, int64_t size, bool allowWorkers) {
    int parts = static_cast<int>(std::min<int64_t>(30, size / limit_ + 5));
    if (allowWorkers && ctx_->processCount > 1) parts = std::max(parts, std::min(30, 2 * ctx_->processCount));
    const std::vector<std::string> bounds = Bounds(in, size, parts);
    if (app::CheckStopProcess(ctx_->app)) return kStageStopped;
    if (bounds.empty()) return SortInMemory(in, out);  // nothing to cut by
    std::vector<Line> boundLines(bounds.size());
    for (size_t i = 0; i < bounds.size(); ++i) MakeLine(bounds[i].data(), bounds[i].size(), words_, boundLines[i]);
    const int n = static_cast<int>(bounds.size()) + 1;

    work::WorkDir dir(out);
    if (!dir.ok()) return work::WriteFailed(ctx_, work::DirOf(out), kDiskFull);
    auto partPath = [&](int i) { return dir.File("part" + std::to_string(i) + ".ln1"); };
    auto sortedPath = [&](int i) { return dir.File("part" + std::to_string(i) + ".lk1"); };

    // Cut the input into the partitions by the final order: with workers,
    // each cuts a stretch of the input into pieces of its own.
    const bool parallel = allowWorkers && ctx_->processCount > 1;
    const int scanners = parallel ? ctx_->processCount : 0;
    auto piecePath = [&](int j, int i) { return dir.File("s" + std::to_string(j) + "_" + std::to_string(i) + ".ln1"); };
    if (parallel) {
      int rc = work::RunWorkers(ctx_, scanners, scanners, [&](int j) {
        return CutStretch(in, size, j, scanners, boundLines, dir.File("s" + std::to_string(j)));
      });
      // Lines a worker could not take are reported here, where the protocol is.
      for (int j = 1; j <= scanners; ++j) {
        std::vector<char> said;
        const std::string msg = dir.File("s" + std::to_string(j) + ".msg");
        if (!ReadWhole(msg, said)) continue;
        ForEachLine(said.data(), said.size(), [&](const char* p, size_t len) {
          ++dropped_;
          Protocol(ctx_, std::string(p, len));
        });
        ::unlink(msg.c_str());
      }
      if (app::CheckStopProcess(ctx_->app)) return kStageStopped;
      if (rc != kOk) return rc;
    } else {
      std::vector<int> fds(static_cast<size_t>(n), -1);
      std::vector<std::string> bufs(static_cast<size_t>(n)), paths(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) paths[static_cast<size_t>(i)] = partPath(i + 1);
      auto closeAll = [&] {
        for (int fd : fds)
          if (fd >= 0) ::close(fd);
      };
      for (int i = 0; i < n; ++i) {
        fds[static_cast<size_t>(i)] = work::CreateNew(paths[static_cast<size_t>(i)]);
        if (fds[static_cast<size_t>(i)] < 0) {
          work::WriteFailed(ctx_, paths[static_cast<size_t>(i)], kDiskFull);
          closeAll();
          return kDiskFull;
        }
      }
      const int fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        closeAll();
        return kFileError;
      }
      const size_t bufLimit = static_cast<size_t>(std::max<int64_t>(65536, limit_ / n));
      std::vector<char> chunk(1 << 20);
      std::string carry;
      int64_t readTotal = 0;
      int rc = kOk;
      auto flush = [&](int i) {
        std::string& b = bufs[static_cast<size_t>(i)];
        if (!b.empty() && !utils::WriteFully(fds[static_cast<size_t>(i)], b.data(), b.size()))
          rc = work::WriteFailed(ctx_, paths[static_cast<size_t>(i)], kDiskFull);
        b.clear();
      };
      auto place = [&](const char* p, size_t len) {
        Line l;
        if (!MakeLine(p, len, words_, l)) {
          ++dropped_;
          Protocol(ctx_, "sorting: incorrect term line " + std::string(p, std::min<size_t>(len, 80)));
          return;
        }
        const int i = static_cast<int>(std::upper_bound(boundLines.begin(), boundLines.end(), l, LineLess) -
                                       boundLines.begin());
        std::string& b = bufs[static_cast<size_t>(i)];
        b.append(p, len);
        b.append("\r\n");
        if (b.size() >= bufLimit) flush(i);
      };
      for (;;) {
        if (app::CheckStopProcess(ctx_->app)) {
          rc = kStageStopped;
          break;
        }
        const ssize_t got = work::ReadSome(fd, chunk.data(), chunk.size());
        if (got < 0) {
          rc = kFileError;
          break;
        }
        if (got == 0) break;
        readTotal += got;
        carry.append(chunk.data(), static_cast<size_t>(got));
        const size_t lastLf = carry.rfind('\n');
        if (lastLf == std::string::npos) continue;
        ForEachLine(carry.data(), lastLf + 1, place);
        carry.erase(0, lastLf + 1);
        if (rc != kOk) break;
      }
      ::close(fd);
      if (rc == kOk && readTotal != size) rc = kFileError;  // the file changed or a read fell short
      if (rc == kOk && !carry.empty()) ForEachLine(carry.data(), carry.size(), place);
      for (int i = 0; i < n && rc == kOk; ++i) flush(i);
      for (int i = 0; i < n; ++i) {
        int& f = fds[static_cast<size_t>(i)];
        if (f >= 0 && ::close(f) != 0 && rc == kOk)
          rc = work::WriteFailed(ctx_, paths[static_cast<size_t>(i)], kDiskFull);
        f = -1;
      }
      if (rc != kOk) return rc;
    }

    // Sort every partition; one that did not shrink is sorted in memory
    // (its lines all share one key region, cutting it again would not help).
    auto sortPart = [&](int i) -> int {
      std::vector<std::string> pieces;
      if (parallel) {
        for (int j = 1; j <= scanners; ++j) pieces.push_back(piecePath(j, i));
      } else {
        pieces.push_back(partPath(i));
      }
      int64_t bytes = 0;
      for (const auto& piece : pieces) {
        struct stat st;
        if (::stat(piece.c_str(), &st) != 0) return kFileError;
        bytes += st.st_size;
      }
      int r;
      if (bytes < size && bytes > limit_ * 4 / 3) {
        if (parallel) {
          // Too large for memory after all: cut again, as one file.
          const std::string whole = partPath(i);
          const int fd = work::CreateNew(whole);
          r = fd < 0 ? work::WriteFailed(ctx_, whole, kDiskFull) : kOk;
          for (const auto& piece : pieces)
            if (r == kOk) r = AppendTo(piece, fd, whole);
          if (fd >= 0 && ::close(fd) != 0 && r == kOk) r = work::WriteFailed(ctx_, whole, kDiskFull);
          if (r == kOk) r = SortByPartitions(whole, sortedPath(i), bytes, false);
          ::unlink(whole.c_str());
        } else {
          r = SortByPartitions(partPath(i), sortedPath(i), bytes, false);
        }
      } else {
        r = SortInMemory(pieces, sortedPath(i));
      }
      for (const auto& piece : pieces) ::unlink(piece.c_str());
      return r;
    };
    int rc = kOk;
    if (parallel) {
      rc = work::RunWorkers(ctx_, n, ctx_->processCount, sortPart);
    } else {
      for (int i = 1; i <= n && rc == kOk; ++i) {
        if (app::CheckStopProcess(ctx_->app)) return kStageStopped;
        rc = sortPart(i);
      }
    }
    if (app::CheckStopProcess(ctx_->app)) return kStageStopped;
    if (rc != kOk) return rc;

    // Join the sorted partitions in order.
    const int outFd = work::CreateNew(out);
    if (outFd < 0) return work::WriteFailed(ctx_, out, kDiskFull);
    std::vector<char> chunk(1 << 20);
    for (int i = 1; i <= n && rc == kOk; ++i) {
      const int fd = ::open(sortedPath(i).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        rc = kFileError;
        break;
      }
      for (;;) {
        const ssize_t got = work::ReadSome(fd, chunk.data(), chunk.size());
        if (got < 0) rc = kFileError;
        if (got <= 0) break;
        if (!utils::WriteFully(outFd, chunk.data(), static_cast<size_t>(got))) {
          rc = work::WriteFailed(ctx_, out, kDiskFull);
          break;
        }
      }
      ::close(fd);
      ::unlink(sortedPath(i).c_str());
    }
    if (::close(outFd) != 0 && rc == kOk) rc = work::WriteFailed(ctx_, out, kDiskFull);
    if (rc != kOk) ::unlink(out.c_str());
    return rc;
  }

  // Appends the file `from` to fd, the file `to`; 0, -400 (read) or -516
  // (write).
  int AppendTo(const std::string& from, int fd, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return kFileError;
    std::vector<char> chunk(1 << 20);
    int rc = kOk;
    for (;;) {
      const ssize_t got = work::ReadSome(in, chunk.data(), chunk.size());
      if (got < 0) rc = kFileError;
      if (got <= 0) break;
      if (!utils::WriteFully(fd, chunk.data(), static_cast<size_t>(got))) {
        rc = work::WriteFailed(ctx_, to, kDiskFull);
        break;
      }
    }
    ::close(in);
    return rc;
  }

  // Worker j of `count` cuts the lines that begin in its stretch of the
  // input (the j-th of `count` equal byte ranges) into the pieces stem + "_"
  // + i + ".ln1" of the partitions; the lines it cannot take are written to
  // stem + ".msg" for the parent to report.
  int CutStretch(const std::string& in, int64_t size, int j, int count, const std::vector<Line>& boundLines,
                 const std::string& stem) {
    const int n = static_cast<int>(boundLines.size()) + 1;
    const int64_t begin = size * (j - 1) / count, end = size * j / count;
    const int fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kFileError;
    std::vector<int> fds(static_cast<size_t>(n), -1);
    std::vector<std::string> bufs(static_cast<size_t>(n));
    std::string said;
    int rc = kOk;
    std::vector<std::string> pieces(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) pieces[static_cast<size_t>(i)] = stem + "_" + std::to_string(i + 1) + ".ln1";
    for (int i = 0; i < n && rc == kOk; ++i) {
      fds[static_cast<size_t>(i)] = work::CreateNew(pieces[static_cast<size_t>(i)]);
      if (fds[static_cast<size_t>(i)] < 0) rc = work::WriteFailed(ctx_, pieces[static_cast<size_t>(i)], kDiskFull);
    }
    const size_t bufLimit = static_cast<size_t>(std::max<int64_t>(65536, limit_ / n / count));
    auto flush = [&](int i) {
      std::string& b = bufs[static_cast<size_t>(i)];
      if (!b.empty() && !utils::WriteFully(fds[static_cast<size_t>(i)], b.data(), b.size()))
        rc = work::WriteFailed(ctx_, pieces[static_cast<size_t>(i)], kDiskFull);
      b.clear();
    };
    // The first line of the stretch is the first that begins at or after
    // `begin`: the one after the line end at or after begin - 1.
    int64_t pos = begin;
    bool skipping = j > 1;
    if (skipping) pos = begin - 1;
    std::vector<char> chunk(1 << 20);
    std::string carry;
    int64_t carryStart = pos;  // offset in the input of carry[0]
    bool done = false;
    while (rc == kOk && !done) {
      if (app::CheckStopProcess(ctx_->app)) {
        rc = kStageStopped;
        break;
      }
      const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), pos);
      if (got < 0 || (got == 0 && pos < size)) {
        rc = kFileError;  // a read error, or the file shrank under the sort
        break;
      }
      const bool atEnd = got == 0 || pos + got >= size;
      pos += got;
      carry.append(chunk.data(), static_cast<size_t>(got));
      size_t from = 0;
      if (skipping) {
        const size_t lf = carry.find('\n');
        if (lf == std::string::npos) {
          carryStart += static_cast<int64_t>(carry.size());
          carry.clear();
          if (atEnd) break;
          continue;
        }
        from = lf + 1;
        skipping = false;
      }
      // Whole lines only, unless the input ends here.
      for (;;) {
        if (carryStart + static_cast<int64_t>(from) >= end) {
          done = true;
          break;
        }
        const size_t lf = carry.find('\n', from);
        if (lf == std::string::npos && !atEnd) break;
        const size_t stop = lf == std::string::npos ? carry.size() : lf;
        size_t len = stop - from;
        while (len > 0 && carry[from + len - 1] == '\r') --len;
        if (len > 0) {
          const char* p = carry.data() + from;
          Line l;
          if (!MakeLine(p, len, words_, l)) {
            said += "sorting: incorrect term line " + std::string(p, std::min<size_t>(len, 80)) + "\n";
          } else {
            const int i = static_cast<int>(std::upper_bound(boundLines.begin(), boundLines.end(), l, LineLess) -
                                           boundLines.begin());
            std::string& b = bufs[static_cast<size_t>(i)];
            b.append(p, len);
            b.append("\r\n");
            if (b.size() >= bufLimit) flush(i);
          }
        }
        if (lf == std::string::npos) {
          from = carry.size();
          done = true;
          break;
        }
        from = lf + 1;
      }
      carry.erase(0, from);
      carryStart += static_cast<int64_t>(from);
      if (atEnd) done = true;
    }
    ::close(fd);
    for (int i = 0; i < n && rc == kOk; ++i) flush(i);
    for (int i = 0; i < n; ++i) {
      const int f = fds[static_cast<size_t>(i)];
      if (f >= 0 && ::close(f) != 0 && rc == kOk)
        rc = work::WriteFailed(ctx_, pieces[static_cast<size_t>(i)], kDiskFull);
    }
    if (rc == kOk && !said.empty()) {
      const std::string msg = stem + ".msg";
      const int m = work::CreateNew(msg);
      if (m < 0 || !utils::WriteFully(m, said.data(), said.size())) rc = work::WriteFailed(ctx_, msg, kDiskFull);
      if (m >= 0) ::close(m);
    }
    return rc;
  }

  KavroaCtx* ctx_;
  int words_;
  int64_t limit_;
  int64_t dropped_ = 0;
};

bool EnoughRoom(KavroaCtx* ctx, const std::string& in) {
  std::string check = "1";
  if (ctx->app != nullptr && ctx->app->mainIni) check = ctx->app->mainIni->Get("Main", "CheckFreeSpaceSort", "1");
  if (utils::TextUtil::Int32ParseExact(check.c_str(), 1) <= 0) return true;
  struct stat st;
  struct statvfs vfs;
  if (::stat(in.c_str(), &st) != 0) return true;  // the sort reports the missing file
  if (::statvfs(work::DirOf(in).c_str(), &vfs) != 0) return true;
  const int64_t free = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
  return free >= 3 * static_cast<int64_t>(st.st_size);
}

}  // namespace

void SetSortMemoryLimitForTesting(int64_t bytes) { g_testLimit = bytes; }

int KavroLnkSort0(KavroaCtx* ctx, const std::string& in, const std::string& out) {
  if (ctx == nullptr) return kFileError;
  if (!EnoughRoom(ctx, in)) {
    Protocol(ctx, "Not enough disk free space");
    return work::NoRoom(ctx, out, kDiskFull);
  }
  const auto t0 = std::chrono::steady_clock::now();
  Sorter sorter(ctx);
  int rc = sorter.Sort(in, out, true);
  if (rc == kOk) {
    struct stat st;
    char msg[160];
    std::snprintf(msg, sizeof msg, "sorting: %lld bytes, %.2f s",
                  static_cast<long long>(::stat(out.c_str(), &st) == 0 ? st.st_size : 0),
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    Protocol(ctx, msg);
  }
  if (app::CheckStopProcess(ctx->app)) rc = kStageStopped;
  if (rc != kOk) ::unlink(out.c_str());
  if (sorter.dropped() > 0) Protocol(ctx, "sorting: " + std::to_string(sorter.dropped()) + " lines dropped");
  return rc;
}

int KavroLnkSort(KavroaCtx* ctx, const std::string& base) { return KavroLnkSort0(ctx, base + ".ln1", base + ".lk1"); }

}  // namespace kavroa
