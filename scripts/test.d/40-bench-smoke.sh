# Benchmarks as a smoke check: every benchmark program runs briefly, for
# correctness only (the page benchmark decodes each stream and compares it
# with its page, and fails when the heap grows with the page length).  No
# timing is judged here.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_test_packages
need_bench_packages
build="$INKBAND_ROOT/build/gcc"
cmake -S "$INKBAND_ROOT" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINKBAND_WERROR="${INKBAND_WERROR:-OFF}" -DINKBAND_BENCH=ON >/dev/null
mapfile -t benches < <(cd "$INKBAND_ROOT/bench" && grep -o '^ *inkband_bench([a-z_]*' CMakeLists.txt | cut -d'(' -f2 | tr -d ' ')
benches+=(imaging_bench)
cmake --build "$build" -j "$INKBAND_JOBS" --target "${benches[@]}"
for bench in "${benches[@]}"; do
    args=(--benchmark_min_time=0.01)
    if [ "$bench" = page_bench ]; then
        # Every configuration and page kind at 600 dpi; the heap figures of
        # the text pages of 1, 2 and 4 times the A4 length.
        args+=("--benchmark_filter=^Page/.*/600/|^Memory/.*/text/")
    elif [ "$bench" = imaging_bench ]; then
        # The kernels, the separations, a text page and the heap of a page stream.
        args+=("--benchmark_filter=^Halftone|^Separation|^GraySeparation|^TextPage/1/1/|^Heap/600")
    fi
    echo "-- $bench ${args[*]}" >&2
    "$build/bench/$bench" "${args[@]}" >"$build/bench/$bench.smoke.txt" 2>&1 || {
        tail -n 40 "$build/bench/$bench.smoke.txt" >&2
        echo "$bench failed" >&2
        exit 1
    }
done
