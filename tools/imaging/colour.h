// Colour management through Little CMS 2: the built-in CMYK output profile
// and the transform of a page's samples to CMYK ink.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inkband/imaging.h"

namespace inkband::imaging::detail {

// A transform from the page's samples (8 or 16 bits, full range) to planar
// 8-bit CMYK ink, shared by all threads (it keeps no per-call state).
class ColourTransform {
public:
    // Throws ImagingError for a broken or unfitting profile.
    explicit ColourTransform(const PageSetup &setup);
    ~ColourTransform();
    ColourTransform(const ColourTransform &) = delete;
    ColourTransform &operator=(const ColourTransform &) = delete;

    // One row of `width` pixels to C, M, Y, K rows `planeStride` bytes apart.
    void toCmyk(const void *samples, int width, uint8_t *cmyk, size_t planeStride) const;
    // The same through Little CMS alone (8-bit RGB and gray pages go through
    // a grid of its results, interpolated; tests compare the two).
    void toCmykDirect(const void *samples, int width, uint8_t *cmyk, size_t planeStride) const;

    // The grid of 8-bit RGB pages: nodes every 15 sample values (0 .. 255,
    // 18 per axis), 16-bit C, M, Y, K per node, tetrahedral interpolation.
    static constexpr int gridStep = 15;
    static constexpr int gridNodes = 255 / gridStep + 1;

private:
    void buildLookup(void *nodeTransform, bool rgb);

    void *context_ = nullptr;   // cmsContext
    void *transform_ = nullptr; // cmsHTRANSFORM
    void *holder_ = nullptr;    // the context's last error
    bool identity_ = false;     // CMYK samples without a profile are the inks
    int bytesPerPixel_;
    enum class Lookup { direct, rgbGrid, grayTable } lookup_ = Lookup::direct;
    std::vector<uint16_t> grid_; // node (r, g, b): index ((r * n + g) * n + b) * 4
};

// The built-in CMYK output profile as ICC bytes (for users who want to see
// or reuse it).
std::vector<uint8_t> builtInCmykProfile();

} // namespace inkband::imaging::detail
