// Completion and buffer recycling: OutputCompleteThree.  The caller has sent
// the segments of the last producing call, so its blocks can be reused: the
// emitted band blocks are reset, a new band moves from the staging block into
// its ring block, a flushed page's blocks are released, and the command
// chain is emptied down to its head block.
#include "output/completion.h"

#include <cstring>

#include "output/block_chains.h"
#include "output/page_blocks.h"

namespace inkband {
namespace {

// Resets the ring blocks of bands first .. end - 1 in every plane, stepping
// each plane's prev.bandIndex past them.
void recycleBands(OutputContext &context, int32_t first, int32_t end) noexcept {
    for (int32_t band = first; band < end; ++band) {
        for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
            resetBandBlock(ringBlockOf(context, plane, band));
            ++context.planes[plane].prev.bandIndex;
        }
    }
}

// The staging block (header and payload) becomes the start of the ring
// block of the new band; the staging block returns to a bare header.
void moveStagingIntoRing(OutputContext &context, int plane) noexcept {
    BlockNode &staging = context.stagingBlocks[plane];
    staging.cur = staging.start + staging.used;
    BlockNode &ring = ringBlockOf(context, plane, context.planes[plane].cur.bandIndex);
    const auto bytes = static_cast<std::size_t>(staging.cur - staging.start);
    std::memcpy(ring.start, staging.start, bytes);
    ring.cur = ring.start + bytes;
    resetBandBlock(staging);
    staging.used = static_cast<int32_t>(staging.cur - staging.start);
}

int32_t smaller(int32_t a, int32_t b) noexcept { return a < b ? a : b; }

} // namespace

// The first band at or after line `lineCount`: every band holding a line
// below lineCount lies before it.
int32_t bandsBelow(int32_t lineCount, int16_t bandHeight) noexcept {
    if (lineCount <= 0 || bandHeight <= 0) {
        return 0;
    }
    return static_cast<int32_t>((int64_t{lineCount} + bandHeight - 1) / bandHeight);
}

ResultCode completeOtherCall(OutputContext &context) noexcept {
    const int32_t first = context.planes[0].prev.bandIndex;
    switch (context.lastCallKind) {
    case callBandChange:
        recycleBands(context, first, smaller(context.planes[0].cur.bandIndex, first + context.bandRingDepth));
        for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
            moveStagingIntoRing(context, plane);
            context.planes[plane].prev = context.planes[plane].cur;
        }
        break;
    case callFlush:
        releasePageBlocks(context);
        break;
    case callFormFeed:
        // A form feed: the emitted band is recycled, and no band data stays
        // behind for the next page (bands past the page's end are dropped).
        recycleBands(context, first,
                     smaller(first + context.bandRingDepth, bandsBelow(context.feedLineCount, context.bandHeight)));
        for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
            for (BlockNode *node = &context.planes[plane].ringHead; node != nullptr; node = node->next) {
                if (node->start != nullptr) {
                    resetBandBlock(*node);
                }
            }
        }
        break;
    default:
        break;
    }
    resetCommandChain(context);
    return rcOk;
}

} // namespace inkband
