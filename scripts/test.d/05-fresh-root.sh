# A new machine, as a new user meets it: new Debian 12 roots made with
# mmdebstrap from this machine's apt sources (the only way to the archive
# here), holding nothing but apt, git, ca-certificates and sudo, with the
# kernel's file systems (proc, sys, dev) bound into them and the commit
# cloned into /root/inkband.  In one, `bash scripts/demo.sh` runs as the
# README says; in the other, the README's install block, taken from the
# README itself, then its commands after it: lpadmin and lp with the PPD,
# the backends, the manual pages, the printer application started as the
# README says for a root without systemd, a printer added to it and a
# driverless CUPS queue for that printer.  The roots' own daemons (cupsd,
# the printer application) run in a network namespace of their own.  Every
# mount is undone and every process in the roots killed in a trap.
#
# Tests the commit at HEAD (the clone has no uncommitted change).
# INKBAND_FRESH_ROOT_DIR=DIR makes the roots under DIR (default /var/tmp);
# what they printed is kept in build/fresh-root/.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "05-fresh-root: needs root (mmdebstrap, mounts, chroot)" >&2; exit 1; }
need_packages mmdebstrap git iproute2 util-linux

root=$INKBAND_ROOT
readme=$root/README.md
base=$(mktemp -d "${INKBAND_FRESH_ROOT_DIR:-/var/tmp}/inkband-fresh.XXXXXX")
roots=()
# What the roots printed stays in the build folder.
logs=$root/build/fresh-root
rm -rf "$logs"
mkdir -p "$logs"

# The processes whose root is one of the new roots, then the mounts, then
# the folders (never across a mount that is still there).
cleanup() {
    local dir proc
    for dir in "${roots[@]}"; do
        for proc in /proc/[0-9]*; do
            [ "$(readlink "$proc/root" 2>/dev/null)" = "$dir" ] && kill -9 "${proc#/proc/}" 2>/dev/null
        done
    done
    sleep 0.5
    for dir in "${roots[@]}"; do
        for fs in dev sys proc; do
            mountpoint -q "$dir/$fs" && { umount -R "$dir/$fs" || umount -lR "$dir/$fs"; }
        done
    done
    rm -rf --one-file-system "$base"
}
trap cleanup EXIT

fail() { echo "05-fresh-root: $*" >&2; exit 1; }

# This machine's apt sources, as files mmdebstrap reads.
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && grep -qE '^[[:space:]]*(deb |Types:)' "$file" && sources+=("$file")
done
[ ${#sources[@]} -gt 0 ] || fail "this machine has no apt sources"

commit=$(git -C "$root" rev-parse HEAD)
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    echo "05-fresh-root: testing commit $commit; the checkout's uncommitted changes are not in it" >&2
fi

# make_root NAME: a new root at $base/NAME with the commit in /root/inkband.
make_root() {
    local dir=$base/$1
    mmdebstrap --quiet --variant=apt --include=git,ca-certificates,sudo bookworm "$dir" "${sources[@]}" \
        || fail "mmdebstrap could not make a root"
    roots+=("$dir")
    # As a user's machine answers: yes to apt, no daemon started by a
    # package's installation inside the root, localhost known.
    echo 'APT::Get::Assume-Yes "true";' >"$dir/etc/apt/apt.conf.d/90yes"
    printf '#!/bin/sh\nexit 101\n' >"$dir/usr/sbin/policy-rc.d"
    chmod 755 "$dir/usr/sbin/policy-rc.d"
    [ -s "$dir/etc/hosts" ] || printf '127.0.0.1 localhost\n127.0.1.1 %s\n::1 localhost ip6-localhost ip6-loopback\n' \
        "$(cat "$dir/etc/hostname" 2>/dev/null || hostname)" >"$dir/etc/hosts"
    for fs in proc sys dev; do
        mount --rbind "/$fs" "$dir/$fs"
        mount --make-rslave "$dir/$fs"
    done
    git clone --quiet --no-local "$root" "$dir/root/inkband"
    git -C "$dir/root/inkband" checkout --quiet --detach "$commit"
}

# in_root NAME SCRIPT: runs SCRIPT in the root as root in /root/inkband.
in_root() {
    chroot "$base/$1" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        INKBAND_WERROR="${INKBAND_WERROR:-OFF}" bash -euo pipefail -c "cd /root/inkband; $2"
}

# installed_kib NAME: the installed size of the root's packages.
installed_kib() {
    chroot "$base/$1" dpkg-query -W -f='${Installed-Size}\n' | awk '{ s += $1 } END { print s }'
}

# block HEADING N: the N-th sh block under the README's heading HEADING.
block() {
    awk -v heading="$1" -v want="$2" '
        /^## / { inside = ($0 == "## " heading) }
        inside && /^```sh$/ { n++; if (n == want) { grab = 1; next } }
        grab && /^```$/ { exit }
        grab { print }' "$readme"
}
install_block=$(block "Install on Debian" 1)
cups_block=$(block "Install on Debian" 2)
service_block=$(block "Install on Debian" 3)
no_systemd_block=$(block "Install on Debian" 4)
for name in install_block cups_block service_block no_systemd_block; do
    [ -n "${!name}" ] || fail "the README's install section has no $name"
done

make_root demo
make_root install

# 1. The main job, as the README gives it.
before=$(installed_kib demo)
start=$(date +%s)
in_root demo 'mkdir -p /root/demo && cd /root/demo && bash /root/inkband/scripts/demo.sh' >"$logs/demo.log" 2>&1 ||
    { tail -n 40 "$logs/demo.log" >&2; fail "bash scripts/demo.sh failed on a new root"; }
seconds=$(( $(date +%s) - start ))
for out in demo.prn demo-preview.png demo-document.prn demo-document-report.html demo-document/page-003-preview.png; do
    [ -s "$base/demo/root/demo/$out" ] || fail "the demo wrote no $out"
done
grep -q 'Configuration guessed' "$base/demo/root/demo/demo-document-report.html" &&
    fail "the demo's report guesses the configuration it was told"
echo "demo on a new root: ${seconds} s, $(( ($(installed_kib demo) - before) / 1024 )) MiB installed" >&2

# 2. The README's install block, word for word.
before=$(installed_kib install)
start=$(date +%s)
in_root install "set -x; $install_block" >"$logs/install.log" 2>&1 ||
    { tail -n 40 "$logs/install.log" >&2; fail "the README's install block failed on a new root"; }
echo "README install block on a new root: $(( $(date +%s) - start )) s," \
    "$(( ($(installed_kib install) - before) / 1024 )) MiB installed" >&2

# What the commands after it need is there.
in_root install '
    for command in lpadmin lp lpinfo lpstat cancel man inkband rastertoinkband inkband-printer-app; do
        command -v "$command" >/dev/null || [ -x "/usr/lib/cups/filter/$command" ] ||
            { echo "no $command after the install block" >&2; exit 1; }
    done
    for backend in usb socket ipp; do
        [ -x "/usr/lib/cups/backend/$backend" ] || { echo "no $backend backend after the install block" >&2; exit 1; }
    done
    for page in inkband inkband-printer-app rastertoinkband; do
        man -w "$page" >/dev/null || { echo "no manual page $page" >&2; exit 1; }
    done
    man inkband | grep -q inkband' || fail "what the README's commands need is missing after its install block"

# 3. The commands after it, with the roots' daemons in a network namespace
# of their own: cupsd started as its package starts it, then the README's
# CUPS lines; the printer application started as the README says where no
# systemd runs, then its lines but the systemctl one.
service_lines=$(grep -v 'systemctl' <<<"$service_block")
usage="
    gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile=document.pdf /root/inkband/tools/cli/demo/document.ps
    /etc/init.d/cups start
    for i in \$(seq 100); do lpstat -r 2>/dev/null | grep -q 'is running' && break; sleep 0.1; done
    set -x
    $cups_block
    lpstat -p inkjet
    lpstat -o | grep -q '^inkjet-'
    $no_systemd_block
    for i in \$(seq 100); do [ -S /run/inkband-printer-app.sock ] && break; sleep 0.1; done
    $service_lines
    lpstat -p office
    inkband-printer-app printers | grep -q office"
unshare --net --fork -- bash -c 'ip link set lo up && exec "$@"' _ \
    chroot "$base/install" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -euo pipefail -c "cd /root && $usage" >"$logs/usage.log" 2>&1 ||
    { tail -n 40 "$logs/usage.log" >&2; fail "the README's commands after its install block failed on a new root"; }
echo "the README's commands after the install block: lpadmin, lp, the printer application and its queue" >&2
