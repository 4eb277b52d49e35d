// The imaging kernels in AVX2 (the grid lookup, ordered dither, packing),
// built only where the compiler targets x86-64 and chosen at run time; each
// gives the bytes of the portable code and leaves it the rest of a row.
#pragma once

#include <cstddef>
#include <cstdint>

namespace inkband::imaging::detail {

// Whether this build has the AVX2 kernels and the processor runs them.
bool avx2Runs();

// Pixels 0 .. (width & ~7) - 1 of an 8-bit RGB row through the grid of
// 15-bit nodes (18 per axis, C, M, Y, K per node), tetrahedral, into the
// four ink rows; the same inks as the per-pixel kernel.  `neutral` holds
// the grid's packed inks (C in the low byte) of r = g = b = 0 .. 255: a
// group of eight neutral pixels takes them from there, eight white ones
// are stored as white's at once.  Returns the pixels done.
int gridRowAvx2(const int16_t *grid, const uint8_t *rgb, int width, uint8_t *const inks[4], const uint32_t *neutral);

// Ordered dither of pixels 0 .. (n & ~31) - 1: the level is the count of
// steps whose threshold (thresholds[k * tableStride + i]) the ink exceeds.
// Returns the pixels done.
int orderedAvx2(const uint8_t *ink, uint8_t *levels, int n, const uint8_t *thresholds, size_t tableStride, int steps);

// Packs pixels 0 .. (width & ~31) - 1 at `bits` (1, 2, 4) per pixel, first
// pixel in the most significant bits; returns the pixels done.
int packLevelsAvx2(const uint8_t *levels, int width, int bits, uint8_t *out);

} // namespace inkband::imaging::detail
