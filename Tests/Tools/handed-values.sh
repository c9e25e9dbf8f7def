#!/usr/bin/env bash
# Values handed to a run (--set, --set-file, --set NAME from the environment,
# the environment itself) reach a program exactly as written: nothing in
# them is read as a reference again, and a quote or backslash in them is a
# character, never command-line syntax (a reference in quotes is one
# argument, as "$value" is in a shell). A --set-file may start with a
# byte-order mark and name a variable with blanks around it. Passwords that
# look like references pass through as they are and never show, in the
# transcript, the run history or an export.
set -u
run="$1"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
variables=""
for name in Who Pct Dol Ref Q1 Q2 Q3 Bare; do
  variables+="  variable
  begin
    name = $name
    variablescope = vtProject
    variabletype = btString
  end
"
done
for name in Pw Pw2 Pw3; do
  variables+="  variable
  begin
    name = $name
    variablescope = vtProject
    variabletype = btPassword
  end
"
done
cat > "$tmp/Handed.rvp5" <<PROJECT
project
begin
  name = Handed
  projectid = {5B0C1D2E-3F40-4152-8394-A5B6C7D8E9F0}
  target
  begin
    name = Default
    targetid = {6C1D2E3F-4051-4263-94A5-B6C7D8E9F0A1}
    rootaction
    begin
      action.kestrorun.program
      begin
        parameters = "'<%%s>\\\\n' \\"%Who%\\" \\"%Pct%\\" \\"%Dol%\\" \\"%Ref%\\" \\"%Q1%\\" \\"%Q2%\\" \\"%Q3%\\" %Bare% \\"%KESTRO_HANDED_ENV%\\" --password=%Pw% --other=%Pw2% --third=%Pw3%"
        program = printf
      end
    end
  end
  variable
  begin
    name = Version
    variablescope = vtProject
    variabletype = btString
    defaultvalue = 1.2.3
  end
$variables
end
PROJECT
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
[ $failed = 0 ] && echo "ok   handed values arrive as written, and passwords never show"
exit $failed
