// The counting allocator behind the heap seam (seam builds only).
#pragma once

#include <cstddef>

namespace inkband::heapSeam {

void *countedAlloc(std::size_t size) noexcept;
void countedFree(void *block) noexcept;

} // namespace inkband::heapSeam
