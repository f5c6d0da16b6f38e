// Writers in separate processes adding records with index update to one
// database together: records/s with one writer process, four and eight,
// over the same number of records, each run on a fresh catalogue. All
// writers draw their words from one vocabulary (Zipf-like), so they change
// the same terms' postings. $KAVRO_BENCH_WRITER_RECORDS sets the number of
// records (default 2000), $KAVRO_BENCH_WRITER_WORDS the vocabulary (default
// 5000).
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app_context.h"
#include "db_files.h"
#include "formatter.h"
#include "fields.h"
#include "index_tables.h"
#include "master_file.h"
#include "record_read.h"
#include "terms.h"
#include "record_update.h"
#include "space.h"
#include "record_index.h"

namespace {

int EnvCount(const char* name, int fallback) {
  const char* v = getenv(name);
  const int n = v != nullptr ? atoi(v) : 0;
  return n > 0 ? n : fallback;
}

const int kTotalRecords = EnvCount("KAVRO_BENCH_WRITER_RECORDS", 2000);
const int kWords = EnvCount("KAVRO_BENCH_WRITER_WORDS", 5000);

const char* const kFst = "1 4 v200\r\n2 0 (v700'%')\r\n3 0 (v606'%')\r\n4 4 v330\r\n";

struct Scratch {
  std::string dir;
  Scratch() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kavro64-bench-XXXXXX";
    if (mkdtemp(tmpl.data())) dir = tmpl;
  }
  ~Scratch() {
    if (dir.empty()) return;
    nftw(dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

std::string MakeDb(const std::string& dir) {
  // Writers of databases of one name share one named mutex wherever their
  // folders lie: the run's own name keeps other runs on the machine from
  // taking turns with its writers.
  const std::string path = dir + "/wr" + std::to_string(getpid());
  kavro_32::KavroinitNewDB(path.c_str());
  std::ofstream(path + ".fst", std::ios::binary) << kFst;
  std::ofstream(path + ".stw", std::ios::binary) << "";
  return path;
}

// One writer process: `count` records of a small catalogue vocabulary
// (Zipf-like: low word numbers are frequent), each with index update.
[[noreturn]] void Writer(const std::string& path, int writer, int count) {
  int code = 0;
  {
    app::KavroAppContext* ctx = app::kavro_app_init();
    fmt_64::kavro_uatab_init(ctx, "", "", "", "", "");
    recif::InstallIndexServices(ctx);
    kavro_01::TKavroSpace* sp = kavro_32::Kavroinit(ctx);
    if (kavro_32::Kavroinitterm(sp, path.c_str()) != 0 || kavro_32::Kavroinitmst(sp, path.c_str(), 5) != 0) code = 3;
    kavro_32::KavroInitInvContext(sp, path.c_str(), path.c_str(), nullptr, nullptr, false);
    std::mt19937 rnd(static_cast<unsigned>(writer) * 7919u + 1u);
    auto word = [&]() {
      const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rnd);
      return "слово" + std::to_string(static_cast<int>(kWords * u * u * u));
    };
    for (int i = 0; code == 0 && i < count; ++i) {
      kavro_32::Kavronewrec(sp, 0);
      auto add = [&](int tag, const std::string& v) {
        kavro_32::Kavrofldadd(sp, 0, tag, 0, v.data(), static_cast<int>(v.size()));
      };
      std::string title, text;
      for (int k = 0; k < 4; ++k) title += (k ? " " : "") + word();
      for (int k = 0; k < 40; ++k) text += (k ? " " : "") + word();
      add(200, title);
      add(700, "Автор " + std::to_string(rnd() % 2000));
      add(606, "Рубрика " + std::to_string(rnd() % 300));
      add(330, text);
      int up = 0, ix = 0;
      if (kavro_32::KavroRecUpdateTime(sp, 0, false, true, 60, up, ix) != 0 || ix != 0) code = 4;
    }
    kavro_32::Kavroclose(sp);
    app::kavro_app_close(ctx);
  }
  _exit(code);
}

// The records the database holds, in a process of its own (as a reader
// that comes after the writers).
int Written(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    app::KavroAppContext* ctx = app::kavro_app_init();
    kavro_01::TKavroSpace* sp = kavro_32::Kavroinit(ctx);
    const int records = kavro_32::Kavroinitmst(sp, path.c_str(), 5) == 0 ? kavro_32::Kavromaxmfn(sp) - 1 : -1;
    kavro_32::Kavroclose(sp);
    app::kavro_app_close(ctx);
    _exit(records >= 0 && records == kTotalRecords ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kTotalRecords : -1;
}

void BM_ConcurrentWriters(benchmark::State& state) {
  const int writers = static_cast<int>(state.range(0));
  std::unique_ptr<Scratch> scratch;
  for (auto _ : state) {
    state.PauseTiming();
    scratch.reset();
    scratch = std::make_unique<Scratch>();
    const std::string path = MakeDb(scratch->dir);
    state.ResumeTiming();
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
      const pid_t child = fork();
      if (child == 0) Writer(path, w, kTotalRecords / writers + (w < kTotalRecords % writers ? 1 : 0));
      children.push_back(child);
    }
    for (pid_t c : children) {
      int status = 0;
      waitpid(c, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("a writer failed");
    }
    state.PauseTiming();
    if (Written(path) != kTotalRecords) state.SkipWithError("records were lost");
    state.ResumeTiming();
  }
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(kTotalRecords) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConcurrentWriters)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
