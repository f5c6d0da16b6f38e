// '@' sends mail to the loopback SMTP sink; '#' makes QR codes that zbarimg
// reads back; '+*' gives the record's GUID and probes its full-text mutex
// while another process holds it.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "NamedMutex.h"
#include "ProcessSync.h"
#include "StringUtils.h"
#include "TempDir.h"
#include "TextUtil.h"
#include "app_context.h"
#include "fields.h"
#include "locks.h"
#include "record_read.h"
#include "testutil/PyServer.h"
#include "testutil/UniforFixture.h"

namespace {

using namespace unifortest;

// Fixture for the three members. The databases are made once for the whole suite, so files changed
// by one test are seen by the next. app_ and space_ stay empty until a test calls Open, which must
// come before Text.
class MailQrTest : public FolderTest {
 protected:
  static void SetUpTestSuite() {
    FolderTest::SetUpTestSuite();
    MakeCatalogue(root());
    AppPtr ctx(app::kavro_app_init());
    // Declared after ctx and therefore destroyed before it: the space is closed while its
    // application still exists.
    SpacePtr plain = OpenForWrite(ctx.get(), MakeDb(root(), "plain"));
    AddRecord(plain.get(), {{200, "Plain 1"}});
  }
  void SetUp() override {
    ClearLog();
    // Proxy settings inherited from the shell could steer traffic away from the loopback sink.
    // They are removed for the whole process and not put back.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      unsetenv(name);
  }
  // May be called again within a test to switch settings or database. A failed assertion in here
  // ends only this helper, not the calling test.
  void Open(const std::string& ini, const std::string& db = "books") {
    app_ = LocalApp(root(), ini);
    space_ = OpenDb(app_.get(), root(), db);
    ASSERT_EQ(kavro_32::KavroRecord(space_.get(), 0, 1), 0);
  }
  // Expects code 0 even where the member fails: '@' reports its failures in the returned text, not
  // in the code.
  std::string Text(const std::string& arg, int* code = nullptr) {
    const Result r = Call(space_.get(), arg);
    if (code) *code = r.code;
    EXPECT_EQ(r.code, 0) << arg;
    return r.text;
  }


  AppPtr app_;
  SpacePtr space_;
};

TEST_F(MailQrTest, MailReachesTheSink) {
  testutil::TempDir sinkDir;
  clienttest::PyServer sink("smtp_sink.py", {"--dir", sinkDir.path()});
  ASSERT_GT(sink.port(), 0);
  Open("[MAIN]\r\nMAILHOST=127.0.0.1\r\nMAILPORT=" + std::to_string(sink.port()) +
       "\r\nMAILFROMADRESS=\r\nMAILFROM=library@test.local\r\nMAILSUBJECT1='Notice for 'v2\r\n"
       "MAILBODY1=v2,' ',v3\r\nMAILSUBJECT9='no body'\r\nMAILBODY2=v7\r\n");
  app_->uniforCounter = 7;
  EXPECT_EQ(Text("@1r@test.local,Ann,Lee"), "");
  const std::string events = ReadFile(sinkDir.path() + "/events.log");
  EXPECT_NE(events.find("MAIL <library@test.local>"), std::string::npos) << events;
  EXPECT_NE(events.find("RCPT <r@test.local>"), std::string::npos) << events;
  const std::string message = ReadFile(sinkDir.path() + "/data-1.eml");
  // The empty line ends the headers, so this match shows that the body starts with the formatted
  // text, unencoded.
  EXPECT_NE(message.find("\r\n\r\nAnn Lee"), std::string::npos) << message;
  std::string subject;
  // 14 is the byte length of "Notice for Ann" and has to change with it.
  utils::TextUtil::Base64EncodeString("Notice for Ann", 14, subject);
  EXPECT_NE(message.find("Subject: =?utf-8?B?" + subject + "?="), std::string::npos) << message;
  // The caller's record and the UNIFOR counter are as they were.
  EXPECT_EQ(app_->uniforCounter, 7);
  EXPECT_STREQ(kavro_32::Kavrofield(space_.get(), 0, 1, ""), "Title 1");

  struct Case {
    const char* arg;
    const char* text;
  } cases[] = {
      {"@1,Ann", "E-mail - не задан адрес"},
      {"@1", "E-mail - не задан адрес"},
      {"@9r@x", "E-mail - пустой формат тела"},
      {"@2r@test.local,Ann", "E-mail - пустое тело"},
      {"@", "E-mail - нет исходных данных"},
      {"@1not an address,Ann,Lee", "E-mail - письмо не отправлено"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.arg), c.text) << c.arg;
  // None of them reached the sink.
  EXPECT_EQ(ReadFile(sinkDir.path() + "/events.log"), events);

  // Without settings the answer equals that of a bare "@". This comes last because the application
  // has no ini from here on.
  app_->mainIni.reset();
  EXPECT_EQ(Text("@1r@test.local,Ann"), "E-mail - нет исходных данных");
}

TEST_F(MailQrTest, MailWithoutAScratchRecordSaysSo) {
  const std::string par = root() + "/plain.par";
  const std::string saved = ReadFile(par);
  Open("[MAIN]\r\nMAILHOST=127.0.0.1\r\nMAILBODY1=v2\r\n", "plain");
  // Removed only after Open has loaded the record, so the caller's space is ready and the failure
  // falls in preparing the message.
  std::remove(par.c_str());
  EXPECT_EQ(Text("@1r@test.local,Ann"), "E-mail - не удалось подготовить письмо");
  // The folder is shared by the suite, and GuidAndFullTextLock opens "plain" too.
  WriteFile(par, saved);
}

// What zbarimg reads from the image of a Base64 text.
std::string Decode(const std::string& base64, const testutil::TempDir& dir) {
  std::string image;
  if (utils::TextUtil::Base64DecodeString(base64.data(), static_cast<int>(base64.size()), image) <= 0) return "";
  WriteFile(dir.path() + "/qr.jpg", image);
  std::string out;
  if (FILE* pipe = popen(("zbarimg --raw -q -Sbinary " + dir.path() + "/qr.jpg 2>/dev/null").c_str(), "r")) {
    char chunk[4096];
    // Appending by count keeps zero bytes in the decoded data.
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    pclose(pipe);
  }
  return out;
}

std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: 0xFF gives indexes 15 and 15, "FF", while a negative char would
  // index before the table.
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

TEST_F(MailQrTest, QrCodesReadBack) {
#ifndef KAVRO_UNIFOR_HAVE_IMAGE_LIBRARY
  GTEST_SKIP() << "the image library is not built (no libqrencode)";
#endif
  if (std::system("zbarimg --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg is not installed";
  testutil::TempDir work;
  Open("[MAIN]\r\nLIBDIR=" + std::string(KAVRO_UNIFOR_PDFLIB_DIR) + "\r\n");
  const std::string abc = Text("#200,M,abc");
  EXPECT_EQ(Decode(abc, work), "abc");
  EXPECT_EQ(Decode(Text("#200,M,Война и мир, 1869"), work), "Война и мир, 1869");
  // Only the first two commas separate, so later ones belong to the coded text. A size that is not
  // a number still gives an image.
  EXPECT_EQ(Decode(Text("#x,Q,a,b"), work), "a,b");
  // The same image in upper-case hexadecimal.
  std::string image;
  utils::TextUtil::Base64DecodeString(abc.data(), static_cast<int>(abc.size()), image);
  EXPECT_EQ(Text("#H200,M,abc"), Hex(image));
  EXPECT_EQ(Text("#h200,M,abc"), Hex(image));
  for (const char* incomplete : {"#200,M", "#200", "#200,M,", "#"}) EXPECT_EQ(Text(incomplete), "") << incomplete;
  // Without the library: nothing.
  Open("[MAIN]\r\nLIBDIR=" + root() + "/\r\n");
  EXPECT_EQ(Text("#200,M,abc"), "");
}

TEST_F(MailQrTest, QrArgumentsReachTheLibrary) {
#ifndef KAVRO_UNIFOR_HAVE_IMAGE_LIBRARY
  GTEST_SKIP() << "the image library is not built (no libqrencode)";
#endif
  const std::string log = std::string(KAVRO_UNIFOR_IMGLOG_DIR) + "qr_calls.log";
  // The log is compared whole, so lines left by an earlier run would fail the test.
  std::remove(log.c_str());
  Open("[MAIN]\r\nLIBDIR=" + std::string(KAVRO_UNIFOR_IMGLOG_DIR) + "\r\n");
  for (const char* arg : {"#200,M,abc", "#200,X,abc", "#200,,abc", "#x,M,abc", "#H17,H,a,b", "#5,L,x"})
    EXPECT_NE(Text(arg), "") << arg;
  // Levels L, M and H arrive as 0, 1 and 3; both the unknown X and an empty level arrive as 2.
  // Size "x" becomes 4, and the H before 17 selects hexadecimal output without reaching the
  // library.
  EXPECT_EQ(ReadFile(log),
            "200 1 1 80 abc\n200 2 1 80 abc\n200 2 1 80 abc\n4 1 1 80 abc\n17 3 1 80 a,b\n5 0 1 80 x\n");
  std::remove(log.c_str());
}

TEST_F(MailQrTest, GuidAndFullTextLock) {
  Open("");
  // 38 characters and the terminator. Zero-filled, so a GUID that was not read fails the length
  // check below.
  char guid[39] = {};
  kavro_32::KavroReadGuid(space_.get(), 1, guid);
  ASSERT_EQ(std::string(guid).size(), 38u);
  EXPECT_EQ(Text("+*"), guid);
  EXPECT_EQ(Text("+*1"), "0");

  // Another process holds the record's full-text mutex until told to go.
  const std::string name = kavro_32::FullTextMutexName(kavro_32::SharedObjectBase(space_.get()), guid);
  // Made before the fork so that both processes share them: held signals from child to parent,
  // release from parent to child.
  testutil::Pipe held, release;
  const pid_t child = ::fork();
  if (child == 0) {
    utils::NamedMutex mutex;
    // On failure the child leaves without sending the 'x' that the parent asserts. _exit keeps it
    // from running the parent's test teardown and exit handlers.
    if (!mutex.Create(name) || !mutex.WaitTime(5)) ::_exit(1);
    held.Send();
    release.Receive();
    mutex.Release();
    ::_exit(0);
  }
  ASSERT_EQ(held.Receive(), 'x');
  // The probe waits its second for the mutex, then answers.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Text("+*1"), "1");
  // Slightly under the full second, to leave room for timer inaccuracy.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  release.Send();
  // The child is waited for before the next probe, which could otherwise still find the mutex
  // held.
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(Text("+*1"), "0");
  // The probe that found the record free leaves no mutex behind (one per
  // record would pile up in shared memory).
  EXPECT_NE(::access(("/dev/shm/" + name).c_str(), F_OK), 0);

  // An ordinary database keeps no GUIDs.
  Open("", "plain");
  EXPECT_EQ(Text("+*"), "");
  EXPECT_EQ(Text("+*1"), "0");
}

}  // namespace
