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

bad="" count=0
for how in stop terminate; do
  for ms in 10 40 70 100 130 160 190 220 250; do
    timeout -s KILL 20 "$run" --terminate-grace-ms 60000 "--$how-after-ms" "$ms" "$tmp/Py.rvp5" \
      > "$tmp/out" 2> "$tmp/err" < /dev/null; rc=$?
    count=$((count + 1))
    if ! { [ "$rc" = 8 ] && [ "$(grep -c '^RESULT' "$tmp/out")" = 1 ] && grep -q '^RESULT 8 ' "$tmp/out"; }; then
      bad+="--$how-after-ms $ms: code $rc: $(tail -n 3 "$tmp/out") $(cat "$tmp/err")"$'\n'
    fi
  done
done
check "a stop or terminate at each moment of imports side by side ends the run -> 8" \
  eval '[ -z "$bad" ] || { echo "$bad"; false; }'
check "each of those runs has its end in the history" eval '[ "$(runs 2>&1)" = "$count $count" ]'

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

# The waits: each script notes that it is about to wait, then waits for
# good. All run at once, each in a host of its own; once each has noted, all
# get the signal. A wait the stop does not end holds its run until the
# timeout kills the host (the grace period is longer). The script's handler
# finds the trace it set itself (none) and puts it back; after a stop it
# raises the stop again, after a terminate it returns: the action fails
# either way.
waits=(
  'threading.Event().wait()'
  'queue.Queue().get()'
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
  'r, w = os.pipe()|while True: os.write(w, b"x" * 100000)'
  'a, b = socket.socketpair()|while True: a.sendall(b"x" * 100000)'
  'r, w = os.pipe(); select.select([r], [], [])'
  'r, w = os.pipe(); p = select.poll(); p.register(r); p.poll()'
  'r, w = os.pipe(); e = select.epoll(); e.register(r); e.poll()'
  'asyncio.run(asyncio.sleep(100))'
)
for how in INT TERM; do
  after=raise; [ "$how" = TERM ] && after=pass
  for i in "${!waits[@]}"; do
    IFS='|' read -r -a body <<< "${waits[$i]}"
    py_project "$tmp/w$i.rvp5" \
      'import asyncio, concurrent.futures, multiprocessing, os, queue, select, socket, sys, threading, urllib.request' \
      'try:' \
      '    open("'"$tmp"'/w'"$i"'.waiting", "w").close()' \
      "${body[@]/#/    }" \
      'except KeyboardInterrupt:' \
      '    trace = sys.gettrace()' \
      '    sys.settrace(trace)' \
      '    open("'"$tmp"'/w'"$i"'.caught", "w").write(repr(trace))' \
      "    $after"
    rm -f "$tmp/w$i.waiting" "$tmp/w$i.caught"
    timeout -s KILL 40 env --default-signal=INT "$run" --log none --terminate-grace-ms 60000 "$tmp/w$i.rvp5" \
      > "$tmp/w$i.out" 2>&1 < /dev/null & hosts[$i]=$!
  done
  for i in "${!waits[@]}"; do until_true test -e "$tmp/w$i.waiting"; done
  for i in "${!waits[@]}"; do kill -"$how" "${hosts[$i]}"; done
  bad=""
  for i in "${!waits[@]}"; do
    wait "${hosts[$i]}"; rc=$?
    if ! { [ "$rc" = 8 ] && grep -q '^RESULT 8 ' "$tmp/w$i.out" && grep -q "Script execution interrupted." "$tmp/w$i.out" &&
           [ "$(cat "$tmp/w$i.caught" 2>/dev/null)" = None ]; }; then
      bad+="SIG$how, ${waits[$i]}: code $rc: $(cat "$tmp/w$i.caught" 2>/dev/null) $(tail -n 3 "$tmp/w$i.out")"$'\n'
    fi
  done
  check "SIG$how ends a script in each wait of the standard library, as a KeyboardInterrupt -> 8" \
    eval '[ -z "$bad" ] || { echo "$bad"; false; }'
done

exit $failed
