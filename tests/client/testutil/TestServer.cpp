/*
 * Runs a scripted or stateful test server out of a temporary directory and reads back what it
 * logged. A factory passes its JSON to Start, which writes the config file and launches the
 * script. Every log query then goes through LogText, which rereads the file, so repeated calls see
 * new requests. The free functions build answers for a script, split a logged request and look for
 * partly written files.
 */
#include "TestServer.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace clienttest {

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
  // A size above 1 means an entry already follows the bracket, so a comma is due.
  for (const std::string& p : payloads) out += (out.size() > 1 ? "," : "") + ("{\"payload\": " + JsonString(p) + "}");
  return out + "]";
}

std::vector<std::string> RequestParams(const TestServer& server, size_t n) {
  const std::string raw = server.LogField(n, "raw");
  // Drops the length line: "6\nA\r\nC\r\n" leaves "A\r\nC\r\n". Text after the last CR LF is
  // ignored.
  const std::string body = raw.substr(raw.find('\n') + 1);
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < body.size()) {
    const size_t end = body.find("\r\n", pos);
    if (end == std::string::npos) break;
    lines.push_back(body.substr(pos, end - pos));
    pos = end + 2;
  }
  // The min keeps the start iterator in range; ten lines or fewer give an empty result.
  return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(10, lines.size())),
                                  lines.end());
}

bool PartFileHolds(const std::string& target, uint64_t size) {
  const size_t slash = target.rfind('/');
  const std::string dir = target.substr(0, slash);
  const std::string stem = target.substr(slash + 1) + ".";
  bool holds = false;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      struct stat st {};
      // The name must go on past the dot, so for "got.bin" the file "got.bin.a1" counts but
      // "got.bin" itself does not.
      if (name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0 &&
          ::stat((dir + "/" + name).c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) >= size)
        holds = true;
    }
    ::closedir(d);
  }
  return holds;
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
  // The temporary stream closes at the end of this statement, so the config is complete before the
  // server starts.
  std::ofstream(config) << json;
  server_ = std::make_unique<PyServer>("kavro_test_server.py",
                                       std::vector<std::string>{"--log", dir_.file("requests.log"), flag, config});
  return server_->port() > 0;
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
  // Matches only a string value with exactly one space after the colon, and takes its first
  // occurrence.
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
