#!/usr/bin/env bash
# A stop or a terminate of scripts side by side, at any moment of their
# imports: scripts that import the same modules at the same time wait for
# each other's import locks, and share logging's lock; a stop never leaves
# one held, so each run ends at once with RESULT 8 and its end in the run
# history (the grace period is made longer than any run may take, so that
# only a real end passes). A script that catches every exception in a loop
# still ends, and so does one that a stop finds in a loop of the standard
# library that never returns to it (a server's serve_forever). A stop or a
# terminate ends a script wherever the standard library makes it wait (a
# lock, a queue, a join, a descriptor, a poll, asyncio's loop), each as a
# KeyboardInterrupt there, which the script's own `except
# KeyboardInterrupt` sees.
set -u
run="$1"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
. "$(dirname "$0")/python-common.sh"

imported() { printf '%s\nimport time\ntime.sleep(2)' "$1"; }
py_group_project "$tmp/Py.rvp5" \
  "$(imported 'import multiprocessing, concurrent.futures, logging')" \
  "$(imported 'import logging, email.mime.text, http.client')" \
  "$(imported 'import xml.etree.ElementTree, decimal, json, asyncio')" \
  "$(imported 'import multiprocessing, concurrent.futures, logging')" \
'import logging, queue, time
q = queue.Queue()
while True:
    try:
        logging.getLogger("beside").info("x")
        q.put(1)
        q.get()
        time.sleep(0.001)
    except:
        pass'

# The runs in the history: "<count> <finished>" (finished: with an end time).
runs() {
  python3 -c 'import sqlite3, sys
c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
print(*c.execute("SELECT COUNT(*), COUNT(EndTime) FROM \"Py:QXBuildHistory\"").fetchone())' "$tmp/Py.log5"
}

# The moments, 30 ms apart from the run's start. The limits count from
# kestro-run's start: the run's start is taken as the moment a run of the
# same project is loaded and about to start (the host's test pause there).
# A sanitized host (KESTRO_TEST_SANITIZED=1) is stopped at every third of
# them, from the first, under both signals: its imports take several times
# as long, so fewer moments still spread over them; the shipped build is
# stopped at each.
started_at=$(date +%s%N)
KESTRO_RUN_TEST_PAUSE_AT=loaded timeout -s KILL 20 "$run" --log none "$tmp/Py.rvp5" > /dev/null 2> "$tmp/err" \
  < /dev/null & host=$!
until_true grep -q "test pause at loaded" "$tmp/err"
loaded_ms=$((($(date +%s%N) - started_at) / 1000000))
kill -TERM "$host"; wait "$host"
moments="10 40 70 100 130 160 190 220 250"
[ "${KESTRO_TEST_SANITIZED:-}" = 1 ] && moments="10 100 190"
bad="" count=0 started=0
for how in stop terminate; do
  for ms in $moments; do
    timeout -s KILL 20 "$run" --terminate-grace-ms 60000 "--$how-after-ms" "$((loaded_ms + ms))" "$tmp/Py.rvp5" \
      > "$tmp/out" 2> "$tmp/err" < /dev/null; rc=$?
    count=$((count + 1))
    grep -q '^RUN 1281 ProjectStarted ' "$tmp/out" && started=$((started + 1))
    if ! { [ "$rc" = 8 ] && [ "$(grep -c '^RESULT' "$tmp/out")" = 1 ] && grep -q '^RESULT 8 ' "$tmp/out"; }; then
      bad+="--$how-after-ms $ms: code $rc: $(tail -n 3 "$tmp/out") $(cat "$tmp/err")"$'\n'
    fi
  done
done
check "a stop or terminate at each moment of imports side by side ends the run -> 8" \
  eval '[ -z "$bad" ] || { echo "$bad"; false; }'
# (A limit that came before a run started, on a run slower to start than
# the one measured, ended kestro-run before it recorded anything.)
echo "note $started of $count runs started (run start measured at $loaded_ms ms)"
check "each of those runs that started has its end in the history" \
  eval '[ "$started" -gt 0 ] && [ "$(runs 2>&1)" = "$started $started" ]'

# A stop that finds the script in serve_forever's loop, which returns to
# the script only at a shutdown from another thread.
py_project "$tmp/serve.rvp5" 'import socketserver' \
  'server = socketserver.TCPServer(("127.0.0.1", 0), socketserver.BaseRequestHandler)' \
  'open("'"$tmp"'/serving", "w").close()' 'server.serve_forever()'
# SIGINT at its default: kestro-run keeps the ignore a background job of a
# script without job control starts with.
timeout -s KILL 20 env --default-signal=INT "$run" --log none "$tmp/serve.rvp5" > "$tmp/out" 2> "$tmp/err" \
  < /dev/null & host=$!
if until_true test -e "$tmp/serving"; then
  kill -INT "$host"; wait "$host"; rc=$?
  check "a stop ends a script in serve_forever's loop -> 8" \
    eval '[ "$rc" = 8 ] && grep -q "Script execution interrupted." "$tmp/out"'
else
  echo "FAIL serve_forever: the script never started serving: $(cat "$tmp/out" "$tmp/err")"; failed=1
  kill -9 "$host"
fi

# Unstopped, the same waits answer as in python3: their results, time-outs
# and errors (a lock's, an RLock's, queues', select, poll, epoll, reads,
# receives, sends, connects, multiprocessing's locks and queue); the signal
# that ends them is neither in the script's mask nor in a program's, and a
# script that blocks every signal reads back what python3 reads.
cat > "$tmp/waits.py" <<'PY'
import _thread, multiprocessing, os, queue, select, socket, threading, time
out = []
l = threading.Lock(); out.append((l.acquire(), l.acquire(True, 0.05), l.acquire(False), l.locked()))
l.release()
with l: out.append(l.locked())
r = threading.RLock(); out.append((r.acquire(), r.acquire(), r.acquire(timeout=0.01)))
for _ in range(3): r.release()
held, done = threading.Event(), threading.Event()
t = threading.Thread(target=lambda: (r.acquire(), held.set(), done.wait(), r.release())); t.start(); held.wait()
out.append(r.acquire(timeout=0.01)); done.set(); out.append(r.acquire(timeout=30)); r.release(); t.join()
try: l.acquire(True, -2)
except ValueError as e: out.append(str(e))
try: l.acquire(False, 1)
except ValueError as e: out.append(str(e))
s = threading.Semaphore(2); out.append((s.acquire(), s.acquire(), s.acquire(timeout=0.02)))
e = threading.Event(); out.append(e.wait(0.01)); threading.Timer(0.05, e.set).start(); out.append(e.wait(30))
q = queue.Queue(); threading.Timer(0.05, q.put, (7,)).start(); out.append(q.get(timeout=30))
try: q.get(timeout=0.02)
except queue.Empty: out.append('empty')
sq = queue.SimpleQueue(); threading.Timer(0.05, sq.put, (8,)).start(); out.append(sq.get())
try: sq.get(timeout=0.02)
except queue.Empty: out.append('sq empty')
try: sq.get(False)
except queue.Empty: out.append('sq empty now')
sq.put(1); sq.put(2); out.append((sq.get(), sq.get(timeout=30)))
rd, wr = os.pipe(); threading.Timer(0.05, os.write, (wr, b'abc')).start()
out.append(select.select([rd], [], [], 30)[0] == [rd]); out.append(select.select([rd], [wr], [], 0) == ([rd], [wr], []))
out.append(os.read(rd, 10)); out.append(select.select([rd], [], [], 0.02))
p = select.poll(); p.register(rd, select.POLLIN); out.append(p.poll(20)); os.write(wr, b'x'); out.append([(f == rd, ev) for f, ev in p.poll(30000)]); os.read(rd, 1)
ep = select.epoll(); ep.register(rd); out.append(ep.poll(0.02)); os.write(wr, b'y'); out.append([(f == rd, ev) for f, ev in ep.poll(30, 1)]); os.read(rd, 1)
out.append(os.readv(rd, [bytearray(1)]) if os.write(wr, b'z') else None)
os.set_blocking(rd, False)
try: os.read(rd, 1)
except BlockingIOError as e: out.append(('would block', e.errno))
os.set_blocking(rd, True)
f = open(rd, 'rb', buffering=0, closefd=False); threading.Timer(0.05, os.write, (wr, b'qr')).start(); out.append(f.read(5))
a, b = socket.socketpair()
threading.Timer(0.05, b.sendall, (b'hello',)).start(); out.append(a.recv(10))
a.settimeout(0.05)
try: a.recv(1)
except TimeoutError as e: out.append(('timeout', str(e)))
a.settimeout(None)
big = b'x' * 3000000
got = []
def reader():
    n = 0
    while n < len(big):
        n += len(b.recv(1 << 20))
    got.append(n)
t = threading.Thread(target=reader); t.start(); a.sendall(big); t.join(); out.append(got)
srv = socket.socket(); srv.bind(('127.0.0.1', 0)); srv.listen()
c = socket.socket(); out.append(c.connect(srv.getsockname())); conn, _ = srv.accept(); out.append(c.getpeername() == srv.getsockname())
c2 = socket.socket(); out.append(c2.connect_ex(srv.getsockname()))
u = socket.socket(socket.AF_UNIX); u.bind('\0kestro-waits-%d' % os.getpid()); u.listen(0)
uc = [socket.socket(socket.AF_UNIX) for _ in range(3)]
threading.Timer(0.2, lambda: [u.accept() for _ in range(3)]).start()
out.append([s_.connect_ex(u.getsockname()) for s_ in uc])
port = srv.getsockname()[1]; srv.close()
c3 = socket.socket()
try: c3.connect(('127.0.0.1', port))
except ConnectionRefusedError as e: out.append(('refused', e.errno))
out.append(socket.socket().connect_ex(('127.0.0.1', port)))
mq = multiprocessing.get_context('fork').Queue(); mq.put(5); out.append(mq.get(timeout=30))
ml = multiprocessing.get_context('fork').Lock(); out.append((ml.acquire(), ml.acquire(timeout=0.02), ml.acquire(False))); ml.release()
mr = multiprocessing.get_context('fork').RLock(); out.append((mr.acquire(), mr.acquire(), mr.acquire(True, 0.01)))
with ml: out.append('in')
b_ = threading.Barrier(2); threading.Thread(target=b_.wait).start(); out.append(b_.wait(30) in (0, 1))
import signal, subprocess
out.append(signal.pthread_sigmask(signal.SIG_BLOCK, []))
out.append(subprocess.run(['grep', 'SigBlk', '/proc/self/status'], capture_output=True, text=True).stdout)
before = signal.pthread_sigmask(signal.SIG_BLOCK, signal.valid_signals())
out.append(sorted(signal.pthread_sigmask(signal.SIG_SETMASK, before))); out.append(sorted(signal.pthread_sigmask(signal.SIG_BLOCK, [])))
open(out_file, 'w').write(repr(out))
PY
printf 'out_file = "%s"\n' "$tmp/waits.python3" | cat - "$tmp/waits.py" > "$tmp/waits3.py"
timeout -s KILL 60 python3 -I -B "$tmp/waits3.py"
mapfile -t lines < <(printf 'out_file = "%s"\n' "$tmp/waits.kestro"; cat "$tmp/waits.py")
py_project "$tmp/waits.rvp5" "${lines[@]}"
run_project "$tmp/waits.rvp5"
check "unstopped waits answer as in python3" eval '[ "$rc" = 0 ] && cmp "$tmp/waits.python3" "$tmp/waits.kestro"'

# After a stop, the clean-up's own system calls, made past the guards (a C
# library's read and write through ctypes), wait undisturbed: the stop's
# signal, even sent late (here by a thread of the script, to the run's
# thread, once that waits in the call: each real-time signal the host
# catches), never makes them fail with EINTR.
cat > "$tmp/late.py" <<'PY'
import ctypes, os, signal, threading
libc = ctypes.CDLL(None, use_errno=True)
tid = threading.get_native_id()
with open('/proc/self/status') as f:
    caught = int(next(line for line in f if line.startswith('SigCgt:')).split()[1], 16)
late = [s for s in range(signal.SIGRTMIN, signal.SIGRTMAX + 1) if caught >> (s - 1) & 1]
READ, WRITE = {'x86_64': (0, 1), 'aarch64': (63, 64)}[os.uname().machine]
def waits_in(call, fd):
    fields = open('/proc/self/task/%d/syscall' % tid).read().split()
    return fields[0] == str(call) and int(fields[1], 16) == fd
def feed(call, fd, then):
    while not waits_in(call, fd):
        os.sched_yield()
    for s in late:
        libc.tgkill(os.getpid(), tid, s)
    then()
r, w = os.pipe(); fr, fw = os.pipe()
try:
    open(mark, 'w').close()
    os.read(r, 1)
except KeyboardInterrupt:
    found = [bool(late)]
    t = threading.Thread(target=feed, args=(READ, r, lambda: os.write(w, b'x'))); t.start()
    got = ctypes.create_string_buffer(1)
    found.append((libc.read(r, got, 1), ctypes.get_errno(), got.raw)); t.join()
    os.set_blocking(fw, False); os.write(fw, b'y' * 65536); os.set_blocking(fw, True)
    t = threading.Thread(target=feed, args=(WRITE, fw, lambda: os.read(fr, 1 << 20))); t.start()
    found.append((libc.write(fw, b'z', 1), ctypes.get_errno())); t.join()
    open(found_file, 'w').write(repr(found))
    raise
PY
mapfile -t lines < <(printf 'mark, found_file = "%s", "%s"\n' "$tmp/late.waiting" "$tmp/late.found"; cat "$tmp/late.py")
py_project "$tmp/late.rvp5" "${lines[@]}"
timeout -s KILL 120 env --default-signal=INT "$run" --log none --terminate-grace-ms 60000 "$tmp/late.rvp5" \
  > "$tmp/out" 2>&1 < /dev/null & host=$!
for _ in 1 2 3 4 5 6; do until_true test -e "$tmp/late.waiting" && break; done
# To kestro-run itself: `timeout` passes a signal it gets on to its group
# too, and a second interrupt would terminate the clean-up.
kill -INT "$(ps -o pid= --ppid "$host")"
wait "$host"; rc=$?
check "after a stop, the clean-up's plain read and write wait undisturbed by the stop's signal -> 8" \
  eval '[ "$rc" = 8 ] && [ "$(cat "$tmp/late.found")" = "[True, (1, 0, b'"'x'"'), (1, 0)]" ]'

# The waits: each script notes that it is about to wait, then waits for
# good. They run side by side, each in a host of its own; once each has
# noted, all get the signal. A wait the stop does not end holds its run
# until the grace period ends it, without "Script execution interrupted."
# (the timeout, longer, then kills the host). The script's handler first
# makes a folder, which shows that it ran, then finds the trace it set
# itself (none) and puts it back, and notes what it found (whole or not at
# all); after a stop it raises the stop again, after a terminate it
# returns: the action fails either way. A terminate ends the script's
# clean-up, this handler included, soon after it (the host spares it only
# a short while): on a busy machine the handler may not get as far as its
# note, which after SIGTERM is therefore checked only where it was made;
# its first call, the folder's, ends before anything can end it (an
# interruption lands between calls), so the folder shows after SIGTERM
# too that the handler ran.
waits=(
  'threading.Event().wait()'
  'queue.Queue().get()'
  'queue.SimpleQueue().get()'
  't = threading.Thread(target=threading.Event().wait, daemon=True); t.start(); t.join()'
  'l = threading.Lock(); l.acquire(); l.acquire()'
  'c = threading.Condition(); c.acquire(); c.wait()'
  'threading.Semaphore(0).acquire()'
  'threading.Barrier(2).wait()'
  'concurrent.futures.Future().result()'
  'multiprocessing.get_context("spawn").Queue().get()'
  's = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(); s.accept()'
  'a, b = socket.socketpair(); a.recv(1)'
  's = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(0); a = socket.create_connection(s.getsockname()); socket.create_connection(s.getsockname())'
  's = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(); urllib.request.urlopen("http://127.0.0.1:%d/" % s.getsockname()[1])'
  'r, w = os.pipe(); os.read(r, 1)'
  'r, w = os.pipe(); os.write(w, b"x"); os.read(r, 1); os.read(r, 1)'
  'import signal; signal.pthread_sigmask(signal.SIG_BLOCK, signal.valid_signals()); r, w = os.pipe(); os.read(r, 1)'
  'r, w = os.pipe(); open(r, "rb").read()'
  'r, w = os.pipe()|while True: os.write(w, b"x" * 100000)'
  'a, b = socket.socketpair()|while True: a.sendall(b"x" * 100000)'
  'a, b = socket.socketpair(); a.recvmsg(1)'
  'a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM); a.recvfrom(1)'
  'a, b = socket.socketpair(); b.send(b"x" * 10); a.recv(100, socket.MSG_WAITALL)'
  'a, b = socket.socketpair()|while True: a.sendmsg([b"x" * 100000])'
  'r, w = os.pipe(); select.select([r], [], [])'
  'r, w = os.pipe(); p = select.poll(); p.register(r); p.poll()'
  'r, w = os.pipe(); e = select.epoll(); e.register(r); e.poll()'
  'asyncio.run(asyncio.sleep(100))'
)
# until_marked FILE: waits (up to about a minute, however busy the
# machine) until the script has noted it.
until_marked() { local i; for i in 1 2 3 4 5 6; do until_true test -e "$1" && return 0; done; return 1; }
# A batch of at most six hosts at a time, so that sanitized builds hold
# them all in memory.
for how in INT TERM; do
  after=raise; [ "$how" = TERM ] && after=pass
  bad=""
  for first in $(seq 0 6 $((${#waits[@]} - 1))); do
    batch=$(seq "$first" $((first + 5 < ${#waits[@]} - 1 ? first + 5 : ${#waits[@]} - 1)))
    for i in $batch; do
      IFS='|' read -r -a body <<< "${waits[$i]}"
      py_project "$tmp/w$i.rvp5" \
        'import asyncio, concurrent.futures, multiprocessing, os, queue, select, socket, sys, threading, urllib.request' \
        'try:' \
        '    open("'"$tmp"'/w'"$i"'.waiting", "w").close()' \
        "${body[@]/#/    }" \
        'except KeyboardInterrupt:' \
        '    os.mkdir("'"$tmp"'/w'"$i"'.entered")' \
        '    trace = sys.gettrace()' \
        '    sys.settrace(trace)' \
        '    open("'"$tmp"'/w'"$i"'.note", "w").write(repr(trace))' \
        '    os.rename("'"$tmp"'/w'"$i"'.note", "'"$tmp"'/w'"$i"'.caught")' \
        "    $after"
      rm -rf "$tmp/w$i.waiting" "$tmp/w$i.entered" "$tmp/w$i.note" "$tmp/w$i.caught"
      # A thread the script started that still waits as the process ends
      # holds the script's objects (the interpreter is never finalised): the
      # leak checker would count them and change the exit code, which is
      # checked.
      asan=${ASAN_OPTIONS:-}
      [[ "${waits[$i]}" == *"threading.Thread("* ]] && asan="${asan:+$asan:}detect_leaks=0"
      ASAN_OPTIONS="$asan" \
        timeout -s KILL 180 env --default-signal=INT "$run" --log none --terminate-grace-ms 60000 "$tmp/w$i.rvp5" \
        > "$tmp/w$i.out" 2>&1 < /dev/null & hosts[$i]=$!
    done
    for i in $batch; do until_marked "$tmp/w$i.waiting"; done
    for i in $batch; do kill -"$how" "${hosts[$i]}"; done
    for i in $batch; do
      wait "${hosts[$i]}"; rc=$?
      if ! { [ "$rc" = 8 ] && grep -q '^RESULT 8 ' "$tmp/w$i.out" && grep -q "Script execution interrupted." "$tmp/w$i.out" &&
             [ -d "$tmp/w$i.entered" ] && { [ "$(cat "$tmp/w$i.caught" 2>/dev/null)" = None ] ||
               { [ "$how" = TERM ] && [ ! -e "$tmp/w$i.caught" ]; }; }; }; then
        bad+="SIG$how, ${waits[$i]}: code $rc, handler $([ -d "$tmp/w$i.entered" ] && echo ran || echo "never ran"):"
        bad+=" $(cat "$tmp/w$i.caught" 2>/dev/null) $(tail -n 3 "$tmp/w$i.out")"$'\n'
      fi
    done
  done
  check "SIG$how ends a script in each wait of the standard library, as a KeyboardInterrupt -> 8" \
    eval '[ -z "$bad" ] || { echo "$bad"; false; }'
done

exit $failed
