// Halftoning: ink rows (0 .. 255) to rows of levels (0 .. levels - 1), and
// levels to packed plane bytes.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace inkband::imaging::detail {

// The 8 x 8 Bayer index (0 .. 63) at (x, y).
int bayerIndex(int x, int y);
// Today's ordered dither of a float ink amount:
// min(levels - 1, floor(clamp(amount) * (levels - 1) + (index + 0.5) / 64)).
uint8_t bayerLevel(float amount, int levels, int x, int y);

// A square threshold mask of side `size`, values 0 .. size * size - 1 each once.
struct ThresholdMask {
    int size = 0;
    std::vector<uint16_t> rank; // row by row
    // Thresholds at the middle of each rank's share of the ink range rather
    // than at its start: a mask of few ranks (Bayer's 64) would otherwise
    // print half a rank too dark on average.
    bool centred = false;
};
const ThresholdMask &bayerMask();     // 8 x 8
const ThresholdMask &blueNoiseMask(); // 64 x 64, from blue_noise_mask.inc

// Ordered dither with a mask between adjacent levels: with s = ink *
// (levels - 1), the level is floor(s / 255) plus one where the rest of s
// exceeds the pixel's threshold t (0 .. 254): t = floor(rank * 255 / n) of
// a mask of n ranks, or floor((2 rank + 1) * 255 / 2n) when it is centred.  The thresholds are held per
// level step in the ink domain so that the kernel is byte compares only.
class OrderedDither {
public:
    OrderedDither(const ThresholdMask &mask, int levels, int offsetX, int offsetY);
    // Pixels from .. width - 1 of row y (the rest is left as it is).
    void row(const uint8_t *ink, uint8_t *levels, int width, int y, int from = 0) const;

private:
    int size_ = 0;
    int span_ = 0; // pixels per pass: a whole number of mask periods, at least 64
    int steps_ = 0;
    int offsetX_ = 0, offsetY_ = 0;
    // steps_ tables of size_ rows, each row span_ + size_ wide (the mask row
    // repeated), so that any offset reads span_ contiguous thresholds.
    std::vector<uint8_t> thresholds_;
};

// Per-plane mask offsets of blue noise, spread over the mask so that the
// planes' dots do not stack.
inline constexpr int maskOffsets[4][2] = {{0, 0}, {29, 17}, {11, 43}, {53, 31}};

// Multi-level error diffusion with serpentine scan and Floyd-Steinberg
// weights; the error is carried in integers (1/16 ink units) along one row
// of errors, and never past the row ends.
//
// A row runs as a pass over the whole row for the pixels' sums before the
// carry (ink * (levels - 1) + the error from the row above), then the chain
// from pixel to pixel alone (each link one table load at the pixel's sum,
// which yields the error carried to the next pixel), then passes for the
// levels and the next row's errors from the sums and the carries.  The chains of up to four planes
// can run interleaved in one loop (rows()), one chain's loads in the
// others' wait.
class ErrorDiffusion {
public:
    // `linkMargin` sizes the chain's table (see linkCarry); a small one
    // sends more rows the per-pixel way, which tests use.
    ErrorDiffusion(int levels, int width, int linkMargin = 512);
    // The chain's table holds addresses within itself: a copy would point
    // into the original's.
    ErrorDiffusion(const ErrorDiffusion &) = delete;
    ErrorDiffusion &operator=(const ErrorDiffusion &) = delete;
    ErrorDiffusion(ErrorDiffusion &&) = default;
    ErrorDiffusion &operator=(ErrorDiffusion &&) = default;
    // Rows in order from 0.
    void row(const uint8_t *ink, uint8_t *levels, int width, int y);
    // Row y of `count` planes (1 .. maxTogether, each its own diffusion,
    // the same width), with the same results as row() on each.
    static constexpr int maxTogether = 4;
    static void rows(ErrorDiffusion *const *planes, const uint8_t *const *inks, uint8_t *const *levels, int count,
                     int width, int y);

    // What a pixel's sum v = ink * (levels - 1) + error makes: its level and
    // the parts of its error for the pixels around it.
    struct Step {
        int16_t ahead, behindBelow, below;
        int8_t aheadBelow;
        uint8_t level;
    };
    // The sums the table of steps covers (v from -tableMargin to
    // (levels - 1) * 255 + tableMargin); outside it a pixel is worked out in
    // full.
    static constexpr int tableMargin = 1024;
    static Step stepOf(int32_t v, int steps);

    // The sums the chain's table covers: from -linkMargin to (levels - 1) *
    // 255 + linkMargin.  A carry is at most linkCarry(linkMargin) in size
    // there (an error is at most the margin outside 0 .. (levels - 1) *
    // 255, at most 127 inside), so a row whose sums before the carry lie
    // that far within the table's ends never leaves it; a row with any
    // other sum takes the per-pixel way.
    static constexpr int linkCarry(int linkMargin) { return (7 * std::max(linkMargin, 127) + 15) / 16; }

private:
    // The pixels' sums before the carry into known_; false when one lies
    // off the chain's range.
    bool sums(const uint8_t *ink, int width);
    // The passes after the chain, from the sums and the carries it left in
    // carried_.
    void finish(uint8_t *levels, int width, int dir);
    // The row the per-pixel way (any sum).
    void rowInFull(const uint8_t *ink, uint8_t *levels, int width, int dir);

    int levels_;
    // The error for the row being diffused, x + 1 indexed; replaced by the
    // error for the next row.  The per-pixel way works in 32 bits and holds
    // its errors in wide_ while one of them does not fit in 16 (empty
    // otherwise).
    std::vector<int16_t> errors_;
    std::vector<int32_t> wide_;
    std::vector<Step> steps_; // by v + tableMargin
    // The chain's table: entry v (from -linkMargin) holds the address of
    // entry ahead(v), the link to the next pixel: its sum before the carry,
    // in entries from there, is its own entry.
    std::vector<uintptr_t> links_;
    uintptr_t linkZero_ = 0; // the address of entry 0
    int linkLow_ = 0;        // the least sum before the carry a chained row takes
    // Per row: the pixels' sums before the carry (x indexed); x + 1
    // indexed, the low 16 bits of each pixel's link (the guards the link of
    // 0), then the pixels' errors (the guards 0).
    std::vector<int16_t> known_;
    std::vector<uint16_t> carried_;
    std::vector<int16_t> error_;
};

// Packs `width` levels at `bits` per pixel, first pixel in the most
// significant bits; returns the bytes written ((width * bits + 7) / 8).
size_t packLevels(const uint8_t *levels, int width, int bits, uint8_t *out);

// First and last pixel with a nonzero value in a packed line; false when
// the line is all zero.
bool inkedRange(const uint8_t *packed, int width, int bits, int &first, int &last);

// First and last nonzero byte of bytes[0 .. count - 1]; false when all are
// zero.
bool nonzeroBytes(const uint8_t *bytes, int count, int &first, int &last);

} // namespace inkband::imaging::detail
