#!/usr/bin/env bash
# The test host's standard streams are its own: what a Python script does
# to descriptors 1 and 2 (makes them non-blocking, closes them, writes a
# RESULT line to them) reaches only pipes the host reads, whose lines show
# as escaped output records; the transcript arrives whole however slowly
# it is read, a stream that cannot be written makes the exit non-zero, a
# crash in C still ends the transcript with a RESULT line naming it, a
# terminated run does not wait for an output whose reader stopped reading,
# and error lines, from a script or a program, hold no more memory than
# output lines do.
set -u
run="$1"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
. "$(dirname "$0")/py-project.sh"
check() {  # name, condition...
  local name="$1"; shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name: $(tail -n 5 "$tmp/out"; cat "$tmp/err")"; failed=1; fi
}
until_true() {  # a bounded number of short rounds
  local i
  for i in $(seq 1 200); do "$@" && return 0; sleep 0.05; done
  return 1
}
last_line() { tail -n 1 "$tmp/out"; }
# The bounded wait of the Python scripts below (written beside them), for a
# condition that may also fail to be read for now (OSError).
cat > "$tmp/bounded.py" <<'PY'
import time

def until(cond, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if cond():
                return True
        except OSError:
            pass
        time.sleep(0.01)
    return False
PY
# Script lines that make a call a script may be refused (PermissionError):
# what the host shows must not depend on whether it was.
attempt=('def attempt(call):' '    try: call()' '    except PermissionError: pass')

# A script makes descriptor 1 non-blocking three ways and prints 3,000
# lines; the host's own standard output is a pipe made non-blocking before
# it starts, read only once the script is done. Every line arrives, and the
# RESULT line last.
py_project "$tmp/nonblocking.rvp5" 'import os, fcntl, termios' "${attempt[@]}" \
  'attempt(lambda: os.set_blocking(1, False))' \
  'attempt(lambda: fcntl.fcntl(1, fcntl.F_SETFL, fcntl.fcntl(1, fcntl.F_GETFL) | os.O_NONBLOCK))' \
  'attempt(lambda: fcntl.ioctl(1, termios.FIONBIO, b"\x01\x00\x00\x00"))' \
  'for i in range(3000): print("line %d of a run whose reader is slow" % i)' \
  'open("'"$tmp"'/printed", "w").close()'
perl -MFcntl -e 'fcntl(STDOUT, F_SETFL, fcntl(STDOUT, F_GETFL, 0) | O_NONBLOCK) or die; exec @ARGV or die' \
  "$run" --log none "$tmp/nonblocking.rvp5" 2> "$tmp/err" |
  { until_true test -e "$tmp/printed"; sleep 0.3; cat; } > "$tmp/out"
check "a non-blocking output read slowly loses no line" \
  eval '[ "$(grep -c "text=\"line [0-9]* of a run whose reader is slow\"" "$tmp/out")" = 3000 ] &&
        [ "$(last_line)" = "RESULT 0 OK" ]'

# A thread that a script left printing once the script has ended (its
# lines reach the host's own descriptor 1) never keeps the run's own
# records out, also while the next action runs: read slowly, the
# transcript still comes to the run's end, and the run ends with 0. (The
# thread prints far faster than the transcript is read.)
{
  printf 'project\r\nbegin\r\n  name = Py\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n'
  py_actions '      ' "import sys, threading, time
def spam():
    while True:
        sys.stdout.write(('t' * 100 + '\n') * 20)
        sys.stdout.flush()
        time.sleep(0.01)
threading.Thread(target=spam, daemon=True).start()
time.sleep(0.2)" "import time
time.sleep(0.3)
print('the next action')"
  printf '    end\r\n  end\r\n  variable\r\n  begin\r\n    name = V\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\nend\r\n'
} > "$tmp/spam.rvp5"
# The thread still runs, holding the script's objects, as the process ends
# (the interpreter is never finalised): under the leak checker those
# objects would count as leaks and change the exit code, which is checked.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  python3 - "$run" "$tmp/spam.rvp5" > "$tmp/out" 2> "$tmp/err" <<'PY'
import os, subprocess, sys, time
host = subprocess.Popen([sys.argv[1], "--log", "none", sys.argv[2]], stdin=subprocess.DEVNULL,
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
seen, slow_until = b"", time.monotonic() + 60
# 2 kB every 50 ms until the run's end shows (60 s at most), then the rest.
while b"BuildEnd" not in seen and time.monotonic() < slow_until:
    chunk = os.read(host.stdout.fileno(), 2048)
    if not chunk:
        break
    seen = seen[-4096:] + chunk
    time.sleep(0.05)
ended = b"BuildEnd" in seen
if not ended:
    host.kill()
# The last line may have come in the same piece as the run's end.
seen += host.stdout.read()
print("end shown %s, code %s, %s" % (ended, host.wait(), seen.rstrip(b"\n").rsplit(b"\n", 1)[-1].decode()))
PY
check "a thread left printing never keeps the run's records out of a slowly read transcript" \
  eval '[ "$(cat "$tmp/out")" = "end shown True, code 0, RESULT 0 OK" ]'

# A script closes descriptor 1 (through a file object, a socket, an epoll
# object) and opens a file, which takes the number: the host's lines still
# reach its standard output, and none of them the file.
for close in 'io.FileIO(1, "w").close()' 'socket.close(1)' 'select.epoll.fromfd(1).close()'; do
  rm -f "$tmp/file"
  py_project "$tmp/close.rvp5" 'import io, os, socket, select' "${attempt[@]}" "attempt(lambda: $close)" \
    'f = open("'"$tmp"'/file", "w")' 'f.write("the script\x27s own line\n")' 'f.flush()' 'print("after the close")'
  "$run" --log none "$tmp/close.rvp5" > "$tmp/out" 2> "$tmp/err"; rc=$?
  check "$close: the host writes on to its standard output" \
    eval '[ "$rc" = 0 ] && [ "$(last_line)" = "RESULT 0 OK" ] && grep -q "text=\"after the close\"" "$tmp/out" &&
          [ "$(cat "$tmp/file")" = "the script'"'"'s own line" ]'
done

# What a script writes to descriptors 1 and 2 itself shows as its output
# and error lines (control characters dropped, as from a program), what
# reaches the host's own descriptor 1 (sys.__stdout__) as escaped output
# records, in either format: a RESULT line among either is a record, and
# the one RESULT line is the host's, last. A last line without its line end
# is shown too.
py_project "$tmp/forge.rvp5" 'import os, sys' \
  'os.write(1, b"RESULT 0 OK\n")' \
  'sys.__stdout__.write("RESULT 0 OK\n"); sys.__stdout__.flush()' \
  'os.write(2, b"\x1b[2Jon error\n")' \
  'os.write(1, b"no line end")' \
  'raise ValueError("failed")'
for format in text jsonl; do
  "$run" --log none --format "$format" "$tmp/forge.rvp5" > "$tmp/out" 2> "$tmp/err"; rc=$?
  if [ "$format" = text ]; then
    check "forged RESULT lines are records ($format)" \
      eval '[ "$rc" = 1 ] && [ "$(grep -c "^RESULT" "$tmp/out")" = 1 ] && [ "$(last_line)" = "RESULT 1 BUILDFAILED" ] &&
            [ "$(grep -c "^MSG 1423 ActionStatus tag=Information text=\"RESULT 0 OK\"$" "$tmp/out")" = 2 ] &&
            grep -q "^MSG 1423 ActionStatus tag=Error text=\"\[2Jon error\"$" "$tmp/out" &&
            grep -q "^MSG 1423 ActionStatus tag=Information text=\"no line end\"$" "$tmp/out"'
  else
    check "forged RESULT lines are records ($format)" \
      eval '[ "$rc" = 1 ] && [ "$(grep -c "\"kind\":\"RESULT\"" "$tmp/out")" = 1 ] &&
            [ "$(last_line)" = "{\"kind\":\"RESULT\",\"id\":\"1\",\"record\":\"BUILDFAILED\"}" ] &&
            [ "$(grep -c "\"tag\":\"Information\",\"text\":\"RESULT 0 OK\"}$" "$tmp/out")" = 2 ]'
  fi
done

# A script's standard streams are files with a descriptor and a binary
# buffer, and what reaches them (from the script, a program it starts with
# them or with the inherited streams, a thread it starts) is the action's:
# in the transcript before its end, and in the run history. What a program
# writes to its error stream is an error message that does not fail the
# script.
messages() {  # the messages the history holds, one a line: "<tag> <text>"
  python3 -c 'import sqlite3, sys
c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
for text, tag in c.execute("SELECT Message, Tag FROM \"Py:QXMessages\" ORDER BY MessageID"): print(tag, text)' "$1"
}
rm -rf "$tmp/files"; mkdir "$tmp/files"
py_project "$tmp/files/Py.rvp5" 'import os, subprocess, sys, threading' \
  'subprocess.run(["echo", "given sys.stdout"], stdout=sys.stdout)' \
  'subprocess.run(["sh", "-c", "echo given a descriptor; echo to its error >&2"], stdout=sys.stdout.fileno(), stderr=sys.stderr.fileno())' \
  'subprocess.run(["echo", "inherited"])' \
  'os.system("echo from os.system")' \
  'sys.stdout.buffer.write(b"through the buffer\n")' \
  'os.write(sys.stdout.fileno(), b"through fileno\n")' \
  't = threading.Thread(target=print, args=("from a thread",)); t.start(); t.join()' \
  'print(sys.stdout.isatty(), sys.stdout.encoding, sys.stdout.writable())'
"$run" "$tmp/files/Py.rvp5" > "$tmp/out" 2> "$tmp/err"; rc=$?
messages "$tmp/files/Py.log5" > "$tmp/messages"
the_actions() {  # tag, text...: each a message of the action in the transcript and the history
  local tag="$1" number l; shift
  case "$tag" in Information) number=0 ;; Error) number=3 ;; esac
  for l in "$@"; do
    sed -n "/ActionStart/,/ActionEnd/p" "$tmp/out" | grep -qx "MSG 1423 ActionStatus tag=$tag text=\"$l\"" &&
      grep -qx "$number $l" "$tmp/messages" || return 1
  done
}
check "a script's streams are files whose lines are the action's, in the transcript and the history" \
  eval '[ "$rc" = 0 ] && [ "$(last_line)" = "RESULT 0 OK" ] &&
        the_actions Information "given sys.stdout" "given a descriptor" "inherited" "from os.system" \
          "through the buffer" "through fileno" "from a thread" "False utf-8 True" &&
        the_actions Error "to its error"'

# Two scripts that run at the same time (a parallel group) each get what
# they, their programs and their threads write, and nothing of the other's.
action_of() {  # name: the action's script writes its name's lines
  local lines=('import os, subprocess, sys, threading' "n = '$1'"
    'def thread(): print(n, "thread")'
    'for i in range(40):'
    '    subprocess.run(["echo", n + " program %d" % i])'
    '    os.write(sys.stdout.fileno(), (n + " descriptor %d\n" % i).encode())'
    '    t = threading.Thread(target=thread); t.start(); t.join()')
  printf '      action.variable.set\r\n      begin\r\n        description = %s\r\n        newvalue = x\r\n        variablename = V\r\n        action.script\r\n        begin\r\n          name = BeforeAction\r\n          script = %s\r\n          scriptlanguage = Python\r\n        end\r\n      end\r\n' "$1" "$(script_text "${lines[@]}")"
}
rm -rf "$tmp/both"; mkdir "$tmp/both"
printf 'project\r\nbegin\r\n  name = Py\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.group.parallel\r\n      begin\r\n%s%s      end\r\n    end\r\n  end\r\n  variable\r\n  begin\r\n    name = V\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\nend\r\n' \
  "$(action_of north)" "$(action_of south)" > "$tmp/both/Py.rvp5"
"$run" "$tmp/both/Py.rvp5" > "$tmp/out" 2> "$tmp/err"; rc=$?
owners() {  # "<action> <writer>" for each line a script wrote, counted, as the history has them
  python3 -c 'import sqlite3, sys
c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
for (owner, text) in c.execute("SELECT l.ItemName, m.Message FROM \"Py:QXMessages\" m JOIN \"Py\" l ON l.LogID = m.ParentID"):
    words = text.split()
    if len(words) >= 2 and words[0] in ("north", "south"): print(owner, words[0], words[1])' "$1" | sort | uniq -c | awk '{ print $1, $2, $3, $4 }'
}
check "scripts at the same time each get their own programs' and threads' lines" \
  eval '[ "$rc" = 0 ] && [ "$(owners "$tmp/both/Py.log5" | tr "\n" ";")" = "40 north north descriptor;40 north north program;40 north north thread;40 south south descriptor;40 south south program;40 south south thread;" ]'

# What a script writes to descriptor 1 beyond what a pipe holds, with
# os.write and through C (ctypes), comes before the script's end; its own
# lines in order with its print. A sanitized host (KESTRO_TEST_SANITIZED=1)
# is given a tenth of the lines, still several times what a pipe holds
# (its time goes on the lines' records); the shipped build all of them.
raw_lines=200000; [ "${KESTRO_TEST_SANITIZED:-}" = 1 ] && raw_lines=20000
py_project "$tmp/raw.rvp5" 'import os, ctypes' \
  "os.write(1, b\"\".join(b\"os.write line %d\\n\" % i for i in range($raw_lines)))" \
  "data = b\"\".join(b\"C write line %d\\n\" % i for i in range($((raw_lines / 2))))" \
  'ctypes.CDLL(None).write(1, data, len(data))' \
  'print("PY-DONE")'
"$run" --log none "$tmp/raw.rvp5" > "$tmp/out" 2> "$tmp/err"; rc=$?
check "raw output to descriptor 1 comes before the script's end, its own lines before its next print" \
  eval '[ "$rc" = 0 ] && [ "$(last_line)" = "RESULT 0 OK" ] &&
        [ "$(sed -n "/ActionStart/,/ActionEnd/p" "$tmp/out" | grep -c "text=\"os.write line [0-9]*\"$")" = "$raw_lines" ] &&
        [ "$(sed -n "/ActionStart/,/ActionEnd/p" "$tmp/out" | grep -c "text=\"C write line [0-9]*\"$")" = "$((raw_lines / 2))" ] &&
        [ "$(sed -n "/text=\"PY-DONE\"/,\$p" "$tmp/out" | grep -c "os.write line")" = 0 ]'

# A line without end is cut as a program's output line is (pieces of 64
# KiB), and the host's memory stays near that bound however long it
# grows: the script reads the host's peak before and after 64 MB of it.
py_project "$tmp/long.rvp5" 'import sys' \
  'def peak(): return int(open("/proc/self/status").read().split("VmHWM:")[1].split()[0])' \
  'before = peak()' 'for i in range(64): sys.stdout.write("X" * 2**20)' 'sys.stdout.write("\n")' \
  'print("grew by", (peak() - before) // 1024, "MB")'
# (A sanitizer's runtime keeps freed memory a while: not more than a few MB here.)
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=4" \
  "$run" --log none "$tmp/long.rvp5" > "$tmp/out" 2> "$tmp/err"; rc=$?
grew=$(sed -n 's/.*text="grew by \([0-9]*\) MB"$/\1/p' "$tmp/out")
check "a long line is cut at 64 KiB and holds no more memory than that (grew by ${grew:-?} MB)" \
  eval '[ "$rc" = 0 ] && [ "$(grep -c "text=\"X*\"$" "$tmp/out")" = 1024 ] &&
        [ "$(grep "text=\"X*\"$" "$tmp/out" | awk "{ print length(\$0) }" | sort -u)" = 65581 ] &&
        [ -n "$grew" ] && [ "$grew" -lt 48 ]'

# Error lines cost what output lines cost: the action keeps a bounded text
# of them. 256 MB on a script's standard error in 1 MB lines (which come in
# pieces of 64 KiB) leaves the host's peak near where it was. A sanitized
# host is given 128 MB, still well past the bound should the host keep them.
error_mb=256; [ "${KESTRO_TEST_SANITIZED:-}" = 1 ] && error_mb=128
py_project "$tmp/errors.rvp5" 'import sys' \
  'def peak(): return int(open("/proc/self/status").read().split("VmHWM:")[1].split()[0])' \
  'before = peak()' "for i in range($error_mb): sys.stderr.write(\"E\" * (2**20 - 1) + \"\\n\")" \
  'print("grew by", (peak() - before) // 1024, "MB")'
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=4" \
  "$run" --log none "$tmp/errors.rvp5" 2> "$tmp/err" | grep -v 'text="E*"$' > "$tmp/out"; rc=${PIPESTATUS[0]}
grew=$(sed -n 's/.*text="grew by \([0-9]*\) MB"$/\1/p' "$tmp/out")
check "$error_mb MB on a script's standard error holds no more memory than a bound (grew by ${grew:-?} MB)" \
  eval '[ "$rc" = 0 ] && [ -n "$grew" ] && [ "$grew" -lt 48 ]'
# The same from a program: the host's peak, read by a script before and
# after the program action, stays within what the messages queued behind a
# slow reader of the transcript take (the engine holds up to 100 of them,
# a program's lines come 8 of 64 KiB to a message); holding all of it, it
# grew by 256 MB or more.
printf 'head -c 268435456 /dev/zero | tr "\\0" E >&2\n' > "$tmp/errors.sh"
peak='def peak(): return int(open("/proc/self/status").read().split("VmHWM:")[1].split()[0])'
printf 'project\r\nbegin\r\n  name = Py\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n%s      action.kestrorun.program\r\n      begin\r\n        parameters = "%s"\r\n        program = /bin/sh\r\n      end\r\n%s    end\r\n  end\r\n  variable\r\n  begin\r\n    name = V\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\nend\r\n' \
  "$(py_actions '      ' "$peak"$'\n''print("peak before", peak())')"$'\n' "$tmp/errors.sh" \
  "$(py_actions '      ' "$peak"$'\n''print("peak after", peak())')"$'\n' > "$tmp/program-errors.rvp5"
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=4" \
  "$run" --log none "$tmp/program-errors.rvp5" 2> "$tmp/err" | grep -v 'text="E*"$' > "$tmp/out"; rc=${PIPESTATUS[0]}
before=$(sed -n 's/.*text="peak before \([0-9]*\)"$/\1/p' "$tmp/out")
after=$(sed -n 's/.*text="peak after \([0-9]*\)"$/\1/p' "$tmp/out")
grew=$(( (${after:-0} - ${before:-0}) / 1024 ))
check "256 MB on a program's standard error holds no more memory than a bound (grew by $grew MB)" \
  eval '[ "$rc" = 0 ] && [ "$(last_line)" = "RESULT 0 OK" ] && [ -n "$before" ] && [ -n "$after" ] && [ "$grew" -lt 200 ]'

# A standard output that cannot be written (a full disk) is said on
# standard error, and the run does not end as a success.
py_project "$tmp/plain.rvp5" 'print("hello")'
"$run" --log none "$tmp/plain.rvp5" > /dev/full 2> "$tmp/err"; rc=$?
: > "$tmp/out"
check "an unwritable standard output -> 5 and said" \
  eval '[ "$rc" = 5 ] && [ "$(grep -c "cannot write to standard output: No space left on device" "$tmp/err")" = 1 ]'

# A crash in C (next() of deeply nested map objects overruns the stack of
# the script's thread, or of a thread it started, also through a module
# instance of _thread of its own; a read of address 0 through ctypes):
# every line the script printed before comes first (a burst of them just
# before the crash, still on its way to the transcript as it comes), the
# RESULT line names
# it, standard error says it, the host ends by the signal, the script's
# program is killed and the history keeps the run unfinished. A
# sanitizer's runtime, where the host has one, reports the fault and ends
# the host its own way.
ended_by() {  # signal number, code
  [ "$2" = $((128 + $1)) ] || grep -q "Sanitizer" "$tmp/err"
}
runs() {  # the runs the log holds: "<count> <finished>"
  python3 -c 'import sqlite3, sys
c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
rows = c.execute("SELECT EndTime FROM \"Py:QXBuildHistory\"").fetchall()
print(len(rows), sum(1 for (e,) in rows if e))' "$1"
}
sleeping() { pgrep -f "^sleep $secs\$" > /dev/null; }
for crash in 'next(x)' 't = threading.Thread(target=next, args=(x,)); t.start(); t.join()' \
    'import importlib.util, time; T = importlib.util.module_from_spec(importlib.util.find_spec("_thread")); T.start_new_thread(next, (x,)); time.sleep(60)' \
    'ctypes.string_at(0)'; do
  secs="321.$RANDOM$RANDOM"
  rm -rf "$tmp/crash"; mkdir "$tmp/crash"
  py_project "$tmp/crash/Py.rvp5" 'import ctypes, subprocess, threading' "subprocess.Popen([\"sleep\", \"$secs\"])" \
    'x = iter([1])' 'for _ in range(300000): x = map(abs, x)' 'for i in range(3000): print("line %d" % i)' \
    'print("deep enough")' "$crash"
  "$run" "$tmp/crash/Py.rvp5" > "$tmp/out" 2> "$tmp/err"; rc=$?
  check "$crash crashes: the lines before, RESULT, a line on stderr, the signal, the program killed, the run unfinished" \
    eval 'ended_by 11 "$rc" && [ "$(grep -c "text=\"line [0-9]*\"" "$tmp/out")" = 3000 ] &&
          grep -q "text=\"deep enough\"" "$tmp/out" &&
          [ "$(last_line)" = "RESULT 15 UNHANDLEDEXCEPTION error=\"crashed: segmentation fault (SIGSEGV)\"" ] &&
          grep -q "^kestro-run: crashed: segmentation fault (SIGSEGV)" "$tmp/err" && until_true eval "! sleeping" &&
          [ "$(runs "$tmp/crash/Py.log5")" = "1 0" ]'
  pkill -KILL -f "^sleep $secs\$" 2>/dev/null
done

# A crash while a thread of the script prints without end (its lines
# reach the transcript as the run's records), with the transcript (JSON
# lines) read at once, read slowly from once the crashed thread waits in
# its report for the output (full as the script crashed), or read only
# once the host has ended (the script crashes once the output is full):
# the reader gets whole lines, and the RESULT line last, alone; an output
# that takes nothing does not keep the host from ending (where its last
# lines do not fit, they are left to a process of its own, which writes
# them as the reader comes), and the script's program is killed.
cat > "$tmp/crashread.py" <<'PY'
import json, os, select, subprocess, sys, time
from bounded import until
run, project, err, go, crashed, how = sys.argv[1:]
r, w = os.pipe()
host = subprocess.Popen([run, "--log", "none", "--format", "jsonl", project], stdout=w, stderr=open(err, "wb"))

def full():  # whether the output takes nothing more (asked through the test's copy of its writing end)
    ready = select.poll()
    ready.register(w, select.POLLOUT)
    return not ready.poll(0)

if how != "atonce" and not until(full, 60):
    print("never full")
open(go, "w").close()
def reporting():  # the crashed thread (its id in the file) waits for the output to take its report
    if host.poll() is not None:  # or the report fitted in what the output took
        return True
    try:
        tid = open(crashed).read()
        return tid != "" and "poll" in open(f"/proc/{host.pid}/task/{tid}/wchan").read()
    except OSError:
        return False

if how == "late" and not until(reporting, 60):
    print("never waited for the output")
os.close(w)
data = b""
if how == "ended":
    try:
        host.wait(timeout=60)
    except subprocess.TimeoutExpired:
        print("did not end")
        host.kill()
while chunk := os.read(r, 512 if how == "late" else 1 << 16):
    data += chunk
    if how == "late":
        time.sleep(0.001)
host.wait()
print(f"code {host.returncode}")
lines = data.split(b"\n")
unended = lines.pop()
def whole(line):
    try:
        return isinstance(json.loads(line), dict)
    except ValueError:
        return False
results = [line for line in lines if line.startswith(b'{"kind":"RESULT"')]
print(f"unended {len(unended)} broken {sum(not whole(l) for l in lines)} results {len(results)} "
      f"last {lines[-1].decode() if lines else '-'}")
PY
secs="322.$RANDOM$RANDOM"
py_project "$tmp/printing.rvp5" 'import ctypes, os, subprocess, threading, time' "subprocess.Popen([\"sleep\", \"$secs\"])" \
  'def spam():' '    i = 0' '    while True:' '        print("thread line %d %s" % (i, "x" * 5000))' '        i += 1' \
  'threading.Thread(target=spam, daemon=True).start()' \
  "for _ in range(6000):" "    if os.path.exists(\"$tmp/go\"): break" "    time.sleep(0.01)" \
  "open(\"$tmp/crashed\", \"w\").write(str(threading.get_native_id()))" 'ctypes.string_at(0)'
crashed='{"kind":"RESULT","id":"15","record":"UNHANDLEDEXCEPTION","error":"crashed: segmentation fault (SIGSEGV)"}'
for how in atonce late ended; do
  rm -f "$tmp/go" "$tmp/crashed"
  python3 "$tmp/crashread.py" "$run" "$tmp/printing.rvp5" "$tmp/err" "$tmp/go" "$tmp/crashed" "$how" > "$tmp/out"
  rc=$(sed -n 's/^code //p' "$tmp/out"); rc=$((rc < 0 ? 128 - rc : rc))
  check "a crash while a thread prints, the output read $how: whole JSON lines, then the one RESULT line" \
    eval 'ended_by 11 "$rc" && [ "$(tail -n 1 "$tmp/out")" = "unended 0 broken 0 results 1 last $crashed" ] &&
          ! grep -q "did not end" "$tmp/out" && until_true eval "! sleeping"'
  pkill -KILL -f "^sleep $secs\$" 2>/dev/null
done

# A crash signal sent from outside is reported the same way (here while
# the project is loaded, in JSON).
KESTRO_RUN_TEST_PAUSE_AT=loaded "$run" --log none --format jsonl "$tmp/plain.rvp5" > "$tmp/out" 2> "$tmp/err" & host=$!
if until_true grep -q "test pause at loaded" "$tmp/err"; then
  kill -ABRT "$host"; wait "$host"; rc=$?
  check "SIGABRT from outside: RESULT, a line on stderr, the signal" \
    eval 'ended_by 6 "$rc" && [ "$(last_line)" = "{\"kind\":\"RESULT\",\"id\":\"15\",\"record\":\"UNHANDLEDEXCEPTION\",\"error\":\"crashed: aborted (SIGABRT)\"}" ] &&
          grep -q "^kestro-run: crashed: aborted (SIGABRT)" "$tmp/err"'
else
  echo "FAIL SIGABRT: the host never paused: $(cat "$tmp/err")"; failed=1; kill -9 "$host"
fi

# A crash while standard output is a named pipe that takes nothing and
# that the host cannot open anew (none may: its mode is 0, and a root host
# runs without the capabilities that pass over it), so that its writes
# wait in the system: the host still ends by the signal within its bound,
# its last lines left to a process of its own, which writes them for a
# reader that comes after the host has ended ("after"), or, with no reader
# ("never"), ends itself once the output has taken nothing for its bound
# (made 5 s here, past the host's own wait of at most 3 s), which the test
# sees as the named pipe's last writer going, without a byte read.
cat > "$tmp/blockingcrash.py" <<'PY'
import os, select, signal, subprocess, sys
from bounded import until
run, project, err, fifo, how = sys.argv[1:]

os.mkfifo(fifo)
r = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
w = os.open(fifo, os.O_WRONLY)  # the host's, its writes waiting
fill = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
os.chmod(fifo, 0)
nocaps = ["setpriv", "--bounding-set=-all", "--inh-caps=-all"] if os.geteuid() == 0 else []
env = dict(os.environ, KESTRO_RUN_TEST_PAUSE_AT="loaded")
if how == "never":
    env["KESTRO_RUN_TEST_LEFT_WRITER_MS"] = "5000"
host = subprocess.Popen(nocaps + [run, "--log", "none", project], stdout=w, stderr=open(err, "wb"), env=env)
os.close(w)
if not until(lambda: "test pause at loaded" in open(err).read(), 60):
    print("never paused")
try:
    while True:
        os.write(fill, b"x" * 4096)
except BlockingIOError:
    pass
os.close(fill)
host.send_signal(signal.SIGABRT)
try:
    host.wait(timeout=30)
    print(f"code {host.returncode}")
except subprocess.TimeoutExpired:
    print("did not end")
    host.kill()
    host.wait()
if how == "never":
    gone = select.poll()
    gone.register(r, 0)  # only the end of the last writer
    print("writer ended" if gone.poll(30000) else "writer still writes")
else:
    os.set_blocking(r, True)
    data = b""
    while chunk := os.read(r, 1 << 16):
        data += chunk
    print("last " + data.rstrip(b"\n").split(b"\n")[-1].lstrip(b"x").decode())
PY
left="the transcript's last lines, its RESULT line among them, are left to a process of its own"
for how in after never; do
  rm -f "$tmp/fifo"
  python3 "$tmp/blockingcrash.py" "$run" "$tmp/plain.rvp5" "$tmp/err" "$tmp/fifo" "$how" > "$tmp/out"
  rc=$(sed -n 's/^code //p' "$tmp/out"); rc=$((${rc:-0} < 0 ? 128 - rc : ${rc:-0}))
  if [ $how = after ]; then wrote="last RESULT 15 UNHANDLEDEXCEPTION error=\"crashed: aborted (SIGABRT)\""; else wrote="writer ended"; fi
  check "a crash, standard output a full named pipe opened only once, read $how: the host ends, its last lines left to a process of its own, which ends" \
    eval 'ended_by 6 "$rc" && grep -qF "$left" "$tmp/err" && [ "$(tail -n 1 "$tmp/out")" = "$wrote" ]'
done

# A terminate while standard output (a pipe, or a Unix socket) takes
# nothing, its reader having read 4 kB and stopped: every program the run's
# actions and scripts started is killed at once (gone before the host gives
# the output up), once the grace period has passed a write that has taken
# nothing for a second is given up and said once on standard error, the
# host ends and the history holds the run's end. The signal comes once the
# output is full and every watched program runs (each found by an argument
# no other process has); or, with "after", once the run's end has been
# posted and its last lines wait to be written (its test pause "completed":
# the run completes for the host once they are).
cat > "$tmp/stall.py" <<'PY'
import os, select, signal, socket, subprocess, sys, time
from bounded import until
run, project, err, kind, when, grace = sys.argv[1:]
grace = int(grace)
# (Not on the command line, where the search for them would find this process.)
words = os.environ["STALL_WORDS"].split()

def running(word):
    """The processes that have `word` as an argument (a killed one that
    waits to be reaped has no command line any more)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if word.encode() in open(f"/proc/{pid}/cmdline", "rb").read().split(b"\0")[1:]:
                found.append(int(pid))
        except OSError:
            pass
    return found

if kind == "socket":
    a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    r, w = a.detach(), b.detach()
else:
    r, w = os.pipe()
env = dict(os.environ)
if when == "after":
    env["KESTRO_RUN_TEST_PAUSE_AT"] = "completed"
host = subprocess.Popen([run, "--terminate-grace-ms", str(grace), project], stdout=w, stderr=open(err, "wb"), env=env)
os.read(r, 4096)

def full():  # whether the output takes nothing more (asked through the test's copy of its writing end)
    ready = select.poll()
    ready.register(w, select.POLLOUT)
    return not ready.poll(0)

def stalled():
    if when == "after" and "test pause at completed" not in open(err).read():
        return False
    return full() and all(running(word) for word in words)

if not until(stalled, 60):
    print("never stalled")
else:
    start = time.monotonic()
    host.send_signal(signal.SIGTERM)
    before = True
    for word in words:
        before = until(lambda: not running(word), grace / 1000 + 20) and before
        before = "cannot write to standard output" not in open(err).read() and before
    try:
        host.wait(timeout=grace / 1000 + 15)
        ended = True
    except subprocess.TimeoutExpired:
        ended = False
    print(f"code {host.poll()} ended {ended} programs gone before the give-up {before}")
    print(f"{time.monotonic() - start:.1f}")
host.kill()
host.wait()
for word in words:
    for pid in running(word):
        os.kill(pid, signal.SIGKILL)
PY
program_action() {  # program, parameters
  printf '      action.kestrorun.program\r\n      begin\r\n        parameters = %s\r\n        program = %s\r\n      end\r\n' "$(script_text "$2")" "$1"
}
in_project() {  # file, actions: a project "Py" running them
  printf 'project\r\nbegin\r\n  name = Py\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n%s    end\r\n  end\r\n  variable\r\n  begin\r\n    name = V\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\nend\r\n' "$2" > "$1"
}
w1="301.$RANDOM$RANDOM" w2="302.$RANDOM$RANDOM" w3="303.$RANDOM$RANDOM" w4="stall$RANDOM$RANDOM"
given_up="kestro-run: cannot write to standard output: it took nothing for 1000 ms after a terminate's grace period; the transcript's remaining lines are dropped"
# name | output | when | grace (ms) | code | watched words | actions
stall_cases=(
  "a program printing lines without end|pipe|during|4000|8|$w4|$(program_action /usr/bin/yes "$w4")"
  "a program's 1 MB line|pipe|during|3000|8|$w1 $w2|$(program_action /bin/sh "-c 'head -c 1000000 /dev/zero | tr \"\\0\" x; sleep $w1 & sleep $w2'")"
  "a script's 100 kB line beside a program action|pipe|during|3000|8|$w1 $w2|$(printf '      action.group.parallel\r\n      begin\r\n%s%s      end\r\n' \
     "$(py_actions '        ' "import subprocess, time
subprocess.Popen(['sleep', '$w1'])
print('x' * 100000)
time.sleep(300)")" "$(program_action /bin/sleep "$w2" | sed 's/^/  /')")"
  "a run ended, its last lines waiting (a successful run ends with 5)|pipe|after|2000|5||$(py_actions '      ' "for i in range(20): print(str(i) * 10000)")"
  "a program printing lines without end, standard output a socket|socket|during|3000|8|$w3|$(program_action /usr/bin/yes "$w3")"
)
for c in "${stall_cases[@]}"; do
  IFS='|' read -r -d '' name kind when grace code words actions <<< "$c"
  actions=${actions%$'\n'}
  rm -rf "$tmp/stall"; mkdir "$tmp/stall"
  in_project "$tmp/stall/Py.rvp5" "$actions"
  STALL_WORDS="$words" python3 "$tmp/stall.py" "$run" "$tmp/stall/Py.rvp5" "$tmp/err" "$kind" "$when" "$grace" > "$tmp/out"
  check "SIGTERM, output stalled: $name: programs killed at once, the output given up, $code, the run's end recorded ($(sed -n 2p "$tmp/out") s)" \
    eval '[ "$(head -n 1 "$tmp/out")" = "code $code ended True programs gone before the give-up True" ] &&
          [ "$(grep -c "cannot write to standard output" "$tmp/err")" = 1 ] && grep -qxF "$given_up" "$tmp/err" &&
          [ "$(runs "$tmp/stall/Py.log5")" = "1 1" ]'
done
exit $failed
