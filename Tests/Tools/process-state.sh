#!/usr/bin/env bash
# Python scripts and the process of the test host: what a script changes in
# the process is put back after it, and what cannot be put back fails the
# script with a line that names it; the run goes on to its RESULT. Each case
# is a project of two actions: the first script notes a value ("BEFORE v")
# and changes it (its failure is ignored), the second prints the value it
# finds ("AFTER v"). A case passes whether the change is refused in the
# script or put back after it: either way the second script finds the value
# the first one noted.
set -u
run="$1"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
. "$(dirname "$0")/py-project.sh"
# two_scripts FILE FIRST SECOND: a project whose two actions run the
# scripts (texts of one or more lines) before them in Python.
two_scripts() {
  local file="$1" first second lines
  mapfile -t lines <<< "$2"; first=$(script_text "${lines[@]}")
  mapfile -t lines <<< "$3"; second=$(script_text "${lines[@]}")
  printf 'project\r\nbegin\r\n  name = Py\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n' > "$file"
  for body in "$first" "$second"; do
    printf '      action.variable.set\r\n      begin\r\n        ignorefailure = true\r\n        newvalue = x\r\n        variablename = V\r\n        action.script\r\n        begin\r\n          name = BeforeAction\r\n          script = %s\r\n          scriptlanguage = Python\r\n        end\r\n      end\r\n' "$body" >> "$file"
  done
  printf '    end\r\n  end\r\n  variable\r\n  begin\r\n    name = V\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\nend\r\n' >> "$file"
}
value_of() {  # WORD: the value printed after WORD in the transcript
  grep -o "$1 [^\"<]*" "$tmp/out" | head -1 | cut -d' ' -f2-
}
check() {  # name, condition...
  local name="$1"; shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name: $(cat "$tmp/out" "$tmp/err" 2>/dev/null)"; failed=1; fi
}
# same NAME FIRST SECOND: the second script finds what the first noted, and
# the run ends with its RESULT.
same() {
  two_scripts "$tmp/p.rvp5" "$2" "$3"
  timeout 120 "$run" --log none "$tmp/p.rvp5" > "$tmp/out" 2> "$tmp/err"
  check "$1" eval '[ -n "$(value_of BEFORE)" ] && [ "$(value_of BEFORE)" = "$(value_of AFTER)" ] && grep -q "^RESULT" "$tmp/out"'
}
status_field() { printf '%s' "[l.split()[1] for l in open('/proc/self/status') if l.startswith('$1:')][0]"; }

same "umask" \
  'import os
print("BEFORE", oct(os.umask(0o777)))' \
  'import os
m = os.umask(0o22)
os.umask(m)
print("AFTER", oct(m))'
same "O_NONBLOCK on standard output" \
  'import fcntl, os
f = fcntl.fcntl(1, fcntl.F_GETFL)
print("BEFORE", f)
fcntl.fcntl(1, fcntl.F_SETFL, f | os.O_NONBLOCK)' \
  'import fcntl
print("AFTER", fcntl.fcntl(1, fcntl.F_GETFL))'
# Standard output closed by a file object over it: the second script finds
# the same descriptor 1 again.
same "standard output closed through io.FileIO" \
  'import io, os
print("BEFORE", os.fstat(1).st_ino)
with io.FileIO(1, "w") as out: out.write(b"")' \
  'import os
print("AFTER", os.fstat(1).st_ino)'
same "a signal ignored through the C library" \
  "import ctypes, signal
print(\"BEFORE\", $(status_field SigIgn))
ctypes.CDLL(None).signal(signal.SIGTERM, ctypes.c_void_p(1))" \
  "print(\"AFTER\", $(status_field SigIgn))"
same "a soft resource limit" \
  'import resource
s, h = resource.getrlimit(resource.RLIMIT_NOFILE)
print("BEFORE", s)
resource.setrlimit(resource.RLIMIT_NOFILE, (64, h))' \
  'import resource
print("AFTER", resource.getrlimit(resource.RLIMIT_NOFILE)[0])'
same "a profile function left behind" \
  'import sys
print("BEFORE", sys.getprofile())
sys.setprofile(lambda *args: None)' \
  'import sys
print("AFTER", sys.getprofile())'
same "a trace function left behind" \
  'import sys
print("BEFORE", sys.gettrace())
sys.settrace(lambda *args: None)' \
  'import sys
print("AFTER", sys.gettrace())'
same "the switch interval" \
  'import sys
print("BEFORE", sys.getswitchinterval())
sys.setswitchinterval(1e6)' \
  'import sys
print("AFTER", sys.getswitchinterval())'
same "a process group of its own" \
  'import ctypes, os
print("BEFORE", os.getpgrp())
ctypes.CDLL(None).setpgid(0, 0)' \
  'import os
print("AFTER", os.getpgrp())'

# What cannot be put back fails the script with a line that names it; the
# run goes on to its RESULT. The changes go through ctypes, past the fence
# that refuses them in Python.
fails() {  # NAME SCRIPT MESSAGE
  local message="$3"
  two_scripts "$tmp/p.rvp5" "$2" 'print("AFTER", 1)'
  # With its run history, and the project's lock with it.
  timeout 120 "$run" "$tmp/p.rvp5" > "$tmp/out" 2> "$tmp/err"
  check "$1" eval 'grep -q -e "$message" "$tmp/out" && grep -q "AFTER 1" "$tmp/out" && grep -q "^RESULT" "$tmp/out"'
}
fails "a new session" 'import ctypes
ctypes.CDLL(None).setsid()' "The script started a new session"
# The host's lock of the project: released, it is taken again at once.
fails "the project's lock released" \
  'import ctypes, fcntl, os
def locked(n):
    try:
        return "FLOCK" in open("/proc/self/fdinfo/" + n).read()
    except OSError:
        return False
fd = [int(n) for n in os.listdir("/proc/self/fd") if locked(n)][0]
ctypes.CDLL(None).flock(fd, fcntl.LOCK_UN)' \
  "The script released the lock of descriptor [0-9]* (.*) that the program that runs it holds (it is taken again)"
# A thread that a script started starts a new session (through ctypes,
# past the fence) once no script runs: a program action waits meanwhile
# until the thread is gone, so that the thread's end checks the process,
# and the next script to end fails with what it found.
thread_script=$(script_text 'import threading' 'def later(folder):' '    import ctypes, os, threading, time' \
  '    for i in range(6000):' '        if os.path.exists(folder + "/go"):' '            break' '        time.sleep(0.005)' \
  '    ctypes.CDLL(None).setsid()' '    open(folder + "/done", "w").write(str(threading.get_native_id()))' \
  "threading.Thread(target=later, args=(\"$tmp\",)).start()")
printf 'project\r\nbegin\r\n  name = Py\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.variable.set\r\n      begin\r\n        newvalue = x\r\n        variablename = V\r\n        action.script\r\n        begin\r\n          name = BeforeAction\r\n          script = %s\r\n          scriptlanguage = Python\r\n        end\r\n      end\r\n      action.kestrorun.program\r\n      begin\r\n        parameters = "-c \\"touch go; while [ ! -s done ]; do sleep 0.01; done; while [ -e /proc/$PPID/task/$$(cat done) ]; do sleep 0.01; done\\""\r\n        program = /bin/sh\r\n        workingdirectory = %s\r\n      end\r\n      action.variable.set\r\n      begin\r\n        ignorefailure = true\r\n        newvalue = x\r\n        variablename = V\r\n        action.script\r\n        begin\r\n          name = BeforeAction\r\n          script = "print(\\"AFTER\\", 1)"\r\n          scriptlanguage = Python\r\n        end\r\n      end\r\n    end\r\n  end\r\n  variable\r\n  begin\r\n    name = V\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\nend\r\n' "$thread_script" "$tmp" > "$tmp/p.rvp5"
rm -f "$tmp/go" "$tmp/done"
timeout 120 "$run" --log none "$tmp/p.rvp5" > "$tmp/out" 2> "$tmp/err"
check "a new session from a thread a script started" \
  eval 'grep -q "A thread that a script started started a new session" "$tmp/out" && grep -q "AFTER 1" "$tmp/out" &&
        grep -q "^RESULT" "$tmp/out"'

# The scheduling a script leaves: the nice value of every thread of the
# host (the process group's, as os.setpriority sets it), the CPUs a thread
# may run on, and the interpreter's int/str digits limit.
same "the nice value of the process group" \
  'import os
print("BEFORE", open("/proc/thread-self/stat").read().split()[18])
os.setpriority(os.PRIO_PGRP, 0, 19)' \
  'import os
print("AFTER", open("/proc/thread-self/stat").read().split()[18])'
same "the CPUs of the script's thread" \
  'import glob, os
cpus = lambda: ",".join(sorted({l.split()[1] for f in glob.glob("/proc/self/task/*/status") for l in open(f) if l.startswith("Cpus_allowed_list")}))
print("BEFORE", cpus())
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})' \
  'import glob
cpus = lambda: ",".join(sorted({l.split()[1] for f in glob.glob("/proc/self/task/*/status") for l in open(f) if l.startswith("Cpus_allowed_list")}))
print("AFTER", cpus())'
same "the int/str digits limit" \
  'import sys
print("BEFORE", sys.get_int_max_str_digits())
sys.set_int_max_str_digits(640)' \
  'import sys
print("AFTER", len(str(10 ** 1000)) and sys.get_int_max_str_digits())'

# Descriptors a script opened by number and left open are closed as it
# ends: a script that opens them up to the limit leaves room for the next
# program action.
program_after() {  # FILE SCRIPT: a script action, then a program action
  local lines
  mapfile -t lines <<< "$2"
  printf 'project\r\nbegin\r\n  name = Py\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n    begin\r\n      action.variable.set\r\n      begin\r\n        newvalue = x\r\n        variablename = V\r\n        action.script\r\n        begin\r\n          name = BeforeAction\r\n          script = %s\r\n          scriptlanguage = Python\r\n        end\r\n      end\r\n      action.kestrorun.program\r\n      begin\r\n        parameters = "-c \\"echo PROGRAM-RAN\\""\r\n        program = /bin/sh\r\n      end\r\n    end\r\n  end\r\n  variable\r\n  begin\r\n    name = V\r\n    variablescope = vtProject\r\n    variabletype = btString\r\n  end\r\nend\r\n' "$(script_text "${lines[@]}")" > "$1"
}
# The script stops six short of the limit and writes its count to a file,
# not to its output: a sanitizer's runtime makes a pipe to check a call, and
# a process with no descriptor left would fail that check in any thread. Six
# left is still too few for the program action unless the script's are closed.
program_after "$tmp/p.rvp5" 'import os, resource
soft = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
opened = []
while not opened or opened[-1] < soft - 7:
    opened.append(os.open("/dev/null", os.O_RDONLY))
with open("'"$tmp"'/opened", "w") as f:
    f.write(str(len(opened)))'
rm -f "$tmp/opened"
( ulimit -n 256; timeout 120 "$run" --log none "$tmp/p.rvp5" > "$tmp/out" 2> "$tmp/err" )
check "descriptors a script left open do not keep the next program from starting" \
  eval '[ "$(cat "$tmp/opened")" -gt 100 ] && grep -q "text=\"PROGRAM-RAN\"" "$tmp/out" && grep -q "^RESULT 0" "$tmp/out"'

if [ "$(id -u)" = 0 ]; then
  same "the effective user (root keeps the others)" \
    'import ctypes, os
print("BEFORE", os.geteuid())
ctypes.CDLL(None).seteuid(65534)' \
    'import os
print("AFTER", os.geteuid())'
  fails "the user given up" 'import ctypes
ctypes.CDLL(None).setuid(65534)' \
    "The script changed the user or group ids of the program that runs it (user 0/0/0 to 65534/65534/65534"
fi
exit $failed
