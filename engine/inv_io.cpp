// Byte-level access to the inverted file. Positioned reads and writes go
// straight to the descriptors the file layer opened; the byte order is the
// file layer's.
#include "inv_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "file_layer.h"
#include "inv_cache.h"
#include "inv_coding.h"
#include "TextHelpers.h"

using kavro_01::TBlock;
using kavro_01::TBlockHeader;
using kavro_01::TBlockItem;
using kavro_01::Tifp_MaxFileSize;
using kavro_01::TifpHeader;
using kavro_01::TifpItemPosting;
using kavro_01::TifpSpecial;

namespace kavro_32::inv {

namespace {

WriteFault g_writeFault = nullptr;

bool FaultInjected(int fd) { return g_writeFault != nullptr && g_writeFault(fd); }

// A place a read may start at: offsets come from the files themselves, and
// one beyond any file's size is refused before it enters a sum.
bool InFile(int64_t pos) { return pos >= 0 && pos < kavro_01::kMaxIfpOffset; }

// Makes bytes [pos, pos + n) zero, growing the file as needed; one write as
// far as the fault seam is concerned. Growth itself costs no writes: the
// file is extended, which reads as zeros.
bool WriteZeros(int fd, int64_t pos, int64_t n) {
  if (fd < 0 || pos < 0 || FaultInjected(fd)) return false;
  const int64_t size = CachedSize(fd);
  if (size < 0) return false;
  static const unsigned char zeros[64 * 1024] = {};
  for (int64_t at = pos; at < std::min(size, pos + n);) {
    const size_t chunk = static_cast<size_t>(std::min<int64_t>(std::min(size, pos + n) - at, sizeof zeros));
    if (!CachedWrite(fd, at, zeros, chunk)) return false;
    at += static_cast<int64_t>(chunk);
  }
  return Extend(fd, pos + n);
}

}  // namespace

void SetWriteFaultForTesting(WriteFault fault) { g_writeFault = fault; }

bool ReadAt(int fd, int64_t pos, void* buf, size_t n) {
  if (fd < 0 || !InFile(pos)) return false;
  return CachedRead(fd, pos, buf, n) == static_cast<int64_t>(n);
}

int64_t ReadSome(int fd, int64_t pos, void* buf, size_t n) {
  if (fd < 0 || !InFile(pos)) return -1;
  return CachedRead(fd, pos, buf, n);
}

bool WriteAt(int fd, int64_t pos, const void* buf, size_t n) {
  if (fd < 0 || pos < 0 || FaultInjected(fd)) return false;
  return CachedWrite(fd, pos, buf, n);
}

const unsigned char* PeekAt(int fd, int64_t pos, size_t n) {
  if (fd < 0 || !InFile(pos)) return nullptr;
  return CachedPeek(fd, pos, n);
}

unsigned char* SpanAt(int fd, int64_t pos, size_t n) {
  if (fd < 0 || pos < 0 || FaultInjected(fd)) return nullptr;
  return CachedSpan(fd, pos, n);
}

int64_t FileSize(int fd) {
  if (fd < 0) return -1;
  return CachedSize(fd);
}

bool Unused(int fd, int64_t pos, size_t n) {
  const int64_t size = FileSize(fd);
  if (size < 0 || pos < 0) return false;
  const int64_t end = std::min(size, pos + static_cast<int64_t>(n));
  unsigned char copy[kPageSize];
  for (int64_t at = pos; at < end;) {
    const size_t chunk = static_cast<size_t>(std::min<int64_t>(end - at, kPageSize - at % kPageSize));
    const unsigned char* bytes = PeekAt(fd, at, chunk);
    if (bytes == nullptr) {
      if (!ReadAt(fd, at, copy, chunk)) return false;
      bytes = copy;
    }
    if (bytes[0] != 0 || std::memcmp(bytes, bytes + 1, chunk - 1) != 0) return false;
    at += static_cast<int64_t>(chunk);
  }
  return true;
}

bool ReadBlockHeader(int fd, int32_t n, TBlockHeader& header, bool checkNumber) {
  if (n < 1) return false;
  if (!ReadAt(fd, static_cast<int64_t>(n - 1) * kavro_01::kInvBlockSize, &header, sizeof header)) return false;
  return backup::ntoh_kavro_struct(&header, backup::kStructBlockHeader) &&
         kavro_01::BlockHeaderFits(header, n, checkNumber);
}

bool ReadBlock(int fd, int32_t n, TBlock& block, bool checkNumber) {
  if (n < 1) return false;
  if (const void* kept = CachedBlock(fd, n, sizeof block)) {
    std::memcpy(&block, kept, sizeof block);
    return !checkNumber || block.header.number == n;
  }
  uint64_t generation = 0;
  const bool settled = Generation(fd, generation);
  if (!ReadAt(fd, static_cast<int64_t>(n - 1) * kavro_01::kInvBlockSize, &block, sizeof block)) return false;
  // Nothing is read outside the block, and a block that does not fit its
  // place is damage, never a term that is not there.
  if (!backup::ntoh_kavro_struct(&block, backup::kStructBlock) || !kavro_01::BlockFits(block, n, false)) return false;
  if (settled) KeepBlock(fd, n, &block, sizeof block, generation);
  return !checkNumber || block.header.number == n;
}

const TBlock* PeekBlock(int fd, int32_t n, bool checkNumber) {
  const auto* kept = static_cast<const TBlock*>(CachedBlock(fd, n, sizeof(TBlock)));
  if (kept == nullptr || (checkNumber && kept->header.number != n)) return nullptr;
  return kept;
}

bool ReadSegHeader(int fd, int64_t offset, TifpHeader& header) {
  unsigned char disk[kavro_01::kIfpHeaderSize];
  if (!ReadAt(fd, offset, disk, sizeof disk)) return false;
  return SegHeaderFromDisk(disk, header);
}

bool ReadControl(int fd, Tifp_MaxFileSize& control) {
  if (!ReadAt(fd, 0, &control, sizeof control)) return false;
  backup::ntoh_kavro_struct(&control, backup::kStructIfpHeader);
  return true;
}

namespace {
constexpr int64_t kWindowBytes = 4096;
}

void DropWindow(kavro_01::TSpaceTrm& trm) {
  trm.windowStart = -1;
  trm.windowLen = 0;
  trm.lastHeader = -1;
}

bool ReadNearby(kavro_01::TSpaceTrm& trm, int64_t pos, void* buf, size_t n) {
  if (!InFile(pos)) return false;
  const int64_t end = pos + static_cast<int64_t>(n);
  const int64_t last = trm.lastHeader;
  trm.lastHeader = pos;
  if (trm.windowStart >= 0 && pos >= trm.windowStart && end <= trm.windowStart + trm.windowLen) {
    std::memcpy(buf, trm.window.data() + (pos - trm.windowStart), n);
    return true;
  }
  int64_t start;
  if (last >= 0 && pos > last && pos - last < kWindowBytes)
    start = pos;  // walking forwards
  else if (last >= 0 && pos < last && last - pos < kWindowBytes)
    start = std::max<int64_t>(0, end - kWindowBytes);  // walking backwards
  else
    return CachedHeadRead(trm.ifpFile, pos, buf, n);  // a look-up: only the bytes asked for
  trm.window.resize(static_cast<size_t>(std::max<int64_t>(kWindowBytes, end - start)));
  const int64_t got = ReadSome(trm.ifpFile, start, trm.window.data(), trm.window.size());
  if (got < end - start) {
    DropWindow(trm);
    return false;
  }
  trm.windowStart = start;
  trm.windowLen = got;
  std::memcpy(buf, trm.window.data() + (pos - start), n);
  return true;
}

void CopyKey(const TBlock& block, int i, char* buffer) {
  const TBlockItem item = block.ItemAt(i);
  const int n = std::min<int>(item.keyLen, kavro_01::kInvMaxKeyLen);
  std::memcpy(buffer, block.Key(item), n);
  buffer[n] = '\0';
}

bool WriteBatch::Overwrite(int fd, int64_t pos, const void* data, size_t n, const void* before) {
  // Inside a transaction a failure drops the whole transaction: no undo.
  if (InTxn(fd)) return WriteAt(fd, pos, data, n);
  const auto* b = static_cast<const unsigned char*>(before);
  undo_.push_back(Undo{fd, pos, std::vector<unsigned char>(b, b + n)});
  // The undo image is kept even when the write fails: part of the bytes may
  // have reached the file.
  return WriteAt(fd, pos, data, n);
}

bool WriteBatch::Fresh(int fd, int64_t pos, const void* data, size_t n) { return WriteAt(fd, pos, data, n); }

void WriteBatch::Appending(int fd, int64_t pos, size_t n) {
  if (!InTxn(fd)) undo_.push_back(Undo{fd, pos, std::vector<unsigned char>(n, 0)});
}

void WriteBatch::Rollback() {
  // Through the same layer as the writes, so that inside a transaction the
  // undo lands where the writes did.
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (void)CachedWrite(it->fd, it->pos, it->bytes.data(), it->bytes.size());
  undo_.clear();
}

}  // namespace kavro_32::inv

namespace kavro_32 {

int64_t GetIfpMaxFileSize(int file, const Tifp_MaxFileSize& control) {
  if (control.marker == kavro_01::kIfpPreallocMarker) return kavro_01::JoinOffset(control.endHigh, control.endLow);
  return inv::FileSize(file);
}

}  // namespace kavro_32

namespace kavro_01 {

bool BlockHeaderFits(const TBlockHeader& header, int32_t n, bool checkNumber) {
  const int terms = header.terms;
  const int keyStart = header.keyStart;
  return header.number >= 0 && terms <= kInvMaxBlockTerms && keyStart <= kInvBlockSize &&
         kInvBlockHeaderSize + kInvItemSize * terms <= keyStart &&
         (!checkNumber || header.number == n);
}

bool BlockFits(const TBlock& block, int32_t n, bool checkNumber) {
  if (!BlockHeaderFits(block.header, n, checkNumber)) return false;
  for (int i = 1; i <= block.header.terms; ++i) {
    const TBlockItem item = block.ItemAt(i);
    if (item.keyLen == 0 || item.keyOff < block.header.keyStart || item.keyOff + item.keyLen > kInvBlockSize)
      return false;
    if (std::memchr(block.Key(item), 0, item.keyLen) != nullptr) return false;
  }
  return true;
}

bool KeysRise(const TBlock& block) {
  for (int i = 2; i <= block.header.terms; ++i) {
    const TBlockItem a = block.ItemAt(i - 1);
    const TBlockItem b = block.ItemAt(i);
    if (backup::keycmpUtf8(block.Key(a), block.Key(b), a.keyLen, b.keyLen) >= 0) return false;
  }
  return true;
}

}  // namespace kavro_01

namespace backup {

int _write_ifp(int file, Tifp_MaxFileSize& control, const void* buffer, int64_t offset, int length) {
  if (buffer == nullptr || length <= 0) return 0;
  if (control.marker != kavro_01::kIfpPreallocMarker) {
    if (offset < 0) offset = kavro_32::inv::FileSize(file);
    return kavro_32::inv::WriteAt(file, offset, buffer, static_cast<size_t>(length)) ? length : -1;
  }
  const int64_t end = kavro_01::JoinOffset(control.endHigh, control.endLow);
  if (offset < 0) offset = end;
  if (offset + length <= end) {
    return kavro_32::inv::WriteAt(file, offset, buffer, static_cast<size_t>(length)) ? length : -1;
  }
  // Writes that run past the logical end are allowed only as appends: any
  // other would leave a hole of unaccounted bytes.
  if (offset != end) return -1;
  // An end inside the control record or beyond any posting file is damage,
  // and no reason to grow the file to it (below kMaxIfpOffset no sum with a
  // length overflows).
  if (end < kavro_01::kIfpControlSize || end >= kavro_01::kMaxIfpOffset) return -1;
  const int64_t size = kavro_32::inv::FileSize(file);
  if (size < 0) return -1;
  if (end + length >= size) {
    const int64_t grow = length >= kavro_01::kIfpGrowBytes ? length + kavro_01::kIfpGrowBytes : kavro_01::kIfpGrowBytes;
    if (!kavro_32::inv::WriteZeros(file, end, grow)) return -1;
  }
  if (!kavro_32::inv::WriteAt(file, end, buffer, static_cast<size_t>(length))) return -1;
  const int64_t newEnd = end + length;
  control.endLow = kavro_01::OffsetLow(newEnd);
  control.endHigh = kavro_01::OffsetHigh(newEnd);
  return length;
}

namespace {

bool ExpandBlocks(int file, Tifp_MaxFileSize& control, int32_t block, int32_t& last) {
  if (control.marker != kavro_01::kIfpPreallocMarker || block <= last) return true;
  const int64_t size = kavro_32::inv::FileSize(file);
  // The last block in use lies inside the file, which grows ahead of it; a
  // number read from a damaged record may not, and is no reason to grow.
  if (size < 0 || last < 0 || (last > 0 && !kavro_01::BlockInFile(last, size))) return false;
  const int64_t next = static_cast<int64_t>(last) + 1;
  if ((next + 1) * kavro_01::kInvBlockSize >= size) {
    if (!kavro_32::inv::WriteZeros(file, next * kavro_01::kInvBlockSize,
                                   static_cast<int64_t>(kavro_01::kInvBlockGrowCount) * kavro_01::kInvBlockSize))
      return false;
  }
  last = block;
  return true;
}

}  // namespace

bool _expand_l01(int file, Tifp_MaxFileSize& control, int32_t block) {
  return ExpandBlocks(file, control, block, control.lastL01);
}

bool _expand_n01(int file, Tifp_MaxFileSize& control, int32_t block) {
  return ExpandBlocks(file, control, block, control.lastN01);
}

}  // namespace backup
