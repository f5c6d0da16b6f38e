// Blocks on forwarded databases (NAME%KEY% through [REDIRECT]): the exact
// request a block becomes, the server's answers as entries, the local run
// going on after the block, and the local address running the block here.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../client/testutil/TestServer.h"
#include "IniFile.h"
#include "KavroClient.h"
#include "global_ctx.h"
#include "fields.h"
#include "record_read.h"
#include "testutil/gbl_db.h"

namespace {

using clienttest::TestServer;
using gbltest::DataFolder;
using gbltest::Fields;

std::string Escaped(std::string text) {
  for (char& c : text) {
    if (c == '\r') c = '\x1f';
    if (c == '\n') c = '\x1e';
  }
  return text;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i > 0 ? "\r\n" : "") + lines[i];
  return out;
}

TEST(ParseCommandsTest, BlockEnds) {
  struct Case {
    std::vector<std::string> lines;  // the block starts at line 0
    int end;
  } cases[] = {
      {{"NEWMFN", "'x'", "ADD", "1", "", "'a'", "", "END", "ADD"}, 8},
      // A field command passes over its four lines, END among them.
      {{"NEWMFN", "'x'", "ADD", "END", "", "'a'", "", "END", "X"}, 8},
      {{"CORREC", "'x'", "", "'K'", "IF", "'1'", "NEWMFN", "'y'", "END", "FI", "END", "END"}, 11},
      {{"CORREC", "'x'", "", "'K'", "REPEAT", "END", "UNTIL", "'0'", "END", "X"}, 9},
      // A stray FI or UNTIL inside is passed over; "//" lines are comments.
      {{"NEWMFN", "'x'", "FI", "UNTIL", "'1'", "// END", "END"}, 7},
      // A two-line command whose argument reads END ends the block there.
      {{"NEWMFN", "'x'", "PUTLOG", "END", "'p'", "END"}, 4},
      // No END: the block goes to the end of the program and beyond it.
      {{"NEWMFN", "'x'", "IF", "'1'", "ADD", "1"}, 9},
      {{"NEWMFN"}, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(global::detail::ParseCommands(c.lines, "END", 0, true), c.end) << Joined(c.lines);
  }
  // Without stop-after-first the scan runs to the end word of its level.
  const std::vector<std::string> body = {"IF", "'1'", "FI", "ADD", "1", "", "'a'", "", "FI", "END"};
  EXPECT_EQ(global::detail::ParseCommands(body, "FI", 0, false), 9);
  EXPECT_EQ(global::detail::ParseCommands(body, "UNTIL", 0, false), 10);
}

class Remote : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = TestServer::Stateful(
        "{\"users\": {\"svc\": {\"password\": \"secret\"}}, \"databases\": {\"catalog\": {}}}");
    data_.CreateDb("books");
    books_ = data_.Open("books");
    own_ = DataFolder::Add(books_.get(), {{1, "Война и мир"}, {2, "Толстой"}});
    ASSERT_EQ(kavro_32::KavroRecord(books_.get(), 0, own_), 0);
    baseline_ = gbltest::OpenFdCount(data_.dir());
  }
  void SetIni(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> lines = {"[REDIRECT]",
                                      "SRV=localhost:" + std::to_string(server_->port()),
                                      "SRV_LOGIN=svc",
                                      "SRV_PASSWORD=secret",
                                      "LOC=127.0.0.1:" + std::to_string(server_->port()),
                                      "TIMEOUT_SHORT=3"};
    lines.insert(lines.end(), extra.begin(), extra.end());
    data_.app()->mainIni = utils::IniFile::Parse(lines, data_.dir(), "");
  }
  // The "J" request of `program` sent with the run's record.
  std::string Request(int n, const std::string& program) {
    std::string record;
    client::KavroClient::EncodeRecord(books_.get(), 0, true, true, record);
    auto body = [&](const std::string& password) {
      return "J\r\nC\r\nJ\r\n666\r\n" + std::to_string(n) + "\r\n" + password + "\r\nsvc\r\n\r\n1\r\n\r\nbooks\r\n1\r\n" +
             Escaped(program) + "\r\n" + Escaped(record) + "\r\n";
    };
    return std::to_string(body("secret").size()) + "\n" + body("***");
  }

  DataFolder data_;
  gbltest::SpacePtr books_;
  std::unique_ptr<TestServer> server_;
  int own_ = 0;
  int baseline_ = 0;
};

TEST_F(Remote, NewmfnBlockGoesToTheServer) {
  SetIni();
  const Fields before = gbltest::Read(books_.get(), 0);
  const std::string expected = Request(1, "0\r\nNEWMFN\r\n'catalog'\r\nADD\r\n10\r\n\r\n'\xCA\xED\xE8\xE3\xE0'\r\n\r\nEND");
  auto r = gbltest::Run(books_.get(), 0,
                        {"!0", "NEWMFN", "'Catalog%Srv%'", "ADD", "10", "", "'Книга'", "", "END",  //
                         "ADD", "11", "", "'after'", ""});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.log, "GBL_PROTOCOL=NEWMFN catalog%srv%: NEWMFN catalog 9 lines, record " + std::to_string(own_) +
                       " of books with 2 fields, ifupdate 1@@@");
  ASSERT_EQ(server_->RequestCount(), 1u);
  EXPECT_EQ(server_->LogField(0, "raw"), expected);
  // The run's record only got what the local commands after the block add;
  // no space was opened or handed back for the block.
  Fields after = before;
  after.emplace_back(11, "after");
  EXPECT_EQ(gbltest::Read(books_.get(), 0), after);
  EXPECT_TRUE(r.spaces.empty());
  EXPECT_EQ(gbltest::OpenFdCount(data_.dir()), baseline_);
}

TEST_F(Remote, CorrecBlockWithNestedRegionsGoesWhole) {
  SetIni({"FLC_GLOBAL=1", "IFUPDATE_GLOBAL=0"});
  const std::vector<std::string> block = {"CORREC", "'x'", "",   "'K'", "IF", "'1'", "NEWMFN",
                                          "'other'", "ADD", "1",  "",    "'n'", "",   "END",
                                          "FI",      "DEL", "1",  "1",   "",    "",   "END"};
  std::vector<std::string> program = {"0", "CORREC", "'catalog%srv%'"};
  program.insert(program.end(), block.begin() + 2, block.end());
  program.insert(program.end(), {"ADD", "12", "", "'after'", ""});
  std::string sent = "0\r\nCORREC\r\n'catalog'";
  for (size_t i = 2; i < block.size(); ++i) sent += "\r\n" + block[i];
  std::string expected = Request(1, sent);
  expected.replace(expected.find("\r\nbooks\r\n1\r\n"), 12, "\r\nbooks\r\n0\r\n");
  expected += "*\r\n";
  expected.replace(0, expected.find('\n'), std::to_string(std::stoi(expected) + 3));

  auto r = gbltest::Run(books_.get(), 0, program);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.log, "GBL_PROTOCOL=CORREC catalog%srv%: CORREC catalog 22 lines, record " + std::to_string(own_) +
                       " of books with 2 fields, ifupdate 0, flags *@@@");
  EXPECT_EQ(server_->LogField(0, "raw"), expected);
  EXPECT_EQ(gbltest::Read(books_.get(), 0).back(), (std::pair<int, std::string>{12, "after"}));
  EXPECT_TRUE(r.spaces.empty());
}

TEST_F(Remote, AnswersAndFailuresBecomeEntries) {
  auto silent = TestServer::Scripted("[{\"raw\": \"\"}]");
  SetIni({"DEAD=localhost:" + std::to_string(silent->port())});
  kavro_32::Kavrofldadd(books_.get(), 0, 3, 0, "cat'alog%srv%");
  const std::vector<std::string> tail = {"ADD", "10", "", "'v'", "", "END", "ADD", "11", "", "'after'", ""};
  struct Case {
    std::string db;
    std::string err;
    size_t requests;  // reaching the stateful server
  } cases[] = {
      // The server's -8888 and its text.
      {"'nosuch%srv%'", "GBL_ERROR=NEWMFN nosuch%srv%: no database nosuch@@@IND_ERROR=9@@@", 1},
      {"'catalog%dead%'", "GBL_ERROR=NEWMFN catalog%dead%: no answer from server@@@IND_ERROR=9@@@", 0},
      // The name travels between apostrophes.
      {"v3", "GBL_ERROR=NEWMFN cat'alog%srv%: the name cannot be sent@@@IND_ERROR=9@@@", 0},
  };
  for (const Case& c : cases) {
    const size_t already = server_->RequestCount();
    std::vector<std::string> program = {"0", "NEWMFN", c.db};
    program.insert(program.end(), tail.begin(), tail.end());
    const Fields before = gbltest::Read(books_.get(), 0);
    auto r = gbltest::Run(books_.get(), 0, program);
    EXPECT_EQ(r.err, c.err) << c.db;
    EXPECT_EQ(server_->RequestCount() - already, c.requests) << c.db;
    // The run stopped at the block: the ADD after it did not run.
    EXPECT_EQ(gbltest::Read(books_.get(), 0), before) << c.db;
  }
  // A program CP1251 cannot carry is not sent.
  auto r = gbltest::Run(books_.get(), 0, {"!0", "NEWMFN", "'catalog%srv%'", "ADD", "10", "", "'中'", "", "END"});
  EXPECT_EQ(r.err, "GBL_ERROR=NEWMFN catalog%srv%: the program cannot be sent in CP1251@@@IND_ERROR=9@@@");
  EXPECT_EQ(server_->RequestCount(), 1u);
}

TEST_F(Remote, LocalAddressRunsTheBlockHere) {
  SetIni();
  data_.CreateDb("store%loc%");
  auto r = gbltest::Run(books_.get(), 0,
                        {"0", "NEWMFN", "'store%loc%'", "ADD", "10", "", "v1", "", "END", "ADD", "11", "", "'after'", ""});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(server_->RequestCount(), 0u);
  ASSERT_EQ(r.spaces.size(), 1u);
  EXPECT_EQ(gbltest::Read(r.spaces[0].get(), 0), (Fields{{10, "Война и мир"}}));
  EXPECT_EQ(DataFolder::Write(r.spaces[0].get(), 0), 0);
  // Without a database of that name the local run reports it.
  auto missing = gbltest::Run(books_.get(), 0, {"0", "NEWMFN", "'none%loc%'", "ADD", "10", "", "v1", "", "END"});
  EXPECT_EQ(missing.err.rfind("DBN_ERROR=", 0), 0u) << missing.err;
  EXPECT_NE(missing.err.find("=none%loc%@@@"), std::string::npos) << missing.err;
  EXPECT_EQ(server_->RequestCount(), 0u);
}

}  // namespace
