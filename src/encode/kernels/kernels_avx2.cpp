// The AVX2 kernels: 32 bytes at a time, and the six-plane split's remap as
// two nibble look-ups per set (vpshufb).  This unit alone is compiled for
// AVX2; it includes no project header with out-of-line code, and all its
// own code has internal linkage, so nothing in it can stand in for code that
// other units run on processors without AVX2.
#include "encode/kernels/line_kernels.h"

#if INKBAND_X86_KERNELS

#include <immintrin.h>

#include <cstring>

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

using Coder = RunCoder<Avx2Chunk>;


inline __m256i table32(const uint8_t (&table)[16]) noexcept {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(table)));
}

// Both remaps of the w bytes (16, 8 or 4) at in, written at first and
// second; returns the bits of the non-zero output bytes.
template <int w>
inline uint32_t remapPiece(const uint8_t *in, uint8_t *first, uint8_t *second) noexcept {
    const auto table = [](const uint8_t(&t)[16]) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(t)); };
    __m128i x;
    if constexpr (w == 16) {
        x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    } else if constexpr (w == 8) {
        x = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in));
    } else {
        int32_t word;
        std::memcpy(&word, in, 4);
        x = _mm_cvtsi32_si128(word);
    }
    const __m128i lowBits = _mm_set1_epi8(0x0F);
    const __m128i low = _mm_and_si128(x, lowBits);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), lowBits);
    const __m128i f = _mm_or_si128(_mm_shuffle_epi8(table(nibbles.firstHigh), high), _mm_shuffle_epi8(table(nibbles.firstLow), low));
    const __m128i g = _mm_or_si128(_mm_shuffle_epi8(table(nibbles.secondHigh), high), _mm_shuffle_epi8(table(nibbles.secondLow), low));
    if constexpr (w == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(first), f);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(second), g);
    } else if constexpr (w == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(first), f);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(second), g);
    } else {
        const int32_t fw = _mm_cvtsi128_si32(f), gw = _mm_cvtsi128_si32(g);
        std::memcpy(first, &fw, 4);
        std::memcpy(second, &gw, 4);
    }
    const auto zero = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(f, _mm_setzero_si128())));
    return ~zero & ((uint32_t{1} << w) - 1);
}

// n < 32 bytes: two pieces of the widest size that fits, the second ending
// at n (the bytes they share get the same values twice).
template <int w>
inline uint32_t remapShort(const uint8_t *in, size_t n, uint8_t *first, uint8_t *second) noexcept {
    const uint32_t head = remapPiece<w>(in, first, second);
    const uint32_t tail = remapPiece<w>(in + n - w, first + n - w, second + n - w);
    return head | tail << (n - w);
}

size_t remapSplit(const uint8_t *in, size_t n, uint8_t *first, uint8_t *second, size_t &end) noexcept {
    if (n < 32) {
        uint32_t inked = 0;
        if (n >= 16) {
            inked = remapShort<16>(in, n, first, second);
        } else if (n >= 8) {
            inked = remapShort<8>(in, n, first, second);
        } else if (n >= 4) {
            inked = remapShort<4>(in, n, first, second);
        } else {
            for (size_t k = 0; k < n; ++k) {
                const unsigned high = in[k] >> 4, low = in[k] & 0x0Fu;
                first[k] = static_cast<uint8_t>(nibbles.firstHigh[high] | nibbles.firstLow[low]);
                second[k] = static_cast<uint8_t>(nibbles.secondHigh[high] | nibbles.secondLow[low]);
                inked |= first[k] != 0 ? uint32_t{1} << k : 0u;
            }
        }
        if (inked == 0) {
            end = 0;
            return n;
        }
        end = 32 - static_cast<size_t>(__builtin_clz(inked));
        return static_cast<size_t>(__builtin_ctz(inked));
    }
    const __m256i firstLow = table32(nibbles.firstLow), firstHigh = table32(nibbles.firstHigh);
    const __m256i secondLow = table32(nibbles.secondLow), secondHigh = table32(nibbles.secondHigh);
    const __m256i lowBits = _mm256_set1_epi8(0x0F);
    // The first and the last step with ink and their non-zero bits, kept
    // without branches (conditional moves).
    size_t leadStep = 0, lastStep = 0;
    uint32_t leadBits = 0, lastBits = 0;
    const auto step = [&](size_t k) noexcept {
        const __m256i x = load32(in + k);
        const __m256i low = _mm256_and_si256(x, lowBits);
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(x, 4), lowBits);
        const __m256i f = _mm256_or_si256(_mm256_shuffle_epi8(firstHigh, high), _mm256_shuffle_epi8(firstLow, low));
        const __m256i g = _mm256_or_si256(_mm256_shuffle_epi8(secondHigh, high), _mm256_shuffle_epi8(secondLow, low));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(first + k), f);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(second + k), g);
        const uint32_t bits = nonZeroBits(f);
        leadStep = leadBits == 0 ? k : leadStep;
        leadBits = leadBits == 0 ? bits : leadBits;
        lastStep = bits != 0 ? k : lastStep;
        lastBits = bits != 0 ? bits : lastBits;
    };
    size_t k = 0;
    for (; k + 32 <= n; k += 32) {
        _mm_prefetch(reinterpret_cast<const char *>(in + k + 1024), _MM_HINT_T0);
        step(k);
    }
    if (k < n) step(n - 32); // the last 32 bytes again: the same values
    if (leadBits == 0) {
        end = 0;
        return n;
    }
    end = lastStep + 32 - static_cast<size_t>(__builtin_clz(lastBits));
    return leadStep + static_cast<size_t>(__builtin_ctz(leadBits));
}

} // namespace

const LineKernels avx2Kernels{KernelLevel::avx2, firstNonZero, trimmedLength, Coder::encodeRuns, Coder::sizeRuns, Coder::encodeRunsSpilling, remapSplit};

namespace {

// The scans of the table chosen where AVX-512 runs (line_kernels.h).
size_t mixedFirstNonZero(const uint8_t *p, size_t n) noexcept {
    return n <= avx512ScanLimit ? avx512Scans::firstNonZero(p, n) : firstNonZero(p, n);
}
size_t mixedTrimmedLength(const uint8_t *p, size_t n) noexcept {
    return n <= avx512ScanLimit ? avx512Scans::trimmedLength(p, n) : trimmedLength(p, n);
}

} // namespace

const LineKernels avx2WithAvx512Coder{KernelLevel::avx2, mixedFirstNonZero, mixedTrimmedLength,       Coder::encodeRuns,
                                      Coder::sizeRuns,           encodeRunsSpillingAvx512, remapSplit};

} // namespace inkband

#endif
