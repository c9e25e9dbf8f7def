#!/usr/bin/env bash
# The README's table of kestro-run's options and its table of exit codes
# list exactly what --help lists: every option with its argument, every
# exit code with its name, none more, none less. A change to either that
# the other does not follow fails here. And every link the README and the
# pages of docs/ make to each other leads to a page and heading that exist
# (doc-links.py), so that a rule moved or renamed is not lost to a reader.
#   readme-tables.sh KESTRO-RUN REPO
set -u
run="$1"; repo="$2"
failed=0
fail() { echo "FAIL $*"; failed=1; }

help=$("$run" --help) || fail "--help ended with $?"

# section HEADING: the README's lines under "## HEADING", up to the next
# "## " heading.
section() { awk -v h="## $1" '$0 == h { on = 1; next } on && /^## / { exit } on' "$repo/README.md"; }
# cells: the rows of a Markdown table as tab-separated cells (an escaped
# "\|" inside a cell is a "|"; the header and rule rows left out).
cells() {
  grep '^|' | sed 's/\\|/\x01/g' | awk -F'|' 'NR > 2 {
      out = ""
      for (i = 2; i < NF; ++i) { c = $i; gsub(/^ +| +$/, "", c); out = out (i > 2 ? "\t" : "") c }
      print out }' | tr '\001' '|'
}

# The options: "--NAME ARGUMENT" (or "--NAME" for a flag), one a line.
help_options=$(printf '%s\n' "$help" | grep '^  --' | cut -c3-36 | sed 's/ *$//' | sort)
readme_options=$(section "kestro-run options" | cells |
  awk -F'\t' '{ o = $1; a = $2; gsub(/`/, "", o); gsub(/`/, "", a); print o (a == "" ? "" : " " a) }' | sort)
[ -n "$help_options" ] || fail "--help lists no options"
[ -n "$readme_options" ] || fail "the README's section \"kestro-run options\" has no table of options"
if [ "$help_options" = "$readme_options" ]; then
  echo "ok   the README's options table lists the $(wc -l <<< "$help_options") options --help lists"
else
  fail "the README's options table and --help differ (< --help, > README):"
  diff <(printf '%s\n' "$help_options") <(printf '%s\n' "$readme_options")
fi

# The exit codes: "CODE NAME", one a line.
help_codes=$(printf '%s\n' "$help" | sed -n 's/^  \([0-9][0-9]*\) *\([A-Z][A-Z]*\) .*/\1 \2/p' | sort -n)
readme_codes=$(section "Exit codes" | cells |
  awk -F'\t' '{ c = $1; n = $2; sub(/^\[/, "", c); sub(/\].*/, "", c); gsub(/`/, "", n); print c " " n }' | sort -n)
[ -n "$help_codes" ] || fail "--help lists no exit codes"
[ -n "$readme_codes" ] || fail "the README's section \"Exit codes\" has no table of codes"
if [ "$help_codes" = "$readme_codes" ]; then
  echo "ok   the README's exit-code table lists the $(wc -l <<< "$help_codes") codes --help lists"
else
  fail "the README's exit-code table and --help differ (< --help, > README):"
  diff <(printf '%s\n' "$help_codes") <(printf '%s\n' "$readme_codes")
fi

# Each name is the one the RESULT line prints for its code: a bad option
# (2) and a missing file (3) end with the names both tables give.
for case in "2 --no-such-option $repo/examples/Hello.rvp5" "3 $repo/examples/NoSuchProject.rvp5"; do
  read -r code args <<< "$case"
  # shellcheck disable=SC2086 # the arguments are words
  result=$("$run" --log none $args 2>/dev/null | tail -n 1)
  name=$(sed -n "s/^$code //p" <<< "$help_codes")
  case "$result" in
    "RESULT $code $name"*) echo "ok   code $code is $name, as the RESULT line says" ;;
    *) fail "code $code: --help names it $name, a run ends with: $result" ;;
  esac
done

/usr/bin/python3 "$(dirname "$0")/doc-links.py" "$repo" || fail "a link of the README or docs/ leads nowhere (above)"
exit $failed
