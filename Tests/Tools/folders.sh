#!/usr/bin/env bash
# Nothing is made outside the folders a run was given. A home folder that
# does not exist (as the home Debian gives system users), or a TMPDIR, is
# never created, nor its parents: the lock files go to the next place on
# their list, temporary files to /tmp, the user's options read as their
# defaults, and the run runs. A run saves no options, so it makes no
# options folder either, the user's nor the machine's. A relative
# KESTRO_LOCK_DIR would differ with each run's current folder: a run that
# takes a lock ends with one line naming it, and makes nothing there.
set -u
run="$1"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/Folders.rvp5" <<'PROJECT'
project
begin
  name = Folders
  projectid = {7E2F3A4B-5C6D-4E7F-8091-A2B3C4D5E6F7}
  target
  begin
    name = Default
    targetid = {8F3A4B5C-6D7E-4F80-91A2-B3C4D5E6F708}
    rootaction
    begin
      action.kestrorun.program
      begin
        parameters = "'<%%s>' ran"
        program = printf
      end
    end
  end
end
PROJECT
mkdir "$tmp/temp" "$tmp/home" "$tmp/elsewhere" "$tmp/common"
failed=0
# Only the folders each case names: none of the caller's.
clean=(env -u XDG_RUNTIME_DIR -u XDG_CACHE_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u KESTRO_LOCK_DIR
       -u KESTRO_IPC_DIR TMPDIR="$tmp/temp" KESTRO_COMMON_APPDATA="$tmp/common")

(cd "$tmp" && "${clean[@]}" HOME="$tmp/missing/x" "$run" Folders.rvp5 > out 2> err)
code=$?
if [ "$code" != 0 ] || ! grep -q '<ran>' "$tmp/out" || ! grep -q '^RESULT 0' "$tmp/out"; then
  echo "FAIL a missing home: the run ended $code"; cat "$tmp/out" "$tmp/err"; failed=1
fi
if [ -e "$tmp/missing" ]; then
  echo "FAIL a missing home was made:"; find "$tmp/missing"; failed=1
fi

# A home that exists: the run makes its lock folder below it, no options
# folder.
(cd "$tmp" && "${clean[@]}" HOME="$tmp/home" "$run" Folders.rvp5 > out 2> err)
code=$?
if [ "$code" != 0 ] || ! grep -q '^RESULT 0' "$tmp/out"; then
  echo "FAIL a run with a home: the run ended $code"; cat "$tmp/out" "$tmp/err"; failed=1
fi
made=$(cd "$tmp" && find home/.config common -mindepth 1 2> /dev/null)
[ -n "$made" ] && { echo "FAIL a run that saves no options made:"; echo "$made"; failed=1; }

# A relative KESTRO_LOCK_DIR, from two folders: refused each time, named in
# one line on standard error, nothing made below either folder.
for from in "$tmp" "$tmp/elsewhere"; do
  (cd "$from" && "${clean[@]}" HOME="$tmp/home" KESTRO_LOCK_DIR=locks "$run" "$tmp/Folders.rvp5" > "$tmp/out" 2> "$tmp/err")
  code=$?
  if [ "$code" != 9 ] || grep -q '<ran>' "$tmp/out" ||
     ! grep -q '^RESULT 9 PROJECTLOADERROR error="Cannot load the project: Cannot Create Mutex : KESTRO_LOCK_DIR must be an absolute path, and locks is relative' "$tmp/out" ||
     ! grep -q '^kestro-run: Cannot load the project: Cannot Create Mutex : KESTRO_LOCK_DIR must be an absolute path, and locks is relative' "$tmp/err" ||
     [ "$(wc -l < "$tmp/err")" != 1 ]; then
    echo "FAIL a relative KESTRO_LOCK_DIR from $from: the run ended $code"; cat "$tmp/out" "$tmp/err"; failed=1
  fi
  [ -e "$from/locks" ] && { echo "FAIL a relative KESTRO_LOCK_DIR made $from/locks"; failed=1; }
done

# A TMPDIR that does not exist is passed over for /tmp, never made: by a
# run that keeps its history in a temporary file, nor by one that exports
# its log through one.
for args in "--log none" "--export-log $tmp/Folders.html"; do
  (cd "$tmp" && "${clean[@]}" HOME="$tmp/home" TMPDIR="$tmp/missing/t" "$run" $args Folders.rvp5 > out 2> err)
  code=$?
  if [ "$code" != 0 ] || ! grep -q '<ran>' "$tmp/out" || ! grep -q '^RESULT 0' "$tmp/out"; then
    echo "FAIL a missing TMPDIR ($args): the run ended $code"; cat "$tmp/out" "$tmp/err"; failed=1
  fi
  if [ -e "$tmp/missing" ]; then
    echo "FAIL a missing TMPDIR was made ($args):"; find "$tmp/missing"; failed=1
  fi
done
[ -s "$tmp/Folders.html" ] || { echo "FAIL the export with a missing TMPDIR was not written"; failed=1; }

# A project's own folder is data wherever the engine hands it to the project
# (PROJECTDIR and RVPROJECT, also after a Reset Variable to Default, the
# folder a run started in, an included project's own folder and the
# includer it names, the run history's name): a project in a folder named
# "fix 50% off", "x%HOME%y" or "a $(b) c" runs with its history beside it,
# reads every such path as written, and --validate agrees.
. "$(dirname "$0")/project-text.sh"
# The project text of a folder's name: its "%" and "$(" written as such.
literal() { local t=${1//%/%%}; printf '%s' "${t//\$(/\$\$(}"; }
reset_of() { object_text action.variable.reset "qxvariable = $1"; }
folders=('fix 50% off' 'x%HOME%y' 'a $(b) c')
for d in "${folders[@]}"; do
  mkdir -p "$tmp/$d"
  project_text Inc "$(list_text Default "$(reset_of RVCALLINGPROJECT; lines_program_text "$tmp/got" '\"%PROJECTDIR%\" \"%RVCALLINGPROJECT%\"' '>>')")" \
    > "$tmp/$d/inc.rvp5"
done
for d in "${folders[@]}"; do
  other=${folders[0]}; [ "$d" = "$other" ] && other=${folders[1]}
  project_text Main "$(list_text Default "$(reset_of PROJECTDIR; reset_of RVPROJECT; reset_of RVSTARTINGDIR
    lines_program_text "$tmp/got" '\"%PROJECTDIR%\" \"%RVPROJECT%\" \"%RVSTARTINGDIR%\"' '>>'
    object_text action.project.include "projectfile = \"%PROJECTDIR%/../$(literal "$other")/inc.rvp5\"")")" \
    > "$tmp/$d/p.rvp5"
  rm -f "$tmp/got"
  (cd "$tmp/$d" && "${clean[@]}" HOME="$tmp/home" "$run" p.rvp5 > "$tmp/out" 2> "$tmp/err")
  code=$?
  want="<$tmp/$d>
<$tmp/$d/p.rvp5>
<$tmp/$d>
<$tmp/$d/../$other>
<$tmp/$d/p.rvp5>"
  if [ "$code" = 0 ] && [ "$(cat "$tmp/got" 2> /dev/null)" = "$want" ] && [ -s "$tmp/$d/p.log5" ] &&
     grep -q '^RESULT 0 OK' "$tmp/out"; then
    echo "ok   a project in \"$d\" runs with its history and reads its folder as written"
  else
    echo "FAIL a project in \"$d\": code $code, the program got: $(cat "$tmp/got" 2> /dev/null)"
    grep -E '^RESULT|tag=Error' "$tmp/out"; cat "$tmp/err"; failed=1
  fi
  out=$(cd "$tmp/$d" && "${clean[@]}" HOME="$tmp/home" "$run" --validate p.rvp5 2>&1); code=$?
  [ "$code:$out" = "0:RESULT 0 OK" ] || { echo "FAIL --validate of a project in \"$d\": code $code: $out"; failed=1; }
done

[ $failed = 0 ] && echo "ok   a missing home or TMPDIR is never made, nor an options folder by a run, and a relative lock folder is refused in one line"
exit $failed
