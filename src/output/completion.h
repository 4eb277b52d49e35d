// Completion and buffer recycling: the body of OutputCompleteThree.
#pragma once

#include "core/job_context.h"

namespace inkband {

[[nodiscard]] ResultCode completeCall(OutputContext &context) noexcept;

// The number of bands that hold a line below `lineCount` (0 for none).
[[nodiscard]] int32_t bandsBelow(int32_t lineCount, int16_t bandHeight) noexcept;

} // namespace inkband
