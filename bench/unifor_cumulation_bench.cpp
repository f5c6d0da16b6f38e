// Holdings statements and QR codes. No other program runs these functions, so
// the targets are absolute:
//   'U' and 'V' of 500 mixed items      within 10 ms each
//   'U' and 'V' of 5 000 mixed items    within 1 s each
//   'W5,1-2000000000'                   within 10 us (tested by number)
//   '#' of a text of 100 characters     within 5 ms (run-time image library)
// Mixed items: numbers, ranges, prefixed and suffixed numbers and ranges,
// labelled ranges, items that are none of these, from a fixed seed.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "IniFile.h"
#include "app_context.h"
#include "fields.h"
#include "formatter.h"
#include "space.h"
#include "unifor_install.h"
#include "unifor_members.h"

namespace {

// A context with the UNIFOR services and a space without files.
class Scratch {
 public:
  Scratch() {
    static const bool installed = (fmt_64::unifor::InstallUniforServices(), true);
    (void)installed;
    ctx_ = app::kavro_app_init();
    space_ = ctx_ ? kavro_32::Kavroinit(ctx_) : nullptr;
    if (!space_ || kavro_32::KavroInitSpaceDummy(space_) != 0) throw std::runtime_error("no scratch space");
    ctx_->mainIni = utils::IniFile::Parse({"[MAIN]", std::string("LIBDIR=") + KAVRO_PDFLIB_DIR}, "", "");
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

  const char* Call(const std::string& arg) {
    if (arg.size() + 1 > argCap_) {
      std::free(arg_);
      argCap_ = arg.size() + 1;
      arg_ = static_cast<char*>(std::malloc(argCap_));
    }
    std::memcpy(arg_, arg.c_str(), arg.size() + 1);
    fmt_64::UNIFOR(space_, 0, 0, 0, 0, arg_, static_cast<int>(argCap_ - 1), out_, outCap_);
    return out_;
  }

 private:
  app::KavroAppContext* ctx_ = nullptr;
  kavro_01::TKavroSpace* space_ = nullptr;
  char* arg_ = nullptr;
  size_t argCap_ = 0;
  char* out_ = nullptr;
  int outCap_ = 32000;
};

std::string MixedItems(int count) {
  std::mt19937 rng(20260115);
  auto n = [&] { return std::to_string(rng() % 400); };
  std::string list;
  for (int i = 0; i < count; ++i) {
    if (i > 0) list += ',';
    switch (rng() % 10) {
      case 0: case 1: case 2: list += n(); break;
      case 3: list += n() + "-" + n(); break;
      case 4: list += "N" + n(); break;
      case 5: list += "N" + n() + "-N" + n(); break;
      case 6: list += n() + "a"; break;
      case 7: list += n() + "a-" + n() + "a"; break;
      case 8: list += "vol " + n() + "-" + n(); break;
      default: list += "suppl"; break;
    }
  }
  return list;
}

void Statement(benchmark::State& state, char code) {
  Scratch scratch;
  const std::string arg = std::string(1, code) + MixedItems(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(scratch.Call(arg));
}

void BM_Cumulate(benchmark::State& state) { Statement(state, 'U'); }
void BM_Decumulate(benchmark::State& state) { Statement(state, 'V'); }
BENCHMARK(BM_Cumulate)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decumulate)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_MembershipOfAHugeRange(benchmark::State& state) {
  Scratch scratch;
  for (auto _ : state) benchmark::DoNotOptimize(scratch.Call("W5,1-2000000000"));
}
BENCHMARK(BM_MembershipOfAHugeRange)->Unit(benchmark::kMicrosecond);

void BM_QrCode(benchmark::State& state) {
  Scratch scratch;
  const std::string text(100, 'q');
  if (!*scratch.Call("#200,M," + text)) {
    state.SkipWithError("the image library is not built");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(scratch.Call("#200,M," + text));
}
BENCHMARK(BM_QrCode)->Unit(benchmark::kMillisecond);

}  // namespace
