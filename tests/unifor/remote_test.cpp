// UNIFOR calls that run on a server: in client mode on the connected one,
// for a forwarded database name ("NAME%KEY%") on the one [REDIRECT] names.
// The loopback protocol server answers as scripted and logs every request.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "app_context.h"
#include "Lists.h"
#include "fields.h"
#include "record_read.h"
#include "result_codes.h"
#include "testutil/ClientSpace.h"
#include "testutil/TestServer.h"
#include "testutil/UniforFixture.h"

namespace {

using clienttest::Answers;
using clienttest::ClientSpace;
using clienttest::RequestParams;
using clienttest::TestServer;
using namespace unifortest;

// The format text a request asked the server to run.
std::string SentFormat(const TestServer& server, size_t n) {
  // The first parameter is the database and the second the format. A shorter request gives "", so
  // the caller's comparison fails without an index out of range.
  const std::vector<std::string> params = RequestParams(server, n);
  return params.size() > 1 ? params[1] : "";
}

class RemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseOwnPrefix();
    InstallServices();
  }
};

TEST_F(RemoteTest, ClientModeSendsTheWholeCall) {
  // Answers are used up in request order. In each one the first line is the return code and the
  // rest is the text.
  auto server = TestServer::Scripted(Answers({"0\r\nTORY\r\n", "0\r\nx"}));
  ClientSpace cs(server->host(), "books");
  kavro_32::Kavronewrec(cs.space, 0);
  // 'L' upper-cases its prefix first and keeps the answer's line break.
  EXPECT_EQ(Call(cs.space, "Lhis").text, "TORY\r\n");
  // Sending "LHIS" for "Lhis" shows that the upper-casing happens before the request, not on the
  // server.
  EXPECT_EQ(SentFormat(*server, 0), "!&uf('LHIS')");
  EXPECT_EQ(RequestParams(*server, 0)[0], "books");
  // Apostrophes reach the server's UNIFOR through '+9F39'.
  EXPECT_EQ(Call(cs.space, "LROCK'N'ROLL").text, "x");
  // An apostrophe would end the quoted literal, so the argument is cut at each one: LROCK, N and
  // ROLL become separate literals with a nested call between them that yields the character.
  EXPECT_EQ(SentFormat(*server, 1), "!&uf('LROCK',&uf('+9F39'),'N',&uf('+9F39'),'ROLL')");
}

TEST_F(RemoteTest, LineBreaksOfTheAnswer) {
  // ',', '++' and '+3J' lose one final "\r\n" or "\n", while a lone "\r" stays. '8' and '+~'
  // return the answer unchanged, leading line break included.
  struct Case {
    std::string arg;
    std::string answer;
    std::string text;
  } cases[] = {
      {",abc", "abc\r\n", "abc"}, {"++0x", "abc\n", "abc"},        {",abc", "\n", ""},
      {"++1", "abc\r", "abc\r"},  {"8,@1,,0,0", "\r\nline\r\n", "\r\nline\r\n"},
      {"+~1,river", "a\r\n", "a\r\n"}, {"+3J,K=A", "7\r\n", "7"},
  };
  // Answer i belongs to case i, so every call must send exactly one request; an extra one would
  // shift all later answers and the formats checked below.
  std::vector<std::string> payloads;
  for (const Case& c : cases) payloads.push_back("0\r\n" + c.answer);
  auto server = TestServer::Scripted(Answers(payloads));
  ClientSpace cs(server->host(), "books");
  kavro_32::Kavronewrec(cs.space, 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Result r = Call(cs.space, cases[i].arg);
    EXPECT_EQ(r.code, 0) << cases[i].arg;
    EXPECT_EQ(r.text, cases[i].text) << cases[i].arg;
    EXPECT_EQ(SentFormat(*server, i), "!&uf('" + cases[i].arg + "')");
  }
}

TEST_F(RemoteTest, ClientSearchFormatsTheRecordsTheServerNames) {
  // The script follows three searches: the hits 7 and 12 and then their two records, a bare count,
  // and the hits 40 and 12 with their records. A record is fetched by a request of its own, in the
  // order of the hits.
  auto server = TestServer::Scripted(Answers({"0\r\n7\r\n12\r\n", "0\r\n7#0\r\n0#1\r\n200#Title 7",
                                              "0\r\n12#0\r\n0#1\r\n200#Title 12", "0\r\n3\r\n",
                                              "0\r\n40\r\n12\r\n", "0\r\n40#0\r\n0#1\r\n200#Title 40",
                                              "0\r\n12#0\r\n0#1\r\n200#Title 12"}));
  ClientSpace cs(server->host(), "books");
  kavro_32::Kavronewrec(cs.space, 0);
  EXPECT_EQ(Call(cs.space, "+3Sbooks,2,/A=HISTORY$/,v200").text, "Title 7Title 12");
  // The caller's v200 stays on the client. The server is asked only for record numbers, one to a
  // line, and each record is then read and formatted here.
  EXPECT_EQ(SentFormat(*server, 0), "!&uf('+3Sbooks,2,/A=HISTORY$/,mfn(1)#')");
  EXPECT_EQ(server->LogField(1, "command"), "C");
  // A count of 0 returns the number of hits and reads no record, so the next search is request 4.
  // The empty database name is filled in with the current one before sending.
  EXPECT_EQ(Call(cs.space, "+3S,0,/A=HISTORY$/").text, "3");
  EXPECT_EQ(SentFormat(*server, 3), "!&uf('+3Sbooks,0,/A=HISTORY$/,mfn(1)#')");
  // The server answers the last hits highest first: formatted in that order.
  EXPECT_EQ(Call(cs.space, "+3Sbooks,-2,/A=HISTORY$/,v200").text, "Title 40Title 12");
}

TEST_F(RemoteTest, SilentServerIsAFormatErrorOfTheCall) {
  auto server = TestServer::Scripted(R"([{"silent": true}])");
  // The short timeout keeps the wait for the silent server brief.
  ClientSpace cs(server->host(), "books", "[REDIRECT]\r\nTIMEOUT_SHORT=1\r\n");
  kavro_32::Kavronewrec(cs.space, 0);
  const Result r = Call(cs.space, "Lhis");
  EXPECT_EQ(r.code, kNoServerAnswer);
  EXPECT_EQ(r.text, "");
  // The log shows the call as it was sent, already upper-cased, and mfn 0 because shelf 0 holds a
  // new record.
  EXPECT_EQ(LogCount("Client format error &uf(LHIS) db books mfn 0"), 1);
}

// Here the context is local and the catalogue exists on disk, so only the database name in a call
// decides whether it goes to the server.
class ForwardingTest : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    MakeCatalogue(dir_.path());
  }
  // A local context whose [REDIRECT] entry SRV names the server.
  AppPtr App(const TestServer& server) {
    // The port is known only once the server runs, so the server is created before the context.
    // SRV and LOC lead to the same port: if a LOC call were forwarded by mistake, it would show up
    // in the request count.
    return LocalApp(dir_.path(), "[MAIN]\r\n[REDIRECT]\r\nSRV=localhost:" + std::to_string(server.port()) +
                                     "\r\nSRV_LOGIN=service\r\nSRV_PASSWORD=pw\r\nTIMEOUT_SHORT=1\r\n"
                                     "LOC=127.0.0.1:" + std::to_string(server.port()) + "\r\n");
  }
  testutil::TempDir dir_;
};

TEST_F(ForwardingTest, ForwardedNamesRunOnTheirServer) {
  auto server = TestServer::Scripted(Answers({"0\r\n2", "0\r\nHistory 3", "0\r\n5"}));
  AppPtr app = App(*server);
  SpacePtr books = OpenDb(app.get(), dir_.path(), "books");
  // The record read here into shelf 0 is what travels with the forwarded call, as the check of
  // params[3] shows.
  ASSERT_EQ(kavro_32::KavroRecord(books.get(), 0, 1), kOk);

  EXPECT_EQ(Call(books.get(), "Jbooks%SRV%,K=WORD").text, "2");
  const std::vector<std::string> params = RequestParams(*server, 0);
  ASSERT_EQ(params.size(), 4u);
  EXPECT_EQ(params[0], "books");
  // The "%SRV%" part is removed before sending, so the server sees a plain name of its own and
  // does not forward again.
  EXPECT_EQ(params[1], "!&uf('Jbooks,K=WORD')");
  EXPECT_NE(params[3].find("200#Title 1"), std::string::npos);  // the record with its fields
  EXPECT_EQ(server->LogField(0, "user"), "service");

  EXPECT_EQ(Call(books.get(), "7books%SRV%,/K=HISTORY/ v200").text, "History 3");
  EXPECT_EQ(SentFormat(*server, 1), "!&uf('7books,/K=HISTORY/ v200')");
  EXPECT_EQ(Call(books.get(), "+P0books%SRV%,K=HISTORY").text, "5");
  // Loopback entries and unknown keys are not forwarded: the literal name
  // has no parameter file here.
  EXPECT_EQ(Call(books.get(), "Jbooks%LOC%,K=WORD").text, "");
  EXPECT_EQ(Call(books.get(), "Jbooks%NONE%,K=WORD").text, "");
  // The three forwarded calls made one request each; the LOC and NONE calls added none.
  EXPECT_EQ(server->RequestCount(), 3u);
}

TEST_F(ForwardingTest, SilentServerEmptiesTheOutputAndGivesItsCode) {
  auto server = TestServer::Scripted(R"([{"silent": true}])");
  AppPtr app = App(*server);
  SpacePtr books = OpenDb(app.get(), dir_.path(), "books");
  ASSERT_EQ(kavro_32::KavroRecord(books.get(), 0, 3), kOk);
  // Record 3 of the local books is loaded, yet the text must be empty: a server that fails to
  // answer is not replaced by local data.
  const Result r = Call(books.get(), "Dbooks%SRV%,@3,v200");
  EXPECT_EQ(r.code, kNoServerAnswer);
  EXPECT_EQ(r.text, "");
  // The log keeps the call as the caller wrote it, with "%SRV%", and names the local record.
  EXPECT_EQ(LogCount("Format error -500 &uf(Dbooks%SRV%,@3,v200) db books mfn 3"), 1);
}

}  // namespace
