// The batch tools: maintenance procedures (dictionary builds, import and
// export, batch correction, diagnostics, reorganisations) run inside the
// script's own process, their protocol on the process's standard output,
// and the stop-signal handler that lets an operator interrupt them.
//
// Each PHP function parses its arguments and calls a tool function of the
// same name that takes C values, checks what must hold before anything runs
// and calls the procedure. A tool answers the procedure's own code, so a
// script run from cron sees every failure; a refused call answers -5555,
// writes nothing to the protocol and says why through PHP's warnings.

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "php_kavro64_shared.h"

#include "FdIO.h"
#include "Lists.h"
#include "PathUtil.h"
#include "SAPI.h"
#include "app_context.h"
#include "db_files.h"
#include "fulltext_procedures.h"
#include "procedures.h"
#include "result_codes.h"

#ifdef ZEND_SIGNALS
#include "Zend/zend_signal.h"
#endif

namespace {

// Only stores one byte: nothing else is safe inside a signal handler.
void SignalHandler(int signal) {
  if (signal == SIGINT || signal == SIGUSR1 || signal == SIGTERM) app::StopProcess = 1;
}

// PHP tracks the signal actions of a request itself where it has its signal
// layer; an action installed around it would be lost or fought over.
void InstallAction(int signo, const struct sigaction* action) {
#ifdef ZEND_SIGNALS
  zend_sigaction(signo, action, nullptr);
#else
  sigaction(signo, action, nullptr);
#endif
}

}  // namespace

// Installs the handler for SIGUSR1, SIGTERM and SIGINT whatever they had,
// and for SIGPIPE only while it has its default action (so that a write to a
// closed pipe fails instead of ending the process, while a host that ignores
// or handles SIGPIPE keeps its choice). No flags: a blocking call is
// interrupted by the signal and its caller sees the stop request at once.
void SetupSignals() {
  struct sigaction action {};
  action.sa_handler = SignalHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  InstallAction(SIGUSR1, &action);
  InstallAction(SIGTERM, &action);
  InstallAction(SIGINT, &action);

  // The process's real action: PHP's own table does not know what the host
  // set before it started.
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
      current.sa_handler == SIG_DFL)
    InstallAction(SIGPIPE, &action);
}

namespace {

constexpr int kRefused = kParFileMissing;  // -5555: a precondition failed

// ---- preconditions -----------------------------------------------------------

bool HasMainIni(app::KavroAppContext* ctx) {
  if (ctx && ctx->mainIni) return true;
  php_error_docref(nullptr, E_WARNING, "the application context has no main ini");
  return false;
}

// The name becomes part of paths and mutex names: it is checked before any
// procedure sees it.
bool SafeName(const std::string& dbname) {
  if (backup::IsSafeDbName(dbname)) return true;
  // Control bytes are shown, not sent raw to the terminal or the log.
  std::string shown;
  for (unsigned char c : dbname) {
    if (c < 0x20 || c == 0x7F) {
      static const char kDigits[] = "0123456789ABCDEF";
      shown += "\\x";
      shown += kDigits[c >> 4];
      shown += kDigits[c & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  php_error_docref(nullptr, E_WARNING, "invalid database name: %s", shown.c_str());
  return false;
}

bool Ready(app::KavroAppContext* ctx, const std::string& dbname) { return HasMainIni(ctx) && SafeName(dbname); }

bool PathGiven(const char* path) {
  if (path && *path) return true;
  php_error_docref(nullptr, E_WARNING, "path is empty");
  return false;
}

// ---- running a procedure -------------------------------------------------------

// The code a tool answers: a procedure that gave up while the operator's
// stop stood (a stopped load's -700, an extraction's -111, ...) answers the
// one stop code scripts test for, and the protocol says so where the
// procedure's own lines did not.
int ToolCode(app::KavroAppContext* ctx, int rc) {
  if (rc == 0 || rc == kStoppedByUser || !app::CheckStopProcess(ctx)) return rc;
  std::cout << "Stopped" << std::endl;
  return kStoppedByUser;
}

bool CommandLine() { return sapi_module.name && std::strcmp(sapi_module.name, "cli") == 0; }

// One running tool. A tool's warnings reach the script's error handler, and
// the handler may run a tool itself: each call keeps what it replaced in its
// own frame, on its own stack, and puts it back when it returns, so that
// nested calls leave the hooks as they found them.
struct ToolFrame {
  app::KavroAppContext* ctx;
  ToolFrame* outer;
  // The context's hook before this call (the outer tool's when the same
  // context already runs one) and the host's own warning behind it.
  void (*replaced)(const char*);
  void (*warning)(const char*);
  // The context's busy service before this call, and the last busy text
  // this call gave (a loop that meets the same holder again says it once).
  void (*replacedBusy)(const char*);
  std::string busy;
};

// The process that runs the tools, and the innermost running one. A worker
// process a tool forks has a copy of PHP but no request it may run code
// in: the bulk stages hand its warnings back to this process, which raises
// them as the tool's own (kavroa::work::RunWorkers); whatever reaches these
// hooks in another process is written to standard error there.
pid_t toolProcess = 0;
ToolFrame* runningTool = nullptr;

void WriteOnStandardError(const char* kind, const char* text) {
  const char* function = get_active_function_name();
  const std::string line =
      std::string(kind) + ": " + (function ? function : "kavrotool") + "(): " + text + "\n";
  utils::WriteFully(STDERR_FILENO, line.data(), line.size());
}

// The engine's warnings and the procedure's notices during a tool: PHP
// warnings and notices of the tool's call, which set_error_handler and "@"
// see as every other function's; standard error in a worker.
void ToolWarning(const char* text) {
  if (::getpid() != toolProcess) return WriteOnStandardError("Warning", text);
  if (runningTool && runningTool->warning) runningTool->warning(text);
}

// A refusal because another job held the database's mutex: a warning of
// the tool, so that the script names that job as the refusal's cause.
void ToolBusy(const char* text) {
  if (runningTool && ::getpid() == toolProcess) {
    if (runningTool->busy == text) return;
    runningTool->busy = text;
  }
  ToolWarning(text);
}

void ToolNotice(const char* text) {
  if (::getpid() != toolProcess) return WriteOnStandardError("Notice", text);
  ShowEngineMessage(E_NOTICE, text);
}

// Installs a tool's hooks for one call and restores, on every path, those
// it found: the outer tool's while one runs, else none.
class ToolScope {
 public:
  explicit ToolScope(app::KavroAppContext* ctx) {
    frame_.ctx = ctx;
    frame_.outer = runningTool;
    frame_.replaced = ctx->services.hostWarning;
    frame_.warning = frame_.replaced;
    if (frame_.replaced == ToolWarning) {
      // The context is inside an outer tool already: its host's warning is
      // the one that tool found.
      frame_.warning = nullptr;
      for (const ToolFrame* f = frame_.outer; f; f = f->outer)
        if (f->ctx == ctx) {
          frame_.warning = f->warning;
          break;
        }
    }
    frame_.replacedBusy = ctx->services.hostBusy;
    toolProcess = ::getpid();
    runningTool = &frame_;
    ctx->services.hostWarning = ToolWarning;
    ctx->services.hostBusy = ToolBusy;
    Install();
  }
  ~ToolScope() {
    frame_.ctx->services.hostWarning = frame_.replaced;
    frame_.ctx->services.hostBusy = frame_.replacedBusy;
    runningTool = frame_.outer;
    Install();
  }
  ToolScope(const ToolScope&) = delete;
  ToolScope& operator=(const ToolScope&) = delete;

 private:
  // The notice hook and the progress echo of the innermost running tool, if
  // any: under the command-line PHP progress lines also go to standard error.
  static void Install() {
    kavro_server_proc::SetNoticeHandler(runningTool ? ToolNotice : nullptr);
    kavro_server_proc::SetProgressEcho(runningTool && CommandLine() ? STDERR_FILENO : -1);
  }

  ToolFrame frame_{};
};

// Runs one procedure on standard output; the stream is flushed after it so
// that the script's own output that follows comes after the protocol.
// Under the command-line PHP the procedure's progress lines also go to
// standard error, so that an operator watching a long run from a terminal
// or cron mail sees it move.
template <class F>
int RunTool(app::KavroAppContext* ctx, F&& procedure) {
  int rc;
  {
    ToolScope scope(ctx);
    try {
      rc = procedure(std::cout);
    } catch (...) {
      rc = kNoMemory;
    }
  }
  rc = ToolCode(ctx, rc);
  std::cout.flush();
  return rc;
}

kavro_server_proc::ProcText Text(const char* s) {
  return {s, static_cast<int32_t>(std::strlen(s))};
}

// ---- the tool functions ----------------------------------------------------------

int kavrotool_actualif(app::KavroAppContext* ctx, const char* dbname, int mfnfrom, int mfnto,
                       const char* mfnlistpath) {
  std::string name(dbname);
  if (!Ready(ctx, name)) return kRefused;
  return RunTool(ctx, [&](std::ostream& out) {
    return kavro_server_proc::KavroActualIf(ctx, name, mfnfrom, mfnto, mfnlistpath, out);
  });
}

using DictProcedure = int (*)(app::KavroAppContext*, std::string, kavro_server_proc::DictOption::Type,
                              std::ostream&);

int DictTool(DictProcedure procedure, app::KavroAppContext* ctx, const char* dbname,
             kavro_server_proc::DictOption::Type option) {
  std::string name(dbname);
  if (!Ready(ctx, name)) return kRefused;
  return RunTool(ctx, [&](std::ostream& out) { return procedure(ctx, name, option, out); });
}

int kavrotool_dict(app::KavroAppContext* ctx, const char* dbname) {
  return DictTool(kavro_server_proc::KavroCreateDict, ctx, dbname, kavro_server_proc::DictOption::Both);
}

int kavrotool_terms(app::KavroAppContext* ctx, const char* dbname, bool catalogonly) {
  return DictTool(kavro_server_proc::KavroRecTerms, ctx, dbname,
                  catalogonly ? kavro_server_proc::DictOption::CatalogOnly : kavro_server_proc::DictOption::Both);
}

int kavrotool_sort(app::KavroAppContext* ctx, const char* dbname) {
  return DictTool(kavro_server_proc::KavroSortTerms, ctx, dbname, kavro_server_proc::DictOption::Both);
}

int kavrotool_loaddict(app::KavroAppContext* ctx, const char* dbname) {
  return DictTool(kavro_server_proc::KavroLoadDict, ctx, dbname, kavro_server_proc::DictOption::Both);
}

namespace {

// The MFNs of a list file, one a line (blank lines are no entry), into
// `mfns`; false with a warning when the file cannot be read or a line is no
// MFN: a line skipped would send every later record to another's MFN.
bool LoadMfnList(const char* path, kavro_01::TIntList& mfns) {
  std::ifstream in(path, std::ios::binary);
  if (!utils::PathUtil::IsFile(path) || !in) {
    php_error_docref(nullptr, E_WARNING, "not a regular file: %s", path);
    return false;
  }
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    const std::string word = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
    long long mfn = 0;
    bool ok = word.size() <= 10 && word.find_first_not_of("0123456789") == std::string::npos;
    if (ok) mfn = std::stoll(word);
    if (!ok || mfn < 1 || mfn > INT32_MAX) {
      php_error_docref(nullptr, E_WARNING, "not an MFN list: %s, line %d is no MFN", path, n);
      return false;
    }
    mfns.Add(static_cast<int>(mfn));
  }
  return true;
}

}  // namespace

int kavrotool_import(app::KavroAppContext* ctx, const char* dbname, const char* path, const char* fst,
                     const char* mergepft, const char* mergegbl, bool flc, bool iso, bool autoin,
                     bool checkcoding, const char* mfnlistpath) {
  std::string name(dbname);
  if (!Ready(ctx, name)) return kRefused;
  if (!*path || !utils::PathUtil::IsFile(path)) {
    php_error_docref(nullptr, E_WARNING, "not a regular file: %s", path);
    return kRefused;
  }
  if (*mergepft && *mergegbl) {
    std::cout << "only one option merge by pft or merge by global allowed" << std::endl;
    return kRefused;
  }
  kavro_01::TIntList mfns;
  if (*mfnlistpath && !LoadMfnList(mfnlistpath, mfns)) return kRefused;
  kavro_server_proc::KavroImportContext options;
  if (*mfnlistpath) options.mfnList = &mfns;
  options.format = iso ? 0 : 1;
  options.fst = Text(fst);
  if (*mergepft) {
    options.mergeMode = 1;
    options.mergeSpec = Text(mergepft);
  } else if (*mergegbl) {
    options.mergeMode = 2;
    options.mergeSpec = Text(mergegbl);
  }
  options.flc = flc;
  options.autoin = autoin;
  options.codingCheck = checkcoding;
  options.encoding = 2;
  return RunTool(ctx, [&](std::ostream& out) { return kavro_server_proc::KavroImport(ctx, name, path, options, out); });
}

int kavrotool_export(app::KavroAppContext* ctx, const char* dbname, const char* path, const char* fst, int mfnfrom,
                     int mfnto, bool iso) {
  std::string name(dbname);
  if (!Ready(ctx, name) || !PathGiven(path)) return kRefused;
  kavro_server_proc::KavroExportContext options;
  options.format = iso ? 0 : 1;
  options.fst = Text(fst);
  options.encoding = 2;
  options.selectionKind = 0;
  options.firstMfn = mfnfrom;
  options.lastMfn = mfnto;
  return RunTool(ctx, [&](std::ostream& out) { return kavro_server_proc::KavroExport(ctx, name, path, options, out); });
}

int kavrotool_global(app::KavroAppContext* ctx, const char* dbname, const char* path, int mfnfrom, int mfnto,
                     bool updif, bool flc, bool autoin) {
  std::string name(dbname);
  if (!Ready(ctx, name) || !PathGiven(path)) return kRefused;
  kavro_server_proc::KavroGlobalContext options;
  options.updateIndex = updif;
  options.flc = flc;
  options.autoin = autoin;
  options.selectionKind = 0;
  options.firstMfn = mfnfrom;
  options.lastMfn = mfnto;
  return RunTool(ctx, [&](std::ostream& out) { return kavro_server_proc::KavroGlobal(ctx, name, path, out, options); });
}

int kavrotool_diagrec(app::KavroAppContext* ctx, const char* dbname, int mfnfrom, int mfnto, bool checkcoding,
                      bool charrep, bool recordsdel, bool recordsexp) {
  std::string name(dbname);
  if (!Ready(ctx, name)) return kRefused;
  kavroa::KavroDiagContext options;
  options.mfnFrom = mfnfrom;
  options.mfnTo = mfnto;
  options.checkCoding = checkcoding;
  options.charRep = charrep;
  options.recordsDel = recordsdel;
  options.recordsGood = false;
  options.recordsExp = recordsexp;
  return RunTool(ctx, [&](std::ostream& out) { return kavro_server_proc::KavroDiagRec(ctx, name, options, out); });
}

int kavrotool_diagrecft(app::KavroAppContext* ctx, const char* dbname, int mfnfrom, int mfnto) {
  std::string name(dbname);
  if (!Ready(ctx, name)) return kRefused;
  return RunTool(ctx,
                 [&](std::ostream& out) { return kavro_server_proc::KavroDiagRecFT(ctx, name, mfnfrom, mfnto, out); });
}

int kavrotool_diagmfn(app::KavroAppContext* ctx, const char* dbname, int mfnfrom, int mfnto) {
  std::string name(dbname);
  if (!Ready(ctx, name)) return kRefused;
  return RunTool(ctx,
                 [&](std::ostream& out) { return kavro_server_proc::KavroDiagMfn(ctx, name, mfnfrom, mfnto, out); });
}

using DbProcedure = int (*)(app::KavroAppContext*, std::string, std::ostream&);

int DbTool(DbProcedure procedure, app::KavroAppContext* ctx, const char* dbname) {
  std::string name(dbname);
  if (!Ready(ctx, name)) return kRefused;
  return RunTool(ctx, [&](std::ostream& out) { return procedure(ctx, name, out); });
}

int kavrotool_diaglnk(app::KavroAppContext* ctx, const char* dbname) {
  return DbTool(kavro_server_proc::KavroDiagLnk, ctx, dbname);
}
int kavrotool_reorgif(app::KavroAppContext* ctx, const char* dbname) {
  return DbTool(kavro_server_proc::KavroReorgIf, ctx, dbname);
}
int kavrotool_reorgmf(app::KavroAppContext* ctx, const char* dbname) {
  return DbTool(kavro_server_proc::KavroReorgMf, ctx, dbname);
}
int kavrotool_reorgexmf(app::KavroAppContext* ctx, const char* dbname) {
  return DbTool(kavro_server_proc::KavroReorgExMf, ctx, dbname);
}

// Signal actions are the process's; only the command-line PHP owns its
// process. A web server's worker shares it with the server, whose own
// actions must stay. A script that sets them up is a batch job: a call of
// its own that another job keeps out of a database (the settling of an
// import's rerun note, an emptying, an unlock) is refused with the same
// warning as its tools, naming that job's process, where a web page's call
// answers -300 alone.
void kavrotool_setup_signals() {
  if (!CommandLine()) {
    php_error_docref(nullptr, E_WARNING, "signal handlers are only installed by the command-line PHP");
    return;
  }
  SetupSignals();
  InstallBusyService();
}

// ---- PHP argument helpers ------------------------------------------------------------

#define KAVROTOOL_APP(zctx)  \
  kavro64_app_ctx* app = FetchApp(zctx); \
  if (!app) RETURN_THROWS();             \
  app::KavroAppContext* ctx = app->context

// The database name as given: a NUL byte stays in it, and the name check
// refuses it before a C string could cut it short.
std::string Name(const char* s, size_t n) { return std::string(s, n); }

// Runs tool(name) when the name holds no NUL byte; the name lives only
// for the call.
template <class Tool>
int Named(const char* db, size_t length, Tool&& tool) {
  const std::string name = Name(db, length);
  if (name.find('\0') != std::string::npos) {
    SafeName(name);
    return kRefused;
  }
  return tool(name.c_str());
}

bool Range(zend_long mfnfrom, zend_long mfnto) { return IntArg(mfnfrom, "mfnfrom") && IntArg(mfnto, "mfnto"); }

}  // namespace

// ---- PHP functions ----------------------------------------------------------------------
// Each ends with ReturnHooked: a user's error handler that ended the script
// (exit(), a time-out) while a tool warned is obeyed once the tool is done.

PHP_FUNCTION(kavrotool_actualif) {
  zval* zctx;
  char* db;
  size_t dbLength;
  zend_long mfnfrom = 0, mfnto = 0;
  char* list = nullptr;
  size_t listLength = 0;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rs|llp", &zctx, &db, &dbLength, &mfnfrom, &mfnto, &list,
                            &listLength) == FAILURE)
    RETURN_THROWS();
  KAVROTOOL_APP(zctx);
  const int rc = Named(db, dbLength, [&](const char* name) {
    if (!Range(mfnfrom, mfnto)) return kRefused;
    return kavrotool_actualif(ctx, name, static_cast<int>(mfnfrom), static_cast<int>(mfnto), list ? list : "");
  });
  ReturnHooked(return_value, rc);
}

#define KAVROTOOL_DB_FUNCTION(fn)                                                                          \
  PHP_FUNCTION(fn) {                                                                                       \
    zval* zctx;                                                                                            \
    char* db;                                                                                              \
    size_t dbLength;                                                                                       \
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "rs", &zctx, &db, &dbLength) == FAILURE) RETURN_THROWS(); \
    KAVROTOOL_APP(zctx);                                                                                   \
    const int rc = Named(db, dbLength, [&](const char* name) { return fn(ctx, name); });                   \
    ReturnHooked(return_value, rc);                                                                        \
  }

KAVROTOOL_DB_FUNCTION(kavrotool_dict)
KAVROTOOL_DB_FUNCTION(kavrotool_sort)
KAVROTOOL_DB_FUNCTION(kavrotool_loaddict)
KAVROTOOL_DB_FUNCTION(kavrotool_diaglnk)
KAVROTOOL_DB_FUNCTION(kavrotool_reorgif)
KAVROTOOL_DB_FUNCTION(kavrotool_reorgmf)
KAVROTOOL_DB_FUNCTION(kavrotool_reorgexmf)

PHP_FUNCTION(kavrotool_terms) {
  zval* zctx;
  char* db;
  size_t dbLength;
  zend_bool catalogonly;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rsb", &zctx, &db, &dbLength, &catalogonly) == FAILURE)
    RETURN_THROWS();
  KAVROTOOL_APP(zctx);
  const int rc = Named(db, dbLength, [&](const char* name) { return kavrotool_terms(ctx, name, catalogonly); });
  ReturnHooked(return_value, rc);
}

PHP_FUNCTION(kavrotool_import) {
  zval* zctx;
  char *db, *path, *fst, *mergepft, *mergegbl;
  char* list = nullptr;
  size_t dbLength, pathLength, fstLength, mergepftLength, mergegblLength, listLength = 0;
  zend_bool flc, iso, autoin, checkcoding;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rsppppbbbb|p", &zctx, &db, &dbLength, &path, &pathLength, &fst,
                            &fstLength, &mergepft, &mergepftLength, &mergegbl, &mergegblLength, &flc, &iso,
                            &autoin, &checkcoding, &list, &listLength) == FAILURE)
    RETURN_THROWS();
  KAVROTOOL_APP(zctx);
  const int rc = Named(db, dbLength, [&](const char* name) {
    return kavrotool_import(ctx, name, path, fst, mergepft, mergegbl, flc, iso, autoin, checkcoding,
                            list ? list : "");
  });
  ReturnHooked(return_value, rc);
}

PHP_FUNCTION(kavrotool_export) {
  zval* zctx;
  char *db, *path, *fst;
  size_t dbLength, pathLength, fstLength;
  zend_long mfnfrom, mfnto;
  zend_bool iso;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rsppllb", &zctx, &db, &dbLength, &path, &pathLength, &fst,
                            &fstLength, &mfnfrom, &mfnto, &iso) == FAILURE)
    RETURN_THROWS();
  KAVROTOOL_APP(zctx);
  const int rc = Named(db, dbLength, [&](const char* name) {
    if (!Range(mfnfrom, mfnto)) return kRefused;
    return kavrotool_export(ctx, name, path, fst, static_cast<int>(mfnfrom), static_cast<int>(mfnto), iso);
  });
  ReturnHooked(return_value, rc);
}

PHP_FUNCTION(kavrotool_global) {
  zval* zctx;
  char *db, *path;
  size_t dbLength, pathLength;
  zend_long mfnfrom, mfnto;
  zend_bool updif, flc, autoin;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rspllbbb", &zctx, &db, &dbLength, &path, &pathLength, &mfnfrom,
                            &mfnto, &updif, &flc, &autoin) == FAILURE)
    RETURN_THROWS();
  KAVROTOOL_APP(zctx);
  const int rc = Named(db, dbLength, [&](const char* name) {
    if (!Range(mfnfrom, mfnto)) return kRefused;
    return kavrotool_global(ctx, name, path, static_cast<int>(mfnfrom), static_cast<int>(mfnto), updif, flc,
                            autoin);
  });
  ReturnHooked(return_value, rc);
}

PHP_FUNCTION(kavrotool_diagrec) {
  zval* zctx;
  char* db;
  size_t dbLength;
  zend_long mfnfrom, mfnto;
  zend_bool checkcoding, charrep, recordsdel, recordsexp;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rsllbbbb", &zctx, &db, &dbLength, &mfnfrom, &mfnto, &checkcoding,
                            &charrep, &recordsdel, &recordsexp) == FAILURE)
    RETURN_THROWS();
  KAVROTOOL_APP(zctx);
  const int rc = Named(db, dbLength, [&](const char* name) {
    if (!Range(mfnfrom, mfnto)) return kRefused;
    return kavrotool_diagrec(ctx, name, static_cast<int>(mfnfrom), static_cast<int>(mfnto), checkcoding, charrep,
                             recordsdel, recordsexp);
  });
  ReturnHooked(return_value, rc);
}

#define KAVROTOOL_RANGE_FUNCTION(fn)                                                                          \
  PHP_FUNCTION(fn) {                                                                                          \
    zval* zctx;                                                                                               \
    char* db;                                                                                                 \
    size_t dbLength;                                                                                          \
    zend_long mfnfrom, mfnto;                                                                                 \
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "rsll", &zctx, &db, &dbLength, &mfnfrom, &mfnto) == FAILURE) \
      RETURN_THROWS();                                                                                        \
    KAVROTOOL_APP(zctx);                                                                                      \
    const int rc = Named(db, dbLength, [&](const char* name) {                                                \
      if (!Range(mfnfrom, mfnto)) return kRefused;                                                            \
      return fn(ctx, name, static_cast<int>(mfnfrom), static_cast<int>(mfnto));                               \
    });                                                                                                       \
    ReturnHooked(return_value, rc);                                                                           \
  }

KAVROTOOL_RANGE_FUNCTION(kavrotool_diagrecft)
KAVROTOOL_RANGE_FUNCTION(kavrotool_diagmfn)

PHP_FUNCTION(kavrotool_setup_signals) {
  (void)execute_data;
  (void)return_value;
  kavrotool_setup_signals();
}
