#!/usr/bin/env bash
# scripts/run.sh with an up-to-date build starts the host at once: it asks
# the package manager nothing and builds nothing. (The first build, which
# installs the packages of scripts/install-deps.sh --run and builds only the
# host, is too long for a test.)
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
exit $failed
