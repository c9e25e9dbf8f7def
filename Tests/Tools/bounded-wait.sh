# Sourced by the tests: a bounded wait for a program the test started in
# the background (a job of the sourcing shell).
# wait_bounded SECONDS PID WHAT: waits for PID at most SECONDS and answers
# its exit code; once SECONDS have passed it says on standard error that
# WHAT had not ended by then, kills it and answers 124.
wait_bounded() {
  local secs=$1 pid=$2 what=$3 bound ended="" code
  sleep "$secs" & bound=$!
  wait -n -p ended "$pid" "$bound" && code=0 || code=$?
  # SIGKILL: the bound may still be a copy of this shell that has not yet
  # become sleep, and a copy ended by another signal runs this shell's
  # EXIT trap (which removes the test's folder).
  kill -KILL "$bound" 2>/dev/null; wait "$bound" 2>/dev/null || true
  [ "$ended" = "$pid" ] && return "$code"
  echo "$what had not ended ${secs} s later: killed" >&2
  kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  return 124
}
