#!/usr/bin/env bash
# A name that two actions of a project define (a file set, a queue, a
# property set), through kestro-run: nothing is renamed as the project
# loads; the actions after a define, in its list and in the lists it runs,
# work on the object that define made, and a second define of the name
# redefines it from there on (also round a loop). A list that uses such a
# name before any define of it has run fails there, deleting nothing, and
# --validate refuses it (with --list, also in a list that another list
# runs after a define but that the run starts on its own); --validate
# passes every project here that runs.
set -u
run="$1"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/project-text.sh"
failed=0
fail() { echo "FAIL $1"; cat "$tmp/out" "$tmp/err"; failed=1; }

# fileset_text NAME FOLDER: a FileSet define of NAME: everything below
# %Dir%/FOLDER, each folder before what it holds.
fileset_text() {
  object_text action.fileset.define "filesetname = $1" 'includedatesizeinlog = false' \
    "$(object_text fileset "basedirectory = \"%Dir%/$2\"" 'sortascending = true' 'sortby = fsNameASCII' \
      "$(object_text fileset.patternlist 'name = PATTERNLIST' \
        "$(object_text fileset.pattern 'item = "*"' 'recurse = true')")")"
}
delete_text() { object_text action.fileset.deletefiles "filesetname = $1" 'purgefolders = true'; }
log_files_text() { object_text action.fileset.logfiles "filesetname = $1"; }
queue_text() { object_text action.stack-queue.define "listname = $1"; }
push_text() { object_text action.stack-queue.push "listname = $1" "item = $2"; }
pop_text() { object_text action.stack-queue.pop "listname = $1" "savetovariable = $2"; }
# version_text NAME MAJOR: a PropertySet define of NAME holding version MAJOR.
version_text() {
  object_text action.propertyset.define "propertysetname = $1" \
    "$(object_text propertyset.win32.numbers "majorversion = $2")"
}
next_major_text() { object_text action.propertyset.incvalue "propertysetname = $1" 'theproperty = MajorVersion'; }
# writes_text FILE TEXT: a program that writes TEXT (as the file writes it)
# into %Dir%/FILE.
writes_text() {
  program_text /bin/sh "\"-c 'printf %%s \\\"\$1\\\" > \\\"\$2\\\"' x $2 \\\"%Dir%/$1\\\"\""
}
variables() { variables_text <<<$'Dir btString\nV btString\nI btInteger 0'; }
# A tree of two files in each folder named.
make_trees() {
  local folder
  rm -rf "${tmp:?}"/work && mkdir "$tmp/work"
  for folder in "$@"; do mkdir -p "$tmp/work/$folder/sub" && touch "$tmp/work/$folder/a" "$tmp/work/$folder/sub/b"; done
}
# kept FOLDER / emptied FOLDER: whether the run left the folder's tree whole,
# or took everything below it.
kept() { [ -f "$tmp/work/$1/a" ] && [ -f "$tmp/work/$1/sub/b" ]; }
emptied() { [ -d "$tmp/work/$1" ] && [ -z "$(ls -A "$tmp/work/$1")" ]; }
# run_project FILE OPTION...: kestro-run on the project in $tmp, the run's
# files in $tmp/work; the code in $code.
run_project() {
  local file="$1"
  shift
  (cd "$tmp" && "$run" --set "Dir=$tmp/work" "$@" "$file" > out 2> err)
  code=$?
}
# ran_ok CASE: the run ended 0.
ran_ok() { [ "$code" = 0 ] && grep -q '^RESULT 0' "$tmp/out" || fail "$1: the run ended $code"; }
# wrote CASE FILE TEXT WHAT: the run wrote TEXT into %Dir%/FILE (WHAT says
# what that shows).
wrote() {
  local got
  got=$(cat "$tmp/work/$2" 2>/dev/null)
  [ "$got" = "$3" ] || fail "$1: $4 gave \"$got\", not $3"
}
# validates FILE: --validate passes the project.
validates() {
  run_project "$1" --validate
  [ "$code" = 0 ] || fail "$1: --validate refused a project that runs ($code)"
}

# Two lists that each define Out, Q and Ver, run one after the other: each
# works on its own.
keep=$(fileset_text Out keep; log_files_text Out; queue_text Q; push_text Q keep; version_text Ver 10)
clean=$(fileset_text Out build; delete_text Out; queue_text Q; push_text Q clean; pop_text Q V
  writes_text popped '\"%V%\"'; version_text Ver 2; next_major_text Ver; writes_text version '\"%Ver.MajorVersion%\"')
project_text TwoLists "$(list_text Keep "$keep" 'targetid = {11111111-0000-0000-0000-000000000001}')" \
  "$(list_text Clean "$clean" 'targetid = {11111111-0000-0000-0000-000000000002}')" "$(variables)" \
  > "$tmp/TwoLists.rvp5"
make_trees keep build
run_project TwoLists.rvp5 --list Keep --list Clean
ran_ok TwoLists
kept keep || fail "TwoLists: Clean's Delete Files took the files of Keep's set: $(find "$tmp/work")"
emptied build || fail "TwoLists: Clean's Delete Files left its own set: $(find "$tmp/work")"
wrote TwoLists popped clean "a pop of Clean's queue Q"
wrote TwoLists version 3 "the next major version of Clean's Ver (2)"
grep -q 'Copy_of_' "$tmp/out" && fail "TwoLists: a name was renamed"
validates TwoLists.rvp5

# One list that defines each name twice: the second define redefines it.
twice=$(fileset_text Out reports; log_files_text Out; fileset_text Out tmp; delete_text Out
  queue_text Q; push_text Q first; queue_text Q; push_text Q second; pop_text Q V; writes_text popped '\"%V%\"'
  version_text Ver 10; version_text Ver 2; next_major_text Ver; writes_text version '\"%Ver.MajorVersion%\"')
project_text Twice "$(list_text Default "$twice")" "$(variables)" > "$tmp/Twice.rvp5"
make_trees reports tmp
run_project Twice.rvp5
ran_ok Twice
kept reports || fail "Twice: Delete Files took the set Out was first defined as: $(find "$tmp/work")"
emptied tmp || fail "Twice: Delete Files left the set Out was defined as last: $(find "$tmp/work")"
wrote Twice popped second "a pop of the queue Q defined last"
wrote Twice version 3 "the next major version of the Ver defined last (2)"
validates Twice.rvp5

# A list run by Run Action List works on what its caller defined, and a
# define round a loop makes a new set each time; another list (first in the
# file) that defines Out too is never touched.
called=$(fileset_text Out called; object_text action.target.execute 'actionlistid = {22222222-0000-0000-0000-000000000003}'
  object_text action.forloop 'fromvalue = 1' 'qxvariable = I' 'tovalue = 2' "$(fileset_text Out 'round%I%')" \
    "$(delete_text Out)")
project_text Called "$(list_text Other "$(fileset_text Out keep)" 'targetid = {22222222-0000-0000-0000-000000000001}')" \
  "$(list_text Main "$called" 'targetid = {22222222-0000-0000-0000-000000000002}')" \
  "$(list_text Sub "$(delete_text Out)" 'targetid = {22222222-0000-0000-0000-000000000003}')" "$(variables)" \
  > "$tmp/Called.rvp5"
make_trees keep called round1 round2
run_project Called.rvp5 --list Main
ran_ok Called
kept keep || fail "Called: the set of a list that never ran was deleted: $(find "$tmp/work")"
for folder in called round1 round2; do
  emptied "$folder" || fail "Called: the set defined over $folder was not deleted: $(find "$tmp/work")"
done
validates Called.rvp5
# Sub run on its own has no caller that defined Out: the run fails at its
# Delete Files, deleting nothing, and --validate for that run says so.
shared='file set \\?"Out\\?" is defined by 3 actions of the project, and none of them'
make_trees keep called
run_project Called.rvp5 --list Sub
{ [ "$code" != 0 ] && grep -Eq "$shared" "$tmp/out"; } || fail "Called: Sub on its own passed ($code)"
kept keep && kept called || fail "Called: Sub on its own deleted files: $(find "$tmp/work")"
run_project Called.rvp5 --validate --list Sub
{ [ "$code" = 11 ] && grep -Eq "$shared" "$tmp/out" "$tmp/err"; } ||
  fail "Called: --validate --list Sub passed a use no define of Sub's run precedes ($code)"

# The branches of a parallel group each define Out and delete it: each works
# on its own; after the group none of their sets is what Out means, so a
# Delete Files there is refused by --validate.
branch() { object_text action.group "$(fileset_text Out "$1")" "$(delete_text Out)"; }
group=$(object_text action.group.parallel "$(branch branch1)" "$(branch branch2)")
project_text Branches "$(list_text Other "$(fileset_text Out keep)")" "$(list_text Default "$group")" \
  "$(variables)" > "$tmp/Branches.rvp5"
make_trees keep branch1 branch2
run_project Branches.rvp5
ran_ok Branches
kept keep || fail "Branches: the set of a list that never ran was deleted: $(find "$tmp/work")"
emptied branch1 && emptied branch2 || fail "Branches: a branch did not delete its own set: $(find "$tmp/work")"
validates Branches.rvp5
project_text After "$(list_text Other "$(fileset_text Out keep)")" "$(list_text Default "$group
$(delete_text Out)")" "$(variables)" > "$tmp/After.rvp5"
run_project After.rvp5 --validate
[ "$code" = 11 ] || fail "After: --validate passed a Delete Files of a set only a branch defined ($code)"

# Clean deletes Out before it defines it, after Keep defined its own Out:
# the run fails at the Delete Files, deleting nothing, and --validate
# refuses the project at that action.
project_text Unsettled "$(list_text Keep "$(fileset_text Out keep)")" \
  "$(list_text Clean "$(delete_text Out; fileset_text Out build)")" "$(variables)" > "$tmp/Unsettled.rvp5"
make_trees keep build
run_project Unsettled.rvp5 --list Keep --list Clean
shared='file set \\?"Out\\?" is defined by 2 actions of the project, and none of them'
{ [ "$code" != 0 ] && grep -Eq "$shared" "$tmp/out"; } || fail "Unsettled: a use before any define passed ($code)"
kept keep && kept build || fail "Unsettled: a Delete Files of an unsettled name deleted files: $(find "$tmp/work")"
run_project Unsettled.rvp5 --validate
{ [ "$code" = 11 ] && grep -Eq "$shared" "$tmp/out" "$tmp/err"; } ||
  fail "Unsettled: --validate passed a use before any define ($code)"
exit $failed
