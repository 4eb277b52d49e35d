// The six-plane split.
//
// With the layout's formats (4-bit pixels in and out) every input byte
// becomes one output byte in each set, so the conversion is a table look-up
// per byte and blank words are crossed eight bytes at a time.  Other pixel
// formats, and input lines that overlap a line whose recorded writes they
// would read, take the general path: a bit walk over the bytes as they read
// once the recorded writes are made.
#include "encode/six_plane_split.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "encode/byte_scan.h"
#include "encode/line_compression.h"
#include "encode/pixel_extent.h"

namespace inkband {

namespace {

// A 4-bit input byte to its output byte: both pixels remapped, levels at or
// above the limit read as level 0.
constexpr std::array<uint8_t, 256> makeByteRemap(const uint8_t (&remap)[8]) noexcept {
    std::array<uint8_t, 256> table{};
    for (unsigned x = 0; x < 256; ++x) {
        const unsigned high = x >> 4;
        const unsigned low = x & 0x0Fu;
        const unsigned outHigh = high < splitLevelLimit ? (remap[high] & pixelValueMask[1]) : 0u;
        const unsigned outLow = low < splitLevelLimit ? (remap[low] & pixelValueMask[1]) : 0u;
        table[x] = static_cast<uint8_t>((outHigh << 4) | outLow);
    }
    return table;
}

constexpr std::array<uint8_t, 256> firstSetBytes = makeByteRemap(firstSetRemap);
constexpr std::array<uint8_t, 256> secondSetBytes = makeByteRemap(secondSetRemap);

// Both sets map the same input bytes to 0, so the two output lines of one
// input plane have the same byte range and blank flag.
constexpr bool sameBlankBytes() noexcept {
    for (unsigned x = 0; x < 256; ++x) {
        if ((firstSetBytes[x] == 0) != (secondSetBytes[x] == 0)) return false;
    }
    return true;
}
static_assert(sameBlankBytes());
static_assert(firstSetBytes[0x8F] == 0 && secondSetBytes[0x8F] == 0);
static_assert(firstSetBytes[0x12] == 0x13 && secondSetBytes[0x12] == 0x24);

constexpr int setCount = splitInputPlanes; // input planes that feed output planes

const uint8_t *remapOf(int outputPlane) noexcept {
    return outputPlane < setCount ? firstSetRemap : secondSetRemap;
}

// The pixel width of an output line of `bytes` bytes, kept within 16 bits:
// a line of 32765 or 32767 pixels has one more output byte than it has
// pixels for, and that byte is padding without ink.
int16_t outputWidth(int32_t bytes, int shift) noexcept {
    const int32_t pixels = bytes << shift;
    return static_cast<int16_t>(pixels > INT16_MAX ? INT16_MAX : pixels);
}

uintptr_t addressOf(const uint8_t *p) noexcept { return reinterpret_cast<uintptr_t>(p); }

// The remap of one 4-bit value as arithmetic, the way the 16-byte path
// computes it: 2v - 1 and 2v, with the exceptions at 6 and 7, and 0 for 0
// and for levels at or above the limit.  Checked against the tables below.
constexpr unsigned firstSetValue(unsigned v) noexcept {
    return v == 0 || v >= splitLevelLimit ? 0u : v == 7 ? 12u : 2 * v - 1;
}
constexpr unsigned secondSetValue(unsigned v) noexcept {
    return v >= splitLevelLimit ? 0u : v == 7 ? 13u : v == 6 ? 11u : 2 * v;
}
constexpr bool arithmeticMatchesTables() noexcept {
    for (unsigned x = 0; x < 256; ++x) {
        if (((firstSetValue(x >> 4) << 4) | firstSetValue(x & 15)) != firstSetBytes[x]) return false;
        if (((secondSetValue(x >> 4) << 4) | secondSetValue(x & 15)) != secondSetBytes[x]) return false;
    }
    return true;
}
static_assert(arithmeticMatchesTables(), "the 16-byte remap computes the remap tables");

#if INKBAND_HAVE_SSE2
// Both remaps of sixteen 4-bit values, one per byte.
inline void remapValues(__m128i v, __m128i &first, __m128i &second) noexcept {
    const __m128i seven = _mm_set1_epi8(7);
    const __m128i twice = _mm_add_epi8(v, v);
    const __m128i none = _mm_or_si128(_mm_cmpgt_epi8(v, seven), _mm_cmpeq_epi8(v, _mm_setzero_si128()));
    const __m128i isSeven = _mm_cmpeq_epi8(v, seven);
    const __m128i isSix = _mm_cmpeq_epi8(v, _mm_set1_epi8(6));
    __m128i f = _mm_sub_epi8(twice, _mm_set1_epi8(1));
    f = _mm_or_si128(_mm_andnot_si128(isSeven, f), _mm_and_si128(isSeven, _mm_set1_epi8(12)));
    first = _mm_andnot_si128(none, f);
    __m128i g = _mm_or_si128(_mm_andnot_si128(isSeven, twice), _mm_and_si128(isSeven, _mm_set1_epi8(13)));
    g = _mm_or_si128(_mm_andnot_si128(isSix, g), _mm_and_si128(isSix, _mm_set1_epi8(11)));
    second = _mm_andnot_si128(none, g);
}
#endif

// Converts n input bytes into both output lines of the layout's format, and
// measures the output: returns the first non-zero output byte (or n) and
// leaves in `end` one past the last (or 0).
INKBAND_KERNEL_CALLER size_t remapBytes(const uint8_t *in, size_t n, uint8_t *first, uint8_t *second,
                                        size_t &end) noexcept {
    if (const auto remap = lineKernels().remapSplit; remap != nullptr) {
        return remap(in, n, first, second, end);
    }
    size_t k = 0;
#if INKBAND_HAVE_SSE2
    const __m128i low = _mm_set1_epi8(0x0F);
    for (; k + 16 <= n; k += 16) {
        const __m128i x = byteScan::load16(in + k);
        __m128i f, g;
        if (byteScan::equalMask(x, _mm_setzero_si128()) == 0xFFFFu) {
            f = g = _mm_setzero_si128();
        } else {
            __m128i fHigh, gHigh, fLow, gLow;
            remapValues(_mm_and_si128(_mm_srli_epi16(x, 4), low), fHigh, gHigh);
            remapValues(_mm_and_si128(x, low), fLow, gLow);
            // Values are at most 13, so the 16-bit shift moves no bit across bytes.
            f = _mm_or_si128(_mm_slli_epi16(fHigh, 4), fLow);
            g = _mm_or_si128(_mm_slli_epi16(gHigh, 4), gLow);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(first + k), f);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(second + k), g);
    }
#endif
    for (; k + 8 <= n; k += 8) {
        if (byteScan::loadWord(in + k) == 0) {
            std::memset(first + k, 0, 8);
            std::memset(second + k, 0, 8);
            continue;
        }
        for (size_t b = k; b < k + 8; ++b) {
            first[b] = firstSetBytes[in[b]];
            second[b] = secondSetBytes[in[b]];
        }
    }
    for (; k < n; ++k) {
        first[k] = firstSetBytes[in[k]];
        second[k] = secondSetBytes[in[k]];
    }
    const size_t lead = byteScan::firstNonZero(first, n);
    end = lead == n ? 0 : lead + byteScan::trimmedLength(first + lead, n - lead);
    return lead;
}

// maskEdgeBytes for 4-bit pixels, with the line read front to back: the
// bytes up to the first ink, then (only when the range's last pixel is
// blank) the bytes back from the end.  A blank line is one forward scan.
void maskLayoutEdgeBytes(const uint8_t *data, int32_t pixelStart, int32_t pixelEnd, int16_t &start, int16_t &count,
                         uint8_t edgeBytes[2]) noexcept {
    edgeBytes[0] = 0;
    edgeBytes[1] = 0;
    start = 0;
    count = 0;
    if (pixelEnd <= pixelStart) return;
    const int32_t headByte = pixelStart >> 1;
    const int32_t tailByte = (pixelEnd - 1) >> 1;
    const uint8_t headMask = (pixelStart & 1) != 0 ? 0x0F : 0xFF;
    const uint8_t tailMask = (pixelEnd & 1) != 0 ? 0xF0 : 0xFF;
    // Byte b with the pixels outside the range cleared.
    const auto inRange = [&](int32_t b) noexcept {
        uint8_t value = data[b];
        if (b == headByte) value &= headMask;
        if (b == tailByte) value &= tailMask;
        return value;
    };
    int32_t firstByte = headByte;
    uint8_t firstValue = inRange(headByte);
    if (firstValue == 0) {
        if (headByte == tailByte) return;
        firstByte = headByte + 1 +
                    static_cast<int32_t>(byteScan::firstNonZero(data + headByte + 1, static_cast<size_t>(tailByte - headByte)));
        if (firstByte > tailByte) return;
        firstValue = inRange(firstByte);
        if (firstValue == 0) return; // only the tail byte's pixels outside the range
    }
    int32_t lastByte = tailByte;
    uint8_t lastValue = inRange(tailByte);
    if (lastValue == 0) { // then the tail byte lies behind firstByte
        lastByte = firstByte + static_cast<int32_t>(byteScan::trimmedLength(data + firstByte + 1,
                                                                           static_cast<size_t>(tailByte - firstByte - 1)));
        lastValue = lastByte == firstByte ? firstValue : data[lastByte];
    }
    const int32_t firstPixel = 2 * firstByte + ((firstValue & 0xF0) != 0 ? 0 : 1);
    const int32_t lastPixel = 2 * lastByte + ((lastValue & 0x0F) != 0 ? 1 : 0);
    stretchEdgeBytes([data](int32_t i) noexcept { return data[i]; }, 1, firstPixel, lastPixel + 1, start, count,
                     edgeBytes);
}

// The bytes of one input plane as they read once the recorded writes of
// planes 0 to upTo - 1 are made, in order.
struct EditedBytes {
    const LineInput &line;
    const CallerEdits &edits;
    int upTo;

    uint8_t at(const uint8_t *byte) const noexcept {
        const uintptr_t address = addressOf(byte);
        uint8_t value = *byte;
        for (int k = 0; k < upTo; ++k) {
            const uint8_t *base = line.planes[k].data;
            if (base == nullptr) continue;
            const PlaneEdits &planeEdits = edits.planes[k];
            for (int e = 0; e < planeEdits.edgeCount; ++e) {
                if (addressOf(base + planeEdits.edges[e].position) == address) value = planeEdits.edges[e].value;
            }
            if (address >= addressOf(base) && address < addressOf(base) + static_cast<uintptr_t>(planeEdits.clearCount)) {
                value = 0;
            }
        }
        return value;
    }
};

// True when bytes [data, data + n) include a byte that a recorded write of
// planes 0 to upTo - 1 changes.
bool readsEditedBytes(const LineInput &line, const CallerEdits &edits, int upTo, const uint8_t *data,
                      int32_t n) noexcept {
    const uintptr_t lo = addressOf(data);
    const uintptr_t hi = lo + static_cast<uintptr_t>(n);
    for (int k = 0; k < upTo; ++k) {
        const uint8_t *base = line.planes[k].data;
        if (base == nullptr) continue;
        const PlaneEdits &planeEdits = edits.planes[k];
        for (int e = 0; e < planeEdits.edgeCount; ++e) {
            const uintptr_t at = addressOf(base + planeEdits.edges[e].position);
            if (at >= lo && at < hi) return true;
        }
        const uintptr_t clearEnd = addressOf(base) + static_cast<uintptr_t>(planeEdits.clearCount);
        if (planeEdits.clearCount > 0 && addressOf(base) < hi && clearEnd > lo) return true;
    }
    return false;
}

// maskEdgeBytes over bytes read through a view, pixel by pixel: for the
// general path only.
int16_t maskEdgeBytesThrough(const EditedBytes &view, const uint8_t *data, int shift, int16_t &start,
                             int16_t &count, uint8_t edgeBytes[2]) noexcept {
    edgeBytes[0] = 0;
    edgeBytes[1] = 0;
    if (start < 0 || count < 0 || static_cast<int16_t>(start + count) < 0) return -1;
    const int bits = 8 >> shift;
    const int32_t pixelsPerByte = int32_t{1} << shift;
    const auto pixel = [&](int32_t q) noexcept {
        const int position = static_cast<int>(q & (pixelsPerByte - 1));
        return (view.at(data + (q >> shift)) >> (8 - bits * (position + 1))) & lastPixelMask[bits];
    };
    int32_t first = -1;
    int32_t last = -1;
    for (int32_t q = start; q < int32_t{start} + count; ++q) {
        if (pixel(q) != 0) {
            if (first < 0) first = q;
            last = q;
        }
    }
    if (first < 0) {
        start = 0;
        count = 0;
        return 0;
    }
    stretchEdgeBytes([&](int32_t i) noexcept { return view.at(data + i); }, shift, first, last + 1, start, count,
                     edgeBytes);
    return 0;
}

// Both output planes fed by one input plane carry ink in the same bytes:
// the second takes the first's extent.
void finishPlanePair(SplitLines &out, const int fed[2]) noexcept { out.extents[fed[1]] = out.extents[fed[0]]; }

void recordEdges(PlaneEdits &planeEdits, int16_t start, int16_t count, const uint8_t edgeBytes[2]) noexcept {
    if (edgeBytes[0] != 0) planeEdits.edges[planeEdits.edgeCount++] = {firstEdgePosition(start), edgeBytes[0]};
    if (edgeBytes[1] != 0) planeEdits.edges[planeEdits.edgeCount++] = {lastEdgePosition(start, count), edgeBytes[1]};
}

// The general conversion of one output plane: the bit walk over bytes 0 to
// nIn - 1 of the input read through the view, writing bytes 0 to nOut - 1.
void walkBits(const EditedBytes &view, const uint8_t *in, int32_t nIn, int inShift, uint8_t *out,
              int32_t nOut, int outShift, const uint8_t *remap) noexcept {
    std::memset(out, 0, static_cast<size_t>(nOut));
    const int inBits = 8 >> inShift;
    const int inPixels = 1 << inShift;
    const int outBits = 8 >> outShift;
    const int bitsPerInputByte = inPixels * outBits; // at most 8 while inShift <= outShift
    int32_t o = 0;
    int t = 8 - outBits;
    for (int32_t k = 0; k < nIn; ++k) {
        const uint8_t x = view.at(in + k);
        if (x == 0) {
            t -= bitsPerInputByte;
            if (t < 0) {
                t += 8;
                ++o;
            }
            continue;
        }
        for (int p = 0; p < inPixels; ++p) {
            unsigned v = (x >> (8 - inBits * (p + 1))) & pixelValueMask[inShift];
            if (v >= splitLevelLimit) v = 0;
            const unsigned w = remap[v];
            if (w != 0 && o < nOut) out[o] = static_cast<uint8_t>(out[o] | ((w & pixelValueMask[outShift]) << t));
            t -= outBits;
            if (t < 0) {
                t += 8;
                ++o;
            }
        }
    }
}


// Makes bytes 0 to nOut - 1 of a scratch line 0 outside first to end - 1,
// which the caller then writes; clears only those that may hold earlier ink,
// and records what the line holds afterwards.
void clearAround(uint8_t *line, ScratchInk &ink, int32_t nOut, int32_t first, int32_t end) noexcept {
    const bool inkInside = ink.inkFirst >= ink.inkEnd || (ink.inkFirst >= first && ink.inkEnd <= end);
    if (inkInside && ink.zeroEnd >= nOut) { // the usual line: nothing to clear
        ink.inkFirst = first;
        ink.inkEnd = end;
        return;
    }
    const auto clear = [&](int32_t from, int32_t to) noexcept {
        // [from, to) without [first, end), within [0, nOut)
        to = to < nOut ? to : nOut;
        from = from > 0 ? from : 0;
        const int32_t headEnd = to < first ? to : first;
        if (headEnd > from) std::memset(line + from, 0, static_cast<size_t>(headEnd - from));
        const int32_t tailFrom = from > end ? from : end;
        if (to > tailFrom) std::memset(line + tailFrom, 0, static_cast<size_t>(to - tailFrom));
    };
    clear(ink.inkFirst, ink.inkEnd);
    clear(ink.zeroEnd, nOut);
    // Earlier ink behind nOut stays: then only the bytes up to nOut are known.
    ink.zeroEnd = ink.inkEnd > nOut ? nOut : (ink.zeroEnd > nOut ? ink.zeroEnd : nOut);
    ink.inkFirst = first;
    ink.inkEnd = end;
}

// One input plane of a split: the line, its formats, the output planes it
// feeds (i and i + 3) and where the results go.
struct PlaneSplit {
    const LineInput &line;
    const SplitFormats &formats;
    uint8_t *const *scratch;
    ScratchInk *ink;
    SplitLines &out;
    CallerEdits &edits;
    int input;        // the input plane
    int inShift;      // its pixel shift
    int fed[2];       // the output planes it feeds
    int fedCount;
    int32_t nIn;      // input bytes up to the pixel range's last byte
    int32_t cleared;  // leading bytes the edits clear (leftBlank >> s)

    const PlaneLine &given() const noexcept { return line.planes[input]; }
    PlaneEdits &planeEdits() const noexcept { return edits.planes[input]; }

    // The fed planes' lines as the conversion leaves them: whole bytes from
    // 0, their data the scratch lines.
    void setOutputLines(int32_t nOut, int outShift) const noexcept {
        for (int f = 0; f < fedCount; ++f) {
            out.lines[fed[f]] = PlaneLine{scratch[fed[f]], outputWidth(nOut, outShift), 0, 0, 0};
        }
    }

    // Both sets of the layout's format over input bytes [from, from + n),
    // with the recorded edge bytes converted as they will read.  Returns the
    // output's first non-zero byte (or n) counted from `from`, and one past
    // its last in `end` (or 0).
    size_t remapWithEdges(int32_t from, int32_t n, size_t &end) const noexcept {
        uint8_t *first = scratch[fed[0]] + from;
        size_t lead = remapBytes(given().data + from, static_cast<size_t>(n), first, scratch[fed[1]] + from, end);
        for (int e = 0; e < planeEdits().edgeCount; ++e) {
            const EdgeByteWrite &edge = planeEdits().edges[e];
            scratch[fed[0]][edge.position] = firstSetBytes[edge.value];
            scratch[fed[1]][edge.position] = secondSetBytes[edge.value];
        }
        // An edge byte holds some of the pixels of the byte it replaces, so
        // it can only turn an inked output byte blank, at an end of the
        // measure: then the measure moves inward from there.
        if (lead != static_cast<size_t>(n) && first[lead] == 0) {
            lead += byteScan::firstNonZero(first + lead, end - lead);
            if (lead == end) {
                end = 0;
                return static_cast<size_t>(n);
            }
        }
        if (end != 0 && first[end - 1] == 0) end = lead + byteScan::trimmedLength(first + lead, end - lead);
        return lead;
    }

    // Both fed lines 0 in bytes 0 to nOut - 1 outside first to end - 1.
    void clearAroundBoth(int32_t nOut, int32_t first, int32_t end) const noexcept {
        for (int f = 0; f < fedCount; ++f) clearAround(scratch[fed[f]], ink[fed[f]], nOut, first, end);
    }
};

// The usual line in the layout's format: outside its inked bytes every byte
// the conversion reads is 0, or only a pixel outside the pixel range in the
// first or last byte could be set.  When those two bytes hold nothing
// outside the inked bytes either, only the inked bytes are converted and
// measured; returns false (and does nothing) otherwise.
bool splitInkedStretch(const PlaneSplit &split, int16_t start, int16_t count, const uint8_t edgeBytes[2]) noexcept {
    const PlaneLine &given = split.given();
    const int32_t nIn = split.nIn;
    const int32_t from = split.cleared < nIn ? split.cleared : nIn;
    const bool inked = edgeBytes[0] != 0;
    const int32_t inkFirst = inked ? start : nIn;
    const int32_t inkLast = inked ? start + count + (edgeBytes[1] != 0 ? 1 : 0) : -1;
    const bool headClear = from >= nIn || from >= inkFirst || given.data[from] == 0;
    const bool tailClear = nIn - 1 <= inkLast || nIn - 1 < from || given.data[nIn - 1] == 0;
    if (!headClear || !tailClear) {
        return false;
    }
    const int32_t nOut = nIn + (given.width & 1);
    split.setOutputLines(nOut, 1);
    LineExtent &extent = split.out.extents[split.fed[0]];
    extent = LineExtent{};
    // The scratch lines of an inked line read as the whole conversion leaves
    // them: 0 outside the inked bytes.  A blank line leaves them alone.
    if (inked) {
        const auto n = static_cast<size_t>(inkLast - inkFirst + 1);
        split.clearAroundBoth(nOut, inkFirst, inkLast + 1);
        // The output's inked bytes lie inside the input's (a level at or
        // above the limit converts to 0); both sets agree.
        size_t end = 0;
        const size_t lead = split.remapWithEdges(inkFirst, inkLast - inkFirst + 1, end);
        if (lead != n) {
            extent.blank = lineInked;
            extent.firstByte = inkFirst + static_cast<int32_t>(lead);
            extent.lastByte = inkFirst + static_cast<int32_t>(end) - 1;
        }
    }
    finishPlanePair(split.out, split.fed);
    return true;
}

// A line in the layout's format whose first or last byte holds ink outside
// the inked bytes: every byte from the cleared ones on is converted, and the
// first set's line is measured.
void splitWholeLine(const PlaneSplit &split) noexcept {
    const PlaneLine &given = split.given();
    const int32_t nIn = split.nIn;
    const int32_t nOut = nIn + (given.width & 1);
    const int32_t from = split.cleared < nIn ? split.cleared : nIn;
    split.clearAroundBoth(nOut, from, nIn);
    size_t end = 0;
    split.remapWithEdges(from, nIn - from, end);
    split.setOutputLines(nOut, 1);
    LineExtent &extent = split.out.extents[split.fed[0]];
    extent.blank = measureLine(split.out.lines[split.fed[0]], 1, extent.firstByte, extent.lastByte);
    finishPlanePair(split.out, split.fed);
}

// The general path: the bit walk, over the bytes as they read once this
// plane's writes (and those of the planes before it) are made.  Only other
// pixel formats than the layout's, or lines that share bytes with an
// earlier plane's edits, come here.
void splitByBits(const PlaneSplit &split) noexcept {
    const PlaneLine &given = split.given();
    const EditedBytes after{split.line, split.edits, split.input + 1};
    for (int f = 0; f < split.fedCount; ++f) {
        const int j = split.fed[f];
        const int outShift = split.formats.outputShift[j];
        LineExtent &extent = split.out.extents[j];
        if (outShift < split.inShift || outShift > 3) {
            // No output format that this walk can fill: the plane stays blank.
            split.out.lines[j].leftBlank = 0;
            extent = LineExtent{};
            continue;
        }
        const int32_t nOut = static_cast<int16_t>((split.nIn >> (outShift - split.inShift)) +
                                                  ((given.width & ((1 << outShift) - 1)) != 0 ? 1 : 0));
        clearAround(split.scratch[j], split.ink[j], nOut, 0, nOut); // the walk writes all nOut bytes
        walkBits(after, given.data, split.nIn, split.inShift, split.scratch[j], nOut, outShift, remapOf(j));
        split.out.lines[j] = PlaneLine{split.scratch[j], outputWidth(nOut, outShift), 0, 0, 0};
        extent.blank = measureLine(split.out.lines[j], static_cast<int16_t>(outShift), extent.firstByte,
                                   extent.lastByte);
    }
}

// One input plane: the output lines it feeds, and its edits recorded.
void splitPlane(PlaneSplit &split) noexcept {
    const PlaneLine &given = split.given();
    PlaneEdits &planeEdits = split.planeEdits();
    planeEdits = PlaneEdits{};

    // The fed planes start as the given line; a blank one stays so.
    for (int f = 0; f < split.fedCount; ++f) {
        split.out.lines[split.fed[f]] = PlaneLine{split.scratch[split.fed[f]], given.width, given.leftBlank,
                                                  given.rightBlank, 0};
        split.out.extents[split.fed[f]] = LineExtent{};
    }
    const bool formatKnown = split.inShift >= 0 && split.inShift <= 3;
    if (given.data == nullptr || given.leftBlank == given.width || !formatKnown) {
        return;
    }

    split.nIn = static_cast<int16_t>(((given.width - given.rightBlank - 1) >> split.inShift) + 1);
    split.cleared = given.leftBlank >> split.inShift;
    bool layoutFormat = split.inShift == 1 && !readsEditedBytes(split.line, split.edits, split.input, given.data,
                                                                 split.nIn);
    for (int f = 0; f < split.fedCount; ++f) {
        layoutFormat = layoutFormat && split.formats.outputShift[split.fed[f]] == 1;
    }

    // The edge bytes and the cleared bytes in front of the pixel range.
    int16_t start = given.leftBlank;
    auto count = static_cast<int16_t>(given.width - given.rightBlank - given.leftBlank);
    uint8_t edgeBytes[2];
    const EditedBytes before{split.line, split.edits, split.input};
    int16_t masked = 0;
    if (layoutFormat) {
        maskLayoutEdgeBytes(given.data, start, int32_t{start} + count, start, count, edgeBytes);
    } else {
        masked = maskEdgeBytesThrough(before, given.data, split.inShift, start, count, edgeBytes);
    }
    if (masked == 0) recordEdges(planeEdits, start, count, edgeBytes);
    planeEdits.clearCount = split.cleared > 0 ? split.cleared : 0;

    if (split.fedCount == 0) {
        return;
    }
    if (layoutFormat && split.fedCount == 2) {
        if (masked == 0 && splitInkedStretch(split, start, count, edgeBytes)) {
            return;
        }
        splitWholeLine(split);
        return;
    }
    splitByBits(split);
}

} // namespace

void splitLine(const LineInput &line, const SplitFormats &formats, uint8_t *const scratch[maxPlanes],
               ScratchInk ink[maxPlanes], SplitLines &out, CallerEdits &edits) noexcept {
    const int planeCount = formats.inputPlaneCount < maxInputPlanes ? formats.inputPlaneCount : maxInputPlanes;
    edits.planeCount = static_cast<int16_t>(planeCount > 0 ? planeCount : 0);
    // The two end bytes of every input line are read first (the tail byte
    // once the first ink is found): their fetches from memory start
    // together here, behind the work on the planes before them.
    for (int i = 0; i < planeCount; ++i) {
        const PlaneLine &given = line.planes[i];
        const int shift = formats.inputShift[i];
        if (given.data == nullptr || given.width <= given.leftBlank + given.rightBlank || shift < 0 || shift > 3) continue;
        __builtin_prefetch(given.data + (given.leftBlank >> shift));
        __builtin_prefetch(given.data + ((given.width - given.rightBlank - 1) >> shift));
    }
    for (int i = 0; i < planeCount; ++i) {
        PlaneSplit split{line, formats, scratch, ink, out, edits, i, formats.inputShift[i], {0, 0}, 0, 0, 0};
        for (int j = i; j < maxPlanes && i < setCount; j += setCount) split.fed[split.fedCount++] = j;
        splitPlane(split);
    }
}

namespace {

// The map of a first-set value onto the second set's value of the same
// level, per nibble: 0 stays 0, 0x0B (level 6 in both sets) stays 0x0B, and
// every other first-set value v becomes v + 1.
constexpr unsigned pairedValue(unsigned v) noexcept { return v == 0 || v == 0x0B ? v : v + 1; }

constexpr std::array<uint8_t, 256> makePairedBytes() noexcept {
    std::array<uint8_t, 256> table{};
    for (unsigned x = 0; x < 256; ++x) table[x] = static_cast<uint8_t>((pairedValue(x >> 4) << 4) | pairedValue(x & 15));
    return table;
}
constexpr std::array<uint8_t, 256> pairedBytes = makePairedBytes();

constexpr bool pairedBytesMapTheSets() noexcept {
    for (unsigned x = 0; x < 256; ++x) {
        if (pairedBytes[firstSetBytes[x]] != secondSetBytes[x]) return false;
    }
    return true;
}
static_assert(pairedBytesMapTheSets(), "the second set's bytes are the first set's, mapped");

#if INKBAND_HAVE_SSE2
// pairedBytes of sixteen bytes: + 0x10 where the high nibble is neither 0
// nor 0x0B, + 0x01 where the low one is neither (no carry: values stay at
// most 0x0D).
inline __m128i pairedBytes16(__m128i x) noexcept {
    const __m128i lowBits = _mm_set1_epi8(0x0F);
    const __m128i low = _mm_and_si128(x, lowBits);
    const __m128i high = _mm_andnot_si128(lowBits, x);
    const __m128i lowKept = _mm_or_si128(_mm_cmpeq_epi8(low, _mm_setzero_si128()), _mm_cmpeq_epi8(low, _mm_set1_epi8(0x0B)));
    const __m128i highKept =
        _mm_or_si128(_mm_cmpeq_epi8(high, _mm_setzero_si128()), _mm_cmpeq_epi8(high, _mm_set1_epi8(static_cast<char>(0xB0))));
    const __m128i add = _mm_or_si128(_mm_andnot_si128(lowKept, _mm_set1_epi8(0x01)), _mm_andnot_si128(highKept, _mm_set1_epi8(0x10)));
    return _mm_add_epi8(x, add);
}
#endif

} // namespace

namespace {

// Every byte of a record mapped (its count bytes wrongly, for now).
void mapRecordBytes(const uint8_t *record, size_t n, uint8_t *out) noexcept {
    size_t k = 0;
#if INKBAND_HAVE_SSE2
    if (n >= 16) {
        for (; k + 16 <= n; k += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), pairedBytes16(byteScan::load16(record + k)));
        }
        if (k < n) { // the last 16 bytes again
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + n - 16), pairedBytes16(byteScan::load16(record + n - 16)));
            k = n;
        }
    }
#endif
    for (; k < n; ++k) out[k] = pairedBytes[record[k]];
}

// The place of the code behind the one at `at` whose count byte is `count`:
// a literal holds count + 1 line bytes, a repeat one.
inline size_t nextCode(size_t at, uint8_t count) noexcept {
    return at + 2 + (count < lineRecordEnd ? size_t{count} : 0);
}

} // namespace

int32_t pairedRecord(const uint8_t *record, int32_t length, uint8_t *out) noexcept {
    const auto n = static_cast<size_t>(length);
    mapRecordBytes(record, n, out);
    // The count bytes put back, code by code.
    const size_t last = n - 1; // the end code
    for (size_t at = 0; at < last; at = nextCode(at, record[at])) out[at] = record[at];
    out[last] = lineRecordEnd;
    return length;
}

void pairedRecords(const uint8_t *const records[splitInputPlanes], const int32_t lengths[splitInputPlanes],
                   uint8_t *const out[splitInputPlanes]) noexcept {
    static_assert(splitInputPlanes == 3);
    size_t at[3] = {0, 0, 0};
    size_t last[3];
    for (int p = 0; p < 3; ++p) {
        mapRecordBytes(records[p], static_cast<size_t>(lengths[p]), out[p]);
        last[p] = static_cast<size_t>(lengths[p]) - 1;
    }
    // Each code's place waits for the count byte before it: the three walks
    // go side by side while all three have codes left, so that their waits
    // overlap; then each finishes alone.
    while (at[0] < last[0] && at[1] < last[1] && at[2] < last[2]) {
        for (int p = 0; p < 3; ++p) {
            const uint8_t count = records[p][at[p]];
            out[p][at[p]] = count;
            at[p] = nextCode(at[p], count);
        }
    }
    for (int p = 0; p < 3; ++p) {
        for (; at[p] < last[p]; at[p] = nextCode(at[p], records[p][at[p]])) out[p][at[p]] = records[p][at[p]];
        out[p][last[p]] = lineRecordEnd;
    }
}

void applyCallerEdits(const LineInput &line, const CallerEdits &edits) noexcept {
    for (int i = 0; i < edits.planeCount && i < maxInputPlanes; ++i) {
        uint8_t *data = line.planes[i].data;
        if (data == nullptr) continue;
        const PlaneEdits &planeEdits = edits.planes[i];
        for (int e = 0; e < planeEdits.edgeCount; ++e) data[planeEdits.edges[e].position] = planeEdits.edges[e].value;
        if (planeEdits.clearCount > 0) std::memset(data, 0, static_cast<size_t>(planeEdits.clearCount));
    }
}

} // namespace inkband
