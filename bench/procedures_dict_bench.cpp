// The dictionary build and the master-file rewrite as procedures, beside
// their peers in the same run: KavroCreateDict over a catalogue of 100 000
// records (~30 words each, a Zipf vocabulary) with MULTILOAD 1 and with
// every processor, beside SQLite FTS5 building its index of the same
// titles; KavroReorgMf of that catalogue with three versions a record,
// beside cp of its .mst and .xrf files. Counters: our seconds, the peer's
// and the ratio (ours / theirs).
//
//   build-bench/bench/procedures_dict_bench --benchmark_counters_tabular=true

#include <sqlite3.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_util.h"
#include "app_context.h"
#include "db_files.h"
#include "fields.h"
#include "formatter.h"
#include "master_file.h"
#include "terms.h"
#include "record_read.h"
#include "record_update.h"
#include "procedures.h"

namespace {

using benchutil::Seconds;
using benchutil::Write;

constexpr int kRecords = 100000;
constexpr int kVocabulary = 200000;
constexpr int kWordsPerRecord = 30;

using Clock = std::chrono::steady_clock;

std::string Word(int rank) {
  static const char* latin = "abcdefghijklmnopqrstuvwxyz";
  std::string w;
  unsigned x = static_cast<unsigned>(rank) * 2654435761u;
  const int len = 3 + static_cast<int>(x % 7);
  for (int i = 0; i < len; ++i, x = x * 1103515245u + 12345u) w += latin[(x >> 8) % 26];
  return w + std::to_string(rank % 97);
}

// The titles of the catalogue, the same for every peer.
const std::vector<std::string>& Titles() {
  static std::vector<std::string> titles;
  if (!titles.empty()) return titles;
  std::vector<double> weights(kVocabulary);
  for (int i = 0; i < kVocabulary; ++i) weights[static_cast<size_t>(i)] = 1.0 / (i + 1);
  std::discrete_distribution<int> zipf(weights.begin(), weights.end());
  std::mt19937 gen(20261214);
  titles.resize(kRecords);
  for (std::string& t : titles)
    for (int k = 0; k < kWordsPerRecord; ++k) t += Word(zipf(gen)) + " ";
  return titles;
}

// An installation with the catalogue "cat" (records written without index
// update) and "ver" (the same records, three versions each).
struct Site {
  std::string exec, data;
  app::KavroAppContext* app = nullptr;

  Site() {
    char tmpl[] = "/tmp/kavro64-dict-bench-XXXXXX";
    exec = std::string(mkdtemp(tmpl)) + "/";
    data = exec + "datai/";
    Seconds("mkdir -p " + exec + "workdir");
    Configure(1);
    for (const char* name : {"cat", "ver"}) {
      Seconds("mkdir -p " + data + name);
      const std::string path = data + name + "/" + name;
      kavro_32::KavroinitNewDB(path.c_str());
      Write(path + ".fst", "1 4 v200\r\n");
      std::string par;
      for (int n = 1; n <= 10; ++n) par += std::to_string(n) + "=" + data + name + "/\r\n";
      Write(data + name + ".par", par);
      kavro_01::TKavroSpace* space = kavro_32::Kavroinit(app);
      kavro_32::Kavroinitterm(space, path.c_str());
      kavro_32::Kavroinitmst(space, path.c_str(), 1);
      const int versions = std::string(name) == "ver" ? 3 : 1;
      for (int m = 0; m < kRecords; ++m) {
        const std::string& title = Titles()[static_cast<size_t>(m)];
        for (int v = 1; v <= versions; ++v) {
          if (v == 1) {
            kavro_32::Kavronewrec(space, 0);
          } else {
            kavro_32::KavroRecord(space, 0, m + 1);
          }
          const std::string value = v == 1 ? title : "v" + std::to_string(v);
          kavro_32::Kavrofldadd(space, 0, v == 1 ? 200 : 300, 0, value.data(), static_cast<int>(value.size()));
          int w = 0, i = 0;
          kavro_32::KavroRecUpdateTime(space, 0, false, false, 5, w, i);
        }
      }
      kavro_32::Kavroclose(space);
    }
  }
  void Configure(int multiload) {
    Write(exec + "kavro_server.ini",
          "[MAIN]\r\nDATAPATH=" + data + "\r\nMULTILOAD=" + std::to_string(multiload) + "\r\n");
    if (app) app::kavro_app_close(app);
    app = app::kavro_app_init();
    fmt_64::kavro_init_ExecDir(app, exec.c_str());
    fmt_64::kavro_MainIni_Init(app, (exec + "kavro_server.ini").c_str());
    fmt_64::kavro_uatab_init(app, "", nullptr, "", exec.c_str(), data.c_str());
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

// SQLite FTS5 building its index of the same titles.
double Fts5Seconds(const std::string& file) {
  ::unlink(file.c_str());
  const auto start = Clock::now();
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; CREATE VIRTUAL TABLE t USING fts5(title)",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(rowid, title) VALUES(?, ?)", -1, &st, nullptr);
  const auto& titles = Titles();
  for (size_t i = 0; i < titles.size(); ++i) {
    sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(i + 1));
    sqlite3_bind_text(st, 2, titles[i].c_str(), static_cast<int>(titles[i].size()), SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::unlink(file.c_str());
  return seconds;
}

void Report(benchmark::State& state, const char* peer, double ours, double theirs) {
  const double n = static_cast<double>(state.iterations());
  state.counters[std::string(peer) + "_s"] = theirs / n;
  state.counters["ours_s"] = ours / n;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

// Argument: the processes of the build (0: every processor).
void BM_CreateDict(benchmark::State& state) {
  Site& site = TheSite();
  const int processes = state.range(0) == 0 ? std::max(1, get_nprocs()) : static_cast<int>(state.range(0));
  site.Configure(processes);
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    std::ostringstream out;
    const auto start = Clock::now();
    if (kavro_server_proc::KavroCreateDict(site.app, "cat", kavro_server_proc::DictOption::Both, out) != 0)
      state.SkipWithError("build failed");
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    theirs += Fts5Seconds(site.exec + "fts.db");
    state.ResumeTiming();
  }
  // KAVRO_BENCH_PROTOCOL=1 shows the stages' own lines from the log.
  if (getenv("KAVRO_BENCH_PROTOCOL") != nullptr) std::system(("tail -12 " + site.exec + "workdir/cat_procedures.log >&2").c_str());
  state.counters["processes"] = processes;
  Report(state, "fts5", ours, theirs);
}
BENCHMARK(BM_CreateDict)->Arg(1)->Arg(0)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// One iteration: the rewrite leaves one version a record.
void BM_ReorgMf(benchmark::State& state) {
  Site& site = TheSite();
  site.Configure(1);
  {
    // Indexed, as a catalogue is: the backup takes current versions as
    // they stand.
    std::ostringstream out;
    if (kavro_server_proc::KavroCreateDict(site.app, "ver", kavro_server_proc::DictOption::Both, out) != 0)
      state.SkipWithError("build failed");
  }
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = site.data + "ver/ver";
    theirs += Seconds("cp " + path + ".mst " + path + ".xrf " + site.exec);
    Seconds("rm -f " + site.exec + "ver.mst " + site.exec + "ver.xrf");
    state.ResumeTiming();
    std::ostringstream out;
    const auto start = Clock::now();
    if (kavro_server_proc::KavroReorgMf(site.app, "ver", out) != 0) state.SkipWithError(out.str().c_str());
    ours += std::chrono::duration<double>(Clock::now() - start).count();
  }
  Report(state, "cp", ours, theirs);
}
BENCHMARK(BM_ReorgMf)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
