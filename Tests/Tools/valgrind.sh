#!/usr/bin/env bash
# kestro-run under valgrind, which follows it into every program image it
# executes (--trace-children: the host, and the watcher of programs,
# kestro-run-watcher) and has no pidfd calls: the examples that start
# programs and Python scripts end with the transcripts of their golden
# files (times and GUIDs masked), as golden.sh compares them. Valgrind's
# own messages go to files of their own.
#
# The tool is valgrind's "none": it runs the code on valgrind's machine,
# through its exec and system-call layers, which is what the runs need to
# prove, in about a fifth of memcheck's time (memcheck takes a minute for a
# run of the Python engine; the sanitizer builds check the memory). memcheck
# runs the JavaScript example, for what no sanitizer build checks: a read of
# bytes never written. The programs the examples start from the system's
# folders are not followed: they are no code of this project.
#   valgrind.sh KESTRO-RUN REPO sanitized|plain
set -u
run=$(realpath "$1"); repo="$2"
if [ "$3" = sanitized ]; then
  echo "skip valgrind cannot run a sanitized host (its runtime reserves the shadow memory valgrind needs)"
  exit 77
fi
. "$(dirname "$0")/mask.sh"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
mkdir "$work/examples" "$work/valgrind"
failed=0
for name in RunProgram Python; do
  cp "$repo/examples/$name.rvp5" "$work/examples/"
  actual=$(cd "$work" && timeout -s KILL 900 valgrind --tool=none --trace-children=yes \
             --trace-children-skip='/bin/*,/usr/bin/*' --log-file="$work/valgrind/$name.%p" \
             "$run" "examples/$name.rvp5" 2>&1 < /dev/null | mask; echo "exit=${PIPESTATUS[0]}")
  actual=${actual//"$work"/<WORK>}
  if diff -u "$repo/Tests/Fixtures/kestro-run/$name.txt" <(printf '%s\n' "$actual"); then
    echo "ok   $name under valgrind"
  else
    echo "FAIL $name under valgrind: the transcript differs from its golden file"; failed=1
    for log in "$work/valgrind/$name".*; do echo "---- $log:"; cat "$log"; done
  fi
done

# memcheck on the run of the JavaScript example (conditions, Before and
# After scripts, one script environment serving script after script):
# the same transcript, and no error of memcheck's in any image it runs
# (--error-exitcode makes one the run's code, the log shows where). The
# check of whether a script changed the built-ins, as an environment is
# kept for the next script, reads only what the engine wrote.
name=Scripts
cp "$repo/examples/$name.rvp5" "$work/examples/"
actual=$(cd "$work" && timeout -s KILL 900 valgrind --tool=memcheck --error-exitcode=99 --trace-children=yes \
           --trace-children-skip='/bin/*,/usr/bin/*' --log-file="$work/valgrind/memcheck.%p" \
           "$run" "examples/$name.rvp5" 2>&1 < /dev/null | mask; echo "exit=${PIPESTATUS[0]}")
actual=${actual//"$work"/<WORK>}
# Each log memcheck wrote says it found no error.
no_errors() {
  local log found=0
  for log in "$work/valgrind/memcheck".*; do
    grep -q "ERROR SUMMARY: 0 errors" "$log" || return 1
    found=1
  done
  [ "$found" = 1 ]
}
if diff -u "$repo/Tests/Fixtures/kestro-run/$name.txt" <(printf '%s\n' "$actual") && no_errors; then
  echo "ok   $name under memcheck: no error"
else
  echo "FAIL $name under memcheck: errors, or the transcript differs from its golden file"; failed=1
  for log in "$work/valgrind/memcheck".*; do echo "---- $log:"; cat "$log"; done
fi

# A host killed (kill -9) under valgrind: its watcher, which valgrind runs
# too and which has no pidfd there, ends what the program left in its
# group (the program itself dies with the host).
secs="620.$RANDOM$RANDOM"
printf 'project\r\nbegin\r\n  name = Left\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.kestrorun.program\r\n      begin\r\n        parameters = "-c \x27/bin/sleep %s & echo $! > %s; wait\x27"\r\n        program = /bin/sh\r\n      end\r\n    end\r\n  end\r\nend\r\n' \
  "$secs" "$work/left" > "$work/left.rvp5"
valgrind --tool=none --trace-children=yes --trace-children-skip='/bin/*,/usr/bin/*' --log-file="$work/valgrind/left.%p" \
  "$run" --log none "$work/left.rvp5" > "$work/left.out" 2>&1 < /dev/null & host=$!
# The sleep still runs (and does not only wait to be reaped).
running() {
  local pid stat
  read -r pid 2>/dev/null < "$work/left" || return 1
  [ "$(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null)" = "/bin/sleep $secs " ] || return 1
  read -r stat < "/proc/$pid/stat" && stat=${stat##*) } && [ "${stat:0:1}" != Z ]
}
until_true() {  # a bounded number of short rounds (a minute on a busy machine)
  local i
  for ((i = 0; i < 1200; ++i)); do "$@" && return 0; sleep 0.05; done
  return 1
}
if until_true running; then
  kill -9 "$host"; wait "$host"
  if until_true eval '! running'; then
    echo "ok   a host killed under valgrind leaves nothing of its program's group"
  else
    echo "FAIL a host killed under valgrind left its program's group running"; failed=1
    kill -9 "$(< "$work/left")"
  fi
else
  echo "FAIL the program under valgrind never started: $(cat "$work/left.out")"; failed=1
  kill -9 "$host"; wait "$host"
fi
exit $failed
