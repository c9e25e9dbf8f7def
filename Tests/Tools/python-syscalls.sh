#!/usr/bin/env bash
# What a run reads of other processes: nothing (its end looks only at the
# programs it started, never at the machine's process table: /proc/<n>/ of
# a process that is not its own). What a Python script costs the host in
# system calls: a one-line script makes at most 35 with its share of the
# interpreter's start (strace -f -c of 200 Set Variable actions that each
# run one as their Before script, minus 200 without), history on and off,
# and at most 3 once the interpreter runs (the same for 200 actions minus
# the same for one, without the allocator's calls that map memory, writes
# and the run's timed looks at the watcher of programs, history off). The
# fence's check around each script reads only what a script could have
# changed: a script that changes nothing must not list descriptors, read
# /proc, ask for every signal's handler, or note its folder and umask to
# put them back. Waits on locks (futex) are not counted: how many a thread
# makes depends on what the machine's other threads do meanwhile, not on
# the host's design (a sanitized or loaded host makes several times as
# many). Skipped (77) where strace cannot trace.
set -u
run="$1"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
count=200
budget=35
budget_warm=3

if ! command -v strace > /dev/null || ! strace -f -o /dev/null true 2> /dev/null; then
  echo "skip: strace cannot trace here"; exit 77
fi

# project FILE SCRIPT-OR-EMPTY: COUNT Set Variable actions, each with the
# Before script when one is given.
project() {
  local file=$1 script=$2 i
  {
    printf 'project\r\nbegin\r\n  name = Py\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n'
    for i in $(seq 1 "$count"); do
      printf '      action.variable.set\r\n      begin\r\n        newvalue = x\r\n        variablename = V\r\n'
      [ -n "$script" ] && printf '        action.script\r\n        begin\r\n          name = BeforeAction\r\n          script = "%s"\r\n          scriptlanguage = Python\r\n        end\r\n' "$script"
      printf '      end\r\n'
    done
    printf '    end\r\n  end\r\n  variable\r\n  begin\r\n    name = V\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\nend\r\n'
  } > "$file"
}
project "$tmp/py.rvp5" "x = 1"
project "$tmp/plain.rvp5" ""
count=1 project "$tmp/py1.rvp5" "x = 1"
count=1 project "$tmp/plain1.rvp5" ""

# calls FILE OPTIONS...: the system calls of one run (a sanitized host's
# leak check stops the process's threads through ptrace, which a traced
# process cannot).
calls() {
  local file=$1; shift
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" strace -f -c -o "$tmp/strace" "$run" "$@" "$file" > "$tmp/out" 2>&1
  grep -q "^RESULT 0" "$tmp/out" || { echo "run failed: $(tail -n 5 "$tmp/out")" >&2; echo 0; return; }
  awk '$1 == "100.00" { total = $4 } $NF == "futex" { futex = $4 } END { print total - futex }' "$tmp/strace"
}
# warm_calls FILE OPTIONS...: the same, without the allocator's calls that
# map memory, without writes and without the run's looks at the watcher of
# programs (how often the allocator maps more is its own: a sanitizer's
# maps as it goes; the transcript's writer writes as time goes by, more
# often in a slower host, and a one-line script writes nothing; the run
# looks whether the watcher has ended every 10 ms while it lasts, so a
# slower host looks more often).
warm_calls() {
  local file=$1; shift
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" strace -f -c -o "$tmp/strace" "$run" "$@" "$file" > "$tmp/out" 2>&1
  grep -q "^RESULT 0" "$tmp/out" || { echo "run failed: $(tail -n 5 "$tmp/out")" >&2; echo 0; return; }
  awk '$1 == "100.00" { total = $4 }
       $NF ~ /^(futex|mmap|munmap|mremap|madvise|mprotect|brk|write|waitid)$/ { left += $4 }
       END { print total - left }' "$tmp/strace"
}
# others FILE: the opens of /proc/<n>/... of a process other than those of
# the run (kestro-run, its host, the watcher, their threads), counted.
others() {
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" strace -f -e trace=open,openat,clone,clone3,fork,vfork \
    -o "$tmp/opens" "$run" --log none "$1" > "$tmp/out" 2>&1
  grep -q "^RESULT 0" "$tmp/out" || { echo "run failed: $(tail -n 5 "$tmp/out")" >&2; echo -1; return; }
  awk '{ own[$1] = 1; line[NR] = $0 }
       /(clone|fork)/ { own[$NF] = 1 }
       END { n = 0
             for (i = 1; i <= NR; ++i)
               if (match(line[i], /"\/proc\/[0-9]+\//)) {
                 pid = substr(line[i], RSTART + 7, RLENGTH - 8)
                 if (!(pid in own)) ++n
               }
             print n }' "$tmp/opens"
}
count=1 project "$tmp/one.rvp5" ""
read_others=$(others "$tmp/one.rvp5")
if [ "$read_others" = 0 ]; then
  echo "ok   a run opens nothing of other processes in /proc"
else
  echo "FAIL a run opens /proc entries of other processes: $read_others"
  failed=1
fi

for log in none project; do
  py=$(calls "$tmp/py.rvp5" --log "$log")
  plain=$(calls "$tmp/plain.rvp5" --log "$log")
  per=$(( (py - plain) / count ))
  if [ "$py" -gt 0 ] && [ "$plain" -gt 0 ] && [ "$per" -le "$budget" ]; then
    echo "ok   a one-line script costs $per system calls besides waits on locks (--log $log; at most $budget)"
  else
    echo "FAIL a one-line script costs $per system calls besides waits on locks (--log $log; at most $budget): $py with scripts, $plain without"
    failed=1
  fi
  # Without the history, whose writer writes as time goes by, not per
  # record: a slower host (a sanitized one) writes more often.
  [ "$log" = none ] || continue
  py=$(warm_calls "$tmp/py.rvp5" --log "$log")
  plain=$(warm_calls "$tmp/plain.rvp5" --log "$log")
  py1=$(warm_calls "$tmp/py1.rvp5" --log "$log")
  plain1=$(warm_calls "$tmp/plain1.rvp5" --log "$log")
  # In tenths of a call.
  warm=$(( ((py - py1) - (plain - plain1)) * 10 / (count - 1) ))
  if [ "$py1" -gt 0 ] && [ "$plain1" -gt 0 ] && [ "$warm" -le $((budget_warm * 10)) ]; then
    echo "ok   once the interpreter runs, a one-line script costs $((warm / 10)).$((warm % 10)) system calls besides waits on locks (--log $log; at most $budget_warm)"
  else
    echo "FAIL once the interpreter runs, a one-line script costs $((warm / 10)).$((warm % 10)) system calls besides waits on locks (--log $log; at most $budget_warm): $py and $py1 with scripts, $plain and $plain1 without"
    failed=1
  fi
done
exit $failed
