// Pixel extent: which pixels of a line carry ink, the edge bytes of the inked
// stretch with the pixels outside it cleared, and the inked byte range of a
// plane line.
//
// A b-bit line holds 8 / b pixels per byte, the first pixel in the most
// significant bits; pixel q lies in byte q >> s, where s = log2(8 / b) is
// the pixel shift.  A pixel is non-zero when any of its b bits is set.
#pragma once

#include <cstdint>

#include "core/line_state.h"
#include "encode/byte_scan.h"
#include "inkband/inkband.h"

namespace inkband {

// Indexed by bits per pixel (0 to 8): the first pixel of a byte (its top b
// bits) and the last pixel of a byte (its low b bits).  The pixel at
// position k is firstPixelMask[b] >> (b * k).
//                                        b:   0     1     2     3     4     5     6     7     8
inline constexpr uint8_t firstPixelMask[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
inline constexpr uint8_t lastPixelMask[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

// Narrows the pixel range [start, start + count) to its non-zero stretch:
// start becomes the first and start + count - 1 the last non-zero pixel.
// Without a non-zero pixel, count becomes 0 and start stays.  Returns 0, or
// -1 (start and count untouched) for a null data pointer, bits per pixel
// other than 1, 2, 4 or 8, a negative start or count, or a range that passes
// pixel 32767.  Reads only the bytes of the range.
int16_t findPixelExtent(const uint8_t *data, int16_t bitsPerPixel, int16_t &start,
                        int16_t &count) noexcept;

// Finds the non-zero stretch of [start, start + count) and the edge bytes
// that would hold it with every pixel outside it cleared.  On success with a
// non-zero pixel: start is the byte of the first non-zero pixel, edgeBytes[0]
// that byte masked (never 0); the last non-zero pixel is in byte
// start + count when the stretch ends on a byte boundary (edgeBytes[1] is 0),
// or in byte start + count + 1, masked into edgeBytes[1].  When the stretch
// lies inside one byte, count is 0, edgeBytes[0] holds it and edgeBytes[1]
// is 0.  Without a non-zero pixel: start 0, count 0, both edge bytes 0.
// Returns 0, or -1 when findPixelExtent fails or an argument is null (the
// edge bytes are then 0 when they could be written).  Writes no line byte.
int16_t maskEdgeBytes(const uint8_t *data, int16_t bitsPerPixel, int16_t &start, int16_t &count,
                      uint8_t edgeBytes[2]) noexcept;

// Where the edge bytes found by maskEdgeBytes belong in the line, given the
// start and count it left: edge byte 0 in byte start, edge byte 1 in byte
// start + count + 1.  A position is only written when its edge byte is not 0.
inline int32_t firstEdgePosition(int16_t start) noexcept { return start; }
inline int32_t lastEdgePosition(int16_t start, int16_t count) noexcept {
    return static_cast<int32_t>(start) + count + 1;
}

// Measures a plane line read with the given pixel shift: firstByte and
// lastByte become the first and last non-zero byte of the byte range
// (leftBlank >> s to (width - rightBlank - 1) >> s), or 0 and 0.  Returns the
// blank flag: lineBlank for no data, an empty range or no non-zero pixel
// inside the pixel range (firstByte and lastByte are then 0); lineInked for
// a line with ink; linePixelCheckFailed when the geometry defeats the pixel
// check (the byte positions found stand).  Never writes the line.
// Inline up to the scan: a blank line costs its scan and a few tests.
INKBAND_KERNEL_CALLER inline LineBlank measureLine(const PlaneLine &line, int16_t pixelShift, int32_t &firstByte,
                                                   int32_t &lastByte) noexcept;

// The rest of measureLine for a line whose byte range lo to hi holds a
// non-zero byte, the first of them at `first`.
INKBAND_KERNEL_CALLER inline LineBlank measureInkedLine(const PlaneLine &line, int16_t pixelShift, int32_t lo,
                                                        int32_t hi, int32_t first, int32_t &firstByte,
                                                        int32_t &lastByte) noexcept;

// The pixel check of measureInkedLine once the last non-zero byte is found:
// firstByte and lastByte become first and last, and the result says whether
// a non-zero pixel lies inside the pixel range (else both become 0 again).
LineBlank checkInkedPixels(const PlaneLine &line, int16_t pixelShift, int32_t lo, int32_t hi, int32_t first,
                           int32_t last, int32_t &firstByte, int32_t &lastByte) noexcept;

// The first step of measureLine, for a line with data and a pixel shift of
// 0 to 15: where its first non-zero byte lies, or false when its byte range
// (lo to hi) is empty or all zero.
struct InkStart {
    int32_t lo;    // the byte range
    int32_t hi;
    int32_t first; // its first non-zero byte
};
// (With the kernels of the caller, who looks them up once for all planes.)
INKBAND_KERNEL_CALLER inline bool findInkStart(const PlaneLine &line, int16_t pixelShift, InkStart &start,
                                               const LineKernels &kernels) noexcept {
    start.lo = int32_t{line.leftBlank} >> pixelShift;
    start.hi = (int32_t{line.width} - line.rightBlank - 1) >> pixelShift;
    if (start.lo > start.hi) return false;
    const size_t rangeLength = static_cast<size_t>(start.hi - start.lo + 1);
    const size_t lead = kernels.firstNonZero(line.data + start.lo, rangeLength);
    start.first = start.lo + static_cast<int32_t>(lead);
    return lead != rangeLength;
}
INKBAND_KERNEL_CALLER inline bool findInkStart(const PlaneLine &line, int16_t pixelShift, InkStart &start) noexcept {
    return findInkStart(line, pixelShift, start, lineKernels());
}

INKBAND_KERNEL_CALLER inline LineBlank measureLine(const PlaneLine &line, int16_t pixelShift, int32_t &firstByte,
                                                   int32_t &lastByte) noexcept {
    firstByte = 0;
    lastByte = 0;
    if (line.data == nullptr || line.leftBlank == line.width) return lineBlank;
    if (pixelShift < 0 || pixelShift > 15) return linePixelCheckFailed; // no byte range can be formed
    InkStart start;
    if (!findInkStart(line, pixelShift, start)) return lineBlank;
    return measureInkedLine(line, pixelShift, start.lo, start.hi, start.first, firstByte, lastByte);
}

// Inline up to the backward scan and the common case of the pixel check: a
// well-formed pixel range in which the stretch found reaches a byte strictly
// inside the byte range, which holds only pixels of the range.
INKBAND_KERNEL_CALLER inline LineBlank measureInkedLine(const PlaneLine &line, int16_t pixelShift, int32_t lo,
                                                        int32_t hi, int32_t first, int32_t &firstByte,
                                                        int32_t &lastByte) noexcept {
    const int32_t last =
        first - 1 + static_cast<int32_t>(byteScan::trimmedLength(line.data + first, static_cast<size_t>(hi - first + 1)));
    firstByte = first;
    lastByte = last;
    const int32_t pixelCount = int32_t{line.width} - line.rightBlank - line.leftBlank;
    if (((first > lo && first < hi) || (last > lo && last < hi)) && pixelShift <= 3 && line.leftBlank >= 0 &&
        pixelCount > 0 && pixelCount <= INT16_MAX && line.leftBlank + pixelCount <= INT16_MAX) [[likely]] {
        return lineInked;
    }
    return checkInkedPixels(line, pixelShift, lo, hi, first, last, firstByte, lastByte);
}

// The part of maskEdgeBytes that follows the extent: for the non-zero
// pixels first .. end - 1 it leaves the byte of the first in start, the
// whole bytes behind it in count, and the edge bytes with the pixels outside
// the stretch cleared.  byteAt(i) reads byte i of the line.
template <class ByteAt>
void stretchEdgeBytes(ByteAt byteAt, int shift, int32_t first, int32_t end, int16_t &start, int16_t &count,
                      uint8_t edgeBytes[2]) noexcept {
    const int bits = 8 >> shift;
    const int32_t positionMask = (int32_t{1} << shift) - 1;
    const int32_t startByte = first >> shift;
    const int32_t endByte = end >> shift;
    const int32_t firstPosition = first & positionMask;
    const int32_t endPosition = end & positionMask;
    start = static_cast<int16_t>(startByte);
    count = static_cast<int16_t>(endByte - startByte - 1);
    uint8_t firstEdge = byteAt(startByte);
    if (firstPosition != 0) {
        firstEdge &= static_cast<uint8_t>(0xFFu >> (bits * firstPosition));
    }
    uint8_t lastEdge = 0;
    if (endPosition != 0) {
        lastEdge = byteAt(endByte) & static_cast<uint8_t>(0xFFu << (8 - bits * endPosition));
    }
    if (count < 0) {
        count = 0;
        firstEdge &= lastEdge;
        lastEdge = 0;
    }
    edgeBytes[0] = firstEdge;
    edgeBytes[1] = lastEdge;
}

} // namespace inkband
