// The heap layer of the Windows build: the process heap through GlobalAlloc
// with GMEM_ZEROINIT, and GlobalFree.
#include <windows.h>

#include "core/heap.h"

namespace inkband::heap {

void *platformAlloc(std::size_t size) noexcept { return GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size); }

void platformFree(void *block) noexcept { GlobalFree(static_cast<HGLOBAL>(block)); }

} // namespace inkband::heap
