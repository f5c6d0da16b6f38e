// Batch-tool support: the stop-signal handler of long maintenance runs.

#include <csignal>

#include "php_kavro64_shared.h"

#include "app_context.h"

namespace {

// Only stores one byte: nothing else is safe inside a signal handler.
void SignalHandler(int signal) {
  if (signal == SIGINT || signal == SIGUSR1 || signal == SIGTERM) app::StopProcess = 1;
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
  sigaction(SIGUSR1, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
    sigaction(SIGPIPE, &action, nullptr);
}

namespace {
void kavrotool_setup_signals() { SetupSignals(); }
}  // namespace

PHP_FUNCTION(kavrotool_setup_signals) {
  (void)execute_data;
  (void)return_value;
  kavrotool_setup_signals();
}
