// Runs one procedure in a process of its own, for the tests that kill it.
//
//   procedures_driver EXECDIR PROCEDURE NAME [READYFD]
//
// EXECDIR holds the main ini "kavro_server.ini"; PROCEDURE is "empty",
// "delete", "create", "reorgif", "reorgmf", "reorgexmf", "createdict",
// "diagmfn" or "merge:SOURCE,SOURCE..." (NAME the target).
// With READYFD a byte is written to that descriptor right before the
// procedure starts. SIGUSR1 asks the procedure to stop. The protocol goes to
// standard output; the exit code is 0 when the procedure returned 0, else 1.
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
  if (argc > 4) {
    const int fd = std::atoi(argv[4]);
    if (::write(fd, "x", 1) != 1) return 2;
    ::close(fd);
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
  return rc == 0 ? 0 : 1;
}
