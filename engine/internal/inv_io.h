// Byte-level access to the three files of an inverted file: positioned
// reads and writes of blocks, segment headers, postings and the control
// record, the pre-allocated growth of the files, and a write batch that
// undoes its writes when one of them fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "inv_coding.h"
#include "inv_format.h"

namespace backup {

// Writes posting data. Nothing for a null buffer or length <= 0 (result 0).
// Plain mode: a write at offset. Pre-allocated mode, with E the logical end:
// a write inside the data is written; a write at E (a negative offset means
// E) first extends the file with zero bytes when it reaches the file size
// and then moves the logical end behind it; any other write that ends
// beyond E is refused, and so is an append when E lies inside the control
// record or at kMaxIfpOffset and beyond (a damaged control record). Returns
// the bytes written, or -1 when the write was refused or failed.
int _write_ifp(int file, kavro_01::Tifp_MaxFileSize& control, const void* buffer, int64_t offset, int length);
// Pre-allocated mode: makes `block` the last block in use of ".l01" /
// ".n01", growing the file by kInvBlockGrowCount zero blocks when it runs
// short. Nothing in plain mode or for a block already counted. False when
// the growth failed, or when the last block in use lies outside the file
// (a damaged control record).
bool _expand_l01(int file, kavro_01::Tifp_MaxFileSize& control, int32_t block);
bool _expand_n01(int file, kavro_01::Tifp_MaxFileSize& control, int32_t block);

}  // namespace backup

namespace kavro_32 {

// Offset at which new segments are appended: the logical end in
// pre-allocated mode, else the file size (-1 when it cannot be read).
int64_t GetIfpMaxFileSize(int file, const kavro_01::Tifp_MaxFileSize& control);

}  // namespace kavro_32

// Helpers shared by the dictionary, posting and insertion code.
namespace kavro_32::inv {

bool ReadAt(int fd, int64_t pos, void* buf, size_t n);
// Bytes read (0 at the end), -1 on error.
int64_t ReadSome(int fd, int64_t pos, void* buf, size_t n);
bool WriteAt(int fd, int64_t pos, const void* buf, size_t n);
// A few bytes in place, inside one page (see CachedPeek and CachedSpan):
// PeekAt gives them to read when they are at hand, else null (read them
// with ReadAt). SpanAt gives them to change, as one write of WriteAt,
// inside a transaction of fd; null when that write fails, and when the
// bytes leave their page or no transaction is open (callers make sure of
// those first).
const unsigned char* PeekAt(int fd, int64_t pos, size_t n);
unsigned char* SpanAt(int fd, int64_t pos, size_t n);
int64_t FileSize(int fd);
// True when no byte of [pos, pos + n) that lies inside the file is set
// (false when they cannot be read).
bool Unused(int fd, int64_t pos, size_t n);

// Reads block n into `block` (host order) and checks it (kavro_01::BlockFits,
// and, when checkNumber, the block's own number). False on a short read or a
// damaged block.
bool ReadBlock(int fd, int32_t n, kavro_01::TBlock& block, bool checkNumber);
// The kept copy of block n when the cache has one (valid until the next read
// or write of the inverted file), else null: a look-up that only passes
// through a node block reads it without copying.
const kavro_01::TBlock* PeekBlock(int fd, int32_t n, bool checkNumber);
// Reads the 16-byte header of block n and checks it (kavro_01::BlockHeaderFits).
bool ReadBlockHeader(int fd, int32_t n, kavro_01::TBlockHeader& header, bool checkNumber);

// Segment header at `offset` in host order; false on a short read or a
// header that is not accepted.
bool ReadSegHeader(int fd, int64_t offset, kavro_01::TifpHeader& header);
// The control record (host order). False when fewer than 20 bytes exist.
bool ReadControl(int fd, kavro_01::Tifp_MaxFileSize& control);


// Reads n bytes of ".ifp" at pos through the context's read-ahead window:
// a read near the previous one (a walk over neighbouring terms) loads a
// window around it, any other reads just what is asked.
bool ReadNearby(kavro_01::TSpaceTrm& trm, int64_t pos, void* buf, size_t n);
void DropWindow(kavro_01::TSpaceTrm& trm);

// The key of item i cut to fit a term buffer (at most kInvMaxKeyLen bytes).
void CopyKey(const kavro_01::TBlock& block, int i, char* buffer);

// A sequence of writes that is undone, newest first, when one of them
// fails, so that a failed operation leaves the files as they were (bytes
// beyond the logical end aside, but for appends announced with Appending).
class WriteBatch {
 public:
  // Overwrites data in place; `before` is what stands there now and is
  // written back on rollback.
  bool Overwrite(int fd, int64_t pos, const void* data, size_t n, const void* before);
  // Writes bytes nobody reads yet (beyond the logical end, or a new block).
  bool Fresh(int fd, int64_t pos, const void* data, size_t n);
  // Bytes about to be appended at the logical end of a pre-allocated file:
  // undone, they are zero again, as the file grew, so that the next append
  // finds them unused.
  void Appending(int fd, int64_t pos, size_t n);
  // Undoes the overwrites done so far, newest first (best effort).
  void Rollback();

 private:
  struct Undo {
    int fd;
    int64_t pos;
    std::vector<unsigned char> bytes;
  };
  std::vector<Undo> undo_;
};

// Test seam: when set, every write of the inverted-file code first asks it
// and fails without writing when it answers true.
using WriteFault = bool (*)(int fd);
void SetWriteFaultForTesting(WriteFault fault);

}  // namespace kavro_32::inv
