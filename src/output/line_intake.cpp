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

#include <bit>

#include "encode/line_compression.h"
#include "encode/standard_intake.h"
#include "encode/six_plane_split.h"
#include "output/band_emission.h"
#include "output/block_chains.h"
#include "output/page_blocks.h"

namespace inkband {
namespace {

// The standard intake, inline on the common line's way.
[[gnu::always_inline]] inline void takeStandardLines(OutputContext &context, const LineInput &line,
                                                     LinePlace place) noexcept {
    const int planeCount = context.inputPlaneCount < maxInputPlanes ? context.inputPlaneCount : maxInputPlanes;
    for (int i = 0; i < planeCount; ++i) {
        PlaneState &plane = context.planes[i];
        const TakenLine taken = takeStandardLine(line.planes[i], plane.pixelShift, plane.ternaryPack != 0);
        context.planeLines[i] = taken.line;
        setExtent(plane.cur, taken.extent);
        placeLine(plane.cur, line.lineNumber, place);
    }
}

bool validGeometry(const OutputContext &context, const LineInput &line) noexcept {
    for (int plane = 0; plane < context.inputPlaneCount; ++plane) {
        const PlaneLine &input = line.planes[plane];
        if (!planeGeometryHolds(input)) {
            return false;
        }
        if (context.planeMode == planeModeSix && input.width > context.lineWidth) {
            return false;
        }
    }
    return true;
}

// Whether the line may come now: a page is set up, its geometry holds, and
// its number is not negative and above the page's last.
bool lineAdmitted(const OutputContext &context, const LineInput *line) noexcept {
    if (line == nullptr || context.outputPlaneCount == 0 || context.bandHeight <= 0 ||
        !validGeometry(context, *line)) {
        return false;
    }
    return line->lineNumber >= 0 && (context.lastLineNumber < 0 || line->lineNumber > context.lastLineNumber);
}

// Whether every plane's record, its leading empty-line records and the
// empty-line records that will close its band fit the block it goes into.
//
// A blank line in the ring block of its band always fits: every call that
// writes into a band block leaves room for the empty-line records that
// close the band (bandHeight - 1 - prev.lineInBand bytes), and a blank line
// and the lines before it need no more than those.
[[gnu::always_inline]] inline bool recordsFit(OutputContext &context, CallKind kind) noexcept {
    for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
        const PlaneState &state = context.planes[plane];
        if (kind != callBandChange && state.cur.blank == lineBlank) {
            continue;
        }
        // The empty-line records in front of the line and behind it: a new
        // band (in the staging block, or the page's first band) starts
        // empty, a band under way holds the lines up to prev.lineInBand.
        int64_t room = 0;
        int64_t emptyRecords = context.bandHeight - 1;
        if (kind == callBandChange) {
            const BlockNode &staging = context.stagingBlocks[plane];
            room = staging.capacity - staging.used;
        } else {
            room = blockRoom(ringBlockOf(context, plane, state.cur.bandIndex));
            if (kind == callSameBand) {
                emptyRecords = context.bandHeight - 2 - state.prev.lineInBand;
            }
        }
        const int64_t bound = state.cur.blank == lineBlank ? 1 : lineRecordBound(state.cur.lastByte + 1);
        if (emptyRecords + bound <= room) {
            continue;
        }
        const int64_t exact = lineRecordSize(state.cur, context.planeLines[plane].data);
        if (emptyRecords + exact > room) {
            return false;
        }
    }
    return true;
}

// A line in the ring block of its band.  The record of a blank line is the
// empty-line record, so a blank line writes nothing yet: its 0x80 goes in
// with the empty-line records in front of the band's next inked line, or
// with those that close the band (prev.lineInBand stays the last line with
// a record).  An inked line gets the empty-line records up to it, then its
// record, which makes it the plane's last recorded line: the completion has
// nothing to carry forward.  Inline: on the common line's way it is a test,
// or a few stores.
[[gnu::always_inline]] inline void fillAndWrite(OutputContext &context, int plane, BlockNode &block) noexcept {
    PlaneState &state = context.planes[plane];
    if (state.cur.blank == lineBlank) {
        return;
    }
    if (state.prev.lineInBand < state.cur.lineInBand - 1) {
        appendEmptyRecords(block, state.cur.lineInBand - 1 - state.prev.lineInBand);
    }
    appendLineRecord(block, state.cur, context.planeLines[plane].data);
    state.prev.lineInBand = state.cur.lineInBand;
}

SplitFormats splitFormatsOf(const OutputContext &context) noexcept {
    SplitFormats formats{};
    formats.inputPlaneCount = context.inputPlaneCount;
    for (int i = 0; i < maxInputPlanes; ++i) {
        formats.inputShift[i] = context.planes[i].pixelShift;
    }
    for (int j = 0; j < maxPlanes; ++j) {
        formats.outputShift[j] = context.planes[j].sourceShift;
    }
    return formats;
}

// In the six-plane layout with the layout's formats the second set's records
// are made from the first set's (pairedRecords) instead of being coded again.
bool pairedSplit(const OutputContext &context) noexcept {
    return context.planeMode == planeModeSix && context.outputPlaneCount == maxPlanes &&
           pairedFormats(splitFormatsOf(context));
}

// The first set's records as they are written, and where the second set's go.
struct SplitRecords {
    const uint8_t *first[splitInputPlanes];
    int32_t length[splitInputPlanes];
    uint8_t *second[splitInputPlanes];

    // A plane's record into `block`, behind its leading empty-line records:
    // a first-set one coded, a second-set one only placed.
    void append(OutputContext &context, int plane, BlockNode &block) noexcept {
        if (plane < splitInputPlanes) {
            uint8_t *at = block.cur;
            appendLineRecord(block, context.planes[plane].cur, context.planeLines[plane].data);
            first[plane] = at;
            length[plane] = static_cast<int32_t>(block.cur - at);
        } else {
            second[plane - splitInputPlanes] = block.cur;
        }
    }

    // The second set's records made, and their blocks advanced.
    void finish(BlockNode *(&blocks)[splitInputPlanes]) noexcept {
        pairedRecords(first, length, second);
        for (int p = 0; p < splitInputPlanes; ++p) {
            blocks[p]->cur += length[p];
            addBandPayloadLength(*blocks[p], length[p]);
        }
    }
};

// Band change: the previous band is closed in its ring block, and the new
// band begins in the staging block.
void startNewBand(OutputContext &context) noexcept {
    const bool paired = pairedSplit(context);
    SplitRecords records;
    BlockNode *second[splitInputPlanes] = {};
    for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
        PlaneState &state = context.planes[plane];
        BlockNode &staging = context.stagingBlocks[plane];
        staging.cur = staging.start + staging.used;
        closeBand(context, plane);
        appendEmptyRecords(staging, state.cur.lineInBand);
        if (paired) {
            records.append(context, plane, staging);
            if (plane >= splitInputPlanes) second[plane - splitInputPlanes] = &staging;
        } else {
            appendLineRecord(staging, state.cur, context.planeLines[plane].data);
        }
        staging.used = static_cast<int32_t>(staging.cur - staging.start);
    }
    if (paired) {
        records.finish(second);
        for (BlockNode *staging : second) staging->used = static_cast<int32_t>(staging->cur - staging->start);
    }
}

// The six-plane layout's records of a line in the band of the line before it.
void writeSplitLine(OutputContext &context) noexcept {
    if (!pairedSplit(context)) {
        for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
            fillAndWrite(context, plane, ringBlockOf(context, plane, context.planes[plane].prev.bandIndex));
        }
        return;
    }
    SplitRecords records;
    BlockNode *second[splitInputPlanes] = {};
    for (int plane = 0; plane < maxPlanes; ++plane) {
        PlaneState &state = context.planes[plane];
        BlockNode &block = ringBlockOf(context, plane, state.prev.bandIndex);
        if (state.prev.lineInBand < state.cur.lineInBand - 1) {
            appendEmptyRecords(block, state.cur.lineInBand - 1 - state.prev.lineInBand);
        }
        records.append(context, plane, block);
        if (plane >= splitInputPlanes) second[plane - splitInputPlanes] = &block;
    }
    records.finish(second);
    // Every plane's record went in, blank or not: each plane's last recorded
    // line is this one.
    for (int plane = 0; plane < maxPlanes; ++plane) {
        context.planes[plane].prev.lineInBand = context.planes[plane].cur.lineInBand;
    }
}

// The commands a line of band `band` writes: on a band change the band that
// goes out, and the skip for the bands in between that received no line.
// `emitEnd` is the band before which emission stops.
void planLineCommands(OutputContext &context, CallKind kind, int32_t band, int32_t emitEnd,
                      CommandPlan &plan) noexcept {
    plan.headTaken = context.headerSent != headerSentFlag;
    if (kind == callBandChange) {
        const int16_t code = closedBandPlaneSetCode(context);
        planBandEmission(context, code, context.pendingBlankBands, plan);
        planBlankBandSkip(band - emitEnd, plan);
    }
}

// The page header goes out with the page's first producing call, behind the
// page-start command in the head block.
void sendHeaderOnce(OutputContext &context) noexcept {
    if (context.headerSent != headerSentFlag) {
        BlockNode &head = context.commandChain;
        head.cur += writePageHeader(head.cur, context.bandHeight);
        appendSegment(context, head);
        context.headerSent = headerSentFlag;
    }
}

// Writes the taken line into the bands: the kinds of call differ in where
// the records go and what goes out.
void writeLine(OutputContext &context, CallKind kind, int32_t band, int32_t first, int32_t emitEnd) noexcept {
    switch (kind) {
    case callFirstBand:
        context.pendingBlankBands = band;
        for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
            PlaneState &state = context.planes[plane];
            state.prev = state.cur;
            state.prev.lineInBand = -1;
        }
        [[fallthrough]];
    case callSameBand:
        for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
            fillAndWrite(context, plane, ringBlockOf(context, plane, context.planes[plane].prev.bandIndex));
        }
        break;
    case callBandChange:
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
    default:
        break;
    }
}

// A line in the band of the line before it, once every plane is taken in:
// the records, and what the completion reads.  Nothing here can fail.
[[gnu::always_inline]] inline void writeInBand(OutputContext &context, int32_t lineNumber, int32_t band,
                                              bool pastBlankBand) noexcept {
    settleLineInBand(context, lineNumber, band, pastBlankBand);
    sendHeaderOnce(context);
    if (context.planeMode == planeModeSix) {
        writeSplitLine(context);
        return;
    }
    for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
        fillAndWrite(context, plane, ringBlockOf(context, plane, context.planes[plane].prev.bandIndex));
    }
}

// A line in the band of the line before it (or the first line of the page's
// first band): no command but the page header, no block to change but the
// band's ring block.  Seven of every eight lines take this way (most of
// them through the short way of produceLine).
ResultCode produceInBand(OutputContext &context, const LineInput &line, LinePlace place,
                         bool pastBlankBand) noexcept {
    CallerEdits edits;
    if (context.planeMode == planeModeSix) {
        splitIntake(context, line, edits);
    } else {
        takeStandardLines(context, line, place);
    }
    if (!recordsFit(context, callSameBand)) {
        return rcInvalid;
    }
    if (context.planeMode == planeModeSix) {
        applyCallerEdits(line, edits);
    }
    writeInBand(context, line.lineNumber, place.band, pastBlankBand);
    return rcOk;
}

// The place of a line of the common way.
LinePlace commonPlaceOf(const OutputContext &context, int32_t lineNumber) noexcept {
    const int shift = context.commonLineShift;
    return LinePlace{lineNumber >> shift, static_cast<int16_t>(lineNumber & ((1 << shift) - 1))};
}

} // namespace

ResultCode recordInBand(OutputContext &context, int32_t lineNumber, bool pastBlankBand) noexcept {
    if (!recordsFit(context, callSameBand)) {
        return rcInvalid;
    }
    writeInBand(context, lineNumber, commonPlaceOf(context, lineNumber).band, pastBlankBand);
    return rcOk;
}

bool takeInkedPlane(OutputContext &context, int plane, const PlaneLine &given, const InkStart &start,
                    int32_t lineNumber) noexcept {
    PlaneState &state = context.planes[plane];
    LineExtent extent;
    extent.blank = measureInkedLine(given, state.pixelShift, start.lo, start.hi, start.first, extent.firstByte,
                                    extent.lastByte);
    setExtent(state.cur, extent);
    placeLine(state.cur, lineNumber, commonPlaceOf(context, lineNumber));
    context.planeLines[plane] = given;
    return extent.blank != lineBlank;
}

int16_t commonLineShiftOf(const OutputContext &context) noexcept {
    const int16_t height = context.bandHeight;
    if (context.planeMode == planeModeSix || context.outputPlaneCount <= 0 ||
        context.outputPlaneCount != context.inputPlaneCount || context.outputPlaneCount > maxInputPlanes ||
        context.bandRingDepth != 1 || height <= 0 || (height & (height - 1)) != 0) {
        return -1;
    }
    for (int plane = 0; plane < context.inputPlaneCount; ++plane) {
        if (context.planes[plane].ternaryPack != 0 || context.planes[plane].pixelShift < 0 ||
            context.planes[plane].pixelShift > 3) {
            return -1;
        }
    }
    return static_cast<int16_t>(std::countr_zero(static_cast<uint16_t>(height)));
}

void standardIntake(OutputContext &context, const LineInput &line) noexcept {
    takeStandardLines(context, line, placeOf(line.lineNumber, context.bandHeight));
}

void splitIntake(OutputContext &context, const LineInput &line, CallerEdits &edits) noexcept {
    const SplitFormats formats = splitFormatsOf(context);
    SplitLines out{};
    splitLine(line, formats, context.lineScratch, context.scratchInk, out, edits);
    const LinePlace place = placeOf(line.lineNumber, context.bandHeight);
    for (int j = 0; j < context.outputPlaneCount; ++j) {
        context.planeLines[j] = out.lines[j];
        setExtent(context.planes[j].cur, out.extents[j]);
        placeLine(context.planes[j].cur, line.lineNumber, place);
    }
}

void closeBand(OutputContext &context, int plane) noexcept {
    PlaneState &state = context.planes[plane];
    BlockNode &block = ringBlockOf(context, plane, state.prev.bandIndex);
    appendEmptyRecords(block, context.bandHeight - 1 - state.prev.lineInBand);
    state.prev.lineInBand = static_cast<int16_t>(context.bandHeight - 1);
}

ResultCode produceGeneralLine(OutputContext &context, const LineInput *line) noexcept {
    if (!lineAdmitted(context, line)) {
        return rcInvalid;
    }
    const int32_t lineNumber = line->lineNumber;
    const LinePlace place = placeOf(lineNumber, context.bandHeight);
    const int32_t band = place.band;
    const LineState &prev0 = context.planes[0].prev;
    if (band == prev0.bandIndex) [[likely]] {
        return produceInBand(context, *line, place, false);
    }
    // The page's first line opens the first band; any later line in another
    // band changes the band.
    const bool pageStarted = context.lastLineNumber >= 0;
    if (pageStarted && band == prev0.bandIndex + 1 && context.bandRingDepth <= 1 && bandUnrecorded(context)) {
        return produceInBand(context, *line, place, true);
    }
    const CallKind kind = pageStarted ? callBandChange : callFirstBand;
    const int32_t first = prev0.bandIndex;
    const int32_t emitEnd = band < first + context.bandRingDepth ? band : first + context.bandRingDepth;
    CommandPlan plan;
    planLineCommands(context, kind, band, emitEnd, plan);

    // Take the line in: every plane's extent goes into its line state; the
    // caller's bytes are not touched until the call is sure to succeed.  The
    // edits are only made and read in the six-plane layout, where
    // splitIntake fills them; no other line pays for clearing them.
    CallerEdits edits;
    if (context.planeMode == planeModeSix) {
        splitIntake(context, *line, edits);
    } else {
        standardIntake(context, *line);
    }
    if (!recordsFit(context, kind)) {
        return rcInvalid;
    }
    if (!reserveCommands(context, plan)) {
        return rcNoMemory;
    }

    // From here on nothing can fail.
    if (context.planeMode == planeModeSix) {
        applyCallerEdits(*line, edits);
    }
    context.outputList->descriptor->segmentCount = 0;
    sendHeaderOnce(context);
    context.lastCallKind = kind;
    context.lastLineNumber = lineNumber;
    writeLine(context, kind, band, first, emitEnd);
    return rcOk;
}

} // namespace inkband
