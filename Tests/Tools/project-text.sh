# shellcheck shell=bash
# Sourced by the tests that write project files: the text of a project made
# of its objects. Each function prints an object ("KIND", "begin", its lines,
# "end"), every line ending in a line end, and puts what it is given two
# blanks further in than itself, so that objects nest as the file nests them.
# A text given may end in a line end or not (as $(...) leaves it); an empty
# one is left out. Property values go in as the file writes them: quotes and
# all.

# indented TEXT: the lines of TEXT two blanks further in (an empty line stays
# empty).
indented() {
  local line
  [ -n "$1" ] || return 0
  while IFS= read -r line; do
    printf '%s\n' "${line:+  $line}"
  done <<< "${1%$'\n'}"
}
# object_text KIND PART...: an object whose lines are the PARTs (property
# lines such as 'name = X' and objects), in that order.
object_text() {
  local part
  printf '%s\nbegin\n' "$1"
  shift
  for part in "$@"; do indented "$part"; done
  printf 'end\n'
}
# project_text NAME PART...: a project named NAME holding the PARTs (its other
# properties, its lists, its variables).
project_text() {
  local name="$1"
  shift
  object_text project "name = $name" "$@"
}
# list_text NAME ACTIONS [BEFORE] [AFTER]: an action list whose root runs
# ACTIONS; BEFORE stands between its name and its actions (its ID, its
# parameters), AFTER after them.
list_text() {
  object_text target "name = $1" "${3:-}" "$(object_text rootaction "$2")" "${4:-}"
}
# variable_text NAME TYPE [DEFAULT] [SCOPE]: a variable of the project (or, with
# SCOPE vtLocal, of a group); no default where DEFAULT is empty.
variable_text() {
  object_text variable "name = $1" "variablescope = ${4:-vtProject}" "variabletype = $2" "${3:+defaultvalue = $3}"
}
# variables_text: the variables named on standard input, NAME TYPE [DEFAULT]
# on each line.
variables_text() {
  local name type default
  while read -r name type default; do variable_text "$name" "$type" "$default"; done
}
# set_text VARIABLE VALUE [PART...]: a Set Variable action that sets VARIABLE
# to VALUE, with the PARTs (its scripts) after.
set_text() {
  local variable="$1" value="$2"
  shift 2
  object_text action.variable.set "newvalue = $value" "variablename = $variable" "$@"
}
# program_text PROGRAM PARAMETERS [PART...]: an action that runs PROGRAM with
# PARAMETERS (as the file writes them).
program_text() {
  local program="$1" parameters="$2"
  shift 2
  object_text action.kestrorun.program "parameters = $parameters" "program = $program" "$@"
}
# run_list_text ID [NAME VALUE]...: a Run Action List action that runs the
# list ID, handing each parameter NAME its VALUE.
run_list_text() {
  local id="$1" values=()
  shift
  while [ $# -ge 2 ]; do
    values+=("$(object_text target.argvalue "value = $2" "variablename = $1")")
    shift 2
  done
  object_text action.target.execute "actionlistid = {$id}" \
    "$([ ${#values[@]} = 0 ] || object_text target.argvalues "${values[@]}")"
}
# parameters_text NAME...: the parameters of an action list, by name.
parameters_text() {
  local name args=()
  for name in "$@"; do args+=("$(object_text target.arg "name = $name")"); done
  object_text target.args "${args[@]}"
}
# before_script_text LANGUAGE LINES: the script of an action that runs LINES
# (a text of several lines) in LANGUAGE before the action.
before_script_text() {
  object_text action.script 'name = BeforeAction' 'script >' beginscript "$(indented "$2")" endscript \
    "scriptlanguage = $1"
}
# caught_raise_text MESSAGE CATCH-PART...: a Try whose action raises an
# error of MESSAGE, the Catch (with the PARTs) that handles it and the End.
caught_raise_text() {
  local message="$1"
  shift
  object_text action.try "$(object_text action.raise "exceptionmessage = $message")"
  object_text action.catch "$@"
  object_text action.end
}
# lines_program_text FILE ARGUMENTS [>>]: an action that runs /bin/sh to write
# each of the ARGUMENTS (project-file text, each word one argument) on a line
# of FILE as "<argument>"; with ">>" it appends to FILE.
lines_program_text() {
  local parameters
  parameters=$(cat <<'VALUE'
"-c 'printf \"<%%s>\\n\" \"$@\" MODE \"$0\"' FILE ARGUMENTS"
VALUE
)
  parameters=${parameters/MODE/"${3:->}"}
  parameters=${parameters/FILE/"$1"}
  program_text /bin/sh "${parameters/ARGUMENTS/"$2"}"
}
