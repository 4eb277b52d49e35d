// The instruction sets the line kernels come in, and which of them the
// processor running the library offers.
#pragma once

namespace inkband {

// In order of preference; each level's kernels give the same bytes.
enum class KernelLevel : int {
    portable = 0, // standard C++, a 64-bit word at a time
    sse2 = 1,     // x86-64 baseline, 16 bytes at a time
    avx2 = 2,     // 32 bytes at a time
};

inline constexpr int kernelLevelCount = 3;

// The best level this build has kernels for and this processor can run:
// cpuid and the operating system's saved register state, read each call.
KernelLevel bestKernelLevel() noexcept;

// Whether this build has kernels for the level and the processor runs them.
bool kernelLevelRuns(KernelLevel level) noexcept;

const char *kernelLevelName(KernelLevel level) noexcept;

} // namespace inkband
