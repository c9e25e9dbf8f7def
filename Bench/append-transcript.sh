#!/usr/bin/env bash
# How the transcript of a loop that appends to a variable grows with the
# loop: the bytes kestro-run writes (--log none) for a For loop appending
# 100 characters 1,000 and 2,000 times (their ratio is 2 when the transcript
# grows with the loop, 4 when it grows with its square), and per append; for
# this build also 10,000 times. With KESTRO_RUN_BEFORE naming another
# kestro-run (a build of an earlier state), the same for it.
#   bash Bench/append-transcript.sh
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/host.sh"

python3 - "$repo/Bench" "$tmp" "$run" ${KESTRO_RUN_BEFORE:-} <<'PY'
import subprocess, sys
sys.path.insert(0, sys.argv[1])
import noops
tmp, hosts = sys.argv[2], sys.argv[3:]

def transcript_bytes(host, count):
    path = f"{tmp}/Appends{count}.rvp5"
    noops.appending_loop(path, count, 100)
    p = subprocess.Popen([host, "--log", "none", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         stdin=subprocess.DEVNULL)
    total = 0
    while chunk := p.stdout.read(1 << 20):
        total += len(chunk)
    if p.wait() != 0:
        raise SystemExit(f"{host} ended with {p.returncode} for {count} appends")
    return total

for host, name in zip(hosts, ["this build", "before"]):
    counts = (1000, 2000, 10000) if name == "this build" else (1000, 2000)
    sizes = {c: transcript_bytes(host, c) for c in counts}
    for c, size in sizes.items():
        print(f"{name}: {c:6,} appends of 100 characters: {size:14,} bytes, {size / c:12,.0f} per append")
    print(f"{name}: 2,000 / 1,000 appends: {sizes[2000] / sizes[1000]:.2f} (2 linear, 4 square)")
PY
