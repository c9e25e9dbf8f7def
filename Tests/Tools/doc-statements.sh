#!/usr/bin/env bash
# What the hand-written parts of docs/ProjectFile.md and the help texts of
# docs/Actions.md tell a user: that they say it, and that it holds, checked
# with small projects run by the host:
# - an expanded text spells a literal "%" as "%%" and a literal "$(" as
#   "$$(" (the program and the variable get them single), while a lone "%"
#   fails the action, and --validate, with the reference it starts; a run
#   of "$" before "(" pairs up from the left;
# - a PDF action whose output folder is missing fails, names the output or
#   its folder, and creates neither.
# - what the file holds that the run leaves out (a script on a Comment, a
#   child object its parent does not take) fails --validate, named with
#   its file and line, and a run names it once as a warning and runs;
# - a missing "end" is named at the line of "project";
# - a quoted value may run over lines, keeping its line break;
# - calls of a list at the same time each have their own parameters;
# - scripts run in Python's UTF-8 mode whatever the locale;
# - what a help text of docs/Actions.md promises beyond this build is said
#   beside it, and what is said holds: IgnoreFailure leaves a Raise
#   Exception failing the run, no run saves a persistent variable: each run
#   starts from its information file's value or its default;
# - a value for a parameter a list does not declare: a text that is the
#   reference alone gives an empty text, one that reads it inside fails;
# - the exit codes and the ends of runs docs/Running.md and --help name: a bad
#   option's hint before the RESULT line, code 9 for a history another run
#   holds, --validate's codes 2 and 3 (and 11 for a --set value its
#   variable cannot take, which a run ends with 14), a real-time CPU limit
#   a script lowered for good ending the run;
# - a stop of a one-line empty loop skips the except and finally around it
#   in the same function, as python3 3.11 does on Ctrl-C.
#   doc-statements.sh KESTRO-RUN REPO
set -u
run="$1"; repo="$2"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }

# The documents say so: the Values section of docs/ProjectFile.md and the
# help of an expanded property in docs/Actions.md (a program's parameters)
# give the doubled forms, and each PDF action's entry says its output
# folder must exist.
section() {  # section FILE HEADING: the text below "### HEADING", up to the next heading
  awk -v h="### $2" '$0 == h { on = 1; next } on && /^#/ { exit } on' "$repo/docs/$1" | tr '\n' ' ' | tr -s ' '
}
rule='write `%%` for a literal `%` and `$$(` for a literal `$(`'
grep -qiF "$rule" <<< "$(section ProjectFile.md Values)" && echo "ok   ProjectFile.md's Values give %% and \$\$(" ||
  fail "docs/ProjectFile.md's Values section does not say: $rule"
grep '^| `Parameters` ' <<< "$(awk '/^### Run Program$/ { on = 1 } on' "$repo/docs/Actions.md")" | head -n 1 | grep -qiF "$rule" &&
  echo "ok   Actions.md gives %% and \$\$( beside Run Program's parameters" || fail "docs/Actions.md: Run Program's Parameters lack: $rule"
for action in "PDF Merge Files" "PDF Insert Text" "Convert to PDF" "Convert PDF"; do
  grep -qF "Its folder must exist" <<< "$(section Actions.md "$action")" && echo "ok   Actions.md: $action says its output folder must exist" ||
    fail "docs/Actions.md: $action does not say that its output folder must exist"
done

# project NAME ACTIONS...: a project file whose Default list holds the
# actions (text-format lines), with the variable Note.
project() {
  local name=$1; shift
  {
    printf 'project\nbegin\n  name = %s\n  target\n  begin\n    name = Default\n    rootaction\n    begin\n' "$name"
    printf '%s\n' "$@"
    printf '    end\n  end\n  variable\n  begin\n    name = Note\n    variablescope = vtProject\n'
    printf '    variabletype = btString\n  end\nend\n'
  } > "$tmp/$name.rvp5"
}

project Literal \
  '      action.kestrorun.program' '      begin' \
  "        parameters = \"-c 'echo 100%% done, \$\$(echo sub)shell'\"" \
  '        program = /bin/sh' '      end' \
  '      action.variable.set' '      begin' \
  '        newvalue = "50%% of $$(Total)"' '        variablename = Note' '      end'
out=$("$run" --log none "$tmp/Literal.rvp5" 2>&1)
case "$out" in
  *'text="100% done, subshell"'*) echo "ok   %% and \$\$( reach a program as % and \$(" ;;
  *) fail "the program did not get a single % and \$(: $out" ;;
esac
case "$out" in
  *'name="Note" value="50% of $(Total)"'*) echo "ok   %% and \$\$( set a variable to % and \$(" ;;
  *) fail "the variable did not get a single % and \$(: $out" ;;
esac
[ "$("$run" --validate "$tmp/Literal.rvp5" 2>&1 >/dev/null)" = "" ] && echo "ok   --validate takes %% and \$\$( as text" ||
  fail "--validate took a doubled % or \$( for a reference: $("$run" --validate "$tmp/Literal.rvp5" 2>&1)"

# A run of "$" before "(" pairs up from the left, as the Values section
# says: "$$$(Note)" is "$$" and the reference, "$$$$(Note)" the text
# "$$$(Note)", and a "$" taken from a variable writes "$$(".
grep -qF '`$$$(x)` is `$$` and the reference `$(x)`' <<< "$(section ProjectFile.md Values)" &&
  echo "ok   ProjectFile.md's Values say how a run of \$ before ( reads" ||
  fail "docs/ProjectFile.md's Values section does not say how a run of \$ before ( reads"
project Dollars \
  '      action.variable.set' '      begin' '        newvalue = $' '        variablename = Note' '      end' \
  '      action.kestrorun.program' '      begin' \
  "        parameters = \"'<%%s>' a\$\$\$(Note) b\$\$\$\$(Note) c\$%Note%(Note)\"" \
  '        program = printf' '      end'
out=$("$run" --log none "$tmp/Dollars.rvp5" 2>&1)
case "$out" in
  *'text="<a$$$><b$$$(Note)><c$$(Note)>"'*) echo "ok   a run of \$ before ( pairs up from the left" ;;
  *) fail "a run of \$ before (: $out" ;;
esac

project Lone \
  '      action.kestrorun.program' '      begin' \
  "        parameters = \"-c 'date +%Y-%m-%d'\"" \
  '        program = /bin/sh' '      end'
out=$("$run" --log none "$tmp/Lone.rvp5" 2>&1); rc=$?
case "$rc:$out" in
  1:*'Variable\\Object \"Y-\" does not exist!'*) echo "ok   a lone % fails the action with the reference it starts" ;;
  *) fail "a lone %: code $rc: $out" ;;
esac
out=$("$run" --validate "$tmp/Lone.rvp5" 2>&1 >/dev/null); rc=$?
case "$rc:$out" in
  11:*'Variable\Object "Y-" does not exist!'*) echo "ok   --validate names the reference a lone % starts" ;;
  *) fail "--validate of a lone %: code $rc: $out" ;;
esac

# A quoted value may run over lines, its line break kept as the file has
# it, as docs/ProjectFile.md's Values section says: the value is read and
# set, and --validate passes.
grep -qiF 'A line break inside the quotes is part of the value too' <<< "$(section ProjectFile.md Values)" &&
  echo "ok   ProjectFile.md's Values keep a line break inside the quotes" ||
  fail "docs/ProjectFile.md's Values section does not say that a line break inside the quotes is kept"
project Lines '      action.variable.set' '      begin' '        newvalue = "first' '  second"' '        variablename = Note' \
  '      end'
out=$("$run" --log none "$tmp/Lines.rvp5" 2>&1); rc=$?
case "$rc:$out" in
  0:*'name="Note" value="first\n  second"'*) echo "ok   a quoted value over two lines keeps its line break" ;;
  *) fail "a quoted value over two lines: code $rc: $out" ;;
esac
out=$("$run" --validate "$tmp/Lines.rvp5" 2>&1); rc=$?
[ "$rc" = 0 ] && echo "ok   --validate takes a quoted value over two lines" || fail "--validate of a quoted value over two lines: code $rc: $out"

# What the run leaves out, as docs/ProjectFile.md says: a script on a
# Comment and a child object its parent does not take (a variable inside a
# list's rootaction) fail --validate at their lines; a run warns once of
# each and runs.
says() {  # says FILE TEXT: the file says it (line breaks read as blanks)
  tr '\n' ' ' < "$repo/docs/$1" | tr -s ' ' | grep -qiF "$2" && echo "ok   $1 says: $2" || fail "docs/$1 does not say: $2"
}
says ProjectFile.md 'A Comment (`action.comment`) takes no script: the run never runs one, `kestro-run --validate` fails on one in the file, naming its file and line, and a run warns about it before it starts.'
says ProjectFile.md 'A child object its parent does not take is left out when the file is read: `kestro-run --validate` fails on it, naming its file and line, and a run names it on standard error before it starts.'
says ProjectFile.md 'a `variable` inside its `rootaction` is left out (`--validate` fails on it, a run warns)'
says ProjectFile.md 'So is an object still open at the end of the file, a missing `end`: it is named at the line of `project`'
project LeftOut \
  '      action.comment' '      begin' '        action.script' '        begin' '          name = BeforeAction' \
  '          script = "var a = 1;"' '        end' '      end' \
  '      variable' '      begin' '        name = Lost' '      end' \
  '      action.variable.set' '      begin' '        newvalue = x' '        variablename = Note' '      end'
out=$("$run" --validate "$tmp/LeftOut.rvp5" 2>&1 >/dev/null); rc=$?
if [ "$rc" = 11 ] && grep -q "LeftOut.rvp5:17: \"variable\" is no object that \"rootaction\"" <<< "$out" &&
   grep -q 'LeftOut.rvp5:13: Default / .*Script="BeforeAction" is no event of this action' <<< "$out"; then
  echo "ok   --validate fails on a Comment's script and a variable in a rootaction, at their lines"
else
  fail "--validate of what the run leaves out: code $rc: $out"
fi
out=$("$run" --log none "$tmp/LeftOut.rvp5" 2>&1); rc=$?
if [ "$rc" = 0 ] && [ "$(grep -c '^kestro-run: warning: .*LeftOut.rvp5:1[37]: ' <<< "$out")" = 2 ]; then
  echo "ok   a run warns once of each part it leaves out and runs"
else
  fail "a run of what it leaves out: code $rc: $out"
fi
head -n -1 "$tmp/LeftOut.rvp5" > "$tmp/NoEnd.rvp5"
out=$("$run" --validate "$tmp/NoEnd.rvp5" 2>&1 >/dev/null); rc=$?
case "$rc:$out" in
  11:*"NoEnd.rvp5:1: end of file inside \"project\" begun here; an \"end\" is missing"*) echo "ok   a missing end is named at the project's line" ;;
  *) fail "--validate of a missing end: code $rc: $out" ;;
esac

# Parameters are per call, project variables one value for all, as
# docs/ProjectFile.md says: three calls of a list at the same time in a
# Parallel Group, each with its own Name. The list's first action waits
# until all three have started, its second writes the file its Name names:
# a parameter shared by the calls would name one file three times.
says ProjectFile.md 'Parameters are per call: each call of a list has values of its own, also calls that run at the same time (in a Parallel Group, `action.group.parallel`)'
says ProjectFile.md 'A project variable has one value for all of them'
mkdir -p "$tmp/calls"
# with_list NAME ACTION-LINES...: adds to the project NAME a list "Write"
# (its ID $list) that declares the parameter Name and holds the actions.
with_list() {
  local file="$tmp/$1.rvp5"; shift
  head -n -1 "$file" > "$file.head" && mv "$file.head" "$file"  # the list before the project's end
  { printf '  target\n  begin\n    name = Write\n    targetid = %s\n    target.args\n    begin\n' "$list"
    printf '      target.arg\n      begin\n        name = Name\n      end\n    end\n    rootaction\n    begin\n'
    printf '%s\n' "$@"
    printf '    end\n  end\nend\n'; } >> "$file"
}
calls=() list='{6B4E9629-CBD0-4318-8AB9-3493D0D26A44}'
for name in north south west; do
  calls+=('        action.target.execute' '        begin' "          actionlistid = $list" '          target.argvalues'
          '          begin' '            target.argvalue' '            begin' "              value = $name"
          '              variablename = Name' '            end' '          end' '        end')
done
# The first program waits (at most 30 s) for the marks of all three calls.
wait_all="for i in \$\$(seq 600); do [ \$\$(ls $tmp/calls | grep -c started-) -ge 3 ] && exit 0; sleep 0.05; done; exit 1"
project Calls '      action.group.parallel' '      begin' "${calls[@]}" '      end'
with_list Calls \
  '      action.kestrorun.program' '      begin' "        parameters = \"-c 'touch $tmp/calls/started-%Name%; $wait_all'\"" \
  '        program = /bin/sh' '      end' \
  '      action.kestrorun.program' '      begin' "        parameters = \"-c 'echo %Name% > $tmp/calls/%Name%.txt'\"" \
  '        program = /bin/sh' '      end'
out=$("$run" --log none "$tmp/Calls.rvp5" 2>&1); rc=$?
if [ "$rc" = 0 ] && [ "$(cat "$tmp/calls/north.txt" "$tmp/calls/south.txt" "$tmp/calls/west.txt" 2>/dev/null | tr '\n' ' ')" = "north south west " ]; then
  echo "ok   three calls at the same time each see their own parameter"
else
  fail "three calls at the same time with parameters: code $rc: $(ls "$tmp/calls"): $out"
fi

# Scripts run in UTF-8 mode whatever the locale, as docs/Python.md says (a
# python3 under a UTF-8 locale has it off).
. "$(dirname "$0")/py-project.sh"
grep -qF "Scripts run in Python's UTF-8 mode" "$repo/docs/Python.md" && echo "ok   Python.md says scripts run in UTF-8 mode" ||
  fail "docs/Python.md does not say that scripts run in UTF-8 mode"
py_project "$tmp/Utf8.rvp5" 'import locale, sys' \
  'print("mode", sys.flags.utf8_mode, locale.getpreferredencoding(False), open("/dev/null").encoding)'
for locale in C.UTF-8 C; do
  out=$(LC_ALL=$locale LANG=$locale "$run" --log none "$tmp/Utf8.rvp5" 2>&1)
  case "$out" in
    *'text="mode 1 utf-8 utf-8"'*) echo "ok   a script runs in UTF-8 mode under LC_ALL=$locale" ;;
    *) fail "a script under LC_ALL=$locale: $out" ;;
  esac
done

# What docs/Actions.md says beside an action's own help where that help
# promises more than this build does, and what holds: a failure that
# IgnoreFailure ignores is counted and the run goes on, but a Raise
# Exception with it still fails the run.
says Actions.md 'On this build: an ignored failure still shows its error, counts in `ERRORCOUNT` and `IGNOREDERRORS` and ends with the status `bsErrorIgnored`, and the run goes on.'
says Actions.md 'On this build: it only watches whether the program still runs.'
says Actions.md 'On this build: no run of `kestro-run` saves the value, not even through a Save Project action'
grep -qF 'Its failure is never ignored: `IgnoreFailure` does not change it.' <<< "$(section Actions.md "Raise Exception")" &&
  echo "ok   Actions.md: Raise Exception says IgnoreFailure does not change it" ||
  fail "docs/Actions.md: Raise Exception does not say that IgnoreFailure does not change it"
project Ignored \
  '      action.kestrorun.program' '      begin' '        ignorefailure = true' '        program = /bin/false' '      end' \
  '      action.raise' '      begin' '        exceptionmessage = "still fails"' '        ignorefailure = true' '      end'
out=$("$run" --log none "$tmp/Ignored.rvp5" 2>&1); rc=$?
if [ "$rc" = 1 ] && grep -q 'ActionEnd description="Run Program" .*status=bsErrorIgnored' <<< "$out" &&
   grep -q 'name="IGNOREDERRORS" value="1"' <<< "$out" && grep -q 'ActionEnd description="Raise Exception \[still fails\]" .*status=bsError$' <<< "$out"; then
  echo "ok   IgnoreFailure lets a program's failure go, a Raise Exception still fails the run"
else
  fail "IgnoreFailure: code $rc: $out"
fi
# A persistent variable that a run changes and saves the project after
# starts the next run from its default all the same, and from the value
# the project's information file holds where there is one.
project Persistent \
  '      action.variable.set' '      begin' '        newvalue = "%Kept%x"' '        variablename = Kept' '      end' \
  '      action.saveproject' '      begin' '      end'
sed -i 's/^end$/  variable\n  begin\n    defaultvalue = a\n    ispersistent = true\n    name = Kept\n    variablescope = vtProject\n    variabletype = btString\n  end\nend/' "$tmp/Persistent.rvp5"
for round in 1 2; do
  out=$("$run" --log none "$tmp/Persistent.rvp5" 2>&1); rc=$?
  if [ "$rc" = 0 ] && grep -q 'name="Kept" value="ax"' <<< "$out"; then
    echo "ok   run $round of a persistent variable starts from its default"
  else
    fail "run $round of a persistent variable: code $rc: $out"
  fi
done
# A value the project's information file holds is where a run starts.
printf '<project>\n  <variables>\n    <Kept><![CDATA[stored]]></Kept>\n  </variables>\n</project>\n' > "$tmp/Persistent.rvpInf"
out=$("$run" --log none "$tmp/Persistent.rvp5" 2>&1); rc=$?
[ "$rc" = 0 ] && grep -q 'name="Kept" value="storedx"' <<< "$out" && echo "ok   a persistent variable starts from the value its .rvpInf holds" ||
  fail "a persistent variable with a value in its .rvpInf: code $rc: $out"

# A value for a parameter the list does not declare: a text that is the
# reference alone gives an empty text and succeeds, one that reads it
# inside fails; --validate names both.
says ProjectFile.md 'but a text that is the reference alone (a Set Variable whose new value is `%Lines%`) gives an empty text, and the action succeeds; - `kestro-run --validate` names both as errors.'
project Undeclared '      action.target.execute' '      begin' "        actionlistid = $list" '        target.argvalues' \
  '        begin' '          target.argvalue' '          begin' '            value = one' '            variablename = Lines' \
  '          end' '        end' '      end'
with_list Undeclared \
  '      action.variable.set' '      begin' '        newvalue = "%Lines%"' '        variablename = Note' '      end' \
  '      action.variable.set' '      begin' '        newvalue = "got %Lines%"' '        variablename = Note' '      end'
out=$("$run" --log none "$tmp/Undeclared.rvp5" 2>&1); rc=$?
if [ "$rc" = 1 ] && grep -q 'name="Note" value="" ' <<< "$out" &&
   grep -q 'ActionEnd description="Set Variable Note to \[ %Lines% \]" .*status=bsCompleted' <<< "$out" &&
   grep -q 'text="\[Expression Error\]: Variable\\\\Object \\"Lines\\" does not exist! \[got %Lines‸%\]' <<< "$out"; then
  echo "ok   an undeclared parameter: the lone reference gives an empty text, one inside a text fails"
else
  fail "an undeclared parameter: code $rc: $out"
fi
out=$("$run" --validate "$tmp/Undeclared.rvp5" 2>&1 >/dev/null); rc=$?
[ "$rc" = 11 ] && [ "$(grep -c 'NewValue=Variable\\Object "Lines" does not exist!' <<< "$out")" = 2 ] &&
  echo "ok   --validate names both references of an undeclared parameter" || fail "--validate of an undeclared parameter: code $rc: $out"

# A bad option: its line and the hint to --help come before the RESULT
# line, which stays the last also with both streams on one output.
out=$("$run" --no-such-option "$tmp/Literal.rvp5" 2>&1); rc=$?
if [ "$rc" = 2 ] && [ "$(sed -n '$p' <<< "$out")" = 'RESULT 2 INVALIDARGS error="Unknown command line option : --no-such-option"' ] &&
   grep -qx "Try 'kestro-run --help' for more information." <<< "$out"; then
  echo "ok   a bad option's hint comes before the RESULT line"
else
  fail "a bad option with 2>&1: code $rc: $out"
fi
# docs/Running.md gives --validate's codes for the command line's faults;
# --help gives code 14 for --set-file too.
says Running.md 'A missing project file and a bad option end a check as they end a run, with 3 and 2: they are faults of the command line, not of the project.'
help=$("$run" --help | tr '\n' ' ' | tr -s ' ')
grep -qF '14 ERRORSETTINGVARIABLE a --set or --set-file variable the project does not have or cannot take' <<< "$help" &&
  echo "ok   --help gives code 14 for --set-file too" || fail "--help does not give code 14 for --set-file"
printf 'NoSuchVariable=1\n' > "$tmp/set-file"
out=$("$run" --log none --set-file "$tmp/set-file" "$tmp/Literal.rvp5" 2>&1); rc=$?
[ "$rc" = 14 ] && echo "ok   a --set-file variable the project does not have ends with 14" || fail "--set-file of an unknown variable: code $rc: $out"
# A --set value the variable cannot take fails a check (11) as it fails a
# run (14), as docs/Running.md says.
says Running.md '| a `--set` that names a variable the project does not have (or gives a value the variable cannot take) | 11 | 14 |'
sed 's/variabletype = btString/variabletype = btInteger/' "$tmp/Literal.rvp5" > "$tmp/Number.rvp5"
out=$("$run" --validate --set Note=abc "$tmp/Number.rvp5" 2>&1); rc=$?
[ "$rc" = 11 ] && grep -q '^kestro-run: --set Note: ' <<< "$out" && echo "ok   --validate with a value a variable cannot take ends with 11" ||
  fail "--validate with a value a variable cannot take: code $rc: $out"
out=$("$run" --log none --set Note=abc "$tmp/Number.rvp5" 2>&1); rc=$?
[ "$rc" = 14 ] && echo "ok   a run with a value a variable cannot take ends with 14" ||
  fail "a run with a value a variable cannot take: code $rc: $out"
out=$("$run" --validate --no-such-option "$tmp/Literal.rvp5" 2>&1); rc=$?
[ "$rc" = 2 ] && echo "ok   --validate with a bad option ends with 2" || fail "--validate with a bad option: code $rc: $out"
out=$("$run" --validate "$tmp/NoSuchProject.rvp5" 2>&1); rc=$?
[ "$rc" = 3 ] && echo "ok   --validate of a missing file ends with 3" || fail "--validate of a missing file: code $rc: $out"
# Code 9 for a history another run holds (its lock file locked), the
# error saying which of the two causes of 9 it is, as docs/Running.md says.
says Running.md '| `Cannot open the run history` | another run of the same project holds it, which a later run may find free'
"$run" "$tmp/Literal.rvp5" > /dev/null 2>&1
out=$(flock -o "$tmp/Literal.rv5lck" "$run" "$tmp/Literal.rvp5" 2>&1); rc=$?
case "$rc:$(sed -n '$p' <<< "$out")" in
  9:'RESULT 9 PROJECTLOADERROR error="Cannot open the run history '*'locked by another'*) echo "ok   a history another run holds ends the run with 9, named" ;;
  *) fail "a history another run holds: code $rc: $out" ;;
esac

# A value its property's type does not have is a part the load could not
# read: the project is not run (9), the value named at its line, in the
# text format and in XML.
says Running.md 'A project that could not be loaded whole is not run: each unknown part is named with its file and line, and the code is 9.'
says Running.md 'a value that its property'"'"'s type does not have, such as an unknown enumeration name. This holds in the text format, zipped or not, and in XML alike.'
sed 's/variabletype = btString/variabletype = btNoSuchType/' "$tmp/Literal.rvp5" > "$tmp/BadValue.rvp5"
sed 's|<variabletype>btString</variabletype>|<variabletype>btNoSuchType</variabletype>|' "$repo/examples/XmlProject.rvx5" \
  > "$tmp/BadValue.rvx5"
for file in BadValue.rvp5 BadValue.rvx5; do
  out=$("$run" --log none "$tmp/$file" 2>&1); rc=$?
  [ "$rc" = 9 ] && grep -q "$file:[0-9]*: the value \"btNoSuchType\" of VariableType names no value" <<< "$out" &&
    echo "ok   an unknown enumeration name in $file is not run (9), named at its line" ||
    fail "an unknown enumeration name in $file: code $rc: $out"
done

# A real-time CPU limit that a script lowered for good past the fence ends
# the run, as the other limits the host needs do (the hard limit, which a
# process without CAP_SYS_RESOURCE cannot raise again).
says Python.md 'memory, stack, open files, processes, pending signals, locked memory, real-time CPU time), found lowered for good, ends the run there'
py_project "$tmp/RtTime.rvp5" 'import ctypes, resource' \
  'class Limit(ctypes.Structure): _fields_ = [("soft", ctypes.c_ulong), ("hard", ctypes.c_ulong)]' \
  'assert ctypes.CDLL(None).setrlimit(resource.RLIMIT_RTTIME, ctypes.byref(Limit(10**9, 10**9))) == 0'
nocaps=()
[ "$(id -u)" = 0 ] && nocaps=(setpriv --inh-caps=-sys_resource --bounding-set=-sys_resource)
out=$("${nocaps[@]}" "$run" --log none "$tmp/RtTime.rvp5" 2>/dev/null); rc=$?
case "$rc:$(sed -n '$p' <<< "$out")" in
  8:'RESULT 8 RUNABORTED error="The script changed the limit RLIMIT_RTTIME of the program that runs it '*'cannot go on without it"')
    echo "ok   a real-time CPU limit lowered for good ends the run" ;;
  *) fail "a real-time CPU limit lowered for good: code $rc: $out" ;;
esac

# A stop of a one-line empty loop (a jump to itself) skips the finally
# around it in the same function, as python3 3.11 does on Ctrl-C; one in
# the calling function runs, and so does the same loop's own on two lines.
says Python.md 'CPython places it before the loop, so an `except` or `finally` around the loop in the same function is skipped (one in a calling function runs).'
. "$(dirname "$0")/python-common.sh"
while IFS='|' read -r form lines expected; do
  rm -f "$tmp/looping" "$tmp/inner" "$tmp/outer"
  py_project "$tmp/Loop.rvp5" 'def loop():' '    try:' "        ${lines//;/$'\n'            }" '    finally:' \
    "        open('$tmp/inner', 'w').close()" \
    'try:' "    open('$tmp/looping', 'w').close()" '    loop()' 'finally:' "    open('$tmp/outer', 'w').close()"
  env --default-signal=INT "$run" --log none "$tmp/Loop.rvp5" > "$tmp/out" 2>&1 < /dev/null & host=$!
  # A stop once the loop runs; a host that never gets there, or that the
  # stop does not end, is killed (and the case fails).
  until_true test -e "$tmp/looping" && kill -INT "$host" && until_true eval '! kill -0 "$host" 2>/dev/null' ||
    kill -KILL "$host"
  wait "$host"; rc=$?
  found=$(cd "$tmp" && ls inner outer 2>/dev/null | tr '\n' ' ')
  if [ "$rc" = 8 ] && [ "$found" = "$expected " ]; then
    echo "ok   a stop of an empty loop on $form runs the finally blocks: $expected"
  else
    fail "a stop of an empty loop on $form: code $rc, ran: $found, expected: $expected: $(cat "$tmp/out")"
  fi
done <<'EOF'
one line|while True: pass|outer
two lines|while True:;pass|inner outer
EOF

# Each PDF action with its output in a folder that does not exist.
pdf="$repo/examples/PDF"
printf '{\\rtf1\\ansi Hello\\par}\n' > "$tmp/source.rtf"
missing="$tmp/no-such-folder"
while IFS='|' read -r name properties; do
  lines=("      $(tr '[:upper:]' '[:lower:]' <<< "tqxpdf${name}action")" '      begin')
  for p in $properties; do lines+=("        ${p%%=*} = ${p#*=}"); done
  project "Pdf$name" "${lines[@]}" '      end'
  out=$("$run" --log none "$tmp/Pdf$name.rvp5" 2>&1); rc=$?
  if [ "$rc" = 1 ] && grep -q "tag=Error text=\".*$missing" <<< "$out" && [ ! -e "$missing" ]; then
    echo "ok   PDF $name: a missing output folder fails the action and is not made"
  else
    fail "PDF $name with a missing output folder: code $rc: $out"
  fi
  rm -rf "$missing"
done <<EOF
Merge|pdffile1=$pdf/Report1.pdf pdffile2=$pdf/Report2.pdf outputpdffile=$missing/Merged.pdf
Edit|inputpdffile=$pdf/Report1.pdf outputpdffile=$missing/Stamped.pdf htmltextout=Draft textoutx=10 textouty=10
ConvertToPDF|sourcefile=$tmp/source.rtf outputpdffile=$missing/Hello.pdf
ConvertPDFToOther|sourcepdffile=$pdf/Report1.pdf outputtype=otText outputfile=$missing/Report1.txt
EOF
exit $failed
