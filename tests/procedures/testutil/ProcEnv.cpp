#include "testutil/ProcEnv.h"

#include <sys/stat.h>

#include <sstream>
#include <stdexcept>

#include "IniFile.h"
#include "formatter.h"
#include "master_file.h"
#include "terms.h"

namespace proctest {

std::string ReadFile(const std::string& path) { return testdb::ReadFile(path); }
void WriteFile(const std::string& path, const std::string& text) { testdb::WriteFileBytes(path, text); }

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

ProcEnv::ProcEnv(const std::vector<std::string>& main) {
  // Children that give up root still find their way in.
  ::chmod(dir_.path().c_str(), 0755);
  ::mkdir(data().c_str(), 0755);
  // An installation has its work folder: the procedures never make it.
  ::mkdir(work().c_str(), 0755);
  Configure(main);
}

void ProcEnv::Configure(const std::vector<std::string>& main, const std::string& extra) {
  std::string text = "[MAIN]\r\nDATAPATH=" + data() + "\r\n";
  for (const std::string& line : main) text += line + "\r\n";
  WriteFile(ini(), text + extra);
  app_ = NewApp();
}

testdb::AppPtr ProcEnv::NewApp() const { return AppFor(exec()); }

testdb::AppPtr AppFor(const std::string& exec) {
  testdb::AppPtr app = testdb::MakeApp();
  // The ini's folder is the executable folder.
  fmt_64::kavro_init_ExecDir(app.get(), exec.c_str());
  fmt_64::kavro_MainIni_Init(app.get(), (exec + "kavro_server.ini").c_str());
  if (!app->mainIni) throw std::runtime_error("main ini not read");
  const std::string data = app->mainIni->Get("MAIN", "DATAPATH", "");
  fmt_64::kavro_uatab_init(app.get(), "", nullptr, "", exec.c_str(), data.c_str());
  return app;
}

std::string ProcEnv::MakeDb(const std::string& name, bool plus) {
  const std::string folder = data() + name;
  ::mkdir(folder.c_str(), 0755);
  const std::string path = testdb::CreateDb(folder, name, plus);
  std::string par;
  for (int n = 1; n <= 10; ++n) par += std::to_string(n) + "=" + folder + "/\r\n";
  WriteFile(data() + name + ".par", par);
  return path;
}

void ProcEnv::MakeModels(bool plusModel) {
  MakeDb("blank", plusModel);
  const std::string model = MakeDb("ukso", plusModel);
  WriteFile(model + ".fst", "1 0 v200\r\n");
  WriteFile(model + ".pft", "v200\r\n");
  WriteFile(model + ".stw", "A\r\n");
  WriteFile(data() + "ukso/brief.pft", "v200,' / 'v210\r\n");
  WriteFile(data() + "ukso/search.mnu", "A\r\nAuthor\r\n*****\r\n");
  WriteFile(data() + "ukso/ukso.par", "1=model\r\n");
}

testdb::SpacePtr ProcEnv::Open(const std::string& path, int shelves) const {
  return testdb::OpenDb(app_.get(), path, shelves, 34);
}

int ProcEnv::AddRecords(const std::string& path, const std::vector<testdb::Fields>& records) const {
  testdb::SpacePtr space = Open(path);
  if (!space) throw std::runtime_error("cannot open " + path);
  int mfn = 0;
  for (const testdb::Fields& fields : records) mfn = testdb::AddRecord(space.get(), fields);
  return mfn;
}

std::pair<std::string, int> ProcEnv::Run(const std::function<int(std::ostream&)>& procedure) const {
  std::ostringstream out;
  const int rc = procedure(out);
  return {out.str(), rc};
}

}  // namespace proctest
