#!/usr/bin/env bash
# Values handed to a run (--set, --set-file, --set NAME from the environment,
# the environment itself) reach a program exactly as written: nothing in
# them is read as a reference again, and a quote or backslash in them is a
# character, never command-line syntax (a reference in quotes is one
# argument, as "$value" is in a shell). A --set-file may start with a
# byte-order mark and name a variable with blanks around it. Passwords that
# look like references pass through as they are and never show, in the
# transcript, the run history or an export. What the project makes from such
# a value stays data, as do a build server's trigger files and what a
# program prints.
set -u
run="$1"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/project-text.sh"
# Writes the project NAME: ACTIONS, then printf with PARAMETERS (as the
# project file writes them); it declares Version, the texts STRINGS and the
# passwords PASSWORDS, and holds the lists TARGETS after its own (ACTIONS and
# TARGETS as project-text.sh writes objects).
write_project() {
  local name=$1 actions=$2 parameters=$3 strings=$4 passwords=$5 targets=${6:-} variable
  actions=$([ -z "$actions" ] || printf '%s\n' "${actions%$'\n'}"; program_text printf "\"$parameters\"")
  project_text "$name" "$(list_text Default "$actions")" "$targets" "$(variable_text Version btString 1.2.3
    for variable in $strings; do variable_text "$variable" btString; done
    for variable in $passwords; do variable_text "$variable" btPassword; done)" > "$tmp/$name.rvp5"
}
write_project Handed "" \
  "'<%%s>\\\\n' \\\"%Who%\\\" \\\"%Pct%\\\" \\\"%Dol%\\\" \\\"%Ref%\\\" \\\"%Q1%\\\" \\\"%Q2%\\\" \\\"%Q3%\\\" %Bare% %Q2% %Q1% \\\"%KESTRO_HANDED_ENV%\\\" --password=%Pw% --other=%Pw2% --third=%Pw3%" \
  "Who Pct Dol Ref Q1 Q2 Q3 Bare" "Pw Pw2 Pw3"
# The byte-order mark and the blanks around the first name; the value is
# what follows the "=" exactly.
printf '\xEF\xBB\xBF Who = 50%% done\nPct=100%%\nPw=Pa%%ss%%w0rd\nPw2=Zz$(PROJECTDIR)9\n' > "$tmp/values"
failed=0
(cd "$tmp" && KESTRO_HANDED_ENV='40% of "it"' KESTRO_PW3='se%cret2' "$run" --set-file values \
   --set 'Dol=$(date' --set 'Ref=%Version%' --set 'Q1=x" "--force' --set 'Q2=a"b' --set "Q3=it's \"quoted\"" \
   --set 'Bare=one two' --set Pw3=KESTRO_PW3 --export-log "$tmp/export.html" Handed.rvp5 > out 2> err)
code=$?
# What printf received, one argument a line, as the transcript quotes it.
expected=$(cat <<'EXPECTED'
< 50% done>
<100%>
<$(date>
<%Version%>
<x\" \"--force>
<a\"b>
<it's \"quoted\">
<one>
<two>
<a\"b>
<x\">
<\"--force>
<40% of \"it\">
<--password=*****>
<--other=*****>
<--third=*****>
EXPECTED
)
got=$(sed -n 's/^MSG 1423 ActionStatus tag=Information text="\(<.*>\)"$/\1/p' "$tmp/out")
if [ "$code" != 0 ] || [ "$got" != "$expected" ]; then
  echo "FAIL handed values: code $code, the program received:"; echo "$got"; echo "expected:"; echo "$expected"
  cat "$tmp/out" "$tmp/err"; failed=1
fi
[ -s "$tmp/export.html" ] && [ -s "$tmp/Handed.log5" ] || { echo "FAIL handed values: no history or export"; failed=1; }
# No password shows, whole or in part, anywhere the run wrote.
for secret in 'Pa%ss%w0rd' 'ss%w0rd' 'w0rd' 'Zz$(PROJECTDIR)9' 'Zz/' 'se%cret2' 'cret2'; do
  found=$(cd "$tmp" && grep -a -r -l -F -- "$secret" . | grep -v '^\./\(Handed\.rvp5\|values\)$')
  if [ -n "$found" ]; then
    echo "FAIL handed values: '$secret' appears in:" $found; failed=1
  fi
done
# The byte-order mark alone and a name of blanks only are refused as before.
printf '\xEF\xBB\xBF  =x\n' > "$tmp/blank-name"
"$run" --validate --set-file "$tmp/blank-name" "$tmp/Handed.rvp5" > "$tmp/out2" 2>&1
grep -q 'line 1: expected NAME=VALUE' "$tmp/out2" || { echo "FAIL handed values: a blank name was taken:"; cat "$tmp/out2"; failed=1; }
# A value handed over stays as written in the variables the project makes
# from it: by an expansion, by a lone reference, by appending, as an
# included project's variable, as a list's parameter (from Run Action List
# and from Include Project) and as the value a list hands back. A text a
# Set Variable stores with expansion off is data too: "Hi %Who%" stays as
# it is, and so does what is made from it. The example's If/Else reads
# such a variable again.
cp "$(dirname "$0")/../../examples/Hello.rvp5" "$tmp/Hello.rvp5"
made_actions=""
for set in 'Msg|Hi %Who%|false' 'Greeting|Hello, %Who%' 'Copy|%Who%' 'Nested|[%Msg%]'; do
  IFS='|' read -r variable value expand <<< "$set"
  made_actions+=$(object_text action.variable.set "${expand:+doexpandexpression = $expand}" "newvalue = \"$value\"" \
    "variablename = $variable")$'\n'
done
for value in '%Who%' '!'; do
  made_actions+=$(object_text action.variable.append "newvalue = \"$value\"" 'variablename = Log')$'\n'
done
write_project Made "$made_actions" "'<%%s>\\\\n' \\\"%Greeting%\\\" \\\"%Copy%\\\" \\\"%Nested%\\\" \\\"%Log%\\\" \\\"%Msg%\\\"" \
  "Who Msg Greeting Copy Nested Log" ""
# Inner's Default list shows Greet, then calls its list Listed with a
# parameter made from Greet and shows what Listed hands back.
listed=6B4E9629-CBD0-4318-8AB9-3493D0D26A44
write_project Inner "$(program_text echo '"\"<%Greet%>\""'
  object_text action.target.execute "actionlistid = {$listed}" "$(object_text target.argvalues \
    "$(object_text target.argvalue 'outvariablename = Back' 'value = "in %Greet%"' 'variablename = Region')")")" \
  "'<%%s>\\\\n' \\\"%Back%\\\"" "Greet Back" "" \
  "$(list_text Listed "$(program_text echo '"\"<%Greet%|%Region%>\""')" "targetid = {$listed}
$(parameters_text Region)")"
# Outer includes Inner twice: its Default list, then its list Listed with
# a parameter handed back.
include_inner() {  # LIST PARAMETERS
  object_text action.project.include 'projectfile = "%PROJECTDIR%/Inner.rvp5"' "${1:+runactionlist = $1}" \
    'sharehostvariablenamespace = false' "$(object_text projectparametercollection \
      "$(object_text projectparameter 'name = Greet' 'strvalue = "got %Who%"')" "$2")"
}
write_project Outer "$(include_inner "" "")
$(include_inner Listed "$(object_text projectparameter 'name = Region' 'outoutvariablename = Back' \
  'strvalue = "in %Who%"')")
" "'<%%s>\\\\n' \\\"%Back%\\\"" "Who Back" ""
# PROJECT OPTION...: the run ends 0, and what its programs received is one
# line each of the lines on standard input.
expect_received() {
  local project=$1 expected got
  shift
  expected=$(cat)
  (cd "$tmp" && "$run" "$@" "$project" > received.out 2>&1)
  got=$(sed -n 's/^MSG 1423 ActionStatus tag=Information text="\(<.*>\)"$/\1/p' "$tmp/received.out")
  if ! tail -n 1 "$tmp/received.out" | grep -q '^RESULT 0' || [ "$got" != "$expected" ]; then
    echo "FAIL handed values: $project $*; its programs received:"; echo "$got"
    echo "expected:"; echo "$expected"; cat "$tmp/received.out"; failed=1
  fi
}
for who in '50% done' '$(date' '%Version%'; do
  expect_received Hello.rvp5 --set "Who=$who" < /dev/null
  expect_received Made.rvp5 --set "Who=$who" <<EXPECTED
<Hello, $who>
<$who>
<[Hi %Who%]>
<$who!>
<Hi %Who%>
EXPECTED
  expect_received Outer.rvp5 --set "Who=$who" <<EXPECTED
<got $who>
<got $who|in got $who>
<in got $who>
<got $who|in $who>
<in $who>
EXPECTED
done
# An environment value the project reads by name is data as well, by
# either form: a reference in a commit message neither hands a password
# over nor fails the run, and --validate agrees; a password's own text in it
# is masked wherever the run shows it.
write_project EnvRead "" "'<%%s>\\\\n' \\\"%KESTRO_CI_MSG%\\\" \\\"%Environment.KESTRO_CI_MSG%\\\" --pw=%Pw%" "" "Pw"
for msg in 'fix: see %Pw%' 'see $(Pw)' 'fix %PATH% handling' '$(x) and 50% done' 'leaks s3cr3t-pw'; do
  shown=${msg//s3cr3t-pw/*****}
  KESTRO_CI_MSG=$msg expect_received EnvRead.rvp5 --set Pw=s3cr3t-pw <<EXPECTED
<$shown>
<$shown>
<--pw=*****>
EXPECTED
  if grep -q 's3cr3t' "$tmp/received.out"; then echo "FAIL handed values: the password shows"; failed=1; fi
  out=$(cd "$tmp" && KESTRO_CI_MSG=$msg "$run" --validate --set Pw=s3cr3t-pw EnvRead.rvp5 2>&1)
  [ "$out" = "RESULT 0 OK" ] || { echo "FAIL handed values: --validate beside $msg: $out"; failed=1; }
done
# What a build server hands over in a trigger file is data as well: its
# file names and comments, through the iterator's variables, an expression
# of the trigger files, and a variable made from one.
cat > "$tmp/trigger.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<TriggerOutput TriggerName="On commit">
  <ArrayOfModifications>
    <FileModificationItem name="src/50%.c">
      <values>
        <value type="Comment">Fix 100% CPU x" "--force $(date</value>
      </values>
    </FileModificationItem>
  </ArrayOfModifications>
</TriggerOutput>
XML
write_project Triggered "$(object_text action.qxserver.triggerfiles.iterate 'commentvariable = Comment' \
  'filenamevariable = File' "$(set_text Said '"%QXTriggerFiles.File(0).Comment%!"')")" "'<%%s>\\\\n' \\\"%File%\\\" \\\"%Comment%\\\" \\\"%QXTriggerFiles.File(0).Comment%\\\" \\\"%Said%\\\"" \
  "File Comment Said" ""
expect_received Triggered.rvp5 --trigger-files trigger.xml <<'EXPECTED'
<src/50%.c>
<Fix 100% CPU x\" \"--force $(date>
<Fix 100% CPU x\" \"--force $(date>
<Fix 100% CPU x\" \"--force $(date!>
EXPECTED
# What a program prints is data too: caught by logtovariable (then
# trimmed where it stands), by an output monitor, and as the error a Catch
# keeps.
printed_actions=$(object_text action.kestrorun.program 'logprocessparameters = false' 'logtovariable = Out' \
    "parameters = \"-c 'echo 100%% done'\"" 'program = /bin/sh'
  object_text action.kestrorun.program 'logprocessparameters = false' "parameters = \"-c 'echo 50%% left'\"" \
    'program = /bin/sh' "$(object_text action.outputmonitor 'behaviour = mbFirstMatchToVariable' \
      'matchstring = "left"' 'variablename = Match')"
  object_text action.variable.set 'applytoexisting = true' 'modifier = smTrim' 'variablename = Out'
  caught_raise_text '"%Out%"' 'errorsvariablename = LastError')
write_project Printed "$printed_actions" "'<%%s>\\\\n' \\\"%Out%\\\" \\\"%Match%\\\" \\\"%LastError%\\\"" "Out Match LastError" ""
expect_received Printed.rvp5 <<'EXPECTED'
<100% done>
<50% left>
<100% done>
EXPECTED
[ $failed = 0 ] && echo "ok   handed values and program output arrive as written, and passwords never show"
exit $failed
