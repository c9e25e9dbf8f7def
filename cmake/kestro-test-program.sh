#!/usr/bin/env bash
# How ctest runs a test program as one test, all its tests in one process
# (KESTRO_TEST_WHOLE_PROGRAMS, cmake/Kestro.cmake):
#
#   kestro-test-program.sh run RECORD PROGRAM [ARGUMENTS...]
#     runs the program; its exit code is the test's. The tests that did not
#     run (skipped with GTEST_SKIP, or disabled: named DISABLED_) are written
#     to RECORD, one a line; the file is empty when every test ran.
#   kestro-test-program.sh skipped RECORD
#     the program's companion test: names the tests that did not run and
#     exits with 77, which ctest reports as skipped; 0 when every test ran.
#
# A program whose other tests passed still passes, as in a build that runs
# each test as a ctest test of its own; its companion puts the tests that
# did not run in ctest's summary.
set -u
mode=$1; record=$2; shift 2
case "$mode" in
  run)
    rm -f "$record"
    out=$(mktemp); trap 'rm -f "$out"' EXIT
    "$@" 2>&1 | tee "$out"
    rc=${PIPESTATUS[0]}
    {
      # "[  SKIPPED ] Suite.Name (0 ms)", once as it ends and once in the
      # list at the end.
      awk '$1 == "[" && $2 == "SKIPPED" && $3 == "]" && $4 ~ /\./ { print $4 " (skipped)" }' "$out" | sort -u
      # googletest counts the disabled tests without naming them: the list of
      # tests names them.
      if grep -q '^  YOU HAVE [0-9]* DISABLED TESTS\?$' "$out"; then
        "$@" --gtest_list_tests 2>/dev/null |
          awk '/^[^ ]/ { suite = $1 } /^  [^ ]/ { if ((suite $1) ~ /DISABLED_/) print suite $1 " (disabled)" }'
      fi
    } > "$record"
    exit "$rc"
    ;;
  skipped)
    if [ ! -f "$record" ]; then
      echo "no record of the tests that did not run: $record (the program's own test has not run)"
      exit 1
    fi
    [ -s "$record" ] || exit 0
    echo "Tests that did not run:"
    sed 's/^/  /' "$record"
    exit 77
    ;;
  *)
    echo "usage: $0 run RECORD PROGRAM [ARGUMENTS...] | skipped RECORD" >&2
    exit 2
    ;;
esac
