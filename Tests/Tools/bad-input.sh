#!/usr/bin/env bash
# Bad input gives one line on standard error and the documented return code.
set -u
run="$1"; repo="$2"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
printf 'project\r\nbegin\r\n  name = X\r\n  target\r\n  begin\r\n    nonsense =\r\n' > "$tmp/damaged.rvp5"
printf 'junk\n' > "$tmp/junk.rvp5"
cp "$repo/examples/Hello.rvp5" "$tmp/Hello.txt"
# The projects run from a copy: each run is recorded in a log file beside it.
mkdir "$tmp/examples" && cp "$repo"/examples/*.rvp5 "$tmp/examples/"
failed=0
# expected code | expected start of the error line | arguments
check() {
  local code="$1" text="$2"; shift 2
  local err rc
  err=$("$run" "$@" 2>&1 >/dev/null); rc=$?
  if [ "$rc" != "$code" ]; then echo "FAIL [$*]: code $rc, expected $code ($err)"; failed=1; return; fi
  case "$err" in
    "kestro-run: $text"*) ;;
    *) echo "FAIL [$*]: message '$err', expected 'kestro-run: $text...'"; failed=1; return ;;
  esac
  if [ "$(printf '%s\n' "$err" | grep -c 'kestro-run:')" != 1 ]; then echo "FAIL [$*]: more than one error line: $err"; failed=1; return; fi
  echo "ok   [$*] -> $rc"
}
check 2 "No project file given"
check 2 "Unknown command line option : --bogus" --bogus "$tmp/examples/Hello.rvp5"
check 2 "Error setting option : set to NOEQUALS : Expected NAME=VALUE" --set NOEQUALS "$tmp/examples/Hello.rvp5"
check 2 "Error setting option : format to xml" --format xml "$tmp/examples/Hello.rvp5"
check 2 "Error setting option : stop-after-ms to soon" --stop-after-ms soon "$tmp/examples/Hello.rvp5"
check 2 "Unknown action list: Nope" --list Nope "$tmp/examples/Hello.rvp5"
check 3 "File : $tmp/missing.rvp5 - does not exist!" "$tmp/missing.rvp5"
check 9 "Cannot load the project: Error loading project file" "$tmp/Hello.txt"
check 9 "Cannot load the project: Error parsing project." "$tmp/junk.rvp5"
check 9 "Cannot load the project:" "$tmp/damaged.rvp5"
check 2 "Error setting option : log to everything" --log everything "$tmp/examples/Hello.rvp5"
check 2 "--export-log needs the run history" --log none --export-log "$tmp/x.xml" "$tmp/examples/Hello.rvp5"
check 14 "Unknown variable: NoSuchVariable" --set NoSuchVariable=1 "$tmp/examples/Hello.rvp5"
# --help lists every option and succeeds.
help=$("$run" --help); rc=$?
for opt in list set format stop-after-ms terminate-after-ms validate log export-log help; do
  case "$help" in *"$opt"*) ;; *) echo "FAIL --help does not list $opt"; failed=1 ;; esac
done
[ "$rc" = 0 ] || { echo "FAIL --help code $rc"; failed=1; }
# A variable set on the command line reaches the run.
out=$("$run" --set "Who=there" "$tmp/examples/Hello.rvp5")
case "$out" in *"Hello, there <>"*) echo "ok   --set";; *) echo "FAIL --set did not reach the run"; failed=1;; esac
# --list runs the named lists (with their dependencies and the lists they
# call) instead of Default.
out=$("$run" --list Build "$tmp/examples/Dependencies.rvp5" | grep ActionListStart | sed -E 's/.*list="([^"]*)".*/\1/' | tr '\n' ' ')
[ "$out" = "Prepare Build Package " ] && echo "ok   --list" || { echo "FAIL --list ran: $out"; failed=1; }
# --validate: a flag, so the project file after it stays the project file;
# a project with structure errors is not run (one line per error, then the
# count).
"$run" --validate "$tmp/examples/Hello.rvp5" >/dev/null && echo "ok   --validate" || { echo "FAIL --validate on a sound project"; failed=1; }
printf 'project\r\nbegin\r\n  name = Bad\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.try\r\n      begin\r\n      end\r\n      action.end\r\n      begin\r\n      end\r\n    end\r\n  end\r\nend\r\n' > "$tmp/badtry.rvp5"
out=$("$run" --validate "$tmp/badtry.rvp5" 2>&1); rc=$?
case "$rc:$out" in
  "11:"*"Default / Try: Project Structure=Next Sibling Action not Catch or Finally"*"Validation found 2 error(s)") echo "ok   --validate errors -> 11";;
  *) echo "FAIL --validate errors: code $rc: $out"; failed=1;;
esac
case "$out" in *ActionStart*) echo "FAIL --validate ran the project"; failed=1;; esac
# The run history: each run is recorded in <project>.log5 beside the project,
# not with --log none; --export-log writes the run's log after the run; a log
# that another process writes is refused with the file's name.
"$run" --log none "$tmp/examples/Loop.rvp5" >/dev/null
[ ! -e "$tmp/examples/Loop.log5" ] && echo "ok   --log none" || { echo "FAIL --log none recorded the run"; failed=1; }
"$run" --export-log "$tmp/run.txt" "$tmp/examples/Hello.rvp5" >/dev/null
if [ -s "$tmp/examples/Hello.log5" ] && grep -q "Action : Set Variable Greeting to \[ Hello, world \]" "$tmp/run.txt"; then
  echo "ok   run recorded and exported as text"
else
  echo "FAIL run not recorded or not exported: $(cat "$tmp/run.txt" 2>&1)"; failed=1
fi
"$run" --export-log "$tmp/run.html" "$tmp/examples/Fail.rvp5" >/dev/null
grep -q "Nothing catches this" "$tmp/run.html" && echo "ok   failed run exported as HTML" || { echo "FAIL HTML export"; failed=1; }
err=$(flock "$tmp/examples/Hello.rv5lck" "$run" "$tmp/examples/Hello.rvp5" 2>&1 >/dev/null); rc=$?
case "$rc:$err" in
  "9:kestro-run: Cannot load the project: Log file is locked by another Runvale instance: $tmp/examples/Hello.log5") echo "ok   locked log -> 9";;
  *) echo "FAIL locked log: code $rc: $err"; failed=1;;
esac
exit $failed
