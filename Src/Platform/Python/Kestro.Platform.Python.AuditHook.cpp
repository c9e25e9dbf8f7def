// The fence's audit hook (see Kestro.Platform.Python.Fence.h): the calls
// CPython raises an audit event for, checked inside the C function that
// raises it. Added from C before the interpreter starts, so that no script
// can remove it.
#include "Platform/Python/Kestro.Platform.Python.Fence.h"
#include "Platform/Python/Kestro.Platform.Python.FunctionGuards.h"
#include "Platform/Python/Kestro.Platform.Python.ProcessState.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace Kestro::Platform::PythonHost {

namespace {

// The events the hook looks at (sorted: the hook fires for every audited
// call, so it finds the name by a binary search before anything else).
enum class TAuditEvent {
  CtypesCallFunction,
  CtypesCdata,
  CtypesDlopen,
  CtypesDlsym,
  FcntlFcntl,
  FcntlFlock,
  FcntlIoctl,
  FcntlLockf,
  Import,
  MmapNew,
  OsChmod,
  OsChown,
  OsExec,
  OsFork,
  OsForkpty,
  OsKill,
  OsKillpg,
  OsLockf,
  OsSystem,
  OsTruncate,
  Open,
  ResourcePrlimit,
  ResourceSetrlimit,
  SignalPthreadKill,
  SocketNew,
  Sqlite3Connect,
  SysAddAuditHook,
};

struct TEventName {
  std::string_view Name;
  TAuditEvent Event;
};

constexpr TEventName cEvents[] = {
    {"ctypes.call_function", TAuditEvent::CtypesCallFunction},
    {"ctypes.cdata", TAuditEvent::CtypesCdata},
    {"ctypes.dlopen", TAuditEvent::CtypesDlopen},
    {"ctypes.dlsym", TAuditEvent::CtypesDlsym},
    {"fcntl.fcntl", TAuditEvent::FcntlFcntl},
    {"fcntl.flock", TAuditEvent::FcntlFlock},
    {"fcntl.ioctl", TAuditEvent::FcntlIoctl},
    {"fcntl.lockf", TAuditEvent::FcntlLockf},
    {"import", TAuditEvent::Import},
    {"mmap.__new__", TAuditEvent::MmapNew},
    {"open", TAuditEvent::Open},
    {"os.chmod", TAuditEvent::OsChmod},
    {"os.chown", TAuditEvent::OsChown},
    {"os.exec", TAuditEvent::OsExec},
    {"os.fork", TAuditEvent::OsFork},
    {"os.forkpty", TAuditEvent::OsForkpty},
    {"os.kill", TAuditEvent::OsKill},
    {"os.killpg", TAuditEvent::OsKillpg},
    {"os.lockf", TAuditEvent::OsLockf},
    {"os.system", TAuditEvent::OsSystem},
    {"os.truncate", TAuditEvent::OsTruncate},
    {"resource.prlimit", TAuditEvent::ResourcePrlimit},
    {"resource.setrlimit", TAuditEvent::ResourceSetrlimit},
    {"signal.pthread_kill", TAuditEvent::SignalPthreadKill},
    {"socket.__new__", TAuditEvent::SocketNew},
    {"sqlite3.connect", TAuditEvent::Sqlite3Connect},
    {"sys.addaudithook", TAuditEvent::SysAddAuditHook},
};

static_assert(std::is_sorted(std::begin(cEvents), std::end(cEvents),
                             [](const TEventName& a, const TEventName& b) { return a.Name < b.Name; }));

// The interpreter's test modules, whose functions crash the process on
// purpose, and the one that runs code in interpreters of its own, where the
// stop of a script does not reach.
constexpr std::string_view cTestModules[] = {"_ctypes_test",    "_testbuffer",     "_testcapi",
                                             "_testclinic",     "_testimportmultiple", "_testinternalcapi",
                                             "_testmultiphase", "_xxtestfuzz"};
constexpr std::string_view cOwnInterpreters = "_xxsubinterpreters";

PyObject* Item(PyObject* args, Py_ssize_t i) {
  return PyTuple_Check(args) && i < PyTuple_GET_SIZE(args) ? PyTuple_GET_ITEM(args, i) : nullptr;
}

// fcntl commands that only read, allowed on the host's files.
bool ReadsOnly(long command) {
  switch (command) {
    case F_GETFD: case F_GETFL: case F_GETLK: case F_GETOWN: case F_GETSIG: case F_GETLEASE:
    case F_GETOWN_EX: case F_GETPIPE_SZ: case F_DUPFD: case F_DUPFD_CLOEXEC:
#ifdef F_OFD_GETLK
    case F_OFD_GETLK:
#endif
#ifdef F_GET_SEALS
    case F_GET_SEALS:
#endif
      return true;
    default:
      return false;
  }
}

// Whether F_SETOWN or F_SETOWN_EX with this argument makes the host the
// owner of the file's signals.
bool OwnerIsHost(long command, PyObject* arg) {
  if (command == F_SETOWN) {
    long owner = 0;
    if (!LongOf(arg, owner)) return false;
    return owner < 0 ? IsHostGroup(-owner) : owner != 0 && (IsHostThread(owner) || IsWatcher(owner));
  }
  // struct f_owner_ex, as bytes.
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (!arg || !PyBytes_Check(arg) || PyBytes_AsStringAndSize(arg, &data, &size) < 0 ||
      size < static_cast<Py_ssize_t>(sizeof(f_owner_ex))) {
    PyErr_Clear();
    return false;
  }
  f_owner_ex owner{};
  std::memcpy(&owner, data, sizeof owner);
  return owner.type == F_OWNER_PGRP ? IsHostGroup(owner.pid)
                                    : owner.pid != 0 && (IsHostThread(owner.pid) || IsWatcher(owner.pid));
}

int CheckFcntl(PyObject* args) {
  long fd = -1, command = 0, value = 0;
  if (!LongOf(Item(args, 0), fd) || !LongOf(Item(args, 1), command)) return 0;
  PyObject* arg = Item(args, 2);
  const bool hasValue = LongOf(arg, value);
  // A copy of a descriptor the host holds beyond its standard streams
  // would take what is refused on the original past the fence.
  if ((command == F_DUPFD || command == F_DUPFD_CLOEXEC) && IsOwnHostDescriptor(fd)) {
    RefuseDescriptor(fd);
    return -1;
  }
  // Whatever the descriptor: what would have the system signal the host.
  if (command == F_SETOWN || command == F_SETOWN_EX) {
    if (OwnerIsHost(command, arg)) return RefuseEvent("fcntl.fcntl(F_SETOWN) to that owner", cAsyncSignals);
  } else if (command == F_SETLEASE) {
    if (!hasValue || value != F_UNLCK) return RefuseEvent("fcntl.fcntl(F_SETLEASE)", cAsyncSignals);
  } else if (command == F_NOTIFY) {
    if (!hasValue || value != 0) return RefuseEvent("fcntl.fcntl(F_NOTIFY)", cAsyncSignals);
  } else if (command == F_SETFL && hasValue && (value & O_ASYNC)) {
    return RefuseEvent("fcntl.fcntl(F_SETFL, O_ASYNC)", cAsyncSignals);
  }
  if (!ReadsOnly(command) && NamesHostFile(fd))
    return RefuseEvent("fcntl.fcntl command " + std::to_string(command) + " on descriptor " + std::to_string(fd),
                  cHeldFile);
  return 0;
}

int CheckIoctl(PyObject* args) {
  long fd = -1, request = 0;
  if (!LongOf(Item(args, 0), fd) || !LongOf(Item(args, 1), request)) return 0;
  const unsigned long code = static_cast<unsigned long>(request) & 0xffffffffUL;
  switch (code) {
    // Whatever the descriptor: signals to the host, or its terminal.
    case FIOASYNC: case FIOSETOWN: case SIOCSPGRP:
      return RefuseEvent("fcntl.ioctl request " + std::to_string(code), cAsyncSignals);
    case TIOCSPGRP: case TIOCSCTTY: case TIOCNOTTY:
      return RefuseEvent("fcntl.ioctl request " + std::to_string(code), cTerminal);
    // Requests that only read.
    case TCGETS: case TIOCGWINSZ: case FIONREAD: case TIOCGPGRP: case TIOCGSID: case TIOCOUTQ: case FIOGETOWN:
    case SIOCGPGRP:
      return 0;
    default:
      break;
  }
  if (NamesHostFile(fd))
    return RefuseEvent("fcntl.ioctl request " + std::to_string(code) + " on descriptor " + std::to_string(fd), cHeldFile);
  return 0;
}

int CheckHeldFile(PyObject* args, const char* what) {
  long fd = -1;
  if (LongOf(Item(args, 0), fd) && NamesHostFile(fd))
    return RefuseEvent(std::string(what) + " on descriptor " + std::to_string(fd), cHeldFile);
  return 0;
}

// A change to a file named by a descriptor or a path, its first argument
// (os.truncate, os.chmod, os.chown and their f* forms): a path relative to
// the descriptor of the argument at `dirFdAt` (-1 there, or no such
// argument: the current folder), links followed, as the system follows
// them through /proc/self/fd/N. A mode or owner changed on the run
// history's file would outlast the run (the history is readable by its
// user alone).
int CheckFileChange(PyObject* args, const char* what, Py_ssize_t dirFdAt) {
  PyObject* target = Item(args, 0);
  long fd = -1;
  if (LongOf(target, fd)) return CheckHeldFile(args, what);
  long dirFd = -1;
  if (dirFdAt >= 0 && Item(args, dirFdAt) && !LongOf(Item(args, dirFdAt), dirFd)) return 0;
  if (dirFd == -1) dirFd = AT_FDCWD;
  if (dirFd < INT_MIN || dirFd > INT_MAX) return 0;
  if (PathNamesHostFile(target, static_cast<int>(dirFd)))
    return RefuseEvent(std::string(what) + " of that file", cHeldFile);
  return 0;
}

// The pair of limits `limits` as the resource module reads it before it
// applies it: any sequence of two, each an integer or an object with
// __index__, read once in order (-1, or any negative value, stands for the
// value the system reads it as: infinity for -1). False, with the module's
// own error set, for what the module refuses.
bool ReadLimits(PyObject* limits, rlim_t& soft, rlim_t& hard) {
  TPyRef pair(PySequence_Tuple(limits));
  if (!pair) return false;
  if (PyTuple_GET_SIZE(pair.Get()) != 2) {
    PyErr_SetString(PyExc_ValueError, "expected a tuple of 2 integers");
    return false;
  }
  const long first = PyLong_AsLong(PyTuple_GET_ITEM(pair.Get(), 0));
  if (first == -1 && PyErr_Occurred()) return false;
  const long second = PyLong_AsLong(PyTuple_GET_ITEM(pair.Get(), 1));
  if (second == -1 && PyErr_Occurred()) return false;
  soft = static_cast<rlim_t>(first) & RLIM_INFINITY;
  hard = static_cast<rlim_t>(second) & RLIM_INFINITY;
  return true;
}

// What the guard of resource.setrlimit and resource.prlimit read of a pair
// the module refuses: the error, which the check raises in the module's
// place (see HandleLimits).
struct TRefusedLimits {
  PyObject* Type = nullptr;
  PyObject* Value = nullptr;
  PyObject* Traceback = nullptr;
};
// The innermost guard's, on its thread (a script's __index__ that the
// module calls for the resource's number may call the guard again).
thread_local TRefusedLimits* gRefusedLimits = nullptr;

// The object the guard passes on in place of a pair it could not read.
PyObject* UnreadLimits() {
  static PyObject* const unread = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
  return unread;
}

// True, with its error raised, for the pair the guard could not read.
bool RaisedUnreadLimits(PyObject* limits) {
  if (!limits || limits != UnreadLimits() || !gRefusedLimits || !gRefusedLimits->Type) return false;
  PyErr_Restore(gRefusedLimits->Type, gRefusedLimits->Value, gRefusedLimits->Traceback);
  *gRefusedLimits = {};
  return true;
}

// A pair that would lower a limit the host needs, of the host's process
// (`pid` 0) or of the watcher of programs (its id): refused. The watcher
// needs its limits as the host does: with too few descriptors or too
// little memory it ends, and a host killed then leaves its programs
// running.
int CheckLimit(pid_t pid, PyObject* resourceObject, PyObject* limits) {
  long resource = -1;
  if (!LongOf(resourceObject, resource) || !HostNeedsLimit(resource) || !limits || limits == Py_None) return 0;
  // A pair that reached the module past the guard (a module loaded without
  // the interpreter's import) is read here the module's way.
  rlim_t soft = 0, hard = 0;
  rlimit now{};
  if (!ReadLimits(limits, soft, hard)) {
    PyErr_Clear();  // the module refuses it with its own error
    return 0;
  }
  if (::prlimit(pid, static_cast<__rlimit_resource>(resource), nullptr, &now) != 0) return 0;
  if (soft < now.rlim_cur || hard < now.rlim_max)
    return RefuseEvent("lowering " + LimitName(resource) + (pid == 0 ? "" : " of the watcher of programs"),
                       pid == 0 ? "the program that runs them needs it" : "it keeps the run's programs from outliving it");
  return 0;
}

// The runtime's folder of C extension modules ("<prefix>/lib/python3.X/
// lib-dynload"), as sys.path names it when the fence is put up; empty
// when it has none.
std::string gRuntimeExtensions;

}  // namespace

void KeepRuntimeExtensions() {
  PyObject* path = PySys_GetObject("path");  // borrowed
  if (!path || !PyList_Check(path)) return;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(path); ++i) {
    const std::string entry = Utf8Of(PyList_GET_ITEM(path, i));
    if (entry.size() > 12 && entry.compare(entry.size() - 12, 12, "/lib-dynload") == 0) {
      gRuntimeExtensions = entry + "/";
      return;
    }
  }
}

namespace {

bool InRuntimeLibrary(PyObject* file) {
  if (gRuntimeExtensions.empty() || !PyUnicode_Check(file)) return false;
  const std::string name = Utf8Of(file);
  return name.compare(0, gRuntimeExtensions.size(), gRuntimeExtensions) == 0 &&
         name.find("/..", gRuntimeExtensions.size() - 1) == std::string::npos;
}

int CheckImport(PyObject* args) {
  PyObject* name = Item(args, 0);
  if (!name || !PyUnicode_Check(name)) return 0;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name, &size);
  if (!text) {
    PyErr_Clear();
    return 0;
  }
  const std::string_view module(text, static_cast<size_t>(size));
  if (module == cOwnInterpreters)
    return RefuseImport(name, "it runs code that the stop of a script does not reach");
  if (std::find(std::begin(cTestModules), std::end(cTestModules), module) != std::end(cTestModules))
    return RefuseImport(name, "its functions crash the program that runs them on purpose");
  // A C extension being loaded (the event names its file) from elsewhere
  // than the runtime's own library (whose modules the fence knows): its code
  // runs below the fence. The interpreter loads one only once and hands the
  // same module to a later import of its name, which raises an event
  // without the file: its name is kept to know it again.
  static std::set<std::string, std::less<>>* extensions = new std::set<std::string, std::less<>>();
  if (PyObject* file = Item(args, 1); file && file != Py_None) {
    if (!InRuntimeLibrary(file)) {
      extensions->emplace(module);
      ReachedPastFence();
    }
  } else if (extensions->find(module) != extensions->end()) {
    ReachedPastFence();
  }
  return 0;
}

int AuditHook(const char* event, PyObject* args, void*) {
  const std::string_view name(event);
  const auto* found = std::lower_bound(std::begin(cEvents), std::end(cEvents), name,
                                       [](const TEventName& e, std::string_view n) { return e.Name < n; });
  if (found == std::end(cEvents) || found->Name != name || !InHost()) return 0;
  long a = 0, b = 0;
  switch (found->Event) {
    case TAuditEvent::CtypesCallFunction:
    case TAuditEvent::CtypesCdata:
    case TAuditEvent::CtypesDlopen:
    case TAuditEvent::CtypesDlsym:
      ReachedPastFence();
      return 0;
    case TAuditEvent::Open:
    case TAuditEvent::SocketNew:
    case TAuditEvent::Sqlite3Connect:
      DescriptorsMayOpen();
      return 0;
    case TAuditEvent::FcntlFcntl:
      // F_DUPFD opens one.
      DescriptorsMayOpen();
      return CheckFcntl(args);
    case TAuditEvent::FcntlIoctl:
      return CheckIoctl(args);
    case TAuditEvent::FcntlFlock:
      return CheckHeldFile(args, "fcntl.flock");
    case TAuditEvent::FcntlLockf:
      return CheckHeldFile(args, "fcntl.lockf");
    case TAuditEvent::OsLockf:
      return CheckHeldFile(args, "os.lockf");
    case TAuditEvent::MmapNew:
      DescriptorsMayOpen();  // the map keeps a copy of the descriptor
      return CheckHeldFile(args, "mmap.mmap");
    case TAuditEvent::OsTruncate:
      return CheckFileChange(args, "os.truncate", -1);
    case TAuditEvent::OsChmod:
      return CheckFileChange(args, "os.chmod", 2);
    case TAuditEvent::OsChown:
      return CheckFileChange(args, "os.chown", 3);
    case TAuditEvent::Import:
      return CheckImport(args);
    case TAuditEvent::OsExec:
      return RefuseEvent("os.exec*", cReplaces);
    case TAuditEvent::OsFork:
      // multiprocessing forks for its "fork" start method (the default one,
      // which concurrent.futures's process pool takes too): say which way
      // works instead.
      if (InMultiprocessing()) return RefuseEvent("multiprocessing's start method \"fork\"", cForkStart);
      return RefuseEvent("os.fork", cCopies);
    case TAuditEvent::OsForkpty:
      return RefuseEvent("os.forkpty", cCopies);
    case TAuditEvent::OsSystem:
      // The interpreter's own os.system: the shell it forks would run
      // unknown to the watcher (os.system runs its shell as a program the
      // run can end).
      return RefuseEvent("posix.system", "its shell would outlive the run");
    case TAuditEvent::OsKill:
      if (LongOf(Item(args, 0), a) && LongOf(Item(args, 1), b) && b != 0 && KillReachesHost(a))
        return RefuseEvent("os.kill to that process", cSignals);
      return 0;
    case TAuditEvent::OsKillpg:
      if (LongOf(Item(args, 0), a) && LongOf(Item(args, 1), b) && b != 0 && IsHostGroup(a))
        return RefuseEvent("os.killpg to that group", cSignals);
      return 0;
    case TAuditEvent::SignalPthreadKill:
      // Every thread it can name is one of the host's.
      if (LongOf(Item(args, 1), b) && b != 0) return RefuseEvent("signal.pthread_kill", cSignals);
      return 0;
    case TAuditEvent::ResourceSetrlimit:
      if (RaisedUnreadLimits(Item(args, 1))) return -1;
      Touched(cTouchedLimits);
      return CheckLimit(0, Item(args, 0), Item(args, 1));
    case TAuditEvent::ResourcePrlimit:
      if (RaisedUnreadLimits(Item(args, 2))) return -1;
      // Of this process: by 0, or by its id or a thread's (the system
      // takes a thread's id for its process); or of the watcher.
      if (!LongOf(Item(args, 0), a)) return 0;
      if (a == 0 || IsHostThread(a)) {
        Touched(cTouchedLimits);
        return CheckLimit(0, Item(args, 1), Item(args, 2));
      }
      if (IsWatcher(a)) return CheckLimit(static_cast<pid_t>(a), Item(args, 1), Item(args, 2));
      return 0;
    case TAuditEvent::SysAddAuditHook:
      return RefuseEvent("sys.addaudithook", "the hook would stay in force for every later script");
  }
  return 0;
}

}  // namespace

// The module reads the pair it is given after its audit event, and a pair
// of the script's own (a sequence class, values with __index__) may read
// otherwise the second time: the guard reads it once, the module's way, and
// passes on a tuple of the integers it read, which the check reads as the
// module then does. A pair the module would refuse gets its error in the
// module's order: after the module's checks of the other arguments and its
// event, where the check raises it.
PyObject* HandleLimits(const TCall& call) {
  const Py_ssize_t at = std::strcmp(call.Spec->Name, "prlimit") == 0 ? 2 : 1;
  if (!InHost() || call.Count != at + 1 || call.KwNames) return call.CallOriginal();
  PyObject* limits = call.Vector[at];
  TPyRef args(PyTuple_New(call.Count));
  if (!args) return nullptr;
  for (Py_ssize_t i = 0; i < at; ++i) PyTuple_SET_ITEM(args.Get(), i, Py_NewRef(call.Vector[i]));
  rlim_t soft = 0, hard = 0;
  if (ReadLimits(limits, soft, hard)) {
    PyObject* pair = Py_BuildValue("(ll)", static_cast<long>(soft), static_cast<long>(hard));
    if (!pair) return nullptr;
    PyTuple_SET_ITEM(args.Get(), at, pair);
    return call.CallOriginalWith(args.Get(), nullptr);
  }
  TRefusedLimits refused;
  PyErr_Fetch(&refused.Type, &refused.Value, &refused.Traceback);
  PyObject* unread = UnreadLimits();
  if (!unread) {
    Py_XDECREF(refused.Type);
    Py_XDECREF(refused.Value);
    Py_XDECREF(refused.Traceback);
    return nullptr;
  }
  PyTuple_SET_ITEM(args.Get(), at, Py_NewRef(unread));
  TRefusedLimits* const outer = std::exchange(gRefusedLimits, &refused);
  PyObject* result = call.CallOriginalWith(args.Get(), nullptr);
  gRefusedLimits = outer;
  // Refused before its event: the module's own error stands.
  Py_XDECREF(refused.Type);
  Py_XDECREF(refused.Value);
  Py_XDECREF(refused.Traceback);
  return result;
}

void InstallAuditHook() {
  KeepHostProcessId();
  if (PySys_AddAuditHook(&AuditHook, nullptr) < 0)
    throw Exception("Python cannot start: its audit hook was refused");
}

}  // namespace Kestro::Platform::PythonHost
