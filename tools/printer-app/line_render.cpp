/*
 * Splits one raster line at a time into the input planes of a configuration, halftones them and
 * packs the result. start() must come first, since it sets the width, format and plane count that
 * render() relies on. render() then works pixel by pixel from ink amounts to dither levels, and
 * its results stay in packed_ and inked_ until the next call.
 */
#include "line_render.h"

#include <algorithm>

#include "images.h"
#include "rasters.h"

namespace inkband::printer {

void LineRenderer::start(const cli::Configuration &config, PixelFormat format, int width, Screening screening) {
    // Only the address is kept, so the configuration must outlive the render() calls.
    config_ = &config;
    format_ = format;
    screening_ = screening;
    width_ = width;
    const size_t planes = config.inputPlanes.size();
    packed_.assign(planes, {});
    inked_.assign(planes, false);
    for (size_t p = 0; p < planes; ++p) {
        const int perByte = 8 / config.inputPlanes[p].bits;
        // Rounds up to whole bytes: 10 pixels at 2 bits are 4 per byte, so (10 + 3) / 4 = 3 bytes.
        packed_[p].assign((static_cast<size_t>(width) + static_cast<size_t>(perByte) - 1) / static_cast<size_t>(perByte),
                          0);
    }
    levels_.assign(static_cast<size_t>(width), 0);
}

void LineRenderer::render(const uint8_t *line, int y) {
    // One row of the same image the command-line tool separates, so that a
    // raster prints as 'inkband encode' encodes it.
    cli::Image row;
    row.width = width_;
    row.height = 1;
    row.maxval = 255;
    switch (format_) {
    case PixelFormat::gray: row.color = cli::ColorKind::gray; break;
    case PixelFormat::black:
        row.color = cli::ColorKind::gray;
        row.inkValues = true;
        break;
    case PixelFormat::rgb: row.color = cli::ColorKind::rgb; break;
    case PixelFormat::cmyk: row.color = cli::ColorKind::cmyk; break;
    }
    row.samples.assign(line, line + static_cast<size_t>(width_) * static_cast<size_t>(row.channels()));
    const size_t planes = packed_.size();
    std::vector<std::vector<uint8_t>> values(planes, std::vector<uint8_t>(static_cast<size_t>(width_)));
    // Indexed by plane below, so a configuration may have four input planes at most.
    float amounts[4];
    for (int x = 0; x < width_; ++x) {
        cli::inkAmounts(row, x, 0, config_->planeMode, amounts);
        // Takes the page's y, although the image has only row 0, so that the pattern continues
        // down the page.
        const float threshold = cli::bayerThreshold(x, y);
        for (size_t p = 0; p < planes; ++p) {
            values[p][static_cast<size_t>(x)] = cli::ditherLevel(amounts[p], config_->inputPlanes[p].levels, threshold);
        }
    }
    for (size_t p = 0; p < planes; ++p) {
        // The assignment may replace the buffer, so plane() must be asked again after each line.
        packed_[p] = cli::packLine(values[p].data(), width_, config_->inputPlanes[p].bits);
        inked_[p] = std::any_of(packed_[p].begin(), packed_[p].end(), [](uint8_t b) { return b != 0; });
    }
}

} // namespace inkband::printer
