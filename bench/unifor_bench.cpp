// UNIFOR benchmarks. No other program runs these functions, so the targets
// are absolute:
//   "+Babc"                                   at least 1 000 000 calls/s per core
//   "+4F1" walked over a 1 000-field record   one walk within 100 ms
//   "++B" over a variable of 10 000 lines     within 1 s
//   10 000 "+1W" writes                       within 1 s
//   "+U" building 10 MB                       within 50 ms

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "app_context.h"
#include "formatter.h"
#include "Lists.h"
#include "fields.h"
#include "space.h"
#include "unifor_members.h"

namespace {

// A context and a space without files; one shelf.
class Scratch {
 public:
  Scratch() {
    ctx_ = app::kavro_app_init();
    space_ = ctx_ ? kavro_32::Kavroinit(ctx_) : nullptr;
    if (!space_ || kavro_32::KavroInitSpaceDummy(space_) != 0) throw std::runtime_error("no scratch space");
    arg_ = static_cast<char*>(std::malloc(kArgCap + 1));
    out_ = static_cast<char*>(std::malloc(32001));
    out_[0] = '\0';
  }
  ~Scratch() {
    std::free(arg_);
    std::free(out_);
    kavro_32::Kavroclose(space_);
    app::kavro_app_close(ctx_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  int Call(const std::string& arg, int repeatIndex = 0) {
    std::memcpy(arg_, arg.c_str(), std::min(arg.size(), kArgCap) + 1);
    arg_[kArgCap] = '\0';
    return fmt_64::UNIFOR(space_, 0, 0, 100000000, repeatIndex, arg_, static_cast<int>(kArgCap), out_, outCap_);
  }
  const char* out() const { return out_; }
  kavro_01::TKavroSpace* space() { return space_; }
  app::KavroAppContext* ctx() { return ctx_; }

 private:
  static constexpr size_t kArgCap = 1 << 20;
  app::KavroAppContext* ctx_ = nullptr;
  kavro_01::TKavroSpace* space_ = nullptr;
  char* arg_ = nullptr;
  char* out_ = nullptr;
  int outCap_ = 32000;
};

void BM_ByteSum(benchmark::State& state) {
  Scratch s;
  for (auto _ : state) {
    s.Call("+Babc");
    benchmark::DoNotOptimize(s.out());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ByteSum);

// One walk of a repeat group over a 1 000-field record in tag order: the
// member is called with the pass numbers 1 .. 1 000.
void BM_FieldsInTagOrder(benchmark::State& state) {
  Scratch s;
  std::mt19937 rng(1);
  kavro_32::Kavronewrec(s.space(), 0);
  for (int i = 0; i < 1000; ++i) {
    const std::string value = "^aValue " + std::to_string(i) + "^bMore text of the field";
    kavro_32::Kavrofldadd(s.space(), 0, 1 + static_cast<int>(rng() % 300), 0, value.c_str());
  }
  for (auto _ : state) {
    for (int pass = 1; pass <= 1000; ++pass) {
      s.Call("+4F1", pass);
      benchmark::DoNotOptimize(s.out());
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FieldsInTagOrder)->Unit(benchmark::kMillisecond);

// "++B" over 10 000 time-stamped lines, a third of them repeats within the window.
void BM_LogCleanUp(benchmark::State& state) {
  Scratch s;
  std::string log;
  for (int i = 0; i < 10000; ++i) {
    const int minute = (i * 7) % 1440;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "20240101 %02d%02d00", minute / 60, minute % 60);
    log += std::string(stamp) + " event " + std::to_string(i % 3 == 0 ? i / 3 % 50 : i) + "\r\n";
  }
  for (auto _ : state) {
    state.PauseTiming();
    s.ctx()->globalVars->Clear();
    s.ctx()->globalVars->Add("");
    s.ctx()->globalVars->Add(log.c_str());
    state.ResumeTiming();
    s.Call("++B1#30");
  }
}
BENCHMARK(BM_LogCleanUp)->Unit(benchmark::kMillisecond);

// 10 000 writes of different variables, each mirrored into the global record.
void BM_VariableWrites(benchmark::State& state) {
  Scratch s;
  for (auto _ : state) {
    state.PauseTiming();
    s.Call("+1");
    state.ResumeTiming();
    for (int n = 1; n <= 10000; ++n) s.Call("+1W" + std::to_string(n) + "#value of " + std::to_string(n));
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_VariableWrites)->Unit(benchmark::kMillisecond);

// "+U" repeating a 10-byte text a million times.
void BM_Repeat10MB(benchmark::State& state) {
  Scratch s;
  for (auto _ : state) {
    s.Call("+U1000000#abcdefghij");
    benchmark::DoNotOptimize(s.out());
  }
  state.SetBytesProcessed(state.iterations() * 10000000LL);
}
BENCHMARK(BM_Repeat10MB)->Unit(benchmark::kMillisecond);

}  // namespace
