// Record reading: loading the current or an older version of a record by MFN
// into a shelf, and the small questions that need no loading (stored
// version, stored GUID, next free MFN, records not actualised).
//
// Loading results: 0, or -603 when the loaded version is logically deleted
// (the record is still loaded), or -100 no master file / no memory, -102 bad
// shelf, -140 MFN out of range, -141 record unreadable or inconsistent, -201
// no older version, -400 file error, -605 physically deleted, -609 bad or
// missing GUID. Every failure of the file read leaves the shelf untouched.
#pragma once

#include "space.h"

namespace kavro_01 {
class TIntList;
}

namespace kavro_32 {

// Reads the current version into the space's read buffer (host order).
// `skip`: the caller has just read the control record itself; the MFN is
// then only checked to be positive.
int KavroRead(TKavroSpace* space, int mfn, bool skip);
// Reads the version `steps` back along the chain into the read buffer.
int KavroReadBack(TKavroSpace* space, int mfn, int steps, bool skip);
// True when a directory (host order) of `nvf` entries describes the only
// layout a writer stores: values back to back in directory order, filling
// the `dataLen` bytes of the data area exactly, every tag 1 or above.
// Anything else is a damaged version.
bool KavroDirectorySound(const kavro_01::TDirEntry* dir, int nvf, int dataLen);

int KavroRecord_base(TKavroSpace* space, int shelf, int mfn, bool skip, bool useHook);
int KavroRecord(TKavroSpace* space, int shelf, int mfn);
int KavroRecord(TKavroSpace* space, int shelf, int mfn, bool skip);
int KavroRecordBack_base(TKavroSpace* space, int shelf, int mfn, int steps, bool skip, bool useHook);
int KavroRecordBack(TKavroSpace* space, int shelf, int mfn, int steps);
int KavroRecordBack(TKavroSpace* space, int shelf, int mfn, int steps, bool skip);

// Stored version of the current version, without loading; 0 for a
// physically deleted record; -140 when the record cannot be read.
int KavroReadVersion_base(TKavroSpace* space, int mfn, bool useHook);
int KavroReadVersion(TKavroSpace* space, int mfn);
// Next free MFN (highest MFN + 1).
int Kavromaxmfn(TKavroSpace* space);
// The shelf record's MFN / version; 0 for a bad shelf; -100 no master file.
int Kavromfn(TKavroSpace* space, int shelf);
int Kavroversion(TKavroSpace* space, int shelf);

// 38 characters whose first is "{" or whose last is "}".
bool KavroIsGuid(const char* text);
// The shelf's GUID when the space keeps GUIDs and it is a GUID text; null otherwise.
const char* KavroGetGuid(TKavroSpace* space, int shelf);
int KavroSetGuid(TKavroSpace* space, int shelf, const char* guid);
// Stored GUID of a record of a plus database into a 39-byte buffer.
int KavroReadGuid(TKavroSpace* space, int mfn, char* buffer);
// Moves the GUID field of an ordinary database with GUID option 1 into the
// shelf's guid (a fresh GUID when it has none). 1 when GUIDs are kept.
int KavroRecordCheckGuid(TKavroSpace* space, int shelf);
// Puts the GUID into the shelf record as its first field (once).
int KavroFldAddGUID(TKavroSpace* space, int shelf, const char* guid);

// Fills the list with the MFNs of the records not actualised, ascending.
void KavroNotActList(TKavroSpace* space, kavro_01::TIntList* list);

}  // namespace kavro_32

// Scans one cross-reference file from its start for MFNs 1 .. countPlus1 - 1
// (MFN = part * partSize + local) and adds those not actualised.
void KavroNotActListByHandle(int xrfHandle, int countPlus1, int part, int partSize, kavro_01::TIntList* list);
