# Sourced by the tests of Python scripts in the test host.
# script_text LINE...: the lines as the quoted value of a script property,
# one quoted piece a line joined by " +".
script_text() {
  local line sep="" body=""
  for line in "$@"; do
    line=${line//\\/\\\\}; line=${line//\"/\\\"}
    body+="$sep\"$line\""; sep=$' +\r\n                   '
  done
  printf '%s' "$body"
}
# py_project FILE LINE...: a project "Py" whose one action runs the lines as its
# Before script in Python.
py_project() {
  local file="$1" body
  shift
  body=$(script_text "$@")
  printf 'project\r\nbegin\r\n  name = Py\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.variable.set\r\n      begin\r\n        newvalue = x\r\n        variablename = V\r\n        action.script\r\n        begin\r\n          name = BeforeAction\r\n          script = %s\r\n          scriptlanguage = Python\r\n        end\r\n      end\r\n    end\r\n  end\r\n  variable\r\n  begin\r\n    name = V\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\nend\r\n' "$body" > "$file"
}

# py_string TEXT: the text (lines separated by newlines) as the value of a
# script property.
py_string() {
  local lines
  mapfile -t lines <<< "$1"
  script_text "${lines[@]}"
}

# py_group_project FILE SCRIPT...: a project "Py" whose Default list is one
# Parallel Group of Set Variable actions, each running one SCRIPT (a text
# of several lines) as its Before script in Python; they run at the same
# time.
py_group_project() {
  local file="$1" script actions=""
  shift
  for script in "$@"; do
    actions+=$(printf '        action.variable.set\r\n        begin\r\n          newvalue = x\r\n          variablename = V\r\n          action.script\r\n          begin\r\n            name = BeforeAction\r\n            script = %s\r\n            scriptlanguage = Python\r\n          end\r\n        end\r\n' "$(py_string "$script")")
    actions+=$'\r\n'
  done
  printf 'project\r\nbegin\r\n  name = Py\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.group.parallel\r\n      begin\r\n%s      end\r\n    end\r\n  end\r\n  variable\r\n  begin\r\n    name = V\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\nend\r\n' "$actions" > "$file"
}
