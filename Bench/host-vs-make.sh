#!/usr/bin/env bash
# End-to-end cost of the test host: a project of N no-op actions (Delay of
# 0 ms, the lightest action that is stepped) loaded and run by kestro-run
# with its transcript written to /dev/null, beside `make` running N no-op
# rules in the same run of this script, the sides taking turns. The host
# runs three ways: with its run history (the default), without it
# (--log none), and loading the same N actions but running one (the N
# actions sit in a list that is not run; --log none). Prints the median wall
# and CPU times, the cost per action or rule, the ratios, what the run phase
# and the history cost per action, and the machine's load.
#   bash Bench/host-vs-make.sh [N] [repeats]
set -euo pipefail
n="${1:-10000}"
repeats="${2:-7}"
. "$(dirname "${BASH_SOURCE[0]}")/host.sh"

python3 - "$repo/Bench" "$n" "$tmp" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import noops
n, tmp = int(sys.argv[2]), sys.argv[3]
noops.project(f"{tmp}/NoOps.rvp5", n)
noops.project(f"{tmp}/LoadOnly.rvp5", 1, n)
noops.makefile(f"{tmp}/Makefile.shell", n, shell=True)
noops.makefile(f"{tmp}/Makefile.empty", n, shell=False)
PY

"$run" "$tmp/NoOps.rvp5" > "$tmp/transcript.txt"
started=$(grep -c 'ActionStart ' "$tmp/transcript.txt")
[ "$started" = "$n" ] || { echo "expected $n actions to run, $started did" >&2; exit 1; }

python3 - "$repo/Bench" "$n" "$repeats" "$run" "$tmp" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import interleave as il
n, repeats, run, tmp = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
print(f"load before: {il.load()}")
history = il.Side("kestro-run (load + run + transcript + history)", [run, f"{tmp}/NoOps.rvp5"])
nolog = il.Side("kestro-run --log none", [run, "--log", "none", f"{tmp}/NoOps.rvp5"])
loadonly = il.Side("kestro-run --log none, load only", [run, "--log", "none", f"{tmp}/LoadOnly.rvp5"])
mshell = il.Side("make, rules with a no-op recipe (@:)", ["make", "-s", "-f", f"{tmp}/Makefile.shell", "-C", tmp])
mempty = il.Side("make, rules with an empty recipe", ["make", "-s", "-f", f"{tmp}/Makefile.empty", "-C", tmp])
sides = il.measure([history, nolog, loadonly, mshell, mempty], repeats)
print(f"load after:  {il.load()}")
print(f"{n} items, median of {repeats} interleaved repetitions")
il.table(sides, per=n)
print(f"ratio kestro-run / make (@: recipes):            {il.ratio(history, mshell):6.2f}   goal 2 at most")
print(f"ratio kestro-run --log none / make (@: recipes): {il.ratio(nolog, mshell):6.2f}   goal 1.5 at most")
print(f"ratio kestro-run / make (empty recipes):         {il.ratio(history, mempty):6.2f}")
run_phase = (nolog.median_wall() - loadonly.median_wall()) / n * 1e6
history_cost = (history.median_wall() - nolog.median_wall()) / n * 1e6
print(f"run phase per action (--log none minus load only): {run_phase:7.2f} us   goal 5 at most")
print(f"history per action (history minus --log none):     {history_cost:7.2f} us   goal 3 at most")
print(f"CPU / wall of the run with history:                {history.median_cpu() / history.median_wall():7.2f}    goal 1.1 at most")
PY
