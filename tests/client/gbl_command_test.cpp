// "J": a global-correction program sent with the record it runs on, byte
// for byte, and the reading of the server's protocol and error values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KavroClient.h"
#include "app_context.h"
#include "ClientContext.h"
#include "fields.h"
#include "record_read.h"
#include "testutil/ClientSpace.h"
#include "testutil/TestServer.h"

using clienttest::ClientSpace;
using clienttest::JsonString;
using clienttest::TestServer;

namespace {

std::string Answers(const std::vector<std::string>& payloads) {
  std::string out = "[";
  for (const std::string& p : payloads) out += (out.size() > 1 ? "," : "") + ("{\"payload\": " + JsonString(p) + "}");
  return out + "]";
}

std::string Escaped(std::string text) {
  for (char& c : text) {
    if (c == '\r') c = '\x1f';
    if (c == '\n') c = '\x1e';
  }
  return text;
}

// A record in shelf 0 of the client space: MFN 5, two fields.
void FillRecord(kavro_01::TKavroSpace* sp) {
  kavro_32::Kavronewrec(sp, 0);
  kavro_32::Kavrochangemfn(sp, 0, 5);
  kavro_32::Kavrofldadd(sp, 0, 200, 0, "^AВойна и мир");
  kavro_32::Kavrofldadd(sp, 0, 700, 0, "Толстой");
}

// The request as the server logs it (password masked).
std::string Expected(int requestNum, const std::string& db, const std::string& ifUpdate,
                     const std::string& cp1251Program, const std::string& record, const std::string& tail) {
  auto body = [&](const std::string& password) {
    return "J\r\nC\r\nJ\r\n12345\r\n" + std::to_string(requestNum) + "\r\n" + password + "\r\nu\r\n\r\n\r\n\r\n" + db +
           "\r\n" + ifUpdate + "\r\n" + Escaped(cp1251Program) + "\r\n" + Escaped(record) + "\r\n" + tail;
  };
  return std::to_string(body("pw").size()) + "\n" + body("***");
}

const char kProgram[] = "0\r\nADD\r\n910\r\n\r\n'Война'\r\n";
const char kProgramCp1251[] = "0\r\nADD\r\n910\r\n\r\n'\xC2\xEE\xE9\xED\xE0'\r\n";

TEST(GblCommandTest, RequestBytes) {
  struct Case {
    std::string ini;
    std::string db;
    std::string sentDb;
    std::string ifUpdate;
    std::string tail;
  } cases[] = {
      {"", "cat", "cat", "1", ""},
      {"[REDIRECT]\r\nIFUPDATE_GLOBAL=0\r\nFLC_GLOBAL=1\r\n", "/data/books/cat", "cat", "0", "*\r\n"},
      {"[REDIRECT]\r\nAUTOIN_GLOBAL=1\r\nFLC_GLOBAL=11\r\n", "c:\\kavro64\\cat", "cat", "1", "&\r\n"},
      {"[REDIRECT]\r\nFLC_GLOBAL=1\r\nAUTOIN_GLOBAL=1\r\nIFUPDATE_GLOBAL=yes\r\n", "cat", "cat", "yes",
       "*\r\n&\r\n"},
  };
  for (const Case& c : cases) {
    auto server = TestServer::Scripted(Answers({"0\r\n"}));
    ClientSpace cs(server->host(), c.db, c.ini);
    FillRecord(cs.space);
    std::string record;
    client::KavroClient::EncodeRecord(cs.space, 0, true, true, record);
    std::string protocol = "p", errors = "e";
    ASSERT_TRUE(cs.ctx->client->GblCommand(cs.space, 0, kProgram, protocol, errors)) << c.ini;
    EXPECT_EQ(server->LogField(0, "raw"), Expected(1, c.sentDb, c.ifUpdate, kProgramCp1251, record, c.tail)) << c.ini;
    EXPECT_EQ(protocol, "p");
    EXPECT_EQ(errors, "e");
  }
}

TEST(GblCommandTest, WhatCannotTravelIsNotSent) {
  auto server = TestServer::Scripted(Answers({"0\r\nGBL_PROTOCOL=x"}));
  ClientSpace cs(server->host(), "cat");
  FillRecord(cs.space);
  client::KavroClient& c = *cs.ctx->client;
  const std::string refused[] = {
      "0\r\nPUTLOG\r\n'\xE4\xB8\xAD'\r\n",  // a CJK character: no CP1251 byte
      "0\r\nPUTLOG\r\n'\xF0\x9F\x98\x80'\r\n",  // outside the basic plane
      "0\r\nPUTLOG\r\n'\xC2'\r\n",              // not UTF-8
      std::string("0\r\nPUTLOG\r\n'a\x1e") + "b'\r\n",  // would arrive as a line break
      std::string("0\r\nPUTLOG\r\n'a\0b'", 15),
  };
  for (const std::string& p : refused) {
    std::string protocol = "p", errors = "e";
    EXPECT_FALSE(c.GblCommand(cs.space, 0, p, protocol, errors)) << JsonString(p);
    EXPECT_EQ(protocol, "p");
    EXPECT_EQ(errors, "e");
  }
  // A record value that record text cannot carry.
  kavro_32::Kavrofldadd(cs.space, 0, 300, 0, "a\nb");
  std::string protocol, errors;
  EXPECT_FALSE(c.GblCommand(cs.space, 0, kProgram, protocol, errors));
  EXPECT_EQ(server->RequestCount(), 0u);

  // CP1251 characters outside the letters travel as their bytes.
  FillRecord(cs.space);
  ASSERT_TRUE(c.GblCommand(cs.space, 0, "'№ €'", protocol, errors));
  EXPECT_NE(server->LogField(0, "raw").find("\r\n'\xB9 \x88'\r\n"), std::string::npos);
  EXPECT_EQ(protocol, "x");
}

TEST(GblCommandTest, Answers) {
  struct Case {
    std::string payload;
    std::string protocol;  // "p" and "e" are the values before the call
    std::string errors;
  } cases[] = {
      {"-8888\r\nno such database", "p", "no such database"},
      {"-8888", "p", "-8888"},
      {"-3", "p", "-3"},
      {"-3\r\nERROR=ignored", "p", "-3"},
      {"0\r\nERROR=bad field#1\r\nGBL_PROTOCOL=added 910", "added 910", "bad field"},
      {"0\r\nIND_ERROR=4#GBL_ERROR=x@@@\r\nFLC=checked#\r\nERROR=two", "checked", "4, two"},
      {"0\r\nFLC=f#GBL_PROTOCOL=g\r\nGBL_PROTOCOL=h", "f, g, h", "e"},
      {"0\x1e" "GBL_PROTOCOL=escaped\x1f\x1e" "ERROR=too", "escaped", "too"},
      {"ERROR=first line#\r\n", "p", "first line"},  // not a number reads as 0
      {"0\r\nnothing here\r\nGBL_PROTOCOL", "p", "e"},
      {"", "p", "e"},
  };
  for (const Case& c : cases) {
    auto server = TestServer::Scripted(Answers({c.payload}));
    ClientSpace cs(server->host(), "cat");
    FillRecord(cs.space);
    std::string protocol = "p", errors = "e";
    EXPECT_TRUE(cs.ctx->client->GblCommand(cs.space, 0, kProgram, protocol, errors)) << JsonString(c.payload);
    EXPECT_EQ(protocol, c.protocol) << JsonString(c.payload);
    EXPECT_EQ(errors, c.errors) << JsonString(c.payload);
  }
}

TEST(GblCommandTest, NoAnswerLeavesOutputs) {
  auto server = TestServer::Scripted("[{\"raw\": \"\"}]");  // closes without a word
  ClientSpace cs(server->host(), "cat", "[REDIRECT]\r\nTIMEOUT_SHORT=2\r\n");
  FillRecord(cs.space);
  std::string protocol = "p", errors = "e";
  EXPECT_FALSE(cs.ctx->client->GblCommand(cs.space, 0, kProgram, protocol, errors));
  EXPECT_EQ(protocol, "p");
  EXPECT_EQ(errors, "e");
  EXPECT_EQ(server->RequestCount(), 1u);
}

}  // namespace
