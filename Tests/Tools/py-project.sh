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

# py_actions INDENT SCRIPT...: Set Variable actions, each running one SCRIPT
# (a text of several lines) as its Before script in Python.
py_actions() {
  local indent="$1" script
  shift
  for script in "$@"; do
    printf "${indent}action.variable.set\r\n${indent}begin\r\n${indent}  newvalue = x\r\n${indent}  variablename = V\r\n${indent}  action.script\r\n${indent}  begin\r\n${indent}    name = BeforeAction\r\n${indent}    script = %s\r\n${indent}    scriptlanguage = Python\r\n${indent}  end\r\n${indent}end\r\n" "$(py_string "$script")"
  done
}

# py_list_project FILE SCRIPT...: a project "Py" whose Default list runs
# those actions one after the other (on the list's one thread).
py_list_project() {
  local file="$1"
  shift
  printf 'project\r\nbegin\r\n  name = Py\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n%s    end\r\n  end\r\n  variable\r\n  begin\r\n    name = V\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\nend\r\n' "$(py_actions '      ' "$@")
" > "$file"
}

# py_group_project FILE SCRIPT...: a project "Py" whose Default list is one
# Parallel Group of those actions; they run at the same time.
py_group_project() {
  local file="$1"
  shift
  printf 'project\r\nbegin\r\n  name = Py\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.group.parallel\r\n      begin\r\n%s      end\r\n    end\r\n  end\r\n  variable\r\n  begin\r\n    name = V\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\nend\r\n' "$(py_actions '        ' "$@")
" > "$file"
}
