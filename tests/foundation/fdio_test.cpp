/*
 * Checks that a whole buffer reaches its target however the single writes turn out. The first test
 * drives the write loop through a scripted callback, so short, interrupted and failing writes come
 * in a known order without a real device. The second goes through real descriptors and reads the
 * file back, to show where plain and positioned writes land and that errno survives a failure.
 */
#include "FdIO.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "TempDir.h"

namespace {

// One answer of a scripted write call: the bytes it takes (at most what it
// is offered), or -1 with an errno.
struct Answer {
  ssize_t result;
  int error = 0;
};

TEST(FdIO, WholeWriteGoesOnAfterShortAndInterruptedWrites) {
  struct Case {
    const char* what;
    std::vector<Answer> answers;  // the last one repeats
    bool ok;
    std::string written;  // what reached the file
    int error;            // errno after a failure
  };
  const Case cases[] = {
      {"one write", {{100}}, true, "abcdefgh", 0},
      {"short writes", {{3}, {1}, {100}}, true, "abcdefgh", 0},
      {"interrupted, then written", {{-1, EINTR}, {-1, EINTR}, {5}, {-1, EINTR}, {100}}, true, "abcdefgh", 0},
      {"a device error", {{2}, {-1, EIO}}, false, "ab", EIO},
      {"no room", {{-1, ENOSPC}}, false, "", ENOSPC},
      {"nothing written is no room", {{4}, {0}}, false, "abcd", ENOSPC},
  };
  const std::string text = "abcdefgh";
  for (const Case& c : cases) {
    std::string file;
    size_t call = 0;
    const bool ok = utils::WriteWhole(text.data(), text.size(), [&](const char* p, size_t n, size_t at) -> ssize_t {
      EXPECT_EQ(at, file.size()) << c.what << ": the offset of the bytes offered";
      // The last answer repeats once the script runs out, so an endless retry would hang here
      // rather than read past the vector. With {3}, {1}, {100} the calls take 3, 1 and then min(4,
      // 100) = 4 bytes, which makes up the 8.
      const Answer& a = c.answers[std::min(call++, c.answers.size() - 1)];
      if (a.result < 0) {
        errno = a.error;
        return -1;
      }
      const size_t took = std::min(n, static_cast<size_t>(a.result));
      file.append(p, took);
      return static_cast<ssize_t>(took);
    });
    EXPECT_EQ(ok, c.ok) << c.what;
    EXPECT_EQ(file, c.written) << c.what;
    if (!ok) {
      EXPECT_EQ(errno, c.error) << c.what;
    }
  }
  bool called = false;
  EXPECT_TRUE(utils::WriteWhole("", 0, [&](const char*, size_t, size_t) -> ssize_t {
    called = true;
    return -1;
  }));
  EXPECT_FALSE(called) << "an empty buffer needs no write";
}

TEST(FdIO, WritesReachTheFileAtTheirPlaces) {
  testutil::TempDir dir;
  const std::string path = dir.path() + "/f";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(utils::WriteFully(fd, "abcdefghij", 10));
  // Three bytes from offset 5 replace "fgh"; the "!" written next lands at offset 10 only if the
  // file position was left alone.
  ASSERT_TRUE(utils::PWriteFully(fd, "XYZ", 3, 5));
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 10) << "a positioned write leaves the file position";
  ASSERT_TRUE(utils::WriteFully(fd, "!", 1));
  char back[16] = {};
  EXPECT_EQ(::pread(fd, back, sizeof back, 0), 11);
  EXPECT_STREQ(back, "abcdeXYZij!");
  ::close(fd);

  const int full = ::open("/dev/full", O_WRONLY);
  // A system without /dev/full skips this part.
  if (full >= 0) {
    errno = 0;
    EXPECT_FALSE(utils::WriteFully(full, "x", 1));
    EXPECT_EQ(errno, ENOSPC);
    ::close(full);
  }
}

}  // namespace
