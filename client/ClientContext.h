// Client-mode application contexts: every record, term, posting and file
// request of their spaces goes to a database server through the context's
// client::KavroClient.
#pragma once

#include <memory>

#include "app_context.h"

namespace utils {
class IniFile;
}

namespace app {

// Logs in to host ("name" or "name:port") as user and takes the server's
// answer as the main ini. Null on bad arguments (empty host, workstation
// code 0 or above 127, null user or password) or a failed login.
KavroAppContext* kavro_app_init_client(const char* host, const char* user, const char* password, char arm);
// For a login already open: the given client id and ini text; nothing sent.
KavroAppContext* kavro_app_init_client_nologin(const char* ini, const char* host, const char* clientId,
                                               const char* user, const char* password, char arm);
// A forwarding client (client id "666", marked requests) sharing the
// caller's ini; nothing sent.
KavroAppContext* kavro_app_init_client_redirect(const std::shared_ptr<utils::IniFile>& ini, const char* host,
                                                const char* user, const char* password, char arm);

}  // namespace app

namespace client {

// Puts the client's request functions into the services of a context: the
// engine reaches the server through them (every client-mode context made
// here gets them).
void FillClientServices(app::KavroServices& services);

}  // namespace client
