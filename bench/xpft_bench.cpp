// XPFT compilation and functions: the brief catalogue format compiled and
// run from its text (the classic run of the same format is in
// xpft_run_bench), format-cache hits (aim: 2 us for a file spec, 5 us for
// a 4 KB inline text), compile time against text size (linear up to 1 MB),
// REPLACE rescanning 10 000 times in a 1 MB text (aim: 50 ms), SORT of
// 10 000 lines (aim: 20 ms), and a regular-expression replacement over 1 MB.

#include <benchmark/benchmark.h>

#include <clocale>
#include <memory>
#include <random>
#include <string>

#include "Kavro64Cache.h"
#include "XpftParser.h"
#include "ast/RegularExpressions.h"
#include "ast/Sorting.h"
#include "ast/TextFunctions.h"
#include "testutil/Fixtures.h"
#include "testutil/TreeBuilder.h"

namespace {

using namespace xpft::ast;
using xpft::test::List;
using xpft::test::Lit;

std::string RunNode(std::unique_ptr<ICommand> node) {
  auto ctx = xpft::test::MakeR1Context();
  auto f = xpft::test::Format(std::move(node));
  return ctx->Run(f.get());
}

// 10 000 occurrences of "ab" spread through 1 MB; each replacement to "b"
// makes a new "ab" with the "a" before it only where the text has one, so
// every occurrence costs a rescan in the naive form.
std::string ReplaceInput() {
  std::string text;
  text.reserve(1 << 20);
  const size_t step = (1 << 20) / 10000;
  for (int i = 0; i < 10000; ++i) {
    text.append(step - 2, 'x');
    text += "ab";
  }
  return text;
}

void BM_ReplaceRescan1MB(benchmark::State& state) {
  const std::string input = ReplaceInput();
  for (auto _ : state) {
    std::string text = input;
    benchmark::DoNotOptimize(ReplaceRescanning(text, "ab", "b"));
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_ReplaceRescan1MB)->Unit(benchmark::kMillisecond);

void BM_SortText10k(benchmark::State& state) {
  std::setlocale(LC_ALL, "C.UTF-8");
  std::mt19937 rng(7);
  std::string lines;
  for (int i = 0; i < 10000; ++i) {
    lines += "слово" + std::to_string(rng() % 100000) + "\n";
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        RunNode(std::make_unique<SfncSort>(NumParamSpec(kSortCase, nullptr), NumParamSpec(kSortAscending, nullptr),
                                           List(Lit(lines)), nullptr, "bench", 1, 1)));
  }
}
BENCHMARK(BM_SortText10k)->Unit(benchmark::kMillisecond);

void BM_SortNumeric10k(benchmark::State& state) {
  std::mt19937 rng(7);
  std::string lines;
  for (int i = 0; i < 10000; ++i) lines += std::to_string(static_cast<int>(rng() % 2000000) - 1000000) + "\n";
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        RunNode(std::make_unique<SfncSort>(NumParamSpec(kSortNumeric, nullptr), NumParamSpec(kSortDescending, nullptr),
                                           List(Lit(lines)), nullptr, "bench", 1, 1)));
  }
}
BENCHMARK(BM_SortNumeric10k)->Unit(benchmark::kMillisecond);

void BM_RegReplace1MB(benchmark::State& state) {
  std::wstring subject;
  for (int i = 0; i < (1 << 20) / 8; ++i) subject += L"abc 123 ";
  Regex re;
  std::string error;
  re.Compile(L"[0-9]+", error);
  for (auto _ : state) {
    std::wstring out;
    benchmark::DoNotOptimize(re.ReplaceAll(subject, L"<$&>", out, error));
  }
}
BENCHMARK(BM_RegReplace1MB)->Unit(benchmark::kMillisecond);

const char kBriefFormat[] =
    "mhl,v700^a,\", \"v700^g,\". \"v200^a,\" : \"v200^e,\" / \"v200^f,"
    "\". - \"v210^a,\" : \"v210^c,\", \"v210^d,\". - \"v215^a,\" с.\"";

std::unique_ptr<xpft::test::TestPftContext> BriefContext() {
  auto app = std::make_shared<xpft::test::TestApp>();
  xpft::test::TestRecord r;
  r.mfn = 1;
  r.Add(700, "^aИванов^gИ. И.1").Add(200, "^aВойна и мир, том 1^eроман^fЛ. Н. Толстой");
  r.Add(210, "^aМосква^cХудожественная литература^d1951").Add(215, "^a101");
  app->databases["books"].records[1] = r;
  app->files["brief.pft"] = kBriefFormat;
  return std::make_unique<xpft::test::TestPftContext>(app, "books", 1);
}

void BM_CompileBriefFormat(benchmark::State& state) {
  for (auto _ : state) {
    xpft::XpftParser parser;
    parser.SetKavroCompatibility(true);
    benchmark::DoNotOptimize(parser.format("", kBriefFormat));
  }
}
BENCHMARK(BM_CompileBriefFormat);

void BM_RunCompiledBriefFormat(benchmark::State& state) {
  auto ctx = BriefContext();
  xpft::XpftParser parser;
  parser.SetKavroCompatibility(true);
  auto f = parser.format("", kBriefFormat);
  for (auto _ : state) benchmark::DoNotOptimize(ctx->Run(f->GetCmdList()));
}
BENCHMARK(BM_RunCompiledBriefFormat);

void BM_CacheHitFileSpec(benchmark::State& state) {
  auto ctx = BriefContext();
  xpft::Kavro64Cache cache(false);
  cache.GetFormat(ctx.get(), "@brief");
  for (auto _ : state) benchmark::DoNotOptimize(cache.GetFormat(ctx.get(), "@brief"));
}
BENCHMARK(BM_CacheHitFileSpec);

void BM_CacheHitInline4KB(benchmark::State& state) {
  auto ctx = BriefContext();
  xpft::Kavro64Cache cache(false);
  std::string text;
  while (text.size() < 4096) text += std::string(kBriefFormat) + ",";
  cache.GetFormat(ctx.get(), text);
  for (auto _ : state) benchmark::DoNotOptimize(cache.GetFormat(ctx.get(), text));
}
BENCHMARK(BM_CacheHitInline4KB);

void BM_CompileBySize(benchmark::State& state) {
  std::string text;
  while (text.size() < static_cast<size_t>(state.range(0))) text += std::string(kBriefFormat) + ",";
  for (auto _ : state) {
    xpft::XpftParser parser;
    parser.SetKavroCompatibility(true);
    benchmark::DoNotOptimize(parser.format("", text));
  }
  state.SetComplexityN(static_cast<int64_t>(text.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CompileBySize)->RangeMultiplier(8)->Range(1 << 10, 1 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace
