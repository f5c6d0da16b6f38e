// Maintenance runs over a database of 100 000 records: ISO 2709 export and
// reading (beside yaz-marcdump -n on the same file), backup and restore
// (beside cp of the files they write), the full master-file check (beside cat of
// it) and merging. The reference programs' times are reported as counters
// of the same run.
//
//   build-bench/bench/maint_bench --benchmark_counters_tabular=true

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_util.h"
#include "synthetic_backup.h"
#include "app_context.h"
#include "db_files.h"
#include "fields.h"
#include "master_file.h"
#include "record_read.h"
#include "terms.h"
#include "run_settings.h"
#include "exchange.h"
#include "maint_runs.h"

namespace {

using benchutil::Seconds;

// Times export, ISO reading, backup, restore, checking and merging on one shared database, with
// shell commands on comparable files as a yardstick. TheDb() builds that database on first use by
// writing a synthetic backup and restoring it, and each benchmark calls it before its loop, so the
// setup is not timed. The benchmarks share one open space and its record buffers, so they must not
// run in parallel. The restore benchmark loads the same backup again, which leaves the same
// records for those that follow.
constexpr int kRecords = 100000;

// A backup file of n records of five fields, written directly.
std::string SyntheticBackup(int n) {
  std::string out;
  benchutil::PutBackupHeader(out, n);
  const char* words[] = {"Война", "и", "мир", "catalogue", "^AТолстой", "^B1869", "library", "книга"};
  for (int m = 1; m <= n; ++m) {
    std::vector<std::pair<int, std::string>> fields;
    for (int f = 0; f < 5; ++f) {
      std::string v;
      // Each field gets 3 to 11 words, picked by arithmetic so that every run builds the same
      // data: m = 1, f = 0 takes four words, at indices 7, 0, 1 and 2.
      for (int w = 0; w < 3 + (m + f) % 9; ++w) v += std::string(words[(m * 7 + f * 3 + w) % 8]) + " ";
      // Tags spread over seven values per hundred: record 1 has 101, 201 and so on to 501, record
      // 6 has 106 to 506.
      fields.emplace_back(100 * (f + 1) + m % 7, v);
    }
    benchutil::PutBackupRecord(out, m, fields);
  }
  return out;
}

struct Db {
  std::string dir;
  std::string path;
  std::string bkp;
  app::KavroAppContext* app = nullptr;
  kavroa::KavroaCtx* ctx = nullptr;
  kavro_01::TKavroSpace* space = nullptr;

  Db() {
    char tmpl[] = "/tmp/kavro64-maint-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/books";
    bkp = dir + "/synthetic.bkp";
    kavro_32::KavroinitNewDB(path.c_str());
    // The temporary stream closes at the end of this statement, so the backup is complete on disk
    // before the restore below reads it.
    std::ofstream(bkp, std::ios::binary) << SyntheticBackup(kRecords);
    app = app::kavro_app_init();
    ctx = kavroa::KavroA_init(app);
    space = Open(path);
    kavroa::KavroRestoreBKP(ctx, space, bkp.c_str());
  }
  // The caller owns the returned space and must release it with Kavroclose, as BM_Merge does for
  // its destination.
  kavro_01::TKavroSpace* Open(const std::string& p) {
    kavro_01::TKavroSpace* sp = kavro_32::Kavroinit(app);
    kavro_32::Kavroinitterm(sp, p.c_str());
    kavro_32::Kavroinitmst(sp, p.c_str(), 3);
    return sp;
  }
  // Handles are released in reverse order of creation, since the space and the context were both
  // made from app; the folder goes last, once nothing has its files open.
  ~Db() {
    kavro_32::Kavroclose(space);
    kavroa::KavroA_close(ctx);
    app::kavro_app_close(app);
    std::system(("rm -rf " + dir).c_str());
  }
};

Db& TheDb() {
  static Db db;
  return db;
}

std::string ExportIso(Db& db) {
  std::string file;
  // The buffer starts out null with size 0 and is passed again for every record, so one allocation
  // can serve the whole export; it is freed once, after the loop.
  char* buf = nullptr;
  unsigned long size = 0;
  for (int m = 1; m <= kRecords; ++m) {
    kavro_32::KavroRecord(db.space, 0, m);
    // The bytes 1D and 1E are the record and field terminators of ISO 2709. A record whose
    // conversion returns non-zero is left out of the result.
    if (kavroa::RecIsoWriteBuf(db.space, 0, buf, size, '\x1D', '\x1E', kavroa::EncodingOption::UTF8) == 0)
      file += buf;
  }
  std::free(buf);
  return file;
}

void BM_IsoExport(benchmark::State& state) {
  Db& db = TheDb();
  for (auto _ : state) benchmark::DoNotOptimize(ExportIso(db));
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_IsoExport)->Unit(benchmark::kMillisecond);

void BM_TextExport(benchmark::State& state) {
  Db& db = TheDb();
  const std::string out = db.dir + "/export.txt";
  for (auto _ : state) {
    // O_TRUNC makes each iteration write the file from empty; opening and closing it are part of
    // the measured time.
    const int fd = ::open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    for (int m = 1; m <= kRecords; ++m) {
      kavro_32::KavroRecord(db.space, 0, m);
      kavroa::RecTextWrite(db.space, 0, kavroa::EncodingOption::UTF8, true, false, fd);
    }
    ::close(fd);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_TextExport)->Unit(benchmark::kMillisecond);

void BM_IsoRead(benchmark::State& state) {
  Db& db = TheDb();
  const std::string file = ExportIso(db);
  const std::string isoPath = db.dir + "/export.iso";
  // The timed loop reads from memory; this copy on disk is there for yaz-marcdump.
  std::ofstream(isoPath, std::ios::binary) << file;
  for (auto _ : state) {
    size_t at = 0;
    // An ISO 2709 record opens with a 24-byte leader whose first five digits give the record's
    // full length: "00350" moves at on by 350. A remainder shorter than a leader ends the loop.
    while (at + 24 <= file.size()) {
      const size_t len = static_cast<size_t>(std::atoi(file.substr(at, 5).c_str()));
      // atoi gives 0 for text without leading digits, and a step of 0 would repeat this record
      // forever.
      if (len == 0) break;
      kavroa::RecIsoReadBuf(db.space, 1, file.data() + at, len, kavroa::EncodingOption::UTF8);
      at += len;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  // Runs once, after the loop, so the counter compares with the time of a single iteration.
  state.counters["yaz_marcdump_n_s"] = Seconds("yaz-marcdump -n " + isoPath + " > /dev/null 2>&1");
}
BENCHMARK(BM_IsoRead)->Unit(benchmark::kMillisecond);

void BM_Backup(benchmark::State& state) {
  Db& db = TheDb();
  const std::string out = db.dir + "/bench.bkp";
  for (auto _ : state) kavroa::KavroCreateBKP(db.ctx, db.space, out.c_str());
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["cp_mst_s"] = Seconds("cp " + db.path + ".mst " + db.dir + "/copy.mst");
}
BENCHMARK(BM_Backup)->Unit(benchmark::kMillisecond);

// A restore writes the master and cross-reference files and makes them
// durable; cp of the same two files (page cache only) is the reference,
// taken between iterations so that both see the same machine.
void BM_Restore(benchmark::State& state) {
  Db& db = TheDb();
  const std::string cp = "cp " + db.path + ".mst " + db.path + ".xrf " + db.dir + "/";
  double restore = 0;
  double copy = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (kavroa::KavroRestoreBKP(db.ctx, db.space, db.bkp.c_str()) != 0) state.SkipWithError("restore failed");
    // The restore is also timed by hand, because the ratio below needs its total as a plain
    // number.
    restore += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    std::system(("mkdir -p " + db.dir + "/copy").c_str());
    copy += Seconds(cp + "copy/");
    // The copy's dirty pages must not be flushed on the restore's time.
    Seconds("sync");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  // Iterations and copies are equal in number, so cp_files_s is the mean of one copy, and the
  // ratio of the two totals equals the ratio of their means.
  const double n = static_cast<double>(state.iterations());
  state.counters["cp_files_s"] = copy / n;
  state.counters["restore_over_cp"] = copy > 0 ? restore / copy : 0;
}
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond);

void BM_FullCheck(benchmark::State& state) {
  Db& db = TheDb();
  for (auto _ : state) {
    std::ostringstream out;
    benchmark::DoNotOptimize(kavroa::KavroDiagMstXrf(db.ctx, db.space, false, out, -1));
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["cat_mst_s"] = Seconds("cat " + db.path + ".mst > /dev/null");
}
BENCHMARK(BM_FullCheck)->Unit(benchmark::kMillisecond);

void BM_Merge(benchmark::State& state) {
  Db& db = TheDb();
  const std::string dst = db.dir + "/dst";
  for (auto _ : state) {
    state.PauseTiming();
    // Each merge starts with a newly created, empty destination; without this, later iterations
    // would add to the records of earlier ones. Creating, opening and closing it stay outside the
    // measured time.
    std::system(("rm -f " + dst + ".*").c_str());
    kavro_32::KavroinitNewDB(dst.c_str());
    kavro_01::TKavroSpace* d = db.Open(dst);
    state.ResumeTiming();
    int shift = 0;
    std::ostringstream out;
    kavroa::KavroMergeMstXrf(db.ctx, db.space, d, shift, out);
    state.PauseTiming();
    kavro_32::Kavroclose(d);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Merge)->Unit(benchmark::kMillisecond);

}  // namespace
