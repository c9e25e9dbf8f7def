// Reading 10,000 keys of a settings file: through TIniFile (one profile
// call per key), through TMemIniFile (loaded once), and, as the baseline, a
// plain line parser into hash maps over the same file in the same run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>

#include "Core/Utils/Kestro.Core.Utils.IniFiles.h"
#include "RTL/Kestro.RTL.Unicode.h"

using namespace Kestro::Core;

namespace {

constexpr int kSections = 100;
constexpr int kKeysPerSection = 100;

std::string Key(int k) { return "Key" + std::to_string(k); }
std::string Section(int s) { return "Section" + std::to_string(s); }

// The file, written once; its time is set a minute back, as a settings file
// that is read is normally older than the reads.
const std::string& SettingsFile() {
  static const std::string path = [] {
    std::string p = "/tmp/kestro-bench-ini-" + std::to_string(::getpid()) + ".ini";
    std::ofstream out(p, std::ios::binary);
    for (int s = 0; s < kSections; ++s) {
      out << "[" << Section(s) << "]\r\n";
      for (int k = 0; k < kKeysPerSection; ++k) out << Key(k) << "=value " << s << "." << k << "\r\n";
      out << "\r\n";
    }
    out.close();
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 60;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    std::atexit([] { std::remove(SettingsFile().c_str()); });
    return p;
  }();
  return path;
}

template <class Read>
void ReadAllKeys(benchmark::State& state, Read read) {
  size_t total = 0;
  for (auto _ : state)
    for (int s = 0; s < kSections; ++s)
      for (int k = 0; k < kKeysPerSection; ++k) total += read(Section(s), Key(k)).size();
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(state.iterations() * kSections * kKeysPerSection);
}

void BM_IniFile(benchmark::State& state) {
  TIniFile ini(SettingsFile());
  ReadAllKeys(state, [&](const std::string& s, const std::string& k) { return ini.ReadString(s, k, ""); });
}
BENCHMARK(BM_IniFile)->Unit(benchmark::kMillisecond);

void BM_MemIniFile(benchmark::State& state) {
  for (auto _ : state) {
    TMemIniFile ini(SettingsFile());
    size_t total = 0;
    for (int s = 0; s < kSections; ++s)
      for (int k = 0; k < kKeysPerSection; ++k) total += ini.ReadString(Section(s), Key(k), "").size();
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kSections * kKeysPerSection);
}
BENCHMARK(BM_MemIniFile)->Unit(benchmark::kMillisecond);

// Baseline: the file read whole, split into lines, "[name]" and "key=value"
// into hash maps keyed by the upper-cased names, then the same look-ups.
void BM_LineParser(benchmark::State& state) {
  for (auto _ : state) {
    std::ifstream in(SettingsFile(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> sections;
    std::unordered_map<std::string, std::string>* current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        current = &sections[UpperCaseAZ(line.substr(1, line.size() - 2))];
      } else if (current) {
        size_t eq = line.find('=');
        if (eq != std::string_view::npos)
          current->emplace(UpperCaseAZ(line.substr(0, eq)), std::string(line.substr(eq + 1)));
      }
      pos = end + 1;
    }
    size_t total = 0;
    for (int s = 0; s < kSections; ++s) {
      auto& keys = sections[UpperCaseAZ(Section(s))];
      for (int k = 0; k < kKeysPerSection; ++k) total += keys[UpperCaseAZ(Key(k))].size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kSections * kKeysPerSection);
}
BENCHMARK(BM_LineParser)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
