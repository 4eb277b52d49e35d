// Line intake and band tracking: OutputProduceThree.
//
// Each plane's line record goes into the band block of the line's band,
// behind empty-line records for the lines the caller skipped.  When a line
// falls into a later band, the earlier band is closed to bandHeight records
// and emitted, the bands in between go out as skip commands, and the new
// band starts in the staging block while the old block is out with the
// caller.
//
// A call first checks everything that can refuse it (geometry, line order,
// room in the blocks, command blocks to allocate) and only then writes:
// a refused call changes nothing.
#include "output/line_intake.h"

#include "encode/line_compression.h"
#include "encode/standard_intake.h"
#include "encode/six_plane_split.h"
#include "output/band_emission.h"
#include "output/block_chains.h"

namespace inkband {
namespace {

enum BandKind : int16_t { sameBand = 1, firstBand = 2, bandChange = 3 };

bool validGeometry(const OutputContext &context, const LineInput &line) noexcept {
    for (int plane = 0; plane < context.inputPlaneCount; ++plane) {
        const PlaneLine &input = line.planes[plane];
        if (input.width < 0 || input.leftBlank < 0 || input.rightBlank < 0 ||
            input.leftBlank + input.rightBlank > input.width) {
            return false;
        }
        if (context.planeMode == 4 && input.width > context.lineWidth) {
            return false;
        }
    }
    return true;
}

// Whether every plane's record, its leading empty-line records and the
// empty-line records that will close its band fit the block it goes into.
bool recordsFit(OutputContext &context, BandKind kind, int16_t lineInBand) noexcept {
    for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
        const PlaneState &state = context.planes[plane];
        int64_t room = 0;
        int32_t leading = lineInBand;
        if (kind == bandChange) {
            const BlockNode &staging = context.stagingBlocks[plane];
            room = staging.capacity - staging.used;
        } else {
            room = blockRoom(ringBlockOf(context, plane, state.cur.bandIndex));
            if (kind == sameBand) {
                leading = lineInBand - state.prev.lineInBand - 1;
            }
        }
        const int64_t closing = context.bandHeight - 1 - lineInBand;
        const int64_t bound = state.cur.blank == 1 ? 1 : lineRecordBound(state.cur.lastByte + 1);
        if (leading + bound + closing <= room) {
            continue;
        }
        const int64_t exact = lineRecordSize(state.cur, context.planeLines[plane].data);
        if (leading + exact + closing > room) {
            return false;
        }
    }
    return true;
}

// Empty-line records up to the current line, then the line's record.
void fillAndWrite(OutputContext &context, int plane, BlockNode &block) noexcept {
    PlaneState &state = context.planes[plane];
    if (state.prev.lineInBand < state.cur.lineInBand - 1) {
        appendEmptyRecords(block, state.cur.lineInBand - 1 - state.prev.lineInBand);
        state.prev.lineInBand = static_cast<int16_t>(state.cur.lineInBand - 1);
    }
    writeLineRecord(state.cur, block, context.planeLines[plane].data);
}

// Band change: the previous band is closed in its ring block, and the new
// band begins in the staging block.
void startNewBand(OutputContext &context) noexcept {
    for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
        PlaneState &state = context.planes[plane];
        BlockNode &staging = context.stagingBlocks[plane];
        staging.cur = staging.start + staging.used;
        closeBand(context, plane);
        appendEmptyRecords(staging, state.cur.lineInBand);
        writeLineRecord(state.cur, staging, context.planeLines[plane].data);
        staging.used = static_cast<int32_t>(staging.cur - staging.start);
    }
}

} // namespace

void closeBand(OutputContext &context, int plane) noexcept {
    PlaneState &state = context.planes[plane];
    BlockNode &block = ringBlockOf(context, plane, state.prev.bandIndex);
    appendEmptyRecords(block, context.bandHeight - 1 - state.prev.lineInBand);
    state.prev.lineInBand = static_cast<int16_t>(context.bandHeight - 1);
}

ResultCode produceLine(OutputContext &context, const LineInput *line) noexcept {
    if (line == nullptr || context.outputPlaneCount == 0 || context.bandHeight <= 0 ||
        !validGeometry(context, *line)) {
        return rcInvalid;
    }
    const int32_t lineNumber = line->lineNumber;
    if (lineNumber < 0 || (context.lastLineNumber >= 0 && lineNumber <= context.lastLineNumber)) {
        return rcInvalid;
    }
    const int32_t band = lineNumber / context.bandHeight;
    const auto lineInBand = static_cast<int16_t>(lineNumber % context.bandHeight);
    const LineState &prev0 = context.planes[0].prev;
    const BandKind kind = band == prev0.bandIndex ? sameBand : prev0.lineInBand == -1 ? firstBand : bandChange;

    // The commands this call writes: the band that a band change emits and
    // the skip for the bands in between that received no line.
    CommandPlan plan;
    plan.headTaken = context.headerSent != 2;
    const int32_t first = prev0.bandIndex;
    const int32_t emitEnd = band < first + context.bandRingDepth ? band : first + context.bandRingDepth;
    if (kind == bandChange) {
        const int16_t code = bandPlaneSetCode(context, context.bandHeight - 1 - prev0.lineInBand);
        planBandEmission(context, code, context.pendingBlankBands, plan);
        planBlankBandSkip(band - emitEnd, plan);
    }

    // Take the line in: every plane's extent goes into its line state; the
    // caller's bytes are not touched until the call is sure to succeed.
    for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
        context.planeLines[plane].data = context.lineScratch[plane];
    }
    // The edits are only made and read in the six-plane layout, where
    // splitIntake fills them; no other line pays for clearing them.
    CallerEdits edits;
    if (context.planeMode == 4) {
        splitIntake(context, *line, edits);
    } else {
        standardIntake(context, *line);
    }
    if (!recordsFit(context, kind, lineInBand)) {
        return rcInvalid;
    }
    if (!reserveCommands(context, plan)) {
        return rcNoMemory;
    }

    // From here on nothing can fail.
    if (context.planeMode == 4) {
        applyCallerEdits(*line, edits);
    }
    context.outputList->descriptor->segmentCount = 0;
    if (context.headerSent != 2) {
        BlockNode &head = context.commandChain;
        head.cur += writePageHeader(head.cur, context.bandHeight);
        appendSegment(context, head);
        context.headerSent = 2;
    }
    context.lastCallKind = kind;
    context.lastLineNumber = lineNumber;
    switch (kind) {
    case firstBand:
        context.pendingBlankBands = band;
        for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
            PlaneState &state = context.planes[plane];
            state.prev = state.cur;
            state.prev.lineInBand = -1;
        }
        [[fallthrough]];
    case sameBand:
        for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
            fillAndWrite(context, plane, ringBlockOf(context, plane, context.planes[plane].prev.bandIndex));
        }
        break;
    case bandChange:
        startNewBand(context);
        while (context.planes[0].prev.bandIndex < emitEnd) {
            emitBand(context);
            for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
                ++context.planes[plane].prev.bandIndex;
            }
        }
        for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
            context.planes[plane].prev.bandIndex = first;
        }
        if (band - emitEnd > 0) {
            sendBlankBandSkip(context, band - emitEnd);
        }
        break;
    }
    return rcOk;
}

} // namespace inkband
