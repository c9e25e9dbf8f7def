#!/usr/bin/env bash
# The threads a script starts, and a stopped script's clean-up, wherever
# the script's end or its stop lands:
# - a thread a script starts as its last statement (through _thread,
#   threading or a thread pool) runs its function, as under python3, while
#   the run goes on with the next action; one whose first line certainly
#   runs after its script ended (held by the test) runs it too, and what
#   it prints shows;
# - one stop (SIGINT, a terminal's Ctrl-C) runs the script's clean-up (a
#   `finally`, an `except KeyboardInterrupt`, a `with` block's exit) to its
#   end, whatever the script handled before it: loops that handle their
#   own exceptions (a ValueError, queue.Empty, a lock's time-out, a missing
#   file), and loops that start threads, thread pools and process pools;
#   a script that catches the stop and goes on gets it again at its next
#   line, and its clean-up runs then.
#   The stop reaches the script's thread only, once: nothing else shows but
#   the stop's error line (and, from a process pool's workers, which get
#   the SIGINT too, what they print of it, as under python3).
# Each stopped script notes that it runs its loop (the file "ready"), which
# the test waits for; the stop is sent then, after a pause that differs
# from run to run so that it lands at many points of the loop. Where it
# landed is never checked: only that the clean-up ran to its end.
# One moment is made certain, not left to chance: the stop due as
# threading's Thread.start waits for its new thread, which the stop spares.
set -u
run="$1"
tmp=$(mktemp -d)
failed=0
. "$(dirname "$0")/python-common.sh"
# The hosts of the stopped runs, by run (killed if the test ends first).
hosts=()
trap 'kill -KILL "${hosts[@]}" 2>/dev/null; rm -rf "$tmp"' EXIT
# Stop moments of each case.
moments=5; [ "${KESTRO_TEST_SANITIZED:-}" = 1 ] && moments=2
# Threads started as a script's last statement, of each kind.
starts=6; [ "${KESTRO_TEST_SANITIZED:-}" = 1 ] && starts=2

# --- threads started as the script ends ---------------------------------------

starters=(
  '_thread.start_new_thread(work, ())'
  'threading.Thread(target=work).start()'
  'concurrent.futures.ThreadPoolExecutor(1).submit(work)'
)
scripts=()
expected=()
for s in "${!starters[@]}"; do
  for r in $(seq 1 "$starts"); do
    scripts+=("import _thread, concurrent.futures, threading
def work():
    open('$tmp/ran.$s.$r', 'w').close()
${starters[$s]}")
    expected+=("$tmp/ran.$s.$r")
  done
done
# The last action waits (boundedly) for every thread's file.
scripts+=("import os, time
files = '${expected[*]}'.split()
for _ in range(3000):
    if all(os.path.exists(f) for f in files):
        break
    time.sleep(0.02)
open('$tmp/missing', 'w').write(' '.join(f for f in files if not os.path.exists(f)))")
py_list_project "$tmp/starts.rvp5" "${scripts[@]}"
# The pools' threads wait for work as the process ends, holding the
# scripts' objects: the leak checker would change the exit code.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" run_project "$tmp/starts.rvp5"
why=""
[ "$rc" = 0 ] || why+=" code $rc;"
[ -e "$tmp/missing" ] || why+=" the last action never ended;"
[ -s "$tmp/missing" ] && why+=" no function ran in: $(cat "$tmp/missing");"
grep -Eq "Exception ignored|Error:|Traceback" "$tmp/out" "$tmp/err" &&
  why+=" shows: $(grep -Eh "Exception ignored|Error:" "$tmp/out" "$tmp/err" | sort | uniq -c | head -n 5)"
rm -f "$tmp/out" "$tmp/err"
check "a thread started by a script's last statement runs its function, each kind" \
  eval '[ -z "$why" ] || { echo "$why"; false; }'

# Threads whose first line runs after their script has ended, certainly:
# each waits on a named pipe that the test opens only once the next
# action's script runs. Each then prints (which reaches the transcript,
# as a thread's print after the main code reaches python3's output) and
# notes that it ran; the next script waits (boundedly) for those notes.
mkfifo "$tmp/go._thread" "$tmp/go.threading"
py_list_project "$tmp/late.rvp5" "import _thread, threading
def work(kind):
    with open('$tmp/go.' + kind, 'rb') as go:
        go.read()
    print('thread-said:' + kind, flush=True)
    open('$tmp/late.' + kind, 'w').close()
_thread.start_new_thread(work, ('_thread',))
threading.Thread(target=work, args=('threading',)).start()" "import os, time
open('$tmp/next', 'w').close()
files = ['$tmp/late._thread', '$tmp/late.threading']
for _ in range(3000):
    if all(os.path.exists(f) for f in files):
        break
    time.sleep(0.02)"
timeout -s KILL 120 "$run" --log none "$tmp/late.rvp5" > "$tmp/out" 2> "$tmp/err" < /dev/null &
late=$!
why=""
if until_true test -e "$tmp/next" || until_true test -e "$tmp/next"; then
  for kind in _thread threading; do
    timeout 60 bash -c 'printf x > "$1"' _ "$tmp/go.$kind" || why+=" the $kind thread never waited;"
  done
else
  why+=" the next action never ran;"
fi
wait "$late"; rc=$?
[ "$rc" = 0 ] || why+=" code $rc;"
for kind in _thread threading; do
  [ -e "$tmp/late.$kind" ] || why+=" the $kind thread's function did not run to its end;"
  grep -q "text=\"thread-said:$kind\"" "$tmp/out" || why+=" the $kind thread's print is not in the transcript;"
done
check "a thread whose first line runs after its script ended runs its function, and what it prints shows" \
  eval '[ -z "$why" ] || { echo "$why"; false; }'
rm -f "$tmp/out" "$tmp/err"

# --- one stop runs the clean-up -------------------------------------------------

prelude='import concurrent.futures, os, queue, threading, time
D = __D__
def mark(name):
    with open(os.path.join(D, name), "w"):
        pass
def work():
    pass'

# The loops: NAME|LOOP (its lines separated by "/"), each run inside the
# clean-up's block, after the note "ready".
loops=(
  'a ValueError handled|sum(range(50))/try:/    raise ValueError/except ValueError:/    pass'
  'queue.Empty handled|try:/    q.get(timeout=0.001)/except queue.Empty:/    pass'
  'queue.Empty handled at once|try:/    q.get(timeout=0)/except queue.Empty:/    pass'
  "a lock's time-out handled|try:/    if not held.acquire(timeout=0.001):/        raise TimeoutError/except TimeoutError:/    pass"
  'a missing file handled|sum(range(3000))/try:/    os.stat(os.path.join(D, "missing"))/except FileNotFoundError:/    pass'
  'the stop caught, then gone on from|try:/    time.sleep(0.001)/except KeyboardInterrupt:/    pass/sum(range(50))'
  'threads started|t = threading.Thread(target=work)/t.start()/t.join()'
  'threads started by _thread|_thread.start_new_thread(work, ())'
  'a thread pool started|with concurrent.futures.ThreadPoolExecutor(4) as ex:/    list(ex.map(abs, range(8)))'
  'a process pool started|with concurrent.futures.ProcessPoolExecutor(1) as ex:/    ex.submit(int).result()'
)
# The clean-ups: NAME|HEAD|HANDLER (lines separated by "/"); the loop goes
# between them, indented once.
cleanup_lines='print("said:cleaning", flush=True)/time.sleep(0.05)/mark("cleaned")'
cleanups=(
  "finally|try:|finally:/    ${cleanup_lines//\//\/    }"
  "except KeyboardInterrupt|try:|except KeyboardInterrupt:/    ${cleanup_lines//\//\/    }/    raise"
  "with|class CleanUp:/    def __enter__(self):/        return self/    def __exit__(self, *exc):/        ${cleanup_lines//\//\/        }/with CleanUp():|"
)

# script LOOP CLEANUP DIR: the script's lines.
script() {
  local loop="$1" head handler text
  IFS='|' read -r _ head handler <<< "$2"
  text="${prelude//__D__/\"$3\"}"$'\nimport _thread\nq = queue.Queue()\nheld = threading.Lock()\nheld.acquire()\n'
  text+="${head//\//$'\n'}"$'\n    mark("ready")\n    while True:\n        '
  text+="${loop//\//$'\n        '}"$'\n'
  [ -n "$handler" ] && text+="${handler//\//$'\n'}"$'\n'
  printf '%s' "$text"
}

# start_run N TEXT: runs the script in a host of its own, in the
# background (run N, its files in $tmp/sN).
start_run() {
  local d="$tmp/s$1" lines
  mkdir -p "$d"
  mapfile -t lines <<< "$2"
  py_project "$d.rvp5" "${lines[@]}"
  # A thread left waiting holds the script's objects as the process
  # ends: the leak checker would change the exit code.
  # (timeout in the foreground passes a signal on to the host only, not
  # also to its group: the host would count one SIGINT twice.)
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    timeout --foreground -s KILL 120 env --default-signal=INT "$run" --log none --terminate-grace-ms 60000 "$d.rvp5" \
    > "$d.out" 2>&1 < /dev/null &
  hosts[$1]=$!
}

# The runs: each case (a loop in a clean-up) at each moment; four hosts at
# a time.
cases=()
for l in "${!loops[@]}"; do
  for c in "${!cleanups[@]}"; do
    # The `with` block only around the first loop: that form always held.
    [ "$c" = 2 ] && [ "$l" != 0 ] && continue
    for m in $(seq 1 "$moments"); do cases+=("$l $c $m"); done
  done
done
# Pauses between the note and the stop, which only move where it lands.
pauses=(0 0.003 0.01 0.02 0.04)
bad=""
for first in $(seq 0 4 $((${#cases[@]} - 1))); do
  batch=$(seq "$first" $((first + 3 < ${#cases[@]} - 1 ? first + 3 : ${#cases[@]} - 1)))
  for n in $batch; do
    read -r l c m <<< "${cases[$n]}"
    start_run "$n" "$(script "${loops[$l]#*|}" "${cleanups[$c]}" "$tmp/s$n")"
  done
  for n in $batch; do
    read -r l c m <<< "${cases[$n]}"
    if until_true test -e "$tmp/s$n/ready" || until_true test -e "$tmp/s$n/ready"; then
      sleep "${pauses[$(( (m + n) % ${#pauses[@]} ))]}"
      kill -INT "${hosts[$n]}"
    else
      kill -KILL "${hosts[$n]}"
    fi
  done
  for n in $batch; do
    read -r l c m <<< "${cases[$n]}"
    wait "${hosts[$n]}"; rc=$?
    unset "hosts[$n]"
    d="$tmp/s$n" why=""
    [ -e "$d/ready" ] || why+=" never came to its loop;"
    [ -e "$d/cleaned" ] || why+=" its clean-up did not run to its end;"
    [ "$(grep -c 'said:cleaning' "$d.out")" = 1 ] || why+=" its clean-up did not run once;"
    { [ "$rc" = 8 ] && grep -q '^RESULT 8 ' "$d.out"; } || why+=" code $rc;"
    grep -q 'Script execution interrupted.' "$d.out" || why+=" no error line of the stop;"
    noise='Exception ignored|SystemError|RuntimeError|Traceback'
    # A process pool's workers get the SIGINT as under python3, and print
    # what it ends in them (an import, a callback): only what would be the
    # host's is looked for.
    [[ "${loops[$l]}" == *ProcessPool* ]] && noise='Exception ignored in thread|SystemError|cannot join thread'
    grep -Eq "$noise" "$d.out" && why+=" shows more than the stop;"
    [ -n "$why" ] && bad+="${loops[$l]%%|*} in ${cleanups[$c]%%|*}, moment $m:$why $(grep -E 'tag=Error|^RESULT' "$d.out" | head -n 8 | tr '\n' ' ')"$'\n'
  done
done
check "one stop runs the clean-up of each loop to its end, at each moment, once, and shows only the stop" \
  eval '[ -z "$bad" ] || { printf "%s" "$bad"; false; }'

# --- the stop while Thread.start waits for its new thread ------------------------

# The stop spares threading's Thread.start, whose wait for its new thread
# always ends at once: here it certainly comes while that wait is under
# way. The script's module (library code, where the stop is raised only at
# a loop's top) waits on a named pipe in an open() that the stop does not
# end; the test sends the stop, sees it due (it interrupts the program the
# script started), then opens the pipe: Thread.start then runs with the
# stop due. Its new thread holds its start (before start() may return)
# until its starter waits for it, inside the acquire that the stop would
# end, or has left Thread.start; the module notes that start() returned.
d="$tmp/held"
mkdir -p "$d"
mkfifo "$d/go"
cat > "$d/starter.py" <<'EOF_PY'
import os

def start_when_told(thread, folder):
    open(os.path.join(folder, "waiting"), "w").close()
    with open(os.path.join(folder, "go"), "rb"):
        pass
    thread.start()
    open(os.path.join(folder, "started"), "w").close()
EOF_PY
mapfile -t lines <<'EOF_PY'
import inspect, os, subprocess, sys, threading, time
D = __D__
sys.path.insert(0, D)
import starter
def mark(name):
    with open(os.path.join(D, name), "w"):
        pass
starter_id = threading.get_ident()
source, first = inspect.getsourcelines(threading.Condition.wait)
blocking = [first + i for i, line in enumerate(source) if line.strip() == "waiter.acquire()"][1]
def starter_waits():
    frame = sys._current_frames().get(starter_id)
    if frame is None:
        return True
    if frame.f_code is threading.Condition.wait.__code__ and frame.f_lineno == blocking:
        return True
    while frame is not None:
        if frame.f_code.co_name == "start" and frame.f_code.co_filename == threading.__file__:
            return False
        frame = frame.f_back
    return True
class Held(threading.Thread):
    def _set_native_id(self):
        super()._set_native_id()
        for _ in range(6000):
            if starter_waits():
                mark("let go")
                return
            time.sleep(0.005)
def work():
    pass
program = subprocess.Popen(["sleep", "347.25"])
try:
    starter.start_when_told(Held(target=work), D)
    time.sleep(60)
finally:
    print("said:cleaning", flush=True)
    mark("cleaned")
EOF_PY
py_project "$d.rvp5" "${lines[@]//__D__/\"$d\"}"
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  timeout --foreground -s KILL 120 env --default-signal=INT "$run" --log none --terminate-grace-ms 60000 "$d.rvp5" \
  > "$d.out" 2>&1 < /dev/null &
hosts[0]=$!
why=""
if until_true test -e "$d/waiting" || until_true test -e "$d/waiting"; then
  kill -INT "${hosts[0]}"
  until_true gone 347.25 || why+=" the stop never interrupted the script's program;"
  timeout 60 bash -c ': > "$1"' _ "$d/go" || why+=" the script never opened the pipe;"
else
  why+=" the script never came to the pipe;"
fi
wait "${hosts[0]}"; rc=$?
unset "hosts[0]"
[ -e "$d/let go" ] || why+=" the new thread never saw its starter wait;"
[ -e "$d/started" ] || why+=" Thread.start did not return;"
[ -e "$d/cleaned" ] || why+=" the clean-up did not run to its end;"
{ [ "$rc" = 8 ] && grep -q '^RESULT 8 ' "$d.out"; } || why+=" code $rc;"
grep -q 'Script execution interrupted.' "$d.out" || why+=" no error line of the stop;"
grep -Eq 'Exception ignored|SystemError|Traceback' "$d.out" && why+=" shows more than the stop;"
check "a stop while Thread.start waits for its new thread lets the start end, then runs the clean-up" \
  eval '[ -z "$why" ] || { echo "$why $(grep -E "tag=Error|^RESULT" "$d.out" | head -n 8 | tr "\n" " ")"; false; }'

exit $failed
