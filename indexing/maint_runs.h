// Maintenance runs over a whole master file: backup and restore, merging.
#pragma once

#include <climits>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "space.h"
#include "run_settings.h"
#include "mst_format.h"

namespace kavro_01 {
class TIntList;
class TStringList;
}

namespace kavroa {

using kavro_01::TKavroSpace;

// Result of kavrodiagmfn when a cross-reference file's size disagrees with
// its control record, and of KavroLnk_Diagnostik for a locked database.
constexpr int kXrfSizeInconsistent = -1;
constexpr int kInvDiagDbLocked = -1;
// Result of KavroRestoreBKP when the backup file cannot be opened.
constexpr int kBackupNotOpened = -701;
// Master-file fragments a restore makes at most.
constexpr int kMaxRestoreFragments = 32;

// Writes the backup file: the master file's control record, then the
// current version of every record that is not physically deleted, in MFN
// order, each as version 1 (status 0x21 when logically deleted). Records
// not actualised are actualised first. The file is written beside `path`
// and renamed onto it when complete.
// 0; -141 some records could not be read (listed in `unreadable` when
// given; the backup holds the others); -300 the database lock was not
// obtained, or not again after an actualisation (the lock is then not
// released); -400 the file could not be written; -700 a record could not be
// actualised; -999 stopped (no backup file is left).
int KavroCreateBKP(KavroaCtx* ctx, TKavroSpace* space, const char* path, kavro_01::TIntList* unreadable = nullptr);

// Rebuilds the master and cross-reference files of the space from a backup,
// in [Main] MST_NUM_FRAGMENTS fragments (0 and 1: one file; at most 32).
// The whole backup is checked first; the new files are built beside the old
// ones and switched in at the end, so that a failure changes nothing.
// 0; -701 the backup does not open; -300 the database lock was not
// obtained; -141 the backup is damaged or truncated; -400 a file could not
// be written; -999 stopped.
int KavroRestoreBKP(KavroaCtx* ctx, TKavroSpace* space, const char* path);

// Completes the switch of a restore that was interrupted after its new files
// were complete (opening the database does that too), or removes the new
// files of one interrupted before. Called by every restore, under the
// database lock, before it starts; `mstPath` is the master-file path
// without extension.
void KavroRestoreFinish(const char* mstPath);

// Appends every version stored in the source's master file to the
// destination, in file order, under the source MFN plus `shift` (the
// destination's record count before the merge, set before anything is
// copied) and with its version history; MFNs the source never stored become
// physically deleted. A plain source's records merged into a plus
// destination each get a GUID of their own, first in every version, as a
// write of a new record gives one. Takes both database locks and the
// source's named mutex. The destination changes only at the end, in one
// step. Report lines go to `out`. 0; -300 a lock or the mutex was not
// obtained; -400 files not open or not written; -141 the source master file
// is damaged; -999 stopped (the destination unchanged).
// The index is not touched: merged records are marked not actualised. The
// source's inverted file dumped with `shift` (KavroLnk_Creat), joined to the
// destination's own dump, sorted and loaded (KavroLnkSort, KavroLnk_Load)
// gives the destination the index of all its records.
//
// While it appends, its intent lies beside the destination's master file
// (kavro_32::MergeIntent) and its claim beside the source's: no other
// process clears either lock word meanwhile, a merge killed before its
// control record went in is taken back by the clearing of the
// destination's lock word, and its records never come back. With
// `keepIntent` the intent of a merge that went in stays for the caller,
// with what the merge wrote, and the caller notes that the source's
// records are in and removes it (kavro_32::RemoveMergeIntent); otherwise
// the merge removes it.
int KavroMergeMstXrf(KavroaCtx* ctx, TKavroSpace* source, TKavroSpace* destination, int& shift, std::ostream& out);
int KavroMergeMstXrf(KavroaCtx* ctx, TKavroSpace* source, TKavroSpace* destination, int& shift, std::ostream& out,
                     bool keepIntent);

// A report file of the diagnostics that could not be written: its path
// (when the check knows it) and errno; error 0 when every line went in.
struct ReportFailure {
  std::string path;
  int error = 0;
};

// Full check of the master files against the cross-reference files: every
// volume is scanned from its control record to its logical end, and each
// entry is held against the newest leader of its MFN. Report lines go to
// `out` and (reportFd >= 0) to that file. With `fix` the database is locked
// and wrong entries are rewritten: to the newest leader, with the
// not-actualised flag added, or as physically deleted when no leader
// exists; after a scan that failed part-way only entries whose record was
// found before the failure are rewritten. An entry at or past the free end
// is reported ("mfn N xrf offset X at or past the free end Y") and never
// rewritten: the record's newest version may lie there. 0 sound or fixed; -300 the lock
// was not obtained; -400 a file did not open or could not be written; -141
// the master file is damaged; -999 stopped (nothing judged sound). A line
// that the report file does not take ends the run with -400, its errno in
// *reportFailure when given.
int KavroDiagMstXrf(KavroaCtx* ctx, TKavroSpace* space, bool fix, std::ostream& out, int reportFd,
                    ReportFailure* reportFailure = nullptr);

// What the quick check found, kept for the procedure that reads again
// under the database's mutex what a writer may have been changing
// meanwhile (MfnSettle).
struct MfnFindings {
  struct Volume {
    bool read = false;                // its control record was read
    int32_t nextMfn = 0;              // its next MFN, as read
    int64_t freeEnd = INT64_MAX;      // where its next version goes
    std::string sizeMessage;          // its master file's size disagrees with its control record
    bool inconsistent = false;        // so does its cross-reference file's size
    // Its control record's count of records is damaged: below 1, or past
    // the entries its cross-reference file holds. The check then looks at
    // the entries up to the last one that holds anything (`held`; padding
    // follows), and nothing is put right.
    std::string countMessage;
    int64_t held = 0;
    std::vector<int> pastEnd;         // MFNs of the range whose entries name at or past the free end
    std::vector<int> pastCount;       // new records past the count (finished writes) naming at or past it
    std::vector<int> pastCountBad;    // new records past the count whose entries name no version of theirs
    // MFNs whose newest whole version lies past the free end while their
    // entries name an older one or none (new records past the count among
    // them): what settling the free end brings back.
    std::vector<int> notNamed;
  };
  // An entry that names a version of its record that a later one replaced.
  struct Replaced {
    int mfn = 0;
    int64_t named = 0;   // the version the entry names
    int64_t newest = 0;  // the newest of those that replaced it; 0 when they cannot be told
  };
  // A record whose current version (its entry names it, it carries the
  // latest-version mark, before the free end) replaced a version that
  // carries the mark too.
  struct Marked {
    int mfn = 0;
    int64_t current = 0;  // the version the entry names
  };
  int first = 1;
  int last = 0;
  bool toCount = false;  // the range reaches the count: new records past it are looked for
  std::vector<Volume> volumes;
  std::vector<Replaced> replaced;
  // Entries of records before the count that name no version (`named`
  // before the first record's place: the empty entry of a record an older
  // page of the cross-reference file does not know), while the master file
  // holds versions of the record; `newest` is the newest of them, 0 when it
  // cannot be told. Those whose records have no version there are in `bad`
  // only, as all of them are.
  std::vector<Replaced> unnamed;
  std::vector<Marked> marked;
  std::vector<std::pair<int, int>> overlaps;
  std::vector<int> bad;  // entries that name no version of their own record, or one another's end was written over
  // Records of the range whose entries carry the not-actualised mark: their
  // index does not hold them as they stand (written without index update,
  // a job killed before it indexed them, brought back by the check). Not
  // bad: they read.
  std::vector<int> notActualised;

  // Entries at or past a free end, new records past a count among them,
  // and records whose newest versions lie there unnamed.
  int PastFreeEnd() const;
  // True when a finding may be a writer's change seen half-way (a file's
  // size, an entry at or past a free end, one that names a replaced
  // version or none of a record that has versions, a replaced version
  // still marked, a new record past a count, a version past a free end
  // that no entry names): only the database's mutex tells.
  bool Unsure() const;
  // A volume's count of records is damaged (Volume::countMessage).
  bool CountDamaged() const;
};

// The highest MFN the checks look at: the database's next MFN - 1, or, when
// a control record's count of records is damaged (below 1, or past the
// entries its cross-reference file holds), the MFN of the last entry that
// holds anything, so that a check never walks a count that no file holds.
// 0 when there is none.
int CheckedHighest(TKavroSpace* space);

// "a, b, c and N more": the first `named` items of a list, each as `text`
// gives it, and how many more there are, as the diagnostics name records
// in their lines.
template <typename T, typename Text>
std::string FirstOf(const std::vector<T>& items, Text text, size_t named = 20) {
  std::string list;
  for (size_t i = 0; i < items.size() && i < named; ++i) list += (i == 0 ? "" : ", ") + text(items[i]);
  if (items.size() > named) list += " and " + std::to_string(items.size() - named) + " more";
  return list;
}
// The same of MFNs.
template <typename Mfn>
std::string FirstMfns(const std::vector<Mfn>& mfns, size_t named = 20) {
  return FirstOf(mfns, [](Mfn mfn) { return std::to_string(mfn); }, named);
}

// Quick check of an MFN range over every fragment: file sizes against the
// control records (a message), and each entry against the MFN of the
// leader it points at (the bad MFNs, in ascending order). Entries at or
// past their volume's free end, where the next write goes (with, when the
// range reaches the last record, the new records past the count whose
// entries name their whole versions there), records whose versions share
// bytes, and entries that name a version that a later one of the record
// replaced (the later one, before the free end, points back at it and
// carries the latest-version mark, which the named one lost: an older
// page of the cross-reference file), records whose newest whole version
// lies past the free end while their entries name an older one or none
// (a write killed before its switch; after a power cut, the versions an
// older control record and older pages of the cross-reference file do not
// know; with the range reaching the last record, new records past the
// count among them: KavroFindUnnamedNewest) are bad too, and so are records whose
// current version replaced one that still carries the mark (only the
// newest may: a repair killed part-way, or a page a power cut lost); the
// message names them. So does it name the entries that name no version
// (bad too) of records whose versions the master file holds before the
// free end (an older page of the cross-reference file, written before the
// records), found in the same pass over the master file as the newest
// versions of replaced ones; a sound database needs no such pass. Changes
// nothing. What it found goes to *findings when given.
// A control record whose count of records is below 1 or lies past the
// entries its cross-reference file holds is named in the message, and the
// check looks only at the entries the file holds (CheckedHighest). The
// records whose entries carry the not-actualised mark go to
// findings->notActualised; they are not bad.
// -1 when a cross-reference file's size is inconsistent (a damaged count
// among them), -999 when stopped, else the number of bad MFNs.
int kavrodiagmfn(TKavroSpace* space, int firstMfn, int lastMfn, kavro_01::TIntList& bad, std::string& message,
                 MfnFindings* findings = nullptr);
// The message and the bad MFNs of the quick check's findings, and its
// result as kavrodiagmfn gives it.
int MfnReport(const MfnFindings& findings, kavro_01::TIntList& bad, std::string& message);

// What MfnSettle did.
struct MfnSettlement {
  enum class Outcome {
    kNothing,   // nothing unsure was found
    kDone,      // read again under the mutex; what stands was put right
    kDbLocked,  // the database's lock word is set: nothing read again or changed
    kBusy,      // another process kept the mutex: the unsure findings were dropped
    kFailed,    // the control record could not be read under the mutex
  };
  Outcome outcome = Outcome::kNothing;
  int settled = 0;              // KavroSettleFreeEnds0's code, when run
  bool moved = false;           // it changed the master file
  std::vector<int64_t> freeEnds;
  int nextMfn = 0;              // the next MFN, when the free ends' settling moved the count
  std::vector<int> repointed;   // entries pointed at the newest version of their record
  std::vector<int> notRepointed;
  std::vector<int> pointed;     // entries that named no version, pointed at the newest of their record
  std::vector<int> notPointed;
  std::vector<int> cleared;     // records whose replaced versions lost the latest-version mark
  std::vector<int> notCleared;
  std::vector<int> broughtBack; // records the free ends' settling pointed at their newest versions past a free end
  bool countDamaged = false;    // a count of records is damaged: nothing was put right
};

// Reads again, under the database's mutex taken as the files are found
// (waiting `seconds`), what `findings` hold that a writer at work may have
// caused (MfnFindings::Unsure), and replaces those findings with what
// stands. Then puts right what stands: the free ends move past every
// version an entry names and every whole version there
// (KavroSettleFreeEnds0; this also counts the new records past a count,
// and brings back the records whose newest versions lie there unnamed),
// entries that name a replaced version or none are
// pointed at the newest (KavroPointEntryAt0), and replaced versions still
// marked lose the mark (KavroClearReplacedLast0). The records marked not
// actualised are read again last, as the changes left them. On a damaged
// count of records nothing is changed. With the lock word set
// the findings stay as found and nothing changes; when the mutex is not
// obtained the unsure findings are dropped, since nothing is known of
// them. 0; -300 locked or the mutex not obtained; -400.
int MfnSettle(TKavroSpace* space, int seconds, MfnFindings& findings, MfnSettlement& settlement);

// Options of record diagnostics.
struct KavroDiagContext {
  int mfnFrom = 1;
  int mfnTo = 0;             // inclusive
  bool checkCoding = false;  // check the UTF-8 of values; also switches reporting and saving repairs
  bool charRep = false;      // with checkCoding: control characters become "?" and the record is saved
  bool recordsDel = false;   // bad records are marked logically deleted and saved
  bool recordsGood = false;  // sound records go to the records file
  bool recordsExp = false;   // with checkCoding: bad records go to the bad-records file
};

// Checks the leader and directory of a loaded record and corrects field
// positions and the record length in the shelf; appends "Error in lider. ",
// "Error in entry. " and "Error in lider is corrected. " to `messages`.
// True when the record is bad.
bool DiagCheckShelf(kavro_01::TShelf& shelf, std::string& messages);

// Loads every record of the range into shelf 0 and checks it (deleted
// records are skipped). The protocol gets "Record N messages" per bad record
// (with checkCoding), "Record N: Error read record." per unreadable one, and
// a line for every deletion and failed save; the records file the field
// lines of sound records, the bad-records file "#0: N", the field lines and
// "*****" per bad record. An empty path switches that file off. True when no
// record was bad or unreadable. A file that cannot be made or does not take
// a line ends the run before anything more is checked, saved or deleted: it
// is named in *failure when given (and the result is false).
bool KavroDiagRecords(TKavroSpace* space, KavroDiagContext context, const std::string& protocolPath,
                      const std::string& recordsPath, const std::string& badRecordsPath,
                      ReportFailure* failure = nullptr);

// Checks the inverted file under the database lock: the node and leaf
// blocks of every partition (the chain of leaves included), then every
// posting of every term, by a walk of each list and by the engine's own
// reads (the walk of the terms from the first, each term's postings against
// its count). 0 sound; -1 with "database locked" when the database is
// locked or the lock is not obtained; -401 with the first error of the
// blocks in `message` ("error in IFP cntrec", "error in file N01, block N",
// "error in file L01, block N"), or, when the blocks are sound, every
// damaged list, a line each ("error in file IFP Key=" the term ", segment "
// the offset where it breaks; the first 100, then a line counting the
// others), bytes past the logical end of a pre-allocated posting file that
// are not zero ("error in file IFP, bytes past the logical end E are not
// zero: at N"), a walk of the terms that breaks off ("error in file L01,
// block N", the leaf where it stood) and the terms of sound lists with
// postings of records that the master file does not hold ("error in file
// IFP Key=" the term ", N postings at or past the master file's next MFN
// M: MFN a, b, c, d, e and K more"; with the damaged lists, the first 100,
// then "error in file IFP: N more lists with postings past the next MFN");
// -300 when another process kept changing the index while the reads
// waited; -999 stopped. `catalogue`, for a full-text companion, is its
// catalogue: the companion's text postings name the catalogue's records
// by their third number, held to the catalogue's next MFN ("... at or past
// the catalogue's next MFN M ..."); without it they are held to none.
int KavroLnk_Diagnostik(KavroaCtx* ctx, TKavroSpace* space, std::string& message,
                        TKavroSpace* catalogue = nullptr);

// Holds the catalogue records of the range of a plus database against
// their page records in the full-text companion (found under the term
// PDF_GUID_PREFIX + GUID) and their document (field PDF_FileName_Tag,
// path subfield PDF_FileName_Tag_Subfield, page count subfield "N"): page
// records without a name or with a repeated one are deleted, a page count
// that differs is reported and the full text marked not actualised, and a
// document stored as name__x is copied to its plain name inside the
// document folders, never over an existing file. One report item per
// finding, with its MFN. 0, or -999 when stopped.
int KavroDiagRecordsFT(TKavroSpace* space, int firstMfn, int lastMfn, kavro_01::TStringList& report);

}  // namespace kavroa
