// Pixel extent: the worked cases, the refusals, and the fast scans against
// the plain pixel-by-pixel rules on random lines of every bit depth.
#include <gtest/gtest.h>

#include "encode/pixel_extent.h"
#include "plain_encoding.h"
#include "test_lines.h"

using namespace inkband;
using encodeTest::Bytes;
using encodeTest::hexBytes;

namespace {

// One call to findPixelExtent: bytes is the line as hex text, bits the pixel depth, and start and
// count a range in pixels. The After fields hold what the two in-out arguments must contain when
// the call returns.
struct ExtentCase {
    const char *bytes;
    int16_t bits, start, count;
    int16_t result, startAfter, countAfter;
};

// Pixel 0 sits in the high bits of byte 0. In the first case 0x18 is byte 1, whose fourth and
// fifth bits are set, so the ink covers pixels 8 + 3 = 11 and 12 and the range shrinks to start
// 11, count 2.
TEST(FindPixelExtent, WorkedCases) {
    const ExtentCase cases[] = {
        {"00 18 00", 1, 0, 24, 0, 11, 2},
        {"0C", 2, 1, 2, 0, 2, 1},
        {"00 00 00", 1, 3, 8, 0, 3, 0},           // no ink: start stays, count 0
        {"00", 1, 5, 0, 0, 5, 0},                  // empty range
        {"FF FF", 1, 3, 10, 0, 3, 10},             // ink through the whole range
        {"80 00 00 01", 1, 1, 30, 0, 1, 0},        // ink only outside the range
        {"12 34", 4, 1, 2, 0, 1, 2},
        {"00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 40", 2, 0, 80, 0, 76, 1},
        {"FF", 8, 0, 1, 0, 0, 1},
        {"00 00 07 00", 8, 0, 4, 0, 2, 1},
    };
    for (const ExtentCase &c : cases) {
        const Bytes line = hexBytes(c.bytes);
        // The function rewrites both arguments, so each case works on copies and the table keeps
        // the inputs.
        int16_t start = c.start, count = c.count;
        EXPECT_EQ(findPixelExtent(line.data(), c.bits, start, count), c.result) << c.bytes;
        EXPECT_EQ(start, c.startAfter) << c.bytes;
        EXPECT_EQ(count, c.countAfter) << c.bytes;
    }
}

// The refused depths are those that do not divide 8 or lie outside 1 to 8. The last kind of
// refusal is a range whose end does not fit in int16_t, such as 32000 + 1000 or 32767 + 1.
TEST(FindPixelExtent, RefusesBadArgumentsWithoutChangingStartOrCount) {
    const uint8_t line[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    struct Refused {
        const uint8_t *data;
        int16_t bits, start, count;
    };
    const Refused cases[] = {
        {line, 3, 0, 8},      {line, 0, 0, 8},       {line, -1, 0, 8},   {line, 16, 0, 8},
        {line, 1, -1, 8},     {line, 1, 0, -2},      {line, 1, 32000, 1000},
        {nullptr, 1, 0, 8},   {line, 1, 32767, 1},
    };
    for (const Refused &c : cases) {
        int16_t start = c.start, count = c.count;
        EXPECT_EQ(findPixelExtent(c.data, c.bits, start, count), -1) << c.bits << " " << c.start << " " << c.count;
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(count, c.count);
    }
    // A range may end exactly at pixel 32767.
    Bytes wide(4096, 0);
    // Byte 4095 holds pixels 32760 to 32767, and 0x02 is the seventh of its eight bits. The
    // range's exclusive end is 32767, so this is the last pixel it can contain.
    wide[4095] = 0x02; // pixel 32766
    int16_t start = 0, count = 32767;
    EXPECT_EQ(findPixelExtent(wide.data(), 1, start, count), 0);
    EXPECT_EQ(start, 32766);
    EXPECT_EQ(count, 1);
}

// Unlike ExtentCase, startAfter and countAfter are in bytes here: the byte with the first ink
// pixel, and the number of whole bytes strictly between the two edge bytes.
struct EdgeCase {
    const char *bytes;
    int16_t bits, start, count;
    int16_t startAfter, countAfter;
    uint8_t firstEdge, lastEdge;
    const char *stored; // the line once the edge bytes are stored
};

// In the first case pixels 3 to 12 are inked. The start byte keeps 0xFF >> 3 = 0x1F, and the end
// byte keeps its top five pixels, 0xF8. No whole byte lies between them, so the count is 0.
TEST(MaskEdgeBytes, WorkedCases) {
    const EdgeCase cases[] = {
        {"FF FF", 1, 3, 10, 0, 0, 0x1F, 0xF8, "1F F8"},
        {"FF", 1, 2, 3, 0, 0, 0x38, 0x00, "38"},          // one byte, the stretch ends inside it
        {"12 34", 4, 1, 2, 0, 0, 0x02, 0x30, "02 30"},
        {"40 01", 2, 0, 8, 0, 1, 0x40, 0x00, "40 01"},    // the stretch ends on a byte boundary
        {"00 00", 1, 0, 16, 0, 0, 0x00, 0x00, "00 00"},   // no ink: nothing is stored
        {"FF 00 00 FF", 1, 4, 24, 0, 2, 0x0F, 0xF0, "0F 00 00 F0"},
        {"00 12 70 8F 34", 4, 0, 9, 1, 2, 0x12, 0x30, "00 12 70 8F 30"},
    };
    for (const EdgeCase &c : cases) {
        Bytes line = hexBytes(c.bytes);
        int16_t start = c.start, count = c.count;
        // The 0xAA filler shows that both entries are really written, even where the expected edge
        // is 0.
        uint8_t edges[2] = {0xAA, 0xAA};
        ASSERT_EQ(maskEdgeBytes(line.data(), c.bits, start, count, edges), 0) << c.bytes;
        EXPECT_EQ(start, c.startAfter) << c.bytes;
        EXPECT_EQ(count, c.countAfter) << c.bytes;
        EXPECT_EQ(edges[0], c.firstEdge) << c.bytes;
        EXPECT_EQ(edges[1], c.lastEdge) << c.bytes;
        // A zero edge means there is nothing to store. In the "40 01" case the last edge is 0
        // because the stretch fills byte 1 completely, and that byte must keep its 01.
        if (edges[0] != 0) line[static_cast<size_t>(firstEdgePosition(start))] = edges[0];
        if (edges[1] != 0) line[static_cast<size_t>(lastEdgePosition(start, count))] = edges[1];
        EXPECT_TRUE(encodeTest::sameBytes(line, hexBytes(c.stored))) << c.bytes;
    }
}

// The order of the calls matters. The null line must leave the filler in edges, while the unusable
// depth after it is refused only once edges has been cleared. All three calls share start and
// count, so the final checks cover every refusal.
TEST(MaskEdgeBytes, RefusesNullsAndBadRanges) {
    uint8_t line[2] = {0xFF, 0xFF};
    uint8_t edges[2] = {0xAA, 0xAA};
    int16_t start = 0, count = 8;
    EXPECT_EQ(maskEdgeBytes(line, 1, start, count, nullptr), -1);
    EXPECT_EQ(maskEdgeBytes(nullptr, 1, start, count, edges), -1);
    EXPECT_EQ(edges[0], 0xAA); // nothing written for a null line
    EXPECT_EQ(maskEdgeBytes(line, 3, start, count, edges), -1);
    EXPECT_EQ(edges[0], 0);
    EXPECT_EQ(edges[1], 0);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(count, 8);
}

// shift is the base-2 logarithm of the pixels per byte, so 3 means 1-bit pixels. blank is the
// expected return value, 1 for no ink and 0 for ink.
struct MeasureCase {
    const char *bytes;
    int16_t shift, width, leftBlank, rightBlank;
    int16_t blank;
    int32_t firstByte, lastByte;
};

// Byte positions come from whole bytes, and pixels decide only whether the line is blank. In "80
// 00 10 01" the ink within the range is in byte 2, yet the positions stay 0 and 3.
TEST(MeasureLine, WorkedCases) {
    const MeasureCase cases[] = {
        {"00 80 00 01", 3, 32, 0, 0, 0, 1, 3},
        {"80", 3, 8, 1, 0, 1, 0, 0},                 // the only set bit is outside the pixel range
        {"00 00 00", 3, 24, 0, 0, 1, 0, 0},
        {"80 00 00 01", 3, 32, 1, 1, 1, 0, 0},       // ink only outside, at both ends
        {"80 00 10 01", 3, 32, 1, 1, 0, 0, 3},       // ink inside as well: whole-byte positions stand
        {"F0 0F", 2, 8, 2, 2, 1, 0, 0},
        {"FF", 3, 8, 3, 5, 1, 0, 0},                 // empty pixel range inside one byte
        {"00 34", 1, 4, 1, 1, 0, 1, 1},
    };
    for (const MeasureCase &c : cases) {
        Bytes line = hexBytes(c.bytes);
        const PlaneLine plane{line.data(), c.width, c.leftBlank, c.rightBlank, 0};
        // Starting from -5 proves that a blank line sets both positions to 0 rather than leaving
        // them alone.
        int32_t first = -5, last = -5;
        EXPECT_EQ(measureLine(plane, c.shift, first, last), c.blank) << c.bytes;
        EXPECT_EQ(first, c.firstByte) << c.bytes;
        EXPECT_EQ(last, c.lastByte) << c.bytes;
    }
    // No data, or leftBlank == width: blank, and nothing is read.
    int32_t first = -5, last = -5;
    EXPECT_EQ(measureLine(PlaneLine{nullptr, 16, 0, 0, 0}, 3, first, last), 1);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
    // Address 8 is not a buffer, so touching the data would most likely crash the test. The equal
    // blank and width must settle the answer first.
    EXPECT_EQ(measureLine(PlaneLine{reinterpret_cast<uint8_t *>(8), 16, 16, 0, 0}, 3, first, last), 1);
}

// Turns bits per pixel into the shift measureLine expects, for example 2 bits, 4 pixels per byte,
// shift 2.
int shiftOf(int bits) { return bits == 1 ? 3 : bits == 2 ? 2 : bits == 4 ? 1 : 0; }

// Random lines of every bit depth and texture, random ranges; each line
// buffer ends at the last byte of the range.
TEST(PixelExtent, FastScansAgreeWithThePlainRulesOnRandomLines) {
    encodeTest::LineMaker maker(11);
    for (int bits : {1, 2, 4, 8}) {
        const int ppb = 8 / bits;
        for (encodeTest::Texture texture : encodeTest::allTextures) {
            for (int round = 0; round < 600; ++round) {
                // The first 300 rounds use short lines, where a range often starts and ends in the
                // same or neighbouring bytes. The rest use longer ones, which exercise the scans
                // over whole bytes.
                const int width = maker.below(round < 300 ? 64 : 2000);
                const int start = width == 0 ? 0 : maker.below(width + 1);
                const int count = maker.below(width - start + 1);
                // With 1-bit pixels, start 3 and count 10, the last pixel is 12 and the buffer
                // gets 12 / 8 + 1 = 2 bytes. An empty range still gets the byte that holds start,
                // so the buffer is never empty.
                const size_t bytes = count > 0 ? static_cast<size_t>((start + count - 1) / ppb + 1) : static_cast<size_t>(start / ppb + 1);
                Bytes line = maker.line(texture, bytes);
                SCOPED_TRACE(testing::Message() << "bits " << bits << " start " << start << " count " << count);

                int16_t s1 = static_cast<int16_t>(start), c1 = static_cast<int16_t>(count);
                int16_t s2 = s1, c2 = c1;
                ASSERT_EQ(findPixelExtent(line.data(), static_cast<int16_t>(bits), s1, c1),
                          plain::findPixelExtent(line.data(), static_cast<int16_t>(bits), s2, c2));
                ASSERT_EQ(s1, s2);
                ASSERT_EQ(c1, c2);

                // The extent calls have narrowed both copies, so the original range is restored
                // before the edge functions run.
                s1 = s2 = static_cast<int16_t>(start);
                c1 = c2 = static_cast<int16_t>(count);
                uint8_t e1[2], e2[2];
                ASSERT_EQ(maskEdgeBytes(line.data(), static_cast<int16_t>(bits), s1, c1, e1),
                          plain::maskEdgeBytes(line.data(), static_cast<int16_t>(bits), s2, c2, e2));
                ASSERT_EQ(s1, s2);
                ASSERT_EQ(c1, c2);
                ASSERT_EQ(e1[0], e2[0]);
                ASSERT_EQ(e1[1], e2[1]);

                // measureLine over the same range as a plane line.
                const int rightBlank = width - start - count;
                // The three parts add up to width again, so the pixels between the two blanks are
                // exactly the range used above.
                const PlaneLine plane{line.data(), static_cast<int16_t>(start + count + rightBlank),
                                      static_cast<int16_t>(start), static_cast<int16_t>(rightBlank), 0};
                int32_t f1, l1, f2, l2;
                const int16_t shift = static_cast<int16_t>(shiftOf(bits));
                ASSERT_EQ(measureLine(plane, shift, f1, l1), plain::measureLine(plane, shift, f2, l2));
                ASSERT_EQ(f1, f2);
                ASSERT_EQ(l1, l2);
            }
        }
    }
}

} // namespace
