#!/usr/bin/env bash
# The filter without a daemon: the project's test documents rendered by
# Ghostscript's cups device at fixed colour spaces, bit depths, colour orders
# and resolutions, through rastertoinkband, and every stream decoded and
# compared with its raster pixel for pixel (raster_stream_check).  Then bad
# rasters: each must end with an ERROR: line, exit status 1, and a stream
# that ends at a page boundary.
#   filter_test.sh FILTER CHECKER DOCUMENTS WORKDIR [--small]
# --small (the sanitizer builds) renders the A6 pages at 300 dpi on A7 and
# leaves out the larger ones but the mixed-mode job.  Exit 77 (skipped) when gs or python3 is
# not installed.
set -euo pipefail
filter=$1 checker=$2 docs=$3 work=$4 small=${5:-}
for tool in gs python3; do
    command -v "$tool" >/dev/null || { echo "$tool not found: skipped"; exit 77; }
done
rm -rf "$work" && mkdir -p "$work"
failed=0

elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$1" "$2"; }

render() { # out paper dpi space bits order [extra gs args...] < document
    local out=$1 paper=$2 dpi=$3 space=$4 bits=$5 order=$6
    shift 6
    gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=cups -sPAPERSIZE="$paper" -dFIXEDMEDIA -r"$dpi" \
        -dcupsColorSpace="$space" -dcupsBitsPerColor="$bits" -dcupsColorOrder="$order" "$@" \
        -sOutputFile="$out" - >/dev/null 2>"$out.gs.log" || { cat "$out.gs.log"; return 1; }
}

# name  document  paper  dpi  cupsColorSpace  bits  order(0 chunked, 1 banded, 2 planar)  extra gs
# arguments (cupsInteger0: the inks, cupsInteger1: the halftoning of 8 and 16 bits,
# cupsInteger2: 1 for one bit per ink)
cases=(
    "k1-chunked     colour-chart.ps a6     300  3 1 0"
    "k1-banded      colour-chart.ps a6     300  3 1 1"
    "k2-planar      colour-chart.ps a6     300  3 2 2"
    "k1-letter-1200 colour-chart.ps letter 1200 3 1 0"
    "w1-chunked     colour-chart.ps a6     300  0 1 0"
    "cmy1-chunked   colour-chart.ps a6     300  4 1 0"
    "cmy2-banded    colour-chart.ps a6     300  4 2 1"
    "cmy2-planar    colour-chart.ps a6     300  4 2 2"
    "rgb1-chunked   colour-chart.ps a6     300  1 1 0"
    "rgb2-planar    colour-chart.ps a6     300  1 2 2"
    "cmyk1-chunked  colour-chart.ps a6     300  6 1 0"
    "cmyk1-planar   colour-chart.ps a6     300  6 1 2"
    "cmyk2-chunked  colour-chart.ps a6     300  6 2 0"
    "cmyk2-banded   colour-chart.ps a6     300  6 2 1"
    "cmyk2-a4-600   colour-chart.ps a4     600  6 2 0"
    "six4-chunked   colour-chart.ps a6     300  4 4 0"
    "six4-banded    colour-chart.ps a6     300  1 4 1"
    "six4-planar    colour-chart.ps a6     300  4 4 2"
    "cmyk1-a3-300   colour-chart.ps a3     300  6 1 0"
    "legal-k2-600   colour-chart.ps legal  600  3 2 0"
    "rgb8-cmyk      colour-chart.ps a6     300  1 8 0 -dcupsInteger0=4"
    "rgb8-cmy-noise colour-chart.ps a6     300  19 8 0 -dcupsInteger0=3 -dcupsInteger1=1"
    "rgb8-six       colour-chart.ps a6     300  1 8 1 -dcupsInteger0=6"
    "rgb16-diffuse  colour-chart.ps a6     300  1 16 0 -dcupsInteger1=2"
    "sw8-black      colour-chart.ps a6     300  18 8 0 -dcupsInteger0=1"
    "k8-planar      colour-chart.ps a6     300  3 8 2"
    "cmyk8-banded   colour-chart.ps a6     300  6 8 1 -dcupsInteger1=2"
    "cmy16-planar   colour-chart.ps a6     300  4 16 2 -dcupsInteger0=6"
    "rgb8-a4-600    colour-chart.ps a4     600  1 8 0"
    "rgb8-cmyk-1bit colour-chart.ps a6     300  1 8 0 -dcupsInteger0=4 -dcupsInteger2=1"
    "rgb8-cmy-1bit  colour-chart.ps a6     300  1 8 0 -dcupsInteger0=3 -dcupsInteger1=1 -dcupsInteger2=1"
    "sw8-black-1bit colour-chart.ps a6     300  18 8 0 -dcupsInteger0=1 -dcupsInteger1=2 -dcupsInteger2=1"
    "mixed-modes    mixed-modes.ps  a4     300  6 1 0"
)
for entry in "${cases[@]}"; do
    read -r name doc paper dpi space bits order extra <<<"$entry"
    if [ "$small" = --small ]; then
        [ "$name" = mixed-modes ] || { [ "$paper" = a6 ] && [ "$dpi" = 300 ]; } || continue
        paper=a7
    fi
    started=$(date +%s.%N)
    # shellcheck disable=SC2086 # the extra arguments are words
    render "$work/$name.ras" "$paper" "$dpi" "$space" "$bits" "$order" $extra <"$docs/$doc"
    if ! "$filter" 1 test "$name" 1 "" "$work/$name.ras" >"$work/$name.prn" 2>"$work/$name.log"; then
        echo "FAIL $name: the filter failed"; tail -n 3 "$work/$name.log"; failed=1; continue
    fi
    filtered=$(date +%s.%N)
    if "$checker" "$work/$name.ras" "$work/$name.prn" >"$work/$name.check" 2>&1; then
        echo "ok   $name ($(elapsed "$started" "$filtered") s to render and filter," \
            "$(elapsed "$filtered" "$(date +%s.%N)") s to check): $(tr '\n' ';' <"$work/$name.check")"
    else
        echo "FAIL $name"; cat "$work/$name.check"; failed=1
    fi
done

# Bad rasters, made from a good two-page one.
good=$work/good.ras
render "$good" a6 150 6 1 0 <"$docs/colour-chart.ps"
python3 - "$good" "$work" <<'PY'
import struct, sys
good, work = sys.argv[1], sys.argv[2]
data = bytearray(open(good, 'rb').read())
order = '<' if data[:4] in (b'3SaR', b'2SaR', b'tSaR') else '>'
# Offsets of the header words after the sync word: cupsWidth 372, cupsHeight
# 376, cupsBitsPerColor 384, cupsBitsPerPixel 388, cupsBytesPerLine 392,
# cupsColorOrder 396, cupsColorSpace 400.
word = lambda offset: struct.unpack_from(order + 'I', data, 4 + offset)[0]
bpl, height = word(392), word(376)
second = 4 + 1796 + bpl * height  # where page 2's header starts
# Page 2's header changed: page 1 must still go out whole.
def variant(name, **fields):
    buf = bytearray(data)
    for key, value in fields.items():
        offset = {'width': 372, 'height': 376, 'bpc': 384, 'bpp': 388, 'bpl': 392, 'order': 396, 'space': 400}[key]
        struct.pack_into(order + 'I', buf, second + offset, value)
    open(f'{work}/bad-{name}.ras', 'wb').write(buf)
variant('wide', width=40000, bpl=20000)
variant('zero', width=0, height=0, bpl=0)
variant('bits', bpc=3, bpp=12)
variant('space', space=2)
variant('bytes-per-line', bpl=bpl + 1)
open(f'{work}/bad-truncated.ras', 'wb').write(data[:second + 1796 + bpl * (height // 2) + 7])
open(f'{work}/bad-truncated-header.ras', 'wb').write(data[:second + 100])
open(f'{work}/bad-not-raster.ras', 'wb').write(b'%!PS-Adobe-3.0\n' * 8)
open(f'{work}/bad-empty.ras', 'wb').write(b'')
PY
# name  expected reason (a part of the ERROR: line)  pages expected in the stream
bad=(
    "wide|page 2 cannot be printed: the page is 40000 pixels wide|1"
    "zero|page 2 cannot be printed: the page has no pixels|1"
    "bits|3 bits per colour|1"
    "space|colour space is RGBA|1"
    "bytes-per-line|bytes per line|1"
    "truncated|ends inside page 2|2"
    "truncated-header|header of page 2|1"
    "not-raster|not a CUPS raster|0"
    "empty|no raster data|0"
)
for entry in "${bad[@]}"; do
    IFS='|' read -r name reason pages <<<"$entry"
    set +e
    "$filter" 1 test "bad-$name" 1 "" "$work/bad-$name.ras" >"$work/bad-$name.prn" 2>"$work/bad-$name.log"
    status=$?
    set -e
    error=$(grep '^ERROR:' "$work/bad-$name.log" || true)
    if [ "$status" -ne 1 ] || [[ "$error" != *"$reason"* ]]; then
        echo "FAIL bad-$name: exit $status, '$error' (wanted '$reason')"; failed=1; continue
    fi
    if ! "$checker" --pages "$pages" "$work/bad-$name.prn" >"$work/bad-$name.check" 2>&1; then
        echo "FAIL bad-$name: the stream does not end at a page boundary"; cat "$work/bad-$name.check"; failed=1; continue
    fi
    echo "ok   bad-$name: $error"
done

# A print file cut short while the filter reads it (mapped): another
# program truncates it to 64 KiB while the filter waits on a full pipe
# after its first pages.  The filter must not die of the bus error: it ends
# the page it was in at the current line, says ERROR: that the file was cut
# short, exits 1, and its stream ends at a page boundary.
python3 - "$good" "$work/shrinking.ras" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
open(sys.argv[2], 'wb').write(data[:4] + data[4:] * 20)  # 40 pages
PY
set +e
python3 - "$filter" "$work/shrinking.ras" "$work/shrinking.prn" "$work/shrinking.log" <<'PY'
import os, subprocess, sys, time
filter_, raster, out, log = sys.argv[1:5]
with open(log, 'wb') as errors:
    job = subprocess.Popen([filter_, '1', 'test', 'shrinking', '1', '', raster], stdout=subprocess.PIPE, stderr=errors)
    # The filter fills the pipe and waits for it to drain, its file mapped.
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and job.poll() is None:
        with open(f'/proc/{job.pid}/stat') as stat:
            if stat.read().split(') ')[1].split()[0] == 'S' and os.path.getsize(log) > 0:
                break
        time.sleep(0.05)
    time.sleep(0.5)
    if job.poll() is not None:
        print('the filter ended before the file was cut short')
        sys.exit(2)
    os.truncate(raster, 65536)
    open(out, 'wb').write(job.stdout.read())
    sys.exit(job.wait())
PY
status=$?
set -e
error=$(grep '^ERROR:' "$work/shrinking.log" || true)
pages=$(grep -c '^PAGE:' "$work/shrinking.log" || true)
if [ "$status" -ne 1 ] || [[ "$error" != *"was cut short while it was read"* ]] || [ "$pages" -ge 40 ] ||
    grep -q 'Job cancelled' "$work/shrinking.log"; then
    echo "FAIL shrinking: exit $status, '$error', $pages pages"; tail -n 3 "$work/shrinking.log"; failed=1
elif ! "$checker" --pages "$pages" "$work/shrinking.prn" >"$work/shrinking.check" 2>&1; then
    echo "FAIL shrinking: the stream does not end at a page boundary"; cat "$work/shrinking.check"; failed=1
else
    echo "ok   shrinking: exit 1 after $pages of 40 pages: $error"
fi

# A 100 KB planar CMYK raster that declares 32767 x 100000 pixels and
# delivers them all (compressed runs of paper): the first three colours,
# 1.2 GB, are held within the memory budget and the rest spooled to TMPDIR,
# under an address-space cap of 1 GiB.  The sanitizer builds (--small)
# reserve shadow memory past any cap: left out there.
if [ "$small" != --small ]; then
    python3 - "$work/planar-huge.ras" <<'PY'
import struct, sys
width, height = 32767, 100000
line = (width + 7) // 8
header = bytearray(1796)
for offset, value in ((276, 600), (280, 600), (372, width), (376, height), (384, 1), (388, 1), (392, line),
                      (396, 2), (400, 6)):
    struct.pack_into('<I', header, offset, value)
record = bytearray([255])  # 256 lines alike, each of runs of 128 zero bytes
for start in range(0, line, 128):
    record += bytes([min(128, line - start) - 1, 0])
lines = 4 * height
data = bytes(record) * (lines // 256)
if lines % 256:
    data += bytes([lines % 256 - 1]) + bytes(record[1:])
open(sys.argv[1], 'wb').write(b'2SaR' + header + data)
PY
    mkdir -p "$work/spool"
    if prlimit --as=$((1 << 30)) env TMPDIR="$work/spool" "$filter" 1 test planar-huge 1 "" "$work/planar-huge.ras" \
        >"$work/planar-huge.prn" 2>"$work/planar-huge.log" &&
        "$checker" --pages 1 "$work/planar-huge.prn" >"$work/planar-huge.check" 2>&1 &&
        [ -z "$(ls -A "$work/spool")" ]; then
        echo "ok   planar-huge: 32767 x 100000 planar under 1 GiB, the spool file gone"
    else
        echo "FAIL planar-huge"; tail -n 3 "$work/planar-huge.log"; failed=1
    fi
    rm -f "$work/planar-huge.prn"
fi

# SIGTERM while the filter waits inside page 2: it ends that page (flushed),
# says so, exits 0 within two seconds, and the stream holds two whole pages.
# A halftoned raster (read where it is encoded) and an 8-bit one (read on a
# thread of its own beside the imaging, which the signal need not reach).
render "$work/good8.ras" a6 150 1 8 0 <"$docs/colour-chart.ps"
cancel_case() { # name raster
    local name=$1 raster=$2 slow=$work/$1.fifo
    rm -f "$slow"
    mkfifo "$slow"
    "$filter" 1 test "$name" 1 "" "$slow" >"$work/$name.prn" 2>"$work/$name.log" &
    local filter_pid=$!
    local second
    second=$(python3 -c "
import struct, sys
data = open(sys.argv[1], 'rb').read(1800)
order = '<' if data[:4] == b'3SaR' else '>'
bpl, height = (struct.unpack_from(order + 'I', data, 4 + o)[0] for o in (392, 376))
print(4 + 1796 + bpl * height + 1796 + bpl * (height // 2))" "$raster")
    (head -c "$second" "$raster"; exec sleep 20) >"$slow" 2>/dev/null &
    local feeder=$!
    for _ in $(seq 100); do
        grep -q '^PAGE: 1 1' "$work/$name.log" 2>/dev/null && break
        sleep 0.1
    done
    sleep 0.5
    kill -TERM "$filter_pid"
    local status waited=0
    while kill -0 "$filter_pid" 2>/dev/null && [ "$waited" -lt 20 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    set +e
    kill -0 "$filter_pid" 2>/dev/null && kill -KILL "$filter_pid"
    wait "$filter_pid"
    status=$?
    set -e
    kill "$feeder" 2>/dev/null || true
    wait "$feeder" 2>/dev/null || true
    if [ "$status" -eq 0 ] && [ "$waited" -lt 20 ] && grep -q '^INFO: Job cancelled' "$work/$name.log" &&
        "$checker" --pages 2 "$work/$name.prn" >"$work/$name.check" 2>&1; then
        echo "ok   $name: exit 0, $(grep '^INFO: Job cancelled' "$work/$name.log"), 2 whole pages"
    else
        echo "FAIL $name: exit $status after $waited tenths of a second"
        cat "$work/$name.log" "$work/$name.check" 2>/dev/null; failed=1
    fi
}
cancel_case cancel "$good"
cancel_case cancel-8bit "$work/good8.ras"
exit $failed
