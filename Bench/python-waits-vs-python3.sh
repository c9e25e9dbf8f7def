#!/usr/bin/env bash
# What the guards of a script's waits cost: five workloads that wait on
# pipes, sockets, polls and locks, each timed by the script itself
# (perf_counter around the work, not the start), run as a kestro-run
# script and by python3 -I -B, taking turns; the ratio is the median of the
# per-turn ratios, printed with the machine's load:
# - os.read(fd, 1) over 1 MiB of a pipe that a thread fills;
# - 1,000,000 sendall of 16 bytes on a socketpair that a thread drains;
# - an asyncio echo of 100,000 lines over a local TCP connection;
# - two queue.Queue handing a turn between two threads 100,000 times;
# - ThreadPoolExecutor(8) running 100,000 tiny tasks.
# - a pure-Python loop (arithmetic on integers, no call into C that waits).
# python3 is the runtime's own (/usr/bin/python3), not a wrapper that a
# PATH may put first. The same work is also run in a plain program that
# embeds the interpreter's shared library as kestro-run-host does and does
# nothing else (built here when python3.11-config and a C compiler are at
# hand): its ratio to kestro-run, what the host itself adds, is the
# measure, with a goal of 1.05 at most. The ratio to python3 is shown
# beside it: it holds the host's cost and the difference of the
# interpreter's builds, which Bench/python-cpu-vs-python3.sh measures.
#   bash Bench/python-waits-vs-python3.sh [repeats [workload...]]
# (workloads: pipe_reads sendalls asyncio_echo queue_turns thread_pool python_loop)
set -euo pipefail
repeats="${1:-5}"
shift || true
. "$(dirname "${BASH_SOURCE[0]}")/host.sh"
python=/usr/bin/python3

cat > "$tmp/work.py" <<'PY'
import asyncio, concurrent.futures, os, queue, socket, threading, time

def pipe_reads():
    r, w = os.pipe()
    total = 1 << 20
    def fill():
        chunk = b'x' * 65536
        for _ in range(total // len(chunk)):
            os.write(w, chunk)
    t = threading.Thread(target=fill)
    start = time.perf_counter()
    t.start()
    for _ in range(total):
        os.read(r, 1)
    elapsed = time.perf_counter() - start
    t.join()
    return elapsed

def sendalls():
    a, b = socket.socketpair()
    count, data = 1000000, b'x' * 16
    def drain():
        left = count * len(data)
        while left:
            left -= len(b.recv(1 << 16))
    t = threading.Thread(target=drain)
    start = time.perf_counter()
    t.start()
    for _ in range(count):
        a.sendall(data)
    t.join()
    return time.perf_counter() - start

def asyncio_echo():
    lines = 100000
    async def echo(reader, writer):
        while line := await reader.readline():
            writer.write(line)
            await writer.drain()
        writer.close()
    async def main():
        server = await asyncio.start_server(echo, '127.0.0.1', 0)
        reader, writer = await asyncio.open_connection(*server.sockets[0].getsockname()[:2])
        async def send():
            for i in range(lines):
                writer.write(b'line %d\n' % i)
                if i % 100 == 0:
                    await writer.drain()
            await writer.drain()
        sender = asyncio.create_task(send())
        for _ in range(lines):
            await reader.readline()
        await sender
        writer.close()
        server.close()
        await server.wait_closed()
    start = time.perf_counter()
    asyncio.run(main())
    return time.perf_counter() - start

def queue_turns():
    there, back = queue.Queue(), queue.Queue()
    turns = 100000
    def other():
        for _ in range(turns):
            back.put(there.get())
    t = threading.Thread(target=other)
    start = time.perf_counter()
    t.start()
    for i in range(turns):
        there.put(i)
        back.get()
    t.join()
    return time.perf_counter() - start

def thread_pool():
    start = time.perf_counter()
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        for future in [pool.submit(int, i) for i in range(100000)]:
            future.result()
    return time.perf_counter() - start

def python_loop():
    start = time.perf_counter()
    total = 0
    for i in range(3000000):
        total += i * i % 7
    return time.perf_counter() - start

def measure(name, path):
    elapsed = globals()[name]()
    with open(path, 'w') as out:
        out.write(repr(elapsed))
PY

. "$(dirname "${BASH_SOURCE[0]}")/python-embedded.sh"

python3 - "$repo/Bench" "$repeats" "$run" "$tmp" "$python" "${embedded[*]}" "$@" <<'PY'
import statistics, sys
sys.path.insert(0, sys.argv[1])
sys.dont_write_bytecode = True
import interleave, python_sides
repeats, run, tmp, python, embedded, only = (int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5],
                                             sys.argv[6].split(), sys.argv[7:])
work = f"{tmp}/work.py"
names = [("pipe_reads", "os.read(fd, 1) over 1 MiB of a pipe"),
         ("sendalls", "1,000,000 sendall of 16 bytes on a socketpair"),
         ("asyncio_echo", "asyncio echo of 100,000 lines"),
         ("queue_turns", "two Queues handing a turn 100,000 times"),
         ("thread_pool", "ThreadPoolExecutor(8) of 100,000 tiny tasks"),
         ("python_loop", "a pure-Python loop of 3,000,000 rounds")]
goal = 1.05
names = [entry for entry in names if not only or entry[0] in only]

print(f"load before: {interleave.load()}")
results = {}
for name, _ in names:
    out = f"{tmp}/{name}.time"
    code = f"exec(compile(open('{work}').read(), 'work', 'exec')); measure('{name}', '{out}')"
    sides = python_sides.sides(run, python, embedded, code, f"{tmp}/{name}.rvp5")
    times = python_sides.take_turns(sides, out, repeats)
    ratios = [k / p for k, p in zip(times["kestro-run"], times["python3"])]
    hostRatios = [k / e for k, e in zip(times["kestro-run"], times["embedded"])] if embedded else []
    results[name] = (times, statistics.median(ratios), statistics.median(hostRatios) if embedded else None)
print(f"load after:  {interleave.load()}")
print(f"median of {repeats} turns, the script's own time (seconds)")
extra = f" {'embedded':>10} {'host':>7}  {'goal':13}" if embedded else ""
print(f"{'workload':48} {'kestro-run':>10} {'python3':>10} {'ratio':>7}{extra}")
for name, label in names:
    times, ratio, hostRatio = results[name]
    extra = f" {statistics.median(times['embedded']):10.3f} {hostRatio:7.2f}  {goal:.2f} at most" if embedded else ""
    print(f"{label:48} {statistics.median(times['kestro-run']):10.3f} {statistics.median(times['python3']):10.3f} "
          f"{ratio:7.2f}{extra}")
if embedded:
    print("host: kestro-run / the library embedded alone (the measure); ratio: kestro-run / python3")
else:
    print("no plain embedding could be built (python3.11-config, cc): the host's own cost is not shown")
PY
