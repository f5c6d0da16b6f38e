// A client-mode application context and one client space on it, pointed at
// a test server without logging in (client id 12345, workstation "C", user
// "u", password "pw").
#pragma once

#include <memory>
#include <string>

#include "app_context.h"
#include "space.h"

namespace clienttest {

struct ClientSpace {
  ClientSpace(const std::string& host, const std::string& db, const std::string& ini = "");
  ~ClientSpace();
  ClientSpace(const ClientSpace&) = delete;
  ClientSpace& operator=(const ClientSpace&) = delete;

  app::KavroAppContext* ctx = nullptr;
  kavro_01::TKavroSpace* space = nullptr;
};

}  // namespace clienttest
