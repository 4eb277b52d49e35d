// The six-plane split of plane layout 4: three input planes of 4-bit pixels
// with eight levels become six output planes of 4-bit pixels.  Output plane j
// is fed by input plane j mod 3; planes 0 to 2 take their values from
// firstSetRemap, planes 3 to 5 from secondSetRemap (both in
// encode/kernels/split_remap.h, where the vector kernels read them too).
//
// The split clears, in each input plane with data, the pixels outside the
// inked stretch in the stretch's edge bytes and the bytes in front of byte
// leftBlank >> s.  It does not write the caller's bytes itself: it converts
// them as they will read after those writes and records the writes in a
// CallerEdits, which applyCallerEdits performs once the whole producing call
// is certain to succeed.  A call that fails therefore leaves the caller's
// bytes untouched.
#pragma once

#include <cstdint>

#include "core/line_state.h"
#include "encode/kernels/split_remap.h"
#include "inkband/inkband.h"

namespace inkband {

// The input planes of the split, each feeding output planes i and i + 3.
inline constexpr int splitInputPlanes = 3;

// One pixel value, indexed by pixel shift: 8-bit 00, 4-bit 0F, 2-bit 03, 1-bit 01.
inline constexpr uint8_t pixelValueMask[4] = {0x00, 0x0F, 0x03, 0x01};

// One byte to store into a caller's line.
struct EdgeByteWrite {
    int32_t position; // byte index in the plane's line
    uint8_t value;
};

// The writes into one input plane's line, made in this order: the edge
// bytes, then bytes 0 to clearCount - 1 set to 0.
struct PlaneEdits {
    int32_t clearCount;      // leading bytes that become 0 (leftBlank >> s)
    int16_t edgeCount;       // entries of edges in use, 0 to 2
    EdgeByteWrite edges[2];  // the first edge byte, then the last one
};

// The writes into the caller's lines that one split stands for, per input
// plane 0 to planeCount - 1.
struct CallerEdits {
    int16_t planeCount;
    PlaneEdits planes[maxInputPlanes];
};

// The pixel shifts of a split: the caller's, per input plane, and the one
// each output plane is written with.
struct SplitFormats {
    int16_t inputPlaneCount;
    int16_t inputShift[maxInputPlanes];
    int16_t outputShift[maxPlanes];
};

// What a split made of a line, per output plane: the line as the coder
// reads it (its data the plane's scratch line) and its extent.
struct SplitLines {
    PlaneLine lines[maxPlanes];
    LineExtent extents[maxPlanes];
};

// Converts input planes 0 to inputPlaneCount - 1 of the line into the
// scratch lines of the output planes they feed (scratch[j], at most nOut
// bytes each, nOut = ((width - rightBlank - 1) >> s) + 1 plus 1 for an odd
// width), and returns in `out` each of those planes' line and extent.  The
// results are those of a split that first edits the caller's bytes; the
// edits are returned in `edits` for the caller to apply, and the caller's
// bytes are only read.
//
// The geometry has been checked: width >= 0, leftBlank >= 0, rightBlank >= 0,
// leftBlank + rightBlank <= width, and width no more than the scratch lines
// hold.  A plane without data or with leftBlank == width makes its output
// planes blank and is not read.  The scratch line of an output plane that
// comes out blank is not read by anyone, and the split may leave it as it
// was.
//
// `ink` tells, per output plane, what its scratch line holds before the
// split, and afterwards; only bytes that may hold earlier ink are cleared.
void splitLine(const LineInput &line, const SplitFormats &formats, uint8_t *const scratch[maxPlanes],
               ScratchInk ink[maxPlanes], SplitLines &out, CallerEdits &edits) noexcept;

// In the layout's format (4-bit pixels in and out) the line of output plane
// i + 3 is, byte for byte, the image of plane i's line under one map of the
// first set's values onto the second set's (each level's value in the first
// set to its value in the second); the map is one to one, so the two lines
// have the same equal neighbours, the same extent and the same codes.  The
// record of plane i + 3 is then plane i's record with its line bytes mapped
// and its count bytes kept: pairedRecord writes it at `out` from the record
// of plane i (`length` bytes, the last of them the end code 0x80) and
// returns its length, the same.
int32_t pairedRecord(const uint8_t *record, int32_t length, uint8_t *out) noexcept;

// pairedRecord for the three second-set planes at once: out[p] receives the
// record made from records[p] (lengths[p] bytes).  A walk over the codes
// waits at every code for the count byte before it; three walks side by side
// overlap those waits.
void pairedRecords(const uint8_t *const records[splitInputPlanes], const int32_t lengths[splitInputPlanes],
                   uint8_t *const out[splitInputPlanes]) noexcept;

// Whether the split's formats are the layout's, so that pairedRecord gives
// the second set's records from the first set's.
inline bool pairedFormats(const SplitFormats &formats) noexcept {
    if (formats.inputPlaneCount != splitInputPlanes) return false;
    for (int i = 0; i < splitInputPlanes; ++i) {
        if (formats.inputShift[i] != 1) return false;
    }
    for (int j = 0; j < maxPlanes; ++j) {
        if (formats.outputShift[j] != 1) return false;
    }
    return true;
}

// Makes the recorded writes into the caller's lines.
void applyCallerEdits(const LineInput &line, const CallerEdits &edits) noexcept;

} // namespace inkband
