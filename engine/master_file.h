// Opening and closing the master file of a space, the MFN-to-fragment
// mapping, and the master-file structures at their places in the files, for
// the record layer and for the maintenance tools (merging, diagnostics,
// backup and restore) that read and write master and cross-reference files
// as files. Their writes take the file layer's positioned write, which the
// crash tests' fault injection sees.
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
// of opening the full-text companion of a plus database. With
// `companionToRemake` (read mode only) the companion's inverted file opens
// as KavroInitTermToRemake does (terms.h): for the dictionary rebuild.
int Kavroinitmst_mode(TKavroSpace* space, const char* path, int shelves, int mode, bool companionToRemake = false);
int Kavroinitmst(TKavroSpace* space, const char* path, int shelves);
// Closes the master file, its fragments and the companion; frees the shelves.
void Kavroclosemst(TKavroSpace* space);

// What a read of a space needs of its files: the master file, or the
// inverted file (mst::FollowFilesForRead brings a space to the files at its
// database's paths before each read).
enum class ReadOf { kMaster, kIndex };

// A call that reads the space's files over several steps (a search): it
// looks at the database's paths once, when it begins, and the reads inside
// it keep the files that look left them. rc() is that look's result (0,
// -400 or -401 with the warning "Read failed: <path> (<reason>)").
class ReadCall {
 public:
  ReadCall(TKavroSpace* space, ReadOf what);
  ~ReadCall();
  ReadCall(const ReadCall&) = delete;
  ReadCall& operator=(const ReadCall&) = delete;
  int rc() const { return rc_; }

 private:
  TKavroSpace* space_;
  int rc_;
};

}  // namespace kavro_32

// Opens fragment index + 1 (index 0 to 31) into mstParts[index]; true when
// both files opened and the control record was read.
bool KavroInitMSTXRF(kavro_01::TKavroSpace* space, int index, int mode);

namespace backup {
// Local MFN of `mfn`, with its part in `part` (0 main, d >= 1 fragment d);
// -400 and part 0 for a null space, no master file or mfn <= 0.
int KavroGetMfn(kavro_01::TKavroSpace* space, int mfn, int& part);
}  // namespace backup

// The structures of a master file at their places, and the files of its
// parts.
namespace kavro_32::mstfile {

using kavro_01::Tcntmst;
using kavro_01::Tlider;
using kavro_01::TXrfEntry;

// Structures at their places in a file, converted to and from host order.
bool ReadControl(int fd, Tcntmst& cnt);
bool WriteControl(int fd, const Tcntmst& cnt);
bool ReadXrf(int fd, int localMfn, TXrfEntry& entry);
bool WriteXrf(int fd, int localMfn, const TXrfEntry& entry);
// Writes zero bytes over [from, to).
bool WriteZeros(int fd, int64_t from, int64_t to);
bool ReadLeader(int fd, int64_t pos, Tlider& leader);
// True when the leader can begin a whole version at `at` of a file whose
// data ends at `end`: an MFN, a directory that ends at its base address, and
// a length that holds the directory and stays inside the data.
bool LeaderFits(const Tlider& leader, int64_t at, int64_t end);
// The most records part `part` may count by the main control record:
// a part that is not the last one holds the part size (a record beyond it
// would not be found under its MFN), and no MFN goes past the largest one.
int32_t CountLimit(const Tcntmst& main, int part);

// The 64-bit positions the structures hold as two words.
int64_t NextPos(const Tcntmst& cnt);
void SetNextPos(Tcntmst& cnt, int64_t pos);
int64_t XrfPos(const TXrfEntry& entry);
void SetXrfPos(TXrfEntry& entry, int64_t pos);
int64_t BackPointer(const Tlider& leader);
void SetBackPointer(Tlider& leader, int64_t pos);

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

// Opens the master and/or cross-reference file of part `part` of the space's
// database in mode 34 (read-write) for one change; the caller closes it.
int OpenPartFile(TKavroSpace* space, const char* ext, int part);

}  // namespace kavro_32::mstfile
