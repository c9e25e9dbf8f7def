#!/usr/bin/env bash
# What a Python script costs the host in system calls: a one-line script
# makes at most 35 (strace -f -c of 200 Set Variable actions that each run
# one as their Before script, minus 200 without), history on and off. The
# fence's check around each script reads only what a script could have
# changed: a script that changes nothing must not list descriptors, read
# /proc or ask for every signal's handler. Waits on locks (futex) are not
# counted: how many a thread makes depends on what the machine's other
# threads do meanwhile, not on the host's design (a sanitized or loaded
# host makes several times as many). Skipped (77) where strace cannot
# trace.
set -u
run="$1"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
count=200
budget=35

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

# calls FILE OPTIONS...: the system calls of one run (a sanitized host's
# leak check stops the process's threads through ptrace, which a traced
# process cannot).
calls() {
  local file=$1; shift
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" strace -f -c -o "$tmp/strace" "$run" "$@" "$file" > "$tmp/out" 2>&1
  grep -q "^RESULT 0" "$tmp/out" || { echo "run failed: $(tail -n 5 "$tmp/out")" >&2; echo 0; return; }
  awk '$1 == "100.00" { total = $4 } $NF == "futex" { futex = $4 } END { print total - futex }' "$tmp/strace"
}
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
done
exit $failed
