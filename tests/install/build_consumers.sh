#!/usr/bin/env bash
# Builds and runs the two install consumers against an installed inkband:
#   build_consumers.sh ROOT PREFIX WORK
# ROOT/PREFIX is where inkband was installed (ROOT is / or a staging root
# such as a `dpkg -x` folder, PREFIX e.g. /usr); WORK is a scratch folder.
# The C consumer goes through pkg-config and the shared library, the C++
# ones through find_package with the shared and the static library and the
# configurations vocabulary; all four streams must be the same bytes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$1
prefix=$2
work=$3
installed=$root$prefix
mkdir -p "$work"

pcdir=$(dirname "$(find "$installed" -name inkband.pc -print -quit)")
libdir=$(dirname "$(find "$installed" -name 'libinkband.so.1' -print -quit)")
[ -n "$pcdir" ] && [ -n "$libdir" ] || { echo "no inkband.pc or libinkband.so.1 under $installed" >&2; exit 1; }

# C through pkg-config, against the shared library.
export PKG_CONFIG_PATH=$pcdir PKG_CONFIG_LIBDIR=$pcdir
version=$(pkg-config --modversion inkband)
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -I"$here" "$here/c_consumer.c" $(pkg-config --cflags --libs inkband) \
    -o "$work/c_consumer"
LD_LIBRARY_PATH=$libdir "$work/c_consumer" "$work/c.prn"
if ! objdump -p "$work/c_consumer" | grep -q 'NEEDED *libinkband\.so\.1$'; then
    echo "c_consumer does not need libinkband.so.1" >&2
    exit 1
fi

# C++ through find_package.
cmake -S "$here/cmake_consumer" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$installed" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/cmake/cxx_consumer" "$work/cxx.prn"
"$work/cmake/cxx_consumer_static" "$work/cxx-static.prn"
"$work/cmake/cxx_consumer_configurations" "$work/cxx-configurations.prn"
if objdump -p "$work/cmake/cxx_consumer_static" | grep -q 'NEEDED *libinkband'; then
    echo "cxx_consumer_static needs the shared library" >&2
    exit 1
fi

cmp "$work/c.prn" "$work/cxx.prn"
cmp "$work/c.prn" "$work/cxx-static.prn"
cmp "$work/c.prn" "$work/cxx-configurations.prn"
[ "$(head -c 6 "$work/c.prn" | od -An -tx1 | tr -d ' \n')" = 1b2862010001 ] || {
    echo "the stream does not start with the page-start command" >&2
    exit 1
}
echo "consumers of inkband $version under $installed: $(stat -c %s "$work/c.prn") bytes each, the same" >&2
