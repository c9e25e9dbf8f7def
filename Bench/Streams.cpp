// A memory stream filled by writes, as a download fills one: 1 MiB in
// chunks of 16 KiB (and of 1 KiB) into a fresh stream, beside appending the
// same chunks to a fresh std::string, which grows without filling what the
// next append overwrites.
#include <string>

#include "BenchSupport.h"
#include "RTL/Kestro.RTL.Streams.h"

using namespace Kestro::Core;

namespace {

constexpr size_t cTotal = 1024 * 1024;

void BM_MemoryStreamWrites(benchmark::State& state) {
  const std::string chunk(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    TMemoryStream stream;
    for (size_t written = 0; written < cTotal; written += chunk.size())
      stream.WriteBuffer(chunk.data(), static_cast<int64_t>(chunk.size()));
    benchmark::DoNotOptimize(stream.Memory());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cTotal));
}
BENCHMARK(BM_MemoryStreamWrites)->Arg(16384)->Arg(1024)->UseRealTime();

void BM_StringAppends(benchmark::State& state) {
  const std::string chunk(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    std::string text;
    for (size_t written = 0; written < cTotal; written += chunk.size()) text.append(chunk);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cTotal));
}
BENCHMARK(BM_StringAppends)->Arg(16384)->Arg(1024)->UseRealTime();

}  // namespace

KESTRO_BENCH_RATIOS_MAIN({"BM_MemoryStreamWrites/16384/real_time", "BM_StringAppends/16384/real_time", 0},
                         {"BM_MemoryStreamWrites/1024/real_time", "BM_StringAppends/1024/real_time", 0})
