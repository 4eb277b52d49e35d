// The six-plane split's remap as nibble tables, for the vector units that
// look both pixels of a byte up at once (vpshufb).  Internal linkage, like
// everything the kernel units share.
#pragma once

#include <cstdint>

#include "encode/kernels/split_remap.h"

namespace inkband {
namespace {

// The remap of one 4-bit value in each set, levels at or above the limit to 0.
struct NibbleTables {
    uint8_t firstLow[16], firstHigh[16], secondLow[16], secondHigh[16];
};

constexpr NibbleTables makeNibbleTables() noexcept {
    NibbleTables t{};
    for (unsigned v = 0; v < 16; ++v) {
        const unsigned first = v < splitLevelLimit ? firstSetRemap[v] & 0x0Fu : 0u;
        const unsigned second = v < splitLevelLimit ? secondSetRemap[v] & 0x0Fu : 0u;
        t.firstLow[v] = static_cast<uint8_t>(first);
        t.firstHigh[v] = static_cast<uint8_t>(first << 4);
        t.secondLow[v] = static_cast<uint8_t>(second);
        t.secondHigh[v] = static_cast<uint8_t>(second << 4);
    }
    return t;
}

constexpr NibbleTables nibbles = makeNibbleTables();

} // namespace
} // namespace inkband
