# Run once as the interpreter starts: see Kestro.Platform.Python.StartUpCode.cpp.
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
# the stopped script has ended (its clean-up, which the stop lets run for a
# bounded time, may be stopped in turn before it kills them itself). A program is waited for from the start of a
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

# A terminate kills every program of the run at once, the workers of a
# pool among them. The pool then starts none again (its threads would, and
# the helpers they need with them: programs started after the terminate),
# and its end takes the locks of its queues that only its workers take
# (the task queue's read lock, which an idle worker holds while it waits
# for a task; the result queue's write lock) only while a worker may still
# give them back: a worker killed holding one never does, so once every
# worker has ended, the end goes on without it.
import operator

class _WorkersLock:
    """Stands for such a lock in the pool's end, which takes it blocking."""
    def __init__(self, lock, workers):
        self._lock = lock
        self._workers = workers
        # The host's threads take it one at a time: when it cannot be
        # taken, a worker holds it.
        self._own = threading.Lock()
        self._taken = False
    def acquire(self, block=True, timeout=None):
        self._own.acquire()
        try:
            while not self._lock.acquire(timeout=0.05):
                if all(worker.exitcode is not None for worker in self._workers):
                    return True
        except BaseException:
            self._own.release()
            raise
        self._taken = True
        return True
    def release(self):
        if self._taken:
            self._taken = False
            self._lock.release()
        self._own.release()
    __enter__ = acquire
    def __exit__(self, *exc):
        self.release()
    # A worker that starts meanwhile is sent the lock itself.
    def __reduce__(self):
        return operator.itemgetter(0), ([self._lock],)

def _end_pools_after_kills(module):
    pool = module.Pool
    end = pool._terminate_pool.__func__
    def _terminate_pool(cls, taskqueue, inqueue, outqueue, workers, *rest):
        if hasattr(inqueue, "_rlock"):  # (a thread pool's queues have none)
            inqueue._rlock = _WorkersLock(inqueue._rlock, workers)
            outqueue._wlock = _WorkersLock(outqueue._wlock, workers)
        return end(cls, taskqueue, inqueue, outqueue, workers, *rest)
    repopulate = pool._repopulate_pool_static
    def _repopulate_pool_static(*args):
        if not _kestro.programs_killed():
            return repopulate(*args)
    pool._terminate_pool = classmethod(_stands_for(module.__name__, "Pool._terminate_pool", _terminate_pool))
    pool._repopulate_pool_static = staticmethod(
        _stands_for(module.__name__, "Pool._repopulate_pool_static", _repopulate_pool_static))

# The resource tracker, killed with the other programs by a terminate, holds
# nothing once it is gone: what is unregistered then (a semaphore that a
# pool's end unlinks) goes to the tracker that took it or nowhere, never to
# a tracker started again to take it ("process died unexpectedly,
# relaunching"; a new one does not know it; and none can start as the
# program that runs scripts ends). Kept, as one tracker serves every
# script.
def _keep_tracker(module):
    _keep_helper(module, "_resource_tracker")
    tracker = module._resource_tracker
    if "_send" in vars(tracker):
        return
    send = tracker._send
    taken_by = {}  # (name, kind): the tracker process that took it
    def _send(cmd, name, rtype):
        if cmd != "UNREGISTER":
            send(cmd, name, rtype)
            if cmd == "REGISTER":
                with tracker._lock:
                    taken_by[name, rtype] = tracker._pid
            return
        with tracker._lock:
            if taken_by.pop((name, rtype), None) != tracker._pid or tracker._fd is None:
                return
            try:
                os.write(tracker._fd, ("UNREGISTER:%s:%s\n" % (name, rtype)).encode("ascii"))
            except OSError:
                pass  # it has ended since
    tracker._send = _send

# multiprocessing's processes (a worker, the resource tracker, the fork
# server) run the interpreter's program, sys.executable: this runtime's
# python3.11, the one program that reads its preparation data. Where the
# runtime has none, a start is refused with that reason (the program's
# failed exec would go unseen: the worker that never starts is started
# again, and the script waits for it).
def _check_spawned_program(module):
    get_executable = module.get_executable
    def checked():
        program = get_executable()
        if not os.access(program, os.X_OK):
            raise FileNotFoundError(
                "multiprocessing cannot start a process: its program %s is not there (the Python %d.%d that runs "
                "scripts has no python%d.%d program); install it, name one of the same Python with "
                "multiprocessing.set_executable, or use a thread pool (concurrent.futures.ThreadPoolExecutor)"
                % (os.fsdecode(program), *sys.version_info[:2], *sys.version_info[:2]))
        return program
    module.get_executable = _stands_for(module.__name__, "get_executable", checked)

_finished_loads = {
    "multiprocessing.spawn": _check_spawned_program,
    "linecache": _know_script_lines,
    "multiprocessing.util": _mark_finalizers,
    "multiprocessing.context": _spawn_by_default,
    "multiprocessing.reduction": _refuse_in_pickler,
    "multiprocessing.pool": _end_pools_after_kills,
    "multiprocessing.resource_tracker": _keep_tracker,
    "multiprocessing.forkserver": lambda module: _keep_helper(module, "_forkserver"),
    "_ssl": _kestro.guard_loaded,
    "resource": _kestro.guard_loaded,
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
