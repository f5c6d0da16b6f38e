// What every procedure builds on: its folders, its protocol lines, the run
// over one opened database, the progress log of long loops and the report
// files of the work folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "procedures.h"
#include "run_settings.h"

namespace kavro_32 {
class JobHold;
}

namespace kavro_server_proc {

// The folders of the procedures, from the main ini at every call, each
// absolute and ending with "/".
struct ProcFolders {
  std::string exec;     // the executable folder
  std::string data;     // [Main] Datapath, default exec + "datai/"
  std::string deposit;  // [MAIN] DepositPath, default data + "deposit/"
  std::string work;     // [MAIN] workdir, default exec + "workdir/"
};
// False (folders untouched) without a main ini.
bool GetProcFolders(const app::KavroAppContext* ctx, ProcFolders& folders);
// The folder of the space's master file, with "/".
std::string DatabaseFolder(const TKavroSpace* space);

// A text for a protocol line: control bytes become "\xNN".
std::string LineText(std::string_view text);

// Protocol lines on the caller's stream: each ended by a line feed and
// flushed at once.
class Protocol {
 public:
  explicit Protocol(std::ostream& out) : out_(out) {}
  void Line(std::string_view text);
  // A line the operator must see: also the host's notice (HostNotice).
  void Notice(std::string_view text);
  // The end line: "Done" for 0, else "Error " and the code. Returns code.
  int End(int code);
  // The stream, for services that write their own lines.
  std::ostream& stream() { return out_; }

 private:
  std::ostream& out_;
};

using SpacePtr = kavro_32::SpacePtr;
struct MaintCloser {
  void operator()(kavroa::KavroaCtx* ctx) const;
};
using MaintPtr = std::unique_ptr<kavroa::KavroaCtx, MaintCloser>;

// KavroOpenDb, and for the dictionary rebuild alone with
// `invertedFileToRemake` (kavro_32::OpenDbOptions): an inverted file whose
// dictionary cannot be read is left closed for the rebuild to replace.
TKavroSpace* OpenDbForProcedure(app::KavroAppContext* ctx, std::string name, std::ostream& out, int& rc,
                                bool invertedFileToRemake);

// One run of a procedure over one database: the name lower-cased, the
// database opened with its "OpenDB" line (with `invertedFileToRemake` as
// OpenDbForProcedure says), and everything closed when the run ends.
class ProcedureRun {
 public:
  ProcedureRun(app::KavroAppContext* ctx, std::string& name, std::ostream& out, bool invertedFileToRemake = false);
  ProcedureRun(const ProcedureRun&) = delete;
  ProcedureRun& operator=(const ProcedureRun&) = delete;

  // False when the database did not open; openCode() is then the result.
  bool opened() const { return space_ != nullptr; }
  int openCode() const { return rc_; }
  app::KavroAppContext* app() const { return ctx_; }
  TKavroSpace* space() const { return space_.get(); }
  const std::string& name() const { return name_; }
  const ProcFolders& folders() const { return folders_; }
  Protocol& protocol() { return protocol_; }
  // The maintenance context, made at first use (its lock wait is the wait
  // of the engine's timed operations); null when memory ran out.
  kavroa::KavroaCtx* maint();
  int wait();
  // Holds the database, the catalogue and its full-text companion together,
  // in `hold` for the rest of the run: the run's steps join the hold, and
  // other processes' writes and unlocks are refused with -300 between them
  // as within them. The hold's answer (kavro_32::JobHold::Take).
  int Hold(kavro_32::JobHold& hold);
  // True when a stop of the process was requested.
  bool StopRequested() const;

 private:
  app::KavroAppContext* ctx_;
  std::string name_;
  Protocol protocol_;
  ProcFolders folders_;
  int rc_ = 0;
  SpacePtr space_;
  MaintPtr maint_;
};

// Progress and closing counts of a long loop, appended to the log of the
// database in the work folder ("<name>_procedures.log"): a progress line
// (count, total, rate; "Import: 10000 of 50000, 4134/s") every `every`
// items or every few seconds, whichever comes first, and the counts when
// the log is closed. A loop that cannot know its total (an import reads
// its file to the end) passes kUnknownTotal, and its line has no total
// ("Import: 10000, 4134/s").
// Documents and their pages take far longer than records: the full-text
// procedures report every 100 of them.
constexpr int64_t kFullTextProgressEvery = 100;
constexpr int64_t kUnknownTotal = -1;

class ProcLog {
 public:
  ProcLog(const ProcFolders& folders, std::string_view db, std::string_view procedure);
  ~ProcLog();
  ProcLog(const ProcLog&) = delete;
  ProcLog& operator=(const ProcLog&) = delete;

  void Progress(int64_t done, int64_t total, int64_t every = 10000);
  // Adds n to the count named `what` ("read", "changed", "skipped deleted",
  // "failed", ...); counts are reported in the order first named.
  void Count(std::string_view what, int64_t n = 1);
  // A line of its own (a stage's message), under the procedure's name.
  void Line(std::string_view text) const;

 private:
  void Write(const std::string& line) const;

  std::string path_;
  std::string procedure_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
  int64_t lastDone_ = 0;
  std::vector<std::pair<std::string, int64_t>> counts_;
};

// Routes the messages of the maintenance stages run with ctx to the log
// for as long as the object lives.
class StageLog {
 public:
  StageLog(kavroa::KavroaCtx* ctx, const ProcLog& log);
  ~StageLog();
  StageLog(const StageLog&) = delete;
  StageLog& operator=(const StageLog&) = delete;

 private:
  kavroa::KavroaCtx* ctx_;
};

// Writes text to where progress lines are echoed (SetProgressEcho), if
// anywhere.
void EchoLine(std::string_view text);
// What an operator must see beyond the code: the notice handler's
// (SetNoticeHandler; the batch tools: a PHP notice), else echoed as a
// progress line.
void HostNotice(std::string_view text);
// The host's warning (a PHP warning of the running call; standard error in
// a batch tool's worker process), every time it is given.
void HostWarning(app::KavroAppContext* ctx, std::string_view text);
// A protocol line that is also the host's warning.
void Warning(app::KavroAppContext* ctx, Protocol& protocol, std::string_view text);

// Checks a table of format lines ("tag method format": an index table, a
// reformatting table) before a run that uses it writes anything, so that a
// line that cannot be prepared stops the run instead of failing or emptying
// every record: each line's format is prepared in the space and, for the
// classic interpreter, which reads a text as it runs it, run over an empty
// record in shelf 0, where only a code that tells a wrong text
// (`fmt_64::IsFormatTextError`) fails the line. `split` gives a line's
// format (an empty one is not run) and is false for a line that is not
// "tag method format"; blank lines are passed over. The first failing line
// is named once, as a warning: "<table> <file>, line <n>, " then "is not
// "tag method format"", "cannot be prepared (format file not found:
// <name>)" or "cannot be prepared (format error <code>)", then ": <line>;
// <then>". 0; -404 for a line that `split` refuses; else the preparation's
// or the format's code. `any`, when given, tells whether a line was not
// blank.
int CheckFormatTable(app::KavroAppContext* ctx, Protocol& protocol, TKavroSpace* space,
                     const kavro_01::TStringList& lines, std::string_view table, std::string_view file,
                     std::string_view then,
                     const std::function<bool(std::string_view line, std::string_view& format)>& split,
                     bool* any = nullptr);

// True when the work folder is a folder the process can write in;
// otherwise the one warning of every procedure about it: "Work folder not
// available: <path> (<reason>)". Procedures never make the folder.
bool WorkFolderReady(app::KavroAppContext* ctx, const std::string& work, Protocol& protocol);
bool WorkFolderReady(ProcedureRun& run);

// Opens a report file of the work folder (made when missing) for writing:
// emptied, or appended to; never through a link. -1 when it cannot be.
int OpenReportFile(const std::string& path, bool append);

}  // namespace kavro_server_proc
