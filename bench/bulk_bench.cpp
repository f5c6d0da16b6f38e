// The bulk index build (extraction, sort, load) on a synthetic catalogue,
// beside SQLite FTS5 and (when installed) Xapian indexing the same
// per-record terms with positions; the sort beside GNU sort at equal memory
// and parallelism; the load's rate over a sorted link file.
//
// Catalogue: fixed seed, ~30 words a record from a Zipf vocabulary of
// 200 000 words, written once per size without index update. Counters:
// records/s of each build, index bytes, and the ratios against the peers.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#ifdef KAVRO_BENCH_XAPIAN
#include <xapian.h>
#endif

#include "app_context.h"
#include "db_files.h"
#include "formatter.h"
#include "fields.h"
#include "index_tables.h"
#include "locks.h"
#include "master_file.h"
#include "record_read.h"
#include "terms.h"
#include "record_update.h"
#include "result_codes.h"
#include "space.h"
#include "bulk_build.h"
#include "run_settings.h"
#include "record_index.h"

namespace {

// Times index building over generated records, whole and by stage, and gives the same words to the
// peers. Catalogue() makes the word lists and DbOf() writes them as a database; both keep what
// they made per record count, so the first benchmark to ask for a size pays for it, before its
// timed loop. The full build chains extraction, sort and load through files that share one base
// name. The sort and load benchmarks prepare their input untimed and then repeat a single stage
// over it.
constexpr int kVocabulary = 200000;
constexpr int kWordsPerRecord = 30;

struct Scratch {
  std::string dir;
  Scratch() {
    const char* base = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. If mkdtemp fails, dir stays empty, and the
    // destructor then removes nothing.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kavro64-bulk-XXXXXX";
    if (mkdtemp(tmpl.data())) dir = tmpl;
  }
  ~Scratch() {
    if (dir.empty()) return;
    nftw(dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
};

// A file that can't be examined counts as 0 bytes; the sort and load benchmarks use this to see
// that their input is still to be made.
int64_t FileBytes(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

std::string Word(int rank) {
  // Latin and Cyrillic words of 3 to 9 letters, one per rank.
  static const char* latin = "abcdefghijklmnopqrstuvwxyz";
  // Strings, not chars, because a Cyrillic letter takes two bytes in UTF-8.
  static const char* cyr[] = {"а", "б", "в", "г", "д", "е", "ж", "з", "и", "к", "л", "м", "н", "о", "п", "р"};
  std::string w;
  // Unsigned arithmetic wraps, so the same rank gives the same word on each run. Rank 0 starts
  // with x = 0: length 3, an even rank and so Latin letters, "aww", then the suffix 0, giving
  // "aww0".
  unsigned x = static_cast<unsigned>(rank) * 2654435761u;
  const int len = 3 + static_cast<int>(x % 7);
  // The letter is taken from x >> 8 because the low bits of such a generator repeat after short
  // periods.
  for (int i = 0; i < len; ++i, x = x * 1103515245u + 12345u)
    w += (rank % 2) ? std::string(cyr[(x >> 8) % 16]) : std::string(1, latin[(x >> 8) % 26]);
  // The suffix parts words whose letters happen to coincide, unless their ranks also agree modulo
  // 97.
  return w + std::to_string(rank % 97);
}

// Titles of every record: the same words for every peer.
const std::vector<std::vector<std::string>>& Catalogue(int records) {
  // Adding another size to a std::map leaves references to its other elements valid, so lists
  // handed out earlier can still be used.
  static std::map<int, std::vector<std::vector<std::string>>> cache;
  auto& c = cache[records];
  if (!c.empty()) return c;
  std::vector<double> weights(kVocabulary);
  // Rank 0 weighs 1, rank 1 weighs 0.5 and rank 9 weighs 0.1. The weights need not add up to 1, as
  // discrete_distribution scales them.
  for (int i = 0; i < kVocabulary; ++i) weights[static_cast<size_t>(i)] = 1.0 / (i + 1);
  std::discrete_distribution<int> zipf(weights.begin(), weights.end());
  // Seeded afresh for each size, so a smaller catalogue holds the same records as the start of a
  // larger one.
  std::mt19937 gen(20261214);
  std::vector<std::string> words(kVocabulary);
  for (int i = 0; i < kVocabulary; ++i) words[static_cast<size_t>(i)] = Word(i);
  c.resize(static_cast<size_t>(records));
  for (auto& rec : c)
    for (int k = 0; k < kWordsPerRecord; ++k) rec.push_back(words[static_cast<size_t>(zipf(gen))]);
  return c;
}

// A database of `records` records (field 200: the title), written once.
struct Db {
  // Members are destroyed after the body of ~Db, so the space and the context are closed before
  // the folder is removed.
  Scratch scratch;
  std::string path;
  app::KavroAppContext* app = nullptr;
  kavro_01::TKavroSpace* space = nullptr;
  explicit Db(int records) {
    path = scratch.dir + "/bulk";
    app = app::kavro_app_init();
    fmt_64::kavro_uatab_init(app, "", "", "", "", "");
    recif::InstallIndexServices(app);
    kavro_32::KavroinitNewDB(path.c_str());
    std::ofstream(path + ".fst", std::ios::binary) << "1 4 v200\r\n";
    std::ofstream(path + ".stw", std::ios::binary) << "";
    space = kavro_32::Kavroinit(app);
    kavro_32::Kavroinitterm(space, path.c_str());
    kavro_32::Kavroinitmst(space, path.c_str(), 5);
    kavro_32::KavroInitInvContext(space, path.c_str(), path.c_str(), nullptr, nullptr, false);
    for (const auto& rec : Catalogue(records)) {
      std::string title;
      // Each word is followed by a space, the last one too; the FTS5 benchmark joins its titles
      // the same way, so both index the same text.
      for (const auto& w : rec) title += w + " ";
      kavro_32::Kavronewrec(space, 0);
      kavro_32::Kavrofldadd(space, 0, 200, 0, title.data(), static_cast<int>(title.size()));
      int w = 0, i = 0;
      kavro_32::KavroRecUpdateTime(space, 0, false, false, 5, w, i);
    }
  }
  ~Db() {
    kavro_32::Kavroclose(space);
    app::kavro_app_close(app);
  }
};

// The databases live until the program ends, and benchmarks of the same size share one, along with
// the link files they leave in its folder.
Db& DbOf(int records) {
  static std::map<int, std::unique_ptr<Db>> dbs;
  auto& d = dbs[records];
  if (!d) d = std::make_unique<Db>(records);
  return *d;
}

int Nproc() { return std::max(1, get_nprocs()); }

void BM_BulkBuild(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  // Argument 0 stands for one worker per available processor.
  const int workers = state.range(1) == 0 ? Nproc() : static_cast<int>(state.range(1));
  Db& db = DbOf(records);
  const std::string base = db.scratch.dir + "/links";
  for (auto _ : state) {
    kavroa::KavroaCtx* ctx = kavroa::KavroA_init(db.app);
    ctx->mode = 0;
    ctx->processCount = workers;
    // KAVRO_BENCH_PROTOCOL=1 shows the stages' own timings.
    if (getenv("KAVRO_BENCH_PROTOCOL") != nullptr)
      kavroa::SetProtocol(ctx, [](std::string_view line) { std::fprintf(stderr, "  %.*s\n", (int)line.size(), line.data()); });
    // A stage runs only if the one before returned kOk, since each reads what the last one left
    // under base. The context is closed whatever the outcome.
    int rc = kavroa::Multi_KavroRecTerms(ctx, db.space, db.path, base);
    if (rc == kOk) rc = kavroa::KavroLnkSort(ctx, base);
    if (rc == kOk) rc = kavroa::KavroLnk_Load(ctx, db.space, base);
    kavroa::SetProtocol(ctx, nullptr);
    kavroa::KavroA_close(ctx);
    if (rc != kOk) state.SkipWithError("bulk build failed");
  }
  // kIsRate divides by the elapsed time: 100 000 records in one iteration of 4 s show as 25 000
  // records/s.
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(records) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
  state.counters["index_MB"] =
      (FileBytes(db.path + ".ifp") + FileBytes(db.path + ".l01") + FileBytes(db.path + ".n01")) / 1e6;
}

void BM_Fts5Build(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const auto& cat = Catalogue(records);
  Scratch s;
  int64_t bytes = 0;
  for (auto _ : state) {
    const std::string file = s.dir + "/fts.db";
    ::unlink(file.c_str());
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    // With synchronous off SQLite doesn't wait for the disk, so the figure is mostly the cost of
    // indexing. A plain fts5 table also stores the title text, which index_MB therefore includes.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; CREATE VIRTUAL TABLE t USING fts5(title)",
                 nullptr, nullptr, nullptr);
    // One transaction holds all the inserts; otherwise each would be committed on its own.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(rowid, title) VALUES(?, ?)", -1, &st, nullptr);
    for (size_t i = 0; i < cat.size(); ++i) {
      std::string title;
      for (const auto& w : cat[i]) title += w + " ";
      sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(i + 1));
      // SQLITE_TRANSIENT makes SQLite copy the text, as the binding outlasts title, which ends
      // with this pass of the loop.
      sqlite3_bind_text(st, 2, title.c_str(), static_cast<int>(title.size()), SQLITE_TRANSIENT);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    // The checkpoint moves the log's pages into the main file, the only one FileBytes measures
    // below. It has to follow the COMMIT.
    sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    bytes = FileBytes(file);
  }
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(records) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
  state.counters["index_MB"] = bytes / 1e6;
}

#ifdef KAVRO_BENCH_XAPIAN
void BM_XapianBuild(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const auto& cat = Catalogue(records);
  Scratch s;
  for (auto _ : state) {
    // Overwriting starts each iteration from an empty database, as the unlink does for SQLite.
    Xapian::WritableDatabase x(s.dir + "/xapian", Xapian::DB_CREATE_OR_OVERWRITE);
    for (size_t i = 0; i < cat.size(); ++i) {
      Xapian::Document doc;
      for (size_t k = 0; k < cat[i].size(); ++k) doc.add_posting(cat[i][k], static_cast<Xapian::termpos>(k + 1));
      // Document number 0 is not valid in Xapian, hence i + 1.
      x.replace_document(static_cast<Xapian::docid>(i + 1), doc);
    }
    // Inside the timed loop, so that writing out the buffered postings is counted.
    x.commit();
  }
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(records) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}
#endif

// The sort alone against GNU sort with the same memory and threads.
void BM_SortAgainstGnuSort(benchmark::State& state) {
  const bool gnu = state.range(1) != 0;
  Db& db = DbOf(static_cast<int>(state.range(0)));
  const std::string base = db.scratch.dir + "/sortonly";
  // Whichever sorter runs first makes the unsorted link file, untimed; the other then finds it and
  // sorts the same input.
  if (FileBytes(base + ".ln1") == 0) {
    kavroa::KavroaCtx* ctx = kavroa::KavroA_init(db.app);
    ctx->mode = 1;
    ctx->processCount = 1;
    kavroa::KavroRecTerms(ctx, db.space, 0, base);
    kavroa::KavroA_close(ctx);
  }
  const int64_t memory = 64 << 20;
  const int threads = Nproc();
  for (auto _ : state) {
    if (gnu) {
      // LC_ALL=C compares bytes, not locale order. -k5 has no end field, so the key runs from the
      // fifth field to the end of the line, spaces included; the first four fields then break ties
      // as numbers. The size is passed as 67108864b, where b means bytes.
      const std::string cmd = "LC_ALL=C sort -S " + std::to_string(memory) + "b --parallel=" +
                              std::to_string(threads) + " -t' ' -k5 -k1,1n -k2,2n -k3,3n -k4,4n '" + base +
                              ".ln1' > '" + base + ".gnu'";
      if (std::system(cmd.c_str()) != 0) state.SkipWithError("sort failed");
    } else {
      kavroa::KavroaCtx* ctx = kavroa::KavroA_init(db.app);
      ctx->processCount = threads;
      // The limit is set apart from ctx, so closing the context doesn't undo it; the call with 0
      // after the sort does that.
      kavroa::SetSortMemoryLimitForTesting(memory);
      if (kavroa::KavroLnkSort(ctx, base) != kOk) state.SkipWithError("sort failed");
      kavroa::SetSortMemoryLimitForTesting(0);
      kavroa::KavroA_close(ctx);
    }
  }
  state.counters["MB/s"] = benchmark::Counter(FileBytes(base + ".ln1") / 1e6 * state.iterations(),
                                              benchmark::Counter::kIsRate);
}

// The load alone over the sorted link file.
void BM_Load(benchmark::State& state) {
  Db& db = DbOf(static_cast<int>(state.range(0)));
  const std::string base = db.scratch.dir + "/loadonly";
  // The test is on the sorted file, so both extraction and sort are skipped once it exists.
  if (FileBytes(base + ".lk1") == 0) {
    kavroa::KavroaCtx* ctx = kavroa::KavroA_init(db.app);
    ctx->mode = 1;
    ctx->processCount = 1;
    kavroa::KavroRecTerms(ctx, db.space, 0, base);
    kavroa::KavroLnkSort(ctx, base);
    kavroa::KavroA_close(ctx);
  }
  for (auto _ : state) {
    kavroa::KavroaCtx* ctx = kavroa::KavroA_init(db.app);
    // Loads under a name of its own, so the target is not the index of the shared database.
    if (kavroa::LoadLinkFile(ctx, base + ".lk1", db.scratch.dir + "/loaded", false) != kOk)
      state.SkipWithError("load failed");
    kavroa::KavroA_close(ctx);
  }
  state.counters["MB/s"] = benchmark::Counter(FileBytes(base + ".lk1") / 1e6 * state.iterations(),
                                              benchmark::Counter::kIsRate);
}

}  // namespace

// Sizes: 50 000, 100 000 and 200 000 records (growth); workers 1 and all.
// Rates are by the clock: the workers' time is not this process's CPU time.
BENCHMARK(BM_BulkBuild)->ArgsProduct({{50000, 100000, 200000}, {1, 0}})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Fts5Build)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
#ifdef KAVRO_BENCH_XAPIAN
BENCHMARK(BM_XapianBuild)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
#endif
// The second argument picks the sorter: 0 the library's own, 1 GNU sort.
BENCHMARK(BM_SortAgainstGnuSort)->ArgsProduct({{100000}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Load)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
