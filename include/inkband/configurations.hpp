// inkband configurations for C++ callers: the supported combinations of the
// six key words of the job parameter block, as the library's table knows
// them.
//
// The table has 1296 keys, of which 174 are supported; they hold eleven
// distinct records, and each record has a short name (T1 .. T4 three planes,
// S1 .. S3 one plane, F1 .. F3 four planes, X1 six planes from three) and
// stands under its lowest key.  A configuration says what a caller hands
// over per line (the input planes, their levels and bits) and what the
// stream announces (the output plane letters).
//
//     const inkband::Configuration *config = inkband::configurationNamed("F3");
//     inkband::Job job(inkband::paramsFor(*config, width), sink);
//
// This vocabulary is a library of its own (inkband_configurations) over the
// output library's table; the fourteen entry points do not change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inkband/inkband.h"

namespace inkband {

// The six key words of the job parameter block.
struct JobWords {
    int16_t selectCode = 0;
    int16_t layoutSelect = 0;
    int16_t levelSelect = 0;
    int16_t planeSelect = 1;
    int16_t layoutFlag = 0;
    int16_t levelFlag = 0;
};

// One input plane: its ink letter ('C', 'M', 'Y' or 'K'), the pixel values
// it uses (0 .. levels - 1) and its bits per pixel (1, 2 or 4).
struct PlaneInfo {
    char letter = 'K';
    int levels = 0;
    int bits = 0;
};

struct Configuration {
    std::string name;  // "T1" .. "X1"
    int16_t key = 0;   // 0 .. 1295
    JobWords words;
    int planeMode = 0;  // the layout: 1 three planes, 2 one plane, 3 four planes, 4 six planes from three
    std::string layout; // "three planes", "one plane", "four planes", "six planes from three"
    int bandHeight = 8;
    std::vector<PlaneInfo> inputPlanes; // what the caller hands over per line, in plane order
    std::vector<uint8_t> outputLetters; // the stream's planes, in output order (second set with bit 7)
};

// The parameter block of a configuration for lines of `lineWidth` pixels
// (every word but the key words and lineWidth 0).
[[nodiscard]] JobParams paramsFor(const Configuration &config, int lineWidth) noexcept;

// The key words of a key (its mixed-radix digits), and the key of the words
// or nothing when a word lies outside its accepted values.
[[nodiscard]] JobWords wordsForKey(int16_t key) noexcept;
[[nodiscard]] std::optional<int16_t> keyForWords(const JobWords &words) noexcept;
// "selectCode=0,layoutSelect=0,levelSelect=15,planeSelect=1,layoutFlag=0,levelFlag=0"
[[nodiscard]] std::string wordsText(const JobWords &words);

inline constexpr int configurationKeyCount = 1296;

// Six planes from three: the value each input level (0 .. 7) becomes in the
// first output set (C M Y) and in the second (C' M' Y').
inline constexpr uint8_t sixPlaneFirstSet[8] = {0x00, 0x01, 0x03, 0x05, 0x07, 0x09, 0x0B, 0x0C};
inline constexpr uint8_t sixPlaneSecondSet[8] = {0x00, 0x02, 0x04, 0x06, 0x08, 0x0A, 0x0B, 0x0D};

// The configuration of a supported key, or null (unsupported or out of
// range).
[[nodiscard]] const Configuration *configurationForKey(int key);
// The named configuration of `name` (any case: "f3"), or null.
[[nodiscard]] const Configuration *configurationNamed(std::string_view name);
// The eleven named configurations, T1 .. X1 in table order.
[[nodiscard]] const std::vector<Configuration> &namedConfigurations();
// Every supported key, in key order.
[[nodiscard]] const std::vector<Configuration> &supportedConfigurations();

} // namespace inkband
