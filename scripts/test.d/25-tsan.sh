# ThreadSanitizer build with clang: two contexts on two threads, the
# imaging library's page streams on worker threads, the CUPS filter's
# reading thread beside them, and page placement on threads.  Only those tests are
# built and run, to keep the step short.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_test_packages
need_clang_packages
build="$INKBAND_ROOT/build/h-tsan"
cmake -S "$INKBAND_ROOT" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINKBAND_WERROR="${INKBAND_WERROR:-OFF}" -DINKBAND_SANITIZE=thread \
    -DINKBAND_TESTS=ON -DINKBAND_TOOLS=ON -DINKBAND_BENCH=OFF >/dev/null
cmake --build "$build" --target thread_tests imaging_tests raster_job_tests documents_tests -j "$INKBAND_JOBS"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$build/tests/robustness/thread_tests"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$build/tests/imaging/imaging_tests" --gtest_filter='PageStream.*'
if [ -x "$build/tests/cups/raster_job_tests" ]; then
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$build/tests/cups/raster_job_tests"
fi
if [ -x "$build/tests/frontend/documents_tests" ]; then
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$build/tests/frontend/documents_tests" \
        --gtest_filter='Documents.PlacementOnThreads*:Documents.PlacedBytes*'
fi
