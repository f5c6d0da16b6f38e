// The record layer's own pieces: the shelf buffers, the write descriptors
// a space keeps, and the names of the file layer and of the master-file
// structures as the record layer calls them. Only the engine includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "file_layer.h"
#include "master_file.h"
#include "replaced_files.h"
#include "result_codes.h"

namespace kavro_32::mst {

using kavro_32::ReadOf;
using kavro_01::Tcntmst;
using kavro_01::TDirEntry;
using kavro_01::Tlider;
using kavro_01::TShelf;
using kavro_01::TXrfEntry;

using backup::FileSize;
using backup::ReadAt;
using backup::ScopedFd;
using backup::SetWriteFaultForTesting;
using backup::WriteAt;
using backup::WriteFault;

using mstfile::BackPointer;
using mstfile::CountLimit;
using mstfile::LeaderFits;
using mstfile::NextPos;
using mstfile::OpenPartFile;
using mstfile::PartFile;
using mstfile::PartOf;
using mstfile::PartRef;
using mstfile::ReadControl;
using mstfile::ReadLeader;
using mstfile::ReadXrf;
using mstfile::SetBackPointer;
using mstfile::SetNextPos;
using mstfile::SetXrfPos;
using mstfile::WriteControl;
using mstfile::WriteXrf;
using mstfile::WriteZeros;
using mstfile::XrfPos;

// The control record of a new, empty master file of the given type.
Tcntmst EmptyControl(int32_t dbType);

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

// The .mst and .xrf of a part opened for writing, kept by the space for the
// next write (closed by Kavroclosemst or when the paths name other files).
// The descriptors belong to the space: callers do not close them. The sizes,
// when asked for, are the files' sizes as found.
bool KeptWriteFiles(TKavroSpace* space, int part, int& mstFd, int& xrfFd, int64_t* mstSize = nullptr,
                    int64_t* xrfSize = nullptr);
void CloseKeptWriteFiles(TKavroSpace* space);

// The identity of the space's open main master file (device, inode and
// birth time, in TMstFile), looked at once per opening; false when it
// cannot be had.
bool OpenIdentity(kavro_01::TMstFile* block);

// Under the database's mutex: moves the space to the files now at its
// paths when its main master file is no longer the one there (the database
// was deleted and made again, its folder put back from a copy, its master
// file rewritten and renamed in place by another process): the master file
// with its fragments, the inverted file and the full-text companion are
// opened again where they were opened, the shelves and the index tables
// stay. 0; -400 with the warning "Write failed: <path> (<reason>)" when no
// master file is at the path (the folder moved away, the database deleted)
// or the new files cannot be opened or are of another kind of database (the
// space then keeps what it had).
int FollowFilesAtPath(TKavroSpace* space);

// The look of FollowFilesForRead, when the usual read's check does not pass.
int LookAgain(TKavroSpace* space, ReadOf what);

// Before a read outside a hold of the database's mutex: brings a space that
// follows its paths (TKavroSpace::followsPaths) to the files now at them.
// The space looks at its paths (a stat of the main master file and of the
// main inverted file) when another process of the engine replaced files
// somewhere since its last look (replaced::Count), when its last look is
// kLookMillis old (files moved by hand), and at every read while its last
// look found no usable files; otherwise the read costs a load of shared
// memory and of the coarse clock. Files replaced are opened anew where they
// were (the master file with its fragments, the companion, the inverted
// file; the shelves stay), files of another kind or none at a path leave
// the space with what it had and give the warning "Read failed: <path>
// (<reason>)". 0; -400 (kMaster) or -401 (kIndex) while no usable file of
// that kind stands at its path.
inline int FollowFilesForRead(TKavroSpace* space, ReadOf what) {
  if (space == nullptr || !space->followsPaths) return kOk;
  // The usual read: nothing replaced since a recent look that found every
  // file usable.
  const TKavroSpace::PathLook& look = space->pathLook;
  uint64_t count = 0;
  timespec now;
  if (look.clean && replaced::Count(count) && count == look.count &&
      clock_gettime(CLOCK_MONOTONIC_COARSE, &now) == 0 &&
      (now.tv_sec < look.until.tv_sec || (now.tv_sec == look.until.tv_sec && now.tv_nsec < look.until.tv_nsec)))
    return kOk;
  return LookAgain(space, what);
}

// Puts right what writes cut short (a killed process, a full disk, a power
// cut) left at the free ends of the space's master file, where the next
// version goes: the free end moves past every whole version there and past
// every version that its record's entry names, the records those versions
// bring back are pointed at them (record_update.cpp), anything else past
// that goes back to padding. Called under the database's mutex before each
// change; nothing while the database is locked (its holder may be
// appending). The first look of a space at a part takes in every byte past
// the free end, later ones the bytes of a leader there. True when every
// part's free end was found at rest (as far as the look tells) or put
// right.
bool SettleMasterFreeEnds(TKavroSpace* space);

// True when the space keeps a GUID per record (plus, or GUID option 1).
bool KeepsGuid(const TKavroSpace* space);

}  // namespace kavro_32::mst
