#!/usr/bin/env bash
# The memory of a check: kestro-run --validate on a project of many Set
# Variable actions (each with a reference in its text), beside the same host
# only loading it (asked for a list the project does not have, it ends right
# after the load), each a process of its own, taking turns. Prints the
# median peak resident memory of each, the bytes per action the check holds
# beyond the load, and the ratio.
#   bash Bench/validate-vs-load.sh [actions] [repeats]
set -euo pipefail
actions="${1:-100000}"
repeats="${2:-3}"
. "$(dirname "${BASH_SOURCE[0]}")/host.sh"

python3 - "$run" "$tmp" "$actions" "$repeats" <<'PY'
import os, statistics, subprocess, sys
run, tmp, actions, repeats = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
project = f"{tmp}/Many.rvp5"
lines = ["project", "begin", "  name = Many", "  target", "  begin", "    name = Default", "    rootaction", "    begin"]
for i in range(actions):
    lines += ["      action.variable.set", "      begin", f'        description = "Step {i}"',
              f'        newvalue = "value {i} of %Result%"', "        variablename = Result", "      end"]
lines += ["    end", "  end", "  variable", "  begin", "    name = Result", "    variabletype = btString", "  end", "end"]
with open(project, "w") as f:
    f.write("\r\n".join(lines) + "\r\n")

def peak_kb(args, want):
    child = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != want:
        sys.exit(f"{' '.join(args)} ended with {code}, expected {want}")
    return usage.ru_maxrss

sides = {"--validate": ([run, "--validate", project], 0),
         "load only": ([run, "--log", "none", "--list", "NoSuchList", project], 2)}
peaks = {name: [] for name in sides}
for _ in range(repeats):
    for name, (args, want) in sides.items():
        peaks[name].append(peak_kb(args, want))
check, load = (statistics.median(peaks[n]) for n in sides)
print(f"{actions} actions, median of {repeats} turns")
print(f"peak memory --validate: {check / 1024:8.1f} MB")
print(f"peak memory load only:  {load / 1024:8.1f} MB")
print(f"held by the check beyond the load: {(check - load) * 1024 / actions:8.0f} bytes per action")
print(f"ratio --validate / load: {check / load:6.2f}   goal 1.1 at most")
PY
