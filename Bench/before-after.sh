#!/usr/bin/env bash
# What a change costs a run: this host beside another build of kestro-run
# (KESTRO_RUN_BEFORE, a build of an earlier state), whole processes taking
# turns in the same run of this script, CPU time (user + system, the median
# of the per-pair ratios), each run with --log none:
# - one action (a Delay of 0 ms);
# - 10,000 such actions;
# - 5,000 Set Variable actions, each setting a text made of references to
#   three other variables (the expansion's cost);
# - one action running `cat` on 20 MB of text lines (the program output's
#   way through the runner, the messages and the transcript);
# and the instructions (callgrind) of each host's one-action run and of a
# run of 1,000 such Set Variable actions.
#   KESTRO_RUN_BEFORE=/path/to/old/kestro-run bash Bench/before-after.sh [repeats]
set -euo pipefail
repeats="${1:-15}"
. "$(dirname "${BASH_SOURCE[0]}")/host.sh"
before="${KESTRO_RUN_BEFORE:?KESTRO_RUN_BEFORE must name the kestro-run to compare with}"

python3 - "$repo/Bench" "$tmp" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import noops
tmp = sys.argv[2]
noops.project(f"{tmp}/One.rvp5", 1)
noops.project(f"{tmp}/NoOps.rvp5", 10000)
noops.set_variables(f"{tmp}/Sets.rvp5", 5000)
noops.set_variables(f"{tmp}/Sets1000.rvp5", 1000)
noops.text_lines(f"{tmp}/lines.txt", 20)
noops.cat_project(f"{tmp}/Output.rvp5", f"{tmp}/lines.txt")
PY

python3 - "$repo/Bench" "$repeats" "$run" "$before" "$tmp" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import interleave as il
repeats, run, before, tmp = int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
print(f"load before: {il.load()}")
for name in ("One", "NoOps", "Sets", "Output"):
    path = f"{tmp}/{name}.rvp5"
    now = il.Side(f"{name}: this build", [run, "--log", "none", path])
    old = il.Side(f"{name}: before", [before, "--log", "none", path])
    il.measure([now, old], repeats)
    il.table([now, old])
    print(f"  ratio CPU this/before {il.ratio(now, old, 'cpu'):.3f}  wall {il.ratio(now, old):.3f}")
# The host's own process (kestro-run-host); the small first image runs
# outside callgrind.
skip = "*/kestro-run"
for project, what in (("One", "one-action run"), ("Sets1000", "1,000 Set Variables")):
    counts = {}
    for name, host in (("this build", run), ("before", before)):
        counts[name] = il.instructions([host, "--log", "none", f"{tmp}/{project}.rvp5"], f"{tmp}/cg", skip=skip)
        print(f"{what}, instructions ({name}): {counts[name] / 1e6:.2f} million")
    print(f"  ratio instructions this/before {counts['this build'] / counts['before']:.4f}")
print(f"load after:  {il.load()}")
PY
