// PWG and CUPS raster files as input images, read through libcups.
#pragma once

#include <string>
#include <vector>

#include "images.h"

namespace inkband::frontend {

// Whether the bytes begin with a CUPS or PWG raster sync word.
bool isRasterStream(const Bytes &bytes);
// Whether the file does (false when it cannot be read: its reader says why).
bool fileIsRasterStream(const std::string &path);

// Every page of a raster stream as an image: 8- or 16-bit gray (sGray, W),
// black (K, 0 is white), RGB (sRGB, RGB) or CMYK, chunked.  Throws Failure
// naming the source and page for other rasters, for a stream that ends early
// and where the tool was built without libcups.
std::vector<Image> readRasterImages(const Bytes &bytes, const std::string &source);

// What this build reads, as a sentence for the programs' help and version:
// every format, or which are left out where it was built without raster
// input (and so without the documents rendered into raster).
std::string documentFormatsRead();

} // namespace inkband::frontend
