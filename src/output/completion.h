// Completion and buffer recycling: the body of OutputCompleteThree.
#pragma once

#include "core/job_context.h"
#include "output/block_chains.h"

namespace inkband {

// The completion of a band change, a flush or a form feed.
[[nodiscard]] ResultCode completeOtherCall(OutputContext &context) noexcept;

// The completion of a line in the band of the one before it, or of the
// page's first line, touches only the line states and the command chain's
// head: inline, so that the entry point runs it without a call.
[[nodiscard]] inline ResultCode completeCall(OutputContext &context) noexcept {
    if (context.lastCallKind != callSameBand && context.lastCallKind != callFirstBand) [[unlikely]] {
        return completeOtherCall(context);
    }
    for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
        context.planes[plane].prev = context.planes[plane].cur;
    }
    resetCommandChain(context);
    return rcOk;
}

// The number of bands that hold a line below `lineCount` (0 for none).
[[nodiscard]] int32_t bandsBelow(int32_t lineCount, int16_t bandHeight) noexcept;

} // namespace inkband
