#!/usr/bin/env bash
# Builds and runs every test. Warnings in our code fail the builds
# (KESTRO_WERROR).
#
#   scripts/test.sh           the full run that CI makes:
#     1. gcc's warnings of an optimised build: every unit of the --quick
#        build compiled as --quick compiles it, without debug information,
#        and nothing linked or run;
#     2. one clang build with AddressSanitizer + UndefinedBehaviorSanitizer
#        and fuzzing coverage: every test, then the fuzz targets of the same
#        build for a bounded time (the benchmarks are built by --quick only:
#        they measure optimised code);
#     3. a gcc build with ThreadSanitizer of the test programs labelled
#        `threads`, and those tests.
#   scripts/test.sh --quick   a normal optimised gcc build and every test.
#
# FUZZ_SECONDS (default 80) bounds the wall-clock time of the fuzzing step;
# the fuzzers run as many at a time as there are cores, so on two cores each
# target gets about 13 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=$(nproc)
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

# Each step's heading gives the seconds since the start, for the CI log.
step() { echo "== $* (at ${SECONDS}s)"; }

# The --quick configuration. A clean checkout without a compiler cache builds
# it with precompiled headers and unity batches (cmake/Kestro.cmake).
QUICK_OPTIONS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_WERROR=ON)

if [ $QUICK -eq 1 ]; then
  echo "== build and test"
  configure build "${QUICK_OPTIONS[@]}"
  cmake --build build -j "$JOBS"
  ctest --test-dir build --output-on-failure -j "$JOBS" --timeout 300
  step "all tests passed"
  exit 0
fi

# gcc reports much only when it optimises (-Wmaybe-uninitialized,
# -Warray-bounds, -Wstringop-overflow, -Wdangling-pointer ... follow values
# through inlined code), and what it reports depends on the unit as compiled:
# its batch of sources, the precompiled header. The sanitizer builds do not
# see it (clang; gcc instrumenting for threads optimises other code, and
# misses such warnings even at -O2), so every unit of the --quick build is
# compiled here as --quick compiles it: its options, precompiled headers and
# batches, no fallback to single sources (--quick has none). Without debug
# information, which changes no warning, and with nothing linked or run, this
# costs about three quarters of the CPU time of the --quick build. Only the
# compile steps are asked of ninja (and what they need: the precompiled
# headers, any sources generated).
step "gcc's warnings at -O2 (every unit of --quick, compiled only)"
configure build-gcc-o2 "${QUICK_OPTIONS[@]}" -DKESTRO_PCH=ON -DKESTRO_UNITY=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
mapfile -t units < <(ninja -C build-gcc-o2 -t targets all | sed -n 's/^\(.*\): C\(XX\)\?_COMPILER__.*/\1/p')
[ ${#units[@]} -gt 0 ] || { echo "== no compile steps found in build-gcc-o2/build.ninja" >&2; exit 1; }
ninja -C build-gcc-o2 -j "$JOBS" "${units[@]}"

# Both sanitizer builds run each test program as one ctest test, all its
# tests in one process (KESTRO_TEST_WHOLE_PROGRAMS): a sanitized process
# takes longer to start and to end than most tests take to run.
# Line tables are enough for sanitizer reports and build much faster than
# full debug information. Precompiled headers save most of the parsing of the
# standard library and googletest in every unit, and unity builds of the
# library and the test programs most of the rest of their compile time
# (cmake/Kestro.cmake).
step "AddressSanitizer + UndefinedBehaviorSanitizer (clang, with fuzz targets)"
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKESTRO_FUZZ=ON -DKESTRO_WERROR=ON \
  -DKESTRO_PCH=ON -DKESTRO_UNITY=ON -DKESTRO_BUILD_BENCH=OFF -DKESTRO_TEST_WHOLE_PROGRAMS=ON
build build-asan
step "tests under AddressSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions="$PWD/scripts/lsan-suppressions.txt":print_suppressions=0 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS" --timeout 600

step "fuzz (bounded)"
bash scripts/fuzz.sh --build build-asan --jobs "$JOBS" --total "${FUZZ_SECONDS:-80}"

step "ThreadSanitizer (threaded code, gcc)"
configure build-tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DKESTRO_WERROR=ON -DKESTRO_TSAN=ON -DKESTRO_BUILD_BENCH=OFF -DKESTRO_PCH=ON -DKESTRO_UNITY=ON \
  -DKESTRO_TEST_WHOLE_PROGRAMS=ON
build build-tsan --target KestroThreadedTests
step "tests under ThreadSanitizer"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$JOBS" --timeout 600 -L threads

step "all tests passed"
