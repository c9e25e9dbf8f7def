#!/usr/bin/env bash
# Runs a project with the test host:
#   bash scripts/run.sh [kestro-run options] <project-file>
# When build-release/bin/kestro-run is missing or stale, installs what
# building and running it needs (scripts/install-deps.sh --run) and builds
# it, and only it, in Release, showing the build's progress. An up-to-date
# host starts at once. The exit code is the run's. KESTRO_RUN_BUILD_DIR
# names another build folder.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRO_RUN_BUILD_DIR:-$repo/build-release}"
host="$build/bin/kestro-run"
# The program kestro-run starts: relinked with every change of the engine
# (kestro-run itself is a small first image that rarely changes).
engine="$build/bin/kestro-run-host"

# Up to date when the host exists and no source, CMake file or folder of
# them (a file added or removed) is newer than the program it starts: the
# library's and the tools' sources, and the C# source of examples/DotNet,
# which the host's target compiles into its package assemblies.
up_to_date() {
  [ -x "$host" ] && [ -x "$engine" ] && [ -f "$build/build.ninja" ] &&
    [ -z "$(find "$repo/CMakeLists.txt" "$repo/cmake" "$repo/Src" "$repo/Tools" "$repo/examples/DotNet" \
      -newer "$engine" -print -quit)" ]
}

if ! up_to_date; then
  {
    bash "$repo/scripts/install-deps.sh" --run
    launcher=()
    if command -v ccache >/dev/null 2>&1; then
      export CCACHE_BASEDIR="$repo"
      launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    if [ ! -f "$build/CMakeCache.txt" ]; then
      echo "run.sh: configuring a Release build of kestro-run in $build"
      cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DKESTRO_BUILD_TESTS=OFF -DKESTRO_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
      # The count Ninja's progress will end at.
      echo "run.sh: building kestro-run: $(ninja -C "$build" -t commands kestro-run 2>/dev/null | wc -l) steps"
    fi
    # Ninja shows its progress ([done/total] and the file) as it builds.
    cmake --build "$build" --target kestro-run -j "$(nproc)" ||
      { echo "run.sh: the build failed (its output is above)"; exit 125; }
    # A changed source that kestro-run does not depend on (the managed
    # bridge, say) relinks nothing; the host is still current, so mark it.
    touch "$host" "$engine"
  } >&2
fi

exec "$host" "$@"
