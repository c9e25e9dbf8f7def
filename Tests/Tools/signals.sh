#!/usr/bin/env bash
# Signals to the test host: SIGTERM and SIGHUP end the run as Ctrl-C twice
# does (the program is killed, RESULT 8); a host killed with SIGKILL takes
# its programs with it, and a terminate what they moved out of their groups;
# a terminated run that does not end is ended by the
# host after its grace period; a killed host also takes what its programs
# started themselves; a signal the host was started with ignored (nohup, a
# background job of a script) stays ignored. Each run's program is a sleep with a
# duration no other process uses, found by that command line.
# --terminate-after-ms alone ends a run whose script swallows the terminate
# the same way; either way the host records the run's end and waits for
# nothing more. A signal before the run (also while the host waits to
# open its --set-file) ends the host with RESULT 8 and no run recorded,
# unless an error before the run was said already, whose code stands; one after the run has ended changes nothing: the history is
# written to the end and the run's own RESULT printed (the host pauses at
# those points through its test seam, KESTRO_RUN_TEST_PAUSE_AT, and says so;
# a signal the moment it says so, before its thread goes on, ends the pause
# too: SignalAtPause.c). Every wait for the host is bounded (bounded-wait.sh).
set -u
run="$1"; repo="$2"; at_pause="$3"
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
. "$(dirname "$0")/bounded-wait.sh"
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
    wait_bounded 20 "$host" "kestro-run after SIG$sig"; rc=$?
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
# A signal kestro-run was started with ignored stays ignored (nohup; a
# background job of a shell without job control, which ignores SIGINT),
# and the run's program still gets every signal at its default. The
# ignored signal is sent, then the other one; had the first been taken,
# the run loop would meet both at once (a terminate says "ended by a
# signal", a Ctrl-C "press Ctrl-C again"). The program is ended by the
# test.
sigbit() { echo $((1 << ($(kill -l "$1") - 1))); }
masked() {  # pid, line (SigIgn, SigCgt, SigBlk), signal: whether its bit is set
  local mask; mask=$(awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status")
  [ $((0x$mask & $(sigbit "$3"))) != 0 ]
}
# how started | ignored | sent after it | said | never said
for c in "nohup HUP INT press_Ctrl-C ended_by_a_signal" "background INT TERM ended_by_a_signal press_Ctrl-C"; do
  set -- $c; how=$1 ign=$2 then=$3 said=${4//_/ } never=${5//_/ }
  secs="64.$RANDOM$RANDOM"
  program_project "$tmp/ign.rvp5" "$secs"
  rm -f "$tmp/ign.pid"
  if [ "$how" = nohup ]; then
    # (SIGINT at its default: this script's own background jobs ignore it)
    env --default-signal=INT nohup "$run" --log none "$tmp/ign.rvp5" > "$tmp/ign.out" 2> "$tmp/ign.err" < /dev/null &
    echo $! > "$tmp/ign.pid"
  else
    bash -c '"$@" & echo $! > "'"$tmp/ign.pid"'"; wait $!' - "$run" --log none "$tmp/ign.rvp5" \
      > "$tmp/ign.out" 2> "$tmp/ign.err" < /dev/null &
  fi
  shell=$!
  if until_true started "$secs" && host=$(cat "$tmp/ign.pid") && child=$(sleeper "$secs"); then
    masked "$host" SigIgn "$ign" && ! masked "$host" SigCgt "$ign" && masked "$host" SigCgt "$then"; kept=$?
    defaults=$(awk '$1 == "SigIgn:" || $1 == "SigBlk:" { printf "%s ", $2 }' "/proc/$child/status")
    kill -"$ign" "$host"; kill -"$then" "$host"
    until_true grep -q "$said" "$tmp/ign.err"
    kill -9 "$child" 2> /dev/null
    wait_bounded 20 "$shell" "kestro-run after SIG$then, its SIG$ign ignored"
    if [ "$kept" = 0 ] && ! grep -q "$never" "$tmp/ign.err" && tail -n 1 "$tmp/ign.out" | grep -q '^RESULT 8 RUNABORTED' &&
       [ "$defaults" = "0000000000000000 0000000000000000 " ]; then
      echo "ok   $how: SIG$ign stays ignored, the program gets every signal at its default"
    else
      echo "FAIL $how: SIG$ign kept ignored: $([ "$kept" = 0 ] && echo yes || echo no), the program's ignored and blocked: $defaults: $(cat "$tmp/ign.out" "$tmp/ign.err")"
      failed=1
    fi
  else
    echo "FAIL $how: the program never started: $(cat "$tmp/ign.out" "$tmp/ign.err")"; failed=1
    kill -9 "$(cat "$tmp/ign.pid" 2>/dev/null)" 2>/dev/null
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
# A terminate (SIGTERM, or Ctrl-C twice) ends what a program started, also
# what it moved out of its group into a session of its own (setsid), while
# the program runs: here a shell with a sleep in the background and one
# under setsid, both started before the signal.
for how in TERM INT; do
  secs="364.$RANDOM$RANDOM"
  printf 'project\r\nbegin\r\n  name = Moved\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.kestrorun.program\r\n      begin\r\n        parameters = "-c \x27/bin/sleep %s & setsid /bin/sleep %s1 >/dev/null 2>&1 & wait\x27"\r\n        program = /bin/sh\r\n      end\r\n    end\r\n  end\r\nend\r\n' "$secs" "$secs" > "$tmp/moved.rvp5"
  env --default-signal=INT "$run" --log none "$tmp/moved.rvp5" > "$tmp/moved.out" 2>&1 & host=$!
  if until_true started "$secs" && until_true started "${secs}1"; then
    bg=$(sleeper "$secs"); moved=$(sleeper "${secs}1")
    if [ "$how" = INT ]; then kill -INT "$host"; until_true grep -q "press Ctrl-C again" "$tmp/moved.out"; fi
    kill -"$how" "$host"
    wait_bounded 20 "$host" "kestro-run after SIG$how"; rc=$?
    if [ "$rc" = 8 ] && until_true gone "$bg" && until_true gone "$moved"; then
      echo "ok   SIG$how terminates a program: what it started ends, also out of its group (setsid)"
    else
      echo "FAIL SIG$how, a program's setsid child: code $rc, left running: $(gone "$bg" || echo "the background sleep") $(gone "$moved" || echo "the sleep under setsid"): $(cat "$tmp/moved.out")"
      failed=1; kill -9 "$bg" "$moved" 2>/dev/null
    fi
  else
    echo "FAIL setsid child: the programs never started: $(cat "$tmp/moved.out")"; failed=1; kill -9 "$host" 2>/dev/null
  fi
done
# A run that ends normally leaves its exit code alone and its output
# readable to the end (nothing it started holds the host's output open).
printf 'project\r\nbegin\r\n  name = Quick\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.kestrorun.program\r\n      begin\r\n        parameters = "-c \x27exit 0\x27"\r\n        program = /bin/sh\r\n      end\r\n    end\r\n  end\r\nend\r\n' > "$tmp/quick.rvp5"
out=$("$run" --log none "$tmp/quick.rvp5" 2>&1); rc=$?
if [ "$rc" = 0 ] && printf '%s\n' "$out" | grep -q '^RESULT 0'; then echo "ok   a normal run keeps its code and output"; else
  echo "FAIL normal run: code $rc: $out"; failed=1
fi
# A script that a stop cannot reach at once (blocked in a call that does
# not look for it, the open of a FIFO that no program ever opens for
# writing, which the interpreter makes again after any signal) and that
# swallows every interruption, from its first line on: once the run was
# stopped and its action terminated, the host ends itself after the grace
# period, by SIGTERM (a stop and a terminate at once, once the script runs)
# or by --terminate-after-ms alone (given time enough for the script to
# start and block in its call first). It waits for nothing more then: what
# the script left open is not ended (its finalizer never runs). The run's
# end is recorded, behind what the run posted: the history holds one run,
# ended, stopped and failed, with the script's line.
. "$(dirname "$0")/py-project.sh"
printf 'project\r\nbegin\r\n  name = Swallow\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.variable.set\r\n      begin\r\n        newvalue = x\r\n        variablename = V\r\n        action.script\r\n        begin\r\n          name = BeforeAction\r\n          script = %s\r\n          scriptlanguage = Python\r\n        end\r\n      end\r\n    end\r\n  end\r\n  variable\r\n  begin\r\n    name = V\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\nend\r\n' \
  "$(script_text 'while True:' '    try:' '        import multiprocessing.util' \
      '        if "left" not in globals():' \
      "            left = multiprocessing.util.Finalize(None, open, (\"$tmp/ended\", \"w\"), exitpriority=0)" \
      '            print("swallowing")' \
      "        open(\"$tmp/running\", \"w\").close()" "        open(\"$tmp/fifo\").read()" \
      '    except BaseException:' '        pass')" > "$tmp/Swallow.rvp5"
# The run in Swallow's log: "<runs> <ended> <stopped> <failed> <with the script's line>".
swallowed() {
  python3 -c 'import sqlite3, sys
c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
rows = c.execute("SELECT EndTime, BuildStopped, Result FROM \"Swallow:QXBuildHistory\"").fetchall()
line = c.execute("SELECT COUNT(*) FROM \"Swallow:QXMessages\" WHERE Message = \"swallowing\"").fetchone()[0]
print(len(rows), sum(1 for r in rows if r[0]), sum(1 for r in rows if r[1]), sum(1 for r in rows if not r[2]), line > 0)' \
    "$tmp/Swallow.log5" 2>&1
}
# The export a run given up that way asks for is written from its history
# (the run's end with the script's line), and the history is closed: no
# lock file or write-ahead log of it is left.
exported() { [ -s "$1" ] && grep -q swallowing "$1" && echo written || echo "not written"; }
companions() { (cd "$tmp" && ls Swallow.rv5lck Swallow.log5-wal Swallow.log5-shm 2> /dev/null | tr '\n' ' '); }
mkfifo "$tmp/fifo"
for how in SIGTERM --terminate-after-ms; do
  rm -f "$tmp/running" "$tmp/ended" "$tmp/Swallow.log5" "$tmp/swallow.xml"
  if [ "$how" = SIGTERM ]; then
    "$run" --terminate-grace-ms 300 --export-log "$tmp/swallow.xml" "$tmp/Swallow.rvp5" \
      > "$tmp/swallow.out" 2> "$tmp/swallow.err" & host=$!
    if ! until_true test -e "$tmp/running"; then
      echo "FAIL swallowed terminate: the script never started: $(cat "$tmp/swallow.out" "$tmp/swallow.err")"; failed=1
      kill -9 "$host" 2>/dev/null; continue
    fi
    kill -TERM "$host"; wait_bounded 20 "$host" "kestro-run, a script swallowing SIGTERM, 300 ms of grace"; rc=$?
  else
    # The terminate must come once the script runs: a run whose script had
    # not yet started by then (a loaded machine) missed its moment, and the
    # row is run again with twice the time, up to 6 times.
    for after in 1500 3000 6000 12000 24000 48000; do
      rm -f "$tmp/running" "$tmp/ended" "$tmp/Swallow.log5"
      timeout $((after / 1000 + 60)) "$run" --terminate-after-ms $after --terminate-grace-ms 300 "$tmp/Swallow.rvp5" \
        > "$tmp/swallow.out" 2> "$tmp/swallow.err"; rc=$?
      grep -q swallowing "$tmp/swallow.out" && break
      echo "note $how $after: the terminate came before the script started; again with more time"
    done
  fi
  want_export=written; [ "$how" = SIGTERM ] || want_export="not written"
  left=$(companions)  # before the history is read here
  if [ "$rc" = 8 ] && [ "$(tail -n 1 "$tmp/swallow.out")" = "RESULT 8 RUNABORTED" ] &&
     grep -q 'the terminated run did not end within 300 ms' "$tmp/swallow.err" && [ ! -e "$tmp/ended" ] &&
     [ "$(swallowed)" = "1 1 1 1 True" ] && [ "$(exported "$tmp/swallow.xml")" = "$want_export" ] &&
     [ -z "$left" ]; then
    echo "ok   $how, a script that swallows the terminate: the host ends after the grace period -> 8, the run's end recorded, the export $want_export, the history closed"
  else
    echo "FAIL $how, swallowed terminate: code $rc, left open $([ -e "$tmp/ended" ] && echo ended || echo kept), history $(swallowed), export $(exported "$tmp/swallow.xml"), left [$left]: $(cat "$tmp/swallow.out" "$tmp/swallow.err")"
    failed=1
  fi
done

# The runs in Hello's log: "<count> <finished>" (finished: with an end time),
# read from the closed log alone (a reader leaves no companions of its own).
runs() {
  python3 -c 'import sqlite3, sys
c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro&immutable=1", uri=True)
rows = c.execute("SELECT EndTime FROM \"Hello:QXBuildHistory\"").fetchall()
print(len(rows), sum(1 for (e,) in rows if e))' "$1"
}
paused() { grep -q "^kestro-run: test pause at $1\$" "$2"; }
# A signal once the history is open and before the run starts leaves none
# of the files the host made: no history it made (none holds a run), no
# lock file or write-ahead log; a history that was there keeps its runs.
# The folder (the history made by the "finished" row is there for the
# second "loaded" one) | point | signal | expected code | expected runs in
# the log afterwards | the folder's files afterwards
for c in "fresh loaded TERM 8 0 0 Hello.rvp5" "kept finished HUP 0 1 1 Hello.log5,Hello.rvp5" \
         "kept loaded INT 8 1 1 Hello.log5,Hello.rvp5"; do
  set -- $c; folder=$1 point=$2 sig=$3 code=$4 want="$5 $6" files=$7
  mkdir -p "$tmp/$folder" && cp "$repo/examples/Hello.rvp5" "$tmp/$folder/"
  rm -f "$tmp/$point.out" "$tmp/$point.err"  # the pause is looked for in this row's alone
  env --default-signal=INT KESTRO_RUN_TEST_PAUSE_AT=$point "$run" "$tmp/$folder/Hello.rvp5" >"$tmp/$point.out" 2>"$tmp/$point.err" & host=$!
  if until_true paused "$point" "$tmp/$point.err"; then
    kill -"$sig" "$host"; wait_bounded 20 "$host" "kestro-run after SIG$sig at its pause at $point"; rc=$?
    # (Looked at before the history is read here: a reader leaves its
    # companions.)
    left=$(ls -A "$tmp/$folder" | paste -sd,)
    got=$( [ -e "$tmp/$folder/Hello.log5" ] && runs "$tmp/$folder/Hello.log5" || echo "0 0")
    if [ "$rc" = "$code" ] && [ "$(grep -c '^RESULT' "$tmp/$point.out")" = 1 ] &&
       grep -q "^RESULT $code " "$tmp/$point.out" && [ "$got" = "$want" ] && [ "$left" = "$files" ]; then
      echo "ok   SIG$sig when $point ($folder folder) -> $code, runs recorded: $got, files: $left"
    else
      echo "FAIL SIG$sig when $point ($folder folder): code $rc, runs $got (expected $want), files $left (expected $files): $(cat "$tmp/$point.out" "$tmp/$point.err")"
      failed=1
    fi
  else
    echo "FAIL SIG$sig when $point: the host never paused: $(cat "$tmp/$point.out" "$tmp/$point.err")"; failed=1
    kill -9 "$host" 2>/dev/null
  fi
done
# A signal once an error before the run has been said (a bad option),
# before its RESULT line: the error is the host's one cause, its code (2)
# and its one RESULT line stand; the signal only bounds the waits.
rm -f "$tmp/error.out" "$tmp/error.err"
env --default-signal=INT KESTRO_RUN_TEST_PAUSE_AT=error "$run" --no-such-option "$tmp/none.rvp5" \
  > "$tmp/error.out" 2> "$tmp/error.err" & host=$!
if until_true paused error "$tmp/error.err"; then
  kill -TERM "$host"; wait_bounded 20 "$host" "kestro-run after SIGTERM at its pause at error"; rc=$?
  if [ "$rc" = 2 ] && [ "$(grep -c '^RESULT' "$tmp/error.out")" = 1 ] && grep -q '^RESULT 2 INVALIDARGS ' "$tmp/error.out" &&
     ! grep -q "before the run started" "$tmp/error.out" "$tmp/error.err"; then
    echo "ok   SIGTERM after an error before the run was said -> the error's 2 and its RESULT line alone"
  else
    echo "FAIL SIGTERM after an error before the run was said: code $rc: $(cat "$tmp/error.out" "$tmp/error.err")"; failed=1
  fi
else
  echo "FAIL SIGTERM after an error: the host never paused: $(cat "$tmp/error.out" "$tmp/error.err")"; failed=1
  kill -9 "$host" 2>/dev/null
fi
# A signal the moment a pause is said, before the thread that says it has
# gone on from the write (the earliest a test that reads the line can send
# one: SignalAtPause.c sends the writing thread SIGTERM as its write
# returns) ends the pause as a later one does: the host goes on at once
# and ends with its own code, well within the pause's own bound of 60 s.
# point | arguments before the project | code
while IFS='|' read -r point args code; do
  mkdir -p "$tmp/said-$point" && cp "$repo/examples/Hello.rvp5" "$tmp/said-$point/"
  rm -f "$tmp/pause-note"
  # shellcheck disable=SC2086 # the arguments are words
  KESTRO_TEST_PAUSE_NOTE="$tmp/pause-note" LD_PRELOAD="$at_pause" KESTRO_RUN_TEST_PAUSE_AT=$point \
    "$run" $args "$tmp/said-$point/Hello.rvp5" > "$tmp/said.out" 2> "$tmp/said.err" < /dev/null & host=$!
  wait_bounded 30 "$host" "kestro-run, SIGTERM as its pause at $point was said"; rc=$?
  if [ ! -s "$tmp/pause-note" ]; then
    echo "FAIL SIGTERM as the pause at $point is said: none was sent (code $rc): $(cat "$tmp/said.out" "$tmp/said.err")"
    failed=1
  elif [ "$rc" = "$code" ] && [ "$(grep -c '^RESULT' "$tmp/said.out")" = 1 ] && grep -q "^RESULT $code " "$tmp/said.out"; then
    echo "ok   SIGTERM as the pause at $point is said ends the pause at once -> $code"
  else
    echo "FAIL SIGTERM as the pause at $point is said: code $rc (124: the pause waited on): $(cat "$tmp/said.out" "$tmp/said.err")"
    failed=1
  fi
done <<'EOF_PAUSES'
error|--no-such-option|2
completed||0
finished||0
EOF_PAUSES
# A signal while kestro-run waits to read its --set-file (a named pipe that
# no program opens for writing: it waits in the open) ends it as one before
# the run does: RESULT 8, no run recorded. Ctrl-C is sent to a host started
# with SIGINT at its default (this script's background jobs ignore it).
waits_in_open() { [ "$(cat "/proc/$1/wchan" 2>/dev/null)" = wait_for_partner ]; }
for sig in TERM HUP INT; do
  rm -f "$tmp/set.fifo"; mkfifo "$tmp/set.fifo"
  mkdir -p "$tmp/setfile" && cp "$repo/examples/Hello.rvp5" "$tmp/setfile/"
  env --default-signal=INT "$run" --set-file "$tmp/set.fifo" "$tmp/setfile/Hello.rvp5" \
    > "$tmp/setfile.out" 2> "$tmp/setfile.err" & host=$!
  if until_true waits_in_open "$host"; then
    kill -"$sig" "$host"
    if until_true gone "$host"; then
      wait "$host"; rc=$?
      if [ "$rc" = 8 ] && [ "$(cat "$tmp/setfile.out")" = 'RESULT 8 RUNABORTED error="ended by a signal before the run started"' ] &&
         [ ! -e "$tmp/setfile/Hello.log5" ]; then
        echo "ok   SIG$sig while the host waits to open its --set-file (a named pipe) -> 8, no run"
      else
        echo "FAIL SIG$sig while waiting for --set-file: code $rc: $(cat "$tmp/setfile.out" "$tmp/setfile.err")"; failed=1
      fi
    else
      echo "FAIL SIG$sig while waiting for --set-file: the host did not end"; failed=1
      kill -9 "$host" 2>/dev/null; wait "$host" 2>/dev/null
    fi
  else
    echo "FAIL SIG$sig, --set-file: the host never waited in the open of the named pipe"; failed=1
    kill -9 "$host" 2>/dev/null; wait "$host" 2>/dev/null
  fi
done
exit $failed
