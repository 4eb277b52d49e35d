#include "halftone.h"

#include "kernels_avx2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <iterator>

namespace inkband::imaging::detail {

namespace {
const uint8_t bayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};
} // namespace

int bayerIndex(int x, int y) { return bayer8[y & 7][x & 7]; }

uint8_t bayerLevel(float amount, int levels, int x, int y) {
    const float threshold = (static_cast<float>(bayer8[y & 7][x & 7]) + 0.5f) / 64.0f;
    const float clamped = std::clamp(amount, 0.0f, 1.0f);
    const int level = static_cast<int>(std::floor(clamped * static_cast<float>(levels - 1) + threshold));
    return static_cast<uint8_t>(std::clamp(level, 0, levels - 1));
}

const ThresholdMask &bayerMask() {
    static const ThresholdMask mask = [] {
        ThresholdMask m;
        m.size = 8;
        m.centred = true;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                // A high rank is a late dot: the Bayer index counts from the
                // first dot, as the compatibility formula's threshold does.
                m.rank.push_back(static_cast<uint16_t>(63 - bayer8[y][x]));
            }
        }
        return m;
    }();
    return mask;
}

OrderedDither::OrderedDither(const ThresholdMask &mask, int levels, int offsetX, int offsetY)
    : size_(mask.size), span_(mask.size * ((64 + mask.size - 1) / mask.size)), steps_(levels - 1),
      offsetX_(offsetX % mask.size), offsetY_(offsetY % mask.size) {
    const int n = size_ * size_;
    const size_t rowWidth = static_cast<size_t>(span_ + size_);
    thresholds_.resize(static_cast<size_t>(steps_) * static_cast<size_t>(size_) * rowWidth);
    for (int k = 1; k <= steps_; ++k) {
        for (int y = 0; y < size_; ++y) {
            for (size_t x = 0; x < rowWidth; ++x) {
                // The rank as a threshold 0 .. 254 of the rest of s, then
                // moved into the ink domain: s > (k - 1) * 255 + t exactly
                // when ink > floor(((k - 1) * 255 + t) / (levels - 1)).
                const int rank = mask.rank[static_cast<size_t>(y * size_) + x % static_cast<size_t>(size_)];
                const int t = mask.centred ? (2 * rank + 1) * 255 / (2 * n) : rank * 255 / n;
                const int inInk = ((k - 1) * 255 + t) / steps_;
                thresholds_[(static_cast<size_t>(k - 1) * static_cast<size_t>(size_) + static_cast<size_t>(y)) * rowWidth + x] =
                    static_cast<uint8_t>(inInk);
            }
        }
    }
}

void OrderedDither::row(const uint8_t *ink, uint8_t *levels, int width, int y, int from) const {
    const bool vector = avx2Runs();
    const size_t rowIndex = static_cast<size_t>((y + offsetY_) % size_);
    const size_t side = static_cast<size_t>(size_);
    const size_t rowWidth = static_cast<size_t>(span_ + size_);
    const size_t tableStride = side * rowWidth;
    const uint8_t *base = &thresholds_[rowIndex * rowWidth];
    for (int x0 = from; x0 < width; x0 += span_) {
        // Pixel x uses threshold column (x + offsetX) % size.
        const size_t column = static_cast<size_t>(x0 + offsetX_) % side;
        const int n = std::min(span_, width - x0);
        const uint8_t *in = ink + x0;
        uint8_t *out = levels + x0;
        int i = vector ? orderedAvx2(in, out, n, base + column, tableStride, steps_) : 0;
#if defined(__SSE2__)
        // Unsigned compares as signed ones of both sides moved by 128.
        const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i)), flip);
            __m128i level = _mm_setzero_si128();
            for (int k = 0; k < steps_; ++k) {
                const uint8_t *t = base + static_cast<size_t>(k) * tableStride + column + static_cast<size_t>(i);
                const __m128i threshold =
                    _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t)), flip);
                level = _mm_sub_epi8(level, _mm_cmpgt_epi8(v, threshold));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), level);
        }
#endif
        for (; i < n; ++i) {
            int level = 0;
            for (int k = 0; k < steps_; ++k) {
                level += in[i] > base[static_cast<size_t>(k) * tableStride + column + static_cast<size_t>(i)] ? 1 : 0;
            }
            out[i] = static_cast<uint8_t>(level);
        }
    }
}

ErrorDiffusion::Step ErrorDiffusion::stepOf(int32_t v, int steps) {
    // The nearest level: (v + 127) / 255 by a multiply, exact for the values
    // that occur here.
    const int32_t q = v <= 0 ? 0 : v >= steps * 255 ? steps : ((v + 127) * 257 + 257) >> 16;
    const int32_t e = v - q * 255;
    // 7/16 ahead, 3/16 behind below, 1/16 ahead below, the rest (about
    // 5/16) below, so that the error is kept whole.
    const int32_t ahead = (e * 7) >> 4, behindBelow = (e * 3) >> 4, aheadBelow = e >> 4;
    Step step;
    step.ahead = static_cast<int16_t>(ahead);
    step.behindBelow = static_cast<int16_t>(behindBelow);
    step.below = static_cast<int16_t>(e - ahead - behindBelow - aheadBelow);
    step.aheadBelow = static_cast<int8_t>(aheadBelow);
    step.level = static_cast<uint8_t>(q);
    return step;
}

namespace {

// One row of error diffusion in direction `dir` (a constant in each copy),
// a pixel at a time, for any sums.  The error for the row comes in `errors`
// (x + 1 indexed, guards at -1 and width) and is replaced, entry by entry
// once read, by the error for the next row; the error along the row and the
// next row's partial sums stay in registers, and a pixel's level and error
// parts are one table entry.
template <int dir>
void diffuse(const uint8_t *ink, uint8_t *levels, int width, int steps, int32_t *errors,
             const ErrorDiffusion::Step *table) {
    constexpr int margin = ErrorDiffusion::tableMargin;
    const size_t span = static_cast<size_t>(steps * 255 + 2 * margin);
    const ErrorDiffusion::Step *atZero = table + margin; // indexed by v itself
    int x = dir > 0 ? 0 : width - 1;
    // Pointer-sized sums, so that the table index needs no widening.
    ptrdiff_t carry = 0; // to this pixel from the one before
    int32_t behind = 0;  // next row, the pixel before this one, so far
    int32_t here = 0;    // next row, this pixel, so far
    for (int i = 0; i < width; ++i, x += dir) {
        const ptrdiff_t v = static_cast<ptrdiff_t>(ink[x]) * steps + errors[x] + carry;
        const ErrorDiffusion::Step step = static_cast<size_t>(v + margin) <= span
                                              ? atZero[v]
                                              : ErrorDiffusion::stepOf(static_cast<int32_t>(v), steps);
        levels[x] = step.level;
        if (i > 0) errors[x - dir] = behind + step.behindBelow;
        behind = here + step.below;
        here = step.aheadBelow;
        carry = step.ahead;
    }
    // The last pixel's entry; what would fall past the row end is dropped.
    errors[x - dir] = behind;
}

constexpr int linkShift = sizeof(uintptr_t) == 8 ? 3 : 2; // log2 of an entry's size

// One link: the entry at the pixel's sum, counted from the link before.
inline uintptr_t linkOf(uintptr_t link, int32_t known) {
    return *reinterpret_cast<const uintptr_t *>(link + (static_cast<uintptr_t>(static_cast<intptr_t>(known)) << linkShift));
}

// The chains of `n` planes (their sums, x indexed, and where their links'
// low 16 bits go, x + 1 indexed) in one loop: none waits for another.
template <int dir, int n>
void chains(const int16_t *const *known, uint16_t *const *carried, const uintptr_t *zero, int width) {
    uintptr_t link[n];
    for (int p = 0; p < n; ++p) link[p] = zero[p];
    for (int i = 0, x = dir > 0 ? 0 : width - 1; i < width; ++i, x += dir) {
        for (int p = 0; p < n; ++p) link[p] = linkOf(link[p], known[p][x]);
        for (int p = 0; p < n; ++p) carried[p][x + 1] = static_cast<uint16_t>(link[p]);
    }
}

template <int n>
void chains(const int16_t *const *known, uint16_t *const *carried, const uintptr_t *zero, int width, int dir) {
    if (dir > 0) {
        chains<1, n>(known, carried, zero, width);
    } else {
        chains<-1, n>(known, carried, zero, width);
    }
}

} // namespace

ErrorDiffusion::ErrorDiffusion(int levels, int width, int linkMargin)
    : levels_(levels), errors_(static_cast<size_t>(width) + 2, 0),
      steps_(static_cast<size_t>((levels - 1) * 255 + 2 * tableMargin + 1)),
      links_(static_cast<size_t>((levels - 1) * 255 + 2 * linkMargin + 1)), known_(static_cast<size_t>(width)),
      carried_(static_cast<size_t>(width) + 2), error_(static_cast<size_t>(width) + 2) {
    for (size_t i = 0; i < steps_.size(); ++i) steps_[i] = stepOf(static_cast<int32_t>(i) - tableMargin, levels - 1);
    linkZero_ = reinterpret_cast<uintptr_t>(&links_[static_cast<size_t>(linkMargin)]);
    linkLow_ = linkCarry(linkMargin) - linkMargin;
    for (size_t i = 0; i < links_.size(); ++i) {
        const int ahead = stepOf(static_cast<int32_t>(i) - linkMargin, levels - 1).ahead;
        links_[i] = linkZero_ + (static_cast<uintptr_t>(static_cast<intptr_t>(ahead)) << linkShift);
    }
}

bool ErrorDiffusion::sums(const uint8_t *ink, int width) {
    if (!wide_.empty()) return false;
    const int steps = levels_ - 1;
    const int16_t *errors = errors_.data() + 1;
    int16_t *known = known_.data();
    // Within linkCarry of the table's ends: low .. steps * 255 - low.
    const int low = linkLow_;
    int32_t least = INT32_MAX, most = INT32_MIN;
    for (int x = avx2Runs() ? diffusionSumsAvx2(ink, errors, width, steps, known, least, most) : 0; x < width; ++x) {
        const int32_t v = ink[x] * steps + errors[x];
        least = std::min(least, v);
        most = std::max(most, v);
        known[x] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
    }
    return least >= low && most <= steps * 255 - low;
}

void ErrorDiffusion::finish(uint8_t *levels, int width, int dir) {
    const int steps = levels_ - 1;
    int16_t *errors = errors_.data() + 1;
    // The carry into each pixel is the link of the pixel before it in scan
    // order; the guards are the link of 0 for the first.
    uint16_t *carried = carried_.data();
    const auto zero = static_cast<uint16_t>(linkZero_);
    carried[0] = carried[width + 1] = zero;
    const uint16_t *before = dir > 0 ? carried : carried + 2;
    // The errors, x + 1 indexed, zero past the ends.
    int16_t *error = error_.data();
    error[0] = error[width + 1] = 0;
    const bool vector = avx2Runs();
    const int16_t *known = known_.data();
    for (int x = vector ? diffusionLevelsAvx2(known, before, zero, width, steps, levels, error + 1) : 0; x < width; ++x) {
        const int32_t carry = static_cast<int16_t>(static_cast<uint16_t>(before[x] - zero)) >> linkShift;
        const int32_t v = known[x] + carry;
        // The nearest level, floor((v + 127) / 255), by a multiply that is
        // exact for the sums of the chain's range.
        const int32_t q = (std::clamp(v + 128, 0, steps * 255 + 128) * 257) >> 16;
        levels[x] = static_cast<uint8_t>(q);
        error[x + 1] = static_cast<int16_t>(v - q * 255);
    }
    // The next row's error at x: the rest (about 5/16) of x's own, 3/16 of
    // the pixel after it in scan order and 1/16 of the one before.
    const int16_t *after = dir > 0 ? error + 2 : error;
    const int16_t *prior = dir > 0 ? error : error + 2;
    for (int x = vector ? diffusionErrorsAvx2(error + 1, after, prior, width, errors) : 0; x < width; ++x) {
        const int32_t e = error[x + 1];
        const int32_t below = e - ((e * 7) >> 4) - ((e * 3) >> 4) - (e >> 4);
        errors[x] = static_cast<int16_t>(below + ((after[x] * 3) >> 4) + (prior[x] >> 4));
    }
}

void ErrorDiffusion::rowInFull(const uint8_t *ink, uint8_t *levels, int width, int dir) {
    // In 32 bits, and kept so while an error does not fit in 16.
    if (wide_.empty()) wide_.assign(errors_.begin(), errors_.end());
    int32_t *errors = wide_.data() + 1;
    if (dir > 0) {
        diffuse<1>(ink, levels, width, levels_ - 1, errors, steps_.data());
    } else {
        diffuse<-1>(ink, levels, width, levels_ - 1, errors, steps_.data());
    }
    if (std::all_of(wide_.begin(), wide_.end(), [](int32_t e) { return e >= INT16_MIN && e <= INT16_MAX; })) {
        std::copy(wide_.begin(), wide_.end(), errors_.begin());
        wide_.clear();
    }
}

void ErrorDiffusion::row(const uint8_t *ink, uint8_t *levels, int width, int y) {
    ErrorDiffusion *self = this;
    rows(&self, &ink, &levels, 1, width, y);
}

void ErrorDiffusion::rows(ErrorDiffusion *const *planes, const uint8_t *const *inks, uint8_t *const *levels, int count,
                          int width, int y) {
    const int dir = (y & 1) == 0 ? 1 : -1;
    const int16_t *known[maxTogether] = {};
    uint16_t *carried[maxTogether] = {};
    uintptr_t zero[maxTogether] = {};
    bool inRange[maxTogether] = {};
    bool all = true;
    for (int p = 0; p < count; ++p) {
        inRange[p] = planes[p]->sums(inks[p], width);
        all = all && inRange[p];
        known[p] = planes[p]->known_.data();
        carried[p] = planes[p]->carried_.data();
        zero[p] = planes[p]->linkZero_;
    }
    if (all) {
        switch (count) {
        case 4: chains<4>(known, carried, zero, width, dir); break;
        case 3: chains<3>(known, carried, zero, width, dir); break;
        case 2: chains<2>(known, carried, zero, width, dir); break;
        default: chains<1>(known, carried, zero, width, dir); break;
        }
    }
    for (int p = 0; p < count; ++p) {
        if (!inRange[p]) {
            // A sum off the chain's range: this plane the per-pixel way.
            planes[p]->rowInFull(inks[p], levels[p], width, dir);
            continue;
        }
        if (!all) chains<1>(&known[p], &carried[p], &zero[p], width, dir);
        planes[p]->finish(levels[p], width, dir);
    }
}

size_t packLevels(const uint8_t *levels, int width, int bits, uint8_t *out) {
    const size_t bytes = (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8;
    const int perByte = 8 / bits;
    const int whole = width / 8; // groups of eight pixels
    for (int g = avx2Runs() ? packLevelsAvx2(levels, width, bits, out) / 8 : 0; g < whole; ++g) {
        uint64_t v = 0; // byte i is pixel i (the compiler makes this one load)
        for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(levels[8 * g + i]) << (8 * i);
        switch (bits) {
        case 1:
            // Each byte 0 or 1; the multiply gathers byte i into bit 7 - i.
            out[g] = static_cast<uint8_t>((v * 0x8040201008040201ULL) >> 56);
            break;
        case 2: {
            // Four 2-bit values per half, byte i into bits 6 - 2i.
            const auto lo = static_cast<uint32_t>(v), hi = static_cast<uint32_t>(v >> 32);
            out[2 * g] = static_cast<uint8_t>((lo * 0x40100401U) >> 24);
            out[2 * g + 1] = static_cast<uint8_t>((hi * 0x40100401U) >> 24);
            break;
        }
        default:
            for (int i = 0; i < 4; ++i) {
                out[4 * g + i] = static_cast<uint8_t>(levels[8 * g + 2 * i] << 4 | levels[8 * g + 2 * i + 1]);
            }
            break;
        }
    }
    const size_t done = static_cast<size_t>(whole) * static_cast<size_t>(bits);
    if (done < bytes) {
        std::memset(out + done, 0, bytes - done);
        for (int x = whole * 8; x < width; ++x) {
            out[x / perByte] = static_cast<uint8_t>(out[x / perByte] | levels[x] << (8 - bits * (x % perByte + 1)));
        }
    }
    return bytes;
}

bool nonzeroBytes(const uint8_t *bytes, int count, int &first, int &last) {
    // Eight bytes at a time from each end.
    int lo = 0;
    for (; lo + 8 <= count; lo += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + lo, 8);
        if (word != 0) break;
    }
    while (lo < count && bytes[lo] == 0) ++lo;
    if (lo == count) return false;
    int hi = count;
    for (; hi - 8 > lo; hi -= 8) {
        uint64_t word;
        std::memcpy(&word, bytes + hi - 8, 8);
        if (word != 0) break;
    }
    while (bytes[hi - 1] == 0) --hi;
    first = lo;
    last = hi - 1;
    return true;
}

bool inkedRange(const uint8_t *packed, int width, int bits, int &first, int &last) {
    const int perByte = 8 / bits;
    int lo = 0, hi = 0;
    if (!nonzeroBytes(packed, (width * bits + 7) / 8, lo, hi)) return false;
    const int mask = (1 << bits) - 1;
    int i = 0;
    while (((packed[lo] >> (8 - bits * (i + 1))) & mask) == 0) ++i;
    first = lo * perByte + i;
    int j = perByte - 1;
    while (((packed[hi] >> (8 - bits * (j + 1))) & mask) == 0) --j;
    last = hi * perByte + j;
    return true;
}

} // namespace inkband::imaging::detail

#include "blue_noise.h"

namespace inkband::imaging::detail {

namespace {
// Made by make_blue_noise (voidAndCluster with the parameters of
// blue_noise.h); a test checks that it still makes the same.
const uint16_t blueNoiseRanks[blueNoiseSize * blueNoiseSize] = {
#include "blue_noise_mask.inc"
};
} // namespace

const ThresholdMask &blueNoiseMask() {
    static const ThresholdMask mask = [] {
        ThresholdMask m;
        m.size = blueNoiseSize;
        m.rank.assign(std::begin(blueNoiseRanks), std::end(blueNoiseRanks));
        return m;
    }();
    return mask;
}

} // namespace inkband::imaging::detail
