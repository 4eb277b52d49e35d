// Block allocation and release for the job context: every allocation and
// every release of the library passes through here.
#include "core/job_context.h"

#include "core/heap.h"
#ifdef INKBAND_HEAP_SEAM
#include "core/heap_seam_hooks.h"
#endif

namespace inkband {

void *allocBlock(int64_t size) noexcept {
    if (size <= 0) {
        return nullptr;
    }
#ifdef INKBAND_HEAP_SEAM
    return heapSeam::countedAlloc(static_cast<std::size_t>(size));
#else
    return heap::platformAlloc(static_cast<std::size_t>(size));
#endif
}

void freeBlock(void *block) noexcept {
    if (block == nullptr) {
        return;
    }
#ifdef INKBAND_HEAP_SEAM
    heapSeam::countedFree(block);
#else
    heap::platformFree(block);
#endif
}

void releaseNodesBehind(BlockNode &node) noexcept {
    BlockNode *behind = node.next;
    while (behind != nullptr) {
        BlockNode *following = behind->next;
        freeBlock(behind->start);
        freeBlock(behind);
        behind = following;
    }
    node.next = nullptr;
}

void releaseChain(BlockNode &head) noexcept {
    freeBlock(head.start);
    head.start = nullptr;
    releaseNodesBehind(head);
}

} // namespace inkband
