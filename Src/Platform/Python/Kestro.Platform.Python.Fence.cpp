// The fence around scripts: what keeps a script from ending, signalling,
// hanging or disarming the program that runs it (the host) through the
// interpreter's own modules, whatever name, module instance or reloaded
// module a call comes through.
//
// Two mechanisms, both below every Python name:
// - an audit hook, added from C before the interpreter starts (no script can
//   remove it), for the calls CPython raises an event for: the event is
//   raised inside the C function itself;
// - guards on the C functions that raise none: each module's method table is
//   static data, and every function object made from an entry (now, by a
//   reload, as `_signal` or `signal`, `os` or `posix`) calls the entry's C
//   function; that pointer is replaced by a guard that checks the call and
//   then calls the original, which no Python object reaches any more. Two
//   constructors (`_io.FileIO`, `_socket.socket`) are guarded the same way
//   through their type's init slot.
//
// Everything is refused with PermissionError, and only in the host process
// itself: a child a script forks (`preexec_fn` runs there) has another
// process id and is the script's own.
//
// What an in-process fence cannot hold is left to the host: a crash in C
// code, writes to the host's files by path, a program that signals the
// host, and `ctypes`.
#include "Platform/Python/Kestro.Platform.Python.Internal.h"
#include "Platform/Python/Kestro.Platform.Python.ProcessState.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Process/Kestro.Platform.Process.Watcher.h"

namespace Kestro::Platform::PythonHost {

namespace {

// The host's process id, taken before the hook is added.
pid_t gHostPid = -1;

bool InHost() { return ::getpid() == gHostPid; }

// --- reasons -------------------------------------------------------------------

constexpr const char* cEnds = "it would end or disarm the program that runs them";
constexpr const char* cReplaces = "it would replace the program that runs them";
constexpr const char* cCopies = "it would copy the program that runs them, with what it holds";
constexpr const char* cSignalHandling = "it would change how the program that runs them handles signals";
constexpr const char* cSignals =
    "it would send a signal to the program that runs them, one of its threads, its process group or its watcher";
constexpr const char* cTakesSignals = "it would take the signals meant for the program that runs them";
constexpr const char* cGroup = "it would take the program that runs them out of its job's process group";
constexpr const char* cIdentity = "it would change the user, groups or root folder of the program that runs them";
constexpr const char* cTerminal = "it would take the terminal from the program that runs them";
constexpr const char* cStreams = "it would replace the standard streams of the program that runs them";
constexpr const char* cCrash = "it would crash the program that runs them";
constexpr const char* cHeldFile = "the program that runs them holds that file";
constexpr const char* cAsyncSignals = "the system would send signals to the program that runs them";
constexpr const char* cStack = "a thread's recursion could overrun that stack";
constexpr const char* cForkStart =
    "it would copy the program that runs them, with what it holds; use the \"spawn\" start method "
    "(multiprocessing.set_start_method(\"spawn\") or multiprocessing.get_context(\"spawn\")) with functions of "
    "importable modules, subprocess, or a thread pool (concurrent.futures.ThreadPoolExecutor)";

// Raises PermissionError "<what> is not available to scripts: <why>";
// returns null.
PyObject* Refuse(const std::string& what, const char* why) {
  PyErr_Format(PyExc_PermissionError, "%s is not available to scripts: %s", what.c_str(), why);
  return nullptr;
}

// The same, as an audit hook's answer.
int RefuseEvent(const std::string& what, const char* why) {
  Refuse(what, why);
  return -1;
}

PyObject* RefuseDescriptor(long fd) {
  PyErr_Format(PyExc_PermissionError, "descriptor %ld is not available to scripts: the program that runs them holds it",
               fd);
  return nullptr;
}

// --- what names the host ---------------------------------------------------------

bool IsHostThread(long pid) {
  if (pid <= 0) return false;
  if (pid == gHostPid) return true;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%ld", pid);
  return ::access(path, F_OK) == 0;
}

bool IsWatcher(long pid) {
  const pid_t watcher = Platform::ProgramWatcherPid();
  return watcher > 0 && pid == watcher;
}

// Whether a process group is the host's or the watcher's (0: the caller's).
bool IsHostGroup(long group) { return group == 0 || group == ::getpgrp() || IsWatcher(group); }

// Whether kill(pid, ...) reaches the host, one of its threads, its group
// or the watcher: 0 and -1 reach the caller's group and every process.
bool KillReachesHost(long pid) {
  if (pid == 0 || pid == -1) return true;
  if (pid < 0) return IsHostGroup(-pid);
  return IsHostThread(pid) || IsWatcher(pid);
}

// A C long of a Python integer; false (no error left) for anything else.
bool LongOf(PyObject* value, long& out) {
  if (!value || !PyLong_Check(value)) return false;
  out = PyLong_AsLong(value);
  if (out == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  return true;
}

// The process a pidfd (or a /proc/<pid> folder, which the system accepts as
// one) names; -1 when unknown.
long PidOfProcessDescriptor(int fd) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
  if (FILE* info = std::fopen(path, "re")) {
    char line[256];
    long pid = -1;
    while (std::fgets(line, sizeof line, info))
      if (std::strncmp(line, "Pid:", 4) == 0) pid = std::strtol(line + 4, nullptr, 10);
    std::fclose(info);
    if (pid != -1) return pid;
  }
  const int stat = ::openat(fd, "stat", O_RDONLY | O_CLOEXEC);
  if (stat < 0) return -1;
  char text[32] = {};
  const ssize_t n = ::read(stat, text, sizeof text - 1);
  ::close(stat);
  return n > 0 ? std::strtol(text, nullptr, 10) : -1;
}

// Whether Python code of multiprocessing (or of what runs on it, as
// concurrent.futures does) is on the calling thread's stack.
bool InMultiprocessing() {
  TPyRef frame(Py_XNewRef(reinterpret_cast<PyObject*>(PyEval_GetFrame())));
  while (frame) {
    auto* current = reinterpret_cast<PyFrameObject*>(frame.Get());
    TPyRef globals(PyFrame_GetGlobals(current));
    PyObject* name = globals ? PyDict_GetItemString(globals.Get(), "__name__") : nullptr;  // borrowed
    const char* text = name && PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr;
    if (!text) PyErr_Clear();
    if (text && std::string_view(text).starts_with("multiprocessing.")) return true;
    frame.Reset(reinterpret_cast<PyObject*>(PyFrame_GetBack(current)));
  }
  return false;
}

// --- the audit hook ---------------------------------------------------------------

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

// os.truncate(path or descriptor, length).
int CheckTruncate(PyObject* args) {
  PyObject* target = Item(args, 0);
  long fd = -1;
  if (LongOf(target, fd)) return CheckHeldFile(args, "os.truncate");
  PyObject* encoded = nullptr;
  if (!target || !PyUnicode_FSConverter(target, &encoded)) {
    PyErr_Clear();
    return 0;
  }
  TPyRef bytes(encoded);
  struct stat st {};
  if (::stat(PyBytes_AS_STRING(encoded), &st) == 0 && IsHostFile(st))
    return RefuseEvent("os.truncate of that file", cHeldFile);
  return 0;
}

// The value of a limit as setrlimit takes it (-1 or above the range:
// infinity); false for what is no integer.
bool LimitOf(PyObject* value, rlim_t& out) {
  if (!value || !PyLong_Check(value)) return false;
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (v == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  out = overflow > 0 || v == -1 ? RLIM_INFINITY : static_cast<rlim_t>(v);
  return true;
}

// The limits the host needs as they are: without them it dies of a signal
// (CPU time, file size), cannot allocate, open files, start threads or
// programs, or queue signals. A script may raise them, not lower them.
bool HostNeeds(long resource) {
  switch (resource) {
    case RLIMIT_CPU: case RLIMIT_FSIZE: case RLIMIT_DATA: case RLIMIT_STACK: case RLIMIT_AS: case RLIMIT_NOFILE:
    case RLIMIT_NPROC: case RLIMIT_SIGPENDING: case RLIMIT_RTTIME: case RLIMIT_MEMLOCK:
      return true;
    default:
      return false;
  }
}

int CheckLimit(PyObject* resourceObject, PyObject* limits) {
  long resource = -1;
  if (!LongOf(resourceObject, resource) || !HostNeeds(resource) || !limits || !PyTuple_Check(limits) ||
      PyTuple_GET_SIZE(limits) != 2)
    return 0;
  rlim_t soft = 0, hard = 0;
  rlimit now{};
  if (!LimitOf(PyTuple_GET_ITEM(limits, 0), soft) || !LimitOf(PyTuple_GET_ITEM(limits, 1), hard) ||
      ::getrlimit(static_cast<int>(resource), &now) != 0)
    return 0;
  if (soft < now.rlim_cur || hard < now.rlim_max)
    return RefuseEvent("lowering resource limit " + std::to_string(resource), "the program that runs them needs it");
  return 0;
}

// The runtime's folder of C extension modules ("<prefix>/lib/python3.X/
// lib-dynload"), as sys.path names it when the fence is put up; empty
// when it has none.
std::string gRuntimeExtensions;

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
    return RefuseEvent("module " + std::string(module), "it runs code that the stop of a script does not reach");
  if (std::find(std::begin(cTestModules), std::end(cTestModules), module) != std::end(cTestModules))
    return RefuseEvent("module " + std::string(module), "its functions crash the program that runs them on purpose");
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
      return CheckTruncate(args);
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
      Touched(cTouchedLimits);
      return CheckLimit(Item(args, 0), Item(args, 1));
    case TAuditEvent::ResourcePrlimit:
      if (LongOf(Item(args, 0), a) && (a == 0 || IsHostThread(a))) {
        Touched(cTouchedLimits);
        return CheckLimit(Item(args, 1), Item(args, 2));
      }
      return 0;
    case TAuditEvent::SysAddAuditHook:
      return RefuseEvent("sys.addaudithook", "the hook would stay in force for every later script");
  }
  return 0;
}

// --- guards on C functions ---------------------------------------------------------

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
// sendfile(out_fd, in_fd, ...), copy_file_range(src, dst, ...),
// splice(src, dst, ...): a write to one and a read that moves the offset
// of the other.
PyObject* HandleCopyBetween(const TCall& call) {
  const bool sendfile = std::strcmp(call.Spec->Name, "sendfile") == 0;
  return OnHeldDescriptorArgs(call, 0, sendfile ? "out_fd" : "src", 1, sendfile ? "in_fd" : "dst");
}

PyObject* HandleDup2(const TCall& call) {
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

// Calls that change what the last running script's end puts back.
PyObject* HandleTouches(const TCall& call) {
  const std::string_view name = call.Spec->Name;
  Touched(name == "umask"                       ? cTouchedUmask
          : name == "sched_setaffinity"         ? cTouchedAffinity
          : name == "set_int_max_str_digits"    ? cTouchedIntDigits
                                                : cTouchedPriority);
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

// _posixsubprocess.fork_exec(..., c2pwrite [9], errread [10], errwrite
// [11], ..., call_setsid [15], pgid_to_set [16], ...).
constexpr Py_ssize_t cForkExecOutput = 9;
constexpr Py_ssize_t cForkExecError = 11;
constexpr Py_ssize_t cForkExecSetsid = 15;
constexpr Py_ssize_t cForkExecGroup = 16;

PyObject* HandleForkExec(const TCall& call) {
  if (call.Count <= cForkExecGroup || call.Dict) return call.CallOriginal();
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
  TPyRef tuple, dict;
  if (!call.ToTupleAndDict(tuple, dict)) return nullptr;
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
    {"_signal", "signal", "signal", cSignalHandling, &RefuseCall},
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
    {"posix", "os", "write", nullptr, &HandleWriteOrSeek},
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
    {"posix", "os", "umask", nullptr, &HandleTouches},
    {"posix", "os", "nice", nullptr, &HandleTouches},
    {"posix", "os", "setpriority", nullptr, &HandleTouches},
    {"posix", "os", "sched_setaffinity", nullptr, &HandleTouches},
    {"sys", "sys", "set_int_max_str_digits", nullptr, &HandleTouches},
    // The descriptors it opens without an audit event.
    {"posix", "os", "open", nullptr, &HandleOpensDescriptor},
    {"posix", "os", "pipe", nullptr, &HandleOpensDescriptor},
    {"posix", "os", "pipe2", nullptr, &HandleOpensDescriptor},
    {"posix", "os", "dup", nullptr, &HandleOpensDescriptor},
    {"posix", "os", "eventfd", nullptr, &HandleOpensDescriptor},
    {"posix", "os", "memfd_create", nullptr, &HandleOpensDescriptor},
    {"posix", "os", "openpty", nullptr, &HandleOpensDescriptor},
    {"_socket", "_socket", "socketpair", nullptr, &HandleOpensDescriptor},
    {"_socket", "_socket", "dup", nullptr, &HandleOpensDescriptor},
    {"_socket", "socket", "socket._accept", nullptr, &HandleOpensDescriptor},
    // The programs it starts.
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
int FileIOInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  if (!InHost()) return gFileIOInit.Original(self, args, kwargs);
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

void InstallAuditHook() {
  gHostPid = ::getpid();
  if (PySys_AddAuditHook(&AuditHook, nullptr) < 0)
    throw Exception("Python cannot start: its audit hook was refused");
}

bool InstallFunctionGuards() {
  KeepRuntimeExtensions();
  static const std::array<TWrappers, cGuardCount> wrappers = MakeWrappers(std::make_index_sequence<cGuardCount>());
  for (size_t i = 0; i < cGuardCount; ++i)
    if (!InstallGuard(i, wrappers[i])) return false;
  return GuardInit("_io", "FileIO", gFileIOInit, &FileIOInit) &&
         GuardInit("_socket", "socket", gSocketInit, &SocketInit);
}

}  // namespace Kestro::Platform::PythonHost
