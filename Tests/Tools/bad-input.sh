#!/usr/bin/env bash
# Bad input gives one line on standard error and the documented return code,
# and the transcript on standard output still ends with its RESULT line.
set -u
run="$1"; repo="$2"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
printf 'project\r\nbegin\r\n  name = X\r\n  target\r\n  begin\r\n    nonsense =\r\n' > "$tmp/damaged.rvp5"
printf 'junk\n' > "$tmp/junk.rvp5"
cp "$repo/examples/Hello.rvp5" "$tmp/Hello.txt"
# The projects run from a copy: each run is recorded in a log file beside it.
mkdir "$tmp/examples" && cp "$repo"/examples/*.rvp5 "$tmp/examples/"
failed=0
# expected code | expected start of the error line | arguments
check() {
  local code="$1" text="$2"; shift 2
  local err rc
  err=$("$run" "$@" 2>&1 >"$tmp/stdout"); rc=$?
  if [ "$rc" != "$code" ]; then echo "FAIL [$*]: code $rc, expected $code ($err)"; failed=1; return; fi
  case "$(tail -n 1 "$tmp/stdout")" in
    "RESULT $code "[A-Z]*' error="'*) ;;
    *) echo "FAIL [$*]: the transcript does not end with RESULT $code: $(tail -n 1 "$tmp/stdout")"; failed=1; return ;;
  esac
  case "$err" in
    "kestro-run: $text"*) ;;
    *) echo "FAIL [$*]: message '$err', expected 'kestro-run: $text...'"; failed=1; return ;;
  esac
  if [ "$(printf '%s\n' "$err" | grep -c 'kestro-run:')" != 1 ]; then echo "FAIL [$*]: more than one error line: $err"; failed=1; return; fi
  echo "ok   [$*] -> $rc"
}
check 2 "No project file given"
check 2 "Unknown command line option : --bogus" --bogus "$tmp/examples/Hello.rvp5"
check 2 "Error setting option : set to NOEQUALS : Expected NAME=VALUE" --set NOEQUALS "$tmp/examples/Hello.rvp5"
check 2 "Error setting option : format to xml" --format xml "$tmp/examples/Hello.rvp5"
check 2 "Error setting option : stop-after-ms to soon" --stop-after-ms soon "$tmp/examples/Hello.rvp5"
check 2 "Unknown action list: Nope" --list Nope "$tmp/examples/Hello.rvp5"
check 3 "File : $tmp/missing.rvp5 - does not exist!" "$tmp/missing.rvp5"
# A file that is not a project says which formats are; bytes of a damaged
# file quoted in the error are escaped (a NUL does not cut the line, an
# escape sequence does not reach the terminal).
check 9 "Cannot load the project: $tmp/Hello.txt is not named as a project file; the formats are .rvp5 (text format), .rvx5 (XML), .rvz5 (zipped text format), the older" "$tmp/Hello.txt"
: > "$tmp/empty.rvp5"
check 9 "Cannot load the project: $tmp/empty.rvp5 is empty" "$tmp/empty.rvp5"
printf 'ab\0cd\033[31m\377' > "$tmp/binary.rvp5"
# A text the format cannot read is named as file:line:column: with the
# line, then the load fails (9; --validate 11).
parse_error() {  # expected code | file | expected first error line
  local err rc
  err=$("$run" "${@:4}" "$2" 2>&1 >"$tmp/stdout"); rc=$?
  if [ "$rc" = "$1" ] && [ "$(printf '%s\n' "$err" | head -n 1)" = "kestro-run: $3" ] &&
     [ "$(printf '%s\n' "$err" | tail -n 1)" = "kestro-run: Cannot load the project: its text has 1 error(s), named above (read as the text format, by the file's extension)" ] &&
     grep -q "^RESULT $1 [A-Z]* error=\"Cannot load the project: its text has 1 error(s)" "$tmp/stdout"; then
    echo "ok   [$2 ${*:4}] -> $rc"
  else
    echo "FAIL [$2 ${*:4}]: code $rc, expected $1: $err"; failed=1
  fi
}
parse_error 9 "$tmp/binary.rvp5" "$tmp/binary.rvp5:1:1: a project file begins with the word \"project\" [‸ab\\u0000cd\\u001B[31mÿ]"
parse_error 11 "$tmp/binary.rvp5" "$tmp/binary.rvp5:1:1: a project file begins with the word \"project\" [‸ab\\u0000cd\\u001B[31mÿ]" --validate
err=$("$run" "$tmp/binary.rvp5" 2>&1 >/dev/null)
case "$err" in
  *'\u0000cd\u001B[31m'*)
    if printf '%s' "$err" | LC_ALL=C grep -q "$(printf '\033')"; then echo "FAIL raw escape byte in: $err"; failed=1; else echo "ok   damaged file quoted safely"; fi ;;
  *) echo "FAIL damaged file error: $err"; failed=1 ;;
esac
parse_error 9 "$tmp/junk.rvp5" "$tmp/junk.rvp5:1:1: a project file begins with the word \"project\" [‸junk]"
parse_error 9 "$tmp/damaged.rvp5" "$tmp/damaged.rvp5:6:15: \"nonsense =\" has no value (a value with blanks is written in double quotes) [nonsense =‸]"
check 2 "Error setting option : log to everything" --log everything "$tmp/examples/Hello.rvp5"
check 2 "--export-log needs the run history" --log none --export-log "$tmp/x.xml" "$tmp/examples/Hello.rvp5"
check 14 "Unknown variable: NoSuchVariable" --set NoSuchVariable=1 "$tmp/examples/Hello.rvp5"
check 2 "Error setting option : set to KESTRO_UNSET_NAME : Expected NAME=VALUE, or NAME of a set environment variable" --set KESTRO_UNSET_NAME "$tmp/examples/Hello.rvp5"
check 2 "Error setting option : set-file to $tmp/missing.env : Cannot read $tmp/missing.env" --set-file "$tmp/missing.env" "$tmp/examples/Hello.rvp5"
printf 'Who=x\nnonsense\n' > "$tmp/bad.env"
check 2 "Error setting option : set-file to $tmp/bad.env : $tmp/bad.env line 2: expected NAME=VALUE" --set-file "$tmp/bad.env" "$tmp/examples/Hello.rvp5"
# A folder is no file of variables; a line without a name at its start, or
# past the bound, is refused as soon as that shows, not read whole first.
check 2 "Error setting option : set-file to $tmp/examples : Cannot read $tmp/examples: Is a directory" --set-file "$tmp/examples" "$tmp/examples/Hello.rvp5"
check 2 "Error setting option : set-file to /dev/zero : /dev/zero line 1: expected NAME=VALUE" --set-file /dev/zero "$tmp/examples/Hello.rvp5"
{ printf 'Who=x\n\001'; head -c 2000000 /dev/zero | tr '\0' x; printf '=v\n'; } > "$tmp/control.env"
check 2 "Error setting option : set-file to $tmp/control.env : $tmp/control.env line 2: expected NAME=VALUE" --set-file "$tmp/control.env" "$tmp/examples/Hello.rvp5"
{ printf 'Who=x\n#\n'; head -c 1048577 /dev/zero | tr '\0' x; printf '=v\n'; } > "$tmp/long.env"
check 2 "Error setting option : set-file to $tmp/long.env : $tmp/long.env line 3: longer than 1048576 bytes" --set-file "$tmp/long.env" "$tmp/examples/Hello.rvp5"
# The build server's files: missing, damaged and hostile ones are refused
# before the run; a context of another version only warns.
check 2 "--trigger-files $tmp/none.xml: no such file" --trigger-files "$tmp/none.xml" "$tmp/examples/Hello.rvp5"
check 2 "--build-context $tmp: not a file" --build-context "$tmp" "$tmp/examples/Hello.rvp5"
printf '<TriggerOutput><ArrayOf' > "$tmp/cut.xml"
check 2 "--trigger-files $tmp/cut.xml: not a readable XML file" --trigger-files "$tmp/cut.xml" "$tmp/examples/Hello.rvp5"
# A file given in the wrong option (each is the other's kind) is refused.
printf '<context context-major-version="2"/>' > "$tmp/context.xml"
printf '<TriggerOutput TriggerName="t"/>' > "$tmp/trigger.xml"
check 2 "--trigger-files $tmp/context.xml: its root element is <context>, not <TriggerOutput>" --trigger-files "$tmp/context.xml" "$tmp/examples/Hello.rvp5"
check 2 "--build-context $tmp/trigger.xml: its root element is <TriggerOutput>, not <context>" --build-context "$tmp/trigger.xml" "$tmp/examples/Hello.rvp5"
printf '<!DOCTYPE context [<!ENTITY a "aaaa">]><context context-major-version="2">&a;</context>' > "$tmp/dtd.xml"
check 2 "--build-context $tmp/dtd.xml: not a readable XML file" --build-context "$tmp/dtd.xml" "$tmp/examples/Hello.rvp5"
printf '<context context-major-version="2"><build><started-at>yesterday</started-at></build></context>' > "$tmp/date.xml"
check 2 "--build-context $tmp/date.xml: 'yesterday' is not a valid date and time" --build-context "$tmp/date.xml" "$tmp/examples/Hello.rvp5"
printf '<context context-major-version="3"/>' > "$tmp/v3.xml"
err=$("$run" --log none --build-context "$tmp/v3.xml" "$tmp/examples/Hello.rvp5" 2>&1 >/dev/null); rc=$?
if [ "$rc" = 0 ] && [ "$err" = "kestro-run: warning: --build-context $tmp/v3.xml: Expected Ventrix Context version [2] but file is version [3]." ]; then
  echo "ok   a context of another version warns"
else
  echo "FAIL context version warning: code $rc, '$err'"; failed=1
fi
# A project without a "Default" list to start with, and without --list.
printf 'project\r\nbegin\r\n  name = NoDefault\r\n  target\r\n  begin\r\n    name = Other\r\n    rootaction\r\n    begin\r\n      action.comment\r\n      begin\r\n      end\r\n    end\r\n  end\r\nend\r\n' > "$tmp/NoDefault.rvp5"
check 6 'The project has no action list "Default" to start with, or it is empty; name the lists to run with --list' "$tmp/NoDefault.rvp5"
# --list runs the lists it names in a project without "Default" too, by name
# and by ID, in the order given, each once (named twice, in any letter case,
# it runs once); a list with nothing in it is named (6).
sed 's/name = Default/name = Other/' "$tmp/examples/Hello.rvp5" > "$tmp/Other.rvp5"
lists() {  # the lists a run started, in order, then its exit code
  local out rc
  out=$("$run" --log none "$@" 2>&1); rc=$?
  printf '%s\n' "$out" | grep 'ActionListStart' | sed -E 's/.*list="([^"]*)".*/\1/' | tr '\n' ' '
  printf '%s' "$(printf '%s\n' "$out" | grep -c 'VariableChange name="Greeting" value="Hello, world"')"
  printf ' %s %s' "$(printf '%s\n' "$out" | tail -n 1)" "$rc"
}
printf 'project\nbegin\n  name = Two\n' > "$tmp/Two.rvp5"
for list in One:11111111 Two:22222222 Empty:33333333; do
  printf '  target\n  begin\n    name = %s\n    targetid = {%s-1111-1111-1111-111111111111}\n    rootaction\n    begin\n' "${list%%:*}" "${list##*:}"
  [ "${list%%:*}" = Empty ] || printf '      action.variable.set\n      begin\n        newvalue = "Hello, world"\n        variablename = Greeting\n      end\n'
  printf '    end\n  end\n'
done >> "$tmp/Two.rvp5"
printf '  variable\n  begin\n    name = Greeting\n    variablescope = vtProject\n    variabletype = btString\n  end\nend\n' >> "$tmp/Two.rvp5"
cp "$tmp/Two.rvp5" "$tmp/WithDefault.rvp5"
sed -i 's/name = One/name = Default/' "$tmp/WithDefault.rvp5"
for c in "Other 1 RESULT 0 OK 0|--list Other $tmp/Other.rvp5" \
         "Other 1 RESULT 0 OK 0|--list {6A6B4428-00E8-438F-997F-A8B22D22810B} $tmp/Other.rvp5" \
         "Two One 2 RESULT 0 OK 0|--list Two --list {11111111-1111-1111-1111-111111111111} $tmp/Two.rvp5" \
         "Two 1 RESULT 0 OK 0|--list two --list Two $tmp/Two.rvp5" \
         "Two 1 RESULT 0 OK 0|--list Two $tmp/WithDefault.rvp5" \
         "Default 1 RESULT 0 OK 0|$tmp/WithDefault.rvp5"; do
  want=${c%%|*}
  # shellcheck disable=SC2086 # the arguments are words
  got=$(lists ${c#*|})
  [ "$got" = "$want" ] && echo "ok   [${c#*|}] runs $want" || { echo "FAIL [${c#*|}]: $got, expected $want"; failed=1; }
done
check 6 '--list Empty: the action list "Empty" is empty (no action, no dependency): there is nothing to run' \
      --list Two --list Empty "$tmp/Two.rvp5"
# A list that holds no action but depends on others (a "build all" list)
# runs them, in order, then itself, as Default and by name; the run's result
# is theirs: a failing dependency fails it (and the list does not start).
printf 'project\nbegin\n  name = DepsOnly\n  target\n  begin\n    name = All\n    target.dependencies\n    begin\n      target.dependency\n      begin\n        enabled = true\n        targetid = {44444444-1111-1111-1111-111111111111}\n      end\n    end\n  end\n  target\n  begin\n    name = Stage\n    targetid = {44444444-1111-1111-1111-111111111111}\n    rootaction\n    begin\n      action.comment\n      begin\n      end\n      action.variable.set\n      begin\n        newvalue = x\n        variablename = V\n      end\n    end\n  end\n  variable\n  begin\n    name = V\n    variablescope = vtProject\n    variabletype = btString\n  end\nend\n' > "$tmp/DepsOnly.rvp5"
sed 's/name = All/name = Default/' "$tmp/DepsOnly.rvp5" > "$tmp/DepsOnlyDefault.rvp5"
sed 's/action.comment/action.raise/' "$tmp/DepsOnlyDefault.rvp5" > "$tmp/DepsFail.rvp5"
for c in "Stage All |0|RESULT 0 OK|--list All $tmp/DepsOnly.rvp5" \
         "Stage Default |0|RESULT 0 OK|$tmp/DepsOnlyDefault.rvp5" \
         "Stage |1|RESULT 1 BUILDFAILED|$tmp/DepsFail.rvp5"; do
  IFS='|' read -r want code result args <<< "$c"
  # shellcheck disable=SC2086 # the arguments are words
  out=$("$run" --log none $args 2>&1); rc=$?
  got=$(printf '%s\n' "$out" | grep 'ActionListStart' | sed -E 's/.*list="([^"]*)".*/\1/' | tr '\n' ' ')
  set=$(printf '%s\n' "$out" | grep -c 'VariableChange name="V" value="x"')
  if [ "$rc" = "$code" ] && [ "$got" = "$want" ] && [ "$(printf '%s\n' "$out" | tail -n 1)" = "$result" ] &&
     [ "$set" = "$((1 - code))" ]; then
    echo "ok   a list of dependencies only [$args] runs $want-> $rc"
  else
    echo "FAIL [$args]: ran [$got], V set $set time(s), code $rc ($(printf '%s\n' "$out" | tail -n 1)), expected [$want], $code"
    failed=1
  fi
done
[ "$(lists --list Stage "$tmp/DepsOnly.rvp5")" = "Stage 0 RESULT 0 OK 0" ] && echo "ok   a list after a comment runs" ||
  { echo "FAIL --list Stage: $(lists --list Stage "$tmp/DepsOnly.rvp5")"; failed=1; }
# Dependencies a run cannot follow: one that names no list (also a disabled
# one: a run looks its list up all the same) and lists that depend on each
# other round a cycle (a list on itself too). A run of a list that reaches
# one, through its dependencies or a Run Action List, is not started: it ends
# 6 naming each at the line of the dependency; --validate names every one
# in the project (11). A list no run of which reaches one runs.
D={D0000000-0000-0000-0000-000000000000} A={A0000000-0000-0000-0000-000000000000}
B={B0000000-0000-0000-0000-000000000000} X={E0000000-0000-0000-0000-000000000000}
setv=$'      action.variable.set\n      begin\n        newvalue = x\n        variablename = V\n      end\n'
calla=$'      action.target.execute\n      begin\n        actionlistid = '$A$'\n      end\n'
comment=$'      action.comment\n      begin\n      end\n'
dl() {  # NAME ID ACTIONS DEPENDENCY...: a list; a dependency is an ID, -ID when disabled
  local name=$1 id=$2 body=$3 d; shift 3
  printf '  target\n  begin\n    name = %s\n    targetid = %s\n    rootaction\n    begin\n%s    end\n' "$name" "$id" "$body"
  [ $# = 0 ] || { printf '    target.dependencies\n    begin\n'
    for d; do printf '      target.dependency\n      begin\n        enabled = %s\n        targetid = %s\n      end\n' \
                      "$([ "${d#-}" = "$d" ] && echo true || echo false)" "${d#-}"; done
    printf '    end\n'; }
  printf '  end\n'
}
dproject() {  # FILE LIST...: a project of the lists (each a quoted dl call) and the variable V
  local file=$1 l; shift
  { printf 'project\nbegin\n  name = Deps\n'; for l; do eval "dl $l"; done
    printf '  variable\n  begin\n    name = V\n    variablescope = vtProject\n    variabletype = btString\n  end\nend\n'; } > "$tmp/$file"
}
dline() { awk -v n="name = $2" -v t="targetid = $3" '$0 ~ "^ *"n"$" {f=1} f && $0 == "        "t {print NR; exit}' "$tmp/$1"; }
dproject dcycle.rvp5 'Default $D "$setv" $A' 'A $A "$setv" $B' 'B $B "$setv" $A'
dproject dself.rvp5 'Default $D "$setv" $D'
dproject dmissing.rvp5 'Default $D "$setv" $A' 'A $A "$setv" $X'
dproject ddisabled.rvp5 'Default $D "$setv" -$X'
dproject dcalled.rvp5 'Default $D "$calla"' 'A $A "$setv" $B' 'B $B "$setv" $A'
dproject dbyname.rvp5 'Default $D "$setv" A' 'A $A "$setv"'
dproject dother.rvp5 'Default $D "$setv"' 'A $A "$setv" $A'
cyc='action lists "A" and "B" depend on each other round a cycle, so none of them can have its dependencies run before it'
nolist() { printf 'action list "%s" depends on a list that is not there: "%s" is the ID of no action list of the project; no run of it can start%s' "$1" "$2" "${3:-}"; }
# file | run code | the problems named (| between) as line:text
while IFS='#' read -r file code problems; do
  [ -n "$file" ] || continue
  want=""; n=0
  while [ -n "$problems" ]; do
    one=${problems%%|*}; [ "$one" = "$problems" ] && problems="" || problems=${problems#*|}
    want+="kestro-run: $tmp/$file:$one"$'\n'; n=$((n + 1))
  done
  err=$("$run" --log none "$tmp/$file" 2>&1 >"$tmp/stdout"); rc=$?
  if [ "$code" = 0 ]; then
    [ "$rc" = 0 ] && [ -z "$err" ] && echo "ok   $file runs" || { echo "FAIL $file: code $rc: $err"; failed=1; }
  elif [ "$rc" = 6 ] && [ "$err" = "${want}kestro-run: Cannot run the project: $n problem(s) of the dependencies of the action lists it runs (named above)" ] &&
       ! grep -q BuildStart "$tmp/stdout" && grep -q '^RESULT 6 INVALIDPROJECT error="Cannot run the project' "$tmp/stdout"; then
    echo "ok   $file is not run -> 6"
  else
    echo "FAIL $file: code $rc: $err (expected: ${want})"; failed=1
  fi
  err=$("$run" --validate "$tmp/$file" 2>&1 >/dev/null); rc=$?
  [ "$rc" = 11 ] && [ "$err" = "${want}kestro-run: Validation found $n error(s)" ] && echo "ok   --validate $file -> 11" ||
    { echo "FAIL --validate $file: code $rc: $err (expected: ${want})"; failed=1; }
done <<EOF2
dcycle.rvp5#6#$(dline dcycle.rvp5 A $B): $cyc
dself.rvp5#6#$(dline dself.rvp5 Default $D): action list "Default" depends on itself, so its dependencies can never all run before it
dmissing.rvp5#6#$(dline dmissing.rvp5 A $X): $(nolist A $X)
ddisabled.rvp5#6#$(dline ddisabled.rvp5 Default $X): $(nolist Default $X ' (the dependency is disabled, but a run looks its list up)')
dcalled.rvp5#6#$(dline dcalled.rvp5 A $B): $cyc
dbyname.rvp5#6#$(awk '/targetid = A$/ {print NR; exit}' "$tmp/dbyname.rvp5"): action list "Default" depends on a list that is not there: "A" is the ID of no action list of the project (targetid holds a list's ID: the list named A has the ID $A); no run of it can start
dother.rvp5#0#$(dline dother.rvp5 A $A): action list "A" depends on itself, so its dependencies can never all run before it
EOF2
# A list asked for whose actions are all comments or disabled, or whose
# dependencies are all disabled, runs (its start and end are recorded: the
# list is announced, nothing in it runs) and says why nothing ran; the run
# ends 6, as one of an empty list does. A check names it when --list asks
# for it.
dproject idle.rvp5 'Default $D "$comment"' 'Idle $A "$comment" -$B' 'Stage $B "$setv"'
for c in "|Default|the action list \"Default\" has nothing to run: its actions are comments or disabled" \
         "--list Idle|Idle|the action list \"Idle\" has nothing to run: its actions are comments or disabled, and its dependencies are disabled"; do
  IFS='|' read -r args name want <<< "$c"
  # shellcheck disable=SC2086 # the arguments are words
  err=$("$run" --log none $args "$tmp/idle.rvp5" 2>&1 >"$tmp/stdout"); rc=$?
  if [ "$rc" = 6 ] && [ "$err" = "kestro-run: $want" ] && grep -q BuildStart "$tmp/stdout" &&
     [ "$(grep -c 'ActionList\(Start\|End\) ' "$tmp/stdout")" = 2 ] &&
     grep -q "ActionListStart list=\"$name\"" "$tmp/stdout" && grep -q "ActionListEnd list=\"$name\"" "$tmp/stdout" &&
     ! grep -q ActionStart "$tmp/stdout" &&
     [ "$(tail -n 1 "$tmp/stdout")" = "RESULT 6 INVALIDPROJECT error=\"${want//\"/\\\"}\"" ]; then
    echo "ok   nothing to run [$args] -> 6"
  else
    echo "FAIL nothing to run [$args]: code $rc: $err / $(tail -n 1 "$tmp/stdout")"; failed=1
  fi
done
err=$("$run" --validate --list Idle "$tmp/idle.rvp5" 2>&1 >/dev/null); rc=$?
[ "$rc" = 11 ] && [ "$err" = "kestro-run: --list Idle: the action list \"Idle\" has nothing to run: its actions are comments or disabled, and its dependencies are disabled"$'\n'"kestro-run: Validation found 1 error(s)" ] &&
  echo "ok   --validate --list of a list with nothing to run -> 11" || { echo "FAIL --validate --list Idle: code $rc: $err"; failed=1; }
# --validate ends 0 or 11: a project without "Default" is sound (its lists
# run by name); a --list or --set that names nothing of the project, or a
# list with nothing in it, is an error found, one line each, then the count.
for c in "0||$tmp/NoDefault.rvp5" "0||--list Other $tmp/Other.rvp5" "0||$tmp/Two.rvp5" \
         "11|--list Nope: the project has no action list of that name or ID|--list Nope $tmp/Other.rvp5" \
         "11|--list Empty: the action list \"Empty\" is empty (no action, no dependency): there is nothing to run|--list Empty --list One $tmp/Two.rvp5" \
         "11|--set Nope: the project has no variable of that name|--set Nope=1 $tmp/examples/Hello.rvp5"; do
  IFS='|' read -r code want args <<< "$c"
  # shellcheck disable=SC2086 # the arguments are words
  err=$("$run" --validate $args 2>&1 >"$tmp/stdout"); rc=$?
  if [ "$code" = 0 ]; then expected=""; result="RESULT 0 OK"
  else expected="kestro-run: $want"$'\n'"kestro-run: Validation found 1 error(s)"
       result='RESULT 11 VALIDATIONERROR error="Validation found 1 error(s)"'; fi
  if [ "$rc" = "$code" ] && [ "$err" = "$expected" ] && [ "$(cat "$tmp/stdout")" = "$result" ]; then
    echo "ok   --validate [$args] -> $rc"
  else
    echo "FAIL --validate [$args]: code $rc, expected $code: $err / $(cat "$tmp/stdout")"; failed=1
  fi
done
# --export-log never replaces the project or its run history: the project
# file (also by another name), the log file and the files beside it.
ln -s "$tmp/examples/Hello.rvp5" "$tmp/link.rvp5"
for target in "$tmp/examples/Hello.rvp5" "$tmp/examples/../examples/Hello.rvp5" "$tmp/link.rvp5" \
              "$tmp/examples/Hello.log5" "$tmp/examples/Hello.log5-wal" "$tmp/examples/Hello.log5-shm" \
              "$tmp/examples/Hello.log5-new" "$tmp/examples/Hello.rv5lck"; do
  check 2 "--export-log $target names the project file or its run history; export to another file" \
        --export-log "$target" "$tmp/examples/Hello.rvp5"
done
cmp -s "$tmp/examples/Hello.rvp5" "$repo/examples/Hello.rvp5" && echo "ok   project untouched" || { echo "FAIL the project was overwritten"; failed=1; }
# --help: one usage line, which way to give secrets. (That it lists every
# option and exit code the README's tables list: readme-tables.sh.)
help=$("$run" --help); rc=$?
[ "$rc" = 0 ] || { echo "FAIL --help code $rc"; failed=1; }
[ "$(printf '%s\n' "$help" | grep -ci usage)" = 1 ] || { echo "FAIL --help: not one usage line"; failed=1; }
case "$(printf '%s' "$help" | tr -s ' \n' '  ')" in
  *"For passwords and other secrets use --set-file or --set NAME"*) ;;
  *) echo "FAIL --help does not say how to give secrets"; failed=1 ;;
esac
# A variable set on the command line reaches the run.
out=$("$run" --set "Who=there" "$tmp/examples/Hello.rvp5")
case "$out" in *"Hello, there <>"*) echo "ok   --set";; *) echo "FAIL --set did not reach the run"; failed=1;; esac
# ... from the environment (--set NAME) or from a file (--set-file, whose
# comments, empty lines and lines of blanks are skipped), later values
# winning, so that a secret need not stand in the command line.
out=$(Who="from the environment" "$run" --set Who "$tmp/examples/Hello.rvp5")
case "$out" in *"Hello, from the environment <>"*) echo "ok   --set NAME";; *) echo "FAIL --set NAME: $out"; failed=1;; esac
printf '# comment\r\n\r\n \t \r\nWho=first\r\nWho=from a file = yes\r\n' > "$tmp/vars.env"
out=$("$run" --set Who=cmd --set-file "$tmp/vars.env" "$tmp/examples/Hello.rvp5")
case "$out" in *"Hello, from a file = yes <>"*) echo "ok   --set-file";; *) echo "FAIL --set-file: $out"; failed=1;; esac
# --list runs the named lists (with their dependencies and the lists they
# call) instead of Default.
out=$("$run" --list Build "$tmp/examples/Dependencies.rvp5" | grep ActionListStart | sed -E 's/.*list="([^"]*)".*/\1/' | tr '\n' ' ')
[ "$out" = "Prepare Build Package " ] && echo "ok   --list" || { echo "FAIL --list ran: $out"; failed=1; }
# --validate: a flag, so the project file after it stays the project file;
# a project with structure errors is not run (one line per error with the
# file and line of its action, then the count).
"$run" --validate "$tmp/examples/Hello.rvp5" >/dev/null && echo "ok   --validate" || { echo "FAIL --validate on a sound project"; failed=1; }
printf 'project\r\nbegin\r\n  name = Bad\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.try\r\n      begin\r\n      end\r\n      action.end\r\n      begin\r\n      end\r\n    end\r\n  end\r\nend\r\n' > "$tmp/badtry.rvp5"
out=$("$run" --validate "$tmp/badtry.rvp5" 2>&1 >/dev/null); rc=$?
case "$rc:$out" in
  "11:kestro-run: $tmp/badtry.rvp5:9: Default / Try: Project Structure=Next Sibling Action not Catch or Finally"*$'\n'"kestro-run: $tmp/badtry.rvp5:12: Default / End: Project Structure=Previous Sibling not Catch or Finally Action"$'\n'"kestro-run: Validation found 2 error(s)")
    echo "ok   --validate errors -> 11";;
  *) echo "FAIL --validate errors: code $rc: $out"; failed=1;;
esac
[ "$("$run" --validate "$tmp/badtry.rvp5" 2>/dev/null)" = "RESULT 11 VALIDATIONERROR error=\"Validation found 2 error(s)\"" ] &&
  echo "ok   --validate ends with RESULT" || { echo "FAIL --validate RESULT line"; failed=1; }
# --validate never runs the project, even a sound one: a project whose run
# would start a program that creates a file leaves no file and no run
# history, and a run history another process holds does not matter.
printf 'project\r\nbegin\r\n  name = Touch\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.kestrorun.program\r\n      begin\r\n        parameters = "%s"\r\n        program = /usr/bin/touch\r\n      end\r\n    end\r\n  end\r\nend\r\n' "$tmp/touched" > "$tmp/Touch.rvp5"
out=$(flock "$tmp/Touch.rv5lck" "$run" --validate "$tmp/Touch.rvp5" 2>&1); rc=$?
if [ "$rc:$out" = "0:RESULT 0 OK" ] && [ ! -e "$tmp/touched" ] && [ ! -e "$tmp/Touch.log5" ]; then
  echo "ok   --validate runs nothing"
else
  echo "FAIL --validate ran the project or failed: code $rc: $out; $(ls "$tmp" | grep -i touch | tr '\n' ' ')"; failed=1
fi
"$run" --log none "$tmp/Touch.rvp5" >/dev/null && [ -e "$tmp/touched" ] || { echo "FAIL the project of the --validate check does not create its file"; failed=1; }
# Each load problem is named once, counted once.
out=$("$run" --validate "$tmp/examples/Packages.rvp5" 2>&1 >/dev/null); rc=$?
if [ "$rc" = 11 ] && [ "$(printf '%s\n' "$out" | grep -c "^kestro-run: $tmp/examples/Packages.rvp5:[0-9]*: unknown class")" = 3 ] &&
   [ "$(printf '%s\n' "$out" | wc -l)" = 4 ] && [ "$(printf '%s\n' "$out" | tail -n 1)" = "kestro-run: Validation found 3 error(s)" ]; then
  echo "ok   --validate names each load problem once"
else
  echo "FAIL --validate load problems: code $rc: $out"; failed=1
fi
# --validate catches the names only the project decides (a list ID, a
# variable to set, a reference), each at its property's line. A script in the
# project may set them at run time: then each is a warning, and the check
# passes. Parameters, local variables, built-ins and the names Define
# Variable actions define are names of the project.
names() {  # $1: file, $2: the actions of Default, $3: more of the project
  printf 'project\nbegin\n  name = Names\n  target\n  begin\n    name = Default\n    rootaction\n    begin\n%s\n    end\n  end\n  target\n  begin\n    name = WriteReport\n    targetid = {22222222-2222-2222-2222-222222222222}\n    target.args\n    begin\n      target.arg\n      begin\n        name = Lines\n      end\n    end\n    rootaction\n    begin\n      action.variable.set\n      begin\n        newvalue = "%%Lines%% of %%PROJECTDIR%%"\n        variablename = Size\n      end\n    end\n  end\n  variable\n  begin\n    name = Size\n    variablescope = vtProject\n    variabletype = btString\n  end\n%s\nend\n' "$2" "${3:-}" > "$tmp/$1"
}
set_var() { printf '      action.variable.set\n      begin\n        newvalue = "%s"\n        variablename = %s\n      end' "$2" "$1"; }
names runlist.rvp5 "$(printf '      action.target.execute\n      begin\n        actionlistid = WriteReport\n      end')"
names setvar.rvp5 "$(set_var Sise 1)"
names reference.rvp5 "$(set_var Size '%Lines% lines')"
names defined.rvp5 "$(printf '      action.variable.define\n      begin\n        qxvariable = Defined\n      end\n%s' "$(set_var Defined '%Size%')")"
global='  project.globalscript\n  begin\n    scriptlanguage = JavaScript\n    script = "var a = 1;"\n  end'
names scripted.rvp5 "$(set_var Sise 1)" "$(printf "$global")"
for c in 'runlist.rvp5|11|:11: Default / Run Action List [  ]: Action List="WriteReport" is the ID of no action list of the project (ActionListID holds a list'"'"'s ID: the list named WriteReport has the ID {22222222-2222-2222-2222-222222222222})' \
         'setvar.rvp5|11|:12: Default / Set Variable Sise to [ 1 ]: Variable Name=variable "Sise" is declared in no scope of the project' \
         'reference.rvp5|11|:11: Default / Set Variable Size to [ %Lines% lines ]: NewValue=Variable\Object "Lines" does not exist! [%Lines‸% lines]' \
         'defined.rvp5|0|' 'scripted.rvp5|0|warning: '"$tmp"'/scripted.rvp5:12: Default / Set Variable Sise to [ 1 ]: Variable Name=variable "Sise"'; do
  IFS='|' read -r file code want <<< "$c"
  out=$("$run" --validate "$tmp/$file" 2>&1 >/dev/null); rc=$?
  case "$rc:$out" in
    "$code:") [ -z "$want" ] && echo "ok   --validate names $file" || { echo "FAIL --validate names $file: nothing said"; failed=1; } ;;
    "$code:kestro-run: $tmp/$file$want"*|"$code:kestro-run: $want"*) echo "ok   --validate names $file";;
    *) echo "FAIL --validate names $file: code $rc: $out"; failed=1;;
  esac
done
# A reference is named in the text the file holds, not again in the texts
# made from it (the description made from the settings).
[ "$("$run" --validate "$tmp/reference.rvp5" 2>&1 >/dev/null | tail -n 1)" = "kestro-run: Validation found 1 error(s)" ] &&
  echo "ok   --validate names a reference once" || { echo "FAIL --validate named a reference more than once"; failed=1; }
# --validate reads the scripts and the property names too: a script's syntax
# error (with its line as written), a language that no engine serves and a
# misspelt property name each fail it, named.
slip() {  # $1: file name, $2: the lines inside the action, $3: lines of the project after its list
  local more="${3:-}"
  [ -z "$more" ] || more="$more"$'\n'
  printf 'project\nbegin\n  name = Slip\n  target\n  begin\n    name = Default\n    rootaction\n    begin\n      action.variable.set\n      begin\n        newvalue = x\n%s\n      end\n    end\n  end\n%s  variable\n  begin\n    name = V\n    variablescope = vtProject\n    variabletype = btString\n  end\nend\n' "$2" "$more" > "$tmp/$1"
}
script_of() {  # $1: language, $2: the script's second line, $3: the script's name (BeforeAction)
  local first='var a = 1;'
  case "$1" in Python) first='a = 1';; esac
  printf '        variablename = V\n        action.script\n        begin\n          name = %s\n          script >\n          beginscript\n            %s\n            %s\n          endscript\n          scriptlanguage = %s\n        end' "${3:-BeforeAction}" "$first" "$2" "$1"
}
global_of() {  # $1: language, $2: the global script's second line
  printf '  project.globalscript\n  begin\n    scriptlanguage = %s\n    script >\n    beginscript\n      def greet(who):\n      %s\n    endscript\n  end' "$1" "$2"
}
slip syntax.rvp5 "$(script_of JavaScript 'var b = ;')"
slip language.rvp5 "$(script_of Pyhton 'b = 2')"
slip property.rvp5 '        variablenam = V'
printf '<?xml version="1.0"?>\n<runvale>\n<project>\n<name>Slip</name>\n<target>\n<name>Default</name>\n<rootaction>\n<action.variable.set>\n<newvalue>x</newvalue>\n<variablenam>V</variablenam>\n</action.variable.set>\n</rootaction>\n</target>\n</project>\n</runvale>\n' > "$tmp/property.rvx5"
slip pysyntax.rvp5 "$(script_of Python 'b = (')"
slip pycondition.rvp5 "$(script_of Python 'a ==' Condition)"
slip jscondition.rvp5 "$(script_of JavaScript 'a ==' Condition)"
slip pyglobal.rvp5 '        variablename = V' "$(global_of Python '  return who +')"
# Sound Python scripts pass: each kind checked as it runs.
slip pysound.rvp5 "$(script_of Python 'print(greet(a))')" "$(global_of Python '  return str(who)')"
"$run" --validate "$tmp/pysound.rvp5" >/dev/null 2>&1 && "$run" --validate "$tmp/examples/Python.rvp5" >/dev/null 2>&1 &&
  echo "ok   --validate sound Python" || { echo "FAIL --validate refused sound Python scripts"; failed=1; }
# A script's error names the file's line of the failing line, and the line
# in the script; a script under a name its action never raises (a misspelt
# event, an event of another kind of action) is named at the line of its
# name with the events the action raises.
events='Condition, BeforeAction, AfterAction, OnStatusMessage, OnRetry'
slip unraised.rvp5 "$(script_of JavaScript 'var b = 2;' BeforeActoin)"
slip interpret.rvp5 "$(script_of JavaScript 'var b = 2;' OnInterpretResult)"
for c in "syntax.rvp5:syntax.rvp5:19: Default / Set Variable V to [ x ]: Script=BeforeAction script: empty expression not allowed (script line 2)" \
         'language.rvp5:BeforeAction script: unknown script language "Pyhton"' \
         'property.rvp5:unknown property "variablenam" of action.variable.set' \
         'property.rvx5:property.rvx5:10: unknown property "variablenam" of action.variable.set' \
         "pysyntax.rvp5:pysyntax.rvp5:19: Default / Set Variable V to [ x ]: Script=BeforeAction script: '(' was never closed (script line 2)" \
         'pycondition.rvp5:pycondition.rvp5:19: Default / Set Variable V to [ x ]: Script=Condition script: invalid syntax (script line 2)' \
         'jscondition.rvp5:jscondition.rvp5:19: Default / Set Variable V to [ x ]: Script=Condition script: parse error (script line 2)' \
         'pyglobal.rvp5:pyglobal.rvp5:22: Global Python script: invalid syntax (script line 2)' \
         "unraised.rvp5:unraised.rvp5:15: Default / Set Variable V to [ x ]: Script=\"BeforeActoin\" is no event of this action, so the script never runs (its events: $events)" \
         "interpret.rvp5:interpret.rvp5:15: Default / Set Variable V to [ x ]: Script=\"OnInterpretResult\" is no event of this action"; do
  file=${c%%:*}; want=${c#*:}
  out=$("$run" --validate "$tmp/$file" 2>&1); rc=$?
  case "$rc:$out" in
    "11:"*"$want"*) echo "ok   --validate $file";;
    *) echo "FAIL --validate $file: code $rc: $out"; failed=1;;
  esac
done
# A Comment runs no scripts: one on it is named too. A run names a script
# that never runs once, as a warning before it starts, and runs as before.
printf 'project\nbegin\n  name = Note\n  target\n  begin\n    name = Default\n    rootaction\n    begin\n      action.comment\n      begin\n        description = "a note"\n        action.script\n        begin\n          name = BeforeAction\n          script = "var a = 1;"\n        end\n      end\n    end\n  end\nend\n' > "$tmp/comment.rvp5"
out=$("$run" --validate "$tmp/comment.rvp5" 2>&1 >/dev/null); rc=$?
case "$rc:$out" in
  "11:kestro-run: $tmp/comment.rvp5:14: Default / a note: Script=\"BeforeAction\" is no event of this action, so the script never runs (this action runs no scripts)"$'\n'"kestro-run: Validation found 1 error(s)")
    echo "ok   --validate names a script on a Comment";;
  *) echo "FAIL --validate script on a Comment: code $rc: $out"; failed=1;;
esac
out=$("$run" --log none "$tmp/unraised.rvp5" 2>&1 >"$tmp/stdout"); rc=$?
if [ "$rc:$out" = "0:kestro-run: warning: $tmp/unraised.rvp5:15: Default / Set Variable V to [ x ]: Script=\"BeforeActoin\" is no event of this action, so the script never runs (its events: $events)" ] &&
   [ "$(tail -n 1 "$tmp/stdout")" = "RESULT 0 OK" ]; then
  echo "ok   a run warns of a script that never runs"
else
  echo "FAIL a run with a script that never runs: code $rc: $out"; failed=1
fi
# --validate reads every text the run expands as the run reads it: a shell's
# "$(" that opens no reference fails the check (its text and the place),
# written "$$(" it passes and the run hands it on; each unknown name of a
# text is named and counted once.
program() {  # $1: file, $2: the program's parameters, as the file writes them
  printf 'project\nbegin\n  name = Expand\n  target\n  begin\n    name = Default\n    rootaction\n    begin\n      action.kestrorun.program\n      begin\n        parameters = "%s"\n        program = /bin/sh\n      end\n    end\n  end\nend\n' "$2" > "$tmp/$1"
}
program shell.rvp5 "-c 'echo today is \$(date -I)'"
program escaped.rvp5 "-c 'echo today is \$\$(date -I)'"
program typos.rvp5 "-c 'echo %Typo4% then %Typo5% and \$(Typo6), %Typo4% again'"
out=$("$run" --validate "$tmp/shell.rvp5" 2>&1 >/dev/null); rc=$?
case "$rc:$out" in
  "11:kestro-run: $tmp/shell.rvp5:11: Default / "*": Parameters=\"-c 'echo today is \$(date -I)'\" cannot be expanded: at character 25: Expected . or ) but got \" \". [-c 'echo today is \$(date‸ -I)']"*$'\n'"kestro-run: Validation found 1 error(s)")
    echo "ok   --validate reads a text as the run reads it";;
  *) echo "FAIL --validate of a text the run cannot read: code $rc: $out"; failed=1;;
esac
out=$("$run" --validate "$tmp/escaped.rvp5" 2>&1) && out=$("$run" --log none "$tmp/escaped.rvp5" 2>&1)
case "$out" in
  *"today is 2"[0-9][0-9][0-9]-*"RESULT 0 OK") echo "ok   --validate passes an escaped \$\$(";;
  *) echo "FAIL an escaped \$\$( in --validate or the run: $out"; failed=1;;
esac
out=$("$run" --validate "$tmp/typos.rvp5" 2>&1 >/dev/null)
if [ "$(printf '%s\n' "$out" | grep -c 'does not exist')" = 3 ] && [ "$(printf '%s\n' "$out" | grep -c '"Typo4"')" = 1 ] &&
   [ "$(printf '%s\n' "$out" | grep -c '"Typo5"')" = 1 ] && [ "$(printf '%s\n' "$out" | grep -c '"Typo6"')" = 1 ] &&
   [ "$(printf '%s\n' "$out" | tail -n 1)" = "kestro-run: Validation found 3 error(s)" ]; then
  echo "ok   --validate names each unknown name of a text once"
else
  echo "FAIL --validate unknown names of one text: $out"; failed=1
fi
# A run meets the same slip: the error says what the engine says and on
# which line of the condition.
out=$("$run" --log none "$tmp/jscondition.rvp5" 2>/dev/null)
case "$out" in
  *'Error In Expression:\r\nSyntaxError\r\nparse error\r\nLine: 2 (line 19 of jscondition.rvp5)\r\nCharacter: '*) echo "ok   a condition's syntax error at run time names its line" ;;
  *) echo "FAIL a condition's syntax error at run time: $(printf '%s' "$out" | grep Error)"; failed=1 ;;
esac
# A Python script's error at run time names the line the host gives and the
# project file's line it was read from: an event script's, a condition's, a
# global script's above the event script (the host counts from its first
# line); a line the script itself writes to sys.stderr is passed on as written.
slip pyrun.rvp5 "$(script_of Python $'b = 2\n            c = missing')"
slip pyrunglobal.rvp5 "$(script_of Python 'print(greet(1))')" "$(global_of Python '  return who + missing')"
slip pyrunafter.rvp5 "$(script_of Python 'b = missing')" "$(global_of Python '  return who')"
slip pyrunstderr.rvp5 "$(script_of Python 'import sys; sys.stderr.write("written (line 2)\n")')"
slip pyruncond.rvp5 "$(printf '        variablename = V\n        action.script\n        begin\n          name = Condition\n          script >\n          beginscript\n            (1 ==\n             missing)\n          endscript\n          scriptlanguage = Python\n        end')"
for c in "pyrun.rvp5|NameError: name 'missing' is not defined (line 3, line 20 of pyrun.rvp5)" \
         "pyrunglobal.rvp5|NameError: name 'missing' is not defined (line 2, line 32 of pyrunglobal.rvp5)" \
         "pyrunafter.rvp5|NameError: name 'missing' is not defined (line 5, line 19 of pyrunafter.rvp5)" \
         "pyrunstderr.rvp5|written (line 2)" \
         "pyruncond.rvp5|NameError: name 'missing' is not defined (line 2, line 19 of pyruncond.rvp5)"; do
  file=${c%%|*}; want=${c#*|}
  out=$("$run" --log none "$tmp/$file" 2>/dev/null)
  if printf '%s\n' "$out" | grep -qxF "MSG 1423 ActionStatus tag=Error text=\"$want\""; then
    echo "ok   a Python error at run time in $file names its lines"
  else
    echo "FAIL a Python error at run time in $file: $(printf '%s\n' "$out" | grep tag=Error)"; failed=1
  fi
done
# The run history: each run is recorded in <project>.log5 beside the project,
# not with --log none; --export-log writes the run's log after the run; a log
# that another process writes is refused with the file's name.
"$run" --log none "$tmp/examples/Loop.rvp5" >/dev/null
[ ! -e "$tmp/examples/Loop.log5" ] && echo "ok   --log none" || { echo "FAIL --log none recorded the run"; failed=1; }
"$run" --export-log "$tmp/run.txt" "$tmp/examples/Hello.rvp5" >/dev/null
if [ -s "$tmp/examples/Hello.log5" ] && grep -q "Action : Set Variable Greeting to \[ Hello, world \]" "$tmp/run.txt"; then
  echo "ok   run recorded and exported as text"
else
  echo "FAIL run not recorded or not exported: $(cat "$tmp/run.txt" 2>&1)"; failed=1
fi
# The format follows the file's ending in any letter case.
"$run" --export-log "$tmp/run.HTML" "$tmp/examples/Fail.rvp5" >/dev/null
if grep -qi "^<!DOCTYPE html" "$tmp/run.HTML" && grep -q "Nothing catches this" "$tmp/run.HTML"; then
  echo "ok   failed run exported as HTML"
else
  echo "FAIL HTML export: $(head -c 200 "$tmp/run.HTML")"; failed=1
fi
err=$(flock "$tmp/examples/Hello.rv5lck" "$run" "$tmp/examples/Hello.rvp5" 2>&1 >/dev/null); rc=$?
case "$rc:$err" in
  "9:kestro-run: Cannot open the run history $tmp/examples/Hello.log5: Log file is locked by another Runvale instance: $tmp/examples/Hello.log5 (--log none runs without recording)") echo "ok   locked log -> 9";;
  *) echo "FAIL locked log: code $rc: $err"; failed=1;;
esac
# A project in a folder the user cannot write: the error names the log file,
# the folder, the reason and the way to run without it (as an ordinary user:
# root writes anyway).
mkdir "$tmp/readonly" && cp "$repo/examples/Hello.rvp5" "$tmp/readonly/" && chmod 555 "$tmp/readonly"
as_user=()
[ "$(id -u)" = 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
if [ "$(id -u)" = 0 ] && { chmod 755 "$tmp"; ! "${as_user[@]}" "$run" --help >/dev/null 2>&1; }; then
  echo "skip read-only folder: the test host cannot run as an ordinary user here"
else
  err=$("${as_user[@]}" "$run" "$tmp/readonly/Hello.rvp5" 2>&1 >/dev/null); rc=$?
  case "$rc:$err" in
    *locked*) echo "FAIL read-only folder taken for a lock: $err"; failed=1;;
    "9:kestro-run: Cannot open the run history $tmp/readonly/Hello.log5: "*"in the folder $tmp/readonly: "*"Permission denied"*"(--log none runs without recording)") echo "ok   read-only folder -> 9";;
    *) echo "FAIL read-only folder: code $rc: $err"; failed=1;;
  esac
  "${as_user[@]}" "$run" --log none "$tmp/readonly/Hello.rvp5" >/dev/null && echo "ok   read-only folder with --log none" ||
    { echo "FAIL read-only folder with --log none"; failed=1; }
fi
chmod 755 "$tmp/readonly"
# A Python script in an endless loop ends when the action is terminated; the
# run ends as stopped.
printf 'project\r\nbegin\r\n  name = PyLoop\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.variable.set\r\n      begin\r\n        newvalue = x\r\n        variablename = V\r\n        action.script\r\n        begin\r\n          name = BeforeAction\r\n          script = "while True:" +\r\n                   "    pass"\r\n          scriptlanguage = Python\r\n        end\r\n      end\r\n    end\r\n  end\r\n  variable\r\n  begin\r\n    name = V\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\nend\r\n' > "$tmp/PyLoop.rvp5"
# signal_once_started SIGNAL PROJECT: the run's transcript, the signal sent
# to kestro-run once its action has started (a stop that comes before it
# ends the run before anything runs, which shows nothing of the script):
# SIGINT stops, SIGTERM also terminates the current action. Each run
# writes a transcript of its own, made before the run starts, so that no
# earlier run's is taken for it. Returns the run's code; a run that has not
# ended 120 s after its start is killed.
signal_once_started() {
  local signal=$1 project=$2 pid bound ended code
  local out
  out=$(mktemp "$tmp/started.XXXXXX")
  # (SIGINT at its default: this script's own background jobs ignore it)
  env --default-signal=INT "$run" --log none "$project" > "$out" 2>/dev/null &
  pid=$!
  sleep 120 > /dev/null 2>&1 &
  bound=$!
  until grep -q ' ActionStart ' "$out" || ! kill -0 $bound 2>/dev/null || ! kill -0 $pid 2>/dev/null; do
    sleep 0.1
  done
  kill -"$signal" $pid 2>/dev/null
  wait -n -p ended $pid $bound; code=$?
  if [ "$ended" = "$pid" ]; then
    # (SIGKILL: a copy of this shell that has not yet become sleep would run
    # the EXIT trap on another signal, removing the test's folder.)
    kill -KILL $bound; wait $bound
  else
    kill -KILL $pid; wait $pid; code=$?
  fi 2>/dev/null
  cat "$out"
  return $code
}
out=$(signal_once_started TERM "$tmp/PyLoop.rvp5"); rc=$?
case "$rc:$out" in
  8:*'tag=Error text="Script execution interrupted."'*) echo "ok   looping Python script terminated -> 8" ;;
  *) echo "FAIL looping Python script: code $rc: $(printf '%s' "$out" | grep -E 'Error|RESULT')"; failed=1 ;;
esac
# A JavaScript condition in an endless loop (that even catches the
# interruption) ends when the run is stopped, and so does a Before script
# when the action is terminated: the script is interrupted wherever it runs.
js_loop() {
  printf 'project\r\nbegin\r\n  name = JsLoop\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.variable.set\r\n      begin\r\n        newvalue = x\r\n        variablename = V\r\n        action.script\r\n        begin\r\n          name = %s\r\n          script = "while (true) { try { while (true) {} } catch (e) {} }"\r\n          scriptlanguage = JavaScript\r\n        end\r\n      end\r\n    end\r\n  end\r\n  variable\r\n  begin\r\n    name = V\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\nend\r\n' "$1" > "$tmp/JsLoop$1.rvp5"
}
js_loop Condition
out=$(signal_once_started INT "$tmp/JsLoopCondition.rvp5"); rc=$?
case "$rc:$out" in
  8:*'Error In Expression:\r\nScript execution interrupted.'*) echo "ok   looping JavaScript condition stopped -> 8" ;;
  *) echo "FAIL looping JavaScript condition: code $rc: $(printf '%s' "$out" | grep -E 'Error|RESULT')"; failed=1 ;;
esac
js_loop BeforeAction
out=$(signal_once_started TERM "$tmp/JsLoopBeforeAction.rvp5"); rc=$?
case "$rc:$out" in
  8:*'tag=Error text="Script execution interrupted."'*) echo "ok   looping JavaScript Before script terminated -> 8" ;;
  *) echo "FAIL looping JavaScript Before script: code $rc: $(printf '%s' "$out" | grep -E 'Error|RESULT')"; failed=1 ;;
esac
# Packages: a folder that is not one is refused; a folder others may write,
# a package that cannot be read and one whose plug-in is missing are each
# named in a warning, and the project runs with the rest; a project action
# whose package is not loaded is left out with a warning.
check 2 "--packages $tmp/nopackages is not a folder" --packages "$tmp/nopackages" "$tmp/examples/Hello.rvp5"
mkdir "$tmp/packages" && cp "$repo/examples/Packages/ExampleTools.pkg" "$tmp/packages/"
printf '<qxactionpackage name="Broken"><action' > "$tmp/packages/broken.pkg"
printf '<?xml version="1.0"?>\n<qxactionpackage name="Needs" qxversion="80"><AssociatedBPL><![CDATA[libmissing.so]]></AssociatedBPL></qxactionpackage>\n' \
  > "$tmp/packages/needs.pkg"
chmod 777 "$tmp/packages"
cp "$repo/examples/Packages.rvp5" "$tmp/examples/"
err=$("$run" --log none --packages "$tmp/packages" "$tmp/examples/Packages.rvp5" 2>&1 >/dev/null); rc=$?
want=("kestro-run: WARNING : The action-definition folder $tmp/packages may be written by users other than its owner"
      "kestro-run: $tmp/packages/broken.pkg: "
      "kestro-run: $tmp/packages/needs.pkg: Package associated BPL could not be loaded: the plug-in $tmp/packages/libmissing.so does not exist")
ok=1
[ "$rc" = 0 ] || ok=0
for w in "${want[@]}"; do printf '%s\n' "$err" | grep -qF -- "$w" || ok=0; done
[ "$(printf '%s\n' "$err" | grep -c 'kestro-run:')" = 3 ] || ok=0
[ $ok = 1 ] && echo "ok   package folder warnings" || { echo "FAIL package folder warnings: code $rc: $err"; failed=1; }
chmod 755 "$tmp/packages"
err=$("$run" --log none "$tmp/examples/Packages.rvp5" 2>&1 >/dev/null); rc=$?
case "$rc:$err" in
  9:*"Packages.rvp5:"[0-9]*': unknown class "action.example.greet"'*"Cannot run the project: "*"--run-what-loaded"*)
    echo "ok   project without its packages -> 9";;
  *) echo "FAIL project without its packages: code $rc: $err"; failed=1;;
esac
err=$("$run" --log none --run-what-loaded "$tmp/examples/Packages.rvp5" 2>&1 >/dev/null); rc=$?
case "$rc:$err" in
  # What loaded of its Default is a comment: the run has nothing to run.
  6:*'warning: '*'unknown class "action.example.greet"'*'the action list "Default" has nothing to run: its actions are comments or disabled')
    echo "ok   --run-what-loaded runs the rest";;
  *) echo "FAIL --run-what-loaded: code $rc: $err"; failed=1;;
esac
# An unknown class that leaves "Default" empty names the class, not an empty list.
printf 'project\r\nbegin\r\n  name = Misspelt\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.variable.sett\r\n      begin\r\n      end\r\n    end\r\n  end\r\nend\r\n' > "$tmp/Misspelt.rvp5"
err=$("$run" --log none "$tmp/Misspelt.rvp5" 2>&1 >/dev/null); rc=$?
case "$rc:$err" in
  9:*"Misspelt.rvp5:9: unknown class \"action.variable.sett\""*) echo "ok   misspelt class alone -> 9";;
  *) echo "FAIL misspelt class alone: code $rc: $err"; failed=1;;
esac
# The command line: two project files, values that start with "-" or are
# empty, --NAME=VALUE and -h.
check 2 "Only one project file can be run: $tmp/examples/Loop.rvp5 is a second one" "$tmp/examples/Hello.rvp5" "$tmp/examples/Loop.rvp5"
check 2 "Error setting option : stop-after-ms to -5 : Expected a number of milliseconds (0 or more)" --stop-after-ms -5 "$tmp/examples/Hello.rvp5"
check 2 'Error setting option : list to "" : Expected an action list name' --list "" "$tmp/examples/Hello.rvp5"
check 2 'Option [list] expected a following <value> but none was found' "$tmp/examples/Hello.rvp5" --list
out=$("$run" --set=Who=equals "$tmp/examples/Hello.rvp5")
case "$out" in *"Hello, equals <>"*) echo "ok   --set=NAME=VALUE";; *) echo "FAIL --set=NAME=VALUE: $out"; failed=1;; esac
[ "$("$run" -h)" = "$help" ] && echo "ok   -h" || { echo "FAIL -h is not --help"; failed=1; }
# "--" ends the options: the project file after it may begin with a dash
# (even look like an option); one after it is a second one when one came
# before, and so is a second after it.
mkdir "$tmp/dash" && cp "$tmp/examples/Hello.rvp5" "$tmp/dash/-h.rvp5"
out=$(cd "$tmp/dash" && "$run" --log none -- -h.rvp5 2>&1); rc=$?
[ "$rc" = 0 ] && [ "$(printf '%s\n' "$out" | tail -n 1)" = "RESULT 0 OK" ] && echo "ok   -- then a project file that begins with a dash" ||
  { echo "FAIL -- then -h.rvp5: code $rc: $out"; failed=1; }
check 2 "Only one project file can be run: $tmp/examples/Loop.rvp5 is a second one" "$tmp/examples/Hello.rvp5" -- "$tmp/examples/Loop.rvp5"
check 2 "Only one project file can be run: $tmp/examples/Loop.rvp5 is a second one" -- "$tmp/examples/Hello.rvp5" "$tmp/examples/Loop.rvp5"
check 2 "No project file given" --log none --
# With --format jsonl an error before the run is one JSON record on
# standard output.
out=$("$run" --format jsonl "$tmp/missing.rvp5" 2>/dev/null); rc=$?
[ "$rc:$out" = "3:{\"kind\":\"RESULT\",\"id\":\"3\",\"record\":\"FILENOTFOUND\",\"error\":\"File : $tmp/missing.rvp5 - does not exist!\"}" ] &&
  echo "ok   jsonl error record" || { echo "FAIL jsonl error record: code $rc: $out"; failed=1; }
out=$("$run" --format=jsonl --bogus "$tmp/examples/Hello.rvp5" 2>/dev/null); rc=$?
case "$rc:$out" in
  '2:{"kind":"RESULT","id":"2","record":"INVALIDARGS","error":"Unknown command line option : --bogus"}') echo "ok   jsonl option error record";;
  *) echo "FAIL jsonl option error record: code $rc: $out"; failed=1;;
esac
# A project file that cannot be opened (a user who may not read it) is
# named with the system's reason alone: the format it would have been read
# as is no reason (needs root, to run as another user).
if [ "$(id -u)" = 0 ] && command -v setpriv > /dev/null; then
  mkdir -m 777 "$tmp/unreadable" && cp "$tmp/examples/Hello.rvp5" "$tmp/unreadable/" && chmod 000 "$tmp/unreadable/Hello.rvp5"
  chmod o+x "$tmp"
  err=$(setpriv --reuid=65534 --regid=65534 --clear-groups "$run" --log none "$tmp/unreadable/Hello.rvp5" 2>&1 >/dev/null); rc=$?
  case "$rc:$err" in
    *"read as"*) echo "FAIL an unreadable project: the format is given as the reason: $err"; failed=1;;
    "9:kestro-run: Cannot load the project: "*"$tmp/unreadable/Hello.rvp5"*"Permission denied") echo "ok   an unreadable project -> 9, the system's reason alone";;
    *) echo "FAIL an unreadable project: code $rc: $err"; failed=1;;
  esac
fi
# --export-log onto a folder keeps the folder and fails.
mkdir "$tmp/folder.txt"
"$run" --export-log "$tmp/folder.txt" "$tmp/examples/Hello.rvp5" >/dev/null 2>&1; rc=$?
{ [ "$rc" != 0 ] && [ -d "$tmp/folder.txt" ]; } && echo "ok   export onto a folder refused" || { echo "FAIL export onto a folder: code $rc"; failed=1; }
exit $failed
