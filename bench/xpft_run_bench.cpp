// XPFT tree runs: the brief catalogue format as a syntax tree over the
// in-memory context holding the same record as the classic benchmark, with
// the classic run beside it (the counter "vs_classic" is the time ratio);
// a repeat group over 1 000 occurrences; allocations per run in steady
// state.

#include <benchmark/benchmark.h>
#include <ftw.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "app_context.h"
#include "db_files.h"
#include "formatter.h"
#include "fields.h"
#include "master_file.h"
#include "record_read.h"
#include "terms.h"
#include "record_update.h"
#include "result_codes.h"
#include "space.h"
#include "testutil/TestPftContext.h"
#include "testutil/TreeBuilder.h"

// Counts every allocation of the process, to report allocations per run.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// This is a plain event count shared by operator new and the XPFT run benchmark, which reads it
// before and after its loop and uses only the difference.
std::atomic<long long> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  // Relaxed order is enough, because the counter guards no other memory and only its total
  // matters.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be taken here for exhausted memory, so a request for 0
  // bytes asks for 1.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both deletes must release with free, since the replaced operator new takes its memory from
// malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace xpft;
using namespace xpft::test;

const char kBriefFormat[] =
    "!mhl,v700^a,\", \"v700^g,\". \"v200^a,\" : \"v200^e,\" / \"v200^f,"
    "\". - \"v210^a,\" : \"v210^c,\", \"v210^d,\". - \"v215^a,\" с.\"";

// Both sides build their record from these pairs of tag and value. Tag 606 is read by no part of
// the format, so it only adds to the size of the record.
const std::string kFields[][2] = {
    {"700", "^aИванов^gИ. И.1"},
    {"200", "^aВойна и мир, том 1^eроман^fЛ. Н. Толстой"},
    {"210", "^aМосква^cХудожественная литература^d1951"},
    {"215", "^a101"},
    {"606", "^aРусская литература^b19 в."},
};

// The brief format as the parser would build it: each field with its
// conditional suffix.
std::unique_ptr<ICommand> Part(int tag, char code, const char* suffix) {
  return std::make_unique<CondCmdGroup>(VF(tag, nullptr, Sub(code)), nullptr, std::make_unique<CondLiter>(suffix),
                                        nullptr);
}

std::unique_ptr<CommandList> BriefTree() {
  // This tree is kept equal to kBriefFormat by hand: "!mhl" corresponds to Mode('h'), and v700^a
  // with its ", " to Part(700, 'a', ", "). A change to one needs the same change to the other, or
  // vs_classic compares different work.
  return Format(Mode('h'), Part(700, 'a', ", "), Part(700, 'g', ". "), Part(200, 'a', " : "), Part(200, 'e', " / "),
                Part(200, 'f', ". - "), Part(210, 'a', " : "), Part(210, 'c', ", "), Part(210, 'd', ". - "),
                Part(215, 'a', " с."));
}

std::unique_ptr<TestPftContext> BriefContext() {
  auto app = std::make_shared<TestApp>();
  TestRecord r;
  r.mfn = 1;
  for (const auto& f : kFields) r.Add(std::stoi(f[0]), f[1]);
  app->databases["books"].records[1] = r;
  app->databases["books"].nextMfn = 2;
  return std::make_unique<TestPftContext>(app, "books", 1);
}

// The classic run of the same format over the same record, per run in ns.
double ClassicNanosPerRun() {
  // The static is filled by its lambda on the first call, so the database is built and timed once
  // per process and later calls return the stored number. If the lambda throws, the static stays
  // unset and the next call tries again.
  static double nanos = [] {
    // mkdtemp writes the final name over the X characters, so the template must be a writable
    // array and not a string literal.
    char tmpl[] = "/tmp/kavro64-xpft-bench-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    const std::string dir = tmpl;
    const std::string path = dir + "/books";
    if (kavro_32::KavroinitNewDB(path.c_str()) != 1) throw std::runtime_error("cannot create database");
    app::KavroAppContext* ctx = app::kavro_app_init();
    kavro_01::TKavroSpace* space = kavro_32::Kavroinit(ctx);
    if (kavro_32::Kavroinitterm(space, path.c_str()) != kOk ||
        kavro_32::Kavroinitmst_mode(space, path.c_str(), 5, 34) != kOk) {
      throw std::runtime_error("cannot open database");
    }
    // The record is put together in memory and the timed loop only formats it, so the result holds
    // no reading of records, just as on the tree side.
    kavro_32::Kavronewrec(space, 0);
    for (const auto& f : kFields) {
      kavro_32::Kavrofldadd(space, 0, std::stoi(f[0]), 0, f[1].data(), static_cast<int>(f[1].size()));
    }
    fmt_64::Kavro_InitPFT(space, kBriefFormat, sizeof kBriefFormat - 1);
    constexpr int kRuns = 20000;
    // These unmeasured runs let first-use costs pass before the clock starts.
    for (int i = 0; i < 1000; ++i) fmt_64::Kavro_Format(space, 0, 1, 0, 0, nullptr);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRuns; ++i) benchmark::DoNotOptimize(fmt_64::Kavro_Format(space, 0, 1, 0, 0, nullptr));
    const auto end = std::chrono::steady_clock::now();
    kavro_32::Kavroclose(space);
    app::kavro_app_close(ctx);
    // FTW_DEPTH visits the contents before their folder, so remove finds the folder empty when it
    // gets there. FTW_PHYS keeps the walk from following symbolic links.
    nftw(dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
    return std::chrono::duration<double, std::nano>(end - start).count() / kRuns;
  }();
  return nanos;
}

// One context serves run after run, so Clear and Start have to come before the tree is executed
// again.
void RunTree(TestPftContext& ctx, CommandList* root) {
  ctx.Clear(false);
  ctx.Start();
  root->DoCmd(&ctx);
}

void BM_XpftBriefFormatRun(benchmark::State& state) {
  auto ctx = BriefContext();
  auto tree = BriefTree();
  for (int i = 0; i < 1000; ++i) RunTree(*ctx, tree.get());
  // The count is taken after the warm-up, so allocations that only the first runs need are left
  // out of allocs_per_run.
  const long long before = g_allocations.load();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    RunTree(*ctx, tree.get());
    size_t size = 0;
    benchmark::DoNotOptimize(ctx->GetBuffer(size));
  }
  const auto end = std::chrono::steady_clock::now();
  const double runs = static_cast<double>(state.iterations());
  const double nanos = std::chrono::duration<double, std::nano>(end - start).count() / runs;
  // This must stay ahead of the call to ClassicNanosPerRun, whose database setup allocates too and
  // would be added to the tree's figure. For example, 3 000 allocations over 1 000 iterations give
  // 3 per run.
  state.counters["allocs_per_run"] = static_cast<double>(g_allocations.load() - before) / runs;
  state.counters["vs_classic"] = nanos / ClassicNanosPerRun();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XpftBriefFormatRun);

void BM_ClassicBriefFormatRun(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ClassicNanosPerRun());
  // The loop's own time covers the whole classic setup, or just a read of the stored number if it
  // was already measured, so the cost of a run is given by this counter.
  state.counters["ns_per_run"] = ClassicNanosPerRun();
}
BENCHMARK(BM_ClassicBriefFormatRun)->Iterations(1);

// (V10 '/') over 1 000 occurrences: the time must grow linearly.
void BM_XpftRepeatGroup(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto app = std::make_shared<TestApp>();
  TestRecord r;
  r.mfn = 1;
  for (int i = 0; i < n; ++i) r.Add(10, "occurrence " + std::to_string(i));
  app->databases["books"].records[1] = r;
  TestPftContext ctx(app, "books", 1);
  auto tree = Format(std::make_unique<RepGroup>(List(V(10), std::make_unique<NewLine>()), "", 1, 1));
  for (auto _ : state) RunTree(ctx, tree.get());
  state.SetComplexityN(n);
}
// The sizes go from 125 to 1 000 with powers of two between them, and Complexity fits a growth
// curve to their times using the n set by SetComplexityN.
BENCHMARK(BM_XpftRepeatGroup)->RangeMultiplier(2)->Range(125, 1000)->Unit(benchmark::kMicrosecond)->Complexity();

}  // namespace
