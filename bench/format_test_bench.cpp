// The format test: 200 print formats against the test record of an empty
// database, and 20 print formats over 1 000 records with the classic
// formatter and with XPFT, beside a bare loop that prepares and runs the
// same format texts over the same records (no other program does this
// work). The bare loop's time is taken in the same run and reported with
// the ratio.
//
//   build-bench/bench/format_test_bench --benchmark_counters_tabular=true

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_util.h"
#include "synthetic_backup.h"
#include "Xpft.h"
#include "app_context.h"
#include "db_files.h"
#include "formatter.h"
#include "maint_runs.h"
#include "master_file.h"
#include "procedures.h"
#include "record_read.h"

namespace {

using benchutil::Write;

// Times KavroFormatTest over folders of generated print formats and sets it against a loop written
// directly on the engine calls. A single Site, built in a temporary folder on first use, holds the
// application, an empty database, a filled one and two format folders, and both benchmarks share
// it. BM_Records switches the formatter on that shared application, runs the test and BareLoop in
// turn, and switches XPFT off at the end, so that the setting does not reach a later run.
constexpr int kDummyFiles = 200;
constexpr int kRecords = 1000;
constexpr int kFiles = 20;

using Clock = std::chrono::steady_clock;

// A backup file of n records (fields 200, 210 and 300), written directly.
std::string SyntheticBackup(int n) {
  std::string out;
  benchutil::PutBackupHeader(out, n);
  for (int m = 1; m <= n; ++m) {
    const std::vector<std::pair<int, std::string>> fields = {
        {200, "Title of record " + std::to_string(m)}, {210, "^aMoscow^cPublisher " + std::to_string(m % 17)},
        {300, "notes " + std::to_string(m % 5)}};
    benchutil::PutBackupRecord(out, m, fields);
  }
  return out;
}

std::string FormatText(int i) {
  std::string text;
  // The eight lines are alike, and the number i makes each file's text its own: file 3 prints / 3
  // after the publisher. Every line ends in CRLF, which BareLoop counts on when it splits the
  // text.
  for (int line = 0; line < 8; ++line)
    text += "if p(v200) then v200,' : 'v210^a,'. - 'v210^c,' / " + std::to_string(i) + "' fi/\r\n";
  return text;
}

struct Site {
  std::string exec, data, dummyFiles, files;
  app::KavroAppContext* app = nullptr;

  Site() {
    char tmpl[] = "/tmp/kavro64-format-test-bench-XXXXXX";
    exec = std::string(mkdtemp(tmpl)) + "/";
    data = exec + "datai/";
    Write(exec + "kavro_server.ini", "[MAIN]\r\nDATAPATH=" + data + "\r\n");
    app = app::kavro_app_init();
    xpft::InstallRuntimeServices(app);
    fmt_64::kavro_init_ExecDir(app, exec.c_str());
    fmt_64::kavro_MainIni_Init(app, (exec + "kavro_server.ini").c_str());
    fmt_64::kavro_uatab_init(app, "", nullptr, "", exec.c_str(), data.c_str());
    std::system(("mkdir -p " + data + " " + exec + "dummy " + exec + "files " + exec + "workdir").c_str());
    for (const char* name : {"empty", "cat"}) MakeDb(name);
    dummyFiles = exec + "dummy/";
    files = exec + "files/";
    for (int i = 0; i < kDummyFiles; ++i) Write(dummyFiles + "f" + std::to_string(i) + ".pft", FormatText(i));
    for (int i = 0; i < kFiles; ++i) Write(files + "f" + std::to_string(i) + ".pft", FormatText(i));

    const std::string bkp = exec + "cat.bkp";
    Write(bkp, SyntheticBackup(kRecords));
    kavroa::KavroaCtx* ctx = kavroa::KavroA_init(app);
    kavro_01::TKavroSpace* space = kavro_32::Kavroinit(app);
    kavro_32::Kavroinitmst(space, (data + "cat/cat").c_str(), 1);
    kavroa::KavroRestoreBKP(ctx, space, bkp.c_str());
    kavro_32::Kavroclose(space);
    kavroa::KavroA_close(ctx);
  }
  void MakeDb(const std::string& name) {
    std::system(("mkdir -p " + data + name).c_str());
    kavro_32::KavroinitNewDB((data + name + "/" + name).c_str());
    std::string par;
    // The ten entries point to the one folder that holds the database, so for cat the lines run
    // from 1= to 10= with the same path.
    for (int n = 1; n <= 10; ++n) par += std::to_string(n) + "=" + data + name + "/\r\n";
    Write(data + name + ".par", par);
  }
  ~Site() {
    // The application is closed first, since its databases lie in the folder that the next line
    // deletes.
    app::kavro_app_close(app);
    std::system(("rm -rf " + exec).c_str());
  }
};

Site& TheSite() {
  static Site site;
  return site;
}

int RunTest(Site& site, const std::string& db, const std::string& path) {
  std::ostringstream out;
  return kavro_server_proc::KavroFormatTest(site.app, db, path, {}, nullptr, out);
}

// The same formats prepared and run over the same records, nothing else.
double BareLoop(Site& site) {
  std::vector<std::string> texts;
  for (int i = 0; i < kFiles; ++i) {
    std::string t = FormatText(i);
    std::string joined;
    for (size_t at = 0; at < t.size();) {
      // This finds a CRLF for each line only because FormatText ends every line with one. Dropping
      // the breaks makes one line of the eight, the form given to the classic formatter, while
      // XPFT gets the text as it stands.
      const size_t end = t.find("\r\n", at);
      joined += t.substr(at, end - at);
      at = end + 2;
    }
    texts.push_back(site.app->xpftEnabled ? t : joined);
  }
  kavro_01::TKavroSpace* space = kavro_32::Kavroinit(site.app);
  kavro_32::Kavroinitmst(space, (site.data + "cat/cat").c_str(), 5);
  // The clock starts once the texts are ready and the database is open, and is read before the
  // space is closed, so only reading, preparing and formatting count.
  const auto start = Clock::now();
  for (int mfn = 1; mfn <= kRecords; ++mfn) {
    kavro_32::KavroRecord(space, 0, mfn, true);
    for (const std::string& text : texts) {
      // Each format is prepared anew for every record, 1000 x 20 = 20 000 times in all, and is run
      // only if preparing it returned 0.
      if (fmt_64::Kavro_InitPFT(space, text.c_str(), static_cast<int>(text.size())) == 0)
        fmt_64::Kavro_Format(space, 0, 1, 2, 32000, "KAVRO64");
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  kavro_32::Kavroclose(space);
  return seconds;
}

void BM_DummyRecord200Files(benchmark::State& state) {
  Site& site = TheSite();
  for (auto _ : state)
    if (RunTest(site, "empty", site.dummyFiles) != 0) state.SkipWithError("format test failed");
  state.SetItemsProcessed(state.iterations() * kDummyFiles);
}
BENCHMARK(BM_DummyRecord200Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Records(benchmark::State& state) {
  Site& site = TheSite();
  fmt_64::kavro_enable_xpft(site.app, state.range(0) != 0, 0);
  double ours = 0, bare = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (RunTest(site, "cat", site.files) != 0) state.SkipWithError("format test failed");
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    // The benchmark's own timer leaves the bare loop out; running it next to the test in each
    // iteration exposes both to much the same machine load.
    state.PauseTiming();
    bare += BareLoop(site);
    state.ResumeTiming();
  }
  fmt_64::kavro_enable_xpft(site.app, false, 0);
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_s"] = ours / n;
  state.counters["bare_s"] = bare / n;
  // A ratio of 2 means the format test took twice as long as the bare loop; a bare time of 0 gives
  // 0 instead of a division by zero.
  state.counters["ratio"] = bare > 0 ? ours / bare : 0;
  state.SetItemsProcessed(state.iterations() * kRecords * kFiles);
}
BENCHMARK(BM_Records)->Arg(0)->Arg(1)->ArgName("xpft")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
