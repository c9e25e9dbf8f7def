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

# A loop that appends to a variable: each change record shows a long value's
# start and its length in bytes, so the transcript grows with the loop, not
# with its square (bytes counted, not time). Each turn appends 175 bytes, a
# password and 21 bytes ending in a two-byte character: masked, a turn is 205
# bytes, so the start's bound falls inside that character (the start ends
# before it), and in the clear text it falls inside the password (which no
# line shows, not even its first letters).
appends() {
  printf 'project\r\nbegin\r\n  name = Appends\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.forloop\r\n      begin\r\n        fromvalue = 1\r\n        qxvariable = I\r\n        tovalue = %s\r\n        action.variable.append\r\n        begin\r\n          newvalue = "%s %%Pw%% %s\xc3\xa9"\r\n          variablename = L\r\n        end\r\n      end\r\n    end\r\n  end\r\n  variable\r\n  begin\r\n    name = I\r\n    variablescope = vtProject\r\n    variabletype = btInteger\r\n  end\r\n  variable\r\n  begin\r\n    name = L\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\n  variable\r\n  begin\r\n    defaultvalue = Sesame9Open\r\n    name = Pw\r\n    variablescope = vtProject\r\n    variabletype = btPassword\r\n  end\r\nend\r\n' \
    "$1" "$(printf '%0175d' 0 | tr 0 a)" "$(printf '%021d' 0 | tr 0 b)" > "$tmp/Appends$1.rvp5"
  timeout -s KILL 120 "$run" --log none --format "$2" "$tmp/Appends$1.rvp5" > "$tmp/appends$1.$2" 2>&1 ||
    echo "FAIL $2: the run of $1 appends did not end with 0 within 120 s (code $?)"
}
for format in text jsonl; do
  appends 150 "$format"; appends 300 "$format"
  python3 - "$tmp/appends150.$format" "$tmp/appends300.$format" "$format" <<'PY' || failed=1
import json, re, sys
short, long, fmt = sys.argv[1:]
def records(path):
    text = open(path, "rb").read()
    out = []
    for line in text.decode("utf-8").splitlines():
        if fmt == "jsonl":
            r = json.loads(line)
            if r.get("record") == "VariableChange" and r.get("name") == "L": out.append((r["value"], int(r["bytes"]) if "bytes" in r else None))
        else:
            m = re.match(r'VAR \S+ VariableChange name="L" value="((?:[^"\\]|\\.)*)"(?: bytes=(\d+))?', line)
            if m: out.append((m.group(1), m.group(2) and int(m.group(2))))
    return len(text), text, out
failed = 0
def check(ok, what):
    global failed
    print(("ok   " if ok else "FAIL ") + fmt + ": " + what)
    failed |= not ok
(n1, t1, r1), (n2, t2, r2) = records(short), records(long)
check(n2 / n1 < 2.5, f"the transcript of twice the appends is {n2 / n1:.2f} times as long ({n1} and {n2} bytes; linear 2, square 4)")
turn = "a" * 175 + " ***** " + "b" * 21 + "\u00e9"
value, size = r2[-1] if r2 else ("", None)
check(len(r2) == 300 and size == 300 * len(turn.encode()),
      f"each of the 300 records of the long value gives its length (last: {size})")
# 1,023 bytes: the two-byte character at byte 1,023 does not fit in 1,024.
want = (turn * 5).encode()[:1023].decode()
check(value == want, "the last record shows the value's start, whole characters only" +
      ("" if value == want else f": ...{value[-20:]!r}, wanted ...{want[-20:]!r}"))
check(r2[:4] == [((turn * k)[:1023 if k >= 5 else None], None if k * 205 <= 1024 else k * 205) for k in range(1, 5)],
      "a value up to 1,024 bytes shows whole, without a length")
check(b"Ses" not in t1 + t2, "no piece of the password shows")
sys.exit(failed)
PY
done
exit $failed
