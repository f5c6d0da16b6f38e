// The indexing and database maintenance library: scans and maintenance
// runs over a database space.
#pragma once

#include "space.h"

namespace kavro_01 {
class TIntList;
}

namespace kavroa {

using kavro_01::TKavroSpace;

// Result of kavroxrfinfo when some examined record carries the lock flag.
constexpr int kXrfSeenLocked = 4;

// Reads the cross-reference files of the open database from end to end and
// collects the MFNs whose entries carry each flag: logically deleted,
// physically deleted, not actualised, full text not actualised, locked. A
// null list is not collected; each given list is emptied first and filled
// in ascending MFN order. No record is loaded and no lock is taken, so the
// lists are a snapshot. A stop request ends the scan with what was found.
// Returns kXrfSeenLocked when an examined entry is locked, else 0.
int kavroxrfinfo(TKavroSpace* space, kavro_01::TIntList* logDeleted, kavro_01::TIntList* physDeleted,
                 kavro_01::TIntList* notActualised, kavro_01::TIntList* ftNotActualised,
                 kavro_01::TIntList* locked);

}  // namespace kavroa
