// The stored versions of a record and their not-actualised marks, as the
// index update needs them: the walk back along a record's versions to the
// one whose terms the index holds, loading one of them into a shelf, and
// the marks it moves once the index holds the current version's terms;
// and the marks a bulk load clears after it indexed every record.
//
// The calls work on the master file that `space` opened (the index update's
// writing space) and write through the file layer's positioned write.
#pragma once

#include <cstdint>

#include "space.h"
#include "mst_format.h"

namespace kavro_01 {
class TIntList;
}

namespace kavro_32 {

// A stored version: where its leader lies in the master file of the
// record's part, its status word, and its back pointer (0 for the first
// version).
struct RecordVersion {
  int64_t pos = 0;
  int32_t status = 0;
  int64_t back = 0;
};

// The cross-reference entry of `mfn` (also kept as space->lastXrf) and the
// version it names. 0; -140 MFN not below the next MFN of its part; -605
// physically deleted (the entry is set, the version not); -400 the part's
// files are not open or cannot be read, or the entry names no version.
int KavroCurrentVersion(TKavroSpace* space, int mfn, kavro_01::TXrfEntry& entry, RecordVersion& current);
// The version that `version.back` points at. 0; -201 `version` is the
// first; -141 the pointer does not point lower (versions are appended, so
// an older one always lies before); -400 its leader cannot be read.
int KavroOlderVersion(TKavroSpace* space, int mfn, const RecordVersion& version, RecordVersion& older);
// Loads the version of `mfn` at `pos`, read from the master file of `from`,
// into shelf `shelf` of `into` (a plus database's GUID moves out of the
// fields into the shelf's GUID). A logically deleted version is not loaded:
// 0 with `deleted` set. 0; -102 no such shelf; -100 memory; -141 leader or
// directory damaged; -400 unreadable; -609 a plus version without a GUID
// (the shelf is left empty).
int KavroLoadVersion(TKavroSpace* from, int mfn, int64_t pos, TKavroSpace* into, int shelf, bool& deleted);
// Writes the status word of the version of `mfn` at `pos`. 0; -400.
int KavroWriteVersionStatus(TKavroSpace* space, int mfn, int64_t pos, int32_t status);
// Writes the cross-reference entry of `mfn`. 0; -400.
int KavroWriteXrfEntry(TKavroSpace* space, int mfn, const kavro_01::TXrfEntry& entry);
// Clears the not-actualised mark of each listed record that carries it, its
// current version's status bit first, then its entry (physically deleted
// entries are left alone). The files of a part are mapped while its records
// change: millions of small reads and writes otherwise. 0; -400 when a
// part's files cannot be opened or mapped.
int KavroActualizeRecords(TKavroSpace* space, const kavro_01::TIntList& mfns);

}  // namespace kavro_32
