// Colour management through Little CMS 2: the built-in CMYK output profile
// and the transform of a page's samples to CMYK ink.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inkband/imaging.hpp"
#include "kernels_avx2.h"

namespace inkband::imaging::detail {

// A transform from the page's samples (8 or 16 bits, full range) to planar
// 8-bit CMYK ink, shared by all threads (it keeps no per-call state).
//  - Gray and RGB pages go through a grid (RGB: 18 nodes per axis,
//    tetrahedral; gray: 256 entries) of 16-bit CMYK computed once: with an
//    output profile, Little CMS's transform from the page's profile (or
//    sRGB); with the built-in separation, the fixed formula applied to the
//    page's colours as sRGB (through Little CMS when the page has its own
//    profile), so neutrals stay exactly in K.  16-bit samples are rounded
//    to 8 bits first.
//  - CMYK pages are the inks as they stand, unless both the page and the
//    output have a profile: then Little CMS transforms them.
class ColourTransform {
public:
    // Throws ImagingError for a broken or unfitting profile.
    explicit ColourTransform(const PageSetup &setup);
    ~ColourTransform();
    ColourTransform(const ColourTransform &) = delete;
    ColourTransform &operator=(const ColourTransform &) = delete;

    // One row of `width` pixels to C, M, Y, K rows `planeStride` bytes apart.
    void toCmyk(const void *samples, int width, uint8_t *cmyk, size_t planeStride) const;
    // The same through Little CMS alone, with an output profile file (gray
    // and RGB pages go through a grid of its results, interpolated; tests
    // compare the two).
    void toCmykDirect(const void *samples, int width, uint8_t *cmyk, size_t planeStride) const;

    // The grid of 8-bit RGB pages: nodes every 15 sample values (0 .. 255,
    // 18 per axis), 16-bit C, M, Y, K per node, tetrahedral interpolation.
    static constexpr int gridStep = 15;
    static constexpr int gridNodes = 255 / gridStep + 1;

    // The RGB grid's lookup of a row (8-bit RGB pages), with the AVX2 kernel
    // for groups of eight pixels or per pixel alone: the same inks.
    void gridRow(const uint8_t *in, int width, uint8_t *cmyk, size_t planeStride, bool vector) const;

    // A weighted sum of 15-bit nodes (weights adding up to gridStep) as an
    // 8-bit ink, rounded: in integers, and as the SSE2 and AVX2 kernels do it
    // in float (the same for every sum, a test checks them all).
    static uint8_t scaleSum(int32_t sum);
    static uint8_t scaleSumFloat(int32_t sum);

private:
    void buildLookup(void *nodeTransform, bool rgb, bool formula);
    void buildAxes();
    void buildTetrahedra();
    uint32_t gridPixel(const uint8_t *rgb) const; // C, M, Y, K from the low byte
    void lookupRow(const uint8_t *in, int width, uint8_t *cmyk, size_t planeStride) const;

    void *context_ = nullptr;   // cmsContext
    void *transform_ = nullptr; // cmsHTRANSFORM
    void *holder_ = nullptr;    // the context's last error
    bool identity_ = false;     // CMYK samples without a profile are the inks
    bool reduce_ = false;       // 16-bit gray or RGB samples go through the grid at 8 bits
    int bytesPerPixel_;
    enum class Lookup { direct, rgbGrid, grayTable } lookup_ = Lookup::direct;
    std::vector<uint16_t> grid_;   // node (r, g, b): index ((r * n + g) * n + b) * 4
    std::vector<uint16_t> grid15_; // the same at 15 bits, for signed 16-bit maths
    // Per axis and sample value: the offset of the node below, and the rest
    // (0 .. 14) << 20 | the axis's stride where the rest is not 0.
    uint32_t axisBase_[3][256] = {};
    uint32_t axisRest_[3][256] = {};
    uint32_t neutral_[256] = {}; // the grid's inks of r = g = b = v, packed
    std::vector<GridTetrahedron> tetrahedra_; // the AVX2 kernel's grid, where it runs
};

// The fixed formula written as a CMYK ICC output profile (Lab to CMYK and
// back through sRGB): a stand-in CMYK profile for tests of profile files.
std::vector<uint8_t> formulaCmykProfile();

} // namespace inkband::imaging::detail
