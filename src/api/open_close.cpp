// OutputOpen and OutputClose: the context, its output list, the first
// command block and the call state are created together and released in
// reverse order.
#include "api/open_close.h"

#include "core/call_order.h"
#include "output/page_blocks.h"

namespace inkband {

namespace {

// Releases what openContext allocated, in reverse order; null entries are
// skipped.
void releaseOpened(OutputContext *context) noexcept {
    if (context == nullptr) {
        return;
    }
    freeBlock(context->callState);
    context->callState = nullptr;
    OutputListHolder *list = context->outputList;
    if (list != nullptr) {
        freeBlock(list->segments);
        list->segments = nullptr;
        freeBlock(list->descriptor);
        list->descriptor = nullptr;
    }
    freeBlock(list);
    context->outputList = nullptr;
    freeBlock(context);
}

} // namespace

ResultCode openContext(OutputContext **handle) noexcept {
    if (handle == nullptr) {
        return rcOpenFailed;
    }
    *handle = nullptr;
    auto *context = allocRecord<OutputContext>();
    if (context == nullptr) {
        return rcOpenFailed;
    }
    auto *list = allocRecord<OutputListHolder>();
    context->outputList = list;
    if (list != nullptr) {
        list->descriptor = allocRecord<OutputDescriptor>();
    }
    if (list != nullptr && list->descriptor != nullptr) {
        list->segments = static_cast<OutputSegment *>(allocBlock(int64_t{segmentCapacity} * sizeof(OutputSegment)));
    }
    if (list == nullptr || list->segments == nullptr) {
        releaseOpened(context);
        return rcOpenFailed;
    }
    BlockNode &head = context->commandChain;
    head.capacity = commandBlockSize;
    head.start = static_cast<uint8_t *>(allocBlock(commandBlockSize));
    head.cur = head.start;
    head.next = nullptr;
    head.used = 0;
    if (head.start != nullptr) {
        context->callState = allocRecord<CallState>();
    }
    if (context->callState == nullptr) {
        freeBlock(head.start);
        head.start = nullptr;
        releaseOpened(context);
        return rcOpenFailed;
    }
    context->callState->state = stateOpened;
    context->callState->tableSelect = tableNormal;
    context->jobKey = -1;
    context->lastLineNumber = -1;
    context->commonLineShift = -1;
    *handle = context;
    return rcOpened;
}

void closeContext(OutputContext *context) noexcept {
    if (context == nullptr) {
        return;
    }
    freeBlock(context->callState);
    context->callState = nullptr;
    releasePageBlocks(*context);
    // The command nodes behind the head belong to a call whose completion
    // has not come; they go with the head.
    releaseChain(context->commandChain);
    releaseOpened(context);
}

} // namespace inkband
