#include "render.h"

#include <algorithm>
#include <cmath>

namespace inkband::cli {
namespace {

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
            width = std::max(width, found->second.widestLine * static_cast<size_t>(8 / outputBitsOf(config, p)));
        }
    }
    return static_cast<int>(width);
}

RenderedPage renderPage(const decode::DecodedPage &page, const Configuration &config, int width) {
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
                const int count = std::min(out.width, static_cast<int>(line.size()) * perByte);
                for (int x = 0; x < count; ++x) {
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
                if (std::abs(inkband::sixPlaneFirstSet[level] - value) < std::abs(inkband::sixPlaneFirstSet[best] - value)) {
                    best = level;
                }
            }
            inverse[value] = static_cast<uint8_t>(best);
        }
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
        const uint8_t letter = config.outputLetters[p] & 0x7F;
        Ink &ink = inks[p];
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
            for (size_t p = 0; p < 3; ++p) {
                const float coverage = std::min(
                    1.0f, inks[p].coverage[outputPlanes[p].values[i] & 15] + inks[p + 3].coverage[outputPlanes[p + 3].values[i] & 15]);
                light[p] *= 1.0f - coverage;
            }
        } else {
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
