// Formatter benchmarks: a brief catalogue format over 100 000 records, and
// the preparation of an inline format (done once per record and table line
// during indexing).

#include <benchmark/benchmark.h>

#include <string>

#include "brief_catalogue.h"
#include "formatter.h"

namespace {

// Reads every record in turn and formats it.
void BM_BriefFormatReadAndRun(benchmark::State& state) {
  kavro_01::TKavroSpace* space = TheCatalogue().space();
  if (fmt_64::Kavro_InitPFT(space, kBriefFormat, sizeof kBriefFormat - 1) != kOk) {
    state.SkipWithError("prepare failed");
    return;
  }
  int mfn = 0;
  for (auto _ : state) {
    mfn = mfn % kRecords + 1;
    kavro_32::KavroRecord(space, 0, mfn);
    benchmark::DoNotOptimize(fmt_64::Kavro_Format(space, 0, 1, 0, 0, nullptr));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BriefFormatReadAndRun)->Iterations(kRecords);

// Formats a record already in its shelf.
void BM_BriefFormatRun(benchmark::State& state) {
  kavro_01::TKavroSpace* space = TheCatalogue().space();
  fmt_64::Kavro_InitPFT(space, kBriefFormat, sizeof kBriefFormat - 1);
  kavro_32::KavroRecord(space, 0, 1);
  for (auto _ : state) benchmark::DoNotOptimize(fmt_64::Kavro_Format(space, 0, 1, 0, 0, nullptr));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BriefFormatRun);

// Preparing a short inline format, as the index update does for every
// field-selection line.
void BM_PrepareInline(benchmark::State& state) {
  kavro_01::TKavroSpace* space = TheCatalogue().space();
  const std::string format = "v200^a,\" : \"v200^e /* title */";
  for (auto _ : state) {
    benchmark::DoNotOptimize(fmt_64::Kavro_InitPFT(space, format.data(), static_cast<int>(format.size())));
  }
}
BENCHMARK(BM_PrepareInline);

// A repeat group writing about 2 MB.
void BM_RepeatGroupLargeOutput(benchmark::State& state) {
  kavro_01::TKavroSpace* space = TheCatalogue().space();
  kavro_32::Kavronewrec(space, 1);
  const std::string value(1999, 'x');
  for (int i = 0; i < 1000; ++i) kavro_32::Kavrofldadd(space, 1, 10, 0, value.data(), static_cast<int>(value.size()));
  const char format[] = "(v10/)";
  fmt_64::Kavro_InitPFT(space, format, sizeof format - 1);
  for (auto _ : state) benchmark::DoNotOptimize(fmt_64::Kavro_Format(space, 1, 2, 0, 0, nullptr));
  state.SetBytesProcessed(state.iterations() * 2000LL * 1000);
}
BENCHMARK(BM_RepeatGroupLargeOutput);

}  // namespace
