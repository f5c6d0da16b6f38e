// External sort of link files: in memory when the file fits, otherwise by
// term-range partitions sorted one after another or in worker processes.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "IniFile.h"
#include "TextUtil.h"
#include "app.h"
#include "backup_text.h"
#include "kavro_codes.h"
#include "kavroa_bulk.h"
#include "kavroa_work.h"

namespace kavroa {

namespace {

// Sorts the lines of a link file by term and then by their numbers, and writes them to a new file.
// KavroLnkSort0 checks disk space and hands over to Sorter, which either sorts the whole text in
// memory or cuts it at sampled bounds into term ranges, sorts each range and joins the results end
// to end. Both ways use the same order, LineLess, and the join is right only because the cut uses
// it too. Lines that cannot be parsed are left out, counted and reported, and do not fail the
// sort. Stop requests are polled between steps, and a stopped or failed sort leaves no output
// file.
int64_t g_testLimit = 0;

// Files from this size up are cut into partitions for the workers even when
// they would fit in memory.
constexpr int64_t kShareBytes = 8 << 20;

// A tenth of physical memory, kept between 1000000 and 858993459 bytes: a machine with 4294967296
// bytes gets 429496729. When sysconf fails it returns -1, phys becomes 0 and the lowest limit
// applies. A positive test limit overrides all of this.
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
  // Points into the caller's text buffer and owns nothing, so that buffer must neither move nor be
  // freed while the Line is in use.
  const char* start;
  uint32_t length;      // without the line end
  uint32_t termStart;   // offset of the term
  uint8_t words;
  uint32_t numEnd[8];   // offset of the blank after each number
};

// Finds the blanks of a line; false when it holds fewer than `words`
// numbers or no term.
bool MakeLine(const char* p, size_t n, int words, Line& line) {
  // With 4 words, "12 5 1 7 ABC" gives numEnd 2, 4, 6, 8 and termStart 9. Only the blanks are
  // looked for, the numbers are not checked for digits, and the term may itself contain blanks. On
  // a false return the line is only partly filled.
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

// Strict order for std::sort and upper_bound, so equal lines compare false both ways. Both lines
// must have been made with the same number of words. It has to agree with CompareLinkLines, which
// Bounds uses to drop equal bounds.
bool LineLess(const Line& a, const Line& b) {
  const int c = backup::keycmpUtf8(a.start + a.termStart, b.start + b.termStart,
                                   static_cast<int>(a.length - a.termStart),
                                   static_cast<int>(b.length - b.termStart));
  if (c != 0) return c < 0;
  uint32_t sa = 0, sb = 0;
  for (int i = 0; i < a.words; ++i) {
    const uint32_t la = a.numEnd[i] - sa, lb = b.numEnd[i] - sb;
    // Comparing lengths first orders unsigned numbers without leading zeros by value and avoids
    // parsing: "9" comes before "10" because it is shorter, and only "10" against "12" reaches
    // memcmp.
    if (la != lb) return la < lb;
    const int m = std::memcmp(a.start + sa, b.start + sb, la);
    if (m != 0) return m < 0;
    sa = a.numEnd[i] + 1;
    sb = b.numEnd[i] + 1;
  }
  return false;
}

// The load driver picks 8 or 4 from space->isPlus when it splits and loads the sorted file, so the
// two settings must agree within one build.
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
    // Empty lines are skipped silently and never reach the count of dropped lines.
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
    // An empty file is a success with no data; it later gives an empty sorted file.
    ok = data.empty() || work::PReadAll(fd, data.data(), data.size(), 0);
  }
  ::close(fd);
  return ok;
}

class Sorter {
 public:
  // The limit is read once here, so a test limit must be set before the Sorter is made. Forked
  // workers inherit both values.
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
    // The text may exceed the limit by a third before it is cut: with a limit of 1000000, files up
    // to 1333333 bytes are sorted whole.
    if (size <= limit_ * 4 / 3 && !share) return SortInMemory(in, out);
    return SortByPartitions(in, out, size, allowWorkers);
  }

  int64_t dropped() const { return dropped_; }

 private:
  int SortInMemory(const std::string& in, const std::string& out) {
    std::vector<char> data;
    if (!ReadWhole(in, data)) {
      Protocol(ctx_, "sorting: link file not read: " + in);
      return kFileError;
    }
    std::vector<Line> lines;
    // An estimate of 24 bytes a line, which only saves reallocations; shorter lines make the
    // vector grow.
    lines.reserve(data.size() / 24 + 1);
    ForEachLine(data.data(), data.size(), [&](const char* p, size_t n) {
      Line l;
      if (MakeLine(p, n, words_, l)) {
        lines.push_back(l);
      } else {
        ++dropped_;
        Protocol(ctx_, "sorting: incorrect term line " + std::string(p, std::min<size_t>(n, 80)));
      }
    });
    // std::sort cannot be interrupted, so the stop request is polled just before and just after
    // it.
    if (app::CheckStopProcess(ctx_->app)) return kStageStopped;
    std::sort(lines.begin(), lines.end(), LineLess);
    if (app::CheckStopProcess(ctx_->app)) return kStageStopped;
    return WriteLines(lines, out);
  }

  int WriteLines(const std::vector<Line>& lines, const std::string& out) {
    const int fd = work::CreateNew(out);
    if (fd < 0) return kDiskFull;
    std::string buf;
    buf.reserve((1 << 20) + 4096);
    bool ok = true;
    for (const Line& l : lines) {
      buf.append(l.start, l.length);
      // Every line leaves with CR LF, whatever line end it had in the input, so the output can be
      // larger than the input.
      buf.append("\r\n");
      if (buf.size() >= (1 << 20)) {
        ok = work::WriteAll(fd, buf.data(), buf.size());
        buf.clear();
        if (!ok) break;
      }
    }
    if (ok && !buf.empty()) ok = work::WriteAll(fd, buf.data(), buf.size());
    // A delayed write error may show up only at close, so a failed close also discards the file.
    if (::close(fd) != 0) ok = false;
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
    // Keeps the start at least 128 bytes from the end where the file is long enough, so that a
    // window has some text to read.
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
      // The text before the first LF is most likely the tail of a line cut by the random start, so
      // it is skipped, even when the window starts at 0.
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
    // The keys point into the strings of sample, so they are built only after the last append,
    // which could have moved those strings.
    std::vector<Line> keys(sample.size());
    for (size_t i = 0; i < sample.size(); ++i) MakeLine(sample[i].data(), sample[i].size(), words_, keys[i]);
    std::sort(keys.begin(), keys.end(), LineLess);
    std::vector<std::string> bounds;
    for (int k = 1; k < parts; ++k) {
      // With 5010 samples and 5 parts the bounds are the sorted samples 1002, 2004, 3006 and 4008.
      // Terms that occur often are sampled often, so the partitions come out roughly even in size.
      const size_t idx = keys.size() * static_cast<size_t>(k) / static_cast<size_t>(parts);
      if (idx >= keys.size()) break;
      std::string b(keys[idx].start, keys[idx].length);
      if (bounds.empty() || CompareLinkLines(bounds.back(), b, words_) < 0) bounds.push_back(std::move(b));
    }
    return bounds;
  }

  int SortByPartitions(const std::string& in, const std::string& out, int64_t size, bool allowWorkers) {
    // Five more parts than the size alone asks for leave room for uneven cuts: 10000000 bytes with
    // a limit of 1000000 give 15 parts of about 667000 each. The cap of 30 bounds the open files;
    // a part still too large is cut again by sortPart.
    int parts = static_cast<int>(std::min<int64_t>(30, size / limit_ + 5));
    // At least two parts per worker process, within the same cap, so that one large part holds up
    // the others less.
    if (allowWorkers && ctx_->processCount > 1) parts = std::max(parts, std::min(30, 2 * ctx_->processCount));
    const std::vector<std::string> bounds = Bounds(in, size, parts);
    // Tested before the bounds, because a stop during sampling can leave them empty, which would
    // otherwise start a sort of the whole file in memory.
    if (app::CheckStopProcess(ctx_->app)) return kStageStopped;
    if (bounds.empty()) return SortInMemory(in, out);  // nothing to cut by
    std::vector<Line> boundLines(bounds.size());
    for (size_t i = 0; i < bounds.size(); ++i) MakeLine(bounds[i].data(), bounds[i].size(), words_, boundLines[i]);
    const int n = static_cast<int>(bounds.size()) + 1;

    // Its destructor removes the folder with all that is in it, so the early returns below need
    // not delete partition files.
    work::WorkDir dir(out);
    if (!dir.ok()) return kDiskFull;
    auto partPath = [&](int i) { return dir.File("part" + std::to_string(i) + ".ln1"); };
    auto sortedPath = [&](int i) { return dir.File("part" + std::to_string(i) + ".lk1"); };

    // Cut the input into the partitions by the final order.
    {
      // Descriptors and buffers live only in this block: the buffers are freed before sorting
      // needs the memory, and the files are complete and closed before any worker opens them.
      std::vector<int> fds(static_cast<size_t>(n), -1);
      std::vector<std::string> bufs(static_cast<size_t>(n));
      auto closeAll = [&] {
        for (int fd : fds)
          if (fd >= 0) ::close(fd);
      };
      for (int i = 0; i < n; ++i) {
        fds[static_cast<size_t>(i)] = work::CreateNew(partPath(i + 1));
        if (fds[static_cast<size_t>(i)] < 0) {
          closeAll();
          return kDiskFull;
        }
      }
      const int fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        closeAll();
        return kFileError;
      }
      // The buffers together hold about limit_ bytes, but each gets at least 65536 so that writes
      // do not become tiny.
      const size_t bufLimit = static_cast<size_t>(std::max<int64_t>(65536, limit_ / n));
      std::vector<char> chunk(1 << 20);
      std::string carry;
      int64_t readTotal = 0;
      int rc = kOk;
      auto flush = [&](int i) {
        std::string& b = bufs[static_cast<size_t>(i)];
        // Failure is passed on through rc, which the read loop tests after each chunk; the buffer
        // is cleared either way.
        if (!b.empty() && !work::WriteAll(fds[static_cast<size_t>(i)], b.data(), b.size())) rc = kDiskFull;
        b.clear();
      };
      auto place = [&](const char* p, size_t len) {
        Line l;
        if (!MakeLine(p, len, words_, l)) {
          ++dropped_;
          Protocol(ctx_, "sorting: incorrect term line " + std::string(p, std::min<size_t>(len, 80)));
          return;
        }
        // The index is the number of bounds not greater than the line. With bounds at terms C and
        // M, a line with B goes to 0, the bound line of C itself to 1 and Z to 2. Equal lines thus
        // share a partition, and no line of one partition sorts after a line of the next.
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
        // Carry holds the start of a line whose end is not read yet; only text up to the last LF
        // is placed, so no line is split between two chunks.
        carry.append(chunk.data(), static_cast<size_t>(got));
        const size_t lastLf = carry.rfind('\n');
        if (lastLf == std::string::npos) continue;
        ForEachLine(carry.data(), lastLf + 1, place);
        carry.erase(0, lastLf + 1);
        if (rc != kOk) break;
      }
      ::close(fd);
      if (rc == kOk && readTotal != size) rc = kFileError;  // the file changed or a read fell short
      // What remains is a last line without a line end.
      if (rc == kOk && !carry.empty()) ForEachLine(carry.data(), carry.size(), place);
      for (int i = 0; i < n && rc == kOk; ++i) flush(i);
      for (int& f : fds) {
        if (f >= 0 && ::close(f) != 0 && rc == kOk) rc = kDiskFull;
        f = -1;
      }
      if (rc != kOk) return rc;
    }

    // Sort every partition; one that did not shrink is sorted in memory
    // (its lines all share one key region, cutting it again would not help).
    auto sortPart = [&](int i) -> int {
      struct stat st;
      if (::stat(partPath(i).c_str(), &st) != 0) return kFileError;
      // Cutting again requires a part smaller than its source, so the sizes fall at each level and
      // the recursion ends. Workers are not allowed there, since this may already run inside one.
      const int r = (st.st_size < size && st.st_size > limit_ * 4 / 3)
                        ? SortByPartitions(partPath(i), sortedPath(i), st.st_size, false)
                        : SortInMemory(partPath(i), sortedPath(i));
      ::unlink(partPath(i).c_str());
      return r;
    };
    int rc = kOk;
    if (allowWorkers && ctx_->processCount > 1) {
      // A worker's changes to dropped_ stay in its own process, but nothing is lost: malformed
      // lines were counted during the cut and never reached a partition.
      rc = work::RunWorkers(ctx_, n, ctx_->processCount, sortPart);
    } else {
      for (int i = 1; i <= n && rc == kOk; ++i) {
        if (app::CheckStopProcess(ctx_->app)) return kStageStopped;
        rc = sortPart(i);
      }
    }
    // Comes before the test of rc because RunWorkers answers a stop with a worker failure; here it
    // is reported as a stop.
    if (app::CheckStopProcess(ctx_->app)) return kStageStopped;
    if (rc != kOk) return rc;

    // Join the sorted partitions in order.
    const int outFd = work::CreateNew(out);
    if (outFd < 0) return kDiskFull;
    std::vector<char> chunk(1 << 20);
    // No merge is needed, since the partitions are ordered ranges. Each sorted part is deleted
    // once copied, which keeps disk use down while the output grows.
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
        if (!work::WriteAll(outFd, chunk.data(), static_cast<size_t>(got))) {
          rc = kDiskFull;
          break;
        }
      }
      ::close(fd);
      ::unlink(sortedPath(i).c_str());
    }
    if (::close(outFd) != 0 && rc == kOk) rc = kDiskFull;
    if (rc != kOk) ::unlink(out.c_str());
    return rc;
  }

  KavroaCtx* ctx_;
  int words_;
  int64_t limit_;
  int64_t dropped_ = 0;
};

// Asks for free space of three times the input, for partitions, sorted parts and output: a 100 MB
// file needs 300 MB. A setting of 0 or less turns the check off, and when the sizes cannot be read
// the sort goes ahead.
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

// The input is kept in every case. A lack of room returns before an existing output is touched;
// any later failure removes it. Dropped lines are only reported and the result stays kOk.
int KavroLnkSort0(KavroaCtx* ctx, const std::string& in, const std::string& out) {
  if (ctx == nullptr) return kFileError;
  if (!EnoughRoom(ctx, in)) {
    Protocol(ctx, "Not enough disk free space");
    return kDiskFull;
  }
  Sorter sorter(ctx);
  int rc = sorter.Sort(in, out, true);
  // A stop that arrives after the last step still counts, so the finished output is removed and
  // the caller does not go on with it.
  if (app::CheckStopProcess(ctx->app)) rc = kStageStopped;
  if (rc != kOk) ::unlink(out.c_str());
  if (sorter.dropped() > 0) Protocol(ctx, "sorting: " + std::to_string(sorter.dropped()) + " lines dropped");
  return rc;
}

int KavroLnkSort(KavroaCtx* ctx, const std::string& base) { return KavroLnkSort0(ctx, base + ".ln1", base + ".lk1"); }

}  // namespace kavroa
