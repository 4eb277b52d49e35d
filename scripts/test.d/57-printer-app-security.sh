# The printer application as its systemd unit runs it, attacked: the
# unit's own command line (port, state, spool, socket moved into a
# temporary folder, a PAM service of the step's own) under a user of its own
# in the groups lp and shadow without new privileges, as the unit's
# DynamicUser does.  Admin operations without credentials, with a wrong
# password, by a user outside the admin group; the local socket from an
# unprivileged user; file devices outside the allowed directories and
# through planted symbolic links; the web pages and device search without a
# DNS-SD daemon; limits; kill -9 in the middle of a job and a restart;
# SIGTERM; malformed requests.  An administrator adds and deletes a printer.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_test_packages
need_packages libpappl-dev libcups2-dev libpam0g-dev cups-ipp-utils ghostscript python3 curl util-linux passwd \
    iproute2
if [ "$(id -u)" -ne 0 ]; then
    echo "printer-app-security: skipped (needs root to make its users and PAM service)" >&2
    exit 0
fi

# INKBAND_PRINTER_APP_SANITIZE=address,undefined runs the server under the
# sanitizers (the build folder of 55-printer-app.sh's sanitized run).
sanitize=${INKBAND_PRINTER_APP_SANITIZE:-}
build="$INKBAND_ROOT/build/printer-app${sanitize:+-sanitize}"
cmake -S "$INKBAND_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINKBAND_SANITIZE="$sanitize" \
    -DINKBAND_WERROR="${INKBAND_WERROR:-OFF}" -DINKBAND_BENCH=OFF -DINKBAND_PRINTER_APP=ON >/dev/null
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1}
cmake --build "$build" -j "$INKBAND_JOBS" --target inkband_printer_app
helpers="$INKBAND_ROOT/tests/printer-app/helpers.py"
app_binary="$build/tools/printer-app/inkband-printer-app"
unit="$build/tools/printer-app/inkband-printer-app.service"
source "$INKBAND_ROOT/tests/printer-app/server.sh"

# ---- users, group and PAM service of the step's own, removed by the trap
tag="ibpa$$"
svc="${tag}svc" admin="${tag}adm" plain="${tag}usr" pam="inkband-pa-test-$$"
password="Pw-$RANDOM-$RANDOM"
made_lpadmin=""
pa_cleanup_hook() {
    local pid
    for pid in $(pgrep -u "$svc" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    rm -f "/etc/pam.d/$pam" "/run/$name.sock"
    for user in "$svc" "$admin" "$plain"; do userdel "$user" 2>/dev/null || true; done
    [ -z "$made_lpadmin" ] || groupdel lpadmin 2>/dev/null || true
}
pa_begin
getent group lpadmin >/dev/null || { groupadd --system lpadmin; made_lpadmin=1; }
useradd --system --no-create-home --shell /usr/sbin/nologin --groups lp,shadow "$svc"
useradd --no-create-home --groups lpadmin "$admin"
useradd --no-create-home "$plain"
printf '%s:%s\n%s:%s\n' "$admin" "$password" "$plain" "$password" | chpasswd
printf 'auth required pam_unix.so\naccount required pam_unix.so\n' >"/etc/pam.d/$pam"

# ---- the unit's command line, its paths moved into $work
mkdir -p "$work/run" "$work/out/k" "$work/docs" "$work/state.d"
chown "$svc" "$work/run" "$work/spool" "$work/out" "$work/out/k" "$work/state.d"
chmod 700 "$work/run" # the unit's RuntimeDirectoryMode and CacheDirectoryMode
ln -s state.d/server.log "$work/server.log" # where the trap looks
# The server's log, with what PAPPL moved aside (to NAME.O) once it grew past
# its size limit.
server_log() { cat "$work/state.d/server.log.O" "$work/state.d/server.log" 2>/dev/null || true; }
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
read -r -a words <<<"$exec_start"
[ "${words[1]}" = server ] || fail "the unit does not start a server: $exec_start"
unit_options=()
for ((i = 2; i < ${#words[@]}; i += 2)); do
    [ "${words[$i]}" = -o ] || fail "the unit's command line is not a list of -o options: $exec_start"
    option=${words[$((i + 1))]}
    case "${option%%=*}" in
        server-port) ;;
        spool-directory) unit_options+=("spool-directory=$work/spool") ;;
        state-file) unit_options+=("state-file=$work/state.d/state") ;;
        log-file) unit_options+=("log-file=$work/state.d/server.log" "log-level=debug") ;;
        log-level) ;;
        local-socket) unit_options+=("local-socket=$work/run/socket") ;;
        auth-service) unit_options+=("auth-service=$pam") ;;
        *) unit_options+=("$option") ;;
    esac
done
grep -q '^DynamicUser=yes' "$unit" && grep -q '^NoNewPrivileges=yes' "$unit" &&
    grep -q '^SupplementaryGroups=lp shadow' "$unit" || fail "the unit's user settings have changed: update this step"
# As the unit's DynamicUser: a user of its own, its groups, no new privileges,
# the temporary directory of its own (where PAPPL puts its socket).
server_prefix=(env TMPDIR="$work/run" setpriv --reuid="$svc" --regid="$svc" --init-groups --no-new-privs)
socket="$work/run/$name$(id -u "$svc").sock"
ln -sfn "$work/run/socket" "/run/$name.sock" # the unit's ExecStartPre
options=("${unit_options[@]}" file-directories="$work/out" document-wait=3 max-active-jobs=8 max-file-size=4000000)
start_server "${options[@]}"
echo "printer-app-security: server on 127.0.0.1:$port as $svc: ${unit_options[*]}" >&2

# ---- where it listens, who may use its sockets
sleep 0.5 # the sockets' modes are set on the server's first tick
listening=$(ss -Hltn "sport = :$port" | awk '{print $4}' | sort | tr '\n' ' ')
[[ "$listening" =~ ^(127\.0\.0\.1:$port |\[::1\]:$port )+$ ]] || fail "listens beyond loopback: $listening"
for path in "$socket" "$work/run/socket"; do
    mode=$(stat -c %a "$path")
    [ "$mode" = 600 ] || fail "$path has mode $mode"
done
as_plain() { setpriv --reuid="$plain" --regid="$plain" --init-groups "$@"; }
socket_open=$(as_plain /usr/bin/python3 -c 'import socket, sys
s = socket.socket(socket.AF_UNIX)
try:
    s.connect(sys.argv[1]); print("open")
except OSError as e:
    print(e.__class__.__name__)' "$work/run/socket")
[ "$socket_open" = PermissionError ] || fail "an unprivileged user reaches the local socket: $socket_open"
# Root's client verbs reach the server through the unit's link.
appcmd add -d k -v "file://$work/out/k" -m inkband_k >/dev/null || fail "root could not add a printer on the socket"
echo "printer-app-security: loopback only ($listening), sockets 0600, root administers through the socket" >&2

# ---- admin operations over IPP: credentials decide
ipp() { # ipp USERINFO RESOURCE TEST [-d NAME=VALUE...]: the status-code of one request
    local userinfo=$1 resource=$2 test=$3; shift 3
    timeout 60 ipptool -tv "$@" "ipp://${userinfo:+$userinfo@}127.0.0.1:$port$resource" "$test" 2>&1 |
        sed -n 's/^ *status-code = \([^ ]*\).*/\1/p' | head -1 || true
}
request create.test Create-Printer system-uri 'ATTR keyword printer-service-type print' \
    'ATTR keyword smi55357-driver inkband_k' 'ATTR uri smi55357-device-uri $device' \
    'GROUP printer-attributes-tag' 'ATTR name printer-name $name'
request delete.test Delete-Printer system-uri 'ATTR integer printer-id $id'
request pause.test Pause-Printer printer-uri
request resume.test Resume-Printer printer-uri
request shutdown.test Shutdown-All-Printers system-uri
request cancel-jobs.test Cancel-Jobs printer-uri
for case in "anonymous:::client-error-not-authenticated" \
    "wrong password:$admin:wrong-$password:client-error-not-authenticated" \
    "not in lpadmin:$plain:$password:client-error-forbidden"; do
    IFS=: read -r who user pass expected <<<"$case"
    userinfo=${user:+$user:$pass}
    for op in "create.test /ipp/system -d name=evil -d device=file://$work/out/k" "delete.test /ipp/system -d id=1" \
        "pause.test /ipp/print/k" "shutdown.test /ipp/system" "cancel-jobs.test /ipp/print/k"; do
        read -r test resource extra <<<"$op"
        # shellcheck disable=SC2086
        got=$(ipp "$userinfo" "$resource" "$work/$test" $extra)
        [ "$got" = "$expected" ] || fail "$who: ${test%.test} answered '$got', expected $expected"
    done
done
echo "printer-app-security: admin operations refused without an administrator's credentials" >&2
# An administrator: file devices only inside the allowed directories,
# reached without symbolic links.
ln -s /etc "$work/out/etc-link"
for device in file:///etc file:///root "file://$work/out/etc-link" "file://$work/out/../../etc" "file://$work"; do
    got=$(ipp "$admin:$password" /ipp/system "$work/create.test" -d name=evil -d device="$device")
    [ "$got" != successful-ok ] || fail "the administrator made a printer on $device"
done
got=$(ipp "$admin:$password" /ipp/system "$work/create.test" -d name=added -d device="file://$work/out/k")
[ "$got" = successful-ok ] || fail "the administrator could not add a printer: $got"
for test in pause resume; do
    got=$(ipp "$admin:$password" /ipp/print/added "$work/$test.test")
    [ "$got" = successful-ok ] || fail "the administrator could not $test the printer: $got"
done
# The printer made second has id 2 (k, added through the socket, has 1).
got=$(ipp "$admin:$password" /ipp/system "$work/delete.test" -d id=2)
[ "$got" = successful-ok ] || fail "the administrator could not delete the printer: $got"
appcmd printers | grep -qx added && fail "the deleted printer is still listed"
# A job submitted without credentials is its client's by the name it gave:
# that client may cancel it; a client of another name, with or without the
# credentials of a user outside lpadmin, needs an administrator's.
request create-job.test Create-Job printer-uri 'STATUS successful-ok' 'STATUS server-error-too-many-jobs'
request cancel.test Cancel-Job printer-uri 'ATTR integer job-id $id'
create_job() { timeout 30 ipptool -tv "$(uri k)" "$work/create-job.test" | sed -n 's/.*job-id (integer) = \([0-9]*\).*/\1/p' || true; }
own=$(create_job)
got=$(ipp "" /ipp/print/k "$work/cancel.test" -d id="$own")
[ "$got" = successful-ok ] || fail "the anonymous client could not cancel its own job $own: $got"
held=$(create_job)
sed 's/requesting-user-name \$user/requesting-user-name someone-else/' "$work/cancel.test" >"$work/cancel-other.test"
got=$(ipp "" /ipp/print/k "$work/cancel-other.test" -d id="$held")
[ "$got" = client-error-not-authenticated ] || fail "an anonymous client of another name cancelled job $held: $got"
got=$(ipp "$plain:$password" /ipp/print/k "$work/cancel-other.test" -d id="$held")
[ "$got" = client-error-forbidden ] || fail "a user outside lpadmin cancelled job $held: $got"
got=$(ipp "$admin:$password" /ipp/print/k "$work/cancel-other.test" -d id="$held")
[ "$got" = successful-ok ] || fail "the administrator could not cancel job $held: $got"
echo "printer-app-security: an administrator adds, pauses, resumes, deletes and cancels; no device outside $work/out" >&2

# ---- printing is open; each job a new file of its own, 0640, named after its id
gs_base=(gs -q -dSAFER -dBATCH -dNOPAUSE)
"${gs_base[@]}" -sDEVICE=pwgraster -r300 -dcupsColorSpace=18 -dcupsBitsPerColor=8 -dDEVICEWIDTHPOINTS=144 \
    -dDEVICEHEIGHTPOINTS=144 -dFIXEDMEDIA -sOutputFile="$work/docs/small.pwg" -c '0.5 setgray 0 0 72 72 rectfill showpage'
print() { # print NAME FILE [TYPE]: Print-Job as nobody in particular; prints the job id
    timeout 120 ipptool -tv -f "$2" -d filetype="${3:-image/pwg-raster}" -d jobname="$1" "$(uri k)" \
        "$work/print.test" 2>/dev/null | sed -n 's/.*job-id (integer) = \([0-9]*\).*/\1/p' | head -1 || true
}
request print.test Print-Job printer-uri 'ATTR mimeMediaType document-format $filetype' 'ATTR name job-name $jobname' \
    'FILE $filename' 'STATUS successful-ok'
first=$(print "../../etc/passwd" "$work/docs/small.pwg")
[ -n "$first" ] || fail "printing without credentials was refused"
wait_job k "$first" >/dev/null
second=$(print "../../etc/passwd" "$work/docs/small.pwg"); wait_job k "$second" >/dev/null
# A link planted under the name the next job will have.
echo "keep me" >"$work/victim"
next=$((second + 1))
ln -s "$work/victim" "$work/out/k/$next-planted.prn"
third=$(print planted "$work/docs/small.pwg"); wait_job k "$third" >/dev/null
[ "$third" = "$next" ] || fail "job ids went from $second to $third"
[ "$(cat "$work/victim")" = "keep me" ] || fail "the planted link was followed"
for file in "$first-_.._.._etc_passwd.prn" "$second-_.._.._etc_passwd.prn" "$third-planted-2.prn"; do
    [ -f "$work/out/k/$file" ] && [ ! -L "$work/out/k/$file" ] || fail "no output $file: $(ls "$work/out/k")"
    [ "$(stat -c %a "$work/out/k/$file")" = 640 ] || fail "$file has mode $(stat -c %a "$work/out/k/$file")"
done
cmp -s "$work/out/k/$first-_.._.._etc_passwd.prn" "$work/out/k/$second-_.._.._etc_passwd.prn" ||
    fail "two prints of one document differ"
# Jobs that fail leave no file: a lying raster height, an unknown colour space.
python3 "$helpers" lie "$work/docs/small.pwg" "$work/docs/tall.pwg" height 100000
python3 "$helpers" lie "$work/docs/small.pwg" "$work/docs/space64.pwg" color-space 64
for bad in tall space64; do
    id=$(print "$bad" "$work/docs/$bad.pwg")
    [ -z "$id" ] || [[ "$(wait_job k "$id")" == *,aborted,* ]] || fail "the $bad raster did not abort"
done
# no_leftovers PATTERN...: no such file in the output directory once PAPPL
# has closed the device (just after the job's state is set).
no_leftovers() {
    local pattern find_args=() leftover
    for pattern in "$@" '.inkband-partial-*'; do find_args+=(${find_args[0]+-o} -name "$pattern"); done
    for _ in $(seq 50); do
        leftover=$(find "$work/out/k" "${find_args[@]}")
        [ -n "$leftover" ] || return 0
        sleep 0.1
    done
    fail "ended jobs left files: $leftover"
}
no_leftovers '*tall*' '*space64*'
echo "printer-app-security: open printing; new 0640 files named by job id; planted link and job names harmless; failed jobs leave nothing" >&2

# ---- limits: jobs waiting for a document are capped and cancelled; uploads bounded
refused=0
for _ in $(seq 10); do
    out=$(timeout 30 ipptool -tv "$(uri k)" "$work/create-job.test" 2>&1 | grep -c 'too-many-jobs' || true)
    refused=$((refused + out))
done
[ "$refused" -ge 2 ] || fail "10 Create-Jobs without documents on a printer of 8 active jobs: $refused refused"
deadline=$(($(date +%s) + 30))
until [ "$(job_line k '[0-9]*' | grep -c ',\(pending\|pending-held\|processing\),')" -eq 0 ]; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "jobs without documents were not cancelled: $(job_line k '[0-9]*' | tail -3)"
    sleep 0.5
done
head -c 6000000 /dev/urandom >"$work/docs/big.pwg"
id=$(print big "$work/docs/big.pwg")
[ -z "$id" ] || [[ "$(wait_job k "$id")" == *,aborted,* ]] || fail "an upload past max-file-size printed"
[ -z "$(find "$work/spool" -size +4000k)" ] || fail "an upload past max-file-size was spooled whole"
echo "printer-app-security: Create-Jobs capped ($refused of 10 refused) and cancelled after document-wait; uploads bounded" >&2

# ---- no DNS-SD daemon: the Add Printer page and the device search
if python3 -c 'import socket; socket.socket(socket.AF_UNIX).connect("/run/avahi-daemon/socket")' 2>/dev/null; then
    echo "printer-app-security: a DNS-SD daemon runs here: its absence is not tried" >&2
else
    page=$(curl -s -o /dev/null -w '%{http_code}' --max-time 60 -u "$admin:$password" "http://127.0.0.1:$port/addprinter")
    [ "$page" = 200 ] || fail "the Add Printer page answered $page"
    anonymous=$(curl -s -o /dev/null -w '%{http_code}' --max-time 60 "http://127.0.0.1:$port/addprinter")
    [ "$anonymous" = 401 ] || fail "the Add Printer page answered $anonymous without credentials"
    appcmd devices >/dev/null || fail "the device search failed"
    kill -0 "$server_pid" 2>/dev/null || fail "the server died in the device search"
    echo "printer-app-security: Add Printer page and device search without a DNS-SD daemon" >&2
fi

# ---- malformed requests change nothing
answered=$(timeout 300 python3 "$helpers" garbage "$port" /ipp/print/k "$(uri k)" 2000)
kill -0 "$server_pid" 2>/dev/null || fail "the server died of malformed requests"
id=$(print after-garbage "$work/docs/small.pwg"); wait_job k "$id" >/dev/null
cmp -s "$work/out/k/$id-after-garbage.prn" "$work/out/k/$first-_.._.._etc_passwd.prn" || fail "printing changed after malformed requests"
echo "printer-app-security: 2000 malformed requests ($answered answered), then the same output" >&2

# ---- kill -9 in the middle of a long PDF job, and a restart on the same state
# A hundred pages of a number each: seconds of rendering, a small stream (the
# server caps each output file).
"${gs_base[@]}" -sDEVICE=pdfwrite -sPAPERSIZE=a4 -sOutputFile="$work/docs/long.pdf" -c \
    '1 1 100 { /Helvetica findfont 48 scalefont setfont 72 700 moveto 3 string cvs show showpage } for'
in_flight() { # in_flight NAME: the id of the job once it prints
    local id deadline=$(($(date +%s) + 60))
    id=$(print "$1" "$work/docs/long.pdf" application/pdf)
    [ -n "$id" ] || fail "the long job was refused"
    until [[ "$(job_line k "$id")" == *,processing,* ]]; do
        [ "$(date +%s)" -lt "$deadline" ] || fail "job $id did not start: $(job_line k "$id")"
        sleep 0.2
    done
    sleep 1
    [[ "$(job_line k "$id")" == *,processing,* ]] || fail "job $id ended before it could be interrupted: $(job_line k "$id")"
    echo "$id"
}
crashed=$(in_flight crash)
stop_server KILL
sleep 0.5
stale_gs=$(pgrep -u "$svc" -f 'gs ' || true)
start_server "${options[@]}"
# The server answers IPP a moment after its local socket is there.
line=""
for _ in $(seq 50); do
    line=$(job_line k "$crashed")
    [ -n "$line" ] && break
    sleep 0.2
done
[[ "$line" == *,aborted,* ]] || fail "the job in flight at kill -9 is now: '$line'"
[ -z "$(find "$work/spool" -name "p*j*$crashed-*")" ] || fail "the crashed job's spool files are left: $(ls "$work/spool")"
no_leftovers "$crashed-*"
id=$(print after-crash "$work/docs/small.pwg"); wait_job k "$id" >/dev/null
[ "$id" -gt "$crashed" ] || fail "job id $id given again after the crash (the crashed job was $crashed)"
if [ -n "$stale_gs" ]; then
    echo "printer-app-security: note: Ghostscript outlived the killed server ($stale_gs)" >&2
fi
echo "printer-app-security: kill -9 mid-job: job $crashed aborted after the restart, nothing left in the spool, next id $id" >&2

source "$INKBAND_ROOT/tests/printer-app/attacks/jobs.sh"

# ---- SIGTERM: the server ends within seconds, its job cancelled, its sockets gone
stopped=$(in_flight stopped)
started=$(date +%s%N)
kill -TERM "$server_pid"
for _ in $(seq 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$server_pid" 2>/dev/null && fail "the server was still running 10 s after SIGTERM"
wait "$server_pid" 2>/dev/null || true
server_pid=""
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
[ ! -e "$socket" ] && [ ! -e "$work/run/socket" ] || fail "SIGTERM left a socket: $(ls "$work/run")"
start_server "${options[@]}"
line=$(job_line k "$stopped")
[[ "$line" == *,canceled,* || "$line" == *,aborted,* ]] || fail "the job in flight at SIGTERM is now: '$line'"
no_leftovers "$stopped-*"
echo "printer-app-security: SIGTERM ended the server in $elapsed_ms ms, job $stopped ended, sockets removed" >&2
source "$INKBAND_ROOT/tests/printer-app/attacks/documents.sh"
source "$INKBAND_ROOT/tests/printer-app/attacks/web.sh"
source "$INKBAND_ROOT/tests/printer-app/attacks/auth.sh"
echo "printer-app-security: all checks passed" >&2
