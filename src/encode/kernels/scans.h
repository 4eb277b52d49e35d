// The byte scans that the line kernels and the line encoders are built on:
// crossing blank stretches, finding the next pair of equal bytes, measuring
// a run.  Each scan has a portable version that works a 64-bit word at a
// time and, on x86-64, an SSE2 version that works 16 bytes at a time;
// FastScans picks the fastest set the target has (define
// INKBAND_PORTABLE_SCANS to build on the word versions alone, as a target
// without SSE2 does).  Every scan reads only the bytes it is given.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(INKBAND_PORTABLE_SCANS)
#include <emmintrin.h>
#define INKBAND_HAVE_SSE2 1
#else
#define INKBAND_HAVE_SSE2 0
#endif

namespace inkband::byteScan {

inline constexpr uint64_t everyByte01 = 0x0101010101010101ULL;
inline constexpr uint64_t everyByte7F = 0x7F7F7F7F7F7F7F7FULL;

inline uint64_t loadWord(const uint8_t *p) noexcept {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Index, in memory order, of the first non-zero byte of a non-zero word.
inline size_t firstSetByte(uint64_t word) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<size_t>(std::countr_zero(word)) / 8;
    } else {
        return static_cast<size_t>(std::countl_zero(word)) / 8;
    }
}

// Index, in memory order, of the last non-zero byte of a non-zero word.
inline size_t lastSetByte(uint64_t word) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        return 7 - static_cast<size_t>(std::countl_zero(word)) / 8;
    } else {
        return 7 - static_cast<size_t>(std::countr_zero(word)) / 8;
    }
}

// 0x80 in every byte of the word that is 0, and 0 elsewhere (exact for every
// byte, unlike the shorter test that only finds the lowest zero byte).
inline uint64_t zeroBytes(uint64_t word) noexcept {
    return ~(((word & everyByte7F) + everyByte7F) | word | everyByte7F);
}

// ---------------------------------------------------------------------------
// Portable versions, a word at a time.

// Index of the first non-zero byte of p[0, n), or n when all are 0.
inline size_t firstNonZeroWords(const uint8_t *p, size_t n) noexcept {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t word = loadWord(p + i);
        if (word != 0) return i + firstSetByte(word);
    }
    for (; i < n; ++i) {
        if (p[i] != 0) return i;
    }
    return n;
}

// Length of p[0, n) without its trailing zero bytes: the index of the last
// non-zero byte plus 1, or 0 when all are 0.
inline size_t trimmedLengthWords(const uint8_t *p, size_t n) noexcept {
    size_t end = n;
    for (; end >= 8; end -= 8) {
        const uint64_t word = loadWord(p + end - 8);
        if (word != 0) return end - 8 + lastSetByte(word) + 1;
    }
    for (; end > 0; --end) {
        if (p[end - 1] != 0) return end;
    }
    return 0;
}

// The first i with i + 1 < n and p[i] == p[i + 1], or n when there is none.
inline size_t firstPairWords(const uint8_t *p, size_t n) noexcept {
    size_t i = 0;
    for (; i + 9 <= n; i += 8) {
        const uint64_t equal = zeroBytes(loadWord(p + i) ^ loadWord(p + i + 1));
        if (equal != 0) return i + firstSetByte(equal);
    }
    for (; i + 1 < n; ++i) {
        if (p[i] == p[i + 1]) return i;
    }
    return n;
}

// The first i with i + 2 < n and p[i] == p[i + 1] == p[i + 2], or n when
// there is none: where the next run of three or more equal bytes starts.
inline size_t firstTripleWords(const uint8_t *p, size_t n) noexcept {
    size_t i = 0;
    for (; i + 10 <= n; i += 8) {
        const uint64_t middle = loadWord(p + i + 1);
        const uint64_t equal = zeroBytes(loadWord(p + i) ^ middle) & zeroBytes(middle ^ loadWord(p + i + 2));
        if (equal != 0) return i + firstSetByte(equal);
    }
    for (; i + 2 < n; ++i) {
        if (p[i] == p[i + 1] && p[i + 1] == p[i + 2]) return i;
    }
    return n;
}

// The number of leading bytes of p[0, n) equal to value.
inline size_t runLengthWords(const uint8_t *p, size_t n, uint8_t value) noexcept {
    const uint64_t pattern = everyByte01 * value;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t differ = loadWord(p + i) ^ pattern;
        if (differ != 0) return i + firstSetByte(differ);
    }
    for (; i < n; ++i) {
        if (p[i] != value) return i;
    }
    return n;
}

// ---------------------------------------------------------------------------
// SSE2 versions, 16 bytes at a time, with the word versions for the tail.

#if INKBAND_HAVE_SSE2

inline __m128i load16(const uint8_t *p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// One bit per byte of a 16-byte comparison, set where the bytes are equal.
inline unsigned equalMask(__m128i a, __m128i b) noexcept {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
}

// Four 16-byte loads at p, OR-ed (the zero test of 64 bytes at once).
inline __m128i or64(const uint8_t *p) noexcept {
    return _mm_or_si128(_mm_or_si128(load16(p), load16(p + 16)), _mm_or_si128(load16(p + 32), load16(p + 48)));
}

inline size_t firstNonZeroSse2(const uint8_t *p, size_t n) noexcept {
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    // Blank stretches 64 bytes at a time; the 16-byte steps find the byte.
    for (; i + 64 <= n; i += 64) {
        if (equalMask(or64(p + i), zero) != 0xFFFFu) break;
    }
    for (; i + 16 <= n; i += 16) {
        const unsigned nonZero = ~equalMask(load16(p + i), zero) & 0xFFFFu;
        if (nonZero != 0) return i + static_cast<size_t>(std::countr_zero(nonZero));
    }
    return i + firstNonZeroWords(p + i, n - i);
}

inline size_t trimmedLengthSse2(const uint8_t *p, size_t n) noexcept {
    const __m128i zero = _mm_setzero_si128();
    size_t end = n;
    for (; end >= 64; end -= 64) {
        if (equalMask(or64(p + end - 64), zero) != 0xFFFFu) break;
    }
    for (; end >= 16; end -= 16) {
        const unsigned nonZero = ~equalMask(load16(p + end - 16), zero) & 0xFFFFu;
        if (nonZero != 0) return end - 16 + (32 - static_cast<size_t>(std::countl_zero(nonZero)));
    }
    return trimmedLengthWords(p, end);
}

inline size_t firstPairSse2(const uint8_t *p, size_t n) noexcept {
    size_t i = 0;
    for (; i + 17 <= n; i += 16) {
        const unsigned equal = equalMask(load16(p + i), load16(p + i + 1));
        if (equal != 0) return i + static_cast<size_t>(std::countr_zero(equal));
    }
    return i + firstPairWords(p + i, n - i);
}

inline size_t firstTripleSse2(const uint8_t *p, size_t n) noexcept {
    size_t i = 0;
    for (; i + 18 <= n; i += 16) {
        const __m128i middle = load16(p + i + 1);
        const __m128i equal = _mm_and_si128(_mm_cmpeq_epi8(load16(p + i), middle), _mm_cmpeq_epi8(middle, load16(p + i + 2)));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(equal));
        if (mask != 0) return i + static_cast<size_t>(std::countr_zero(mask));
    }
    return i + firstTripleWords(p + i, n - i);
}

inline size_t runLengthSse2(const uint8_t *p, size_t n, uint8_t value) noexcept {
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(value));
    size_t i = 0;
    // Short runs end in the first 16 bytes; long runs go 64 bytes at a time
    // (the XOR with the value is 0 throughout).
    if (n >= 16) {
        const unsigned differ = ~equalMask(load16(p), pattern) & 0xFFFFu;
        if (differ != 0) return static_cast<size_t>(std::countr_zero(differ));
        i = 16;
    }
    for (; i + 64 <= n; i += 64) {
        const __m128i differ = _mm_or_si128(
            _mm_or_si128(_mm_xor_si128(load16(p + i), pattern), _mm_xor_si128(load16(p + i + 16), pattern)),
            _mm_or_si128(_mm_xor_si128(load16(p + i + 32), pattern), _mm_xor_si128(load16(p + i + 48), pattern)));
        if (equalMask(differ, _mm_setzero_si128()) != 0xFFFFu) break;
    }
    for (; i + 16 <= n; i += 16) {
        const unsigned differ = ~equalMask(load16(p + i), pattern) & 0xFFFFu;
        if (differ != 0) return i + static_cast<size_t>(std::countr_zero(differ));
    }
    return i + runLengthWords(p + i, n - i, value);
}

#endif

// ---------------------------------------------------------------------------
// The scans as policies, so that a coder can be built on either set.

struct WordScans {
    static size_t firstNonZero(const uint8_t *p, size_t n) noexcept { return firstNonZeroWords(p, n); }
    static size_t trimmedLength(const uint8_t *p, size_t n) noexcept { return trimmedLengthWords(p, n); }
    static size_t firstPair(const uint8_t *p, size_t n) noexcept { return firstPairWords(p, n); }
    static size_t firstTriple(const uint8_t *p, size_t n) noexcept { return firstTripleWords(p, n); }
    static size_t runLength(const uint8_t *p, size_t n, uint8_t v) noexcept { return runLengthWords(p, n, v); }
};

#if INKBAND_HAVE_SSE2
struct Sse2Scans {
    static size_t firstNonZero(const uint8_t *p, size_t n) noexcept { return firstNonZeroSse2(p, n); }
    static size_t trimmedLength(const uint8_t *p, size_t n) noexcept { return trimmedLengthSse2(p, n); }
    static size_t firstPair(const uint8_t *p, size_t n) noexcept { return firstPairSse2(p, n); }
    static size_t firstTriple(const uint8_t *p, size_t n) noexcept { return firstTripleSse2(p, n); }
    static size_t runLength(const uint8_t *p, size_t n, uint8_t v) noexcept { return runLengthSse2(p, n, v); }
};
using FastScans = Sse2Scans;
#else
using FastScans = WordScans;
#endif

} // namespace inkband::byteScan
