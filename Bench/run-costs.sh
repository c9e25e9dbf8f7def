#!/usr/bin/env bash
# What every run and every Python script costs, each beside a baseline in
# the same run of this script (whole kestro-run processes, taking turns;
# CPU time, user + system, medians):
# - the end of a run with many processes on the machine: a one-action run
#   while 1,000 more processes (sleep) run, against the same run without
#   them, in alternating rounds (a run reads nothing of processes it did
#   not start);
# - a one-line Python script: 1,000 Set Variable actions that each run one
#   as their Before script, minus the same 1,000 without, per script once
#   the engine runs (the same for one action taken off),
#   against python3 running the line 1,000 times (compiled anew, fresh
#   globals: what a script is at least) minus python3 that runs nothing;
# - the Python engine's one-time start: one such action minus one without,
#   against python3's own start (python3 -c pass).
# python3 is the runtime's own (/usr/bin/python3.11), not a wrapper that
# a PATH may put first.
#   bash Bench/run-costs.sh [repeats]
set -euo pipefail
repeats="${1:-11}"
. "$(dirname "${BASH_SOURCE[0]}")/host.sh"
python=/usr/bin/python3.11
[ -x "$python" ] || python=$(command -v python3)

python3 - "$repo/Bench" "$repeats" "$run" "$tmp" "$python" <<'PY'
import os, signal, statistics, subprocess, sys
sys.path.insert(0, sys.argv[1])
import interleave as il
import noops
repeats, run, tmp, python = int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]

def project(name, count, script):
    path = f"{tmp}/{name}.rvp5"
    noops.scripts(path, count, script)
    return path

def host(name, path):
    return il.Side(name, [run, "--log", "none", path])

print(f"load before: {il.load()}")

# The end of a run beside 1,000 more processes.
one = project("One", 1, "")
quiet = host("one action", one)
crowded = host("one action, 1,000 more processes", one)
il.measure([quiet], 1, warmup=2)
rounds = 3
for _ in range(rounds):
    il.measure([quiet], repeats, warmup=0)
    sleepers = [subprocess.Popen(["sleep", "600"], stdin=subprocess.DEVNULL, close_fds=False) for _ in range(1000)]
    try:
        il.measure([crowded], repeats, warmup=0)
    finally:
        for p in sleepers:
            p.send_signal(signal.SIGKILL)
        for p in sleepers:
            p.wait()

# Python scripts.
scripts = 1000
sides = [host("1,000 one-line scripts", project("Py1000", scripts, "x = 1")),
         host("1,000 actions without", project("Plain1000", scripts, "")),
         host("one script", project("Py1", 1, "x = 1")),
         host("one action without", project("Plain1", 1, "")),
         il.Side("python3: the line 1,000 times",
                 [python, "-c", f"for _ in range({scripts}): exec(compile('x = 1', '<s>', 'exec'), {{}})"]),
         il.Side("python3 -c pass", [python, "-c", "pass"])]
il.measure(sides, repeats, warmup=1)
print(f"load after:  {il.load()}")
print(f"median of {repeats} interleaved repetitions ({rounds} rounds with and without the processes)")
il.table([quiet, crowded] + sides)

def cpu(side):
    return statistics.median(side.cpu)

py, plain, py1, plain1, lines, bare = sides
print(f"ratio one action with 1,000 more processes / without:  {cpu(crowded) / cpu(quiet):6.2f}   goal 1.10 at most")
# Once the engine runs: the engine's start (the one-script side) taken off.
per_script = ((cpu(py) - cpu(plain)) - (cpu(py1) - cpu(plain1))) / (scripts - 1)
per_line = (cpu(lines) - cpu(bare)) / scripts
print(f"a one-line script: {per_script * 1e6:7.1f} us CPU; python3 running the line: {per_line * 1e6:7.1f} us")
print(f"ratio per script / per line in python3:              {per_script / per_line:6.2f}")
start = cpu(py1) - cpu(plain1)
print(f"the Python engine's start: {start * 1e3:7.2f} ms CPU; python3's own start: {cpu(bare) * 1e3:7.2f} ms")
print(f"ratio engine start / python3 start:                  {start / cpu(bare):6.2f}")
PY
