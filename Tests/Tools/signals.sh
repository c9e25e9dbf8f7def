#!/usr/bin/env bash
# Signals to the test host: SIGTERM and SIGHUP end the run as Ctrl-C twice
# does (the program is killed, RESULT 8); a host killed with SIGKILL takes
# its programs with it; a terminated run that does not end is ended by the
# host after its grace period; a killed host also takes what its programs
# started themselves. Each run's program is a sleep with a
# duration no other process uses, found by that command line.
set -u
run="$1"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
program_project() {  # file, seconds
  printf 'project\r\nbegin\r\n  name = Signals\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.kestrorun.program\r\n      begin\r\n        parameters = "%s"\r\n        program = /bin/sleep\r\n      end\r\n    end\r\n  end\r\nend\r\n' "$2" > "$1"
}
# The id of the process whose command line is "/bin/sleep SECONDS" (the
# files that hold SECONDS, the search itself among them, then the exact one).
sleeper() {
  local f
  for f in $(grep -zlx -- "$1" /proc/[0-9]*/cmdline 2>/dev/null); do
    [ "$( { tr '\0' ' ' < "$f"; } 2>/dev/null)" = "/bin/sleep $1 " ] || continue
    f=${f#/proc/}; echo "${f%/cmdline}"; return 0
  done
  return 1
}
# Waits (a bounded number of short rounds) until `cond` holds.
until_true() {
  local i
  for i in $(seq 1 400); do "$@" && return 0; sleep 0.05; done
  return 1
}
# Ended: no such process, or one that only waits to be reaped.
gone() { ! kill -0 "$1" 2>/dev/null || [ "$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)" = Z ]; }
started() { sleeper "$1" >/dev/null; }
for sig in TERM HUP; do
  secs="61.$RANDOM$RANDOM"
  program_project "$tmp/$sig.rvp5" "$secs"
  "$run" --log none "$tmp/$sig.rvp5" > "$tmp/$sig.out" 2>&1 & host=$!
  if until_true started "$secs"; then
    child=$(sleeper "$secs")
    kill -"$sig" "$host"
    until_true gone "$host"; wait "$host"; rc=$?
    if [ "$rc" = 8 ] && gone "$child" && grep -q '^RESULT 8 RUNABORTED' "$tmp/$sig.out"; then
      echo "ok   SIG$sig ends the run and its program -> 8"
    else
      echo "FAIL SIG$sig: code $rc, program $(gone "$child" && echo ended || echo left running): $(cat "$tmp/$sig.out")"
      failed=1; kill -9 "$child" 2>/dev/null
    fi
  else
    echo "FAIL SIG$sig: the program never started: $(cat "$tmp/$sig.out")"; failed=1; kill -9 "$host" 2>/dev/null
  fi
done
secs="62.$RANDOM$RANDOM"
program_project "$tmp/kill.rvp5" "$secs"
"$run" --log none "$tmp/kill.rvp5" > /dev/null 2>&1 & host=$!
if until_true started "$secs"; then
  child=$(sleeper "$secs")
  kill -9 "$host"; wait "$host" 2>/dev/null
  if until_true gone "$child"; then echo "ok   the program dies with a killed host"; else
    echo "FAIL the program outlived the killed host"; failed=1; kill -9 "$child" 2>/dev/null
  fi
else
  echo "FAIL kill -9: the program never started"; failed=1; kill -9 "$host" 2>/dev/null
fi
# A host killed with SIGKILL takes along what its programs started
# themselves: here a shell with two sleeps, one in the background.
secs="363.$RANDOM$RANDOM"  # longer than the waits below can last
printf 'project\r\nbegin\r\n  name = Grandchild\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.kestrorun.program\r\n      begin\r\n        parameters = "-c \x27/bin/sleep %s & /bin/sleep %s1\x27"\r\n        program = /bin/sh\r\n      end\r\n    end\r\n  end\r\nend\r\n' "$secs" "$secs" > "$tmp/grand.rvp5"
"$run" --log none "$tmp/grand.rvp5" > "$tmp/grand.out" 2>&1 & host=$!
if until_true started "$secs" && until_true started "${secs}1"; then
  bg=$(sleeper "$secs"); fg=$(sleeper "${secs}1")
  kill -9 "$host"; wait "$host" 2>/dev/null
  if until_true gone "$bg" && until_true gone "$fg"; then
    echo "ok   what a program started dies with a killed host"
  else
    echo "FAIL left running after the host was killed: $(gone "$bg" || echo "the background sleep") $(gone "$fg" || echo "the sleep the shell waits for")"
    failed=1; kill -9 "$bg" "$fg" 2>/dev/null
  fi
else
  echo "FAIL grandchild: the programs never started: $(cat "$tmp/grand.out")"; failed=1; kill -9 "$host" 2>/dev/null
fi
# A run that ends normally leaves its exit code alone and its output
# readable to the end (nothing it started holds the host's output open).
printf 'project\r\nbegin\r\n  name = Quick\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.kestrorun.program\r\n      begin\r\n        parameters = "-c \x27exit 0\x27"\r\n        program = /bin/sh\r\n      end\r\n    end\r\n  end\r\nend\r\n' > "$tmp/quick.rvp5"
out=$("$run" --log none "$tmp/quick.rvp5" 2>&1); rc=$?
if [ "$rc" = 0 ] && printf '%s\n' "$out" | grep -q '^RESULT 0'; then echo "ok   a normal run keeps its code and output"; else
  echo "FAIL normal run: code $rc: $out"; failed=1
fi
# A script that a stop cannot reach at once (blocked in a call that does
# not look for it) and that swallows every interruption: once the run was
# stopped and its action terminated, the host ends itself after the grace
# period.
printf 'project\r\nbegin\r\n  name = Swallow\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.variable.set\r\n      begin\r\n        newvalue = x\r\n        variablename = V\r\n        action.script\r\n        begin\r\n          name = BeforeAction\r\n          script = "import select" +\r\n                   "open(\\"%s/running\\", \\"w\\").close()" +\r\n                   "while True:" +\r\n                   "    try:" +\r\n                   "        select.select([], [], [], 60)" +\r\n                   "    except BaseException:" +\r\n                   "        pass"\r\n          scriptlanguage = Python\r\n        end\r\n      end\r\n    end\r\n  end\r\n  variable\r\n  begin\r\n    name = V\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\nend\r\n' "$tmp" > "$tmp/Swallow.rvp5"

# SIGTERM (a stop and a terminate at once) once the script runs.
"$run" --log none --terminate-grace-ms 300 "$tmp/Swallow.rvp5" >"$tmp/swallow.out" 2>"$tmp/swallow.err" & host=$!
if until_true test -e "$tmp/running"; then
  kill -TERM "$host"; wait "$host"; rc=$?
  if [ "$rc" = 8 ] && grep -q '^RESULT 8 RUNABORTED' "$tmp/swallow.out" &&
     grep -q 'the terminated run did not end within 300 ms' "$tmp/swallow.err"; then
    echo "ok   a script that swallows the terminate: the host ends after the grace period -> 8"
  else
    echo "FAIL swallowed terminate: code $rc: $(cat "$tmp/swallow.out" "$tmp/swallow.err")"; failed=1
  fi
else
  echo "FAIL swallowed terminate: the script never started: $(cat "$tmp/swallow.out" "$tmp/swallow.err")"; failed=1
  kill -9 "$host" 2>/dev/null
fi
exit $failed
