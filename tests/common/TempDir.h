// A scratch directory for one test, removed with everything in it when the
// test ends. Tests run in parallel processes, so every name is unique.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace testutil {

class TempDir {
 public:
  TempDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kavro64-test-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); },
         16, FTW_DEPTH | FTW_PHYS);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Path of a file inside the directory.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A name for shared-memory objects and mutexes that no other test process uses.
inline std::string UniqueName(const std::string& stem) {
  return stem + "_" + std::to_string(getpid());
}

}  // namespace testutil
