// The AVX2 kernels: 32 bytes at a time, and the six-plane split's remap as
// two nibble look-ups per set (vpshufb).  This unit alone is compiled for
// AVX2; it includes no project header with out-of-line code, and all its
// own code has internal linkage, so nothing in it can stand in for code that
// other units run on processors without AVX2.
#include "encode/kernels/line_kernels.h"

#if INKBAND_X86_KERNELS

#include <immintrin.h>

#include "encode/kernels/run_coder.h"
#include "encode/kernels/split_nibbles.h"

namespace inkband {

namespace {

inline __m256i load32(const uint8_t *p) noexcept { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

// One bit per byte, set where the byte is not 0.
inline uint32_t nonZeroBits(__m256i v) noexcept {
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
}

inline bool allZero(__m256i v) noexcept { return _mm256_testz_si256(v, v) != 0; }

inline __m256i or128(const uint8_t *p) noexcept {
    return _mm256_or_si256(_mm256_or_si256(load32(p), load32(p + 32)), _mm256_or_si256(load32(p + 64), load32(p + 96)));
}

size_t firstNonZero(const uint8_t *p, size_t n) noexcept {
    if (n < 32) {
        for (size_t i = 0; i < n; ++i) {
            if (p[i] != 0) return i;
        }
        return n;
    }
    size_t i = 0;
    // Blank stretches 128 bytes a step; 32-byte steps find the byte.
    for (; i + 128 <= n; i += 128) {
        if (!allZero(or128(p + i))) break;
    }
    for (; i + 32 <= n; i += 32) {
        const uint32_t bits = nonZeroBits(load32(p + i));
        if (bits != 0) return i + static_cast<size_t>(__builtin_ctz(bits));
    }
    // The last 32 bytes, of which those before i are known to be 0.
    const uint32_t bits = nonZeroBits(load32(p + n - 32));
    return bits != 0 ? n - 32 + static_cast<size_t>(__builtin_ctz(bits)) : n;
}

size_t trimmedLength(const uint8_t *p, size_t n) noexcept {
    if (n < 32) {
        for (size_t end = n; end > 0; --end) {
            if (p[end - 1] != 0) return end;
        }
        return 0;
    }
    size_t end = n;
    for (; end >= 128; end -= 128) {
        if (!allZero(or128(p + end - 128))) break;
    }
    for (; end >= 32; end -= 32) {
        const uint32_t bits = nonZeroBits(load32(p + end - 32));
        if (bits != 0) return end - static_cast<size_t>(__builtin_clz(bits));
    }
    // The first 32 bytes, of which those from end on are known to be 0.
    const uint32_t bits = nonZeroBits(load32(p)) & ((uint32_t{1} << end) - 1);
    return bits != 0 ? 32 - static_cast<size_t>(__builtin_clz(bits)) : 0;
}

struct Avx2Chunk {
    // The number of leading bytes of p[0, k) equal to value: 128 bytes a step.
    static size_t runLength(const uint8_t *p, size_t k, uint8_t value) noexcept {
        const __m256i pattern = _mm256_set1_epi8(static_cast<char>(value));
        size_t i = 0;
        for (; i + 128 <= k; i += 128) {
            const __m256i same = _mm256_and_si256(
                _mm256_and_si256(_mm256_cmpeq_epi8(load32(p + i), pattern), _mm256_cmpeq_epi8(load32(p + i + 32), pattern)),
                _mm256_and_si256(_mm256_cmpeq_epi8(load32(p + i + 64), pattern), _mm256_cmpeq_epi8(load32(p + i + 96), pattern)));
            if (static_cast<uint32_t>(_mm256_movemask_epi8(same)) != 0xFFFFFFFFu) break;
        }
        for (; i + 32 <= k; i += 32) {
            const uint32_t differ = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load32(p + i), pattern)));
            if (differ != 0) return i + static_cast<size_t>(__builtin_ctz(differ));
        }
        for (; i < k; ++i) {
            if (p[i] != value) return i;
        }
        return k;
    }
    static constexpr uint32_t block = 32; // bytes the spilling coder copies at a time
    static void copyBlock(uint8_t *to, const uint8_t *from) noexcept { _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), load32(from)); }
    static constexpr bool emitsWindows = false;
    static constexpr bool maskedLoads = false;
    static void maskedMasks(const uint8_t *, uint32_t, uint64_t &, uint64_t &) noexcept {}
    static void copyCode(uint8_t *to, const uint8_t *from, uint32_t k) noexcept { copyLiteral(to, from, k); }
    static void masks(const uint8_t *p, uint64_t &equal, uint64_t &triple) noexcept {
        const __m256i a0 = load32(p), b0 = load32(p + 1), c0 = load32(p + 2);
        const __m256i a1 = load32(p + 32), b1 = load32(p + 33), c1 = load32(p + 34);
        const __m256i ab0 = _mm256_cmpeq_epi8(a0, b0);
        const __m256i ab1 = _mm256_cmpeq_epi8(a1, b1);
        const __m256i abc0 = _mm256_and_si256(ab0, _mm256_cmpeq_epi8(b0, c0));
        const __m256i abc1 = _mm256_and_si256(ab1, _mm256_cmpeq_epi8(b1, c1));
        equal = uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(ab0))} |
                uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(ab1))} << 32;
        triple = uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(abc0))} |
                 uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(abc1))} << 32;
    }
};

uint32_t encodeRuns(uint8_t *out, const uint8_t *in, uint32_t n) noexcept {
    return codeRunsMasked<Avx2Chunk, true>(out, in, n);
}
uint32_t sizeRuns(const uint8_t *in, uint32_t n) noexcept { return codeRunsMasked<Avx2Chunk, false>(nullptr, in, n); }
uint32_t encodeRunsSpilling(uint8_t *out, const uint8_t *in, uint32_t n) noexcept {
    return codeRunsMasked<Avx2Chunk, true, true>(out, in, n);
}


inline __m256i table32(const uint8_t (&table)[16]) noexcept {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(table)));
}

void remapSplit(const uint8_t *in, size_t n, uint8_t *first, uint8_t *second) noexcept {
    if (n < 32) {
        for (size_t k = 0; k < n; ++k) {
            const unsigned high = in[k] >> 4, low = in[k] & 0x0Fu;
            first[k] = static_cast<uint8_t>(nibbles.firstHigh[high] | nibbles.firstLow[low]);
            second[k] = static_cast<uint8_t>(nibbles.secondHigh[high] | nibbles.secondLow[low]);
        }
        return;
    }
    const __m256i firstLow = table32(nibbles.firstLow), firstHigh = table32(nibbles.firstHigh);
    const __m256i secondLow = table32(nibbles.secondLow), secondHigh = table32(nibbles.secondHigh);
    const __m256i lowBits = _mm256_set1_epi8(0x0F);
    const auto step = [&](size_t k) noexcept {
        const __m256i x = load32(in + k);
        const __m256i low = _mm256_and_si256(x, lowBits);
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(x, 4), lowBits);
        const __m256i f = _mm256_or_si256(_mm256_shuffle_epi8(firstHigh, high), _mm256_shuffle_epi8(firstLow, low));
        const __m256i g = _mm256_or_si256(_mm256_shuffle_epi8(secondHigh, high), _mm256_shuffle_epi8(secondLow, low));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(first + k), f);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(second + k), g);
    };
    size_t k = 0;
    for (; k + 32 <= n; k += 32) step(k);
    if (k < n) step(n - 32); // the last 32 bytes again: the same values
}

} // namespace

const LineKernels avx2Kernels{KernelLevel::avx2, firstNonZero, trimmedLength, encodeRuns, sizeRuns, encodeRunsSpilling, remapSplit};
const LineKernels avx2WithAvx512Coder{KernelLevel::avx2, firstNonZero,          trimmedLength,
                                      encodeRuns,         sizeRuns,              encodeRunsSpillingAvx512,
                                      remapSplit};

} // namespace inkband

#endif
