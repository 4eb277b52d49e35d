#!/usr/bin/env bash
# Runs the job fuzzer (libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, clang) from the seed corpus in fuzz/corpus.
#   --raster         the raster fuzzer instead (the CUPS filter's body; needs
#                    libcups2-dev), from fuzz/raster_corpus, into build/h-fuzz-raster
#   --stream         the stream fuzzer (the decoder, rebuilt pages and the
#                    report, as inspect, stats, render and report read a
#                    stream), from fuzz/stream_corpus, into build/h-fuzz-stream
#   --document       the document fuzzer (the JPEG, PNG, TIFF, PNM/PAM and
#                    PWG, CUPS and Apple raster readers), from
#                    fuzz/document_corpus
#   --option         the option fuzzer (media, scaling and orientation words),
#                    from fuzz/option_corpus (these three share the build
#                    build/h-fuzz-tools, each with its corpus and artifacts
#                    in a folder of its own name there)
#   --time SECONDS   how long to fuzz (default 60)
#   --jobs N         parallel fuzzing processes (default 1)
#   --merge          afterwards, replace fuzz/corpus by the few inputs that
#                    cover the most edges of everything found
# The corpus grows in build/h-fuzz/corpus; crashes land in
# build/h-fuzz/artifacts.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
time=60
jobs=1
merge=0
target=job
while [ $# -gt 0 ]; do
    case "$1" in
    --raster) target=raster; shift ;;
    --stream) target=stream; shift ;;
    --document) target=document; shift ;;
    --option) target=option; shift ;;
    --time) time=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --merge) merge=1; shift ;;
    *) echo "usage: $0 [--raster|--stream|--document|--option] [--time SECONDS] [--jobs N] [--merge]" >&2; exit 2 ;;
    esac
done
need_packages cmake ninja-build clang libclang-rt-14-dev
fuzzer=job_fuzzer
seeds=$INKBAND_ROOT/fuzz/corpus
build="$INKBAND_ROOT/build/h-fuzz"
options=(-DINKBAND_TOOLS=OFF)
limits=(-rss_limit_mb=2048 -max_len=8192)
if [ "$target" = raster ]; then
    # libcups allocates a buffer as large as a header's bytes per line before
    # the filter can refuse the page (calloc, untouched): the malloc limit
    # lies above what such a header can ask for.
    need_test_packages
    fuzzer=raster_fuzzer
    seeds=$INKBAND_ROOT/fuzz/raster_corpus
    build="$INKBAND_ROOT/build/h-fuzz-raster"
    options=(-DINKBAND_TOOLS=ON -DINKBAND_CUPS=ON)
    limits=(-rss_limit_mb=4096 -malloc_limit_mb=8192 -max_len=16384)
    export ASAN_OPTIONS=allocator_may_return_null=1
elif [ "$target" != job ]; then
    # The tool's and the front ends' readers: the whole tool build, with
    # libcups for the raster documents.
    need_test_packages
    fuzzer=${target}_fuzzer
    seeds=$INKBAND_ROOT/fuzz/${target}_corpus
    build="$INKBAND_ROOT/build/h-fuzz-tools"
    work="$build/$target"
    options=(-DINKBAND_TOOLS=ON -DINKBAND_CUPS=ON -DINKBAND_PRINTER_APP=OFF)
    limits=(-rss_limit_mb=2048 -malloc_limit_mb=2048 -max_len=16384)
    if [ "$target" = document ]; then
        # libcups's buffer as large as a raster header's bytes per line, as
        # for the raster fuzzer.
        limits=(-rss_limit_mb=4096 -malloc_limit_mb=8192 -max_len=16384)
    fi
    export ASAN_OPTIONS=allocator_may_return_null=1
fi
cmake -S "$INKBAND_ROOT" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINKBAND_WERROR="${INKBAND_WERROR:-OFF}" -DINKBAND_FUZZ=ON \
    -DINKBAND_TESTS=OFF -DINKBAND_BENCH=OFF "${options[@]}" \
    -DINKBAND_SANITIZE=address,undefined,fuzzer-no-link >/dev/null
cmake --build "$build" --target "$fuzzer" -j "$INKBAND_JOBS"

work=${work:-$build}
corpus="$work/corpus"
artifacts="$work/artifacts"
mkdir -p "$corpus" "$artifacts"
cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
flags=(-max_total_time="$time" -timeout=20 "${limits[@]}" -print_final_stats=1 -artifact_prefix="$artifacts/")
if [ "$jobs" -gt 1 ]; then
    flags+=(-jobs="$jobs" -workers="$jobs")
fi
(cd "$work" && "$build/fuzz/$fuzzer" "${flags[@]}" "$corpus")

if [ "$merge" = 1 ]; then
    # Edges only, then the few inputs that cover the most of them.
    merged="$work/merged"
    rm -rf "$merged"
    mkdir -p "$merged"
    "$build/fuzz/$fuzzer" -merge=1 -use_counters=0 "${limits[@]}" "$merged" "$corpus" "$seeds"
    python3 "$INKBAND_ROOT/fuzz/pick_corpus.py" "$build/fuzz/$fuzzer" "$merged" "$seeds" --limit 40
fi
