#!/usr/bin/env bash
# A Python script behaves as a separate python3 process would: its umask
# and current folder are its own (another script's, running beside it,
# reach neither it nor the engine, and the next action on the same thread
# finds the engine's); what it writes to standard error does not fail it;
# its tracebacks show each line's text; the library's functions are what
# they are in python3; and multiprocessing's default start method works. --help says what a stop does to a script,
# and docs/Python.md where its writes to descriptors 1 and 2 go, as the run does.
set -u
run="$1"
docs=$(cd "$(dirname "$0")/../../docs" && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
. "$(dirname "$0")/python-common.sh"

# A Parallel Group of two scripts: the first changes its umask or folder
# and waits (boundedly) until the second has written its file; the second
# waits until the first has made its change. One more script, after the
# group on the list's own thread, says what it finds.
mkdir -p "$tmp/side/elsewhere"
cd "$tmp/side" || exit 1
for change in 'os.umask(0)' 'os.umask(0o077)' 'os.chdir("elsewhere")'; do
  rm -f "$tmp/side/changed" "$tmp/side/written" "$tmp/side/plain" "$tmp/side/elsewhere/plain"
  py_group_project "$tmp/side/group.rvp5" \
"import os, time
$change
open('$tmp/side/changed', 'w').close()
for i in range(2000):
    if os.path.exists('$tmp/side/written'):
        break
    time.sleep(0.01)" \
"import os, time
for i in range(2000):
    if os.path.exists('$tmp/side/changed'):
        break
    time.sleep(0.01)
open('plain', 'w').close()
print('MODE', oct(os.stat('plain').st_mode & 0o777), 'AT', os.getcwd())
open('$tmp/side/written', 'w').close()"
  timeout -s KILL 120 "$run" --log none "$tmp/side/group.rvp5" > "$tmp/out" 2> "$tmp/err" < /dev/null; rc=$?
  check "$change in one script of a Parallel Group: another's new file is 0644, in the run's folder" \
    eval '[ "$rc" = 0 ] && grep -q "MODE 0o644 AT $tmp/side\"" "$tmp/out" && [ -e "$tmp/side/plain" ] && [ ! -e "$tmp/side/elsewhere/plain" ]'
done
# The next script on the same thread finds the engine's umask and folder.
py_list_project "$tmp/side/after.rvp5" 'import os
os.umask(0)
os.chdir("elsewhere")
print("MOVED", os.getcwd())' 'import os
print("MASK", oct(os.umask(0o22)))
print("AT", os.getcwd())'
(umask 027; timeout -s KILL 120 "$run" --log none "$tmp/side/after.rvp5" > "$tmp/out" 2> "$tmp/err" < /dev/null); rc=$?
check "the next script on the thread finds the engine's umask and folder" \
  eval '[ "$rc" = 0 ] && grep -q "MOVED $tmp/side/elsewhere" "$tmp/out" && grep -q "MASK 0o27" "$tmp/out" && grep -q "AT $tmp/side\"" "$tmp/out"'
# A script that changes its folder and umask gives its thread back what the
# thread had before it: here what a JavaScript script set on that thread
# after a first Python script (which started the interpreter there).
mkdir -p "$tmp/side/js"
js="      action.variable.set\r\n      begin\r\n        newvalue = x\r\n        variablename = V\r\n        action.script\r\n        begin\r\n          name = BeforeAction\r\n          script = \"SetCurrentDir('$tmp/side/js');\"\r\n          scriptlanguage = JavaScript\r\n        end\r\n      end\r\n"
printf "project\r\nbegin\r\n  name = Py\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n%s%s%s    end\r\n  end\r\n  variable\r\n  begin\r\n    name = V\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\nend\r\n" \
  "$(py_actions '      ' 'import os
print("START", os.getcwd())')
" "$(printf "$js")
" "$(py_actions '      ' 'import os
print("FIRST", os.getcwd())
os.umask(0o077)
os.chdir("/")' 'import os
print("NEXT", os.getcwd(), oct(os.umask(0o22)))')
" > "$tmp/side/js.rvp5"
(umask 027; timeout -s KILL 120 "$run" --log none "$tmp/side/js.rvp5" > "$tmp/out" 2> "$tmp/err" < /dev/null); rc=$?
check "a script's end gives its thread back the folder a JavaScript script set there, and the umask" \
  eval '[ "$rc" = 0 ] && grep -q "START $tmp/side\"" "$tmp/out" && grep -q "FIRST $tmp/side/js\"" "$tmp/out" &&
        grep -q "NEXT $tmp/side/js 0o27\"" "$tmp/out"'
cd "$tmp" || exit 1

# What python3 -I -B with its standard input on /dev/null prints, line for
# line: showwarning to a file, an empty standard input with a binary
# buffer, interrupt_main and SIGINT's handler (from the script's thread,
# from a thread it started, and right after starting a thread, which has
# the script thread's number until it first runs), and the script's thread as a main thread (to
# it, to a thread it started and to a thread that thread started; alone,
# and beside another script in a Parallel Group), and an interrupt that
# leaves another thread state's pending asynchronous exception its own (a
# state the script's thread makes has its number and comes first, as a
# thread being started does until it runs: the interpreter's call that
# sets the interrupt lands there first).
cases=(
'import io, warnings
f = io.StringIO()
warnings.showwarning("careful", UserWarning, "x.py", 3, file=f)
print("TO FILE", repr(f.getvalue()))'
'TO FILE '"'"'x.py:3: UserWarning: careful\\n'"'"
'import argparse, os, sys
print("STDIN", repr(sys.stdin.read()), repr(sys.stdin.buffer.read()), repr(argparse.FileType("rb")("-").read()),
      repr(os.read(sys.stdin.fileno(), 9)), repr(sys.stdin.readline()), sys.stdin.isatty(), sys.stdin.encoding)'
"STDIN '' b'' b'' b'' '' False utf-8"
'import _thread, signal, threading, time
print("HANDLER", signal.getsignal(signal.SIGINT) is signal.default_int_handler)
for n, start in enumerate((_thread.interrupt_main, lambda: threading.Thread(target=_thread.interrupt_main).start(),
                          lambda: (_thread.start_new_thread(int, ()), _thread.interrupt_main()))):
    try:
        start()
        for i in range(3000):
            time.sleep(0.01)
        print("NOT INTERRUPTED", n)
    except KeyboardInterrupt:
        print("INTERRUPTED", n)
_thread.interrupt_main(signal.SIGTERM)
print("SIGTERM IGNORED")'
'HANDLER True|INTERRUPTED 0|INTERRUPTED 1|INTERRUPTED 2|SIGTERM IGNORED'
'import asyncio, threading
main = threading.current_thread()
print("MAIN", main is threading.main_thread(), main.daemon, threading.Thread(target=int).daemon, main.name)
try:
    main.join()
except RuntimeError as e:
    print("JOIN", e)
seen = []
t = threading.Thread(target=lambda: seen.append(threading.main_thread() is main))
t.start(); t.join()
async def f():
    return 5
def start(target):
    t = threading.Thread(target=target); t.start(); t.join()
start(lambda: start(lambda: seen.append(threading.main_thread() is main)))
print("FROM THREAD", seen, "ASYNCIO", asyncio.run(f()))'
'MAIN True False False MainThread|JOIN cannot join current thread|FROM THREAD [True, True] ASYNCIO 5'
'import _thread, ctypes, threading
api = ctypes.pythonapi
api.PyInterpreterState_Get.restype = ctypes.c_void_p
api.PyThreadState_New.restype = ctypes.c_void_p
api.PyThreadState_New.argtypes = [ctypes.c_void_p]
api.PyThreadState_Clear.argtypes = [ctypes.c_void_p]
api.PyThreadState_Delete.argtypes = [ctypes.c_void_p]
set_async = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.c_ulong, ctypes.c_void_p)(("PyThreadState_SetAsyncExc", api))
class Pending(Exception):
    pass
state = api.PyThreadState_New(api.PyInterpreterState_Get())
words = (ctypes.c_void_p * 24).from_address(state)  # the first fields of the state, its pending exception among them
print("SET", set_async(threading.get_ident(), id(Pending)))
at = [i for i, word in enumerate(words) if word == id(Pending)]
try:
    _thread.interrupt_main()
    while True:
        pass
except KeyboardInterrupt:
    print("INTERRUPTED")
print("PENDING KEPT", len(at) == 1 and words[at[0]] == id(Pending))
set_async(threading.get_ident(), None)
api.PyThreadState_Clear(state)
api.PyThreadState_Delete(state)'
'SET 1|INTERRUPTED|PENDING KEPT True'
)
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  script=${cases[i]}
  IFS='|' read -r -a lines <<< "${cases[i + 1]}"
  for where in alone beside; do
    if [ "$where" = alone ]; then
      py_list_project "$tmp/case.rvp5" "$script"
    else
      py_group_project "$tmp/case.rvp5" "$script" 'import time
time.sleep(0.2)'
    fi
    run_project "$tmp/case.rvp5"
    ok=1
    for line in "${lines[@]}"; do grep -qF -- "text=\"$line\"" "$tmp/out" || ok=0; done
    check "as python3 ($where): ${lines[0]}" eval '[ "$rc" = 0 ] && [ "$ok" = 1 ]'
  done
done

# A thread the script left running that prints as the run ends: what it
# printed is output records before the RESULT line, which is the last line,
# and nothing reaches standard error, run after run.
py_list_project "$tmp/ticks.rvp5" 'import threading, time
def tick():
    i = 0
    while True:
        print("tick", i)
        i += 1
        time.sleep(0.001)
threading.Thread(target=tick, daemon=True).start()
time.sleep(0.05)'
# The thread still runs, holding the script's objects, as the process ends
# (the interpreter is never finalised): under the leak checker those
# objects would count as leaks and change the exit code, which is checked.
bad=0
for i in 1 2 3 4; do
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" run_project "$tmp/ticks.rvp5"
  if ! { [ "$rc" = 0 ] && tail -n 1 "$tmp/out" | grep -q "^RESULT 0" && ! grep -q tick "$tmp/err" &&
         grep -q 'tag=Information text="tick [0-9]*"' "$tmp/out"; }; then
    bad=$((bad + 1)); cp "$tmp/out" "$tmp/bad-out"; cp "$tmp/err" "$tmp/bad-err"
  fi
done
check "a thread's prints as the run ends are output records before RESULT, 4 runs of 4" \
  eval '[ "$bad" = 0 ] || { tail -n 5 "$tmp/bad-out"; tail -n 5 "$tmp/bad-err"; echo "$bad runs of 4 failed"; false; }'

# Standard error is no failure: a warning of logging with no set-up and a
# write to sys.stderr are error lines, and the script runs to its end and
# succeeds; an exception that ends it or a non-zero exit fails it.
py_run <<'PY'
import logging, sys
logging.warning("disk almost full")
sys.stderr.write("note\n")
print("after")
PY
check "logging.warning and sys.stderr.write: error lines, the script succeeds" \
  eval '[ "$rc" = 0 ] && grep -q "tag=Error text=\"WARNING:root:disk almost full\"" "$tmp/out" && grep -q "tag=Error text=\"note\"" "$tmp/out" &&
        grep -q "text=\"after\"" "$tmp/out" && grep -q "^RESULT 0" "$tmp/out"'
for ending in 'raise ValueError("bad")' 'sys.exit(2)'; do
  py_run <<PY
import sys
sys.stderr.write("note\n")
$ending
PY
  check "$ending after a write to standard error fails the script" eval '[ "$rc" = 1 ] && grep -q "^RESULT 1" "$tmp/out"'
done
# A traceback shows each line's text, each script its own, also when two
# run side by side.
rm -f "$tmp/side/"first "$tmp/side/"second
py_group_project "$tmp/lines.rvp5" \
"import os, time, traceback
def first_function(x):
    return 1 / x  # first script
open('$tmp/side/first', 'w').close()
for i in range(2000):
    if os.path.exists('$tmp/side/second'):
        break
    time.sleep(0.01)
try:
    first_function(0)
except ZeroDivisionError:
    traceback.print_exc()" \
"import linecache, os, time, traceback
open('$tmp/side/second', 'w').close()
for i in range(2000):
    if os.path.exists('$tmp/side/first'):
        break
    time.sleep(0.01)
def second_function(x):
    return x.missing  # second script
try:
    second_function(None)
except AttributeError:
    traceback.print_exc()
print('LINE', repr(linecache.getline('<script>', 8)))"
timeout -s KILL 120 "$run" --log none "$tmp/lines.rvp5" > "$tmp/out" 2> "$tmp/err" < /dev/null; rc=$?
has() { grep -qF -- "$1" "$tmp/out"; }
check "a traceback shows the lines of its own script, as python3 does" \
  eval '[ "$rc" = 0 ] && has "text=\"  File \\\"<script>\\\", line 3, in first_function\"" &&
        has "text=\"    return 1 / x  # first script\"" && has "text=\"    return x.missing  # second script\"" &&
        has "text=\"LINE '"'"'    return x.missing  # second script\\\\n'"'"'\"" && [ "$(grep -c "script\"$" "$tmp/out")" = 2 ]'

# ... and that of an exception that ends a thread of the script, which
# does not fail the script.
py_run <<'PY'
import threading
def in_thread():
    return 1 / 0  # in a thread
t = threading.Thread(target=in_thread)
t.start()
t.join()
PY
check "an exception that ends a thread shows its lines' text" \
  eval '[ "$rc" = 0 ] && has "text=\"Exception in thread Thread-1 (in_thread):\"" && has "text=\"    return 1 / 0  # in a thread\""'

# multiprocessing's default start method works (spawn): a pool and a
# process pool made without naming one; "fork" asked for is refused.
py_run <<'PY'
import concurrent.futures, multiprocessing
with multiprocessing.Pool(2) as p:
    print("POOL", p.map(abs, [-1, -2]))
with concurrent.futures.ProcessPoolExecutor() as e:
    print("EXECUTOR", list(e.map(abs, [-3, -4])))
PY
check "multiprocessing.Pool(2) and ProcessPoolExecutor() without a start method" \
  eval '[ "$rc" = 0 ] && grep -q "text=\"POOL \[1, 2\]\"" "$tmp/out" && grep -q "text=\"EXECUTOR \[3, 4\]\"" "$tmp/out"'
py_run <<'PY'
import multiprocessing
multiprocessing.set_start_method("fork")
with multiprocessing.Pool(2) as p:
    p.map(abs, [-1, -2])
PY
check "the \"fork\" start method asked for by name is refused" \
  eval '[ "$rc" = 1 ] && grep -q "PermissionError: multiprocessing.s start method .\"fork.\" is not available" "$tmp/out"'
# The library's functions are what they are in python3 -I -B (the
# interpreter's own, run on the same code): those the fence guards or the
# host replaces (time.sleep, os.write, os.system, os.open, os._spawnvef,
# subprocess.run ...) and all others of their modules show the same
# repr, __module__, __qualname__ and __name__, pickle to themselves, and
# keep their places in os.supports_dir_fd and its kin (shutil.rmtree's
# descriptor-based removal, which no symbolic link misdirects, with them).
cat > "$tmp/table.py" <<'PY'
import os, pickle, re, shutil
import faulthandler, posix, select, signal, socket, subprocess, sys, termios, threading, time, warnings
import _posixsubprocess, _signal, _socket, _thread
lines = []
def show(label, value):
    lines.append("%s: %s" % (label, re.sub(r" at 0x[0-9a-f]+", "", str(value))))
def pickles(function):
    try:
        return pickle.loads(pickle.dumps(function)) is function
    except Exception as e:
        return type(e).__name__
owners = [faulthandler, os, posix, select, select.epoll, signal, socket, socket.socket, subprocess, subprocess.Popen,
          sys, termios, threading, time, warnings, _posixsubprocess, _signal, _socket, _socket.socket, _thread]
for owner in owners:
    for name in sorted(vars(owner)):
        value = getattr(owner, name)
        if callable(value) and not isinstance(value, type) and not name.startswith("__"):
            show("%s.%s" % (owner.__name__, name), "%r %s %s %s pickles=%s" % (
                value, getattr(value, "__module__", "-"), getattr(value, "__qualname__", "-"), getattr(value, "__name__", "-"),
                pickles(value)))
for kind in ("supports_dir_fd", "supports_fd", "supports_follow_symlinks", "supports_effective_ids"):
    found = getattr(os, kind)
    show("os." + kind, sorted(name for name in dir(os) if callable(getattr(os, name)) and getattr(os, name) in found))
show("shutil.rmtree.avoids_symlink_attacks", shutil.rmtree.avoids_symlink_attacks)
open(OUT, "w").write("\n".join(lines) + "\n")
PY
py_run <<PY
import sys
open("$tmp/executable", "w").write(sys.executable)
OUT = "$tmp/script.txt"
exec(open("$tmp/table.py").read())
PY
if [ "$rc" = 0 ]; then
  "$(cat "$tmp/executable")" -I -B -c "OUT = '$tmp/python3.txt'; exec(open('$tmp/table.py').read())"
  diff "$tmp/python3.txt" "$tmp/script.txt" > "$tmp/differ"
  cat "$tmp/differ" >> "$tmp/err"
fi
check "the library's functions show, pickle and are supported as in python3 -I -B" \
  eval '[ "$rc" = 0 ] && [ "$(wc -l < "$tmp/script.txt")" -gt 500 ] && [ ! -s "$tmp/differ" ] &&
        grep -qx "time.sleep: <built-in function sleep> time sleep sleep pickles=True" "$tmp/script.txt" &&
        grep -qx "shutil.rmtree.avoids_symlink_attacks: True" "$tmp/script.txt"'
# A guarded function sent to a process pool runs there.
py_run <<'PY'
import concurrent.futures, os, time
with concurrent.futures.ProcessPoolExecutor(2) as e:
    print("SLEPT", list(e.map(time.sleep, [0, 0])))
PY
check "ProcessPoolExecutor().map(time.sleep, ...)" eval '[ "$rc" = 0 ] && grep -q "text=\"SLEPT \[None, None\]\"" "$tmp/out"'

# signal.getsignal of every signal, and signal.sigpending(), answer as in
# python3 -I -B started the same way: with nothing ignored, and with
# signals ignored at the start (SIGHUP under nohup, SIGINT in a background
# job), python3 also with SIGTTIN and SIGTTOU ignored, as the host has them.
# A signal the host handles itself reads as python3 has it
# (default_int_handler, SIGPIPE and SIGXFSZ ignored, the rest at the
# default). The stop's signal left pending on the script's thread, as by a
# stop's send that comes as the wait it was sent to end is over, is not
# among the pending ones and is taken.
cat > "$tmp/signals.py" <<'PY'
import signal
lines = ["%d %r" % (s, signal.getsignal(s)) for s in sorted(signal.valid_signals())]
lines.append("pending %s" % sorted(signal.sigpending()))
open(OUT, "w").write("\n".join(lines) + "\n")
PY
for ignored in '' 'HUP INT USR1'; do
  rm -f "$tmp/script-signals.txt" "$tmp/python3-signals.txt"
  py_project "$tmp/case.rvp5" 'import ctypes, signal' \
    'libc = ctypes.CDLL(None)' \
    'libc.pthread_self.restype = ctypes.c_ulong' \
    'libc.pthread_kill.argtypes = (ctypes.c_ulong, ctypes.c_int)' \
    'stop = signal.SIGRTMAX - 1' \
    'print("SENT", libc.pthread_kill(libc.pthread_self(), stop))' \
    "OUT = '$tmp/script-signals.txt'" \
    "exec(open('$tmp/signals.py').read())" \
    'raw = (ctypes.c_uint64 * 16)()' \
    'libc.sigpending(raw)' \
    'print("STILL PENDING", (raw[0] >> (stop - 1)) & 1)'
  # The signals are ignored below timeout, which handles some of them.
  timeout -s KILL 120 bash -c "${ignored:+trap '' $ignored; }exec \"\$@\"" _ "$run" --log none "$tmp/case.rvp5" \
    > "$tmp/out" 2> "$tmp/err" < /dev/null; rc=$?
  bash -c "trap '' $ignored TTIN TTOU; exec \"\$@\"" _ "$(cat "$tmp/executable")" -I -B \
    -c "OUT = '$tmp/python3-signals.txt'; exec(open('$tmp/signals.py').read())"
  diff "$tmp/python3-signals.txt" "$tmp/script-signals.txt" > "$tmp/differ" 2>&1
  cat "$tmp/differ" >> "$tmp/err"
  check "signal.getsignal and signal.sigpending as in python3 -I -B${ignored:+ (ignored at the start: $ignored)}" \
    eval '[ "$rc" = 0 ] && [ ! -s "$tmp/differ" ] && grep -q "text=\"SENT 0\"" "$tmp/out" &&
          grep -q "text=\"STILL PENDING 0\"" "$tmp/out" && grep -qx "15 <Handlers.SIG_DFL: 0>" "$tmp/script-signals.txt" &&
          grep -qx "pending \[\]" "$tmp/script-signals.txt"'
done

# docs/Python.md on a script's writes to descriptors 1 and 2, --help on a
# stop, and what the run does (a stop's "Script execution interrupted.":
# python-scripts.sh).
help=$("$run" --help | tr -s ' \n' '  ')
python_page=$(tr -s ' \n' '  ' < "$docs/Python.md")
py_run <<'PY'
import os
os.write(1, b"raw out\n")
os.write(2, b"raw err\n")
PY
says() { case "$help" in *"$1"*) return 0;; *) return 1;; esac; }
page_says() { case "$python_page" in *"$1"*) return 0;; *) return 1;; esac; }
check "Python.md: a script's os.write to 1 and 2 is its action's messages, as in the run" \
  eval 'page_says "What a Python script writes to descriptors 1 and 2 (print, sys.stderr, os.write) is its action'"'"'s messages" &&
        [ "$rc" = 0 ] && grep -q "ActionStatus tag=Information text=\"raw out\"" "$tmp/out" &&
        grep -q "ActionStatus tag=Error text=\"raw err\"" "$tmp/out"'
check "--help: Ctrl-C once interrupts a running Python script" \
  says 'Ctrl-C once stops the run (a running Python script is interrupted: "Script execution interrupted.")'
exit $failed
