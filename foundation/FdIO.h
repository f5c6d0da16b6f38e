// Whole-buffer reads and writes on a file descriptor: the one place that
// retries writes and reads interrupted by a signal and continues short ones.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <cstddef>

namespace utils {

// Writes all size bytes; false on any failure (errno tells which).
inline bool WriteFully(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until size bytes are in or the end of the file; the byte count, or
// -1 on a read error.
inline ssize_t ReadFully(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, p + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace utils
