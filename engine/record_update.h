// Record update: writing a shelf record as a new version of its record (or
// as a new record), alone or under the database's named mutex together with
// the index update of the record.
//
// The write order keeps every record readable as its old or its new version
// whatever moment a writer dies at: the new version is written completely at
// the free position first, and only then does anything point at it (the
// cross-reference entry, the control record's next MFN and position). What
// a write cut short leaves at the free position is put right before the
// next write there (see record_update.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "space.h"

namespace kavro_32 {

// Writes the shelf record. keepLock: the record stays locked (XRF_LOCKED);
// checkDbLock: refuse with -300 while the database is locked.
// 0 written; -100; -101; -102; -140; -141 control record or stored
// version damaged (nothing written); -300; -400; -602 locked by another
// holder; -608 version conflict; -609 plus database without valid GUID.
int KavroRecUpdate0(TKavroSpace* space, int shelf, bool keepLock, bool checkDbLock);

// KavroRecUpdate0 under the named mutex, then (updateIndex, write succeeded)
// the index update of the record. updateResult receives the write's result,
// indexResult the index update's (-404 when no index updater is installed).
// Returns the write's result, the hook's, or -300.
int KavroRecUpdateTime_base(TKavroSpace* space, int shelf, bool keepLock, bool updateIndex, int seconds,
                            int& updateResult, int& indexResult, bool useHook);
int KavroRecUpdateTime(TKavroSpace* space, int shelf, bool keepLock, bool updateIndex, int seconds,
                       int& updateResult, int& indexResult);

// The index update of one record alone, under the named mutex.
int KavroRecIfUpdateTime_base(TKavroSpace* space, int shelf, int mfn, int seconds, bool useHook);
int KavroRecIfUpdateTime(TKavroSpace* space, int shelf, int mfn, int seconds);

// Applies a full-text posting file under the named mutex; 0 when the file
// does not exist.
int KavroRecIfUpdateFullTextTime(TKavroSpace* space, int seconds, const char* postingFile, bool del);
// Optional write, optional index update and the posting file in one critical
// section; the first failing step's result, or 0.
int KavroRecIfUpdateFullTextTimeNew(TKavroSpace* space, int shelf, bool writeRecord, bool updateIndex,
                                    bool keepLock, int seconds, const char* postingFile, bool del);

// Moves the free end of every part of the master file past every version
// that a counted record's cross-reference entry names at or past it, past
// the new records whose entries name their whole versions there beyond
// the count (which counts them), and past every other whole version there,
// which brings its record back when it is the newest one of a record whose
// entry names an older version or none (a write killed before its switch;
// after a power cut, the versions an older control record and older pages
// of the cross-reference file do not know), new records past the count in
// MFN order; what lies past and between them that is no whole version goes
// back to padding, under the named mutex. Each change does this at its
// free end when it finds something there; this looks at every entry and
// every byte past the free end, which also finds the versions behind a
// page that a power cut lost. `freeEnds` receives the free end of each
// part as left. 0; -100 no master file; -300 the mutex not obtained, or the
// database locked (its holder may be appending); -400 a file not read or
// written.
int KavroSettleFreeEndsTime(TKavroSpace* space, int seconds, std::vector<int64_t>* freeEnds = nullptr);
// The same for a caller that holds the database's mutex
// (RunUnderDbMutexAsFound); `changed`, when given, tells whether anything
// was written, `broughtBack` gets the MFNs of the records brought back.
int KavroSettleFreeEnds0(TKavroSpace* space, std::vector<int64_t>* freeEnds, bool* changed,
                         std::vector<int>* broughtBack = nullptr);
// The MFNs of the records that settling the free ends would bring back, in
// ascending order, read as the files stand and changing nothing. 0; -100;
// -300 the database is locked; -400 a file not read (the MFNs of the parts
// that read are given).
int KavroFindUnnamedNewest(TKavroSpace* space, std::vector<int>& mfns);

// Points the cross-reference entry of `mfn`, which names the version at
// `named` (or, with `named` before the first record's place, none), at the
// version at `newest`: a version of the same record before its part's free
// end that carries the latest-version mark (the diagnostics found it
// replacing `named`, or the newest of the record, whose entry an older page
// of the cross-reference file brought back). The entry keeps its flags,
// marked not actualised, and deleted as that version is. For a caller that
// holds the database's mutex. 0; -608 the entry names another version now;
// -141 no such version at `newest`; -140 no such record; -300 the database
// is locked; -100, -400.
int KavroPointEntryAt0(TKavroSpace* space, int mfn, int64_t named, int64_t newest);

// Takes the latest-version mark from the version that the version at
// `current` replaced, and from the older ones right behind it that still
// carry it: `current` is what the entry of `mfn` names, a version of the
// record before its part's free end that carries the mark (the
// diagnostics found the one it replaced marked too: a repair killed
// part-way, or a page a power cut lost). For a caller
// that holds the database's mutex. 0; -608 the entry names another version
// now; -141 no such version at `current`, or none of the record before it;
// -140 no such record; -300 the database is locked; -100, -400.
int KavroClearReplacedLast0(TKavroSpace* space, int mfn, int64_t current);

}  // namespace kavro_32
