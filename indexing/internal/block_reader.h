// Positioned reads through a large buffer, for the maintenance runs that
// walk a master file or a backup from start to end: one system call per
// block instead of one per leader.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kavroa {

class BlockReader {
 public:
  explicit BlockReader(int fd, size_t block = 4u << 20) : fd_(fd), buf_(block) {}

  // Copies n bytes at pos into out; false when the file holds fewer.
  bool Read(int64_t pos, void* out, size_t n) {
    char* dst = static_cast<char*>(out);
    while (n > 0) {
      if (pos < start_ || pos >= start_ + len_) {
        if (!Fill(pos)) return false;
      }
      const size_t off = static_cast<size_t>(pos - start_);
      const size_t take = std::min(n, static_cast<size_t>(len_) - off);
      std::memcpy(dst, buf_.data() + off, take);
      dst += take;
      pos += static_cast<int64_t>(take);
      n -= take;
    }
    return true;
  }

 private:
  bool Fill(int64_t pos) {
    ssize_t got;
    do {
      got = ::pread(fd_, buf_.data(), buf_.size(), static_cast<off_t>(pos));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    start_ = pos;
    len_ = got;
    return true;
  }

  int fd_;
  std::vector<char> buf_;
  int64_t start_ = 0;
  int64_t len_ = 0;
};

}  // namespace kavroa
