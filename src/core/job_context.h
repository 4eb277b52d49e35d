// The job context: all state of one print job, and the block node that every
// chain of the library is built from.  The value types of a plane's line
// that the encoders share with it are in core/line_state.h.
#pragma once

#include <cstdint>

#include "core/line_state.h"
#include "inkband/inkband.h"

namespace inkband {

// A block node: one heap block and the write position inside it.  A node is
// empty when cur == start.
struct BlockNode {
    uint8_t *start;     // first byte of the block; null once released
    BlockNode *next;    // next node of the chain, or null
    uint8_t *cur;       // write position
    int32_t capacity;   // size of the block in bytes
    int32_t used;       // bytes in use; kept for staging blocks only
};

// The plane layouts of a configuration (its planeMode).
enum PlaneMode : int16_t {
    planeModeNone = 0,  // the record of an unsupported key
    planeModeThree = 1, // C, M, Y
    planeModeOne = 2,   // K
    planeModeFour = 3,  // C, M, Y, K
    planeModeSix = 4,   // three input planes split into six output planes
};

// The kind of the last producing call, which tells its completion what to
// recycle.
enum CallKind : int16_t {
    callNone = 0,        // no producing call on this page yet
    callSameBand = 1,    // a line in the band of the line before it
    callFirstBand = 2,   // the page's first line
    callBandChange = 3,  // a line in a later band: the earlier band went out
    callFlush = 4,       // the flush: the page's blocks go
    callFormFeed = 5,    // a form feed: the emitted band is recycled
};

// Whether the page header went out (the context's headerSent).
enum HeaderFlag : int16_t {
    headerPending = 0,
    headerSentFlag = 2,
};

struct PlaneState {
    BlockNode ringHead;  // the plane's band ring (one block per band held)
    LineState prev;      // last line placed in the current band block
    LineState cur;       // the line being taken in
    int16_t pixelShift;  // log2 of pixels per byte of the input plane
    int16_t sourceShift; // six-plane layout: the output plane's own shift
    int16_t ternaryPack; // 1: five-pixels-per-byte packing applies
};

struct CallState;

// The context's output list: its one descriptor and the segment array.
struct OutputListHolder {
    OutputDescriptor *descriptor;
    OutputSegment *segments;
};

inline constexpr int segmentCapacity = 88;
inline constexpr int32_t commandBlockSize = 4096;
inline constexpr int32_t bandBlockSize = 45056;    // smallest band block
inline constexpr int32_t maxBandBlockSize = 65535; // a band data command's length is 16-bit

} // namespace inkband

// The context record is named in the public header, so it lives outside the
// namespace.  Members up to lineScratch are the job context proper; the
// members behind it are the library's own bookkeeping.
struct OutputContext {
    inkband::OutputListHolder *outputList;
    int16_t bandRingDepth;                              // 0 until the first page, then 1 (never more)
    inkband::PlaneState planes[inkband::maxPlanes];
    inkband::BlockNode stagingBlocks[inkband::maxPlanes];
    inkband::BlockNode commandChain;                    // head of the command chain
    PlaneLine planeLines[inkband::maxPlanes];           // the line being encoded, per plane
    int16_t bandHeight;                                 // raster lines per band
    inkband::CallKind lastCallKind;                     // kind of the last producing call
    inkband::HeaderFlag headerSent;                     // headerSentFlag once the page header went out
    int16_t lastPlaneSet;                               // plane set last announced: 0, 1, 4
    int16_t formFeedMode;                               // 1 in form-feed mode
    int32_t feedLineCount;                              // lineCount of the last form feed
    int32_t pendingBlankBands;                          // blank bands not yet skipped
    int16_t planeMode;                                  // plane layout 1 .. 4 (PlaneMode)
    int16_t outputPlaneCount;                           // planes sent to the printer
    int16_t inputPlaneCount;                            // planes in each LineInput
    inkband::CallState *callState;
    uint8_t *lineScratch[inkband::maxPlanes];           // per output plane scratch line

    // Bookkeeping.
    int16_t jobKey;          // key accepted for the job; -1 none
    int16_t lineWidth;       // the page's line width in pixels
    int32_t bandCapacity;    // size of this page's band and staging blocks
    int32_t lastLineNumber;  // line number of the page's last line; -1 none
    int16_t jobBandHeight;   // band height of the job's configuration
    int16_t commonLineShift; // log2 of bandHeight while the page's lines may take the common way; -1 none
    inkband::ScratchInk scratchInk[inkband::maxPlanes]; // what each scratch line holds
};

namespace inkband {

// Every allocation of the library: a zero-filled block of `size` bytes, or
// null for a size of 0 or less or when the heap refuses.
[[nodiscard]] void *allocBlock(int64_t size) noexcept;

// Returns a block to the heap; does nothing for null.
void freeBlock(void *block) noexcept;

// Releases every node behind `node`, block first and then the node record,
// and leaves node.next null.
void releaseNodesBehind(BlockNode &node) noexcept;

// Releases the head's block and every further node of the chain with its
// block; leaves the head with start and next null.
void releaseChain(BlockNode &head) noexcept;

// Allocates a zero-filled record of type T through allocBlock.
template <class T>
[[nodiscard]] T *allocRecord() noexcept {
    return static_cast<T *>(allocBlock(static_cast<int64_t>(sizeof(T))));
}

} // namespace inkband
