// Completion and buffer recycling: the body of OutputCompleteThree.
#pragma once

#include "interface/job_context.h"

namespace inkband {

[[nodiscard]] ResultCode completeCall(OutputContext &context) noexcept;

} // namespace inkband
