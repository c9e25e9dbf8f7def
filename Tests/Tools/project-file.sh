#!/usr/bin/env bash
# Slips in a hand-written project file are named where they are: a missing
# "end", a child object its parent does not take, a text the format cannot
# read (each as file:line:column: with a plain description), a property's
# text the check or the run cannot expand; --validate ends with 11 for
# every one of them, a run that cannot load the project with 9; what the
# XML and zipped formats read.
#   project-file.sh KESTRO-RUN
set -u
run="$1"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }

# expect NAME WHAT CODE OUTPUT PATTERN...: each pattern (a shell pattern)
# matches a line of OUTPUT, and the code is CODE.
expect() {
  local name="$1" what="$2" want="$3" code="$4" out="$5"; shift 5
  if [ "$code" != "$want" ]; then fail "$name $what: code $code, expected $want: $out"; return; fi
  local pattern
  for pattern in "$@"; do
    # Brackets stand for themselves (the excerpts are in brackets).
    pattern=${pattern//[/\\[}; pattern=${pattern//]/\\]}
    # shellcheck disable=SC2254
    if ! (while IFS= read -r line; do case "$line" in $pattern) exit 0 ;; esac; done; exit 1) <<< "$out"; then
      fail "$name $what: no line matches '$pattern' in: $out"; return
    fi
  done
  echo "ok   $name $what"
}
validate() { out=$("$run" --validate "$tmp/$1.rvp5" 2>&1); code=$?; }
execute() { out=$("$run" --log none "$tmp/$1.rvp5" 2>&1); code=$?; }
. "$(dirname "$0")/project-text.sh"

# An action whose "end" is missing in the middle of its list swallows the
# rest of the list; the project's variables land in the action list, which
# does not take them. Lines of the file written: 9 the action, 17 the "end"
# out of line, 19 the variable, 1 the project left open.
project_text MissingEnd "$(list_text Default "$(cat <<'EOF'
action.variable.set
begin
  newvalue = one
  variablename = Mode
action.setstatus
begin
  statusmessage = "%Mode%"
end
EOF
)")" "$(variable_text Mode btString)" > "$tmp/MissingEnd.rvp5"
f="$tmp/MissingEnd.rvp5"
validate MissingEnd
expect MissingEnd --validate 11 "$code" "$out" \
  "kestro-run: $f:1: end of file inside \"project\" begun here; an \"end\" is missing" \
  "kestro-run: $f:17: this \"end\" closes \"action.variable.set\" begun on line 9 *" \
  "kestro-run: $f:19: \"variable\" is no object that \"target\" (begun on line 4) takes: it is left out"
execute MissingEnd
expect MissingEnd run 9 "$code" "$out" "kestro-run: $f:1: end of file inside \"project\" begun here; *" \
  'kestro-run: Cannot run the project: *'

# A file that ends inside objects names the outermost and the innermost.
printf 'project\nbegin\n  target\n  begin\n    name = Default\n    rootaction\n    begin\n      action.comment\n      begin\n' \
  > "$tmp/Cut.rvp5"
f="$tmp/Cut.rvp5"
validate Cut
expect Cut --validate 11 "$code" "$out" "kestro-run: $f:1: end of file inside \"project\" begun here; *" \
  "kestro-run: $f:8: end of file inside \"action.comment\" begun here, the innermost object still open; *"
# The same without the last line end, which the format reads as complete.
printf '%s' "$(cat "$f")" > "$tmp/Cut2.rvp5"
f="$tmp/Cut2.rvp5"
validate Cut2
expect Cut2 --validate 11 "$code" "$out" "kestro-run: $f:1: end of file inside \"project\" begun here; *" \
  "kestro-run: $f:8: end of file inside \"action.comment\" begun here, the innermost object still open; *"

# A child object its parent does not take, in a file that is otherwise
# sound: --validate fails on it, a run names it once and runs.
project_text Refused "$(list_text Default "$(object_text action.setstatus 'statusmessage = Running')" "" \
  "$(object_text variable 'name = Lost' 'variabletype = btString')")" > "$tmp/Refused.rvp5"
f="$tmp/Refused.rvp5"
validate Refused
expect Refused --validate 11 "$code" "$out" \
  "kestro-run: $f:14: \"variable\" is no object that \"target\" (begun on line 4) takes: it is left out"
execute Refused
expect Refused run 0 "$code" "$out" "kestro-run: warning: $f:14: \"variable\" is no object that \"target\" *" "RESULT 0 OK"
[ "$(grep -c 'is no object that' <<< "$out")" = 1 ] || fail "Refused run: the left-out object is not named once: $out"
# The XML format the same.
printf '<?xml version="1.0"?>\n<runvale>\n<project>\n<target>\n<name>Default</name>\n<rootaction>\n<action.setstatus>\n<statusmessage>x</statusmessage>\n</action.setstatus>\n</rootaction>\n<variable>\n<name>Lost</name>\n</variable>\n</target>\n</project>\n</runvale>\n' \
  > "$tmp/Refused.rvx5"
out=$("$run" --validate "$tmp/Refused.rvx5" 2>&1); code=$?
expect Refused.rvx5 --validate 11 "$code" "$out" \
  "kestro-run: $tmp/Refused.rvx5:11: \"variable\" is no object that \"target\" (begun on line 4) takes: it is left out"

# Only elements stand inside an object of the XML format: a comment there
# refuses the whole file.
printf '<?xml version="1.0"?>\n<runvale>\n<project>\n<!-- a note -->\n<name>Noted</name>\n</project>\n</runvale>\n' \
  > "$tmp/Noted.rvx5"
out=$("$run" --log none "$tmp/Noted.rvx5" 2>&1); code=$?
expect Noted.rvx5 run 9 "$code" "$out" "*Invalid project file: a #comment node inside project*"

# A zipped project is an archive of one entry in the text format, whatever
# the entry's name, its slips named at the entry's lines. The library
# enciphers the entry when it saves a project that has an edit password,
# and writes it in clear otherwise; a run reads either without asking.
project_text Hand "$(list_text Default "$(object_text action.setstatus 'statusmessag = Running')")" > "$tmp/Hand.rvp5"
(cd "$tmp" && python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], "w").write(sys.argv[2])' Hand.rvz5 Hand.rvp5)
out=$("$run" --log none "$tmp/Hand.rvz5" 2>&1); code=$?
expect Hand.rvz5 run 9 "$code" "$out" "kestro-run: $tmp/Hand.rvz5:11: unknown property \"statusmessag\" of action.setstatus*"
# name | the project's edit password | whether the entry is enciphered
while IFS='|' read -r name password enciphered; do
  project_text "$name" "$password" "$(list_text Default "$(object_text action.setstatus 'statusmessage = Running')")" \
    "$(list_text Seal "$(object_text action.saveproject 'saveas = true' "targetpath = \"%PROJECTDIR%/$name.rvz5\"")")" \
    > "$tmp/$name.rvp5"
  out=$("$run" --log none --list Seal "$tmp/$name.rvp5" 2>&1); code=$?
  expect "$name.rvp5" "saved zipped" 0 "$code" "$out" "RESULT 0 OK"
  got=$(python3 -c 'import sys, zipfile; print([i.flag_bits & 1 for i in zipfile.ZipFile(sys.argv[1]).infolist()])' \
          "$tmp/$name.rvz5" 2>&1)
  [ "$got" = "[$enciphered]" ] || fail "$name.rvz5: its entries enciphered $got, expected [$enciphered]"
  out=$("$run" --log none "$tmp/$name.rvz5" 2>&1); code=$?
  expect "$name.rvz5" run 0 "$code" "$out" "*Metric * value=\"Running\"" "RESULT 0 OK"
done <<'EOF'
Clear||0
Sealed|encryptededitpassword = Ctxs1NjcwA\=\=|1
EOF

# Texts the format cannot read: file:line:column: a plain description and
# the line with a caret, with --validate's 11 and a run's 9.
# name | file text (printf) | line:column | description (shell pattern)
while IFS='|' read -r name text place description; do
  printf "$text" > "$tmp/$name.rvp5"
  f="$tmp/$name.rvp5"
  validate "$name"
  expect "$name" --validate 11 "$code" "$out" "kestro-run: $f:$place: $description" \
    "RESULT 11 VALIDATIONERROR error=\"Cannot load the project: its text has 1 error(s)*"
  execute "$name"
  expect "$name" run 9 "$code" "$out" "kestro-run: $f:$place: $description" "RESULT 9 PROJECTLOADERROR *"
done <<'EOF'
OpenQuote|project\nbegin\n  target\n  begin\n    name = Default\n    rootaction\n    begin\n      action.setstatus\n      begin\n        statusmessage = "A planned failure\n      end\n      action.setstatus\n      begin\n        statusmessage = "Second one"\n      end\n    end\n  end\nend\n|10:25|a quoted value is not closed on its line*[statusmessage = ‸"A planned failure]
Begn|project\nbegin\n  target\n  begn\n    name = Default\n  end\nend\n|4:3|expected "begin" after the object name "target", found "begn" [‸begn]
Blanks|project\nbegin\n  target\n  begin\n    statusmessage = Half way done\n  end\nend\n|5:21|the value of "statusmessage" holds blanks but is not quoted*[statusmessage = ‸Half way done]
NoEquals|project\nbegin\n  name Nothing\nend\n|3:8|expected "=" and a value*after the name "name", found "Nothing" [name ‸Nothing]
NoProject|junk\n|1:1|a project file begins with the word "project" [‸junk]
EOF

# A quoted value left open to the end of the file takes the rest of it.
printf 'project\nbegin\n  name = "Open\n  target\n  begin\n  end\nend\n' > "$tmp/OpenToEnd.rvp5"
f="$tmp/OpenToEnd.rvp5"
validate OpenToEnd
expect OpenToEnd --validate 11 "$code" "$out" \
  "kestro-run: $f:3: a quoted value is not closed: it runs on to the end of the file [name = ‸\"Open]"

# The check names a property's text at the property's own line: a text
# whose reference names nothing (line 24 of the file written) and a script
# under a misspelt event (its name on line 28). At run time a failing program is named as it
# ran, and a text that cannot be expanded fails with the check's hint on
# "%%" and "$$(".
script=$(object_text action.script 'name = BeforeActoin' 'script >' beginscript '  x = 1;' endscript 'scriptlanguage = JavaScript')
project_text Lines "$(list_text Default "$(program_text %PROJECTDIR%/fails.sh "\"-c 'exit 2'\"")")" \
  "$(list_text Check "$(object_text action.kestrorun.program 'description = "Runs a program"' \
      "parameters = \"-c 'echo \$(date)'\"" 'program = /bin/sh' "$script")")" \
  "$(list_text Status "$(object_text action.setstatus 'statusmessage = "50% done"')")" > "$tmp/Lines.rvp5"
f="$tmp/Lines.rvp5"
validate Lines
expect Lines --validate 11 "$code" "$out" "kestro-run: $f:24: Check / *: Parameters=*" \
  "kestro-run: $f:28: Check / *\"BeforeActoin\" is no event of this action*"
printf '#!/bin/sh\nexit 2\n' > "$tmp/fails.sh"; chmod +x "$tmp/fails.sh"
execute Lines
expect Lines "failing program" 1 "$code" "$out" "*Action Failed*$tmp/fails.sh returned : 2*"
grep -q 'PROJECTDIR%/fails.sh returned' <<< "$out" && fail "Lines: the failing program is named unexpanded: $out"
out=$("$run" --log none --list Status "$tmp/Lines.rvp5" 2>&1); code=$?
expect Lines "expansion error" 1 "$code" "$out" '*does not exist!*(a literal \\"%\\" is written \\"%%\\", a literal \\"$(\\" \\"$$(\\")*'
exit $failed
