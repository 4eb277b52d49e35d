// Line intake and band tracking: the body of OutputProduceThree.
#pragma once

#include "interface/job_context.h"

namespace inkband {

[[nodiscard]] ResultCode produceLine(OutputContext &context, const LineInput *line) noexcept;

// Closing a band: completes the plane's current band block to bandHeight
// line records with empty-line records.
void closeBand(OutputContext &context, int plane) noexcept;

} // namespace inkband
