#!/usr/bin/env bash
# docs/Actions.md is what kestro-actions writes today: a change to an action
# class (a property, a stored name, a help text) must come with the
# regenerated reference.
set -u
tool="$1"; doc="$2"
actual=$(mktemp); trap 'rm -f "$actual"' EXIT
"$tool" > "$actual" || { echo "FAIL kestro-actions failed"; exit 1; }
if ! diff -u "$doc" "$actual"; then
  echo "FAIL $doc is out of date: regenerate it with build-release/bin/kestro-actions > docs/Actions.md"
  exit 1
fi
echo "ok   $doc is current"
