// The process runner beside bare system calls doing the same work:
//  - start, capture and wait for /bin/true, beside posix_spawn + waitpid;
//  - a program writing 100 MB to standard output, delivered as lines to a
//    callback, beside cat writing the same bytes to /dev/null, and beside
//    the same bytes only read from a pipe (what any capture costs);
//  - terminate of a running program tree (a shell with two children): the
//    time until no process of its group is left.
// The ratios of the first two to their baselines are printed at the end.
#include "BenchSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

#include "Core/Process/Kestro.Core.Process.Impl.h"
#include "Platform/Process/Kestro.Platform.Process.h"

extern char** environ;

using namespace Kestro::Core;

namespace {

// 100 MB of lines of 100 bytes, written once.
std::string DataFile() {
  static const std::string path = [] {
    std::string p = "/tmp/kestro-bench-process.txt";
    std::ofstream out(p, std::ios::binary);
    std::string line(99, 'x');
    line += '\n';
    for (int i = 0; i < 1024 * 1024; ++i) out << line;
    return p;
  }();
  return path;
}

class TCounter : public TInterfacedObject, public IStdIOCallback {
 public:
  bool RequiresSync() override { return false; }
  void OnStdOutData(const TRef<IProcess>&, const std::string& data) override { Bytes += data.size(); }
  void OnStdErrData(const TRef<IProcess>&, const std::string& data) override { Bytes += data.size(); }
  std::atomic<size_t> Bytes{0};
};

void BM_True_PosixSpawn(benchmark::State& state) {
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  for (auto _ : state) {
    pid_t pid;
    posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ);
    int status;
    waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_True_PosixSpawn)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_True_Runner(benchmark::State& state) {
  TRef<TCounter> counter = MakeObject<TCounter>();
  for (auto _ : state) {
    TRef<IProcess> p = MakeInterface<IProcess, TQXProcess>();
    p->SetExecutable("/bin/true");
    p->SetCallBack(TRef<IStdIOCallback>(counter.Get()));
    benchmark::DoNotOptimize(p->Execute());
  }
}
BENCHMARK(BM_True_Runner)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_100MB_CatToDevNull(benchmark::State& state) {
  std::string file = DataFile();
  char* argv[] = {const_cast<char*>("cat"), file.data(), nullptr};
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status;
    waitpid(pid, &status, 0);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 100 * 1024 * 1024);
}
BENCHMARK(BM_100MB_CatToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of any capture: cat writing the bytes into a pipe that this
// process reads and drops.
void BM_100MB_CatThroughPipe(benchmark::State& state) {
  std::string file = DataFile();
  char* argv[] = {const_cast<char*>("cat"), file.data(), nullptr};
  std::string buffer(64 * 1024, '\0');
  for (auto _ : state) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) state.SkipWithError("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid;
    posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    size_t total = 0;
    for (ssize_t n; (n = ::read(fds[0], buffer.data(), buffer.size())) > 0;) total += static_cast<size_t>(n);
    benchmark::DoNotOptimize(total);
    ::close(fds[0]);
    int status;
    waitpid(pid, &status, 0);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 100 * 1024 * 1024);
}
BENCHMARK(BM_100MB_CatThroughPipe)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_100MB_RunnerLines(benchmark::State& state) {
  std::string file = DataFile();
  TRef<TCounter> counter = MakeObject<TCounter>();
  for (auto _ : state) {
    TRef<IProcess> p = MakeInterface<IProcess, TQXProcess>();
    p->SetExecutable("cat");
    p->SetArguments({file});
    p->SetCallBack(TRef<IStdIOCallback>(counter.Get()));
    benchmark::DoNotOptimize(p->Execute());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 100 * 1024 * 1024);
}
BENCHMARK(BM_100MB_RunnerLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// True while a process of `group` still runs (a killed process that only
// waits to be reaped by the system's first process does not count).
bool GroupRuns(pid_t group) {
  for (const Kestro::Platform::TProcessEntry& process : Kestro::Platform::FindProcessTree(group, group)) {
    std::ifstream stat("/proc/" + std::to_string(process.Pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    size_t close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z') return true;
  }
  return false;
}

// From the terminate event until no process of the group runs any more (the
// start is not measured).
void BM_TerminateTree(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto event = std::make_shared<TEvent>(false);
    TRef<IProcess> p = MakeInterface<IProcess, TQXProcess>();
    p->SetExecutable("/bin/sh");
    p->SetArguments({"-c", "sleep 60 & sleep 60 & echo up; wait"});
    p->SetTerminateEvent(event);
    TRef<TCounter> counter = MakeObject<TCounter>();
    p->SetCallBack(TRef<IStdIOCallback>(counter.Get()));
    std::thread run([&] { p->Execute(); });
    while (counter->Bytes == 0) std::this_thread::yield();
    pid_t group = p->GetProcessID();
    state.ResumeTiming();
    event->SetEvent();
    run.join();
    while (GroupRuns(group)) std::this_thread::yield();
  }
}
BENCHMARK(BM_TerminateTree)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

KESTRO_BENCH_RATIOS_MAIN({"BM_True_Runner/real_time", "BM_True_PosixSpawn/real_time", 1.2},
                         {"BM_100MB_RunnerLines/real_time", "BM_100MB_CatToDevNull/real_time", 1.5},
                         {"BM_100MB_CatThroughPipe/real_time", "BM_100MB_CatToDevNull/real_time", 0},
                         {"BM_100MB_RunnerLines/real_time", "BM_100MB_CatThroughPipe/real_time", 0})
