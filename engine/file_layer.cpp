#include "file_layer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FdIO.h"
#include "PathUtil.h"
#include "mst_format.h"

namespace backup {

// ---- descriptor calls -----------------------------------------------------

int FileOpen(const char* path, int mode) {
  if (path == nullptr) return -1;
  // Opening never creates: the path must already be a regular file.
  if (!utils::PathUtil::IsFile(path)) return -1;

  const int access = mode & 3;
  const int share = (mode >> 4) & 15;
  if (access == 3 || share > 4) return -1;

  static const int kFlags[3] = {O_RDONLY, O_WRONLY, O_RDWR};
  int fd = open(path, kFlags[access] | O_CLOEXEC);
  if (fd < 0) return -1;

  if (share == (kShareExclusive >> 4)) {
    // A write lock needs write access: a read-only exclusive open fails here.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (fcntl(fd, F_SETLK, &lock) != 0) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

int FileCreate(const char* path) {
  if (path == nullptr) return -1;
  return open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
}

ssize_t FileRead(int fd, void* buffer, size_t count) { return read(fd, buffer, count); }

ssize_t FileWrite(int fd, const void* buffer, size_t count) { return write(fd, buffer, count); }

int64_t FileSeek(int fd, int64_t offset, int whence) {
  static const int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (whence < 0 || whence > 2) {
    errno = EINVAL;
    return -1;
  }
  return lseek(fd, off_t(offset), kWhence[whence]);
}

int FileClose(int fd) { return close(fd); }

int _lopen(const char* path, int mode) { return FileOpen(path, mode); }

int _lcreat(const char* path, int /*attribute*/) { return FileCreate(path); }

ssize_t _lread(int fd, void* buffer, size_t count) { return FileRead(fd, buffer, count); }

ssize_t _lwrite(int fd, const void* buffer, size_t count) {
  if (buffer == nullptr) return 0;
  return FileWrite(fd, buffer, count);
}

int64_t _llseek(int fd, int64_t offset, int whence) { return FileSeek(fd, offset, whence); }

int _lclose(int fd) { return FileClose(fd); }

bool ReadAt(int fd, int64_t pos, void* buf, size_t n) {
  if (fd < 0 || pos < 0) return false;
  return ::pread(fd, buf, n, static_cast<off_t>(pos)) == static_cast<ssize_t>(n);
}

namespace {
WriteFault g_writeFault = nullptr;
}  // namespace

void SetWriteFaultForTesting(WriteFault fault) { g_writeFault = fault; }

bool WriteAt(int fd, int64_t pos, const void* buf, size_t n) {
  if (fd < 0 || pos < 0) return false;
  if (g_writeFault && !g_writeFault(fd, pos, n)) {
    errno = EIO;
    return false;
  }
  return utils::PWriteFully(fd, buf, n, static_cast<off_t>(pos));
}

int64_t FileSize(int fd) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

void ScopedFd::Close() {
  if (fd_ >= 0) _lclose(fd_);
  fd_ = -1;
}

// ---- byte order -----------------------------------------------------------

namespace {

constexpr bool kLittleEndianHost = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Node/leaf block geometry: a 16-byte header, then 12-byte items.
constexpr size_t kBlockSize = 2048;
constexpr size_t kBlockHeaderSize = 16;
constexpr size_t kBlockItemSize = 12;
// At most this many items are ever converted in a block...
constexpr uint32_t kMaxConvertedItems = 254;
// ...and never more than fit inside the 2048 bytes, whatever the header claims.
constexpr uint32_t kItemsThatFit = (kBlockSize - kBlockHeaderSize) / kBlockItemSize;  // 169

unsigned char* Bytes(void* p) { return static_cast<unsigned char*>(p); }

int32_t ReadWord(const unsigned char* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint16_t ReadHalf(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

void SwapWord(unsigned char* p) {
  if (!kLittleEndianHost) return;
  uint32_t v;
  std::memcpy(&v, p, 4);
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

void SwapHalf(unsigned char* p) {
  if (!kLittleEndianHost) return;
  uint16_t v;
  std::memcpy(&v, p, 2);
  v = __builtin_bswap16(v);
  std::memcpy(p, &v, 2);
}

// Swaps `count` consecutive words starting at `offset`.
void SwapWords(unsigned char* p, size_t offset, size_t count) {
  for (size_t i = 0; i < count; ++i) SwapWord(p + offset + 4 * i);
}

void SwapBlockHeader(unsigned char* p) {
  SwapWords(p, 0, 3);
  SwapHalf(p + 12);
  SwapHalf(p + 14);
}

void SwapBlockItem(unsigned char* p) {
  SwapHalf(p);
  SwapHalf(p + 2);
  SwapWords(p, 4, 2);
}

// Verdicts, always on host-order values.
bool BlockHeaderPlausible(const unsigned char* p) {
  return ReadHalf(p + 12) <= 255 && ReadHalf(p + 14) <= kBlockSize && ReadWord(p) >= 0;
}

bool IfpHeaderPlausible(const unsigned char* p) {
  const int32_t total = ReadWord(p + 8), count = ReadWord(p + 12), capacity = ReadWord(p + 16);
  return total >= 0 && count >= 0 && capacity >= 0 && count <= capacity;
}

bool PostingPlausible(const unsigned char* p) { return ReadWord(p) >= 0 && ReadWord(p + 12) >= 0; }

uint32_t ConvertedItems(const unsigned char* header) {
  uint32_t terms = ReadHalf(header + 12);
  if (terms > kMaxConvertedItems) terms = kMaxConvertedItems;
  if (terms > kItemsThatFit) terms = kItemsThatFit;
  return terms;
}

void SwapBlockItems(unsigned char* p, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) SwapBlockItem(p + kBlockHeaderSize + kBlockItemSize * i);
}

// Converts every structure except the whole block, whose two directions
// differ in order. Returns the verdict on the values after conversion, which
// is meaningful when converting to host order.
bool SwapStruct(unsigned char* p, int code) {
  bool verdict = true;
  switch (code) {
    case kStructControlRecord:
      SwapWords(p, 0, 9);
      break;
    case kStructLeader:
      SwapWords(p, 0, 8);
      break;
    case kStructDirEntry:
    case kStructXrfEntry:
      SwapWords(p, 0, 3);
      break;
    case kStructN01Root:
      SwapWords(p, 0, 1);
      break;
    case kStructBlockHeader:
      SwapBlockHeader(p);
      verdict = BlockHeaderPlausible(p);
      break;
    case kStructBlockItem:
      SwapBlockItem(p);
      break;
    case kStructIfpHeader:
      SwapWords(p, 0, 5);
      verdict = IfpHeaderPlausible(p);
      break;
    case kStructPostingPlus:
      SwapWords(p, 0, 8);
      verdict = PostingPlausible(p);
      break;
    case kStructSpecialPlus:
      SwapWords(p, 0, 10);
      break;
    case kStructPosting:
      SwapWords(p, 0, 4);
      verdict = PostingPlausible(p);
      break;
    case kStructSpecial:
      SwapWords(p, 0, 6);
      break;
    default:
      break;
  }
  return verdict;
}

}  // namespace

size_t KavroStructSize(int code) {
  switch (code) {
    case kStructControlRecord: return 36;
    case kStructLeader: return 32;
    case kStructDirEntry: return 12;
    case kStructXrfEntry: return 12;
    case kStructN01Root: return 4;
    case kStructBlockHeader: return 16;
    case kStructBlockItem: return 12;
    case kStructIfpHeader: return 20;
    case kStructPostingPlus: return 32;
    case kStructSpecialPlus: return 40;
    case kStructBlock: return kBlockSize;
    case kStructPosting: return 16;
    case kStructSpecial: return 24;
    default: return 0;
  }
}

bool ntoh_kavro_struct(void* p, int code) {
  if (p == nullptr) return false;
  unsigned char* b = Bytes(p);
  if (code != kStructBlock) return SwapStruct(b, code);
  // The header first: the number of items is only readable in host order.
  SwapBlockHeader(b);
  if (!BlockHeaderPlausible(b)) return false;  // items stay as they are
  SwapBlockItems(b, ConvertedItems(b));
  return true;
}

void hton_kavro_struct(void* p, int code) {
  if (p == nullptr) return;
  unsigned char* b = Bytes(p);
  if (code != kStructBlock) {
    SwapStruct(b, code);
    return;
  }
  // The items before the header, while the number of items is in host
  // order. An implausible header keeps its items unconverted, as reading
  // would, so that writing and reading back give the same bytes.
  if (BlockHeaderPlausible(b)) SwapBlockItems(b, ConvertedItems(b));
  SwapBlockHeader(b);
}

// ---- 64-bit positions -------------------------------------------------------

int64_t MakeInt64(uint32_t high, uint32_t low) {
  return int64_t((uint64_t(high) << 32) | uint64_t(low));
}

int64_t MakeInt64(const kavro_01::TInt64& value) { return MakeInt64(value.high, value.low); }

kavro_01::TInt64 MakeFromInt64(int64_t value) {
  kavro_01::TInt64 result{};
  result.low = uint32_t(uint64_t(value) & 0xFFFFFFFFu);
  result.high = value < 0 ? 0u : uint32_t(uint64_t(value) >> 32);
  return result;
}

int64_t New_XrfToMstOffSet(const kavro_01::TNew_Xrf& xrf) { return MakeInt64(xrf.high, xrf.low); }

}  // namespace backup
