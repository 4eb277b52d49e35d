// Job and page set-up: the bodies of OutputInitTwo and OutputInitPart.
#pragma once

#include "core/job_context.h"

namespace inkband {

// Accepts or refuses the job's parameter block (after the call table has
// been chosen and the call admitted).
[[nodiscard]] ResultCode describeJob(OutputContext &context, const JobParams *params,
                                     int16_t interfaceNumber) noexcept;

// Prepares a page: plane layout, pixel formats, blocks, the page-start
// command, line states and page flags.
[[nodiscard]] ResultCode preparePage(OutputContext &context, const JobParams *params) noexcept;

} // namespace inkband
