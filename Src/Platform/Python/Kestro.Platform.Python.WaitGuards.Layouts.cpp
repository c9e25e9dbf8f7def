// The checks of the layouts of the interpreter's objects that the guards of
// the waits read or set (see Kestro.Platform.Python.WaitGuards.cpp), and
// what they found.
#include "Platform/Python/Kestro.Platform.Python.WaitGuards.h"

#include <structmember.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <string_view>

namespace Kestro::Platform::PythonHost {

bool gLockLayout = false;
bool gRLockLayout = false;
bool gSemLockLayout = false;
bool gPollLayout = false;
PyTypeObject* gSocketType = nullptr;  // (see KnownSocketType)
PyTypeObject* gFileIOType = nullptr;  // (see KnownFileIOType)
bool gEpollLayout = false;
// _queue.Empty, once the layout of a SimpleQueue is known.
PyObject* gQueueEmpty = nullptr;
// FileIO's own readable(), writable() and seekable(), which answer from
// the object (seekable() asks the system once): those of a subclass are
// never called.
PyCFunction gFileIOReadable = nullptr;
PyCFunction gFileIOWritable = nullptr;
PyCFunction gFileIOSeekable = nullptr;

namespace {

void CheckLockLayouts() {
  TPyRef thread(PyImport_ImportModule("_thread"));
  if (!thread) {
    PyErr_Clear();
    return;
  }
  TPyRef lock(PyObject_CallMethod(thread.Get(), "allocate_lock", nullptr));
  TPyRef held(lock ? PyObject_CallMethod(lock.Get(), "acquire", nullptr) : nullptr);
  if (held && Py_TYPE(lock.Get())->tp_basicsize == sizeof(TLockObject)) {
    auto* object = reinterpret_cast<TLockObject*>(lock.Get());
    gLockLayout = object->Locked == 1 && PyThread_acquire_lock(object->Lock, 0) == 0;
  }
  TPyRef released(held ? PyObject_CallMethod(lock.Get(), "release", nullptr) : nullptr);
  TPyRef rlock(PyObject_CallMethod(thread.Get(), "RLock", nullptr));
  TPyRef rheld(rlock ? PyObject_CallMethod(rlock.Get(), "acquire", nullptr) : nullptr);
  if (rheld && Py_TYPE(rlock.Get())->tp_basicsize == sizeof(TRLockObject)) {
    auto* object = reinterpret_cast<TRLockObject*>(rlock.Get());
    gRLockLayout = object->Count == 1 && object->Owner == PyThread_get_thread_ident() &&
                   PyThread_acquire_lock(object->Lock, 0) == 0;
  }
  TPyRef rreleased(rheld ? PyObject_CallMethod(rlock.Get(), "release", nullptr) : nullptr);
  PyErr_Clear();
  // An empty SimpleQueue holds its lock once a get found it empty.
  TPyRef queueModule(PyImport_ImportModule("_queue"));
  TPyRef queue(queueModule ? PyObject_CallMethod(queueModule.Get(), "SimpleQueue", nullptr) : nullptr);
  TPyRef empty(queueModule ? PyObject_GetAttrString(queueModule.Get(), "Empty") : nullptr);
  TPyRef got(queue ? PyObject_CallMethod(queue.Get(), "get", "O", Py_False) : nullptr);
  if (queue && empty && !got && PyErr_ExceptionMatches(empty.Get()) &&
      Py_TYPE(queue.Get())->tp_basicsize == sizeof(TSimpleQueueObject)) {
    auto* object = reinterpret_cast<TSimpleQueueObject*>(queue.Get());
    if (object->Locked == 1 && PyList_Check(object->Items) && PyThread_acquire_lock(object->Lock, 0) == 0)
      gQueueEmpty = empty.Release();  // kept for the process's life
  }
  PyErr_Clear();
  // A SemLock's fields are named by its members: those at the offsets
  // assumed around the two the guard sets.
  TPyRef processing(PyImport_ImportModule("_multiprocessing"));
  TPyRef semLock(processing ? PyObject_GetAttrString(processing.Get(), "SemLock") : nullptr);
  PyErr_Clear();
  if (semLock && PyType_Check(semLock.Get())) {
    auto* type = reinterpret_cast<PyTypeObject*>(semLock.Get());
    int found = 0;
    for (PyMemberDef* member = type->tp_members; member && member->name; ++member) {
      const std::string_view name = member->name;
      if ((name == "handle" && member->offset == offsetof(TSemLockObject, Handle)) ||
          (name == "maxvalue" && member->offset == offsetof(TSemLockObject, MaxValue)) ||
          (name == "kind" && member->offset == offsetof(TSemLockObject, Kind)))
        ++found;
    }
    gSemLockLayout = found == 3 && type->tp_basicsize == sizeof(TSemLockObject);
  }
}

// Whether `object`'s method `name` answers the int `expected`.
bool Answers(PyObject* object, const char* name, long expected) {
  TPyRef answer(PyObject_CallMethod(object, name, nullptr));
  long value = 0;
  const bool same = answer && IntOf(answer.Get(), value) && value == expected;
  PyErr_Clear();
  return same;
}

void CheckPollLayouts() {
  // A poll object registers in its dict.
  TPyRef select(PyImport_ImportModule("select"));
  TPyRef poll(select ? PyObject_CallMethod(select.Get(), "poll", nullptr) : nullptr);
  TPyRef registered(poll ? PyObject_CallMethod(poll.Get(), "register", "ii", 0, POLLPRI) : nullptr);
  if (registered && Py_TYPE(poll.Get())->tp_basicsize == sizeof(TPollObject)) {
    PyObject* dict = reinterpret_cast<TPollObject*>(poll.Get())->Registered;
    TPyRef zero(PyLong_FromLong(0));
    PyObject* events = zero && dict && PyDict_Check(dict) && PyDict_GET_SIZE(dict) == 1
                           ? PyDict_GetItemWithError(dict, zero.Get())
                           : nullptr;
    gPollLayout = events && PyLong_Check(events) && PyLong_AsLong(events) == POLLPRI &&
                  reinterpret_cast<TPollObject*>(poll.Get())->Polling == 0;
  }
  PyErr_Clear();
  // An epoll object holds its descriptor first.
  TPyRef epoll(select ? PyObject_CallMethod(select.Get(), "epoll", nullptr) : nullptr);
  if (epoll && Py_TYPE(epoll.Get())->tp_basicsize >= static_cast<Py_ssize_t>(sizeof(TEpollObject))) {
    const int fd = reinterpret_cast<TEpollObject*>(epoll.Get())->Fd;
    gEpollLayout = Answers(epoll.Get(), "fileno", fd);
    TPyRef closed(PyObject_CallMethod(epoll.Get(), "close", nullptr));
    gEpollLayout = gEpollLayout && closed && reinterpret_cast<TEpollObject*>(epoll.Get())->Fd < 0;
  }
  PyErr_Clear();
}

void CheckSocketLayout() {
  TPyRef module(PyImport_ImportModule("_socket"));
  TPyRef socket(module ? PyObject_CallMethod(module.Get(), "socket", "ii", AF_INET, SOCK_STREAM) : nullptr);
  if (socket && Py_TYPE(socket.Get())->tp_basicsize == sizeof(TSocketObject)) {
    auto* object = reinterpret_cast<TSocketObject*>(socket.Get());
    bool same = Answers(socket.Get(), "fileno", object->Fd) && object->Family == AF_INET &&
                object->Type == SOCK_STREAM && object->Timeout < 0;
    TPyRef timed(PyObject_CallMethod(socket.Get(), "settimeout", "d", 1.5));
    same = same && timed && object->Timeout == 1500000000;
    TPyRef nonBlocking(PyObject_CallMethod(socket.Get(), "setblocking", "O", Py_False));
    same = same && nonBlocking && object->Timeout == 0;
    TPyRef blocking(PyObject_CallMethod(socket.Get(), "settimeout", "O", Py_None));
    if (same && blocking && object->Timeout < 0)
      gSocketType = reinterpret_cast<PyTypeObject*>(Py_NewRef(Py_TYPE(socket.Get())));  // kept for the process's life
  }
  TPyRef closed(socket ? PyObject_CallMethod(socket.Get(), "close", nullptr) : nullptr);
  PyErr_Clear();
}

PyCFunction NoArgsMethod(PyTypeObject* type, const char* name) {
  PyObject* method = PyDict_GetItemString(type->tp_dict, name);  // borrowed
  if (!method || !Py_IS_TYPE(method, &PyMethodDescr_Type)) return nullptr;
  PyMethodDef* def = reinterpret_cast<PyMethodDescrObject*>(method)->d_method;
  return (def->ml_flags & cCallingConventions) == METH_NOARGS ? def->ml_meth : nullptr;
}

// A FileIO object holds its descriptor first, then its mode's bits, as
// each end of a pipe shows them.
void CheckFileLayout() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  TPyRef module(PyImport_ImportModule("_io"));
  TPyRef type(module ? PyObject_GetAttrString(module.Get(), "FileIO") : nullptr);
  if (type && PyType_Check(type.Get()) &&
      reinterpret_cast<PyTypeObject*>(type.Get())->tp_basicsize >= static_cast<Py_ssize_t>(sizeof(TFileIOObject))) {
    auto* fileType = reinterpret_cast<PyTypeObject*>(type.Get());
    gFileIOReadable = NoArgsMethod(fileType, "readable");
    gFileIOWritable = NoArgsMethod(fileType, "writable");
    gFileIOSeekable = NoArgsMethod(fileType, "seekable");
    bool known = gFileIOReadable && gFileIOWritable && gFileIOSeekable;
    for (int end = 0; end < 2 && known; ++end) {
      const bool read = end == 0;
      TPyRef file(PyObject_CallFunction(type.Get(), "isO", ends[end], read ? "r" : "w", Py_False));
      const auto* object = reinterpret_cast<const TFileIOObject*>(file.Get());
      known = file && object->Fd == ends[end] && object->Readable == read && object->Writable == !read &&
              Answers(file.Get(), "fileno", ends[end]) && FileIOSays(gFileIOReadable, file.Get()) == read &&
              FileIOSays(gFileIOWritable, file.Get()) == !read && FileIOSays(gFileIOSeekable, file.Get()) == 0;
      TPyRef closed(file ? PyObject_CallMethod(file.Get(), "close", nullptr) : nullptr);
    }
    if (known) gFileIOType = reinterpret_cast<PyTypeObject*>(type.Release());  // kept for the process's life
  }
  PyErr_Clear();
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace

// Whether the layouts of the interpreter's objects are those the guards
// assume: each made and used through its own methods shows it in the
// fields the guards read or set.
void CheckWaitLayouts() {
  CheckLockLayouts();
  CheckPollLayouts();
  CheckSocketLayout();
  CheckFileLayout();
}

PyTypeObject* KnownSocketType() { return gSocketType; }
PyTypeObject* KnownFileIOType() { return gFileIOType; }
}  // namespace Kestro::Platform::PythonHost
