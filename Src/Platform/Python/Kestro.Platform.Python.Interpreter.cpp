// The Python host: the interpreter's start-up and the host engine object
// (see Kestro.Core.Scripting.PythonHost.h in the scripting layer), with the
// entry points through which the engine reaches them once it has loaded
// this module; the stop of a script is Kestro.Platform.Python.Stop.cpp's.
#include "Platform/Python/Kestro.Platform.Python.Internal.h"
#include "Platform/Python/Kestro.Platform.Python.ProcessState.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "Platform/ScriptHost/Kestro.Platform.ScriptHost.PythonModule.h"
#include "RTL/Kestro.RTL.Sync.h"

namespace Kestro::Platform {

using namespace Kestro::Core;

namespace PythonHost {

namespace {

// Wires the script's streams and warnings to the running script; runs
// once, when the interpreter starts. A function put in place of one of
// the library's shows itself under that one's names (_stands_for), so
// that pickle finds it by them and code that looks at them sees what it
// would see in python3; the interpreter's own C functions that behave
// otherwise in scripts (time.sleep, os.write, os.system ...) stay
// themselves, guarded below every Python name (see
// Kestro.Platform.Python.Fence.h).
constexpr const char* cStartUpCode = R"PY(
import codecs, io, sys, time, warnings, _kestro

def _stands_for(module, qualname, function):
    function.__module__ = module
    function.__qualname__ = qualname
    function.__name__ = qualname.rpartition(".")[2]
    return function

class _SharedStream:
    """What sys.stdout and sys.stderr and their buffers share: the running
    script's stream of `_kind`, which every script shares."""
    def writable(self):
        return True
    def fileno(self):
        return _kestro.stream_fd(self._kind)
    def isatty(self):
        return False
    def flush(self):
        pass
    def close(self):
        # Every script shares the stream: it stays open.
        pass

class KestroBuffer(_SharedStream, io.BufferedIOBase):
    """The binary stream under sys.stdout (kind 0) or sys.stderr (kind 1)."""
    def __init__(self, kind, name):
        self._kind = kind
        self._name = name
    def write(self, data):
        return _kestro.write(self._kind, data)
    @property
    def closed(self):
        return False
    @property
    def name(self):
        return self._name
    @property
    def mode(self):
        return "wb"
    @property
    def raw(self):
        return self

class KestroOutput(_SharedStream, io.TextIOBase):
    """The running script's output (kind 0) or error (kind 1) stream."""
    def __init__(self, kind, name, errors):
        self._kind = kind
        self._buffer = KestroBuffer(kind, name)
        self._errors = errors
        self._line_buffering = True
    def write(self, text):
        if not isinstance(text, str):
            raise TypeError("write() argument must be str, not " + type(text).__name__)
        return _kestro.write(self._kind, text)
    def detach(self):
        return self._buffer
    def reconfigure(self, *, encoding=None, errors=None, newline=None, line_buffering=None, write_through=None):
        if encoding is not None and codecs.lookup(encoding).name != "utf-8":
            raise ValueError("the standard streams of scripts are UTF-8 only, not " + str(encoding))
        if errors is not None:
            self._errors = errors
        if line_buffering is not None:
            self._line_buffering = bool(line_buffering)
    @property
    def closed(self):
        return False
    @property
    def buffer(self):
        return self._buffer
    @property
    def encoding(self):
        return "utf-8"
    @property
    def errors(self):
        return self._errors
    @property
    def newlines(self):
        return None
    @property
    def line_buffering(self):
        return self._line_buffering
    @property
    def write_through(self):
        return False
    @property
    def name(self):
        return self._buffer.name
    @property
    def mode(self):
        return "w"

class _EmptyInput(io.RawIOBase):
    """The raw file under sys.stdin: empty, as /dev/null is, whose descriptor
    (one for the process, `_stdin_fd`) it gives as its own. Nothing is read
    through it, so no script takes input meant for another."""
    def __init__(self, fd):
        self._fd = fd
    def readable(self):
        return True
    def readinto(self, buffer):
        return 0
    def fileno(self):
        if self._fd < 0:
            raise io.UnsupportedOperation("fileno")
        return self._fd
    def isatty(self):
        return False
    def close(self):
        # Every script shares it: it stays open.
        pass
    @property
    def name(self):
        return "<stdin>"
    @property
    def mode(self):
        return "rb"

class _SharedInputBuffer(io.BufferedReader):
    def close(self):
        pass
    def detach(self):
        return self.raw

class KestroInput(io.TextIOWrapper):
    """sys.stdin: an empty text file over a binary buffer, as python3 has
    with its standard input on /dev/null."""
    def close(self):
        pass
    def detach(self):
        return self.buffer
    @property
    def mode(self):
        return "r"

# A warning is shown by warnings._showwarnmsg_impl, which every way of
# showing one ends in (warnings.warn, warnings.showwarning) and which
# catch_warnings(record=True) replaces for its while: warnings.showwarning
# stays the library's own, as its copy warnings._showwarning_orig is. One
# for a file given goes to that file in warnings' own format, as python3
# writes it; others are the running script's warning lines.
def _show_warning(msg):
    if msg.file is None:
        _kestro.write(2, "%s: %s (line %s)" % (msg.category.__name__, msg.message, msg.lineno))
        return
    try:
        msg.file.write(warnings._formatwarnmsg(msg))
    except OSError:
        pass

sys.stdout = KestroOutput(0, "<stdout>", "strict")
sys.stderr = KestroOutput(1, "<stderr>", "backslashreplace")
sys.stdin = KestroInput(_SharedInputBuffer(_EmptyInput(_stdin_fd)), encoding="utf-8", errors="surrogateescape")
warnings._showwarnmsg_impl = _stands_for("warnings", "_showwarnmsg_impl", _show_warning)

# What keeps a script from ending, signalling or disarming the program that
# runs it is not here: it sits in C, below every Python name (see
# Kestro.Platform.Python.Fence.h). What follows only makes calls that would
# start a program the host cannot end, or wait without end, work otherwise.
import os, subprocess

# os.spawn*() start their programs by posix_spawn (the interpreter's own
# ones copy the program by fork); a stop ends their wait (time.sleep).
_sleep = time.sleep

def _spawnvef(mode, file, args, env, func):
    if not isinstance(args, (tuple, list)):
        raise TypeError("argv must be a tuple or a list")
    if not args or not args[0]:
        raise ValueError("argv first element cannot be empty")
    search = func.__name__ in ("execvp", "execvpe")
    pid = (os.posix_spawnp if search else os.posix_spawn)(file, args, os.environ if env is None else env)
    if mode == os.P_NOWAIT:
        return pid
    _kestro.waiting_for(pid)
    ended = False
    try:
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                ended = True
                return os.waitstatus_to_exitcode(status)
            _sleep(0.05)
    finally:
        _kestro.waited(pid, ended)

os._spawnvef = _stands_for("os", "_spawnvef", _spawnvef)

# A stop ends the programs the script waits for: the host kills them once
# the stopped script has ended (a stop repeats until then, so no clean-up
# in Python can be counted on). A program is waited for from the start of a
# wait for it, and from its start when subprocess's run() or call() starts
# it. Waits without a time limit look for a stop every 50 ms (such a wait
# would hold the stop until the program ends).
_wait = subprocess.Popen.wait
_communicate = subprocess.Popen.communicate

def _stoppable_wait(self, timeout=None):
    _kestro.waiting_for(self.pid)
    try:
        if timeout is not None:
            return _wait(self, timeout)
        while True:
            try:
                return _wait(self, 0.05)
            except subprocess.TimeoutExpired:
                pass
    finally:
        _kestro.waited(self.pid, self.returncode is not None)

# A communicate() that timed out is taken up again by the next call, which
# may pass no input (it may not pass any once started): that call goes on
# writing the input the first one was given from where it stopped, and
# closes the program's input once all of it is written, so that a program
# that reads to the end of its input (cat, wc) ends. (communicate() itself
# writes only the input it is handed, so its next call would leave the rest
# unwritten and the program waiting for the end of its input.) A wait
# without a limit is such a series of calls, one every 50 ms.
def _communicate_for(self, input, timeout):
    if not self._communication_started or input:
        return _communicate(self, input, timeout)
    rest = self._input if self.stdin is not None and not self.stdin.closed else None
    endtime = subprocess._time() + timeout
    output = self._communicate(rest, endtime, timeout)
    self.wait(timeout=self._remaining_time(endtime))
    return output

# The end of one 50 ms round of such a wait: the output read so far stays
# where the next round goes on from (communicate() would copy all of it into
# each round's exception, which costs a copy of the whole output every
# 50 ms).
def _round_over(endtime, orig_timeout, stdout_seq, stderr_seq, skip_check_and_raise=False):
    if skip_check_and_raise or subprocess._time() > endtime:
        raise subprocess.TimeoutExpired(None, orig_timeout)

def _stoppable_communicate(self, input=None, timeout=None):
    _kestro.waiting_for(self.pid)
    try:
        if timeout is not None:
            return _communicate_for(self, input, timeout)
        self._check_timeout = _round_over
        try:
            while True:
                try:
                    return _communicate_for(self, input, 0.05)
                except subprocess.TimeoutExpired:
                    input = None
        finally:
            self.__dict__.pop("_check_timeout", None)
    finally:
        _kestro.waited(self.pid, self.returncode is not None)

def _waited_from_start(function):
    def waited(*args, **kwargs):
        _kestro.wait_next_program(True)
        try:
            return function(*args, **kwargs)
        finally:
            _kestro.wait_next_program(False)
    waited.__doc__ = function.__doc__
    return _stands_for(function.__module__, function.__qualname__, waited)

_stoppable_wait.__doc__ = _wait.__doc__
_stoppable_communicate.__doc__ = _communicate.__doc__
subprocess.Popen.wait = _stands_for("subprocess", "Popen.wait", _stoppable_wait)
subprocess.Popen.communicate = _stands_for("subprocess", "Popen.communicate", _stoppable_communicate)
subprocess.run = _waited_from_start(subprocess.run)
subprocess.call = _waited_from_start(subprocess.call)

# Some modules, loaded anew (as any a script imports) by the next script
# that imports them, are finished as each load ends (_FinishedLoads):
# linecache (see below) and multiprocessing, as scripts use it:
# - A function or class is sent to multiprocessing's processes by name, and
#   a process of the "spawn" or "forkserver" start method cannot import a
#   script (scripts are no modules): what a script defines itself is
#   refused as it is sent, naming what works, where it would otherwise fail
#   in the new process with a lookup error.
# - Its helper processes (the resource tracker, the fork server) are one
#   for the process, as in any Python program: a module loaded anew takes
#   the helper an earlier load started, where each script would otherwise
#   start one more, left running with a descriptor of it held.
# - Its default start method is "spawn" (Linux's "fork" would copy the
#   program that runs the script, which the fence refuses): a pool or a
#   process pool made without naming one works, and a script's processes
#   start from its own thread, with its folder and umask. "fork" asked for
#   by name is refused as it forks.
import _frozen_importlib_external

_function_type = type(_stands_for)

def _refuse_script_objects(self, obj):
    if isinstance(obj, (type, _function_type)) and getattr(obj, "__module__", None) == "__main__":
        import pickle
        raise pickle.PicklingError(
            "multiprocessing cannot send %s to a process of the \"spawn\" or \"forkserver\" start method: "
            "it is defined in the script, which such a process cannot import; define it in a module of the "
            "Python library folder, or use a thread pool (concurrent.futures.ThreadPoolExecutor, "
            "multiprocessing.pool.ThreadPool)" % getattr(obj, "__qualname__", obj))
    return NotImplemented

def _refuse_in_pickler(module):
    module.ForkingPickler.reducer_override = _refuse_script_objects

_helpers = {}

def _keep_helper(module, name):
    fresh = getattr(module, name)
    kept = _helpers.setdefault(module.__name__, fresh)
    if kept is fresh:
        return
    setattr(module, name, kept)
    # The module's functions that are the helper's methods.
    for attribute, value in list(vars(module).items()):
        if getattr(value, "__self__", None) is fresh:
            setattr(module, attribute, getattr(kept, value.__name__))

def _spawn_by_default(module):
    module._default_context = module.DefaultContext(module._concrete_contexts["spawn"])

# A traceback shows each line's text, as python3 shows a file's: linecache
# knows "<script>" as the lines of the script that the calling thread runs
# (a list that asks for them at each use), so that scripts side by side
# each see their own; a linecache that a script clears forgets them for it.
class _ScriptLines(list):
    __slots__ = ()
    def __len__(self):
        return len(_kestro.script_lines())
    def __getitem__(self, index):
        return _kestro.script_lines()[index]
    def __iter__(self):
        return iter(_kestro.script_lines())

def _know_script_lines(module):
    module.cache["<script>"] = (0, None, _ScriptLines(), "<script>")

# An exception that ends a thread is shown as CPython's own hook shows it,
# through the traceback module (and so linecache), with each line's text:
# CPython's hook in C reads the lines from the file a frame names, and a
# script has none. threading.excepthook stays that hook, whose guard calls
# this function.
import threading

def _thread_excepthook(args, /):
    if args.exc_type == SystemExit:
        return
    stderr = sys.stderr if sys.stderr is not None else getattr(args.thread, "_stderr", None)
    if stderr is None:
        return
    import traceback
    name = args.thread.name if args.thread is not None else threading.get_ident()
    print(f"Exception in thread {name}:", file=stderr, flush=True)
    traceback.print_exception(args.exc_type, args.exc_value, args.exc_traceback, file=stderr)
    stderr.flush()

_kestro.show_thread_exception = _thread_excepthook

# Each script's thread is a main thread to threading, alone or beside
# other scripts, as a python3 program's is: current_thread() there, and
# main_thread() there and in the threads the script starts, is the script's
# own (not a daemon, so that its threads are not daemons by default; it
# cannot join itself), made on first need and gone as the script's code
# ends, when the thread's earlier entry comes back.
class _ScriptMainThread(threading._MainThread):
    def __init__(self, ident, own):
        threading.Thread.__init__(self, name="MainThread", daemon=False)
        # Held while the script's code runs: is_alive() and join() from
        # the script's threads see it.
        self._tstate_lock = threading._allocate_lock()
        self._tstate_lock.acquire()
        self._started.set()
        self._ident = ident
        self._native_id = threading.get_native_id() if own else None
        self._replaced = None
        # What threading.settrace and threading.setprofile set for the
        # threads the script starts.
        self._thread_trace = None
        self._thread_profile = None
    def _enter(self):
        with threading._active_limbo_lock:
            self._replaced = threading._active.get(self._ident)
            threading._active[self._ident] = self
    def _script_ended(self):
        with threading._active_limbo_lock:
            if threading._active.get(self._ident) is self:
                if self._replaced is None:
                    del threading._active[self._ident]
                else:
                    threading._active[self._ident] = self._replaced
        self._replaced = None
        self._thread_trace = self._thread_profile = None
        # Stopped before the lock goes, so that a join() that takes the
        # lock finds it stopped.
        lock = self._tstate_lock
        self._is_stopped = True
        self._tstate_lock = None
        lock.release()

_threading_current_thread = threading.current_thread

def _current_thread():
    main = _kestro.script_main_thread(_ScriptMainThread, True)
    return main if main is not None else _threading_current_thread()

def _main_thread():
    main = _main_thread_of_script()
    return main if main is not None else threading._main_thread

_current_thread.__doc__ = threading.current_thread.__doc__
_main_thread.__doc__ = threading.main_thread.__doc__
threading.current_thread = _stands_for("threading", "current_thread", _current_thread)
threading.main_thread = _stands_for("threading", "main_thread", _main_thread)

# The trace and profile functions a script sets for the threads it starts
# (threading.settrace, threading.setprofile) are its own, as a python3
# program's are: the threads it (or a thread of it) starts while its code
# runs get them as they start, no other script's threads do, and they end
# with the script's code.
def _set_thread_hook(name, function):
    def set_hook(func):
        main = _main_thread_of_script()
        if main is not None:
            setattr(main, name, func)
    def get_hook():
        main = _main_thread_of_script()
        return None if main is None else getattr(main, name)
    getter = getattr(threading, "get" + function.__name__[3:])
    _stands_for("threading", function.__name__, set_hook).__doc__ = function.__doc__
    _stands_for("threading", getter.__name__, get_hook).__doc__ = getter.__doc__
    setattr(threading, set_hook.__name__, set_hook)
    setattr(threading, get_hook.__name__, get_hook)

def _main_thread_of_script():
    return _kestro.script_main_thread(_ScriptMainThread, False)

_set_thread_hook("_thread_trace", threading.settrace)
_set_thread_hook("_thread_profile", threading.setprofile)

_threading_start = threading.Thread.start
_no_own_run = object()

def _put_back_run(thread, own):
    if own is _no_own_run:
        thread.__dict__.pop("run", None)
    else:
        thread.run = own

def _start_with_hooks(self):
    main = _main_thread_of_script()
    trace = None if main is None else main._thread_trace
    profile = None if main is None else main._thread_profile
    if trace is not None or profile is not None:
        run = self.run
        own = self.__dict__.get("run", _no_own_run)
        def run_hooked():
            # As threading sets them: right before the thread's run().
            _put_back_run(self, own)
            if trace is not None:
                sys.settrace(trace)
            if profile is not None:
                sys.setprofile(profile)
            run()
        self.run = run_hooked
        try:
            _threading_start(self)
        except BaseException:
            _put_back_run(self, own)
            raise
    else:
        _threading_start(self)

_start_with_hooks.__name__ = "start"
_start_with_hooks.__qualname__ = "Thread.start"
_start_with_hooks.__doc__ = _threading_start.__doc__
threading.Thread.start = _start_with_hooks

# What a script leaves open of multiprocessing (a pool, a manager, a queue's
# feeder thread) ends with the script, as a program's exit ends it: the
# finalizers with an exit priority of 0 or more that the script registered
# run as it ends, highest priority first (a pool is terminated: its threads
# and workers end); threads it left running find them ended, as daemon
# threads do at a program's exit. Those that threads registered run as the
# program that runs scripts ends, before its programs are killed: a pool's
# threads would otherwise start its killed workers again.
import weakref

_finalizer_modules = weakref.WeakSet()  # every load of multiprocessing.util

def _mark_finalizers(module):
    _finalizer_modules.add(module)
    start = module.Finalize.__init__
    def __init__(self, *args, **kwargs):
        start(self, *args, **kwargs)
        self._kestro_run = _kestro.run_serial()
    module.Finalize.__init__ = __init__

def _end_finalizers(run):
    for module in list(_finalizer_modules):
        registry = module._finalizer_registry
        keys = sorted((key for key in list(registry) if key[0] is not None and key[0] >= 0), reverse=True)
        for key in keys:
            finalizer = registry.get(key)
            if finalizer is None or (run is not None and getattr(finalizer, "_kestro_run", None) != run):
                continue
            try:
                finalizer()
            except Exception:
                import traceback
                traceback.print_exc()

_finished_loads = {
    "linecache": _know_script_lines,
    "multiprocessing.util": _mark_finalizers,
    "multiprocessing.context": _spawn_by_default,
    "multiprocessing.reduction": _refuse_in_pickler,
    "multiprocessing.resource_tracker": lambda module: _keep_helper(module, "_resource_tracker"),
    "multiprocessing.forkserver": lambda module: _keep_helper(module, "_forkserver"),
}

class _FinishedLoads:
    @staticmethod
    def find_spec(name, path=None, target=None):
        finish = _finished_loads.get(name)
        if finish is None:
            return None
        spec = _frozen_importlib_external.PathFinder.find_spec(name, path, target)
        if spec is not None and hasattr(spec.loader, "exec_module"):
            load = spec.loader.exec_module
            def exec_module(module):
                load(module)
                finish(module)
            spec.loader.exec_module = exec_module
        return spec

sys.meta_path.insert(0, _FinishedLoads)
)PY";

// --- the interpreter ------------------------------------------------------------

}  // namespace

std::atomic<bool> gStarted{false};

namespace {
std::once_flag gStartOnce;
std::string gStartError;

// The text of the pending Python error (cleared).
std::string PendingErrorText() {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  TPyRef t(type), v(value), tb(traceback);
  if (!v) return t ? Utf8Of(t.Get()) : std::string("unknown error");
  return std::string(Py_TYPE(v.Get())->tp_name) + ": " + Utf8Of(v.Get());
}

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

// --- the runtime -----------------------------------------------------------------

// The interpreter's home is the runtime the host was built with (the
// libpython it links), never what the environment of a run points to: a
// `python3` first on PATH (pyenv, a virtual environment, conda) would
// otherwise lend it its standard library and extension modules, built for
// another interpreter, and its name as sys.executable, which
// multiprocessing starts.

// "python3.11": the folder of the standard library under <prefix>/lib, and
// the name of the runtime's program.
constexpr const char* cRuntimeName = "python" Py_STRINGIFY(PY_MAJOR_VERSION) "." Py_STRINGIFY(PY_MINOR_VERSION);

bool HasStandardLibrary(const std::filesystem::path& prefix) {
  std::error_code error;
  return std::filesystem::is_regular_file(prefix / "lib" / cRuntimeName / "os.py", error);
}

// The runtime's prefix: where the build found it, or, when it has no
// standard library there (the runtime was moved), the nearest folder above
// the loaded libpython that has one; empty when none has.
std::filesystem::path RuntimePrefix() {
  if (HasStandardLibrary(KESTRO_PYTHON_PREFIX)) return KESTRO_PYTHON_PREFIX;
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&Py_InitializeFromConfig), &info) || !info.dli_fname) return {};
  std::error_code error;
  std::filesystem::path folder = std::filesystem::canonical(info.dli_fname, error).parent_path();
  for (; !error && !folder.empty(); folder = folder.parent_path()) {
    if (HasStandardLibrary(folder)) return folder;
    if (folder == folder.parent_path()) break;
  }
  return {};
}

// The runtime's program: <prefix>/bin/python3.11, else its python3.
std::filesystem::path RuntimeProgram(const std::filesystem::path& prefix) {
  std::error_code error;
  const std::filesystem::path versioned = prefix / "bin" / cRuntimeName;
  if (std::filesystem::exists(versioned, error)) return versioned;
  const std::filesystem::path plain = prefix / "bin" / "python3";
  return std::filesystem::exists(plain, error) ? plain : versioned;
}

// Sets a text of the configuration; clears it and throws on failure.
void SetConfigText(PyConfig& config, wchar_t** field, const std::string& value) {
  const PyStatus status = PyConfig_SetBytesString(&config, field, value.c_str());
  if (!PyStatus_Exception(status)) return;
  PyConfig_Clear(&config);
  throw Exception(std::string("Python cannot start: ") + (status.err_msg ? status.err_msg : "unknown error"));
}

void StartInterpreter() {
  KeepEngineFolder();
  // Under every script's sys.stdin, one for the process: opened before the
  // descriptors the host holds are noted, so that it counts among them.
  const int emptyInput = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  KeepStartDescriptors();
  size_t memoryLimitMB = 0;
  try {
    memoryLimitMB = MemoryLimitMB();
  } catch (const std::exception& e) {
    throw Exception("Python cannot start: " + ExceptionMessage(e));
  }
  if (PyImport_AppendInittab("_kestro", &InitKestroModule) < 0)
    throw Exception("Python cannot start: its module table is full");
  // Isolated from the environment and the user's site folder, UTF-8
  // throughout, no signal handlers (the host program owns its signals), no
  // byte-code files written into script folders.
  PyPreConfig preConfig;
  PyPreConfig_InitIsolatedConfig(&preConfig);
  preConfig.utf8_mode = 1;
  PyStatus status = Py_PreInitialize(&preConfig);
  if (PyStatus_Exception(status))
    throw Exception(std::string("Python cannot start: ") + (status.err_msg ? status.err_msg : "unknown error"));
  // Every block the interpreter allocates from here on is counted: this is
  // where CPython lets its allocators be replaced.
  InstallMemoryLimit(memoryLimitMB);
  // Before the first Python code: no script can remove it.
  InstallAuditHook();
  const std::filesystem::path prefix = RuntimePrefix();
  if (prefix.empty())
    throw Exception(std::string("Python cannot start: the standard library of its runtime (") + cRuntimeName +
                    ") is not found under " + KESTRO_PYTHON_PREFIX + " nor above the library it loaded");
  PyConfig config;
  PyConfig_InitIsolatedConfig(&config);
  SetConfigText(config, &config.home, prefix.string());
  SetConfigText(config, &config.executable, RuntimeProgram(prefix).string());
  config.install_signal_handlers = 0;
  config.write_bytecode = 0;
  config.parse_argv = 0;
  status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status))
    throw Exception(std::string("Python cannot start: ") + (status.err_msg ? status.err_msg : "unknown error"));
  KeepRuntimeExtensions();
  TPyRef globals(InstallFunctionGuards() ? PyDict_New() : nullptr);
  TPyRef inputFd(globals ? PyLong_FromLong(emptyInput) : nullptr);
  if (globals && (!inputFd || PyDict_SetItemString(globals.Get(), "__builtins__", PyEval_GetBuiltins()) < 0 ||
                  PyDict_SetItemString(globals.Get(), "_stdin_fd", inputFd.Get()) < 0))
    globals.Reset();
  TPyRef done(globals ? PyRun_String(cStartUpCode, Py_file_input, globals.Get(), globals.Get()) : nullptr);
  std::string error;
  if (!done) error = PendingErrorText();
  if (error.empty()) {
    PyObject* endFinalizers = PyDict_GetItemString(globals.Get(), "_end_finalizers");  // borrowed
    if (endFinalizers) KeepEndFinalizers(endFinalizers);
  }
  gSharedState = new TSharedState();
  if (error.empty() && !gSharedState->Take()) error = PendingErrorText();
  KeepProcessState();
  // From here on every run takes the lock on its own thread.
  PyEval_SaveThread();
  if (!error.empty()) throw Exception("Python cannot start: " + error);
  StartStopWatcher();
  gStarted.store(true);
  // Before the watcher of programs ends at the exit (registered earlier,
  // so it runs later).
  std::atexit(&EndScriptProgramsAtExit);
}

void EnsureInterpreter() {
  std::call_once(gStartOnce, [] {
    try {
      StartInterpreter();
    } catch (const std::exception& e) {
      // An interpreter that failed to start cannot be started again.
      gStartError = ExceptionMessage(e);
    }
  });
  if (!gStartError.empty()) throw Exception(gStartError);
}

// The interpreter's lock for the calling thread, for its lifetime.
class TGilState {
 public:
  TGilState() : FState(PyGILState_Ensure()) {}
  ~TGilState() { PyGILState_Release(FState); }
  TGilState(const TGilState&) = delete;
  TGilState& operator=(const TGilState&) = delete;

 private:
  PyGILState_STATE FState;
};

// --- errors of a run -----------------------------------------------------------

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

std::string ShortTypeName(PyObject* value) {
  std::string name = Py_TYPE(value)->tp_name;
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// What the pending error means for the run: its error line (empty for an
// exit with success), and whether it is a stop.
struct TRunError {
  std::string Line;
  // The line of the text that Line names; 0 when it names none.
  int32_t TextLine = 0;
  bool Stopped = false;
};

TRunError TakeRunError() {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  TPyRef t(type), v(value), tb(traceback);
  TRunError result;
  if (!v) {
    result.Line = "Unknown error";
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
    message = "out of memory: Python scripts may hold at most " + std::to_string(InstalledMemoryLimitMB()) + " MB";
  result.Line = ShortTypeName(v.Get());
  if (!message.empty()) result.Line += ": " + message;
  if (line > 0) {
    result.Line += " (line " + std::to_string(line) + ")";
    result.TextLine = static_cast<int32_t>(line);
  }
  return result;
}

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

// Puts a name and value into the globals; false with an error set.
bool SetGlobal(PyObject* globals, const std::string& name, const Variant& value) {
  TPyRef key(StrFromUtf8(name));
  TPyRef v(key ? ToPython(value) : nullptr);
  return v && PyDict_SetItem(globals, key.Get(), v.Get()) == 0;
}

using TEntries = std::vector<std::pair<std::string, Variant>>;

bool SameValue(const Variant& a, const Variant& b) {
  if (a.VarType() != b.VarType()) return false;
  if (a.IsInterface()) return a.ToInterface().Get() == b.ToInterface().Get();
  return a.RawInt() == b.RawInt() && a.RawString() == b.RawString() &&
         (a.RawFloat() == b.RawFloat() || (a.RawFloat() != a.RawFloat() && b.RawFloat() != b.RawFloat()));
}

bool SameEntries(const TEntries& a, const TEntries& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].first != b[i].first || !SameValue(a[i].second, b[i].second)) return false;
  return true;
}

// The constants of the last run as Python values. Engines made one after
// another get the same constants, so a run whose list is the last one's
// takes them from here instead of converting each again. Used with the
// interpreter's lock held (which guards it); never freed, as the
// interpreter is not.
struct TConstantsCache {
  TEntries Entries;
  TPyRef Dict;
};
TConstantsCache* gConstants = nullptr;

// The constants as a dict (borrowed); null with an error set.
PyObject* ConstantsDict(const TEntries& entries) {
  if (!gConstants) gConstants = new TConstantsCache();
  if (gConstants->Dict && SameEntries(gConstants->Entries, entries)) return gConstants->Dict.Get();
  gConstants->Dict.Reset();
  TPyRef dict(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [name, value] : entries)
    if (!SetGlobal(dict.Get(), name, value)) return nullptr;
  gConstants->Entries = entries;
  gConstants->Dict = std::move(dict);
  return gConstants->Dict.Get();
}

// --- the host engine ------------------------------------------------------------

class TPythonConstantList : public TInterfacedObject, public virtual IKSScriptConstantList {
 public:
  int32_t GetCount() override { return static_cast<int32_t>(FItems.size()); }
  void Add(const std::string& name, const Variant& value) override { FItems.emplace_back(name, value); }
  const TEntries& Items() const noexcept { return FItems; }

 private:
  TEntries FItems;
};

class TPythonHostEngine : public TInterfacedObject, public virtual IKSScriptEngine {
 public:
  TPythonHostEngine() : FConstants(MakeObject<TPythonConstantList>()) {}

  TRef<IKSScriptConstantList> GetConstantList() override { return TRef<IKSScriptConstantList>(FConstants.Get()); }
  void SetLibraryPath(const std::string& folder) override { FLibraryPath = folder; }

  bool Execute(const std::string& scriptText, const TRef<IKSScriptParamCollection>& params,
               const TRef<IKSScriptCallback>& callback, TEvent& terminateEvent) override {
    if (!callback) throw EArgumentException("A Python script needs a callback for its output");
    EnsureInterpreter();
    TEntries entries;
    const int32_t count = params ? params->GetCount() : 0;
    for (int32_t i = 0; i < count; ++i) {
      TRef<IKSScriptParam> item = params->GetItem(i);
      entries.emplace_back(item->GetName(), item->GetValue());
    }
    TEntries results;
    bool success;
    {
      TGilState gil;
      TRunContext run;
      run.Callback = callback.Get();
      run.TerminateEvent = &terminateEvent;
      TRunScope scope(run);
      // Every line of the run reaches the callback before Execute returns.
      TRunOutputScope output(run);
      // What the script waits for in calls of the engine ends at its stop.
      TScriptStopScope stop(&terminateEvent);
      success = Run(scriptText, entries, results, run);
    }
    for (const auto& [name, value] : results) params->SetValue(name, value);
    return success;
  }

 private:
  // With the lock held. The final values of the entries go to `results`
  // when the script ran to its end.
  bool Run(const std::string& text, const TEntries& entries, TEntries& results, TRunContext& run) {
    TakeMemoryRefused();  // refusals of an earlier run on this thread are not this run's
    FitRecursionLimit();
    TScriptProcessCheck processCheck(run);
    // Its own folder and umask, from here to its end.
    TScriptFolderScope folder(run);
    TPyRef globals(PyDict_New());
    bool ok = globals && AddLibraryPath() && SetGlobal(globals.Get(), "__name__", Variant("__main__")) &&
              PyDict_SetItemString(globals.Get(), "__builtins__", PyEval_GetBuiltins()) == 0;
    if (ok && !FConstants->Items().empty()) {
      PyObject* constants = ConstantsDict(FConstants->Items());
      ok = constants && PyDict_Update(globals.Get(), constants) == 0;
    }
    for (const auto& [name, value] : entries)
      if (ok) ok = SetGlobal(globals.Get(), name, value);
    TRunError error;
    if (!ok) {
      error = TakeRunError();
    } else {
      TPyRef code(Py_CompileString(text.c_str(), cScriptFileName, Py_file_input));
      // A text with a NUL byte would be cut short by the call above.
      if (code && text.find('\0') != std::string::npos) {
        code.Reset();
        PyErr_SetString(PyExc_SyntaxError, "source code cannot contain null bytes");
      }
      if (!code) {
        error = TakeRunError();
      } else {
        const uint64_t watchId = WatchRun(run);
        SetScriptText(run, &text);
        TPyRef value(PyEval_EvalCode(code.Get(), globals.Get(), globals.Get()));
        if (!value && PyErr_ExceptionMatches(PyExc_MemoryError)) {
          // What took a script to the memory limit is mostly held by its
          // globals: they go first, so that the error line can be made.
          PyObject *type, *exception, *traceback;
          PyErr_Fetch(&type, &exception, &traceback);
          PyDict_Clear(globals.Get());
          PyErr_Restore(type, exception, traceback);
        }
        if (!value) error = TakeRunError();
        UnwatchRun(watchId);
        // The trace of a stop (or a trace or profile function the script
        // set) must not reach the next Python code this thread runs.
        processCheck.RestoreThread();
        EndRunFinalizers(run);
        EndWaitedPrograms(run);
      }
    }
    // The run's own output comes before its error line.
    FlushRun(run);
    bool success = error.Line.empty() && !error.Stopped;
    if (!error.Line.empty() && !EmitLine(run, TLineKind::Error, error.Line, error.TextLine)) PyErr_Clear();
    if (success) {
      for (const auto& [name, value] : entries) {
        PyObject* final = PyDict_GetItemString(globals.Get(), name.c_str());  // borrowed
        if (final) results.emplace_back(name, FromPython(final));
      }
    }
    // Functions the script defined refer to its globals: emptying them
    // breaks that cycle at once, unless a thread the script started still
    // runs those functions.
    const bool threadsRun = KeepGlobalsForThreads(run, globals.Get());
    if (!threadsRun && globals) PyDict_Clear(globals.Get());
    // The engine's folder and umask back on this thread.
    folder.End(threadsRun);
    PyErr_Clear();
    // Descriptors the script opened by number and left open are closed, as
    // a process's are when it exits (left to a thread that still runs): the
    // host's own programs and files need the room.
    if (!threadsRun) CloseRawDescriptors(run);
    // Modules and tables are shared by the scripts that run at the same time
    // and the threads they started: put back once none of them is left.
    if (processCheck.IsLast() && ScriptThreadsAlive() == 0) RestoreSharedState();
    // What the script changed in the process, once what it held is gone
    // (a file object over a standard stream closes it as it goes).
    const std::vector<std::string> unrestored = processCheck.Finish();
    for (const std::string& line : unrestored)
      if (!EmitLine(run, TLineKind::Error, line)) PyErr_Clear();
    if (!unrestored.empty()) {
      success = false;
      results.clear();
    }
    return success;
  }

  // Puts the library folder at the end of sys.path once; false with an
  // error set.
  bool AddLibraryPath() {
    if (FLibraryPath.empty()) return true;
    PyObject* path = PySys_GetObject("path");  // borrowed
    if (!path || !PyList_Check(path)) return true;
    TPyRef folder(StrFromUtf8(FLibraryPath));
    if (!folder) return false;
    const int found = PySequence_Contains(path, folder.Get());
    if (found < 0) return false;
    return found == 1 || PyList_Append(path, folder.Get()) == 0;
  }

  TRef<TPythonConstantList> FConstants;
  std::string FLibraryPath;
};

}  // namespace

void RestoreSharedState() {
  if (gSharedState) gSharedState->Restore();
}

}  // namespace PythonHost

}  // namespace Kestro::Platform

using namespace Kestro::Core;
namespace PythonModule = Kestro::Platform::PythonHost;

// A new host engine object in `engine`; false with the error's text in
// `error` (nothing may be thrown across the module's edge).
extern "C" bool KestroPythonHostCreate(TRef<IKSScriptEngine>& engine, std::string& error) noexcept {
  try {
    engine = MakeObject<PythonModule::TPythonHostEngine>();
    return true;
  } catch (const std::exception& e) {
    error = ExceptionMessage(e);
    return false;
  }
}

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

extern "C" bool KestroPythonHostStarted() noexcept { return PythonModule::gStarted.load(); }

// See Kestro.Platform.ScriptHost.PythonModule.h. A thread of its own takes
// the interpreter's lock, ends what scripts left open (as the exit would,
// for a bounded time) and keeps the lock (a script that holds it may hold
// it beyond the wait); the caller waits for that, then for the writes under
// way, each until the deadline at the latest.
extern "C" void KestroPythonHostHoldThreads(int waitMs) noexcept {
  if (!PythonModule::gStarted.load()) return;
  static std::atomic<bool> held{false};
  static std::once_flag holding;
  bool ending = false;
  try {
    std::call_once(holding, [&ending] {
      // What scripts left open (a pool and its threads) ends first, as it
      // would at the exit, which then finds it done: the exit cannot take
      // the interpreter's lock that this thread keeps.
      ending = PythonModule::BeginEndingScripts();
      std::thread([ending] {
        // Signals are the host's business.
        sigset_t all;
        sigfillset(&all);
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigdelset(&all, sig);
        ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
        PyGILState_Ensure();
        if (ending) PythonModule::EndWhatScriptsLeftOpen();
        held.store(true);
        for (;;) ::pause();
      }).detach();
    });
  } catch (const std::exception&) {
    return;  // no thread to be had: the threads go on
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs) +
                        (ending ? PythonModule::cMostEndingWait : std::chrono::seconds(0));
  while (!held.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  PythonModule::HostWritesDone(deadline);
}
