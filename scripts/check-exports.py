#!/usr/bin/python3
"""Every function, data object and class an API header declares can be
used from a host or plug-in: what the unit of such a program does not make
itself, the installed library exports.

  check-exports.py <include folder> <API header list> <library>...

The API headers are those the list names (one per line, or `#include "..."`
lines: the installed Kestro.Core.h). They are parsed together with libclang
as C++20 with the include folder alone, and of what is declared in one of
them (not in a template, not in an unnamed namespace):
  - each function, member function, constructor, destructor or conversion
    declared without a body in the unit (not pure, deleted or defaulted);
  - each data object declared and not defined there (an `extern` object, a
    static data member defined out of its class);
  - the virtual table and the type information of each polymorphic class
    whose key function (its first virtual function that is neither pure
    nor inline) is the library's: a unit that makes, derives from,
    `dynamic_cast`s to or catches such a class refers to both, and only
    the library's unit that defines the key function makes them;
  - of the library's classes such a class derives from (declared in any
    header of the include folder), the virtual functions without a body,
    which the vtable of a class derived from it names, and the virtual
    table and type information as above;
must be among the names the libraries define in their dynamic symbol
tables (`nm -D --defined-only`). A constructor or destructor counts when any
of its variants is there (the compiler emits the complete and base variants
as one where they are the same).

Then a probe is built as a host builds: a unit that includes the API
headers, takes the address of every function above (by its symbol; not
the constructors and destructors), of every public data object and the
type information of every public polymorphic class above, compiled with the
include folder alone ($CXX, else g++) and linked as a shared object with
-z defs against the libraries, so that a name the library lacks fails its
link as it would a host's.

Prints what is missing, demangled, by header, and exits 1 when anything is.

Runs with the system's Python, whose libclang bindings (python3-clang-14)
it needs.
"""
import os
import re
import subprocess
import sys
import tempfile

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


CLASS_KINDS = {ci.CursorKind.CLASS_DECL, ci.CursorKind.STRUCT_DECL}


def needs_symbol(function):
    """Whether a function declaration is one the library must define: no
    body anywhere in the unit, not pure, deleted or defaulted."""
    if function.is_definition() or function.is_pure_virtual_method() or function.is_default_method():
        return False
    text = " ".join(t.spelling for t in function.get_tokens())
    return function.get_definition() is None and not NO_SYMBOL.search(text)


def is_inline(function):
    return any(t.spelling == "inline" for t in function.get_tokens())


class Api:
    """What the API headers declare that a program may need of the library."""

    def __init__(self, tu, wanted, include):
        self.functions = []  # (header, mangled name, cursor)
        self.data = []       # (header, mangled name, cursor)
        self.classes = []    # (header, cursor) of the polymorphic classes whose key function is the library's
        self.api_classes = []  # (header, cursor) of every class an API header defines
        self._polymorphic = {}
        self._walk(tu.cursor, wanted)
        self._add_bases(include)

    def _add_bases(self, include):
        """A class derived from an API class inherits the virtual functions
        of its bases, which its vtable names, and a base's vtable and type
        information come with it: the library's bases declared in headers
        that are not API headers count as well."""
        seen_functions = {m for _, m, _ in self.functions}
        seen_classes = {c.hash for _, c in self.classes}
        pending = [(h, c) for h, c in self.api_classes]
        while pending:
            header, cls = pending.pop()
            for child in cls.get_children():
                if child.kind != ci.CursorKind.CXX_BASE_SPECIFIER:
                    continue
                base = child.type.get_declaration()
                base = base.get_definition() or base
                if (base.kind not in CLASS_KINDS or base.location.file is None
                        or not base.location.file.name.startswith(include + "/") or base.hash in seen_classes):
                    continue
                seen_classes.add(base.hash)
                pending.append((header, base))
                if not self.polymorphic(base):
                    continue
                if self.key_function(base) is not None:
                    self.classes.append((header, base))
                for method in base.get_children():
                    if (method.kind in FUNCTION_KINDS and method.is_virtual_method() and needs_symbol(method)
                            and method.mangled_name not in seen_functions):
                        seen_functions.add(method.mangled_name)
                        self.functions.append((header, method.mangled_name, method))

    def _walk(self, cursor, wanted):
        for child in cursor.get_children():
            loc = child.location
            if loc.file is None:
                self._walk(child, wanted)
                continue
            if child.kind in TEMPLATE_KINDS:
                continue
            if child.kind == ci.CursorKind.NAMESPACE and not child.spelling:
                continue  # each unit's own
            header = wanted.get(loc.file.name)
            if child.kind in FUNCTION_KINDS:
                if header and needs_symbol(child):
                    self.functions.append((header, child.mangled_name, child))
                continue
            if child.kind == ci.CursorKind.VAR_DECL:
                if (header and child.linkage == ci.LinkageKind.EXTERNAL and not child.is_definition()
                        and child.get_definition() is None):
                    self.data.append((header, child.mangled_name, child))
                continue
            if child.kind in CLASS_KINDS and child.is_definition() and child.spelling and header:
                self.api_classes.append((header, child))
                if self.polymorphic(child) and self.key_function(child) is not None:
                    self.classes.append((header, child))
            self._walk(child, wanted)

    def polymorphic(self, cls):
        """Whether the class has a virtual table: a virtual function of its
        own or a base's, or a virtual base."""
        key = cls.hash
        if key not in self._polymorphic:
            self._polymorphic[key] = False
            found = False
            for child in cls.get_children():
                if child.kind in FUNCTION_KINDS and child.is_virtual_method():
                    found = True
                elif child.kind == ci.CursorKind.CXX_BASE_SPECIFIER:
                    base = child.type.get_declaration()
                    base = base.get_definition() or base
                    if any(t.spelling == "virtual" for t in child.get_tokens()) or self.polymorphic(base):
                        found = True
                if found:
                    break
            self._polymorphic[key] = found
        return self._polymorphic[key]

    @staticmethod
    def key_function(cls):
        """The class's first virtual function that is neither pure nor
        inline (declared without a body, defined nowhere in the unit):
        the unit that defines it makes the class's virtual table."""
        for child in cls.get_children():
            if (child.kind in (ci.CursorKind.CXX_METHOD, ci.CursorKind.DESTRUCTOR) and child.is_virtual_method()
                    and needs_symbol(child) and not is_inline(child)):
                return child
        return None


def public(cursor):
    """Whether a program can name the declaration: public in every class
    that holds it."""
    while cursor is not None and cursor.kind != ci.CursorKind.TRANSLATION_UNIT:
        if cursor.access_specifier in (ci.AccessSpecifier.PRIVATE, ci.AccessSpecifier.PROTECTED):
            return False
        cursor = cursor.semantic_parent
    return True


def qualified(cursor, shown=None):
    """The declaration's name with its scopes (and a function's parameters)."""
    scopes = []
    parent = cursor.semantic_parent
    while parent is not None and parent.kind != ci.CursorKind.TRANSLATION_UNIT:
        if parent.spelling:
            scopes.append(parent.spelling)
        parent = parent.semantic_parent
    return "::".join(list(reversed(scopes)) + [shown if shown is not None else cursor.displayname])


def exported(libraries, demangle=False):
    names = set()
    for lib in libraries:
        command = ["nm", "-D", "--defined-only"] + (["-C"] if demangle else []) + [lib]
        out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            parts = line.split(None, 2)
            if len(parts) >= 3:
                names.add(parts[2].split("@")[0])
    return names


def build_probe(include, headers, api, libraries):
    """Builds the probe (see above); gives the compiler's and the linker's
    complaints, empty when it links."""
    data = [qualified(c, c.spelling) for _, _, c in api.data if public(c)]
    classes = [qualified(c, c.spelling) for _, c in api.classes if public(c)]
    # Functions by their symbols (their overloads and access aside); a
    # constructor's or destructor's is one of several variants, which the
    # check above takes care of.
    functions = sorted({m for _, m, c in api.functions
                        if c.kind not in (ci.CursorKind.CONSTRUCTOR, ci.CursorKind.DESTRUCTOR)})
    source = "".join(f'#include "{h}"\n' for h in headers)
    source += "#include <typeinfo>\n\n"
    source += "".join(f'extern "C" void KestroProbeFunction{i}() __asm__("{m}");\n' for i, m in enumerate(functions))
    source += "\n// Refers to every function and data object and to the type information of\n"
    source += "// every class the library alone makes.\n"
    source += 'extern "C" __attribute__((visibility("default"))) const void* KestroExportsProbe(int i) {\n'
    source += "  static const void* const used[] = {\n"
    source += "".join(f"      reinterpret_cast<const void*>(&KestroProbeFunction{i}),\n" for i in range(len(functions)))
    source += "".join(f"      static_cast<const void*>(&{name}),\n" for name in data)
    source += "".join(f"      static_cast<const void*>(&typeid({name})),\n" for name in classes)
    source += "      nullptr};\n  return used[i];\n}\n"
    compiler = os.environ.get("CXX") or "g++"
    with tempfile.TemporaryDirectory() as work:
        unit = os.path.join(work, "probe.cpp")
        with open(unit, "w", encoding="utf-8") as f:
            f.write(source)
        command = [compiler, "-std=c++20", "-fPIC", "-shared", f"-I{include}", "-o", os.path.join(work, "probe.so"),
                   unit, "-Wl,-z,defs"] + list(libraries)
        done = subprocess.run(command, capture_output=True, text=True, check=False)
    complaints = [line for line in (done.stdout + done.stderr).splitlines() if line.strip()]
    return (complaints if done.returncode != 0 else []), len(functions), len(data), len(classes)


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
    shown = exported(libraries, demangle=True)
    api = Api(tu, wanted, include)
    missing = sorted({(h, qualified(d), m) for h, m, d in api.functions if not variants(m) & names})
    missing += sorted({(h, qualified(d, d.spelling), m) for h, m, d in api.data if m not in names})
    for header, name, mangled in missing:
        print(f"{header}: {name} ({mangled}) is declared but not exported", file=sys.stderr)
    classes_missing = []
    for header, cls in api.classes:
        name = qualified(cls, cls.spelling)
        lacking = [what for what in ("vtable", "typeinfo") if f"{what} for {name}" not in shown]
        if lacking:
            classes_missing.append(name)
            print(f"{header}: the {' and the '.join(lacking)} of {name} (polymorphic, its key function "
                  f"{api.key_function(cls).spelling} the library's) are not exported", file=sys.stderr)
    complaints, probed_functions, probed_data, probed_classes = build_probe(include, headers, api, libraries)
    for line in complaints:
        print(f"check-exports: probe: {line}", file=sys.stderr)
    declared = len(api.functions) + len(api.data)
    print(f"check-exports: {declared - len(missing)} of {declared} functions and "
          f"data objects the API headers declare are exported, the virtual tables and type information of "
          f"{len(api.classes) - len(classes_missing)} of {len(api.classes)} polymorphic classes; the probe of "
          f"{probed_functions} functions, {probed_data} data objects and {probed_classes} classes "
          f"{'failed' if complaints else 'links'}")
    return 1 if missing or classes_missing or complaints else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
