// External functions of XPFT formats beside the classic formatter, and the
// menu decoding of '+1K':
// - one UNIFOR call a record ('+90', a member of the services) over the
//   catalogue's 100 000 records, from an XPFT format and from a classic
//   format ("vs_classic" is the time ratio);
// - '+1K' decoding 1 000 items of a global variable through a menu of
//   5 000 pairs held in the list-file cache.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "brief_catalogue.h"
#include "PathUtil.h"
#include "formatter.h"
#include "unifor_install.h"
#include "unifor_members.h"
#include "Xpft.h"

namespace {

using Clock = std::chrono::steady_clock;

// Host functions (&uf) of classic formats run only for a caller.
const char kCaller[] = "KAVRO64";

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

void Install() {
  static const bool done = [] {
    fmt_64::unifor::InstallUniforServices();
    return true;
  }();
  (void)done;
  fmt_64::InstallFormatServices(TheCatalogue().app());
  xpft::InstallRuntimeServices(TheCatalogue().app());
}

bool FormatAll(const char* format, int count, double& seconds) {
  kavro_01::TKavroSpace* space = TheCatalogue().space();
  if (fmt_64::Kavro_InitPFT(space, format, static_cast<int>(std::strlen(format))) != kOk) return false;
  const Clock::time_point start = Clock::now();
  for (int mfn = 1; mfn <= count; ++mfn) {
    kavro_32::KavroRecord(space, 0, mfn);
    if (fmt_64::Kavro_Format(space, 0, 1, 0, 0, kCaller) != kOk) return false;
  }
  seconds = Seconds(start);
  return true;
}

void BM_UniforCall(benchmark::State& state) {
  Install();
  app::KavroAppContext* ctx = TheCatalogue().app();
  double classic = 0;
  double xpft = 0;
  for (auto _ : state) {
    double seconds = 0;
    fmt_64::kavro_enable_xpft(ctx, false, 0);
    if (!FormatAll("!&uf('+90')", kRecords, seconds)) {
      state.SkipWithError("classic run failed");
      break;
    }
    classic += seconds;
    if (std::strcmp(TheCatalogue().space()->out, "0") != 0) {
      state.SkipWithError("classic call printed no result");
      break;
    }
    fmt_64::kavro_enable_xpft(ctx, true, 2);
    if (!FormatAll("!&uf('+90')", kRecords, seconds)) {
      state.SkipWithError("XPFT run failed");
      break;
    }
    xpft += seconds;
    if (std::strcmp(TheCatalogue().space()->out, "0") != 0) {
      state.SkipWithError("XPFT call printed no result");
      break;
    }
    state.SetIterationTime(seconds);
  }
  fmt_64::kavro_enable_xpft(ctx, false, 0);
  const double runs = static_cast<double>(state.iterations()) * kRecords;
  state.counters["us_per_record"] = xpft / runs * 1e6;
  state.counters["classic_us_per_record"] = classic / runs * 1e6;
  state.counters["vs_classic"] = classic > 0 ? xpft / classic : 0;
}
BENCHMARK(BM_UniforCall)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MenuDecoding(benchmark::State& state) {
  Install();
  app::KavroAppContext* ctx = TheCatalogue().app();
  kavro_01::TKavroSpace* space = TheCatalogue().space();
  const std::string folder = utils::PathUtil::GetDirectoryName(space->mstPath) + "/";
  {
    std::ofstream menu(folder + "bench.mnu", std::ios::binary | std::ios::trunc);
    for (int i = 0; i < 5000; ++i) menu << "C" << i << "\r\ntext " << i << "\r\n";
  }
  // Variable 5: 1 000 codes, one a line (written by the member itself).
  std::string items = "+1W5#";
  for (int i = 0; i < 1000; ++i) items += (i ? "\r\n" : "") + std::string("C") + std::to_string(i * 5);
  std::vector<char> arg(items.begin(), items.end());
  arg.resize(arg.size() + 32001, '\0');
  int outCap = 32000;
  char* out = static_cast<char*>(std::calloc(static_cast<size_t>(outCap) + 1, 1));
  fmt_64::UNIFOR(space, 0, 0, 100000000, 0, arg.data(), static_cast<int>(arg.size()) - 1, out, outCap);
  std::free(out);
  ctx->cacheFiles = true;
  fmt_64::kavro_enable_xpft(ctx, false, 0);
  double seconds = 0;
  if (!FormatAll("!&uf('+1Kbench.mnu|5')", 1, seconds)) {
    state.SkipWithError("format failed");
    return;
  }
  if (std::string(space->out).find("text 4995") == std::string::npos) {
    state.SkipWithError("menu not decoded");
    return;
  }
  for (auto _ : state) {
    if (!FormatAll("!&uf('+1Kbench.mnu|5')", 1, seconds)) {
      state.SkipWithError("format failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
  ctx->cacheFiles = false;
}
BENCHMARK(BM_MenuDecoding)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
