// Regular-expression positions on long non-ASCII subjects, and the library's
// replace routine.
#include <benchmark/benchmark.h>

#include <string>

#include "Kestro.Core.Utils.Strings.h"
#include "Kestro.RegularExpression.h"

using namespace Kestro::Core;

namespace {

std::string LongText(int64_t pieces) {
  std::string text;
  for (int64_t i = 0; i < pieces; ++i) text += "caf\xC3\xA9 \xF0\x9F\x98\x80 word, ";
  return text;
}

// Walking every match and reading its position must stay linear in the
// subject's length.
void BM_RegexMatchPositions(benchmark::State& state) {
  std::string text = LongText(state.range(0));
  auto re = RegEx::NewRegularExpression("word");
  for (auto _ : state) {
    auto all = re->Matches(text);
    int64_t sum = 0;
    for (int i = 0; i < all->Count(); ++i) sum += all->Item(i)->Index() + all->Item(i)->Length();
    benchmark::DoNotOptimize(sum);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RegexMatchPositions)->RangeMultiplier(4)->Range(256, 16384)->Complexity();

void BM_RegexReplaceAll(benchmark::State& state) {
  std::string text = LongText(state.range(0));
  auto re = RegEx::NewRegularExpression("w(or)d");
  for (auto _ : state) benchmark::DoNotOptimize(re->Replace(text, "<$1>!"));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RegexReplaceAll)->RangeMultiplier(4)->Range(256, 16384)->Complexity();

void BM_SuperFastStringReplaceIgnoreCase(benchmark::State& state) {
  std::string text = LongText(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(
        SuperFastStringReplace(text, "WORD", "term", {TReplaceFlag::rfReplaceAll, TReplaceFlag::rfIgnoreCase}));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SuperFastStringReplaceIgnoreCase)->RangeMultiplier(4)->Range(256, 16384)->Complexity();

}  // namespace

BENCHMARK_MAIN();
