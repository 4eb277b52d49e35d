// The blue-noise threshold mask and its generator.
#pragma once

#include <cstdint>

#include "halftone.h"

namespace inkband::imaging::detail {

// Ulichney's void-and-cluster method (1993) on a torus of side `size`: a
// random initial pattern settled by moving its tightest cluster into its
// largest void, then ranks given by removing clusters (down from the
// initial ones) and filling voids (up to the last pixel).  Energies use an
// integer Gaussian kernel of deviation `sigma`, so the result does not
// depend on floating-point rounding of sums.
ThresholdMask voidAndCluster(int size, double sigma, uint32_t seed);

// The parameters of the checked-in mask.
inline constexpr int blueNoiseSize = 64;
inline constexpr double blueNoiseSigma = 1.5;
inline constexpr uint32_t blueNoiseSeed = 1993;

} // namespace inkband::imaging::detail
