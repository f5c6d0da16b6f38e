// Global correction: a ten-command program over a 50-field record in memory
// (target: 5 000 records/s or more), 5 000 REPEAT passes (within 0.5 s) and
// CORREC over 1 000 targets (within 2 s).

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app_context.h"
#include "db_files.h"
#include "formatter.h"
#include "global.h"
#include "Lists.h"
#include "fields.h"
#include "index_tables.h"
#include "master_file.h"
#include "record_read.h"
#include "terms.h"
#include "record_update.h"
#include "space.h"
#include "record_index.h"

namespace {

// Runs global correction programs through KavroRecUpdateSpecial and times them. Run holds the
// program as a list of lines, with empty operands kept as empty lines so that the positions hold;
// Once runs it on the record in a shelf, closes the spaces the engine hands back and returns their
// number. The first two benchmarks work on a record in memory, while the CORREC one builds a
// database in a temporary folder. Each makes its own application and space and closes the space
// before the application.
struct Run {
  kavro_01::TStringList lines;
  explicit Run(const std::vector<std::string>& program) {
    for (const auto& l : program) lines.Add(l.c_str(), static_cast<int>(l.size()));
  }
  // Runs once; the number of handed-back spaces (closed here).
  int Once(kavro_01::TKavroSpace* space, int shelf, std::string& err) {
    kavro_01::TList out;
    std::string log;
    global::KavroRecUpdateSpecial(space, shelf, &lines, &out, err, log);
    for (int i = 0; i < out.GetCount(); ++i) kavro_32::Kavroclose(static_cast<kavro_01::TKavroSpace*>(out.Get(i)));
    return out.GetCount();
  }
};

void FillRecord(kavro_01::TKavroSpace* sp) {
  kavro_32::Kavronewrec(sp, 0);
  // Tags run from 100 to 109 with five fields each: i = 17 gives tag 107 with ^aField 17 and
  // ^c119.
  for (int i = 0; i < 50; ++i) {
    const std::string v = "^aField " + std::to_string(i) + "^bsome text of the field^c" + std::to_string(i * 7);
    kavro_32::Kavrofldadd(sp, 0, 100 + i % 10, 0, v.c_str());
  }
}

void BM_TenCommandsFiftyFields(benchmark::State& state) {
  app::KavroAppContext* ctx = app::kavro_app_init();
  kavro_01::TKavroSpace* sp = kavro_32::Kavroinit(ctx);
  kavro_32::KavroInitSpaceDummy(sp);
  kavro_32::KavroInitAltShelf(sp, 3);
  // Ten commands, with FI taken as the end of IF. FillRecord supplies the tags 100 to 107 that
  // they read or change, and since field 106 is present the IF format yields 1 and the DEL inside
  // it runs.
  Run program({"0",
               "ADD", "900", "", "v100^a", "",
               "ADD", "101^d", "*", "'new'", "",
               "DEL", "102", "L", "", "",
               "REP", "103^b", "*", "'replaced'", "",
               "CHA", "104", "*", "'text'", "'TEXT'",
               "CHAC", "105^a", "1", "'Field'", "'F'",
               "IF", "if p(v106) then '1' fi",
               "DEL", "106^c", "*", "", "",
               "FI",
               "PUTLOG", "v100^a",
               "REP", "107", "F", "'x'/'y'", ""});
  std::string err;
  for (auto _ : state) {
    state.PauseTiming();
    // The program changes the record, so it is built again, untimed, before each pass.
    FillRecord(sp);
    state.ResumeTiming();
    program.Once(sp, 0, err);
  }
  if (!err.empty()) state.SkipWithError(err.c_str());
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  kavro_32::Kavroclose(sp);
  app::kavro_app_close(ctx);
}
BENCHMARK(BM_TenCommandsFiftyFields);

void BM_Repeat5000Passes(benchmark::State& state) {
  app::KavroAppContext* ctx = app::kavro_app_init();
  kavro_01::TKavroSpace* sp = kavro_32::Kavroinit(ctx);
  kavro_32::KavroInitSpaceDummy(sp);
  kavro_32::KavroInitAltShelf(sp, 3);
  kavro_32::Kavronewrec(sp, 0);
  // The body is empty and the UNTIL format is a constant, so the time is that of the loop itself.
  Run program({"0", "REPEAT", "UNTIL", "'1'"});
  std::string err;
  for (auto _ : state) program.Once(sp, 0, err);
  kavro_32::Kavroclose(sp);
  app::kavro_app_close(ctx);
}
BENCHMARK(BM_Repeat5000Passes)->Unit(benchmark::kMillisecond);

void BM_Correc1000Targets(benchmark::State& state) {
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  // Once closes the targets only after the whole program has run, so all 1000 are open together.
  rl.rlim_cur = rl.rlim_max;  // a target holds its database's files open
  setrlimit(RLIMIT_NOFILE, &rl);

  char tmpl[] = "/tmp/kavro64-gblbench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string folder = dir + "/many";
  const std::string path = folder + "/many";
  std::system(("mkdir -p '" + folder + "'").c_str());
  kavro_32::KavroinitNewDB(path.c_str());
  std::ofstream(path + ".fst") << "1 0 v1\r\n";
  std::ofstream(dir + "/many.par") << "1=" << folder << "/\r\n2=" << folder << "/\r\n";

  app::KavroAppContext* ctx = app::kavro_app_init();
  fmt_64::kavro_uatab_init(ctx, "", "", "", "", "");
  recif::InstallIndexServices(ctx);
  ctx->dataPath = strdup((dir + "/").c_str());
  ctx->execDir = strdup((dir + "/").c_str());
  kavro_01::TKavroSpace* sp = kavro_32::Kavroinit(ctx);
  kavro_32::Kavroinitterm(sp, path.c_str());
  kavro_32::Kavroinitmst(sp, path.c_str(), 5);
  kavro_32::KavroInitInvContext(sp, path.c_str(), path.c_str(), nullptr, nullptr, false);
  // Writes 1001 records with index update: record 1 holds SOURCE and records 2 to 1001 hold
  // COMMON, which makes 1000 targets.
  for (int i = 0; i <= 1000; ++i) {
    kavro_32::Kavronewrec(sp, 0);
    kavro_32::Kavrofldadd(sp, 0, 1, 0, i == 0 ? "SOURCE" : "COMMON");
    int w = 0, x = 0;
    kavro_32::KavroRecUpdateTime(sp, 0, false, true, 5, w, x);
  }
  // The program starts from record 1, which holds SOURCE and so is not among the targets.
  kavro_32::KavroRecord(sp, 0, 1);
  Run program({"0", "CORREC", "'*'", "", "'common'", "", "ADD", "9", "", "'c'", "", "END"});
  std::string err;
  int targets = 0;
  for (auto _ : state) targets = program.Once(sp, 0, err);
  // The count comes from the last pass; a number other than 1000 means that CORREC did not reach
  // just the COMMON records.
  if (!err.empty() || targets != 1000) state.SkipWithError(("CORREC: " + err).c_str());
  kavro_32::Kavroclose(sp);
  app::kavro_app_close(ctx);
  std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_Correc1000Targets)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
