#!/usr/bin/env bash
# The lists --list names run in the order named, each at most once per run,
# as a build tool builds each target at most once per invocation: a list
# that has already run, named before or as a dependency of a list named
# before, is not run again, whether a later list depends on it or names it
# (examples/NamedLists.rvp5: Package depends on Build; Build run again
# after Package would put the artifact's name back, and Publish would
# publish the wrong file).
#   named-lists.sh KESTRO-RUN REPO
set -u
run="$1"; repo="$2"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
cp "$repo/examples/NamedLists.rvp5" "$tmp/"
# the lists named | the lists that run, in order | what Publish publishes
while IFS='|' read -r lists ran published; do
  args=()
  for list in $lists; do args+=(--list "$list"); done
  "$run" --log none "${args[@]}" "$tmp/NamedLists.rvp5" > "$tmp/out" 2>&1; rc=$?
  got=$(sed -n 's/^MSG 1414 ActionListStart list="\([^"]*\)".*/\1/p' "$tmp/out" | tr '\n' ' ')
  if [ "$rc" = 0 ] && [ "$got" = "$ran " ] && grep -q "name=\"Status\" value=\"published $published\" scope=" "$tmp/out"; then
    echo "ok   --list ${lists// / --list }: runs $ran"
  else
    echo "FAIL --list ${lists// / --list }: code $rc, ran [$got], expected [$ran ] publishing $published: $(tail -n 3 "$tmp/out")"
    failed=1
  fi
done <<'ROWS'
Build Package Publish|Build Package Publish|app-1.0.tar.gz
Package Build Publish|Build Package Publish|app-1.0.tar.gz
Package Publish Build|Build Package Publish|app-1.0.tar.gz
Build Build Package Publish|Build Package Publish|app-1.0.tar.gz
Publish Build Publish|Publish Build|
ROWS
exit $failed
