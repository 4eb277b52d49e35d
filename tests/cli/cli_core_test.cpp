// The pieces behind the inkband tool, in-process: configurations, image
// files, separation and dither, and the round trip of reduced planes through
// the library and back out of the decoded stream.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "configs.h"
#include "images.h"
#include "job.h"
#include "rasters.h"
#include "render.h"
#include "testpage.h"

namespace {

using namespace inkband;
using namespace inkband::cli;
namespace decode = inkband::decode;

// ---- configurations ------------------------------------------------------

TEST(Configurations, ElevenNamesOverAllSupportedKeys) {
    const auto &named = namedConfigurations();
    ASSERT_EQ(named.size(), 11u);
    EXPECT_EQ(supportedConfigurations().size(), 174u);
    // Many keys share one name, so the lookup by "key=" is checked by the name it gives back,
    // while the lookups by name and by the six words are checked by key. A named configuration
    // stands under its lowest key, so both of those must land on exactly that number.
    for (const Configuration &config : named) {
        EXPECT_EQ(findConfiguration(config.name).key, config.key) << config.name;
        EXPECT_EQ(findConfiguration("key=" + std::to_string(config.key)).name, config.name);
        EXPECT_EQ(findConfiguration(wordsText(config.words)).key, config.key) << config.name;
    }
}

// docs/cli.md lists the named configurations as the tool knows them.
TEST(Configurations, TheDocumentedTableIsTheList) {
    std::ifstream in(std::string(INKBAND_DOCS_DIR) + "/cli.md");
    ASSERT_TRUE(in);
    std::vector<std::string> documented;
    for (std::string row; std::getline(in, row);) {
        // A row of the table looks like "| T1 | ...", with a capital letter at index 2, a digit at
        // 3 and a space at 4, which passes over the heading and the ruler row. The length test
        // comes first so that the indexing stays in range, and the casts are there because isupper
        // and isdigit are undefined for a negative char.
        if (row.size() > 5 && row[0] == '|' && row[1] == ' ' && std::isupper(static_cast<unsigned char>(row[2])) &&
            std::isdigit(static_cast<unsigned char>(row[3])) && row[4] == ' ') {
            documented.push_back(row);
        }
    }
    std::vector<std::string> expected;
    for (const Configuration &config : namedConfigurations()) {
        std::string planes;
        for (const PlaneInfo &plane : config.inputPlanes) {
            // A plane is written as letter, levels and bits, so letter K with 2 levels at 1 bit
            // reads "K 2/1", and a comma goes before each plane but the first.
            planes += (planes.empty() ? "" : ", ") + std::string(1, plane.letter) + " " + std::to_string(plane.levels) + "/" +
                      std::to_string(plane.bits);
        }
        std::string letters;
        for (const uint8_t letter : config.outputLetters) {
            // The high bit of an output letter becomes an apostrophe: 0x4B gives "K" and 0xCB
            // gives "K'".
            letters += (letters.empty() ? "" : " ") + std::string(1, static_cast<char>(letter & 0x7F)) +
                       ((letter & 0x80) != 0 ? "'" : "");
        }
        expected.push_back("| " + config.name + " | " + std::to_string(config.key) + " | " + config.layout + " | " +
                           planes + " | " + letters + " |");
    }
    // Both lists are compared whole, so a row that is absent, extra, out of order or spaced
    // differently fails the test.
    EXPECT_EQ(documented, expected);
}

TEST(Configurations, FoundByNameKeyOrWords) {
    struct Case {
        const char *text;
        const char *name;
        int key;
    };
    // A word left out takes the value of digit 0, which is 0 for most words but 1 for planeSelect.
    // selectCode=7, planeSelect=4, layoutSelect=1, levelSelect=10 have the digits 1, 2, 1 and 1,
    // so the key is 144 + 24 + 4 + 1 = 173, and layoutFlag=1 adds 36 to make 209. The key found is
    // the one spelled out, not the lowest key of its name: F2 comes back with key 98 as well as
    // 25.
    const Case cases[] = {
        {"f3", "F3", 26},
        {"selectCode=0,levelSelect=5,planeSelect=4", "F3", 26},
        {"selectCode=0,levelSelect=5,planeSelect=4,levelFlag=1", "F2", 98},
        {"selectCode=7,planeSelect=4,layoutSelect=1,levelSelect=10", "S2", 173},
        {"selectCode=7,planeSelect=4,layoutSelect=1,levelSelect=10,layoutFlag=1", "T2", 209},
        {"selectCode=50,levelSelect=0", "X1", 1155},
        {"key=1155", "X1", 1155},
    };
    for (const Case &c : cases) {
        const Configuration config = findConfiguration(c.text);
        EXPECT_EQ(config.name, c.name) << c.text;
        EXPECT_EQ(config.key, c.key) << c.text;
    }
    // The refusals differ in kind: an unknown name, accepted words whose combination is
    // unsupported (key 723), a value outside the accepted ones, an unsupported key within the
    // table, an unknown word, a value that is no number, and a key past the table's 1296 records.
    for (const char *bad : {"Z9", "selectCode=54,levelSelect=0", "selectCode=3", "key=3", "planes=4",
                            "selectCode=x", "key=5000"}) {
        EXPECT_THROW(findConfiguration(bad), UsageError) << bad;
    }
}

// A page of every level in every plane, across the whole line: the test
// page halftoned above, level ramps of a few pixels per step below.
PagePlanes everyLevelPage(const Configuration &config, int width) {
    constexpr int half = 16;
    PagePlanes planes = separate(drawTestPage(width, half), config);
    for (size_t p = 0; p < planes.size(); ++p) {
        PlaneRaster &plane = planes[p];
        plane.height = 2 * half;
        // The width stays the same, so growing the vector leaves the drawn rows where they are and
        // adds the new ones behind them.
        plane.values.resize(static_cast<size_t>(width) * 2 * half);
        const int levels = config.inputPlanes[p].levels;
        for (int y = half; y < 2 * half; ++y) {
            for (int x = 0; x < width; ++x) {
                // The step is 3 pixels wide in plane 0, 4 in plane 1 and so on, so the planes do
                // not change level together, and adding y shifts the ramp by one level per line.
                // In plane 1 with 3 levels, x = 9 and y = 17 give 9 / 4 + 17 = 19, and 19 % 3 = 1.
                plane.at(x, y) = static_cast<uint8_t>((x / static_cast<int>(3 + p) + y) % levels);
            }
        }
    }
    return planes;
}

// A page with next to no evidence: a few lone pixels of the first level.
PagePlanes sparsePage(const Configuration &config, int width) {
    PagePlanes planes;
    for (size_t p = 0; p < config.inputPlanes.size(); ++p) {
        PlaneRaster plane{width, 8, std::vector<uint8_t>(static_cast<size_t>(width) * 8, 0)};
        plane.at(static_cast<int>(40 * p + 7), 3) = 1;
        plane.at(width / 2, 5) = 1;
        planes.push_back(plane);
    }
    return planes;
}

// The stream of every supported key at the front ends' widths (A4 at 600
// and 1200 dpi): the configuration used is the one written or, said as
// ambiguous, another that lists it; never a wrong one stated as sure.  On
// a page of every level the one used reads the planes as the one written
// does, but for T1: its 1-bit planes are also T3's 2-bit planes of half
// the width, and nothing in the bytes tells them apart.
TEST(Configurations, TheChoiceFitsTheStreamOfEverySupportedKey) {
    const struct {
        const char *name;
        PagePlanes (*page)(const Configuration &, int);
        bool decisive;
    } contents[] = {{"every level", everyLevelPage, true}, {"sparse", sparsePage, false}};
    // 9921 is 1240 * 8 + 1, so at that width a line of 1-bit pixels ends with a single pixel in
    // its last byte.
    for (const int width : {4960, 9921}) {
        for (const auto &content : contents) {
            std::map<std::string, PagePlanes> pages; // by name: the keys of one record take the same planes
            for (const Configuration &config : supportedConfigurations()) {
                auto planes = pages.find(config.name);
                // This must be read before the emplace below, which puts the name into the map. It
                // also limits the costly rendering further down to one key per name, while the
                // choice itself is checked for every supported key.
                const bool firstOfItsName = planes == pages.end();
                if (firstOfItsName) {
                    planes = pages.emplace(config.name, content.page(config, width)).first;
                }
                const std::string label = config.name + " key " + std::to_string(config.key) + " at " +
                                          std::to_string(width) + ", " + content.name;
                const decode::DecodeResult decoded =
                    decode::decodeStream(encodeJob(config, {planes->second}));
                ASSERT_TRUE(decoded.ok) << label << ": " << decoded.error;
                const std::vector<ConfigurationChoice> choices = chooseConfigurations("", decoded);
                ASSERT_EQ(choices.size(), 1u) << label;
                const ConfigurationChoice &choice = choices[0];
                EXPECT_TRUE(choice.fits) << label;
                // Choosing a different configuration from the one written is allowed as long as
                // the written one is listed among the candidates; the next check forbids it when
                // the choice claims to be sure.
                EXPECT_NE(std::find(choice.candidates.begin(), choice.candidates.end(), config.name),
                          choice.candidates.end())
                    << label << ": " << choice.used.name;
                if (!choice.ambiguous()) {
                    EXPECT_EQ(choice.used.name, config.name) << label;
                }
                if (content.decisive && config.name != "T1" && firstOfItsName) {
                    const decode::DecodedPage &page = decoded.pages.at(0);
                    // Both renders read the same decoded page, so a difference between them can
                    // come just from the configuration they read it with.
                    const RenderedPage used = renderPage(page, choice.used, width);
                    const RenderedPage written = renderPage(page, config, width);
                    // The loop below indexes both lists by the same number, so unequal plane
                    // counts have to stop the test here.
                    ASSERT_EQ(used.outputPlanes.size(), written.outputPlanes.size()) << label;
                    for (size_t p = 0; p < used.outputPlanes.size(); ++p) {
                        EXPECT_EQ(used.outputPlanes[p].values, written.outputPlanes[p].values)
                            << label << ": read as " << choice.used.name << ", plane " << p;
                    }
                }
            }
        }
    }
}

// The sheet render draws a page on: the common sheet whose width is
// closest to the ink's, with 1% to spare, at the configuration's resolution
// where a sheet holds the ink there; none for no ink or an extent no sheet
// holds.
TEST(Render, TheSheetClosestToTheInk) {
    // The height decides too: ink of 5050 x 6500 fits Letter at 600 dpi, but at 7000 lines it is
    // taller than Letter's 6600 and goes to Legal.
    const struct {
        int inkWidth, inkHeight, resolution;
        // The expected page is the sheet's size, widened to the ink where the ink runs slightly
        // over. Ink 2409 wide lies 9 pixels over the 2400 of a 4 x 6 in sheet, within the 1% of
        // 24, so the page becomes 2409 x 3600. With no sheet the size is the ink's own and the
        // name is empty.
        int width, height;
        const char *sheet;
    } cases[] = {
        {4720, 6715, 600, 4960, 7015, "A4 at 600 dpi"},
        {9800, 13900, 1200, 9921, 14031, "A4 at 1200 dpi"},
        {9800, 13900, 600, 9921, 14031, "A4 at 1200 dpi"}, // no 600 dpi sheet is that wide
        {5050, 6500, 600, 5100, 6600, "Letter at 600 dpi"},
        {5050, 7000, 600, 5100, 8400, "Legal at 600 dpi"},
        {4961, 7016, 600, 4961, 7016, "A4 at 600 dpi"}, // a pixel over, as another program rounds
        // An A4 page at 300 dpi, whose ink 4 x 6 in at 600 dpi would hold too.
        {2409, 3390, 300, 2480, 3507, "A4 at 300 dpi"},
        {2409, 3390, 600, 2409, 3600, "4 x 6 in at 600 dpi"},
        {0, 0, 600, 0, 0, ""},
        {30000, 100, 600, 30000, 100, ""},
    };
    for (const auto &c : cases) {
        const PageSize size = sheetFor(c.inkWidth, c.inkHeight, c.resolution);
        EXPECT_EQ(size.width, c.width) << c.inkWidth << " x " << c.inkHeight << " at " << c.resolution;
        EXPECT_EQ(size.height, c.height) << c.inkWidth << " x " << c.inkHeight << " at " << c.resolution;
        EXPECT_EQ(size.sheet, c.sheet) << c.inkWidth << " x " << c.inkHeight << " at " << c.resolution;
    }
}

// ---- images --------------------------------------------------------------

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

TEST(Images, PnmAndPamKinds) {
    struct Case {
        const char *name;
        Bytes file;
        ColorKind color;
        int maxval;
        std::vector<uint16_t> samples;
    };
    // Rows of a raw bitmap start on a fresh byte, highest bit first, so two rows of 3 pixels take
    // two bytes, each with five padding bits.
    Bytes p4 = text("P4\n3 2\n");
    p4.push_back(0xA0); // 1 0 1
    p4.push_back(0x40); // 0 1 0
    // With a maxval above 255 a sample takes two bytes, high byte first, so 0x01 0x02 must be read
    // as 0x0102.
    Bytes p5 = text("P5 2 1 65535\n");
    for (uint8_t b : {0x01, 0x02, 0xFF, 0xFF}) {
        p5.push_back(b);
    }
    Bytes p6 = text("P6\n# a comment\n1 1\n255\n");
    for (uint8_t b : {10, 20, 30}) {
        p6.push_back(b);
    }
    Bytes pam = text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n");
    for (uint8_t b : {1, 2, 3, 4}) {
        pam.push_back(b);
    }
    // Each pixel is gray followed by alpha. Both have gray 0, but the first is opaque and stays 0,
    // while the second is fully transparent and must show the white behind it, 255.
    Bytes alpha = text("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n");
    for (uint8_t b : {0, 255, 0, 0}) {
        alpha.push_back(b);
    }
    // The samples are expected as the file holds them, with maxval telling their scale, so 0 to 3
    // is not stretched to 0 to 255. The plain bitmap also has its second row written as "010",
    // since its digits need no spaces between them.
    const Case cases[] = {
        {"plain bitmap", text("P1\n3 2\n1 0 1\n010"), ColorKind::gray, 1, {1, 0, 1, 0, 1, 0}},
        {"raw bitmap", p4, ColorKind::gray, 1, {1, 0, 1, 0, 1, 0}},
        {"plain gray", text("P2 2 2 3  0 1 2 3"), ColorKind::gray, 3, {0, 1, 2, 3}},
        {"plain colour", text("P3 1 1 255 1 2 3"), ColorKind::rgb, 255, {1, 2, 3}},
        {"raw 16-bit gray", p5, ColorKind::gray, 65535, {0x0102, 0xFFFF}},
        {"raw colour", p6, ColorKind::rgb, 255, {10, 20, 30}},
        {"PAM CMYK", pam, ColorKind::cmyk, 255, {1, 2, 3, 4}},
        {"PAM alpha on white", alpha, ColorKind::gray, 255, {0, 255}},
    };
    for (const Case &c : cases) {
        const std::vector<Image> images = readImages(c.file, c.name);
        ASSERT_EQ(images.size(), 1u) << c.name;
        EXPECT_EQ(images[0].color, c.color) << c.name;
        EXPECT_EQ(images[0].maxval, c.maxval) << c.name;
        EXPECT_EQ(images[0].samples, c.samples) << c.name;
    }
}

TEST(Images, SeveralImagesInOneStream) {
    // Nothing but white space parts the images, so the reader has to stop after exactly one sample
    // and find the next magic number there.
    const std::vector<Image> images = readImages(text("P2 1 1 3 1\nP2 1 1 3 2\n"), "two");
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[1].samples[0], 2);
}

TEST(Images, BrokenFilesAreFailures) {
    // In order: an empty file, one byte where four are due, three samples of four, a sample of 9
    // above the maxval of 3, an unknown magic number, a header without its end, a width of 0, and
    // a PNG signature with nothing behind it. The last string is cut at its zero byte on the way
    // into std::string, which leaves just the 8 signature bytes.
    for (const char *file : {"", "P5 2 2 255\n\x01", "P2 2 2 3 0 1 2", "P2 2 2 3 0 1 2 9", "P9 1 1", "P7\nWIDTH 1\n",
                             "P6 0 1 255\n", "\x89PNG\r\n\x1a\n\x00"}) {
        EXPECT_THROW(readImages(text(file), "broken"), Failure) << file;
    }
}

TEST(Images, PngKeepsLevelsAtEveryDepth) {
    std::mt19937 random(3);
    for (const int bits : {1, 2, 4, 8}) {
        // A row of 13 pixels takes 13, 26 or 52 bits at the depths below 8, so it ends inside a
        // byte at each of them.
        const int width = 13, height = 5;
        std::vector<uint8_t> values(static_cast<size_t>(width * height));
        for (uint8_t &v : values) {
            v = static_cast<uint8_t>(random() % (1u << bits));
        }
        const std::vector<Image> images = readImages(writeGrayPng(width, height, bits, values), "png");
        ASSERT_EQ(images.size(), 1u);
        // The maxval follows the depth as 1, 3, 15 and 255, which shows that the reader did not
        // expand the low depths to 8 bits.
        EXPECT_EQ(images[0].maxval, bits == 8 ? 255 : (1 << bits) - 1);
        EXPECT_EQ(std::vector<uint8_t>(images[0].samples.begin(), images[0].samples.end()), values) << bits;
    }
    const std::vector<uint8_t> rgb = {1, 2, 3, 250, 251, 252};
    const Image image = readImages(writeRgbPng(2, 1, rgb), "rgb").at(0);
    EXPECT_EQ(image.color, ColorKind::rgb);
    EXPECT_EQ(std::vector<uint8_t>(image.samples.begin(), image.samples.end()), rgb);
}

TEST(Images, SixteenBitPngKeepsItsValues) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 3;
    image.height = 1;
    image.format = PNG_FORMAT_LINEAR_Y;
    // The 2 is the telling value: reduced to 8 bits and scaled back it would turn into 0.
    const uint16_t values[3] = {0, 2, 65535};
    png_alloc_size_t size = 0;
    // This libpng macro takes the image itself, not its address, and does a trial write without a
    // buffer to put the needed byte count into size.
    ASSERT_TRUE(png_image_write_get_memory_size(image, size, 0, values, 0, nullptr));
    Bytes file(size);
    ASSERT_TRUE(png_image_write_to_memory(&image, file.data(), &size, 0, values, 0, nullptr));
    // The write sets size to the number of bytes it really used, so the file is cut to that.
    file.resize(size);
    const Image read = readImages(file, "16-bit").at(0);
    EXPECT_EQ(read.maxval, 65535);
    EXPECT_EQ(read.samples, (std::vector<uint16_t>{0, 2, 65535}));
}

// ---- separation and dither -----------------------------------------------

TEST(Dither, EndsAndMeanOverTheMatrix) {
    for (const int levels : {2, 3, 4, 8}) {
        for (int i = 0; i <= 16; ++i) {
            const float amount = static_cast<float>(i) / 16.0f;
            double sum = 0;
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    const uint8_t level = ditherLevel(amount, levels, bayerThreshold(x, y));
                    ASSERT_LT(level, levels);
                    sum += level;
                }
            }
            // The mean level over the 8 x 8 matrix, scaled to 0 .. 1, may be off by one level step
            // in one of the 64 cells. With 2 levels and an amount of 5/16, 20 cells should be
            // inked, and 19 to 21 pass; the 1e-6 allows for float rounding.
            EXPECT_NEAR(sum / 64 / (levels - 1), amount, 1.0 / 64 / (levels - 1) + 1e-6) << levels << " " << amount;
        }
        // The ends must hold for thresholds close to the limits as well: no ink stays blank even
        // against 0.999, and full ink reaches the top level even against 0.001.
        EXPECT_EQ(ditherLevel(0.0f, levels, 0.999f), 0);
        EXPECT_EQ(ditherLevel(1.0f, levels, 0.001f), levels - 1);
    }
}

TEST(Separation, InkOfPureColours) {
    struct Case {
        uint16_t r, g, b;
        int planeMode;
        std::vector<float> ink;
    };
    // The length of the expected list says how many inks a mode has. Black is the case that tells
    // them apart: mode 3 puts it wholly into its fourth ink, mode 1 has no such ink and uses all
    // three, and mode 2 has a single one.
    const Case cases[] = {
        {255, 255, 255, 3, {0, 0, 0, 0}}, {0, 0, 0, 3, {0, 0, 0, 1}},     {255, 0, 0, 3, {0, 1, 1, 0}},
        {0, 255, 255, 3, {1, 0, 0, 0}},   {0, 0, 0, 1, {1, 1, 1}},        {255, 255, 0, 1, {0, 0, 1}},
        {0, 0, 0, 2, {1}},                {255, 255, 255, 2, {0}},        {0, 0, 255, 4, {1, 1, 0}},
    };
    for (const Case &c : cases) {
        Image image;
        image.width = image.height = 1;
        image.color = ColorKind::rgb;
        image.samples = {c.r, c.g, c.b};
        float ink[4] = {};
        inkAmounts(image, 0, 0, c.planeMode, ink);
        // Just the entries the mode has an expectation for are compared; the array itself is sized
        // for the largest mode.
        for (size_t i = 0; i < c.ink.size(); ++i) {
            EXPECT_NEAR(ink[i], c.ink[i], 1e-5) << c.r << "," << c.g << "," << c.b << " mode " << c.planeMode;
        }
    }
}

// ---- round trip through the library --------------------------------------

// Random pages of levels: runs, noise, blank lines and blank bands, blank
// margins, and an odd width.
PagePlanes randomPage(const Configuration &config, int width, int height, std::mt19937 &random) {
    PagePlanes planes;
    for (const PlaneInfo &info : config.inputPlanes) {
        PlaneRaster plane;
        plane.width = width;
        plane.height = height;
        plane.values.assign(static_cast<size_t>(width * height), 0);
        for (int y = 0; y < height; ++y) {
            const int band = y / 8;
            if (band % 3 == 1 || random() % 5 == 0) {
                continue; // blank band or blank line
            }
            const int left = static_cast<int>(random() % static_cast<unsigned>(width));
            // left is at most width - 1, so the divisor is at least 1 and right lies between left
            // and width - 1. At width 1 both are 0. A width of 0 would divide by zero in the line
            // above.
            const int right = left + static_cast<int>(random() % static_cast<unsigned>(width - left));
            uint8_t run = 0;
            for (int x = left; x <= right; ++x) {
                // A new level is drawn at about one pixel in four and held in between, which mixes
                // short runs with single pixels.
                if (random() % 4 == 0) {
                    run = static_cast<uint8_t>(random() % static_cast<unsigned>(info.levels));
                }
                plane.at(x, y) = run;
            }
        }
        planes.push_back(std::move(plane));
    }
    return planes;
}

TEST(RoundTrip, ReducedPlanesComeBackFromTheStream) {
    std::mt19937 random(11);
    for (const Configuration &config : namedConfigurations()) {
        std::vector<PagePlanes> pages;
        // The sizes cover a height that is no multiple of 8 over several bands, exactly 8 lines,
        // and a single pixel column of 3 lines; an all-blank page follows them.
        pages.push_back(randomPage(config, 203, 77, random));
        pages.push_back(randomPage(config, 64, 8, random));
        pages.push_back(randomPage(config, 1, 3, random));
        PagePlanes blank = randomPage(config, 50, 20, random);
        for (PlaneRaster &plane : blank) {
            std::fill(plane.values.begin(), plane.values.end(), 0);
        }
        pages.push_back(blank);

        const Bytes stream = encodeJob(config, pages);
        const decode::DecodeResult decoded = decode::decodeStream(stream.data(), stream.size());
        ASSERT_TRUE(decoded.ok) << config.name << ": " << decoded.error << " at " << decoded.errorOffset;
        ASSERT_EQ(decoded.pages.size(), pages.size()) << config.name;
        for (size_t p = 0; p < pages.size(); ++p) {
            const PagePlanes &sent = pages[p];
            const RenderedPage back = renderPage(decoded.pages[p], config, sent[0].width);
            ASSERT_EQ(back.inputPlanes.size(), sent.size()) << config.name;
            // The stream carries whole bands, so the page may come back a little taller than it
            // was sent: for 77 lines up to 84 are accepted.
            ASSERT_LE(back.height, sent[0].height + 7) << config.name;
            for (size_t i = 0; i < sent.size(); ++i) {
                for (int y = 0; y < sent[i].height; ++y) {
                    for (int x = 0; x < sent[i].width; ++x) {
                        // Blank lines at the end of a page need not be in the stream, so a line
                        // past the decoded height counts as level 0. That is how the all-blank
                        // page can match.
                        const uint8_t got = y < back.height ? back.inputPlanes[i].at(x, y) : 0;
                        ASSERT_EQ(got, sent[i].at(x, y)) << config.name << " page " << p + 1 << " plane "
                                                          << config.inputPlanes[i].letter << " at " << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(RoundTrip, SixPlanesCarryBothRemaps) {
    const Configuration config = findConfiguration("X1");
    PlaneRaster plane;
    plane.width = 8;
    plane.height = 1;
    // Each 3-bit value stands at the x of the same number, so below x serves both as the position
    // and as the index into the remap tables.
    plane.values = {0, 1, 2, 3, 4, 5, 6, 7};
    const PagePlanes page = {plane, plane, plane};
    const Bytes stream = encodeJob(config, {page});
    const decode::DecodeResult decoded = decode::decodeStream(stream.data(), stream.size());
    ASSERT_TRUE(decoded.ok) << decoded.error;
    const RenderedPage back = renderPage(decoded.pages[0], config, 8);
    for (int x = 0; x < 8; ++x) {
        // Output plane 0 stands for the first set and plane 5 for the second; all three inputs are
        // alike, so it makes no difference which input each of them came from.
        EXPECT_EQ(back.outputPlanes[0].at(x, 0), inkband::sixPlaneFirstSet[x]);
        EXPECT_EQ(back.outputPlanes[5].at(x, 0), inkband::sixPlaneSecondSet[x]);
    }
}

// The preview of the demo page, averaged over 8 x 8 blocks, looks like the
// page that was drawn.
TEST(Preview, DemoPageShowsThroughTheStream) {
    for (const char *name : {"F3", "T1", "X1", "S2"}) {
        const Configuration config = findConfiguration(name);
        const int width = 400, height = 300;
        const Image page = drawTestPage(width, height);
        const Bytes stream = encodeJob(config, {separate(page, config)});
        const decode::DecodeResult decoded = decode::decodeStream(stream.data(), stream.size());
        ASSERT_TRUE(decoded.ok) << decoded.error;
        RenderedPage back = renderPage(decoded.pages.at(0), config, width);
        // Where the decoded page ends above the drawn one, the rows are filled up with white, so
        // that the indexing below stays in range.
        back.preview.resize(static_cast<size_t>(width * height * 3), 255);
        double error = 0;
        int blocks = 0;
        // Only whole blocks count: 300 lines give 37 rows of blocks and leave out the last 4
        // lines, so the average runs over 50 * 37 = 1850 blocks.
        for (int by = 0; by + 8 <= height; by += 8) {
            for (int bx = 0; bx + 8 <= width; bx += 8) {
                double drawn = 0, shown = 0;
                for (int y = by; y < by + 8; ++y) {
                    for (int x = bx; x < bx + 8; ++x) {
                        for (int c = 0; c < 3; ++c) {
                            const double v = page.at(x, y, c) / 255.0;
                            // A one-plane configuration shows luminance.
                            drawn += config.planeMode == 2 ? (0.299 * page.at(x, y, 0) + 0.587 * page.at(x, y, 1) +
                                                              0.114 * page.at(x, y, 2)) / 255.0
                                                           : v;
                            // The luminance is added once per colour channel, so both sums hold 8
                            // * 8 * 3 = 192 samples whatever the layout.
                            shown += back.preview[static_cast<size_t>((y * width + x) * 3 + c)] / 255.0;
                        }
                    }
                }
                // The sums are subtracted before the absolute value is taken, so dither dots that
                // are too dark and too light cancel within a block and just a shift of its mean
                // tone counts as error.
                error += std::abs(drawn - shown) / 192;
                ++blocks;
            }
        }
        EXPECT_LT(error / blocks, 0.08) << name;
    }
}

} // namespace

namespace {

// A PNG written a band of rows at a time is the file of the whole image,
// whatever the bands: every depth, widths that end inside a byte.
TEST(Images, PngWrittenByBandsIsTheWholeImagesFile) {
    struct Case {
        int width, height, bits; // bits 0: RGB
        int band;
    };
    const Case cases[] = {{1, 1, 1, 1}, {13, 7, 1, 3}, {13, 70, 2, 64}, {9, 65, 4, 64}, {40, 33, 8, 5},
                          {17, 20, 0, 7}, {300, 130, 0, 64}};
    std::mt19937 random(5);
    for (const Case &c : cases) {
        const int channels = c.bits == 0 ? 3 : 1;
        const int top = c.bits == 0 ? 255 : (1 << c.bits) - 1;
        // Samples are held one to a byte at every depth, three bytes per pixel for RGB; the
        // packing into bits is the writer's work.
        std::vector<uint8_t> values(static_cast<size_t>(c.width) * c.height * channels);
        for (uint8_t &value : values) {
            value = static_cast<uint8_t>(random() % (top + 1));
        }
        const Bytes whole = c.bits == 0 ? writeRgbPng(c.width, c.height, values)
                                        : writeGrayPng(c.width, c.height, c.bits, values);
        Bytes banded;
        PngRowWriter writer(c.width, c.height, c.bits,
                            [&](const uint8_t *data, size_t length) { banded.insert(banded.end(), data, data + length); });
        for (int y = 0; y < c.height; y += c.band) {
            // The last band may be short: 70 rows in bands of 64 go out as 64 and then 6.
            writer.writeRows(values.data() + static_cast<size_t>(y) * c.width * channels, std::min(c.band, c.height - y));
        }
        writer.finish();
        EXPECT_EQ(banded, whole) << c.width << " x " << c.height << " at " << c.bits << " bits, bands of " << c.band;
    }
    // What the file's sink throws comes out of the writer.
    const std::vector<uint8_t> rows(16, 0);
    // The sink may first be called by the constructor, by writeRows or by finish, so all three
    // stand inside the checked block.
    EXPECT_THROW(
        {
            PngRowWriter failing(4, 4, 8, [](const uint8_t *, size_t) { throw Failure("disk full"); });
            failing.writeRows(rows.data(), 4);
            failing.finish();
        },
        Failure);
}

// The choices taken a page at a time say what the choices of the whole
// stream say: each page's, the lines about them, whether any is open and
// whether the pages share one configuration.
TEST(Configurations, ChoicesTakenAPageAtATimeAreTheWholeStreams) {
    // A one-plane page of 16 x 8 = 128 pixels, all at level 2 or all blank; the blank one gives
    // the choice no ink to go by.
    const auto k = [](bool inked) {
        const PagePlanes page = {PlaneRaster{16, 8, std::vector<uint8_t>(128, inked ? 2 : 0)}};
        return encodeJob(findConfiguration("S3"), std::vector<PagePlanes>{page});
    };
    const auto drawn = [](const char *config) {
        return encodeJob(findConfiguration(config),
                         std::vector<PagePlanes>{separate(drawTestPage(32, 16), findConfiguration(config))});
    };
    const Bytes cmyk = drawn("F2");
    const Bytes cmy = drawn("T3");
    // Whole job streams are put end to end, and the decoder has to read them as the pages of one
    // stream.
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    // Two commands, each made of ESC, an opening bracket, a letter, the two length bytes for a
    // payload of 1, and that one payload byte.
    const Bytes lone = {0x1B, 0x28, 'I', 1, 0, 1, 0x1B, 0x28, 'J', 1, 0, 8}; // a page without lines
    const std::vector<std::pair<std::string, Bytes>> streams = {
        {"one page", cmyk},          {"same pages", join({cmyk, cmyk})},      {"pages differ", join({cmyk, cmy, k(true)})},
        {"planeless first", join({lone, cmy})}, {"planeless only", lone}, {"no page", {}},
        {"blank K", join({k(false), cmyk})},
    };
    for (const auto &[name, bytes] : streams) {
        for (const std::string option : {"", "F2", "S3/T3"}) {
            decode::DecodeOptions options;
            // The decoded lines are dropped, so both ways of choosing have to manage with what the
            // decoder keeps about a page besides them.
            options.keepLines = false;
            const decode::DecodeResult result = decode::decodeStream(bytes, options);
            ASSERT_TRUE(result.ok) << name << ": " << result.error;
            const std::vector<ConfigurationChoice> whole = chooseConfigurations(option, result);
            PageChoices tally(option);
            // Every page is shown to the tally before anything is asked of it; the answers for
            // single pages come from a second pass.
            for (size_t i = 0; i < result.pages.size(); ++i) tally.see(i, result.pages[i]);
            for (bool onlyAmbiguous : {false, true}) {
                // The order matters for the comparison: the lines about the whole stream come
                // first, then those of the pages in page order, and a page with nothing to report
                // adds none.
                std::vector<std::string> lines = tally.streamLines(onlyAmbiguous);
                for (size_t i = 0; i < result.pages.size(); ++i) {
                    if (const auto line = tally.pageLine(i, tally.choiceFor(i, result.pages[i]), onlyAmbiguous)) {
                        lines.push_back(*line);
                    }
                }
                EXPECT_EQ(lines, choiceLines(whole, onlyAmbiguous)) << name << " -c '" << option << "'";
            }
            EXPECT_EQ(tally.ambiguous(), anyAmbiguous(whole)) << name << " -c '" << option << "'";
            // A stream without pages counts as sharing one configuration, and the loop reaches
            // whole.front() just when there is at least one choice.
            bool same = true;
            for (const ConfigurationChoice &choice : whole) same = same && choice.used.name == whole.front().used.name;
            EXPECT_EQ(tally.sameConfiguration(), same) << name << " -c '" << option << "'";
            if (!whole.empty()) {
                EXPECT_EQ(tally.firstConfiguration(), whole.front().used.name) << name << " -c '" << option << "'";
            }
        }
    }
}

} // namespace
