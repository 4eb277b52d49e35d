// The heap layer outside Windows: calloc and free.
#include <cstdlib>

#include "core/heap.h"

namespace inkband::heap {

void *platformAlloc(std::size_t size) noexcept { return std::calloc(1, size); }

void platformFree(void *block) noexcept { std::free(block); }

} // namespace inkband::heap
