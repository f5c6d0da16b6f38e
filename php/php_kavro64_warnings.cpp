// Warnings of the engine shown as PHP warnings of the running call.
//
// The engine speaks of things the script can mend but that return no code
// of their own (a format read in the wrong encoding, an index-table line
// that fails). It reaches this function through its host-warning service
// while it works, so a user error handler runs inside the engine's call: a
// bailout from it (exit() in the handler, a time-out) is caught here and
// re-raised by the module function once the engine has returned, as for the
// PHP hooks.

#include "php_kavro64_shared.h"

#include "app_context.h"

void ShowEngineMessage(int type, const char* text) {
  if (kavro64_bailout_pending || EG(exception)) return;
  zend_execute_data* const frame = EG(current_execute_data);
  zend_try {
    php_error_docref(nullptr, type, "%s", text);
  }
  zend_catch {
    kavro64_bailout_pending = true;
    EG(current_execute_data) = frame;
  }
  zend_end_try();
}

namespace {

void ShowWarning(const char* text) { ShowEngineMessage(E_WARNING, text); }

}  // namespace

void InstallWarningService() {
  app::KavroServices services = app::GetServices();
  services.hostWarning = ShowWarning;
  app::SetServices(services);
}

void InstallBusyService() {
  app::KavroServices services = app::GetServices();
  services.hostBusy = ShowWarning;
  app::SetServices(services);
}
