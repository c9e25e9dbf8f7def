#!/usr/bin/env bash
# kestro-run under valgrind, which follows it into every program image it
# executes (--trace-children: the host, and the first image again as the
# watcher of programs) and has no pidfd calls: the examples that start
# programs and Python scripts end with the transcripts of their golden
# files (times and GUIDs masked), as golden.sh compares them. Valgrind's
# own messages go to files of their own.
#
# The tool is valgrind's "none": it runs the code on valgrind's machine,
# through its exec and system-call layers, which is what the runs need to
# prove, in about a fifth of memcheck's time (memcheck takes a minute for a
# run of the Python engine; the sanitizer builds check the memory). The
# programs the examples start from the system's folders are not followed:
# they are no code of this project.
#   valgrind.sh KESTRO-RUN REPO
set -u
run="$1"; repo="$2"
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
exit $failed
