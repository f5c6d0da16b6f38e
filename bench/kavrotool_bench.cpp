// The batch tools beside the procedures they call and beside a program that
// does the same work on the same file: `kavrotool_export` (ISO 2709) and
// `kavrotool_import` (ISO 2709, no index update) of 100 000 records, run by
// the command-line PHP with the module of this build and timed inside the
// script around the tool call, beside the C++ procedure on the same
// database and `yaz-marcdump -i marc -o marc` reading and writing the same
// file, all in one run. "php_over_cpp" is the tool's time over the
// procedure's (the PHP layer's share: at most 1.05 is the aim); "yaz_ratio"
// is yaz-marcdump's time over the tool's (1 and above: the tool is at least
// as fast).
//
//   build-bench/bench/kavrotool_bench --benchmark_counters_tabular=true
//
// The module is looked for beside the benchmarks (../php/php_kavro64.so);
// KAVRO64_MODULE names another.

#include <limits.h>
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

constexpr int kRecords = 100000;

using Clock = std::chrono::steady_clock;

std::string Module() {
  if (const char* given = std::getenv("KAVRO64_MODULE")) return given;
  char self[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
  dir = dir.substr(0, dir.rfind('/'));
  return dir + "/../php/php_kavro64.so";
}

// The script: one tool, timed around its call; prints "<code> <seconds>".
const char kScript[] = R"(<?php
[, $ini, $tool, $db, $file] = $argv;
$app = KavroAppInit($ini);
$start = hrtime(true);
$rc = $tool === 'export' ? kavrotool_export($app, $db, $file, '', 0, 0, true)
                         : kavrotool_import($app, $db, $file, '', '', '', false, true, false, false);
$seconds = (hrtime(true) - $start) / 1e9;
fwrite(STDERR, "$rc $seconds\n");
)";

// An installation with a catalogue of 100 000 MARC-like records.
struct Site {
  std::string exec;
  std::string data;
  app::KavroAppContext* app = nullptr;

  Site() {
    char tmpl[] = "/tmp/kavro64-kavrotool-bench-XXXXXX";
    exec = std::string(mkdtemp(tmpl)) + "/";
    data = exec + "datai/";
    Write(exec + "kavro_server.ini", "[MAIN]\r\nDATAPATH=" + data + "\r\n");
    Write(exec + "tool.php", kScript);
    app = app::kavro_app_init();
    fmt_64::kavro_init_ExecDir(app, exec.c_str());
    fmt_64::kavro_MainIni_Init(app, (exec + "kavro_server.ini").c_str());
    fmt_64::kavro_uatab_init(app, "", nullptr, "", exec.c_str(), data.c_str());
    MakeDb("big");

    benchutil::WriteMarcLikeCatalogue(app, data + "big/big", kRecords);
  }
  void MakeDb(const std::string& name) {
    Seconds("rm -rf " + data + name + " && mkdir -p " + data + name);
    kavro_32::KavroinitNewDB((data + name + "/" + name).c_str());
    std::string par;
    for (int n = 1; n <= 10; ++n) par += std::to_string(n) + "=" + data + name + "/\r\n";
    Write(data + name + ".par", par);
  }
  // The tool's own time in a PHP process, or -1 when it failed.
  double Tool(const std::string& tool, const std::string& db, const std::string& file) {
    const std::string err = exec + "tool.err";
    const std::string command = "php -n -d extension=" + Module() + " " + exec + "tool.php " + exec +
                                "kavro_server.ini " + tool + " " + db + " " + file + " > /dev/null 2> " + err;
    if (std::system(command.c_str()) != 0) return -1;
    // The script's line comes last: the tool's progress lines go to
    // standard error before it.
    std::ifstream in(err);
    std::string line, last;
    while (std::getline(in, line))
      if (!line.empty()) last = line;
    std::istringstream result(last);
    int rc = -1;
    double seconds = -1;
    result >> rc >> seconds;
    return rc == 0 ? seconds : -1;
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

double Timed(int (*run)(Site&, const std::string&, const std::string&), Site& site, const std::string& db,
             const std::string& file) {
  const auto start = Clock::now();
  if (run(site, db, file) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int Export(Site& site, const std::string& db, const std::string& file) {
  kavro_server_proc::KavroExportContext ex;
  ex.format = 0;
  std::ostringstream out;
  return kavro_server_proc::KavroExport(site.app, db, file, ex, out);
}

int Import(Site& site, const std::string& db, const std::string& file) {
  kavro_server_proc::KavroImportContext im;
  im.format = 0;
  std::ostringstream out;
  return kavro_server_proc::KavroImport(site.app, db, file, im, out);
}

void Report(benchmark::State& state, double tool, double cpp, double yaz) {
  const double n = static_cast<double>(state.iterations());
  state.counters["tool_s"] = tool / n;
  state.counters["cpp_s"] = cpp / n;
  state.counters["yaz_s"] = yaz / n;
  state.counters["php_over_cpp"] = cpp > 0 ? tool / cpp : 0;
  state.counters["yaz_ratio"] = tool > 0 ? yaz / tool : 0;
  state.SetItemsProcessed(state.iterations() * kRecords);
}

using Procedure = int (*)(Site&, const std::string&, const std::string&);

// The tool in a PHP process beside the C++ procedure it calls, taking turns
// so that neither side always meets the other's warm files, and beside
// yaz-marcdump reading and writing the same ISO file. `prepare` runs before
// each turn.
void ToolBesideProcedure(benchmark::State& state, const char* tool, const std::string& phpDb,
                         const std::string& cppDb, Procedure procedure, void (*prepare)(Site&)) {
  Site& site = TheSite();
  const std::string file = site.exec + "big.iso";
  double toolTotal = 0, cpp = 0, yaz = 0;
  bool phpFirst = true;
  for (auto _ : state) {
    prepare(site);
    double t = 0, c = 0;
    if (phpFirst) {
      t = site.Tool(tool, phpDb, file);
      c = Timed(procedure, site, cppDb, file);
    } else {
      c = Timed(procedure, site, cppDb, file);
      t = site.Tool(tool, phpDb, file);
    }
    phpFirst = !phpFirst;
    const double y = Seconds("yaz-marcdump -i marc -o marc " + file + " > " + site.exec + "yaz.iso");
    if (t < 0 || c < 0 || y < 0) state.SkipWithError("a run failed");
    toolTotal += t;
    cpp += c;
    yaz += y;
    state.SetIterationTime(t);
  }
  Report(state, toolTotal, cpp, yaz);
}

void BM_ToolExport(benchmark::State& state) {
  ToolBesideProcedure(state, "export", "big", "big", Export, [](Site&) {});
}
BENCHMARK(BM_ToolExport)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

void BM_ToolImportWithoutIndex(benchmark::State& state) {
  Site& site = TheSite();
  Export(site, "big", site.exec + "big.iso");
  ToolBesideProcedure(state, "import", "viaphp", "viacpp", Import, [](Site& s) {
    s.MakeDb("viaphp");
    s.MakeDb("viacpp");
  });
}
BENCHMARK(BM_ToolImportWithoutIndex)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

}  // namespace
