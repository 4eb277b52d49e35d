// The fields of a libcups page header that the filter reads.
#pragma once

#include <cups/raster.h>

#include <cstring>

#include "raster_planes.h"

namespace inkband::cupsfilter {

// An enum field as the 32-bit word the stream held: a hostile stream may
// hold any value, which the enum type need not represent.
template <typename Field> uint32_t wordOf(const Field &field) {
    static_assert(sizeof(Field) == sizeof(uint32_t));
    uint32_t word;
    std::memcpy(&word, &field, sizeof word);
    return word;
}

inline RasterFormat formatOf(const cups_page_header2_t &header) {
    RasterFormat format;
    format.width = header.cupsWidth;
    format.height = header.cupsHeight;
    format.colorSpace = wordOf(header.cupsColorSpace);
    format.colorOrder = wordOf(header.cupsColorOrder);
    format.bitsPerColor = header.cupsBitsPerColor;
    format.bitsPerPixel = header.cupsBitsPerPixel;
    format.bytesPerLine = header.cupsBytesPerLine;
    format.resolution[0] = header.HWResolution[0];
    format.resolution[1] = header.HWResolution[1];
    format.inks = header.cupsInteger[0];
    format.halftone = header.cupsInteger[1];
    format.inkBits = header.cupsInteger[2];
    return format;
}

} // namespace inkband::cupsfilter
