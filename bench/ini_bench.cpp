// Ini lookups on a file of 500 keys (10 sections of 50 keys, one include).
#include <benchmark/benchmark.h>

#include <ftw.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "IniFile.h"
#include "IniFiles.h"

namespace {

// Times two ini readers, utils::IniFile and IniFiles::TMemIniFile, on lookups, a whole parse and a
// search over raw lines. The benchmarks share one scratch folder, which Files() creates on first
// use and which is deleted at program exit. Except in the parse benchmark, the file is loaded
// before the timed loop.
constexpr int kSections = 10;
constexpr int kKeysPerSection = 50;

// A scratch folder holding main.ini (500 keys) and an included extra.ini.
class IniFiles500 {
 public:
  IniFiles500() {
    std::string tmpl = "/tmp/kavro64-ini-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so it gets the string's own writable buffer, and dir_ is
    // set only afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    std::ofstream main(dir_ + "/main.ini", std::ios::binary);
    main << "# generated\r\n";
    for (int s = 0; s < kSections; ++s) {
      main << "[Section" << s << "]\r\n";
      for (int k = 0; k < kKeysPerSection; ++k) main << "Key" << k << " = value " << s << "." << k << "\r\n";
    }
    main << "[@extra]\r\n";
    std::ofstream extra(dir_ + "/extra.ini", std::ios::binary);
    extra << "[Section9]\r\nOnlyInInclude=yes\r\n";
  }
  ~IniFiles500() {
    // FTW_DEPTH visits a folder's contents before the folder itself, as remove() deletes only
    // empty directories; FTW_PHYS keeps the walk from following symbolic links.
    nftw(dir_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 8,
         FTW_DEPTH | FTW_PHYS);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

IniFiles500& Files() {
  static IniFiles500 files;
  return files;
}

void BM_IniFileGetHit(benchmark::State& state) {
  utils::IniFilePtr ini = utils::IniFile::ParseFile(Files().dir(), "main.ini");
  int i = 0;
  for (auto _ : state) {
    // Both numbers come from the same i, so the loop cycles through 50 pairs: i = 57 asks for
    // SECTION7 and key7, as i = 7 did.
    const std::string section = "SECTION" + std::to_string(i % kSections);
    const std::string key = "key" + std::to_string(i % kKeysPerSection);
    benchmark::DoNotOptimize(ini->Get(section, key, ""));
    ++i;
  }
}
BENCHMARK(BM_IniFileGetHit);

// A key that only the included file holds, and one that nobody holds.
void BM_IniFileGetThroughInclude(benchmark::State& state) {
  utils::IniFilePtr ini = utils::IniFile::ParseFile(Files().dir(), "main.ini");
  for (auto _ : state) {
    benchmark::DoNotOptimize(ini->Get("section9", "onlyininclude", ""));
    benchmark::DoNotOptimize(ini->Get("section9", "absent", "default"));
  }
}
BENCHMARK(BM_IniFileGetThroughInclude);

void BM_IniFileParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(utils::IniFile::ParseFile(Files().dir(), "main.ini"));
}
BENCHMARK(BM_IniFileParse);

void BM_IniFileRawLineGet(benchmark::State& state) {
  utils::IniFilePtr ini = utils::IniFile::ParseFile(Files().dir(), "main.ini");
  const std::vector<std::string> lines = ini->lines;
  for (auto _ : state) benchmark::DoNotOptimize(utils::IniFile::Get(lines, "section9", "key49", ""));
}
BENCHMARK(BM_IniFileRawLineGet);

void BM_MemIniReadString(benchmark::State& state) {
  IniFiles::TMemIniFile ini(Files().dir() + "/main.ini");
  int i = 0;
  for (auto _ : state) {
    const std::string section = "section" + std::to_string(i % kSections);
    const std::string key = "Key" + std::to_string(i % kKeysPerSection) + " ";
    benchmark::DoNotOptimize(ini.ReadString(section, key, ""));
    ++i;
  }
}
BENCHMARK(BM_MemIniReadString);

}  // namespace
