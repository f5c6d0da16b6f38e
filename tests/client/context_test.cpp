// Forwarded database names and client-mode application contexts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "IniFile.h"
#include "KavroClient.h"
#include "PathUtil.h"
#include "RedirectUtil.h"
#include "ClientContext.h"
#include "testutil/TestServer.h"

using clienttest::JsonString;
using clienttest::TestServer;
using utils::RedirectUtil;

namespace {

// dir is where included ini files are looked for. The default does not exist, so a test that needs
// includes has to pass its own folder.
std::shared_ptr<utils::IniFile> Ini(const std::vector<std::string>& lines, const std::string& dir = "/nonexistent") {
  return utils::IniFile::Parse(lines, dir, "");
}

// One user and no databases, enough for login tests. The ini contains line breaks, so it goes
// through JsonString to become a valid JSON string.
std::string UserState(const std::string& ini) {
  return "{\"users\": {\"u\": {\"password\": \"pw\", \"ini\": " + JsonString(ini) + "}}, \"databases\": {}}";
}

// Adds the comparison itself, which counts as 1 for a match and 0 otherwise.
int CountCommand(const TestServer& server, const std::string& command) {
  int n = 0;
  for (size_t i = 0; i < server.RequestCount(); ++i) n += server.LogField(i, "command") == command;
  return n;
}

}  // namespace

TEST(RedirectDbTest, Table) {
  testutil::TempDir dir;
  std::ofstream(dir.file("more.ini")) << "[REDIRECT]\r\nINC=10.9.9.9\r\n";
  auto ini = Ini({"[REDIRECT]", "SRV=10.0.0.5:6667", "SRV_LOGIN=lg", "SRV_PASSWORD=pp", "LOCAL=127.0.0.1:6666",
                  "BARE=127.0.0.1", "LH=localhost:6666", "NOPORT=10.0.0.7", "[@more]"},
                 dir.path());
  struct Case {
    const char* spec;
    bool result;
    const char* name;
    const char* address;
    const char* login;
    const char* password;
  } cases[] = {
      {"CATALOG", false, "CATALOG", "", "", ""},
      {"CATALOG%SRV%", true, "CATALOG", "10.0.0.5:6667", "lg", "pp"},
      {"CATALOG%SRV%anything", true, "CATALOG", "10.0.0.5:6667", "lg", "pp"},
      {"CATALOG%srv%", true, "CATALOG", "10.0.0.5:6667", "lg", "pp"},
      {"CATALOG%LOCAL%", false, "CATALOG", "", "", ""},
      {"CATALOG%BARE%", false, "CATALOG", "", "", ""},
      {"CATALOG%NOSUCH%", false, "CATALOG%NOSUCH%", "", "", ""},
      {"%SRV%", false, "%SRV%", "", "", ""},
      {"CATALOG%SRV", false, "CATALOG%SRV", "", "", ""},
      {"CATALOG%%", false, "CATALOG%%", "", "", ""},
      {"CATALOG%LH%", true, "CATALOG", "localhost:6666", "", ""},
      {"CATALOG%NOPORT%", true, "CATALOG", "10.0.0.7", "", ""},
      {"CATALOG%INC%", true, "CATALOG", "10.9.9.9", "", ""},
      {"A%SRV%C%D%", true, "A", "10.0.0.5:6667", "lg", "pp"},
  };
  for (const Case& c : cases) {
    // Filled with "x" so that the table also proves that every output is overwritten, even when
    // the result is false.
    std::string name = "x", address = "x", login = "x", password = "x";
    EXPECT_EQ(RedirectUtil::GetRedirectDb(ini, c.spec, name, address, login, password), c.result) << c.spec;
    EXPECT_EQ(name, c.name) << c.spec;
    EXPECT_EQ(address, c.address) << c.spec;
    EXPECT_EQ(login, c.login) << c.spec;
    EXPECT_EQ(password, c.password) << c.spec;
  }
  int start = 0, length = 0;
  // start is the zero-based position of the key and length its size: in "A%B%C%D%" the key "B"
  // sits at 2 with length 1. Without a match both are -1, so they can't be used unchecked.
  EXPECT_TRUE(RedirectUtil::CheckRedirectDb("A%B%C%D%", start, length));
  EXPECT_EQ(start, 2);
  EXPECT_EQ(length, 1);
  EXPECT_FALSE(RedirectUtil::CheckRedirectDb("AB%", start, length));
  EXPECT_EQ(start, -1);
  EXPECT_EQ(length, -1);
}

TEST(RedirectDbTest, LocalhostAddressForwards) {
  auto server = TestServer::Scripted("[{\"payload\": \"12\"}]");
  auto ini = Ini({"[REDIRECT]", "LH=localhost:" + std::to_string(server->port()), "LH_LOGIN=u", "LH_PASSWORD=pw"});
  std::string name, address, login, password;
  ASSERT_TRUE(RedirectUtil::GetRedirectDb(ini, "cat%LH%", name, address, login, password));
  client::KavroClient c;
  c.InitRedirect("", address, login, password, "C");
  EXPECT_EQ(c.MaxMfn(name), 12);
  EXPECT_EQ(server->LogField(0, "client"), "666");
  EXPECT_EQ(server->LogField(0, "forwarded"), "1");
}

// A negative timeout becomes 0. A value that is not wholly a number is dropped in favour of the
// default, so "7s" gives 30 and not 7.
TEST(ClientTimeoutTest, TimeoutShort) {
  struct Case {
    std::vector<std::string> lines;
    int timeout;
  } cases[] = {
      {{"[REDIRECT]", "TIMEOUT_SHORT=-5"}, 0},
      {{"[REDIRECT]", "TIMEOUT_SHORT=7"}, 7},
      {{"[REDIRECT]", "TIMEOUT_SHORT=7s"}, 30},
      {{"[MAIN]"}, 30},
  };
  for (const Case& c : cases) {
    client::KavroClient k;
    k.InitClient("", "h", "u", "p", "1", "C");
    EXPECT_EQ(k.LoadIni(Ini(c.lines)), c.timeout);
    EXPECT_EQ(k.GetTimeout(), c.timeout);
  }
}

TEST(ClientContextTest, LoginTakesTheServersIni) {
  auto server = TestServer::Stateful(
      UserState("[MAIN]\r\nMAXCYCLE=77\r\nGUID_OPTION=1\r\nMAXDOCSEARCH=12x\r\nLIBDIR=/tmp/\r\n"
                "[REDIRECT]\r\nTIMEOUT_SHORT=4\r\n"));
  app::KavroAppContext* ctx = app::kavro_app_init_client(server->host().c_str(), "u", "pw", 'C');
  ASSERT_NE(ctx, nullptr);
  EXPECT_TRUE(ctx->clientMode);
  EXPECT_EQ(ctx->maxCycle, 77);
  EXPECT_EQ(ctx->guidOption, 1);
  EXPECT_EQ(ctx->maxDocSearch, 1000);  // not wholly a number
  EXPECT_EQ(ctx->client->GetTimeout(), 4);
  EXPECT_TRUE(ctx->client->GetLogin());
  // The server's ini never names the folder of shared libraries.
  EXPECT_EQ(ctx->mainIni->Get("MAIN", "LIBDIR", ""), "");
  // The login was request 1. Setting 41 makes the logout at closing go out as 42, which is checked
  // at the end.
  EXPECT_EQ(app::kavro_app_client_get_reqnum(ctx), 1);
  app::kavro_app_client_set_reqnum(ctx, 41);
  EXPECT_EQ(app::kavro_app_client_get_reqnum(ctx), 41);

  app::KavroAppContext* second = app::kavro_app_init_client(server->host().c_str(), "u", "pw", 'C');
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->client->GetClientId(), ctx->client->GetClientId());
  EXPECT_EQ(server->LogField(0, "client"), ctx->client->GetClientId());
  // The order of closing fixes the log: entries 0 and 1 are the logins, 2 is the logout of second,
  // and 3 that of ctx. Swapping the two calls would break the check of request 42.
  app::kavro_app_close(second);
  app::kavro_app_close(ctx);
  EXPECT_EQ(CountCommand(*server, "B"), 2);  // once per context
  EXPECT_EQ(server->LogField(3, "request"), "42");
}

TEST(ClientContextTest, RefusedLoginsAndArguments) {
  auto server = TestServer::Stateful(UserState("[MAIN]\r\nMAXCYCLE=12x\r\n"));
  const std::string host = server->host();
  EXPECT_EQ(app::kavro_app_init_client(host.c_str(), "u", "wrong", 'C'), nullptr);
  EXPECT_EQ(app::kavro_app_init_client(host.c_str(), "nobody", "pw", 'C'), nullptr);
  EXPECT_EQ(CountCommand(*server, "B"), 0);  // a refused login sets no flag, so nothing to log out
  // A zero byte and a byte above the ASCII range are refused as the arm code by all three ways of
  // making a context, whether or not they log in.
  for (char arm : {'\0', static_cast<char>(200)}) {
    EXPECT_EQ(app::kavro_app_init_client(host.c_str(), "u", "pw", arm), nullptr);
    EXPECT_EQ(app::kavro_app_init_client_nologin("", host.c_str(), "1", "u", "pw", arm), nullptr);
    EXPECT_EQ(app::kavro_app_init_client_redirect(Ini({}), host.c_str(), "u", "pw", arm), nullptr);
  }
  EXPECT_EQ(app::kavro_app_init_client("", "u", "pw", 'C'), nullptr);
  EXPECT_EQ(app::kavro_app_init_client(host.c_str(), nullptr, "pw", 'C'), nullptr);
  app::KavroAppContext* ctx = app::kavro_app_init_client(host.c_str(), "u", "pw", 'C');
  ASSERT_NE(ctx, nullptr);
  // The login succeeds, but MAXCYCLE=12x is not a number, so the default of 5000 stays.
  EXPECT_EQ(ctx->maxCycle, 5000);
  app::kavro_app_close(ctx);
}

TEST(ClientContextTest, ServerIniIncludesOnlyPlainNamesBesideTheExecutable) {
  const std::string exeDir = utils::PathUtil::GetDirectoryName(utils::PathUtil::GetExePathA());
  // The file has to lie beside the executable, a folder that other runs may share, so the process
  // id keeps the names apart.
  const std::string name = "client_include_" + std::to_string(getpid()) + ".ini";
  std::ofstream(exeDir + "/" + name) << "[MAIN]\r\nMAXDOCSEARCH=321\r\n";
  testutil::TempDir outside;
  std::ofstream(outside.file("evil.ini")) << "[MAIN]\r\nMAXCYCLE=1\r\n";
  // An include is written without its extension, so the last four characters are cut off. The
  // absolute path and the one with ".." must be ignored: if evil.ini were read, maxCycle would be
  // 1 and not 5000.
  const std::string ini = "[@" + name.substr(0, name.size() - 4) + "]\r\n[@" + outside.path() +
                          "/evil]\r\n[@../evil]\r\n";
  app::KavroAppContext* ctx =
      app::kavro_app_init_client_nologin(ini.c_str(), "127.0.0.1:1", "5", "u", "pw", 'C');
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->maxDocSearch, 321);
  EXPECT_EQ(ctx->maxCycle, 5000);
  EXPECT_EQ(ctx->client->GetClientId(), "5");
  app::kavro_app_close(ctx);
  unlink((exeDir + "/" + name).c_str());
}

TEST(ClientContextTest, RedirectContextSharesTheIni) {
  auto ini = Ini({"[MAIN]", "MAXCYCLE=9"});
  app::KavroAppContext* ctx = app::kavro_app_init_client_redirect(ini, "127.0.0.1:1", "u", "pw", 'C');
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->maxCycle, 9);
  EXPECT_TRUE(ctx->client->IsRedirect());
  EXPECT_EQ(ctx->client->GetClientId(), "666");
  // Changed after the context was made, so finding the value through mainIni proves that both use
  // one ini object and not a copy.
  ini->Put("REDIRECT", "LATER", "10.1.1.1");
  EXPECT_EQ(ctx->mainIni->Get("REDIRECT", "LATER", ""), "10.1.1.1");
  app::kavro_app_close(ctx);
}

// The forwarding mark does not replace the password: a wrong one gets a negative code, while the
// right one gets 2, one more than the single record.
TEST(ClientContextTest, ForwardingGrantsNoAccess) {
  auto server = TestServer::Stateful(
      "{\"users\": {\"u\": {\"password\": \"pw\", \"ini\": \"\"}}, \"databases\": {\"cat\": {\"records\": "
      "{\"1\": [[1, \"a\"]]}}}}");
  client::KavroClient wrong;
  wrong.InitRedirect("", server->host(), "u", "guess", "C");
  EXPECT_LT(wrong.MaxMfn("cat"), 0);
  client::KavroClient right;
  right.InitRedirect("", server->host(), "u", "pw", "C");
  EXPECT_EQ(right.MaxMfn("cat"), 2);
}

TEST(ClientContextTest, SilentServerGivesNoAnswerAfterTheIniTimeout) {
  auto server = TestServer::Scripted("[{\"silent\": true}]");
  // Without this setting the default of 30 seconds would apply and overrun the upper limit of 13
  // below.
  app::KavroAppContext* ctx = app::kavro_app_init_client_nologin("[REDIRECT]\r\nTIMEOUT_SHORT=3\r\n",
                                                                 server->host().c_str(), "7", "u", "pw", 'C');
  ASSERT_NE(ctx, nullptr);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ctx->client->MaxMfn("cat"), -500);
  // Three polls of a second each; the upper bound only catches a wait that never ends.
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, 2.0);
  EXPECT_LT(took, 3 + 10.0);
  app::kavro_app_close(ctx);
}
