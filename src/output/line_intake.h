// Line intake and band tracking: the body of OutputProduceThree.
#pragma once

#include "core/job_context.h"
#include "encode/pixel_extent.h"
#include "encode/six_plane_split.h"

namespace inkband {

// The general way of produceLine, out of line, for every line its short way
// leaves: a null line, a page the short way does not serve (commonLineShift
// -1), the page's first line, a line out of order, and a band change that
// sends a band.
[[nodiscard]] ResultCode produceGeneralLine(OutputContext &context, const LineInput *line) noexcept;

// Whether a plane line's pixel range is well formed.
[[nodiscard]] inline bool planeGeometryHolds(const PlaneLine &input) noexcept {
    return (input.width | input.leftBlank | input.rightBlank) >= 0 && input.leftBlank + input.rightBlank <= input.width;
}

// The state a line in the band of the line before it leaves for the next
// call and its completion.  With `pastBlankBand`, the line lies in the band
// after that one, of which no plane holds a record: that band is blank, and
// its emission would only count it and leave its blocks as they are (the
// bare header), so it is counted here and the line starts the next band in
// those blocks.
inline void settleLineInBand(OutputContext &context, int32_t lineNumber, int32_t band, bool pastBlankBand) noexcept {
    context.outputList->descriptor->segmentCount = 0;
    context.lastCallKind = callSameBand;
    context.lastLineNumber = lineNumber;
    if (pastBlankBand) {
        ++context.pendingBlankBands;
        for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
            context.planes[plane].prev.bandIndex = band;
        }
    }
}

// The rest of the intake of a plane line of the common way with a non-zero
// byte in its range: its cur line state (extent, blank flag and position)
// and planeLines entry.  Whether it is inked (the pixel check may find the
// non-zero bits outside the pixel range).
[[nodiscard]] bool takeInkedPlane(OutputContext &context, int plane, const PlaneLine &given, const InkStart &start,
                                  int32_t lineNumber) noexcept;

// The records of a line of the common way once every plane's cur line
// state and planeLines entry are taken in (of a blank plane, only
// cur.blank): the room check, then the records.  rcInvalid when they do not
// fit.
[[nodiscard]] ResultCode recordInBand(OutputContext &context, int32_t lineNumber, bool pastBlankBand) noexcept;

// log2 of the band height when every line of the page may take the common
// way (a standard layout without packing, a band height that is a power of
// two, the ring of one block), else -1.  The page set-up stores it in
// commonLineShift.
[[nodiscard]] int16_t commonLineShiftOf(const OutputContext &context) noexcept;

// Whether no plane holds a record of the band of the last line: every line
// of it so far was blank (or skipped).
[[nodiscard]] inline bool bandUnrecorded(const OutputContext &context) noexcept {
    for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
        if (context.planes[plane].prev.lineInBand != -1) {
            return false;
        }
    }
    return true;
}

// The intake of a line, the body of OutputProduceThree.  The common line
// takes the short way, inline in the entry point: after the page's first
// line, a line of a standard layout in the band of the line before it, or
// in the next band when no plane holds a record of that one.  Each plane is
// measured where it lies; blank planes write nothing (their records come
// later, see fillAndWrite), inked ones go to recordInBand.  A plane of
// broken geometry refuses the line (rcInvalid).  Any other line goes to
// produceGeneralLine before anything that a later call reads has changed.
INKBAND_KERNEL_CALLER inline ResultCode produceLine(OutputContext &context, const LineInput *line) noexcept {
    const int shift = context.commonLineShift;
    if (line == nullptr || shift < 0) [[unlikely]] {
        return produceGeneralLine(context, line);
    }
    const int32_t lineNumber = line->lineNumber;
    if (context.lastLineNumber < 0 || lineNumber <= context.lastLineNumber) [[unlikely]] {
        return produceGeneralLine(context, line); // the page's first line, or a line it refuses
    }
    const int32_t band = lineNumber >> shift;
    const int32_t lastBand = context.planes[0].prev.bandIndex;
    const bool pastBlankBand = band != lastBand;
    if (pastBlankBand && (band != lastBand + 1 || !bandUnrecorded(context))) {
        return produceGeneralLine(context, line);
    }
    bool inked = false;
    const int planeCount = context.inputPlaneCount;
    const LineKernels &kernels = lineKernels();
    for (int i = 0; i < planeCount; ++i) {
        const PlaneLine &given = line->planes[i];
        if (!planeGeometryHolds(given)) [[unlikely]] {
            return rcInvalid;
        }
        InkStart start;
        if (given.data != nullptr && given.leftBlank != given.width &&
            findInkStart(given, context.planes[i].pixelShift, start, kernels)) {
            inked |= takeInkedPlane(context, i, given, start, lineNumber);
        } else {
            context.planes[i].cur.blank = lineBlank;
        }
    }
    if (inked) {
        return recordInBand(context, lineNumber, pastBlankBand);
    }
    settleLineInBand(context, lineNumber, band, pastBlankBand);
    return rcOk;
}

// The intake of a line into the context, by plane layout: every output
// plane's planeLines entry (the line as the coder reads it) and its cur line
// state (extent and position).  The standard intake (layouts 1 to 3) reads
// the caller's lines where they lie; the six-plane split converts them into
// the scratch lines and records in `edits` the writes into the caller's
// lines that applyCallerEdits makes once the call is sure to succeed.
void standardIntake(OutputContext &context, const LineInput &line) noexcept;
void splitIntake(OutputContext &context, const LineInput &line, CallerEdits &edits) noexcept;

// Closing a band: completes the plane's current band block to bandHeight
// line records with empty-line records.
void closeBand(OutputContext &context, int plane) noexcept;

} // namespace inkband
