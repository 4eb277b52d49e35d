#include "kernels_avx2.h"

#include <algorithm>
#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace inkband::imaging::detail {

#if defined(__AVX2__)

bool avx2Runs() {
    // The processor's features are read once (cpuid, and whether the system
    // saves the 256-bit registers); the init call makes that safe from
    // static constructors too.
    static const bool runs = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return runs;
}

namespace {

// The grid's shape (colour.h): 18 nodes per axis, four inks per node.
constexpr int strideR = 18 * 18 * 4, strideG = 18 * 4, strideB = 4;

// One axis of eight pixels: the index of the node below (v / 15, by a
// multiply that is exact for 0 .. 255) and the packed rest << 20 | stride
// (0 where the rest is 0).
inline __m256i axis(__m256i v, int stride, __m256i &node) {
    node = _mm256_mulhi_epu16(v, _mm256_set1_epi32(4370));
    const __m256i rest = _mm256_sub_epi32(v, _mm256_sub_epi32(_mm256_slli_epi32(node, 4), node));
    const __m256i step = _mm256_and_si256(_mm256_cmpgt_epi32(rest, _mm256_setzero_si256()), _mm256_set1_epi32(stride));
    return _mm256_or_si256(_mm256_slli_epi32(rest, 20), step);
}

// The weighted sums of two pixels' corners: lanes of `a` and `b` hold the
// two pixels' corner pairs interleaved; the weights of pixel `lo` and `hi`
// (0 .. 7) pick their pairs from w01 and w23.
inline __m256i corners(__m256i n01, __m256i n23, __m256i w01, __m256i w23, __m256i pick) {
    return _mm256_add_epi32(_mm256_madd_epi16(n01, _mm256_permutevar8x32_epi32(w01, pick)),
                            _mm256_madd_epi16(n23, _mm256_permutevar8x32_epi32(w23, pick)));
}

// Sums (weights adding up to 15, nodes at 15 bits) to 0 .. 255 as the SSE2
// kernel scales them: single precision, multiply, add a half, truncate.
inline __m256i scaled(__m256i sum) {
    const __m256 s = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(sum), _mm256_set1_ps(255.0f / (15 * 32767.0f))),
                                   _mm256_set1_ps(0.5f));
    return _mm256_cvttps_epi32(s);
}

// The nodes at two offsets (in 16-bit units) side by side.
inline __m128i twoNodes(const int16_t *grid, uint32_t first, uint32_t second) {
    const __m128d one = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(grid + first)));
    return _mm_castpd_si128(_mm_loadh_pd(one, reinterpret_cast<const double *>(grid + second)));
}

} // namespace

int gridRowAvx2(const int16_t *grid, const uint8_t *rgb, int width, uint8_t *const inks[4], const uint32_t *neutral) {
    // The 24 bytes of eight pixels into R, G and B bytes.
    const __m128i rFromA = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i rFromB = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i gFromA = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i gFromB = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i bFromA = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i bFromB = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    // Packed pixel bytes (lane 0: pixels 0, 1, 4, 5; lane 1: 2, 3, 6, 7,
    // each C M Y K) to ink rows of eight.
    const __m256i byInk = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                           0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i joinLanes = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i inOrder = _mm256_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15,
                                             0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15);
    const __m256i pick02 = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2), pick13 = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
    const __m256i pick46 = _mm256_setr_epi32(4, 4, 4, 4, 6, 6, 6, 6), pick57 = _mm256_setr_epi32(5, 5, 5, 5, 7, 7, 7, 7);
    const __m256i restMask = _mm256_set1_epi32((1 << 20) - 1), fifteen = _mm256_set1_epi32(15);
    const __m128i allOnes = _mm_set1_epi8(-1);
    uint8_t *c = inks[0], *m = inks[1], *y = inks[2], *k = inks[3];
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const uint8_t *p = rgb + 3 * x;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 16));
        if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, allOnes), _mm_cmpeq_epi8(_mm_unpacklo_epi64(b, b), allOnes))) ==
            0xFFFF) {
            const uint32_t white = neutral[255];
            const uint64_t spread = 0x0101010101010101ULL;
            const uint64_t inkRows[4] = {(white & 0xFF) * spread, (white >> 8 & 0xFF) * spread,
                                         (white >> 16 & 0xFF) * spread, (white >> 24) * spread};
            _mm_storel_epi64(reinterpret_cast<__m128i *>(c + x), _mm_cvtsi64_si128(static_cast<long long>(inkRows[0])));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(m + x), _mm_cvtsi64_si128(static_cast<long long>(inkRows[1])));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(y + x), _mm_cvtsi64_si128(static_cast<long long>(inkRows[2])));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(k + x), _mm_cvtsi64_si128(static_cast<long long>(inkRows[3])));
            continue;
        }
        const __m128i r8 = _mm_or_si128(_mm_shuffle_epi8(a, rFromA), _mm_shuffle_epi8(b, rFromB));
        const __m128i g8 = _mm_or_si128(_mm_shuffle_epi8(a, gFromA), _mm_shuffle_epi8(b, gFromB));
        const __m128i b8 = _mm_or_si128(_mm_shuffle_epi8(a, bFromA), _mm_shuffle_epi8(b, bFromB));
        const __m256i r = _mm256_cvtepu8_epi32(r8);
        if ((_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(r8, g8), _mm_cmpeq_epi8(g8, b8))) & 0xFF) == 0xFF) {
            // Eight neutral pixels: the grid's inks for them from the table.
            const __m256i packed = _mm256_i32gather_epi32(reinterpret_cast<const int *>(neutral), r, 4);
            const __m256i planar = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(packed, byInk), joinLanes);
            const __m128i cm = _mm256_castsi256_si128(planar), yk = _mm256_extracti128_si256(planar, 1);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(c + x), cm);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(m + x), _mm_unpackhi_epi64(cm, cm));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(y + x), yk);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(k + x), _mm_unpackhi_epi64(yk, yk));
            continue;
        }
        const __m256i g = _mm256_cvtepu8_epi32(g8);
        const __m256i bl = _mm256_cvtepu8_epi32(b8);
        __m256i ir, ig, ib;
        const __m256i pr = axis(r, strideR, ir), pg = axis(g, strideG, ig), pb = axis(bl, strideB, ib);
        const __m256i base = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi16(ir, _mm256_set1_epi32(strideR)),
                                                               _mm256_mullo_epi16(ig, _mm256_set1_epi32(strideG))),
                                              _mm256_slli_epi32(ib, 2));
        // The tetrahedron: axes in order of falling rest (see colour.cpp).
        const __m256i hi = _mm256_max_epu32(_mm256_max_epu32(pr, pg), pb);
        const __m256i lo = _mm256_min_epu32(_mm256_min_epu32(pr, pg), pb);
        const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(pr, pg), pb);
        const __m256i mid = _mm256_sub_epi32(_mm256_sub_epi32(sum, hi), lo);
        const __m256i w1 = _mm256_srli_epi32(hi, 20), w2 = _mm256_srli_epi32(mid, 20), w3 = _mm256_srli_epi32(lo, 20);
        const __m256i d1 = _mm256_and_si256(hi, restMask), d3 = _mm256_and_si256(sum, restMask);
        const __m256i d2 = _mm256_sub_epi32(d3, _mm256_and_si256(lo, restMask));
        const __m256i w01 = _mm256_or_si256(_mm256_sub_epi32(fifteen, w1), _mm256_slli_epi32(_mm256_sub_epi32(w1, w2), 16));
        const __m256i w23 = _mm256_or_si256(_mm256_sub_epi32(w2, w3), _mm256_slli_epi32(w3, 16));
        const __m256i at[4] = {base, _mm256_add_epi32(base, d1), _mm256_add_epi32(base, d2), _mm256_add_epi32(base, d3)};
        // Corner j of pixels 0 .. 3 and 4 .. 7 (lane 0: pixels 0, 1 or 4, 5),
        // by loads of single nodes: on the machines measured, faster than
        // the gather instructions.
        uint32_t offsets[4][8];
        __m256i low[4], high[4];
        for (int j = 0; j < 4; ++j) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(offsets[j]), at[j]);
            low[j] = _mm256_set_m128i(twoNodes(grid, offsets[j][2], offsets[j][3]), twoNodes(grid, offsets[j][0], offsets[j][1]));
            high[j] = _mm256_set_m128i(twoNodes(grid, offsets[j][6], offsets[j][7]), twoNodes(grid, offsets[j][4], offsets[j][5]));
        }
        const __m256i s02 = corners(_mm256_unpacklo_epi16(low[0], low[1]), _mm256_unpacklo_epi16(low[2], low[3]), w01, w23, pick02);
        const __m256i s13 = corners(_mm256_unpackhi_epi16(low[0], low[1]), _mm256_unpackhi_epi16(low[2], low[3]), w01, w23, pick13);
        const __m256i s46 = corners(_mm256_unpacklo_epi16(high[0], high[1]), _mm256_unpacklo_epi16(high[2], high[3]), w01, w23, pick46);
        const __m256i s57 = corners(_mm256_unpackhi_epi16(high[0], high[1]), _mm256_unpackhi_epi16(high[2], high[3]), w01, w23, pick57);
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(scaled(s02), scaled(s13)),
                                                  _mm256_packs_epi32(scaled(s46), scaled(s57)));
        const __m256i planar = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, byInk), joinLanes), inOrder);
        const __m128i cm = _mm256_castsi256_si128(planar), yk = _mm256_extracti128_si256(planar, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(c + x), cm);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(m + x), _mm_unpackhi_epi64(cm, cm));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(y + x), yk);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(k + x), _mm_unpackhi_epi64(yk, yk));
    }
    return x;
}

int orderedAvx2(const uint8_t *ink, uint8_t *levels, int n, const uint8_t *thresholds, size_t tableStride, int steps) {
    // Unsigned compares as signed ones of both sides moved by 128.
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(ink + i)), flip);
        __m256i level = _mm256_setzero_si256();
        for (int k = 0; k < steps; ++k) {
            const uint8_t *t = thresholds + static_cast<size_t>(k) * tableStride + static_cast<size_t>(i);
            const __m256i threshold = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(t)), flip);
            level = _mm256_sub_epi8(level, _mm256_cmpgt_epi8(v, threshold));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(levels + i), level);
    }
    return i;
}

int packLevelsAvx2(const uint8_t *levels, int width, int bits, uint8_t *out) {
    int x = 0;
    if (bits == 1) {
        // Each group of eight reversed, bit 0 moved up to the sign bit, the
        // signs gathered: pixel 0 of a group lands in bit 7 of its byte.
        const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                                 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
        for (; x + 32 <= width; x += 32) {
            const __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(levels + x)), reverse);
            const auto bitsOf = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(v, 7)));
            std::memcpy(out + x / 8, &bitsOf, 4);
        }
    } else if (bits == 2) {
        // Pairs to 4a + b, pairs of pairs to 16 (4a + b) + 4c + d.
        const __m256i pairs = _mm256_set1_epi16(0x0104), quads = _mm256_set1_epi32(0x00010010);
        for (; x + 32 <= width; x += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(levels + x));
            const __m256i four = _mm256_madd_epi16(_mm256_maddubs_epi16(v, pairs), quads);
            const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(four, four), _mm256_setzero_si256());
            const auto low = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes)));
            const auto high = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
            std::memcpy(out + x / 4, &low, 4);
            std::memcpy(out + x / 4 + 4, &high, 4);
        }
    } else {
        const __m256i pairs = _mm256_set1_epi16(0x0110);
        for (; x + 32 <= width; x += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(levels + x));
            const __m256i bytes = _mm256_packus_epi16(_mm256_maddubs_epi16(v, pairs), _mm256_setzero_si256());
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + x / 2), _mm256_castsi256_si128(bytes));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + x / 2 + 8), _mm256_extracti128_si256(bytes, 1));
        }
    }
    return x;
}

int diffusionSumsAvx2(const uint8_t *ink, const int16_t *errors, int width, int steps, int16_t *known, int32_t &least,
                      int32_t &most) {
    // Saturated: a sum past 16 bits is off the chain's range either way.
    const __m256i step = _mm256_set1_epi16(static_cast<int16_t>(steps));
    const auto clamp16 = [](int32_t v) { return static_cast<int16_t>(std::min(std::max(v, -32768), 32767)); };
    __m256i lo = _mm256_set1_epi16(clamp16(least)), hi = _mm256_set1_epi16(clamp16(most));
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i in = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(ink + x)));
        const __m256i v = _mm256_adds_epi16(_mm256_mullo_epi16(in, step),
                                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(errors + x)));
        lo = _mm256_min_epi16(lo, v);
        hi = _mm256_max_epi16(hi, v);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(known + x), v);
    }
    if (x == 0) return 0;
    // The lanes' extremes.
    __m128i l = _mm_min_epi16(_mm256_castsi256_si128(lo), _mm256_extracti128_si256(lo, 1));
    __m128i h = _mm_max_epi16(_mm256_castsi256_si128(hi), _mm256_extracti128_si256(hi, 1));
    l = _mm_min_epi16(l, _mm_shuffle_epi32(l, 0x4E));
    h = _mm_max_epi16(h, _mm_shuffle_epi32(h, 0x4E));
    l = _mm_min_epi16(l, _mm_shuffle_epi32(l, 0xB1));
    h = _mm_max_epi16(h, _mm_shuffle_epi32(h, 0xB1));
    l = _mm_min_epi16(l, _mm_shufflelo_epi16(l, 0xB1));
    h = _mm_max_epi16(h, _mm_shufflelo_epi16(h, 0xB1));
    least = static_cast<int16_t>(_mm_extract_epi16(l, 0));
    most = static_cast<int16_t>(_mm_extract_epi16(h, 0));
    return x;
}

int diffusionLevelsAvx2(const int16_t *known, const uint16_t *before, uint16_t zero, int width, int steps,
                        uint8_t *levels, int16_t *error) {
    constexpr int scale = sizeof(uintptr_t) == 8 ? 3 : 2;
    // Sixteen pixels a step in 16-bit lanes: the sums of the chain's range
    // and their parts fit.
    const __m256i linkZero = _mm256_set1_epi16(static_cast<int16_t>(zero));
    const __m256i half = _mm256_set1_epi16(128), top = _mm256_set1_epi16(static_cast<int16_t>(steps * 255 + 128));
    const __m256i by257 = _mm256_set1_epi16(257), by255 = _mm256_set1_epi16(255);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i carry = _mm256_srai_epi16(
            _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(before + x)), linkZero), scale);
        const __m256i v = _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(known + x)), carry);
        // floor((v + 127) / 255) as (u * 257) >> 16 of u = v + 128 within
        // 0 .. steps * 255 + 128.
        const __m256i u = _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(v, half), _mm256_setzero_si256()), top);
        const __m256i q = _mm256_mulhi_epu16(u, by257);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(error + x), _mm256_sub_epi16(v, _mm256_mullo_epi16(q, by255)));
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(q, q), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(levels + x), _mm256_castsi256_si128(bytes));
    }
    return x;
}

int diffusionErrorsAvx2(const int16_t *error, const int16_t *after, const int16_t *prior, int width, int16_t *errors) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(error + x));
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(after + x));
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(prior + x));
        // e - 7e/16 - 3e/16 - e/16 (each rounded down) of x's own.
        const __m256i seven = _mm256_srai_epi16(_mm256_sub_epi16(_mm256_slli_epi16(e, 3), e), 4);
        const __m256i three = _mm256_srai_epi16(_mm256_add_epi16(_mm256_slli_epi16(e, 1), e), 4);
        const __m256i below = _mm256_sub_epi16(_mm256_sub_epi16(e, seven), _mm256_add_epi16(three, _mm256_srai_epi16(e, 4)));
        const __m256i fromAfter = _mm256_srai_epi16(_mm256_add_epi16(_mm256_slli_epi16(a, 1), a), 4);
        const __m256i next = _mm256_add_epi16(_mm256_add_epi16(below, fromAfter), _mm256_srai_epi16(p, 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(errors + x), next);
    }
    return x;
}

#else

bool avx2Runs() { return false; }

int orderedAvx2(const uint8_t *, uint8_t *, int, const uint8_t *, size_t, int) { return 0; }

int packLevelsAvx2(const uint8_t *, int, int, uint8_t *) { return 0; }

int diffusionSumsAvx2(const uint8_t *, const int16_t *, int, int, int16_t *, int32_t &, int32_t &) { return 0; }

int diffusionLevelsAvx2(const int16_t *, const uint16_t *, uint16_t, int, int, uint8_t *, int16_t *) { return 0; }

int diffusionErrorsAvx2(const int16_t *, const int16_t *, const int16_t *, int, int16_t *) { return 0; }

int gridRowAvx2(const int16_t *, const uint8_t *, int, uint8_t *const[4], const uint32_t *) { return 0; }

#endif

} // namespace inkband::imaging::detail
