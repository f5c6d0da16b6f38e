// Record transfer beside the programs that do the same work on the same
// files: ISO 2709 export and import (without index update) of 100 000
// records beside `yaz-marcdump -i marc -o marc` of the exported file, and
// CSV conversion beside Python's csv.reader, on plain values and on values
// full of doubled quotes. The reference times are taken in the same run,
// between iterations; "ratio" is the peer's time over ours (1 and above:
// ours is at least as fast). "rss_growth_kb" is the growth of the resident
// set over the run (flat: the runs hold no memory per record).
//
//   build-bench/bench/transfer_bench --benchmark_counters_tabular=true

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_util.h"
#include "marc_like_catalogue.h"
#include "app_context.h"
#include "db_files.h"
#include "fields.h"
#include "formatter.h"
#include "master_file.h"
#include "procedures.h"
#include "record_update.h"
#include "space.h"

namespace {

using benchutil::Seconds;
using benchutil::Write;

// Sizes the generated catalogue and also scales the items per second of both ISO benchmarks, so
// changing it keeps the rates right.
constexpr int kRecords = 100000;
constexpr int kCsvRows = 400000;

using Clock = std::chrono::steady_clock;

// The resident set now, in KiB.
long RssKb() {
  // Both values start at 0, so a statm file that cannot be opened or parsed gives 0 instead of an
  // error.
  long pages = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  // The second field of statm counts pages, not bytes: with 4096-byte pages the factor is 4, and
  // 2500 resident pages become 10000 KiB.
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Adding up the field counts makes the script walk through every parsed row; newline='' leaves
// line breaks to the csv module, and utf-8-sig drops a byte order mark if there is one.
const char* const kCsvReader =
    "import csv, sys\n"
    "n = 0\n"
    "rows = csv.reader(open(sys.argv[1], newline='', encoding='utf-8-sig'), delimiter=';')\n"
    "for row in rows:\n"
    "    n += len(row)\n";

// An installation with a catalogue of 100 000 MARC-like records, its ISO
// export and two CSV files.
struct Site {
  // Both paths end in a slash, because file names are appended to them directly.
  std::string exec;
  std::string data;
  app::KavroAppContext* app = nullptr;

  Site() {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/kavro64-transfer-bench-XXXXXX";
    exec = std::string(mkdtemp(tmpl)) + "/";
    data = exec + "datai/";
    // Must be written before kavro_MainIni_Init below is given its path.
    Write(exec + "kavro_server.ini", "[MAIN]\r\nDATAPATH=" + data + "\r\n");
    app = app::kavro_app_init();
    fmt_64::kavro_init_ExecDir(app, exec.c_str());
    fmt_64::kavro_MainIni_Init(app, (exec + "kavro_server.ini").c_str());
    fmt_64::kavro_uatab_init(app, "", nullptr, "", exec.c_str(), data.c_str());
    MakeDb("big");
    MakeDb("target");
    Write(exec + "reader.py", kCsvReader);

    benchutil::WriteMarcLikeCatalogue(app, data + "big/big", kRecords);

    std::string plain, quoted;
    // Row 2 of the plain file ends in 14 and has five fields without quotes. In the quoted file
    // the first of four fields, "a ""b"" ""c""", stands for a "b" "c", so nearly every field makes
    // the parser undouble quotes.
    for (int r = 0; r < kCsvRows; ++r) {
      plain += "row " + std::to_string(r) + ";Война и мир;catalogue;" + std::to_string(r * 7) +
               ";книга library\n";
      quoted += "\"a \"\"b\"\" \"\"c\"\"\";\"\"\"\"\"\"\"\";\"x\"\"y\"\"z\"\"w\";\"Война \"\"и\"\" мир\"\n";
    }
    Write(exec + "plain.csv", plain);
    Write(exec + "quoted.csv", quoted);
  }
  // Creates the directory, an empty database in it and a .par file whose entries 1 to 10 all point
  // to that directory. The import benchmark calls it again to start afresh.
  void MakeDb(const std::string& name) {
    // The -p also creates the data directory itself on the first call, as mkdtemp made only its
    // parent.
    Seconds("mkdir -p " + data + name);
    kavro_32::KavroinitNewDB((data + name + "/" + name).c_str());
    std::string par;
    for (int n = 1; n <= 10; ++n) par += std::to_string(n) + "=" + data + name + "/\r\n";
    Write(data + name + ".par", par);
  }
  ~Site() {
    // The context is closed before its files are deleted.
    app::kavro_app_close(app);
    std::system(("rm -rf " + exec).c_str());
  }
};

// Built on the first call and shared by all benchmarks, whichever of them are selected; destroyed
// at program exit, which removes the directory.
Site& TheSite() {
  static Site site;
  return site;
}

int ExportIso(Site& site, const std::string& path) {
  kavro_server_proc::KavroExportContext ex;
  ex.format = 0;
  std::ostringstream out;
  return kavro_server_proc::KavroExport(site.app, "big", path, ex, out);
}

// Takes totals in seconds over all iterations. With 2 iterations, 2 s for ours and 3 s for the
// peer give 1, 1.5 and a ratio of 1.5. The memory growth is for the whole run, not per iteration,
// and can be negative.
void Report(benchmark::State& state, const char* peer, double ours, double theirs, long rssBefore) {
  const double n = static_cast<double>(state.iterations());
  state.counters[std::string(peer) + "_s"] = theirs / n;
  state.counters["ours_s"] = ours / n;
  state.counters["ratio"] = ours > 0 ? theirs / ours : 0;
  state.counters["rss_growth_kb"] = static_cast<double>(RssKb() - rssBefore);
}

void BM_IsoExport(benchmark::State& state) {
  Site& site = TheSite();
  // Read after TheSite(), so that building the test data does not count as growth.
  const long rss = RssKb();
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (ExportIso(site, site.exec + "big.iso") != 0) state.SkipWithError("export failed");
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    // Reads the file just exported, so it has to follow the export; the pause keeps it out of the
    // benchmark's own time.
    theirs += Seconds("yaz-marcdump -i marc -o marc " + site.exec + "big.iso > " + site.exec + "yaz.iso");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  Report(state, "yaz", ours, theirs, rss);
}
// The fixed count stops the library from choosing its own number of these long iterations, and
// rates are based on wall-clock time.
BENCHMARK(BM_IsoExport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_IsoImportWithoutIndex(benchmark::State& state) {
  Site& site = TheSite();
  // Makes its own input, so this benchmark does not depend on BM_IsoExport having run.
  ExportIso(site, site.exec + "big.iso");
  const long rss = RssKb();
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass imports into a newly created database; otherwise the second would start with the
    // records of the first.
    Seconds("rm -rf " + site.data + "target");
    site.MakeDb("target");
    state.ResumeTiming();
    kavro_server_proc::KavroImportContext im;
    im.format = 0;
    std::ostringstream out;
    const auto start = Clock::now();
    if (kavro_server_proc::KavroImport(site.app, "target", site.exec + "big.iso", im, out) != 0)
      state.SkipWithError("import failed");
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    theirs += Seconds("yaz-marcdump -i marc -o marc " + site.exec + "big.iso > " + site.exec + "yaz.iso");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  Report(state, "yaz", ours, theirs, rss);
}
BENCHMARK(BM_IsoImportWithoutIndex)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void CsvConversion(benchmark::State& state, const char* file) {
  Site& site = TheSite();
  const std::string csv = site.exec + file;
  const long rss = RssKb();
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    // Success is a true result here, whereas the export and import calls return 0 for it.
    if (!CSVtoTXT(site.app, csv, site.exec + "out.txt")) state.SkipWithError("conversion failed");
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    theirs += Seconds("python3 " + site.exec + "reader.py " + csv);
    state.ResumeTiming();
  }
  // Opened at its end, so tellg gives the file size in bytes.
  std::ifstream in(csv, std::ios::binary | std::ios::ate);
  const double bytes = static_cast<double>(in.tellg());
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  // Uses the same clock as the ratio: a 30 MB file converted 3 times in 0.9 s gives 100.
  state.counters["MB_per_s"] = ours > 0 ? bytes * static_cast<double>(state.iterations()) / ours / 1e6 : 0;
  Report(state, "python_csv", ours, theirs, rss);
}
void BM_CsvPlain(benchmark::State& state) { CsvConversion(state, "plain.csv"); }
void BM_CsvDoubledQuotes(benchmark::State& state) { CsvConversion(state, "quoted.csv"); }
BENCHMARK(BM_CsvPlain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CsvDoubledQuotes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
