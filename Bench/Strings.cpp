// Regular-expression positions on long non-ASCII subjects, the library's
// replace routine, and string lists that grow while they are searched or are
// filled from text while sorted.
#include <benchmark/benchmark.h>

#include <string>

#include "RTL/Kestro.RTL.StringList.h"
#include "Core/Utils/Kestro.Core.Utils.Strings.h"
#include "Core/Utils/Kestro.Core.Utils.RegularExpression.h"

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

// Searching a hashed list between appends must not rebuild its hashes from
// scratch each time.
void BM_HashedListAddAndSearch(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    THashedStringList list;
    int64_t found = 0;
    for (int i = 0; i < n; ++i) {
      found += list.IndexOf("caf\xC3\xA9" + std::to_string(i / 2));
      found += list.IndexOfName("k" + std::to_string(i / 2));
      list.Add("k" + std::to_string(i) + "=caf\xC3\xA9" + std::to_string(i));
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_HashedListAddAndSearch)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Lines in reverse order: each one belongs at the front of a sorted list.
std::string ReversedLines(int n) {
  std::string text;
  for (int i = n; i > 0; --i) text += "line \xF0\x9F\x98\x80 " + std::to_string(1000000 + i) + "\r\n";
  return text;
}

void BM_SortedListSetText(benchmark::State& state) {
  std::string text = ReversedLines(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TStringList list;
    list.SetSorted(true);
    list.SetText(text);
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SortedListSetText)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SortedListAddStrings(benchmark::State& state) {
  TStringList source;
  source.SetText(ReversedLines(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    TStringList list;
    list.SetSorted(true);
    list.SetDuplicates(TDuplicates::dupAccept);
    list.AddStrings(source);
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SortedListAddStrings)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
