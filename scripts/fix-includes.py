#!/usr/bin/env python3
"""Rewrites the quoted #include lines of the given files to the spelling from
the source root: a header under Src/ is spelled from Src
("RTL/Kestro.RTL.Format.h"), a test-support header under
Tests/ from Tests ("Core/Variables/ExpressionFakes.h").

Any old spelling is recognised by the header's file name: a bare name
("Kestro.Core.RTL.Variant.h", now "Kestro.RTL.Variant.h"), a path relative to an old include folder
("XML/Kestro.Platform.XML.h", "../Options/OptionsTestSupport.h"), or the old
name of a renamed unit (scripts/include-renames.txt). Headers are found by
walking Src/ and Tests/ at run time, so new files are known as soon as they
exist. A name that two headers share is left as it is and reported.

Usage: scripts/fix-includes.py FILE...   (prints the files it changed)
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE = re.compile(r'^(\s*#\s*include\s+)"([^"]+)"(.*)$')


def load_renames():
    renames = {}
    path = os.path.join(ROOT, 'scripts', 'include-renames.txt')
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.split('#', 1)[0].strip()
            if line:
                old, new = line.split()
                renames[old] = new
    return renames


def index_headers():
    """Maps each header's file name to its spelling from Src or Tests."""
    found = {}
    for top in ('Src', 'Tests'):
        base = os.path.join(ROOT, top)
        for d, dirs, files in os.walk(base):
            dirs[:] = sorted(x for x in dirs if not x.startswith('.') and x != 'corpus')
            for f in files:
                if f.endswith(('.h', '.hpp', '.inc')):
                    rel = os.path.relpath(os.path.join(d, f), base)
                    found.setdefault(f, []).append(rel)
    return found


def main(argv):
    renames = load_renames()
    headers = index_headers()
    status = 0
    for name in argv:
        with open(name, encoding='utf-8') as f:
            lines = f.read().split('\n')
        changed = False
        for i, line in enumerate(lines):
            m = INCLUDE.match(line)
            if not m:
                continue
            spelled = m.group(2)
            base = os.path.basename(spelled)
            # An entry may name the old spelling whole, where another header
            # still carries the old file name.
            base = renames.get(spelled, renames.get(base, base))
            places = headers.get(base)
            if not places:
                continue  # not one of ours (or not written yet)
            if len(places) > 1:
                sys.stderr.write(f'{name}:{i + 1}: "{base}" names {len(places)} headers '
                                 f'({", ".join(places)}); left as it is\n')
                status = 1
                continue
            if places[0] != spelled:
                lines[i] = f'{m.group(1)}"{places[0]}"{m.group(3)}'
                changed = True
        if changed:
            with open(name, 'w', encoding='utf-8') as f:
                f.write('\n'.join(lines))
            print(name)
    return status


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
