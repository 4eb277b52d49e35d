# Jobs attacked where they meet: the order a busy printer takes its queue
# in, held and cancelled jobs in it, job ids after kill -9 while other jobs
# print, and the files of jobs that did not end well.  Sourced by
# scripts/test.d/57-printer-app-security.sh with its server running
# ($work, $admin, $password, print, wait_job, job_line, no_leftovers,
# request, uri, start_server, stop_server and "${options[@]}" are
# the step's).
# shellcheck shell=bash disable=SC2154

# print_on PRINTER NAME FILE TYPE: Print-Job; prints the job id.
print_on() {
    timeout 120 ipptool -tv -f "$3" -d filetype="$4" -d jobname="$2" "$(uri "$1")" "$work/print.test" 2>/dev/null |
        sed -n 's/.*job-id (integer) = \([0-9]*\).*/\1/p' | head -1 || true
}
expect_state() { # expect_state PRINTER ID STATE
    local line; line=$(wait_job "$1" "$2")
    [[ "$line" == *,"$3",* ]] || fail "job $2 on $1 should be $3: $line"
}
# A small PNG (queued: it is spooled, unlike a PWG raster, which a busy
# printer turns away), a PNG cut off inside its pixels and one that is
# garbage behind its signature.
python3 - "$work/docs" <<'PY'
import random, struct, sys, zlib
def png(path, width, height, rows, cut=None):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    data = zlib.compress(b"".join(b"\0" + row for row in rows), 6)
    body = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    body += chunk(b"IDAT", data[:cut] if cut else data) + (b"" if cut else chunk(b"IEND", b""))
    open(path, "wb").write(body)
rng = random.Random(33)
png(sys.argv[1] + "/tiny.png", 64, 48, [bytes([0, 160, 230] * 64)] * 48)
noise = [bytes(rng.randrange(256) for _ in range(900 * 3)) for _ in range(900)]
png(sys.argv[1] + "/cut.png", 900, 900, noise, cut=900 * 900 * 3 // 2)
open(sys.argv[1] + "/bad.png", "wb").write(b"\x89PNG\r\n\x1a\n" + bytes(rng.randrange(256) for _ in range(300)))
PY

# A long job whose output stays small (blank pages): it keeps its printer
# busy, within max-file-size.
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sPAPERSIZE=a4 -sOutputFile="$work/docs/blank.pdf" -c \
    '1 1 400 { pop 0.9 setgray 72 72 2 2 rectfill showpage } for'
busy_on() { # busy_on PRINTER NAME: the id of a long job once it prints
    local id deadline=$(($(date +%s) + 60))
    id=$(print_on "$1" "$2" "$work/docs/blank.pdf" application/pdf)
    [ -n "$id" ] || fail "the long job on $1 was refused"
    until [[ "$(job_line "$1" "$id")" == *,processing,* ]]; do
        [ "$(date +%s)" -lt "$deadline" ] || fail "job $id on $1 did not start: $(job_line "$1" "$id")"
        sleep 0.2
    done
    echo "$id"
}

# ---- a busy printer's queue starts oldest first; a held job waits for its
# release, a cancelled one never starts
request hold.test Hold-Job printer-uri 'ATTR integer job-id $id' 'STATUS successful-ok'
request release.test Release-Job printer-uri 'ATTR integer job-id $id' 'STATUS successful-ok'
busy=$(busy_on k order-busy)
queued=()
for n in 1 2 3 4 5; do
    id=$(print_on k "order-$n" "$work/docs/tiny.png" image/png)
    [ -n "$id" ] || fail "queued job order-$n was refused"
    queued+=("$id")
done
# Holding and releasing another's job takes an administrator (the step's).
as_admin="ipp://$admin:$password@127.0.0.1:$port/ipp/print/k"
out=$(timeout 30 ipptool -tv -d id="${queued[1]}" "$as_admin" "$work/hold.test" 2>&1) ||
    fail "Hold-Job ${queued[1]} failed: $(grep -m2 'status-\|FAIL' <<<"$out" | tr '\n' ' ')"
timeout 30 ipptool -t -d id="${queued[3]}" "$(uri k)" "$work/cancel.test" >/dev/null || fail "Cancel-Job ${queued[3]} failed"
timeout 30 ipptool -t -d id="$busy" "$(uri k)" "$work/cancel.test" >/dev/null || fail "Cancel-Job $busy failed"
for n in 0 2 4; do expect_state k "${queued[$n]}" completed; done
[[ "$(job_line k "${queued[1]}")" == *,pending-held,* ]] || fail "the held job ${queued[1]}: $(job_line k "${queued[1]}")"
timeout 30 ipptool -t -d id="${queued[1]}" "$as_admin" "$work/release.test" >/dev/null || fail "Release-Job ${queued[1]} failed"
expect_state k "${queued[1]}" completed
expect_state k "${queued[3]}" canceled
started=$(server_log | grep -o '\[Job [0-9]*\] Starting print job' | grep -o '[0-9]*' |
    grep -xE "$(IFS='|'; echo "${queued[*]}")" | tr '\n' ' ')
expected="${queued[0]} ${queued[2]} ${queued[4]} ${queued[1]} "
[ "$started" = "$expected" ] || fail "the queue started jobs $started; expected $expected"
for n in 0 1 2 4; do
    [ "$(find "$work/out/k" -name "${queued[$n]}-order-$((n + 1)).prn" | wc -l)" -eq 1 ] ||
        fail "no single output of job ${queued[$n]}: $(ls "$work/out/k")"
done
no_leftovers "$busy-*" "${queued[3]}-*"
echo "printer-app-security: a busy printer's queue started $started(oldest first, the held job on its release, the cancelled one never)" >&2

# ---- a job held until a time waits for it, then prints by itself
request print-held.test Print-Job printer-uri 'ATTR mimeMediaType document-format image/png' \
    'ATTR name job-name held-until' 'GROUP job-attributes-tag' 'ATTR dateTime job-hold-until-time $until' \
    'FILE $filename'
until_s=$(($(date +%s) + 4))
out=$(timeout 30 ipptool -tv -f "$work/docs/tiny.png" -d until="$(date -u -d "@$until_s" +%Y-%m-%dT%H:%M:%SZ)" \
    "$(uri k)" "$work/print-held.test" 2>&1) || fail "Print-Job held until a time failed: $(grep -m2 'status-' <<<"$out")"
held=$(sed -n 's/.*job-id (integer) = \([0-9]*\).*/\1/p' <<<"$out" | head -1)
[[ "$(job_line k "$held")" == *,pending-held,* ]] || fail "the job held until a time: $(job_line k "$held")"
expect_state k "$held" completed
[ "$(date +%s)" -ge "$until_s" ] || fail "the job held until $until_s printed before it"
echo "printer-app-security: a job held 4 s ahead printed once the time had come" >&2

# ---- jobs that did not end well leave no file: one refused before its
# first page, one cut off inside its pixels
bad=$(print_on k bad-before "$work/docs/bad.png" image/png)
cut=$(print_on k cut-inside "$work/docs/cut.png" image/png)
expect_state k "$bad" aborted
expect_state k "$cut" aborted
no_leftovers '*bad-before*' '*cut-inside*'
echo "printer-app-security: a job refused before its first page and one cut off inside its pixels leave no file" >&2

# ---- kill -9 while another printer prints: the jobs that ended since the
# last saved state keep their ids, none is given twice
mkdir -p "$work/out/k2"
chown "$svc" "$work/out/k2"
appcmd add -d k2 -v "file://$work/out/k2" -m inkband_k >/dev/null || fail "could not add printer k2"
long=$(busy_on k2 ids-long)
done_ids=()
for n in 1 2 3; do
    id=$(print_on k "ids-$n" "$work/docs/tiny.png" image/png)
    expect_state k "$id" completed
    done_ids+=("$id")
done
stop_server KILL
start_server "${options[@]}"
after=$(print_on k ids-after "$work/docs/tiny.png" image/png)
expect_state k "$after" completed
for id in "${done_ids[@]}"; do
    [ "$after" -gt "$id" ] || fail "job id $after given again after kill -9 (job $id had it)"
done
twice=$(find "$work/out/k" -type f -name '[0-9]*-*.prn' -printf '%f\n' | cut -d- -f1 | sort | uniq -d | head -3)
[ -z "$twice" ] || fail "output files share job ids after kill -9: $twice"
leftover=$(find "$work/out/k2" -name "$long-*" -o -name '.inkband-partial-*')
[ -z "$leftover" ] || fail "the job killed on k2 left files: $leftover"
echo "printer-app-security: kill -9 beside 3 finished jobs (${done_ids[*]}): the next job is $after, no id on two files" >&2
