#!/usr/bin/env bash
# A password variable's value never appears in the transcript's variable
# changes and messages: not when the command line sets it, not when an action
# sets it (as typed text or forced to a password), in either transcript
# format. Its changes show "*****". (An action's title repeats the action's
# own text from the project and is not checked.)
set -u
run="$1"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/Secrets.rvp5" <<'PROJECT'
project
begin
  name = Secrets
  projectid = {0E3A5D52-6C1B-4F7A-9E2D-3B4C5D6E7F80}
  target
  begin
    name = Default
    targetid = {1F4B6E63-7D2C-4A8B-8F3E-4C5D6E7F8091}
    rootaction
    begin
      action.variable.set
      begin
        newvalue = set-by-action
        variablename = Secret
      end
      action.variable.set
      begin
        forcetype = ftPassword
        newvalue = forced-by-action
        variablename = Secret
      end
    end
  end
  variable
  begin
    name = Secret
    variablescope = vtProject
    variabletype = btPassword
  end
end
PROJECT
failed=0
for format in text jsonl; do
  out=$(cd "$tmp" && "$run" --format "$format" --set Secret=from-command-line Secrets.rvp5 2>&1 |
        grep -v -E 'ActionStart|ActionEnd|ActionChildrenDone|ActionSetLogTitle')
  for secret in from-command-line set-by-action forced-by-action; do
    if printf '%s\n' "$out" | grep -q -- "$secret"; then
      echo "FAIL $format: the transcript shows the password value '$secret':"
      printf '%s\n' "$out" | grep -- "$secret"
      failed=1
    fi
  done
  changes=$(printf '%s\n' "$out" | grep -c 'Secret.*\*\*\*\*\*')
  if [ "$changes" -lt 2 ]; then
    echo "FAIL $format: expected the password's changes masked as *****, transcript:"; printf '%s\n' "$out"; failed=1
  fi
done
[ $failed = 0 ] && echo "ok   password values are masked"
exit $failed
