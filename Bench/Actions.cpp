// Actions created, copied (through KSXML) and run through their whole
// lifecycle per second, each beside a baseline measured in the same run:
// making a plain counted object, and a virtual call through an interface.
#include <benchmark/benchmark.h>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Actions/Support/ActionsTestSupport.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Variables/Kestro.Core.Variables.Variable.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"

using namespace Kestro::Core;
using namespace Kestro::Core::Testing;

namespace Kestro::Core {
// A trivial action: its work succeeds at once.
class TBenchAction : public TQXAction {
  KS_REFLECT(TBenchAction)
 public:
  static std::string GetActionName() { return "Bench Action"; }

 protected:
  bool Execute() override { return true; }
};
KS_BEGIN_CLASS(TBenchAction, TQXAction)
  KS_ACTION_CLASS(TBenchAction);
  c.Attribute(SerializeAs("action.bench"));
KS_END_CLASS

// An action list's root carrying the list's namespace.
class TBenchRoot : public TQXAction, public virtual IRootAction {
 public:
  void SetVariableNameSpace(const TRef<IVariableNameSpace>& value) override { FNameSpace = value; }
  TRef<IVariableNameSpace> GetVariableNameSpace() override { return FNameSpace; }

 private:
  TRef<IVariableNameSpace> FNameSpace;
};
}  // namespace Kestro::Core

namespace {

class IBaseline : public virtual IInterface {
 public:
  KS_INTERFACE(IBaseline, "{6C0E7C55-2B0B-4E43-9D7A-0B3B8E0C1A01}")
  virtual bool Run() = 0;
};
class TBaseline : public TInterfacedObject, public IBaseline {
 public:
  bool Run() override { return true; }
};

void Setup() {
  static bool done = [] {
    Actions::Base::RegisterTypes();
    TSerializationRegistry::RegisterClass(TBenchAction::StaticClassInfo());
    Variable::RegisterTypes();
    Variables::Namespace::RegisterTypes();
    ExpressionExpander::RegisterTypes();
    return true;
  }();
  (void)done;
}

void BM_Baseline_NewObject(benchmark::State& state) {
  for (auto _ : state) {
    TRef<IBaseline> b = MakeInterface<IBaseline, TBaseline>();
    benchmark::DoNotOptimize(b.Get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Baseline_NewObject);

void BM_CreateAction(benchmark::State& state) {
  Setup();
  for (auto _ : state) {
    TRef<TBenchAction> a = MakeObject<TBenchAction>();
    benchmark::DoNotOptimize(a.Get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateAction);

void BM_CloneAction(benchmark::State& state) {
  Setup();
  TRef<TBenchAction> a = MakeObject<TBenchAction>();
  a->SetDescription("Copy the build output");
  a->SetMaxRetryAttempts(2);
  for (auto _ : state) {
    TRef<IQXAction> copy = a->CloneAction(false, nullptr, true);
    benchmark::DoNotOptimize(copy.Get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CloneAction);

void BM_Baseline_VirtualCall(benchmark::State& state) {
  TRef<IBaseline> b = MakeInterface<IBaseline, TBaseline>();
  for (auto _ : state) benchmark::DoNotOptimize(b->Run());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Baseline_VirtualCall);

// StartAction, DoExecute, EndAction of a trivial action under an action
// list's root, against the recording context. Argument 1: the log title is
// expanded (the default); 0: the lifecycle's own cost without it.
void BM_ExecuteAction(benchmark::State& state) {
  Setup();
  TRef<TBenchRoot> root = MakeObject<TBenchRoot>();
  TRef<IVariableNameSpace> ns = TCoreIoC::Resolve<IVariableNameSpace>();
  ns->SetName("Local");
  root->SetVariableNameSpace(ns);
  TRef<TBenchAction> a = MakeObject<TBenchAction>();
  a->SetParent(TRef<IQXAction>(static_cast<IQXAction*>(root.Get())));
  a->SetExpandActionLogTitle(state.range(0) != 0);
  TRef<TRecordingActionContext> context = MakeObject<TRecordingActionContext>();
  TRef<IQXActionContext> ctx(context);
  for (auto _ : state) {
    a->StartAction(ctx);
    bool result = a->DoExecute();
    a->EndAction(result);
    benchmark::DoNotOptimize(result);
  }
  if (!context->Calls().empty()) state.SkipWithError("the trivial action sent messages");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExecuteAction)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
