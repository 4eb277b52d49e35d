// Block chains and the output segment list.  Every byte the library emits is
// written into a block of the context; the caller receives (pointer, length)
// pairs into those blocks.
#pragma once

#include "core/job_context.h"
#include "output/command_stream.h"

namespace inkband {

// Appends a node with a zero-filled block of `size` bytes behind `node`;
// null (and nothing appended) when an allocation fails.
[[nodiscard]] BlockNode *appendBlockNode(BlockNode &node, int32_t size) noexcept;

// The first empty node of the chain whose block holds `size` bytes; when
// there is none, a node with a block of max(size, commandBlockSize) bytes is
// appended.  Null when that allocation fails.
[[nodiscard]] BlockNode *findEmptyNode(BlockNode &head, int32_t size = 0) noexcept;

// Rewinds the command chain's head block (its old bytes stay).
inline void rewindCommandHead(OutputContext &context) noexcept {
    BlockNode &head = context.commandChain;
    head.cur = head.start;
    head.used = 0;
}

// Releases every node behind the command chain head and rewinds the head.
inline void resetCommandChain(OutputContext &context) noexcept {
    BlockNode &head = context.commandChain;
    if (head.next != nullptr) [[unlikely]] {
        releaseNodesBehind(head);
    }
    rewindCommandHead(context);
}

// Adds the node's block, from its start to its write position, to the output list.
void appendSegment(OutputContext &context, const BlockNode &node) noexcept;

// Writes `size` command bytes into the block that findEmptyNode gives and
// sends that block.  The space must have been reserved (reserveCommands).
void sendCommand(OutputContext &context, const uint8_t *bytes, int32_t size) noexcept;

// The commands one producing call will write, by size, in the order it
// writes them.  A call writes at most 2 runs of 39 skip commands and a few
// other commands.
struct CommandPlan {
    static constexpr int capacity = 96;
    int count = 0;
    bool headTaken = false; // the head block carries the page header of this call
    int32_t sizes[capacity];
    void add(int32_t size) noexcept { sizes[count++] = size; }
};

// Allocates every command node the plan needs before the call changes
// anything.  On failure releases what it appended and returns false: the
// chain is as it was.
[[nodiscard]] bool reserveCommands(OutputContext &context, const CommandPlan &plan) noexcept;

// Bytes still free in a block.
[[nodiscard]] inline int64_t blockRoom(const BlockNode &block) noexcept {
    return block.capacity - (block.cur - block.start);
}

} // namespace inkband
