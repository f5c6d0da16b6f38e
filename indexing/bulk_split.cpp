// Cutting a sorted link file into the ten parts of a partitioned inverted
// file, at term boundaries.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "FdIO.h"
#include "IniFile.h"
#include "app_context.h"
#include "inv_format.h"
#include "result_codes.h"
#include "bulk_build.h"
#include "bulk_split.h"
#include "work_files.h"

namespace kavroa {

namespace {

// Reads a file line by line (LF ends a line, CRs before it are dropped).
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd), buf_(1 << 20) {}
  // False at the end of the file or on a read error (error() tells).
  bool Next(std::string_view& line) {
    for (;;) {
      const void* lf = pos_ < len_ ? std::memchr(buf_.data() + pos_, '\n', len_ - pos_) : nullptr;
      if (lf != nullptr || eof_) {
        const size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - buf_.data()) : len_;
        if (end == pos_ && lf == nullptr) return false;
        size_t n = end - pos_;
        const char* start = buf_.data() + pos_;
        pos_ = lf ? end + 1 : end;
        while (n > 0 && start[n - 1] == '\r') --n;
        if (n == 0) continue;
        line = std::string_view(start, n);
        return true;
      }
      // Move the rest to the front and read more.
      std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
      len_ -= pos_;
      pos_ = 0;
      if (len_ == buf_.size()) buf_.resize(buf_.size() * 2);
      const ssize_t got = work::ReadSome(fd_, buf_.data() + len_, buf_.size() - len_);
      if (got < 0) {
        error_ = true;
        eof_ = true;
      } else if (got == 0) {
        eof_ = true;
      } else {
        len_ += static_cast<size_t>(got);
      }
    }
  }
  bool error() const { return error_; }

 private:
  int fd_;
  std::vector<char> buf_;
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false, error_ = false;
};

std::string_view TermOf(std::string_view line, int words) {
  size_t from = 0;
  for (int w = 0; w < words; ++w) {
    const size_t p = line.find(' ', from);
    if (p == std::string_view::npos) return {};
    from = p + 1;
  }
  return line.substr(from);
}

}  // namespace

int SplitLkFile(KavroaCtx* ctx, const std::string& linkPath, int words, const std::string& workDir,
                std::vector<std::string>& parts, std::vector<std::string>& bounds) {
  parts.clear();
  bounds.clear();
  std::string setting = "1";
  if (ctx->app != nullptr && ctx->app->mainIni)
    setting = ctx->app->mainIni->Get("Main", "CREATE_OLD_INVERTION_FILES", "1");
  if (setting == "1") return 0;
  struct stat st;
  if (::stat(linkPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kSplitMinBytes) return 0;
  const int64_t size = st.st_size;
  const int in = ::open(linkPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return 0;
  LineReader reader(in);
  std::string carried;  // the first line of the next part
  bool haveCarried = false;
  int64_t written = 0;
  int rc = 1;
  std::string out;
  for (int i = 1; i <= kavro_01::kInvPartitionCount && rc == 1; ++i) {
    if (app::CheckStopProcess(ctx->app)) {
      rc = kLoadFailed;
      break;
    }
    const std::string path = workDir + "/part" + std::to_string(i) + ".lk1";
    const int fd = work::CreateNew(path);
    if (fd < 0) {
      rc = work::WriteFailed(ctx, path, kFileError);
      break;
    }
    parts.push_back(path);
    // Parts 1 to 8 take about a tenth each, part 9 half of what is left,
    // part 10 the rest.
    const int64_t target = i <= 8 ? (size / 1000 - 2) * 100 : i == 9 ? ((size - written) / 200 - 2) * 100 : INT64_MAX;
    int64_t partBytes = 0;
    std::string lastTerm;
    bool any = false;
    auto put = [&](std::string_view line) {
      out.append(line);
      out.append("\r\n");
      partBytes += static_cast<int64_t>(line.size()) + 2;
      lastTerm.assign(TermOf(line, words));
      any = true;
      if (out.size() >= (1 << 20)) {
        if (!utils::WriteFully(fd, out.data(), out.size())) rc = work::WriteFailed(ctx, path, kFileError);
        out.clear();
      }
    };
    if (haveCarried) {
      put(carried);
      haveCarried = false;
    }
    std::string_view line;
    while (rc == 1 && (partBytes < target || i == kavro_01::kInvPartitionCount) && reader.Next(line)) put(line);
    // Complete the term: lines of the same term stay in this part.
    while (rc == 1 && i < kavro_01::kInvPartitionCount && any && reader.Next(line)) {
      if (TermOf(line, words) == lastTerm) {
        put(line);
      } else {
        carried.assign(line);
        haveCarried = true;
        break;
      }
    }
    if (rc == 1 && !out.empty() && !utils::WriteFully(fd, out.data(), out.size()))
      rc = work::WriteFailed(ctx, path, kFileError);
    out.clear();
    if (::close(fd) != 0 && rc == 1) rc = work::WriteFailed(ctx, path, kFileError);
    if (reader.error()) rc = kLoadFailed;
    if (rc != 1) break;
    written += partBytes;
    if (i < kavro_01::kInvPartitionCount) {
      // Too few terms to fill parts 1 to 9: the file is loaded whole (part
      // 10 alone may stay empty).
      if (!any || (!haveCarried && i < kavro_01::kInvPartitionCount - 1)) {
        rc = 0;
        break;
      }
      bounds.push_back(lastTerm);
    }
  }
  ::close(in);
  if (rc != 1) {
    for (const auto& p : parts) ::unlink(p.c_str());
    parts.clear();
    bounds.clear();
  }
  return rc;
}

}  // namespace kavroa
