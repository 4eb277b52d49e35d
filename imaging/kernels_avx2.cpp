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

// Sums (weights adding up to 15, nodes at 15 bits) to 0 .. 255 as the
// per-pixel kernel scales them: single precision, multiply, add a half,
// truncate.  The same steps give the same bytes whatever rounding mode the
// caller's thread has set; a conversion that rounds would follow that mode.
inline __m128i scaled(__m128i sum, __m128 scale, __m128 half) {
    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(sum), scale), half));
}

// The tetrahedra and weights of a piece of a row, worked out for all its
// groups of eight before any corner is read: apart, each loop's steps are
// short and independent, so that the processor overlaps the groups.
constexpr int piecePixels = 512;
struct Piece {
    alignas(16) uint16_t at[piecePixels];     // the tetrahedron, node * gridOrders + order
    alignas(16) uint32_t pair01[piecePixels]; // weights of corners 0 and 1, 2 and 3, one
    alignas(16) uint32_t pair23[piecePixels]; // in each 16-bit half
    int groups[piecePixels / 8];              // the first pixel of each group left to look up
};

// A constant the compiler takes as it stands.
inline __m128i opaque(__m128i v) {
    asm("" : "+x"(v));
    return v;
}

// One pixel's four inks as 32-bit sums: its tetrahedron's two corner pairs,
// each multiplied by its pair of weights (read straight into all four
// lanes) and added.
inline __m128i pixelSum(const GridTetrahedron *tetrahedra, uint16_t at, const uint32_t *pair01, const uint32_t *pair23) {
    const auto *corners = reinterpret_cast<const __m128i *>(tetrahedra[at].corners);
    const __m128i w01 = _mm_castps_si128(_mm_broadcast_ss(reinterpret_cast<const float *>(pair01)));
    const __m128i w23 = _mm_castps_si128(_mm_broadcast_ss(reinterpret_cast<const float *>(pair23)));
    return _mm_add_epi32(_mm_madd_epi16(_mm_load_si128(corners), w01), _mm_madd_epi16(_mm_load_si128(corners + 1), w23));
}

// Four pixels' inks as 16 bytes, C, M, Y, K of each pixel in turn, from
// their tetrahedra `at` and weights.
inline __m128i fourPixels(const GridTetrahedron *tetrahedra, const uint16_t *at, const uint32_t *pair01, const uint32_t *pair23,
                          __m128 scale, __m128 half) {
    const __m128i p0 = scaled(pixelSum(tetrahedra, at[0], pair01, pair23), scale, half);
    const __m128i p1 = scaled(pixelSum(tetrahedra, at[1], pair01 + 1, pair23 + 1), scale, half);
    const __m128i p2 = scaled(pixelSum(tetrahedra, at[2], pair01 + 2, pair23 + 2), scale, half);
    const __m128i p3 = scaled(pixelSum(tetrahedra, at[3], pair01 + 3, pair23 + 3), scale, half);
    return _mm_packus_epi16(_mm_packs_epi32(p0, p1), _mm_packs_epi32(p2, p3));
}

// Eight pixels' inks, C M Y K per pixel (pixels 0 .. 3 in `low`, 4 .. 7 in
// `high`), stored as eight bytes in each ink row.
inline void storeInks(__m128i low, __m128i high, uint8_t *c, uint8_t *m, uint8_t *y, uint8_t *k) {
    const __m128i byInk = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m128i a = _mm_shuffle_epi8(low, byInk), b = _mm_shuffle_epi8(high, byInk);
    const __m128i cm = _mm_unpacklo_epi32(a, b), yk = _mm_unpackhi_epi32(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(c), cm);
    _mm_storeh_pd(reinterpret_cast<double *>(m), _mm_castsi128_pd(cm));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(y), yk);
    _mm_storeh_pd(reinterpret_cast<double *>(k), _mm_castsi128_pd(yk));
}

// The first pass over pixels x0 .. end - 1 (groups of eight): white and
// neutral groups are stored at once, the others' tetrahedra and weights are
// put in `piece`; returns the count of those.
int planPiece(const uint8_t *rgb, int x0, int end, uint8_t *const inks[4], const uint32_t *neutral, Piece &piece) {
    // The 24 bytes of eight pixels into R, G and B in 16-bit lanes.
    const __m128i rFromA = _mm_setr_epi8(0, -1, 3, -1, 6, -1, 9, -1, 12, -1, 15, -1, -1, -1, -1, -1);
    const __m128i rFromB = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, -1, 5, -1);
    const __m128i gFromA = _mm_setr_epi8(1, -1, 4, -1, 7, -1, 10, -1, 13, -1, -1, -1, -1, -1, -1, -1);
    const __m128i gFromB = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, -1, 3, -1, 6, -1);
    const __m128i bFromA = _mm_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1);
    const __m128i bFromB = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, -1, 4, -1, 7, -1);
    // Packed pixel bytes (lane 0: pixels 0, 1, 4, 5; lane 1: 2, 3, 6, 7,
    // each C M Y K) to ink rows of eight, for the neutral groups.
    const __m256i byInk = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                           0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i joinLanes = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // The order of the axes by falling rest, as the three comparisons
    // g > r (4), b > g (2), b > r (1) give it, to its slot (1 and 6 cannot
    // happen).
    const __m128i slotOf = _mm_setr_epi8(0, 0, 1, 2, 3, 4, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0);
    // The multipliers stay multiplies (one instruction each, where the
    // compiler would make shifts and adds of them) and stay in registers.
    const __m128i node = opaque(_mm_set1_epi16(4370)), fifteen = _mm_set1_epi16(15);
    const __m128i rStride = opaque(_mm_set1_epi16(18 * 18 * gridOrders)), gStride = opaque(_mm_set1_epi16(18 * gridOrders)),
                  bStride = opaque(_mm_set1_epi16(gridOrders));
    const __m128i allOnes = _mm_set1_epi8(-1);
    // White's inks, eight of each: C and M, then Y and K.
    const __m128i spreadTwo = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    const __m128i whiteCm = _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(neutral[255])), spreadTwo);
    const __m128i whiteYk = _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(neutral[255] >> 16)), spreadTwo);
    uint8_t *c = inks[0], *m = inks[1], *y = inks[2], *k = inks[3];
    int groups = 0;
    for (int x = x0; x < end; x += 8) {
        const uint8_t *p = rgb + 3 * x;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 16));
        if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, allOnes), _mm_cmpeq_epi8(_mm_unpacklo_epi64(b, b), allOnes))) ==
            0xFFFF) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(c + x), whiteCm);
            _mm_storeh_pd(reinterpret_cast<double *>(m + x), _mm_castsi128_pd(whiteCm));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(y + x), whiteYk);
            _mm_storeh_pd(reinterpret_cast<double *>(k + x), _mm_castsi128_pd(whiteYk));
            continue;
        }
        const __m128i r = _mm_or_si128(_mm_shuffle_epi8(a, rFromA), _mm_shuffle_epi8(b, rFromB));
        const __m128i g = _mm_or_si128(_mm_shuffle_epi8(a, gFromA), _mm_shuffle_epi8(b, gFromB));
        const __m128i bl = _mm_or_si128(_mm_shuffle_epi8(a, bFromA), _mm_shuffle_epi8(b, bFromB));
        if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(r, g), _mm_cmpeq_epi16(g, bl))) == 0xFFFF) {
            // Eight neutral pixels: the grid's inks for them from the table.
            const __m256i packed = _mm256_i32gather_epi32(reinterpret_cast<const int *>(neutral), _mm256_cvtepu16_epi32(r), 4);
            const __m256i planar = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(packed, byInk), joinLanes);
            const __m128i cm = _mm256_castsi256_si128(planar), yk = _mm256_extracti128_si256(planar, 1);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(c + x), cm);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(m + x), _mm_unpackhi_epi64(cm, cm));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(y + x), yk);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(k + x), _mm_unpackhi_epi64(yk, yk));
            continue;
        }
        // Each axis's node below (v / 15, by a multiply that is exact for
        // 0 .. 255) and rest (v - (16 n - n)).
        const __m128i nr = _mm_mulhi_epu16(r, node), ng = _mm_mulhi_epu16(g, node), nb = _mm_mulhi_epu16(bl, node);
        const __m128i fr = _mm_sub_epi16(r, _mm_sub_epi16(_mm_slli_epi16(nr, 4), nr));
        const __m128i fg = _mm_sub_epi16(g, _mm_sub_epi16(_mm_slli_epi16(ng, 4), ng));
        const __m128i fb = _mm_sub_epi16(bl, _mm_sub_epi16(_mm_slli_epi16(nb, 4), nb));
        // The tetrahedron: the axes in order of falling rest, ties in any
        // order (their weight is zero); weights 15 - w1, w1 - w2, w2 - w3,
        // w3 of the rests w1 >= w2 >= w3.
        const __m128i gr = _mm_cmpgt_epi16(fg, fr), bg = _mm_cmpgt_epi16(fb, fg), br = _mm_cmpgt_epi16(fb, fr);
        const __m128i twice = _mm_add_epi16(_mm_add_epi16(gr, gr), bg);
        const __m128i code = _mm_sub_epi16(_mm_setzero_si128(), _mm_add_epi16(_mm_add_epi16(twice, twice), br));
        const __m128i at = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(nr, rStride), _mm_mullo_epi16(ng, gStride)),
                                         _mm_add_epi16(_mm_mullo_epi16(nb, bStride), _mm_shuffle_epi8(slotOf, code)));
        const __m128i hi = _mm_max_epi16(_mm_max_epi16(fr, fg), fb), lo = _mm_min_epi16(_mm_min_epi16(fr, fg), fb);
        const __m128i mid = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(fr, fg), fb), _mm_add_epi16(hi, lo));
        const __m128i w0 = _mm_sub_epi16(fifteen, hi), w1 = _mm_sub_epi16(hi, mid), w2 = _mm_sub_epi16(mid, lo);
        const int i = x - x0;
        _mm_store_si128(reinterpret_cast<__m128i *>(piece.at + i), at);
        _mm_store_si128(reinterpret_cast<__m128i *>(piece.pair01 + i), _mm_unpacklo_epi16(w0, w1));
        _mm_store_si128(reinterpret_cast<__m128i *>(piece.pair01 + i + 4), _mm_unpackhi_epi16(w0, w1));
        _mm_store_si128(reinterpret_cast<__m128i *>(piece.pair23 + i), _mm_unpacklo_epi16(w2, lo));
        _mm_store_si128(reinterpret_cast<__m128i *>(piece.pair23 + i + 4), _mm_unpackhi_epi16(w2, lo));
        piece.groups[groups++] = x;
    }
    return groups;
}

} // namespace

int gridRowAvx2(const GridTetrahedron *tetrahedra, const uint8_t *rgb, int width, uint8_t *const inks[4], const uint32_t *neutral) {
    const __m128 scale = _mm_set1_ps(255.0f / (15 * 32767.0f)), half = _mm_set1_ps(0.5f);
    uint8_t *c = inks[0], *m = inks[1], *y = inks[2], *k = inks[3];
    Piece piece;
    const int whole = width & ~7;
    for (int x0 = 0; x0 < whole; x0 += piecePixels) {
        const int groups = planPiece(rgb, x0, std::min(whole, x0 + piecePixels), inks, neutral, piece);
        // The second pass: the corners of each group's tetrahedra.
        for (int g = 0; g < groups; ++g) {
            const int x = piece.groups[g], i = x - x0;
            const uint16_t *at = piece.at + i;
            const uint32_t *pair01 = piece.pair01 + i, *pair23 = piece.pair23 + i;
            storeInks(fourPixels(tetrahedra, at, pair01, pair23, scale, half),
                      fourPixels(tetrahedra, at + 4, pair01 + 4, pair23 + 4, scale, half),
                      c + x, m + x, y + x, k + x);
        }
    }
    return whole;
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

int gridRowAvx2(const GridTetrahedron *, const uint8_t *, int, uint8_t *const[4], const uint32_t *) { return 0; }

#endif

} // namespace inkband::imaging::detail
