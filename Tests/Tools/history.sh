#!/usr/bin/env bash
# The run history when its file system fails it: a file-size limit, a full
# disk and a read-only folder each end the run with the cause named (the
# file and the system's reason), a log that could not be written is never
# renamed aside, and its earlier runs are there for the next run. The full
# disk and the read-only folder are file systems mounted for the test: they
# run only with --mounted, and where no file system can be mounted (a
# container without the right) that run exits with 77, which ctest reports
# as skipped. Only a damaged log is renamed aside, and kestro-run says so;
# the run that finds it is recorded in the new log. A failed export of the
# log during the run does not stop the run's history. A first run stopped
# while it makes the history leaves the project runnable. A run refused
# before it starts leaves no history.
#   history.sh KESTRO-RUN REPO [--mounted]
set -u
run="$1"; repo="$2"; mounted="${3:-}"
tmp=$(mktemp -d)
mounts=()
cleanup() { local m; for m in "${mounts[@]}"; do umount "$m" 2>/dev/null; done; rm -rf "$tmp"; }
trap cleanup EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }
# The runs a log holds: "<count> <finished>" (finished: with an end time);
# the project's name is Hello unless given.
runs() {
  python3 -c 'import sqlite3, sys
c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
rows = c.execute("SELECT EndTime FROM \"" + sys.argv[2] + ":QXBuildHistory\"").fetchall()
print(len(rows), sum(1 for (e,) in rows if e))' "$1" "${2:-Hello}"
}
try_mount() {  # folder, options: mounts a small tmpfs there
  mkdir -p "$1" && mount -t tmpfs -o "$2" kestro-test "$1" 2>/dev/null && mounts+=("$1")
}

if [ "$mounted" = --mounted ]; then
  skipped=0
  # A full disk, filled before the run (the log cannot even be opened: 9) or
  # with room to open the log but not to write the run (5): the cause is
  # named with "No space left on device", nothing is renamed, and once there
  # is space again the earlier runs are there.
  if try_mount "$tmp/full" size=1m; then
    cp "$repo/examples/Hello.rvp5" "$tmp/full/"
    "$run" "$tmp/full/Hello.rvp5" > /dev/null 2>&1 || fail "full disk: the first run failed"
    # room left | expected code
    for c in "0 9" "40 5"; do
      set -- $c
      dd if=/dev/zero of="$tmp/full/filler" bs=4096 2>/dev/null
      [ "$1" = 0 ] || truncate -s "-${1}K" "$tmp/full/filler"
      "$run" "$tmp/full/Hello.rvp5" > "$tmp/full.out" 2> "$tmp/full.err"; rc=$?
      if [ "$rc" = "$2" ] && grep -q "^kestro-run: .*$tmp/full/Hello.log5 .*No space left on device" "$tmp/full.err" &&
         { [ "$rc" = 9 ] || grep -q "^RESULT 5 LOGFILEPROBLEM error=.*No space left on device" "$tmp/full.out"; }; then
        echo "ok   a full disk with ${1}K left: the history error is named -> $rc"
      else
        fail "full disk with ${1}K left: code $rc, expected $2: $(cat "$tmp/full.out" "$tmp/full.err")"
      fi
      ls "$tmp/full" | grep -q '\.[0-9]*\.log5$' && fail "full disk: a log was renamed aside: $(ls "$tmp/full")"
      rm -f "$tmp/full/filler"
    done
    "$run" "$tmp/full/Hello.rvp5" > /dev/null 2>&1; rc=$?
    [ "$rc" = 0 ] && [ "$(runs "$tmp/full/Hello.log5")" = "2 2" ] && echo "ok   after the full disk the log holds the runs before and after" ||
      fail "after the full disk: code $rc, runs $(runs "$tmp/full/Hello.log5")"
  else
    echo "skip full disk: no file system can be mounted here"; skipped=1
  fi

  # A read-only file system: the cause and the folder are named, with the way
  # to run without a history; nothing holds a lock.
  if try_mount "$tmp/ro" size=1m; then
    cp "$repo/examples/Hello.rvp5" "$tmp/ro/" && mount -o remount,ro "$tmp/ro"
    err=$("$run" "$tmp/ro/Hello.rvp5" 2>&1 >/dev/null); rc=$?
    case "$rc:$err" in
      *locked*) fail "read-only file system: taken for a lock: $err" ;;
      "9:kestro-run: Cannot open the run history $tmp/ro/Hello.log5: "*"in the folder $tmp/ro: "*"Read-only file system"*"(--log none runs without recording)")
        echo "ok   a read-only file system is named -> 9" ;;
      *) fail "read-only file system: code $rc: $err" ;;
    esac
    "$run" --log none "$tmp/ro/Hello.rvp5" > /dev/null 2>&1 && echo "ok   a read-only file system with --log none" ||
      fail "read-only file system with --log none"
  else
    echo "skip read-only file system: no file system can be mounted here"; skipped=1
  fi
  [ "$failed" = 0 ] && [ "$skipped" = 1 ] && exit 77
  exit $failed
fi

# A file-size limit (prlimit): the write fails with EFBIG instead of the
# host dying by SIGXFSZ; the run ends with 5 and the reason, the log keeps
# its first run and takes the next one.
mkdir "$tmp/limit" && cp "$repo/examples/Hello.rvp5" "$tmp/limit/"
"$run" "$tmp/limit/Hello.rvp5" > /dev/null 2>&1 || fail "limit: the first run failed"
prlimit --fsize=32768 "$run" "$tmp/limit/Hello.rvp5" > "$tmp/limit.out" 2> "$tmp/limit.err"; rc=$?
if [ "$rc" = 5 ] && grep -q "^RESULT 5 LOGFILEPROBLEM error=\"The run history $tmp/limit/Hello.log5 could not be written: .*File too large" "$tmp/limit.out" &&
   grep -q "^kestro-run: The run history $tmp/limit/Hello.log5 could not be written: .*File too large" "$tmp/limit.err"; then
  echo "ok   a file-size limit: the history error is named -> 5"
else
  fail "file-size limit: code $rc: $(tail -n 3 "$tmp/limit.out") $(cat "$tmp/limit.err")"
fi
[ ! -e "$tmp/limit/Hello.1.log5" ] || fail "file-size limit: the log was renamed aside"
"$run" "$tmp/limit/Hello.rvp5" > /dev/null 2>&1; rc=$?
[ "$rc" = 0 ] && [ "$(runs "$tmp/limit/Hello.log5")" = "2 2" ] && echo "ok   after the limit the log holds the runs before and after" ||
  fail "after the limit: code $rc, runs $(runs "$tmp/limit/Hello.log5")"

# A run refused before it starts (its project, or one it includes, read in
# part or not at all, a default that cannot be reset, a list or a variable
# the command line names that the project has not) leaves nothing beside
# the project: no history holding no run. A run that starts makes one.
. "$(dirname "$0")/project-text.sh"
refused_project() {  # folder, kind: writes the folder's Main.rvp5 (and what it includes)
  local list
  case "$2" in
    operator) list=$(object_text action.ifthen 'lhsstoragestring = "a"' 'operatorsstoragestring = "!="' \
                'rhsstoragestring = "b"') ;;
    include) list=$(object_text action.project.include 'projectfile = "%PROJECTDIR%/Part.rvp5"')
      project_text Part "$(list_text Default "$(object_text action.setstatus 'statusmessage = Half way')")" \
        > "$1/Part.rvp5" ;;
    *) list=$(set_text Count '"1"') ;;
  esac
  project_text Main "$(list_text Default "$list")" "$(variable_text Count btInteger "$([ "$2" = default ] && echo abc)")" \
    > "$1/Main.rvp5"
}
# what | the project's kind | the code | kestro-run's options
while IFS='|' read -r what kind code options; do
  d="$tmp/refused-$kind-$code"; mkdir "$d"
  refused_project "$d" "$kind"
  before=$(ls "$d")
  # shellcheck disable=SC2086 # the options are words
  "$run" $options "$d/Main.rvp5" > "$tmp/refused.out" 2>&1; rc=$?
  if [ "$rc" = "$code" ] && [ "$(ls "$d")" = "$before" ]; then
    echo "ok   $what: refused ($rc), nothing left beside the project"
  else
    fail "$what: code $rc (expected $code), the folder holds $(ls "$d" | tr '\n' ' '): $(tail -n 2 "$tmp/refused.out")"
  fi
done <<'ROWS'
a project read in part|operator|9|
a project that includes one that cannot be read|include|9|
a default that cannot be reset|default|6|
a list the project has not|sound|2|--list Nope
a variable the project has not|sound|14|--set Nope=1
ROWS
d="$tmp/refused-sound-0"; mkdir "$d"; refused_project "$d" sound
"$run" "$d/Main.rvp5" > /dev/null 2>&1; rc=$?
[ "$rc" = 0 ] && [ "$(runs "$d/Main.log5" Main)" = "1 1" ] && echo "ok   a run that starts is recorded" ||
  fail "a sound run: code $rc, runs $(runs "$d/Main.log5" Main 2>&1)"

# A damaged log (not a database) is the one that is renamed aside, and
# kestro-run says so; the run is recorded in a new log.
mkdir "$tmp/damaged" && cp "$repo/examples/Hello.rvp5" "$tmp/damaged/"
head -c 8192 /dev/urandom > "$tmp/damaged/Hello.log5"
err=$("$run" "$tmp/damaged/Hello.rvp5" 2>&1 >/dev/null); rc=$?
case "$rc:$err" in
  "0:kestro-run: warning: The run history $tmp/damaged/Hello.log5 is damaged ("*"): it was renamed to $tmp/damaged/Hello.1.log5 and a new one started")
    [ "$(runs "$tmp/damaged/Hello.log5")" = "1 1" ] && [ "$(stat -c %s "$tmp/damaged/Hello.1.log5")" = 8192 ] &&
      echo "ok   a damaged log is set aside, and kestro-run says so" || fail "damaged log: not set aside or the run not recorded" ;;
  *) fail "damaged log: code $rc: $err" ;;
esac

# An export of the log that fails during the run (its folder is missing;
# the failure ignored) leaves the log sound: the rest of the run is recorded
# and the run is finished in the history.
mkdir "$tmp/export"
printf 'project\r\nbegin\r\n  name = Ex\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.log.export\r\n      begin\r\n        ignorefailure = true\r\n        exportformat = efXML\r\n        outputfile = "%s/no-such-folder/run.xml"\r\n      end\r\n      action.variable.set\r\n      begin\r\n        newvalue = x\r\n        variablename = V\r\n      end\r\n    end\r\n  end\r\n  variable\r\n  begin\r\n    name = V\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\nend\r\n' "$tmp/export" > "$tmp/export/Ex.rvp5"
"$run" "$tmp/export/Ex.rvp5" > "$tmp/export.out" 2> "$tmp/export.err"; rc=$?
if [ "$rc" = 0 ] && tail -n 1 "$tmp/export.out" | grep -q '^RESULT 0 OK' && [ "$(runs "$tmp/export/Ex.log5" Ex)" = "1 1" ]; then
  echo "ok   a failed export during the run: the run is recorded to its end"
else
  fail "failed export during the run: code $rc, runs $(runs "$tmp/export/Ex.log5" Ex 2>&1): $(tail -n 1 "$tmp/export.out") $(cat "$tmp/export.err")"
fi

# A log found damaged by the run that writes it: the run goes on in the new
# log, which holds it, finished, and the run ends as it would have. Damaged
# before the run (a page of a log with three runs overwritten: found as the
# run starts) or while it runs (the file truncated by a program the run
# starts: found by a later write, and the run says in the new log where its
# earlier records are).
. "$(dirname "$0")/py-project.sh"
for when in before while; do
  d="$tmp/found-$when"; mkdir "$d"
  py_project "$d/Py.rvp5" 'print("a run")'
  for i in 1 2 3; do "$run" "$d/Py.rvp5" > /dev/null 2>&1 || fail "found $when: run $i failed"; done
  if [ "$when" = before ]; then
    dd if=/dev/urandom of="$d/Py.log5" bs=4096 seek=12 count=1 conv=notrunc 2> /dev/null
  else
    py_project "$d/Py.rvp5" 'import subprocess' "subprocess.run([\"truncate\", \"-s\", \"0\", \"$d/Py.log5\"], check=True)"
  fi
  "$run" "$d/Py.rvp5" > "$d/out" 2> "$d/err"; rc=$?
  note=$(python3 -c 'import sqlite3, sys
c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
print(sum(1 for (m,) in c.execute("SELECT Message FROM \"Py:QXMessages\"") if sys.argv[2] in m))' \
    "$d/Py.log5" "renamed to $d/Py.1.log5: what the run wrote before is there" 2>&1)
  if [ "$rc" = 0 ] && tail -n 1 "$d/out" | grep -q '^RESULT 0 OK' &&
     grep -q "^kestro-run: warning: The run history $d/Py.log5 is damaged (.*): it was renamed to $d/Py.1.log5" "$d/err" &&
     [ "$(runs "$d/Py.log5" Py)" = "1 1" ] && [ "$note" = "$([ "$when" = while ] && echo 1 || echo 0)" ]; then
    echo "ok   a log found damaged $when the run writes it: the run is in the new log"
  else
    fail "log found damaged $when the run writes it: code $rc, runs in the new log: $(runs "$d/Py.log5" Py 2>&1), note: $note: $(tail -n 1 "$d/out") $(cat "$d/err")"
  fi
done

# No lock file outlives the run that took it: after a run, neither the
# project's folder (the history's <project>.rv5lck) nor the lock folder
# holds one. A run killed while it holds its locks leaves its files; the
# next run takes them and removes them when it is done.
d="$tmp/locks"; mkdir -p "$d/runtime" "$d/project"; chmod 700 "$d/runtime"
cp "$repo/examples/Hello.rvp5" "$d/project/"
left_locks() { (cd "$d" && find project runtime -name '*.rv5lck' -o -name '*.lock' | sort | tr '\n' ' '); }
XDG_RUNTIME_DIR="$d/runtime" "$run" "$d/project/Hello.rvp5" > /dev/null 2>&1; rc=$?
[ -d "$d/runtime/kestro/locks" ] || fail "lock files: the run took no lock in $d/runtime/kestro/locks"
[ "$rc" = 0 ] && [ -z "$(left_locks)" ] && echo "ok   a run leaves no lock file" ||
  fail "lock files after a run: code $rc, left: $(left_locks)"
py_project "$d/project/Py.rvp5" 'import os, time' "open(\"$d/started\", \"w\").close()" 'time.sleep(600)'
XDG_RUNTIME_DIR="$d/runtime" "$run" "$d/project/Py.rvp5" > /dev/null 2>&1 &
host=$!
for _ in $(seq 1 1200); do kill -0 "$host" 2> /dev/null && [ ! -e "$d/started" ] || break; sleep 0.05; done
kill -9 "$host"; wait "$host" 2> /dev/null
# Locks held when the run was killed: the history's, and a named lock taken
# here by a process killed while it held it.
(python3 - "$d/runtime/kestro/locks" <<'PY'
import fcntl, os, sys
fd = os.open(os.path.join(sys.argv[1], "0" * 64 + ".lock"), os.O_CREAT | os.O_RDONLY, 0o600)
fcntl.flock(fd, fcntl.LOCK_EX)
os.kill(os.getpid(), 9)
PY
:) 2> /dev/null
killed=$(left_locks)
case "$killed" in
  "project/Py.rv5lck runtime/kestro/locks/"*".lock ") ;;
  *) fail "lock files: the killed run left not what it held: $killed" ;;
esac
py_project "$d/project/Py.rvp5" 'print("a run")'
XDG_RUNTIME_DIR="$d/runtime" "$run" "$d/project/Py.rvp5" > /dev/null 2>&1; rc=$?
[ "$rc" = 0 ] && [ -z "$(left_locks)" ] && echo "ok   the run after a killed one removes the lock files it left" ||
  fail "lock files after a killed run: code $rc, left before: $killed, after: $(left_locks)"

# A project whose lock another process holds: the run says at once what it
# waits for (the lock file and the project, once), and a signal ends the
# wait as one before the run. The lock is held by a helper that takes the
# project's named lock the way the engine names it (the file is a hash of
# the project's path in the lock folder).
# hold FILE: a helper holds FILE's named lock until killed ($holder); $lock
# is its lock file.
. "$(dirname "$0")/hold-lock.sh"
. "$(dirname "$0")/bounded-wait.sh"
hold() { hold_lock "$d/runtime/kestro/locks" "$1" "$d/held"; }
py_project "$d/project/Held.rvp5" 'print("a run")'
hold "$d/project/Held.rvp5"
XDG_RUNTIME_DIR="$d/runtime" "$run" "$d/project/Held.rvp5" > "$d/held.out" 2> "$d/held.err" & host=$!
said="kestro-run: waiting for the lock $lock held by another run of $d/project/Held.rvp5 (up to 40 s)"
for _ in $(seq 1 600); do grep -qF "$said" "$d/held.err" && break; kill -0 "$host" 2> /dev/null || break; sleep 0.05; done
kill -TERM "$host"; wait_bounded 30 "$host" "kestro-run after SIGTERM while it waits for a lock"; rc=$?
kill "$holder"; wait "$holder" 2> /dev/null
if [ -n "$lock" ] && [ "$rc" = 8 ] && [ "$(grep -cF "$said" "$d/held.err")" = 1 ] &&
   [ "$(ls "$d/project" | grep -c '^Held\.')" = 1 ]; then
  echo "ok   a project locked by another process: the wait is said, naming the lock file, and a signal ends it"
else
  fail "project locked by another: code $rc, lock [$lock], files $(ls "$d/project" | paste -sd,): $(cat "$d/held.err")"
fi
# The user's options file, which a .NET action's run reads: the line names
# it as what it is (any process of the user's may hold it), and the run
# goes on once it is free.
mkdir -p "$d/config"
hold "$d/config/Runvale5/Runvale5.ini"
(cd "$repo" && XDG_RUNTIME_DIR="$d/runtime" XDG_CONFIG_HOME="$d/config" "$run" --log none $(cat examples/DotNet.args) \
   examples/DotNet.rvp5 > "$d/held.out" 2> "$d/held.err") & host=$!
said="kestro-run: waiting for the lock $lock of the user's options file $d/config/Runvale5/Runvale5.ini, which another process holds (up to 40 s)"
for _ in $(seq 1 600); do grep -qF "$said" "$d/held.err" 2> /dev/null && break; kill -0 "$host" 2> /dev/null || break; sleep 0.05; done
kill "$holder"; wait "$holder" 2> /dev/null
wait_bounded 120 "$host" "kestro-run once the options file's lock was free"; rc=$?
if [ -n "$lock" ] && [ "$rc" = 0 ] && [ "$(grep -cF "$said" "$d/held.err")" = 1 ]; then
  echo "ok   the user's options file locked by another process: the wait is said, naming the file as such"
else
  fail "options file locked by another: code $rc, lock [$lock]: $(cat "$d/held.err")"
fi

# Two project files whose names map to one history ("Build ä" and "Build
# ö" both to "Build _.log5"): a run of either is refused, naming both
# files and the history, instead of recording into the other's history;
# alone in its folder, the project runs.
mkdir "$tmp/shared"
cp "$repo/examples/Hello.rvp5" "$tmp/shared/Build ä.rvp5"
cp "$repo/examples/Hello.rvp5" "$tmp/shared/Build ö.rvp5"
for p in ä ö; do
  [ "$p" = ä ] && other=ö || other=ä
  err=$("$run" "$tmp/shared/Build $p.rvp5" 2>&1 >/dev/null); rc=$?
  case "$rc:$err" in
    "9:kestro-run: Cannot open the run history $tmp/shared/Build _.log5 for $tmp/shared/Build $p.rvp5: it is the history of $tmp/shared/Build $other.rvp5 too"*)
      echo "ok   two projects that map to one history: the run of \"Build $p\" is refused, naming both" ;;
    *) fail "two projects that map to one history, Build $p: code $rc: $err" ;;
  esac
done
rm "$tmp/shared/Build ö.rvp5"
"$run" "$tmp/shared/Build ä.rvp5" > /dev/null 2>&1 && echo "ok   alone in its folder, the project runs" ||
  fail "the project alone in its folder did not run"

# A first run stopped while it makes the history leaves the project
# runnable: the history is made under its own name and renamed into place
# whole, and a history that holds no table (what such a stop left before:
# a 16 kB file in WAL mode) is made anew. Each moment of the making (the
# first bytes of the new file, of its write-ahead log, of the history in
# its place) is met with SIGKILL, SIGINT and SIGTERM, and each next run
# must succeed and be recorded. SIGINT and SIGTERM end the host by its own
# hand: before the run it removes what it made (no lock file, no new
# history or its companions, no history that holds no run); a run that had
# started leaves its history alone.
mkdir "$tmp/first"
python3 - "$run" "$repo/examples/Hello.rvp5" "$tmp/first" <<'PY' || failed=1
import os, shutil, signal, sqlite3, subprocess, sys
run, example, base = sys.argv[1:]

# Whether each run the history holds finished, in the order they were
# recorded.
def runs(log):
    c = sqlite3.connect("file:" + log + "?mode=ro", uri=True)
    return [bool(e) for (e,) in c.execute('SELECT EndTime FROM "Hello:QXBuildHistory" ORDER BY rowid')]

# Whether the file holds bytes now. The run removes the files it makes
# along the way (the new history's write-ahead log once it is in place):
# one gone between two looks holds none.
def has_bytes(path):
    try:
        return os.stat(path).st_size > 0
    except FileNotFoundError:
        return False

failed = False
def verdict(name, folder, interrupted=False):
    global failed
    log = os.path.join(folder, "Hello.log5")
    done = subprocess.run([run, os.path.join(folder, "Hello.rvp5")], capture_output=True)
    left = sorted(n for n in os.listdir(folder) if n.startswith("Hello.") and n not in ("Hello.rvp5", "Hello.log5"))
    try:
        recorded = runs(log)
    except sqlite3.Error as e:
        recorded = str(e)
    # The next run is recorded, finished, last. Before it there may be the
    # `interrupted` run, should it have got as far as recording itself (on a
    # busy machine the signal comes later than the moment seen): one run,
    # finished or not as the signal left it.
    earlier = (0, 1) if interrupted else (0,)
    if (done.returncode == 0 and isinstance(recorded, list) and len(recorded) - 1 in earlier and recorded[-1]
            and not left):
        print(f"ok   {name}: the next run succeeds and is recorded")
    else:
        failed = True
        print(f"FAIL {name}: next run code {done.returncode}, runs {recorded}, left {left}: {done.stderr.decode()[-400:]}")

# What a stop left before: a history without a table.
folder = os.path.join(base, "no-table")
os.mkdir(folder)
shutil.copy(example, folder)
c = sqlite3.connect(os.path.join(folder, "Hello.log5"))
c.execute("PRAGMA page_size=16384"); c.execute("PRAGMA journal_mode=WAL"); c.execute("PRAGMA user_version=1"); c.close()
verdict("a history without a table", folder)

# A run that ends before its moment is seen (the file came and went between
# two looks, or the machine ran the whole making before a look), or that
# SIGKILL finds already ended, did not meet the moment: another run tries
# it, and a row whose moment no run met fails, saying so.
tries = 10
for moment in ("Hello.log5-new", "Hello.log5-new-wal", "Hello.log5"):
    for sig in (signal.SIGKILL, signal.SIGINT, signal.SIGTERM):
        name = f"{sig.name} as {moment} has its first bytes"
        for attempt in range(1, tries + 1):
            folder = os.path.join(base, f"{moment}-{sig.name}-{attempt}")
            os.mkdir(folder)
            shutil.copy(example, folder)
            with open(os.path.join(base, "host.err"), "w+b") as err:
                host = subprocess.Popen([run, os.path.join(folder, "Hello.rvp5")], stdout=subprocess.DEVNULL,
                                        stderr=err)
                watched = os.path.join(folder, moment)
                while host.poll() is None and not has_bytes(watched):
                    pass
                met = host.returncode is None
                if met:
                    host.send_signal(sig)
                    try:
                        host.wait(timeout=60)
                    except subprocess.TimeoutExpired:
                        host.kill()
                        host.wait()
                        failed = True
                        print(f"FAIL {name}: kestro-run had not ended 60 s after {sig.name}: killed")
                        break
                    met = sig != signal.SIGKILL or host.returncode == -signal.SIGKILL
                err.seek(0)
                said = err.read().decode(errors="replace")
            if met and sig != signal.SIGKILL:
                # Ended by its own handler: of the files it made, a run that
                # never started leaves none, a stopped one its history alone.
                left = sorted(n for n in os.listdir(folder) if n != "Hello.rvp5")
                want = [] if "before the run started" in said else ["Hello.log5"]
                if left != want:
                    failed = True
                    print(f"FAIL {name}: the ended run left {left}, expected {want}: {said[-300:]}")
            if met:
                verdict(name, folder, interrupted=True)
                break
            print(f"note {name}: run {attempt} ended before it met the moment (code {host.returncode})")
        else:
            failed = True
            print(f"FAIL {name}: none of {tries} runs met the moment")
sys.exit(1 if failed else 0)
PY
exit $failed
