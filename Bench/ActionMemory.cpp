// The memory and the making of actions: a project of 10,000 Delay actions
// in one action list is loaded (text and XML formats), and the heap it holds
// per action is counted, beside libxml2's tree of the same XML bytes
// measured in the same run; a Delay action is made on its own, beside a
// plain counted object. Counters per action: the bytes held while the
// project lives (glibc's heap figures), the allocations the load made, and
// the allocations still held. After the ratios, one line per load gives the
// bytes held per action against the goal of 1,536 (1.5 KB), and a last line
// the heap a made Delay action holds without an error text and with one.
#include <libxml/parser.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <vector>

#include "BenchSupport.h"
#include "ProjectBenchSupport.h"

#include "Core/ActionLists/Kestro.Core.ActionLists.RootAction.h"
#include "Core/ActionLists/Kestro.Core.ActionLists.Target.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.DelayAction.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.FileTypes.h"
#include "Core/Project/Kestro.Core.Project.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Variables/Kestro.Core.Variables.Variable.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"

// Every allocation through operator new is counted (this program's and the
// libraries' C++ code alike); libxml2 allocates with malloc and shows only
// in the heap figures.
namespace {
std::atomic<uint64_t> gNews{0};
std::atomic<uint64_t> gDeletes{0};
}  // namespace

void* operator new(std::size_t size) {
  gNews.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
  if (!p) return;
  gDeletes.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

using namespace Kestro::Core;

namespace {

constexpr int cActions = 10000;
constexpr double cGoalBytes = 1536;

void Setup() { Bench::RegisterProjectClasses(TQXDelayAction::StaticClassInfo()); }

// `count` Delay actions (each of a different length) under the start action
// list's root.
TRef<IQXProject> Generated(int count) {
  Setup();
  TRef<TQXProject> project = MakeObject<TQXProject>();
  project->SetName("Delays");
  TRef<IQXAction> root = project->GetActionLists()->GetStartActionList()->GetRootAction();
  for (int made = 0; made < count; ++made) {
    TRef<TQXDelayAction> a = MakeObject<TQXDelayAction>();
    a->Delay = static_cast<uint32_t>(made);
    a->SetParent(root);
  }
  return project;
}

std::string Folder() { return KestroBench::TempFolder("kestro-bench-mem-"); }

std::string FileFor(const char* ext) {
  static std::map<std::string, std::string> written;
  std::string file = Folder() + "/delays" + ext;
  if (written.emplace(file, file).second)
    TProjectWriterFactory::CreateWriter(file)->WriteToFile(Generated(cActions), file, GetDefaultFileEncoding());
  return file;
}


// The heap in use (small blocks and mapped large ones).
double HeapInUse() {
  struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd);
}

// Bytes held per action, by benchmark name, for the closing lines.
std::map<std::string, double>& HeldPerAction() {
  static std::map<std::string, double> held;
  return held;
}

void Report(benchmark::State& state, const char* name, double held, uint64_t news, uint64_t kept) {
  state.counters["bytes/action"] = held / cActions;
  state.counters["allocs/action"] = static_cast<double>(news) / cActions;
  state.counters["held allocs/action"] = static_cast<double>(kept) / cActions;
  state.counters["us/action"] =
      benchmark::Counter(cActions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  HeldPerAction()[name] = held / cActions;
}

void Load(benchmark::State& state, const char* ext, const char* name) {
  std::string file = FileFor(ext);
  TRef<IProjectReader> reader = TProjectReaderFactory::CreateReader(file);
  double held = 0;
  uint64_t news = 0, kept = 0;
  for (auto _ : state) {
    malloc_trim(0);
    double before = HeapInUse();
    uint64_t newsBefore = gNews.load(), deletesBefore = gDeletes.load();
    TRef<IQXProject> project = reader->LoadFromFile(file);
    held = HeapInUse() - before;
    news = gNews.load() - newsBefore;
    kept = news - (gDeletes.load() - deletesBefore);
    benchmark::DoNotOptimize(project.Get());
  }
  Report(state, name, held, news, kept);
}

// libxml2 reads the XML file (from memory) into its own tree, which is kept
// while its heap is counted.
void BM_Baseline_LibXml2Tree(benchmark::State& state) {
  std::string bytes = KestroBench::FileBytes(FileFor(".rvx5"));
  double held = 0;
  for (auto _ : state) {
    malloc_trim(0);
    double before = HeapInUse();
    xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_HUGE);
    if (!doc) state.SkipWithError("libxml2 refused the file");
    held = HeapInUse() - before;
    xmlFreeDoc(doc);
  }
  Report(state, "libxml2 tree of the XML file", held, 0, 0);
}

void BM_LoadDelaysText(benchmark::State& s) { Load(s, ".rvp5", "text load"); }
void BM_LoadDelaysXML(benchmark::State& s) { Load(s, ".rvx5", "XML load"); }

class IBaseline : public virtual IInterface {
 public:
  KS_INTERFACE(IBaseline, "{0D6E8C7A-51B4-4C0E-9E43-2F8A6B1C7D02}")
};
class TBaseline : public TInterfacedObject, public IBaseline {};

void BM_Baseline_NewObject(benchmark::State& state) {
  for (auto _ : state) {
    TRef<IBaseline> b = MakeInterface<IBaseline, TBaseline>();
    benchmark::DoNotOptimize(b.Get());
  }
}

// The heap that `cActions` Delay actions hold once made, per action, each
// given an error text of one line when `withError` (an action's error text
// is made with its first line: one without holds none).
double HeldPerMadeAction(bool withError) {
  Setup();
  std::vector<TRef<TQXDelayAction>> actions;
  actions.reserve(cActions);
  malloc_trim(0);
  const double before = HeapInUse();
  for (int made = 0; made < cActions; ++made) {
    actions.push_back(MakeObject<TQXDelayAction>());
    if (withError) actions.back()->SetErrors("the program ended with exit code 1");
  }
  return (HeapInUse() - before) / cActions;
}

// One Delay action made and freed.
void BM_CreateDelayAction(benchmark::State& state) {
  Setup();
  uint64_t news = gNews.load();
  for (auto _ : state) {
    TRef<TQXDelayAction> a = MakeObject<TQXDelayAction>();
    benchmark::DoNotOptimize(a.Get());
  }
  state.counters["allocs/action"] =
      static_cast<double>(gNews.load() - news) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_Baseline_LibXml2Tree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadDelaysText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadDelaysXML)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Baseline_NewObject);
BENCHMARK(BM_CreateDelayAction);

int main(int argc, char** argv) {
  int result = KestroBench::RunWithRatios(argc, argv,
                                          {{"BM_LoadDelaysXML/real_time", "BM_Baseline_LibXml2Tree/real_time", 3},
                                           {"BM_LoadDelaysText/real_time", "BM_LoadDelaysXML/real_time", 1},
                                           {"BM_CreateDelayAction", "BM_Baseline_NewObject", 0}});
  std::printf("\nheap held per action (last repetition), goal %.0f bytes for a loaded action:\n", cGoalBytes);
  for (const auto& [name, bytes] : HeldPerAction()) {
    std::printf("  %-36s %8.0f bytes", name.c_str(), bytes);
    if (name.find("load") != std::string::npos) std::printf("   %s", bytes <= cGoalBytes ? "met" : "NOT met");
    std::printf("\n");
  }
  const double without = HeldPerMadeAction(false);
  const double withError = HeldPerMadeAction(true);
  std::printf("\nheap held per Delay action made: %.0f bytes without an error text, %.0f with a one-line one"
              " (ratio %.2f)\n",
              without, withError, withError / without);
  return result;
}
