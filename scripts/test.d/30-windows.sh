# The Windows DLL: cross build with mingw-w64, the export and import tables,
# and the same jobs under wine and on Linux, stream for stream.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_packages cmake ninja-build g++ g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64

root=$INKBAND_ROOT
werror=${INKBAND_WERROR:-OFF}
toolchain=$root/windows/mingw-w64-x86_64.cmake
win=$root/build/windows
linux=$root/build/windows-linux
configure() { cmake "$@" -G Ninja -DINKBAND_WERROR="$werror" >/dev/null; }

# The DLL and the runner, cross-built; the library and the runner for Linux.
configure -S "$root" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DINKBAND_TESTS=OFF -DINKBAND_TOOLS=OFF -DINKBAND_BENCH=OFF
configure -S "$root/windows/job_runner" -B "$win/job_runner" -DCMAKE_TOOLCHAIN_FILE="$toolchain"
configure -S "$root" -B "$linux/lib" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DINKBAND_TESTS=OFF -DINKBAND_TOOLS=OFF -DINKBAND_BENCH=OFF
configure -S "$root/windows/job_runner" -B "$linux/job_runner"
for tree in "$win" "$linux/lib"; do
    cmake --build "$tree" --target inkband -j "$INKBAND_JOBS"
done
for tree in "$win/job_runner" "$linux/job_runner"; do
    cmake --build "$tree" -j "$INKBAND_JOBS"
done

bash "$root/windows/check_dll.sh" "$win/inkband.dll" x86_64-w64-mingw32-objdump

# wine, quiet and without a display; its prefix is made once.
export WINEPREFIX=$win/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "creating the wine prefix $WINEPREFIX" >&2
    wineboot -i >/dev/null 2>&1
    wineserver -w
fi

streams=$win/streams
rm -rf "$streams"
mkdir -p "$streams/linux" "$streams/windows"
"$linux/job_runner/job_runner" "$linux/lib/libinkband.so" "$streams/linux"
(cd "$win" && wine job_runner/job_runner.exe '.\inkband.dll' 'streams/windows')
bash "$root/windows/compare_streams.sh" "$streams/linux" "$streams/windows"
