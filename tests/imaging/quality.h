// The imaging test set and the halftone quality measures, for the tests,
// the benchmark and the pictures of docs/imaging.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inkband/imaging.hpp"

namespace inkband::imaging::detail {

// An 8-bit RGB test image, row by row.
struct TestImage {
    std::string name;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// The set, each `size` x `size`: a gray ramp (left to right, with a band of
// coarse steps), a colour wheel (hue around, white at the centre), a smooth
// photo-like scene (soft gradients, round shapes, a shaded sphere) and fine
// text (thin strokes, small letters, hairlines).
std::vector<TestImage> testImages(int size);

// Mean squared error between the continuous image and the halftone, both as
// ink fractions 0 .. 1 (ink / 255; level / (levels - 1)), after both are
// blurred with a Gaussian of deviation `sigma` pixels (a model of the eye at
// reading distance); the blur wraps nothing: edges repeat the last pixel.
double blurredError(const uint8_t *ink, const uint8_t *levels, int levels_, int width, int height, double sigma);

// The mean level of a flat patch, as an ink fraction 0 .. 1.
double meanLevel(const uint8_t *levels, size_t count, int levelCount);

enum class Method { bayer, blueNoise, errorDiffusion };

// Halftones one ink plane (width x height, row by row) with a method, the
// mask offset of plane `plane`.
std::vector<uint8_t> halftonePlane(Method method, const uint8_t *ink, int width, int height, int levels, int plane);

// The blurred error (sigma 1.5) of each method on an image separated for a
// configuration's inks by the built-in separation, summed over its planes.
struct MethodErrors {
    double of[3] = {0, 0, 0}; // by Method
};
MethodErrors methodErrors(const TestImage &image, const InkSetup &ink);

// The tone bias of a method on an image in gray (its K-only ink through the
// built-in separation): the halftone's mean level less the mean ink, both
// as fractions 0 .. 1; above zero the halftone prints darker.
double toneBias(Method method, const TestImage &image, int levels);

// The largest distance between a flat patch's mean level and its ink, over
// all 256 ink levels, for a method at `levels` levels (patches of 128 x 128).
double worstToneError(Method method, int levels);

} // namespace inkband::imaging::detail
