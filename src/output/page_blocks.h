// The page's blocks, in one place: per output plane a scratch line (the line
// as the coder reads it), the band ring (one band block per band held) and
// the staging block (the first lines of a new band while the old band is
// out with the caller).  The page set-up creates them, emission and
// completion reset band blocks, and the completion of a flush, the next
// set-up and OutputClose release them.
//
// A band block starts with the band data header ESC ( F and the 16-bit
// little-endian length of the line records behind it.
#pragma once

#include "core/job_context.h"
#include "encode/line_compression.h"
#include "output/command_stream.h"

namespace inkband {

// The size of the page's band and staging blocks for its line width: a band
// of the widest incompressible lines, as far as the 16-bit length of a band
// data command can carry it, and never less than bandBlockSize.  Reads the
// page's plane mode, plane formats, output plane count and band height.
[[nodiscard]] int32_t bandCapacityFor(const OutputContext &context, int32_t lineWidth) noexcept;

// Allocates the page's blocks (context.bandCapacity bytes per band block),
// in plane order: the scratch lines, then each plane's ring block and
// staging block.  All or nothing: on failure releases what it allocated.
[[nodiscard]] bool allocatePageBlocks(OutputContext &context, int32_t lineWidth) noexcept;

// Releases every plane entry's band ring, staging block and scratch line
// that it holds, and sets their pointers to null.
void releasePageBlocks(OutputContext &context) noexcept;

// Every used plane's line states back to those of a page without lines, and
// no blank bands counted.
void restartLineStates(OutputContext &context) noexcept;

// Band blocks: created with, and reset to, the bare header with length 0.
[[nodiscard]] bool createBandBlock(BlockNode &block, int32_t capacity) noexcept;
void resetBandBlock(BlockNode &block) noexcept;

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

// Appends the record of a plane's line (its line state and the bytes the
// coder reads) to a band block and adds it to the payload length.  The
// caller has made room.  Bytes behind the record, up to the block's
// capacity, may change (they hold nothing).
inline void appendLineRecord(BlockNode &block, const LineState &state, const uint8_t *lineBytes) noexcept {
    if (state.blank == lineBlank) { // the record of a blank line, as writeLineRecord writes it
        *block.cur++ = lineRecordEnd;
        addBandPayloadLength(block, 1);
        return;
    }
    const int32_t length = writeLineRecord(state, lineBytes, block.cur, block.capacity - (block.cur - block.start));
    block.cur += length;
    addBandPayloadLength(block, length);
}

// The ring block of band `band` of a plane: walk band mod bandRingDepth
// nodes from the ring head.
[[nodiscard]] BlockNode &deepRingBlockOf(OutputContext &context, int plane, int32_t band) noexcept;
[[nodiscard]] inline BlockNode &ringBlockOf(OutputContext &context, int plane, int32_t band) noexcept {
    if (context.bandRingDepth <= 1) [[likely]] {
        return context.planes[plane].ringHead; // the depth every page has: no division on the line path
    }
    return deepRingBlockOf(context, plane, band);
}

} // namespace inkband
