// Processor features from cpuid.  AVX2 needs the instructions (leaf 7) and
// an operating system that saves the 256-bit registers (OSXSAVE, and the SSE
// and AVX state bits of XCR0).
#include "encode/kernels/cpu_features.h"

#include "encode/kernels/line_kernels.h"

#if INKBAND_X86_KERNELS
#include <cpuid.h>
#endif

namespace inkband {

namespace {

#if INKBAND_X86_KERNELS
bool processorHasAvx2() noexcept {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0 || eax < 7) return false;
    __cpuid(1, eax, ebx, ecx, edx);
    const bool osSaves = (ecx & (1u << 27)) != 0; // OSXSAVE
    const bool avx = (ecx & (1u << 28)) != 0;
    if (!osSaves || !avx) return false;
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    if ((xcr0Low & 0x6u) != 0x6u) return false; // SSE and AVX state
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & (1u << 5)) != 0; // AVX2
}
#endif

} // namespace

bool kernelLevelRuns(KernelLevel level) noexcept {
    switch (level) {
    case KernelLevel::portable: return true;
#if INKBAND_X86_KERNELS
    case KernelLevel::sse2: return true;
    case KernelLevel::avx2: return processorHasAvx2();
#endif
    default: return false;
    }
}

KernelLevel bestKernelLevel() noexcept {
    for (int level = kernelLevelCount - 1; level > 0; --level) {
        if (kernelLevelRuns(static_cast<KernelLevel>(level))) return static_cast<KernelLevel>(level);
    }
    return KernelLevel::portable;
}

const char *kernelLevelName(KernelLevel level) noexcept {
    switch (level) {
    case KernelLevel::portable: return "portable";
    case KernelLevel::sse2: return "sse2";
    case KernelLevel::avx2: return "avx2";
    }
    return "?";
}

} // namespace inkband
