#!/usr/bin/env bash
# Passwords the project wrote are the project's text, read where they are
# used ("%T%" is the value of T, "%%" a "%"), the same on every road: a
# direct reference (quoted or not), a string whose default refers to one, a
# Set Variable's copy (a lone reference and a text around one) and a list's
# parameter. A password handed over is its text as written on those roads.
# A password is one argument wherever its reference stands (its blanks never
# split it), and no text made from it shows it or a piece of it: not the
# transcript (its Parameters: lines, its program output, an expression
# error met in reading a password), not the run history, not the export.
set -u
run="$1"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
# The program prints each argument it receives on a line of its own, into a
# file of the test's, out of the run's folder; what it prints to the run
# (each argument again) is masked.
mkdir "$tmp/run"
cat > "$tmp/show" <<SHOW
#!/bin/sh
printf '<%s>\n' "\$@" >> "$tmp/received"
printf '<%s>\n' "\$@"
SHOW
chmod +x "$tmp/show"
# The passwords: Pw reads another variable, Pct writes a "%" as "%%", Qt
# holds a quote, Sp a blank, Bad a reference to nothing (its reading fails,
# inside a Try).
{
sed "s|@SHOW@|$tmp/show|" <<'PROJECT'
project
begin
  name = Pw
  target
  begin
    name = Default
    rootaction
    begin
      action.variable.set
      begin
        newvalue = "%Pw%"
        variablename = Copy
      end
      action.variable.set
      begin
        newvalue = "[%Pct%]"
        variablename = Made
      end
      action.kestrorun.program
      begin
        parameters = "--pw=%Pw% \"--quoted=%Pw%\" --pct=%Pct% --base=%Base% --copy=%Copy% --made=%Made% --qt=%Qt% \"--qt=%Qt%\" --sp=%Sp%"
        program = "@SHOW@"
      end
      action.target.execute
      begin
        actionlistid = {5D0B2A17-7C4E-4E8F-9A61-2B3C4D5E6F70}
        target.argvalues
        begin
          target.argvalue
          begin
            value = "%Pct%"
            variablename = P
          end
        end
      end
      action.try
      begin
        action.variable.set
        begin
          newvalue = "%Bad%"
          variablename = Copy
        end
      end
      action.catch
      begin
        errorsvariablename = LastError
      end
      action.end
      begin
      end
    end
  end
  target
  begin
    name = Sub
    targetid = {5D0B2A17-7C4E-4E8F-9A61-2B3C4D5E6F70}
    rootaction
    begin
      action.kestrorun.program
      begin
        parameters = "--p=%P%"
        program = "@SHOW@"
      end
    end
    target.args
    begin
      target.arg
      begin
        name = P
      end
    end
  end
PROJECT
# NAME TYPE DEFAULT, one variable a line (the default as the file writes it).
while read -r name type default; do
  printf '  variable\n  begin\n    name = %s\n    variablescope = vtProject\n    variabletype = %s\n' "$name" "$type"
  [ -n "$default" ] && printf '    defaultvalue = %s\n' "$default"
  printf '  end\n'
done <<'VARIABLES'
T btString Tango
Pw btPassword "%T%-Pw7x"
Pct btPassword "Pc7%%Zeta"
Qt btPassword "%T%\"Qu0te"
Sp btPassword "Bl4nk sp8ce"
Bad btPassword "%Nope%-Er7or"
Base btString "pre-%Pw%-%Pct%"
Copy btString
Made btString
LastError btString
VARIABLES
echo end
} > "$tmp/run/Pw.rvp5"
failed=0
# DESCRIPTION LEFT-OUT OPTION...: runs the project; what its programs
# received (but the lines LEFT-OUT matches) must be the lines on standard
# input, and its run must end 0. No password shows, as written, as read or
# in pieces, in any file the run wrote (the transcript, the run history,
# the export).
expect_received() {
  local description=$1 left_out=$2 expected got secret found
  shift 2
  expected=$(cat)
  rm -f "$tmp/received"
  (cd "$tmp/run" && "$run" "$@" Pw.rvp5 > transcript.out 2> transcript.err)
  got=$(grep -v -e "$left_out" "$tmp/received" 2>/dev/null)
  if ! tail -n 1 "$tmp/run/transcript.out" | grep -q '^RESULT 0' || [ "$got" != "$expected" ]; then
    echo "FAIL $description: the programs received:"; echo "$got"; echo "expected:"; echo "$expected"
    cat "$tmp/run/transcript.out" "$tmp/run/transcript.err"; failed=1
  fi
  for secret in 'Pw7x' 'Pc7%' 'Zeta' 'Qu0te' 'Bl4nk' 'sp8ce' 'Er7or'; do
    found=$(cd "$tmp/run" && grep -a -r -l -F -- "$secret" . | grep -v '^\./Pw\.rvp5$')
    if [ -n "$found" ]; then
      echo "FAIL $description: '$secret' appears in:" $found
      (cd "$tmp/run" && grep -a -h -F -- "$secret" $found | head -5 | cut -c1-300)
      failed=1
    fi
  done
}
expect_received "passwords the project wrote" '^$' --export-log "$tmp/run/export.xml" <<'EXPECTED'
<--pw=Tango-Pw7x>
<--quoted=Tango-Pw7x>
<--pct=Pc7%Zeta>
<--base=pre-Tango-Pw7x-Pc7%Zeta>
<--copy=Tango-Pw7x>
<--made=[Pc7%Zeta]>
<--qt=Tango"Qu0te>
<--qt=Tango"Qu0te>
<--sp=Bl4nk sp8ce>
<--p=Pc7%Zeta>
EXPECTED
# Reading Bad failed as an expression error, which the Catch took.
grep -q 'Expression Error' "$tmp/run/transcript.out" ||
  { echo "FAIL: reading a password that refers to nothing made no expression error"; failed=1; }
[ -s "$tmp/run/export.xml" ] && [ -s "$tmp/run/Pw.log5" ] || { echo "FAIL: no run history or export"; failed=1; }
# Handed over, a password is its text as written: read directly, copied,
# made into a text and a list's parameter ("%T%" stays, "%%" stays two).
# (Where a default made from it reads it is not looked at here.)
printf 'Pw=%%T%%-Pw7x\nPct=Pc7%%%%Zeta\n' > "$tmp/values"
expect_received "passwords handed over" '^<--base=' --set-file "$tmp/values" <<'EXPECTED'
<--pw=%T%-Pw7x>
<--quoted=%T%-Pw7x>
<--pct=Pc7%%Zeta>
<--copy=%T%-Pw7x>
<--made=[Pc7%%Zeta]>
<--qt=Tango"Qu0te>
<--qt=Tango"Qu0te>
<--sp=Bl4nk sp8ce>
<--p=Pc7%%Zeta>
EXPECTED
[ $failed = 0 ] && echo "ok   passwords are read as written where they are used, one argument each, and never shown"
exit $failed
