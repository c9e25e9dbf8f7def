#!/usr/bin/env bash
# What a script's own work costs: five workloads that wait for nothing,
# four of them mostly in the interpreter's C code, each timed as the CPU
# time of the thread that does it (time.thread_time around the work, not
# the start), in three forms taking turns: a kestro-run script, the plain
# program that embeds the interpreter's shared library as kestro-run-host
# does and nothing else (Bench/python-embedded.sh), and python3 -I -B. A
# ratio is the median of the per-turn ratios, printed with the machine's
# load:
# - re.findall of an e-mail pattern over 1.6 MB of words;
# - json.loads of a 2.8 MB document;
# - json.dumps of the object it gives;
# - sorted of a list of 1,000,000 random integers;
# - a pure-Python loop (arithmetic on integers).
# host (kestro-run / embedded) is what the host adds; library (embedded /
# python3) is the difference of the interpreter's builds, Debian's shared
# library against its python3 program. Where valgrind is at hand, the
# instructions of each workload's work follow (callgrind, every thread of
# every process of the form: a run with the work less the same run
# without it), which the machine's load does not change.
#   bash Bench/python-cpu-vs-python3.sh [repeats [workload...]]
# (workloads: re_findall json_loads json_dumps sorted_ints python_loop)
set -euo pipefail
repeats="${1:-5}"
shift || true
. "$(dirname "${BASH_SOURCE[0]}")/host.sh"
. "$(dirname "${BASH_SOURCE[0]}")/python-embedded.sh"
python=/usr/bin/python3

python3 - "$repo/Bench" "$repeats" "$run" "$tmp" "$python" "${embedded[*]}" "$@" <<'PY'
import shutil, statistics, sys
sys.path.insert(0, sys.argv[1])
sys.dont_write_bytecode = True
import interleave, python_cpu_work, python_sides
repeats, run, tmp, python, embedded, only = (int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5],
                                             sys.argv[6].split(), sys.argv[7:])
work = f"{sys.argv[1]}/python_cpu_work.py"
names = python_cpu_work.WORKLOADS
names = [entry for entry in names if not only or entry[0] in only]

def sides_of(name, rounds):
    out = f"{tmp}/{name}.out"
    code = f"exec(compile(open('{work}').read(), 'work', 'exec')); measure('{name}', {rounds}, '{out}')"
    return python_sides.sides(run, python, embedded, code, f"{tmp}/{name}-{rounds}.rvp5"), out

print(f"load before: {interleave.load()}")
results = {}
for name, _, rounds in names:
    sides, out = sides_of(name, rounds)
    times = python_sides.take_turns(sides, out, repeats)
    def per_turn(a, b):
        return statistics.median(x / y for x, y in zip(times[a], times[b])) if b in times else float("nan")
    results[name] = ({side: statistics.median(t) for side, t in times.items()},
                     {"host": per_turn("kestro-run", "embedded"), "library": per_turn("embedded", "python3"),
                      "total": per_turn("kestro-run", "python3")})
print(f"load after:  {interleave.load()}")
print(f"median of {repeats} turns, the working thread's CPU time (seconds)")
print(f"{'workload':40} {'kestro-run':>10} {'embedded':>9} {'python3':>8} {'host':>6} {'library':>8} {'total':>6}")
for name, label, _ in names:
    times, ratio = results[name]
    print(f"{label:40} {times['kestro-run']:10.3f} {times.get('embedded', float('nan')):9.3f} {times['python3']:8.3f} "
          f"{ratio['host']:6.2f} {ratio['library']:8.2f} {ratio['total']:6.2f}")
print("host: kestro-run / embedded; library: embedded / python3; total: kestro-run / python3")
if not embedded:
    print("no plain embedding could be built (python3.11-config, cc): host and library are not shown")

if not shutil.which("valgrind"):
    print("no valgrind: the instructions are not counted")
    sys.exit(0)

print("instructions of one round of the work (callgrind, millions)")
print(f"{'workload':40} {'kestro-run':>10} {'embedded':>9} {'python3':>8} {'host':>6} {'library':>8} {'total':>6}")
for name, label, _ in names:
    with_work, _ = sides_of(name, 1)
    without, _ = sides_of(name, 0)
    counts = {side: interleave.instructions(with_work[side], f"{tmp}/cg") -
              interleave.instructions(without[side], f"{tmp}/cg") for side in with_work}
    millions = {side: count / 1e6 for side, count in counts.items()}
    nan = float("nan")
    host = counts["kestro-run"] / counts["embedded"] if "embedded" in counts else nan
    library = counts["embedded"] / counts["python3"] if "embedded" in counts else nan
    print(f"{label:40} {millions['kestro-run']:10.1f} {millions.get('embedded', nan):9.1f} {millions['python3']:8.1f} "
          f"{host:6.2f} {library:8.2f} {counts['kestro-run'] / counts['python3']:6.2f}")
PY
