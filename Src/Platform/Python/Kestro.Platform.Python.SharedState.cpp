// What every script shares in the one interpreter, kept as it was when the
// interpreter started and put back once no script runs.
#include "Platform/Python/Kestro.Platform.Python.Internal.h"
#include "Platform/Python/Kestro.Platform.Python.ProcessState.h"

#include <cstdint>
#include <vector>

namespace Kestro::Platform::PythonHost {

namespace {

// What every script shares in the one interpreter, kept as the interpreter
// had it when it started, so that each script starts from it: the built-ins
// (`builtins.X = 42`), the name tables of the modules loaded then
// (`math.pi = 3` once math is loaded, `sys.stdout = ...`) and sys.path. A
// module that a script imported is dropped after the script, so the next
// script that imports it gets it new. Scripts that run at the same time, and
// the threads they started, share all of it: it is put back once the last
// of them has ended, never under one that still runs (a module dropped
// while another script imports it breaks that import). A table is restored only when it
// changed (CPython counts the changes of each dict), which keeps the check
// of a run that changed nothing cheap. With the interpreter's lock held.
//
// What stays shared is what CPython keeps outside those tables: objects the
// tables hold and a script changes in place (os.environ, the warnings
// filters, a module's own lists and caches), threads a
// script started, and the state of C extension modules.
class TSharedState {
 public:
  // False with a Python error set.
  bool Take() {
    FModuleNames.Reset(PySet_New(nullptr));
    if (!FModuleNames) return false;
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(modules, &pos, &key, &value)) {
      PyObject* dict = PyModule_Check(value) ? PyModule_GetDict(value) : nullptr;  // borrowed
      if (!dict || !Keep(dict)) {
        if (PyErr_Occurred()) return false;
      }
      if (PySet_Add(FModuleNames.Get(), key) < 0) return false;
    }
    if (!Keep(PyEval_GetBuiltins())) return false;
    PyObject* path = PySys_GetObject("path");  // borrowed
    if (path && PyList_Check(path)) {
      FPath.Reset(PyList_GetSlice(path, 0, PyList_GET_SIZE(path)));
      if (!FPath) return false;
    }
    return true;
  }

  void Restore() {
    for (TTable& table : FTables) {
      if (Version(table.Dict) == table.Version) continue;
      PyDict_Clear(table.Dict);
      if (PyDict_Update(table.Dict, table.Copy.Get()) < 0) PyErr_Clear();
      table.Version = Version(table.Dict);
    }
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    if (PyDict_GET_SIZE(modules) != PySet_GET_SIZE(FModuleNames.Get())) DropNewModules(modules);
    PyObject* path = PySys_GetObject("path");  // borrowed
    if (FPath && path && PyList_Check(path) && !SameList(path, FPath.Get()))
      if (PyList_SetSlice(path, 0, PyList_GET_SIZE(path), FPath.Get()) < 0) PyErr_Clear();
  }

 private:
  struct TTable {
    PyObject* Dict;  // borrowed: the module (or the built-ins) lives as long as the interpreter
    TPyRef Copy;
    uint64_t Version;
  };

  static uint64_t Version(PyObject* dict) {
#if PY_VERSION_HEX < 0x030C0000
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#else
    (void)dict;
    return 0;  // no change count: every table is restored after each run
#endif
  }

  bool Keep(PyObject* dict) {
    TPyRef copy(PyDict_Copy(dict));
    if (!copy) return false;
    // The modules loaded then stay loaded: their objects are kept alive.
    Py_INCREF(dict);
    FTables.push_back({dict, std::move(copy), Version(dict)});
    return true;
  }

  static bool SameList(PyObject* a, PyObject* b) {
    if (PyList_GET_SIZE(a) != PyList_GET_SIZE(b)) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(a); ++i)
      if (PyList_GET_ITEM(a, i) != PyList_GET_ITEM(b, i)) return false;
    return true;
  }

  void DropNewModules(PyObject* modules) {
    std::vector<TPyRef> added;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(modules, &pos, &key, &value))
      if (PySet_Contains(FModuleNames.Get(), key) == 0) added.emplace_back(Py_NewRef(key));
    for (const TPyRef& name : added)
      if (PyDict_DelItem(modules, name.Get()) < 0) PyErr_Clear();
    PyErr_Clear();
  }

  std::vector<TTable> FTables;
  TPyRef FModuleNames;  // a set
  TPyRef FPath;
};

TSharedState* gSharedState = nullptr;

}  // namespace

bool KeepSharedState() {
  gSharedState = new TSharedState();
  return gSharedState->Take();
}

void RestoreSharedState() {
  if (gSharedState) gSharedState->Restore();
}

}  // namespace Kestro::Platform::PythonHost
