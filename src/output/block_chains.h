// Block chains and the output segment list.  Every byte the library emits is
// written into a block of the context; the caller receives (pointer, length)
// pairs into those blocks.
#pragma once

#include "interface/job_context.h"
#include "output/command_stream.h"

namespace inkband {

// Appends a node with a zero-filled block of `size` bytes behind `node`;
// null (and nothing appended) when an allocation fails.
[[nodiscard]] BlockNode *appendBlockNode(BlockNode &node, int32_t size) noexcept;

// The first empty node of the chain whose block holds `size` bytes; when
// there is none, a node with a block of max(size, commandBlockSize) bytes is
// appended.  Null when that allocation fails.
[[nodiscard]] BlockNode *findEmptyNode(BlockNode &head, int32_t size = 0) noexcept;

// Releases every node behind the command chain head and rewinds the head.
void resetCommandChain(OutputContext &context) noexcept;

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

// Band blocks: created and reset to the bare header ESC ( F with length 0.
void resetBandBlock(BlockNode &block) noexcept;
[[nodiscard]] bool createBandBlock(BlockNode &block, int32_t capacity) noexcept;

// The payload length in a band block's header.
[[nodiscard]] inline int32_t bandPayloadLength(const BlockNode &block) noexcept {
    return block.start[3] | (block.start[4] << 8);
}

// Adds to the payload length, modulo 65536.
inline void addBandPayloadLength(BlockNode &block, int32_t bytes) noexcept {
    const int32_t length = (bandPayloadLength(block) + bytes) & 0xFFFF;
    block.start[3] = static_cast<uint8_t>(length & 0xFF);
    block.start[4] = static_cast<uint8_t>(length >> 8);
}

// Appends `count` empty-line records (0x80 each) to a band block.
void appendEmptyRecords(BlockNode &block, int32_t count) noexcept;

// Bytes still free in a block.
[[nodiscard]] inline int64_t blockRoom(const BlockNode &block) noexcept {
    return block.capacity - (block.cur - block.start);
}

// The ring block of band `band` of a plane: walk band mod bandRingDepth
// nodes from the ring head.
[[nodiscard]] BlockNode &ringBlockOf(OutputContext &context, int plane, int32_t band) noexcept;

} // namespace inkband
