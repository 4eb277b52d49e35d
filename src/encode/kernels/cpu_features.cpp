// Processor features from cpuid.  AVX2 needs the instructions (leaf 7, with
// the bit manipulation sets BMI1 and BMI2 that its unit is also built for) and
// an operating system that saves the 256-bit registers (OSXSAVE, and the SSE
// and AVX state bits of XCR0); AVX-512 (F, BW, VBMI, VBMI2) also the mask and
// 512-bit state.
#include "encode/kernels/cpu_features.h"

#include "encode/kernels/line_kernels.h"

#if INKBAND_X86_KERNELS
#include <cpuid.h>
#endif

namespace inkband {

namespace {

#if INKBAND_X86_KERNELS
struct VectorFeatures {
    bool avx2 = false;
    bool avx512 = false; // F, BW, VBMI and VBMI2, with the mask and 512-bit register state saved
};

VectorFeatures vectorFeatures() noexcept {
    VectorFeatures features;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0 || eax < 7) return features;
    __cpuid(1, eax, ebx, ecx, edx);
    const bool osSaves = (ecx & (1u << 27)) != 0; // OSXSAVE
    const bool avx = (ecx & (1u << 28)) != 0;
    if (!osSaves || !avx) return features;
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    if ((xcr0Low & 0x6u) != 0x6u) return features; // SSE and AVX state
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    features.avx2 = (ebx & (1u << 5)) != 0 && (ebx & (1u << 3)) != 0 && (ebx & (1u << 8)) != 0; // AVX2, BMI1, BMI2
    const bool f = (ebx & (1u << 16)) != 0, bw = (ebx & (1u << 30)) != 0;
    const bool vbmi = (ecx & (1u << 1)) != 0, vbmi2 = (ecx & (1u << 6)) != 0;
    features.avx512 = features.avx2 && f && bw && vbmi && vbmi2 &&
                      (xcr0Low & 0xE0u) == 0xE0u; // opmask, ZMM0-15 high, ZMM16-31
    return features;
}
#endif

} // namespace

bool kernelLevelRuns(KernelLevel level) noexcept {
    switch (level) {
    case KernelLevel::portable: return true;
#if INKBAND_X86_KERNELS
    case KernelLevel::sse2: return true;
    case KernelLevel::avx2: return vectorFeatures().avx2;
    case KernelLevel::avx512: return vectorFeatures().avx512;
#endif
    default: return false;
    }
}

// AVX2 comes first: on the Zen 4 machine the benchmarks ran on, the AVX2
// scans were the faster ones on blank and graphics pages.  Where AVX-512
// runs, the kernels chosen are the AVX2 ones with the AVX-512 unit's
// spilling coder, the faster one on text and photo lines (line_kernels.cpp).
KernelLevel bestKernelLevel() noexcept {
    constexpr KernelLevel preference[] = {KernelLevel::avx2, KernelLevel::sse2};
    for (KernelLevel level : preference) {
        if (kernelLevelRuns(level)) return level;
    }
    return KernelLevel::portable;
}

const char *kernelLevelName(KernelLevel level) noexcept {
    switch (level) {
    case KernelLevel::portable: return "portable";
    case KernelLevel::sse2: return "sse2";
    case KernelLevel::avx2: return "avx2";
    case KernelLevel::avx512: return "avx512";
    }
    return "?";
}

} // namespace inkband
