// Sorted string-list insertion (the database pools and caches), posting
// comparison and MD5 throughput.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "MD5.h"
#include "ListHelpers.h"
#include "Lists.h"

namespace {

std::vector<std::string> RandomKeys(int n) {
  std::mt19937 rng(42);
  std::vector<std::string> keys;
  keys.reserve(n);
  for (int k = 0; k < n; ++k) keys.push_back("KEY " + std::to_string(rng()));
  return keys;
}

// Adding n texts to a sorted list that refuses duplicates: each add places
// its item by binary search, so the whole run stays far from n^2 log n.
void BM_SortedStringListAdd(benchmark::State& state) {
  const auto keys = RandomKeys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    kavro_01::TStringList list(true);
    list.SetIgnoreDuplicates(true);
    for (const std::string& key : keys) list.Add(key.c_str());
    benchmark::DoNotOptimize(list.GetCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortedStringListAdd)->Arg(1000)->Arg(10000)->Arg(50000);

void BM_StringListFind(benchmark::State& state) {
  const auto keys = RandomKeys(100000);
  kavro_01::TStringList list(true);
  for (const std::string& key : keys) list.Add(key.c_str());
  std::size_t k = 0;
  for (auto _ : state) {
    int pos = 0;
    benchmark::DoNotOptimize(list.Find(keys[k++ % keys.size()].c_str(), pos));
  }
}
BENCHMARK(BM_StringListFind);

void BM_ComparePostings(benchmark::State& state) {
  std::vector<kavro_01::TifpItemPosting> postings(4096);
  std::mt19937 rng(1);
  for (auto& p : postings)
    p = {static_cast<uint32_t>(rng() % 100), static_cast<uint32_t>(rng() % 3), 1,
         static_cast<uint32_t>(rng() % 10), 0, 0, 0, 0};
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(backup::ComparePostings(postings[k & 4095], postings[(k + 1) & 4095]));
    ++k;
  }
}
BENCHMARK(BM_ComparePostings);

void BM_MD5(benchmark::State& state) {
  const std::string data(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(md5(data));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MD5)->Arg(64)->Arg(1 << 20);

}  // namespace
