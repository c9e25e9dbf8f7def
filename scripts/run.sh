#!/usr/bin/env bash
# Runs a project with the test host:
#   bash scripts/run.sh [kestro-run options] <project-file>
# Installs what is missing (scripts/install-deps.sh), builds kestro-run and
# the library in Release into build-release/ when missing or stale (an
# up-to-date build is a quick no-op), then runs it. The exit code is the run's.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repo/build-release"

bash "$repo/scripts/install-deps.sh"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$repo"
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
{
  if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "run.sh: building kestro-run in $build (first time: a few minutes)"
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DKESTRO_BUILD_TESTS=OFF -DKESTRO_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
  fi
  cmake --build "$build" --target kestro-run -j "$jobs" >"$build/run-build.log" 2>&1 || {
    cat "$build/run-build.log"; echo "run.sh: the build failed (log: $build/run-build.log)"; exit 125; }
} >&2

exec "$build/bin/kestro-run" "$@"
