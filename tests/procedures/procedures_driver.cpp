// Runs one procedure in a process of its own, for the tests that kill it.
//
//   procedures_driver EXECDIR PROCEDURE NAME [READYFD [GOFD]]
//
// EXECDIR holds the main ini "kavro_server.ini"; PROCEDURE is "empty",
// "delete", "create", "reorgif", "reorgmf", "reorgexmf", "createdict",
// "diagmfn" or "merge:SOURCE,SOURCE..." (NAME the target).
// With READYFD the driver tells where it stands, a byte each time, through
// that descriptor: 's' right before the procedure starts and 'e' once it has
// returned, so that a test can kill a run that has ended. With GOFD it
// waits, after its 's', for a byte from that descriptor before it starts:
// a signal sent meanwhile reaches it before the procedure begins.
// SIGUSR1 asks the procedure to stop. The protocol goes to standard output;
// the exit code is 0 when the procedure returned 0, else 1.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "TestPrefix.h"
#include "app_context.h"
#include "procedures.h"
#include "record_index.h"
#include "testutil/ProcEnv.h"

int main(int argc, char** argv) {
  testutil::AdoptParentPrefix();  // the shared objects of the test that started it
  if (argc < 4) return 2;
  recif::InstallIndexServices();
  struct sigaction stop {};
  stop.sa_handler = [](int) { app::StopProcess = 1; };
  ::sigaction(SIGUSR1, &stop, nullptr);
  testdb::AppPtr app = proctest::AppFor(argv[1]);
  const std::string procedure = argv[2];
  const std::string name = argv[3];
  const int ready = argc > 4 ? std::atoi(argv[4]) : -1;
  if (ready >= 0 && ::write(ready, "s", 1) != 1) return 2;
  if (argc > 5) {
    const int go = std::atoi(argv[5]);
    char byte = 0;
    ssize_t n = 0;
    while ((n = ::read(go, &byte, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1) return 2;
    ::close(go);
  }
  int rc = 2;
  if (procedure == "empty") rc = kavro_server_proc::KavroEmptyDB(app.get(), name, std::cout);
  else if (procedure == "delete") rc = kavro_server_proc::KavroDeleteDB(app.get(), name, std::cout);
  else if (procedure == "create") rc = kavro_server_proc::KavroNewDB(app.get(), name, {}, std::cout);
  else if (procedure == "reorgif") rc = kavro_server_proc::KavroReorgIf(app.get(), name, std::cout);
  else if (procedure == "reorgmf") rc = kavro_server_proc::KavroReorgMf(app.get(), name, std::cout);
  else if (procedure == "reorgexmf") rc = kavro_server_proc::KavroReorgExMf(app.get(), name, std::cout);
  else if (procedure == "createdict")
    rc = kavro_server_proc::KavroCreateDict(app.get(), name, kavro_server_proc::DictOption::Both, std::cout);
  else if (procedure == "diagmfn") rc = kavro_server_proc::KavroDiagMfn(app.get(), name, 0, 0, std::cout);
  else if (procedure.rfind("merge:", 0) == 0) {
    std::vector<std::string> sources;
    std::istringstream list(procedure.substr(6));
    for (std::string s; std::getline(list, s, ',');) sources.push_back(s);
    rc = kavro_server_proc::KavroMergeDB(app.get(), sources, name, std::cout);
  }
  if (ready >= 0) {
    std::cout.flush();
    // A test that no longer listens does not make this run fail.
    ::signal(SIGPIPE, SIG_IGN);
    (void)!::write(ready, "e", 1);
    ::close(ready);
  }
  return rc == 0 ? 0 : 1;
}
