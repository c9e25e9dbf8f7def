#!/usr/bin/env bash
# CPython's own regression tests of the calls the host guards, as the
# referee of what a script sees: each test module (or the part of it named
# below) runs in a script of the test host and under `python3 -I -B`, the
# modules side by side, and each test's outcome (pass, fail, error, skip,
# expected failure) must be the same on both sides, and so must the kind
# and message of each failure and the reason of each skip, unless
# python-cpython-tests.known names the test, with what each side gives
# there and the words of the docs (README.md or docs/) that say why the host
# differs. Another test
# that differs is run again on both sides (a test that fails now and then
# under load is not the host's doing), and fails the check when it still
# differs; when it does not, the output names it with what differed at
# first, as it goes and again at its end. A module that does not end within its bound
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
# The words the known differences cite stand somewhere in the README or docs/.
{ cat "$src/README.md"; find "$src/docs" -name '*.md' -print0 | sort -z | xargs -0 cat; } > "$tmp/documents.md"
failed=0
. "$here/py-project.sh"

# LABEL BOUND NAMES [+INCLUDE | -EXCLUDE ...]: a name for the check, the
# seconds it may take on one side, its test modules (separated by commas),
# the tests it runs of them. Each guarded function is called by at least one of them. The patterns bound the two largest packages to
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
  # The tests of the interpreter's C conversions of time, through
  # _testcapi, which scripts may not import.
  'test_time 300 test_time -*.TestCPyTime.* -*.TestOldPyTime.*'
  'test_resource 300 test_resource'
  'test_signal 600 test_signal'
  # TestInvalidFD's dup2 duplicates a closed descriptor onto descriptor 20,
  # which in a script is at times one the host holds, a refusal then.
  'test_os 400 test_os -*.TestInvalidFD.test_dup2'
  'test_posix 400 test_posix'
  # test_preexec_fork_failure lowers RLIMIT_NPROC (refused in a script,
  # as test_resource's checks show), which python3 skips as root and runs as
  # another user: what it gives there hangs on who runs the check.
  'test_subprocess 900 test_subprocess -*.test_preexec_fork_failure'
  'test_popen 300 test_popen'
  'test_wait 300 test_wait3,test_wait4'
  'test_fcntl 300 test_fcntl,test_ioctl'
  # PtyTest bounds each test with an alarm and its handler, which a script
  # may not set: its set-up would fail every one of them.
  'test_pty 300 test_pty,test_openpty -*.PtyTest.*'
  'test_mmap 300 test_mmap'
  'test_fileio 300 test_fileio,test_file'
  # test_recursionlimit sets a limit above the highest the host allows,
  # which reads back as that highest one (which the stacks' size sets);
  # python3 skips test_ioencoding_nonascii where the locale's encoding is
  # not UTF-8, a script never (UTF-8 mode): what it gives there hangs on the
  # locale of who runs the check.
  'test_sys 300 test_sys -*.SysModuleTest.test_recursionlimit -*.SysModuleTest.test_ioencoding_nonascii'
  'test_int 300 test_int'
  'test_faulthandler 400 test_faulthandler'
  'test_shutil 300 test_shutil,test_tempfile'
  # Its modules that load _ctypes_test, the interpreter's test library,
  # which scripts may not import.
  'test_ctypes 400 test_ctypes -*.test_as_parameter* -*.test_bitfields* -*.test_callbacks* -*.test_cfuncs* -*.test_funcptr* -*.test_functions* -*.test_libc* -*.test_pickling* -*.test_pointers* -*.test_prototypes* -*.test_refcounts* -*.test_returnfuncptrs* -*.test_slicing* -*.test_stringptr* -*.test_structures* -*.test_unicode* -*.test_values* -*.test_win32*'
)
# The modules whose tests mostly start programs (python3 children, on both
# sides) and wait for them, each a minute or more under a sanitized host, run
# on an unsanitized host only: under KESTRO_TEST_SANITIZED=1 their guards are
# called only by the other modules (signal.signal's refusal in
# test_selectors and test_io, the starts of programs and the waits for them
# in test_popen, test_wait and test_posix), faulthandler's not at all.
heavy=' test_subprocess test_signal test_faulthandler '
# Left out, each for its reason:
#   test_fork1, test_multiprocessing_fork, test_multiprocessing_forkserver:
#     every test forks, which a script may not (each would fail on the same
#     refusal); test_wait, test_subprocess and test_posix's spawn tests wait
#     for the programs a script may start.
#   test_eintr, test_file_eintr, test_audit: they run their tests in a
#     child interpreter (sys.executable), python3 on both sides, so the host
#     is not on their path.
#   test_threadsignals, test_largefile: their module set-up sets signal
#     handlers, which a script may not (signal.signal): every test would
#     fail on it (test_largefile's calls are test_os's, test_io's and
#     test_shutil's on smaller files).
#   test_socketserver: it needs the network resource, and each of its
#     servers' tests bounds itself with an alarm (signal.alarm, refused);
#     their sockets and threads are test_socket's.
#   test_asyncio.test_subprocess: its child watchers need a handler of
#     SIGCHLD with a wakeup descriptor (signal.set_wakeup_fd) or a pidfd of
#     the process itself (os.pidfd_open), which a script may not have: most
#     of its tests fail on that refusal; the waits for programs beneath it
#     are test_subprocess's.
#   test_concurrent_futures: it takes minutes on python3 alone, and its
#     process pools fork for two of their three start methods; its thread
#     pools wait on the threads, locks and queues of test_threading,
#     test_thread and test_queue, its spawned pools on those of
#     test_multiprocessing_spawn.
if [ "${KESTRO_TEST_SANITIZED:-}" = 1 ]; then
  light=()
  for spec in "${specs[@]}"; do [[ "$heavy" == *" ${spec%% *} "* ]] || light+=("$spec"); done
  specs=("${light[@]}")
fi
if [ $# -gt 0 ]; then
  chosen=()
  for name in "$@"; do
    for spec in "${specs[@]}"; do [ "${spec%% *}" = "$name" ] && chosen+=("$spec"); done
  done
  specs=("${chosen[@]}")
fi
# The referee's own check of the list of tests that differed once and not
# on their rerun (see RERUN_CHECK in python-cpython-tests.py): a test that
# differs on the host's first run only, run whatever the labels, which the
# list must name.
specs+=('referee_rerun 120 referee_rerun')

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
alike_again=""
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
      if [ -f "$tmp/$name.again.python3.json" ] && [ -f "$tmp/$name.again.host.json" ]; then
        once=$(/usr/bin/python3 -I -B "$driver" settled "$known" "$name" "$tmp/$name.python3.json" \
                 "$tmp/$name.host.json" "$tmp/$name.again.python3.json" "$tmp/$name.again.host.json")
        [ -n "$once" ] && { printf '%s\n' "$once"; alike_again+="$once"$'\n'; }
      fi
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
  [ $ok = 1 ] && { /usr/bin/python3 -I -B "$driver" compare "$known" "$tmp/documents.md" \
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
# The tests that differed once and not on their rerun, again at the end of
# the output and in the file KESTRO_REFEREE_NOTES names (when set), which
# the test run prints after ctest, so that a CI log shows them whether the
# check passed or failed: a test named there run after run is one to look
# at, but for the referee's own (referee_rerun), named every time, which
# shows that the list is made; the check fails when the list lacks it.
if [ -n "$alike_again" ]; then
  notes=$(printf 'referee: differed once, alike on the rerun (%d):\n%s' \
            "$(printf '%s' "$alike_again" | grep -c .)" "$alike_again")
else
  notes="referee: differed once, alike on the rerun: none"
fi
printf '%s\n' "$notes" | tee "$tmp/notes"
[ -n "${KESTRO_REFEREE_NOTES:-}" ] && cp "$tmp/notes" "$KESTRO_REFEREE_NOTES"
/usr/bin/python3 -I -B "$driver" rerun-check "${KESTRO_REFEREE_NOTES:-$tmp/notes}" || failed=1
exit $failed
