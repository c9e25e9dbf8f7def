// Expansions per second of property texts: plain text without references,
// one %VAR% reference, and a text with five references, member calls and a
// nested $(...). Every expansion builds its own pipeline (root descriptor,
// resolver, parser, engine), as in a run. The text with three references
// reports its cost per reference.

#include <string>
#include <unordered_map>

#include "BenchSupport.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Variables/Kestro.Core.Variables.Variable.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"

using namespace Kestro::Core;

namespace {

TRef<IVariableNameSpace> Namespaces() {
  static TRef<IVariableNameSpace> local = [] {
    Variable::RegisterTypes();
    Variables::Namespace::RegisterTypes();
    ExpressionExpander::RegisterTypes();
    TRef<IVariableNameSpace> project = TCoreIoC::Resolve<IVariableNameSpace>();
    project->SetName("Project");
    project->SetNameSpaceScope(TVariableScope::vtProject);
    TRef<IVariableNameSpace> ns = TCoreIoC::Resolve<IVariableNameSpace>();
    ns->SetName("Local");
    ns->SetParentNamespace(project);
    auto add = [](const TRef<IVariableNameSpace>& n, const char* name, const char* value, TVariableType type) {
      n->AddVariable(name, "", type, "", value, false, false, false, "", "");
    };
    add(project, "VERSION", "1.2.3", TVariableType::btString);
    add(project, "PRODUCT", "kestro core", TVariableType::btString);
    add(ns, "CONFIG", "Release-x64", TVariableType::btString);
    add(ns, "COUNT", "42", TVariableType::btInteger);
    add(ns, "LEN", "4", TVariableType::btInteger);
    add(ns, "TARGET", "bin/%CONFIG%", TVariableType::btString);
    // The namespaces must outlive the benchmark: the project namespace is
    // held through the local one's weak parent link only.
    static TRef<IVariableNameSpace> keep = project;
    return ns;
  }();
  return local;
}

void Expand(benchmark::State& state, const std::string& text) {
  TRef<IVariableNameSpace> ns = Namespaces();
  for (auto _ : state) benchmark::DoNotOptimize(TExpressionExpander::ExpandExpression(nullptr, ns, text, true));
  state.SetItemsProcessed(state.iterations());
}

void BM_PlainText(benchmark::State& state) {
  Expand(state, "Copies the build output to the release share and writes the log.");
}
BENCHMARK(BM_PlainText);

void BM_OneReference(benchmark::State& state) { Expand(state, "%VERSION%"); }
BENCHMARK(BM_OneReference);

void BM_ThreeReferences(benchmark::State& state) {
  Expand(state, "Release %PRODUCT% %VERSION% for %CONFIG% to the share");
  state.counters["us/reference"] =
      benchmark::Counter(3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ThreeReferences);

// Baseline: the same text, each %NAME% replaced from a hash map in one
// scan.
void BM_ThreeReferences_HashMapBaseline(benchmark::State& state) {
  const std::unordered_map<std::string, std::string> values{
      {"PRODUCT", "kestro core"}, {"VERSION", "1.2.3"}, {"CONFIG", "Release-x64"}};
  const std::string text = "Release %PRODUCT% %VERSION% for %CONFIG% to the share";
  for (auto _ : state) {
    std::string out;
    size_t pos = 0;
    while (true) {
      size_t open = text.find('%', pos);
      size_t close = open == std::string::npos ? open : text.find('%', open + 1);
      if (close == std::string::npos) break;
      out.append(text, pos, open - pos);
      auto it = values.find(text.substr(open + 1, close - open - 1));
      if (it != values.end()) out += it->second;
      pos = close + 1;
    }
    out.append(text, pos, std::string::npos);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThreeReferences_HashMapBaseline);

void BM_FiveReferencesWithMembers(benchmark::State& state) {
  Expand(state,
         "%PRODUCT.ToUpper% %Project.VERSION% (%CONFIG.SubString(1,$(LEN))%) built %COUNT% times into %TARGET%");
}
BENCHMARK(BM_FiveReferencesWithMembers);

}  // namespace

KESTRO_BENCH_RATIOS_MAIN({"BM_ThreeReferences", "BM_ThreeReferences_HashMapBaseline", 0})
