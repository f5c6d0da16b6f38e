// External functions of XPFT formats beside the classic formatter, and the
// menu decoding of '+1K':
// - one UNIFOR call a record ('+90', a member of the services) over the
//   catalogue's 100 000 records, from an XPFT format and from a classic
//   format ("vs_classic" is the time ratio);
// - '+1K' decoding 1 000 items of a global variable through a menu of
//   5 000 pairs held in the list-file cache;
// - the first 10 MFNs of a term prefix ("X$" of L/LR) over a dictionary of
//   100 000 terms, beside an SQLite FTS5 prefix query with LIMIT 10.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "brief_catalogue.h"
#include "Kavro64Context.h"
#include "PathUtil.h"
#include "db_files.h"
#include "file_layer.h"
#include "master_file.h"
#include "term_insert.h"
#include "terms.h"
#include "formatter.h"
#include "unifor_install.h"
#include "unifor_members.h"
#include "Xpft.h"

namespace {

using Clock = std::chrono::steady_clock;

// Host functions (&uf) of classic formats run only for a caller.
const char kCaller[] = "KAVRO64";

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// The UNIFOR services take no context, so the static installs them once per process, while the two
// context installs are repeated on each call.
void Install() {
  static const bool done = [] {
    fmt_64::unifor::InstallUniforServices();
    return true;
  }();
  (void)done;
  fmt_64::InstallFormatServices(TheCatalogue().app());
  xpft::InstallRuntimeServices(TheCatalogue().app());
}

// The caller picks classic or XPFT on the context beforehand. Preparing the format lies outside
// the measured time, reading the records lies inside it, and seconds is written only when all runs
// succeed.
bool FormatAll(const char* format, int count, double& seconds) {
  kavro_01::TKavroSpace* space = TheCatalogue().space();
  if (fmt_64::Kavro_InitPFT(space, format, static_cast<int>(std::strlen(format))) != kOk) return false;
  const Clock::time_point start = Clock::now();
  for (int mfn = 1; mfn <= count; ++mfn) {
    kavro_32::KavroRecord(space, 0, mfn);
    if (fmt_64::Kavro_Format(space, 0, 1, 0, 0, kCaller) != kOk) return false;
  }
  seconds = Seconds(start);
  return true;
}

// Each iteration runs the classic format and then the XPFT one over the same records, so both meet
// similar machine conditions. Only the XPFT time is reported as the iteration time; the classic
// time goes into the counters.
void BM_UniforCall(benchmark::State& state) {
  Install();
  app::KavroAppContext* ctx = TheCatalogue().app();
  double classic = 0;
  double xpft = 0;
  for (auto _ : state) {
    double seconds = 0;
    fmt_64::kavro_enable_xpft(ctx, false, 0);
    if (!FormatAll("!&uf('+90')", kRecords, seconds)) {
      state.SkipWithError("classic run failed");
      break;
    }
    classic += seconds;
    // The output left from the last record is checked, so that a run in which the call printed
    // nothing is not reported as a fast one.
    if (std::strcmp(TheCatalogue().space()->out, "0") != 0) {
      state.SkipWithError("classic call printed no result");
      break;
    }
    fmt_64::kavro_enable_xpft(ctx, true, 2);
    if (!FormatAll("!&uf('+90')", kRecords, seconds)) {
      state.SkipWithError("XPFT run failed");
      break;
    }
    xpft += seconds;
    if (std::strcmp(TheCatalogue().space()->out, "0") != 0) {
      state.SkipWithError("XPFT call printed no result");
      break;
    }
    state.SetIterationTime(seconds);
  }
  // The catalogue's application is shared with other benchmarks, so it is set back to classic,
  // also after a break out of the loop.
  fmt_64::kavro_enable_xpft(ctx, false, 0);
  const double runs = static_cast<double>(state.iterations()) * kRecords;
  // With 2 iterations there are 200 000 runs, so a total of 0.4 seconds gives 2 microseconds per
  // record.
  state.counters["us_per_record"] = xpft / runs * 1e6;
  state.counters["classic_us_per_record"] = classic / runs * 1e6;
  state.counters["vs_classic"] = classic > 0 ? xpft / classic : 0;
}
BENCHMARK(BM_UniforCall)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MenuDecoding(benchmark::State& state) {
  Install();
  app::KavroAppContext* ctx = TheCatalogue().app();
  kavro_01::TKavroSpace* space = TheCatalogue().space();
  // The menu is written beside the master file, and the format below names it without a folder.
  const std::string folder = utils::PathUtil::GetDirectoryName(space->mstPath) + "/";
  {
    std::ofstream menu(folder + "bench.mnu", std::ios::binary | std::ios::trunc);
    // A pair takes two lines, the code and then its text, such as C5 and "text 5". Binary mode
    // keeps the written \r\n as it is.
    for (int i = 0; i < 5000; ++i) menu << "C" << i << "\r\ntext " << i << "\r\n";
  }
  // Variable 5: 1 000 codes, one a line (written by the member itself).
  std::string items = "+1W5#";
  // The codes go up in steps of five, from C0 to C4995, so each has a pair among the 5 000 and the
  // decoding reaches across the whole menu.
  for (int i = 0; i < 1000; ++i) items += (i ? "\r\n" : "") + std::string("C") + std::to_string(i * 5);
  std::vector<char> arg(items.begin(), items.end());
  // The zero bytes end the text and leave room behind it; the size passed below leaves out the
  // last byte.
  arg.resize(arg.size() + 32001, '\0');
  int outCap = 32000;
  char* out = static_cast<char*>(std::calloc(static_cast<size_t>(outCap) + 1, 1));
  fmt_64::UNIFOR(space, 0, 0, 100000000, 0, arg.data(), static_cast<int>(arg.size()) - 1, out, outCap);
  std::free(out);
  ctx->cacheFiles = true;
  fmt_64::kavro_enable_xpft(ctx, false, 0);
  double seconds = 0;
  // This run is not measured. With cacheFiles already on, it brings the menu into the cache, so
  // the loop times the decoding and not the first load of the file.
  if (!FormatAll("!&uf('+1Kbench.mnu|5')", 1, seconds)) {
    state.SkipWithError("format failed");
    return;
  }
  // The last item is C4995, so finding its text shows that the decoding got to the end of the
  // list.
  if (std::string(space->out).find("text 4995") == std::string::npos) {
    state.SkipWithError("menu not decoded");
    return;
  }
  for (auto _ : state) {
    if (!FormatAll("!&uf('+1Kbench.mnu|5')", 1, seconds)) {
      state.SkipWithError("format failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
  ctx->cacheFiles = false;
}
BENCHMARK(BM_MenuDecoding)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// 100 000 terms "BOOK000001".., one posting each, and the same words in an
// FTS5 table; made once.
class PrefixFixture {
 public:
  // The constructor returns at the first step that fails and leaves ready_ false, which the
  // benchmark checks before it uses any handle.
  PrefixFixture() {
    char tmpl[] = "/tmp/kavro64-xpft-prefix-XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    // dir_ is set only once the folder exists, so the destructor removes nothing when mkdtemp
    // fails.
    dir_ = tmpl;
    const std::string path = dir_ + "/bench";
    if (kavro_32::KavroinitNewDB(path.c_str()) != 1) return;
    app_ = app::kavro_app_init();
    fmt_64::kavro_init_DataPath(app_, (dir_ + "/").c_str());
    space_ = kavro_32::Kavroinit(app_);
    if (kavro_32::Kavroinitterm_write(space_, path.c_str()) != kOk ||
        kavro_32::Kavroinitmst_mode(space_, path.c_str(), 5, backup::kModeReadWriteDenyNone) != kOk)
      return;
    char term[16];
    for (int i = 1; i <= kTerms; ++i) {
      // Six digits with leading zeros make the order of the terms follow the numbers: 50000
      // becomes BOOK050000, the first term with the prefix BOOK05, which runs on to BOOK059999.
      std::snprintf(term, sizeof term, "BOOK%06d", i);
      if (kavro_32::InsertTerm(space_, term, {static_cast<uint32_t>(i), 1, 1, 1, 0, 0, 0, 0}) != kOk) return;
    }
    if (sqlite3_open(":memory:", &fts_) != SQLITE_OK) return;
    // The transaction stays open until the COMMIT below, so the 100 000 inserts are not each
    // committed separately.
    sqlite3_exec(fts_, "CREATE VIRTUAL TABLE docs USING fts5(body); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(fts_, "INSERT INTO docs(rowid, body) VALUES (?, ?)", -1, &st, nullptr);
    for (int i = 1; i <= kTerms; ++i) {
      std::snprintf(term, sizeof term, "book%06d", i);
      sqlite3_bind_int(st, 1, i);
      // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because the next pass
      // overwrites term.
      sqlite3_bind_text(st, 2, term, -1, SQLITE_TRANSIENT);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(fts_, "COMMIT", nullptr, nullptr, nullptr);
    context_ = std::make_unique<xpft::Kavro64Context>(space_);
    ready_ = true;
  }
  ~PrefixFixture() {
    // The context was built on the space, so it has to go before the space is closed. As a member
    // left to itself it would outlive this whole body.
    context_.reset();
    if (fts_) sqlite3_close(fts_);
    if (space_) kavro_32::Kavroclose(space_);
    if (app_) app::kavro_app_close(app_);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  static constexpr int kTerms = 100000;
  bool ready_ = false;
  std::string dir_;
  app::KavroAppContext* app_ = nullptr;
  kavro_01::TKavroSpace* space_ = nullptr;
  sqlite3* fts_ = nullptr;
  std::unique_ptr<xpft::Kavro64Context> context_;
};

// The fixture is built on first use and destroyed at process exit, which is when its folder is
// removed.
PrefixFixture& Prefix() {
  static PrefixFixture fixture;
  return fixture;
}

void BM_PrefixFirstTen(benchmark::State& state) {
  PrefixFixture& f = Prefix();
  if (!f.ready_) {
    state.SkipWithError("no dictionary");
    return;
  }
  sqlite3_stmt* st = nullptr;
  // The statement is prepared once, outside the measured time, and its prefix covers the same 10
  // 000 words as BOOK05$.
  sqlite3_prepare_v2(f.fts_, "SELECT rowid FROM docs WHERE docs MATCH 'book05*' LIMIT 10", -1, &st, nullptr);
  double ours = 0;
  double fts = 0;
  int i = 0;
  for (auto _ : state) {
    std::vector<int> out;
    Clock::time_point start = Clock::now();
    f.context_->SearchMfn("bench", "BOOK05$", 0, 10, xpft::kQueryTerm, out);
    const double one = Seconds(start);
    ours += one;
    // The hits must begin with MFN 50000, since the term BOOK050000 was inserted with that number.
    if (out.size() != 10 || out.front() != 50000) {
      state.SkipWithError("wrong hits");
      break;
    }
    start = Clock::now();
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++rows;
    // The reset lets the next iteration run the same statement from its first row, and it counts
    // towards the FTS5 time.
    sqlite3_reset(st);
    fts += Seconds(start);
    if (rows != 10) {
      state.SkipWithError("FTS5 gave other rows");
      break;
    }
    state.SetIterationTime(one);
    ++i;
  }
  sqlite3_finalize(st);
  // i counts the iterations that passed both checks; the test for zero avoids a division by it
  // when the first one fails.
  state.counters["us_per_query"] = i ? ours / i * 1e6 : 0;
  state.counters["fts5_us_per_query"] = i ? fts / i * 1e6 : 0;
  state.counters["vs_fts5"] = fts > 0 ? ours / fts : 0;
}
BENCHMARK(BM_PrefixFirstTen)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
