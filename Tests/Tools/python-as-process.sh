#!/usr/bin/env bash
# A Python script behaves as a separate python3 process would: its umask
# and current folder are its own (another script's, running beside it,
# reach neither it nor the engine, and the next action on the same thread
# finds the engine's); what it writes to standard error does not fail it;
# its tracebacks show each line's text; and multiprocessing's default
# start method works.
set -u
run="$1"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
. "$(dirname "$0")/python-common.sh"

# A Parallel Group of two scripts: the first changes its umask or folder
# and waits (boundedly) until the second has written its file; the second
# waits until the first has made its change. One more script, after the
# group on the list's own thread, says what it finds.
mkdir -p "$tmp/side/elsewhere"
cd "$tmp/side" || exit 1
for change in 'os.umask(0)' 'os.umask(0o077)' 'os.chdir("elsewhere")'; do
  rm -f "$tmp/side/changed" "$tmp/side/written" "$tmp/side/plain" "$tmp/side/elsewhere/plain"
  py_group_project "$tmp/side/group.rvp5" \
"import os, time
$change
open('$tmp/side/changed', 'w').close()
for i in range(2000):
    if os.path.exists('$tmp/side/written'):
        break
    time.sleep(0.01)" \
"import os, time
for i in range(2000):
    if os.path.exists('$tmp/side/changed'):
        break
    time.sleep(0.01)
open('plain', 'w').close()
print('MODE', oct(os.stat('plain').st_mode & 0o777), 'AT', os.getcwd())
open('$tmp/side/written', 'w').close()"
  timeout -s KILL 120 "$run" --log none "$tmp/side/group.rvp5" > "$tmp/out" 2> "$tmp/err" < /dev/null; rc=$?
  check "$change in one script of a Parallel Group: another's new file is 0644, in the run's folder" \
    eval '[ "$rc" = 0 ] && grep -q "MODE 0o644 AT $tmp/side\"" "$tmp/out" && [ -e "$tmp/side/plain" ] && [ ! -e "$tmp/side/elsewhere/plain" ]'
done
# The next script on the same thread finds the engine's umask and folder.
py_list_project "$tmp/side/after.rvp5" 'import os
os.umask(0)
os.chdir("elsewhere")
print("MOVED", os.getcwd())' 'import os
print("MASK", oct(os.umask(0o22)))
print("AT", os.getcwd())'
timeout -s KILL 120 "$run" --log none "$tmp/side/after.rvp5" > "$tmp/out" 2> "$tmp/err" < /dev/null; rc=$?
check "the next script on the thread finds the engine's umask and folder" \
  eval '[ "$rc" = 0 ] && grep -q "MOVED $tmp/side/elsewhere" "$tmp/out" && grep -q "MASK 0o22" "$tmp/out" && grep -q "AT $tmp/side\"" "$tmp/out"'
cd "$tmp" || exit 1

# Standard error is no failure: a warning of logging with no set-up and a
# write to sys.stderr are error lines, and the script runs to its end and
# succeeds; an exception that ends it or a non-zero exit fails it.
py_run <<'PY'
import logging, sys
logging.warning("disk almost full")
sys.stderr.write("note\n")
print("after")
PY
check "logging.warning and sys.stderr.write: error lines, the script succeeds" \
  eval '[ "$rc" = 0 ] && grep -q "tag=Error text=\"WARNING:root:disk almost full\"" "$tmp/out" && grep -q "tag=Error text=\"note\"" "$tmp/out" &&
        grep -q "text=\"after\"" "$tmp/out" && grep -q "^RESULT 0" "$tmp/out"'
for ending in 'raise ValueError("bad")' 'sys.exit(2)'; do
  py_run <<PY
import sys
sys.stderr.write("note\n")
$ending
PY
  check "$ending after a write to standard error fails the script" eval '[ "$rc" = 1 ] && grep -q "^RESULT 1" "$tmp/out"'
done
exit $failed
