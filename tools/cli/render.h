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

// A page's size in pixels.  The stream does not carry it: lines end at
// their last inked byte and blank bands at the end of a page are not sent.
struct PageSize {
    int width = 0;
    int height = 0;
    std::string sheet; // "A4 at 600 dpi", or empty
};

// The ink's extent on a page (decoded with its lines kept) under `config`:
// the rightmost inked pixel + 1 and the last inked line + 1.
PageSize inkExtent(const decode::DecodedPage &page, const Configuration &config);

// The common sheet (A6, A5, A4, A3, Letter, Legal, and 4 x 6 in, 5 x 7 in
// up to 600 dpi; portrait) that holds an extent and comes closest to its
// width, at `resolution` (the one the page's configuration prints at, or 0
// where that is not known) when a sheet holds it there, else at 600 dpi, then 1200, then 300 (the sheets
// in that order among equals), with 1% to spare for the rounding of the
// programs that made the page; its pixels are whole pixels of the sheet
// (hundredths of a millimetre times dpi over 2540, rounded down), grown to
// the extent where it is larger.  An extent of nothing or one that no sheet
// holds is returned as it stands, without a sheet.
PageSize sheetFor(int inkWidth, int inkHeight, int resolution);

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
