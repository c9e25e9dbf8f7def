// The fence's guarded constructors (see Kestro.Platform.Python.Fence.h):
// _io.FileIO and _socket.socket, checked by a guard put in place of their
// type's init slot, so that no file object or socket is made over a
// descriptor or file the host holds.
#include "Platform/Python/Kestro.Platform.Python.FunctionGuards.h"

#include <fcntl.h>

#include <algorithm>
#include <string>

namespace Kestro::Platform::PythonHost {

namespace {

// A type whose init slot is guarded: the slot and the "__init__" wrapper in
// its dict (which a subclass's __init__ calls) both lead to the guard.
struct TInitGuard {
  initproc Original = nullptr;
};
TInitGuard gFileIOInit;
TInitGuard gSocketInit;

bool GuardInit(const char* moduleName, const char* typeName, TInitGuard& guard, initproc replacement) {
  TPyRef module(PyImport_ImportModule(moduleName));
  TPyRef typeObject(module ? PyObject_GetAttrString(module.Get(), typeName) : nullptr);
  if (!typeObject || !PyType_Check(typeObject.Get())) {
    if (!PyErr_Occurred()) PyErr_Format(PyExc_SystemError, "%s.%s cannot be guarded", moduleName, typeName);
    return false;
  }
  auto* type = reinterpret_cast<PyTypeObject*>(typeObject.Get());
  // A module may leave its static type to be made ready on first use.
  if (PyType_Ready(type) < 0) return false;
  if (type->tp_init == replacement) return true;
  PyObject* init = PyDict_GetItemString(type->tp_dict, "__init__");
  // A type called through a vector call would not pass through its init
  // slot.
  if (type->tp_vectorcall || !init || !Py_IS_TYPE(init, &PyWrapperDescr_Type) ||
      reinterpret_cast<PyWrapperDescrObject*>(init)->d_wrapped != reinterpret_cast<void*>(type->tp_init)) {
    PyErr_Format(PyExc_SystemError, "%s.%s cannot be guarded", moduleName, typeName);
    return false;
  }
  guard.Original = type->tp_init;
  type->tp_init = replacement;
  reinterpret_cast<PyWrapperDescrObject*>(init)->d_wrapped = reinterpret_cast<void*>(replacement);
  PyType_Modified(type);
  return true;
}

// An argument of an init call, by position or keyword (borrowed, or null).
PyObject* InitArg(PyObject* args, PyObject* kwargs, Py_ssize_t index, const char* keyword) {
  if (PyTuple_GET_SIZE(args) > index) return PyTuple_GET_ITEM(args, index);
  return kwargs ? PyDict_GetItemString(kwargs, keyword) : nullptr;
}

// The opener a script gave FileIO, wrapped so that a descriptor of the
// host it returns is refused (FileIO would close it).
PyObject* CheckedOpener(PyObject* opener, PyObject* args) {
  TPyRef fd(PyObject_Call(opener, args, nullptr));
  long value = -1;
  if (fd && LongOf(fd.Get(), value) && IsHostDescriptor(value)) return RefuseDescriptor(value);
  return fd.Release();
}

PyMethodDef gCheckedOpenerDef = {"opener", reinterpret_cast<PyCFunction>(&CheckedOpener), METH_VARARGS, nullptr};

// _io.FileIO(file, mode, closefd, opener): over a standard stream it never
// closes it (a file object over a standard stream leaves the stream open);
// over another descriptor of the host, or one from an opener, it is
// refused.
int FileIOInitOverDescriptor(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* file = InitArg(args, kwargs, 0, "file");
  PyObject* closefd = InitArg(args, kwargs, 2, "closefd");
  PyObject* opener = InitArg(args, kwargs, 3, "opener");
  long fd = -1;
  const int closes = closefd ? PyObject_IsTrue(closefd) : 1;
  if (closes < 0) return -1;
  const bool overDescriptor = file && !PyFloat_Check(file) && LongOf(file, fd);
  // A file object reads, writes, seeks and truncates through its
  // descriptor: over one the host holds beyond its standard streams it
  // would reach the host's transcript or run history.
  if (overDescriptor && IsOwnHostDescriptor(fd)) {
    RefuseDescriptor(fd);
    return -1;
  }
  const bool keep = closes && overDescriptor && IsHostDescriptor(fd);
  // The file object closes it from now on.
  if (closes && overDescriptor && !keep) ForgetRawDescriptor(fd);
  const bool wrapOpener = opener && opener != Py_None;
  if (!keep && !wrapOpener) return gFileIOInit.Original(self, args, kwargs);
  TPyRef tuple(PyTuple_GetSlice(args, 0, std::min<Py_ssize_t>(PyTuple_GET_SIZE(args), 2)));
  TPyRef dict(kwargs ? PyDict_Copy(kwargs) : PyDict_New());
  if (!tuple || !dict) return -1;
  // Everything past the mode goes by keyword.
  static const char* const cNames[] = {"file", "mode", "closefd", "opener"};
  for (Py_ssize_t i = 2; i < PyTuple_GET_SIZE(args) && i < 4; ++i)
    if (PyDict_SetItemString(dict.Get(), cNames[i], PyTuple_GET_ITEM(args, i)) < 0) return -1;
  if (PyTuple_GET_SIZE(args) > 4) return gFileIOInit.Original(self, args, kwargs);  // let it say what is wrong
  if (keep && PyDict_SetItemString(dict.Get(), "closefd", Py_False) < 0) return -1;
  if (wrapOpener) {
    TPyRef checked(PyCFunction_New(&gCheckedOpenerDef, opener));
    if (!checked || PyDict_SetItemString(dict.Get(), "opener", checked.Get()) < 0) return -1;
  }
  return gFileIOInit.Original(self, tuple.Get(), dict.Get());
}

int FileIOInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  if (!InHost()) return gFileIOInit.Original(self, args, kwargs);
  // Opened by path, it may reach a file of the host through /proc/self/fd
  // (or a link to it), or its run history by name.
  PyObject* file = InitArg(args, kwargs, 0, "file");
  if (file && !PyLong_Check(file)) {
    PyObject* mode = InitArg(args, kwargs, 1, "mode");
    const std::string text = mode && PyUnicode_Check(mode) ? Utf8Of(mode) : "r";
    if (text.find_first_of("wax+") != std::string::npos && NamesOwnHostFile(file, AT_FDCWD)) {
      Refuse("open of " + Utf8Of(file), cHeldCopy);
      return -1;
    }
  }
  const int done = FileIOInitOverDescriptor(self, args, kwargs);
  if (done < 0 || !file || PyLong_Check(file)) return done;
  // What an open for reading reached is checked once it is open.
  const int fd = PyObject_AsFileDescriptor(self);
  if (fd < 0) {
    PyErr_Clear();
    return done;
  }
  if (!IsOwnHostPipe(fd)) return done;
  TPyRef closed(PyObject_CallMethod(self, "close", nullptr));
  PyErr_Clear();
  Refuse("open of " + Utf8Of(file), cHeldCopy);
  return -1;
}

// _socket.socket(family, type, proto, fileno): a socket object over a file
// the host holds (the watcher's socket, or a copy of it: socket.fromfd)
// would let a script shut it down.
int SocketInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  if (InHost()) {
    long fd = -1;
    if (LongOf(InitArg(args, kwargs, 3, "fileno"), fd) && NamesHostFile(fd)) {
      Refuse("socket.socket over descriptor " + std::to_string(fd), cHeldFile);
      return -1;
    }
    if (fd >= 0) ForgetRawDescriptor(fd);  // the socket closes it from now on
  }
  return gSocketInit.Original(self, args, kwargs);
}

}  // namespace

bool GuardConstructors() {
  return GuardInit("_io", "FileIO", gFileIOInit, &FileIOInit) &&
         GuardInit("_socket", "socket", gSocketInit, &SocketInit);
}

}  // namespace Kestro::Platform::PythonHost
