// Variables per second: a set and a get of a variable through a three-level
// namespace chain, and the reset of a namespace of 10,000 variables (every
// tenth default refers to the next variable, so the reset orders them and
// expands through the expression language).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Variables/Kestro.Core.Variables.Variable.h"
#include "Core/Variables/Kestro.Core.Variables.AntiRecursion.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"

using namespace Kestro::Core;

namespace {

// Both benchmarks call this before NewNamespace, which resolves its object from the container. The
// static initializer keeps a second call from registering the types again.
void Register() {
  static bool done = [] {
    Variable::RegisterTypes();
    Variables::Namespace::RegisterTypes();
    ExpressionExpander::RegisterTypes();
    return true;
  }();
  (void)done;
}

TRef<IVariableNameSpace> NewNamespace(const std::string& name, TVariableScope scope,
                                      const TRef<IVariableNameSpace>& parent) {
  TRef<IVariableNameSpace> ns = TCoreIoC::Resolve<IVariableNameSpace>();
  ns->SetName(name);
  ns->SetNameSpaceScope(scope);
  // Without a parent the namespace is left as the top of its chain, as the project namespaces are
  // here.
  if (parent) ns->SetParentNamespace(parent);
  return ns;
}

void BM_SetAndGetThroughThreeNamespaces(benchmark::State& state) {
  Register();
  auto project = NewNamespace("Project", TVariableScope::vtProject, nullptr);
  auto params = NewNamespace("Parameters", TVariableScope::vtParameters, project);
  auto local = NewNamespace("Local", TVariableScope::vtLocal, params);
  for (int i = 0; i < 20; ++i) {
    project->AddVariable("P" + std::to_string(i), "", TVariableType::btString, "", "x", false, false, false, "", "");
    params->AddVariable("A" + std::to_string(i), "", TVariableType::btString, "", "x", false, false, false, "", "");
    local->AddVariable("L" + std::to_string(i), "", TVariableType::btString, "", "x", false, false, false, "", "");
  }
  // Counter is added to the project alone, so a call on the local namespace has to reach it
  // through the parameters, past the twenty variables added to each level.
  project->AddVariable("Counter", "", TVariableType::btInteger, "", "0", false, false, false, "", "");
  int64_t i = 0;
  for (auto _ : state) {
    // Both names differ in case from the "Counter" that was added, so the look-ups depend on case
    // being ignored. The rising number gives each set a new value.
    local->SetVariableValue("counter", Variant(++i));
    benchmark::DoNotOptimize(local->GetVariableValue("COUNTER"));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetAndGetThroughThreeNamespaces);

void BM_ResetNamespaceOf10000(benchmark::State& state) {
  Register();
  auto ns = NewNamespace("Project", TVariableScope::vtProject, nullptr);
  const int n = 10000;
  char name[16], next[32];
  for (int i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, "V%05d", i);
    // A doubled percent sign prints one, so i = 20 gives "%V00021%-20".
    std::snprintf(next, sizeof next, "%%V%05d%%-%d", i + 1, i);
    // True for 0, 10, up to 9990, which makes 1,000 references. Each points to a number ending in
    // 1, whose default is plain, so no chain is longer than one step. The second test keeps a last
    // variable from naming one that does not exist.
    bool refers = i % 10 == 0 && i + 1 < n;
    ns->AddVariable(name, "", TVariableType::btString, "", refers ? next : "plain", false, false, false, "", "");
  }
  // GetExpanderFunc is called on the concrete class, so the container must resolve the interface
  // to a TVariableNamespace.
  TVariableExpanderFunc expander = dynamic_cast<TVariableNamespace*>(ns.Get())->GetExpanderFunc();
  // Each reset gets a new recursion guard, so none is shared between passes.
  for (auto _ : state)
    ns->ResetVariables(expander, NewVariableAntiRecursion(), true, TVariableScopes{}, false);
  // An item is one variable, so a pass counts as 10,000.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ResetNamespaceOf10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
