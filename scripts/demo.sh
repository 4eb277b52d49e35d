#!/usr/bin/env bash
# The main job: builds the command-line tool and runs `inkband demo`, which
# draws a test page, encodes it into demo.prn and renders demo-preview.png
# back from the stream.  Extra arguments go to `inkband demo`.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_build_packages
build="$INKBAND_ROOT/build/release"
cmake -S "$INKBAND_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DINKBAND_TESTS=OFF -DINKBAND_BENCH=OFF >/dev/null
cmake --build "$build" -j "$INKBAND_JOBS" --target inkband_cli >&2
"$build/tools/cli/inkband" demo "$@"
