// The widest lines: a band of incompressible lines must never pass the end
// of its block or the 16-bit length of its band data command; a line whose
// record cannot fit is refused and the job goes on.  And a six-plane line
// of the widest widths keeps its ink.
#include <gtest/gtest.h>

#include "core/heap_seam.h"
#include "robustness_support.h"
#include "support/layouts.h"

using namespace inkband;
using namespace inkband::test;

namespace {

const std::vector<Layout> layouts = layoutsOf({"T1", "T2", "T3", "S3", "F2", "F3", "X1"});

// Clears the pixels at and behind `width` in the last byte.
void clearBehind(Bytes &bytes, int16_t width, int bits) {
    const int perByte = 8 / bits;
    const int used = width % perByte;
    if (used != 0 && !bytes.empty()) {
        bytes.back() &= static_cast<uint8_t>(0xFF << (8 - used * bits));
    }
}

// Decodes the stream and compares every line of the page's planes with the
// expected lines (line number -> bytes per output plane).
void expectDecodedLines(const Bytes &stream, const Layout &layout, const std::map<int32_t, std::vector<Bytes>> &want) {
    decode::DecodeOptions options;
    options.maxLineBytes = 20000;
    const decode::DecodeResult result = decode::decodeStream(stream, options);
    ASSERT_TRUE(result.ok) << result.error << " at " << result.errorOffset;
    ASSERT_EQ(result.pages.size(), 1u);
    const decode::DecodedPage &page = result.pages[0];
    for (size_t plane = 0; plane < layout.letters.size(); ++plane) {
        const auto found = page.lines.find(layout.letters[plane]);
        ASSERT_NE(found, page.lines.end()) << layout.label << " plane " << plane;
        const std::vector<Bytes> &lines = found->second;
        for (int32_t n = 0; n < static_cast<int32_t>(lines.size()) || want.count(n) != 0; ++n) {
            Bytes got = n < static_cast<int32_t>(lines.size()) ? lines[static_cast<size_t>(n)] : Bytes{};
            trimZeros(got);
            const auto expected = want.find(n);
            const Bytes none;
            const Bytes &bytes = expected == want.end() ? none : expected->second[plane];
            ASSERT_EQ(got.size(), bytes.size()) << layout.label << " plane " << plane << " line " << n;
            ASSERT_TRUE(got == bytes) << layout.label << " plane " << plane << " line " << n;
        }
    }
}

// The page's lines: noise lines, or for the six-plane layout lines inked at
// every pixel with no two neighbouring bytes equal.
std::vector<Bytes> pageLine(const Layout &layout, int16_t width, uint32_t seed) {
    std::vector<Bytes> planes;
    for (int p = 0; p < layout.inputPlanes; ++p) {
        const size_t size = lineBytes(width, 0, layout.bits[p]);
        Bytes bytes = layout.bits[p] == 4 ? inkedSplitLine(size, seed + p) : noise(size, seed + p);
        clearBehind(bytes, width, layout.bits[p]);
        planes.push_back(bytes);
    }
    return planes;
}

std::vector<Bytes> expectedPlanes(const Layout &layout, const std::vector<Bytes> &input) {
    std::vector<Bytes> out(layout.letters.size());
    for (size_t p = 0; p < input.size(); ++p) {
        if (layout.letters.size() == 6) {
            out[p] = remapped(input[p], firstSetLevels);
            out[p + 3] = remapped(input[p], secondSetLevels);
        } else {
            out[p] = input[p];
            trimZeros(out[p]);
        }
    }
    return out;
}

} // namespace

TEST(WideLines, IncompressibleBandsFitTheirBlocksOrTheLineIsRefused) {
    constexpr int16_t width = 32767;
    const int64_t liveBefore = heapSeam::counters().liveBlocks;
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.label);
        OutputContext *context = nullptr;
        ASSERT_EQ(OutputOpen(&context), rcOpened);
        const JobParams params = paramsFor(layout.label, width);
        ASSERT_EQ(OutputInitTwo(&context, &params, 495), rcOk);
        ASSERT_EQ(OutputInitPart(&context, &params), rcOk);
        Bytes stream;
        std::map<int32_t, std::vector<Bytes>> accepted;
        int refused = 0;
        for (int32_t n = 0; n < 24; ++n) {
            std::vector<Bytes> planes = pageLine(layout, width, static_cast<uint32_t>(n * 16 + 1));
            const std::vector<Bytes> before = planes;
            LineInput line{};
            line.lineNumber = n;
            for (int p = 0; p < layout.inputPlanes; ++p) {
                line.planes[p] = PlaneLine{planes[static_cast<size_t>(p)].data(), width, 0, 0, 0};
            }
            const ResultCode result = produceInto(&context, line, stream);
            if (result == rcInvalid) {
                ++refused;
                EXPECT_NE(n % 8, 0) << "the first line of a band always fits";
                EXPECT_EQ(planes, before) << "a refused line's bytes were written";
                continue;
            }
            ASSERT_EQ(result, rcOk) << "line " << n;
            accepted[n] = expectedPlanes(layout, planes);
        }
        ASSERT_EQ(flushInto(&context, stream), rcOk);
        OutputClose(&context);
        // 1-bit lines always fit; 2-bit and 4-bit bands of noise do not.
        if (layout.bits[0] == 1) {
            EXPECT_EQ(refused, 0);
        } else {
            EXPECT_GT(refused, 0);
        }
        expectDecodedLines(stream, layout, accepted);
    }
    EXPECT_EQ(heapSeam::counters().liveBlocks, liveBefore);
}

TEST(WideLines, SixPlaneLinesOfEveryWidestWidthKeepTheirInk) {
    const Layout &layout = layouts.back();
    for (const int16_t width : {int16_t{32767}, int16_t{32766}, int16_t{32765}, int16_t{32764}, int16_t{301}}) {
        SCOPED_TRACE(width);
        OutputContext *context = nullptr;
        ASSERT_EQ(OutputOpen(&context), rcOpened);
        const JobParams params = paramsFor(layout.label, width);
        ASSERT_EQ(OutputInitTwo(&context, &params, 495), rcOk);
        ASSERT_EQ(OutputInitPart(&context, &params), rcOk);
        // Ink in the last bytes of the line only, so that the band is small.
        std::vector<Bytes> planes;
        LineInput line{};
        for (int p = 0; p < 3; ++p) {
            Bytes bytes(lineBytes(width, 0, 4), 0);
            for (size_t i = bytes.size() - 4; i < bytes.size(); ++i) {
                bytes[i] = static_cast<uint8_t>(0x11 * (p + 1) + i % 3);
            }
            clearBehind(bytes, width, 4);
            planes.push_back(bytes);
        }
        for (int p = 0; p < 3; ++p) {
            line.planes[p] = PlaneLine{planes[static_cast<size_t>(p)].data(), width, 0, 0, 0};
        }
        Bytes stream;
        ASSERT_EQ(produceInto(&context, line, stream), rcOk);
        ASSERT_EQ(flushInto(&context, stream), rcOk);
        OutputClose(&context);
        expectDecodedLines(stream, layout, {{0, expectedPlanes(layout, planes)}});
    }
}
