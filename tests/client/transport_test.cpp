// The transport of the request protocol: request framing, how answers are
// judged complete, the memory, file and callback forms, and the time-outs
// and stops of the socket layer, against the loopback test server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "NetUtil.h"
#include "ProcessSync.h"
#include "RedirectUtil.h"
#include "app_context.h"
#include "testutil/TestServer.h"

using clienttest::JsonString;
using clienttest::TestServer;
using utils::RedirectUtil;

namespace {

// Sends the lines with the memory form; the payload, or "<null>".
std::string Ask(const std::string& host, const std::vector<std::string>& lines, int timeout = 5) {
  uint64_t length = 0;
  char* body = RedirectUtil::RequestBuffer("", lines, false, length);
  uint64_t size = 0;
  char* answer = RedirectUtil::RedirectRequest("", body, length, host, timeout, false, size);
  std::free(body);
  if (answer == nullptr) return "<null>";
  std::string out(answer, size);
  EXPECT_EQ(answer[size], '\0');
  std::free(answer);
  return out;
}

// A raw answer of ten header lines (line 4 as given) and a payload.
std::string RawAnswer(const std::string& line4, const std::string& payload) {
  return "0\r\n\r\n\r\n" + line4 + "\r\n\r\n\r\n\r\n\r\n\r\n\r\n" + payload;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

using testutil::ReadFile;

}  // namespace

TEST(RequestFramingTest, BodiesAndEscapes) {
  struct Case {
    std::vector<std::string> lines;
    std::string body;
  } cases[] = {
      {{}, ""},
      {{"X"}, "X\r\n"},
      {{"A", "C"}, "A\r\nC\r\n"},
      {{"", "pw"}, "\r\npw\r\n"},
  };
  for (const Case& c : cases) {
    uint64_t length = 99;
    char* body = RedirectUtil::RequestBuffer("", c.lines, false, length);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(std::string(body, length), c.body);
    EXPECT_EQ(body[length], '\0');
    std::free(body);
  }
  std::string text = "a\r\nb";
  RedirectUtil::EncodeNewLines(text);
  EXPECT_EQ(text, "a\x1f\x1e" "b");
  RedirectUtil::DecodeNewLines(text);
  EXPECT_EQ(text, "a\r\nb");
  char ctext[] = "x\ny\rz";
  RedirectUtil::EncodeNewLines(ctext);
  EXPECT_STREQ(ctext, "x\x1ey\x1fz");
}

TEST(RequestFramingTest, WireFormIsLengthLfBody) {
  auto server = TestServer::Scripted("[{\"payload\": \"0\"}]");
  EXPECT_EQ(Ask(server->host(), {"A", "C"}), "0");
  EXPECT_EQ(Ask(server->host(), {}), "0");
  EXPECT_EQ(server->LogField(0, "raw"), "6\nA\r\nC\r\n");
  EXPECT_EQ(server->LogField(1, "raw"), "0\n");
}

TEST(AnswerTest, DeclaredSizeDecidesCompleteness) {
  // Line 4 "25": complete from 25 + 2 = 27 bytes on.
  const std::string header = RawAnswer("25", "");  // 23 bytes
  ASSERT_EQ(header.size(), 23u);
  struct Case {
    std::string raw;
    std::string expected;
  } cases[] = {
      {header + "abcd", "abcd"},                      // 27 bytes: accepted
      {header + "abcde", "abcde"},                    // more than declared: accepted
      {header + "abc", "<null>"},                     // 26 bytes: truncated
      {RawAnswer("", "x"), "x"},                      // empty line 4 reads 0
      {RawAnswer("zz", "x"), "<null>"},               // no number: memory form fails
      {RawAnswer("-5", "x"), "<null>"},               // negative: fails
      {RawAnswer("99999999999", "x"), "<null>"},      // overflowing: malformed
      {"0\r\n\r\n\r\n0\r\n\r\n\r\n\r\n\r\n\r\n", "<null>"},  // nine header lines
      {RawAnswer("0", ""), ""},                       // ten lines, empty payload
      {"0\n\n\n0\r\r\n\n\n\n\n\n-140", "-140"},        // LF and lone CR end lines too
      {"", "<null>"},                                 // empty answer
  };
  std::string script = "[";
  for (const Case& c : cases) script += (script.size() > 1 ? "," : "") + ("{\"raw\": " + JsonString(c.raw) + "}");
  auto server = TestServer::Scripted(script + "]");
  for (const Case& c : cases) EXPECT_EQ(Ask(server->host(), {"X"}), c.expected) << c.raw;
}

TEST(AnswerTest, RandomChunkingChangesNoByte) {
  std::string payload = "0\r\n";
  for (int i = 0; i < 500; ++i) payload += static_cast<char>((i * 7919) % 256);
  payload += "KAVRO_BINARY_DATA\r\nend\r";
  std::string script = "[";
  for (int seed = 1; seed <= 6; ++seed)
    script += (seed > 1 ? "," : "") + ("{\"payload\": " + JsonString(payload) + ", \"seed\": " + std::to_string(seed) + "}");
  // Also a chunking that splits each CR LF of the header exactly.
  script += ",{\"payload\": " + JsonString(payload) + ", \"chunks\": [1, 2, 3, 1]}]";
  auto server = TestServer::Scripted(script);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Ask(server->host(), {"X"}), payload) << i;
}

TEST(AnswerTest, FileAndCallbackForms) {
  testutil::TempDir dir;
  const std::string target = dir.file("got.bin");
  const std::string data = std::string("bin\0\r\nary", 9) + "KAVRO_BINARY_DATA" + "tail";
  auto server = TestServer::Scripted(
      "[{\"binary\": " + JsonString(data) + ", \"before\": \"0\\r\\nnoise\", \"seed\": 3},"
      " {\"raw\": " + JsonString(RawAnswer("zz", "KAVRO_BINARY_DATAxyz")) + "},"
      " {\"payload\": \"no marker here at all\"},"
      " {\"binary\": \"\"},"
      " {\"raw\": " + JsonString(RawAnswer("500", "KAVRO_BINARY_DATAshort")) + "}]");
  uint64_t length = 0;
  char* body = RedirectUtil::RequestBuffer("", {"L"}, false, length);
  // Text before the marker is dropped; a second marker is data.
  ASSERT_TRUE(RedirectUtil::RedirectRequest("", body, length, server->host(), 5, true, false, target));
  EXPECT_EQ(ReadFile(target), data);
  // No number in line 4: the file form skips the completeness check.
  std::string got;
  EXPECT_TRUE(RedirectUtil::RedirectRequest("", body, length, server->host(), 5, true, false,
                                            RedirectUtil::Callback([&](const char* d, int n) {
                                              got.append(d, n);
                                              return true;
                                            })));
  EXPECT_EQ(got, "xyz");
  // No marker: failure, and the earlier file stays as it was.
  EXPECT_FALSE(RedirectUtil::RedirectRequest("", body, length, server->host(), 5, true, false, target));
  EXPECT_EQ(ReadFile(target), data);
  // The marker alone: an empty file.
  EXPECT_TRUE(RedirectUtil::RedirectRequest("", body, length, server->host(), 5, true, false, target));
  EXPECT_EQ(ReadFile(target), "");
  // Shorter than declared: failure, the target untouched, nothing beside it.
  EXPECT_FALSE(RedirectUtil::RedirectRequest("", body, length, server->host(), 5, true, false, target));
  EXPECT_EQ(ReadFile(target), "");
  std::free(body);
  int entries = 0;
  if (DIR* d = opendir(dir.path().c_str())) {
    while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
    closedir(d);
  }
  EXPECT_EQ(entries, 1);
}

TEST(AnswerTest, MemoryFormRefusesAnswersOver30MiB) {
  auto server = TestServer::Scripted("[{\"oversize\": 31460000}, {\"oversize\": 31456000}]");
  const pid_t pid = getpid();
  EXPECT_EQ(Ask(server->host(), {"X"}, 30).size(), 6u);  // "<null>"
  EXPECT_EQ(Ask(server->host(), {"X"}, 30).size(), 31456003u);
  // No spill file of this process is left behind.
  DIR* d = opendir("/tmp");
  ASSERT_NE(d, nullptr);
  const std::string mark = "_" + std::to_string(pid) + "_";
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    EXPECT_FALSE(name.find(mark) != std::string::npos && name.size() > 4 &&
                 name.compare(name.size() - 4, 4, ".tmp") == 0)
        << name;
  }
  closedir(d);
}

TEST(AnswerTest, KilledFileTransferLeavesTheOldTarget) {
  testutil::TempDir dir;
  const std::string target = dir.file("target.bin");
  std::ofstream(target) << "old";
  // The server stops after 100 000 bytes until the test is over.
  auto server = TestServer::Scripted("[{\"generated\": 200000, \"pause_at\": 100000, \"pause\": 3600}]");
  const pid_t child = fork();
  if (child == 0) {
    uint64_t length = 0;
    char* body = RedirectUtil::RequestBuffer("", {"L"}, false, length);
    RedirectUtil::RedirectRequest("", body, length, server->host(), 0, true, false, target);
    _exit(0);
  }
  const bool midway = testutil::WaitUntil([&] { return clienttest::PartFileHolds(target, 100000); });
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(midway);
  EXPECT_EQ(ReadFile(target), "old");
}

TEST(AnswerTest, HostTextsAndPorts) {
  auto server = TestServer::Scripted("[{\"payload\": \"ok\"}]");
  EXPECT_EQ(Ask(server->host(), {"X"}), "ok");
  // Ports outside 1-65535 are refused, not wrapped onto another port.
  const int wrapped = server->port() + 65536;
  EXPECT_EQ(Ask("127.0.0.1:" + std::to_string(wrapped), {"X"}), "<null>");
  EXPECT_EQ(Ask("127.0.0.1:0", {"X"}), "<null>");
  EXPECT_EQ(Ask("", {"X"}), "<null>");
  EXPECT_EQ(server->RequestCount(), 1u);
}

TEST(AnswerTest, HighDescriptorNumbersWork) {
  auto server = TestServer::Scripted("[{\"payload\": \"ok\", \"delay\": 0.2}]");
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max < 1200) GTEST_SKIP() << "descriptor limit too low";
  rlimit raised = limit;
  raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2048);
  setrlimit(RLIMIT_NOFILE, &raised);
  std::vector<int> held;
  while (true) {
    const int fd = dup(0);
    if (fd < 0) break;
    held.push_back(fd);
    if (fd > 1100) break;
  }
  EXPECT_EQ(Ask(server->host(), {"X"}), "ok");
  for (int fd : held) close(fd);
  setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(TimeoutTest, SilentServerTimesOutAndLogsWithoutPassword) {
  auto server = TestServer::Scripted("[{\"silent\": true}]");
  const std::string prefix = "kt" + std::to_string(getpid() % 100000);
  const auto start = std::chrono::steady_clock::now();
  // A login request: line 6 and line 12 carry the password.
  std::vector<std::string> lines = {"A", "C", "A", "1", "1", "s3cret", "u", "", "", "", "u", "s3cret"};
  uint64_t length = 0;
  char* body = RedirectUtil::RequestBuffer(prefix, lines, false, length);
  uint64_t size = 0;
  EXPECT_EQ(RedirectUtil::RedirectRequest(prefix, body, length, server->host(), 3, false, size), nullptr);
  std::free(body);
  // Three polls of a second each; the upper bound only catches a wait that never ends.
  const double took = Seconds(start);
  EXPECT_GE(took, 2.0);
  EXPECT_LT(took, 3 + 10.0);
  // The time-out message names the host and the lines, the password lines empty.
  std::string logText;
  if (DIR* d = opendir("/tmp")) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.rfind(prefix, 0) == 0 && name.find("error.log") != std::string::npos) {
        logText += ReadFile("/tmp/" + name);
        unlink(("/tmp/" + name).c_str());
      }
    }
    closedir(d);
  }
  EXPECT_NE(logText.find("request timed out: 03.000"), std::string::npos) << logText;
  EXPECT_NE(logText.find("host: " + server->host()), std::string::npos);
  EXPECT_NE(logText.find("A\r\nC\r\nA\r\n1\r\n1\r\n\r\nu\r\n\r\n\r\n\r\nu\r\n\r\n"), std::string::npos) << logText;
  EXPECT_EQ(logText.find("s3cret"), std::string::npos);
  EXPECT_EQ(server->LogText().find("s3cret"), std::string::npos);
}

TEST(TimeoutTest, FullBacklogFailsTheConnectAfterTwoSeconds) {
  // A listener that never accepts, with its backlog filled.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t len = sizeof sa;
  getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
  const int port = ntohs(sa.sin_port);
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    fillers.push_back(s);
  }
  // The backlog is full once one of them is connected.
  ASSERT_TRUE(testutil::WaitUntil([&] {
    for (int f : fillers) {
      pollfd p{f, POLLOUT, 0};
      if (::poll(&p, 1, 0) == 1 && p.revents == POLLOUT) return true;
    }
    return false;
  }));
  const auto start = std::chrono::steady_clock::now();
  const int s = utils::NetUtil::GetTcpClient("", "127.0.0.1", static_cast<uint16_t>(port), false);
  const double took = Seconds(start);
  EXPECT_EQ(s, -1);
  EXPECT_GE(took, 1.8);
  EXPECT_LT(took, 2 + 10.0);  // only catches a wait that never ends
  for (int f : fillers) close(f);
  close(listener);
}

namespace {
void OnStop(int) { app::StopProcess = 1; }
}  // namespace

TEST(TimeoutTest, StopSignalEndsAnUnlimitedWait) {
  auto server = TestServer::Scripted("[{\"silent\": true}]");
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigaction(SIGUSR1, &sa, nullptr);
  app::StopProcess = 0;
  const pid_t self = getpid();
  const pid_t killer = fork();
  if (killer == 0) {
    // The stop comes once the request has reached the server, while the
    // client waits for an answer that never comes.
    testutil::WaitUntil([&] { return server->RequestCount() > 0; });
    kill(self, SIGUSR1);
    _exit(0);
  }
  // A stop that went unseen would keep this wait going until the test's
  // own time-out ends it.
  EXPECT_EQ(Ask(server->host(), {"X"}, 0), "<null>");
  waitpid(killer, nullptr, 0);
  EXPECT_EQ(app::StopProcess, 1);
  app::StopProcess = 0;
  signal(SIGUSR1, SIG_DFL);
  EXPECT_EQ(server->RequestCount(), 1u);
}
