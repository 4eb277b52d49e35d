// The job parameter block: eight signed 16-bit little-endian words at fixed
// offsets of the caller's block; every other byte is ignored.
#pragma once

#include <cstdint>
#include <cstring>

#include "inkband/inkband.h"

namespace inkband {

enum ParamWord : int {
    paramSelectCode = 0x02,
    paramLayoutSelect = 0x10,
    paramFormFeedFlag = 0x1A,
    paramLevelSelect = 0x5E,
    paramPlaneSelect = 0x68,
    paramLayoutFlag = 0x6A,
    paramLevelFlag = 0x6C,
    paramLineWidth = 0x80,
};

// The word at `offset`, read as a whole little-endian 16-bit value.  A null
// block reads as all zero.
[[nodiscard]] inline int16_t readParamWord(const JobParams *params, int offset) noexcept {
    if (params == nullptr) {
        return 0;
    }
    uint8_t bytes[2];
    std::memcpy(bytes, reinterpret_cast<const uint8_t *>(params) + offset, 2);
    return static_cast<int16_t>(bytes[0] | (bytes[1] << 8));
}

} // namespace inkband
