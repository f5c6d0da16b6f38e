// Bulk index build: link files (one posting of one term per text line), the
// term extraction of a whole database into a link file, the external sort
// of link files, the load of a sorted link file into a new inverted file,
// the load driver that switches the new index in, and the dump of an
// inverted file back into a link file.
//
// Link line: the posting's numbers in decimal, each followed by one blank,
// then the term (which may hold blanks), then CR LF. Four numbers (MFN, line
// id, occurrence, position), eight in plus databases.
//
// Order of a sorted link file: terms by backup::keycmpUtf8; equal terms by
// their numbers in line order, each first by its number of characters and
// then character by character (numeric order for unsigned numbers without
// leading zeros).
//
// Every message of these stages goes to the protocol sink of the run (see
// SetProtocol); nothing is written to the standard streams. A file that
// cannot be made or written is also the run's warning "Write failed:
// <path> (<reason>)" (work::WriteFailed), whatever code the stage answers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run_settings.h"

namespace kavro_01 {
struct TKavroSpace;
struct TifpItemPosting;
}  // namespace kavro_01

namespace kavroa {

using kavro_01::TKavroSpace;

// Result codes of the bulk stages (besides those of engine/result_codes.h).
constexpr int kExtractFailed = -111;   // extraction stopped or a link file not written
constexpr int kDiskFull = -516;        // no room for the sort or a link file
constexpr int kLoadFailed = -700;      // link file out of order or unreadable; load stopped
constexpr int kStageStopped = -999;    // sort or dump stopped
constexpr int kWorkerFailed = -1;      // a fork failed or a worker was stopped

// ---- protocol --------------------------------------------------------------
// Receives the progress lines and messages of the stages run with a context.
using ProtocolSink = std::function<void(std::string_view line)>;
// Attaches a sink to a context (an empty sink detaches it); detach it
// before the context is closed. Without a sink the messages are dropped.
// Worker processes inherit the sink.
void SetProtocol(const KavroaCtx* ctx, ProtocolSink sink);
void Protocol(const KavroaCtx* ctx, std::string_view line);

// ---- link lines ------------------------------------------------------------
// Appends one link line of `words` numbers (4 or 8) to out; unsigned or
// signed decimal.
void AppendLinkLine(std::string& out, const kavro_01::TifpItemPosting& posting, int words, bool isSigned,
                    std::string_view term);
// Splits a line (without its line end) into `words` numbers and the term.
// Numbers are decimal with an optional sign, read as 32-bit words (a text
// that is not a whole number gives 0). False when the line holds fewer
// numbers or no term.
bool ParseLinkLine(std::string_view line, int words, kavro_01::TifpItemPosting& posting, std::string_view& term);
// The order of sorted link files over two lines without line ends, with
// their numbers counted as `words`: < 0, 0, > 0. A line that does not parse
// sorts as an empty term with no numbers.
int CompareLinkLines(std::string_view a, std::string_view b, int words);

// ---- term extraction -------------------------------------------------------
// Writes a link line for every posting of every readable record of the
// space (opened with its field-selection table) into base + ".ln1".
// Records are read into `shelf`. Locks the database in modes 0 and 1 (mode 1
// unlocks at the end). A plus database whose context has fullText also
// writes base + "--text.ln1", unless `noFullText` (then no document is
// extracted either). 0; -300 not locked; -111 stopped, or the link file
// not created; -516 a link-file write failed for lack of room (-111 for any
// other failed write).
int KavroRecTerms(KavroaCtx* ctx, TKavroSpace* space, int shelf, const std::string& base, bool noFullText = false);

// The MFN slice of worker i (1..n) of last records: first = (i-1)*(last/n)+1,
// last = i*(last/n), and `last` for the final worker.
void WorkerSlice(int last, int workers, int i, int& first, int& lastOfSlice);

// Parallel extraction: processCount workers, each on its MFN slice, their
// files joined into base + ".ln1". Same results, or a worker's code.
int Multi_KavroRecTerms(KavroaCtx* ctx, TKavroSpace* space, const std::string& dbPath, const std::string& base);
// The parallel driver by the context's mode.
// - 0 and 1: extraction in processCount worker processes over MFN slices,
//   joined into base + ".ln1" and, for a plus database whose context has
//   fullText, base + "--text.ln1" (not with noFullText). The database is
//   locked (mode 1 unlocks at the end, mode 0 keeps the lock for the build).
// - 2: one worker sorts the link file named by [MULTILOAD] SortFileName
//   (its ".ln1" into its ".lk1"); with [MAIN] MULTISORT_STRICT "1" that sort
//   starts no workers of its own. Several workers would all write the same
//   sorted file, so exactly one runs.
// With `companion` the workers work on the space's full-text companion (or
// on the space, when it is one); -1 when there is none. Cells are built
// from the loaded index by the load driver, so `cells` changes nothing here.
// 0, -300, -111, -516, -1, or a worker's code.
int Multi_KavroRecTerms(KavroaCtx* ctx, TKavroSpace* space, int shelf, const std::string& base, bool noFullText,
                        bool cells, bool companion);
// Extraction of the MFNs ctx->firstMfn .. ctx->lastMfn (1 and the last
// record when not set) into base + "_multi" + i + ".ln1", the full text into
// base + "--text_multi" + i + ".ln1" and the records extracted with their
// full text into base + "_multi" + i + ".mfn" (int32 each). No lock.
int ExtractSlice(KavroaCtx* ctx, TKavroSpace* space, const std::string& base, int i, bool noFullText);
// Worker i of a parallel stage, in a process of its own: opens the database
// `dbName` anew by name (kavro_32::OpenDbByName: its parameter file in the
// context's data folder, a committed catalogue rewrite completed; with
// `companion` its full-text companion, with its own field-selection table,
// is the work space) and runs the stage of the context's mode: 0 and 1
// ExtractSlice(base, i); 2 the sort of [MULTILOAD] SortFileName (see
// Multi_KavroRecTerms); 3 loads the sorted part file base + i into the
// staged partition i, which the load driver switches in with the others.
// The stage's result; a database that does not open gives the open's code
// (-5555 without a parameter file, -404 for a name that could leave the
// data folder, ...) and a protocol line naming what it looked for; -1 when
// there is no companion to switch to.
int Multiload(KavroaCtx* ctx, const std::string& dbName, bool noFullText, bool companion, bool cells,
              const std::string& base, int i);

// ---- sort --------------------------------------------------------------------
// Sorts base + ".ln1" into base + ".lk1" (replaced). 0; -400 the input not
// opened or not read whole; -516 not enough free room or the output not
// written; -999 stopped; -1 a worker could not be started.
int KavroLnkSort(KavroaCtx* ctx, const std::string& base);
// Sorts the link file `in` into `out` (replaced).
int KavroLnkSort0(KavroaCtx* ctx, const std::string& in, const std::string& out);
// Bytes of input one sorter handles in memory; tests lower it to force the
// partitioned path (0 restores the machine's default).
void SetSortMemoryLimitForTesting(int64_t bytes);

// ---- load ------------------------------------------------------------------
// Loads a sorted link file into the inverted files outBase + ".ifp", ".l01",
// ".n01" (created anew). `plus` chooses eight-word postings. 0; -401 the
// link file missing; -400 the files not created or not written; -700 out of
// order, unreadable or stopped.
int LoadLinkFile(KavroaCtx* ctx, const std::string& linkPath, const std::string& outBase, bool plus);
// Postings of one term the load keeps in memory before it moves them to its
// overflow file; tests lower it to run the overflow path with small lists
// (0 restores 1000000). The files written are the same at any value.
void SetLoadMemoryPostingsForTesting(int postings);

// What a link file holds: the terms of the records as they stand (an
// extraction), or the postings of an index (a dump), which says nothing of
// records that index does not hold yet.
enum class LinkSource { kRecords, kDump };

// Replaces the inverted file of the space by one loaded from the sorted
// link file `path` (or path + ".lk1"): built beside the live files under
// staged names, then switched in all together (a switch-intent file makes
// the renames complete also after a kill: the next open or load finishes
// them), and then, for a link file of the records, every record's
// not-actualised mark is cleared (a dump leaves them as they are; the
// context's marksLater leaves them to the caller, ActualiseRecords). Takes the
// database lock in mode 3 (a locked database gives -401); in the other modes
// the build's extraction holds it. Either way every exit releases it, a
// refusal of a missing link file too. 0; -401; -300; -400; -700 stopped or
// a load failure (the live index and cells untouched).
// With `cells` (or [Main] CREATE_CELLS_ON_IF_REORGANIZATION "1") and a cell
// names file, the cells are built from the new index before the switch:
// the cell terms go into the staged files and the cell index files are
// switched in with them.
int KavroLnk_Load(KavroaCtx* ctx, TKavroSpace* space, const std::string& path, bool cells = false,
                  LinkSource source = LinkSource::kRecords);

// Clears the not-actualised mark of every record that carries it, as a load
// does once its index is in. 0; -400.
int ActualiseRecords(TKavroSpace* space);

namespace work {
class WorkDir;
}
// The files of a space's inverted file as they were before a run's loads
// replaced them, kept for as long as the object lives (hard links, else
// copies, in a private folder beside them, work::WorkDir, which the next
// build removes when a killed run left it), so that a run of several loads
// that fails after one of them can put the old index back whole.
class KeptIndex {
 public:
  KeptIndex();
  ~KeptIndex();
  KeptIndex(const KeptIndex&) = delete;
  KeptIndex& operator=(const KeptIndex&) = delete;

  // Keeps the files of the space's inverted file. 0; -400 with the run's
  // warning naming the file that could not be kept.
  int Keep(const KavroaCtx* ctx, TKavroSpace* space);
  bool kept() const { return space_ != nullptr; }
  // Whether the space's inverted file is other than the one kept.
  bool Replaced() const;
  // Switches the kept files back in place of the space's (all or none, also
  // when the process is killed meanwhile, as a load's switch) and opens
  // them in the space. 0; -400 (with the run's warning) or -401 as the
  // load's switch.
  int PutBack(const KavroaCtx* ctx);

 private:
  TKavroSpace* space_ = nullptr;
  std::string base_;                    // the inverted file's path
  std::unique_ptr<work::WorkDir> dir_;  // holds the kept files
  std::vector<std::string> suffixes_;   // of the files kept, in byte order
  std::vector<std::pair<dev_t, ino_t>> ids_;  // and the files they were
};

// ---- cells ------------------------------------------------------------------
// Cell names are the lines of P + ".cells" (P the inverted file's path),
// sorted in byte order. For cell k every term whose first matching name is
// k, with more than [Main] MAX_POSTINGS_NUMBER_IN_CELL and at most 999999
// postings and a value text (the term after the name) longer than [Main]
// MAX_LENGTH_CELL_TERM bytes that does not begin with a blank, becomes value
// v (1, 2, ... in term order): the cell term "=" name v "=" text gets the
// posting 1 1 1 1, and P + ".cell" k gets an item (MFN, v) per record, as
// 8-byte little-endian pairs sorted by MFN. Cell terms of an earlier build
// are removed. 0; -300 lock not obtained; -401 no cell name or a cell file
// not created; -999 stopped (nothing applied).
int KavroCreateCells(KavroaCtx* ctx, TKavroSpace* space);
// Removes the postings of every cell term. Same results.
int KavroDeleteCells(KavroaCtx* ctx, TKavroSpace* space);

// ---- dump -----------------------------------------------------------------
// Writes every posting of the space's inverted file as a link line to
// `path`, in dictionary and posting order. Cell terms (beginning with "=")
// only with `cells`. Shifts for merging: in an ordinary space `shift` is
// added to every MFN when above 0; in a full-text companion with eight-word
// postings, when both shifts are above 0, words 1 and 2 grow by
// `secondShift` and word 3 by `shift`. 0; the database's lock state with
// "Database locked"; -401 with a message in `error` (the file not created,
// the inverted file not read); -400 the file not written whole ("File not
// written: " and the path); -999 stopped.
int KavroLnk_Creat(KavroaCtx* ctx, TKavroSpace* space, const std::string& path, bool cells, int shift,
                   int secondShift, std::string& error);
// The same with lines of at least `words` numbers: 8 writes a plain
// database's postings as a plus catalogue's (words 5 to 8 zero), for a
// plus database that takes its records.
int KavroLnk_Creat(KavroaCtx* ctx, TKavroSpace* space, const std::string& path, bool cells, int shift,
                   int secondShift, std::string& error, int words);

// Work files of the stages, also for the procedures that write their own
// beside them (the stages' other helpers are in internal/work_files.h;
// whole writes are utils::WriteFully, FdIO.h).
namespace work {
// Creates `path` anew for writing: an old file (or link) of that name is
// removed first, then the file is made with O_CREAT|O_EXCL|O_NOFOLLOW and
// mode 0600, so a link planted at the name changes no other file. -1 on
// failure.
int CreateNew(const std::string& path);
// read(2) that goes on after a signal: bytes read, 0 at the end, -1.
ssize_t ReadSome(int fd, void* data, size_t n);
// Where the making, a write, a sync or the close of the file (or folder)
// `path` failed, errno telling why: gives the run's warning "Write failed:
// <path> (<reason>)" (app::WarnWriteFailed, once per context, file and
// reason; a worker process's is handed back to the process that started
// it, which gives it to its host's hook when the worker has ended) and
// answers `code`, errno kept. The stages' codes stay what they are.
int WriteFailed(const KavroaCtx* ctx, const std::string& path, int code);
// A check before writing `path` that found too little room: the same
// warning with the reason of a full disk (ENOSPC).
int NoRoom(const KavroaCtx* ctx, const std::string& path, int code);
// The stages' private folders ".kavro-work-*" in `folder` that a killed run
// of `stem` (the database's name, its companion's file name, ...) left:
// removed with everything in them. Only a folder whose owner file names
// `stem` and is held by no process (its lock is free: every process of that
// run has ended) and that this process did not make goes; so does, of any
// stem, one a run was killed while it made: without an owner file, empty
// or holding only the owner file being made, which nobody holds. Any
// other folder without an owner file (an older version's) is left alone.
// The number of folders removed.
int RemoveDeadWorkDirs(const std::string& folder, const std::string& stem);
}  // namespace work

// Test seams: a failing fork for the parallel stages.
using ForkHook = int (*)();
void SetForkForTesting(ForkHook hook);
// Called by the load driver with the staged inverted file's path (without
// extension) once the load has written it, before it is read back.
using LoadedHook = void (*)(const std::string& staged);
void SetLoadedHookForTesting(LoadedHook hook);

}  // namespace kavroa
