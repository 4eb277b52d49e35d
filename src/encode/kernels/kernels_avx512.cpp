// The AVX-512 kernels (F and BW): 64 bytes at a time.  A compare gives a
// 64-bit mask directly, and the coder copies every code with one masked load
// and store of exactly its bytes.  Compiled for AVX-512 on its own, under the
// same rules as the AVX2 unit: no project header with out-of-line code, all
// its own code with internal linkage.
#include "encode/kernels/line_kernels.h"

#if INKBAND_X86_KERNELS

#include <immintrin.h>

#include "encode/kernels/run_coder.h"
#include "encode/kernels/split_nibbles.h"

namespace inkband {

namespace {

inline __m512i load64(const uint8_t *p) noexcept { return _mm512_loadu_si512(p); }

// Bits 0 to k - 1 (k <= 64).
inline __mmask64 firstBits(size_t k) noexcept { return k >= 64 ? ~__mmask64{0} : (__mmask64{1} << k) - 1; }

inline uint64_t nonZeroBits(__m512i v) noexcept { return _mm512_test_epi8_mask(v, v); }

size_t firstNonZero(const uint8_t *p, size_t n) noexcept {
    size_t i = 0;
    // Blank stretches 256 bytes a step; 64-byte steps find the byte.
    for (; i + 256 <= n; i += 256) {
        const __m512i any = _mm512_or_si512(_mm512_or_si512(load64(p + i), load64(p + i + 64)),
                                            _mm512_or_si512(load64(p + i + 128), load64(p + i + 192)));
        if (nonZeroBits(any) != 0) break;
    }
    for (; i + 64 <= n; i += 64) {
        const uint64_t bits = nonZeroBits(load64(p + i));
        if (bits != 0) return i + static_cast<size_t>(__builtin_ctzll(bits));
    }
    // The rest, through a masked load that reads only its bytes.
    const __mmask64 rest = firstBits(n - i);
    const uint64_t bits = nonZeroBits(_mm512_maskz_loadu_epi8(rest, p + i)) & rest;
    return bits != 0 ? i + static_cast<size_t>(__builtin_ctzll(bits)) : n;
}

size_t trimmedLength(const uint8_t *p, size_t n) noexcept {
    size_t end = n;
    for (; end >= 256; end -= 256) {
        const uint8_t *q = p + end - 256;
        const __m512i any = _mm512_or_si512(_mm512_or_si512(load64(q), load64(q + 64)),
                                            _mm512_or_si512(load64(q + 128), load64(q + 192)));
        if (nonZeroBits(any) != 0) break;
    }
    for (; end >= 64; end -= 64) {
        const uint64_t bits = nonZeroBits(load64(p + end - 64));
        if (bits != 0) return end - static_cast<size_t>(__builtin_clzll(bits));
    }
    const __mmask64 rest = firstBits(end);
    const uint64_t bits = nonZeroBits(_mm512_maskz_loadu_epi8(rest, p)) & rest;
    return bits != 0 ? 64 - static_cast<size_t>(__builtin_clzll(bits)) : 0;
}

struct Avx512Chunk {
    // The masks of the last `left` bytes of a line (1 to 65) at p, through
    // masked loads that read only those bytes; tailMasks cuts them.
    static constexpr uint32_t block = 32; // bytes the spilling coder copies at a time
    static void copyBlock(uint8_t *to, const uint8_t *from) noexcept {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from)));
    }
    static constexpr bool maskedLoads = true;
    // The number of leading bytes of p[0, k) equal to value, 64 at a time.
    static size_t runLength(const uint8_t *p, size_t k, uint8_t value) noexcept {
        const __m512i pattern = _mm512_set1_epi8(static_cast<char>(value));
        for (size_t i = 0; i < k; i += 64) {
            const __mmask64 bytes = firstBits(k - i);
            const uint64_t differ = _mm512_mask_cmpneq_epi8_mask(bytes, _mm512_maskz_loadu_epi8(bytes, p + i), pattern);
            if (differ != 0) return i + static_cast<size_t>(__builtin_ctzll(differ));
        }
        return k;
    }
    static void maskedMasks(const uint8_t *p, uint32_t left, uint64_t &equal, uint64_t &triple) noexcept {
        const __m512i a = _mm512_maskz_loadu_epi8(firstBits(left), p);
        const __m512i b = _mm512_maskz_loadu_epi8(firstBits(left - 1), p + 1);
        const __m512i c = _mm512_maskz_loadu_epi8(firstBits(left >= 2 ? left - 2 : 0), p + 2);
        equal = _mm512_cmpeq_epi8_mask(a, b);
        triple = equal & _mm512_cmpeq_epi8_mask(b, c);
    }
    // k bytes, 1 <= k <= 128: exactly those read and written.
    static void copyCode(uint8_t *to, const uint8_t *from, uint32_t k) noexcept {
        if (k > 64) [[unlikely]] {
            _mm512_storeu_si512(to, load64(from));
            to += 64;
            from += 64;
            k -= 64;
        }
        const __mmask64 bytes = firstBits(k);
        _mm512_mask_storeu_epi8(to, bytes, _mm512_maskz_loadu_epi8(bytes, from));
    }
    static void masks(const uint8_t *p, uint64_t &equal, uint64_t &triple) noexcept {
        const __m512i a = load64(p), b = load64(p + 1), c = load64(p + 2);
        equal = _mm512_cmpeq_epi8_mask(a, b);
        triple = equal & _mm512_cmpeq_epi8_mask(b, c);
    }
};

uint32_t encodeRuns(uint8_t *out, const uint8_t *in, uint32_t n) noexcept {
    return codeRunsMasked<Avx512Chunk, true>(out, in, n);
}
uint32_t sizeRuns(const uint8_t *in, uint32_t n) noexcept { return codeRunsMasked<Avx512Chunk, false>(nullptr, in, n); }
uint32_t encodeRunsSpilling(uint8_t *out, const uint8_t *in, uint32_t n) noexcept {
    return codeRunsMasked<Avx512Chunk, true, true>(out, in, n);
}


// The 16-byte table in each 128-bit lane (a masked broadcast: g++ 12's plain
// one reads an undefined register and warns).
inline __m512i table64(const uint8_t (&table)[16]) noexcept {
    return _mm512_maskz_broadcast_i32x4(~__mmask16{0}, _mm_loadu_si128(reinterpret_cast<const __m128i *>(table)));
}

void remapSplit(const uint8_t *in, size_t n, uint8_t *first, uint8_t *second) noexcept {
    const __m512i firstLow = table64(nibbles.firstLow), firstHigh = table64(nibbles.firstHigh);
    const __m512i secondLow = table64(nibbles.secondLow), secondHigh = table64(nibbles.secondHigh);
    const __m512i lowBits = _mm512_set1_epi8(0x0F);
    for (size_t k = 0; k < n; k += 64) {
        const __mmask64 bytes = firstBits(n - k);
        const __m512i x = _mm512_maskz_loadu_epi8(bytes, in + k);
        const __m512i low = _mm512_and_si512(x, lowBits);
        const __m512i high = _mm512_and_si512(_mm512_srli_epi16(x, 4), lowBits);
        const __m512i f = _mm512_or_si512(_mm512_shuffle_epi8(firstHigh, high), _mm512_shuffle_epi8(firstLow, low));
        const __m512i g = _mm512_or_si512(_mm512_shuffle_epi8(secondHigh, high), _mm512_shuffle_epi8(secondLow, low));
        _mm512_mask_storeu_epi8(first + k, bytes, f);
        _mm512_mask_storeu_epi8(second + k, bytes, g);
    }
}

} // namespace

const LineKernels avx512Kernels{KernelLevel::avx512, firstNonZero, trimmedLength, encodeRuns, sizeRuns, encodeRunsSpilling, remapSplit};

} // namespace inkband

#endif
