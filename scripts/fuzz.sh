#!/usr/bin/env bash
# Builds the libFuzzer programs with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each from its seed corpus for a
# bounded time. Findings are written to <build>/artifacts/.
#
# Usage: scripts/fuzz.sh [--build DIR] [--total SECONDS | SECONDS_PER_TARGET]
#   --build DIR      use a build configured with -DKESTRO_FUZZ=ON (the test
#                    script's sanitizer build); default: build-fuzz, made here
#   --total SECONDS  split this budget evenly over the targets (CI)
#   SECONDS          seconds per target (default 25)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=""
TOTAL=""
PER_TARGET=25
while [ $# -gt 0 ]; do
  case "$1" in
    --build) BUILD=$2; shift 2 ;;
    --total) TOTAL=$2; shift 2 ;;
    *) PER_TARGET=$1; shift ;;
  esac
done

# Every fuzz program with its seed corpus.
TARGETS=()
target() { TARGETS+=("$1 $2"); }
target FuzzExpressionParser Tests/Fuzz/corpus/expression
target FuzzExpressionExpander Tests/Fuzz/corpus/expander
target FuzzRegularExpression Tests/Fuzz/corpus/regex
target FuzzFormat Tests/Fuzz/corpus/format
target FuzzYAMLReader Tests/Fuzz/corpus/yaml
target FuzzProjectText Tests/Fuzz/corpus/project-text
target FuzzProjectXML Tests/Fuzz/corpus/project-xml
target FuzzPEVersion Tests/Fuzz/corpus/pe-version
target FuzzPackageReader Tests/Fuzz/corpus/packages
target FuzzPDFMerge Tests/Fuzz/corpus/pdf
target FuzzBuildInputs Tests/Fuzz/corpus/build-inputs

if [ -n "$TOTAL" ]; then
  PER_TARGET=$(( TOTAL / ${#TARGETS[@]} ))
  [ "$PER_TARGET" -lt 5 ] && PER_TARGET=5
fi

if [ -z "$BUILD" ]; then
  BUILD=build-fuzz
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKESTRO_FUZZ=ON -DKESTRO_BUILD_TESTS=OFF -DKESTRO_BUILD_BENCH=OFF >/dev/null
fi

for entry in "${TARGETS[@]}"; do
  read -r name seeds <<<"$entry"
  cmake --build "$BUILD" -j "$(nproc)" --target "$name"
  # New inputs go to a working corpus in the build tree; the seeds stay as
  # they are.
  work="$BUILD/corpus/$name"
  mkdir -p "$work" "$BUILD/artifacts"
  echo "-- $name (${PER_TARGET}s)"
  "$BUILD/Tests/Fuzz/$name" -max_total_time="$PER_TARGET" -max_len=4096 \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$BUILD/artifacts/$name-" "$work" "$seeds"
done
