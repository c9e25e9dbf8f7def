#!/usr/bin/env bash
# Where a script's work loses to python3: Debian's two builds of the
# interpreter, checked from the files it installs, and the instructions
# (callgrind) of one round of each workload of Bench/python_cpu_work.py in
# four interpreters that each differ from the next in one way or two:
# - A: /usr/bin/python3.11 (optimised by profile and at link time,
#   position-dependent);
# - B: the same objects before the link-time optimisation
#   (libpython3.11.a of libpython3.11-dev linked into a program);
# - C: the shared library's objects before it (libpython3.11-pic.a, also
#   linked into a program: position-independent code, no profile);
# - D: the shared library itself, embedded as kestro-run-host does
#   (Bench/python-embedded.sh).
# A/B is what the link-time optimisation gives the program, B/C the
# profile and position-dependent code, C/D what it gives the library.
#   bash Bench/python-builds.sh [workload...]
set -euo pipefail
bench="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
. "$bench/python-embedded.sh"
command -v valgrind >/dev/null || { echo "valgrind is needed (scripts/install-deps.sh)" >&2; exit 1; }
[ ${#embedded[@]} -gt 0 ] || { echo "no plain embedding could be built (python3.11-config, cc)" >&2; exit 1; }
program=/usr/bin/python3.11
library=$(/usr/bin/python3.11 -c 'import sysconfig; print(sysconfig.get_config_var("LIBDIR") + "/" + sysconfig.get_config_var("INSTSONAME"))')
config=$(/usr/bin/python3.11 -c 'import sysconfig; print(sysconfig.get_config_var("LIBPL"))')
for archive in libpython3.11.a libpython3.11-pic.a; do
  cc -no-pie -o "$tmp/${archive%.a}" "$config/python.o" "$config/$archive" -lm -lz -lexpat -ldl -lpthread -lutil \
    -Xlinker -export-dynamic
done

python3 - "$bench" "$tmp" "$program" "$library" "$config" "${embedded[*]}" "$@" <<'PY'
import re, subprocess, sys
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1])
import interleave, python_cpu_work
bench, tmp, program, library, config, embedded, only = (sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4],
                                                         sys.argv[5], sys.argv[6].split(), sys.argv[7:])
archives = {"program": f"{config}/libpython3.11.a", "library": f"{config}/libpython3.11-pic.a"}
binaries = {"program": program, "library": library}

def lines(*argv):
    return subprocess.run(argv, capture_output=True, text=True, check=True).stdout.splitlines()

def exported_sizes(path):
    sizes = {}
    for line in lines("readelf", "-W", "--dyn-syms", path):
        f = line.split()
        if len(f) >= 8 and f[3] == "FUNC" and f[6] != "UND":
            sizes[f[7].split("@")[0]] = int(f[2])
    return sizes

def archive_sizes(path):
    return {f[3]: int(f[1], 16) for f in map(str.split, lines("nm", "-S", "--defined-only", path))
            if len(f) == 4 and f[2] == "T"}

def section_bytes(path, name):
    return sum(int(f[5], 16) for f in (l.replace("[ ", "[").split() for l in lines("readelf", "-S", "-W", path))
               if len(f) > 5 and f[1] == name)

def relocations(path, kind):
    return sum(1 for l in lines("readelf", "-r", "-W", path) if kind in l)

print("the builds, from the installed files:")
for side in ("program", "library"):
    kind = next(l.split()[1] for l in lines("readelf", "-h", binaries[side]) if l.strip().startswith("Type:"))
    exported, compiled = exported_sizes(binaries[side]), archive_sizes(archives[side])
    both = [n for n in exported if n in compiled]
    changed = sum(1 for n in both if exported[n] != compiled[n])
    hot, cold = section_bytes(archives[side], ".text.hot"), section_bytes(archives[side], ".text.unlikely")
    plain = section_bytes(archives[side], ".text")
    print(f"  {side:8} {binaries[side]}: {kind}; {changed} of {len(both)} exported functions differ in size from its"
          f" objects' (changed at the link); objects: {hot} bytes hot, {cold} unlikely, {plain} plain (profile);"
          f" {relocations(archives[side], 'GOTPC')} loads through the global offset table")

print("instructions of one round of the work (callgrind, millions; ratio to A)")
forms = {"A": [program, "-I", "-B", "-c"], "B": [f"{tmp}/libpython3.11", "-I", "-B", "-c"],
         "C": [f"{tmp}/libpython3.11-pic", "-I", "-B", "-c"], "D": embedded}
print(f"{'workload':40}" + "".join(f" {form:>14}" for form in forms))
work = f"{bench}/python_cpu_work.py"
for name, label, _ in python_cpu_work.WORKLOADS:
    if only and name not in only:
        continue
    code = lambda rounds: f"exec(compile(open('{work}').read(), 'work', 'exec')); measure('{name}', {rounds}, '{tmp}/out')"
    counts = {form: interleave.instructions([*argv, code(1)], f"{tmp}/cg") - interleave.instructions([*argv, code(0)], f"{tmp}/cg")
              for form, argv in forms.items()}
    print(f"{label:40}" + "".join(f" {counts[form] / 1e6:7.1f} ({counts[form] / counts['A']:4.2f})" for form in forms),
          flush=True)
PY
