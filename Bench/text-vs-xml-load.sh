#!/usr/bin/env bash
# Loading a project in the text format against loading the same project in
# XML, each a whole kestro-run process: the host only loading it (asked for
# a list the project does not have, it ends right after the load) and
# checking it (--validate), on a project of many Set Variable actions (each
# with three properties, one a reference to a variable), and on one of many
# actions with a one-line JavaScript script each. The sides take turns in a
# new random order each round. Prints the median wall time and peak resident
# memory of each, and the ratios text / XML with their goals: the text
# reader keeps the line of every object and of every property it reads, for
# the messages that name them, and must still load as fast as the XML reader
# and hold no more beside the project than it does.
#   bash Bench/text-vs-xml-load.sh [actions] [repeats] [script actions]
set -euo pipefail
actions="${1:-100000}"
repeats="${2:-5}"
scripts="${3:-5000}"
. "$(dirname "${BASH_SOURCE[0]}")/host.sh"

# The files are written by a process of their own: a process started from
# one holding the generated text would count that text in its peak memory.
python3 - "$tmp" "$actions" "$scripts" <<'PY'
import sys
from xml.sax.saxutils import escape
tmp, actions, scripts = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

# One tree of objects, each (serialize name, [(property, value)], [children],
# script or None), written in both formats.
def action(i, script):
    props = [("description", f"Step {i}"), ("newvalue", f"value {i} of %Result%"), ("variablename", "Result")]
    children = [("action.script", [("name", "AfterAction"), ("scriptlanguage", "JavaScript")], [],
                 "Count = Count + 1;")] if script else []
    return ("action.variable.set", props, children, None)

def project(count, script):
    root = ("rootaction", [], [action(i, script) for i in range(count)], None)
    target = ("target", [("name", "Default")], [root], None)
    variables = [("variable", [("name", n), ("variabletype", t)], [], None)
                 for n, t in (("Result", "btString"), ("Count", "btInteger"))]
    return ("project", [("name", "Many")], [target] + variables, None)

def text(node, indent, out):
    name, props, children, script = node
    pad = "  " * indent
    out += [pad + name, pad + "begin"]
    for key, value in props:
        out.append(f'{pad}  {key} = "{value}"' if " " in value or "%" in value else f"{pad}  {key} = {value}")
    if script is not None:
        out += [f"{pad}  script >", f"{pad}  beginscript", f"{pad}    {script}", f"{pad}  endscript"]
    for child in children:
        text(child, indent + 1, out)
    out.append(pad + "end")

def xml(node, out):
    name, props, children, script = node
    out.append(f"<{name}>")
    for key, value in props:
        out.append(f"<{key}>{escape(value)}</{key}>")
    if script is not None:
        out.append(f"<script>{escape(script)}</script>")
    for child in children:
        xml(child, out)
    out.append(f"</{name}>")

def write(stem, tree):
    lines = []
    text(tree, 0, lines)
    with open(f"{tmp}/{stem}.rvp5", "w") as f:
        f.write("\r\n".join(lines) + "\r\n")
    lines = ['<?xml version="1.0"?>', "<runvale>"]
    xml(tree, lines)
    lines.append("</runvale>")
    with open(f"{tmp}/{stem}.rvx5", "w") as f:
        f.write("\r\n".join(lines) + "\r\n")

write("Many", project(actions, False))
write("Scripts", project(scripts, True))
PY

python3 - "$run" "$tmp" "$actions" "$repeats" "$scripts" <<'PY'
import os, random, statistics, subprocess, sys, time
run, tmp, actions, repeats, scripts = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])

def measure(args, want):
    start = time.perf_counter()
    child = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != want:
        sys.exit(f"{' '.join(args)} ended with {code}, expected {want}")
    return seconds, usage.ru_maxrss

load = ["--log", "none", "--list", "NoSuchList"]
sides = {}
for stem, label in (("Many", f"{actions} actions"), ("Scripts", f"{scripts} scripts")):
    for ext, fmt in ((".rvp5", "text"), (".rvx5", "XML")):
        sides[(label, "load", fmt)] = ([run, *load, f"{tmp}/{stem}{ext}"], 2)
        if stem == "Many":
            sides[(label, "--validate", fmt)] = ([run, "--validate", f"{tmp}/{stem}{ext}"], 0)
found = {side: [] for side in sides}
for _ in range(repeats):
    order = list(sides)
    random.shuffle(order)
    for side in order:
        found[side].append(measure(*sides[side]))

def median(side, i):
    return statistics.median(r[i] for r in found[side])

print(f"median of {repeats} turns")
for side in sides:
    print(f"  {' '.join(side):40s} {median(side, 0):8.3f} s {median(side, 1) / 1024:9.1f} MB")
print("ratios text / XML of the same project:")
# The goals: what the text reader cost beside the XML reader before it kept
# the line of every property (the mean of two runs at 100,000 actions: load
# 0.97x, --validate 1.00x, 5,000 scripts 1.11x; peak memory 0.73x, and 0.85x
# for the scripts), with 10 % more time (5 % for the scripts) and 5 % more
# memory. Keeping each property's line in a map by name read 1.32x, 1.17x
# and 1.42x here, and took 0.88x and 0.95x the memory.
goals = {"load": (1.06, 0.77), "--validate": (1.10, 0.77), "scripts": (1.17, 0.89)}
for label, what in sorted({(s[0], s[1]) for s in sides}):
    goal = goals["scripts" if label.endswith("scripts") else what]
    for i, unit in ((0, "time"), (1, "peak memory")):
        r = median((label, what, "text"), i) / median((label, what, "XML"), i)
        verdict = "met" if r <= goal[i] else "NOT met"
        print(f"  {label + ' ' + what + ' ' + unit:40s} {r:6.2f}x   goal {goal[i]:.2f}x: {verdict}")
PY
