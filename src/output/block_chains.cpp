// The command chain, the band rings and staging blocks, and the segment list.
#include "output/block_chains.h"

#include <cstring>

namespace inkband {

// Keeps linked chains of byte blocks and lists filled blocks as output segments. A producing call
// first has reserveCommands append whatever nodes its plan lacks; each later send then takes an
// empty node from findEmptyNode, fills it and records it with appendSegment. A node counts as
// empty while cur equals start, so moving cur is what claims it.
BlockNode *appendBlockNode(BlockNode &node, int32_t size) noexcept {
    auto *added = allocRecord<BlockNode>();
    if (added == nullptr) {
        return nullptr;
    }
    added->start = static_cast<uint8_t *>(allocBlock(size));
    if (added->start == nullptr) {
        // The record is not linked yet, so freeing it leaves the chain unchanged.
        freeBlock(added);
        return nullptr;
    }
    added->cur = added->start;
    added->capacity = size;
    added->next = node.next;
    added->used = 0;
    node.next = added;
    return added;
}

BlockNode *findEmptyNode(BlockNode &head, int32_t size) noexcept {
    BlockNode *node = &head;
    for (;;) {
        // cur and start are also equal when both are null, so the block itself is tested too.
        if (node->cur == node->start && node->start != nullptr && node->capacity >= size) {
            return node;
        }
        if (node->next == nullptr) {
            return appendBlockNode(*node, size > commandBlockSize ? size : commandBlockSize);
        }
        node = node->next;
    }
}

void appendSegment(OutputContext &context, const BlockNode &node) noexcept {
    OutputListHolder &list = *context.outputList;
    OutputSegment &segment = list.segments[list.descriptor->segmentCount];
    // The segment points into the block instead of copying it, so the bytes must stay in place
    // until the caller has sent them.
    segment.data = node.start;
    segment.length = static_cast<uint16_t>(node.cur - node.start);
    segment.reserved = 0;
    ++list.descriptor->segmentCount;
}

void sendCommand(OutputContext &context, const uint8_t *bytes, int32_t size) noexcept {
    BlockNode *node = findEmptyNode(context.commandChain, size);
    std::memcpy(node->cur, bytes, static_cast<std::size_t>(size));
    node->cur += size;
    appendSegment(context, *node);
}

bool reserveCommands(OutputContext &context, const CommandPlan &plan) noexcept {
    // Walk the chain as the writes will: each command takes the first empty
    // node it fits in, not taken by an earlier command of the plan.
    if (plan.count == 0) {
        return true; // most lines write no command
    }
    // One slot more than the plan can hold, for the head node when the page header occupies it.
    BlockNode *taken[CommandPlan::capacity + 1];
    int takenCount = 0;
    if (plan.headTaken) {
        taken[takenCount++] = &context.commandChain;
    }
    BlockNode *tail = &context.commandChain;
    while (tail->next != nullptr) {
        tail = tail->next;
    }
    // New nodes go in behind this one, so a failure part way through releases those and no older
    // node.
    BlockNode *const lastBefore = tail;
    for (int i = 0; i < plan.count; ++i) {
        BlockNode *node = &context.commandChain;
        for (; node != nullptr; node = node->next) {
            bool free = node->cur == node->start && node->start != nullptr && node->capacity >= plan.sizes[i];
            // Planning does not move cur, so a node given to an earlier command still looks empty
            // and only this list rules it out.
            for (int t = 0; free && t < takenCount; ++t) {
                free = taken[t] != node;
            }
            if (free) {
                break;
            }
        }
        if (node == nullptr) {
            const int32_t size = plan.sizes[i] > commandBlockSize ? plan.sizes[i] : commandBlockSize;
            node = appendBlockNode(*tail, size);
            if (node == nullptr) {
                releaseNodesBehind(*lastBefore);
                return false;
            }
            tail = node;
        }
        taken[takenCount++] = node;
    }
    return true;
}

} // namespace inkband
