/*
 * Builds the surroundings the procedure tests run in: a temporary installation with its ini, data
 * and work folders, databases and records in it, and applications set up from that ini. Configure
 * writes the ini before NewApp reads it back through AppFor, so the data path the application uses
 * comes from the file, as in an installation. Beside this stand helpers that compare folder
 * states, make small PDF files and mount a disk of limited size to test running out of space.
 */
#include "testutil/ProcEnv.h"

#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "IniFile.h"
#include "PathUtil.h"
#include "formatter.h"
#include "master_file.h"
#include "procedures.h"
#include "record_update.h"
#include "terms.h"

namespace proctest {


bool Exists(const std::string& path) {
  // lstat looks at the link itself, so a symbolic link whose target is gone still counts as
  // existing.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Compares two maps from path to a description of the file. Paths made or changed come first, then
// those removed, each group in path order; equal maps give an empty string, which lets a test
// check that nothing was touched.
std::string Changes(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
  std::string changed;
  for (const auto& [path, what] : after) {
    const auto it = before.find(path);
    if (it == before.end()) changed += "made " + path + "\n";
    else if (it->second != what) changed += "changed " + path + "\n";
  }
  for (const auto& entry : before)
    if (after.count(entry.first) == 0) changed += "removed " + entry.first + "\n";
  return changed;
}

std::string PdfLibDir() {
  return utils::PathUtil::GetDirectoryName(utils::PathUtil::GetExePathA()) + "/../pdflib/";
}

std::string MakePdf(const std::vector<std::string>& pages) {
  // An object's number is its place in this vector plus one, so the order of the pushes must match
  // the references written in the text. Catalog, page tree and font are 1 to 3; page i is 4 + 2i
  // and its content 5 + 2i. Two pages thus give Kids "4 0 R 6 0 R" with contents 5 and 7.
  std::vector<std::string> objects;
  const int n = static_cast<int>(pages.size());
  std::string kids;
  for (int i = 0; i < n; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int i = 0; i < n; ++i) {
    // The page text goes into a PDF literal string as it stands, so callers must escape
    // backslashes and unbalanced parentheses themselves.
    const std::string stream = "BT /F1 12 Tf 72 720 Td (" + pages[static_cast<size_t>(i)] + ") Tj ET";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                      "/Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object's header is appended, since the cross-reference table needs the byte
    // where "N 0 obj" begins.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[24];
    // A cross-reference entry must be exactly 20 bytes: ten digits, a space, five digits, a space,
    // "n", a space and the line break.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

SmallDisk::SmallDisk(const std::string& folder, size_t bytes) : folder_(folder) {
  // The test process mounts in a mount namespace of its own, where nothing
  // it mounts is seen by others and everything goes with it, also when it
  // is killed.
  static const int isolated = [] {
    if (::unshare(CLONE_NEWNS) != 0) return errno;
    // Private propagation is needed besides the new namespace: mounts under a shared root would
    // otherwise still spread to the namespace it was copied from. The outcome, 0 or an errno, is
    // kept for all later disks of the process.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : errno;
  }();
  ::mkdir(folder.c_str(), 0755);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  mounted_ = isolated == 0 && ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  if (!mounted_)
    why_ = std::string("mounting a tmpfs is not permitted here: ") + std::strerror(isolated != 0 ? isolated : errno);
}

SmallDisk::~SmallDisk() {
  // The walk below has to come before the unmount, while the files can still be seen. The
  // detaching unmount succeeds even if some of them are still open.
  if (!mounted_) return;
  // The change counters of inverted files on the disk go with them.
  nftw(folder_.c_str(), [](const char* p, const struct stat* st, int, struct FTW*) {
    testutil::TempDir::ForgetCounters(p, st);
    return 0;
  }, 16, FTW_PHYS);
  ::umount2(folder_.c_str(), MNT_DETACH);
}

// Appends to a filler file until at most "left" bytes are free. Space goes by whole blocks, so the
// end can lie below "left": with 4096-byte blocks, 12288 free and 5000 to leave, it writes 4096,
// then 3192, which takes a full block, and 4096 stay free. A failed write ends the loop.
void SmallDisk::Fill(size_t left) const {
  const std::string filler = folder_ + "/filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string block(4096, 'f');
  struct statvfs st {};
  while (::fstatvfs(fd, &st) == 0 && static_cast<size_t>(st.f_bavail) * st.f_frsize > left) {
    const size_t step = std::min(block.size(), static_cast<size_t>(st.f_bavail) * st.f_frsize - left);
    if (::write(fd, block.data(), step) <= 0) break;
  }
  ::close(fd);
}

ProcEnv::ProcEnv(const std::vector<std::string>& main) {
  // Children that give up root still find their way in.
  ::chmod(dir_.path().c_str(), 0755);
  ::mkdir(data().c_str(), 0755);
  // An installation has its work folder: the procedures never make it.
  ::mkdir(work().c_str(), 0755);
  Configure(main);
}

// The lines of "main" land in the [MAIN] section, and "extra" follows them and may open sections
// of its own. A second call replaces the application, so take app() again afterwards.
void ProcEnv::Configure(const std::vector<std::string>& main, const std::string& extra) {
  std::string text = "[MAIN]\r\nDATAPATH=" + data() + "\r\n";
  for (const std::string& line : main) text += line + "\r\n";
  WriteFile(ini(), text + extra);
  app_ = NewApp();
}

testdb::AppPtr ProcEnv::NewApp() const { return AppFor(exec()); }

// The folder must end with a slash, as the ini's name is appended directly. The ini is read before
// the user table is set up because DATAPATH comes from it.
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
  // The .par file lies in the data folder, beside the database's own folder, and points its
  // entries 1 to 10 at that folder; opening by name relies on it.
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
  // This one lies inside the model's folder and is a different file from the ukso.par that MakeDb
  // wrote in the data folder.
  WriteFile(data() + "ukso/ukso.par", "1=model\r\n");
}

testdb::SpacePtr ProcEnv::Open(const std::string& path, int shelves) const {
  return testdb::OpenDb(app_.get(), path, shelves, 34);
}

int ProcEnv::AddRecords(const std::string& path, const std::vector<testdb::Fields>& records) const {
  testdb::SpacePtr space = Open(path);
  if (!space) throw std::runtime_error("cannot open " + path);
  // An empty list of records returns 0; otherwise the result is that of the last record added.
  int mfn = 0;
  for (const testdb::Fields& fields : records) mfn = testdb::AddRecord(space.get(), fields);
  return mfn;
}

int ProcEnv::AddIndexed(const std::string& db, const testdb::Fields& fields) const {
  std::ostringstream out;
  int rc = 0;
  testdb::SpacePtr space(kavro_server_proc::KavroOpenDb(app_.get(), db, out, rc));
  if (!space) throw std::runtime_error("cannot open " + db + ": " + out.str());
  testdb::FillShelf(space.get(), 0, fields);
  int written = 0, indexed = 0;
  rc = kavro_32::KavroRecUpdateTime(space.get(), 0, false, true, 5, written, indexed);
  // A failed write takes precedence over the index result, so 0 means that the record was both
  // written and indexed.
  return rc != 0 ? rc : indexed;
}

std::pair<std::string, int> ProcEnv::Run(const std::function<int(std::ostream&)>& procedure) const {
  std::ostringstream out;
  // Called in a statement of its own: inside the braces below, the text would be taken before the
  // procedure had written it.
  const int rc = procedure(out);
  return {out.str(), rc};
}

}  // namespace proctest
