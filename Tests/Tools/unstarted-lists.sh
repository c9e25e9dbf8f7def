#!/usr/bin/env bash
# A run the engine reports as a success in which a list asked for never
# started is not reported as one: with an engine that runs only the first
# list of those asked for (a preloaded library gives it the first alone),
# kestro-run ends with 15, naming each list asked for that did not start,
# a list of actions or one that only depends on others alike; the first
# list ran.
#   unstarted-lists.sh KESTRO-RUN FIRST-LIST-ONLY-LIBRARY
set -u
run="$1"; first_only="$2"; repo="$(cd "$(dirname "$0")/../.." && pwd)"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
# The example's lists, and Ship, which holds no action and depends on Publish.
python3 - "$repo/examples/NamedLists.rvp5" "$tmp/Lists.rvp5" <<'PY'
import sys
text = open(sys.argv[1], encoding='utf-8-sig', newline='').read()
ship = ('  target\r\n  begin\r\n    name = Ship\r\n    targetid = {2D5B8E31-7C4A-4F9E-B6D2-8A1C3E5F7B90}\r\n'
        '    target.dependencies\r\n    begin\r\n      target.dependency\r\n      begin\r\n        enabled = true\r\n'
        '        resetdependencychain = false\r\n        targetid = {6A3D9C52-1F8B-4E7A-9D4C-5B2E8F1A0C93}\r\n'
        '      end\r\n    end\r\n  end\r\n')
at = text.index('  variable\r\n')
open(sys.argv[2], 'w', encoding='utf-8', newline='').write(text[:at] + ship + text[at:])
PY
# lists asked for | the lists that did not start, in the order the error names them
while IFS='|' read -r lists missing; do
  args=()
  for list in $lists; do args+=(--list "$list"); done
  LD_PRELOAD="$first_only" "$run" --log none "${args[@]}" "$tmp/Lists.rvp5" > "$tmp/out" 2> "$tmp/err"; rc=$?
  named=""
  for list in $missing; do named+="${named:+, }\\\"$list\\\""; done  # each in double quotes, escaped in the line
  want="RESULT 15 UNHANDLEDEXCEPTION error=\"the engine reported success but never started the action list(s) asked for: $named\""
  first=${lists%% *}
  if [ "$rc" = 15 ] && [ "$(tail -n 1 "$tmp/out")" = "$want" ] &&
     grep -q "ActionListStart list=\"$first\"" "$tmp/out" && [ "$(grep -c ActionListStart "$tmp/out")" = 1 ]; then
    echo "ok   --list ${lists// / --list }, only the first run: 15, naming $missing"
  else
    echo "FAIL --list ${lists// / --list }, only the first run: code $rc, expected 15 naming $missing: $(tail -n 3 "$tmp/out") $(head -c 300 "$tmp/err")"
    failed=1
  fi
done <<'LISTS'
Build Publish|Publish
Build Ship Publish|Ship Publish
LISTS
exit $failed
