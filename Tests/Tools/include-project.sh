#!/usr/bin/env bash
# An included project is part of the project that includes it: read in part
# it is refused as the main project is (code 9, each part named with the
# included file and its line) unless --run-what-loaded; one whose text
# cannot be read at all is refused before the run as well, at depth 1, 2 and
# 3 and in each format, nothing run before the refusal; --validate loads and
# checks every include it can resolve (cycles, the defaults its reset reads,
# with the variables the include shares); the include's errors name the
# included file and line; the parameters passed and the include's own
# values reach the included project's defaults; nothing is written beside
# an included project that keeps nothing.
set -u
run="$1"
tmp=$(mktemp -d); trap 'chmod -R u+w "$tmp"; rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }
. "$(dirname "$0")/project-text.sh"

# main FILE PROJECT-FILE [MORE OF THE ACTION] [VARIABLES]: a project whose
# Default list includes PROJECT-FILE.
main() {
  project_text Main "$(list_text Default "$(object_text action.project.include "projectfile = \"$2\"" "${3:-}")")" \
    "${4:-}" > "$tmp/$1"
}
# part FILE ACTIONS [VARIABLES]: an included project whose Default list
# runs ACTIONS.
part() { project_text Part "$(list_text Default "$2")" "${3:-}" > "$tmp/$1"; }
# outcome NAME EXPECTED-CODE PATTERN OPTION...: a run (or check) of
# $tmp/main.rvp5 ends with the code and its output matches PATTERN (grep -E).
outcome() {
  local name=$1 code=$2 pattern=$3 out rc; shift 3
  out=$("$run" --log none "$@" "$tmp/main.rvp5" 2>&1); rc=$?
  if [ "$rc" = "$code" ] && grep -qE -- "$pattern" <<< "$out"; then
    echo "ok   $name -> $rc"
  else
    fail "$name: code $rc (expected $code, output matching $pattern): $out"
  fi
}
# say TEXT: a program that prints TEXT (project-file text) on a line.
say() { program_text printf "\"'%%s\\\\n' $1\""; }

# 1. Read in part. An If whose operator's property is misspelt, or whose
# operator is none the If knows ("!=" written for "<>"), would run its Else;
# an action class no package registers would be left out.
part sound.rvp5 "$(say ran)"
misspelt="$(object_text action.ifthen 'lhsstoragestring = "a" +' '  ""' 'operatorstoragestring = "<>"' \
  'rhsstoragestring = "b" +' '  ""')"
part misspelt.rvp5 "$misspelt"
# if_text OPERATOR: an If that compares "staging" with "prod" by OPERATOR,
# then an Else that deploys.
if_text() {
  object_text action.ifthen 'lhsstoragestring = "staging"' "operatorsstoragestring = \"$1\"" \
    'rhsstoragestring = "prod"' "$(say release)"
  object_text action.else "$(say "'DEPLOYING TO PROD'")"
}
part operator.rvp5 "$(if_text '!=')"
part unknown.rvp5 "$(object_text action.nosuch 'description = x')
$(say ran)"
printf '<?xml version="1.0"?>\n<runvale>\n<project>\n<name>Part</name>\n<target>\n<name>Default</name>\n<rootaction>\n<action.setstatus>\n<statusmesage>x</statusmesage>\n</action.setstatus>\n</rootaction>\n</target>\n</project>\n</runvale>\n' \
  > "$tmp/xml.rvx5"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], "w").write(sys.argv[2], "project.rvp5")' \
  "$tmp/zipped.rvz5" "$tmp/misspelt.rvp5"
# file | the file whose text shows the part
for row in 'misspelt.rvp5|misspelt.rvp5' 'unknown.rvp5|unknown.rvp5' 'xml.rvx5|xml.rvx5' 'zipped.rvz5|misspelt.rvp5' \
  'operator.rvp5|operator.rvp5'
do
  IFS='|' read -r file text <<< "$row"
  line=$(grep -nE 'operators?storagestring|action.nosuch|statusmesage' "$tmp/$text" | head -n 1 | cut -d: -f1)
  # Named by a name a run cannot change: refused before the run.
  main main.rvp5 "%PROJECTDIR%/$file"
  outcome "$file named by %PROJECTDIR%" 9 "^kestro-run: $tmp/$file:$line: .*" 
  outcome "$file named by %PROJECTDIR%, --run-what-loaded" 0 "^kestro-run: warning: $tmp/$file:$line: " \
    --run-what-loaded
  outcome "$file, --validate" 11 "^kestro-run: $tmp/$file:$line: " --validate
  # Named through a variable the run may change: refused when it is included.
  main main.rvp5 "%Dir%/$file" "" "$(variable_text Dir btString "\"$tmp\"")"
  outcome "$file named through a variable" 9 "text=\"$tmp/$file:$line: "
  outcome "$file named through a variable, --run-what-loaded" 0 "tag=Warning text=\"$tmp/$file:$line: " \
    --run-what-loaded
done
main main.rvp5 "%PROJECTDIR%/sound.rvp5"
outcome "a sound include" 0 'text="ran"'
outcome "a sound include, --validate" 0 "RESULT 0"

# 2. --validate checks each include it can resolve, and their includes.
# name | the included file (made) | more of the action | error (pattern)
part lists.rvp5 "$(say x)" "$(list_text Other "$(say y)")"
part reads.rvp5 "$(say %Gone%)"
part nested.rvp5 "$(object_text action.project.include 'projectfile = "%PROJECTDIR%/misspelt.rvp5"')"
part self.rvp5 "$(object_text action.project.include 'projectfile = "%PROJECTDIR%/main.rvp5"')"
part broken.rvp5 "$(object_text action.setstatus 'statusmessage = Half way done')"
gone='runactionlist = Gone'
renamed=$(object_text projectparametercollection "$(object_text projectparameter 'name = Renamed' 'strvalue = "x"')")
# name | the included file | the variable holding more of the action | error (pattern)
while IFS='|' read -r name file more pattern; do
  main main.rvp5 "%PROJECTDIR%/$file" "${more:+${!more}}"
  outcome "--validate: $name" 11 "$pattern" --validate
done <<EOF
a list the include runs that the included project has not|lists.rvp5|gone|^kestro-run: $tmp/main.rvp5:[0-9]+: Default / .*the included project $tmp/lists.rvp5 has no action list "Gone"
a variable of the includer the included project reads|reads.rvp5||^kestro-run: $tmp/reads.rvp5:[0-9]+: .*Gone
a parameter that names no variable of the included project|sound.rvp5|renamed|the included project $tmp/sound.rvp5 has no variable "Renamed"
a syntax error of the included project|broken.rvp5||^kestro-run: $tmp/broken.rvp5:[0-9]+:[0-9]+: 
a missing included project|missing.rvp5||^kestro-run: $tmp/main.rvp5:[0-9]+: Default / .*the included project $tmp/missing.rvp5 does not exist
an include of an include read in part|nested.rvp5||^kestro-run: $tmp/misspelt.rvp5:[0-9]+: 
EOF
# The includer's variable the included project reads passes.
main main.rvp5 "%PROJECTDIR%/reads.rvp5" "" "$(variable_text Gone btString '"here"')"
outcome "--validate: the includer's variable read" 0 "RESULT 0" --validate
# What every run fails on fails the check, at the include or the included
# default: a project that includes itself or one that includes it (a run
# says "Recursion detected" there), at depth 1 and 2, and a default of an
# included project that reads a variable the includer does not define (or
# does not share).
self_include="is this project or one that includes it: a project cannot include itself"
main main.rvp5 "%PROJECTDIR%/self.rvp5"
outcome "--validate: projects that include each other" 11 \
  "^kestro-run: $tmp/self.rvp5:[0-9]+: .*$tmp/main.rvp5 $self_include" --validate
main main.rvp5 "%PROJECTDIR%/main.rvp5"
outcome "--validate: a project that includes itself" 11 \
  "^kestro-run: $tmp/main.rvp5:[0-9]+: .*$tmp/main.rvp5 $self_include" --validate
part back.rvp5 "$(object_text action.project.include 'projectfile = "%PROJECTDIR%/middle.rvp5"')"
part middle.rvp5 "$(object_text action.project.include 'projectfile = "%PROJECTDIR%/back.rvp5"')"
main main.rvp5 "%PROJECTDIR%/middle.rvp5"
outcome "--validate: at depth 2, a project that includes its includer" 11 \
  "^kestro-run: $tmp/back.rvp5:[0-9]+: .*$tmp/middle.rvp5 $self_include" --validate
part defaults.rvp5 "$(say %Conn%)" "$(variable_text Conn btString '"user:%Gone%@host"')"
line=$(grep -n 'user:%Gone%@host' "$tmp/defaults.rvp5" | cut -d: -f1)
main main.rvp5 "%PROJECTDIR%/defaults.rvp5"
outcome "--validate: an included default reads a variable the includer does not define" 11 \
  "^kestro-run: $tmp/defaults.rvp5:$line: variable \"Conn\" cannot be reset: .*Gone" --validate
outcome "a run of it fails there" 1 "reset its variables: $tmp/defaults.rvp5:$line: variable .*Conn"
main main.rvp5 "%PROJECTDIR%/defaults.rvp5" "sharehostvariablenamespace = False" "$(variable_text Gone btString '"me"')"
outcome "--validate: an included default reads a variable the includer does not share" 11 \
  "^kestro-run: $tmp/defaults.rvp5:$line: variable \"Conn\" cannot be reset: .*Gone" --validate
main main.rvp5 "%PROJECTDIR%/defaults.rvp5" "" "$(variable_text Gone btString '"me"')"
outcome "--validate: an included default reads a variable the includer shares" 0 "RESULT 0" --validate
outcome "a run of it reads it" 0 'text="user:me@host"'
# One the includer defines as it runs, before the include, is not judged.
project_text Main "$(list_text Default "$(object_text action.variable.define 'qxvariable = Gone' 'defaultvalue = made')
$(object_text action.project.include 'projectfile = "%PROJECTDIR%/defaults.rvp5"')")" > "$tmp/main.rvp5"
outcome "--validate: an included default reads a variable the includer defines as it runs" 0 "RESULT 0" --validate
outcome "a run of it reads it" 0 'text="user:made@host"'
# What the include shares is what the action sees: the parameters and local
# variables of the list that runs it too.
part param.rvp5 "$(say %Target%)"
project_text Main "$(list_text Default "$(object_text action.project.include 'projectfile = "%PROJECTDIR%/param.rvp5"')" \
  "$(parameters_text Target)")" > "$tmp/main.rvp5"
outcome "--validate: a shared include reads a parameter of the list that runs it" 0 "RESULT 0" --validate
outcome "a run of it reads it" 0 'text=""'

# 3. Errors of an included project name its file and line (named through a
# variable, the run finds them), in the text format and in XML.
main main.rvp5 "%Dir%/broken.rvp5" "" "$(variable_text Dir btString "\"$tmp\"")"
outcome "a syntax error of an included project" 1 "text=\"$tmp/broken.rvp5:[0-9]+:[0-9]+: "
sed 's|</statusmesage>|</statusmessage>|' "$tmp/xml.rvx5" > "$tmp/mismatch.rvx5"
line=$(grep -n '</statusmessage>' "$tmp/mismatch.rvx5" | cut -d: -f1)
main main.rvp5 "%Dir%/mismatch.rvx5" "" "$(variable_text Dir btString "\"$tmp\"")"
outcome "an XML tag mismatch of an included project" 1 "text=\"$tmp/mismatch.rvx5:$line: "
part resets.rvp5 "$(say x)" "$(variable_text Channel btString '"$(Channel/"')"
main main.rvp5 "%PROJECTDIR%/resets.rvp5"
outcome "a default the included project's reset cannot read" 1 \
  "reset its variables: $tmp/resets.rvp5:[0-9]+: .*Channel"

# 4. Parameters and the include's own values reach the included project's
# defaults, the namespace shared (the default) or not.
part reader.rvp5 "$(program_text printf "\"'%%s|%%s|%%s\\\\n' %Conn% %Inc% %Caller%\"")" \
  "$(variable_text IPw btString '"nopw"'; variable_text Conn btString '"user:%IPw%@host"'
  variable_text Inc btString '"included=%ISINCLUDEDPROJECT%"'; variable_text Caller btString '"%RVCALLINGPROJECT%"')"
for share in True False; do
  main main.rvp5 "%PROJECTDIR%/reader.rvp5" "sharehostvariablenamespace = $share
$(object_text projectparametercollection "$(object_text projectparameter 'name = IPw' 'strvalue = "s3cr3t"')")"
  outcome "namespace shared $share: defaults made from a parameter, ISINCLUDEDPROJECT, RVCALLINGPROJECT" 0 \
    "text=\"user:s3cr3t@host\\|included=True\\|$tmp/main.rvp5\"$"
done

# 5. Nothing is written beside an included project that keeps nothing, a
# persistent variable of the includer among what it does not keep; a
# folder it cannot write is no warning.
mkdir "$tmp/ro"
part ro/quiet.rvp5 "$(say quiet)"
main main.rvp5 "$tmp/ro/quiet.rvp5" "" "$(object_text variable 'name = Kept' 'variablescope = vtProject' \
  'variabletype = btString' 'defaultvalue = "k"' 'ispersistent = True')"
outcome "an include that keeps nothing" 0 'text="quiet"'
[ -z "$(ls "$tmp/ro" | grep -v '^quiet.rvp5$')" ] && echo "ok   nothing written beside the included project" ||
  fail "written beside the included project: $(ls "$tmp/ro")"
chmod a-w "$tmp/ro"
if [ "$(id -u)" != 0 ]; then
  out=$("$run" --log none "$tmp/main.rvp5" 2>&1)
  grep -q "Warning" <<< "$out" && fail "a read-only folder of an included project warns: $out" ||
    echo "ok   a read-only folder of an included project: no warning"
fi
chmod u+w "$tmp/ro"

# 6. As the main project (depth 0) and included at depth 1, 2 and 3 by a
# name a run cannot change, in each format, a project that a run would fail
# on is refused before anything runs (every includer on the way deploys
# first): an If whose operator the If does not know ("!=", "ne", "=="
# written for "<>": the Else would deploy), and a text that cannot be read
# at all (a value with blanks unquoted, an XML tag that does not match, a
# damaged zip). --validate fails on each alike (as the main project and at
# depth 3).
printf '<?xml version="1.0"?>\n<runvale>\n<project>\n<name>Part</name>\n<target>\n<name>Default</name>\n<rootaction>\n<action.ifthen>\n<lhsstoragestring>staging</lhsstoragestring>\n<operatorsstoragestring>ne</operatorsstoragestring>\n<rhsstoragestring>prod</rhsstoragestring>\n</action.ifthen>\n<action.else>\n<action.setstatus>\n<statusmessage>DEPLOYING TO PROD</statusmessage>\n</action.setstatus>\n</action.else>\n</rootaction>\n</target>\n</project>\n</runvale>\n' \
  > "$tmp/operator.rvx5"
part equals.rvp5 "$(if_text '==')"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], "w").write(sys.argv[2], "project.rvp5")' \
  "$tmp/operator.rvz5" "$tmp/equals.rvp5"
cp "$tmp/broken.rvp5" "$tmp/unreadable.rvp5"
cp "$tmp/mismatch.rvx5" "$tmp/unreadable.rvx5"
head -c 100 "$tmp/operator.rvz5" > "$tmp/unreadable.rvz5"
# the file | the file whose text shows the slip | its line's pattern (none:
# the error stands at the include's line) | what the error says after the
# line
while IFS='|' read -r file text where says; do
  line=""
  [ -n "$where" ] && line=$(grep -nE "$where" "$tmp/$text" | head -n 1 | cut -d: -f1)
  for depth in 0 1 2 3; do
    dir="$tmp/depth$depth-${file//./-}"
    mkdir -p "$dir"
    cp "$tmp/$file" "$dir/"
    # Level 0 is the main project; each level deploys, then includes the next.
    next=$file
    for ((level = depth - 1; level >= 0; level--)); do
      name=level$level.rvp5
      [ "$level" = 0 ] && name=main.rvp5
      project_text "Level$level" "$(list_text Default "$(say "deploy-$level")
$(object_text action.project.include "projectfile = \"%PROJECTDIR%/$next\"")")" > "$dir/$name"
      next=$name
    done
    start=main.rvp5
    [ "$depth" = 0 ] && start=$file
    if [ -n "$line" ]; then
      pattern="^kestro-run: $dir/$file:$line$says"
    elif [ "$depth" = 0 ]; then
      pattern="^kestro-run: Cannot load the project: .*$dir/$file"
    else
      includer=main.rvp5
      [ "$depth" = 1 ] || includer=level$((depth - 1)).rvp5
      pattern="^kestro-run: $dir/$includer:[0-9]+: .*$says"
    fi
    out=$("$run" --log none "$dir/$start" 2>&1); rc=$?
    if [ "$rc" = 9 ] && grep -qE -- "$pattern" <<< "$out" && ! grep -qE 'deploy-|DEPLOYING|ProjectStarted' <<< "$out"; then
      echo "ok   $file at depth $depth: refused before anything ran -> 9"
    else
      fail "$file at depth $depth: code $rc (expected 9, output matching $pattern, nothing run): $out"
    fi
    # The check walks the includes as the refusal does: the ends will do.
    case $depth in 1 | 2) continue ;; esac
    out=$("$run" --validate "$dir/$start" 2>&1); rc=$?
    [ "$rc" = 11 ] && grep -qE -- "$pattern" <<< "$out" && echo "ok   $file at depth $depth, --validate -> 11" ||
      fail "$file at depth $depth, --validate: code $rc (expected 11, output matching $pattern): $out"
  done
done <<ROWS
operator.rvp5|operator.rvp5|operatorsstoragestring|: OperatorsStorageString: "!=" is no operator of If \.\. Then
operator.rvx5|operator.rvx5|operatorsstoragestring|: OperatorsStorageString: "ne" is no operator of If \.\. Then
operator.rvz5|equals.rvp5|operatorsstoragestring|: OperatorsStorageString: "==" is no operator of If \.\. Then
unreadable.rvp5|unreadable.rvp5|statusmessage|:[0-9]+: the value of "statusmessage" holds blanks but is not quoted
unreadable.rvx5|unreadable.rvx5|</statusmessage>|: Opening and ending tag mismatch
unreadable.rvz5|||the included project cannot be loaded: .*unreadable.rvz5
ROWS
exit $failed
