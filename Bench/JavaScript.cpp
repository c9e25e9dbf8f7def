// JavaScript scripts. A warm one-line condition through the whole engine as
// the run engine uses it (an engine borrowed from the provider's pool, the
// action set, the condition evaluated, the engine given back); a script
// that reads an engine object's property 100,000 times, against the same
// reads made directly through the bridge by dispatch ID (the baseline in the
// same run). Before the benchmarks: the latency of an interrupt asked from
// another thread while a script runs `while (true) {}`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "BenchSupport.h"

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Init/Kestro.Core.Init.h"
#include "Core/Scripting/Kestro.Core.Scripting.ActiveScriptingEngine.h"
#include "Core/Scripting/Kestro.Core.Scripting.RttiDispatch.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Platform/ScriptHost/Kestro.Platform.ScriptHost.h"

using namespace Kestro::Core;

namespace {

constexpr int cReads = 100000;

class IBenchTarget : public virtual IInterface {
 public:
  KS_INTERFACE(IBenchTarget, "{6E1B7C42-93A5-4D08-B2F1-5A8C0D3E7B19}")
  virtual int32_t GetCount() = 0;
};

class TBenchTarget : public TInterfacedObject, public IBenchTarget {
  KS_REFLECT(TBenchTarget)
  int32_t GetCount() override { return FCount; }
  int32_t FCount = 7;
};

class TBenchAction : public TQXAction {
  KS_REFLECT(TBenchAction)

 public:
  static std::string GetActionName() { return "JavaScript Bench Action"; }

 protected:
  bool Execute() override { return true; }
};

}  // namespace

KS_BEGIN_CLASS(TBenchTarget, TInterfacedObject)
  c.Property("Count", &TBenchTarget::GetCount);
KS_END_CLASS

KS_BEGIN_CLASS(TBenchAction, TQXAction)
  KS_ACTION_CLASS(TBenchAction);
  c.Attribute(SerializeAs("action.bench.javascript"));
KS_END_CLASS

namespace {

TRef<IDispatch> Target() {
  TRef<IInterface> target(static_cast<IInterface*>(MakeObject<TBenchTarget>().Get()));
  return DispatchOf(target);
}

void Baseline_BridgePropertyReads(benchmark::State& state) {
  TRef<IDispatch> d = Target();
  TDispID id = Automation::DispIDOf(*d, "Count");
  std::vector<Variant> args;
  Variant result;
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0; i < cReads; ++i) {
      d->Invoke(id, DISPATCH_PROPERTYGET, args, &result, nullptr);
      sum += result.RawInt();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * cReads);
}
BENCHMARK(Baseline_BridgePropertyReads)->Unit(benchmark::kMillisecond);

void JavaScript_PropertyReads(benchmark::State& state) {
  std::unique_ptr<IScriptBackend> backend = CreateScriptBackend("JavaScript", nullptr);
  backend->AddNamedItem("Target", Target(), false);
  backend->Open("function run(n) { var s = 0; for (var i = 0; i < n; i++) s += Target.Count; return s; }");
  for (auto _ : state) {
    bool ok = false;
    benchmark::DoNotOptimize(backend->Call("run", {Variant(cReads)}, ok));
  }
  state.SetItemsProcessed(state.iterations() * cReads);
}
BENCHMARK(JavaScript_PropertyReads)->Unit(benchmark::kMillisecond);

void JavaScript_OneLineCondition(benchmark::State& state) {
  TRef<TBenchAction> action = MakeObject<TBenchAction>();
  TRef<IQXActionScript> condition = action->GetScriptByName("Condition");
  condition->SetScript("1 + 1 == 2");
  condition->SetScriptLanguage("JavaScript");
  TRef<IQXScriptEngineProvider> provider = TCoreScripting::Provider();
  for (auto _ : state) {
    TRef<IQXActionScriptEngine> engine = provider->GetScriptEngine("JavaScript", false);
    engine->SetAction(TRef<IQXAction>(action.Get()));
    benchmark::DoNotOptimize(
        engine->EvaluateScript(condition->GetName(), condition->GetScript(), condition->GetScriptLanguage()));
    provider->ReleaseScriptEngine(engine, true);
  }
}
BENCHMARK(JavaScript_OneLineCondition)->Unit(benchmark::kMicrosecond);

// The time from the interrupt until the script's call returns, over a few
// runs (the script tells when it runs through a host object).
class TStartedSignal : public TInterfacedObject, public TDispatchMembersImpl {
 public:
  int32_t GetIDOfName(const std::string& name) override { return name == "Started" ? 1 : -1; }
  bool InvokeMethodOrGet(int32_t, Variant&, const std::vector<Variant>&) override {
    std::lock_guard lock(Lock);
    Running = true;
    Changed.notify_all();
    return true;
  }
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }
  std::mutex Lock;
  std::condition_variable Changed;
  bool Running = false;
};

void ReportInterruptLatency() {
  std::vector<double> ms;
  for (int run = 0; run < 20; ++run) {
    std::unique_ptr<IScriptBackend> backend = CreateScriptBackend("JavaScript", nullptr);
    TRef<TStartedSignal> signal = MakeObject<TStartedSignal>();
    backend->AddNamedItem("Host", TRef<IDispatch>(signal.Get()), false);
    std::chrono::steady_clock::time_point ended;
    std::thread script([&] {
      backend->Open("Host.Started();\nwhile (true) {}");
      ended = std::chrono::steady_clock::now();
    });
    {
      std::unique_lock lock(signal->Lock);
      signal->Changed.wait(lock, [&] { return signal->Running; });
    }
    // Let the loop get going before it is interrupted.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto asked = std::chrono::steady_clock::now();
    backend->RequestInterrupt();
    script.join();
    ms.push_back(std::chrono::duration<double, std::milli>(ended - asked).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("interrupt of a running while (true) {} from another thread: median %.3f ms, max %.3f ms (goal < 100 ms)\n\n",
              ms[ms.size() / 2], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  InitCore();
  ReportInterruptLatency();
  return KestroBench::RunWithRatios(argc, argv,
                                    {{"JavaScript_PropertyReads", "Baseline_BridgePropertyReads", 0}});
}
