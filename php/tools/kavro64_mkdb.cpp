// kavro64_mkdb: makes a small database for the demo and the PHP tests, with
// the engine's own creation code.
//
//   kavro64_mkdb DATADIR NAME [--plus] [--terms]
//
// Creates DATADIR/NAME.par and the empty data files in DATADIR/NAME/ (for
// --plus a plus database with its full-text companion). With --terms it then
// reads lines "TERM<TAB>MFN<TAB>TAG<TAB>OCC[<TAB>POS]" from standard input
// and adds each posting to the dictionary; an existing database is accepted
// then, so that postings can be added after records were written.

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "StringUtils.h"
#include "app.h"
#include "backup_db.h"
#include "kavro_01.h"
#include "kavro_32_mst.h"
#include "kavro_32_term.h"
#include "kavro_32_terminsert.h"
#include "kavro_codes.h"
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

int AddTerms(const std::string& path) {
  app::KavroAppContext* ctx = app::kavro_app_init();
  if (!ctx) return Fail("out of memory");
  kavro_01::TKavroSpace* space = kavro_32::Kavroinit(ctx);
  int rc = space ? kavro_32::Kavroinitmst(space, path.c_str(), 1) : kNoMemory;
  if (rc == kOk) rc = kavro_32::Kavroinitterm_write(space, path.c_str());
  std::string line;
  int added = 0;
  while (rc == kOk && std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::istringstream in(line);
    std::string term, mfn, tag, occ, pos;
    if (!std::getline(in, term, '\t') || !std::getline(in, mfn, '\t') || !std::getline(in, tag, '\t') ||
        !std::getline(in, occ, '\t')) {
      rc = Fail("bad term line: " + line);
      break;
    }
    std::getline(in, pos, '\t');
    kavro_01::TifpItemPosting posting{};
    posting.mfn = static_cast<uint32_t>(std::atoi(mfn.c_str()));
    posting.tag = static_cast<uint32_t>(std::atoi(tag.c_str()));
    posting.occ = static_cast<uint32_t>(std::atoi(occ.c_str()));
    posting.cnt = static_cast<uint32_t>(pos.empty() ? 1 : std::atoi(pos.c_str()));
    rc = kavro_32::InsertTerm(space, term.c_str(), posting);
    if (rc != kOk) {
      Fail("cannot add " + term + ": " + std::to_string(rc));
      break;
    }
    ++added;
  }
  kavro_32::Kavroclose(space);
  app::kavro_app_close(ctx);
  if (rc != kOk) return 1;
  std::cout << added << " postings added\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail("usage: kavro64_mkdb DATADIR NAME [--plus] [--terms]");
  std::string dataDir = argv[1];
  std::string name = argv[2];
  bool plus = false;
  bool terms = false;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plus") == 0) plus = true;
    else if (std::strcmp(argv[i], "--terms") == 0) terms = true;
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
  return terms ? AddTerms(path) : 0;
}
