"""Runs whole processes side by side, taking turns, and reports their times.

Every repetition runs each side once, in an order that rotates from one
repetition to the next, so that a change in the machine's load falls on all
sides alike. For each side the median wall time and the median CPU time
(user + system of the process and its children) are reported; a ratio
against another side is the median of the per-repetition ratios. The
machine's load (/proc/loadavg) is printed before and after.

Used by the Bench/*.sh scripts:
    sys.path.insert(0, bench_dir); import interleave
    results = interleave.measure([interleave.Side("name", argv), ...], repeats)
"""

import glob
import os
import re
import resource
import statistics
import subprocess
import time


class Side:
    def __init__(self, name, argv, stdout=None, stdin=None, env=None, check=True):
        self.name = name
        self.argv = argv
        self.stdout = stdout  # a file name, else /dev/null
        self.stdin = stdin    # a file name, else /dev/null
        self.env = env
        self.check = check
        self.wall = []  # seconds
        self.cpu = []   # seconds

    def median_wall(self):
        return statistics.median(self.wall)

    def median_cpu(self):
        return statistics.median(self.cpu)


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def run_once(side):
    out = open(side.stdout or os.devnull, "wb")
    inp = open(side.stdin or os.devnull, "rb")
    try:
        t0 = time.perf_counter_ns()
        # No descriptors to close lets the child be started without a copy of this
        # process (posix_spawn), whose work would count as the child's.
        p = subprocess.Popen(side.argv, stdout=out, stderr=subprocess.DEVNULL, stdin=inp, env=side.env,
                             close_fds=False)
        _, status, usage = os.wait4(p.pid, 0)
        t1 = time.perf_counter_ns()
    finally:
        out.close()
        inp.close()
    p.returncode = os.waitstatus_to_exitcode(status)
    if side.check and p.returncode != 0:
        raise SystemExit(f"command failed ({p.returncode}): {' '.join(side.argv)}")
    return (t1 - t0) / 1e9, usage.ru_utime + usage.ru_stime


def measure(sides, repeats, warmup=1):
    for side in sides:
        for _ in range(warmup):
            run_once(side)
    for r in range(repeats):
        k = r % len(sides)
        for side in sides[k:] + sides[:k]:
            wall, cpu = run_once(side)
            side.wall.append(wall)
            side.cpu.append(cpu)
    return sides


def ratio(a, b, key="wall"):
    """The median of the per-repetition ratios a/b."""
    xs, ys = getattr(a, key), getattr(b, key)
    return statistics.median(x / y for x, y in zip(xs, ys))


def table(sides, per=None, unit="item"):
    width = max(len(s.name) for s in sides)
    for s in sides:
        line = f"  {s.name:<{width}}  wall {s.median_wall()*1e3:9.2f} ms  cpu {s.median_cpu()*1e3:9.2f} ms"
        if per:
            line += f"  {s.median_wall()/per*1e6:9.3f} us/{unit}"
        print(line)


def instructions(argv, logs, skip=None):
    """The instructions callgrind counts in `argv` and every process it
    starts (each thread's), but those whose program matches the pattern
    `skip`; `logs` is the prefix of callgrind's log files, emptied first."""
    for f in glob.glob(f"{logs}.*"):
        os.remove(f)
    skipping = [f"--trace-children-skip={skip}"] if skip else []
    subprocess.run(["valgrind", "--tool=callgrind", "--trace-children=yes", *skipping, "--callgrind-out-file=/dev/null",
                    f"--log-file={logs}.%p", *argv], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL, check=True)
    total = 0
    for f in glob.glob(f"{logs}.*"):
        with open(f) as log:
            for line in log:
                found = re.search(r"Collected : (\d+)", line)
                if found:
                    total += int(found.group(1))
    return total
