# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64).
#   cmake -S . -B build/windows -G Ninja \
#       -DCMAKE_TOOLCHAIN_FILE=windows/mingw-w64-x86_64.cmake \
#       -DINKBAND_TESTS=OFF -DINKBAND_TOOLS=OFF -DINKBAND_BENCH=OFF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(INKBAND_MINGW_PREFIX x86_64-w64-mingw32)
# Debian ships the win32 and posix thread models side by side; the library
# creates no threads, so the win32 model (no winpthread DLL) is the one used.
find_program(CMAKE_C_COMPILER NAMES ${INKBAND_MINGW_PREFIX}-gcc-win32 ${INKBAND_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${INKBAND_MINGW_PREFIX}-g++-win32 ${INKBAND_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${INKBAND_MINGW_PREFIX}-windres)
find_program(CMAKE_OBJDUMP NAMES ${INKBAND_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${INKBAND_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
