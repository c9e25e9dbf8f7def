// A file set with one include pattern (*.txt, recursive) and one folder
// exclude pattern (obj\) over a generated tree of 100,000 files, beside
// find(1) with the same patterns and a std::filesystem walk, in the same run.
//
// Tree: 100 folders d0..d99, each with 10 subfolders (s0..s8 and obj), each
// holding 100 files, half .txt and half .log: 100,000 files; 45,000 .txt
// files lie outside the obj folders and are listed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Core/FileSets/Kestro.Core.FileSets.Objects.h"

using namespace Kestro::Core;

namespace {

struct TTree {
  std::string Base;
  TTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestro-bench-fs-XXXXXX").string();
    Base = ::mkdtemp(pattern.data());
    for (int d = 0; d < 100; ++d)
      for (int s = 0; s < 10; ++s) {
        const std::string dir = Base + "/d" + std::to_string(d) + "/" + (s == 9 ? std::string("obj") : "s" + std::to_string(s));
        std::filesystem::create_directories(dir);
        for (int f = 0; f < 100; ++f) std::ofstream(dir + "/f" + std::to_string(f) + (f % 2 ? ".txt" : ".log")) << "x";
      }
  }
  ~TTree() {
    std::error_code ec;
    std::filesystem::remove_all(Base, ec);
  }
};

TTree& Tree() {
  static TTree tree;
  return tree;
}

void BM_FileSetWalk(benchmark::State& state) {
  auto set = MakeObject<TQXFileSetObject>();
  set->SetBaseDirectory(Tree().Base);
  auto p = set->GetPatternList()->AddFileSetPattern();
  p->SetItem("*.txt");
  p->SetRecurse(true);
  set->GetExcludePatternList()->AddFileSetPattern()->SetItem("obj\\");
  for (auto _ : state) {
    set->RefreshFileSet(nullptr);
    benchmark::DoNotOptimize(set->GetCount());
  }
  state.counters["files"] = set->GetCount();
}
BENCHMARK(BM_FileSetWalk)->Unit(benchmark::kMillisecond);

// Baseline: find with the same two patterns.
void BM_Find(benchmark::State& state) {
  const std::string command =
      "find '" + Tree().Base + "' -type d -iname obj -prune -o -iname '*.txt' -print > /dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond);

// Baseline: find that also reads each listed file's size and time, as the
// file set does.
void BM_FindWithStat(benchmark::State& state) {
  const std::string command = "find '" + Tree().Base +
                              "' -type d -iname obj -prune -o -iname '*.txt' -printf '%s %T@ %p\\n' > /dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(BM_FindWithStat)->Unit(benchmark::kMillisecond);

// Baseline: a std::filesystem walk with the same patterns.
void BM_StdFilesystemWalk(benchmark::State& state) {
  for (auto _ : state) {
    size_t count = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(Tree().Base);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      if (it->is_directory() && it->path().filename() == "obj") {
        it.disable_recursion_pending();
        continue;
      }
      if (it->path().extension() == ".txt") ++count;
    }
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_StdFilesystemWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
