// Starts one of the Python loopback servers beside this header
// (kavro_test_server.py, http_server.py, smtp_sink.py) and stops it, by
// its pid, when the object goes. The script prints its port on its first
// line of output.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace clienttest {

class PyServer {
 public:
  // script: a file name beside this header; args: its arguments.
  PyServer(const std::string& script, const std::vector<std::string>& args) {
    const std::string here = __FILE__;
    const std::string path = here.substr(0, here.rfind('/') + 1) + script;
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test that crashed
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>(path.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp("python3", argv.data());
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    port_ = std::atoi(line.c_str());
  }
  ~PyServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  PyServer(const PyServer&) = delete;
  PyServer& operator=(const PyServer&) = delete;

  // The port it listens on at 127.0.0.1; 0 when it did not start.
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace clienttest
