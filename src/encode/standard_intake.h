// The standard intake of plane layouts 1 to 3: each input plane is one output
// plane, measured in the caller's bytes where they lie.
#pragma once

#include "interface/job_context.h"

namespace inkband {

// The position fields of a line state for a raster line: line number, band
// and position in the band (truncating division; bandHeight > 0).
inline void placeLine(LineState &state, int32_t lineNumber, int16_t bandHeight) noexcept {
    state.lineInBand = static_cast<int16_t>(lineNumber % bandHeight);
    state.lineNumber = lineNumber;
    state.bandIndex = lineNumber / bandHeight;
}

// For planes 0 to inputPlaneCount - 1: points planeLines[i] at the caller's
// line, packs it five pixels to a byte in place when the plane's ternaryPack
// flag is set (the bytes in front of byte leftBlank >> s become 0 first),
// and sets the plane's cur extent, blank flag and position fields.  A plane
// without data, or with leftBlank == width, is blank and not read.  Without
// packing the caller's bytes are only read.
void standardIntake(OutputContext &context, const LineInput &line) noexcept;

} // namespace inkband
