#!/usr/bin/env bash
# Program output through the run: one execute-program action runs `cat` on
# a file of SIZE megabytes of text lines (70 bytes each), so every line
# passes the process runner, the engine's messages and the transcript
# (written to /dev/null); beside it, in the same run of this script and
# taking turns, `cat` of the same file to /dev/null. The host runs without
# its run history (--log none: the history stores each line as a row of
# its own, a cost of the database) and, for comparison, with it. Prints the
# median times, the cost per line, the ratio and the machine's load.
#   bash Bench/output-vs-cat.sh [SIZE-MB] [repeats]
set -euo pipefail
mb="${1:-100}"
repeats="${2:-5}"
. "$(dirname "${BASH_SOURCE[0]}")/host.sh"

python3 - "$repo/Bench" "$mb" "$tmp" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import noops
mb, tmp = int(sys.argv[2]), sys.argv[3]
count = noops.text_lines(f"{tmp}/lines.txt", mb)
noops.cat_project(f"{tmp}/Output.rvp5", f"{tmp}/lines.txt")
print(count, file=open(f"{tmp}/count", "w"))
PY
count=$(cat "$tmp/count")

"$run" --log none "$tmp/Output.rvp5" > "$tmp/transcript.txt"
# (A message may carry several lines of the output.)
shown=$(grep -o '[0-9]\{9\} the quick brown fox' "$tmp/transcript.txt" | wc -l)
[ "$shown" = "$count" ] || { echo "expected $count output lines in the transcript, found $shown" >&2; exit 1; }

python3 - "$repo/Bench" "$count" "$repeats" "$run" "$tmp" "$mb" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import interleave as il
count, repeats, run, tmp, mb = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6]
print(f"load before: {il.load()}")
host = il.Side("kestro-run --log none, one action running cat", [run, "--log", "none", f"{tmp}/Output.rvp5"])
logged = il.Side("kestro-run with its history", [run, f"{tmp}/Output.rvp5"])
cat = il.Side("cat file > /dev/null", ["cat", f"{tmp}/lines.txt"])
sides = il.measure([host, logged, cat], repeats)
print(f"load after:  {il.load()}")
print(f"{mb} MB, {count} lines, median of {repeats} interleaved repetitions")
il.table(sides, per=count, unit="line")
print(f"ratio kestro-run --log none / cat: {il.ratio(host, cat):7.2f}   goal 3 at most")
print(f"ratio kestro-run with history / cat: {il.ratio(logged, cat):7.2f}")
PY
