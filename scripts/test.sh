#!/usr/bin/env bash
# Builds and runs every test: the normal build, then the sanitizer builds
# (AddressSanitizer with UndefinedBehaviorSanitizer on all tests,
# ThreadSanitizer on the threaded ones), then the short fuzz runs. Warnings
# in our code fail the builds (KESTRO_WERROR).
# Usage: scripts/test.sh [--quick]   (--quick: the normal build only)
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=$(nproc)
QUICK=0
[ "${1:-}" = "--quick" ] && QUICK=1

build() {  # build <dir> <cmake options...>
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

echo "== build and test"
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_WERROR=ON
ctest --test-dir build --output-on-failure -j "$JOBS" --timeout 300

[ $QUICK -eq 1 ] && exit 0

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DKESTRO_WERROR=ON -DKESTRO_ASAN=ON -DKESTRO_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS" --timeout 600

echo "== ThreadSanitizer (threaded code)"
build build-tsan -DCMAKE_BUILD_TYPE=Debug -DKESTRO_WERROR=ON -DKESTRO_TSAN=ON -DKESTRO_BUILD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$JOBS" --timeout 600 -L threads

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzz (bounded)"
  bash scripts/fuzz.sh
fi
echo "== all tests passed"
