// The page's blocks: sizes, allocation, release, and the band block helpers.
#include "output/page_blocks.h"

#include <cstring>

#include "encode/line_compression.h"

namespace inkband {
namespace {

// log2 of pixels per byte of output plane `plane` as the page writes it.
int16_t outputShiftOf(const OutputContext &context, int plane) noexcept {
    // Page set-up stores pixelShift for the input planes only, and the six-plane layout has three
    // of them for six output planes, so its shifts come from sourceShift, which is set for all
    // six.
    return context.planeMode == planeModeSix ? context.planes[plane].sourceShift : context.planes[plane].pixelShift;
}

// Whole bytes for the line plus one extra: at shift 2 a pixel takes 8 >> 2 = 2 bits, so 100 pixels
// are 200 bits or 25 bytes, and the result is 26. bandCapacityFor takes the extra byte off again.
int32_t scratchLengthFor(int32_t lineWidth, int16_t shift) noexcept {
    return (lineWidth * (8 >> shift) + 7) / 8 + 1;
}

} // namespace

int32_t bandCapacityFor(const OutputContext &context, int32_t lineWidth) noexcept {
    int32_t widestLine = 0;
    for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
        const int32_t bytes = scratchLengthFor(lineWidth, outputShiftOf(context, plane)) - 1;
        widestLine = bytes > widestLine ? bytes : widestLine;
    }
    // Computed in 64 bits so that the limit is tested on the full product, before the cast to
    // int32_t.
    const int64_t band = bandHeaderSize + int64_t{context.bandHeight} * lineRecordBound(widestLine);
    if (band > maxBandBlockSize) {
        return maxBandBlockSize;
    }
    return band < bandBlockSize ? bandBlockSize : static_cast<int32_t>(band);
}

bool allocatePageBlocks(OutputContext &context, int32_t lineWidth) noexcept {
    for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
        context.lineScratch[plane] =
            static_cast<uint8_t *>(allocBlock(scratchLengthFor(lineWidth, outputShiftOf(context, plane))));
        if (context.lineScratch[plane] == nullptr) {
            releasePageBlocks(context);
            return false;
        }
    }
    for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
        if (!createBandBlock(context.planes[plane].ringHead, context.bandCapacity) ||
            !createBandBlock(context.stagingBlocks[plane], context.bandCapacity)) {
            releasePageBlocks(context);
            return false;
        }
        // createBandBlock leaves used at 0; a staging block starts with its header already
        // counted, unlike the ring block.
        context.stagingBlocks[plane].used = bandHeaderSize;
    }
    return true;
}

void releasePageBlocks(OutputContext &context) noexcept {
    context.commonLineShift = -1; // no line goes in without blocks
    // Runs to maxPlanes because preparePage calls this before it stores the new page's plane
    // count.
    for (int plane = 0; plane < maxPlanes; ++plane) {
        releaseChain(context.planes[plane].ringHead);
    }
    for (int plane = 0; plane < maxPlanes; ++plane) {
        freeBlock(context.stagingBlocks[plane].start);
        context.stagingBlocks[plane].start = nullptr;
        freeBlock(context.lineScratch[plane]);
        context.lineScratch[plane] = nullptr;
    }
}

void restartLineStates(OutputContext &context) noexcept {
    for (int plane = 0; plane < context.outputPlaneCount; ++plane) {
        context.planes[plane].prev = initialLineState;
        context.planes[plane].cur = context.planes[plane].prev;
    }
    context.pendingBlankBands = 0;
    context.lastLineNumber = -1;
}

bool createBandBlock(BlockNode &block, int32_t capacity) noexcept {
    block.capacity = capacity;
    block.start = static_cast<uint8_t *>(allocBlock(capacity));
    block.next = nullptr;
    block.used = 0;
    if (block.start == nullptr) {
        block.cur = nullptr;
        return false;
    }
    // Every new block carries the header at once, so cur can stand behind it, where the first line
    // record goes.
    std::memcpy(block.start, bandDataHeader, sizeof bandDataHeader);
    block.cur = block.start + bandHeaderSize;
    return true;
}

void resetBandBlock(BlockNode &block) noexcept {
    // Only the two length bytes are cleared: the command bytes before them stay valid, and old
    // records are overwritten from cur on. The block must have been created.
    block.start[3] = 0;
    block.start[4] = 0;
    block.cur = block.start + bandHeaderSize;
}

void appendEmptyRecords(BlockNode &block, int32_t count) noexcept {
    // A negative count would turn into a huge size_t in the memset below.
    if (count <= 0) {
        return;
    }
    std::memset(block.cur, lineRecordEnd, static_cast<std::size_t>(count));
    block.cur += count;
    addBandPayloadLength(block, count);
}

// Depths above 1 are kept for the ring's design; no page set-up makes one.
BlockNode &deepRingBlockOf(OutputContext &context, int plane, int32_t band) noexcept {
    BlockNode *node = &context.planes[plane].ringHead;
    const int32_t depth = context.bandRingDepth;
    // Band 5 at depth 3 takes 5 % 3 = 2 steps from the head; a shorter chain ends the walk at its
    // last node. The depth must not be 0, which ringBlockOf ensures by coming here only above 1.
    for (int32_t step = band % depth; step > 0 && node->next != nullptr; --step) {
        node = node->next;
    }
    return *node;
}

} // namespace inkband
