#!/usr/bin/env bash
# A reference in docs/ is what kestro-actions writes today: a change to a
# class a project file holds (a property, a stored name, a help text, the
# children it takes) or to the reference's template must come with the
# regenerated reference.
#   actions-doc.sh TOOL DOC [TOOL-ARGUMENTS...]
set -u
tool="$1"; doc="$2"; shift 2
actual=$(mktemp); trap 'rm -f "$actual"' EXIT
"$tool" "$@" > "$actual" || { echo "FAIL kestro-actions $* failed"; exit 1; }
if ! diff -u "$doc" "$actual"; then
  echo "FAIL $doc is out of date: regenerate it with build-release/bin/kestro-actions $* > docs/$(basename "$doc")"
  exit 1
fi
echo "ok   $doc is current"
