// Pixel extent.  Blank stretches are crossed by the byte scans (16 or 8
// bytes at a time); pixels are looked at only in the bytes at the two ends of
// a range and in the byte where ink turns up, and there by counting leading
// or trailing zero bits instead of testing pixel by pixel.
#include "encode/pixel_extent.h"

#include <bit>
#include <cstddef>

#include "encode/byte_scan.h"

namespace inkband {

namespace {

// log2 of pixels per byte, indexed by bits per pixel 0 to 8; -1 where the
// bits do not divide 8.
constexpr int8_t pixelShiftByBits[9] = {-1, 3, 2, -1, 1, -1, -1, -1, 0};

constexpr int pixelShiftOf(int bitsPerPixel) noexcept {
    return static_cast<unsigned>(bitsPerPixel) <= 8 ? pixelShiftByBits[bitsPerPixel] : -1;
}

// The bits of the pixels at positions `position` and after.
constexpr uint8_t fromPixelMask(int bitsPerPixel, int position) noexcept {
    return static_cast<uint8_t>(0xFFu >> (bitsPerPixel * position));
}

// The bits of the pixels at positions 0 to `position`.
constexpr uint8_t throughPixelMask(int bitsPerPixel, int position) noexcept {
    return static_cast<uint8_t>(0xFFu << (8 - bitsPerPixel * (position + 1)));
}

// The first and the last non-zero pixel of [first, end), first < end, or
// false when there is none.  The range is valid and its bytes readable.
struct Stretch {
    int32_t first; // first non-zero pixel
    int32_t last;  // last non-zero pixel
};

// Converts the bytes holding the first and the last non-zero pixel to pixels.
inline void toPixels(int shift, int32_t firstByte, uint8_t firstValue, int32_t lastByte, uint8_t lastValue,
                     Stretch &stretch) noexcept {
    // Zero bits to pixels: bits per pixel is 1 << (3 - shift).
    const int bitsShift = 3 - shift;
    const int32_t pixelsPerByte = int32_t{1} << shift;
    stretch.first = (firstByte << shift) + (std::countl_zero(firstValue) >> bitsShift);
    stretch.last = (lastByte << shift) + (pixelsPerByte - 1) - (std::countr_zero(lastValue) >> bitsShift);
}

// findStretch when an end byte of the range is blank: the scans across the
// bytes between.  Kept out of line so that the common case stays short.
[[gnu::noinline]] bool findStretchAcross(const uint8_t *data, int shift, int32_t headByte, uint8_t head,
                                         int32_t tailByte, uint8_t tail, Stretch &stretch) noexcept {
    // Forward: the head byte, the bytes between, the tail byte.
    int32_t firstByte = headByte;
    uint8_t firstValue = head;
    if (firstValue == 0) {
        if (tailByte == headByte) return false;
        const size_t between = static_cast<size_t>(tailByte - headByte - 1);
        firstByte = headByte + 1 + static_cast<int32_t>(byteScan::firstNonZero(data + headByte + 1, between));
        firstValue = firstByte == tailByte ? tail : data[firstByte];
        if (firstValue == 0) return false; // only the tail byte is left, and it is blank
    }

    // Backward: the tail byte, then the bytes down to the first one found.
    int32_t lastByte = tailByte;
    uint8_t lastValue = tail;
    if (lastValue == 0) {
        const size_t between = tailByte > firstByte + 1 ? static_cast<size_t>(tailByte - firstByte - 1) : 0;
        const size_t kept = byteScan::trimmedLength(data + firstByte + 1, between);
        lastByte = firstByte + static_cast<int32_t>(kept);
        lastValue = kept != 0 ? data[lastByte] : firstValue;
    }
    toPixels(shift, firstByte, firstValue, lastByte, lastValue, stretch);
    return true;
}

// One version per pixel shift, so that every mask and shift is a constant.
template <int shift>
bool findStretchOf(const uint8_t *data, int32_t first, int32_t end, Stretch &stretch) noexcept {
    constexpr int bitsPerPixel = 8 >> shift;
    constexpr int32_t pixelsPerByte = int32_t{1} << shift;
    const int32_t headByte = first >> shift;
    const int32_t tailByte = (end - 1) >> shift;
    // Dense lines: when the first and the last pixel of the range carry ink,
    // the range is the stretch.
    const uint8_t firstPixel = data[headByte] & static_cast<uint8_t>(firstPixelMask[bitsPerPixel] >> (bitsPerPixel * (first & (pixelsPerByte - 1))));
    const uint8_t lastPixel = data[tailByte] & static_cast<uint8_t>(lastPixelMask[bitsPerPixel] << (bitsPerPixel * (pixelsPerByte - 1 - ((end - 1) & (pixelsPerByte - 1)))));
    if (firstPixel != 0 && lastPixel != 0) {
        stretch = {first, end - 1};
        return true;
    }
    // The two end bytes with the pixels outside the range cleared.
    uint8_t head = data[headByte] & fromPixelMask(bitsPerPixel, first & (pixelsPerByte - 1));
    uint8_t tail = data[tailByte] & throughPixelMask(bitsPerPixel, (end - 1) & (pixelsPerByte - 1));
    if (headByte == tailByte) {
        head &= tail;
        tail = head;
    }
    if (head == 0 || tail == 0) [[unlikely]] {
        return findStretchAcross(data, shift, headByte, head, tailByte, tail, stretch);
    }
    toPixels(shift, headByte, head, tailByte, tail, stretch);
    return true;
}

bool findStretch(const uint8_t *data, int shift, int32_t first, int32_t end, Stretch &stretch) noexcept {
    switch (shift) {
    case 0: return findStretchOf<0>(data, first, end, stretch);
    case 1: return findStretchOf<1>(data, first, end, stretch);
    case 2: return findStretchOf<2>(data, first, end, stretch);
    default: return findStretchOf<3>(data, first, end, stretch);
    }
}

} // namespace

int16_t findPixelExtent(const uint8_t *data, int16_t bitsPerPixel, int16_t &start,
                        int16_t &count) noexcept {
    const int shift = pixelShiftOf(bitsPerPixel);
    // A negative start or count, or a range passing pixel 32767 (the 16-bit
    // sum is negative): one sign test for the three.
    const int signs = start | count | static_cast<int16_t>(start + count);
    if (data == nullptr || (shift | signs) < 0) return -1;
    if (count == 0) return 0;
    Stretch stretch;
    if (!findStretch(data, shift, start, int32_t{start} + count, stretch)) {
        count = 0;
        return 0;
    }
    start = static_cast<int16_t>(stretch.first);
    count = static_cast<int16_t>(stretch.last - stretch.first + 1);
    return 0;
}

int16_t maskEdgeBytes(const uint8_t *data, int16_t bitsPerPixel, int16_t &start, int16_t &count,
                      uint8_t edgeBytes[2]) noexcept {
    if (data == nullptr || edgeBytes == nullptr) return -1;
    edgeBytes[0] = 0;
    edgeBytes[1] = 0;
    if (findPixelExtent(data, bitsPerPixel, start, count) != 0) return -1;
    if (count == 0) {
        start = 0;
        return 0;
    }
    stretchEdgeBytes([data](int32_t i) noexcept { return data[i]; }, pixelShiftOf(bitsPerPixel), start,
                     int32_t{start} + count, start, count, edgeBytes);
    return 0;
}


LineBlank checkInkedPixels(const PlaneLine &line, int16_t pixelShift, int32_t lo, int32_t hi, int32_t first,
                           int32_t last, int32_t &firstByte, int32_t &lastByte) noexcept {
    const uint8_t *data = line.data;
    const int32_t pixelEnd = int32_t{line.width} - line.rightBlank;

    // Pixel check: is any of the bytes found non-zero inside the pixel range?
    // Fails where maskEdgeBytes would refuse the range.
    const int bitsPerPixel = 8 >> pixelShift;
    const int16_t pixelStart = line.leftBlank;
    const int16_t pixelCount = static_cast<int16_t>(pixelEnd - line.leftBlank);
    if (pixelShift > 3 || pixelStart < 0 || pixelCount < 0 ||
        static_cast<int16_t>(pixelStart + pixelCount) < 0) {
        return linePixelCheckFailed;
    }
    if (pixelCount != 0) {
        // A non-zero byte strictly inside the byte range holds only pixels of the range.
        if ((first > lo && first < hi) || (last > lo && last < hi)) return lineInked;
        const int32_t pixelsPerByte = int32_t{1} << pixelShift;
        const uint8_t headMask = fromPixelMask(bitsPerPixel, pixelStart & (pixelsPerByte - 1));
        const uint8_t tailMask = throughPixelMask(bitsPerPixel, (pixelEnd - 1) & (pixelsPerByte - 1));
        if (lo == hi) {
            if ((data[lo] & headMask & tailMask) != 0) return lineInked;
        } else {
            // first and last are each lo or hi.
            if (first == lo && (data[lo] & headMask) != 0) return lineInked;
            if (last == hi && (data[hi] & tailMask) != 0) return lineInked;
            if (first == lo && last == hi &&
                byteScan::firstNonZero(data + lo + 1, static_cast<size_t>(hi - lo - 1)) !=
                    static_cast<size_t>(hi - lo - 1)) {
                return lineInked;
            }
        }
    }
    // Every set bit the byte scan found lies outside the pixel range.
    firstByte = 0;
    lastByte = 0;
    return lineBlank;
}

} // namespace inkband
