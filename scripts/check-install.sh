#!/usr/bin/env bash
# Checks the library as a host outside the tree gets it, from an install:
#   bash scripts/check-install.sh <build folder>
# builds what the install takes (target kestro-installable), installs it
# into a temporary prefix, and there
#   - checks that no run path of the install or of the build's host and
#     plug-in has an empty entry (the current folder);
#   - compiles every installed header, each in a unit of its own, with the
#     prefix's include folder alone (a header that includes one that was
#     not installed, or that needs one it does not include, fails it), and
#     checks that every header docs/Host.md and the README's first host
#     name is there (and that they name no source file of the tree);
#   - checks that every function and data object the API headers (those
#     the installed Kestro.Core.h includes) declare is exported, with the
#     virtual tables and type information of their classes, and that a
#     probe using them links (scripts/check-exports.py), and that a host
#     makes the stream classes and derives from them; that a unit that
#     includes any one API header with _GLIBCXX_DEBUG or the old string ABI
#     is refused; and that the version macro and the library's answer agree
#     with the package files;
#   - builds scripts/check-install-host.cpp, a host that keeps a project it
#     stepped into through an include (reset, it reads its own defaults)
#     and starts the engine again after ShutDownCore (refused);
#   - builds the PDF plug-in from its sources against the prefix alone (and
#     -z defs: every name it uses exported), puts it in the prefix in place
#     of the installed one, and runs examples/PDF.rvp5 there; builds the
#     example plug-in examples/Plugin with CMake and runs examples/Plugin/Plugin.rvp5
#     on it;
#   - builds the README's first host (its listing, as a reader copies it)
#     with the README's g++ line and runs it on examples/Hello.rvp5;
#   - builds the example host examples/Host with CMake (find_package(Kestro))
#     and with one g++ line through pkg-config (kestro-core.pc), runs both on
#     examples/Hello.rvp5 and compares their output with
#     examples/Host/Hello.expected;
#   - runs the example host with a slow handler (5 ms a message): Hello's
#     output is the same, and a project that changes variables about 900
#     times reports every change (every message of a run is delivered
#     before the run completes); the same with the messages taken on the
#     main thread (--main-thread), each run within a bound of its own;
#   - runs the example host and the build's kestro-run on projects each
#     must refuse alike (one read only in part: 9; one that includes a
#     project read only in part, named through a variable, which the run
#     refuses when it comes there: 9; one that includes a project whose
#     text cannot be read: 9; a dependency cycle: 6)
#     and on examples/Python.rvp5 and a project with Run Program (0: the
#     host loads that action's package as kestro-run does), and checks
#     that Ctrl-C still ends the host after a Python script (130);
#   - checks the library's soname, then moves the prefix elsewhere and
#     runs the installed kestro-run there on the same project, exporting
#     its log as HTML;
#   - installs again with --strip and checks that no program or library of
#     that install keeps its symbol table.
# Nothing of the build folder or of Src is on any search path of these
# builds: the prefix is all they see.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "$1" && pwd)"
jobs=${JOBS:-$(nproc)}
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
fail() { echo "check-install: $*" >&2; exit 1; }
# The project files its hosts run are written as the tests write theirs.
. "$repo/Tests/Tools/project-text.sh"
# Every wait for a host started in the background is bounded.
. "$repo/Tests/Tools/bounded-wait.sh"

cmake --build "$build" -j "$jobs" --target kestro-installable >"$work/build.log" 2>&1 ||
  { tail -30 "$work/build.log"; fail "building what the install takes failed"; }
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "the install failed"; }

# No run path, installed or of the build's programs and plug-in, has an empty
# entry: the loader reads one as the current folder.
for file in "$prefix"/bin/* "$prefix"/lib/*.so* "$build/bin/kestro-run-host" "$build/Src/libQXPDF.so"; do
  [ -f "$file" ] && [ ! -L "$file" ] || continue
  paths=$(readelf -d "$file" 2>/dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
  case "${paths:+:$paths:}" in *::*) fail "$file searches the current folder for libraries (run path \"$paths\")" ;; esac
done

# Every installed header, each compiled in a unit of its own with the
# prefix's headers only: one unit of them all would hide a header that
# compiles only after another.
include="$prefix/include/kestro"
(cd "$include" && find . -name '*.h' | sed 's|^\./||' | sort) > "$work/headers"
[ -s "$work/headers" ] || fail "no header was installed"
# shellcheck disable=SC2016 # expanded by the inner shell
xargs -P "$jobs" -I{} bash -c 'printf "#include \"%s\"\n" "$2" | g++ -std=c++20 -fsyntax-only -I "$1" -x c++ - ||
  { echo "check-install: the installed header $2 does not compile alone" >&2; exit 1; }' _ "$include" {} \
  < "$work/headers" || fail "an installed header does not compile on its own (a header it needs not included, or not installed?)"

# What the docs tell a host: docs/Host.md and the README's first host.
{ cat "$repo/docs/Host.md"; sed -n '/^### Write a first host/,/^##/p' "$repo/README.md"; } > "$work/host-docs"
# Every header they name is installed.
grep -o '[A-Za-z/]*Kestro\.[A-Za-z.]*\.h' "$work/host-docs" | sed 's|^include/kestro/||' | sort -u > "$work/named-headers"
[ -s "$work/named-headers" ] || fail "docs/Host.md and the README's first host name no header"
while read -r header; do
  [ -f "$include/$header" ] || fail "the docs send a host to $header, which is not installed"
done < "$work/named-headers"
# ... and they send a host to no source of the library or of kestro-run.
# shellcheck disable=SC2016 # Markdown's backquotes
if grep -o '`\(Src\|Tools\)/[^`]*`' "$work/host-docs" > "$work/sources-named"; then
  cat "$work/sources-named"; fail "the docs send a host to files that are not installed (above)"
fi

# The API headers are those Kestro.Core.h includes; every function, data
# object and class they declare links.
api="$include/Kestro.Core.h"
[ -f "$api" ] || fail "no Kestro.Core.h (the list of the API headers) was installed"
/usr/bin/python3 "$repo/scripts/check-exports.py" "$include" "$api" "$prefix/lib/libKestro.Core.so" ||
  fail "a function, data object or class an API header declares is not exported by the library"

# The example host through the CMake package (its compiler as the build's:
# the default of the machine) ...
cmake -S "$repo/examples/Host" -B "$work/host" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/host.log" 2>&1 &&
  cmake --build "$work/host" >>"$work/host.log" 2>&1 ||
  { cat "$work/host.log"; fail "the example host does not build with find_package(Kestro)"; }
# ... and through pkg-config, in one line.
pc=$(find "$prefix" -name kestro-core.pc -print -quit)
[ -n "$pc" ] || fail "no kestro-core.pc was installed"
export PKG_CONFIG_PATH="${pc%/*}"
# The line gives the program the library's folder as its run path: it starts
# from a prefix outside the loader's path.
# shellcheck disable=SC2046 # the flags are words
g++ -std=c++20 -o "$work/host-pc" "$repo/examples/Host/main.cpp" $(pkg-config --cflags --libs kestro-core) ||
  fail "the example host does not build with pkg-config's kestro-core"

# The README's first host: its listing, built with the README's g++ line
# against the prefix, runs Hello and ends with its result.
sed -n '/^### Write a first host/,/^##/p' "$repo/README.md" | sed -n '/^```cpp$/,/^```$/p' | sed '1d;$d' \
  > "$work/first-host.cpp"
[ -s "$work/first-host.cpp" ] || fail "the README's section Write a first host holds no C++ listing"
# shellcheck disable=SC2046 # the flags are words
g++ -std=c++20 -o "$work/first-host" "$work/first-host.cpp" $(pkg-config --cflags --libs kestro-core) ||
  fail "the README's first host does not build against the prefix"
rc=0
out=$(cd "$work" && "$work/first-host" "$repo/examples/Hello.rvp5" 2>&1) || rc=$?
[ "$rc" = 0 ] && grep -qx "Variable Greeting set to: Hello, world" <<<"$out" && [ "$(tail -1 <<<"$out")" = "result 0 OK" ] ||
  { echo "$out"; fail "the README's first host ended $rc on examples/Hello.rvp5, not with its greeting and result 0 OK"; }

expected="$repo/examples/Host/Hello.expected"
for host in "$work/host/kestro-host" "$work/host-pc"; do
  rc=0
  (cd "$work" && "$host" "$repo/examples/Hello.rvp5") > "$work/out" 2>&1 || rc=$?
  echo "exit=$rc" >> "$work/out"
  diff -u "$expected" "$work/out" || fail "$host: its output differs from $expected"
done

# A host that takes 5 ms over each message still gets every one before the
# run completes (and lets its dispatchers go): Hello's output is the same,
# and the host counts every change of a loop's variables (over 900 in 300
# rounds) that the build's kestro-run shows. So does a host that takes the
# messages on its main thread (--main-thread: UI dispatchers, pumped
# without a time limit), with the handler slow or not; each run has a
# bound of its own (a host that nothing woke at the run's end would wait
# for ever).
host="$work/host/kestro-host"
project_text Changes "$(list_text Default "$(object_text action.forloop 'fromvalue = 1' 'qxvariable = I' \
  'tovalue = 300' "$(set_text Last '"%I%"')")")" "$(variable_text I btInteger 0)" "$(variable_text Last btString)" \
  > "$work/Changes.rvp5"
changes=$(cd "$work" && "$build/bin/kestro-run" --log none "$work/Changes.rvp5" 2>&1 | grep -c VariableChange) || true
[ "$changes" -gt 900 ] || fail "kestro-run showed $changes changes of Changes.rvp5's variables, not over 900"
bounded_host() {  # seconds, what it is, the host's arguments...; its output in $work/out
  local seconds="$1" what="$2" rc=0
  shift 2
  (cd "$work" && timeout "$seconds" "$host" "$@") > "$work/out" 2>&1 || rc=$?
  [ "$rc" != 124 ] || { tail -3 "$work/out"; fail "$host $what did not end within $seconds s"; }
  echo "exit=$rc" >> "$work/out"
}
for options in "--handler-delay-ms 5" "--main-thread" "--main-thread --handler-delay-ms 5"; do
  # shellcheck disable=SC2086 # the options are words
  bounded_host 60 "$options on Hello" $options "$repo/examples/Hello.rvp5"
  diff -u "$expected" "$work/out" || fail "$host $options: its output differs from $expected"
  [[ "$options" == *delay* ]] || continue
  # shellcheck disable=SC2086 # the options are words
  bounded_host 120 "$options on Changes" $options "$work/Changes.rvp5"
  grep -qx "variable changes $changes" "$work/out" && grep -qx "result 0 OK" "$work/out" ||
    { tail -3 "$work/out"; fail "$host $options did not count all $changes changes of Changes.rvp5's variables"; }
done

# --- The example host refuses what kestro-run refuses and runs what it runs --
# Each project below is run by the host built with CMake and by the build's
# kestro-run, which must end with the same code.
runner="$build/bin/kestro-run"
# A misspelt property: read in part, the comparison would be "=" and the
# branch meant to be skipped would run.
project_text Misspelt "$(list_text Default "$(object_text action.ifthen 'lhsstoragestring = "release"' \
  'operatorstoragestring = "<\>"' 'rhsstoragestring = "debug"')")" > "$work/Misspelt.rvp5"
# The same project, included by a name the run makes (the checks before the
# run cannot see it): the run refuses it where it comes to it.
project_text IncludesMisspelt "$(list_text Default "$(object_text action.project.include \
  'projectfile = "%Dir%/Misspelt.rvp5"')")" "$(variable_text Dir btString "\"$work\"")" > "$work/IncludesMisspelt.rvp5"
# A project that includes one whose text cannot be read at all.
project_text Unreadable "$(list_text Default "$(object_text action.setstatus 'statusmessage = Half way done')")" \
  > "$work/Unreadable.rvp5"
project_text IncludesUnreadable "$(list_text Default "$(object_text action.project.include \
  'projectfile = "%PROJECTDIR%/Unreadable.rvp5"')")" > "$work/IncludesUnreadable.rvp5"
# Two lists that depend on each other.
cycle_list() {  # name, its ID, the ID of the list it depends on
  list_text "$1" "$(object_text action.comment 'description = "one of two"')" "targetid = {$2}" \
    "$(object_text target.dependencies "$(object_text target.dependency 'enabled = true' "targetid = {$3}")")"
}
first=0D1C2B3A-4F5E-4D6C-8B7A-112233445566 second=0D1C2B3A-4F5E-4D6C-8B7A-665544332211
project_text Cycle "$(cycle_list Default $first $second)" "$(cycle_list Other $second $first)" > "$work/Cycle.rvp5"
# A program run by kestro-run's Run Program, whose package ships beside the
# library: the host loads it on demand, as kestro-run does.
program_said="said by a program the run started"
project_text Program "$(list_text Default "$(program_text '"/bin/echo"' "\"$program_said\"")")" > "$work/Program.rvp5"
# Runs `what` in the work folder; gives its exit code.
code_of() { local rc=0; (cd "$work" && "$@") >"$work/run.out" 2>&1 || rc=$?; echo "$rc"; }
for case in "Misspelt.rvp5 9" "IncludesMisspelt.rvp5 9" "IncludesUnreadable.rvp5 9" "Cycle.rvp5 6" \
  "$repo/examples/Python.rvp5 0" "Program.rvp5 0"; do
  read -r project want <<<"$case"
  [[ "$project" == /* ]] || project="$work/$project"
  got=$(code_of "$host" "$project")
  [ "$got" = "$want" ] || { cat "$work/run.out"; fail "kestro-host on $project ended $got, not $want"; }
  got=$(code_of "$runner" --log none "$project")
  [ "$got" = "$want" ] || { cat "$work/run.out"; fail "kestro-run on $project ended $got, not $want"; }
done
got=$(code_of "$host" "$work/Program.rvp5")
[ "$got" = 0 ] && grep -qF "$program_said" "$work/run.out" ||
  { cat "$work/run.out"; fail "kestro-host did not run the program of a Run Program action"; }
# The refusal names what was left out, and the host runs the rest when told.
code_of "$host" "$work/Misspelt.rvp5" >/dev/null
grep -q "operatorstoragestring" "$work/run.out" ||
  { cat "$work/run.out"; fail "kestro-host does not name the property it could not read"; }
got=$(code_of "$host" --run-what-loaded "$work/Misspelt.rvp5")
[ "$got" = 0 ] || { cat "$work/run.out"; fail "kestro-host --run-what-loaded ended $got, not 0"; }

# script_project NAME LINE: a project whose one action's script runs the
# Python line LINE, then says it is under way (the file "script-ran" in the
# folder it runs in) and sleeps until the host ends.
script_project() {
  project_text "$1" "$(list_text Default "$(set_text Mark '"x"' "$(before_script_text Python "import os, subprocess, time
$2
open(os.path.join(os.getcwd(), \"script-ran\"), \"w\").close()
time.sleep(300)")")")" "$(variable_text Mark btString)" > "$work/$1.rvp5"
}
# start_script_host NAME: starts the host on NAME.rvp5 in the background
# (pid in $pid) with SIGINT at its default (a background job of a script
# would ignore it) and returns once its script is under way (within 60 s).
start_script_host() {
  local round
  rm -f "$work/script-ran"
  (cd "$work" && exec env --default-signal=INT "$host" "$work/$1.rvp5") >"$work/run.out" 2>&1 &
  pid=$!
  for ((round = 0; round < 600; ++round)); do
    [ -e "$work/script-ran" ] && return 0
    kill -0 "$pid" 2>/dev/null || { cat "$work/run.out"; fail "kestro-host ended before the script of $1 ran"; }
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  cat "$work/run.out"; fail "the script of $1 had not started 60 s after kestro-host did"
}
# Ctrl-C ends the host after a Python script has run (the interpreter leaves
# the host's SIGINT at its default).
script_project Interrupt pass
start_script_host Interrupt
kill -INT "$pid"
rc=0; wait_bounded 30 "$pid" "kestro-host after Ctrl-C" || rc=$?
[ "$rc" = 130 ] || { cat "$work/run.out"; fail "kestro-host ended $rc on Ctrl-C after a script, not 130"; }
# A program a script started ends with a host killed by SIGKILL (the host
# asks for it: the watcher it forks kills the program's process group).
# The program is a sleep of a duration no other process uses; the check
# ends as soon as it is gone (or only waits to be reaped), in a bounded
# number of short rounds.
script_project Orphan 'open("program-pid.tmp", "w").write(str(subprocess.Popen(["/bin/sleep", "7331"]).pid)); os.rename("program-pid.tmp", "program-pid")'
start_script_host Orphan
program=$(cat "$work/program-pid")
kill -KILL "$pid"; wait "$pid" 2>/dev/null || true
sleeping() {
  local stat
  [ "$(tr '\0' ' ' < "/proc/$program/cmdline" 2>/dev/null)" = "/bin/sleep 7331 " ] || return 1
  read -r stat 2>/dev/null < "/proc/$program/stat" || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}
for ((round = 0; round < 600; ++round)); do sleeping || break; sleep 0.1; done
if sleeping; then
  kill -KILL "$program"; fail "a program a script started ran on after its host was killed"
fi

# A unit compiled in another standard-library mode than the library's is
# refused when it is compiled, not left to corrupt the library's objects:
# whichever API header it includes, alone, says so (the check stops the
# unit at its first error).
grep -o '"[^"]*"' "$api" | tr -d '"' > "$work/api-headers"
# shellcheck disable=SC2016 # expanded by the inner shell
for mode in "-D_GLIBCXX_DEBUG without _GLIBCXX_DEBUG" "-D_GLIBCXX_USE_CXX11_ABI=0 without _GLIBCXX_USE_CXX11_ABI=0"; do
  read -r flag said <<<"$mode"
  xargs -P "$jobs" -I{} bash -c 'printf "#include \"%s\"\n" "$3" |
      g++ -std=c++20 -Wfatal-errors -fsyntax-only "$1" -I "$2" -x c++ - 2>&1 | grep -qF -- "$4" ||
    { echo "check-install: a unit that includes $3 with $1 is not refused" >&2; exit 1; }' _ "$flag" "$include" {} "$said" \
    < "$work/api-headers" || fail "an API header does not refuse a unit compiled with $flag"
done

# The stream classes, as a host uses them: made on a descriptor, in memory,
# and derived from (their vtables and type information are the library's).
cat > "$work/streams.cpp" <<'EOF_STREAMS'
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include "RTL/Kestro.RTL.Streams.h"
using namespace Kestro::Core;
// A stream of the host's own: counts what is written to it.
class TCounting : public TStream {
 public:
  int64_t Written = 0;
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override { return Written += count, count; }
  int64_t Seek(int64_t, TSeekOrigin) override { return Written; }
};
int main() {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return 1;
  THandleStream(pipeFds[1]).WriteBytes("pipe");
  std::unique_ptr<TStream> file = std::make_unique<TFileStream>(pipeFds[0], "the pipe");
  char got[5] = {};
  file->ReadBuffer(got, 4);
  TMemoryStream memory;
  memory.WriteBytes("memory");
  TStringStream text("text");
  TCounting counting;
  counting.CopyFrom(memory, 0);
  close(pipeFds[1]);
  const bool streams = dynamic_cast<THandleStream*>(file.get()) != nullptr && std::strcmp(got, "pipe") == 0;
  std::printf("%s %s %lld\n", streams ? "pipe" : "-", text.DataString().c_str(), static_cast<long long>(counting.Written));
}
EOF_STREAMS
# shellcheck disable=SC2046 # the flags are words
g++ -std=c++20 -o "$work/streams" "$work/streams.cpp" $(pkg-config --cflags --libs kestro-core) ||
  fail "a host that makes and derives from the stream classes does not build against the prefix"
[ "$("$work/streams")" = "pipe text 6" ] || fail "a host's streams did not read and write as written"

# The version a host tests: the macro of the headers it is compiled with,
# the answer of the library it runs with and the package files' agree.
libdir=$(pkg-config --variable=libdir kestro-core)
cat > "$work/version.cpp" <<'EOF_VERSION'
#include <cstdio>
#include "Kestro.Core.h"
int main() { std::printf("%s %s %d\n", KESTRO_VERSION, KestroCoreVersion(), KESTRO_VERSION_NUMBER); }
EOF_VERSION
# shellcheck disable=SC2046 # the flags are words
g++ -std=c++20 -o "$work/version" "$work/version.cpp" $(pkg-config --cflags --libs kestro-core) ||
  fail "a program that includes Kestro.Core.h does not build"
version=$(pkg-config --modversion kestro-core)
IFS=. read -r major minor patch <<<"$version"
want="$version $version $((major * 10000 + minor * 100 + patch))"
got=$("$work/version")
[ "$got" = "$want" ] || fail "the version macros and the library's answer ($got) disagree with the package's $version"
grep -q "PACKAGE_VERSION \"$version\"" "$prefix/lib/cmake/Kestro/KestroConfigVersion.cmake" ||
  fail "the CMake package's version is not $version"

# A host's life beyond one run (scripts/check-install-host.cpp): a project it
# keeps after stepping into an include resets to its own defaults, not to
# the values the include handed it; the engine does not start again after
# ShutDownCore, and says so.
project_text Included "$(list_text Default "$(object_text action.setstatus 'statusmessage = Included')")" \
  "$(variable_text V btString own)" "$(variable_text Made btString '"<%V%>"')" > "$work/Included.rvp5"
project_text Includer "$(list_text Default "$(object_text action.project.include \
  'projectfile = "%PROJECTDIR%/Included.rvp5"' 'sharehostvariablenamespace = False' \
  "$(object_text projectparametercollection "$(object_text projectparameter 'name = V' 'strvalue = passed')")")")" \
  > "$work/Includer.rvp5"
# shellcheck disable=SC2046 # the flags are words
g++ -std=c++20 -o "$work/lifecycle" "$repo/scripts/check-install-host.cpp" $(pkg-config --cflags --libs kestro-core) ||
  fail "scripts/check-install-host.cpp does not build against the prefix"
"$work/lifecycle" "$work/Includer.rvp5" > "$work/lifecycle.out" 2>&1 ||
  { cat "$work/lifecycle.out"; fail "a host's checks beyond one run failed (above)"; }

# The PDF plug-in, from its sources, against the prefix alone (its own
# headers are spelled "Packages/PDF/..."; its images come from the build).
# Of the library it includes the API headers only.
while read -r header; do
  case "$header" in Packages/PDF/*) continue ;; esac
  grep -qxF "#include \"$header\"" "$api" || fail "the PDF plug-in includes $header, which is not an API header"
done < <(sed -n 's/^[ \t]*#[ \t]*include[ \t]*"\([^"]*\)".*/\1/p' "$repo"/Src/Packages/PDF/*.cpp "$repo"/Src/Packages/PDF/*.h | sort -u)
pdf="$work/pdf"
mkdir -p "$pdf/src/Packages"
cp -r "$repo/Src/Packages/PDF" "$pdf/src/Packages/"
pdf_deps="libqpdf cairo pangocairo libtiff-4 xlsxwriter"
# shellcheck disable=SC2016,SC2046,SC2086 # the flags are words; expanded by the inner shell
find "$pdf/src/Packages/PDF" "$build/Src/Packages/PDF" -maxdepth 1 -name '*.cpp' -print0 |
  xargs -0 -P "$jobs" -I{} bash -c 'g++ -std=c++20 -fPIC -O1 -DPOINTERHOLDER_TRANSITION=4 -I "$1" $2 -c "$3" -o "$4/$(basename "$3" .cpp).o"' \
    _ "$pdf/src" "$(pkg-config --cflags kestro-core $pdf_deps)" {} "$pdf" ||
  fail "the PDF plug-in does not compile against the installed headers"
# shellcheck disable=SC2016,SC2046,SC2086 # the flags are words; $ORIGIN is the loader's
g++ -shared -o "$pdf/libQXPDF.so" "$pdf"/*.o -Wl,-z,defs -Wl,-rpath,'$ORIGIN' $(pkg-config --libs kestro-core $pdf_deps) ||
  fail "the PDF plug-in does not link against the installed library (a name it uses not exported?)"
cp "$pdf/libQXPDF.so" "$libdir/libQXPDF.so"
mkdir -p "$work/pdf-run"
cp -r "$repo/examples/PDF.rvp5" "$repo/examples/PDF" "$work/pdf-run/"
out=$(cd "$work/pdf-run" && "$prefix/bin/kestro-run" PDF.rvp5 2>&1) || true
[ "$(tail -1 <<<"$out")" = "RESULT 0 OK" ] ||
  { echo "$out"; fail "the PDF plug-in built against the prefix did not run examples/PDF.rvp5"; }

# The example plug-in, built with CMake against the prefix, loaded by a run
# through its package file.
cmake -S "$repo/examples/Plugin" -B "$work/plugin" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/plugin.log" 2>&1 &&
  cmake --build "$work/plugin" >>"$work/plugin.log" 2>&1 ||
  { cat "$work/plugin.log"; fail "the example plug-in does not build with find_package(Kestro)"; }
mkdir -p "$work/plugin-package" "$work/plugin-run"
cp "$work/plugin/libExampleGreet.so" "$repo/examples/Plugin/Greet.pkg" "$work/plugin-package/"
cp "$repo/examples/Plugin/Plugin.rvp5" "$work/plugin-run/"
out=$("$prefix/bin/kestro-run" --packages "$work/plugin-package" "$work/plugin-run/Plugin.rvp5" 2>&1) || true
grep -qF "Hello from a plug-in, in Kestro Core $version (built against $version)" <<<"$out" &&
  [ "$(tail -1 <<<"$out")" = "RESULT 0 OK" ] ||
  { echo "$out"; fail "the example plug-in built against the prefix did not run examples/Plugin/Plugin.rvp5"; }

# The library goes by its soname, which the hosts record.
soname=$(readelf -d "$libdir/libKestro.Core.so" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
[[ "$soname" == libKestro.Core.so.[0-9]* && -f "$libdir/$soname" ]] ||
  fail "the installed library has no soname of its version (${soname:-none})"
readelf -d "$work/host/kestro-host" | grep -qF "[$soname]" || fail "the example host does not record $soname"

# The installed test host, in a prefix moved elsewhere (it finds the library
# relative to its own folder), with its run's log exported as HTML through
# the stylesheets installed beside the library.
mv "$prefix" "$work/moved"
cp "$repo/examples/Hello.rvp5" "$work/"
out=$("$work/moved/bin/kestro-run" --export-log "$work/Hello.html" "$work/Hello.rvp5" 2>&1) || true
[ "$(tail -1 <<<"$out")" = "RESULT 0 OK" ] && grep -q "Hello, world" "$work/Hello.html" ||
  { echo "$out"; fail "the installed kestro-run did not run the project and export its log as HTML"; }

# `--strip` strips every program and library it installs.
cmake --install "$build" --prefix "$work/stripped" --strip >"$work/install-strip.log" 2>&1 ||
  { cat "$work/install-strip.log"; fail "the install with --strip failed"; }
while IFS= read -r -d '' file; do
  [ "$(head -c4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  ! readelf -S "$file" 2>/dev/null | grep -q '\.symtab' || fail "--strip left the symbol table of ${file#"$work/stripped/"}"
done < <(find "$work/stripped" -type f -print0)
echo "check-install: $(du -sm "$work/moved" | cut -f1) MB installed, $(du -sm "$work/stripped" | cut -f1) MB stripped"
echo "check-install: the installed library, headers, package files and kestro-run serve a host outside the tree"
