#!/usr/bin/env bash
# The CUPS filter's whole-path benchmark (bench/filter_bench.py): installs
# Ghostscript, CUPS's rastertopwg and the manual it renders, builds the
# filter optimised, and times it beside rastertopwg and the read of the same
# rasters.  Arguments go to the benchmark (--rounds N, --cores a,b,c,d,
# --baseline OTHER_FILTER, --baseline-app OTHER_APP, --work DIR); the
# rendered rasters are kept in the work folder for the next run.  The
# printer application is built and timed too (its servers pinned the same
# way, jobs sent with ipptool).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_frontend_packages
need_packages ghostscript cups cups-filters libcups2-dev shared-mime-info util-linux python3 \
    libpappl-dev libpam0g-dev cups-ipp-utils
build="$INKBAND_ROOT/build/filter-bench"
cmake -S "$INKBAND_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINKBAND_TESTS=OFF \
    -DINKBAND_BENCH=OFF -DINKBAND_PRINTER_APP=ON >/dev/null
cmake --build "$build" -j "$INKBAND_JOBS" --target rastertoinkband inkband_printer_app
exec python3 "$INKBAND_ROOT/bench/filter_bench.py" --filter "$build/tools/cups/rastertoinkband" \
    --printer-app "$build/tools/printer-app/inkband-printer-app" "$@"
