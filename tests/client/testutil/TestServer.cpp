#include "TestServer.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace clienttest {

namespace {

std::string ScriptPath() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/kavro_test_server.py";
}

}  // namespace

std::string JsonString(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Answers(const std::vector<std::string>& payloads) {
  std::string out = "[";
  for (const std::string& p : payloads) out += (out.size() > 1 ? "," : "") + ("{\"payload\": " + JsonString(p) + "}");
  return out + "]";
}

std::vector<std::string> RequestParams(const TestServer& server, size_t n) {
  const std::string raw = server.LogField(n, "raw");
  const std::string body = raw.substr(raw.find('\n') + 1);
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < body.size()) {
    const size_t end = body.find("\r\n", pos);
    if (end == std::string::npos) break;
    lines.push_back(body.substr(pos, end - pos));
    pos = end + 2;
  }
  return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(10, lines.size())),
                                  lines.end());
}

std::unique_ptr<TestServer> TestServer::Scripted(const std::string& answersJson) {
  std::unique_ptr<TestServer> s(new TestServer());
  if (!s->Start("--script", "{\"answers\": " + answersJson + "}")) throw std::runtime_error("server did not start");
  return s;
}

std::unique_ptr<TestServer> TestServer::Stateful(const std::string& stateJson) {
  std::unique_ptr<TestServer> s(new TestServer());
  if (!s->Start("--state", stateJson)) throw std::runtime_error("server did not start");
  return s;
}

bool TestServer::Start(const std::string& flag, const std::string& json) {
  const std::string config = dir_.file("config.json");
  std::ofstream(config) << json;
  int out[2];
  if (pipe(out) != 0) return false;
  const std::string log = dir_.file("requests.log");
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test that crashed
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execlp("python3", "python3", ScriptPath().c_str(), "--log", log.c_str(), flag.c_str(), config.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  port_ = std::atoi(line.c_str());
  return port_ > 0;
}

TestServer::~TestServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string TestServer::LogText() const {
  std::ifstream in(dir_.file("requests.log"));
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> TestServer::Log() const {
  std::vector<std::string> lines;
  std::istringstream in(LogText());
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string TestServer::LogField(size_t n, const std::string& key) const {
  const std::vector<std::string> log = Log();
  if (n >= log.size()) return "<no request>";
  const std::string& j = log[n];
  const std::string tag = "\"" + key + "\": \"";
  size_t pos = j.find(tag);
  if (pos == std::string::npos) return "<no field>";
  pos += tag.size();
  std::string out;
  while (pos < j.size() && j[pos] != '"') {
    if (j[pos] == '\\' && pos + 1 < j.size()) {
      const char e = j[pos + 1];
      if (e == 'u') {
        out += static_cast<char>(std::stoi(j.substr(pos + 2, 4), nullptr, 16));
        pos += 6;
        continue;
      }
      out += e == 'r' ? '\r' : e == 'n' ? '\n' : e == 't' ? '\t' : e;
      pos += 2;
      continue;
    }
    out += j[pos++];
  }
  return out;
}

}  // namespace clienttest
