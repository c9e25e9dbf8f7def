#!/usr/bin/python3
"""Every function an API header declares and does not define is one the
installed library exports, so that a host or plug-in that calls it links.

  check-exports.py <include folder> <API header list> <library>...

The API headers are those the list names (one per line, or `#include "..."`
lines: the installed Kestro.Core.h). They are parsed together with libclang
as C++20 with the include folder alone; each function, member function,
constructor, destructor or conversion declared in one of them without a
body in the unit (not pure, deleted, defaulted or a template) must be among
the names the libraries define in their dynamic symbol tables
(`nm -D --defined-only`). A constructor or destructor counts when any of
its variants is there (the compiler emits the complete and base variants as
one where they are the same). Prints what is missing, demangled, by header,
and exits 1 when anything is.

Runs with the system's Python, whose libclang bindings (python3-clang-14)
it needs.
"""
import re
import subprocess
import sys

import clang.cindex as ci


def load_libclang():
    for name in ("libclang-14.so.1", "libclang.so.1", "libclang-14.so"):
        try:
            ci.Config.set_library_file(name)
            ci.Index.create()
            return
        except Exception:  # pylint: disable=broad-except
            ci.Config.loaded = False
    raise SystemExit("check-exports: libclang was not found (install python3-clang-14)")


def api_headers(list_file):
    headers = []
    with open(list_file, encoding="utf-8") as f:
        for line in f:
            m = re.match(r'\s*#\s*include\s*"([^"]+)"', line)
            if m:
                headers.append(m.group(1))
            elif line.strip() and not line.lstrip().startswith(("//", "#")):
                headers.append(line.strip())
    return headers


FUNCTION_KINDS = {
    ci.CursorKind.FUNCTION_DECL,
    ci.CursorKind.CXX_METHOD,
    ci.CursorKind.CONSTRUCTOR,
    ci.CursorKind.DESTRUCTOR,
    ci.CursorKind.CONVERSION_FUNCTION,
}
# Declarations inside these are not functions of the library (their code is
# made where they are used).
TEMPLATE_KINDS = {
    ci.CursorKind.CLASS_TEMPLATE,
    ci.CursorKind.CLASS_TEMPLATE_PARTIAL_SPECIALIZATION,
    ci.CursorKind.FUNCTION_TEMPLATE,
}
# Token texts after a declarator that mean it needs no symbol.
NO_SYMBOL = re.compile(r"=\s*(0|delete|default)\s*;?\s*$")


def declared_functions(tu, wanted):
    """(header, mangled name, cursor) of each function declared without a
    body in a wanted header."""
    found = []

    def walk(cursor):
        for child in cursor.get_children():
            loc = child.location
            if loc.file is None:
                walk(child)
                continue
            if child.kind in TEMPLATE_KINDS:
                continue
            if child.kind in FUNCTION_KINDS:
                header = wanted.get(loc.file.name)
                if header and not child.is_definition() and not child.is_pure_virtual_method():
                    text = " ".join(t.spelling for t in child.get_tokens())
                    definition = child.get_definition()
                    if definition is None and not NO_SYMBOL.search(text) and not child.is_default_method():
                        found.append((header, child.mangled_name, child))
                continue
            walk(child)

    walk(tu.cursor)
    return found


def qualified(cursor):
    """The function's name with its scopes and parameters."""
    scopes = []
    parent = cursor.semantic_parent
    while parent is not None and parent.kind != ci.CursorKind.TRANSLATION_UNIT:
        if parent.spelling:
            scopes.append(parent.spelling)
        parent = parent.semantic_parent
    return "::".join(list(reversed(scopes)) + [cursor.displayname])


def exported(libraries):
    names = set()
    for lib in libraries:
        out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            parts = line.split()
            if len(parts) >= 3:
                names.add(parts[2].split("@")[0])
    return names


# The variants of a constructor (C1 complete, C2 base, C3 allocating) and a
# destructor (D0 deleting, D1 complete, D2 base).
VARIANT = re.compile(r"(C[123]|D[012])(?=E|I|B)")


def variants(name):
    out = {name}
    for m in VARIANT.finditer(name):
        kind = m.group(1)[0]
        for v in ("C1", "C2", "C3") if kind == "C" else ("D0", "D1", "D2"):
            out.add(name[: m.start()] + v + name[m.end():])
    return out


def main(argv):
    if len(argv) < 4:
        raise SystemExit(__doc__)
    include, list_file, libraries = argv[1], argv[2], argv[3:]
    load_libclang()
    headers = api_headers(list_file)
    if not headers:
        raise SystemExit(f"check-exports: {list_file} names no header")
    wanted = {f"{include}/{h}": h for h in headers}
    source = "".join(f'#include "{h}"\n' for h in headers)
    index = ci.Index.create()
    tu = index.parse("api.cpp", args=["-x", "c++", "-std=c++20", f"-I{include}"],
                     unsaved_files=[("api.cpp", source)])
    errors = [d for d in tu.diagnostics if d.severity >= ci.Diagnostic.Error]
    if errors:
        for d in errors:
            print(f"check-exports: {d}", file=sys.stderr)
        raise SystemExit("check-exports: the API headers do not parse")
    names = exported(libraries)
    declared = declared_functions(tu, wanted)
    missing = sorted({(h, qualified(d), m) for h, m, d in declared if not variants(m) & names})
    for header, shown, mangled in missing:
        print(f"{header}: {shown} ({mangled}) is declared but not exported", file=sys.stderr)
    print(f"check-exports: {len(declared) - len(missing)} of {len(declared)} functions the API headers declare are exported")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
