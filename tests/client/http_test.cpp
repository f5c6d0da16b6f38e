// HTTP GET, download and HEAD through libcurl against a loopback server
// (testutil/http_server.py, HTTPS with a certificate made at test time).

#include <dirent.h>
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KavroCurl.h"
#include "KavroHttp.h"
#include "LogUtil.h"
#include "NetUtil.h"
#include "TempDir.h"
#include "testutil/PyServer.h"

namespace {

using utils::NetUtil;

using clienttest::PyServer;

using testutil::ReadFile;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string Pattern(size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i % 256);
  return bytes;
}

class HttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                             "NO_PROXY", "no_proxy"})
      unsetenv(name);
    plain_ = new PyServer("http_server.py", {});
    tls_ = new PyServer("http_server.py", {"--tls", tlsDir_.path()});
  }
  static void TearDownTestSuite() {
    delete plain_;
    delete tls_;
    plain_ = tls_ = nullptr;
  }
  void SetUp() override {
    ASSERT_GT(plain_->port(), 0);
    ASSERT_GT(tls_->port(), 0);
    utils::SetCurlCaFile("");
    utils::curltest::SetLibraryNames("", "");
  }
  void TearDown() override {
    utils::SetCurlCaFile("");
    utils::curltest::SetLibraryNames("", "");
    std::remove(LogPath().c_str());
    // The log's named mutex, named after the prefix and this program.
    shm_unlink((prefix() + program_invocation_short_name + "XPFERRORTLOG").c_str());
  }

  static std::string Url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(plain_->port()) + path;
  }
  static std::string TlsUrl(const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(tls_->port()) + path;
  }
  std::string prefix() const { return "krhttp" + std::to_string(getpid()) + "_"; }
  std::string LogPath() const { return std::string(utils::LogUtil::kLogDir) + prefix() + "xpft_error.log"; }

  static PyServer* plain_;
  static PyServer* tls_;
  static testutil::TempDir tlsDir_;
};

PyServer* HttpTest::plain_ = nullptr;
PyServer* HttpTest::tls_ = nullptr;
testutil::TempDir HttpTest::tlsDir_;

TEST_F(HttpTest, GetDeliversBodyAndFollowsUpToTenRedirects) {
  std::string body, error = "keep";
  EXPECT_TRUE(NetUtil::CurlHttpGet(prefix(), "", Url("/hello"), body, error));
  EXPECT_EQ(body, "hello body");
  EXPECT_EQ(error, "keep");

  EXPECT_TRUE(NetUtil::CurlHttpGet(prefix(), "", Url("/redirect/3"), body, error));
  EXPECT_EQ(body, "final after redirects");

  const std::string eleven = Url("/redirect/11");
  EXPECT_FALSE(NetUtil::CurlHttpGet(prefix(), "", eleven, body, error));
  EXPECT_EQ(error, "curl error " + eleven + " Number of redirects hit maximum amount");
}

TEST_F(HttpTest, LibcurlIsNotResidentBetweenCalls) {
  std::string body, error;
  ASSERT_TRUE(NetUtil::CurlHttpGet(prefix(), "", Url("/hello"), body, error));
  ASSERT_TRUE(NetUtil::CurlHttpHead(prefix(), "", Url("/hello"), error));
  EXPECT_EQ(dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(HttpTest, ErrorStatusFailsWithBodyKept) {
  std::string body, error;
  const std::string url = Url("/status/404");
  EXPECT_FALSE(NetUtil::CurlHttpGet(prefix(), "", url, body, error));
  EXPECT_EQ(body, "status 404 body");
  EXPECT_EQ(error, "curl error " + url + " HTTP response code said error");
}

TEST_F(HttpTest, CutBodyFailsWithThePartReceived) {
  std::string body, error;
  EXPECT_FALSE(NetUtil::CurlHttpGet(prefix(), "", Url("/cut"), body, error));
  EXPECT_EQ(body, std::string(100, 'x'));
  EXPECT_EQ(error.rfind("curl error " + Url("/cut") + " ", 0), 0u) << error;
}

TEST_F(HttpTest, GetIntoMemoryStopsAtThirtyMiB) {
  std::string body, error;
  EXPECT_FALSE(NetUtil::CurlHttpGet(prefix(), "", Url("/bytes/" + std::to_string(31 << 20)), body, error));
  EXPECT_EQ(body.size(), utils::kCurlMaxBodyBytes);
  EXPECT_EQ(body, Pattern(utils::kCurlMaxBodyBytes));
  EXPECT_NE(error.find("Failed writing received data"), std::string::npos) << error;
}

TEST_F(HttpTest, HeadAcceptsOkAndRedirectStatusesOnly) {
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {{"/hello", true},       {"/status/302", true}, {"/status/308", true},
                        {"/status/404", false}, {"/status/309", false}, {"/status/500", false},
                        {"/status/204", false}};
  for (const Case& c : cases) {
    std::string error = "keep";
    EXPECT_EQ(NetUtil::CurlHttpHead(prefix(), "", Url(c.path), error), c.ok) << c.path;
    EXPECT_EQ(error, "keep") << c.path;
  }
}

TEST_F(HttpTest, SilentServerEndsHeadAndGetWithinTheirTimeOuts) {
  const auto start = std::chrono::steady_clock::now();
  auto head = std::async(std::launch::async, [&] {
    std::string error;
    return NetUtil::CurlHttpHead(prefix(), "", Url("/silent"), error) ? std::string("true") : error;
  });
  std::string body = "keep", error;
  EXPECT_FALSE(NetUtil::CurlHttpGet(prefix(), "", Url("/silent"), body, error));
  EXPECT_NE(error.find("Timeout was reached"), std::string::npos) << error;
  EXPECT_EQ(body, "");
  const std::string headError = head.get();
  EXPECT_NE(headError.find("Timeout was reached"), std::string::npos) << headError;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LE(seconds, utils::kCurlTimeoutSeconds + 10);
}

TEST_F(HttpTest, HttpsNeedsTheConfiguredCertificate) {
  std::string body, error;
  EXPECT_FALSE(NetUtil::CurlHttpGet(prefix(), "", TlsUrl("/hello"), body, error));
  EXPECT_EQ(error.rfind("curl error " + TlsUrl("/hello") + " ", 0), 0u) << error;
  error.clear();
  EXPECT_FALSE(NetUtil::CurlHttpHead(prefix(), "", TlsUrl("/hello"), error));
  EXPECT_FALSE(error.empty());

  utils::SetCurlCaFile(tlsDir_.file("cert.pem"));
  error = "keep";
  EXPECT_TRUE(NetUtil::CurlHttpGet(prefix(), "", TlsUrl("/hello"), body, error));
  EXPECT_EQ(body, "hello body");
  EXPECT_TRUE(NetUtil::CurlHttpHead(prefix(), "", TlsUrl("/redirect/1"), error));
  EXPECT_EQ(error, "keep");
}

TEST_F(HttpTest, OnlyHttpAndHttpsAreFetchedAlsoOnRedirects) {
  const std::string local = ReadFile("/etc/hostname");
  for (const std::string& url : {std::string("file:///etc/hostname"), Url("/to-file")}) {
    std::string body, error;
    EXPECT_FALSE(NetUtil::CurlHttpGet(prefix(), "", url, body, error)) << url;
    EXPECT_TRUE(body.empty()) << url;
    EXPECT_NE(error.find("Unsupported protocol"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(NetUtil::CurlHttpHead(prefix(), "", "file:///etc/hostname", error));
    EXPECT_NE(error.find("Unsupported protocol"), std::string::npos) << error;
  }
}

TEST_F(HttpTest, CredentialsInTheUrlNeverReachTheErrorText) {
  const std::string url = "http://reader:s3cret@127.0.0.1:" + std::to_string(plain_->port()) + "/status/404";
  std::string body, error;
  EXPECT_FALSE(NetUtil::CurlHttpGet(prefix(), "", url, body, error));
  EXPECT_EQ(error, "curl error http://***@127.0.0.1:" + std::to_string(plain_->port()) +
                       "/status/404 HTTP response code said error");

  const std::pair<const char*, const char*> masks[] = {
      {"https://u:p@host/x@y", "https://***@host/x@y"},
      {"http://host/a?b=c@d", "http://host/a?b=c@d"},
      {"u:p@host:8080", "***@host:8080"},
      {"ftp://a@b@host#f", "ftp://***@host#f"},
      {"", ""},
  };
  for (const auto& [in, out] : masks) EXPECT_EQ(utils::CurlMaskUrl(in), out) << in;
}

TEST_F(HttpTest, GetFileReplacesTheTargetOnlyWhenComplete) {
  testutil::TempDir dir;
  const std::string target = dir.file("doc.bin");
  std::string error = "keep";
  ASSERT_TRUE(NetUtil::CurlHttpGetFile(prefix(), "", Url("/bytes/300001"), target, error));
  EXPECT_EQ(error, "keep");
  EXPECT_EQ(ReadFile(target), Pattern(300001));

  for (const char* path : {"/cut", "/status/404", "/nothing"}) {
    error.clear();
    EXPECT_FALSE(NetUtil::CurlHttpGetFile(prefix(), "", Url(path), target, error)) << path;
    EXPECT_FALSE(error.empty()) << path;
    EXPECT_EQ(ReadFile(target), Pattern(300001)) << path;
  }
  // Nothing is left beside the target.
  int entries = 0;
  if (DIR* d = opendir(dir.path().c_str())) {
    while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
    closedir(d);
  }
  EXPECT_EQ(entries, 1);

  error = "keep";
  EXPECT_FALSE(NetUtil::CurlHttpGetFile(prefix(), "", Url("/hello"), dir.file("no/such/dir/f"), error));
  EXPECT_EQ(error, "keep");
}

TEST_F(HttpTest, WithoutLibcurlEveryOperationFailsOnceAndTouchesNothing) {
  utils::curltest::SetLibraryNames("libkavro-no-curl.so.4", "libkavro-no-curl.so");
  testutil::TempDir dir;
  std::string body = "body", error = "keep";
  EXPECT_FALSE(NetUtil::CurlHttpGet(prefix(), "", Url("/hello"), body, error));
  EXPECT_EQ(Count(ReadFile(LogPath()), "curl load failed"), 1u);
  EXPECT_FALSE(NetUtil::CurlHttpGetFile(prefix(), "", Url("/hello"), dir.file("f"), error));
  EXPECT_EQ(Count(ReadFile(LogPath()), "curl load failed"), 2u);
  EXPECT_FALSE(NetUtil::CurlHttpHead(prefix(), "", Url("/hello"), error));
  EXPECT_EQ(Count(ReadFile(LogPath()), "curl load failed"), 3u);
  EXPECT_EQ(body, "body");
  EXPECT_EQ(error, "keep");
  EXPECT_NE(access(dir.file("f").c_str(), F_OK), 0);
}

TEST_F(HttpTest, LibraryFolderIsUsedOnlyWhenAbsolute) {
  // The fallback name exists only in a folder of ours, as a link to libcurl.
  const char* real = "/usr/lib/x86_64-linux-gnu/libcurl.so.4";
  if (access(real, F_OK) != 0) GTEST_SKIP() << "no " << real;
  testutil::TempDir dir;
  const std::string lib = dir.file("libkavro-curl-copy.so");
  ASSERT_EQ(symlink(real, lib.c_str()), 0);
  utils::curltest::SetLibraryNames("libkavro-no-curl.so.4", "libkavro-curl-copy.so");

  std::string body, error;
  EXPECT_TRUE(NetUtil::CurlHttpGet(prefix(), dir.path(), Url("/hello"), body, error));
  EXPECT_EQ(body, "hello body");

  // The same folder named relative to the working directory is not used.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir("/"), 0);
  body.clear();
  const bool loaded = NetUtil::CurlHttpGet(prefix(), dir.path().substr(1), Url("/hello"), body, error);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(Count(ReadFile(LogPath()), "curl load failed"), 1u);
}

}  // namespace
