// Resolutions per second from the service container.
#include <benchmark/benchmark.h>

#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "Core/Utils/Kestro.Core.Utils.IoC.h"

using namespace Kestro::Core;

namespace {

class IBenchService : public virtual IInterface {
 public:
  KS_INTERFACE(IBenchService, "{0B7D3C2A-9E8F-4A1B-8C6D-5E4F3A2B1C01}")
  virtual int Value() = 0;
};
class TBenchService : public TInterfacedObject, public IBenchService {
 public:
  int Value() override { return 1; }
};
class IBenchFactory : public virtual IInterface {
 public:
  KS_INTERFACE(IBenchFactory, "{0B7D3C2A-9E8F-4A1B-8C6D-5E4F3A2B1C02}")
};
class TBenchFactory : public TInterfacedObject, public IBenchFactory {};

void Register() {
  static bool done = [] {
    TCoreIoCRegister::RegisterType<IBenchService, TBenchService>(true);
    TCoreIoCRegister::RegisterType<IBenchFactory, TBenchFactory>(false);
    return true;
  }();
  (void)done;
}

// The shared instance, resolved by one or more threads at once.
void BM_ResolveShared(benchmark::State& state) {
  Register();
  for (auto _ : state) {
    TRef<IBenchService> s = TCoreIoC::Resolve<IBenchService>();
    benchmark::DoNotOptimize(s.Get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResolveShared)->ThreadRange(1, 8)->UseRealTime();

// Baseline: the same shared object found by its name in a hash map under a
// shared lock and handed out as a counted reference.
void BM_Baseline_HashMapShared(benchmark::State& state) {
  static std::shared_mutex lock;
  static const auto* map = [] {
    auto* m = new std::unordered_map<std::string, TRef<IBenchService>>();
    (*m)[IBenchService::InterfaceName] = TRef<IBenchService>(MakeObject<TBenchService>());
    return m;
  }();
  static const std::string key(IBenchService::InterfaceName);
  for (auto _ : state) {
    TRef<IBenchService> s;
    {
      std::shared_lock<std::shared_mutex> g(lock);
      auto it = map->find(key);
      if (it != map->end()) s = it->second;
    }
    benchmark::DoNotOptimize(s.Get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Baseline_HashMapShared)->ThreadRange(1, 8)->UseRealTime();

// A new object per resolution, for comparison.
void BM_ResolveNew(benchmark::State& state) {
  Register();
  for (auto _ : state) {
    TRef<IBenchFactory> s = TCoreIoC::Resolve<IBenchFactory>();
    benchmark::DoNotOptimize(s.Get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResolveNew);

}  // namespace

BENCHMARK_MAIN();
