#!/usr/bin/env bash
# The test host's own ground: the signals the kernel sends for what a script
# does to the host (the script gets the error, the run goes on) while the
# programs a run starts keep their defaults; a signal already waiting when
# the host starts; a signal the moment the run completes (the RESULT is the
# one the history records); an export that cannot be written whole (its
# own code, nothing partial left); paths that a script's chdir cannot
# move; and the engine library the host loads, its own whatever
# LD_LIBRARY_PATH names.
set -u
run="$1"; repo="$2"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
. "$(dirname "$0")/py-project.sh"
. "$(dirname "$0")/bounded-wait.sh"
check() {  # name, condition...
  local name="$1"; shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name: $(cut -c1-300 "$tmp/out" 2>/dev/null | tail -40)"; failed=1; fi
}
until_true() {  # a bounded number of short rounds
  local i
  for i in $(seq 1 400); do "$@" && return 0; sleep 0.05; done
  return 1
}
# The runs in a log: "<count> <succeeded>" (succeeded: ended with result 1).
runs() {
  python3 -c 'import sqlite3, sys
c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
rows = c.execute("SELECT EndTime, Result FROM \"" + sys.argv[2] + ":QXBuildHistory\"").fetchall()
print(len(rows), sum(1 for (e, r) in rows if e and r == 1))' "$@"
}

# Each script makes the kernel send the host a signal whose default would
# end it, then says "went on"; the host must run on to RESULT 0. What
# scripts may not do themselves (a timer, a descriptor's owner, a lower
# limit) is done by a program the script starts, or the host starts under
# the limit: a refused call fails the case, so that every case reaches the
# host's handler of its signals.
# Case: name | command the host runs under ("" for none) | lines of the script.
kernel_case() {
  local name="$1" under="$2"
  shift 2
  py_project "$tmp/kernel.rvp5" "$@" 'print("went " + "on")'
  $under "$run" --log none "$tmp/kernel.rvp5" > "$tmp/out" 2>&1; rc=$?
  check "$name: the script goes on, the host ends with RESULT 0" \
    eval '[ "$rc" = 0 ] && grep -q "^RESULT 0 OK" "$tmp/out" && grep -q "text=\"went on\"" "$tmp/out"'
}
kernel_case "SIGPIPE: a write to a program that has ended" "" \
  'import subprocess' 'p = subprocess.Popen(["true"], stdin=subprocess.PIPE)' 'p.wait()' 'try:' \
  '    p.stdin.write(b"x" * 100000); p.stdin.flush()' 'except BrokenPipeError:' '    print("broken pipe")'
kernel_case "SIGPIPE: os.write to a pipe whose reader closed, send to a closed socket" "" \
  'import os, socket' 'r, w = os.pipe()' 'os.close(r)' 'try:' '    os.write(w, b"x")' 'except BrokenPipeError:' \
  '    pass' 'a, b = socket.socketpair()' 'b.close()' 'try:' '    a.send(b"x")' 'except BrokenPipeError:' '    pass'
kernel_case "SIGALRM, SIGVTALRM and SIGPROF: the signals of timers, sent by a program the script starts" "" \
  'import os, subprocess' 'for name in ("ALRM", "VTALRM", "PROF"):' \
  '    subprocess.run(["kill", "-" + name, str(os.getpid())], check=True)'
kernel_case "SIGIO: a descriptor whose owner a program the script starts sets to the host" "" \
  'import os, subprocess' 'r, w = os.pipe()' \
  'own = "import fcntl, os, sys; fd = int(sys.argv[1]); fcntl.fcntl(fd, fcntl.F_SETOWN, int(sys.argv[2])); fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_ASYNC)"' \
  'subprocess.run(["python3", "-c", own, str(r), str(os.getpid())], pass_fds=[r], check=True)' 'os.write(w, b"x")'
# The CPU-time limit is set on the running host by a program the script
# starts, a second above what the host has used (a slow start, a sanitized
# host's, could pass a limit set from its start before its handlers are
# in place); the script then runs past it.
kernel_case "SIGXCPU: past a CPU-time limit set on the running host" "" \
  'import os, resource, subprocess' 'used = lambda: sum(resource.getrusage(resource.RUSAGE_SELF)[:2])' \
  'subprocess.run(["prlimit", "--pid", str(os.getpid()), "--cpu=%d:300" % (int(used()) + 1)], check=True)' \
  'soft = resource.getrlimit(resource.RLIMIT_CPU)[0]' 'assert soft < 300, soft' \
  'while used() < soft + 0.05: pass'
kernel_case "SIGXFSZ: a write past the file-size limit the host runs under fails with EFBIG" "prlimit --fsize=65536" \
  'import errno' 'try:' "    with open(\"$tmp/big\", \"wb\") as f: f.write(b\"x\" * 100000)" 'except OSError as e:' \
  '    assert e.errno == errno.EFBIG, e' 'else:' '    raise AssertionError("written past the limit")'

# A host in the background of a terminal (its own process group, not the
# terminal's foreground one) whose script reads the terminal, with the
# terminal set to stop background writers: the read fails, the transcript
# is written, the host is never stopped.
py_project "$tmp/tty.rvp5" 'import os' 'try:' '    os.read(0, 1)' 'except OSError as e:' '    print("read: " + e.strerror)'
python3 -c 'import fcntl, os, pty, sys, termios
master, slave = pty.openpty()
leader = os.fork()
if leader == 0:  # a session whose terminal is the pty, in the foreground
    os.setsid()
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    attrs = termios.tcgetattr(slave)
    attrs[3] |= termios.TOSTOP
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    host = os.fork()
    if host == 0:
        os.setpgid(0, 0)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        os.execv(sys.argv[1], sys.argv[1:])
    _, status = os.waitpid(host, os.WUNTRACED)
    if os.WIFSTOPPED(status):
        os.kill(host, 9)
        os.waitpid(host, 0)
        os._exit(100 + os.WSTOPSIG(status))
    os._exit(os.waitstatus_to_exitcode(status))
os.close(slave)
out = b""
while True:
    try:
        chunk = os.read(master, 65536)
    except OSError:
        break
    if not chunk:
        break
    out += chunk
_, status = os.waitpid(leader, 0)
sys.stdout.write(out.decode("utf-8", "replace"))
sys.exit(os.waitstatus_to_exitcode(status))' "$run" --log none "$tmp/tty.rvp5" > "$tmp/out" 2>&1; rc=$?
check "a host in the background of a terminal is not stopped (SIGTTIN, SIGTTOU)" \
  eval '[ "$rc" = 0 ] && grep -q "^RESULT 0 OK" "$tmp/out" && grep -q "text=\"read: Input/output error\"" "$tmp/out"'

# What a program inherits: no signal ignored or blocked, whether a run's
# action starts it or a script does (there the two terminal signals stay
# ignored), even when the host itself was started with its three signals
# blocked.
printf 'project\r\nbegin\r\n  name = Inherit\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.kestrorun.program\r\n      begin\r\n        parameters = "-c \x27grep -E \\"^Sig(Ign|Blk)\\" /proc/self/status | sed \\"s/^/program /\\"\x27"\r\n        program = /bin/sh\r\n        action.script\r\n        begin\r\n          name = BeforeAction\r\n          script = "import subprocess" +\r\n                   "print(subprocess.run([\\"grep\\", \\"-E\\", \\"^Sig(Ign|Blk)\\", \\"/proc/self/status\\"], capture_output=True, text=True).stdout)"\r\n          scriptlanguage = Python\r\n        end\r\n      end\r\n    end\r\n  end\r\nend\r\n' > "$tmp/Inherit.rvp5"
python3 -c 'import os, signal, sys
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM, signal.SIGHUP})
os.execv(sys.argv[1], sys.argv[1:])' "$run" --log none "$tmp/Inherit.rvp5" > "$tmp/out" 2>&1; rc=$?
# What a script starts keeps SIGTTIN and SIGTTOU (bits 20 and 21) ignored.
check "a program starts with every signal at its default and none blocked" \
  eval '[ "$rc" = 0 ] && grep -qF "program SigIgn:\t0000000000000000" "$tmp/out" &&
        grep -qF "program SigBlk:\t0000000000000000" "$tmp/out" &&
        grep -qE "text=\"SigIgn:.t0000000000(3|0)00000" "$tmp/out" && grep -qF "text=\"SigBlk:\t0000000000000000\"" "$tmp/out"'

# A signal that came before the host started (blocked, waiting at exec)
# ends it with RESULT 8 as soon as it can answer, and no run is recorded.
for sig in TERM HUP INT; do
  mkdir -p "$tmp/early$sig" && cp "$repo/examples/Hello.rvp5" "$tmp/early$sig/"
  python3 -c 'import os, signal, sys
sig = getattr(signal, "SIG" + sys.argv[1])
signal.pthread_sigmask(signal.SIG_BLOCK, {sig})
os.kill(os.getpid(), sig)
os.execv(sys.argv[2], sys.argv[2:])' "$sig" "$run" "$tmp/early$sig/Hello.rvp5" > "$tmp/out" 2>&1; rc=$?
  got=$( [ -e "$tmp/early$sig/Hello.log5" ] && runs "$tmp/early$sig/Hello.log5" Hello || echo "0 0")
  check "SIG$sig waiting when the host starts -> RESULT 8, no run recorded" \
    eval '[ "$rc" = 8 ] && grep -q "^RESULT 8 RUNABORTED error=\"ended by a signal before the run started\"" "$tmp/out" &&
          [ "$got" = "0 0" ]'
done

# A signal the moment the run completes (its end posted to the history,
# the host's run loop not yet aware) leaves the run's own RESULT, the one
# the history records. The host pauses there through its test seam.
paused() { grep -q "^kestro-run: test pause at completed\$" "$tmp/err"; }
for sig in TERM INT; do
  mkdir -p "$tmp/done$sig" && cp "$repo/examples/Hello.rvp5" "$tmp/done$sig/"
  # (SIGINT at its default: a background job of this script ignores it)
  KESTRO_RUN_TEST_PAUSE_AT=completed env --default-signal=INT "$run" "$tmp/done$sig/Hello.rvp5" > "$tmp/out" 2> "$tmp/err" & host=$!
  if until_true paused; then
    kill -"$sig" "$host"; wait_bounded 30 "$host" "kestro-run after SIG$sig as the run completed"; rc=$?
    got=$(runs "$tmp/done$sig/Hello.log5" Hello)
    check "SIG$sig as the run completes -> RESULT 0, as the history records" \
      eval '[ "$rc" = 0 ] && grep -q "^RESULT 0 OK" "$tmp/out" && [ "$got" = "1 1" ]'
  else
    echo "FAIL SIG$sig as the run completes: the host never paused: $(cat "$tmp/out" "$tmp/err")"; failed=1
    kill -9 "$host" 2>/dev/null
  fi
done

# An export the file-size limit cuts short: its own code and the reason in
# the RESULT line, the earlier export untouched, no partial or temporary
# file left, the run recorded as succeeded. The variable's value, all "&",
# is escaped five-fold in the export and stored twice in the history, so a
# limit between the two sizes fails the export alone.
mkdir "$tmp/export" "$tmp/export/temp"
amp=$(head -c 1000000 /dev/zero | tr '\0' '&')
printf 'project\r\nbegin\r\n  name = Big\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.variable.set\r\n      begin\r\n        newvalue = "%s"\r\n        variablename = V\r\n      end\r\n    end\r\n  end\r\n  variable\r\n  begin\r\n    name = V\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\nend\r\n' "$amp" > "$tmp/export/Big.rvp5"
for ext in xml html; do
  rm -f "$tmp/export/Big.log5"
  echo old > "$tmp/export/out.$ext"
  out=$( (ulimit -f 4500; TMPDIR="$tmp/export/temp" exec "$run" --export-log "$tmp/export/out.$ext" "$tmp/export/Big.rvp5") 2>&1)
  rc=$?
  printf '%s\n' "$out" > "$tmp/out"
  check "--export-log $ext past the file-size limit -> 30, the old file kept, nothing partial" \
    eval '[ "$rc" = 30 ] && [ "$(cat "$tmp/export/out.$ext")" = old ] &&
          grep -q "^RESULT 30 LOGEXPORTFAILED error=\"Cannot export the log to $tmp/export/out.$ext: .*File too large" "$tmp/out" &&
          [ -z "$(ls "$tmp/export/temp")" ] && ! ls "$tmp/export" | grep -q "tmp\$" &&
          [ "$(runs "$tmp/export/Big.log5" Big)" = "1 1" ]'
done
# ... and without the limit the same export replaces the old file.
"$run" --export-log "$tmp/export/out.xml" "$tmp/export/Big.rvp5" > "$tmp/out" 2>&1; rc=$?
check "--export-log replaces an earlier export once written" \
  eval '[ "$rc" = 0 ] && grep -q "^</qx6log>" "$tmp/export/out.xml"'

# A script that changes the working folder does not move the host's own
# paths: the project named relative to where the host started, and a
# relative --export-log, still mean that folder.
mkdir "$tmp/start" "$tmp/elsewhere"
py_project "$tmp/start/Chdir.rvp5" "import os" "os.chdir(\"$tmp/elsewhere\")"
(cd "$tmp/start" && "$run" --export-log out.xml Chdir.rvp5) > "$tmp/out" 2>&1; rc=$?
check "a script's chdir does not move --export-log or the history" \
  eval '[ "$rc" = 0 ] && [ -s "$tmp/start/out.xml" ] && [ ! -e "$tmp/elsewhere/out.xml" ] &&
        [ "$(runs "$tmp/start/Chdir.log5" Chdir)" = "1 1" ]'

# The host's process as ps, pgrep and a script see it: the command line
# kestro-run was started with (by a link's name too), the name kestro-run,
# and no descriptor of the host's own file.
mkdir "$tmp/self" && ln -s "$(realpath "$run")" "$tmp/self/kr"
py_project "$tmp/self/Self.rvp5" "import os" "def target(fd):" "    try:" \
  "        return os.path.basename(os.readlink('/proc/self/fd/' + fd))" "    except OSError:" "        return ''" \
  "print('line', open('/proc/self/cmdline', 'rb').read().rstrip(bytes(1)).replace(bytes(1), b'|').decode())" \
  "print('name', open('/proc/self/comm').read().strip())" \
  "print('held', [fd for fd in os.listdir('/proc/self/fd') if target(fd).startswith('kestro-run')])"
(cd "$tmp/self" && PATH="$tmp/self:$PATH" kr --log none Self.rvp5) > "$tmp/out" 2>&1; rc=$?
check "the host's process: the command line and name it was started with, no descriptor of its own file" \
  eval '[ "$rc" = 0 ] && grep -qF "text=\"line kr|--log|none|Self.rvp5\"" "$tmp/out" &&
        grep -qF "text=\"name kestro-run\"" "$tmp/out" && grep -qF "text=\"held []\"" "$tmp/out"'
# A folder on LD_LIBRARY_PATH with a broken libKestro.Core.so (set for
# other programs, another build's) never decides which engine the host
# loads: the host finds its own libraries first. The broken file goes by
# every name of the library, the soname the host records among them.
mkdir -p "$tmp/otherlib"
soname=$(readelf -d "$(dirname "$(realpath "$run")")/kestro-run-host" |
         sed -n 's/.*(NEEDED).*\[\(libKestro\.Core\.so[^]]*\)\].*/\1/p')
for name in libKestro.Core.so $soname; do printf 'not a library\n' > "$tmp/otherlib/$name"; done
LD_LIBRARY_PATH="$tmp/otherlib" "$run" --log none "$repo/examples/Hello.rvp5" > "$tmp/out" 2>&1 < /dev/null
check "LD_LIBRARY_PATH naming a broken engine library does not stop the host" \
  eval '[ "$(tail -1 "$tmp/out")" = "RESULT 0 OK" ]'

exit $failed
