# Documents that would keep a printer busy for good, sourced by
# scripts/test.d/57-printer-app-security.sh once its server runs: PostScript
# loops, a memory bomb and a page flood held to the children's limits, a
# cancel that ends a job whatever Ghostscript does, a PWG raster promising
# 2^31-1 lines sent chunked, a page range beyond the document named to the
# client, Ghostscript, paps and the server without shadow or capabilities,
# the authentication process with shadow alone and killed, and
# SIGTERM with such jobs in flight within the unit's stop timeout.
# shellcheck shell=bash disable=SC2154  # the step's variables: $work, $unit, $svc, options, ...

# The server started as 57 starts it has no capability: its authentication
# process is forked all the same, and the server says that it keeps shadow.
grep -q 'keep the group shadow: it has no CAP_SETGID' <(server_log) ||
    fail "the server without CAP_SETGID did not warn that it keeps shadow"
# auth_process SERVER-PID: the pid of the server's authentication process.
auth_process() { pgrep -P "$1" -x inkband-auth || true; }
old_auth=$(auth_process "$server_pid")
[ -n "$old_auth" ] || fail "the server has no authentication process"

# The server again with the unit's capabilities (CAP_SETGID and CAP_SETPCAP,
# for the start to drop shadow and every capability with) and small limits,
# so that a loop reaches them in seconds.
ambient=$(sed -n 's/^AmbientCapabilities=//p' "$unit")
[ "$ambient" = "CAP_SETGID CAP_SETPCAP" ] || fail "the unit's capabilities have changed ($ambient): update this test"
stop_server
for _ in $(seq 50); do kill -0 "$old_auth" 2>/dev/null || break; sleep 0.1; done
kill -0 "$old_auth" 2>/dev/null && fail "the authentication process $old_auth outlived its server"
server_prefix=(env TMPDIR="$work/run" setpriv --reuid="$svc" --regid="$svc" --init-groups --inh-caps=+setgid,+setpcap
    --ambient-caps=+setgid,+setpcap --no-new-privs)
log_lines=$(grep -c '' "$work/server.log")
start_server "${options[@]}" document-cpu-time=5 document-memory=268435456 document-pages=50
stop_timeout=$(sed -n 's/^TimeoutStopSec=\([0-9]*\)s$/\1/p' "$unit")
[ -n "$stop_timeout" ] || fail "the unit has no TimeoutStopSec in seconds"

request job-message.test Get-Job-Attributes printer-uri 'ATTR integer job-id $id' \
    'ATTR keyword requested-attributes job-state,job-state-message' 'DISPLAY job-state-message'
request ranged.test Print-Job printer-uri 'ATTR mimeMediaType document-format $filetype' 'ATTR name job-name $jobname' \
    'GROUP job-attributes-tag' 'ATTR rangeOfInteger page-ranges $ranges' 'FILE $filename' 'STATUS successful-ok'
job_message() { # job_message ID: the job's job-state-message
    timeout 20 ipptool -tv -d id="$1" "$(uri k)" "$work/job-message.test" 2>/dev/null |
        sed -n 's/^ *job-state-message ([^)]*) = //p' | head -1 || true
}
gs_of_server() { pgrep -u "$svc" -x gs || true; }
wait_processing() { # wait_processing ID: until the job prints (at most 30 s)
    local deadline=$(($(date +%s) + 30))
    until [[ "$(job_line k "$1")" == *,processing,* ]]; do
        [ "$(date +%s)" -lt "$deadline" ] || fail "job $1 did not start: $(job_line k "$1")"
        sleep 0.2
    done
}
ps_doc() { printf '%%!PS\n%s\n' "$2" >"$work/docs/$1.ps"; }

lp_gid=$(getent group lp | cut -d: -f3)
shadow_gid=$(getent group shadow | cut -d: -f3)
# privileges PID WHO GROUPS: fails unless the process's supplementary groups
# are GROUPS (gids, in order), and it has no capability, none in its
# bounding set either, and no new privileges.
privileges() {
    local status groups field value
    status=$(cat "/proc/$1/status") || fail "$2 ($1) is gone before it was looked at"
    groups=$(sed -n 's/^Groups:[[:space:]]*//p' <<<"$status" | xargs)
    [ "$groups" = "$3" ] || fail "$2 has the groups '$groups', not '$3' (lp $lp_gid, shadow $shadow_gid)"
    for field in CapInh CapPrm CapEff CapAmb CapBnd; do
        value=$(sed -n "s/^$field:[[:space:]]*//p" <<<"$status")
        [ "$((16#$value))" -eq 0 ] || fail "$2 has capabilities: $field $value"
    done
    [ "$(sed -n 's/^NoNewPrivs:[[:space:]]*//p' <<<"$status")" = 1 ] || fail "$2 may gain privileges"
}
# The server and its children keep the groups of their user (lp, for USB
# printers, and its own) but shadow, which is the authentication process's
# alone.
kept_groups=$(id -G "$svc" | tr ' ' '\n' | grep -vx "$shadow_gid" | sort -n | xargs)
[[ " $kept_groups " == *" $lp_gid "* ]] || fail "$svc is not in lp: update this test"
unprivileged() { privileges "$1" "$2" "$kept_groups"; }
unprivileged "$server_pid" "the server"
auth_pid=$(auth_process "$server_pid")
[ -n "$auth_pid" ] || fail "the server with CAP_SETGID has no authentication process"
privileges "$auth_pid" "the authentication process" "$shadow_gid"
grep -q "keep the group shadow\|no CAP_SETPCAP" <(tail -n +"$((log_lines + 1))" "$work/server.log") &&
    fail "the server with the unit's capabilities warns that it keeps them"

# An administrator's password is checked by that process: accepted, a wrong
# one refused; wrong passwords being turned down (2 s each, pam_faildelay)
# hold up no other login.
for case in "$password:successful-ok" "wrong-$password:client-error-not-authenticated"; do
    got=$(ipp "$admin:${case%:*}" /ipp/print/k "$work/pause.test")
    [ "$got" = "${case##*:}" ] || fail "the server without shadow answered $got to a password, expected ${case##*:}"
done
slow=()
for _ in 1 2 3 4 5 6; do
    ipp "$admin:wrong-$password" /ipp/print/k "$work/resume.test" >/dev/null &
    slow+=($!)
done
sleep 0.2 # the wrong logins on their way (each refused after 1 s at the least)
got=$(ipp "$admin:$password" /ipp/print/k "$work/resume.test")
[ "$got" = successful-ok ] || fail "the administrator's login among wrong ones answered $got"
pending=0
for pid in "${slow[@]}"; do kill -0 "$pid" 2>/dev/null && pending=$((pending + 1)); done
[ "$pending" -gt 0 ] || fail "the administrator's login waited for six wrong ones to be refused"
wait "${slow[@]}"
echo "printer-app-security: the server (its groups but shadow) and its authentication process (shadow only) have no capabilities; passwords still checked, $pending of 6 wrong logins still pending when the right one was accepted" >&2

# ---- a loop after a first page is cancelled within a second or two; its
# Ghostscript has neither shadow nor a capability
ps_doc loop 'showpage {} loop'
id=$(print loop "$work/docs/loop.ps" application/postscript)
[ -n "$id" ] || fail "the looping PostScript was refused"
wait_processing "$id"
gs_pid=""
for _ in $(seq 50); do gs_pid=$(gs_of_server | head -1); [ -z "$gs_pid" ] || break; sleep 0.1; done
[ -n "$gs_pid" ] || fail "no Ghostscript for job $id"
unprivileged "$gs_pid" Ghostscript
server_eff=$(sed -n 's/^CapEff:[[:space:]]*//p' "/proc/$server_pid/status")
[ "$((16#$server_eff))" -eq 0 ] || fail "the server runs with effective capabilities $server_eff"
started=$(date +%s%N)
got=$(ipp "" /ipp/print/k "$work/cancel.test" -d id="$id")
[ "$got" = successful-ok ] || fail "Cancel-Job of the looping job answered $got"
wait_job k "$id" 3 | grep -q ',canceled,' || fail "the cancelled loop ended as $(job_line k "$id")"
cancel_ms=$((($(date +%s%N) - started) / 1000000))
kill -0 "$gs_pid" 2>/dev/null && fail "Ghostscript $gs_pid outlived the cancelled job"
echo "printer-app-security: a looping job cancelled in $cancel_ms ms, its Ghostscript gone; it ran without shadow, capabilities or new privileges" >&2

# paps, laying out a text of some 1000 pages (a second or two), likewise.
python3 -c 'import sys; sys.stdout.write("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor\n" * 45000)' \
    >"$work/docs/long.txt"
id=$(print long-text "$work/docs/long.txt" text/plain)
[ -n "$id" ] || fail "the long text was refused"
paps_pid=""
for _ in $(seq 300); do paps_pid=$(pgrep -u "$svc" -x paps | head -1 || true); [ -z "$paps_pid" ] || break; sleep 0.02; done
[ -n "$paps_pid" ] || fail "no paps seen laying out job $id"
unprivileged "$paps_pid" paps
got=$(ipp "" /ipp/print/k "$work/cancel.test" -d id="$id")
wait_job k "$id" 5 | grep -q ',canceled,' || fail "the cancelled text ended as $(job_line k "$id")"
echo "printer-app-security: paps ran without shadow, capabilities or new privileges; the text cancelled" >&2

# ---- loops, a memory bomb and a page flood end at the children's limits
for case in "loop2|{} loop|killed at its limit of 5 s of CPU time" "recursion|/f {f} def f|5 s of CPU time" \
    "grow|/a 0 def { /a [a a] def } loop|5 s of CPU time" \
    "bomb|/l [] def { /l [l 1000000 array] def } loop|out of memory at its limit of 256 MiB" "flood|{ showpage } loop|more than 50 pages"; do
    IFS='|' read -r doc program expected <<<"$case"
    ps_doc "$doc" "$program"
    id=$(print "$doc" "$work/docs/$doc.ps" application/postscript)
    [ -n "$id" ] || fail "the $doc PostScript was refused"
    line=$(wait_job k "$id" 60)
    [[ "$line" == *,aborted,*document-unprintable-error* ]] || fail "$doc ($program) ended as: $line"
    message=$(job_message "$id")
    [[ "$message" == *"$expected"* ]] || fail "$doc ($program): job-state-message '$message' does not say '$expected'"
    [ -z "$(gs_of_server)" ] || fail "$doc: Ghostscript left running: $(gs_of_server)"
done
echo "printer-app-security: loops, recursion, memory bomb and page flood aborted at the limits, the reason told" >&2

# ---- a page range beyond the document: the client is told the page count
"${gs_base[@]}" -sDEVICE=pdfwrite -sOutputFile="$work/docs/three.pdf" -c '1 1 3 { pop showpage } for'
id=$(timeout 60 ipptool -tv -f "$work/docs/three.pdf" -d filetype=application/pdf -d jobname=ranged -d ranges=5-6 \
    "$(uri k)" "$work/ranged.test" 2>/dev/null | sed -n 's/.*job-id (integer) = \([0-9]*\).*/\1/p' | head -1 || true)
[ -n "$id" ] || fail "the ranged job was refused"
line=$(wait_job k "$id" 60)
message=$(job_message "$id")
[[ "$line" == *,aborted,* && "$message" == *"pages 5-6 asked for, beyond the end of a PDF of 3 pages"* ]] ||
    fail "pages 5-6 of 3: $line, job-state-message '$message'"
echo "printer-app-security: pages 5-6 of a 3-page PDF refused: $message" >&2

# ---- a PWG raster promising 2^31-1 lines, sent chunked
python3 "$helpers" lie "$work/docs/small.pwg" "$work/docs/endless.pwg" height 2147483647
# chunked.py PORT URI FILE NAME [DELAY]: Print-Job of FILE in chunks of 512
# bytes (then, DELAY seconds apart, more chunks until killed); prints the
# status line.
cat >"$work/chunked.py" <<'PY'
import socket, struct, sys, time
port, uri, path, name = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
delay = float(sys.argv[5]) if len(sys.argv) > 5 else 0
resource = "/" + uri.split("/", 3)[3]
def attr(tag, key, value):
    value = value.encode()
    return struct.pack(">BH", tag, len(key)) + key.encode() + struct.pack(">H", len(value)) + value
ipp = struct.pack(">BBHI", 2, 0, 0x0002, 1) + b"\x01" + attr(0x47, "attributes-charset", "utf-8") + \
    attr(0x48, "attributes-natural-language", "en") + attr(0x45, "printer-uri", uri) + \
    attr(0x42, "requesting-user-name", "root") + attr(0x42, "job-name", name) + \
    attr(0x49, "document-format", "image/pwg-raster") + b"\x03"
body = ipp + open(path, "rb").read()
s = socket.create_connection(("127.0.0.1", port), timeout=60)
s.sendall(("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/ipp\r\n"
           "Transfer-Encoding: chunked\r\n\r\n" % (resource, port)).encode())
def chunk(data):
    s.sendall(b"%x\r\n" % len(data) + data + b"\r\n")
for i in range(0, len(body), 512):
    chunk(body[i:i + 512])
if delay > 0:
    line = body[-64:]
    while True:
        time.sleep(delay)
        chunk(line)
s.sendall(b"0\r\n\r\n")
try:
    print(s.recv(4096).split(b"\r\n")[0].decode())
except OSError as error:
    print(error)
PY

started=$(date +%s)
timeout 60 python3 "$work/chunked.py" "$port" "$(uri k)" "$work/docs/endless.pwg" endless >"$work/endless.out" 2>&1 || true
id=$(job_id k endless)
[ -n "$id" ] || fail "the endless raster made no job: $(cat "$work/endless.out")"
line=$(wait_job k "$id" 10)
[[ "$line" == *,aborted,* ]] || fail "the endless raster ended as: $line"
id=$(print after-endless "$work/docs/small.pwg")
[[ "$(wait_job k "$id" 30)" == *,completed,* ]] || fail "the printer did not print after the endless raster"
echo "printer-app-security: a raster promising 2^31-1 lines aborted in $(($(date +%s) - started)) s, the printer free again" >&2

# ---- a raster trickling in (a line every half second), and one whose client
# stalls, on a printer of their own: cancelled within a second or two
appcmd add -d trickle -v "file://$work/out/k" -m inkband_k >/dev/null || fail "could not add the printer trickle"
python3 "$helpers" lie "$work/docs/small.pwg" "$work/docs/long.pwg" height 4000
trickling() { # trickling NAME [DELAY]: a raster of 4000 lines, more sent every DELAY s; waits until it prints
    local id="" deadline=$(($(date +%s) + 30))
    timeout 120 python3 "$work/chunked.py" "$port" "$(uri trickle)" "$work/docs/long.pwg" "$1" "${2:-0.5}" >/dev/null 2>&1 &
    trickle=$!
    until [ -n "$id" ] && [[ "$(job_line trickle "$id")" == *,processing,* ]]; do
        [ "$(date +%s)" -lt "$deadline" ] || fail "the trickling raster $1 did not start: $(job_line trickle "${id:-0}")"
        sleep 0.2
        id=$(timeout 20 ipptool -c "$(uri trickle)" "$work/jobs.test" | grep "^[0-9]*,$1," | head -1 | cut -d, -f1 || true)
    done
    trickle_id=$id
}
for client in trickle:0.5 stall:1000; do
    trickling "${client%%:*}" "${client#*:}"
    got=$(ipp "" /ipp/print/trickle "$work/cancel.test" -d id="$trickle_id")
    [ "$got" = successful-ok ] || fail "Cancel-Job of the ${client%%:*} raster answered $got"
    wait_job trickle "$trickle_id" 3 | grep -q ',canceled,' ||
        fail "the cancelled ${client%%:*} raster ended as $(job_line trickle "$trickle_id")"
    kill "$trickle" 2>/dev/null || true
    wait "$trickle" 2>/dev/null || true
done
echo "printer-app-security: a trickling raster and a stalled one cancelled" >&2

# ---- the authentication process killed: logins fail closed, said once,
# and everything else goes on
kill -KILL "$auth_pid"
for _ in $(seq 50); do kill -0 "$auth_pid" 2>/dev/null || break; sleep 0.1; done
for attempt in 1 2; do
    got=$(ipp "$admin:$password" /ipp/print/k "$work/pause.test")
    [ "$got" = client-error-not-authenticated ] || fail "attempt $attempt: the login without an authentication process answered $got"
done
kill -0 "$server_pid" 2>/dev/null || fail "the server died with its authentication process"
told=$(server_log | grep -c "The authentication process (pid $auth_pid) has ended" || true)
[ "$told" = 1 ] || fail "the end of the authentication process was logged $told times"
id=$(print after-auth "$work/docs/small.pwg")
[[ "$(wait_job k "$id" 30)" == *,completed,* ]] || fail "printing stopped with the authentication process"
echo "printer-app-security: authentication process killed: logins refused, the server prints on" >&2

# ---- SIGTERM with a loop rendering and a raster trickling in: ended within the unit's stop timeout
id=$(print loop-at-term "$work/docs/loop.ps" application/postscript)
wait_processing "$id"
trickling trickle-at-term
started=$(date +%s%N)
kill -TERM "$server_pid"
for _ in $(seq $((stop_timeout * 10))); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$server_pid" 2>/dev/null; then
    kill "$trickle" 2>/dev/null || true
    fail "the server was still running $stop_timeout s after SIGTERM (the unit's stop timeout)"
fi
wait "$server_pid" 2>/dev/null || true
server_pid=""
term_ms=$((($(date +%s%N) - started) / 1000000))
kill "$trickle" 2>/dev/null || true
wait "$trickle" 2>/dev/null || true
[ -z "$(gs_of_server)" ] || fail "Ghostscript outlived the server: $(gs_of_server)"
start_server "${options[@]}"
echo "printer-app-security: SIGTERM with a loop and a trickling raster in flight ended the server in $term_ms ms" >&2

# ---- auth-service=none (PAPPL's own rule, a local client administers): no
# authentication process, the server without shadow or capabilities all the same
stop_server
start_server "${options[@]}" auth-service=none
[ -z "$(auth_process "$server_pid")" ] || fail "a server of auth-service=none started an authentication process"
unprivileged "$server_pid" "the server of auth-service=none"
stop_server
start_server "${options[@]}"
[ -n "$(auth_process "$server_pid")" ] || fail "the server restarted without its authentication process"
echo "printer-app-security: auth-service=none starts no authentication process" >&2
