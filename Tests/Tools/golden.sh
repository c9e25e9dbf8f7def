#!/usr/bin/env bash
# Runs kestro-run on every example project and compares the transcript
# (GUIDs and times masked) with Tests/Fixtures/kestro-run/<name>.txt.
# With KESTRO_UPDATE_GOLDEN=1 the golden files are rewritten instead.
# The projects run from a copy, so the run history they record (a log file
# beside each project) stays out of the source tree.
set -u
run="$1"; repo="$2"
. "$(dirname "$0")/mask.sh"
golden="$repo/Tests/Fixtures/kestro-run"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
mkdir "$work/examples" && cp "$repo"/examples/*.rvp5 "$work/examples/"
failed=0
for project in "$repo"/examples/*.rvp5; do
  name=$(basename "$project" .rvp5)
  actual=$(cd "$work" && "$run" "examples/$name.rvp5" 2>&1 | mask; echo "exit=${PIPESTATUS[0]}")
  if [ "${KESTRO_UPDATE_GOLDEN:-0}" = 1 ]; then
    printf '%s\n' "$actual" > "$golden/$name.txt"
    continue
  fi
  if [ ! -f "$golden/$name.txt" ]; then
    echo "FAIL $name: no golden file $golden/$name.txt"; failed=1; continue
  fi
  if ! diff -u "$golden/$name.txt" <(printf '%s\n' "$actual"); then
    echo "FAIL $name: transcript differs from $golden/$name.txt"; failed=1
  else
    echo "ok   $name"
  fi
done
# The JSON-lines transcript carries the same records.
lines=$(cd "$work" && "$run" --format jsonl examples/Hello.rvp5 | grep -c '^{"kind":')
text=$(cd "$work" && "$run" examples/Hello.rvp5 | wc -l)
if [ "$lines" != "$text" ]; then echo "FAIL jsonl: $lines JSON lines for $text text lines"; failed=1; fi
exit $failed
