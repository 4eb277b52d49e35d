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

# What each part is built from, in the order the parts build on each other;
# every list holds the ones before it.  A step installs the list of what it
# builds and runs, before it configures, and nothing more.
#
# The inkband tool and the document readers it prints with: libcups reads
# the raster that Ghostscript renders PDF and PostScript into.
INKBAND_CLI_PACKAGES=(cmake ninja-build g++ pkg-config libpng-dev libjpeg-dev libtiff-dev liblcms2-dev
    nlohmann-json3-dev libcli11-dev libcups2-dev ghostscript)
# The front ends besides: the CUPS filter and its PPDs (ppdc), the printer
# application (PAPPL, which brings PAM's development files), paps for text.
INKBAND_FRONTEND_PACKAGES=("${INKBAND_CLI_PACKAGES[@]}" cups-ppdc libpappl-dev paps)
# Every CTest test: GoogleTest (and GoogleMock, whose library GoogleTest's
# CMake package names), python3 for the filter's document test, cupstestppd
# (cups-client) for the PPDs.
INKBAND_TEST_PACKAGES=("${INKBAND_FRONTEND_PACKAGES[@]}" libgtest-dev libgmock-dev python3 cups-client)

# need_cli_packages: what `inkband` and its document readers are built from.
need_cli_packages() { need_packages "${INKBAND_CLI_PACKAGES[@]}"; }
# need_frontend_packages: the tool, the CUPS filter and the printer application.
need_frontend_packages() { need_packages "${INKBAND_FRONTEND_PACKAGES[@]}"; }
# need_test_packages: everything the default configure builds, and its tests.
need_test_packages() { need_packages "${INKBAND_TEST_PACKAGES[@]}"; }
# need_clang_packages: clang with its sanitizer and fuzzer runtimes.
need_clang_packages() { need_packages clang libclang-rt-14-dev; }
# need_bench_packages: the benchmarks (Google Benchmark).
need_bench_packages() { need_packages libbenchmark-dev; }

# What the Debian packages need to be built and checked (15-install,
# 17-installed): the front ends, dpkg-shlibdeps, file, lintian and man for
# the manual pages.
need_packaging_packages() {
    need_packages "${INKBAND_FRONTEND_PACKAGES[@]}" dpkg-dev file lintian man-db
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
