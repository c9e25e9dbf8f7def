#!/usr/bin/env bash
# Runs kestro-run on every example project (examples/<name>.rvp5, and the
# XML and zipped ones, .rvx5 and .rvz5) and compares the transcript (GUIDs,
# times and the folder the copies run in masked) with
# Tests/Fixtures/kestro-run/<name>.txt.
# With KESTRO_UPDATE_GOLDEN=1 the golden files are rewritten instead.
# An example that needs options of its own lists them in examples/<name>.args
# (one line, words separated by blanks).
# The projects run from a copy, so the run history they record (a log file
# beside each project) stays out of the source tree.
set -u
run="$1"; repo="$2"
. "$(dirname "$0")/mask.sh"
golden="$repo/Tests/Fixtures/kestro-run"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
projects=("$repo"/examples/*.rvp5 "$repo"/examples/*.rvx5 "$repo"/examples/*.rvz5)
mkdir "$work/examples" && cp "${projects[@]}" "$work/examples/"
# The files some examples work on (examples/<name>/) go with them.
for data in "$repo"/examples/*/; do [ -d "$data" ] && cp -r "$data" "$work/examples/"; done
# Only their owner may write the copies, whatever the umask: a package folder
# others may write is warned about.
chmod -R go-w "$work"
# The options of an example (none for most).
args_of() {
  local file="$repo/examples/$1.args"
  [ -f "$file" ] && cat "$file"
}
# The branches of a parallel group run at the same time, so their records
# interleave differently from run to run: the lines between the group's
# "Running child actions asynchronously" and its own ActionEnd are compared
# sorted. Everything before and after is compared line by line.
settle() {
  awk -v kinds="${1:-}" '
    function shown() { return kinds == "" ? $0 : ($1 == "RESULT" ? "RESULT" : $3) }
    inside && index($0, "MSG 141F ActionEnd " group " ") == 1 { fflush(); close("LC_ALL=C sort"); inside = 0 }
    inside { print shown() | "LC_ALL=C sort"; next }
    { print shown() }
    /^MSG 141E ActionStart / { last = $0 }
    / ActionStatus tag=Information text="Running child actions asynchronously"$/ {
      match(last, /description=".*" title=/); group = substr(last, RSTART, RLENGTH - 7); inside = 1; fflush()
    }
    END { if (inside) { fflush(); close("LC_ALL=C sort") } }
  '
}
failed=0
# Each example's standard output alone, kept from its golden run for the
# check of its JSON-lines transcript below.
mkdir "$work/stdout"
for project in "${projects[@]}"; do
  file=$(basename "$project"); name=${file%.*}
  # shellcheck disable=SC2046 # the options are words
  actual=$(cd "$work" && { "$run" $(args_of "$name") "examples/$file" | tee "stdout/$name.txt"; exit "${PIPESTATUS[0]}"; } 2>&1 |
             mask; echo "exit=${PIPESTATUS[0]}")
  # A path built from %PROJECTDIR% is a full path into the copy.
  actual=${actual//"$work"/<WORK>}
  if [ "${KESTRO_UPDATE_GOLDEN:-0}" = 1 ]; then
    printf '%s\n' "$actual" > "$golden/$name.txt"
    continue
  fi
  if [ ! -f "$golden/$name.txt" ]; then
    echo "FAIL $name: no golden file $golden/$name.txt"; failed=1; continue
  fi
  if ! diff -u <(settle < "$golden/$name.txt") <(printf '%s\n' "$actual" | settle); then
    echo "FAIL $name: transcript differs from $golden/$name.txt"; failed=1
  else
    echo "ok   $name"
  fi
done
# docs/Examples.md names the examples that end with RESULT 1 on purpose:
# exactly those whose golden transcript does.
said=$(tr '\n' ' ' < "$repo/docs/Examples.md" | tr -s ' ' | grep -o 'end with `RESULT 1` on purpose[^.]*\.' |
  grep -o '`[A-Za-z]*`' | tr -d '`' | sort | tr '\n' ' ')
failing=$(grep -l '^RESULT [1-9]' "$golden"/*.txt | xargs -n 1 basename | sed 's/\.txt$//' | sort | tr '\n' ' ')
[ -n "$failing" ] && [ "$said" = "$failing" ] && echo "ok   Examples.md names the examples that fail on purpose: $said" ||
  { echo "FAIL Examples.md names [$said] as ending with RESULT 1 on purpose; the transcripts that do: [$failing]"; failed=1; }
# The JSON-lines transcript: every line is one JSON object in valid UTF-8
# whose keys appear once each, with the records of the text transcript (of
# the golden run) in the same order (inside a parallel group, the same
# records in any order); action records carry the description and the log
# title.
json_check() {
  python3 -c '
import json, sys
def pairs(items):
    keys = [k for k, _ in items]
    if len(keys) != len(set(keys)): raise ValueError("a key twice: %r" % keys)
    return dict(items)
records, branches, group, start = [], None, None, None
for line in sys.stdin.buffer.read().splitlines():
    record = json.loads(line.decode("utf-8"), object_pairs_hook=pairs)
    name = record.get("record")
    if name in ("ActionStart", "ActionEnd") and not ("description" in record and "title" in record):
        raise ValueError("no description and title: %r" % record)
    if branches is not None and name == "ActionEnd" and record["description"] == group:
        records += sorted(branches)
        branches = None
    kind = "RESULT" if record["kind"] == "RESULT" else name
    (records if branches is None else branches).append(kind)
    if name == "ActionStart":
        start = record
    elif branches is None and name == "ActionStatus" and record["text"] == "Running child actions asynchronously":
        branches, group = [], start["description"]
print(" ".join(records + sorted(branches or [])))
'
}
for project in "${projects[@]}"; do
  file=$(basename "$project"); name=${file%.*}
  # shellcheck disable=SC2046
  json=$(cd "$work" && "$run" $(args_of "$name") --format jsonl "examples/$file" 2>/dev/null | json_check 2>&1) ||
    { echo "FAIL $name: the JSON-lines transcript is not JSON: $json"; failed=1; continue; }
  text=$(settle kinds < "$work/stdout/$name.txt" | tr '\n' ' ')
  [ "$json " = "$text" ] || { echo "FAIL $name: JSON records [$json] differ from the text records [$text]"; failed=1; }
done
# A value that is not UTF-8 (a variable set from the command line) and
# control characters come out escaped: JSON that reads back (the byte that
# is not UTF-8 as the text \xE9, never another character), and text lines
# without raw bytes.
odd=$(printf 'caf\xe9 \x1b[31m')
json=$(cd "$work" && "$run" --format jsonl --set "Who=$odd" examples/Hello.rvp5 2>&1 | python3 -c '
import json, sys
for line in sys.stdin.buffer.read().splitlines():
    r = json.loads(line.decode("utf-8"))
    if r.get("record") == "VariableChange" and r["name"] == "Greeting": print(ascii(r["value"]))
') || json="not JSON"
[ "$json" = "'Hello, caf\\\\xE9 \x1b[31m'" ] && echo "ok   odd bytes in JSON" || { echo "FAIL odd bytes in JSON: $json"; failed=1; }
line=$(cd "$work" && "$run" --set "Who=$odd" examples/Hello.rvp5 2>&1 | grep 'name="Greeting"')
case "$line" in
  *'value="Hello, caf\xE9 \u001B[31m"'*) echo "ok   odd bytes in text" ;;
  *) echo "FAIL odd bytes in text: $line"; failed=1 ;;
esac
exit $failed
