# Sourced by the Bench/*.sh scripts that time whole kestro-run processes:
# sets `repo`, `run` (the host: KESTRO_RUN, else build-release/bin/kestro-run,
# built when missing or stale) and `tmp` (a scratch folder removed on exit).
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
run="${KESTRO_RUN:-}"
if [ -z "$run" ]; then
  bash "$repo/scripts/run.sh" --help >/dev/null
  run="$repo/build-release/bin/kestro-run"
fi
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
