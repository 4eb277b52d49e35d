// Job and page set-up: OutputInitTwo accepts or refuses the job; every
// OutputInitPart fixes the page's plane layout and pixel formats, allocates
// its scratch lines, band blocks and staging blocks, and writes the
// page-start command.
#include "setup/job_setup.h"

#include <cstring>

#include "encode/line_compression.h"
#include "output/block_chains.h"
#include "output/line_intake.h"
#include "output/page_blocks.h"
#include "setup/config_table.h"
#include "core/job_params.h"

namespace inkband {
namespace {

// In form-feed mode the pages after the first continue on the first page's
// blocks, so a later page must have the first page's plane layout, pixel
// formats and band height, and a line no wider than the blocks were sized for.
bool keptBlocksCarry(const OutputContext &context, const ConfigRecord &record, const PlaneCounts &counts,
                     const int16_t (&shifts)[maxInputPlanes], int16_t lineWidth) noexcept {
    if (record.planeMode != context.planeMode || counts.outputPlaneCount != context.outputPlaneCount ||
        counts.inputPlaneCount != context.inputPlaneCount || record.bandHeight != context.bandHeight ||
        lineWidth > context.lineWidth) {
        return false;
    }
    for (int plane = 0; plane < counts.inputPlaneCount; ++plane) {
        if (shifts[plane] != context.planes[plane].pixelShift ||
            ternaryPackFor(record, plane) != context.planes[plane].ternaryPack) {
            return false;
        }
    }
    return true;
}

} // namespace

ResultCode describeJob(OutputContext &context, const JobParams *params, int16_t interfaceNumber) noexcept {
    if (static_cast<uint16_t>(interfaceNumber) != inkbandInterfaceNumber) {
        return rcInvalid;
    }
    const std::optional<ConfigKey> key = configKeyFor(params);
    context.formFeedMode = readParamWord(params, paramFormFeedFlag) == 1 ? 1 : 0;
    if (!key || configRecordFor(*key).planeMode == planeModeNone) {
        return rcInvalid;
    }
    context.jobKey = *key;
    context.jobBandHeight = configRecordFor(*key).bandHeight;
    return rcOk;
}

ResultCode preparePage(OutputContext &context, const JobParams *params) noexcept {
    // The page must select a supported configuration, which may differ from
    // the job's and from the previous page's, and a line width of 0 or more;
    // otherwise nothing changes.
    const std::optional<ConfigKey> key = configKeyFor(params);
    const int16_t lineWidth = readParamWord(params, paramLineWidth);
    if (!key || configRecordFor(*key).planeMode == planeModeNone || lineWidth < 0) {
        return rcInvalid;
    }
    const ConfigRecord &record = configRecordFor(*key);

    // Pixel formats, checked before anything is written.
    const PlaneCounts counts = planeCountsFor(record.planeMode);
    int16_t shifts[maxInputPlanes] = {};
    for (int plane = 0; plane < counts.inputPlaneCount; ++plane) {
        const std::optional<int16_t> shift = pixelShiftFor(record.planeFormats[plane].pixelBits);
        if (!shift) {
            return rcInvalid;
        }
        shifts[plane] = *shift;
    }

    // In form-feed mode the pages after the first continue on the blocks of
    // the first: only the line states and the blank-band count restart.  The
    // line width the blocks were sized for stays the context's.
    if (context.formFeedMode == 1 && context.bandRingDepth == 1 && context.planes[0].ringHead.start != nullptr) {
        if (!keptBlocksCarry(context, record, counts, shifts, lineWidth)) {
            return rcInvalid;
        }
        restartLineStates(context);
        context.commonLineShift = commonLineShiftOf(context);
        return rcOk;
    }

    // A normal page takes its whole layout afresh from its own block.
    releasePageBlocks(context);
    context.planeMode = record.planeMode;
    context.outputPlaneCount = counts.outputPlaneCount;
    context.inputPlaneCount = counts.inputPlaneCount;
    for (int plane = 0; plane < counts.inputPlaneCount; ++plane) {
        context.planes[plane].ternaryPack = ternaryPackFor(record, plane);
        context.planes[plane].pixelShift = shifts[plane];
    }
    for (int plane = 0; plane < counts.outputPlaneCount; ++plane) {
        if (record.planeMode == planeModeSix) {
            context.planes[plane].sourceShift = sourceShiftTable[plane];
        }
    }
    context.bandHeight = record.bandHeight;
    context.lineWidth = lineWidth;
    context.bandCapacity = bandCapacityFor(context, lineWidth);
    if (!allocatePageBlocks(context, lineWidth)) {
        return rcNoMemory;
    }

    // The page-start command goes into the head block; the page's first
    // producing call writes the page header behind it and sends both.
    BlockNode &head = context.commandChain;
    head.cur = head.start;
    std::memcpy(head.cur, pageCommand, sizeof pageCommand);
    head.cur += sizeof pageCommand;

    context.bandRingDepth = 1;
    restartLineStates(context);
    context.lastCallKind = callNone;
    context.headerSent = headerPending;
    context.lastPlaneSet = planeSetNone;
    context.commonLineShift = commonLineShiftOf(context);
    return rcOk;
}

} // namespace inkband
