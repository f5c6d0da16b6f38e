// Whole-buffer reads and writes on a file descriptor: the one place that
// retries writes and reads interrupted by a signal and continues short ones.
#pragma once

#include <errno.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

namespace utils {

// Hands `write` the rest of the buffer until all of it is written: `write`
// takes (bytes, count, offset of those bytes in the buffer) and answers as
// write(2) does. A call interrupted by a signal is made again; one that
// writes nothing fails with ENOSPC (nothing else would ever make room).
// False on any failure, errno telling which.
template <typename Write>
bool WriteWhole(const void* data, std::size_t size, Write&& write) {
  const char* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(p + done, size - done, done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes all size bytes at the file position.
inline bool WriteFully(int fd, const void* data, std::size_t size) {
  return WriteWhole(data, size, [fd](const char* p, std::size_t n, std::size_t) { return ::write(fd, p, n); });
}

// Writes all size bytes at offset pos; the file position stays.
inline bool PWriteFully(int fd, const void* data, std::size_t size, off_t pos) {
  return WriteWhole(data, size, [fd, pos](const char* p, std::size_t n, std::size_t at) {
    return ::pwrite(fd, p, n, pos + static_cast<off_t>(at));
  });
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
