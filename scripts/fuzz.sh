#!/usr/bin/env bash
# Builds the libFuzzer programs with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a short, bounded time
# from its seed corpus. Findings are written to build-fuzz/artifacts/.
# Usage: scripts/fuzz.sh [seconds per target]   (default 25: six targets stay
# within the CI time budget)
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=${1:-25}
BUILD=build-fuzz

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKESTRO_FUZZ=ON -DKESTRO_BUILD_TESTS=OFF -DKESTRO_BUILD_BENCH=OFF >/dev/null

run() {  # run <target> <seed corpus dir>
  local target=$1 seeds=$2
  cmake --build "$BUILD" -j "$(nproc)" --target "$target"
  # New inputs go to a working corpus in the build tree; the seeds stay as
  # they are.
  local work="$BUILD/corpus/$target"
  mkdir -p "$work" "$BUILD/artifacts"
  echo "-- $target (${SECONDS_PER_TARGET}s)"
  "$BUILD/Tests/Fuzz/$target" -max_total_time="$SECONDS_PER_TARGET" -max_len=4096 \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$BUILD/artifacts/$target-" "$work" "$seeds"
}

run FuzzExpressionParser Tests/Fuzz/corpus/expression
run FuzzExpressionExpander Tests/Fuzz/corpus/expander
run FuzzRegularExpression Tests/Fuzz/corpus/regex
run FuzzFormat Tests/Fuzz/corpus/format
run FuzzYAMLReader Tests/Fuzz/corpus/yaml
