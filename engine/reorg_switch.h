// The switch of a catalogue rewrite by export and import: the catalogue
// and its inverted file emptied, the prepared records (a backup of the live
// records numbered from 1) restored, the full-text companion emptied and
// every record that names a document marked for the extraction of its text.
//
// The rewrite commits the switch by the marker "<master>.rexcommit" (the
// path of the prepared backup and a line feed), written durably beside the
// master file under the switch's named mutex; from then on every step may
// be run again, and whoever opens the database next completes a switch that
// a killed rewrite left (OpenDbByName), before anybody reads it.
#pragma once

#include <string>

#include "space.h"

namespace utils {
class NamedMutexGuard;
}

namespace kavro_32 {

constexpr const char* kExtReorgCommit = ".rexcommit";
// Seconds an opener waits for a rewrite that is switching the database.
constexpr int kReorgSwitchWait = 300;

// Waits for the named mutex that the rewrite holds from its marker to the
// end of its switch, and the completion while it completes one: the
// application prefix, "KAVRO64_REORG" and the folder and name of the master
// file (utils::NamedMutex::CreateForFile: held only while that folder is
// the one at the path), which the switch keeps while it puts new files in
// place. False when it is not made or obtained in the given seconds.
bool AcquireReorgSwitchMutex(const TKavroSpace* space, utils::NamedMutexGuard& guard, int seconds);

// The switch to the prepared backup; each step may be run again. The
// restore is the indexing library's (app::KavroServices::restoreBackup):
// without it -400 and nothing done. The first failing step's code.
int PerformReorgSwitch(TKavroSpace* space, const std::string& prepared, int wait);

// Completes a committed switch left at the space's master file, under the
// switch's mutex, then removes the marker and the prepared backup. True
// when none is pending (also for a client-mode space) or it was completed;
// false when one is pending and could not be completed: the database must
// not be used as it stands.
bool CompleteReorgSwitch(TKavroSpace* space);

}  // namespace kavro_32
