// The line kernels: the scans and the run coder behind the line encoders, in
// one version per instruction set (kernels_*.cpp), all giving the same
// results.  The version used is chosen once, on first use, from what the
// processor offers; the tests choose each in turn.
//
// The choice is a pointer to a table, read and set atomically: threads that
// race to choose all store the same table.  Nothing runs when the library
// is loaded.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "encode/kernels/cpu_features.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && !defined(INKBAND_PORTABLE_SCANS)
#define INKBAND_X86_KERNELS 1
#else
#define INKBAND_X86_KERNELS 0
#endif

// On the functions that call through the table: clang's -fsanitize=function
// checks such calls with a handler that only the C++ runtime of the
// sanitizer has, which a C program linking the library lacks; the table's
// entries have exactly the types they are called with.
#if defined(__clang__)
#define INKBAND_KERNEL_CALLER __attribute__((no_sanitize("function")))
#else
#define INKBAND_KERNEL_CALLER
#endif

namespace inkband {

// The bytes encodeRunsSpilling may write past the end of its code.
inline constexpr uint32_t runSpill = 128;

struct LineKernels {
    KernelLevel level;
    // Index of the first non-zero byte of p[0, n), or n.
    size_t (*firstNonZero)(const uint8_t *p, size_t n) noexcept;
    // p[0, n) without its trailing zero bytes: one past the last non-zero byte, or 0.
    size_t (*trimmedLength)(const uint8_t *p, size_t n) noexcept;
    // The run code of in[0, n) at out (see line_compression.h); its length.
    uint32_t (*encodeRuns)(uint8_t *out, const uint8_t *in, uint32_t n) noexcept;
    // The length encodeRuns would give, without writing.
    uint32_t (*sizeRuns)(const uint8_t *in, uint32_t n) noexcept;
    // encodeRuns that may write up to runSpill bytes of no meaning past the
    // end of the code, where the caller has that room: the same code, with
    // fewer branches.
    uint32_t (*encodeRunsSpilling)(uint8_t *out, const uint8_t *in, uint32_t n) noexcept;
    // The six-plane split's conversion of n 4-bit bytes into both output
    // sets, measured as it is written: returns the index of the first
    // non-zero output byte (or n) and leaves in `end` one past the last (or
    // 0); both sets are 0 in the same bytes.  Null where the split's own
    // conversion is the fastest.
    size_t (*remapSplit)(const uint8_t *in, size_t n, uint8_t *first, uint8_t *second, size_t &end) noexcept;
};

extern const LineKernels portableKernels;
#if INKBAND_X86_KERNELS
extern const LineKernels sse2Kernels;
extern const LineKernels avx2Kernels;
extern const LineKernels avx512Kernels;
// The AVX2 kernels with the AVX-512 unit's spilling coder, the library's
// choice where AVX-512 runs: the AVX-512 window coder was the faster one on
// text and photo pages.  Its scans take the AVX-512 unit's for ranges of up
// to avx512ScanLimit bytes and the AVX2 unit's for longer ones: on the Zen 4
// machine of the benchmarks a blank range of 620 bytes in cache took the
// (aligned) AVX-512 scan 8.9 ns against 11.0 for the AVX2 one, while ranges
// of 1240 and 2480 bytes read from memory took it 10 to 25 % longer.
extern const LineKernels avx2WithAvx512Coder;
inline constexpr size_t avx512ScanLimit = 1024;
// The AVX-512 unit's spilling coder and scans, for that table.
uint32_t encodeRunsSpillingAvx512(uint8_t *out, const uint8_t *in, uint32_t n) noexcept;
namespace avx512Scans {
size_t firstNonZero(const uint8_t *p, size_t n) noexcept;
size_t trimmedLength(const uint8_t *p, size_t n) noexcept;
} // namespace avx512Scans
#endif

namespace kernelChoice {
extern std::atomic<const LineKernels *> chosen;
const LineKernels &choose() noexcept;
} // namespace kernelChoice

// The kernels in use.
inline const LineKernels &lineKernels() noexcept {
    const LineKernels *kernels = kernelChoice::chosen.load(std::memory_order_acquire);
    if (kernels == nullptr) [[unlikely]] return kernelChoice::choose();
    return *kernels;
}

// The kernels of a level, or null when this build or processor has none.
const LineKernels *kernelsOf(KernelLevel level) noexcept;

// For tests and benchmarks: use the level's kernels from now on.  Returns
// false (and changes nothing) when the level does not run here.
bool useKernelLevel(KernelLevel level) noexcept;

} // namespace inkband
