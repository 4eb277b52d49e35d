// Plain versions of the line-encoding rules, written step by step and a byte
// or a pixel at a time, with no scans and no tables beyond the pixel masks.
// The tests compare the library's fast paths with them and the benchmark
// measures them.  The six-plane split here edits the caller's bytes first
// and then converts, in the order the rules give.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "inkband/inkband.h"
#include "core/job_context.h"

namespace plain {

// firstMask[b] >> (b * k) selects pixel k of a byte, counted from the left: with 2-bit pixels and
// k = 1 it is 0xC0 >> 2 = 0x30. lastMask[b] selects the rightmost pixel.
inline constexpr uint8_t firstMask[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
inline constexpr uint8_t lastMask[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

// Narrows a pixel range to the stretch from its first to its last nonzero pixel. It returns -1 and
// changes nothing for bad arguments. With no ink it returns 0, sets count to 0 and leaves start as
// it was.
inline int16_t findPixelExtent(const uint8_t *data, int16_t b, int16_t &start, int16_t &count) {
    // b is known to be positive before 8 % b divides by it. The cast catches an end beyond 32767:
    // 32000 + 1000 wraps to a negative int16_t.
    if (data == nullptr || b <= 0 || b > 8 || 8 % b != 0 || start < 0 || count < 0 ||
        static_cast<int16_t>(start + count) < 0) {
        return -1;
    }
    // An empty range returns before any byte is read.
    if (count == 0) return 0;
    const int ppb = 8 / b;
    const int end = start + count;
    int p = start;
    bool found = false;
    // a. the rest of the start byte
    if (p % ppb != 0) {
        const uint8_t x = data[p / ppb];
        for (; p % ppb != 0 && p < end; ++p) {
            if (x & (firstMask[b] >> (b * (p % ppb)))) {
                found = true;
                break;
            }
        }
        if (!found && p % ppb != 0) p = end; // stopped at pixel end inside the byte
    }
    // Here p is on a byte boundary. The skip stops before byte end / ppb because, when end is
    // itself on a boundary, that byte is outside the range and may be past the buffer.
    if (!found && p < end) {
        // b. whole zero bytes, up to but not including byte end / ppb
        while (p / ppb < end / ppb && data[p / ppb] == 0) p += ppb;
        // c. the pixels of the byte reached
        for (; p < end; ++p) {
            if (data[p / ppb] & (firstMask[b] >> (b * (p % ppb)))) {
                found = true;
                break;
            }
        }
    }
    if (!found) {
        count = 0;
        return 0;
    }
    // 4. backward scan for the exclusive end
    int e = end;
    // Pixel p is known to hold ink, so the backward scans need no lower bound: they stop at p at
    // the latest.
    bool hit = false;
    if (end % ppb != 0) {
        const uint8_t x = data[end / ppb];
        // The mask starts on pixel end - 1 and moves left. With 1-bit pixels and end 13, end % ppb
        // is 5 and the mask is 0x80 >> 4 = 0x08, which is pixel 12.
        uint8_t mask = static_cast<uint8_t>(firstMask[b] >> (b * ((end % ppb) - 1)));
        for (int position = end % ppb - 1; position >= 0; --position) {
            if (x & mask) {
                hit = true;
                break;
            }
            --e;
            mask = static_cast<uint8_t>(mask << b);
        }
    }
    // The partial end byte held no ink, or there was none. The scan goes on through whole bytes
    // and then through the pixels of the first nonzero byte it meets.
    if (!hit) {
        int byte = (e / ppb) - 1; // e is on a byte boundary here
        while (data[byte] == 0) {
            --byte;
            e -= ppb;
        }
        uint8_t mask = lastMask[b];
        while ((data[byte] & mask) == 0) {
            --e;
            mask = static_cast<uint8_t>(mask << b);
        }
    }
    start = static_cast<int16_t>(p);
    count = static_cast<int16_t>(e - p);
    return 0;
}

// Takes a pixel range and hands back a byte range: start becomes the byte of the first ink pixel
// and count the whole bytes strictly between the edge bytes. edge receives those two bytes with
// the pixels outside the stretch cleared. The line itself is not changed.
inline int16_t maskEdgeBytes(const uint8_t *data, int16_t b, int16_t &start, int16_t &count, uint8_t edge[2]) {
    if (data == nullptr || edge == nullptr) return -1;
    // The edges are cleared after the null checks but before the range is checked, so a refused
    // range still leaves them 0.
    edge[0] = 0;
    edge[1] = 0;
    if (findPixelExtent(data, b, start, count) != 0) return -1;
    // With no ink start becomes 0, whereas findPixelExtent keeps it.
    if (count == 0) {
        start = 0;
        return 0;
    }
    const int ppb = 8 / b;
    const int first = start;
    const int e = start + count;
    const int startByte = first / ppb;
    const int endByte = e / ppb;
    const int r1 = first % ppb;
    const int r2 = e % ppb;
    start = static_cast<int16_t>(startByte);
    // This is -1 when the stretch begins and ends inside one byte, which the code below uses as
    // its sign.
    count = static_cast<int16_t>(endByte - startByte - 1);
    edge[0] = data[startByte];
    if (r1 != 0) edge[0] &= static_cast<uint8_t>(0xFF >> (b * r1));
    // When the stretch ends on a byte boundary, endByte is the byte after it. That byte is not
    // read and the last edge stays 0.
    if (r2 != 0) edge[1] = data[endByte] & static_cast<uint8_t>(0xFF << (8 - b * r2));
    // One byte holds both ends, so the two masks are combined: for pixels 2 to 4 of 0xFF, 0x3F &
    // 0xF8 gives 0x38. The first ink pixel survives both masks, so edge[0] is nonzero whenever ink
    // was found.
    if (count < 0) {
        count = 0;
        edge[0] &= edge[1];
        edge[1] = 0;
    }
    return 0;
}

// Expects start and count as maskEdgeBytes returned them. The zero test is needed for the last
// edge: when the stretch ends on a byte boundary, start + count + 1 may lie past the line.
inline void storeEdgeBytes(uint8_t *data, int16_t start, int16_t count, const uint8_t edge[2]) {
    if (edge[0] != 0) data[start] = edge[0];
    if (edge[1] != 0) data[start + count + 1] = edge[1];
}

// Returns 1 for a blank line, 0 for one with ink and -1 if the pixel range is refused. s is the
// base-2 logarithm of the pixels per byte. A quick search by bytes sets the positions, then
// maskEdgeBytes decides whether any ink lies inside the pixel range.
inline int16_t measureLine(const PlaneLine &line, int16_t s, int32_t &firstByte, int32_t &lastByte) {
    firstByte = 0;
    lastByte = 0;
    if (line.data == nullptr || line.leftBlank == line.width) return 1;
    const int lo = line.leftBlank >> s;
    const int hi = (line.width - line.rightBlank - 1) >> s;
    // Blanks that meet on a byte boundary, or cover the whole line, leave no byte to search.
    if (lo > hi) return 1;
    int f = lo;
    while (f <= hi && line.data[f] == 0) ++f;
    if (f > hi) return 1;
    firstByte = f;
    // Byte f is nonzero, so the backward search ends there at the latest.
    int l = hi;
    while (line.data[l] == 0) --l;
    lastByte = l;
    int16_t start = line.leftBlank;
    int16_t count = static_cast<int16_t>(line.width - line.rightBlank - line.leftBlank);
    uint8_t edge[2];
    if (maskEdgeBytes(line.data, static_cast<int16_t>(8 >> s), start, count, edge) != 0) return -1;
    // The first edge is nonzero exactly when the range holds ink. If the bytes found were inked
    // only by pixels inside the blanks, the positions go back to 0.
    if (edge[0] != 0) return 0;
    firstByte = 0;
    lastByte = 0;
    return 1;
}

// Reads five 2-bit pixels as base-3 digits, leftmost most significant. Digits 1, 2, 0, 0, 2 give
// 81 + 54 + 2 = 137, and the largest result is 242. A single pixel of value 3 makes the whole
// group 0.
inline uint8_t ternaryDigits(unsigned tenBits) {
    unsigned value = 0;
    for (int pixel = 0; pixel < 5; ++pixel) {
        const unsigned digit = (tenBits >> (8 - 2 * pixel)) & 3;
        if (digit == 3) return 0;
        value = value * 3 + digit;
    }
    return static_cast<uint8_t>(value);
}

// Packs n bytes in place and returns the new length. Every five input bytes hold 20 pixels and
// become four output bytes. The write index i never passes the read index r, so no byte is
// overwritten before it has been read.
inline uint16_t packTernary(uint8_t *line, uint16_t n) {
    unsigned r = 0, i = 0;
    int t = 6;
    while (r < n) {
        unsigned w = line[r] * 256u;
        // Past the end of the line the missing low byte counts as zero pixels.
        if (r + 1 < n) w += line[r + 1];
        line[i] = ternaryDigits((w >> t) & 0x3FF);
        ++i;
        // The ten-bit window starts two bits further into each byte, with t going 6, 4, 2, 0. At 0
        // it has used up both bytes, so reading moves on by two.
        if (t == 0) {
            t = 6;
            r += 2;
        } else {
            t -= 2;
            r += 1;
        }
    }
    return static_cast<uint16_t>(i);
}

inline void placeLine(inkband::LineState &state, int32_t lineNumber, int16_t bandHeight) {
    state.lineInBand = static_cast<int16_t>(lineNumber % bandHeight);
    state.lineNumber = lineNumber;
    state.bandIndex = lineNumber / bandHeight;
}

// Records each input plane's line and measures it. Planes with ternaryPack set are first packed
// inside the caller's own buffer, so their bytes are changed and their width and blanks are worked
// out again.
inline void standardIntake(OutputContext &context, const LineInput &line) {
    for (int i = 0; i < context.inputPlaneCount; ++i) {
        const PlaneLine &d = line.planes[i];
        inkband::PlaneState &plane = context.planes[i];
        const int s = plane.pixelShift;
        context.planeLines[i].data = d.data;
        context.planeLines[i].width = d.width;
        context.planeLines[i].leftBlank = d.leftBlank;
        context.planeLines[i].rightBlank = d.rightBlank;
        if (d.data != nullptr && d.leftBlank != d.width) {
            if (plane.ternaryPack != 0) {
                const int k = d.leftBlank >> s;
                // Packing starts at byte 0, so ink in the whole bytes left of leftBlank would
                // otherwise end up in the packed digits.
                for (int b = 0; b < k; ++b) d.data[b] = 0;
                const auto n = static_cast<int16_t>(((d.width - d.rightBlank - 1) >> s) + 1);
                const uint16_t m = packTernary(d.data, static_cast<uint16_t>(n));
                int zeros = 0;
                while (zeros < m && d.data[zeros] == 0) ++zeros;
                // The packed length is turned back into pixels so that measureLine's shift
                // recovers the byte count. If every packed byte is zero, leftBlank equals width
                // and the line measures as blank.
                context.planeLines[i].width = static_cast<int16_t>(m << s);
                context.planeLines[i].leftBlank = static_cast<int16_t>(zeros << s);
                context.planeLines[i].rightBlank = 0;
            }
            plane.cur.blank = static_cast<inkband::LineBlank>(measureLine(context.planeLines[i], plane.pixelShift, plane.cur.firstByte, plane.cur.lastByte));
        } else {
            plane.cur.blank = inkband::lineBlank;
            plane.cur.firstByte = 0;
            plane.cur.lastByte = 0;
        }
        plain::placeLine(plane.cur, line.lineNumber, context.bandHeight);
    }
}

// Both tables are indexed by the input pixel value, 0 to 7. The first serves output planes 0 to 2
// and the second planes 3 to 5, so value 3 becomes 0x05 in one and 0x06 in the other.
inline constexpr uint8_t firstSet[8] = {0x00, 0x01, 0x03, 0x05, 0x07, 0x09, 0x0B, 0x0C};
inline constexpr uint8_t secondSet[8] = {0x00, 0x02, 0x04, 0x06, 0x08, 0x0A, 0x0B, 0x0D};
// The mask for one pixel, indexed by pixel shift: shift 1 keeps four bits, shift 2 two and shift 3
// one. The entry for shift 0 masks every value to 0.
inline constexpr uint8_t valueMask[4] = {0x00, 0x0F, 0x03, 0x01};

// The split exactly as the rules give it: edits the caller's bytes, then
// converts.  Output lines go to context.lineScratch[j].
inline void splitIntake(OutputContext &context, const LineInput &line) {
    for (int i = 0; i < context.inputPlaneCount; ++i) {
        const PlaneLine &d = line.planes[i];
        const int si = context.planes[i].pixelShift;
        std::vector<int> fed;
        for (int j = 0; j < 6; ++j) {
            // Input plane i feeds outputs i and i + 3.
            if (j % 3 == i) fed.push_back(j);
        }
        for (int j : fed) {
            context.planeLines[j].data = context.lineScratch[j];
            context.planeLines[j].width = d.width;
            context.planeLines[j].leftBlank = d.leftBlank;
            context.planeLines[j].rightBlank = d.rightBlank;
        }
        if (d.data == nullptr || d.leftBlank == d.width) {
            for (int j : fed) {
                context.planes[j].cur.blank = inkband::lineBlank;
                context.planes[j].cur.firstByte = 0;
                context.planes[j].cur.lastByte = 0;
                plain::placeLine(context.planes[j].cur, line.lineNumber, context.bandHeight);
            }
            continue;
        }
        int16_t start = d.leftBlank;
        int16_t count = static_cast<int16_t>(d.width - d.rightBlank - d.leftBlank);
        uint8_t edge[2];
        if (maskEdgeBytes(d.data, static_cast<int16_t>(8 >> si), start, count, edge) == 0) {
            // Trims ink outside the range from the two edge bytes. The loop after it clears the
            // whole bytes left of the range, since the conversion reads from byte 0.
            storeEdgeBytes(d.data, start, count, edge);
        }
        for (int b = 0; b < (d.leftBlank >> si); ++b) d.data[b] = 0;
        const auto nIn = static_cast<int16_t>(((d.width - d.rightBlank - 1) >> si) + 1);
        for (int j : fed) {
            const int so = context.planes[j].sourceShift;
            const uint8_t *remap = j < 3 ? firstSet : secondSet;
            uint8_t *out = context.lineScratch[j];
            context.planeLines[j].leftBlank = 0;
            const int bIn = 8 >> si, ppbIn = 1 << si, bOut = 8 >> so, ppbOut = 1 << so;
            const int P = ppbIn * bOut;
            // so must be at least si. With si 1, so 3, 10 input bytes and width 20, this is (10 >>
            // 2) + 1 = 3 bytes.
            const auto nOut = static_cast<int16_t>((nIn >> (so - si)) + (d.width % ppbOut != 0 ? 1 : 0));
            // Pixels are added with OR and zero input bytes are skipped, so the output has to
            // start out clear.
            for (int b = 0; b < nOut; ++b) out[b] = 0;
            int o = 0, t = 8 - bOut;
            for (int k = 0; k < nIn; ++k) {
                const uint8_t x = d.data[k];
                // A zero byte writes nothing but still takes up P output bits. P is at most 8, so
                // one step to the next output byte is enough.
                if (x == 0) {
                    t -= P;
                    if (t < 0) {
                        t += 8;
                        ++o;
                    }
                    continue;
                }
                for (int px = 0; px < ppbIn; ++px) {
                    unsigned v = (x >> (8 - bIn * (px + 1))) & valueMask[si];
                    // Only 4-bit input can reach 8 or more. Such values become 0 because the remap
                    // tables have eight entries.
                    if (v >= 8) v = 0;
                    const unsigned w = remap[v];
                    // The remapped value is cut to the output depth before it is placed. Pixels
                    // beyond nOut are dropped.
                    if (w != 0 && o < nOut) out[o] = static_cast<uint8_t>(out[o] | ((w & valueMask[so]) << t));
                    t -= bOut;
                    if (t < 0) {
                        t += 8;
                        ++o;
                    }
                }
            }
            context.planeLines[j].width = static_cast<int16_t>(nOut << so);
            context.planeLines[j].rightBlank = 0;
            context.planes[j].cur.blank = static_cast<inkband::LineBlank>(measureLine(context.planeLines[j], static_cast<int16_t>(so),
                                                      context.planes[j].cur.firstByte, context.planes[j].cur.lastByte));
            plain::placeLine(context.planes[j].cur, line.lineNumber, context.bandHeight);
        }
    }
}

// Writes n zero bytes as repeat codes and returns the bytes used; n must be at least 1. For 300 it
// writes 81 00 twice and then D5 00 for the remaining 44. Looping only while n is above 128 leaves
// a remainder of 1 to 128.
inline uint16_t encodeLeadingBlank(uint8_t *out, int16_t n) {
    uint16_t written = 0;
    while (n > 128) {
        out[written++] = 0x81;
        out[written++] = 0x00;
        n = static_cast<int16_t>(n - 128);
    }
    out[written++] = static_cast<uint8_t>(1 - n);
    out[written++] = 0x00;
    return written;
}

// A count byte below 0x80 introduces count + 1 literal bytes, and one above 0x80 repeats the next
// byte 257 - count times. The input 05 06 06 07 07 07 becomes 02 05 06 06 FE 07: the pair joins
// the open literal, while the run of three gets its own code.
inline uint16_t encodeRuns(uint8_t *out, const uint8_t *in, uint16_t n) {
    unsigned o = 0, pos = 0;
    int open = -1; // position of the open literal's count byte
    while (pos < n) {
        unsigned length = 1;
        while (pos + length < n && in[pos + length] == in[pos]) ++length;
        const uint8_t x = in[pos];
        pos += length;
        if (open >= 0 && length == 1) {
            ++out[open];
            out[o++] = x;
            // 0x7F already means 128 bytes. One more would make the count 0x80, the end-of-line
            // code.
            if (out[open] == 0x7F) open = -1;
            continue;
        }
        if (open >= 0 && length == 2) {
            // Adding two to a count of at most 124 keeps it below 0x7F, so the literal stays open.
            // From 125 up the pair opens a new literal instead.
            if (out[open] <= 124) {
                out[open] = static_cast<uint8_t>(out[open] + 2);
                out[o++] = x;
                out[o++] = x;
            } else {
                open = static_cast<int>(o);
                out[o++] = 0x01;
                out[o++] = x;
                out[o++] = x;
            }
            continue;
        }
        open = -1;
        // Long runs are cut into pieces of 128, leaving 1 to 128. A run of 129 leaves one byte,
        // which opens a new literal.
        while (length > 128) {
            out[o++] = 0x81;
            out[o++] = x;
            length -= 128;
        }
        if (length >= 2) {
            out[o++] = static_cast<uint8_t>(1 - length);
            out[o++] = x;
        } else {
            open = static_cast<int>(o);
            out[o++] = 0x00;
            out[o++] = x;
        }
    }
    return static_cast<uint16_t>(o);
}

// Appends one line at block.cur and adds its length to the block's length field. The caller must
// have left enough room. A blank line is just the end code 0x80; zero bytes after lastByte are not
// written.
inline void writeLineRecord(const inkband::LineState &s, inkband::BlockNode &block, const uint8_t *d) {
    uint16_t length;
    if (s.blank == 1) {
        *block.cur++ = 0x80;
        length = 1;
    } else {
        uint16_t a = 0;
        // A firstByte of 0 must skip this call, which would otherwise write a code for no zeros.
        if (s.firstByte != 0) a = encodeLeadingBlank(block.cur, static_cast<int16_t>(s.firstByte));
        const uint16_t dd = encodeRuns(block.cur + a, d + s.firstByte, static_cast<uint16_t>(s.lastByte - s.firstByte + 1));
        block.cur += static_cast<uint16_t>(a + dd);
        *block.cur++ = 0x80;
        length = static_cast<uint16_t>(a + dd + 1);
    }
    // The length is a 16-bit field, low byte first, in bytes 3 and 4 of the block. Adding 3 to FF
    // 00 gives 02 01, and the sum wraps at 65536.
    const unsigned field = block.start[3] | (block.start[4] << 8);
    const unsigned sum = (field + length) & 0xFFFF;
    block.start[3] = static_cast<uint8_t>(sum & 0xFF);
    block.start[4] = static_cast<uint8_t>(sum >> 8);
}

// Decodes run codes until 0x80 or the end of the input; false on a code that
// runs past the input.
inline bool decodeRuns(const uint8_t *code, size_t length, std::vector<uint8_t> &bytes, size_t *consumed = nullptr) {
    // Decoded bytes are appended to what the vector already holds, and those decoded before a bad
    // code stay there.
    size_t i = 0;
    while (i < length) {
        const uint8_t k = code[i++];
        if (k == 0x80) break;
        if (k < 0x80) {
            if (i + k + 1 > length) return false;
            bytes.insert(bytes.end(), code + i, code + i + k + 1);
            i += k + 1u;
        } else {
            if (i + 1 > length) return false;
            // The inverse of the encoders' 1 - n: code D5 is 213, and 257 - 213 = 44 copies.
            bytes.insert(bytes.end(), 257u - k, code[i]);
            i += 1;
        }
    }
    // Set only on success, and it counts the 0x80 that ended the line, so the next line's codes
    // start at this offset.
    if (consumed != nullptr) *consumed = i;
    return true;
}

} // namespace plain
