# The printer application against real IPP clients: its own server on
# 127.0.0.1 at a free port, printers with file devices, documents sent with
# the application's submit and with ipptool, every output decoded and
# compared with what 'inkband encode' makes; CUPS's IPP Everywhere
# self-test; three rounds of 40 jobs from 4 clients at once; bad documents;
# the web pages (name, icons, supplies) and Print Test Page.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_test_packages
need_packages libpappl-dev libpam0g-dev libcups2-dev cups-ipp-utils cups-client ghostscript paps python3

# INKBAND_PRINTER_APP_SANITIZE=address,undefined runs the server and the
# tool under the sanitizers (a build folder of its own).
sanitize=${INKBAND_PRINTER_APP_SANITIZE:-}
build="$INKBAND_ROOT/build/printer-app${sanitize:+-sanitize}"
cmake -S "$INKBAND_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINKBAND_SANITIZE="$sanitize" \
    -DINKBAND_WERROR="${INKBAND_WERROR:-OFF}" -DINKBAND_BENCH=OFF -DINKBAND_PRINTER_APP=ON >/dev/null
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1}
cmake --build "$build" -j "$INKBAND_JOBS" --target inkband_printer_app inkband_cli
inkband="$build/tools/cli/inkband"
helpers="$INKBAND_ROOT/tests/printer-app/helpers.py"
app_binary="$build/tools/printer-app/inkband-printer-app"
ipptests=/usr/share/cups/ipptool

source "$INKBAND_ROOT/tests/printer-app/server.sh"
pa_begin
mkdir -p "$work/docs" "$work/expect" "$work/out"
start_server listen-hostname=127.0.0.1 spool-directory="$work/spool" log-file="$work/server.log" log-level=debug \
    state-file="$work/state" server-options=no-web-interface file-directories="$work/out"

for printer in k:inkband_k cmy:inkband_cmy cmyk:inkband_cmyk six:inkband_six; do
    mkdir -p "$work/out/${printer%%:*}"
    appcmd add -d "${printer%%:*}" -v "file://$work/out/${printer%%:*}" -m "${printer#*:}" >/dev/null
done

# CUPS's print-job.test with a job name, so that every job has a file of its
# own, and a print-quality.
sed -e 's/\(ATTR mimeMediaType document-format \$filetype\)/\1\n\tATTR name job-name $jobname/' \
    -e 's/\(ATTR integer copies 1\)/\1\n\tATTR enum print-quality $quality/' \
    "$ipptests/print-job.test" >"$work/print-named.test"
[ "$(grep -c 'job-name\|print-quality' "$work/print-named.test")" -eq 2 ] || fail "print-job.test has changed"

# submit PRINTER NAME FILE [OPTION...]: the application's submit; prints the job id.
submit() {
    local printer=$1 title=$2 file=$3; shift 3
    local args=()
    for option in "$@"; do args+=(-o "$option"); done
    appcmd submit -d "$printer" -t "$title" "${args[@]}" "$file" | sed -n 's/.*-\([0-9][0-9]*\)$/\1/p'
}
# ipp_print PRINTER NAME FILE TYPE [QUALITY]: ipptool Print-Job (print-quality
# 3 draft, 4 normal, 5 high); prints the job id (looked up by name when the
# reply does not carry it, as for a document the server gave up reading).
ipp_print() {
    local id
    id=$(timeout 120 ipptool -tv -f "$3" -d filetype="$4" -d jobname="$2" -d quality="${5:-4}" "$(uri "$1")" \
        "$work/print-named.test" |
        sed -n 's/.*job-id (integer) = \([0-9]*\).*/\1/p' | head -1 || true)
    [ -n "$id" ] || id=$(job_id "$1" "$2")
    echo "$id"
}
# output PRINTER NAME: the file the job of that name printed (its file
# device names each output ID-NAME.prn).
output() {
    local files=("$work/out/$1/"[0-9]*"-$2.prn")
    [ ${#files[@]} -eq 1 ] && [ -f "${files[0]}" ] || fail "no single output of job '$2' on $1: ${files[*]}"
    echo "${files[0]}"
}
expect_completed() {
    local line; line=$(wait_job "$1" "$2" "${3:-120}")
    [[ "$line" == *,completed,* ]] || fail "job $2 on $1 did not complete: $line"
}
expect_aborted() {
    local line; line=$(wait_job "$1" "$2" "${3:-120}")
    [[ "$line" == *,aborted,* ]] || fail "job $2 on $1 should have been aborted: $line"
    local reasons=${line#*,aborted,}
    [[ "$reasons" != *job-completed-successfully* && "$reasons" != none && -n "$reasons" ]] ||
        fail "job $2 on $1 was aborted without a reason: $line"
    echo "    job $2 on $1: aborted, $reasons" >&2
}
# encode CONFIG DITHER IN OUT: what the tool makes of the raster file.
encode() { "$inkband" encode -q -c "$1" --dither "$2" "$3" -o "$4"; }
# same_stream OUTPUT EXPECTED: byte-identical streams, both decodable.
same_stream() {
    "$inkband" inspect "$1" >/dev/null || fail "$1 does not decode"
    cmp -s "$1" "$2" || fail "$1 differs from $2 ($(cmp "$1" "$2" 2>&1 | head -1))"
}

# ---- documents, all made here
gs_base=(gs -q -dSAFER -dBATCH -dNOPAUSE)
# Two A4 pages: text and colour boxes on the first, a gray bar on the second.
"${gs_base[@]}" -sDEVICE=pdfwrite -sPAPERSIZE=a4 -dFIXEDMEDIA -sOutputFile="$work/docs/two.pdf" -c \
    '/Helvetica findfont 36 scalefont setfont 72 700 moveto (inkband page one) show
     1 0 0 setrgbcolor 72 400 200 200 rectfill 0 0 1 setrgbcolor 300 400 200 200 rectfill showpage
     0.5 setgray 72 72 450 100 rectfill 0 setgray 72 700 moveto (page two) show showpage' >/dev/null
# pwg RES SPACE OUT [PDFS]: the PDF rendered as PAPPL's PDF filter renders it
# (PDFS: paths without spaces, one after the other in one raster).
pwg() {
    "${gs_base[@]}" -dNOINTERPOLATE -sDEVICE=pwgraster -r"$1x$1" -dcupsColorSpace="$2" -dcupsBitsPerColor=8 \
        -dDEVICEWIDTHPOINTS=595.28 -dDEVICEHEIGHTPOINTS=841.89 -dFIXEDMEDIA -dPDFFitPage \
        -sOutputFile="$3" -f ${4:-$work/docs/two.pdf} 2>/dev/null
}
pwg 300 18 "$work/docs/gray300.pwg"
pwg 600 6 "$work/docs/cmyk600.pwg"
pwg 300 19 "$work/docs/rgb300.pwg"
pwg 300 3 "$work/docs/black300.pwg"
# Solid images: cyan PNG (RGB) and 50 % gray JPEG.
"${gs_base[@]}" -sDEVICE=png16m -g400x300 -sOutputFile="$work/docs/cyan.png" -c '0 1 1 setrgbcolor clippath fill showpage'
"${gs_base[@]}" -sDEVICE=jpeggray -g300x400 -dJPEGQ=95 -sOutputFile="$work/docs/gray.jpg" \
    -c '0.5 setgray clippath fill showpage'

echo "printer-app: server on 127.0.0.1:$port as $name" >&2

# ---- PWG raster: identical to inkband encode of the same file with the
# same settings (print-quality draft, normal, high: bayer, blue noise, error
# diffusion).
id=$(submit k gray300 "$work/docs/gray300.pwg"); expect_completed k "$id"
encode S3 blue-noise "$work/docs/gray300.pwg" "$work/expect/gray300.prn"
same_stream "$(output k gray300)" "$work/expect/gray300.prn"
id=$(submit k black300 "$work/docs/black300.pwg" print-quality=3); expect_completed k "$id"
encode S3 bayer "$work/docs/black300.pwg" "$work/expect/black300.prn"
same_stream "$(output k black300)" "$work/expect/black300.prn"

id=$(ipp_print cmyk cmyk600 "$work/docs/cmyk600.pwg" image/pwg-raster 5); expect_completed cmyk "$id"
encode F2 error-diffusion "$work/docs/cmyk600.pwg" "$work/expect/cmyk600.prn"
same_stream "$(output cmyk cmyk600)" "$work/expect/cmyk600.prn"

for target in cmy:T3:3:bayer six:X1:4:blue-noise cmyk:F3:5:error-diffusion; do
    IFS=: read -r printer config quality dither <<<"$target"
    id=$(ipp_print "$printer" rgb300 "$work/docs/rgb300.pwg" image/pwg-raster "$quality")
    expect_completed "$printer" "$id"
    encode "$config" "$dither" "$work/docs/rgb300.pwg" "$work/expect/rgb300-$printer.prn"
    same_stream "$(output "$printer" rgb300)" "$work/expect/rgb300-$printer.prn"
done

# Apple raster (image/urf) goes PAPPL's raster path as PWG raster does.
"${gs_base[@]}" -sDEVICE=urf -r300 -dcupsColorSpace=18 -dcupsBitsPerColor=8 -sOutputFile="$work/docs/gray300.urf" \
    -f "$work/docs/two.pdf" 2>/dev/null
id=$(ipp_print k gray300-urf "$work/docs/gray300.urf" image/urf); expect_completed k "$id"
encode S3 blue-noise "$work/docs/gray300.urf" "$work/expect/gray300-urf.prn"
same_stream "$(output k gray300-urf)" "$work/expect/gray300-urf.prn"

# CUPS's own print-job.test (no job name: the file is Untitled.prn).
timeout 120 ipptool -t -f "$work/docs/gray300.pwg" -d filetype=image/pwg-raster "$(uri k)" \
    "$ipptests/print-job.test" >/dev/null || fail "print-job.test failed"
id=$(job_id k Untitled); expect_completed k "$id"
same_stream "$(output k Untitled)" "$work/expect/gray300.prn"
timeout 60 ipptool -t "$(uri cmyk)" "$ipptests/get-printer-attributes.test" >/dev/null ||
    fail "get-printer-attributes.test failed"

# ---- PDF: Ghostscript in the server, the same raster as rendered here
id=$(submit cmyk two-pdf "$work/docs/two.pdf"); expect_completed cmyk "$id"
pwg 600 19 "$work/docs/two600.pwg"
encode F2 blue-noise "$work/docs/two600.pwg" "$work/expect/two-pdf.prn"
same_stream "$(output cmyk two-pdf)" "$work/expect/two-pdf.prn"
id=$(ipp_print k two-pdf-ipp "$work/docs/two.pdf" application/pdf 3); expect_completed k "$id"
# Draft: PAPPL takes the lowest resolution when the job names none.
pwg 300 18 "$work/docs/two300g.pwg"
encode S3 bayer "$work/docs/two300g.pwg" "$work/expect/two-pdf-k.prn"
same_stream "$(output k two-pdf-ipp)" "$work/expect/two-pdf-k.prn"
# Copies: the document rendered once per copy, collated.
id=$(submit k two-pdf-copies "$work/docs/two.pdf" copies=2 print-quality=3 printer-resolution=300dpi)
expect_completed k "$id"
pwg 300 18 "$work/docs/twice300g.pwg" "$work/docs/two.pdf $work/docs/two.pdf"
encode S3 bayer "$work/docs/twice300g.pwg" "$work/expect/two-pdf-copies.prn"
same_stream "$(output k two-pdf-copies)" "$work/expect/two-pdf-copies.prn"

# ---- PNG and JPEG: placed on the page; page size, planes and ink are checked.
# print-scaling=fill covers the whole sheet (not only the area inside
# the margins), so a solid image puts its ink on all of the page.
printable=1
id=$(submit cmyk cyan-png "$work/docs/cyan.png" print-scaling=fill print-color-mode=color); expect_completed cmyk "$id"
python3 "$helpers" check-stream "$inkband" "$(output cmyk cyan-png)" --config F2 --page-size 4960x7016 \
    --pages 1 --planes C --ink "C=$printable" || fail "the PNG printed wrong"
id=$(ipp_print k gray-jpg "$work/docs/gray.jpg" image/jpeg); expect_completed k "$id"
python3 "$helpers" check-stream "$inkband" "$(output k gray-jpg)" --config S2 --page-size 4960x7016 \
    --pages 1 --planes K || fail "the JPEG printed wrong"
id=$(submit k gray-jpg-fill "$work/docs/gray.jpg" print-scaling=fill printer-resolution=300dpi); expect_completed k "$id"
ink=$(python3 -c "print($printable * (1 - 128 / 255))")
python3 "$helpers" check-stream "$inkband" "$(output k gray-jpg-fill)" --config S3 --page-size 2480x3508 \
    --pages 1 --planes K --ink "K=$ink" || fail "the JPEG at 300 dpi printed wrong"
echo "printer-app: PWG raster, PDF, PNG and JPEG print as expected" >&2

# ---- documents through both front ends: the server's stream and what
# 'inkband encode' makes of the same file with the same media, scaling and
# orientation are the same bytes (print-quality normal: blue noise).
# A landscape photo with an EXIF orientation of 6 (stored turned a quarter
# counter-clockwise), a TIFF in tiles, a PNG with its own resolution.
"${gs_base[@]}" -sDEVICE=jpeg -g240x160 -dJPEGQ=90 -sOutputFile="$work/docs/plain.jpg" \
    -c '1 0 0 setrgbcolor 0 0 120 160 rectfill 0 0 1 setrgbcolor 120 0 120 160 rectfill
        0 1 0 setrgbcolor 100 60 40 40 rectfill showpage'
python3 "$helpers" exif-orientation "$work/docs/plain.jpg" "$work/docs/exif6.jpg" 6
"${gs_base[@]}" -sDEVICE=tiff24nc -g200x300 -sOutputFile="$work/docs/photo.tif" \
    -c '0.2 0.6 0.9 setrgbcolor 0 0 200 300 rectfill 1 1 0 setrgbcolor 50 50 100 100 rectfill showpage'
"${gs_base[@]}" -sDEVICE=png16m -r150 -g300x450 -sOutputFile="$work/docs/res150.png" \
    -c '0 0.5 0 setrgbcolor 0 0 144 216 rectfill showpage'
both() { # both PRINTER NAME CONFIG FILE "IPP OPTIONS" "ENCODE OPTIONS"
    local id options=()
    read -r -a options <<<"$5"
    id=$(submit "$1" "$2" "$4" "${options[@]}"); expect_completed "$1" "$id"
    # shellcheck disable=SC2086
    "$inkband" encode -q -c "$3" --dither blue-noise $6 "$4" -o "$work/expect/$2.prn"
    same_stream "$(output "$1" "$2")" "$work/expect/$2.prn"
}
both cmyk both-pdf F2 "$work/docs/two.pdf" "" "--media A4"
both cmyk both-pdf-letter F2 "$work/docs/two.pdf" "media=na_letter_8.5x11in orientation-requested=4" \
    "--media Letter --orientation landscape"
both cmyk both-png F2 "$work/docs/cyan.png" "print-scaling=fill print-color-mode=color" "--media A4 --scaling fill"
both cmyk both-png-res F2 "$work/docs/res150.png" "" "--media A4"
both k both-jpeg S2 "$work/docs/gray.jpg" "print-scaling=fit" "--media A4 --scaling fit"
both cmyk both-exif F2 "$work/docs/exif6.jpg" "print-scaling=fit" "--media A4 --scaling fit"
both cmyk both-exif-letter F2 "$work/docs/exif6.jpg" "media=na_letter_8.5x11in orientation-requested=4" \
    "--media Letter --orientation landscape"
both cmyk both-tiff F2 "$work/docs/photo.tif" "print-scaling=fill" "--media A4 --scaling fill"
echo "printer-app: PDF, JPEG (EXIF), PNG and TIFF: the server and inkband encode give the same streams" >&2

# Plain UTF-8 text, laid out on the job's media: typed by the client
# (text/plain) and from its content, on A4 and on Letter.
printf 'Crème brûlée, naïve façade, Grüße aus Köln — Æsir, Ørsted, ½ €\n\tindented line\n\nlast line\n' \
    >"$work/docs/accents.txt"
both cmyk both-text F2 "$work/docs/accents.txt" "" "--media A4"
both cmyk both-text-letter F2 "$work/docs/accents.txt" "media=na_letter_8.5x11in" "--media Letter"
id=$(ipp_print k text-ipp "$work/docs/accents.txt" text/plain); expect_completed k "$id"
"$inkband" encode -q -c S2 --dither blue-noise --media A4 "$work/docs/accents.txt" -o "$work/expect/text-ipp.prn"
same_stream "$(output k text-ipp)" "$work/expect/text-ipp.prn"
# Binary data sent as text is refused with what it was found to be.
head -c 4096 "$inkband" >"$work/docs/binary.txt"
id=$(ipp_print k binary-text "$work/docs/binary.txt" text/plain); expect_aborted k "$id"
grep -q "binary data (beginning 7f 45 4c 46" "$work/server.log" || fail "the binary document's message names no bytes"
echo "printer-app: UTF-8 text prints as inkband encode prints it; binary data sent as text is refused" >&2

# ---- bad input: each job is aborted with a reason, and the next good one prints
head -c 200 "$work/docs/cyan.png" >"$work/docs/bad.png"
head -c 300 /dev/urandom >>"$work/docs/bad.png"
printf '%%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >>\nendobj\ngarbage\n%%%%EOF\n' >"$work/docs/bad.pdf"
# Lying headers: more lines than the page holds, and a wrong line length.
gs_page1=(-dFirstPage=1 -dLastPage=1)
"${gs_base[@]}" -sDEVICE=pwgraster -r300 -dcupsColorSpace=18 -dcupsBitsPerColor=8 "${gs_page1[@]}" \
    -sOutputFile="$work/docs/one300.pwg" -f "$work/docs/two.pdf" 2>/dev/null
python3 "$helpers" lie "$work/docs/one300.pwg" "$work/docs/lying-height.pwg" height 100000
python3 "$helpers" lie "$work/docs/one300.pwg" "$work/docs/lying-line.pwg" bytes-per-line 2000
id=$(submit cmyk bad-png "$work/docs/bad.png"); expect_aborted cmyk "$id"
id=$(submit cmyk bad-pdf "$work/docs/bad.pdf"); expect_aborted cmyk "$id"
for lie in height line; do
    id=$(ipp_print k "lying-$lie" "$work/docs/lying-$lie.pwg" image/pwg-raster); expect_aborted k "$id"
done
reply=$(timeout 60 python3 "$helpers" short-post "$port" /ipp/print/k "$(uri k)" "$work/docs/gray300.pwg")
echo "    oversized document: server replied '$reply'" >&2
id=$(job_id k short-post)
if [ -n "$id" ]; then expect_aborted k "$id"; fi
id=$(submit k after-bad "$work/docs/gray300.pwg"); expect_completed k "$id"
same_stream "$(output k after-bad)" "$work/expect/gray300.prn"
echo "printer-app: bad documents abort with a reason, the next job prints" >&2

# ---- memory bombs: a 30000 x 30000 gray PNG of 4 MB streams onto the page
# and prints without the server growing; an interlaced RGB one (2.7 GB to
# hold) is refused from its header as unprintable.
python3 "$helpers" bomb-png "$work/docs/bomb.png" gray
python3 "$helpers" bomb-png "$work/docs/bomb-rgb.png" rgb-interlaced
id=$(submit k bomb "$work/docs/bomb.png" print-quality=3 printer-resolution=300dpi); expect_completed k "$id" 300
id=$(submit cmyk bomb-rgb "$work/docs/bomb-rgb.png"); line=$(wait_job cmyk "$id")
[[ "$line" == *,aborted,*document-unprintable-error* ]] || fail "the interlaced bomb: $line"
peak=$(awk '/^VmHWM/ {print $2}' "/proc/$server_pid/status")
[ -n "$sanitize" ] || [ "$peak" -lt 400000 ] || fail "the server's peak memory reached $peak KiB"
echo "printer-app: memory bombs: the gray one printed, the RGB one refused; server peak $peak KiB" >&2

# ---- Ghostscript's lifetime: a long PDF cancelled stops its child, and the
# job ends canceled.
"${gs_base[@]}" -sDEVICE=pdfwrite -sOutputFile="$work/docs/long.pdf" -c '1 1 3000 { /n exch def 0.5 setgray 72 72 400 600 rectfill showpage } for'
gs_children() { pgrep -P "$server_pid" -x gs || true; }
wait_gs() { # wait_gs: until the server has a Ghostscript child; prints its pid
    local pid
    for _ in $(seq 200); do pid=$(gs_children); [ -n "$pid" ] && { echo "$pid"; return 0; }; sleep 0.1; done
    fail "no Ghostscript child started"
}
id=$(submit k long "$work/docs/long.pdf" printer-resolution=300dpi)
gs_pid=$(wait_gs)
appcmd cancel -d k -j "$id" >/dev/null
line=$(wait_job k "$id" 60)
[[ "$line" == *,canceled,* && "$line" != *document-format-error* ]] || fail "the cancelled PDF: $line"
for _ in $(seq 100); do kill -0 "$gs_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$gs_pid" 2>/dev/null && fail "Ghostscript ($gs_pid) still runs after the job was cancelled"
echo "printer-app: a cancelled PDF job ends canceled and its Ghostscript stops" >&2

# ---- load: 4 clients at once, each with 10 jobs for a printer of its own
# (PAPPL answers a PWG raster job for a busy printer with server-error-busy,
# so each client keeps to one printer, as CUPS's queues do); 3 rounds.
# The black-only printer takes gray rasters (PAPPL refuses colour ones for
# it), the others sRGB.
loads=(k:S3 cmy:T3 cmyk:F3 six:X1)
for n in $(seq 0 9); do
    for space in 18 19; do
        "${gs_base[@]}" -sDEVICE=pwgraster -r150 -dcupsColorSpace=$space -dcupsBitsPerColor=8 \
            -dDEVICEWIDTHPOINTS=288 -dDEVICEHEIGHTPOINTS=432 -dFIXEDMEDIA -sOutputFile="$work/docs/load$n-$space.pwg" \
            -c "/Helvetica findfont 24 scalefont setfont 20 $((380 - n * 30)) moveto (load $n) show
                0.$n 0.5 0.9 setrgbcolor $((n * 20)) 20 40 40 rectfill showpage" 2>/dev/null
    done
    for target in "${loads[@]}"; do
        space=19; [ "${target%%:*}" = k ] && space=18
        encode "${target#*:}" blue-noise "$work/docs/load$n-$space.pwg" "$work/expect/load$n-${target#*:}.prn"
    done
done
rss() { awk '/^VmRSS/ {print $2}' "/proc/$server_pid/status"; }
client() { # client NUMBER PRINTER ROUND: half through submit, half through ipptool
    local j space=19
    [ "$2" = k ] && space=18
    for j in $(seq 0 9); do
        if [ $(($1 % 2)) -eq 0 ]; then
            submit "$2" "load-$3-$1-$j" "$work/docs/load$j-$space.pwg" >/dev/null
        else
            ipp_print "$2" "load-$3-$1-$j" "$work/docs/load$j-$space.pwg" image/pwg-raster >/dev/null
        fi
    done
}
load_round() { # load_round ROUND: 40 jobs; every one completes with its own stream
    local pids=() c printer done_count deadline
    for c in 1 2 3 4; do
        printer=${loads[$((c - 1))]%%:*}
        client "$c" "$printer" "$1" &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || fail "a load client failed"; done
    deadline=$(( $(date +%s) + 180 ))
    while :; do
        done_count=$(for target in "${loads[@]}"; do job_line "${target%%:*}" '[0-9]*'; done |
            grep ",load-$1-" | grep -c ',completed,' || true)
        [ "$done_count" -ge 40 ] && break
        if [ "$(date +%s)" -ge "$deadline" ]; then
            for target in "${loads[@]}"; do job_line "${target%%:*}" '[0-9]*' | grep ",load-$1-" | sed "s/^/    ${target%%:*}: /" >&2; done
            fail "round $1: only $done_count of 40 jobs completed"
        fi
        sleep 0.5
    done
    for c in 1 2 3 4; do
        printer=${loads[$((c - 1))]%%:*}
        for j in $(seq 0 9); do
            same_stream "$(output "$printer" load-$1-$c-$j)" "$work/expect/load$j-${loads[$((c - 1))]#*:}.prn"
        done
    done
}
load_round 1
rss1=$(rss)
load_round 2
rss2=$(rss)
load_round 3
rss3=$(rss)
echo "printer-app: 120 jobs from 4 clients, all complete and match; server RSS after each 40: $rss1 $rss2 $rss3 KiB" >&2
# (Under AddressSanitizer freed memory stays in quarantine: no figure then.)
[ -n "$sanitize" ] || [ $((rss3 - rss2)) -lt 20000 ] || fail "the server grows: $rss2 KiB then $rss3 KiB"

# ---- a busy printer: two clients at once on one printer; PAPPL turns a PWG
# raster job away with server-error-busy while another prints, and the
# clients send it again, as CUPS does.  Every job prints once, whole.
busy_client() { # busy_client NUMBER
    local j try out
    for j in $(seq 0 4); do
        for try in $(seq 100); do
            out=$(timeout 120 ipptool -tv -f "$work/docs/load$j-19.pwg" -d filetype=image/pwg-raster \
                -d jobname="busy-$1-$j" -d quality=4 "$(uri cmy)" "$work/print-named.test" 2>&1 || true)
            [[ "$out" == *server-error-busy* ]] || break
            sleep 0.2
        done
        [[ "$out" == *"job-id (integer)"* ]] || { echo "busy-$1-$j: $out" | tail -5 >&2; return 1; }
    done
}
busy_client 1 & b1=$!
busy_client 2 & b2=$!
wait "$b1" || fail "a client of the busy printer failed"
wait "$b2" || fail "a client of the busy printer failed"
for c in 1 2; do
    for j in $(seq 0 4); do
        id=$(job_line cmy '[0-9]*' | grep ",busy-$c-$j,completed," | head -1 | cut -d, -f1)
        [ -n "$id" ] || fail "busy-$c-$j did not complete"
        same_stream "$(output cmy busy-$c-$j)" "$work/expect/load$j-T3.prn"
    done
done
refused=$(job_line cmy '[0-9]*' | grep -c ',busy-.*,\(aborted\|canceled\),' || true)
echo "printer-app: busy printer: 10 jobs from 2 clients printed, $refused attempts refused as busy" >&2

# ---- CUPS's IPP Everywhere self-test with the sample rasters it asks for
ippe="$work/ippeve"
mkdir -p "$ippe"
cp "$ipptests/ipp-everywhere.test" "$ipptests/ipp-2.0.test" "$ipptests/ipp-1.1.test" "$ippe/"
"${gs_base[@]}" -sDEVICE=pdfwrite -sOutputFile="$ippe/onepage.pdf" -c \
    '/Helvetica findfont 24 scalefont setfont 72 600 moveto (onepage) show 0 0 1 setrgbcolor 72 72 200 200 rectfill showpage'
"${gs_base[@]}" -sDEVICE=pdfwrite -sOutputFile="$ippe/document.pdf" -c \
    '/Helvetica findfont 24 scalefont setfont 1 1 3 { 72 600 moveto (page) show 0.3 setgray 72 72 300 100 rectfill 0 setgray showpage } for'
"${gs_base[@]}" -sDEVICE=pdfwrite -sOutputFile="$ippe/photo.pdf" -c \
    '1 0 0 setrgbcolor 0 0 144 216 rectfill 0 1 0 setrgbcolor 144 0 144 216 rectfill 0 0 1 setrgbcolor 0 216 288 216 rectfill showpage'
for res in 300 600; do
    for type in sgray-8:18 srgb-8:19 cmyk-8:6; do
        dir="$ippe/pwg-raster-samples-${res}dpi/${type%%:*}"
        mkdir -p "$dir"
        sample() { # sample NAME PDF WIDTH HEIGHT (points)
            "${gs_base[@]}" -sDEVICE=pwgraster -r"$res" -dcupsColorSpace="${type#*:}" -dcupsBitsPerColor=8 \
                -dDEVICEWIDTHPOINTS="$3" -dDEVICEHEIGHTPOINTS="$4" -dFIXEDMEDIA -dPDFFitPage \
                -sOutputFile="$dir/$1-${type%%:*}-${res}dpi.pwg" -f "$2" 2>/dev/null
        }
        sample onepage-a4 "$ippe/onepage.pdf" 595 842
        sample onepage-letter "$ippe/onepage.pdf" 612 792
        sample document-a4 "$ippe/document.pdf" 595 842
        sample document-letter "$ippe/document.pdf" 612 792
        sample color.jpg-4x6 "$ippe/photo.pdf" 288 432
        [ "${type%%:*}" = srgb-8 ] || sample gray.jpg-4x6 "$ippe/photo.pdf" 288 432
    done
done
# ipptool reads every FILE of the test; the samples of resolutions and
# raster types the printer does not offer are skipped, so they stay empty.
grep -o 'FILE pwg-raster-samples[^ ]*' "$ippe/ipp-everywhere.test" | cut -c6- | sort -u | while read -r sample; do
    [ -f "$ippe/$sample" ] || { mkdir -p "$ippe/$(dirname "$sample")"; : >"$ippe/$sample"; }
done
set +e
(cd "$ippe" && timeout 900 ipptool -t -I -T 120 -f onepage.pdf "$(uri cmyk)" ipp-everywhere.test) \
    >"$work/ippeve.out" 2>&1
set -e
passed=$(grep -c '\[PASS\]' "$work/ippeve.out" || true)
failed=$(grep -c '\[FAIL\]' "$work/ippeve.out" || true)
skipped=$(grep -c '\[SKIP\]' "$work/ippeve.out" || true)
echo "printer-app: IPP Everywhere self-test: $passed passed, $failed failed, $skipped skipped" >&2
grep -B1 -A12 '\[FAIL\]' "$work/ippeve.out" | grep -v '^\s*$' | head -60 >&2 || true
# What the failed tests found wrong.  Three findings are PAPPL 1.3's own:
# it has no page overrides (overrides-supported), lists two
# uri-security-supported values for one printer-uri-supported, and returns
# job-name twice (name and text) in Get-Jobs.  Anything else is ours.
unexpected=$(awk '/\[FAIL\]/ {failed = 1; next} /\[(PASS|SKIP)\]/ {failed = 0}
                 failed && /EXPECTED:|GOT:|Duplicate|request failed/' "$work/ippeve.out" |
    grep -Ev 'EXPECTED: overrides-supported|SAME-COUNT-AS uri-(security|authentication)-supported|Duplicate "job-name"' ||
    true)
[ -z "$unexpected" ] || fail "IPP Everywhere self-test failures: $unexpected"

kill -0 "$server_pid" 2>/dev/null || fail "the server stopped during the tests"

# ---- the web interface: the server again, now with its web pages, on the
# same state file (the printers come back from it).  Pages that need no
# login are fetched over TCP; the printer page's buttons are pressed over
# the local socket, where PAPPL lets its user act as administrator.
stop_server
start_server listen-hostname=127.0.0.1 spool-directory="$work/spool" log-file="$work/server.log" log-level=debug \
    state-file="$work/state" file-directories="$work/out"
version=$("$inkband" --version | awk 'NR == 1 {print $2}')
python3 "$helpers" web-pages "$port" "$version" k=K cmy=CMY cmyk=CMYK six=CMY || fail "the web pages are wrong"
# IPP says the same of the supplies: four inks of unknown level (-2).
cat >"$work/supplies.test" <<'EOF'
{
	NAME "Supplies"
	OPERATION Get-Printer-Attributes
	GROUP operation-attributes-tag
	ATTR charset attributes-charset utf-8
	ATTR naturalLanguage attributes-natural-language en
	ATTR uri printer-uri $uri
	ATTR keyword requested-attributes marker-names,marker-levels,marker-colors,printer-supply
	STATUS successful-ok
	EXPECT marker-names COUNT 4 WITH-ALL-VALUES "/^(Cyan|Magenta|Yellow|Black) ink$$/"
	EXPECT marker-levels COUNT 4 WITH-ALL-VALUES -2
	EXPECT printer-supply COUNT 4 WITH-ALL-VALUES "/level=-2;/"
}
EOF
timeout 60 ipptool -t "$(uri cmyk)" "$work/supplies.test" >"$work/supplies.out" 2>&1 ||
    { cat "$work/supplies.out" >&2; fail "the supplies' IPP attributes are wrong"; }
# Print Test Page: a job of its own whose stream decodes to one page of the
# test page's inks, fitted to the default A4 sheet at 600 dpi.
for target in cmyk:F2:CMYK k:S2:K; do
    IFS=: read -r printer config planes <<<"$target"
    banner=$(timeout 120 python3 "$helpers" web-action "$socket" "$printer" print-test-page)
    [ "$banner" = "Test page printed." ] || fail "Print Test Page on $printer: $banner"
    deadline=$(( $(date +%s) + 60 ))
    # Looked up through the local socket, as an administrator: the test
    # page is the web user's job, whose name Get-Jobs hides from others.
    until id=$(appcmd jobs -d "$printer" | awk '/ Test Page$/ { print $1; exit }'); [ -n "$id" ]; do
        [ "$(date +%s)" -lt "$deadline" ] || fail "no test page job on $printer"
        sleep 0.2
    done
    expect_completed "$printer" "$id"
    python3 "$helpers" check-stream "$inkband" "$(output "$printer" Test_Page)" --config "$config" \
        --page-size 4960x7016 --pages 1 --planes "$planes" || fail "the test page printed wrong on $printer"
done
banner=$(timeout 60 python3 "$helpers" web-action "$socket" k identify-printer)
[ "$banner" = "Printer identified." ] || fail "Identify Printer: $banner"
echo "printer-app: web pages show inkband, its icons and unknown supplies; Print Test Page prints" >&2
kill -0 "$server_pid" 2>/dev/null || fail "the server stopped during the web checks"
# ---- last: the server killed while Ghostscript renders; the child dies
# with it and leaves no temporary file.
id=$(submit k long-killed "$work/docs/long.pdf" printer-resolution=300dpi)
gs_pid=$(wait_gs)
kill -KILL "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=""
for _ in $(seq 100); do kill -0 "$gs_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$gs_pid" 2>/dev/null && fail "Ghostscript ($gs_pid) still runs after the server was killed"
leftover=$(find "${TMPDIR:-/tmp}" -maxdepth 1 -name 'inkband-gs-*' -newer "$work/docs/long.pdf" 2>/dev/null | head -3)
[ -z "$leftover" ] || fail "temporary files left: $leftover"
echo "printer-app: the server killed, its Ghostscript died with it" >&2
echo "printer-app: all checks passed" >&2
