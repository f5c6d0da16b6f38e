// UNIFOR services on a catalogue of 100 000 records (field 200 "Title <mfn>"),
// files warm. Before the benchmarks run, each service is timed beside the
// work it stands for, and the ratios are printed with their targets:
//   '7' over a term of 100 postings   <= 1.3 x reading and formatting those
//                                          records in the calling space
//   'D' by MFN, 100 records           <= 1.3 x reading, preparing and
//                                          formatting them in the calling space
//   '+3S' count of 10 000 hits        <= 1.1 x FreeKavroSearchNew, and beside
//                                          SQLite FTS5's count(*) of a MATCH
//   '++C' increments                  >= 500/s; two processes together
//                                          >= 0.8 x one
//
// The catalogue is built in a temporary folder on every run (removed at the
// end): records and postings through the engine's own writes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app_context.h"
#include "db_files.h"
#include "file_layer.h"
#include "formatter.h"
#include "Lists.h"
#include "fields.h"
#include "index_tables.h"
#include "master_file.h"
#include "record_read.h"
#include "terms.h"
#include "term_insert.h"
#include "record_update.h"
#include "result_codes.h"
#include "space.h"
#include "record_index.h"
#include "boolean_search.h"
#include "unifor_install.h"
#include "unifor_members.h"

namespace {

// The first call of Get() builds a temporary catalogue, opens it for reading and prints the
// comparison table; the registered benchmarks then reuse that one fixture. Fixture pairs each
// service call with a baseline that does the same work directly, and checks that both give the
// same result before their times are compared. Build() writes through a context of its own and
// closes it before Open() makes the context the measurements share. The counter rates are the
// exception: they are taken in forked child processes, each with its own context.
constexpr int kRecords = 100000;
// 100 000 / 1000 gives the 100 postings of K=HUNDRED, on MFN 1000, 2000 and so on up to 100 000.
// FormatHere and DByMfn step through the same MFNs, so this value keeps the three in agreement.
constexpr int kHundredStep = 1000;  // K=HUNDRED: every 1000th record
// 100 000 / 10 gives the 10 000 hits. The same step decides which rows of the FTS5 table contain
// the word "hit", so both indexes must count alike.
constexpr int kHitStep = 10;        // A=HIT: every 10th record
constexpr int kIncrements = 2000;
constexpr char kCaller[] = "KAVRO64";

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Median of 15 timed runs after one untimed run that warms the caches. An odd number of samples
// makes t[15 / 2], the eighth of the sorted values, the true middle, so a few slow runs do not
// shift the result.
double MedianMs(const std::function<void()>& run) {
  std::vector<double> t;
  run();  // warm
  for (int i = 0; i < 15; ++i) {
    const auto t0 = Clock::now();
    run();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// The temporary stream is closed at the end of the statement, so the text has left the stream's
// buffer before the caller lets the engine read the file.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The values are positional, in the struct's declaration order. 200 is the tag that Catalogue puts
// the title in.
kavro_01::TifpItemPosting PostingOf(int mfn) { return {static_cast<uint32_t>(mfn), 200, 1, 1, 0, 0, 0, 0}; }

// Owns the temporary folder, the reading context with its space, and the SQLite handle.
// Construction may stop half-way, so ok() has to be checked before anything else is used.
class Fixture {
 public:
  Fixture() {
    char tmpl[] = "/tmp/kavro64-unifor-bench-XXXXXX";
    // On failure root_ stays empty and ok_ false: nothing is built, and the destructor has no
    // folder to remove.
    if (!::mkdtemp(tmpl)) return;
    root_ = tmpl;
    // Both installs happen once, in the parent. The children that CounterRate forks inherit them
    // and do not install again.
    recif::InstallIndexServices();
    fmt_64::unifor::InstallUniforServices();
    const auto t0 = Clock::now();
    ok_ = Build();
    std::fprintf(stderr, "catalogue of %d records built in %.1f s\n", kRecords, Seconds(t0));
    if (ok_) ok_ = Open();
  }
  // Closing runs from the inside out: the space before the context it was opened in, and the
  // handles before the folder that holds their files. The error_code overload keeps a failed
  // removal from throwing out of the destructor.
  ~Fixture() {
    kavro_32::Kavroclose(space_);
    app::kavro_app_close(app_);
    sqlite3_close(fts_);
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }

  bool ok() const { return ok_; }
  kavro_01::TKavroSpace* space() { return space_; }

  // One UNIFOR call on record 1 of the calling space; its output. The
  // buffers are kept from call to call, as a format's run keeps them.
  std::string Call(const std::string& arg) { return Call(space_, arg); }
  // The buffers are static and shared by calls on any space, so calls must not overlap. The result
  // is copied into a string before the next call overwrites out.
  static std::string Call(kavro_01::TKavroSpace* space, const std::string& arg) {
    static std::vector<char> in;
    static int outCap = 32000;
    static char* out = static_cast<char*>(std::malloc(static_cast<size_t>(outCap) + 1));
    in.assign(arg.begin(), arg.end());
    // assign() has cut the vector to the new argument, so resize() fills the whole tail with zeros
    // and nothing of a longer earlier argument remains. For "++CINV#1", 8 characters, the vector
    // has 264 bytes and the length passed is 263, which leaves a zero byte after the stated end.
    in.resize(arg.size() + 256, '\0');
    fmt_64::UNIFOR(space, 0, 0, 0, 0, in.data(), static_cast<int>(in.size()) - 1, out, outCap);
    return out;
  }
  // The records of K=HUNDRED read and formatted in the calling space (shelf 1).
  std::string FormatHere(bool prepareEach) {
    // With prepareEach false the format is prepared once for all 100 records, the baseline for
    // '7'. With true it is prepared again after each record is read, the baseline for 'D', where
    // every record is a separate call.
    static const std::string format = "!v200";
    std::string text;
    if (!prepareEach) fmt_64::Kavro_InitPFT(space_, format.c_str(), static_cast<int>(format.size()));
    for (int mfn = kHundredStep; mfn <= kRecords; mfn += kHundredStep) {
      // Shelf 1 is used so that record 1, which OpenBench read into shelf 0 for the UNIFOR calls,
      // stays in place.
      kavro_32::KavroRecord(space_, 1, mfn);
      if (prepareEach) fmt_64::Kavro_InitPFT(space_, format.c_str(), static_cast<int>(format.size()));
      fmt_64::Kavro_Format(space_, 1, 2, 0, 32000, kCaller);
      text += space_->out;
    }
    return text;
  }
  // Makes 100 separate calls, "Dbench,@1000,v200" to "Dbench,@100000,v200", so one run is
  // comparable with one FormatHere(true), not with a single record.
  std::string DByMfn() {
    std::string text;
    for (int mfn = kHundredStep; mfn <= kRecords; mfn += kHundredStep)
      text += Call("Dbench,@" + std::to_string(mfn) + ",v200");
    return text;
  }
  int SearchHere() {
    kavro_01::TIntList hits;
    Search18::FreeKavroSearchNew(space_, "A=HIT", &hits);
    return hits.GetCount();
  }
  int FtsCount() {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(fts_, "SELECT count(*) FROM docs WHERE docs MATCH 'hit'", -1, &st, nullptr);
    // -1 can never equal a number of hits, so a query that yields no row shows up as DIFFERS in
    // the table.
    const int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
  }
  // Increments per second of `processes` processes at once, each making
  // `each` increments in a context of its own.
  double CounterRate(int processes, int each) {
    // The clock starts before the forks, so the rate includes starting the processes and opening
    // their contexts. More increments per process make that share smaller.
    const auto t0 = Clock::now();
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
      const pid_t child = ::fork();
      if (child == 0) {
        // The child opens its own context and space rather than using the parent's space_, which
        // fork has only duplicated.
        kavro_01::TKavroSpace* sp = OpenBench(NewApp());
        // A space that did not open counts as one failure, and the loop below is then skipped.
        // After that, each empty answer adds one.
        int failed = sp == nullptr;
        for (int i = 0; i < each && sp; ++i) failed += Call(sp, "++CINV#1").empty();
        ::_exit(failed == 0 ? 0 : 1);
      }
      children.push_back(child);
    }
    bool fine = true;
    for (pid_t child : children) {
      int status = 0;
      ::waitpid(child, &status, 0);
      // One failed child makes the whole rate 0, because the increments it missed would otherwise
      // be counted as done.
      fine = fine && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return fine ? processes * each / Seconds(t0) : 0.0;
  }

  void Compare() {
    std::fprintf(stderr, "%-36s %12s %12s %8s %s\n", "measure", "unifor", "baseline", "ratio", "target");
    // The outputs are compared once, outside the timing. A mismatch only adds DIFFERS to the row's
    // name; the times are still measured and printed.
    const bool sameSeven = Call("7bench,/K=HUNDRED/ v200") == FormatHere(false);
    const double seven = MedianMs([&] { Call("7bench,/K=HUNDRED/ v200"); });
    const double sevenHere = MedianMs([&] { FormatHere(false); });
    Row("'7', 100 postings (ms)" + std::string(sameSeven ? "" : " DIFFERS"), seven, sevenHere, seven / sevenHere,
        "<= 1.3", seven / sevenHere <= 1.3);
    const bool sameD = DByMfn() == FormatHere(true);
    const double d = MedianMs([&] { DByMfn(); });
    const double dHere = MedianMs([&] { FormatHere(true); });
    Row("'D', 100 records (ms)" + std::string(sameD ? "" : " DIFFERS"), d, dHere, d / dHere, "<= 1.3", d / dHere <= 1.3);
    // Three counts must agree: the text UNIFOR returns, the direct search and the FTS5 query, each
    // 10 000 when the build is right.
    const bool sameCount = Call("+3Sbench,0,/A=HIT/") == std::to_string(SearchHere()) && FtsCount() == SearchHere();
    const double count = MedianMs([&] { Call("+3Sbench,0,/A=HIT/"); });
    const double countHere = MedianMs([&] { SearchHere(); });
    const double fts = MedianMs([&] { FtsCount(); });
    Row("'+3S' count of 10 000 (ms)" + std::string(sameCount ? "" : " DIFFERS"), count, countHere,
        count / countHere, "<= 1.1", count / countHere <= 1.1);
    // Here the roles are turned round: UNIFOR's time is the baseline, so a ratio above 1 means
    // FTS5 was slower. The row has no target and cannot be missed.
    Row("  SQLite FTS5 count(*) (ms)", fts, count, fts / count, "fts5 / unifor", true);
    const double one = CounterRate(1, kIncrements);
    // Two processes share the same total, 2 x 1000 against 1 x 2000, so the two rates cover equal
    // work.
    const double two = CounterRate(2, kIncrements / 2);
    Row("'++C', one process (increments/s)", one, 500, one / 500, ">= 500/s", one >= 500);
    Row("'++C', two processes (increments/s)", two, one, two / one, ">= 0.8", two >= 0.8 * one);
  }

 private:
  static void Row(const std::string& name, double value, double baseline, double ratio, const char* target,
                  bool met) {
    std::fprintf(stderr, "%-36s %12.2f %12.2f %8.2f %s%s\n", name.c_str(), value, baseline, ratio, target,
                 met ? "" : "  MISSED");
  }

  // A context as a script opens it: a main ini (without a morphology
  // database, which searches then do without).
  app::KavroAppContext* NewApp() {
    app::KavroAppContext* ctx = app::kavro_app_init();
    const std::string folder = root_ + "/";
    fmt_64::kavro_uatab_init(ctx, nullptr, nullptr, nullptr, folder.c_str(), folder.c_str());
    // The ini has to be on disk before the next call reads it. DATAPATH is the root folder, where
    // MakeDb puts the .par files.
    WriteFile(folder + "kavro_server.ini", "[MAIN]\r\nDATAPATH=" + folder + "\r\n[FullText]\r\nMorphology=0\r\n");
    fmt_64::kavro_MainIni_Init(ctx, (folder + "kavro_server.ini").c_str());
    return ctx;
  }
  kavro_01::TKavroSpace* OpenBench(app::KavroAppContext* ctx) {
    const std::string path = root_ + "/bench/bench";
    kavro_01::TKavroSpace* sp = kavro_32::Kavroinit(ctx);
    if (kavro_32::Kavroinitterm(sp, path.c_str()) != kOk || kavro_32::Kavroinitmst(sp, path.c_str(), 5) != kOk) {
      kavro_32::Kavroclose(sp);
      return nullptr;
    }
    // Loads record 1 into shelf 0, the record Call works on.
    kavro_32::KavroRecord(sp, 0, 1);
    return sp;
  }

  // A database in root/<name>/ whose parameter file names that folder.
  std::string MakeDb(const std::string& name) {
    const std::string dir = root_ + "/" + name;
    ::mkdir(dir.c_str(), 0755);
    std::string par;
    for (int line = 1; line <= 11; ++line) par += std::to_string(line) + "=" + dir + "/\r\n";
    WriteFile(root_ + "/" + name + ".par", par);
    const std::string path = dir + "/" + name;
    return kavro_32::KavroinitNewDB(path.c_str()) == 1 ? path : "";
  }

  bool Build() {
    app::KavroAppContext* ctx = NewApp();
    // The steps run in this order and stop at the first failure. Fts() leaves its handle open in
    // fts_ for the later queries.
    bool fine = Catalogue(ctx) && Counter(ctx) && Fts();
    app::kavro_app_close(ctx);
    return fine;
  }

  kavro_01::TKavroSpace* OpenWrite(app::KavroAppContext* ctx, const std::string& path) {
    kavro_01::TKavroSpace* sp = kavro_32::Kavroinit(ctx);
    if (path.empty() || kavro_32::Kavroinitterm_write(sp, path.c_str()) != kOk ||
        kavro_32::Kavroinitmst_mode(sp, path.c_str(), 5, backup::kModeReadWriteDenyNone) != kOk) {
      kavro_32::Kavroclose(sp);
      return nullptr;
    }
    return sp;
  }

  bool Catalogue(app::KavroAppContext* ctx) {
    kavro_01::TKavroSpace* sp = OpenWrite(ctx, MakeDb("bench"));
    bool fine = sp != nullptr;
    // Relies on a new database numbering its records from 1 in order, since the loop's number goes
    // into both the title and the postings. A failure ends the loop through its condition.
    for (int mfn = 1; fine && mfn <= kRecords; ++mfn) {
      kavro_32::Kavronewrec(sp, 0);
      kavro_32::Kavrofldadd(sp, 0, 200, 0, ("Title " + std::to_string(mfn)).c_str());
      fine = kavro_32::KavroRecUpdate0(sp, 0, false, true) == kOk;
      // The two terms are inserted directly, not derived from the record. MFN 1000 is a multiple
      // of both steps and gets a posting under each.
      if (fine && mfn % kHundredStep == 0) fine = kavro_32::InsertTerm(sp, "K=HUNDRED", PostingOf(mfn)) == kOk;
      if (fine && mfn % kHitStep == 0) fine = kavro_32::InsertTerm(sp, "A=HIT", PostingOf(mfn)) == kOk;
    }
    kavro_32::Kavroclose(sp);
    return fine;
  }

  bool Counter(app::KavroAppContext* ctx) {
    const std::string path = MakeDb("count");
    // Indexes field 1 with the prefix "I=", so the record added below is found under I=INV. The
    // table is written before KavroInitInvContext is given its path.
    WriteFile(path + ".fst", "1 0 'I='v1\r\n");
    kavro_01::TKavroSpace* sp = OpenWrite(ctx, path);
    if (!sp) return false;
    kavro_32::KavroInitInvContext(sp, path.c_str(), path.c_str(), "", "", false);
    kavro_32::Kavronewrec(sp, 0);
    kavro_32::Kavrofldadd(sp, 0, 1, 0, "INV");
    kavro_32::Kavrofldadd(sp, 0, 2, 0, "INV-000000000");
    kavro_32::Kavrofldadd(sp, 0, 3, 0, "INV-*********");
    int written = 0, indexed = 0;
    // Success needs both results: the return value for the record and indexed for its postings.
    const bool fine = kavro_32::KavroRecUpdateTime(sp, 0, false, true, 5, written, indexed) == kOk && indexed == kOk;
    kavro_32::Kavroclose(sp);
    return fine;
  }

  bool Fts() {
    if (sqlite3_open((root_ + "/fts.db").c_str(), &fts_) != SQLITE_OK) return false;
    // No journal and no syncing make the load faster. A crash could ruin the file, which is
    // acceptable for a database thrown away at the end.
    sqlite3_exec(fts_, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    // The transaction opened here lasts until the COMMIT after the loop, so the 100 000 inserts
    // are not committed one by one.
    sqlite3_exec(fts_, "CREATE VIRTUAL TABLE docs USING fts5(body); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(fts_, "INSERT INTO docs(rowid, body) VALUES (?, ?)", -1, &st, nullptr);
    for (int mfn = 1; mfn <= kRecords; ++mfn) {
      // Row 10 holds "title 10 hit" and row 11 "title 11 miss", so MATCH 'hit' finds the same
      // records as A=HIT.
      const std::string body = "title " + std::to_string(mfn) + (mfn % kHitStep == 0 ? " hit" : " miss");
      sqlite3_bind_int(st, 1, mfn);
      sqlite3_bind_text(st, 2, body.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) != SQLITE_DONE) return false;
      // A stepped statement must be reset before new values can be bound to it.
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    return sqlite3_exec(fts_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  }

  bool Open() {
    app_ = NewApp();
    space_ = OpenBench(app_);
    return space_ != nullptr;
  }

  std::string root_;
  bool ok_ = false;
  app::KavroAppContext* app_ = nullptr;
  kavro_01::TKavroSpace* space_ = nullptr;
  sqlite3* fts_ = nullptr;
};

// Both statics are initialised once, in this order, so the table is printed before the first
// benchmark is measured, whichever one a filter selects. Compare() must not call Get(), which
// would re-enter the initialisation. The fixture is destroyed at program exit.
Fixture& Get() {
  static Fixture f;
  static const bool compared = [] {
    if (f.ok()) f.Compare();
    return true;
  }();
  (void)compared;
  return f;
}

// Benchmarks call this before their timing loop, so the build and the comparison table stay out of
// the measured time.
bool Ready(benchmark::State& state) {
  if (Get().ok()) return true;
  state.SkipWithError("the catalogue could not be built");
  return false;
}

void BM_Seven(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(Get().Call("7bench,/K=HUNDRED/ v200"));
}
BENCHMARK(BM_Seven)->Unit(benchmark::kMicrosecond);

void BM_SevenHere(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(Get().FormatHere(false));
}
BENCHMARK(BM_SevenHere)->Unit(benchmark::kMicrosecond);

// One iteration covers all 100 calls, so the reported time is for 100 records.
void BM_DByMfn(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(Get().DByMfn());
}
BENCHMARK(BM_DByMfn)->Unit(benchmark::kMicrosecond);

void BM_DHere(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(Get().FormatHere(true));
}
BENCHMARK(BM_DHere)->Unit(benchmark::kMicrosecond);

void BM_SearchCount(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(Get().Call("+3Sbench,0,/A=HIT/"));
}
BENCHMARK(BM_SearchCount)->Unit(benchmark::kMicrosecond);

void BM_SearchHere(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(Get().SearchHere());
}
BENCHMARK(BM_SearchHere)->Unit(benchmark::kMicrosecond);

void BM_Fts5Count(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(Get().FtsCount());
}
BENCHMARK(BM_Fts5Count)->Unit(benchmark::kMicrosecond);

// Each iteration is a real update of the counter database, so the work includes writing and not
// just reading.
void BM_Counter(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(Get().Call("++CINV#1"));
}
BENCHMARK(BM_Counter)->Unit(benchmark::kMicrosecond);

}  // namespace
