// kavro64_mkdb: makes a small empty database for the demo and the PHP tests,
// with the engine's own creation code.
//
//   kavro64_mkdb DATADIR NAME [--plus]
//
// Creates DATADIR/NAME.par and the empty data files in DATADIR/NAME/ (for
// --plus a plus database with its full-text companion); files that exist
// already are kept. The dictionary fills as the module writes records with
// index update.

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "StringUtils.h"
#include "db_files.h"
#include "mst_format.h"

namespace {

int Fail(const std::string& message) {
  std::cerr << "kavro64_mkdb: " << message << "\n";
  return 1;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The database type word of the master file's control record.
bool MarkPlus(const std::string& path) {
  const int fd = ::open((path + ".mst").c_str(), O_WRONLY);
  if (fd < 0) return false;
  const uint32_t word = htonl(static_cast<uint32_t>(kavro_01::kDbTypePlus));
  const bool ok = ::pwrite(fd, &word, sizeof word, 6 * sizeof(int32_t)) == sizeof word;
  ::close(fd);
  return ok;
}

bool CreateFiles(const std::string& path, bool plus) {
  if (Exists(path + ".mst")) return true;
  return kavro_32::KavroinitNewDB(path.c_str()) == 1 && (!plus || MarkPlus(path));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail("usage: kavro64_mkdb DATADIR NAME [--plus]");
  std::string dataDir = argv[1];
  std::string name = argv[2];
  bool plus = false;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plus") == 0) plus = true;
    else return Fail(std::string("unknown option ") + argv[i]);
  }
  if (!backup::IsSafeDbName(name)) return Fail("bad database name " + name);
  utils::StringUtils::ToLower(name);
  while (dataDir.size() > 1 && dataDir.back() == '/') dataDir.pop_back();

  const std::string dbDir = dataDir + "/" + name;
  ::mkdir(dbDir.c_str(), 0775);
  const std::string path = dbDir + "/" + name;
  if (!CreateFiles(path, plus)) return Fail("cannot create " + path);
  if (plus) {
    const std::string ftDir = path + "--text";
    ::mkdir(ftDir.c_str(), 0775);
    if (!CreateFiles(ftDir + "/text", true)) return Fail("cannot create " + ftDir + "/text");
  }
  const std::string par = dataDir + "/" + name + ".par";
  if (!Exists(par)) {
    std::ofstream out(par, std::ios::binary);
    out << "1=" << dbDir << "/\r\n2=" << dbDir << "/\r\n";
    if (!out) return Fail("cannot write " + par);
  }
  return 0;
}
