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

python3 - "$n" "$tmp" <<'PY'
import sys
n, tmp = int(sys.argv[1]), sys.argv[2]
delay = "      action.delay\r\n      begin\r\n        delay = 0\r\n      end\r\n"
def project(name, default, unused):
    lists = ("  target\r\n  begin\r\n    name = Default\r\n    targetid = {0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0}\r\n"
             "    rootaction\r\n    begin\r\n" + delay * default + "    end\r\n  end\r\n")
    if unused:
        lists += ("  target\r\n  begin\r\n    name = Unused\r\n    targetid = {1A2B3C4D-5E6F-4071-8293-A4B5C6D7E8F9}\r\n"
                  "    rootaction\r\n    begin\r\n" + delay * unused + "    end\r\n  end\r\n")
    text = ("project\r\nbegin\r\n  name = NoOps\r\n  projectid = {5B0E4C1A-2D3F-4A5B-8C6D-7E8F9A0B1C2D}\r\n"
            + lists + "end\r\n")
    open(f"{tmp}/{name}.rvp5", "w", newline="").write(text)
project("NoOps", n, 0)
project("LoadOnly", 1, n)
rules = " ".join(f"r{i}" for i in range(n))
with open(f"{tmp}/Makefile.shell", "w") as f:
    f.write(f".PHONY: all {rules}\nall: {rules}\n")
    f.writelines(f"r{i}:\n\t@:\n" for i in range(n))
with open(f"{tmp}/Makefile.empty", "w") as f:
    f.write(f".PHONY: all {rules}\nall: {rules}\n")
    f.writelines(f"r{i}: ;\n" for i in range(n))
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
