// Database procedures beside the programs that do the same file work:
// creating a database from a model of 200 description files (beside cp -r
// of the model's folder), deleting one (beside rm -rf of a copy of it), and
// the record diagnostics of 100 000 records (beside cat of the master file)
// and their merge into an empty database (beside cp of its files).
// The reference times are taken in the same run, between iterations, and
// reported as counters with the ratio.
//
//   build-bench/bench/procedures_bench --benchmark_counters_tabular=true

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_util.h"
#include "synthetic_backup.h"
#include "app_context.h"
#include "db_files.h"
#include "formatter.h"
#include "master_file.h"
#include "procedures.h"
#include "run_settings.h"
#include "maint_runs.h"

namespace {

using benchutil::Seconds;
using benchutil::Write;

constexpr int kDescriptionFiles = 200;
constexpr int kRecords = 100000;

using Clock = std::chrono::steady_clock;

// A backup file of n records of five fields, written directly.
std::string SyntheticBackup(int n) {
  std::string out;
  benchutil::PutBackupHeader(out, n);
  const char* words[] = {"Война", "и", "мир", "catalogue", "^AТолстой", "^B1869", "library", "книга"};
  for (int m = 1; m <= n; ++m) {
    std::vector<std::pair<int, std::string>> fields;
    for (int f = 0; f < 5; ++f) {
      std::string v;
      for (int w = 0; w < 3 + (m + f) % 9; ++w) v += std::string(words[(m * 7 + f * 3 + w) % 8]) + " ";
      fields.emplace_back(100 * (f + 1) + m % 7, v);
    }
    benchutil::PutBackupRecord(out, m, fields);
  }
  return out;
}

// An installation: the executable folder with its main ini, the data
// folder with the template, a model of 200 description files and a
// catalogue of 100 000 records.
struct Site {
  std::string exec;
  std::string data;
  app::KavroAppContext* app = nullptr;

  Site() {
    char tmpl[] = "/tmp/kavro64-procedures-bench-XXXXXX";
    exec = std::string(mkdtemp(tmpl)) + "/";
    data = exec + "datai/";
    Write(exec + "kavro_server.ini", "[MAIN]\r\nDATAPATH=" + data + "\r\n");
    app = app::kavro_app_init();
    fmt_64::kavro_init_ExecDir(app, exec.c_str());
    fmt_64::kavro_MainIni_Init(app, (exec + "kavro_server.ini").c_str());
    fmt_64::kavro_uatab_init(app, "", nullptr, "", exec.c_str(), data.c_str());
    for (const char* name : {"blank", "ukso", "big"}) MakeDb(name);
    Seconds("mkdir -p " + exec + "workdir");  // the merge's work files
    // Formats of a few kilobytes, as description files are.
    std::string format;
    for (int line = 0; line < 60; ++line) format += "if p(v200) then v200,' : 'v210^a,'. - 'v210^c fi/\r\n";
    for (int i = 0; i < kDescriptionFiles; ++i) Write(data + "ukso/f" + std::to_string(i) + ".pft", format);
    Write(data + "ukso/ukso.fst", "200 0 v200\r\n");

    const std::string bkp = exec + "big.bkp";
    Write(bkp, SyntheticBackup(kRecords));
    kavroa::KavroaCtx* ctx = kavroa::KavroA_init(app);
    kavro_01::TKavroSpace* space = kavro_32::Kavroinit(app);
    kavro_32::Kavroinitmst(space, (data + "big/big").c_str(), 1);
    kavroa::KavroRestoreBKP(ctx, space, bkp.c_str());
    kavro_32::Kavroclose(space);
    kavroa::KavroA_close(ctx);
  }
  void MakeDb(const std::string& name) {
    Seconds("mkdir -p " + data + name);
    kavro_32::KavroinitNewDB((data + name + "/" + name).c_str());
    std::string par;
    for (int n = 1; n <= 10; ++n) par += std::to_string(n) + "=" + data + name + "/\r\n";
    Write(data + name + ".par", par);
  }
  ~Site() {
    app::kavro_app_close(app);
    std::system(("rm -rf " + exec).c_str());
  }
};

Site& TheSite() {
  static Site site;
  return site;
}

int Create(Site& site, const std::string& name) {
  std::ostringstream out;
  return kavro_server_proc::KavroNewDB(site.app, name, {}, out);
}

int Delete(Site& site, const std::string& name) {
  std::ostringstream out;
  return kavro_server_proc::KavroDeleteDB(site.app, name, out);
}

void Report(benchmark::State& state, const char* peer, double ours, double theirs) {
  const double n = static_cast<double>(state.iterations());
  state.counters[std::string(peer) + "_s"] = theirs / n;
  state.counters["ours_s"] = ours / n;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

void BM_CreateDatabase(benchmark::State& state) {
  Site& site = TheSite();
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (Create(site, "newdb") != 0) state.SkipWithError("creation failed");
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    theirs += Seconds("cp -r " + site.data + "ukso " + site.data + "copy");
    Delete(site, "newdb");
    Seconds("rm -rf " + site.data + "copy");
    state.ResumeTiming();
  }
  Report(state, "cp_r", ours, theirs);
}
BENCHMARK(BM_CreateDatabase)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeleteDatabase(benchmark::State& state) {
  Site& site = TheSite();
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Create(site, "newdb");
    Seconds("cp -r " + site.data + "newdb " + site.data + "copy");
    theirs += Seconds("rm -rf " + site.data + "copy");
    state.ResumeTiming();
    const auto start = Clock::now();
    if (Delete(site, "newdb") != 0) state.SkipWithError("deletion failed");
    ours += std::chrono::duration<double>(Clock::now() - start).count();
  }
  Report(state, "rm_rf", ours, theirs);
}
BENCHMARK(BM_DeleteDatabase)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DiagRec(benchmark::State& state) {
  Site& site = TheSite();
  kavroa::KavroDiagContext options;
  options.checkCoding = true;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    std::ostringstream out;
    const auto start = Clock::now();
    if (kavro_server_proc::KavroDiagRec(site.app, "big", options, out) != 0) state.SkipWithError("check failed");
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    theirs += Seconds("cat " + site.data + "big/big.mst > /dev/null");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  Report(state, "cat", ours, theirs);
}
BENCHMARK(BM_DiagRec)->Unit(benchmark::kMillisecond)->UseRealTime();

// The merge procedure: the catalogue of 100 000 records appended to an
// empty database made anew for each iteration, beside cp of its master
// file and cross-reference file.
void BM_MergeDB(benchmark::State& state) {
  Site& site = TheSite();
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Delete(site, "merged");
    site.MakeDb("merged");
    theirs += Seconds("cp " + site.data + "big/big.mst " + site.data + "big/big.xrf " + site.data + "merged/");
    std::system(("rm -f " + site.data + "merged/big.*").c_str());
    state.ResumeTiming();
    std::ostringstream out;
    const auto start = Clock::now();
    if (kavro_server_proc::KavroMergeDB(site.app, {"big"}, "merged", out) != 0) {
      std::fprintf(stderr, "%s", out.str().c_str());
      state.SkipWithError("merge failed");
    }
    ours += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  Report(state, "cp", ours, theirs);
}
BENCHMARK(BM_MergeDB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
