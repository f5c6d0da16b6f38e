// A scratch installation for the procedure tests: an executable folder with
// its main ini, the data folder "datai/" below it, and databases made there
// with the engine tests' helpers.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "app_context.h"
#include "testutil/TestDb.h"

namespace proctest {

// An application over the main ini "kavro_server.ini" of an executable
// folder (with "/"), opened as the PHP layer opens one.
testdb::AppPtr AppFor(const std::string& exec);

using testutil::ReadFile;
using testutil::WriteFile;
bool Exists(const std::string& path);

// The paths that differ between two pictures of a folder (path: what is
// compared), one a line: "made", "changed" or "removed" and the path.
std::string Changes(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after);

// The run-time PDF libraries built beside the tests ([MAIN] LIBDIR).
std::string PdfLibDir();
// A PDF of one text line per page, with its cross-reference table.
std::string MakePdf(const std::vector<std::string>& pages);

// A small file system of its own (a tmpfs) mounted on a folder for the
// life of the object, for tests of a full disk; unmounted on every path. It
// is mounted in a mount namespace of the test process, so no other process
// sees it and it goes with the process, also when that is killed.
// Mounting needs the right to: ok() tells, and why() says why not.
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool ok() const { return mounted_; }
  const std::string& why() const { return why_; }
  // Fills the disk with a file of its own until at most `left` bytes are free.
  void Fill(size_t left) const;

 private:
  std::string folder_;
  std::string why_;
  bool mounted_ = false;
};

// A stream that hands every line written to it to a hook, before the line
// counts as written: a test stops or kills a procedure at one of its lines.
class LineHook : public std::streambuf {
 public:
  explicit LineHook(std::function<void(const std::string&)> hook) : hook_(std::move(hook)) {}
  std::string text;

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return 0;
    line_ += static_cast<char>(c);
    if (c == '\n') {
      hook_(line_);
      text += line_;
      line_.clear();
    }
    return c;
  }

 private:
  std::function<void(const std::string&)> hook_;
  std::string line_;
};

class ProcEnv {
 public:
  // `main`: further lines of the main ini's [MAIN] section.
  explicit ProcEnv(const std::vector<std::string>& main = {});

  // The executable folder and the data and work folders (both made), each
  // with "/".
  std::string exec() const { return dir_.path() + "/"; }
  std::string data() const { return exec() + "datai/"; }
  std::string work() const { return exec() + "workdir/"; }
  std::string ini() const { return exec() + "kavro_server.ini"; }
  app::KavroAppContext* app() const { return app_.get(); }
  // Another application over the same main ini (for a child process).
  testdb::AppPtr NewApp() const;

  // Rewrites the main ini ([MAIN] with DATAPATH and these lines, then
  // `extra`) and opens a new application over it.
  void Configure(const std::vector<std::string>& main, const std::string& extra = "");

  // Makes data/<name>/<name> (a plus database with its companion) and its
  // parameter file, whose lines 1 to 10 name that folder; returns the
  // master-file path without extension.
  std::string MakeDb(const std::string& name, bool plus = false);
  // The empty template "blank" and the model "ukso" of creation, both plus
  // databases or both not: the model with a field-selection table, formats
  // and a menu of its own.
  void MakeModels(bool plusModel = false);

  // Opens the database at path for writing records in the test.
  testdb::SpacePtr Open(const std::string& path, int shelves = 5) const;
  // Writes records with the given fields; returns the last MFN.
  int AddRecords(const std::string& path, const std::vector<testdb::Fields>& records) const;
  // Writes a record with index update into the database of that name (a
  // companion by its catalogue's name and "--text"), opened as the
  // procedures open it: the write's result, else the index update's.
  int AddIndexed(const std::string& db, const testdb::Fields& fields) const;

  // Runs a procedure with a string stream; its protocol and result.
  std::pair<std::string, int> Run(const std::function<int(std::ostream&)>& procedure) const;

 private:
  testutil::TempDir dir_;
  testdb::AppPtr app_;
};

}  // namespace proctest
