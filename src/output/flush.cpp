// Flush and form feed: the end of a page, and in form-feed mode the end of
// each page and of the job.
//
// A normal flush closes the band of the last line in every plane and emits
// it; on a page without lines it also sends the page header.  Blank bands
// at the end of a page are never sent.
//
// Form-feed mode: a form feed ends a page of lineCount lines: it sends the
// page header and emits the band of the last line when that band holds a
// line below lineCount.  The flush then ends the job: the page header, the
// emission of whatever band is open, and the form-feed byte 0x0C.
#include "output/flush.h"

#include "output/band_emission.h"
#include "output/block_chains.h"
#include "output/completion.h"
#include "output/line_intake.h"
#include "output/page_blocks.h"

namespace inkband {
namespace {

bool pageHasBlocks(const OutputContext &context) noexcept {
    return context.bandRingDepth > 0 && context.outputPlaneCount > 0 && context.planes[0].ringHead.start != nullptr;
}

// The band height the page header carries: the page's, or before any page
// set-up, the job's.
int16_t headerBandHeight(const OutputContext &context) noexcept {
    return context.bandHeight > 0 ? context.bandHeight : context.jobBandHeight;
}

void sendPageHeader(OutputContext &context) noexcept {
    uint8_t header[pageHeaderSize];
    writePageHeader(header, headerBandHeight(context));
    sendCommand(context, header, pageHeaderSize);
}

// Plans the emission of bands first .. end - 1 (at most the open band),
// once the open band is closed.
void planClosedBand(OutputContext &context, int32_t end, CommandPlan &plan) noexcept {
    const LineState &prev0 = context.planes[0].prev;
    if (prev0.bandIndex >= end) {
        return;
    }
    const int16_t code = closedBandPlaneSetCode(context);
    planBandEmission(context, code, context.pendingBlankBands, plan);
}

// Closes every plane's open band and emits bands up to `end`.
void closeAndEmit(OutputContext &context, int32_t end) noexcept {
    for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
        closeBand(context, plane);
    }
    while (context.planes[0].prev.bandIndex < end) {
        emitBand(context);
        for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
            ++context.planes[plane].prev.bandIndex;
        }
    }
}

// The flush of a form-feed job: the page header, the open band, 0x0C.
ResultCode flushFormFeedJob(OutputContext &context) noexcept {
    const bool bands = pageHasBlocks(context);
    CommandPlan plan;
    plan.add(pageHeaderSize);
    if (bands) {
        // The line states restart before the emission, so the band that is
        // closed and emitted is band 0 of a page without lines: its block
        // gains bandHeight empty-line records.  (The job's flush follows a
        // form feed, which closed the page's last band: no blank line waits
        // for its record here.)
        const int16_t code = bandPlaneSetCode(context, context.bandHeight);
        planBandEmission(context, code, context.pendingBlankBands, plan);
    }
    plan.add(1);
    if (!reserveCommands(context, plan)) {
        return rcNoMemory;
    }
    context.outputList->descriptor->segmentCount = 0;
    context.lastCallKind = callFlush;
    sendPageHeader(context);
    if (bands) {
        restartLineStates(context);
        closeAndEmit(context, context.planes[0].prev.bandIndex + context.bandRingDepth);
    }
    sendCommand(context, &formFeedByte, 1);
    return rcOk;
}

} // namespace

ResultCode flushPage(OutputContext &context) noexcept {
    if (context.formFeedMode == 1) {
        return flushFormFeedJob(context);
    }
    if (!pageHasBlocks(context)) {
        return rcInvalid;
    }
    CommandPlan plan;
    if (context.headerSent != headerSentFlag) {
        plan.add(pageHeaderSize);
    }
    const int32_t end = context.planes[0].prev.bandIndex + context.bandRingDepth;
    planClosedBand(context, end, plan);
    if (!reserveCommands(context, plan)) {
        return rcNoMemory;
    }
    context.outputList->descriptor->segmentCount = 0;
    context.lastCallKind = callFlush;
    if (context.headerSent != headerSentFlag) {
        // Only a page without lines gets here; its page-start command stays
        // in the head block and is not sent.
        sendPageHeader(context);
    }
    closeAndEmit(context, end);
    return rcOk;
}

ResultCode formFeedPage(OutputContext &context, int32_t lineCount) noexcept {
    if (context.formFeedMode != 1 || !pageHasBlocks(context)) {
        return rcInvalid;
    }
    const int32_t first = context.planes[0].prev.bandIndex;
    const int32_t pageBands = bandsBelow(lineCount, context.bandHeight);
    const int32_t end = first + context.bandRingDepth < pageBands ? first + context.bandRingDepth : pageBands;
    CommandPlan plan;
    plan.add(pageHeaderSize);
    planClosedBand(context, end, plan);
    if (!reserveCommands(context, plan)) {
        return rcNoMemory;
    }
    context.outputList->descriptor->segmentCount = 0;
    sendPageHeader(context);
    context.lastCallKind = callFormFeed;
    context.feedLineCount = lineCount;
    closeAndEmit(context, end);
    for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
        context.planes[plane].prev.bandIndex = first;
    }
    return rcOk;
}

} // namespace inkband
