// Pages rebuilt from a decoded stream: the pixel levels of every plane, the
// caller's input planes behind them, and a colour preview.
#pragma once

#include "configs.h"
#include "inkband/stream_decoder.hpp"
#include "rasters.h"

namespace inkband::cli {

struct RenderedPage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> outputLetters;  // the stream's planes, in plane order
    std::vector<int> outputBits;         // bits per pixel of each
    std::vector<PlaneRaster> outputPlanes; // values as sent
    // The input planes they came from, in the configuration's order: the same
    // rasters except in the six-plane layout, where each input level is found
    // back from the first set's value.
    PagePlanes inputPlanes;
    std::vector<uint8_t> preview;        // 8-bit RGB
};

// The page's width in pixels when no width is given: its widest decoded line.
int pageWidth(const decode::DecodedPage &page, const Configuration &config);

// Rebuilds a page (decoded with its lines kept) under `config`; `width` 0
// means pageWidth().  Throws Failure when the page's planes do not belong to
// the configuration.
RenderedPage renderPage(const decode::DecodedPage &page, const Configuration &config, int width = 0);

// The colour preview of input planes under `config`: every plane's coverage
// (level / (levels - 1)) filters white light: C the red, M the green, Y the
// blue, K all three.  The six-plane layout shows both sets of a colour
// together: coverage (first + second value) / 25.
std::vector<uint8_t> previewOf(const std::vector<PlaneRaster> &outputPlanes, const Configuration &config);

// File-name form of a plane letter: C, M, Y, K; C2, M2, Y2 for the second set.
std::string planeFileName(uint8_t letter);

} // namespace inkband::cli
