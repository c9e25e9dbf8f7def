#!/usr/bin/env bash
# A value stored into a variable is data: the project's text is read once,
# where the project wrote it, and what it read to reaches a program as it
# stands ("%%" in a Set Variable is a "%" wherever the value goes, and a
# password's name in it is never read in). A list of quoted file names keeps
# each name one argument whatever the name holds, and examples/FileSets.rvp5
# backs up a tree whose names hold "%", quotes and a reference's form. The
# queue, INI and credential roads bring such a value to a program as
# written.
set -u
run="$1"; repo="$2"
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }
. "$(dirname "$0")/project-text.sh"
# The value a program's output, a queue item and an INI file hold.
value_text='50% "a b" $(x) %DeployPw%'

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

# 3. The queue and INI roads: a program's output pushed on a queue and taken
# by Pop, Peek and the Iterator with their expand flags on, and an INI
# file's value loaded into a property set and copied into a variable, reach
# a program as written (quoted: one argument), the password never read in.
printf '%s' "$value_text" > "$tmp/value.txt"
printf '[Info]\nCompanyName=%s\n' "$value_text" > "$tmp/info.ini"
show="'<%%s>\\\\n'"
actions=$(program_text /bin/cat '"%PROJECTDIR%/value.txt"' 'logtovariable = Out' 'logprocessparameters = false' \
    'suppressstatusmessages = true'
  object_text action.stack-queue.define 'listname = Q'
  for i in 1 2 3; do object_text action.stack-queue.push 'listname = Q' 'item = "%Out.Trim%"'; done
  object_text action.stack-queue.pop 'listname = Q' 'savetovariable = Popped' 'expandvars = true'
  object_text action.stack-queue.peek 'listname = Q' 'savetovariable = Peeked' 'expandvars = true'
  object_text action.stack-queue.iterator 'listname = Q' 'qxvariable = Taken' 'expandvariables = true'
  object_text action.propertyset.define 'propertysetname = Info' "$(object_text propertyset.win32.info)"
  object_text action.propertyset.loadfromini 'propertysetname = Info' 'inifilename = "%PROJECTDIR%/info.ini"' \
    'section = Info'
  object_text action.propertyset.tovariable 'propertysetname = Info' 'qxvariable = FromIni' \
    'chosenproperties = "CompanyName"'
  program_text printf "\"$show \\\"%Popped%\\\" \\\"%Peeked%\\\" \\\"%Taken%\\\" \\\"%FromIni%\\\" \\\"%Info.CompanyName%\\\"\"")
project_text Roads "$(list_text Default "$actions")" "$(printf '%s\n' 'x btString X' 'Out btString' 'Popped btString' \
  'Peeked btString' 'Taken btString' 'FromIni btString' | variables_text)
$(variable_text DeployPw btPassword)" > "$tmp/Roads.rvp5"
(cd "$tmp" && "$run" --log none --set DeployPw=s3cr3t-pw Roads.rvp5 > roads.out 2>&1)
code=$?
got=$(sed -n 's/^MSG 1423 ActionStatus tag=Information text="\(<.*>\)"$/\1/p' "$tmp/roads.out")
# (The transcript shows a quote as \".)
expected=$(for i in 1 2 3 4 5; do printf '<%s>\n' "${value_text//\"/\\\"}"; done)
if [ "$code" != 0 ] || [ "$got" != "$expected" ]; then
  fail "the queue and INI roads: code $code, the program received:"; printf '%s\n' "$got"; echo "expected:"
  echo "$expected"; cat "$tmp/roads.out"
fi
grep -q 's3cr3t' "$tmp/roads.out" && fail "the queue and INI roads: the password shows"

# 4. The credential road: a Read Credential action reads a user name and a
# secret from the session's Secret Service (a test one, holding the value):
# the user name reaches a program as written, and the secret, a password,
# is one argument unquoted (its blanks and quote are characters).
secret_text='pa ss"wd %DeployPw%'
actions=$(object_text action.windows.cred.read 'application = Deploy' 'usernamevariable = User' \
    'secretvariable = Sec'
  program_text printf "\"$show \\\"%User%\\\" %Sec%\"")
project_text Cred "$(list_text Default "$actions")" "$(printf '%s\n' 'x btString X' 'User btString' 'Sec btString' |
  variables_text)
$(variable_text DeployPw btPassword)" > "$tmp/Cred.rvp5"
(cd "$tmp" && timeout 60 dbus-run-session -- bash -c '
  /usr/bin/python3 "$1" ready Deploy "$2" "$3" 2> service.err & service=$!
  for i in $(seq 100); do [ -f ready ] && break; sleep 0.1; done
  [ -f ready ] || { echo "the test Secret Service did not start within 10 s:"; cat service.err; exit 3; }
  "$4" --log none --set DeployPw=s3cr3t-pw Cred.rvp5; code=$?
  kill $service; exit $code' -- "$here/fake-secret-service.py" "$value_text" "$secret_text" "$run" \
  > cred.out 2>&1)
code=$?
got=$(sed -n 's/^MSG 1423 ActionStatus tag=Information text="\(<.*>\)"$/\1/p' "$tmp/cred.out")
expected=$(printf '<%s>\n' "${value_text//\"/\\\"}" "${secret_text//\"/\\\"}")
if [ "$code" != 0 ] || [ "$got" != "$expected" ]; then
  fail "the credential road: code $code, the program received:"; printf '%s\n' "$got"; echo "expected:"
  echo "$expected"; cat "$tmp/cred.out"
fi
grep -q 's3cr3t' "$tmp/cred.out" && fail "the credential road: the password shows"

[ $failed = 0 ] && echo "ok   stored values are data, and a quoted list keeps each file name one argument"
exit $failed
