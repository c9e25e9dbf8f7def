#!/usr/bin/env bash
# The transcript says what the run did: a program's output one record per
# line it wrote, in order, however the engine grouped the lines into
# messages; the text a status message action sets; other messages that hold
# line breaks stay one record.
set -u
run="$1"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
printf 'project\r\nbegin\r\n  name = Lines\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.kestrorun.program\r\n      begin\r\n        ignorefailure = true\r\n        parameters = "-c '"'"'seq 1 40; exit 3'"'"'"\r\n        program = /bin/sh\r\n      end\r\n      action.setstatus\r\n      begin\r\n        statusmessage = "Deploying %%Who%%"\r\n      end\r\n    end\r\n  end\r\n  variable\r\n  begin\r\n    name = Who\r\n    defaultvalue = north\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\nend\r\n' > "$tmp/Lines.rvp5"
want_lines=$(seq 1 40)
for format in text jsonl; do
  out=$("$run" --log none --format "$format" "$tmp/Lines.rvp5" 2>/dev/null)
  # The records of the program's output group, as texts.
  lines=$(printf '%s\n' "$out" | python3 -c '
import json, re, sys
inside = 0
for line in sys.stdin.read().splitlines():
    if line.startswith("{"):
        r = json.loads(line); record, text = r.get("record"), r.get("text", r.get("group", ""))
    else:
        m = re.match(r"MSG \S+ (\S+)(?: (?:tag=\S+ )?(?:text|group)=\"(.*)\")?", line)
        record, text = (m.group(1), m.group(2) or "") if m else (None, "")
    if record == "MessageGroupStart" and text.startswith("Output from"): inside = 1; continue
    if record == "MessageGroupEnd": inside = 0
    if inside and record == "ActionStatus": print(text.replace("\r", "\\r").replace("\n", "\\n"))
')
  [ "$lines" = "$want_lines" ] && echo "ok   $format: one record per output line" ||
    { echo "FAIL $format: the output records are not the program's lines: $(printf '%s' "$lines" | tr '\n' ' ')"; failed=1; }
  case "$out" in
    *'Action Failed\r\n/bin/sh returned : 3'*) echo "ok   $format: a message with a line break stays one record" ;;
    *) echo "FAIL $format: the failure message was split"; failed=1 ;;
  esac
done
out=$("$run" --log none "$tmp/Lines.rvp5" 2>/dev/null | grep 143C)
[ "$out" = 'MSG 143C Metric category="Build_Info" name="Build_Status" value="Deploying north"' ] &&
  echo "ok   the status message's text" || { echo "FAIL the status message: $out"; failed=1; }
exit $failed
