#!/usr/bin/env bash
# What a run costs before and beside its work, in one run of this script:
# - the instructions (callgrind) of the host's process (from the exec of
#   kestro-run-host to its exit; the first image before it and the watcher
#   of programs, small static images, run outside callgrind: their cost is
#   in the CPU times) of a
#   one-action run (a Delay of 0 ms) with --log none and with its run
#   history, of 10,000 no-op actions (--log none) and of loading 100,000
#   actions and running one (--log none), and of the Python engine's start
#   and a warm one-line Python script: counts that the machine's load does
#   not change;
# - the CPU time (user + system, medians of whole processes taking turns)
#   of the one-action runs beside /bin/true, of the 10,000 actions beside
#   make running 10,000 no-op rules (@:), and of the 100,000-action load
#   beside make reading 100,000 rules with an empty recipe.
# With KESTRO_RUN_BEFORE naming another kestro-run (a build of an earlier
# state), it is measured the same way in the same run, and the ratios of
# this host's instructions and CPU to that one's are printed too.
#   bash Bench/startup-costs.sh [repeats]
set -euo pipefail
repeats="${1:-21}"
. "$(dirname "${BASH_SOURCE[0]}")/host.sh"
command -v valgrind >/dev/null || { echo "valgrind is needed (scripts/install-deps.sh)" >&2; exit 1; }
before="${KESTRO_RUN_BEFORE:-}"

python3 - "$repo/Bench" "$tmp" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import noops
tmp = sys.argv[2]
noops.project(f"{tmp}/One.rvp5", 1)
noops.project(f"{tmp}/NoOps.rvp5", 10000)
noops.project(f"{tmp}/Load.rvp5", 1, 100000)
noops.scripts(f"{tmp}/Plain1.rvp5", 1, "")
noops.scripts(f"{tmp}/Py1.rvp5", 1, "x = 1")
noops.scripts(f"{tmp}/Plain101.rvp5", 101, "")
noops.scripts(f"{tmp}/Py101.rvp5", 101, "x = 1")
noops.makefile(f"{tmp}/Makefile.10k", 10000, shell=True)
noops.makefile(f"{tmp}/Makefile.100k", 100000, shell=False)
PY
# Each host runs the one-action project once with its history first, so
# that every measured run with a history appends to one that exists (the
# first run makes the history's file, which costs more).
for host in "$run" $before; do
  "$host" "$tmp/One.rvp5" | grep -q '^RESULT 0 ' || { echo "$host: the one-action project did not run" >&2; exit 1; }
done

python3 - "$repo/Bench" "$repeats" "$tmp" "$run" $before <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import interleave as il
repeats, tmp, hosts = int(sys.argv[2]), sys.argv[3], sys.argv[4:]
names = ["this", "before"]

measures = [("one action, --log none", ["--log", "none", f"{tmp}/One.rvp5"]),
            ("one action, with its history", [f"{tmp}/One.rvp5"]),
            ("10,000 no-op actions, --log none", ["--log", "none", f"{tmp}/NoOps.rvp5"]),
            ("100,000 actions loaded, one run, --log none", ["--log", "none", f"{tmp}/Load.rvp5"])]

def instructions(argv):
    """The instructions of the host's process (callgrind)."""
    return il.instructions(argv, f"{tmp}/cg", skip="*/kestro-run")

print(f"load before: {il.load()}")
print("instructions of the host (callgrind):")
counts = {}
for label, args in measures:
    row = [instructions([h] + args) for h in hosts]
    counts[label] = row
    line = f"  {label:<44} " + "  ".join(f"{n}: {c / 1e6:8.2f} M" for n, c in zip(names, row))
    if len(row) == 2:
        line += f"   this / before: {row[0] / row[1]:5.2f}"
    print(line)

# The Python engine's one-time start (one Set Variable action with a
# one-line Before script, minus the same action without) and a warm
# one-line script (101 such actions minus 101 without, less the start, per
# script).
python = {n: {p: instructions([h, "--log", "none", f"{tmp}/{p}.rvp5"]) for p in ("Plain1", "Py1", "Plain101", "Py101")}
          for h, n in zip(hosts, names)}
derived = {n: (c["Py1"] - c["Plain1"], (c["Py101"] - c["Plain101"] - (c["Py1"] - c["Plain1"])) / 100)
           for n, c in python.items()}
for i, label in enumerate(["the Python engine's start", "a warm one-line script"]):
    row = [derived[n][i] for n in names[:len(hosts)]]
    line = f"  {label:<44} " + "  ".join(f"{n}: {c / 1e6:8.3f} M" for n, c in zip(names, row))
    if len(row) == 2:
        line += f"   this / before: {row[0] / row[1]:5.3f}"
    print(line)

sides = {}
for h, n in zip(hosts, names):
    for label, args in measures:
        sides[(n, label)] = il.Side(f"kestro-run ({n}), {label}", [h] + args)
true = il.Side("/bin/true", ["/bin/true"])
make10k = il.Side("make, 10,000 rules with a no-op recipe (@:)", ["make", "-s", "-f", f"{tmp}/Makefile.10k", "-C", tmp])
make100k = il.Side("make, 100,000 rules with an empty recipe", ["make", "-s", "-f", f"{tmp}/Makefile.100k", "-C", tmp])
one = [s for (n, l), s in sides.items() if l.startswith("one action")]
il.measure(one + [true], repeats, warmup=3)
big = [s for (n, l), s in sides.items() if not l.startswith("one action")]
il.measure(big + [make10k, make100k], max(3, repeats // 4))
print(f"load after:  {il.load()}")
print(f"CPU, medians of {repeats} interleaved repetitions ({max(3, repeats // 4)} for the large runs)")
il.table(list(sides.values()) + [true, make10k, make100k])
against = {measures[0][0]: true, measures[1][0]: true, measures[2][0]: make10k, measures[3][0]: make100k}
for label, _ in measures:
    base = against[label]
    line = f"  CPU ratio {label:<44} / {base.name.split(',')[0]:<9} " + "  ".join(
        f"{n}: {il.ratio(sides[(n, label)], base, key='cpu'):6.2f}" for n in names[:len(hosts)])
    if len(hosts) == 2:
        line += f"   this / before: {il.ratio(sides[('this', label)], sides[('before', label)], key='cpu'):5.2f}"
    print(line)
PY
