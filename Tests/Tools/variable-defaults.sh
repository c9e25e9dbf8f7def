#!/usr/bin/env bash
# What a project's variable defaults and the environment do to a run and to
# --validate: the environment's values are the system's text and fail
# neither, whatever they hold; a slip in the project's own defaults (a "$("
# without its ")", defaults that refer to each other, a value its type
# cannot read) is an error of the project, named with its file and line,
# never an "Unexpected error" (15).
set -u
run="$1"; repo="$2"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }

. "$(dirname "$0")/project-text.sh"
# var NAME TYPE DEFAULT [SCOPE]: a variable of the project (or of a group).
var() { variable_text "$1" "$2" "\"$3\"" "${4:-vtProject}"; }
# project FILE VARIABLES [ACTIONS OF Default] [MORE OF THE PROJECT]
project() {
  project_text Slips "$(list_text Default "${3:-$(object_text action.comment 'description = x')}")" "${4:-}" "$2" \
    > "$tmp/$1"
}
# The line of the default of variable NAME in FILE (its first such line
# after the line "name = NAME").
line_of() { awk -v n="name = $2" '$0 ~ "^ *"n"$" {found=1} found && /defaultvalue/ {print NR; exit}' "$tmp/$1"; }

project hello.rvp5 "$(var Who btString world)" "$(set_text Who '"Hello, %Who%"')"

# 1. The environment: a run and a check pass beside any value, and the
# value reaches the run as written.
env_case() {  # description | the command's prefix (env assignments) | how
  local what="$1"; shift
  local out rc
  out=$("$@" "$run" --log none "$tmp/hello.rvp5" 2>&1); rc=$?
  [ "$rc" = 0 ] && printf '%s\n' "$out" | grep -q '^RESULT 0 OK' || { fail "run beside $what: code $rc: $out"; return; }
  out=$("$@" "$run" --validate "$tmp/hello.rvp5" 2>&1); rc=$?
  [ "$rc:$out" = "0:RESULT 0 OK" ] || { fail "--validate beside $what: code $rc: $out"; return; }
  echo "ok   beside $what"
}
env_case 'X=$(date' env 'X=$(date'
env_case 'X=$((1+2' env 'X=$((1+2'
env_case 'A=%B% B=%A%' env 'KESTRO_T_A=%KESTRO_T_B%' 'KESTRO_T_B=%KESTRO_T_A%'
env_case 'a function bash exported' env 'BASH_FUNC_kver%%=() {  v=$(uname -r | sed '"'"'s/ (x.*//'"'"'); echo "$v"
}'
# The shell's own export, as a user meets it.
kver() { v=$(uname -r | sed 's/ (x.*//'); echo "$v"; }
export -f kver
env_case 'export -f' env
export -n -f kver
# A text of the project that uses such a value: a "$(" without its ")" in
# it is plain text (the system's, not a reference the project wrote); a
# whole "$(name)" in it is a reference as in any value of a variable.
project envuse.rvp5 "$(var Seen btString '')" "$(set_text Seen '"<%KESTRO_T_X%>"')"
env_use() {  # value | code | what the transcript shows
  local out rc
  out=$(KESTRO_T_X="$1" "$run" --log none "$tmp/envuse.rvp5" 2>&1); rc=$?
  [ "$rc" = "$2" ] && printf '%s\n' "$out" | grep -qF -- "$3" &&
    echo "ok   an environment value $1 used in a text" || fail "the environment value $1 in a run: code $rc: $out"
}
env_use '$(date' 0 'name="Seen" value="<$(date>"'
env_use 'a $((1+2) b' 0 'name="Seen" value="<a $((1+2) b>"'
# A reference in it is text too: it reads no variable, and one to no
# variable fails nothing.
env_use '$(NoSuchVariable)' 0 'name="Seen" value="<$(NoSuchVariable)>"'
env_use '%Seen% and $(Seen)' 0 'name="Seen" value="<%Seen% and $(Seen)>"'

# 2. Slips of the project's own defaults: a run ends 6 naming every slip at
# the line of its variable, each once, a check ends 11 naming the same.
conv() { printf 'Could not convert variant of type (UnicodeString) into type (%s)' "$1"; }
# cannot WHO NAME TYPE CONVERSION: the reset's error for a value its type
# cannot read.
cannot() { printf '%s cannot be reset: Variable %s Is of Type %s  Failed to set the value : %s' "$1" "$2" "$3" "$(conv "$4")"; }
typed() { printf 'variable "V" cannot be reset: Variable V Is of Type %s  Failed to set the value : %s' "$1" "$2"; }
# param NAME TYPE DEFAULT: a parameter of an action list.
param() { object_text target.arg "name = $1" "paramtype = $2" "defaultvalue = \"$3\""; }
# list NAME PARAMETERS LOCAL-VARIABLES-OF-A-GROUP: an action list.
list() {
  list_text "$1" "$(object_text action.group "$3" "$(object_text action.comment)")" "$(object_text target.args "$2")"
}
project missing.rvp5 "$(var A btString 'at $(date'; var B btString b)"
project missingRun.rvp5 "$(var A btString 'a$$$(x'; var B btString b)"
project cycle.rvp5 "$(var B btString '%A%'; var A btString 'x%B%'; var C btString '%C%')"
project ring.rvp5 "$(var R1 btString '%R2%'; var R2 btString '$(R3)'; var R3 btString '%R1%'; var S btString '%R1%')"
project both.rvp5 "$(var A btString '%B%'; var B btString '%A%'; var D btString '$(D')"
# Every slip at once: values their types cannot read beside the others.
project all.rvp5 "$(var A btString '%B%'; var B btString '%A%'; var D btString '$(D'; var T1 btInteger abc; var T2 btBoolean maybe)"
params=$(list_text Other "$(object_text action.comment)" "$(object_text target.args \
  "$(object_text target.arg 'defaultvalue = "%P2%"' 'name = P1')" "$(object_text target.arg 'defaultvalue = "%P1%"' 'name = P2')")")
project params.rvp5 "" "" "$params"
group=$(object_text action.group "$(var L1 btString '%L2%' vtLocal)" "$(var L2 btString '%L1%' vtLocal)" \
  "$(object_text action.comment)")
project group.rvp5 "" "$group"
p1=$(awk '/name = P1/ {print NR - 1; exit}' "$tmp/params.rvp5")
# A default made from another variable whose value its type cannot read.
project made.rvp5 "$(var S btString abc; var N btInteger '%S%')"
# One of each kind at once: a default made from another variable (N1, N2)
# beside values their types cannot read, a "$(" slip and defaults naming
# each other, in the project's variables, a list's parameters (PN made from
# PS) and its local variables (LN made from LS). A default that reads a
# variable with a slip of its own (R, E) is not named again, nor one that
# reads a variable outside its list (PO: an action may set S first). A
# text that reads a variable the environment mirrors (Z), which the failed
# reset never gave its value, is no slip of its own.
project every.rvp5 "$(var A btString '%B%'; var B btString '%A%'; var D btString '$(D'
  var T1 btInteger abc; var T2 btBoolean maybe; var T3 btDateTime yesterday
  var S btString abc; var N1 btInteger '%S%'; var N2 btDouble '$(S).5'; var R btInteger '%T1%'; var E btInteger '%N1%'
  var Out btString ''; var Z btInteger 1 | sed 's/^end$/  makeenv = true\nend/')" \
  "$(set_text Out '"<%Z%>"')" "$(list Other "$(param P paInteger abc; param Q paDateTime yesterday; param PS paString zz
    param PN paInteger '%PS%'; param PO paInteger '%S%')" "$(var L btInteger abc vtLocal; var LS btString x vtLocal
    var LN btBoolean '<%LS%>' vtLocal; var G1 btString '%G2%' vtLocal; var G2 btString '%G1%' vtLocal)")"$'\n'
every() {  # NAME TYPE CONVERSION [WHO]: the line of a slip of every.rvp5
  printf '%s: %s' "$(line_of every.rvp5 "$1")" "$(cannot "${4:-variable \"$1\"}" "$1" "$2" "$3")"
}
local_of() { printf 'local variable "%s" of action list "Other"' "$1"; }
param_of() { printf 'parameter "%s" of action list "Other"' "$1"; }
for c in "missing.rvp5|$(line_of missing.rvp5 A): variable \"A\": its default has a \"\$(\" without its \")\" (Missing end ) after : date); a literal \"\$(\" is written \"\$\$(\"" \
         "missingRun.rvp5|$(line_of missingRun.rvp5 A): variable \"A\": its default has a \"\$(\" without its \")\" (Missing end ) after : x); a literal \"\$(\" is written \"\$\$(\"" \
         "cycle.rvp5|$(line_of cycle.rvp5 A): variables \"A\" and \"B\" refer to each other in their defaults: no order can reset them" \
         "ring.rvp5|$(line_of ring.rvp5 R1): variables \"R1\", \"R2\" and \"R3\" refer to each other in their defaults: no order can reset them" \
         "both.rvp5|$(line_of both.rvp5 D): variable \"D\": its default has a \"\$(\" without its \")\" (Missing end ) after : D); a literal \"\$(\" is written \"\$\$(\"|$(line_of both.rvp5 A): variables \"A\" and \"B\" refer to each other in their defaults: no order can reset them" \
         "all.rvp5|$(line_of all.rvp5 D): variable \"D\": its default has a \"\$(\" without its \")\" (Missing end ) after : D); a literal \"\$(\" is written \"\$\$(\"|$(line_of all.rvp5 T1): variable \"T1\" cannot be reset: Variable T1 Is of Type Integer  Failed to set the value : Could not convert variant of type (UnicodeString) into type (Int64)|$(line_of all.rvp5 T2): variable \"T2\" cannot be reset: Variable T2 Is of Type Boolean  Failed to set the value : Could not convert variant of type (UnicodeString) into type (Boolean)|$(line_of all.rvp5 A): variables \"A\" and \"B\" refer to each other in their defaults: no order can reset them" \
         "params.rvp5|$p1: parameters \"P1\" and \"P2\" of action list \"Other\" refer to each other in their defaults: no order can reset them" \
         "group.rvp5|$(line_of group.rvp5 L1): local variables \"L1\" and \"L2\" of action list \"Default\" refer to each other in their defaults: no order can reset them" \
         "made.rvp5|$(line_of made.rvp5 N): $(cannot 'variable "N"' N Integer Int64)" \
         "every.rvp5|$(line_of every.rvp5 D): variable \"D\": its default has a \"\$(\" without its \")\" (Missing end ) after : D); a literal \"\$(\" is written \"\$\$(\"|$(line_of every.rvp5 A): variables \"A\" and \"B\" refer to each other in their defaults: no order can reset them|$(every T1 Integer Int64)|$(every T2 Boolean Boolean)|$(every T3 DateTime Date)|$(every N1 Integer Int64)|$(every N2 Double Double)|$(every P Integer Int64 "$(param_of P)")|$(every Q DateTime Date "$(param_of Q)")|$(every PN Integer Int64 "$(param_of PN)")|$(every L Integer Int64 "$(local_of L)")|$(every LN Boolean Boolean "$(local_of LN)")|$(line_of every.rvp5 G1): local variables \"G1\" and \"G2\" of action list \"Other\" refer to each other in their defaults: no order can reset them"; do
  file=${c%%|*}; rest=${c#*|}
  want=""; n=0
  while [ -n "$rest" ]; do
    one=${rest%%|*}; [ "$one" = "$rest" ] && rest="" || rest=${rest#*|}
    want+="kestro-run: $tmp/$file:$one"$'\n'; n=$((n + 1))
  done
  want=$(printf '%s' "$want" | sort)
  # The slips named (in any order), then the count.
  named() { printf '%s\n' "$1" | sed '$d' | sort; printf '%s\n' "$1" | tail -n 1; }
  out=$("$run" --log none "$tmp/$file" 2>&1 >"$tmp/stdout"); rc=$?
  out=$(named "$out")
  expected="${want}"$'\n'"kestro-run: Cannot run the project: $n variable default(s) cannot be reset (named above)"
  if [ "$rc" = 6 ] && [ "$out" = "$expected" ] && grep -q '^RESULT 6 INVALIDPROJECT error="Cannot run the project' "$tmp/stdout"; then
    echo "ok   run of $file -> 6"
  else
    fail "run of $file: code $rc: $out (expected: $expected)"
  fi
  out=$("$run" --validate "$tmp/$file" 2>&1 >"$tmp/stdout"); rc=$?
  out=$(named "$out")
  expected="${want}"$'\n'"kestro-run: Validation found $n error(s)"
  if [ "$rc" = 11 ] && [ "$out" = "$expected" ] && grep -q '^RESULT 11 VALIDATIONERROR' "$tmp/stdout"; then
    echo "ok   --validate of $file -> 11"
  else
    fail "--validate of $file: code $rc: $out (expected: $expected)"
  fi
done

# 3. Other texts of the project and of the command line: never code 15.
# A default its type cannot read fails the reset: a run ends 6 and a check
# 11, each naming the variable at its line (a value handed over with --set
# stands in for the default, which then fails neither); a default the expression
# language cannot read leaves the value as the reset makes it, as the
# reset of a run does; a value --set gives that the type cannot read ends
# the run with 14, named; a list parameter's default that its type cannot
# read is a slip of the project as any other default (6 and 11); a value a
# Run Action List hands a parameter that its type cannot read fails the
# list that has it, named, and the run with it (1).
list_params() {  # FILE PARAMTYPE DEFAULT VALUE
  local list
  list=$(list_text Other "$(set_text V '"<%P%>"')" "targetid = {22222222-2222-2222-2222-222222222222}
$(object_text target.args "$(param P "$2" "$3")")")
  project "$1" "$(var V btString '')" "$(object_text action.target.execute 'actionlistid = {22222222-2222-2222-2222-222222222222}' \
    "$(object_text target.argvalues "$(object_text target.argvalue 'variablename = P' "value = \"$4\"")")")" "$list"$'\n'
}
for t in "Integer|abc" "Double|1.2.3" "DateTime|yesterday" "Boolean|maybe"; do
  IFS='|' read -r type value <<< "$t"
  project "typed$type.rvp5" "$(var V "bt$type" "$value")"
done
project groupTyped.rvp5 "" "$(object_text action.group "$(var L btInteger abc vtLocal)" "$(object_text action.comment)")"
project typedExpr.rvp5 "$(var V btInteger '%=1+%')"
project typedBig.rvp5 "$(var V btInteger 99999999999999999999)"
project exprString.rvp5 "$(var V btString '%=1+%'; var W btVariant '%=1/0%')" "$(set_text V x)"
project plainInteger.rvp5 "$(var V btInteger '')"
list_params paramDefault.rvp5 paInteger abc 1
list_params paramValue.rvp5 paInteger 1 abc
list_params paramDate.rvp5 paDateTime yesterday ''
# An included project's slips fail the action that includes it, each named
# with the included file and its line.
include() {  # FILE INCLUDED-FILE
  project "$1" "" "$(object_text action.project.include "projectfile = $tmp/$2")"
}
include includeCycle.rvp5 cycle.rvp5
include includeMissing.rvp5 missing.rvp5
include includeTyped.rvp5 typedInteger.rvp5
# file | arguments | run code | its first error line after "kestro-run: " (@ is the
# file), or a record of the transcript | --validate code (none where the
# check is not the case's point)
while IFS='|' read -r file args code text vcode; do
  [ -n "$file" ] || continue
  text=${text//@/$tmp/$file}
  # shellcheck disable=SC2086
  out=$("$run" --log none $args "$tmp/$file" 2>&1 >"$tmp/stdout"); rc=$?
  first=$(printf '%s\n' "$out" | head -n 1)
  if [ "$rc" = "$code" ] && { [ "${first#"kestro-run: $text"}" != "$first" ] ||
                              { [ "${text#MSG}" != "$text" ] && grep -qxF -- "$text" "$tmp/stdout"; } ||
                              [ -z "$text$out" ]; }; then
    echo "ok   $file $args -> $rc"
  else
    fail "$file $args: code $rc, expected $code with '$text': $out $(grep -E 'tag=Error|RESULT' "$tmp/stdout")"
  fi
  [ -n "$vcode" ] || continue
  # shellcheck disable=SC2086
  out=$("$run" --validate $args "$tmp/$file" 2>&1 >/dev/null); rc=$?
  first=$(printf '%s\n' "$out" | head -n 1)
  if [ "$rc" = "$vcode" ] && { [ "$vcode" = 0 ] || [ "${first#"kestro-run: $text"}" != "$first" ]; }; then
    echo "ok   --validate $file $args -> $rc"
  else
    fail "--validate $file $args: code $rc, expected $vcode: $out"
  fi
done <<EOF
typedInteger.rvp5||6|@:20: $(typed Integer "$(conv Int64)")|11
typedInteger.rvp5|--set V=1|6|the action list "Default" has nothing to run|0
typedExpr.rvp5||6|@:20: $(typed Integer "$(conv Int64)")|11
typedDouble.rvp5||6|@:20: $(typed Double "$(conv Double)")|11
typedDateTime.rvp5||6|@:20: $(typed DateTime "$(conv Date)")|11
typedBoolean.rvp5||6|@:20: $(typed Boolean "$(conv Boolean)")|11
groupTyped.rvp5||6|@:$(line_of groupTyped.rvp5 L): local variable "L" of action list "Default" cannot be reset: Variable L Is of Type Integer  Failed to set the value : $(conv Int64)|11
typedBig.rvp5||6|@:20: $(typed Integer 'Variant overflow')|11
exprString.rvp5||0||0
plainInteger.rvp5|--set V=abc|14|Cannot set variable V: Variable V Is of Type Integer  Failed to set the value : $(conv Int64)|
plainInteger.rvp5|--set V=%=1+%|14|Cannot set variable V: Variable V Is of Type Integer  Failed to set the value : $(conv Int64)|
paramDefault.rvp5||6|@:$(line_of paramDefault.rvp5 P): $(cannot 'parameter "P" of action list "Other"' P Integer Int64)|11
paramValue.rvp5||1|MSG 1423 ActionStatus tag=Error text="Error : Setting Parameter [P] - ['abc' is not a valid integer value]"|
paramDate.rvp5||6|@:$(line_of paramDate.rvp5 P): $(cannot 'parameter "P" of action list "Other"' P DateTime Date)|11
includeCycle.rvp5||1|MSG 1423 ActionStatus tag=Error text="The included project was unable to reset its variables: $tmp/cycle.rvp5:27: variables \"A\" and \"B\" refer to each other in their defaults: no order can reset them"|
includeMissing.rvp5||1|MSG 1423 ActionStatus tag=Error text="The included project was unable to reset its variables: $tmp/missing.rvp5:20: variable \"A\": its default has a \"\$(\" without its \")\" (Missing end ) after : date); a literal \"\$(\" is written \"\$\$(\""|
includeTyped.rvp5||1|MSG 1423 ActionStatus tag=Error text="The included project was unable to reset its variables: $tmp/typedInteger.rvp5:20: variable \"V\" cannot be reset: Variable V Is of Type Integer\r\nFailed to set the value : $(conv Int64)"|
EOF
# 4. What the defaults read before the run and when their group starts.
# printed FILE VARIABLES ACTIONS ARGUMENTS: a project whose Default list runs
# ACTIONS, then a program that writes each of the ARGUMENTS (project-file
# text) on a line of "got", beside the project.
printed() {
  project "$1" "$2" "$3"$'\n'"$(lines_program_text "$tmp/got" "$4")"
}
# expect_got FILE EXPECTED OPTION...: the run ends 0, --validate with the
# same options ends 0, and the program got the lines EXPECTED.
expect_got() {
  local file=$1 expected=$2 out rc; shift 2
  rm -f "$tmp/got"
  out=$("$run" --log none "$@" "$tmp/$file" 2>&1); rc=$?
  if [ "$rc" = 0 ] && [ "$(cat "$tmp/got" 2>/dev/null)" = "$expected" ]; then
    echo "ok   $file $* -> $(tr '\n' ' ' < "$tmp/got")"
  else
    fail "$file $*: code $rc, the program got: $(cat "$tmp/got" 2>/dev/null) (expected: $expected): $out"
  fi
  out=$("$run" --validate "$@" "$tmp/$file" 2>&1); rc=$?
  # VALIDATE_WARNS: the check passes (0), with warnings.
  [ "$rc:$out" = "0:RESULT 0 OK" ] || [ -n "${VALIDATE_NAMES:-}" ] || { [ -n "${VALIDATE_WARNS:-}" ] && [ "$rc" = 0 ]; } ||
    fail "--validate $file $*: code $rc: $out"
  # VALIDATE_NAMES: the check fails (11) naming that text.
  [ -z "${VALIDATE_NAMES:-}" ] || { [ "$rc" = 11 ] && grep -qF -- "$VALIDATE_NAMES" <<< "$out"; } ||
    fail "--validate $file $*: code $rc, expected 11 naming $VALIDATE_NAMES: $out"
}
# A default made from a value handed over (--set, --set-file, --set NAME
# from the environment) reads that value, as written, at any depth.
printed made-from.rvp5 "$(var ConnStr btString 'user:%Pw%@host'; var UserUrl btString '%User%@host'
  var Deeper btString '[%UserUrl%]'; var User btString nobody; var Pw btPassword '')" "" \
  '\"%ConnStr%\" \"%UserUrl%\" \"%Deeper%\"'
printf 'Pw=p%%w$(x"q\nUser=bob\n' > "$tmp/values"
expect_got made-from.rvp5 '<user:p%w$(x"q@host>
<bob@host>
<[bob@host]>' --set-file "$tmp/values"
expect_got made-from.rvp5 '<user:@host>
<it'"'"'s "x" 50% $(date %Pw%@host>
<[it'"'"'s "x" 50% $(date %Pw%@host]>' --set "User=it's \"x\" 50% \$(date %Pw%"
User='a b' expect_got made-from.rvp5 '<user:@host>
<a b@host>
<[a b@host]>' --set User
# A group's local variable whose default reads a project variable is read
# when the group starts, after the action that set that variable: S's
# default "abc" is no Integer, the 5 set before the group is.
printed local-reads.rvp5 "$(var S btString abc; var Out btString '')" "$(set_text S '"5"'
  object_text action.group "$(var L btInteger '%S%' vtLocal)" "$(set_text Out '"%L%"')")" '\"%Out%\"'
expect_got local-reads.rvp5 '<5>'
# 5. A default, once read, is data: where a text takes a variable's value
# (an action's text, another variable's default, a group's local variable,
# a list's parameter, a password, Append To Variable), the default goes in
# as read and is never read again. Each row: the default of Def | what it
# reads. A run and a check agree: both pass.
readers=$(object_text action.group "$(var L btString '%Def%' vtLocal)" "$(set_text Out '"<%Def%>|<%Via%>|<%L%>"')" \
  "$(object_text action.target.execute 'actionlistid = {33333333-3333-3333-3333-333333333333}')" \
  "$(object_text action.variable.append 'newvalue = "%Def%"' 'variablename = Log')")
lister=$(list_text Other "$(set_text OutP '"<%P%>"')" "targetid = {33333333-3333-3333-3333-333333333333}
$(object_text target.args "$(object_text target.arg 'name = P' 'defaultvalue = "%Def%"')")")
n=0
while IFS='|' read -r default reads; do
  n=$((n + 1))
  project "read$n.rvp5" "$(var x btString X; var Def btString "$default"; var Via btString '%Def%'
    for v in Out OutP Log; do var $v btString ''; done)" "$readers" "$lister"$'\n'
  # A password's default read where it is used: shown masked, it must read.
  project "readPw$n.rvp5" "$(var x btString X; var Def btString "$default"; var Pw btPassword 'pw-%Def%'
    var Shown btString '')" "$(set_text Shown '"<%Pw%>"')"
  want=$(printf 'name="Out" value="<%s>|<%s>|<%s>"\nname="OutP" value="<%s>"\nname="Log" value="%s"' \
    "$reads" "$reads" "$reads" "$reads" "$reads")
  out=$("$run" --log none "$tmp/read$n.rvp5" 2>&1); rc=$?
  got=$(printf '%s\n' "$out" | sed -n 's/^VAR 1446 VariableChange \(name="\(Out\|OutP\|Log\)" value=".*"\) scope=.*/\1/p')
  pw=$("$run" --log none "$tmp/readPw$n.rvp5" 2>&1); pwrc=$?
  if [ "$rc:$got" = "0:$want" ] && [ "$pwrc" = 0 ] &&
     printf '%s\n' "$pw" | grep -qxF 'VAR 1446 VariableChange name="Shown" value="<*****>" scope=vtProject reset=0'; then
    echo "ok   a default $default read once: $reads"
  else
    fail "a default $default read once: code $rc (password's $pwrc): $got (expected $want)" \
      "$(printf '%s\n' "$out" "$pw" | grep -E 'tag=Error|^RESULT|^kestro-run')"
  fi
  for file in "read$n.rvp5" "readPw$n.rvp5"; do
    out=$("$run" --validate "$tmp/$file" 2>&1); rc=$?
    [ "$rc:$out" = "0:RESULT 0 OK" ] || fail "--validate with a default $default read once ($file): code $rc: $out"
  done
done <<'ROWS'
p%%q|p%q
c$$(x)|c$(x)
a$$$(x)|a$$X
a$$$$(x)|a$$$(x)
50%% of $(x) and %x%%%|50% of X and X%
ROWS
# 6. A parameter the Include Project action passes stands in for its
# variable's default in the included project, as --set does: a default
# made from it reads it (its text expanded in the including project), and
# the included project's own Set Variable still changes it later.
# passing FILE INCLUDED-FILE VARIABLES MORE-OF-THE-ACTION PARAMETER=VALUE...
passing() {
  local file=$1 included=$2 variables=$3 more=$4 params=() pair; shift 4
  for pair in "$@"; do
    params+=("$(object_text projectparameter "name = ${pair%%=*}" "strvalue = \"${pair#*=}\"")")
  done
  project "$file" "$variables" "$(object_text action.project.include "projectfile = $tmp/$included" \
    "sharehostvariablenamespace = False" "$more" "$(object_text projectparametercollection "${params[@]}")")"
}
printed passed.rvp5 "$(var Conn btString 'user:%Pw%@host'; var Url btString '[%Conn%]'; var Pw btString none
  var Later btString none)" "$(set_text Later changed)" '\"%Conn%\" \"%Url%\" \"%Pw%\" \"%Later%\"'
passing passHanded.rvp5 passed.rvp5 "$(var Who btString bob)" "" 'Pw=h-%Who%' 'Later=handed'
expect_got passHanded.rvp5 '<user:h-bob@host>
<[user:h-bob@host]>
<h-bob>
<changed>'
# A value handed over from outside (--set) and passed on stays as written;
# so does a value the including project's text makes: it is data, as a
# value set into a variable is (a parameter "%%Later%%" passes the text
# "%Later%", never read again).
expect_got passHanded.rvp5 '<user:h-50% $(date@host>
<[user:h-50% $(date@host]>
<h-50% $(date>
<changed>' --set 'Who=50% $(date'
passing passRef.rvp5 passed.rvp5 "" "" 'Pw=%%Later%%'
expect_got passRef.rvp5 '<user:%Later%@host>
<[user:%Later%@host]>
<%Later%>
<changed>'
# A password passed shows masked wherever the run shows it (the parameter
# logged, the default made from it, the program's command line), and the
# program still gets it.
printed passedPw.rvp5 "$(var Conn btString 'user:%Pw%@host'; var Pw btPassword '')" "" '\"%Conn%\"'
passing passPw.rvp5 passedPw.rvp5 "" "logparameters = True" 'Pw=s3cr3t-pw'
rm -f "$tmp/got"
out=$("$run" --log none "$tmp/passPw.rvp5" 2>&1); rc=$?
if [ "$rc" = 0 ] && [ "$(cat "$tmp/got" 2>/dev/null)" = '<user:s3cr3t-pw@host>' ] &&
   printf '%s\n' "$out" | grep -qF 'text="[Pw] set to [*****]"' &&
   printf '%s\n' "$out" | grep -qF 'user:*****@host' && ! printf '%s\n' "$out" | grep -q 's3cr3t'; then
  echo "ok   a password passed to an included project is read by its default and never shows"
else
  fail "a password passed to an included project: code $rc, the program got $(cat "$tmp/got" 2>/dev/null): $out"
fi
# A parameter that names no variable of the included project warns, or
# with failifundefinedvars fails the action; a variable it does name still
# takes its value.
passing passUnknown.rvp5 passed.rvp5 "" "" 'Nope=x' 'Pw=p'
passing passUnknownFails.rvp5 passed.rvp5 "" "failifundefinedvars = True" 'Pw=p' 'Nope=x'
# --validate names such a parameter: the included project does not have it.
VALIDATE_NAMES='has no variable "Nope" for the parameter passed' expect_got passUnknown.rvp5 '<user:p@host>
<[user:p@host]>
<p>
<changed>'
for row in 'passUnknown.rvp5|0|Warning|Warning -  Variable' 'passUnknownFails.rvp5|1|Error|Error - Variable'; do
  IFS='|' read -r file code tag text <<< "$row"
  rm -f "$tmp/got"
  out=$("$run" --log none "$tmp/$file" 2>&1); rc=$?
  if [ "$rc" = "$code" ] && printf '%s\n' "$out" |
       grep -qxF "MSG 1423 ActionStatus tag=$tag text=\"$text : [Nope] does not exist in the included project\"" &&
     { [ "$code" = 0 ] || [ ! -e "$tmp/got" ]; }; then
    echo "ok   $file: an unknown name -> $rc ($tag)"
  else
    fail "$file: code $rc, expected $code with the $tag: $out"
  fi
done
# 7. Defaults a run makes. Define Variable takes its default as written: the
# project's text, read where the variable is used ("%PROJECTDIR%/out" is
# the project's folder, never a folder of that name). With "Expand
# expression before setting" the default is read once, when the action
# runs: data from then on, also after Reset Variable to Default and in the
# project that includes this one (a "%DeployPw%" in the text read is text,
# never the password). A typed macro reads its default at each use; a typed
# variable whose type cannot hold its default as written fails the action
# with its own error.
def() { object_text action.variable.define "qxvariable = $1" "defaultvalue = \"$2\"" "${@:3}"; }
resetting() { object_text action.variable.reset "qxvariable = $1"; }
once='expandexpressionbeforesetting = True'
made="$(var DeployPw btPassword s3cr3t-pw; var S btString 'x%%DeployPw%%y'; var Five btString 5; var Before btString '')"
printed madeAtUse.rvp5 "$made" "$(def Out '%PROJECTDIR%/out'; def Later '%Five%'; set_text Five 6
  program_text /bin/mkdir '"-p \"%Out%\""')" '\"%Out%\" \"%Later%\"'
expect_got madeAtUse.rvp5 "<$tmp/out>
<6>"
[ -d "$tmp/out" ] && [ ! -e "$tmp/%PROJECTDIR%" ] && echo "ok   a default made at run time names the project's folder" ||
  fail "a default made at run time: $(ls "$tmp")"
printed madeOnce.rvp5 "$made"$'\n'"$(var Again btString '')" "$(def Once '%S%' "$once"; set_text S changed
  set_text Before '"%Once%"'; resetting Once; def Again '%Once%' "$once"; resetting Again)" \
  '\"%Before%\" \"%Once%\" \"%Again%\"'
expect_got madeOnce.rvp5 '<x%DeployPw%y>
<x%DeployPw%y>
<x%DeployPw%y>'
printed madeTyped.rvp5 "$made" "$(def M '%Five%' 'macro = True' 'basictype = btInteger'
  def N '%Five%' "$once" 'basictype = btInteger'; set_text Five 8)" '\"%M%\" \"%N%\"'
expect_got madeTyped.rvp5 '<8>
<5>'
# The includer takes a variable its included project defined, as read there.
printed madeIncluder.rvp5 "$made" "$(object_text action.project.include "projectfile = $tmp/madeIncluded.rvp5" \
  'sharehostvariablenamespace = True'; set_text Before '"%Once%"'; resetting Once)" '\"%Before%\" \"%Once%\"'
project madeIncluded.rvp5 "$(var S btString 'x%%DeployPw%%y')" "$(def Once '%S%' "$once")"
# The check warns that the includer reads a variable it does not declare.
VALIDATE_WARNS=1 expect_got madeIncluder.rvp5 '<x%DeployPw%y>
<x%DeployPw%y>'
project madeWrongType.rvp5 "$made" "$(def N '%Five%' 'basictype = btInteger')"
out=$("$run" --log none "$tmp/madeWrongType.rvp5" 2>&1); rc=$?
if [ "$rc" = 1 ] && printf '%s\n' "$out" | grep -qxF 'MSG 1423 ActionStatus tag=Error text="Unable to Define Variable : N"' &&
   printf '%s\n' "$out" | grep -qF 'text="Variable N Is of Type Integer\r\nFailed to set the value : ' &&
   ! printf '%s\n' "$out" | grep -q 'Unhandled'; then
  echo "ok   an Integer whose default is a reference, taken as written, fails the Define Variable"
else
  fail "an Integer whose default is a reference: code $rc: $(printf '%s\n' "$out" | grep -E 'tag=Error|^RESULT')"
fi
# A title that shows the variable (the Define Variable's own, on its next
# run) shows the text read, never reads it again: read again, it would
# show the password's place masked.
project madeTitle.rvp5 "$made" "$(def Once '%S%' "$once"; def Once '%S%' "$once" 'actionlogtitle = "Defined %Once%"')"
out=$("$run" --log none "$tmp/madeTitle.rvp5" 2>&1); rc=$?
if [ "$rc" = 0 ] && printf '%s\n' "$out" | grep -qF 'ActionStart description="Define Variable (Deprecated) [ Project : Once]" title="Defined x%DeployPw%y"'; then
  echo "ok   a Define Variable's title shows the text it read"
else
  fail "a Define Variable's title: code $rc: $(printf '%s\n' "$out" | grep -E 'title=|^RESULT')"
fi
# 8. A macro's value is its default, read at each use: a Set Variable or an
# Append To Variable on it fails, naming it, instead of saying it stored a
# value the run never sees.
macro=$(var M btString '%Five%' | sed 's/^end$/  ismacro = true\nend/')
for action in "$(set_text M '"9"')" "$(object_text action.variable.append 'newvalue = "9"' 'variablename = M')"; do
  project setMacro.rvp5 "$(var Five btString 5)"$'\n'"$macro" "$action"
  out=$("$run" --log none "$tmp/setMacro.rvp5" 2>&1); rc=$?
  kind=$(printf '%s\n' "$action" | head -n 1)
  if [ "$rc" = 1 ] && printf '%s\n' "$out" | grep -qxF 'MSG 1423 ActionStatus tag=Error text="Variable M is a macro: its value is its default, read each time it is used, and a value set into it is never stored (set a variable that is not a macro, or change the macro'"'"'s default)"'; then
    echo "ok   $kind on a macro fails"
  else
    fail "$kind on a macro: code $rc: $(printf '%s\n' "$out" | grep -E 'tag=|^RESULT')"
  fi
done
exit $failed
