#!/usr/bin/env bash
# How a test program runs as one ctest test (KESTRO_TEST_WHOLE_PROGRAMS),
# checked on a sample with a passing, a skipped and a disabled failing test:
# the disabled test stays out and the program passes, and its companion
# names the skipped and the disabled test and exits with 77 (ctest: skipped).
# A program that fails keeps its exit code.
#   whole-program.sh RUN-COMMAND... -- SKIPPED-COMMAND...
# (the commands kestro_whole_program_commands gives, cmake/Kestro.cmake)
set -u
run=(); while [ "$1" != -- ]; do run+=("$1"); shift; done; shift
skipped=("$@")
failed=0
fail() { echo "FAIL $*"; failed=1; }

out=$("${run[@]}" 2>&1); rc=$?
[ "$rc" = 0 ] && echo "ok   the program passes, its disabled test left out" || fail "the program: code $rc: $out"
out=$("${skipped[@]}" 2>&1); rc=$?
want=$'Tests that did not run:\n  WholeProgramSample.Skips (skipped)\n  WholeProgramSample.DISABLED_FailsWhenRun (disabled)'
[ "$rc:$out" = "77:$want" ] && echo "ok   the companion names the tests that did not run -> 77" ||
  fail "the companion: code $rc: $out"
# A failing program: its code is the test's.
out=$("${run[@]}" --gtest_also_run_disabled_tests 2>&1); rc=$?
[ "$rc" = 1 ] && echo "ok   a failing program fails the test" || fail "a failing program: code $rc: $out"
exit $failed
