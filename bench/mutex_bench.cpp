// Cost of one uncontended use of a named mutex, the way every locked engine
// operation takes it: create (open) + wait + release + close. Target: under
// 20 microseconds.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "NamedMutex.h"

namespace {

std::string BenchName(const char* stem) { return std::string(stem) + "_" + std::to_string(getpid()); }

void BM_NamedMutexCycle(benchmark::State& state) {
  const std::string name = BenchName("kavro_bench_mutex");
  {
    utils::NamedMutex first;  // the object exists from here on, as in a running system
    first.Create(name);
  }
  for (auto _ : state) {
    utils::NamedMutex m;
    bool ok = m.Create(name) && m.WaitTime(1);
    m.Release();
    m.Close();
    benchmark::DoNotOptimize(ok);
  }
  shm_unlink(name.c_str());
}
BENCHMARK(BM_NamedMutexCycle);

// Wait + release alone, on a mutex kept open.
void BM_NamedMutexWaitRelease(benchmark::State& state) {
  const std::string name = BenchName("kavro_bench_mutex_open");
  utils::NamedMutex m;
  m.Create(name);
  for (auto _ : state) {
    bool ok = m.WaitTime(1);
    m.Release();
    benchmark::DoNotOptimize(ok);
  }
  m.Close();
  shm_unlink(name.c_str());
}
BENCHMARK(BM_NamedMutexWaitRelease);

}  // namespace
