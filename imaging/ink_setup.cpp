// The inks of the output library's configurations, and ink curves from text.
#include <cmath>
#include <sstream>

#include "inkband/configurations.hpp"
#include "inkband/imaging.hpp"

namespace inkband::imaging {

// Turns a configuration's plane mode and input planes into an ink setup, and separately reads ink
// curves as 16-bit points from text. Both throw ImagingError on input they cannot use, so a caller
// gets a complete result or none.
InkSetup inkSetupFor(const Configuration &config) {
    static const Separation families[4] = {Separation::cmy, Separation::kOnly, Separation::cmyk, Separation::cmy};
    if (config.planeMode < 1 || config.planeMode > 4 || config.inputPlanes.empty()) {
        throw ImagingError("configuration '" + config.name + "' has no planes to print");
    }
    InkSetup ink;
    ink.separation = families[config.planeMode - 1];
    for (const PlaneInfo &plane : config.inputPlanes) {
        ink.planes.push_back({plane.letter, plane.levels, plane.bits});
    }
    return ink;
}

// Points may be split over lines in any way, as only their order counts; `source` serves just to
// name the input in errors.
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
            // Rejects trailing characters, as in 0.5x; the negated range test also catches NaN,
            // which fails both comparisons.
            if (end == word.c_str() || *end != '\0' || !(value >= 0.0 && value <= 1.0)) {
                throw ImagingError(source + ", line " + std::to_string(lineNumber) + ": '" + word +
                                   "' is not an ink amount from 0 to 1");
            }
            // Full ink is 65535; 0.5 gives 32767.5, which lround takes away from zero to 32768.
            curve.points.push_back(static_cast<uint16_t>(std::lround(value * 65535.0)));
        }
    }
    if (curve.points.size() < 2) {
        throw ImagingError(source + ": a curve needs at least two points (ink at 0 and at 1)");
    }
    return curve;
}

} // namespace inkband::imaging
