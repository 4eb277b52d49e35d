// The printer application's icons: PNG images drawn at build time by
// make_icons (a printer silhouette in the inks of a driver), one set per
// set of ink letters.
#pragma once

#include <cstddef>
#include <string>

namespace inkband::printer {

struct Icon {
    const unsigned char *png;
    size_t size;   // bytes
    int pixels;    // width and height
};

struct IconSet {
    const char *inks; // ink letters, as in a configuration's input planes ("K", "CMY", "CMYK")
    Icon small, medium, large; // 48, 128 and 512 pixels
};

// The icons of that ink set, or nullptr when none were drawn for it.
const IconSet *findIcons(const std::string &inks);

} // namespace inkband::printer
