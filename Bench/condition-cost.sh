#!/usr/bin/env bash
# What a one-line execute condition costs per action in a whole kestro-run
# run: N no-op actions (Delay of 0 ms) each with the condition `1 == 1`
# against the same N actions without one, for JavaScript and for Python,
# run by kestro-run with its transcript written to /dev/null and the run
# history off. The projects take turns in every repetition, so that a change
# in the machine's load falls on all of them alike. Prints the median wall
# times and the cost per condition (with minus without, divided by N).
#   bash Bench/condition-cost.sh [N] [repeats]
set -euo pipefail
n="${1:-10000}"
repeats="${2:-5}"
# KESTRO_RUN names another kestro-run (see host.sh).
. "$(dirname "${BASH_SOURCE[0]}")/host.sh"

python3 - "$n" "$tmp" <<'PY'
import sys
n, tmp = int(sys.argv[1]), sys.argv[2]
def project(name, language):
    condition = ("" if language is None else
                 "        action.script\r\n        begin\r\n          name = Condition\r\n          script >\r\n"
                 "          beginscript\r\n            1 == 1\r\n          endscript\r\n"
                 f"          scriptlanguage = {language}\r\n        end\r\n")
    action = "      action.delay\r\n      begin\r\n        delay = 0\r\n" + condition + "      end\r\n"
    text = ("project\r\nbegin\r\n  name = " + name + "\r\n  target\r\n  begin\r\n    name = Default\r\n"
            "    rootaction\r\n    begin\r\n" + action * n + "    end\r\n  end\r\nend\r\n")
    open(f"{tmp}/{name}.rvp5", "w", newline="").write(text)
project("Plain", None)
project("JavaScript", "JavaScript")
project("Python", "Python")
PY

now() { date +%s%N; }
timed() {
  local t0 t1
  t0=$(now); "$@" >/dev/null 2>&1 || { echo "command failed: $*" >&2; exit 1; }; t1=$(now)
  echo $((t1 - t0))
}

for p in Plain JavaScript Python; do
  "$run" --log none "$tmp/$p.rvp5" > "$tmp/$p.txt"
  ran=$(grep -c 'ActionStart ' "$tmp/$p.txt" || true)
  [ "$ran" = "$n" ] || { echo "$p: expected $n actions to run, $ran did" >&2; exit 1; }
done

plain=() js=() py=()
for _ in $(seq "$repeats"); do
  plain+=("$(timed "$run" --log none "$tmp/Plain.rvp5")")
  js+=("$(timed "$run" --log none "$tmp/JavaScript.rvp5")")
  py+=("$(timed "$run" --log none "$tmp/Python.rvp5")")
done
python3 - "$n" "${plain[*]}" "${js[*]}" "${py[*]}" <<'PY'
import statistics, sys
n = int(sys.argv[1])
plain, js, py = ([int(x) for x in a.split()] for a in sys.argv[2:5])
print(f"{n} actions, median of {len(plain)} interleaved repetitions, wall time")
for name, times in (("without a condition", plain), ("JavaScript condition", js), ("Python condition", py)):
    print(f"{name:<24} {statistics.median(times)/1e9:9.3f} s")
# The difference of each repetition's pair, then the median of those.
for name, times in (("JavaScript", js), ("Python", py)):
    cost = statistics.median((a - b) / n / 1e3 for a, b in zip(times, plain))
    print(f"{name:<11} condition: {cost:7.2f} us per action   goal below 15 (JavaScript)")
PY
