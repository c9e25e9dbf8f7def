#!/usr/bin/env bash
# Builds the libFuzzer programs with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each from its seed corpus for a
# bounded time. Findings are written to <build>/artifacts/.
#
# Usage: scripts/fuzz.sh [--build DIR] [--jobs N] [--total SECONDS | SECONDS_PER_TARGET]
#   --build DIR      use a build configured with -DKESTRO_FUZZ=ON (the test
#                    script's sanitizer build); default: build-fuzz, made here
#   --jobs N         fuzz N targets at a time (default: the number of cores);
#                    each fuzzer is one process on one core
#   --total SECONDS  the wall-clock budget of the whole run, split evenly over
#                    the targets as they run N at a time (CI)
#   SECONDS          seconds per target (default 25)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=""
TOTAL=""
PER_TARGET=25
JOBS=$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    --build) BUILD=$2; shift 2 ;;
    --jobs) JOBS=$2; shift 2 ;;
    --total) TOTAL=$2; shift 2 ;;
    *) PER_TARGET=$1; shift ;;
  esac
done
[ "$JOBS" -ge 1 ] || JOBS=1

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
  # The targets run in rounds of JOBS at a time.
  ROUNDS=$(( (${#TARGETS[@]} + JOBS - 1) / JOBS ))
  PER_TARGET=$(( TOTAL / ROUNDS ))
  [ "$PER_TARGET" -lt 5 ] && PER_TARGET=5
fi

if [ -z "$BUILD" ]; then
  BUILD=build-fuzz
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKESTRO_FUZZ=ON -DKESTRO_BUILD_TESTS=OFF -DKESTRO_BUILD_BENCH=OFF >/dev/null
fi

names=()
for entry in "${TARGETS[@]}"; do
  read -r name _ <<<"$entry"
  names+=("$name")
done
cmake --build "$BUILD" -j "$(nproc)" --target "${names[@]}"
mkdir -p "$BUILD/artifacts" "$BUILD/fuzz-logs"

# One fuzzer: new inputs go to a working corpus in the build tree (the seeds
# stay as they are); its output goes to a log, shown when it ends. Its own
# bounds (the time, each input's -timeout) end it from inside; a fuzzer that
# does not end two minutes past its time is killed (exit 124 or 137).
fuzz_one() {
  local name=$1 seeds=$2 work="$BUILD/corpus/$1"
  mkdir -p "$work"
  timeout -k 10 $((PER_TARGET + 120)) "$BUILD/Tests/Fuzz/$name" -max_total_time="$PER_TARGET" -max_len=4096 \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$BUILD/artifacts/$name-" "$work" "$seeds" >"$BUILD/fuzz-logs/$name.log" 2>&1
}

# JOBS fuzzers at a time; every one runs to its end, and any that fails (a
# finding) fails the run.
declare -A running=()
failed=()
reap() {  # waits for one fuzzer to end and reports it
  local pid rc=0 name
  wait -n -p pid "${!running[@]}" || rc=$?
  name=${running[$pid]}
  unset "running[$pid]"
  echo "-- $name (${PER_TARGET}s)"
  cat "$BUILD/fuzz-logs/$name.log"
  if [ "$rc" -ne 0 ]; then
    echo "-- $name FAILED (exit $rc); findings in $BUILD/artifacts/"
    failed+=("$name")
  fi
}
for entry in "${TARGETS[@]}"; do
  read -r name seeds <<<"$entry"
  while [ ${#running[@]} -ge "$JOBS" ]; do reap; done
  fuzz_one "$name" "$seeds" &
  running[$!]=$name
done
while [ ${#running[@]} -gt 0 ]; do reap; done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
