// The six-plane split: the worked cases, and the split followed by the
// recorded caller writes against the plain split that writes the caller's
// bytes first and converts them afterwards.
#include <gtest/gtest.h>

#include <array>

#include "encode/six_plane_split.h"
#include "output/line_intake.h"
#include "plain_encoding.h"
#include "test_lines.h"

using namespace inkband;
using encodeTest::Bytes;
using encodeTest::hexBytes;

namespace {

constexpr uint8_t untouched = 0xEE; // scratch bytes the split must not write

// A context in the six-plane layout with scratch lines of the page-set-up
// length, ((8 >> shift) * lineWidth + 7) / 8 + 1 bytes, filled with
// `untouched`.
struct SplitPage {
    OutputContext context{};
    std::array<Bytes, maxPlanes> scratch;

    explicit SplitPage(int16_t lineWidth, int16_t inShift = 1, const std::array<int16_t, maxPlanes> &outShifts = {1, 1, 1, 1, 1, 1}) {
        context.planeMode = 4;
        context.inputPlaneCount = 3;
        context.outputPlaneCount = 6;
        context.bandHeight = 8;
        context.lineWidth = lineWidth;
        for (int j = 0; j < maxPlanes; ++j) {
            context.planes[j].pixelShift = inShift;
            context.planes[j].sourceShift = outShifts[static_cast<size_t>(j)];
            context.planes[j].cur = initialLineState;
            scratch[static_cast<size_t>(j)].assign(static_cast<size_t>(((8 >> outShifts[static_cast<size_t>(j)]) * lineWidth + 7) / 8 + 1), untouched);
            context.lineScratch[j] = scratch[static_cast<size_t>(j)].data();
            context.planeLines[j].data = context.lineScratch[j];
        }
    }
    SplitPage(const SplitPage &) = delete;
};

void split(SplitPage &page, const LineInput &line) {
    CallerEdits edits;
    splitIntake(page.context, line, edits);
    applyCallerEdits(line, edits);
}

void expectState(const LineState &s, int16_t blank, int32_t first, int32_t last) {
    EXPECT_EQ(s.blank, blank);
    EXPECT_EQ(s.firstByte, first);
    EXPECT_EQ(s.lastByte, last);
}

struct SplitCase {
    const char *in;
    int16_t width, leftBlank, rightBlank;
    const char *callerAfter, *plane0, *plane3;
    int16_t outWidth;
    int32_t firstByte, lastByte;
};

TEST(SplitIntake, WorkedCases) {
    const SplitCase cases[] = {
        // 8F holds levels 8 and 15, which read as 0; level 6 is 0B in both sets.
        {"00 12 70 8F 34", 10, 0, 0, "00 12 70 8F 34", "00 13 C0 00 57", "00 24 D0 00 68", 10, 1, 4},
        // Width 9: pixel 9 lies outside the range and is cleared; a sixth byte 00.
        {"00 12 70 8F 34", 9, 0, 0, "00 12 70 8F 30", "00 13 C0 00 50 00", "00 24 D0 00 60 00", 12, 1, 4},
        {"77 77 77", 6, 3, 0, "00 07 77", "00 0C CC", "00 0D DD", 6, 1, 2},
        {"F6 6F", 4, 1, 1, "06 60", "0B B0", "0B B0", 4, 0, 1},
    };
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(c.in);
        SplitPage page(16);
        Bytes caller = hexBytes(c.in);
        const Bytes given = caller;
        LineInput line{};
        line.lineNumber = 13;
        line.planes[0] = PlaneLine{caller.data(), c.width, c.leftBlank, c.rightBlank, 0};
        CallerEdits edits;
        splitIntake(page.context, line, edits);
        EXPECT_TRUE(encodeTest::sameBytes(caller, given)); // the split itself only reads
        applyCallerEdits(line, edits);
        EXPECT_TRUE(encodeTest::sameBytes(caller, hexBytes(c.callerAfter)));

        const Bytes plane0 = hexBytes(c.plane0);
        const Bytes plane3 = hexBytes(c.plane3);
        EXPECT_TRUE(encodeTest::sameBytes(page.scratch[0].data(), plane0));
        EXPECT_TRUE(encodeTest::sameBytes(page.scratch[3].data(), plane3));
        EXPECT_EQ(page.scratch[0][plane0.size()], untouched);
        for (int j : {0, 3}) {
            EXPECT_EQ(page.context.planeLines[j].data, page.context.lineScratch[j]);
            EXPECT_EQ(page.context.planeLines[j].width, c.outWidth);
            EXPECT_EQ(page.context.planeLines[j].leftBlank, 0);
            EXPECT_EQ(page.context.planeLines[j].rightBlank, 0);
            expectState(page.context.planes[j].cur, 0, c.firstByte, c.lastByte);
            EXPECT_EQ(page.context.planes[j].cur.lineInBand, 5);
            EXPECT_EQ(page.context.planes[j].cur.bandIndex, 1);
        }
    }
}

TEST(SplitIntake, APlaneWithoutDataMakesBothItsOutputPlanesBlank) {
    SplitPage page(8);
    Bytes p0 = hexBytes("11 22 33 44");
    Bytes p2 = hexBytes("00 00 05 00");
    LineInput line{};
    line.lineNumber = 21;
    line.planes[0] = PlaneLine{p0.data(), 8, 0, 0, 0};
    line.planes[1] = PlaneLine{nullptr, 8, 0, 0, 0};
    line.planes[2] = PlaneLine{p2.data(), 8, 0, 0, 0};
    split(page, line);
    for (int j : {1, 4}) {
        expectState(page.context.planes[j].cur, 1, 0, 0);
        EXPECT_EQ(page.context.planes[j].cur.lineInBand, 5);
        EXPECT_EQ(page.context.planes[j].cur.bandIndex, 2);
        EXPECT_EQ(page.context.planes[j].cur.lineNumber, 21);
        EXPECT_EQ(page.context.planeLines[j].width, 8);
        EXPECT_EQ(page.scratch[static_cast<size_t>(j)][0], untouched);
    }
    for (int j : {0, 3}) expectState(page.context.planes[j].cur, 0, 0, 3);
    for (int j : {2, 5}) expectState(page.context.planes[j].cur, 0, 2, 2);
    EXPECT_TRUE(encodeTest::sameBytes(page.scratch[0].data(), hexBytes("11 33 55 77")));
    EXPECT_TRUE(encodeTest::sameBytes(page.scratch[5].data(), hexBytes("00 00 0A 00")));
}

TEST(SplitIntake, LeftBlankEqualToWidthIsBlankAndNotRead) {
    SplitPage page(8);
    uint8_t ink[4] = {0x77, 0x77, 0x77, 0x77};
    LineInput line{};
    line.planes[0] = PlaneLine{ink, 8, 8, 0, 0};
    line.planes[1] = PlaneLine{ink, 8, 8, 0, 0};
    line.planes[2] = PlaneLine{ink, 8, 8, 0, 0};
    split(page, line);
    for (int j = 0; j < 6; ++j) expectState(page.context.planes[j].cur, 1, 0, 0);
    EXPECT_EQ(ink[0], 0x77);
}

// --------------------------------------------------------------------------
// Against the plain split.

struct Geometry {
    int width, leftBlank, rightBlank;
};

Geometry randomGeometry(encodeTest::LineMaker &maker, int lineWidth) {
    Geometry g{};
    g.width = maker.below(lineWidth + 1);
    g.leftBlank = g.width == 0 ? 0 : maker.below(g.width + 1);
    g.rightBlank = maker.below(g.width - g.leftBlank + 1);
    if (maker.below(4) == 0) g.rightBlank = 0;
    if (maker.below(4) == 0) g.leftBlank = 0;
    return g;
}

// Bytes 0 to the end of the byte range of a plane with this geometry.
size_t inputBytes(const Geometry &g, int inShift) {
    const int n = ((g.width - g.rightBlank - 1) >> inShift) + 1;
    return n > 0 ? static_cast<size_t>(n) : 1;
}

// Runs both splits on copies of the same caller buffers; each plane reads
// buffer `buffer` from `offset` on (planes may share a buffer and overlap).
// Buffers end at the last byte a plane may read, for the sanitizers.
struct PlaneRecipe {
    bool hasData;
    size_t buffer;
    size_t offset;
    Geometry geometry;
};

using Buffers = std::array<Bytes, 3>;

// With `kept`, the fast split runs in that page, which earlier lines have
// gone through: its scratch lines then hold their leftovers.
testing::AssertionResult splitsAgree(int16_t lineWidth, int16_t inShift, const std::array<int16_t, maxPlanes> &outShifts,
                                     const Buffers &buffers, const PlaneRecipe (&recipes)[3], int32_t lineNumber,
                                     SplitPage *kept = nullptr) {
    SplitPage fresh(kept != nullptr ? 0 : lineWidth, inShift, outShifts);
    SplitPage &fast = kept != nullptr ? *kept : fresh;
    SplitPage reference(lineWidth, inShift, outShifts);
    Buffers fastBytes = buffers;
    Buffers referenceBytes = buffers;
    LineInput fastLine{};
    LineInput referenceLine{};
    fastLine.lineNumber = referenceLine.lineNumber = lineNumber;
    for (int i = 0; i < 3; ++i) {
        const PlaneRecipe &s = recipes[i];
        const PlaneLine geometry{nullptr, static_cast<int16_t>(s.geometry.width), static_cast<int16_t>(s.geometry.leftBlank),
                                 static_cast<int16_t>(s.geometry.rightBlank), 0};
        fastLine.planes[i] = geometry;
        referenceLine.planes[i] = geometry;
        if (s.hasData) {
            fastLine.planes[i].data = fastBytes[s.buffer].data() + s.offset;
            referenceLine.planes[i].data = referenceBytes[s.buffer].data() + s.offset;
        }
    }
    split(fast, fastLine);
    plain::splitIntake(reference.context, referenceLine);

    for (size_t b = 0; b < buffers.size(); ++b) {
        if (!encodeTest::sameBytes(fastBytes[b], referenceBytes[b])) return testing::AssertionFailure() << "caller buffer " << b << " differs";
    }
    for (int j = 0; j < maxPlanes; ++j) {
        const PlaneLine &a = fast.context.planeLines[j];
        const PlaneLine &b = reference.context.planeLines[j];
        const LineState &x = fast.context.planes[j].cur;
        const LineState &y = reference.context.planes[j].cur;
        if (a.width != b.width || a.leftBlank != b.leftBlank || a.rightBlank != b.rightBlank) {
            return testing::AssertionFailure() << "plane " << j << " geometry " << a.width << "/" << a.leftBlank << "/"
                                               << a.rightBlank << " expected " << b.width << "/" << b.leftBlank << "/" << b.rightBlank;
        }
        if (x.blank != y.blank || x.firstByte != y.firstByte || x.lastByte != y.lastByte || x.lineInBand != y.lineInBand ||
            x.bandIndex != y.bandIndex || x.lineNumber != y.lineNumber) {
            return testing::AssertionFailure() << "plane " << j << " line state " << x.blank << " " << x.firstByte << " "
                                               << x.lastByte << " expected " << y.blank << " " << y.firstByte << " " << y.lastByte;
        }
        if (x.blank == 1 && !recipes[j % 3].hasData) continue;
        // The converted bytes are the first width >> shift of the scratch line;
        // behind them the split writes nothing.
        const size_t converted = static_cast<size_t>(a.width >> fast.context.planes[j].sourceShift);
        const bool converts = recipes[j % 3].hasData && recipes[j % 3].geometry.leftBlank != recipes[j % 3].geometry.width;
        if (!converts) continue;
        // A plane that comes out blank may keep its scratch line as it was;
        // an inked one reads as the plain split leaves it.
        if (x.blank != 1) {
            const Bytes expected(reference.scratch[static_cast<size_t>(j)].begin(),
                                 reference.scratch[static_cast<size_t>(j)].begin() + static_cast<std::ptrdiff_t>(converted));
            auto same = encodeTest::sameBytes(fast.scratch[static_cast<size_t>(j)].data(), expected);
            if (!same) return same << " in plane " << j;
        }
        for (size_t k = converted; kept == nullptr && k < fast.scratch[static_cast<size_t>(j)].size(); ++k) {
            if (fast.scratch[static_cast<size_t>(j)][k] != untouched) {
                return testing::AssertionFailure() << "plane " << j << " scratch byte " << k << " written behind the line";
            }
        }
    }
    return testing::AssertionSuccess();
}

// Separate caller buffers: the layout's path (4-bit in and out).
TEST(SplitIntake, AgreesWithThePlainSplitOnRandomLines) {
    encodeTest::LineMaker maker(17);
    for (int round = 0; round < 4000; ++round) {
        const int16_t lineWidth = static_cast<int16_t>(maker.below(round < 2000 ? 48 : 4000));
        PlaneRecipe recipes[3];
        Buffers buffers;
        for (size_t i = 0; i < 3; ++i) {
            recipes[i].geometry = randomGeometry(maker, lineWidth);
            recipes[i].hasData = maker.below(10) != 0;
            recipes[i].buffer = i;
            recipes[i].offset = 0;
            buffers[i] = maker.line(encodeTest::allTextures[maker.below(6)], inputBytes(recipes[i].geometry, 1));
        }
        ASSERT_TRUE(splitsAgree(lineWidth, 1, {1, 1, 1, 1, 1, 1}, buffers, recipes, maker.below(1 << 20))) << "round " << round;
    }
}

// Lines one after the other through one page: wider and narrower ones, ink
// that moves, planes without data or blank, in the layout's format and in
// others.  The split clears only what earlier lines may have left, and every
// inked line still reads as the plain split leaves it.
TEST(SplitIntake, LinesOneAfterTheOtherReadAsAFreshSplit) {
    encodeTest::LineMaker maker(29);
    constexpr int16_t lineWidth = 600;
    struct Run {
        int16_t inShift;
        std::array<int16_t, maxPlanes> outShifts;
    };
    const Run runs[] = {{1, {1, 1, 1, 1, 1, 1}}, {1, {1, 2, 3, 1, 1, 2}}, {2, {2, 3, 2, 3, 2, 3}}};
    for (const Run &run : runs) {
        SplitPage kept(lineWidth, run.inShift, run.outShifts);
        for (int round = 0; round < 1500; ++round) {
            PlaneRecipe recipes[3];
            Buffers buffers;
            for (size_t i = 0; i < 3; ++i) {
                recipes[i].geometry = randomGeometry(maker, maker.below(3) == 0 ? 40 : lineWidth);
                recipes[i].hasData = maker.below(10) != 0;
                recipes[i].buffer = i;
                recipes[i].offset = 0;
                buffers[i] = maker.line(encodeTest::allTextures[maker.below(6)], inputBytes(recipes[i].geometry, run.inShift));
            }
            ASSERT_TRUE(splitsAgree(lineWidth, run.inShift, run.outShifts, buffers, recipes, round, &kept))
                << "round " << round << " in " << run.inShift;
        }
    }
}

// Planes that share or overlap one buffer, with different geometry: each
// plane reads the bytes as the planes before it left them.
TEST(SplitIntake, OverlappingPlanesReadTheWritesOfThePlanesBeforeThem) {
    encodeTest::LineMaker maker(19);
    for (int round = 0; round < 3000; ++round) {
        const int16_t lineWidth = static_cast<int16_t>(1 + maker.below(round < 1500 ? 40 : 600));
        Buffers buffers;
        buffers[0] = maker.line(maker.below(2) ? encodeTest::Texture::dense : encodeTest::Texture::sparse,
                                static_cast<size_t>(lineWidth) + 8);
        PlaneRecipe recipes[3];
        for (int i = 0; i < 3; ++i) {
            recipes[i].geometry = randomGeometry(maker, lineWidth);
            recipes[i].hasData = maker.below(8) != 0;
            recipes[i].buffer = 0;
            recipes[i].offset = static_cast<size_t>(maker.below(4));
        }
        ASSERT_TRUE(splitsAgree(lineWidth, 1, {1, 1, 1, 1, 1, 1}, buffers, recipes, round)) << "round " << round;
    }
}

// Other pixel formats take the general bit walk: input shift at most the
// output shift.
TEST(SplitIntake, OtherPixelFormatsFollowTheBitWalk) {
    encodeTest::LineMaker maker(23);
    for (int round = 0; round < 3000; ++round) {
        const int16_t inShift = static_cast<int16_t>(maker.below(4));
        std::array<int16_t, maxPlanes> outShifts{};
        for (auto &s : outShifts) s = static_cast<int16_t>(inShift + maker.below(4 - inShift));
        const int16_t lineWidth = static_cast<int16_t>(maker.below(round < 1500 ? 40 : 2000));
        PlaneRecipe recipes[3];
        Buffers buffers;
        for (size_t i = 0; i < 3; ++i) {
            recipes[i].geometry = randomGeometry(maker, lineWidth);
            recipes[i].hasData = maker.below(10) != 0;
            recipes[i].buffer = i;
            recipes[i].offset = 0;
            buffers[i] = maker.line(encodeTest::allTextures[maker.below(6)], inputBytes(recipes[i].geometry, inShift));
        }
        ASSERT_TRUE(splitsAgree(lineWidth, inShift, outShifts, buffers, recipes, round))
            << "round " << round << " in " << inShift;
    }
}

} // namespace
