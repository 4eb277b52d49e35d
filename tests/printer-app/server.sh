# Shared by the printer application's test steps (scripts/test.d/55-*,
# 57-*): sourced after scripts/lib.sh, with $build, $helpers and $app_binary set.
# shellcheck shell=bash disable=SC2154  # $app_binary and $helpers are the step's
#
#   pa_begin              the temporary folder ($work), the server's name and socket, the trap
#   start_server OPT...   the server on 127.0.0.1 at a free port ($port, $server_pid), with
#                         `-o OPT`s of the caller (and ${server_prefix[@]} before it, e.g. setpriv)
#   stop_server [SIGNAL]  ends it (TERM by default) and waits a bounded time
#   appcmd, uri, job_line, wait_job, job_id, fail

# Everything lives in a temporary folder; the server runs under a name of
# its own, so its control socket (/run/NAME.sock as root, TMPDIR otherwise)
# collides with nothing, and it is removed with the folder.
pa_begin() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/inkband-printer-app.XXXXXX")
    chmod 755 "$work"
    name="inkband-pa-test-$$"
    if [ "$(id -u)" -eq 0 ]; then socket="/run/$name.sock"; else socket="${TMPDIR:-/tmp}/$name$(id -u).sock"; fi
    server_pid=""
    server_prefix=()
    trap pa_cleanup EXIT INT TERM
    mkdir -p "$work/bin" "$work/spool"
    ln -s "$app_binary" "$work/bin/$name"
    app="$work/bin/$name"
    jobs_test
}

pa_cleanup() {
    local status=$?
    stop_server
    rm -f "$socket"
    if declare -F pa_cleanup_hook >/dev/null; then pa_cleanup_hook || true; fi
    if [ $status -ne 0 ] && [ -f "$work/server.log" ]; then
        echo "---- last lines of the server log" >&2
        grep -v '^D ' "$work/server.log" | tail -40 >&2 || true
    fi
    if [ -n "${INKBAND_KEEP:-}" ]; then echo "printer-app: kept $work" >&2; else rm -rf "$work"; fi
    exit $status
}

fail() { echo "printer-app: $*" >&2; exit 1; }

start_server() {
    local option args=()
    for option in "$@"; do args+=(-o "$option"); done
    port=""
    for _ in 1 2 3; do
        port=$(python3 "$helpers" free-port)
        rm -f "$socket" # a killed server's, which would turn the client verbs away
        (cd "$work" && exec "${server_prefix[@]}" "$app" server "${args[@]}" -o server-port="$port" \
            >>"$work/server.out" 2>&1) &
        server_pid=$!
        for _ in $(seq 100); do
            (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
            kill -0 "$server_pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$server_pid" 2>/dev/null && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            # The client verbs need the local socket, which comes after the
            # port (without it they would start a server of their own).
            for _ in $(seq 100); do [ -S "$socket" ] && return 0; sleep 0.1; done
            fail "the server's local socket $socket did not appear"
        fi
        wait "$server_pid" 2>/dev/null || true
        server_pid=""
    done
    fail "the server did not start: $(tail -3 "$work/server.out" 2>/dev/null)"
}

# stop_server [SIGNAL]: TERM waits up to 5 s and then kills; KILL kills.
# shellcheck disable=SC2120  # the steps pass the signal
stop_server() {
    [ -n "$server_pid" ] || return 0
    if kill -0 "$server_pid" 2>/dev/null; then
        kill -"${1:-TERM}" "$server_pid" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$server_pid" 2>/dev/null || true
    fi
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
}

# The application's own client verbs reach the server through its socket;
# they are used only while the server runs (they would start one otherwise).
appcmd() { kill -0 "$server_pid" 2>/dev/null || fail "the server has stopped"; timeout 60 "$app" "$@"; }
uri() { echo "ipp://127.0.0.1:$port/ipp/print/$1"; }

jobs_test() {
    cat >"$work/jobs.test" <<'JOBS'
{
	NAME "List jobs"
	OPERATION Get-Jobs
	GROUP operation-attributes-tag
	ATTR charset attributes-charset utf-8
	ATTR naturalLanguage attributes-natural-language en
	ATTR uri printer-uri $uri
	ATTR name requesting-user-name $user
	ATTR keyword which-jobs all
	ATTR keyword requested-attributes job-id,job-name,job-state,job-state-reasons
	STATUS successful-ok
	DISPLAY job-id
	DISPLAY job-name
	DISPLAY job-state
	DISPLAY job-state-reasons
}
JOBS
}

# job_line PRINTER ID: "id,name,state,reasons" of the job.
job_line() { timeout 20 ipptool -c "$(uri "$1")" "$work/jobs.test" | grep "^$2," || true; }
# wait_job PRINTER ID [SECONDS]: waits until the job has ended; prints its line.
wait_job() {
    local line state deadline=$(( $(date +%s) + ${3:-120} ))
    while :; do
        line=$(job_line "$1" "$2")
        state=$(echo "$line" | cut -d, -f3)
        case "$state" in completed|aborted|canceled) echo "$line"; return 0 ;; esac
        [ "$(date +%s)" -lt "$deadline" ] || fail "job $2 on $1 did not end in ${3:-120} s (last: $line)"
        sleep 0.2
    done
}
# job_id PRINTER NAME: the id of the newest job of that name.
job_id() { timeout 20 ipptool -c "$(uri "$1")" "$work/jobs.test" | grep "^[0-9]*,$2," | head -1 | cut -d, -f1 || true; }

# request FILE OPERATION TARGET-ATTR [ATTR-LINE...]: an ipptool test of one
# operation in $work/FILE, on the target its uri variable names.
request() {
    local file=$1 operation=$2 target=$3; shift 3
    {
        printf '{\n\tOPERATION %s\n\tGROUP operation-attributes-tag\n' "$operation"
        printf '\tATTR charset attributes-charset utf-8\n\tATTR naturalLanguage attributes-natural-language en\n'
        printf '\tATTR uri %s $uri\n\tATTR name requesting-user-name $user\n' "$target"
        for line in "$@"; do printf '\t%s\n' "$line"; done
        printf '}\n'
    } >"$work/$file"
}
