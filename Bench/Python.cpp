// Python scripts. The first script of the process (the host module loaded
// and the interpreter started) is timed once, before the benchmarks. Then a
// warm one-line script through the host engine, and through the whole
// engine as a condition uses it (borrowed from the provider, with its
// constants, then given back), against the baseline in the same run: the
// same line run by the interpreter directly (its lock, fresh globals,
// compile and run).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "BenchSupport.h"

#include "Core/Init/Kestro.Core.Init.h"
#include "Core/Scripting/Kestro.Core.Scripting.ManagedEngine.h"
#include "Core/Scripting/Python/Kestro.Core.Scripting.PythonEngine.h"
#include "Core/Scripting/Python/Kestro.Core.Scripting.PythonHost.h"

using namespace Kestro::Core;

namespace {

void Start() {
  static bool started = [] {
    InitCore();
    PythonEngine::RegisterScriptEngine();
    return true;
  }();
  (void)started;
}

bool EvaluateOnce(const char* expression) {
  TRef<IQXActionScriptEngine> engine = TCoreScripting::Provider()->GetScriptEngine("Python", false);
  const bool value = engine->EvaluateScript("", expression, "Python");
  TCoreScripting::Provider()->ReleaseScriptEngine(engine, true);
  return value;
}

void Baseline_PyRunStringOneLine(benchmark::State& state) {
  for (auto _ : state) {
    PyGILState_STATE gil = PyGILState_Ensure();
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* result = PyRun_String("x = 1\n", Py_file_input, globals, globals);
    benchmark::DoNotOptimize(result);
    Py_XDECREF(result);
    PyDict_Clear(globals);
    Py_DECREF(globals);
    PyGILState_Release(gil);
  }
}
BENCHMARK(Baseline_PyRunStringOneLine)->Unit(benchmark::kMicrosecond);

void Python_HostOneLine(benchmark::State& state) {
  TRef<IKSScriptEngine> engine = CreatePythonHostEngine();
  TRef<IKSScriptCallback> callback = MakeInterface<IKSScriptCallback, TDiscardingScriptCallback>();
  TRef<IKSScriptParamCollection> params = MakeObject<TKSScriptParamCollection>();
  params->Add("Result", Variant(true));
  TEvent terminate(true, false);
  for (auto _ : state) benchmark::DoNotOptimize(engine->Execute("x = 1\n", params, callback, terminate));
}
BENCHMARK(Python_HostOneLine)->Unit(benchmark::kMicrosecond);

void Python_EngineOneLineCondition(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(EvaluateOnce("1 == 1"));
}
BENCHMARK(Python_EngineOneLineCondition)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  Start();
  const auto start = std::chrono::steady_clock::now();
  EvaluateOnce("True");
  const std::chrono::duration<double, std::milli> first = std::chrono::steady_clock::now() - start;
  std::printf("first Python script of the process (module loaded, interpreter started): %.1f ms\n\n", first.count());
  return KestroBench::RunWithRatios(argc, argv,
                                    {{"Python_HostOneLine", "Baseline_PyRunStringOneLine", 1.5},
                                     {"Python_EngineOneLineCondition", "Baseline_PyRunStringOneLine", 4.0}});
}
