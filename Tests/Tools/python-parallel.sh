#!/usr/bin/env bash
# Everyday Python scripts side by side: a Parallel Group of scripts that
# import and use the standard library at the same time (asyncio, tempfile,
# sqlite3, socket, urllib against a server of its own, logging to a file,
# json, hashlib). Scripts that run at the same time share the interpreter's
# modules: none of them may lose a module another one is importing or
# using, run after run.
set -u
run="$1"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
. "$(dirname "$0")/python-common.sh"

py_group_project "$tmp/group.rvp5" \
'import asyncio
async def f():
    await asyncio.sleep(0.2)
    return "asyncio ok"
print(asyncio.run(f()))' \
'import os, tempfile, time
time.sleep(0.1)
d = tempfile.mkdtemp()
print("tempfile", bool(d))
os.rmdir(d)' \
'import sqlite3
c = sqlite3.connect(":memory:")
c.execute("create table t(x)")
c.executemany("insert into t values (?)", [(i,) for i in range(100)])
print("sqlite", c.execute("select sum(x) from t").fetchone()[0])
c.close()' \
'import socket
a, b = socket.socketpair()
a.sendall(b"socket ok")
print(b.recv(9).decode())
a.close()
b.close()' \
'import http.server, threading, urllib.request
class Hello(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.end_headers()
        self.wfile.write(b"urllib ok")
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Hello)
threading.Thread(target=server.serve_forever, daemon=True).start()
with urllib.request.urlopen("http://127.0.0.1:%d/" % server.server_port, timeout=30) as reply:
    print(reply.read().decode())
server.shutdown()
server.server_close()' \
'import logging, os, tempfile
path = os.path.join(tempfile.mkdtemp(), "log.txt")
log = logging.getLogger("parallel")
handler = logging.FileHandler(path)
log.addHandler(handler)
log.warning("logging ok")
handler.close()
log.removeHandler(handler)
print(open(path).read().strip())
os.remove(path)
os.rmdir(os.path.dirname(path))' \
'import json
print("json", json.dumps(json.loads("[1, 2.5, null]")))' \
'import hashlib
print("hashlib", hashlib.sha256(b"abc").hexdigest()[:12])'

expected=("asyncio ok" "tempfile True" "sqlite 4950" "socket ok" "urllib ok" "logging ok" "json [1, 2.5, null]"
          "hashlib ba7816bf8f01")
all_found() {
  local line
  for line in "${expected[@]}"; do grep -qF -- "$line" "$tmp/out" || return 1; done
}
# A sanitizer's runtime makes each run several times dearer: five runs there
# (each still runs the eight side by side).
runs=20; [ "${KESTRO_TEST_SANITIZED:-}" = 1 ] && runs=5
bad=0
for i in $(seq 1 "$runs"); do
  "$run" --log none "$tmp/group.rvp5" > "$tmp/out" 2> "$tmp/err"; rc=$?
  if ! { [ "$rc" = 0 ] && grep -q "^RESULT 0" "$tmp/out" && all_found; }; then
    bad=$((bad + 1)); cp "$tmp/out" "$tmp/bad-out"; cp "$tmp/err" "$tmp/bad-err"
  fi
done
check "eight everyday scripts side by side pass $runs runs of $runs" \
  eval '[ "$bad" = 0 ] || { cat "$tmp/bad-out" "$tmp/bad-err"; echo "$bad runs of $runs failed"; false; }'

# The trace function a script sets for its threads (threading.settrace)
# reaches the threads it starts, and no other script's: one script traces
# the threads it starts and joins in a loop, the other sets its own and
# ends under them. Each of the first's threads has its own script's, and
# none hangs (at 100% CPU) once the other has ended.
py_group_project "$tmp/trace.rvp5" \
'import sys, threading, time
def own(*args):
    return None
threading.settrace(own)
traced = []
def target():
    traced.append(sys.gettrace() is own)
count = 0
end = time.monotonic() + 3
while time.monotonic() < end:
    t = threading.Thread(target=target)
    t.start()
    t.join()
    count += 1
print("LOOPED", count > 100, "OWN TRACE", all(traced), len(traced) == count)' \
'import sys, threading, time
def other(*args):
    return None
threading.settrace(other)
seen = []
t = threading.Thread(target=lambda: seen.append(sys.gettrace() is other))
t.start()
t.join()
print("OTHER", seen, threading.gettrace() is other)
time.sleep(1)'
bad=0
for i in 1 2; do
  timeout -s KILL 30 "$run" --log none "$tmp/trace.rvp5" > "$tmp/out" 2> "$tmp/err" < /dev/null; rc=$?
  if ! { [ "$rc" = 0 ] && grep -qF 'text="LOOPED True OWN TRACE True True"' "$tmp/out" &&
         grep -qF 'text="OTHER [True] True"' "$tmp/out"; }; then
    bad=$((bad + 1)); cp "$tmp/out" "$tmp/bad-out"; cp "$tmp/err" "$tmp/bad-err"
  fi
done
check "threading.settrace reaches the script's own threads only, and no thread hangs as it ends" \
  eval '[ "$bad" = 0 ] || { cat "$tmp/bad-out" "$tmp/bad-err"; echo "$bad runs of 2 failed"; false; }'

exit $failed
