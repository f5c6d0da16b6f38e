// Mail over SMTP through libcurl against a loopback sink
// (testutil/smtp_sink.py: STARTTLS and AUTH, records envelope and DATA).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KavroCurl.h"
#include "KavroMail.h"
#include "LogUtil.h"
#include "NetUtil.h"
#include "TempDir.h"
#include "testutil/PyServer.h"
#include "TextUtil.h"

namespace {

using utils::CurlMailContext;
using utils::NetUtil;

constexpr time_t kFixedMoment = 1797242400;  // 14 Dec 2026 10:00:00 UTC
constexpr const char* kFixedGuid = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

using testutil::ReadFile;
using testutil::WriteFile;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The SMTP sink on a free loopback port with a folder of its own.
class Sink {
 public:
  explicit Sink(bool tls)
      : server_("smtp_sink.py", tls ? Args{"--dir", dir_.path(), "--tls"} : Args{"--dir", dir_.path()}) {}
  int port() const { return server_.port(); }
  std::string events() const { return ReadFile(dir_.file("events.log")); }
  std::string data(int n) const { return ReadFile(dir_.file("data-" + std::to_string(n) + ".eml")); }
  std::string cert() const { return dir_.file("cert.pem"); }

 private:
  using Args = std::vector<std::string>;
  testutil::TempDir dir_;
  clienttest::PyServer server_;
};

class MailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                             "NO_PROXY", "no_proxy"})
      unsetenv(name);
    utils::mailtest::Fix(kFixedMoment, 330, kFixedGuid);
    utils::SetCurlCaFile("");
    utils::curltest::SetLibraryNames("", "");
  }
  void TearDown() override {
    utils::mailtest::Reset();
    utils::SetCurlCaFile("");
    utils::curltest::SetLibraryNames("", "");
    std::remove(LogPath().c_str());
    // The log's named mutex, named after the prefix and this program.
    shm_unlink((prefix() + program_invocation_short_name + "XPFERRORTLOG").c_str());
  }
  std::string prefix() const { return "krmail" + std::to_string(getpid()) + "_"; }
  std::string LogPath() const { return std::string(utils::LogUtil::kLogDir) + prefix() + "xpft_error.log"; }

  static CurlMailContext Mail(int port) {
    CurlMailContext mail;
    mail.host = "127.0.0.1";
    mail.port = port;
    mail.from = "library@example.org";
    mail.to = "reader@example.net";
    mail.subject = "Напоминание: срок возврата";
    mail.body = "<p>Здравствуйте!</p>\r\n<p>Книга ждёт вас.</p>";
    return mail;
  }
};

// Base64 lines of a part, decoded.
std::string DecodeBase64Lines(std::string text) {
  std::string joined;
  for (char c : text)
    if (c != '\r' && c != '\n') joined += c;
  std::string out(joined.size(), '\0');
  const int n = utils::TextUtil::Base64Decode(joined.data(), static_cast<int>(joined.size()), out.data(),
                                              static_cast<int>(out.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

TEST_F(MailTest, MessageBytesAndEnvelopeMatchTheGoldenFile) {
  Sink sink(false);
  ASSERT_GT(sink.port(), 0);
  testutil::TempDir files;
  WriteFile(files.file("a.pdf"), std::string("%PDF-1.4\0\r\n\x01\xff", 13));
  WriteFile(files.file("b.pdf"), std::string(200, 'b'));
  const std::string attachments = files.file("a.pdf") + ";;" + files.file("b.pdf") + ";";
  CurlMailContext mail = Mail(sink.port());
  mail.attachments = attachments.c_str();

  std::string error = "keep";
  ASSERT_TRUE(NetUtil::CurlMail(prefix(), "", mail, error)) << error;
  EXPECT_EQ(error, "keep");
  EXPECT_EQ(sink.events(), "MAIL <library@example.org>\nRCPT <reader@example.net>\nDATA 1\n");

  const std::string golden = std::string(KAVRO_TEST_DATA_DIR) + "/mail_golden.eml";
  if (std::getenv("KAVRO_WRITE_GOLDEN")) WriteFile(golden, sink.data(1));
  EXPECT_EQ(sink.data(1), ReadFile(golden));
  EXPECT_EQ(sink.data(1), utils::CurlMailText(mail));
}

TEST_F(MailTest, UrlCarriesThePortUnlessItIs25) {
  CurlMailContext mail = Mail(25);
  EXPECT_EQ(utils::CurlMailUrl(mail), "smtp://127.0.0.1");
  mail.port = 587;
  EXPECT_EQ(utils::CurlMailUrl(mail), "smtp://127.0.0.1:587");

  // The error text names the same URL (a loopback port nobody listens on).
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(probe);
  mail.port = ntohs(address.sin_port);
  std::string error;
  EXPECT_FALSE(NetUtil::CurlMail(prefix(), "", mail, error));
  EXPECT_EQ(error, "curl error smtp://127.0.0.1:" + std::to_string(mail.port) + " Couldn't connect to server");
}

TEST_F(MailTest, HeadersKeepOffsetMinutesAndEncodeAnEmptySubject) {
  utils::mailtest::Fix(kFixedMoment, -150, kFixedGuid);
  CurlMailContext mail = Mail(25);
  mail.subject = "";
  const std::string text = utils::CurlMailText(mail);
  EXPECT_NE(text.find("\r\nDate: Mon, 14 Dec 2026 07:30:00 -0230\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nSubject: =?utf-8?B?" "?=\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nMessage-ID: <{" + std::string(kFixedGuid) + "}@example.org>\r\n"), std::string::npos);
}

TEST_F(MailTest, BodyGoesBase64OnlyWhenItWouldBreakTheMessage) {
  const std::string delimiter = [] {
    const std::string text = utils::CurlMailText(Mail(25));
    const size_t at = text.find("\r\n\r\n--") + 4;
    return text.substr(at, text.find("\r\n", at) - at);
  }();
  struct Case {
    std::string body;
    bool base64;
  };
  const Case cases[] = {
      {"<p>one</p>\r\n<p>two</p>\r\n", false},
      {std::string(998, 'a') + "\r\nend", false},
      {"", false},
      {"line\nbare LF", true},
      {"bare CR\rline", true},
      {"ends in CR\r", true},
      {std::string(999, 'a'), true},
      {"<p>x</p>\r\n" + delimiter + "\r\ntail", true},
      {delimiter + "--", true},
  };
  for (const Case& c : cases) {
    CurlMailContext mail = Mail(25);
    mail.body = c.body.c_str();
    const std::string text = utils::CurlMailText(mail);
    const std::string head = "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: ";
    const size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos);
    const size_t start = text.find("\r\n\r\n", at) + 4;
    const std::string part = text.substr(start, text.rfind("\r\n" + delimiter + "--") - start);
    if (c.base64) {
      EXPECT_EQ(text.compare(at + head.size(), 8, "base64\r\n"), 0) << c.body.substr(0, 40);
      EXPECT_EQ(DecodeBase64Lines(part), c.body) << c.body.substr(0, 40);
      size_t lineStart = 0;
      for (size_t end = part.find("\r\n"); lineStart < part.size();
           lineStart = end + 2, end = part.find("\r\n", lineStart)) {
        if (end == std::string::npos) end = part.size();
        EXPECT_LE(end - lineStart, 76u);
      }
    } else {
      EXPECT_EQ(text.compare(at + head.size(), 6, "8bit\r\n"), 0) << c.body.substr(0, 40);
      EXPECT_EQ(part, c.body);
    }
  }
}

TEST_F(MailTest, AttachmentNamesAreCleanedAndUnreadablePiecesSkipped) {
  testutil::TempDir files;
  const std::string odd = files.file("we\"ird\x01name.pdf");
  WriteFile(odd, "data");
  const std::string list = odd + ";" + files.file("missing.pdf") + ";" + files.path();
  CurlMailContext mail = Mail(25);
  mail.attachments = list.c_str();
  const std::string text = utils::CurlMailText(mail);
  EXPECT_EQ(Count(text, "Content-Disposition: attachment;"), 1u);
  EXPECT_NE(text.find("Content-Disposition: attachment; filename=\"weirdname.pdf\"\r\n"
                      "Content-Type: application/octet-stream\r\n"
                      "Content-Transfer-Encoding: base64\r\n\r\nZGF0YQ==\r\n"),
            std::string::npos)
      << text;
}

TEST_F(MailTest, OnlyPlainAddressesAreSent) {
  Sink sink(false);
  const char* bad[] = {"",
                       "reader@example.net>\r\nRCPT TO:<other@example.net",
                       "<reader@example.net>",
                       "reader@example.net,other@example.net",
                       "two words@example.net",
                       "\"quoted\"@example.net",
                       "o'quote@example.net",
                       "tab\t@example.net",
                       "nul-free\x7f@example.net"};
  for (const char* address : bad) {
    for (bool asSender : {true, false}) {
      CurlMailContext mail = Mail(sink.port());
      (asSender ? mail.from : mail.to) = address;
      std::string error = "keep";
      EXPECT_FALSE(NetUtil::CurlMail(prefix(), "", mail, error)) << address;
      EXPECT_EQ(error, "keep");
    }
  }
  CurlMailContext mail = Mail(sink.port());
  mail.to = nullptr;
  std::string error;
  EXPECT_FALSE(NetUtil::CurlMail(prefix(), "", mail, error));
  mail = Mail(sink.port());
  mail.subject = nullptr;
  EXPECT_FALSE(NetUtil::CurlMail(prefix(), "", mail, error));
  EXPECT_EQ(sink.events(), "");
}

TEST_F(MailTest, SslRunsStartTlsAndVerifiesTheServer) {
  Sink sink(true);
  ASSERT_GT(sink.port(), 0);
  CurlMailContext mail = Mail(sink.port());
  mail.ssl = true;
  std::string error;
  EXPECT_FALSE(NetUtil::CurlMail(prefix(), "", mail, error));  // the certificate is not trusted yet
  EXPECT_EQ(sink.events().find("MAIL"), std::string::npos);

  utils::SetCurlCaFile(sink.cert());
  error.clear();
  ASSERT_TRUE(NetUtil::CurlMail(prefix(), "", mail, error)) << error;
  EXPECT_EQ(sink.events(), "TLS\nMAIL <library@example.org>\nRCPT <reader@example.net>\nDATA 1\n");
  EXPECT_EQ(sink.data(1), utils::CurlMailText(mail));
}

TEST_F(MailTest, CredentialsGoOutOnlyOverTls) {
  CurlMailContext mail;
  {
    // A server without STARTTLS never sees the login, nor the message.
    Sink sink(false);
    mail = Mail(sink.port());
    mail.user = "reader";
    mail.password = "s3cret";
    std::string error;
    EXPECT_FALSE(NetUtil::CurlMail(prefix(), "", mail, error));
    EXPECT_EQ(sink.events(), "");
    EXPECT_EQ(error.find("s3cret"), std::string::npos);
  }
  {
    // Without the ssl flag the login still waits for TLS.
    Sink sink(true);
    utils::SetCurlCaFile(sink.cert());
    mail = Mail(sink.port());
    mail.user = "reader";
    mail.password = "s3cret";
    std::string error;
    ASSERT_TRUE(NetUtil::CurlMail(prefix(), "", mail, error)) << error;
    EXPECT_EQ(sink.events(), "TLS\nAUTH tls=1 user=reader\nMAIL <library@example.org>\nRCPT <reader@example.net>\n"
                             "DATA 1\n");
  }
}

TEST_F(MailTest, WithoutLibcurlNothingIsSentAndOneFailureLogged) {
  Sink sink(false);
  utils::curltest::SetLibraryNames("libkavro-no-curl.so.4", "libkavro-no-curl.so");
  std::string error = "keep";
  EXPECT_FALSE(NetUtil::CurlMail(prefix(), "", Mail(sink.port()), error));
  EXPECT_EQ(error, "keep");
  EXPECT_EQ(Count(ReadFile(LogPath()), "curl load failed"), 1u);
  EXPECT_EQ(sink.events(), "");
}

}  // namespace
