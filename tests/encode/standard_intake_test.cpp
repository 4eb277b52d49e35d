// The standard intake: the worked cases and the intake against the plain
// rules on random planes, with and without ternary packing.
#include <gtest/gtest.h>

#include "encode/standard_intake.h"
#include "output/line_intake.h"
#include "plain_encoding.h"
#include "test_lines.h"

using namespace inkband;
using encodeTest::Bytes;
using encodeTest::hexBytes;

namespace {

// Builds a zeroed context with a band height of 8 and equal input and output plane counts, so that
// each test sets only the pixel format and the packing. Each plane in use starts its current line
// from initialLineState, and planes past the count stay zero.
OutputContext contextFor(int planes, int16_t pixelShift, int16_t ternaryPack) {
    OutputContext context{};
    context.inputPlaneCount = static_cast<int16_t>(planes);
    context.outputPlaneCount = static_cast<int16_t>(planes);
    context.bandHeight = 8;
    for (int i = 0; i < planes; ++i) {
        context.planes[i].pixelShift = pixelShift;
        context.planes[i].ternaryPack = ternaryPack;
        context.planes[i].cur = initialLineState;
    }
    return context;
}

// Checks the range measured within the line (blank, firstByte, lastByte) together with the line's
// place in the band, since a blank line has to get its place too.
void expectState(const LineState &s, int16_t blank, int32_t first, int32_t last, int16_t lineInBand,
                 int32_t bandIndex, int32_t lineNumber) {
    EXPECT_EQ(s.blank, blank);
    EXPECT_EQ(s.firstByte, first);
    EXPECT_EQ(s.lastByte, last);
    EXPECT_EQ(s.lineInBand, lineInBand);
    EXPECT_EQ(s.bandIndex, bandIndex);
    EXPECT_EQ(s.lineNumber, lineNumber);
}

TEST(StandardIntake, BlankPlanesStillGetTheirPlaceInTheBand) {
    OutputContext context = contextFor(2, 3, 0);
    uint8_t ink[2] = {0xFF, 0xFF};
    LineInput line{};
    line.lineNumber = 21;
    line.planes[0] = PlaneLine{nullptr, 16, 0, 0, 0};
    line.planes[1] = PlaneLine{ink, 16, 16, 0, 0}; // leftBlank == width: not read
    standardIntake(context, line);
    for (int i = 0; i < 2; ++i) expectState(context.planes[i].cur, 1, 0, 0, 5, 2, 21);
    // A blank plane still hands its data pointer on; only the line state says that there is
    // nothing to encode.
    EXPECT_EQ(context.planeLines[1].data, ink);
    EXPECT_EQ(ink[0], 0xFF);
}

// At pixel shift 2 a byte holds four pixels, so 20 pixels take 5 bytes. The margins of one pixel
// leave pixels 1 to 18, which lie in bytes 0 to 4 (1 >> 2 and 18 >> 2). The ink of C0 and 03 sits
// in the margin pixels 0 and 19, yet both bytes count as inked.
TEST(StandardIntake, MeasuresTheCallersBytesInPlaceWithoutWritingThem) {
    OutputContext context = contextFor(1, 2, 0);
    Bytes bytes = hexBytes("C0 00 10 00 03");
    const Bytes before = bytes;
    LineInput line{};
    line.lineNumber = 8;
    line.planes[0] = PlaneLine{bytes.data(), 20, 1, 1, 0};
    standardIntake(context, line);
    EXPECT_EQ(context.planeLines[0].data, bytes.data());
    EXPECT_EQ(context.planeLines[0].width, 20);
    EXPECT_EQ(context.planeLines[0].leftBlank, 1);
    EXPECT_EQ(context.planeLines[0].rightBlank, 1);
    expectState(context.planes[0].cur, 0, 0, 4, 0, 1, 8); // whole-byte positions: the edge pixels stand
    EXPECT_TRUE(encodeTest::sameBytes(bytes, before));
}

// The margins leave pixels 4 to 19, bytes 1 to 4. C0 lies in the left margin and is cleared, then
// bytes 0 to 4 (00 16 95 80 21) pack into 00 85 7E 13. Four packed bytes make the width 16, and
// the first inked byte, 1, makes the left margin 4. The old bytes 21 00 stay behind the packed
// line.
TEST(StandardIntake, TernaryPackingRewritesTheCallersLine) {
    OutputContext context = contextFor(1, 2, 1);
    Bytes bytes = hexBytes("C0 16 95 80 21 00");
    LineInput line{};
    line.planes[0] = PlaneLine{bytes.data(), 24, 4, 4, 0};
    standardIntake(context, line);
    EXPECT_TRUE(encodeTest::sameBytes(bytes, hexBytes("00 85 7E 13 21 00")));
    EXPECT_EQ(context.planeLines[0].width, 16);
    EXPECT_EQ(context.planeLines[0].leftBlank, 4);
    EXPECT_EQ(context.planeLines[0].rightBlank, 0);
    expectState(context.planes[0].cur, 0, 1, 3, 0, 0, 0);
}

// The threes are pixels 0, 5, 10 and 15, one in each group of five, so all four packed bytes
// become 0. A line that turns blank only through packing is reported with leftBlank equal to the
// new width, 16.
TEST(StandardIntake, TernaryLineWhoseGroupsAllHoldAThreeIsBlank) {
    OutputContext context = contextFor(1, 2, 1);
    Bytes bytes = hexBytes("C0 30 0C 03 00");
    LineInput line{};
    line.planes[0] = PlaneLine{bytes.data(), 20, 0, 0, 0};
    standardIntake(context, line);
    EXPECT_EQ(context.planeLines[0].width, 16);
    EXPECT_EQ(context.planeLines[0].leftBlank, 16);
    expectState(context.planes[0].cur, 1, 0, 0, 0, 0, 0);
}

// Random planes of every format against the plain intake: plane lines,
// line states and the caller's bytes.
TEST(StandardIntake, AgreesWithThePlainIntakeOnRandomPlanes) {
    encodeTest::LineMaker maker(3);
    for (int round = 0; round < 3000; ++round) {
        const int planes = 1 + maker.below(4);
        OutputContext fast{};
        fast.inputPlaneCount = static_cast<int16_t>(planes);
        fast.bandHeight = static_cast<int16_t>(1 + maker.below(16));
        Bytes buffers[4];
        LineInput line{};
        line.lineNumber = maker.below(100000);
        for (int i = 0; i < planes; ++i) {
            const int16_t shift = static_cast<int16_t>(1 + maker.below(3));
            fast.planes[i].pixelShift = shift;
            // Packing is drawn only for 2-bit pixels, the format whose values 0 to 2 it groups.
            fast.planes[i].ternaryPack = shift == 2 && maker.below(2) == 0 ? 1 : 0;
            const int width = maker.below(round < 1500 ? 40 : 3000);
            const int leftBlank = width == 0 ? 0 : maker.below(width + 1);
            const int rightBlank = maker.below(width - leftBlank + 1);
            // The buffer ends at the last byte the margins leave readable. With no pixel left the
            // shift gives -1 and the sum 0, and the next line then makes the buffer one byte long.
            const size_t bytes = static_cast<size_t>(((width - rightBlank - 1) >> shift) + 1);
            buffers[i] = maker.line(encodeTest::allTextures[maker.below(6)], bytes > 0 ? bytes : 1);
            const bool noData = maker.below(8) == 0;
            line.planes[i] = PlaneLine{noData ? nullptr : buffers[i].data(), static_cast<int16_t>(width),
                                       static_cast<int16_t>(leftBlank), static_cast<int16_t>(rightBlank), 0};
        }
        // The copies have to be taken before either intake runs, because packing rewrites the
        // caller's bytes in place.
        OutputContext reference = fast;
        Bytes referenceBuffers[4];
        LineInput referenceLine = line;
        for (int i = 0; i < planes; ++i) {
            referenceBuffers[i] = buffers[i];
            // The copied line still points into the first set of buffers; without this the second
            // intake would read bytes that the first had already packed. A plane without data
            // keeps its null pointer.
            if (line.planes[i].data != nullptr) referenceLine.planes[i].data = referenceBuffers[i].data();
        }
        standardIntake(fast, line);
        plain::standardIntake(reference, referenceLine);
        for (int i = 0; i < planes; ++i) {
            SCOPED_TRACE(testing::Message() << "round " << round << " plane " << i);
            const PlaneLine &a = fast.planeLines[i];
            const PlaneLine &b = reference.planeLines[i];
            ASSERT_EQ(a.width, b.width);
            ASSERT_EQ(a.leftBlank, b.leftBlank);
            ASSERT_EQ(a.rightBlank, b.rightBlank);
            // The two intakes work on separate buffers, so the addresses differ and only their
            // being null can be compared.
            ASSERT_EQ(a.data == nullptr, b.data == nullptr);
            const LineState &x = fast.planes[i].cur;
            const LineState &y = reference.planes[i].cur;
            ASSERT_EQ(x.blank, y.blank);
            ASSERT_EQ(x.firstByte, y.firstByte);
            ASSERT_EQ(x.lastByte, y.lastByte);
            ASSERT_EQ(x.lineInBand, y.lineInBand);
            ASSERT_EQ(x.bandIndex, y.bandIndex);
            ASSERT_EQ(x.lineNumber, y.lineNumber);
            // Whole buffers are compared, which covers the bytes behind a packed line and the
            // buffers of planes passed without data.
            ASSERT_TRUE(encodeTest::sameBytes(buffers[i], referenceBuffers[i]));
        }
    }
}

} // namespace
