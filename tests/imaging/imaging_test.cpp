// The imaging library against the former per-pixel code, against itself
// (threads, row batches), and against the properties its halftoning and
// colour promise.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <complex>
#include <random>

#include "blue_noise.h"
#include "colour.h"
#include "configs.h"
#include "kernels_avx2.h"
#include "halftone.h"
#include "inkband/imaging.hpp"
#include "job.h"
#include "page_imaging.h"
#include "quality.h"
#include "rasters.h"
#include "separation.h"

namespace inkband::imaging {
namespace {

using namespace detail;
using frontend::ColorKind;
using inkband::Configuration;
using frontend::Image;

// ---- helpers ---------------------------------------------------------------

Image patternImage(ColorKind color, int width, int height, int maxval, uint32_t seed) {
    Image image;
    image.width = width;
    image.height = height;
    image.color = color;
    image.maxval = maxval;
    std::mt19937 random(seed);
    const int channels = image.channels();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                // Smooth ramps with noise, and exact ends now and then.
                const double smooth = 0.5 + 0.5 * std::sin(x * 0.21 + y * 0.13 + c * 2.0);
                double v = (random() % 8 == 0) ? (random() % 2) : smooth;
                image.samples.push_back(static_cast<uint16_t>(std::lround(v * maxval)));
            }
        }
    }
    return image;
}

Image fromTestImage(const TestImage &test) {
    Image image;
    image.width = test.width;
    image.height = test.height;
    image.color = ColorKind::rgb;
    image.samples.assign(test.rgb.begin(), test.rgb.end());
    return image;
}

// The lines of a page, each plane's measured ends and packed bytes.
struct Line {
    int number;
    std::vector<std::tuple<int, int, std::vector<uint8_t>>> planes;
    bool operator==(const Line &) const = default;
};

// Checks a line against what OutputProduceThree is promised: blank ends
// measured exactly, a blank line without data.
void checkLine(const PlaneLine &line, int bits) {
    if (line.data == nullptr) {
        ASSERT_EQ(line.leftBlank, line.width);
        return;
    }
    const int perByte = 8 / bits;
    const auto pixel = [&](int x) { return (line.data[x / perByte] >> (8 - bits * (x % perByte + 1))) & ((1 << bits) - 1); };
    const int last = line.width - 1 - line.rightBlank;
    ASSERT_LE(line.leftBlank, last);
    EXPECT_NE(pixel(line.leftBlank), 0);
    EXPECT_NE(pixel(last), 0);
    for (int x = 0; x < line.leftBlank; ++x) ASSERT_EQ(pixel(x), 0);
    for (int x = last + 1; x < line.width; ++x) ASSERT_EQ(pixel(x), 0);
}

// How runPage hands the rows over: copied from a buffer reused for every
// batch; from one buffer of the whole page, batches in place and copied in
// turn; or each batch in place in a buffer of its own (no band's rows one
// stride apart across two batches).
enum class RowsGiven { copied, inPlaceAndCopied, inPlaceScattered };

// Rows from `skipFrom` on, `skipCount` of them, are passed over (copied
// rows only; the batches go on after them).
std::vector<Line> runPage(const PageSetup &setup, const Image &image, const std::vector<int> &batches,
                          RowsGiven given = RowsGiven::copied, int skipFrom = -1, int skipCount = 0) {
    std::vector<Line> lines;
    PageStream stream(setup, [&](const LineInput &input) {
        const int number = input.lineNumber;
        const PlaneLine *planes = input.planes;
        const int count = static_cast<int>(setup.ink.planes.size());
        const int before = static_cast<int>(lines.size());
        EXPECT_EQ(number, before < skipFrom ? before : before + skipCount);
        for (int p = count; p < 4; ++p) {
            EXPECT_EQ(planes[p].data, nullptr);
            EXPECT_EQ(planes[p].width, 0);
        }
        Line line{number, {}};
        for (int p = 0; p < count; ++p) {
            const int bits = setup.ink.planes[static_cast<size_t>(p)].bits;
            checkLine(planes[p], bits);
            std::vector<uint8_t> bytes;
            if (planes[p].data != nullptr) {
                bytes.assign(planes[p].data, planes[p].data + (image.width * bits + 7) / 8);
            }
            line.planes.emplace_back(planes[p].leftBlank, planes[p].rightBlank, std::move(bytes));
        }
        lines.push_back(std::move(line));
    });
    const frontend::RowSource rows = frontend::rowsOf(image);
    const size_t rowBytes = static_cast<size_t>(image.width) * static_cast<size_t>(image.channels()) *
                            static_cast<size_t>(setup.bitsPerSample / 8);
    std::vector<uint8_t> buffer, page;
    std::vector<std::vector<uint8_t>> kept; // the scattered batches, until finish
    if (given == RowsGiven::inPlaceAndCopied) {
        page.resize(rowBytes * static_cast<size_t>(image.height));
        rows(image.height, page.data());
    }
    size_t next = 0;
    for (int y = 0; y < image.height;) {
        if (y == skipFrom) {
            buffer.resize(rowBytes * static_cast<size_t>(skipCount));
            rows(skipCount, buffer.data());
            stream.skipRows(skipCount);
            y += skipCount;
            continue;
        }
        const bool inPlace = given == RowsGiven::inPlaceScattered || (given == RowsGiven::inPlaceAndCopied && next % 2 == 0);
        int count = std::min(batches[next++ % batches.size()], image.height - y);
        if (y < skipFrom) count = std::min(count, skipFrom - y);
        if (given == RowsGiven::inPlaceAndCopied) {
            const uint8_t *at = page.data() + rowBytes * static_cast<size_t>(y);
            if (inPlace) {
                stream.pushLastingRows(at, count, rowBytes);
            } else {
                buffer.assign(at, at + rowBytes * static_cast<size_t>(count));
                stream.pushRows(buffer.data(), count, rowBytes);
            }
        } else {
            std::vector<uint8_t> &into = given == RowsGiven::inPlaceScattered ? kept.emplace_back() : buffer;
            into.resize(rowBytes * static_cast<size_t>(count));
            rows(count, into.data());
            if (inPlace) {
                stream.pushLastingRows(into.data(), count, rowBytes);
            } else {
                stream.pushRows(into.data(), count, rowBytes);
            }
        }
        y += count;
    }
    stream.finish();
    EXPECT_EQ(static_cast<int>(lines.size()), image.height - skipCount);
    return lines;
}

// The test image repeated down to `height` rows.
Image tallImage(int height) {
    const Image image = fromTestImage(testImages(160)[2]);
    Image tall = image;
    tall.height = height;
    tall.samples.resize(static_cast<size_t>(tall.width) * 3 * static_cast<size_t>(height));
    for (size_t i = image.samples.size(); i < tall.samples.size(); ++i) {
        tall.samples[i] = image.samples[i % image.samples.size()];
    }
    return tall;
}

PageSetup setupFor(const Image &image, const char *config, OutputProfile profile, DitherMethod dither, int threads) {
    frontend::ImagingOptions options;
    options.profile = profile;
    options.dither = dither;
    options.threads = threads;
    return frontend::pageSetupFor(image, cli::findConfiguration(config), options);
}

// ---- compatibility -----------------------------------------------------------

// Without colour management and with the Bayer dither, every configuration
// and every kind of image gives the stream of the per-pixel code encode had
// before (rasters.cpp's separate), whatever the thread count.
TEST(Compatibility, FormulaAndBayerGiveTheStreamsOfThePerPixelCode) {
    struct Kind {
        const char *name;
        ColorKind color;
        int maxval;
        bool bitmap;
    };
    const Kind kinds[] = {{"rgb8", ColorKind::rgb, 255, false},   {"rgb16", ColorKind::rgb, 65535, false},
                          {"gray8", ColorKind::gray, 255, false}, {"gray1000", ColorKind::gray, 1000, false},
                          {"cmyk8", ColorKind::cmyk, 255, false}, {"rgb15", ColorKind::rgb, 15, false},
                          {"bitmap", ColorKind::gray, 1, true}};
    for (const Configuration &config : inkband::namedConfigurations()) {
        for (const Kind &kind : kinds) {
            Image image = patternImage(kind.color, 37, 70, kind.maxval, 7);
            image.inkValues = kind.bitmap || kind.color == ColorKind::cmyk;
            const cli::Bytes reference = cli::encodeJob(config, {cli::separate(image, config)});
            for (const int threads : {1, 3}) {
                frontend::ImagingOptions options;
                options.profile = OutputProfile::none;
                options.dither = DitherMethod::bayer;
                options.threads = threads;
                frontend::Bytes stream;
                inkband::Job job(paramsFor(config, image.width), [&](const uint8_t *data, size_t length) {
                    stream.insert(stream.end(), data, data + length);
                });
                frontend::encodeImagePage(job, image, frontend::rowsOf(image), config, options, kind.name);
                EXPECT_EQ(stream, reference) << config.name << " " << kind.name << " threads " << threads;
            }
        }
    }
}

// ---- threads and batches -------------------------------------------------------

// The lines depend on nothing but the page: not on the thread count, not on
// how the rows are batched; and every line's blank ends are measured.
TEST(PageStream, LinesDoNotDependOnThreadsOrRowBatches) {
    const Image tall = tallImage(690); // not a whole number of bands, more bands than the stream keeps
    for (const char *config : {"F3", "X1", "S3", "T1"}) {
        for (const DitherMethod dither : {DitherMethod::bayer, DitherMethod::blueNoise, DitherMethod::errorDiffusion}) {
            for (const OutputProfile profile : {OutputProfile::builtIn, OutputProfile::none}) {
                const std::vector<Line> reference = runPage(setupFor(tall, config, profile, dither, 1), tall, {1});
                for (const int threads : {2, 7}) {
                    EXPECT_EQ(runPage(setupFor(tall, config, profile, dither, threads), tall, {7, 64, 1, 100}), reference)
                        << config << " dither " << static_cast<int>(dither) << " threads " << threads;
                }
            }
        }
    }
}

// Rows passed over give no lines, and the lines of the others are those of
// the whole page, with the rows in flight at every thread count: from a
// band's start, in its middle, and at the end of the page.
TEST(PageStream, RowsPassedOverLeaveTheOtherLines) {
    const Image tall = tallImage(700);
    struct Skip {
        int from, count;
    };
    for (const DitherMethod dither : {DitherMethod::bayer, DitherMethod::blueNoise}) {
        const std::vector<Line> whole = runPage(setupFor(tall, "F3", OutputProfile::builtIn, dither, 1), tall, {1});
        for (const Skip skip : {Skip{128, 40}, Skip{300, 170}, Skip{650, 50}}) {
            std::vector<Line> expected;
            for (const Line &line : whole) {
                if (line.number < skip.from || line.number >= skip.from + skip.count) expected.push_back(line);
            }
            for (const int threads : {1, 3, 7}) {
                EXPECT_EQ(runPage(setupFor(tall, "F3", OutputProfile::builtIn, dither, threads), tall, {64, 7, 100},
                                  RowsGiven::copied, skip.from, skip.count),
                          expected)
                    << "dither " << static_cast<int>(dither) << " threads " << threads << " from " << skip.from;
            }
        }
    }
}

// A page that stops early, with later bands in flight.  An exception from
// the sink leaves the call that handed the line out, and the stream takes
// no more rows.  A page dropped before its end (a raster cut short) has
// handed out the same lines at every thread count: all but those of the
// last band of 64 rows handed over and of the rows after it.  Either way
// the stream is dropped without waiting forever or touching freed rows.
TEST(PageStream, APageThatStopsEarly) {
    PageSetup setup;
    setup.width = 70;
    setup.height = 2000;
    setup.ink = inkSetupFor(*inkband::configurationNamed("F3"));
    const std::vector<uint8_t> rows(70 * 3 * 100, 90);
    for (const DitherMethod dither : {DitherMethod::bayer, DitherMethod::errorDiffusion}) {
        for (const int threads : {1, 3, 7}) {
            setup.dither = dither;
            setup.threads = threads;
            const std::string what = "dither " + std::to_string(static_cast<int>(dither)) + " threads " +
                                     std::to_string(threads);
            int seen = 0;
            {
                PageStream stream(setup, [&](const LineInput &line) {
                    if (line.lineNumber == 300) throw std::runtime_error("the output is full");
                    ++seen;
                });
                EXPECT_THROW(
                    for (int y = 0; y < setup.height; y += 100) stream.pushRows(rows.data(), 100, 70 * 3),
                    std::runtime_error);
                EXPECT_EQ(seen, 300) << what;
                EXPECT_THROW(stream.pushRows(rows.data(), 1, 0), ImagingError);
                EXPECT_THROW(stream.finish(), ImagingError);
            }
            seen = 0;
            {
                PageStream stream(setup, [&](const LineInput &line) { EXPECT_EQ(line.lineNumber, seen++); });
                for (int y = 0; y < 1100; y += 100) stream.pushRows(rows.data(), 100, 70 * 3);
            }
            EXPECT_EQ(seen, 1088 - 64) << what;
        }
    }
}

// Rows read where the caller keeps them give the lines of rows copied, in
// whole bands, in bands begun in place and ended with copies or with rows
// elsewhere, and at every thread count.
TEST(PageStream, RowsReadInPlaceGiveTheLinesOfCopiedRows) {
    Image tall = fromTestImage(testImages(160)[2]);
    tall.height = 150;
    tall.samples.resize(static_cast<size_t>(tall.width) * 3 * 150);
    for (const char *config : {"F3", "S3"}) {
        for (const DitherMethod dither : {DitherMethod::bayer, DitherMethod::errorDiffusion}) {
            for (const OutputProfile profile : {OutputProfile::builtIn, OutputProfile::none}) {
                const std::vector<Line> reference = runPage(setupFor(tall, config, profile, dither, 1), tall, {1});
                for (const int threads : {1, 3}) {
                    const PageSetup setup = setupFor(tall, config, profile, dither, threads);
                    for (const RowsGiven given : {RowsGiven::inPlaceAndCopied, RowsGiven::inPlaceScattered}) {
                        EXPECT_EQ(runPage(setup, tall, {64, 7, 100, 1, 20}, given), reference)
                            << config << " dither " << static_cast<int>(dither) << " threads " << threads << " given "
                            << static_cast<int>(given);
                    }
                }
            }
        }
    }
}

// A page of text is mostly paper: the page stream dithers and packs only
// from the first inked pixel to the last.  Its lines are those of whole rows
// separated, dithered and packed, for ink at the very edges, one-pixel
// specks anywhere in a group of eight, blank rows and a width that is no
// whole number of bytes; every configuration, both ordered dithers.
TEST(PageStream, InkedSpansGiveTheLinesOfWholeRows) {
    Image image = fromTestImage(testImages(96)[3]);
    image.width = 91; // cut to an odd width, rows of their own
    std::vector<uint16_t> samples;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                uint16_t v = y < 8 ? 255 : image.samples[static_cast<size_t>((y * 96 + x) * 3 + c)];
                if ((y == 10 && (x == 0 || x == 90)) || (y == 11 && x == (y * 7) % 91) || (y > 12 && x == y % 91)) {
                    v = static_cast<uint16_t>(c == 0 ? 0 : 200);
                }
                samples.push_back(v);
            }
        }
    }
    image.samples = samples;
    for (const Configuration &config : inkband::namedConfigurations()) {
        for (const DitherMethod dither : {DitherMethod::bayer, DitherMethod::blueNoise}) {
            const PageSetup setup = setupFor(image, config.name.c_str(), OutputProfile::builtIn, dither, 2);
            auto separators = makeSeparators(setup, 1);
            const size_t w = static_cast<size_t>(image.width);
            std::vector<uint8_t> rgb(w * 3), inks(w * 4), levels(w), packed(w);
            std::vector<Line> expected;
            for (int y = 0; y < image.height; ++y) {
                for (size_t i = 0; i < w * 3; ++i) rgb[i] = static_cast<uint8_t>(image.samples[static_cast<size_t>(y) * w * 3 + i]);
                separators[0]->separate(rgb.data(), image.width, inks.data(), w);
                Line line{y, {}};
                for (size_t p = 0; p < setup.ink.planes.size(); ++p) {
                    const PlaneSpec &plane = setup.ink.planes[p];
                    const int ink = std::string(setup.ink.separation == Separation::cmy ? "CMY" : setup.ink.separation == Separation::kOnly ? "K" : "CMYK").find(plane.ink);
                    const bool blue = dither == DitherMethod::blueNoise;
                    const OrderedDither ordered(blue ? blueNoiseMask() : bayerMask(), plane.levels, blue ? maskOffsets[p][0] : 0,
                                                blue ? maskOffsets[p][1] : 0);
                    ordered.row(&inks[static_cast<size_t>(ink) * w], levels.data(), image.width, y);
                    const size_t bytes = packLevels(levels.data(), image.width, plane.bits, packed.data());
                    int first = 0, last = 0;
                    if (inkedRange(packed.data(), image.width, plane.bits, first, last)) {
                        line.planes.emplace_back(first, image.width - 1 - last,
                                                 std::vector<uint8_t>(packed.begin(), packed.begin() + static_cast<long>(bytes)));
                    } else {
                        line.planes.emplace_back(image.width, 0, std::vector<uint8_t>{});
                    }
                }
                expected.push_back(std::move(line));
            }
            EXPECT_EQ(runPage(setup, image, {64}), expected) << config.name << " dither " << static_cast<int>(dither);
        }
    }
}

TEST(PageStream, RefusesBadSetupsAndRowCountsWithAMessage) {
    struct Case {
        const char *what;
        std::function<void(PageSetup &)> change;
        const char *message;
    };
    const Case cases[] = {
        {"no pixels", [](PageSetup &s) { s.width = 0; s.height = 0; }, "0 x 0"},
        {"too wide", [](PageSetup &s) { s.width = 32768; }, "at most 32767"},
        {"12-bit", [](PageSetup &s) { s.bitsPerSample = 12; }, "8 or 16"},
        {"maxval", [](PageSetup &s) { s.maxValue = 300; }, "does not fit"},
        {"levels", [](PageSetup &s) { s.ink.planes[0].levels = 5; }, "levels"},
        {"bits", [](PageSetup &s) { s.ink.planes[0].bits = 3; }, "1, 2 or 4"},
        {"ink", [](PageSetup &s) { s.ink.separation = Separation::cmy; }, "no ink of the CMY"},
        {"twice", [](PageSetup &s) { s.ink.planes[1].ink = 'C'; }, "two planes"},
        {"curve", [](PageSetup &s) { s.curves = {InkCurve{{1}}}; }, "two points"},
        {"output profile", [](PageSetup &s) { s.outputProfile = OutputProfile::data; s.outputProfileData = {1, 2, 3}; }, "output ICC profile is broken"},
        {"input profile", [](PageSetup &s) { s.inputProfile = std::vector<uint8_t>(200, 7); }, "image's ICC profile is broken"},
    };
    for (const Case &c : cases) {
        PageSetup setup;
        setup.width = 10;
        setup.height = 2;
        setup.ink = inkSetupFor(*inkband::configurationNamed("F3"));
        c.change(setup);
        try {
            PageStream stream(setup, [](const LineInput &) {});
            ADD_FAILURE() << c.what << " was taken";
        } catch (const ImagingError &error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.what << ": " << error.what();
        }
    }
    PageSetup setup;
    setup.width = 4;
    setup.height = 2;
    setup.ink = inkSetupFor(*inkband::configurationNamed("S3"));
    const uint8_t rows[3 * 12] = {};
    PageStream early(setup, [](const LineInput &) {});
    early.pushRow(rows);
    EXPECT_THROW(early.finish(), ImagingError);
    PageStream over(setup, [](const LineInput &) {});
    EXPECT_THROW(over.pushRows(rows, 3, 12), ImagingError);
    EXPECT_THROW(inkSetupFor(inkband::Configuration{}), ImagingError);
}

// ---- halftoning ------------------------------------------------------------------

// Every method keeps the tone of a flat patch at every ink level: the mean
// level is within 1/64 of the ink, between adjacent levels, no jumps.
TEST(Halftone, FlatPatchesKeepTheirToneAtEveryLevel) {
    for (const int levels : {2, 3, 4, 8}) {
        for (const Method method : {Method::bayer, Method::blueNoise, Method::errorDiffusion}) {
            EXPECT_LE(worstToneError(method, levels), 1.0 / 64) << "method " << static_cast<int>(method) << ", " << levels;
        }
        // Ordered dither uses only the two levels around the ink.
        for (int v = 0; v < 256; v += 5) {
            const std::vector<uint8_t> ink(64 * 64, static_cast<uint8_t>(v));
            const int low = v * (levels - 1) / 255;
            for (const Method method : {Method::bayer, Method::blueNoise}) {
                for (const uint8_t l : halftonePlane(method, ink.data(), 64, 64, levels, 2)) {
                    ASSERT_TRUE(l == low || l == low + 1) << static_cast<int>(method) << " " << levels << " " << v;
                }
            }
        }
    }
}

// The ordered dither kernel is its definition per pixel: with s = ink *
// (levels - 1) and the mask's threshold t, floor(s / 255) plus one where
// s mod 255 > t; and packing puts the first pixel in the top bits.  Every
// ink at every mask position, rows long enough for the vector kernels and
// with tails, every level count of the configurations.
TEST(Halftone, OrderedDitherAndPackingFollowTheirDefinitions) {
    const int width = 4960 + 37;
    std::vector<uint8_t> ink(width), levels(width), packed(width);
    for (int x = 0; x < width; ++x) ink[static_cast<size_t>(x)] = static_cast<uint8_t>((x * 7 + x / 256) % 256);
    for (const bool blue : {false, true}) {
        const ThresholdMask &mask = blue ? blueNoiseMask() : bayerMask();
        const int n = mask.size * mask.size;
        for (const int levelCount : {2, 3, 4, 16}) {
            const OrderedDither ordered(mask, levelCount, 29, 17);
            for (const int y : {0, 5, 63}) {
                ordered.row(ink.data(), levels.data(), width, y);
                for (int x = 0; x < width; ++x) {
                    const int rank = mask.rank[static_cast<size_t>(((y + 17) % mask.size) * mask.size + (x + 29) % mask.size)];
                    const int t = mask.centred ? (2 * rank + 1) * 255 / (2 * n) : rank * 255 / n;
                    const int s = ink[static_cast<size_t>(x)] * (levelCount - 1);
                    ASSERT_EQ(levels[static_cast<size_t>(x)], s / 255 + (s % 255 > t ? 1 : 0))
                        << "x " << x << " y " << y << " levels " << levelCount << (blue ? " blue noise" : " Bayer");
                }
            }
        }
    }
    std::mt19937 random(3);
    for (const int bits : {1, 2, 4}) {
        for (auto &l : levels) l = static_cast<uint8_t>(random() % (1u << bits));
        for (const int w : {1, 7, 8, 31, 33, 64, 95, width}) {
            std::vector<uint8_t> expected((static_cast<size_t>(w) * static_cast<size_t>(bits) + 7) / 8, 0);
            for (int x = 0; x < w; ++x) {
                expected[static_cast<size_t>(x * bits / 8)] |= static_cast<uint8_t>(levels[static_cast<size_t>(x)] << (8 - bits - x * bits % 8));
            }
            std::fill(packed.begin(), packed.end(), 0xAA);
            ASSERT_EQ(packLevels(levels.data(), w, bits, packed.data()), expected.size());
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), packed.begin())) << bits << " bits, width " << w;
        }
    }
}

// No method prints lighter or darker on average: on the gray photo-like
// scene and over the flat patches of all 256 inks the mean level is within
// 0.001 of the mean ink.
TEST(Halftone, NoToneBias) {
    const TestImage photo = testImages(512)[2];
    ASSERT_EQ(photo.name, "photo");
    for (const int levels : {2, 3, 4}) {
        for (const Method method : {Method::bayer, Method::blueNoise, Method::errorDiffusion}) {
            EXPECT_LE(std::abs(toneBias(method, photo, levels)), 0.001) << static_cast<int>(method) << ", " << levels;
            double sum = 0;
            for (int v = 0; v < 256; ++v) {
                const std::vector<uint8_t> ink(64 * 64, static_cast<uint8_t>(v));
                const std::vector<uint8_t> out = halftonePlane(method, ink.data(), 64, 64, levels, 1);
                sum += meanLevel(out.data(), out.size(), levels) - v / 255.0;
            }
            EXPECT_LE(std::abs(sum / 256), 0.001) << "flat patches, " << static_cast<int>(method) << ", " << levels;
        }
    }
}

// The checked-in mask is what the generator makes, holds every rank once,
// and its dot patterns have little energy at low frequencies (blue noise).
TEST(BlueNoise, MaskIsTheGeneratorsAndItsPatternsHaveLittleLowFrequencyEnergy) {
    const ThresholdMask &mask = blueNoiseMask();
    const ThresholdMask made = voidAndCluster(blueNoiseSize, blueNoiseSigma, blueNoiseSeed);
    ASSERT_EQ(mask.rank, made.rank);
    std::vector<uint16_t> sorted = mask.rank;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i);

    const int n = mask.size;
    for (const double fill : {1.0 / 16, 1.0 / 4, 1.0 / 2}) {
        std::vector<double> dots(static_cast<size_t>(n * n));
        for (size_t i = 0; i < dots.size(); ++i) dots[i] = mask.rank[i] < fill * n * n ? 1.0 - fill : -fill;
        // Power spectrum by a plain DFT; low band: radius 1 .. n / 8.
        double low = 0, all = 0;
        int lowCount = 0, allCount = 0;
        for (int v = 0; v < n; ++v) {
            for (int u = 0; u < n; ++u) {
                if (u == 0 && v == 0) continue;
                std::complex<double> sum = 0;
                for (int y = 0; y < n; ++y) {
                    for (int x = 0; x < n; ++x) {
                        sum += dots[static_cast<size_t>(y * n + x)] * std::polar(1.0, -2 * M_PI * (u * x + v * y) / n);
                    }
                }
                const double power = std::norm(sum);
                const int fu = std::min(u, n - u), fv = std::min(v, n - v);
                if (fu * fu + fv * fv <= (n / 8) * (n / 8)) {
                    low += power;
                    ++lowCount;
                }
                all += power;
                ++allCount;
            }
        }
        // White noise would give a ratio near 1.
        EXPECT_LT((low / lowCount) / (all / allCount), 0.2) << "fill " << fill;
    }
}

// Floyd-Steinberg as written in the textbook way: two rows of errors, each
// pixel's error spread by adding into them.
std::vector<uint8_t> textbookDiffusion(const std::vector<uint8_t> &ink, int width, int height, int levels) {
    const int steps = levels - 1;
    std::vector<int32_t> cur(static_cast<size_t>(width) + 2), nxt(static_cast<size_t>(width) + 2);
    std::vector<uint8_t> out(ink.size());
    for (int y = 0; y < height; ++y) {
        std::swap(cur, nxt);
        std::fill(nxt.begin(), nxt.end(), 0);
        const int dir = y % 2 == 0 ? 1 : -1;
        for (int i = 0, x = dir > 0 ? 0 : width - 1; i < width; ++i, x += dir) {
            const size_t at = static_cast<size_t>(y * width + x);
            const int32_t v = ink[at] * steps + cur[static_cast<size_t>(x + 1)];
            const int32_t q = std::clamp(static_cast<int32_t>(std::floor((v + 127) / 255.0)), 0, steps);
            out[at] = static_cast<uint8_t>(q);
            const int32_t e = v - q * 255, ahead = (e * 7) >> 4, behindBelow = (e * 3) >> 4, aheadBelow = e >> 4;
            cur[static_cast<size_t>(x + 1 + dir)] += ahead;
            nxt[static_cast<size_t>(x + 1 - dir)] += behindBelow;
            nxt[static_cast<size_t>(x + 1)] += e - ahead - behindBelow - aheadBelow;
            nxt[static_cast<size_t>(x + 1 + dir)] += aheadBelow;
        }
        nxt.front() = nxt.back() = 0;
    }
    return out;
}

// A plane of noise, flat runs at both ends of the range and hard edges, ten
// rows of each in turn.
std::vector<uint8_t> diffusionTestPlane(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> ink(static_cast<size_t>(width * height));
    for (size_t i = 0; i < ink.size(); ++i) {
        const int x = static_cast<int>(i) % width, kind = (static_cast<int>(i) / width / 10 + static_cast<int>(seed)) % 4;
        ink[i] = static_cast<uint8_t>(kind == 0 ? random() % 256 : kind == 1 ? (x < width / 2 ? 0 : 255)
                                      : kind == 2 ? 254 : (random() % 2) * 255);
    }
    return ink;
}

// The widths the diffusion's passes have edges at: one pixel, under, at and
// past their groups of sixteen, odd.
constexpr int diffusionWidths[] = {1, 2, 15, 16, 17, 37, 300};

// The diffusion kernel gives the textbook version's levels, in both scan
// directions, at every level count.
TEST(ErrorDiffusion, MatchesTheTextbookVersion) {
    for (const int width : diffusionWidths) {
        const int height = 40;
        const std::vector<uint8_t> ink = diffusionTestPlane(width, height, 7);
        for (const int levels : {2, 3, 4, 16}) {
            EXPECT_EQ(halftonePlane(Method::errorDiffusion, ink.data(), width, height, levels, 0),
                      textbookDiffusion(ink, width, height, levels))
                << width << " wide, " << levels << " levels";
        }
    }
}

// Planes diffused together, one to four, of the same or different level
// counts, give each plane's textbook levels; so they do where rows leave
// the chain's table and go the per-pixel way, some planes or all, now and
// then (a margin of 100) or nearly always (0).
TEST(ErrorDiffusion, PlanesTogetherMatchTheTextbookVersion) {
    const int height = 40;
    const std::vector<std::vector<int>> groups = {{3}, {2, 2}, {3, 16}, {4, 2, 3}, {2, 3, 4, 16}};
    for (const int width : diffusionWidths) {
        for (const int margin : {512, 100, 0}) {
            for (const std::vector<int> &levelCounts : groups) {
                const int count = static_cast<int>(levelCounts.size());
                std::vector<std::vector<uint8_t>> inks, out;
                std::vector<ErrorDiffusion> diffusion;
                for (int p = 0; p < count; ++p) {
                    inks.push_back(diffusionTestPlane(width, height, static_cast<unsigned>(3 + p)));
                    out.emplace_back(inks.back().size());
                    diffusion.emplace_back(levelCounts[static_cast<size_t>(p)], width, margin);
                }
                ErrorDiffusion *planes[4];
                const uint8_t *inkRows[4];
                uint8_t *levelRows[4];
                for (int y = 0; y < height; ++y) {
                    for (size_t p = 0; p < static_cast<size_t>(count); ++p) {
                        planes[p] = &diffusion[p];
                        inkRows[p] = &inks[p][static_cast<size_t>(y * width)];
                        levelRows[p] = &out[p][static_cast<size_t>(y * width)];
                    }
                    ErrorDiffusion::rows(planes, inkRows, levelRows, count, width, y);
                }
                for (size_t p = 0; p < static_cast<size_t>(count); ++p) {
                    EXPECT_EQ(out[p], textbookDiffusion(inks[p], width, height, levelCounts[p]))
                        << width << " wide, margin " << margin << ", plane " << p << " of " << count;
                }
            }
        }
    }
}

// Error never crosses a row end: ink at one edge of the page leaves the far
// columns of the other edge untouched, in both scan directions.
TEST(ErrorDiffusion, NoErrorCrossesTheRowEnds) {
    const int width = 64, height = 64;
    for (const bool inkAtRight : {true, false}) {
        for (const int levelCount : {2, 4}) {
            std::vector<uint8_t> ink(width, 0), levels(width);
            for (int x = 0; x < 4; ++x) ink[static_cast<size_t>(inkAtRight ? width - 1 - x : x)] = 140;
            ErrorDiffusion diffusion(levelCount, width);
            for (int y = 0; y < height; ++y) {
                diffusion.row(ink.data(), levels.data(), width, y);
                for (int x = 0; x < 4; ++x) {
                    ASSERT_EQ(levels[static_cast<size_t>(inkAtRight ? x : width - 1 - x)], 0) << "row " << y;
                }
            }
        }
    }
}

// ---- quality ---------------------------------------------------------------------

// As the eye sees it (blurred error), error diffusion comes closer to the
// continuous image than Bayer by a clear margin on every test image, and
// blue noise on every continuous-tone one; every plane of F3 (4 and 3
// levels) and of S1 (2 levels).
TEST(Quality, BlueNoiseAndErrorDiffusionBeatBayerOnEveryTestImage) {
    for (const TestImage &test : testImages(192)) {
        for (const char *config : {"F3", "S1"}) {
            const MethodErrors errors = methodErrors(test, inkSetupFor(*inkband::configurationNamed(config)));
            const double bayer = errors.of[0], blue = errors.of[1], diffusion = errors.of[2];
            EXPECT_LT(diffusion, 0.8 * bayer) << test.name << " " << config << ": " << diffusion << " vs " << bayer;
            if (test.name == "fine-text") {
                // Thin strokes are where Bayer's evenly spread rows and
                // columns win against a mask that is even only over areas
                // (see docs/imaging.md); error diffusion beats both.
                EXPECT_LT(diffusion, blue) << config;
            } else {
                EXPECT_LT(blue, 0.9 * bayer) << test.name << " " << config << ": " << blue << " vs " << bayer;
            }
        }
    }
}

// ---- colour ----------------------------------------------------------------------

// The grid's weighted sums become inks the same way in the portable integer
// code as in the SSE2 and AVX2 kernels' float, for every sum there is.
TEST(Colour, GridScalingIsTheSameInIntegersAndFloat) {
    for (int32_t sum = 0; sum <= ColourTransform::gridStep * 32767; ++sum) {
        ASSERT_EQ(ColourTransform::scaleSum(sum), ColourTransform::scaleSumFloat(sum)) << sum;
    }
}

// The AVX2 grid kernel gives the per-pixel kernel's inks for every 8-bit
// RGB colour, in rows of odd lengths so that groups of eight start anywhere
// and the tail goes per pixel; then rows of grays and white, now and then
// a tinted pixel among them, for the short ways of neutral and white groups.
// A caller's thread may have set another rounding mode: some rows again in
// each of the others.
TEST(Colour, VectorGridLookupIsThePerPixelOneForEveryColour) {
    if (!avx2Runs()) GTEST_SKIP() << "no AVX2 kernel in this build or processor";
    PageSetup setup;
    setup.width = 1;
    setup.height = 1;
    setup.colorSpace = ColorSpace::rgb;
    const ColourTransform transform(setup);
    const int width = 4093; // a prime: the groups of eight drift over the colours
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3), vector(static_cast<size_t>(width) * 4),
        perPixel(vector.size());
    const auto bothAlike = [&](uint32_t first) {
        for (int x = 0; x < width; ++x) {
            const uint32_t i = first + static_cast<uint32_t>(x), gray = (i * 3 + i / 512) % 256;
            const uint32_t colour = i < (1u << 24) ? i : i % 97 == 0 ? gray * 0x010100 : (i / 64) % 3 == 0 ? 0xFFFFFF : gray * 0x010101;
            for (int c = 0; c < 3; ++c) rgb[static_cast<size_t>(3 * x + c)] = static_cast<uint8_t>(colour >> (16 - 8 * c));
        }
        transform.gridRow(rgb.data(), width, vector.data(), static_cast<size_t>(width), true);
        transform.gridRow(rgb.data(), width, perPixel.data(), static_cast<size_t>(width), false);
        return vector == perPixel;
    };
    for (uint32_t first = 0; first < (1u << 24) + 8 * width; first += static_cast<uint32_t>(width)) {
        ASSERT_TRUE(bothAlike(first)) << "colours from " << first;
    }
    for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        for (uint32_t first = 0; first < (1u << 24); first += 1000003) {
            ASSERT_EQ(std::fesetround(mode), 0);
            const bool alike = bothAlike(first);
            std::fesetround(FE_TONEAREST);
            ASSERT_TRUE(alike) << "colours from " << first << ", rounding mode " << mode;
        }
    }
}

// The built-in separation's grid against the plain formula per pixel in
// float, over every 8-bit RGB colour.  As ink the two differ little on
// average but much near black, where the formula's C, M and Y leap from 0
// to full as soon as one channel parts from the others (1 - K is tiny); as
// colour, the light the inks leave ((1 - C)(1 - K) for red, and so on) is
// what prints, and that stays within a few levels everywhere.
TEST(Colour, GridStaysCloseToTheFormulaForEveryColour) {
    PageSetup setup;
    setup.width = 256;
    setup.height = 1;
    setup.colorSpace = ColorSpace::rgb;
    setup.maxValue = 255;
    setup.ink = inkSetupFor(*inkband::configurationNamed("F3"));
    const ColourTransform transform(setup);
    std::vector<uint8_t> rgb(256 * 3), inks(256 * 4);
    double inkSum = 0, colourSum = 0;
    double worstColour = 0;
    for (int r = 0; r < 256; ++r) {
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                rgb[static_cast<size_t>(3 * b)] = static_cast<uint8_t>(r);
                rgb[static_cast<size_t>(3 * b + 1)] = static_cast<uint8_t>(g);
                rgb[static_cast<size_t>(3 * b + 2)] = static_cast<uint8_t>(b);
            }
            transform.toCmyk(rgb.data(), 256, inks.data(), 256);
            const RowView row{rgb.data(), 8, 3, 1.0f / 255};
            for (int b = 0; b < 256; ++b) {
                float amounts[4];
                formulaAmounts(row, ColorSpace::rgb, Separation::cmyk, b, amounts);
                const auto ink = [&](int c) { return inks[static_cast<size_t>(c * 256 + b)] / 255.0; };
                for (int c = 0; c < 4; ++c) inkSum += std::abs(ink(c) - std::clamp(amounts[c], 0.0f, 1.0f));
                for (int c = 0; c < 3; ++c) {
                    const double light = (1 - ink(c)) * (1 - ink(3)) * 255;
                    const double d = std::abs(light - rgb[static_cast<size_t>(3 * b + c)]);
                    colourSum += d;
                    worstColour = std::max(worstColour, d);
                }
            }
        }
    }
    const double inkMean = inkSum / (4.0 * 256 * 256 * 256) * 255, colourMean = colourSum / (3.0 * 256 * 256 * 256);
    RecordProperty("inkMean", std::to_string(inkMean));
    RecordProperty("colourMean", std::to_string(colourMean));
    RecordProperty("colourWorst", std::to_string(worstColour));
    EXPECT_LT(inkMean, 1.0);
    EXPECT_LT(colourMean, 0.5);
    EXPECT_LT(worstColour, 4.0);
}

// The grid follows Little CMS for a profile file; the built-in separation
// is the formula at the nodes and keeps neutrals in K alone.
TEST(Colour, GridFollowsLittleCmsAndTheBuiltInSeparationKeepsNeutralsInK) {
    PageSetup setup;
    setup.width = 4096;
    setup.height = 1;
    setup.colorSpace = ColorSpace::rgb;
    setup.maxValue = 255;
    setup.ink = inkSetupFor(*inkband::configurationNamed("F3"));
    std::mt19937 random(3);
    std::vector<uint8_t> rgb(static_cast<size_t>(setup.width) * 3);
    for (uint8_t &v : rgb) v = static_cast<uint8_t>(random());
    for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 3; ++c) rgb[static_cast<size_t>(i) * 3 + static_cast<size_t>(c)] = static_cast<uint8_t>(i);
    }
    const size_t w = static_cast<size_t>(setup.width);
    std::vector<uint8_t> grid(w * 4), direct(w * 4);

    PageSetup file = setup;
    file.outputProfile = OutputProfile::data;
    file.outputProfileData = formulaCmykProfile();
    const ColourTransform managed(file);
    managed.toCmyk(rgb.data(), setup.width, grid.data(), w);
    managed.toCmykDirect(rgb.data(), setup.width, direct.data(), w);
    // Within a few levels where the profile is smooth; the formula's
    // division by (1 - K) bends sharply near black, where both grids cut
    // corners.
    double sum = 0;
    int worst = 0, far = 0;
    for (size_t i = 0; i < grid.size(); ++i) {
        const int d = std::abs(grid[i] - direct[i]);
        sum += d;
        worst = std::max(worst, d);
        far += d > 4;
    }
    EXPECT_LT(sum / static_cast<double>(grid.size()), 1.0);
    EXPECT_LT(far, static_cast<int>(grid.size()) / 100) << "worst " << worst;

    const ColourTransform builtIn(setup);
    builtIn.toCmyk(rgb.data(), setup.width, grid.data(), w);
    for (int i = 0; i < 256; ++i) {
        for (size_t c = 0; c < 3; ++c) ASSERT_EQ(grid[c * w + static_cast<size_t>(i)], 0) << "gray " << i;
        ASSERT_EQ(grid[3 * w + static_cast<size_t>(i)], 255 - i);
    }
}

std::vector<uint8_t> savedProfile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// A page tagged sRGB prints as an untagged one; a profile for the wrong
// colour space is refused by name.
TEST(Colour, ProfilesFromTheImageAndFromFiles) {
    const Image image = fromTestImage(testImages(64)[1]);
    const PageSetup plain = setupFor(image, "F3", OutputProfile::builtIn, DitherMethod::blueNoise, 1);
    const std::vector<Line> reference = runPage(plain, image, {64});

    PageSetup tagged = plain;
    tagged.inputProfile = savedProfile(cmsCreate_sRGBProfile());
    EXPECT_EQ(runPage(tagged, image, {64}), reference);

    PageSetup wrong = plain;
    wrong.inputProfile = formulaCmykProfile();
    EXPECT_THROW(
        {
            try {
                PageStream stream(wrong, [](const LineInput &) {});
            } catch (const ImagingError &error) {
                EXPECT_NE(std::string(error.what()).find("is for CMYK, the image is RGB"), std::string::npos) << error.what();
                throw;
            }
        },
        ImagingError);
    PageSetup rgbOut = plain;
    rgbOut.outputProfile = OutputProfile::data;
    rgbOut.outputProfileData = savedProfile(cmsCreate_sRGBProfile());
    EXPECT_THROW(PageStream(rgbOut, [](const LineInput &) {}), ImagingError);
}

// A curve that limits the ink to half halves every level's share.
// An 8-bit gray page takes its ink curves into its separation table; it
// prints as the same page in 16 bits (samples v * 257, which go the long
// way: the gray lookup, the fold, then the curves), whatever the plane
// count, the dither or the thread count.
TEST(Curves, GrayPagesFoldThemIntoTheTableWithTheSameLines) {
    Image narrow;
    narrow.width = 83;
    narrow.height = 70;
    narrow.color = ColorKind::gray;
    for (int y = 0; y < narrow.height; ++y) {
        for (int x = 0; x < narrow.width; ++x) narrow.samples.push_back(static_cast<uint16_t>((x * 3 + y * 5) % 256));
    }
    Image wide = narrow;
    wide.maxval = 65535;
    for (uint16_t &v : wide.samples) v = static_cast<uint16_t>(v * 257);
    const std::vector<InkCurve> curves = {parseInkCurve("0 0.5 0.6", "a"), parseInkCurve("0.1 0.9", "b"),
                                          parseInkCurve("0 1", "c"), parseInkCurve("0 0.2 1", "d")};
    for (const char *config : {"S1", "S3", "F3", "T2"}) {
        for (const DitherMethod dither : {DitherMethod::bayer, DitherMethod::blueNoise, DitherMethod::errorDiffusion}) {
            for (const int threads : {1, 3}) {
                PageSetup setup8 = setupFor(narrow, config, OutputProfile::builtIn, dither, threads);
                PageSetup setup16 = setupFor(wide, config, OutputProfile::builtIn, dither, threads);
                setup8.curves.assign(curves.begin(), curves.begin() + static_cast<long>(setup8.ink.planes.size()));
                setup16.curves = setup8.curves;
                ASSERT_EQ(setup8.bitsPerSample, 8);
                ASSERT_EQ(setup16.bitsPerSample, 16);
                EXPECT_EQ(runPage(setup8, narrow, {64}), runPage(setup16, wide, {64}))
                    << config << " dither " << static_cast<int>(dither) << " threads " << threads;
            }
        }
    }
}

TEST(Curves, LimitTheInkAndParseFromText) {
    Image black;
    black.width = 64;
    black.height = 64;
    black.color = ColorKind::gray;
    black.samples.assign(64 * 64, 0);
    PageSetup setup = setupFor(black, "S3", OutputProfile::none, DitherMethod::blueNoise, 1);
    setup.curves = {parseInkCurve("# half\n0 0.5\n", "half")};
    const int levels = setup.ink.planes[0].levels;
    double sum = 0;
    PageStream stream(setup, [&](const LineInput &line) {
        const PlaneLine *planes = line.planes;
        for (int x = 0; x < 64; ++x) {
            sum += planes[0].data == nullptr ? 0 : (planes[0].data[x / 4] >> (6 - 2 * (x % 4))) & 3;
        }
    });
    stream.pushRows(black.samples.data(), 0, 0);
    std::vector<uint8_t> row(64, 0);
    for (int y = 0; y < 64; ++y) stream.pushRow(row.data());
    stream.finish();
    EXPECT_NEAR(sum / (64 * 64) / (levels - 1), 0.5, 1.0 / 64);
    EXPECT_THROW(parseInkCurve("0 1.5", "x"), ImagingError);
    EXPECT_THROW(parseInkCurve("0.3", "x"), ImagingError);
    EXPECT_THROW(parseInkCurve("0 nah", "x"), ImagingError);
}

} // namespace
} // namespace inkband::imaging
