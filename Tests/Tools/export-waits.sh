#!/usr/bin/env bash
# Exports that wait for their output end when the run is told to end, and
# reach the reader they name:
# - an --export-log named pipe that nobody reads: SIGTERM, SIGHUP or Ctrl-C
#   after the run, or --terminate-after-ms during it, ends the wait after
#   the grace period: RESULT 8, standard error says the export was not
#   written, and nothing is left behind (lock file, write-ahead log, shared
#   memory, temporary files); so does a terminate for the Export Log to
#   File action writing into such a pipe;
# - a socket that listens gets the whole export, nothing read from it;
# - /dev/fd/N names only a descriptor kestro-run was given: another is
#   refused before the run, naming it;
# - with --format jsonl, standard output is refused as the export's file.
# Every wait for the host is bounded, so that a host that never ends fails
# the test.
set -u
run="$1"; repo="$2"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }
# Waits (a bounded number of short rounds) until `cond` holds.
until_true() {
  local i
  for i in $(seq 1 600); do "$@" && return 0; sleep 0.05; done
  return 1
}
. "$(dirname "$0")/bounded-wait.sh"
gone() { ! kill -0 "$1" 2>/dev/null || [ "$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)" = Z ]; }
# What a run left in its folder besides the project, its history and the
# pipe: its lock file, the history's write-ahead log and shared memory,
# temporary files.
left_behind() { find "$1" \( -name '*.rv5lck' -o -name '*-wal' -o -name '*-shm' -o -name '*.tmp' -o -name '*.~*' \) -printf '%f '; }
# Waits at most 30 s for the host to end and sets rc to its exit code; a
# host that has not ended by then is killed, and the answer is 1. The wait
# is the shell's own for its job (a poll of the process id could meet
# another process that took the id once the host had ended and been reaped).
end_host() { rc=0; wait_bounded 30 "$1" "kestro-run" 2>/dev/null || rc=$?; [ "$rc" != 124 ]; }

# A project whose one action exports the log into `pipe` beside it.
export_project() {  # file
  printf 'project\r\nbegin\r\n  name = Exports\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.log.export\r\n      begin\r\n        exportformat = efXML\r\n        outputfile = "%s"\r\n      end\r\n    end\r\n  end\r\nend\r\n' "$(dirname "$1")/pipe" > "$1"
}

# --export-log into a named pipe nobody opens: the host pauses after the
# run (its test seam) until the signal comes, then exports.
for sig in TERM HUP INT; do
  d="$tmp/after-$sig"; mkdir "$d"; cp "$repo/examples/Hello.rvp5" "$d/"; mkfifo "$d/pipe"
  KESTRO_RUN_TEST_PAUSE_AT=finished env --default-signal=INT "$run" --terminate-grace-ms 200 \
    --export-log "$d/pipe" "$d/Hello.rvp5" > "$d/out" 2> "$d/err" & host=$!
  if until_true grep -q "test pause at finished" "$d/err"; then
    kill -"$sig" "$host"
    until_true gone "$host"
  fi
  if ! end_host "$host"; then
    fail "SIG$sig while the export waits for a pipe's reader: the host did not end: $(cat "$d/out" "$d/err")"
    continue
  fi
  if [ "$rc" = 8 ] && grep -q '^RESULT 8 RUNABORTED ' "$d/out" && grep -q "the log was not exported to $d/pipe" "$d/err" &&
     [ -p "$d/pipe" ] && [ -z "$(left_behind "$d")" ]; then
    echo "ok   SIG$sig ends the wait for the export's reader: RESULT 8, nothing left"
  else
    fail "SIG$sig while the export waits: code $rc, left: $(left_behind "$d"): $(cat "$d/out" "$d/err")"
  fi
done

# --terminate-after-ms during a run whose program sleeps, then the export
# into a pipe nobody opens; and the Export Log to File action waiting for
# one, ended by SIGTERM once it says it exports, or by --terminate-after-ms.
d="$tmp/timed"; mkdir "$d"; mkfifo "$d/pipe"
printf 'project\r\nbegin\r\n  name = Timed\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.kestrorun.program\r\n      begin\r\n        parameters = "60"\r\n        program = /bin/sleep\r\n      end\r\n    end\r\n  end\r\nend\r\n' > "$d/Timed.rvp5"
# The limit counts from kestro-run's start: a run that had not started by
# then (a loaded machine) missed its moment, and the run is made again with
# four times the time.
for after in 300 1200 4800; do
  "$run" --terminate-after-ms $after --terminate-grace-ms 200 --export-log "$d/pipe" "$d/Timed.rvp5" > "$d/out" 2> "$d/err" & host=$!
  until_true gone "$host"
  grep -q '^MSG 141E ActionStart ' "$d/out" || ! gone "$host" && break
  wait "$host"
  echo "note --terminate-after-ms $after: the run had not started by then; again with more time"
done
if end_host "$host"; then
  if [ "$rc" = 8 ] && grep -q '^RESULT 8 RUNABORTED' "$d/out" && grep -q "the log was not exported to $d/pipe" "$d/err" &&
     [ -z "$(left_behind "$d")" ]; then
    echo "ok   --terminate-after-ms ends the export's wait for a pipe's reader: RESULT 8, nothing left"
  else
    fail "--terminate-after-ms with --export-log to a pipe: code $rc, left: $(left_behind "$d"): $(cat "$d/out" "$d/err")"
  fi
else
  fail "--terminate-after-ms with --export-log to a pipe: the host did not end: $(cat "$d/out" "$d/err")"
fi

for how in TERM timed; do
  d="$tmp/action-$how"; mkdir "$d"; mkfifo "$d/pipe"; export_project "$d/Exports.rvp5"
  if [ "$how" = TERM ]; then
    "$run" --terminate-grace-ms 200 "$d/Exports.rvp5" > "$d/out" 2> "$d/err" & host=$!
    until_true grep -q "Exporting log to file: $d/pipe" "$d/out" && kill -TERM "$host"
  else
    "$run" --terminate-after-ms 100 --terminate-grace-ms 200 "$d/Exports.rvp5" > "$d/out" 2> "$d/err" & host=$!
  fi
  until_true gone "$host"
  if ! end_host "$host"; then
    fail "Export Log to File into a pipe nobody reads ($how): the host did not end: $(cat "$d/out" "$d/err")"
    continue
  fi
  if [ "$rc" = 8 ] && grep -q '^RESULT 8 RUNABORTED' "$d/out" && [ -p "$d/pipe" ] && [ -z "$(left_behind "$d")" ]; then
    echo "ok   Export Log to File waiting for a pipe's reader ends with the terminate ($how): RESULT 8, nothing left"
  else
    fail "Export Log to File into a pipe ($how): code $rc, left: $(left_behind "$d"): $(cat "$d/out" "$d/err")"
  fi
done

# A socket that listens gets the whole export; the listener sends nothing
# and reads until the end. It waits 20 s at most for the host to connect,
# and as long for each piece, and says which wait ended it.
if command -v python3 > /dev/null; then
  d="$tmp/socket"; mkdir "$d"; cp "$repo/examples/Hello.rvp5" "$d/"
  python3 -I -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1]); s.listen(1)
s.settimeout(20)
try:
    c, _ = s.accept()
except TimeoutError:
    sys.exit("the socket listener: nobody connected within 20 s")
c.settimeout(20)
data = b""
while True:
    try:
        piece = c.recv(65536)
    except TimeoutError:
        sys.exit(f"the socket listener: nothing came for 20 s after {len(data)} bytes, and the socket stayed open")
    if not piece: break
    data += piece
open(sys.argv[2], "wb").write(data)' "$d/sock" "$d/received" & listener=$!
  until_true test -S "$d/sock"
  "$run" --export-log "$d/sock" "$d/Hello.rvp5" > "$d/out" 2> "$d/err" & host=$!
  until_true gone "$host"
  if end_host "$host"; then
    wait_bounded 30 "$listener" "the socket listener"
    if [ "$rc" = 0 ] && grep -q '^<qx6log ' "$d/received" && grep -q '</qx6log>' "$d/received"; then
      echo "ok   --export-log to a listening socket: the listener gets the XML"
    else
      fail "--export-log to a socket: code $rc, received $(wc -c < "$d/received" 2>/dev/null) bytes: $(cat "$d/out" "$d/err")"
    fi
  else
    fail "--export-log to a socket: the host did not end: $(cat "$d/out" "$d/err")"
    kill "$listener" 2>/dev/null; wait "$listener" 2>/dev/null
  fi
else
  echo "skip --export-log to a socket: no python3 to listen"
fi

# /dev/fd/N and /proc/self/fd/N of a descriptor kestro-run was not given
# (3 and 9 closed here, 100 among the host's own) are refused before the
# run, naming it; a descriptor given (3>file) gets the export.
d="$tmp/fds"; mkdir "$d"; cp "$repo/examples/Hello.rvp5" "$d/"
for name in /dev/fd/3 /proc/self/fd/9 /dev/fd/100; do
  "$run" --export-log "$name" "$d/Hello.rvp5" > "$d/out" 2> "$d/err" 3>&- 9>&-; rc=$?
  if [ "$rc" = 2 ] && grep -q "^RESULT 2 INVALIDARGS .*$name names descriptor ${name##*/}" "$d/out" &&
     ! grep -q '<qx6log' "$d/out" "$d/err" && [ ! -e "$d/Hello.log5" ]; then
    echo "ok   --export-log $name of a descriptor not given is refused, naming it"
  else
    fail "--export-log $name not given: code $rc: $(cat "$d/out" "$d/err")"
  fi
done
"$run" --export-log /dev/fd/3 "$d/Hello.rvp5" > "$d/out" 2> "$d/err" 3> "$d/given.xml"; rc=$?
if [ "$rc" = 0 ] && grep -q '^<qx6log ' "$d/given.xml" && ! grep -q '<qx6log' "$d/out"; then
  echo "ok   --export-log /dev/fd/3 with 3 given: the export in its file"
else
  fail "--export-log /dev/fd/3 given: code $rc: $(cat "$d/out" "$d/err")"
fi

# With --format jsonl, standard output holds JSON lines only: an export to
# it is refused before the run.
for name in /dev/stdout /proc/self/fd/1; do
  "$run" --format jsonl --export-log "$name" "$d/Hello.rvp5" > "$d/out" 2> "$d/err"; rc=$?
  if [ "$rc" = 2 ] && [ "$(wc -l < "$d/out")" = 1 ] && grep -q '^{"kind":"RESULT","id":"2",.*jsonl' "$d/out"; then
    echo "ok   --format jsonl refuses --export-log $name"
  else
    fail "--format jsonl --export-log $name: code $rc: $(cat "$d/out" "$d/err")"
  fi
done
exit $failed
