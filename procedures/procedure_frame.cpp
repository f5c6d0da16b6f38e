// The procedure frame: folders, protocol lines, reserved names, opening a
// database for a procedure or a script, the run over one database, the
// progress log and the report files.
#include "procedure_frame.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <ostream>
#include <utility>

#include "FdIO.h"
#include "IniFile.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "app_context.h"
#include "db_files.h"
#include "fields.h"
#include "fmt_codes.h"
#include "formatter.h"
#include "Lists.h"
#include "index_tables.h"
#include "job_hold.h"
#include "master_file.h"
#include "open_db.h"
#include "terms.h"
#include "result_codes.h"
#include "bulk_build.h"

using kavro_01::TStringList;
using utils::PathUtil;
using utils::StringUtils;

// IsReservedDbName compares an upper-cased name with these, so an entry in lower case would never
// match. The size must equal the number of names: spare elements would be null pointers, which
// that comparison cannot take.
const char* const RESERVDBN[36] = {
    "UKSO",  "CMPL",  "RDR",   "RQST",  "HELP",  "BLANK", "TEZ",   "ATHRC", "ATHRS",  "ATHRU", "ATHRA", "ATHRT",
    "ATHRB", "ATHRG", "POST",  "MESH",  "PODB",  "WORK",  "RSUDC", "RSBBK", "KZD",    "VUZ",   "IRI",   "PAY",
    "MORPH", "HLPINI", "URUB", "DEPOSIT", "IMAGE", "ARCH", "GUAR",  "GURF",  "GUSK",   "CHILD", "COUNT", "LOGDB"};

namespace kavro_server_proc {

namespace {

// Seconds between two progress lines of a long loop.
constexpr int kProgressSeconds = 5;

// An empty folder stays empty instead of turning into "/", the root; ProcLog and the work folder
// check rely on that to see that none is set.
std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// A folder setting: "\" becomes "/", a relative value is taken below the
// executable folder; the default when the setting is empty.
std::string FolderSetting(const utils::IniFile& ini, const char* section, const char* key, const std::string& exec,
                          const std::string& fallback) {
  std::string value = ini.Get(section, key, "");
  // The default is returned as it stands, so callers pass it absolute and with its closing slash.
  if (value.empty()) return fallback;
  std::replace(value.begin(), value.end(), '\\', '/');
  backup::CorPath(exec, value);
  return WithSlash(value);
}

std::string Now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &local);
  return text;
}

}  // namespace

// The whole name has to match: "Work" is reserved, "WORK2" is not.
bool IsReservedDbName(std::string_view name) {
  std::string upper(name);
  StringUtils::ToUpper(upper);
  return std::any_of(std::begin(RESERVDBN), std::end(RESERVDBN), [&](const char* r) { return upper == r; });
}

// The ranges are spelled out so that the locale cannot admit other letters. all_of holds for an
// empty name, so refusing one is left to IsSafeDbName.
bool IsPlainDbName(std::string_view name) {
  return backup::IsSafeDbName(name) && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// The order matters, as later defaults build on earlier folders. With exec "/srv/" and no
// settings, data is "/srv/datai/", deposit "/srv/datai/deposit/" and work "/srv/workdir/". On
// false the folders are left untouched.
bool GetProcFolders(const app::KavroAppContext* ctx, ProcFolders& folders) {
  if (!ctx || !ctx->mainIni) return false;
  const utils::IniFile& ini = *ctx->mainIni;
  folders.exec = WithSlash(fmt_64::GetExecDir(ctx));
  folders.data = FolderSetting(ini, "Main", "Datapath", folders.exec, folders.exec + "datai/");
  folders.deposit = FolderSetting(ini, "MAIN", "DepositPath", folders.exec, folders.data + "deposit/");
  folders.work = FolderSetting(ini, "MAIN", "workdir", folders.exec, folders.exec + "workdir/");
  return true;
}

std::string DatabaseFolder(const TKavroSpace* space) {
  return space && space->mstPath ? PathUtil::GetDirectoryName(space->mstPath) + "/" : "";
}

// Keeps foreign text on one line: a line feed inside a name would otherwise split a protocol line
// in two. "a", line feed, "b" becomes "a\x0Ab"; bytes from 0x80 up pass unchanged, so letters
// beyond ASCII stay readable.
std::string LineText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

void Protocol::Line(std::string_view text) {
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  out_.put('\n');
  out_.flush();
}

void Protocol::Notice(std::string_view text) {
  Line(text);
  HostNotice(text);
}

// Returns the code it was given, so a procedure can write its last line and return in one
// statement; -300 writes "Error -300".
int Protocol::End(int code) {
  Line(code == kOk ? std::string("Done") : "Error " + std::to_string(code));
  return code;
}

void MaintCloser::operator()(kavroa::KavroaCtx* ctx) const { kavroa::KavroA_close(ctx); }

// ---- opening -----------------------------------------------------------------

namespace {

// "<path>: <reason>" (and the parameter file line that named a missing
// folder) for an open that failed on a file of the database (the
// engine notes which one and why), a refused name, else the result code.
std::string WhyNotOpened(const backup::OpenFailure& failure, int rc) {
  if (!failure.reason.empty()) return failure.path + ": " + failure.reason + backup::OpenFailureSource(failure);
  return rc == kNotApplicable ? "not a database name" : "result " + std::to_string(rc);
}

}  // namespace

TKavroSpace* KavroOpenDb(app::KavroAppContext* ctx, std::string name, std::ostream& out, int& rc) {
  return OpenDbForProcedure(ctx, std::move(name), out, rc, false);
}

TKavroSpace* OpenDbForProcedure(app::KavroAppContext* ctx, std::string name, std::ostream& out, int& rc,
                                bool invertedFileToRemake) {
  ProcFolders folders;
  if (!GetProcFolders(ctx, folders)) {
    rc = kParFileMissing;
    return nullptr;
  }
  // A procedure finds a database without a parameter file in the data
  // folder, and its companion's index update takes the companion's table.
  kavro_32::OpenDbOptions options;
  options.parFileRequired = false;
  options.deflex = ctx->mainIni->Get("MAIN", "DeflexKW", "0") == "1";
  options.companionFieldSelection = true;
  options.invertedFileToRemake = invertedFileToRemake;
  TKavroSpace* space = kavro_32::OpenDbByName(ctx, name, {folders.exec, folders.data}, options, rc);
  const std::string line = "OpenDB " + LineText(name);
  // The pointer decides between success and failure here, not rc.
  Protocol(out).Line(space ? line + " - Done" : line + " " + std::to_string(rc));
  // The protocol keeps its one line; the host hears which path and why.
  if (!space) {
    // Read straight after the failed open, before another open can replace the noted failure.
    const std::string why = WhyNotOpened(backup::LastOpenFailure(), rc);
    HostWarning(ctx, "Cannot open database " + LineText(name) + ": " + LineText(why));
  }
  return space;
}

// ---- one run ---------------------------------------------------------------------

ProcedureRun::ProcedureRun(app::KavroAppContext* ctx, std::string& name, std::ostream& out, bool invertedFileToRemake)
    : ctx_(ctx), protocol_(out) {
  // The name is a reference, so the caller's own string is lower-cased too and later uses of it
  // agree with the opened database.
  name = backup::LowerDbName(name);
  name_ = name;
  // A false answer needs no handling here: without a main ini the opening below fails on the same
  // test and puts kParFileMissing into rc_.
  GetProcFolders(ctx, folders_);
  space_.reset(OpenDbForProcedure(ctx, name, out, rc_, invertedFileToRemake));
}

// Made on first use, so a run that never asks for it opens none. If the creation gives null, the
// next call tries again and callers have to test the result.
kavroa::KavroaCtx* ProcedureRun::maint() {
  if (!maint_) maint_.reset(kavroa::KavroA_init(ctx_));
  return maint_.get();
}

int ProcedureRun::wait() {
  kavroa::KavroaCtx* m = maint();
  return m ? m->lockWait : kavroa::kDefaultLockWait;
}

// Needs an opened space, which it dereferences untested. The companion is handed over only for a
// plus database whose companion has its master file open; otherwise the hold gets null for it.
// Asking for the wait time may create the maintenance context.
int ProcedureRun::Hold(kavro_32::JobHold& hold) {
  TKavroSpace* space = space_.get();
  TKavroSpace* companion =
      space->isPlus && space->ftSpace != nullptr && space->ftSpace->mst != nullptr ? space->ftSpace : nullptr;
  return hold.Take(space, companion, wait());
}

bool ProcedureRun::StopRequested() const { return app::CheckStopProcess(ctx_); }

// ---- progress log ----------------------------------------------------------------

ProcLog::ProcLog(const ProcFolders& folders, std::string_view db, std::string_view procedure)
    : procedure_(procedure), start_(std::chrono::steady_clock::now()), last_(start_) {
  // An empty path_ switches the log off, since Write then returns at once. The name becomes part
  // of a file path, so it has to pass IsSafeDbName first.
  if (!folders.work.empty() && backup::IsSafeDbName(db)) path_ = folders.work + std::string(db) + "_procedures.log";
}

// Writing the summary here covers every way out of a procedure, early returns included. Counts of
// 10 "read" and 8 "written" for "copy" give "copy: read 10, written 8 in 2.5 s"; without counts it
// is "copy: in 2.5 s".
ProcLog::~ProcLog() {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::string line = procedure_ + ":";
  for (size_t i = 0; i < counts_.size(); ++i)
    line += (i ? ", " : " ") + counts_[i].first + " " + std::to_string(counts_[i].second);
  char tail[48];
  std::snprintf(tail, sizeof tail, " in %.1f s", seconds);
  Write(line + tail);
}

namespace {
// Both settings hold for the whole process and are atomic, so they may be changed while another
// thread writes lines.
std::atomic<int> progressEcho{-1};
std::atomic<void (*)(const char*)> noticeHandler{nullptr};
}  // namespace

void SetProgressEcho(int fd) { progressEcho.store(fd); }
void SetNoticeHandler(void (*handler)(const char* text)) { noticeHandler.store(handler); }

void HostNotice(std::string_view text) {
  // Loaded once into a local: the pointer tested is the one called, even when another thread
  // resets the handler in between. The copy to a string supplies the closing NUL that a view may
  // lack.
  if (void (*const handler)(const char*) = noticeHandler.load()) {
    handler(std::string(text).c_str());
    return;
  }
  EchoLine(text);
}

void EchoLine(std::string_view text) {
  const int echo = progressEcho.load();
  if (echo < 0) return;
  const std::string shown = std::string(text) + "\n";
  utils::WriteFully(echo, shown.data(), shown.size());
}

void HostWarning(app::KavroAppContext* ctx, std::string_view text) {
  // Each run's message is shown: app::Warn speaks once per subject.
  static std::atomic<uint64_t> shown{0};
  // The counter makes each subject new ("procedure warning 1", then 2), and its atomic increment
  // keeps two threads from getting the same number.
  app::Warn(ctx, "procedure warning " + std::to_string(++shown), std::string(text));
}

void Warning(app::KavroAppContext* ctx, Protocol& protocol, std::string_view text) {
  protocol.Line(text);
  HostWarning(ctx, text);
}

// Prepares the format of each table line and stops at the first that fails, with one warning and
// that line's code; kOk means that none failed. The caller's split knows the line syntax. Blank
// lines are skipped but still counted, so the reported number, from 1, is the line's place in the
// file. *any tells whether a line that is not blank was met.
int CheckFormatTable(app::KavroAppContext* ctx, Protocol& protocol, TKavroSpace* space, const TStringList& lines,
                     std::string_view table, std::string_view file, std::string_view then,
                     const std::function<bool(std::string_view line, std::string_view& format)>& split,
                     bool* any) {
  // The output limit and caller tag of a table line's format, as the
  // extraction runs it.
  constexpr int kFormatLimit = 32000;
  constexpr const char* kCallerTag = "KAVRO64";
  if (any) *any = false;
  for (int i = 0; i < lines.GetCount(); ++i) {
    const std::string line = lines.Get(i) ? lines.Get(i) : "";
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    if (any) *any = true;
    std::string_view format;
    std::string why;
    int rc = kOk;
    // A line that split accepts with an empty format has nothing to prepare and passes.
    if (!split(line, format)) {
      rc = kNotApplicable;
      why = "is not \"tag method format\"";
    } else if (!format.empty()) {
      rc = fmt_64::Kavro_InitPFT(space, format.data(), static_cast<int>(format.size()));
      if (rc == kOk && !space->app->xpftEnabled) {
        // The classic interpreter reads the text as it runs it: a run over
        // an empty record finds what it cannot read. What the run meets
        // there (a division by zero, a limit) is the record's, not the line's.
        kavro_32::Kavronewrec(space, 0);
        // The trial runs on shelf 0, which was just given a new record, so a caller must not keep
        // a record there across this check.
        rc = fmt_64::Kavro_Format(space, 0, 1, 0, kFormatLimit, kCallerTag);
        if (!fmt_64::IsFormatTextError(rc)) rc = kOk;
      }
      if (rc == kOk) continue;
      // A format named by "@" whose file is found nowhere: each mode has
      // its code for it.
      const bool missing = format[0] == '@' && (rc == kParFileMissing || rc == kNotApplicable);
      why = missing ? "cannot be prepared (format file not found: " + LineText(format.substr(1)) + ")"
                    : "cannot be prepared (format error " + std::to_string(rc) + ")";
    }
    if (rc == kOk) continue;
    Warning(ctx, protocol,
            std::string(table) + " " + LineText(file) + ", line " + std::to_string(i + 1) + ", " + why + ": " +
                LineText(line) + "; " + std::string(then));
    return rc;
  }
  return kOk;
}

// A line is due when `every` records have passed since the last one, or after kProgressSeconds;
// with `every` 0 only the clock counts. Both restart at each line: with 1000, after a line at 1000
// a call at 1500 is silent unless the time is up, and if it does write, the next line by count
// comes at 2500.
void ProcLog::Progress(int64_t done, int64_t total, int64_t every) {
  const auto now = std::chrono::steady_clock::now();
  const bool counted = every > 0 && done - lastDone_ >= every;
  if (!counted && now - last_ < std::chrono::seconds(kProgressSeconds)) return;
  last_ = now;
  lastDone_ = done;
  // The rate is the average since the start of the run, not since the last line; with no time
  // elapsed it is 0 instead of a division by zero.
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  char line[160];
  // A negative total means it is not known: 500 records give ": 500, 100/s" instead of ": 500 of
  // 2000, 100/s".
  if (total < 0)
    std::snprintf(line, sizeof line, ": %lld, %.0f/s", static_cast<long long>(done), rate);
  else
    std::snprintf(line, sizeof line, ": %lld of %lld, %.0f/s", static_cast<long long>(done),
                  static_cast<long long>(total), rate);
  Write(procedure_ + line);
  EchoLine(procedure_ + line);
}

// Names keep the order of their first use, which is their order in the closing line. A count of 0
// still enters the name, so it shows there as 0.
void ProcLog::Count(std::string_view what, int64_t n) {
  for (auto& c : counts_) {
    if (c.first == what) {
      c.second += n;
      return;
    }
  }
  counts_.emplace_back(std::string(what), n);
}

void ProcLog::Line(std::string_view text) const { Write(procedure_ + ": " + std::string(text)); }

void ProcLog::Write(const std::string& line) const {
  if (path_.empty()) return;
  // Kept only in a work folder that is there: a log never makes it.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  // A log that cannot be opened is passed over silently, so it never fails the procedure.
  if (fd < 0) return;
  // Stamp, text and line end go out as one buffer; together with O_APPEND this keeps lines of
  // several processes from overwriting each other.
  const std::string text = Now() + " " + line + "\r\n";
  utils::WriteFully(fd, text.data(), text.size());
  ::close(fd);
}

// The callback holds a reference to the log, not a copy, so the log must outlive this object:
// declare the ProcLog before the StageLog.
StageLog::StageLog(kavroa::KavroaCtx* ctx, const ProcLog& log) : ctx_(ctx) {
  if (ctx_) kavroa::SetProtocol(ctx_, [&log](std::string_view line) { log.Line(line); });
}

// Takes the callback out again, as the context may live longer than the log it points to.
StageLog::~StageLog() {
  if (ctx_) kavroa::SetProtocol(ctx_, nullptr);
}

namespace {

// Why a work folder cannot be used: "" when it can.
std::string UnusableFolder(const std::string& path) {
  if (path.empty()) return "not set";
  struct stat st {};
  // EACCES here comes from a folder further up that may not be searched; any other failure is
  // reported as a missing folder.
  if (::stat(path.c_str(), &st) != 0) return errno == EACCES ? "no permission" : "no such folder";
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  // Making and opening files in a folder takes search permission as well as write, hence X_OK.
  if (::access(path.c_str(), R_OK | W_OK | X_OK) != 0) return "no permission";
  return "";
}

}  // namespace

// Only tests the folder and never creates it; the warning is already out when it returns false, so
// a caller need only stop with its own code.
bool WorkFolderReady(app::KavroAppContext* ctx, const std::string& work, Protocol& protocol) {
  const std::string reason = UnusableFolder(work);
  if (reason.empty()) return true;
  Warning(ctx, protocol, "Work folder not available: " + LineText(work) + " (" + reason + ")");
  return false;
}

bool WorkFolderReady(ProcedureRun& run) { return WorkFolderReady(run.app(), run.folders().work, run.protocol()); }

// The result of creating the folder is not looked at, because a folder still missing makes the
// open fail. Returns the descriptor, which the caller closes, or -1 with errno set. Without append
// an existing report is cut to nothing at once; a symbolic link as the last part of the path is
// refused.
int OpenReportFile(const std::string& path, bool append) {
  const std::string folder = PathUtil::GetDirectoryName(path);
  if (!folder.empty() && !PathUtil::DirectoryExists(folder)) PathUtil::DirectoryCreate(folder);
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  return ::open(path.c_str(), flags, 0644);
}

}  // namespace kavro_server_proc
