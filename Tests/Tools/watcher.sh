#!/usr/bin/env bash
# The watcher of programs and the test host: the watcher starts with a run's
# first program, not before; it is kestro-run's small first image, not a
# copy of the host; a program a script moved into
# another process group (the host's own) still ends with the host; a host
# that ends a terminated run after its grace period leaves the watcher to
# end what the groups of ended programs still hold; a host whose watcher
# ended (here killed) says so once, kills its programs and fails the run
# with RESULT 8 and the reason. Each program is a sleep whose id the script
# writes to a file, with a duration no other process uses, so that its
# command line tells it from a process that took its id later.
set -u
run="$1"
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

# The watcher starts with the run's first program, before it: a run that
# starts none has no child, and one that does has the watcher first. Each
# look lists the host's children (every thread's).
secs="610.$RANDOM$RANDOM"
children="' '.join(open(t + '/children').read() for t in glob.glob('/proc/self/task/*'))"
py_project "$tmp/first.rvp5" "import glob, os, subprocess" \
  "open(\"$tmp/before\", \"w\").write($children)" \
  "p = subprocess.Popen([\"/bin/sleep\", \"$secs\"])" "open(\"$tmp/first\", \"w\").write(str(p.pid))" \
  "kids = $children.split()" \
  "open(\"$tmp/after\", \"w\").write(' '.join(open('/proc/%s/cmdline' % k).read().replace(chr(0), '|') for k in kids if k != str(p.pid)))"
"$run" --log none "$tmp/first.rvp5" > "$tmp/out" 2> "$tmp/err"; rc=$?
check "no watcher before the first program; it starts with it, and it ends the program with the host" \
  eval '[ "$rc" = 0 ] && [ -z "$(tr -d " " < "$tmp/before")" ] &&
        [ "$(cat "$tmp/after")" = "kestro-run (watcher of programs)|" ] && until_true ended "$tmp/first" "$secs"'
finish "$tmp/first" "$secs"

# A program that a script moved into the host's own process group (out of
# the group it was started to lead) ends with the host all the same.
secs="611.$RANDOM$RANDOM"
py_project "$tmp/moved.rvp5" "import os, subprocess" "group = os.getpgid(0)" \
  "p = subprocess.Popen([\"/bin/sleep\", \"$secs\"], preexec_fn=lambda: os.setpgid(0, group))" \
  "open(\"$tmp/moved\", \"w\").write(str(p.pid))"
"$run" --log none "$tmp/moved.rvp5" > "$tmp/out" 2> "$tmp/err"; rc=$?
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
"$run" --log none --terminate-grace-ms 300 "$tmp/grace.rvp5" > "$tmp/out" 2> "$tmp/err" & host=$!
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
"$run" --log none "$tmp/lost.rvp5" > "$tmp/out" 2> "$tmp/err" & host=$!
if until_true running "$tmp/waited" "${secs}2" && watcher=$(watcher_of "$host"); then
  # The watcher is the small first image beside the host, run by the
  # watcher's name, not a copy of the host: its file, its name, and no
  # descriptor but /dev/null, its socket and the programs' pidfds.
  fds=$(for fd in /proc/"$watcher"/fd/*; do readlink "$fd"; done | sed 's/socket:.*/socket/; s/anon_inode:\[pidfd\]/pidfd/' |
        sort | uniq -c | awk '{ printf "%s %s;", $1, $2 }')
  check "the watcher is the first image, run by its name, holding only its socket and the programs" \
    eval '[ "$(readlink "/proc/$watcher/exe")" = "$(realpath "$run")" ] &&
          [ "$(tr "\0" "|" < "/proc/$watcher/cmdline")" = "kestro-run (watcher of programs)|" ] &&
          [ "$fds" = "3 /dev/null;2 pidfd;1 socket;" ]'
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
