// Record reading by MFN, new-record writing without index update (alone and
// under the database's mutex), record locks, and opening a database.
// Counters: items per second, and the read/write system calls per item as
// the kernel counts them (/proc/self/io).
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app_context.h"
#include "db_files.h"
#include "fields.h"
#include "locks.h"
#include "master_file.h"
#include "record_read.h"
#include "terms.h"
#include "record_update.h"
#include "result_codes.h"

namespace {

constexpr int kRecords = 20000;
const std::string kValue(1000, 'v');  // with leader and directory about 1 KB a record

struct Scratch {
  std::string dir;
  Scratch() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kavro64-bench-XXXXXX";
    if (mkdtemp(tmpl.data())) dir = tmpl;
  }
  ~Scratch() {
    nftw(dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
};

// Read and write system calls of this process so far.
long long SysCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0, total = 0;
  while (io >> key >> value)
    if (key == "syscr:" || key == "syscw:") total += value;
  return total;
}

// A space as a database opened by name makes one: its reads follow the
// files at the database's paths.
kavro_01::TKavroSpace* Open(app::KavroAppContext* ctx, const std::string& path) {
  kavro_01::TKavroSpace* sp = kavro_32::Kavroinit(ctx);
  sp->followsPaths = true;
  kavro_32::Kavroinitterm(sp, path.c_str());
  if (kavro_32::Kavroinitmst(sp, path.c_str(), 2) != kOk) {
    kavro_32::Kavroclose(sp);
    return nullptr;
  }
  return sp;
}

int WriteNew(kavro_01::TKavroSpace* sp) {
  kavro_32::Kavronewrec(sp, 0);
  kavro_32::Kavrofldadd(sp, 0, 10, 0, kValue.data(), static_cast<int>(kValue.size()));
  return kavro_32::KavroRecUpdate0(sp, 0, false, true);
}

// A new database in a scratch folder, with its context, and (unless asked
// not to) a space open on it; all closed and removed at the end.
struct BenchDb {
  Scratch scratch;
  std::string path = scratch.dir + "/bench";
  app::KavroAppContext* ctx = app::kavro_app_init();
  kavro_01::TKavroSpace* sp = nullptr;
  explicit BenchDb(bool open = true) {
    kavro_32::KavroinitNewDB(path.c_str());
    if (open) sp = Open(ctx, path);
  }
  ~BenchDb() {
    if (sp) kavro_32::Kavroclose(sp);
    app::kavro_app_close(ctx);
  }
};

// The read and write system calls per iteration since `before`, as the
// counter `name`, and the items per second.
void CountPerItem(benchmark::State& state, const char* name, long long before) {
  state.counters[name] =
      benchmark::Counter(static_cast<double>(SysCalls() - before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}

void BM_ReadByMfn(benchmark::State& state) {
  BenchDb db;
  for (int i = 0; i < kRecords && db.sp; ++i) WriteNew(db.sp);
  int mfn = 0;
  const long long before = SysCalls();
  for (auto _ : state) {
    mfn = mfn % kRecords + 1;
    benchmark::DoNotOptimize(kavro_32::KavroRecord(db.sp, 1, mfn));
  }
  CountPerItem(state, "syscalls_per_read", before);
}
BENCHMARK(BM_ReadByMfn);

void BM_WriteNewRecord(benchmark::State& state) {
  BenchDb db;
  const long long before = SysCalls();
  for (auto _ : state) benchmark::DoNotOptimize(WriteNew(db.sp));
  CountPerItem(state, "syscalls_per_write", before);
}
BENCHMARK(BM_WriteNewRecord);

// Opening and closing a database: the master file with its shelves and the
// inverted file, as every open by name does.
void BM_OpenDatabase(benchmark::State& state) {
  BenchDb db(false);
  for (auto _ : state) {
    kavro_01::TKavroSpace* sp = Open(db.ctx, db.path);
    benchmark::DoNotOptimize(sp);
    kavro_32::Kavroclose(sp);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenDatabase);

// A record lock and its unlock, each a hold of the database's mutex.
void BM_RecordLockUnlock(benchmark::State& state) {
  BenchDb db;
  for (int i = 0; i < 100 && db.sp; ++i) WriteNew(db.sp);
  const long long before = SysCalls();
  for (auto _ : state) {
    benchmark::DoNotOptimize(kavro_32::KavroRecLockTime(db.sp, 1, 1, 5));
    benchmark::DoNotOptimize(kavro_32::KavroRecUnLockTime(db.sp, 1, 5));
  }
  CountPerItem(state, "syscalls_per_pair", before);
}
BENCHMARK(BM_RecordLockUnlock);

// A new record written under the database's mutex (without index update).
void BM_WriteNewRecordLocked(benchmark::State& state) {
  BenchDb db;
  const long long before = SysCalls();
  for (auto _ : state) {
    kavro_32::Kavronewrec(db.sp, 0);
    kavro_32::Kavrofldadd(db.sp, 0, 10, 0, kValue.data(), static_cast<int>(kValue.size()));
    int written = 0, indexed = 0;
    benchmark::DoNotOptimize(kavro_32::KavroRecUpdateTime(db.sp, 0, false, false, 5, written, indexed));
  }
  CountPerItem(state, "syscalls_per_write", before);
}
BENCHMARK(BM_WriteNewRecordLocked);

// A process's first write to a database, as a web request makes it: the
// database opened, one record written under its mutex (the first change of
// a process looks past the free end of the master file as far as a leader,
// since a process of this machine looked at every byte there), and closed
// again.
void BM_OpenWriteClose(benchmark::State& state) {
  BenchDb db;
  for (int i = 0; i < kRecords && db.sp; ++i) WriteNew(db.sp);
  const long long before = SysCalls();
  for (auto _ : state) {
    kavro_01::TKavroSpace* sp = Open(db.ctx, db.path);
    if (!sp) {
      state.SkipWithError("the database does not open");
      break;
    }
    kavro_32::Kavronewrec(sp, 0);
    kavro_32::Kavrofldadd(sp, 0, 10, 0, kValue.data(), static_cast<int>(kValue.size()));
    int written = 0, indexed = 0;
    benchmark::DoNotOptimize(kavro_32::KavroRecUpdateTime(sp, 0, false, false, 5, written, indexed));
    kavro_32::Kavroclose(sp);
  }
  CountPerItem(state, "syscalls_per_open_write", before);
}
BENCHMARK(BM_OpenWriteClose);

}  // namespace
