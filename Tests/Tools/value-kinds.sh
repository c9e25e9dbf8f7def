#!/usr/bin/env bash
# What a value is travels with it, through kestro-run: a member's result
# has the kind of the value it came from (inside quotes one argument,
# unquoted never command-line syntax when its source is from outside); a
# value from an INI file, a queue item, a persistent value and an unquoted
# file list are from outside the project as a program's output is; a stack
# or queue item keeps the kind it was pushed with (the expand flags read
# only what the project's own text pushed); a value forced to a password is
# one argument wherever it stands, and a password keeps its line breaks;
# masking a password masks nothing beside it.
set -u
run="$1"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }
. "$(dirname "$0")/project-text.sh"
mkdir "$tmp/run" "$tmp/run/files"
# show CASE ARGUMENT...: writes the arguments it gets after the case's
# number as one JSON list a line, after the number (a line break or a quote
# in one shows as itself); emit FILE: prints the file.
cat > "$tmp/show" <<SHOW
#!/usr/bin/env python3
import json, sys
with open("$tmp/received", "a") as f:
    f.write(sys.argv[1] + " " + json.dumps(sys.argv[2:]) + "\\n")
SHOW
printf '#!/bin/sh\ncat "$1"\n' > "$tmp/emit"
chmod +x "$tmp/show" "$tmp/emit"
printf '%s' 'x" "--force" "y' > "$tmp/run/force.txt"
printf '%s' 'see %DeployPw% end' > "$tmp/run/see.txt"
printf '%s' '100% done' > "$tmp/run/pct.txt"
printf 'ab\ncd' > "$tmp/lines.txt"
printf 's3cr3t-pw"\nOK\nSuccess\nok done now\n' > "$tmp/mask.txt"
printf 'x\n' > "$tmp/run/files/x\" \"--force\" \"y.txt"
cat > "$tmp/run/info.ini" <<'INI'
[Info]
CompanyName=x" "--force" "y
ProductName=O"Brien & Sons
INI

# capture_text VARIABLE FILE: an action that puts what `emit FILE` prints
# (a program's output, ended by CR LF) into VARIABLE, keeping it out of the
# transcript.
capture_text() {
  program_text "\"$tmp/emit\"" "\"$2\"" "logtovariable = $1" 'logprocessparameters = false' \
    'suppressstatusmessages = true'
}
# show_text CASE PARAMETERS: an action that runs show with the PARAMETERS
# (as the file writes them: in quotes) after the case's number; a failure
# of one case (a quote that ends no word) leaves the others to run.
show_text() { program_text "\"$tmp/show\"" "\"$1 ${2#\"}" 'ignorefailure = true'; }
# received CASE: the arguments show got in the case.
received() { sed -n "s/^$1 //p" "$tmp/received" 2>/dev/null; }

# The file set of the odd name, the property set loaded from info.ini and
# the queue.
defines=$(object_text action.fileset.define 'filesetname = Files' "$(object_text fileset \
    'basedirectory = "%PROJECTDIR%/files"' \
    "$(object_text fileset.patternlist 'name = PATTERNLIST' "$(object_text fileset.pattern 'item = "*.txt"')")")"
  object_text action.propertyset.define 'propertysetname = Info' "$(object_text propertyset.win32.info)"
  object_text action.propertyset.loadfromini 'propertysetname = Info' 'inifilename = "%PROJECTDIR%/info.ini"' \
    'section = Info'
  object_text action.stack-queue.define 'listname = Q'
  capture_text Out "%PROJECTDIR%/force.txt"
  capture_text See "%PROJECTDIR%/see.txt"
  capture_text Pct "%PROJECTDIR%/pct.txt")
# Each case: the parameters a program gets (as the project file writes
# them), and the arguments it must receive.
cases=(
  '"\"%Out.Trim%\""'                          '["x\" \"--force\" \"y"]'
  '"\"%Src.ToUpper%\""'                       '["X\" \"--FORCE\" \"Y"]'
  '"\"%Info.CompanyName%\""'                  '["x\" \"--force\" \"y"]'
  '"%Info.CompanyName%"'                      '["x\"", "\"--force\"", "\"y"]'
  '"%Info.ProductName%"'                      '["O\"Brien", "&", "Sons"]'
  '"%FromIni%"'                               '["x\"", "\"--force\"", "\"y"]'
  '"%Out.Trim%"'                              '["x\"", "\"--force\"", "\"y"]'
  '"%Names%"'                                 "[\"$tmp/run/files/x\\\"\", \"\\\"--force\\\"\", \"\\\"y.txt\"]"
  '"\"%Files.File(0)%\""'                    "[\"$tmp/run/files/x\\\" \\\"--force\\\" \\\"y.txt\"]"
  '"%Popped%"'                                '["x\"", "\"--force\"", "\"y"]'
  '"\"%Secret%\""'                            '["see %DeployPw% end"]'
  '"\"%Done%\""'                              '["100% done"]'
  '"%Iter%"'                                  '["x\"", "\"--force\"", "\"y"]'
  '"\"%Read%\""'                              '["v1.2"]'
  '"%FP% --x=%FP%"'                           '["ab cd", "--x=ab cd"]'
  '"%FP2%"'                                   '["ab\r\ncd"]'
  '"%Lines%"'                                 '["ab\r\ncd\r\n"]'
)
actions=$(
  echo "$defines"
  object_text action.propertyset.tovariable 'propertysetname = Info' 'qxvariable = FromIni' \
    'chosenproperties = "CompanyName"'
  # A queue item keeps its kind: a program's output pushed is data when it
  # is taken, also with the expand flags on; the project's text pushed
  # unread is read by them.
  object_text action.stack-queue.push 'listname = Q' 'item = "%Out.Trim%"'
  object_text action.stack-queue.pop 'listname = Q' 'savetovariable = Popped' 'expandvars = true' 'ignorefailure = true'
  object_text action.stack-queue.push 'listname = Q' 'item = "%See.Trim%"'
  object_text action.stack-queue.pop 'listname = Q' 'savetovariable = Secret' 'expandvars = true' 'ignorefailure = true'
  object_text action.stack-queue.push 'listname = Q' 'item = "%Pct.Trim%"'
  object_text action.stack-queue.pop 'listname = Q' 'savetovariable = Done' 'expandvars = true' 'ignorefailure = true'
  object_text action.stack-queue.push 'listname = Q' 'item = "%Out.Trim%"'
  object_text action.stack-queue.iterator 'listname = Q' 'qxvariable = Iter' 'expandvariables = true' \
    'ignorefailure = true'
  object_text action.stack-queue.push 'listname = Q' 'item = "v%Ver%"' 'expandvars = false'
  object_text action.stack-queue.peek 'listname = Q' 'savetovariable = Read' 'expandvars = true' 'ignorefailure = true'
  object_text action.variable.set 'newvalue = "ab cd"' 'variablename = FP' 'forcetype = ftPassword'
  object_text action.variable.set 'newvalue = "ab" +
"cd"' 'variablename = FP2' 'forcetype = ftPassword'
  capture_text Lines "$tmp/lines.txt"
  object_text action.fileset.tovariable 'filesetname = Files' 'qxvariable = Names' 'usedefaultquote = false' \
    'quotetype = qtNone'
  for ((i = 0; i < ${#cases[@]}; i += 2)); do show_text "$i" "${cases[i]}"; done
)
project_text Kinds "$(list_text Default "$actions")" "$(variables_text <<'VARIABLES'
Src btString
Out btString
See btString
Pct btString
FromIni btString
Popped btString
Secret btString
Done btString
Iter btString
Read btString
FP btString
FP2 btString
Lines btPassword
Names btString
Ver btString 1.2
DeployPw btPassword
VARIABLES
)" > "$tmp/run/Kinds.rvp5"
(cd "$tmp/run" && "$run" --log none --set 'Src=x" "--force" "y' --set DeployPw=s3cr3t-pw Kinds.rvp5 > out 2>&1)
tail -n 1 "$tmp/run/out" | grep -q '^RESULT 0' || { fail "the project of members and sources did not run:"; cat "$tmp/run/out"; }
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  got=$(received "$i")
  [ "$got" = "${cases[i + 1]}" ] || fail "parameters ${cases[i]} gave $got, expected ${cases[i + 1]}"
done
grep -q 's3cr3t' "$tmp/received" && fail "a program got the password from a value pushed and popped"

# A persistent value is read from the project's information file beside
# the project, not from its text: used unquoted, its quotes are characters.
project_text Persist "$(list_text Default "$(show_text p '"%Pers%"')")" "$(object_text variable 'name = Pers' \
  'variablescope = vtProject' 'variabletype = btString' 'ispersistent = true')" > "$tmp/run/Persist.rvp5"
printf '<project>\n  <variables>\n    <Pers><![CDATA[%s]]></Pers>\n  </variables>\n</project>\n' 'x" "--force" "y' \
  > "$tmp/run/Persist.rvpInf"
rm -f "$tmp/received"
(cd "$tmp/run" && "$run" --log none Persist.rvp5 > persist.out 2>&1)
got=$(received p)
[ "$got" = '["x\"", "\"--force\"", "\"y"]' ] || { fail "a persistent value unquoted gave $got"; cat "$tmp/run/persist.out"; }

# Masking a password masks it, not its neighbours: a value from outside
# that holds the password's text, a quote and more lines, passed quoted,
# makes none of its other lines a secret.
actions=$(capture_text V "$tmp/mask.txt"
  show_text v '"\"%V%\""'
  program_text /bin/echo '"all OK here"'
  set_text Z '"z"'
  show_text w '"%W%"')
project_text Mask "$(list_text Default "$actions")" "$(variables_text <<'VARIABLES'
V btString
W btString
Z btString
DeployPw btPassword
VARIABLES
)" > "$tmp/run/Mask.rvp5"
rm -f "$tmp/received"
(cd "$tmp/run" && "$run" --log none --set DeployPw=s3cr3t-pw --set 'W=ok done now' Mask.rvp5 > mask.out 2>&1)
got=$(received w)
[ "$got" = '["ok", "done", "now"]' ] || fail "a text from outside, once a line of a value beside a password, gave $got"
for shown in 'text="all OK here"' 'tag=Success text="Success"' '^RESULT 0'; do
  grep -q -e "$shown" "$tmp/run/mask.out" || fail "masking took a password's neighbours: no $shown in the transcript"
done
grep -q 's3cr3t' "$tmp/run/mask.out" && fail "the password shows in the transcript"
[ $failed = 0 ] || cat "$tmp/run/mask.out"

[ $failed = 0 ] && echo "ok   a value's kind travels with it through members, lists, sources from outside and passwords"
exit $failed
