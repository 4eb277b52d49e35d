// Separation: one row of samples to one ink row per plane.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "inkband/imaging.hpp"

namespace inkband::imaging::detail {

// The samples of a row as the fixed formula sees them: 0 .. 1 floats.
struct RowView {
    const void *samples;
    int bitsPerSample;
    int channels;
    float scale; // 1 / maxValue
    float at(int x, int c) const {
        const size_t i = static_cast<size_t>(x) * static_cast<size_t>(channels) + static_cast<size_t>(c);
        return bitsPerSample == 8 ? static_cast<float>(static_cast<const uint8_t *>(samples)[i])
                                  : static_cast<float>(static_cast<const uint16_t *>(samples)[i]);
    }
};

// The fixed formula's ink amounts (0 .. 1, unclamped) of pixel x, one per
// plane of `separation` (K; C, M, Y; C, M, Y, K).
void formulaAmounts(const RowView &row, ColorSpace colorSpace, Separation separation, int x, float *out);

// Ink rows (0 .. 255) of pixels 0 .. width - 1, in the family's ink order
// (K; C M Y; C M Y K), row i at inkRows + i * planeStride.  One per thread
// (each has its own scratch); they share the colour transform.
class Separator {
public:
    virtual ~Separator() = default;
    virtual void separate(const void *samples, int width, uint8_t *inkRows, size_t planeStride) = 0;
    // Takes each plane's ink curve (a 256-entry table; the plane prints ink
    // row inkOf[p]) into the separation where it can, so that its ink rows
    // come out curved; false where the curves are left to the caller.
    virtual bool foldCurves(const uint8_t *const curves[4], const int inkOf[4], int planes) {
        (void)curves;
        (void)inkOf;
        (void)planes;
        return false;
    }
};

// The separators of a setup, one per thread: the formula (OutputProfile::none)
// or colour management; throws ImagingError for a broken profile.
std::vector<std::unique_ptr<Separator>> makeSeparators(const PageSetup &setup, int threads);

// The folds of 8-bit CMYK ink into the smaller families: C' = 1 - (1 - C)(1 - K)
// for CMY, and 1 - luminance of (1 - C)(1 - K), ... for K only.
void foldToCmy(const uint8_t *cmyk, size_t planeStride, int width, uint8_t *out, size_t outStride);
void foldToK(const uint8_t *cmyk, size_t planeStride, int width, uint8_t *out);

} // namespace inkband::imaging::detail
