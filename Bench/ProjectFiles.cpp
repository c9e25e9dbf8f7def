// Load and save of a generated project of 10,000 and of 100,000 actions in
// one action list, in each project format (text, XML, zipped text), and a
// round trip (save, then load) of a million actions in each, beside
// baselines measured in the same run: libxml2 parsing the XML file's bytes
// into its own tree, and decoding the text file's bytes (UTF-16 with
// byte-order mark) into the characters the lexer reads. Each load also
// reports the memory held per loaded action (bytes allocated and kept while
// the project lives); loads and saves report their page faults per action.
// The ratios printed at the end: XML load over libxml2's
// parse, text load over XML load, zipped over unzipped, and each 100,000
// figure over its 10,000 figure (linear would be 10).
#include <libxml/parser.h>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "BenchSupport.h"
#include "ProjectBenchSupport.h"

#include "Core/ActionLists/Kestro.Core.ActionLists.RootAction.h"
#include "Core/ActionLists/Kestro.Core.ActionLists.Target.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.FileTypes.h"
#include "Core/Project/Kestro.Core.Project.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Variables/Kestro.Core.Variables.Variable.h"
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

void Setup() { Bench::RegisterProjectClasses(TBenchFileAction::StaticClassInfo()); }

// `count` actions in the start action list: every tenth under the list's
// root, the nine after it under that one.
TRef<IQXProject> Generated(int count) {
  Setup();
  TRef<TQXProject> project = MakeObject<TQXProject>();
  project->SetName("Generated");
  TRef<ITarget> list = project->GetActionLists()->GetStartActionList();
  TRef<IQXAction> parent;
  for (int made = 0; made < count; ++made) {
    TRef<TBenchFileAction> a = MakeObject<TBenchFileAction>();
    a->SetDescription("Step " + std::to_string(made) + " copies files");
    if (made % 10 == 0) {
      a->SetParent(list->GetRootAction());
      parent = a;
    } else {
      a->SetParent(parent);
    }
  }
  return project;
}

// The files of this run, removed when it ends (those of 100,000 actions
// take tens of MB each).
std::string Folder() { return KestroBench::TempFolder("kestro-bench-"); }

// The generated project of `count` actions written once in the format of
// `ext`.
std::string FileFor(const char* ext, int count) {
  static std::map<std::string, std::string> written;
  std::string file = Folder() + "/bench" + std::to_string(count) + ext;
  if (written.emplace(file, file).second)
    TProjectWriterFactory::CreateWriter(file)->WriteToFile(Generated(count), file, GetDefaultFileEncoding());
  return file;
}

void PerAction(benchmark::State& state, int count) {
  state.counters["us/action"] =
      benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Page faults of this process so far. Memory touched for the first time
// (or again after the allocator gave it back to the system) costs a fault
// per page, which on a virtual machine can outweigh the work itself.
long PageFaults() {
  rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// Reports the page faults per action of the iterations since `before`.
void FaultsPerAction(benchmark::State& state, int count, long before) {
  state.counters["faults/action"] =
      static_cast<double>(PageFaults() - before) / static_cast<double>(state.iterations()) / count;
}

void Save(benchmark::State& state, const char* ext) {
  const int count = static_cast<int>(state.range(0));
  TRef<IQXProject> project = Generated(count);
  std::string file = Folder() + "/saved" + std::to_string(count) + ext;
  TRef<IProjectWriter> writer = TProjectWriterFactory::CreateWriter(file);
  const long faults = PageFaults();
  for (auto _ : state) writer->WriteToFile(project, file, GetDefaultFileEncoding());
  FaultsPerAction(state, count, faults);
  PerAction(state, count);
}

void Load(benchmark::State& state, const char* ext) {
  const int count = static_cast<int>(state.range(0));
  std::string file = FileFor(ext, count);
  TRef<IProjectReader> reader = TProjectReaderFactory::CreateReader(file);
  double held = 0;
  const long faults = PageFaults();
  for (auto _ : state) {
    size_t before = mallinfo2().uordblks;
    TRef<IQXProject> project = reader->LoadFromFile(file);
    held = static_cast<double>(mallinfo2().uordblks - before);
    benchmark::DoNotOptimize(project.Get());
  }
  state.counters["bytes/action"] = held / count;
  FaultsPerAction(state, count, faults);
  PerAction(state, count);
}

// libxml2 reads the XML file (from memory) into its own tree.
void BM_Baseline_LibXml2Parse(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::string bytes = KestroBench::FileBytes(FileFor(".rvx5", count));
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_HUGE);
    if (!doc) state.SkipWithError("libxml2 refused the file");
    xmlFreeDoc(doc);
  }
  state.counters["file bytes"] = static_cast<double>(bytes.size());
  PerAction(state, count);
}

void BM_Baseline_DecodeTextFile(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::string bytes = KestroBench::FileBytes(FileFor(".rvp5", count));
  for (auto _ : state) benchmark::DoNotOptimize(TTextReader::DecodeBytes(bytes));
  state.counters["file bytes"] = static_cast<double>(bytes.size());
}

// Actions under the start list (two levels, as Generated makes them).
int CountActions(const TRef<IQXProject>& project) {
  TRef<IQXAction> root = project->GetActionLists()->GetStartActionList()->GetRootAction();
  int count = 0;
  for (int32_t i = 0; i < root->GetChildActionCount(); ++i) count += 1 + root->GetChildAction(i)->GetChildActionCount();
  return count;
}

// Whether two files hold the same bytes (read in pieces: they may be
// hundreds of MB).
bool SameBytes(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary);
  std::ifstream fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20);
  std::vector<char> bb(1 << 20);
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
    if (fa.gcount() == 0) return true;
  }
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A project of a million actions saved and loaded again: whatever the
// writers make, the readers load (the files are hundreds of MB, over the
// limit the readers once had), and the loaded project equals the saved one
// (both written in the text format give the same bytes). Reports the save
// and load times, the file size and the peak memory of the process (run
// one format per process to read it for that format alone).
void RoundTrip(benchmark::State& state, const char* ext) {
  const int count = static_cast<int>(state.range(0));
  const std::string file = Folder() + "/roundtrip" + std::to_string(count) + ext;
  TRef<IQXProject> saved = Generated(count);
  TRef<IQXProject> loaded;
  double saveSeconds = 0;
  double loadSeconds = 0;
  for (auto _ : state) {
    loaded = nullptr;
    auto start = std::chrono::steady_clock::now();
    TProjectWriterFactory::CreateWriter(file)->WriteToFile(saved, file, GetDefaultFileEncoding());
    saveSeconds += SecondsSince(start);
    try {
      start = std::chrono::steady_clock::now();
      loaded = TProjectReaderFactory::CreateReader(file)->LoadFromFile(file);
      loadSeconds += SecondsSince(start);
      if (CountActions(loaded) != count) state.SkipWithError("the loaded project lost actions");
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["save s"] = saveSeconds / iterations;
  state.counters["load s"] = loadSeconds / iterations;
  state.counters["file bytes"] = static_cast<double>(std::filesystem::file_size(file));
  std::filesystem::remove(file);
  if (loaded) {
    const std::string expected = Folder() + "/expected.rvp5";
    const std::string got = Folder() + "/got.rvp5";
    TProjectWriterFactory::CreateWriter(expected)->WriteToFile(saved, expected, GetDefaultFileEncoding());
    TProjectWriterFactory::CreateWriter(got)->WriteToFile(loaded, got, GetDefaultFileEncoding());
    if (!SameBytes(expected, got)) state.SkipWithError("the loaded project differs from the saved one");
    std::filesystem::remove(expected);
    std::filesystem::remove(got);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

void BM_SaveText(benchmark::State& s) { Save(s, ".rvp5"); }
void BM_LoadText(benchmark::State& s) { Load(s, ".rvp5"); }
void BM_SaveXML(benchmark::State& s) { Save(s, ".rvx5"); }
void BM_LoadXML(benchmark::State& s) { Load(s, ".rvx5"); }
void BM_SaveZipped(benchmark::State& s) { Save(s, ".rvz5"); }
void BM_LoadZipped(benchmark::State& s) { Load(s, ".rvz5"); }

}  // namespace

// The 100,000 runs are long: three repetitions of one iteration each.
#define KESTRO_PROJECT_BENCH(f)                                        \
  BENCHMARK(f)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime(); \
  BENCHMARK(f)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)
KESTRO_PROJECT_BENCH(BM_Baseline_LibXml2Parse);
KESTRO_PROJECT_BENCH(BM_Baseline_DecodeTextFile);
KESTRO_PROJECT_BENCH(BM_SaveText);
KESTRO_PROJECT_BENCH(BM_LoadText);
KESTRO_PROJECT_BENCH(BM_SaveXML);
KESTRO_PROJECT_BENCH(BM_LoadXML);
KESTRO_PROJECT_BENCH(BM_SaveZipped);
KESTRO_PROJECT_BENCH(BM_LoadZipped);

// One round trip each (minutes and GB at a million actions); the thousand
// checks the comparison itself quickly.
#define KESTRO_ROUND_TRIP(name, ext)                                                             \
  BENCHMARK_CAPTURE(RoundTrip, name, ext)                                                          \
      ->Arg(1000)                                                                                  \
      ->Arg(1000000)                                                                               \
      ->Iterations(1)                                                                              \
      ->Repetitions(1)                                                                             \
      ->Unit(benchmark::kSecond)                                                                   \
      ->UseRealTime()
KESTRO_ROUND_TRIP(Text, ".rvp5");
KESTRO_ROUND_TRIP(XML, ".rvx5");
KESTRO_ROUND_TRIP(Zipped, ".rvz5");

#define KESTRO_LINEAR(f) {#f "/100000/iterations:1/repeats:3/real_time", #f "/10000/real_time", 12}
KESTRO_BENCH_RATIOS_MAIN({"BM_LoadXML/10000/real_time", "BM_Baseline_LibXml2Parse/10000/real_time", 3},
                         {"BM_LoadText/10000/real_time", "BM_LoadXML/10000/real_time", 1},
                         {"BM_LoadZipped/10000/real_time", "BM_LoadText/10000/real_time", 1.5},
                         KESTRO_LINEAR(BM_LoadText), KESTRO_LINEAR(BM_LoadXML), KESTRO_LINEAR(BM_LoadZipped),
                         KESTRO_LINEAR(BM_SaveText), KESTRO_LINEAR(BM_SaveXML), KESTRO_LINEAR(BM_SaveZipped))
