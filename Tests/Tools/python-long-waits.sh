#!/usr/bin/env bash
# The waits of a script that happen deep inside one call of C code: a read
# of a pipe to its end after its first data (a program's output, os.popen,
# os.fdopen), a lock of a file that another holder keeps (flock, lockf,
# fcntl's F_SETLKW, os.lockf), and TLS (a handshake with a server that
# never answers, a read and a write on an established connection, an
# https urlopen). Unstopped, each answers as in python3; a stop or a
# terminate ends each, as a KeyboardInterrupt there, with "Script
# execution interrupted.".
set -u
run="$1"
tmp=$(mktemp -d)
server="" locker=""
trap 'for p in $server $locker; do kill "$p" 2>/dev/null; done; rm -rf "$tmp"' EXIT
failed=0
. "$(dirname "$0")/python-common.sh"
# until_marked FILE: waits (up to about a minute, however busy the
# machine) until FILE is there.
until_marked() { local i; for i in 1 2 3 4 5 6; do until_true test -e "$1" && return 0; done; return 1; }

# A TLS server with a certificate made now: each connection says what it
# wants in its first line: ECHO (each piece back), HOLD (nothing, ever),
# SINK N (reads N bytes, then answers how many), an http GET (an answer,
# or nothing, ever, for /hold).
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$tmp/key.pem" \
  -out "$tmp/cert.pem" -days 2 -subj /CN=localhost > /dev/null 2>&1 ||
  { echo "FAIL openssl cannot make a certificate"; exit 1; }
cat > "$tmp/server.py" <<'PY'
import socket, ssl, sys, threading
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); ctx.load_cert_chain(sys.argv[1], sys.argv[2])
srv = socket.create_server(("127.0.0.1", 0)); open(sys.argv[3] + ".tmp", "w").write(str(srv.getsockname()[1]))
import os; os.replace(sys.argv[3] + ".tmp", sys.argv[3])
def serve(conn):
    try:
        c = ctx.wrap_socket(conn, server_side=True)
        f = c.makefile("rb")
        line = f.readline()
        if line.startswith(b"ECHO"):
            while True:
                data = f.read1(65536)
                if not data: break
                c.sendall(data)
        elif line.startswith(b"SINK"):
            n = int(line.split()[1]); got = 0
            while got < n:
                data = f.read1(65536)
                if not data: break
                got += len(data)
            c.sendall(b"got %d\n" % got)
        elif line.startswith(b"GET /hold") or line.startswith(b"HOLD"):
            threading.Event().wait()
        elif line.startswith(b"GET "):
            while f.readline() not in (b"\r\n", b""): pass
            c.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"); c.close()
    except (OSError, ValueError):
        pass
while True:
    conn, _ = srv.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
PY
/usr/bin/python3 -I -B "$tmp/server.py" "$tmp/cert.pem" "$tmp/key.pem" "$tmp/port" & server=$!
until_marked "$tmp/port" || { echo "FAIL the TLS server did not start"; exit 1; }
port=$(cat "$tmp/port")
head="CERT, PORT, LOCK = '$tmp/cert.pem', $port, '$tmp/lock'"

# Unstopped, the same calls answer as in python3 (values, errors, a
# socket's time-out before and after).
cat > "$tmp/same.py" <<'PY'
import fcntl, os, socket, ssl, struct, subprocess, sys, threading, urllib.request
out = []
def attempt(f):
    try: out.append(f())
    except Exception as e: out.append((type(e).__name__, getattr(e, 'errno', None)))
# Reads to the end.
p = subprocess.Popen(['sh', '-c', 'echo a; echo b; echo c'], stdout=subprocess.PIPE); out.append(p.stdout.read()); p.wait()
out.append(os.popen('echo one; echo two').read())
r, w = os.pipe(); big = os.urandom(3000001)
t = threading.Thread(target=lambda: (os.write(w, b'first'), [os.write(w, big[i:i + 65536]) for i in range(0, len(big), 65536)], os.close(w))); t.start()
got = os.fdopen(r, 'rb').read(); t.join(); out.append((len(got), got[:5], got[5:] == big))
r, w = os.pipe(); os.write(w, b'xyz'); os.close(w); out.append(open(r, 'rb', buffering=0).read())
r, w = os.pipe(); os.write(w, b'xyz'); os.close(w); out.append(open(r, 'rb', buffering=0).read(None))
r, w = os.pipe(); os.write(w, b'pq'); os.set_blocking(r, False); f = open(r, 'rb', buffering=0, closefd=False)
out.append((f.readall(), f.readall(), f.read(), f.read(-1))); os.close(w); out.append(f.read()); os.close(r)
r, w = os.pipe(); fw = open(w, 'wb', buffering=0); attempt(fw.readall); fw.close()
attempt(lambda: open(r, 'rb', buffering=0, closefd=False).readall()); attempt(lambda: fw.readall()); os.close(r)
g = open(LOCK + '.data', 'w+b'); g.write(b'12345'); g.seek(1); out.append((g.raw.readall(), g.raw.readall())); g.close()
# Locks.
a, b = open(LOCK, 'w'), open(LOCK, 'w')
out.append(fcntl.flock(a, fcntl.LOCK_EX)); attempt(lambda: fcntl.flock(b, fcntl.LOCK_EX | fcntl.LOCK_NB))
threading.Timer(0.05, fcntl.flock, (a, fcntl.LOCK_UN)).start(); out.append(fcntl.flock(b, fcntl.LOCK_SH))
attempt(lambda: fcntl.flock(b, 0)); attempt(lambda: fcntl.flock(-1, fcntl.LOCK_EX)); attempt(lambda: fcntl.flock(b, 'x'))
out.append(fcntl.flock(b, fcntl.LOCK_UN))
holder = subprocess.Popen(['/usr/bin/python3', '-c', 'import fcntl, sys; f = open(sys.argv[1], "w"); fcntl.lockf(f, fcntl.LOCK_EX); print(1, flush=True); sys.stdin.read()', LOCK],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE)
holder.stdout.readline()
attempt(lambda: fcntl.lockf(a, fcntl.LOCK_EX | fcntl.LOCK_NB)); attempt(lambda: os.lockf(a.fileno(), os.F_TLOCK, 0))
setlk = struct.pack('hhllhh', fcntl.F_WRLCK, 0, 0, 0, 0, 0)
attempt(lambda: fcntl.fcntl(a, fcntl.F_SETLK, setlk)); attempt(lambda: fcntl.lockf(a, 0))
threading.Timer(0.05, holder.stdin.close).start()
out.append(fcntl.lockf(a, fcntl.LOCK_EX, 0, 0, 0)); holder.wait()
out.append(os.lockf(a.fileno(), os.F_LOCK, 0)); out.append(fcntl.fcntl(a, fcntl.F_SETLKW, setlk) == setlk)
attempt(lambda: fcntl.fcntl(a, fcntl.F_SETLKW, bytearray(setlk))); attempt(lambda: fcntl.fcntl(a, fcntl.F_SETLKW, b'x' * 2000))
out.append(fcntl.lockf(a, fcntl.LOCK_UN))
# TLS.
ctx = ssl.create_default_context(cafile=CERT)
c = ctx.wrap_socket(socket.create_connection(('127.0.0.1', PORT)), server_hostname='localhost')
out.append((c.gettimeout(), c.getblocking(), c.version() is not None))
c.sendall(b'ECHO\n'); c.sendall(b'hello'); got = b''
while len(got) < 5: got += c.recv(5 - len(got))
out.append((got, c.gettimeout()))
buf = bytearray(3); c.sendall(b'abc'); n = 0
while n < 3: n += c.recv_into(memoryview(buf)[n:])
out.append(bytes(buf))
c.settimeout(0.05); attempt(lambda: c.recv(1)); c.settimeout(0); attempt(lambda: c.recv(1)); c.settimeout(None)
out.append((c.gettimeout(), c.getblocking())); c.close()
c = ctx.wrap_socket(socket.create_connection(('127.0.0.1', PORT)), server_hostname='localhost')
data = b'y' * 3000000; c.sendall(b'SINK %d\n' % len(data)); c.sendall(data); out.append(c.recv(100)); c.close()
attempt(lambda: ssl.create_default_context().wrap_socket(socket.create_connection(('127.0.0.1', PORT)), server_hostname='localhost'))
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen()
def refuse():
    conn = s.accept()[0]; conn.sendall(b'HTTP/1.0 400 No\r\n\r\n'); conn.shutdown(socket.SHUT_WR)
    while conn.recv(4096): pass
    conn.close()
t = threading.Thread(target=refuse); t.start()
attempt(lambda: ctx.wrap_socket(socket.create_connection(s.getsockname()), server_hostname='localhost')); t.join()
out.append(urllib.request.urlopen('https://localhost:%d/' % PORT, context=ctx).read())
open(OUT, 'w').write(repr(out))
PY
printf '%s\nOUT = "%s"\n' "$head" "$tmp/same.python3" | cat - "$tmp/same.py" > "$tmp/same3.py"
timeout -s KILL 60 /usr/bin/python3 -I -B "$tmp/same3.py"
mapfile -t lines < <(printf '%s\nOUT = "%s"\n' "$head" "$tmp/same.kestro"; cat "$tmp/same.py")
py_project "$tmp/same.rvp5" "${lines[@]}"
run_project "$tmp/same.rvp5"
check "unstopped reads to the end, file locks and TLS calls answer as in python3" \
  eval '[ "$rc" = 0 ] && [ -s "$tmp/same.python3" ] && cmp "$tmp/same.python3" "$tmp/same.kestro"'

# The waits: each script notes that it is about to wait, then waits for
# good; once each has noted, its host gets the signal. A wait that the stop
# does not end holds its run until the timeout kills the host (the grace
# period is longer). A terminate kills the programs a script started, which
# may end a read of their output before the stop reaches it: the script
# then waits again, for good.
# A lock that another process (not the script's: a terminate kills those)
# holds for good.
/usr/bin/python3 -I -B -c 'import fcntl, sys, threading; f = open(sys.argv[1], "w"); fcntl.lockf(f, fcntl.LOCK_EX)
open(sys.argv[2], "w").close(); threading.Event().wait()' "$tmp/held" "$tmp/held.ready" & locker=$!
until_marked "$tmp/held.ready" || { echo "FAIL the holder of a lock did not start"; exit 1; }
holder='f = open("'"$tmp"'/held", "w")'
tls='c = ssl.create_default_context(cafile=CERT).wrap_socket(socket.create_connection(("127.0.0.1", PORT)), server_hostname="localhost")'
silent='s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen()'
waits=(
  'p = subprocess.Popen(["sh", "-c", "echo a; exec sleep 3141"], stdout=subprocess.PIPE)|mark(); p.stdout.read(); threading.Event().wait()'
  'f = os.popen("echo a; exec sleep 3142")|mark(); f.read(); threading.Event().wait()'
  'r, w = os.pipe(); os.write(w, b"x")|mark(); os.fdopen(r, "rb").read()'
  'r, w = os.pipe(); os.write(w, b"x")|mark(); open(r, "rb", buffering=0).read()'
  'a, b = open(LOCK, "w"), open(LOCK, "w"); fcntl.flock(a, fcntl.LOCK_EX)|mark(); fcntl.flock(b, fcntl.LOCK_EX)'
  "$holder|mark(); fcntl.lockf(f, fcntl.LOCK_EX)"
  "$holder|mark(); fcntl.fcntl(f, fcntl.F_SETLKW, struct.pack(\"hhllhh\", fcntl.F_WRLCK, 0, 0, 0, 0, 0))"
  "$holder|mark(); os.lockf(f.fileno(), os.F_LOCK, 0)"
  "$silent|mark(); ssl.create_default_context().wrap_socket(socket.create_connection(s.getsockname()), server_hostname=\"localhost\")"
  "$tls; c.sendall(b\"HOLD\\n\")|mark(); c.recv(1)"
  "$tls; c.sendall(b\"HOLD\\n\")|mark()|while True: c.sendall(b\"x\" * 1000000)"
  "$silent|mark(); urllib.request.urlopen(\"https://127.0.0.1:%d/\" % s.getsockname()[1])"
  "ctx = ssl.create_default_context(cafile=CERT)|mark(); urllib.request.urlopen(\"https://localhost:%d/hold\" % PORT, context=ctx)"
)
# stopped HOW I: runs case I and sends its host SIGHOW once the script
# waits; prints what is wrong with how it ended (nothing when it ended as
# it should).
stopped() {
  local how="$1" i="$2" after=raise host rc body
  [ "$how" = TERM ] && after=pass
  IFS='|' read -r -a body <<< "${waits[$i]}"
  py_project "$tmp/$how$i.rvp5" \
    'import fcntl, os, socket, ssl, struct, subprocess, threading, urllib.request' "$head" "LOCK += '$i'" \
    "def mark(): open('$tmp/$how$i.waiting', 'w').close()" \
    'try:' "${body[@]/#/    }" \
    'except KeyboardInterrupt:' "    open('$tmp/$how$i.caught', 'w').close()" "    $after"
  timeout -s KILL 180 env --default-signal=INT "$run" --log none --terminate-grace-ms 60000 "$tmp/$how$i.rvp5" \
    > "$tmp/$how$i.out" 2>&1 < /dev/null & host=$!
  until_marked "$tmp/$how$i.waiting"
  kill -"$how" "$host"
  wait "$host"; rc=$?
  [ "$rc" = 8 ] && grep -q '^RESULT 8 ' "$tmp/$how$i.out" && grep -q "Script execution interrupted." "$tmp/$how$i.out" &&
    [ -e "$tmp/$how$i.caught" ] || echo "SIG$how, ${waits[$i]}: code $rc: $(tail -n 3 "$tmp/$how$i.out")"
}
# Six hosts at a time, so that sanitized builds hold them all in memory
# (`live`: the cases not waited for yet, by process id).
for how in INT TERM; do
  declare -A live=()
  for i in "${!waits[@]}"; do
    if [ "${#live[@]}" -ge 6 ]; then
      wait -n -p ended "${!live[@]}"
      unset "live[$ended]"
    fi
    stopped "$how" "$i" > "$tmp/$how$i.bad" &
    live[$!]=1
  done
  wait "${!live[@]}"
  unset live
  bad=$(cat "$tmp/$how"*.bad)
  check "SIG$how ends a script in each wait deep inside a call, as a KeyboardInterrupt -> 8" \
    eval '[ -z "$bad" ] || { echo "$bad"; false; }'
done

exit $failed
