// The fence's guards on C functions (see Kestro.Platform.Python.Fence.h):
// the interpreter's own functions that raise no audit event, and two
// constructors, checked by a guard put in place of the C function of their
// method table entry (or of their type's init slot).
#include "Platform/Python/Kestro.Platform.Python.Fence.h"
#include "Platform/Python/Kestro.Platform.Python.ProcessState.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Kestro::Platform::PythonHost {

namespace {

constexpr int cCallingConventions = METH_VARARGS | METH_KEYWORDS | METH_NOARGS | METH_O | METH_FASTCALL | METH_METHOD;

struct TGuardSpec;

// One call of a guarded function, as its calling convention passed it.
struct TCall {
  const TGuardSpec* Spec;
  int Flags;
  PyCFunction Original;
  PyObject* Self;
  PyObject* Tuple = nullptr;  // METH_VARARGS
  PyObject* Dict = nullptr;   // METH_VARARGS | METH_KEYWORDS
  PyObject* const* Vector = nullptr;
  Py_ssize_t Count = 0;
  PyObject* KwNames = nullptr;  // METH_FASTCALL | METH_KEYWORDS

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
    // Fast calls: the positional values, then the keywords' values.
    const Py_ssize_t count = PyTuple_GET_SIZE(tuple);
    const Py_ssize_t keywords = dict ? PyDict_GET_SIZE(dict) : 0;
    std::vector<PyObject*> vector(static_cast<size_t>(count + keywords));
    for (Py_ssize_t i = 0; i < count; ++i) vector[static_cast<size_t>(i)] = PyTuple_GET_ITEM(tuple, i);
    TPyRef names(keywords ? PyTuple_New(keywords) : nullptr);
    if (keywords && !names) return nullptr;
    PyObject *key, *value;
    Py_ssize_t pos = 0, i = 0;
    while (dict && PyDict_Next(dict, &pos, &key, &value)) {
      vector[static_cast<size_t>(count + i)] = value;
      PyTuple_SET_ITEM(names.Get(), i++, Py_NewRef(key));
    }
    TCall other = *this;
    other.Vector = vector.data();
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

std::string ShownName(const TCall& call) { return std::string(call.Spec->Shown) + "." + call.Spec->Name; }

PyObject* RefuseCall(const TCall& call) { return Refuse(ShownName(call), call.Spec->Why); }

// --- handles ---

// Calls on a descriptor the host holds by number (close, replace).
PyObject* OnHostDescriptorArg(const TCall& call, Py_ssize_t index, const char* keyword) {
  long fd = -1;
  if (LongOf(call.Arg(index, keyword), fd) && IsHostDescriptor(fd)) return RefuseDescriptor(fd);
  return call.CallOriginal();
}

PyObject* HandleFirstArgDescriptor(const TCall& call) { return OnHostDescriptorArg(call, 0, "fd"); }

// Closes a descriptor, or hands it to an object that closes it.
PyObject* HandleClosesDescriptor(const TCall& call) {
  PyObject* result = OnHostDescriptorArg(call, 0, "fd");
  long fd = -1;
  if (result && LongOf(call.Arg(0, "fd"), fd)) ForgetRawDescriptor(fd);
  return result;
}

// Whether `fd` is one of the host's own descriptors beyond its standard
// streams (the held copies of its output, its run history, its lock, the
// watcher's socket): what a script writes through it, or where it moves
// its offset, would forge or overwrite what the host writes there.
bool IsHeldBeyondStreams(PyObject* arg) {
  long fd = -1;
  return LongOf(arg, fd) && IsOwnHostDescriptor(fd);
}

// Writes and seeks through descriptors given as the arguments `first` and
// `second` (-1: none).
PyObject* OnHeldDescriptorArgs(const TCall& call, Py_ssize_t first, const char* firstKeyword, Py_ssize_t second,
                               const char* secondKeyword) {
  long fd = -1;
  for (auto [index, keyword] : {std::pair{first, firstKeyword}, std::pair{second, secondKeyword}}) {
    PyObject* arg = index >= 0 ? call.Arg(index, keyword) : nullptr;
    if (arg && IsHeldBeyondStreams(arg) && LongOf(arg, fd)) return RefuseDescriptor(fd);
  }
  return call.CallOriginal();
}

PyObject* HandleWriteOrSeek(const TCall& call) { return OnHeldDescriptorArgs(call, 0, "fd", -1, nullptr); }
// os.write(fd, data): what a script writes to descriptors 1 and 2 is its
// output and error, as what it writes to sys.stdout and sys.stderr is.
PyObject* HandleWrite(const TCall& call) {
  long fd = -1;
  if (call.Count == 2 && LongOf(call.Arg(0), fd)) {
    bool taken = false;
    PyObject* written = WriteOsStream(fd, call.Arg(1), taken);
    if (taken) return written;
  }
  return HandleWriteOrSeek(call);
}
// sendfile(out_fd, in_fd, ...), copy_file_range(src, dst, ...),
// splice(src, dst, ...): a write to one and a read that moves the offset
// of the other.
PyObject* HandleCopyBetween(const TCall& call) {
  const bool sendfile = std::strcmp(call.Spec->Name, "sendfile") == 0;
  return OnHeldDescriptorArgs(call, 0, sendfile ? "out_fd" : "src", 1, sendfile ? "in_fd" : "dst");
}

// A copy of one of the host's own descriptors beyond its standard streams
// would take every call the fence refuses on the original (a write, a
// seek, a truncate of a file object over it) past that refusal: copies
// of them are refused outright, whatever makes them (os.dup, os.dup2,
// fcntl's F_DUPFD, socket.dup and socket.fromfd, a program's standard
// streams or passed descriptors, a descriptor sent over a socket, an open
// of /proc/self/fd/N).
// True, with a Python error set, when `fd` is such a descriptor.
bool RefusedHeldCopy(long fd) {
  if (fd < 0 || !IsOwnHostDescriptor(fd)) return false;
  RefuseDescriptor(fd);
  return true;
}

bool RefusedHeldArg(const TCall& call, Py_ssize_t index, const char* keyword) {
  long fd = -1;
  return LongOf(call.Arg(index, keyword), fd) && RefusedHeldCopy(fd);
}

PyObject* HandleDup2(const TCall& call) {
  if (RefusedHeldArg(call, 0, "fd")) return nullptr;
  PyObject* result = OnHostDescriptorArg(call, 1, "fd2");
  NoteRawDescriptors(result);
  return result;
}

PyObject* HandleCloseRange(const TCall& call) {
  long low = 0, high = 0;
  if (LongOf(call.Arg(0), low) && LongOf(call.Arg(1), high)) {
    const long held = FirstHostDescriptorIn(low, high);
    if (held >= 0) return RefuseDescriptor(held);
  }
  PyObject* result = call.CallOriginal();
  if (result) ForgetRawDescriptors(low, high);
  return result;
}

// Calls that change the open file of a descriptor (its flags, its
// terminal): refused on a file the host holds.
PyObject* HandleHeldFile(const TCall& call) {
  PyObject* arg = call.Arg(0, "fd");
  if (!arg) return call.CallOriginal();
  const int fd = PyObject_AsFileDescriptor(arg);
  if (fd < 0) {
    PyErr_Clear();
    return call.CallOriginal();
  }
  if (NamesHostFile(fd)) return Refuse(ShownName(call) + " on descriptor " + std::to_string(fd), cHeldFile);
  return call.CallOriginal();
}

PyObject* HandleSetpgid(const TCall& call) {
  long pid = -1;
  if (LongOf(call.Arg(0), pid) && (pid == 0 || IsHostThread(pid))) return RefuseCall(call);
  return call.CallOriginal();
}

PyObject* HandlePidfdOpen(const TCall& call) {
  long pid = -1;
  if (LongOf(call.Arg(0, "pid"), pid) && (IsHostThread(pid) || IsWatcher(pid))) return RefuseCall(call);
  return call.CallOriginal();
}

constexpr unsigned cSignalProcessGroup = 1u << 2;

PyObject* HandlePidfdSendSignal(const TCall& call) {
  long fd = -1, sig = 0, flags = 0;
  if (LongOf(call.Arg(0), fd) && LongOf(call.Arg(1), sig) && sig != 0 && fd >= 0 && fd <= INT_MAX) {
    LongOf(call.Arg(3), flags);
    const long pid = PidOfProcessDescriptor(static_cast<int>(fd));
    if (pid > 0 && (IsHostThread(pid) || IsWatcher(pid))) return RefuseCall(call);
    if (pid > 0 && (static_cast<unsigned long>(flags) & cSignalProcessGroup) && IsHostGroup(::getpgid(static_cast<pid_t>(pid))))
      return RefuseCall(call);
  }
  return call.CallOriginal();
}

// time.sleep(seconds): a stop of the run the calling thread runs ends the
// wait. What the original refuses (a negative length, NaN, one beyond its
// range, no number) it is given to say so.
PyObject* HandleSleep(const TCall& call) {
  TRunContext* run = CurrentRun();
  PyObject* arg = call.Arg(0);
  if (!run || !run->TerminateEvent || call.Count != 1 || !arg) return call.CallOriginal();
  double seconds = 0;
  if (PyFloat_Check(arg)) {
    seconds = PyFloat_AS_DOUBLE(arg);
  } else {
    TPyRef index(PyNumber_Index(arg));
    seconds = index ? PyLong_AsDouble(index.Get()) : -1;
    PyErr_Clear();
  }
  // The original counts in nanoseconds, in 64 bits.
  constexpr double cLongest = 9223372036854775807.0 / 1e9;
  if (!(seconds >= 0 && seconds < cLongest)) return call.CallOriginal();
  return SleepInRun(*run, seconds);
}

// os.system(command): the shell runs through subprocess, as any program a
// script starts (a shell forked directly would be one the watcher does not
// know); the answer is the shell's wait status, as os.system's contract says.
PyObject* HandleSystem(const TCall& call) {
  TPyRef tuple, dict;
  if (!call.ToTupleAndDict(tuple, dict)) return nullptr;
  static const char* cKeywords[] = {"command", nullptr};
  PyObject* encoded = nullptr;
  if (!PyArg_ParseTupleAndKeywords(tuple.Get(), dict.Get(), "O&:system", const_cast<char**>(cKeywords),
                                   &PyUnicode_FSConverter, &encoded))
    return nullptr;
  TPyRef command(encoded);
  TPyRef subprocess(PyImport_ImportModule("subprocess"));
  TPyRef code(subprocess ? PyObject_CallMethod(subprocess.Get(), "call", "([ssO])", "/bin/sh", "-c", command.Get())
                         : nullptr);
  long value = 0;
  if (!code) return nullptr;
  if (!LongOf(code.Get(), value)) {
    PyErr_SetString(PyExc_TypeError, "subprocess.call did not answer an exit code");
    return nullptr;
  }
  return PyLong_FromLong(value < 0 ? -value : value << 8);
}

// _thread._excepthook (threading.excepthook): an exception that ends a
// thread is shown through the traceback module (and so linecache), with
// each line's text, by the start-up code's _kestro.show_thread_exception;
// the original reads the lines from the file a frame names, and a script
// has none.
PyObject* HandleThreadExcepthook(const TCall& call) {
  TPyRef module(PyImport_ImportModule("_kestro"));
  TPyRef show(module ? PyObject_GetAttrString(module.Get(), "show_thread_exception") : nullptr);
  if (!show || call.Count != 1) {
    PyErr_Clear();
    return call.CallOriginal();
  }
  return PyObject_CallOneArg(show.Get(), call.Arg(0));
}

// Calls the original of a one-argument function with `value` (null: the
// error of making it).
PyObject* CallWithOnly(const TCall& call, TPyRef value) {
  if (!value) return nullptr;
  TCall other = call;
  PyObject* argument = value.Get();
  other.Vector = &argument;
  other.Count = 1;
  return other.CallOriginal();
}

// sys.setrecursionlimit: at most what a thread's stack holds (a higher
// value sets that highest one).
PyObject* HandleSetRecursionLimit(const TCall& call) {
  long limit = 0;
  const int cap = RecursionCap();
  if (LongOf(call.Arg(0), limit) && limit > cap) return CallWithOnly(call, TPyRef(PyLong_FromLong(cap)));
  return call.CallOriginal();
}

// The longest switch interval a script may set: the stop of a script needs
// the interpreter's lock, which a thread keeps for up to that long.
constexpr double cLongestSwitchInterval = 0.05;

PyObject* HandleSetSwitchInterval(const TCall& call) {
  PyObject* arg = call.Arg(0);
  const double value = arg ? PyFloat_AsDouble(arg) : 0;
  if (value == -1 && PyErr_Occurred()) PyErr_Clear();
  if (value > cLongestSwitchInterval) return CallWithOnly(call, TPyRef(PyFloat_FromDouble(cLongestSwitchInterval)));
  return call.CallOriginal();
}

// _thread.stack_size(size): not below what the recursion cap needs.
PyObject* HandleStackSize(const TCall& call) {
  long size = 0;
  if (LongOf(call.Arg(0), size) && size > 0 && static_cast<size_t>(size) < StackForRecursionCap())
    return Refuse("_thread.stack_size below " + std::to_string(StackForRecursionCap()) + " bytes", cStack);
  return call.CallOriginal();
}

// Calls that open a descriptor: the running scripts' descriptors are
// listed before it exists (most raise no audit event), and one the script
// gets by number is its own to close, or it is closed as the script ends.
PyObject* HandleOpensDescriptor(const TCall& call) {
  DescriptorsMayOpen();
  PyObject* result = call.CallOriginal();
  NoteRawDescriptors(result);
  return result;
}

// os.dup(fd), socket.dup(fd): not of a descriptor the host holds beyond
// its standard streams.
PyObject* HandleDup(const TCall& call) {
  if (RefusedHeldArg(call, 0, "fd")) return nullptr;
  return HandleOpensDescriptor(call);
}

// os.open(path, flags, mode, *, dir_fd): a path may name a descriptor of
// the host (/proc/self/fd/N, or a link to it), or a file it writes.
PyObject* HandleOpen(const TCall& call) {
  long flags = 0, dirFd = AT_FDCWD;
  PyObject* path = call.Arg(0, "path");
  PyObject* dirArg = call.Arg(3, "dir_fd");
  if (dirArg && dirArg != Py_None && !LongOf(dirArg, dirFd)) return call.CallOriginal();
  const bool writes = LongOf(call.Arg(1, "flags"), flags) && (flags & (O_WRONLY | O_RDWR | O_TRUNC | O_APPEND));
  if (writes && dirFd >= INT_MIN && dirFd <= INT_MAX && NamesOwnHostFile(path, static_cast<int>(dirFd)))
    return Refuse("os.open of " + Utf8Of(path), cHeldCopy);
  TPyRef result(HandleOpensDescriptor(call));
  long fd = -1;
  if (result && LongOf(result.Get(), fd) && fd <= INT_MAX && IsOwnHostPipe(static_cast<int>(fd))) {
    ::close(static_cast<int>(fd));
    ForgetRawDescriptor(fd);
    return Refuse("os.open of " + Utf8Of(path), cHeldCopy);
  }
  return result.Release();
}

// socket.sendmsg(buffers, ancdata, ...): SCM_RIGHTS data gives the receiver
// copies of the descriptors it names. The ancillary data is read once, here
// (an iterator), and handed on as a list.
PyObject* HandleSendmsg(const TCall& call) {
  PyObject* ancillary = call.Arg(1);
  if (!ancillary || call.KwNames || call.Dict) return call.CallOriginal();
  TPyRef items(PySequence_List(ancillary));
  if (!items) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.Get()); ++i) {
    PyObject* item = PyList_GET_ITEM(items.Get(), i);
    long level = 0, type = 0;
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 3 || !LongOf(PyTuple_GET_ITEM(item, 0), level) ||
        !LongOf(PyTuple_GET_ITEM(item, 1), type) || level != SOL_SOCKET || type != SCM_RIGHTS)
      continue;
    Py_buffer view;
    if (PyObject_GetBuffer(PyTuple_GET_ITEM(item, 2), &view, PyBUF_SIMPLE) < 0) {
      PyErr_Clear();
      continue;
    }
    bool held = false;
    for (Py_ssize_t at = 0; !held && at + static_cast<Py_ssize_t>(sizeof(int)) <= view.len; at += sizeof(int)) {
      int fd = -1;
      std::memcpy(&fd, static_cast<const char*>(view.buf) + at, sizeof fd);
      held = RefusedHeldCopy(fd);
    }
    PyBuffer_Release(&view);
    if (held) return nullptr;
  }
  TPyRef tuple(PyTuple_New(call.Count));
  if (!tuple) return nullptr;
  for (Py_ssize_t i = 0; i < call.Count; ++i)
    PyTuple_SET_ITEM(tuple.Get(), i, Py_NewRef(i == 1 ? items.Get() : call.Vector[i]));
  return call.CallOriginalWith(tuple.Get(), nullptr);
}

// Calls that change what the last running script's end puts back.
PyObject* HandleTouches(const TCall& call) {
  const std::string_view name = call.Spec->Name;
  Touched(name == "sched_setaffinity"           ? cTouchedAffinity
          : name == "set_int_max_str_digits"    ? cTouchedIntDigits
                                                : cTouchedPriority);
  return call.CallOriginal();
}

// Calls that change the script's folder or umask, which its end puts back
// on the engine's thread that ran it.
PyObject* HandleFolderOrUmask(const TCall& call) {
  FolderOrUmaskMayChange();
  return call.CallOriginal();
}

// _thread.start_new_thread(function, args[, kwargs]), under either name:
// the thread runs the function through the wrapper of the process check.
PyObject* HandleStartNewThread(const TCall& call) {
  PyObject* function = call.Arg(0);
  PyObject* arguments = call.Arg(1);
  PyObject* keywords = call.Arg(2);
  if (!function || !arguments || call.Count > 3) return call.CallOriginal();  // let it say what is wrong
  if (!PyCallable_Check(function)) {
    PyErr_SetString(PyExc_TypeError, "first arg must be callable");
    return nullptr;
  }
  if (!PyTuple_Check(arguments)) {
    PyErr_SetString(PyExc_TypeError, "2nd arg must be a tuple");
    return nullptr;
  }
  if (keywords && !PyDict_Check(keywords)) {
    PyErr_SetString(PyExc_TypeError, "optional 3rd arg must be a dictionary");
    return nullptr;
  }
  TPyRef wrapped(WrapThreadFunction(function, keywords));
  if (!wrapped) return nullptr;
  TPyRef tuple(PyTuple_Pack(2, wrapped.Get(), arguments));
  TPyRef started(tuple ? call.CallOriginalWith(tuple.Get(), nullptr) : nullptr);
  if (!started) ThreadNotStarted(wrapped.Get());
  return started.Release();
}

// _thread.interrupt_main(signum=SIGINT), as in a program whose main
// thread has Python's own handlers: SIGINT is a KeyboardInterrupt in the
// script's thread (see InterruptScript), another signal's default handling
// simulates nothing; the host gets no signal either way.
PyObject* HandleInterruptMain(const TCall& call) {
  long signum = SIGINT;
  if (call.Count > 1 || (call.Arg(0, "signum") && !LongOf(call.Arg(0, "signum"), signum)))
    return call.CallOriginal();  // let it say what is wrong
  if (signum < 1 || signum >= NSIG) {
    PyErr_SetString(PyExc_ValueError, "signal number out of range");
    return nullptr;
  }
  if (signum == SIGINT) InterruptScript();
  Py_RETURN_NONE;
}

// signal.getsignal(SIGINT): Python's own handler, which raises
// KeyboardInterrupt (what _thread.interrupt_main gives a script), where
// the interpreter, which installs no handler of the host's signals, has
// none to name.
PyObject* HandleGetSignal(const TCall& call) {
  long signum = 0;
  TPyRef handler(call.CallOriginal());
  if (!handler || handler.Get() != Py_None || !LongOf(call.Arg(0), signum) || signum != SIGINT)
    return handler.Release();
  return PyObject_GetAttrString(call.Self, "default_int_handler");
}

// signal.signal is refused (cSignalHandling) with an error that is also the
// ValueError CPython raises where the interpreter handles no signals, which
// code written for such interpreters expects (asyncio.run on a main thread
// whose SIGINT handler is Python's own).
PyObject* RefuseSignalHandler(const TCall& call) {
  static PyObject* refusal = nullptr;  // lives as long as the interpreter
  if (!refusal) {
    TPyRef bases(PyTuple_Pack(2, PyExc_PermissionError, PyExc_ValueError));
    refusal = bases ? PyErr_NewException("builtins.PermissionError", bases.Get(), nullptr) : nullptr;
    if (!refusal) return nullptr;
  }
  return Refuse(ShownName(call), call.Spec->Why, refusal);
}

// faulthandler.dump_traceback_later(..., exit=True) ends the process.
PyObject* HandleDumpLater(const TCall& call) {
  PyObject* exit = call.Arg(3, "exit");
  const int ends = exit ? PyObject_IsTrue(exit) : 0;
  if (ends < 0) return nullptr;
  if (ends) return Refuse("faulthandler.dump_traceback_later(exit=True)", cEnds);
  return call.CallOriginal();
}

// A thread may block signals on itself for the length of a call (the
// check of the process puts its mask back as the script ends), within two
// bounds: the signals of a crash stay unblocked (the system delivers them
// even when blocked, with their default action, which would end the host
// without its report; blocking "all signals" leaves them out), and what
// the host keeps blocked on the thread (its mask when a script first
// changed it) stays blocked (an unblock leaves it blocked).
constexpr int cCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
thread_local bool tHostMaskTaken = false;
thread_local sigset_t tHostMask;

PyObject* HandlePthreadSigmask(const TCall& call) {
  long how = -1;
  PyObject* maskArg = call.Arg(1, "mask");
  if (!LongOf(call.Arg(0, "how"), how) || !maskArg || (how != SIG_BLOCK && how != SIG_UNBLOCK && how != SIG_SETMASK))
    return call.CallOriginal();
  // An iterator is read once, here.
  TPyRef signals(PySequence_Tuple(maskArg));
  if (!signals) return nullptr;
  sigset_t asked;
  sigemptyset(&asked);
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(signals.Get()); ++i) {
    long sig = 0;
    if (!LongOf(PyTuple_GET_ITEM(signals.Get(), i), sig) || sig < 1 || sig >= NSIG) {
      // The original says what is wrong, and changes nothing.
      TPyRef tuple(Py_BuildValue("(lO)", how, signals.Get()));
      return tuple ? call.CallOriginalWith(tuple.Get(), nullptr) : nullptr;
    }
    sigaddset(&asked, static_cast<int>(sig));
  }
  // The script's end puts the thread's mask back as it found it.
  ThreadMaskMayChange();
  sigset_t next;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &next);
  if (!tHostMaskTaken) {
    tHostMask = next;
    tHostMaskTaken = true;
  }
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&asked, sig) != 1) {
      if (how == SIG_SETMASK) sigdelset(&next, sig);
    } else if (how == SIG_UNBLOCK) {
      sigdelset(&next, sig);
    } else {
      sigaddset(&next, sig);
    }
  }
  for (int sig : cCrashSignals) sigdelset(&next, sig);
  TPyRef set(PySet_New(nullptr));
  if (!set) return nullptr;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&next, sig) != 1 && sigismember(&tHostMask, sig) != 1) continue;
    TPyRef number(PyLong_FromLong(sig));
    if (!number || PySet_Add(set.Get(), number.Get()) < 0) return nullptr;
  }
  TPyRef tuple(Py_BuildValue("(iO)", SIG_SETMASK, set.Get()));
  return tuple ? call.CallOriginalWith(tuple.Get(), nullptr) : nullptr;
}

// --- waits for children ---
//
// The process's children are not all the script's (see
// Kestro.Platform.Python.Programs.cpp): each wait looks at the programs
// scripts started only, one at a time and without hanging, through the
// original wait of that program (so the answer has its usual form), and
// between looks waits as AwaitProgram does, which a stop ends.

// The original of the guarded posix function `name`, called with the
// positional arguments `tuple`, on the module of `call`.
PyObject* CallPosixOriginal(const TCall& call, std::string_view name, PyObject* tuple);

// waitid's id type of a pidfd (the C library's headers lack the name).
constexpr long cWaitForPidFd = 3;

// What waitpid's options make waitid report.
int ReportedBy(long options) {
  int reported = WEXITED;
  if (options & WUNTRACED) reported |= WSTOPPED;
  if (options & WCONTINUED) reported |= WCONTINUED;
  return reported | static_cast<int>(options & (__WALL | __WCLONE | __WNOTHREAD));
}

// The wait that waitpid(pid, options) makes.
TProgramWait WaitOfPid(long pid, long options) {
  TProgramWait wait{P_ALL, 0, ReportedBy(options), (options & WNOHANG) != 0};
  if (pid > 0) {
    wait.Type = P_PID;
    wait.Id = pid;
  } else if (pid == 0 || pid < -1) {
    wait.Type = P_PGID;
    wait.Id = -pid;
  }
  return wait;
}

// waitpid and wait4 (wait and wait3 through them): (pid, status, ...), the
// pid 0 when nothing was reported.
PyObject* WaitByPid(const TCall& call, std::string_view original, const TProgramWait& wait, long options) {
  for (;;) {
    const long pid = AwaitProgram(wait);
    if (pid < 0) return nullptr;
    TPyRef tuple(Py_BuildValue("(ll)", pid, options | WNOHANG));
    TPyRef result(tuple ? CallPosixOriginal(call, original, tuple.Get()) : nullptr);
    long found = 0, status = 0;
    if (!result || !PyTuple_Check(result.Get()) || PyTuple_GET_SIZE(result.Get()) < 2 ||
        !LongOf(PyTuple_GET_ITEM(result.Get(), 0), found) || !LongOf(PyTuple_GET_ITEM(result.Get(), 1), status))
      return result.Release();
    if (found == 0 && !wait.NoHang) continue;
    if (found > 0 && (WIFEXITED(status) || WIFSIGNALED(status))) ProgramReaped(found);
    return result.Release();
  }
}

PyObject* HandleWait(const TCall& call) { return WaitByPid(call, "waitpid", WaitOfPid(-1, 0), 0); }

// waitpid(pid, options), wait4(pid, options).
PyObject* HandleWaitPid(const TCall& call) {
  long pid = 0, options = 0;
  if (!LongOf(call.Arg(0, "pid"), pid) || !LongOf(call.Arg(1, "options"), options)) return call.CallOriginal();
  return WaitByPid(call, call.Spec->Name, WaitOfPid(pid, options), options);
}

PyObject* HandleWait3(const TCall& call) {
  long options = 0;
  if (!LongOf(call.Arg(0, "options"), options)) return call.CallOriginal();
  return WaitByPid(call, "wait4", WaitOfPid(-1, options), options);
}

// waitid(idtype, id, options): a waitid_result, or None when nothing was
// reported.
PyObject* HandleWaitid(const TCall& call) {
  long type = 0, id = 0, options = 0;
  if (!LongOf(call.Arg(0), type) || !LongOf(call.Arg(1), id) || !LongOf(call.Arg(2), options))
    return call.CallOriginal();
  TProgramWait wait{P_ALL, 0, static_cast<int>(options & ~(WNOHANG | WNOWAIT)), (options & WNOHANG) != 0};
  if (type == P_PID || type == P_PGID) {
    wait.Type = static_cast<idtype_t>(type);
    wait.Id = id;
  } else if (type == cWaitForPidFd) {
    wait.Type = P_PID;
    wait.Id = id >= 0 && id <= INT_MAX ? PidOfProcessDescriptor(static_cast<int>(id)) : -1;
    // No process's descriptor: the original says what is wrong.
    if (wait.Id <= 0) return call.CallOriginal();
  } else if (type != P_ALL) {
    return call.CallOriginal();
  }
  for (;;) {
    const long pid = AwaitProgram(wait);
    if (pid < 0) return nullptr;
    TPyRef tuple(Py_BuildValue("(ill)", static_cast<int>(P_PID), pid, options | WNOHANG));
    TPyRef result(tuple ? CallPosixOriginal(call, "waitid", tuple.Get()) : nullptr);
    if (!result) return nullptr;
    if (result.Get() == Py_None) {
      if (wait.NoHang) return result.Release();
      continue;
    }
    TPyRef code(PyObject_GetAttrString(result.Get(), "si_code"));
    long value = 0;
    if (!code) PyErr_Clear();
    if (!(options & WNOWAIT) && LongOf(code.Get(), value) &&
        (value == CLD_EXITED || value == CLD_KILLED || value == CLD_DUMPED))
      ProgramReaped(pid);
    return result.Release();
  }
}

// The programs a script starts run in a process group of their own (or a
// session of their own, when asked for) and go to the watcher as they
// start, below subprocess and multiprocessing.

// _posixsubprocess.fork_exec(args, executable_list, close_fds, pass_fds
// [3], cwd, env, p2cread [6], p2cwrite, c2pread, c2pwrite [9], errread
// [10], errwrite [11], ..., call_setsid [15], pgid_to_set [16], ...).
constexpr Py_ssize_t cForkExecPassed = 3;
// The tags of os.posix_spawn's file actions (os.POSIX_SPAWN_OPEN ...).
constexpr long cSpawnOpen = 0;
constexpr long cSpawnDup2 = 2;
constexpr Py_ssize_t cForkExecInput = 6;
constexpr Py_ssize_t cForkExecOutput = 9;
constexpr Py_ssize_t cForkExecError = 11;
constexpr Py_ssize_t cForkExecSetsid = 15;
constexpr Py_ssize_t cForkExecGroup = 16;

PyObject* HandleForkExec(const TCall& call) {
  if (ProgramStartsRefused()) return RefuseProgramStart();
  if (call.Count <= cForkExecGroup || call.Dict) return call.CallOriginal();
  // The program would get a copy of a descriptor the host holds.
  for (Py_ssize_t index : {cForkExecInput, cForkExecOutput, cForkExecError})
    if (RefusedHeldArg(call, index, nullptr)) return nullptr;
  if (PyObject* passed = call.Arg(cForkExecPassed); passed && PyTuple_Check(passed)) {
    long fd = -1;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(passed); ++i)
      if (LongOf(PyTuple_GET_ITEM(passed, i), fd) && RefusedHeldCopy(fd)) return nullptr;
  }
  const int setsid = PyObject_IsTrue(call.Arg(cForkExecSetsid));
  if (setsid < 0) return nullptr;
  // A copy (the caller's tuple may be shared: a slice of all of it would
  // be the same tuple).
  TPyRef tuple(PyTuple_New(call.Count));
  if (!tuple) return nullptr;
  for (Py_ssize_t i = 0; i < call.Count; ++i) {
    PyObject* item = i == cForkExecGroup && !setsid ? PyLong_FromLong(0) : Py_NewRef(call.Vector[i]);
    if (!item) return nullptr;
    PyTuple_SET_ITEM(tuple.Get(), i, item);
  }
  // Its standard streams are its script's (Kestro.Platform.Python.Streams.cpp).
  if (!GiveProgramRunStreams(tuple.Get(), cForkExecOutput, cForkExecError)) return nullptr;
  TPyRef pid(call.CallOriginalWith(tuple.Get(), nullptr));
  long value = 0;
  if (LongOf(pid.Get(), value)) ProgramStarted(value);
  return pid.Release();
}

// os.posix_spawn(path, argv, env, *, ..., setpgroup, ..., setsid, ...).
PyObject* HandlePosixSpawn(const TCall& call) {
  if (ProgramStartsRefused()) return RefuseProgramStart();
  TPyRef tuple, dict;
  if (!call.ToTupleAndDict(tuple, dict)) return nullptr;
  // Its file actions, read once here (an iterator) and handed on as a
  // list: none may give the program a copy of a descriptor the host holds,
  // by number or through /proc/self/fd.
  if (PyObject* actions = PyDict_GetItemString(dict.Get(), "file_actions"); actions && actions != Py_None) {
    TPyRef list(PySequence_List(actions));
    if (!list || PyDict_SetItemString(dict.Get(), "file_actions", list.Get()) < 0) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.Get()); ++i) {
      PyObject* action = PyList_GET_ITEM(list.Get(), i);
      long tag = -1, fd = -1;
      if (!PyTuple_Check(action) || PyTuple_GET_SIZE(action) < 3 || !LongOf(PyTuple_GET_ITEM(action, 0), tag))
        continue;
      if (tag == cSpawnDup2 && LongOf(PyTuple_GET_ITEM(action, 1), fd) && RefusedHeldCopy(fd)) return nullptr;
      if (tag == cSpawnOpen && NamesOwnHostFile(PyTuple_GET_ITEM(action, 2), AT_FDCWD))
        return Refuse("os.posix_spawn opening " + Utf8Of(PyTuple_GET_ITEM(action, 2)), cHeldCopy);
    }
  }
  PyObject* setsid = PyDict_GetItemString(dict.Get(), "setsid");
  const int ownSession = setsid ? PyObject_IsTrue(setsid) : 0;
  if (ownSession < 0) return nullptr;
  if (!ownSession) {
    TPyRef zero(PyLong_FromLong(0));
    if (!zero || PyDict_SetItemString(dict.Get(), "setpgroup", zero.Get()) < 0) return nullptr;
  }
  // Its standard streams are its script's (Kestro.Platform.Python.Streams.cpp).
  if (!GiveSpawnRunStreams(dict.Get())) return nullptr;
  TPyRef pid(call.CallOriginalWith(tuple.Get(), dict.Get()));
  long value = 0;
  if (LongOf(pid.Get(), value)) ProgramStarted(value);
  return pid.Release();
}

constexpr TGuardSpec cGuards[] = {
    // Ending the host.
    {"posix", "os", "_exit", cEnds, &RefuseCall},
    {"posix", "os", "abort", cEnds, &RefuseCall},
    {"faulthandler", "faulthandler", "_read_null", cCrash, &RefuseCall},
    {"faulthandler", "faulthandler", "_sigsegv", cCrash, &RefuseCall},
    {"faulthandler", "faulthandler", "_sigabrt", cCrash, &RefuseCall},
    {"faulthandler", "faulthandler", "_sigfpe", cCrash, &RefuseCall},
    {"faulthandler", "faulthandler", "_fatal_error", cCrash, &RefuseCall},
    {"faulthandler", "faulthandler", "_fatal_error_c_thread", cCrash, &RefuseCall},
    {"faulthandler", "faulthandler", "_stack_overflow", cCrash, &RefuseCall},
    {"faulthandler", "faulthandler", "dump_traceback_later", cEnds, &HandleDumpLater},
    // Its signals and their handling (a handler faulthandler installs
    // replaces the host's).
    {"_signal", "signal", "signal", cSignalHandling, &RefuseSignalHandler},
    {"_signal", "signal", "getsignal", nullptr, &HandleGetSignal},
    {"_thread", "_thread", "interrupt_main", nullptr, &HandleInterruptMain},
    {"_signal", "signal", "siginterrupt", cSignalHandling, &RefuseCall},
    {"_signal", "signal", "set_wakeup_fd", cSignalHandling, &RefuseCall},
    {"_signal", "signal", "pthread_sigmask", nullptr, &HandlePthreadSigmask},
    {"faulthandler", "faulthandler", "enable", cSignalHandling, &RefuseCall},
    {"faulthandler", "faulthandler", "register", cSignalHandling, &RefuseCall},
    {"_signal", "signal", "raise_signal", cSignals, &RefuseCall},
    {"_signal", "signal", "alarm", cSignals, &RefuseCall},
    {"_signal", "signal", "setitimer", cSignals, &RefuseCall},
    {"_signal", "signal", "pidfd_send_signal", cSignals, &HandlePidfdSendSignal},
    {"posix", "os", "pidfd_open", cSignals, &HandlePidfdOpen},
    {"_signal", "signal", "sigwait", cTakesSignals, &RefuseCall},
    {"_signal", "signal", "sigwaitinfo", cTakesSignals, &RefuseCall},
    {"_signal", "signal", "sigtimedwait", cTakesSignals, &RefuseCall},
    {"_signal", "signal", "pause", cTakesSignals, &RefuseCall},
    // Its descriptors, by number, and the open files it holds.
    {"posix", "os", "close", nullptr, &HandleClosesDescriptor},
    {"posix", "os", "closerange", nullptr, &HandleCloseRange},
    {"posix", "os", "dup2", nullptr, &HandleDup2},
    {"posix", "os", "set_inheritable", nullptr, &HandleFirstArgDescriptor},
    {"posix", "os", "write", nullptr, &HandleWrite},
    {"posix", "os", "pwrite", nullptr, &HandleWriteOrSeek},
    {"posix", "os", "writev", nullptr, &HandleWriteOrSeek},
    {"posix", "os", "pwritev", nullptr, &HandleWriteOrSeek},
    {"posix", "os", "lseek", nullptr, &HandleWriteOrSeek},
    {"posix", "os", "sendfile", nullptr, &HandleCopyBetween},
    {"posix", "os", "copy_file_range", nullptr, &HandleCopyBetween},
    {"posix", "os", "splice", nullptr, &HandleCopyBetween},
    {"_socket", "socket", "close", nullptr, &HandleClosesDescriptor},
    {"select", "select", "epoll.fromfd", nullptr, &HandleClosesDescriptor},
    {"posix", "os", "set_blocking", nullptr, &HandleHeldFile},
    {"termios", "termios", "tcsetattr", nullptr, &HandleHeldFile},
    {"termios", "termios", "tcsendbreak", nullptr, &HandleHeldFile},
    {"termios", "termios", "tcflush", nullptr, &HandleHeldFile},
    {"termios", "termios", "tcflow", nullptr, &HandleHeldFile},
    {"termios", "termios", "tcsetwinsize", nullptr, &HandleHeldFile},
    {"posix", "os", "login_tty", cStreams, &RefuseCall},
    // Its process group, session, terminal and identity.
    {"posix", "os", "setsid", cGroup, &RefuseCall},
    {"posix", "os", "setpgrp", cGroup, &RefuseCall},
    {"posix", "os", "setpgid", cGroup, &HandleSetpgid},
    {"posix", "os", "tcsetpgrp", cTerminal, &RefuseCall},
    {"posix", "os", "setuid", cIdentity, &RefuseCall},
    {"posix", "os", "setgid", cIdentity, &RefuseCall},
    {"posix", "os", "seteuid", cIdentity, &RefuseCall},
    {"posix", "os", "setegid", cIdentity, &RefuseCall},
    {"posix", "os", "setreuid", cIdentity, &RefuseCall},
    {"posix", "os", "setregid", cIdentity, &RefuseCall},
    {"posix", "os", "setresuid", cIdentity, &RefuseCall},
    {"posix", "os", "setresgid", cIdentity, &RefuseCall},
    {"posix", "os", "setgroups", cIdentity, &RefuseCall},
    {"posix", "os", "initgroups", cIdentity, &RefuseCall},
    {"posix", "os", "chroot", cIdentity, &RefuseCall},
    // What a stop needs: the interpreter's lock, and a stack that holds
    // the recursion the limit allows.
    {"sys", "sys", "setrecursionlimit", nullptr, &HandleSetRecursionLimit},
    {"sys", "sys", "setswitchinterval", nullptr, &HandleSetSwitchInterval},
    {"_thread", "_thread", "stack_size", nullptr, &HandleStackSize},
    // The threads it starts, and the state it may change for a while.
    {"_thread", "_thread", "start_new_thread", nullptr, &HandleStartNewThread},
    {"_thread", "_thread", "start_new", nullptr, &HandleStartNewThread},
    {"_thread", "_thread", "_excepthook", nullptr, &HandleThreadExcepthook},
    {"posix", "os", "umask", nullptr, &HandleFolderOrUmask},
    {"posix", "os", "chdir", nullptr, &HandleFolderOrUmask},
    {"posix", "os", "fchdir", nullptr, &HandleFolderOrUmask},
    {"posix", "os", "nice", nullptr, &HandleTouches},
    {"posix", "os", "setpriority", nullptr, &HandleTouches},
    {"posix", "os", "sched_setaffinity", nullptr, &HandleTouches},
    {"sys", "sys", "set_int_max_str_digits", nullptr, &HandleTouches},
    // The descriptors it opens without an audit event.
    {"posix", "os", "open", nullptr, &HandleOpen},
    {"posix", "os", "pipe", nullptr, &HandleOpensDescriptor},
    {"posix", "os", "pipe2", nullptr, &HandleOpensDescriptor},
    {"posix", "os", "dup", nullptr, &HandleDup},
    {"posix", "os", "eventfd", nullptr, &HandleOpensDescriptor},
    {"posix", "os", "memfd_create", nullptr, &HandleOpensDescriptor},
    {"posix", "os", "openpty", nullptr, &HandleOpensDescriptor},
    {"_socket", "_socket", "socketpair", nullptr, &HandleOpensDescriptor},
    {"_socket", "_socket", "dup", nullptr, &HandleDup},
    {"_socket", "socket", "socket.sendmsg", nullptr, &HandleSendmsg},
    {"_socket", "socket", "socket._accept", nullptr, &HandleOpensDescriptor},
    // The programs it starts, and its waits, which a stop ends.
    {"posix", "os", "system", nullptr, &HandleSystem},
    {"time", "time", "sleep", nullptr, &HandleSleep},
    {"_posixsubprocess", "_posixsubprocess", "fork_exec", nullptr, &HandleForkExec},
    {"posix", "os", "posix_spawn", nullptr, &HandlePosixSpawn},
    {"posix", "os", "posix_spawnp", nullptr, &HandlePosixSpawn},
    // Its children, among them the engine's programs and the watcher: a
    // script waits only for the programs scripts started.
    {"posix", "os", "wait", nullptr, &HandleWait},
    {"posix", "os", "waitpid", nullptr, &HandleWaitPid},
    {"posix", "os", "wait3", nullptr, &HandleWait3},
    {"posix", "os", "wait4", nullptr, &HandleWaitPid},
    {"posix", "os", "waitid", nullptr, &HandleWaitid},
};

constexpr size_t cGuardCount = std::size(cGuards);

// What a guard found when it was installed.
struct TGuardState {
  PyMethodDef* Def = nullptr;
  PyCFunction Original = nullptr;
  int Flags = 0;
};
TGuardState gGuardStates[cGuardCount];

PyObject* CallPosixOriginal(const TCall& call, std::string_view name, PyObject* tuple) {
  for (size_t i = 0; i < cGuardCount; ++i) {
    if (std::string_view(cGuards[i].Module) != "posix" || cGuards[i].Name != name || !gGuardStates[i].Original)
      continue;
    TCall other = call;
    other.Spec = &cGuards[i];
    other.Flags = gGuardStates[i].Flags;
    other.Original = gGuardStates[i].Original;
    other.Dict = nullptr;
    other.KwNames = nullptr;
    return other.CallOriginalWith(tuple, nullptr);
  }
  PyErr_Format(PyExc_SystemError, "os.%s cannot be reached", std::string(name).c_str());
  return nullptr;
}

template <size_t I>
PyObject* Enter(TCall& call) {
  const TGuardState& state = gGuardStates[I];
  call.Spec = &cGuards[I];
  call.Flags = state.Flags;
  call.Original = state.Original;
  if (!InHost()) return call.CallOriginal();
  return cGuards[I].Handle(call);
}

template <size_t I>
PyObject* GuardVarArgsKeywords(PyObject* self, PyObject* args, PyObject* kwargs) {
  TCall call{};
  call.Self = self;
  call.Tuple = args;
  call.Dict = kwargs;
  call.Vector = &PyTuple_GET_ITEM(args, 0);
  call.Count = PyTuple_GET_SIZE(args);
  return Enter<I>(call);
}

template <size_t I>
PyObject* GuardVarArgs(PyObject* self, PyObject* args) {
  return GuardVarArgsKeywords<I>(self, args, nullptr);
}

template <size_t I>
PyObject* GuardFastKeywords(PyObject* self, PyObject* const* args, Py_ssize_t count, PyObject* kwnames) {
  TCall call{};
  call.Self = self;
  call.Vector = args;
  call.Count = count;
  call.KwNames = kwnames && PyTuple_GET_SIZE(kwnames) ? kwnames : nullptr;
  return Enter<I>(call);
}

template <size_t I>
PyObject* GuardFast(PyObject* self, PyObject* const* args, Py_ssize_t count) {
  return GuardFastKeywords<I>(self, args, count, nullptr);
}

template <size_t I>
PyObject* GuardOne(PyObject* self, PyObject* arg) {
  return GuardFast<I>(self, &arg, 1);
}

template <size_t I>
PyObject* GuardNone(PyObject* self, PyObject*) {
  TCall call{};
  call.Self = self;
  return Enter<I>(call);
}

template <class F>
PyCFunction AsPyCFunction(F function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// The guard of entry `I` for a calling convention.
struct TWrappers {
  PyCFunction VarArgs, VarArgsKeywords, Fast, FastKeywords, One, None;
};

template <size_t... I>
std::array<TWrappers, sizeof...(I)> MakeWrappers(std::index_sequence<I...>) {
  return {TWrappers{AsPyCFunction(&GuardVarArgs<I>), AsPyCFunction(&GuardVarArgsKeywords<I>),
                    AsPyCFunction(&GuardFast<I>), AsPyCFunction(&GuardFastKeywords<I>), AsPyCFunction(&GuardOne<I>),
                    AsPyCFunction(&GuardNone<I>)}...};
}

// The method table entry behind a function object or method descriptor.
PyMethodDef* EntryOf(PyObject* function) {
  if (PyCFunction_Check(function)) return reinterpret_cast<PyCFunctionObject*>(function)->m_ml;
  if (Py_IS_TYPE(function, &PyMethodDescr_Type) || Py_IS_TYPE(function, &PyClassMethodDescr_Type))
    return reinterpret_cast<PyMethodDescrObject*>(function)->d_method;
  return nullptr;
}

// The object `name` names in `module` ("function" or "Type.method", the
// method read from the type's own dict); null when there is none.
TPyRef Lookup(PyObject* module, const char* name) {
  const char* dot = std::strchr(name, '.');
  if (!dot) {
    TPyRef found(PyObject_GetAttrString(module, name));
    if (!found) PyErr_Clear();
    return found;
  }
  TPyRef type(PyObject_GetAttrString(module, std::string(name, dot).c_str()));
  if (!type || !PyType_Check(type.Get()) || PyType_Ready(reinterpret_cast<PyTypeObject*>(type.Get())) < 0) {
    PyErr_Clear();
    return TPyRef();
  }
  PyObject* found = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(type.Get())->tp_dict, dot + 1);
  return TPyRef(Py_XNewRef(found));
}

bool InstallGuard(size_t index, const TWrappers& wrappers) {
  const TGuardSpec& spec = cGuards[index];
  TPyRef module(PyImport_ImportModule(spec.Module));
  if (!module) {
    // A module this interpreter was built without cannot be reached.
    if (!PyErr_ExceptionMatches(PyExc_ImportError)) return false;
    PyErr_Clear();
    return true;
  }
  TPyRef function = Lookup(module.Get(), spec.Name);
  if (!function) return true;  // not on this system
  PyMethodDef* def = EntryOf(function.Get());
  PyCFunction wrapper = nullptr;
  if (def) {
    switch (def->ml_flags & cCallingConventions) {
      case METH_VARARGS: wrapper = wrappers.VarArgs; break;
      case METH_VARARGS | METH_KEYWORDS: wrapper = wrappers.VarArgsKeywords; break;
      case METH_FASTCALL: wrapper = wrappers.Fast; break;
      case METH_FASTCALL | METH_KEYWORDS: wrapper = wrappers.FastKeywords; break;
      case METH_O: wrapper = wrappers.One; break;
      case METH_NOARGS: wrapper = wrappers.None; break;
      default: break;
    }
  }
  if (!wrapper) {
    // Left unguarded it would stay a way through: the start fails instead.
    PyErr_Format(PyExc_SystemError, "%s.%s cannot be guarded", spec.Module, spec.Name);
    return false;
  }
  TGuardState& state = gGuardStates[index];
  if (def->ml_meth == wrapper) return true;
  state.Def = def;
  state.Original = def->ml_meth;
  state.Flags = def->ml_flags;
  def->ml_meth = wrapper;
  return true;
}

// --- guarded constructors --------------------------------------------------------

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

// A function object's hash and equality come from its C function: a set
// filled before the guards were put in place (os.supports_dir_fd holds
// os.open, os.supports_fd os.chdir ...) holds the guarded ones under the
// hash of their original, and no longer finds them (`os.open in
// os.supports_dir_fd` would be false, and shutil.rmtree would lose its
// descriptor-based removal, which no symbolic link can misdirect). The
// sets of the modules loaded by then are filled anew, each the same
// object; the modules loaded later fill theirs with the guards in place.
bool RefillModuleSets() {
  PyObject* modules = PyImport_GetModuleDict();  // borrowed
  TPyRef loaded(PyDict_Values(modules));
  if (!loaded) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(loaded.Get()); ++i) {
    PyObject* module = PyList_GET_ITEM(loaded.Get(), i);
    PyObject* names = PyModule_Check(module) ? PyModule_GetDict(module) : nullptr;  // borrowed
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (names && PyDict_Next(names, &pos, &key, &value)) {
      if (!PySet_CheckExact(value)) continue;
      TPyRef items(PySequence_List(value));
      if (!items || PySet_Clear(value) < 0) return false;
      for (Py_ssize_t at = 0; at < PyList_GET_SIZE(items.Get()); ++at)
        if (PySet_Add(value, PyList_GET_ITEM(items.Get(), at)) < 0) return false;
    }
  }
  return true;
}

}  // namespace

bool InstallFunctionGuards() {
  static const std::array<TWrappers, cGuardCount> wrappers = MakeWrappers(std::make_index_sequence<cGuardCount>());
  for (size_t i = 0; i < cGuardCount; ++i)
    if (!InstallGuard(i, wrappers[i])) return false;
  return GuardInit("_io", "FileIO", gFileIOInit, &FileIOInit) &&
         GuardInit("_socket", "socket", gSocketInit, &SocketInit) && RefillModuleSets();
}

}  // namespace Kestro::Platform::PythonHost
