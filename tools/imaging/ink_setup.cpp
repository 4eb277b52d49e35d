// The inks of the output library's configurations, and ink curves from text.
#include <cmath>
#include <sstream>

#include "inkband/imaging.h"
#include "setup/config_table.h"

namespace inkband::imaging {

// A planeMode of 0 marks a key to refuse; the others count from 1, hence the - 1 into both tables.
// The range tests come first so that a bad key never indexes configTable.
InkSetup inkForConfigKey(int16_t key) {
    if (key < 0 || key >= configKeyCount || configTable[static_cast<size_t>(key)].planeMode == 0) {
        throw ImagingError("configuration key " + std::to_string(key) + " is not supported");
    }
    const ConfigRecord &record = configTable[static_cast<size_t>(key)];
    static const char letters[4][5] = {"CMY", "K", "CMYK", "CMY"};
    static const Separation families[4] = {Separation::cmy, Separation::kOnly, Separation::cmyk, Separation::cmy};
    InkSetup ink;
    ink.separation = families[record.planeMode - 1];
    const int inputs = planeCountsFor(record.planeMode).inputPlaneCount;
    for (int i = 0; i < inputs; ++i) {
        ink.planes.push_back({letters[record.planeMode - 1][i], record.planeFormats[i].levels,
                              record.planeFormats[i].pixelBits & 0x1F});
    }
    return ink;
}

// Points keep the order of the text, and line breaks only separate words: 0, 0.5 and 1 give the
// same curve on one line or on three. Text from # to the line's end is skipped.
InkCurve parseInkCurve(const std::string &text, const std::string &source) {
    InkCurve curve;
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(lines, line)) {
        ++lineNumber;
        const size_t hash = line.find('#');
        std::istringstream words(hash == std::string::npos ? line : line.substr(0, hash));
        std::string word;
        while (words >> word) {
            char *end = nullptr;
            const double value = std::strtod(word.c_str(), &end);
            // The whole word must be a number. The range test is negated so that NaN, which fails
            // every comparison, is refused too.
            if (end == word.c_str() || *end != '\0' || !(value >= 0.0 && value <= 1.0)) {
                throw ImagingError(source + ", line " + std::to_string(lineNumber) + ": '" + word +
                                   "' is not an ink amount from 0 to 1");
            }
            // 0.5 becomes 32768, since lround takes 32767.5 away from zero.
            curve.points.push_back(static_cast<uint16_t>(std::lround(value * 65535.0)));
        }
    }
    if (curve.points.size() < 2) {
        throw ImagingError(source + ": a curve needs at least two points (ink at 0 and at 1)");
    }
    return curve;
}

} // namespace inkband::imaging
