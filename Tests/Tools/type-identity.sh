#!/usr/bin/env bash
# One copy of each type and of each object the language makes one per
# program, across the objects a run loads together (the host, the library,
# its plug-ins and modules): type information, a static variable of an
# inline function or its guard, an inline or template static variable that
# one object keeps to itself (bound inside it, not exported) while another
# object names it too would be two at run time, and `&typeid`, a catch or a
# dynamic_cast across them would compare two objects that should be one, or
# a registry would be kept twice. What is each object's own by the language
# (an anonymous namespace, a static name) and what may come twice without
# harm (vtables, type names) is left out. No program copies the library's
# vtables or type information into itself either (a copy relocation).
# Each program is checked with the shared objects (they may all be loaded
# into it); programs are never loaded together.
#   bash Tests/Tools/type-identity.sh PROGRAM... -- SHARED-OBJECT...
set -u
python3 - "$@" <<'PY'
import re, subprocess, sys

args = sys.argv[1:]
programs, shared = args[:args.index("--")], args[args.index("--") + 1:]
local, named = {}, {}
for path in programs + shared:
    out = subprocess.run(["nm", path], capture_output=True, text=True).stdout
    if not out.strip():  # stripped: only its exports tell
        out = subprocess.run(["nm", "-D", path], capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2:
            continue
        kind, name = parts[-2], parts[-1]
        # Mangled names of data: type information (_ZTI), guards (_ZGV),
        # static variables of functions (_ZZ) and variables (_ZN...).
        # An interface's identifier (a constant compared by value) and its
        # registration (the first one made stands) are each object's own;
        # so are the standard library's constants and the type information
        # of function types (the sanitizers' checks of indirect calls,
        # which compare them by name).
        if (not name.startswith("_Z") or re.match(r"_ZT[VSTC]|_ZL|_ZZL|_ZGVZL|_ZTIP*K?F|_ZN?S[ta]|_ZZN?S[ta]|_ZGVZ?N?S[ta]", name)
                or "_GLOBAL__N" in name or re.search(r"(3IID|5CLSID|20InterfaceRegistered_)E$", name)):
            continue
        if kind in "bdrs":  # defined, and kept inside the object
            local.setdefault(name, set()).add(path)
        else:  # defined to be shared, or needed from another object
            named.setdefault(name, set()).add(path)
faults = []
for program in programs:
    together = {program, *shared}
    for name, owners in sorted(local.items()):
        owners = owners & together
        others = named.get(name, set()) & together - owners
        if owners and others:
            shown = subprocess.run(["c++filt", name], capture_output=True, text=True).stdout.strip()
            faults.append(f"{shown}: kept inside {', '.join(sorted(owners))}; also in {', '.join(sorted(others))}")
for path in programs + shared:
    relocations = subprocess.run(["readelf", "-rW", path], capture_output=True, text=True).stdout
    for line in relocations.splitlines():
        fields = line.split()
        if "R_X86_64_COPY" in line and len(fields) > 4 and re.match(r"_ZT[IV]N6Kestro", fields[4]):
            faults.append(f"{path}: a copy relocation of {fields[4]}")
for fault in faults[:40]:
    print(f"FAIL {fault}")
if faults:
    print(f"FAIL {len(faults)} objects would be two at run time")
    sys.exit(1)
print(f"ok   one of each type and object across {len(shared)} shared objects and each of {len(programs)} programs")
PY
