// The record layer's own pieces: the shelf buffers, the write descriptors
// a space keeps, and the names of the file layer and of the master-file
// structures as the record layer calls them. Only the engine includes this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file_layer.h"
#include "master_file.h"

namespace kavro_32::mst {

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

// Under the database's mutex: moves the space to the files now at its
// paths when its main master file is no longer the one there (the database
// was deleted and made again, its folder put back from a copy, its master
// file rewritten and renamed in place by another process): the master file
// with its fragments, the inverted file and the full-text companion are
// opened again where they were opened, the shelves and the index tables
// stay. 0 (also when nothing is at the path: the operation meets that as
// before), or -400 when the new files cannot be opened or are of another
// kind of database (the space then keeps what it had).
int FollowFilesAtPath(TKavroSpace* space);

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
