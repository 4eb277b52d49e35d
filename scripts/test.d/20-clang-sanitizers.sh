# Debug build with clang under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_test_packages
need_clang_packages
build="$INKBAND_ROOT/build/clang-asan"
cmake -S "$INKBAND_ROOT" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
    -DCMAKE_BUILD_TYPE=Debug -DINKBAND_WERROR="${INKBAND_WERROR:-OFF}" -DINKBAND_SANITIZE=address,undefined \
    -DINKBAND_BENCH=OFF >/dev/null
cmake --build "$build" -j "$INKBAND_JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$build" --output-on-failure -j "$INKBAND_JOBS"
