# Installed as a user installs it: the five Debian packages (built as in
# 15-install) installed with apt into this machine's own system, the
# system's cupsd started as the cups-daemon package's init script starts it
# (`service cups start`, /etc/init.d/cups, since no systemd runs here), with
# `FileDevice Yes` in cups-files.conf; queues added with the PPD names that
# `lpinfo -m` lists and docs/cups.md writes, a PDF printed to a file: queue
# and the stream checked against cupsfilter's; the installed printer
# application started with its unit's ExecStart (and User=, if any), its web
# pages opened in headless chromium with the server alive after each (admin
# pages: a login prompt when the unit turns authentication on), a printer
# added by root over the local socket, a PDF printed to it through a
# driverless CUPS queue (lpadmin -m everywhere).  Then everything is undone:
# queues, cupsd (stopped if it was not running), cups-files.conf, the
# service's directories, the packages purged with what apt brought along.
#
# The system bus and avahi-daemon (which the printer application recommends;
# on the loopback interface only) are started for it and stopped again. The machine must be one that may be
# changed (CI's, or a throwaway one);
# INKBAND_INSTALLED_TEST=0 skips the step.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
if [ "${INKBAND_INSTALLED_TEST:-1}" = 0 ]; then
    echo "SKIPPED: INKBAND_INSTALLED_TEST=0" >&2
    exit 0
fi
[ "$(id -u)" -eq 0 ] || { echo "17-installed: needs root (apt, the system cupsd)" >&2; exit 1; }
need_packaging_packages
need_packages cups cups-daemon cups-client cups-filters ghostscript chromium curl

root=$INKBAND_ROOT
build=$root/build/install
build_packages "$build"
debs=("$build"/packages/*.deb)
[ ${#debs[@]} -eq 5 ] || { echo "17-installed: expected five packages: ${debs[*]}" >&2; exit 1; }

scratch=$(mktemp -d /tmp/inkband-installed.XXXXXX)
chmod 755 "$scratch"
fail() { echo "17-installed: $*" >&2; exit 1; }
# wait_for SECONDS COMMAND...: polls the command every 0.2 s, at most SECONDS.
wait_for() {
    local seconds=$1 i
    shift
    for ((i = 0; i < seconds * 5; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.2
    done
    return 1
}

# ---- what is undone at the end
packages=(libinkband1 libinkband-dev inkband-tools printer-driver-inkband inkband-printer-app)
for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        fail "$package is installed already: this step installs and purges it, so it leaves such a machine alone"
    fi
done
cups_files=/etc/cups/cups-files.conf
cp -p "$cups_files" "$scratch/cups-files.conf.saved"
cupsd_was_running=0
pgrep -x cupsd >/dev/null && cupsd_was_running=1
dbus_was_running=0
pgrep -x dbus-daemon >/dev/null && dbus_was_running=1
avahi_was_running=0
pgrep -x avahi-daemon >/dev/null && avahi_was_running=1
queues=()
app_pid=""
new_packages=()
made_dirs=()
cleanup() {
    local status=$?
    set +e
    if [ -n "$app_pid" ]; then
        kill -TERM "$app_pid" 2>/dev/null
        for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.2; done
        kill -KILL "$app_pid" 2>/dev/null
        wait "$app_pid" 2>/dev/null
        if [ $status -ne 0 ]; then echo "---- the printer application's log" >&2; tail -n 30 "$scratch/app.log" >&2; fi
    fi
    for queue in "${queues[@]}"; do lpadmin -x "$queue" 2>/dev/null; done
    if [ $status -ne 0 ] && [ -f /var/log/cups/error_log ]; then
        echo "---- cupsd's log" >&2; tail -n 30 /var/log/cups/error_log >&2
    fi
    if [ $avahi_was_running = 0 ]; then
        avahi-daemon --kill >/dev/null 2>&1
        [ ! -f "$scratch/avahi-daemon.conf.saved" ] || cp -p "$scratch/avahi-daemon.conf.saved" /etc/avahi/avahi-daemon.conf
    fi
    [ $dbus_was_running = 1 ] || service dbus stop >/dev/null 2>&1
    cp -p "$scratch/cups-files.conf.saved" "$cups_files"
    if [ $cupsd_was_running = 0 ]; then
        service cups stop >/dev/null 2>&1
    else
        service cups restart >/dev/null 2>&1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -qq "${packages[@]}" "${new_packages[@]}" \
        >/dev/null 2>&1
    for dir in "${made_dirs[@]}"; do rm -rf "$dir"; done
    rm -f /run/inkband-printer-app.sock
    rm -rf "$scratch"
    exit $status
}
trap cleanup EXIT INT TERM

# ---- install with apt, as the docs say (with what the packages recommend:
# avahi-daemon, which needs the system bus)
[ $dbus_was_running = 1 ] || service dbus start >/dev/null
before=$(dpkg-query -W -f='${Package}\n' | sort)
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${debs[@]}" \
    >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log" >&2; fail "apt could not install the packages"; }
mapfile -t new_packages < <(comm -13 <(echo "$before") <(dpkg-query -W -f='${Package}\n' | sort) |
    grep -vxF -f <(printf '%s\n' "${packages[@]}") || true)
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" | grep -q 'install ok installed' || fail "$package is not installed"
done
dpkg-query -W -f='${Recommends}' inkband-printer-app | grep -q avahi-daemon ||
    fail "inkband-printer-app does not recommend avahi-daemon"
# avahi-daemon on the loopback interface only: nothing is announced beyond
# this machine.
avahi_conf=/etc/avahi/avahi-daemon.conf
if [ $avahi_was_running = 0 ]; then
    [ -f "$avahi_conf" ] || fail "avahi-daemon was not installed with the printer application"
    cp -p "$avahi_conf" "$scratch/avahi-daemon.conf.saved"
    sed -i '/^allow-interfaces=/d; s/^\[server\]$/[server]\nallow-interfaces=lo/' "$avahi_conf"
    # Debian starts it through systemd alone; here it daemonises itself.
    avahi-daemon --daemonize >/dev/null 2>&1 || fail "avahi-daemon does not start"
fi
for page in inkband inkband-printer-app rastertoinkband; do
    man -w "$page" >/dev/null || fail "man $page finds no page"
done
inkband --version >/dev/null

# ---- the system cupsd, allowed file: devices
docs_names=$(sed -n 's/.*lpadmin -p [a-z]* -E -v [^ ]* -m \([^ ]*\.ppd\).*/\1/p' "$root/docs/cups.md" | sort -u)
[ -n "$docs_names" ] || fail "docs/cups.md names no PPD in an lpadmin command"
grep -q '^FileDevice' "$cups_files" && sed -i 's/^FileDevice.*/FileDevice Yes/' "$cups_files" ||
    echo "FileDevice Yes" >>"$cups_files"
if [ $cupsd_was_running = 0 ]; then service cups start >/dev/null; else service cups restart >/dev/null; fi
wait_for 30 lpstat -r || fail "the system cupsd did not start"
wait_for 30 sh -c 'lpstat -r | grep -q "is running"' || fail "the system cupsd does not answer"

models=$(lpinfo -m | grep inkband || true)
for name in inkband/inkcolor.ppd inkband/inkmono.ppd $docs_names; do
    grep -q "^$name inkband" <<<"$models" || fail "lpinfo -m does not list $name: $models"
done

# ---- a PDF to file: queues, as the docs add them
gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -sPAPERSIZE=a4 -sOutputFile="$scratch/chart.pdf" \
    "$root/tests/cups/documents/colour-chart.ps" >/dev/null
chmod 644 "$scratch/chart.pdf"
mkdir -m 1777 "$scratch/out"
# lp_wait QUEUE OPTIONS...: prints the chart, waits (bounded) for the job to end.
lp_wait() {
    local queue=$1 id
    shift
    id=$(lp -d "$queue" "$@" "$scratch/chart.pdf" | sed -n 's/^request id is \([^ ]*\) .*/\1/p')
    [ -n "$id" ] || fail "lp to $queue gave no job"
    wait_for 240 sh -c "! lpstat -o '$queue' | grep -q '^$id '" || fail "job $id on $queue did not end"
    lpstat -W completed -o "$queue" | grep -q "^$id " || fail "job $id on $queue did not complete"
}
for name in $(printf '%s\n' "$docs_names" inkband/inkmono.ppd | sort -u); do
    queue=inkband-installed-$(basename "$name" .ppd)
    queues+=("$queue")
    lpadmin -p "$queue" -E -v "file://$scratch/out/$queue.prn" -m "$name"
    for model in $(lpoptions -p "$queue" -l | sed -n 's/^ColorModel[^:]*: //p' | tr -d '*'); do
        lp_wait "$queue" -o ColorModel="$model" -o Resolution=300dpi
        [ -s "$scratch/out/$queue.prn" ] || fail "$queue, $model: no output"
        inkband inspect "$scratch/out/$queue.prn" >"$scratch/inspect.txt" || fail "$queue, $model: the stream is malformed"
        # The same document through cupsfilter's raster, the installed PPD
        # and the installed filter: the same bytes.
        cupsfilter -p "/usr/share/cups/model/$name" -m application/vnd.cups-raster -o ColorModel="$model" \
            -o Resolution=300dpi "$scratch/chart.pdf" >"$scratch/expect.ras" 2>"$scratch/cupsfilter.log" ||
            { tail -n 5 "$scratch/cupsfilter.log" >&2; fail "cupsfilter failed on $name, $model"; }
        /usr/lib/cups/filter/rastertoinkband 1 user chart 1 "" "$scratch/expect.ras" >"$scratch/expect.prn" \
            2>"$scratch/filter.log" || { tail -n 5 "$scratch/filter.log" >&2; fail "the filter failed on $name, $model"; }
        cmp -s "$scratch/expect.prn" "$scratch/out/$queue.prn" ||
            fail "$queue, $model: the queue's stream differs from cupsfilter's"
        echo "cups queue $queue ($name), $model: $(stat -c '%s bytes, owner %U, mode %a' "$scratch/out/$queue.prn"), $(grep -c . "$scratch/inspect.txt") commands" >&2
    done
done

# ---- the printer application as its unit starts it
unit=$(dpkg -L inkband-printer-app | grep '/systemd/system/inkband-printer-app\.service$' | head -n 1)
[ -n "$unit" ] || fail "the package holds no service unit"
unit_value() { sed -n "s/^$1=//p" "$unit" | tail -n 1; }
exec_start=$(unit_value ExecStart)
exec_start=${exec_start#[-@:+!]}
user=$(unit_value User)
read -r -a command <<<"$exec_start"
[ "${command[0]}" = /usr/bin/inkband-printer-app ] || fail "ExecStart runs ${command[0]}"
port=$(grep -o 'server-port=[0-9]*' <<<"$exec_start" | cut -d= -f2)
port=${port:-8631}
! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || fail "port $port is taken: the service's port must be free"
# What systemd would make for the unit: its state, runtime, cache and log
# directories, the spool directory of its command line.
for kind in StateDirectory:/var/lib RuntimeDirectory:/run CacheDirectory:/var/cache LogsDirectory:/var/log; do
    for dir in $(unit_value "${kind%%:*}"); do
        [ -e "${kind#*:}/$dir" ] || made_dirs+=("${kind#*:}/$dir")
        mkdir -p "${kind#*:}/$dir"
        [ -z "$user" ] || chown "$user:" "${kind#*:}/$dir"
    done
done
spool=$(grep -o 'spool-directory=[^ ]*' <<<"$exec_start" | cut -d= -f2 || true)
if [ -n "$spool" ]; then
    [ -e "$spool" ] || made_dirs+=("$spool")
    mkdir -p "$spool"
    [ -z "$user" ] || chown "$user:" "$spool"
fi
run_as=()
if [ -n "$user" ] && [ "$user" != root ]; then
    id "$user" >/dev/null 2>&1 || fail "the unit runs as $user, whom the package did not create"
    run_as=(setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups --)
fi
# The unit allows no file device; an administrator who wants one names its
# directory (the unit's own comment says how), as this step does for its
# output folder.
mkdir -m 1777 "$scratch/app-out"
[ -z "$user" ] || chown "$user:" "$scratch/app-out"
command+=(-o "file-directories=$scratch/app-out")
setsid "${run_as[@]}" "${command[@]}" >"$scratch/app.log" 2>&1 </dev/null &
app_pid=$!
alive() { kill -0 "$app_pid" 2>/dev/null && curl -fsS -o /dev/null --max-time 10 "http://localhost:$port/"; }
wait_for 30 alive || fail "the printer application did not start with: $exec_start"

# A printer, added by root over the local socket; the client verbs start a
# server of their own when they find none, so the socket is checked first.
wait_for 10 test -S /run/inkband-printer-app.sock || fail "no local socket /run/inkband-printer-app.sock"
timeout 60 inkband-printer-app add -d installed -m inkband_cmyk -v "file://$scratch/app-out" ||
    fail "root could not add a printer"
timeout 60 inkband-printer-app printers | grep -qx installed || fail "the printer is not listed"

# ---- its web pages in headless chromium, the server alive after each
auth=0
grep -q 'auth-service=' <<<"$exec_start" && auth=1
mkdir -p "$scratch/chromium"
for entry in public:/ admin:/addprinter public:/installed admin:/installed/media any:/installed/supplies \
    any:/installed/jobs; do
    kind=${entry%%:*} path=${entry#*:}
    code=$(curl -sS -D "$scratch/headers.txt" -o "$scratch/page.html" -w '%{http_code}' --max-time 20 \
        "http://localhost:$port$path")
    # A login prompt is a 401 that asks for credentials; the unit's
    # auth-service makes one due on the admin pages.
    prompt=0
    [ "$code" = 401 ] && grep -qi '^WWW-Authenticate:' "$scratch/headers.txt" && prompt=1
    case $kind:$auth:$code:$prompt in
    public:*:200:* | admin:0:200:* | admin:*:401:1 | any:*:200:* | any:*:401:1) ;;
    *) fail "$path answered $code (login prompt: $prompt; authentication in the unit: $auth)" ;;
    esac
    timeout --kill-after=10 60 chromium --headless --no-sandbox --disable-gpu --no-first-run \
        --user-data-dir="$scratch/chromium" --virtual-time-budget=3000 --dump-dom "http://localhost:$port$path" \
        >"$scratch/dom.html" 2>"$scratch/chromium.log" || { tail -n 5 "$scratch/chromium.log" >&2; fail "chromium could not open $path"; }
    [ "$code" = 401 ] || grep -qi '<title>' "$scratch/dom.html" || fail "chromium shows no page at $path"
    alive || fail "the printer application died after $path"
    echo "web page $path: HTTP $code, $(wc -c <"$scratch/dom.html") bytes of DOM" >&2
done
[ "$code" != 200 ] || grep -q installed "$scratch/dom.html" || fail "the jobs page does not name the printer"

# ---- a driverless CUPS queue to it
queues+=(inkband-installed-everywhere)
lpadmin -p inkband-installed-everywhere -E -v "ipp://localhost:$port/ipp/print/installed" -m everywhere ||
    fail "lpadmin -m everywhere failed"
lp_wait inkband-installed-everywhere
# The job's file is whole once it reads as a whole stream.
whole_output() {
    local prn found=1
    for prn in "$scratch"/app-out/*; do
        [ -f "$prn" ] || return 1
        inkband inspect "$prn" >/dev/null 2>&1 || return 1
        found=0
    done
    return $found
}
wait_for 120 whole_output || fail "the printer application wrote no whole stream: $(ls -l "$scratch/app-out")"
for prn in "$scratch"/app-out/*; do
    inkband inspect "$prn" >"$scratch/inspect.txt"
    echo "driverless queue: $(basename "$prn"), $(stat -c %s "$prn") bytes, $(grep -c . "$scratch/inspect.txt") commands" >&2
done
alive || fail "the printer application died after the driverless job"
echo "installed packages: cupsd and the printer application as installed work" >&2
