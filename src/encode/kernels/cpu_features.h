// The instruction sets the line kernels come in, and which of them the
// processor running the library offers.
#pragma once

namespace inkband {

// Each level's kernels give the same bytes.
enum class KernelLevel : int {
    portable = 0, // standard C++, a 64-bit word at a time
    sse2 = 1,     // x86-64 baseline, 16 bytes at a time
    avx2 = 2,     // 32 bytes at a time
    avx512 = 3,   // AVX-512 F, BW, VBMI and VBMI2: 64 bytes at a time, masked copies
};

inline constexpr int kernelLevelCount = 4;

// The level the library uses: the fastest that this build has kernels for
// and this processor runs (cpuid and the operating system's saved register
// state, read each call).
KernelLevel bestKernelLevel() noexcept;

// Whether this build has kernels for the level and the processor runs them.
bool kernelLevelRuns(KernelLevel level) noexcept;

const char *kernelLevelName(KernelLevel level) noexcept;

} // namespace inkband
