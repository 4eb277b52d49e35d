// The standard intake of plane layouts 1 to 3: each input plane is one output
// plane, measured in the caller's bytes where they lie.
#pragma once

#include "core/line_state.h"
#include "encode/pixel_extent.h"
#include "inkband/inkband.h"

namespace inkband {

// One plane's line as the coder reads it, and what the intake measured of it.
struct TakenLine {
    PlaneLine line;
    LineExtent extent;
};

// The intake of one input plane's line read with `pixelShift`: the line as
// given, or, with `ternaryPack`, packed five pixels to a byte in place (the
// bytes in front of byte leftBlank >> s become 0 first; no configuration
// selects the packing, the table keeps it), and its extent.  A plane
// without data, or with leftBlank == width, is blank and not read.  Without
// packing the caller's bytes are only read.
[[nodiscard]] inline TakenLine takeStandardLine(const PlaneLine &given, int16_t pixelShift, bool ternaryPack) noexcept;

// The packed line of takeStandardLine, packed in the caller's bytes.
[[nodiscard]] PlaneLine packInPlace(const PlaneLine &given, int16_t pixelShift) noexcept;

// Inline: the line path calls it once per plane and line.
inline TakenLine takeStandardLine(const PlaneLine &given, int16_t pixelShift, bool ternaryPack) noexcept {
    TakenLine taken{given, LineExtent{}};
    if (given.data == nullptr || given.leftBlank == given.width) {
        return taken;
    }
    if (ternaryPack) [[unlikely]] {
        taken.line = packInPlace(given, pixelShift);
    }
    taken.extent.blank = measureLine(taken.line, pixelShift, taken.extent.firstByte, taken.extent.lastByte);
    return taken;
}

} // namespace inkband
