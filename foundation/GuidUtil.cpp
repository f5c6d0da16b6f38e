// utils::GuidUtil.

#include "GuidUtil.h"
#include "FdIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

#include "StringUtils.h"

namespace utils {

namespace {

// Reads up to count bytes from a device; returns the bytes read.
std::size_t ReadDevice(const char* path, void* buffer, std::size_t count) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t got = utils::ReadFully(fd, buffer, count);
  ::close(fd);
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// Last resort when /dev/urandom delivers nothing: the library's random
// device, or failing that a clock-seeded generator, so that the GUID is
// still of the right form and unlikely to repeat.
void FillFallback(unsigned char* out, std::size_t count) {
  std::mt19937_64 gen;
  try {
    std::random_device device;
    gen.seed((static_cast<uint64_t>(device()) << 32) ^ device());
  } catch (...) {
    static uint64_t counter = 0;
    gen.seed(static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count()) ^
             (static_cast<uint64_t>(::getpid()) << 40) ^ ++counter);
  }
  for (std::size_t k = 0; k < count; ++k) out[k] = static_cast<unsigned char>(gen());
}

}  // namespace

void GuidUtil::GetURandomBytes(void* buffer, std::size_t count) {
  if (!buffer || count == 0) return;
  ReadDevice("/dev/urandom", buffer, count);
}

bool GuidUtil::CreateKernelGUID(std::string& text) {
  int fd = ::open("/proc/sys/kernel/random/uuid", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  char uuid[36];
  const ssize_t got = utils::ReadFully(fd, uuid, sizeof uuid);
  ::close(fd);
  if (got != static_cast<ssize_t>(sizeof uuid)) return false;
  text.reserve(38);
  text.push_back('{');
  text.append(uuid, sizeof uuid);
  text.push_back('}');
  StringUtils::ToUpper(text);
  return true;
}

void GuidUtil::CreateGuid(std::string& text) {
  if (CreateKernelGUID(text)) return;
  // 4, 2, 2 and 8 random bytes as a 32-bit, two 16-bit and eight 8-bit
  // numbers; no version or variant bits are set.
  unsigned char bytes[16] = {};
  std::size_t got = ReadDevice("/dev/urandom", bytes, sizeof bytes);
  if (got < sizeof bytes) FillFallback(bytes + got, sizeof bytes - got);
  uint32_t d1;
  uint16_t d2, d3;
  std::memcpy(&d1, bytes, 4);
  std::memcpy(&d2, bytes + 4, 2);
  std::memcpy(&d3, bytes + 6, 2);
  const unsigned char* d4 = bytes + 8;
  char out[39];
  std::snprintf(out, sizeof out, "{%08lX-%04hX-%04hX-%02hhX%02hhX-%02hhX%02hhX%02hhX%02hhX%02hhX%02hhX}",
                static_cast<unsigned long>(d1), static_cast<unsigned short>(d2), static_cast<unsigned short>(d3),
                d4[0], d4[1], d4[2], d4[3], d4[4], d4[5], d4[6], d4[7]);
  text.assign(out, 38);
}

}  // namespace utils
