#!/usr/bin/env bash
# The watcher of programs and the test host: the watcher starts with a run's
# first program (or its Python engine), not before; it is the small program
# kestro-run-watcher beside the host, not a copy of the host; what a program started in its
# group ends with a killed host; a program a script moved into
# another process group (the host's own) still ends with the host; a host
# that ends a terminated run after its grace period leaves the watcher to
# end what the groups of ended programs still hold; a host whose watcher
# ended (here killed) says so once, kills its programs and fails the run
# with RESULT 8 and the reason. Each program is a sleep whose id the script
# writes to a file, with a duration no other process uses, so that its
# command line tells it from a process that took its id later.
#   watcher.sh KESTRO-RUN [LAUNCHER]
# With a launcher (WithoutPidfd.c), each run goes through it: the system
# then has no pidfd, and the watcher knows the programs by their numbers.
set -u
run="$1"; launcher="${2:-}"
# The launcher executes the run in place: $! is the run's id all the same.
if [ -n "$launcher" ]; then
  kestro_run=("$launcher" "$run")
  held_pidfds=""  # the watcher holds no pidfd then
else
  kestro_run=("$run")
  held_pidfds="2 pidfd;"
fi
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
. "$(dirname "$0")/py-project.sh"
# running FILE SECONDS: the process whose id the script wrote to FILE still
# runs "/bin/sleep SECONDS" (and does not only wait to be reaped).
running() {  # (shell built-ins only: it runs many rounds)
  local pid="" args stat
  read -r pid 2>/dev/null < "$1"  # the script writes no line break
  [ -n "$pid" ] || return 1
  mapfile -d '' args 2>/dev/null < "/proc/$pid/cmdline" || return 1
  read -r stat 2>/dev/null < "/proc/$pid/stat" || return 1
  stat=${stat##*) }
  [ "${args[*]}" = "/bin/sleep $2" ] && [ "${stat:0:1}" != Z ]
}
ended() { ! running "$@"; }
finish() { running "$@" && kill -9 "$(< "$1")"; }  # a failed case leaves nothing running
until_true() {  # a bounded number of short rounds
  local i
  for ((i = 0; i < 300; ++i)); do "$@" && return 0; sleep 0.05; done
  return 1
}
host_gone() {
  local stat
  read -r stat 2>/dev/null < "/proc/$1/stat" || return 0
  stat=${stat##*) }
  [ "${stat:0:1}" = Z ]
}
# The child of the host that is no sleep: the watcher.
watcher_of() {
  local pid
  for pid in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = sleep ] || { echo "$pid"; return 0; }
  done
  return 1
}
check() {  # name, condition...
  local name="$1"; shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name: $(cat "$tmp/out" "$tmp/err" 2>/dev/null)"; failed=1; fi
}

# The watcher starts with a run's first program, before it (or with the
# Python engine, whose scripts start programs): a run that has started
# none has no child; one whose program runs has the watcher beside it, and
# a kill -9 of the host ends that program all the same.
printf 'project\r\nbegin\r\n  name = Wait\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.delay\r\n      begin\r\n        delay = 60000\r\n      end\r\n    end\r\n  end\r\nend\r\n' > "$tmp/wait.rvp5"
"${kestro_run[@]}" --log none "$tmp/wait.rvp5" > "$tmp/out" 2> "$tmp/err" & host=$!
if until_true grep -q "Delaying" "$tmp/out"; then
  kids=$(cat /proc/"$host"/task/*/children 2>/dev/null)
  check "no watcher while a run has started no program" eval '[ -z "${kids// /}" ]'
else
  echo "FAIL the run never reached its delay: $(cat "$tmp/out" "$tmp/err")"; failed=1
fi
kill -9 "$host"; wait "$host" 2>/dev/null
secs="610.$RANDOM$RANDOM"
printf 'project\r\nbegin\r\n  name = Program\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.kestrorun.program\r\n      begin\r\n        parameters = "%s"\r\n        program = /bin/sleep\r\n      end\r\n    end\r\n  end\r\nend\r\n' "$secs" > "$tmp/program.rvp5"
"${kestro_run[@]}" --log none "$tmp/program.rvp5" > "$tmp/out" 2> "$tmp/err" & host=$!
sleeper() {  # the host's child that runs the sleep, its id into $tmp/first
  local pid
  for pid in $(cat /proc/"$host"/task/*/children 2>/dev/null); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = sleep ] && { printf '%s' "$pid" > "$tmp/first"; return 0; }
  done
  return 1
}
if until_true sleeper && watcher=$(watcher_of "$host"); then
  shown=$(tr '\0' '|' < "/proc/$watcher/cmdline")
  kill -9 "$host"; wait "$host" 2>/dev/null
  check "the watcher starts with the first program and ends it with a killed host" \
    eval '[ "$shown" = "kestro-run (watcher of programs)|" ] && until_true ended "$tmp/first" "$secs"'
else
  echo "FAIL the program or the watcher was not found: $(cat "$tmp/out" "$tmp/err")"; failed=1
  kill -9 "$host"; wait "$host" 2>/dev/null
fi
finish "$tmp/first" "$secs"

# A host killed (kill -9) while its program has started another in its
# group: the program dies with the host, what it started goes with the
# watcher, also where the watcher knows the program by its number only.
secs="614.$RANDOM$RANDOM"
printf 'project\r\nbegin\r\n  name = Grouped\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.kestrorun.program\r\n      begin\r\n        parameters = "-c \x27/bin/sleep %s & echo $! > %s; wait\x27"\r\n        program = /bin/sh\r\n      end\r\n    end\r\n  end\r\nend\r\n' \
  "$secs" "$tmp/grouped" > "$tmp/grouped.rvp5"
"${kestro_run[@]}" --log none "$tmp/grouped.rvp5" > "$tmp/out" 2> "$tmp/err" & host=$!
if until_true running "$tmp/grouped" "$secs"; then
  kill -9 "$host"; wait "$host" 2>/dev/null
  check "a killed host's watcher ends what its program started in its group" until_true ended "$tmp/grouped" "$secs"
else
  echo "FAIL the grouped program was not found: $(cat "$tmp/out" "$tmp/err")"; failed=1
  kill -9 "$host"; wait "$host" 2>/dev/null
fi
finish "$tmp/grouped" "$secs"

# A program that a script moved into the host's own process group (out of
# the group it was started to lead) ends with the host all the same.
secs="611.$RANDOM$RANDOM"
py_project "$tmp/moved.rvp5" "import os, subprocess" "group = os.getpgid(0)" \
  "p = subprocess.Popen([\"/bin/sleep\", \"$secs\"], preexec_fn=lambda: os.setpgid(0, group))" \
  "open(\"$tmp/moved\", \"w\").write(str(p.pid))"
"${kestro_run[@]}" --log none "$tmp/moved.rvp5" > "$tmp/out" 2> "$tmp/err"; rc=$?
check "a program moved into the host's group ends with the host" \
  eval '[ "$rc" = 0 ] && [ -s "$tmp/moved" ] && until_true ended "$tmp/moved" "$secs"'
finish "$tmp/moved" "$secs"

# A host that ends a terminated run after its grace period (a script that
# swallows the terminate) spares the watcher, which then ends what a
# program that has ended left in its group. The terminate comes once the
# script is in its loop (a slower build may take longer to get there).
secs="612.$RANDOM$RANDOM"
# Its loop waits in the open of a FIFO that nothing opens for writing,
# which no stop reaches.
py_project "$tmp/grace.rvp5" "import subprocess" \
  "subprocess.run([\"/bin/sh\", \"-c\", \"/bin/sleep $secs >/dev/null 2>&1 & echo \$! > $tmp/left\"])" \
  "open(\"$tmp/ready\", \"w\").close()" \
  "while True:" "    try:" "        open(\"$tmp/fifo\").read()" "    except BaseException:" "        pass"
rm -f "$tmp/ready" "$tmp/fifo"; mkfifo "$tmp/fifo"
"${kestro_run[@]}" --log none --terminate-grace-ms 300 "$tmp/grace.rvp5" > "$tmp/out" 2> "$tmp/err" & host=$!
if until_true test -e "$tmp/ready"; then
  kill -TERM "$host"
  until_true host_gone "$host"
  wait "$host"; rc=$?
else
  kill -9 "$host"; wait "$host"; rc=timeout
fi
check "a host ended after the grace period leaves nothing of its programs' groups" \
  eval '[ "$rc" = 8 ] && grep -q "did not end within 300 ms" "$tmp/err" && [ -s "$tmp/left" ] &&
        until_true ended "$tmp/left" "$secs"'
finish "$tmp/left" "$secs"

# The watcher killed while a script waits for a program and has left
# another running: the host notices, kills both, and the run fails.
secs="613.$RANDOM$RANDOM"
py_project "$tmp/lost.rvp5" "import subprocess" \
  "left = subprocess.Popen([\"/bin/sleep\", \"${secs}1\"])" "open(\"$tmp/left\", \"w\").write(str(left.pid))" \
  "waited = subprocess.Popen([\"/bin/sleep\", \"${secs}2\"])" "open(\"$tmp/waited\", \"w\").write(str(waited.pid))" \
  "waited.wait()"
rm -f "$tmp/left"
"${kestro_run[@]}" --log none "$tmp/lost.rvp5" > "$tmp/out" 2> "$tmp/err" & host=$!
if until_true running "$tmp/waited" "${secs}2" && watcher=$(watcher_of "$host"); then
  # The watcher is the small program beside the host, run by the watcher's
  # name, not a copy of the host: its file, its name, and no
  # descriptor but /dev/null, its socket and the programs' pidfds.
  fds=$(for fd in /proc/"$watcher"/fd/*; do readlink "$fd"; done | sed 's/socket:.*/socket/; s/anon_inode:\[pidfd\]/pidfd/' |
        sort | uniq -c | awk '{ printf "%s %s;", $1, $2 }')
  check "the watcher is kestro-run-watcher, run by its name, holding only its socket and the programs" \
    eval '[ "$(readlink "/proc/$watcher/exe")" = "$(dirname "$(realpath "$run")")/kestro-run-watcher" ] &&
          [ "$(tr "\0" "|" < "/proc/$watcher/cmdline")" = "kestro-run (watcher of programs)|" ] &&
          [ "$fds" = "3 /dev/null;${held_pidfds}1 socket;" ]'
  kill -9 "$watcher"
  if until_true host_gone "$host"; then
    wait "$host"; rc=$?
    why="the watcher of programs ended: killed by SIGKILL"
    check "a host whose watcher was killed ends its programs and fails the run -> 8" \
      eval '[ "$rc" = 8 ] && [ "$(tail -n 1 "$tmp/out")" = "RESULT 8 RUNABORTED error=\"$why\"" ] &&
            [ "$(grep -c "watcher of programs" "$tmp/err")" = 1 ] && grep -q "^kestro-run: $why" "$tmp/err" &&
            until_true ended "$tmp/left" "${secs}1" && until_true ended "$tmp/waited" "${secs}2"'
  else
    echo "FAIL the host went on after its watcher was killed: $(cat "$tmp/out" "$tmp/err")"; failed=1
    kill -9 "$host"
  fi
else
  echo "FAIL lost watcher: the programs or the watcher were not found: $(cat "$tmp/out" "$tmp/err")"; failed=1
  kill -9 "$host"
fi
finish "$tmp/left" "${secs}1"; finish "$tmp/waited" "${secs}2"
exit $failed
