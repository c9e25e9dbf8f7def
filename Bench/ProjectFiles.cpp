// Load and save of a generated project of 10,000 actions in each project
// format (text, XML, zipped text), beside a baseline measured in the same
// run: decoding the text file's bytes (UTF-16 with byte-order mark) into the
// characters the lexer reads. Each load also reports the memory held per
// loaded action (bytes allocated and kept while the project lives).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>

#include "Core/ActionLists/Kestro.Core.ActionLists.RootAction.h"
#include "Core/ActionLists/Kestro.Core.ActionLists.Target.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.FileTypes.h"
#include "Core/Project/Kestro.Core.Project.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Variables/Kestro.Core.ExpressionExpander.h"
#include "Core/Variables/Kestro.Core.Variable.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.TextReader.h"

using namespace Kestro::Core;

namespace Kestro::Core {
// An action with a few stored properties of its own.
class TBenchFileAction : public TQXAction {
  KS_REFLECT(TBenchFileAction)
 public:
  static std::string GetActionName() { return "Bench File Action"; }
  std::string Folder = "C:\\Build\\Output";
  int32_t Retries = 3;
  bool Recurse = true;
};
KS_BEGIN_CLASS(TBenchFileAction, TQXAction)
  KS_ACTION_CLASS(TBenchFileAction);
  c.Attribute(SerializeAs("action.bench.file"));
  c.Property("Folder", &TBenchFileAction::Folder, &TBenchFileAction::Folder);
  c.Property("Retries", &TBenchFileAction::Retries, &TBenchFileAction::Retries).Default(0);
  c.Property("Recurse", &TBenchFileAction::Recurse, &TBenchFileAction::Recurse).Default(false);
KS_END_CLASS
}  // namespace Kestro::Core

namespace {

constexpr int kActions = 10000;

void Setup() {
  static bool done = [] {
    Variable::RegisterTypes();
    Variables::Namespace::RegisterTypes();
    Variables::TargetParamValues::RegisterTypes();
    ExpressionExpander::RegisterTypes();
    Actions::Base::RegisterTypes();
    ActionLists::RootAction::RegisterTypes();
    ActionLists::Dependencies::RegisterTypes();
    ActionLists::Target::RegisterTypes();
    Project::RegisterTypes();
    TSerializationRegistry::RegisterClass(TBenchFileAction::StaticClassInfo());
    return true;
  }();
  (void)done;
}

// Ten action lists of 1,000 actions each: groups of ten under a parent.
TRef<IQXProject> Generated() {
  Setup();
  TRef<TQXProject> project = MakeObject<TQXProject>();
  project->SetName("Generated");
  int made = 0;
  for (int l = 0; made < kActions; ++l) {
    TRef<ITarget> list = l == 0 ? project->GetActionLists()->GetStartActionList()
                                : project->GetActionLists()->AddNewActionList("List " + std::to_string(l));
    TRef<IQXAction> parent;
    for (int i = 0; i < 1000 && made < kActions; ++i, ++made) {
      TRef<TBenchFileAction> a = MakeObject<TBenchFileAction>();
      a->SetDescription("Step " + std::to_string(made) + " copies files");
      if (i % 10 == 0) {
        a->SetParent(list->GetRootAction());
        parent = a;
      } else {
        a->SetParent(parent);
      }
    }
  }
  return project;
}

std::string Folder() {
  static std::string folder = [] {
    auto p = std::filesystem::temp_directory_path() / ("kestro-bench-" + TGUID::NewGuid().ToString());
    std::filesystem::create_directories(p);
    return p.string();
  }();
  return folder;
}

std::string FileFor(const char* ext) { return Folder() + "/bench" + ext; }

void Save(benchmark::State& state, const char* ext) {
  TRef<IQXProject> project = Generated();
  std::string file = FileFor(ext);
  TRef<IProjectWriter> writer = TProjectWriterFactory::CreateWriter(file);
  for (auto _ : state) writer->WriteToFile(project, file, GetDefaultFileEncoding());
  state.counters["actions"] = kActions;
  state.counters["us/action"] =
      benchmark::Counter(kActions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Load(benchmark::State& state, const char* ext) {
  std::string file = FileFor(ext);
  TProjectWriterFactory::CreateWriter(file)->WriteToFile(Generated(), file, GetDefaultFileEncoding());
  TRef<IProjectReader> reader = TProjectReaderFactory::CreateReader(file);
  double held = 0;
  for (auto _ : state) {
    size_t before = mallinfo2().uordblks;
    TRef<IQXProject> project = reader->LoadFromFile(file);
    held = static_cast<double>(mallinfo2().uordblks - before);
    benchmark::DoNotOptimize(project.Get());
  }
  state.counters["bytes/action"] = held / kActions;
  state.counters["us/action"] =
      benchmark::Counter(kActions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Baseline_DecodeTextFile(benchmark::State& state) {
  std::string file = FileFor(".rvp5");
  TProjectWriterFactory::CreateWriter(file)->WriteToFile(Generated(), file, GetDefaultFileEncoding());
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) benchmark::DoNotOptimize(TTextReader::DecodeBytes(bytes));
  state.counters["file bytes"] = static_cast<double>(bytes.size());
}

void BM_SaveText(benchmark::State& s) { Save(s, ".rvp5"); }
void BM_LoadText(benchmark::State& s) { Load(s, ".rvp5"); }
void BM_SaveXML(benchmark::State& s) { Save(s, ".rvx5"); }
void BM_LoadXML(benchmark::State& s) { Load(s, ".rvx5"); }
void BM_SaveZipped(benchmark::State& s) { Save(s, ".rvz5"); }
void BM_LoadZipped(benchmark::State& s) { Load(s, ".rvz5"); }

}  // namespace

BENCHMARK(BM_Baseline_DecodeTextFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveXML)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadXML)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveZipped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadZipped)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
