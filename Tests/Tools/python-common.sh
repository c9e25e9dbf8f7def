# What the tests of Python scripts in the test host share (sourced): a
# project whose one action runs a Python script (py-project.sh), the sleeps a script starts
# (each with a duration no other process uses, found by its command line),
# bounded waits and the check of one case. Expects $tmp and $failed.

. "$(dirname "${BASH_SOURCE[0]}")/py-project.sh"
# The ids of the processes whose command line is "sleep SECONDS" or
# "/bin/sleep SECONDS".
sleepers() {
  local f c
  for f in $(grep -zl -- "$1" /proc/[0-9]*/cmdline 2>/dev/null); do
    c=$( { tr '\0' ' ' < "$f"; } 2>/dev/null)
    case "$c" in "sleep $1 "|"/bin/sleep $1 ") f=${f#/proc/}; echo "${f%/cmdline}" ;; esac
  done
}
alive() {  # any of the sleeps still runs (zombies waiting to be reaped do not count)
  local p
  for p in $(sleepers "$1"); do
    [ "$(sed 's/.*) //' "/proc/$p/stat" 2>/dev/null | cut -c1)" = Z ] || return 0
  done
  return 1
}
until_true() {  # a bounded number of short rounds
  local i
  for i in $(seq 1 200); do "$@" && return 0; sleep 0.05; done
  return 1
}
gone() { ! alive "$1"; }
# run_project FILE: runs the project, bounded in time; the transcript in
# $tmp/out and $tmp/err, the host's exit code in rc (the caller's, when it
# has one of its own). Needs $run.
run_project() {
  timeout -s KILL 120 "$run" --log none "$1" > "$tmp/out" 2> "$tmp/err" < /dev/null; rc=$?
}
# py_run < SCRIPT: runs the script (a line each) as the Before script of the
# project's one action, as run_project does.
py_run() {
  local lines
  mapfile -t lines
  py_project "$tmp/case.rvp5" "${lines[@]}"
  run_project "$tmp/case.rvp5"
}
check() {  # name, condition...
  local name="$1"; shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name: $(cat "$tmp/out" "$tmp/err" 2>/dev/null)"; failed=1; fi
}

