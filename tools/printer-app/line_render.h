// Turns PAPPL's 8-bit raster lines (gray, black, sRGB or CMYK) into the
// packed input-plane lines of a configuration: separation and halftoning.
#pragma once

#include <cstdint>
#include <vector>

#include "configs.h"

namespace inkband::printer {

// How a raster line's bytes are laid out: one byte per colour, chunked.
enum class PixelFormat {
    gray,  // 1 byte, 255 is white (sgray_8, W)
    black, // 1 byte, 0 is white (black_8, K)
    rgb,   // 3 bytes, 255 is white (srgb_8, RGB)
    cmyk,  // 4 bytes, 0 is no ink (cmyk_8)
};

// print-quality: draft, normal, high.
enum class Screening { ordered, blueNoise, errorDiffusion };

class LineRenderer {
public:
    // Prepares a page of `width` pixels for `config`.
    void start(const cli::Configuration &config, PixelFormat format, int width, Screening screening);
    // Renders raster line `y` of the page (width pixels of the format).
    void render(const uint8_t *line, int y);
    size_t planeCount() const { return packed_.size(); }
    // The packed line of input plane `p`, first pixel in the high bits.
    uint8_t *plane(size_t p) { return packed_[p].data(); }
    bool inked(size_t p) const { return inked_[p]; }

private:
    const cli::Configuration *config_ = nullptr;
    PixelFormat format_ = PixelFormat::gray;
    Screening screening_ = Screening::ordered;
    int width_ = 0;
    std::vector<std::vector<uint8_t>> packed_;
    std::vector<bool> inked_;
    std::vector<uint8_t> levels_;
};

} // namespace inkband::printer
