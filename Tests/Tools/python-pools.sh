#!/usr/bin/env bash
# What a Python script leaves open of multiprocessing, in the test host: a
# pool the script never closed ends with the script (its workers and
# threads), also when a terminate has killed its workers, and nothing of it
# outlives kestro-run or holds its standard output and error open once it
# has exited, run after run.
set -u
run="$1"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
. "$(dirname "$0")/python-common.sh"
. "$(dirname "$0")/bounded-wait.sh"

# A pool left open ends with its script: the next script finds none of its
# workers and none of its threads.
workers="$tmp/workers"
{
  printf 'project\r\nbegin\r\n  name = Py\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n'
  py_actions '      ' "import multiprocessing
pool = multiprocessing.Pool(2)
print('MAP', pool.map(abs, [-1, -2]))
with open('$workers', 'w') as f: f.write(' '.join(str(p.pid) for p in multiprocessing.active_children()))" \
    "import os, threading
pids = open('$workers').read().split()
print('WORKERS', len(pids))
print('LEFT', [p for p in pids if os.path.exists('/proc/' + p)], [t.name for t in threading.enumerate() if '_handle_' in t.name])"
  printf '    end\r\n  end\r\n  variable\r\n  begin\r\n    name = V\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\nend\r\n'
} > "$tmp/ends.rvp5"
run_project "$tmp/ends.rvp5"
check "a pool a script left open ends with the script" \
  eval '[ "$rc" = 0 ] && grep -q "MAP \[1, 2\]" "$tmp/out" && grep -q "WORKERS 2" "$tmp/out" && grep -q "LEFT \[\] \[\]" "$tmp/out"'

# A terminate (SIGTERM) kills every program of the run at once, the pool's
# workers among them (an idle one holds its task queue's lock as it waits),
# and with them the resource tracker and the forkserver: the run still ends
# by itself (long before its grace period), the pool's end neither waits for
# a lock a killed worker held nor starts anything again, and nothing of it
# shows (no tracker "relaunching", no traceback); the run's end is recorded.
# pool | what it does as the terminate comes
pool_cases=(
  "multiprocessing.Pool(2)|p.map(abs, [-1, -2])"
  "multiprocessing.get_context('forkserver').Pool(2)|p.map(abs, [-1, -2])"
  "multiprocessing.Pool(2)|p.map_async(time.sleep, [60] * 4)"
)
for c in "${pool_cases[@]}"; do
  IFS='|' read -r pool work <<< "$c"
  rm -rf "$tmp/term"; mkdir "$tmp/term"
  py_project "$tmp/term/Py.rvp5" "import multiprocessing, time" "p = $pool" "print($work)" \
    "open('$tmp/term/ready', 'w').close()" "time.sleep(60)"
  # A busy pool's threads still hold the script's objects as the process
  # ends (the interpreter is never finalised), which the leak checker would
  # count as leaks and report in the exit code, which is checked.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    "$run" --terminate-grace-ms 30000 "$tmp/term/Py.rvp5" > "$tmp/out" 2> "$tmp/err" < /dev/null & host=$!
  for i in $(seq 1 600); do [ -e "$tmp/term/ready" ] && break; sleep 0.05; done
  kill -TERM "$host"; wait_bounded 60 "$host" "kestro-run after SIGTERM, a pool busy"; rc=$?
  ended=$(python3 -c 'import sqlite3, sys
c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
print(c.execute("SELECT COUNT(*) FROM \"Py:QXBuildHistory\" WHERE EndTime IS NOT NULL AND BuildStopped").fetchone()[0])' \
    "$tmp/term/Py.log5" 2>&1)
  check "SIGTERM with $pool busy with $work: the run ends by itself, quietly, its end recorded" \
    eval '[ "$rc" = 8 ] && [ "$(tail -n 1 "$tmp/out")" = "RESULT 8 RUNABORTED" ] && [ "$ended" = 1 ] &&
          ! grep -q "did not end within" "$tmp/err" && ! grep -qi "relaunching\|traceback\|exception in" "$tmp/out" "$tmp/err"'
done

# A pool that a thread makes after its script ended belongs to no script:
# it is still there when the last script runs, and it ends (its own
# termination runs) as kestro-run ends, which leaves none of its workers.
left="$tmp/left"
{
  printf 'project\r\nbegin\r\n  name = Py\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n'
  py_actions '      ' "import multiprocessing, multiprocessing.pool, os, threading, time
class NotedPool(multiprocessing.pool.Pool):
    @classmethod
    def _terminate_pool(cls, *args, **kwargs):
        open('$left.ended', 'w').close()
        return super()._terminate_pool(*args, **kwargs)
def later():
    while not os.path.exists('$left.go'): time.sleep(0.01)
    pool = NotedPool(2, context=multiprocessing.get_context())
    print('MAP', pool.map(abs, [-1, -2]))
    with open('$left.part', 'w') as f: f.write(' '.join(str(p.pid) for p in multiprocessing.active_children()))
    os.rename('$left.part', '$left')
    time.sleep(3600)
threading.Thread(target=later).start()" \
    "import os, time
open('$left.go', 'w').close()
for _ in range(1200):
    if os.path.exists('$left'): break
    time.sleep(0.05)
print('MADE', os.path.exists('$left'))" \
    "import os
pids = open('$left').read().split()
print('BEFORE THE END', len(pids), [p for p in pids if os.path.exists('/proc/' + p)] == pids, os.path.exists('$left.ended'))"
  printf '    end\r\n  end\r\n  variable\r\n  begin\r\n    name = V\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\nend\r\n'
} > "$tmp/thread-pool.rvp5"
# The thread holds the script's objects as the process ends, by design:
# checked without the leak checker, whose reports would change the exit code.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" run_project "$tmp/thread-pool.rvp5"
workers_left() { for p in $(cat "$left"); do [ -e "/proc/$p" ] && [ "$(sed 's/.*) //' "/proc/$p/stat" 2>/dev/null | cut -c1)" != Z ] && return 0; done; return 1; }
check "a pool a thread made after its script ended ends as kestro-run ends" \
  eval '[ "$rc" = 0 ] && grep -q "MADE True" "$tmp/out" && grep -q "BEFORE THE END 2 True False" "$tmp/out" &&
        [ -e "$left.ended" ] && until_true eval "! workers_left"'

# Runs one after another (as many as 20 s hold, at least 3), each with a
# pool left open: kestro-run's output and error reach their end as it
# exits (nothing it started holds them), and no process that carries the
# run's mark in its environment is left (the workers, the resource tracker).
py_project "$tmp/pool.rvp5" "import multiprocessing" "pool = multiprocessing.Pool(2)" "print(pool.map(abs, [-1, -2]))"
mark="KESTRO_POOL_END=$$-$RANDOM"
python3 -I -B - "$run" "$tmp/pool.rvp5" "$mark" <<'PY'
import os, select, signal, subprocess, sys, time
run, project, mark = sys.argv[1:4]
name, value = mark.split("=", 1)
env = dict(os.environ)
env[name] = value

def marked():
    found = []
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if mark.encode() in f.read().split(b"\0"):
                    found.append(int(pid))
        except (OSError, ValueError):
            pass
    return found

def until(condition, seconds):
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.05)
    return True

def fail(why):
    print("FAIL %s" % why)
    for pid in marked():
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    sys.exit(1)

start, runs = time.monotonic(), 0
while runs < 3 or time.monotonic() - start < 20:
    runs += 1
    began = time.monotonic()
    host = subprocess.Popen([run, "--log", "none", project], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)
    texts = {host.stdout.fileno(): b"", host.stderr.fileno(): b""}
    open_ends, exited_at = set(texts), None
    # Until both reach their end: at most 120 s for the run, 10 s after its exit.
    while open_ends:
        if exited_at is None and host.poll() is not None:
            exited_at = time.monotonic()
        if exited_at is not None and time.monotonic() - exited_at > 10:
            fail("run %d: kestro-run exited %s; its output is still held open by %s; error so far: %r"
                 % (runs, host.returncode, marked(), texts[host.stderr.fileno()][-300:]))
        if time.monotonic() - began > 120:
            host.kill()
            fail("run %d did not end" % runs)
        ready, _, _ = select.select(list(open_ends), [], [], 0.1)
        for fd in ready:
            data = os.read(fd, 65536)
            texts[fd] += data
            if not data:
                open_ends.discard(fd)
    host.wait()
    out, err = texts[host.stdout.fileno()], texts[host.stderr.fileno()]
    host.stdout.close()
    host.stderr.close()
    if host.returncode != 0 or b"RESULT 0" not in out or b"[1, 2]" not in out:
        fail("run %d: exit %s, output %r, error %r" % (runs, host.returncode, out[-300:], err[-300:]))
    if not until(lambda: not marked(), 10):
        fail("run %d: processes of the run outlived it: %s" % (runs, marked()))
    if b"relaunching" in err:
        fail("run %d: a helper was started again: %r" % (runs, err[-300:]))
print("ok   %d runs with a pool left open: none held the output or left a process" % runs)
PY
[ $? = 0 ] || failed=1

exit $failed
