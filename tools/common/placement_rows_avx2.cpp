#include "placement_rows_avx2.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace inkband::frontend::detail {

#if defined(__AVX2__)

namespace {

#include "placement_rows.inc"

// Pixels of three or four samples through up to four taps, a pixel a step:
// the 16 bytes from its window's first pixel in both halves of a register,
// shuffled into 16-bit pairs (tap 0's sample, tap 1's) per channel in the
// low half and (tap 2's, tap 3's) in the high half; one multiply-add by the
// weights in the same pairs gives two taps' sums per channel in each half,
// and the halves added give the four taps'.  The products and their sums
// are exact in 32 bits, as the weights fit 16 bits.
template <size_t C, int T>
void filterAcrossPairs(const uint8_t *from, const int32_t *first, const int32_t *weights, size_t count, int32_t *out) {
    static_assert((C == 3 || C == 4) && T >= 1 && T <= 4);
    alignas(32) int8_t order[32];
    for (int half = 0; half < 2; ++half) {
        for (size_t i = 0; i < 16; ++i) order[half * 16 + i] = -128; // zero
        for (size_t c = 0; c < C; ++c) {
            order[half * 16 + c * 4] = static_cast<int8_t>(static_cast<size_t>(2 * half) * C + c);
            order[half * 16 + c * 4 + 2] = static_cast<int8_t>(static_cast<size_t>(2 * half + 1) * C + c);
        }
    }
    const __m256i shuffle = _mm256_load_si256(reinterpret_cast<const __m256i *>(order));
    const __m128i tapMask = _mm_setr_epi32(-1, T > 1 ? -1 : 0, T > 2 ? -1 : 0, T > 3 ? -1 : 0);
    const __m128i half = _mm_set1_epi32(1 << 6);
    const auto pixel = [&](size_t k) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + static_cast<size_t>(first[k]) * C));
        const __m256i samples = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(bytes), shuffle);
        // This pixel's weights (and whatever follows them, masked off) as
        // 16-bit pairs.
        const __m128i w = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(weights + k * T)), tapMask);
        const __m128i pairs = _mm_packs_epi32(w, w);
        const __m256i weightPairs =
            _mm256_set_m128i(_mm_shuffle_epi32(pairs, 0x55), _mm_shuffle_epi32(pairs, 0x00));
        const __m256i sums = _mm256_madd_epi16(samples, weightPairs);
        const __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        return _mm_srai_epi32(_mm_add_epi32(sum, half), 7);
    };
    if (count == 0) return;
    for (size_t k = 0; k + 1 < count; ++k, out += C) _mm_storeu_si128(reinterpret_cast<__m128i *>(out), pixel(k));
    // The last pixel's samples alone, since a fourth lane would pass the row.
    alignas(16) int32_t last[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(last), pixel(count - 1));
    for (size_t c = 0; c < C; ++c) out[c] = last[c];
}

template <size_t C>
void filterAcrossPairsTaps(const uint8_t *from, const int32_t *first, const int32_t *weights, int taps, size_t count,
                           int32_t *out) {
    switch (taps) {
    case 1: filterAcrossPairs<C, 1>(from, first, weights, count, out); break;
    case 2: filterAcrossPairs<C, 2>(from, first, weights, count, out); break;
    case 3: filterAcrossPairs<C, 3>(from, first, weights, count, out); break;
    default: filterAcrossPairs<C, 4>(from, first, weights, count, out); break;
    }
}

void filterAcrossAvx2(const uint8_t *from, size_t channels, const int32_t *first, const int32_t *weights, int taps,
                      size_t count, int32_t *out) {
    if (taps <= 4 && channels == 3) {
        filterAcrossPairsTaps<3>(from, first, weights, taps, count, out);
    } else if (taps <= 4 && channels == 4) {
        filterAcrossPairsTaps<4>(from, first, weights, taps, count, out);
    } else {
        filterAcrossRow(from, channels, first, weights, taps, count, out);
    }
}

const RowKernels rows = {filterAcrossAvx2, filterAcrossVaryingRow, sumDownRow};

} // namespace

// Asked once, when the first page is placed (long after the static
// constructors, so no explicit initialisation of the features is needed).
const RowKernels *avx2Rows() {
    static const bool runs = __builtin_cpu_supports("avx2") != 0;
    return runs ? &rows : nullptr;
}

#else

const RowKernels *avx2Rows() { return nullptr; }

#endif

} // namespace inkband::frontend::detail
