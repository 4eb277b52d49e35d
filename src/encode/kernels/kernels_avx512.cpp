// The AVX-512 kernels (F, BW, VBMI, VBMI2): 64 bytes at a time.  A compare
// gives a 64-bit mask directly; the coder copies a code with one masked load
// and store of exactly its bytes, and the spilling coder writes all codes of
// a window at once with compresses and expands.  Compiled for AVX-512 on its
// own, under the same rules as the AVX2 unit: no project header with
// out-of-line code, all its own code with internal linkage but what the
// table chosen where AVX-512 runs takes from it (the spilling coder and the
// two scans of avx512Scans).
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

// The first and the last non-zero byte: the 64 bytes at the near end of the
// range by one load, then aligned loads (an unaligned 64-byte load always
// spans two cache lines), 256 bytes a step across blank stretches and 64 to
// find the byte, and a masked load, which reads only its bytes, for the
// rest.
size_t firstNonZero(const uint8_t *p, size_t n) noexcept {
    if (n <= 64) {
        const __mmask64 bytes = firstBits(n);
        const uint64_t bits = nonZeroBits(_mm512_maskz_loadu_epi8(bytes, p)) & bytes;
        return bits != 0 ? static_cast<size_t>(__builtin_ctzll(bits)) : n;
    }
    uint64_t bits = nonZeroBits(load64(p));
    if (bits != 0) return static_cast<size_t>(__builtin_ctzll(bits));
    size_t i = 64 - (reinterpret_cast<uintptr_t>(p) & 63); // 1 to 64: p + i is aligned, bytes before it are 0
    for (; i + 256 <= n; i += 256) {
        const __m512i any = _mm512_or_si512(_mm512_or_si512(load64(p + i), load64(p + i + 64)),
                                            _mm512_or_si512(load64(p + i + 128), load64(p + i + 192)));
        if (nonZeroBits(any) != 0) break;
    }
    for (; i + 64 <= n; i += 64) {
        bits = nonZeroBits(load64(p + i));
        if (bits != 0) return i + static_cast<size_t>(__builtin_ctzll(bits));
    }
    const __mmask64 rest = firstBits(n - i);
    bits = nonZeroBits(_mm512_maskz_loadu_epi8(rest, p + i)) & rest;
    return bits != 0 ? i + static_cast<size_t>(__builtin_ctzll(bits)) : n;
}

size_t trimmedLength(const uint8_t *p, size_t n) noexcept {
    if (n > 64) {
        const uint64_t last = nonZeroBits(load64(p + n - 64));
        if (last != 0) return n - static_cast<size_t>(__builtin_clzll(last));
    }
    // From the 64-byte boundary at or above p + n - 64 down (bytes from there on are 0).
    size_t end = n;
    if (n > 64) end = n - 64 + ((0 - (reinterpret_cast<uintptr_t>(p) + n - 64)) & 63);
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

// Bytes 0, 1, ..., 63.
inline __m512i byteIndex() noexcept {
    return _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41,
                           40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17,
                           16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
}

// Byte i of the result is byte i + k of v (k < 64; the bytes from 64 - k on
// wrap around).  The permute is masked: g++ 12's plain one reads an
// undefined register and warns.
inline __m512i shiftDown(__m512i v, int k) noexcept {
    const __m512i index = _mm512_add_epi8(byteIndex(), _mm512_set1_epi8(static_cast<char>(k)));
    return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index, v);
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
    // Writes, from the window's `left` bytes at p (64 or more: all of them),
    // the codes that start at the set bits of `starts` but its highest, each
    // ending where the next one starts: the kept bytes (all of a literal's,
    // a repeat's first) gathered by one compress, and the count bytes placed
    // in front of the codes' first bytes by two expands per 64 output bytes.
    // Writes 128 bytes at out; returns the length of the codes.
    static constexpr bool emitsWindows = true;
    // Windows with at most this many code starts are written a code at a
    // time (the compresses and expands cost more than a short walk).
    static constexpr int fewCodes = 3;
    static uint32_t emitWindow(uint8_t *out, const uint8_t *p, uint32_t left, uint64_t starts,
                               uint64_t literalStarts) noexcept {
        const uint64_t last = uint64_t{1} << (63 - __builtin_clzll(starts));
        const uint64_t emitted = starts ^ last;
        const uint64_t literals = literalStarts & emitted;
        // The start behind each literal's start, and from the two the
        // literals' bytes: the sum of (behind - start) over the literals.
        const uint64_t behind = _pdep_u64(_pext_u64(literals, starts) << 1, starts);
        const uint64_t kept = emitted | (behind - literals);
        const auto keptBytes = static_cast<uint32_t>(__builtin_popcountll(kept));
        const auto codes = static_cast<uint32_t>(__builtin_popcountll(emitted));
        const uint32_t total = keptBytes + codes;
        const __m512i window = _mm512_maskz_loadu_epi8(firstBits(left), p);
        const __m512i data = _mm512_maskz_compress_epi8(kept, window);

        // Output slots: kept byte j takes one, or two (the count byte first)
        // where a code starts at it.  Interleaved over 128 bits, bit 2j is set
        // where j starts a code and bit 2j + 1 for every kept byte; the count
        // slots are the starts' bits taken out of that by the slots present.
        const uint64_t startsKept = _pext_u64(emitted, kept);
        const uint64_t keptMask = keptBytes >= 64 ? ~uint64_t{0} : (uint64_t{1} << keptBytes) - 1;
        constexpr uint64_t even = 0x5555555555555555u, odd = ~even;
        const uint64_t countLow = _pdep_u64(startsKept, even);
        const uint64_t countHigh = _pdep_u64(startsKept >> 32, even);
        const uint64_t presentLow = countLow | _pdep_u64(keptMask, odd);
        const uint64_t presentHigh = countHigh | _pdep_u64(keptMask >> 32, odd);
        const uint64_t slotsLow = _pext_u64(countLow, presentLow);
        const uint64_t slotsHigh = _pext_u64(countHigh, presentHigh);
        const auto lowSlots = static_cast<uint32_t>(__builtin_popcountll(presentLow));
        const uint64_t countSlots0 = lowSlots >= 64 ? slotsLow : slotsLow | slotsHigh << lowSlots;
        const uint64_t countSlots1 = lowSlots == 0 || lowSlots >= 64 ? slotsHigh : slotsHigh >> (64 - lowSlots);
        const uint64_t used0 = total >= 64 ? ~uint64_t{0} : (uint64_t{1} << total) - 1;
        const uint64_t used1 = total <= 64 ? 0 : (uint64_t{1} << (total - 64)) - 1;
        const uint64_t dataSlots0 = ~countSlots0 & used0, dataSlots1 = ~countSlots1 & used1;

        // The count bytes in code order: a literal's length - 1, a repeat's
        // 1 - length, the length from each start to the next.
        const __m512i one = _mm512_set1_epi8(1);
        const __m512i at = _mm512_maskz_compress_epi8(starts, byteIndex());
        const __m512i length = _mm512_sub_epi8(shiftDown(at, 1), at);
        const __mmask64 literalCodes = _pext_u64(literalStarts, starts);
        const __m512i counts =
            _mm512_mask_blend_epi8(literalCodes, _mm512_sub_epi8(one, length), _mm512_sub_epi8(length, one));

        const __m512i out0 = _mm512_or_si512(_mm512_maskz_expand_epi8(dataSlots0, data),
                                             _mm512_maskz_expand_epi8(countSlots0, counts));
        const __m512i dataRest = shiftDown(data, __builtin_popcountll(dataSlots0));
        const __m512i countsRest = shiftDown(counts, __builtin_popcountll(countSlots0));
        const __m512i out1 = _mm512_or_si512(_mm512_maskz_expand_epi8(dataSlots1, dataRest),
                                             _mm512_maskz_expand_epi8(countSlots1, countsRest));
        _mm512_storeu_si512(out, out0);
        _mm512_storeu_si512(out + 64, out1);
        return total;
    }
    static void masks(const uint8_t *p, uint64_t &equal, uint64_t &triple) noexcept {
        const __m512i a = load64(p), b = load64(p + 1), c = load64(p + 2);
        equal = _mm512_cmpeq_epi8_mask(a, b);
        triple = equal & _mm512_cmpeq_epi8_mask(b, c);
    }
};

using Coder = RunCoder<Avx512Chunk>;


// The 16-byte table in each 128-bit lane (a masked broadcast: g++ 12's plain
// one reads an undefined register and warns).
inline __m512i table64(const uint8_t (&table)[16]) noexcept {
    return _mm512_maskz_broadcast_i32x4(~__mmask16{0}, _mm_loadu_si128(reinterpret_cast<const __m128i *>(table)));
}

size_t remapSplit(const uint8_t *in, size_t n, uint8_t *first, uint8_t *second, size_t &end) noexcept {
    const __m512i firstLow = table64(nibbles.firstLow), firstHigh = table64(nibbles.firstHigh);
    const __m512i secondLow = table64(nibbles.secondLow), secondHigh = table64(nibbles.secondHigh);
    const __m512i lowBits = _mm512_set1_epi8(0x0F);
    size_t leadStep = 0, lastStep = 0;
    uint64_t leadBits = 0, lastBits = 0;
    for (size_t k = 0; k < n; k += 64) {
        const __mmask64 bytes = firstBits(n - k);
        const __m512i x = _mm512_maskz_loadu_epi8(bytes, in + k);
        const __m512i low = _mm512_and_si512(x, lowBits);
        const __m512i high = _mm512_and_si512(_mm512_srli_epi16(x, 4), lowBits);
        const __m512i f = _mm512_or_si512(_mm512_shuffle_epi8(firstHigh, high), _mm512_shuffle_epi8(firstLow, low));
        const __m512i g = _mm512_or_si512(_mm512_shuffle_epi8(secondHigh, high), _mm512_shuffle_epi8(secondLow, low));
        _mm512_mask_storeu_epi8(first + k, bytes, f);
        _mm512_mask_storeu_epi8(second + k, bytes, g);
        // The zero bytes loaded past n remap to 0.
        const uint64_t inked = nonZeroBits(f);
        leadStep = leadBits == 0 ? k : leadStep;
        leadBits = leadBits == 0 ? inked : leadBits;
        lastStep = inked != 0 ? k : lastStep;
        lastBits = inked != 0 ? inked : lastBits;
    }
    if (leadBits == 0) {
        end = 0;
        return n;
    }
    end = lastStep + 64 - static_cast<size_t>(__builtin_clzll(lastBits));
    return leadStep + static_cast<size_t>(__builtin_ctzll(leadBits));
}

} // namespace

uint32_t encodeRunsSpillingAvx512(uint8_t *out, const uint8_t *in, uint32_t n) noexcept {
    return Coder::encodeRunsSpilling(out, in, n);
}
size_t avx512Scans::firstNonZero(const uint8_t *p, size_t n) noexcept { return inkband::firstNonZero(p, n); }
size_t avx512Scans::trimmedLength(const uint8_t *p, size_t n) noexcept { return inkband::trimmedLength(p, n); }

const LineKernels avx512Kernels{KernelLevel::avx512, avx512Scans::firstNonZero, avx512Scans::trimmedLength, Coder::encodeRuns,
                                Coder::sizeRuns, Coder::encodeRunsSpilling, remapSplit};

} // namespace inkband

#endif
