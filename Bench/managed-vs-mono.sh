#!/usr/bin/env bash
# The first managed (.NET) call of a process: kestro-run running one action
# whose logic is a managed class (the Greet action of examples/DotNet, run
# on Mono), against the same process running a comment instead, both with
# the package loaded; what the first call adds is set beside a whole
# `mono hello.exe` run, taking turns in the same run of this script. A
# third side, the comment without the package, shows what loading the
# package costs. Prints the median times, the ratio and the machine's load.
#   bash Bench/managed-vs-mono.sh [repeats]
set -euo pipefail
repeats="${1:-11}"
. "$(dirname "${BASH_SOURCE[0]}")/host.sh"
echo 'class Hello { static void Main() { System.Console.WriteLine("Hello, Mono"); } }' > "$tmp/hello.cs"
mcs -nologo -out:"$tmp/hello.exe" "$tmp/hello.cs"

python3 - "$tmp" <<'PY'
import sys
tmp = sys.argv[1]
def project(name, action):
    text = ("project\r\nbegin\r\n  name = " + name + "\r\n  projectid = {7A1B2C3D-4E5F-4607-8A9B-0C1D2E3F4051}\r\n"
            "  target\r\n  begin\r\n    name = Default\r\n    targetid = {C0D1E2F3-0415-4627-8839-4A5B6C7D8E9F}\r\n"
            "    rootaction\r\n    begin\r\n" + action + "    end\r\n  end\r\n"
            "  variable\r\n  begin\r\n    name = Greeting\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\n"
            "end\r\n")
    open(f"{tmp}/{name}.rvp5", "w", newline="").write(text)
project("Managed", "      action.example.dotnet.greet\r\n      begin\r\n"
                   "        actiontypeid = {6E0A3C52-1B7D-4E8F-9A21-5C3D7B9E0F41}\r\n"
                   "        as.Into = Greeting\r\n        as.Who = Mono\r\n      end\r\n")
project("Comment", "      action.comment\r\n      begin\r\n        description = \"nothing to run\"\r\n      end\r\n")
PY
packages="$repo/examples/DotNet"
"$run" --packages "$packages" "$tmp/Managed.rvp5" > "$tmp/transcript.txt" 2>&1 || { cat "$tmp/transcript.txt" >&2; exit 1; }
grep -q 'Greeting' "$tmp/transcript.txt" || { echo "the managed action did not set its variable" >&2; exit 1; }

python3 - "$repo/Bench" "$repeats" "$run" "$tmp" "$packages" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import interleave as il
repeats, run, tmp, packages = int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
print(f"load before: {il.load()}")
managed = il.Side("kestro-run --log none, one managed action", [run, "--log", "none", "--packages", packages, f"{tmp}/Managed.rvp5"])
comment = il.Side("kestro-run --log none, a comment, package loaded", [run, "--log", "none", "--packages", packages, f"{tmp}/Comment.rvp5"])
bare = il.Side("kestro-run --log none, a comment, no package", [run, "--log", "none", f"{tmp}/Comment.rvp5"])
mono = il.Side("mono hello.exe", ["mono", f"{tmp}/hello.exe"])
sides = il.measure([managed, comment, bare, mono], repeats)
print(f"load after:  {il.load()}")
print(f"median of {repeats} interleaved repetitions")
il.table(sides)
first_call = [m - c for m, c in zip(managed.wall, comment.wall)]
with_package = [m - b for m, b in zip(managed.wall, bare.wall)]
import statistics
print(f"first managed call (managed - comment, package loaded): {statistics.median(first_call)*1e3:8.2f} ms")
print(f"managed action and its package (managed - no package):  {statistics.median(with_package)*1e3:8.2f} ms")
print(f"ratio first managed call / mono hello.exe: "
      f"{statistics.median(f / m for f, m in zip(first_call, mono.wall)):6.2f}   goal 2 at most")
PY
