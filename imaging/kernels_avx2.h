// The imaging kernels in AVX2 (the grid lookup, ordered dither, packing),
// built only where the compiler targets x86-64 and chosen at run time; each
// gives the bytes of the portable code and leaves it the rest of a row.
#pragma once

#include <cstddef>
#include <cstdint>

namespace inkband::imaging::detail {

// Whether this build has the AVX2 kernels and the processor runs them.
bool avx2Runs();

// The grid's tetrahedra as the AVX2 kernel reads them: for each node of the
// grid of 15-bit nodes (18 per axis, node (r, g, b) at (r * 18 + g) * 18 + b)
// and each of the six orders of the axes, the four corners of the cell's
// tetrahedron that walks the axes in that order from the node (a corner past
// the grid's top stays on the top node: its weight is always zero), C, M, Y
// and K of corners 0 and 1 interleaved, then those of corners 2 and 3, so
// that one multiply-add by a pair of weights sums two corners.  Orders, by
// the slot: (R G B), (R B G), (B R G), (G R B), (G B R), (B G R).
struct alignas(32) GridTetrahedron {
    int16_t corners[16];
};
constexpr int gridOrders = 6;
constexpr int gridOrder[gridOrders][3] = {{0, 1, 2}, {0, 2, 1}, {2, 0, 1}, {1, 0, 2}, {1, 2, 0}, {2, 1, 0}};

// Pixels 0 .. (width & ~7) - 1 of an 8-bit RGB row through the grid's
// tetrahedra (node * gridOrders + order), into the four ink rows; the same
// inks as the per-pixel kernel.  `neutral` holds the grid's packed inks (C
// in the low byte) of r = g = b = 0 .. 255: a group of eight neutral pixels
// takes them from there, eight white ones are stored as white's at once.
// Returns the pixels done.
int gridRowAvx2(const GridTetrahedron *tetrahedra, const uint8_t *rgb, int width, uint8_t *const inks[4], const uint32_t *neutral);

// Ordered dither of pixels 0 .. (n & ~31) - 1: the level is the count of
// steps whose threshold (thresholds[k * tableStride + i]) the ink exceeds.
// Returns the pixels done.
int orderedAvx2(const uint8_t *ink, uint8_t *levels, int n, const uint8_t *thresholds, size_t tableStride, int steps);

// Packs pixels 0 .. (width & ~31) - 1 at `bits` (1, 2, 4) per pixel, first
// pixel in the most significant bits; returns the pixels done.
int packLevelsAvx2(const uint8_t *levels, int width, int bits, uint8_t *out);

// Error diffusion's passes around the chain (halftone.cpp), pixels 0 ..
// (width & ~15) - 1; each returns the pixels done.
// The sums ink * steps + errors into `known` (saturated to 16 bits), their
// least and greatest into `least` and `most` (which come in with a value).
int diffusionSumsAvx2(const uint8_t *ink, const int16_t *errors, int width, int steps, int16_t *known, int32_t &least,
                      int32_t &most);
// The sums with the carries (the low 16 bits of the link before less those
// of `zero`, scaled down) to the nearest levels and the errors they leave.
int diffusionLevelsAvx2(const int16_t *known, const uint16_t *before, uint16_t zero, int width, int steps,
                        uint8_t *levels, int16_t *error);
// The next row's errors from the errors of each pixel, the one after it
// and the one before it in scan order.
int diffusionErrorsAvx2(const int16_t *error, const int16_t *after, const int16_t *prior, int width, int16_t *errors);

} // namespace inkband::imaging::detail
