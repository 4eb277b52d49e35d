// The RGB grid lookup eight pixels at a time in AVX2, built only where the
// compiler targets x86-64 and chosen at run time.
#pragma once

#include <cstdint>

namespace inkband::imaging::detail {

// Whether this build has the AVX2 row kernel and the processor runs it.
bool gridAvx2Runs();

// Pixels 0 .. (width & ~7) - 1 of an 8-bit RGB row through the grid of
// 15-bit nodes (18 per axis, C, M, Y, K per node), tetrahedral, into the
// four ink rows; the same inks as the per-pixel kernel.  `white` is the
// grid's packed inks of white (C in the low byte), stored as it stands for
// a group of eight white pixels.  Returns the pixels done.
int gridRowAvx2(const int16_t *grid, const uint8_t *rgb, int width, uint8_t *const inks[4], uint32_t white);

} // namespace inkband::imaging::detail
