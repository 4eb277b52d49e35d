// The SSE2 kernels (the x86-64 baseline): 16 bytes at a time.
#include "encode/kernels/line_kernels.h"

#if INKBAND_X86_KERNELS

#include "encode/kernels/run_coder.h"
#include "encode/kernels/scans.h"

namespace inkband {

namespace {

// Supplies the 16-byte steps from which RunCoder builds this level's encoders, while the scans go
// straight to byteScan. The file's one product is the table sse2Kernels, through which its
// internal functions are reached.
struct Sse2Chunk {
    // The number of leading bytes of p[0, k) equal to value.
    static size_t runLength(const uint8_t *p, size_t k, uint8_t value) noexcept { return byteScan::runLengthSse2(p, k, value); }
    static constexpr uint32_t block = 16; // bytes the spilling coder copies at a time
    static void copyBlock(uint8_t *to, const uint8_t *from) noexcept { inkband::copyBlock<block>(to, from); }
    static constexpr bool emitsWindows = false;
    static constexpr bool maskedLoads = false;
    // Leaves both outputs as they were; only masks() fills them at this level.
    static void maskedMasks(const uint8_t *, uint32_t, uint64_t &, uint64_t &) noexcept {}
    static void copyCode(uint8_t *to, const uint8_t *from, uint32_t k) noexcept { copyLiteral(to, from, k); }
    // Bit i of equal says p[i] == p[i + 1], and of triple that p[i + 2] matches too: bytes 7 7 7 9
    // set equal bits 0 and 1 but only triple bit 0. The last load ends at p[65], so 66 bytes must
    // be readable.
    static void masks(const uint8_t *p, uint64_t &equal, uint64_t &triple) noexcept {
        equal = 0;
        triple = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i a = byteScan::load16(p + 16 * k);
            const __m128i b = byteScan::load16(p + 16 * k + 1);
            const __m128i c = byteScan::load16(p + 16 * k + 2);
            const __m128i ab = _mm_cmpeq_epi8(a, b);
            const __m128i abc = _mm_and_si128(ab, _mm_cmpeq_epi8(b, c));
            // The cast to an unsigned type keeps the braces from rejecting a narrowing int.
            equal |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(ab))} << (16 * k);
            triple |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(abc))} << (16 * k);
        }
    }
};

size_t firstNonZero(const uint8_t *p, size_t n) noexcept { return byteScan::firstNonZeroSse2(p, n); }
size_t trimmedLength(const uint8_t *p, size_t n) noexcept { return byteScan::trimmedLengthSse2(p, n); }
using Coder = RunCoder<Sse2Chunk>;

} // namespace

// The null entry means no split remap here, so callers must test it first; the byte shuffle needs
// SSSE3.
const LineKernels sse2Kernels{KernelLevel::sse2, firstNonZero, trimmedLength, Coder::encodeRuns, Coder::sizeRuns, Coder::encodeRunsSpilling, nullptr};

} // namespace inkband

#endif
