/*
 * Turns rows of 8-bit ink into a few output levels per pixel and packs them into bytes.
 * OrderedDither compares ink with thresholds precomputed from a rank mask, so its rows can come in
 * any order; ErrorDiffusion passes rounding errors on and needs its rows in sequence. Both write
 * one byte per pixel, the form packLevels takes, and inkedRange finds where the ink of a packed
 * row begins and ends.
 */
#include "halftone.h"

#include <algorithm>
#include <cmath>

namespace inkband::imaging::detail {

namespace {
// Each index 0 .. 63 occurs once, so a tile gains its dots one at a time.
const uint8_t bayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};
} // namespace

int bayerIndex(int x, int y) { return bayer8[y & 7][x & 7]; }

// Adds the pixel's threshold before rounding down. With 2 levels and amount 0.5 the sum reaches 1
// where the index is 32 or more, half of the tile. Thresholds lie strictly between 0 and 1, so
// amount 0 gives level 0 and amount 1 the top level at every pixel.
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

// The offsets must not be negative: % keeps the sign, and row() indexes with the results.
OrderedDither::OrderedDither(const ThresholdMask &mask, int levels, int offsetX, int offsetY)
    : size_(mask.size), steps_(levels - 1), offsetX_(offsetX % mask.size), offsetY_(offsetY % mask.size) {
    const int n = size_ * size_;
    // One block per step, with each mask row stored twice side by side, so that row() can read a
    // full tile from any offset without wrapping.
    thresholds_.resize(static_cast<size_t>(steps_) * static_cast<size_t>(size_) * 2 * static_cast<size_t>(size_));
    for (int k = 1; k <= steps_; ++k) {
        for (int y = 0; y < size_; ++y) {
            for (int x = 0; x < 2 * size_; ++x) {
                // The rank as a threshold 0 .. 254 of the rest of s, then
                // moved into the ink domain: s > (k - 1) * 255 + t exactly
                // when ink > floor(((k - 1) * 255 + t) / (levels - 1)).
                const int rank = mask.rank[static_cast<size_t>(y * size_ + x % size_)];
                const int t = rank * 255 / n;
                // With 3 levels, n = 64 and rank 32, t is 127 and the two thresholds are 63 and
                // 191: ink 64 .. 191 gives level 1, more gives 2. No threshold exceeds 254, so ink
                // 255 reaches the top level.
                const int inInk = ((k - 1) * 255 + t) / steps_;
                thresholds_[(static_cast<size_t>(k - 1) * static_cast<size_t>(size_) + static_cast<size_t>(y)) * 2 *
                                static_cast<size_t>(size_) +
                            static_cast<size_t>(x)] = static_cast<uint8_t>(inInk);
            }
        }
    }
}

// A pixel's thresholds never fall from step to step, so the number its ink exceeds is its level.
void OrderedDither::row(const uint8_t *ink, uint8_t *levels, int width, int y) const {
    const size_t rowIndex = static_cast<size_t>((y + offsetY_) % size_);
    const size_t side = static_cast<size_t>(size_);
    std::fill(levels, levels + width, uint8_t{0});
    for (int k = 0; k < steps_; ++k) {
        const uint8_t *base = &thresholds_[(static_cast<size_t>(k) * side + rowIndex) * 2 * side];
        for (int x0 = 0; x0 < width; x0 += size_) {
            // Pixel x uses threshold column (x + offsetX) % size.
            const uint8_t *t = base + (static_cast<size_t>(x0 + offsetX_) % side);
            const int n = std::min(size_, width - x0);
            const uint8_t *in = ink + x0;
            uint8_t *out = levels + x0;
            for (int i = 0; i < n; ++i) {
                out[i] = static_cast<uint8_t>(out[i] + (in[i] > t[i] ? 1 : 0));
            }
        }
    }
}

ErrorDiffusion::ErrorDiffusion(int levels, int width)
    : levels_(levels), next_(static_cast<size_t>(width) + 2, 0), current_(static_cast<size_t>(width) + 2, 0) {}

// Call with y rising by one and no more than the constructor's width: the errors left in next_
// become current_ at the next call. Odd rows run right to left, which turns the direction of
// "ahead" as well.
void ErrorDiffusion::row(const uint8_t *ink, uint8_t *levels, int width, int y) {
    std::swap(current_, next_);
    std::fill(next_.begin(), next_.end(), 0);
    const int steps = levels_ - 1;
    const int top = steps * 255;
    int32_t *cur = current_.data() + 1; // cur[-1] and cur[width] are guards
    int32_t *nxt = next_.data() + 1;
    const bool forward = (y & 1) == 0;
    const int dir = forward ? 1 : -1;
    int x = forward ? 0 : width - 1;
    for (int i = 0; i < width; ++i, x += dir) {
        // s in units where level l sits at l * 255.
        const int32_t v = static_cast<int32_t>(ink[x]) * steps + cur[x];
        // The level is cut to 0 .. steps, but e keeps the excess. With 2 levels, ink 100 and no
        // carried error, q is 0 and e = 100 splits into 43 ahead, 18 behind below, 6 ahead below
        // and 33 below.
        int32_t q = v <= 0 ? 0 : v >= top ? steps : (v + 127) / 255;
        levels[x] = static_cast<uint8_t>(q);
        const int32_t e = v - q * 255;
        // 7/16 ahead, 3/16 behind below, 5/16 below, 1/16 ahead below; the
        // rounding rest goes below so that the error is kept whole.
        const int32_t ahead = (e * 7) / 16, behindBelow = (e * 3) / 16, aheadBelow = e / 16;
        const int32_t below = e - ahead - behindBelow - aheadBelow;
        cur[x + dir] += ahead;
        nxt[x - dir] += behindBelow;
        nxt[x] += below;
        nxt[x + dir] += aheadBelow;
    }
    // Nothing crosses the row ends: the guards are dropped.
    cur[-1] = cur[width] = 0;
    nxt[-1] = nxt[width] = 0;
}

// The first pixel takes the top bits. bits must be 1, 2 or 4, and a level too large for them would
// spill into its neighbours.
size_t packLevels(const uint8_t *levels, int width, int bits, uint8_t *out) {
    const size_t bytes = (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8;
    const int perByte = 8 / bits;
    const int whole = width / perByte;
    switch (bits) {
    case 1:
        for (int b = 0; b < whole; ++b) {
            uint64_t v = 0;
            for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(levels[b * 8 + i]) << (8 * i);
            // Each byte 0 or 1; the multiply gathers byte i into bit 7 - i.
            out[b] = static_cast<uint8_t>((v * 0x8040201008040201ULL) >> 56);
        }
        break;
    case 2:
        for (int b = 0; b < whole; ++b) {
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(levels[b * 4 + i]) << (8 * i);
            // Gathers the four pixels in the top byte: levels 1, 2, 3, 0 give 0x6C.
            out[b] = static_cast<uint8_t>((v * 0x40100401U) >> 24);
        }
        break;
    default:
        for (int b = 0; b < whole; ++b) out[b] = static_cast<uint8_t>(levels[2 * b] << 4 | levels[2 * b + 1]);
        break;
    }
    // Five 2-bit pixels fill one byte and leave the fifth in the top two bits of another, padded
    // with zeros.
    if (static_cast<size_t>(whole) < bytes) {
        uint8_t last = 0;
        for (int x = whole * perByte; x < width; ++x) {
            last = static_cast<uint8_t>(last | levels[x] << (8 - bits * (x % perByte + 1)));
        }
        out[whole] = last;
    }
    return bytes;
}

// A blank row returns false and leaves first and last untouched. The padding bits must be zero, as
// packLevels leaves them, or last could pass the row's end. The 2-bit bytes 00 0C 00 give first =
// last = 6.
bool inkedRange(const uint8_t *packed, int width, int bits, int &first, int &last) {
    const int perByte = 8 / bits;
    const int bytes = (width * bits + 7) / 8;
    int lo = 0;
    while (lo < bytes && packed[lo] == 0) ++lo;
    if (lo == bytes) return false;
    int hi = bytes - 1;
    while (packed[hi] == 0) --hi;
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

const ThresholdMask &blueNoiseMask() {
    // Generated on the first call, which bears the cost; later calls share the result.
    static const ThresholdMask mask = voidAndCluster(blueNoiseSize, blueNoiseSigma, blueNoiseSeed);
    return mask;
}

} // namespace inkband::imaging::detail
