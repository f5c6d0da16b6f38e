// What the members of the UNIFOR services share: the pooled spaces of other
// databases, the hand-over of a call to a server, nested runs of formats in
// pooled spaces, the reports of failed calls, and the term helpers; and the
// members themselves, by family, as the install table names them.
//
// Every member receives the whole argument with its selector characters and
// the emptied output (fmt_64::UniforCall) and returns its result code, which
// the calling format reports as an error when it is not 0.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "unifor_services.h"

namespace app {
struct KavroAppContext;
struct KavroDbPoolEntry;
}  // namespace app

namespace fmt_64::unifor {

// The loop-limit error of the formatter: also the result of a member whose
// pooled runs nest too deep.
constexpr int kNestedTooDeep = 57;
// Pooled spaces one call stack may hold at a time: a format that reaches its
// own database again and again stops here instead of opening spaces without
// end.
constexpr int kMaxPoolDepth = 64;

// ---- the pool of opened databases ------------------------------------------

// A space of a database taken from the application context's pool for the
// life of the object, and given back (marked free, still open) when it goes,
// on every path. The pool opens a database once per context and nesting
// depth: a call made while this space is held gets another one. A free space
// whose files another process replaced (a restore, a bulk load) is opened
// afresh before it is handed out.
class PooledDb {
 public:
  // `name` as a format wrote it (the current database's name when the format
  // named none). Names that could leave the data folder are refused (one log
  // line); so is a name that has no parameter file (".par not found" logged).
  PooledDb(TKavroSpace* caller, const std::string& name);
  ~PooledDb();
  PooledDb(const PooledDb&) = delete;
  PooledDb& operator=(const PooledDb&) = delete;

  explicit operator bool() const { return space_ != nullptr; }
  TKavroSpace* space() const { return space_; }
  // The name lower-cased.
  const std::string& name() const { return name_; }
  // Folder i of the database (the parameter file's line i + 1, ending with
  // "/"); "" in client mode.
  std::string Path(int i) const;
  // The base of the database's index tables (backup::IndexTableBase); ""
  // in client mode.
  std::string TableBase() const;
  // What a member returns when no space was handed out: kNestedTooDeep when
  // the call stack holds kMaxPoolDepth pooled spaces already, else 0.
  int code() const { return code_; }

 private:
  void TakeFrom(app::KavroAppContext* ctx, app::KavroDbPoolEntry* entry);
  void AddEntry(app::KavroAppContext* ctx, const std::string& poolName);

  app::KavroDbPoolEntry* entry_ = nullptr;
  int index_ = -1;
  TKavroSpace* space_ = nullptr;
  std::string name_;
  int code_ = 0;
};

// ---- servers ----------------------------------------------------------------

// The one-call format a server runs for a UNIFOR argument: "!&uf('" + the
// argument + "')", every apostrophe written as "',&uf('+9F39'),'" so that the
// server's UNIFOR receives it again.
std::string RemoteFormatText(std::string_view arg);
// In client mode: runs the whole call on the connected server (the shelf
// record without its fields) and appends its answer, with one trailing line
// break dropped when asked. 0 outside client mode (nothing done), else the
// server's code; a failed call leaves the output and is reported.
int UniforRemote(UniforCall& call, bool dropBreak);
// True when `db` (as cut from the argument) names a database that [REDIRECT]
// forwards to another server: the call then ran there under the entry's
// service login, with the real name and the current record with its fields,
// and `answer` is the server's; a failed request gives an empty answer, is
// reported, and its code is returned in `code` (0 otherwise).
bool RefDbnRemote(UniforCall& call, const std::string& db, std::string& answer, int& code);
// RefDbnRemote with the answer as the output.
bool Forwarded(UniforCall& call, const std::string& db, int& code);

// ---- nested runs and reports --------------------------------------------------

// The file name of the space's database ("" for none), as reports show it.
std::string DbNameOf(const TKavroSpace* space);
// The database a member works on for `name` as its argument gives it ("+"
// and a forwarding key already dealt with): the calling space's own when
// `name` is empty, or on a full-text companion when it is the name the
// companion prints ("text", any case). The own database goes by the name
// that opens it again, which for a companion is its catalogue's name and
// "--text": "text" would open another database.
std::string DbToOpen(const TKavroSpace* space, std::string name = std::string());
// A line of the XPFT error log (control bytes escaped, cut to a log line).
void LogLine(std::string_view line);
// Adds the line to the caller's XPFT error text (when its formats run as
// XPFT) and logs it.
void ReportLine(TKavroSpace* caller, const std::string& line);
// " db <db> mfn <MFN of the caller's shelf record>".
std::string WhereText(TKavroSpace* caller, int shelf, std::string_view db);
// A nested format that could not be prepared or run: the pooled space's XPFT
// error goes to the caller, and "Format error &uf(<arg>) db <current
// database> mfn <MFN>" is reported.
void ReportFormatError(const UniforCall& call, TKavroSpace* pooled);

// Keeps the context's UNIFOR counter across a member's nested runs.
class UniforCounterScope {
 public:
  explicit UniforCounterScope(TKavroSpace* space);
  ~UniforCounterScope();
  UniforCounterScope(const UniforCounterScope&) = delete;
  UniforCounterScope& operator=(const UniforCounterScope&) = delete;

 private:
  app::KavroAppContext* app_;
  int saved_;
};

// The text a member prepares for `format` in a pooled space: "@name"
// lower-cased with the database's format folder after the "@"; "*" alone as
// it stands when `keepStar`; any other text marked as UTF-8 ("!") unless it
// is already.
std::string MarkFormat(std::string format, const PooledDb& db, bool keepStar);
int Prepare(TKavroSpace* space, const std::string& format);
// Runs the prepared format over shelf 0 of the pooled space (REF from shelf
// 1); the output is left in space->out. The nested-run flag (no RTF or HTML
// conversion of the nested output) is set for the run and then put back as
// it was.
int NestedRun(TKavroSpace* pooled);
// The output text of a space ("" when it has none).
std::string OutputOf(const TKavroSpace* space);

// ---- terms --------------------------------------------------------------------

// Term buffers of the dictionary calls: a term of up to 255 bytes and a NUL.
constexpr int kTermBuffer = 256;
// A term as the dictionary holds it: upper-cased UTF-8, cut as index terms
// are cut.
std::string TermKey(std::string term);
struct Posting {
  int mfn = 0;
  int tag = 0;
  int occ = 0;
};
// The first posting of the term (found exactly, with postings).
bool FirstPosting(TKavroSpace* space, const std::string& key, Posting& posting);
// "d term d x tail": d is the first character, the term runs to its next
// occurrence, x (one character after it) is skipped, the tail is the rest.
// False when the delimiter does not close, the term has fewer than
// `minChars` characters or nothing follows it.
bool SplitDelimited(std::string_view text, size_t minChars, std::string& term, std::string& tail);
// The count and the rest of "[count,]rest" in searches: the count is
// present when the text holds a comma.
void SplitCount(std::string_view text, int& count, std::string& rest);

// ---- the members ----------------------------------------------------------------

// '4', '6', '7', 'D': records of other databases formatted by nested formats.
int PrevCopyFmt(UniforCall& call);
int UNIFOR_6(UniforCall& call);
int refdbnex(UniforCall& call);
int refdbn(UniforCall& call);
// The format text with parameter k put for every "%k", highest k first.
std::string VarParReplace(std::string format, const std::string& parameters);
// '8': lines of a field-selection table run on a record.
int refdbnfst(UniforCall& call);
// 'J', '+P', 'L': posting counts, postings and completion of terms.
int UNIFOR_J(UniforCall& call);
int postingdbn(UniforCall& call);
int UNIFOR_L(UniforCall& call);
// The next (direction 0) or previous term with postings after or before
// "[db],term" (`text`, the part after "+9N" or "+9P"); "" at either end. A
// forwarded database gives the server's answer, and `code` its result.
std::string NextPrevTermin(UniforCall& call, const std::string& text, int direction, int& code);
// '+3': text services, counts and searches.
int UNIFOR_PLUS_3(UniforCall& call);
int search_refdbnex(UniforCall& call);
int WebKavroRemote_search_refdbnex(UniforCall& call);
int fulltext_search_refdbnex(UniforCall& call);
// '++C': persistent counters.
int PersistentCounter(UniforCall& call);
// '+~': fragments of a full-text record that hold the words of a query.
int UNIFOR_PLUS_TILDA(UniforCall& call);

// 'Z', 'O', 'Y': holdings field 910 of the record. 'Z' expands group entries
// into single copies (57 when a group holds MAXCYCLE copies or more); 'O'
// and 'Y' sum all and the available copies by place.
int razmn(UniforCall& call);
int cumekz(UniforCall& call);
int cumfreekz(UniforCall& call);
// Removes every subfield with the code (either case) from the field text.
void delsubfield(std::string& text, char code);
// 'U', 'V', 'W': holdings statements of serials cumulated, expanded, and
// tested for an issue.
int UNIFOR_U(UniforCall& call);
int UNIFOR_V(UniforCall& call);
int UNIFOR_W(UniforCall& call);
// '+W', '+X': the next code of a group of numbered codes, the existing codes
// from the argument or from the dictionary.
int UNIFOR_PLUS_W(UniforCall& call);
int UNIFOR_PLUS_X(UniforCall& call);
std::string MAXinGROUP(const std::vector<std::string>& existing, const std::string& key, const std::string& mask);
// '+9': files and paths, and the text sub-codes (Plus9Text: "" for a
// sub-code outside the table).
int UNIFOR_PLUS_9(UniforCall& call);
std::string Plus9Text(UniforCall& call, char sub, const std::string& rest);
// '+2': a program of the executables folder started detached; '+8': a
// function of a library of [MAIN] LIBDIR writing into the output.
constexpr int kProgramRefused = -500;
int UNIFOR_PLUS_2(UniforCall& call);
int UNIFOR_PLUS_8(UniforCall& call);
// A function of a library of [MAIN] LIBDIR (an absolute folder) through the
// context's library cache; null when either is missing.
void* LibraryFunction(TKavroSpace* space, std::string_view library, std::string_view function);
// '@': one e-mail message; "" when it was sent, else the reason.
int UNIFOR_AT(UniforCall& call);
std::string RunEmail(TKavroSpace* space, const std::string& argument);
// '#': a QR code image as Base64 or hexadecimal text; '+*': the record's
// GUID or the probe of its full-text mutex.
int UNIFOR_HASH(UniforCall& call);
int QRCodeBase64(TKavroSpace* space, const std::string& argument, std::string& result);
int UNIFOR_PLUS_ASTERISK(UniforCall& call);

}  // namespace fmt_64::unifor

namespace fmt_64 {

// Results of MyWinExec.
constexpr int kExecStarted = 1;
constexpr int kExecForkFailed = 0;
constexpr int kExecFailed = -1;
// Starts `program` (an absolute path) with the argument vector `arguments`
// (its first item the program's name). With `wait` the caller waits until it
// ends; otherwise it runs detached. kExecStarted once the program runs,
// kExecFailed when it could not start, kExecForkFailed without a process.
int MyWinExec(const std::string& program, const std::vector<std::string>& arguments, bool wait);

}  // namespace fmt_64
