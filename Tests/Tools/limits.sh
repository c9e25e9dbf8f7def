#!/usr/bin/env bash
# kestro-run's own limits, --stop-after-ms and --terminate-after-ms, count
# from its start to its end, and end every wait it meets on the way, each
# row with either limit:
# - before the run (a --set-file named pipe whose writer never comes, a
#   project whose lock another process holds): kestro-run ends at once, as
#   a signal then ends it: RESULT 8 with an error naming the option, and
#   none of the files it made left (no history, lock file, write-ahead log,
#   shared memory or temporary file);
# - after a run that completed before the limit (an --export-log named
#   pipe nobody opens): the wait ends after the grace period, RESULT 8,
#   standard error says the export was not written, nothing left but the
#   history that holds the run;
# - after the RESULT line of an error before the run: the error's code
#   stands.
# Every run is bounded (killed after 20 s more than its limit), so that a
# host whose limit does not end its wait fails the row.
#   limits.sh KESTRO-RUN REPO
set -u
run="$1"; repo="$2"
tmp=$(mktemp -d)
holder=
trap '[ -n "$holder" ] && kill "$holder" 2> /dev/null; rm -rf "$tmp"' EXIT
. "$(dirname "$0")/hold-lock.sh"
failed=0
fail() { echo "FAIL $*"; failed=1; }
# What a run left in its folder (the project's, with its temporary folder
# tmp) that it must not: its lock file, the history's write-ahead log and
# shared memory, temporary files; with `all`, any file it made.
left_behind() {  # folder [all]
  (cd "$1" && find . -mindepth 1 ! -path ./tmp ! -name Hello.rvp5 ! -name pipe \
     \( -name '*.rv5lck' -o -name '*-wal' -o -name '*-shm' -o -name '*.tmp' -o -name '*.~*' -o -path './tmp/*' \
        ${2:+-o -true} \) -printf '%P ')
}
# A folder of a row's own ($d: its output, its lock folder) with the
# project's folder in it ($p: the project, its temporary folder).
row_folder() {
  d="$tmp/$1"; p="$d/project"; mkdir -p "$p/tmp"; cp "$repo/examples/Hello.rvp5" "$p/"
}
limit_ms=300
while IFS='|' read -r wait limit; do
  row_folder "$wait$limit"
  args=(); holder=
  case "$wait" in
    set-file) mkfifo "$p/pipe"; args=(--set-file "$p/pipe") ;;
    lock) hold_lock "$d/locks" "$p/Hello.rvp5" "$d/held"
          [ -n "$lock" ] || { fail "$wait $limit: the helper did not take the project's lock"; continue; } ;;
  esac
  KESTRO_LOCK_DIR="$d/locks" TMPDIR="$p/tmp" timeout -s KILL 20 \
    "$run" "$limit" "$limit_ms" "${args[@]}" "$p/Hello.rvp5" > "$d/out" 2> "$d/err" < /dev/null; rc=$?
  [ -n "$holder" ] && { kill "$holder"; wait "$holder" 2> /dev/null; holder=; }
  why="ended by $limit $limit_ms before the run started"
  left=$(left_behind "$p" all)
  if [ "$rc" = 8 ] && [ "$(cat "$d/out")" = "RESULT 8 RUNABORTED error=\"$why\"" ] &&
     [ "$(tail -n 1 "$d/err")" = "kestro-run: $why" ] && [ -z "$left" ]; then
    echo "ok   $limit while $wait waits, before the run: RESULT 8 naming it, nothing left"
  else
    fail "$limit while $wait waits: code $rc, left [$left]: $(cat "$d/out" "$d/err")"
  fi
done <<EOF2
set-file|--stop-after-ms
set-file|--terminate-after-ms
lock|--stop-after-ms
lock|--terminate-after-ms
EOF2

# After the RESULT line of an error before the run (a bad option), written
# to a pipe that is full: a limit that comes while that line waits for its
# output ends no run, and the error's code stands (2), with the one RESULT
# line written as far as the output takes it; never a second one of the
# limit's own. The pipe is a named one the test holds open without reading.
# The limit counts from the process's start: one that came before the
# option was read (a loaded machine, a sanitized host slow to start) ended
# kestro-run before the run as it should, and missed the moment this row
# is for; the row is run again with four times the time.
d="$tmp/after-error"; mkdir -p "$d"; mkfifo "$d/full"
for after in 300 1200 4800; do
  exec 3<> "$d/full"
  python3 -c '
import fcntl, os
fcntl.fcntl(3, fcntl.F_SETFL, fcntl.fcntl(3, fcntl.F_GETFL) | os.O_NONBLOCK)
try:
    while True:
        os.write(3, b"x" * 4096)
except BlockingIOError:
    pass'
  timeout -s KILL $((after / 1000 + 20)) "$run" --terminate-after-ms "$after" --terminate-grace-ms 100 \
    --no-such-option "$tmp/none.rvp5" >&3 2> "$d/err" < /dev/null; rc=$?
  exec 3>&-
  grep -q "Unknown command line option" "$d/err" && break
  [ "$rc" = 8 ] && grep -qx "kestro-run: ended by --terminate-after-ms $after before the run started" "$d/err" || break
  echo "note --terminate-after-ms $after: it came before the option was read; again with more time"
done
if [ "$rc" = 2 ] && ! grep -q "before the run started" "$d/err" && grep -q "Unknown command line option" "$d/err"; then
  echo "ok   --terminate-after-ms while an error's RESULT line waits for its output: the error's code stands"
else
  fail "--terminate-after-ms while an error's RESULT line waits: code $rc: $(cat "$d/err")"
fi

# After the run: the limit must come once the run has completed; a run that
# had not completed by then (a loaded machine) missed its moment, and the
# row is run again with four times the time.
for limit in --stop-after-ms --terminate-after-ms; do
  row_folder "export$limit"; mkfifo "$p/pipe"
  for after in 600 2400 9600; do
    rm -f "$p"/Hello.log5*
    TMPDIR="$p/tmp" timeout -s KILL $((after / 1000 + 20)) "$run" "$limit" "$after" --terminate-grace-ms 100 \
      --export-log "$p/pipe" "$p/Hello.rvp5" > "$d/out" 2> "$d/err" < /dev/null; rc=$?
    grep -q '^MSG 1402 BuildEnd .* stopped=0$' "$d/out" && break
    echo "note $limit $after: the run had not completed by then; again with more time"
  done
  left=$(left_behind "$p")
  if [ "$rc" = 8 ] && grep -q '^MSG 1402 BuildEnd .* result=1 stopped=0$' "$d/out" &&
     tail -n 1 "$d/out" | grep -q '^RESULT 8 RUNABORTED ' && grep -q "the log was not exported to $p/pipe" "$d/err" &&
     [ -p "$p/pipe" ] && [ -z "$left" ]; then
    echo "ok   $limit after a run that completed before it: the export's wait ends, RESULT 8, nothing left"
  else
    fail "$limit after the run, export to a pipe nobody opens: code $rc, left [$left]: $(tail -n 3 "$d/out") $(cat "$d/err")"
  fi
done
exit $failed
