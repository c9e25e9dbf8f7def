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

python3 - "$mb" "$tmp" <<'PY'
import sys
mb, tmp = int(sys.argv[1]), sys.argv[2]
line = "%09d the quick brown fox jumps over the lazy dog, 0123456789 ABCDEF\n"
count = mb * 1000 * 1000 // len(line % 0)
with open(f"{tmp}/lines.txt", "w") as f:
    for start in range(0, count, 10000):
        f.write("".join(line % i for i in range(start, min(count, start + 10000))))
project = ("project\r\nbegin\r\n  name = Output\r\n  projectid = {3C6A1E2B-7D4F-4B8A-9E5C-1F2A3B4C5D6E}\r\n"
           "  target\r\n  begin\r\n    name = Default\r\n    targetid = {8E7D6C5B-4A39-4281-9F0E-D1C2B3A49586}\r\n"
           "    rootaction\r\n    begin\r\n"
           "      action.kestrorun.program\r\n      begin\r\n"
           f"        parameters = {tmp}/lines.txt\r\n        program = /bin/cat\r\n      end\r\n"
           "    end\r\n  end\r\nend\r\n")
open(f"{tmp}/Output.rvp5", "w", newline="").write(project)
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
