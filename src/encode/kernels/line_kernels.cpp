// The choice of the line kernels.
#include "encode/kernels/line_kernels.h"

namespace inkband {

namespace kernelChoice {

// Holds the table lineKernels() hands out: null until the first call runs choose() or
// useKernelLevel() stores one.
constinit std::atomic<const LineKernels *> chosen{nullptr};

const LineKernels &choose() noexcept {
    const LineKernels *kernels = kernelsOf(bestKernelLevel());
#if INKBAND_X86_KERNELS
    // Only this path selects the mixed table; useKernelLevel(KernelLevel::avx2) stores plain
    // avx2Kernels.
    if (kernels == &avx2Kernels && kernelLevelRuns(KernelLevel::avx512)) kernels = &avx2WithAvx512Coder;
#endif
    chosen.store(kernels, std::memory_order_release);
    return *kernels;
}

} // namespace kernelChoice

const LineKernels *kernelsOf(KernelLevel level) noexcept {
    // Must precede the switch, which would return tables whose instructions the processor lacks.
    if (!kernelLevelRuns(level)) return nullptr;
    switch (level) {
#if INKBAND_X86_KERNELS
    case KernelLevel::sse2: return &sse2Kernels;
    case KernelLevel::avx2: return &avx2Kernels;
    case KernelLevel::avx512: return &avx512Kernels;
#endif
    default: return &portableKernels;
    }
}

bool useKernelLevel(KernelLevel level) noexcept {
    const LineKernels *kernels = kernelsOf(level);
    if (kernels == nullptr) return false;
    // Replaces any earlier choice; references already obtained from lineKernels() keep the old
    // table.
    kernelChoice::chosen.store(kernels, std::memory_order_release);
    return true;
}

} // namespace inkband
