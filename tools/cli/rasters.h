// Plane rasters: one byte per pixel holding the pixel's level.  Built from
// images by separation and ordered dither, or taken from images whose pixel
// values already are levels.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "configs.h"
#include "images.h"
#include "job.h"

namespace inkband::cli {

struct PlaneRaster {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> values; // row by row, one level per pixel

    uint8_t at(int x, int y) const {
        return values[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
    uint8_t &at(int x, int y) {
        return values[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
};

// The input planes of one page, in the configuration's plane order.
using PagePlanes = std::vector<PlaneRaster>;

// Ink amount per input plane of the configuration, each 0 .. 1, for one
// pixel of an image:
//  - gray and RGB images are turned into C, M, Y, K with full black
//    generation (K = 1 - max(R, G, B), the rest of C, M, Y scaled by 1 - K);
//  - CMYK images are taken as they stand;
//  - three planes (and the three inputs of the six-plane layout) print the
//    black part with C, M and Y: C' = 1 - (1 - C)(1 - K);
//  - one plane prints 1 - luminance (Rec. 601 weights).
void inkAmounts(const Image &image, int x, int y, int planeMode, float *out);

// The threshold of an 8 x 8 Bayer matrix at (x, y), in (0, 1).
float bayerThreshold(int x, int y);

// Ordered dither of an ink amount to one of `levels` levels:
// floor(amount * (levels - 1) + threshold), at most levels - 1.
uint8_t ditherLevel(float amount, int levels, float threshold);

// Separation and dither of one image into the configuration's input planes.
PagePlanes separate(const Image &image, const Configuration &config);

// One already reduced image per plane (pixel value = level); throws Failure
// naming the image when a value is not a level of its plane or the sizes
// differ.
PagePlanes planesFromImages(const std::vector<const Image *> &images, const Configuration &config,
                            const std::vector<std::string> &names);

// Packs a raster line of levels at `bits` per pixel, first pixel in the most
// significant bits.
std::vector<uint8_t> packLine(const uint8_t *values, int width, int bits);

// Called now and then with the page (from 1), the page count, the line
// (from 0) and the page's line count.
using ProgressFunction = std::function<void(int page, int pages, int line, int lines)>;

// Encodes the pages (input planes of `config`, levels per pixel) into a
// stream.  Throws Failure naming the entry point, page and line when the
// library refuses a call.
Bytes encodeJob(const Configuration &config, const std::vector<PagePlanes> &pages,
                const ProgressFunction &progress = {});

} // namespace inkband::cli
