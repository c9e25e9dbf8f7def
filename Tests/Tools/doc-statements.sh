#!/usr/bin/env bash
# What the hand-written parts of docs/ProjectFile.md and the help texts of
# docs/Actions.md tell a user: that they say it, and that it holds, checked
# with small projects run by the host:
# - an expanded text spells a literal "%" as "%%" and a literal "$(" as
#   "$$(" (the program and the variable get them single), while a lone "%"
#   fails the action, and --validate, with the reference it starts;
# - a PDF action whose output folder is missing fails, names the output or
#   its folder, and creates neither.
# - what the file holds that the run leaves out (a script on a Comment, a
#   child object its parent does not take) fails --validate, named with
#   its file and line, and a run names it once as a warning and runs;
# - a missing "end" is named at the line of "project";
# - calls of a list at the same time each have their own parameters;
# - scripts run in Python's UTF-8 mode whatever the locale.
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
calls=() list='{6B4E9629-CBD0-4318-8AB9-3493D0D26A44}'
for name in north south west; do
  calls+=('        action.target.execute' '        begin' "          actionlistid = $list" '          target.argvalues'
          '          begin' '            target.argvalue' '            begin' "              value = $name"
          '              variablename = Name' '            end' '          end' '        end')
done
# The first program waits (at most 30 s) for the marks of all three calls.
wait_all="for i in \$\$(seq 600); do [ \$\$(ls $tmp/calls | grep -c started-) -ge 3 ] && exit 0; sleep 0.05; done; exit 1"
project Calls '      action.group.parallel' '      begin' "${calls[@]}" '      end'
head -n -1 "$tmp/Calls.rvp5" > "$tmp/calls.head" && mv "$tmp/calls.head" "$tmp/Calls.rvp5"  # the second list before the end
cat >> "$tmp/Calls.rvp5" <<EOF2
  target
  begin
    name = Write
    targetid = $list
    target.args
    begin
      target.arg
      begin
        name = Name
      end
    end
    rootaction
    begin
      action.kestrorun.program
      begin
        parameters = "-c 'touch $tmp/calls/started-%Name%; $wait_all'"
        program = /bin/sh
      end
      action.kestrorun.program
      begin
        parameters = "-c 'echo %Name% > $tmp/calls/%Name%.txt'"
        program = /bin/sh
      end
    end
  end
end
EOF2
out=$("$run" --log none "$tmp/Calls.rvp5" 2>&1); rc=$?
if [ "$rc" = 0 ] && [ "$(cat "$tmp/calls/north.txt" "$tmp/calls/south.txt" "$tmp/calls/west.txt" 2>/dev/null | tr '\n' ' ')" = "north south west " ]; then
  echo "ok   three calls at the same time each see their own parameter"
else
  fail "three calls at the same time with parameters: code $rc: $(ls "$tmp/calls"): $out"
fi

# Scripts run in UTF-8 mode whatever the locale, as the README says (a
# python3 under a UTF-8 locale has it off).
. "$(dirname "$0")/py-project.sh"
grep -qF "Scripts run in Python's UTF-8 mode" "$repo/README.md" && echo "ok   the README says scripts run in UTF-8 mode" ||
  fail "the README does not say that scripts run in UTF-8 mode"
py_project "$tmp/Utf8.rvp5" 'import locale, sys' \
  'print("mode", sys.flags.utf8_mode, locale.getpreferredencoding(False), open("/dev/null").encoding)'
for locale in C.UTF-8 C; do
  out=$(LC_ALL=$locale LANG=$locale "$run" --log none "$tmp/Utf8.rvp5" 2>&1)
  case "$out" in
    *'text="mode 1 utf-8 utf-8"'*) echo "ok   a script runs in UTF-8 mode under LC_ALL=$locale" ;;
    *) fail "a script under LC_ALL=$locale: $out" ;;
  esac
done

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
