// XPFT formats over the engine, beside the classic formatter in the same
// run (the counter "vs_classic" is the time ratio):
// - the brief format of the formatter benchmarks over its 100 000 records,
//   with each record-cache option;
// - preparing a text already prepared on another space of the application
//   (a cache hit: the same compiled format);
// - the field-selection table of an index update, 30 lines over a record of
//   50 fields;
// - outputs of 1 to 10 MB, whose time grows with their length.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "brief_catalogue.h"
#include "formatter.h"
#include "Lists.h"
#include "record_index.h"
#include "Xpft.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Switches formats of the catalogue's application to XPFT (option >= 0)
// or classic (-1).
void UseXpft(int option) {
  app::KavroAppContext* ctx = TheCatalogue().app();
  xpft::InstallRuntimeServices(ctx);
  fmt_64::kavro_enable_xpft(ctx, option >= 0, option >= 0 ? option : 0);
}

// Seconds to read and format records 1 to count; false when a run fails.
bool FormatAll(const char* format, size_t length, int count, double& seconds) {
  kavro_01::TKavroSpace* space = TheCatalogue().space();
  if (fmt_64::Kavro_InitPFT(space, format, static_cast<int>(length)) != kOk) return false;
  const Clock::time_point start = Clock::now();
  for (int mfn = 1; mfn <= count; ++mfn) {
    kavro_32::KavroRecord(space, 0, mfn);
    if (fmt_64::Kavro_Format(space, 0, 1, 0, 0, nullptr) != kOk) return false;
  }
  seconds = Seconds(start);
  return true;
}

// The brief format over every record, as XPFT with the record-cache option
// of the argument, and as a classic format.
void BM_BriefFormat(benchmark::State& state) {
  const int option = static_cast<int>(state.range(0));
  double classic = 0;
  double xpft = 0;
  for (auto _ : state) {
    double seconds = 0;
    UseXpft(-1);
    if (!FormatAll(kBriefFormat, sizeof kBriefFormat - 1, kRecords, seconds)) {
      state.SkipWithError("classic run failed");
      break;
    }
    classic += seconds;
    UseXpft(option);
    if (!FormatAll(kBriefFormat, sizeof kBriefFormat - 1, kRecords, seconds)) {
      state.SkipWithError("XPFT run failed");
      break;
    }
    xpft += seconds;
    state.SetIterationTime(seconds);
  }
  UseXpft(-1);
  const double runs = static_cast<double>(state.iterations()) * kRecords;
  state.counters["us_per_record"] = xpft / runs * 1e6;
  state.counters["classic_us_per_record"] = classic / runs * 1e6;
  state.counters["vs_classic"] = classic > 0 ? xpft / classic : 0;
}
BENCHMARK(BM_BriefFormat)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Preparing a text that another space of the application prepared before.
void BM_PrepareOnAnotherSpace(benchmark::State& state) {
  Catalogue& catalogue = TheCatalogue();
  UseXpft(app::RecordCacheOpt::kNone);
  kavro_01::TKavroSpace* other = kavro_32::Kavroinit(catalogue.app());
  if (!other || kavro_32::Kavroinitmst(other, catalogue.path().c_str(), 5) != kOk) {
    state.SkipWithError("cannot open the second space");
    kavro_32::Kavroclose(other);
    return;
  }
  const std::string text(kBriefFormat);
  xpft::Kavro_InitXPFT(catalogue.space(), text.data(), static_cast<int>(text.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(xpft::Kavro_InitXPFT(other, text.data(), static_cast<int>(text.size())));
  }
  if (other->xpftFormat != catalogue.space()->xpftFormat) state.SkipWithError("compiled again");
  kavro_32::Kavroclose(other);
  UseXpft(-1);
}
BENCHMARK(BM_PrepareOnAnotherSpace)->Unit(benchmark::kMicrosecond);

// A field-selection table of 30 lines over a record of 50 fields, applied
// as the index update applies it (the terms of one version of the record).
void BM_FieldSelectionTable(benchmark::State& state) {
  const int option = static_cast<int>(state.range(0));
  kavro_01::TKavroSpace* space = TheCatalogue().space();
  kavro_01::TStringList* savedLines = space->fstLines;
  kavro_01::TIntList* savedMethods = space->fstMethods;
  kavro_01::TStringList lines;
  kavro_01::TIntList methods;
  static const char* const formats[] = {"v%d^a", "(v%d^a/)", "v%d^b", "(v%d^a'%%')", "'<'v%d^a'>'"};
  static const int lineMethods[] = {4, 0, 4, 0, 2};
  for (int i = 0; i < 30; ++i) {
    char format[32];
    std::snprintf(format, sizeof format, formats[i % 5], 100 + i);
    lines.AddObject(format, i + 1);
    methods.Add(lineMethods[i % 5]);
  }
  space->fstLines = &lines;
  space->fstMethods = &methods;
  kavro_32::Kavronewrec(space, 3);
  for (int f = 0; f < 50; ++f) {
    const std::string value = "^aслово" + std::to_string(f) + " история книги^bword" + std::to_string(f);
    kavro_32::Kavrofldadd(space, 3, 100 + f % 30, 0, value.data(), static_cast<int>(value.size()));
  }
  recif::RecIfContext rc;
  if (!recif::IfUpdateGetMem_new(&rc, space->app)) {
    state.SkipWithError("no memory");
    return;
  }
  auto apply = [&](int runs) {
    const Clock::time_point start = Clock::now();
    for (int r = 0; r < runs; ++r) {
      rc.newTerms->Clear();
      rc.postings->Clear();
      recif::MyKavroRecTerm(&rc, space, 3, rc.newTerms, rc.postings, false);
    }
    return Seconds(start);
  };
  constexpr int kRuns = 200;
  double classic = 0;
  double xpft = 0;
  int terms = 0;
  for (auto _ : state) {
    UseXpft(-1);
    classic += apply(kRuns);
    const int classicTerms = rc.newTerms->GetCount();
    UseXpft(option);
    space->xpftFst.reset();
    const double seconds = apply(kRuns);
    xpft += seconds;
    terms = rc.newTerms->GetCount();
    if (terms != classicTerms || terms == 0) state.SkipWithError("the terms differ");
    state.SetIterationTime(seconds);
  }
  UseXpft(-1);
  space->xpftFst.reset();
  space->fstLines = savedLines;
  space->fstMethods = savedMethods;
  recif::IfUpdateFreeMem_new(&rc);
  const double runs = static_cast<double>(state.iterations()) * kRuns;
  state.counters["terms"] = terms;
  state.counters["us_per_record"] = xpft / runs * 1e6;
  state.counters["classic_us_per_record"] = classic / runs * 1e6;
  state.counters["vs_classic"] = classic > 0 ? xpft / classic : 0;
}
BENCHMARK(BM_FieldSelectionTable)->Arg(0)->Arg(1)->Arg(2)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// An output of the argument's megabytes: its time per byte stays the same
// as it grows.
void BM_LargeOutput(benchmark::State& state) {
  kavro_01::TKavroSpace* space = TheCatalogue().space();
  UseXpft(app::RecordCacheOpt::kNone);
  const int megabytes = static_cast<int>(state.range(0));
  space->app->maxCycle = megabytes * 1000 + 10;
  const std::string format = "E1:=0 WHILE E1<" + std::to_string(megabytes * 1000) + " (E1:=E1+1 X1000)";
  xpft::Kavro_InitXPFT(space, format.data(), static_cast<int>(format.size()));
  for (auto _ : state) {
    if (xpft::Kavro_FormatXPFT(space, 0, 1) != kOk) state.SkipWithError("run failed");
  }
  space->app->maxCycle = app::kMaxCycleDefault;
  UseXpft(-1);
  state.SetBytesProcessed(state.iterations() * megabytes * 1000000LL);
}
BENCHMARK(BM_LargeOutput)->Arg(1)->Arg(2)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
