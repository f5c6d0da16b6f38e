// Worker processes of the parallel bulk stages.

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FdIO.h"
#include "IniFile.h"
#include "app_context.h"
#include "db_files.h"
#include "master_file.h"
#include "open_db.h"
#include "terms.h"
#include "result_codes.h"
#include "space.h"
#include "bulk_build.h"
#include "bulk_loader.h"
#include "work_files.h"

namespace kavroa {

namespace {

ForkHook g_fork = nullptr;

int DoFork() { return g_fork ? g_fork() : static_cast<int>(::fork()); }

// Exit statuses carry only the low byte of a result; these are the results
// a worker can give.
int StatusToCode(int status) {
  static const int kCodes[] = {kOk,       kWorkerFailed,      kExtractFailed, kDiskFull,       kLoadFailed,
                               kStageStopped, kDbLocked,        kFileError,     kInvertedFileError, kNoMemory,
                               kNotApplicable, kParFileMissing};
  if (status < 0) return kWorkerFailed;  // died of a signal
  for (int c : kCodes)
    if ((c & 0xFF) == status) return c;
  return kWorkerFailed;
}

// A worker's warnings go back to the process that started it: a host may
// run no code of its own in a forked worker (PHP may not), and its warning
// hook in the parent is where the caller's handlers are. Each worker writes
// its warnings, NUL-terminated, into an anonymous file in memory (a full
// disk cannot refuse them) that the parent reads once the worker has ended
// and gives to its own host hook (app::Warn: once per context and text).
// Without such a file the worker warns through the host hook itself, as the
// parent would.
int g_warningsFd = -1;                              // in a worker: its file
void (*g_hostWarning)(const char*) = nullptr;       // in a worker: the hook it replaced

void WarningToParent(const char* text) {
  const size_t n = std::strlen(text) + 1;
  if (g_warningsFd >= 0 && utils::WriteFully(g_warningsFd, text, n)) return;
  if (g_hostWarning) g_hostWarning(text);
}

// In the worker, before its stage runs.
void SendWarningsToParent(app::KavroAppContext* app, int fd) {
  if (app == nullptr || app->services.hostWarning == nullptr || fd < 0) return;
  g_warningsFd = fd;
  if (app->services.hostWarning != WarningToParent) g_hostWarning = app->services.hostWarning;
  app->services.hostWarning = WarningToParent;
}

// In the parent, once the worker has ended: its warnings as its own.
void RaiseWorkerWarnings(app::KavroAppContext* app, int fd) {
  if (fd < 0) return;
  std::string text;
  char buf[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  ::close(fd);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    const std::string one = text.substr(start, end - start);
    if (!one.empty()) app::Warn(app, one, one);
    start = end + 1;
  }
}

}  // namespace

void SetForkForTesting(ForkHook hook) { g_fork = hook; }

namespace {

struct SpaceCloser {
  void operator()(TKavroSpace* s) const { kavro_32::Kavroclose(s); }
};

}  // namespace

int Multiload(KavroaCtx* ctx, const std::string& dbName, bool noFullText, bool companion, bool /*cells*/,
              const std::string& base, int i) {
  if (ctx == nullptr || ctx->app == nullptr) return kWorkerFailed;
  // The database by its parameter file in the data folder, as every open by
  // name: a name that could leave the data folder is refused, and a
  // catalogue rewrite that a killed process left is completed first.
  kavro_32::OpenDbOptions options;
  options.shelves = 7;
  options.companionFieldSelection = companion;
  const kavro_32::DbFolders folders{ctx->app->execDir ? ctx->app->execDir : "", ctx->dataPath};
  int rc = kOk;
  std::unique_ptr<TKavroSpace, SpaceCloser> space(kavro_32::OpenDbByName(ctx->app, dbName, folders, options, rc));
  if (!space) {
    const backup::OpenFailure& why = backup::LastOpenFailure();
    Protocol(ctx, "worker " + std::to_string(i) + ": database " + dbName + " not opened, " + std::to_string(rc) +
                      (why.reason.empty() ? std::string()
                                          : " (" + why.reason + ": " + why.path + backup::OpenFailureSource(why) + ")"));
    return rc;
  }
  TKavroSpace* work = space.get();
  if (companion) {
    work = space->ftSpace;
    if (work == nullptr || !work->isFtCompanion) return kWorkerFailed;
  }
  switch (ctx->mode) {
    case 0:
    case 1:
      return ExtractSlice(ctx, work, base, i, noFullText);
    case 2:
      return work::SortNamedFile(ctx);
    case 3: {
      if (work->trmPath == nullptr) return kInvertedFileError;
      std::string part = base + std::to_string(i);
      struct stat st;
      if (::stat(part.c_str(), &st) != 0) part += ".lk1";
      return LoadStagedPart(ctx, part, work->trmPath, i, work->isPlus);
    }
    default:
      return kWorkerFailed;
  }
}

namespace work {

int SortNamedFile(KavroaCtx* ctx) {
  std::string name, strict = "0";
  if (ctx->app != nullptr && ctx->app->mainIni) {
    name = ctx->app->mainIni->Get("MULTILOAD", "SortFileName", "");
    strict = ctx->app->mainIni->Get("Main", "MULTISORT_STRICT", "0");
  }
  const int saved = ctx->processCount;
  if (strict == "1") ctx->processCount = 1;
  const int rc = KavroLnkSort(ctx, name);
  ctx->processCount = saved;
  return rc;
}

int RunWorkers(KavroaCtx* ctx, int count, int batch, const std::function<int(int)>& body) {
  if (batch < 1) batch = 1;
  int result = kOk;
  for (int start = 1; start <= count; start += batch) {
    std::vector<pid_t> pids;
    std::vector<int> warnings;  // each worker's file of warnings (-1: none)
    bool forkFailed = false;
    for (int i = start; i < start + batch && i <= count; ++i) {
      const int said = ::memfd_create("kavro-worker-warnings", MFD_CLOEXEC);
      const int pid = DoFork();
      if (pid == 0) {
        // The worker: run the stage and leave without the parent's exit
        // handlers (a PHP host must not shut down here).
        SendWarningsToParent(ctx->app, said);
        const int rc = body(i);
        ::_exit(rc & 0xFF);
      }
      if (pid < 0) {
        if (said >= 0) ::close(said);
        forkFailed = true;
        break;
      }
      pids.push_back(pid);
      warnings.push_back(said);
    }
    if (forkFailed)
      for (pid_t pid : pids) ::kill(pid, SIGINT);
    for (size_t k = 0; k < pids.size(); ++k) {
      if (app::CheckStopProcess(ctx->app)) ::kill(pids[k], SIGINT);
      const int rc = StatusToCode(app::WaitProcess(pids[k]));
      RaiseWorkerWarnings(ctx->app, warnings[k]);
      if (rc != kOk && result == kOk) result = rc;
    }
    if (forkFailed) return kWorkerFailed;
    if (app::CheckStopProcess(ctx->app)) return result != kOk ? result : kWorkerFailed;
  }
  return result;
}

}  // namespace work

}  // namespace kavroa
