#!/usr/bin/env bash
# A value stored into a variable is data: the project's text is read once,
# where the project wrote it, and what it read to reaches a program as it
# stands ("%%" in a Set Variable is a "%" wherever the value goes, and a
# password's name in it is never read in). A list of quoted file names keeps
# each name one argument whatever the name holds, and examples/FileSets.rvp5
# backs up a tree whose names hold "%", quotes and a reference's form.
set -u
run="$1"; repo="$2"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }
. "$(dirname "$0")/project-text.sh"

# 1. What Set Variable and Append To Variable store, each as the project
# wrote it, and the arguments a program gets from it (printf shows one a
# line): Fmt and Msg stand unquoted in the parameters, where a value the
# project made is command-line text; the others in quotes.
actions=$(set_text Fmt '"+%%F"'
  set_text Msg '"see $$(DeployPw)"'
  set_text Pct '"50%% \"a b\" $$(x) %%DeployPw%%"'
  object_text action.variable.set 'doexpandexpression = false' 'newvalue = "%x% $(x)"' 'variablename = Raw'
  object_text action.variable.append 'newvalue = "%%x%%"' 'variablename = Log'
  object_text action.variable.append 'newvalue = " $$(x)"' 'variablename = Log'
  program_text /bin/date %Fmt%
  program_text printf "\"'<%%s>\\\\n' %Msg% \\\"%Pct%\\\" \\\"%Raw%\\\" \\\"%Log%\\\"\"")
project_text Stored "$(list_text Default "$actions")" "$(printf '%s\n' 'x btString X' 'Fmt btString' 'Msg btString' \
  'Pct btString' 'Raw btString' 'Log btString' | variables_text)
$(variable_text DeployPw btPassword)" > "$tmp/Stored.rvp5"
(cd "$tmp" && "$run" --set DeployPw=s3cr3t-pw Stored.rvp5 > out 2>&1)
code=$?
got=$(sed -n 's/^MSG 1423 ActionStatus tag=Information text="\(<.*>\|[0-9-]*\)"$/\1/p' "$tmp/out")
expected=$(cat <<'EXPECTED'
<see>
<$(DeployPw)>
<50% \"a b\" $(x) %DeployPw%>
<%x% $(x)>
<%x% $(x)>
EXPECTED
)
date_line=$(printf '%s\n' "$got" | head -n 1)
if [ "$code" != 0 ] || ! printf '%s\n' "$date_line" | grep -qx '[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]' ||
   [ "$(printf '%s\n' "$got" | tail -n +2)" != "$expected" ]; then
  fail "stored values: code $code, the programs received:"; printf '%s\n' "$got"; echo "expected a date, then:"
  echo "$expected"; cat "$tmp/out"
fi
grep -q 's3cr3t' "$tmp/out" && fail "stored values: the password shows"
grep -q '\*\*\*\*\*' "$tmp/out" && fail "stored values: a password was read in"

# 2. examples/FileSets.rvp5 on a tree whose file names hold "%", a
# reference's form and quotes: each name reaches the copying program as one
# argument and is copied, and no name becomes an option.
cp "$repo/examples/FileSets.rvp5" "$tmp/"
cp -r "$repo/examples/FileSets" "$tmp/"
odd=('50% off.txt' 'a" "--force" "b.txt' '%HOME%.txt' "it's \$(x).txt" 'back\slash.txt')
for name in "${odd[@]}"; do printf 'x\n' > "$tmp/FileSets/project/$name"; done
(cd "$tmp" && "$run" FileSets.rvp5 > files.out 2>&1)
code=$?
tail -n 1 "$tmp/files.out" | grep -q '^RESULT 0' || { fail "FileSets on odd names: code $code"; cat "$tmp/files.out"; }
for name in "${odd[@]}"; do
  [ -f "$tmp/FileSets/backup/$name" ] || fail "FileSets on odd names: '$name' was not copied"
done
extra=$(cd "$tmp/FileSets/backup" && find . -maxdepth 1 -name '*force*' ! -name 'a" "--force" "b.txt')
[ -z "$extra" ] || fail "FileSets on odd names: a name made other arguments: $extra"

[ $failed = 0 ] && echo "ok   stored values are data, and a quoted list keeps each file name one argument"
exit $failed
