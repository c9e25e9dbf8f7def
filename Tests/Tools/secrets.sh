#!/usr/bin/env bash
# No value that came from a secret appears in clear anywhere a run's text
# goes: the transcript (text and JSON lines), the run history (the .log5 and
# its write-ahead log) and every export (HTML, text, XML, from the command line
# and from the Export Log action). The project takes each way a password can
# travel:
#   - a password set from the command line, expanded into a log title, an
#     If..Then's values, an exception's message (and through the Catch's
#     variable into later titles and variables), an action list's parameter,
#     and copied into a plain text variable;
#   - a literal value set into a password variable (the Set Variable title);
#   - a value forced to a password into a plain text variable.
# Password changes show "*****".
set -u
run="$1"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/project-text.sh"
# differs_text VALUE: an If..Then that compares VALUE with nothing, which
# shows it expanded.
differs_text() {
  object_text action.ifthen "lhsstoragestring = \"$1\" +
                   \"\"" 'operatorsstoragestring = "<\>" +
                         ""'
}
sub=2A5C7F74-8E3D-4B9C-9F4A-5D6E7F8091A2
actions=$(
  object_text action.variable.set 'actionlogtitle = "Log in with %Pw%"' 'newvalue = "copied %Pw%"' 'variablename = Copy'
  set_text Pw2 literal-into-password
  object_text action.variable.set 'forcetype = ftPassword' 'newvalue = forced-by-action' 'variablename = Forced'
  differs_text %Pw%
  caught_raise_text '"Login refused for %Pw%"' 'appenderrors = false' 'errorsvariablename = LastError' \
    "$(object_text action.variable.set 'actionlogtitle = "Handled: %LastError%"' 'newvalue = "Seen: %LastError%"' \
         'variablename = Copy')"
  run_list_text $sub P '"%Pw%"'
  for format in XML:xml Text:txt HTML:html; do
    object_text action.log.export "exportformat = ef${format%:*}" "outputfile = \"%ExportDir%/action.${format#*:}\""
  done
)
project_text Secrets 'projectid = {0E3A5D52-6C1B-4F7A-9E2D-3B4C5D6E7F80}' \
  "$(list_text Default "$actions" 'targetid = {1F4B6E63-7D2C-4A8B-8F3E-4C5D6E7F8091}')" \
  "$(list_text Sub "$(differs_text %P%)" "targetid = {$sub}" "$(parameters_text P)")" \
  "$(variables_text <<'VARIABLES'
Pw btPassword
Pw2 btPassword
Copy btString
Forced btString
LastError btString
ExportDir btString
VARIABLES
)" > "$tmp/Secrets.rvp5"
secrets=(from-command-line literal-into-password forced-by-action)
failed=0
for format in text jsonl; do
  dir="$tmp/$format"
  mkdir -p "$dir/exports"
  cp "$tmp/Secrets.rvp5" "$dir/"
  (cd "$dir" && "$run" --format "$format" --set Pw=from-command-line --set "ExportDir=$dir/exports" \
     --export-log "$dir/exports/host.html" Secrets.rvp5 > transcript.out 2> transcript.err)
  # The next runs go on while another reader holds the log open, so that
  # its write-ahead log stays on disk afterwards, to be searched too.
  mkfifo "$dir/hold" "$dir/ready"
  python3 -c 'import sqlite3, sys
c = sqlite3.connect(sys.argv[1]); c.execute("SELECT count(*) FROM sqlite_master").fetchall()
print("open", flush=True); sys.stdin.read()' "$dir/Secrets.log5" < "$dir/hold" > "$dir/ready" &
  holder=$!
  exec 3> "$dir/hold"
  read -r _ < "$dir/ready"
  for export in host.txt host.xml; do
    "$run" --format "$format" --set Pw=from-command-line --set "ExportDir=$dir/exports" \
      --export-log "$dir/exports/$export" "$dir/Secrets.rvp5" >> "$dir/transcript.more" 2>&1
  done
  [ -s "$dir/Secrets.log5-wal" ] || { echo "FAIL $format: no write-ahead log to search"; failed=1; }
  # Every path was taken: the exports exist and the transcript shows the
  # masked changes of the password and of the copies.
  for f in host.html host.txt host.xml action.xml action.txt action.html; do
    [ -s "$dir/exports/$f" ] || { echo "FAIL $format: export $f was not written"; failed=1; }
  done
  [ -s "$dir/Secrets.log5" ] || { echo "FAIL $format: no run history"; failed=1; }
  if ! grep -q 'Expanded Values' "$dir/transcript.out"; then
    echo "FAIL $format: the If..Then did not run:"; cat "$dir/transcript.out" "$dir/transcript.err"; failed=1
  fi
  if ! grep -q 'Parameter: \[P\]' "$dir/transcript.out"; then
    echo "FAIL $format: the action list's parameter was not set:"; cat "$dir/transcript.out"; failed=1
  fi
  if [ "$(grep -c '\*\*\*\*\*' "$dir/transcript.out")" -lt 5 ]; then
    echo "FAIL $format: expected the secrets masked as *****:"; cat "$dir/transcript.out"; failed=1
  fi
  # The search: every file the runs left (binary ones too), but the project.
  for secret in "${secrets[@]}"; do
    found=$(cd "$dir" && grep -a -r -l -F -- "$secret" . | grep -v '^\./Secrets\.rvp5$')
    if [ -n "$found" ]; then
      echo "FAIL $format: '$secret' appears in clear in:" $found
      (cd "$dir" && grep -a -h -F -- "$secret" $found | head -5 | cut -c1-300)
      failed=1
    fi
  done
  exec 3>&-
  wait "$holder"
done
[ $failed = 0 ] && echo "ok   secrets are masked in transcripts, the run history and exports"
exit $failed
