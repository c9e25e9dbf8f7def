// A whole run of a 10,000-action list of no-op actions through the real
// project runner, stepper, project task, dependency runner and target
// runner, from the run command to notification 20, with every message
// delivered to a subscribed dispatcher. Reports microseconds per action,
// messages per action and the start latency (run command to the first
// action's execution). Baseline in the same run: the same number of
// messages posted straight through a channel to the same kind of
// dispatcher (the messaging cost alone).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Core/Stepping/RunSupport.h"
#include "RTL/Kestro.RTL.Sync.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

constexpr int kActions = 10000;
using Clock = std::chrono::steady_clock;

// Counts every delivered record; signals when the run-end record arrived.
class TCountingTarget : public TMessageTarget {
 public:
  void DefaultHandler(const TKSMessageHeader& m) override {
    ++Count;
    if (m.MsgID == TCoreBuildEndMessage::ID) Done.SetEvent();
  }
  std::atomic<int64_t> Count{0};
  TEvent Done{true, false};
};

std::atomic<int64_t> gFirstAction{0};

void BM_RunNoOpActions(benchmark::State& state) {
  const int actions = static_cast<int>(state.range(0));
  TTestProject p;
  for (int i = 0; i < actions; ++i) {
    auto a = p.Add("");
    a->Work = [i](TProbeAction&) {
      if (i == 0) gFirstAction.store(Clock::now().time_since_epoch().count());
      return true;
    };
  }
  TCountingTarget counter;
  auto dispatcher = TMessageDispatcherFactory::CreateDispatcher();
  dispatcher->SetTarget(&counter);
  dispatcher->SetChannel(p.App->GetActionMessageChannel());
  TTestHost host(p);
  double latencyUs = 0;
  int64_t messages = 0;
  for (auto _ : state) {
    counter.Count = 0;
    counter.Done.ResetEvent();
    host.Runner.ResetForRun();
    auto start = Clock::now();
    host.Runner.Run();
    host.PumpUntilCompleted();
    counter.Done.WaitFor(INFINITE);
    latencyUs += std::chrono::duration<double, std::micro>(
                     Clock::duration(gFirstAction.load()) - start.time_since_epoch())
                     .count();
    messages += counter.Count.load();
  }
  dispatcher->SetChannel(nullptr);
  dispatcher->SetTarget(nullptr);
  const double runs = static_cast<double>(state.iterations());
  state.counters["us_per_action"] =
      benchmark::Counter(static_cast<double>(actions) * runs * 1e-6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["msgs_per_action"] = static_cast<double>(messages) / (runs * actions);
  state.counters["start_latency_us"] = latencyUs / runs;
}
// 10,000 actions is the measure; 1,000 shows how the cost grows with the
// list's length.
BENCHMARK(BM_RunNoOpActions)->Arg(1000)->Arg(kActions)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);

// The messaging alone: as many status records as a run delivers, posted on
// one thread through a channel to a threaded dispatcher.
void BM_Baseline_MessagesOnly(benchmark::State& state) {
  const int64_t perRun = state.range(0);
  auto channel = TMessageChannelFactory::CreateChannel();
  TCountingTarget counter;
  auto dispatcher = TMessageDispatcherFactory::CreateDispatcher();
  dispatcher->SetTarget(&counter);
  dispatcher->SetChannel(channel);
  TCoreActionStatusMessage record("{00000000-0000-0000-0000-000000000001}", 1, "TProbeAction",
                                  "{00000000-0000-0000-0000-000000000002}", "{00000000-0000-0000-0000-000000000003}",
                                  1, TStatusTag::Information, "", false, false);
  // Posted from a worker thread, as the engine posts (the host's main thread
  // is never held back by the process-wide back-pressure gate; workers are).
  for (auto _ : state) {
    counter.Count = 0;
    std::thread poster([&] {
      for (int64_t i = 0; i < perRun; ++i) channel->GetQueue().PostMessage(record);
    });
    poster.join();
    while (counter.Count.load() < perRun) std::this_thread::yield();
  }
  dispatcher->SetChannel(nullptr);
  dispatcher->SetTarget(nullptr);
  state.counters["us_per_action"] =
      benchmark::Counter(static_cast<double>(kActions) * static_cast<double>(state.iterations()) * 1e-6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Three records per action (start, end, children done) plus the list's.
BENCHMARK(BM_Baseline_MessagesOnly)->Arg(3 * kActions + 5)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
