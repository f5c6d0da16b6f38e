// The correction interpreter: program text, dispatch, blocks (NEWREC,
// NEWMFN, CORREC, END), conditions and loops, the record-level commands and
// the scratch field. Field commands live in global_fields.cpp.

#include <dirent.h>
#include <sys/resource.h>

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "LogUtil.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "db_files.h"
#include "TextHelpers.h"
#include "words.h"
#include "formatter.h"
#include "global_ctx.h"
#include "Lists.h"
#include "fields.h"
#include "index_tables.h"
#include "locks.h"
#include "open_db.h"
#include "postings.h"
#include "record_read.h"
#include "terms.h"
#include "result_codes.h"
#include "Xpft.h"

namespace global {

namespace {
// Shared by all runs in the process, not kept per run.
CommandObserver gObserver = nullptr;
}

void SetCommandObserver(CommandObserver observer) { gObserver = observer; }

namespace detail {

using utils::LogUtil;
using utils::StringUtils;
using utils::TextUtil;

// Bytes of a failed format quoted in the error entry, for the block commands and UNDOR.
constexpr int kBlockFormatCut = 100;
// The same limit for IF, UNTIL and the commands that use FormatLines; there the added "!" counts
// too.
constexpr int kConditionCut = 50;
// Room for 255 bytes of a term and its closing zero.
constexpr int kTermBuffer = 256;
// Descriptors kept free for the caller and the engine while CORREC opens
// target databases.
constexpr int kFdReserve = 32;

std::wstring Wide(const std::string& utf8) {
  std::wstring w;
  TextUtil::ReadUTF8(utf8.data(), static_cast<int>(utf8.size()), w);
  return w;
}

std::string Utf8(const std::wstring& wide) {
  std::string s;
  TextUtil::ConvertToUTF8(wide, s);
  return s;
}

// Appends "WORD=text@@@" and raises stop, so each entry also ends the run: the main loop tests
// stop before the next command. Code that goes on after an error can still append further entries.
void ErrorEntry(GblCtx& g, const char* word, const std::string& text) {
  g.err += word;
  g.err += '=';
  g.err += text;
  g.err += "@@@";
  g.stop = 1;
}

// Same form as an error entry, but the run continues.
void ProtocolEntry(GblCtx& g, const char* word, const std::string& text) {
  g.proto += word;
  g.proto += '=';
  g.proto += text;
  g.proto += "@@@";
}

// Writes the exception both to the log and to the run's errors, which stops the run. A null e is
// reported as an unknown exception.
void Failure(GblCtx& g, const char* function, const std::exception* e) {
  const std::string message = std::string("global::") + function +
                              (e ? std::string(" exception ") + e->what() : std::string(" unknown exception"));
  LogUtil::LogErrorPid(app::AppPrefixText(), message, true);
  ErrorEntry(g, "GBL_ERROR", message);
}

void SplitLines(const char* text, std::vector<std::string>& out) {
  out.clear();
  // Empty text gives no lines rather than one empty line; the callers' tests for an empty list
  // depend on that.
  if (text == nullptr || *text == 0) return;
  kavro_01::TStringList list;
  list.SetText(text);
  for (int i = 0; i < list.GetCount(); ++i) out.emplace_back(list.Get(i) ? list.Get(i) : "");
}

// Runs a format on one shelf and copies the result out of the space. A failure appends
// FORMAT_ERROR with the code and the start of the format, and so stops the run. Success with no
// output buffer leaves output empty.
bool RunFormat(GblCtx& g, TKavroSpace* space, int shelf, const std::string& fmt, int cut, bool cutPrefixed,
               std::string& output) {
  output.clear();
  const std::string prepared = "!" + fmt;
  int rc = fmt_64::Kavro_InitPFT(space, prepared.c_str(), static_cast<int>(prepared.size()));
  if (rc == 0) rc = fmt_64::Kavro_Format(space, shelf, shelf + 1, 0, 32000, "format32");
  if (rc != 0) {
    // With cutPrefixed the "!" takes one place of the cut: a cut of 50 shows it and 49 bytes of
    // the format.
    const std::string& shown = cutPrefixed ? prepared : fmt;
    ErrorEntry(g, "FORMAT_ERROR", std::to_string(rc) + "-" + shown.substr(0, static_cast<size_t>(cut)) + "...");
    return false;
  }
  if (space->out) output = space->out;
  return true;
}

// Finds the record the current command works on: the taken target in a CORREC block, the newest
// space in a new-record block, otherwise the run's own record. CORREC wins when both flags are
// set.
bool CommandTarget(GblCtx& g, TKavroSpace*& space, int& shelf) {
  if (g.correcBlock) {
    if (g.curTarget < 0 || g.curTarget >= static_cast<int>(g.spaces.size())) return false;
    space = g.spaces[g.curTarget];
    // The run's own record can be a CORREC target too, and it lies in its own shelf; the other
    // spaces keep their record in shelf 0.
    shelf = space == g.own ? g.ownShelf : 0;
    return true;
  }
  if (g.newBlock) {
    if (g.spaces.empty()) return false;
    space = g.spaces.back();
    shelf = 0;
    return true;
  }
  space = g.own;
  shelf = g.ownShelf;
  return true;
}

// Stricter than CommandTarget: it also refuses a CORREC block that found no records and a
// new-record block whose record was not made. The body of such a block is still read up to END,
// but its field commands do nothing.
bool FieldTarget(GblCtx& g, TKavroSpace*& space, int& shelf) {
  if (g.correcBlock && g.targetCount <= 0) return false;
  if (!g.correcBlock && g.newBlock && !g.newRec) return false;
  return CommandTarget(g, space, shelf);
}

// The counters run parallel to g.spaces, and a space is handed to the caller at the end only if
// its counter is above 0. Changes outside a block are not counted; KavroGlobal finds them by
// comparing snapshots.
void CountChange(GblCtx& g) {
  if (g.correcBlock) {
    if (g.curTarget >= 0 && g.curTarget < static_cast<int>(g.changeCounters.size())) ++g.changeCounters[g.curTarget];
  } else if (g.newBlock && !g.changeCounters.empty()) {
    ++g.changeCounters.back();
  }
}

namespace {

bool LineExists(const GblCtx& g, int i) { return i >= 0 && i < static_cast<int>(g.lines.size()); }

// Makes v[depth] a valid index; new levels start at 0.
void Grow(std::vector<int>& v, int depth) {
  if (depth >= static_cast<int>(v.size())) v.resize(static_cast<size_t>(depth) + 1, 0);
}

// A command with one argument line, skipped in a false IF branch and at the
// end of the program; the next command follows the argument.
template <class Work>
int RunLineCommand(GblCtx& g, int line, const char* function, Work work) {
  const int next = line + 2;
  if (g.skip || !LineExists(g, line + 1)) return next;
  Guarded(g, function, work);
  return next;
}

// The output lines of a command's format, which errors cut like a condition.
bool FormatLines(GblCtx& g, TKavroSpace* space, int shelf, const std::string& fmt, std::vector<std::string>& lines) {
  std::string output;
  if (!RunFormat(g, space, shelf, fmt, kConditionCut, true, output)) return false;
  SplitLines(output.c_str(), lines);
  return true;
}

// ---- Conditions and loops ----

int ExecuteIF(GblCtx& g, int line) {
  return Guarded(g, "ExecuteIF", line + 2, [&]() {
    // The depth grows even inside a skipped branch, so that the FI of a nested IF is paired with
    // it and not with the outer one.
    ++g.ifDepth;
    Grow(g.ifMarks, g.ifDepth);
    g.ifMarks[g.ifDepth] = 0;
    if (g.skip) return line + 2;
    if (!LineExists(g, line + 1)) return line + 2;
    TKavroSpace* space = nullptr;
    int shelf = 0;
    if (!CommandTarget(g, space, shelf)) return line + 2;  // no record: the condition holds
    if (!FormatLines(g, space, shelf, g.lines[line + 1], g.outLines)) return line + 2;
    // The condition holds only when the first output line is exactly "1"; no output at all is
    // false.
    if (g.outLines.empty() || g.outLines[0] != "1") {
      g.skip = 1;
      // Marks this level as the one that began the skipping, which tells ExecuteFI where to end
      // it.
      g.ifMarks[g.ifDepth] = 1;
    }
    return line + 2;
  });
}

int ExecuteFI(GblCtx& g, int line) {
  Grow(g.ifMarks, g.ifDepth);
  // Only the IF that began the skipping ends it. If the outer IF is false, its mark at level 1 is
  // 1 and a nested IF leaves 0 at level 2, so the inner FI changes nothing and the outer one
  // clears skip.
  if (g.ifMarks[g.ifDepth] == 1) {
    g.ifMarks[g.ifDepth] = 0;
    g.skip = 0;
  }
  // An FI without an IF must not take the depth below 0, which is used as an index.
  if (g.ifDepth > 0) --g.ifDepth;
  return line + 1;
}

int ExecuteREPEAT(GblCtx& g, int line) {
  // Opens a loop level with its own pass counter and return line, so loops can be nested. It does
  // so in a skipped branch as well, where UNTIL closes the level again.
  ++g.repDepth;
  Grow(g.repMarks, g.repDepth);
  Grow(g.repReturn, g.repDepth);
  Grow(g.loopCounters, g.repDepth);
  g.repMarks[g.repDepth] = 1;
  g.loopCounters[g.repDepth] = 0;
  g.repReturn[g.repDepth] = line + 1;
  return line + 1;
}

int ExecuteUNTIL(GblCtx& g, int line) {
  Grow(g.repMarks, g.repDepth);
  // No open REPEAT at this level: the error entry stops the run.
  if (g.repMarks[g.repDepth] != 1) {
    ErrorEntry(g, "FORMAT_ERROR", "REPEAT_UNTIL");
    return line + 2;
  }
  // Cannot be mistaken for a line to go on with, since line numbers are not negative.
  constexpr int kEndLoop = -1;
  const int next = Guarded(g, "ExecuteUNTIL", kEndLoop, [&]() {
    ++g.loopCounters[g.repDepth];
    // In a skipped branch the loop ends after one pass over its lines, without evaluating the
    // condition.
    if (g.skip) return kEndLoop;
    const std::string fmt = LineExists(g, line + 1) ? g.lines[line + 1] : std::string();
    TKavroSpace* space = nullptr;
    int shelf = 0;
    if (g.correcBlock && g.targetCount <= 0) return kEndLoop;
    if (!CommandTarget(g, space, shelf)) return kEndLoop;
    std::string output;
    if (!RunFormat(g, space, shelf, fmt, kConditionCut, true, output)) return line + 2;
    // Ends a loop whose condition stays "1" once the pass limit is reached. This is no error: the
    // run goes on behind UNTIL.
    if (g.loopCounters[g.repDepth] >= kMaxRepeatPasses) return kEndLoop;
    // The loop repeats while the condition holds. Here the whole output must be "1", whereas IF
    // looks at the first line.
    if (output == "1") return g.repReturn[g.repDepth];
    return kEndLoop;
  });
  if (next != kEndLoop) return next;
  // The loop is over: its mark is cleared so that a stray UNTIL at this level is reported.
  g.repMarks[g.repDepth] = 0;
  if (g.repDepth > 0) --g.repDepth;
  return line + 2;
}

// ---- Opening databases ----

// A name from format output may become part of a path: only plain names.
bool CheckDbName(GblCtx& g, const std::string& name) {
  // "*" is let through because DbNameFromFormat replaces it with the run's own database before it
  // is used as a name.
  if (name == "*" || backup::IsSafeDbName(name)) return true;
  ErrorEntry(g, "DBN_ERROR", std::to_string(kNotApplicable) + "=" + name);
  return false;
}

void LogDbInitError(const char* command, const std::string& name, int rc) {
  LogUtil::XpftErrorLog(app::AppPrefixText(), std::string(command) + " " + name + " db init error " + std::to_string(rc));
}

// A database that could not be opened: an error entry and a log line.
void DbOpenError(GblCtx& g, const char* command, const std::string& name, int rc) {
  ErrorEntry(g, "DBN_ERROR", std::to_string(rc) + "=" + name);
  LogDbInitError(command, name, rc);
}

// The database a block names by format ("*": the run's own); false, with
// any error written, when it names none.
bool DbNameFromFormat(GblCtx& g, const std::string& dbFormat, std::string& name) {
  std::string output;
  if (!RunFormat(g, g.own, g.ownShelf, dbFormat, kBlockFormatCut, false, output)) return false;
  name = output;
  // Lower case makes the name comparable with ownDbName and with the keys of spaceIndex.
  StringUtils::ToLower(name);
  // An empty name is no error; the block just gets no database.
  if (name.empty()) return false;
  if (!CheckDbName(g, name)) return false;
  // A companion prints its name as "text" (formats give it so): that name
  // is the companion itself, never a catalogue called "text".
  if (name == "*" || (g.ownIsCompanion && name == backup::kCompanionName)) name = g.mainDb;
  return true;
}

// Opens a space on database `name` (master file, inverted file, index
// context) the way every opener by name does; the inverted file first when
// asked. 0 and the space, or the failing code (nothing left open).
int OpenSpace(GblCtx& g, const std::string& name, bool invFirst, TKavroSpace*& out) {
  app::KavroAppContext* ctx = g.own->app;
  kavro_32::OpenDbOptions options;
  options.shelves = ctx->xpftEnabled ? 1 : 3;
  options.invertedFirst = invFirst;
  options.deflex = g.own->deflex;
  int rc = 0;
  out = kavro_32::OpenDbByName(ctx, name, {ctx->execDir ? ctx->execDir : "", ctx->dataPath ? ctx->dataPath : ""},
                               options, rc);
  return out ? 0 : rc;
}

void AddSpace(GblCtx& g, TKavroSpace* s, const std::string& name) {
  // The index, the space, its name and its counter must be added together, since one position
  // serves them all. A second new record in the same database repeats the name "db.0", and emplace
  // keeps the first index; CORREC looks up numbers above 0, so it does not meet these names.
  g.spaceIndex.emplace(name, static_cast<int>(g.spaces.size()));
  g.spaces.push_back(s);
  g.spaceNames.push_back(name);
  g.changeCounters.push_back(0);
}

// Counts the entries of /proc/self/fd, which include the descriptor opened for this listing. If
// the directory cannot be opened the count is 0.
int CountOpenFds() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    n -= 2;  // "." and ".."
  }
  return n;
}

int FdLimit() {
  rlimit rl{};
  // A missing or unlimited limit becomes 2^30, which leaves room in an int for the sum in Room().
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 1 << 30;
  return rl.rlim_cur > (1u << 30) ? (1 << 30) : static_cast<int>(rl.rlim_cur);
}

// Estimates whether one more space fits under the process's descriptor limit. The real count is
// taken at the start and again after 64 opens; in between, the cost measured on the first target
// is added for each space.
struct FdBudget {
  int limit = FdLimit();
  int perSpace = 0;   // measured on the first target space
  int opened = 0;     // spaces opened since the last count
  int inUse = CountOpenFds();
  bool Room() {
    if (opened >= 64) {
      inUse = CountOpenFds();
      opened = 0;
    }
    // Until a space has been measured, 8 descriptors are assumed. With a limit of 1024 and 12 per
    // space, 980 in use still pass (980 + 12 + 32 = 1024), while 981 do not.
    const int need = perSpace > 0 ? perSpace : 8;
    return inUse + need + kFdReserve <= limit;
  }
  void Opened() {
    if (perSpace == 0) {
      const int now = CountOpenFds();
      // At least 1, because 0 means that nothing has been measured yet.
      perSpace = now > inUse ? now - inUse : 1;
      inUse = now;
      return;
    }
    inUse += perSpace;
    ++opened;
  }
};

// ---- New-record blocks ----

int NEWMFN(GblCtx& g, const std::string& dbFormat) {
  // Opens a space with a new empty record and returns 0, or runs the block on its remote server
  // and also returns 0; ExecuteNEWREC tells the two apart by remoteEnd.
  return Guarded(g, "NEWMFN", -1, [&]() {
    std::string name;
    if (!DbNameFromFormat(g, dbFormat, name)) return 1;
    g.remoteEnd = RemoteGlobalBlock(g, "NEWMFN", name);
    if (g.remoteEnd > 0) return 0;
    // Stop before the descriptors run out rather than fail an open.
    if (g.openedDbs >= kMaxOpenedDatabases || !FdBudget().Room()) {
      ErrorEntry(g, "MEMORY_ERROR", "NEWMFN");
      return 1;
    }
    TKavroSpace* s = nullptr;
    int rc = OpenSpace(g, name, false, s);
    if (rc != 0) {
      DbOpenError(g, "NEWMFN", name, rc);
      return 1;
    }
    ++g.openedDbs;
    // Registered before the record is made, so that the end of the run closes the space even if
    // Kavronewrec fails.
    AddSpace(g, s, name + ".0");
    rc = kavro_32::Kavronewrec(s, 0);
    if (rc != 0) {
      ErrorEntry(g, "NEWREC_ERROR", std::to_string(rc));
      return 1;
    }
    return 0;
  });
}

// Evaluates just the condition, on the run's own record; 0 means that its output was exactly "1".
int NEWREC(GblCtx& g, const std::string& condition) {
  return Guarded(g, "NEWREC", -1, [&]() {
    std::string output;
    if (!RunFormat(g, g.own, g.ownShelf, condition, kBlockFormatCut, false, output)) return 1;
    return output == "1" ? 0 : 1;
  });
}

int ExecuteNEWREC(GblCtx& g, int line, const std::string& word) {
  // RemoteGlobalBlock cuts the block out of the program from this line. remoteEnd is reset so that
  // the end of an earlier block is not taken for this one.
  g.blockStart = line;
  g.remoteEnd = 0;
  if (g.skip || !LineExists(g, line + 1)) return line + 2;
  Guarded(g, "ExecuteNEWREC", [&]() {
    std::string dbFormat;
    // NEWREC is carried out as NEWMFN with a literal format that prints "*", the run's own
    // database. A false condition leaves the format empty and no record is made.
    if (word == "NEWREC")
      dbFormat = NEWREC(g, g.lines[line + 1]) == 0 ? "'*'" : "";
    else
      dbFormat = g.lines[line + 1];
    // The block is open even if its record cannot be made; newRec then stays 0 and FieldTarget
    // turns the body's field commands away.
    g.newBlock = 1;
    g.newRec = 0;
    if (!g.stop && !dbFormat.empty() && NEWMFN(g, dbFormat) == 0) g.newRec = 1;
  });
  if (g.remoteEnd > line) {
    // The block ran on the database's server: go on after its END.
    g.newBlock = 0;
    g.newRec = 0;
    return g.remoteEnd;
  }
  return line + 2;
}

int ExecuteEND(GblCtx& g, int line) {
  // A skipped block was not opened, so its END must not close a block around it.
  if (g.skip) return line + 1;
  int next = line + 1;
  if (g.correcBlock) {
    // Lets TakeTarget fetch the next record at the first line of the next pass.
    g.targetTaken = 0;
    if (!g.QueueEmpty()) {
      // Targets remain: back to the start of the body. The block state is cleared only after the
      // last one.
      next = g.loopLine;
    } else {
      g.correcBlock = 0;
      g.targetCount = 0;
      g.loopLine = 0;
      g.targetTag = 0;
      g.targetOcc = 0;
    }
  }
  if (g.newBlock) {
    g.newBlock = 0;
    g.newRec = 0;
    g.targetTag = 0;
    g.targetOcc = 0;
  }
  return next;
}

// ---- CORREC ----

struct CorrecWalk {
  // Collects the targets of one CORREC: terms give postings, postings are queued with their tag
  // and occurrence, and a space is opened for each record met for the first time.
  GblCtx& g;
  std::string db;
  FdBudget fds;

  // Queues one posting; false when the run must stop.
  bool Queue(int mfn, int tag, int occ) {
    // A posting without a record number is passed over; the walk goes on.
    if (mfn <= 0) return true;
    // The key is database and record number, as in "book.15". A record met again reuses its space
    // and is queued once more, so the body runs once per posting and a later pass sees the
    // corrections of the earlier ones.
    const std::string name = db + "." + std::to_string(mfn);
    auto it = g.spaceIndex.find(name);
    if (it != g.spaceIndex.end()) {
      Push(it->second, tag, occ);
      return true;
    }
    // The index the next space will get; it is valid only because AddSpace follows before Push
    // uses it.
    const int i = static_cast<int>(g.spaces.size());
    // The run's own record is not opened a second time: corrections must land in the caller's
    // shelf. The end of the run recognises this space and leaves it open.
    if (mfn == kavro_32::Kavromfn(g.own, g.ownShelf) && db == g.ownDbName) {
      AddSpace(g, g.own, name);
      Push(i, tag, occ);
      return true;
    }
    if (!fds.Room()) {
      ErrorEntry(g, "MEMORY_ERROR", "CORREC");
      return false;
    }
    TKavroSpace* s = nullptr;
    const int rc = OpenSpace(g, db, false, s);
    if (rc != 0) {
      DbOpenError(g, "CORREC", db, rc);
      return false;
    }
    fds.Opened();
    // The space is registered before the record is read, so it is closed at the end of the run if
    // the read fails.
    AddSpace(g, s, name);
    Push(i, tag, occ);
    const int r = kavro_32::KavroRecord(s, 0, mfn);
    if (r != 0) {
      ErrorEntry(g, "RECREAD_ERROR", std::to_string(r) + "=" + std::to_string(mfn));
      return false;
    }
    return true;
  }

  void Push(int i, int tag, int occ) {
    // The three queues are filled together, because TakeTarget reads them at one common position.
    g.targetQ.push_back(i);
    g.tagQ.push_back(tag);
    g.occQ.push_back(occ);
  }

  // A stop asked for by the user is written as an error entry, which also raises g.stop; the loops
  // of CORREC rely on that.
  bool Stopped() {
    if (g.stop) return true;
    if (app::CheckStopProcess(g.own->app)) {
      ErrorEntry(g, "STOP_ERROR", std::to_string(kStoppedByUser));
      return true;
    }
    return false;
  }

  // Queues `limit` (0: all) postings of the current term.
  bool Postings(TKavroSpace* dict, int limit) {
    int n = kavro_32::Kavronposts(dict);
    // With 10 postings a limit of 3 queues the first 3; a limit of 20 changes nothing.
    if (limit > 0 && limit < n) n = limit;
    for (int k = 0; k < n; ++k) {
      if (Stopped()) return false;
      // No further posting ends this term normally; false is kept for a run that must stop.
      if (kavro_32::Kavronxtpost(dict) != 0) break;
      const int mfn = kavro_32::Kavroposting(dict, 1);
      const int tag = kavro_32::Kavroposting(dict, 2);
      const int occ = kavro_32::Kavroposting(dict, 3);
      if (!Queue(mfn, tag, occ)) return false;
    }
    return true;
  }
};

// Compares the bytes of the key only, so longer terms match too; whether the walk moves on to them
// is decided by the prefix flag.
bool BeginsWith(const char* term, const std::string& key) { return std::strncmp(term, key.c_str(), key.size()) == 0; }

// Fills the target queues and returns how many postings were queued. The order matters: database
// name, remote check, the texts for field 1001, the keys, then the dictionary walk. keyFormat is a
// copy because its "$" is cut off.
int CORREC(GblCtx& g, const std::string& dbFormat, const std::string& f1001Format, std::string keyFormat,
           const std::string& limitLine) {
  // Declared outside the guarded part so that it is closed below on an early return or an
  // exception as well.
  TKavroSpace* dict = nullptr;
  const int found = Guarded(g, "CORREC", -1, [&]() {
    const int limit = TextUtil::Int32ParseExact(limitLine.c_str(), 0);
    std::string name;
    if (!DbNameFromFormat(g, dbFormat, name)) return 0;
    g.remoteEnd = RemoteGlobalBlock(g, "CORREC", name);
    if (g.remoteEnd > 0) return 0;

    std::string output;
    g.f1001.clear();
    if (!f1001Format.empty() && RunFormat(g, g.own, g.ownShelf, f1001Format, kBlockFormatCut, false, output))
      SplitLines(output.c_str(), g.f1001);

    bool prefix = false;
    // A final "$" asks for all terms beginning with the key. It belongs to the command and is
    // removed before the format runs.
    if (!keyFormat.empty() && keyFormat.back() == '$') {
      keyFormat.pop_back();
      prefix = true;
    }
    if (!RunFormat(g, g.own, g.ownShelf, keyFormat, kBlockFormatCut, false, output)) return 0;
    SplitLines(output.c_str(), g.keys);
    if (g.keys.empty()) return 0;

    CorrecWalk walk{g, name, {}};
    if (g.openedDbs >= kMaxOpenedDatabases || !walk.fds.Room()) {
      ErrorEntry(g, "MEMORY_ERROR", "CORREC");
      return 0;
    }
    int rc = OpenSpace(g, walk.db, true, dict);
    if (rc != 0) {
      DbOpenError(g, "CORREC", walk.db, rc);
      return 0;
    }
    ++g.openedDbs;
    // Counted again after the dictionary is open, so that its descriptors are not charged to the
    // first target when the cost per space is measured.
    walk.fds.inUse = CountOpenFds();

    for (const auto& rawKey : g.keys) {
      if (walk.Stopped()) break;
      // Keys are cut and upper-cased like index terms, so a long key finds
      // the term the indexer stored.
      std::string key = rawKey;
      backup::Utf8UpperCase(key);
      backup::CutTerm(key);
      char buf[kTermBuffer] = {};
      // The copy takes at most 255 bytes, and the zeroed buffer supplies the end of the string.
      std::memcpy(buf, key.data(), key.size() < kTermBuffer - 1 ? key.size() : kTermBuffer - 1);
      const int found = kavro_32::KavrofindForWalk(dict, buf);
      // The key exists as a term. Without "$" its own postings are enough; with it the walk goes
      // on until a term no longer begins with the key. The limit applies to each term separately.
      if (found == kOk) {
        while (BeginsWith(buf, key)) {
          if (!walk.Postings(dict, limit)) break;
          if (!prefix || g.stop) break;
          if (kavro_32::Kavronxtterm(dict, buf) != 0) break;
        }
      } else if (found == kTermNotFound && prefix) {
        while (BeginsWith(buf, key)) {
          if (!walk.Postings(dict, 0)) break;
          if (g.stop) break;
          if (kavro_32::Kavronxtterm(dict, buf) != 0) break;
        }
      }
      if (g.stop) break;
    }
    return static_cast<int>(g.targetQ.size());
  });
  // The dictionary serves the walk only (null when it never opened).
  kavro_32::Kavroclose(dict);
  return found;
}

int ExecuteCORREC(GblCtx& g, int line) {
  g.blockStart = line;
  g.remoteEnd = 0;
  if (g.skip || !LineExists(g, line + 3)) {
    // In a skipped branch the body is still read line by line up to END, with its commands doing
    // nothing.
    g.loopLine = line + 4;
    return line + 4;
  }
  // Set even if no target is found: the body then runs through once with targetCount 0, which its
  // commands take as nothing to do.
  g.correcBlock = 1;
  g.ClearQueues();
  g.targetTaken = 0;
  // The fifth line is read as the limit and is also the first line of the body. A number there
  // matches no command word, so Dispatch steps over it.
  const std::string limitLine = LineExists(g, line + 4) ? g.lines[line + 4] : std::string();
  g.targetCount = CORREC(g, g.lines[line + 1], g.lines[line + 2], g.lines[line + 3], limitLine);
  // The block ran on the database's server, so the local run continues behind its END.
  if (g.remoteEnd > line) {
    g.correcBlock = 0;
    return g.remoteEnd;
  }
  g.loopLine = line + 4;
  return line + 4;
}

// ---- Record-level commands ----

int ExecuteDELR(GblCtx& g, int line) {
  // DELR occupies five lines like the field commands, although its arguments are not read.
  if (g.skip || line + 5 > static_cast<int>(g.lines.size())) return line + 5;
  Guarded(g, "ExecuteDELR", [&]() {
    if (g.correcBlock) {
      TKavroSpace* s = nullptr;
      int sh = 0;
      if (g.targetCount > 0 && CommandTarget(g, s, sh)) {
        kavro_32::Kavrorecdel(s, sh);
        CountChange(g);
      }
    } else {
      // Needs no counter: KavroGlobal compares the status flags of the run's record as well as its
      // fields.
      kavro_32::Kavrorecdel(g.own, g.ownShelf);
    }
  });
  return line + 5;
}

// Adds every field of the run's record in front of the target's fields.
bool CopyFields(GblCtx& g, TKavroSpace* to, int toShelf) {
  const int count = kavro_32::Kavronfields(g.own, g.ownShelf);
  bool copied = false;
  for (int i = 1; i <= count; ++i) {
    int tag = 0;
    int length = 0;
    const char* value = kavro_32::Kavrofield(g.own, g.ownShelf, i, tag, length);
    if (value == nullptr || length <= 0) continue;
    const std::string copy(value, static_cast<size_t>(length));  // the source shelf may move
    // Position i keeps the copied fields in their order: A and B copied to a record holding X give
    // A, B, X.
    if (kavro_32::Kavrofldadd(to, toShelf, tag, i, copy.data(), length) == 0) copied = true;
  }
  return copied;
}

int ExecuteALL(GblCtx& g, int line) {
  if (g.skip) return line + 1;
  Guarded(g, "ExecuteALL", [&]() {
    if (g.newBlock && !g.correcBlock) {
      if (g.newRec && !g.spaces.empty() && CopyFields(g, g.spaces.back(), 0)) ++g.changeCounters.back();
    } else if (g.correcBlock) {
      TKavroSpace* s = nullptr;
      int sh = 0;
      // The run's own record may be the target itself, and copying it into itself would double its
      // fields.
      if (g.targetCount > 0 && CommandTarget(g, s, sh) && s != g.own && CopyFields(g, s, 0)) CountChange(g);
    }
  });
  return line + 1;
}

int ExecuteEMPTY(GblCtx& g, int line) {
  if (g.skip) return line + 1;
  Guarded(g, "ExecuteEMPTY", [&]() {
    if (g.correcBlock && !g.newBlock) {
      TKavroSpace* s = nullptr;
      int sh = 0;
      // Emptying is not counted as a change; a later field command in the block is what gets the
      // space handed back.
      if (g.targetCount > 0 && CommandTarget(g, s, sh)) kavro_32::Kavrofldempty(s, sh);
    } else {
      ErrorEntry(g, "GBL_ERROR", "EMPTY");
    }
  });
  return line + 1;
}

// Closes the scratch space on each way out of ExecuteUNDOR.
struct SpaceGuard {
  TKavroSpace* s = nullptr;
  ~SpaceGuard() { kavro_32::Kavroclose(s); }
};

// Reads an earlier version of the run's record into scratch. The first output line gives the
// number of steps back, or begins with "*" for the oldest version. A result of 0 does not promise
// that a version was read, so the caller checks for fields.
int UNDOR(GblCtx& g, TKavroSpace* scratch, const std::string& fmt) {
  std::string output;
  if (!RunFormat(g, g.own, g.ownShelf, fmt, kBlockFormatCut, false, output)) return -1;
  std::vector<std::string> lines;
  SplitLines(output.c_str(), lines);
  if (lines.empty()) return -1;
  const int mfn = kavro_32::Kavromfn(g.own, g.ownShelf);
  int k = 0;
  if (!lines[0].empty() && lines[0][0] == '*') {
    k = -1;
  } else {
    k = TextUtil::Int32ParseExact(lines[0].c_str(), 0);
    if (k == 0) return -1;
  }
  if (k > 0) {
    kavro_32::KavroRecordBack(scratch, 0, mfn, k);
  } else {
    // Goes back one step at a time until the engine reports a negative code; "*" and negative
    // numbers both come here.
    for (int step = 1; step < 0x7fffffff; ++step)
      if (kavro_32::KavroRecordBack(scratch, 0, mfn, step) < 0) break;
  }
  return 0;
}

int ExecuteUNDOR(GblCtx& g, int line) {
  return RunLineCommand(g, line, "ExecuteUNDOR", [&]() {
    // Empty when the run's database could not be located.
    if (g.mstPath.empty()) return;
    SpaceGuard scratch{kavro_32::Kavroinit(g.own->app)};
    const std::string dbFile = utils::PathUtil::GetFileName(g.mstPath);
    int rc = scratch.s ? KavroInitMstGlobal(scratch.s, g.mstPath.c_str()) : kNotOpen;
    if (rc != 0) {
      LogDbInitError("UNDOR", dbFile, rc);
      return;
    }
    rc = kavro_32::Kavronewrec(scratch.s, 0);
    if (rc != 0) {
      LogDbInitError("UNDOR", dbFile, rc);
      return;
    }
    // The current record is emptied only once an earlier version with fields is in scratch, so a
    // failed read leaves it as it was.
    if (UNDOR(g, scratch.s, g.lines[line + 1]) == 0 && kavro_32::Kavronfields(scratch.s, 0) > 0) {
      kavro_32::Kavrofldempty(g.own, g.ownShelf);
      const int count = kavro_32::Kavronfields(scratch.s, 0);
      for (int i = 1; i <= count; ++i) {
        int tag = 0;
        int length = 0;
        const char* value = kavro_32::Kavrofield(scratch.s, 0, i, tag, length);
        if (value && length > 0) kavro_32::Kavrofldadd(g.own, g.ownShelf, tag, i, value, length);
      }
    }
  });
}

int ExecutePUTLOG(GblCtx& g, int line) {
  return RunLineCommand(g, line, "ExecutePUTLOG", [&]() {
    TKavroSpace* s = nullptr;
    int sh = 0;
    std::vector<std::string> lines;
    // The format runs on the block's target, and its lines become separate protocol entries.
    if (!FieldTarget(g, s, sh) || !FormatLines(g, s, sh, g.lines[line + 1], lines)) return;
    for (const auto& l : lines) ProtocolEntry(g, "GBL_PROTOCOL", l);
  });
}

// ---- Scratch field ----

// The field target, when DEFFLD has set up the scratch field.
bool ScratchTarget(GblCtx& g, TKavroSpace*& space, int& shelf) {
  return g.scratch != nullptr && g.scratchTag >= 1 && FieldTarget(g, space, shelf);
}

int ExecuteDEFFLD(GblCtx& g, int line) {
  return RunLineCommand(g, line, "ExecuteDEFFLD", [&]() {
    bool ok = false;
    const int tag = TextUtil::Int32ParseExact(g.lines[line + 1].c_str(), ok);
    if (!ok || tag < 1 || g.mstPath.empty()) {
      // A tag of 0 switches PUTFLD and GETFLD off through ScratchTarget.
      g.scratchTag = 0;
      return;
    }
    g.scratchTag = tag;
    // A new DEFFLD discards the values collected so far, together with their space.
    kavro_32::Kavroclose(g.scratch);
    g.scratch = kavro_32::Kavroinit(g.own->app);
    int rc = g.scratch ? KavroInitMstGlobal(g.scratch, g.mstPath.c_str()) : kNotOpen;
    if (rc == 0) rc = kavro_32::Kavronewrec(g.scratch, 0);
    if (rc != 0) {
      g.scratchTag = 0;
      LogDbInitError("DEFFLD", utils::PathUtil::GetFileName(g.mstPath), rc);
    }
  });
}

int ExecutePUTFLD(GblCtx& g, int line) {
  return RunLineCommand(g, line, "ExecutePUTFLD", [&]() {
    TKavroSpace* s = nullptr;
    int sh = 0;
    std::vector<std::string> lines;
    if (!ScratchTarget(g, s, sh) || !FormatLines(g, s, sh, g.lines[line + 1], lines)) return;
    // The lines gather as occurrences of one field in a space that outlives blocks, so values can
    // be carried from one record to another.
    for (const auto& l : lines)
      if (!l.empty()) kavro_32::Kavrofldadd(g.scratch, 0, g.scratchTag, 0, l.data(), static_cast<int>(l.size()));
  });
}

int ExecuteGETFLD(GblCtx& g, int line) {
  return RunLineCommand(g, line, "ExecuteGETFLD", [&]() {
    TKavroSpace* s = nullptr;
    int sh = 0;
    if (!ScratchTarget(g, s, sh)) return;
    const int k = kavro_32::Kavronocc(g.scratch, 0, g.scratchTag);
    if (k < 1) return;
    bool ok = false;
    const int tag = TextUtil::Int32ParseExact(g.lines[line + 1].c_str(), ok);
    if (!ok) {
      // Text that is no number stops the run, while a number below 1 is passed over silently
      // below.
      ErrorEntry(g, "MET_ERROR", g.lines[line + 1]);
      return;
    }
    if (tag < 1) return;
    for (int i = 1; i <= k; ++i) {
      int t = 0;
      int length = 0;
      // PUTFLD is the only writer of the scratch record and uses one tag, so occurrence i is also
      // field i. The values stay there and can be fetched again.
      const char* value = kavro_32::Kavrofield(g.scratch, 0, i, t, length);
      if (value && length > 0) kavro_32::Kavrofldadd(s, sh, tag, 0, value, length);
    }
  });
}

// ---- The interpreter ----

bool IsFieldCommand(const std::string& w) {
  // DELR is absent because it has no field selector to split.
  return w == "ADD" || w == "DEL" || w == "REP" || w == "CHAC" || w == "CHA";
}

// Takes the next CORREC target at the first body line of a pass.
void TakeTarget(GblCtx& g) {
  // One target per pass: targetTaken holds until END clears it.
  if (!g.correcBlock || g.targetTaken || g.QueueEmpty() || g.skip) return;
  g.curTarget = g.targetQ[g.qHead];
  g.targetTaken = 1;
  // These replace "v***" and "&&&" in the field commands of this pass.
  g.targetTag = g.qHead < g.tagQ.size() ? g.tagQ[g.qHead] : 0;
  g.targetOcc = g.qHead < g.occQ.size() ? g.occQ[g.qHead] : 0;
  ++g.qHead;
  if (g.curTarget >= 0 && g.curTarget < static_cast<int>(g.spaces.size())) {
    TKavroSpace* s = g.spaces[g.curTarget];
    const int sh = s == g.own ? g.ownShelf : 0;
    for (const auto& text : g.f1001)
      if (!text.empty()) kavro_32::Kavrofldadd(s, sh, 1001, 0, text.c_str());
  }
}

// Splits and substitutes the field selector and the command's lines.
void ReadFieldSpec(GblCtx& g, int line) {
  // With target tag 910, "v***^a" splits into "v***" and "a", and the tag text then becomes "910".
  const std::string& spec = g.lines[line + 1];
  const size_t caret = spec.find('^');
  g.tagText = spec.substr(0, caret);
  g.sfText = caret == std::string::npos ? std::string() : spec.substr(caret + 1);
  ReplVal(g.tagText, "v***", std::to_string(g.targetTag));
  bool ok = false;
  TextUtil::Int32ParseExact(g.tagText.c_str(), ok);
  if (!ok) {
    // Stops the run before the command is dispatched, since the main loop tests stop right after
    // this call.
    ErrorEntry(g, "MET_ERROR", g.tagText);
    return;
  }
  // A command cut short by the end of the program keeps the previous texts here; RunFieldCommand
  // applies the same bound and does not run it.
  if (line + 4 < static_cast<int>(g.lines.size())) {
    g.occText = g.lines[line + 2];
    g.fmt1 = g.lines[line + 3];
    g.fmt2 = g.lines[line + 4];
    for (std::string* t : {&g.occText, &g.fmt1, &g.fmt2}) {
      if (g.targetTag != 0) ReplVal(*t, "v***", std::to_string(g.targetTag));
      if (g.targetOcc != 0) ReplVal(*t, "&&&", std::to_string(g.targetOcc));
    }
  }
}

// Returns the line to go on with. Commands consume their own argument lines, so these are not
// taken for command words.
int Dispatch(GblCtx& g, const std::string& w, int line) {
  if (w.compare(0, 2, "//") == 0) return line + 1;
  if (w == "ADD") return ExecuteADD(g, g.own, g.ownShelf, line);
  if (w == "DELR") return ExecuteDELR(g, line);
  if (w == "DEL") return ExecuteDEL(g, g.own, g.ownShelf, line);
  if (w == "REP") return ExecuteREP(g, g.own, g.ownShelf, line);
  if (w == "CHA" || w == "CHAC") return ExecuteCHA(g, g.own, g.ownShelf, line, w);
  if (w == "NEWREC" || w == "NEWMFN") return ExecuteNEWREC(g, line, w);
  if (w == "UNDOR") return ExecuteUNDOR(g, line);
  if (w == "CORREC") return ExecuteCORREC(g, line);
  if (w == "END") return ExecuteEND(g, line);
  if (w == "IF") return ExecuteIF(g, line);
  if (w == "FI") return ExecuteFI(g, line);
  if (w == "ALL") return ExecuteALL(g, line);
  if (w == "EMPTY") return ExecuteEMPTY(g, line);
  if (w == "REPEAT") return ExecuteREPEAT(g, line);
  if (w == "UNTIL") return ExecuteUNTIL(g, line);
  if (w == "DEFFLD") return ExecuteDEFFLD(g, line);
  if (w == "PUTFLD") return ExecutePUTFLD(g, line);
  if (w == "PUTLOG") return ExecutePUTLOG(g, line);
  if (w == "GETFLD") return ExecuteGETFLD(g, line);
  // Unknown words and empty lines are passed over one line at a time without an error.
  return line + 1;
}

// Switches the context into correction mode and back, whatever happens.
// Corrections change the space's shelf record behind its XPFT context's
// back: formats run without a field cache meanwhile, and the one the
// context holds is dropped.
struct Frame {
  // The old settings are saved in the initialiser list, before the constructor's body changes
  // them.
  app::KavroAppContext* ctx;
  bool update, ignoreIfs;
  int32_t cacheMode;
  explicit Frame(TKavroSpace* space)
      : ctx(space->app), update(ctx->xpftUpdate), ignoreIfs(ctx->ignoreIfs), cacheMode(ctx->xpftCacheMode) {
    fmt_64::kavro_enable_xpft_update(ctx, true);
    app::kavro_app_ignore_ifs(ctx, true);
    if (ctx->xpftEnabled) {
      ctx->xpftCacheMode = app::RecordCacheOpt::kNone;
      xpft::Kavro_ClearXPFTFieldCache(space);
    }
  }
  // Runs on an exception as well, so the context is not left in correction mode.
  ~Frame() {
    fmt_64::kavro_enable_xpft_update(ctx, update);
    app::kavro_app_ignore_ifs(ctx, ignoreIfs);
    ctx->xpftCacheMode = cacheMode;
  }
};

void Prepare(GblCtx& g, const kavro_01::TStringList* lines) {
  const int count = lines->GetCount();
  g.lines.reserve(static_cast<size_t>(count));
  const char* first = lines->Get(0) ? lines->Get(0) : "";
  const bool allUtf8 = first[0] == '!';
  g.lines.emplace_back(first);
  bool warned = false;
  for (int i = 1; i < count; ++i) {
    const char* l = lines->Get(i) ? lines->Get(i) : "";
    if (allUtf8) {
      g.lines.emplace_back(l);
    } else if (l[0] == '!') {
      // The mark of a single line is cut off here; in a program marked as a whole, a "!" further
      // down stays part of its line.
      g.lines.emplace_back(l + 1);
    } else {
      // A program written in UTF-8 without the mark would write other
      // letters into every record it changes: say so, once.
      if (!warned)
        warned = app::WarnIfUtf8ReadAsCp1251(
            g.own->app, "Global-correction line " + std::to_string(i) + " (\"" + app::TextSnippet(l, 60) + "\")", l,
            "; begin line 0 with \"!\" (as \"!0\") to read the whole program as UTF-8, or a line with \"!\" to "
            "read that line as UTF-8");
      std::string u;
      backup::AnsiToUtf8(l, static_cast<int>(std::strlen(l)), u);
      g.lines.push_back(std::move(u));
    }
  }
}

}  // namespace
}  // namespace detail

void KavroRecUpdateSpecial(TKavroSpace* space, int shelf, const kavro_01::TStringList* lines,
                           kavro_01::TList* outSpaces, std::string& outError, std::string& outProtocol) {
  using namespace detail;
  if (lines == nullptr || lines->GetCount() == 0) return;
  if (space == nullptr || space->app == nullptr) {
    outError = "GBL_ERROR=no database space@@@IND_ERROR=0@@@";
    outProtocol.clear();
    return;
  }
  // Created before the context of the run, so the old settings return only after the spaces have
  // been closed.
  Frame frame(space);
  GblCtx g;
  g.own = space;
  g.ownShelf = shelf;
  // Kept outside the guarded part, because the error position is still needed after an exception.
  int current = 0;
  Guarded(g, "KavroRecUpdateSpecial", [&]() {
    const std::string mst = space->mstPath ? space->mstPath : "";
    std::string catalogue;
    if (backup::GetDbNameEK(space, catalogue)) {
      // A companion's file name is "text", which names another database:
      // it is opened by its full name, and its master file is its own.
      g.mainDb = backup::GetDbFullName(space);
      StringUtils::ToLower(g.mainDb);
      g.ownIsCompanion = true;
      g.mstPath = mst;
    } else {
      g.mainDb = utils::PathUtil::GetFileName(mst);
      kavro_01::TStringList paths;
      // If the database is not found mstPath stays empty, and UNDOR and DEFFLD then do nothing.
      if (backup::OpenDb(space->app->execDir, space->app->dataPath, g.mainDb, &paths) == 0)
        g.mstPath = std::string(paths.Get(0) ? paths.Get(0) : "") + g.mainDb;
    }
    g.ownDbName = g.mainDb;
    StringUtils::ToLower(g.ownDbName);
    Prepare(g, lines);
    const std::string& head = g.lines[0];
    const long long p = TextUtil::Int32ParseExact(head.c_str() + (head[0] == '!' ? 1 : 0), 0);
    const long long firstCommand = p >= 1 ? 2 * p + 1 : 1;
    const int count = static_cast<int>(g.lines.size());
    // A count pointing past the end gives an empty run.
    current = firstCommand > count ? count : static_cast<int>(firstCommand);

    while (current < count && !g.stop) {
      const std::string word = g.lines[current];
      // A word on the last line has no arguments, so neither a target nor a field selector is read
      // for it.
      if (current + 1 < count) {
        TakeTarget(g);
        if (IsFieldCommand(word)) ReadFieldSpec(g, current);
      }
      // ReadFieldSpec may just have raised stop; the command must not run with a bad tag.
      if (g.stop) break;
      if (app::CheckStopProcess(space->app)) {
        ErrorEntry(g, "STOP_ERROR", std::to_string(kStoppedByUser));
        break;
      }
      if (gObserver) gObserver(word);
      current = Dispatch(g, word, current);
    }
  });
  // Gives the place where the run stopped. For an error raised inside a command that returned,
  // this is already the line it handed back; for a bad field selector it is the command's own
  // line.
  if (g.stop) ErrorEntry(g, "IND_ERROR", std::to_string(current));
  outError = g.err;
  outProtocol = g.proto;
  for (size_t i = 0; i < g.spaces.size(); ++i) {
    TKavroSpace* s = g.spaces[i];
    // CORREC may have listed the caller's own space here; it must be neither closed nor handed
    // back as a new one.
    if (s == space) continue;
    // A changed space passes to the caller, who closes it; the others are closed here, as is a
    // changed one when there is no list to take it.
    if (g.changeCounters[i] > 0 && outSpaces != nullptr)
      outSpaces->Add(s);
    else
      kavro_32::Kavroclose(s);
  }
  kavro_32::Kavroclose(g.scratch);
}

namespace {

// The state of a record as KavroGlobal compares it: tags and values in order, and the status
// flags.
struct Snapshot {
  std::vector<std::pair<int, std::string>> fields;
  int flags = 0;
  bool operator==(const Snapshot& o) const { return fields == o.fields && flags == o.flags; }
};

Snapshot Take(TKavroSpace* space, int shelf) {
  Snapshot s;
  s.fields = kavro_32::ShelfFieldList(space, shelf);
  s.flags = kavro_32::Kavrorecstatus(space, shelf, 1);
  return s;
}

}  // namespace

void KavroGlobal(TKavroSpace* space, int shelf, const std::vector<std::string>& lines,
                 std::vector<TKavroSpace*>& spaces, std::string& err, std::string& log, bool& changed) {
  kavro_01::TStringList program;
  for (const auto& l : lines) program.Add(l.c_str(), static_cast<int>(l.size()));
  kavro_01::TList out;
  // Tags, values and flags are compared as they stand: two different
  // records can share a digest ("1" + "23" and "12" + "3").
  const Snapshot before = Take(space, shelf);
  KavroRecUpdateSpecial(space, shelf, &program, &out, err, log);
  // Compares the end state with the start, so a run that changes a field and then restores it
  // reports no change.
  changed = !(Take(space, shelf) == before);
  // Appends to the caller's list without clearing it.
  for (int i = 0; i < out.GetCount(); ++i) spaces.push_back(static_cast<TKavroSpace*>(out.Get(i)));
}

}  // namespace global
