#!/usr/bin/env bash
# A signal in kestro-run's first moments: SIGTERM or Ctrl-C (SIGINT) sent
# 1 to 100 ms after the exec of kestro-run, while its libraries load, its
# project loads or its run has just started, the moment its history's lock
# file is there (the history is being made), or to its process group the
# moment its watcher of programs is forked or its first program starts,
# ends it with RESULT 8, the one
# RESULT line and the last of its standard output, and code 8; never by
# the signal itself with nothing said (the watcher starts with the run's
# first program or its Python engine: that run runs a script). Nothing the
# run made is left beside its project or in its temporary folder but a
# history that holds the run (one the signal met once it had started): no
# history without a run, lock file, write-ahead log or temporary file. No signal
# is sent before the program's own code has begun to run (the scheduler may not have run it
# at all yet, and then a signal ends any program); from then on nothing may load a library while
# the signals would still end it. The run (one Delay of 30 s, which a stop
# ends) cannot have completed by then. The delays only spread the moments
# the signals come; no verdict depends on how long anything took.
# The same signals, and those the kernel sends for something the process
# did (SIGPIPE, SIGALRM and the like), sent at a known moment: while the
# system's loader maps the host's libraries, before any of the host's code
# runs (SignalsWhileLoading.c, an audit library of the loader, sends them
# as the first library is mapped). SIGTERM and Ctrl-C end the run with
# RESULT 8 as above; the kernel's signals wait, and the host, once it
# catches them, runs the project through (RESULT 0).
# The first image finds the host beside its own file, links followed,
# whatever name or PATH it was started by; when it cannot start the host it
# says so and ends with the RESULT 10 line and code 10.
#
# A signal the moment the history's lock file is taken (a preloaded flock
# sends SIGTERM to the thread that took it as the call returns, before the
# host goes on: SignalAtLock.c) ends the run with RESULT 8 and leaves no
# lock file.
#
#   early-signals.sh KESTRO-RUN LOAD-SIGNALS-LIBRARY SIGNAL-AT-LOCK-LIBRARY
set -u
run="$1"; load_signals="$2"; at_lock="$3"
tmp=$(cd "$(mktemp -d)" && pwd -P); trap 'rm -rf "$tmp"' EXIT  # links resolved, as the kernel gives a path
failed=0
mkdir "$tmp/link"
ln -s "$(realpath "$run")" "$tmp/link/kr"
out=$(cd "$tmp" && PATH="$tmp/link:$PATH" kr --help 2>&1); rc=$?
case "$rc:$out" in
  "0:Usage: kestro-run"*) echo "ok   started through a link on PATH, the host is found beside the program" ;;
  *) echo "FAIL through a link: code $rc: ${out:0:300}"; failed=1 ;;
esac
# The first image's own failures end as the host's start-up failures do:
# one line on standard error and the RESULT line (text, or JSON by the same
# --format forms the host reads), code 10: the host beside it missing, not
# executable, a folder, a dangling link, not a program (a text); a folder
# whose name has a line break (a blank in the RESULT line, as the host
# gives it) and a byte that is not UTF-8 (escaped as the host escapes one:
# \xFF, in JSON with its backslash escaped, so that a reader reads \xFF
# and never another character); /proc not mounted (where a mount namespace
# can be had).
nothing="No such file or directory"; denied="Permission denied"; unknown="Exec format error"
# case | what stands at kestro-run-host | format argument(s) | system's reason
while IFS='|' read -r name what format reason; do
  dir="$tmp/alone-$name"; shown="$dir"
  if [ "${name%%-*}" = escapes ]; then
    dir="$tmp/al"$'\n'"one"$'\xff'"-$name"
    shown="$tmp/al one$([ -n "$format" ] && echo '\\xFF' || echo '\xFF')-$name"
  fi
  mkdir "$dir" && cp "$run" "$dir/kestro-run"
  case "$what" in
    plain) cp "$(dirname "$run")/kestro-run-host" "$dir/" && chmod a-x "$dir/kestro-run-host" ;;
    folder) mkdir "$dir/kestro-run-host" ;;
    dangling) ln -s "$dir/gone" "$dir/kestro-run-host" ;;
    text) printf 'not a program\n' > "$dir/kestro-run-host" && chmod a+x "$dir/kestro-run-host" ;;
  esac
  if [ "$what" = no-proc ]; then
    out=$(unshare --mount --propagation private sh -c 'mount -t tmpfs none /proc && exec "$@"' - \
          "$dir/kestro-run" $format 2>"$tmp/alone.err"); rc=$?
    if grep -q "^unshare:\|^mount:" "$tmp/alone.err"; then echo "skip $name: no mount namespace here"; continue; fi
    error="Start-up failed: cannot find this program's own file (/proc/self/exe): $reason"; shown_error=$error
  else
    out=$("$dir/kestro-run" $format 2>"$tmp/alone.err"); rc=$?
    error="Start-up failed: cannot start $dir/kestro-run-host: $reason"
    shown_error="Start-up failed: cannot start $shown/kestro-run-host: $reason"
  fi
  if [ -n "$format" ]; then
    want="{\"kind\":\"RESULT\",\"id\":\"10\",\"record\":\"INITERROR\",\"error\":\"$shown_error\"}"
  else
    want="RESULT 10 INITERROR error=\"$shown_error\""
  fi
  if [ "$rc" = 10 ] && [ "$out" = "$want" ] && [ "$(cat "$tmp/alone.err")" = "kestro-run: $error" ]; then
    echo "ok   the first image cannot start the host ($name): the RESULT line, one line on standard error, code 10"
  else
    echo "FAIL first image, $name: code $rc, output [${out:0:300}], expected [${want:0:300}], error [$(head -c 300 "$tmp/alone.err")]"
    failed=1
  fi
done <<EOF
missing|missing||$nothing
missing-jsonl|missing|--format jsonl|$nothing
missing-jsonl-eq|missing|--format=jsonl|$nothing
not-executable|plain||$denied
folder|folder|--format=jsonl|$denied
dangling|dangling||$nothing
not-a-program|text|--format jsonl|$unknown
escapes|missing|--format jsonl|$nothing
escapes-text|missing||$nothing
no-proc|no-proc|--format=jsonl|$nothing
EOF

# While the host's libraries load: the signals (numbers, as kill -l gives
# them) | the code (and RESULT) the run must end with.
. "$(dirname "$0")/py-project.sh"
py_project "$tmp/Said.rvp5" 'print("said", flush=True)'
kernel=$(for s in PIPE XFSZ XCPU IO ALRM VTALRM PROF; do kill -l "$s"; done | paste -sd,)
# (kestro-run is started directly, its first image static: every program
# the loader starts with the audit library gets the signals, a `timeout` or
# `env` before it too; the wait is bounded here instead. As a job of its
# own, job control on: a background job of a shell without it ignores
# Ctrl-C. A sanitizer's runtime, which wants to be the first object loaded,
# is told that the audit library, loaded before it, is none of the
# program's.)
while IFS='|' read -r signals want; do
  rm -f "$tmp/load-note"
  set -m
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
  KESTRO_TEST_LOAD_SIGNALS="$signals" KESTRO_TEST_LOAD_NOTE="$tmp/load-note" LD_AUDIT="$load_signals" \
    "$run" --log none "$tmp/Said.rvp5" > "$tmp/load.out" 2> "$tmp/load.err" < /dev/null & host=$!
  set +m
  for _ in $(seq 1 1200); do kill -0 "$host" 2> /dev/null || break; sleep 0.1; done
  kill -KILL "$host" 2> /dev/null
  wait "$host"; rc=$?
  if [ ! -s "$tmp/load-note" ]; then
    echo "FAIL signals $signals while the libraries load: none was sent (no audit library taken: $(head -c 300 "$tmp/load.err"))"
    failed=1
  elif [ "$rc" = "$want" ] && [ "$(grep -c '^RESULT' "$tmp/load.out")" = 1 ] &&
       tail -n 1 "$tmp/load.out" | grep -q "^RESULT $want " && { [ "$rc" != 0 ] || grep -q 'text="said"' "$tmp/load.out"; }; then
    echo "ok   signals $signals while the libraries load: code $rc, RESULT $want"
  else
    how="code $rc"; [ "$rc" -gt 128 ] && how="ended by signal $((rc - 128))"
    echo "FAIL signals $signals while the libraries load: $how, expected $want: $(tail -n 3 "$tmp/load.out") $(head -c 300 "$tmp/load.err")"
    failed=1
  fi
done <<EOF
$kernel|0
$(kill -l TERM)|8
$(kill -l INT),$kernel|8
EOF

# The moment the history's lock file is taken, in a folder of the run's own
# (its temporary folder in it).
mkdir -p "$tmp/at-lock/tmp" && cp "$tmp/Said.rvp5" "$tmp/at-lock/"
TMPDIR="$tmp/at-lock/tmp" KESTRO_TEST_LOCK_NOTE="$tmp/lock-note" LD_PRELOAD="$at_lock" \
  "$run" "$tmp/at-lock/Said.rvp5" > "$tmp/lock.out" 2> "$tmp/lock.err" < /dev/null; rc=$?
left=$(cd "$tmp/at-lock" && find . -mindepth 1 ! -name Said.rvp5 ! -name tmp | sort | paste -sd' ')
if [ ! -s "$tmp/lock-note" ]; then
  echo "FAIL SIGTERM as the history's lock file is taken: none was sent: code $rc: $(head -c 300 "$tmp/lock.err")"
  failed=1
elif [ "$rc" = 8 ] && [ "$(grep -c '^RESULT' "$tmp/lock.out")" = 1 ] && tail -n 1 "$tmp/lock.out" | grep -q "^RESULT 8 " &&
     [ -z "$left" ]; then
  echo "ok   SIGTERM as the history's lock file is taken: code 8, RESULT 8, nothing left"
else
  echo "FAIL SIGTERM as the history's lock file is taken: code $rc, left behind [$left]: $(tail -n 2 "$tmp/lock.out") $(head -c 300 "$tmp/lock.err")"
  failed=1
fi

printf 'project\r\nbegin\r\n  name = Wait\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.delay\r\n      begin\r\n        delay = 30000\r\n      end\r\n    end\r\n  end\r\nend\r\n' > "$tmp/Wait.rvp5"
# The watcher starts with a run's first program, or with its Python engine,
# before the first script: this run's one action runs a script (that waits
# as long).
py_project "$tmp/Script.rvp5" "import time" "time.sleep(30)"
# A run whose one action is a program (a sleep as long), which a signal to
# the group ends too: its failure must not outrun the host's answer.
printf 'project\r\nbegin\r\n  name = Program\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.kestrorun.program\r\n      begin\r\n        parameters = "30"\r\n        program = /bin/sleep\r\n      end\r\n    end\r\n  end\r\nend\r\n' > "$tmp/Program.rvp5"
python3 - "$run" "$tmp/Wait.rvp5" "$tmp/Script.rvp5" "$tmp/Program.rvp5" <<'PY' || failed=1
import concurrent.futures, os, shutil, signal, sqlite3, subprocess, sys, tempfile, time
run, project, script_project, program_project = sys.argv[1:]

def begun(pid, sig):
    """Whether the program's own code has run since the exec: it has blocked
    or caught the signal, or mapped a library (the exec maps only the program
    and the system's loader). Before that a signal ends any program; how
    soon after the exec a program first runs is the scheduler's affair."""
    try:
        with open(f"/proc/{pid}/status") as f:
            masks = [int(line.split()[1], 16) for line in f if line.startswith(("SigBlk:", "SigCgt:"))]
        if any(mask & (1 << (sig - 1)) for mask in masks):
            return True
        with open(f"/proc/{pid}/maps") as f:
            files = {line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6}
    except OSError:
        return True  # it has ended: its outcome tells
    return any(".so" in name and not os.path.basename(name).startswith("ld-") for name in files)

def children(pid):
    try:
        return [c for t in os.listdir(f"/proc/{pid}/task") for c in open(f"/proc/{pid}/task/{t}/children").read().split()]
    except OSError:
        return []

def left_behind(folder, project_file):
    """What a run left beside its project and in its temporary folder that
    it must not: anything but a history that holds a run (one that
    started), which it keeps; none of its companions (its lock file, its
    write-ahead log) or temporary files."""
    kept = {os.path.basename(project_file)}
    history = os.path.splitext(project_file)[0] + ".log5"
    if os.path.exists(history):
        with sqlite3.connect("file:" + history + "?mode=ro&immutable=1", uri=True) as db:
            tables = [t for (t,) in db.execute("SELECT name FROM sqlite_master WHERE name LIKE '%:QXBuildHistory'")]
            if tables and db.execute('SELECT COUNT(*) FROM "%s"' % tables[0]).fetchone()[0] > 0:
                kept.add(os.path.basename(history))
    left = sorted(set(os.listdir(folder)) - kept - {"tmp"})
    return left + ["tmp/" + name for name in sorted(os.listdir(os.path.join(folder, "tmp")))]

def probe(sig, delay_ms):
    # Popen returns once the child has executed the program (the exec
    # closes its close-on-exec error pipe), so the delay counts from there.
    # The host leads a process group of its own, as a shell's job does.
    # Each run has a folder of its own, where its project is and its
    # history is made, and a temporary folder there.
    folder = tempfile.mkdtemp(dir=os.path.dirname(project))
    os.mkdir(os.path.join(folder, "tmp"))
    chosen = shutil.copy({"watcher": script_project, "program": program_project}.get(delay_ms, project), folder)
    lock = os.path.splitext(chosen)[0] + ".rv5lck"
    host = subprocess.Popen([run, chosen], env=dict(os.environ, TMPDIR=os.path.join(folder, "tmp")),
                            stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, process_group=0)
    if delay_ms == "history":
        # The moment the run's history is being made (its lock file is
        # there), before the run starts.
        for _ in range(2000000):  # a bounded wait
            if os.path.exists(lock) or host.poll() is not None:
                break
        host.send_signal(sig)
    elif delay_ms == "watcher":
        # To the whole group the moment the watcher, its first child, is
        # there: the watcher must never answer with the host's handler.
        for _ in range(2000000):  # a bounded wait
            if children(host.pid) or host.poll() is not None:
                break
        os.killpg(host.pid, sig)
    elif delay_ms == "program":
        # To the whole group the moment the program, the host's second
        # child (after the watcher), is there: the program may die of it
        # before the host has answered it, and the run's end is still
        # that of a stopped run.
        for _ in range(2000000):  # a bounded wait
            if len(children(host.pid)) >= 2 or host.poll() is not None:
                break
        os.killpg(host.pid, sig)
    else:
        time.sleep(delay_ms / 1000)
        for _ in range(100000):  # a bounded wait (well over a minute)
            if begun(host.pid, sig):
                break
            time.sleep(0.0005)
        host.send_signal(sig)
    try:
        out, err = host.communicate(timeout=90)
    except subprocess.TimeoutExpired:
        host.kill()
        out, err = host.communicate()
        return f"did not end within 90 s: {err.decode(errors='replace')[-300:]}"
    lines = out.decode(errors="replace").splitlines()
    results = [line for line in lines if line.startswith("RESULT")]
    left = left_behind(folder, chosen)
    if host.returncode == 8 and lines and lines[-1].startswith("RESULT 8 ") and len(results) == 1 and not left:
        return None
    how = f"killed by signal {-host.returncode}" if host.returncode < 0 else f"code {host.returncode}"
    return f"{how}, RESULT lines {results}, left behind {left}, error: {err.decode(errors='replace')[-300:]!r}"

# A stop (one Ctrl-C) that the program, not yet started, never got lets
# the action end as it would: only a terminate has one outcome there.
cases = [(sig, delay) for delay in (1, 2, 5, 10, 20, 50, 100, "history", "watcher") for sig in (signal.SIGTERM, signal.SIGINT)]
cases.append((signal.SIGTERM, "program"))
failed = False
with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
    # The watcher's moment is narrow: more runs meet it. A sanitizer's
    # runtime takes longer to load than the longest delay, so there every
    # delay meets the load and the repeats would only repeat it: two runs
    # per case (six for the watcher) still bring each moment before it.
    rounds = 1 if os.environ.get("KESTRO_TEST_SANITIZED") == "1" else 5
    futures = {case: [pool.submit(probe, *case) for _ in range((6 if case[1] in ("watcher", "program") else 2) * rounds)]
               for case in cases}
    for (sig, delay), runs in futures.items():
        faults = [f.result() for f in runs]
        faults = [f for f in faults if f]
        name = f"SIG{signal.Signals(sig).name[3:]} " + (
            "to the group as the watcher starts" if delay == "watcher" else
            "as the history is made" if delay == "history" else
            "to the group as a program starts" if delay == "program" else f"{delay} ms after exec")
        if faults:
            failed = True
            print(f"FAIL {name}: {len(faults)} of {len(runs)} runs: {faults[0]}")
        else:
            print(f"ok   {name}: RESULT 8 in {len(runs)} runs")
sys.exit(1 if failed else 0)
PY
exit $failed
