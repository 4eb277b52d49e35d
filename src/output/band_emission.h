// Band emission: one complete band of all planes becomes output segments,
// blank bands become a count, and counted blank bands become skip commands.
#pragma once

#include "output/block_chains.h"

namespace inkband {

// The plane-set code of the band `prev.bandIndex` once `extraRecords` more
// empty-line records have been added to each plane's block: 0 no plane
// inked, 1 the black plane alone, 4 any other plane.  Reads only.
[[nodiscard]] int16_t bandPlaneSetCode(OutputContext &context, int32_t extraRecords) noexcept;

// The plane-set code of the band `prev.bandIndex` once each plane's block
// is closed to bandHeight records (the empty-line records behind each
// plane's own last recorded line).  Reads only.
[[nodiscard]] int16_t closedBandPlaneSetCode(OutputContext &context) noexcept;

// Adds to `plan` the commands that emitting a band of code `code` writes,
// with `pendingBands` blank bands counted before it.
void planBandEmission(const OutputContext &context, int16_t code, int32_t pendingBands, CommandPlan &plan) noexcept;

// Adds to `plan` the skip commands for `bands` blank bands.
void planBlankBandSkip(int32_t bands, CommandPlan &plan) noexcept;

// Emits band `prev.bandIndex` (closed to bandHeight records in every plane).
void emitBand(OutputContext &context) noexcept;

// Sends skip commands for `bands` (> 0) blank bands.
void sendBlankBandSkip(OutputContext &context, int32_t bands) noexcept;

} // namespace inkband
