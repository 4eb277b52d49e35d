// The kernel level a test run uses: INKBAND_TEST_KERNELS=portable, sse2,
// avx2 or avx512 (set by CTest for the runs of every level) picks it before any test
// starts; without it the library chooses as it does for callers.  A level
// this machine cannot run ends the program with status 77, which CTest
// reports as skipped.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encode/kernels/line_kernels.h"

namespace {

const bool levelChosen = [] {
    const char *wanted = std::getenv("INKBAND_TEST_KERNELS");
    if (wanted == nullptr || *wanted == '\0') return false;
    for (int level = 0; level < inkband::kernelLevelCount; ++level) {
        const auto candidate = static_cast<inkband::KernelLevel>(level);
        if (std::strcmp(wanted, inkband::kernelLevelName(candidate)) != 0) continue;
        if (inkband::useKernelLevel(candidate)) return true;
        std::fprintf(stderr, "kernel level %s does not run here\n", wanted);
        std::exit(77);
    }
    std::fprintf(stderr, "unknown kernel level %s\n", wanted);
    std::exit(2);
}();

} // namespace
