// The host engine object (see Kestro.Core.Scripting.PythonHost.h in the
// scripting layer): a run of a script, from its values in to its values
// out, with the constants of the last run kept as Python values; and the
// module's entry point that makes one.
#include "Platform/Python/Kestro.Platform.Python.Internal.h"
#include "Platform/Python/Kestro.Platform.Python.ProcessState.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Platform/ScriptHost/Kestro.Platform.ScriptHost.PythonModule.h"
#include "RTL/Kestro.RTL.Sync.h"

namespace Kestro::Platform {

using namespace Kestro::Core;

namespace PythonHost {

namespace {

// Puts a name and value into the globals; false with an error set.
bool SetGlobal(PyObject* globals, const std::string& name, const Variant& value) {
  TPyRef key(StrFromUtf8(name));
  TPyRef v(key ? ToPython(value) : nullptr);
  return v && PyDict_SetItem(globals, key.Get(), v.Get()) == 0;
}

using TEntries = std::vector<std::pair<std::string, Variant>>;

bool SameValue(const Variant& a, const Variant& b) {
  if (a.VarType() != b.VarType()) return false;
  if (a.IsInterface()) return a.ToInterface().Get() == b.ToInterface().Get();
  return a.RawInt() == b.RawInt() && a.RawString() == b.RawString() &&
         (a.RawFloat() == b.RawFloat() || (a.RawFloat() != a.RawFloat() && b.RawFloat() != b.RawFloat()));
}

bool SameEntries(const TEntries& a, const TEntries& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].first != b[i].first || !SameValue(a[i].second, b[i].second)) return false;
  return true;
}

// The constants of the last run as Python values. Engines made one after
// another get the same constants, so a run whose list is the last one's
// takes them from here instead of converting each again. Used with the
// interpreter's lock held (which guards it); never freed, as the
// interpreter is not.
struct TConstantsCache {
  TEntries Entries;
  TPyRef Dict;
};
TConstantsCache* gConstants = nullptr;

// The constants as a dict (borrowed); null with an error set.
PyObject* ConstantsDict(const TEntries& entries) {
  if (!gConstants) gConstants = new TConstantsCache();
  if (gConstants->Dict && SameEntries(gConstants->Entries, entries)) return gConstants->Dict.Get();
  gConstants->Dict.Reset();
  TPyRef dict(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [name, value] : entries)
    if (!SetGlobal(dict.Get(), name, value)) return nullptr;
  gConstants->Entries = entries;
  gConstants->Dict = std::move(dict);
  return gConstants->Dict.Get();
}

// --- the host engine ------------------------------------------------------------

class TPythonConstantList : public TInterfacedObject, public virtual IKSScriptConstantList {
 public:
  int32_t GetCount() override { return static_cast<int32_t>(FItems.size()); }
  void Add(const std::string& name, const Variant& value) override { FItems.emplace_back(name, value); }
  const TEntries& Items() const noexcept { return FItems; }

 private:
  TEntries FItems;
};

class TPythonHostEngine : public TInterfacedObject,
                          public virtual IKSScriptEngine,
                          public virtual IKSScriptCleanUpEnd {
 public:
  TPythonHostEngine() : FConstants(MakeObject<TPythonConstantList>()) {}

  TRef<IKSScriptConstantList> GetConstantList() override { return TRef<IKSScriptConstantList>(FConstants.Get()); }
  void SetLibraryPath(const std::string& folder) override { FLibraryPath = folder; }
  void SetCleanUpEndEvent(TEvent* event) override { FCleanUpEnd = event; }

  bool Execute(const std::string& scriptText, const TRef<IKSScriptParamCollection>& params,
               const TRef<IKSScriptCallback>& callback, TEvent& terminateEvent) override {
    if (!callback) throw EArgumentException("A Python script needs a callback for its output");
    EnsureInterpreter();
    TEntries entries;
    const int32_t count = params ? params->GetCount() : 0;
    for (int32_t i = 0; i < count; ++i) {
      TRef<IKSScriptParam> item = params->GetItem(i);
      entries.emplace_back(item->GetName(), item->GetValue());
    }
    TEntries results;
    bool success;
    {
      TGilState gil;
      TRunContext run;
      run.Callback = callback.Get();
      run.TerminateEvent = &terminateEvent;
      run.CleanUpEndEvent = FCleanUpEnd;
      TRunScope scope(run);
      // Every line of the run reaches the callback before Execute returns.
      TRunOutputScope output(run);
      // What the script waits for in calls of the engine ends at its stop.
      TScriptStopScope stop(&terminateEvent);
      success = Run(scriptText, entries, results, run);
    }
    FCleanUpEnd = nullptr;  // the next run is handed its own
    for (const auto& [name, value] : results) params->SetValue(name, value);
    return success;
  }

 private:
  // With the lock held. The final values of the entries go to `results`
  // when the script ran to its end.
  bool Run(const std::string& text, const TEntries& entries, TEntries& results, TRunContext& run) {
    TakeMemoryRefused();  // refusals of an earlier run on this thread are not this run's
    FitRecursionLimit();
    TScriptProcessCheck processCheck(run);
    // Its own folder and umask, from here to its end.
    TScriptFolderScope folder(run);
    TPyRef globals(PyDict_New());
    bool ok = globals && AddLibraryPath() && SetGlobal(globals.Get(), "__name__", Variant("__main__")) &&
              PyDict_SetItemString(globals.Get(), "__builtins__", PyEval_GetBuiltins()) == 0;
    if (ok && !FConstants->Items().empty()) {
      PyObject* constants = ConstantsDict(FConstants->Items());
      ok = constants && PyDict_Update(globals.Get(), constants) == 0;
    }
    for (const auto& [name, value] : entries)
      if (ok) ok = SetGlobal(globals.Get(), name, value);
    TRunError error;
    bool stopFollows = false;
    if (!ok) {
      error = TakeRunError();
    } else {
      TPyRef code(Py_CompileString(text.c_str(), cScriptFileName, Py_file_input));
      // A text with a NUL byte would be cut short by the call above.
      if (code && text.find('\0') != std::string::npos) {
        code.Reset();
        PyErr_SetString(PyExc_SyntaxError, "source code cannot contain null bytes");
      }
      if (!code) {
        error = TakeRunError();
      } else {
        const uint64_t watchId = WatchRun(run);
        SetScriptText(run, &text);
        TPyRef value(PyEval_EvalCode(code.Get(), globals.Get(), globals.Get()));
        if (!value && PyErr_ExceptionMatches(PyExc_MemoryError)) {
          // What took a script to the memory limit is mostly held by its
          // globals: they go first, so that the error line can be made.
          PyObject *type, *exception, *traceback;
          PyErr_Fetch(&type, &exception, &traceback);
          PyDict_Clear(globals.Get());
          PyErr_Restore(type, exception, traceback);
        }
        if (!value) error = TakeRunError();
        // A script that caught its stop and ended, with success, an exit
        // that says so or an error of its own (a pool whose workers the
        // stop ended), was still stopped: the stop's line follows its own.
        if (UnwatchRun(watchId) && !error.Stopped) {
          stopFollows = !error.Line.empty();
          if (!stopFollows) error.Line = cInterruptedText;
          error.Stopped = true;
        }
        // The trace of a stop (or a trace or profile function the script
        // set) must not reach the next Python code this thread runs.
        processCheck.RestoreThread();
        EndRunFinalizers(run);
        EndWaitedPrograms(run);
      }
    }
    // The run's own output comes before its error line.
    FlushRun(run);
    bool success = error.Line.empty() && !error.Stopped;
    if (!error.Line.empty() && !EmitLine(run, TLineKind::Error, error.Line, error.TextLine)) PyErr_Clear();
    if (stopFollows && !EmitLine(run, TLineKind::Error, cInterruptedText)) PyErr_Clear();
    if (success) {
      for (const auto& [name, value] : entries) {
        PyObject* final = PyDict_GetItemString(globals.Get(), name.c_str());  // borrowed
        if (final) results.emplace_back(name, FromPython(final));
      }
    }
    // Functions the script defined refer to its globals: emptying them
    // breaks that cycle at once, unless a thread the script started still
    // runs those functions.
    const bool threadsRun = KeepGlobalsForThreads(run, globals.Get());
    if (!threadsRun && globals) PyDict_Clear(globals.Get());
    // The engine's folder and umask back on this thread.
    folder.End(threadsRun);
    PyErr_Clear();
    // Descriptors the script opened by number and left open are closed, as
    // a process's are when it exits (left to a thread that still runs): the
    // host's own programs and files need the room.
    if (!threadsRun) CloseRawDescriptors(run);
    // Modules and tables are shared by the scripts that run at the same time
    // and the threads they started: put back once none of them is left.
    if (processCheck.IsLast() && ScriptThreadsAlive() == 0) RestoreSharedState();
    // What the script changed in the process, once what it held is gone
    // (a file object over a standard stream closes it as it goes).
    const std::vector<std::string> unrestored = processCheck.Finish();
    for (const std::string& line : unrestored)
      if (!EmitLine(run, TLineKind::Error, line)) PyErr_Clear();
    if (!unrestored.empty()) {
      success = false;
      results.clear();
    }
    return success;
  }

  // Puts the library folder at the end of sys.path once; false with an
  // error set.
  bool AddLibraryPath() {
    if (FLibraryPath.empty()) return true;
    PyObject* path = PySys_GetObject("path");  // borrowed
    if (!path || !PyList_Check(path)) return true;
    TPyRef folder(StrFromUtf8(FLibraryPath));
    if (!folder) return false;
    const int found = PySequence_Contains(path, folder.Get());
    if (found < 0) return false;
    return found == 1 || PyList_Append(path, folder.Get()) == 0;
  }

  TRef<TPythonConstantList> FConstants;
  std::string FLibraryPath;
  TEvent* FCleanUpEnd = nullptr;
};

}  // namespace

}  // namespace PythonHost

}  // namespace Kestro::Platform

using namespace Kestro::Core;
namespace PythonModule = Kestro::Platform::PythonHost;

// A new host engine object in `engine`; false with the error's text in
// `error` (nothing may be thrown across the module's edge).
extern "C" bool KestroPythonHostCreate(TRef<IKSScriptEngine>& engine, std::string& error) noexcept {
  try {
    engine = MakeObject<PythonModule::TPythonHostEngine>();
    return true;
  } catch (const std::exception& e) {
    error = ExceptionMessage(e);
    return false;
  }
}
