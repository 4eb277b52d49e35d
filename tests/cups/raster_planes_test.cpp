// The raster-to-planes unpacking, without CUPS: which configuration each
// header gives (or which reason it is refused with), and every colour order
// and depth unpacked into the levels of the configuration's planes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <tuple>

#include "inkband/configurations.hpp"
#include "raster_planes.h"

namespace inkband::cupsfilter {
namespace {

// A header as Ghostscript's cups device writes it.
RasterFormat formatFor(uint32_t space, uint32_t bits, uint32_t order, uint32_t width, uint32_t inks = 0,
                       uint32_t inkBits = 0) {
    // An unlisted space counts as one colour, which also lets the refused RGBA row of the first
    // test get a header; planPage must then turn it down for its colour space.
    const uint32_t colors = space == spaceCmyk ? 4 : (space == spaceCmy || space == spaceRgb || space == spaceSrgb) ? 3 : 1;
    RasterFormat format;
    format.width = width;
    // The unpacking tests work on a single line, so the height matters only in that planPage
    // refuses 0.
    format.height = 10;
    format.colorSpace = space;
    format.colorOrder = order;
    format.bitsPerColor = bits;
    format.inks = inks;
    format.inkBits = inkBits;
    // Rounded up to whole bytes: 33 pixels of 2 bits are 66 bits, so 9 bytes.
    const uint32_t colorBytes = (width * bits + 7) / 8;
    if (order == orderChunked) {
        // Three colours below 8 bits are padded to four slots, so 2-bit RGB takes 8 bits per
        // pixel, while 8-bit RGB takes 24. The line is rounded up as a whole: 7 pixels of 1-bit
        // RGB are 28 bits, so 4 bytes.
        format.bitsPerPixel = (colors == 3 && bits < 8 ? 4 : colors) * bits;
        format.bytesPerLine = (width * format.bitsPerPixel + 7) / 8;
    } else {
        format.bitsPerPixel = bits;
        // A banded line holds all its colours one after another, a planar line just one of them.
        // For 1-bit CMYK 33 pixels wide that is 20 bytes against 5. planPage checks this number,
        // so it has to agree with the order.
        format.bytesPerLine = order == orderBanded ? colorBytes * colors : colorBytes;
    }
    return format;
}

// One table serves both outcomes: with ok set, config is the whole configuration name, otherwise a
// fragment to be found in the error text.
TEST(RasterPlan, EachHeaderGivesItsConfigurationOrAReason) {
    struct Case {
        uint32_t space, bits, inks;
        const char *config; // or the part of the reason
        bool ok;
        uint32_t inkBits = 0;
    };
    // Inks 0 leaves the choice to planPage, which goes by colour space and depth. The ink depth of
    // 1 turns 8-bit RGB with three inks from T3 into T1, but 2-bit black stays S3 with it, because
    // samples of 4 bits or fewer arrive already halftoned.
    const Case cases[] = {
        {spaceK, 1, 0, "S1", true},         {spaceK, 2, 1, "S3", true},        {spaceW, 1, 0, "S1", true},
        {spaceCmy, 1, 0, "T1", true},       {spaceRgb, 2, 3, "T3", true},      {spaceCmyk, 1, 4, "F1", true},
        {spaceCmyk, 2, 0, "F3", true},      {spaceCmy, 4, 0, "X1", true},      {spaceRgb, 4, 6, "X1", true},
        {spaceRgb, 8, 0, "F3", true},       {spaceRgb, 8, 3, "T3", true},      {spaceSrgb, 16, 6, "X1", true},
        {spaceSw, 8, 1, "S3", true},        {spaceCmyk, 16, 0, "F3", true},    {spaceK, 8, 4, "F3", true},
        {spaceK, 4, 0, "cannot print with black", false},
        {spaceCmyk, 2, 3, "cannot print with three inks", false},
        {spaceK, 1, 4, "cannot print with four inks", false},
        {spaceCmy, 2, 6, "cannot print with six planes", false},
        {spaceCmyk, 3, 0, "3 bits per colour", false},
        {2 /* RGBA */, 8, 0, "colour space is RGBA", false},
        {spaceK, 1, 5, "asks for inks 5", false},
        // 8- and 16-bit pages halftoned by the filter to one bit per ink.
        {spaceSw, 8, 1, "S1", true, 1},     {spaceRgb, 8, 3, "T1", true, 1},   {spaceRgb, 16, 4, "F1", true, 1},
        {spaceCmyk, 8, 0, "F1", true, 1},   {spaceK, 2, 0, "S3", true, 1},
        {spaceRgb, 8, 6, "six planes have no layout at 1 bit", false, 1},
        {spaceRgb, 8, 4, "2 bits per ink", false, 2},
    };
    for (const Case &c : cases) {
        // All rows fail at the same source line, so the trace is what tells them apart.
        SCOPED_TRACE(std::string(colorSpaceName(c.space)) + " " + std::to_string(c.bits) + " bits, inks " +
                     std::to_string(c.inks));
        std::string error;
        const auto plan = planPage(formatFor(c.space, c.bits, orderChunked, 100, c.inks, c.inkBits), &error);
        // An assertion that ends the test, because the plan is dereferenced below whenever the row
        // expects one.
        ASSERT_EQ(plan.has_value(), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(plan->configName, c.config);
            // The flag tells how the raster arrives, not what is printed: an 8-bit page that the
            // filter brings down to one bit per ink still has it false.
            EXPECT_EQ(plan->halftoned, c.bits <= 4);
        } else {
            EXPECT_NE(error.find(c.config), std::string::npos) << error;
        }
    }
}

// Automatic halftoning (3) is the ordered dither but for four inks at one
// bit, which takes blue noise.
TEST(RasterPlan, AutomaticHalftoning) {
    struct Case {
        uint32_t space, inks, inkBits;
        Halftone halftone;
    };
    // Both conditions are needed for blue noise: four inks with ink depth 0 stay ordered, and so
    // do three inks at one bit. The CMYK row asks for inks 0 and has to be resolved to four before
    // the choice is made.
    const Case cases[] = {
        {spaceRgb, 4, 1, Halftone::blueNoise}, {spaceCmyk, 0, 1, Halftone::blueNoise},
        {spaceRgb, 4, 0, Halftone::ordered},   {spaceRgb, 3, 1, Halftone::ordered},
        {spaceSw, 1, 1, Halftone::ordered},    {spaceRgb, 6, 0, Halftone::ordered},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.inks) + " inks, " + std::to_string(c.inkBits) + " bit");
        // 8-bit samples, since the choice of halftone concerns pages that the filter halftones
        // itself.
        RasterFormat format = formatFor(c.space, 8, orderChunked, 100, c.inks, c.inkBits);
        format.halftone = 3;
        std::string error;
        const auto plan = planPage(format, &error);
        ASSERT_TRUE(plan) << error;
        EXPECT_EQ(plan->halftone, c.halftone);
    }
}

TEST(RasterPlan, GeometryThatTheFilterRefuses) {
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(RasterFormat &);
        const char *reason;
    };
    // The rows start from a sound header and spoil one thing. The 32768-wide row also sets the
    // line length to 32768 * 4 / 8 = 16384, so that the width limit is the reason and not a length
    // mismatch. The 0 x 0 and bits-per-pixel rows leave the line length stale on purpose or not,
    // yet must be refused for the reason named, which fixes the order of planPage's checks.
    const Case cases[] = {
        {"0 x 0", [](RasterFormat &f) { f.width = f.height = 0; }, "no pixels (0 x 0)"},
        {"no lines", [](RasterFormat &f) { f.height = 0; }, "no pixels"},
        {"32768 wide", [](RasterFormat &f) { f.width = 32768; f.bytesPerLine = 16384; }, "32768 pixels wide"},
        {"bytes per line", [](RasterFormat &f) { ++f.bytesPerLine; }, "bytes per line"},
        {"bits per pixel", [](RasterFormat &f) { f.bitsPerPixel = 3; }, "bits per pixel"},
        {"colour order", [](RasterFormat &f) { f.colorOrder = 3; }, "colour order is 3"},
        {"halftoning", [](RasterFormat &f) { f.halftone = 7; }, "halftoning is 7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each row so that changes do not add up: 4 bits per pixel and 50 bytes per
        // line before the change.
        RasterFormat format = formatFor(spaceCmyk, 1, orderChunked, 100);
        c.change(format);
        std::string error;
        EXPECT_FALSE(planPage(format, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // The other side of the width limit: 32767 pixels must still be accepted.
    std::string error;
    EXPECT_TRUE(planPage(formatFor(spaceK, 1, orderChunked, 32767), &error)) << error;
}

TEST(RasterPlan, PlanesAreTheLibraryTables) {
    // Inks stays 0 throughout, so the configuration follows from space and depth alone.
    for (const auto &[space, bits, inks] : {std::tuple{spaceK, 1u, 0u}, {spaceK, 2u, 0u}, {spaceCmy, 1u, 0u},
                                            {spaceCmy, 2u, 0u}, {spaceCmyk, 1u, 0u}, {spaceCmyk, 2u, 0u},
                                            {spaceCmy, 4u, 0u}}) {
        std::string error;
        const auto plan = planPage(formatFor(space, bits, orderChunked, 8, inks), &error);
        ASSERT_TRUE(plan) << error;
        // Looked up by the name the plan gave, so both plane lists belong to the same
        // configuration.
        const Configuration config = *configurationNamed(plan->configName);
        // The loop indexes both lists by p, so their lengths have to agree first. Comparing by
        // index also pins the order of the planes, not just their contents.
        ASSERT_EQ(config.inputPlanes.size(), plan->planes.size()) << plan->configName;
        for (size_t p = 0; p < plan->planes.size(); ++p) {
            EXPECT_EQ(config.inputPlanes[p].letter, plan->planes[p].ink) << plan->configName;
            EXPECT_EQ(config.inputPlanes[p].levels, plan->planes[p].levels) << plan->configName;
            EXPECT_EQ(config.inputPlanes[p].bits, plan->planes[p].bits) << plan->configName;
        }
    }
}

// The raster bytes of a page line whose colour c at pixel x is values[c][x],
// laid out by the test's own reading of the raster format.
std::vector<std::vector<uint8_t>> rasterBytes(const RasterFormat &f, const std::vector<std::vector<uint32_t>> &values) {
    const size_t colors = values.size();
    // The bit offset counts from the top bit of the first byte. A 2-bit value of 3 at bit 2 is
    // shifted by 8 - 2 - 2 = 4 and gives 0x30. Values are ORed in, so the bytes must start at 0;
    // 16-bit samples are copied whole in the machine's own byte order.
    auto put = [&](std::vector<uint8_t> &bytes, size_t bit, uint32_t v) {
        if (f.bitsPerColor == 16) {
            const uint16_t s = static_cast<uint16_t>(v);
            std::memcpy(&bytes[bit / 8], &s, 2);
        } else {
            bytes[bit / 8] |= static_cast<uint8_t>(v << (8 - f.bitsPerColor - bit % 8));
        }
    };
    // Planar gives one buffer per colour, the other orders a single buffer. Callers use the number
    // of buffers to set the line's colour pointers.
    if (f.colorOrder == orderPlanar) {
        std::vector<std::vector<uint8_t>> lines(colors, std::vector<uint8_t>(f.bytesPerLine));
        for (size_t c = 0; c < colors; ++c) {
            for (uint32_t x = 0; x < f.width; ++x) {
                put(lines[c], size_t{x} * f.bitsPerColor, values[c][x]);
            }
        }
        return lines;
    }
    std::vector<uint8_t> line(f.bytesPerLine);
    const size_t slots = f.bitsPerPixel / f.bitsPerColor;
    for (size_t c = 0; c < colors; ++c) {
        for (uint32_t x = 0; x < f.width; ++x) {
            if (f.colorOrder == orderChunked) {
                // The padding slot comes before the colours. With 1-bit RGB in four slots, pixel 0
                // has its colours in bits 1, 2 and 3, and bit 0 stays 0; without padding the
                // middle term is 0.
                put(line, (x * slots + (slots - colors) + c) * f.bitsPerColor, values[c][x]);
            } else {
                // Each colour's band starts on a byte boundary: at 1-bit CMYK 33 pixels wide a
                // band is 5 bytes, so colour 2 starts at bit 80.
                put(line, c * 8 * (f.bytesPerLine / colors) + size_t{x} * f.bitsPerColor, values[c][x]);
            }
        }
    }
    return {line};
}

TEST(RasterUnpack, EveryOrderAndDepthGivesTheScaledLevels) {
    // A fixed seed, so that a failure comes back on the next run.
    std::mt19937 random(7);
    for (uint32_t space : {spaceK, spaceW, spaceCmy, spaceRgb, spaceCmyk}) {
        for (uint32_t bits : {1u, 2u, 4u}) {
            for (uint32_t order : {orderChunked, orderBanded, orderPlanar}) {
                // Widths below, at and past whole bytes and words, so that both the full steps and
                // the leftover pixels are reached.
                for (uint32_t width : {1u, 7u, 33u, 64u, 203u}) {
                    const RasterFormat format = formatFor(space, bits, order, width);
                    std::string error;
                    const auto plan = planPage(format, &error);
                    if (!plan) {
                        continue; // 4-bit K and CMYK: refused above
                    }
                    SCOPED_TRACE(std::string(colorSpaceName(space)) + " " + colorOrderName(order) + " " +
                                 std::to_string(bits) + " bits, width " + std::to_string(width));
                    const uint32_t maxValue = (1u << bits) - 1;
                    std::vector<std::vector<uint32_t>> values(static_cast<size_t>(plan->colors),
                                                              std::vector<uint32_t>(width));
                    for (auto &colour : values) {
                        for (uint32_t &v : colour) {
                            // maxValue + 1 is a power of two, so the remainder covers all the
                            // values of the depth, no ink and full ink included.
                            v = random() % (maxValue + 1);
                        }
                    }
                    const auto bytes = rasterBytes(format, values);
                    // The line points into bytes, which must stay alive until the unpacking is
                    // done. For planar pages the loop below replaces the pointers with one
                    // separate buffer per colour.
                    RasterLine line = chunkedOrBandedLine(*plan, bytes[0].data());
                    for (size_t c = 0; c < bytes.size() && order == orderPlanar; ++c) {
                        line.colors[c] = bytes[c].data();
                    }
                    // Left empty: unpackHalftoned has to size the planes itself, as the size
                    // checks after the call require.
                    std::vector<std::vector<uint8_t>> planes;
                    bool inked[4];
                    unpackHalftoned(*plan, width, line, planes, inked);
                    ASSERT_EQ(planes.size(), values.size());
                    // Worked out from the colour space rather than taken from the plan, so that a
                    // wrong flag in the plan shows up as wrong levels.
                    const bool light = space == spaceW || space == spaceRgb;
                    for (size_t p = 0; p < planes.size(); ++p) {
                        const PlanePlan &target = plan->planes[p];
                        ASSERT_EQ(planes[p].size(), (width * static_cast<uint32_t>(target.bits) + 7) / 8);
                        bool any = false;
                        for (uint32_t x = 0; x < width; ++x) {
                            const uint32_t ink = light ? maxValue - values[p][x] : values[p][x];
                            // The ink value is stretched over the plane's levels and rounded to
                            // the nearest. If a plane has 3 levels, a 2-bit value of 2 gives 2 * 2
                            // / 3 = 1.33, so level 1, and a value of 3 gives level 2.
                            const double scaled = ink * (target.levels - 1.0) / maxValue;
                            const uint32_t expected = static_cast<uint32_t>(scaled + 0.5);
                            const size_t bit = size_t{x} * static_cast<size_t>(target.bits);
                            // Planes are packed from the top bit down: with 2 bits per pixel,
                            // pixel 5 starts at bit 10, so it is read from byte 1 with a shift of
                            // 4.
                            const uint32_t got =
                                (planes[p][bit / 8] >> (8 - target.bits - bit % 8)) & ((1u << target.bits) - 1);
                            ASSERT_EQ(got, expected) << "plane " << p << " pixel " << x;
                            // Goes by the scaled level, not the raster value: a faint sample that
                            // rounds to level 0 leaves the plane without ink.
                            any = any || expected != 0;
                        }
                        EXPECT_EQ(inked[p], any);
                        // Bits past the width are 0.
                        const size_t used = size_t{width} * static_cast<size_t>(target.bits);
                        if (used % 8 != 0) {
                            // For 7 pixels of 1 bit the mask is 1, the one bit left over in the
                            // last byte.
                            EXPECT_EQ(planes[p].back() & ((1u << (8 - used % 8)) - 1), 0u);
                        }
                    }
                }
            }
        }
    }
}

// The word-at-a-time unpacking against the plain one, byte for byte, on
// every halftoned layout: random lines, blank ones (the skipped stretches)
// with single inked pixels at and around the 32-byte blocks, full ink, and
// garbage in the padding bits past the width.
TEST(RasterUnpack, FastUnpackingMatchesThePlainOne) {
    std::mt19937 random(11);
    struct Layout {
        uint32_t space, bits, order;
        bool unpadded; // chunked three colours of 3 * bits per pixel
    };
    std::vector<Layout> layouts;
    for (uint32_t space : {spaceK, spaceW, spaceCmy, spaceRgb, spaceCmyk}) {
        for (uint32_t bits : {1u, 2u, 4u}) {
            for (uint32_t order : {orderChunked, orderBanded, orderPlanar}) {
                layouts.push_back({space, bits, order, false});
            }
        }
    }
    // Three colours may also come without the padding slot, which makes pixels of 6 and 3 bits
    // that do not line up with bytes. formatFor pads them, so these two are marked and adjusted
    // below.
    layouts.push_back({spaceRgb, 2, orderChunked, true});
    layouts.push_back({spaceCmy, 1, orderChunked, true});
    for (const Layout &layout : layouts) {
        // At one bit per pixel 64 pixels fill an 8-byte word and 256 fill a 32-byte block, so the
        // widths sit on and to either side of these steps; 1031 runs over several blocks and
        // leaves a tail.
        for (uint32_t width : {1u, 63u, 64u, 65u, 255u, 256u, 257u, 300u, 1031u}) {
            RasterFormat format = formatFor(layout.space, layout.bits, layout.order, width);
            if (layout.unpadded) {
                // Both fields have to change together, or planPage would refuse the header. 65
                // pixels of 6 bits are 390 bits, so 49 bytes.
                format.bitsPerPixel = 3 * layout.bits;
                format.bytesPerLine = (width * format.bitsPerPixel + 7) / 8;
            }
            std::string error;
            const auto plan = planPage(format, &error);
            if (!plan) {
                continue; // 4-bit K and CMYK
            }
            // Padding belongs to chunked pages of three colours alone, and the plan has to tell
            // the two layouts apart from the bits per pixel.
            ASSERT_EQ(plan->padded, !layout.unpadded && plan->colors == 3 && layout.order == orderChunked);
            SCOPED_TRACE(std::string(colorSpaceName(layout.space)) + " " + colorOrderName(layout.order) + " " +
                         std::to_string(layout.bits) + " bits" + (layout.unpadded ? " unpadded" : "") + ", width " +
                         std::to_string(width));
            const size_t colors = layout.order == orderPlanar ? static_cast<size_t>(plan->colors) : 1;
            // Paper is all ones where the samples count light and all zeros where they count ink.
            const uint8_t blank = plan->light ? 0xFF : 0x00;
            for (int kind = 0; kind < 6; ++kind) {
                // 0 random, 1 blank, 2 full ink, 3 and 4 blank but one random byte, 5 blank with random padding
                std::vector<std::vector<uint8_t>> bytes(colors, std::vector<uint8_t>(plan->lineBytes));
                for (auto &colour : bytes) {
                    for (uint8_t &b : colour) {
                        b = kind == 0 ? static_cast<uint8_t>(random()) : kind == 2 ? static_cast<uint8_t>(~blank) : blank;
                    }
                    if (kind == 3 || kind == 4) {
                        // Kind 4 aims at byte 31, the last of the first 32-byte block, where a
                        // skip of blank stretches could go one byte too far. Shorter lines take
                        // their last byte instead.
                        const size_t at = kind == 3 ? random() % colour.size() : std::min<size_t>(31, colour.size() - 1);
                        colour[at] = static_cast<uint8_t>(random());
                    }
                    if (kind == 5) {
                        // At 65 pixels of 1 bit the last byte holds one pixel and seven padding
                        // bits. When the width fills the byte there is no padding, and the random
                        // bits are ink at the end of the line.
                        colour.back() = static_cast<uint8_t>(random());
                    }
                }
                RasterLine line = chunkedOrBandedLine(*plan, bytes[0].data());
                // For chunked and banded lines this sets colour 0 alone, to the buffer it was
                // built from; any further pointers stay as chunkedOrBandedLine left them.
                for (size_t c = 0; c < colors; ++c) {
                    line.colors[c] = bytes[c].data();
                }
                // The fast planes start as four buffers full of 0xA5 and the plain ones empty.
                // Leftovers from an earlier line must therefore be overwritten or cut off: a black
                // page has to come down from four planes to one.
                std::vector<std::vector<uint8_t>> fast(4, std::vector<uint8_t>(plan->lineBytes, 0xA5)), plain;
                bool fastInked[4] = {}, plainInked[4] = {};
                unpackHalftoned(*plan, width, line, fast, fastInked);
                unpackHalftonedPlain(*plan, width, line, plain, plainInked);
                ASSERT_EQ(fast.size(), plain.size()) << "kind " << kind;
                for (size_t p = 0; p < plain.size(); ++p) {
                    // Whole vectors are compared, so the lengths and the bits past the width have
                    // to match as well as the pixels.
                    ASSERT_EQ(fast[p], plain[p]) << "kind " << kind << ", plane " << p;
                    ASSERT_EQ(fastInked[p], plainInked[p]) << "kind " << kind << ", plane " << p;
                }
            }
        }
    }
}

TEST(RasterUnpack, ContinuousRowsCountLightForGrayAndRgbAndInkForCmyk) {
    struct Case {
        uint32_t space, bits;
        std::vector<uint32_t> pixel; // the raster's colours of one pixel
        std::vector<uint32_t> row;   // the row's samples
    };
    // Black and CMY are turned into light by subtracting from the largest sample, 255 - 200 = 55
    // and 65535 - 5 = 65530. Gray and RGB already count light, and CMYK keeps counting ink, so
    // these pass through unchanged.
    const Case cases[] = {
        {spaceK, 8, {200}, {55}},
        {spaceSw, 8, {200}, {200}},
        {spaceCmy, 8, {10, 20, 30}, {245, 235, 225}},
        {spaceRgb, 16, {1000, 2000, 60000}, {1000, 2000, 60000}},
        {spaceCmyk, 8, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {spaceCmy, 16, {0, 65535, 5}, {65535, 0, 65530}},
    };
    for (const Case &c : cases) {
        for (uint32_t order : {orderChunked, orderBanded, orderPlanar}) {
            SCOPED_TRACE(std::string(colorSpaceName(c.space)) + " " + colorOrderName(order));
            const RasterFormat format = formatFor(c.space, c.bits, order, 3);
            std::string error;
            const auto plan = planPage(format, &error);
            ASSERT_TRUE(plan) << error;
            std::vector<std::vector<uint32_t>> values;
            for (uint32_t v : c.pixel) {
                // The pixel under test stands between two pixels of 0, so samples taken from a
                // neighbour or from the wrong colour's place give a different number.
                values.push_back({0, v, 0});
            }
            const auto bytes = rasterBytes(format, values);
            RasterLine line = chunkedOrBandedLine(*plan, bytes[0].data());
            for (size_t k = 0; k < bytes.size() && order == orderPlanar; ++k) {
                line.colors[k] = bytes[k].data();
            }
            // unpackContinuous gets a bare pointer, so the row must already have room for all
            // three pixels: 12 bytes for 8-bit CMYK, 18 for 16-bit CMY.
            std::vector<uint8_t> row(3 * c.row.size() * c.bits / 8);
            unpackContinuous(*plan, 3, line, row.data());
            for (size_t k = 0; k < c.row.size(); ++k) {
                // The row is interleaved, so the middle pixel starts after one pixel's worth of
                // samples. At 16 bits this index is not yet the right byte, and the value is
                // replaced below.
                uint32_t got = row[c.row.size() + k];
                if (c.bits == 16) {
                    uint16_t v;
                    // Copied out as two bytes in the machine's own order, at twice the sample
                    // index: the third RGB sample of the middle pixel is at byte 10.
                    std::memcpy(&v, &row[2 * (c.row.size() + k)], 2);
                    got = v;
                }
                EXPECT_EQ(got, c.row[k]) << "sample " << k;
            }
        }
    }
}

TEST(RasterUnpack, PaperRowsAreThoseWithEverySampleAtPaper) {
    // Every row length across the word and cache-line steps, paper whole or
    // with one sample off paper (by a single bit) at each place.
    for (const uint32_t space : {spaceRgb, spaceCmyk}) {
        std::string error;
        const auto plan = planPage(formatFor(space, 8, orderChunked, 100), &error);
        ASSERT_TRUE(plan) << error;
        // Paper is full light in RGB rows and no ink in CMYK rows, so both senses of the
        // comparison are exercised.
        const uint8_t paper = space == spaceCmyk ? 0x00 : 0xFF;
        // The length is given in bytes and need not match the plan's width or a whole number of
        // pixels. An empty row counts as white.
        for (size_t bytes = 0; bytes <= 200; ++bytes) {
            std::vector<uint8_t> row(bytes, paper);
            ASSERT_TRUE(rowIsWhite(*plan, row.data(), bytes)) << bytes << " bytes";
            for (size_t at = 0; at < bytes; ++at) {
                // The flipped bit moves with the position, so all eight bits get their turn: at
                // byte 10 it is bit 2, which makes 0xFB of 0xFF and 0x04 of 0x00.
                row[at] = static_cast<uint8_t>(paper ^ (1u << (at % 8)));
                ASSERT_FALSE(rowIsWhite(*plan, row.data(), bytes)) << bytes << " bytes, sample " << at;
                // Put back before the next place is tried, so that a miss there cannot be hidden
                // by an earlier sample still off paper.
                row[at] = paper;
            }
        }
    }
}

} // namespace
} // namespace inkband::cupsfilter
