// Starts the loopback protocol server (kavro_test_server.py) on a free
// 127.0.0.1 port and stops it when the object goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../../common/TempDir.h"
#include "PyServer.h"

namespace clienttest {

class TestServer {
 public:
  // answersJson: the array of scripted answers; stateJson: the whole state.
  static std::unique_ptr<TestServer> Scripted(const std::string& answersJson);
  static std::unique_ptr<TestServer> Stateful(const std::string& stateJson);

  int port() const { return server_ ? server_->port() : 0; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  const testutil::TempDir& dir() const { return dir_; }

  // The logged requests, one JSON object text each.
  std::vector<std::string> Log() const;
  // Field `key` (a string) of logged request n, JSON escapes undone.
  std::string LogField(size_t n, const std::string& key) const;
  // The whole log file as it stands.
  std::string LogText() const;
  size_t RequestCount() const { return Log().size(); }

 private:
  TestServer() = default;
  bool Start(const std::string& flag, const std::string& json);

  testutil::TempDir dir_;
  std::unique_ptr<PyServer> server_;
};

// Text of a JSON string (quotes and escapes) for bytes taken as Latin-1.
std::string JsonString(const std::string& bytes);
// The scripted answers carrying these payloads, for TestServer::Scripted.
std::string Answers(const std::vector<std::string>& payloads);
// The parameter lines of logged request n: its lines after the ten header lines.
std::vector<std::string> RequestParams(const TestServer& server, size_t n);
// True once a file that a transfer writes beside `target` before renaming
// it ("<target>.XXXXXX") holds at least `size` bytes.
bool PartFileHolds(const std::string& target, uint64_t size);

}  // namespace clienttest
