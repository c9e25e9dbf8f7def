#!/usr/bin/env bash
# Python scripts and the test host: a script cannot replace the host, a
# terminate or a stop ends Action.Sleep at the call, the programs a script
# starts (and what they start) end with a terminate and with the host
# however it ends, Python runs without a readable managed configuration,
# and an interpreter that cannot start says why in the transcript of every
# kind of script. Each program is a sleep with a duration no other process
# uses, found by that command line.
set -u
run="$1"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
. "$(dirname "$0")/python-common.sh"
. "$(dirname "$0")/bounded-wait.sh"

# A script cannot replace the host with another program: it fails, and the
# run goes on to its RESULT.
for call in 'os.execv("/bin/true", ["true"])' 'os.execl("/bin/sh", "sh", "-c", "exit 0")'; do
  py_project "$tmp/exec.rvp5" "import os" "$call"
  "$run" --log none "$tmp/exec.rvp5" > "$tmp/out" 2> "$tmp/err"; rc=$?
  check "$call is refused and the run ends with its RESULT" \
    eval '[ "$rc" = 1 ] && grep -q "^RESULT 1" "$tmp/out" && grep -q "PermissionError: os.exec" "$tmp/out"'
done

# A stop (Ctrl-C once: SIGINT) or a terminate (SIGTERM, as
# --terminate-after-ms) that comes while the script sleeps in Action.Sleep
# ends the script at the call.
py_project "$tmp/sleep.rvp5" 'open("'"$tmp"'/sleeping", "w").close()' "Action.Sleep(20000)" 'print("after")'
for sig in INT TERM; do
  rm -f "$tmp/sleeping"
  # SIGINT at its default: kestro-run keeps the ignore a background job of
  # a script without job control starts with.
  env --default-signal=INT "$run" --log none "$tmp/sleep.rvp5" > "$tmp/out" 2> "$tmp/err" & host=$!
  if until_true test -e "$tmp/sleeping"; then
    kill -"$sig" "$host"; wait_bounded 30 "$host" "kestro-run after SIG$sig in Action.Sleep"; rc=$?
    check "SIG$sig ends Action.Sleep with the script" \
      eval '[ "$rc" = 8 ] && grep -q "Script execution interrupted." "$tmp/out" && ! grep -q "after" "$tmp/out"'
  else
    echo "FAIL SIG$sig: the script never started: $(cat "$tmp/out" "$tmp/err")"; failed=1; kill -9 "$host"
  fi
done

# A terminate ends the program the script waits for with what it started
# (a background job of a shell).
secs="301.$RANDOM$RANDOM"
py_project "$tmp/group.rvp5" "import subprocess" "subprocess.run([\"/bin/sh\", \"-c\", \"sleep $secs & sleep $secs\"])"
"$run" --log none --terminate-after-ms 20000 "$tmp/group.rvp5" > "$tmp/out" 2> "$tmp/err" & host=$!
if until_true eval '[ "$(sleepers "$secs" | wc -l)" = 2 ]'; then
  kill -TERM "$host"; wait_bounded 30 "$host" "kestro-run after SIGTERM, a script waiting for a program"; rc=$?
  check "a terminate ends the waited program's group -> 8" eval '[ "$rc" = 8 ] && until_true gone "$secs"'
else
  echo "FAIL group: the programs never started: $(cat "$tmp/out" "$tmp/err")"; failed=1; kill -9 "$host"
fi
kill -9 $(sleepers "$secs") 2>/dev/null

# A program the script did not wait for ends with the host's normal end,
# one it waits for with a host killed with SIGKILL.
secs="302.$RANDOM$RANDOM"
py_project "$tmp/left.rvp5" "import subprocess" "subprocess.Popen([\"sleep\", \"$secs\"])"
"$run" --log none "$tmp/left.rvp5" > "$tmp/out" 2> "$tmp/err"; rc=$?
check "a program not waited for ends with the host" eval '[ "$rc" = 0 ] && until_true gone "$secs"'
kill -9 $(sleepers "$secs") 2>/dev/null
secs="303.$RANDOM$RANDOM"
py_project "$tmp/killed.rvp5" "import os" "os.system(\"sleep $secs\")"
"$run" --log none "$tmp/killed.rvp5" > "$tmp/out" 2> "$tmp/err" & host=$!
if until_true alive "$secs"; then
  kill -9 "$host"; wait "$host" 2>/dev/null
  check "a program started by os.system ends with a killed host" until_true gone "$secs"
else
  echo "FAIL kill -9: the program never started: $(cat "$tmp/out" "$tmp/err")"; failed=1; kill -9 "$host"
fi
kill -9 $(sleepers "$secs") 2>/dev/null

# An exception that ends a thread started by _thread is reported to
# sys.unraisablehook as python3 reports it, naming the thread's function.
cat > "$tmp/unraisable.py" <<'PY'
import _thread, sys, threading
seen = []
done = threading.Event()
def hook(u):
    seen.append((u.err_msg, getattr(u.object, "__name__", repr(u.object)), u.exc_type.__name__))
    done.set()
sys.unraisablehook = hook
def fails():
    raise ValueError("x")
_thread.start_new_thread(fails, ())
done.wait(30)
print("unraisable:", seen)
PY
/usr/bin/python3 -I -B "$tmp/unraisable.py" > "$tmp/unraisable.python3" 2>&1
mapfile -t lines < "$tmp/unraisable.py"
py_project "$tmp/unraisable.rvp5" "${lines[@]}"
"$run" --log none "$tmp/unraisable.rvp5" > "$tmp/out" 2> "$tmp/err"; rc=$?
check "an exception that ends a _thread thread names its function to sys.unraisablehook" \
  eval '[ "$rc" = 0 ] && grep -qF "$(cat "$tmp/unraisable.python3")" "$tmp/out"'

# Without a readable managed configuration Python still runs; the managed
# side is named once.
mkdir "$tmp/managed"
py_project "$tmp/plain.rvp5" 'print("python " + "runs")'
for config in none damaged; do
  [ "$config" = damaged ] && printf '<Config><Frame' > "$tmp/managed/DotNetConfig.xml"
  KESTRO_MANAGED_DIR="$tmp/managed" "$run" --log none "$tmp/plain.rvp5" > "$tmp/out" 2> "$tmp/err"; rc=$?
  check "Python runs with a $config managed configuration" \
    eval '[ "$rc" = 0 ] && grep -q "python runs" "$tmp/out" && [ "$(grep -c ".NET actions cannot run" "$tmp/err")" -le 1 ]'
done

# An interpreter that cannot start (here: a memory limit out of range)
# fails each kind of script with one line in the transcript that names the
# setting, its value (quoted, its quotes escaped as the transcript's
# texts have them) and the range, in text and JSON lines alike, and the run
# ends with RESULT 1.
for value in 5 abc; do
  reason="Python cannot start: KESTRO_PYTHON_MEMORY_LIMIT_MB must be a whole number of megabytes from 64 to 1048576, not"
  for event in BeforeAction AfterAction Condition; do
    text='print(1)'; [ "$event" = Condition ] && text=True
    py_project "$tmp/event.rvp5" "$text"
    sed -i "s/name = BeforeAction/name = $event/" "$tmp/event.rvp5"
    for format in text jsonl; do
      result="^RESULT 1 "; [ "$format" = jsonl ] && result='^{"kind":"RESULT","id":"1",'
      KESTRO_PYTHON_MEMORY_LIMIT_MB=$value "$run" --log none --format "$format" "$tmp/event.rvp5" > "$tmp/out" 2> "$tmp/err"; rc=$?
      check "a memory limit of $value fails a $event script saying why ($format)" \
        eval '[ "$rc" = 1 ] && grep -q "$result" "$tmp/out" && [ "$(grep -cF "$reason \\\"$value\\\"" "$tmp/out")" = 1 ]'
    done
  done
done
exit $failed
