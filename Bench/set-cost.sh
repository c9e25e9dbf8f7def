#!/usr/bin/env bash
# What setting a variable costs against the number of variables the project
# declares: whole kestro-run processes taking turns, CPU time (user +
# system, medians), each run with --log none. Every project declares text
# variables V0, V1, ... and one macro variable (its default reads V0), and
# sets its variables in turn:
# - by 3,000 Set Variable actions, among 3,000 variables and among 500, each
#   less the same project with one set: the ratio of the two costs per set
#   is 1 when a set's cost does not depend on the number of variables, 6
#   when it grows with it;
# - the same by one Python script that sets them 30,000 times (a script's
#   set costs a tenth of an action's: as many sets would be lost in the
#   run's own cost);
# - and the whole runs of 3,000 Set Variable actions among 3,000 variables
#   against 500 among 500 (6 when a run grows with its sets alone).
# With KESTRO_RUN_BEFORE naming another kestro-run (a build of an earlier
# state), it is measured the same way in the same run.
#   bash Bench/set-cost.sh [repeats]
set -euo pipefail
repeats="${1:-7}"
. "$(dirname "${BASH_SOURCE[0]}")/host.sh"

python3 - "$repo/Bench" "$repeats" "$tmp" "$run" ${KESTRO_RUN_BEFORE:-} <<'PY'
import statistics, sys
sys.path.insert(0, sys.argv[1])
import interleave as il
import noops
repeats, tmp, hosts = int(sys.argv[2]), sys.argv[3], sys.argv[4:]
names = ["this build", "before"][:len(hosts)]

many = {"actions": 3000, "script": 30000}
projects = {}
for how, script in (("actions", False), ("script", True)):
    whole = ((500, 500),) if how == "actions" else ()
    for declared, sets in ((3000, many[how]), (3000, 1), (500, many[how]), (500, 1)) + whole:
        path = f"{tmp}/{how}-{declared}-{sets}.rvp5"
        noops.many_variables(path, declared, sets, script)
        projects[(how, declared, sets)] = path

print(f"load before: {il.load()}")
sides = {(n, key): il.Side(f"{n}: {key[0]}, {key[2]} sets among {key[1]}", [h, "--log", "none", path])
         for h, n in zip(hosts, names) for key, path in projects.items()}
il.measure(list(sides.values()), repeats)
print(f"load after:  {il.load()}")
print(f"CPU, medians of {repeats} interleaved repetitions")
il.table(list(sides.values()))

def cpu(n, how, declared, sets):
    return statistics.median(sides[(n, (how, declared, sets))].cpu)

for how in ("actions", "script"):
    for n in names:
        per = {d: (cpu(n, how, d, many[how]) - cpu(n, how, d, 1)) / (many[how] - 1) for d in (3000, 500)}
        line = (f"{n}, {how}: a set among 3,000 variables {per[3000] * 1e6:8.1f} us, among 500 {per[500] * 1e6:8.1f} us;"
                f" ratio {per[3000] / per[500]:5.2f} (1 when a set does not depend on the variables, 6 when linear)")
        if how == "actions":
            line += f"; 3,000 among 3,000 / 500 among 500, whole runs: {cpu(n, how, 3000, 3000) / cpu(n, how, 500, 500):5.2f}"
        print(line)
PY
