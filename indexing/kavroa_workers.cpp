// Worker processes of the parallel bulk stages.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "app.h"
#include "kavro_codes.h"
#include "kavroa_bulk.h"
#include "kavroa_work.h"

namespace kavroa {

namespace {

ForkHook g_fork = nullptr;

int DoFork() { return g_fork ? g_fork() : static_cast<int>(::fork()); }

// Exit statuses carry only the low byte of a result; these are the results
// a worker can give.
int StatusToCode(int status) {
  static const int kCodes[] = {kOk,         kWorkerFailed, kExtractFailed,    kDiskFull,   kLoadFailed,
                               kStageStopped, kDbLocked,   kFileError,        kInvertedFileError,
                               kNoMemory};
  if (status < 0) return kWorkerFailed;  // died of a signal
  for (int c : kCodes)
    if ((c & 0xFF) == status) return c;
  return kWorkerFailed;
}

}  // namespace

void SetForkForTesting(ForkHook hook) { g_fork = hook; }

namespace work {

int RunWorkers(KavroaCtx* ctx, int count, int batch, const std::function<int(int)>& body) {
  if (batch < 1) batch = 1;
  int result = kOk;
  for (int start = 1; start <= count; start += batch) {
    std::vector<pid_t> pids;
    bool forkFailed = false;
    for (int i = start; i < start + batch && i <= count; ++i) {
      const int pid = DoFork();
      if (pid == 0) {
        // The worker: run the stage and leave without the parent's exit
        // handlers (a PHP host must not shut down here).
        const int rc = body(i);
        ::_exit(rc & 0xFF);
      }
      if (pid < 0) {
        forkFailed = true;
        break;
      }
      pids.push_back(pid);
    }
    if (forkFailed)
      for (pid_t pid : pids) ::kill(pid, SIGINT);
    for (pid_t pid : pids) {
      if (app::CheckStopProcess(ctx->app)) ::kill(pid, SIGINT);
      const int rc = StatusToCode(app::WaitProcess(pid));
      if (rc != kOk && result == kOk) result = rc;
    }
    if (forkFailed) return kWorkerFailed;
    if (app::CheckStopProcess(ctx->app)) return result != kOk ? result : kWorkerFailed;
  }
  return result;
}

}  // namespace work

}  // namespace kavroa
