// Emptying a database so that a process killed at any moment leaves it
// whole or empty, records and index together.
//
// Before the first file is cut, a marker "<base>.emptying" is made durable
// beside the files it concerns: the master side (master and cross-reference
// files and their fragments), the index side (inverted file, partitions and
// journal) or both, with the database type for the new control record. The
// files are then cut in place (processes that hold them open see the empty
// database at once) and the marker goes last. A marker left by a killed
// process is completed by whoever opens those files next (under the
// folder's exclusive lock) and by the next change under the database's
// mutex, so nobody reads or writes a half-emptied database.
#pragma once

#include <string>

#include "space.h"

namespace kavro_32 {

constexpr const char* kExtEmptyMarker = ".emptying";

// True when an emptying of the files at base was begun and not finished.
bool EmptyPending(const std::string& base);
// Finishes an emptying left at base; the caller holds the folder
// exclusively. True when none is pending or it is now complete; false when
// the marker is not one of ours or a file could not be cut (the files must
// not be used as they stand).
bool CompleteEmpty(const std::string& base);
// Finishes an emptying left at the space's files and brings the space in
// step with them; called under the database's mutex before a change.
void CompletePendingEmpty(TKavroSpace* space);

}  // namespace kavro_32
