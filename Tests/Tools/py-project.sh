# Sourced by the tests of the test host: py_project FILE LINE... writes a
# project whose one action (setting the variable V) runs the lines as its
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
