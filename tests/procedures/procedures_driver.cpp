// Runs one procedure in a process of its own, for the tests that kill it.
//
//   procedures_driver EXECDIR PROCEDURE NAME [READYFD]
//
// EXECDIR holds the main ini "kavro_server.ini"; PROCEDURE is "empty",
// "delete" or "create". With READYFD a byte is written to that descriptor
// right before the procedure starts. The protocol goes to standard output;
// the exit code is 0 when the procedure returned 0, else 1.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "procedures.h"
#include "record_index.h"
#include "testutil/ProcEnv.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  recif::InstallIndexServices();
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
  return rc == 0 ? 0 : 1;
}
