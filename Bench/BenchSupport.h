// Support for the benchmark programs: a main for those that compare our code with a baseline
// measured in the same run: every benchmark is repeated (five times unless
// --benchmark_repetitions says otherwise) with the repetitions of all of
// them interleaved in random order, so that a change in the machine's load
// falls on both sides alike. After the usual table, one line per pair gives
// the median over the repetitions of our wall time per iteration divided by
// the baseline's, with the goal beside it.
//   KESTRO_BENCH_RATIOS_MAIN({"BM_Ours", "BM_Baseline", 1.5}, ...)
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace KestroBench {

struct TRatio {
  const char* Ours;      // benchmark name (with its arguments, as the table shows it)
  const char* Baseline;  // the same for the baseline
  double Goal;           // the ratio to stay within (0: none, the figure is only reported)
};

// Passes the runs on to the console and keeps the wall time per iteration
// of every repetition.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
        FTimes[run.run_name.str()].push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
  }

  // The median of the repetitions; 0 when the benchmark did not run.
  double Median(const std::string& name) const {
    auto it = FTimes.find(name);
    if (it == FTimes.end()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }

 private:
  std::map<std::string, std::vector<double>> FTimes;
};

inline int RunWithRatios(int argc, char** argv, const std::vector<TRatio>& ratios) {
  std::vector<char*> args(argv, argv + argc);
  bool repetitionsGiven = false;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) repetitionsGiven = true;
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  if (!repetitionsGiven) args.push_back(repetitions);
  args.push_back(interleave);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nratios (median over the repetitions of wall time per iteration, ours / baseline):\n");
  for (const TRatio& r : ratios) {
    double ours = reporter.Median(r.Ours);
    double base = reporter.Median(r.Baseline);
    if (ours <= 0 || base <= 0) continue;  // filtered out
    std::printf("  %-44s / %-36s %7.2fx", r.Ours, r.Baseline, ours / base);
    if (r.Goal > 0) std::printf("   goal %.2fx: %s", r.Goal, ours / base <= r.Goal ? "met" : "NOT met");
    std::printf("\n");
  }
  return 0;
}

// A folder of this run for the files a benchmark writes, removed with
// everything in it when the program ends (the files of large generated
// projects take tens of MB each). One per program.
inline std::string TempFolder(const std::string& prefix) {
  struct TFolder {
    std::filesystem::path Path;
    explicit TFolder(const std::string& p)
        : Path(std::filesystem::temp_directory_path() / (p + std::to_string(std::random_device{}()))) {
      std::filesystem::create_directories(Path);
    }
    ~TFolder() {
      std::error_code ec;
      std::filesystem::remove_all(Path, ec);
    }
  };
  static TFolder folder(prefix);
  return folder.Path.string();
}

// The bytes of a file.
inline std::string FileBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace KestroBench

#define KESTRO_BENCH_RATIOS_MAIN(...)                                     \
  int main(int argc, char** argv) {                                       \
    return KestroBench::RunWithRatios(argc, argv, {__VA_ARGS__});          \
  }
