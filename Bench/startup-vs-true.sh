#!/usr/bin/env bash
# Start-up: kestro-run running a project of one action (a Delay of 0 ms) as
# a whole process, beside /bin/true, taking turns in the same run of this
# script. The host runs with its run history (the default) and without it
# (--log none). Prints the median wall and CPU times, the ratios and the
# machine's load.
#   bash Bench/startup-vs-true.sh [repeats]
set -euo pipefail
repeats="${1:-41}"
. "$(dirname "${BASH_SOURCE[0]}")/host.sh"
printf 'project\r\nbegin\r\n  name = One\r\n  projectid = {4D5E6F70-8192-4A3B-8C4D-5E6F708192A3}\r\n  target\r\n  begin\r\n    name = Default\r\n    targetid = {B1C2D3E4-F506-4718-8293-A4B5C6D7E8F9}\r\n    rootaction\r\n    begin\r\n      action.delay\r\n      begin\r\n        delay = 0\r\n      end\r\n    end\r\n  end\r\nend\r\n' > "$tmp/One.rvp5"
"$run" "$tmp/One.rvp5" | grep -q '^RESULT 0 ' || { echo "the one-action project did not run" >&2; exit 1; }

python3 - "$repo/Bench" "$repeats" "$run" "$tmp" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import interleave as il
repeats, run, tmp = int(sys.argv[2]), sys.argv[3], sys.argv[4]
print(f"load before: {il.load()}")
host = il.Side("kestro-run, one action, with its history", [run, f"{tmp}/One.rvp5"])
nolog = il.Side("kestro-run --log none, one action", [run, "--log", "none", f"{tmp}/One.rvp5"])
true = il.Side("/bin/true", ["/bin/true"])
sides = il.measure([host, nolog, true], repeats, warmup=3)
print(f"load after:  {il.load()}")
print(f"median of {repeats} interleaved repetitions")
il.table(sides)
print(f"ratio kestro-run / true:            {il.ratio(host, true):7.2f}   goal 8 at most")
print(f"ratio kestro-run --log none / true: {il.ratio(nolog, true):7.2f}")
PY
