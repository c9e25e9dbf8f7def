#!/usr/bin/env bash
# The calls of a script that the host guards so that a stop ends their
# waits (reads, writes, receives and sends on pipes and sockets, accept,
# connect, select, poll, epoll, threading's and multiprocessing's locks,
# SimpleQueue, time.sleep, the waits for children, the locks of files, a
# TLS connection's reads and sends) answer as in python3, each on its
# whole contract: each row of python-guarded-calls.rows.py, run in a
# script and by /usr/bin/python3 -I -B, gives the same answer (everything
# the call returned: data and counts, addresses, flags, ancillary data,
# events, the objects found ready, a lock's state; or its exception and
# errno), also where the call waited first, waits only where python3
# waits, and never hangs where python3 answers at once. The script
# runs with a stop some time after its start, which ends any guarded wait
# that never ends: a row that hangs fails (as the first row missing or
# interrupted) rather than holding the test.
set -u
run="$1"
tmp=$(mktemp -d); trap '[ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT
failed=0
. "$(dirname "$0")/python-common.sh"
rows="$(cd "$(dirname "$0")" && pwd)/python-guarded-calls.rows.py"

runner() {  # OUT: the lines of a script that runs every row, answers to OUT
  printf '%s\n' "exec(compile(open('$rows').read(), 'rows', 'exec'))" "run_rows('$1')"
}
runner "$tmp/python3" > "$tmp/rows3.py"
timeout -s KILL 120 /usr/bin/python3 -I -B "$tmp/rows3.py" > "$tmp/out3" 2>&1 < /dev/null; rc3=$?
mapfile -t lines < <(runner "$tmp/kestro")
py_project "$tmp/rows.rvp5" "${lines[@]}"
# Rows leave objects behind them as a program does (a row's reference
# cycles, what a thread it started held) until the interpreter's next
# collection, which a run that ends never makes: the leak checker would
# count the script's engine objects they hold and change the exit code.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  timeout -s KILL 300 "$run" --log none --stop-after-ms 120000 "$tmp/rows.rvp5" > "$tmp/out" 2> "$tmp/err" < /dev/null
rc=$?

if [ "$rc3" != 0 ] || [ ! -s "$tmp/python3" ]; then
  echo "FAIL python3 did not answer the rows: $(cat "$tmp/out3")"
  exit 1
fi
diffs=$(diff "$tmp/python3" "$tmp/kestro" 2>&1)
check "each guarded call answers as in python3" \
  eval '[ -z "$diffs" ] && [ "$rc" = 0 ] || { echo "$diffs"; false; }'
exit $failed
