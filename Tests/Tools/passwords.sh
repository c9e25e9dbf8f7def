#!/usr/bin/env bash
# Passwords the project wrote are the project's text, read where they are
# used ("%T%" is the value of T, "%%" a "%"), the same on every road: a
# direct reference (quoted or not), a string whose default refers to one, a
# Set Variable's copy (a lone reference and a text around one), a list's
# parameter, Append To Variable on one, a member of one and a script's
# reading. A password handed over is its text as written on those roads.
# A password is one argument wherever its reference stands (its blanks never
# split it), and no text made from it shows it or a piece of it: not the
# transcript (its Parameters: lines, its program output), not the run
# history, not the export, not an error met in reading a password.
set -u
run="$1"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
# The program prints each argument it receives on a line of its own, into a
# file of the test's, out of the run's folder; what it prints to the run
# (each argument again) is masked.
mkdir "$tmp/run"
cat > "$tmp/show" <<SHOW
#!/bin/sh
printf '<%s>\n' "\$@" >> "$tmp/received"
printf '<%s>\n' "\$@"
SHOW
chmod +x "$tmp/show"
. "$(dirname "$0")/project-text.sh"
# script_action LANGUAGE: an action that sets Seen to LANGUAGE, with the
# script on standard input run before it.
script_action() {
  set_text Seen "\"$1\"" "$(before_script_text "$1" "$(cat)")"
}
sub=5D0B2A17-7C4E-4E8F-9A61-2B3C4D5E6F70
# The passwords: Pw reads another variable, Pct writes a "%" as "%%", Qt
# holds a quote, Sp a blank.
actions=$(
  set_text Copy '"%Pw%"'
  set_text Made '"[%Pct%]"'
  object_text action.variable.append 'newvalue = "!"' 'variablename = Ap'
  # The scripts set Seen to their language: each reads the passwords before.
  script_action Python <<'SCRIPT'
pw = RVVariables.GetVariable("Pw")
pct = RVVariables.GetVariable("Pct")
print("python read", pw, pct)
RVVariables.SetVariable("PyRead", pw.encode().hex() + "." + pct.encode().hex())
SCRIPT
  script_action JavaScript <<'SCRIPT'
function hex(s) {
  var h = ""; s = String(s);
  for (var i = 0; i < s.length; i++) h += s.charCodeAt(i).toString(16);
  return h;
}
JsRead = hex(RVVariables.Pw) + "." + hex(RVVariables.GetVariable("Pct")) + "." + hex(Pct);
SCRIPT
  program_text "\"$tmp/show\"" '"--ap=%Ap% --pw=%Pw% \"--quoted=%Pw%\" --pct=%Pct% --base=%Base% --copy=%Copy% --made=%Made% --qt=%Qt% \"--qt=%Qt%\" --sp=%Sp% --py=%PyRead% --js=%JsRead% --up=%Pw.ToUpper% --piece=%Pw.SubString(7,4)% --low=%Pct.Trim.ToLower% --has=%Pw.Contains(Pw7)%"'
  run_list_text $sub P '"%Pct%"'
)
project_text Pw "$(list_text Default "$actions")" \
  "$(list_text Sub "$(program_text "\"$tmp/show\"" '"--p=%P%"')" "targetid = {$sub}" "$(parameters_text P)")" \
  "$(variables_text <<'VARIABLES'
T btString Tango
Pw btPassword "%T%-Pw7x"
Pct btPassword "Pc7%%Zeta"
Qt btPassword "%T%\"Qu0te"
Sp btPassword "Bl4nk sp8ce"
Ap btPassword "%T%-Ap9q"
Base btString "pre-%Pw%-%Pct%"
Copy btString
Made btString
Seen btString
PyRead btString
JsRead btString
VARIABLES
)" > "$tmp/run/Pw.rvp5"
failed=0
# DESCRIPTION LEFT-OUT OPTION...: runs the project; what its programs
# received (but the lines LEFT-OUT matches) must be the lines on standard
# input, and its run must end 0. No password shows, as written, as read or
# in pieces, in any file the run wrote (the transcript, the run history,
# the export).
expect_received() {
  local description=$1 left_out=$2 expected got secret found
  shift 2
  expected=$(cat)
  rm -f "$tmp/received"
  (cd "$tmp/run" && "$run" "$@" Pw.rvp5 > transcript.out 2> transcript.err)
  got=$(grep -v -e "$left_out" "$tmp/received" 2>/dev/null)
  if ! tail -n 1 "$tmp/run/transcript.out" | grep -q '^RESULT 0' || [ "$got" != "$expected" ]; then
    echo "FAIL $description: the programs received:"; echo "$got"; echo "expected:"; echo "$expected"
    cat "$tmp/run/transcript.out" "$tmp/run/transcript.err"; failed=1
  fi
  for secret in 'Pw7x' 'Pc7%' 'Zeta' 'Qu0te' 'Bl4nk' 'sp8ce' 'Ap9q' 'PW7X' 'zeta'; do
    found=$(cd "$tmp/run" && grep -a -r -l -F -- "$secret" . | grep -v '^\./Pw\.rvp5$')
    if [ -n "$found" ]; then
      echo "FAIL $description: '$secret' appears in:" $found
      (cd "$tmp/run" && grep -a -h -F -- "$secret" $found | head -5 | cut -c1-300)
      failed=1
    fi
  done
}
# hex TEXT: the bytes of TEXT in hexadecimal, as the scripts write what they
# read (so that the test shows no password).
hex() { printf %s "$1" | od -An -tx1 | tr -d ' \n'; }
# Scripts (Python and JavaScript, each way a script reads a variable) read a
# password as an action does; a text a member makes from a password (its
# letters' case changed, a part of it) is masked as the password is, and the
# truth a member tells of it (whether it holds a text) is not.
expect_received "passwords the project wrote" '^$' --export-log "$tmp/run/export.xml" <<EXPECTED
<--ap=Tango-Ap9q!>
<--pw=Tango-Pw7x>
<--quoted=Tango-Pw7x>
<--pct=Pc7%Zeta>
<--base=pre-Tango-Pw7x-Pc7%Zeta>
<--copy=Tango-Pw7x>
<--made=[Pc7%Zeta]>
<--qt=Tango"Qu0te>
<--qt=Tango"Qu0te>
<--sp=Bl4nk sp8ce>
<--py=$(hex Tango-Pw7x).$(hex Pc7%Zeta)>
<--js=$(hex Tango-Pw7x).$(hex Pc7%Zeta).$(hex Pc7%Zeta)>
<--up=TANGO-PW7X>
<--piece=Pw7x>
<--low=pc7%zeta>
<--has=True>
<--p=Pc7%Zeta>
EXPECTED
grep -q -e "--has=True" "$tmp/run/transcript.out" || { echo "FAIL: the truth a member of a password gives is masked"; failed=1; }
# A password's default that cannot be read (a reference to nothing, a "$("
# without its ")") is named by --validate (11) and before a run (6), as a
# string's is, its error quoting none of it.
project_text Bad "$(list_text Default "$(program_text true '"%Bad%"')")" "$(variables_text <<'VARIABLES'
Bad btPassword "%Nope%-Er7or"
Open btPassword "0pen $(x9q"
VARIABLES
)" > "$tmp/run/Bad.rvp5"
for option in --validate --run; do
  (cd "$tmp/run" && "$run" ${option/--run/} Bad.rvp5 > "bad$option.out" 2>&1)
  code=$?
  if [ "$code" != "$([ $option = --validate ] && echo 11 || echo 6)" ] ||
     [ "$(grep -c -e 'variable "Bad" cannot be reset: \[Expression Error\]' -e 'variable "Open": its default has a "\$("' \
          "$tmp/run/bad$option.out")" != 2 ] || grep -a -e 'Er7or' -e 'x9q' -e '0pen' "$tmp/run/bad$option.out"; then
    echo "FAIL: passwords that cannot be read, $option ended $code:"; cat "$tmp/run/bad$option.out"; failed=1
  fi
done
[ -s "$tmp/run/export.xml" ] && [ -s "$tmp/run/Pw.log5" ] || { echo "FAIL: no run history or export"; failed=1; }
# A part of fewer than four characters of a password ("est" of "Kestrel-9q")
# is masked where it stands as a word of its own, and nowhere else: the
# words that hold it ("best", "test") show as they are.
project_text Short "$(list_text Default "$(program_text "\"$tmp/show\"" '"--piece=%Pw.SubString(2,3)% \"the best test\""')")" \
  "$(variable_text Pw btPassword Kestrel-9q)" > "$tmp/run/Short.rvp5"
(cd "$tmp/run" && "$run" Short.rvp5 > short.out 2>&1)
for shown in 'text="<--piece=\*\*\*\*\*>"' 'text="<the best test>"' '^RESULT 0'; do
  grep -q -e "$shown" "$tmp/run/short.out" ||
    { echo "FAIL: a short part of a password, masked where it stands alone only: no $shown in"; cat "$tmp/run/short.out"; failed=1; }
done
# Handed over, a password is its text as written: read directly, copied,
# made into a text and a list's parameter ("%T%" stays, "%%" stays two).
# (Where a default made from it reads it is not looked at here.)
printf 'Pw=%%T%%-Pw7x\nPct=Pc7%%%%Zeta\n' > "$tmp/values"
expect_received "passwords handed over" '^<--base=' --set-file "$tmp/values" <<EXPECTED
<--ap=Tango-Ap9q!>
<--pw=%T%-Pw7x>
<--quoted=%T%-Pw7x>
<--pct=Pc7%%Zeta>
<--copy=%T%-Pw7x>
<--made=[Pc7%%Zeta]>
<--qt=Tango"Qu0te>
<--qt=Tango"Qu0te>
<--sp=Bl4nk sp8ce>
<--py=$(hex %T%-Pw7x).$(hex Pc7%%Zeta)>
<--js=$(hex %T%-Pw7x).$(hex Pc7%%Zeta).$(hex Pc7%%Zeta)>
<--up=%T%-PW7X>
<--piece=7x>
<--low=pc7%%zeta>
<--has=True>
<--p=Pc7%%Zeta>
EXPECTED
[ $failed = 0 ] && echo "ok   passwords are read as written where they are used, one argument each, and never shown"
exit $failed
