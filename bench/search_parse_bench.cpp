// The cost of turning a search box's text into steps, by the length of the
// text, for the inputs that once grew faster than their length: a chain of
// stray ")(" (each ")" closes the top level, each "(" opens a new top-level
// text, one step per pair), a run of dots that holds no operator, and the
// full-text conversion of a chain whose steps each refer to the one before.
// Each family runs at four lengths, a factor of four apart: the time should
// grow fourfold from one to the next (BigO N), not faster. The largest
// lengths touch up to 170 MB for the first time, which a virtual
// machine's page faults make dearer per byte: compare single runs
// (--benchmark_min_time=0.01) there. Searching such a chain over a catalogue
// is BM_StrayParenChainSearch of search_bench.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Lists.h"
#include "expression_parser.h"

namespace {

using kavro_01::TStringList;

// Four lengths from `first` on, a factor of four apart.
void FourLengths(benchmark::internal::Benchmark* b, int64_t first) {
  for (int64_t n = first; n <= first * 64; n *= 4) b->Arg(n);
  b->Unit(benchmark::kMillisecond)->Complexity();
}
void FromTenThousand(benchmark::internal::Benchmark* b) { FourLengths(b, 10000); }
void FromTwoAndAHalfThousand(benchmark::internal::Benchmark* b) { FourLengths(b, 2500); }

std::string StrayChain(int n) {
  std::string text = "ALPHA";
  for (int i = 0; i < n; ++i) text += ")(";
  return text + "BETA";
}

void BM_StrayParenChainParse(benchmark::State& state) {
  const std::string text = StrayChain(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    tokenizer::SearchPlan plan;
    std::vector<tokenizer::ExpressionNote> warnings;
    benchmark::DoNotOptimize(tokenizer::ParseSearchExpression(text, &plan, nullptr, &warnings));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_StrayParenChainParse)->Apply(FromTenThousand);

void BM_StrayParenChainUnpack(benchmark::State& state) {
  const std::string text = StrayChain(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TStringList steps;
    tokenizer::UnpackSearchExpression(text, &steps, 1);
    benchmark::DoNotOptimize(steps.GetCount());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_StrayParenChainUnpack)->Apply(FromTenThousand);

void BM_DotRunParse(benchmark::State& state) {
  const std::string text = "A " + std::string(static_cast<size_t>(state.range(0)), '.') + "B";
  for (auto _ : state) {
    tokenizer::SearchPlan plan;
    benchmark::DoNotOptimize(tokenizer::ParseSearchExpression(text, &plan, nullptr, nullptr));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DotRunParse)->Apply(FromTenThousand);

// "A * A ^ A * A ^ ... * K=X": one step per operator, each referring to the
// one before, written out nested as deep as the chain is long.
void BM_FullTextConversionChain(benchmark::State& state) {
  std::string text = "A";
  for (int64_t i = 0; i < state.range(0); ++i) text += " * A ^ A";
  TStringList steps;
  tokenizer::UnpackSearchExpression(text + " * K=X", &steps, 1);
  for (auto _ : state) {
    std::string fullText, rest;
    benchmark::DoNotOptimize(tokenizer::ConvertToFullText(&steps, "K=", fullText, rest));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FullTextConversionChain)->Apply(FromTwoAndAHalfThousand);

}  // namespace
