#!/usr/bin/env bash
# The programs a Python script starts and the interpreter they run on, in
# the test host: a script's waits for any child see only its own programs,
# never a program action running beside it (whose exit code stays its
# own), and end with a stop; multiprocessing runs on the spawn and
# forkserver start methods, and what cannot work is refused naming what
# does; the interpreter is the runtime the host was built with, whatever
# PATH and PYTHONHOME say, and whatever library LD_LIBRARY_PATH names;
# a library of another version or build that the program has already is
# refused naming both. The other arguments: fake interpreter libraries
# (FakePython.c) of 3.12.1, of a debug 3.11.7 and of 3.10.13, and the
# library the host was built with.
set -u
run="$1"
fake312="$2" fake311d="$3" fake310="$4" library="$5"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
. "$(dirname "$0")/python-common.sh"

# script_case NAME RC PATTERN... < SCRIPT: the script's run ends with RC and
# its RESULT, and the transcript has every pattern (grep -F).
script_case() {
  local name="$1" code="$2" rc pattern
  shift 2
  py_run
  for pattern in "$@"; do grep -qF -- "$pattern" "$tmp/out" || rc="missing: $pattern"; done
  check "$name" eval '[ "$rc" = "$code" ] && grep -q "^RESULT $code" "$tmp/out"'
}

# A program action and a script side by side in a parallel group. The
# program runs until the script has made its waits (it waits for a file the
# script makes last, at most 30 s) and exits 0; every wait of the script
# for any child, its process group or that program's number finds only the
# script's own programs, with none raising ChildProcessError.
flag="$tmp/waits-done"
waits_script=(
  "import os, subprocess, time"
  "def children():"
  "    found = set()"
  "    for task in os.listdir('/proc/self/task'):"
  "        try:"
  "            with open('/proc/self/task/%s/children' % task) as f: found.update(int(p) for p in f.read().split())"
  "        except OSError: pass"
  "    return found"
  "def command(pid):"
  "    try:"
  "        with open('/proc/%d/cmdline' % pid, 'rb') as f: return f.read()"
  "    except OSError: return b''"
  "program = None"
  "for _ in range(400):"
  "    program = next((p for p in children() if b'$flag' in command(p)), None)"
  "    if program: break"
  "    time.sleep(0.05)"
  "assert program, 'the program action did not start'"
  "def none_found(what, wait):"
  "    try: answer = wait()"
  "    except ChildProcessError: return"
  "    raise AssertionError('%s found a child: %r' % (what, answer))"
  "none_found('waitpid(-1, WNOHANG)', lambda: os.waitpid(-1, os.WNOHANG))"
  "none_found('waitpid(0, WNOHANG)', lambda: os.waitpid(0, os.WNOHANG))"
  "none_found('waitpid of the host group', lambda: os.waitpid(-os.getpgrp(), os.WNOHANG))"
  "none_found('waitpid of the action', lambda: os.waitpid(program, os.WNOHANG))"
  "none_found('wait4 of the action', lambda: os.wait4(program, os.WNOHANG))"
  "none_found('waitid of the action', lambda: os.waitid(os.P_PID, program, os.WEXITED | os.WNOHANG))"
  "none_found('waitid P_ALL', lambda: os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOHANG))"
  "running = subprocess.Popen(['/bin/cat'], stdin=subprocess.PIPE)"
  "assert os.waitpid(-1, os.WNOHANG) == (0, 0), 'a running program was reported'"
  "assert os.wait3(os.WNOHANG)[:2] == (0, 0), 'wait3 reported a running program'"
  "assert os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOHANG) is None, 'waitid reported a running program'"
  "running.stdin.close()"
  "assert os.wait() == (running.pid, 0), 'os.wait missed the script program'"
  "waits = {"
  "    'waitpid(-1)': lambda p: os.waitpid(-1, 0)[0],"
  "    'waitpid(0)': lambda p: os.waitpid(0, 0)[0],"
  "    'waitpid of its group': lambda p: os.waitpid(-os.getpgid(p), 0)[0],"
  "    'wait3': lambda p: os.wait3(0)[0],"
  "    'wait4(-1)': lambda p: os.wait4(-1, 0)[0],"
  "    'waitid P_ALL': lambda p: os.waitid(os.P_ALL, 0, os.WEXITED).si_pid,"
  "    'waitid P_PGID': lambda p: os.waitid(os.P_PGID, os.getpgid(p), os.WEXITED).si_pid,"
  "}"
  "for name, wait in waits.items():"
  "    started = subprocess.Popen(['/bin/sleep', '0.01'])"
  "    assert wait(started.pid) == started.pid, name + ' missed the script program'"
  "none_found('os.wait with only the action running', os.wait)"
  "open('$flag', 'w').close()"
  "print('WAITS-DONE')"
)
# script_action LINE...: a Set Variable action whose Before script is the
# lines, in Python.
script_action() {
  local body
  body=$(script_text "$@")
  printf '        action.variable.set\r\n        begin\r\n          newvalue = x\r\n          variablename = V\r\n          action.script\r\n          begin\r\n            name = BeforeAction\r\n            script = %s\r\n            scriptlanguage = Python\r\n          end\r\n        end\r\n' "$body"
}
# project_of FILE ACTION...: a project whose list runs the actions in turn.
project_of() {
  local file="$1" action
  shift
  {
    printf 'project\r\nbegin\r\n  name = Case\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n'
    for action in "$@"; do printf '%s\n' "$action"; done
    printf '    end\r\n  end\r\n  variable\r\n  begin\r\n    name = V\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\nend\r\n'
  } > "$file"
}
# group_project FILE ACTION...: a project whose actions run side by side in
# a parallel group, after a script that starts the interpreter (so that the
# descriptors of a program in the group are not among those the interpreter
# found the host holding).
group_project() {
  local file="$1"
  shift
  project_of "$file" "$(script_action pass)" \
    "$(printf '      action.group.parallel\r\n      begin\r\n'; printf '%s\n' "$@"; printf '      end\r\n')"
}
program_action="$(printf '        action.kestrorun.program\r\n        begin\r\n          description = "Waits for the script"\r\n          parameters = "30 /bin/sh -c '"'"'until [ -e \\"$1\\" ]; do sleep 0.05; done'"'"' waiting %s"\r\n          program = /usr/bin/timeout\r\n        end\r\n' "$flag")"
group_project "$tmp/waits.rvp5" "$program_action" "$(script_action "${waits_script[@]}")"
run_project "$tmp/waits.rvp5"
check "waits beside a program action see only the script's programs; the action keeps its exit code" \
  eval '[ "$rc" = 0 ] && grep -q "^RESULT 0" "$tmp/out" && grep -q "WAITS-DONE" "$tmp/out" && ! grep -q "returned :" "$tmp/out"'

# Scripts side by side: each one's waits for any child end with its own
# programs, and then find none.
own_waits=(
  "import os"
  "mine = set(os.posix_spawn('/bin/sleep', ['sleep', '0.%d' % d], os.environ) for d in (1, 2, 3))"
  "seen = set()"
  "while True:"
  "    try: seen.add(os.wait()[0])"
  "    except ChildProcessError: break"
  "assert seen == mine, 'waited for %r, started %r' % (seen, mine)"
)
action=$(script_action "${own_waits[@]}")
group_project "$tmp/own.rvp5" "$action" "$action" "$action"
run_project "$tmp/own.rvp5"
check "scripts side by side each wait for their own programs" eval '[ "$rc" = 0 ] && grep -q "^RESULT 0" "$tmp/out"'

script_case "os.wait() without programs raises ChildProcessError" 0 "ECHILD 10" <<'PY'
import os
try:
    os.wait()
except ChildProcessError as e:
    print("ECHILD", e.errno)
PY

# A stop ends a script's wait for any child, and the program it waited for.
secs=41.73
py_project "$tmp/stop.rvp5" "import os, subprocess" "subprocess.Popen(['sleep', '$secs'])" "os.wait()"
"$run" --log none "$tmp/stop.rvp5" > "$tmp/out" 2> "$tmp/err" < /dev/null & host=$!
if until_true alive "$secs"; then
  kill -TERM "$host"
  until_true eval '! kill -0 "$host" 2>/dev/null'; ended=$?
  kill -9 "$host" 2>/dev/null; wait "$host"; rc=$?
  # (the host's own bound on a stopped run, which ends it anyway, is not met)
  check "a stop ends os.wait() and the program it waited for -> 8" \
    eval '[ "$ended" = 0 ] && [ "$rc" = 8 ] && ! grep -q "did not end within" "$tmp/err" && until_true gone "$secs"'
else
  check "the program of the stopped wait started" false
fi
kill -9 "$host" 2>/dev/null; wait "$host" 2>/dev/null
for p in $(sleepers "$secs"); do kill -9 "$p" 2>/dev/null; done

# A script feeds a program its input: all of it is written and the
# program's input closed, also when the input outlasts the 50 ms rounds in
# which a wait looks for a stop, and a call after one that timed out goes on
# writing the input the first call was given.
script_case "a program gets all of a script's input and its end" 0 \
  "RUN 10000000 0" "WC 1000000" "TEXT 2000000" "RETRIED 1000000" <<'PY'
import subprocess
done = subprocess.run(['cat'], input=b'x' * 10_000_000, capture_output=True)
print('RUN', len(done.stdout), done.returncode)
count = ['sh', '-c', 'sleep 0.3; wc -c']
program = subprocess.Popen(count, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
print('WC', int(program.communicate(b'y' * 1_000_000)[0]))
program = subprocess.Popen(count, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
try:
    program.communicate('\u00e9' * 1_000_000, timeout=0.05)
except subprocess.TimeoutExpired:
    pass
print('TEXT', int(program.communicate()[0]))
program = subprocess.Popen(count, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
try:
    program.communicate(b'z' * 1_000_000, timeout=0.05)
except subprocess.TimeoutExpired:
    pass
print('RETRIED', int(program.communicate(timeout=60)[0]))
PY
# The same from a thread whose script has ended: the next script waits for
# what the thread found (at most 60 s). The program reads at most 64 KiB
# each 5 ms, so that the input outlasts the first 50 ms round whatever the
# machine's load.
fed="$tmp/fed"
feeder=(
  "import subprocess, threading"
  "slow = 'import sys, time\nn = 0\nwhile data := sys.stdin.buffer.read1(65536):\n    n += len(data)\n    time.sleep(0.005)\nprint(n)'"
  "def feed():"
  "    done = subprocess.run(['python3', '-I', '-c', slow], input=b'x' * 10_000_000, capture_output=True)"
  "    with open('$fed.part', 'w') as f: f.write('THREAD %d %d' % (int(done.stdout or 0), done.returncode))"
  "    import os; os.rename('$fed.part', '$fed')"
  "threading.Thread(target=feed).start()"
)
reader=(
  "import os, time"
  "for _ in range(1200):"
  "    if os.path.exists('$fed'): break"
  "    time.sleep(0.05)"
  "print(open('$fed').read() if os.path.exists('$fed') else 'THREAD none')"
)
project_of "$tmp/fed.rvp5" "$(script_action "${feeder[@]}")" "$(script_action "${reader[@]}")"
run_project "$tmp/fed.rvp5"
check "a thread whose script ended gives a program all its input" \
  eval '[ "$rc" = 0 ] && grep -q "THREAD 10000000 0" "$tmp/out"'

# multiprocessing: spawn and forkserver run functions of importable modules
# (the resource tracker blocks signals on its thread around its start);
# fork and functions the script defines are refused naming what works.
factorials="[1, 1, 2, 6, 24, 120, 720, 5040, 40320, 362880]"
script_case "multiprocessing pools under spawn and forkserver" 0 \
  "spawn $factorials" "forkserver $factorials" "executor [1, 1, 2, 6, 24]" <<'PY'
import concurrent.futures, math, multiprocessing
for method in ("spawn", "forkserver"):
    with multiprocessing.get_context(method).Pool(2) as pool:
        print(method, pool.map(math.factorial, range(10)))
with concurrent.futures.ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("forkserver")) as executor:
    print("executor", list(executor.map(math.factorial, range(5))))
PY
# A pool's processes (its workers, the fork server, the resource tracker)
# end with a host killed with SIGKILL: each carries the host's environment,
# marked for this case.
mark="KESTRO_POOL_CASE=$$-$RANDOM"
pool_up="$tmp/pool-up"
py_project "$tmp/pool.rvp5" "import math, multiprocessing, time" \
  "pool = multiprocessing.get_context('forkserver').Pool(2)" "pool.map(math.factorial, range(3))" \
  "open('$pool_up', 'w').close()" "time.sleep(60)"
env "$mark" "$run" --log none "$tmp/pool.rvp5" > "$tmp/out" 2> "$tmp/err" < /dev/null & host=$!
marked() { grep -lzx -- "$mark" /proc/[0-9]*/environ 2>/dev/null; }
if until_true test -e "$pool_up"; then
  kill -9 "$host"; wait "$host" 2>/dev/null
  check "a pool's processes end with a killed host" until_true eval '[ -z "$(marked)" ]'
else
  check "the pool of the killed host started" false
fi
kill -9 "$host" 2>/dev/null; wait "$host" 2>/dev/null

# Scripts one after another share multiprocessing's helper processes (the
# resource tracker, the fork server), as they would in one Python program.
helpers=(
  "import math, multiprocessing, os"
  "with multiprocessing.get_context('forkserver').Pool(1) as pool: pool.map(math.factorial, range(3))"
  "children = set()"
  "for task in os.listdir('/proc/self/task'):"
  "    try:"
  "        with open('/proc/self/task/%s/children' % task) as f: children.update(f.read().split())"
  "    except FileNotFoundError: pass  # a thread that ended meanwhile started no helper"
  "print('HELPERS', len(children))"
)
action=$(script_action "${helpers[@]}")
project_of "$tmp/helpers.rvp5" "$action" "$action" "$action"
run_project "$tmp/helpers.rvp5"
check "scripts one after another share multiprocessing's helper processes" \
  eval '[ "$rc" = 0 ] && [ "$(grep -o "HELPERS [0-9]*" "$tmp/out" | sort -u | wc -l)" = 1 ] && [ "$(grep -c "HELPERS" "$tmp/out")" = 3 ]'
script_case "multiprocessing's fork start method is refused naming what works" 1 \
  "PermissionError: multiprocessing's start method \\\"fork\\\" is not available to scripts" \
  'multiprocessing.set_start_method(\"spawn\")' "subprocess" "a thread pool" <<'PY'
import math, multiprocessing
multiprocessing.get_context("fork").Pool(2).map(math.factorial, range(3))
PY
script_case "a function the script defines is refused under spawn, naming what works" 1 \
  "PicklingError: multiprocessing cannot send double to a process of the \\\"spawn\\\"" "a thread pool" <<'PY'
import multiprocessing
def double(x):
    return 2 * x
multiprocessing.get_context("spawn").Process(target=double, args=(1,)).start()
PY
# A thread blocks and unblocks signals on itself; blocking all of them
# leaves those of a crash unblocked on the thread (its mask as the system
# has it), though the script reads them back as it set them.
script_case "a thread blocks and unblocks signals on itself" 0 "MASK-OK" <<'PY'
import signal
def system_mask():
    with open('/proc/thread-self/status') as f:
        bits = int(next(line for line in f if line.startswith('SigBlk:')).split()[1], 16)
    return {s for s in range(1, 65) if bits >> (s - 1) & 1}
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})
assert signal.SIGUSR1 in signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGUSR1])
before = signal.pthread_sigmask(signal.SIG_SETMASK, signal.valid_signals())
system = system_mask()
blocked = signal.pthread_sigmask(signal.SIG_SETMASK, before)
assert signal.SIGUSR1 in blocked and signal.SIGSEGV in blocked and signal.SIGBUS in blocked, blocked
assert signal.SIGUSR1 in system and signal.SIGSEGV not in system and signal.SIGBUS not in system, system
assert signal.SIGUSR1 not in signal.pthread_sigmask(signal.SIG_BLOCK, [])
assert signal.SIGSEGV not in signal.pthread_sigmask(signal.SIG_BLOCK, [])
print("MASK-OK")
PY

# The interpreter's home: a folder with its own python3 and a standard
# library whose os module raises, first on PATH and as PYTHONHOME, changes
# nothing; sys.executable is the version's own program of the same runtime
# (<prefix>/bin/python3.11: a `python3` there may be another version's).
mkdir -p "$tmp/other/bin" "$tmp/other/lib/python3.11"
printf '#!/bin/sh\nexit 3\n' > "$tmp/other/bin/python3"
chmod +x "$tmp/other/bin/python3"
cp "$tmp/other/bin/python3" "$tmp/other/bin/python3.11"
echo 'raise ImportError("the os module of another runtime")' > "$tmp/other/lib/python3.11/os.py"
py_project "$tmp/home.rvp5" "import os, sys" "print('HOME', sys.prefix, sys.executable, os.__file__, sys.version)"
PATH="$tmp/other/bin:$PATH" PYTHONHOME="$tmp/other" run_project "$tmp/home.rvp5"
home=$(grep -o 'HOME [^"]*' "$tmp/out")
read -r _ prefix executable osfile _ <<< "$home"
runtime_version=$("${executable:-/nonexistent}" -I -c 'import sys; print(sys.version)' 2>/dev/null)
check "PATH and PYTHONHOME do not move the interpreter's home" \
  eval '[ "$rc" = 0 ] && [ -n "$home" ] && [ "${home#*$tmp}" = "$home" ] && [ "$osfile" = "$prefix/lib/python3.11/os.py" ] && [ "$executable" = "$prefix/bin/python3.11" ] && [ "HOME $prefix $executable $osfile $runtime_version" = "$home" ]'

# Another libpython3.11.so.1.0 first on LD_LIBRARY_PATH (as pyenv's or
# conda's lib folder puts one) is not the one loaded: the script runs on
# the runtime the host was built with.
mkdir -p "$tmp/otherlib"
cp "$fake312" "$tmp/otherlib/libpython3.11.so.1.0"
LD_LIBRARY_PATH="$tmp/otherlib" run_project "$tmp/home.rvp5"
check "LD_LIBRARY_PATH does not choose the interpreter's library" \
  eval '[ "$rc" = 0 ] && [ "$(grep -o "HOME [^\"]*" "$tmp/out")" = "$home" ]'

# A library of another version or build that the program already has (one
# it linked, here one preloaded) is refused before anything binds to it,
# with one line that names what the host was built for, what the library
# is, and LD_PRELOAD as what brought it (named by its path or, found on
# LD_LIBRARY_PATH, by its name); the action fails and the run ends with
# RESULT 1.
built="this program was built for Python 3.11 (abiflags '')"
while read -r fake is; do
  for preload in "$fake" "${fake##*/}"; do
    LD_LIBRARY_PATH="${fake%/*}" LD_PRELOAD="$preload" run_project "$tmp/home.rvp5"
    check "a $is preloaded as $preload is refused naming both and LD_PRELOAD" \
      eval '[ "$rc" = 1 ] && grep -q "^RESULT 1" "$tmp/out" && ! grep -q HOME "$tmp/out" && ! grep -qE "install (the|that) Python" "$tmp/out" &&
            grep -qF "Python is not available: $built, but $fake is $is, which LD_PRELOAD brings into the process: remove it from LD_PRELOAD\"" "$tmp/out"'
  done
done <<EOF_FAKES
$fake312 Python 3.12.1 (abiflags '')
$fake311d Python 3.11.7 (abiflags 'd')
$fake310 Python 3.10.13 (abiflags '')
EOF_FAKES

# The library the host was built with gone (hidden by an overlay in a mount
# namespace of the test's own, where the system lets a root test make one),
# and another of its name on LD_LIBRARY_PATH: the line names the other and
# says that the one the host was built with is gone.
gone_run() {  # COMMAND...: in a namespace where the library is gone
  unshare -m sh -c 'mount -t overlay overlay -o "lowerdir=${1%/*},upperdir=$2,workdir=$3" "${1%/*}" && rm -f "$1" &&
                    [ ! -e "$1" ] && shift 3 && exec "$@"' _ "$library" "$tmp/upper" "$tmp/work" "$@"
}
mkdir -p "$tmp/upper" "$tmp/work"
if [ "$(id -u)" = 0 ] && gone_run true 2>/dev/null; then
  gone_run env LD_LIBRARY_PATH="$tmp/otherlib" timeout -s KILL 120 "$run" --log none "$tmp/home.rvp5" \
    > "$tmp/out" 2> "$tmp/err" < /dev/null; rc=$?
  check "a library found by its name where the one built with is gone is refused saying so" \
    eval '[ "$rc" = 1 ] && grep -qF "Python is not available: $built, but $tmp/otherlib/libpython3.11.so.1.0 is Python 3.12.1 (abiflags '"''"'), found by its name: this program was built with $library, which is gone: install that Python 3.11 again, or build it against this one" "$tmp/out"'
else
  echo "skip a library found by its name where the one built with is gone: no overlay in a mount namespace here"
fi

# A library of the same version and build that the program has (a copy of
# the one the host was built with) is taken, and a start that fails on it
# names it beside the one the host was built with.
mkdir -p "$tmp/copy"
cp "$library" "$tmp/copy/"
copy="$tmp/copy/${library##*/}"
LD_PRELOAD="$copy" run_project "$tmp/home.rvp5"
check "a preloaded library of the same version and build is taken" \
  eval '[ "$rc" = 0 ] && [ "$(grep -o "HOME [^\"]*" "$tmp/out")" = "$home" ]'
LD_PRELOAD="$copy" KESTRO_PYTHON_MEMORY_LIMIT_MB=5 run_project "$tmp/home.rvp5"
check "a failed start on another library names it" \
  eval '[ "$rc" = 1 ] && grep -qF "not \\\"5\\\" (the interpreter is $copy, not the $library this program was built with" "$tmp/out"'

# Where the runtime has no python3.11 program (here: multiprocessing is
# told of one that is not there), multiprocessing refuses to start a
# process, naming it, where the exec that fails in the new process would
# go unseen and a pool would start its workers again and again.
script_case "a spawn of a program that is not there is refused naming it" 1 \
  "FileNotFoundError: multiprocessing cannot start a process: its program $tmp/none/python3.11 is not there" <<PY
import multiprocessing
multiprocessing.set_executable("$tmp/none/python3.11")
with multiprocessing.get_context("spawn").Pool(1) as pool:
    print(pool.map(abs, [-1]))
PY

exit $failed
