// Line intake and band tracking: the body of OutputProduceThree.
#pragma once

#include "interface/job_context.h"

namespace inkband {

[[nodiscard]] ResultCode produceLine(OutputContext &context, const LineInput *line) noexcept;

} // namespace inkband
