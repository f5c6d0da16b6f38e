// The file layer under every database file, and the byte order of the
// engine's on-disk structures.
//
// Files are reached through small descriptor-based calls with their old names
// (_lopen, _lread, ...). Opening takes a numeric mode: the access code in the
// low two bits and the share code in bits 4 to 7. Only the exclusive share
// code does something: it takes a non-blocking advisory write lock on the
// whole file, so a second process's exclusive open fails at once.
//
// Every integer of the engine's formats is a big-endian 32-bit word on disk
// (a few are 16-bit) and host order in memory; structures are converted in
// place by a structure code. This is the one place that knows which bytes of
// which structure are words.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace kavro_01 {
struct TInt64;    // 64-bit file position as two 32-bit halves, low half first
struct TNew_Xrf;  // position pair of a cross-reference entry, low half first
}  // namespace kavro_01

namespace backup {

// ---- open modes ---------------------------------------------------------

// Access codes (mode & 3). 3 is invalid.
constexpr int kAccessRead = 0;
constexpr int kAccessWrite = 1;
constexpr int kAccessReadWrite = 2;

// Share codes ((mode >> 4) & 15); above 4 is invalid.
constexpr int kShareCompat = 0x00;
constexpr int kShareExclusive = 0x10;  // whole-file write lock, never waits
constexpr int kShareDenyWrite = 0x20;
constexpr int kShareDenyRead = 0x30;
constexpr int kShareDenyNone = 0x40;

// The modes the engine uses.
constexpr int kModeReadDenyNone = kAccessRead | kShareDenyNone;            // 64
constexpr int kModeWriteDenyNone = kAccessWrite | kShareDenyNone;          // 65
constexpr int kModeReadWriteDenyNone = kAccessReadWrite | kShareDenyNone;  // 66
constexpr int kModeReadDenyWrite = kAccessRead | kShareDenyWrite;          // 32
constexpr int kModeReadWriteDenyWrite = kAccessReadWrite | kShareDenyWrite;  // 34

// ---- descriptor calls -----------------------------------------------------
// A descriptor is an int; -1 means failure or not open. Results are the
// system call's; the layer never retries a short read or write, and callers
// treat a byte count other than the structure's size as a failure.

// Opens an existing regular file; never creates one. -1 for a missing path,
// a directory, an invalid mode, or an exclusive open whose lock is held.
int FileOpen(const char* path, int mode);
// Creates or truncates a file for reading and writing (0664 before the umask).
int FileCreate(const char* path);
ssize_t FileRead(int fd, void* buffer, size_t count);
ssize_t FileWrite(int fd, const void* buffer, size_t count);
// whence: 0 from the start, 1 from the current position, 2 from the end.
int64_t FileSeek(int fd, int64_t offset, int whence);
int FileClose(int fd);

int _lopen(const char* path, int mode);
int _lcreat(const char* path, int attribute);  // the attribute is ignored
ssize_t _lread(int fd, void* buffer, size_t count);
// A null buffer writes nothing and gives 0.
ssize_t _lwrite(int fd, const void* buffer, size_t count);
int64_t _llseek(int fd, int64_t offset, int whence);
int _lclose(int fd);

// ---- positioned I/O ---------------------------------------------------------
// True only when exactly n bytes were transferred; false for a descriptor
// or position below 0.
bool ReadAt(int fd, int64_t pos, void* buf, size_t n);
bool WriteAt(int fd, int64_t pos, const void* buf, size_t n);
// Size of an open file; -1 on error.
int64_t FileSize(int fd);
// Test seam: when set, every positioned write asks it first; false makes
// that write fail. Crash tests end the process inside it.
using WriteFault = bool (*)(int fd, int64_t pos, size_t n);
void SetWriteFaultForTesting(WriteFault fault);

// A descriptor closed (_lclose) when the object goes out of scope.
class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() { Close(); }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void Close();
  // Hands the descriptor over to the caller, who closes it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// ---- byte order -----------------------------------------------------------

// Structure codes of the in-place conversion. Codes not listed convert nothing.
enum KavroStructCode : int {
  kStructNone = 0,
  kStructControlRecord = 1,    // master-file control record, 36 bytes
  kStructLeader = 2,           // record leader, 32 bytes
  kStructDirEntry = 3,         // directory entry, 12 bytes
  kStructXrfEntry = 4,         // cross-reference entry, 12 bytes
  kStructN01Root = 5,          // first word of the node file, 4 bytes
  kStructBlockHeader = 6,      // node/leaf block header, 16 bytes
  kStructBlockItem = 7,        // node/leaf block item, 12 bytes
  kStructIfpHeader = 8,        // posting segment header / posting control record, 20 bytes
  kStructPostingPlus = 9,      // posting of a plus database, 32 bytes
  kStructSpecialPlus = 10,     // special-layout item of a plus database, 40 bytes
  kStructBlock = 11,           // whole node/leaf block, 2048 bytes
  kStructPosting = 16,         // posting, 16 bytes
  kStructSpecial = 17,         // special-layout item, 24 bytes
};

// Size in bytes of the structure a code converts; 0 for codes that convert nothing.
size_t KavroStructSize(int code);

// Converts a structure from disk to host order in place. Returns the
// plausibility verdict of the converted values (true for structures that
// have no check). A whole block whose header is implausible has only its
// header converted.
bool ntoh_kavro_struct(void* p, int code);
// Converts a structure from host to disk order in place.
void hton_kavro_struct(void* p, int code);

// ---- 64-bit positions -------------------------------------------------------

// (high * 2^32) + low.
int64_t MakeInt64(uint32_t high, uint32_t low);
int64_t MakeInt64(const kavro_01::TInt64& value);
// {low 32 bits; high 32 bits, or 0 when the value is negative}.
kavro_01::TInt64 MakeFromInt64(int64_t value);
// The master-file position named by a cross-reference entry.
int64_t New_XrfToMstOffSet(const kavro_01::TNew_Xrf& xrf);

}  // namespace backup
