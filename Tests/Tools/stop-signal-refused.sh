#!/usr/bin/env bash
# A system that refuses the Python host its stop signal's handler (a
# preloaded sigaction refuses it): the host says so and never sends itself
# that signal, which would end it. A stop of a script that waits in a lock
# then ends the script once the wait returns, with RESULT 8.
#   stop-signal-refused.sh KESTRO-RUN REFUSING-LIBRARY
set -u
run="$1"; refuse="$2"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
. "$(dirname "$0")/python-common.sh"

py_project "$tmp/Py.rvp5" 'import threading' 'lock = threading.Lock()' 'lock.acquire()' \
  'print("waiting", flush=True)' 'lock.acquire(timeout=4)' 'print("after the wait")'
# Started as a job of its own (job control on): a background job of a
# shell without it ignores SIGINT, the stop sent below.
set -m
KESTRO_TEST_REFUSED_NOTE="$tmp/refused" LD_PRELOAD="$refuse" "$run" --log none "$tmp/Py.rvp5" \
  > "$tmp/out" 2> "$tmp/err" < /dev/null &
host=$!
set +m
# Waits up to about a minute, however busy the machine.
until_long() { local i; for i in 1 2 3 4 5 6; do until_true "$@" && return 0; done; return 1; }
if until_long grep -q 'text="waiting"' "$tmp/out"; then
  kill -INT "$host"
else
  echo "FAIL the script did not reach its wait: $(cat "$tmp/out" "$tmp/err")"; failed=1
fi
until_long eval '! kill -0 "$host" 2> /dev/null' || kill -KILL "$host"
wait "$host"; rc=$?
# Only a sanitizer's own sigaction, which comes before the preloaded one,
# may keep the refusal from taking effect: anywhere else the check ran for
# nothing, and fails.
if [ ! -s "$tmp/refused" ]; then
  if [ "${KESTRO_TEST_SANITIZED:-}" = 1 ]; then
    echo "skip the stop signal's handler was not refused here (a sanitizer's own sigaction comes first)"
    exit 77
  fi
  echo "FAIL the preloaded sigaction never refused the stop signal's handler: code $rc: $(tail -n 3 "$tmp/out") $(cat "$tmp/err")"
  exit 1
fi
check "the refused handler is said, the host does not end by its stop signal, and the stop ends the script -> 8" \
  eval '[ "$rc" = 8 ] && grep -q "^RESULT 8 " "$tmp/out" && ! grep -q "after the wait" "$tmp/out" &&
        grep -q "A stop cannot end a script.s waits: its signal.s handler could not be set (Invalid argument)" \
          "$tmp/out" "$tmp/err" || { echo "code $rc"; false; }'
exit $failed
