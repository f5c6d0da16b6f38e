// On-disk layout of the master file (.mst) and the cross-reference file
// (.xrf), and the in-memory blocks that hold an open master file.
//
// Every integer on disk is a signed 32-bit big-endian word; the structures
// below are in host order in memory and are converted in place by the file
// layer (backup::ntoh_kavro_struct / hton_kavro_struct) with the structure
// codes of backup_file.h. Reader and writer share this header; nobody else spells
// these numbers.
#pragma once

#include <cstdint>
#include <string>

namespace kavro_32::settled {
struct Record;
}

namespace kavro_01 {

// A 64-bit file position held as two 32-bit halves, low half first.
struct TInt64 {
  uint32_t low;
  uint32_t high;
};

// The position pair of a cross-reference entry, low half first.
struct TNew_Xrf {
  uint32_t low;
  uint32_t high;
};

// Control record: 36 bytes at offset 0 of every master file (main and
// fragments). An empty file's record is {0, 1, 36, 0, 0, 0, type, 0, 0}.
struct Tcntmst {
  int32_t ctlMfn;       // always 0
  int32_t nextMfn;      // next local MFN to assign in this file (1 when empty)
  int32_t nextPosLow;   // next free byte position, low 32 bits
  int32_t nextPosHigh;  // next free byte position, high 32 bits
  int32_t reserved;     // 0
  int32_t parts;        // files of a fragmented master file; 0 when not fragmented
  int32_t dbType;       // 15 ordinary, 65552 plus (high 16 bits non-zero)
  int32_t partSize;     // MFNs per file of a fragmented master file; 0 otherwise
  int32_t dbLock;       // > 0 while the database is locked (main file only)
};

// Record leader: the first 32 bytes of every record version.
struct Tlider {
  int32_t mfn;      // local MFN on disk; global MFN on a shelf (0 = new record)
  int32_t mfrl;     // length of the version: 32 + 12 * nvf + data length
  int32_t mfbLow;   // back pointer to the previous version, low 32 bits
  int32_t mfbHigh;  // back pointer, high 32 bits (0/0: no previous version)
  int32_t base;     // offset of the field data: 32 + 12 * nvf
  int32_t nvf;      // number of directory entries
  int32_t version;  // 1 for a new record, +1 for every later version
  int32_t status;   // ST_* bits of this version
};
// Offset of `status` in a leader on disk: status changes rewrite that word alone.
constexpr int64_t kLeaderStatusOffset = 28;

// Directory entry: one per field, in field order, right after the leader.
struct TDirEntry {
  int32_t tag;
  int32_t pos;  // offset of the value from `base` (on a shelf: into `fields`)
  int32_t len;  // length of the value in bytes
};

// Cross-reference entry: the entry of local MFN m lies at (m - 1) * 12.
struct TXrfEntry {
  TNew_Xrf pos;   // position of the current version in the same part's .mst
  int32_t flags;  // XRF_* bits
};

static_assert(sizeof(Tcntmst) == 36, "control record is 36 bytes on disk");
static_assert(sizeof(Tlider) == 32, "leader is 32 bytes on disk");
static_assert(sizeof(TDirEntry) == 12, "directory entry is 12 bytes on disk");
static_assert(sizeof(TXrfEntry) == 12, "cross-reference entry is 12 bytes on disk");

constexpr int kControlRecordSize = 36;
constexpr int kLeaderSize = 32;
constexpr int kDirEntrySize = 12;
constexpr int kXrfEntrySize = 12;

// A cross-reference position of 35 or less names no record: the first
// version of a file can only start behind its control record.
constexpr int64_t kFirstRecordPos = 36;

// After every write the .mst is padded with zeros to a multiple of 1 MiB and
// the .xrf to a multiple of 32 KiB.
constexpr int64_t kMstPadding = 1048576;
constexpr int64_t kXrfPadding = 32768;

// Database types in the control record.
constexpr int32_t kDbTypeOrdinary = 15;
constexpr int32_t kDbTypePlus = 65552;  // 0x10010

// Fragments: entry i of the fragment table stands for files numbered i + 1;
// only numbers 1 to 31 are ever opened.
constexpr int kMstPartSlots = 32;
constexpr int kMaxMstFragments = 31;

// Tag of the GUID field (plus databases store it first, 38 bytes).
constexpr int32_t GUID_TAG = 2147483647;
constexpr int kGuidLength = 38;

// Cross-reference flag bits.
constexpr int32_t XRF_DELETED = 0x1;       // logically deleted (read gives -603)
constexpr int32_t XRF_PHYSDELETED = 0x2;   // physically deleted (read gives -605)
constexpr int32_t XRF_NOTACT = 0x8;        // inverted file not updated
constexpr int32_t XRF_LOCKED = 0x40;       // record lock
constexpr int32_t XRF_FTNOTACT = 0x100;    // full text not actualised (plus)

// Leader status bits.
constexpr int32_t ST_DELETED = 0x1;
constexpr int32_t ST_PHYSDELETED = 0x2;
constexpr int32_t ST_NOTACT = 0x8;
constexpr int32_t ST_LAST = 0x20;          // current version
constexpr int32_t ST_FTNOTACT = 0x100;

// Size of each area of a new shelf and of the first read buffer.
constexpr int kShelfCapacity = 32000;

// One record buffer of a space. The three areas lie in one malloc'd block of
// 3 * capacity + 2 bytes: `record` (leader and directory, host order),
// `fields` at record + capacity + 1 (field data, NUL-terminated) and
// `scratch` at record + 2 * capacity + 1 (texts returned by the text form of
// Kavrofield).
struct TShelf {
  char* record;
  char* fields;
  char* scratch;
  TInt64 xrfOffset;   // position from the cross-reference entry of the record
  int32_t xrfFlags;   // flags of that entry; XRF_LOCKED = this shelf holds the lock
  int32_t capacity;   // size of each area
  char guid[39];      // GUID text and NUL; empty when the record has none

  Tlider* leader() { return reinterpret_cast<Tlider*>(record); }
  const Tlider* leader() const { return reinterpret_cast<const Tlider*>(record); }
  TDirEntry* dir() { return reinterpret_cast<TDirEntry*>(record + kLeaderSize); }
  const TDirEntry* dir() const { return reinterpret_cast<const TDirEntry*>(record + kLeaderSize); }
};

// Descriptor of one master-file fragment (files numbered index + 1).
struct TMstPart {
  int mstHandle = -1;  // -1 when not open
  int xrfHandle = -1;  // -1 when not open
  Tcntmst cnt = {};    // the fragment's control record as last read
};

// The master-file block of a space.
struct TMstFile {
  int mstHandle = -1;         // main .mst
  int xrfHandle = -1;         // main .xrf
  Tcntmst cnt = {};           // main control record, host order, as last read
  TShelf* shelves = nullptr;  // shelfCount shelves (malloc'd array)
  int openMode = -1;          // the file layer's mode the files were opened in (-1: no files)
  // The paths of the main .mst and .xrf, made when they were opened: a hold
  // of the database's mutex and a read look at them without making them.
  std::string mstFile;
  std::string xrfFile;
  // The identity of the open main .mst (device, inode and birth time),
  // once looked at: a hold of the database's mutex compares it with the
  // file at the path, and the machine's record of its tails belongs to it
  // and to the file's generation, looked at with that record.
  bool idKnown = false;
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool born = false;  // the file system told the birth time
  int64_t bornSec = 0;
  uint32_t bornNsec = 0;
  uint32_t generation = 0;
  // The files of the part written last, opened for writing and kept from
  // one record write to the next while their paths name the same files.
  struct KeptWrite {
    int part = -1;
    int mst = -1;
    int xrf = -1;
    uint64_t dev = 0;
    uint64_t mstIno = 0;
    uint64_t xrfIno = 0;
  } keptWrite;
  // Per part: the free end at which this open file was last seen to hold
  // nothing but padding from there to its end (as a settling leaves it).
  // From then on, what a process killed in a change leaves begins at the
  // free end, and a look there tells; until then (a file just opened)
  // the machine's record of the file (settled) may tell the same, else
  // every byte past the free end is looked at. -1: not seen yet.
  int64_t paddedFrom[kMstPartSlots] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  // The process's mapping of the machine's record of this file's tails
  // (engine/settled_tails.h), looked for at the first look past a free end
  // that paddedFrom does not answer; null when there is none to be had.
  kavro_32::settled::Record* settled = nullptr;
  bool settledLooked = false;
};

}  // namespace kavro_01
