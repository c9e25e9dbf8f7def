#!/usr/bin/env bash
# scripts/run.sh with an up-to-date build starts the host at once: it asks
# the package manager nothing and builds nothing. (The first build, which
# installs the packages of scripts/install-deps.sh --run and builds only the
# host, is too long for a test; docs/Running.md's count of its steps is checked.)
set -u
build="$1"; repo="$2"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
# Stand-ins that record being called.
mkdir "$tmp/bin"
for tool in dpkg-query apt-get sudo cmake; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\nexit 1\n' "$tool" "$tmp" > "$tmp/bin/$tool"
  chmod +x "$tmp/bin/$tool"
done
failed=0
out=$(PATH="$tmp/bin:$PATH" KESTRO_RUN_BUILD_DIR="$build" bash "$repo/scripts/run.sh" --help 2>&1); rc=$?
case "$rc:$out" in
  "0:Usage: kestro-run"*) echo "ok   the built host ran" ;;
  *) echo "FAIL run.sh: code $rc: $out"; failed=1 ;;
esac
if [ -s "$tmp/calls" ]; then echo "FAIL run.sh with an up-to-date build called: $(cat "$tmp/calls")"; failed=1; fi
# The packages run.sh installs are those of building and running the host:
# no browser, no second compiler, no test framework.
run_set=$(bash -c 'source <(sed -n "/^RUN_PACKAGES=(/,/^)/p" "$1"); echo "${RUN_PACKAGES[@]}"' _ "$repo/scripts/install-deps.sh")
for heavy in chromium clang libgtest-dev libbenchmark-dev; do
  case " $run_set " in *" $heavy "*) echo "FAIL install-deps.sh --run installs $heavy"; failed=1 ;; esac
done
grep -q 'install-deps.sh" --run' "$repo/scripts/run.sh" || { echo "FAIL run.sh installs more than --run"; failed=1; }
# docs/Running.md's count of the steps of that first build: a Release build of
# kestro-run alone, configured as run.sh configures it, on a machine without
# ccache (install-deps.sh --run installs none) and with it (counted whether
# or not ccache is installed here: the commands are listed, never run);
# "about" allows a tenth either way.
readme=$(tr '\n' ' ' < "$repo/docs/Running.md" | tr -s ' ')
steps() {  # steps [cmake options...]: the commands of kestro-run in a new build folder
  local dir; dir=$(mktemp -d -p "$tmp")
  cmake -S "$repo" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRO_BUILD_TESTS=OFF -DKESTRO_BUILD_BENCH=OFF \
    "$@" > /dev/null 2>&1 && ninja -C "$dir" -t commands kestro-run | wc -l
}
check_steps() {  # check_steps WHAT SAID COUNTED
  local said=${2:-0} counted=${3:-0}
  if [ "$counted" -gt 0 ] && [ $(( (said - counted) * (said - counted) * 100 )) -le $(( counted * counted )) ]; then
    echo "ok   Running.md: the first build $1 has about $said steps ($counted)"
  else
    echo "FAIL Running.md says the first build $1 has about $said steps; it has $counted"; failed=1
  fi
}
check_steps "without ccache" "$(grep -o 'That first build has about [0-9]* steps' <<< "$readme" | grep -o '[0-9][0-9]*')" "$(steps)"
check_steps "through ccache" "$(grep -o '(about [0-9]* where ccache is installed' <<< "$readme" | grep -o '[0-9][0-9]*')" \
  "$(steps -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)"

exit $failed
