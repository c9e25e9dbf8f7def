// The fence's guards on C functions (see Kestro.Platform.Python.Fence.h):
// the table of the interpreter's own functions that raise no audit event,
// each with the handle that checks its calls, and the mechanism that puts a
// guard in place of the C function of their method table entry. The handles
// are in the units of what they guard (see
// Kestro.Platform.Python.FunctionGuards.h), the guarded constructors in
// Kestro.Platform.Python.ConstructorGuards.cpp.
#include "Platform/Python/Kestro.Platform.Python.FunctionGuards.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace Kestro::Platform::PythonHost {

std::string ShownName(const TCall& call) { return std::string(call.Spec->Shown) + "." + call.Spec->Name; }

PyObject* RefuseCall(const TCall& call) { return Refuse(ShownName(call), call.Spec->Why); }

namespace {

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
    {"_signal", "signal", "sigpending", nullptr, &HandleSigpending},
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
    // A function with two entries gets the guard of the later one first,
    // which calls the earlier one: the fence's check comes before a wait.
    {"posix", "os", "write", nullptr, &HandleWriteWait},
    {"posix", "os", "write", nullptr, &HandleWrite},
    {"posix", "os", "pwrite", nullptr, &HandleWriteOrSeek},
    {"posix", "os", "writev", nullptr, &HandleVectorTransfer},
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
    // The limits it needs, read once (see HandleLimits).
    {"resource", "resource", "setrlimit", nullptr, &HandleLimits},
    {"resource", "resource", "prlimit", nullptr, &HandleLimits},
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
    {"_socket", "socket", "socket.sendmsg", nullptr, &HandleSocketSendMsg},
    {"_socket", "socket", "socket.sendmsg", nullptr, &HandleSendmsg},
    {"_socket", "socket", "socket._accept", nullptr, &HandleSocketAccept},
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
    // The other waits, which a stop ends too.
    {"_thread", "_thread", "LockType.acquire", nullptr, &HandleLockAcquire},
    {"_thread", "_thread", "LockType.acquire_lock", nullptr, &HandleLockAcquire},
    {"_thread", "_thread", "LockType.__enter__", nullptr, &HandleLockAcquire},
    {"_thread", "_thread", "RLock.acquire", nullptr, &HandleRLockAcquire},
    {"_thread", "_thread", "RLock.__enter__", nullptr, &HandleRLockAcquire},
    {"_queue", "_queue", "SimpleQueue.get", nullptr, &HandleSimpleQueueGet},
    {"_multiprocessing", "_multiprocessing", "SemLock.acquire", nullptr, &HandleSemLockAcquire},
    {"_multiprocessing", "_multiprocessing", "SemLock.__enter__", nullptr, &HandleSemLockAcquire},
    {"select", "select", "select", nullptr, &HandleSelect},
    {"select", "select", "poll().poll", nullptr, &HandlePollPoll},
    {"select", "select", "epoll.poll", nullptr, &HandleEpollPoll},
    {"posix", "os", "read", nullptr, &HandleRead},
    {"posix", "os", "readv", nullptr, &HandleVectorTransfer},
    {"_io", "_io", "FileIO.read", nullptr, &HandleFileRead},
    {"_io", "_io", "FileIO.readinto", nullptr, &HandleFileTransfer},
    {"_io", "_io", "FileIO.readall", nullptr, &HandleFileReadAll},
    // read() without a size reads to the end: its guard comes first.
    {"_io", "_io", "FileIO.read", nullptr, &HandleFileReadSize},
    {"_io", "_io", "FileIO.write", nullptr, &HandleFileTransfer},
    {"_socket", "socket", "socket.recv", nullptr, &HandleSocketRecv},
    {"_socket", "socket", "socket.recv_into", nullptr, &HandleSocketRecvInto},
    {"_socket", "socket", "socket.recvfrom", nullptr, &HandleSocketRecvFrom},
    {"_socket", "socket", "socket.recvfrom_into", nullptr, &HandleSocketRecvFromInto},
    {"_socket", "socket", "socket.recvmsg", nullptr, &HandleSocketRecvMsg},
    {"_socket", "socket", "socket.recvmsg_into", nullptr, &HandleSocketRecvMsgInto},
    {"_socket", "socket", "socket.send", nullptr, &HandleSocketSend},
    {"_socket", "socket", "socket.sendto", nullptr, &HandleSocketSendTo},
    {"_socket", "socket", "socket.sendall", nullptr, &HandleSocketSendAll},
    {"_socket", "socket", "socket.connect", nullptr, &HandleSocketConnect},
    {"_socket", "socket", "socket.connect_ex", nullptr, &HandleSocketConnect},
    {"fcntl", "fcntl", "flock", nullptr, &HandleFlock},
    {"fcntl", "fcntl", "lockf", nullptr, &HandleLockf},
    {"fcntl", "fcntl", "fcntl", nullptr, &HandleFcntlLock},
    {"posix", "os", "lockf", nullptr, &HandleOsLockf},
    // A module loaded later (see cLoadedLater).
    {"_ssl", "_ssl", "_SSLSocket.do_handshake", nullptr, &HandleTlsCall},
    {"_ssl", "_ssl", "_SSLSocket.read", nullptr, &HandleTlsCall},
    {"_ssl", "_ssl", "_SSLSocket.write", nullptr, &HandleTlsCall},
    {"_ssl", "_ssl", "_SSLSocket.shutdown", nullptr, &HandleTlsCall},
};

// The modules whose guards are put in place as a script first loads them,
// not as the interpreter starts: loading them costs a run that does not
// use them (the TLS library, a module of its own).
constexpr std::string_view cLoadedLater[] = {"_ssl", "resource"};

bool LoadedLater(const TGuardSpec& spec) {
  for (std::string_view name : cLoadedLater)
    if (name == spec.Module) return true;
  return false;
}

constexpr size_t cGuardCount = std::size(cGuards);

// What a guard found when it was installed.
struct TGuardState {
  PyMethodDef* Def = nullptr;
  PyCFunction Original = nullptr;
  int Flags = 0;
};
TGuardState gGuardStates[cGuardCount];

}  // namespace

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

namespace {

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
PyObject* GuardMethod(PyObject* self, PyTypeObject* definingClass, PyObject* const* args, size_t count,
                      PyObject* kwnames) {
  TCall call{};
  call.Self = self;
  call.DefiningClass = definingClass;
  call.Vector = args;
  call.Count = PyVectorcall_NARGS(count);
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
  PyCFunction VarArgs, VarArgsKeywords, Fast, FastKeywords, One, None, Method;
};

template <size_t... I>
std::array<TWrappers, sizeof...(I)> MakeWrappers(std::index_sequence<I...>) {
  return {TWrappers{AsPyCFunction(&GuardVarArgs<I>), AsPyCFunction(&GuardVarArgsKeywords<I>),
                    AsPyCFunction(&GuardFast<I>), AsPyCFunction(&GuardFastKeywords<I>), AsPyCFunction(&GuardOne<I>),
                    AsPyCFunction(&GuardNone<I>), AsPyCFunction(&GuardMethod<I>)}...};
}

// The method table entry behind a function object or method descriptor.
PyMethodDef* EntryOf(PyObject* function) {
  if (PyCFunction_Check(function)) return reinterpret_cast<PyCFunctionObject*>(function)->m_ml;
  if (Py_IS_TYPE(function, &PyMethodDescr_Type) || Py_IS_TYPE(function, &PyClassMethodDescr_Type))
    return reinterpret_cast<PyMethodDescrObject*>(function)->d_method;
  return nullptr;
}

// The object `name` names in `module` ("function", "Type.method", the
// method read from the type's own dict, or "factory().method", of the type
// of what the module's factory makes); null when there is none.
TPyRef Lookup(PyObject* module, const char* name) {
  const char* dot = std::strchr(name, '.');
  if (!dot) {
    TPyRef found(PyObject_GetAttrString(module, name));
    if (!found) PyErr_Clear();
    return found;
  }
  std::string typeName(name, dot);
  const bool made = typeName.size() > 2 && typeName.compare(typeName.size() - 2, 2, "()") == 0;
  if (made) typeName.resize(typeName.size() - 2);
  TPyRef type(PyObject_GetAttrString(module, typeName.c_str()));
  if (type && made) {
    TPyRef object(PyObject_CallNoArgs(type.Get()));
    type.Reset(object ? Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(object.Get()))) : nullptr);
  }
  if (!type || !PyType_Check(type.Get()) || PyType_Ready(reinterpret_cast<PyTypeObject*>(type.Get())) < 0) {
    PyErr_Clear();
    return TPyRef();
  }
  PyObject* found = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(type.Get())->tp_dict, dot + 1);
  return TPyRef(Py_XNewRef(found));
}

// Puts the guard of entry `index` in place, on `loaded` (its module) or
// on the module it imports.
bool InstallGuard(size_t index, const TWrappers& wrappers, PyObject* loaded = nullptr) {
  const TGuardSpec& spec = cGuards[index];
  TPyRef module(loaded ? Py_NewRef(loaded) : PyImport_ImportModule(spec.Module));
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
      case METH_METHOD | METH_FASTCALL | METH_KEYWORDS: wrapper = wrappers.Method; break;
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

const std::array<TWrappers, cGuardCount>& Wrappers() {
  static const std::array<TWrappers, cGuardCount> wrappers = MakeWrappers(std::make_index_sequence<cGuardCount>());
  return wrappers;
}

// _kestro.guard_loaded(module): puts the guards of a module loaded later
// in place, once it has been loaded (its functions are the same C
// functions each time it is loaded again).
PyObject* ModuleGuardLoaded(PyObject*, PyObject* module) {
  // Only the extension module itself (one a script makes has no
  // definition of C functions).
  PyModuleDef* def = PyModule_Check(module) ? PyModule_GetDef(module) : nullptr;
  const char* name = def ? def->m_name : nullptr;
  if (!name) {
    PyErr_Clear();
    Py_RETURN_NONE;
  }
  for (size_t i = 0; i < cGuardCount; ++i)
    if (LoadedLater(cGuards[i]) && std::string_view(cGuards[i].Module) == name &&
        !InstallGuard(i, Wrappers()[i], module))
      return nullptr;
  Py_RETURN_NONE;
}

}  // namespace

PyMethodDef gGuardMethods[] = {{"guard_loaded", &ModuleGuardLoaded, METH_O, nullptr},
                               {nullptr, nullptr, 0, nullptr}};

bool InstallFunctionGuards() {
  for (size_t i = 0; i < cGuardCount; ++i)
    if (!LoadedLater(cGuards[i]) && !InstallGuard(i, Wrappers()[i])) return false;
  CheckWaitLayouts();
  return GuardConstructors() && RefillModuleSets();
}

}  // namespace Kestro::Platform::PythonHost
