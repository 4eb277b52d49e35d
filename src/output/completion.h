// Completion and buffer recycling: the body of OutputCompleteThree.
#pragma once

#include "core/job_context.h"
#include "output/block_chains.h"

namespace inkband {

// The completion of a band change, a flush or a form feed.
[[nodiscard]] ResultCode completeOtherCall(OutputContext &context) noexcept;

// The completion of a line in the band of the one before it, or of the
// page's first line, only rewinds the command chain: the producing call
// wrote into no block that went out and left each plane's line state where
// the next line starts from (its last recorded line).  Inline, so that the
// entry point runs it without a call.
[[nodiscard]] inline ResultCode completeCall(OutputContext &context) noexcept {
    if (context.lastCallKind != callSameBand && context.lastCallKind != callFirstBand) [[unlikely]] {
        return completeOtherCall(context);
    }
    resetCommandChain(context);
    return rcOk;
}

// Whether the completion is that of a line in its band, or of the page's
// first line, whose call left no command node behind the head: then it only
// rewinds the head block (rewindCommandHead).
[[nodiscard]] inline bool completesInPlace(const OutputContext &context) noexcept {
    return (context.lastCallKind == callSameBand || context.lastCallKind == callFirstBand) &&
           context.commandChain.next == nullptr;
}

// The number of bands that hold a line below `lineCount` (0 for none).
[[nodiscard]] int32_t bandsBelow(int32_t lineCount, int16_t bandHeight) noexcept;

} // namespace inkband
