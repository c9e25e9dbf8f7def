#!/usr/bin/env bash
# Builds and runs every test. Warnings in our code fail the builds
# (KESTRO_WERROR).
#
#   scripts/test.sh           the full run that CI makes:
#     1. one clang build with AddressSanitizer + UndefinedBehaviorSanitizer
#        and fuzzing coverage: every test, then the fuzz targets of the same
#        build for a bounded time (the benchmarks are built by --quick only:
#        they measure optimised code);
#     2. a gcc build with ThreadSanitizer of the test programs labelled
#        `threads`, and those tests.
#   scripts/test.sh --quick   a normal optimised gcc build and every test.
#
# FUZZ_SECONDS (default 150) bounds the whole fuzzing step.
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

if [ $QUICK -eq 1 ]; then
  echo "== build and test"
  configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_WERROR=ON
  cmake --build build -j "$JOBS"
  ctest --test-dir build --output-on-failure -j "$JOBS" --timeout 300
  echo "== all tests passed"
  exit 0
fi

# Line tables are enough for sanitizer reports and build much faster than
# full debug information. Precompiled headers save most of the parsing of the
# standard library and googletest in every unit.
echo "== AddressSanitizer + UndefinedBehaviorSanitizer (clang, with fuzz targets)"
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKESTRO_FUZZ=ON -DKESTRO_WERROR=ON \
  -DKESTRO_PCH=ON -DKESTRO_BUILD_BENCH=OFF
cmake --build build-asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions="$PWD/scripts/lsan-suppressions.txt":print_suppressions=0 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS" --timeout 600

echo "== fuzz (bounded)"
bash scripts/fuzz.sh --build build-asan --total "${FUZZ_SECONDS:-150}"

echo "== ThreadSanitizer (threaded code, gcc)"
configure build-tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DKESTRO_WERROR=ON -DKESTRO_TSAN=ON -DKESTRO_BUILD_BENCH=OFF -DKESTRO_PCH=ON
cmake --build build-tsan -j "$JOBS" --target KestroThreadedTests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$JOBS" --timeout 600 -L threads

echo "== all tests passed"
