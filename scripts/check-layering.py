#!/usr/bin/env python3
"""The layering check: every #include must stay inside the including file's
own target and the targets it depends on (directly or through them).

What belongs where comes from the CMake files, the one source of truth:
  - Src: each folder with a CMakeLists.txt declares one target with
    kestro_library(<target> DEPS ...); the target owns the files of its
    folder and of every subfolder that has no CMakeLists.txt of its own.
  - Tests: each folder with a CMakeLists.txt declares one test program with
    kestro_test(<program> DEPS ...); its files may include what those
    targets may include, plus Tests/TestSupport.h and the test-support
    headers of other test folders whose targets they reach.
  - Tests/Fuzz and Bench: kestro_fuzz / kestro_bench (<program> SOURCES ...
    DEPS ...) give each listed source its dependencies.
A new folder with a CMakeLists.txt is picked up without any edit here.

The folders draw the same picture: LAYERS below lists the folders of Src
from the bottom layer up, and a file of Src may include only files of its
own folder (the first folder of LAYERS that holds it) and of folders of
lower layers, never of a sibling folder of its own layer or of a higher one
(UPWARD lists the includes allowed to break this, with the reason). The
README's layout section lists the same layers in the same order.

The name rule: a file of Src is named after its unit, with a dotted prefix
that names its folder: "Kestro." and the folders from below Src down to its
own folder, or down to any folder between its own and its layer's folder
(Src/Core/Actions/FlowControl/Kestro.Core.Actions.WhileAction.h).

Also fails on: an include not spelled from Src (or from Tests, for test
headers), a file of Src outside every target, a dependency on an unknown
target, and a cycle among the declared dependencies.

Usage: scripts/check-layering.py [source root]   (exit status 1 on a fault)
"""
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                       os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
KEYWORDS = {'DEPS', 'LIBS', 'SOURCES', 'LABELS', 'DIR'}
CALL = re.compile(r'\b(kestro_library|kestro_plugin|kestro_module|kestro_test|kestro_preload|kestro_fuzz|kestro_bench)\s*\(([^)]*)\)', re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_EXT = ('.h', '.hpp', '.cpp', '.cc', '.inc')

# The folders of Src by layer, from the bottom up (folders on one line are
# siblings: neither includes the other). A file belongs to the first folder
# here that holds it.
LAYERS = [
    ['Src/RTL'],
    ['Src/Platform', 'Src/Libraries'],
    ['Src/Core/Utils'],
    ['Src/Core/Messaging', 'Src/Core/Serialization'],
    ['Src/Core/Interfaces'],
    ['Src/Core/VariableSense', 'Src/Core/Options', 'Src/Core/ProjectObjects', 'Src/Core/Process'],
    ['Src/Core/Variables', 'Src/Core/Logging'],
    ['Src/Core/Actions'],
    ['Src/Core/FileSets', 'Src/Core/CustomActions'],
    ['Src/Core/Scripting'],
    ['Src/Core/ActionLists'],
    ['Src/Core/Project'],
    ['Src/Core/ProjectFiles'],
    ['Src/Core/Stepping'],
    ['Src/Core/EngineActions'],
    ['Src/Core/Init'],
    ['Src/Packages'],
]
# Includes allowed to run to a sibling or higher folder: (including file,
# included file) -> why. None today.
UPWARD = {}
README = 'README.md'
README_LAYER = re.compile(r'^\d+\.\s+((?:`[^`]+`(?:,\s*)?)+)')
TEST_SUPPORT = 'Tests/TestSupport.h'
# Headers that benchmarks share, spelled from Bench/.
BENCH_SUPPORT = ('Bench/BenchSupport.h', 'Bench/ProjectBenchSupport.h')


def rel(path):
    return os.path.relpath(path, ROOT).replace(os.sep, '/')


def parse_calls(path):
    """Yields (function, name, {keyword: [values]}) for each helper call."""
    text = open(path, encoding='utf-8').read()
    text = re.sub(r'#[^\n]*', '', text)
    for m in CALL.finditer(text):
        tokens = m.group(2).split()
        if not tokens:
            continue
        args, key = {}, None
        for t in tokens[1:]:
            if t in KEYWORDS:
                key = t
                args.setdefault(key, [])
            elif key:
                args[key].append(t)
        yield m.group(1), tokens[0], args


def walk(top, exts):
    base = os.path.join(ROOT, top)
    for d, dirs, files in os.walk(base):
        dirs[:] = sorted(x for x in dirs if not x.startswith('.'))
        for f in sorted(files):
            if f.endswith(exts):
                yield rel(os.path.join(d, f))


class Layout:
    def __init__(self):
        self.errors = []
        self.folder_target = {}   # 'Src/Core/Utils' -> 'KestroUtils'
        self.deps = {}            # target -> [declared deps]
        self.test_folder = {}     # 'Tests/Core/Utils' -> pseudo target
        self.file_owner = {}      # file -> pseudo target (fuzz, bench sources)
        for cm in walk('Src', ('CMakeLists.txt',)):
            folder = os.path.dirname(cm)
            for fn, name, args in parse_calls(os.path.join(ROOT, cm)):
                if fn not in ('kestro_library', 'kestro_plugin', 'kestro_module'):
                    continue
                if folder in self.folder_target:
                    self.errors.append(f'{cm}: declares a second target ({name}); one folder is one target')
                self.folder_target[folder] = name
                self.deps[name] = args.get('DEPS', [])
        programs = list(walk('Tests', ('CMakeLists.txt',))) + list(walk('Bench', ('.cmake', 'CMakeLists.txt')))
        for cm in programs:
            folder = os.path.dirname(cm)
            for fn, name, args in parse_calls(os.path.join(ROOT, cm)):
                if fn in ('kestro_library', 'kestro_plugin', 'kestro_module'):
                    continue
                pseudo = f'{fn[7:]} {name}'
                self.deps[pseudo] = args.get('DEPS', [])
                if 'SOURCES' in args:
                    for s in args['SOURCES']:
                        self.file_owner[f'{folder}/{s}'] = pseudo
                else:
                    self.test_folder[folder] = pseudo
        for t, ds in self.deps.items():
            for d in ds:
                if d.startswith('Kestro') and d not in self.deps:
                    self.errors.append(f'{t} depends on {d}, which no CMakeLists.txt declares')
        self.closure = {t: self._reach(t) for t in self.deps}
        for t in self.deps:
            if ' ' not in t and any(t in self.closure[d] for d in self.deps[t] if d in self.deps):
                self.errors.append(f'{t}: its dependencies lead back to it (a cycle)')

    def _reach(self, target):
        seen, todo = set(), [d for d in self.deps.get(target, []) if d in self.deps]
        while todo:
            t = todo.pop()
            if t not in seen:
                seen.add(t)
                todo.extend(d for d in self.deps.get(t, []) if d in self.deps)
        return seen

    def owner(self, path):
        """The target (or test program) a file belongs to, or None."""
        if path in self.file_owner:
            return self.file_owner[path]
        table = self.folder_target if path.startswith('Src/') else self.test_folder
        d = os.path.dirname(path)
        while d:
            if d in table:
                return table[d]
            d = os.path.dirname(d)
        return None

    def allowed(self, owner):
        return self.closure[owner] | {owner}


def folder_layer(path):
    """The folder of LAYERS that holds a file of Src, and its layer's index."""
    for i, folders in enumerate(LAYERS):
        for f in folders:
            if path == f or path.startswith(f + '/'):
                return f, i
    return None, None


def readme_layers():
    """The layers as the README's layout section lists them."""
    layers, inside = [], False
    with open(os.path.join(ROOT, README), encoding='utf-8') as f:
        for line in f:
            if line.startswith('## '):
                inside = line.strip() == '## Layout'
                continue
            m = README_LAYER.match(line) if inside else None
            if m:
                layers.append(re.findall(r'`([^`]+)`', m.group(1)))
    return layers


def resolve(spelled, including):
    """The repository file an include names, and whether it is spelled well."""
    for top in ('Src', 'Tests', 'Bench'):
        p = f'{top}/{spelled}'
        if top == 'Bench' and p not in BENCH_SUPPORT:
            continue
        if os.path.isfile(os.path.join(ROOT, p)):
            if top in ('Tests', 'Bench') and not including.startswith(('Tests/', 'Bench/')):
                return p, False
            return p, True
    local = os.path.normpath(os.path.join(os.path.dirname(including), spelled)).replace(os.sep, '/')
    if os.path.isfile(os.path.join(ROOT, local)):
        return local, False
    return None, False


def name_fault(path):
    """Why a file of Src breaks the name rule, or None."""
    folder, _ = folder_layer(path)
    parts = os.path.dirname(path).split('/')[1:]
    depth = len(folder.split('/')) - 1 if folder else 1
    name = os.path.basename(path)
    prefixes = ['Kestro.' + '.'.join(parts[:k]) + '.' for k in range(len(parts), depth - 1, -1)]
    if any(name.startswith(p) and len(name) > len(p) for p in prefixes):
        return None
    return f'{path}: its name does not start with a prefix that names its folder ({prefixes[0]}...)'


def main():
    lay = Layout()
    errors = list(lay.errors)
    files = list(walk('Src', SOURCE_EXT)) + list(walk('Tests', SOURCE_EXT)) + list(walk('Bench', SOURCE_EXT))
    if readme_layers() != LAYERS:
        errors.append(f'{README}: the layout section does not list the layers of scripts/check-layering.py '
                      f'(LAYERS), bottom up, one numbered line each')
    for path in files:
        if path.startswith('Src/') and folder_layer(path)[0] is None:
            errors.append(f'{path}: in no folder of LAYERS (scripts/check-layering.py; and the README\'s layout)')
        elif path.startswith('Src/'):
            fault = name_fault(path)
            if fault:
                errors.append(fault)
        own = lay.owner(path)
        if own is None:
            if path.startswith('Src/'):
                errors.append(f'{path}: in no target (no CMakeLists.txt in its folder or above it)')
            elif path != TEST_SUPPORT and path not in BENCH_SUPPORT:
                errors.append(f'{path}: in no test program (no kestro_test/kestro_fuzz/kestro_bench lists it)')
            continue
        allowed = lay.allowed(own)
        with open(os.path.join(ROOT, path), encoding='utf-8', errors='replace') as f:
            for n, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                spelled = m.group(1)
                target_file, spelled_well = resolve(spelled, path)
                where = f'{path}:{n}: #include "{spelled}"'
                if target_file is None:
                    errors.append(f'{where}: no such file under Src or Tests (spell includes from Src)')
                    continue
                if not spelled_well:
                    errors.append(f'{where}: spell it from Src (scripts/fix-includes.sh rewrites it)')
                if target_file == TEST_SUPPORT and ' ' in own:
                    continue
                other = lay.owner(target_file)
                if path.startswith('Src/') and target_file.startswith('Src/'):
                    here, mine = folder_layer(path)
                    there, theirs = folder_layer(target_file)
                    if (here is not None and there is not None and here != there and theirs >= mine
                            and (path, target_file) not in UPWARD):
                        errors.append(f'{where}: {here} (layer {mine + 1}) includes from {there} '
                                      f'(layer {theirs + 1}), which is not below it')
                if other is None:
                    continue  # reported for the file itself
                if ' ' in other:
                    # Another test folder's support header: its targets must
                    # all be reachable from here.
                    need = {d for d in lay.deps[other] if d in lay.deps}
                    if ' ' in own and need <= allowed:
                        continue
                    errors.append(f'{where}: {own} reaches the test support of {other}, '
                                  f'whose dependencies ({", ".join(sorted(need - allowed))}) it does not have')
                    continue
                if other not in allowed:
                    errors.append(f'{where}: {own} includes a header of {other}, which is not among its '
                                  f'declared dependencies ({", ".join(lay.deps[own]) or "none"}) or theirs')
    for e in errors:
        print(e)
    if errors:
        print(f'layering: {len(errors)} fault(s)')
        return 1
    print(f'layering: {len(files)} files, {len([t for t in lay.deps if " " not in t])} targets, no faults')
    return 0


if __name__ == '__main__':
    sys.exit(main())
