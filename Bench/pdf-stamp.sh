#!/usr/bin/env bash
# Whole processes: kestro-run stamping a line of text on every page of a
# 500-page PDF (one PDF Insert Text action) beside `qpdf --overlay` of a stamp
# page prepared beforehand with the same text, and a one-action project that
# does nothing (kestro-run's start-up), the three taking turns in every
# repetition. Prints the median wall times, the ratio, and the ratio net of
# kestro-run's start-up, with the machine's load.
#   bash Bench/pdf-stamp.sh [repeats]
set -euo pipefail
repeats="${1:-11}"
# KESTRO_RUN names the kestro-run to measure (default: the Release build's).
run="${KESTRO_RUN:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build-release/bin/kestro-run}"
[ -x "$run" ] || { echo "no kestro-run at $run (build it, or set KESTRO_RUN)" >&2; exit 1; }
command -v qpdf >/dev/null || { echo "the qpdf command is needed (Debian package qpdf)" >&2; exit 1; }
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

python3 - "$tmp" <<'PY'
import sys
tmp = sys.argv[1]

def write_pdf(path, pages, font):
    # A plain PDF: one font, one content stream per page.
    objs = [None, None, f"<< /Type /Font /Subtype /Type1 /BaseFont /{font} >>"]
    kids = []
    for content in pages:
        data = content.encode()
        objs.append(f"<< /Length {len(data)} >>\nstream\n{content}\nendstream")
        objs.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >>"
                    f" /Contents {len(objs)} 0 R >>")
        kids.append(f"{len(objs)} 0 R")
    objs[0] = "<< /Type /Catalog /Pages 2 0 R >>"
    objs[1] = f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {len(kids)} >>"
    out, offsets = bytearray(b"%PDF-1.4\n"), []
    for i, o in enumerate(objs, 1):
        offsets.append(len(out))
        out += f"{i} 0 obj\n{o}\nendobj\n".encode()
    xref = len(out)
    out += f"xref\n0 {len(objs) + 1}\n0000000000 65535 f \n".encode()
    out += "".join(f"{o:010d} 00000 n \n" for o in offsets).encode()
    out += f"trailer\n<< /Size {len(objs) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    open(path, "wb").write(out)

pages = []
for p in range(1, 501):
    lines = "".join(f"BT /F1 14 Tf 50 {782 - l * 18} Td (report page {p} line {l} of the report, with some words to fill it) Tj ET\n"
                    for l in range(40))
    pages.append(lines)
write_pdf(f"{tmp}/report.pdf", pages, "Helvetica")
write_pdf(f"{tmp}/stamp.pdf", ["BT /F1 16 Tf 400 806 Td (Build 5.0.123 CONFIDENTIAL) Tj ET"], "Helvetica-Bold")

def project(name, action):
    return ("project\r\nbegin\r\n  name = " + name + "\r\n  target\r\n  begin\r\n    name = Default\r\n"
            "    targetid = {0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0}\r\n    rootaction\r\n    begin\r\n"
            + action + "    end\r\n  end\r\nend\r\n")
stamp = ("      tqxpdfeditaction\r\n      begin\r\n        htmltextout = \"<b>Build 5.0.123</b> CONFIDENTIAL\"\r\n"
         f"        inputpdffile = {tmp}/report.pdf\r\n        outputpdffile = {tmp}/stamped.pdf\r\n"
         "        pagerange = 1-\r\n        textoutx = 400\r\n        textouty = 20\r\n      end\r\n")
noop = "      action.delay\r\n      begin\r\n        delay = 0\r\n      end\r\n"
open(f"{tmp}/Stamp.rvp5", "w", newline="").write(project("Stamp", stamp))
open(f"{tmp}/NoOp.rvp5", "w", newline="").write(project("NoOp", noop))
PY

now() { date +%s%N; }
timed() {
  local t0 t1
  t0=$(now); "$@" >/dev/null 2>&1 || { echo "command failed: $*" >&2; exit 1; }; t1=$(now)
  echo $((t1 - t0))
}

"$run" --log none "$tmp/Stamp.rvp5" > "$tmp/transcript.txt" 2>&1
grep -q 'Added text to' "$tmp/transcript.txt" || { echo "the stamp project failed:" >&2; cat "$tmp/transcript.txt" >&2; exit 1; }

host=() qpdf=() start=()
for _ in $(seq "$repeats"); do
  host+=("$(timed "$run" --log none "$tmp/Stamp.rvp5")")
  qpdf+=("$(timed qpdf "$tmp/report.pdf" --overlay "$tmp/stamp.pdf" --repeat=1 -- "$tmp/overlaid.pdf")")
  start+=("$(timed "$run" --log none "$tmp/NoOp.rvp5")")
done
python3 - "${host[*]}" "${qpdf[*]}" "${start[*]}" <<'PY'
import statistics, sys
host, qpdf, start = (statistics.median(int(v) for v in a.split()) / 1e6 for a in sys.argv[1:4])
print(f"kestro-run Insert Text, 500 pages: {host:8.1f} ms")
print(f"qpdf --overlay of a stamp page:    {qpdf:8.1f} ms")
print(f"kestro-run start-up (one no-op):   {start:8.1f} ms")
print(f"ratio {host / qpdf:.2f}x, net of start-up {(host - start) / qpdf:.2f}x")
PY
echo "load: $(cat /proc/loadavg)"
