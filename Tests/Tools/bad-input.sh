#!/usr/bin/env bash
# Bad input gives one line on standard error and the documented return code.
set -u
run="$1"; repo="$2"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
printf 'project\r\nbegin\r\n  name = X\r\n  target\r\n  begin\r\n    nonsense =\r\n' > "$tmp/damaged.rvp5"
printf 'junk\n' > "$tmp/junk.rvp5"
cp "$repo/examples/Hello.rvp5" "$tmp/Hello.txt"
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
check 2 "Unknown command line option : --bogus" --bogus "$repo/examples/Hello.rvp5"
check 2 "Error setting option : set to NOEQUALS : Expected NAME=VALUE" --set NOEQUALS "$repo/examples/Hello.rvp5"
check 2 "Error setting option : format to xml" --format xml "$repo/examples/Hello.rvp5"
check 2 "Error setting option : stop-after-ms to soon" --stop-after-ms soon "$repo/examples/Hello.rvp5"
check 2 "Unknown action list: Nope" --list Nope "$repo/examples/Hello.rvp5"
check 3 "File : $tmp/missing.rvp5 - does not exist!" "$tmp/missing.rvp5"
check 9 "Cannot load the project: Error loading project file" "$tmp/Hello.txt"
check 9 "Cannot load the project: Error parsing project." "$tmp/junk.rvp5"
check 9 "Cannot load the project:" "$tmp/damaged.rvp5"
check 14 "Unknown variable: NoSuchVariable" --set NoSuchVariable=1 "$repo/examples/Hello.rvp5"
# --help lists every option and succeeds.
help=$("$run" --help); rc=$?
for opt in list set format stop-after-ms terminate-after-ms validate help; do
  case "$help" in *"$opt"*) ;; *) echo "FAIL --help does not list $opt"; failed=1 ;; esac
done
[ "$rc" = 0 ] || { echo "FAIL --help code $rc"; failed=1; }
# A variable set on the command line reaches the run.
out=$("$run" --set "Who=there" "$repo/examples/Hello.rvp5")
case "$out" in *"Hello, there <>"*) echo "ok   --set";; *) echo "FAIL --set did not reach the run"; failed=1;; esac
# --list runs the named lists (with their dependencies and the lists they
# call) instead of Default.
out=$("$run" --list Build "$repo/examples/Dependencies.rvp5" | grep ActionListStart | sed -E 's/.*list="([^"]*)".*/\1/' | tr '\n' ' ')
[ "$out" = "Prepare Build Package " ] && echo "ok   --list" || { echo "FAIL --list ran: $out"; failed=1; }
# --validate: a flag, so the project file after it stays the project file;
# a project with structure errors is not run (one line per error, then the
# count).
"$run" --validate "$repo/examples/Hello.rvp5" >/dev/null && echo "ok   --validate" || { echo "FAIL --validate on a sound project"; failed=1; }
printf 'project\r\nbegin\r\n  name = Bad\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.try\r\n      begin\r\n      end\r\n      action.end\r\n      begin\r\n      end\r\n    end\r\n  end\r\nend\r\n' > "$tmp/badtry.rvp5"
out=$("$run" --validate "$tmp/badtry.rvp5" 2>&1); rc=$?
case "$rc:$out" in
  "11:"*"Default / Try: Project Structure=Next Sibling Action not Catch or Finally"*"Validation found 2 error(s)") echo "ok   --validate errors -> 11";;
  *) echo "FAIL --validate errors: code $rc: $out"; failed=1;;
esac
case "$out" in *ActionStart*) echo "FAIL --validate ran the project"; failed=1;; esac
exit $failed
