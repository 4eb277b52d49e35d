# Release build with g++ of every part (the library, the tools, the CUPS
# filter, the printer application), warnings as errors where asked, and
# every CTest test.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_test_packages
build="$INKBAND_ROOT/build/gcc"
cmake -S "$INKBAND_ROOT" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINKBAND_WERROR="${INKBAND_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j "$INKBAND_JOBS"
ctest --test-dir "$build" --output-on-failure -j "$INKBAND_JOBS"
