# The printer application under load: one server, two printers, 16 clients
# at once with 25 jobs each of mixed documents (PDF, JPEG, PNG, text, PWG
# raster), over 10 server starts on the same state, while other jobs are
# cancelled, held and released and a third printer is deleted as it prints.
# No crash, every job once, each output the bytes of its document printed
# alone, jobs started in creation order per printer, memory flat from start
# to start.  Run in the release build, under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer (fewer jobs there:
# see the table below).
#   INKBAND_LOAD_BUILDS="release asan tsan"   the builds to run (all three by default)
#   INKBAND_LOAD_ROUNDS=N, INKBAND_LOAD_JOBS=N  server starts and jobs per client instead of the table's
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_test_packages
need_clang_packages
need_packages libpappl-dev libpam0g-dev libcups2-dev cups-ipp-utils ghostscript paps python3

# build: sanitizers, compiler, rounds (server starts), jobs per client.  The
# sanitized servers are 3 to 10 times slower; they take fewer jobs, still
# from 16 clients at once.
declare -A settings=(
    [release]="::10:25"
    [asan]="address,undefined::10:16"
    [tsan]="thread:clang:10:8"
)
clients=16
helpers="$INKBAND_ROOT/tests/printer-app/helpers.py"
source "$INKBAND_ROOT/tests/printer-app/server.sh"
app_binary=/nonexistent # set per build below; pa_begin links it
pa_begin
mkdir -p "$work/docs"

# ---- the documents, small so that 400 jobs a round take seconds
gs_base=(gs -q -dSAFER -dBATCH -dNOPAUSE)
"${gs_base[@]}" -sDEVICE=pdfwrite -sPAPERSIZE=a4 -dFIXEDMEDIA -sOutputFile="$work/docs/doc.pdf" -c \
    '/Helvetica findfont 30 scalefont setfont 72 700 moveto (load) show 0 0 1 setrgbcolor 72 500 100 100 rectfill showpage'
"${gs_base[@]}" -sDEVICE=png16m -g120x90 -sOutputFile="$work/docs/doc.png" -c '1 0.5 0 setrgbcolor clippath fill showpage'
"${gs_base[@]}" -sDEVICE=jpeggray -g90x120 -dJPEGQ=90 -sOutputFile="$work/docs/doc.jpg" -c '0.3 setgray clippath fill showpage'
printf 'load test\n\tsecond line\n' >"$work/docs/doc.txt"
"${gs_base[@]}" -sDEVICE=pwgraster -r150 -dcupsColorSpace=18 -dcupsBitsPerColor=8 -dDEVICEWIDTHPOINTS=144 \
    -dDEVICEHEIGHTPOINTS=144 -dFIXEDMEDIA -sOutputFile="$work/docs/doc.pwg" -c '0.5 setgray 20 20 60 60 rectfill showpage' 2>/dev/null
documents=(pdf:application/pdf jpg:image/jpeg png:image/png txt:text/plain pwg:image/pwg-raster)

# Print-Job in draft (the lowest resolution), with a name; Cancel, Hold,
# Release and Delete-Printer; the printer's id.
request print.test Print-Job printer-uri 'ATTR mimeMediaType document-format $filetype' 'ATTR name job-name $jobname' \
    'GROUP job-attributes-tag' 'ATTR enum print-quality 3' 'FILE $filename'
request cancel.test Cancel-Job printer-uri 'ATTR integer job-id $id' 'STATUS successful-ok'
request hold.test Hold-Job printer-uri 'ATTR integer job-id $id' 'STATUS successful-ok'
request release.test Release-Job printer-uri 'ATTR integer job-id $id' 'STATUS successful-ok'
request delete.test Delete-Printer system-uri 'ATTR integer printer-id $id' 'STATUS successful-ok'
request printer-id.test Get-Printer-Attributes printer-uri 'ATTR keyword requested-attributes printer-id' 'DISPLAY printer-id'

# submit PRINTER NAME DOC: Print-Job, sent again while the printer turns a
# PWG raster away as busy (as CUPS does); prints the job id.
submit() {
    local printer=$1 name=$2 doc=${3%%:*} type=${3#*:} out deadline=$(($(date +%s) + 300))
    while :; do
        out=$(timeout 120 ipptool -tv -f "$work/docs/doc.$doc" -d filetype="$type" -d jobname="$name" \
            "$(uri "$printer")" "$work/print.test" 2>&1 || true)
        [[ "$out" == *server-error-busy* ]] || break
        [ "$(date +%s)" -lt "$deadline" ] || { echo "$name: busy for 300 s" >&2; return 1; }
        sleep 0.05
    done
    local id
    id=$(echo "$out" | sed -n 's/.*job-id (integer) = \([0-9]*\).*/\1/p' | head -1)
    [ -n "$id" ] || { echo "$name: no job id:" >&2; tail -15 <<<"$out" >&2; return 1; }
    echo "$id"
}
# client NUMBER ROUND JOBS: its jobs, one document after the other, to
# printer a (odd clients) or b; writes "PRINTER ID NAME DOC" lines.
client() {
    local c=$1 round=$2 jobs=$3 j printer=a doc id
    [ $((c % 2)) -eq 1 ] || printer=b
    for j in $(seq 1 "$jobs"); do
        doc=${documents[$(((c + j) % ${#documents[@]}))]}
        id=$(submit "$printer" "L$round-$c-$j-${doc%%:*}" "$doc") || return 1
        echo "$printer $id L$round-$c-$j-${doc%%:*} ${doc%%:*}"
    done >"$work/round$round/client$c"
}
ended() { # ended PRINTER ID: the job's state once it has ended
    local line; line=$(wait_job "$1" "$2" 600); echo "$line" | cut -d, -f3
}
rss() { awk '/^VmRSS/ {print $2}' "/proc/$server_pid/status"; }

load_build() { # load_build NAME
    local build_name=$1 sanitize compiler rounds jobs
    IFS=: read -r sanitize compiler rounds jobs <<<"${settings[$1]}"
    rounds=${INKBAND_LOAD_ROUNDS:-$rounds} jobs=${INKBAND_LOAD_JOBS:-$jobs}
    local build="$INKBAND_ROOT/build/printer-app${sanitize:+-sanitize}"
    [ "$build_name" != tsan ] || build="$INKBAND_ROOT/build/printer-app-tsan"
    local cc=()
    [ -z "$compiler" ] || cc=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    cmake -S "$INKBAND_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINKBAND_SANITIZE="$sanitize" \
        "${cc[@]}" -DINKBAND_WERROR="${INKBAND_WERROR:-OFF}" -DINKBAND_BENCH=OFF -DINKBAND_PRINTER_APP=ON >/dev/null
    cmake --build "$build" -j "$INKBAND_JOBS" --target inkband_printer_app >/dev/null
    ln -sfn "$build/tools/printer-app/inkband-printer-app" "$work/bin/$name"
    if [ "$build_name" = release ]; then
        mkdir -p "$work/client"
        ln -sfn "$build/tools/printer-app/inkband-printer-app" "$work/client/$name"
    fi
    rm -rf "$work/out" "$work/state" "$work/state.job-ids" "$work/spool" "$work/round"*
    mkdir -p "$work/out/a" "$work/out/b" "$work/out/c" "$work/spool" "$work/alone"
    : >"$work/server.log"
    local server_options=(listen-hostname=127.0.0.1 spool-directory="$work/spool" log-file="$work/server.log"
        log-level=debug state-file="$work/state" server-options=no-web-interface auth-service=none
        file-directories="$work/out" max-active-jobs=1000 max-completed-jobs=1000
        # Every client here comes from 127.0.0.1: the share of one address
        # and of its jobs waiting for their document is the whole server's.
        max-client-connections=256 max-client-waiting-jobs=1000)
    start_server "${server_options[@]}"
    appcmd add -d a -v "file://$work/out/a" -m inkband_cmyk >/dev/null
    appcmd add -d b -v "file://$work/out/b" -m inkband_k >/dev/null
    # Each document printed alone on each printer: what every load job must match.
    local printer doc id
    for printer in a b; do
        for doc in "${documents[@]}"; do
            id=$(submit "$printer" "alone-${doc%%:*}" "$doc")
            [ "$(ended "$printer" "$id")" = completed ] || fail "$build_name: $doc alone on $printer did not complete"
            mv "$work/out/$printer/$id-alone-${doc%%:*}.prn" "$work/alone/$printer-${doc%%:*}.prn"
        done
    done
    local round rsses=() started_at total=0 seconds
    started_at=$(date +%s)
    for round in $(seq 1 "$rounds"); do
        [ "$round" -eq 1 ] || start_server "${server_options[@]}"
        mkdir -p "$work/round$round"
        : >"$work/round$round/mixed"
        load_round "$build_name" "$round" "$jobs"
        total=$((total + clients * jobs))
        kill -0 "$server_pid" 2>/dev/null || fail "$build_name: the server died in round $round"
        rsses+=("$(rss)")
        echo "    $build_name: round $round done at $(($(date +%s) - started_at)) s, RSS ${rsses[-1]} KiB" >&2
        stop_server
        grep -q 'ERROR: \(Address\|Thread\|Undefined\)Sanitizer\|runtime error:' "$work/server.out" 2>/dev/null &&
            fail "$build_name: sanitizer report in round $round: $(grep -m3 'Sanitizer\|runtime error' "$work/server.out")"
    done
    seconds=$(($(date +%s) - started_at))
    echo "printer-app-load: $build_name: $total jobs from $clients clients over $rounds server starts in $seconds s; RSS per round (KiB): ${rsses[*]}" >&2
    if [ -z "$sanitize" ] && [ "${#rsses[@]}" -ge 8 ]; then
        # Flat from start to start: the last three rounds' median within a
        # third of that of rounds 3 to 5 (the first two start with less
        # history: the state keeps up to max-completed-jobs, 1000, reached
        # in round 3; one server's RSS after 400 jobs varies by tens of MB
        # with its threads' malloc arenas).  And no round's server past
        # 300 MiB: it measures 100 to 160 after its 400 jobs, and a leak of
        # each job's page or context would add hundreds.
        local first last most
        most=$(printf '%s\n' "${rsses[@]}" | sort -n | tail -1)
        [ "$most" -lt $((300 * 1024)) ] || fail "$build_name: a server took $most KiB: RSS ${rsses[*]} KiB"
        first=$(printf '%s\n' "${rsses[@]:2:3}" | sort -n | sed -n 2p)
        last=$(printf '%s\n' "${rsses[@]: -3}" | sort -n | sed -n 2p)
        [ "$last" -lt $((first + first / 3)) ] || fail "$build_name: the server grows: RSS ${rsses[*]} KiB"
    fi
}

load_round() { # load_round BUILD ROUND JOBS
    local build_name=$1 round=$2 jobs=$3 c pids=() dir="$work/round$2" mixer round_start log_offset
    round_start=$(date +%s)
    log_offset=$(stat -c %s "$work/server.log")
    # A third printer, added in one round and deleted in the next as it prints.
    local c_id=""
    if appcmd printers | grep -qx c; then
        c_id=$(timeout 20 ipptool -tv "$(uri c)" "$work/printer-id.test" | sed -n 's/.*printer-id (integer) = \([0-9]*\).*/\1/p' | head -1)
    else
        appcmd add -d c -v "file://$work/out/c" -m inkband_k >/dev/null
    fi
    for c in $(seq 1 "$clients"); do
        client "$c" "$round" "$jobs" &
        pids+=($!)
    done
    mix "$round" "$c_id" &
    mixer=$!
    for pid in "${pids[@]}"; do wait "$pid" || server_lost "$build_name" "$round"; done
    wait "$mixer" || fail "$build_name: the cancel/hold/delete client failed in round $round"
    echo "    $build_name: round $round: $(cat "$dir"/client* | wc -l) jobs sent in $(($(date +%s) - round_start)) s" >&2
    # Every job ends completed, once, with the bytes of its document alone.
    local printer id jobname doc state files deadline=$(($(date +%s) + 600))
    for printer in a b; do
        while timeout 20 ipptool -c "$(uri "$printer")" "$work/jobs.test" | grep -q ',\(pending\|processing\|pending-held\),'; do
            [ "$(date +%s)" -lt "$deadline" ] || fail "$build_name: round $round: jobs on $printer did not end"
            sleep 0.3
        done
        timeout 20 ipptool -c "$(uri "$printer")" "$work/jobs.test" | sed "s/^/$printer,/" >>"$dir/states"
    done
    state_of() { grep -m1 "^$1,$2," "$dir/states" | cut -d, -f4; }
    while read -r printer id jobname doc; do
        state=$(state_of "$printer" "$id")
        [ "$state" = completed ] || fail "$build_name: round $round: job $id $jobname on $printer is $state"
        files=("$work/out/$printer/$id-$jobname"*.prn)
        [ ${#files[@]} -eq 1 ] && [ -f "${files[0]}" ] || fail "$build_name: job $id $jobname: outputs ${files[*]}"
        cmp -s "${files[0]}" "$work/alone/$printer-$doc.prn" ||
            fail "$build_name: job $id $jobname differs from $doc printed alone on $printer"
    done < <(cat "$dir"/client* "$dir/released")
    while read -r printer id jobname; do
        state=$(state_of "$printer" "$id")
        [ "$state" = canceled ] || fail "$build_name: round $round: cancelled job $id on $printer is $state"
        [ -z "$(find "$work/out/$printer" -name "$id-*")" ] || fail "$build_name: the cancelled job $id left a file"
    done <"$dir/cancelled"
    # No file but those of the jobs, no id twice, nothing partial.
    local expected actual
    expected=$(cat "$dir"/client* "$dir/released" | wc -l)
    actual=$(find "$work/out/a" "$work/out/b" \( -name "*-L$round-*.prn" -o -name "*-H$round-*.prn" \) | wc -l)
    [ "$expected" -eq "$actual" ] || fail "$build_name: round $round: $actual outputs for $expected jobs"
    for printer in a b; do
        [ -z "$(find "$work/out/$printer" -name '*.prn' -printf '%f\n' | cut -d- -f1 | sort | uniq -d)" ] ||
            fail "$build_name: two outputs carry one job id on $printer"
    done
    [ -z "$(find "$work/out" -name '.inkband-partial-*')" ] || fail "$build_name: partial outputs left"
    # Creation order: the queued jobs of a printer start oldest first
    # (those held and released aside).
    local held order
    held=$(cut -d' ' -f2 "$dir/released" | tr '\n' ' ')
    for printer in a b; do
        order=$(tail -c +"$((log_offset + 1))" "$work/server.log" | sed -n "s/.*\[Printer $printer\] Starting job \([0-9]*\)\./\1/p" |
            awk -v held=" $held" 'index(held, " " $1 " ") == 0' | awk -v r="$round" '
                {if (NR > 1 && $1 <= last) {print "job " $1 " after " last; exit} last = $1}')
        [ -z "$order" ] || fail "$build_name: round $round: printer $printer started $order"
    done
    # The deleted printer is gone, and so are its files.
    if [ -n "$c_id" ]; then
        appcmd printers | grep -qx c && fail "$build_name: printer c was not deleted"
    fi
    rm -f "$work/out/c/"*
}

# server_lost BUILD ROUND: a client failed; how the server ended, or where
# its threads wait when it still runs.
server_lost() {
    if kill -0 "$server_pid" 2>/dev/null; then
        timeout 60 gdb -p "$server_pid" -batch -ex 'thread apply all bt 12' 2>/dev/null | grep '^#\|^Thread' | head -150 >&2 || true
        fail "$1: a client failed in round $2; the server still runs"
    fi
    local status=0
    wait "$server_pid" || status=$?
    server_pid=""
    fail "$1: a client failed in round $2; the server ended with status $status"
}

# mix ROUND C-ID: jobs cancelled while queued or printing, jobs held and
# released, and printer c deleted while it prints.
mix() {
    local round=$1 c_id=$2 dir="$work/round$1" n id ids=()
    : >"$dir/cancelled"
    : >"$dir/released"
    for n in 1 2 3; do
        id=$(submit a "X$round-$n-pdf" pdf:application/pdf) || return 1
        if timeout 30 ipptool -t -d id="$id" "$(uri a)" "$work/cancel.test" >/dev/null; then
            echo "a $id X$round-$n-pdf" >>"$dir/cancelled"
        else
            echo "a $id X$round-$n-pdf pdf" >>"$dir/released" # printed already: not cancelled
        fi
        id=$(submit b "H$round-$n-png" png:image/png) || return 1
        if timeout 30 ipptool -t -d id="$id" "$(uri b)" "$work/hold.test" >/dev/null; then ids+=("$id:H$round-$n-png"); else
            echo "b $id H$round-$n-png png" >>"$dir/released"; fi # printing already: not held
        sleep 0.3
    done
    if [ -n "$c_id" ]; then
        for n in 1 2 3 4; do submit c "C$round-$n" pdf:application/pdf >/dev/null || return 1; done
        timeout 30 ipptool -t -d id="$c_id" "ipp://127.0.0.1:$port/ipp/system" "$work/delete.test" >/dev/null ||
            { echo "Delete-Printer $c_id failed" >&2; return 1; }
    fi
    for id in "${ids[@]}"; do
        timeout 30 ipptool -t -d id="${id%%:*}" "$(uri b)" "$work/release.test" >/dev/null || { echo "Release-Job ${id%%:*} failed" >&2; return 1; }
        echo "b ${id%%:*} ${id#*:} png" >>"$dir/released"
    done
}

# The client verbs (add, printers) are the release build's whichever server
# runs: under ThreadSanitizer they report a printer added as not added.
appcmd() { kill -0 "$server_pid" 2>/dev/null || fail "the server has stopped"; timeout 60 "$work/client/$name" "$@"; }
builds=${INKBAND_LOAD_BUILDS:-release asan tsan}
[[ " $builds " == *" release "* ]] || builds="release-client $builds"
for build_name in $builds; do
    if [ "$build_name" = release-client ]; then
        # Only the client verbs of the release build.
        cmake -S "$INKBAND_ROOT" -B "$INKBAND_ROOT/build/printer-app" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DINKBAND_WERROR="${INKBAND_WERROR:-OFF}" -DINKBAND_BENCH=OFF -DINKBAND_PRINTER_APP=ON >/dev/null
        cmake --build "$INKBAND_ROOT/build/printer-app" -j "$INKBAND_JOBS" --target inkband_printer_app >/dev/null
        mkdir -p "$work/client"
        ln -sfn "$INKBAND_ROOT/build/printer-app/tools/printer-app/inkband-printer-app" "$work/client/$name"
        continue
    fi
    [ -n "${settings[$build_name]:-}" ] || fail "unknown build '$build_name'"
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1}
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$INKBAND_ROOT/tests/printer-app/tsan.supp}
    load_build "$build_name"
done
echo "printer-app-load: all checks passed" >&2
