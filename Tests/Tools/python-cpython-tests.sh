#!/usr/bin/env bash
# CPython's own regression tests of the calls the host guards, as the
# referee of what a script sees: each test module (or the part of it named
# below) runs in a script of the test host and under `python3 -I -B`, the
# modules side by side, and each test's outcome (pass, fail, error, skip,
# expected failure) must be the same on both sides, and so must the kind
# and message of each failure and the reason of each skip, unless
# python-cpython-tests.known names the test, with what each side gives
# there and the README's words that say why the host differs. Another test that differs is run again
# on both sides (a test that fails now and then under load is not the
# host's doing), and fails the check when it still differs. A module that does not end within its bound
# (far above its usual time) hangs, and fails the check, naming the test
# it hung in.
#
#   python-cpython-tests.sh KESTRO_RUN SOURCE_DIR [NAME ...]
# runs the checks of those labels (default: all below). KESTRO_REFEREE_JOBS (default:
# the number of cores) bounds the runs at a time.
set -u
# The test patterns hold wildcards for the driver, never for the shell.
set -f
run=$(readlink -f "$1")
src=$(readlink -f "$2")
shift 2
here=$(cd "$(dirname "$0")" && pwd)
driver="$here/python-cpython-tests.py"
known="$here/python-cpython-tests.known"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
. "$here/py-project.sh"

# LABEL BOUND NAMES [+INCLUDE | -EXCLUDE ...]: a name for the check, the
# seconds it may take on one side, its test modules (separated by commas),
# the tests it runs of them. The patterns bound the two largest packages to
# the parts that wait the most, and leave out the tests that cannot run
# alike on both sides (each says why).
specs=(
  'test_select 300 test_select'
  'test_poll 300 test_poll'
  'test_epoll 300 test_epoll'
  'test_selectors 300 test_selectors'
  # A fork, which the host refuses, in a thread whose child the test then
  # waits for without end.
  'test_thread 300 test_thread -*.TestForkInThread.test_forkinthread'
  'test_queue 300 test_queue'
  'test_threading 400 test_threading'
  # VSOCK's test server takes a fixed port, which the two sides would share,
  # and waits for good where the system has no VSOCK loopback; a sendall
  # that an alarm interrupts waits for good in python3 too at times (the
  # alarm reaches another thread).
  'test_socket 600 test_socket -*.ThreadedVSOCKSocketStreamTest.* -*.test_sendall_interrupted*'
  'test_io 600 test_io'
  'test_ssl 400 test_ssl'
  'test_asyncio 300 test_asyncio.test_locks,test_asyncio.test_queues,test_asyncio.test_sock_lowlevel,test_asyncio.test_streams,test_asyncio.test_selector_events,test_asyncio.test_unix_events,test_asyncio.test_waitfor,test_asyncio.test_timeouts,test_asyncio.test_runners,test_asyncio.test_threads,test_asyncio.test_server'
  # The waits of processes' locks, events, queues and connections.
  'test_multiprocessing_spawn 600 test_multiprocessing_spawn +*.WithProcessesTestLock.* +*.WithProcessesTestSemaphore.* +*.WithProcessesTestEvent.* +*.WithProcessesTestQueue.* +*.WithProcessesTestListenerClient.*'
)
if [ $# -gt 0 ]; then
  chosen=()
  for name in "$@"; do
    for spec in "${specs[@]}"; do [ "${spec%% *}" = "$name" ] && chosen+=("$spec"); done
  done
  specs=("${chosen[@]}")
fi

jobs=${KESTRO_REFEREE_JOBS:-$(nproc)}
# A sanitized host's leak check at the end reads every allocation the tests
# left: the referee asks nothing of it.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# side SIDE NAMES TAG BOUND PATTERN...: runs the tests on one side (python3
# or host) in a folder of their own, their outcomes in $tmp/TAG.SIDE.json.
side() {
  local which="$1" name="$2" tag="$3" bound="$4"
  shift 4
  local dir="$tmp/$tag.$which.d" out="$tmp/$tag.$which.json" start=$SECONDS
  mkdir -p "$dir"
  local args=("run" "$out" "$name" "$@") quoted="" a
  if [ "$which" = python3 ]; then
    (cd "$dir" && timeout -s KILL "$bound" /usr/bin/python3 -I -B "$driver" "${args[@]}") \
      > "$tmp/$tag.$which.log" 2>&1 < /dev/null
  else
    for a in "${args[@]}"; do quoted+="${quoted:+, }'$a'"; done
    py_project "$dir/referee.rvp5" 'import runpy' \
      "runpy.run_path('$driver')['main']([$quoted])"
    (cd "$dir" && timeout -s KILL "$bound" "$run" --log none "$dir/referee.rvp5") \
      > "$tmp/$tag.$which.log" 2>&1 < /dev/null
  fi
  echo "$((SECONDS - start))" > "$tmp/$tag.$which.seconds"
}

# Both sides of every module, at most $jobs at a time.
pending=()
for spec in "${specs[@]}"; do
  read -r label bound names patterns <<< "$spec"
  for which in python3 host; do pending+=("$which $names $label $bound $patterns"); done
done
running=0
for job in "${pending[@]}"; do
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
  # shellcheck disable=SC2086
  side $job &
  running=$((running + 1))
done
wait

# The outcome of one side: its file, or why there is none.
missing() {  # TAG SIDE BOUND
  local last
  last=$(tail -n 1 "$tmp/$1.$2.json.progress" 2>/dev/null)
  if [ "$(cat "$tmp/$1.$2.seconds")" -ge "$3" ]; then
    echo "$1 hangs on the $2 side (killed after $3 s), in ${last:-its start}"
  else
    echo "$1 ended on the $2 side without its outcomes, in ${last:-its start}: $(tail -n 20 "$tmp/$1.$2.log")"
  fi
}

summary=""
for spec in "${specs[@]}"; do
  read -r name bound names patterns <<< "$spec"
  ok=1
  for which in python3 host; do
    if [ ! -f "$tmp/$name.$which.json" ]; then missing "$name" "$which" "$bound"; ok=0; fi
  done
  if [ $ok = 1 ]; then
    mapfile -t again < <(/usr/bin/python3 -I -B "$driver" differing "$known" "$name" "$tmp/$name.python3.json" \
                           "$tmp/$name.host.json")
    if [ ${#again[@]} -gt 0 ]; then
      for which in python3 host; do
        side "$which" "$names" "$name.again" "$bound" "${again[@]/#/+}" &
      done
      wait
      for which in python3 host; do
        if [ -f "$tmp/$name.again.$which.json" ]; then
          /usr/bin/python3 -I -B "$driver" merge "$tmp/$name.$which.json" "$tmp/$name.again.$which.json" \
            "$tmp/$name.$which.json"
        else
          missing "$name.again" "$which" "$bound"; ok=0
        fi
      done
    fi
  fi
  [ $ok = 1 ] && { /usr/bin/python3 -I -B "$driver" compare "$known" "$src/README.md" \
                     "$tmp/$name.python3.json" "$tmp/$name.host.json" "$name" || ok=0; }
  counts=$(/usr/bin/python3 -I -B -c 'import json, sys
try:
    a = json.load(open(sys.argv[1])); b = json.load(open(sys.argv[2]))
except OSError:
    print("-"); sys.exit()
print(len(a), sum(a[t][::2] != b.get(t, ["missing", 0, ""])[::2] for t in a))' "$tmp/$name.python3.json" "$tmp/$name.host.json")
  summary+="$(printf '%-34s %s  tests/differences %s  seconds python3 %s host %s' "$name" \
    "$([ $ok = 1 ] && echo ok || echo FAIL)" "$counts" "$(cat "$tmp/$name.python3.seconds")" \
    "$(cat "$tmp/$name.host.seconds")")"$'\n'
  [ $ok = 1 ] || failed=1
done
printf '%s' "$summary"
exit $failed
