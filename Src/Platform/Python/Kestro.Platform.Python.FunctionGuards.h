// The mechanism of the fence's guards on C functions (see
// Kestro.Platform.Python.Fence.h), shared by the units that hold the
// guards: a call as a guard sees it, and the table entry that names the
// guarded function and its handle (Kestro.Platform.Python.FunctionGuards.cpp
// holds the table and puts the guards in place). The handles are each in
// the unit of what they guard.
#pragma once

#include "Platform/Python/Kestro.Platform.Python.Fence.h"

#include <sys/uio.h>

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kestro::Platform::PythonHost {

inline constexpr int cCallingConventions =
    METH_VARARGS | METH_KEYWORDS | METH_NOARGS | METH_O | METH_FASTCALL | METH_METHOD;

struct TGuardSpec;

// One call of a guarded function, as its calling convention passed it.
// Its flags come last: with the pointers first, the block of zeros a guard
// makes it from is stored in pieces that the handler's reads of single
// fields (KwNames, Dict) find whole, without a stall at each.
struct TCall {
  const TGuardSpec* Spec;
  PyCFunction Original;
  PyObject* Self;
  PyObject* Tuple = nullptr;  // METH_VARARGS
  PyObject* Dict = nullptr;   // METH_VARARGS | METH_KEYWORDS
  PyObject* const* Vector = nullptr;
  Py_ssize_t Count = 0;
  PyObject* KwNames = nullptr;  // METH_FASTCALL | METH_KEYWORDS
  PyTypeObject* DefiningClass = nullptr;  // METH_METHOD
  int Flags;

  // The argument at `index`, or given by `keyword`; null when not given.
  PyObject* Arg(Py_ssize_t index, const char* keyword = nullptr) const {
    if (index >= 0 && index < Count) return Vector[index];
    if (!keyword) return nullptr;
    if (KwNames) {
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(KwNames); ++i)
        if (PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(KwNames, i), keyword) == 0) return Vector[Count + i];
      return nullptr;
    }
    return Dict ? PyDict_GetItemString(Dict, keyword) : nullptr;
  }

  PyObject* CallOriginal() const {
    switch (Flags & cCallingConventions) {
      case METH_VARARGS:
        return Original(Self, Tuple);
      case METH_VARARGS | METH_KEYWORDS:
        return reinterpret_cast<PyCFunctionWithKeywords>(reinterpret_cast<void (*)()>(Original))(Self, Tuple, Dict);
      case METH_FASTCALL:
        return reinterpret_cast<_PyCFunctionFast>(reinterpret_cast<void (*)()>(Original))(Self, Vector, Count);
      case METH_FASTCALL | METH_KEYWORDS:
        return reinterpret_cast<_PyCFunctionFastWithKeywords>(reinterpret_cast<void (*)()>(Original))(
            Self, Vector, Count, KwNames);
      case METH_METHOD | METH_FASTCALL | METH_KEYWORDS:
        return reinterpret_cast<PyCMethod>(reinterpret_cast<void (*)()>(Original))(
            Self, DefiningClass, Vector, static_cast<size_t>(Count), KwNames);
      case METH_O:
        return Original(Self, Vector[0]);
      default:
        return Original(Self, nullptr);
    }
  }

  // Calls the original with other arguments (a tuple and a dict or null),
  // in its own calling convention.
  PyObject* CallOriginalWith(PyObject* tuple, PyObject* dict) const {
    const int convention = Flags & cCallingConventions;
    if (convention & METH_VARARGS) {
      TCall other = *this;
      other.Tuple = tuple;
      other.Dict = dict;
      return other.CallOriginal();
    }
    // Fast calls: the positional values, then the keywords' values (on the
    // stack for the few that most calls pass).
    const Py_ssize_t count = PyTuple_GET_SIZE(tuple);
    const Py_ssize_t keywords = dict ? PyDict_GET_SIZE(dict) : 0;
    PyObject* few[8];
    std::vector<PyObject*> many;
    PyObject** vector = few;
    if (count + keywords > static_cast<Py_ssize_t>(std::size(few))) {
      many.resize(static_cast<size_t>(count + keywords));
      vector = many.data();
    }
    for (Py_ssize_t i = 0; i < count; ++i) vector[i] = PyTuple_GET_ITEM(tuple, i);
    TPyRef names(keywords ? PyTuple_New(keywords) : nullptr);
    if (keywords && !names) return nullptr;
    PyObject *key, *value;
    Py_ssize_t pos = 0, i = 0;
    while (dict && PyDict_Next(dict, &pos, &key, &value)) {
      vector[count + i] = value;
      PyTuple_SET_ITEM(names.Get(), i++, Py_NewRef(key));
    }
    TCall other = *this;
    other.Vector = vector;
    other.Count = count;
    other.KwNames = names.Get();
    return other.CallOriginal();
  }

  // The arguments as a new tuple and a new dict (always made).
  bool ToTupleAndDict(TPyRef& tuple, TPyRef& dict) const {
    tuple.Reset(PyTuple_New(Count));
    dict.Reset(Dict ? PyDict_Copy(Dict) : PyDict_New());
    if (!tuple || !dict) return false;
    for (Py_ssize_t i = 0; i < Count; ++i) PyTuple_SET_ITEM(tuple.Get(), i, Py_NewRef(Vector[i]));
    if (KwNames)
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(KwNames); ++i)
        if (PyDict_SetItem(dict.Get(), PyTuple_GET_ITEM(KwNames, i), Vector[Count + i]) < 0) return false;
    return true;
  }
};

// A guard: its handle refuses the call (with `Why`) or calls the original
// (changed where the guard changes it).
using THandle = PyObject* (*)(const TCall& call);

struct TGuardSpec {
  const char* Module;   // imported to reach the function
  const char* Shown;    // the name a script knows it by
  const char* Name;     // "function" or "Type.method"
  const char* Why;
  THandle Handle;
};

// The name a script knows the guarded function by ("os.close").
std::string ShownName(const TCall& call);
// Refuses the call with its entry's reason.
PyObject* RefuseCall(const TCall& call);
// The original of the guarded posix function `name`, called with the
// positional arguments `tuple`, on the module of `call`.
PyObject* CallPosixOriginal(const TCall& call, std::string_view name, PyObject* tuple);

// --- the host's descriptors (Kestro.Platform.Python.DescriptorGuards.cpp) ---

PyObject* HandleFirstArgDescriptor(const TCall& call);
PyObject* HandleClosesDescriptor(const TCall& call);
PyObject* HandleWriteOrSeek(const TCall& call);
PyObject* HandleWrite(const TCall& call);
PyObject* HandleCopyBetween(const TCall& call);
PyObject* HandleDup2(const TCall& call);
PyObject* HandleCloseRange(const TCall& call);
PyObject* HandleHeldFile(const TCall& call);
PyObject* HandleOpensDescriptor(const TCall& call);
PyObject* HandleDup(const TCall& call);
PyObject* HandleOpen(const TCall& call);
PyObject* HandleSendmsg(const TCall& call);
// True, with a Python error set, when `fd` is one of the host's own
// descriptors beyond its standard streams, of which no copy is made; the
// same for the argument at `index` (or given by `keyword`).
bool RefusedHeldCopy(long fd);
bool RefusedHeldArg(const TCall& call, Py_ssize_t index, const char* keyword);

// --- signals, the process group, threads and the state a script changes for
// a while (Kestro.Platform.Python.SignalAndThreadGuards.cpp) ---

PyObject* HandleSetpgid(const TCall& call);
PyObject* HandlePidfdOpen(const TCall& call);
PyObject* HandlePidfdSendSignal(const TCall& call);
PyObject* HandleThreadExcepthook(const TCall& call);
PyObject* HandleSetRecursionLimit(const TCall& call);
PyObject* HandleSetSwitchInterval(const TCall& call);
PyObject* HandleStackSize(const TCall& call);
PyObject* HandleTouches(const TCall& call);
// resource.setrlimit and resource.prlimit (Kestro.Platform.Python.AuditHook.cpp).
PyObject* HandleLimits(const TCall& call);
PyObject* HandleFolderOrUmask(const TCall& call);
PyObject* HandleStartNewThread(const TCall& call);
PyObject* HandleInterruptMain(const TCall& call);
PyObject* HandleGetSignal(const TCall& call);
PyObject* HandleSigpending(const TCall& call);
PyObject* RefuseSignalHandler(const TCall& call);
PyObject* HandleDumpLater(const TCall& call);
PyObject* HandlePthreadSigmask(const TCall& call);

// --- the programs a script starts and its waits
// (Kestro.Platform.Python.ProgramGuards.cpp) ---

PyObject* HandleSleep(const TCall& call);
PyObject* HandleSystem(const TCall& call);
PyObject* HandleWait(const TCall& call);
PyObject* HandleWaitPid(const TCall& call);
PyObject* HandleWait3(const TCall& call);
PyObject* HandleWaitid(const TCall& call);
PyObject* HandleForkExec(const TCall& call);
PyObject* HandlePosixSpawn(const TCall& call);

// --- the waits a stop ends (Kestro.Platform.Python.WaitGuards.*.cpp) ---

PyObject* HandleLockAcquire(const TCall& call);
PyObject* HandleRLockAcquire(const TCall& call);
PyObject* HandleSemLockAcquire(const TCall& call);
PyObject* HandleSelect(const TCall& call);
PyObject* HandlePollPoll(const TCall& call);
PyObject* HandleEpollPoll(const TCall& call);
PyObject* HandleRead(const TCall& call);
PyObject* HandleVectorTransfer(const TCall& call);
PyObject* HandleWriteWait(const TCall& call);
PyObject* HandleFileRead(const TCall& call);
PyObject* HandleFileTransfer(const TCall& call);
PyObject* HandleSocketRecv(const TCall& call);
PyObject* HandleSocketRecvInto(const TCall& call);
PyObject* HandleSocketRecvFrom(const TCall& call);
PyObject* HandleSocketRecvFromInto(const TCall& call);
PyObject* HandleSocketRecvMsg(const TCall& call);
PyObject* HandleSocketRecvMsgInto(const TCall& call);
PyObject* HandleSocketSend(const TCall& call);
PyObject* HandleSocketSendTo(const TCall& call);
PyObject* HandleSocketSendMsg(const TCall& call);
PyObject* HandleSocketSendAll(const TCall& call);
PyObject* HandleSocketAccept(const TCall& call);
PyObject* HandleSocketConnect(const TCall& call);
PyObject* HandleSimpleQueueGet(const TCall& call);
// Notes which of the interpreter's objects (locks, sockets, files, polls)
// have the layout those guards assume (the others are left to their
// originals).
void CheckWaitLayouts();

// The interpreter's socket object, as it lays it out up to its time-out.
struct TSocketObject {
  PyObject_HEAD
  int Fd;  // -1 once closed
  int Family;
  int Type;
  int Proto;
  PyObject* (*ErrorHandler)();
  int64_t Timeout;  // nanoseconds: negative for a blocking socket, 0 for a non-blocking one
};
// The interpreter's FileIO object: its descriptor, then its mode's bits.
struct TFileIOObject {
  PyObject_HEAD
  int Fd;  // -1 once closed
  unsigned int Created : 1;
  unsigned int Readable : 1;
  unsigned int Writable : 1;
};
// _socket.socket and _io.FileIO, where CheckWaitLayouts found their objects
// laid out as above; null where not (their guards then leave every call to
// the original).
PyTypeObject* KnownSocketType();
PyTypeObject* KnownFileIOType();

// --- the waits deep inside one call of C code
// (Kestro.Platform.Python.LongWaitGuards.cpp) ---

PyObject* HandleFileReadAll(const TCall& call);
PyObject* HandleFileReadSize(const TCall& call);
PyObject* HandleFlock(const TCall& call);
PyObject* HandleLockf(const TCall& call);
PyObject* HandleFcntlLock(const TCall& call);
PyObject* HandleOsLockf(const TCall& call);
PyObject* HandleTlsCall(const TCall& call);

// What those guards are made of, for any guard of a call that may wait
// (with the interpreter's lock held, on a thread StoppableThread() names):
// Waits until `fd` is ready for `events` (POLLIN, POLLOUT) or `timeoutUs`
// has passed (negative: no end), with the interpreter's lock released, in
// a call the stop ends: 1 ready, 0 at the time-out, -1 with the stop (or
// the error, or what a signal's handler raised) raised.
int WaitUntilReady(int fd, short events, int64_t timeoutUs);
// A system call that may wait, made with the interpreter's lock released
// and, with `open`, the stop's signal open (see TStoppableWait): its
// result, with its errno in `error`; -1 with `error` 0 and the stop (or what
// a pending call raised) raised when it was interrupted by the stop.
template <class F>
long StoppableCall(bool open, int& error, F&& call) {
  for (;;) {
    long result = 0;
    {
      std::optional<TStoppableWait> wait;
      if (open) wait.emplace();
      Py_BEGIN_ALLOW_THREADS
      result = call();
      error = errno;
      Py_END_ALLOW_THREADS
    }
    if (result >= 0 || error != EINTR) return result;
    if (RaisedStop() || PyErr_CheckSignals() < 0) {
      error = 0;
      return -1;
    }
  }
}
// What a read or write through TransferStoppably came to.
enum class TTransfer {
  Done,        // `done` bytes moved
  Original,    // nothing moved: the original is to make the call (a file
               // whose data is not at hand, or that takes no call without
               // waiting)
  WouldBlock,  // nothing moved: the descriptor is non-blocking and would wait
  Failed,      // nothing moved: the call failed with `error`
  Raised,      // the stop (or a handler's error) is raised
};
// One read (or write) of `fd` through `iov` as a blocking call makes it,
// ended by the stop: "try without waiting, then wait stoppably, then try
// again". The call is made without waiting (RWF_NOWAIT), so that the
// stop's signal need not be open for it; only where it would wait and the
// descriptor blocks, the wait for readiness is stoppable, and the call is
// made again. A write that moved a part goes on
// until all is written, as a blocking one does; the stop ends it Raised. A
// call that does not wait makes no other system call (a read that comes
// short asks whether the descriptor is a file, whose plain read would
// not). `iov` is changed.
TTransfer TransferStoppably(int fd, struct iovec* iov, int count, bool write, Py_ssize_t& done, int& error);

// --- guarded constructors (Kestro.Platform.Python.ConstructorGuards.cpp) ---

// Guards the init slots of _io.FileIO and _socket.socket; false with a
// Python error set.
bool GuardConstructors();

}  // namespace Kestro::Platform::PythonHost
