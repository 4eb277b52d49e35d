// Creating and destroying a job context.
#pragma once

#include "core/job_context.h"

namespace inkband {

// Creates a context in *handle: rcOpened, or rcOpenFailed with *handle null
// and nothing left allocated.
[[nodiscard]] ResultCode openContext(OutputContext **handle) noexcept;

// Releases the context and everything it owns; null does nothing.
void closeContext(OutputContext *context) noexcept;

} // namespace inkband
