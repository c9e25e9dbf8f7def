// Script calls per second. The bridge: a property read through a dispatch
// ID already resolved, against its baseline in the same run (a virtual call
// through an interface plus one Variant conversion), and a call by name
// including the name look-up.
#include <benchmark/benchmark.h>

#include "Core/Init/Kestro.Core.Init.h"
#include "Core/Scripting/Kestro.Core.Scripting.RttiDispatch.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"

using namespace Kestro::Core;

namespace {

class IBenchTarget : public virtual IInterface {
 public:
  KS_INTERFACE(IBenchTarget, "{2F6A1C3B-8E47-4D95-A0B2-7C51E9D3F846}")
  virtual int32_t GetCount() = 0;
};

class TBenchTarget : public TInterfacedObject, public IBenchTarget {
  KS_REFLECT(TBenchTarget)
  int32_t GetCount() override { return FCount; }
  int32_t FCount = 7;
};

}  // namespace

KS_BEGIN_CLASS(TBenchTarget, TInterfacedObject)
  c.Property("Count", &TBenchTarget::GetCount);
KS_END_CLASS

namespace {

void Baseline_VirtualCallAndVariant(benchmark::State& state) {
  TRef<IBenchTarget> target = MakeInterface<IBenchTarget, TBenchTarget>();
  for (auto _ : state) {
    Variant v(target->GetCount());
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Baseline_VirtualCallAndVariant);

TRef<IDispatch> Wrapped() {
  InitCore();
  TRef<IInterface> target(static_cast<IInterface*>(MakeObject<TBenchTarget>().Get()));
  return DispatchOf(target);
}

void Bridge_PropertyReadByID(benchmark::State& state) {
  TRef<IDispatch> d = Wrapped();
  TDispID id = Automation::DispIDOf(*d, "Count");
  std::vector<Variant> args;
  Variant result;
  for (auto _ : state) {
    d->Invoke(id, DISPATCH_PROPERTYGET, args, &result, nullptr);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Bridge_PropertyReadByID);

void Bridge_PropertyReadByName(benchmark::State& state) {
  TRef<IDispatch> d = Wrapped();
  std::vector<Variant> args;
  Variant result;
  std::vector<TDispID> ids;
  const std::vector<std::string> names{"count"};
  for (auto _ : state) {
    d->GetIDsOfNames(names, ids);
    d->Invoke(ids[0], DISPATCH_PROPERTYGET, args, &result, nullptr);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Bridge_PropertyReadByName);

}  // namespace

BENCHMARK_MAIN();
