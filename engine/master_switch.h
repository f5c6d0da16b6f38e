// Replacing the master and cross-reference files of a database by a set
// built beside them (a restore), so that neither a process killed at any
// moment nor a reader opening meanwhile ever sees a mix of old and new.
//
// The new file of each fragment is "<part file>.rst". The switch is
// committed by the marker "<base>.rstcommit" (the number of fragments, then
// a line feed), written whole under a temporary name, made durable and
// renamed into place; then the new files are renamed over the old ones,
// fragments beyond the new count are removed, and the marker goes. Renames
// run under an exclusive lock of the database's folder; opening the files
// holds it shared, and whoever opens them finds a leftover marker and
// completes the switch first.
#pragma once

#include <string>

#include "index_switch.h"

namespace kavro_32 {

constexpr const char* kExtSwitchNew = ".rst";
constexpr const char* kExtSwitchMarker = ".rstcommit";
constexpr int kMaxSwitchFragments = 32;

// Commits and performs the switch to the new files of `count` fragments,
// which the caller has made durable. 0 done; kFileError when the marker
// could not be made durable (nothing switched, the new files remain; the
// file that failed is noted in *failure when given).
int SwitchMstFiles(const std::string& base, int count, SwitchFailure* failure = nullptr);

// Completes a committed switch left behind at base, under the exclusive
// folder lock. With `discardUncommitted` (for a caller that holds the
// database's lock word, so no switch of it is being built) new files
// without a marker are removed as well. False when a marker exists that is
// not one of ours (the files are then left alone).
bool CompleteMstSwitch(const std::string& base, bool discardUncommitted);

// Held by the opening of a master file: a committed switch is completed
// first, and the folder stays shared until Release or the end of scope, so
// no switch renames files between the opening of two of them. Not ok when a
// committed switch could not be completed: the files must not be opened.
class MstOpenGuard : public SwitchOpenGuard {
 public:
  explicit MstOpenGuard(const std::string& base);
};

}  // namespace kavro_32
