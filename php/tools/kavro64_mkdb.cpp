// kavro64_mkdb: makes a small empty database for the demo and the PHP tests,
// with the engine's own creation code.
//
//   kavro64_mkdb DATADIR NAME [--plus] [--exec EXECDIR]
//
// Creates the empty data files in DATADIR/NAME/ (for --plus a plus database
// with its full-text companion, the companion's index table and its "texts"
// folder), DATADIR/NAME.par naming that folder on every line (1 to 11) as
// database creation writes it, so that the index table NAME.fst and the
// other description files lie there too, and the work folder
// DATADIR/workdir/ (mode 0700), which the batch tools need when the main ini
// lies in DATADIR and sets no [MAIN] workdir. Files and folders that exist
// already are kept (a plus database made before the tool wrote the
// companion's table gets it when the command runs again); a parameter file
// whose lines are not the ones the command would write is named on standard
// error, with how to have it rewritten. The dictionary fills as the module
// writes records with index update.
//
// The lines name the folder by its absolute path, or with --exec relative
// to EXECDIR, the executables folder of the main ini (its KAVROPATH, else
// its own folder), below which DATADIR must lie: such lines go with the
// folders when the whole site is copied or moved.

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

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

// A folder made with mode, or one that is there already.
bool MakeFolder(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) return true;
  struct stat st {};
  return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// path made the absolute path of the folder it names; false (errno set)
// when it names none.
bool RealFolder(std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return false;
  path = real;
  std::free(real);
  return true;
}

// The whole content of a file, or "" when it cannot be read.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string WithSlash(const std::string& folder) { return folder.back() == '/' ? folder : folder + "/"; }

// The companion's index table: the extraction finds the page records of a
// catalogue record by the term of its GUID, which page records keep in
// field 999 (the default [MAIN] PDF_GUID_PREFIX). A table of the site's own
// is kept.
constexpr const char* kCompanionTable = "999 0 'GUID='v999\r\n";

bool WriteNewFile(const std::string& path, const std::string& text) {
  if (Exists(path)) return true;
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

bool CreateFiles(const std::string& path, bool plus) {
  if (Exists(path + ".mst")) return true;
  return kavro_32::KavroinitNewDB(path.c_str()) == 1 && (!plus || MarkPlus(path));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail("usage: kavro64_mkdb DATADIR NAME [--plus] [--exec EXECDIR]");
  std::string dataDir = argv[1];
  std::string name = argv[2];
  bool plus = false;
  const char* execDir = nullptr;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plus") == 0) plus = true;
    else if (std::strcmp(argv[i], "--exec") == 0 && i + 1 < argc) execDir = argv[++i];
    else return Fail(std::string("unknown option ") + argv[i]);
  }
  if (!backup::IsSafeDbName(name)) return Fail("bad database name " + name);
  // The folder and files take the name as every open by name lower-cases
  // it (Unicode for a UTF-8 name), or no script would find them.
  name = backup::LowerDbName(name);
  // A relative line is taken against the executables folder of the
  // application, which only the caller knows: without it the lines name
  // absolute folders.
  if (!RealFolder(dataDir)) return Fail("no data folder " + dataDir + ": " + std::strerror(errno));
  std::string exec;
  if (execDir) {
    exec = execDir;
    if (!RealFolder(exec)) return Fail("no executables folder " + exec + ": " + std::strerror(errno));
    if (backup::ParFolderBelow(WithSlash(exec), WithSlash(dataDir)).empty())
      return Fail("the data folder " + dataDir + " does not lie below the executables folder " + exec);
  }

  const std::string dbDir = dataDir + "/" + name;
  if (!MakeFolder(dbDir, 0775)) return Fail("cannot create " + dbDir + ": " + std::strerror(errno));
  const std::string path = dbDir + "/" + name;
  if (!CreateFiles(path, plus)) return Fail("cannot create " + path);
  if (plus) {
    const std::string ftDir = path + "--text";
    if (!MakeFolder(ftDir, 0775)) return Fail("cannot create " + ftDir + ": " + std::strerror(errno));
    if (!CreateFiles(ftDir + "/text", true)) return Fail("cannot create " + ftDir + "/text");
    if (!WriteNewFile(ftDir + "/text.fst", kCompanionTable)) return Fail("cannot write " + ftDir + "/text.fst");
    if (!MakeFolder(dbDir + "/texts", 0775)) return Fail("cannot create " + dbDir + "/texts: " + std::strerror(errno));
  }
  const std::string par = dataDir + "/" + name + ".par";
  const std::string lines =
      backup::ParFileLines(execDir ? backup::ParFolderBelow(WithSlash(exec), dbDir + "/") : dbDir + "/", plus);
  if (!Exists(par)) {
    if (!WriteNewFile(par, lines)) return Fail("cannot write " + par);
  } else if (FileText(par) != lines) {
    // A parameter file of the site's own (a shared folder on a line, a
    // dictionary on another disk) is never overwritten; but a caller who
    // asked for other lines (--exec over absolute ones) must learn that they
    // were not written.
    std::cerr << "kavro64_mkdb: " << par << " is kept as it is: its lines are not the ones this command writes ("
              << (execDir ? "relative to " + exec : std::string("absolute")) << "). To have them written, remove "
              << par << " and run the command again; the database's files are kept\n";
  }
  // Work files, protocols and logs of the batch tools hold record data:
  // the folder is the owner's alone.
  const std::string work = dataDir + "/workdir";
  if (!MakeFolder(work, 0700)) return Fail("cannot create " + work + ": " + std::strerror(errno));
  return 0;
}
