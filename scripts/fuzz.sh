#!/usr/bin/env bash
# Runs the job fuzzer (libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, clang) from the seed corpus in fuzz/corpus.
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
while [ $# -gt 0 ]; do
    case "$1" in
    --time) time=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --merge) merge=1; shift ;;
    *) echo "usage: $0 [--time SECONDS] [--jobs N] [--merge]" >&2; exit 2 ;;
    esac
done
need_packages cmake ninja-build clang libclang-rt-14-dev
build="$INKBAND_ROOT/build/h-fuzz"
cmake -S "$INKBAND_ROOT" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINKBAND_WERROR="${INKBAND_WERROR:-OFF}" -DINKBAND_FUZZ=ON \
    -DINKBAND_TESTS=OFF -DINKBAND_TOOLS=OFF -DINKBAND_BENCH=OFF \
    -DINKBAND_SANITIZE=address,undefined,fuzzer-no-link >/dev/null
cmake --build "$build" --target job_fuzzer -j "$INKBAND_JOBS"

corpus="$build/corpus"
artifacts="$build/artifacts"
mkdir -p "$corpus" "$artifacts"
cp -n "$INKBAND_ROOT"/fuzz/corpus/* "$corpus"/ 2>/dev/null || true
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
flags=(-max_total_time="$time" -timeout=20 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1
    -artifact_prefix="$artifacts/")
if [ "$jobs" -gt 1 ]; then
    flags+=(-jobs="$jobs" -workers="$jobs")
fi
(cd "$build" && "$build/fuzz/job_fuzzer" "${flags[@]}" "$corpus")

if [ "$merge" = 1 ]; then
    # Edges only, then the few inputs that cover the most of them.
    merged="$build/merged"
    rm -rf "$merged"
    mkdir -p "$merged"
    "$build/fuzz/job_fuzzer" -merge=1 -use_counters=0 -max_len=8192 "$merged" "$corpus" "$INKBAND_ROOT/fuzz/corpus"
    python3 "$INKBAND_ROOT/fuzz/pick_corpus.py" "$build/fuzz/job_fuzzer" "$merged" "$INKBAND_ROOT/fuzz/corpus" --limit 40
fi
