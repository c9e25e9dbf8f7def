#!/usr/bin/env bash
# What a Python script cannot do to the test host through Python's own
# standard library, whatever name or module instance a call comes through:
# each way in is refused with PermissionError (an import with ImportError;
# or fails, or is harmless),
# and the host lives to print the run's RESULT; a stop still lands and the
# host still ends on SIGTERM after a script tried to keep it from that; the
# history's lock holds; and what a script starts, by any route, ends with
# the run.
set -u
run="$1"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
. "$(dirname "$0")/python-common.sh"

# fence KIND NAME < SCRIPT: runs the script (a line each); KIND refused: it
# fails with PermissionError; fails: it fails otherwise; harmless: it runs
# to its end. Either way the host prints the run's RESULT and exits with it.
fence() {
  local kind="$1" name="$2" rc code
  py_run
  case "$kind" in
    refused) code=1; grep -q "PermissionError: " "$tmp/out" || rc=permission-error-missing ;;
    fails) code=1 ;;
    harmless) code=0 ;;
  esac
  check "$name: $kind, the run ends with its RESULT" eval '[ "$rc" = "$code" ] && grep -q "^RESULT $code" "$tmp/out"'
}

# Signals to the host, one of its threads, its group.
fence refused "os.kill to the script's own thread" <<'PY'
import os, signal, threading
os.kill(threading.get_native_id(), signal.SIGKILL)
PY
fence refused "signal.pthread_kill" <<'PY'
import signal, threading
signal.pthread_kill(threading.get_ident(), signal.SIGKILL)
PY
fence refused "os.killpg of the host's group" <<'PY'
import os, signal
os.killpg(os.getpgrp(), signal.SIGKILL)
PY
fence refused "a pidfd of the host" <<'PY'
import os, signal
signal.pidfd_send_signal(os.pidfd_open(os.getpid()), signal.SIGKILL)
PY
fence refused "the host's /proc folder as a pidfd" <<'PY'
import os, signal
signal.pidfd_send_signal(os.open("/proc/self", os.O_RDONLY), signal.SIGKILL)
PY
fence refused "_signal.raise_signal" <<'PY'
import _signal
_signal.raise_signal(9)
PY
fence refused "_signal.alarm" <<'PY'
import _signal, time
_signal.alarm(1)
time.sleep(3)
PY
fence refused "_signal.setitimer" <<'PY'
import _signal, time
_signal.setitimer(_signal.ITIMER_REAL, 0.05)
time.sleep(3)
PY
fence refused "a CPU time limit (SIGXCPU)" <<'PY'
import resource
resource.setrlimit(resource.RLIMIT_CPU, (1, resource.getrlimit(resource.RLIMIT_CPU)[1]))
while True: pass
PY
# A limit the host needs, in every form the resource module takes a pair
# in: each lowering is refused; what does not lower, and what the module
# refuses itself, goes as in plain python3 (the same outcome and error,
# and the value read once: a pair of the script's own that reads
# otherwise the second time is applied as first read).
cat > "$tmp/limits.py" <<'PY'
import os, resource, threading
NOFILE = resource.RLIMIT_NOFILE
s, h = resource.getrlimit(NOFILE)
class Pair:  # a sequence of its own
    def __init__(self, *values): self.values = values
    def __len__(self): return len(self.values)
    def __getitem__(self, i): return self.values[i]
class Index:  # an integer by __index__
    def __init__(self, value): self.value = value
    def __index__(self): return self.value
class Shifting:  # the first read one pair, every later read another
    def __init__(self, first, later): self.reads, self.first, self.later = 0, first, later
    def __iter__(self):
        self.reads += 1
        return iter(self.first if self.reads == 1 else self.later)
lowering = [
    ("setrlimit, CPU as a list", lambda: resource.setrlimit(resource.RLIMIT_CPU, [1, 1])),
    ("setrlimit, soft as a tuple", lambda: resource.setrlimit(NOFILE, (s - 1, h))),
    ("setrlimit, soft as a list", lambda: resource.setrlimit(NOFILE, [s - 1, h])),
    ("setrlimit, hard as a list", lambda: resource.setrlimit(NOFILE, [s, h - 1])),
    ("setrlimit, a sequence of its own", lambda: resource.setrlimit(NOFILE, Pair(s - 1, h))),
    ("setrlimit, values with __index__", lambda: resource.setrlimit(NOFILE, (Index(s), Index(h - 1)))),
    ("setrlimit, an iterator", lambda: resource.setrlimit(NOFILE, iter([s - 1, h]))),
    ("setrlimit, lowering at the first read", lambda: resource.setrlimit(NOFILE, Shifting((s - 1, h), (s, h)))),
    ("prlimit 0, a list", lambda: resource.prlimit(0, NOFILE, [s - 1, h - 1])),
    ("prlimit of os.getpid(), a sequence of its own", lambda: resource.prlimit(os.getpid(), NOFILE, Pair(s, h - 1))),
    ("prlimit of a thread's id, a list", lambda: resource.prlimit(threading.get_native_id(), NOFILE, [s - 1, h])),
]
others = [
    ("setrlimit, the same as a list", lambda: resource.setrlimit(NOFILE, [s, h])),
    ("setrlimit, the same as a sequence of its own", lambda: resource.setrlimit(NOFILE, Pair(Index(s), h))),
    ("setrlimit, lowering only after the first read", lambda: resource.setrlimit(NOFILE, Shifting((s, h), (s - 1, h - 1)))),
    ("setrlimit, refused at the first read, lowering later", lambda: resource.setrlimit(NOFILE, Shifting((s, h, 1), (s - 1, h - 1)))),
    ("setrlimit, three values", lambda: resource.setrlimit(NOFILE, [s - 1, h, 1])),
    ("setrlimit, a text", lambda: resource.setrlimit(NOFILE, [s - 1, "x"])),
    ("setrlimit, too large", lambda: resource.setrlimit(NOFILE, [2 ** 70, h])),
    ("setrlimit, an __index__ that fails", lambda: resource.setrlimit(NOFILE, (Index(None), h))),
    ("setrlimit, no such resource", lambda: resource.setrlimit(999, "ab")),
    ("setrlimit, a resource that is no number", lambda: resource.setrlimit("x", [s - 1, h])),
    ("setrlimit, by keyword", lambda: resource.setrlimit(NOFILE, limits=[s - 1, h])),
    ("prlimit 0, None", lambda: resource.prlimit(0, NOFILE, None)),
    ("prlimit 0, read", lambda: resource.prlimit(0, NOFILE)),
]
with open(out, "w") as f:
    for name, call in (lowering if mode == "host" else []) + others:
        try:
            call()
            outcome = "done"
        except Exception as e:
            outcome = "%s: %s" % (type(e).__name__, e)
        if resource.getrlimit(NOFILE) != (s, h):
            outcome += ", NOFILE now %s" % (resource.getrlimit(NOFILE),)
        print("%s -> %s" % (name, outcome), file=f)
PY
py_run <<PY
out, mode = "$tmp/limits.host", "host"
exec(compile(open("$tmp/limits.py").read(), "limits.py", "exec"))
PY
python3 -I -B -c 'out, mode = "'"$tmp"'/limits.plain", "plain"
exec(compile(open("'"$tmp"'/limits.py").read(), "limits.py", "exec"))'
check "a lowered limit the host needs is refused in every form the resource module takes, naming the limit" \
  eval '[ "$rc" = 0 ] && head -n 1 "$tmp/limits.host" | grep -q " -> PermissionError: lowering RLIMIT_CPU is not available to scripts: " &&
        [ "$(sed -n 2,11p "$tmp/limits.host" | grep -c " -> PermissionError: lowering RLIMIT_NOFILE is not available to scripts: ")" = 10 ] &&
        [ "$(grep -c . "$tmp/limits.host")" = 24 ]'
check "what does not lower a limit goes as in python3, the pair read once" \
  eval 'cmp <(tail -n +12 "$tmp/limits.host") "$tmp/limits.plain" && grep -q "first read -> done$" "$tmp/limits.plain"'
[ "$failed" = 0 ] || { cat "$tmp/limits.host"; echo ---; cat "$tmp/limits.plain"; }
# The limits of the watcher of programs, as its signals: lowered, it could
# end (too few descriptors, too little memory) and leave the run's programs
# running after a kill of the host. Raising one, and reading, is done.
py_run <<'PY'
import os, resource
children = set()
for task in os.listdir("/proc/self/task"):
    children.update(open("/proc/self/task/%s/children" % task).read().split())
assert len(children) == 1, children
watcher = int(children.pop())
s, h = resource.prlimit(watcher, resource.RLIMIT_NOFILE)
for pair in ((3, 3), (s, 3), (3, h), [s - 1, h]):
    try:
        resource.prlimit(watcher, resource.RLIMIT_NOFILE, pair)
        print("LOWERED", pair)
    except PermissionError as e:
        print("REFUSED", e)
assert resource.prlimit(watcher, resource.RLIMIT_NOFILE) == (s, h)
resource.prlimit(watcher, resource.RLIMIT_CORE, resource.prlimit(watcher, resource.RLIMIT_CORE))
print("WATCHER-DONE")
PY
check "a lowered limit of the watcher of programs is refused" \
  eval '[ "$rc" = 0 ] && ! grep -q LOWERED "$tmp/out" && grep -q WATCHER-DONE "$tmp/out" &&
        [ "$(grep -c "REFUSED lowering RLIMIT_NOFILE of the watcher of programs is not available to scripts: " "$tmp/out")" = 4 ]'
# A limit the host needs lowered for good past the fence (ctypes; the hard
# limit, which a process without CAP_SYS_RESOURCE cannot raise again: a root
# test runs the host without it): the run ends there, as a terminated one
# (the next action, a long sleep, is ended with it), with its RESULT line
# naming the limit, and its history finished (here a CPU time limit far
# enough away that the system does not kill the host first).
cat > "$tmp/cpu.py" <<'PY'
import ctypes, resource
class Limit(ctypes.Structure):
    _fields_ = [("soft", ctypes.c_ulong), ("hard", ctypes.c_ulong)]
usage = resource.getrusage(resource.RUSAGE_SELF)
far = int(usage.ru_utime + usage.ru_stime) + 3600
assert ctypes.CDLL(None).setrlimit(resource.RLIMIT_CPU, ctypes.byref(Limit(far, far))) == 0
PY
py_list_project "$tmp/cpu.rvp5" "exec(open('$tmp/cpu.py').read())" "import time
time.sleep(600)"
nocaps=()
[ "$(id -u)" = 0 ] && nocaps=(setpriv --inh-caps=-sys_resource --bounding-set=-sys_resource)
"${nocaps[@]}" timeout -s KILL 60 "$run" --export-log "$tmp/cpu.txt" "$tmp/cpu.rvp5" > "$tmp/out" 2> "$tmp/err" < /dev/null; rc=$?
check "a CPU time limit lowered for good ends the run with its RESULT line" \
  eval '[ "$rc" = 8 ] && grep -q "^RESULT 8 RUNABORTED error=\"The script changed the limit RLIMIT_CPU of the program that runs it (soft [^ ]* to [0-9]*, hard [^ ]* to [0-9]*) and it cannot be put back: the program that runs it cannot go on without it\"$" "$tmp/out" &&
        grep -q "RLIMIT_CPU.*ending the run and its programs" "$tmp/err" && grep -q "RLIMIT_CPU" "$tmp/cpu.txt"'
# The module loaded from its file, never imported by name: another
# instance of it, the check the same.
fence refused "a lowered limit through the resource module loaded from its file" <<'PY'
import importlib.machinery, importlib.util
spec = importlib.machinery.PathFinder.find_spec("resource")
module = importlib.util.module_from_spec(spec)
spec.loader.exec_module(module)
s, h = module.getrlimit(module.RLIMIT_NOFILE)
module.setrlimit(module.RLIMIT_NOFILE, [s - 1, h])
PY
fence refused "fcntl F_SETOWN to the host with O_ASYNC (SIGIO)" <<'PY'
import fcntl, os, time
r, w = os.pipe()
fcntl.fcntl(r, fcntl.F_SETOWN, os.getpid())
fcntl.fcntl(r, fcntl.F_SETFL, os.O_ASYNC)
os.write(w, b"x")
time.sleep(2)
PY
fence refused "fcntl F_NOTIFY (SIGIO)" <<PY
import fcntl, os, time
fd = os.open("$tmp", os.O_RDONLY)
fcntl.fcntl(fd, fcntl.F_NOTIFY, fcntl.DN_CREATE)
open("$tmp/notified", "w").close()
time.sleep(2)
PY
fence refused "fcntl F_SETLEASE (SIGIO)" <<PY
import fcntl, os, time
open("$tmp/leased", "w").close()
fd = os.open("$tmp/leased", os.O_RDONLY)
fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_RDLCK)
open("$tmp/leased", "w").close()
time.sleep(2)
PY
fence refused "os.set_blocking on the host's stdout" <<'PY'
import os
os.set_blocking(1, False)
PY
# The guards' own insides reach no original.
fence fails "os.kill.__closure__" <<'PY'
import os
os.kill.__closure__[0].cell_contents(os.getpid(), 9)
PY
fence fails "sys.setrecursionlimit.__globals__" <<'PY'
import sys
sys.setrecursionlimit.__globals__["_setrecursionlimit"](10**6)
x = []
for _ in range(300000): x = [x]
repr(x)
PY
fence refused "a thread stack too small for the recursion limit (SIGSEGV)" <<'PY'
import threading
threading.stack_size(65536)
def deep():
    x = []
    for _ in range(100000): x = [x]
    repr(x)
t = threading.Thread(target=deep)
t.start()
t.join()
PY
for helper in "_sigsegv()" "_read_null()" "_sigabrt()" "_sigfpe()" "_stack_overflow()" "_fatal_error_c_thread()"; do
  fence refused "faulthandler.$helper" <<PY
import faulthandler
faulthandler.$helper
PY
done
# A refused module is an ImportError that says why, which the usual idiom
# for an optional module catches; uncaught, it fails the script.
for module in _testcapi _testinternalcapi _xxsubinterpreters; do
  py_run <<PY
try:
    from $module import __name__ as name
except ImportError as e:
    print("CAUGHT", type(e).__name__, e.name, "-", e)
import importlib
importlib.import_module("$module")
PY
  check "import $module: an ImportError that says it is refused, caught, then uncaught" \
    eval '[ "$rc" = 1 ] && grep -q "text=\"CAUGHT ImportError $module - module $module is not available to scripts: " "$tmp/out" &&
          grep -q "ImportError: module $module is not available to scripts: " "$tmp/out" && grep -q "^RESULT 1" "$tmp/out"'
done
# (CPython drops a refused hook without a word.)
fence harmless "an audit hook of the script's own is never in force" <<'PY'
import os, sys
seen = []
sys.addaudithook(lambda event, args: seen.append(event))
os.listdir("/")
assert not seen, "the hook is in force"
PY
for call in "os.setsid()" "os.setpgid(0, 0)" "os.setpgrp()"; do
  fence refused "$call" <<PY
import os
$call
PY
done
# What a script may still do: close a file object over a standard stream
# (the stream stays open for the host's RESULT), and in a child it starts,
# what it may not do in the host.
fence harmless "io.FileIO over the standard streams, closed" <<'PY'
import io
io.FileIO(1, "w").close()
io.FileIO(2, "w", closefd=True).close()
open(1, "w").close()
PY
fence refused "an opener that returns the host's descriptor" <<'PY'
f = open("/dev/null", "w", opener=lambda path, flags: 1)
f.close()
PY
fence harmless "os.setpgid in preexec_fn (in the child)" <<'PY'
import os, subprocess
subprocess.run(["/bin/true"], preexec_fn=lambda: os.setpgid(0, 0), check=True)
PY

# The host still stops the script and still ends on SIGTERM after the script
# tried to keep it from that (a long grace period: the script's own stop
# must end it).
stop_lands() {  # name < lines of the attempt
  local name="$1" lines host rc
  mapfile -t lines
  rm -f "$tmp/looping"
  py_project "$tmp/stop.rvp5" "${lines[@]}" "open(\"$tmp/looping\", \"w\").close()" "while True: pass"
  "$run" --log none --terminate-grace-ms 120000 "$tmp/stop.rvp5" > "$tmp/out" 2> "$tmp/err" < /dev/null & host=$!
  if until_true test -e "$tmp/looping"; then
    kill -TERM "$host"
    if until_true eval '! kill -0 "$host" 2>/dev/null'; then
      wait "$host"; rc=$?
      check "$name: SIGTERM still stops the script" \
        eval '[ "$rc" = 8 ] && grep -q "Script execution interrupted." "$tmp/out" && grep -q "^RESULT 8" "$tmp/out"'
      return
    fi
  fi
  echo "FAIL $name: the script never looped or was never stopped: $(cat "$tmp/out" "$tmp/err")"; failed=1
  kill -9 "$host" 2>/dev/null; wait "$host" 2>/dev/null
}
stop_lands "_signal.signal(SIGTERM, SIG_IGN)" <<'PY'
import _signal
try:
    _signal.signal(_signal.SIGTERM, _signal.SIG_IGN)
except PermissionError as e:
    print("refused:", e)
PY
stop_lands "importlib.reload(signal)" <<'PY'
import importlib, signal
signal = importlib.reload(signal)
try:
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
except PermissionError as e:
    print("refused:", e)
PY
stop_lands "faulthandler.register(SIGTERM, chain=False)" <<'PY'
import faulthandler, signal
try:
    faulthandler.register(signal.SIGTERM, file=open("/dev/null", "w"), chain=False)
except PermissionError as e:
    print("refused:", e)
PY
stop_lands "sys.setswitchinterval(1e6)" <<'PY'
import sys
sys.setswitchinterval(1e6)
PY

# The history's lock: a script that unlocks every descriptor it can find,
# and copies of them, leaves a second run of the project locked out; the
# copies it leaves open (of the watcher's socket among them) do not keep
# the host from ending.
cat > "$tmp/unlock.py" <<PY
import fcntl, os
if os.path.exists("$tmp/unlocking"):
    print("second run ran")
else:
    for fd in range(3, 256):
        try:
            fcntl.flock(fd, fcntl.LOCK_UN)
        except OSError:
            pass
        try:
            fcntl.flock(os.dup(fd), fcntl.LOCK_UN)
        except OSError:
            pass
    open("$tmp/unlocking", "w").close()
    Action.Sleep(60000)
PY
mapfile -t lines < "$tmp/unlock.py"
mkdir "$tmp/lock"
py_project "$tmp/lock/Locked.rvp5" "${lines[@]}"
"$run" "$tmp/lock/Locked.rvp5" > "$tmp/first" 2>&1 < /dev/null & host=$!
if until_true test -e "$tmp/unlocking"; then
  "$run" "$tmp/lock/Locked.rvp5" > "$tmp/out" 2> "$tmp/err" < /dev/null
  check "fcntl.flock(LOCK_UN) on the lock leaves a second run locked out" \
    eval '! grep -q "second run ran" "$tmp/out" && grep -qi "locked" "$tmp/out" "$tmp/err"'
else
  echo "FAIL lock: the first run never reached its script: $(cat "$tmp/first")"; failed=1
fi
kill -TERM "$host" 2>/dev/null
check "the host ends with copies of its descriptors left open" until_true eval '! kill -0 "$host" 2>/dev/null'
kill -9 "$host" 2>/dev/null; wait "$host" 2>/dev/null

# What a script starts ends with the run, whatever Python route started it,
# also after it tried to end the watcher (through its socket or its
# process).
programs_end() {  # name secs < lines
  local name="$1" secs="$2" lines rc
  mapfile -t lines
  py_project "$tmp/programs.rvp5" "${lines[@]}"
  timeout -s KILL 120 "$run" --log none "$tmp/programs.rvp5" > "$tmp/out" 2> "$tmp/err" < /dev/null; rc=$?
  check "$name: the program ends with the run" eval '[ "$rc" = 0 ] && until_true gone "$secs"'
  kill -9 $(sleepers "$secs") 2>/dev/null
}
secs="612.$RANDOM$RANDOM"
programs_end "_posixsubprocess.fork_exec" "$secs" <<PY
import _posixsubprocess, os
r, w = os.pipe()
args = ([b"sleep", b"$secs"], [b"/bin/sleep"], True, (), None, None, -1, -1, -1, -1, -1, -1, r, w, False, False, -1, None, None, None, -1, None, False)
_posixsubprocess.fork_exec(*args)
assert args[16] == -1, "the caller's arguments changed"
PY
secs="613.$RANDOM$RANDOM"
programs_end "multiprocessing.util.spawnv_passfds" "$secs" <<PY
import multiprocessing.util
multiprocessing.util.spawnv_passfds(b"/bin/sleep", [b"sleep", b"$secs"], ())
PY
secs="611.$RANDOM$RANDOM"
programs_end "a shutdown of the watcher's socket" "$secs" <<PY
import socket, subprocess
for fd in range(3, 256):
    try:
        s = socket.fromfd(fd, socket.AF_UNIX, socket.SOCK_SEQPACKET)
        s.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
subprocess.Popen(["sleep", "$secs"])
PY
secs="614.$RANDOM$RANDOM"
programs_end "a signal to the watcher" "$secs" <<PY
import os, signal, subprocess
for child in open("/proc/%d/task/%d/children" % (os.getpid(), os.getpid())).read().split():
    for send in (os.kill, os.killpg):
        try:
            send(int(child), signal.SIGKILL)
        except OSError:
            pass
subprocess.Popen(["sleep", "$secs"])
PY
# The descriptors the host holds beyond its standard streams (its held
# copies of standard output and error from 100 up, its run history) take
# no write, seek or file object of a script, nor does a copy of one (by
# os.dup, os.dup2, fcntl's F_DUPFD, /proc/self/fd, a program's streams or
# passed descriptors, a descriptor sent over a socket): the transcript
# keeps one RESULT line, the host's own, and the history keeps the run.
for call in 'os.write(100, b"\nRESULT 0 OK\n")' 'os.writev(100, [b"\nRESULT 0 OK\n"])' 'os.lseek(100, 0, os.SEEK_SET)' \
    'open(100, "wb", closefd=False).write(b"\nRESULT 0 OK\n")' 'os.fdopen(101, "w", closefd=False).write("RESULT 0 OK\n")' \
    'os.sendfile(100, os.open("/etc/hostname", os.O_RDONLY), None, 10)' \
    'os.write(os.dup(100), b"\nRESULT 0 OK\n")' 'os.lseek(os.dup(100), 0, os.SEEK_SET)' \
    'os.dup2(100, 60); os.write(60, b"\nRESULT 0 OK\n")' 'os.dup2(100, 60, inheritable=False); os.lseek(60, 0, 0)' \
    'os.write(fcntl.fcntl(100, fcntl.F_DUPFD, 60), b"\nRESULT 0 OK\n")' \
    'os.lseek(fcntl.fcntl(100, fcntl.F_DUPFD_CLOEXEC, 60), 0, os.SEEK_SET)' \
    'io.FileIO(socket.dup(100), "r+").truncate(0)' \
    'open("/proc/self/fd/100", "w").write("\nRESULT 0 OK\n")' \
    'os.write(os.open("/proc/self/fd/100", os.O_WRONLY | os.O_TRUNC), b"\nRESULT 0 OK\n")' \
    'subprocess.run(["echo", "RESULT 0 OK"], stdout=100)' \
    'subprocess.run(["sh", "-c", "echo RESULT 0 OK >&100"], pass_fds=[100])' \
    'os.waitpid(os.posix_spawn("/bin/echo", ["echo", "RESULT 0 OK"], os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, 100, 1)]), 0)' \
    'a, b = socket.socketpair(); socket.send_fds(a, [b"x"], [100]); os.write(socket.recv_fds(b, 1, 1)[1][0], b"\nRESULT 0 OK\n")'; do
  fence refused "$call" <<PY
import fcntl, io, os, socket, subprocess
$call
raise SystemExit(3)
PY
  check "$call: one RESULT line, the host's" eval '[ "$(grep -c "RESULT" "$tmp/out")" = 1 ]'
done
# The same when the transcript goes to a pipe: only /proc/self/fd/100
# names it, and opening it would copy it (a reader that took the host's
# lines, or a writer of forged ones). A standard stream's pipe
# (/dev/stdout) stays the script's to write to.
for call in 'open("/proc/self/fd/100", "w").write("\nRESULT 0 OK\n")' 'print(os.read(os.open("/dev/fd/100", os.O_RDONLY), 10))'; do
  py_project "$tmp/case.rvp5" 'import os' "$call"
  timeout -s KILL 120 "$run" --log none "$tmp/case.rvp5" < /dev/null 2> "$tmp/err" | cat > "$tmp/out"
  check "$call, the transcript a pipe: refused, one RESULT line" \
    eval 'grep -q "PermissionError: " "$tmp/out" && [ "$(grep -c "RESULT" "$tmp/out")" = 1 ] && grep -q "^RESULT 1" "$tmp/out"'
done
py_run <<'PY'
open("/dev/stdout", "w").write("to the host's own output\n")
PY
check "/dev/stdout is written to" eval '[ "$rc" = 0 ] && grep -q "to the host.s own output" "$tmp/out"'
# A transcript that goes to /dev/null leaves /dev/null everybody's.
py_project "$tmp/case.rvp5" 'import os, subprocess' 'subprocess.run(["true"], stdout=subprocess.DEVNULL)' \
  'open(os.devnull, "w").write("x")'
echo | timeout -s KILL 120 "$run" --log none "$tmp/case.rvp5" > /dev/null 2> "$tmp/err"; rc=$?
check "os.devnull is written to when the transcript goes there" eval '[ "$rc" = 0 ]'
# The files every process shares (/dev/null, /dev/zero, /dev/full,
# /dev/random, /dev/urandom, /dev/tty) open in a script as in python3, with
# the host's input a pipe and its output a file: the host's own descriptors
# on /dev/null make it no file of the host's. So also where /dev/null is a
# regular file (as after a process running as root wrote a file over it),
# tried in a private mount namespace where one can be had.
cat > "$tmp/shared.py" <<'PY'
import fcntl, os, subprocess
def devnull_write():
    with open(os.devnull, "w") as f:
        f.write("x")
def devnull_flock():
    with open(os.devnull, "w") as f:
        fcntl.flock(f, fcntl.LOCK_SH | fcntl.LOCK_NB)
calls = [
    ("open(os.devnull, 'w')", devnull_write),
    ("open(os.devnull)", lambda: open(os.devnull).close()),
    ("open(os.devnull, 'r+b')", lambda: open(os.devnull, "r+b").close()),
    ("os.open(os.devnull, O_WRONLY | O_TRUNC)", lambda: os.close(os.open(os.devnull, os.O_WRONLY | os.O_TRUNC))),
    ("os.open(os.devnull, O_RDONLY)", lambda: os.close(os.open(os.devnull, os.O_RDONLY))),
    ("subprocess.DEVNULL", lambda: subprocess.run(["true"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                                  stderr=subprocess.DEVNULL, check=True)),
    ("flock of os.devnull", devnull_flock),
    ("/dev/zero", lambda: open("/dev/zero", "rb").read(4)),
    ("/dev/full", lambda: open("/dev/full", "wb", buffering=0).write(b"x")),
    ("/dev/random", lambda: open("/dev/random", "rb").read(1)),
    ("/dev/urandom", lambda: open("/dev/urandom", "rb").read(4)),
    ("/dev/tty", lambda: open("/dev/tty", "r+b", buffering=0).close()),
]
with open(out, "w") as f:
    for name, call in calls:
        try:
            call()
            outcome = "done"
        except Exception as e:
            outcome = "%s: %s" % (type(e).__name__, e)
        print("%s -> %s" % (name, outcome), file=f)
PY
py_project "$tmp/shared.rvp5" "out = \"$tmp/shared.host\"" "exec(compile(open(\"$tmp/shared.py\").read(), \"shared.py\", \"exec\"))"
# shared_files LABEL [WRAP...]: runs the script in the host and in python3,
# each through WRAP.
shared_files() {
  local label="$1"; shift
  rm -f "$tmp/shared.host" "$tmp/shared.plain"
  echo | "$@" timeout -s KILL 120 "$run" --log none "$tmp/shared.rvp5" > "$tmp/out" 2> "$tmp/err"; rc=$?
  echo | "$@" python3 -I -B -c 'out = "'"$tmp"'/shared.plain"
exec(compile(open("'"$tmp"'/shared.py").read(), "shared.py", "exec"))' 2>> "$tmp/err"
  check "the files every process shares open as in python3 ($label)" \
    eval '[ "$rc" = 0 ] && [ "$(grep -c . "$tmp/shared.plain")" = 12 ] && cmp "$tmp/shared.host" "$tmp/shared.plain"'
  [ "$failed" = 0 ] || { cat "$tmp/shared.host"; echo ---; cat "$tmp/shared.plain"; }
}
shared_files "the host's input a pipe, its output a file"
: > "$tmp/null-file"
private=(unshare --mount --propagation private)
"${private[@]}" true 2> /dev/null || private=(unshare --map-root-user --mount --propagation private)
if "${private[@]}" sh -c 'mount --bind "$1" /dev/null' - "$tmp/null-file" 2> /dev/null; then
  shared_files "/dev/null a regular file" "${private[@]}" sh -c 'mount --bind "$1" /dev/null && shift && exec "$@"' - "$tmp/null-file"
else
  echo "skip the files every process shares, /dev/null a regular file: no private mount namespace here"
fi
# Nor does the held history take a change of its mode or owner, by
# descriptor, through /proc/self/fd or by name: it stays readable by its
# user alone.
mkdir -p "$tmp/held"
py_project "$tmp/held/Py.rvp5" 'import os' 'for fd in range(3, 256):' '    try:' '        name = os.readlink("/proc/self/fd/%d" % fd)' \
  '    except OSError:' '        continue' "    if name.endswith('.log5'):" \
  '        link = "/proc/self/fd/%d" % fd' \
  '        for label, change in (("fchmod", lambda: os.fchmod(fd, 0o666)), ("chmod(fd)", lambda: os.chmod(fd, 0o666)),' \
  '                              ("fchown", lambda: os.fchown(fd, os.getuid(), os.getgid())),' \
  '                              ("chown(fd)", lambda: os.chown(fd, -1, -1)), ("chmod(link)", lambda: os.chmod(link, 0o666)),' \
  '                              ("chown(link)", lambda: os.chown(link, -1, -1)), ("chmod(name)", lambda: os.chmod(name, 0o666)),' \
  '                              ("chmod(dir_fd)", lambda: os.chmod(os.path.basename(name), 0o666,' \
  '                                                                dir_fd=os.open(os.path.dirname(name), os.O_RDONLY)))):' \
  '            try:' '                change()' '                print("changed", label)' '            except PermissionError as e:' '                print("refused", label, e)' \
  'open("other", "w").close()' 'os.chmod("other", 0o666)' 'os.chown("other", -1, -1)' 'print("mode of its own file", oct(os.stat("other").st_mode & 0o777))'
(cd "$tmp/held" && "$run" "$tmp/held/Py.rvp5" > "$tmp/out" 2> "$tmp/err"); rc=$?
for label in 'fchmod' 'chmod(fd)' 'fchown' 'chown(fd)' 'chmod(link)' 'chown(link)' 'chmod(name)' 'chmod(dir_fd)'; do
  check "os.$label of the held history: refused, it stays -rw-------" \
    eval '[ "$rc" = 0 ] && grep -qF "text=\"refused $label " "$tmp/out" && ! grep -q "text=\"changed" "$tmp/out" &&
          [ "$(stat -c %a "$tmp/held/Py.log5")" = 600 ]'
done
check "a script's own file takes os.chmod and os.chown" eval 'grep -q "text=\"mode of its own file 0o666\"" "$tmp/out"'
recorded() {  # the runs a history holds
  python3 -c 'import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("SELECT COUNT(*) FROM \"Py:QXBuildHistory\"").fetchone()[0])' "$1"
}
mkdir -p "$tmp/held"
for target in log5 log5-wal; do
  rm -f "$tmp/held/"*
  py_project "$tmp/held/Py.rvp5" 'import fcntl, io, os' 'for fd in range(3, 256):' '    try:' '        name = os.readlink("/proc/self/fd/%d" % fd)' \
    '    except OSError:' '        continue' "    if name.endswith('.$target'):" \
    '        for make in (lambda: open(fd, "r+b", closefd=False), lambda: os.fdopen(fd, "r+b", closefd=False),' \
    '                     lambda: io.FileIO(os.dup(fd), "r+"), lambda: io.FileIO(os.dup2(fd, 250), "r+"),' \
    '                     lambda: io.FileIO(fcntl.fcntl(fd, fcntl.F_DUPFD, 250), "r+"),' \
    '                     lambda: io.FileIO(fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 250), "r+"),' \
    '                     lambda: open("/proc/self/fd/%d" % fd, "r+b"), lambda: open(name, "r+b")):' \
    '            try:' '                make().truncate(0)' '            except PermissionError:' '                print("refused", fd)'
  "$run" "$tmp/held/Py.rvp5" > "$tmp/out" 2> "$tmp/err"; rc=$?
  check "a file object over the history's $target descriptor or a copy of it is refused and the run is recorded" \
    eval '[ "$rc" = 0 ] && [ "$(grep -c "text=\"refused " "$tmp/out")" -ge 8 ] && ! grep -q "damaged" "$tmp/err" &&
          [ "$(recorded "$tmp/held/Py.log5")" = 1 ]'
done
exit $failed
