#!/usr/bin/env bash
# What a stopped script's clean-up does, beside the same script under
# python3 given Ctrl-C: each case is a script whose clean-up (`except`,
# `finally`, a `with` block's exit, asyncio's runner, a pool's shutdown)
# leaves files behind. Each runs
# - under python3 -I -B given SIGINT once and twice, as a terminal's Ctrl-C
#   gives it (to its process group: the programs it started get it too);
# - under kestro-run given SIGINT once (a stop), twice (a stop, then a
#   terminate of the action), and SIGTERM (a terminate).
# One stop lets the clean-up run as python3's one Ctrl-C does, its sleeps,
# waits and programs included (what it leaves is python3's), and ends a
# clean-up that never ends by itself once the clean-up time is over; a
# second stop or a terminate ends the clean-up where it is, as python3's
# second Ctrl-C does, long before that time. Every run of the host ends
# with RESULT 8 and the error line of a stopped script, and shows nothing
# of the host's own code. The second signal is sent once the clean-up has
# noted its start (the file "cleaning"); a clean-up that waits for the file
# "go" is given it then (one signal) or never (two).
set -u
run="$1"
tmp=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill -KILL -- "-$p" "$p" 2>/dev/null; done; rm -rf "$tmp"' EXIT
failed=0
. "$(dirname "$0")/python-common.sh"
python=/usr/bin/python3

# The clean-up time the README states, in seconds.
cleanup_time=5

prelude='import os, sys, time, threading, subprocess
D = sys.argv[1] if len(sys.argv) > 1 else __D__
def mark(name, text=""):
    with open(os.path.join(D, name), "w") as f:
        f.write(text)
def wait_go():
    while not os.path.exists(os.path.join(D, "go")):
        time.sleep(0.05)'

# The cases: NAME|MODES|ONE|TWO, then the script's text. MODES: the runs
# (py1 py2: python3 given one and two SIGINTs; kr1 kr2 krT: kestro-run given
# one, two, and SIGTERM). ONE and TWO: what the clean-up leaves after one
# and after two SIGINTs ("-": nothing): the files of D (but ready, cleaning
# and go) with their text, and the lines printed that begin "said:".
names=() heads=() bodies=()
case_() { names+=("${1%%|*}"); heads+=("$1"); bodies+=("$2"); }

case_ 'sleep in finally|py1 py2 kr1 kr2 krT|slept=|-' '
try:
    mark("ready")
    time.sleep(60)
finally:
    mark("cleaning")
    wait_go()
    for i in range(3):
        time.sleep(0.1)
    mark("slept")'

case_ 'handler of another exception inside the clean-up|py1 py2 kr1 kr2 krT|handled= said:handled|-' '
try:
    mark("ready")
    time.sleep(60)
except KeyboardInterrupt:
    mark("cleaning")
    try:
        os.remove(os.path.join(D, "missing"))
    except OSError:
        wait_go()
        time.sleep(0.2)
    print("said:handled", flush=True)
    mark("handled")'

case_ 'program in finally|py1 py2 kr1 kr2 krT|removed=|tmpdir' '
os.mkdir(os.path.join(D, "tmpdir"))
try:
    mark("ready")
    time.sleep(60)
finally:
    mark("cleaning")
    wait_go()
    subprocess.run(["rm", "-rf", os.path.join(D, "tmpdir")])
    mark("removed")'

case_ 'a wait in finally that never ends|py2 kr1 kr2 krT|-|-' '
try:
    mark("ready")
    time.sleep(60)
finally:
    mark("cleaning")
    threading.Event().wait()
    mark("waited")'

case_ 'the exit of a thread pool whose task runs on|kr1 kr2 krT|-|-' '
import concurrent.futures
class Pool(concurrent.futures.ThreadPoolExecutor):
    def __exit__(self, *exc):
        mark("cleaning")
        return super().__exit__(*exc)
with Pool(1) as ex:
    f = ex.submit(time.sleep, 60)
    mark("ready")
    f.result()'

case_ 'the exit of a process pool whose task runs|py1 kr1 krT|-|-' '
import concurrent.futures
with concurrent.futures.ProcessPoolExecutor(1) as ex:
    ex.submit(int).result()
    f = ex.submit(os.system, "touch " + os.path.join(D, "ready") + "; sleep 60")
    f.result()'

case_ 'asyncio tasks cancelled by the runner|py1 kr1 krT|task1= task2= said:task1 said:task2|-' '
import asyncio
async def task(n):
    try:
        await asyncio.sleep(60)
    finally:
        print("said:task%d" % n, flush=True)
        mark("task%d" % n)
async def main():
    tasks = [asyncio.create_task(task(n)) for n in (1, 2)]
    await asyncio.sleep(0)
    mark("ready")
    await asyncio.gather(*tasks)
asyncio.run(main())'

# A coroutine suspended in its own handler of an exception of its own: the
# runner's cancel reaches it there, and its clean-up (whose exceptions
# lead back to that one, not to the stop) is still the stop's.
case_ 'asyncio task cancelled in its own exception handler|py1 kr1 krT|handled= said:handled|-' '
import asyncio
async def task():
    try:
        raise ValueError("its own")
    except ValueError:
        try:
            await asyncio.sleep(60)
        finally:
            mark("cleaning")
            await asyncio.sleep(0.2)
            print("said:handled", flush=True)
            mark("handled")
async def main():
    t = asyncio.create_task(task())
    await asyncio.sleep(0)
    mark("ready")
    await t
asyncio.run(main())'

# A call into another module that began before the stop, and that fails
# by what the stop does to the program it waits for (it busy-waits: the
# stop waits for such code): the stop lands first, as the interrupt does
# under python3, and the script's `finally` runs as its clean-up.
case_ 'a call failing by what the stop did to its program|py1 kr1 krT|cleaned= lib said:cleaning|-' '
os.mkdir(os.path.join(D, "lib"))
with open(os.path.join(D, "lib", "poller.py"), "w") as f:
    f.write(chr(10).join([
        "import subprocess",
        "def run(*args):",
        "    p = subprocess.Popen(args)",
        "    while p.poll() is None:",
        "        pass",
        "    raise RuntimeError(p.returncode)", ""]))
sys.path.insert(0, os.path.join(D, "lib"))
import poller
try:
    poller.run("sh", "-c", "touch " + os.path.join(D, "ready") + "; sleep 60")
finally:
    print("said:cleaning", flush=True)
    mark("cleaned")'

case_ 'a program the script waits for with its output captured|py1 kr1 krT|-|-' '
subprocess.run(["sh", "-c", "touch " + os.path.join(D, "ready") + "; sleep 60"], capture_output=True)'

case_ 'with a file|py1 kr1 krT|file=kept|-' '
with open(os.path.join(D, "file"), "w") as f:
    f.write("kept")
    mark("ready")
    time.sleep(60)'

case_ 'with a lock|py1 kr1 krT|locked=False|-' '
lock = threading.Lock()
try:
    with lock:
        mark("ready")
        time.sleep(60)
finally:
    mark("locked", str(lock.locked()))'

case_ 'with a temporary folder|py1 kr1 krT|-|-' '
import tempfile
with tempfile.TemporaryDirectory(dir=D) as t:
    open(os.path.join(t, "x"), "w").close()
    mark("ready")
    time.sleep(60)'

case_ 'with a thread pool whose task ends in the clean-up|py1 kr1 krT|worked=|-' '
import concurrent.futures
def work():
    wait_go()
    mark("worked")
with concurrent.futures.ThreadPoolExecutor(1) as ex:
    ex.submit(work)
    mark("ready")
    mark("cleaning")
    time.sleep(60)'

# (The locks go as the stop leaves the function: their finalizers run then.)
case_ 'multiprocessing locks held|py1 kr1 krT|-|-' '
import multiprocessing
def hold():
    locks = [multiprocessing.Lock() for _ in range(3)]
    for l in locks:
        l.acquire()
    mark("ready")
    time.sleep(60)
hold()'

# What the clean-up left in D, and said (in the file or transcript $2).
left() {
  local f items=()
  for f in "$1"/*; do
    [ -e "$f" ] || continue
    f=${f##*/}
    case "$f" in ready|cleaning|go) continue ;; esac
    if [ -f "$1/$f" ]; then items+=("$f=$(cat "$1/$f")"); else items+=("$f"); fi
  done
  items+=($(grep -o 'said:[a-z0-9]*' "$2" 2>/dev/null))
  [ ${#items[@]} = 0 ] && { echo -; return; }
  sorted "${items[@]}"
}
sorted() { printf '%s\n' "$@" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'; }
now() { date +%s%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b - a) / 1e9 }'; }

# one_run CASE MODE: runs the case; sets out (its transcript), rc, took (ms
# from the first signal to the end), took2 (from the last one).
one_run() {
  local i="$1" mode="$2" d="$tmp/c$1.$2" host first last signals=1 sig=INT go=
  rm -rf "$d"; mkdir -p "$d"
  out="$d.out"
  local script="$prelude"$'\n'"${bodies[$i]}"
  case "$mode" in
    py*)
      printf '%s\n' "${script//__D__/None}" > "$d.py"
      setsid env --default-signal=INT "$python" -I -B "$d.py" "$d" > "$out" 2>&1 < /dev/null & host=$!
      ;;
    kr*)
      local lines
      mapfile -t lines <<< "${script//__D__/\"$d\"}"
      py_project "$d.rvp5" "${lines[@]}"
      # A thread left waiting holds the script's objects as the process
      # ends: the leak checker would change the exit code.
      # (timeout in the foreground passes a signal on to the host only,
      # not also to its group: the host would count one SIGINT twice.)
      ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
        timeout --foreground -s KILL 120 env --default-signal=INT "$run" --log none --terminate-grace-ms 60000 "$d.rvp5" \
        > "$out" 2>&1 < /dev/null & host=$!
      ;;
  esac
  pids+=("$host")
  case "$mode" in py2|kr2) signals=2 ;; krT) sig=TERM ;; esac
  case "$mode" in py1|kr1) go=1 ;; esac
  signal() { case "$mode" in py*) kill -"$1" -- "-$host" ;; *) kill -"$1" "$host" ;; esac; }
  took=-1 took2=-1
  if ! until_marked "$d/ready"; then
    rc=-1; kill -KILL -- "-$host" "$host" 2>/dev/null; wait "$host"; unset 'pids[-1]'; return
  fi
  first=$(now); last=$first
  signal "$sig"
  if [ "$signals" = 2 ] || [ -n "$go" ]; then
    # Not every clean-up notes its start: those that do not are given the
    # second signal at once.
    if grep -q 'mark("cleaning")' <<< "${bodies[$i]}"; then until_marked "$d/cleaning"; fi
    if [ "$signals" = 2 ]; then last=$(now); signal INT; else touch "$d/go"; fi
  fi
  wait "$host"; rc=$?
  # Reaped: its number may go to another process, which the exit's kills
  # must never reach.
  unset 'pids[-1]'
  local end; end=$(now)
  took=$(secs "$first" "$end"); took2=$(secs "$last" "$end")
}
until_marked() { local i; for i in 1 2 3 4 5 6; do until_true test -e "$1" && return 0; done; return 1; }

# The host's own code, and multiprocessing's clean-up, in the errors.
host_text='Exception ignored|run_then_check|kestro start-up|resource_tracker|Finalize object|multiprocessing/'
table=""
for i in "${!names[@]}"; do
  IFS='|' read -r name modes one two <<< "${heads[$i]}"
  bad=""
  for mode in $modes; do
    one_run "$i" "$mode"
    got=$(left "$tmp/c$i.$mode" "$out")
    want=$one; case "$mode" in py2|kr2|krT) want=$two ;; esac
    want=$(sorted $want)
    # A terminate may cut the clean-up at any point: only its end is known.
    [ "$mode" = krT ] && want=
    table+=$(printf '%-52s %-4s rc=%-3s %6ss %6ss  %s' "$name" "$mode" "$rc" "$took" "$took2" "$got")$'\n'
    why=""
    [ -n "$want" ] && [ "$got" != "$want" ] && why+=" left [$got], python3 leaves [$want];"
    case "$mode" in
      py*) [ "$rc" = -1 ] && why+=" python3 never reached the point to stop;" ;;
      kr*)
        { [ "$rc" = 8 ] && grep -q '^RESULT 8 ' "$out"; } || why+=" code $rc;"
        grep -q 'Script execution interrupted.' "$out" || why+=" no error line of the stop;"
        grep -Eq "$host_text" "$out" && why+=" the host's code shows;"
        # A second stop or a terminate ends the clean-up long before its
        # time would; one stop lets a clean-up that never ends have it.
        case "$mode" in
          kr2|krT) [ "${took2%.*}" -lt $((cleanup_time - 1)) ] || why+=" ended ${took2}s after the end was asked;" ;;
          kr1) [ "$one" = - ] && [[ "$modes" != *py1* ]] && [ "${took%.*}" -lt $((cleanup_time - 1)) ] &&
                 why+=" a clean-up that never ends ended before the clean-up time (${took}s);" ;;
        esac
        ;;
    esac
    [ -n "$why" ] && bad+="$mode:$why $(tail -n 4 "$out" | tr '\n' ' ')"$'\n'
  done
  check "$name" eval '[ -z "$bad" ] || { echo "$bad"; false; }'
done
printf '%s' "$table"

exit $failed
