// Flush and form feed: the bodies of OutputFlushThree and OutputFormFeedThree.
#pragma once

#include "core/job_context.h"

namespace inkband {

[[nodiscard]] ResultCode flushPage(OutputContext &context) noexcept;
[[nodiscard]] ResultCode formFeedPage(OutputContext &context, int32_t lineCount) noexcept;

} // namespace inkband
