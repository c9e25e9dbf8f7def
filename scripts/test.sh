#!/usr/bin/env bash
# Builds and runs every test. Warnings in our code fail the builds
# (KESTRO_WERROR).
#
#   scripts/test.sh           the full run that CI makes, in this order:
#     1. gcc at -O2, in the background at the lowest priority beside the
#        steps below (the run waits for it before step 4, and from then on
#        it builds at normal priority, see promote): every unit of
#        what ships (the library's targets under Src, the plug-in, the
#        kestro-run programs) that fails --quick on a warning, compiled as
#        --quick compiles it, without debug information, and from those
#        units the host as it ships (kestro-run and what its tests run) and
#        what the install takes; the test programs are not compiled here
#        (the clang build of step 2 compiles them with -Werror, and the gcc
#        build of step 6 those of threaded code);
#     2. one clang build with AddressSanitizer + UndefinedBehaviorSanitizer
#        and fuzzing coverage (the benchmarks are built by --quick only:
#        they measure optimised code);
#     3. on it, every test but those labelled `unsanitized`
#        (Tests/Tools/CMakeLists.txt);
#     4. on the -O2 build: the kestro-run tests labelled `shipped` (those
#        the sanitizer builds skip or cut short, those whose verdicts hang
#        on the speed of optimised code, and the few labelled `unsanitized`,
#        which the sanitizer build leaves to this one), and beside them, at
#        a lower priority, the install as a host outside the tree gets it
#        (scripts/check-install.sh);
#     5. the fuzz targets of the clang build, for a bounded time;
#     6. a gcc build with ThreadSanitizer of the test programs labelled
#        `threads` (started in the background at the lowest priority with
#        step 1, it takes the time steps 3 and 4 leave idle; at this step
#        it goes on at normal priority and this step builds what it left),
#        and those tests.
#     Steps that wait much (the tests) come before those that keep the
#     cores busy (the fuzzers, the rest of a build), so that the builds in
#     the background take the time the tests leave idle; the last step is
#     the shortest of the tests.
#   scripts/test.sh --quick   a normal optimised gcc build and every test,
#                             then the install check.
#
# SANITIZER_DEBUG (default -g0) is the debug option of both sanitizer
# builds; -g1 gives their reports each frame's file and line.
# FUZZ_SECONDS (default 80) bounds the wall-clock time of the fuzzing step;
# the fuzzers run as many at a time as there are cores, so on two cores each
# target gets about 13 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=$(nproc)
SANITIZER_DEBUG=${SANITIZER_DEBUG:--g0}
QUICK=0
[ "${1:-}" = "--quick" ] && QUICK=1

configure() {  # configure <dir> <cmake options...>
  local dir=$1; shift
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
}

# build <dir> <cmake --build options...>: the library's targets and the test
# programs are unity builds (KESTRO_UNITY). Should one fail to build that way
# (two sources of one target defining the same file-local name), the tests
# still run: the build says which names clash, then builds source by source.
build() {
  local dir=$1; shift
  cmake --build "$dir" -j "$JOBS" "$@" && return 0
  grep -q 'KESTRO_UNITY:BOOL=ON' "$dir/CMakeCache.txt" || return 1
  echo "== WARNING: the unity build failed (see the errors above: file-local names of two sources"
  echo "== of one target clash; rename them or share them). Building without it."
  cmake -S . -B "$dir" -DKESTRO_UNITY=OFF >/dev/null
  cmake --build "$dir" -j "$JOBS" "$@"
}

# Each step's heading gives the seconds since the start and the CPU seconds
# that what the run has ended so far took (the background builds count once
# waited for), for the CI log: between two headings of steps in the
# foreground, how busy the cores were, and how much idle time is left for
# work in the background.
# `times` runs in this shell, into a file: in a command substitution it
# would count the subshell's children (none).
step() {
  local cpu file="${TMPDIR:-/tmp}/kestro-step-times.$$"
  times >"$file"
  cpu=$(awk 'NR == 2 { split($1 " " $2, t, /[ms ]+/); printf "%d", t[1] * 60 + t[2] + t[3] * 60 + t[4] }' "$file")
  rm -f "$file"
  echo "== $* (at ${SECONDS}s, CPU ${cpu}s)"
}

# What CPython's tests in the test host (kestro-run.python-cpython-tests)
# noted in their last run in a build folder, for the CI log, which shows a
# passing test's output only as far as this prints it: the tests that
# differed from python3 once and not on their rerun. Removed once printed.
referee_notes() {  # referee_notes BUILD_DIR
  local notes="$1/Testing/Temporary/python-cpython-tests.notes"
  if [ -f "$notes" ]; then cat "$notes"; rm -f "$notes"; fi
}

# The --quick configuration. A clean checkout without a compiler cache builds
# it with precompiled headers and unity batches (cmake/Kestro.cmake).
QUICK_OPTIONS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_WERROR=ON)

if [ $QUICK -eq 1 ]; then
  echo "== build and test"
  configure build "${QUICK_OPTIONS[@]}"
  cmake --build build -j "$JOBS"
  ctest --test-dir build --output-on-failure -j "$JOBS" --timeout 300 || { referee_notes build; exit 1; }
  referee_notes build
  step "a host outside the tree, on an installed prefix"
  JOBS=$JOBS bash scripts/check-install.sh build
  step "all tests passed"
  exit 0
fi

# gcc reports much only when it optimises (-Wmaybe-uninitialized,
# -Warray-bounds, -Wstringop-overflow, -Wdangling-pointer ... follow values
# through inlined code), and what it reports depends on the unit as compiled:
# its batch of sources, the precompiled header. The sanitizer builds do not
# see it (clang; gcc instrumenting for threads optimises other code, and
# misses such warnings even at -O2), so every unit of what ships (the
# library's targets under Src, the plug-in, the kestro-run programs) that
# turns warnings into errors is compiled here as --quick compiles it: its
# options, precompiled headers and batches, no fallback to single sources
# (--quick has none). Units built without -Werror (vendored sources compiled
# with -w) cannot fail --quick and are left out. So are the test programs,
# kestro-actions (which writes the docs' references) and the benchmarks:
# about half of the units, whose code ships nowhere; the clang build
# compiles every test program and kestro-actions with -Werror, the gcc build
# with ThreadSanitizer the test programs of threaded code, and --quick all of
# them with gcc. Without debug information, which changes no warning. The
# compile steps are asked of ninja by name (and with them what they need:
# the precompiled headers, any sources generated).
#
# The same ninja then links, from those units, the host as it ships and
# what its tests run (kestro-run-tests), and what the install takes
# (kestro-installable), so that the tests on it (step 4) start at once.
#
# The step costs about a third of the whole run's CPU time, while the
# sanitizer tests leave the cores idle at times (programs waiting for
# programs, for signals, for grace periods): it runs beside the rest at the
# lowest priority, soaking up that idle time without taking CPU from a
# test, and the run waits for it and fails with its errors before step 4.
step "gcc at -O2, in the background: every unit of what ships that fails --quick on a warning, and the shipped host linked from them"
configure build-gcc-o2 "${QUICK_OPTIONS[@]}" -DKESTRO_PCH=ON -DKESTRO_UNITY=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
# The units: each compile step's output whose flags hold -Werror, once for
# each source compiled with the same definitions, include folders and flags
# (a source two targets share, compiled alike, warns alike), among what the
# shipped targets are built from (ninja's inputs of kestro-run-tests and
# kestro-installable): the library's targets under Src, the plug-in and the
# kestro-run programs.
SHIPPED_TARGETS=(kestro-run-tests kestro-installable)
SHIPPED_INPUTS=$PWD/build-gcc-o2/shipped-inputs.txt
ninja -C build-gcc-o2 -t inputs "${SHIPPED_TARGETS[@]}" >"$SHIPPED_INPUTS"
mapfile -t units < <(awk 'FNR == NR { shipped[$0] = 1; next }
                          /^build .*: C(XX)?_COMPILER__/ { unit = $2; sub(/:$/, "", unit); source = $4; how = ""; next }
                          unit != "" && /^  (DEFINES|FLAGS|INCLUDES) = / { how = how "\n" $0 }
                          unit != "" && /^$/ { if (unit in shipped && how ~ / -Werror( |\n|$)/ && !seen[source how]++) print unit; unit = "" }' \
                     "$SHIPPED_INPUTS" build-gcc-o2/build.ninja)
[ ${#units[@]} -gt 0 ] || { echo "== no compile steps of the shipped targets found in build-gcc-o2/build.ninja" >&2; exit 1; }
O2_LOG=$PWD/build-gcc-o2/warnings.log
nice -n 19 ninja -C build-gcc-o2 -j "$JOBS" "${units[@]}" "${SHIPPED_TARGETS[@]}" >"$O2_LOG" 2>&1 &
O2_PID=$!

# The ThreadSanitizer build (step 6) starts now as well, at the same lowest
# priority: it too soaks up what the tests leave idle (those of steps 3 and
# 4), and by their end it is built in part or whole; its step builds what is
# left.
TSAN_LOG=$PWD/build-tsan-background.log
configure build-tsan -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=$SANITIZER_DEBUG" "-DCMAKE_C_FLAGS_DEBUG=$SANITIZER_DEBUG" \
  -DKESTRO_WERROR=ON -DKESTRO_TSAN=ON -DKESTRO_BUILD_BENCH=OFF -DKESTRO_PCH=ON -DKESTRO_UNITY=ON \
  -DKESTRO_TEST_WHOLE_PROGRAMS=ON
nice -n 19 ninja -C build-tsan -j "$JOBS" KestroThreadedTests >"$TSAN_LOG" 2>&1 &
TSAN_PID=$!
# A failure of a later step ends the run; what runs in the background (the
# compiles, and later the install check) must not outlive it. Each is
# forgotten once waited for.
BACKGROUND=("$O2_PID" "$TSAN_PID")
forget() {  # forget <pid>: waited for, no longer to be ended
  local i
  for i in "${!BACKGROUND[@]}"; do [ "${BACKGROUND[$i]}" = "$1" ] && unset "BACKGROUND[$i]"; done
  return 0
}
trap '[ ${#BACKGROUND[@]} -eq 0 ] || kill "${BACKGROUND[@]}" 2>/dev/null || true' EXIT

# The lowest priority soaks up idle time only while the run has something
# else to do: on a busy machine a background build gets next to no CPU, and
# a step that waits for it would wait on that. So once the run waits for a
# background build, that build (ninja and every compile it has started) goes
# on at normal priority; where lowering the nice value is not permitted (not
# root, no CAP_SYS_NICE), it is stopped instead and the step builds the rest
# itself, in the foreground. Answers 0 when the build goes on, 1 when it was
# stopped.
descendants() {  # descendants <pid>: the pid and those of all its descendants
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do descendants "$child"; done
}
promote() {  # promote <pid of a background ninja>
  kill -0 "$1" 2>/dev/null || return 0
  local pid ok=0
  # Parents first: a compile started meanwhile inherits the raised priority.
  for pid in $(descendants "$1"); do
    renice -n 0 -p "$pid" >/dev/null 2>&1 || { kill -0 "$pid" 2>/dev/null && ok=1; }
  done
  [ $ok -eq 0 ] && return 0
  echo "== cannot raise the priority of the step in the background: stopping it, the step does the rest"
  kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  return 1
}
o2_finish() {
  step "waiting for gcc at -O2 (its warnings, the shipped host)"
  if ! promote "$O2_PID"; then
    forget "$O2_PID"
    ninja -C build-gcc-o2 -j "$JOBS" "${units[@]}" "${SHIPPED_TARGETS[@]}" >>"$O2_LOG" 2>&1 &
    O2_PID=$!
    BACKGROUND+=("$O2_PID")
  fi
  local rc=0
  wait "$O2_PID" || rc=$?
  forget "$O2_PID"
  if [ $rc -ne 0 ]; then
    grep -v '^\[[0-9]*/[0-9]*\] ' "$O2_LOG" | head -200
    echo "== the -O2 build failed: a warning, or the link of the shipped host (the whole log: $O2_LOG)" >&2
    exit 1
  fi
  echo "== gcc at -O2: ${#units[@]} units compiled without a warning, the shipped host linked"
}

# Both sanitizer builds run each test program as one ctest test, all its
# tests in one process (KESTRO_TEST_WHOLE_PROGRAMS): a sanitized process
# takes longer to start and to end than most tests take to run.
# No debug information (SANITIZER_DEBUG, default -g0): the reports name
# each frame's function (UndefinedBehaviorSanitizer's also the file, line and
# column of the check, which the check itself carries), and the builds take
# about a quarter less CPU than with line tables; SANITIZER_DEBUG=-g1 adds
# each frame's file and line. Precompiled headers save most of the parsing of the
# standard library and googletest in every unit, and unity builds of the
# library and the test programs most of the rest of their compile time
# (cmake/Kestro.cmake).
step "AddressSanitizer + UndefinedBehaviorSanitizer (clang, with fuzz targets)"
configure build-asan -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=$SANITIZER_DEBUG" "-DCMAKE_C_FLAGS_DEBUG=$SANITIZER_DEBUG" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKESTRO_FUZZ=ON -DKESTRO_WERROR=ON \
  -DKESTRO_PCH=ON -DKESTRO_UNITY=ON -DKESTRO_BUILD_BENCH=OFF -DKESTRO_TEST_WHOLE_PROGRAMS=ON
build build-asan
step "tests under AddressSanitizer"
# Every test but the few labelled `unsanitized`, which run on the -O2 build
# only (Tests/Tools/CMakeLists.txt says why each pays nothing here).
# KESTRO_TEST_SANITIZED: the tests that repeat a run of kestro-run many times
# to meet a moment (a signal while it loads, scripts importing side by side,
# a stop at each moment of their imports) repeat it fewer times, and a
# script's output that only needs to pass a size (what a pipe holds, a
# bound on memory) is smaller;
# each case still runs under the sanitizers, and the -O2 build (step 4) and
# --quick run them in full.
# The reports name code by module and offset (symbolize=0): every run of an
# embedded Python interpreter leaves about a thousand allocations that the
# leak checker's suppressions forgive by module, and symbolizing their
# stacks first (a symbolizer process reading the host's debug information)
# cost a fifth of each such run. The suppressions name modules only, so they
# match as before. Failed tests run again with their reports symbolized;
# the run fails all the same.
asan_tests() {  # asan_tests <symbolize 0|1> <ctest options...>
  local symbolize=$1; shift
  KESTRO_TEST_SANITIZED=1 ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:symbolize=$symbolize \
    UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS=suppressions="$PWD/scripts/lsan-suppressions.txt":print_suppressions=0 \
    ctest --test-dir build-asan --output-on-failure -j "$JOBS" --timeout 600 -LE '^unsanitized$' "$@"
}
if ! asan_tests 0; then
  referee_notes build-asan
  step "the failed tests again, their reports symbolized"
  asan_tests 1 --rerun-failed || true
  exit 1
fi

referee_notes build-asan

o2_finish

# The host as it ships, an optimised build of the default configuration
# linked from the units just compiled, runs the kestro-run tests labelled
# `shipped` (Tests/Tools/CMakeLists.txt): the golden transcripts of the
# examples; the tests and cases the sanitizer builds skip (valgrind, a core
# of a run, a refused stop signal), run fewer times (the runs repeated to
# meet a moment) or give less output (a script's output past a size);
# those whose verdicts hang on the speed of optimised code
# (how a stop meets a script, the guarded waits); and those labelled
# `unsanitized` too, which run here only (CPython's tests as the referee of
# what a script sees, a stopped script's clean-up and a script as a process
# set beside python3, the system calls a script costs, scripts/run.sh).
# Those tests wait much of their time (for programs, signals, grace periods,
# CPython's own timeouts). Beside them, at a lower priority that leaves
# them the cores whenever they want them, runs the check of the library as
# an outside host gets it (scripts/check-install.sh): installed from the
# same build (what it installs is linked already), with the example host
# built on the prefix alone. Its compiles take that idle time, and so does
# the ThreadSanitizer build, at the lowest priority.
step "the shipped host: the kestro-run tests labelled shipped, on the -O2 build; beside them, a host outside the tree on an installed prefix"
INSTALL_LOG=$PWD/build-gcc-o2/check-install.log
JOBS=$JOBS nice -n 10 bash scripts/check-install.sh build-gcc-o2 >"$INSTALL_LOG" 2>&1 &
INSTALL_PID=$!
BACKGROUND+=("$INSTALL_PID")
ctest --test-dir build-gcc-o2 --output-on-failure -j "$JOBS" --timeout 600 -L '^shipped$' \
  || { referee_notes build-gcc-o2; exit 1; }
referee_notes build-gcc-o2
step "the install check (a host outside the tree, on an installed prefix): what is left of it"
if ! promote "$INSTALL_PID"; then
  # Stopped (its priority could not be raised): it runs again, in the
  # foreground.
  forget "$INSTALL_PID"
  JOBS=$JOBS bash scripts/check-install.sh build-gcc-o2 >"$INSTALL_LOG" 2>&1 &
  INSTALL_PID=$!
  BACKGROUND+=("$INSTALL_PID")
fi
rc=0
wait "$INSTALL_PID" || rc=$?
forget "$INSTALL_PID"
if [ $rc -ne 0 ]; then
  cat "$INSTALL_LOG"
  echo "== the install check failed (above; the whole log: $INSTALL_LOG)" >&2
  exit 1
fi
cat "$INSTALL_LOG"

step "fuzz (bounded)"
bash scripts/fuzz.sh --build build-asan --jobs "$JOBS" --total "${FUZZ_SECONDS:-80}"

step "ThreadSanitizer (threaded code, gcc): the rest of its build"
# The background build's errors, if any, show again here: this build (with
# the unity fallback of build()) makes what it left.
promote "$TSAN_PID" || true
wait "$TSAN_PID" || true
forget "$TSAN_PID"
build build-tsan --target KestroThreadedTests
step "tests under ThreadSanitizer"
KESTRO_TEST_SANITIZED=1 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$JOBS" --timeout 600 -L threads
step "all tests passed"
