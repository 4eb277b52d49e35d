// The configuration table: 1296 constant records keyed by six words of the
// job parameter block.  A record says whether the combination is supported,
// the plane layout, each input plane's pixel format and the band height.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "inkband/inkband.h"

namespace inkband {

struct PlaneFormat {
    int16_t levels;    // pixel values the plane uses; 0 for an unused entry
    int16_t pixelBits; // 1, 2 or 4; only the low five bits count
};

struct ConfigRecord {
    PlaneFormat planeFormats[4]; // input planes 0 .. 3
    int16_t planeMode;           // 0 unsupported; 1 .. 4 the plane layout
    int16_t bandHeight;          // raster lines per band
    int16_t packMethod;          // which ternary packing rule applies
    int16_t recordTag;           // consulted by nothing
};

inline constexpr int configKeyCount = 1296;

// Whether two records are the same in every field.
[[nodiscard]] constexpr bool sameRecord(const ConfigRecord &a, const ConfigRecord &b) noexcept {
    for (int plane = 0; plane < 4; ++plane) {
        if (a.planeFormats[plane].levels != b.planeFormats[plane].levels ||
            a.planeFormats[plane].pixelBits != b.planeFormats[plane].pixelBits) {
            return false;
        }
    }
    return a.planeMode == b.planeMode && a.bandHeight == b.bandHeight && a.packMethod == b.packMethod &&
           a.recordTag == b.recordTag;
}

// A mixed-radix number of the six key words, or nothing when a word lies
// outside its accepted values.
using ConfigKey = int16_t;
[[nodiscard]] std::optional<ConfigKey> configKeyFor(const JobParams *params) noexcept;

// The table itself, indexed by key, and the record of a key from configKeyFor.
extern const std::array<ConfigRecord, configKeyCount> configTable;
[[nodiscard]] const ConfigRecord &configRecordFor(ConfigKey key) noexcept;

struct PlaneCounts {
    int16_t outputPlaneCount;
    int16_t inputPlaneCount;
};
[[nodiscard]] PlaneCounts planeCountsFor(int16_t planeMode) noexcept;

// log2 of pixels per byte for a pixelBits word, or nothing.
[[nodiscard]] std::optional<int16_t> pixelShiftFor(int16_t pixelBits) noexcept;

// 1 when the five-pixels-per-byte packing applies to input plane `plane`
// (no record of the table asks for it: every packMethod is 1).
[[nodiscard]] int16_t ternaryPackFor(const ConfigRecord &record, int plane) noexcept;

// Six-plane layout: the pixel shift each output plane is written with.
inline constexpr int16_t sourceShiftTable[6] = {1, 1, 1, 1, 1, 1};

// The accepted values of the key words, in key-digit order.
inline constexpr int16_t selectCodeValues[9] = {0, 7, 72, 70, 71, 54, 68, 27, 50};
inline constexpr int16_t levelSelectValues[4] = {15, 10, 5, 0};
inline constexpr int16_t planeSelectValues[3] = {1, 2, 4};

} // namespace inkband
