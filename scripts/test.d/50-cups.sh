# The CUPS driver: the filter's own tests (daemon-less: Ghostscript's
# rasters of the test documents through the filter), then a private cupsd
# that prints PDFs, a PNG, a black-only Letter job, a job that changes colour
# mode between pages, and a cancelled long job, each output compared with
# the daemon-less path of the same document (cupsfilter's raster through the
# filter: the same bytes) and with the raster itself, pixel for pixel.
#
# The scheduler is our own instance: its ServerRoot, cups-files.conf,
# cupsd.conf, spool, cache, state, log and ServerBin directories live in a
# temporary folder; it listens on 127.0.0.1 at a free port, runs in the
# foreground in the background of this script and is stopped by its pid.
# The machine's /etc/cups, /usr/lib/cups and running scheduler (if any) are
# never touched.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_test_packages
need_packages ghostscript cups-daemon cups-client cups cups-filters cups-filters-core-drivers cups-ppdc \
    libcups2-dev python3 dpkg-dev file

root=$INKBAND_ROOT
build=$root/build/gcc
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINKBAND_WERROR="${INKBAND_WERROR:-OFF}" -DINKBAND_CUPS=ON >/dev/null
cmake --build "$build" -j "$INKBAND_JOBS"
start=$(date +%s)
ctest --test-dir "$build" --output-on-failure -R 'cups_|Raster|raster_fuzz'
echo "daemon-less tests: $(( $(date +%s) - start )) s" >&2

check=$build/tests/cups/raster_stream_check
docs=$root/tests/cups/documents

# ---- the private scheduler ------------------------------------------------
tmp=$(mktemp -d /tmp/inkband-cupsd.XXXXXX)
cupsd_pid=""
stop_cupsd() {
    if [ -n "$cupsd_pid" ] && kill -0 "$cupsd_pid" 2>/dev/null; then
        kill "$cupsd_pid"
        for _ in $(seq 50); do kill -0 "$cupsd_pid" 2>/dev/null || break; sleep 0.1; done
        kill -0 "$cupsd_pid" 2>/dev/null && kill -9 "$cupsd_pid"
        wait "$cupsd_pid" 2>/dev/null || true
    fi
    cupsd_pid=""
}
cleanup() {
    stop_cupsd
    rm -rf "$tmp"
}
trap cleanup EXIT

# Filters run as lp: everything they read or run must be reachable.
chmod 755 "$tmp"

# The driver's Debian package, unpacked: the scheduler runs its filter and
# PPDs (and the daemon-less path the same filter).
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -D CPACK_PACKAGING_INSTALL_PREFIX=/usr -D CPACK_COMPONENTS_ALL=cups >/dev/null)
deb=$(echo "$build"/packages/printer-driver-inkband_*.deb)
dpkg-deb -x "$deb" "$tmp/package"
filter=$tmp/package/usr/lib/cups/filter/rastertoinkband
ppds=$tmp/package/usr/share/cups/model/inkband
for f in "$filter" "$ppds/inkcolor.ppd" "$ppds/inkmono.ppd"; do
    [ -f "$f" ] || { echo "$(basename "$deb") lacks ${f#"$tmp/package"}" >&2; exit 1; }
done
echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)" >&2
mkdir -p "$tmp"/{etc/ppd,etc/ssl,spool/tmp,cache,state/certs,log,serverbin,out,work}
# ServerBin: the system's programs by symlink, and the filter directory made
# of symlinks to the system's filters plus ours (a root-owned copy, 755:
# cupsd refuses a filter that others could change).
sysbin=$(cups-config --serverbin)
for dir in "$sysbin"/*; do
    [ "$(basename "$dir")" = filter ] || ln -s "$dir" "$tmp/serverbin/$(basename "$dir")"
done
mkdir -p "$tmp/serverbin/filter"
for f in "$sysbin"/filter/*; do ln -s "$f" "$tmp/serverbin/filter/"; done
install -o root -g root -m 755 "$filter" "$tmp/serverbin/filter/rastertoinkband"
# DataDir: the system's by symlink, with a model directory that holds our
# PPDs, where lpinfo -m finds them as it finds installed ones.
sysdata=$(cups-config --datadir)
mkdir -p "$tmp/data/model/inkband"
for entry in "$sysdata"/*; do
    [ "$(basename "$entry")" = model ] || ln -s "$entry" "$tmp/data/$(basename "$entry")"
done
install -m 644 "$ppds"/*.ppd "$tmp/data/model/inkband/"
chown lp "$tmp/spool/tmp" "$tmp/cache" "$tmp/out"
chmod 1777 "$tmp/spool/tmp"
chmod 755 "$tmp/work"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
server=127.0.0.1:$port
cat >"$tmp/etc/cups-files.conf" <<EOF
ServerRoot $tmp/etc
RequestRoot $tmp/spool
TempDir $tmp/spool/tmp
CacheDir $tmp/cache
StateDir $tmp/state
ServerBin $tmp/serverbin
DataDir $tmp/data
AccessLog $tmp/log/access_log
ErrorLog $tmp/log/error_log
PageLog $tmp/log/page_log
User lp
Group lp
SystemGroup root
FileDevice Yes
EOF
cat >"$tmp/etc/cupsd.conf" <<EOF
Listen $server
LogLevel debug
MaxLogSize 0
Browsing No
DefaultShared No
WebInterface No
MaxJobs 100
PreserveJobFiles No
<Location />
  Order allow,deny
  Allow from 127.0.0.1
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow from 127.0.0.1
  </Limit>
</Policy>
EOF
# The clients talk to our scheduler only.
export CUPS_SERVER=$server CUPS_SERVERROOT=$tmp/etc CUPS_STATEDIR=$tmp/state
cupsd -f -c "$tmp/etc/cupsd.conf" -s "$tmp/etc/cups-files.conf" &
cupsd_pid=$!
started=0
for _ in $(seq 100); do
    if lpstat -h "$server" -r 2>/dev/null | grep -q 'is running'; then started=1; break; fi
    kill -0 "$cupsd_pid" 2>/dev/null || break
    sleep 0.1
done
if [ "$started" != 1 ]; then
    echo "the private cupsd did not start" >&2
    tail -n 30 "$tmp/log/error_log" >&2 || true
    exit 1
fi
echo "private cupsd (pid $cupsd_pid) on $server" >&2

# The PPDs as the scheduler lists them; one printer by PPD name, one by file.
models=$(timeout 60 lpinfo -h "$server" -m | grep inkband || true)
for ppd in inkband/inkcolor.ppd inkband/inkmono.ppd; do
    grep -q "^$ppd inkband" <<<"$models" || { echo "lpinfo -m does not list $ppd: $models" >&2; exit 1; }
done
echo "lpinfo -m: $(tr '\n' ';' <<<"$models")" >&2
lpadmin -h "$server" -p inkband-color -v "file://$tmp/out/inkband-color.prn" -m inkband/inkcolor.ppd -E
lpadmin -h "$server" -p inkband-mono -v "file://$tmp/out/inkband-mono.prn" -P "$ppds/inkmono.ppd" -E
for dest in inkband-color inkband-mono; do
    lpadmin -h "$server" -p "$dest" -o printer-error-policy=abort-job
done

# wait_job ID SECONDS: until the job has ended (completed, stopped,
# aborted or cancelled), at most SECONDS; fails unless it completed.
wait_job() {
    local id=$1 limit=$2 waited=0
    [ -n "$id" ] || return 1
    until grep -q -E "\[Job $id\] (Job completed|Job stopped|Job aborted|Job canceled|.*due to filter errors)" \
        "$tmp/log/error_log"; do
        sleep 0.2
        waited=$((waited + 1))
        if [ "$waited" -ge $((limit * 5)) ]; then
            echo "job $id did not finish within $limit s" >&2
            return 1
        fi
    done
    # The scheduler has closed the device file when the job leaves the queue.
    until lpstat -h "$server" -W completed -o 2>/dev/null | grep -q -- "-$id "; do
        sleep 0.1
        waited=$((waited + 1))
        [ "$waited" -lt $((limit * 5 + 100)) ] || return 1
    done
    grep -q "\[Job $id\] Job completed" "$tmp/log/error_log"
}

job_id() { sed -n 's/^request id is [^ ]*-\([0-9]*\) .*/\1/p'; }

failed=0
# print NAME PRINTER FILE [lp options...]: prints through the scheduler and
# compares the output with the daemon-less path of the same document.
print() {
    local name=$1 dest=$2 file=$3
    shift 3
    local out=$tmp/work/$name t0 id
    t0=$(date +%s.%N)
    id=$(lp -h "$server" -d "$dest" -t "$name" "$@" "$file" | job_id) || true
    if ! wait_job "$id" 180; then
        echo "FAIL $name: job $id did not complete" >&2
        grep "\[Job $id\]" "$tmp/log/error_log" | grep -E '^E |ERROR|failed|stopped' | tail -n 10 >&2 || true
        # A stopped printer takes no more jobs.
        cupsenable -h "$server" "$dest" 2>/dev/null || true
        failed=1
        return 0
    fi
    local seconds
    seconds=$(python3 -c "import time; print(f'{time.time() - $t0:.1f}')")
    cp "$tmp/out/$dest.prn" "$out.prn"
    # The daemon-less path: the raster the same filters make from the same
    # document and options, and the filter on it.
    local ppd=$ppds/inkcolor.ppd
    [ "$dest" = inkband-mono ] && ppd=$ppds/inkmono.ppd
    local opts=() arg
    for arg in "$@"; do
        [ "$arg" = -o ] || opts+=(-o "$arg")
    done
    if [ "${RAW_RASTER:-}" = 1 ]; then
        cp "$file" "$out.ras"
    else
        timeout 300 cupsfilter -p "$ppd" -m application/vnd.cups-raster "${opts[@]}" "$file" \
            >"$out.ras" 2>"$out.cupsfilter.log"
    fi
    "$filter" 1 test "$name" 1 "" "$out.ras" >"$out.direct.prn" 2>"$out.filter.log"
    if ! cmp -s "$out.prn" "$out.direct.prn"; then
        echo "FAIL $name: the scheduler's output ($(stat -c %s "$out.prn") bytes) differs from the daemon-less" \
            "path ($(stat -c %s "$out.direct.prn") bytes)" >&2
        failed=1
        return 0
    fi
    if ! "$check" "$out.ras" "$out.prn" >"$out.check" 2>&1; then
        echo "FAIL $name: the output does not decode to the raster" >&2
        cat "$out.check" >&2
        failed=1
        return 0
    fi
    echo "ok   $name: job $id, $(stat -c %s "$out.prn") bytes, ${seconds} s; $(tr '\n' ';' <"$out.check")" >&2
}

# The documents: the colour chart as a two-page PDF, its first page as a PNG,
# and a raster whose pages ask for other colour modes.
work=$tmp/work
gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -sPAPERSIZE=a4 -sOutputFile="$work/chart.pdf" \
    "$docs/colour-chart.ps" >/dev/null
gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=png16m -sPAPERSIZE=a4 -r60 -dFirstPage=1 -dLastPage=1 \
    -sOutputFile="$work/chart.png" "$docs/colour-chart.ps" >/dev/null
gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=cups -sPAPERSIZE=a4 -r300 -sOutputFile="$work/mixed.ras" \
    "$docs/mixed-modes.ps" >/dev/null 2>&1
chmod 644 "$work"/*

# Every colour model at 300 dpi, the default one at 600 and 1200 dpi.
mapfile -t models < <(sed -n 's/^\*ColorModel \([^/]*\)\/.*/\1/p' "$ppds/inkcolor.ppd")
for model in "${models[@]}"; do
    print "pdf-$model-300" inkband-color "$work/chart.pdf" -o "ColorModel=$model" -o Resolution=300dpi
done
print pdf-CMYK1-600 inkband-color "$work/chart.pdf" -o ColorModel=CMYK1 -o Resolution=600dpi
print pdf-CMYK1-1200 inkband-color "$work/chart.pdf" -o ColorModel=CMYK1 -o Resolution=1200dpi
print png-CMYK1-300 inkband-color "$work/chart.png" -o ColorModel=CMYK1 -o Resolution=300dpi
print pdf-mono-letter-300 inkband-mono "$work/chart.pdf" -o ColorModel=Black1 -o Resolution=300dpi \
    -o media=Letter
RAW_RASTER=1 print raster-mixed-modes inkband-color "$work/mixed.ras" -o document-format=application/vnd.cups-raster

# A long job, cancelled once its first page is out: the output must still
# end at a page boundary.
for _ in $(seq 12); do cat "$docs/colour-chart.ps"; done >"$work/long.ps"
gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -sPAPERSIZE=a4 -sOutputFile="$work/long.pdf" "$work/long.ps" \
    >/dev/null
chmod 644 "$work/long.pdf"
id=$(lp -h "$server" -d inkband-color -t long -o ColorModel=CMYK1 -o Resolution=1200dpi "$work/long.pdf" | job_id)
for _ in $(seq 600); do
    grep -q "\[Job $id\] PAGE: 1 1" "$tmp/log/error_log" && break
    sleep 0.1
done
cancel -h "$server" "$id"
wait_job "$id" 60 || true
pages=$(grep -c "\[Job $id\] PAGE: " "$tmp/log/error_log" || true)
# What the filter said when the job ended: its cancel, or the end of its
# input when the raster interpreter before it stopped first.
said=$(grep -E "\[Job $id\] (INFO: Job cancelled|ERROR: the raster ends)" "$tmp/log/error_log" | tail -n 1 |
    sed 's/.*\] //' || true)
if grep -q -E "\[Job $id\] Job canceled" "$tmp/log/error_log" || lpstat -h "$server" -W completed -l -o |
    grep -A3 -- "-$id " | grep -q -i cancel; then
    if "$check" --pages any "$tmp/out/inkband-color.prn" >"$work/cancel.check" 2>&1; then
        echo "ok   cancel: job $id cancelled after $pages PAGE: line(s); the filter said '${said:-nothing}';" \
            "the output ends at a page boundary ($(cat "$work/cancel.check"))" >&2
    else
        echo "FAIL cancel: the output of the cancelled job does not end at a page boundary" >&2
        cat "$work/cancel.check" >&2
        failed=1
    fi
else
    echo "FAIL cancel: job $id was not cancelled" >&2
    grep "\[Job $id\]" "$tmp/log/error_log" | grep -v '^D' | tail -n 5 >&2
    failed=1
fi

stop_cupsd
exit $failed
