// The Python code that the interpreter runs once, as it starts, before any
// script (see StartInterpreter in Kestro.Platform.Python.Interpreter.cpp):
// Kestro.Platform.Python.StartUp.py. It wires the script's streams and
// warnings to the running script. A function put in place of one of the
// library's shows itself under that one's names (_stands_for), so that
// pickle finds it by them and code that looks at them sees what it would
// see in python3; the interpreter's own C functions that behave otherwise
// in scripts (time.sleep, os.write, os.system ...) stay themselves, guarded
// below every Python name (see Kestro.Platform.Python.Fence.h).
//
// The build puts the code into the module as its text and, where it finds
// the runtime's own python3, compiled and marshalled too
// (embed-start-up.cmake): compiling the text costs each run that starts
// the interpreter tens of millions of instructions, loading the compiled
// code a small part of that.
#include "Platform/Python/Kestro.Platform.Python.Internal.h"

#include <marshal.h>

namespace Kestro::Platform::PythonHost {

namespace {

// The code, compiled: the marshalled form when it was made for this
// runtime (the same magic number: the same form of compiled code), else
// the text compiled under the host's own file name (its frames are the
// host's, where a stop is never raised: see Kestro.Platform.Python.Stop.cpp).
PyObject* StartUpCodeObject() {
  if (cStartUpCodeSize > 0 && PyImport_GetMagicNumber() == cStartUpMagic) {
    PyObject* code = PyMarshal_ReadObjectFromString(reinterpret_cast<const char*>(cStartUpCode),
                                                    static_cast<Py_ssize_t>(cStartUpCodeSize));
    if (code && PyCode_Check(code)) return code;
    Py_XDECREF(code);
    PyErr_Clear();
  }
  return Py_CompileString(cStartUpText, cHostCodeFileName, Py_file_input);
}

}  // namespace

PyObject* RunStartUpCode(PyObject* globals) {
  TPyRef code(StartUpCodeObject());
  return code ? PyEval_EvalCode(code.Get(), globals, globals) : nullptr;
}

}  // namespace Kestro::Platform::PythonHost
