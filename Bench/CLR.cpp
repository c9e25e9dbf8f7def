// Managed code: what the first managed call costs (loading and starting the
// runtime, making a domain, loading an assembly, one call) and what a warm
// call costs.
//
// The first call can happen once per process, so it is measured as a whole
// process: this program run with --first-call against the same program run
// with --no-call (a process that only starts and ends). A warm call of a
// managed method by name is measured against a late-bound call of an engine
// object doing the same work.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "BenchSupport.h"
#include "Platform/Automation/Kestro.Platform.Automation.Members.h"
#include "Platform/CLR/Kestro.Platform.CLR.h"

extern char** environ;

using namespace Kestro::Core;

namespace {

const std::string cSample = std::string(KESTRO_MANAGED_TEST_DIR) + "/Kestro.Tests.Managed.Sample.dll";

TRef<TManagedObject> NewGreeter() {
  TManagedRuntime& runtime = TManagedRuntime::Instance();
  if (!runtime.IsStarted() && !runtime.Start("v4.0.30319")) throw Exception(runtime.LoadError());
  static TRef<TManagedDomain> domain = runtime.CreateDomain("Runvale5", KESTRO_MANAGED_TEST_DIR);
  return ManagedObjectOf(domain->Load(cSample)->CreateInstance("Kestro.Tests.Sample.Greeter"));
}

std::string gSelf;

void RunSelf(benchmark::State& state, const char* mode) {
  for (auto _ : state) {
    char* argv[] = {gSelf.data(), const_cast<char*>(mode), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, gSelf.c_str(), nullptr, nullptr, argv, environ) != 0) state.SkipWithError("spawn failed");
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the child failed");
  }
}

void BM_FirstManagedCall(benchmark::State& state) { RunSelf(state, "--first-call"); }
void BM_ProcessOnly(benchmark::State& state) { RunSelf(state, "--no-call"); }

void BM_WarmManagedCall(benchmark::State& state) {
  TRef<TManagedObject> greeter = NewGreeter();
  for (auto _ : state) benchmark::DoNotOptimize(greeter->Call("Add", {Variant(2), Variant(3)}));
}

class TAdder : public TInterfacedObject, public TDispatchMembersImpl {
 public:
  int32_t GetIDOfName(const std::string& name) override { return name == "Add" ? 1 : -1; }
  bool InvokeMethodOrGet(int32_t, Variant& result, const std::vector<Variant>& args) override {
    result = Variant(args[0].ToInteger() + args[1].ToInteger());
    return true;
  }
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }
};

void BM_EngineLateBoundCall(benchmark::State& state) {
  TRef<IDispatch> adder(MakeObject<TAdder>().Get());
  for (auto _ : state) benchmark::DoNotOptimize(Automation::Call(adder, "Add", {Variant(2), Variant(3)}));
}

BENCHMARK(BM_FirstManagedCall)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProcessOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WarmManagedCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineLateBoundCall)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  gSelf = argv[0];
  if (argc > 1 && std::strcmp(argv[1], "--no-call") == 0) return 0;
  if (argc > 1 && std::strcmp(argv[1], "--first-call") == 0)
    return NewGreeter()->Call("Add", {Variant(2), Variant(3)}).ToInteger() == 5 ? 0 : 1;
  return KestroBench::RunWithRatios(argc, argv,
                                    {{"BM_FirstManagedCall/iterations:3", "BM_ProcessOnly/iterations:3", 0},
                                     {"BM_WarmManagedCall", "BM_EngineLateBoundCall", 0}});
}
