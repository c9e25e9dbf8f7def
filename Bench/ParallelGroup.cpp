// Parallel Groups through the run engine: a list of N Parallel Groups of two
// no-op actions each, run from the run command to its end. A group ends as
// its last branch ends, so what it costs beyond a plain group is its
// threads, not a wait for a time slice. Baseline in the same run: the same
// list with plain groups (the branches run one after another on the run's
// thread).
#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "Core/Actions/FlowControl/FlowSupport.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.GroupAction.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.ParallelActionGroupAction.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

template <class TGroup>
void RunGroups(benchmark::State& state) {
  EnsureFlowEnvironment();
  const int groups = static_cast<int>(state.range(0));
  TTestProject p;
  for (int g = 0; g < groups; ++g) {
    auto group = AddTo<TGroup>(Root(p));
    for (int i = 0; i < 2; ++i) p.Add("")->SetParent(TRef<IQXAction>(group));
  }
  TTestHost host(p);
  for (auto _ : state) {
    host.RunToEnd();
    if (!host.Runner.RunResult()) state.SkipWithError("the run failed");
  }
  state.counters["us_per_group"] =
      benchmark::Counter(static_cast<double>(groups) * static_cast<double>(state.iterations()) * 1e-6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ParallelGroups(benchmark::State& state) { RunGroups<TQXParallelGroupAction>(state); }
void BM_Baseline_PlainGroups(benchmark::State& state) { RunGroups<TGroupAction>(state); }

BENCHMARK(BM_ParallelGroups)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_Baseline_PlainGroups)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

// Each group starts two threads; a group that waited for a 100 ms time
// slice would stand at hundreds of times its baseline.
KESTRO_BENCH_RATIOS_MAIN({"BM_ParallelGroups/20/process_time/real_time", "BM_Baseline_PlainGroups/20/process_time/real_time", 10})
