// The XPFT context against the loopback protocol server: files and the
// shell in client mode, and a database opened through a forwarding key.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "IniFile.h"
#include "MD5.h"
#include "Kavro64Context.h"
#include "TempDir.h"
#include "Xpft.h"
#include "app_context.h"
#include "formatter.h"
#include "record_read.h"
#include "space.h"
#include "testutil/ClientSpace.h"
#include "testutil/EngineContext.h"
#include "testutil/TestServer.h"

namespace xpft {
namespace test {
namespace {

using testutil::ReadFile;
using testutil::WriteFile;

class RuntimeClient : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(files_.path() + "/notes.txt", "remote notes\r\n");
    // The server knows one user, one file folder and one database with a single record. Files that
    // the tests ask for as kPathParEntry1 are served from the folder listed here under "2".
    server_ = clienttest::TestServer::Stateful(
        "{\"users\": {\"u\": {\"password\": \"pw\", \"ini\": \"\"}}, \"files\": {\"2\": " +
        clienttest::JsonString(files_.path()) +
        "}, \"databases\": {\"books\": {\"guid\": false, \"records\": {\"1\": [[200, \"remote\"]]}}}}");
    // A fatal failure in SetUp makes gtest skip the test body, so the tests use server_ without
    // checking it.
    ASSERT_TRUE(server_);
  }
  // The last request of a command: its parameter lines.
  std::vector<std::string> LastParams(const std::string& command) {
    const size_t count = server_->RequestCount();
    // Walks from the newest request back to 0. The index is compared before it is lowered, so
    // request 0 is looked at and the unsigned counter does not wrap inside the loop.
    for (size_t n = count; n-- > 0;) {
      if (server_->LogField(n, "command") == command) return clienttest::RequestParams(*server_, n);
    }
    return {};
  }

  // Declared ahead of server_, so the folder is removed only after the server object is gone.
  testutil::TempDir files_;
  testutil::TempDir out_;
  std::unique_ptr<clienttest::TestServer> server_;
};

TEST_F(RuntimeClient, FilesComeFromTheServer) {
  clienttest::ClientSpace cs(server_->host(), "books");
  Kavro64Context ctx(cs.space);
  const std::string copy = out_.path() + "/copy.txt";
  EXPECT_EQ(KavroGetFile(cs.space, kPathParEntry1, "notes.txt", copy), 0);
  EXPECT_EQ(ReadFile(copy), "remote notes\r\n");
  EXPECT_NE(KavroGetFile(cs.space, kPathParEntry1, "notes.txt", copy), 0);  // never overwritten
  EXPECT_NE(KavroGetFile(cs.space, kPathParEntry1, "missing.txt", out_.path() + "/m"), 0);
  std::string path;
  size_t size = 0;
  char* bytes = ctx.ReadFile(kPathParEntry1, "NOTES.TXT", false, path, size);
  // The server gets the name as the format wrote it.
  EXPECT_EQ(bytes, nullptr);
  // The buffer belongs to the caller and is released with free, which accepts the null pointer
  // expected here.
  std::free(bytes);
  bytes = ctx.ReadFile(kPathParEntry1, "notes.txt", false, path, size);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes, size), "remote notes\r\n");
  std::free(bytes);
  EXPECT_EQ(ctx.FileMd5(kPathParEntry1, "notes.txt", false), utils::MD5("remote notes\r\n").hexdigest());
  // Starts at 1 so that the 0 below proves the call wrote it: for a file on the server no date is
  // given.
  long date = 1;
  ctx.ReadFileDate(kPathParEntry1, "notes.txt", false, date);
  EXPECT_EQ(date, 0);
}

TEST_F(RuntimeClient, ShellCommandRunsOnTheServer) {
  clienttest::ClientSpace cs(server_->host(), "books");
  Kavro64Context ctx(cs.space);
  ctx.ExecuteShellCommand("echo 'x'");
  EXPECT_EQ(ctx.GetErrorCode(), 0) << ctx.GetErrorText();
  const std::vector<std::string> params = LastParams("G");
  ASSERT_GE(params.size(), 2u);
  // The command travels as an XPFT format. An apostrophe would end the literal around it, so both
  // become a &uf call between literals; the command ends in one, which leaves the last literal
  // empty.
  EXPECT_EQ(params[1], "!system('echo ',&uf('+9F39'),'x',&uf('+9F39'),'')");
}

TEST_F(RuntimeClient, ForwardedDatabaseIsOpenedAndTheClientRestored) {
  testutil::TempDir dir;
  const std::string path = testdb::CreateDb(dir.path(), "local");
  EngineParts parts = OpenEngineDb(path, 2);
  // The key between the percent signs, SRV, is looked up in this section: the entry itself gives
  // host and port, and the entries with _LOGIN and _PASSWORD give the account.
  parts.app->mainIni = utils::IniFile::Parse(
      {"[REDIRECT]", "SRV=localhost:" + std::to_string(server_->port()), "SRV_LOGIN=u", "SRV_PASSWORD=pw"},
      dir.path(), "main.ini");
  Kavro64Context ctx(parts.space.get());
  for (const char* name : {"books%SRV%", "nosuch%SRV%"}) {
    const bool known = std::string(name) == "books%SRV%";
    ctx.PushState();
    // A client space opens without a request; the server answers the reads.
    ASSERT_TRUE(ctx.OpenAltDb(name)) << name;
    EXPECT_TRUE(parts.app->clientMode);
    // A database unknown to the server shows only here, when the first read fails.
    EXPECT_EQ(ctx.LoadRecord(1), known) << name;
    if (known) {
      std::vector<std::string> values;
      ctx.GetRecordField(200, values);
      EXPECT_EQ(values, (std::vector<std::string>{"remote"}));
    }
    // The database is closed before its state is popped. Afterwards the local space, a null client
    // and the local mode must be back, whether or not the record could be read.
    ctx.CloseAltDb();
    ctx.PopState();
    EXPECT_FALSE(parts.app->clientMode) << name;
    EXPECT_EQ(parts.app->client, nullptr) << name;
    EXPECT_EQ(ctx.GetSpace(), parts.space.get());
  }
  // Without an entry for the key the name is a plain name: no such database.
  ctx.PushState();
  EXPECT_FALSE(ctx.OpenAltDb("books%NONE%"));
  ctx.PopState();
  EXPECT_FALSE(parts.app->clientMode);
}

}  // namespace
}  // namespace test
}  // namespace xpft
