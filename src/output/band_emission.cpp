// Band emission and the blank-band skip.
//
// A band with ink goes out as: skip commands for the blank bands counted
// before it, the plane-set command when the set of inked planes changed, and
// the plane blocks in place.  A band without ink only adds to the count.
//
// A run of skip commands is normally one segment per command.  A run of more
// than runSegmentLimit commands (only gaps of over a million bands) goes out
// as one segment holding all of them, so that no call needs more segments
// than the output list holds; the stream is the same.
#include "output/band_emission.h"

#include "output/page_blocks.h"

namespace inkband {
namespace {

constexpr int32_t runSegmentLimit = 39;

int32_t skipCommandsFor(int32_t bands) noexcept { return (bands - 1) / maxSkipCount + 1; }

// The payload length a block will have once `extraRecords` are added: a
// block of bandHeight empty-line records, or of none, carries no ink.
bool blockInked(const OutputContext &context, const BlockNode &block, int32_t extraRecords) noexcept {
    const int32_t length = bandPayloadLength(block) + extraRecords;
    return length != context.bandHeight && length != 0;
}

} // namespace

namespace {

// The code from the planes' blocks, each with the records `extraOf(plane)`
// adds to it.
template <class ExtraOf>
int16_t planeSetCodeWith(OutputContext &context, ExtraOf extraOf) noexcept {
    const int black = blackPlaneOf(context.planeMode);
    int16_t code = planeSetNone;
    for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
        const BlockNode &block = ringBlockOf(context, plane, context.planes[plane].prev.bandIndex);
        if (!blockInked(context, block, extraOf(plane))) {
            continue;
        }
        if (plane == black) {
            code = code == planeSetNone ? planeSetBlack : code;
        } else {
            code = planeSetAll;
        }
    }
    return code;
}

} // namespace

int16_t bandPlaneSetCode(OutputContext &context, int32_t extraRecords) noexcept {
    return planeSetCodeWith(context, [extraRecords](int) noexcept { return extraRecords; });
}

int16_t closedBandPlaneSetCode(OutputContext &context) noexcept {
    return planeSetCodeWith(context, [&context](int plane) noexcept {
        return context.bandHeight - 1 - context.planes[plane].prev.lineInBand;
    });
}

void planBlankBandSkip(int32_t bands, CommandPlan &plan) noexcept {
    if (bands <= 0) {
        return;
    }
    const int32_t commands = skipCommandsFor(bands);
    if (commands > runSegmentLimit) {
        plan.add(commands * skipCommandSize);
        return;
    }
    for (int32_t i = 0; i < commands; ++i) {
        plan.add(skipCommandSize);
    }
}

void planBandEmission(const OutputContext &context, int16_t code, int32_t pendingBands, CommandPlan &plan) noexcept {
    if (code == planeSetNone) {
        return;
    }
    planBlankBandSkip(pendingBands, plan);
    if (code != context.lastPlaneSet) {
        plan.add(planeSetCommandSize(code, context.planeMode));
    }
}

void sendBlankBandSkip(OutputContext &context, int32_t bands) noexcept {
    const int32_t commands = skipCommandsFor(bands);
    if (commands > runSegmentLimit) {
        BlockNode *node = findEmptyNode(context.commandChain, commands * skipCommandSize);
        for (int32_t left = bands; left > 0; left -= maxSkipCount) {
            node->cur += writeSkipCommand(node->cur, left > maxSkipCount ? maxSkipCount : left);
        }
        appendSegment(context, *node);
        return;
    }
    for (int32_t left = bands; left > 0; left -= maxSkipCount) {
        uint8_t command[skipCommandSize];
        writeSkipCommand(command, left > maxSkipCount ? maxSkipCount : left);
        sendCommand(context, command, skipCommandSize);
    }
}

void emitBand(OutputContext &context) noexcept {
    const int16_t code = bandPlaneSetCode(context, 0);
    BlockNode *blocks[maxPlanes];
    for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
        blocks[plane] = &ringBlockOf(context, plane, context.planes[plane].prev.bandIndex);
        if (!blockInked(context, *blocks[plane], 0)) {
            resetBandBlock(*blocks[plane]);
        }
    }
    if (code == planeSetNone) {
        ++context.pendingBlankBands;
        return;
    }
    if (context.pendingBlankBands > 0) {
        sendBlankBandSkip(context, context.pendingBlankBands);
        context.pendingBlankBands = 0;
    }
    if (code != context.lastPlaneSet) {
        uint8_t command[maxPlaneSetSize];
        const int size = writePlaneSetCommand(command, code, context.planeMode);
        sendCommand(context, command, size);
        context.lastPlaneSet = code;
    }
    if (code == planeSetBlack) {
        appendSegment(context, *blocks[blackPlaneOf(context.planeMode)]);
        return;
    }
    for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
        appendSegment(context, *blocks[plane]);
    }
}

} // namespace inkband
