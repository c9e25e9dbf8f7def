#!/usr/bin/env bash
# The system's tools on a run of kestro-run: the process is the host
# (/proc/<pid>/exe names kestro-run-host, pidof and pgrep -f find it, its
# command line is what was typed; a tool given kestro-run's file finds
# nothing of it); gdb attaches to a run that waits in a
# program action and to one inside a Python script, shows the host's
# functions, detaches, and the run ends as it would have; gdb started on
# kestro-run follows it into the host, stops at a breakpoint there and runs
# on to the run's end; a core of a run (gcore's, and the kernel's of a run
# killed by SIGSEGV where the kernel writes it into the run's folder) shows
# the host's functions when read with the host's file. Each run waits on a
# named pipe that the test writes to when it is done with it: no case waits
# on a moment.
#   debuggers.sh KESTRO-RUN sanitized|plain
set -u
run=$(realpath "$1"); build="$2"
host_file="$(dirname "$run")/kestro-run-host"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
. "$(dirname "$0")/py-project.sh"
. "$(dirname "$0")/bounded-wait.sh"
until_true() {  # a bounded number of short rounds (a minute on a busy machine)
  local i
  for ((i = 0; i < 1200; ++i)); do "$@" && return 0; sleep 0.05; done
  return 1
}
check() {  # name, condition...
  local name="$1"; shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failed=1; fi
}
show() { echo "---- $1:"; cat "$1" 2>/dev/null; }
# The leak checker of a sanitized host cannot run under ptrace: it would
# fail the run that gdb followed.
if [ "$build" = sanitized ]; then export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"; fi
# gdb, bounded, without the user's or the system's start-up files.
debugger() { timeout -s KILL 300 gdb -nx -nh -batch "$@"; }

# A project whose one program reads the named pipe FIFO and shows what
# came: the run waits in the program action until the test writes.
program_project() {  # FILE FIFO
  printf 'project\r\nbegin\r\n  name = Waits\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.kestrorun.program\r\n      begin\r\n        parameters = "%s"\r\n        program = /bin/cat\r\n      end\r\n    end\r\n  end\r\nend\r\n' "$2" > "$1"
}
# start_run NAME PROJECT FIFO: runs the project in the background (its
# transcript in $tmp/NAME.out and .err, its id in $host); it waits on the
# named pipe FIFO until the test releases it.
start_run() {
  rm -f "$3"; mkfifo "$3"
  "$run" --log none "$2" > "$tmp/$1.out" 2> "$tmp/$1.err" < /dev/null & host=$!
}
# release FIFO TEXT: hands the waiting run its text and the end of it (a
# reader that is gone leaves the write waiting: bounded).
release() { timeout -s KILL 120 bash -c 'printf "%s\n" "$2" > "$1"' release "$1" "$2"; }
run_ended() {  # the run $host has exited (it may wait to be reaped)
  local stat
  read -r stat 2>/dev/null < "/proc/$host/stat" || return 0
  stat=${stat##*) }
  [ "${stat:0:1}" = Z ]
}
# finish NAME EXPECTED-RESULT: the run ends with the RESULT line and code
# it has without a debugger; $rc holds its code.
finish() {
  until_true run_ended || kill -9 "$host"
  wait "$host"; rc=$?
  [ "$rc" = "${2%% *}" ] && [ "$(tail -n 1 "$tmp/$1.out")" = "RESULT $2" ]
}
# The backtraces of every thread of the process $host.
attach() { debugger -p "$host" -ex 'thread apply all bt' > "$tmp/$1.gdb" 2>&1; }
# check_attached NAME WHERE TEXT PATTERN...: gdb attached to the run NAME
# (waiting WHERE) shows every PATTERN of a function and detaches; released
# with "after the debugger", the run ends with RESULT 0 and shows TEXT.
check_attached() {
  local run_name=$1 where=$2 text=$3 pattern shown=1; shift 3
  attach "$run_name"
  for pattern in "$@" "Inferior 1 (process $host) detached"; do grep -q -- "$pattern" "$tmp/$run_name.gdb" || shown=0; done
  check "gdb -p on a run $where shows the host's functions and detaches" [ "$shown" = 1 ]
  release "$tmp/$run_name.fifo" "after the debugger"
  # A name of its own: check keeps its own in `name`.
  check "the run $where ends as it would have -> 0" \
    eval 'finish "$run_name" "0 OK" && grep -q "text=\"$text\"" "$tmp/$run_name.out"'
}

# --- a run waiting in a program action --------------------------------------------------------
program_project "$tmp/program.rvp5" "$tmp/program.fifo"
start_run program "$tmp/program.rvp5" "$tmp/program.fifo"
# The program has the pipe open once it shows in the host's children.
program_child() {
  local pid
  for pid in $(cat /proc/"$host"/task/*/children 2>/dev/null); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = cat ] && return 0
  done
  return 1
}
if until_true program_child; then
  # The process is the host, known to the tools by the name it was typed
  # with, its command line exactly the typed words.
  check "/proc/<pid>/exe names kestro-run-host" [ "$(readlink "/proc/$host/exe")" = "$host_file" ]
  check "pidof kestro-run finds the run" eval '[[ " $(pidof kestro-run) " = *" $host "* ]]'
  check "pgrep -f finds the run by its project, and only it" [ "$(pgrep -f "$tmp/program.rvp5")" = "$host" ]
  # A tool that finds a program by its file (pidof, killall,
  # start-stop-daemon --exec: /proc/<pid>/exe) finds the run by the host's
  # file, and nothing of the run by kestro-run's, a run's file only before
  # it becomes the host: not its watcher, which a kill would take for the
  # run, failing the run and not stopping it.
  ours_by_file() {  # pidof FILE lists the run or one of its children
    local pid stat parent
    for pid in $(pidof "$1"); do
      [ "$pid" = "$host" ] && return 0
      read -r stat 2>/dev/null < "/proc/$pid/stat" || continue
      read -r _ parent _ <<< "${stat##*) }"  # the state, then the parent
      [ "$parent" = "$host" ] && return 0
    done
    return 1
  }
  check "pidof by the host's file finds the run; by kestro-run's file, nothing of it (its watcher neither)" \
    eval '[[ " $(pidof "$host_file") " = *" $host "* ]] && ! ours_by_file "$run"'
  check "/proc/<pid>/cmdline holds exactly the typed arguments" \
    cmp -s <(printf '%s\0' "$run" --log none "$tmp/program.rvp5") "/proc/$host/cmdline"
  check_attached program "in a program action" "after the debugger" \
    "Kestro::Tools::RunHost" "Kestro::Core::TQXProcess::WaitForProgram"
else
  echo "FAIL the run never started its program"; failed=1
  kill -9 "$host"; wait "$host"
fi
[ "$failed" = 0 ] || { show "$tmp/program.out"; show "$tmp/program.err"; show "$tmp/program.gdb"; }

# --- a run inside a Python script -------------------------------------------------------------
py_project "$tmp/script.rvp5" "open(\"$tmp/script.ready\", \"w\").close()" \
  "print(\"read: \" + open(\"$tmp/script.fifo\").read().strip())"
rm -f "$tmp/script.ready"
start_run script "$tmp/script.rvp5" "$tmp/script.fifo"
if until_true test -e "$tmp/script.ready"; then
  # The script's thread runs the interpreter, called from the host's
  # Python module, called from the engine.
  check_attached script "inside a Python script" "read: after the debugger" \
    "Kestro::Tools::RunHost" "Kestro::Platform::PythonHost::.*TPythonHostEngine::" " in _PyEval_EvalFrameDefault "
else
  echo "FAIL the script never ran"; failed=1
  kill -9 "$host"; wait "$host"
fi
[ "$failed" = 0 ] || { show "$tmp/script.out"; show "$tmp/script.err"; show "$tmp/script.gdb"; }

# --- gdb --args kestro-run ... ----------------------------------------------------------------
# gdb follows the first image's exec into the host (as it does by
# default), stops at the host's entry, and runs on to the run's end: the
# program it starts and the watcher beside the host (kestro-run-watcher)
# take nothing of the breakpoint.
printf 'project\r\nbegin\r\n  name = Echo\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.kestrorun.program\r\n      begin\r\n        parameters = "under the debugger"\r\n        program = /bin/echo\r\n      end\r\n    end\r\n  end\r\nend\r\n' > "$tmp/echo.rvp5"
debugger -ex 'set breakpoint pending on' -ex 'break Kestro::Tools::RunHost' -ex run -ex bt -ex continue \
  --args "$run" --log none "$tmp/echo.rvp5" > "$tmp/args.gdb" 2>&1 < /dev/null
check "gdb --args kestro-run stops at a breakpoint in the host and runs on to the run's end" \
  eval 'grep -q "^Breakpoint 1, .*Kestro::Tools::RunHost" "$tmp/args.gdb" &&
        grep -q "text=\"under the debugger\"" "$tmp/args.gdb" && grep -qx "RESULT 0 OK" "$tmp/args.gdb" &&
        grep -q "^\[Inferior 1 (process [0-9]*) exited normally\]" "$tmp/args.gdb"'
[ "$failed" = 0 ] || show "$tmp/args.gdb"

# --- a core of a run -------------------------------------------------------------------------
# A core of the host shows the host's functions when gdb reads it with the
# host's file (kestro-run-host; kestro-run's file is the first image, which
# knows none of them). gcore writes one of a run waiting in a program
# action, which then runs on to its end: wherever gdb attaches, whatever
# the kernel does with the cores it writes. The kernel's own core of a run
# killed by SIGSEGV is read too where the kernel writes cores as a plain
# name into the run's folder; where it hands them to a collector
# (core_pattern a pipe: systemd-coredump, apport) or a folder of its own,
# that one is not the test's to read, and the case says so. A sanitized
# host's memory holds the sanitizer's shadow, terabytes reserved, which a
# core would hold: no core is taken of one (its runtime keeps the kernel
# from writing one too).
# read_core NAME CORE: gdb on the host's file and CORE shows the host's
# functions of a run waiting in a program action.
read_core() {
  debugger -ex 'thread apply all bt' "$host_file" "$2" > "$tmp/$1.gdb" 2>&1
  grep -q "Kestro::Tools::RunHost" "$tmp/$1.gdb" && grep -q "Kestro::Core::TQXProcess::WaitForProgram" "$tmp/$1.gdb"
}
pattern=$(cat /proc/sys/kernel/core_pattern 2>/dev/null)
if [ "$build" = sanitized ]; then
  echo "skip a core of a run: a sanitized host's memory holds the sanitizer's shadow (terabytes reserved)"
else
  mkdir "$tmp/gcore"
  program_project "$tmp/gcore.rvp5" "$tmp/gcore.fifo"
  start_run gcore "$tmp/gcore.rvp5" "$tmp/gcore.fifo"
  if until_true program_child; then
    timeout -s KILL 300 gcore -o "$tmp/gcore/core" "$host" > "$tmp/gcore.gcore" 2>&1
    cores=("$tmp"/gcore/core*)
    check "gcore writes a core of a run, which gdb reads with kestro-run-host: the host's functions" \
      eval '[ -f "${cores[0]}" ] && read_core gcore "${cores[0]}"'
    release "$tmp/gcore.fifo" "after the core"
    check "the run gcore took a core of ends as it would have -> 0" \
      eval 'finish gcore "0 OK" && grep -q "text=\"after the core\"" "$tmp/gcore.out"'
  else
    echo "FAIL the run to take a core of never started its program"; failed=1
    kill -9 "$host"; wait "$host"
  fi
  [ "$failed" = 0 ] || { show "$tmp/gcore.gcore"; show "$tmp/gcore.out"; show "$tmp/gcore.err"; show "$tmp/gcore.gdb"; }

  if [[ "$pattern" = "|"* || "$pattern" = */* || -z "$pattern" ]]; then
    echo "skip the kernel's own core of a killed run: the kernel writes cores as '$pattern', not into the run's folder (gcore's core is read above)"
  elif ! ulimit -c unlimited 2>/dev/null; then
    echo "skip the kernel's own core of a killed run: the limit of a core's size cannot be raised here ($(ulimit -Hc)) (gcore's core is read above)"
  else
    mkdir "$tmp/crash"
    program_project "$tmp/crash/crash.rvp5" "$tmp/crash.fifo"
    rm -f "$tmp/crash.fifo"; mkfifo "$tmp/crash.fifo"
    (cd "$tmp/crash" && exec "$run" --log none crash.rvp5 > "$tmp/crash.out" 2> "$tmp/crash.err" < /dev/null) & host=$!
    if until_true program_child; then
      kill -SEGV "$host"
      wait_bounded 60 "$host" "kestro-run after SIGSEGV"; rc=$?
      cores=("$tmp"/crash/core*)
      if [ "$rc" = $((128 + 11)) ] && [ -f "${cores[0]}" ]; then
        check "the kernel's core of a run killed by SIGSEGV shows the host's functions" \
          eval 'read_core crash "${cores[0]}" && grep -q "^Program terminated with signal SIGSEGV" "$tmp/crash.gdb"'
      else
        echo "FAIL the run killed by SIGSEGV left no core (code $rc): $(ls "$tmp/crash")"; failed=1
      fi
    else
      echo "FAIL the run to crash never started its program"; failed=1
      kill -9 "$host"; wait "$host"
    fi
    [ "$failed" = 0 ] || { show "$tmp/crash.out"; show "$tmp/crash.err"; show "$tmp/crash.gdb"; }
  fi
fi
exit $failed
