#!/usr/bin/env bash
# What four actions give in a run of kestro-run:
#   - Reset Variable to Default on a variable handed to the run (--set-file,
#     --set) gives back the value handed over, a password's too;
#   - logtovariable with suppressstatusmessages captures what the action's
#     messages say (a program's output) while none of it is shown, and a
#     password in it stays masked in the transcript;
#   - Delete Files with PurgeFolders on a recursive "*" set, which lists a
#     folder before what it holds, cleans the tree and the run succeeds;
#   - PropertySet to Variable with no property chosen is refused by
#     --validate and fails the run, naming ChosenProperties.
set -u
run="$1"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/project-text.sh"
# writes_text NAME TEXT: a program that writes TEXT (as the project file
# writes it) into the file NAME of the run's folder, as it gets it.
writes_text() {
  program_text /bin/sh "\"-c 'printf %%s \\\"\$1\\\" > \\\"\$2\\\"' x $2 \\\"%Dir%/$1\\\"\""
}
reset_text() { object_text action.variable.reset "qxvariable = $1"; }
actions=$(
  set_text Pw changed
  set_text Who changed
  reset_text Pw
  reset_text Who
  writes_text reset '\"%Pw%|%Who%\"'
  program_text printf "\"'seen %%s\\\\n' \\\"%Pw%\\\"\"" 'logprocessparameters = false' 'logtovariable = Out' \
    'suppressstatusmessages = true'
  writes_text captured '\"%Out%\"'
  object_text action.fileset.define 'filesetname = Tree' "$(object_text fileset 'basedirectory = "%Dir%/tree"' \
    'sortascending = true' 'sortby = fsNameASCII' \
    "$(object_text fileset.patternlist 'name = PATTERNLIST' \
         "$(object_text fileset.pattern 'item = "*"' 'recurse = true')")")"
  object_text action.fileset.deletefiles 'filesetname = Tree' 'purgefolders = true'
)
project_text Actions "$(list_text Default "$actions")" "$(variables_text <<'VARIABLES'
Pw btPassword placeholder
Who btString own
Out btString
Dir btString
VARIABLES
)" > "$tmp/Actions.rvp5"
mkdir -p "$tmp/tree/build/obj/sub" "$tmp/tree/src"
touch "$tmp/tree/build/obj/x.o" "$tmp/tree/build/obj/sub/y.o" "$tmp/tree/build/z.txt" "$tmp/tree/src/a.c"
printf 'Pw=handed-s3cret\n' > "$tmp/values"
failed=0
(cd "$tmp" && "$run" --set-file values --set 'Who=50% handed' --set "Dir=$tmp" Actions.rvp5 > out 2> err)
code=$?
fail() { echo "FAIL $1"; cat "$tmp/out" "$tmp/err"; failed=1; }
[ "$code" = 0 ] && grep -q '^RESULT 0' "$tmp/out" || fail "the run ended $code"
[ "$(cat "$tmp/reset" 2>/dev/null)" = 'handed-s3cret|50% handed' ] ||
  fail "a reset did not give the handed values back: $(cat "$tmp/reset" 2>/dev/null)"
[ "$(cat "$tmp/captured" 2>/dev/null)" = $'seen handed-s3cret\r' ] ||
  fail "the suppressed messages were not captured: $(cat -A "$tmp/captured" 2>/dev/null)"
grep -q 'ActionStatus .*text="seen' "$tmp/out" && fail "a suppressed message was shown"
grep -q -F 'handed-s3cret' "$tmp/out" "$tmp/err" && fail "the password shows in clear"
[ -d "$tmp/tree" ] && [ -z "$(ls -A "$tmp/tree")" ] || fail "the tree was not emptied: $(find "$tmp/tree")"
grep -q 'Delete failed' "$tmp/out" && fail "a file the purge removed was a failure"

# No property chosen: refused by --validate, and a failure when run.
action=$(object_text action.propertyset.tovariable 'propertysetname = Ver' 'qxvariable = Out')
project_text Chosen "$(list_text Default "$(object_text action.propertyset.define 'propertysetname = Ver' \
  "$(object_text propertyset.win32.numbers 'majorversion = 3')")
$action")" "$(variable_text Out btString)" > "$tmp/Chosen.rvp5"
for mode in --validate --run; do
  "$run" ${mode#--run} "$tmp/Chosen.rvp5" > "$tmp/out" 2> "$tmp/err"
  code=$?
  if [ "$code" = 0 ] || ! grep -q 'No property is chosen: ChosenProperties is empty' "$tmp/out" "$tmp/err"; then
    fail "$mode: an empty ChosenProperties passed ($code)"
  fi
done
exit $failed
