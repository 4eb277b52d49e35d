# The portable build on 64-bit Arm: the library (portable line kernels only)
# and its unit tests cross-built with g++-aarch64-linux-gnu, GoogleTest
# built from Debian's sources with the same compiler, and every CTest test
# run under qemu-user.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_packages cmake ninja-build file g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user libgtest-dev

root=$INKBAND_ROOT
toolchain=$root/scripts/aarch64-linux-gnu.cmake
out=$root/build/aarch64
werror=${INKBAND_WERROR:-OFF}

# GoogleTest for aarch64, installed into the build folder once.
if [ ! -f "$out/gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$out/gtest-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out/gtest" -DBUILD_GMOCK=ON >/dev/null
    cmake --build "$out/gtest-build" -j "$INKBAND_JOBS" >/dev/null
    cmake --install "$out/gtest-build" >/dev/null
fi

cmake -S "$root" -B "$out/tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DGTest_DIR="$out/gtest/lib/cmake/GTest" -DINKBAND_WERROR="$werror" \
    -DINKBAND_TOOLS=OFF -DINKBAND_TESTS=ON -DINKBAND_BENCH=OFF >/dev/null
cmake --build "$out/tree" -j "$INKBAND_JOBS"
file -L "$out/tree/libinkband.so" | grep -q "ARM aarch64" || { echo "libinkband.so is not an aarch64 library" >&2; exit 1; }
timeout 900 ctest --test-dir "$out/tree" --output-on-failure -j "$INKBAND_JOBS" --timeout 300
