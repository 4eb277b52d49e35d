/*
 * Turns the packed lines of a decoded page back into one level per pixel and mixes them into an
 * RGB preview. Planes are matched to the configuration by letter, and a plane's index in
 * outputLetters then serves for its bits, its raster and its ink alike, so that order must hold
 * throughout. renderPage takes its width from the caller or from pageWidth; inkExtent and sheetFor
 * instead measure the ink and find a likely sheet for it.
 */
#include "render.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdint>

namespace inkband::cli {
namespace {

// The six-plane layout has more output planes than input planes, so its depth is fixed here and
// inputPlanes is not indexed with an output plane's number.
int outputBitsOf(const Configuration &config, size_t plane) {
    return config.planeMode == 4 ? 4 : config.inputPlanes[plane].bits;
}

std::string lettersText(const std::vector<uint8_t> &letters) {
    std::string text;
    for (uint8_t letter : letters) {
        text += decode::planeName(letter);
    }
    return text;
}

} // namespace

// The second set's letters are the plain ones with the top bit set: 0xC3 is 'C' (0x43) + 0x80.
std::string planeFileName(uint8_t letter) {
    switch (letter) {
    case 0xC3: return "C2";
    case 0xCD: return "M2";
    case 0xD9: return "Y2";
    default: return decode::planeName(letter);
    }
}

int pageWidth(const decode::DecodedPage &page, const Configuration &config) {
    size_t width = 0;
    for (size_t p = 0; p < config.outputLetters.size(); ++p) {
        const auto found = page.planes.find(config.outputLetters[p]);
        if (found != page.planes.end()) {
            // Counts whole bytes, so the result can exceed the last inked pixel: at 2 bits a
            // widest line of 100 bytes gives 400 pixels, even if the last byte inks only its first
            // pixel.
            width = std::max(width, found->second.widestLine * static_cast<size_t>(8 / outputBitsOf(config, p)));
        }
    }
    return static_cast<int>(width);
}

PageSize inkExtent(const decode::DecodedPage &page, const Configuration &config) {
    PageSize extent;
    for (size_t p = 0; p < config.outputLetters.size(); ++p) {
        const auto found = page.lines.find(config.outputLetters[p]);
        if (found == page.lines.end()) {
            continue;
        }
        const int bits = outputBitsOf(config, p);
        const int perByte = 8 / bits;
        const auto &lines = found->second;
        for (size_t y = 0; y < lines.size(); ++y) {
            const std::vector<uint8_t> &line = lines[y];
            size_t last = line.size();
            while (last > 0 && line[last - 1] == 0) {
                --last;
            }
            if (last == 0) {
                continue;
            }
            int pixel = perByte; // the last inked pixel of the last inked byte, counted from 1
            // Ends because the byte is not zero. At 2 bits, 0x50 holds 1, 1, 0, 0 from the left,
            // so pixel falls from 4 to 2; as the tenth byte of a line it gives a width of 9 * 4 +
            // 2 = 38.
            while (((line[last - 1] >> (8 - bits * pixel)) & ((1 << bits) - 1)) == 0) {
                --pixel;
            }
            extent.width = std::max(extent.width, static_cast<int>(last - 1) * perByte + pixel);
            extent.height = std::max(extent.height, static_cast<int>(y) + 1);
        }
    }
    return extent;
}

PageSize sheetFor(int inkWidth, int inkHeight, int resolution) {
    struct Sheet {
        const char *name;
        int width, height; // hundredths of a millimetre
        int highestDpi;    // photo sizes are not taken at 1200 dpi
    };
    static const Sheet sheets[] = {{"A4", 21000, 29700, 1200},      {"Letter", 21590, 27940, 1200},
                                   {"Legal", 21590, 35560, 1200},   {"A3", 29700, 42000, 1200},
                                   {"A5", 14800, 21000, 1200},      {"A6", 10500, 14800, 1200},
                                   {"4 x 6 in", 10160, 15240, 600}, {"5 x 7 in", 12700, 17780, 600}};
    PageSize best{inkWidth, inkHeight, ""};
    if (inkWidth <= 0 || inkHeight <= 0) {
        return best;
    }
    // At the first resolution where a sheet holds the ink, the sheet whose
    // width is closest to the ink's (lines end near the right margin, while
    // blank bands at the foot of a page are not sent), the first in the
    // list's order among equals.
    const int resolutions[] = {resolution, 600, 1200, 300};
    // An unknown resolution of 0 is skipped below, and one that appears twice does no harm, as a
    // second try fails like the first.
    for (const int dpi : resolutions) {
        if (dpi <= 0) {
            continue;
        }
        int64_t bestSlack = INT64_MAX;
        for (const Sheet &sheet : sheets) {
            if (dpi > sheet.highestDpi) {
                continue;
            }
            // A4 at 600 dpi: 21000 * 600 / 2540 = 4960 pixels, rounded down.
            const int width = static_cast<int>(int64_t{sheet.width} * dpi / 2540);
            const int height = static_cast<int>(int64_t{sheet.height} * dpi / 2540);
            // The spare 1% in whole numbers: a width of 4960 holds ink up to 5009 pixels wide.
            const auto holds = [](int size, int ink) { return int64_t{size} * 101 >= int64_t{ink} * 100; };
            const int64_t slack = std::abs(int64_t{width} - inkWidth);
            // The strict comparison keeps the earlier sheet on a tie. Letter and Legal are both
            // 5100 wide at 600 dpi, so Letter wins until the ink is taller than its 6600 lines and
            // the 1% allow (6666); then only Legal of the two holds it.
            if (holds(width, inkWidth) && holds(height, inkHeight) && slack < bestSlack) {
                bestSlack = slack;
                best = {std::max(width, inkWidth), std::max(height, inkHeight),
                        std::string(sheet.name) + " at " + std::to_string(dpi) + " dpi"};
            }
        }
        if (!best.sheet.empty()) {
            return best;
        }
    }
    return best;
}

RenderedPage renderPage(const decode::DecodedPage &page, const Configuration &config, int width) {
    // Only letters foreign to the configuration are refused. A plane of the configuration that the
    // page lacks is rendered blank below.
    for (uint8_t letter : page.planeLetters) {
        if (std::find(config.outputLetters.begin(), config.outputLetters.end(), letter) ==
            config.outputLetters.end()) {
            throw Failure("the page announces planes " + lettersText(page.planeLetters) + ", configuration " +
                          config.name + " has " + lettersText(config.outputLetters));
        }
    }
    RenderedPage out;
    out.width = width > 0 ? width : pageWidth(page, config);
    out.height = static_cast<int>(page.lineCount);
    out.outputLetters = config.outputLetters;
    const size_t pixels = static_cast<size_t>(out.width) * static_cast<size_t>(out.height);
    for (size_t p = 0; p < config.outputLetters.size(); ++p) {
        const int bits = outputBitsOf(config, p);
        const int perByte = 8 / bits;
        const int mask = (1 << bits) - 1;
        PlaneRaster raster;
        raster.width = out.width;
        raster.height = out.height;
        raster.values.assign(pixels, 0);
        const auto found = page.lines.find(config.outputLetters[p]);
        if (found != page.lines.end()) {
            const auto &lines = found->second;
            for (int y = 0; y < out.height && static_cast<size_t>(y) < lines.size(); ++y) {
                const std::vector<uint8_t> &line = lines[static_cast<size_t>(y)];
                // A line shorter than the page leaves the rest of its row at 0; one longer than a
                // given width is cut off.
                const int count = std::min(out.width, static_cast<int>(line.size()) * perByte);
                for (int x = 0; x < count; ++x) {
                    // The first pixel sits in the highest bits: at 2 bits, x = 5 is the second
                    // pixel of byte 1 and is shifted down by 8 - 2 * 2 = 4.
                    const int shift = 8 - bits * (x % perByte + 1);
                    raster.at(x, y) = static_cast<uint8_t>((line[static_cast<size_t>(x / perByte)] >> shift) & mask);
                }
            }
        }
        out.outputBits.push_back(bits);
        out.outputPlanes.push_back(std::move(raster));
    }
    if (config.planeMode == 4) {
        // Each input level back from its first-set value (nearest value when
        // the stream holds one that the remap never gives).
        uint8_t inverse[16];
        for (int value = 0; value < 16; ++value) {
            int best = 0;
            for (int level = 1; level < 8; ++level) {
                // Strictly nearer, so of two equally near levels the lower one stays.
                if (std::abs(inkband::sixPlaneFirstSet[level] - value) < std::abs(inkband::sixPlaneFirstSet[best] - value)) {
                    best = level;
                }
            }
            inverse[value] = static_cast<uint8_t>(best);
        }
        // Only the first set is mapped back, and on a copy, since outputPlanes must keep the
        // values as sent for the preview.
        for (size_t p = 0; p < 3; ++p) {
            PlaneRaster input = out.outputPlanes[p];
            for (uint8_t &value : input.values) {
                value = inverse[value & 15];
            }
            out.inputPlanes.push_back(std::move(input));
        }
    } else {
        out.inputPlanes = out.outputPlanes;
    }
    out.preview = previewOf(out.outputPlanes, config);
    return out;
}

std::vector<uint8_t> previewOf(const std::vector<PlaneRaster> &outputPlanes, const Configuration &config) {
    // The first plane's size stands for all of them, so every raster must have the same
    // dimensions.
    const int width = outputPlanes.empty() ? 0 : outputPlanes[0].width;
    const int height = outputPlanes.empty() ? 0 : outputPlanes[0].height;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> rgb(pixels * 3);
    // Coverage tables per output plane, and which light each filters.
    struct Ink {
        float coverage[16];
        bool filters[3];
    };
    std::vector<Ink> inks(outputPlanes.size());
    for (size_t p = 0; p < outputPlanes.size(); ++p) {
        // Dropping the top bit gives the second set the same colour as the first.
        const uint8_t letter = config.outputLetters[p] & 0x7F;
        Ink &ink = inks[p];
        // The value that counts as full coverage. With 4 levels it is 3, so level 1 covers a
        // third. In the six-plane layout both sets share 25: values 15 and 10 give 0.6 + 0.4 = 1.
        const float full = config.planeMode == 4 ? 25.0f : static_cast<float>(config.inputPlanes[p].levels - 1);
        for (int v = 0; v < 16; ++v) {
            ink.coverage[v] = std::min(1.0f, static_cast<float>(v) / full);
        }
        ink.filters[0] = letter == 'C' || letter == 'K';
        ink.filters[1] = letter == 'M' || letter == 'K';
        ink.filters[2] = letter == 'Y' || letter == 'K';
    }
    for (size_t i = 0; i < pixels; ++i) {
        float light[3] = {1, 1, 1};
        if (config.planeMode == 4) {
            // Plane p and plane p + 3 are the two sets of one colour, and p also picks the light
            // it filters, so this relies on the order C, M, Y in each set. The sets add up, hence
            // the second cap at 1.
            for (size_t p = 0; p < 3; ++p) {
                const float coverage = std::min(
                    1.0f, inks[p].coverage[outputPlanes[p].values[i] & 15] + inks[p + 3].coverage[outputPlanes[p + 3].values[i] & 15]);
                light[p] *= 1.0f - coverage;
            }
        } else {
            // Inks multiply instead of adding: C and K at half coverage each leave 0.5 * 0.5 =
            // 0.25 of the red, which is stored as 64, while green and blue lose only K's half and
            // become 128.
            for (size_t p = 0; p < outputPlanes.size(); ++p) {
                const float coverage = inks[p].coverage[outputPlanes[p].values[i] & 15];
                for (int c = 0; c < 3; ++c) {
                    if (inks[p].filters[c]) {
                        light[c] *= 1.0f - coverage;
                    }
                }
            }
        }
        for (int c = 0; c < 3; ++c) {
            rgb[i * 3 + static_cast<size_t>(c)] = static_cast<uint8_t>(std::lround(light[c] * 255.0f));
        }
    }
    return rgb;
}

} // namespace inkband::cli
