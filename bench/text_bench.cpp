// Key comparison, UTF-8 upper-casing and code-page conversion: the text work
// done for every term, key and field value. Each benchmark reports bytes per
// second and the heap allocations per iteration (counted through malloc),
// which should be 0 for texts up to 1000 bytes once the output string
// has its capacity.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "StringUtils.h"
#include "TextUtil.h"
#include "TextHelpers.h"

namespace {
std::atomic<long> g_allocations{0};
}

// Every heap allocation -- operator new and direct malloc alike -- goes
// through malloc; this definition counts them and hands over to glibc.
extern "C" void* __libc_malloc(std::size_t n);
extern "C" void* malloc(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}

namespace {

// Well-formed Cyrillic text of n bytes (two bytes a letter, blanks between
// words, blanks to fill up).
std::string Cyrillic(size_t n) {
  static const std::string words[] = {"\xD0\xBA\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB0", "\xD1\x91\xD0\xB6",
                                      "\xD0\xB1\xD0\xB8\xD0\xB1\xD0\xBB\xD0\xB8\xD0\xBE\xD1\x82\xD0\xB5\xD0\xBA\xD0\xB0"};
  std::string s;
  for (size_t i = 0;; ++i) {
    const std::string& w = words[i % 3];
    if (s.size() + w.size() + 1 > n) break;
    s += w;
    s += ' ';
  }
  s.resize(n, ' ');
  return s;
}

std::string Ascii(size_t n) {
  std::string s;
  while (s.size() < n) s += "library catalogue ";
  s.resize(n);
  return s;
}

// Counts allocations over the timed loop and reports them per iteration.
class AllocCounter {
 public:
  explicit AllocCounter(benchmark::State& state) : state_(state), start_(g_allocations.load()) {}
  ~AllocCounter() {
    state_.counters["allocs_per_iter"] = benchmark::Counter(
        static_cast<double>(g_allocations.load() - start_), benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  long start_;
};

// Two keys equal but for their last character: the whole key is compared.
void BM_KeyCompare(benchmark::State& state, bool cyrillic) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::string a = cyrillic ? Cyrillic(n) : Ascii(n);
  std::string b = a;
  b.back() = 'x';  // a trailing blank in both texts; only the last byte differs
  AllocCounter allocs(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(backup::keycmpUtf8(a.data(), b.data(), static_cast<int>(a.size()),
                                                static_cast<int>(b.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK_CAPTURE(BM_KeyCompare, ascii, false)->Arg(16)->Arg(254)->Arg(1000);
BENCHMARK_CAPTURE(BM_KeyCompare, cyrillic, true)->Arg(16)->Arg(254)->Arg(1000);

// Keys that differ early in a multi-byte character: the decoding path.
void BM_KeyCompareEarlyDifference(benchmark::State& state) {
  const std::string a = "\xD0\x96" + Cyrillic(250);
  const std::string b = "\xD0\x97" + Cyrillic(250);
  for (auto _ : state)
    benchmark::DoNotOptimize(backup::keycmpUtf8(a.data(), b.data(), static_cast<int>(a.size()),
                                                static_cast<int>(b.size())));
}
BENCHMARK(BM_KeyCompareEarlyDifference);

void BM_Utf8UpperCase(benchmark::State& state, bool cyrillic) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string text = cyrillic ? Cyrillic(n) : Ascii(n);
  std::string out;
  out.reserve(2 * n + 16);
  AllocCounter allocs(state);
  for (auto _ : state) {
    backup::Utf8UpperCase(text.data(), static_cast<int>(text.size()), out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK_CAPTURE(BM_Utf8UpperCase, ascii, false)->Arg(64)->Arg(1000);
BENCHMARK_CAPTURE(BM_Utf8UpperCase, cyrillic, true)->Arg(64)->Arg(1000);

void BM_Utf8UpperCaseInPlace(benchmark::State& state) {
  const std::string text = Cyrillic(static_cast<size_t>(state.range(0)));
  std::string work;
  work.reserve(text.size());
  AllocCounter allocs(state);
  for (auto _ : state) {
    work.assign(text);
    backup::Utf8UpperCase(work);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8UpperCaseInPlace)->Arg(64)->Arg(1000);

void BM_AnsiToUtf8(benchmark::State& state) {
  std::string cp1251 = Cyrillic(static_cast<size_t>(state.range(0)) * 2);
  backup::Utf8ToAnsi(cp1251);
  std::string out;
  out.reserve(cp1251.size() * 3);
  AllocCounter allocs(state);
  for (auto _ : state) {
    backup::AnsiToUtf8(cp1251.data(), static_cast<int>(cp1251.size()), out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cp1251.size()));
}
BENCHMARK(BM_AnsiToUtf8)->Arg(64)->Arg(1000);

void BM_Utf8ToAnsi(benchmark::State& state) {
  const std::string text = Cyrillic(static_cast<size_t>(state.range(0)));
  std::string out;
  out.reserve(text.size());
  AllocCounter allocs(state);
  for (auto _ : state) {
    backup::Utf8ToAnsi(text.data(), static_cast<int>(text.size()), out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8ToAnsi)->Arg(64)->Arg(1000);

// The wide round trip used by the formatter: decode, upper-case, encode.
void BM_WideRoundTrip(benchmark::State& state) {
  const std::string text = Cyrillic(static_cast<size_t>(state.range(0)));
  std::wstring wide;
  wide.reserve(text.size());
  std::string out;
  out.reserve(text.size() * 2);
  AllocCounter allocs(state);
  for (auto _ : state) {
    utils::TextUtil::ReadUTF8(text.data(), static_cast<int>(text.size()), true, wide);
    utils::StringUtils::ToUpper(wide);
    utils::TextUtil::ConvertToUTF8(wide, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WideRoundTrip)->Arg(64)->Arg(1000);

}  // namespace
