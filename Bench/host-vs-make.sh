#!/usr/bin/env bash
# End-to-end cost of the test host: a project of N no-op actions (Delay of
# 0 ms, the lightest action that is stepped) loaded and run by kestro-run
# with its transcript written to /dev/null, beside `make` running N no-op
# rules in the same run of this script, the sides taking turns. Prints the
# median wall times, the cost per action or rule, and the ratios.
#   bash Bench/host-vs-make.sh [N] [repeats]
set -euo pipefail
n="${1:-10000}"
repeats="${2:-5}"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# KESTRO_RUN names another kestro-run; else build-release/bin/kestro-run is
# built when missing or stale.
run="${KESTRO_RUN:-}"
if [ -z "$run" ]; then
  bash "$repo/scripts/run.sh" --help >/dev/null
  run="$repo/build-release/bin/kestro-run"
fi
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

python3 - "$n" "$tmp" <<'PY'
import sys
n, tmp = int(sys.argv[1]), sys.argv[2]
actions = "".join("      action.delay\r\n      begin\r\n        delay = 0\r\n      end\r\n" for _ in range(n))
project = ("project\r\nbegin\r\n  name = NoOps\r\n  projectid = {5B0E4C1A-2D3F-4A5B-8C6D-7E8F9A0B1C2D}\r\n"
           "  target\r\n  begin\r\n    name = Default\r\n    targetid = {0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0}\r\n"
           "    rootaction\r\n    begin\r\n" + actions + "    end\r\n  end\r\nend\r\n")
open(f"{tmp}/NoOps.rvp5", "w", newline="").write(project)
rules = " ".join(f"r{i}" for i in range(n))
with open(f"{tmp}/Makefile.shell", "w") as f:
    f.write(f".PHONY: all {rules}\nall: {rules}\n")
    f.writelines(f"r{i}:\n\t@:\n" for i in range(n))
with open(f"{tmp}/Makefile.empty", "w") as f:
    f.write(f".PHONY: all {rules}\nall: {rules}\n")
    f.writelines(f"r{i}: ;\n" for i in range(n))
PY

now() { date +%s%N; }
# Wall time in nanoseconds of one run of the given command.
timed() {
  local t0 t1
  t0=$(now); "$@" >/dev/null 2>&1 || { echo "command failed: $*" >&2; exit 1; }; t1=$(now)
  echo $((t1 - t0))
}

"$run" "$tmp/NoOps.rvp5" > "$tmp/transcript.txt"
started=$(grep -c 'ActionStart ' "$tmp/transcript.txt")
[ "$started" = "$n" ] || { echo "expected $n actions to run, $started did" >&2; exit 1; }

# The three sides take turns in every repetition, so that a change in the
# machine's load falls on all of them alike.
host=() make_shell=() make_empty=()
for _ in $(seq "$repeats"); do
  host+=("$(timed "$run" "$tmp/NoOps.rvp5")")
  make_shell+=("$(timed make -s -f "$tmp/Makefile.shell" -C "$tmp")")
  make_empty+=("$(timed make -s -f "$tmp/Makefile.empty" -C "$tmp")")
done
python3 - "$n" "${host[*]}" "${make_shell[*]}" "${make_empty[*]}" <<'PY'
import statistics, sys
n = int(sys.argv[1])
host, mshell, mempty = ([int(x) for x in a.split()] for a in sys.argv[2:5])
def row(name, times):
    ns = statistics.median(times)
    print(f"{name:<44} {ns/1e9:9.3f} s  {ns/n/1e3:9.2f} us/item")
print(f"{n} items, median of {len(host)} interleaved repetitions, wall time")
row("kestro-run (load + run + transcript)", host)
row("make, rules with a no-op recipe (@:)", mshell)
row("make, rules with an empty recipe", mempty)
# The ratio of each repetition's pair, then the median of those.
def ratio(a, b):
    return statistics.median(x / y for x, y in zip(a, b))
print(f"ratio kestro-run / make (@: recipes):   {ratio(host, mshell):6.2f}   goal below 1")
print(f"ratio kestro-run / make (empty recipes): {ratio(host, mempty):6.2f}   goal 2 at most")
PY
