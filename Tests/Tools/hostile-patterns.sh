#!/usr/bin/env bash
# Regular expressions that would keep one match busy for many seconds: an
# If Then that compares with such a pattern fails at once with an error that
# says why, and the run ends by itself with its RESULT line.
set -u
run="$1"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
# project name | subject | pattern (in the project file's quoting)
project() {
  printf '\xEF\xBB\xBFproject\r\nbegin\r\n  name = %s\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n' "$1"
  printf '      action.ifthen\r\n      begin\r\n        lhsstoragestring = "%s" +\r\n                           ""\r\n' "$2"
  printf '        operatorsstoragestring = "matches RegExp" +\r\n                                 ""\r\n'
  printf '        rhsstoragestring = "%s" +\r\n                           ""\r\n' "$3"
  printf '      end\r\n    end\r\n  end\r\nend\r\n'
}
check() {
  local name="$1" out rc
  project "$@" > "$tmp/$name.rvp5"
  # A generous bound only so that a hang cannot stall the suite.
  out=$(cd "$tmp" && timeout 120 "$run" --log none "$tmp/$name.rvp5" 2>&1); rc=$?
  if [ "$rc" = 124 ]; then echo "FAIL [$name]: the run did not end"; failed=1; return; fi
  case "$(printf '%s\n' "$out" | tail -n 1)" in
    "RESULT $rc "*) ;;
    *) echo "FAIL [$name]: no RESULT line with the code $rc: $(printf '%s\n' "$out" | tail -n 1)"; failed=1; return ;;
  esac
  if [ "$rc" = 0 ]; then echo "FAIL [$name]: the run succeeded"; failed=1; return; fi
  if ! grep -q 'a group calls itself again at the same position without end' <<<"$out"; then
    echo "FAIL [$name]: no error naming the cause:"; printf '%s\n' "$out" | tail -n 15; failed=1; return
  fi
  echo "ok   [$name] -> $rc"
}
check Recursion ab '(||||||(?1)||||(?1)x)'
check RecursionIgnoringCase abcd '(?i)(|||<w|||||||||||(?1)||||||||(?1)\\X)'
exit $failed
