# Sourced by the tests of Python scripts in the test host.
# py_project FILE LINE...: a project "Py" whose one action runs the lines as its
# Before script in Python.
py_project() {
  local file="$1" line sep="" body=""
  shift
  for line in "$@"; do
    line=${line//\\/\\\\}; line=${line//\"/\\\"}
    body+="$sep\"$line\""; sep=$' +\r\n                   '
  done
  printf 'project\r\nbegin\r\n  name = Py\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.variable.set\r\n      begin\r\n        newvalue = x\r\n        variablename = V\r\n        action.script\r\n        begin\r\n          name = BeforeAction\r\n          script = %s\r\n          scriptlanguage = Python\r\n        end\r\n      end\r\n    end\r\n  end\r\n  variable\r\n  begin\r\n    name = V\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\nend\r\n' "$body" > "$file"
}

# py_string TEXT: the text as a project-file value, one quoted piece per
# line joined by " +" (the lines of TEXT are separated by newlines).
py_string() {
  local line sep="" body=""
  while IFS= read -r line; do
    line=${line//\\/\\\\}; line=${line//\"/\\\"}
    body+="$sep\"$line\""; sep=$' +\r\n                   '
  done <<< "$1"
  printf '%s' "$body"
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
