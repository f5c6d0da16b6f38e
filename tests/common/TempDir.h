// A scratch directory for one test, removed with everything in it when the
// test ends. Tests run in parallel processes, so every name is unique.
#pragma once

#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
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
    nftw(path_.c_str(), [](const char* p, const struct stat* st, int, struct FTW*) {
      ForgetCounters(p, st);
      return ::remove(p);
    }, 16, FTW_DEPTH | FTW_PHYS);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  // The engine keeps the change counters of an inverted file in a small
  // shared-memory object named after its ".ifp" file's device and inode
  // (engine/inv_cache.cpp); a database that goes with the directory takes
  // its object along, so that test runs leave nothing in /dev/shm.
  static void ForgetCounters(const char* p, const struct stat* st) {
    const size_t n = strlen(p);
    if (st == nullptr || n < 4 || strcmp(p + n - 4, ".ifp") != 0) return;
    char name[96];
    snprintf(name, sizeof name, "/KAVRO64_INVGEN_%llx_%llx", static_cast<unsigned long long>(st->st_dev),
             static_cast<unsigned long long>(st->st_ino));
    shm_unlink(name);
  }
  // Path of a file inside the directory.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole file as bytes ("" when it is missing).
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes the file anew with these bytes; throws when it cannot.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A name for shared-memory objects and mutexes that no other test process uses.
inline std::string UniqueName(const std::string& stem) {
  return stem + "_" + std::to_string(getpid());
}

// Removes the shared-memory objects (named mutexes, counters) whose names
// begin with `prefix`, a test process's own application prefix: the system
// keeps them after the process ends, and test runs would pile them up.
inline void RemoveSharedObjects(const std::string& prefix) {
  if (prefix.empty()) return;
  DIR* dir = opendir("/dev/shm");
  if (dir == nullptr) return;
  while (const dirent* e = readdir(dir))
    if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) shm_unlink(e->d_name);
  closedir(dir);
}

}  // namespace testutil
