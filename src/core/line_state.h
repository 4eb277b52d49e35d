// A plane's line as the library measures and places it: the plane counts, the
// blank flag, the line state with its extent and its place in the band, and
// what a scratch line holds.  Plain values, shared by the encoders and the
// job context; nothing here knows the context.
#pragma once

#include <bit>
#include <cstdint>

namespace inkband {

inline constexpr int maxPlanes = 6;      // output planes a context has room for
inline constexpr int maxInputPlanes = 4; // planes a LineInput can carry

// Whether a line carries ink: the blank flag of a line state.
enum LineBlank : int16_t {
    lineInked = 0,
    lineBlank = 1,              // no data, an empty pixel range, or no non-zero pixel in it
    linePixelCheckFailed = -1,  // the geometry defeated the pixel check; coded from its byte range
};

// Where one plane's line stands: its extent, its place in the band, and
// whether it carries ink.
struct LineState {
    int32_t firstByte;  // first byte with ink; 0 for a blank line
    int32_t lastByte;   // last byte with ink; 0 for a blank line
    int16_t lineInBand; // lineNumber mod bandHeight; -1: no line placed yet
    int32_t lineNumber; // the caller's raster line number
    int32_t bandIndex;  // lineNumber / bandHeight
    LineBlank blank;
};

// The state of a page before its first line.
inline constexpr LineState initialLineState{0, 0, -1, 0, 0, lineBlank};

// What the intake measured of one plane's line: the extent fields of its
// line state.
struct LineExtent {
    int32_t firstByte = 0;
    int32_t lastByte = 0;
    LineBlank blank = lineBlank;
};

inline void setExtent(LineState &state, const LineExtent &extent) noexcept {
    state.firstByte = extent.firstByte;
    state.lastByte = extent.lastByte;
    state.blank = extent.blank;
}

// A raster line's band and its position in the band (truncating division;
// bandHeight > 0).  Every configuration's band height is a power of two, and
// line numbers that go in are not negative: a shift and a mask then.
struct LinePlace {
    int32_t band;
    int16_t lineInBand;
};
inline LinePlace placeOf(int32_t lineNumber, int16_t bandHeight) noexcept {
    if (lineNumber >= 0 && (bandHeight & (bandHeight - 1)) == 0) [[likely]] {
        const int shift = std::countr_zero(static_cast<uint16_t>(bandHeight));
        return LinePlace{lineNumber >> shift, static_cast<int16_t>(lineNumber & (bandHeight - 1))};
    }
    return LinePlace{lineNumber / bandHeight, static_cast<int16_t>(lineNumber % bandHeight)};
}

// The position fields of a line state for a raster line: line number, band
// and position in the band.
inline void placeLine(LineState &state, int32_t lineNumber, LinePlace place) noexcept {
    state.lineInBand = place.lineInBand;
    state.lineNumber = lineNumber;
    state.bandIndex = place.band;
}
inline void placeLine(LineState &state, int32_t lineNumber, int16_t bandHeight) noexcept {
    placeLine(state, lineNumber, placeOf(lineNumber, bandHeight));
}

// What a scratch line of the six-plane split holds: its bytes 0 to
// zeroEnd - 1 are 0 outside inkFirst to inkEnd - 1.  All 0 (nothing known)
// in a fresh context; the split keeps it, so that it clears only the bytes
// that may hold an earlier line's ink.
struct ScratchInk {
    int32_t zeroEnd;
    int32_t inkFirst;
    int32_t inkEnd;
};

} // namespace inkband
