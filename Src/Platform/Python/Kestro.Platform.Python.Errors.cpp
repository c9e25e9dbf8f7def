// The error line of a run (what the pending Python error means for it)
// and the syntax check, with the module's entry point for the latter.
#include "Platform/Python/Kestro.Platform.Python.Internal.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "Platform/ScriptHost/Kestro.Platform.ScriptHost.PythonModule.h"

namespace Kestro::Platform {

using namespace Kestro::Core;

namespace PythonHost {

namespace {

// The last line of the script's own code in a traceback; 0 when none.
long ScriptLineOf(PyObject* traceback) {
  long line = 0;
  for (TPyRef tb(Py_XNewRef(traceback)); tb && tb.Get() != Py_None;) {
    TPyRef frame(PyObject_GetAttrString(tb.Get(), "tb_frame"));
    if (frame && PyFrame_Check(frame.Get())) {
      TPyRef code(reinterpret_cast<PyObject*>(PyFrame_GetCode(reinterpret_cast<PyFrameObject*>(frame.Get()))));
      TPyRef fileName(code ? PyObject_GetAttrString(code.Get(), "co_filename") : nullptr);
      if (fileName && Utf8Of(fileName.Get()) == cScriptFileName) {
        TPyRef number(PyObject_GetAttrString(tb.Get(), "tb_lineno"));
        if (number) line = PyLong_AsLong(number.Get());
      }
    }
    PyErr_Clear();
    tb.Reset(PyObject_GetAttrString(tb.Get(), "tb_next"));
  }
  PyErr_Clear();
  return line;
}

// What a MemoryError of the script's memory limit says: CPython's has no
// message of its own.
std::string MemoryLimitMet() {
  return "out of memory: Python scripts may hold at most " + std::to_string(InstalledMemoryLimitMB()) + " MB";
}

// A type's name without its module.
std::string ShortName(const PyTypeObject* type) {
  std::string name = type->tp_name;
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

std::string ShortTypeName(PyObject* value) { return ShortName(Py_TYPE(value)); }

}  // namespace

TRunError TakeRunError() {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  TPyRef t(type), v(value), tb(traceback);
  TRunError result;
  if (!v) {
    // No error to read: a call that met the memory limit may fail without
    // setting one (the compiler does, at times), or set it by its type
    // alone. Such a failure is the limit's, and says so.
    const bool memory = TakeMemoryRefused();
    if ((!t && memory) || (t && PyErr_GivenExceptionMatches(t.Get(), PyExc_MemoryError))) {
      result.Line = "MemoryError";
      if (memory) result.Line += ": " + MemoryLimitMet();
    } else if (t && PyType_Check(t.Get())) {
      result.Line = ShortName(reinterpret_cast<PyTypeObject*>(t.Get()));
    } else {
      result.Line = "Unknown error";
    }
    PyErr_Clear();
    return result;
  }
  if (PyErr_GivenExceptionMatches(v.Get(), StopExceptionType())) {
    result.Stopped = true;
    result.Line = cInterruptedText;
    return result;
  }
  if (PyErr_GivenExceptionMatches(v.Get(), PyExc_SystemExit)) {
    TPyRef code(PyObject_GetAttrString(v.Get(), "code"));
    PyErr_Clear();
    if (!code || code.Get() == Py_None) return result;
    if (PyLong_Check(code.Get()) && PyLong_AsLong(code.Get()) == 0 && !PyErr_Occurred()) return result;
    PyErr_Clear();
    result.Line = "SystemExit: " + Utf8Of(code.Get());
    return result;
  }
  long line = 0;
  std::string message;
  if (PyErr_GivenExceptionMatches(v.Get(), PyExc_SyntaxError)) {
    TPyRef msg(PyObject_GetAttrString(v.Get(), "msg"));
    TPyRef number(PyObject_GetAttrString(v.Get(), "lineno"));
    PyErr_Clear();
    message = msg ? Utf8Of(msg.Get()) : Utf8Of(v.Get());
    if (number && PyLong_Check(number.Get())) line = PyLong_AsLong(number.Get());
  } else {
    message = Utf8Of(v.Get());
    line = ScriptLineOf(tb.Get());
  }
  PyErr_Clear();
  // CPython's MemoryError has no message: say which limit was met.
  if (TakeMemoryRefused() && message.empty() && PyErr_GivenExceptionMatches(v.Get(), PyExc_MemoryError))
    message = MemoryLimitMet();
  result.Line = ShortTypeName(v.Get());
  if (!message.empty()) result.Line += ": " + message;
  if (line > 0) {
    result.Line += " (line " + std::to_string(line) + ")";
    result.TextLine = static_cast<int32_t>(line);
  }
  return result;
}

namespace {

// Compiles `text` as a run compiles it and runs none of it (see
// KestroPythonHostCheckSyntax).
bool CheckSyntax(const std::string& text, int32_t& line, int32_t& column, std::string& message) {
  EnsureInterpreter();
  line = 0;
  column = 0;
  message.clear();
  if (const size_t nul = text.find('\0'); nul != std::string::npos) {
    line = 1 + static_cast<int32_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n'));
    message = "source code cannot contain null bytes";
    return false;
  }
  TRef<TDiscardingScriptCallback> sink = MakeObject<TDiscardingScriptCallback>();
  TGilState gil;
  TRunContext run;
  run.Callback = sink.Get();
  TRunScope scope(run);
  TPyRef code(Py_CompileString(text.c_str(), cScriptFileName, Py_file_input));
  if (code) return true;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  TPyRef t(type), v(value), tb(traceback);
  if (v && PyErr_GivenExceptionMatches(v.Get(), PyExc_SyntaxError)) {
    TPyRef msg(PyObject_GetAttrString(v.Get(), "msg"));
    TPyRef number(PyObject_GetAttrString(v.Get(), "lineno"));
    TPyRef offset(PyObject_GetAttrString(v.Get(), "offset"));
    PyErr_Clear();
    message = msg && msg.Get() != Py_None ? Utf8Of(msg.Get()) : Utf8Of(v.Get());
    if (number && PyLong_Check(number.Get())) line = static_cast<int32_t>(PyLong_AsLong(number.Get()));
    if (offset && PyLong_Check(offset.Get())) column = static_cast<int32_t>(PyLong_AsLong(offset.Get()));
  } else {
    // Another failure of the compiler (a text nested too deeply for it):
    // the text cannot run either.
    message = v ? ShortTypeName(v.Get()) + (Utf8Of(v.Get()).empty() ? "" : ": " + Utf8Of(v.Get()))
                : std::string("the text cannot be compiled");
  }
  PyErr_Clear();
  if (line < 0) line = 0;
  return false;
}

}  // namespace

}  // namespace PythonHost

}  // namespace Kestro::Platform

using namespace Kestro::Core;
namespace PythonModule = Kestro::Platform::PythonHost;

// See Kestro.Platform.ScriptHost.PythonModule.h.
extern "C" int KestroPythonHostCheckSyntax(const std::string& text, int32_t& line, int32_t& column,
                                           std::string& message) noexcept {
  try {
    return PythonModule::CheckSyntax(text, line, column, message) ? 1 : 0;
  } catch (const std::exception& e) {
    message = ExceptionMessage(e);
    return -1;
  }
}
