// The platform heap, chosen at link time: one file per platform.  Only the
// block allocation of the job context calls it.
#pragma once

#include <cstddef>

namespace inkband::heap {

// A zero-filled block of `size` bytes (size > 0), or null.
void *platformAlloc(std::size_t size) noexcept;
void platformFree(void *block) noexcept;

} // namespace inkband::heap
