#!/usr/bin/env bash
# Where --export-log sends the run's log when its name is not a plain file:
# a named pipe's reader gets it, a link stays a link and the file it names
# gets it, /proc/self/fd/1 is standard output, /dev/null takes it and stays
# the device. Nothing is replaced that was not a regular file.
set -u
run="$1"; repo="$2"
. "$(dirname "$0")/bounded-wait.sh"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cp "$repo/examples/Hello.rvp5" "$tmp/"
mkdir "$tmp/other"
failed=0
fail() { echo "FAIL $*"; failed=1; }

# A named pipe: the reader waiting on it gets the XML, and it stays a pipe.
# The test holds a writer of its own until the run is over, and opens the
# reader's end before the run (neither open waits, as each finds the other
# end), so that the reader ends (sees the end) whatever the run did and
# however late it starts.
mkfifo "$tmp/pipe"
exec 4<>"$tmp/pipe" 5<"$tmp/pipe"
cat <&5 > "$tmp/from-pipe" 4>&- 5<&- &
reader=$!
exec 5<&-
"$run" --export-log "$tmp/pipe" "$tmp/Hello.rvp5" > "$tmp/out" 2>&1 4>&-; rc=$?
exec 4>&-
wait_bounded 30 "$reader" "the reader of the named pipe (cat), once kestro-run had ended"
if [ "$rc" = 0 ] && [ -p "$tmp/pipe" ] && grep -q '^<qx6log ' "$tmp/from-pipe" && grep -q '</qx6log>' "$tmp/from-pipe"; then
  echo "ok   --export-log to a named pipe: its reader gets the XML, the pipe stays"
else
  fail "--export-log to a named pipe: code $rc, still a pipe: $([ -p "$tmp/pipe" ] && echo yes || echo no), read: $(head -c 200 "$tmp/from-pipe"); $(tail -n 2 "$tmp/out")"
fi

# A link to a file in another folder: the link stays, the file it names
# holds the export (HTML, by the link's name), and no temporary file is
# left beside either.
echo old > "$tmp/other/report.html"
ln -s other/report.html "$tmp/link.html"
"$run" --export-log "$tmp/link.html" "$tmp/Hello.rvp5" > "$tmp/out" 2>&1; rc=$?
if [ "$rc" = 0 ] && [ -L "$tmp/link.html" ] && [ "$(readlink "$tmp/link.html")" = other/report.html ] &&
   grep -qi '<html' "$tmp/other/report.html" && [ -z "$(find "$tmp" -name '*.~*')" ]; then
  echo "ok   --export-log to a link: the link stays, the file it names gets the export"
else
  fail "--export-log to a link: code $rc, link: $(ls -l "$tmp/link.html"), target: $(head -c 100 "$tmp/other/report.html")"
fi

# A dangling link: the file it names is made where it points.
ln -s other/made.txt "$tmp/dangling.txt"
"$run" --export-log "$tmp/dangling.txt" "$tmp/Hello.rvp5" > "$tmp/out" 2>&1; rc=$?
if [ "$rc" = 0 ] && [ -L "$tmp/dangling.txt" ] && grep -q 'Runvale Project : ' "$tmp/other/made.txt"; then
  echo "ok   --export-log to a dangling link: the file it names is made"
else
  fail "--export-log to a dangling link: code $rc, link: $(ls -l "$tmp/dangling.txt")"
fi

# /proc/self/fd/1, standard output sent into a pipe: the reader gets the
# transcript and the export.
"$run" --export-log /proc/self/fd/1 "$tmp/Hello.rvp5" 2> "$tmp/err" | cat > "$tmp/stdout"
rc=${PIPESTATUS[0]}
if [ "$rc" = 0 ] && grep -q '^<qx6log ' "$tmp/stdout" && grep -q '^RESULT 0 ' "$tmp/stdout"; then
  echo "ok   --export-log /proc/self/fd/1 into a pipe: the export on standard output"
else
  fail "--export-log /proc/self/fd/1: code $rc: $(cat "$tmp/err")"
fi

# /dev/stdout while standard output is a file: the export goes into that
# file after the transcript, through the descriptor, and RESULT stays last;
# the file is neither truncated nor replaced (the name, reopened or renamed
# over, would lose the transcript or the RESULT line).
"$run" --export-log /dev/stdout "$tmp/Hello.rvp5" > "$tmp/out.txt" 2> "$tmp/err"
rc=$?
first=$(head -n 1 "$tmp/out.txt"); last=$(tail -n 1 "$tmp/out.txt")
if [ "$rc" = 0 ] && [ "${first#<}" = "$first" ] && grep -q '^<qx6log ' "$tmp/out.txt" && [ "${last#RESULT 0 }" != "$last" ]; then
  echo "ok   --export-log /dev/stdout into a file: the transcript, the export, RESULT last"
else
  fail "--export-log /dev/stdout into a file: code $rc, first: $first, last: $last: $(cat "$tmp/err")"
fi

# /dev/null, first through a link of the test's own, then by its name: the
# run ends 0, the link stays and the device stays a device. These runs are
# made by a user who may not replace anything in /dev (root's runs as
# "nobody"), so that a host that replaced names could not take the system's
# /dev/null away.
unprivileged=()
if [ "$(id -u)" = 0 ]; then
  command -v setpriv > /dev/null && unprivileged=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
if [ "$(id -u)" = 0 ] && [ ${#unprivileged[@]} = 0 ]; then
  echo "skip --export-log /dev/null: root without setpriv could lose the device"
else
  mkdir "$tmp/null-run" && cp "$repo/examples/Hello.rvp5" "$tmp/null-run/" && chmod 755 "$tmp" && chmod 777 "$tmp/null-run"
  ln -s /dev/null "$tmp/null-run/null"
  for name in "$tmp/null-run/null" /dev/null; do
    HOME="$tmp/null-run" "${unprivileged[@]}" "$run" --export-log "$name" "$tmp/null-run/Hello.rvp5" > "$tmp/out" 2>&1; rc=$?
    if [ "$rc" = 0 ] && [ -c /dev/null ] && [ -L "$tmp/null-run/null" ] && grep -q '^RESULT 0 ' "$tmp/out"; then
      echo "ok   --export-log $name ends 0, /dev/null still the device"
    else
      fail "--export-log $name: code $rc, device: $([ -c /dev/null ] && echo yes || echo NO): $(tail -n 2 "$tmp/out")"
    fi
  done
fi
exit $failed
