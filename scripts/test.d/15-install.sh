# Install and packages: `cmake --install` into a temporary prefix, and the
# Debian packages (libinkband1, libinkband-dev, inkband-tools, and the front
# ends printer-driver-inkband and inkband-printer-app) from CPack,
# their contents (copyright, changelog, manual pages), dependencies and
# lintian's verdict (no error) checked, and unpacked into a scratch root
# with `dpkg -x` (the machine's own packages are not touched).  Against
# both, a C program through pkg-config and a CMake project through
# find_package each run a one-page job.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_packaging_packages

root=$INKBAND_ROOT
build=$root/build/install
build_packages "$build"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
multiarch=$(gcc -print-multiarch)
libdir=lib/$multiarch

# fail MESSAGE: the step fails with a message.
fail() { echo "$*" >&2; exit 1; }
# expect_files LISTING PATH...: every path occurs in the listing.
expect_files() {
    local listing=$1 path
    shift
    for path in "$@"; do
        grep -qE "(^|[ /.])${path//./\\.}( ->|$)" <<<"$listing" || fail "missing: $path"
    done
}

# 0. The library alone needs a compiler and CMake: with the tools off (and so
# the tests) and the benchmarks off by default, no other package is looked for.
lonely=$scratch/library-only
cmake -S "$root" -B "$lonely" -G Ninja -DINKBAND_TOOLS=OFF --trace-expand >"$scratch/trace.txt" 2>&1 \
    || { tail -n 20 "$scratch/trace.txt" >&2; fail "the library-only configure failed"; }
if grep -E '\): +(find_package|find_dependency|pkg_check_modules)\(' "$scratch/trace.txt" >"$scratch/finds.txt"; then
    cat "$scratch/finds.txt" >&2
    fail "the library-only configure looks for packages"
fi
cmake --build "$lonely" -j "$INKBAND_JOBS" >/dev/null
cmake --install "$lonely" --prefix "$scratch/library-only-prefix" >/dev/null
[ ! -e "$scratch/library-only-prefix/bin/inkband" ] || fail "the library-only build installs the tool"

# 1. cmake --install into a temporary prefix.
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
installed=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
expect_files "$installed" \
    "$libdir/libinkband.so" "$libdir/libinkband.so.1" "$libdir/libinkband.so.1.0.0" "$libdir/libinkband.a" \
    include/inkband/inkband.h include/inkband/inkband.hpp include/inkband/configurations.hpp \
    "$libdir/libinkband_configurations.a" "$libdir/cmake/inkband/inkbandConfig.cmake" "$libdir/cmake/inkband/inkbandConfigVersion.cmake" \
    "$libdir/cmake/inkband/inkbandTargets.cmake" "$libdir/pkgconfig/inkband.pc" bin/inkband
[ "$(readlink "$prefix/$libdir/libinkband.so.1")" = libinkband.so.1.0.0 ] || fail "libinkband.so.1 is no link to 1.0.0"
soname=$(objdump -p "$prefix/$libdir/libinkband.so.1.0.0" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = libinkband.so.1 ] || fail "SONAME is '$soname'"
"$prefix/bin/inkband" configs >/dev/null
bash "$root/tests/install/build_consumers.sh" "$prefix" "" "$scratch/work-prefix"

# 2. The Debian packages (build_packages made them).
version=$(sed -n 's/^#define INKBAND_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' \
    "$root/include/inkband/inkband.h" | paste -sd.)
arch=$(dpkg --print-architecture)
# The Debian version is the project's and the packaging revision.
deb() { compgen -G "$build/packages/$1_${version}-[0-9]*_$arch.deb" | head -n 1 || echo "$build/packages/$1_${version}-N_$arch.deb"; }
for package in libinkband1 libinkband-dev inkband-tools; do
    [ -f "$(deb $package)" ] || fail "no package $(basename "$(deb $package)")"
done
contents() { dpkg-deb -c "$(deb "$1")" | awk '{ print $6 }' | sed 's|^\./||' | grep -v '/$' | sort; }
field() { dpkg-deb -f "$(deb "$1")" "$2"; }

runtime=$(contents libinkband1)
expect_files "$runtime" "usr/$libdir/libinkband.so.1" "usr/$libdir/libinkband.so.1.0.0"
grep -qE 'libinkband\.(a|so)$|include/' <<<"$runtime" && fail "libinkband1 holds development files: $runtime"
dev=$(contents libinkband-dev)
expect_files "$dev" "usr/$libdir/libinkband.so" "usr/$libdir/libinkband.a" usr/include/inkband/inkband.h \
    usr/include/inkband/inkband.hpp usr/include/inkband/configurations.hpp "usr/$libdir/libinkband_configurations.a" "usr/$libdir/cmake/inkband/inkbandConfig.cmake" \
    "usr/$libdir/pkgconfig/inkband.pc"
grep -q 'libinkband\.so\.1' <<<"$dev" && fail "libinkband-dev holds the runtime library"
tools=$(contents inkband-tools)
expect_files "$tools" usr/bin/inkband usr/share/man/man1/inkband.1.gz
[ "$(grep -cv '^usr/share/\(doc\|man\)/' <<<"$tools")" -eq 1 ] || fail "inkband-tools holds more than the tool: $tools"

# The front ends: the CUPS driver (filter and PPDs) and the printer application.
for package in printer-driver-inkband inkband-printer-app; do
    [ -f "$(deb $package)" ] || fail "no package $(basename "$(deb $package)")"
done
driver=$(contents printer-driver-inkband)
expect_files "$driver" usr/lib/cups/filter/rastertoinkband usr/share/cups/model/inkband/inkcolor.ppd \
    usr/share/cups/model/inkband/inkmono.ppd
filter_entry=$(dpkg-deb -c "$(deb printer-driver-inkband)" | grep '/rastertoinkband$')
grep -qE '^-rwxr-xr-x root/root ' <<<"$filter_entry" \
    || fail "the filter is not root's with mode 0755: cupsd would refuse it"
# The scheduler, lpadmin and lp, the backends: what a queue of the driver needs.
for needed in cups cups-client cups-filters ghostscript; do
    grep -qE "(^|, )$needed(,|$| )" <<<"$(field printer-driver-inkband Depends)" ||
        fail "printer-driver-inkband does not depend on $needed: $(field printer-driver-inkband Depends)"
done
expect_files "$(contents inkband-printer-app)" usr/bin/inkband-printer-app \
    usr/lib/systemd/system/inkband-printer-app.service
unit=$(dpkg-deb --fsys-tarfile "$(deb inkband-printer-app)" | tar -xO ./usr/lib/systemd/system/inkband-printer-app.service)
grep -q '^ExecStart=/usr/bin/inkband-printer-app server .*-o listen-hostname=localhost' <<<"$unit" ||
    fail "the service unit does not start the installed server on localhost: $unit"
if command -v systemd-analyze >/dev/null; then
    printf '%s\n' "$unit" >"$scratch/inkband-printer-app.service"
    # the program is not installed here: the check is of the unit itself
    sed -i "s#^ExecStart=/usr/bin/inkband-printer-app#ExecStart=/bin/true#" "$scratch/inkband-printer-app.service"
    systemd-analyze verify "$scratch/inkband-printer-app.service" || fail "systemd-analyze refuses the service unit"
fi
grep -q 'libpappl1' <<<"$(field inkband-printer-app Depends)" || fail "inkband-printer-app: $(field inkband-printer-app Depends)"
grep -q 'ghostscript' <<<"$(field inkband-printer-app Depends)" || fail "inkband-printer-app: $(field inkband-printer-app Depends)"
grep -q 'paps' <<<"$(field inkband-printer-app Depends)" || fail "inkband-printer-app: $(field inkband-printer-app Depends)"

[ "$(field libinkband1 Section)" = libs ] || fail "libinkband1 is not in section libs"
grep -q 'libc6' <<<"$(field libinkband1 Depends)" || fail "libinkband1 does not depend on libc6"
grep -qE "libinkband1 \(= ${version//./\\.}-[0-9]+\)" <<<"$(field libinkband-dev Depends)" || fail "libinkband-dev: $(field libinkband-dev Depends)"
grep -q 'libpng16-16' <<<"$(field inkband-tools Depends)" || fail "inkband-tools: $(field inkband-tools Depends)"
dpkg-deb --ctrl-tarfile "$(deb libinkband1)" | tar -t | grep -q shlibs || fail "libinkband1 has no shlibs file"
# The symbols file lists exactly what the packaged library exports.
mkdir "$scratch/control"
dpkg-deb -e "$(deb libinkband1)" "$scratch/control"
listed=$(sed -n 's/^ \([A-Za-z_0-9]*\)@Base .*/\1/p' "$scratch/control/symbols" | sort)
dpkg -x "$(deb libinkband1)" "$scratch/runtime"
exported=$(nm -D --defined-only "$scratch/runtime/usr/$libdir/libinkband.so.1.0.0" | awk '{ print $3 }' | sort)
[ -n "$listed" ] && [ "$listed" = "$exported" ] ||
    fail "libinkband1's symbols file differs from the library's exports: $(diff <(echo "$listed") <(echo "$exported"))"
expect_files "$(contents printer-driver-inkband)" usr/share/man/man8/rastertoinkband.8.gz
expect_files "$(contents inkband-printer-app)" usr/share/man/man1/inkband-printer-app.1.gz

# Every package: its copyright (the project's licence) and changelog, and
# nothing lintian calls an error.
for package in libinkband1 libinkband-dev inkband-tools printer-driver-inkband inkband-printer-app; do
    expect_files "$(contents $package)" "usr/share/doc/$package/copyright" "usr/share/doc/$package/changelog.Debian.gz"
    dpkg-deb --fsys-tarfile "$(deb $package)" | tar -xO "./usr/share/doc/$package/copyright" |
        grep -q '^License: Apache-2.0$' || fail "$package: the copyright file does not name Apache-2.0"
done
lintian --tag-display-limit 0 --fail-on error "$build"/packages/*.deb >"$scratch/lintian.txt" 2>&1 ||
    { cat "$scratch/lintian.txt" >&2; fail "lintian finds errors in the packages"; }
echo "lintian: $(grep -c '^E: ' "$scratch/lintian.txt") errors, $(grep -c '^W: ' "$scratch/lintian.txt") warnings" >&2

# 3. The packages unpacked into a scratch root, and the consumers against them.
staging=$scratch/root
for package in libinkband1 libinkband-dev inkband-tools; do
    dpkg -x "$(deb $package)" "$staging"
done
LD_LIBRARY_PATH=$staging/usr/$libdir "$staging/usr/bin/inkband" --version >/dev/null
bash "$root/tests/install/build_consumers.sh" "$staging" /usr "$scratch/work-packages"
for package in libinkband1 libinkband-dev inkband-tools; do
    echo "$(basename "$(deb $package)"): Depends: $(field $package Depends)" >&2
done
