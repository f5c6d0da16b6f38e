// Record status, record locks and the database lock.
//
// Three mechanisms work together: the database's named mutex serialises
// writers across processes; the lock word of the main control record (> 0 =
// locked) makes checked writers refuse with -300; the XRF_LOCKED flag of a
// record's cross-reference entry makes a write refuse with -602 unless the
// writing shelf counts as holder (its flags, copied from the entry at every
// load, carry the flag). Neither persistent lock belongs to a process.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "space.h"
#include "mst_format.h"

namespace utils {
class NamedMutex;
class NamedMutexGuard;
}

namespace kavro_32 {

// ---- the names of a database's shared objects --------------------------------
// The master-file path (without extension) by which the database's shared
// objects are named: the space's own, and for a full-text companion
// (<dir>/<catalogue>--text/text) its catalogue's (<dir>/<catalogue>), so
// that both share them. Empty for a space without files of its own here
// (a client space) or without a path.
std::string SharedObjectBase(const TKavroSpace* space);
// The name of the database's mutex: AppPrefix + "KAVRO64_MUTEX" and the
// identity of the folder that holds its master file with the master file's
// name (utils::NamedMutex::FileMutexName of SharedObjectBase), so that two
// copies of a database (two sites) never share it and every path to one
// database does. A client space has no files here: its mutex is named by
// the database's name alone, as the database server's own writers are not
// ours to meet.
std::string DbMutexName(const TKavroSpace* space);
// Opens and waits for the database's mutex (as RunUnderDbMutex does, without
// looking at the files): false when it is not made or obtained in the given
// seconds (what keeps it from every caller is said: app::WarnMutexRefused).
bool AcquireDbMutex(TKavroSpace* space, utils::NamedMutexGuard& guard, int seconds);
// The name of the mutex that the full-text extraction of one record holds:
// AppPrefix + "KAVRO64_FT_MUTEX", the catalogue's files as for its mutex
// (catalogueBase: its master-file path without extension) and the record's
// GUID.
std::string FullTextMutexName(std::string_view catalogueBase, std::string_view guid);
// Opens that mutex (a passing one: its last holder removes it) bound to the
// catalogue's folder (utils::NamedMutex::CreateForFile): false when it
// cannot be made.
bool CreateFullTextMutex(utils::NamedMutex& mutex, std::string_view catalogueBase, std::string_view guid);
// Tells the host, after the database's mutex could not be made or its wait
// failed, what keeps it (app::WarnMutexRefused): a problem of its shared
// object, or another job that works on the database now, naming its process
// where it can be told.
void WarnBusyDatabase(TKavroSpace* space, const utils::NamedMutex& mutex);

// ---- the Time protocol -------------------------------------------------------
// Seconds clamped to 1 .. 300.
int ClampWaitSeconds(int seconds);
// Runs worker under the database's named mutex (DbMutexName), waiting at
// most the clamped seconds. The mutex is the one of the files at the
// database's paths when it is held (a folder put in place of the one the
// space found has its own), and a space whose files were replaced moves to
// the new ones before the worker runs (mst::FollowFilesAtPath). -300 when
// the mutex cannot be made or obtained (the host hears who holds it:
// WarnBusyDatabase), or (checkStop) a stop was requested; -400 when the
// space cannot move to its new files. The mutex is released and closed on
// every path.
int RunUnderDbMutex(TKavroSpace* space, int seconds, bool checkStop, const std::function<int()>& worker);
// The facts learnt so far in the space's current hold of the database mutex
// (see TKavroSpace::mutexHold), emptied when they are of an earlier hold;
// null when no RunUnderDbMutex holds the mutex for the space.
kavro_01::TKavroSpace::HeldFacts* CurrentHeldFacts(TKavroSpace* space);
// The same, calling onCreated once the mutex exists and before waiting for it.
int RunUnderDbMutex(TKavroSpace* space, int seconds, bool checkStop, const std::function<void()>& onCreated,
                    const std::function<int()>& worker);
// Runs worker under the database's named mutex with the files as it finds
// them: what killed processes left (an emptying, the free ends) is not put
// right first, as every change under the mutex does, so that a check sees
// it. -300 when the mutex cannot be made or obtained (the worker did not
// run), else the worker's result.
int RunUnderDbMutexAsFound(TKavroSpace* space, int seconds, const std::function<int()>& worker);

// ---- shelf tests and changes (no file access) --------------------------------
int KavroIsLocked(TKavroSpace* space, int shelf);
int KavroIsDeleted(TKavroSpace* space, int shelf);
int KavroIsActualized(TKavroSpace* space, int shelf);
// which 0: leader status; 1: the shelf's cross-reference flags; else 0.
int Kavrorecstatus(TKavroSpace* space, int shelf, int which);
void Kavrorecdel(TKavroSpace* space, int shelf);
void Kavrorecundelete(TKavroSpace* space, int shelf);
void Kavrorecphysdel(TKavroSpace* space, int shelf);
void Kavroreclock(TKavroSpace* space, int shelf);
void Kavrorecunlock(TKavroSpace* space, int shelf);
void Kavrorecactualize(TKavroSpace* space, int shelf);
void Kavrorecunactualize(TKavroSpace* space, int shelf);
void Kavrorecftactualize(TKavroSpace* space, int shelf);
void Kavrorecftunactualize(TKavroSpace* space, int shelf);

// ---- disk tests ------------------------------------------------------------------
// Re-reads the main control record: -300 locked, 0 free, -400, -100.
int KavroIsDBLocked(TKavroSpace* space);
int KavroIsDBLocked(const kavro_01::Tcntmst& cnt);
// -602 when the record's entry has XRF_LOCKED, else 0; -400; -100.
int KavroIsRealyLocked(TKavroSpace* space, int mfn);
// 1 when the entry has XRF_NOTACT (not actualised), else 0; -400; -100.
int KavroIsRealyActualized(TKavroSpace* space, int mfn);
// 1 when the entry has XRF_FTNOTACT, else 0; -400; -100.
int KavroIsRealyNotActualizedFT(TKavroSpace* space, int mfn);
// 0 when the entry of the shelf record's MFN has XRF_FTNOTACT, else 1.
int KavroIsActualizedFT(TKavroSpace* space, int shelf);

// ---- disk changes ----------------------------------------------------------------
// 0 locked now; -300 already locked; -400; -100.
int KavroLockDB(TKavroSpace* space);
// 0 unlocked; -300 (with a warning naming it) while a job at work holds
// the word (kavro_32::JobAtWork: a merge of the database or into it, a
// dictionary build, a reorganisation, a check, ...); -400 when the lock word
// could not be written; -100.
int KavroUnLockDB(TKavroSpace* space);
int KavroLockDBTime(TKavroSpace* space, int seconds);
// Writes the lock word of the main control record as it is asked (no test,
// in a hold of the database's mutex): 0; -400; -100.
int WriteLockWord(TKavroSpace* space, bool set);
int KavroUnLockDBTime(TKavroSpace* space, int seconds);
// Loads the record into the shelf and locks it on disk: the load's result
// (0, -603, -605); -602 already locked (the record is loaded all the same);
// -300 database locked; -140; -102; -400; -100.
int KavroRecLock0(TKavroSpace* space, int shelf, int mfn);
int KavroRecLockTime(TKavroSpace* space, int shelf, int mfn, int seconds);
// Clears XRF_LOCKED on disk; anybody may unlock. 0; -300; -140; -400; -100.
int KavroRecUnLock0(TKavroSpace* space, int mfn);
int KavroRecUnLockTime(TKavroSpace* space, int mfn, int seconds);
// Marks the record physically deleted: entry {0, XRF_PHYSDELETED}.
int KavroRecPhysDel0(TKavroSpace* space, int mfn, bool checkDbLock);
int KavroRecPhysDelTime(TKavroSpace* space, int mfn, int seconds);
// Sets the not-actualised state on disk (leader and entry).
int KavroRecUnactual0(TKavroSpace* space, int mfn);
int KavroRecUnactualTime(TKavroSpace* space, int mfn, int seconds);
// Sets or clears the full-text state on disk (plus databases).
int KavroSetFullTextActualizedBit(TKavroSpace* space, int mfn, bool actualised);
int KavroSetFullTextActualizedBitTime(TKavroSpace* space, int mfn, bool actualised, int seconds);

}  // namespace kavro_32
