// Opening and closing the master file of a space, the MFN-to-fragment
// mapping, and the low-level pieces shared by the record reader, the field
// access and the writer: positioned reads and writes of the master-file
// structures and the shelf buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "space.h"
#include "mst_format.h"

namespace kavro_32 {

// Opens the master file of the space (path without extension) with
// `shelves` record buffers in the given open mode (64 read, 34 read-write).
// 0, -100 (memory), -400 (main files unopenable or too short), or the result
// of opening the full-text companion of a plus database.
int Kavroinitmst_mode(TKavroSpace* space, const char* path, int shelves, int mode);
int Kavroinitmst(TKavroSpace* space, const char* path, int shelves);
// Closes the master file, its fragments and the companion; frees the shelves.
void Kavroclosemst(TKavroSpace* space);

}  // namespace kavro_32

// Opens fragment index + 1 (index 0 to 31) into mstParts[index]; true when
// both files opened and the control record was read.
bool KavroInitMSTXRF(kavro_01::TKavroSpace* space, int index, int mode);

namespace backup {
// Local MFN of `mfn`, with its part in `part` (0 main, d >= 1 fragment d);
// -400 and part 0 for a null space, no master file or mfn <= 0.
int KavroGetMfn(kavro_01::TKavroSpace* space, int mfn, int& part);
}  // namespace backup

// Internal pieces of the record layer. Not for other subsystems.
namespace kavro_32::mst {

using kavro_01::Tcntmst;
using kavro_01::TDirEntry;
using kavro_01::Tlider;
using kavro_01::TShelf;
using kavro_01::TXrfEntry;

// Positioned I/O; true only when exactly n bytes were transferred.
bool ReadAt(int fd, int64_t pos, void* buf, size_t n);
bool WriteAt(int fd, int64_t pos, const void* buf, size_t n);
// Test seam: when set, every positioned write of the record layer asks it
// first; false makes that write fail. Crash tests end the process inside it.
using WriteFault = bool (*)(int fd, int64_t pos, size_t n);
void SetWriteFaultForTesting(WriteFault fault);

// Size of an open file; -1 on error.
int64_t FileSize(int fd);

// Structures at their places in a file, converted to and from host order.
bool ReadControl(int fd, Tcntmst& cnt);
bool WriteControl(int fd, const Tcntmst& cnt);
bool ReadXrf(int fd, int localMfn, TXrfEntry& entry);
bool WriteXrf(int fd, int localMfn, const TXrfEntry& entry);
bool ReadLeader(int fd, int64_t pos, Tlider& leader);

int64_t NextPos(const Tcntmst& cnt);
void SetNextPos(Tcntmst& cnt, int64_t pos);
int64_t XrfPos(const TXrfEntry& entry);
void SetXrfPos(TXrfEntry& entry, int64_t pos);
int64_t BackPointer(const Tlider& leader);
void SetBackPointer(Tlider& leader, int64_t pos);
Tcntmst EmptyControl(int32_t dbType);

// The descriptors and control record of part `part` of an open master file
// (0 main, d fragment d). Null `cnt` when the part number is outside the
// fragment table.
struct PartRef {
  int mstHandle = -1;
  int xrfHandle = -1;
  Tcntmst* cnt = nullptr;
};
PartRef PartOf(TKavroSpace* space, int part);

// File names of a part: path + ext, plus the part number for fragments.
std::string PartFile(const char* path, const char* ext, int part);

// Shelves. A shelf's areas lie in one block of 3 * capacity + 2 bytes.
bool ShelfAlloc(TShelf& shelf, int capacity, int version, int status);
void ShelfFree(TShelf& shelf);
// Gives the shelf a block of the new capacity keeping all three areas;
// false (shelf unchanged) when memory fails.
bool ShelfGrow(TShelf& shelf, int capacity);
// Makes the shelf an empty record {mfn 0, mfrl 32, no fields, version, status}.
void ShelfSetEmpty(TShelf& shelf, int version, int status);
// The shelf of a space, or null for no master file / bad index.
TShelf* ShelfAt(TKavroSpace* space, int shelf);
// Data length of the shelf record (mfrl - base).
int ShelfDataLength(const TShelf& shelf);

// A descriptor closed when the object goes out of scope.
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

 private:
  int fd_ = -1;
};

// Opens the master and/or cross-reference file of part `part` of the space's
// database in mode 34 (read-write) for one change.
int OpenPartFile(TKavroSpace* space, const char* ext, int part);
// The .mst and .xrf of a part opened for writing, kept by the space for the
// next write (closed by Kavroclosemst or when the paths name other files).
// The descriptors belong to the space: callers do not close them.
bool KeptWriteFiles(TKavroSpace* space, int part, int& mstFd, int& xrfFd);
void CloseKeptWriteFiles(TKavroSpace* space);

// True when the space keeps a GUID per record (plus, or GUID option 1).
bool KeepsGuid(const TKavroSpace* space);

}  // namespace kavro_32::mst
