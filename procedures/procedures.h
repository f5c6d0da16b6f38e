// The server procedures of database administration: creating, deleting and
// listing databases, the web interface's lists, locks, emptying, cells,
// backup, diagnostics and the binary file update, with the services they
// share (opening a database for a procedure, looking up description files,
// the FLC check, the search with morphology, the reserved names).
//
// A procedure takes the application context, the database name and its own
// arguments, writes its protocol to the output stream (one line per step,
// each ended by a line feed and flushed; "Done" or "Error <code>" last) and
// returns 0 or a result code. It opens what it needs and closes everything
// before it returns; nothing outlives the call but what it wrote to disk.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "space.h"
#include "maint_runs.h"

namespace app {
struct KavroAppContext;
}
namespace kavro_01 {
class TIntList;
class TStringList;
}  // namespace kavro_01
namespace IniFiles {
class TMemIniFile;
}

// The 36 reserved database names, upper case: creation, deletion and the
// web lists refuse them.
extern const char* const RESERVDBN[36];

namespace kavro_server_proc {

using kavro_01::TKavroSpace;

// Result codes of the procedures besides those of engine/kavro_codes.h.
constexpr int kNoModelDb = -1;        // creation: model or template missing
constexpr int kDbRefused = -1;        // deletion: refused, missing or unreadable database
constexpr int kDbExists = -2;         // creation: a database of that name exists
constexpr int kNameRefused = -3;      // creation: reserved or unusable name, unreadable model

// A text handed to a procedure in a context record: bytes the caller owns,
// not NUL-terminated; a null pointer or a length of 0 is the empty text.
struct ProcText {
  const char* data = nullptr;
  int32_t length = 0;
  std::string str() const { return data && length > 0 ? std::string(data, static_cast<size_t>(length)) : ""; }
  bool empty() const { return !data || length <= 0; }
};
inline ProcText MakeProcText(std::string_view s) { return {s.data(), static_cast<int32_t>(s.size())}; }

// True when the upper case of the name is a reserved name.
bool IsReservedDbName(std::string_view name);
// True for a name that creation, deletion and the web lists accept: one or
// more of the characters A-Z a-z 0-9 _ -, no longer than any database name
// may be (backup::IsSafeDbName).
bool IsPlainDbName(std::string_view name);

// ---- opening ---------------------------------------------------------------
// Opens a database for a procedure (kavro_32::OpenDbByName with five
// shelves): the data folder and the word option ([MAIN] DeflexKW) come from
// the main ini, a database without a parameter file is looked for in the
// data folder, and the companion's index update takes its own table. Writes
// the protocol line "OpenDB <name>" and " - Done", or a blank and the code;
// the host then gets the warning "Cannot open database <name>: <path>:
// <reason>" (or the code, or "not a database name"). Without a main ini:
// null, -5555, nothing written. The caller closes the space with
// kavro_32::Kavroclose.
TKavroSpace* KavroOpenDb(app::KavroAppContext* ctx, std::string name, std::ostream& out, int& rc);

// ---- progress --------------------------------------------------------------
// The progress lines of a procedure's log (count, total, rate) are also
// written, without their time stamp, to the descriptor given here; -1 (the
// default) writes them to the log only. The batch tools of the
// command-line PHP give it standard error, so an operator sees a long run
// move.
void SetProgressEcho(int fd);
// The lines an operator must see beyond a procedure's code (records an
// import changed or left out, the report a diagnostic wrote) go to the
// function given here as well as to the protocol; null (the default) echoes
// them where progress lines go. The batch tools give the host's notice.
void SetNoticeHandler(void (*handler)(const char* text));

// ---- records ---------------------------------------------------------------
// The MD5 digest (32 lower-case hexadecimal digits) of the shelf record:
// for every field in directory order its tag in decimal followed by its
// value bytes, with nothing between them. A record without fields (or a
// shelf the space does not have) gives the digest of empty input.
void HashRecord(TKavroSpace* space, int shelf, std::string& digest);

// The FLC check of the shelf record by the format folder + "/" + flcName +
// ".pft": true when it passes (also when the format file is missing). Every
// output line not starting with "0" adds a blank and its text to message;
// a line starting with "1" fails the record; a failing format run is a
// warning ("2***Format error <code>").
bool DBN_Flc_record(TKavroSpace* space, int shelf, const std::string& folder, const std::string& flcName,
                    std::string& message);

// Runs the search expression (upper-cased in place) with the morphology
// database ([FullText] MORPH) attached when it opens; [MAIN] BlockSearch and
// UpDownSearchResult switch the mutex and the descending order. The MFNs
// go to result; the search's code is returned.
int FreeSearchWithMorph(TKavroSpace* space, std::string& expression, kavro_01::TIntList* result, std::ostream& out);

// ---- databases -------------------------------------------------------------
struct KavroNewDBContext {
  ProcText description;  // CP1251 or UTF-8; for the name menus
  ProcText etalon;       // the model database; empty: [Main] EtalonDBN
  bool free = false;     // no description files from the model, no texts folder
  bool reader = false;   // listed in the third name menu too
  bool readerweb = false;  // registered in the web interface
};

// Creates a database from the empty template ([Main] EmptyDBN) and the
// model: built under a temporary name and put in place whole, then listed
// in the name menus and, with readerweb, in the web interface. 0 created
// (also without a main ini or for an empty name: nothing is done); -1 no
// model or template; -2 the database exists; -3 reserved or unusable name,
// or the model does not open; -300 the database's mutex not obtained.
int KavroNewDB(app::KavroAppContext* ctx, std::string name, KavroNewDBContext options, std::ostream& out);

// Deletes a database under its mutex: its files (the folder when the
// parameter file gives it one of its own), its parameter file and its name
// menu entries. A deletion cut short is finished by the next one. 0; -1
// refused, missing or unreadable; -300 mutex; -5555 without a main ini
// (nothing written).
int KavroDeleteDB(app::KavroAppContext* ctx, std::string name, std::ostream& out);
// The shortest wait for the deletion's mutex is 300 seconds; tests shorten
// it (0 restores it).
void SetDeleteWaitForTesting(int seconds);

// Registers the database in the web interface (name menu and sections) or
// takes it out. -404 without the web interface; -3 for a reserved or
// unusable name; else a bit set: 1 the menu, 2 the web ini not writable.
int KavroWebAddDB(app::KavroAppContext* ctx, std::string name, std::string description, std::ostream& out);
int KavroWebDelDB(app::KavroAppContext* ctx, std::string name, std::ostream& out);

// Appends to names the databases that exist in the data folder among the
// comma-separated names and masks of items ("*", "?"; a "--text" item is
// the companion; "deposit" always counts).
void KavroDbList(app::KavroAppContext* ctx, std::string items, std::vector<std::string>& names);

// ---- locks, emptying, cells, backup -----------------------------------------
int KavroLockDB(app::KavroAppContext* ctx, std::string name, std::ostream& out);
int KavroUnlockDB(app::KavroAppContext* ctx, std::string name, std::ostream& out);
// Empties the catalogue, then its companion; each stays whole or empty.
int KavroEmptyDB(app::KavroAppContext* ctx, std::string name, std::ostream& out);
// Unlocks the records of a range (either end above 0) or of an MFN list file.
int KavroUnlockMfn(app::KavroAppContext* ctx, std::string name, int firstMfn, int lastMfn, std::string listFile,
                   std::ostream& out);
int KavroUnlockAllMfn(app::KavroAppContext* ctx, std::string name, std::ostream& out);
// Empties the full-text companion and marks every catalogue record that
// names a document ([MAIN] PDF_FileName_Tag) full text not actualised.
int KavroEmptyFTDB(app::KavroAppContext* ctx, std::string name, std::ostream& out);
int KavroDeleteCells(app::KavroAppContext* ctx, std::string name, std::ostream& out);
int KavroCreateCells(app::KavroAppContext* ctx, std::string name, std::ostream& out);
int KavroCreateBKP(app::KavroAppContext* ctx, std::string name, std::string path, std::ostream& out);
int KavroRestoreBKP(app::KavroAppContext* ctx, std::string name, std::string path, std::ostream& out);

// ---- diagnostics ------------------------------------------------------------
int KavroDiagLnk(app::KavroAppContext* ctx, std::string name, std::ostream& out);
int KavroDiagRec(app::KavroAppContext* ctx, std::string name, kavroa::KavroDiagContext options, std::ostream& out);
int KavroDiagRecFT(app::KavroAppContext* ctx, std::string name, int firstMfn, int lastMfn, std::ostream& out);
int KavroDiagMfn(app::KavroAppContext* ctx, std::string name, int firstMfn, int lastMfn, std::ostream& out);
int KavroDiagMstXrf(app::KavroAppContext* ctx, std::string name, bool fix, std::ostream& out);

// ---- format tests -------------------------------------------------------------
// One result of a format test: malloc'd texts; error null for a success.
struct KavroFormatTestReport {
  char* db = nullptr;
  char* file = nullptr;
  int line = 0;    // 0 or less: no line
  int column = 0;  // 0 or less: no column
  char* error = nullptr;
};
// Results grouped by the MD5 digest of the tested file's content ("" for a
// file that cannot be read); made by the caller with new, freed with
// FreeKavroFormatReport.
using KavroFormatReport = std::unordered_map<std::string, std::vector<KavroFormatTestReport>>;

struct KavroFormatTestContext {
  int32_t kind = 0;  // 0 MFN range, 1 MFN list, 2 search; other kinds test nothing
  int32_t firstMfn = 0;
  int32_t lastMfn = 0;  // below 1: up to the last record
  kavro_01::TIntList* mfnList = nullptr;  // kind 1, the caller's
  ProcText searchExpression;              // kind 2
  ProcText condition;                     // sequential-search condition, or empty
};

// Tests every description file named by path (a file, a folder or a mask)
// against the selected records, or against a record of 1000 test fields in
// an empty database, writing "<prefix><exe>.format.log" to the folder given
// (default: the work folder) and filling report when it is not null.
// Formats under test cannot change records. 0; -404 no path, path or files
// not found; -500 log not created; -400 log not written; -999 stopped; the
// opening's or the condition's code.
int KavroFormatTest(app::KavroAppContext* ctx, std::string name, std::string path, KavroFormatTestContext options,
                    KavroFormatReport* report, std::ostream& out, const std::string& folder = "");
// Write the failures and the successes of the report as "<prefix><exe>" +
// ".format_err.csv" / ".format_ok.csv" (JSON: ".format_err.json" /
// ".format_ok.json") into the folder given (default: the work folder),
// keys in sorted order. 0, or -400 with a line naming each file that could
// not be written (nothing is replaced then).
int KavroFormatTestDumpReportCsv(app::KavroAppContext* ctx, KavroFormatReport* report, std::ostream& out,
                                 const std::string& folder = "");
int KavroFormatTestDumpReportJson(app::KavroAppContext* ctx, KavroFormatReport* report, std::ostream& out,
                                  const std::string& folder = "");
void FreeKavroFormatReport(KavroFormatReport* report);

// The tests of one description file over the record of shelf (shelf + 1 and
// shelf + 2 are the runs' base shelf and UNIFOR value): true when every
// format found passed. Failures go to the XPFT error log and, with XPFT on,
// to the report. prepareOnly: formats are prepared, not run.
bool FrameFormatTest(TKavroSpace* space, int shelf, const std::string& file, const char* text, int length,
                     bool prepareOnly, KavroFormatReport* report);
bool FrameFormatTest(TKavroSpace* space, int shelf, const std::string& file, bool prepareOnly,
                     KavroFormatReport* report);
bool StatFormatTest(TKavroSpace* space, int shelf, const std::string& file, bool prepareOnly,
                    KavroFormatReport* report);
bool SortFormatTest(TKavroSpace* space, int shelf, const std::string& file, const char* text, int length,
                    bool prepareOnly, KavroFormatReport* report);
bool SortFormatTest(TKavroSpace* space, int shelf, const std::string& file, bool prepareOnly,
                    KavroFormatReport* report);
bool TbuFormatTest(TKavroSpace* space, int shelf, const std::string& file, bool prepareOnly,
                   KavroFormatReport* report);
bool HdrFormatTest(TKavroSpace* space, int shelf, const std::string& file, bool prepareOnly,
                   KavroFormatReport* report);
bool FstFormatTest(TKavroSpace* space, int shelf, const std::string& file, const char* text, int length,
                   bool prepareOnly, KavroFormatReport* report);
bool FstFormatTest(TKavroSpace* space, int shelf, const std::string& file, bool prepareOnly,
                   KavroFormatReport* report);
bool GblFormatTest(TKavroSpace* space, int shelf, const std::string& file, const char* text, int length,
                   bool prepareOnly, KavroFormatReport* report);
bool GblFormatTest(TKavroSpace* space, int shelf, const std::string& file, bool prepareOnly,
                   KavroFormatReport* report);
bool WssFormatTest(TKavroSpace* space, int shelf, const std::string& file, bool prepareOnly,
                   KavroFormatReport* report);
// Fetches a page of the frame's web server ([PHP] DefaultServerIP and
// DefaultServerPORT) into answer: the address is a path on host:port, or an
// http URL of that server; any other host or port is refused (empty answer,
// a line in the XPFT error log), and so is a redirect that leaves it.
void PhpRead(app::KavroAppContext* ctx, const std::string& host, const std::string& port, std::string address,
             std::string& answer);

// ---- files ------------------------------------------------------------------
// Replaces the file at path (absolute, without "..") by the URL-decoded
// data, under the named mutex of its file name: decoded, written to a
// temporary file beside it, synced and renamed over it. 0; -1 null or
// refused arguments; -300 mutex not obtained or file not created; -400
// short write; -100 out of memory.
int KavroUpdateBinaryFileTime(const char* path, const char* data, int seconds);

// ---- record transfer -----------------------------------------------------------
// Import, export, copying between databases, batch global correction and the
// record file update. Texts of the context records are ProcText views; the
// selection fields are those of the record walk (0 range, 1 list, 2 search).
// Refused runs answer a code: -404 format not supported or task missing,
// -300 database locked, -5555 input not readable or an import's MFN list
// refused, -400 output not created or short write, -999 stopped ("Stopped
// at ..." instead of "Done"). Runs that write records answer the first
// failing write's code and count the failures; 0 when every write
// succeeded.

struct KavroExportContext {
  int32_t format = 0;             // 0 ISO 2709, 1 text exchange format
  char isoFieldTerminator = 0;    // 0 means 0x1E
  char isoRecordTerminator = 0;   // 0 means 0x1D
  ProcText fst;                   // reformatting table; a name holding [MAIN] PRMARCFORMAT is MARC mode
  int16_t encoding = 2;           // kavroa::EncodingOption::Type of the file
  int32_t selectionKind = 0;
  bool mfnLine = false;           // text format: the "#0: " line of each record
  int32_t firstMfn = 0;
  int32_t lastMfn = 0;
  kavro_01::TIntList* mfnList = nullptr;
  ProcText searchExpression;
  ProcText condition;
  ProcText filter;
};

struct KavroImportContext {
  int32_t format = 1;             // 0 ISO 2709, 1 text exchange format, 4 CSV (";")
  ProcText fst;
  int32_t mergeMode = 0;          // 0 none, 1 by key, 2 by global-correction task
  ProcText mergeSpec;             // key format name or "@" + key text; task name
  bool flc = false;
  bool autoin = false;
  bool codingCheck = false;       // drop records with a value that is not UTF-8
  bool guidLine = false;
  bool protocol = false;          // the protocol file of the work folder
  bool mfnLine = false;           // place each record at the MFN of its "#0:" line
  // Input record i goes to the i-th MFN of the list, as its "#0:" line would
  // send it (a restore keeps the MFNs of its backup); records past the list
  // are refused. A list whose MFNs do not ascend, or that names an MFN the
  // database holds as a physically deleted record, refuses the import
  // before anything is written (-5555).
  const kavro_01::TIntList* mfnList = nullptr;
  int16_t encoding = 2;
  ProcText firstFurtherDb;
  ProcText secondFurtherDb;
  ProcText filter;
};

struct KavroCopyContext {
  ProcText fst;
  bool autoin = false;
  int32_t selectionKind = 0;
  int32_t firstMfn = 0;
  int32_t lastMfn = 0;
  kavro_01::TIntList* mfnList = nullptr;
  ProcText searchExpression;
  ProcText condition;
  ProcText filter;
};

struct KavroGlobalContext {
  bool updateIndex = false;
  bool flc = false;
  bool autoin = false;
  int32_t selectionKind = 0;
  int32_t firstMfn = 0;
  int32_t lastMfn = 0;
  kavro_01::TIntList* mfnList = nullptr;
  ProcText searchExpression;
  ProcText condition;
  ProcText protocolPath;
};

int KavroImport(app::KavroAppContext* ctx, std::string db, std::string path, KavroImportContext options,
                std::ostream& out);
int KavroExport(app::KavroAppContext* ctx, std::string db, std::string path, KavroExportContext options,
                std::ostream& out);
int KavroCopyDb(app::KavroAppContext* ctx, std::string source, std::string target, KavroCopyContext options,
                std::ostream& out);
int KavroGlobal(app::KavroAppContext* ctx, std::string db, std::string task, std::ostream& out,
                KavroGlobalContext options);
// Writes the record a record file describes and answers in the result file
// (see README: the host must authorise the MFN, status bits and GUID the
// file carries). No output stream; the result code is returned.
int KavroUpdate(app::KavroAppContext* ctx, std::string db, bool writeRecord, bool updateIndex,
                std::string recordFile, std::string resultFile);


// ---- dictionary build, reorganisation, merging --------------------------------
// What a dictionary build rebuilds of a plus database (a plain database
// always rebuilds its one index).
namespace DictOption {
enum Type : int {
  Both = 0,          // catalogue and full-text companion
  CatalogOnly = 1,   // catalogue only, without the full-text lines
  FullTextOnly = 2,  // only the full-text lines and the companion
};
}

// The stages of a dictionary build in the work folder: extraction into
// "<name>.ln1", sort into "<name>.lk1", load; and the three together, which
// leave no work file. Each writes its stage lines and "result <code>"
// after each stage. A build never leaves a lock it took: every failure
// releases it; a lock held before the run makes it fail with -300. One of
// them runs on a database's work files at a time: while one runs, the
// others of that database in the same work folder fail with -300 and a
// warning before they touch a file.
int KavroRecTerms(app::KavroAppContext* ctx, std::string name, DictOption::Type option, std::ostream& out);
int KavroSortTerms(app::KavroAppContext* ctx, std::string name, DictOption::Type option, std::ostream& out);
int KavroLoadDict(app::KavroAppContext* ctx, std::string name, DictOption::Type option, std::ostream& out);
int KavroCreateDict(app::KavroAppContext* ctx, std::string name, DictOption::Type option, std::ostream& out);

// Rebuilds the inverted files (catalogue, then companion) from their own
// dumps; cell terms are dropped unless [Main]
// CREATE_CELLS_ON_IF_REORGANIZATION is "1".
int KavroReorgIf(app::KavroAppContext* ctx, std::string name, std::ostream& out);
// Dumps the inverted files into "<name>.lk1" (with cell terms) and
// "<name>--text.lk1" in the work folder, where they stay.
int KavroExportIf(app::KavroAppContext* ctx, std::string name, std::ostream& out);
// Rewrites the master files (catalogue, then companion) through a backup:
// one version per record, same MFNs. The backup is kept, its path printed,
// while the database may still need it.
int KavroReorgMf(app::KavroAppContext* ctx, std::string name, std::ostream& out);
// Rewrites the catalogue by export and import: live records renumbered
// from 1 in MFN order with their content and GUIDs, the inverted file
// emptied in the same switch, the companion emptied afterwards and the
// documents marked for extraction. Nothing changes until the exchange file
// is complete. -300 locked; -400 the work folder or a work file failed.
int KavroReorgExMf(app::KavroAppContext* ctx, std::string name, std::ostream& out);
// Appends the sources' records to the target (MFNs shifted by the target's
// highest MFN at each source) and merges their inverted files into the
// target's. -500 when the target is among the sources.
int KavroMergeDB(app::KavroAppContext* ctx, std::vector<std::string> sources, std::string target,
                 std::ostream& out);

}  // namespace kavro_server_proc

// ---- services without a namespace ---------------------------------------------

// Finds a description file: a name without extension gets ext; a name
// starting with "/" is only tested where it points; otherwise (a leading
// "\" dropped) it is looked for in the three folders in turn and replaced
// by the first path that names a regular file.
bool LookupFile(const std::string& first, const std::string& second, const std::string& third, std::string& name,
                const std::string& ext);
// LookupFile with ".pft", then the file read into name: with XPFT on as it
// stands, else line by line with "/*" comments outside literals cut and the
// lines joined. A UTF-8 byte-order mark is skipped.
bool LookupFormat(app::KavroAppContext* ctx, const std::string& first, const std::string& second,
                  const std::string& third, std::string& name);
// Splits a reformatting line "tag method format" into its tag (0 when it is
// no number) and its format (empty when the line has fewer parts).
void SplitFstLine(std::string_view line, int& tag, std::string_view& format);
// Rewrites reformatting lines "tag method format" into the format with the
// tag as the item's int object.
void ParseFst(kavro_01::TStringList* list);
// Copies every file matching the source mask to the name the target mask
// makes of it ("*" the rest of the source's name, "?" its character at the
// same place); existing targets are kept.
void MyCopyFile(const std::string& sourceMask, const std::string& targetMask);
// Copies the template section of ini into the new section and sets its
// DBNAME (last key) to dbName; scratch is a work list.
void CopyWebKavroSection(IniFiles::TMemIniFile* ini, kavro_01::TStringList* scratch, const std::string& templateName,
                         const std::string& sectionName, const std::string& dbName);
// The deletion's work, for a caller that holds the database's mutex.
int KavroDeleteDB0(app::KavroAppContext* ctx, std::string name, std::ostream& out);
// The layout variants of the dictionary build: plain databases, and plus
// databases with their full-text companion (fullTextBase is the catalogue
// base followed by "--text").
int KavroRecTerms2017(kavroa::KavroaCtx* ctx, kavro_01::TKavroSpace* space, std::string base, std::ostream& out);
int KavroSortTerms2017(kavroa::KavroaCtx* ctx, kavro_01::TKavroSpace* space, std::string base, std::ostream& out);
int KavroLoadDict2017(kavroa::KavroaCtx* ctx, kavro_01::TKavroSpace* space, std::string base, std::ostream& out);
int KavroCreateDict2017(kavroa::KavroaCtx* ctx, kavro_01::TKavroSpace* space, std::string base, std::ostream& out);
int KavroRecTerms2018(kavroa::KavroaCtx* ctx, kavro_01::TKavroSpace* space, kavro_server_proc::DictOption::Type option,
                      std::string base, std::string fullTextBase, std::ostream& out);
int KavroSortTerms2018(kavroa::KavroaCtx* ctx, kavro_01::TKavroSpace* space, std::string base,
                       std::string fullTextBase, kavro_server_proc::DictOption::Type option, std::ostream& out);
int KavroLoadDict2018(kavroa::KavroaCtx* ctx, kavro_01::TKavroSpace* space, std::string base,
                      std::string fullTextBase, kavro_server_proc::DictOption::Type option, std::ostream& out);
int KavroCreateDict2018(kavroa::KavroaCtx* ctx, kavro_01::TKavroSpace* space, std::string base,
                        std::string fullTextBase, kavro_server_proc::DictOption::Type option, std::ostream& out);
// Adds one result of a format test under the digest of the file: the error
// text is the space's XPFT error text (none: a success); with line 0 the
// line and column come from " at line N, column M" in that text.
void AppendFormatReport(kavro_01::TKavroSpace* space, const std::string& db, const std::string& file, int line,
                        kavro_server_proc::KavroFormatReport* report);
// True when a worksheet's default value looks like a format.
bool WssGuessFormat(std::string text);
// CSV (";", double quotes) to the text exchange format: row k becomes one
// record whose field n is the row's n-th value. True when both files could
// be opened and every row was read; false on a malformed row (none of the
// file then counts), a stop, or a file that cannot be opened.
bool CSVtoTXT(app::KavroAppContext* ctx, const std::string& csvPath, const std::string& textPath);
// Reads one row (it may span lines) into values; false at the end, on a
// stop, a malformed quoted value or a failed read.
bool CSVStringToStringList(app::KavroAppContext* ctx, std::istream& in, std::vector<std::string>& values);
// Adds to the target shelf's record the source fields it lacks (same tag,
// same text ignoring case); a tag the worksheet marks not repeatable
// replaces the target's occurrences. True when a field was added.
bool MergeRecords(kavro_01::TKavroSpace* space, int sourceShelf, int targetShelf, kavro_01::TStringList* worksheet);
