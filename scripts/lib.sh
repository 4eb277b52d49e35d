# Shared by the scripts: package installation and the build folder.
# shellcheck shell=bash

INKBAND_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
INKBAND_JOBS=${INKBAND_JOBS:-$(nproc 2>/dev/null || echo 2)}

# need_packages PKG...: installs the Debian packages that are missing,
# waiting up to ten minutes for the package lock while another apt runs.
need_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}" >&2
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    if [ -z "${INKBAND_APT_UPDATED:-}" ]; then
        $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq >&2 || true
        export INKBAND_APT_UPDATED=1
    fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# The packages every build needs (Ghostscript: the document readers render
# PDF with it, in the tests and the demo).
need_build_packages() {
    need_packages cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev \
        libpng-dev libjpeg-dev libtiff-dev liblcms2-dev nlohmann-json3-dev libcli11-dev \
        pkg-config ghostscript paps
}

# What the Debian packages need to be built and checked (15-install,
# 17-installed): dpkg-shlibdeps, lintian, the CUPS and PAPPL development
# files, ppdc for the PPDs.
need_packaging_packages() {
    need_packages dpkg-dev file lintian man-db libcups2-dev cups-ppdc libpappl-dev
}

# build_packages BUILD: the release build for the packages (prefix /usr,
# the CUPS driver and the printer application) and the five Debian packages
# in BUILD/packages.
build_packages() {
    local build=$1
    cmake -S "$INKBAND_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
        -DINKBAND_TESTS=OFF -DINKBAND_BENCH=OFF -DINKBAND_CUPS=ON -DINKBAND_PRINTER_APP=ON \
        -DINKBAND_WERROR="${INKBAND_WERROR:-OFF}" >/dev/null
    cmake --build "$build" -j "$INKBAND_JOBS"
    rm -rf "$build/packages"
    (cd "$build" && cpack -G DEB >/dev/null)
}
