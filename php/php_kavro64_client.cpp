// The client-mode application: KavroAppInitClient logs in to a database
// server and takes the user's ini text from it; every record, term, posting
// and format-file request of its spaces then goes to that server.
#include <new>

#include "php_kavro64_shared.h"

#include "app_context.h"
#include "ClientContext.h"

PHP_FUNCTION(KavroAppInitClient) {
  char* host;
  size_t hostLength;
  char* arm;
  size_t armLength;
  char* user;
  size_t userLength;
  char* password;
  size_t passwordLength;
  zval* callbacks = nullptr;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "ssss|a", &host, &hostLength, &arm, &armLength, &user, &userLength,
                            &password, &passwordLength, &callbacks) == FAILURE)
    RETURN_THROWS();

  // The password is handed to the client only; it is never part of a warning.
  app::KavroAppContext* context = app::kavro_app_init_client(host, user, password, armLength > 0 ? arm[0] : '\0');
  if (!context) {
    php_error_docref(nullptr, E_WARNING, "Could not initialize a new Kavro64 app client context");
    RETURN_FALSE;
  }
  SetOptions(context, "");
  if (!context->mainIni) {
    app::kavro_app_close(context);
    php_error_docref(nullptr, E_WARNING, "Client ini file init failed");
    RETURN_FALSE;
  }
  auto* payload = new (std::nothrow) kavro64_app_ctx();
  if (!payload) {
    app::kavro_app_close(context);
    php_error_docref(nullptr, E_WARNING, "malloc error %d", static_cast<int>(sizeof(kavro64_app_ctx)));
    RETURN_FALSE;
  }
  payload->context = context;
  if (callbacks) payload->callbacks = InitCallbacks(callbacks);
  payload->res = zend_register_resource(payload, le_kavro64_app);
  RETURN_RES(payload->res);
}
